#pragma once

#include <array>

/** The fractional cascade shared by the cascaded state-variable designs: an order in stages (may
    be fractional) becomes whole stages plus one faded stage, each tuned to one pole pair of a
    Butterworth response. */
namespace ButterworthCascade
{
    constexpr int maxStages = 8;

    /** Row n holds the stage Qs of an n-stage (2n-th order) Butterworth cascade, lowest Q first;
        row 0 is never read. */
    using QTable = std::array<std::array<float, maxStages>, maxStages + 1>;

    void fill (QTable& table) noexcept;

    struct Split
    {
        float order;        // clamped to [0.001, 8]
        int whole;          // integer part
        float fraction;     // the faded stage's share
        int wholeUp;        // min (whole + 1, 8)
        int activeStages;   // stages that run
    };

    Split split (float order) noexcept;

    /** The Q of stage i, interpolated between the rows either side of a fractional order. */
    float stageQ (const QTable& table, const Split& s, int i) noexcept;
}
