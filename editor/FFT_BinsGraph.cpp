/*
 * Shows the analysis frames of a processor as a loudness curve or as an image with one column per
 * frame, with an optional statistics curve on top. checkForChanges gathers what would be drawn
 * through observe, compares it with the last such state and marks either the whole graph or the
 * columns that differ; paint then reads the processor afresh. In the image modes paint also brings
 * the kept image up to date while the transport plays, going from its own cursor to the analysis
 * cursor. Painting and the change test share sumLoudness and makeHitGradient.
 */
#include "editor/FFT_BinsGraph.h"
#include "framework/MySharedData.h"
#include "ui/DrawingHelpers.h"
#include "ui/DrawnState.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
    constexpr int maxGridFrames = 1024;
    constexpr int reservedBins = 8192;
    const juce::Colour darkGrey (0xff555555);
    const juce::Colour grey (0xff808080);

    // Returns the statistics record that belongs to a mode. The audio and phase modes have none
    // and give null, which the callers replace with an empty record.
    const SpectralStats* recordFor (int mode, const SpectralFrame& frame)
    {
        switch (mode)
        {
            case FFT_BinsGraph::fftMagMode:     return &frame.magnitudeStats;
            case FFT_BinsGraph::fftChangeMode:  return &frame.changeStats;
            case FFT_BinsGraph::melMode:        return &frame.melStats;
            case FFT_BinsGraph::melChangeMode:  return &frame.melChangeStats;
            case FFT_BinsGraph::mfccMode:       return &frame.cepstrum0Stats;
            case FFT_BinsGraph::mfccChangeMode: return &frame.cepstrum1Stats;
            default:                            return nullptr;
        }
    }

    bool isLogFrequencyMode (int mode)
    {
        return mode == FFT_BinsGraph::fftMagMode || mode == FFT_BinsGraph::fftPhaseMode
            || mode == FFT_BinsGraph::fftChangeMode;
    }

    float unit (float v)    { return juce::jlimit (0.0f, 1.0f, v); }
}

//==============================================================================
FFT_BinsGraph::FFT_BinsGraph (GrooveLatheProc& p)
    : processor (p)
{
    // One column per frame and one row per bin of half the transform; the lower limits keep the
    // image valid while the processor has no frames yet.
    frameImage = juce::Image (juce::Image::ARGB, juce::jmax (10, processor.getNumFrames()),
                              juce::jmax (1, processor.getAnalysisFftSize() / 2), true);

    modeSelector.addItem ("Audio", audioMode);
    modeSelector.addItem ("FFT Mag", fftMagMode);
    modeSelector.addItem ("FFT Phase", fftPhaseMode);
    modeSelector.addItem ("FFT Change", fftChangeMode);
    modeSelector.addItem ("Mel FFT", melMode);
    modeSelector.addItem ("Mel Change", melChangeMode);
    modeSelector.addItem ("MFCC", mfccMode);
    modeSelector.addItem ("MFCC Change", mfccChangeMode);
    modeSelector.setSelectedId (audioMode, juce::sendNotificationAsync);

    // The ids count up from noStatistic, so the order of these names has to match the constants
    // that statisticOf tests.
    statisticSelector.addItemList ({ "None", "Mag", "Max", "Var", "StdDev", "Centroid", "Spread",
                                     "Mean Standard Score", "Power Centroid", "Power Spread" }, noStatistic);
    statisticSelector.setTextWhenNothingSelected ("Graph");

    addAndMakeVisible (modeSelector);
    addAndMakeVisible (statisticSelector);

    loudness.reserve (maxGridFrames);
    statistics.reserve (maxGridFrames);
    columnValues.reserve (reservedBins);
    columnSecond.reserve (reservedBins);

    setOpaque (true);
}

FFT_BinsGraph::~FFT_BinsGraph() = default;

void FFT_BinsGraph::resized()
{
    modeSelector.setBounds (4, 4, 100, 20);
    statisticSelector.setBounds (4, 28, 100, 20);
}

void FFT_BinsGraph::mouseDown (const juce::MouseEvent&)
{
    // While the transport plays a press only looks at a frame; the slot being edited stays.
    if (! isTransportPlaying())
        processor.selectFingerprintSlot (-1);
}

void FFT_BinsGraph::mouseMove (const juce::MouseEvent& e)
{
    hoverPosition = e.position;
}

void FFT_BinsGraph::mouseExit (const juce::MouseEvent&)
{
    hoverPosition.reset();
}

bool FFT_BinsGraph::isTransportPlaying() const
{
    if (sharedData == nullptr)
        return false;

    const auto position = sharedData->playHead.getPosition();
    return position.hasValue() && position->getIsPlaying();
}

//==============================================================================
void FFT_BinsGraph::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, 0.0f,
                                             findColour (StyleSheet::panelColourId), 0.0f, h, false));
    g.fillAll();

    // The cursors are read once at the top: the play-head line further down uses the display
    // cursor as it was before this paint moved it.
    const int analysisCursor = processor.getAnalysisCursor();
    const int displayCursor = processor.getDisplayCursor();
    const int numFrames = processor.getNumFrames();
    const int mode = modeSelector.getSelectedId();
    const bool playing = isTransportPlaying();

    // The image has a cursor of its own, so another graph on the same processor cannot make it
    // skip frames; the processor's display cursor tells the smoke graph how far the bar is drawn.
    if (! playing)
    {
        // While stopped the image is left alone and its cursor simply keeps up, so the first paint
        // after a start draws from there on.
        processor.setDisplayCursor (analysisCursor);
        imageCursor = analysisCursor;
    }
    else if (mode != audioMode)
    {
        updateImage (imageCursor, analysisCursor, numFrames);
    }

    // This also runs in audio mode, where no columns are drawn, so a switch to an image mode
    // carries on from the present frame instead of catching up.
    imageCursor = analysisCursor;

    if (mode == audioMode)
        drawLoudness (g, analysisCursor);
    else
        g.drawImage (frameImage, getLocalBounds().toFloat());

    drawStatistics (g);

    if (! playing)
        drawSelectedFrame (g);

    const auto x = numFrames > 0 ? (float) displayCursor / (float) numFrames * w : 0.0f;
    g.setColour (juce::Colour (0xffffd700).withAlpha (0.5f));
    g.drawLine (x, 4.0f, x, h - 4.0f, 2.5f);

    processor.setDisplayCursor (analysisCursor);

    // The shading over the graph stays the same from frame to frame: it is kept as an image.
    const auto deep = findColour (StyleSheet::deepColourId);

    overlay.draw (g, getLocalBounds(), DrawnState().add (getLightingKey (*this)).add (deep).get(), [this, deep, w, h] (juce::Graphics& og)
    {
        const auto strip = juce::jmin (50.0f, h);
        og.setGradientFill (juce::ColourGradient (deep, 0.0f, h, deep.withAlpha (0.0f), 0.0f, h - 50.0f, false));
        og.fillRect (0.0f, h - strip, w, strip);

        drawLightShading (og, *this);
        drawEdgeLighting (og, *this);
    });
}

//==============================================================================
void FFT_BinsGraph::observe (Shown& s)
{
    // Collects what a paint would show. Anything that changes the whole picture goes into one
    // combined state; cursors, frame sums and step looks are kept apart so that checkForChanges
    // can mark just their columns.
    const int numFrames = processor.getNumFrames();
    const int mode = modeSelector.getSelectedId();
    const int statistic = statisticSelector.getSelectedId();
    const bool playing = isTransportPlaying();

    s.displayCursor = processor.getDisplayCursor();
    s.analysisCursor = processor.getAnalysisCursor();
    s.listeningDots = -1;

    DrawnState whole;
    whole.add (getWidth()).add (getHeight()).add (mode).add (statistic).add (playing).add (numFrames)
         .add (frameImage.getWidth()).add (processor.getSelectedSlotIndex());

    if (! playing)
    {
        whole.add (selectedFrame);
        processor.visitFrame (selectedFrame, [&whole] (const SpectralFrame& frame) { whole.add (frame.position).add (frame.length); });
    }

    if (mode == audioMode)
    {
        const bool listening = sumLoudness (processor, s.loudness);

        // The curve is scaled to its own height: a new loudest frame rescales all of it.
        float top = -120.0f, bottom = 20.0f;

        // The limits start at -120 and 20, the anchor points of the curve in drawLoudness. A
        // loudest sum going from 80 to 100 therefore leaves the scale alone, while one reaching
        // 130 changes it and redraws the graph.
        for (auto l : s.loudness)
        {
            top = juce::jmin (top, -l);
            bottom = juce::jmax (bottom, -l);
        }

        whole.add (listening).add (top).add (bottom).add ((int) s.loudness.size());

        // Four states a second, worked out as in drawLoudness: at 600 ms into the second there are
        // 2 dots on each side.
        if (listening)
            s.listeningDots = (int) (juce::Time::getCurrentTime().toMilliseconds() % 1000) / 250;

        // Called without a graphics context, this fills in the looks and draws nothing; the
        // returned gradient is not needed.
        makeHitGradient ((float) getWidth(), s.analysisCursor, (int) s.loudness.size(), nullptr, &s.steps);
    }
    else
    {
        s.loudness.clear();
        s.steps.clear();

        // The statistics curve spans the whole graph: a new value redraws all of it.
        if (statistic > noStatistic)
        {
            processor.visitFrames ([&whole, mode, statistic] (int, const SpectralFrame& frame)
            {
                const auto* record = recordFor (mode, frame);
                whole.add (statisticOf (record != nullptr ? *record : SpectralStats(), statistic));
            });

            // The pointer counts in thousandths of the width, so a movement within one of them
            // does not cause a redraw; -1 stands for no pointer.
            whole.add (hoverPosition.hasValue() && getWidth() > 0 ? (int) (hoverPosition->x * 1000.0f / (float) getWidth()) : -1);
        }
    }

    s.whole = whole.get();
}

void FFT_BinsGraph::checkForChanges()
{
    // The graph moves on with the analysis here, as its paint would: the play-head line follows
    // the analysis (even while the loop repeats itself exactly), and the smoke chart learns how
    // far the bar is drawn.
    processor.setDisplayCursor (processor.getAnalysisCursor());
    observe (now);

    if (! hasShown || now.whole != shown.whole)
    {
        markChanged();
    }
    else
    {
        // With 200 frames on 800 pixels a step from frame 10 to 11 marks 37 to 43 and 41 to 47,
        // enough for the line's width of 2.5 on either spot.
        const auto w = (float) getWidth();
        const int numFrames = processor.getNumFrames();

        // The play-head line, where it was drawn and where it goes.
        if (now.displayCursor != shown.displayCursor && numFrames > 0)
            for (auto frame : { shown.displayCursor, now.displayCursor })
                markColumns ((float) frame / (float) numFrames * w - 3.0f, (float) frame / (float) numFrames * w + 3.0f);

        if (modeSelector.getSelectedId() == audioMode)
        {
            markLoudnessChanges();
            markStepChanges();

            if (now.listeningDots != shown.listeningDots)
                markChanged ({ 0, getHeight() / 2 - 12, getWidth(), 24 });
        }
        else if (now.analysisCursor != shown.analysisCursor && numFrames > 0)
        {
            // The image's columns of the frames analysed since, stretched over the graph.
            const auto columnWidth = w / (float) juce::jmax (1, frameImage.getWidth());
            const auto from = (float) shown.analysisCursor * columnWidth, to = (float) now.analysisCursor * columnWidth;

            if (now.analysisCursor > shown.analysisCursor)
            {
                markColumns (from - 2.0f, to + columnWidth + 2.0f);
            }
            else
            {
                // The cursor went round the end, so both ends of the graph are marked. With 200
                // columns on 800 pixels, 198 to 3 gives 790 to 800 and 0 to 18.
                markColumns (from - 2.0f, w);
                markColumns (0.0f, to + columnWidth + 2.0f);
            }
        }
    }

    std::swap (shown, now);
    hasShown = true;
}

void FFT_BinsGraph::markColumns (float x0, float x1)
{
    // Rounding goes outwards, so 10.2 to 13.1 becomes 10 to 14, and a range that is reversed or
    // off the graph marks nothing.
    const int left = juce::jmax (0, (int) std::floor (x0));
    const int right = juce::jmin (getWidth(), (int) std::ceil (x1));

    if (right > left)
        markChanged ({ left, 0, right - left, getHeight() });
}

void FFT_BinsGraph::markLoudnessChanges()
{
    const int n = (int) now.loudness.size();

    if (n != (int) shown.loudness.size() || n < 2)
        return;

    // Point p of the curve shows frame p - 1; a new value moves the two segments at its point.
    const auto step = (float) getWidth() / (float) (n - 1);
    float from = 0.0f, to = -1.0f;

    for (int frame = 0; frame < n; ++frame)
    {
        if (now.loudness[(size_t) frame] == shown.loudness[(size_t) frame])
            continue;

        const int point = (frame + 1) % n;
        // Frame 1 of 5 on 400 pixels sits at point 2, with a step of 100, which gives 97 to 303.
        const auto x0 = (float) (point - 1) * step - 3.0f, x1 = (float) (point + 1) * step + 3.0f;

        if (x0 > to)
        {
            markColumns (from, to);
            from = x0;
        }

        to = x1;
    }

    markColumns (from, to);
}

void FFT_BinsGraph::markStepChanges()
{
    const int n = (int) now.steps.size();

    if (n != (int) shown.steps.size() || n == 0)
        return;

    const auto w = (float) getWidth();
    const auto xOf = [w, n] (int step) { return w * (float) step / (float) n; };
    const int numFrames = (int) now.loudness.size();
    const auto markWidth = numFrames > 0 ? w / (float) numFrames : 0.0f;

    for (int e = 0; e < n; ++e)
    {
        const auto& before = shown.steps[(size_t) e];
        const auto& after = now.steps[(size_t) e];

        if (! (before != after))
            continue;

        if (before.marks != after.marks)
            markColumns (xOf (e) - 1.0f, xOf (e) + markWidth + 2.0f);

        if (before.coloured != after.coloured || before.colour != after.colour)
        {
            // A colour stop tints the curve from the stop before it to the stop after it.
            int previous = -1, next = n;

            // Steps coloured either before or now count as neighbours, so the range covers the old
            // and the new tint. With 16 steps on 800 pixels, a change at step 4 between coloured
            // steps 2 and 7 marks 98 to 352; with no neighbour on a side it reaches the edge.
            for (int k = e - 1; k >= 0 && previous < 0; --k)
                if (shown.steps[(size_t) k].coloured || now.steps[(size_t) k].coloured)
                    previous = k;

            for (int k = e + 1; k < n && next == n; ++k)
                if (shown.steps[(size_t) k].coloured || now.steps[(size_t) k].coloured)
                    next = k;

            markColumns (previous < 0 ? 0.0f : xOf (previous) - 2.0f, next == n ? w : xOf (next) + 2.0f);
        }
    }
}

//==============================================================================
void FFT_BinsGraph::updateImage (int from, int to, int numFrames)
{
    const int rows = juce::jmax (1, processor.getAnalysisFftSize() / 2);
    const int columns = juce::jmax (numFrames, 10);

    // Another grid: what was drawn is stretched to it before new columns go in.
    if (frameImage.getHeight() != rows || frameImage.getWidth() != columns)
        frameImage = frameImage.rescaled (columns, rows);

    // The image starts out transparent; black fills it once, and later calls must keep the columns
    // already drawn.
    if (! clearedOnce)
    {
        frameImage.clear (frameImage.getBounds(), juce::Colours::black);
        clearedOnce = true;
    }

    if (numFrames <= 0 || to < 0 || to >= numFrames)
        return;

    // A cursor left over from a larger grid is dropped: from becomes to, the count is 0 and no
    // column is drawn in this call.
    if (from < 0 || from >= numFrames)
        from = to;

    const int mode = modeSelector.getSelectedId();
    // The range wraps and leaves out the frame at to: 198 to 3 of 200 frames gives 5, for columns
    // 198, 199, 0, 1 and 2. The frame left out is the first one next time.
    const int count = (to - from + numFrames) % numFrames;

    for (int k = 0; k < count; ++k)
    {
        const int column = (from + k) % numFrames;

        if (readColumn (column, mode))
            drawColumn (column, mode);
    }
}

bool FFT_BinsGraph::readColumn (int frameIndex, int mode)
{
    // Fills columnValues, columnSecond and columnBins for drawColumn. False means a missing or
    // fresh frame or a mode without values, and the column then keeps its earlier pixels.
    columnValues.clear();
    columnSecond.clear();

    if (mode == fftPhaseMode)
    {
        // Phases are left to whoever draws them: worked out here on copies of the frame and the one before.
        if (! processor.copyFrame (frameIndex, columnFrame) || columnFrame.fresh)
            return false;

        const int count = juce::jmax (1, processor.getNumFrames());
        // Frame 0 follows the last frame of the grid, so the index wraps. Without a readable
        // previous frame computePhases gets null.
        const bool hasPrevious = processor.copyFrame ((frameIndex - 1 + count) % count, previousFrame);
        columnFrame.computePhases (hasPrevious ? &previousFrame : nullptr, processor.getAnalysisHop(),
                                   processor.getAnalysisRate());

        columnBins = (int) columnFrame.bins.size();

        for (const auto& bin : columnFrame.bins)
        {
            columnValues.push_back (bin.phase);
            columnSecond.push_back (bin.phaseDifference);
        }

        return true;
    }

    bool analysed = false;

    // The visitor just copies values out; colouring and writing pixels wait until it has returned.
    // analysed stays false if it is never called.
    processor.visitFrame (frameIndex, [&] (const SpectralFrame& frame)
    {
        if (frame.fresh)
            return;

        analysed = true;
        columnBins = (int) frame.bins.size();

        switch (mode)
        {
            case fftMagMode:
                for (const auto& bin : frame.bins)
                {
                    columnValues.push_back (bin.magnitude);
                    columnSecond.push_back (bin.magnitudeChange);
                }
                break;

            case fftChangeMode:     columnValues.assign (frame.magnitudeChange.begin(), frame.magnitudeChange.end()); break;
            case melMode:           columnValues.assign (frame.melBands.begin(), frame.melBands.end()); break;
            case melChangeMode:     columnValues.assign (frame.melChange.begin(), frame.melChange.end()); break;
            case mfccMode:          columnValues.assign (frame.cepstrum0.begin(), frame.cepstrum0.end()); break;
            case mfccChangeMode:    columnValues.assign (frame.cepstrum1.begin(), frame.cepstrum1.end()); break;
            default:                analysed = false; break;
        }
    });

    return analysed;
}

void FFT_BinsGraph::drawColumn (int column, int mode)
{
    const int height = frameImage.getHeight();

    if (column < 0 || column >= frameImage.getWidth())
        return;

    // The view is one pixel wide, hence x = 0 in the calls below. The column is cleared first
    // because the logarithmic scale leaves rows without a bin, which then let the background
    // through.
    juce::Image::BitmapData pixels (frameImage, column, 0, 1, height, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
        pixels.setPixelColour (0, y, juce::Colours::transparentBlack);

    // Rows follow the bins of the frame's transform: log-frequency modes read bin i itself, the
    // others spread their array over the same rows.
    const int half = isLogFrequencyMode (mode) ? (int) columnValues.size() : columnBins;
    const int n = (int) columnValues.size();

    for (int i = 0; i < half; ++i)
    {
        const auto u = (float) i / (float) half;
        int row = 0;
        float value = 0.0f, second = 0.0f;

        if (isLogFrequencyMode (mode))
        {
            // u is stretched to 0 to 10000, and the range from 10 to 10000 fills the height. Bin
            // 100 of 1000 gives 1000, q = 2/3 and row 333 of 1000; where several bins share a row
            // near the top, the last one wins.
            const auto hz = u * 10000.0f;
            const auto q = hz > 0.0f ? juce::jlimit (0.0f, 1.0f, (std::log10 (hz) - 1.0f) / 3.0f) : 0.0f;
            row = (int) ((float) height * (1.0f - q));
            value = columnValues[(size_t) i];
            second = i < (int) columnSecond.size() ? columnSecond[(size_t) i] : 0.0f;
        }
        else
        {
            row = (int) ((float) height * (1.0f - u));
            // Bin 512 of 1024 with 40 values reads value 20 at half the height; an empty array
            // gives 0.
            const auto element = (int) ((float) n * u);
            value = element < n ? columnValues[(size_t) element] : 0.0f;
        }

        // Bin 0 works out at row = height, just past the bottom, and is skipped here.
        if (row >= 0 && row < height)
            pixels.setPixelColour (0, row, pixelColour (mode, value, second));
    }
}

juce::Colour FFT_BinsGraph::pixelColour (int mode, float value, float secondValue)
{
    const juce::Colour black (0xff000000);
    auto positiveLog = [] (float v) { return v > 0.0f ? juce::jmax (0.0f, std::log10 (v)) : 0.0f; };

    switch (mode)
    {
        case fftMagMode:
            // Written as a negation so that a value that is not a number also ends up black.
            if (! (value >= 0.001f))
                return black;

            // withBrightness replaces the brightness of the base colour, which lends only hue and
            // saturation. A magnitude of 100 gives log 2 and brightness 0.5; a change of 10 turns
            // the hue by 0.1.
            return juce::Colour (0xff008000).withBrightness (unit (positiveLog (value) * 0.25f))
                                            .withRotatedHue (positiveLog (secondValue) / 10.0f);

        case fftPhaseMode:
            return juce::Colour (0xffffff00).withBrightness (unit (value)).withRotatedHue (secondValue / 5.0f);

        case fftChangeMode:
        {
            if (! (value >= 0.001f))
                return black;

            // The scale covers two decades: 0.01 is dark, 0.1 gives k = 1 and half brightness, 1
            // gives full brightness and a hue turned by 0.2.
            const auto k = juce::jmax (std::log10 (value) + 2.0f, 0.0f);
            return juce::Colour (0xffffa500).withBrightness (unit (0.5f * k)).withRotatedHue (k / 10.0f);
        }

        case melMode:
        {
            // Bands are log10 levels against a full-scale sine, silence at the floor: lit above it.
            const auto level = unit ((value - SpectralFrame::silentBand) / -SpectralFrame::silentBand);
            return juce::Colour (0xff008000).withBrightness (level).withRotatedHue (0.2f * level);
        }

        case melChangeMode:
            return juce::Colour (0xffffa500).withBrightness (unit (std::abs (value))).withRotatedHue (0.1f * value);

        case mfccMode:
        case mfccChangeMode:
            // A coefficient of 5 gives brightness 0.5 and a turn of 0.05; beyond 10 either way the
            // brightness stays full.
            return juce::Colour (0xff4682b4).withBrightness (juce::jmin (std::abs (0.1f * value), 1.0f))
                                            .withRotatedHue (value / 100.0f);

        default:
            return black;
    }
}

//==============================================================================
bool FFT_BinsGraph::gatherLoudness()
{
    return sumLoudness (processor, loudness);
}

bool FFT_BinsGraph::sumLoudness (GrooveLatheProc& p, std::vector<float>& into)
{
    // Sums each frame's bands above the silent floor, so silence counts as 0 and a fresh frame
    // adds 0 as well. Returns true when every sum is 0, also when there are no frames; the callers
    // read that as listening.
    into.clear();
    bool silent = true;

    p.visitFrames ([&into, &silent] (int, const SpectralFrame& frame)
    {
        float sum = 0.0f;

        if (! frame.fresh)
            for (auto band : frame.melBands)
                sum += band - SpectralFrame::silentBand;

        silent = silent && sum == 0.0f;
        into.push_back (sum);
    });

    return silent;
}

// One walk over the steps serves both painting and change tests: it returns the colours of the
// curve, draws the hit marks if g is given and fills looks if given. Whatever alters a mark or
// colour must also reach looks, or its change is not repainted.
juce::ColourGradient FFT_BinsGraph::makeHitGradient (float w, int analysisCursor, int numFrames, juce::Graphics* g,
                                                     std::vector<StepLook>* looks)
{
    if (looks != nullptr)
        looks->assign ((size_t) FingerprintMatcher::numSteps, StepLook());

    juce::ColourGradient gradient (darkGrey, 0.0f, 0.0f, darkGrey, w, 0.0f, false);
    const auto hits = processor.getHitView();
    const int selected = processor.getSelectedSlotIndex();
    const auto fw = numFrames > 0 ? w / (float) numFrames - 1.0f : 0.0f;
    bool colouredStep = true;

    for (int e = 0; e < FingerprintMatcher::numSteps; ++e)
    {
        const auto phase = (float) e / (float) FingerprintMatcher::numSteps;
        // The lookup lies 1/128 before the drawn phase; for step 0 that is -0.0078, which wraps to
        // 0.992 at the end of the loop.
        auto h = phase - 1.0f / 128.0f;

        if (h < 0.0f)
            h += 1.0f;

        const int frame = (int) ((float) numFrames * h);
        const int step = GrooveLatheProc::HitView::stepOf (h);
        int numHit = 0;

        for (const auto& slotHits : hits.slots)
            numHit += step >= 0 && slotHits[(size_t) step] != 0 ? 1 : 0;

        if (! hits.isHistoryMarkedAt (h) && numHit == 0)
        {
            colouredStep = false;
            continue;
        }

        auto colour = grey;
        // A step with a history mark but no hit adds a grey stop only if a step without either
        // came after the last coloured one. Right after a coloured step the tint is left to run
        // on.
        bool addsColour = numHit == 0 && ! colouredStep;
        DrawnState marks;
        marks.add (true);

        if (g != nullptr)
        {
            g->setColour (grey);
            g->fillRect (w * phase, 6.0f, fw, 2.0f);
        }

        // numHit above 0 also proves that step is not negative, which the index below relies on.
        for (int v = 0; v < FingerprintMatcher::numSlots && numHit > 0; ++v)
        {
            auto* slot = processor.getMatcher().getSlot (v);

            if (slot == nullptr || hits.slots[(size_t) v][(size_t) step] == 0)
                continue;

            marks.add (v).add (slot->colour);

            if (g != nullptr)
            {
                g->setColour (juce::Colour (slot->colour));
                g->fillRect (w * phase, 10.0f + 4.0f * (float) v, fw, 4.0f);
            }

            // With a slot selected the marks of the other slots are still drawn, but that slot
            // alone tints the curve.
            if (selected >= 0 && v != selected)
                continue;

            // Without a selection each hit pulls the colour on by 1 / numHit: two hits leave a
            // quarter grey, a quarter of the first slot's colour and half of the second's.
            colour = colour.interpolatedWith (juce::Colour (slot->colour), selected >= 0 ? 1.0f : 1.0f / (float) numHit);
            colouredStep = true;
            addsColour = true;
        }

        if (looks != nullptr)
            (*looks)[(size_t) e].marks = marks.get();

        if (! addsColour)
            continue;

        // What lies ahead of the analysis is last bar's.
        if (analysisCursor != 0 && analysisCursor < frame)
            colour = colour.withMultipliedSaturation (0.66f).withMultipliedBrightness (0.66f);

        if (looks != nullptr)
        {
            (*looks)[(size_t) e].coloured = true;
            (*looks)[(size_t) e].colour = colour.getARGB();
        }

        // The dark stop just before gives the tint a hard left edge, after which it fades towards
        // the next stop. Phase 0 has no room for one.
        if (phase > 0.001f)
            gradient.addColour (phase - 0.0001f, darkGrey);

        gradient.addColour (phase, colour);
    }

    return gradient;
}

void FFT_BinsGraph::drawLoudness (juce::Graphics& g, int analysisCursor)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const bool listening = gatherLoudness();
    const int count = (int) loudness.size();
    const auto gradient = makeHitGradient (w, analysisCursor, count, &g);

    juce::Path curve;
    // Bare sub-path starts add no line but stretch the bounds to -120 and 20, which fixes the
    // scale for sums up to 120. Values are negated since y grows downwards.
    curve.startNewSubPath (0.0f, -120.0f);
    curve.startNewSubPath (0.0f, 0.0f);
    curve.startNewSubPath (0.0f, 20.0f);

    for (int i = 0; i < count; ++i)
        curve.lineTo ((float) i, -loudness[(size_t) ((i - 1 + count) % count)]);

    curve.lineTo ((float) juce::jmax (0, count - 1), 20.0f);
    curve.closeSubPath();

    if (listening)
    {
        const auto dots = juce::String::repeatedString (".", (int) (juce::Time::getCurrentTime().toMilliseconds() % 1000) / 250);
        g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (0.5f));
        g.setFont (juce::Font (15.0f, juce::Font::italic));
        g.drawText (dots + "  Listening  " + dots, getLocalBounds(), juce::Justification::centred);
    }

    if (h - 40.0f <= 0.0f || w <= 0.0f)
        return;

    // At a height of 180 the 140 units map one to one: the base at 20 lands on 180, a sum of 0 on
    // 160 and a sum of 60 on 100.
    curve.applyTransform (curve.getTransformToScaleToFit (0.0f, 40.0f, w, h - 40.0f, false));
    g.setGradientFill (gradient);
    g.fillPath (curve);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd3d3d3), 0.0f, 0.0f, darkGrey, w, 0.0f, false));
    g.strokePath (curve, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
float FFT_BinsGraph::statisticOf (const SpectralStats& s, int statistic)
{
    switch (statistic)
    {
        case magStatistic:                  return s.sum;
        case maxStatistic:                  return s.max;
        case varStatistic:                  return s.variance;
        case stdDevStatistic:               return s.stdDev;
        case centroidStatistic:             return s.centroid;
        case spreadStatistic:               return s.spread;
        case meanStandardScoreStatistic:    return s.meanAbsDeviation;
        case powerCentroidStatistic:        return s.powerCentroid;
        case powerSpreadStatistic:          return s.powerSpread;
        default:                            return 0.0f;
    }
}

void FFT_BinsGraph::drawStatistics (juce::Graphics& g)
{
    const int mode = modeSelector.getSelectedId();
    const int statistic = statisticSelector.getSelectedId();

    if (mode == audioMode || statistic <= noStatistic)
        return;

    statistics.clear();
    int firstBands = 0, firstCoefficients = 0;

    processor.visitFrames ([&] (int i, const SpectralFrame& frame)
    {
        // A mode without a record plots what an empty record holds.
        const auto* record = recordFor (mode, frame);
        statistics.push_back (statisticOf (record != nullptr ? *record : SpectralStats(), statistic));

        if (i == 0)
        {
            firstBands = frame.getNumBands();
            firstCoefficients = (int) frame.cepstrum0.size();
        }
    });

    juce::Path path;

    for (size_t i = 0; i < statistics.size(); ++i)
    {
        if (i == 0)
            path.startNewSubPath (0.0f, -statistics[i]);
        else
            path.lineTo ((float) i, -statistics[i]);
    }

    // For these statistics a bare sub-path start widens the bounds, so a curve peaking at 3 with
    // 40 bands stays low instead of filling the height. Where no such point is added the curve is
    // scaled to its own range.
    if (statistic == magStatistic || statistic == varStatistic || statistic == stdDevStatistic)
    {
        if (mode == fftMagMode || mode == fftPhaseMode)
            path.startNewSubPath (0.0f, (float) -firstBands);
        else if (mode == fftChangeMode)
            path.startNewSubPath (0.0f, (float) -firstCoefficients);
    }

    const auto bounds = path.getBounds();

    // A single frame or a flat curve has no extent to scale, so nothing is drawn, not even the
    // dark layer. The negated form also catches bounds that are not numbers.
    if (! (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f))
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillAll();

    const auto toGraph = path.getTransformToScaleToFit ({ 0.0f, 20.0f, w, h - 20.0f }, false);
    path.applyTransform (toGraph);

    const auto colour = juce::Colour (0xff0000ff).withAlpha (0.75f)
                                                 .withRotatedHue ((float) (4 * mode + statistic) / 40.0f)
                                                 .withLightness (0.8f);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (! hoverPosition.hasValue() || w <= 0.0f || statistics.empty())
        return;

    // On 800 pixels with 200 frames x = 400 reads frame 100; the limit holds x = 800, which gives
    // 200, at 199.
    const int frame = juce::jlimit (0, (int) statistics.size() - 1,
                                    (int) ((float) statistics.size() * hoverPosition->x / w));
    const auto value = statistics[(size_t) frame];
    // The same transform as the curve's, so the dot sits on the line.
    auto point = juce::Point<float> ((float) frame, -value).transformedBy (toGraph);

    g.setColour (colour.withMultipliedLightness (1.3f));
    g.drawEllipse (point.x - 2.0f, point.y - 2.0f, 4.0f, 4.0f, 1.0f);
    g.drawText (juce::String (value), juce::Rectangle<float> (point.x - 50.0f, 10.0f, 100.0f, 20.0f),
                juce::Justification::centred);
}

void FFT_BinsGraph::drawSelectedFrame (juce::Graphics& g)
{
    float start = 0.0f, length = 0.0f;

    if (selectedFrame < 0 || ! processor.visitFrame (selectedFrame, [&] (const SpectralFrame& frame)
                                                      {
                                                          start = frame.position;
                                                          length = frame.length;
                                                      }))
        return;

    // One turn is added or taken off to bring the start into the graph: -0.1 becomes 0.9.
    if (start < 0.0f)
        start += 1.0f;
    else if (start >= 1.0f)
        start -= 1.0f;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto x0 = w * start;
    const auto x1 = x0 + w * length;

    // The shade covers what lies outside the frame. A start of 0.9 and a length of 0.2 on 800
    // pixels end at 880, so there is no shade on the right.
    g.setColour (juce::Colours::black.withAlpha (0.45f));

    if (x0 > 0.0f)
        g.fillRect (0.0f, 0.0f, x0, h);

    if (x1 < w)
        g.fillRect (x1, 0.0f, w - x1, h);

    g.setColour (findColour (StyleSheet::accentColourId));
    g.drawRect (x0, 0.0f, w * length, h, 1.0f);
}
