#pragma once

#include "effects/CombLoop.h"
#include "effects/FilterTopology.h"

/** A feedback comb tuned to the cutoff as a pitch, with a one-pole brightness filter and a DC
    blocker in the loop. The four values are pitch (Hz), resonance (feedback), input gain and
    brightness 0..10. */
class CombResonator : public FilterTopology
{
public:
    CombResonator();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float resonance, float drive, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setTargetPitch (float hz) override;

    CombLoop::DelayLine delayLine;
    juce::dsp::IIR::Filter<float> dcBlocker;
    float delay = 100.0f, feedback = 0.5f, inputGain = 1.0f, brightnessCutoff = 20000.0f;
    float alpha = 1.0f, compensation = 0.0f, brightnessState = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (CombResonator)
};
