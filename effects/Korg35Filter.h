#pragma once

#include "effects/FilterTopology.h"

/** A driven two-pole low-pass with a saturating feedback loop; the mode does not change it. The
    four values are cutoff, resonance, drive (the fourth is ignored). */
class Korg35Filter : public FilterTopology
{
public:
    Korg35Filter() = default;

    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float resonance, float drive, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;

    double s1 = 0, s2 = 0, K = 0;
    float cutoff = 1000.0f, resonance = 0.707f, drive = 1.0f;
    double makeUp = 37.0 / 28.0;
    float g = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (Korg35Filter)
};
