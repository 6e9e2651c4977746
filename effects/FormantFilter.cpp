/*
 * Turns a position between table rows into four tuned band-pass sections and sums them with
 * alternating signs. setParameters stores the values and updateCoefficients derives everything the
 * other methods read: processSample runs on g, R and a, while the response curve uses F, R and a.
 * Until coefficients are computed at a valid rate g is 0 and the output is silent.
 */
#include "effects/FormantFilter.h"

#include <cmath>

// Row order is the sweep order, since updateCoefficients blends neighbouring rows.
const std::array<FormantFilter::Vowel, 5> FormantFilter::vowels {{
    { { 700.0f, 1200.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 270.0f, 2300.0f, 3000.0f, 3800.0f }, { 1.0f, 0.9f, 0.5f, 0.3f } },
    { { 400.0f, 2000.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 450.0f,  800.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
    { { 300.0f,  870.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
}};

FormantFilter::FormantFilter()
{
    R[0] = 0.707f;
    F = vowels[0].frequencies;
    a = vowels[0].amplitudes;
}

void FormantFilter::reset()
{
    s1.fill (0.0);
    s2.fill (0.0);
}

void FormantFilter::setParameters (float newCutoff, float newResonance, float newDrive, float order)
{
    cutoff = newCutoff;
    resonance = newResonance;
    drive = newDrive;
    vowelPosition = order;
    updateCoefficients();
}

void FormantFilter::updateCoefficients()
{
    const auto p = juce::jlimit (0.0f, 4.0f, vowelPosition);
    const auto i = (int) p;
    // At position 4 both indices are 4 and phi is 0, so the blend stays inside the table. Position
    // 1.25 at cutoff 1000 gives a first formant of 0.75 · 270 + 0.25 · 400 = 302.5 Hz.
    const auto j = juce::jmin (i + 1, 4);
    const auto phi = p - (float) i;
    const auto scale = juce::jlimit (0.1f, 4.0f, cutoff / 1000.0f);
    // Resonance at or below 0.01 takes the fixed damping 100, which avoids dividing by zero and
    // joins 1/0.01 without a step.
    const auto damping = juce::jmax (resonance <= 0.01f ? 100.0f : 1.0f / resonance, 0.01f);

    for (size_t k = 0; k < 4; ++k)
    {
        F[k] = ((1.0f - phi) * vowels[(size_t) i].frequencies[k] + phi * vowels[(size_t) j].frequencies[k]) * scale;
        a[k] = (1.0f - phi) * vowels[(size_t) i].amplitudes[k] + phi * vowels[(size_t) j].amplitudes[k];

        if (sampleRate > 0)
        {
            const auto rate = (float) sampleRate;
            // The 0.97 cap takes hold for formants from just below a quarter of the sample rate
            // upwards.
            g[k] = juce::jmin (tanPi (juce::jlimit (20.0f, 0.48f * rate, F[k]) / rate), 0.97f);
            R[k] = damping;
        }
    }

    outputLevel = juce::jlimit (0.0f, 10.0f, 10.0f * drive);
}

float FormantFilter::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    std::array<double, 4> bp {};

    for (size_t k = 0; k < 4; ++k)
    {
        const auto gk = (double) g[k], Rk = (double) R[k];
        // Solves the section without a unit delay; both old states are needed here, so they are
        // updated only afterwards. The factor 0.999999 below lets the second state leak slowly
        // towards 0.
        bp[k] = (x - s2[k] - (gk + Rk) * s1[k]) / ((gk + Rk) * gk + 1.0) * gk + s1[k];
        s1[k] = 2.0 * bp[k] - s1[k];
        s2[k] = 0.999999 * (2.0 * (gk * bp[k] + s2[k]) - s2[k]);

        if (! std::isfinite (s1[k])) s1[k] = 0.0;
        if (! std::isfinite (s2[k])) s2[k] = 0.0;
    }

    // Multiplying by R brings each section's peak, 1/R, to 1 before its amplitude applies.
    // Neighbouring sections have opposite phase between their centres, so the alternating signs
    // make them add there.
    const auto out = ((double) R[0] * a[0] * bp[0] - (double) R[1] * a[1] * bp[1]
                      + (double) R[2] * a[2] * bp[2] - (double) R[3] * a[3] * bp[3]) * 0.25 * outputLevel;
    return std::isfinite (out) ? (float) out : 0.0f;
}

float FormantFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto pi = juce::MathConstants<double>::pi;
    const auto tf = std::tan (pi * (double) frequency / rate);
    std::array<double, 4> m {};

    for (size_t k = 0; k < 4; ++k)
    {
        const auto tc = std::tan (pi * (double) juce::jlimit (20.0f, 0.48f * rate, F[k]) / rate);

        if (tc < 0.001)
            continue;

        // W is the frequency relative to the formant after prewarping; at W = 1 the root equals R
        // and m is 1.
        const auto W = tf / tc, Rk = (double) R[k];
        const auto root = std::sqrt ((1.0 - W * W) * (1.0 - W * W) + (W * Rk) * (W * Rk));
        m[k] = root < 1.0e-10 ? 0.0 : W * Rk / root;
    }

    const auto result = std::abs ((a[0] * m[0] - a[1] * m[1] + a[2] * m[2] - a[3] * m[3]) * outputLevel * 0.25);
    return std::isfinite (result) ? (float) result : 0.0f;
}
