#pragma once

#include "effects/FilterTopology.h"

/** Transistor ladder: four one-pole low-pass sections in series under a saturated global feedback
    loop, solved without a unit delay by a bracketed Newton iteration each sample. The input is
    driven into a waveshaper with a little dither, and the output is taken from one pole output or
    a blend of two neighbours, so the slope moves from one to four poles.

    LadderFilter and ModernLadderFilter share the design; the modern one has a weaker feedback law
    with make-up gain, a more thorough solver, state recovery and twice the drive range.

    The four values are cutoff, resonance (or boost in dB), drive in percent and slope in dB
    (or shape in percent in the shelving modes). */
class LadderFilterBase : public FilterTopology
{
public:
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float value2, float drive, float value4) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;

    std::array<double, 5> orderWeights {};   // LadderFilter: weights of the outputs of order 0-4
    float cutoff = 1000.0f, resonance = 0.707f, driveGain = 1.0f, stagePosition = 1.0f, shelfGain = 1.0f;
    std::array<double, 4> poleState {};
    float coefG = 0.0f;
    float appliedResonance = 0.707f;
    std::int32_t noiseSeed = 987654321;

protected:
    explicit LadderFilterBase (bool modernDesign);

private:
    float feedback() const noexcept;

    /** Where the output sits between two neighbouring orders: order index j (1-3) and share z of
        order j + 1. */
    void orderBlend (int& j, float& z) const noexcept;

    const bool modern;

    JUCE_DECLARE_NON_COPYABLE (LadderFilterBase)
};
