#pragma once

#include "effects/SvfCascade.h"
#include "effects/FilterTopology.h"

/** A cascade of linear state-variable stages whose modes 9-11 slide by a morph amount, the third
    value in percent: low-pass through band-pass to high-pass (9), high-pass through a notch to
    low-pass (10), low shelf through peak to high shelf (11).

    Like the clean cascade, cutoff and resonance act on every setParameters call while the order,
    boost, stage Qs and output weights (and so the morph) act on the first call after
    resetSmoothing and then on every 64th. */
class MorphFilter : public FilterTopology
{
public:
    MorphFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float value2, float value3, float slope) override;
    void updateCoefficients() override;
    void computeCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;
    bool hasMorph() const override { return true; }

    std::array<float, maxStages> stageQ {}, stageBandMix {};
    float inverseOrder = 1.0f;
    int activeStages = 1;
    float inverseSampleRate = 1.0f / 44100.0f, maxCutoff = 21609.0f;
    float cutoff = 1000.0f, resonance = 0.707f, order = 1.0f, morph = 0.0f, gainDb = 0.0f;
    std::array<float, maxStages> stageBoost {};
    SvfCascade::LinearStages stages;

private:
    JUCE_DECLARE_NON_COPYABLE (MorphFilter)
};
