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
}

float HitLevelMeter::measure (const float* x, std::array<float, numBands>* shape) noexcept
{
    if (shape != nullptr)
        shape->fill (0.0f);

    if (fft == nullptr || x == nullptr)
        return 0.0f;

    for (int i = 0; i < windowLength; ++i)
    {
        before[(size_t) i] = x[i] * window[(size_t) i];
        after[(size_t) i] = x[windowLength + i] * window[(size_t) i];
    }

    std::fill (before.begin() + windowLength, before.end(), 0.0f);
    std::fill (after.begin() + windowLength, after.end(), 0.0f);
    fft->performFrequencyOnlyForwardTransform (before.data(), true);
    fft->performFrequencyOnlyForwardTransform (after.data(), true);

    double added = 0.0, beforeEnergy = 0.0, afterEnergy = 0.0;
    std::array<double, numBands> bands {};
    int band = 0;

    for (int k = 1; k < windowLength / 2; ++k)
    {
        const double a = after[(size_t) k], b = before[(size_t) k];
        const double gain = juce::jmax (0.0, a * a - b * b);
        added += gain;
        beforeEnergy += b * b;
        afterEnergy += a * a;

        while (band < numBands - 1 && k >= bandEdges[(size_t) band + 1])
            ++band;

        if (k >= bandEdges[0])
            bands[(size_t) band] += gain;
    }

    if (shape != nullptr && added > 0.0 && std::isfinite (added))
        for (int b = 0; b < numBands; ++b)
            (*shape)[(size_t) b] = (float) (bands[(size_t) b] / added);

    // A full-scale sine through the Hann window peaks at N/4 in its bin.
    const double scale = 4.0 / (double) windowLength;
    const double level = std::sqrt (added) * scale;
    lastBefore = (float) (std::sqrt (beforeEnergy) * scale);
    lastAfter = (float) (std::sqrt (afterEnergy) * scale);
    return std::isfinite (level) ? (float) level : 0.0f;
}
