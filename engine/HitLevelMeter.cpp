#include "engine/HitLevelMeter.h"

#include <cmath>

void HitLevelMeter::prepare (double sampleRate)
{
    // About 20 ms: the attack and the start of the body, before the next sixteenth note.
    const int order = juce::jlimit (6, 13, (int) std::ceil (std::log2 (juce::jmax (64.0, 0.02 * sampleRate))));
    windowLength = 1 << order;

    fft = std::make_unique<juce::dsp::FFT> (order);
    window.resize ((size_t) windowLength);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) windowLength,
                                                               juce::dsp::WindowingFunction<float>::hann, false);
    before.assign ((size_t) (2 * windowLength), 0.0f);
    after.assign ((size_t) (2 * windowLength), 0.0f);

    const int half = windowLength / 2;
    const double top = juce::jmin (16000.0, 0.5 * sampleRate);

    for (int b = 0; b <= numBands; ++b)
    {
        const double hz = 40.0 * std::pow (top / 40.0, (double) b / numBands);
        bandEdges[(size_t) b] = juce::jlimit (1, half, (int) std::round (hz / sampleRate * windowLength));
    }

    bandEdges[(size_t) numBands] = half;

    // The growth is judged over groups of bands at least eight bins wide: a band of one or two
    // bins swings by several dB between any two windows of steady noise.
    constexpr int minimumGroupBins = 8;
    growthGroup.assign ((size_t) half, -1);
    int group = 0, groupStart = bandEdges[0];

    for (int b = 0; b < numBands; ++b)
    {
        for (int k = bandEdges[(size_t) b]; k < bandEdges[(size_t) b + 1]; ++k)
            growthGroup[(size_t) k] = group;

        if (bandEdges[(size_t) b + 1] - groupStart >= minimumGroupBins)
        {
            ++group;
            groupStart = bandEdges[(size_t) b + 1];
        }
    }

    // The last group is only counted when it has bins of its own.
    numGroups = groupStart < bandEdges[(size_t) numBands] ? group + 1 : group;

    // 80 dB below a full-scale sine in its bin (which peaks at N/4 through the Hann window): the
    // rise of a band out of silence counts from there, not from nothing.
    silentEnergy = juce::square (windowLength / 4.0) * 1.0e-8;

    groupBefore.assign ((size_t) group + 1, 0.0);
    groupAfter.assign ((size_t) group + 1, 0.0);
}

HitLevelMeter::Hit HitLevelMeter::measure (const float* x) noexcept
{
    Hit hit;

    if (fft == nullptr || x == nullptr)
        return hit;

    for (int i = 0; i < windowLength; ++i)
    {
        before[(size_t) i] = x[i] * window[(size_t) i];
        after[(size_t) i] = x[windowLength + i] * window[(size_t) i];
    }

    std::fill (before.begin() + windowLength, before.end(), 0.0f);
    std::fill (after.begin() + windowLength, after.end(), 0.0f);
    fft->performFrequencyOnlyForwardTransform (before.data(), true);
    fft->performFrequencyOnlyForwardTransform (after.data(), true);

    double added = 0.0;
    std::array<double, numBands> bands {};
    std::fill (groupBefore.begin(), groupBefore.end(), 0.0);
    std::fill (groupAfter.begin(), groupAfter.end(), 0.0);
    int band = 0;

    for (int k = 1; k < windowLength / 2; ++k)
    {
        const double a = after[(size_t) k], b = before[(size_t) k];
        const double gain = juce::jmax (0.0, a * a - b * b);
        added += gain;

        while (band < numBands - 1 && k >= bandEdges[(size_t) band + 1])
            ++band;

        if (k >= bandEdges[0])
            bands[(size_t) band] += gain;

        if (const int g = growthGroup[(size_t) k]; g >= 0)
        {
            groupBefore[(size_t) g] += b * b;
            groupAfter[(size_t) g] += a * a;
        }
    }

    double risen = 0.0, under = 0.0, risenDb = 0.0;

    for (size_t g = 0; g < groupBefore.size(); ++g)
    {
        if (groupAfter[g] > groupBefore[g])
        {
            risen += groupAfter[g] - groupBefore[g];
            under += groupBefore[g];
            risenDb += 10.0 * std::log10 (juce::jmax (silentEnergy, groupAfter[g]) / juce::jmax (silentEnergy, groupBefore[g]));
        }
    }

    const double bandRise = risenDb / juce::jmax (1, numGroups);
    hit.bandRise = std::isfinite (bandRise) ? (float) bandRise : 0.0f;

    // Over silence any rise is unbounded growth; kept finite for the callers' comparisons.
    const double growth = risen / juce::jmax (1.0e-12, under);
    hit.growth = std::isfinite (growth) ? (float) juce::jmin (1.0e6, growth) : 0.0f;

    if (added > 0.0 && std::isfinite (added))
        for (int b = 0; b < numBands; ++b)
            hit.shape[(size_t) b] = (float) (bands[(size_t) b] / added);

    // A full-scale sine through the Hann window peaks at N/4 in its bin.
    const double level = std::sqrt (added) * 4.0 / (double) windowLength;
    hit.level = std::isfinite (level) ? (float) level : 0.0f;
    return hit;
}
