// The pages the product page opens in windows of their own, driven in the built program with real
// X events (xdotool) under Xvfb and JACK's dummy back end: the sampler panel's "EDIT" with each of
// the player's tabs, and the MIX mode's "Thru EQ" and "Beats EQ". Every step waits for what its
// click brings about (the overlay window appearing or going, a tab letting go of its highlight),
// never for a set time, so the drive keeps up with a slowed program. A picture of each page goes
// beside the gallery's, for looking at. The sampler's effects rack has panels, not rows; the
// effect rows of MIX's "Effects Chain" and their save form are driven in
// StandaloneChainsAndPresetsTests.
// "Manage Plugins" is opened from an effect panel's menu on the sampler's effects rack and scans
// the tests' own plug-ins (a healthy, a crashing and a hanging one) in the running program, in a
// folder that links to itself twice: the program answers clicks during the scan, lists the healthy
// plug-in once, leaves no worker process behind, and its list and library files keep what it wrote.
// Over four starts of the program, its list keeps what each scan decided through a quit while a
// plug-in hangs (which blames it for nothing), a kill while one loads slowly and a plug-in rebuilt
// by another vendor; a folder scanned through a link and then directly lists its plug-ins once;
// and the children of a forking plug-in go with their scan and with the program. A scan stopped
// by Cancel or by the quit blames no slow plug-in, which the next scan lists; no process a plug-in
// starts (in a session of its own too) outlives a scan, a cancel or a quit; a bundle whose module
// alone was replaced is tried again; and a second "Manage Plugins" brings back the open list.

#include <gtest/gtest.h>

#include "DrumLoop.h"
#include "GalleryOutput.h"
#include "LoopbackProbe.h"
#include "ScannerWorkers.h"
#include "StandaloneDesk.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/SamplerControls.h"
#include "effects/CustomPluginScanner.h"
#include "effects/EffectPanel.h"
#include "effects/TabbedChainEditor.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "engine/GrooveLatheProc.h"
#include "ui/SettingsWindow.h"

#include <csignal>
#include <map>
#include <sys/stat.h>

using namespace standalonedesk;

namespace
{
    /** Where the program's controls lie, worked out from the same classes laid out here the way
        the program lays them out: points of the editor frame (its layout), and points of the
        floating windows, which open in the middle of the screen. */
    struct PageMap
    {
        int layoutWidth = 0;
        juce::Point<int> editButton, thruEqButton, beatsEqButton;
        juce::Rectangle<int> learnTab, buildTab, mixTab;

        juce::Rectangle<int> pagesWindow;                   // its size
        juce::Array<juce::Rectangle<int>> tabAreas;         // in the window
        juce::StringArray tabNames;

        juce::Rectangle<int> eqWindow;
    };

    PageMap mapPages()
    {
        PageMap map;
        GrooveLatheProc processor;

        {
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);   // the program's processor is the master
            auto& page = *dynamic_cast<LatheWorks_Editor*> (layout.getPage());

            map.layoutWidth = layout.getWidth();
            map.learnTab = areaOf (page.learnTab, layout);
            map.buildTab = areaOf (page.buildTab, layout);
            map.mixTab = areaOf (page.mixTab, layout);

            page.setMode (LatheWorks_Editor::Mode::build);
            map.editButton = centreOf (page.samplerControls.editButton, layout);

            page.setMode (LatheWorks_Editor::Mode::mix);
            map.thruEqButton = centreOf (page.thruEqButton, layout);
            map.beatsEqButton = centreOf (page.beatsEqButton, layout);
            layout.setStrip (nullptr, 0);
        }

        {
            SettingsWindow window ("Sample 1", new TabbedChainEditor (processor.getPlayer (0)->getEffectsHost()), 1.25f);
            auto& pages = *dynamic_cast<TabbedChainEditor*> (window.getContent());
            map.pagesWindow = window.getLocalBounds();

            for (auto* tab : pages.tabButtons)
            {
                map.tabAreas.add (areaOf (*tab, window));
                map.tabNames.add (tab->getButtonText());
            }
        }

        {
            std::unique_ptr<juce::Component> eqPage (processor.getEqualiser (0).createEditorComponent());
            SettingsWindow window ("Thru EQ", eqPage.release(), 1.25f);
            map.eqWindow = window.getLocalBounds();
        }

        return map;
    }

    /** The share of pixels (0..1) that differ clearly between two pictures of one area. */
    float shareDiffering (const juce::Image& a, const juce::Image& b)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return 1.0f;

        const juce::Image::BitmapData other (b, juce::Image::BitmapData::readOnly);
        int differing = 0;

        forEachPixel (a, [&] (int x, int y, juce::Colour p)
        {
            const auto q = other.getPixelColour (x, y);

            if (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) > 30)
                ++differing;
        });

        return (float) differing / (float) juce::jmax (1, a.getWidth() * a.getHeight());
    }

    /** A picture of an area once it holds still (two pictures in a row alike), or the last one. */
    juce::Image settledArea (const StandaloneDesk& desk, juce::Rectangle<int> area)
    {
        auto last = desk.grabArea (area);

        waitForOnClock ([&]
        {
            auto next = desk.grabArea (area);
            const bool still = shareDiffering (last, next) < 0.01f;
            last = next;
            return still;
        }, 10000);

        return last;
    }

    /** Clicks a tab until the one shown before has let go of its highlight and the clicked one
        has taken a look of its own (the pointer waits away from both, so only the switch changes
        them). A tab already shown ignores a second click, so one made again does no harm. */
    bool switchTab (const StandaloneDesk& desk, juce::Rectangle<int> tab, juce::Rectangle<int> previousTab)
    {
        desk.parkPointer();
        const auto before = settledArea (desk, previousTab);
        const auto tabBefore = desk.grabArea (tab);

        return StandaloneDesk::repeatUntil ([&] { desk.click (tab.getCentre()); desk.parkPointer(); }, [&]
        {
            return shareDiffering (before, desk.grabArea (previousTab)) > 0.05f
                && shareDiffering (tabBefore, desk.grabArea (tab)) > 0.05f;
        }, 10000, 3);
    }

    /** Waits until the open window has painted (its body covers its area, its title is written),
        then keeps its picture. */
    bool savePanelShot (const StandaloneDesk& desk, juce::Rectangle<int> size, const juce::String& name)
    {
        juce::Image shot;
        desk.parkPointer();

        const bool painted = waitForOnClock ([&]
        {
            shot = desk.grabArea (desk.panelArea (size));
            const auto title = shot.isValid() ? shot.getClippedImage ({ 0, 0, shot.getWidth(), 24 }).createCopy() : juce::Image();

            return shareOf (shot, [] (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue() > 20; }) > 0.8f
                && shareOf (title, [] (juce::Colour c) { return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) > 140; }) > 0.005f;
        }, 20000);

        if (shot.isValid())
            gallery::writePng (shot, name);

        return painted;
    }

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-pages-last-screen.png");
    }

}

//==============================================================================
TEST (StandalonePages, EditAndTheEqualiserButtonsOpenTheirPagesInTheRunningProgram)
{
    if (! (standalonedesk::toolExists ("xdotool") && standalonedesk::toolExists ("xwd")))
        GTEST_SKIP() << "xdotool and xwd (Debian packages xdotool, x11-apps) are not installed";

    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    // CTest ends a test after ten minutes; the watchdog speaks first.
    Watchdog watchdog (desk, 570, [&desk] { return describeScreen (desk); });
    watchdog.stage = "laying out the controls";
    const auto map = mapPages();
    ASSERT_EQ (map.tabNames, juce::StringArray ({ "Mixing", "Transport", "Tempo & Key", "Cues", "Effects Rack", "ADSR" }));

    watchdog.stage = "starting the program";
    const pid_t running = desk.startProgram();

    // A drum loop plays into the program when the kit is there, so the equalisers' scopes have
    // something to show.
    juce::AudioBuffer<float> loop;   // the probe plays it from here
    std::unique_ptr<LoopbackProbe> probe;

    ASSERT_TRUE (desk.waitForProgram (running)) << desk.describeProgram (running) << describeScreen (desk);

    if (DrumLoop::isAvailable())
    {
        loop = DrumLoop::renderBar (StandaloneDesk::jackRate);
        loop.applyGain (0.5f / juce::jmax (1.0e-6f, loop.getMagnitude (0, loop.getNumSamples())));
        probe = std::make_unique<LoopbackProbe> (desk.jackName, loop, StandaloneDesk::jackRate);

        if (probe->isOpen() && probe->activate())
            probe->connect (probe->portsOf ("Groove Lathe", JackPortIsInput), probe->portsOf ("Groove Lathe", JackPortIsOutput));
    }

    const auto window = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);

    const ModeTabs modes { desk, window, map.layoutWidth };

    //==============================================================================
    // BUILD: the sampler panel and its "EDIT".
    watchdog.stage = "BUILD";
    ASSERT_TRUE (waitForOnClock ([&] { return modes.isShown (map.learnTab); }, 30000)) << "the page did not open in LEARN\n" << describeScreen (desk);
    ASSERT_TRUE (modes.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (desk);
    gallery::writePng (desk.grabArea (window), "standalone-pages-build.png");

    watchdog.stage = "EDIT";
    ASSERT_TRUE (desk.clickUntil (modes.at (map.editButton), [&] { return desk.anyPanelOpen(); }))
        << "EDIT opened no window\n" << describeScreen (desk);

    // It opens on "Transport"; then every other tab in turn.
    const int transport = SamplerControls::transportTab;
    EXPECT_TRUE (savePanelShot (desk, map.pagesWindow, "standalone-sampler-transport.png")) << describeScreen (desk);

    const juce::StringArray files { "mixing", "transport", "tempo-and-key", "cues", "effects-rack", "envelope" };
    int shown = transport;

    for (int tab : { (int) SamplerControls::tempoAndKeyTab, (int) SamplerControls::cuesTab, (int) SamplerControls::effectsRackTab,
                     (int) SamplerControls::envelopeTab, (int) SamplerControls::mixingTab })
    {
        SCOPED_TRACE (map.tabNames[tab]);
        watchdog.stage = "a sampler tab";
        ASSERT_TRUE (desk.anyPanelOpen()) << describeScreen (desk);
        const auto area = desk.panelArea (map.pagesWindow);
        ASSERT_TRUE (switchTab (desk, map.tabAreas[tab].reduced (6, 4) + area.getPosition(),
                                map.tabAreas[shown].reduced (6, 4) + area.getPosition())) << describeScreen (desk);
        shown = tab;
        EXPECT_TRUE (savePanelShot (desk, map.pagesWindow, "standalone-sampler-" + files[tab] + ".png")) << describeScreen (desk);
    }

    // Its "X" closes it, and the page is there again.
    watchdog.stage = "closing the sampler pages";
    ASSERT_TRUE (desk.closePanel (map.pagesWindow)) << describeScreen (desk);

    //==============================================================================
    // MIX: each pair of band gains opens its equaliser.
    watchdog.stage = "MIX";
    ASSERT_TRUE (modes.switchTo (map.mixTab, map.buildTab)) << "MIX did not open\n" << describeScreen (desk);
    gallery::writePng (desk.grabArea (window), "standalone-pages-mix.png");

    struct Eq { juce::Point<int> button; const char* file; };

    for (auto& eq : { Eq { map.thruEqButton, "standalone-equaliser-thru.png" }, Eq { map.beatsEqButton, "standalone-equaliser-beats.png" } })
    {
        SCOPED_TRACE (eq.file);
        watchdog.stage = eq.file;
        ASSERT_TRUE (desk.clickUntil (modes.at (eq.button), [&] { return desk.anyPanelOpen(); })) << describeScreen (desk);
        EXPECT_TRUE (savePanelShot (desk, map.eqWindow, eq.file)) << describeScreen (desk);
        ASSERT_TRUE (desk.closePanel (map.eqWindow)) << describeScreen (desk);
    }

    watchdog.stage = "quitting";
    EXPECT_TRUE (isRunning (running)) << desk.programErrors (running);
    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk.programErrors (running);
}

//==============================================================================
namespace
{
    /** Where the first effect panel's selector lies in the sampler pages' window on its "Effects
        Rack" tab, and the sizes the program's menus give their items. */
    struct ManagePluginsMap
    {
        juce::Point<int> selector;              // in the pages' window
        int menuBorder = 0, menuItemHeight = 0;
        float pagesScale = 1.25f;               // the pages' window scales its content, and its menus
    };

    EffectPanel* findFirstPanel (juce::Component& root)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* panel = dynamic_cast<EffectPanel*> (child))
                return panel;

            if (auto* found = findFirstPanel (*child))
                return found;
        }

        return nullptr;
    }

    std::optional<ManagePluginsMap> mapManagePlugins()
    {
        ManagePluginsMap map;
        auto shared = MySharedData::getInstance();   // the program's look and feel
        GrooveLatheProc processor;

        SettingsWindow window ("Sample 1", new TabbedChainEditor (processor.getPlayer (0)->getEffectsHost()), map.pagesScale);
        auto& pages = *dynamic_cast<TabbedChainEditor*> (window.getContent());
        pages.showTab (SamplerControls::effectsRackTab);

        auto* panel = findFirstPanel (pages);

        if (panel == nullptr || panel->selector == nullptr)
            return std::nullopt;

        map.selector = centreOf (*panel->selector, window);

        auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
        int width = 0;
        lf.getIdealPopupMenuItemSize ("Manage Plugins", false, 0, width, map.menuItemHeight);
        map.menuBorder = lf.getPopupMenuBorderSizeWithOptions (juce::PopupMenu::Options());
        return map;
    }

    /** Processes of the program's scanner workers still there: copies of the program among its
        children (running, or ended and never collected), and workers of this test's HOME whatever
        their parent (one the program left behind when it quit). */
    juce::StringArray scannerProcessesLeft (pid_t program)
    {
        juce::StringArray left;
        const auto home = "HOME=" + testhelpers::testHome().getFullPathName();

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            juce::String state, parent;

            if (! entry.getFileName().containsOnly ("0123456789") || ! scannerworkers::readStat (entry, state, parent))
                continue;

            const auto commandLine = scannerworkers::commandLineOf (entry);
            juce::MemoryBlock data;
            entry.getChildFile ("environ").loadFileAsData (data);

            for (size_t i = 0; i < data.getSize(); ++i)
                if (data[i] == 0)
                    data[i] = '\n';

            juce::StringArray environment;
            environment.addLines (data.toString());

            const bool child = parent == juce::String ((int) program) && scannerworkers::isStandaloneCopy (entry);
            const bool workerOfThisTest = commandLine.contains (juce::String ("--") + pluginScannerWorkerId)
                                           && environment.contains (home);

            if (child || workerOfThisTest)
                left.add (entry.getFileName() + " " + state + " " + commandLine);
        }

        return left;
    }

    /** What the program last wrote into its files, as a user's files would hold it. */
    juce::Array<juce::File> userLibraryFiles()
    {
        juce::Array<juce::File> files;

        for (const auto* name : { "Samples", "Tracks", "Presets", "Packs", "AudioPacks", "Settings" })
            files.add (DataRoot::getLibraryFolder().getChildFile (name));

        return files;
    }

    /** The plug-in list the program keeps on disk. */
    std::unique_ptr<juce::KnownPluginList> readProgramPluginList()
    {
        auto list = std::make_unique<juce::KnownPluginList>();

        if (auto xml = juce::parseXML (DataRoot::getPluginListFile()))
            list->recreateFromXml (*xml);

        return list;
    }
}

TEST (StandalonePages, ManagePluginsFromAnEffectMenuScansAFolderWithoutTheProgramGoingDown)
{
    if (! (standalonedesk::toolExists ("xdotool") && standalonedesk::toolExists ("xwd")))
        GTEST_SKIP() << "xdotool and xwd (Debian packages xdotool, x11-apps) are not installed";

    const juce::File builtPlugins (GL_TEST_PLUGIN_FOLDER);

    if (! builtPlugins.getChildFile ("GlScanHealthy.vst3").isDirectory())
        GTEST_SKIP() << "the test plug-ins were not built";

    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    Watchdog watchdog (desk, 570, [&desk] { return describeScreen (desk); });
    watchdog.stage = "laying out the controls";
    const auto map = mapPages();
    const auto pluginsMap = mapManagePlugins();
    ASSERT_TRUE (pluginsMap.has_value()) << "the effects rack shows no panel";

    // The user's VST3 folder (the first place the scan looks) holds the three test plug-ins and
    // two links to itself; the program's per-file time limit is set short, so the hanging one fails
    // soon, yet long enough to click about while it hangs.
    const auto userVst3 = testhelpers::testHome().getChildFile (".vst3");
    ASSERT_TRUE (userVst3.createDirectory());

    for (auto* name : { "GlScanHealthy", "GlScanCrasher", "GlScanHanger" })
        ASSERT_TRUE (builtPlugins.getChildFile (juce::String (name) + ".vst3").copyDirectoryTo (userVst3.getChildFile (juce::String (name) + ".vst3")));

    ASSERT_TRUE (juce::File::createSymbolicLink (userVst3.getChildFile ("again"), ".", true));
    ASSERT_TRUE (juce::File::createSymbolicLink (userVst3.getChildFile ("once more"), userVst3.getFullPathName(), true));
    setenv (CustomPluginScanner::fileTimeLimitVariable, juce::String (8000 * testhelpers::timeScale).toRawUTF8(), 1);

    // What the program wrote at its last run: a list holding a file that failed before (a listed
    // plug-in would change the effect menu), the library's files and the program settings. Each
    // must hold what the program itself last wrote, never an older copy.
    const juce::String knownBroken ("/nowhere/KnownBroken.vst3");

    {
        juce::KnownPluginList before;
        before.addToBlacklist (knownBroken);
        ASSERT_TRUE (DataRoot::getUserRoot().createDirectory());
        ASSERT_TRUE (DataRoot::getPluginListFile().replaceWithText (before.createXml()->toString()));
    }

    std::map<juce::String, juce::MemoryBlock> libraryAtStart;

    for (const auto& file : userLibraryFiles())
    {
        juce::ValueTree tree (file.getFileName());
        tree.appendChild (juce::ValueTree ("entry").setProperty ("name", "kept", nullptr), nullptr);
        ASSERT_TRUE (DataRoot::writeTreeFile (tree, file));
        file.loadFileAsData (libraryAtStart[file.getFullPathName()]);
    }

    juce::ValueTree settings (MySharedData::programSettingsName);
    settings.setProperty ("kept", true, nullptr);
    ASSERT_TRUE (MySharedData::writeTreeToFile (settings, MySharedData::getSettingsFile (MySharedData::programSettingsName)));

    watchdog.stage = "starting the program";
    const pid_t running = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (running)) << desk.describeProgram (running) << describeScreen (desk);

    const auto window = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
    const ModeTabs modes { desk, window, map.layoutWidth };

    // BUILD, its "EDIT", and the "Effects Rack" tab of the sampler's pages.
    watchdog.stage = "BUILD";
    ASSERT_TRUE (waitForOnClock ([&] { return modes.isShown (map.learnTab); }, 30000)) << describeScreen (desk);
    ASSERT_TRUE (modes.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (desk);

    watchdog.stage = "EDIT";
    ASSERT_TRUE (desk.clickUntil (modes.at (map.editButton), [&] { return desk.anyPanelOpen(); })) << describeScreen (desk);
    ASSERT_TRUE (savePanelShot (desk, map.pagesWindow, "standalone-manage-plugins-pages.png")) << describeScreen (desk);
    auto pages = desk.panelArea (map.pagesWindow);
    const int rack = SamplerControls::effectsRackTab, transport = SamplerControls::transportTab;
    ASSERT_TRUE (switchTab (desk, map.tabAreas[rack].reduced (6, 4) + pages.getPosition(),
                            map.tabAreas[transport].reduced (6, 4) + pages.getPosition())) << describeScreen (desk);

    // The first panel's selector opens the plug-in menu; with no plug-in known yet, "Manage
    // Plugins" is its first item.
    watchdog.stage = "the effect menu";
    pages = desk.panelArea (map.pagesWindow);
    ASSERT_TRUE (desk.clickUntil (pages.getPosition() + pluginsMap->selector, [&] { return ! desk.findWindows ("menu").empty(); }))
        << "the selector opened no menu\n" << describeScreen (desk);

    const auto effectMenu = desk.findWindowArea ("menu");
    gallery::writePng (desk.grabArea (effectMenu), "standalone-manage-plugins-menu.png");
    const auto firstItem = juce::Point<int> (effectMenu.getCentreX(),
                                             effectMenu.getY() + juce::roundToInt ((float) (pluginsMap->menuBorder + pluginsMap->menuItemHeight / 2) * pluginsMap->pagesScale));

    watchdog.stage = "Manage Plugins";
    ASSERT_TRUE (desk.clickUntil (firstItem, [&] { return ! desk.findWindows ("Available Plugins").empty(); }, 10000, 1))
        << "\"Manage Plugins\" opened no plug-in list\n" << describeScreen (desk);

    // "Options..." sits at the list's bottom left; its menu ends with the scans of the VST3 and
    // the VST format, in that order.
    juce::Rectangle<int> listWindow;
    ASSERT_TRUE (waitForOnClock ([&] { listWindow = desk.findWindowArea ("Available Plugins"); return desk.waitUntilDrawn (listWindow, 1000); }, 20000))
        << describeScreen (desk);
    const juce::Point<int> options (listWindow.getX() + 20, listWindow.getBottom() - 1 - 2 - 12);

    watchdog.stage = "the list's options";
    ASSERT_TRUE (desk.clickUntil (options, [&] { return ! desk.findWindows ("menu").empty(); })) << describeScreen (desk);
    const auto optionsMenu = desk.findWindowArea ("menu");
    gallery::writePng (desk.grabArea (optionsMenu), "standalone-manage-plugins-options.png");
    const juce::Point<int> scanVst3 (optionsMenu.getX() + 40,
                                     optionsMenu.getBottom() - pluginsMap->menuBorder - pluginsMap->menuItemHeight - pluginsMap->menuItemHeight / 2);

    watchdog.stage = "the scan's folders";
    ASSERT_TRUE (desk.clickUntil (scanVst3, [&] { return ! desk.findWindows ("Select folders to scan...").empty(); }, 10000, 1))
        << "no folder chooser\n" << describeScreen (desk);
    gallery::writePng (desk.grabArea (desk.findWindowArea ("Select folders to scan...")), "standalone-manage-plugins-folders.png");

    // Its "Scan" button answers the return key.
    watchdog.stage = "scanning";
    ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk.pressKeys ("Return"); },
                                              [&] { return desk.findWindows ("Select folders to scan...").empty(); }, 10000, 3))
        << describeScreen (desk);

    std::unique_ptr<juce::KnownPluginList> stored;
    const auto scanned = [&]
    {
        stored = readProgramPluginList();
        return stored->getBlacklistedFiles().size() == 3;
    };

    // While the scan runs (the hanging plug-in holds it for seconds), the window answers a click:
    // its options menu opens, and goes with the escape key.
    watchdog.stage = "clicking during the scan";
    desk.parkPointer();
    gallery::writePng (desk.grabArea (listWindow), "standalone-manage-plugins-scanning.png");
    ASSERT_TRUE (desk.clickUntil (options, [&] { return ! desk.findWindows ("menu").empty(); })) << describeScreen (desk);
    EXPECT_FALSE (scanned()) << "the scan was over before the click: it proves nothing";
    ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk.pressKeys ("Escape"); },
                                              [&] { return desk.findWindows ("menu").empty(); }, 10000, 3))
        << describeScreen (desk);

    // The healthy plug-in is listed once and the other two black-listed (shown as deactivated) in
    // the list the program keeps, beside what it held before, while the program runs on.
    watchdog.stage = "scanning";
    EXPECT_TRUE (waitForOnClock (scanned, 120000)) << describeScreen (desk);
    ASSERT_NE (stored, nullptr);

    const auto checkList = [&] (const juce::KnownPluginList& list)
    {
        ASSERT_EQ (list.getNumTypes(), 1) << list.createXml()->toString();
        EXPECT_EQ (list.getTypes()[0].name, "Scan Healthy");
        EXPECT_EQ (list.getTypes()[0].fileOrIdentifier, userVst3.getChildFile ("GlScanHealthy.vst3").getFullPathName());
        EXPECT_EQ (list.getBlacklistedFiles().size(), 3) << list.createXml()->toString();
        EXPECT_TRUE (list.getBlacklistedFiles().contains (knownBroken));
        EXPECT_TRUE (list.getBlacklistedFiles().contains (userVst3.getChildFile ("GlScanCrasher.vst3").getFullPathName()));
        EXPECT_TRUE (list.getBlacklistedFiles().contains (userVst3.getChildFile ("GlScanHanger.vst3").getFullPathName()));
    };

    checkList (*stored);

    // The list window stays open over the program, listing what the scan found.
    EXPECT_FALSE (desk.findWindows ("Available Plugins").empty()) << describeScreen (desk);
    desk.parkPointer();
    gallery::writePng (desk.grabScreen(), "standalone-manage-plugins-scanned.png");

    // No worker is left, running or as a zombie; none comes back to write an older list over the
    // program's, nor the library's files (the program writes those only when it quits).
    watchdog.stage = "after the scan";
    EXPECT_TRUE (waitForOnClock ([&] { return scannerProcessesLeft (running).isEmpty(); }, 10000))
        << scannerProcessesLeft (running).joinIntoString ("\n");
    const auto listAfterScan = DataRoot::getPluginListFile().loadFileAsString();
    juce::Thread::sleep (3000);
    EXPECT_EQ (DataRoot::getPluginListFile().loadFileAsString(), listAfterScan);
    EXPECT_TRUE (scannerProcessesLeft (running).isEmpty()) << scannerProcessesLeft (running).joinIntoString ("\n");

    for (const auto& file : userLibraryFiles())
    {
        juce::MemoryBlock now;
        file.loadFileAsData (now);
        EXPECT_EQ (now, libraryAtStart[file.getFullPathName()]) << file.getFullPathName() << " was written while the program ran";
    }

    watchdog.stage = "quitting";
    EXPECT_TRUE (isRunning (running)) << desk.programErrors (running);
    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk.programErrors (running);

    // After the quit: no worker anywhere, and the files hold what the program wrote last.
    EXPECT_TRUE (scannerProcessesLeft (running).isEmpty()) << scannerProcessesLeft (running).joinIntoString ("\n");
    checkList (*readProgramPluginList());

    // The library keeps the entries of its categories; its "Settings" it writes from its own state.
    for (const auto& file : userLibraryFiles())
    {
        const auto tree = readTreeFile (file);

        if (file.getFileName() == "Settings")
            EXPECT_TRUE (tree.hasType ("settings")) << file.getFullPathName();
        else
            EXPECT_EQ (tree.getChildWithName ("entry")["name"].toString(), "kept") << file.getFullPathName();
    }

    EXPECT_TRUE ((bool) readProgramSettings()["kept"]);
    EXPECT_EQ (readProgramSettings()["lastPluginScanPath_VST3"].toString(),
               juce::VST3PluginFormat().getDefaultLocationsToSearch().toString()) << "the scan's folders are kept for the next scan";
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
}

//==============================================================================
// The plug-in list keeps every decision of a scan through a quit during a hang, a kill during a
// slow load and a plug-in updated where it lies; a folder reached through a link and directly
// lists its plug-ins once; and nothing a plug-in starts outlives its scan or the program. Four
// starts of the program over one user's files, each driven from "Manage Plugins" as above.
namespace
{
    /** Where "Manage Plugins" lies in the effect menu, below the known effects the program will
        read from its list file at its start (measured before it starts: the shared state made here
        reads the same files). */
    int managePluginsItemCentre (const ManagePluginsMap& pluginsMap)
    {
        auto shared = MySharedData::getInstance();
        const auto menu = createPluginMenu (*shared);
        auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
        int y = pluginsMap.menuBorder;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            int width = 0, height = 0;
            lf.getIdealPopupMenuItemSize (item.text, item.isSeparator, 0, width, height);

            if (item.itemID == 204)
                return y + height / 2;

            y += height;
        }

        return -1;
    }

    void setScanFolders (const juce::FileSearchPath& folders)
    {
        auto settings = readProgramSettings();

        if (! settings.isValid())
            settings = juce::ValueTree (MySharedData::programSettingsName);

        settings.setProperty ("lastPluginScanPath_VST3", folders.toString(), nullptr);
        ASSERT_TRUE (MySharedData::writeTreeToFile (settings, MySharedData::getSettingsFile (MySharedData::programSettingsName)));
    }

    juce::String describeList (const juce::KnownPluginList& list)
    {
        return list.createXml()->toString();
    }

    /** Picks "Manage Plugins" (its centre in the menu measured before the program started) in the
        menu of the first effect panel on the open sampler pages, until done holds. */
    void pickManagePlugins (const StandaloneDesk& desk, Watchdog& watchdog, const PageMap& map,
                            const ManagePluginsMap& pluginsMap, int itemCentre, const std::function<bool()>& done)
    {
        ASSERT_GT (itemCentre, 0);

        watchdog.stage = "the effect menu";
        const auto pages = desk.panelArea (map.pagesWindow);
        ASSERT_TRUE (desk.clickUntil (pages.getPosition() + pluginsMap.selector, [&] { return ! desk.findWindows ("menu").empty(); }))
            << describeScreen (desk);
        const auto effectMenu = desk.findWindowArea ("menu");
        const juce::Point<int> item (effectMenu.getCentreX(), effectMenu.getY() + juce::roundToInt ((float) itemCentre * pluginsMap.pagesScale));

        watchdog.stage = "Manage Plugins";
        ASSERT_TRUE (desk.clickUntil (item, done, 10000, 1)) << "\"Manage Plugins\" did not show the plug-in list\n" << describeScreen (desk);
    }

    /** Scans the VST3 folders kept in the program settings from the open list's options menu. */
    void scanFromTheList (const StandaloneDesk& desk, Watchdog& watchdog, const ManagePluginsMap& pluginsMap)
    {
        watchdog.stage = "the list's options";
        const auto listWindow = desk.findWindowArea ("Available Plugins");
        const juce::Point<int> options (listWindow.getX() + 20, listWindow.getBottom() - 1 - 2 - 12);
        ASSERT_TRUE (desk.clickUntil (options, [&] { return ! desk.findWindows ("menu").empty(); })) << describeScreen (desk);
        const auto optionsMenu = desk.findWindowArea ("menu");
        const juce::Point<int> scanVst3 (optionsMenu.getX() + 40,
                                         optionsMenu.getBottom() - pluginsMap.menuBorder - pluginsMap.menuItemHeight - pluginsMap.menuItemHeight / 2);
        ASSERT_TRUE (desk.clickUntil (scanVst3, [&] { return ! desk.findWindows ("Select folders to scan...").empty(); }, 10000, 1))
            << "no folder chooser\n" << describeScreen (desk);

        watchdog.stage = "scanning";
        ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk.pressKeys ("Return"); },
                                                  [&] { return desk.findWindows ("Select folders to scan...").empty(); }, 10000, 3))
            << describeScreen (desk);
    }

    /** Starts the program and opens "Available Plugins" from an effect panel's menu on the
        sampler's effects rack; with scan, scans the VST3 folders kept in the program settings. */
    void startWithList (StandaloneDesk& desk, Watchdog& watchdog, const PageMap& map, const ManagePluginsMap& pluginsMap,
                        pid_t& running, bool scan)
    {
        const auto itemCentre = managePluginsItemCentre (pluginsMap);

        watchdog.stage = "starting the program";
        running = desk.startProgram();
        ASSERT_TRUE (desk.waitForProgram (running)) << desk.describeProgram (running) << describeScreen (desk);
        const auto window = desk.waitForProgramWindow (30000);
        ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
        const ModeTabs modes { desk, window, map.layoutWidth };

        watchdog.stage = "BUILD";
        ASSERT_TRUE (waitForOnClock ([&] { return modes.isShown (map.learnTab) || modes.isShown (map.buildTab); }, 30000)) << describeScreen (desk);

        if (! modes.isShown (map.buildTab))
        {
            ASSERT_TRUE (modes.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (desk);
        }

        watchdog.stage = "EDIT";
        ASSERT_TRUE (desk.clickUntil (modes.at (map.editButton), [&] { return desk.anyPanelOpen(); })) << describeScreen (desk);
        ASSERT_TRUE (savePanelShot (desk, map.pagesWindow, "standalone-plugin-list-pages.png")) << describeScreen (desk);
        const auto pages = desk.panelArea (map.pagesWindow);
        ASSERT_TRUE (switchTab (desk, map.tabAreas[SamplerControls::effectsRackTab].reduced (6, 4) + pages.getPosition(),
                                map.tabAreas[SamplerControls::transportTab].reduced (6, 4) + pages.getPosition())) << describeScreen (desk);

        ASSERT_NO_FATAL_FAILURE (pickManagePlugins (desk, watchdog, map, pluginsMap, itemCentre,
                                                    [&] { return ! desk.findWindows ("Available Plugins").empty(); }));

        juce::Rectangle<int> listWindow;
        ASSERT_TRUE (waitForOnClock ([&] { listWindow = desk.findWindowArea ("Available Plugins"); return desk.waitUntilDrawn (listWindow, 1000); }, 20000))
            << describeScreen (desk);

        if (scan)
        {
            ASSERT_NO_FATAL_FAILURE (scanFromTheList (desk, watchdog, pluginsMap));
        }
    }

    void quitByCloseButton (const StandaloneDesk& desk, Watchdog& watchdog, pid_t running)
    {
        watchdog.stage = "quitting";
        const auto window = desk.waitForProgramWindow (10000);
        ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
        desk.click ({ window.getRight() - 4 - 12, window.getY() + 4 + 10 });
        EXPECT_EQ (waitForExit (running, 30000), 0) << desk.programErrors (running);
    }

    /** No scanner worker of the program left, and none of the processes the forking plug-in
        started (their ids in idFile). */
    void nothingLeft (pid_t running, const juce::File& idFile)
    {
        EXPECT_TRUE (waitForOnClock ([&] { return scannerProcessesLeft (running).isEmpty(); }, 10000))
            << scannerProcessesLeft (running).joinIntoString ("\n");
        EXPECT_TRUE (waitForOnClock ([&] { return scannerworkers::processesStillRunning (idFile).isEmpty(); }, 10000))
            << "the forking plug-in's children live on:\n" << scannerworkers::processesStillRunning (idFile).joinIntoString ("\n");
    }
}

TEST (StandalonePages, ThePluginListKeepsEveryDecisionThroughAQuitAKillAndAnUpdate)
{
    if (! (standalonedesk::toolExists ("xdotool") && standalonedesk::toolExists ("xwd")))
        GTEST_SKIP() << "xdotool and xwd (Debian packages xdotool, x11-apps) are not installed";

    if (! scannerworkers::haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // A program killed outright leaves its synchronous JACK server waiting on it for good: the
    // start after the kill gets a desk (display and server) of its own.
    auto desk = std::make_unique<StandaloneDesk>();

    if (! desk->missing.empty())
        GTEST_SKIP() << desk->missing;

    auto watchdog = std::make_unique<Watchdog> (*desk, 400, [&desk] { return describeScreen (*desk); });
    watchdog->stage = "laying out the controls";
    const auto map = mapPages();
    const auto pluginsMap = mapManagePlugins();
    ASSERT_TRUE (pluginsMap.has_value()) << "the effects rack shows no panel";

    using scannerworkers::copyPluginAs;
    using scannerworkers::processesStillRunning;

    const auto home = testhelpers::testHome();
    const auto real = home.getChildFile ("real plugins"), linked = home.getChildFile ("plugin link");
    ASSERT_TRUE (real.createDirectory());
    ASSERT_TRUE (juce::File::createSymbolicLink (linked, real.getFullPathName(), true));
    const auto pedal = DataRoot::getSettingsFolder().getChildFile ("RecentlyCrashedPluginsList");
    const auto forked = home.getChildFile ("forked.txt");

    setenv ("GL_SCAN_FORKER_PID_FILE", forked.getFullPathName().toRawUTF8(), 1);
    setenv (CustomPluginScanner::fileTimeLimitVariable, juce::String (60000 * testhelpers::timeScale).toRawUTF8(), 1);

    const auto at = [&] (const char* name)  { return real.getChildFile (juce::String (name) + ".vst3").getFullPathName(); };
    const auto viaLink = [&] (const char* name)  { return linked.getChildFile (juce::String (name) + ".vst3").getFullPathName(); };

    const auto startWithList = [&] (pid_t& running, bool scan)
    {
        ::startWithList (*desk, *watchdog, map, *pluginsMap, running, scan);
    };

    const auto quitByCloseButton = [&] (pid_t running)   { ::quitByCloseButton (*desk, *watchdog, running); };
    const auto nothingLeft = [&] (pid_t running)         { ::nothingLeft (running, forked); };

    //==============================================================================
    // First start: a folder reached through a link holds a plug-in of "Vendor A" and one that
    // starts a child process. Both are listed under the link; the child goes with the scan.
    ASSERT_TRUE (copyPluginAs ("GlScanVendorA", real, "GlScanVendor").isDirectory());
    ASSERT_TRUE (copyPluginAs ("GlScanForker", real, "GlScanForker").isDirectory());
    ASSERT_NO_FATAL_FAILURE (setScanFolders (juce::FileSearchPath (linked.getFullPathName())));

    pid_t running = 0;
    ASSERT_NO_FATAL_FAILURE (startWithList (running, true));

    std::unique_ptr<juce::KnownPluginList> stored;
    const auto listed = [&] (int count)
    {
        stored = readProgramPluginList();
        return stored->getNumTypes() == count;
    };

    watchdog->stage = "the first scan";
    ASSERT_TRUE (waitForOnClock ([&] { return listed (2); }, 60000)) << describeList (*stored);
    EXPECT_TRUE (forked.existsAsFile()) << "the forking plug-in was not loaded";
    nothingLeft (running);
    EXPECT_NE (stored->getTypeForFile (viaLink ("GlScanVendor")), nullptr) << describeList (*stored);
    EXPECT_NE (stored->getTypeForFile (viaLink ("GlScanForker")), nullptr) << describeList (*stored);

    watchdog->stage = "quitting";
    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk->programErrors (running);

    //==============================================================================
    // Second start: the folder itself is scanned; its first plug-in was rebuilt by "Vendor B",
    // and a second forking one and a hanging one (scanned last) came in. The program is closed
    // by its close button seconds into the hang, long before the hanging one's time runs out,
    // while the second forker's children live: the user stopped the scan, so nothing is blamed.
    ASSERT_TRUE (copyPluginAs ("GlScanVendorB", real, "GlScanVendor").isDirectory());
    ASSERT_TRUE (real.getChildFile ("GlScanVendor.vst3").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1)));
    ASSERT_TRUE (copyPluginAs ("GlScanForker", real, "GlScanXForker").isDirectory());
    ASSERT_TRUE (copyPluginAs ("GlScanHanger", real, "GlScanAHanger").isDirectory());
    ASSERT_NO_FATAL_FAILURE (setScanFolders (juce::FileSearchPath (real.getFullPathName())));

    ASSERT_NO_FATAL_FAILURE (startWithList (running, true));

    watchdog->stage = "the hanging plug-in";
    ASSERT_TRUE (waitForOnClock ([&] { return pedal.loadFileAsString().contains ("GlScanAHanger"); }, 60000))
        << pedal.loadFileAsString() << "\n" << describeScreen (*desk);
    juce::Thread::sleep (3000);
    EXPECT_FALSE (processesStillRunning (forked).isEmpty()) << "no child of the second forker to outlive the quit";

    ASSERT_NO_FATAL_FAILURE (quitByCloseButton (running));
    nothingLeft (running);

    stored = readProgramPluginList();
    EXPECT_TRUE (stored->getBlacklistedFiles().isEmpty()) << describeList (*stored);
    ASSERT_EQ (stored->getNumTypes(), 3) << describeList (*stored);
    EXPECT_NE (stored->getTypeForFile (viaLink ("GlScanForker")), nullptr) << describeList (*stored);
    EXPECT_NE (stored->getTypeForFile (at ("GlScanXForker")), nullptr) << describeList (*stored);
    auto vendor = stored->getTypeForFile (viaLink ("GlScanVendor"));
    ASSERT_NE (vendor, nullptr) << describeList (*stored);
    EXPECT_EQ (vendor->manufacturerName, "Vendor B");
    EXPECT_EQ (vendor->lastFileModTime, real.getChildFile ("GlScanVendor.vst3").getLastModificationTime());

    //==============================================================================
    // Third start: the same folder with a slow healthy plug-in added (scanned last). The hanging
    // one is tried again and, its time run out this time, black-listed; the program is killed
    // while the slow one loads.
    ASSERT_TRUE (copyPluginAs ("GlScanSlow", real, "GlScan0Slow").isDirectory());
    setenv ("GL_SCAN_SLOW_MS", juce::String (30000 * testhelpers::timeScale).toRawUTF8(), 1);
    setenv (CustomPluginScanner::fileTimeLimitVariable, juce::String (10000 * testhelpers::timeScale).toRawUTF8(), 1);
    ASSERT_NO_FATAL_FAILURE (startWithList (running, true));

    watchdog->stage = "the slow plug-in";
    EXPECT_TRUE (waitForOnClock ([&] { return pedal.loadFileAsString().contains ("GlScan0Slow"); }, 60000))
        << "the scan did not get past the hanging plug-in: " << pedal.loadFileAsString();
    juce::Thread::sleep (1000);
    kill (running, SIGKILL);
    EXPECT_EQ (waitForExit (running, 30000), 128 + SIGKILL);
    nothingLeft (running);

    // Its server is ended outright too (it no longer answers a request to quit); a server of the
    // same name, as the next desk's first, takes its place in JACK's registry.
    watchdog.reset();
    kill (desk->jack, SIGKILL);
    waitpid (desk->jack, nullptr, 0);
    desk->jack = -1;
    desk.reset();

    stored = readProgramPluginList();
    EXPECT_EQ (stored->getBlacklistedFiles(), juce::StringArray (at ("GlScanAHanger"))) << describeList (*stored);
    EXPECT_EQ (stored->getNumTypes(), 3) << describeList (*stored);

    //==============================================================================
    // Fourth start: opening the list scans the interrupted plug-in again, in a worker: it is
    // listed, not black-listed. The list keeps all of it through the quit.
    setenv ("GL_SCAN_SLOW_MS", "1000", 1);
    desk = std::make_unique<StandaloneDesk>();
    ASSERT_TRUE (desk->missing.empty()) << desk->missing;
    watchdog = std::make_unique<Watchdog> (*desk, 200, [&desk] { return describeScreen (*desk); });
    ASSERT_NO_FATAL_FAILURE (startWithList (running, false));

    watchdog->stage = "the interrupted plug-in";
    EXPECT_TRUE (waitForOnClock ([&] { return listed (4) && scannerProcessesLeft (running).isEmpty(); }, 60000))
        << describeList (*stored) << "\n" << describeScreen (*desk);
    gallery::writePng (desk->grabScreen(), "standalone-plugin-list-rescanned.png");

    watchdog->stage = "quitting";
    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk->programErrors (running);
    nothingLeft (running);

    stored = readProgramPluginList();
    EXPECT_EQ (stored->getBlacklistedFiles(), juce::StringArray (at ("GlScanAHanger"))) << describeList (*stored);
    ASSERT_EQ (stored->getNumTypes(), 4) << describeList (*stored);
    EXPECT_NE (stored->getTypeForFile (at ("GlScan0Slow")), nullptr) << describeList (*stored);
    vendor = stored->getTypeForFile (viaLink ("GlScanVendor"));
    ASSERT_NE (vendor, nullptr) << describeList (*stored);
    EXPECT_EQ (vendor->manufacturerName, "Vendor B");

    unsetenv ("GL_SCAN_FORKER_PID_FILE");
    unsetenv ("GL_SCAN_SLOW_MS");
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
}

//==============================================================================
// A scan the user stops blames nothing: Cancel, and a quit, seconds into a slow, healthy plug-in's
// load leave it unlisted and unblamed, and the next scan lists it. Nothing the forking plug-in
// starts (a child, and a grandchild in a session of its own that ignores SIGTERM) outlives a scan
// that ends, one cancelled or the program's quit. A bundle that held no plug-in is tried again
// once its module alone is replaced. A second "Manage Plugins" brings back the one list window.
namespace
{
    /** The X id of the first top-level window with that title; 0 when there is none. */
    unsigned long windowId (const StandaloneDesk& desk, const std::string& title)
    {
        const auto tree = runAndRead ("DISPLAY=" + desk.display + " timeout 10 xwininfo -root -tree 2>/dev/null");
        std::smatch found;

        if (! std::regex_search (tree, found, std::regex ("(0x[0-9a-f]+) \"" + title + "\":")))
            return 0;

        return std::stoul (found[1].str(), nullptr, 16);
    }

    /** The X id of the window that has the keyboard. */
    unsigned long focusedWindow (const StandaloneDesk& desk)
    {
        const auto id = juce::String (runAndRead ("DISPLAY=" + desk.display + " timeout 10 xdotool getwindowfocus 2>/dev/null")).trim();
        return id.containsOnly ("0123456789") && id.isNotEmpty() ? (unsigned long) id.getLargeIntValue() : 0;
    }
}

TEST (StandalonePages, AStoppedScanBlamesNoPluginAndLeavesNoProcessAndAReplacedModuleIsTriedAgain)
{
    if (! (standalonedesk::toolExists ("xdotool") && standalonedesk::toolExists ("xwd")))
        GTEST_SKIP() << "xdotool and xwd (Debian packages xdotool, x11-apps) are not installed";

    if (! scannerworkers::haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    auto desk = std::make_unique<StandaloneDesk>();

    if (! desk->missing.empty())
        GTEST_SKIP() << desk->missing;

    auto watchdog = std::make_unique<Watchdog> (*desk, 500, [&desk] { return describeScreen (*desk); });
    watchdog->stage = "laying out the controls";
    const auto map = mapPages();
    const auto pluginsMap = mapManagePlugins();
    ASSERT_TRUE (pluginsMap.has_value()) << "the effects rack shows no panel";

    using scannerworkers::copyPluginAs;
    using scannerworkers::processesStillRunning;

    const auto home = testhelpers::testHome();
    const auto folder = home.getChildFile ("plugins");
    ASSERT_TRUE (folder.createDirectory());
    const auto pedal = DataRoot::getSettingsFolder().getChildFile ("RecentlyCrashedPluginsList");
    const auto forked = home.getChildFile ("forked.txt");
    const auto at = [&] (const char* name)  { return folder.getChildFile (juce::String (name) + ".vst3").getFullPathName(); };

    // Loads take seconds, far within each file's time.
    setenv ("GL_SCAN_FORKER_PID_FILE", forked.getFullPathName().toRawUTF8(), 1);
    unsetenv ("GL_SCAN_FORKER_THEN");
    setenv ("GL_SCAN_SLOW_MS", juce::String (8000 * testhelpers::timeScale).toRawUTF8(), 1);
    setenv (CustomPluginScanner::fileTimeLimitVariable, juce::String (60000 * testhelpers::timeScale).toRawUTF8(), 1);

    std::unique_ptr<juce::KnownPluginList> stored;
    const auto listed = [&] (int count)
    {
        stored = readProgramPluginList();
        return stored->getNumTypes() == count;
    };

    const auto forkersRunning = [&] { return processesStillRunning (forked).size(); };

    //==============================================================================
    // Scanned last to first: a forking plug-in, a bundle whose module is no plug-in, a slow one.
    ASSERT_TRUE (copyPluginAs ("GlScanForker", folder, "GlScanXForker").isDirectory());
    const auto updated = folder.getChildFile ("GlScanUpdated.vst3");
    const auto module = updated.getChildFile ("Contents/x86_64-linux/GlScanUpdated.so");
    ASSERT_TRUE (module.getParentDirectory().createDirectory());
    ASSERT_TRUE (module.replaceWithText ("not a module"));
    ASSERT_TRUE (copyPluginAs ("GlScanSlow", folder, "GlScan0Slow").isDirectory());
    ASSERT_NO_FATAL_FAILURE (setScanFolders (juce::FileSearchPath (folder.getFullPathName())));

    pid_t running = 0;
    const auto itemCentre = managePluginsItemCentre (*pluginsMap);
    ASSERT_NO_FATAL_FAILURE (startWithList (*desk, *watchdog, map, *pluginsMap, running, false));

    // Moved aside (clear of the sampler pages), the list is asked for again: the one window comes
    // back (it takes the keyboard) where it was, and no second one opens.
    watchdog->stage = "a second Manage Plugins";
    const auto list = windowId (*desk, "Available Plugins");
    ASSERT_NE (list, 0u) << describeScreen (*desk);
    auto listArea = desk->findWindowArea ("Available Plugins");
    const auto selector = desk->panelArea (map.pagesWindow).getPosition() + pluginsMap->selector;
    const juce::Point<int> aside (selector.x < StandaloneDesk::screenWidth / 2 ? StandaloneDesk::screenWidth - listArea.getWidth() : 0, 0);
    desk->xdotool ("windowmove " + std::to_string (list) + " " + std::to_string (aside.x) + " " + std::to_string (aside.y));
    ASSERT_TRUE (waitForOnClock ([&] { return desk->findWindowArea ("Available Plugins").getPosition() == aside; }, 10000))
        << describeScreen (*desk);
    ASSERT_NE (focusedWindow (*desk), list) << "the list has the keyboard already: bringing it back proves nothing";

    ASSERT_NO_FATAL_FAILURE (pickManagePlugins (*desk, *watchdog, map, *pluginsMap, itemCentre,
                                                [&] { return focusedWindow (*desk) == list; }));
    EXPECT_EQ (desk->findWindows ("Available Plugins").size(), 1u) << describeScreen (*desk);
    EXPECT_EQ (windowId (*desk, "Available Plugins"), list);
    EXPECT_EQ (desk->findWindowArea ("Available Plugins").getPosition(), aside);

    // Without a window manager a window that comes to the front is not raised over the others:
    // the list goes to the bottom left, clear of the pages' close button, and the pages close.
    const juce::Point<int> bottomLeft (0, StandaloneDesk::screenHeight - listArea.getHeight());
    desk->xdotool ("windowmove " + std::to_string (list) + " 0 " + std::to_string (bottomLeft.y));
    ASSERT_TRUE (waitForOnClock ([&] { return desk->findWindowArea ("Available Plugins").getPosition() == bottomLeft; }, 10000))
        << describeScreen (*desk);
    ASSERT_TRUE (desk->closePanel (map.pagesWindow)) << describeScreen (*desk);
    listArea = desk->findWindowArea ("Available Plugins");

    //==============================================================================
    // Cancel seconds into the slow load, after the forker's children came.
    ASSERT_NO_FATAL_FAILURE (scanFromTheList (*desk, *watchdog, *pluginsMap));

    watchdog->stage = "the slow plug-in";
    ASSERT_TRUE (waitForOnClock ([&] { return pedal.loadFileAsString().contains ("GlScan0Slow"); }, 60000))
        << pedal.loadFileAsString() << "\n" << describeScreen (*desk);
    EXPECT_EQ (forkersRunning(), 2) << "the forker's child and grandchild are not there to outlive the cancel";
    juce::Thread::sleep (3000);

    watchdog->stage = "Cancel";
    const juce::Point<int> cancel (listArea.getRight() - 1 - 2 - 40, listArea.getBottom() - 1 - 2 - 24 - 3 - 12);
    ASSERT_TRUE (desk->clickUntil (cancel, [&] { return ! desk->findWindows ("Scan stopped").empty(); }))
        << "Cancel brought no box\n" << describeScreen (*desk);
    gallery::writePng (desk->grabScreen(), "standalone-plugin-scan-stopped.png");
    nothingLeft (running, forked);

    stored = readProgramPluginList();
    EXPECT_TRUE (stored->getBlacklistedFiles().isEmpty()) << describeList (*stored);
    ASSERT_EQ (stored->getNumTypes(), 1) << describeList (*stored);
    EXPECT_NE (stored->getTypeForFile (at ("GlScanXForker")), nullptr) << describeList (*stored);

    ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk->pressKeys ("Return"); },
                                              [&] { return desk->findWindows ("Scan stopped").empty(); }, 10000, 3))
        << describeScreen (*desk);

    //==============================================================================
    // The bundle's module alone is replaced by a working one, as an update copied over it: the
    // bundle folder keeps its size and time. A second forker comes in. This scan runs to its end.
    struct stat before {};
    ASSERT_EQ (::stat (updated.getFullPathName().toRawUTF8(), &before), 0);
    {
        juce::MemoryBlock code;
        ASSERT_TRUE (scannerworkers::testPlugin ("GlScanHealthy").getChildFile ("Contents/x86_64-linux/GlScanHealthy.so").loadFileAsData (code));
        juce::FileOutputStream out (module);
        ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk());
        ASSERT_TRUE (out.write (code.getData(), code.getSize()));
    }
    struct stat after {};
    ASSERT_EQ (::stat (updated.getFullPathName().toRawUTF8(), &after), 0);
    ASSERT_EQ (after.st_size, before.st_size);
    ASSERT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    ASSERT_TRUE (copyPluginAs ("GlScanForker", folder, "GlScanYForker").isDirectory());
    ASSERT_NO_FATAL_FAILURE (scanFromTheList (*desk, *watchdog, *pluginsMap));

    watchdog->stage = "the scan to its end";
    EXPECT_TRUE (waitForOnClock ([&] { return listed (4) && scannerProcessesLeft (running).isEmpty(); }, 120000))
        << describeList (*stored) << "\n" << describeScreen (*desk);
    nothingLeft (running, forked);
    EXPECT_TRUE (stored->getBlacklistedFiles().isEmpty()) << describeList (*stored);
    const auto replaced = stored->getTypeForFile (updated.getFullPathName());
    ASSERT_NE (replaced, nullptr) << "the bundle whose module was replaced was not tried again\n" << describeList (*stored);
    EXPECT_EQ (replaced->name, "Scan Healthy");
    EXPECT_NE (stored->getTypeForFile (at ("GlScan0Slow")), nullptr) << describeList (*stored);
    EXPECT_NE (stored->getTypeForFile (at ("GlScanYForker")), nullptr) << describeList (*stored);

    //==============================================================================
    // A third forker and a second slow one; the program is closed by its close button seconds
    // into the slow load, the third forker's children alive.
    ASSERT_TRUE (copyPluginAs ("GlScanForker", folder, "GlScanZForker").isDirectory());
    ASSERT_TRUE (copyPluginAs ("GlScanSlow", folder, "GlScan1Slow").isDirectory());
    ASSERT_NO_FATAL_FAILURE (scanFromTheList (*desk, *watchdog, *pluginsMap));

    watchdog->stage = "the second slow plug-in";
    ASSERT_TRUE (waitForOnClock ([&] { return pedal.loadFileAsString().contains ("GlScan1Slow"); }, 60000))
        << pedal.loadFileAsString() << "\n" << describeScreen (*desk);
    EXPECT_EQ (forkersRunning(), 2) << "the third forker's children are not there to outlive the quit";
    juce::Thread::sleep (3000);

    ASSERT_NO_FATAL_FAILURE (quitByCloseButton (*desk, *watchdog, running));
    nothingLeft (running, forked);

    stored = readProgramPluginList();
    EXPECT_TRUE (stored->getBlacklistedFiles().isEmpty()) << describeList (*stored);
    EXPECT_EQ (stored->getNumTypes(), 5) << describeList (*stored);
    EXPECT_EQ (stored->getTypeForFile (at ("GlScan1Slow")), nullptr) << describeList (*stored);

    //==============================================================================
    // The next start's scan lists it.
    setenv ("GL_SCAN_SLOW_MS", juce::String (2000 * testhelpers::timeScale).toRawUTF8(), 1);
    ASSERT_NO_FATAL_FAILURE (startWithList (*desk, *watchdog, map, *pluginsMap, running, true));

    watchdog->stage = "the next scan";
    EXPECT_TRUE (waitForOnClock ([&] { return listed (6) && scannerProcessesLeft (running).isEmpty(); }, 60000))
        << describeList (*stored) << "\n" << describeScreen (*desk);
    EXPECT_NE (stored->getTypeForFile (at ("GlScan1Slow")), nullptr) << describeList (*stored);
    EXPECT_TRUE (stored->getBlacklistedFiles().isEmpty()) << describeList (*stored);

    watchdog->stage = "quitting";
    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk->programErrors (running);
    nothingLeft (running, forked);

    unsetenv ("GL_SCAN_FORKER_PID_FILE");
    unsetenv ("GL_SCAN_SLOW_MS");
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
}
