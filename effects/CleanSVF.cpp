/*
 * Tunes and runs a series of state-variable stages, with a cheap update on each parameter call and
 * a costlier one when due. setParameters stores cutoff and resonance, lets computeCoefficients lay
 * out the stages when fullUpdateDue says so, then has updateCoefficients tune the running ones.
 * That order matters, since the tuning reads the channel detune, stage Qs and stage count that the
 * layout writes. processSample and the drawn curve both read the tuned stages, so the curve needs
 * a setParameters call first.
 */
#include "effects/CleanSVF.h"

#include "effects/FilterParamTable.h"
#include "effects/SvfCascade.h"

#include <cmath>

CleanSVF::CleanSVF()
{
    stageQ[0] = 0.707f;
    stages.r[0] = 0.707f;
    stages.h[0] = 1.0f;

    setFilterParam (params[2], "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                    "Spread\nStereo filter spread. Higher values create a wider stereo image by offsetting the cutoff between left and right channels.");
    params[3].help = "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.";
    params[5].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    params[6] = params[2];
    params[6].help = "Spread\nStereo filter spread for the shelving filter.";
}

void CleanSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maxCutoff = 0.49f * (float) sampleRate;
    inverseSampleRate = 1.0f / (float) sampleRate;
    // The qualified call bypasses any override in a derived class.
    CleanSVF::setFilterMode (mode);
    reset();
}

void CleanSVF::reset()
{
    stages.reset();
}

void CleanSVF::setFilterMode (int newMode)
{
    mode = newMode;
    applyExtendedModeSet (newMode);
}

void CleanSVF::setParameters (float newCutoff, float value2, float value3, float slope)
{
    cutoff = newCutoff;
    resonance = value2;

    if (fullUpdateDue())
    {
        spread = value3 * 0.01f;

        const auto reading = SvfCascade::readSlope (mode, value2, slope);
        gainDb = reading.gainDb;
        order = reading.order;

        if (reading.setsShelfQ)
            shelfQ = reading.shelfQ;

        computeCoefficients();
    }

    updateCoefficients();
}

void CleanSVF::computeCoefficients()
{
    const auto layout = SvfCascade::fractionalCascade (order);
    inverseOrder = layout.inverseOrder;
    resonanceShare = layout.resonanceShare;
    activeStages = layout.activeStages;
    SvfCascade::decayIdleStages (stages.bandState, stages.lowState, activeStages);

    // Full spread puts the channels an octave apart: position 0 gets 2 to the power -0.5 and
    // position 1 gets 2 to the power 0.5, so 1000 Hz becomes about 707 and 1414 Hz.
    cutoffScale = std::pow (2.0f, (2.0f * channelPosition - 1.0f) * spread * 0.5f);

    const auto boost = std::pow (10.0f, gainDb * 0.05f * inverseOrder);
    // Zero at 0 dB, which takes the shelf and peak terms out of the mixes below.
    const auto d = (double) boost - 1.0;

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        stages.fade[i] = layout.fade[i];
        stageQ[i] = layout.q[i];
        stages.low[i] = (float) (mixLowPass + d * mixLowShelf);
        stageBandMix[i] = (float) (mixBandPass + d * mixPeak);
        stages.high[i] = (float) (mixHighPass + d * mixHighShelf);
    }
}

void CleanSVF::updateCoefficients()
{
    auto fc = cutoff * cutoffScale;
    fc = fc < 20.0f ? 20.0f : std::min (fc, maxCutoff);

    const auto g = tanPi (fc * inverseSampleRate);
    const auto shelving = FilterModes::isShelving (mode);
    // Resonance 0 gives a factor of about 1, which keeps the Butterworth Qs; with a resonanceShare
    // of 1, resonance 10 gives about 22, or 27 dB.
    const auto scale = shelving ? 1.0f
                                : std::exp (((resonance * 0.1f * 27.0f - 3.0f) / 20.0f + 0.150515f) * resonanceShare * 2.3025851f);

    // Idle stages are neither run nor drawn; computeCoefficients is always followed by this.
    for (size_t i = 0; i < (size_t) activeStages; ++i)
    {
        const auto q = mode == FilterModes::peak ? SvfCascade::peakStageQ (shelfQ, gainDb) : scale * stageQ[i];
        // The floor of 0.01 on the damping caps the stage Q at 50.
        stages.tune (i, g, std::max (0.5f / q, 0.01f), stageBandMix[i]);
    }
}

float CleanSVF::processSample (float x)
{
    return stages.process (x, (float) mixDry, activeStages);
}

double CleanSVF::displayCutoffCoefficient (int stage, double) const
{
    return stages.g[(size_t) stage];
}

float CleanSVF::getMagnitudeForFrequency (float frequency, float rateToDraw)
{
    if (rateToDraw <= 0.0f)
        return 1.0f;

    // The exact response of the stage's own output mix, so every mode draws what it plays.
    const auto t = SvfCascade::warpedFrequency (frequency, rateToDraw);
    std::complex<double> response (1.0, 0.0);

    for (int i = 0; i < activeStages; ++i)
    {
        const auto s = (size_t) i;

        // An untuned stage has no coefficient to divide by and is left out of the product.
        const auto g = displayCutoffCoefficient (i, rateToDraw);

        if (g <= 0.0)
            continue;

        response *= SvfCascade::stageResponse (t / g, stages.r[s], mixDry, stages.low[s], stages.band[s], stages.high[s], stages.fade[s]);
    }

    const auto magnitude = std::abs (response);
    return std::isfinite (magnitude) ? (float) magnitude : 0.0f;
}
