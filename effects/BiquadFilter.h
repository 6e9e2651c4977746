#pragma once

#include "effects/FilterTopology.h"

/** Up to eight identical textbook biquads in series (double precision). The four values are
    frequency, Q, gain amount 0..1 (output gain, or the boost of the shelving and peak modes) and
    slope in dB-per-octave steps of 12 (read as a stage count). */
class BiquadFilter : public FilterTopology
{
public:
    BiquadFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float q, float drive, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;

    std::array<juce::dsp::IIR::Filter<double>, maxStages> stages;
    float cutoff = 1000.0f, Q = 0.707f, gainAmount = 0.0f, stageCount = 1.0f;
    bool coefficientsDirty = true;

private:
    /** Normalised coefficients {b0, b1, b2, 1, a1, a2} of the current mode, and the per-stage
        output gain. Built without allocating, so the audio thread can recompute them. */
    template <typename T>
    std::array<T, 6> designStage (double rate, T& outputGain) const;

    juce::dsp::IIR::Coefficients<double>::Ptr shared;

    JUCE_DECLARE_NON_COPYABLE (BiquadFilter)
};
