/*
 * Draws one analysed frame as a curve across the row, with figures, markers and the hit slots over
 * it. showFrame and showSlotFingerprint both copy into the same frame member, so the later call
 * decides what is drawn, and a repaint follows. Painting reads that copy and goes back to the
 * processor only for the hit slots. The view selector decides which array of the frame becomes the
 * curve and which statistics record goes with it; getViewArray makes that choice for both the
 * painting and the hover lookup.
 */
#include "editor/FFT_Frame_Row.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
    juce::Font labelFont()
    {
        return juce::Font (12.0f).withExtraKerningFactor (0.075f);
    }
}

//==============================================================================
FFT_Frame_Row::FFT_Frame_Row (GrooveLatheProc& p)
    : processor (p)
{
    viewSelector.addItem ("Input", inputView);
    viewSelector.addItem ("FFT Mag", fftMagView);
    viewSelector.addItem ("FFT Change", fftChangeView);
    viewSelector.addItem ("Mel FFT", melView);
    viewSelector.addItem ("Mel Change", melChangeView);
    viewSelector.addItem ("MFCC", mfccView);
    viewSelector.addItem ("MFCC Change", mfccChangeView);
    // The items have to be in the list before an id can be selected. The asynchronous notification
    // reaches listeners later from the message loop, not inside this constructor.
    viewSelector.setSelectedId (melView, juce::sendNotificationAsync);
    addAndMakeVisible (viewSelector);
}

FFT_Frame_Row::~FFT_Frame_Row()
{
    // Stops the callbacks before the members they could use are destroyed.
    stopTimer();
}

void FFT_Frame_Row::resized()
{
    viewSelector.setBounds (4, 4, 100, 20);
}

void FFT_Frame_Row::mouseMove (const juce::MouseEvent& e)
{
    hoverX = e.position.x;
    repaint();
}

void FFT_Frame_Row::mouseExit (const juce::MouseEvent&)
{
    hoverX.reset();
    repaint();
}

// Repaints whether or not the copy succeeded; only the return value tells the caller which it was.
bool FFT_Frame_Row::showFrame (int frameIndex)
{
    const bool copied = processor.copyFrame (frameIndex, frame);
    repaint();
    return copied;
}

bool FFT_Frame_Row::showSlotFingerprint (int slotIndex)
{
    const bool copied = processor.copySlotFingerprint (slotIndex, frame);
    repaint();
    return copied;
}

// Rebuilds the shared viewArray from the frame on each call and returns a reference to it, so a
// later call overwrites what an earlier caller holds. The record pointer points into frame, and is
// null for the input view, which has no statistics.
const std::vector<float>& FFT_Frame_Row::getViewArray (const SpectralStats** stats)
{
    const SpectralStats* record = nullptr;
    // The magnitude view appends its values, so without this the array would grow with every call,
    // and one paint makes two.
    viewArray.clear();

    switch (viewSelector.getSelectedId())
    {
        case inputView:
            viewArray.assign (frame.samples.begin(), frame.samples.begin() + (std::ptrdiff_t) (frame.samples.size() / 2));
            break;

        case fftMagView:
            // Only the first half of the spectrum is shown, each complex bin reduced to its
            // magnitude.
            for (size_t i = 0; i < frame.spectrum.size() / 2; ++i)
                viewArray.push_back (std::abs (frame.spectrum[i]));

            record = &frame.magnitudeStats;
            break;

        case fftChangeView:
            viewArray = frame.magnitudeChange;
            record = &frame.changeStats;
            break;

        case melChangeView:
            viewArray = frame.melChange;
            record = &frame.melChangeStats;
            break;

        case mfccView:
            viewArray = frame.cepstrum0;
            record = &frame.cepstrum0Stats;
            break;

        case mfccChangeView:
            viewArray = frame.cepstrum1;
            record = &frame.cepstrum1Stats;
            break;

        case melView:
        // Shares the mel case, so a selector with nothing chosen still yields an array and its
        // record.
        default:
            viewArray = frame.melBands;
            record = &frame.melStats;
            break;
    }

    if (stats != nullptr)
        *stats = record;

    return viewArray;
}

int FFT_Frame_Row::getHoveredElement()
{
    const auto n = (int) getViewArray().size();

    if (! hoverX.hasValue() || getWidth() <= 0 || n <= 0)
        return -1;

    // Scales the mouse position to an index. With 40 values in a width of 400, x = 100 gives
    // element 10; x = 400 would give 40, one past the end, and is held at 39.
    return juce::jlimit (0, n - 1, (int) (*hoverX / (float) getWidth() * (float) n));
}

juce::String FFT_Frame_Row::figuresText (const SpectralStats* stats)
{
    // A view without a record prints the figures of a default-constructed one, so the line of text
    // stays in place.
    const SpectralStats s = stats != nullptr ? *stats : SpectralStats();

    // The printed labels differ from the field names: "energy" shows sum, "power" shows norm, and
    // "avg" is the energy field divided by 128.
    return "FRAME STATS: energy " + juce::String (s.sum, 2)
         + ",  power " + juce::String (s.norm, 2)
         + ",  variance " + juce::String (s.variance, 2)
         + ",  stdDev " + juce::String (s.stdDev)
         + ",  avg " + juce::String (s.energy / 128.0f)
         + ",  flat " + juce::String (s.flatnessDb);
}

juce::String FFT_Frame_Row::hitText() const
{
    juce::String text ("m: ");

    for (auto slot : processor.getHitView().slotsHitAtPhase (frame.position))
        text << " " << slot;

    return text;
}

//==============================================================================
void FFT_Frame_Row::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::deepColourId));

    // Until a usable frame has been copied in, only the background is painted.
    if (frame.fresh || frame.cepstrum0.empty())
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const SpectralStats* stats = nullptr;
    const auto& values = getViewArray (&stats);
    const int n = (int) values.size();
    // This refills the vector that values refers to. The reference stays good because it names the
    // member, and the contents come out the same because neither the frame nor the selection
    // changes in between.
    const int hovered = getHoveredElement();

    juce::Path curve;
    // Starting at zero keeps the zero level inside the curve's bounds, so the scaling below always
    // includes it. Values are negated because y grows downwards.
    curve.startNewSubPath (0.0f, 0.0f);

    for (int i = 0; i < n; ++i)
        curve.lineTo ((float) i, -values[(size_t) i]);

    // A curve of zeros has no height to scale by, so it is not drawn.
    if (curve.getBounds().getHeight() > 0.0f)
    {
        // Taken from the unscaled bounds, before the curve itself is transformed, and used again
        // below to put the hover circle on the curve.
        const auto toRow = curve.getTransformToScaleToFit ({ 4.0f, 4.0f, w - 8.0f, h / 2.0f }, false);
        curve.applyTransform (toRow);
        g.setColour (juce::Colours::white);
        g.strokePath (curve, juce::PathStrokeType (1.5f));

        if (hovered >= 0)
        {
            const auto value = values[(size_t) hovered];
            const auto point = juce::Point<float> ((float) hovered, -value).transformedBy (toRow);
            g.setColour (juce::Colour (0xffff4500));
            g.drawEllipse (point.x - 2.0f, point.y - 2.0f, 4.0f, 4.0f, 2.0f);
            g.setFont (labelFont());
            g.drawText (juce::String (value), juce::Rectangle<float> (point.x - 20.0f, point.y - 20.0f, 100.0f, 17.0f),
                        juce::Justification::centred);
        }
    }

    // The markers divide by n, so an empty array must not reach them.
    if (stats != nullptr && stats->sum != 0.0f && n > 0)
        drawMarkers (g, *stats, n);

    // The grid divides by the standard deviation, so it must not be zero here.
    if (viewSelector.getSelectedId() == mfccView && frame.cepstrum0Stats.stdDev != 0.0f && n > 0)
        drawFingerprintGrid (g, n);

    g.setFont (labelFont());
    g.setColour (juce::Colours::white);
    g.drawText (figuresText (stats), juce::Rectangle<float> (10.0f, h - 15.0f, w, 15.0f),
                juce::Justification::centredLeft, true);
    g.drawText (hitText(), juce::Rectangle<float> (w / 2.0f, h - 15.0f, w / 2.0f - 10.0f, 15.0f),
                juce::Justification::centredRight, true);
}

void FFT_Frame_Row::drawMarkers (juce::Graphics& g, const SpectralStats& s, int n)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // Turns a fractional array index into a pixel position: with n = 40 and w = 400, a centroid of
    // 10 with a spread of 3 gives a line at 100 and a band from 70 to 130.
    auto x = [w, n] (float index) { return index / (float) n * w; };

    g.setFont (labelFont());

    // The markers stack upwards from the text line at the bottom. In a row 200 high the bands
    // start at 130 and 143, the maximum's line runs from 156 to 171, and the text begins at 185.
    const auto y0 = h - 70.0f;
    const juce::Colour spreadColour = juce::Colour (0xff808080).withAlpha (0.3f);
    g.setColour (juce::Colours::white);
    g.drawLine (x (s.centroid), y0, x (s.centroid), y0 + 10.0f);
    g.setColour (spreadColour);
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x (s.centroid - s.spread), y0, x (s.centroid + s.spread), y0 + 10.0f));
    g.drawText ("centroid", juce::Rectangle<float> (x (s.centroid + s.spread) + 4.0f, y0, 100.0f, 15.0f),
                juce::Justification::centredLeft);

    const auto y1 = y0 + 13.0f;
    const juce::Colour powerColour = juce::Colour (0xffff8c00).withAlpha (0.3f);
    g.setColour (juce::Colour (0xffffa500));
    g.drawLine (x (s.powerCentroid), y1, x (s.powerCentroid), y1 + 10.0f);
    g.setColour (powerColour);
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x (s.powerCentroid - s.powerSpread), y1,
                                                            x (s.powerCentroid + s.powerSpread), y1 + 10.0f));
    g.drawText ("power centroid", juce::Rectangle<float> (x (s.powerCentroid + s.powerSpread) + 4.0f, y1, 100.0f, 15.0f),
                juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xffffc0cb));
    g.drawLine (x (s.maxIndex), y1 + 13.0f, x (s.maxIndex), y1 + 28.0f, 3.0f);
    g.drawText ("max " + juce::String (s.max, 2), juce::Rectangle<float> (x (s.maxIndex) + 4.0f, y1 + 13.0f, 50.0f, 15.0f),
                juce::Justification::centredLeft);
}

void FFT_Frame_Row::drawFingerprintGrid (juce::Graphics& g, int n)
{
    const auto w = (float) getWidth();
    const auto& cepstrum = frame.cepstrum0;
    // Reads as 0 outside the array, so the loops below need no bounds checks of their own.
    auto coefficient = [&cepstrum] (int j) { return j >= 0 && j < (int) cepstrum.size() ? cepstrum[(size_t) j] : 0.0f; };

    // The colour bar: the coefficients along a gradient that fades to black.
    const auto barX = (float) (int) (0.6f * w);
    juce::ColourGradient bar (juce::Colour (0xff4682b4), barX, 0.0f, juce::Colours::black, 0.85f * w, 0.0f, false);

    for (int j = 0; j < n; ++j)
    {
        const auto c = coefficient (j);
        // The size of a coefficient sets the brightness, full from 1 upwards, and its sign sets
        // the direction the hue turns: -0.5 gives half brightness and a hue shift of -0.05. The
        // last stop lies at (n - 1) / n, which leaves the black end in place.
        bar.addColour ((double) j / (double) n,
                       juce::Colour (0xff4682b4).withBrightness (juce::jmin (1.0f, std::abs (c))).withRotatedHue (0.1f * c));
    }

    const juce::Rectangle<float> barArea (barX, 2.0f, 0.25f * w, 15.0f);
    g.setGradientFill (bar);
    g.fillRect (barArea);
    g.setColour (juce::Colour (0xff808080));
    g.drawRect (barArea, 3.0f);

    // The grid: each coefficient's standard score as the brightness of a square.
    const int side = (int) std::sqrt ((double) n);
    const auto r = frame.cepstrum0Stats.norm;
    const auto d = frame.cepstrum0Stats.stdDev;
    // Leaves 8 pixels free to the right of the 6-pixel squares.
    const int left = (int) (w - 6.0f * (float) side - 8.0f);

    for (int j = 0; j < side * side; ++j)
    {
        const auto z = (coefficient (j) - r / (float) n) / d;
        g.setColour (juce::Colours::white.withBrightness (juce::jmin (1.0f, std::abs (z))).withRotatedHue (0.02f * z));
        // Fills row by row: with a side of 6, coefficient 7 lands in the second column of the
        // second row.
        g.fillRect (left + 6 * (j % side), 8 + 6 * (j / side), 6, 6);
    }
}
