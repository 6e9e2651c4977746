/*
 * Filters through a chain of two-pole state-variable stages whose mode mix is moved by the cutoff
 * itself. setParameters derives the morph from a mel table, selects the mix, then refreshes the
 * stage layout (computeCoefficients) and the per-stage cutoff and damping (updateCoefficients), in
 * that order because the second reads results of the first. processSample drives the input and
 * passes it through the active stages, and getMagnitudeForFrequency multiplies the stage responses
 * without the drive.
 */
#include "effects/MetamorphFilter.h"

#include "effects/MorphResponse.h"
#include "effects/NormalisedMelRange.h"

#include <cmath>

// stageFade starts at zero, so the one active stage passes its input through until
// computeCoefficients has run.
MetamorphFilter::MetamorphFilter()
{
    stageQ[0] = 0.707f;
    svfH[0] = 1.0f;
}

const std::array<float, 256>& MetamorphFilter::cutoffMelTable()
{
    // Built on the first call; the entries are evenly spaced in Hz, about 78.4 Hz apart.
    static const std::array<float, 256> table = []
    {
        std::array<float, 256> t {};

        for (size_t i = 0; i < t.size(); ++i)
            t[i] = NormalisedMel::toNormalised (20.0f + 19980.0f * (float) i / 255.0f);

        return t;
    }();

    return table;
}

void MetamorphFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (mode);
    reset();
}

void MetamorphFilter::reset()
{
    bandState.fill (0.0);
    lowState.fill (0.0);
}

void MetamorphFilter::setFilterMode (int newMode)
{
    mode = newMode;
    applyMorphModeSet (mode, morph);
}

void MetamorphFilter::setParameters (float newCutoff, float value2, float drive, float slope)
{
    cutoff = newCutoff;
    resonance = value2;

    // The morph follows the cutoff's place on the mel scale: 0 below about 150 Hz, 1 above 3.6 kHz.
    const auto& table = cutoffMelTable();
    // Linear interpolation between table entries: 1000 Hz gives e ≈ 12.51, about halfway between
    // entries 12 and 13. At 20 kHz j is 255, and the limit on j + 1 keeps the read inside the
    // table.
    const auto e = juce::jlimit (0.0f, 1.0f, (newCutoff - 20.0f) / 19980.0f) * 255.0f;
    const auto j = (int) e;
    const auto p = table[(size_t) j] + (table[(size_t) juce::jmin (j + 1, 255)] - table[(size_t) j]) * (e - (float) j);
    // Positions 0.25 to 0.75 spread over the full morph range, so 0.5 gives a morph of 0.5.
    morph = juce::jlimit (0.0f, 1.0f, 2.0f * (p - 0.25f));

    order = slope / 12.0f;

    if (FilterModes::isShelving (mode))
    {
        // Shelving modes have no drive; the third value sets the resonance instead, with 0 to 1
        // covering 0 to 10.
        driveAmount = 0.0f;
        gainDb = value2;
        resonance = 10.0f * drive;
    }
    else
    {
        driveAmount = juce::jlimit (0.0f, 1.0f, drive / 100.0f);
        // driveAmount sets both the curve's steepness (1 to 4) and its share in the mix. The
        // make-up maps an input of 1 back to 1.
        driveShape = 3.0f * driveAmount + 1.0f;
        driveMakeup = 1.0f / saturate (driveShape);
    }

    applyMorphModeSet (mode, morph);

    // When no full update is due, the stage count, gains and fades stay as they were while cutoff
    // and damping still follow.
    if (fullUpdateDue())
        computeCoefficients();

    updateCoefficients();
}

void MetamorphFilter::computeCoefficients()
{
    const auto layout = SvfCascade::fractionalCascade (order);
    inverseOrder = layout.inverseOrder;
    activeStages = layout.activeStages;

    SvfCascade::decayIdleStages (bandState, lowState, activeStages);

    // The decibels are split over the order: 12 dB at order 2 is 6 dB a stage, a factor of about
    // 2.
    const auto A = std::pow (10.0f, gainDb / (20.0f * layout.order));

    for (int i = 0; i < maxStages; ++i)
    {
        stageGain[(size_t) i] = A;
        stageFade[(size_t) i] = layout.fade[(size_t) i];
        stageQ[(size_t) i] = layout.q[(size_t) i];
    }
}

void MetamorphFilter::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto rate = (float) sampleRate;
    const auto fc = juce::jlimit (20.0f, 0.49f * rate, cutoff);
    const auto g = tanPi (fc / rate);
    const auto d = resonance / 10.0f;
    const auto shelving = FilterModes::isShelving (mode);
    // Resonance is spread over the stages by the inverse order. At order 1 the factor runs from √2
    // at resonance 0 to about 22.4 at 10.
    const auto s = std::pow (10.0f, (d * 24.0f / 20.0f + 0.150515f) * inverseOrder);
    const auto shelfR = juce::jmax (0.707f - 0.4f * d, 0.3f);

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        // The floor of 0.05 caps a stage's Q at 10.
        const auto R = shelving ? shelfR : juce::jmax (0.5f / (s * stageQ[i]), 0.05f);
        stageCutoff[i] = g;
        stageDamping[i] = R;
        svfK[i] = 2.0f * R + g;
        svfH[i] = 1.0f / ((2.0f * R + g) * g + 1.0f);
    }
}

float MetamorphFilter::processSample (float x)
{
    auto u = (double) x;

    // The mode is checked too, since setFilterMode can enter a shelving mode while driveAmount
    // still holds its last value.
    if (driveAmount > 0.001f && ! FilterModes::isShelving (mode))
        u = x + (saturate (driveShape * x) * driveMakeup - x) * driveAmount;

    for (size_t i = 0; i < (size_t) activeStages; ++i)
    {
        const auto g = (double) stageCutoff[i];
        const auto boost = (double) stageGain[i] - 1.0;
        const auto F = (double) stageFade[i];

        const auto hp = (u - lowState[i] - (double) svfK[i] * bandState[i]) * (double) svfH[i];
        const auto bp = g * hp + bandState[i];
        bandState[i] = 2.0 * bp - bandState[i];
        const auto lp = g * bp + lowState[i];
        lowState[i] = (2.0 * lp - lowState[i]) * 0.999999;

        // The band output enters without normalisation: the band-pass peak grows with Q.
        const auto y = (mixLowPass + boost * mixLowShelf) * lp + mixDry * u
                         + (mixBandPass + boost * mixPeak) * bp + (mixHighPass + boost * mixHighShelf) * hp;
        // A fractional order leaves a stage partly faded in: F = 1 takes its output, F = 0 its
        // input.
        u = y * F + (1.0 - F) * u;
    }

    if (! std::isfinite (u))
    {
        reset();
        return 0.0f;
    }

    return (float) u;
}

float MetamorphFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto t = tanPi (juce::jlimit (20.0f, 0.499f * rate, frequency) / rate);
    float result = 1.0f;

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        const auto F = stageFade[i];

        if (F < 0.001f || stageCutoff[i] <= 0.0f)
            continue;

        const auto h = MorphResponse::stageMagnitude (mode, morph, t / stageCutoff[i], stageDamping[i], stageGain[i], 1.0f);

        // A negative value is no magnitude; the whole curve then falls back to flat.
        if (h < 0.0f)
            return 1.0f;

        // The fade acts as an exponent: a stage magnitude of 4 at F = 0.5 contributes 2.
        result *= std::pow (h, F);
    }

    return std::isfinite (result) ? result : 0.0f;
}
