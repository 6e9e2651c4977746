/*
 * Gives each stage of a cascade its Butterworth Q and handles stage counts that are not whole:
 * fill builds the table, split breaks an order up, and stageQ reads the table with that split.
 */
#include "effects/ButterworthCascade.h"

#include <juce_core/juce_core.h>

#include <cmath>

void ButterworthCascade::fill (QTable& table) noexcept
{
    for (auto& row : table)
        row.fill (0.0f);

    for (int n = 1; n <= maxStages; ++n)
        for (int k = 0; k < n; ++k)
            table[(size_t) n][(size_t) k]
                = (float) (1.0 / (2.0 * std::cos ((2 * k + 1) * juce::MathConstants<double>::pi / (4.0 * n))));
}

ButterworthCascade::Split ButterworthCascade::split (float order) noexcept
{
    // Beyond eight stages there are no stages (nor table rows) left.
    Split s;
    s.order = juce::jlimit (0.001f, (float) maxStages, order);
    s.whole = (int) s.order;
    s.fraction = s.order - (float) s.whole;
    s.wholeUp = juce::jmin (s.whole + 1, maxStages);
    // Order 2.5 gives whole 2, fraction 0.5, wholeUp 3 and three running stages; a fraction of
    // 0.001 or less starts no extra stage.
    s.activeStages = s.fraction > 0.001f ? s.wholeUp : juce::jmax (s.whole, 1);
    return s;
}

float ButterworthCascade::stageQ (const QTable& table, const Split& s, int i) noexcept
{
    const auto up = table[(size_t) s.wholeUp][(size_t) juce::jmin (i, s.wholeUp - 1)];

    if (i < s.whole)
        return (1.0f - s.fraction) * table[(size_t) s.whole][(size_t) juce::jmin (i, s.whole - 1)]
                 + s.fraction * up;

    return up;
}
