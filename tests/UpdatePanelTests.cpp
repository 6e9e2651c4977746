// The versions page of the account window against the real service: the rows it makes from the
// versions the maker announces, each row's caption for what is installed here, the product page
// opened through the desktop's browser (a stand-in that records the address), the installers it
// clears out of "Updates", and a service that is down at first.

#include <gtest/gtest.h>

#include "BrowserStandIn.h"
#include "ContentService.h"
#include "ControlTestKit.h"
#include "ErrorOutputCapture.h"
#include "GalleryOutput.h"
#include "TestHelpers.h"

#include "browser/UpdatePanel.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

using testhelpers::ContentService;

namespace
{
    constexpr const char* product = ContentService::TestCatalogue::product;   // "Groove Lathe"

    struct UpdateRig
    {
        UpdateRig()
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&style);
        }

        // Made first, as in the program: its start-up clears the files lying directly in "Updates".
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();

        ~UpdateRig()
        {
            panel.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        /** An account with the given products installed ({ name, version } pairs). */
        static juce::ValueTree accountWith (std::initializer_list<std::pair<const char*, const char*>> installed)
        {
            juce::ValueTree account ("userData");

            for (auto& [name, version] : installed)
                account.appendChild (juce::ValueTree (UpdatePanel::reduceProductName (name), { { "version", version } }), nullptr);

            return account;
        }

        /** Opens the panel and waits until its rows are made (by painting, as on screen). */
        bool open (juce::ValueTree account, int rows)
        {
            panel = std::make_unique<UpdatePanel> (account);
            panel->setVisible (true);
            return testhelpers::pumpUntil ([&]
            {
                paint();
                return panel->getNumRows() >= rows;
            }, 10000);
        }

        juce::Image paint()
        {
            juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
            juce::Graphics g (image);
            panel->paintEntireComponent (g, false);
            return image;
        }

        /** The row of a product, -1 when there is none. */
        int rowOf (const juce::String& name) const
        {
            for (int i = 0; i < panel->getNumRows(); ++i)
                if (panel->getLinkButton (i)->getButtonText() == name)
                    return i;

            return -1;
        }

        StyleSheet style;
        ContentService service;
        testhelpers::ClientOf client { service };
        testhelpers::BrowserStandIn browser;
        std::unique_ptr<UpdatePanel> panel;
    };
}

//==============================================================================
TEST (UpdatePanel, ProductNamesReduceToTheirPageAndAccountEntry)
{
    EXPECT_EQ (UpdatePanel::reduceProductName ("My Synth 2!"), "MySynth2");
    EXPECT_EQ (UpdatePanel::reduceProductName ("Groove Lathe"), "GrooveLathe");
    // The pages are the configured service's own: the program opens no address outside it.
    API_Adaptor::setBaseAddress ("http://127.0.0.1:9/api/");
    EXPECT_EQ (UpdatePanel::getProductPageBase(), "http://127.0.0.1:9/api/products/");
    EXPECT_EQ (UpdatePanel::productPageFor ("My Synth 2!"), "http://127.0.0.1:9/api/products/MySynth2");
    API_Adaptor::setBaseAddress ({});

    // The installer's name is the address's last element unescaped, always inside "Updates".
    const auto updates = DataRoot::getUpdatesFolder();
    EXPECT_EQ (UpdatePanel::installerFileFor ("https://example.com/get/Groove%20Lathe+9.50.pkg"),
               updates.getChildFile ("Groove Lathe 9.50.pkg"));
    EXPECT_EQ (UpdatePanel::installerFileFor ("https://example.com/get/..%2F..%2Fevil.exe").getParentDirectory(), updates);
    EXPECT_EQ (UpdatePanel::installerFileFor (""), juce::File());
    EXPECT_EQ (UpdatePanel::installerFileFor ("https://example.com/"), juce::File());

    // A folder in the way of an installer is cleared.
    ASSERT_TRUE (updates.getChildFile ("Lathe.pkg").getChildFile ("inside.txt").create());
    const auto file = UpdatePanel::installerFileFor ("https://example.com/Lathe.pkg");
    EXPECT_FALSE (file.exists());
}

TEST (UpdatePanel, ClearsInstallersOlderThanThreeDaysWhenItOpens)
{
    // Made first, as in the program: its start-up clears the files lying directly in "Updates".
    const auto shared = MySharedData::getInstance();
    const auto updates = DataRoot::getUpdatesFolder();
    const auto now = juce::Time::getCurrentTime();
    const auto fourDaysAgo = now - juce::RelativeTime::days (4);

    struct Case { const char* path; bool old; bool staysAfterwards; };
    const Case cases[] = {
        { "Lathe-9.40.exe",            true,  false },
        { "Sub/Folder/Lathe-9.30.pkg", true,  false },   // any depth
        { "Lathe-9.50.pkg",            false, true },    // made today
        { "Sub/Lathe-9.51.exe",        false, true },
        { "readme.txt",                true,  true },    // not an installer
        { "Lathe.dmg",                 true,  true },
    };

    for (auto& c : cases)
    {
        auto f = updates.getChildFile (c.path);
        ASSERT_TRUE (f.create()) << c.path;
        ASSERT_TRUE (f.replaceWithText ("installer"));

        if (c.old)
        {
            ASSERT_TRUE (f.setLastModificationTime (fourDaysAgo)) << c.path;
        }
    }

    StyleSheet style;
    UpdatePanel panel (juce::ValueTree ("userData"));

    for (auto& c : cases)
        EXPECT_EQ (updates.getChildFile (c.path).existsAsFile(), c.staysAfterwards) << c.path;

    EXPECT_EQ (UpdatePanel::removeOldInstallers (updates, juce::RelativeTime::days (3), now), 0) << "nothing old is left";
    EXPECT_EQ (UpdatePanel::removeOldInstallers (updates, juce::RelativeTime::days (3), now + juce::RelativeTime::days (5)), 2)
        << "the two of today go once they are old";
}

TEST (UpdatePanel, CaptionsFollowWhatIsInstalledAgainstWhatTheServiceAnnounces)
{
    UpdateRig rig;
    ASSERT_TRUE (rig.service.isRunning()) << rig.service.getLog();

    // One product per state; the test catalogue announces "Groove Lathe" 9.42.
    ASSERT_TRUE (rig.service.setVersion ("Older Here", "1.25"));
    ASSERT_TRUE (rig.service.setVersion ("Newer Here", "2.00"));
    ASSERT_TRUE (rig.service.setVersion ("Not Here", "3.10"));
    ASSERT_TRUE (rig.service.setVersion ("On Disk", "4.00", rig.service.getBaseAddress() + "media/x/On%20Disk%204.pkg"));
    ASSERT_TRUE (rig.service.setVersion ("My Synth 2!", "1.25"));

    auto account = UpdateRig::accountWith ({ { product, "9.42" }, { "Older Here", "1.2" }, { "Newer Here", "2.5" },
                                            { "My Synth 2!", "1.25" } });

    // An installer downloaded for an installed, current product goes; one for a product not yet
    // installed offers to install it.
    const auto onDisk = DataRoot::getUpdatesFolder().getChildFile ("On Disk 4.pkg");
    ASSERT_TRUE (onDisk.create());

    ASSERT_TRUE (rig.open (account, 6)) << "rows: " << rig.panel->getNumRows();

    struct Case { const char* product; const char* caption; bool enabled; const char* installed; const char* available; };
    const Case cases[] = {
        { product,       "Up To Date", false, "9.42", "9.42" },
        { "Older Here",  "Get Update", true,  "1.20", "1.25" },
        { "Newer Here",  "Download",   true,  "2.50", "2.00" },   // ahead of the service: left as made
        { "Not Here",    "Download",   true,  "0.00", "3.10" },
        { "On Disk",     "Install",    true,  "0.00", "4.00" },
        { "My Synth 2!", "Up To Date", false, "1.25", "1.25" },
    };

    for (auto& c : cases)
    {
        const auto row = rig.rowOf (c.product);
        ASSERT_GE (row, 0) << c.product;
        auto* button = rig.panel->getActionButton (row);
        EXPECT_EQ (button->getButtonText(), c.caption) << c.product;
        EXPECT_EQ (button->isEnabled(), c.enabled) << c.product;
        EXPECT_EQ (juce::String (rig.panel->installedVersion (c.product), 2), c.installed) << c.product;
        EXPECT_EQ (juce::String (rig.panel->getVersions().getChild (row).getProperty ("version").toString().getFloatValue(), 2), c.available) << c.product;
        EXPECT_EQ (button->getBounds().getY(), rig.panel->getLinkButton (row)->getY()) << c.product;
    }

    EXPECT_TRUE (onDisk.existsAsFile()) << "not installed, so its installer stays";
    EXPECT_EQ (rig.panel->getActionButton (rig.rowOf ("Older Here"))->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff008000));

    gallery::writePng (rig.paint(), "update-panel.png");
}

TEST (UpdatePanel, EveryRowButtonOpensItsProductPageAndHidesThePanel)
{
    UpdateRig rig;
    ASSERT_TRUE (rig.service.isRunning()) << rig.service.getLog();
    ASSERT_TRUE (rig.service.setVersion (product, "9.50"));
    ASSERT_TRUE (rig.service.setVersion ("My Synth 2!", "1.00"));

    ASSERT_TRUE (rig.open (UpdateRig::accountWith ({ { product, "9.42" } }), 2));

    const auto lathe = rig.rowOf (product);
    const auto synth = rig.rowOf ("My Synth 2!");
    ASSERT_GE (lathe, 0);
    ASSERT_GE (synth, 0);
    EXPECT_EQ (rig.panel->getActionButton (lathe)->getButtonText(), "Get Update");
    EXPECT_EQ (rig.panel->getActionButton (synth)->getButtonText(), "Download");

    // The caption does not matter: the update of this product, then another's download. The
    // pages are the service's, and the panel goes once the browser has them.
    const auto base = rig.service.getBaseAddress() + "products/";
    const auto hidden = [&] { return testhelpers::pumpUntil ([&] { return ! rig.panel->isVisible(); }, 10000); };

    rig.panel->getActionButton (lathe)->triggerClick();
    ASSERT_TRUE (rig.browser.waitForOpened (1));
    EXPECT_EQ (rig.browser.getOpened()[0], base + "GrooveLathe");
    EXPECT_TRUE (hidden());

    rig.panel->setVisible (true);
    rig.panel->getActionButton (synth)->triggerClick();
    ASSERT_TRUE (rig.browser.waitForOpened (2));
    EXPECT_EQ (rig.browser.getOpened()[1], base + "MySynth2");
    EXPECT_TRUE (hidden());

    // The product's name opens the same page; the panel stays.
    rig.panel->setVisible (true);
    rig.panel->getLinkButton (lathe)->triggerClick();
    ASSERT_TRUE (rig.browser.waitForOpened (3));
    EXPECT_EQ (rig.browser.getOpened()[2], base + "GrooveLathe");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.panel->getNote().isEmpty(); }, 10000)) << rig.panel->getNote();
    EXPECT_TRUE (rig.panel->isVisible());

    // The service serves each page: the product, the version it announces, and no outside link.
    for (auto* name : { "GrooveLathe", "MySynth2" })
    {
        const auto page = rig.service.get (juce::String ("products/") + name);
        EXPECT_EQ (page.status, 200) << name;
        EXPECT_TRUE (page.contentType.startsWith ("text/html")) << page.contentType;
        EXPECT_FALSE (page.body.containsIgnoreCase ("quillmoor.com")) << page.body;
    }

    EXPECT_TRUE (rig.service.get ("products/GrooveLathe").body.contains ("9.50"));
    EXPECT_TRUE (rig.service.get ("products/MySynth2").body.contains ("My Synth 2!"));
    EXPECT_EQ (rig.service.get ("products/NoSuchThing").status, 404);
}

TEST (UpdatePanel, GetUpdateWithoutABrowserSaysWhyAndShowsTheAddressToOpen)
{
    // A desktop whose opener cannot show web pages, and one without any opener.
    using Desktop = testhelpers::BrowserStandIn::Desktop;

    for (auto desktop : { Desktop::cannotShowPages, Desktop::hasNoOpener })
    {
        SCOPED_TRACE (desktop == Desktop::cannotShowPages ? "opener fails" : "no opener");
        UpdateRig rig;
        ASSERT_TRUE (rig.service.isRunning()) << rig.service.getLog();
        ASSERT_TRUE (rig.service.setVersion (product, "9.99"));
        ASSERT_TRUE (rig.open (UpdateRig::accountWith ({ { product, "9.42" } }), 1));

        testhelpers::ErrorOutputCapture errors;
        testhelpers::BrowserStandIn browser (desktop);
        auto* button = rig.panel->getActionButton (rig.rowOf (product));
        ASSERT_NE (button, nullptr);
        ASSERT_EQ (button->getButtonText(), "Get Update");

        controltest::click (*button, button->getLocalBounds().getCentre().toFloat());
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rig.panel->getAddressField().isVisible(); }, 10000))
            << rig.panel->getNote();

        const auto page = rig.service.getBaseAddress() + "products/GrooveLathe";
        EXPECT_TRUE (rig.panel->isVisible()) << "the panel stays, saying why";
        EXPECT_EQ (rig.panel->getNote(), UpdatePanel::noBrowserNote);
        EXPECT_EQ (rig.panel->getAddressField().getText(), page);
        EXPECT_EQ (rig.panel->getAddressField().getHighlightedText(), page);
        EXPECT_TRUE (rig.panel->getAddressField().isReadOnly());
        EXPECT_TRUE (rig.panel->getLocalBounds().contains (rig.panel->getAddressField().getBounds()));

        if (desktop == Desktop::cannotShowPages)
        {
            EXPECT_EQ (browser.getOpened(), juce::StringArray (page));
        }

        // What the panel shows is the page the service serves.
        EXPECT_EQ (rig.service.get ("products/GrooveLathe").status, 200);

        const auto written = errors.getText();
        EXPECT_FALSE (written.containsIgnoreCase ("xdg-open")) << written;
        EXPECT_FALSE (written.containsIgnoreCase ("not found")) << written;

        gallery::writePng (rig.paint(), desktop == Desktop::cannotShowPages ? "update-panel-no-browser.png"
                                                                            : "update-panel-no-opener.png");
    }
}

TEST (UpdatePanel, GrowsToHoldItsRows)
{
    UpdateRig rig;
    ASSERT_TRUE (rig.service.isRunning()) << rig.service.getLog();

    // With the catalogue's product, 10 rows fit; 25 make the panel 34 + 25 * 22 + 45 high.
    for (int i = 1; i < 10; ++i)
        ASSERT_TRUE (rig.service.setVersion ("Product " + juce::String (i), "1.0"));

    ASSERT_TRUE (rig.open (juce::ValueTree ("userData"), 10));
    EXPECT_EQ (rig.panel->getHeight(), UpdatePanel::panelHeight);

    for (int i = 10; i < 25; ++i)
        ASSERT_TRUE (rig.service.setVersion ("Product " + juce::String (i), "1.0"));

    ASSERT_TRUE (rig.open (juce::ValueTree ("userData"), 25));
    rig.paint();
    EXPECT_EQ (rig.panel->getHeight(), 34 + 25 * 22 + 45);
    EXPECT_EQ (rig.panel->getWidth(), UpdatePanel::panelWidth);
}

TEST (UpdatePanel, KeepsCheckingUntilTheServiceAnswers)
{
    UpdateRig rig;
    ASSERT_TRUE (rig.service.isRunning()) << rig.service.getLog();
    rig.service.stop();

    rig.panel = std::make_unique<UpdatePanel> (UpdateRig::accountWith ({ { product, "9.42" } }));

    // Asked at least once more while down (the first request failed), and still no rows.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.panel->getClient().isConnectionRunning(); }, 10000));
    rig.paint();
    EXPECT_EQ (rig.panel->getNumRows(), 0);
    EXPECT_FALSE (rig.panel->getVersions().isValid() && rig.panel->getVersions().getNumChildren() > 0);

    ASSERT_TRUE (rig.service.start());
    API_Adaptor::setBaseAddress (rig.service.getBaseAddress());

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { rig.paint(); return rig.panel->getNumRows() == 1; }, 15000));
    EXPECT_EQ (rig.panel->getActionButton (0)->getButtonText(), "Up To Date");
}
