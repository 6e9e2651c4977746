/*
 * Runs the input through a chain of identical second-order filters and draws the magnitude of that
 * chain from the same design routine. setParameters just stores the four values and marks the
 * coefficients stale; the next processSample redesigns them, so several changes between two
 * samples cost one design. designStage turns the stored values and the mode into one stage's
 * coefficients, splitting resonance, boost and output gain over the stage count. The drawing path
 * calls it too, at its own rate and in single precision, without touching the audio state.
 */
#include "effects/BiquadFilter.h"

#include "effects/FilterParamTable.h"

#include <cmath>
#include <complex>

BiquadFilter::BiquadFilter()
    : shared (new juce::dsp::IIR::Coefficients<double> (1.0, 0.0, 0.0, 1.0, 0.0, 0.0))
{
    // Every stage shares one coefficient set, pass-through until the first update.
    for (auto& s : stages)
        s.coefficients = shared;

    setFilterParam (params[0], "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                    "Cutoff Frequency\nDetermines the center frequency of the filter. Lower values sound darker, higher values brighter.");
    setFilterParam (params[1], "Q", 0.01f, 10.0f, 0.707f, 2.0f, "",
                    "Q Factor\nControls the sharpness of the filter resonance. Higher Q creates a more pronounced peak at the cutoff.");
    setFilterParam (params[2], "Gain", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Gain\nAdjusts the output level of the filter. Positive values boost, negative values cut.");
    setFilterParam (params[3], "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                    "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.");
    setFilterParam (params[4], "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                    "Cutoff Frequency\nDetermines the center frequency of the shelving filter.");
    setFilterParam (params[5], "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Boost/Cut\nShelving boost or cut at the cutoff frequency.");
    setFilterParam (params[6], "Q", 0.01f, 10.0f, 0.707f, 2.0f, "",
                    "Q Factor\nControls the sharpness of the shelving resonance.");
}

void BiquadFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void BiquadFilter::reset()
{
    for (auto& s : stages)
        s.reset();
}

void BiquadFilter::setParameters (float newCutoff, float q, float drive, float order)
{
    cutoff = newCutoff;
    Q = q;
    gainAmount = juce::jlimit (0.0f, 1.0f, drive);
    // Held to 1 to 8 stages. The fraction is kept, as designStage divides by it and the drawn
    // curve blends with it.
    stageCount = order < 1.0f ? 1.0f : juce::jmin (order, 8.0f);
    coefficientsDirty = true;
}

template <typename T>
std::array<T, 6> BiquadFilter::designStage (double rate, T& outputGain) const
{
    using Design = juce::dsp::IIR::ArrayCoefficients<T>;
    const auto fc = (T) juce::jlimit (20.0, 0.48 * rate, (double) cutoff);
    const auto divisor = juce::jmax (stageCount, 1.0f);

    // The stages share the resonance above Butterworth, in dB, so Q lifts the cutoff over the
    // plain cascade by as much as it lifts one stage over a Butterworth stage: eight stages at
    // Q 10 each would lift it by 160 dB. The peak mode's Q is its bandwidth and stays per stage.
    const auto butterworth = 0.70710678f;
    // Q 10 over eight stages: 10 / 0.7071 is 14.1 and its eighth root 1.39, so each stage gets a Q
    // of about 0.98, and the eight together still lift the cutoff by 14.1, or 23 dB, over the
    // plain cascade.
    const auto sharedQ = Q > butterworth && mode != FilterModes::peak
                             ? butterworth * std::pow (Q / butterworth, 1.0f / divisor)
                             : Q;
    const auto q = (T) juce::jmax (sharedQ, 0.01f);   // Q 0 would divide by zero
    const auto shelving = mode == FilterModes::lowShelf || mode == FilterModes::highShelf || mode == FilterModes::peak;
    // A gain amount of 0.5 is flat: 48 * 0.5 - 24 is 0 dB, with 0 and 1 giving -24 and +24 dB. In
    // the other modes the same value is an output gain of 0 to 24 dB.
    const auto boostDb = shelving ? 48.0f * gainAmount - 24.0f : 0.0f;
    auto G = shelving ? 0.0f : 24.0f * gainAmount;
    // The dB are divided before the conversion because stages in series add their dB: +24 dB over
    // four stages is 6 dB, a factor of about 2, in each.
    const auto B = (T) std::pow (10.0f, boostDb / divisor / 20.0f);
    const auto r = (T) rate;

    std::array<T, 6> c;

    switch (mode)
    {
        case FilterModes::highPass:  c = Design::makeHighPass (r, fc, q); break;
        case FilterModes::bandPass:  c = Design::makeBandPass (r, fc, q); break;
        case FilterModes::notch:     c = Design::makeNotch (r, fc, q); break;
        case FilterModes::lowShelf:  c = Design::makeLowShelf (r, fc, q, B); break;
        case FilterModes::highShelf: c = Design::makeHighShelf (r, fc, q, B); break;
        case FilterModes::peak:      c = Design::makePeakFilter (r, fc, q, B); break;
        default:                     c = Design::makeLowPass (r, fc, q); break;
    }

    outputGain = 1;

    if (mode == FilterModes::lowPass || mode == FilterModes::highPass)
    {
        // The resonant peak counts against the 24 dB output ceiling.
        const auto P = sharedQ > 0.707f ? 20.0f * std::log10 (sharedQ) * stageCount : 0.0f;

        // One stage at Q 10 peaks at 20 dB, so a full gain of 24 dB is cut to the 4 dB that
        // remain.
        if (P + G > 24.0f)
            G = 24.0f - P;

        outputGain = (T) std::pow (10.0f, G / divisor / 20.0f);
    }
    else if (mode == FilterModes::bandPass || mode == FilterModes::notch)
    {
        outputGain = (T) std::pow (10.0f, G / divisor / 20.0f);
    }

    // Normalise by a0 as the coefficient objects do.
    const auto a0 = c[3];
    // The gain scales the feed-forward terms alone; in the feedback terms it would move the poles
    // and with them the tuning.
    return { c[0] * outputGain / a0, c[1] * outputGain / a0, c[2] * outputGain / a0, (T) 1, c[4] / a0, c[5] / a0 };
}

void BiquadFilter::updateCoefficients()
{
    coefficientsDirty = false;

    if (sampleRate <= 0)
        return;

    // Written into the shared object in place, so all stages take the new design together and
    // their pointers stay valid.
    double outputGain;
    *shared = designStage<double> (sampleRate, outputGain);
}

float BiquadFilter::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    if (coefficientsDirty)
        updateCoefficients();

    auto y = (double) x;
    const auto n = juce::jmin ((int) std::ceil (stageCount), (int) maxStages);

    for (int i = 0; i < n; ++i)
        y = stages[(size_t) i].processSample (y);

    return (float) y;
}

float BiquadFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    if (frequency <= 0.0f)
        return (mode == FilterModes::lowPass || mode == FilterModes::lowShelf) ? 1.0f : 0.0f;

    float outputGain;
    const auto c = designStage<float> ((double) rate, outputGain);

    // |H (e^jw)| of the (already output-scaled) biquad.
    const auto w = juce::MathConstants<double>::twoPi * (double) frequency / (double) rate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    const auto num = (double) c[0] + (double) c[1] * z1 + (double) c[2] * z2;
    const auto den = 1.0 + (double) c[4] * z1 + (double) c[5] * z2;
    const auto v = std::abs (num / den);

    const auto n = (int) stageCount;
    const auto phi = (double) stageCount - n;
    // Identical stages in series multiply, so n stages have the magnitude v to the power n. A
    // count of 2.5 gives phi 0.5 and draws the mean of v squared and v cubed.
    const auto result = phi * std::pow (v, juce::jmin (n + 1, 9)) + (1.0 - phi) * std::pow (v, n);
    return std::isfinite (result) ? (float) result : 0.0f;
}
