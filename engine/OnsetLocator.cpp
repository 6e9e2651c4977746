#include "engine/OnsetLocator.h"

#include <cmath>

void OnsetLocator::prepare (double sampleRate, int maximumLength)
{
    juce::ignoreUnused (maximumLength);

    // About 3 ms, a power of two: short enough to place an attack, long enough to see its band.
    const int order = juce::jlimit (5, 12, (int) std::ceil (std::log2 (juce::jmax (32.0, 0.003 * sampleRate))));
    windowLength = 1 << order;
    hop = juce::jmax (1, windowLength / 8);

    fft = std::make_unique<juce::dsp::FFT> (order);
    window.resize ((size_t) windowLength);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) windowLength,
                                                               juce::dsp::WindowingFunction<float>::hann, false);
    work.assign ((size_t) (2 * windowLength), 0.0f);

    // Log-spaced bands from 150 Hz to 20 kHz (or the Nyquist frequency).
    const int half = windowLength / 2;
    const double top = juce::jmin (20000.0, 0.5 * sampleRate);
    bandEdges.resize (numBands + 1);

    for (int b = 0; b <= numBands; ++b)
    {
        const double hz = 150.0 * std::pow (top / 150.0, (double) b / numBands);
        bandEdges[(size_t) b] = juce::jlimit (1, half, (int) std::round (hz / sampleRate * windowLength));
    }

    for (int b = 1; b <= numBands; ++b)
        bandEdges[(size_t) b] = juce::jmax (bandEdges[(size_t) b], bandEdges[(size_t) b - 1] + 1);

    history.assign ((size_t) ((windowLength / hop + 1) * numBands), 0.0f);
}

int OnsetLocator::locate (const float* x, int n) noexcept
{
    lastRise = 0.0f;

    if (fft == nullptr || x == nullptr || n < 2 * windowLength)
        return 0;

    const int half = windowLength / 2;
    const int stepsPerWindow = windowLength / hop;
    float strongest = 0.0f;
    int best = 0, count = 0;

    for (int start = 0; start + windowLength <= n; start += hop, ++count)
    {
        for (int i = 0; i < windowLength; ++i)
            work[(size_t) i] = x[start + i] * window[(size_t) i];

        std::fill (work.begin() + windowLength, work.end(), 0.0f);
        fft->performFrequencyOnlyForwardTransform (work.data(), true);

        // The bands of this window go into the ring the later windows compare with.
        auto* bands = history.data() + (size_t) ((count % (stepsPerWindow + 1)) * numBands);

        for (int b = 0; b < numBands; ++b)
        {
            float sum = 0.0f;

            for (int k = bandEdges[(size_t) b]; k < juce::jmin (half, bandEdges[(size_t) b + 1]); ++k)
                sum += work[(size_t) k];

            // Relative to a full-scale sine, floored 80 dB below it like the analysis bands.
            bands[b] = std::log10 (juce::jmax (1.0e-4f, sum * 2.0f / (float) windowLength));
        }

        // Against the window just before this one: an attack rises over its whole length there,
        // while a slow swell or a glide rises little.
        if (count < stepsPerWindow)
            continue;

        const auto* before = history.data() + (size_t) (((count - stepsPerWindow) % (stepsPerWindow + 1)) * numBands);
        float rise = 0.0f;

        for (int b = 0; b < numBands; ++b)
            rise += juce::jmax (0.0f, bands[b] - before[b]);

        if (rise > strongest)
        {
            strongest = rise;
            best = start;
        }
    }

    lastRise = strongest;

    // The window rises most when the attack reaches the middle of its first half.
    return strongest > 0.0f ? juce::jlimit (0, n - 1, best + half / 2) : 0;
}
