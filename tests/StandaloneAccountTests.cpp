// The account window of the built program, used as a new user would, with real X events (xdotool)
// under Xvfb and JACK's dummy back end and the real web service: "My Account" from the main menu;
// sign up; sign out; sign in; a new name that comes back after a restart; the news; the service
// stopped and started again, each page saying so and then showing what the service says. The
// checks read what the program saved, what the service holds and where a page writes; the
// screenshots are for looking at.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "ServiceSetup.h"
#include "GalleryOutput.h"
#include "StandaloneDesk.h"
#include "browser/AccountUI.h"
#include "browser/NewsList.h"
#include "browser/UpdatePanel.h"
#include "browser/SignInPanel.h"
#include "browser/UserImageBox.h"
#include "browser/UserProfileLayout.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "ui/SettingsWindow.h"

#include <csignal>
#include <cstdlib>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    /** Where the controls lie: the editor frame's menu button, and the account window's controls
        signed out and signed in (points relative to the window, which opens in the middle of the
        screen), laid out here from the same classes. */
    struct AccountMap
    {
        juce::Rectangle<int> frame;
        juce::Point<int> menu;

        juce::Rectangle<int> window;
        juce::Point<int> email, password, name, signUp, signIn;
        juce::Rectangle<int> emailArea, passwordArea, nameArea;

        juce::Point<int> logout, userName, newsSection, updatesSection, picture;
        juce::String product, version;                  // the program's name and version as built
        juce::Rectangle<int> userNameArea;

        juce::Rectangle<int> chooserFileName;   // the file name field of the image chooser, in its window
        juce::Point<int> chooserOpen;           // and its "Open" button
    };

    juce::Button* findButton (juce::Component& root, const juce::String& text)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* button = dynamic_cast<juce::Button*> (child))
                if (button->getButtonText() == text)
                    return button;

            if (auto* found = findButton (*child, text))
                return found;
        }

        return nullptr;
    }

    /** The text fields in a component, depth first. */
    void findEditors (juce::Component& root, juce::Array<juce::TextEditor*>& found)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                found.add (editor);

            findEditors (*child, found);
        }
    }

    AccountMap mapControls()
    {
        AccountMap map;

        {
            GrooveLatheProc processor;
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            map.frame = { layout.getWidth(), layout.getHeight() + 4 };
            map.menu = centreOf (layout.menuButton, layout);
            layout.setStrip (nullptr, 0);
            map.product = processor.getNameAsIdentifier();
            map.version = juce::String (processor.getVersionNumber(), 2);
        }

        auto shared = MySharedData::getInstance();
        auto account = shared->getUserData();

        {
            SettingsWindow window ("My Account", new AccountUI (nullptr), 1.25f);
            auto& ui = *dynamic_cast<AccountUI*> (window.getContent());
            auto& panel = ui.getProfilePage()->getSignInPanel();
            map.window = window.getLocalBounds();
            map.email = centreOf (panel.emailEditor, window);
            map.emailArea = areaOf (panel.emailEditor, window);
            map.password = centreOf (panel.passwordEditor, window);
            map.passwordArea = areaOf (panel.passwordEditor, window);
            map.name = centreOf (panel.nameEditor, window);
            map.nameArea = areaOf (panel.nameEditor, window);
            map.signUp = centreOf (panel.signUpButton, window);
            map.signIn = centreOf (panel.signInButton, window);
            map.newsSection = window.getLocalPoint (&ui.getStrip(), juce::Point<int> (100, ui.getStrip().getHeight() / 2));
            map.updatesSection = window.getLocalPoint (&ui.getStrip(), juce::Point<int> (100, ui.getStrip().getHeight() * 5 / 6));
        }

        // The signed-in look, for a moment (this process never saves its account).
        account.setProperty ("id", 1, nullptr);
        account.setProperty ("email", "someone@example.com", nullptr);

        {
            SettingsWindow window ("My Account", new AccountUI (nullptr), 1.25f);
            auto& page = *dynamic_cast<AccountUI*> (window.getContent())->getProfilePage();
            map.logout = centreOf (page.signInButton, window);
            map.userName = centreOf (page.nameEditor, window);
            map.userNameArea = areaOf (page.nameEditor, window);
            map.picture = centreOf (page.getImageBox(), window);
        }

        {
            // Without a system dialog on this machine the framework's own chooser opens, at its
            // default size; its file name field is its last text field.
            juce::FileBrowserComponent browser (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                                  | juce::FileBrowserComponent::canSelectDirectories,
                                                juce::File(), nullptr, nullptr);
            juce::FileChooserDialogBox dialog (UserImageBox::chooserTitle, {}, browser, false, juce::Colours::black);
            dialog.setSize (600, 500);   // its default size without a preview
            juce::Array<juce::TextEditor*> editors;
            findEditors (dialog, editors);

            if (! editors.isEmpty())
                map.chooserFileName = areaOf (*editors.getLast(), dialog);

            if (auto* open = findButton (dialog, "Open"))
                map.chooserOpen = centreOf (*open, dialog);
        }

        account.removeAllProperties (nullptr);
        return map;
    }

    bool signedInAs (const juce::String& email)
    {
        const auto account = readSavedAccount();
        return account.isValid() && (int) account.getProperty ("id", -1) > 0 && account["email"].toString() == email;
    }

    bool signedOut()
    {
        const auto account = readSavedAccount();
        return account.isValid() && ! account.hasProperty ("id") && ! account.hasProperty ("token");
    }

    /** The account window: its own when it left its Screen, else the middle of the screen. */
    juce::Rectangle<int> windowArea (const StandaloneDesk& desk, const AccountMap& map)
    {
        return desk.panelArea (map.window);
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-account-last-screen.png");
    }

    void saveShot (const StandaloneDesk& desk, const AccountMap& map, const juce::String& name)
    {
        desk.keepPanelShot (map.window, name);
    }

    /** "My Account", the menu's first entry, until the account window is open. */
    bool openAccountWindow (const StandaloneDesk& desk, juce::Rectangle<int> frame, const AccountMap& map)
    {
        return desk.openFromMainMenu (frame.getPosition() + map.menu, "Down Return");
    }

    /** Types into a field of the window once the field shows it has the keyboard (its caret). */
    bool typeInto (const StandaloneDesk& desk, const AccountMap& map, juce::Point<int> field, juce::Rectangle<int> fieldArea,
                   const std::string& text)
    {
        const auto origin = windowArea (desk, map).getPosition();
        return desk.typeInto (field + origin, fieldArea + origin, text);
    }
}

//==============================================================================
TEST (StandaloneAccount, SignsUpOutAndInAndKeepsTheProfileAcrossARestart)
{
    if (testhelpers::sanitizer == testhelpers::Sanitizer::thread)
        GTEST_SKIP() << "typing into the fields is not reliable under ThreadSanitizer";

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, testhelpers::sanitizer == testhelpers::Sanitizer::none ? 400 : 570,
                       [&desk] { return describeScreen (desk); });

    // The program and the laying out here both talk to the test's service.
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());
    API_Adaptor::setBaseAddress (service.getBaseAddress());

    watchdog.stage = "laying out the controls";
    const auto map = mapControls();
    const std::string email = "new.user@example.com", password = "drums and more drums", name = "New User";

    auto startAndFindFrame = [&] (pid_t& pid)
    {
        pid = desk.startProgram();
        EXPECT_TRUE (desk.waitForProgram (pid)) << desk.describeProgram (pid) << describeScreen (desk);
        const auto found = desk.waitForEditorFrame (map.frame, 20000);
        EXPECT_FALSE (found.isEmpty());
        return found;
    };

    //==============================================================================
    watchdog.stage = "first start: opening My Account";
    pid_t first = -1;
    auto frame = startAndFindFrame (first);
    ASSERT_FALSE (frame.isEmpty());
    ASSERT_TRUE (openAccountWindow (desk, frame, map)) << describeScreen (desk);
    saveShot (desk, map, "standalone-account-signed-out.png");

    watchdog.stage = "signing up";
    for (int attempt = 0; attempt < 3 && ! signedInAs (email); ++attempt)
    {
        ASSERT_TRUE (typeInto (desk, map, map.email, map.emailArea, email)) << describeScreen (desk);
        ASSERT_TRUE (typeInto (desk, map, map.password, map.passwordArea, password)) << describeScreen (desk);
        ASSERT_TRUE (typeInto (desk, map, map.name, map.nameArea, name)) << describeScreen (desk);
        desk.clickUntil (windowArea (desk, map).getPosition() + map.signUp, [&] { return signedInAs (email); });
    }

    ASSERT_TRUE (signedInAs (email)) << describeScreen (desk);
    EXPECT_EQ (service.signIn (juce::String (email), juce::String (password)).length(), 64);
    saveShot (desk, map, "standalone-account-signed-up.png");

    watchdog.stage = "signing out";
    ASSERT_TRUE (desk.clickUntil (windowArea (desk, map).getPosition() + map.logout, [] { return signedOut(); })) << describeScreen (desk);

    watchdog.stage = "signing in";
    for (int attempt = 0; attempt < 3 && ! signedInAs (email); ++attempt)
    {
        ASSERT_TRUE (typeInto (desk, map, map.email, map.emailArea, email)) << describeScreen (desk);
        ASSERT_TRUE (typeInto (desk, map, map.password, map.passwordArea, password)) << describeScreen (desk);
        desk.clickUntil (windowArea (desk, map).getPosition() + map.signIn, [&] { return signedInAs (email); });
    }

    ASSERT_TRUE (signedInAs (email)) << describeScreen (desk);

    watchdog.stage = "renaming";
    const auto token = readSavedAccount()["token"].toString();
    const int id = (int) readSavedAccount()["id"];
    const auto serviceName = [&]
    {
        return service.post ("registration/get_user_info/", { { "user_id", juce::String (id) } }, token)["name"].toString();
    };

    for (int attempt = 0; attempt < 3 && serviceName() != "Renamed Drummer"; ++attempt)
    {
        // The name field may have the keyboard already (its caret shows): then the click changes
        // nothing on screen, and what the service ends up with tells whether the typing landed.
        const auto origin = windowArea (desk, map).getPosition();
        desk.clickUntilAreaChanges (map.userName + origin, map.userNameArea + origin, 3000, 1);
        desk.pressKeys ("ctrl+a");
        desk.typeText ("Renamed Drummer");
        desk.pressKeys ("Return");
        waitFor ([&] { return serviceName() == "Renamed Drummer"; }, 8000);
    }

    ASSERT_EQ (serviceName(), "Renamed Drummer") << describeScreen (desk);

    // A new picture: a click on it opens the image chooser, the file's path goes into its name
    // field, and the picture is kept and sent.
    watchdog.stage = "new picture";
    const auto picture = testhelpers::testHome().getChildFile ("portrait.png");
    {
        juce::Image wide (juce::Image::RGB, 300, 200, true);
        juce::Graphics g (wide);
        g.fillAll (juce::Colours::blue);
        g.setColour (juce::Colours::orange);
        g.fillEllipse (60.0f, 10.0f, 180.0f, 180.0f);
        juce::FileOutputStream out (picture);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (wide, out));
    }

    const auto servicePicture = [&]
    {
        return service.post ("registration/get_user_info/", { { "user_id", juce::String (id) } }, token)["profile_image"].toString();
    };

    ASSERT_FALSE (map.chooserFileName.isEmpty());
    ASSERT_NE (map.chooserOpen, juce::Point<int>());

    for (int attempt = 0; attempt < 3 && servicePicture().isEmpty(); ++attempt)
    {
        if (desk.findWindows (UserImageBox::chooserTitle).empty())
            desk.clickUntil (windowArea (desk, map).getPosition() + map.picture,
                             [&] { return ! desk.findWindows (UserImageBox::chooserTitle).empty(); });

        const auto chooserWindows = desk.findWindows (UserImageBox::chooserTitle);

        if (chooserWindows.empty())
            continue;

        saveShot (desk, map, "standalone-account-picture-chooser.png");
        const auto field = map.chooserFileName + chooserWindows.front().getPosition();
        desk.clickUntilAreaChanges (field.getCentre(), field, 3000, 1);
        desk.pressKeys ("ctrl+a");
        desk.typeText (picture.getFullPathName().toStdString());

        // Return takes the chooser to the file's folder with the file named; "Open" takes it.
        desk.pressKeys ("Return");
        desk.clickUntil (map.chooserOpen + chooserWindows.front().getPosition(), [&] { return servicePicture().isNotEmpty(); });
    }

    ASSERT_TRUE (servicePicture().startsWith ("http")) << describeScreen (desk);
    EXPECT_TRUE (waitFor ([] { return UserImageBox::getCacheFile().existsAsFile(); }, 5000));
    const auto keptPicture = juce::ImageFileFormat::loadFrom (UserImageBox::getCacheFile());
    EXPECT_EQ (keptPicture.getWidth(), UserImageBox::storedSide);
    EXPECT_TRUE (waitFor ([] { return readSavedAccount()["user_name"].toString() == "Renamed Drummer"; }, 8000));
    saveShot (desk, map, "standalone-account-renamed.png");

    watchdog.stage = "first quit";
    kill (first, SIGTERM);
    ASSERT_EQ (waitForExit (first, 30000), 0) << desk.programErrors (first);

    // The run that signed up and in with the password never wrote it out.
    EXPECT_FALSE (desk.programErrors (first).contains (juce::String (password)));

    // Signed out and in again, the account still lists the program at the version installed: the
    // update page compares it with the service's.
    EXPECT_EQ (readSavedAccount().getChildWithName (map.product)["version"].toString(), map.version)
        << readSavedAccount().toXmlString();

    //==============================================================================
    watchdog.stage = "second start";
    pid_t second = -1;
    frame = startAndFindFrame (second);
    ASSERT_FALSE (frame.isEmpty());
    EXPECT_TRUE (signedInAs (email));
    EXPECT_EQ (readSavedAccount()["user_name"].toString(), "Renamed Drummer");
    EXPECT_TRUE (UserImageBox::getCacheFile().existsAsFile());
    ASSERT_TRUE (openAccountWindow (desk, frame, map)) << describeScreen (desk);
    saveShot (desk, map, "standalone-account-after-restart.png");

    watchdog.stage = "news";
    const auto area = windowArea (desk, map);
    EXPECT_TRUE (desk.clickUntilAreaChanges (area.getPosition() + map.newsSection, area)) << describeScreen (desk);
    saveShot (desk, map, "standalone-account-news.png");

    // The update page: the program installed at the version the service offers ("Up To Date").
    watchdog.stage = "updates";
    EXPECT_TRUE (desk.clickUntilAreaChanges (area.getPosition() + map.updatesSection, area)) << describeScreen (desk);
    waitFor ([] { return false; }, 1500);   // the versions arrive; only for the picture
    saveShot (desk, map, "standalone-account-updates.png");

    watchdog.stage = "second quit";
    kill (second, SIGTERM);
    EXPECT_EQ (waitForExit (second, 30000), 0) << desk.programErrors (second);

    // Nothing the program saved holds the password: no file anywhere under its HOME (the account,
    // the settings of the program and of the user, caches, logs, its standard error).
    EXPECT_TRUE (filesHolding (testhelpers::testHome(), juce::String (password)).isEmpty())
        << filesHolding (testhelpers::testHome(), juce::String (password)).joinIntoString ("\n");

    EXPECT_FALSE (desk.programErrors (second).contains (juce::String (password)));
    API_Adaptor::setBaseAddress ({});
}

//==============================================================================
namespace
{
    /** Where each page of the account window writes that the service is away, and what it shows
        once the service answers, in the window, laid out here from the same classes for an
        account signed in with the program installed. */
    struct AwayMap
    {
        juce::Rectangle<int> window;
        juce::Rectangle<int> sections[AccountUI::SectionSelector::numSections];   // on the strip
        juce::Rectangle<int> profileMessage, newsProblem, newsSecondItem, updatesProblem, updatesInstalled;
    };

    AwayMap mapAwayPages (const juce::String& product, const juce::String& version)
    {
        AwayMap map;
        const auto shared = MySharedData::getInstance();   // held: the window's pages read this one
        auto account = shared->getUserData();
        account.setProperty ("id", 1, nullptr);
        account.setProperty ("email", "someone@example.com", nullptr);
        account.getOrCreateChildWithName (product, nullptr).setProperty ("version", version, nullptr);

        {
            SettingsWindow window ("My Account", new AccountUI (nullptr), 1.25f);
            auto& ui = *dynamic_cast<AccountUI*> (window.getContent());
            map.window = window.getLocalBounds();
            auto& strip = ui.getStrip();

            for (int i = 0; i < AccountUI::SectionSelector::numSections; ++i)
                map.sections[i] = window.getLocalArea (&strip, juce::Rectangle<int> (0, strip.getHeight() * i / 3, strip.getWidth(), strip.getHeight() / 3));

            const auto areaIn = [&] (int section, const std::function<juce::Rectangle<int> (juce::Component&)>& area)
            {
                strip.setSelectedSection (section);
                ui.resized();
                auto* page = ui.getPage (section);
                return window.getLocalArea (page, area (*page));
            };

            map.profileMessage = areaIn (AccountUI::profilePage, [] (juce::Component& c) { return dynamic_cast<UserProfileLayout&> (c).getServiceMessageArea(); });
            map.newsProblem = areaIn (AccountUI::newsPage, [] (juce::Component& c) { return dynamic_cast<NewsList&> (c).getProblemArea(); });
            map.newsSecondItem = areaIn (AccountUI::newsPage, [] (juce::Component& c) { return NewsList::getItemBounds (1, c.getWidth()).reduced (10); });
            map.updatesProblem = areaIn (AccountUI::updatePage, [] (juce::Component& c) { return dynamic_cast<UpdatePanel&> (c).getProblemArea(); });
            map.updatesInstalled = areaIn (AccountUI::updatePage, [] (juce::Component& c) { return dynamic_cast<UpdatePanel&> (c).getInstalledCellArea (0); });
        }

        account.removeAllProperties (nullptr);
        account.removeAllChildren (nullptr);
        return map;
    }

    /** Whether an area of the screen shows one colour only (nothing written in it). */
    bool isBlank (const StandaloneDesk& desk, juce::Rectangle<int> area)
    {
        const auto image = desk.grabArea (area);

        if (! image.isValid())
            return false;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != image.getPixelAt (0, 0))
                    return false;

        return true;
    }
}

TEST (StandaloneAccount, EachPageSaysTheServiceIsAwayAndRecoversWhenItAnswersAgain)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, testhelpers::sanitizer == testhelpers::Sanitizer::none ? 400 : 570,
                       [&desk] { return describeScreen (desk); });

    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());
    API_Adaptor::setBaseAddress (service.getBaseAddress());

    // Signed in before the program starts (the sign-up itself is driven above).
    const auto user = service.registerUser ("Away Drummer");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    ASSERT_TRUE (testhelpers::writeSignedInAccount (user));

    watchdog.stage = "laying out the controls";
    const auto map = mapControls();
    const auto away = mapAwayPages (map.product, map.version);

    watchdog.stage = "starting the program";
    const auto pid = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (pid)) << desk.describeProgram (pid) << describeScreen (desk);
    const auto frame = desk.waitForEditorFrame (map.frame, 20000);
    ASSERT_FALSE (frame.isEmpty()) << describeScreen (desk);

    // The service stops; "My Account" opens on the profile page.
    watchdog.stage = "the service away: the profile";
    service.stop();
    ASSERT_TRUE (openAccountWindow (desk, frame, map)) << describeScreen (desk);
    const auto origin = windowArea (desk, map).getPosition();
    desk.parkPointer();

    // A section chosen on the strip, which then marks it.
    const auto showPage = [&] (int section)
    {
        const auto tab = away.sections[section] + origin;
        return desk.clickUntilAreaChanges (tab.getCentre(), tab);
    };

    // Each page says it (the first request comes back unanswered at once), and the update page
    // still shows the version installed here.
    EXPECT_TRUE (desk.waitUntilDrawn (away.profileMessage + origin, 30000)) << "the profile says nothing\n" << describeScreen (desk);
    saveShot (desk, map, "standalone-away-1-profile.png");

    watchdog.stage = "the service away: the news";
    ASSERT_TRUE (showPage (AccountUI::newsPage)) << describeScreen (desk);
    EXPECT_TRUE (desk.waitUntilDrawn (away.newsProblem + origin, 30000)) << "the news page says nothing\n" << describeScreen (desk);
    EXPECT_TRUE (isBlank (desk, away.newsSecondItem + origin)) << describeScreen (desk);
    saveShot (desk, map, "standalone-away-2-news.png");

    watchdog.stage = "the service away: the updates";
    ASSERT_TRUE (showPage (AccountUI::updatePage)) << describeScreen (desk);
    EXPECT_TRUE (desk.waitUntilDrawn (away.updatesProblem + origin, 30000)) << "the update page says nothing\n" << describeScreen (desk);
    EXPECT_TRUE (desk.waitUntilDrawn (away.updatesInstalled + origin, 10000)) << "no installed version\n" << describeScreen (desk);
    saveShot (desk, map, "standalone-away-3-updates.png");

    // The service back where it was: each page, left open, shows what it says and no longer that
    // it is away.
    watchdog.stage = "the service back: the updates";
    ASSERT_TRUE (service.restart()) << service.getLog();
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return isBlank (desk, away.updatesProblem + origin); }, 30000))
        << "the update page still says the service is away\n" << describeScreen (desk);
    EXPECT_TRUE (desk.waitUntilDrawn (away.updatesInstalled + origin, 10000)) << describeScreen (desk);
    saveShot (desk, map, "standalone-away-4-updates-back.png");

    watchdog.stage = "the service back: the news";
    ASSERT_TRUE (showPage (AccountUI::newsPage)) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return ! isBlank (desk, away.newsSecondItem + origin); }, 30000))
        << "no news\n" << describeScreen (desk);
    saveShot (desk, map, "standalone-away-5-news-back.png");

    watchdog.stage = "the service back: the profile";
    ASSERT_TRUE (showPage (AccountUI::profilePage)) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return isBlank (desk, away.profileMessage + origin); }, 30000))
        << "the profile still says the service is away\n" << describeScreen (desk);
    saveShot (desk, map, "standalone-away-6-profile-back.png");

    watchdog.stage = "quitting";
    kill (pid, SIGTERM);
    EXPECT_EQ (waitForExit (pid, 30000), 0) << desk.programErrors (pid);
    API_Adaptor::setBaseAddress ({});
}
