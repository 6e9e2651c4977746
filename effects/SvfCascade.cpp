/*
 * Turns control values into the stage layout of a filter cascade and supplies the maths for
 * drawing its response. readSlope converts a slope into an order, and fractionalCascade spreads
 * that order over stages using the Q table. stageResponse expects a frequency already warped by
 * warpedFrequency and divided by the stage's g. Apart from the table, which is built on first use,
 * nothing here keeps state.
 */
#include "effects/SvfCascade.h"

#include <cmath>

namespace SvfCascade
{
    const QTable& butterworthQ()
    {
        static const QTable table = []
        {
            QTable t {};

            for (int n = 1; n <= maxStages; ++n)
                for (int k = 0; k < n; ++k)
                    t[(size_t) n][(size_t) k] = (float) (1.0 / (2.0 * std::cos ((2 * k + 1) * juce::MathConstants<double>::pi / (4.0 * n))));

            return t;
        }();

        return table;
    }

    // An order of 2.5 gives three active stages with fades 1, 1 and 0.5; their Qs are about 0.529,
    // 1.007 and 1.932, the first two halfway between rows 2 and 3.
    Layout fractionalCascade (float order) noexcept
    {
        const auto& table = butterworthQ();

        Layout l;
        const auto a = juce::jlimit (0.001f, (float) maxStages, order);
        const auto n = (int) a;
        const auto f = a - (float) n;
        const auto nUp = std::min (n + 1, maxStages);

        l.order = a;
        l.inverseOrder = 1.0f / a;
        l.resonanceShare = 1.0f / std::max (a, 1.0f);
        l.activeStages = f > 0.001f ? nUp : std::max (n, 1);

        for (int i = 0; i < maxStages; ++i)
        {
            l.fade[(size_t) i] = juce::jlimit (0.0f, 1.0f, a - (float) i);

            // Stages past the end of the row reuse its last Q, because the unused table entries
            // are 0 and callers divide by Q.
            const auto upper = table[(size_t) nUp][(size_t) std::min (i, nUp - 1)];

            if (i < n)
                l.q[(size_t) i] = (1.0f - f) * table[(size_t) n][(size_t) std::min (i, n - 1)] + f * upper;
            else
                l.q[(size_t) i] = upper;
        }

        return l;
    }

    SlopeReading readSlope (int mode, float value2, float slope) noexcept
    {
        SlopeReading r;
        const auto o = slope * 0.0833333f;

        if (FilterModes::isShelving (mode))
        {
            r.gainDb = value2;

            if (mode == FilterModes::peak)
            {
                r.setsShelfQ = true;
                // Maps 12 to 96 dB/octave onto a Q of 0.707 to 10.
                r.shelfQ = (o - 1.0f) / 7.0f * 9.293f + 0.707f;
                r.order = 1.0f;
            }
            else
            {
                // 12 dB/octave gives an order of 7.125, 96 gives 1.
                r.order = (1.0f - o * 0.125f) * 7.0f + 1.0f;
            }
        }
        else
        {
            r.gainDb = 0.0f;
            r.order = o;
        }

        return r;
    }

    float peakStageQ (float shelfQ, float gainDb) noexcept
    {
        // The factor is the square root of the linear gain. For a stage that adds (gain − 1)·2R·BP
        // to its input, a cut then exactly mirrors the equal boost: ±12 dB turns Q 0.707 into
        // about 1.41 or 0.35.
        const auto factor = std::pow (10.0f, std::abs (gainDb) / 40.0f);
        return gainDb >= 0.0f ? shelfQ * factor : shelfQ / factor;
    }

    std::complex<double> stageResponse (double w, double damping, double dry, double low,
                                        double band, double high, double fade) noexcept
    {
        // With s = jw the three outputs share this denominator: LP is 1, BP is jw and HP is −w²
        // over it. At w = 1 it is 2R·j, so a band weight of 2R peaks at 1.
        const std::complex<double> denominator (1.0 - w * w, 2.0 * damping * w);
        const std::complex<double> numerator (low - high * w * w, band * w);
        const auto y = dry + numerator / denominator;
        return 1.0 + fade * (y - 1.0);
    }

    double warpedFrequency (double frequency, double sampleRate) noexcept
    {
        // Stopping short of half the rate keeps the tangent finite and positive.
        const auto f = juce::jlimit (0.0, 0.499 * sampleRate, frequency);
        return std::tan (juce::MathConstants<double>::pi * f / sampleRate);
    }
}
