// The account window against the real web service: signing up, in (with a password or through the
// service's sign-in page, the test playing the browser) and out through the sign-in panel;
// refusals that leave the saved account alone; the profile's name and picture surviving a restart;
// the news; and a page that says so when the service refuses its sign-in.

#include <gtest/gtest.h>

#include "BrowserStandIn.h"
#include "ContentService.h"
#include "ControlTestKit.h"
#include "ErrorOutputCapture.h"
#include "GalleryOutput.h"
#include "NoticeRecorder.h"
#include "TestHelpers.h"
#include "browser/AccountUI.h"
#include "browser/NewsList.h"
#include "browser/SignInPanel.h"
#include "browser/UpdatePanel.h"
#include "browser/UserInfoBox.h"
#include "browser/UserProfileLayout.h"
#include "engine/GrooveLatheProc.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

using testhelpers::ContentService;
using testhelpers::pumpUntil;
using Catalogue = ContentService::TestCatalogue;

namespace
{
    /** Presses a button as a click does (the click arrives from the message loop). */
    void press (juce::Button& button)
    {
        button.triggerClick();
        testhelpers::pumpMessages (20);
    }

    void type (juce::TextEditor& editor, const juce::String& text)
    {
        editor.selectAll();

        for (auto ch : text)
            editor.keyPressed (juce::KeyPress ((int) ch, 0, ch));
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    /** Every byte the program keeps in its settings folder, as text, for looking for secrets. */
    juce::String everythingSaved()
    {
        juce::String all;

        for (auto& file : DataRoot::getSettingsFolder().findChildFiles (juce::File::findFiles, true))
        {
            const auto block = bytesOf (file);
            all << juce::String::createStringFromData (block.getData(), (int) block.getSize()) << "\n";
        }

        return all;
    }

    class AccountWindowTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (service.isRunning()) << service.getLog();
            API_Adaptor::setBaseAddress (service.getBaseAddress());
            shared = MySharedData::getInstance();
            shared->settingsReady = true;
            API_Adaptor::setUserData (shared->getUserData());
        }

        void TearDown() override
        {
            API_Adaptor::setUserData (juce::ValueTree ("userData"));
            API_Adaptor::setBaseAddress ({});
        }

        /** Signs a new user up through a profile page's panel and waits for the answer. */
        void signUpThrough (UserProfileLayout& page, const juce::String& email, const juce::String& password, const juce::String& name)
        {
            auto& panel = page.getSignInPanel();
            type (panel.emailEditor, email);
            type (panel.passwordEditor, password);
            type (panel.nameEditor, name);
            press (panel.signUpButton);
            EXPECT_TRUE (pumpUntil ([&] { return ! panel.isBusy(); }, 15000)) << panel.getMessage();
        }

        ContentService service;
        std::shared_ptr<MySharedData> shared;
    };

    int changeMessagesOf (juce::ChangeBroadcaster& broadcaster, std::function<void()> action)
    {
        struct Counter : juce::ChangeListener
        {
            void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
            int count = 0;
        } counter;

        broadcaster.addChangeListener (&counter);
        action();
        testhelpers::pumpMessages (50);
        broadcaster.removeChangeListener (&counter);
        return counter.count;
    }
}

//==============================================================================
TEST_F (AccountWindowTest, SignsUpOutAndInThroughThePanel)
{
    const juce::String email = "ann.panel@example.com", password = "a long secret 1234";

    UserProfileLayout page;
    page.setSize (380, 372);
    auto& panel = page.getSignInPanel();

    ASSERT_FALSE (shared->isLoggedIn());
    EXPECT_TRUE (panel.isVisible());
    EXPECT_FALSE (page.nameEditor.isVisible());
    EXPECT_FALSE (page.signInButton.isVisible());

    // Sign up: the account is in the tree and saved, and the page shows it.
    EXPECT_EQ (changeMessagesOf (page, [&] { signUpThrough (page, email, password, "Ann Panel"); }), 1);
    ASSERT_TRUE (shared->isLoggedIn()) << panel.getMessage();
    const int id = shared->getUserId();
    EXPECT_GT (id, 0);
    EXPECT_EQ (shared->getUserEmail(), email);
    EXPECT_EQ (shared->getUserName(), "Ann Panel");
    EXPECT_TRUE (shared->getUserData()["token"].toString().isNotEmpty());
    EXPECT_TRUE (panel.passwordEditor.isEmpty());
    EXPECT_FALSE (panel.isVisible());
    EXPECT_TRUE (page.nameEditor.isVisible());
    EXPECT_EQ (page.nameEditor.getText(), "Ann Panel");
    EXPECT_EQ (page.signInButton.getButtonText(), "Logout");
    EXPECT_TRUE (MySharedData::getUserFile().loadFileAsString().isNotEmpty());

    // Sign out: the account is gone from the tree and the file, and the panel is back, no longer
    // saying who signed in.
    EXPECT_EQ (changeMessagesOf (page, [&] { press (page.signInButton); }), 1);
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_FALSE (shared->getUserData().hasProperty ("token"));
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (page.signInButton.getButtonText(), "Login");
    EXPECT_EQ (panel.getMessage(), juce::String());

    EXPECT_FALSE (everythingSaved().contains (email));

    // Sign in with e-mail and password, the password field's return key doing it.
    type (panel.emailEditor, email);
    type (panel.passwordEditor, password);
    panel.passwordEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([&] { return shared->isLoggedIn(); })) << panel.getMessage();
    EXPECT_EQ (shared->getUserId(), id);
    EXPECT_TRUE (panel.passwordEditor.isEmpty());

    // The record the page asks for arrives and fills the page.
    ASSERT_TRUE (pumpUntil ([&] { return shared->getUserData()["user_name"].toString() == "Ann Panel"; }));

    // The password reached neither the settings files nor the screen.
    EXPECT_FALSE (everythingSaved().contains (password));
    EXPECT_FALSE (panel.getMessage().contains (password));
    EXPECT_FALSE (page.getServiceMessage().contains (password));
}

TEST_F (AccountWindowTest, RefusalsSayWhyAndChangeNothingSaved)
{
    const auto user = service.registerUser ("Bea");
    ASSERT_TRUE (user.isValid());

    struct Case
    {
        const char* name;
        juce::String email, password;
        bool signingUp, serviceDown;
        juce::String expected;
    };

    const Case cases[] = {
        { "wrong password", user.email, "not the password", false, false, "Wrong e-mail address or password." },
        { "unknown account", "nobody.here@example.com", "some password 123", false, false, "Wrong e-mail address or password." },
        { "address taken", user.email, "another password 123", true, false, {} },
        { "no password", user.email, {}, false, false, SignInPanel::missingFieldsMessage },
        { "service down (sign in)", user.email, user.password, false, true, SignInPanel::unreachableMessage },
        { "service down (sign up)", "new.one@example.com", "a password 12345", true, true, SignInPanel::unreachableMessage },
    };

    // Something is saved already: the refusals must leave it as it is.
    shared->getUserData().setProperty ("lastPack", "Keep Me", nullptr);
    shared->saveUserData();
    const auto savedBefore = bytesOf (MySharedData::getUserFile());
    const auto treeBefore = shared->getUserData().createCopy();
    ASSERT_GT (savedBefore.getSize(), 0u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.serviceDown)
            service.stop();

        SignInPanel panel;
        type (panel.emailEditor, c.email);
        type (panel.passwordEditor, c.password);
        press (c.signingUp ? panel.signUpButton : panel.signInButton);

        ASSERT_TRUE (pumpUntil ([&] { return ! panel.isBusy() && panel.getMessage().isNotEmpty(); }, 15000));

        if (c.expected.isNotEmpty())
        {
            EXPECT_EQ (panel.getMessage(), c.expected);
        }

        EXPECT_FALSE (panel.getMessage().startsWith ("Signed in"));
        EXPECT_TRUE (c.password.isEmpty() || ! panel.getMessage().contains (c.password));
        EXPECT_TRUE (panel.passwordEditor.isEmpty());
        EXPECT_FALSE (shared->isLoggedIn());
        EXPECT_TRUE (shared->getUserData().isEquivalentTo (treeBefore));
        EXPECT_EQ (bytesOf (MySharedData::getUserFile()), savedBefore);
    }
}

TEST_F (AccountWindowTest, SignsInThroughTheServicesSignInPage)
{
    const auto user = service.registerUser ("Cid");
    ASSERT_TRUE (user.isValid());

    testhelpers::BrowserStandIn browser;
    UserProfileLayout page;
    page.setSize (380, 372);
    auto& panel = page.getSignInPanel();

    press (panel.browserButton);
    ASSERT_TRUE (pumpUntil ([&] { return browser.getOpened().size() == 1; }, 10000)) << panel.getMessage();
    EXPECT_EQ (panel.getMessage(), SignInPanel::browserMessage);

    // The browser was sent to the service's page with the address the panel listens on.
    const juce::URL opened (browser.getOpened()[0]);
    EXPECT_TRUE (opened.toString (false).startsWith (service.getBaseAddress() + "signin"));
    const auto redirect = opened.getParameterValues()[opened.getParameterNames().indexOf ("redirect_uri")];
    EXPECT_EQ (redirect, panel.getRedirectAddress());
    ASSERT_TRUE (redirect.startsWith ("http://127.0.0.1:"));

    // The test plays the browser: fetches the page, posts its form, follows the redirect.
    const auto form = service.get ("signin/", { { "redirect_uri", redirect } });
    ASSERT_EQ (form.status, 200);
    EXPECT_TRUE (form.body.contains ("name=\"password\""));

    auto posted = service.submitSignInPage (redirect, { { "action", "signin" }, { "email", user.email }, { "password", user.password } });
    ASSERT_TRUE (posted);
    ASSERT_EQ (posted->status, 302);
    const juce::URL back (juce::String (posted->get_header_value ("Location")));
    ASSERT_TRUE (back.toString (false).startsWith (redirect));

    const juce::URL redirectUrl (redirect);
    httplib::Client program ("127.0.0.1", redirectUrl.getPort());
    auto landed = program.Get (("/" + back.toString (true).fromFirstOccurrenceOf ("127.0.0.1:", false, false)
                                                            .fromFirstOccurrenceOf ("/", false, false)).toStdString());
    ASSERT_TRUE (landed);
    EXPECT_EQ (landed->status, 200);

    ASSERT_TRUE (pumpUntil ([&] { return shared->isLoggedIn(); }, 10000)) << panel.getMessage();
    EXPECT_EQ (shared->getUserId(), user.id);
    EXPECT_EQ (shared->getUserEmail(), user.email);
    EXPECT_EQ (page.signInButton.getButtonText(), "Logout");
    EXPECT_FALSE (everythingSaved().contains (user.password));

    // A request for anything else on that address is no sign-in.
    auto stray = program.Get ("/favicon.ico");
    ASSERT_TRUE (stray);
    EXPECT_EQ (stray->status, 404);
}

TEST_F (AccountWindowTest, WithoutABrowserThePanelShowsTheAddressToOpenByHandAndStillSignsIn)
{
    // A desktop whose opener cannot show web pages, and one without any opener: either way the
    // panel says so and shows the sign-in page's address, and nothing reaches the error output.
    using Desktop = testhelpers::BrowserStandIn::Desktop;

    for (auto desktop : { Desktop::cannotShowPages, Desktop::hasNoOpener })
    {
        SCOPED_TRACE (desktop == Desktop::cannotShowPages ? "opener fails" : "no opener");
        const auto user = service.registerUser ("Eve");
        ASSERT_TRUE (user.isValid());

        testhelpers::ErrorOutputCapture errors;
        testhelpers::BrowserStandIn browser (desktop);
        UserProfileLayout page;
        page.setSize (380, 372);
        auto& panel = page.getSignInPanel();
        EXPECT_FALSE (panel.isShowingAddress());

        controltest::click (panel.browserButton, panel.browserButton.getLocalBounds().getCentre().toFloat());
        ASSERT_TRUE (pumpUntil ([&] { return panel.isShowingAddress(); }, 10000)) << panel.getMessage();

        EXPECT_EQ (panel.getMessage(), SignInPanel::noBrowserMessage);
        const auto address = panel.getSignInPageAddress();
        EXPECT_TRUE (address.startsWith (service.getBaseAddress() + "signin/?redirect_uri=")) << address;
        EXPECT_EQ (panel.addressField.getText(), address);
        EXPECT_EQ (panel.addressField.getHighlightedText(), address) << "selected, ready to copy";
        EXPECT_TRUE (panel.addressField.isReadOnly());
        EXPECT_TRUE (panel.copyButton.isVisible());
        EXPECT_TRUE (page.getLocalBounds().contains (panel.addressField.getBounds()));

        // Copying it says so.
        {
            testhelpers::NoticeRecorder notices;
            press (panel.copyButton);
            EXPECT_EQ (notices.get(), juce::StringArray (SignInPanel::addressCopiedNotice));
            EXPECT_EQ (panel.getMessage(), SignInPanel::noBrowserMessage) << "the instructions stay";
        }
        EXPECT_FALSE (panel.addressField.getBounds().intersects (panel.signUpButton.getBounds()));

        if (desktop == Desktop::cannotShowPages)
        {
            EXPECT_EQ (browser.getOpened(), juce::StringArray (address)) << "the opener was asked once";
        }

        // The user opens the address by hand; the panel still waits for the page's answer.
        const juce::URL opened (address);
        const auto redirect = opened.getParameterValues()[opened.getParameterNames().indexOf ("redirect_uri")];
        ASSERT_EQ (redirect, panel.getRedirectAddress());

        // The page's form, as the browser sends it: with the token and cookie the page gave.
        auto posted = service.submitSignInPage (redirect, { { "action", "signin" }, { "email", user.email }, { "password", user.password } });
        ASSERT_TRUE (posted);
        ASSERT_EQ (posted->status, 302);
        const juce::URL back (juce::String (posted->get_header_value ("Location")));
        httplib::Client program ("127.0.0.1", juce::URL (redirect).getPort());
        auto landed = program.Get (("/" + back.toString (true).fromFirstOccurrenceOf ("127.0.0.1:", false, false)
                                                                .fromFirstOccurrenceOf ("/", false, false)).toStdString());
        ASSERT_TRUE (landed);
        EXPECT_EQ (landed->status, 200);

        ASSERT_TRUE (pumpUntil ([&] { return shared->isLoggedIn(); }, 10000)) << panel.getMessage();
        EXPECT_EQ (shared->getUserEmail(), user.email);
        EXPECT_FALSE (panel.isShowingAddress());

        // Nothing of the openers (or of a shell looking for one) reached the error output.
        const auto written = errors.getText();
        EXPECT_FALSE (written.containsIgnoreCase ("xdg-open")) << written;
        EXPECT_FALSE (written.containsIgnoreCase ("not found")) << written;

        shared->logOut();
        API_Adaptor::setUserData (shared->getUserData());
    }
}

TEST_F (AccountWindowTest, ProfileNameAndPictureComeBackAfterARestart)
{
    const juce::String email = "dee.profile@example.com", password = "a long secret 5678";
    const auto picture = juce::File::createTempFile (".png");

    {
        juce::Image wide (juce::Image::RGB, 300, 200, true);
        juce::Graphics g (wide);
        g.fillAll (juce::Colours::blue);
        g.setColour (juce::Colours::red);
        g.fillRect (50, 0, 200, 200);   // the middle square is red
        juce::FileOutputStream out (picture);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (wide, out));
    }

    int id = -1;

    {
        UserProfileLayout page;
        page.setSize (380, 372);
        signUpThrough (page, email, password, "Dee");
        ASSERT_TRUE (shared->isLoggedIn()) << page.getSignInPanel().getMessage();
        id = shared->getUserId();

        // A new name, typed and confirmed, goes to the account and to the service.
        type (page.nameEditor, "Dee Renamed");
        page.nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        testhelpers::pumpMessages (50);
        EXPECT_EQ (shared->getUserData()["user_name"].toString(), "Dee Renamed");
        const auto token = shared->getUserData()["token"].toString();
        EXPECT_EQ (service.post ("registration/get_user_info/", { { "user_id", juce::String (id) } }, token)["name"].toString(), "Dee Renamed");

        // A click on the own picture opens the chooser; the chosen picture is cut, kept and sent.
        auto& box = page.getImageBox();
        juce::String chooserTitle;
        box.launchChooser = [&] (const juce::String& title, const juce::String&, std::function<void (const juce::File&)> done)
        {
            chooserTitle = title;
            done (picture);
        };

        controltest::click (box, { 5.0f, 5.0f });
        EXPECT_EQ (chooserTitle, UserImageBox::chooserTitle);

        const auto cached = juce::ImageFileFormat::loadFrom (UserImageBox::getCacheFile());
        ASSERT_TRUE (cached.isValid());
        EXPECT_EQ (cached.getWidth(), 80);
        EXPECT_EQ (cached.getHeight(), 80);
        EXPECT_GT (cached.getPixelAt (40, 40).getRed(), 200);
        EXPECT_LT (cached.getPixelAt (2, 40).getBlue(), 60);   // the blue sides were cut off

        const auto record = service.post ("registration/get_user_info/", { { "user_id", juce::String (id) } }, token);
        EXPECT_TRUE (record["profile_image"].toString().startsWith ("http")) << record.body;
    }

    // Restart: the shared state goes and is read again from its files.
    API_Adaptor::setUserData (juce::ValueTree ("userData"));
    std::weak_ptr<MySharedData> old = shared;
    shared.reset();
    ASSERT_TRUE (old.expired());

    shared = MySharedData::getInstance();
    shared->settingsReady = true;
    API_Adaptor::setUserData (shared->getUserData());
    ASSERT_EQ (shared->getUserId(), id);

    UserProfileLayout page;
    page.setSize (380, 372);
    EXPECT_EQ (page.nameEditor.getText(), "Dee Renamed");
    EXPECT_EQ (page.getImageBox().getUserId(), id);
    EXPECT_EQ (page.getImageBox().getImage().getWidth(), 80);
    EXPECT_GT (page.getImageBox().getImage().getPixelAt (40, 40).getRed(), 200);

    // The service's record comes back too, with the same name.
    ASSERT_TRUE (pumpUntil ([&] { return shared->getUserData()["profile_image"].toString().startsWith ("http"); }));
    EXPECT_EQ (page.nameEditor.getText(), "Dee Renamed");
    EXPECT_FALSE (everythingSaved().contains (password));
    picture.deleteFile();
}

TEST_F (AccountWindowTest, APageRefusedForWantOfASignInSaysSo)
{
    const auto user = service.registerUser ("Eve");
    ASSERT_TRUE (user.isValid());

    // The account names the user but holds a token the service does not know.
    shared->getUserData().setProperty ("id", user.id, nullptr);
    shared->getUserData().setProperty ("userId", user.id, nullptr);
    shared->getUserData().setProperty ("email", user.email, nullptr);
    shared->getUserData().setProperty ("name", "Local Name", nullptr);
    shared->getUserData().setProperty ("token", juce::String::repeatedString ("0", 64), nullptr);

    UserProfileLayout page;
    page.setSize (380, 372);
    ASSERT_TRUE (pumpUntil ([&] { return page.getServiceMessage().isNotEmpty(); }, 10000));
    EXPECT_TRUE (page.getServiceMessage().contains ("Please sign in.")) << page.getServiceMessage();
    EXPECT_EQ (shared->getUserData()["name"].toString(), "Local Name");
    EXPECT_FALSE (shared->getUserData().hasProperty ("error_message"));

    // An edit is refused by the service as well: its record keeps the old name.
    type (page.nameEditor, "Not Allowed");
    page.nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testhelpers::pumpMessages (50);
    EXPECT_EQ (service.post ("registration/get_user_info/", { { "user_id", juce::String (user.id) } }, user.token)["name"].toString(), "Eve");
}

TEST_F (AccountWindowTest, NewsComesFromTheService)
{
    NewsList list;
    list.setSize (400, 10);
    ASSERT_TRUE (pumpUntil ([&] { return list.getNumItems() == Catalogue::newsItems; }, 10000));

    for (int i = 0; i < list.getNumItems(); ++i)
    {
        auto* item = list.getItem (i);
        EXPECT_EQ (item->getBounds(), juce::Rectangle<int> (2, 2 + 160 * i, 386, 158));
        EXPECT_TRUE (item->getEntry()["headline"].toString().isNotEmpty());
        EXPECT_EQ (item->actionButton.isVisible(), item->getEntry()["action"].toString().isNotEmpty());
        EXPECT_EQ (item->getImageBox().getImageAddress(), item->getEntry()["news_image"].toString());
    }

    EXPECT_EQ (list.getHeight(), list.getItem (Catalogue::newsItems - 1)->getBottom() + 4);

    bool bonusFound = false;

    for (int i = 0; i < list.getNumItems(); ++i)
        if (list.getItem (i)->getEntry()["headline"].toString() == Catalogue::bonusNews)
            bonusFound = list.getItem (i)->actionButton.isVisible();

    EXPECT_TRUE (bonusFound);

    // A service that does not answer gives an empty list.
    service.stop();
    NewsList empty;
    empty.setSize (400, 10);
    ASSERT_TRUE (pumpUntil ([&] { return empty.getClient().getNumResponses() > 0; }, 15000));
    testhelpers::pumpMessages (50);
    EXPECT_EQ (empty.getNumItems(), 0);
}

TEST_F (AccountWindowTest, WindowShowsTheChosenSectionAndFollowsSignOut)
{
    const auto user = service.registerUser ("Fay");
    ASSERT_TRUE (user.isValid());
    shared->mergeUserData ([&] { juce::ValueTree t ("r"); t.setProperty ("id", user.id, nullptr);
                                 t.setProperty ("userId", user.id, nullptr); t.setProperty ("email", user.email, nullptr);
                                 t.setProperty ("name", "Fay", nullptr); t.setProperty ("token", user.token, nullptr); return t; }());

    AccountUI window (nullptr);
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (0, 0, 640, 422));
    EXPECT_EQ (window.getStrip().getBounds(), juce::Rectangle<int> (20, 50, 200, 352));
    EXPECT_EQ (window.getViewport().getBounds(), juce::Rectangle<int> (250, 40, 380, 372));

    auto* profile = window.getPage (AccountUI::profilePage);
    EXPECT_EQ (window.getViewport().getViewedComponent(), profile);
    EXPECT_TRUE (profile->isVisible());
    EXPECT_FALSE (window.getPage (AccountUI::newsPage)->isVisible());
    EXPECT_FALSE (window.getPage (AccountUI::updatePage)->isVisible());

    // The middle third of the strip shows the news.
    controltest::click (window.getStrip(), { 100.0f, 352.0f / 2.0f });
    testhelpers::pumpMessages (50);
    EXPECT_EQ (window.getStrip().getSelectedSection(), 1);
    EXPECT_EQ (window.getViewport().getViewedComponent(), window.getPage (AccountUI::newsPage));
    EXPECT_TRUE (window.getPage (AccountUI::newsPage)->isVisible());
    EXPECT_FALSE (profile->isVisible());

    // The lowest rows below the last whole section pick the last section.
    controltest::click (window.getStrip(), { 100.0f, 351.0f });
    testhelpers::pumpMessages (50);
    EXPECT_EQ (window.getStrip().getSelectedSection(), 2);
    EXPECT_TRUE (window.getPage (AccountUI::updatePage)->isVisible());

    // The view never scrolls sideways, so the update page (its buttons in the right-hand column)
    // fits its width.
    EXPECT_LE (window.getPage (AccountUI::updatePage)->getRight(), window.getViewport().getMaximumVisibleWidth());

    // Signing out on the profile page lays the window out again, with the sign-in panel.
    controltest::click (window.getStrip(), { 100.0f, 10.0f });
    testhelpers::pumpMessages (50);
    auto* page = window.getProfilePage();
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (0, 0, 380, 372));
    press (page->signInButton);
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_TRUE (page->getSignInPanel().isVisible());
    EXPECT_EQ (page->getSignInPanel().getBounds(), page->getLocalBounds());
}

TEST_F (AccountWindowTest, TheUpdatePageReadsTheVersionInstalledHereAlsoAfterASignOutAndIn)
{
    // The program's editor lists it in the account at the version built; the service announces
    // that same version.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& processor = dynamic_cast<GrooveLatheProc&> (*created);
    processor.startUsageSession();
    const auto product = processor.getName();
    const auto built = juce::String (processor.getVersionNumber(), 2);
    ASSERT_NE (built, "0.00");
    ASSERT_TRUE (service.setVersion (product, built)) << service.getLog();

    // The row of the program on the update page of a window opened now: its installed version
    // and its button's caption, once the page has its rows (made as it paints).
    auto rowOnANewWindow = [&]
    {
        AccountUI window (&processor);
        auto* page = dynamic_cast<UpdatePanel*> (window.getPage (AccountUI::updatePage));
        juce::String installed, caption;

        if (page == nullptr)
            return std::make_pair (installed, caption);

        testhelpers::pumpUntil ([&]
        {
            juce::Image image (juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
            juce::Graphics g (image);
            page->paintEntireComponent (g, false);

            for (int row = 0; row < page->getNumRows(); ++row)
                if (page->getLinkButton (row)->getButtonText() == product)
                    caption = page->getActionButton (row)->getButtonText();

            return caption.isNotEmpty();
        }, 10000);

        installed = juce::String (page->installedVersion (product), 2);
        return std::make_pair (installed, caption);
    };

    EXPECT_EQ (rowOnANewWindow(), std::make_pair (built, juce::String ("Up To Date")));

    // A user signs up, out and in again on the profile page.
    const juce::String email = "gil.updates@example.com", password = "a long secret 2468";
    UserProfileLayout page;
    page.setSize (380, 372);
    signUpThrough (page, email, password, "Gil");
    ASSERT_TRUE (shared->isLoggedIn()) << page.getSignInPanel().getMessage();
    EXPECT_EQ (rowOnANewWindow(), std::make_pair (built, juce::String ("Up To Date")));

    press (page.signInButton);
    ASSERT_FALSE (shared->isLoggedIn());
    EXPECT_EQ (rowOnANewWindow(), std::make_pair (built, juce::String ("Up To Date"))) << "signed out";

    auto& panel = page.getSignInPanel();
    type (panel.emailEditor, email);
    type (panel.passwordEditor, password);
    press (panel.signInButton);
    ASSERT_TRUE (pumpUntil ([&] { return shared->isLoggedIn(); }, 15000)) << panel.getMessage();
    EXPECT_EQ (rowOnANewWindow(), std::make_pair (built, juce::String ("Up To Date"))) << "signed in again";

    // And so the account file says, for the next start.
    juce::FileInputStream in (MySharedData::getUserFile());
    const auto saved = juce::ValueTree::readFromStream (in);
    EXPECT_EQ (saved.getChildWithName (UpdatePanel::reduceProductName (product))["version"].toString(), built);
}

TEST_F (AccountWindowTest, InfoBoxEditsOnlyTheUsersOwnRecord)
{
    const auto user = service.registerUser ("Gus");
    ASSERT_TRUE (user.isValid());
    auto account = shared->getUserData();
    account.setProperty ("id", user.id, nullptr);
    account.setProperty ("userId", user.id, nullptr);
    account.setProperty ("email", user.email, nullptr);
    account.setProperty ("token", user.token, nullptr);

    UserInfoBox own (user.id);
    own.setSize (300, 100);
    ASSERT_TRUE (pumpUntil ([&] { return own.getRecord().isValid(); }, 10000));
    EXPECT_EQ (own.nameEditor.getText(), "Gus");
    EXPECT_TRUE (own.isOwnRecord());
    EXPECT_TRUE (own.headlineEditor.isEnabled());

    // Leaving the headline sends it: the service's record has it.
    type (own.headlineEditor, "Drums all day");
    own.textEditorFocusLost (own.headlineEditor);
    EXPECT_EQ (account["userHeadline"].toString(), "Drums all day");
    EXPECT_EQ (service.post ("registration/get_user_info/", { { "user_id", juce::String (user.id) } }, user.token)["headline"].toString(), "Drums all day");

    // A producer's record shows its label name, "-" for what it lacks, and cannot be edited.
    UserInfoBox other (-1);
    juce::ValueTree producer ("response");
    producer.setProperty ("name", "Real Name", nullptr);
    producer.setProperty ("label_name", "Label", nullptr);
    producer.setProperty ("url", "", nullptr);
    producer.setProperty ("userId", -1, nullptr);
    other.applyInfo (producer);
    EXPECT_EQ (other.nameEditor.getText(), "Label");
    EXPECT_EQ (other.headlineEditor.getText(), "-");
    EXPECT_FALSE (other.isOwnRecord());
    EXPECT_FALSE (other.nameEditor.isEnabled());
    EXPECT_FALSE (other.urlEditor.isVisible());

    // Another person's record names its picture, which shows without asking for the record.
    const auto someoneElse = service.registerUser ("Hal");
    juce::MemoryOutputStream png;
    {
        juce::Image square (juce::Image::RGB, 40, 40, true);
        square.clear (square.getBounds(), juce::Colours::green);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (square, png));
    }
    const auto uploaded = service.upload ("registration/upload_profile_image/", { { "user_email", someoneElse.email } },
                                          { { "profile_image", "hal.png", "image/png", std::string (static_cast<const char*> (png.getData()), png.getDataSize()) } }, someoneElse.token);
    ASSERT_TRUE (uploaded.isOk()) << uploaded.body;

    UserInfoBox hal (-1);
    juce::ValueTree halRecord ("response");
    halRecord.setProperty ("id", someoneElse.id, nullptr);
    halRecord.setProperty ("userId", someoneElse.id, nullptr);
    halRecord.setProperty ("name", "Hal", nullptr);
    halRecord.setProperty ("profile_image", uploaded["profile_image"].toString(), nullptr);
    hal.applyInfo (halRecord);
    ASSERT_TRUE (pumpUntil ([&] { return hal.getImageBox().getImage().getPixelAt (20, 20).getGreen() > 100; }, 10000));
    EXPECT_FALSE (hal.isOwnRecord());

    // Another person's picture does not open a chooser.
    bool opened = false;
    other.getImageBox().launchChooser = [&] (const juce::String&, const juce::String&, std::function<void (const juce::File&)>) { opened = true; };
    controltest::click (other.getImageBox(), { 2.0f, 2.0f });
    EXPECT_FALSE (opened);
}

TEST_F (AccountWindowTest, EachPageSaysTheServiceCannotBeReachedAndRecoversWhenItAnswers)
{
    StyleSheet style;
    juce::LookAndFeel::setDefaultLookAndFeel (&style);

    const auto user = service.registerUser ("Away");
    ASSERT_TRUE (user.isValid());
    testhelpers::keepSignIn (shared->getUserData(), user);
    shared->noteInstalledProduct (UpdatePanel::reduceProductName (Catalogue::product), Catalogue::currentVersion);
    service.stop();

    {
        AccountUI window (nullptr);
        auto& profile = *window.getProfilePage();
        auto& news = *dynamic_cast<NewsList*> (window.getPage (AccountUI::newsPage));
        auto& updates = *dynamic_cast<UpdatePanel*> (window.getPage (AccountUI::updatePage));

        // A component painted as on screen (the update page makes its rows as it paints them).
        const auto paint = [] (juce::Component& c)
        {
            juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
            juce::Graphics g (image);
            c.paintEntireComponent (g, false);
            return image;
        };

        /** Whether an area of a component, painted, shows more than its background. */
        const auto drawnIn = [&paint] (juce::Component& c, juce::Rectangle<int> area)
        {
            const auto part = paint (c).getClippedImage (area.getIntersection (c.getLocalBounds()));

            for (int y = 0; y < part.getHeight(); ++y)
                for (int x = 0; x < part.getWidth(); ++x)
                    if (part.getPixelAt (x, y) != part.getPixelAt (0, 0))
                        return true;

            return false;
        };

        struct Page
        {
            const char* name;
            int section;
            juce::Component& component;
            std::function<juce::String()> problem;
            const char* unreachable;
            std::function<juce::Rectangle<int>()> problemArea;
            std::function<bool()> showsWhatTheServiceSaid;
        };

        const Page pages[] {
            { "profile", AccountUI::profilePage, profile, [&] { return profile.getServiceMessage(); }, UserProfileLayout::unreachableText,
              [&] { return profile.getServiceMessageArea(); }, [&] { return shared->getUserData().hasProperty ("userHeadline"); } },
            { "news", AccountUI::newsPage, news, [&] { return news.getServiceProblem(); }, NewsList::unreachableText,
              [&] { return news.getProblemArea(); }, [&] { return news.getNumItems() == Catalogue::newsItems; } },
            { "updates", AccountUI::updatePage, updates, [&] { return updates.getServiceProblem(); }, UpdatePanel::unreachableText,
              [&] { return updates.getProblemArea(); }, [&] { return updates.getNumRows() == 1; } },
        };

        // The first request of each comes back unanswered at once (nothing listens): each page says
        // so then, and the update page still shows the version installed here.
        for (const auto& page : pages)
        {
            SCOPED_TRACE (page.name);
            window.getStrip().setSelectedSection (page.section);
            window.resized();
            EXPECT_TRUE (pumpUntil ([&] { return page.problem() == page.unreachable; }, 10000)) << page.problem();
            EXPECT_TRUE (drawnIn (page.component, page.problemArea()));
            EXPECT_FALSE (page.showsWhatTheServiceSaid());
        }

        EXPECT_EQ (updates.getInstalledProducts().getNumChildren(), 1);
        EXPECT_FLOAT_EQ (updates.installedVersion (Catalogue::product), juce::String (Catalogue::currentVersion).getFloatValue());
        EXPECT_TRUE (drawnIn (updates, updates.getInstalledCellArea (0)));
        window.getStrip().setSelectedSection (AccountUI::updatePage);
        window.resized();
        gallery::writePng (paint (window), "account-updates-service-away.png");

        // The service back where it was: each page, left open, shows what it says, and no longer
        // that it could not be reached.
        ASSERT_TRUE (service.restart()) << service.getLog();

        for (const auto& page : pages)
        {
            SCOPED_TRACE (page.name);
            EXPECT_TRUE (pumpUntil ([&] { paint (updates); return page.showsWhatTheServiceSaid() && page.problem().isEmpty(); }, 15000))
                << page.problem();
        }
    }

    testhelpers::forgetSignIn (shared->getUserData());
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
