// The standalone program keeping the session it quits with, driven as a user would with real X
// events (xdotool) under Xvfb, JACK's dummy back end and the real web service: a drum loop plays
// in through JACK and is learned, a kit preset is loaded from the chooser, a kick from "Browse
// Audio" into the first player and the program's own equaliser into MIX's "Effects Chain"; the
// window's close button quits. The next start brings all of it back (what the program shows, and
// what it keeps again at its next quit). A damaged session file starts the program fresh with a
// notice that stays until dismissed and is kept aside; a session with a plug-in that takes the
// program down when handed its state costs one start, and the next brings back the rest of it
// and names the plug-in; of two copies running at once the last to quit is kept; a scanner worker
// leaves the file alone. A picture of every step goes beside the gallery's, for looking at.

#include <gtest/gtest.h>

#include "BrowserWindowMap.h"
#include "ContentService.h"
#include "DrumLoop.h"
#include "DrumLoopRig.h"
#include "GalleryOutput.h"
#include "LoopbackProbe.h"
#include "ServiceSetup.h"
#include "SessionTrees.h"
#include "StandaloneDesk.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/SamplerControls.h"
#include "editor/WaveformViewer.h"
#include "effects/EffectChainEditor.h"
#include "effects/EffectRowUI.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "engine/FingerprintSlot.h"
#include "engine/GrooveLatheProc.h"
#include "engine/SamplePlayer.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "standalone/SessionKeeper.h"
#include "ui/SettingsWindow.h"

#include <csignal>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    /** Where the controls lie, laid out here from the same classes the program lays out: points
        and areas of the editor frame's layout, and of the floating windows (which open in the
        middle of the screen). */
    struct SessionMap
    {
        int layoutWidth = 0;
        juce::Rectangle<int> frame;                         // the frame's size
        juce::Rectangle<int> learnTab, buildTab, mixTab, chooserArea, waveform;
        juce::Point<int> chooser, loadButton, chainButton;

        BrowserWindowMap clips;                             // "Browse Audio" of the first player

        juce::Rectangle<int> chainWindow, firstRowArea, secondRowArea;
        juce::Point<int> firstRowLoad;

        juce::String equaliser;                             // the program's own equaliser's identifier
    };

    SessionMap mapControls()
    {
        SessionMap map;
        auto shared = MySharedData::getInstance();   // the program's look and feel
        GrooveLatheProc::offerOwnEffects (*shared);
        map.equaliser = shared->getNativeEffects()[0].createIdentifierString();

        GrooveLatheProc processor;
        processor.setAsMasterProcessor (true);

        {
            AP_Layout layout (processor.createEditorComponent(), &processor);
            juce::Component strip;
            layout.setStrip (&strip, AP_Editor::modRowHeight);
            auto& page = *dynamic_cast<LatheWorks_Editor*> (layout.getPage());
            map.layoutWidth = layout.getWidth();
            map.frame = { layout.getWidth(), layout.getHeight() + 4 };   // the frame is 4 taller at scale 1
            map.chooser = centreOf (*layout.getPresetBox(), layout);
            map.chooserArea = areaOf (*layout.getPresetBox(), layout);
            map.learnTab = areaOf (page.learnTab, layout);
            map.buildTab = areaOf (page.buildTab, layout);
            map.mixTab = areaOf (page.mixTab, layout);

            page.setMode (LatheWorks_Editor::Mode::build);
            map.loadButton = centreOf (page.samplerControls.waveform.loadButton, layout);
            map.waveform = areaOf (page.samplerControls.waveform, layout);

            page.setMode (LatheWorks_Editor::Mode::mix);
            map.chainButton = centreOf (page.chainButton, layout);
            layout.setStrip (nullptr, 0);
        }

        map.clips = mapBrowserWindow (*processor.getPlayer (0), WaveformViewer::browserTitle, false);

        {
            SettingsWindow window (LatheWorks_Editor::chainTitle, new EffectChainEditor (processor.getEffectsHost()), 1.25f);
            const auto& rows = dynamic_cast<EffectChainEditor*> (window.getContent())->getRows();
            map.chainWindow = window.getLocalBounds();
            map.firstRowArea = areaOf (*rows[0], window);
            map.secondRowArea = areaOf (*rows[1], window);
            map.firstRowLoad = centreOf (rows[0]->loadButton, window);
        }

        return map;
    }

    /** Where the close button of the program's window (of that area) is on the screen: laid out
        by a window of the same kind and size. */
    juce::Point<int> closeButtonOf (juce::Rectangle<int> window)
    {
        auto shared = MySharedData::getInstance();
        juce::DocumentWindow probe (MySharedData::programSettingsName, juce::Colours::black, juce::DocumentWindow::allButtons, false);
        probe.setTitleBarHeight (20);
        probe.setResizable (true, false);
        probe.setSize (window.getWidth(), window.getHeight());
        auto* close = probe.getCloseButton();
        return close != nullptr ? window.getPosition() + close->getBounds().getCentre() : juce::Point<int>();
    }

    /** "Tape Thump", a kit preset of the user's: a snare in the second player. */
    juce::File saveKitPreset()
    {
        GrooveLatheProc source;
        source.getPlayer (1)->getClip().loadFromFile (DrumLoop::kitFolder().getChildFile ("Snare-4.wav"), true);
        source.setMetaProperty ("name", "Tape Thump");
        source.savePreset();
        return source.getUserPresetFile ("Tape Thump");
    }

    juce::File sessionFile()
    {
        return SessionKeeper::fileFor (MySharedData::programSettingsName);
    }

    /** What the session file holds, as far as a user would know it. */
    struct KeptSession
    {
        juce::String preset;
        juce::ValueTree learned;        // the learned sounds ("session")
        int soundsLearned = 0;
        juce::StringArray clips;        // each player's clip, by its path
        juce::String productEffect;     // the first effect of the product's own chain

        static juce::String firstPathIn (const juce::ValueTree& tree)
        {
            if (tree["path"].toString().isNotEmpty())
                return tree["path"].toString();

            for (const auto& child : tree)
                if (auto path = firstPathIn (child); path.isNotEmpty())
                    return path;

            return {};
        }

        /** Holds what an earlier session held, as far as a user would know it. */
        void expectSameAs (const KeptSession& earlier) const
        {
            EXPECT_EQ (preset, earlier.preset);
            EXPECT_TRUE (learned.isEquivalentTo (earlier.learned)) << "the learned sounds";
            EXPECT_EQ (soundsLearned, earlier.soundsLearned);
            EXPECT_EQ (clips, earlier.clips);
            EXPECT_EQ (productEffect, earlier.productEffect);
        }

        static KeptSession read()
        {
            KeptSession kept;
            const auto session = readTreeFile (sessionFile()).getChildWithName ("GrooveLathe");
            kept.preset = session["loaded_preset"].toString();
            kept.learned = session.getChildWithName ("session");

            for (int i = 0; i < 6; ++i)
            {
                kept.soundsLearned += kept.learned.getChildWithName (FingerprintSlot::stateKey (i))["onsetAudio"].isArray() ? 1 : 0;
                kept.clips.add (firstPathIn (session.getChildWithName ("Sampler" + juce::String (i))));
            }

            for (const auto& slot : session.getChildWithName ("effectsChain"))
                if (kept.productEffect.isEmpty())
                    kept.productEffect = slot["pluginName"].toString();

            return kept;
        }
    };

    std::string describeScreen (const StandaloneDesk& desk)
    {
        return desk.describeScreen ("standalone-session-last-screen.png");
    }

    /** Whether a picture shows one colour only (nothing drawn there, or gone). */
    bool isOneColour (const juce::Image& image)
    {
        return image.isValid() && shareOf (image, [first = image.getPixelAt (0, 0)] (juce::Colour c) { return c == first; }) == 1.0f;
    }

    /** The screen area of an area of the editor frame's layout. */
    juce::Rectangle<int> onScreen (const ModeTabs& modes, juce::Rectangle<int> inLayout)
    {
        const auto topLeft = modes.at (inLayout.getTopLeft()), bottomRight = modes.at (inLayout.getBottomRight());
        return juce::Rectangle<int>::leftTopRightBottom (topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }

    const juce::Rectangle<int> wholeScreen { 0, 0, StandaloneDesk::screenWidth, StandaloneDesk::screenHeight };

    /** Clicks the close button of the program's window (the topmost, when two copies run) until
        the condition holds; whether it came to. */
    bool closeWindowUntil (const StandaloneDesk& desk, const std::function<bool()>& ended)
    {
        const auto window = desk.findWindowArea (MySharedData::programSettingsName);
        return ! window.isEmpty() && desk.clickUntil (closeButtonOf (window), ended, 30000, 3);
    }

    /** Closes the program's window with its close button; its exit status, -1 when it did not end. */
    int closeWindow (const StandaloneDesk& desk, pid_t program)
    {
        return closeWindowUntil (desk, [&] { return hasEnded (program); }) ? waitForExit (program, 30000) : -1;
    }

    /** Where the "OK" button of a notice that stays until dismissed (an alert window of that
        area) lies: alone, in the middle of its bottom edge, as the framework lays it out. */
    juce::Point<int> okButtonOfNotice (juce::Rectangle<int> notice)
    {
        auto shared = MySharedData::getInstance();   // the program's look and feel
        const auto buttonHeight = juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowButtonHeight();
        return { notice.getCentreX(), notice.getY() + juce::roundToInt (0.95f * (float) notice.getHeight()) - buttonHeight / 2 };
    }

    /** Waits for the notice with that heading; a picture of it under that name; whether it came. */
    bool waitForNotice (const StandaloneDesk& desk, pid_t program, const juce::String& heading, const juce::String& shotName)
    {
        const auto title = heading.toStdString();

        if (! waitForOnClock ([&] { return ! desk.findWindows (title).empty() || hasEnded (program); }, 60000)
             || desk.findWindows (title).empty())
            return false;

        desk.waitUntilDrawn (desk.findWindowArea (title));
        gallery::writePng (desk.grabWindow (title), shotName);
        return true;
    }

    /** Dismisses the notice with that heading by its "OK" button (by its return key, should a
        click not take); whether it went. */
    bool dismissNotice (const StandaloneDesk& desk, const juce::String& heading)
    {
        const auto title = heading.toStdString();
        const auto gone = [&] { return desk.findWindows (title).empty(); };

        return StandaloneDesk::repeatUntil ([&]
        {
            const auto area = desk.findWindowArea (title);

            if (area.isEmpty())
                return;

            desk.click (okButtonOfNotice (area));
            desk.parkPointer();

            if (! waitForOnClock (gone, 3000))
                desk.pressKeys ("Return");
        }, gone, 10000, 3);
    }

    /** Loads the kit preset from the chooser of the program's (topmost) window on LEARN: its first
        pack ("User"), and in it the preset; whether the chooser then shows it. A picture of the
        open chooser goes under that name. */
    bool loadKitPreset (const StandaloneDesk& desk, const ModeTabs& modes, const SessionMap& map, const juce::String& shotName)
    {
        const auto chooser = onScreen (modes, map.chooserArea);

        if (! waitForOnClock ([&] { return modes.isShown (map.learnTab); }, 30000))
            return false;

        desk.parkPointer();
        desk.waitUntilDrawn (chooser);
        const auto unset = desk.grabArea (chooser);

        for (int attempt = 0; attempt < 3 && desk.findWindows ("menu").size() != 2; ++attempt)
        {
            if (desk.findWindows ("menu").empty())
                desk.clickUntil (modes.at (map.chooser), [&] { return desk.findWindows ("menu").size() == 1; });

            desk.pressKeys ("Down Right");
            waitFor ([&] { return desk.findWindows ("menu").size() == 2; }, 8000);
        }

        if (desk.findWindows ("menu").size() != 2)
            return false;

        desk.keepShot (wholeScreen, shotName);
        desk.pressKeys ("Return");
        desk.parkPointer();
        return waitFor ([&] { return desk.findWindows ("menu").empty(); }, 10000)
            && waitForOnClock ([&] { return StandaloneDesk::differ (unset, desk.grabArea (chooser)); }, 10000);
    }
}

//==============================================================================
TEST (StandaloneSession, WhatTheProgramQuitsWithComesBackAtTheNextStart)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "the drum kit " << DrumLoop::kitFolder().getFullPathName()
                     << " (Debian package hydrogen-drumkits) is not installed";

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
    const auto map = mapControls();
    ASSERT_TRUE (saveKitPreset().existsAsFile());
    ASSERT_FALSE (sessionFile().exists());

    //==============================================================================
    watchdog.stage = "first start";
    const auto first = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (first)) << desk.describeProgram (first) << describeScreen (desk);
    auto window = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
    ModeTabs modes { desk, window, map.layoutWidth };

    // The drum loop plays in from here on; the engine learns its sounds over the next bars.
    auto loop = DrumLoop::renderBar (StandaloneDesk::jackRate);
    loop.applyGain (0.5f / juce::jmax (1.0e-6f, loop.getMagnitude (0, loop.getNumSamples())));
    LoopbackProbe probe (desk.jackName, loop, 30 * StandaloneDesk::jackRate);
    ASSERT_TRUE (probe.isOpen() && probe.activate()) << "no JACK client on the test's server " << desk.jackName;
    ASSERT_TRUE (probe.connectSends (probe.portsOf ("Groove Lathe", JackPortIsInput)));
    probe.startRecording();

    watchdog.stage = "loading the preset";
    ASSERT_TRUE (loadKitPreset (desk, modes, map, "standalone-session-01-preset-chooser.png")) << describeScreen (desk);
    desk.keepShot (window, "standalone-session-02-preset-loaded.png");

    // BUILD: the first player's load button opens "Browse Audio"; a kick found there loads into it.
    watchdog.stage = "BUILD";
    ASSERT_TRUE (modes.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (desk);
    const auto waveform = onScreen (modes, map.waveform);
    desk.parkPointer();
    const auto emptyPlayer = desk.grabArea (waveform);

    watchdog.stage = "Browse Audio";
    ASSERT_TRUE (desk.clickUntil (modes.at (map.loadButton), [&] { return desk.anyPanelOpen(); }))
        << "the load button opened no browser\n" << describeScreen (desk);
    const auto browser = StandaloneDesk::centredOnScreen (map.clips.window);
    const auto results = map.clips.resultsArea + browser.getPosition();
    ASSERT_TRUE (desk.waitUntilDrawn (results, 20000)) << describeScreen (desk);

    const auto resultsBefore = desk.grabArea (results);
    desk.click (browser.getPosition() + map.clips.searchField);
    waitFor ([] { return false; }, 500);
    desk.typeText ("kick");
    desk.pressKeys ("Return");
    desk.parkPointer();
    ASSERT_TRUE (waitForOnClock ([&] { return StandaloneDesk::differ (resultsBefore, desk.grabArea (results)); }, 30000))
        << "the results did not change after the search\n" << describeScreen (desk);
    const auto firstRow = juce::Rectangle<int> (map.clips.firstRowName.x - 40, map.clips.firstRowName.y - 8, 120, 16) + browser.getPosition();
    ASSERT_TRUE (desk.waitUntilDrawn (firstRow, 30000)) << "no clip row after the search\n" << describeScreen (desk);
    desk.keepShot (browser, "standalone-session-03-kick-found.png");

    // A double-click fetches the clip, the next loads it and hides the browser (the page's rows
    // go); then the player shows the clip.
    watchdog.stage = "loading the kick";
    const auto rowsGone = [&] { return ! desk.anyPanelOpen() || isOneColour (desk.grabArea (firstRow)); };
    ASSERT_TRUE (StandaloneDesk::repeatUntil ([&] { desk.doubleClick (browser.getPosition() + map.clips.firstRowName); }, rowsGone, 15000, 4))
        << "the browser did not hide after loading the kick\n" << describeScreen (desk);
    ASSERT_TRUE (! desk.anyPanelOpen() || desk.closePanel (map.clips.window)) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return StandaloneDesk::differ (emptyPlayer, desk.grabArea (waveform)); }, 20000))
        << "the player did not show the kick\n" << describeScreen (desk);
    desk.keepShot (window, "standalone-session-04-kick-loaded.png");

    // MIX, "Effects Chain": the first row's menu loads the program's own equaliser.
    watchdog.stage = "MIX";
    ASSERT_TRUE (modes.switchTo (map.mixTab, map.buildTab)) << "MIX did not open\n" << describeScreen (desk);
    ASSERT_TRUE (desk.clickUntil (modes.at (map.chainButton), [&] { return desk.anyPanelOpen(); }))
        << "\"Effects Chain\" opened no window\n" << describeScreen (desk);
    auto chain = desk.panelArea (map.chainWindow);
    ASSERT_TRUE (desk.waitUntilDrawn (map.firstRowArea + chain.getPosition(), 20000)) << describeScreen (desk);
    desk.parkPointer();
    const auto emptyRow = desk.grabArea (map.firstRowArea + chain.getPosition());

    watchdog.stage = "loading the equaliser";
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (desk.findWindows ("menu").empty()
             && ! desk.clickUntil (map.firstRowLoad + chain.getPosition(), [&] { return desk.findWindows ("menu").size() == 1; }))
            continue;

        desk.pressKeys ("Down Down Return");
        desk.parkPointer();

        if (waitForOnClock ([&] { return StandaloneDesk::differ (emptyRow, desk.grabArea (map.firstRowArea + chain.getPosition())); }, 10000))
            break;
    }

    ASSERT_TRUE (StandaloneDesk::differ (emptyRow, desk.grabArea (map.firstRowArea + chain.getPosition())))
        << "the equaliser did not load\n" << describeScreen (desk);
    desk.keepPanelShot (map.chainWindow, "standalone-session-05-effect-loaded.png");
    ASSERT_TRUE (desk.closePanel (map.chainWindow)) << describeScreen (desk);

    // Bars enough to learn from (the server's time, so a slowed program hears as much), then the
    // learned sounds on LEARN.
    watchdog.stage = "learning";
    ASSERT_TRUE (waitFor ([&] { return probe.recordedSamples() >= 12 * StandaloneDesk::jackRate; }, 60000))
        << "the JACK server stopped running the probe";
    ASSERT_TRUE (modes.switchTo (map.learnTab, map.mixTab)) << "LEARN did not open\n" << describeScreen (desk);
    desk.keepShot (window, "standalone-session-06-learned.png");

    // The window's close button quits; the session is in its file.
    watchdog.stage = "first quit";
    ASSERT_EQ (closeWindow (desk, first), 0) << desk.programErrors (first) << describeScreen (desk);
    probe.setSending (false);

    const auto kept = KeptSession::read();
    EXPECT_EQ (kept.preset, "Tape Thump");
    EXPECT_GE (kept.soundsLearned, 2) << "the loop's drums were learned";
    EXPECT_TRUE (kept.clips[0].containsIgnoreCase ("kick")) << kept.clips[0];
    EXPECT_TRUE (kept.clips[1].endsWith ("Snare-4.wav")) << kept.clips[1];
    EXPECT_EQ (kept.productEffect, map.equaliser);

    //==============================================================================
    // The next start, with nothing playing in: the preset's name, the kick in the first player,
    // and the equaliser in the chain show again.
    watchdog.stage = "second start";
    const auto second = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (second)) << desk.describeProgram (second) << describeScreen (desk);
    window = desk.waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (desk);
    modes.window = window;

    // (This start's colours are the ones the first run stored, so its screen is compared with
    // itself only.)
    ASSERT_TRUE (waitForOnClock ([&] { return modes.isShown (map.learnTab); }, 30000)) << describeScreen (desk);
    desk.keepShot (window, "standalone-session-07-restarted-learn.png");

    watchdog.stage = "second start: BUILD";
    ASSERT_TRUE (modes.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (desk);
    desk.keepShot (window, "standalone-session-08-restarted-build.png");

    // The chain's first row holds the equaliser again: it looks unlike the empty row under it.
    watchdog.stage = "second start: Effects Chain";
    ASSERT_TRUE (modes.switchTo (map.mixTab, map.buildTab)) << "MIX did not open\n" << describeScreen (desk);
    ASSERT_TRUE (desk.clickUntil (modes.at (map.chainButton), [&] { return desk.anyPanelOpen(); }))
        << "\"Effects Chain\" opened no window\n" << describeScreen (desk);
    chain = desk.panelArea (map.chainWindow);
    const auto headOf = [&] (juce::Rectangle<int> row) { return desk.grabArea (row.withHeight (28) + chain.getPosition()); };
    ASSERT_TRUE (desk.waitUntilDrawn (map.secondRowArea.withHeight (28) + chain.getPosition(), 20000)) << describeScreen (desk);
    EXPECT_TRUE (waitForOnClock ([&] { desk.parkPointer(); return StandaloneDesk::differ (headOf (map.firstRowArea), headOf (map.secondRowArea)); }, 20000))
        << "the equaliser did not come back\n" << describeScreen (desk);
    desk.keepPanelShot (map.chainWindow, "standalone-session-09-restarted-chain.png");
    ASSERT_TRUE (desk.closePanel (map.chainWindow)) << describeScreen (desk);

    // What it holds is what the first run left: kept again at this quit, it is the same. (Its
    // restore was through by now: the chain, which it restores last, showed the equaliser.)
    watchdog.stage = "second quit";
    ASSERT_EQ (closeWindow (desk, second), 0) << desk.programErrors (second) << describeScreen (desk);

    KeptSession::read().expectSameAs (kept);
}

TEST (StandaloneSession, ADamagedSessionFileStartsFreshWithANoticeAndIsKeptAside)
{
    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, 300, [&desk] { return describeScreen (desk); });

    // What a write cut short might have left (were it not written through a temporary file): the
    // first half of a session.
    juce::MemoryBlock damaged;
    {
        GrooveLatheProc source;
        source.setAsMasterProcessor (true);
        juce::MemoryBlock whole;
        source.getStateInformation (whole);
        damaged = juce::MemoryBlock (whole.getData(), whole.getSize() / 2);
    }

    ASSERT_TRUE (sessionFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (sessionFile().replaceWithData (damaged.getData(), damaged.getSize()));
    const auto setAside = sessionFile().getSiblingFile (sessionFile().getFileName() + ".unreadable");

    // The notice shows while the program comes up (its details name where the file went), and
    // stays over the program's window until it is dismissed.
    watchdog.stage = "start";
    const auto program = desk.startProgram();
    EXPECT_TRUE (waitForNotice (desk, program, SessionKeeper::unreadableNotice, "standalone-session-10-unreadable-notice.png"))
        << describeScreen (desk);
    ASSERT_TRUE (desk.waitForProgram (program)) << desk.describeProgram (program) << describeScreen (desk);
    ASSERT_FALSE (desk.waitForProgramWindow (30000).isEmpty()) << describeScreen (desk);

    // The damaged file is kept aside as it was; the quit keeps this run's session beside it.
    const auto keptAside = [&] { juce::MemoryBlock aside; return setAside.loadFileAsData (aside) && aside == damaged; };
    EXPECT_TRUE (keptAside());

    watchdog.stage = "dismissing the notice";
    EXPECT_FALSE (desk.findWindows (SessionKeeper::unreadableNotice).empty()) << "the notice went by itself\n" << describeScreen (desk);
    EXPECT_TRUE (dismissNotice (desk, SessionKeeper::unreadableNotice)) << describeScreen (desk);
    desk.keepShot (desk.findWindowArea (MySharedData::programSettingsName), "standalone-session-11-fresh-start.png");

    watchdog.stage = "quit";
    ASSERT_EQ (closeWindow (desk, program), 0) << desk.programErrors (program) << describeScreen (desk);

    const auto fresh = readTreeFile (sessionFile());
    EXPECT_TRUE (fresh.hasType ("state"));
    EXPECT_TRUE (fresh.getChildWithName ("GrooveLathe").isValid());
    EXPECT_FALSE (fresh.getChildWithName ("GrooveLathe").hasProperty ("loaded_preset"));
    EXPECT_TRUE (keptAside());
}

TEST (StandaloneSession, APluginThatCrashesOnItsStateCostsOneStartAndTheNextRestoresTheRestWithoutIt)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "the drum kit " << DrumLoop::kitFolder().getFullPathName()
                     << " (Debian package hydrogen-drumkits) is not installed";

    auto desk = std::make_unique<StandaloneDesk>();

    if (const auto why = desk->whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    auto watchdog = std::make_unique<Watchdog> (*desk, 300, [&desk] { return describeScreen (*desk); });

    watchdog->stage = "laying out the controls";
    const auto map = mapControls();
    ASSERT_TRUE (saveKitPreset().existsAsFile());

    // The tests' plug-in that loads and keeps a state, and takes its host down when handed that
    // state back; listed as a scan would list it (it passes one: it loads).
    juce::PluginDescription crasher;
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::File (GL_TEST_PLUGIN_EXTRA_FOLDER).getChildFile ("GlScanStateCrasher.vst3").getFullPathName());
        ASSERT_FALSE (found.isEmpty()) << "the tests' plug-in GlScanStateCrasher is not built";
        crasher = *found[0];
        MySharedData::getInstance()->knownPlugins.addType (crasher);
    }

    // The session of an earlier run: the loop learned, the kit preset's name, a kick in the first
    // player and the preset's snare in the second, and in MIX's "Effects Chain" the program's own
    // equaliser, then the plug-in; the plug-in also in the first player's chain.
    watchdog->stage = "the earlier run";
    {
        DrumLoopRig earlier;
        auto& p = earlier.processor;
        earlier.play (2);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.isAnalysisBehind(); }));
        p.setMetaProperty ("name", "Tape Thump");
        ASSERT_TRUE (p.getPlayer (0)->getClip().loadFromFile (DrumLoop::kitFolder().getChildFile ("Kick-4.wav"), true));
        ASSERT_TRUE (p.getPlayer (1)->getClip().loadFromFile (DrumLoop::kitFolder().getChildFile ("Snare-4.wav"), true));

        auto equaliser = std::make_unique<juce::PluginDescription>();
        auto shared = MySharedData::getInstance();
        GrooveLatheProc::offerOwnEffects (*shared);
        *equaliser = shared->getNativeEffects()[0];
        p.getEffectsHost()->addEffect (std::move (equaliser));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getEffectsHost()->getEffect (0) != nullptr && p.getEffectsHost()->getEffect (0)->isLoaded(); }, 10000));
        p.getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (crasher));
        p.getPlayer (0)->getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (crasher));

        const auto hostsCrasher = [&] (EffectsHost* chain, int slot)
        {
            auto* effect = chain->getEffect (slot);
            return effect != nullptr && effect->isLoaded() && effect->getName() == crasher.name;
        };

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hostsCrasher (p.getEffectsHost(), 1) && hostsCrasher (p.getPlayer (0)->getEffectsHost(), 0); }, 10000));
        ASSERT_TRUE (SessionKeeper (sessionFile()).keep (p).wasOk());

        // The plug-in list the program reads at its start names the plug-in.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return DataRoot::getPluginListFile().loadFileAsString().contains (crasher.name); }, 10000));
    }

    const auto kept = KeptSession::read();
    EXPECT_EQ (kept.preset, "Tape Thump");
    EXPECT_GE (kept.soundsLearned, 2) << "the loop's drums were learned";
    EXPECT_TRUE (kept.clips[0].endsWith ("Kick-4.wav")) << kept.clips[0];
    EXPECT_TRUE (kept.clips[1].endsWith ("Snare-4.wav")) << kept.clips[1];
    EXPECT_EQ (kept.productEffect, map.equaliser);
    ASSERT_EQ (testhelpers::pluginsNamedIn (readTreeFile (sessionFile())).size(), 3);

    juce::MemoryBlock keptBytes;
    ASSERT_TRUE (sessionFile().loadFileAsData (keptBytes));

    //==============================================================================
    // The first start hands the plug-in its state and dies there.
    watchdog->stage = "first start";
    const auto first = desk->startProgram();
    const auto died = waitForExit (first, 120000);
    gallery::writePng (desk->grabScreen(), "standalone-session-14-crashed-start.png");
    ASSERT_EQ (died, 128 + SIGABRT) << desk->programErrors (first) << describeScreen (*desk);
    const auto marker = SessionKeeper (sessionFile()).getRestoringMarker();
    EXPECT_TRUE (marker.loadFileAsString().contains (crasher.name)) << marker.loadFileAsString();

    // A client that died leaves the synchronous JACK server waiting for it; a server of the same
    // name, as the next desk's first, takes its place in JACK's registry.
    watchdog.reset();
    kill (desk->jack, SIGKILL);
    waitpid (desk->jack, nullptr, 0);
    desk->jack = -1;
    desk.reset();
    desk = std::make_unique<StandaloneDesk>();
    ASSERT_TRUE (desk->missing.empty()) << desk->missing;
    watchdog = std::make_unique<Watchdog> (*desk, 300, [&desk] { return describeScreen (*desk); });

    //==============================================================================
    // The next start comes up with the rest of the session and names the plug-in it left out,
    // until that is dismissed.
    watchdog->stage = "second start";
    const auto notice = SessionKeeper::leftOutNotice (juce::StringArray (crasher.name));
    const auto second = desk->startProgram();
    ASSERT_TRUE (waitForNotice (*desk, second, notice, "standalone-session-15-plugin-left-out-notice.png"))
        << desk->describeProgram (second) << describeScreen (*desk);
    ASSERT_TRUE (desk->waitForProgram (second)) << desk->describeProgram (second) << describeScreen (*desk);
    const auto window = desk->waitForProgramWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << describeScreen (*desk);

    // The restore is through (its marker gone) and the notice still there.
    EXPECT_TRUE (waitForOnClock ([&] { return ! marker.exists(); }, 60000)) << marker.loadFileAsString();
    EXPECT_FALSE (desk->findWindows (notice.toStdString()).empty()) << "the notice went by itself\n" << describeScreen (*desk);
    ASSERT_TRUE (dismissNotice (*desk, notice)) << describeScreen (*desk);

    // The session as it was, plug-in and all, is kept aside.
    juce::MemoryBlock aside;
    EXPECT_TRUE (sessionFile().getSiblingFile ("Groove Lathe.session.crashed").loadFileAsData (aside) && aside == keptBytes);

    const ModeTabs modes { *desk, window, map.layoutWidth };
    ASSERT_TRUE (waitForOnClock ([&] { return modes.isShown (map.learnTab); }, 30000)) << describeScreen (*desk);
    desk->keepShot (window, "standalone-session-16-restored-without-plugin-learn.png");

    watchdog->stage = "second start: BUILD";
    ASSERT_TRUE (modes.switchTo (map.buildTab, map.learnTab)) << "BUILD did not open\n" << describeScreen (*desk);
    desk->keepShot (window, "standalone-session-17-restored-without-plugin-build.png");

    // MIX's chain: the equaliser in its first row again.
    watchdog->stage = "second start: Effects Chain";
    ASSERT_TRUE (modes.switchTo (map.mixTab, map.buildTab)) << "MIX did not open\n" << describeScreen (*desk);
    ASSERT_TRUE (desk->clickUntil (modes.at (map.chainButton), [&] { return desk->anyPanelOpen(); }))
        << "\"Effects Chain\" opened no window\n" << describeScreen (*desk);
    const auto chain = desk->panelArea (map.chainWindow);
    const auto headOf = [&] (juce::Rectangle<int> row) { return desk->grabArea (row.withHeight (28) + chain.getPosition()); };
    ASSERT_TRUE (desk->waitUntilDrawn (map.secondRowArea.withHeight (28) + chain.getPosition(), 20000)) << describeScreen (*desk);
    EXPECT_TRUE (waitForOnClock ([&] { desk->parkPointer(); return StandaloneDesk::differ (headOf (map.firstRowArea), headOf (map.secondRowArea)); }, 20000))
        << "the equaliser did not come back\n" << describeScreen (*desk);
    desk->keepPanelShot (map.chainWindow, "standalone-session-18-restored-without-plugin-chain.png");
    ASSERT_TRUE (desk->closePanel (map.chainWindow)) << describeScreen (*desk);

    // What the quit keeps is the earlier run's session but for the plug-in.
    watchdog->stage = "second quit";
    ASSERT_EQ (closeWindow (*desk, second), 0) << desk->programErrors (second) << describeScreen (*desk);

    KeptSession::read().expectSameAs (kept);
    EXPECT_EQ (testhelpers::pluginsNamedIn (readTreeFile (sessionFile())), juce::StringArray (map.equaliser));
    EXPECT_FALSE (marker.exists());
}

TEST (StandaloneSession, OfTwoCopiesRunningAtOnceTheLastToQuitIsKept)
{
    StandaloneDesk desk;

    if (const auto why = desk.whyItCannotDrive(); ! why.empty())
        GTEST_SKIP() << why;

    Watchdog watchdog (desk, 400, [&desk] { return describeScreen (desk); });

    watchdog.stage = "laying out the controls";
    const auto map = mapControls();
    ASSERT_TRUE (saveKitPreset().existsAsFile());

    // Two copies, one window over the other (the same size, in the middle of the screen).
    watchdog.stage = "starting two copies";
    const auto first = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (first)) << desk.describeProgram (first) << describeScreen (desk);
    ASSERT_FALSE (desk.waitForProgramWindow (30000).isEmpty()) << describeScreen (desk);

    const auto second = desk.startProgram();
    const auto programWindows = [&]
    {
        int n = 0;

        for (const auto& w : desk.findWindows (MySharedData::programSettingsName))
            n += w.getWidth() >= 500 ? 1 : 0;

        return n;
    };

    ASSERT_TRUE (waitForOnClock ([&] { return programWindows() == 2 || hasEnded (second); }, 60000) && programWindows() == 2)
        << desk.describeProgram (second) << describeScreen (desk);
    const auto window = desk.waitForProgramWindow (30000);
    const ModeTabs modes { desk, window, map.layoutWidth };

    // The copy on top loads the kit preset and quits first: the file holds its session.
    watchdog.stage = "the copy on top";
    ASSERT_TRUE (loadKitPreset (desk, modes, map, "standalone-session-12-two-copies-chooser.png")) << describeScreen (desk);
    desk.keepShot (window, "standalone-session-13-two-copies-preset.png");
    ASSERT_TRUE (closeWindowUntil (desk, [&] { return hasEnded (first) || hasEnded (second); })) << describeScreen (desk);
    const auto firstToQuit = hasEnded (first) ? first : second, lastToQuit = firstToQuit == first ? second : first;
    EXPECT_EQ (waitForExit (firstToQuit, 30000), 0) << desk.programErrors (firstToQuit);
    EXPECT_EQ (KeptSession::read().preset, "Tape Thump");

    // The other one, as it started, quits last: its session is the one kept, whole.
    watchdog.stage = "the other copy";
    EXPECT_EQ (closeWindow (desk, lastToQuit), 0) << desk.programErrors (lastToQuit) << describeScreen (desk);
    const auto kept = readTreeFile (sessionFile());
    EXPECT_TRUE (kept.getChildWithName ("GrooveLathe").isValid()) << kept.toXmlString();
    EXPECT_EQ (KeptSession::read().preset, juce::String());

    // No temporary file is left beside it.
    juce::StringArray beside;

    for (const auto& f : sessionFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "Groove Lathe.session*"))
        beside.add (f.getFileName());

    EXPECT_EQ (beside, juce::StringArray ("Groove Lathe.session"));
}

TEST (StandaloneSession, AScannerWorkerNeitherReadsNorWritesTheSessionFile)
{
    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    // A file the program would set aside when it read it, and replace at its quit.
    const juce::MemoryBlock stored ("not a session", 13);
    ASSERT_TRUE (sessionFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (sessionFile().replaceWithData (stored.getData(), stored.getSize()));
    const auto modified = sessionFile().getLastModificationTime();

    const pid_t worker = desk.startProgram ({ "QmScanner" });
    EXPECT_GE (waitForExit (worker, 60000), 0) << "the worker did not end";

    juce::MemoryBlock now;
    EXPECT_TRUE (sessionFile().loadFileAsData (now) && now == stored);
    EXPECT_EQ (sessionFile().getLastModificationTime(), modified);
    EXPECT_FALSE (sessionFile().getSiblingFile (sessionFile().getFileName() + ".unreadable").exists());
}
