#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QM_Slider.h"

class ADSRMod;

/** A plain page for an envelope modulator: one knob each for its Attack, Decay, Sustain and
    Release, side by side. */
class EnvelopePage : public ColorShiftingComponent,
                     public juce::TooltipClient
{
public:
    explicit EnvelopePage (ADSRMod* envelope);

    juce::String getTooltip() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::OwnedArray<QM_Slider> knobs;     // attack, decay, sustain, release

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvelopePage)
};
