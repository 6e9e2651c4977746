// A developer's round of the built program, with real X events (xdotool) under Xvfb, JACK's dummy
// back end and the real web service (the account a maker there): a preset saved into a pack of its
// own with the full save panel goes up to the service and is found by the browser's online search;
// "Refresh Current Preset" from the main menu's "Admin" items asks the service for its record;
// "Export Current" copies the preset into the pack's installer folder on the desktop. The checks
// read what the program leaves on disk and what the service holds; the screenshots are for
// looking at.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "ServiceSetup.h"
#include "GalleryOutput.h"
#include "StandaloneDesk.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PresetSavePanel.h"
#include "browser/SearchLayout.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "engine/GrooveLatheProc.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "framework/PresetScanner.h"
#include "ui/SettingsWindow.h"

#include <csignal>
#include <cstdlib>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    /** Where the controls lie: editor points relative to the editor frame, panel points relative
        to their window (which opens in the middle of the screen), laid out here from the same
        classes the program lays out. */
    struct DeveloperMap
    {
        juce::Rectangle<int> frame;
        juce::Point<int> menu, save, browse;

        juce::Rectangle<int> saveWindow;
        juce::Point<int> nameField, packField, saveCommand;
        juce::Rectangle<int> nameFieldArea, packFieldArea;

        juce::Rectangle<int> browserWindow;
        juce::Point<int> searchField, localSwitch;
        juce::Rectangle<int> localSwitchArea, resultsArea;

        juce::String product;
    };

    DeveloperMap mapControls()
    {
        DeveloperMap map;
        GrooveLatheProc processor;
        map.product = processor.getName();

        {
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            map.frame = { layout.getWidth(), layout.getHeight() + 4 };
            map.menu = centreOf (layout.menuButton, layout);
            map.save = centreOf (layout.saveButton, layout);
            map.browse = centreOf (layout.browseButton, layout);
            layout.setStrip (nullptr, 0);
        }

        {
            SettingsWindow window ("Save Preset", new PresetSavePanel (nullptr), 1.25f);
            auto& panel = *dynamic_cast<PresetSavePanel*> (window.getContent());
            map.saveWindow = window.getLocalBounds();
            map.nameField = centreOf (panel.nameEditor, window);
            map.nameFieldArea = areaOf (panel.nameEditor, window);
            map.packFieldArea = areaOf (panel.packBox, window);
            // The text part of the box, away from its arrow: a developer types a pack there.
            map.packField = { map.packFieldArea.getX() + 30, map.packFieldArea.getCentreY() };
            map.saveCommand = centreOf (panel.saveButton, window);
        }

        {
            SettingsWindow window (PresetBrowserLayout::getWindowTitle (processor), new PresetBrowserLayout (&processor), 1.25f);
            auto& browser = *dynamic_cast<PresetBrowserLayout*> (window.getContent());
            map.browserWindow = window.getLocalBounds();
            map.searchField = centreOf (browser.searchLayout.searchBox, window);
            map.localSwitch = centreOf (browser.searchLayout.localButton, window);
            map.localSwitchArea = areaOf (browser.searchLayout.localButton, window);
            map.resultsArea = areaOf (browser.searchLayout.cols, window);
        }

        return map;
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-developer-last-screen.png");
    }

    /** Runs one of the "Admin" items (counted from its first, "Show Debug") from the main menu:
        the submenu is the menu's last entry. */
    bool runAdminItem (const StandaloneDesk& desk, juce::Rectangle<int> frame, const DeveloperMap& map, int item,
                       const std::function<bool()>& done, int timeoutMs)
    {
        for (int attempt = 0; attempt < 3 && ! done(); ++attempt)
        {
            if (desk.findWindows ("menu").empty()
                 && ! desk.clickUntil (frame.getPosition() + map.menu, [&] { return desk.findWindows ("menu").size() == 1; }))
                continue;

            desk.pressKeys ("Up Right");

            if (! waitFor ([&] { return desk.findWindows ("menu").size() == 2; }, 8000))
            {
                desk.pressKeys ("Escape Escape");
                continue;
            }

            std::string keys;

            for (int i = 0; i < item; ++i)
                keys += "Down ";

            desk.pressKeys (keys + "Return");
            waitFor ([&] { return desk.findWindows ("menu").empty(); }, 8000);
            waitForOnClock (done, timeoutMs);
        }

        return done();
    }

    /** How many lines of the service's access log read so ("POST /presets/get_preset/ 200"). */
    int countInLog (const ContentService& service, const juce::String& line)
    {
        int n = 0;

        for (const auto& l : juce::StringArray::fromLines (service.getLog()))
            if (l.trim() == line)
                ++n;

        return n;
    }
}

//==============================================================================
TEST (StandaloneDeveloper, SavesUploadsFindsOnlineRefreshesAndExportsAPackPreset)
{
    if (testhelpers::sanitizer == testhelpers::Sanitizer::thread)
        GTEST_SKIP() << "typing into the fields is not reliable under ThreadSanitizer";

    ContentService::Options options;
    options.accessLog = true;
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, testhelpers::sanitizer == testhelpers::Sanitizer::none ? 420 : 570,
                       [&desk] { return describeScreen (desk); });

    watchdog.stage = "laying out the controls";
    const auto map = mapControls();

    // A developer signed in before: the account a maker on the service (which lets it fill packs
    // of its own), and its address among the program's developer accounts.
    const auto user = service.registerUser ("Pack Maker");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    ASSERT_TRUE (service.setMaker (user.email)) << service.getLog();
    ASSERT_TRUE (testhelpers::writeSignedInAccount (user));
    {
        juce::ValueTree settings { juce::Identifier (MySharedData::programSettingsName) };
        settings.setProperty (MySharedData::developerAccountsKey, user.email, nullptr);
        ASSERT_TRUE (DataRoot::writeTreeFile (settings, MySharedData::getSettingsFile (MySharedData::programSettingsName), true));
    }

    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    const juce::String presetName = "Night Drive", packName = "Night Pack";
    const auto presetFile = DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName)
                                .getChildFile (map.product).getChildFile (packName).getChildFile (presetName + ".fx");

    watchdog.stage = "start";
    const auto program = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (program)) << desk.describeProgram (program) << describeScreen (desk);
    const auto frame = desk.waitForEditorFrame (map.frame, 20000);
    ASSERT_FALSE (frame.isEmpty()) << describeScreen (desk);

    //==============================================================================
    // The full save panel: a name, a pack of the developer's own (typed into the pack box), save.
    watchdog.stage = "saving into a pack";
    for (int attempt = 0; attempt < 3 && ! presetFile.existsAsFile(); ++attempt)
    {
        if (! desk.anyPanelOpen()
             && ! desk.clickUntil (frame.getPosition() + map.save, [&] { return desk.anyPanelOpen(); }))
            continue;

        const auto origin = desk.panelArea (map.saveWindow).getPosition();

        if (! desk.typeInto (map.nameField + origin, map.nameFieldArea + origin, presetName.toStdString()))
            continue;

        if (! desk.typeInto (map.packField + origin, map.packFieldArea + origin, packName.toStdString()))
            continue;

        desk.pressKeys ("Return");
        desk.keepPanelShot (map.saveWindow, "standalone-developer-save-panel.png");
        desk.clickUntil (map.saveCommand + origin, [&] { return presetFile.existsAsFile() || ! desk.anyPanelOpen(); });
    }

    ASSERT_TRUE (presetFile.existsAsFile()) << describeScreen (desk);
    EXPECT_TRUE (waitFor ([&] { return ! desk.anyPanelOpen(); }, 5000)) << "the save panel stays open\n" << describeScreen (desk);

    // Uploaded: the service holds it as this user's, in the pack.
    watchdog.stage = "upload";
    juce::var uploaded;
    auto findOnService = [&]
    {
        const auto reply = service.post ("presets/get_presets/", { { "product_name", map.product }, { "search", presetName } });

        if (const auto* found = reply["presets"].getArray(); found != nullptr && found->size() == 1)
            uploaded = found->getFirst();

        return (int) uploaded.getProperty ("userId", -1) == user.id;
    };

    ASSERT_TRUE (waitFor (findOnService, 20000)) << service.getLog();
    EXPECT_EQ (uploaded.getProperty ("pack", {}).toString(), packName) << juce::JSON::toString (uploaded);

    //==============================================================================
    // The browser from the top bar, searching online only: a word nobody used finds nothing; the
    // preset's name finds it.
    watchdog.stage = "online search";
    ASSERT_TRUE (desk.clickUntil (frame.getPosition() + map.browse, [&] { return desk.anyPanelOpen(); }))
        << "the browser did not open\n" << describeScreen (desk);

    auto browser = desk.panelArea (map.browserWindow);
    ASSERT_TRUE (desk.waitUntilDrawn (map.localSwitchArea + browser.getPosition())) << describeScreen (desk);
    ASSERT_TRUE (desk.clickUntilAreaChanges (map.localSwitch + browser.getPosition(), map.localSwitchArea + browser.getPosition()))
        << "the Local switch did not turn off\n" << describeScreen (desk);

    const auto results = map.resultsArea + browser.getPosition();
    const auto searchFor = [&] (const std::string& words)
    {
        desk.parkPointer();
        const auto before = desk.grabArea (results);
        const auto changed = [&] { return StandaloneDesk::differ (before, desk.grabArea (results)); };

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            desk.click (map.searchField + browser.getPosition());
            waitFor ([] { return false; }, 500);   // the field's editor opens on the click
            desk.pressKeys ("ctrl+a");
            desk.typeText (words);
            desk.pressKeys ("Return");
            desk.parkPointer();

            if (waitForOnClock (changed, 15000))
                break;
        }

        // Settled: two reads a second apart alike.
        waitForOnClock ([&]
        {
            const auto first = desk.grabArea (results);
            juce::Thread::sleep (1000);
            return ! StandaloneDesk::differ (first, desk.grabArea (results));
        }, 20000);

        return desk.grabArea (results);
    };

    const auto nothing = searchFor ("qqzzxx");
    desk.keepPanelShot (map.browserWindow, "standalone-developer-online-nothing.png");
    const auto found = searchFor (presetName.toStdString());
    desk.keepPanelShot (map.browserWindow, "standalone-developer-online-found.png");
    EXPECT_TRUE (StandaloneDesk::differ (nothing, found)) << "the online search shows nothing for the uploaded preset\n"
                                                          << describeScreen (desk);
    EXPECT_GE (countInLog (service, "POST /presets/get_presets/ 200") + countInLog (service, "GET /presets/get_presets/ 200"), 2)
        << service.getLog();

    ASSERT_TRUE (desk.closePanel (map.browserWindow)) << describeScreen (desk);

    //==============================================================================
    // "Refresh Current Preset" asks the service for the loaded preset's record.
    watchdog.stage = "refreshing the current preset";
    const auto fetchesBefore = countInLog (service, "POST /presets/get_preset/ 200");
    EXPECT_TRUE (runAdminItem (desk, frame, map, 1 + Preset_Scanner::refreshCurrentPresetJob,
                               [&] { return countInLog (service, "POST /presets/get_preset/ 200") > fetchesBefore; }, 15000))
        << service.getLog() << describeScreen (desk);

    //==============================================================================
    // "Export Current": the preset goes into the pack's installer folder on the desktop of the
    // program's HOME, at its path in the data root.
    watchdog.stage = "exporting the current preset";
    const auto exported = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                              .getChildFile (Preset_Scanner::exportFolderName)
                              .getChildFile (map.product.replaceCharacter (' ', '_'))
                              .getChildFile (packName)
                              .getChildFile (presetFile.getRelativePathFrom (DataRoot::getUserRoot()));

    EXPECT_TRUE (runAdminItem (desk, frame, map, 1 + Preset_Scanner::exportCurrentJob,
                               [&] { return exported.existsAsFile(); }, 20000))
        << exported.getFullPathName() << "\n" << describeScreen (desk);

    if (exported.existsAsFile())
    {
        EXPECT_EQ (exported.loadFileAsString(), presetFile.loadFileAsString());
    }

    watchdog.stage = "quit";
    kill (program, SIGTERM);
    EXPECT_EQ (waitForExit (program, 30000), 0) << desk.programErrors (program);
}
