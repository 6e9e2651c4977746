// The store as a new user meets it in the built program, with real X events under Xvfb and JACK's
// dummy back end, against the real web service and its seeded test catalogue: sign up and see the
// balance; a priced preset and a priced clip with their prices; a purchase started and cancelled
// (nothing spent), then made (the balance falls by the price); the bought item loaded at once; a
// pack of clips downloaded from its tile; the service stopped and the downloaded clips still
// listed and loaded. Then, against a catalogue of drum kits: a priced clip pack bought from its
// tile reads owned at once, row by row, and its clips load in full; a pack two of whose clips
// were bought one by one still offers the rest by its own name; with the service stopped the
// bought pack reads owned and two kits' "BassDrum" clips are both listed and both load; a bought
// pack's tile says it is on this computer, a clip bought and never loaded is listed owned by this
// computer alone and with the service stopped, and after a restart the clips keep the names the
// store gave them. The checks read what the service holds, what the program saved and fetched, and
// where a price, a row or a tile's mark is drawn; a screenshot of each step goes beside the
// gallery for looking at.

#include <gtest/gtest.h>

#include "BrowserWindowMap.h"
#include "ContentService.h"
#include "KitCatalogue.h"
#include "ServiceSetup.h"
#include "GalleryOutput.h"
#include "StandaloneDesk.h"
#include "browser/AccountUI.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SignInPanel.h"
#include "browser/UserProfileLayout.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/SamplerControls.h"
#include "editor/WaveformViewer.h"
#include "engine/GrooveLatheProc.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "ui/SettingsWindow.h"

using namespace standalonedesk;
using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;

namespace
{
    using BrowserMap = BrowserWindowMap;

    /** The product's frame and the first sample player's controls on BUILD. */
    struct ProgramMap
    {
        juce::Rectangle<int> frame;
        int layoutWidth = 0;
        juce::Point<int> menu, browse;
        juce::Rectangle<int> presetName, learnTab, buildTab, waveform;
        juce::Point<int> playerLoad;                      // the empty first player's load button
        juce::Point<int> playerClear;                     // its place while the player holds a clip

        juce::Rectangle<int> accountWindow;
        juce::Point<int> email, password, name, signUp;
        juce::Rectangle<int> emailArea, passwordArea, nameArea;
    };

    ProgramMap mapProgram()
    {
        ProgramMap map;
        GrooveLatheProc processor;

        {
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            auto& page = *dynamic_cast<LatheWorks_Editor*> (layout.getPage());
            map.frame = { layout.getWidth(), layout.getHeight() + 4 };
            map.layoutWidth = layout.getWidth();
            map.menu = centreOf (layout.menuButton, layout);
            map.browse = centreOf (layout.browseButton, layout);
            map.presetName = areaOf (layout.previousButton, layout).getUnion (areaOf (layout.nextButton, layout));
            map.learnTab = areaOf (page.learnTab, layout);
            map.buildTab = areaOf (page.buildTab, layout);
            page.setMode (LatheWorks_Editor::Mode::build);
            map.playerLoad = centreOf (page.samplerControls.waveform.loadButton, layout);
            map.waveform = areaOf (page.samplerControls.waveform, layout);
            map.playerClear = { map.waveform.getRight() - 11, map.waveform.getY() + 11 };
            layout.setStrip (nullptr, 0);
        }

        SettingsWindow window ("My Account", new AccountUI (nullptr), 1.25f);
        auto& panel = dynamic_cast<AccountUI*> (window.getContent())->getProfilePage()->getSignInPanel();
        map.accountWindow = window.getLocalBounds();
        map.email = centreOf (panel.emailEditor, window);
        map.emailArea = areaOf (panel.emailEditor, window);
        map.password = centreOf (panel.passwordEditor, window);
        map.passwordArea = areaOf (panel.passwordEditor, window);
        map.name = centreOf (panel.nameEditor, window);
        map.nameArea = areaOf (panel.nameEditor, window);
        map.signUp = centreOf (panel.signUpButton, window);
        return map;
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-store-last-screen.png");
    }

    /** Signs up in "My Account" (opened from the main menu with its button at menuButton) as a new
        user does: the e-mail address, password and name typed into their fields, then "Sign Up",
        until the program keeps the account. The window stays open. */
    testing::AssertionResult signUp (const StandaloneDesk& desk, const ProgramMap& program, juce::Point<int> menuButton,
                                     const std::string& email, const std::string& password, const std::string& name)
    {
        const auto signedIn = [&] { const auto a = readSavedAccount(); return a.isValid() && a["email"].toString() == juce::String (email); };

        if (! desk.openFromMainMenu (menuButton, "Down Return"))
            return testing::AssertionFailure() << "My Account did not open\n" << describeScreen (desk);

        for (int attempt = 0; attempt < 3 && ! signedIn(); ++attempt)
        {
            const auto origin = desk.panelArea (program.accountWindow).getPosition();

            if (! desk.typeInto (program.email + origin, program.emailArea + origin, email)
                 || ! desk.typeInto (program.password + origin, program.passwordArea + origin, password)
                 || ! desk.typeInto (program.name + origin, program.nameArea + origin, name))
                return testing::AssertionFailure() << "a field took nothing\n" << describeScreen (desk);

            desk.clickUntil (origin + program.signUp, signedIn);
        }

        if (! signedIn())
            return testing::AssertionFailure() << "not signed up\n" << describeScreen (desk);

        return testing::AssertionSuccess();
    }

    bool saveShot (const StandaloneDesk& desk, juce::Rectangle<int> area, const juce::String& name)
    {
        desk.parkPointer();
        return desk.keepShot (area, name);
    }

    void settle (int ms)    { waitFor ([] { return false; }, ms); }

    /** Every audio file the program fetched into its download folder whose name starts so. */
    juce::Array<juce::File> fetchedClips (const juce::String& startingWith)
    {
        juce::Array<juce::File> found;

        for (const auto& f : DataRoot::getDownloadsFolder().findChildFiles (juce::File::findFiles, true, "*.wav"))
            if (f.getFileName().startsWith (startingWith))
                found.add (f);

        return found;
    }

    /** The browser's search: click the field, type, enter; true once the results changed (or at
        least the field shows the words and results are drawn). */
    bool search (const StandaloneDesk& desk, const BrowserMap& map, juce::Rectangle<int> window, const std::string& words)
    {
        desk.parkPointer();
        const auto results = map.resultsArea + window.getPosition();
        const auto field = juce::Rectangle<int> (200, 24).withCentre (map.searchField + window.getPosition());
        juce::Image before, fieldBefore;

        if (! waitForOnClock ([&] { before = desk.grabArea (results); fieldBefore = desk.grabArea (field);
                                    return before.isValid() && fieldBefore.isValid(); }, 30000))
            return false;

        desk.click (map.searchField + window.getPosition());
        settle (500);
        desk.pressKeys ("ctrl+a BackSpace");
        desk.typeText (words);
        desk.pressKeys ("Return");
        desk.parkPointer();

        return waitForOnClock ([&] { return StandaloneDesk::differ (before, desk.grabArea (results)); }, 15000)
            || (StandaloneDesk::differ (fieldBefore, desk.grabArea (field)) && desk.waitUntilDrawn (results, 5000));
    }

    /** The mean brightness (0..255) of an area of the screen. */
    float meanBrightness (const StandaloneDesk& desk, juce::Rectangle<int> area)
    {
        double sum = 0.0;
        int n = 0;
        forEachPixel (desk.grabArea (area), [&] (int, int, juce::Colour c) { sum += c.getRed() + c.getGreen() + c.getBlue(); ++n; });
        return n > 0 ? (float) (sum / (3.0 * n)) : -1.0f;
    }

    /** Tells whether the purchase question shows: it darkens the browser around its box, so a
        strip of the empty part of the item column, below the box and above the details line, is
        much darker than without it. */
    struct QuestionWatch
    {
        const StandaloneDesk& desk;
        juce::Rectangle<int> strip;
        float plain = -1.0f;

        QuestionWatch (const StandaloneDesk& d, juce::Rectangle<int> window)
            : desk (d), strip (window.getRight() - 200, window.getY() + window.getHeight() * 4 / 5, 150, 10) {}

        /** Reads the strip without the question. */
        void learn()        { desk.parkPointer(); plain = meanBrightness (desk, strip); }

        bool shown() const
        {
            const auto now = meanBrightness (desk, strip);
            return plain > 8.0f && now >= 0.0f && now < plain * 0.7f;
        }
    };

    /** A purchase as a user makes it from a row's price, from a balance of `before`: a click asks (a picture of the question
        is kept), "Cancel" spends nothing, a second click asks again and "Buy" takes the price
        from the balance. */
    testing::AssertionResult cancelThenBuy (const StandaloneDesk& desk, const BrowserMap& map, juce::Rectangle<int> window,
                                            const std::function<int()>& balance, int before, int price, const juce::String& questionShot)
    {
        const auto edge = map.firstRowEdge + window.getPosition();
        QuestionWatch question (desk, window);
        question.learn();

        if (! desk.clickUntil (edge, [&] { return question.shown(); }))
            return testing::AssertionFailure() << "no question came\n" << describeScreen (desk);

        settle (1500);  // the balance the question names comes from the service
        if (! saveShot (desk, window, questionShot))
            return testing::AssertionFailure() << "the question's picture was not kept";

        if (! desk.clickUntil (map.cancel + window.getPosition(), [&] { return ! question.shown(); }))
            return testing::AssertionFailure() << "Cancel left the question\n" << describeScreen (desk);

        settle (1000);

        if (balance() != before)
            return testing::AssertionFailure() << "a cancelled purchase spent " << before - balance();

        if (! desk.clickUntil (edge, [&] { return question.shown(); }))
            return testing::AssertionFailure() << "no question came the second time\n" << describeScreen (desk);

        if (! desk.clickUntil (map.buy + window.getPosition(), [&] { return balance() == before - price; }, 15000))
            return testing::AssertionFailure() << "the balance is " << balance() << "\n" << describeScreen (desk);

        return testing::AssertionSuccess();
    }

    /** The program's window with the first sample player's controls on BUILD, and its "Browse
        Audio", opened as a user opens them. */
    struct PlayerOnBuild
    {
        const StandaloneDesk& desk;
        const ProgramMap& program;
        const BrowserMap& map;
        juce::Rectangle<int> mainWindow, waveform;
        juce::Rectangle<int> window;                // the browser's window
        juce::Image emptyPlayer;

        PlayerOnBuild (const StandaloneDesk& d, const ProgramMap& p, const BrowserMap& m, juce::Rectangle<int> programWindow)
            : desk (d), program (p), map (m), mainWindow (programWindow),
              waveform (onScreen (p.waveform)), window (StandaloneDesk::centredOnScreen (m.window)) {}

        juce::Point<int> at (juce::Point<int> inLayout) const
        {
            return onProgramWindow (mainWindow, program.layoutWidth, inLayout.toFloat());
        }

        juce::Rectangle<int> onScreen (juce::Rectangle<int> inLayout) const
        {
            const auto topLeft = at (inLayout.getTopLeft()), bottomRight = at (inLayout.getBottomRight());
            return juce::Rectangle<int>::leftTopRightBottom (topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
        }

        /** Switches to BUILD and keeps a picture of the empty player. */
        bool openBuild()
        {
            if (! desk.waitUntilDrawn (mainWindow, 30000))
                return false;

            const ModeTabs tabs { desk, mainWindow, program.layoutWidth };

            if (! waitForOnClock ([&] { return tabs.isShown (program.learnTab); }, 30000)
                 || ! tabs.switchTo (program.buildTab, program.learnTab))
                return false;

            settle (1000);
            desk.parkPointer();
            emptyPlayer = desk.grabArea (waveform);
            return emptyPlayer.isValid();
        }

        /** "Browse Audio": a player that holds a clip has its load button in its corner, where it
            clears the player; an empty player's button, in its middle, opens the browser. */
        bool openBrowser() const
        {
            desk.parkPointer();

            if (StandaloneDesk::differ (emptyPlayer, desk.grabArea (waveform))
                 && ! desk.clickUntil (at (program.playerClear), [&] { desk.parkPointer(); return ! StandaloneDesk::differ (emptyPlayer, desk.grabArea (waveform)); }, 30000))
                return fail ("the player was not cleared");

            if (! desk.clickUntil (at (program.playerLoad), [&] { return desk.anyPanelOpen(); }, 30000))
                return fail ("the load button opened nothing");

            return desk.waitUntilDrawn (map.resultsArea + window.getPosition(), 30000) || fail ("the browser drew no results");
        }

        /** Why openBrowser last failed, for the failure's message. */
        mutable std::string why;

    private:
        bool fail (const char* reason) const    { why = reason; return false; }
    };
}

//==============================================================================
TEST (StandaloneStore, ANewUserSignsUpSeesTheBalanceAndBuysAndLoadsAPricedPreset)
{
    if (testhelpers::sanitizer == testhelpers::Sanitizer::thread)
        GTEST_SKIP() << "typing into the fields is not reliable under ThreadSanitizer";

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, 570, [&desk] { return describeScreen (desk); });
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    watchdog.stage = "laying out the controls";
    const auto program = mapProgram();
    GrooveLatheProc product;
    const auto map = mapBrowserWindow (product, PresetBrowserLayout::getWindowTitle (product), true);

    watchdog.stage = "starting the program";
    const auto pid = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (pid)) << desk.describeProgram (pid) << describeScreen (desk);
    const auto frame = desk.waitForEditorFrame (program.frame, 20000);
    ASSERT_FALSE (frame.isEmpty()) << describeScreen (desk);

    // Sign up in "My Account": the account page then shows the balance a new account starts with.
    watchdog.stage = "signing up";
    const std::string email = "store.user@example.com", password = "drums and more drums";
    ASSERT_TRUE (signUp (desk, program, frame.getPosition() + program.menu, email, password, "Store User"));
    const auto token = service.signIn (juce::String (email), juce::String (password));
    const auto balance = [&] { return (int) service.post ("customer/get_info/", {}, token)["balance"]; };
    const int startingBalance = balance();
    ASSERT_GE (startingBalance, Catalogue::pricedPresetPrice);
    EXPECT_TRUE (waitFor ([&] { return (int) readSavedAccount()["balance"] == startingBalance; }, 10000))
        << "the account the program keeps holds the balance";
    settle (1500);
    EXPECT_TRUE (saveShot (desk, desk.panelArea (program.accountWindow), "standalone-store-1-signed-up-balance.png"));
    ASSERT_TRUE (desk.closePanel (program.accountWindow)) << describeScreen (desk);

    // The browser: the priced preset is listed with its price at its row's right edge.
    watchdog.stage = "finding a priced preset";
    ASSERT_TRUE (desk.clickUntil (frame.getPosition() + program.browse, [&] { return desk.anyPanelOpen(); })) << describeScreen (desk);
    const auto window = StandaloneDesk::centredOnScreen (map.window);
    ASSERT_TRUE (desk.waitUntilDrawn (map.resultsArea + window.getPosition(), 30000)) << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Deep")) << describeScreen (desk);
    const auto firstRow = juce::Rectangle<int> (map.firstRowName.x - 40, map.firstRowName.y - 8, 160, 16) + window.getPosition();
    ASSERT_TRUE (desk.waitUntilDrawn (firstRow, 20000)) << describeScreen (desk);
    settle (1500);
    EXPECT_TRUE (saveShot (desk, window, "standalone-store-2-priced-preset.png"));

    // A click on the price asks; "Cancel" spends nothing; "Buy" takes the price from the balance,
    // and the row shows the preset as owned.
    watchdog.stage = "cancelling, then buying";
    ASSERT_TRUE (cancelThenBuy (desk, map, window, balance, startingBalance, Catalogue::pricedPresetPrice, "standalone-store-3-question.png"));
    settle (1500);
    EXPECT_TRUE (saveShot (desk, window, "standalone-store-4-bought.png"));

    // "Load" at once: the preset is fetched and loaded, the browser hides, the top bar names it.
    watchdog.stage = "loading the bought preset";
    const auto presetName = program.presetName + frame.getPosition();
    const auto nameBefore = desk.grabArea (presetName);
    desk.click (map.firstRowName + window.getPosition());
    settle (800);
    ASSERT_TRUE (desk.clickUntil (map.load + window.getPosition(), [&] { return ! desk.anyPanelOpen(); }, 15000)) << describeScreen (desk);
    const auto presetFile = DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName).getChildFile (Catalogue::product)
                                .getChildFile (Catalogue::freePresetPack).getChildFile (juce::String (Catalogue::pricedPreset) + ".fx");
    EXPECT_TRUE (waitFor ([&] { return presetFile.existsAsFile(); }, 20000)) << presetFile.getFullPathName();
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return StandaloneDesk::differ (nameBefore, desk.grabArea (presetName)); }, 20000))
        << "the top bar did not change\n" << describeScreen (desk);
    settle (1000);
    EXPECT_TRUE (saveShot (desk, desk.findWindowArea ("Groove Lathe"), "standalone-store-5-preset-loaded.png"));
    EXPECT_EQ (balance(), startingBalance - Catalogue::pricedPresetPrice) << "loading spent nothing more";

    EXPECT_TRUE (isRunning (pid)) << desk.programErrors (pid);
}

TEST (StandaloneStore, AClipIsBoughtAndLoadedAPackDownloadedAndItsClipsPlayedWithTheServiceDown)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    // Signed in (the sign-up itself is driven above): the account a sign-in leaves.
    const auto user = service.registerUser ("Clip Buyer");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    ASSERT_TRUE (testhelpers::writeSignedInAccount (user));
    const auto balance = [&] { return (int) service.post ("customer/get_info/", {}, user.token)["balance"]; };

    Watchdog watchdog (desk, 570, [&desk] { return describeScreen (desk); });
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    watchdog.stage = "laying out the controls";
    const auto program = mapProgram();
    GrooveLatheProc product;
    const auto map = mapBrowserWindow (*product.getPlayer (0), WaveformViewer::browserTitle, true);

    watchdog.stage = "starting the program";
    const auto pid = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (pid)) << desk.describeProgram (pid) << describeScreen (desk);
    const auto mainWindow = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (mainWindow.isEmpty()) << describeScreen (desk);

    watchdog.stage = "opening BUILD";
    PlayerOnBuild player (desk, program, map, mainWindow);
    ASSERT_TRUE (player.openBuild()) << "BUILD did not open\n" << describeScreen (desk);
    const auto& waveform = player.waveform;
    const auto& emptyPlayer = player.emptyPlayer;
    const auto& window = player.window;
    const auto firstRow = juce::Rectangle<int> (map.firstRowName.x - 40, map.firstRowName.y - 8, 160, 16) + window.getPosition();
    const auto openBrowseAudio = [&player] { return player.openBrowser(); };

    // "Browse Audio": the priced clip is listed with its price.
    watchdog.stage = "finding a priced clip";
    ASSERT_TRUE (openBrowseAudio()) << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Kick Two")) << describeScreen (desk);
    ASSERT_TRUE (desk.waitUntilDrawn (firstRow, 20000)) << describeScreen (desk);
    settle (1500);
    EXPECT_TRUE (saveShot (desk, window, "standalone-store-6-priced-clip.png"));

    // Asked, cancelled (nothing spent), asked again and bought.
    watchdog.stage = "buying the clip";
    ASSERT_TRUE (cancelThenBuy (desk, map, window, balance, user.balance, Catalogue::pricedClipPrice, "standalone-store-7-clip-question.png"));
    settle (1500);
    EXPECT_TRUE (saveShot (desk, window, "standalone-store-8-clip-bought.png"));

    // "Load" at once: the full clip is fetched into the player, the browser hides.
    watchdog.stage = "loading the bought clip";
    desk.click (map.firstRowName + window.getPosition());
    settle (800);
    ASSERT_TRUE (desk.clickUntil (map.load + window.getPosition(), [&] { return ! desk.anyPanelOpen(); }, 15000)) << describeScreen (desk);
    EXPECT_TRUE (waitFor ([&] { return ! fetchedClips ("Kick Two").isEmpty(); }, 20000)) << "the full clip was not fetched";
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return StandaloneDesk::differ (emptyPlayer, desk.grabArea (waveform)); }, 20000))
        << "the player did not show the clip\n" << describeScreen (desk);
    settle (1000);
    EXPECT_TRUE (saveShot (desk, mainWindow, "standalone-store-9-clip-loaded.png"));

    // A priced pack's tile shows its price; the free pack's download button fetches its clips.
    watchdog.stage = "downloading a pack";
    ASSERT_TRUE (openBrowseAudio()) << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Snare")) << describeScreen (desk);
    settle (1500);
    desk.click (map.tileWhileFirstSelected (1) + window.getPosition());
    settle (2000);
    EXPECT_TRUE (saveShot (desk, window, "standalone-store-10-priced-pack.png"));

    ASSERT_TRUE (search (desk, map, window, "Kick")) << describeScreen (desk);
    settle (1500);
    bool fetched = false;

    for (int tile = 1; tile < 3 && ! fetched; ++tile)
    {
        desk.click (map.tileWhileFirstSelected (tile) + window.getPosition());
        settle (2000);  // the tiles' heights animate to the new selection

        if (tile == 1)
        {
            EXPECT_TRUE (saveShot (desk, window, "standalone-store-11-pack-selected.png"));
        }

        desk.click (map.downloadButtonOfTile (tile) + window.getPosition());
        fetched = waitFor ([] { return fetchedClips ("Kick One").size() >= 1; }, 20000);
    }

    ASSERT_TRUE (fetched) << "the pack's clips were not fetched\n" << describeScreen (desk);

    // The notice saying how the download went fades within two seconds: the whole screen at once.
    settle (400);
    EXPECT_TRUE (saveShot (desk, { 0, 0, StandaloneDesk::screenWidth, StandaloneDesk::screenHeight }, "standalone-store-12-pack-downloaded.png"));
    settle (2000);
    ASSERT_TRUE (! desk.anyPanelOpen() || desk.closePanel (map.window)) << describeScreen (desk);

    // The service goes: "Browse Audio" still lists the clips fetched before, and loads them.
    watchdog.stage = "offline";
    service.stop();
    ASSERT_TRUE (openBrowseAudio()) << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Kick")) << describeScreen (desk);
    ASSERT_TRUE (desk.waitUntilDrawn (firstRow, 30000)) << "nothing listed with the service down\n" << describeScreen (desk);
    settle (1500);
    EXPECT_TRUE (saveShot (desk, window, "standalone-store-13-offline-list.png"));

    // The line saying that the service did not answer sits above the results, which move down
    // by its height (20 px, scaled with the window).
    desk.parkPointer();
    const auto before = desk.grabArea (waveform);
    const auto shiftedRow = map.firstRowName + juce::Point<int> (0, juce::roundToInt (20.0f * map.scale));
    ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk.doubleClick (shiftedRow + window.getPosition()); },
                                              [&] { return ! desk.anyPanelOpen(); }, 15000, 3))
        << "the browser did not hide after loading\n" << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return StandaloneDesk::differ (before, desk.grabArea (waveform)); }, 20000))
        << "the player did not change\n" << describeScreen (desk);
    settle (1000);
    EXPECT_TRUE (saveShot (desk, mainWindow, "standalone-store-14-offline-loaded.png"));

    EXPECT_TRUE (isRunning (pid)) << desk.programErrors (pid);
}

//==============================================================================
namespace
{
    /** A picture of an area once a grab of it comes back whole (none does while the program's
        notification is over it), the pointer parked; invalid when none came. */
    juce::Image grabWhole (const StandaloneDesk& desk, juce::Rectangle<int> area)
    {
        desk.parkPointer();
        juce::Image image;
        waitForOnClock ([&] { image = desk.grabArea (area); return image.isValid(); }, 20000);
        return image;
    }

    /** The share of an area drawn in a strong colour: the price a row or tile shows where a click
        buys (the accent of a row's price, the gold of a tile's), which an owned item does not; -1
        when the area could not be read. */
    float strongColourShare (const StandaloneDesk& desk, juce::Rectangle<int> area)
    {
        const auto image = grabWhole (desk, area);
        return image.isValid() ? shareOf (image, [] (juce::Colour c) { return c.getSaturation() > 0.45f && c.getBrightness() > 0.45f; })
                               : -1.0f;
    }

    bool showsPrice (const StandaloneDesk& desk, juce::Rectangle<int> area)    { return strongColourShare (desk, area) > 0.15f; }
    bool showsNoPrice (const StandaloneDesk& desk, juce::Rectangle<int> area)  { const auto share = strongColourShare (desk, area); return share >= 0.0f && share < 0.05f; }

    /** The right edge of row `index` of the item column (where a priced row shows its price). */
    juce::Rectangle<int> rowEdge (const BrowserMap& map, juce::Rectangle<int> window, int index, int shift = 0)
    {
        const auto edge = map.firstRowEdge + window.getPosition()
                        + juce::Point<int> (0, juce::roundToInt ((float) (index * SearchCols::PresetColumn::PresetItem::rowHeight + shift) * map.scale));
        return juce::Rectangle<int> (juce::roundToInt (48.0f * map.scale), juce::roundToInt (12.0f * map.scale))
                   .withRightX (edge.x + juce::roundToInt (6.0f * map.scale)).withCentre ({ edge.x - juce::roundToInt (18.0f * map.scale), edge.y });
    }

    juce::Point<int> rowName (const BrowserMap& map, juce::Rectangle<int> window, int index, int shift = 0)
    {
        return map.firstRowName + window.getPosition()
             + juce::Point<int> (0, juce::roundToInt ((float) (index * SearchCols::PresetColumn::PresetItem::rowHeight + shift) * map.scale));
    }

    /** Around tile `index`'s download button while it is the selected tile: a price there is gold. */
    juce::Rectangle<int> tileButton (const BrowserMap& map, juce::Rectangle<int> window, int index)
    {
        return juce::Rectangle<int> (juce::roundToInt (40.0f * map.scale), juce::roundToInt (12.0f * map.scale))
                   .withCentre (map.downloadButtonOfTile (index) + window.getPosition());
    }

    /** Every clip file of a pack the program fetched (full ones, and previews: " p" before the
        extension), by its file name; they lie in a folder named after the pack, "_" made blanks. */
    juce::StringArray fetchedFilesOf (const juce::String& pack)
    {
        juce::StringArray names;

        for (const auto& f : DataRoot::getDownloadsFolder().findChildFiles (juce::File::findFiles, true, "*.wav"))
            if (f.getParentDirectory().getFileName() == pack.replace ("_", " "))
                names.addIfNotAlreadyThere (f.getFileName());

        names.sort (true);
        return names;
    }
}

TEST (StandaloneStore, WhatAPurchaseMakesOwnedReadsOwnedAtOnceAndStillWithTheServiceStopped)
{
    namespace kits = kitcatalogue;
    ContentService service { kits::options() };
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    // The longest drive here: a program slowed by a sanitizer gets the time CTest gives it.
    Watchdog watchdog (desk, testhelpers::sanitizer == testhelpers::Sanitizer::none ? 570 : 1170,
                       [&desk] { return describeScreen (desk); });
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    watchdog.stage = "laying out the controls";
    const auto program = mapProgram();
    GrooveLatheProc product;
    const auto map = mapBrowserWindow (*product.getPlayer (0), WaveformViewer::browserTitle, true);

    // Typing into the fields is not reliable under ThreadSanitizer: there the account a sign-up
    // leaves is written before the program starts.
    const std::string email = "kit.buyer@example.com", password = "kits and more kits";
    const bool driveSignUp = testhelpers::sanitizer != testhelpers::Sanitizer::thread;

    if (! driveSignUp)
    {
        const auto user = service.registerUser ("Kit Buyer");
        ASSERT_TRUE (user.isValid() && testhelpers::writeSignedInAccount (user));
    }

    watchdog.stage = "starting the program";
    const auto pid = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (pid)) << desk.describeProgram (pid) << describeScreen (desk);
    const auto mainWindow = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (mainWindow.isEmpty()) << describeScreen (desk);
    PlayerOnBuild player (desk, program, map, mainWindow);

    watchdog.stage = "signing up";
    juce::String token;

    if (driveSignUp)
    {
        ASSERT_TRUE (desk.waitUntilDrawn (mainWindow, 30000));
        ASSERT_TRUE (signUp (desk, program, player.at (program.menu), email, password, "Kit Buyer"));
        token = service.signIn (juce::String (email), juce::String (password));
        settle (1000);
        EXPECT_TRUE (saveShot (desk, desk.panelArea (program.accountWindow), "standalone-owned-1-signed-up.png"));
        ASSERT_TRUE (desk.closePanel (program.accountWindow)) << describeScreen (desk);
    }
    else
    {
        token = readSavedAccount()["token"].toString();
    }

    const auto balance = [&] { return (int) service.post ("customer/get_info/", {}, token)["balance"]; };
    const int startingBalance = balance();
    ASSERT_GE (startingBalance, kits::forzeePrice + 6);

    watchdog.stage = "opening BUILD";
    ASSERT_TRUE (player.openBuild()) << "BUILD did not open\n" << describeScreen (desk);
    const auto& window = player.window;
    const auto firstRow = juce::Rectangle<int> (map.firstRowName.x - 40, map.firstRowName.y - 8, 160, 16) + window.getPosition();
    const auto playerShows = [&] (const juce::Image& before)
    {
        return before.isValid() && waitForOnClock ([&] { desk.parkPointer(); return StandaloneDesk::differ (before, desk.grabArea (player.waveform)); }, 20000);
    };

    // A priced clip pack bought from its tile: its three clips show their prices, its tile the
    // pack's; the question, "Buy", and the pack comes.
    watchdog.stage = "buying a clip pack";
    ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Forzee")) << describeScreen (desk);

    // The tile shows its price once the service's record of the pack is in, its rows theirs once
    // the pack's clips are: the click is made again while neither shows.
    const auto packForSale = [&]
    {
        for (int row = 0; row < 3; ++row)
            if (! showsPrice (desk, rowEdge (map, window, row)))
                return false;

        return showsPrice (desk, tileButton (map, window, 1));
    };

    EXPECT_TRUE (desk.clickUntil (map.tileWhileFirstSelected (1) + window.getPosition(), packForSale, 20000))
        << "the pack is not offered\n" << describeScreen (desk);
    ASSERT_TRUE (desk.waitUntilDrawn (firstRow, 20000)) << describeScreen (desk);

    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE (showsPrice (desk, rowEdge (map, window, row))) << "row " << row << " shows no price\n" << describeScreen (desk);

    EXPECT_TRUE (showsPrice (desk, tileButton (map, window, 1))) << "the tile shows no price\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-owned-2-pack-for-sale.png"));

    QuestionWatch question (desk, window);
    question.learn();
    ASSERT_TRUE (desk.clickUntil (map.downloadButtonOfTile (1) + window.getPosition(), [&] { return question.shown(); }))
        << "no question came\n" << describeScreen (desk);
    settle (1000);
    EXPECT_TRUE (saveShot (desk, window, "standalone-owned-3-pack-question.png"));
    ASSERT_TRUE (desk.clickUntil (map.buy + window.getPosition(), [&] { return balance() == startingBalance - kits::forzeePrice; }, 15000))
        << describeScreen (desk);

    // At once: every clip of it reads owned, and so does its tile; its clips arrive in full.
    const auto forzeeFiles = juce::StringArray ({ "Hat.wav", "Kick.wav", "Snare.wav" });
    EXPECT_TRUE (waitFor ([&] { return fetchedFilesOf (kits::forzee) == forzeeFiles; }, 30000)) << fetchedFilesOf (kits::forzee).joinIntoString (", ");
    EXPECT_TRUE (waitForOnClock ([&]
    {
        for (int row = 0; row < 3; ++row)
            if (! showsNoPrice (desk, rowEdge (map, window, row)))
                return false;

        return showsNoPrice (desk, tileButton (map, window, 1));
    }, 15000)) << "the pack is still offered\n" << describeScreen (desk);

    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE (showsNoPrice (desk, rowEdge (map, window, row))) << "row " << row << " still shows its price\n" << describeScreen (desk);

    EXPECT_TRUE (showsNoPrice (desk, tileButton (map, window, 1))) << "the tile still shows its price\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-owned-4-pack-owned.png"));

    // "Load" loads a clip of it in full: no preview is fetched, and the browser hides.
    watchdog.stage = "loading a clip of the bought pack";
    auto before = grabWhole (desk, player.waveform);
    desk.click (rowName (map, window, 2));
    settle (800);
    ASSERT_TRUE (desk.clickUntil (map.load + window.getPosition(), [&] { return ! desk.anyPanelOpen(); }, 15000)) << describeScreen (desk);
    EXPECT_TRUE (playerShows (before)) << "the player did not change\n" << describeScreen (desk);
    EXPECT_EQ (fetchedFilesOf (kits::forzee), forzeeFiles) << "a preview was fetched";
    settle (1000);
    EXPECT_TRUE (saveShot (desk, mainWindow, "standalone-owned-5-clip-loaded.png"));

    // Two clips of another priced pack bought one by one, from their rows, each loaded.
    int expectedBalance = startingBalance - kits::forzeePrice;

    for (int row = 0; row < 2; ++row)
    {
        watchdog.stage = row == 0 ? "buying a first clip" : "buying a second clip";
        ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);
        ASSERT_TRUE (search (desk, map, window, "BJA")) << describeScreen (desk);
        ASSERT_TRUE (desk.clickUntil (map.tileWhileFirstSelected (1) + window.getPosition(),
                                      [&] { return showsPrice (desk, rowEdge (map, window, row)); }, 20000))
            << "the clip is not offered\n" << describeScreen (desk);
        question.learn();
        ASSERT_TRUE (desk.clickUntil (rowEdge (map, window, row).getCentre(), [&] { return question.shown(); })) << describeScreen (desk);
        expectedBalance -= 3;
        ASSERT_TRUE (desk.clickUntil (map.buy + window.getPosition(), [&] { return balance() == expectedBalance; }, 15000)) << describeScreen (desk);
        settle (1000);

        before = grabWhole (desk, player.waveform);
        desk.click (rowName (map, window, row));
        settle (800);
        ASSERT_TRUE (desk.clickUntil (map.load + window.getPosition(), [&] { return ! desk.anyPanelOpen(); }, 20000)) << describeScreen (desk);
        EXPECT_TRUE (playerShows (before)) << describeScreen (desk);
    }

    // Its tile, met again, still names its pack and offers the rest for sale: its price asks
    // about the pack by its name; "Cancel" spends nothing.
    watchdog.stage = "offering the rest of the pack";
    ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "BJA")) << describeScreen (desk);
    EXPECT_TRUE (desk.clickUntil (map.tileWhileFirstSelected (1) + window.getPosition(),
                                  [&] { return showsPrice (desk, tileButton (map, window, 1)) && showsPrice (desk, rowEdge (map, window, 2)); }, 20000))
        << "the tile offers nothing\n" << describeScreen (desk);
    EXPECT_TRUE (showsNoPrice (desk, rowEdge (map, window, 0))) << describeScreen (desk);
    EXPECT_TRUE (showsNoPrice (desk, rowEdge (map, window, 1))) << describeScreen (desk);
    EXPECT_TRUE (showsPrice (desk, rowEdge (map, window, 2))) << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-owned-6-rest-for-sale.png"));
    question.learn();
    ASSERT_TRUE (desk.clickUntil (map.downloadButtonOfTile (1) + window.getPosition(), [&] { return question.shown(); }))
        << "the tile asked nothing\n" << describeScreen (desk);
    settle (1500);
    EXPECT_TRUE (saveShot (desk, window, "standalone-owned-7-rest-question.png"));
    ASSERT_TRUE (desk.clickUntil (map.cancel + window.getPosition(), [&] { return ! question.shown(); })) << describeScreen (desk);
    settle (1000);
    EXPECT_EQ (balance(), expectedBalance);
    EXPECT_EQ (fetchedFilesOf (kits::pacific), juce::StringArray ({ "BassDrum.wav", "Clap.wav" })) << "nothing more was fetched";

    // The free pack, whose "BassDrum" shares its name with the bought one, downloaded.
    watchdog.stage = "downloading a free pack";
    ASSERT_TRUE (search (desk, map, window, "Colombo")) << describeScreen (desk);
    desk.click (map.tileWhileFirstSelected (1) + window.getPosition());
    settle (2000);
    ASSERT_TRUE (desk.clickUntil (map.downloadButtonOfTile (1) + window.getPosition(),
                                  [&] { return fetchedFilesOf (kits::colombo).size() == 2; }, 20000)) << describeScreen (desk);
    settle (2500);
    ASSERT_TRUE (! desk.anyPanelOpen() || desk.closePanel (map.window)) << describeScreen (desk);

    // The service stops. The bought packs read owned, both "BassDrum" clips are listed, and each loads.
    watchdog.stage = "offline";
    service.stop();
    ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);

    // The line saying that the service did not answer sits above the results, which move down
    // by its height (20 px).
    ASSERT_TRUE (search (desk, map, window, "Forzee")) << describeScreen (desk);
    settle (1500);
    desk.click (map.tileWhileFirstSelected (1) + window.getPosition() + juce::Point<int> (0, juce::roundToInt (20.0f * map.scale)));
    settle (2000);
    EXPECT_TRUE (showsNoPrice (desk, tileButton (map, window, 1) + juce::Point<int> (0, juce::roundToInt (20.0f * map.scale))))
        << "the bought pack is offered again\n" << describeScreen (desk);

    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE (showsNoPrice (desk, rowEdge (map, window, row, 20))) << "row " << row << "\n" << describeScreen (desk);

    EXPECT_TRUE (saveShot (desk, window, "standalone-owned-8-offline-owned.png"));

    ASSERT_TRUE (search (desk, map, window, "bassdrum")) << describeScreen (desk);
    settle (1500);
    ASSERT_TRUE (desk.waitUntilDrawn (juce::Rectangle<int> (160, 16).withCentre (rowName (map, window, 1, 20)), 20000))
        << "one \"BassDrum\" listed\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-owned-9-offline-two-bassdrums.png"));

    juce::Image loaded[2];

    for (int row = 0; row < 2; ++row)
    {
        watchdog.stage = row == 0 ? "loading the first BassDrum" : "loading the second BassDrum";

        if (row > 0)
        {
            ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);
            ASSERT_TRUE (search (desk, map, window, "bassdrum")) << describeScreen (desk);
            settle (1500);
        }

        before = grabWhole (desk, player.waveform);
        ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk.doubleClick (rowName (map, window, row, 20)); },
                                                  [&] { return ! desk.anyPanelOpen(); }, 15000, 3))
            << "the browser did not hide after loading\n" << describeScreen (desk);
        EXPECT_TRUE (playerShows (before)) << describeScreen (desk);
        settle (1000);
        loaded[row] = grabWhole (desk, player.waveform);
        EXPECT_TRUE (saveShot (desk, mainWindow, "standalone-owned-" + juce::String (10 + row) + "-offline-bassdrum-loaded.png"));
    }

    EXPECT_TRUE (StandaloneDesk::differ (loaded[0], loaded[1])) << "the same clip was loaded twice";
    EXPECT_TRUE (isRunning (pid)) << desk.programErrors (pid);
}

//==============================================================================
namespace
{
    /** The library's clips as the program left them on disk (its "Samples" file). */
    juce::ValueTree savedSamples()
    {
        return readTreeFile (DataRoot::getLibraryFolder().getChildFile ("Samples"));
    }

    /** The saved clip entries of the store's clip `id`, "title" by file name ("" for an entry whose
        file is not here). */
    juce::StringPairArray savedTitlesOf (int id)
    {
        juce::StringPairArray titles;

        for (const auto& entry : savedSamples())
            if ((int) entry.getProperty ("id", -1) == id)
                titles.set (juce::File (entry["path"].toString()).existsAsFile() ? juce::File (entry["path"].toString()).getFileName() : juce::String(),
                            entry["title"].toString());

        return titles;
    }

    bool showsOnThisComputer (const StandaloneDesk& desk, juce::Rectangle<int> pill)
    {
        return strongColourShare (desk, pill) > 0.3f;
    }

    /** Whether light text is written in an area (an empty row shows only the column's dark shading). */
    bool showsText (const StandaloneDesk& desk, juce::Rectangle<int> area)
    {
        const auto image = grabWhole (desk, area);
        return image.isValid() && shareOf (image, [] (juce::Colour c) { return c.getBrightness() > 0.55f; }) > 0.004f;
    }
}

TEST (StandaloneStore, WhatIsBoughtIsOnThisComputerListedOwnedOnlineAndOfflineAndKeepsItsNameAfterARestart)
{
    namespace kits = kitcatalogue;
    ContentService service { kits::options() };
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, testhelpers::sanitizer == testhelpers::Sanitizer::none ? 570 : 1170,
                       [&desk] { return describeScreen (desk); });
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    // Signed in before the program starts (the sign-up is driven above).
    const auto user = service.registerUser ("Kit Keeper");
    ASSERT_TRUE (user.isValid() && testhelpers::writeSignedInAccount (user));
    const auto balance = [&] { return (int) service.post ("customer/get_info/", {}, user.token)["balance"]; };
    int expectedBalance = balance();

    watchdog.stage = "laying out the controls";
    const auto program = mapProgram();
    GrooveLatheProc product;
    const auto map = mapBrowserWindow (*product.getPlayer (0), WaveformViewer::browserTitle, true);

    watchdog.stage = "starting the program";
    auto pid = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (pid)) << desk.describeProgram (pid) << describeScreen (desk);
    auto mainWindow = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (mainWindow.isEmpty()) << describeScreen (desk);
    PlayerOnBuild player (desk, program, map, mainWindow);
    ASSERT_TRUE (player.openBuild()) << "BUILD did not open\n" << describeScreen (desk);
    const auto& window = player.window;
    const auto firstRow = juce::Rectangle<int> (map.firstRowName.x - 40, map.firstRowName.y - 8, 160, 16) + window.getPosition();
    QuestionWatch question (desk, window);

    /** The tile of the second pack found clicked, and again until it and its first row show what
        the condition looks for (which another pack's list may show before the click). */
    const auto openSecondTile = [&] (const std::function<bool()>& shows, int shift = 0)
    {
        const auto tile = map.tileWhileFirstSelected (1) + window.getPosition() + juce::Point<int> (0, shift);
        const auto done = [&] { return desk.waitUntilDrawn (firstRow + juce::Point<int> (0, shift), 1) && shows(); };
        desk.click (tile);
        return waitForOnClock (done, 10000) || desk.clickUntil (tile, done, 20000);
    };

    // The kick of a priced pack first loaded as its preview.
    watchdog.stage = "loading a preview";
    ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Forzee")) << describeScreen (desk);
    ASSERT_TRUE (openSecondTile ([&] { return showsPrice (desk, rowEdge (map, window, 0)); })) << describeScreen (desk);
    desk.click (rowName (map, window, 0));
    ASSERT_TRUE (desk.clickUntil (map.load + window.getPosition(), [&] { return ! desk.anyPanelOpen(); }, 15000)) << describeScreen (desk);
    ASSERT_TRUE (waitFor ([&] { return fetchedFilesOf (kits::forzee).contains ("Kick p.wav"); }, 20000)) << fetchedFilesOf (kits::forzee).joinIntoString (", ");
    EXPECT_TRUE (saveShot (desk, mainWindow, "standalone-mine-1-preview-loaded.png"));

    // Then its pack bought from its tile: downloaded, the tile says the pack is on this computer.
    watchdog.stage = "buying the pack";
    ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Forzee")) << describeScreen (desk);
    ASSERT_TRUE (openSecondTile ([&] { return showsPrice (desk, tileButton (map, window, 1)); })) << describeScreen (desk);
    EXPECT_FALSE (showsOnThisComputer (desk, map.presenceOfTile (1) + window.getPosition()));
    question.learn();
    ASSERT_TRUE (desk.clickUntil (map.downloadButtonOfTile (1) + window.getPosition(), [&] { return question.shown(); })) << describeScreen (desk);
    expectedBalance -= kits::forzeePrice;
    ASSERT_TRUE (desk.clickUntil (map.buy + window.getPosition(), [&] { return balance() == expectedBalance; }, 15000)) << describeScreen (desk);
    ASSERT_TRUE (waitFor ([&] { return fetchedFilesOf (kits::forzee) == juce::StringArray ({ "Hat.wav", "Kick p.wav", "Kick.wav", "Snare.wav" }); }, 30000))
        << fetchedFilesOf (kits::forzee).joinIntoString (", ");
    EXPECT_TRUE (waitForOnClock ([&] { return showsOnThisComputer (desk, map.presenceOfTile (1) + window.getPosition()); }, 20000))
        << "the tile does not say the pack is on this computer\n" << describeScreen (desk);
    EXPECT_TRUE (showsNoPrice (desk, tileButton (map, window, 1))) << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-mine-2-pack-on-this-computer.png"));

    // A clip of another pack bought from its row, and never loaded.
    watchdog.stage = "buying a clip";
    ASSERT_TRUE (search (desk, map, window, "BJA")) << describeScreen (desk);
    ASSERT_TRUE (openSecondTile ([&] { return showsPrice (desk, rowEdge (map, window, 2)); })) << describeScreen (desk);
    question.learn();
    ASSERT_TRUE (desk.clickUntil (rowEdge (map, window, 2).getCentre(), [&] { return question.shown(); })) << describeScreen (desk);
    expectedBalance -= 3;
    ASSERT_TRUE (desk.clickUntil (map.buy + window.getPosition(), [&] { return balance() == expectedBalance; }, 15000)) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { return showsNoPrice (desk, rowEdge (map, window, 2)); }, 10000)) << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-mine-3-clip-bought.png"));

    // Online, this computer alone lists it, owned: "Online" off, the clip searched for.
    watchdog.stage = "the bought clip on this computer";
    // The purchase's short notice passes by first: it may lie over the switch.
    EXPECT_TRUE (waitForOnClock ([&] { return desk.findWindows ("Purchase Complete!").empty(); }, 20000)) << describeScreen (desk);
    const auto onlineSwitch = juce::Rectangle<int> (24, 20).withCentre (map.onlineSwitch + window.getPosition());
    ASSERT_TRUE (desk.clickUntilAreaChanges (onlineSwitch.getCentre(), onlineSwitch)) << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Tom")) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { return showsText (desk, firstRow); }, 20000)) << "the bought clip is not listed\n" << describeScreen (desk);
    EXPECT_TRUE (showsNoPrice (desk, rowEdge (map, window, 0))) << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-mine-4-bought-clip-listed.png"));
    ASSERT_TRUE (desk.clickUntilAreaChanges (onlineSwitch.getCentre(), onlineSwitch)) << describeScreen (desk);
    EXPECT_TRUE (fetchedFilesOf (kits::pacific).isEmpty()) << "the bought clip was fetched";
    ASSERT_TRUE (! desk.anyPanelOpen() || desk.closePanel (map.window)) << describeScreen (desk);

    // The service stops: its pack lists it, owned (not downloaded), and only it; the bought pack
    // still says it is on this computer. The line saying that the service did not answer sits
    // above the results, which move down by its height (20 px).
    watchdog.stage = "offline";
    service.stop();
    const int shift = juce::roundToInt (20.0f * map.scale);
    ASSERT_TRUE (player.openBrowser()) << player.why << "\n" << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "BJA")) << describeScreen (desk);

    // The line is up once the search's reply came back unanswered: the first row sits below it.
    const auto secondRow = juce::Rectangle<int> (160, 16).withCentre (rowName (map, window, 1, 20));
    const auto firstName = juce::Rectangle<int> (160, 16).withCentre (rowName (map, window, 0, 20));
    const auto lists = [&] { return showsText (desk, firstName) && showsNoPrice (desk, rowEdge (map, window, 0, 20)) && ! showsText (desk, secondRow); };
    ASSERT_TRUE (waitForOnClock ([&] { return desk.waitUntilDrawn (firstRow + juce::Point<int> (0, shift), 1); }, 20000)) << describeScreen (desk);
    EXPECT_TRUE (openSecondTile (lists, shift)) << "the pack does not list the bought clip alone\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-mine-5-offline-pack-lists-the-bought-clip.png"));

    ASSERT_TRUE (search (desk, map, window, "Forzee")) << describeScreen (desk);
    EXPECT_TRUE (openSecondTile ([&] { return showsOnThisComputer (desk, map.presenceOfTile (1) + window.getPosition() + juce::Point<int> (0, shift)); }, shift))
        << "offline, the pack is not on this computer\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-mine-6-offline-pack-on-this-computer.png"));

    watchdog.stage = "quitting";
    kill (pid, SIGTERM);
    ASSERT_EQ (waitForExit (pid, 30000), 0) << desk.programErrors (pid);

    // What it kept: the preview and the full kick under the clip's name, the bought clip listed
    // without its file.
    const auto kicks = savedTitlesOf (kits::forzeeClips[0].id);
    EXPECT_EQ (kicks["Kick p.wav"], "Kick") << savedSamples().toXmlString();
    EXPECT_EQ (kicks["Kick.wav"], "Kick") << savedSamples().toXmlString();
    EXPECT_EQ (savedTitlesOf (kits::pacificClips[2].id)[""], "Tom") << savedSamples().toXmlString();

    // The next start scans the download folder again (what it measures, a clip's length, is taken
    // out here, so that the scan is seen to have come by) and keeps the names.
    {
        auto samples = savedSamples();

        for (auto entry : samples)
            entry.removeProperty ("length", nullptr);

        ASSERT_TRUE (DataRoot::writeTreeFile (samples, DataRoot::getLibraryFolder().getChildFile ("Samples"), true));
    }

    watchdog.stage = "second start";
    ASSERT_TRUE (service.restart()) << service.getLog();
    pid = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (pid)) << desk.describeProgram (pid) << describeScreen (desk);
    mainWindow = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (mainWindow.isEmpty()) << describeScreen (desk);
    PlayerOnBuild again (desk, program, map, mainWindow);
    ASSERT_TRUE (again.openBuild()) << describeScreen (desk);
    ASSERT_TRUE (again.openBrowser()) << again.why << "\n" << describeScreen (desk);
    ASSERT_TRUE (search (desk, map, window, "Forzee")) << describeScreen (desk);
    EXPECT_TRUE (openSecondTile ([&] { return showsOnThisComputer (desk, map.presenceOfTile (1) + window.getPosition()); }))
        << "after a restart, the pack is not on this computer\n" << describeScreen (desk);
    EXPECT_TRUE (saveShot (desk, window, "standalone-mine-7-after-a-restart.png"));

    watchdog.stage = "second quit";
    kill (pid, SIGTERM);
    ASSERT_EQ (waitForExit (pid, 30000), 0) << desk.programErrors (pid);

    bool scanned = false;

    for (const auto& entry : savedSamples())
        scanned = scanned || (juce::File (entry["path"].toString()).getFileName() == "Kick p.wav" && entry.hasProperty ("length"));

    EXPECT_TRUE (scanned) << "the download folder was not scanned again\n" << savedSamples().toXmlString();
    EXPECT_EQ (savedTitlesOf (kits::forzeeClips[0].id)["Kick p.wav"], "Kick") << savedSamples().toXmlString();
    EXPECT_EQ (savedTitlesOf (kits::forzeeClips[1].id)["Snare.wav"], "Snare") << savedSamples().toXmlString();
    EXPECT_EQ (savedTitlesOf (kits::pacificClips[2].id)[""], "Tom") << savedSamples().toXmlString();
}
