#pragma once

#include "effects/FilterTopology.h"

/** Four parallel state-variable sections at 1, 1.25, 1.5 and 2 times the cutoff behind a drive
    waveshaper. The four values are cutoff, Q, drive and peak gain (0..10 for -24..+24 dB, used by
    the peak mode). */
class MultiPeakFilter : public FilterTopology
{
public:
    MultiPeakFilter() { R[0] = 0.707f; }

    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float resonance, float drive, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;

    static constexpr std::array<float, 4> multipliers { 1.0f, 1.25f, 1.5f, 2.0f };

    std::array<double, 4> s1 {}, s2 {};
    std::array<float, 4> g {}, R {};
    float cutoff = 1000.0f, Q = 0.707f, drive = 1.0f, A = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (MultiPeakFilter)
};
