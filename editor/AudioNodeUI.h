#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/AudioLevelIndicator.h"
#include "ui/QM_Button.h"
#include "ui/QM_Slider.h"

class AudioNode;

/**
    The editor of one mixing strip, always 100 pixels wide: a title bar, the strip's meter with
    its "Volume" fader, a pan knob and a mute button (and, for strips that take part in soloing, a
    solo button). It takes its colours from its parent and, after it opens, fades its text colour
    towards the look-and-feel's darker text.
*/
class AudioNodeUI : public juce::Component,
                    public juce::Timer,
                    public juce::TooltipClient
{
public:
    AudioNodeUI (AudioNode* node, const juce::String& name);
    ~AudioNodeUI() override;

    juce::String getTooltip() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    AudioNode* node;
    std::unique_ptr<AudioLevelIndicator> meter;
    QM_Slider panKnob;
    QM_Button muteButton, soloButton;

    static constexpr int stripWidth = 100;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioNodeUI)
};
