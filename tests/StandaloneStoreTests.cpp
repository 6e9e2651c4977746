// The store as a new user meets it in the built program, with real X events under Xvfb and JACK's
// dummy back end, against the real web service and its seeded test catalogue: sign up and see the
// balance; a priced preset and a priced clip with their prices; a purchase started and cancelled
// (nothing spent), then made (the balance falls by the price); the bought item loaded at once; a
// pack of clips downloaded from its tile; the service stopped and the downloaded clips still
// listed and loaded. The checks read what the service holds and what the program saved and
// fetched; a screenshot of each step goes beside the gallery for looking at.

#include <gtest/gtest.h>

#include "BrowserWindowMap.h"
#include "ContentService.h"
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
    const std::string email = "store.user@example.com", password = "drums and more drums", name = "Store User";
    const auto signedIn = [&] { const auto a = readSavedAccount(); return a.isValid() && a["email"].toString() == juce::String (email); };
    ASSERT_TRUE (desk.openFromMainMenu (frame.getPosition() + program.menu, "Down Return")) << describeScreen (desk);

    for (int attempt = 0; attempt < 3 && ! signedIn(); ++attempt)
    {
        const auto origin = desk.panelArea (program.accountWindow).getPosition();
        ASSERT_TRUE (desk.typeInto (program.email + origin, program.emailArea + origin, email)) << describeScreen (desk);
        ASSERT_TRUE (desk.typeInto (program.password + origin, program.passwordArea + origin, password)) << describeScreen (desk);
        ASSERT_TRUE (desk.typeInto (program.name + origin, program.nameArea + origin, name)) << describeScreen (desk);
        desk.clickUntil (origin + program.signUp, signedIn);
    }

    ASSERT_TRUE (signedIn()) << describeScreen (desk);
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
    const auto at = [&] (juce::Point<int> inLayout) { return onProgramWindow (mainWindow, program.layoutWidth, inLayout.toFloat()); };
    const auto onScreen = [&] (juce::Rectangle<int> inLayout)
    {
        const auto topLeft = at (inLayout.getTopLeft()), bottomRight = at (inLayout.getBottomRight());
        return juce::Rectangle<int>::leftTopRightBottom (topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    };

    watchdog.stage = "opening BUILD";
    ASSERT_TRUE (desk.waitUntilDrawn (mainWindow, 30000));
    const ModeTabs tabs { desk, mainWindow, program.layoutWidth };
    ASSERT_TRUE (waitForOnClock ([&] { return tabs.isShown (program.learnTab); }, 30000)) << describeScreen (desk);
    ASSERT_TRUE (tabs.switchTo (program.buildTab, program.learnTab)) << "BUILD did not open\n" << describeScreen (desk);
    settle (1000);
    const auto waveform = onScreen (program.waveform);
    desk.parkPointer();
    const auto emptyPlayer = desk.grabArea (waveform);

    const auto window = StandaloneDesk::centredOnScreen (map.window);
    const auto firstRow = juce::Rectangle<int> (map.firstRowName.x - 40, map.firstRowName.y - 8, 160, 16) + window.getPosition();
    const auto openBrowseAudio = [&]
    {
        // A player that holds a clip has its load button in its corner, where it clears the
        // player; an empty player's button, in its middle, opens "Browse Audio".
        desk.parkPointer();

        if (StandaloneDesk::differ (emptyPlayer, desk.grabArea (waveform))
             && ! desk.clickUntil (at (program.playerClear), [&] { desk.parkPointer(); return ! StandaloneDesk::differ (emptyPlayer, desk.grabArea (waveform)); }, 30000))
            return false;

        return desk.clickUntil (at (program.playerLoad), [&] { return desk.anyPanelOpen(); }, 30000)
            && desk.waitUntilDrawn (map.resultsArea + window.getPosition(), 30000);
    };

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
