#pragma once

#include "effects/FilterTopology.h"

/** Four parallel band-pass sections on vowel formants; the fourth value sweeps through five vowel
    positions, the cutoff scales all formants (1 kHz leaves them as they are), the third value sets
    the output level. The mode does not change the sound. */
class FormantFilter : public FilterTopology
{
public:
    FormantFilter();

    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float resonance, float drive, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;

    struct Vowel
    {
        std::array<float, 4> frequencies, amplitudes;
    };

    static const std::array<Vowel, 5> vowels;

    std::array<double, 4> s1 {}, s2 {};
    std::array<float, 4> g {}, R {}, F {}, a {};
    float cutoff = 1.0f, resonance = 0.707f, drive = 1.0f, vowelPosition = 0.0f, outputLevel = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (FormantFilter)
};
