#pragma once

#include "effects/SvfCascade.h"
#include "effects/FilterTopology.h"

/** A cascade of state-variable stages whose morph amount follows the cutoff's place on the
    normalised mel scale, so that sweeping the cutoff up also morphs the response (in mode 9 a
    rising cutoff turns the low-pass into a high-pass). The third value drives the input. */
class MetamorphFilter : public FilterTopology
{
public:
    MetamorphFilter();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float value2, float drive, float slope) override;
    void updateCoefficients() override;
    void computeCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;
    bool hasMorph() const override { return true; }

    /** Normalised mel position of 20 + 19980·i/255 Hz, built once. */
    static const std::array<float, 256>& cutoffMelTable();

    std::array<float, maxStages> stageQ {};
    float inverseOrder = 1.0f;
    int activeStages = 1;
    std::array<float, maxStages> svfK {}, svfH {};
    std::array<double, maxStages> bandState {}, lowState {};
    float cutoff = 1000.0f, resonance = 0.707f, gainDb = 0.0f, order = 1.0f, morph = 0.0f;
    std::array<float, maxStages> stageFade {};
    float driveAmount = 0.0f, driveShape = 1.0f, driveMakeup = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (MetamorphFilter)
};
