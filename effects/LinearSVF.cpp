#include "effects/LinearSVF.h"

void LinearSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maxCutoff = 0.49f * (float) sampleRate;
    inverseSampleRate = 1.0f / (float) sampleRate;
    setFilterMode (mode);
    computeCoefficients();
    updateCoefficients();
    reset();
}

void LinearSVF::setFilterMode (int newMode)
{
    CleanSVF::setFilterMode (newMode);
    computeCoefficients();
    // The band weight is scaled by each stage's damping in the fast stage, so that runs too;
    // else a switch to a band mode stays silent until the cutoff next moves.
    updateCoefficients();
}

double LinearSVF::displayCutoffCoefficient (int, double rateToDraw) const
{
    const auto c = juce::jlimit (20.0, 0.49 * rateToDraw, (double) cutoff);
    return tanPi ((float) (c / rateToDraw));
}
