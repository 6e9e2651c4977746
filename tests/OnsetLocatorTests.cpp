// Placing a hit inside a stretch of audio to within the locator's window (about 3 ms): a click in
// silence, a soft noise burst over a loud low tail, a sound that strikes twice, and tails that
// only fall.

#include <gtest/gtest.h>
#include "engine/OnsetLocator.h"
#include "engine/GrooveLatheProc.h"

#include <cmath>
#include <random>

namespace
{
    constexpr double rate = 88200.0;

    int ms (double milliseconds) { return (int) std::round (milliseconds * 0.001 * rate); }

    /** Decaying noise from start on, at the given level (a hi-hat-like burst). */
    void addBurst (std::vector<float>& x, int start, float level, unsigned seed, double decayMs = 30.0)
    {
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, level);

        for (int i = start; i < (int) x.size(); ++i)
            x[(size_t) i] += noise (random) * (float) std::exp (-(i - start) / (decayMs * 0.001 * rate));
    }

    /** A low sine that falls from full level (the tail of a kick struck before the stretch). */
    void addFallingTail (std::vector<float>& x, float level)
    {
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += level * (float) (std::exp (-(double) i / (0.08 * rate)) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (double) i / rate));
    }
}

TEST (OnsetLocator, PlacesHitsWithinTwoMilliseconds)
{
    struct Case { const char* what; std::function<void (std::vector<float>&)> make; int expected; };

    const Case cases[] = {
        { "a click in silence", [] (std::vector<float>& x) { addBurst (x, ms (20), 0.5f, 1, 1.0); }, ms (20) },
        { "a soft burst over a loud falling tail", [] (std::vector<float>& x) { addFallingTail (x, 0.8f); addBurst (x, ms (31), 0.02f, 2); }, ms (31) },
        { "struck twice: the first strike", [] (std::vector<float>& x) { addBurst (x, ms (12), 0.2f, 3, 8.0); addBurst (x, ms (35), 0.4f, 4); }, ms (12) },
    };

    OnsetLocator locator;
    locator.prepare (rate, ms (60));

    for (const auto& c : cases)
    {
        std::vector<float> x ((size_t) ms (60), 0.0f);
        c.make (x);
        const int found = locator.locate (x.data(), (int) x.size());
        EXPECT_NEAR (found, c.expected, ms (2.0)) << c.what;
        EXPECT_GE (locator.getLastRise(), GrooveLatheProc::minimumOnsetRise) << c.what;
    }
}

TEST (OnsetLocator, TailsThatOnlyFallRiseFarLessThanAnAttack)
{
    OnsetLocator locator;
    locator.prepare (rate, ms (60));

    std::vector<float> hit ((size_t) ms (60), 0.0f);
    addFallingTail (hit, 0.8f);
    addBurst (hit, ms (31), 0.02f, 2);
    locator.locate (hit.data(), (int) hit.size());
    const float attack = locator.getLastRise();

    // A cymbal-like noise tail fading out, and a low tail: what rises there is the noise of
    // short windows, well below the softest attack above and below what counts as one.
    std::vector<float> noiseTail ((size_t) ms (60), 0.0f);
    addBurst (noiseTail, 0, 0.3f, 5, 40.0);
    std::copy (noiseTail.begin() + ms (5), noiseTail.end(), noiseTail.begin());
    noiseTail.resize ((size_t) ms (50));
    locator.locate (noiseTail.data(), (int) noiseTail.size());
    EXPECT_LT (locator.getLastRise(), GrooveLatheProc::minimumOnsetRise);
    EXPECT_LT (locator.getLastRise(), attack / 2.0f);

    // Too short to hold two windows: nothing to find, no crash.
    EXPECT_EQ (locator.locate (noiseTail.data(), 10), 0);
    EXPECT_EQ (locator.getLastRise(), 0.0f);
    EXPECT_EQ (locator.locate (nullptr, 1000), 0);
}
