#pragma once

#include "effects/CombLoop.h"
#include "effects/FilterTopology.h"

/** A feedback comb with a zero-delay state-variable filter and a DC blocker in the loop, tuned by a
    musical Tuning control and voiced by the mode. The four values are the loop filter's cutoff,
    Tone (feedback), Shape (loop damping; the boost in dB in the shelving modes) and Tuning 0..10
    (note 24 to note 108). */
class AdvancedComb : public FilterTopology
{
public:
    AdvancedComb();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float tone, float shape, float tuning) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setTargetPitch (float hz) override;
    void setFilterMode (int newMode) override;

    CombLoop::DelayLine delayLine;
    juce::dsp::IIR::Filter<float> dcBlocker;
    float inputGain = 1.0f, delay = 100.0f, baseFeedback = 0.5f, effectiveFeedback = 0.5f;
    double s1 = 0, s2 = 0;
    float g = 0.0f, R = 0.707f, compensation = 0.0f;
    float cutoff = 1000.0f, shape = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (AdvancedComb)
};
