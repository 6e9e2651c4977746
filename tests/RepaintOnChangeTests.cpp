#include <gtest/gtest.h>

#include "AnalysisViewRig.h"
#include "ControlTestKit.h"
#include "PixelCompare.h"
#include "RepaintCounter.h"
#include "TestHelpers.h"

#include "editor/AP_Layout.h"
#include "editor/FFT_BinsGraph.h"
#include "editor/FingerprintBox.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/SmokeGraph.h"
#include "editor/StepSeqViewer.h"
#include "framework/AudioNode.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/DrawingHelpers.h"
#include "ui/SharedTicker.h"
#include "ui/StyleSheet.h"

#include <cstring>

// What the views ask of the display: a view whose content did not change asks for nothing, one
// whose data changed asks for what changed, and the artwork kept between frames is drawn again
// when what it shows changes (size, colour scheme). Frames and ticks are driven by the test, not
// by time; repaint requests are counted through the component's cached-image hook.

namespace
{
    /** Frames of a view at the display's pace, with paints after the frames that asked for one.
        The test runs no message loop, so the program's own frame clock never ticks the view; the
        frames' clock runs far ahead of the real one. */
    struct Frames
    {
        explicit Frames (SyncRepaintComponent& v)
            : view (v), counter (RepaintCounter::install (v)), seconds (juce::jmax (1.0e7, v.lastRepaintSeconds)) {}

        /** One frame; true when it asked for a repaint (the view is then painted). */
        bool next()
        {
            seconds += 0.03;
            const int before = counter.requests;
            view.repaintIfDue (seconds);

            if (counter.requests == before)
                return false;

            AnalysisViewRig::paint (view);
            return true;
        }

        /** Frames until one asks for nothing (at most limit); true when that happened. */
        bool settle (int limit = 10)
        {
            for (int i = 0; i < limit; ++i)
                if (! next())
                    return true;

            return false;
        }

        SyncRepaintComponent& view;
        RepaintCounter& counter;
        double seconds;
    };
}

//==============================================================================
TEST (RepaintOnChange, TheAnalysisGraphAsksForNothingWhileTheBarStandsAndForTheNewColumnsAsItMovesOn)
{
    AnalysisViewRig rig;
    FFT_BinsGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 600, 200 });
    // Half way through the second bar, so that a sixteenth more does not wrap.
    rig.loop.play (1);
    rig.loop.playSamples (rig.loop.bar.getNumSamples() / 2);

    // Both modes: the loudness curve with its hit colours, and a spectrogram.
    for (int mode : { (int) FFT_BinsGraph::audioMode, (int) FFT_BinsGraph::melMode })
    {
        SCOPED_TRACE ("mode " + std::to_string (mode));
        graph.modeSelector.setSelectedId (mode, juce::dontSendNotification);
        Frames frames (graph);

        // Stopped: once drawn, nothing to show anew however many frames pass.
        rig.setPlaying (false);
        ASSERT_TRUE (frames.settle());
        frames.counter.reset();

        for (int i = 0; i < 60; ++i)
            frames.next();

        EXPECT_EQ (frames.counter.requests, 0);

        // Playing: a sixteenth of a bar more is analysed; only its stretch and the play-head line
        // are asked for, not the whole graph.
        rig.setPlaying (true);
        ASSERT_TRUE (frames.settle());
        frames.counter.reset();
        rig.loop.playSamples (rig.loop.bar.getNumSamples() / 16);
        frames.next();

        EXPECT_GT (frames.counter.requests, 0);
        EXPECT_LT (frames.counter.coveredPixels(), 600 * 200 / 3);
    }
}

TEST (RepaintOnChange, TheSmokeChartSettlesInSilenceAndMovesAgainWithNewBands)
{
    AnalysisViewRig rig;
    SmokeGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 520, 180 });
    auto& counter = RepaintCounter::install (graph);

    // A bar of drums drawn into the chart, then nothing new comes: the smoke drifts and fades until
    // the picture no longer changes.
    rig.loop.play (1);
    rig.processor.setDisplayCursor (rig.processor.getAnalysisCursor());

    int ticks = 0;

    for (; ticks < 600 && ! graph.isSettled(); ++ticks)
        graph.timerCallback();

    ASSERT_TRUE (graph.isSettled()) << "after " << ticks << " ticks";

    counter.reset();
    const auto still = graph.getChartImage().createCopy();

    for (int i = 0; i < 60; ++i)
        graph.timerCallback();

    EXPECT_EQ (counter.requests, 0);
    EXPECT_TRUE (testhelpers::samePixels (still, graph.getChartImage()));

    // Frames analysed since bring bands to draw: the chart moves and repaints again.
    rig.loop.playSamples (rig.loop.bar.getNumSamples() / 4);
    rig.processor.setDisplayCursor (rig.processor.getAnalysisCursor());
    graph.timerCallback();

    EXPECT_FALSE (graph.isSettled());
    EXPECT_GT (counter.requests, 0);
    EXPECT_FALSE (testhelpers::samePixels (still, graph.getChartImage()));
}

TEST (RepaintOnChange, AFingerprintBoxRepaintsForAFlashUntilItHasFaded)
{
    AnalysisViewRig rig;
    FingerprintBox box (rig.processor, 2);
    rig.hold (box, { 0, 0, 200, 56 });
    auto& counter = RepaintCounter::install (box);
    auto* slot = rig.processor.getMatcher().getSlot (2);
    slot->ready = true;

    // Drawn once, it has nothing new to show.
    for (int i = 0; i < 20; ++i)
        if (box.wouldDrawSomethingNew())
            AnalysisViewRig::paint (box);

    counter.reset();

    for (int i = 0; i < 40; ++i)
        box.timerCallback();

    EXPECT_EQ (counter.requests, 0);

    // A hit flashes it; the flash fades over some repaints and then the box is still again.
    slot->triggered = true;
    int repaints = 0;

    for (int i = 0; i < 200; ++i)
    {
        const int before = counter.requests;
        box.timerCallback();

        if (counter.requests > before)
        {
            ++repaints;
            AnalysisViewRig::paint (box);
        }
    }

    EXPECT_GE (repaints, 3) << "the flash and its fade";
    EXPECT_LT (repaints, 40);
    EXPECT_FALSE (box.wouldDrawSomethingNew());

    // Another slot state (a new name, a new fingerprint) asks for a repaint.
    counter.reset();
    rig.processor.selectFingerprintSlot (2);
    box.timerCallback();
    EXPECT_GT (counter.requests, 0);
}

TEST (RepaintOnChange, AMeterOfASilentStripStandsStillAndFollowsASound)
{
    AnalysisViewRig rig;
    AudioNode strip { "Beats" };
    strip.prepare (48000.0, 480);
    AudioLevelIndicator meter (&strip, "BEATS");
    rig.hold (meter, { 0, 0, 30, 120 });
    meter.setLayoutMode (false);
    Frames frames (meter);

    const auto play = [&strip] (float peak)
    {
        juce::AudioBuffer<float> block (2, 480);

        for (int b = 0; b < 10; ++b)
        {
            for (int i = 0; i < 480; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, peak * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) (b * 480 + i) / 48000.0f));

            strip.process (block);
        }
    };

    play (0.0f);
    ASSERT_TRUE (frames.settle());
    frames.counter.reset();

    for (int i = 0; i < 60; ++i)
        frames.next();

    EXPECT_EQ (frames.counter.requests, 0) << "silence";

    // A sound lifts the bars; when it stops they fall back, the peak marks with them, and the
    // meter is still again.
    play (0.5f);
    EXPECT_TRUE (frames.next());
    play (0.0f);
    EXPECT_TRUE (frames.settle (400));
}

TEST (RepaintOnChange, TheStepGridRepaintsOnlyTheCursorStripAndTheRowsWhenTheNotesChange)
{
    AnalysisViewRig rig;
    auto& pattern = rig.processor.getPattern();
    juce::MidiKeyboardState keys;
    StepSeqViewer grid (keys, pattern);
    grid.showKeyboard = false;
    rig.hold (grid, { 0, 0, 600, 240 });
    auto& counter = RepaintCounter::install (grid);

    // Stopped: after the first tick nothing moves.
    rig.setPlaying (false);
    grid.timerCallback();
    counter.reset();

    for (int i = 0; i < 40; ++i)
        grid.timerCallback();

    EXPECT_EQ (counter.requests, 0);

    // Playing: the cursor moves and only its strip is asked for.
    rig.setPlaying (true);
    grid.timerCallback();
    counter.reset();
    rig.loop.playSamples (DrumLoopRig::blockSize * 4);
    grid.timerCallback();

    ASSERT_GT (counter.requests, 0);

    for (auto& area : counter.areas)
        EXPECT_LE (area.getWidth(), 40) << area.toString();

    // A note the engine writes repaints the rows.
    counter.reset();
    pattern.getRow (pattern.lowestNote + 1)->addNote (1.0f, 0.5f, 0.8f);
    grid.timerCallback();
    EXPECT_GT (counter.coveredPixels(), 600 * 240 / 2);
}

//==============================================================================
TEST (CachedArtwork, ThePagesDrawingIsKeptAndDrawnAgainForANewSizeOrColourScheme)
{
    AnalysisViewRig rig;
    LatheWorks_Editor page (&rig.processor);

    const auto paintPage = [&page]
    {
        juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        juce::Graphics g (image);
        page.paint (g);
        return image;
    };

    const auto first = paintPage();
    paintPage();
    EXPECT_EQ (page.getNumBackgroundRenders(), 1) << "kept between paints";

    // Another seed colour: the page is drawn again, in the new colours.
    const juce::Point<int> panel (6, 300);
    rig.style.setColourScheme (juce::Colour (0xff2e7d32));
    page.sendLookAndFeelChange();
    const auto green = paintPage();
    EXPECT_EQ (page.getNumBackgroundRenders(), 2);
    EXPECT_NE (first.getPixelAt (panel.x, panel.y), green.getPixelAt (panel.x, panel.y));

    // A lighter seed: again.
    rig.style.setColourScheme (juce::Colour (0xff2e7d32).withMultipliedBrightness (1.8f));
    page.sendLookAndFeelChange();
    const auto lighter = paintPage();
    EXPECT_EQ (page.getNumBackgroundRenders(), 3);
    EXPECT_NE (green.getPixelAt (panel.x, panel.y), lighter.getPixelAt (panel.x, panel.y));

    // Another mode changes what the page draws under its views.
    page.setMode (LatheWorks_Editor::Mode::mix);
    paintPage();
    EXPECT_EQ (page.getNumBackgroundRenders(), 4);

    // A new size.
    page.setSize (760, 600);
    paintPage();
    paintPage();
    EXPECT_EQ (page.getNumBackgroundRenders(), 5);
}

TEST (CachedArtwork, TheFramesVignetteFollowsTheColourScheme)
{
    AnalysisViewRig rig;
    auto* content = new juce::Component();
    content->setSize (400, 300);
    AP_Layout layout (content, &rig.processor);

    const auto paintLayout = [&layout] (float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) layout.getWidth() * scale),
                           juce::roundToInt ((float) layout.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        layout.paintEntireComponent (g, false);
        return image;
    };

    paintLayout();
    paintLayout();
    EXPECT_EQ (layout.getNumVignetteRenders(), 1);

    rig.style.setColourScheme (juce::Colour (0xffe0c080));
    layout.sendLookAndFeelChange();
    paintLayout();
    EXPECT_EQ (layout.getNumVignetteRenders(), 2) << "made again in the new base colour";

    // The frame drawn larger on the display (a larger window, a scaled display).
    paintLayout (1.5f);
    paintLayout (1.5f);
    EXPECT_EQ (layout.getNumVignetteRenders(), 3);
}

TEST (CachedArtwork, TheSmokeGraphShowsItsLayersAsDrawnDirectlyAfterNewBandsColoursAndSizes)
{
    // The graph blends its background, chart and lighting into one picture and shows that picture
    // until one of them changes; whatever changed, it must show what drawing the three gives.
    AnalysisViewRig rig;
    SmokeGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 520, 180 });
    rig.loop.play (1);

    const auto paintGraph = [&graph]
    {
        juce::Image image (juce::Image::RGB, graph.getWidth(), graph.getHeight(), true);
        juce::Graphics g (image);
        graph.paint (g);
        return image;
    };

    const auto paintLayers = [&graph]
    {
        juce::Image image (juce::Image::RGB, graph.getWidth(), graph.getHeight(), true);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (graph.findColour (StyleSheet::surfaceColourId), 0.0f, 0.0f,
                                                 juce::Colours::transparentBlack, 0.0f, (float) graph.getHeight(), false));
        g.fillAll();
        g.drawImageAt (graph.getChartImage(), 0, 0);
        drawLightShading (g, graph);
        drawEdgeLighting (g, graph);
        return image;
    };

    // Rounding aside (the layers are blended in a different order of steps), the same pixels.
    const auto expectAsLayers = [&] (const char* when) -> juce::Image
    {
        SCOPED_TRACE (when);
        const auto shown = paintGraph();
        const auto expected = paintLayers();
        EXPECT_EQ (shown.getBounds(), expected.getBounds());

        if (shown.getBounds() != expected.getBounds())
            return shown;

        int worst = 0;

        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
            {
                const auto a = shown.getPixelAt (x, y), b = expected.getPixelAt (x, y);
                worst = juce::jmax (worst, std::abs ((int) a.getRed() - (int) b.getRed()),
                                    std::abs ((int) a.getGreen() - (int) b.getGreen()),
                                    std::abs ((int) a.getBlue() - (int) b.getBlue()));
            }

        EXPECT_LE (worst, 3);
        return shown;
    };

    const auto tickWithNewBands = [&]
    {
        rig.loop.playSamples (rig.loop.bar.getNumSamples() / 8);
        rig.processor.setDisplayCursor (rig.processor.getAnalysisCursor());
        graph.timerCallback();
    };

    tickWithNewBands();
    const auto first = expectAsLayers ("first picture");
    tickWithNewBands();
    expectAsLayers ("after new bands");

    // Another colour scheme: the background and lighting are drawn again in it.
    rig.style.setColourScheme (juce::Colour (0xff2e7d32));
    rig.page.sendLookAndFeelChange();
    const auto green = expectAsLayers ("another colour scheme");
    EXPECT_FALSE (testhelpers::samePixels (first, green));

    // Another size, before any tick draws into the resized chart.
    graph.setBounds (0, 0, 400, 240);
    expectAsLayers ("another size");
    tickWithNewBands();
    expectAsLayers ("new bands at the new size");
}

//==============================================================================
TEST (SharedTicker, TicksVisibleMembersOnceATickAndLetsThemComeAndGoInsideIt)
{
    SharedTicker ticker (33);
    juce::Component top, shown, hidden;
    top.addAndMakeVisible (shown);
    top.addChildComponent (hidden);

    int shownTicks = 0, hiddenTicks = 0, lateTicks = 0;
    ticker.add (&shown, shown, [&] { ++shownTicks; });
    ticker.add (&hidden, hidden, [&] { ++hiddenTicks; });

    ticker.tickAll();
    ticker.tickAll();
    EXPECT_EQ (shownTicks, 2);
    EXPECT_EQ (hiddenTicks, 0) << "hidden: nothing to show";

    hidden.setVisible (true);
    ticker.tickAll();
    EXPECT_EQ (hiddenTicks, 1);

    // A member leaving inside a tick is not ticked again; one joining is ticked from the next tick.
    juce::Component late;
    top.addAndMakeVisible (late);
    ticker.add (&top, top, [&]
    {
        ticker.remove (&hidden);
        ticker.add (&late, late, [&] { ++lateTicks; });
    });

    ticker.tickAll();
    ticker.remove (&top);
    EXPECT_EQ (lateTicks, 0);

    const int hiddenBefore = hiddenTicks;
    ticker.tickAll();
    EXPECT_EQ (lateTicks, 1);
    EXPECT_EQ (hiddenTicks, hiddenBefore);
    EXPECT_EQ (ticker.getNumMembers(), 2);

    ticker.remove (&shown);
    ticker.remove (&late);
    EXPECT_EQ (ticker.getNumMembers(), 0);
}
