// The LFO's shape source: band-limited step tables, the wave lookup (tables and closed-form
// fallbacks), the band-limited grids, the hard-sync previews and the saved settings.

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

#include "TestHelpers.h"
#include "modulation/MinBlepGenerator.h"
#include "modulation/MinBlepTable.h"
#include "modulation/WaveGenerator.h"
#include "ui/WavetableManager.h"

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** A grid whose every row is constant and names itself: column * 100 + level. */
    WavetableGrid::Ptr labelledGrid (int samplesPerCycle = 4)
    {
        WavetableGrid::Ptr grid (new WavetableGrid (samplesPerCycle, 65, 11));

        for (int level = 0; level < 11; ++level)
            for (int column = 0; column < 65; ++column)
                std::fill (grid->getRow (column, level), grid->getRow (column, level) + samplesPerCycle,
                           (float) (column * 100 + level));

        grid->markReady();
        return grid;
    }

    bool waitUntilRendered (WavetableManager& manager, int algorithm)
    {
        manager.requestWaveform (algorithm);
        return testhelpers::pumpUntil ([&] { return manager.isRendered (algorithm); }, 20000);
    }

    /** Power of a signal outside narrow bands around the harmonics of f below Nyquist, relative
        to its whole power, in dB. */
    double aliasingDb (const std::vector<float>& signal, double f, double sampleRate)
    {
        const int order = (int) std::log2 ((double) signal.size());
        const int size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> data ((size_t) size * 2, 0.0f);

        // Blackman-Harris: side lobes far below what is measured here.
        for (int i = 0; i < size; ++i)
        {
            const double x = twoPi * i / (size - 1);
            const double w = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
            data[(size_t) i] = (float) (signal[(size_t) i] * w);
        }

        fft.performFrequencyOnlyForwardTransform (data.data(), true);

        const double binWidth = sampleRate / size;
        double total = 0.0, alias = 0.0;

        for (int bin = 6; bin < size / 2; ++bin)
        {
            const double power = (double) data[(size_t) bin] * data[(size_t) bin];
            total += power;

            const double freq = bin * binWidth;
            const double nearestHarmonic = std::round (freq / f) * f;
            const bool nearHarmonic = nearestHarmonic > 0.0 && nearestHarmonic < sampleRate / 2
                                      && std::abs (freq - nearestHarmonic) <= 6 * binWidth;

            if (! nearHarmonic)
                alias += power;
        }

        return 10.0 * std::log10 (juce::jmax (1.0e-30, alias / total));
    }
}

//==============================================================================
TEST (MinBlepTables, LengthsAndCutoffs)
{
    // 161 / (2 r), r clamped to 0.001 for the last.
    const int expectedLengths[] = { 89, 178, 357, 718, 1437, 2874, 5749, 11499, 22999, 45999, 80500 };
    const auto& tables = MinBlepTable::getAll();

    for (int k = 0; k < MinBlepTable::numTables; ++k)
    {
        EXPECT_EQ (tables[(size_t) k].length, expectedLengths[k]) << k;
        EXPECT_EQ ((int) tables[(size_t) k].residual.size(), expectedLengths[k]) << k;
    }

    MinBlepGenerator builder;
    EXPECT_EQ (builder.getLength(), 161);
    EXPECT_DOUBLE_EQ (builder.getCutoff(), 0.5);

    const std::pair<float, double> clamps[] = { { 2.0f, 1.0 }, { 0.0f, 0.001 }, { -1.0f, 0.001 }, { 0.25f, 0.25 } };

    for (const auto& c : clamps)
    {
        builder.setCutoff (c.first);
        EXPECT_DOUBLE_EQ (builder.getCutoff(), c.second) << c.first;
    }

    // Oversampling 8 at ratio 1: 161 / 4.
    builder.setCutoff (1.0f);
    EXPECT_EQ (builder.getLength(), 40);
}

TEST (MinBlepTables, MasterResidualAndTheFadedEnds)
{
    const auto& master = MinBlepGenerator::getMasterTable();
    ASSERT_EQ ((int) master.size(), 161);

    // R_0 = 1 + S_0 - S_0; the last point is S_0: small but not zero.
    EXPECT_FLOAT_EQ (master.front(), 1.0f);
    EXPECT_LT (std::abs (master.back()), 0.05f);
    EXPECT_NE (master.back(), 0.0f);

    // Minimum phase: the step is half-way up well before the centre (80) where a linear-phase
    // sinc step would be, and the residual stays a decay with ripples, never a blow-up.
    int halfWay = 0;
    while (halfWay < 161 && master[(size_t) halfWay] >= 0.5f)
        ++halfWay;

    EXPECT_LT (halfWay, 80);

    for (float r : master)
    {
        EXPECT_GT (r, -0.2f);
        EXPECT_LT (r, 1.2f);
    }

    for (int k = 0; k < MinBlepTable::numTables; ++k)
    {
        const auto& t = MinBlepTable::get (k);
        const int L = t.length;
        EXPECT_FLOAT_EQ (t.residual.front(), 1.0f) << k;

        // The last point keeps 1/(L - b) of its resampled value, b = int(0.9 L).
        const int b = (int) (0.9 * L);
        const double position = (double) (L - 1) * 161.0 / L;
        const int lower = (int) position;
        const int upper = juce::jmin (lower + 1, 160);
        const double resampled = master[(size_t) lower] + (master[(size_t) upper] - master[(size_t) lower]) * (position - lower);
        EXPECT_NEAR (t.residual.back(), resampled / (L - b), 1.0e-6) << k;

        // Before the fade the points are the plain resampled master.
        const int j = b / 2;
        const double pj = (double) j * 161.0 / L;
        const int lj = (int) pj;
        const double expected = master[(size_t) lj] + (master[(size_t) juce::jmin (lj + 1, 160)] - master[(size_t) lj]) * (pj - lj);
        EXPECT_NEAR (t.residual[(size_t) j], expected, 1.0e-6) << k;
    }

    // Out-of-range indices are clamped.
    EXPECT_EQ (MinBlepTable::get (-3).length, 89);
    EXPECT_EQ (MinBlepTable::get (42).length, 80500);
}

TEST (MinBlepTables, TransformsOfTheMethod)
{
    // An impulse has a flat spectrum of ones; its log magnitude, and so its cepstrum, is zero.
    const int n = 8;
    double impulse[n] = { 1, 0, 0, 0, 0, 0, 0, 0 }, zeros[n] = {};
    double re[n], im[n], back[n], backIm[n], cepstrum[n];

    MinBlepGenerator::discreteFourierTransform (n, impulse, zeros, re, im);

    for (int k = 0; k < n; ++k)
    {
        EXPECT_NEAR (re[k], 1.0, 1e-12);
        EXPECT_NEAR (im[k], 0.0, 1e-12);
    }

    MinBlepGenerator::realCepstrum (n, impulse, cepstrum);

    for (double c : cepstrum)
        EXPECT_NEAR (c, 0.0, 1e-12);

    // A cosine at bin 1: bins 1 and n-1 carry n/2; the inverse (scaled by 1/n) brings it back.
    double cosine[n];
    for (int i = 0; i < n; ++i)
        cosine[i] = std::cos (twoPi * i / n);

    MinBlepGenerator::discreteFourierTransform (n, cosine, zeros, re, im);
    EXPECT_NEAR (re[1], n / 2.0, 1e-9);
    EXPECT_NEAR (re[n - 1], n / 2.0, 1e-9);
    EXPECT_NEAR (re[2], 0.0, 1e-9);

    MinBlepGenerator::inverseDiscreteFourierTransform (n, re, im, back, backIm);

    for (int i = 0; i < n; ++i)
    {
        EXPECT_NEAR (back[i], cosine[i], 1e-9);
        EXPECT_NEAR (backIm[i], 0.0, 1e-9);
    }

    // The minimum-phase image of a zero cepstrum is the impulse again.
    double minPhase[n];
    MinBlepGenerator::minimumPhase (n, cepstrum, minPhase);
    EXPECT_NEAR (minPhase[0], 1.0, 1e-9);

    for (int i = 1; i < n; ++i)
        EXPECT_NEAR (minPhase[i], 0.0, 1e-9);
}

//==============================================================================
TEST (WaveGenerator, DefaultsAndSettings)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    EXPECT_EQ (g->getWaveType(), 0);
    EXPECT_FLOAT_EQ (g->getOvertoneDepth(), 50.0f);
    EXPECT_FLOAT_EQ (g->getSkew(), 0.0f);
    EXPECT_FLOAT_EQ (g->getToneOffset(), 0.0f);
    EXPECT_FLOAT_EQ (g->getToneRatio(), 1.0f);
    EXPECT_FLOAT_EQ (g->getVolume(), 1.0f);
    EXPECT_FLOAT_EQ (g->getPan(), 0.5f);
    EXPECT_FLOAT_EQ (g->getDisplayIncrement(), 0.1f);
    EXPECT_FLOAT_EQ (g->getSampleRate(), 44100.0f);
    EXPECT_FALSE (g->isStereo());
    EXPECT_TRUE (g->isHardSync());
    EXPECT_FALSE (g->isAtRest());

    g->setVolume (0.0f);
    EXPECT_TRUE (g->isAtRest());

    g->setFrequency (0.25f);
    EXPECT_FLOAT_EQ (g->getPhaseIncrement(), 0.25f);
    EXPECT_FLOAT_EQ (g->getDisplayIncrement(), 0.25f);   // output gain 1

    g->setToneOffset (12.0f);
    EXPECT_FLOAT_EQ (g->getToneRatio(), 2.0f);
    g->setToneOffset (-24.0f);
    EXPECT_FLOAT_EQ (g->getToneRatio(), 0.25f);

    // The phase-angle target ramps over 0.05 s: 2205 steps at 44.1 kHz.
    g->setPhaseAngleTarget (2205.0f);
    EXPECT_FLOAT_EQ (g->getPhaseAngleTarget(), 2205.0f);
    EXPECT_NEAR (g->getNextPhaseAngle(), 1.0f, 1e-3f);
}

TEST (WaveGenerator, FallbackShapes)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    const float p = (float) pi;

    struct Case { int type; float skew, angle, expected; };
    const Case cases[] = {
        { 0, 0.0f, p / 2,          1.0f },     // sine
        { 0, 0.0f, 3 * p / 2,     -1.0f },
        { 1, 0.0f, 0.0f,           1.0f },     // falling ramp: -(a/pi - 1)
        { 1, 0.0f, p / 2,          0.5f },
        { 1, 0.0f, 3 * p / 2,     -0.5f },
        { 2, 0.0f, 0.0f,          -1.0f },     // rising ramp: a/pi - 1
        { 2, 0.0f, p / 2,         -0.5f },
        { 3, 0.0f, 0.0f,          -1.0f },     // triangle from -1 at 0 ...
        { 3, 0.0f, p / 2,          0.0f },
        { 3, 0.0f, p,              1.0f },     // ... to +1 at half a cycle
        { 3, 0.0f, 3 * p / 2,      0.0f },
        { 4, 0.0f, 1.0f,           1.0f },     // square
        { 4, 0.0f, p,             -1.0f },
        { 4, 0.0f, 4.0f,          -1.0f },
        { 9, 0.0f, p / 2,          1.0f },     // unknown types are sines
        { 2, 0.0f, -p / 2,         0.5f },     // angles wrap: -pi/2 is 3pi/2
        { 2, 0.5f, 0.0f,           0.5f / p - 1.0f },                        // a = 0 + 0.5 cos 0
        { 0, 0.5f, p / 2,          1.0f },                                   // cos(pi/2) = 0: no shift
        { 0, -1.0f, 0.0f,          std::sin (-1.0f + 2 * p) },               // a = -1 wrapped
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (WaveGenerator::fallbackValue (c.type, c.angle, c.skew), c.expected, 1e-5f) << c.type << " " << c.angle;

        // Without a ready table valueAt falls back, distorting whatever the rate ratio.
        g->setWaveType (c.type);
        g->setSkew (c.skew);
        const float expectedType = juce::isPositiveAndBelow (c.type, 6) ? c.expected : WaveGenerator::fallbackValue (0, c.angle, c.skew);
        EXPECT_NEAR (g->valueAt (nullptr, c.angle, 1.0f), expectedType, 1e-5f) << c.type;
        EXPECT_NEAR (g->valueAt (nullptr, c.angle, 3.0f), expectedType, 1e-5f) << c.type;
    }

    WavetableGrid::Ptr notReady (new WavetableGrid (4, 65, 11));
    g->setWaveType (4);
    g->setSkew (0.0f);
    EXPECT_FLOAT_EQ (g->valueAt (notReady.get(), 4.0f, 1.0f), -1.0f);
}

TEST (WaveGenerator, TableColumnLevelAndInterpolation)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    auto grid = labelledGrid();

    // column = int((skew + 1) / 2 * 64); level = int(depth / 10 - 2 log2(max(rate, 1))), 0..10.
    struct Case { float skew, depth, rate; int column, level; };
    const Case cases[] = {
        { -1.0f,   0.0f, 1.0f,  0,  0 },
        {  1.0f, 100.0f, 1.0f, 64, 10 },
        {  0.0f,  50.0f, 1.0f, 32,  5 },
        {  0.0f,  50.0f, 2.0f, 32,  3 },
        {  0.0f,  50.0f, 0.5f, 32,  5 },   // ratios below 1 count as 1
        {  0.5f,  30.0f, 8.0f, 48,  0 },   // 3 - 6 clamps to 0
        { -0.5f,  99.0f, 1.0f, 16,  9 },   // 9.9 truncates to 9
        {  0.999f, 75.0f, 1.5f, 63, 6 },   // 7.5 - 1.17 = 6.33
    };

    for (const auto& c : cases)
    {
        g->setSkew (c.skew);
        g->setOvertoneDepth (c.depth);
        EXPECT_FLOAT_EQ (g->valueAt (grid.get(), 1.0f, c.rate), (float) (c.column * 100 + c.level))
            << c.skew << " " << c.depth << " " << c.rate;
    }

    // Catmull-Rom between the four neighbours; rows of 4 samples hold s^2.
    WavetableGrid::Ptr squares (new WavetableGrid (4, 65, 11));
    for (int level = 0; level < 11; ++level)
        for (int column = 0; column < 65; ++column)
        {
            auto* row = squares->getRow (column, level);
            row[0] = 0; row[1] = 1; row[2] = 4; row[3] = 9;
        }
    squares->markReady();
    g->setSkew (0.0f);

    struct Point { float position, expected; };
    const Point points[] = {
        { 1.0f, 1.0f },
        { 1.5f, 2.25f },   // (0, 1, 4, 9) at t = 0.5
        { 2.0f, 4.0f },
        // i = 3: (4, 9, 0, 1) at t = 0.5: (13.5-2-0+0.5)/8 + (4-22.5+0-0.5)/4 + (0-2)/2 + 9
        { 3.5f, 12.0f / 8.0f - 19.0f / 4.0f - 1.0f + 9.0f },
    };

    for (const auto& pt : points)
        EXPECT_NEAR (g->valueAt (squares.get(), pt.position / 4.0f * (float) twoPi, 1.0f), pt.expected, 1e-4f) << pt.position;
}

TEST (WaveGenerator, GridsHoldTheShiftedBandLimitedShapes)
{
    // Tables: ramps shifted by pi, the triangle by pi/2 against the closed forms.
    auto sine = WavetableManager::renderGrid (WavetableManager::sine);
    auto rising = WavetableManager::renderGrid (WavetableManager::risingRamp);
    ASSERT_NE (sine, nullptr);
    ASSERT_TRUE (sine->isReady());
    EXPECT_EQ (sine->samplesPerCycle, 2048);
    EXPECT_EQ (sine->numColumns, 65);
    EXPECT_EQ (sine->numLevels, 11);
    EXPECT_EQ (sine->samples.size(), (size_t) 11 * 65 * 2048);

    WaveGenerator::Ptr g (new WaveGenerator());

    for (int depth : { 0, 50, 100 })
    {
        g->setOvertoneDepth ((float) depth);

        for (float a : { 0.0f, 0.3f, 1.7f, 4.0f, 6.1f })
            EXPECT_NEAR (g->valueAt (sine.get(), a, 1.0f), std::sin (a), 2e-3f) << depth << " " << a;
    }

    // Column 48 is the sine rendered with skew 0.5, its mean removed; a ratio of 2 skips the
    // lookup's distortion.
    double mean = 0.0;
    for (int i = 0; i < 4096; ++i)
    {
        const double a = twoPi * i / 4096.0;
        mean += std::sin (a + 0.5 * std::cos (a)) / 4096.0;
    }

    g->setSkew (0.5f);
    g->setOvertoneDepth (50.0f);
    for (float a : { 0.0f, 1.0f, 2.5f })
        EXPECT_NEAR (g->valueAt (sine.get(), a, 2.0f), std::sin (a + 0.5f * std::cos (a)) - mean, 2e-3f) << a;

    // The rising ramp at level 7: harmonics up to 8 in full, then a raised-cosine fade over 4
    // more: the band-limited saw series -(2/pi) sum g_h (-1)^h sin(h a) / h, starting at 0 like a
    // ramp shifted by pi.
    g->setSkew (0.0f);
    g->setOvertoneDepth (70.0f);
    const double gains[] = { 1, 1, 1, 1, 1, 1, 1, 1, 0.5 * (1 + std::cos (pi / 4)), 0.5, 0.5 * (1 + std::cos (3 * pi / 4)) };

    for (double a : { 0.0, 0.5, 1.5, 3.0, 5.0 })
    {
        double expected = 0.0;
        for (int h = 1; h <= 11; ++h)
            expected += -2.0 / pi * gains[h - 1] * ((h % 2) == 0 ? 1.0 : -1.0) * std::sin (h * a) / h;

        EXPECT_NEAR (g->valueAt (rising.get(), (float) a, 1.0f), expected, 2e-3) << a;
    }

    for (int h = 1; h <= 11; ++h)
        EXPECT_NEAR (WavetableManager::binGain (h, 7), gains[h - 1], 1e-6) << h;

    EXPECT_FLOAT_EQ (WavetableManager::binGain (12, 7), 0.0f);
}

TEST (WaveGenerator, BandLimitLevelsKeepTheFullBandThenTaper)
{
    // No level keeps the mean or bin 1024.
    for (int level : { 0, 1, 5, 10 })
    {
        EXPECT_FLOAT_EQ (WavetableManager::binGain (0, level), 0.0f) << level;
        EXPECT_FLOAT_EQ (WavetableManager::binGain (1024, level), 0.0f) << level;
    }

    // Level 0: flat to 511, then a raised-cosine fade to 0 at 1024.
    EXPECT_FLOAT_EQ (WavetableManager::binGain (1, 0), 1.0f);
    EXPECT_FLOAT_EQ (WavetableManager::binGain (511, 0), 1.0f);
    EXPECT_FLOAT_EQ (WavetableManager::binGain (512, 0), 1.0f);
    EXPECT_NEAR (WavetableManager::binGain (768, 0), 0.5f, 1e-6f);

    // Level L: the full band up to D = 1024 >> L, then the taper over E = clamp (D / 2, 4, 64).
    struct Case { int level, D, E; };
    const Case cases[] = { { 1, 512, 64 }, { 2, 256, 64 }, { 3, 128, 64 }, { 4, 64, 32 }, { 5, 32, 16 },
                           { 6, 16, 8 }, { 7, 8, 4 }, { 8, 4, 4 }, { 9, 2, 4 }, { 10, 1, 4 } };

    for (const auto& c : cases)
    {
        const float atD = c.D < 512 ? 1.0f : WavetableManager::binGain (c.D, 0);
        EXPECT_FLOAT_EQ (WavetableManager::binGain (c.D, c.level), atD) << c.level;
        EXPECT_NEAR (WavetableManager::binGain (c.D + c.E / 2, c.level),
                     0.5f * WavetableManager::binGain (c.D + c.E / 2, 0), 1e-5f) << c.level;
        EXPECT_FLOAT_EQ (WavetableManager::binGain (c.D + c.E, c.level), 0.0f) << c.level;
    }

    // Level 10 keeps bin 1, scales 2, 3, 4 by about 0.854, 0.5, 0.146 and drops the rest.
    EXPECT_FLOAT_EQ (WavetableManager::binGain (1, 10), 1.0f);
    EXPECT_NEAR (WavetableManager::binGain (2, 10), 0.854f, 1e-3f);
    EXPECT_NEAR (WavetableManager::binGain (3, 10), 0.5f, 1e-6f);
    EXPECT_NEAR (WavetableManager::binGain (4, 10), 0.146f, 1e-3f);
    EXPECT_FLOAT_EQ (WavetableManager::binGain (5, 10), 0.0f);

    // A rendered grid carries no mean: the skewed ramp's mean is removed too.
    auto rising = WavetableManager::renderGrid (WavetableManager::risingRamp);
    ASSERT_NE (rising, nullptr);

    for (int column : { 0, 20, 32, 64 })
        for (int level : { 0, 6, 10 })
        {
            const float* row = rising->getRow (column, level);
            double sum = 0.0;

            for (int i = 0; i < WavetableManager::samplesPerCycle; ++i)
                sum += row[i];

            EXPECT_NEAR (sum / WavetableManager::samplesPerCycle, 0.0, 1e-5) << column << " " << level;
        }
}

TEST (WaveGenerator, HighFrequencySawAndSquareAliasFarLessThanNaiveOnes)
{
    const double sampleRate = 48000.0, f = 2141.0;   // 11 f is below Nyquist, 12 f is not (and not kept)
    const int n = 16384;

    for (int algorithm : { (int) WavetableManager::risingRamp, (int) WavetableManager::square })
    {
        auto grid = WavetableManager::renderGrid (algorithm);
        ASSERT_NE (grid, nullptr);

        WaveGenerator::Ptr g (new WaveGenerator());
        g->setWaveType (algorithm);
        g->setOvertoneDepth (70.0f);   // level 7: harmonics up to 8, faded out by 12

        std::vector<float> limited ((size_t) n), naive ((size_t) n);
        const double inc = twoPi * f / sampleRate;

        for (int i = 0; i < n; ++i)
        {
            const double a = std::fmod (inc * i, twoPi);
            limited[(size_t) i] = g->valueAt (grid.get(), (float) a, 1.0f);
            naive[(size_t) i] = WavetableManager::naiveShape (algorithm, a);
        }

        const double naiveDb = aliasingDb (naive, f, sampleRate);
        const double limitedDb = aliasingDb (limited, f, sampleRate);

        EXPECT_GT (naiveDb, -30.0) << algorithm;
        EXPECT_LT (limitedDb, -70.0) << algorithm;
        EXPECT_GT (naiveDb - limitedDb, 40.0) << algorithm;
    }
}

TEST (WaveGenerator, CurrentTableFollowsTheTypeAndTheRenderThread)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    auto& manager = g->getManager();

    g->setWaveType (3);
    auto before = g->getCurrentTable();
    ASSERT_NE (before, nullptr);

    if (! manager.isRendered (3))
    {
        EXPECT_FALSE (before->isReady());
    }

    ASSERT_TRUE (waitUntilRendered (manager, 3));

    // Same type, but the kept grid was not ready: it is fetched again.
    auto after = g->getCurrentTable();
    EXPECT_TRUE (after->isReady());
    EXPECT_EQ (after.get(), manager.getTable ("ALG_3").get());
    EXPECT_EQ (g->getCurrentTable().get(), after.get());

    // Unknown names give the empty grid.
    for (auto name : { "ALG_9", "ALG_", "ALG_x", "sine", "" })
        EXPECT_FALSE (manager.getTable (juce::String (name))->isReady()) << name;

    manager.requestWaveform (-1);
    manager.requestWaveform (17);
}

TEST (WaveGenerator, PreviewWithoutAGridDrawsOneFallbackCycle)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    ASSERT_FALSE (g->getManager().isRendered (4));

    juce::AudioBuffer<float> buffer (2, 3);
    g->renderAlgorithm (buffer, 8, 4);
    ASSERT_EQ (buffer.getNumChannels(), 1);
    ASSERT_EQ (buffer.getNumSamples(), 8);

    const float expected[] = { 1, 1, 1, 1, -1, -1, -1, -1 };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), expected[i]) << i;

    // -1 means the current type.
    g->setWaveType (2);
    g->renderAlgorithm (buffer, 4);
    const float ramp[] = { -1.0f, -0.5f, 0.0f, 0.5f };
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), ramp[i]) << i;
}

TEST (WaveGenerator, PreviewHardSyncAddsTheStepResidualAfterEachWrap)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    ASSERT_TRUE (waitUntilRendered (g->getManager(), 4));
    auto grid = g->getManager().getTable (4);

    const int N = 600;   // master wraps at N/6 = 100 and 5N/6 = 500

    struct Case { float semitones, depth; int level; int correctedPerWrap; };
    const Case cases[] = {
        { 0.0f,  50.0f, 3, 0 },   // ratio 1: no sync
        { 12.0f, 50.0f, 3, 4 },   // ratio 2, table 3 (718 points), 200 points a sample: 4 samples
        { 12.0f, 100.0f, 0, 0 },  // table 0 (89 points) at 200 points a sample: never used
        { 12.0f, 0.0f, 6, 29 },   // table 6 (5749 points): ceil(5749 / 200)
    };

    for (const auto& c : cases)
    {
        g->setToneOffset (c.semitones);
        g->setOvertoneDepth (c.depth);

        juce::AudioBuffer<float> buffer;
        g->renderAlgorithm (buffer, N, 4);

        const float ratio = std::pow (2.0f, c.semitones / 12.0f);
        const float* row = grid->getRow (32, c.level);
        int corrected = 0;
        int previousIndex = 0;

        for (int n = 0; n < N; ++n)
        {
            const double x = (double) n / N * 1.5 - 0.25;
            const double e = x - std::floor (x);
            const int index = (int) (e * ratio * 2048.0) % 2048;
            const float difference = buffer.getSample (0, n) - row[index];

            if (difference != 0.0f)
            {
                ++corrected;
                EXPECT_TRUE ((n >= 100 && n < 100 + c.correctedPerWrap) || (n >= 500 && n < 500 + c.correctedPerWrap)) << n;
            }

            // Right at the wrap the residual is 1: the sample continues from before the jump.
            if (c.correctedPerWrap > 0 && (n == 100 || n == 500))
            {
                EXPECT_NEAR (buffer.getSample (0, n), row[index] + (row[previousIndex] - row[0]), 1e-5f) << n;
            }

            previousIndex = index;
        }

        EXPECT_EQ (corrected, 2 * c.correctedPerWrap) << c.semitones << " " << c.depth;
    }
}

//==============================================================================
TEST (WaveGenerator, SavesAndLoadsItsSettings)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    g->setWaveType (3);
    g->setVolume (0.25f);
    g->setPan (0.75f);
    g->setSkew (-0.5f);
    g->setOvertoneDepth (80.0f);
    g->setPhaseAngleTarget (1.5f);
    g->setStereo (true);
    g->setHardSync (false);
    g->setToneOffset (7.0f);

    juce::ValueTree tree ("mod0");
    g->saveState (tree);

    struct Key { const char* name; double value; };
    const Key keys[] = { { "waveType", 3 }, { "volume", 0.25 }, { "pan", 0.75 }, { "skew", -0.5 },
                         { "blepOvertoneDepth", 80 }, { "phaseAngleTarget", 1.5 }, { "toneOffset", 7 } };

    for (const auto& k : keys)
    {
        ASSERT_TRUE (tree.hasProperty (k.name)) << k.name;
        EXPECT_NEAR ((double) tree[k.name], k.value, 1e-4) << k.name;
    }

    EXPECT_TRUE ((bool) tree["stereo"]);
    EXPECT_FALSE ((bool) tree["hardSync"]);

    WaveGenerator::Ptr h (new WaveGenerator());
    h->loadState (tree);
    EXPECT_EQ (h->getWaveType(), 3);
    EXPECT_FLOAT_EQ (h->getVolume(), 0.25f);
    EXPECT_FLOAT_EQ (h->getPan(), 0.75f);
    EXPECT_FLOAT_EQ (h->getSkew(), -0.5f);
    EXPECT_FLOAT_EQ (h->getOvertoneDepth(), 80.0f);
    EXPECT_FLOAT_EQ (h->getPhaseAngleTarget(), 1.5f);
    EXPECT_TRUE (h->isStereo());
    EXPECT_NEAR (h->getToneOffset(), 7.0f, 1e-4f);
    EXPECT_NEAR (h->getToneRatio(), std::pow (2.0f, 7.0f / 12.0f), 1e-5f);
    EXPECT_TRUE (h->isHardSync());   // never read: always on after a load
}

TEST (WaveGenerator, LoadingMissingOrDamagedKeys)
{
    WaveGenerator::Ptr g (new WaveGenerator());
    g->setWaveType (2);
    g->setVolume (0.4f);
    g->setPan (0.1f);
    g->setSkew (0.3f);
    g->setOvertoneDepth (10.0f);
    g->setPhaseAngleTarget (2.0f);
    g->setStereo (true);
    g->setToneOffset (5.0f);
    g->setHardSync (false);

    // Missing: type, skew, depth, stereo and tone take their defaults; volume, pan and the phase
    // target keep what they were.
    g->loadState (juce::ValueTree ("empty"));
    EXPECT_EQ (g->getWaveType(), 0);
    EXPECT_FLOAT_EQ (g->getVolume(), 0.4f);
    EXPECT_FLOAT_EQ (g->getPan(), 0.1f);
    EXPECT_FLOAT_EQ (g->getSkew(), 0.0f);
    EXPECT_FLOAT_EQ (g->getOvertoneDepth(), 50.0f);
    EXPECT_FLOAT_EQ (g->getPhaseAngleTarget(), 2.0f);
    EXPECT_FALSE (g->isStereo());
    EXPECT_FLOAT_EQ (g->getToneRatio(), 1.0f);
    EXPECT_TRUE (g->isHardSync());

    // Wrong types and nonsense read as missing; numbers stored as text still count.
    juce::ValueTree damaged ("mod0");
    damaged.setProperty ("waveType", "square", nullptr);
    damaged.setProperty ("volume", "loud", nullptr);
    damaged.setProperty ("pan", juce::var (juce::Array<juce::var> { 1, 2 }), nullptr);
    damaged.setProperty ("skew", "0.25", nullptr);
    damaged.setProperty ("blepOvertoneDepth", std::numeric_limits<double>::quiet_NaN(), nullptr);
    damaged.setProperty ("phaseAngleTarget", juce::var(), nullptr);
    damaged.setProperty ("stereo", "maybe", nullptr);
    damaged.setProperty ("toneOffset", "high", nullptr);
    g->loadState (damaged);

    EXPECT_EQ (g->getWaveType(), 0);
    EXPECT_FLOAT_EQ (g->getVolume(), 0.4f);
    EXPECT_FLOAT_EQ (g->getPan(), 0.1f);
    EXPECT_FLOAT_EQ (g->getSkew(), 0.25f);
    EXPECT_FLOAT_EQ (g->getOvertoneDepth(), 50.0f);
    EXPECT_FALSE (g->isStereo());
    EXPECT_FLOAT_EQ (g->getToneRatio(), 1.0f);

    // Out-of-range values are brought into range; an unknown type becomes the sine.
    juce::ValueTree wild ("mod0");
    wild.setProperty ("waveType", 99, nullptr);
    wild.setProperty ("skew", 7.0, nullptr);
    wild.setProperty ("blepOvertoneDepth", -20.0, nullptr);
    wild.setProperty ("volume", 3.0, nullptr);
    g->loadState (wild);
    EXPECT_EQ (g->getWaveType(), 0);
    EXPECT_FLOAT_EQ (g->getSkew(), 1.0f);
    EXPECT_FLOAT_EQ (g->getOvertoneDepth(), 0.0f);
    EXPECT_FLOAT_EQ (g->getVolume(), 1.0f);

    // An invalid tree is no state at all.
    g->loadState (juce::ValueTree());
    g->saveState (juce::ValueTree());
}
