// The waveform of a sample player and its navigator, driven headless as a user would: layout
// of the load button and cue markers, the outline's build rules, the compact bar, audition and
// scrub with the mouse, and what drops load (and what they may never write).

#include <gtest/gtest.h>

#include <atomic>

#include "ControlTestKit.h"
#include "LocalHttpServer.h"
#include "PlayerRig.h"

#include "framework/DataRoot.h"
#include "editor/WaveNavigator.h"
#include "editor/Screen.h"
#include "editor/WaveformViewer.h"

using namespace controltest;
using testhelpers::LocalHttpServer;

namespace
{
    constexpr int clipSamples = playertest::bar;

    /** A player with a constant clip and a viewer on it. */
    struct ViewerRig : playertest::PlayerRig
    {
        explicit ViewerRig (int samples = clipSamples, int w = 300, int h = 100)
            : playertest::PlayerRig (samples), viewer (&player)
        {
            viewer.setSize (w, h);
            viewer.updateView();
        }

        /** Runs blocks until the player has started or played that many. */
        void runBlocks (int n)
        {
            for (int i = 0; i < n; ++i)
                run();
        }

        WaveformViewer viewer;
    };

    juce::File writeTextFile (const juce::String& name)
    {
        auto f = testhelpers::testHome().getChildFile (name);
        f.replaceWithText ("not audio");
        return f;
    }
}

TEST (WaveformViewer, LoadButtonAndMarkersFollowTheContent)
{
    {
        playertest::PlayerRig empty;
        WaveformViewer viewer (&empty.player);
        viewer.setSize (300, 100);
        viewer.updateView();

        // Empty: the load button sits just above the middle, a quarter of the height square.
        EXPECT_EQ (viewer.loadButton.getBounds(), juce::Rectangle<int> (138, 25, 25, 25));
        EXPECT_FALSE (viewer.loadButton.getToggleState());

        for (auto* marker : viewer.indicators)
            EXPECT_FALSE (marker->isVisible());
    }

    ViewerRig rig;
    auto& cues = rig.player.getCues();

    for (int i = 0; i < CueControl::numCues; ++i)
        cues.setCue (i, -1.0f);

    cues.setCue (0, 0.5f);
    cues.setCue (1, 0.0f);      // exactly at the view's start
    cues.setCue (2, 1.0f);      // exactly at its end
    rig.viewer.updateView();

    EXPECT_TRUE (rig.viewer.loadButton.getToggleState());
    EXPECT_EQ (rig.viewer.loadButton.getBounds(), juce::Rectangle<int> (280, 2, 18, 18));

    EXPECT_TRUE (rig.viewer.indicators[0]->isVisible());
    EXPECT_EQ (rig.viewer.indicators[0]->getBounds(), juce::Rectangle<int> (140, 1, 20, 98));
    EXPECT_TRUE (rig.viewer.indicators[1]->isVisible());
    EXPECT_EQ (rig.viewer.indicators[1]->getX(), -6);
    EXPECT_TRUE (rig.viewer.indicators[2]->isVisible());
    EXPECT_EQ (rig.viewer.indicators[2]->getX(), 286);

    // Each number is written inside the viewer: at either end beside the line rather than cut
    // in half by the viewer's edge; in the middle centred on it.
    for (int i = 0; i < 3; ++i)
    {
        auto* marker = rig.viewer.indicators[i];
        const auto label = marker->getLabelArea() + marker->getPosition();
        EXPECT_TRUE (rig.viewer.getLocalBounds().contains (label)) << "cue " << i << ": " << label.toString();
    }

    EXPECT_EQ (rig.viewer.indicators[0]->getLabelArea(), juce::Rectangle<int> (0, 0, 20, 15));

    for (int i = 3; i < CueControl::numCues; ++i)
        EXPECT_FALSE (rig.viewer.indicators[i]->isVisible()) << "unset cue " << i;

    // Delete (or Backspace) on a focused marker unsets its cue; it goes at the next placement.
    auto* marker = rig.viewer.indicators[0];
    EXPECT_FALSE (marker->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), marker));
    EXPECT_FLOAT_EQ (cues.getCue (0), -1.0f);
    marker->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey), marker);
    rig.viewer.updateView();
    EXPECT_FALSE (marker->isVisible());

    // Dragging a marker moves its cue, held within the clip.
    auto* second = rig.viewer.indicators[1];
    second->mouseDrag (mouseAt (*second, { 5000.0f, 10.0f }));
    EXPECT_FLOAT_EQ (cues.getCue (1), 1.0f);
    second->mouseDrag (mouseAt (*second, { -5000.0f, 10.0f }));
    EXPECT_FLOAT_EQ (cues.getCue (1), 0.0f);

    // Pressing a marker selects it (and only it).
    rig.viewer.indicators[2]->mouseDown (mouseAt (*rig.viewer.indicators[2], { 5.0f, 5.0f }));
    EXPECT_EQ (rig.viewer.selectedIndicator, 2);
    EXPECT_TRUE (rig.viewer.indicators[2]->selected);
    EXPECT_FALSE (rig.viewer.indicators[0]->selected);
}

TEST (WaveformViewer, OutlineBuildRules)
{
    // Too narrow or too low: no outline at all.
    for (auto size : { juce::Point<int> (19, 100), juce::Point<int> (300, 9) })
    {
        ViewerRig rig (clipSamples, size.x, size.y);
        rig.viewer.buildWaveformPath();
        EXPECT_EQ (rig.viewer.numPathBuilds, 0);
        EXPECT_TRUE (rig.viewer.waveformPath.isEmpty());
    }

    // Fewer than 100 samples in view: the outline is only its start point.
    {
        ViewerRig rig (99);
        rig.viewer.buildWaveformPath();
        EXPECT_EQ (rig.viewer.numPathBuilds, 1);
        EXPECT_TRUE (rig.viewer.waveformPath.isEmpty());
    }

    ViewerRig rig;
    rig.viewer.buildWaveformPath();
    ASSERT_EQ (rig.viewer.numPathBuilds, 1);
    ASSERT_FALSE (rig.viewer.waveformPath.isEmpty());

    // A constant clip at -6 dB: (-6 + 48) / 51 of the half height above and below the middle.
    const auto bounds = rig.viewer.waveformPath.getBounds();
    const float level = (20.0f * std::log10 (0.5f) + 48.0f) / 51.0f;
    const float sy = 92.0f / 100.0f;    // the navigator exists (hidden): 8 pixels of inset
    EXPECT_NEAR (bounds.getY(), 4.0f + (50.0f - level * 50.0f) * sy, 1.5f);
    EXPECT_NEAR (bounds.getBottom(), 4.0f + (50.0f + level * 50.0f) * sy, 1.5f);

    // The same inputs build nothing; a new size does.
    rig.viewer.buildWaveformPath();
    EXPECT_EQ (rig.viewer.numPathBuilds, 1);
    rig.viewer.setSize (320, 100);
    rig.viewer.buildWaveformPath();
    EXPECT_EQ (rig.viewer.numPathBuilds, 2);

    // While the player is armed to record, every call rebuilds.
    rig.player.armToRec = true;
    rig.viewer.buildWaveformPath();
    rig.viewer.buildWaveformPath();
    EXPECT_EQ (rig.viewer.numPathBuilds, 4);
    rig.player.armToRec = false;

    // A view that is not on screen builds nothing by itself (only when asked to above).
    rig.viewer.setSize (340, 100);
    rig.viewer.rebuildWaveformPath();
    EXPECT_EQ (rig.viewer.numPathBuilds, 4);
}

TEST (WaveformViewer, CompactViewIsAProgressBarOnly)
{
    ViewerRig rig (clipSamples, 300, 30);
    rig.viewer.updateView();

    for (auto* child : rig.viewer.getChildren())
        EXPECT_FALSE (child->isVisible());

    EXPECT_FALSE (rig.viewer.isOpaque());

    rig.viewer.setSize (300, 31);
    rig.viewer.updateView();
    EXPECT_TRUE (rig.viewer.loadButton.isVisible());
    EXPECT_TRUE (rig.viewer.isOpaque());

    // Narrower than 70 pixels the view paints nothing at all; from 70 on it fills itself.
    for (int w : { 69, 70 })
    {
        rig.viewer.setSize (w, 100);
        juce::Image image (juce::Image::ARGB, w, 100, true);
        juce::Graphics g (image);
        rig.viewer.paint (g);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        EXPECT_EQ (pixels.getPixelColour (30, 50).getAlpha() == 0, w < 70) << w;
    }
}

TEST (WaveformViewer, PressAuditionsDragScrubsReleaseLetsGo)
{
    ViewerRig rig;
    auto& player = rig.player;
    auto& viewer = rig.viewer;
    player.getParam (SamplePlayer::syncPositionParam)->setNormalisedValue (1.0f, false);

    EXPECT_EQ (viewer.getPlayHeadX(), -1.0f);

    // A press at a third of the way: the clip starts there and the player is the active one.
    const int before = player.getNumRequests();
    viewer.mouseDown (mouseAt (viewer, { 100.0f, 50.0f }));
    ASSERT_EQ (player.getNumRequests(), before + 1);
    EXPECT_EQ (player.getRequests().getLast().clipPosition, (int) (clipSamples * 100.0 / 300.0));
    EXPECT_TRUE (player.isScrubbing());
    EXPECT_EQ (player.getParam (SamplePlayer::syncPositionParam)->getCurrentValue(), 0.0f);
    EXPECT_TRUE (player.isActiveProcessor());

    rig.runBlocks (2);
    ASSERT_TRUE (player.isPlaying());
    EXPECT_NEAR (viewer.getPlayHeadX(), player.getPlayPosition() / clipSamples * 300.0f, 0.5f);
    EXPECT_GT (viewer.getPlayHeadX(), 0.0f);

    // A drag sets the place the player chases; the timer steers the rate towards it.
    viewer.mouseDrag (mouseAt (viewer, { 250.0f, 50.0f }, left(), { 100.0f, 50.0f }, true));
    EXPECT_NEAR (viewer.scrubTarget, clipSamples * 250.0 / 300.0, 1.0);
    EXPECT_TRUE (viewer.isTimerRunning());
    EXPECT_EQ (viewer.getTimerInterval(), WaveformViewer::scrubTimerMs);

    // The release puts "Freq" back to 1 and ends the scrub; the timer has nothing left to do.
    viewer.mouseUp (mouseAt (viewer, { 250.0f, 50.0f }, {}, { 100.0f, 50.0f }, true));
    EXPECT_EQ (viewer.scrubTarget, -1.0);
    EXPECT_FALSE (viewer.isTimerRunning());
    EXPECT_FALSE (player.isScrubbing());
    EXPECT_FLOAT_EQ (player.getParam (SamplePlayer::freqParam)->getCurrentValue(), 1.0f);

    // A press that began on a child (a marker) does nothing on the view.
    const int requests = player.getNumRequests();
    auto* marker = viewer.indicators[0];
    viewer.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f },
                                        left(), 1.0f, 0, 0, 0, 0, &viewer, marker, juce::Time::getCurrentTime(),
                                        { 10.0f, 10.0f }, juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ (player.getNumRequests(), requests);
}

TEST (WaveformViewer, PlayHeadGlowFollowsTheRate)
{
    ViewerRig rig;
    rig.player.trigger (clipSamples / 2, 1.0f, false);
    rig.runBlocks (1);
    ASSERT_TRUE (rig.player.isPlaying());
    EXPECT_GT (rig.player.getPlaybackRate(), 0.0f);

    // Painting with the head in view runs the trail; a rate of 0 or below runs the other branches.
    rig.viewer.buildWaveformPath();
    const auto moving = snapshot (rig.viewer);

    rig.player.getParam (SamplePlayer::freqParam)->setValueInUnits (-1.0f);
    rig.runBlocks (6);
    const auto backwards = snapshot (rig.viewer);
    EXPECT_LT (rig.player.getPlaybackRate(), 0.0f);
    EXPECT_GT (pixelsDiffering (moving, backwards), 0);
}

TEST (WaveformViewer, DroppedFilesGoThroughThePlayersAudioCheck)
{
    ViewerRig empty (0);
    auto& viewer = empty.viewer;

    // Not audio: ignored by the view and by the navigator alike.
    const auto text = writeTextFile ("notes.txt");
    viewer.filesDropped ({ text.getFullPathName() }, 10, 10);
    viewer.navigator->filesDropped ({ text.getFullPathName() }, 10, 10);
    testhelpers::pumpMessages (100);
    EXPECT_FALSE (empty.player.getClip().isLoading());
    EXPECT_EQ (empty.player.getClip().getFile(), juce::File());

    // A hover outlines the empty view until the drop.
    viewer.fileDragEnter ({ text.getFullPathName() }, 5, 5);
    EXPECT_TRUE (viewer.dragHover);
    viewer.fileDragExit ({});
    EXPECT_FALSE (viewer.dragHover);

    // Audio dropped on the navigator loads into the player.
    const auto clip = playertest::writeConstantClip (4800, 0.25f);
    viewer.navigator->filesDropped ({ clip.getFullPathName() }, 10, 10);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return empty.player.isClipReady(); }, 10000));
    EXPECT_EQ (empty.player.getClip().getFile(), clip);
}

TEST (WaveformViewer, DragDescriptions)
{
    const struct { const char* description; bool accepted; } cases[] = {
        { "File Tree", true }, { "Sample", true }, { "drum", true }, { "/abs/path/kick.wav", true },
        { "https://example.com/API/Media/kick.wav", true }, { "example.com/kick.wav", true },
        { "relative/kick.wav", false }, { "just words", false }, { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WaveformViewer::isAcceptedDescription (c.description), c.accepted) << c.description;

    ViewerRig rig (0);
    auto& viewer = rig.viewer;

    // "Sample" and "drum" are accepted and load nothing; so is a path of something not audio.
    EXPECT_FALSE (viewer.loadDescription ("Sample", nullptr));
    EXPECT_FALSE (viewer.loadDescription ("drum", nullptr));
    EXPECT_FALSE (viewer.loadDescription (writeTextFile ("a.txt").getFullPathName(), nullptr));

    // A file tree of the browser: its selected file loads.
    const auto clip = playertest::writeConstantClip (4800, 0.25f);
    juce::TimeSliceThread thread ("tree");
    juce::DirectoryContentsList list (nullptr, thread);
    juce::FileTreeComponent tree (list);
    tree.setRootItemVisible (false);
    list.setDirectory (clip.getParentDirectory(), false, true);
    thread.startThread();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! list.isStillLoading(); }));
    tree.refresh();
    tree.setSelectedFile (clip);
    ASSERT_EQ (tree.getSelectedFile (0), clip);

    juce::DragAndDropTarget::SourceDetails details ("File Tree", &tree, { 5, 5 });
    EXPECT_TRUE (viewer.isInterestedInDragSource (details));
    viewer.itemDropped (details);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.isClipReady(); }, 10000));
    EXPECT_EQ (rig.player.getClip().getFile(), clip);
    thread.stopThread (1000);
}

TEST (WaveformViewer, WebDropsStayInsideTheDownloadFolder)
{
    std::atomic<int> served { 0 };
    LocalHttpServer server ([&] (const LocalHttpServer::Request&)
    {
        ++served;
        return LocalHttpServer::text ("RIFF");
    });
    ASSERT_TRUE (server.isListening());

    ViewerRig rig (0);
    auto& viewer = rig.viewer;
    const auto base = server.getBaseAddress();

    // A file already in the download folder loads at once, without a request.
    const auto local = DataRoot::getDownloadsFolder().getChildFile ("API/Media/3/Kit/snare.wav");
    local.getParentDirectory().createDirectory();
    ASSERT_TRUE (playertest::writeConstantClip (4800, 0.25f).copyFileTo (local));
    EXPECT_TRUE (viewer.loadDescription (base + "API/Media/3/Kit/snare.wav", nullptr));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.isClipReady(); }, 10000));
    EXPECT_EQ (rig.player.getClip().getFile(), local);
    EXPECT_EQ (served, 0);

    // An address whose path climbs out of the download folder is not fetched, and nothing is
    // written outside the data root; neither is a file the player could not load.
    const auto outside = DataRoot::getUserRoot().getParentDirectory().getChildFile ("escaped.wav");
    EXPECT_FALSE (viewer.loadDescription (base + "..%2F..%2F..%2Fescaped.wav", nullptr));
    EXPECT_FALSE (viewer.loadDescription (base + "API/Media/run.sh", nullptr));
    testhelpers::pumpMessages (300);
    EXPECT_EQ (served, 0);
    EXPECT_FALSE (outside.exists());
    EXPECT_FALSE (DataRoot::getDownloadsFolder().getChildFile ("API/Media/run.sh").exists());

    // An audio file not yet here is fetched into the download folder.
    EXPECT_TRUE (viewer.loadDescription (base + "API/Media/3/Kit/hat.wav", nullptr));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return served == 1; }, 10000));

    // The download lands in the download folder (its reply is no audio) before the player goes.
    const auto fetched = DataRoot::getDownloadsFolder().getChildFile ("API/Media/3/Kit/hat.wav");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return fetched.getSize() == 4; }, 10000));
    testhelpers::pumpMessages (300);
}

TEST (WaveformViewer, LoadButtonClearsOrLetsTheUserBrowse)
{
    ViewerRig rig;
    auto& viewer = rig.viewer;

    // Holding a clip: a click clears the player.
    viewer.buttonClicked (&viewer.loadButton);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.player.hasContent(); }));
    EXPECT_FALSE (viewer.loadButton.getToggleState());

    // Empty: a click opens the content browser, but only over a window (the standalone drive
    // opens it for real); off screen nothing opens and the player stays empty.
    const auto screensBefore = Screen::getNumOpen();
    viewer.buttonClicked (&viewer.loadButton);
    testhelpers::pumpMessages (50);
    EXPECT_EQ (Screen::getNumOpen(), screensBefore);
    EXPECT_FALSE (rig.player.hasContent());

    // A file handed to the view loads; a missing one changes nothing.
    viewer.clipChosen (juce::File ("/nonexistent/clip.wav"));
    EXPECT_FALSE (rig.player.hasContent());
    viewer.clipChosen (rig.clipFile);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.isClipReady(); }, 10000));
}

TEST (WaveNavigator, DragsMoveAndZoomTheWindow)
{
    const struct { double pressLength; float dy, x; double start, length; } cases[] = {
        { 1.0,  142.5f, 150.0f, 0.475, 0.05 },     // far enough down: the shortest window
        { 1.0,  400.0f, 150.0f, 0.475, 0.05 },     // and never shorter
        { 0.25, 0.0f,   300.0f, 0.75,  0.25 },     // far right: the window ends at the clip's end
        { 0.25, 0.0f,   0.0f,   0.0,   0.25 },     // far left
        { 0.5,  -150.0f, 150.0f, 0.0,  1.0 },      // dragging up zooms out to the whole clip
    };

    for (const auto& c : cases)
    {
        const auto window = WaveNavigator::dragWindow (c.pressLength, c.dy, c.x, 300.0f);
        EXPECT_NEAR (window.getStart(), c.start, 1e-6) << c.dy << " " << c.x;
        EXPECT_NEAR (window.getLength(), c.length, 1e-6) << c.dy << " " << c.x;
    }

    playertest::PlayerRig rig (4800);
    WaveNavigator navigator (&rig.player);
    navigator.setSize (300, 40);
    int changes = 0;

    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& n) : count (n) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (changes);

    navigator.addChangeListener (&counter);
    navigator.mouseDown (mouseAt (navigator, { 150.0f, 10.0f }));
    navigator.mouseDrag (mouseAt (navigator, { 150.0f, 70.0f }, left(), { 150.0f, 10.0f }, true));
    EXPECT_NEAR (navigator.windowLength, 0.6, 1e-6);
    testhelpers::pumpMessages (50);
    EXPECT_EQ (changes, 1);
    navigator.removeChangeListener (&counter);

    // The shown file is set once; the same file again changes nothing.
    EXPECT_EQ (navigator.getSourceFile(), rig.clipFile.getFullPathName());
    navigator.stopTimer();
    navigator.setSourceFile (rig.clipFile.getFullPathName());
    EXPECT_FALSE (navigator.isTimerRunning());
}

TEST (WaveformViewer, LongClipsGetTheNavigatorAndItsWindow)
{
    // Just over a minute of audio.
    const int samples = (int) (61.0 * playertest::rate);
    ViewerRig rig (samples, 400, 120);
    ASSERT_TRUE (rig.player.isLongClip());

    EXPECT_TRUE (rig.viewer.navigator->isVisible());
    EXPECT_EQ (rig.viewer.navigator->getBounds(), juce::Rectangle<int> (1, 90, 398, 30));

    // The viewer takes the navigator's window as its view.
    rig.viewer.navigator->windowStart = 0.5;
    rig.viewer.navigator->windowLength = 0.25;
    rig.viewer.updateView();
    EXPECT_FLOAT_EQ (rig.viewer.viewStart, 0.5f);
    EXPECT_FLOAT_EQ (rig.viewer.viewLength, 0.25f);
    EXPECT_NEAR (rig.viewer.clipPositionForX (0.0f), samples * 0.5, 1.0);
    EXPECT_NEAR (rig.viewer.clipPositionForX (400.0f), samples * 0.75, 1.0);

    // The navigator draws the clip once its thumbnail has read it.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.viewer.navigator->getThumbnail().isFullyLoaded(); }, 20000));
}
