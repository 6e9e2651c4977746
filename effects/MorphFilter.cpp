/*
 * Runs audio through a chain of state-variable stages whose low, band and high outputs are
 * weighted by the filter mode and a morph amount. setParameters stores the values, refreshes the
 * mode weights, runs computeCoefficients when fullUpdateDue says so, and then retunes the stages
 * in updateCoefficients. That order matters, because the tuning reads the stage Qs, inverse order
 * and band weights that the full update writes. processSample and getMagnitudeForFrequency both
 * read the tuned stages.
 */
#include "effects/MorphFilter.h"

#include "effects/FilterParamTable.h"
#include "effects/MorphResponse.h"

#include <cmath>

MorphFilter::MorphFilter()
{
    stageQ[0] = 0.707f;
    stageBoost[0] = 1.0f;
    stages.r[0] = 0.707f;

    setFilterParam (params[2], "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                    "Morph\nBlends between filter modes. Low values lean toward LP, middle toward BP, high values toward HP.");
    setFilterParam (params[3], "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                    "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.");
    setFilterParam (params[5], "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Boost/Cut\nShelving boost or cut at the cutoff frequency.");
    setFilterParam (params[6], "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                    "Morph\nBlends between shelving modes. Low values lean toward LS, middle toward Peak, high values toward HS.");
}

void MorphFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0f / (float) sampleRate;
    // Just below half the sample rate, where the tangent in updateCoefficients would run off to
    // infinity.
    maxCutoff = 0.49f * (float) sampleRate;
    setFilterMode (mode);
    reset();
}

void MorphFilter::reset()
{
    stages.reset();
}

void MorphFilter::setFilterMode (int newMode)
{
    mode = newMode;
    applyMorphModeSet (mode, morph);
}

void MorphFilter::setParameters (float newCutoff, float value2, float value3, float slope)
{
    morph = value3 * 0.01f;
    cutoff = newCutoff;
    order = slope * 0.0833333f;

    if (FilterModes::isShelving (mode))
    {
        gainDb = value2;
        resonance = 10.0f * value3;
    }
    else
    {
        resonance = value2;
        gainDb = 0.0f;
    }

    applyMorphModeSet (mode, morph);

    if (fullUpdateDue())
        computeCoefficients();

    updateCoefficients();
}

void MorphFilter::computeCoefficients()
{
    const auto layout = SvfCascade::fractionalCascade (order);
    inverseOrder = layout.inverseOrder;
    activeStages = layout.activeStages;

    SvfCascade::decayIdleStages (stages.bandState, stages.lowState, activeStages);

    // inverseOrder shares the boost out over the stages: 12 dB with an inverseOrder of 0.5 gives 6
    // dB a stage, A = 1.995. At 0 dB d is zero and the shelf and peak weights drop out.
    const auto A = std::pow (10.0f, gainDb * 0.05f * inverseOrder);
    const auto d = (double) A - 1.0;

    for (int i = 0; i < maxStages; ++i)
    {
        const auto idx = (size_t) i;
        stageBoost[idx] = A;
        stages.fade[idx] = layout.fade[idx];
        stageQ[idx] = layout.q[idx];
        stages.low[idx] = (float) (mixLowPass + d * mixLowShelf);
        stageBandMix[idx] = (float) (mixBandPass + d * mixPeak);
        stages.high[idx] = (float) (mixHighPass + d * mixHighShelf);
    }
}

void MorphFilter::updateCoefficients()
{
    const auto fc = juce::jlimit (20.0f, juce::jmax (20.0f, maxCutoff), cutoff);
    const auto g = tanPi (fc * inverseSampleRate);
    const auto shelving = FilterModes::isShelving (mode);
    const auto s = std::pow (10.0f, ((resonance * 0.1f * 24.0f) / 20.0f + 0.150515f) * inverseOrder);
    const auto shelfR = juce::jmax (0.707f - resonance * 0.1f * 0.4f, 0.3f);

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        // Resonance 0 with inverseOrder 1 and a stage Q of 0.707 gives s = 1.414 and R = 0.5.
        // Resonance 10 gives s = 22.4 and 0.032, which the floor lifts to 0.05 so that the stage
        // keeps some damping.
        const auto R = shelving ? shelfR : juce::jmax (0.5f / (s * stageQ[i]), 0.05f);
        stages.tune (i, g, R, stageBandMix[i]);
    }
}

float MorphFilter::processSample (float x)
{
    return stages.process (x, (float) mixDry, activeStages);
}

float MorphFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto t = tanPi (juce::jlimit (20.0f, 0.499f * rate, frequency) / rate);
    float result = 1.0f;

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        const auto F = stages.fade[i];

        if (F < 0.001f || stages.g[i] <= 0.0f)
            continue;

        // The audio path normalises the band output by 2R, and so does the drawing.
        const auto h = MorphResponse::stageMagnitude (mode, morph, t / stages.g[i], stages.r[i], stageBoost[i], 2.0f * stages.r[i]);

        // A negative value marks a vanished denominator; the whole curve then reads as unity at
        // this frequency.
        if (h < 0.0f)
            return 1.0f;

        // A stage faded to F counts as its response to the power F, so at F = 0.5 a gain of 4
        // counts as 2.
        result *= std::pow (h, F);
    }

    return std::isfinite (result) ? result : 0.0f;
}
