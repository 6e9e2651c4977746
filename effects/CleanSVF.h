#pragma once

#include "effects/SvfCascade.h"

/** A cascade of up to eight linear trapezoidal state-variable stages, each tuned to one pole pair
    of a Butterworth response, so the slope adds 12 dB/octave per stage; a fractional order fades
    the last stage in. Offers the extended mode set, a stereo spread that detunes the channels,
    boost or cut in the shelving modes and an exact display magnitude.

    Values of setParameters: cutoff (Hz); resonance, or boost in dB in the shelving modes; spread
    (%); slope (dB/octave, read as slope/12 stages). Cutoff and resonance act on every call; spread,
    slope and boost on the first call after construction or resetSmoothing and then every 64th,
    since the stage layout costs powers and table reads.

    It computes nothing in prepare or setFilterMode: until the first setParameters it passes its
    input unchanged.
*/
class CleanSVF : public FilterTopology
{
public:
    CleanSVF();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float resonance, float spread, float slope) override;
    void updateCoefficients() override;
    void computeCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;

protected:
    /** The coefficient the display divides by: this channel's own (spread) one here. */
    virtual double displayCutoffCoefficient (int stage, double sampleRateToDraw) const;

    float cutoffScale = 1.0f;
    std::array<float, maxStages> stageQ {};
    std::array<float, maxStages> stageBandMix {};
    float inverseOrder = 1.0f;
    float resonanceShare = 1.0f;
    int activeStages = 1;
    float inverseSampleRate = 1.0f / 44100.0f;
    float maxCutoff = 0.49f * 44100.0f;
    float cutoff = 1000.0f, resonance = 0.707f, order = 1.0f, spread = 0.0f, gainDb = 0.0f, shelfQ = 0.707f;
    SvfCascade::LinearStages stages;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanSVF)
};
