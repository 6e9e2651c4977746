#pragma once

#include "effects/FilterTopology.h"

/** A two-pole Sallen-Key core behind an input waveshaper, whose feedback gain rises with the
    signal level. The four values are cutoff, resonance (boost in dB in the shelving modes),
    drive (the shelf's shape in the shelving modes) and saturation. */
class SallenKeyFilter : public FilterTopology
{
public:
    SallenKeyFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float resonance, float drive, float order) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;

    double s1 = 0, s2 = 0, K = 0;
    float cutoff = 1000.0f, resonance = 0.707f, driveFactor = 1.0f, inputGain = 1.0f;
    double envelope = 0;
    double shelfGain = 1.0;   // linear boost or cut of the shelving and peak modes
    float shape = 0.0f;
    int ownMode = 1;
    double dryWeight = 0, lowWeight = 0, bandWeight = 0, highWeight = 0,
           lowShelfWeight = 0, peakWeight = 0, highShelfWeight = 0;
    float g = 0.0f;

private:
    bool isShelvingMode() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (SallenKeyFilter)
};
