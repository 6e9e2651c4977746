#pragma once

#include "effects/FilterTopology.h"

/** The CleanSVF cascade with tanh inside each stage: the high-pass signal that feeds the
    integrators is saturated, and the implicit equation that makes is solved per sample by a damped
    Newton iteration. Each stage's cutoff is off by a tolerance of up to ±1.5 %, fixed per
    channel position, and both integrator states are soft-limited so a self-oscillating stage stays bounded.

    Values of setParameters: cutoff (Hz); resonance, or boost in dB in the shelving modes; drive
    (%); slope (dB/octave). Cutoff and drive act on every call; resonance, slope and boost at the
    full update (the first call after construction or resetSmoothing, then every 64th). Uses the
    standard mode set.
*/
class SaturatedSVF : public FilterTopology
{
public:
    SaturatedSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float value2, float drive, float slope) override;
    void updateCoefficients() override;
    void computeCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;

private:
    void drawTolerances();

    std::array<double, maxStages> bandState {}, lowState {};
    float cutoff = 1000.0f, resonance = 0.707f, order = 1.0f;
    double driveGain = 1.0, inverseDriveGain = 1.0;
    double gainDb = 0.0;
    std::array<float, maxStages> stageFade {};
    std::array<float, maxStages> tolerance {};
    float tolerancePosition = -1.0f;
    std::array<float, maxStages> stageQ {};
    float inverseOrder = 1.0f;
    int activeStages = 1;
    float shelfQ = 0.707f;
    std::array<float, maxStages> nextStageGain {}, nextStageFade {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturatedSVF)
};
