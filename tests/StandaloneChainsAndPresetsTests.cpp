// Saving presets the way a musician does in the built program, with real X events (xdotool) under
// Xvfb, JACK's dummy back end and the real web service (signed in before the program starts):
// BUILD's "EDIT" opens the selected sampler's pages, whose transport page saves the player's
// preset through the save form; MIX's "Effects Chain" opens the product's chain, where a row
// loads the program's own equaliser from its menu and saves the equaliser's preset through the
// same form. The checks read the preset files the program writes; a picture of every step goes
// beside the gallery's, for looking at.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "GalleryOutput.h"
#include "ServiceSetup.h"
#include "StandaloneDesk.h"
#include "browser/PresetSavePanel.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/SamplePlayerUI.h"
#include "editor/SamplerControls.h"
#include "effects/EffectChainEditor.h"
#include "effects/EffectRowUI.h"
#include "effects/TabbedChainEditor.h"
#include "engine/GrooveLatheProc.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "ui/SettingsWindow.h"

#include <csignal>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    /** Where the controls lie, laid out here from the same classes the program lays out: points
        of the editor frame's layout, and points of the floating windows (which open in the
        middle of the screen). */
    struct ChainMap
    {
        int layoutWidth = 0;
        juce::Rectangle<int> learnTab, buildTab, mixTab;
        juce::Point<int> editButton, chainButton;

        juce::Rectangle<int> pagesWindow;
        juce::Point<int> transportSave;
        juce::Rectangle<int> transportSaveArea;

        juce::Rectangle<int> chainWindow;
        juce::Point<int> firstRowLoad, firstRowSave;
        juce::Rectangle<int> firstRowArea;

        juce::Rectangle<int> saveWindow;
        juce::Point<int> nameField, saveCommand;
        juce::Rectangle<int> nameFieldArea;

        juce::String playerName, equaliserName;
    };

    ChainMap mapControls()
    {
        ChainMap map;
        auto shared = MySharedData::getInstance();   // the program's look and feel
        GrooveLatheProc processor;
        processor.setAsMasterProcessor (true);

        {
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            auto& page = *dynamic_cast<LatheWorks_Editor*> (layout.getPage());
            map.layoutWidth = layout.getWidth();
            map.learnTab = areaOf (page.learnTab, layout);
            map.buildTab = areaOf (page.buildTab, layout);
            map.mixTab = areaOf (page.mixTab, layout);

            page.setMode (LatheWorks_Editor::Mode::build);
            map.editButton = centreOf (page.samplerControls.editButton, layout);

            page.setMode (LatheWorks_Editor::Mode::mix);
            map.chainButton = centreOf (page.chainButton, layout);
            layout.setStrip (nullptr, 0);
        }

        {
            auto* player = processor.getPlayer (0);
            map.playerName = player->getName();
            SettingsWindow window ("Sample 1", new TabbedChainEditor (player->getEffectsHost()), 1.25f);
            auto& pages = *dynamic_cast<TabbedChainEditor*> (window.getContent());
            pages.showTab (SamplerControls::transportTab);
            auto& transport = *dynamic_cast<SamplePlayerUI*> (pages.getShownPage());
            map.pagesWindow = window.getLocalBounds();
            map.transportSave = centreOf (transport.saveButton, window);
            map.transportSaveArea = areaOf (transport.saveButton, window);
        }

        {
            SettingsWindow window (LatheWorks_Editor::chainTitle, new EffectChainEditor (processor.getEffectsHost()), 1.25f);
            auto& chain = *dynamic_cast<EffectChainEditor*> (window.getContent());
            auto& row = *chain.getRows().getFirst();
            map.chainWindow = window.getLocalBounds();
            map.firstRowArea = areaOf (row, window);
            map.firstRowLoad = centreOf (row.loadButton, window);

            // A loaded row's save button sits right of its preset chooser (w / 2 - 50, 3, 100, 17).
            map.firstRowSave = window.getLocalPoint (&row, juce::Point<int> (row.getWidth() / 2 + 50 + 8, 3 + 8));
        }

        {
            MultiBandEQProcessor equaliser;
            map.equaliserName = equaliser.getName();
            SettingsWindow window ("Save Preset", new PresetSavePanel (nullptr), 1.25f);
            auto& panel = *dynamic_cast<PresetSavePanel*> (window.getContent());
            map.saveWindow = window.getLocalBounds();
            map.nameField = centreOf (panel.nameEditor, window);
            map.nameFieldArea = areaOf (panel.nameEditor, window);
            map.saveCommand = centreOf (panel.saveButton, window);
        }

        return map;
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-chains-last-screen.png");
    }

    /** Panels open: on their Screens, or moved out onto the desktop. */
    size_t openPanels (const StandaloneDesk& desk)
    {
        return desk.findWindows ("Screen").size() + desk.findWindows ("Settings Window").size();
    }

    juce::File userPreset (const juce::String& processor, const juce::String& name)
    {
        return DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName).getChildFile (processor)
                   .getChildFile ("User").getChildFile (name + ".fx");
    }

    /** The save form over whatever is open: named, then saved, until the file is there. */
    bool saveThroughTheForm (const StandaloneDesk& desk, const ChainMap& map, const juce::String& name,
                             const juce::File& file, const juce::String& shotName)
    {
        const auto origin = desk.panelArea (map.saveWindow).getPosition();

        if (! desk.typeInto (map.nameField + origin, map.nameFieldArea + origin, name.toStdString()))
            return false;

        desk.keepPanelShot (map.saveWindow, shotName);
        return desk.clickUntil (map.saveCommand + origin, [&] { return file.existsAsFile(); }, 10000, 3);
    }
}

//==============================================================================
TEST (StandaloneChainsAndPresets, APlayersPageAndAnEffectRowSaveTheirPresetsInTheRunningProgram)
{
    if (testhelpers::sanitizer == testhelpers::Sanitizer::thread)
        GTEST_SKIP() << "typing into the fields is not reliable under ThreadSanitizer";

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, 570, [&desk] { return describeScreen (desk); });

    // Signed in before the program starts: saving is for a signed-in user.
    const auto user = service.registerUser ("Preset Saver");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    ASSERT_TRUE (testhelpers::writeSignedInAccount (user));
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    watchdog.stage = "laying out the controls";
    const auto map = mapControls();
    const auto playerPreset = userPreset (map.playerName, "Desk Snare");
    const auto equaliserPreset = userPreset (map.equaliserName, "Desk Lows");

    watchdog.stage = "starting the program";
    const pid_t running = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (running)) << desk.describeProgram (running) << describeScreen (desk);
    const auto window = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
    const ModeTabs modes { desk, window, map.layoutWidth };

    //==============================================================================
    // BUILD, "EDIT": the selected sampler's pages open on "Transport", whose save button opens the
    // save form for the player.
    watchdog.stage = "BUILD";
    ASSERT_TRUE (waitForOnClock ([&] { return modes.isShown (map.learnTab); }, 30000)) << describeScreen (desk);
    ASSERT_TRUE (modes.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (desk);
    desk.keepShot (window, "standalone-chains-1-build.png");

    watchdog.stage = "EDIT";
    ASSERT_TRUE (desk.clickUntil (modes.at (map.editButton), [&] { return openPanels (desk) == 1; }))
        << "EDIT opened no window\n" << describeScreen (desk);
    const auto pages = desk.panelArea (map.pagesWindow);
    ASSERT_TRUE (desk.waitUntilDrawn (map.transportSaveArea + pages.getPosition(), 20000)) << describeScreen (desk);
    desk.keepPanelShot (map.pagesWindow, "standalone-chains-2-transport-page.png");

    watchdog.stage = "the player's save button";
    ASSERT_TRUE (desk.clickUntil (map.transportSave + pages.getPosition(), [&] { return openPanels (desk) == 2; }))
        << "the transport page's save button opened no form\n" << describeScreen (desk);

    watchdog.stage = "saving the player's preset";
    ASSERT_TRUE (saveThroughTheForm (desk, map, "Desk Snare", playerPreset, "standalone-chains-3-player-save-form.png"))
        << describeScreen (desk);
    EXPECT_TRUE (waitFor ([&] { return openPanels (desk) == 1; }, 10000)) << "the form stays open\n" << describeScreen (desk);

    // The file is the player's preset: a "Preset" of the sample player's, with its session.
    {
        auto xml = juce::parseXML (playerPreset);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("product_name"), map.playerName);
        EXPECT_EQ (xml->getStringAttribute ("preset_name"), "Desk Snare");
    }

    desk.keepShot ({ 0, 0, StandaloneDesk::screenWidth, StandaloneDesk::screenHeight }, "standalone-chains-4-player-saved.png");
    watchdog.stage = "closing the pages";
    ASSERT_TRUE (desk.closePanel (map.pagesWindow)) << describeScreen (desk);

    //==============================================================================
    // MIX, "Effects Chain": the product's chain, a row per slot.
    watchdog.stage = "MIX";
    ASSERT_TRUE (modes.switchTo (map.mixTab, map.buildTab)) << "MIX did not open\n" << describeScreen (desk);
    desk.keepShot (window, "standalone-chains-5-mix.png");

    watchdog.stage = "Effects Chain";
    ASSERT_TRUE (desk.clickUntil (modes.at (map.chainButton), [&] { return desk.anyPanelOpen(); }))
        << "\"Effects Chain\" opened no window\n" << describeScreen (desk);
    auto chain = desk.panelArea (map.chainWindow);
    ASSERT_TRUE (desk.waitUntilDrawn (map.firstRowArea + chain.getPosition(), 20000)) << describeScreen (desk);
    desk.keepPanelShot (map.chainWindow, "standalone-chains-6-product-chain.png");

    // The first row's load button opens the plug-in menu; after "Manage Plugins" comes the
    // program's own equaliser (no outside plug-in is known in a fresh home).
    watchdog.stage = "loading the equaliser";
    desk.parkPointer();
    const auto rowBefore = desk.grabArea (map.firstRowArea + chain.getPosition());

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (desk.findWindows ("menu").empty()
             && ! desk.clickUntil (map.firstRowLoad + chain.getPosition(), [&] { return desk.findWindows ("menu").size() == 1; }))
            continue;

        desk.keepShot (desk.findWindowArea ("menu"), "standalone-chains-7-effect-menu.png");
        desk.pressKeys ("Down Down Return");
        desk.parkPointer();

        if (waitForOnClock ([&] { return StandaloneDesk::differ (rowBefore, desk.grabArea (map.firstRowArea + chain.getPosition())); }, 10000))
            break;
    }

    ASSERT_TRUE (desk.findWindows ("menu").empty()) << describeScreen (desk);
    desk.keepPanelShot (map.chainWindow, "standalone-chains-8-equaliser-row.png");

    // The loaded row's save button opens the form for the equaliser.
    watchdog.stage = "the row's save button";
    chain = desk.panelArea (map.chainWindow);
    ASSERT_TRUE (desk.clickUntil (map.firstRowSave + chain.getPosition(), [&] { return openPanels (desk) == 2; }))
        << "the row's save button opened no form\n" << describeScreen (desk);

    watchdog.stage = "saving the equaliser's preset";
    ASSERT_TRUE (saveThroughTheForm (desk, map, "Desk Lows", equaliserPreset, "standalone-chains-9-row-save-form.png"))
        << describeScreen (desk);

    {
        auto xml = juce::parseXML (equaliserPreset);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("product_name"), map.equaliserName);
        EXPECT_EQ (xml->getStringAttribute ("preset_name"), "Desk Lows");
    }

    EXPECT_TRUE (waitFor ([&] { return openPanels (desk) == 1; }, 10000)) << "the form stays open\n" << describeScreen (desk);
    desk.keepPanelShot (map.chainWindow, "standalone-chains-10-equaliser-saved.png");

    watchdog.stage = "quitting";
    EXPECT_TRUE (isRunning (running)) << desk.programErrors (running);
    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk.programErrors (running);
    EXPECT_FALSE (desk.programErrors (running).contains ("xdg-open")) << desk.programErrors (running);
}
