/*
 * Builds a fresh rig for each test, plays the loop through the processor by a counted number of
 * samples or bars, then paints a view or calls its timerCallback by hand and compares view and
 * engine. The bins graph and the smoke graph are linked through the processor's display cursor:
 * painting the first moves it and the second's tick draws up to it, so tests that use both paint
 * before they tick. Grid changes are requested and then waited for, because frame counts and image
 * sizes can be relied on once no rebuild is pending.
 */
#include <gtest/gtest.h>

#include "AnalysisViewRig.h"
#include "ControlTestKit.h"
#include "DrumLoopRig.h"
#include "LocalHttpServer.h"
#include "TestHelpers.h"

#include "content/API_Adaptor.h"
#include "editor/FFT_BinsGraph.h"
#include "editor/FFT_Frame_Row.h"
#include "editor/FingerprintBox.h"
#include "editor/SmokeGraph.h"
#include "framework/DataRoot.h"
#include "framework/MidiParam.h"
#include "ui/StyleSheet.h"

#include <atomic>
#include <thread>

// The analysis views fed by the product processor playing the drum loop, painted headless and
// driven with mouse events; what they change is read back from the engine.

using controltest::clickAndDrag;
using controltest::click;
using controltest::mouseAt;

namespace
{
    /** Waits stretch under ThreadSanitizer, which slows everything down many times. */
   #if defined (__SANITIZE_THREAD__)
    constexpr int slowdown = 10;
   #else
    // Stretches the running time of the threaded repaint test and the wait for its last rebuild;
    // the other waits in these tests do not use it.
    constexpr int slowdown = 1;
   #endif

    // Brightness is the largest of the three colour channels, so a pixel counts from a channel
    // value of 13 upwards (0.05 * 255 = 12.75). A column outside the image reads as transparent
    // black and gives 0.
    int countLitPixels (const juce::Image& image, int column)
    {
        int lit = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (column, y).getBrightness() > 0.05f)
                ++lit;

        return lit;
    }

    // Compares channel by channel with a slack of 2 in 255, which absorbs the rounding of colours
    // that went through floating-point hue and saturation: 200 matches 202 but not 203. Alpha is
    // left out, so a translucent colour matches its opaque twin.
    bool sameColour (juce::Colour a, juce::Colour b)
    {
        return std::abs ((int) a.getRed() - (int) b.getRed()) <= 2 && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= 2
            && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= 2;
    }

    // Position and colour must match on the same stop. The search goes on after a stop with the
    // right position and another colour, because a gradient can hold several stops at one place.
    // The slack of a millionth is far below one step of 1/256, so a neighbouring step cannot
    // match.
    bool gradientHasColourAt (const juce::ColourGradient& gradient, double position, juce::Colour colour)
    {
        for (int i = 0; i < gradient.getNumColours(); ++i)
            if (std::abs (gradient.getColourPosition (i) - position) < 1.0e-6 && sameColour (gradient.getColour (i), colour))
                return true;

        return false;
    }

    // Ignores where the stop lies. This is the form to use for proving that a slot's colour is
    // absent from the whole curve.
    bool gradientHasColour (const juce::ColourGradient& gradient, juce::Colour colour)
    {
        for (int i = 0; i < gradient.getNumColours(); ++i)
            if (sameColour (gradient.getColour (i), colour))
                return true;

        return false;
    }
}

//==============================================================================
TEST (AnalysisGraph, ListensBeforeTheFirstFramesThenShowsTheBarsLoudness)
{
    AnalysisViewRig rig;
    FFT_BinsGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 600, 200 });

    EXPECT_TRUE (graph.gatherLoudness()) << "nothing analysed yet: the graph listens";
    rig.paint (graph);

    rig.loop.play (1);
    EXPECT_FALSE (graph.gatherLoudness());

    const auto& loudness = graph.getLoudness();
    // The vector has one entry per frame of the grid. The count below multiplies before it
    // divides, so for 256 entries more than 192 have to be above zero.
    ASSERT_EQ ((int) loudness.size(), rig.processor.getNumFrames());
    EXPECT_GT (std::count_if (loudness.begin(), loudness.end(), [] (float l) { return l > 0.0f; }), (long) loudness.size() * 3 / 4)
        << "the loop sounds through most of the bar";
    rig.paint (graph);
}

TEST (AnalysisGraph, ImageColumnsFollowTheAnalysisCursorWhileTheTransportPlays)
{
    AnalysisViewRig rig;
    FFT_BinsGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 600, 200 });
    graph.modeSelector.setSelectedId (FFT_BinsGraph::melMode, juce::dontSendNotification);

    const int numFrames = rig.processor.getNumFrames();
    rig.paint (graph);      // clears the image; nothing analysed yet
    EXPECT_EQ (rig.processor.getDisplayCursor(), 0);

    rig.loop.playSamples (rig.loop.bar.getNumSamples() / 2);
    const int cursor = rig.processor.getAnalysisCursor();
    // The exact frame reached after half a bar is not pinned down. The bounds only make sure that
    // both column loops below have a good number of columns to look at.
    ASSERT_GT (cursor, numFrames / 4);
    ASSERT_LT (cursor, numFrames * 3 / 4);

    rig.paint (graph);
    EXPECT_EQ (rig.processor.getDisplayCursor(), cursor);

    const auto& image = graph.getFrameImage();
    // One column per frame and one row per bin of the lower half of the transform, so a size of
    // 2048 gives 1024 rows.
    ASSERT_EQ (image.getWidth(), numFrames);
    ASSERT_EQ (image.getHeight(), rig.processor.getAnalysisFftSize() / 2);

    int litColumns = 0;
    // A column counts as drawn with more than 10 lit pixels, so a few stray ones are not enough.
    // One column in ten may stay dark, since a quiet frame can have little to show: with the
    // cursor at 128, 115 lit columns pass.
    for (int column = 0; column < cursor; ++column)
        litColumns += countLitPixels (image, column) > 10 ? 1 : 0;

    EXPECT_GE (litColumns, cursor * 9 / 10) << "analysed frames are drawn";

    // No slack on this side: a single lit pixel at or after the cursor would mean that the graph
    // drew a frame ahead of the analysis.
    for (int column = cursor; column < numFrames; ++column)
        EXPECT_EQ (countLitPixels (image, column), 0) << "frame " << column << " is not analysed yet";

    // Stopped: the image stands and the cursor follows the analysis.
    const auto before = image.createCopy();
    // Stopping plays one more block, so the analysis cursor may move on. That is why the last
    // check reads the cursor again instead of using the value from above. The mode is changed as
    // well, to show that a stopped graph does not redraw its columns in the new mode.
    rig.setPlaying (false);
    graph.modeSelector.setSelectedId (FFT_BinsGraph::fftMagMode, juce::dontSendNotification);
    rig.paint (graph);

    for (int column = 0; column < numFrames; ++column)
        EXPECT_EQ (countLitPixels (graph.getFrameImage(), column), countLitPixels (before, column)) << column;

    EXPECT_EQ (rig.processor.getDisplayCursor(), rig.processor.getAnalysisCursor());
}

TEST (AnalysisGraph, EveryImageModeDrawsAndAnotherGridStretchesTheImage)
{
    AnalysisViewRig rig;
    FFT_BinsGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 600, 200 });
    graph.statisticSelector.setSelectedId (FFT_BinsGraph::magStatistic, juce::dontSendNotification);

    for (int mode : { FFT_BinsGraph::fftMagMode, FFT_BinsGraph::fftPhaseMode, FFT_BinsGraph::fftChangeMode,
                      FFT_BinsGraph::melChangeMode, FFT_BinsGraph::mfccMode, FFT_BinsGraph::mfccChangeMode })
    {
        // The mode is set and painted before the cursor is noted, so frames left over from the
        // previous mode are drawn first. The columns from that cursor to the next one then belong
        // to this mode alone.
        graph.modeSelector.setSelectedId (mode, juce::dontSendNotification);
        rig.paint (graph);
        const int from = rig.processor.getAnalysisCursor();
        // An eighth of a bar for each of the six modes adds up to three quarters of a bar, so no
        // mode draws over columns of an earlier one.
        rig.loop.playSamples (rig.loop.bar.getNumSamples() / 8);
        rig.paint (graph);

        int lit = 0;
        // The walk ends on equality with the cursor, so it has to wrap at the end of the grid. If
        // no frame was analysed it ends at once, lit stays 0 and the check fails, as it should.
        for (int column = from; column != rig.processor.getAnalysisCursor(); column = (column + 1) % rig.processor.getNumFrames())
            lit += countLitPixels (graph.getFrameImage(), column);

        EXPECT_GT (lit, 0) << "mode " << mode;
    }

    // Another frame division: the old picture is stretched to the new number of columns.
    rig.processor.setFrameDivision (1.0f / 64.0f);
    // The rebuild may finish after the call returns. The frame count tells that the new grid is in
    // place, and the flag that no further one is on its way; painting earlier could still meet the
    // old grid.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rig.processor.getNumFrames() == 64 && ! rig.processor.isRebuildPending(); }));
    rig.paint (graph);
    EXPECT_EQ (graph.getFrameImage().getWidth(), 64);

    // Fewer than ten frames keep ten columns.
    rig.processor.setFrameDivision (1.0f / 8.0f);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rig.processor.getNumFrames() == 8 && ! rig.processor.isRebuildPending(); }));
    rig.loop.playSamples (rig.loop.bar.getNumSamples() / 2);
    rig.paint (graph);
    EXPECT_EQ (graph.getFrameImage().getWidth(), 10);
}

TEST (AnalysisGraph, PixelColoursFollowEachModesValues)
{
    // Here lit means a brightness above 0.05, the same limit as in countLitPixels, so the table
    // also tells which values count as drawn in the image tests. Negative values are not dark as
    // such: a mel change of -0.7 lights up, while a phase of -2 does not.
    struct Case { int mode; float value, second; bool lit; };
    const Case cases[] = {
        { FFT_BinsGraph::fftMagMode,     0.0005f, 0.0f,  false },   // below the floor
        { FFT_BinsGraph::fftMagMode,     0.5f,    0.0f,  false },   // log below 0: dark
        { FFT_BinsGraph::fftMagMode,     1000.0f, 10.0f, true },
        { FFT_BinsGraph::fftChangeMode,  0.0005f, 0.0f,  false },
        { FFT_BinsGraph::fftChangeMode,  1.0f,    0.0f,  true },
        { FFT_BinsGraph::fftPhaseMode,   0.8f,    1.0f,  true },
        { FFT_BinsGraph::fftPhaseMode,  -2.0f,    1.0f,  false },
        { FFT_BinsGraph::melMode,        SpectralFrame::silentBand, 0.0f, false },
        { FFT_BinsGraph::melMode,       -1.0f,    0.0f,  true },
        { FFT_BinsGraph::melChangeMode,  0.0f,    0.0f,  false },
        { FFT_BinsGraph::melChangeMode, -0.7f,    0.0f,  true },
        { FFT_BinsGraph::mfccMode,       25.0f,   0.0f,  true },
        { FFT_BinsGraph::mfccChangeMode, 0.0f,    0.0f,  false },
        { FFT_BinsGraph::audioMode,      1.0f,    1.0f,  false },
    };

    for (const auto& c : cases)
    {
        const auto colour = FFT_BinsGraph::pixelColour (c.mode, c.value, c.second);
        EXPECT_EQ (colour.getBrightness() > 0.05f, c.lit) << "mode " << c.mode << " value " << c.value;
        // Dark values must give an opaque colour too, not a transparent one.
        EXPECT_TRUE (colour.isOpaque());
    }

    // A louder band is brighter.
    EXPECT_GT (FFT_BinsGraph::pixelColour (FFT_BinsGraph::melMode, -0.5f, 0.0f).getBrightness(),
               FFT_BinsGraph::pixelColour (FFT_BinsGraph::melMode, -2.5f, 0.0f).getBrightness());

    // The statistics the overlay plots, and what a mode without a record gives.
    SpectralStats s;
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::magStatistic), 0.0f);
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::centroidStatistic), -1.0f);
    // Each field gets a number of its own, so a statistic that reads the wrong field fails. Two
    // pairs are easy to mix up: the magnitude statistic reads the sum, and the mean standard score
    // reads the mean absolute deviation.
    s.sum = 3.0f; s.max = 4.0f; s.variance = 5.0f; s.stdDev = 6.0f; s.meanAbsDeviation = 7.0f; s.powerSpread = 8.0f;
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::magStatistic), 3.0f);
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::maxStatistic), 4.0f);
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::varStatistic), 5.0f);
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::stdDevStatistic), 6.0f);
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::meanStandardScoreStatistic), 7.0f);
    EXPECT_EQ (FFT_BinsGraph::statisticOf (s, FFT_BinsGraph::powerSpreadStatistic), 8.0f);
}

TEST (AnalysisGraph, HitsOfTheLearnedSlotsColourTheLoudnessCurve)
{
    AnalysisViewRig rig;
    FFT_BinsGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 512, 200 });

    rig.loop.play (3);
    const auto learned = rig.learnedSlots();
    // Two slots are the least that works here: the first is selected further down, and at least
    // one other is needed to show that its colour has gone.
    ASSERT_GE (learned.size(), 2u) << "the loop's drums are learned";

    const auto hits = rig.processor.getHitView();
    const int numFrames = rig.processor.getNumFrames();
    const auto gradient = graph.makeHitGradient (512.0f, 0, numFrames);

    // Each step with one slot's hit shows that slot's colour, a step later in the curve
    // (the curve draws frame i - 1 at i).
    int checked = 0;

    for (int step = 0; step < FingerprintMatcher::numSteps; ++step)
    {
        const auto hitHere = hits.slotsHitAtPhase ((float) step / 256.0f);

        // Steps that several slots hit together are passed over, because this test does not fix
        // which of their colours the curve takes.
        if (hitHere.size() != 1)
            continue;

        // The stop is looked for two steps after the hit and wraps at the end of the bar: a hit at
        // step 10 is expected at 12/256, one at step 254 at 0 and one at step 255 at 1/256.
        const auto position = (double) ((step + 2) % 256) / 256.0;
        EXPECT_TRUE (gradientHasColourAt (gradient, position, AnalysisViewRig::slotColour (hitHere[0])))
            << "slot " << hitHere[0] << " at step " << step;
        ++checked;
    }

    // Guards the loop above, which would pass without checking anything if every step were silent
    // or shared.
    EXPECT_GE (checked, 6) << "kicks, snares and hats of one bar";

    // With a slot selected only its hits are coloured.
    rig.processor.selectFingerprintSlot (learned[0]);
    const auto selectedOnly = graph.makeHitGradient (512.0f, 0, numFrames);
    EXPECT_TRUE (gradientHasColour (selectedOnly, AnalysisViewRig::slotColour (learned[0])));

    // This can tell the slots apart because neighbouring slot colours lie a sixth of the hue
    // circle from each other, far outside the slack of sameColour.
    for (size_t i = 1; i < learned.size(); ++i)
        EXPECT_FALSE (gradientHasColour (selectedOnly, AnalysisViewRig::slotColour (learned[i]))) << learned[i];

    // A press in the graph lets the slot go, unless the transport plays (the press then only
    // looks at a frame, and the slot being edited stays).
    rig.setPlaying (true);
    click (graph, { 300.0f, 100.0f });
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), learned[0]);

    rig.setPlaying (false);
    click (graph, { 300.0f, 100.0f });
    // -1 is the index for no selected slot.
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), -1);
    rig.paint (graph);
}

TEST (AnalysisGraph, ASelectedFrameIsHeldByIndexAcrossAGridRebuild)
{
    AnalysisViewRig rig;
    FFT_BinsGraph graph (rig.processor);
    SmokeGraph smoke (rig.processor);
    rig.hold (graph, { 0, 0, 600, 200 });
    rig.hold (smoke, { 0, 200, 600, 200 });

    rig.loop.play (1);
    rig.setPlaying (false);
    graph.setSelectedFrame (100);
    smoke.setSelectedFrame (100);
    graph.statisticSelector.setSelectedId (FFT_BinsGraph::powerCentroidStatistic, juce::dontSendNotification);
    graph.modeSelector.setSelectedId (FFT_BinsGraph::melChangeMode, juce::dontSendNotification);
    rig.paint (graph);
    // The tick is called directly, so the chart deals with the selected frame at this point of the
    // test and not whenever a timer happens to run.
    smoke.timerCallback();

    // The grid is rebuilt smaller: the index now lies outside it and is drawn as no frame.
    rig.processor.setFrameDivision (1.0f / 32.0f);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.processor.isRebuildPending(); }));
    // The picture itself is not checked. With 32 frames the valid indices are 0 to 31, and both
    // views still hold 100, so the paint and the tick have to get through with an index that finds
    // no frame.
    rig.paint (graph);
    smoke.timerCallback();
    EXPECT_FALSE (rig.processor.visitFrame (100, [] (const SpectralFrame&) {}));
}

//==============================================================================
TEST (FrameRow, ShowsACopyOfAFrameWithItsFiguresAndHits)
{
    AnalysisViewRig rig;
    FFT_Frame_Row row (rig.processor);
    rig.hold (row, { 0, 0, 600, 160 });

    // Never filled: only its background, and the figures of nothing.
    EXPECT_TRUE (row.frame.fresh);
    rig.paint (row);
    EXPECT_EQ (FFT_Frame_Row::figuresText (nullptr),
               "FRAME STATS: energy 0.00,  power 0.00,  variance 0.00,  stdDev 0,  avg 0,  flat -100");

    // A frame not analysed yet is copied as it is: nothing to show. One outside the grid is refused.
    EXPECT_TRUE (row.showFrame (5));
    // The return value and the fresh flag say different things: true means that the index lies in
    // the grid, while fresh tells that the frame copied from there holds no analysis yet.
    EXPECT_TRUE (row.frame.fresh);
    EXPECT_FALSE (row.showFrame (5000));
    rig.paint (row);

    rig.loop.play (3);

    const auto hits = rig.processor.getHitView();
    int hitFrame = -1, quietFrame = -1;

    // Finds the first frame with a hit and the first without one in a single pass. A negative
    // index means not found yet, so later frames do not replace the first. The frame's position in
    // the bar is what links it to the hits.
    rig.processor.visitFrames ([&] (int i, const SpectralFrame& f)
    {
        const auto slots = hits.slotsHitAtPhase (f.position);
        if (! slots.isEmpty() && hitFrame < 0) hitFrame = i;
        if (slots.isEmpty() && quietFrame < 0) quietFrame = i;
    });

    ASSERT_GE (hitFrame, 0);
    ASSERT_GE (quietFrame, 0);

    // The quiet frame is shown first and the hit frame second, because the checks on views, copies
    // and hovering that follow use the frame left in the row.
    ASSERT_TRUE (row.showFrame (quietFrame));
    EXPECT_EQ (row.hitText(), "m: ");

    ASSERT_TRUE (row.showFrame (hitFrame));
    EXPECT_FALSE (row.frame.fresh);
    // Builds the text as the row should: the prefix already ends in a space and each slot adds
    // another before its number, so hits of slots 0 and 3 read "m:  0 3" with two spaces after the
    // colon.
    auto expected = juce::String ("m: ");
    for (auto s : hits.slotsHitAtPhase (row.frame.position))
        expected << " " << s;
    EXPECT_EQ (row.hitText(), expected);
    // Without this, an empty list of hits would make both texts the bare prefix and the comparison
    // above would prove nothing.
    EXPECT_NE (row.hitText(), "m: ");

    // The row keeps its copy while the engine analyses on.
    const auto copied = row.frame.melBands;
    rig.loop.play (1);
    EXPECT_EQ (row.frame.melBands, copied);

    // Each view draws its array; "Input" has no statistics.
    for (int view : { FFT_Frame_Row::inputView, FFT_Frame_Row::fftMagView, FFT_Frame_Row::fftChangeView, FFT_Frame_Row::melView,
                      FFT_Frame_Row::melChangeView, FFT_Frame_Row::mfccView, FFT_Frame_Row::mfccChangeView })
    {
        row.viewSelector.setSelectedId (view, juce::dontSendNotification);
        // Reset to null for each view, since a pointer that is still null after the call is how
        // the row says that the array has no statistics.
        const SpectralStats* stats = nullptr;
        const auto size = row.getViewArray (&stats).size();
        EXPECT_GT (size, 0u) << view;
        EXPECT_EQ (stats == nullptr, view == FFT_Frame_Row::inputView) << view;
        rig.paint (row);
    }

    // The input view has as many values as the transform has samples; the cepstrum view has the
    // length of the frame's own cepstrum array.
    row.viewSelector.setSelectedId (FFT_Frame_Row::inputView, juce::dontSendNotification);
    EXPECT_EQ ((int) row.getViewArray().size(), row.frame.getFftSize());
    row.viewSelector.setSelectedId (FFT_Frame_Row::mfccView, juce::dontSendNotification);
    EXPECT_EQ (row.getViewArray().size(), row.frame.cepstrum0.size());

    // The hovered element is the one under the mouse, wherever it is between elements.
    const auto n = (int) row.getViewArray().size();
    EXPECT_EQ (row.getHoveredElement(), -1);
    // The n elements share the 600 pixels of the row, so this x lies at 10.6 elements. The
    // expected 10 shows that the position is cut down and not rounded to 11. At x = 599 an array
    // of 40 would give 39.93, hence its last element, 39.
    row.mouseMove (mouseAt (row, { 600.0f * 10.6f / (float) n, 50.0f }));
    EXPECT_EQ (row.getHoveredElement(), 10);
    row.mouseMove (mouseAt (row, { 599.0f, 50.0f }));
    EXPECT_EQ (row.getHoveredElement(), n - 1);
    rig.paint (row);
    row.mouseExit (mouseAt (row, { 700.0f, 50.0f }));
    EXPECT_EQ (row.getHoveredElement(), -1);

    // A slot's fingerprint.
    const auto learned = rig.learnedSlots();
    ASSERT_FALSE (learned.empty());
    ASSERT_TRUE (row.showSlotFingerprint (learned[0]));
    // A spread above zero shows that the row now holds the figures of a real fingerprint and not
    // those of an empty frame.
    EXPECT_GT (row.frame.cepstrum0Stats.stdDev, 0.0f);
    rig.paint (row);
}

//==============================================================================
TEST (FingerprintBox, LearnedSlotsShowTheirFingerprintAndFlashOnTheirHits)
{
    AnalysisViewRig rig;
    // Declared after the rig, so the boxes are destroyed first, while the page that holds them and
    // the processor they refer to still exist. Boxes are added in slot order, which lets boxes[i]
    // stand for slot i further down.
    juce::OwnedArray<FingerprintBox> boxes;

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        rig.hold (*boxes.add (new FingerprintBox (rig.processor, i)), { 0, 60 * i, 200, 56 });

    for (auto* box : boxes)
        rig.paint (*box);

    for (auto* box : boxes)
        EXPECT_FALSE (box->isShowingFingerprint()) << "nothing learned yet";

    rig.loop.play (2);
    const auto learned = rig.learnedSlots();
    ASSERT_GE (learned.size(), 2u);

    // Painting after every block of a bar: each learned box flashes in its slot's colour.
    std::vector<int> flashes (FingerprintMatcher::numSlots, 0);

    // Painting is what takes a slot's triggered flag, and the full flash colour shows on that
    // paint before it fades. Painting less often than once per block could merge two hits into one
    // flash and lower the counts.
    rig.loop.play (1, [&] (const juce::AudioBuffer<float>&)
    {
        for (auto* box : boxes)
        {
            rig.paint (*box);
            // The comparison below is exact, so this has to be derived from the slot's colour in
            // the same way as the box derives its flash.
            const auto flashColour = AnalysisViewRig::slotColour (box->getSlotIndex()).withLightness (0.9f).withSaturation (0.5f);
            if (box->getBoxColour() == flashColour)
                ++flashes[(size_t) box->getSlotIndex()];
        }
    });

    for (auto i : learned)
    {
        EXPECT_TRUE (boxes[i]->isShowingFingerprint()) << i;
        EXPECT_GE (flashes[(size_t) i], 2) << "slot " << i << " hits at least twice a bar";
        EXPECT_FALSE (rig.processor.getMatcher().getSlot (i)->triggered) << "the box took the flash";
    }

    // Stopped, the flash fades.
    rig.setPlaying (false);
    auto& box = *boxes[learned[0]];
    // Raised by hand after the stop, because the block played while stopping must not count. The
    // next paint takes the flag and gives the brightness from which the fade is measured.
    rig.processor.getMatcher().getSlot (learned[0])->triggered = true;
    rig.paint (box);
    auto previous = box.getBoxColour().getBrightness();

    for (int i = 0; i < 5; ++i)
    {
        rig.paint (box);
        // Each repaint must lower the brightness strictly, so the fade moves on with painting and
        // not with time.
        EXPECT_LT (box.getBoxColour().getBrightness(), previous);
        previous = box.getBoxColour().getBrightness();
    }

    for (int i = 0; i < 40; ++i)
        rig.paint (box);

    // After 45 repaints in all the box has come to rest. The limit is not 0, since a learned box
    // may keep a dim colour of its own.
    EXPECT_LE (box.getBoxColour().getBrightness(), 0.41f);
}

TEST (FingerprintBox, DisabledOrUnlearnedSlotsDoNotFlashAndFadeToGrey)
{
    AnalysisViewRig rig;
    FingerprintBox box (rig.processor, 4);
    rig.hold (box, { 0, 0, 200, 56 });
    auto* slot = rig.processor.getMatcher().getSlot (4);

    // Enabled but not learned: it flashes, then loses its colour a little more on every repaint.
    slot->triggered = true;
    // Slot 4 has learned nothing, as no audio was played, yet this paint takes the flag and shows
    // colour. Without a new flash the repaints below can only drain the saturation: four are
    // checked one by one, and after twenty more the box is grey.
    rig.paint (box);
    EXPECT_FALSE (slot->triggered);
    auto saturation = box.getBoxColour().getSaturation();
    EXPECT_GT (saturation, 0.1f);

    for (int i = 0; i < 4; ++i)
    {
        rig.paint (box);
        EXPECT_LT (box.getBoxColour().getSaturation(), saturation);
        saturation = box.getBoxColour().getSaturation();
    }

    for (int i = 0; i < 20; ++i)
        rig.paint (box);

    EXPECT_LT (box.getBoxColour().getSaturation(), 0.001f);

    // Disabled through its button: a flash does not light it, but the flag is still taken.
    ASSERT_TRUE (box.enableButton.getToggleState());
    box.enableButton.setVisible (true);     // as while the mouse is over the box
    click (box.enableButton, { 10.0f, 10.0f });
    EXPECT_FALSE (slot->enabled);

    // The box is grey by now, so a flash would show as a rise in brightness as well as in the
    // flash colour; both are ruled out below. Taking the flag while disabled matters because it
    // would otherwise wait and flash once the slot is enabled again.
    const auto before = box.getBoxColour();
    slot->triggered = true;
    rig.paint (box);
    EXPECT_FALSE (slot->triggered);
    EXPECT_NE (box.getBoxColour(), AnalysisViewRig::slotColour (4).withLightness (0.9f).withSaturation (0.5f));
    EXPECT_LE (box.getBoxColour().getBrightness(), before.getBrightness());

    click (box.enableButton, { 10.0f, 10.0f });
    EXPECT_TRUE (slot->enabled);

    // The button follows the slot when something else switches it (a loaded session).
    slot->enabled = false;
    // The slot was changed directly, without a click, so the button learns of it from the box's
    // timer tick.
    box.timerCallback();
    EXPECT_FALSE (box.enableButton.getToggleState());
}

TEST (FingerprintBox, ClicksSelectAndClearingTakesASecondClickOnTheOffer)
{
    AnalysisViewRig rig;
    FingerprintBox box (rig.processor, 1), other (rig.processor, 2);
    rig.hold (box, { 0, 0, 200, 56 });
    rig.hold (other, { 0, 60, 200, 56 });

    rig.loop.play (2);
    ASSERT_TRUE (rig.processor.getMatcher().getSlot (1)->ready);

    // A click selects.
    click (box, { 150.0f, 20.0f });
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), 1);
    EXPECT_FALSE (box.isClearOffered()) << "selecting offers nothing";
    EXPECT_TRUE (rig.processor.getMatcher().getSlot (1)->ready);

    // The left half of the selected box does nothing.
    click (box, { 40.0f, 20.0f });
    EXPECT_TRUE (rig.processor.getMatcher().getSlot (1)->ready);
    EXPECT_FALSE (box.isClearOffered());

    // The right half offers to forget, shown without keyboard focus; the fingerprint stays.
    ASSERT_FALSE (box.hasKeyboardFocus (true));
    click (box, { 150.0f, 20.0f });
    EXPECT_TRUE (box.isClearOffered());
    EXPECT_TRUE (rig.processor.getMatcher().getSlot (1)->ready);
    rig.paint (box);
    EXPECT_TRUE (box.isClearOffered());

    // A click elsewhere withdraws the offer...
    click (box, { 40.0f, 20.0f });
    EXPECT_FALSE (box.isClearOffered());
    EXPECT_TRUE (rig.processor.getMatcher().getSlot (1)->ready);

    // ...and a second click on it clears.
    click (box, { 150.0f, 20.0f });
    click (box, { 150.0f, 20.0f });
    EXPECT_FALSE (rig.processor.getMatcher().getSlot (1)->ready);
    EXPECT_FALSE (box.isClearOffered());
    rig.paint (box);
    EXPECT_FALSE (box.isShowingFingerprint());

    // Selecting another slot withdraws an offer.
    ASSERT_TRUE (rig.processor.getMatcher().getSlot (2)->ready);
    // The first click selects slot 2 and the second brings the offer. Its fingerprint has to be
    // there beforehand, or the last check could not tell whether it survived.
    click (other, { 150.0f, 20.0f });
    click (other, { 150.0f, 20.0f });
    ASSERT_TRUE (other.isClearOffered());
    click (box, { 150.0f, 20.0f });
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), 1);
    // The offer is checked after a paint of the box that lost the selection, as that box received
    // no click itself.
    rig.paint (other);
    EXPECT_FALSE (other.isClearOffered());
    // The first click selects slot 2 again and the second only makes a new offer. Had the old
    // offer lived on, the second click would have cleared the slot.
    click (other, { 150.0f, 20.0f });
    click (other, { 150.0f, 20.0f });
    EXPECT_TRUE (rig.processor.getMatcher().getSlot (2)->ready) << "one click on a newly selected box";
}

TEST (FingerprintBox, DroppedSoundsLoadIntoTheSlotsPlayer)
{
    AnalysisViewRig rig;
    FingerprintBox box (rig.processor, 3);
    rig.hold (box, { 0, 0, 200, 56 });
    auto* player = rig.processor.getPlayer (3);

    const auto kick = DrumLoop::kitFolder().getChildFile ("Kick-4.wav");
    const auto snare = DrumLoop::kitFolder().getChildFile ("Snare-4.wav");

    // Several files: the first loads.
    box.filesDropped ({ kick.getFullPathName(), snare.getFullPathName() }, 10, 10);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return player->getClipPath() == kick.getFullPathName(); }));

    // A file path dragged from the library.
    juce::DragAndDropTarget::SourceDetails fromLibrary (snare.getFullPathName(), nullptr, {});
    ASSERT_TRUE (box.isInterestedInDragSource (fromLibrary));
    box.itemDropped (fromLibrary);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return player->getClipPath() == snare.getFullPathName(); }));

    // Descriptions the box takes.
    for (const char* d : { "File Tree", "Sample", "drum", "/tmp/x.wav", "https://example.com/a.wav", "www.example.com" })
        EXPECT_TRUE (FingerprintBox::isAcceptedDescription (juce::String (d))) << d;

    for (const char* d : { "", "preset", "relative/x.wav", "some words" })
        EXPECT_FALSE (FingerprintBox::isAcceptedDescription (juce::String (d))) << d;
}

TEST (FingerprintBox, AWebAddressLoadsItsLocalCopyOrDownloadsIt)
{
    AnalysisViewRig rig;
    FingerprintBox box (rig.processor, 2);
    rig.hold (box, { 0, 0, 200, 56 });
    auto* player = rig.processor.getPlayer (2);

    // A short click as the file the address serves.
    juce::MemoryBlock hatData;
    {
        juce::AudioBuffer<float> click (1, 480);
        // A new buffer holds undefined samples, so it is cleared before the single spike is set.
        // Its 480 samples make 10 ms at 48 kHz.
        click.clear();
        click.setSample (0, 10, 0.8f);
        // The writer takes over the stream and deletes it. Both go at the end of this block, which
        // completes the WAV header and sets the final size of hatData before the server hands it
        // out.
        auto* out = new juce::MemoryOutputStream (hatData, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (out, 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (click, 0, click.getNumSamples());
    }

    // Every path gets the same sound, so the tests tell addresses apart by their request counts.
    // The handler refers to hatData, which is declared earlier and therefore outlives the server.
    testhelpers::LocalHttpServer server ([&] (const testhelpers::LocalHttpServer::Request&)
    {
        testhelpers::LocalHttpServer::Reply reply;
        reply.body = hatData;
        reply.contentType = "audio/wav";
        return reply;
    });
    ASSERT_TRUE (server.isListening());
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    // Already downloaded: it loads at once, and nothing is fetched.
    const auto cached = server.getBaseAddress() + "media/cached_kick.wav";
    const auto cachedFile = player->api->getLocalFileForUrl (cached, false);
    // An empty File would mean that the address has no local place. The folder for it may not
    // exist yet, so it is created before the copy.
    ASSERT_NE (cachedFile, juce::File());
    ASSERT_TRUE (cachedFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (DrumLoop::kitFolder().getChildFile ("Kick-4.wav").copyFileTo (cachedFile));

    box.itemDropped (juce::DragAndDropTarget::SourceDetails (cached, nullptr, {}));
    EXPECT_FALSE (player->api->isDownloading (cachedFile.getFullPathName()));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return player->getClipPath() == cachedFile.getFullPathName(); }));
    // Counted after the clip has loaded and not right after the drop, which leaves time for an
    // unwanted request to show up.
    EXPECT_EQ (server.countRequestsTo ("/media/cached_kick.wav"), 0);

    // Not there yet: the player's client fetches it and the player loads what arrives.
    const auto remote = server.getBaseAddress() + "media/new_hat.wav";
    const auto remoteFile = player->api->getLocalFileForUrl (remote, false);
    // A file left here would send the drop down the local path, and the download would go
    // untested.
    ASSERT_FALSE (remoteFile.exists());

    box.itemDropped (juce::DragAndDropTarget::SourceDetails (remote, nullptr, {}));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return player->getClipPath() == remoteFile.getFullPathName(); }, 10000));
    EXPECT_EQ (server.countRequestsTo ("/media/new_hat.wav"), 1);
    // Equal sizes show that the player took up a file with the complete body.
    EXPECT_EQ (remoteFile.getSize(), (juce::int64) hatData.getSize());
}

//==============================================================================
TEST (SmokeGraph, TheHandleSetsTheSelectedSlotsScanRangeWithinTheBands)
{
    AnalysisViewRig rig;
    SmokeGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 520, 200 });

    rig.processor.selectFingerprintSlot (2);
    rig.processor.setSlotScanRange (2, 0.4f, 0.6f);
    graph.timerCallback();

    auto& handle = graph.centroidAdjust;
    // In a graph 520 wide the range is laid over 500 pixels after a margin of 10, so 0.4 to 0.6
    // gives x = 210 and a width of 100. The small addition to the width matters because the cast
    // cuts off: a product just below 100 would become 99.
    EXPECT_EQ (handle.getX(), (int) (10.0f + 0.4f * 500.0f));
    EXPECT_EQ (handle.getWidth(), (int) (0.2f * 500.0f + 0.0001f));
    EXPECT_EQ (handle.getY(), 200 - 21);

    auto* slot = rig.processor.getMatcher().getSlot (2);
    auto drag = [&] (juce::Point<float> from, juce::Point<float> to)
    {
        // The events go to the graph but carry positions inside the handle, as they would when the
        // graph listens to its child. The release has no button held and passes the press position
        // along, so it still belongs to the same drag.
        graph.mouseDown (mouseAt (handle, from));
        graph.mouseDrag (mouseAt (handle, to, controltest::left(), from, true));
        graph.mouseUp (mouseAt (handle, to, {}, from, true));
    };

    // Sideways moves the centre by the same fraction of the graph.
    drag ({ 50.0f, 6.0f }, { 50.0f + 52.0f, 6.0f });
    EXPECT_NEAR (slot->scanLo, 0.5f, 1.0e-4f);
    EXPECT_NEAR (slot->scanHi, 0.7f, 1.0e-4f);

    // Up widens, down narrows, within 5% and 90%.
    drag ({ 50.0f, 6.0f }, { 50.0f, 6.0f - 20.0f });
    EXPECT_NEAR (slot->scanHi - slot->scanLo, 0.3f, 1.0e-4f);
    EXPECT_NEAR (slot->getScanCentre(), 0.6f, 1.0e-4f);
    drag ({ 50.0f, 6.0f }, { 50.0f, 6.0f + 1000.0f });
    EXPECT_NEAR (slot->scanHi - slot->scanLo, 0.05f, 1.0e-4f);

    rig.processor.setSlotScanRange (2, 0.4f, 0.6f);
    drag ({ 50.0f, 6.0f }, { 50.0f, 6.0f - 1000.0f });
    EXPECT_GE (slot->scanLo, 0.0f) << "the range stays within the bands";
    EXPECT_LE (slot->scanHi, 1.0f);

    // Near an edge the range is cut at the band range rather than reaching past it.
    rig.processor.setSlotScanRange (2, 0.8f, 1.0f);
    // Both directions at once: 26 of 520 pixels moves the centre from 0.9 to 0.95, and 40 of 200
    // widens the range from 0.2 to 0.4. Half of that on each side gives 0.75 to 1.15, and the
    // upper end is cut to 1, so the stored range is no longer symmetrical about 0.95.
    drag ({ 50.0f, 6.0f }, { 50.0f + 26.0f, 6.0f - 40.0f });
    EXPECT_NEAR (slot->scanLo, 0.95f - 0.2f, 1.0e-4f);
    EXPECT_FLOAT_EQ (slot->scanHi, 1.0f);

    // A centre dragged past the graph is ignored.
    const auto lo = slot->scanLo, hi = slot->scanHi;
    // A full width to the right would put the centre at 0.875 + 1. Such a move is dropped as a
    // whole, not limited to the edge, so both ends keep their exact values.
    drag ({ 50.0f, 6.0f }, { 50.0f + 520.0f, 6.0f });
    EXPECT_EQ (slot->scanLo, lo);
    EXPECT_EQ (slot->scanHi, hi);

    graph.timerCallback();
    rig.paint (graph);
}

TEST (SmokeGraph, WithoutASlotTheHandleMarksAFreeRangeToTeachAFrame)
{
    AnalysisViewRig rig;
    SmokeGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 400, 200 });
    auto& handle = graph.centroidAdjust;

    graph.timerCallback();
    // Without a slot the handle starts on the middle half of the graph, 0.25 to 0.75 of 400
    // pixels, and here it is placed without the margin of 10.
    EXPECT_EQ (handle.getBounds(), juce::Rectangle<int> (100, 179, 200, 12));
    EXPECT_TRUE (graph.menuButton.isVisible());

    // Pressed and let go without moving: unchanged.
    graph.mouseDown (mouseAt (handle, { 100.0f, 6.0f }));
    graph.mouseUp (mouseAt (handle, { 100.0f, 6.0f }, {}));
    graph.timerCallback();
    EXPECT_EQ (handle.getBounds(), juce::Rectangle<int> (100, 179, 200, 12));

    // Dragged left and narrower.
    graph.mouseDown (mouseAt (handle, { 100.0f, 6.0f }));
    // 40 of 400 pixels to the left moves the centre from 0.5 to 0.4, and 20 of 200 down narrows
    // the width from 0.5 to 0.4. The range is then 0.2 to 0.6, which is x = 80 with a width of
    // 160.
    graph.mouseDrag (mouseAt (handle, { 60.0f, 26.0f }, controltest::left(), { 100.0f, 6.0f }, true));
    graph.mouseUp (mouseAt (handle, { 60.0f, 26.0f }, {}, { 100.0f, 6.0f }, true));
    graph.timerCallback();
    EXPECT_EQ (handle.getBounds(), juce::Rectangle<int> (80, 179, 160, 12));

    // Teaching slot 4 the frame chosen in the analysis graph over that range.
    rig.loop.play (1);
    rig.setPlaying (false);
    graph.setSelectedFrame (40);

    SpectralFrame chosen (0);
    // Copied with the transport stopped and before teaching, so frame 40 cannot be overwritten
    // between this copy and the fingerprint it is compared with.
    ASSERT_TRUE (rig.processor.copyFrame (40, chosen));

    graph.sendToFingerprint (0);
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), -1) << "a dismissed menu teaches nothing";

    // The argument is a menu result, in which 0 means dismissed, so slots are counted from 1: 5
    // teaches slot 4, and 6 further down means slot 5.
    graph.sendToFingerprint (5);
    auto* slot = rig.processor.getMatcher().getSlot (4);
    EXPECT_TRUE (slot->ready);
    EXPECT_EQ (slot->fingerprint.melBands, chosen.melBands);
    EXPECT_FLOAT_EQ (slot->scanLo, 80.0f / 400.0f);
    EXPECT_FLOAT_EQ (slot->scanHi, 240.0f / 400.0f);
    // These two figures come from the handle's range, in units of 128 bands. The centre of 0.2 to
    // 0.6 is 0.4 and its width is also 0.4, so both come to 51.2.
    EXPECT_FLOAT_EQ (slot->fingerprint.melChangeStats.powerCentroid, 0.4f * 128.0f);
    EXPECT_FLOAT_EQ (slot->fingerprint.melChangeStats.powerSpread, 0.4f * 128.0f);
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), 4);

    // A frame outside the grid teaches nothing, but the range is still taken.
    graph.setSelectedFrame (5000);
    // The bar played above may have taught slot 5, so it is emptied first; otherwise a ready slot
    // would say nothing about the refused frame.
    rig.processor.clearSlot (5);
    graph.sendToFingerprint (6);
    EXPECT_FALSE (rig.processor.getMatcher().getSlot (5)->ready);
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), 5);
}

TEST (SmokeGraph, ThresholdDragsMoveTheParameterOrOnlyTheSelectedSlot)
{
    AnalysisViewRig rig;
    SmokeGraph graph (rig.processor);
    rig.hold (graph, { 0, 0, 400, 200 });
    graph.mode = SmokeGraph::thresholdsMode;

    auto* mag = rig.processor.getParam (GrooveLatheProc::magThresholdParam);
    auto* var = rig.processor.getParam (GrooveLatheProc::varThresholdParam);
    // Created before the first drag so that it sees the whole gesture, from its start to its end.
    controltest::HostRecorder host (rig.processor);

    // No slot: the upper half drags "Mag Threshold" (up raises it by twice the fraction moved).
    const auto magBefore = mag->getNormalisedValue();
    // 20 of 200 pixels up is 0.1 and counts double, so the value rises by 0.2. The expectation is
    // limited as well, because a start above 0.8 would run into the top of the range.
    clickAndDrag (graph, { 200.0f, 50.0f }, { 200.0f, 30.0f });
    EXPECT_NEAR (mag->getNormalisedValue(), juce::jlimit (0.0f, 1.0f, magBefore + 0.2f), 1.0e-4f);
    EXPECT_TRUE (host.isOneGestureWithChanges (mag->getHostIndex()));

    // The lower half drags "Var Threshold", clamped to its range.
    clickAndDrag (graph, { 200.0f, 150.0f }, { 200.0f, 350.0f });
    EXPECT_FLOAT_EQ (var->getNormalisedValue(), 0.0f);

    // With a slot selected only its gate moves.
    rig.processor.selectFingerprintSlot (3);
    auto* slot = rig.processor.getMatcher().getSlot (3);
    // The false picks the magnitude gate, the one read back below. The parameter's value is noted
    // and the recorder emptied after this setup, so whatever they show later comes from the drag.
    rig.processor.setSlotThreshold (3, false, -30.0f);
    const auto magValue = mag->getCurrentValue();
    host.clear();

    clickAndDrag (graph, { 200.0f, 50.0f }, { 200.0f, 40.0f });
    const auto range = mag->getCurrentRange();
    // 10 of 200 pixels, doubled, is 0.1 of the normalised range. The expected value goes through
    // the range and back because the drag is even in normalised terms, which need not be even in
    // the parameter's own units.
    EXPECT_NEAR (slot->magnitudeThreshold, range.convertFrom0to1 (range.convertTo0to1 (-30.0f) + 0.1f), 1.0e-3f);
    EXPECT_EQ (mag->getCurrentValue(), magValue);
    EXPECT_TRUE (host.events.isEmpty());

    for (int i = 0; i < 3; ++i)
        graph.timerCallback();

    EXPECT_FALSE (graph.centroidAdjust.isVisible());
    EXPECT_FALSE (graph.chartToggle.isVisible());
    rig.paint (graph);
}

TEST (SmokeGraph, TheChartFollowsTheDisplayCursorAndFadesWhileStopped)
{
    AnalysisViewRig rig;
    FFT_BinsGraph bins (rig.processor);
    SmokeGraph graph (rig.processor);
    rig.hold (bins, { 0, 0, 400, 200 });
    rig.hold (graph, { 0, 200, 400, 200 });

    // The chart toggle switches bars and smoke.
    EXPECT_EQ (graph.mode, SmokeGraph::barsMode);
    click (graph.chartToggle, { 8.0f, 8.0f });
    EXPECT_EQ (graph.mode, SmokeGraph::smokeMode);
    EXPECT_TRUE (graph.chartFlag);
    click (graph.chartToggle, { 8.0f, 8.0f });
    EXPECT_EQ (graph.mode, SmokeGraph::barsMode);
    EXPECT_FALSE (graph.chartFlag);

    // Playing: the chart draws up to where the analysis graph has drawn.
    rig.loop.playSamples (rig.loop.bar.getNumSamples() / 2);
    // The chart is bound to what the bins graph has drawn, not to what has been analysed, so this
    // paint has to come before the tick.
    rig.paint (bins);
    graph.timerCallback();
    EXPECT_EQ (graph.getFrameCursor(), rig.processor.getDisplayCursor());

    // The highest alpha anywhere in the picture. Looking at the maximum catches a fade that leaves
    // even one strong pixel untouched.
    auto maxAlpha = [] (const juce::Image& image)
    {
        int alpha = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                alpha = juce::jmax (alpha, (int) image.getPixelAt (x, y).getAlpha());
        return alpha;
    };

    // A smaller grid than the cursor: it starts again at the display cursor.
    rig.processor.setFrameDivision (1.0f / 32.0f);
    // The chart's cursor stood about half-way through the earlier, finer grid and would lie
    // outside one of 32 frames. The next tick has to bring it back below 32.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.processor.isRebuildPending(); }));
    rig.loop.playSamples (rig.loop.bar.getNumSamples() / 8);
    rig.paint (bins);
    graph.timerCallback();
    EXPECT_EQ (graph.getFrameCursor(), rig.processor.getDisplayCursor());
    EXPECT_LT (graph.getFrameCursor(), 32);

    // Stopped with nothing selected: the picture only fades.
    rig.setPlaying (false);
    graph.timerCallback();
    auto alpha = maxAlpha (graph.getChartImage());
    // Alpha is a whole number here, so it needs room for five strict drops; a picture that was
    // nearly clear could reach 0 and then stop falling.
    ASSERT_GT (alpha, 10);

    for (int i = 0; i < 5; ++i)
    {
        graph.timerCallback();
        const auto now = maxAlpha (graph.getChartImage());
        EXPECT_LT (now, alpha);
        alpha = now;
    }

    rig.paint (graph);
}

//==============================================================================
TEST (AnalysisViews, RepaintWhileTheGridIsRebuiltFromAnotherThread)
{
    AnalysisViewRig rig;
    FFT_BinsGraph bins (rig.processor);
    SmokeGraph smoke (rig.processor);
    FFT_Frame_Row row (rig.processor);
    FingerprintBox box0 (rig.processor, 0), box1 (rig.processor, 1);
    rig.hold (bins, { 0, 0, 300, 120 });
    rig.hold (smoke, { 0, 120, 300, 120 });
    rig.hold (row, { 0, 240, 300, 100 });
    rig.hold (box0, { 300, 0, 160, 40 });
    rig.hold (box1, { 300, 40, 160, 40 });

    // Read by both threads and cleared by this one, hence atomic.
    std::atomic<bool> running { true };

    // The host's audio thread keeps the loop playing; another thread keeps changing the grid.
    std::thread audio ([&]
    {
        while (running)
            rig.loop.playSamples (DrumLoopRig::blockSize * 4);
    });

    std::thread changer ([&]
    {
        const float divisions[] = { 1.0f / 64.0f, 1.0f / 128.0f, 1.0f / 32.0f, 1.0f / 256.0f };
        const int sizes[] = { 1024, 4096, 2048 };

        for (int i = 0; running; ++i)
        {
            // Even rounds change the division and odd ones the transform size: 1/64, 1024, 1/128,
            // 4096 and so on. The lists have four and three entries, which share no factor, so
            // over time each division meets each size.
            if (i % 2 == 0)
                rig.processor.setFrameDivision (divisions[(i / 2) % 4]);
            else
                rig.processor.setAnalysisFftSize (sizes[(i / 2) % 3]);

            juce::Thread::sleep (7);
        }
    });

    const int modes[] = { FFT_BinsGraph::audioMode, FFT_BinsGraph::fftMagMode, FFT_BinsGraph::fftPhaseMode,
                          FFT_BinsGraph::melMode, FFT_BinsGraph::mfccChangeMode };
    const auto end = juce::Time::getMillisecondCounter() + 2500 * (juce::uint32) slowdown;

    // The counters run with different periods, so the combinations keep changing. Frame indices go
    // up to 299, past the end even of a grid of 256, and the selected slot runs from -1, which is
    // none, to 5.
    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        bins.modeSelector.setSelectedId (modes[i % 5], juce::dontSendNotification);
        bins.statisticSelector.setSelectedId (FFT_BinsGraph::noStatistic + i % 10, juce::dontSendNotification);
        bins.setSelectedFrame (i % 300);
        smoke.setSelectedFrame (i % 300);
        smoke.mode = i % 3;
        rig.processor.selectFingerprintSlot (i % 7 - 1);

        rig.paint (bins);
        smoke.timerCallback();
        rig.paint (smoke);
        row.showFrame (i % 300);
        rig.paint (row);
        row.showSlotFingerprint (i % 6);
        rig.paint (box0);
        rig.paint (box1);
        testhelpers::pumpMessages (1);
    }

    // The threads use the rig and have to be joined before it goes out of scope. The loop above
    // therefore has no ASSERT, which would leave the test with both still running.
    running = false;
    audio.join();
    changer.join();

    // The views still follow the grid once it settles.
    rig.processor.setFrameDivision (1.0f / 128.0f);
    rig.processor.setAnalysisFftSize (2048);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.processor.isRebuildPending(); }, 5000 * slowdown));
    bins.modeSelector.setSelectedId (FFT_BinsGraph::melMode, juce::dontSendNotification);
    // This paint lets the image take on the settled grid and catches up with old frames. The
    // quarter bar that follows then has to be drawn into columns of the final size.
    rig.paint (bins);
    rig.loop.playSamples (rig.loop.bar.getNumSamples() / 4);
    rig.paint (bins);
    EXPECT_EQ (bins.getFrameImage().getWidth(), 128);
    EXPECT_EQ (bins.getFrameImage().getHeight(), 1024);
    EXPECT_EQ (rig.processor.getDisplayCursor(), rig.processor.getAnalysisCursor());
}

TEST (AnalysisViews, EngineQueriesWorkOnCopiesAndKeepSlotRangesWithinTheBands)
{
    AnalysisViewRig rig;
    auto& p = rig.processor;

    // Copies take the frame's shape, outside the grid there is nothing, and a frame not analysed
    // yet stays one in its copy: nothing is learned from it.
    SpectralFrame copy (0);
    ASSERT_TRUE (p.copyFrame (3, copy));
    EXPECT_EQ (copy.getFftSize(), p.getAnalysisFftSize());
    EXPECT_TRUE (copy.fresh);
    EXPECT_FALSE (p.copyFrame (-1, copy));
    EXPECT_FALSE (p.copyFrame (p.getNumFrames(), copy));

    // Neither call may teach the slot: frame 3 exists but has not been analysed, and 5000 is not
    // in the grid.
    p.learnSlotFromFrameIndex (0, 3);
    p.learnSlotFromFrameIndex (0, 5000);
    EXPECT_FALSE (p.getMatcher().getSlot (0)->ready);

    rig.loop.play (1);
    ASSERT_TRUE (p.copyFrame (3, copy));
    EXPECT_FALSE (copy.fresh);
    p.learnSlotFromFrameIndex (0, 3);
    EXPECT_TRUE (p.getMatcher().getSlot (0)->ready);
    // Nothing is played between the copy and the teaching, so the two must hold identical values,
    // not merely similar ones.
    EXPECT_EQ (p.getMatcher().getSlot (0)->fingerprint.melChange, copy.melChange);

    GrooveLatheProc::SlotView view;
    ASSERT_TRUE (p.readSlot (0, view));
    EXPECT_EQ (view.melChange, copy.melChange);
    EXPECT_EQ (view.cepstrum.size(), copy.cepstrum0.size());
    // The slot count is one past the last valid index and is refused.
    EXPECT_FALSE (p.readSlot (FingerprintMatcher::numSlots, view));

    p.clearSlot (0);
    EXPECT_FALSE (p.getMatcher().getSlot (0)->ready);

    // Scan ranges stay within the bands, low end first.
    struct Case { float lo, hi, expectedLo, expectedHi; };
    // Each end is first limited to 0..1, then the high end is raised to the low one if it lies
    // below: 0.6 to 0.3 becomes 0.6 to 0.6, and 1.5 to 2.0 becomes 1 to 1. The low end wins; the
    // two are not swapped.
    for (const auto& c : { Case { 0.2f, 0.4f, 0.2f, 0.4f }, Case { -0.3f, 0.2f, 0.0f, 0.2f },
                           Case { 0.9f, 1.4f, 0.9f, 1.0f }, Case { 0.6f, 0.3f, 0.6f, 0.6f }, Case { 1.5f, 2.0f, 1.0f, 1.0f } })
    {
        p.setSlotScanRange (1, c.lo, c.hi);
        EXPECT_FLOAT_EQ (p.getMatcher().getSlot (1)->scanLo, c.expectedLo) << c.lo << ".." << c.hi;
        EXPECT_FLOAT_EQ (p.getMatcher().getSlot (1)->scanHi, c.expectedHi) << c.lo << ".." << c.hi;
    }

    // The record snap truncates bar positions; 0 leaves them.
    EXPECT_FLOAT_EQ (GrooveLatheProc::recordSnap.load(), 0.125f);
    // 0.3 / 0.125 is 2.4, cut to 2 steps, which is 0.25. A position that already lies on the grid
    // stays where it is, and 0.125 is exact in binary, so rounding cannot push it down a step.
    EXPECT_DOUBLE_EQ (GrooveLatheProc::snapToRecordGrid (0.3), 0.25);
    EXPECT_DOUBLE_EQ (GrooveLatheProc::snapToRecordGrid (0.125), 0.125);
    // The snap is static and shared by all processors, so it is put back after the check for the
    // tests that run later.
    GrooveLatheProc::recordSnap = 0.0f;
    EXPECT_DOUBLE_EQ (GrooveLatheProc::snapToRecordGrid (0.3), 0.3);
    GrooveLatheProc::recordSnap = 0.125f;

    // The display cursor is the views' own.
    p.setDisplayCursor (17);
    EXPECT_EQ (p.getDisplayCursor(), 17);
}
