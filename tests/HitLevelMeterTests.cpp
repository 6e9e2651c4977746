// What an onset's lift of its bands says about it: a soft hat over a louder hat's ring lifts most
// of its bands and is a clear attack; a kick lifting only its own low band is a hit by its energy;
// a tom adding less than the last tom's ring still holds, and noise under a fading tail, are none.

#include <gtest/gtest.h>
#include "engine/GrooveLatheProc.h"
#include "engine/HitLevelMeter.h"

#include <cmath>
#include <functional>
#include <random>

namespace
{
    constexpr double rate = 88200.0;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** Noise from start on with its own envelope: white (a hat's plates) or, with lowCut and
        highCut, made of sines between them at random phases (a band of a drum or of a room),
        which come in over fadeInMs. */
    void addNoise (std::vector<float>& x, int start, float level, unsigned seed, double decayMs,
                   double lowCut = 0.0, double highCut = 0.0, double fadeInMs = 0.0)
    {
        std::mt19937 random (seed);

        if (highCut <= 0.0)
        {
            std::normal_distribution<float> noise (0.0f, level);

            for (int i = juce::jmax (0, start); i < (int) x.size(); ++i)
                x[(size_t) i] += noise (random) * (float) std::exp (-(i - start) / (decayMs * 0.001 * rate));
            return;
        }

        std::uniform_real_distribution<double> phase (0.0, twoPi);
        const int count = 40;
        const float each = level / std::sqrt ((float) count / 2.0f);

        for (int k = 0; k < count; ++k)
        {
            const double hz = lowCut + (highCut - lowCut) * (k + 0.5) / count;
            const double p = phase (random);

            for (int i = juce::jmax (0, start); i < (int) x.size(); ++i)
            {
                const double in = fadeInMs > 0.0 ? juce::jmin (1.0, (i - start) / (fadeInMs * 0.001 * rate)) : 1.0;
                x[(size_t) i] += each * (float) (in * std::exp (-(i - start) / (decayMs * 0.001 * rate)) * std::sin (twoPi * hz * i / rate + p));
            }
        }
    }

    /** A kick's boom ringing on from before the stretch: two close modes beating, so that its
        band swells a little where the stretch looks. */
    void addBeatingBoom (std::vector<float>& x, float level)
    {
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double t = (double) i / rate;
            x[i] += level * (float) (std::sin (twoPi * 60.0 * t) + 0.9 * std::sin (twoPi * 63.0 * t + 4.0));
        }
    }
}

TEST (HitLevelMeter, AnOnsetsLiftOfItsBandsTellsAHitAndAClearAttack)
{
    using Lift = GrooveLatheProc::Lift;

    HitLevelMeter meter;
    meter.prepare (rate);
    const int attack = meter.getAttackIndex();

    struct Case { const char* what; std::function<void (std::vector<float>&)> make; Lift expected; };

    const Case cases[] = {
        // The hat lifts most bands, even those the accent's ring still fills: a clear attack,
        // however little its frames change against the ring.
        { "a soft hat over an accented hat's ring and a kick's boom",
          [attack] (std::vector<float>& x) { addBeatingBoom (x, 0.03f); addNoise (x, -attack, 0.02f, 1, 150.0);
                                             addNoise (x, attack, 0.03f, 2, 40.0); },
          Lift::clear },

        // A kick's thump lifts its one low band (where the last kick still booms): no clear attack
        // by its bands, a hit by the energy it adds.
        { "a kick's thump over a hat's tail and the last kick's boom",
          [attack] (std::vector<float>& x) { addNoise (x, -attack, 0.1f, 6, 60.0); addNoise (x, -attack, 0.1f, 7, 100.0, 50.0, 150.0);
                                             addNoise (x, attack, 0.35f, 11, 60.0, 50.0, 150.0, 8.0); },
          Lift::some },

        // A tom's stick lifts the highs its neighbour's ring left quiet, but its body adds less
        // than that louder ring still holds: no hit by what it adds, however its bands rose.
        { "a soft tom over the last tom's louder ring",
          [attack] (std::vector<float>& x) { addNoise (x, -attack, 0.4f, 12, 400.0, 80.0, 250.0);
                                             addNoise (x, attack, 0.02f, 13, 3.0);
                                             addNoise (x, attack, 0.08f, 14, 300.0, 100.0, 300.0, 2.0); },
          Lift::none },

        { "noise under a fading tail",
          [] (std::vector<float>& x) { addNoise (x, 0, 0.01f, 8, 1.0e9); addNoise (x, -4000, 0.2f, 9, 30.0); },
          Lift::none },

        { "a hit in silence",
          [attack] (std::vector<float>& x) { addNoise (x, attack, 0.2f, 10, 40.0); },
          Lift::clear },
    };

    for (const auto& c : cases)
    {
        std::vector<float> x ((size_t) meter.getNeededLength(), 0.0f);
        c.make (x);
        const auto hit = meter.measure (x.data());
        EXPECT_EQ ((int) GrooveLatheProc::judgeLift (hit), (int) c.expected)
            << c.what << ": growth " << hit.growth << ", mean band rise " << hit.bandRise << " dB";
    }
}
