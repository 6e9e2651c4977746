#pragma once

#include "effects/FilterTopology.h"

#include <complex>

/** Up to eight identical state-variable stages, each filtering the previous one's mode output;
    from two stages on a global feedback loop runs from the last stage's output back to the input,
    solved each sample without a unit delay. The loop gain is kept below one (the feedback is
    scaled by the stages' peak gain), so the filter rings but never runs away. A fractional order
    crossfades between the outputs of two consecutive stages.

    Values of setParameters: cutoff (Hz); resonance (the stage Q), or in the shelving modes a
    shelf gain (0..10 read as −24..+24 dB, shared out over the stages); drive, which sets the
    feedback (in the shelving modes the Q, and no feedback); stage count (1..8). Coefficients
    follow every call at once.
*/
class UnifiedSVF : public FilterTopology
{
public:
    UnifiedSVF() = default;

    void reset() override;
    float processSample (float x) override;
    void setParameters (float cutoff, float value2, float value3, float value4) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float sampleRate) override;

private:
    /** A stage's output as in·u + hp·HP + bp·BP + lp·LP of its own input u. */
    struct StageMix { double in = 0, hp = 0, bp = 0, lp = 1; };
    StageMix stageMix() const noexcept;
    static double limitState (double state) noexcept;
    int stageCount() const noexcept;

    std::array<double, maxStages> bandState {}, lowState {};
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float intensity = 1.0f;
    float order = 1.0f;
    float coefG = 0.0f;
    float coefR = 0.707f;
    float feedback = 0.0f;
    float loopFeedback = 0.0f;   // feedback over the stages' peak gain to the power of the stage count
    StageMix mix;                // the mode's stage mix, worked out with the coefficients

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnifiedSVF)
};
