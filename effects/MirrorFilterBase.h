#pragma once

#include "effects/SvfCascade.h"
#include "effects/FilterTopology.h"

/** A cascade whose every stage runs two state-variable filters on the same input: the main path
    at the cutoff and a mirrored path at the frequency as far above a movable centre (on the
    normalised mel scale) as the cutoff lies below it. The mirrored path plays the complementary
    response (low-pass against high-pass, low shelf against high shelf). MirrorSVF adds the two
    paths; SkewedMirror weights them by where the cutoff sits in the spectrum.

    The four values are cutoff, resonance (or boost in the shelving modes), centre in percent and
    slope in dB. */
class MirrorFilterBase : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float value2, float center, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;
    void setFilterMode (int newMode) override;

    /** Output weights of one path: dry, low, band, high and the boosted low, band and high. */
    struct Weights
    {
        double dry = 0, low = 0, band = 0, high = 0, lowGain = 0, bandGain = 0, highGain = 0;
    };

    std::array<double, maxStages> mainBandState {}, mainLowState {}, mirrorBandState {}, mirrorLowState {};
    std::array<float, maxStages> mainG {}, mirrorG {};
    std::array<double, maxStages> mainH {}, mirrorH {};   // 1/(g·(g + 2R) + 1) of each path and stage
    Weights mainWeights, mirrorWeights;

    float cutoff = 1000.0f, resonance = 0.707f, gainDb = 0.0f, center = 0.5f, order = 1.0f;
    std::array<float, maxStages> stageFade {};
    float wet = 1.0f;
    float shelfQ = 0.707f;

    double dry = 0.0;                                    // MirrorSVF: gain of the stage input
    float skewMain = 1.0f, skewMirror = 0.0f;            // SkewedMirror: weights of the two paths

protected:
    explicit MirrorFilterBase (bool skewedPaths);

private:
    /** The notch modes take the input back out of the summed paths. */
    double notchCorrection() const noexcept;

    const bool skewed;

    JUCE_DECLARE_NON_COPYABLE (MirrorFilterBase)
};
