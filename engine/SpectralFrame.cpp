#include "engine/SpectralFrame.h"
#include "engine/FFTProcessor.h"
#include "framework/DataRoot.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double twoPi = 2.0 * pi;

    /** A compensated running sum: the statistics add many small values to a large one. */
    struct KahanSum
    {
        double sum = 0.0, carry = 0.0;

        void add (double v) noexcept
        {
            const double y = v - carry;
            const double t = sum + y;
            carry = (t - sum) - y;
            sum = t;
        }
    };
}

//==============================================================================
float SpectralStats::toDb (double v) noexcept
{
    if (! (v > 0.0))
        return -100.0f;

    return (float) std::max (20.0 * std::log10 (v), -100.0);
}

void SpectralStats::compute (const std::vector<float>& x, SpectralStats& out) noexcept
{
    compute (x.data(), (int) x.size(), out);
}

void SpectralStats::compute (const float* x, int n, SpectralStats& out) noexcept
{
    out = SpectralStats();

    if (x == nullptr || n <= 0)
    {
        out.centroid = out.spread = 0.0f;
        out.powerCentroid = out.powerSpread = 0.0f;
        return;
    }

    KahanSum sum, squares;
    double positiveSquares = 0.0, absSum = 0.0, absWeighted = 0.0, squareWeighted = 0.0;
    int maxIndex = 0, minIndex = 0;

    for (int i = 0; i < n; ++i)
    {
        const double v = x[i];
        const double sq = v * v;
        sum.add (v);
        squares.add (sq);

        if (v > 0.0)
            positiveSquares += sq;

        absSum += std::abs (v);
        absWeighted += std::abs (v) * i;
        squareWeighted += sq * i;

        if (x[i] > x[maxIndex]) maxIndex = i;
        if (x[i] < x[minIndex]) minIndex = i;
    }

    const double count = (double) n;
    const double mean = sum.sum / count;
    const double total = count * mean;
    const double energy = squares.sum;

    out.sum = (float) total;
    out.max = x[maxIndex];
    out.min = x[minIndex];
    out.maxIndex = (float) maxIndex;
    out.minIndex = (float) minIndex;
    out.energy = (float) energy;
    out.norm = (float) std::sqrt (energy);
    out.normDb = toDb (2.0 * std::sqrt (energy) / count);
    out.positiveNormDb = toDb (2.0 * std::sqrt (positiveSquares) / count);

    // Rounding can push a tiny variance below zero; its root must not become NaN.
    const double variance = std::max (0.0, (energy - total * total / count) / count);
    const double stdDev = std::sqrt (variance);
    out.variance = (float) variance;
    out.stdDev = (float) stdDev;

    const double centroid = absSum != 0.0 ? absWeighted / absSum : 0.0;
    const double powerCentroid = energy != 0.0 ? squareWeighted / energy : 0.0;

    double spreadSum = 0.0, powerSpreadSum = 0.0, deviationSum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double v = x[i];
        spreadSum += std::abs ((centroid - i) * v);
        powerSpreadSum += std::abs (v * v * (powerCentroid - i));
        deviationSum += std::abs (v - mean);
    }

    const double spread = absSum != 0.0 ? spreadSum / absSum : 0.0;

    out.centroid = (float) centroid;
    out.spread = (float) spread;
    out.powerCentroid = (float) powerCentroid;
    out.powerSpread = (float) (energy != 0.0 ? powerSpreadSum / energy : 0.0);
    out.meanAbsDeviation = (float) (stdDev != 0.0 ? (deviationSum / stdDev) / count : 0.0);

    double inSpread = 0.0, energyInSpread = 0.0, logSum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double v = x[i];

        if (std::abs (centroid - i) <= spread)
        {
            inSpread += v;
            energyInSpread += v * v;
        }

        logSum += std::log (v * v);     // a zero value makes the geometric mean 0
    }

    out.sumInSpread = (float) inSpread;
    out.energyInSpread = (float) energyInSpread;
    out.flatnessDb = (spread != 0.0 && energy != 0.0) ? toDb (std::exp (logSum / count) / (energy / count))
                                                      : -100.0f;
}

//==============================================================================
SpectralFrame::SpectralFrame (int fftSize)
{
    setSize (fftSize, defaultNumBands);
    marked = false;
}

void SpectralFrame::setSize (int fftSize, int numBands)
{
    const auto n = (size_t) std::max (0, fftSize);
    const auto b = (size_t) std::max (0, numBands);

    spectrum.resize (n);
    bins.resize (n);
    magnitudeChange.resize (n / 2);
    samples.resize (2 * n);
    onsetRise.resize (2 * n);

    correlationSpectrum.resize (2 * n);
    correlationConjugate.resize (2 * n);
    crossSpectrum.resize (2 * n);
    correlationSignal.resize (4 * n);
    crossSignal.resize (4 * n);

    melBands.resize (b);
    melChange.resize (b);
    melPhase.resize (b);
    melSpare.resize (b);
    cepstrum0.resize (b / 2);
    cepstrum1.resize (b / 2);

    reset();
}

void SpectralFrame::reset()
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), Complex());
    onsetOffset = 0;
    mask0.clear();
    hitFlag = false;
    fresh = true;
}

void SpectralFrame::copyFrom (const SpectralFrame& other)
{
    if (&other != this)
    {
        // Vector assignment keeps this frame's storage when it is large enough.
        samples = other.samples;
        onsetRise = other.onsetRise;
        position = other.position;
        length = other.length;

        spectrum = other.spectrum;
        magnitudeChange = other.magnitudeChange;
        magnitudeStats = other.magnitudeStats;
        changeStats = other.changeStats;

        correlationSignal = other.correlationSignal;
        correlationSpectrum = other.correlationSpectrum;
        correlationConjugate = other.correlationConjugate;
        correlationStats = other.correlationStats;
        crossSpectrum = other.crossSpectrum;
        crossSignal = other.crossSignal;

        melBands = other.melBands;
        melChange = other.melChange;
        melStats = other.melStats;
        melChangeStats = other.melChangeStats;
        melPhase = other.melPhase;
        melSpare = other.melSpare;

        cepstrum0 = other.cepstrum0;
        cepstrum0Stats = other.cepstrum0Stats;
        mask0 = other.mask0;
        cepstrum1 = other.cepstrum1;
        cepstrum1Stats = other.cepstrum1Stats;
        mask1 = other.mask1;

        bins = other.bins;
        hitFlag = other.hitFlag;
        onsetOffset = other.onsetOffset;
    }

    fresh = false;
    marked = false;
    matchCount = 0;
    compareCount = 0;
}

void SpectralFrame::setSamples (const std::vector<float>& values)
{
    setSamples (values.data(), (int) values.size());
}

void SpectralFrame::setSamples (const float* values, int count)
{
    count = values != nullptr ? std::max (0, count) : 0;
    fresh = false;

    if (count / 2 != getFftSize())
        setSize (count / 2, getNumBands());

    const auto n = std::min ((size_t) count, samples.size());
    std::copy (values, values + n, samples.begin());
}

void SpectralFrame::setSpectrum (const std::vector<Complex>& values)
{
    setSpectrum (values.data(), (int) values.size());
}

void SpectralFrame::setSpectrum (const Complex* values, int count)
{
    count = values != nullptr ? std::max (0, count) : 0;
    fresh = false;

    if (count < getFftSize())
        setSize (count, getNumBands());

    const auto n = std::min ((size_t) count, spectrum.size());
    std::copy (values, values + n, spectrum.begin());

    const int half = getFftSize() / 2;

    for (int i = 0; i < half; ++i)
    {
        bins[(size_t) i].magnitude = std::abs (spectrum[(size_t) i]);
        bins[(size_t) i].phase = std::atan2 (spectrum[(size_t) i].imag(), spectrum[(size_t) i].real());
    }

    for (size_t i = 0; i < correlationSpectrum.size(); ++i)
        correlationConjugate[i] = std::conj (correlationSpectrum[i]);
}

//==============================================================================
void SpectralFrame::computeMagnitudes()
{
    const int half = getFftSize() / 2;

    if (half <= 0)
    {
        SpectralStats::compute (nullptr, 0, magnitudeStats);
        return;
    }

    auto& s = magnitudeStats;
    s = SpectralStats();

    KahanSum sum, squares;
    int maxIndex = 0;

    for (int i = 0; i < half; ++i)
    {
        const double m = bins[(size_t) i].magnitude;
        sum.add (m);
        squares.add (m * m);

        if (bins[(size_t) i].magnitude > bins[(size_t) maxIndex].magnitude)
            maxIndex = i;
    }

    const double count = (double) half;
    const double mean = sum.sum / count;
    const double total = count * mean;
    const double energy = squares.sum;
    const double norm = std::sqrt (energy);
    const double variance = std::max (0.0, (energy - total * total / count) / count);

    s.sum = (float) total;
    s.max = bins[(size_t) maxIndex].magnitude;
    s.maxIndex = (float) maxIndex;
    s.norm = (float) norm;
    s.energy = (float) energy;
    s.variance = (float) variance;
    s.stdDev = (float) std::sqrt (variance);

    // The bins where the running magnitude sum first reaches a quarter, half, three quarters and
    // all of the norm; each bin can settle one point only.
    const double thresholds[4] = { norm * 0.25, norm * 0.5, norm * 0.75, norm };
    int points[4] = { -1, -1, -1, -1 };
    double running = 0.0;
    int next = 0;

    for (int i = 0; i < half && next < 4; ++i)
    {
        running += bins[(size_t) i].magnitude;

        if (running >= thresholds[next])
            points[next++] = i;
    }

    s.centroid = (float) points[1];
    s.spread = points[3] >= 0 ? (float) points[3] / 4.0f : -1.0f;
}

void SpectralFrame::computeChange (const SpectralFrame& previous, float hopSamples)
{
    const int n = getFftSize();
    const int half = n / 2;
    const size_t previousBins = previous.bins.size();

    for (int j = 0; j < half; ++j)
    {
        auto& bin = bins[(size_t) j];
        const bool inPrevious = (size_t) j < previousBins;
        const float previousMagnitude = inPrevious ? previous.bins[(size_t) j].magnitude : 0.0f;
        const double previousPhase = inPrevious ? previous.bins[(size_t) j].phase : 0.0;

        bin.magnitudeChange = bin.magnitude - previousMagnitude;
        magnitudeChange[(size_t) j] = bin.magnitudeChange;

        const double d = std::fmod ((double) bin.phase - previousPhase + twoPi, twoPi);
        const double e = std::fmod ((double) j / (double) n * twoPi * (double) hopSamples, twoPi);

        bin.phaseDifference = (float) d;
        bin.phaseDeviation = (float) ((e - d) / pi);
    }

    SpectralStats::compute (magnitudeChange, changeStats);
}

void SpectralFrame::mapToMelBands (const Complex* spectrumValues, int fftSize, double sampleRate,
                                   float* bands, float* phases, int numBands, bool logarithmic) noexcept
{
    if (bands == nullptr || numBands <= 0)
        return;

    const float silent = logarithmic ? -10.0f : 0.0f;
    const int half = fftSize / 2;

    if (spectrumValues == nullptr || half <= 0 || ! (sampleRate > 0.0))
    {
        std::fill (bands, bands + numBands, silent);

        if (phases != nullptr)
            std::fill (phases, phases + numBands, 0.0f);

        return;
    }

    const auto& range = Globals::getFrequencyRange();
    auto hz = [&range] (double position)
    {
        return (double) range.convertFrom0to1 ((float) std::min (1.0, std::max (0.0, position)));
    };

    const double nyquist = sampleRate * 0.5;
    const double b = (double) numBands;

    for (int j = 0; j < numBands; ++j)
    {
        const double c = hz (j / b);
        double lower = hz ((j - 1) / b);
        double upper = hz ((j + 1) / b);

        if (j == 0)
            lower = 2.0 * c - upper;

        if (j == numBands - 1)
            upper = 2.0 * c - lower;

        const double firstBin = std::ceil (lower / nyquist * half);
        const double lastBin = std::floor (upper / nyquist * half);

        if (firstBin > lastBin)
        {
            // The edges round to no bin at all: repeat the band below. The lowest band has nothing
            // below it and gets the silent floor (a 0 there would read as a magnitude of 1 and,
            // being a zero value, pull the bands' flatness to -100 dB for every frame).
            bands[j] = j > 0 ? bands[j - 1] : silent;

            if (phases != nullptr)
                phases[j] = j > 0 ? phases[j - 1] : 0.0f;

            continue;
        }

        const int k0 = (int) std::max (0.0, firstBin);
        const int k1 = (int) std::min ((double) (half - 1), lastBin);

        double weighted = 0.0, re = 0.0, im = 0.0;

        for (int k = k0; k <= k1; ++k)
        {
            const double f = (double) k / half * nyquist;
            double w;

            if (f <= c)
            {
                if (! (c - lower > 0.0))
                    continue;

                w = 1.0 - (c - f) / (c - lower);
            }
            else
            {
                w = upper - c > 0.0 ? 1.0 - (f - c) / (upper - c) : 0.0;
            }

            if (w <= 0.0)
                continue;

            const auto& x = spectrumValues[k];
            weighted += w * std::abs (x);
            re += w * x.real();
            im += w * x.imag();
        }

        if (std::isnan (weighted))
            weighted = 0.0;

        bands[j] = logarithmic ? (float) std::log10 (std::max (weighted, 1.0e-10)) : (float) weighted;

        if (phases != nullptr)
            phases[j] = (float) std::atan2 (im, re);
    }
}

void SpectralFrame::computeMelBands (double sampleRate)
{
    mapToMelBands (spectrum.data(), getFftSize(), sampleRate, melBands.data(), melPhase.data(),
                   getNumBands(), true);
    SpectralStats::compute (melBands, melStats);
}

void SpectralFrame::computeMelChange (const SpectralFrame& previous)
{
    if (previous.melBands.size() != melBands.size())
        return;

    for (size_t j = 0; j < melBands.size(); ++j)
        melChange[j] = melBands[j] - previous.melBands[j];

    SpectralStats::compute (melChange, melChangeStats);
}

void SpectralFrame::computeCepstrum (FFTProcessor& transform, int row,
                                     std::vector<float>& workA, std::vector<float>& workB)
{
    computeCepstrum (transform, row == 0 ? melBands : melChange, row, workA, workB);
}

void SpectralFrame::computeCepstrum (FFTProcessor& transform, const std::vector<float>& input, int row,
                                     std::vector<float>& workA, std::vector<float>& workB)
{
    if (row != 0 && row != 1)
        return;

    auto& cepstrum = row == 0 ? cepstrum0 : cepstrum1;
    auto& stats = row == 0 ? cepstrum0Stats : cepstrum1Stats;
    auto& mask = row == 0 ? mask0 : mask1;

    std::fill (cepstrum.begin(), cepstrum.end(), 0.0f);

    const int m = transform.getFftSize();
    const int h = m / 2;
    const int q = m / 4;
    const int count = std::min (q, (int) cepstrum.size());

    if (h < 1)
    {
        SpectralStats::compute (cepstrum, stats);
        mask.assign ((size_t) std::max (0, count), false);
        return;
    }

    if ((int) workA.size() < 2 * m) workA.resize ((size_t) (2 * m));
    if ((int) workB.size() < m)     workB.resize ((size_t) m);

    // The mirrored sequence makes the transform a cosine transform of the input.
    for (int k = 0; k < h; ++k)
    {
        const float v = (size_t) k < input.size() ? input[(size_t) k] : 0.0f;
        workB[(size_t) k] = v;
        workB[(size_t) (2 * h - 1 - k)] = v;
    }

    std::copy (workB.begin(), workB.begin() + 2 * h, workA.begin());
    std::fill (workA.begin() + 2 * h, workA.end(), 0.0f);

    if (! transform.transformRealForward (workA.data(), (int) workA.size(), true))
    {
        SpectralStats::compute (cepstrum, stats);
        mask.assign ((size_t) std::max (0, count), false);
        return;
    }

    for (int i = 1; i < count; ++i)
    {
        const double theta = -pi * i / (2.0 * h);
        const double re = workA[(size_t) (2 * i)];
        const double im = workA[(size_t) (2 * i + 1)];
        cepstrum[(size_t) i] = (float) (re * std::cos (theta) - im * std::sin (theta));
    }

    SpectralStats::compute (cepstrum, stats);

    // Centred on sum / h rather than the coefficient mean, so masks stay comparable with those of
    // stored fingerprints; with no spread at all nothing is an outlier.
    const double centre = (double) stats.sum / h;
    mask.assign ((size_t) std::max (0, count), false);

    if (stats.stdDev != 0.0f)
        for (int i = 0; i < count; ++i)
            mask[(size_t) i] = std::abs (((double) cepstrum[(size_t) i] - centre) / stats.stdDev) >= 1.0;
}

void SpectralFrame::computeOnsetOffset()
{
    const size_t n = std::min (samples.size(), onsetRise.size());
    double envelope = 0.0, previousRoot = 0.0, bestRise = 0.0;
    int best = 0;

    for (size_t i = 0; i < n; ++i)
    {
        const double x = samples[i];
        envelope = envelope * (1.0 - 1.0 / 64.0) + x * x / 64.0;
        const double root = std::sqrt (envelope);
        const double rise = root - previousRoot;
        onsetRise[i] = (float) rise;
        previousRoot = root;

        if (rise > bestRise)
        {
            bestRise = rise;
            best = (int) i;
        }
    }

    onsetOffset = best;
}
