#include "effects/Korg35Filter.h"

#include <cmath>
#include <complex>

void Korg35Filter::reset()
{
    s1 = s2 = 0.0;
}

void Korg35Filter::setParameters (float newCutoff, float newResonance, float newDrive, float)
{
    drive = juce::jlimit (0.1f, 20.0f, 3.5f * newDrive + 0.5f);
    makeUp = 1.0 / (double) saturate (drive);
    cutoff = newCutoff;
    updateCoefficients();
    resonance = newResonance;
    updateCoefficients();
}

void Korg35Filter::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto rate = (float) sampleRate;
    g = tanPi (juce::jlimit (20.0f, 0.48f * rate, cutoff) / rate);
    K = juce::jlimit (0.0, 1.98, 2.0 * (double) resonance);
}

float Korg35Filter::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    if (! std::isfinite (s1) || ! std::isfinite (s2) || std::abs (s1) > 50.0 || std::abs (s2) > 50.0)
        s1 = s2 = 0.0;

    // Two trapezoidal one-pole stages; the feedback takes the loop's zero-delay linear estimate of
    // the output, so the saturator sees no unit delay. Each stage's state becomes 2·out − s: the
    // updates s ← 2·(in − out) − s put a pole near −3, so the state tripled every sample until
    // the ±50 reset caught it. The estimate solves these stages with the make-up inside the loop;
    // (g²·v + g·s1 + s2)/((K + 1)·g² + g + 1) solves neither (1.3 dB off at 10 kHz).
    const auto gd = (double) g;
    const auto G = gd / (1.0 + gd);
    const auto v = (double) drive * x;
    const auto y = (G * G * makeUp * v + G * s1 / (1.0 + gd) + s2 / (1.0 + gd)) / (1.0 + G * G * makeUp * K);
    const auto a = (v - K * y) * makeUp;

    const auto h = (double) saturate ((float) a);
    const auto l = (gd * h + s1) / (1.0 + gd);
    s1 = 2.0 * l - s1;

    const auto o = (gd * l + s2) / (1.0 + gd);
    s2 = 2.0 * o - s2;

    const auto out = o / (double) drive;
    return std::isfinite (out) ? (float) out : 0.0f;
}

float Korg35Filter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto pi = juce::MathConstants<double>::pi;
    const auto tc = std::tan (pi * (double) juce::jlimit (20.0f, 0.48f * rate, cutoff) / rate);

    if (tc < 0.001)
        return 1.0f;

    // Small-signal response of the loop as it plays: two one-pole stages P under the feedback K,
    // the make-up inside the loop, the drive divided out again. 1/√((1 − (K + 1)·w)² + w) left
    // out the make-up and the loop's loss: it drew 0 dB where resonance 0.707, drive 1 play −5.2 dB.
    using Complex = std::complex<double>;
    const auto W = std::tan (pi * (double) frequency / rate) / tc;
    const auto P = 1.0 / Complex (1.0, W);
    const auto loop = 1.0 + makeUp * K * P * P;

    if (std::norm (loop) < 1.0e-20)
        return 1.0f;

    const auto result = std::abs (makeUp * P * P / loop);
    return std::isfinite (result) ? (float) result : 0.0f;
}
