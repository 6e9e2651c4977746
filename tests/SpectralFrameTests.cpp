// Spectral frame features: the statistics record, sizing, copying and filling of a frame, the
// bin magnitudes, the spectral change, the mel bands and their change, the cepstra with their
// outlier masks and the onset offset. Expected values are worked out from the definitions by
// hand or by short direct sums here, never by the code under test.

#include <gtest/gtest.h>
#include "engine/SpectralFrame.h"
#include "engine/FFTProcessor.h"
#include "framework/DataRoot.h"

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    using Complex = std::complex<float>;
    constexpr double pi = 3.14159265358979323846;

    double db (double v) { return 20.0 * std::log10 (v); }

    struct StatsCase
    {
        const char* name;
        std::vector<float> x;
        SpectralStats expected;
    };

    SpectralStats make (float sum, float max, float min, float maxIndex, float minIndex, float norm,
                        float normDb, float positiveNormDb, float energy, float variance, float stdDev,
                        float centroid, float spread, float sumInSpread, float powerCentroid,
                        float powerSpread, float energyInSpread, float flatnessDb, float meanAbsDeviation)
    {
        SpectralStats s;
        s.sum = sum; s.max = max; s.min = min; s.maxIndex = maxIndex; s.minIndex = minIndex;
        s.norm = norm; s.normDb = normDb; s.positiveNormDb = positiveNormDb; s.energy = energy;
        s.variance = variance; s.stdDev = stdDev; s.centroid = centroid; s.spread = spread;
        s.sumInSpread = sumInSpread; s.powerCentroid = powerCentroid; s.powerSpread = powerSpread;
        s.energyInSpread = energyInSpread; s.flatnessDb = flatnessDb; s.meanAbsDeviation = meanAbsDeviation;
        return s;
    }

    void expectStats (const SpectralStats& got, const SpectralStats& e, float tol = 1.0e-4f)
    {
        EXPECT_NEAR (got.sum, e.sum, tol);
        EXPECT_NEAR (got.max, e.max, tol);
        EXPECT_NEAR (got.min, e.min, tol);
        EXPECT_EQ (got.maxIndex, e.maxIndex);
        EXPECT_EQ (got.minIndex, e.minIndex);
        EXPECT_NEAR (got.norm, e.norm, tol);
        EXPECT_NEAR (got.normDb, e.normDb, 1.0e-3f);
        EXPECT_NEAR (got.positiveNormDb, e.positiveNormDb, 1.0e-3f);
        EXPECT_NEAR (got.energy, e.energy, tol);
        EXPECT_NEAR (got.variance, e.variance, tol);
        EXPECT_NEAR (got.stdDev, e.stdDev, tol);
        EXPECT_NEAR (got.centroid, e.centroid, tol);
        EXPECT_NEAR (got.spread, e.spread, tol);
        EXPECT_NEAR (got.sumInSpread, e.sumInSpread, tol);
        EXPECT_NEAR (got.powerCentroid, e.powerCentroid, tol);
        EXPECT_NEAR (got.powerSpread, e.powerSpread, tol);
        EXPECT_NEAR (got.energyInSpread, e.energyInSpread, tol);
        EXPECT_NEAR (got.flatnessDb, e.flatnessDb, 1.0e-3f);
        EXPECT_NEAR (got.meanAbsDeviation, e.meanAbsDeviation, tol);
    }

    /** Frequency of a position on the process-wide mel range (the framework's, not under test). */
    double hz (double position)
    {
        return Globals::getFrequencyRange().convertFrom0to1 ((float) juce::jlimit (0.0, 1.0, position));
    }

    /** A frame of size n whose spectrum is given bin by bin (the rest zero). */
    SpectralFrame frameWithSpectrum (int n, const std::vector<Complex>& firstBins)
    {
        SpectralFrame f (n);
        std::vector<Complex> s ((size_t) n);
        std::copy (firstBins.begin(), firstBins.begin() + (std::ptrdiff_t) std::min (firstBins.size(), s.size()), s.begin());
        f.setSpectrum (s);
        return f;
    }
}

//==============================================================================
TEST (SpectralStats, TableOfHandWorkedArrays)
{
    const float sqrt30 = std::sqrt (30.0f);

    const StatsCase cases[] = {
        // 1 2 3 4: mean 2.5; centroid (2+6+12)/10; spread (2+2+0+4)/10; power centroid 70/30;
        // power spread (7/3 + 16/3 + 9/3 + 32/3)/30; in spread only i = 2; flatness 576^(1/4) / 7.5.
        { "1 2 3 4", { 1, 2, 3, 4 },
          make (10, 4, 1, 3, 0, sqrt30, (float) db (2 * std::sqrt (30.0) / 4), (float) db (2 * std::sqrt (30.0) / 4),
                30, 1.25f, std::sqrt (1.25f), 2.0f, 0.8f, 3, 70.0f / 30.0f, 64.0f / 90.0f, 9,
                (float) db (std::pow (576.0, 0.25) / 7.5), (float) (4.0 / std::sqrt (1.25) / 4.0)) },

        // -2 0 2: a zero value makes the geometric mean 0 (flatness -100); positive level from 2 only.
        { "-2 0 2", { -2, 0, 2 },
          make (0, 2, -2, 2, 0, std::sqrt (8.0f), (float) db (2 * std::sqrt (8.0) / 3), (float) db (4.0 / 3.0),
                8, 8.0f / 3.0f, std::sqrt (8.0f / 3.0f), 1.0f, 1.0f, 0, 1.0f, 1.0f, 8,
                -100.0f, (float) (4.0 / std::sqrt (8.0 / 3.0) / 3.0)) },

        // A constant: variance 0, flatness exactly 0 dB, spread around the middle.
        { "2 2 2 2", { 2, 2, 2, 2 },
          make (8, 2, 2, 0, 0, 4, (float) db (2.0), (float) db (2.0), 16, 0, 0,
                1.5f, 1.0f, 4, 1.5f, 1.0f, 8, 0.0f, 0.0f) },

        // One value: no spread, so no flatness; the value itself lies "in" the zero spread.
        { "3", { 3 },
          make (3, 3, 3, 0, 0, 3, (float) db (6.0), (float) db (6.0), 9, 0, 0,
                0, 0, 3, 0, 0, 9, -100.0f, 0.0f) },

        // Silence: every weighted mean falls back to 0, levels to -100.
        { "0 0 0 0", { 0, 0, 0, 0 },
          make (0, 0, 0, 0, 0, 0, -100, -100, 0, 0, 0, 0, 0, 0, 0, 0, 0, -100, 0) },

        // Negative values only: the positive level is -100.
        { "-1 -3", { -1, -3 },
          make (-4, -1, -3, 0, 1, std::sqrt (10.0f), (float) db (std::sqrt (10.0)), -100.0f,
                10, 1.0f, 1.0f, 0.75f, 0.375f, -3, 0.9f, 0.18f, 9,
                (float) db (3.0 / 5.0), 1.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectralStats s;
        SpectralStats::compute (c.x, s);
        expectStats (s, c.expected);
    }
}

TEST (SpectralStats, AnEmptyArrayGivesZerosAndNoIndices)
{
    SpectralStats s;
    s.sum = 5.0f; s.centroid = 3.0f; s.maxIndex = 2.0f;
    SpectralStats::compute (nullptr, 0, s);

    EXPECT_EQ (s.sum, 0.0f);
    EXPECT_EQ (s.variance, 0.0f);
    EXPECT_EQ (s.centroid, 0.0f);
    EXPECT_EQ (s.spread, 0.0f);
    EXPECT_EQ (s.maxIndex, -1.0f);
    EXPECT_EQ (s.minIndex, -1.0f);
    EXPECT_EQ (s.normDb, -100.0f);
    EXPECT_EQ (s.flatnessDb, -100.0f);

    SpectralStats::compute (std::vector<float>(), s);
    EXPECT_EQ (s.sum, 0.0f);
    EXPECT_EQ (s.maxIndex, -1.0f);
}

TEST (SpectralStats, SumsAreCompensated)
{
    // 10000 x 0.1f adds up to 1000.0000149 exactly; plain float addition drifts by about 0.1.
    std::vector<float> x (10000, 0.1f);
    SpectralStats s;
    SpectralStats::compute (x, s);
    EXPECT_NEAR (s.sum, 1000.0f, 1.0e-3f);
    EXPECT_NEAR (s.energy, 100.0f, 1.0e-3f);
    EXPECT_NEAR (s.variance, 0.0f, 1.0e-6f);
}

TEST (SpectralStats, DecibelsHaveAFloorOfMinusOneHundred)
{
    const std::pair<double, float> cases[] = {
        { 1.0, 0.0f }, { 10.0, 20.0f }, { 0.5, -6.0206f }, { 1.0e-6, -100.0f }, { 1.0e-5, -100.0f },
        { 2.0e-5, -93.9794f }, { 0.0, -100.0f }, { -1.0, -100.0f }, { std::nan (""), -100.0f },
    };

    for (const auto& [v, expected] : cases)
        EXPECT_NEAR (SpectralStats::toDb (v), expected, 1.0e-3f) << v;
}

//==============================================================================
TEST (SpectralFrame, ConstructionSizesEveryArray)
{
    SpectralFrame f (1024);

    EXPECT_EQ (f.getFftSize(), 1024);
    EXPECT_EQ (f.getNumBands(), 128);
    EXPECT_EQ (f.samples.size(), 2048u);
    EXPECT_EQ (f.onsetRise.size(), 2048u);
    EXPECT_EQ (f.spectrum.size(), 1024u);
    EXPECT_EQ (f.bins.size(), 512u);                // the analysed half
    EXPECT_EQ (f.magnitudeChange.size(), 512u);

    // Nothing measures a correlation: those arrays take no memory.
    EXPECT_TRUE (f.correlationSignal.empty());
    EXPECT_TRUE (f.crossSignal.empty());
    EXPECT_TRUE (f.correlationSpectrum.empty());
    EXPECT_TRUE (f.correlationConjugate.empty());
    EXPECT_TRUE (f.crossSpectrum.empty());
    EXPECT_EQ (f.melBands.size(), 128u);
    EXPECT_EQ (f.melChange.size(), 128u);
    EXPECT_EQ (f.melPhase.size(), 128u);
    EXPECT_EQ (f.melSpare.size(), 128u);
    EXPECT_EQ (f.cepstrum0.size(), 64u);
    EXPECT_EQ (f.cepstrum1.size(), 64u);
    EXPECT_EQ (f.bodyCepstrum.size(), 64u);
    EXPECT_FALSE (f.hasBody);

    EXPECT_TRUE (f.fresh);
    EXPECT_FALSE (f.marked);
    EXPECT_FALSE (f.hitFlag);
    EXPECT_EQ (f.onsetOffset, 0);
    EXPECT_TRUE (f.mask0.empty());
    EXPECT_EQ (f.melStats.centroid, -1.0f);
    EXPECT_EQ (f.melStats.normDb, -100.0f);
}

TEST (SpectralFrame, ResizingClearsSamplesButKeepsMelDataStatisticsAndMark)
{
    SpectralFrame f (16);
    f.samples[3] = 1.0f;
    f.spectrum[2] = { 1.0f, 2.0f };
    f.melBands[5] = 2.5f;
    f.melChange[7] = -1.0f;
    f.melStats.sum = 42.0f;
    f.mask0 = { true, false };
    f.mask1 = { false, true };
    f.hitFlag = true;
    f.onsetOffset = 9;
    f.marked = true;
    f.fresh = false;

    f.setSize (32, 128);

    EXPECT_EQ (f.getFftSize(), 32);
    EXPECT_EQ (f.samples.size(), 64u);
    for (float v : f.samples) EXPECT_EQ (v, 0.0f);
    for (auto v : f.spectrum) EXPECT_EQ (v, Complex());
    EXPECT_EQ (f.melBands[5], 2.5f);
    EXPECT_EQ (f.melChange[7], -1.0f);
    EXPECT_EQ (f.melStats.sum, 42.0f);
    EXPECT_TRUE (f.mask0.empty());
    EXPECT_EQ (f.mask1.size(), 2u);
    EXPECT_FALSE (f.hitFlag);
    EXPECT_EQ (f.onsetOffset, 0);
    EXPECT_TRUE (f.marked);
    EXPECT_TRUE (f.fresh);

    f.setSize (8, 64);
    EXPECT_EQ (f.getNumBands(), 64);
    EXPECT_EQ (f.cepstrum0.size(), 32u);
}

TEST (SpectralFrame, CopyTakesEverythingButMarkAndCounters)
{
    SpectralFrame source (64);
    source.samples[10] = 0.25f;
    source.spectrum[3] = { 0.0f, 1.0f };
    source.bins[3].magnitude = 1.0f;
    source.position = 0.25f;
    source.length = 0.125f;
    source.melBands[0] = -3.0f;
    source.melChange[127] = 4.0f;
    source.melChangeStats.powerCentroid = 17.0f;
    source.cepstrum1[5] = 2.0f;
    source.mask0 = { true, true, false };
    source.mask1 = { false };
    source.hitFlag = true;
    source.onsetOffset = 33;
    source.marked = true;
    source.matchCount = 4;
    source.compareCount = 9;

    SpectralFrame copy (1024);
    copy.marked = true;
    copy.matchCount = 2;
    copy.compareCount = 3;
    copy.mask0 = { false, false, false, false, false };
    copy.copyFrom (source);

    EXPECT_EQ (copy.getFftSize(), 64);
    EXPECT_EQ (copy.samples[10], 0.25f);
    EXPECT_EQ (copy.spectrum[3], Complex (0.0f, 1.0f));
    EXPECT_EQ (copy.bins[3].magnitude, 1.0f);
    EXPECT_EQ (copy.position, 0.25f);
    EXPECT_EQ (copy.length, 0.125f);
    EXPECT_EQ (copy.melBands[0], -3.0f);
    EXPECT_EQ (copy.melChange[127], 4.0f);
    EXPECT_EQ (copy.melChangeStats.powerCentroid, 17.0f);
    EXPECT_EQ (copy.cepstrum1[5], 2.0f);
    EXPECT_EQ (copy.mask0, (std::vector<bool> { true, true, false }));
    EXPECT_EQ (copy.mask1, (std::vector<bool> { false }));
    EXPECT_TRUE (copy.hitFlag);
    EXPECT_EQ (copy.onsetOffset, 33);

    EXPECT_FALSE (copy.fresh);
    EXPECT_FALSE (copy.marked);
    EXPECT_EQ (copy.matchCount, 0);
    EXPECT_EQ (copy.compareCount, 0);

    // Copying a frame onto itself only clears the mark and counters.
    source.copyFrom (source);
    EXPECT_EQ (source.samples[10], 0.25f);
    EXPECT_FALSE (source.marked);
    EXPECT_EQ (source.matchCount, 0);
}

TEST (SpectralFrame, SetSamplesResizesOnlyWhenTheLengthDiffers)
{
    SpectralFrame f (8);
    std::vector<float> same (16, 0.5f);
    f.setSamples (same);
    EXPECT_FALSE (f.fresh);
    EXPECT_EQ (f.getFftSize(), 8);
    EXPECT_EQ (f.samples[15], 0.5f);

    std::vector<float> other (40);
    for (size_t i = 0; i < other.size(); ++i) other[i] = (float) i;
    f.setSamples (other);
    EXPECT_TRUE (f.fresh);               // the resize resets the frame
    EXPECT_EQ (f.getFftSize(), 20);
    EXPECT_EQ (f.samples[39], 39.0f);

    f.setSamples (nullptr, 5);           // nothing to take: an empty frame, no crash
    EXPECT_EQ (f.getFftSize(), 0);
    EXPECT_TRUE (f.samples.empty());
}

TEST (SpectralFrame, SetSpectrumFillsBinsAndResizesForAShorterArray)
{
    SpectralFrame f (8);
    const std::vector<Complex> x { { 2, 0 }, { 0, 3 }, { -1, 0 }, { 0, -4 }, { 9, 9 }, { 9, 9 }, { 9, 9 }, { 9, 9 } };
    f.setSpectrum (x);

    EXPECT_FALSE (f.fresh);

    // Phases are the views' business: worked out when asked for.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (f.bins[(size_t) i].phase, 0.0f) << i;

    f.computePhases (nullptr, 0.0f, 44100.0);
    const float magnitudes[] = { 2, 3, 1, 4 };
    const float phases[] = { 0, (float) pi / 2, (float) pi, -(float) pi / 2 };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (f.bins[(size_t) i].magnitude, magnitudes[i], 1.0e-6f) << i;
        EXPECT_NEAR (f.bins[(size_t) i].phase, phases[i], 1.0e-6f) << i;
    }

    // Bins from N/2 on are not analysed.
    EXPECT_EQ (f.bins.size(), 4u);
    EXPECT_EQ (f.spectrum[7], Complex (9, 9));

    f.setSpectrum (std::vector<Complex> (4, Complex (1, 1)));
    EXPECT_EQ (f.getFftSize(), 4);
    EXPECT_TRUE (f.fresh);
    EXPECT_NEAR (f.bins[1].magnitude, std::sqrt (2.0f), 1.0e-6f);
}

//==============================================================================
TEST (SpectralFrame, MagnitudeStatisticsWalkTheRunningSum)
{
    // Running-sum points: the first bins where the sum of magnitudes reaches norm/4, norm/2,
    // 3 norm/4 and norm, one point per bin; centroid = the norm/2 point, spread = the norm point / 4.
    struct Case
    {
        const char* name;
        int n;
        std::vector<Complex> bins;
        float sum, max, maxIndex, norm, energy, variance, centroid, spread;
    };

    const Case cases[] = {
        // m = 1 x 8: norm sqrt 8 = 2.83; the sum passes 0.71, 1.41, 2.12, 2.83 at bins 0, 1, 2, 3.
        { "flat", 16, { 1, 1, 1, 1, 1, 1, 1, 1 }, 8, 1, 0, std::sqrt (8.0f), 8, 0, 1, 0.75f },
        // m = 0 0 5 0 ...: every threshold is reached at bin 2, one point per bin: 2, 3, 4, 5.
        { "single peak", 16, { 0, 0, 5 }, 5, 5, 2, 5, 25, (25.0f - 25.0f / 8.0f) / 8.0f, 3, 1.25f },
        // m = 0 3 4 0: norm 5; points 1 (3 >= 1.25), 2 (7 >= 2.5), 3 (7 >= 3.75); norm point never.
        { "no norm point", 8, { 0, 3, Complex (0, 4), 0 }, 7, 4, 2, 5, 25, (25.0f - 49.0f / 4.0f) / 4.0f, 2, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto f = frameWithSpectrum (c.n, c.bins);
        f.computeMagnitudes();
        const auto& s = f.magnitudeStats;

        EXPECT_NEAR (s.sum, c.sum, 1.0e-5f);
        EXPECT_NEAR (s.max, c.max, 1.0e-5f);
        EXPECT_EQ (s.maxIndex, c.maxIndex);
        EXPECT_NEAR (s.norm, c.norm, 1.0e-5f);
        EXPECT_NEAR (s.energy, c.energy, 1.0e-4f);
        EXPECT_NEAR (s.variance, c.variance, 1.0e-4f);
        EXPECT_NEAR (s.stdDev, std::sqrt (c.variance), 1.0e-4f);
        EXPECT_EQ (s.centroid, c.centroid);
        EXPECT_EQ (s.spread, c.spread);
    }
}

TEST (SpectralFrame, SpectralChangeAgainstThePreviousFrame)
{
    // Current bins 2, i, -1, 1 (phases 0, pi/2, pi, 0); previous 1, 1, 3, -i (0, 0, 0, -pi/2).
    // Hop 2 of N = 8: expected advance (j / 8) 2 pi 2 = 0, pi/2, pi, 3 pi/2.
    auto current = frameWithSpectrum (8, { 2, Complex (0, 1), -1, 1 });
    auto previous = frameWithSpectrum (8, { 1, 1, 3, Complex (0, -1) });
    current.computeChange (previous);
    current.computePhases (&previous, 2.0f, 44100.0);

    const float change[] = { 1, 0, -2, 0 };
    const float difference[] = { 0, (float) pi / 2, (float) pi, (float) pi / 2 };
    const float deviation[] = { 0, 0, 0, 1 };

    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE (j);
        EXPECT_NEAR (current.bins[(size_t) j].magnitudeChange, change[j], 1.0e-6f);
        EXPECT_NEAR (current.magnitudeChange[(size_t) j], change[j], 1.0e-6f);
        EXPECT_NEAR (current.bins[(size_t) j].phaseDifference, difference[j], 1.0e-5f);
        EXPECT_NEAR (current.bins[(size_t) j].phaseDeviation, deviation[j], 1.0e-5f);
    }

    EXPECT_NEAR (current.changeStats.sum, -1.0f, 1.0e-6f);
    EXPECT_EQ (current.changeStats.max, 1.0f);
    EXPECT_EQ (current.changeStats.min, -2.0f);
    EXPECT_EQ (current.changeStats.minIndex, 2.0f);
}

TEST (SpectralFrame, BinsPastTheEndOfASmallerPreviousFrameCountZero)
{
    // The previous frame has 2 bins: bins 2 and 3 compare with magnitude and phase 0.
    auto current = frameWithSpectrum (8, { 1, 1, Complex (0, 2), -3 });
    auto previous = frameWithSpectrum (2, { 5, Complex (0, 1) });   // analysed bin 0 only
    current.computeChange (previous);
    current.computePhases (&previous, 0.0f, 44100.0);

    EXPECT_NEAR (current.magnitudeChange[0], -4.0f, 1.0e-6f);
    EXPECT_NEAR (current.magnitudeChange[1], 1.0f, 1.0e-6f);      // previous bin 1 was never analysed
    EXPECT_NEAR (current.magnitudeChange[2], 2.0f, 1.0e-6f);
    EXPECT_NEAR (current.magnitudeChange[3], 3.0f, 1.0e-6f);
    EXPECT_NEAR (current.bins[2].phaseDifference, (float) pi / 2, 1.0e-5f);
    EXPECT_NEAR (current.bins[3].phaseDifference, (float) pi, 1.0e-5f);
    // With a hop of 0 no advance is expected: deviation = -difference / pi.
    EXPECT_NEAR (current.bins[3].phaseDeviation, -1.0f, 1.0e-5f);
}

//==============================================================================
TEST (SpectralFrame, TheMelRangeSitsWhereTheBandsExpectIt)
{
    // Guards the hand-worked band numbers below: 42.2 Hz and 45.7 Hz are the centres of bands
    // 15 and 16, which are the only bands whose triangles hold bin 1 at N = 1024 and 44.1 kHz.
    EXPECT_NEAR (hz (15.0 / 128.0), 42.242, 0.01);
    EXPECT_NEAR (hz (16.0 / 128.0), 45.685, 0.01);
    EXPECT_NEAR (hz (17.0 / 128.0), 49.412, 0.01);
    EXPECT_NEAR (hz (0.5), 800.0, 0.5);
}

TEST (SpectralFrame, MelBandsWeighOneBinIntoTheTwoTrianglesThatHoldIt)
{
    const int n = 1024;
    const double rate = 44100.0;
    const double binHz = rate / n;      // bin 1 sits at 43.07 Hz
    auto f = frameWithSpectrum (n, { 0, Complex (0, 100) });
    f.computeMelBands (rate);

    // Band 15 (centre 42.24) has bin 1 above its centre; band 16 (centre 45.69) below it.
    const double c15 = hz (15 / 128.0), u15 = hz (16 / 128.0);
    const double l16 = hz (15 / 128.0), c16 = hz (16 / 128.0);
    const double w15 = 1.0 - (binHz - c15) / (u15 - c15);
    const double w16 = 1.0 - (c16 - binHz) / (c16 - l16);

    // Magnitudes count relative to a full-scale sine: divided by N/2.
    const double scale = 2.0 / n;
    EXPECT_NEAR (f.melBands[15], std::log10 (100.0 * w15 * scale), 1.0e-4);
    EXPECT_NEAR (f.melBands[16], std::log10 (100.0 * w16 * scale), 1.0e-4);

    // Bands 0 .. 14 hold no bin and take the first band that does (a step down to the floor
    // there would shape every frame alike); 17 .. 23 hold none either and repeat band 16; band
    // 24 on hold silent bins and sit at the floor.
    for (int j = 0; j <= 14; ++j)
        EXPECT_EQ (f.melBands[(size_t) j], f.melBands[15]) << j;

    for (int j = 17; j <= 23; ++j)
        EXPECT_EQ (f.melBands[(size_t) j], f.melBands[16]) << j;

    for (int j = 24; j < 128; ++j)
        EXPECT_EQ (f.melBands[(size_t) j], SpectralFrame::silentBand) << j;

    // The bands' phases are worked out for views that ask.
    f.computePhases (nullptr, 0.0f, rate);
    EXPECT_NEAR (f.melPhase[15], pi / 2, 1.0e-5);
    EXPECT_NEAR (f.melPhase[16], pi / 2, 1.0e-5);

    for (int j = 17; j <= 23; ++j)
        EXPECT_EQ (f.melPhase[(size_t) j], f.melPhase[16]) << j;

    // The statistics are those of the bands.
    SpectralStats expected;
    SpectralStats::compute (f.melBands, expected);
    EXPECT_EQ (f.melStats.sum, expected.sum);
    EXPECT_EQ (f.melStats.maxIndex, 0.0f);      // band 0 repeats the loudest, band 15
}

TEST (SpectralFrame, AnAllZeroSpectrumGivesTheFloorEverywhereAndNeverAHit)
{
    auto previous = frameWithSpectrum (1024, {});
    previous.computeMelBands (44100.0);
    auto f = frameWithSpectrum (1024, {});
    f.computeMelBands (44100.0);

    for (float v : f.melBands)
        EXPECT_EQ (v, SpectralFrame::silentBand);

    f.computeMelChange (previous);

    for (float v : f.melChange)
        EXPECT_EQ (v, 0.0f);

    EXPECT_EQ (f.melChangeStats.positiveNormDb, -100.0f);
}

TEST (SpectralFrame, BandsAboveNyquistRepeatTheLastBandThatHoldsBins)
{
    // At 32 kHz the Nyquist frequency is 16 kHz: band 125 (centre 16.76 kHz) still reaches down
    // to bins below it, bands 126 and 127 (lower edges 16.76 and 17.77 kHz) reach none.
    std::vector<Complex> flat (1024, Complex (1.0f, 0.0f));
    SpectralFrame f (1024);
    f.setSpectrum (flat);
    f.computeMelBands (32000.0);

    EXPECT_GT (f.melBands[125], SpectralFrame::silentBand);
    EXPECT_EQ (f.melBands[126], f.melBands[125]);
    EXPECT_EQ (f.melBands[127], f.melBands[125]);
}

TEST (SpectralFrame, LinearMappingForDisplays)
{
    std::vector<Complex> x (1024);
    x[1] = Complex (0, 100);
    std::vector<float> bands (128, 99.0f);
    SpectralFrame::mapToMelBands (x.data(), 1024, 44100.0, bands.data(), nullptr, 128, false);

    const double binHz = 44100.0 / 1024;
    const double w15 = 1.0 - (binHz - hz (15 / 128.0)) / (hz (16 / 128.0) - hz (15 / 128.0));
    EXPECT_NEAR (bands[15], 100.0 * w15 * 2.0 / 1024.0, 1.0e-5);
    EXPECT_EQ (bands[0], bands[15]);
    EXPECT_EQ (bands[100], 0.0f);

    // No sample rate: nothing usable, the floor everywhere.
    SpectralFrame::mapToMelBands (x.data(), 1024, 0.0, bands.data(), nullptr, 128, true);
    EXPECT_EQ (bands[15], SpectralFrame::silentBand);
}

TEST (SpectralFrame, MelChangeNeedsEqualBandCounts)
{
    SpectralFrame a (16), b (16), other (16);
    other.setSize (16, 64);

    for (int j = 0; j < 128; ++j)
    {
        a.melBands[(size_t) j] = (float) j;
        b.melBands[(size_t) j] = (float) (2 * j) - 3.0f;
    }

    b.computeMelChange (a);
    EXPECT_EQ (b.melChange[0], -3.0f);
    EXPECT_EQ (b.melChange[10], 7.0f);
    // Sum of (j - 3) over 0..127 = 8128 - 384.
    EXPECT_NEAR (b.melChangeStats.sum, 7744.0f, 1.0e-2f);
    EXPECT_EQ (b.melChangeStats.maxIndex, 127.0f);

    // Another band count: the old change and its statistics stay.
    b.computeMelChange (other);
    EXPECT_EQ (b.melChange[10], 7.0f);
    EXPECT_NEAR (b.melChangeStats.sum, 7744.0f, 1.0e-2f);
}

//==============================================================================
namespace
{
    struct SpectralFrameCepstrum : public ::testing::Test
    {
        SpectralFrameCepstrum() { transform.setFftSize (256); }

        /** The mirrored transform reduces to 2 x sum v[n] cos (pi k (2n + 1) / 256). */
        static std::vector<double> directCepstrum (const std::vector<float>& v)
        {
            std::vector<double> c (64, 0.0);

            for (int k = 1; k < 64; ++k)
                for (int n = 0; n < 128; ++n)
                    c[(size_t) k] += 2.0 * v[(size_t) n] * std::cos (pi * k * (2 * n + 1) / 256.0);

            return c;
        }

        FFTProcessor transform;
        std::vector<float> workA, workB;
    };
}

TEST_F (SpectralFrameCepstrum, MelBandsOfOneCosineGiveOneCoefficient)
{
    SpectralFrame f (1024);

    for (int n = 0; n < 128; ++n)
        f.melBands[(size_t) n] = (float) std::cos (pi * 3 * (2 * n + 1) / 256.0);

    workA.assign (512, 0.0f);
    workB.assign (256, 0.0f);
    f.computeCepstrum (transform, 0, workA, workB);

    // 2 x sum cos^2 over 128 points = 128 at coefficient 3, nothing elsewhere.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (f.cepstrum0[(size_t) i], i == 3 ? 128.0f : 0.0f, 5.0e-3f) << i;

    // Statistics over the 64 coefficients: sum 128, variance (128^2 - 128^2/64) / 64 = 252.
    EXPECT_NEAR (f.cepstrum0Stats.sum, 128.0f, 1.0e-2f);
    EXPECT_NEAR (f.cepstrum0Stats.variance, 252.0f, 1.0e-1f);

    // Outliers measured from sum / 128 = 1: only coefficient 3 lies a deviation away.
    ASSERT_EQ (f.mask0.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ ((bool) f.mask0[(size_t) i], i == 3) << i;

    // Row 0 leaves row 1 alone.
    for (float v : f.cepstrum1) EXPECT_EQ (v, 0.0f);
    EXPECT_TRUE (f.mask1.empty());

    // The work arrays were large enough and stay as they were handed in.
    EXPECT_EQ (workA.size(), 512u);
    EXPECT_EQ (workB.size(), 256u);
}

TEST_F (SpectralFrameCepstrum, ArbitraryMelChangeMatchesTheDirectSum)
{
    SpectralFrame f (1024);
    juce::Random rng (1234);

    for (auto& v : f.melChange)
        v = rng.nextFloat() * 4.0f - 2.0f;

    // Work arrays handed in empty grow once to 2M and M values.
    f.computeCepstrum (transform, 1, workA, workB);
    EXPECT_EQ (workA.size(), 512u);
    EXPECT_EQ (workB.size(), 256u);

    const auto expected = directCepstrum (f.melChange);
    EXPECT_EQ (f.cepstrum1[0], 0.0f);

    for (int i = 1; i < 64; ++i)
        EXPECT_NEAR (f.cepstrum1[(size_t) i], expected[(size_t) i], 2.0e-3) << i;

    SpectralStats s;
    SpectralStats::compute (f.cepstrum1, s);
    EXPECT_NEAR (f.cepstrum1Stats.stdDev, s.stdDev, 1.0e-6f);
    EXPECT_EQ (f.mask1.size(), 64u);
}

TEST_F (SpectralFrameCepstrum, TheMaskIsCentredOnTheSumOverHalfTheTransform)
{
    // v = (1/128) sum_k cos (pi k (2n+1) / 256) for k = 1..63 makes every coefficient 1..63 equal
    // to 1. Sum 63, stdDev 0.124: measured from 63/128 = 0.49 every coefficient is an outlier
    // (coefficient 0 lies 3.97 deviations below, the others 4.09 above); measured from the mean
    // 63/64 only coefficient 0 would be.
    SpectralFrame f (1024);

    for (int n = 0; n < 128; ++n)
    {
        double v = 0.0;
        for (int k = 1; k < 64; ++k)
            v += std::cos (pi * k * (2 * n + 1) / 256.0);
        f.melBands[(size_t) n] = (float) (v / 128.0);
    }

    f.computeCepstrum (transform, f.melBands, 0, workA, workB);

    for (int i = 1; i < 64; ++i)
        EXPECT_NEAR (f.cepstrum0[(size_t) i], 1.0f, 1.0e-3f) << i;

    EXPECT_NEAR (f.cepstrum0Stats.sum, 63.0f, 1.0e-2f);

    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE (f.mask0[(size_t) i]) << i;
}

TEST_F (SpectralFrameCepstrum, AFlatInputHasNoSpreadAndNoOutliers)
{
    SpectralFrame f (1024);
    std::fill (f.melBands.begin(), f.melBands.end(), -10.0f);
    f.computeCepstrum (transform, 0, workA, workB);

    for (float v : f.cepstrum0)
        EXPECT_NEAR (v, 0.0f, 2.0e-3f);

    ASSERT_EQ (f.mask0.size(), 64u);
    for (bool m : f.mask0)
        EXPECT_FALSE (m);

    // A row other than 0 or 1 does nothing.
    f.cepstrum0[4] = 7.0f;
    f.computeCepstrum (transform, 2, workA, workB);
    EXPECT_EQ (f.cepstrum0[4], 7.0f);
}

//==============================================================================
TEST (SpectralFrame, OnsetOffsetFindsTheSteepestEnvelopeRise)
{
    // e_i = e_{i-1} 63/64 + x_i^2 / 64, rise = sqrt e_i - sqrt e_{i-1}.
    struct Case { const char* name; std::vector<std::pair<int, float>> impulses; int offset; float riseAtOffset; };

    // A 0.5 at 1 rises by 0.0625; a 2 at 10 rises from sqrt (0.25/64 (63/64)^8) = 0.0587 to
    // sqrt (0.25/64 (63/64)^9 + 4/64) = 0.2567, by 0.198.
    const double d9 = std::sqrt (0.25 / 64.0 * std::pow (63.0 / 64.0, 8));
    const double d10 = std::sqrt (0.25 / 64.0 * std::pow (63.0 / 64.0, 9) + 4.0 / 64.0);

    const Case cases[] = {
        { "step", { { 4, 1.0f }, { 5, 1.0f }, { 6, 1.0f }, { 7, 1.0f } }, 4, 0.125f },
        { "later louder", { { 1, 0.5f }, { 10, 2.0f } }, 10, (float) (d10 - d9) },
        { "silence", {}, 0, 0.0f },
        { "at the end", { { 15, 8.0f } }, 15, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectralFrame f (8);
        f.onsetOffset = 99;

        for (auto [i, v] : c.impulses)
            f.samples[(size_t) i] = v;

        f.computeOnsetOffset();
        EXPECT_EQ (f.onsetOffset, c.offset);
        EXPECT_NEAR (f.onsetRise[(size_t) c.offset], c.riseAtOffset, 1.0e-6f);
    }

    // The first rise of the "later louder" case, and the fall after it.
    SpectralFrame f (8);
    f.samples[1] = 0.5f;
    f.computeOnsetOffset();
    EXPECT_NEAR (f.onsetRise[1], 0.0625f, 1.0e-7f);
    EXPECT_LT (f.onsetRise[2], 0.0f);
    EXPECT_EQ (f.onsetRise[0], 0.0f);
}
