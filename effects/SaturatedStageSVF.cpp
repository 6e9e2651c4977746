/*
 * Filters one sample at a time through a series of linear state-variable stages, each followed by
 * a biased waveshaper and a DC blocker. setParameters stores the controls and, when a full update
 * is due, has computeCoefficients turn the slope into a stage layout; updateCoefficients then sets
 * cutoff and damping for the active stages. processSample reads those arrays and advances the
 * three state arrays, which reset clears. getMagnitudeForFrequency rebuilds the same chain without
 * the shaper, so a change to a stage's mix, blocker or fade has to be made in both.
 */
#include "effects/SaturatedStageSVF.h"

#include "effects/FilterParamTable.h"
#include "effects/SvfCascade.h"

#include <cmath>

namespace
{
    // The shaper is run on its rising side only: past its peak (|x| ≈ 1.4924) it falls back
    // towards 0, which would make more drive quieter and turn small signals upside down.
    constexpr float shaperPeak = 1.4923800f;
    constexpr float bias = 0.5f;
    // Tied to bias and to the shape of saturate: if either changes, this must be recomputed, or
    // quiet signals no longer pass at unity gain.
    constexpr double slopeAtBias = 0.79605021;   // d saturate / dx at the bias
    // Not rescaled with the sample rate, so the blocker's corner moves with it: about 3.5 Hz at
    // 44.1 kHz.
    constexpr double dcCoefficient = 0.9995;
    // Built at load time, so the audio thread never meets a static's first-use guard.
    const auto biasOffset = (double) FilterTopology::saturate (bias);
}

SaturatedStageSVF::SaturatedStageSVF()
{
    stageQ[0] = 0.707f;
    stageBoost[0] = 1.0f;
    svfR[0] = 0.707f;

    setFilterParam (params[2], "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%",
                    "Drive\nAdds analog-style saturation to each filter stage. Higher values deliver progressively warmer, grittier tone.");
    params[3].help = "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.";
    params[5].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    // Copied after params[2] is set up, because it takes over that range and unit.
    params[6] = params[2];
    params[6].defaultValue = 20.0f;
    params[6].help = "Drive\nAdds analog-style saturation to the shelving filter.";
}

void SaturatedStageSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0f / (float) sampleRate;
    maxCutoff = 0.49f * (float) sampleRate;
    SaturatedStageSVF::setFilterMode (mode);
    reset();
}

void SaturatedStageSVF::reset()
{
    bandState.fill (0.0);
    lowState.fill (0.0);
    dcState.fill (0.0);
}

void SaturatedStageSVF::setFilterMode (int newMode)
{
    mode = newMode;
    applyExtendedModeSet (newMode);
}

void SaturatedStageSVF::setParameters (float newCutoff, float value2, float drive, float slope)
{
    cutoff = newCutoff;
    // In the shelving modes this holds the boost in dB, and updateCoefficients leaves it unread.
    resonance = value2;
    drivePercent = drive;

    if (fullUpdateDue())
    {
        const auto reading = SvfCascade::readSlope (mode, value2, slope);
        gainDb = reading.gainDb;
        order = reading.order;

        if (reading.setsShelfQ)
            shelfQ = reading.shelfQ;

        computeCoefficients();
    }

    // Has to follow the full update, which sets driveScale. A drive of 25 % gives 3.5 with one
    // stage and 1.625 with four.
    driveGain = juce::jlimit (1.0, 20.0, (double) drivePercent / 100.0 * 10.0 * driveScale + 1.0);
    outputGain = 1.0 / (driveGain * slopeAtBias);

    updateCoefficients();
}

void SaturatedStageSVF::computeCoefficients()
{
    const auto layout = SvfCascade::fractionalCascade (order);
    inverseOrder = layout.inverseOrder;
    resonanceShare = layout.resonanceShare;
    activeStages = layout.activeStages;
    SvfCascade::decayIdleStages (bandState, lowState, activeStages);

    driveScale = 1.0f / (float) std::max (activeStages, 1);
    // The dB are divided by the order so that the stages multiply back to the whole boost: +12 dB
    // at order 2 gives each stage about 1.995, or 6 dB.
    const auto boost = std::pow (10.0f, gainDb * 0.05f * inverseOrder);

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        stageFade[i] = layout.fade[i];
        stageQ[i] = layout.q[i];
        stageBoost[i] = boost;
    }
}

void SaturatedStageSVF::updateCoefficients()
{
    const auto fc = juce::jlimit (20.0f, maxCutoff, cutoff);
    const auto g = tanPi (fc * inverseSampleRate);
    // Equals 10^((0.12·resonance + 0.1505)·resonanceShare). At order 1, resonance 0 gives 1.414
    // and so a Q of 1.0; resonance 10 gives about 22.4.
    const auto scale = FilterModes::isShelving (mode)
                         ? 1.0f
                         : std::exp (((resonance * 0.1f * 24.0f) / 20.0f + 0.150515f) * resonanceShare * 2.3025851f);

    // Idle stages are neither run nor drawn; computeCoefficients is always followed by this.
    for (size_t i = 0; i < (size_t) activeStages; ++i)
    {
        const auto q = mode == FilterModes::peak ? SvfCascade::peakStageQ (shelfQ, gainDb) : scale * stageQ[i];
        svfG[i] = g;
        // The floor keeps the damping positive and holds Q to at most 50.
        svfR[i] = std::max (1.0f / (2.0f * q), 0.01f);
    }
}

float SaturatedStageSVF::processSample (float x)
{
    auto u = (double) x;

    for (size_t i = 0; i < (size_t) activeStages; ++i)
    {
        const auto g = (double) svfG[i];
        const auto k = 2.0 * (double) svfR[i];
        const auto s1 = bandState[i];
        const auto s2 = lowState[i];
        const auto a = (double) stageBoost[i] - 1.0;

        // Solves hp = u − k·bp − lp for the current sample, with bp = g·hp + s1 and lp = g·bp + s2
        // substituted in. The shaper sits after this loop, so the equation stays linear and needs
        // no iteration.
        const auto hp = (u - s2 - (k + g) * s1) / ((k + g) * g + 1.0);
        const auto bp = hp * g + s1;
        const auto lp = bp * g + s2;
        bandState[i] = 2.0 * bp - s1;
        lowState[i] = 2.0 * lp - s2;

        const auto y = (mixLowPass + a * mixLowShelf) * lp + mixDry * u
                     + (mixBandPass + a * mixPeak) * (k * bp) + (mixHighPass + a * mixHighShelf) * hp;

        // The bias uses up part of the headroom on one side: at driveGain 3.5 the clamp is reached
        // at y ≈ 0.28 upwards but only at y ≈ −0.57 downwards.
        const auto r = juce::jlimit (-shaperPeak, shaperPeak, (float) (y * driveGain) + bias);
        // Subtracting the offset maps silence to exactly 0.
        auto w = ((double) saturate (r) - biasOffset) * outputGain;

        // The average is updated before it is subtracted; the blocker formula in
        // getMagnitudeForFrequency assumes this order.
        dcState[i] = dcCoefficient * dcState[i] + (1.0 - dcCoefficient) * w;
        w -= dcState[i];

        u = w * (double) stageFade[i] + (1.0 - (double) stageFade[i]) * u;
    }

    // Clearing the states keeps a NaN or infinity from circulating in the recursion; the cost is
    // one silent sample.
    if (! std::isfinite (u))
    {
        reset();
        return 0.0f;
    }

    return (float) u;
}

float SaturatedStageSVF::getMagnitudeForFrequency (float frequency, float rateToDraw)
{
    if (rateToDraw <= 0.0f)
        return 1.0f;

    // The small-signal response: the linear stage, then the stage's DC blocker, faded in.
    const auto t = SvfCascade::warpedFrequency (frequency, rateToDraw);
    const auto omega = juce::MathConstants<double>::twoPi * juce::jlimit (0.0, 0.499 * (double) rateToDraw, (double) frequency) / rateToDraw;
    const auto zInverse = std::polar (1.0, -omega);
    // Transfer function of the blocker in processSample: 0 at DC, close to 1 well above its
    // corner.
    const auto dcBlocker = 1.0 - (1.0 - dcCoefficient) / (1.0 - dcCoefficient * zInverse);

    std::complex<double> response (1.0, 0.0);

    for (size_t i = 0; i < (size_t) activeStages; ++i)
    {
        // The coefficients are zero until the first updateCoefficients; such a stage is drawn as
        // unity instead of dividing by zero.
        if (svfG[i] <= 0.0f)
            continue;

        const auto r = (double) svfR[i];
        const auto a = (double) stageBoost[i] - 1.0;
        // Fade is passed as 1 because the blocker must multiply the stage before the fade blends
        // it with the input.
        const auto stage = SvfCascade::stageResponse (t / svfG[i], r, mixDry, mixLowPass + a * mixLowShelf,
                                                      2.0 * r * (mixBandPass + a * mixPeak),
                                                      mixHighPass + a * mixHighShelf, 1.0);
        response *= 1.0 + (double) stageFade[i] * (stage * dcBlocker - 1.0);
    }

    const auto magnitude = std::abs (response);
    return std::isfinite (magnitude) ? (float) magnitude : 0.0f;
}
