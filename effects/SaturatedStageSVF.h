#pragma once

#include "effects/FilterTopology.h"

/** The CleanSVF cascade with linear stages whose mixed output passes through a biased waveshaper:
    the bias makes the clipping asymmetric (even harmonics), a one-pole blocker per stage removes the
    DC the bias leaves, and each stage is scaled back by its small-signal gain, so quiet signals
    keep the linear response at any drive while loud ones clip harder as the drive rises. The drive
    is shared out over the stages (more stages, less drive each).

    Values of setParameters: cutoff (Hz); resonance, or boost in dB in the shelving modes; drive
    (%); slope (dB/octave). Cutoff, resonance and drive act on every call; slope and boost at the
    full update (the first call after construction or resetSmoothing, then every 64th).
*/
class SaturatedStageSVF : public FilterTopology
{
public:
    SaturatedStageSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float value2, float drive, float slope) override;
    void updateCoefficients() override;
    void computeCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;

private:
    std::array<float, maxStages> stageQ {};
    float inverseOrder = 1.0f;
    float resonanceShare = 1.0f;
    int activeStages = 1;
    float inverseSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 0.49f * 44100.0f;
    std::array<double, maxStages> bandState {}, lowState {};
    float cutoff = 1000.0f, resonance = 0.707f, order = 1.0f, driveScale = 1.0f;
    float drivePercent = 0.0f;
    double driveGain = 1.0, outputGain = 1.0;
    float gainDb = 0.0f, shelfQ = 0.707f;
    std::array<double, maxStages> dcState {};
    std::array<float, maxStages> stageFade {}, svfG {}, stageBoost {}, svfR {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatedStageSVF)
};
