/*
 * Shapes the input once, feeds it to four state-variable sections side by side and sums the output
 * that suits the mode. setParameters limits the values and retunes the sections when cutoff or Q
 * has moved, while processSample reads drive and peak gain directly. The drawn response rebuilds
 * the sections at the given rate with complex numbers, so that phase differences between them
 * count.
 */
#include "effects/MultiPeakFilter.h"

#include <cmath>
#include <complex>

void MultiPeakFilter::reset()
{
    s1.fill (0.0);
    s2.fill (0.0);
}

void MultiPeakFilter::setParameters (float newCutoff, float resonance, float newDrive, float order)
{
    const auto newQ = juce::jlimit (0.1f, 20.0f, resonance);
    const auto changed = newCutoff != cutoff || newQ != Q;
    cutoff = newCutoff;
    Q = newQ;
    drive = juce::jlimit (0.1f, 10.0f, newDrive);
    // Order 5 gives 0 dB and A = 1, which removes the sections from the peak mode; order 10 gives
    // 24 dB and A = 15.85.
    A = std::pow (10.0f, (48.0f * juce::jlimit (0.0f, 10.0f, order) / 10.0f - 24.0f) / 20.0f);

    if (changed)
        updateCoefficients();
}

void MultiPeakFilter::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto rate = (float) sampleRate;
    const auto fc = juce::jlimit (20.0f, 0.48f * rate, cutoff);

    for (size_t k = 0; k < 4; ++k)
    {
        // Each product is limited again after the cutoff was: at 48 kHz a cutoff of 16000 gives
        // 16000 and 20000, then 23040 twice, as 24000 and 32000 lie over the limit.
        g[k] = tanPi (juce::jlimit (20.0f, 0.48f * rate, multipliers[k] * fc) / rate);
        // The full damping term, so R times the band output reaches 1 at a section's own frequency
        // whatever Q is.
        R[k] = 1.0f / Q;
    }
}

float MultiPeakFilter::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    const auto v = (double) saturate (drive * x);
    double sum = 0.0;

    for (size_t k = 0; k < 4; ++k)
    {
        const auto gk = (double) g[k], Rk = (double) R[k];
        // Solves hp = v - R·bp - lp together with the two integrator equations below, so the
        // feedback has no sample of delay. The states may be overwritten once bp and lp have been
        // taken from their old values.
        const auto hp = (v - s2[k] - (gk + Rk) * s1[k]) / (gk * (gk + Rk) + 1.0);
        const auto bp = gk * hp + s1[k];
        const auto lp = gk * bp + s2[k];
        // The factor just under one lets the stored state leak away slowly.
        s1[k] = 0.999999 * (2.0 * bp - s1[k]);
        s2[k] = 0.999999 * (2.0 * lp - s2[k]);

        if (mode == FilterModes::highPass)
            sum += hp;
        else if (mode == FilterModes::bandPass || mode == FilterModes::peak)
            sum += Rk * bp;
        else
            sum += lp;
    }

    // The peak mode adds the weighted sections to the dry input; the other modes average the four.
    const auto out = mode == FilterModes::peak ? (((double) A - 1.0) * sum + x) * drive
                                               : 0.25 * sum * drive;
    return std::isfinite (out) ? (float) out : 0.0f;
}

float MultiPeakFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto pi = juce::MathConstants<double>::pi;
    const auto fc = juce::jlimit (20.0f, 0.48f * rate, cutoff);
    const auto tf = std::tan (pi * (double) frequency / rate);
    std::complex<double> sum;

    // The sections are summed as they sound, phases and all.
    for (size_t k = 0; k < 4; ++k)
    {
        const auto tc = std::tan (pi * (double) juce::jlimit (20.0f, 0.48f * rate, multipliers[k] * fc) / rate);

        if (tc < 0.001)
            continue;

        const auto W = tf / tc, Rk = (double) R[k];
        const std::complex<double> d (1.0 - W * W, W * Rk);

        if (std::norm (d) < 1.0e-20)
            continue;

        if (mode == FilterModes::highPass)
            sum += -W * W / d;
        else if (mode == FilterModes::bandPass || mode == FilterModes::peak)
            sum += std::complex<double> (0.0, W * Rk) / d;
        else if (mode == FilterModes::notch)
            sum += (1.0 - W * W) / d;
        else
            sum += 1.0 / d;
    }

    // The drive scales the shaped input (small-signal) and the sum again; the peak mode's dry
    // input is unshaped.
    const auto d = (double) drive;
    const auto result = mode == FilterModes::peak ? std::abs (((double) A - 1.0) * d * sum + 1.0) * d
                                                  : 0.25 * std::abs (sum) * d * d;
    return std::isfinite (result) ? (float) result : 0.0f;
}
