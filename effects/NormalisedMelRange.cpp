/*
 * Converts between hertz and a 0 to 1 position by a mel formula, a linear scaling and a power
 * curve. The two directions share one set of constants, so each undoes the other within the range,
 * and the range object at the end wraps both.
 */
#include "effects/NormalisedMelRange.h"

#include <cmath>

namespace
{
    double mel (double hz) noexcept { return 2595.0 * std::log10 (1.0 + hz / 700.0); }

    struct MelConstants
    {
        double bottom = mel (20.0);
        double span = mel (20000.0) - mel (20.0);
        // The power that puts 800 Hz at 0.5.
        double power = std::log (0.5) / std::log ((mel (800.0) - mel (20.0)) / span);
    };

    // Function-local, so users in other translation units' static initialisers find it built.
    const MelConstants& constants() noexcept
    {
        static const MelConstants c;
        return c;
    }
}

float NormalisedMel::toNormalised (float hz) noexcept
{
    const auto& c = constants();
    const auto p = juce::jlimit (0.0, 1.0, (mel ((double) hz) - c.bottom) / c.span);
    return (float) std::pow (p, c.power);
}

float NormalisedMel::fromNormalised (float position) noexcept
{
    const auto& c = constants();
    const auto x = juce::jlimit (0.0, 1.0, (double) position);
    const auto m = c.bottom + c.span * std::pow (x, 1.0 / c.power);
    return (float) (700.0 * (std::pow (10.0, m / 2595.0) - 1.0));
}

const juce::NormalisableRange<float> convertSpectrumNormalized_Mel (
    20.0f, 20000.0f,
    [] (float, float, float position) { return NormalisedMel::fromNormalised (position); },
    [] (float, float, float hz) { return NormalisedMel::toNormalised (hz); });
