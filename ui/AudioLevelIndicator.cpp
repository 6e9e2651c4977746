/*
 * Converts a node's two channel levels from linear to decibels and then to a 0–1 share of the
 * fader's range, which sets the heights of the bars, peak marks and flashes. Binding a parameter
 * supplies that range through minDb and maxDb. checkForChanges runs the same arithmetic as paint
 * without storing anything, and marks the component changed when the result differs from the last
 * one. Only paint advances heldPeak, so the peak marks fall by paint count, not by elapsed time.
 */
#include "ui/AudioLevelIndicator.h"
#include "ui/QM_Slider.h"
#include "framework/AudioNode.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/DrawnState.h"

#include <cmath>

namespace
{
    // Zero and negative input skip the logarithm, which has no finite value there, and give the
    // same -100 dB floor as very small levels. For example 0.1 gives -20 dB.
    float toDecibels (float linear)
    {
        return linear > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (linear)) : -100.0f;
    }

    // Fixes brightness and saturation at 0.9, so the stops differ in hue alone: the half-bright
    // green 0xff008000 comes out as bright as the yellow.
    juce::Colour meterColour (juce::uint32 argb)
    {
        return juce::Colour (argb).withBrightness (0.9f).withSaturation (0.9f);
    }
}

AudioLevelIndicator::AudioLevelIndicator (AudioNode* nodeToShow, const juce::String& name)
    : node (nodeToShow),
      sharedDataHold (MySharedData::getInstance())
{
    setName (name);

    if (node != nullptr)
        bindVolumeSlider (&node->volume, true);

    setWantsKeyboardFocus (false);
}

// Defined here because the header only forward-declares QM_Slider, and the unique_ptr needs the
// complete type to delete it.
AudioLevelIndicator::~AudioLevelIndicator() = default;

void AudioLevelIndicator::setProcessor (AudioNode* nodeToShow)
{
    node = nodeToShow;

    if (node != nullptr)
        bindVolumeSlider (&node->volume, true);
}

void AudioLevelIndicator::bindVolumeSlider (MidiParam* parameter, bool takeRange)
{
    if (volumeSlider != nullptr)
        removeChildComponent (volumeSlider.get());

    // The old slider is already out of the child list when this assignment destroys it.
    volumeSlider = std::make_unique<QM_Slider> (parameter);
    addAndMakeVisible (*volumeSlider);

    // An empty name is filled from the first bound parameter, cut to 10 characters; later bindings
    // then keep it.
    if (getName().isEmpty() && parameter != nullptr)
        setName (parameter->getName().substring (0, 10));

    if (volumeSlider->getName() != getName())
    {
        volumeSlider->setName (getName());
        volumeSlider->updateLabel();
    }

    volumeSlider->style = 1;

    if (parameter != nullptr)
    {
        // A reset puts the fader at unity gain.
        const auto range = parameter->getMaxRange();

        // The default is passed as a proportion of the range: for -60 to 12 dB, 0 dB lies at 60 /
        // 72, about 0.83. An empty range is skipped, as it would divide by zero.
        if (range.end > range.start)
            parameter->setDefaultValue ((0.0f - range.start) / (range.end - range.start), true);

        if (takeRange)
        {
            minDb = range.start;
            maxDb = range.end;
        }
    }

    showVolumeSlider = true;
    // Called directly because the meter's own size has not changed, yet the new slider still has
    // no bounds.
    resized();
}

void AudioLevelIndicator::setLayoutMode (bool showSlider)
{
    showVolumeSlider = showSlider;
    resized();
}

void AudioLevelIndicator::resized()
{
    const int w = getWidth(), h = getHeight();

    if (volumeSlider != nullptr)
    {
        volumeSlider->setBounds (0, 0, w, h);
        // Below 11 by 31 pixels the fader is hidden even when the layout asks for it, leaving the
        // bars alone.
        volumeSlider->setVisible (showVolumeSlider && w >= 11 && h >= 31);
    }

    // Runs from the bottom (position 0, transparent) to the top (position 1, red), so a meter
    // proportion is also a gradient position; paint relies on this to colour the peak mark.
    meterGradient = juce::ColourGradient (juce::Colour (0xff006400).withAlpha (0.0f).withSaturation (0.9f), 0.0f, (float) h,
                                          juce::Colour (0xffff0000), 0.0f, 0.0f, false);
    meterGradient.addColour (0.45, meterColour (0xff008000));
    meterGradient.addColour (0.75, meterColour (0xffffff00));
    meterGradient.addColour (0.95, meterColour (0xffffa500));
}

// On a -80 to 0 dB scale a level of 0.1 is -20 dB, giving 60 / 80 = 0.75. An empty or reversed
// scale gives 0 instead of dividing by it.
float AudioLevelIndicator::toProportion (float linearLevel, float bottomDb, float topDb)
{
    const float span = topDb - bottomDb;

    if (span <= 0.0f)
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, (toDecibels (linearLevel) - bottomDb) / span);
}

// With 0.8 held and a peak of 0.4, the result is 0.76 + 0.02 = 0.78.
float AudioLevelIndicator::holdPeak (float held, float peak)
{
    return peak > held ? peak : held * 0.95f + peak * 0.05f;
}

// Rises linearly from the threshold: a peak of 0.9875 is halfway and gives 0.165.
float AudioLevelIndicator::flashAlpha (float peak)
{
    if (peak <= 0.975f)
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, (peak - 0.975f) * 0.33f / 0.025f);
}

juce::uint64 AudioLevelIndicator::getShownState() const
{
    DrawnState state;
    state.add (getWidth()).add (getHeight()).add (minDb).add (maxDb).add (node != nullptr);

    if (node == nullptr)
        return state.get();

    // Positions in quarter pixels: the bars are drawn antialiased.
    const float h = 4.0f * (float) getHeight();

    for (int channel = 0; channel < 2; ++channel)
    {
        const float level = toProportion (node->getMeterLevel (channel), minDb, maxDb);
        const float peak = toProportion (node->getLatestPeak (channel), minDb, maxDb);
        // Computed but not stored, so asking for the state does not make the mark fall. It must
        // match paint's formula, or changes on screen would go unnoticed.
        const float held = holdPeak (heldPeak[channel], peak);

        state.add (juce::roundToInt (level * h)).add (juce::roundToInt (held * h))
             .add (juce::roundToInt (flashAlpha (peak) * 255.0f));
    }

    return state.get();
}

void AudioLevelIndicator::checkForChanges()
{
    if (shownState.changeTo (getShownState()))
        markChanged();
}

void AudioLevelIndicator::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    setAlpha (0.75f);

    if (node == nullptr)
        return;

    for (int channel = 0; channel < 2; ++channel)
    {
        // Bars are centred on the quarter points and one pixel narrower than half the width: at 20
        // pixels they cover 0.5–9.5 and 10.5–19.5, leaving a one-pixel gap.
        const float x = channel == 0 ? w * 0.25f : w * 0.75f;
        const float level = toProportion (node->getMeterLevel (channel), minDb, maxDb);
        const float peak = toProportion (node->getLatestPeak (channel), minDb, maxDb);

        const juce::Line<float> bar (x, h, x, (1.0f - level) * h);
        g.setGradientFill (meterGradient);
        g.drawLine (bar, w * 0.5f - 1.0f);

        heldPeak[channel] = holdPeak (heldPeak[channel], peak);
        const float held = heldPeak[channel];
        const float markY = (1.0f - held) * h;

        g.setColour (meterGradient.getColourAtPosition (held).withMultipliedBrightness (1.25f));
        g.drawLine (x, markY, x, markY + 2.0f, w * 0.5f);

        // Uses the current peak, not the held one, so the flash ends as soon as the peak drops,
        // while the mark is still falling.
        if (const float alpha = flashAlpha (peak); alpha > 0.0f)
        {
            g.setColour (juce::Colour (0xffff0000).withAlpha (alpha));
            g.drawLine (bar, w * 0.5f - 1.0f);
        }
    }
}
