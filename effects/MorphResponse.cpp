/*
 * Works out the gain of one state-variable stage in closed form from frequency ratio, damping and
 * boost. The denominator and the shelf and peak shapes come first, then the mode picks or blends
 * them. A mode without a case of its own is drawn as a low-pass.
 */
#include "effects/MorphResponse.h"

#include "effects/FilterTopology.h"

#include <cmath>

float MorphResponse::stageMagnitude (int mode, float morph, float W, float R, float A, float bandScale) noexcept
{
    const auto m = juce::jlimit (0.0f, 1.0f, morph);
    const auto b = 2.0f * R * W;
    const auto W2 = W * W;
    // Magnitude of 1 - W² + j·2RW, which vanishes at W = 1 when there is no damping.
    const auto M = std::sqrt (b * b + (1.0f - W2) * (1.0f - W2));

    if (M < 1.0e-10f)
        return -1.0f;

    // 1 + (A - 1)·band: with the normalised band (bandScale 2R) this is the clean cascade's peak.
    const auto peakIm = W * (2.0f * R + (A - 1.0f) * bandScale);
    const auto peak = std::sqrt ((1.0f - W2) * (1.0f - W2) + peakIm * peakIm) / M;
    const auto lowShelf = std::sqrt ((A - W2) * (A - W2) + b * b) / M;
    const auto highShelf = std::sqrt ((1.0f - A * W2) * (1.0f - A * W2) + b * b) / M;

    switch (mode)
    {
        case FilterModes::modeBlend:
        {
            // Low and high outputs are in opposite phase, hence the minus, and the band output is
            // at a right angle to both. At m = 0.5, h is 0.5 and bw is 1, so at W = 1 low and high
            // cancel and the band remains.
            const auto c = FilterTopology::cosSeries (m * juce::MathConstants<float>::halfPi);
            const auto h = c * c;
            const auto l = h, bw = 4.0f * h * (1.0f - h), hw = 1.0f - h;
            const auto re = l - hw * W2, im = bw * W * bandScale;
            return std::sqrt (re * re + im * im) / M;
        }

        case FilterModes::notch10:
        {
            // The null sits where W² = l / hw: m = 0.25 gives l = 0.5 and hw = 1, so W = 0.707.
            const auto l = juce::jlimit (0.0f, 1.0f, 2.0f * m);
            const auto hw = juce::jlimit (0.0f, 1.0f, 2.0f * (1.0f - m));
            return std::abs (l - hw * W2) / M;
        }

        case FilterModes::shelfBlend:
            if (m < 0.5f)
                return (1.0f - 2.0f * m) * lowShelf + 2.0f * m * peak;
            else
            {
                const auto k = 2.0f * (m - 0.5f);
                return (1.0f - k) * peak + k * highShelf;
            }

        case FilterModes::highPass:  return W2 / M;
        case FilterModes::bandPass:  return W * bandScale / M;
        case FilterModes::notch:     return std::abs (1.0f - W2) / M;
        case FilterModes::lowShelf:  return lowShelf;
        case FilterModes::highShelf: return highShelf;
        case FilterModes::peak:      return peak;
        default:                     return 1.0f / M;
    }
}
