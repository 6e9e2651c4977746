#include "engine/SpectralFrame.h"
#include "engine/FFTProcessor.h"
#include "framework/DataRoot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double twoPi = 2.0 * pi;

    /** The statistics add many small values to a large one. Float values summed in double
        precision keep the rounding of arrays this long (a few thousand values) far below what a
        float result can show, which is what compensating the sum was for, at a quarter of the
        cost of a compensated (Kahan) sum's chain of dependent additions. */
    struct RunningSum
    {
        double sum = 0.0;

        void add (double v) noexcept        { sum += v; }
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

    RunningSum sum, squares;
    double positiveSquares = 0.0, absSum = 0.0, absWeighted = 0.0, squareWeighted = 0.0;
    int maxIndex = 0, minIndex = 0;

    // The sum of ln (x^2) for the flatness, through mantissas and exponents read off the values'
    // bits: one logarithm for the whole array instead of one per value. A zero value makes the
    // geometric mean 0.
    double mantissas = 1.0;
    long exponents = 0;
    bool anyZero = false;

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

        juce::uint32 bits;
        const float magnitude = std::abs (x[i]);
        std::memcpy (&bits, &magnitude, sizeof (bits));
        const auto exponentBits = (int) ((bits >> 23) & 0xff);

        if (exponentBits == 0 || exponentBits == 0xff)
        {
            // Zero, denormal, infinite or NaN: the slow road.
            int e = 0;
            const double m = std::frexp ((double) magnitude, &e);
            anyZero = anyZero || m == 0.0;
            mantissas *= m;
            exponents += e;
        }
        else
        {
            const juce::uint32 mantissaBits = (bits & 0x007fffffu) | (126u << 23);   // in [0.5, 1)
            float m;
            std::memcpy (&m, &mantissaBits, sizeof (m));
            mantissas *= m;
            exponents += exponentBits - 126;
        }

        if (mantissas < 1.0e-200)
        {
            int e = 0;
            mantissas = std::frexp (mantissas, &e);
            exponents += e;
        }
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

    double inSpread = 0.0, energyInSpread = 0.0;

    // Only the values within the spread of the centroid count here.
    const int firstInSpread = std::max (0, (int) std::ceil (centroid - spread));
    const int lastInSpread = std::min (n - 1, (int) std::floor (centroid + spread));

    for (int i = firstInSpread; i <= lastInSpread; ++i)
    {
        const double v = x[i];

        if (std::abs (centroid - i) <= spread)
        {
            inSpread += v;
            energyInSpread += v * v;
        }
    }

    const double logSum = anyZero ? -std::numeric_limits<double>::infinity()
                                  : 2.0 * (std::log (mantissas) + (double) exponents * 0.69314718055994530942);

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
    bins.resize (n / 2);
    magnitudeChange.resize (n / 2);
    samples.resize (2 * n);
    onsetRise.resize (2 * n);

    melBands.resize (b);
    melChange.resize (b);
    melPhase.resize (b);
    melSpare.resize (b);
    cepstrum0.resize (b / 2);
    cepstrum1.resize (b / 2);
    bodyCepstrum.resize (b / 2);

    reset();
}

void SpectralFrame::reset()
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), Complex());
    onsetOffset = 0;
    hitLevel = 0.0f;
    hitShape.fill (0.0f);
    levelShape.fill (0.0f);
    mask0.clear();
    hitFlag = false;
    hasBody = false;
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
        hasBody = other.hasBody;
        bodyCepstrum = other.bodyCepstrum;
        bodyMask = other.bodyMask;

        cepstrum0 = other.cepstrum0;
        cepstrum0Stats = other.cepstrum0Stats;
        mask0 = other.mask0;
        cepstrum1 = other.cepstrum1;
        cepstrum1Stats = other.cepstrum1Stats;
        mask1 = other.mask1;

        bins = other.bins;
        hitFlag = other.hitFlag;
        onsetOffset = other.onsetOffset;
        hitLevel = other.hitLevel;
        hitShape = other.hitShape;
        levelShape = other.levelShape;
    }

    fresh = false;
    marked = false;
    matchCount = 0;
    compareCount = 0;
}

void SpectralFrame::copyBandsFrom (const SpectralFrame& other)
{
    if (&other == this)
        return;

    melBands = other.melBands;
    melChange = other.melChange;
    melStats = other.melStats;
    melChangeStats = other.melChangeStats;
    cepstrum0 = other.cepstrum0;
    cepstrum0Stats = other.cepstrum0Stats;
    mask0 = other.mask0;
    cepstrum1 = other.cepstrum1;
    cepstrum1Stats = other.cepstrum1Stats;
    mask1 = other.mask1;
    melSpare = other.melSpare;
    hasBody = other.hasBody;
    bodyCepstrum = other.bodyCepstrum;
    bodyMask = other.bodyMask;
    position = other.position;
    length = other.length;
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
    spectrumChanged();
}

void SpectralFrame::spectrumChanged()
{
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i].magnitude = std::sqrt (std::norm (spectrum[i]));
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

    RunningSum sum, squares;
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

void SpectralFrame::computeChange (const SpectralFrame& previous, bool withStatistics)
{
    const size_t previousBins = previous.bins.size();

    for (size_t j = 0; j < bins.size(); ++j)
    {
        const float previousMagnitude = j < previousBins ? previous.bins[j].magnitude : 0.0f;
        bins[j].magnitudeChange = bins[j].magnitude - previousMagnitude;
        magnitudeChange[j] = bins[j].magnitudeChange;
    }

    if (withStatistics)
        SpectralStats::compute (magnitudeChange, changeStats);
}

void SpectralFrame::computePhases (const SpectralFrame* previous, float hopSamples, double sampleRate)
{
    std::vector<float> bands (melPhase.size());
    mapToMelBands (spectrum.data(), getFftSize(), sampleRate, bands.data(), melPhase.data(), getNumBands(), true);

    const int n = getFftSize();
    const size_t previousBins = previous != nullptr ? previous->bins.size() : 0;

    for (size_t j = 0; j < bins.size(); ++j)
    {
        auto& bin = bins[j];
        bin.phase = std::atan2 (spectrum[j].imag(), spectrum[j].real());

        const double previousPhase = j < previousBins ? std::atan2 (previous->spectrum[j].imag(), previous->spectrum[j].real()) : 0.0;
        const double d = std::fmod ((double) bin.phase - previousPhase + twoPi, twoPi);
        const double e = std::fmod ((double) j / (double) n * twoPi * (double) hopSamples, twoPi);

        bin.phaseDifference = (float) d;
        bin.phaseDeviation = (float) ((e - d) / pi);
    }
}

void MelFilterbank::build (int fftSize, double sampleRate, int numBands)
{
    size = fftSize;
    rate = sampleRate;
    numBands = std::max (0, numBands);

    firstBin.assign ((size_t) numBands, 0);
    firstWeight.assign ((size_t) numBands + 1, 0);
    hasBins.assign ((size_t) numBands, false);
    weights.clear();

    const int half = fftSize / 2;

    if (half <= 0 || ! (sampleRate > 0.0))
        return;

    const auto& range = Globals::getFrequencyRange();
    auto hz = [&range] (double position)
    {
        return (double) range.convertFrom0to1 ((float) std::min (1.0, std::max (0.0, position)));
    };

    const double nyquist = sampleRate * 0.5;
    const double b = (double) numBands;

    for (int j = 0; j < numBands; ++j)
    {
        firstWeight[(size_t) j] = (int) weights.size();

        const double c = hz (j / b);
        double lower = hz ((j - 1) / b);
        double upper = hz ((j + 1) / b);

        if (j == 0)
            lower = 2.0 * c - upper;

        if (j == numBands - 1)
            upper = 2.0 * c - lower;

        const double first = std::ceil (lower / nyquist * half);
        const double last = std::floor (upper / nyquist * half);

        if (first > last)
            continue;

        const int k0 = (int) std::max (0.0, first);
        const int k1 = (int) std::min ((double) (half - 1), last);
        firstBin[(size_t) j] = k0;

        for (int k = k0; k <= k1; ++k)
        {
            const double f = (double) k / half * nyquist;
            double w = 0.0;

            if (f <= c)
                w = c - lower > 0.0 ? 1.0 - (c - f) / (c - lower) : 0.0;
            else
                w = upper - c > 0.0 ? 1.0 - (f - c) / (upper - c) : 0.0;

            // Bins outside the triangle keep a weight of 0 so each band's weights stay contiguous.
            weights.push_back ((float) std::max (0.0, w));
        }

        hasBins[(size_t) j] = k1 >= k0;
    }

    firstWeight[(size_t) numBands] = (int) weights.size();
}

void MelFilterbank::apply (const std::complex<float>* spectrumValues, float* bands, float* phases, bool logarithmic) const noexcept
{
    const int numBands = getNumBands();

    if (bands == nullptr || numBands <= 0)
        return;

    const float silent = logarithmic ? SpectralFrame::silentBand : 0.0f;
    const double scale = size >= 2 ? 2.0 / (double) size : 0.0;     // a full-scale sine gives 1
    int firstHeard = -1;

    for (int j = 0; j < numBands; ++j)
    {
        if (spectrumValues == nullptr || ! hasBins[(size_t) j])
        {
            bands[j] = j > 0 ? bands[j - 1] : silent;

            if (phases != nullptr)
                phases[j] = j > 0 ? phases[j - 1] : 0.0f;

            continue;
        }

        const float* w = weights.data() + firstWeight[(size_t) j];
        const int count = firstWeight[(size_t) j + 1] - firstWeight[(size_t) j];
        const auto* x = spectrumValues + firstBin[(size_t) j];
        double weighted = 0.0, re = 0.0, im = 0.0;

        for (int k = 0; k < count; ++k)
        {
            weighted += w[k] * std::sqrt (std::norm (x[k]));

            if (phases != nullptr)
            {
                re += w[k] * x[k].real();
                im += w[k] * x[k].imag();
            }
        }

        weighted *= scale;

        if (std::isnan (weighted))
            weighted = 0.0;

        bands[j] = logarithmic ? (float) std::log10 (std::max (weighted, (double) SpectralFrame::silentLevel)) : (float) weighted;

        if (phases != nullptr)
            phases[j] = (float) std::atan2 (im, re);

        if (firstHeard < 0)
            firstHeard = j;
    }

    // The lowest bands are narrower than a bin at small sizes and hold none; they take the first
    // band that does, so a frame's shape does not start with a step down to the floor.
    for (int j = 0; j < firstHeard; ++j)
    {
        bands[j] = bands[firstHeard];

        if (phases != nullptr)
            phases[j] = phases[firstHeard];
    }
}

void MelFilterbank::applyToMagnitudes (const float* magnitudes, int stride, float* bands, bool logarithmic) const noexcept
{
    const int numBands = getNumBands();

    if (bands == nullptr || numBands <= 0)
        return;

    const float silent = logarithmic ? SpectralFrame::silentBand : 0.0f;
    const double scale = size >= 2 ? 2.0 / (double) size : 0.0;
    int firstHeard = -1;

    for (int j = 0; j < numBands; ++j)
    {
        if (magnitudes == nullptr || ! hasBins[(size_t) j])
        {
            bands[j] = j > 0 ? bands[j - 1] : silent;
            continue;
        }

        const float* w = weights.data() + firstWeight[(size_t) j];
        const int count = firstWeight[(size_t) j + 1] - firstWeight[(size_t) j];
        const float* m = magnitudes + (size_t) firstBin[(size_t) j] * (size_t) stride;
        double weighted = 0.0;

        for (int k = 0; k < count; ++k)
            weighted += w[k] * m[(size_t) k * (size_t) stride];

        weighted *= scale;

        if (std::isnan (weighted))
            weighted = 0.0;

        bands[j] = logarithmic ? (float) std::log10 (std::max (weighted, (double) SpectralFrame::silentLevel)) : (float) weighted;

        if (firstHeard < 0)
            firstHeard = j;
    }

    for (int j = 0; j < firstHeard; ++j)
        bands[j] = bands[firstHeard];
}

void SpectralFrame::mapToMelBands (const Complex* spectrumValues, int fftSize, double sampleRate,
                                   float* bands, float* phases, int numBands, bool logarithmic)
{
    MelFilterbank bank;
    bank.build (fftSize, sampleRate, numBands);
    bank.apply (spectrumValues, bands, phases, logarithmic);
}

void SpectralFrame::computeMelBands (const MelFilterbank& bank)
{
    if (bank.getFftSize() != getFftSize() || bank.getNumBands() != getNumBands())
        std::fill (melBands.begin(), melBands.end(), silentBand);
    else
        bank.applyToMagnitudes (bins.empty() ? nullptr : &bins[0].magnitude, (int) (sizeof (Bin) / sizeof (float)), melBands.data(), true);

    SpectralStats::compute (melBands, melStats);
}

void SpectralFrame::computeMelBands (double sampleRate)
{
    MelFilterbank bank;
    bank.build (getFftSize(), sampleRate, getNumBands());
    computeMelBands (bank);
}

float SpectralFrame::getMelChangeVarianceDb() const noexcept
{
    const double v = melChangeStats.variance;
    return v > 0.0 ? (float) std::max (-100.0, 10.0 * std::log10 (v)) : -100.0f;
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
    if (row == 0)
        cepstrumOf (transform, input, cepstrum0, cepstrum0Stats, mask0, workA, workB);
    else if (row == 1)
        cepstrumOf (transform, input, cepstrum1, cepstrum1Stats, mask1, workA, workB);
}

void SpectralFrame::setBody (const std::vector<float>& bands, FFTProcessor& transform,
                             std::vector<float>& workA, std::vector<float>& workB)
{
    if (bands.size() != melSpare.size())
        return;

    if (&bands != &melSpare)
        std::copy (bands.begin(), bands.end(), melSpare.begin());

    SpectralStats ignored;
    cepstrumOf (transform, melSpare, bodyCepstrum, ignored, bodyMask, workA, workB);
    hasBody = true;
}

void SpectralFrame::cepstrumOf (FFTProcessor& transform, const std::vector<float>& input,
                                std::vector<float>& cepstrum, SpectralStats& stats, std::vector<bool>& mask,
                                std::vector<float>& workA, std::vector<float>& workB)
{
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

int SpectralFrame::findSteepestRise (const float* x, int n, float* rise) noexcept
{
    if (x == nullptr || n <= 0)
        return 0;

    double envelope = 0.0, previousRoot = 0.0, bestRise = 0.0;
    int best = 0;

    for (int i = 0; i < n; ++i)
    {
        envelope = envelope * (1.0 - 1.0 / 64.0) + (double) x[i] * x[i] / 64.0;
        const double root = std::sqrt (envelope);
        const double r = root - previousRoot;
        previousRoot = root;

        if (rise != nullptr)
            rise[i] = (float) r;

        if (r > bestRise)
        {
            bestRise = r;
            best = i;
        }
    }

    return best;
}

void SpectralFrame::computeOnsetOffset()
{
    const size_t n = std::min (samples.size(), onsetRise.size());
    onsetOffset = findSteepestRise (samples.data(), (int) n, onsetRise.data());
}
