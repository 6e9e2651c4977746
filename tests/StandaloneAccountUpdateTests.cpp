// The account window of the built program with real X events (xdotool) under Xvfb, JACK's dummy
// back end and the real web service: its sign-in form keeps a typed password off the screen, and
// its "GET UPDATES" page offers the newer version the service announces, whose button opens the
// product's page in the system browser (a stand-in first on PATH records the address). The
// screenshots are for looking at.

#include <gtest/gtest.h>

#include "BrowserStandIn.h"
#include "ContentService.h"
#include "ServiceSetup.h"
#include "GalleryOutput.h"
#include "StandaloneDesk.h"
#include "browser/AccountUI.h"
#include "browser/SignInPanel.h"
#include "browser/UpdatePanel.h"
#include "browser/UserProfileLayout.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "engine/GrooveLatheProc.h"
#include "ui/SettingsWindow.h"

#include <csignal>
#include <cstdlib>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    /** Where the controls lie (points relative to the editor frame and to the account window),
        laid out here from the same classes the program lays out. */
    struct UpdateMap
    {
        juce::Rectangle<int> frame;
        juce::Point<int> menu;

        juce::Rectangle<int> window;
        juce::Point<int> email, password, updatesSection;
        juce::Rectangle<int> emailArea, passwordArea;

        juce::Array<juce::Point<int>> updateButtons;   // the first rows' buttons on the update page
        juce::String product;
        double version = 0;
    };

    UpdateMap mapControls()
    {
        UpdateMap map;

        {
            GrooveLatheProc processor;
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            map.frame = { layout.getWidth(), layout.getHeight() + 4 };
            map.menu = centreOf (layout.menuButton, layout);
            layout.setStrip (nullptr, 0);
            map.product = processor.getName();
            map.version = processor.getVersionNumber();
        }

        SettingsWindow window ("My Account", new AccountUI (nullptr), 1.25f);
        auto& ui = *dynamic_cast<AccountUI*> (window.getContent());
        auto& panel = ui.getProfilePage()->getSignInPanel();
        map.window = window.getLocalBounds();
        map.email = centreOf (panel.emailEditor, window);
        map.emailArea = areaOf (panel.emailEditor, window);
        map.password = centreOf (panel.passwordEditor, window);
        map.passwordArea = areaOf (panel.passwordEditor, window);

        auto& strip = ui.getStrip();
        map.updatesSection = window.getLocalPoint (&strip, juce::Point<int> (100, strip.getHeight() * 5 / 6));
        strip.setSelectedSection (AccountUI::updatePage);
        ui.resized();

        // As the page lays its rows out, by its width.
        auto* page = ui.getPage (AccountUI::updatePage);
        const auto w = (float) (page->getWidth() - 40) * 0.25f;

        for (int row = 0; row < 8; ++row)
            map.updateButtons.add (window.getLocalPoint (page, juce::Point<int> (juce::roundToInt (3.0f * w + 20.0f + (w - 2.0f) / 2.0f),
                                                                                  34 + 22 * row + 10)));

        return map;
    }

    juce::Rectangle<int> windowArea (const StandaloneDesk& desk, const UpdateMap& map)
    {
        return desk.panelArea (map.window);
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-updates-last-screen.png");
    }

    /** The password field as it shows some text typed into it, read once the keyboard has moved on
        to the email field (so no caret blinks in it); invalid when the field never took the keys. */
    juce::Image passwordFieldShowing (const StandaloneDesk& desk, const UpdateMap& map, const std::string& text)
    {
        const auto origin = windowArea (desk, map).getPosition();
        const auto field = map.passwordArea + origin;

        if (! desk.typeInto (map.password + origin, field, text))
            return {};

        if (! desk.clickUntilAreaChanges (map.email + origin, map.emailArea + origin))
            return {};

        desk.parkPointer();
        return desk.grabArea (field);
    }
}

//==============================================================================
TEST (StandaloneAccountUpdate, HidesATypedPasswordAndOffersANewerVersionOnTheProductPage)
{
    if (testhelpers::sanitizer == testhelpers::Sanitizer::thread)
        GTEST_SKIP() << "typing into the fields is not reliable under ThreadSanitizer";

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, testhelpers::sanitizer == testhelpers::Sanitizer::none ? 300 : 570,
                       [&desk] { return describeScreen (desk); });

    // The program talks to the test's service and opens pages through the stand-in browser (both
    // found through the environment it inherits).
    testhelpers::BrowserStandIn browser;
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    watchdog.stage = "laying out the controls";
    const auto map = mapControls();
    ASSERT_TRUE (map.product.isNotEmpty());

    // The maker announces a version above the one built here.
    const auto available = juce::String (map.version + 1.0, 2);
    ASSERT_TRUE (service.setVersion (map.product, available)) << service.getLog();

    watchdog.stage = "start";
    const auto program = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (program)) << desk.describeProgram (program) << describeScreen (desk);
    const auto frame = desk.waitForEditorFrame (map.frame, 20000);
    ASSERT_FALSE (frame.isEmpty()) << describeScreen (desk);

    watchdog.stage = "opening My Account";
    ASSERT_TRUE (desk.openFromMainMenu (frame.getPosition() + map.menu, "Down Return")) << describeScreen (desk);   // its first entry
    desk.keepPanelShot (map.window, "standalone-updates-signed-out.png");

    // A password in the sign-in form shows as a row of the same mark whatever its letters: two
    // different ones of one length look alike, and unlike the empty field.
    watchdog.stage = "typing a password";
    const std::string password = "secret drums 42", other = "XYZ#wq!mm_Kp0&j";
    ASSERT_EQ (password.size(), other.size());
    desk.parkPointer();
    const auto origin = windowArea (desk, map).getPosition();
    ASSERT_TRUE (desk.waitUntilDrawn (map.passwordArea + origin)) << describeScreen (desk);
    const auto empty = desk.grabArea (map.passwordArea + origin);

    const auto showingOther = passwordFieldShowing (desk, map, other);
    const auto showingPassword = passwordFieldShowing (desk, map, password);
    ASSERT_TRUE (showingOther.isValid() && showingPassword.isValid()) << describeScreen (desk);
    gallery::writePng (showingPassword, "standalone-updates-password-field.png");

    EXPECT_TRUE (StandaloneDesk::differ (empty, showingPassword)) << "the typed password did not show at all";
    EXPECT_FALSE (StandaloneDesk::differ (showingOther, showingPassword)) << "the password field shows what was typed";

    //==============================================================================
    watchdog.stage = "GET UPDATES";
    const auto versions = service.post ("updates/get_all_current_versions/", {});
    int row = -1;

    if (const auto* rows = versions.json.getArray())
        for (int i = 0; i < rows->size() && row < 0; ++i)
            if ((*rows)[i].getProperty ("product", {}).toString() == map.product)
                row = i;

    ASSERT_TRUE (juce::isPositiveAndBelow (row, map.updateButtons.size())) << versions.body;

    // The section shows itself chosen (its label's part of the strip changes; the caret blinking
    // in the email field is left out of the comparison). A grab that fails on a busy machine is
    // simply made again.
    {
        const auto section = windowArea (desk, map).getPosition() + map.updatesSection;
        const auto label = juce::Rectangle<int> (40, 24).withCentre (section);
        juce::Image before;
        desk.parkPointer();
        ASSERT_TRUE (waitForOnClock ([&] { before = desk.grabArea (label); return before.isValid(); }, 20000));
        ASSERT_TRUE (desk.clickUntil (section, [&] { return StandaloneDesk::differ (before, desk.grabArea (label)); }))
            << describeScreen (desk);
    }

    // The page asks the service first; its rows then show, each with its button.
    const auto button = juce::Rectangle<int> (24, 16).withCentre (windowArea (desk, map).getPosition() + map.updateButtons[row]);
    desk.parkPointer();
    EXPECT_TRUE (desk.waitUntilDrawn (button, 20000)) << describeScreen (desk);
    desk.keepPanelShot (map.window, "standalone-updates-offered.png");

    watchdog.stage = "opening the product page";
    // The product's page is the service's own.
    const auto page = service.getBaseAddress() + "products/" + UpdatePanel::reduceProductName (map.product);
    EXPECT_TRUE (desk.clickUntil (windowArea (desk, map).getPosition() + map.updateButtons[row],
                                  [&] { return browser.getOpened().contains (page); }, 15000, 4))
        << browser.getOpened().joinIntoString ("\n") << describeScreen (desk);
    EXPECT_EQ (browser.getOpened().size(), 1) << browser.getOpened().joinIntoString ("\n");

    watchdog.stage = "quit";
    kill (program, SIGTERM);
    EXPECT_EQ (waitForExit (program, 30000), 0) << desk.programErrors (program);

    // The row offered the update because the program lists itself in the account at the version
    // built, below the one announced.
    {
        const auto account = readSavedAccount();
        ASSERT_TRUE (account.isValid());
        const auto entry = account.getChildWithName (UpdatePanel::reduceProductName (map.product));
        ASSERT_TRUE (entry.isValid()) << account.toXmlString();
        EXPECT_EQ (entry["version"].toString(), juce::String (map.version, 2));
        EXPECT_LT (entry["version"].toString().getDoubleValue(), available.getDoubleValue());
    }

    // The typed password is nowhere the program writes: not in its standard error, not in any
    // file under its HOME (settings, account, caches, logs).
    EXPECT_FALSE (desk.programErrors (program).contains (juce::String (password)));
    EXPECT_TRUE (filesHolding (testhelpers::testHome(), juce::String (password)).isEmpty())
        << filesHolding (testhelpers::testHome(), juce::String (password)).joinIntoString ("\n");
}
