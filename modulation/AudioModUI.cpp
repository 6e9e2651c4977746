/*
 * Builds the control panel of the audio-rate modulator and the small live displays on it. The
 * constructor creates the sliders in a fixed order, connects the source chooser and then fills it;
 * the layout later finds the sliders by that order. Mouse edits of the shape go to its parameter
 * between a begin and an end of a gesture. The level meter and the range display work the other
 * way: timers poll atomics held by the modulator and turn them into bar positions with a static
 * function, and paint uses the same function, so the change test and the drawing agree.
 */
#include "modulation/AudioModUI.h"
#include "framework/MidiParam.h"
#include "ui/DrawingHelpers.h"
#include "ui/DrawnState.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

#include <cmath>

// The caller takes ownership of the new panel. The panel keeps a plain reference to this
// modulator, while its child controls hold counted pointers to it.
juce::Component* AudioMod::createEditor()
{
    return new AudioModUI (*this);
}

//==============================================================================
AudioModUI::ShapeControl::ShapeControl (AudioMod& modulator)
    : mod (&modulator)
{
    setTooltip ("Shape\nDrag left/right to adjust attack/release balance.");
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

juce::String AudioModUI::ShapeControl::labelFor (float shape)
{
    const float anchors[] = { -100.0f, 0.0f, 100.0f };
    const char* names[] = { "Punch", "Smooth", "Bloom" };
    int best = 0;

    // The strict comparison keeps the earlier anchor on a tie: -50 is 50 away from both -100 and 0
    // and stays "Punch", while -49 is already "Smooth".
    for (int i = 1; i < 3; ++i)
        if (std::abs (shape - anchors[i]) < std::abs (shape - anchors[best]))
            best = i;

    return names[best];
}

// Steps from the nearest anchor, not from the exact value, so in-between settings move on too: 30
// counts as "Smooth" and goes to 100, 80 counts as "Bloom" and wraps to -100.
float AudioModUI::ShapeControl::nextAnchor (float shape)
{
    const auto label = labelFor (shape);

    if (label == "Punch")   return 0.0f;
    if (label == "Smooth")  return 100.0f;

    return -100.0f;
}

// Splits the width between a rise a and a fall r that trade against each other: 0 gives 0.5 and
// 0.5 with the peak in the middle, 50 gives 0.75 and 0.25 with the peak at 0.75. The floor of
// 0.001 keeps either part from reaching zero, so 100 peaks at about 0.999. paint repeats this
// arithmetic, so both have to change together.
float AudioModUI::ShapeControl::peakFor (float shape)
{
    const float s = shape / 100.0f;
    const float a = juce::jmax ((s + 1.0f) / 2.0f, 0.001f);
    const float r = juce::jmax ((1.0f - s) / 2.0f, 0.001f);
    return a / (a + r);
}

void AudioModUI::ShapeControl::mouseDown (const juce::MouseEvent& e)
{
    auto* shape = mod->getShapeParam();

    // The top 20 pixels are the label strip that paint draws. A click there is a complete gesture
    // by itself and leaves dragging false, so the mouseDrag and mouseUp that follow do nothing to
    // the parameter.
    if (e.position.y < 20.0f)
    {
        shape->beginGesture();
        shape->setValueInUnits (nextAnchor (shape->getCurrentValue()));
        shape->endGesture();
        repaint();
        return;
    }

    // The start value is kept because mouseDrag works from the total distance since the press, not
    // from step to step. The gesture opened here stays open until mouseUp.
    dragStartValue = shape->getNormalisedValue();
    dragging = true;
    shape->beginGesture();
    setMouseCursor (juce::MouseCursor::NoCursor);
    mouseDrag (e);
}

void AudioModUI::ShapeControl::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || getWidth() < 10 || getHeight() < 10)
        return;

    // One full width of travel covers the whole normalised range: on a control 100 pixels wide, a
    // drag of 25 pixels from 0.5 gives 0.75, and one of 80 pixels stops at 1.
    const float value = juce::jlimit (0.0f, 1.0f, dragStartValue + (float) e.getDistanceFromDragStartX() / (float) getWidth());
    mod->getShapeParam()->setNormalisedValue (value, true);
    repaint();
}

void AudioModUI::ShapeControl::mouseUp (const juce::MouseEvent&)
{
    // Only a real drag has a gesture left to end; a click on the label has already closed its own.
    if (dragging)
        mod->getShapeParam()->endGesture();

    dragging = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void AudioModUI::ShapeControl::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();

    if (W < 10 || H < 10)
        return;

    const float shape = mod->getShapeParam()->getCurrentValue();
    const auto text = findColour (StyleSheet::mainTextColourId);

    g.setColour (text);
    g.setFont (juce::Font (11.0f).withExtraKerningFactor (0.075f));
    g.drawText (labelFor (shape), juce::Rectangle<int> (0, 0, W, 20), juce::Justification::centred, false);

    // Leaves 4 pixels at the left, right and bottom, and 24 at the top for the label.
    const float w = juce::jmax (4.0f, (float) W - 8.0f), h = juce::jmax (4.0f, (float) H - 28.0f);
    const float s = shape / 100.0f;
    const float a = juce::jmax ((s + 1.0f) / 2.0f, 0.001f);
    const float r = juce::jmax ((1.0f - s) / 2.0f, 0.001f);
    const float u = a / (a + r);

    juce::Path curve;

    for (int k = 0; k <= 40; ++k)
    {
        const float t = (float) k / 40.0f;
        // Rises from 0 to 1 at u, then falls back to 0 at the right edge, since (a + r) / r is one
        // over the remaining width. With a = 0.75 and r = 0.25, u is 0.75 and t = 0.875 gives 1 -
        // 0.125 * 4 = 0.5.
        const float v = juce::jlimit (0.0f, 1.0f, t < u ? t / u : 1.0f - (t - u) * (a + r) / r);
        const juce::Point<float> p (t * w + 4.0f, (h + 24.0f) - v * h);

        if (k == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }

    g.strokePath (curve, juce::PathStrokeType (1.25f));
    g.setColour (text.withAlpha (0.25f));
    // The one-pixel marker starts at 3.5 so that its centre lies on the curve's own offset of 4.
    g.fillRect (u * w + 3.5f, 24.0f, 1.0f, h);
    drawLightShading (g, *this);
}

//==============================================================================
AudioModUI::InputLevelMeter::InputLevelMeter (AudioMod& modulator)
    : mod (&modulator)
{
    setTooltip ("Input Level\nCurrent audio level from the selected source.");
    startTimer (50);
}

float AudioModUI::InputLevelMeter::fractionFor (float x, bool logMode)
{
    if (logMode)
        return juce::jlimit (0.0f, 1.0f, x);

    // The added 0.0001 keeps the logarithm finite at silence: 0 gives -80 dB, which clamps to an
    // empty bar. A level of 0.1 is about -20 dB and fills two thirds of the height.
    const float L = x + 0.0001f > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (x + 0.0001f)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, (L + 60.0f) / 60.0f);
}

void AudioModUI::InputLevelMeter::timerCallback()
{
    const float f = fractionFor (mod->peak.load(), mod->getLogModeParam()->getCurrentValue() > 0.5f);
    // The height is compared in quarter pixels, so smaller level changes cost no repaint.
    const auto state = DrawnState().add (getWidth()).add (getHeight()).add (juce::roundToInt (f * (float) getHeight() * 4.0f)).get();

    if (shownState.changeTo (state))
        repaint();
}

void AudioModUI::InputLevelMeter::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::deepColourId));
    const float h = (float) getHeight();
    const float f = fractionFor (mod->peak.load(), mod->getLogModeParam()->getCurrentValue() > 0.5f);
    g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.66f));
    g.fillRect (0.0f, h - f * h, (float) getWidth(), f * h);
}

//==============================================================================
AudioModUI::OutputRangeIndicator::OutputRangeIndicator (AudioMod& modulator)
    : mod (&modulator)
{
    setTooltip ("Output Range\nMin/max of the modulated signal sent to the linked parameter.");
    startTimer (50);
}

juce::Range<float> AudioModUI::OutputRangeIndicator::barFor (float H, float lo, float hi, bool rectified, float& referenceY)
{
    // Rectified output has its zero line at the bottom, and the bar rises to the larger of the two
    // magnitudes.
    if (rectified)
    {
        referenceY = H;
        const float top = juce::jlimit (0.0f, H, H - juce::jmax (std::abs (lo), std::abs (hi)) * H);
        return { top, H };
    }

    const float c = H / 2.0f;
    referenceY = c;
    const float top = juce::jmin (H, c - c * hi);

    // With both ends on one side of zero the bar still starts at the centre line: for H = 100, a
    // range of 0.2 to 0.5 draws 25 to 50, while -0.5 to 0.5 draws 25 to 75.
    if (lo >= 0.0f)
        return { juce::jmax (0.0f, top), c };

    const float barTop = hi <= 0.0f ? c : juce::jmax (0.0f, top);
    return { barTop, juce::jlimit (0.0f, H, c - c * lo) };
}

void AudioModUI::OutputRangeIndicator::timerCallback()
{
    float reference = 0.0f;
    const auto bar = barFor ((float) getHeight(), mod->rangeMin.load(), mod->rangeMax.load(),
                             mod->getRangeParam()->getCurrentValue() < 0.5f, reference);
    // The reference line is part of the compared state because the bar alone can't tell the
    // layouts apart: a range of -1 to 1 fills the full height in both.
    const auto state = DrawnState().add (getWidth()).add (getHeight()).add (juce::roundToInt (bar.getStart() * 4.0f))
                                   .add (juce::roundToInt (bar.getEnd() * 4.0f)).add (reference).get();

    if (shownState.changeTo (state))
        repaint();
}

void AudioModUI::OutputRangeIndicator::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::deepColourId));
    const float H = (float) getHeight(), W = (float) getWidth();
    float reference = 0.0f;
    const auto bar = barFor (H, mod->rangeMin.load(), mod->rangeMax.load(),
                             mod->getRangeParam()->getCurrentValue() < 0.5f, reference);

    if (bar.getEnd() > bar.getStart())
    {
        g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.66f));
        g.fillRect (0.0f, bar.getStart(), W, bar.getLength());
    }

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.fillRect (0.0f, reference - 0.5f, W, 1.0f);
}

//==============================================================================
AudioModUI::AudioModUI (AudioMod& modulator)
    : AutoModUI (&modulator),
      audioMod (modulator),
      shapeControl (modulator),
      meter (modulator),
      indicator (modulator)
{
    // The order of these calls fixes the indices 0 to 5 that resized uses, so a new slider belongs
    // at the end.
    addSlider (modulator.getDepthParam(), "Depth\nAmount of audio-rate modulation.");
    addSlider (modulator.getRangeParam(), "Range\nFull-range (0, bipolar) or positive-only (1) modulation.");
    addSlider (modulator.getSkewParam(), "Skew\nBend the modulation curve: negative pulls toward zero, positive pushes toward extremes.");
    addSlider (modulator.getTimeParam(), "Time\nSmoothing time in milliseconds. Smoothes the audio-rate modulation signal.");
    addSlider (modulator.getStepParam(), "Hold\nSample-and-hold interval. Holds the modulation value for the selected beat division.")->textOnly = true;
    addSlider (modulator.getLogModeParam(), "Transfer\nLinear or log(dB) magnitude. Log mode applies a dB perceptual compression before modulation.")->textOnly = true;

    addAndMakeVisible (shapeControl);

    sourceChooser.setTooltip ("Source\nAudio source for modulation: main input or sidechain.");
    sourceChooser.onChange = [this]
    {
        const int index = sourceChooser.getSelectedIndex();
        selectedSource = index;
        // An index outside the list, such as -1 for no selection, falls back to source 0.
        audioMod.setSourceIndex (juce::isPositiveAndBelow (index, sourceIds.size()) ? sourceIds[index] : 0);
    };
    addAndMakeVisible (sourceChooser);
    addAndMakeVisible (meter);
    addAndMakeVisible (indicator);

    refreshSources();
}

AudioModUI::~AudioModUI() = default;

void AudioModUI::refreshSources()
{
    // This is a copy, so the two defaults added below fill the chooser without changing the
    // modulator's own list.
    auto sources = audioMod.getAudioSources();

    if (sources.isEmpty())
    {
        sources.add ({ "input", "Input", 0 });
        sources.add ({ "sidechain", "Sidechain", 2 });
    }

    juce::DrawablePath icon;

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        icon.setPath (style->getIcon (StyleSheet::IconRole::audio));

    icon.setFill (juce::Colour (0xff90ee90));
    icon.setStrokeFill (juce::Colour (0xff90ee90).withAlpha (0.0f));

    sourceChooser.clearItems();
    sourceIds.clearQuick();

    for (int n = 0; n < sources.size(); ++n)
    {
        sourceChooser.addIconItem (icon, n, sources.getReference (n).name);
        sourceIds.add (n);
    }

    // The list can't be empty here, so the upper limit is at least 0. A stored index of 3 with two
    // sources selects 1.
    const int wanted = juce::jlimit (0, sources.size() - 1, audioMod.getSourceIndex());
    const int position = sourceIds.indexOf (wanted);

    // When the selection has to change, selectedSource is left to the onChange handler; it is set
    // directly only when the chooser already shows the right item.
    if (position != sourceChooser.getSelectedIndex())
        sourceChooser.setSelectedIndex (position);
    else
        selectedSource = position;
}

void AudioModUI::paint (juce::Graphics&)
{
    // The panel draws nothing itself. JUCE paints a parent before its children, so colours handed
    // on here are in place when the children draw.
    updateColoursFromParent();

    for (auto* c : { (juce::Component*) &sourceChooser, (juce::Component*) &meter, (juce::Component*) &indicator,
                     (juce::Component*) &shapeControl })
        copyAllExplicitColoursTo (*c);
}

void AudioModUI::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w < 60 || h < 60)
        return;

    // Eight columns: the outer two hold the narrow displays, and three controls of double width
    // sit between them. At w = 400, c is 50, d is 42 and g is 92, which puts the wide controls at
    // x = 54, 154 and 254 and the right column at 350.
    const int c = w / 8, d = c - 8, g = 2 * c - 8;
    sourceChooser.setBounds (4, 4, d, 24);
    meter.setBounds (4, sourceChooser.getBottom(), d, h - sourceChooser.getBottom() - 4);
    sliders[2]->setBounds (c + 4, 4, g, g);
    sliders[5]->setBounds (c + 4, h - g - 4, g, g);
    shapeControl.setBounds (3 * c + 4, 4, g, g);
    sliders[3]->setBounds (3 * c + 4, h - 30, g, 20);
    sliders[0]->setBounds (5 * c + 4, 4, g, g);
    sliders[4]->setBounds (5 * c + 4, h - g - 4, g, g);
    indicator.setBounds (7 * c, 4, d, h - 8 - d);
    sliders[1]->setBounds (7 * c, h - d, d, d);
}
