#pragma once

#include "effects/FilterTopology.h"

/** Up to eight nonlinear state-variable stages (tanh in the damping path, solved per sample by a
    bracketed Newton iteration) with Butterworth-spaced damping. The four values are cutoff,
    resonance (also read as the boost in dB), drive and slope in dB. */
class OberheimFilter : public FilterTopology
{
public:
    OberheimFilter() { r[0] = 0.707f; }

    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float resonance, float drive, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;

    std::array<double, maxStages> s1 {}, s2 {};
    float cutoff = 1000.0f, resonance = 0.707f, driveFactor = 1.0f, stageCount = 1.0f, boostDb = 0.0f, g = 0.0f;
    std::array<float, maxStages> r {}, w {};

private:
    JUCE_DECLARE_NON_COPYABLE (OberheimFilter)
};
