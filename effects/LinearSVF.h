#pragma once

#include "effects/CleanSVF.h"

/** The engine's default design: the CleanSVF cascade, which filters from prepare on (order 1, a
    two-pole low-pass at 1000 Hz), applies a new mode at once and draws the unspread cutoff. */
class LinearSVF : public CleanSVF
{
public:
    LinearSVF() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setFilterMode (int newMode) override;

protected:
    double displayCutoffCoefficient (int stage, double sampleRateToDraw) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinearSVF)
};
