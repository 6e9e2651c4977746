#include "effects/OberheimFilter.h"

#include <cmath>
#include <complex>

namespace
{
    /** tanh by its [7/6] Padé form, within 2e-6 of it up to |x| = 4.97 and held at ±1 beyond:
        the solver evaluates it 32 times a sample, where std::tanh would dominate the cost. */
    double fastTanh (double x) noexcept
    {
        if (x > 4.97) return 1.0;
        if (x < -4.97) return -1.0;

        const auto x2 = x * x;
        return x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2)))
                 / (135135.0 + x2 * (62370.0 + x2 * (3150.0 + x2 * 28.0)));
    }
}

void OberheimFilter::reset()
{
    s1.fill (0.0);
    s2.fill (0.0);
}

void OberheimFilter::setFilterMode (int newMode)
{
    mode = newMode;

    switch (newMode)
    {
        case FilterModes::highPass:   setMix (0, 0, 0, 1, 0, 0, 0); break;
        case FilterModes::bandPass:   setMix (0, 0, 1, 0, 0, 0, 0); break;
        case FilterModes::notch:
        case FilterModes::notch10:    setMix (0, 1, 0, 1, 0, 0, 0); break;
        case FilterModes::lowShelf:   setMix (1, 0, 0, 0, 1, 0, 0); break;
        case FilterModes::highShelf:  setMix (1, 0, 0, 0, 0, 0, 1); break;
        case FilterModes::peak:       setMix (0, 1, -2, 1, 0, 0, 0); break;
        case FilterModes::modeBlend:  setMix (0, 0.5, 1, 0.5, 0, 0, 0); break;
        case FilterModes::shelfBlend: setMix (1, 0, 0, 0, 1, 1, 1); break;
        default:                      setMix (0, 1, 0, 0, 0, 0, 0); break;
    }
}

void OberheimFilter::setParameters (float newCutoff, float newResonance, float drive, float order)
{
    cutoff = newCutoff;
    resonance = newResonance;
    boostDb = newResonance;
    driveFactor = juce::jlimit (1.0f, 20.0f, 1.0f + 0.09f * drive);
    stageCount = juce::jlimit (1.0f, 8.0f, order / 12.0f);
    updateCoefficients();
}

void OberheimFilter::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto rate = (float) sampleRate;
    g = juce::jmin (tanPi (juce::jlimit (20.0f, 0.48f * rate, cutoff) / rate), 0.97f);

    const auto q = std::pow (10.0f, 1.2f * juce::jlimit (0.0f, 10.0f, resonance) / 10.0f);
    const auto b = std::pow (10.0f, boostDb / (stageCount * 20.0f));
    stageGain.fill (b);

    // The total resonance gain is shared out as a root over the stages.
    const auto l = lookUpRoot (q / 0.70710677f, juce::jlimit (1, 8, (int) stageCount));
    const auto N = juce::jmin ((int) std::ceil (stageCount), 8);

    for (int i = 0; i < maxStages; ++i)
    {
        const auto theta = (float) (2 * i + 1) * juce::MathConstants<float>::pi / (4.0f * (float) N);
        r[(size_t) i] = juce::jmax (2.0f * cosSeries (theta) / l, 0.04f);
        w[(size_t) i] = juce::jlimit (0.0f, 1.0f, stageCount - (float) i);
    }
}

float OberheimFilter::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    auto c = (double) x;
    const auto gd = (double) g;
    const auto g2 = gd * gd;
    const auto level = 1.0 + 0.15 * ((double) driveFactor - 1.0);

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        const auto ri = (double) r[i];
        const auto h = 0.75 * (double) saturate (driveFactor * (float) c);
        const auto m = gd * s1[i] + s2[i];

        // Zero-delay stage whose damping path is tanh (r·BP): Newton on the high-pass value.
        const auto t = (h - m) / (ri * gd + 1.0 + g2);
        auto lower = t - 2.0, upper = t + 2.0;
        auto u = t;

        for (int step = 0; step < 4; ++step)
        {
            const auto th = fastTanh (ri * (gd * u + s1[i]));
            const auto F = (1.0 + g2) * u + th + m - h;

            // Converged: further steps would not move u.
            if (std::abs (F) < 1.0e-12)
                break;

            if (F > 0.0)
                upper = u;
            else
                lower = u;

            auto D = (1.0 - th * th) * ri * gd + 1.0 + g2;

            if (std::abs (D) < 1.0e-6)
                D = D < 0.0 ? -1.0e-6 : 1.0e-6;

            u -= juce::jlimit (-0.25, 0.25, F / D);

            // Strictly outside: a converged step lands on the bracket end it just moved.
            if (u < lower || u > upper)
                u = 0.5 * (lower + upper);
        }

        if (! std::isfinite (u))
            u = t;

        const auto bp = gd * u + s1[i];
        const auto lp = gd * bp + s2[i];
        s1[i] = 0.999999 * (2.0 * bp - s1[i]);
        s2[i] = 0.999999 * (2.0 * lp - s2[i]);

        const auto boost = (double) stageGain[i] - 1.0;
        // The drive's level lift acts on the filtered part only: on the dry path of the shelving
        // modes it would compound over the stages (2.2^8 at full drive).
        const auto y = mixDry * c + level * ((mixLowPass + boost * mixLowShelf) * lp
                                             + (mixBandPass + boost * mixPeak) * bp + (mixHighPass + boost * mixHighShelf) * u);
        const auto wi = (double) w[i];
        c = wi * y + (1.0 - wi) * c;
    }

    return std::isfinite (c) ? (float) c : 0.0f;
}

float OberheimFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto pi = juce::MathConstants<double>::pi;
    const auto fc = (double) juce::jlimit (20.0f, 0.48f * rate, cutoff);
    const auto tc = std::tan (pi * fc / rate);

    if (tc < 0.001)
        return 1.0f;

    using Complex = std::complex<double>;
    const auto W = std::tan (pi * (double) frequency / rate) / tc;
    const auto N = juce::jmin ((int) std::ceil (stageCount), 8);
    // Each stage's small-signal gain: the input shaping (0.75·driveFactor) and the drive's lift.
    const auto stageLevel = 0.75 * (double) driveFactor * (1.0 + 0.15 * ((double) driveFactor - 1.0));
    double result = 1.0;

    for (int i = 0; i < N; ++i)
    {
        const auto ri = (double) r[(size_t) i];
        const auto re = 1.0 - W * W, im = W * ri;

        if (re * re + im * im < 1.0e-10)
            continue;

        // The stage's own mix, with the tanh damping linearised; the dry path is not lifted.
        const auto lp = 1.0 / Complex (re, im);
        const auto bp = Complex (0.0, W) * lp;
        const auto hp = -W * W * lp;
        const auto boost = (double) stageGain[(size_t) i] - 1.0;
        const auto filtered = (mixLowPass + boost * mixLowShelf) * lp + (mixBandPass + boost * mixPeak) * bp
                                + (mixHighPass + boost * mixHighShelf) * hp;
        const auto h = mixDry + stageLevel * filtered;

        // A partly faded stage blends its response with its input, as the audio path does.
        const auto wi = (double) w[(size_t) i];
        result *= std::abs (wi * h + (1.0 - wi));
    }

    return std::isfinite (result) ? (float) result : 0.0f;
}
