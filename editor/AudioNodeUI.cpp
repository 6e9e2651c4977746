/*
 * Builds and runs one mixer strip on an audio node, which may be null, in which case the knob and
 * buttons are created without a parameter. The constructor creates the children first and sizes
 * the strip last, because that sizing calls resized(), which uses the meter. From then on a 100 ms
 * timer fades the text colour until it stops itself.
 */
#include "editor/AudioNodeUI.h"
#include "editor/PageHelpers.h"
#include "framework/AudioNode.h"

AudioNodeUI::AudioNodeUI (AudioNode* n, const juce::String& name)
    : node (n),
      panKnob (n != nullptr ? &n->pan : nullptr),
      muteButton (n != nullptr ? &n->mute : nullptr),
      soloButton (n != nullptr ? &n->solo : nullptr)
{
    setName (name);

    meter = std::make_unique<AudioLevelIndicator> (n, juce::String());
    addAndMakeVisible (*meter);
    meter->setWantsKeyboardFocus (false);
    meter->setName ({});

    if (auto* fader = meter->getVolumeSlider())
        fader->getLabel().setName ({});

    addAndMakeVisible (panKnob);
    panKnob.setBounds (35, 90, 20, 20);

    if (n != nullptr)
    {
        // The default is the place of zero within the pan range as a proportion: for -1 to 1 it is
        // (0 + 1) / 2 = 0.5. An empty range is skipped, since it would divide by zero.
        const auto& range = n->pan.getNormalisableRange();

        if (range.end > range.start)
            n->pan.setDefaultValue ((0.0f - range.start) / (range.end - range.start), true);
    }

    addAndMakeVisible (muteButton);
    muteButton.setStyle (0);
    muteButton.setWantsKeyboardFocus (false);

    addChildComponent (soloButton);
    soloButton.setVisible (n != nullptr && n->soloEnabled);

    startTimer (100);
    setSize (stripWidth, 100);
}

AudioNodeUI::~AudioNodeUI()
{
    stopTimer();
}

juce::String AudioNodeUI::getTooltip()
{
    return "Mixing Control\nThe typical mixing controls for an audio node, see the mixer for more";
}

void AudioNodeUI::resized()
{
    // Always one strip wide; the meter's width still follows the width it was given.
    const int given = getWidth(), h = getHeight();
    // A different width makes this call re-enter resized() at 100 pixels; the outer call then lays
    // out again with the width it was given, so that layout stands. At 100 by 100 the meter is 40
    // wide and ends at 45, leaving d = 51 for the knob.
    setSize (stripWidth, h);

    if (given >= 80)
    {
        meter->setBounds (5, 20, (int) (0.4f * (float) given), h - 24);
        const int r = meter->getRight();
        const int d = stripWidth - r - 4;
        muteButton.setBounds (r + 2 + d / 4, (int) ((float) h - 1.5f * (float) d - 4.0f), d / 2, d / 2);
        panKnob.setBounds (r + 2, h - d, d, d);
    }
    else
    {
        meter->setBounds (2, 30, 96, 100);
    }
}

void AudioNodeUI::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour (findColour (StyleSheet::accentWashColourId));
    g.fillRoundedRectangle (10.0f, 0.0f, (float) (w - 20), 15.0f, 4.0f);

    g.setColour (findColour (StyleSheet::accentTintColourId));
    g.setFont (pages::font (10.0f));
    g.drawText (getName().toUpperCase(), 20, 0, juce::jmax (0, w - 40), 15, juce::Justification::centred, true);
}

void AudioNodeUI::timerCallback()
{
    const auto c = findColour (StyleSheet::mainTextColourId);
    const auto target = getLookAndFeel().findColour (StyleSheet::mainTextColourId).darker (0.4f);

    // Setting the colour on this component makes the next tick start from it, so the tenths add
    // up, while the target is read from the look-and-feel and does not drift.
    setColour (StyleSheet::mainTextColourId, c.interpolatedWith (target, 0.1f));

    if (std::abs (c.getHue() - target.getHue()) < 0.1f)
        stopTimer();

    repaint();
}
