#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/**
    A grid of single-cycle wave tables: levels of decreasing bandwidth, each holding one column per
    skew setting. Sample s of column c at level v is element L * (c + C * v) + s.

    Filled once by whoever renders it, then marked ready; after that it is only read, so readers
    check isReady() and never lock.
*/
struct WavetableGrid : public juce::ReferenceCountedObject
{
    using Ptr = juce::ReferenceCountedObjectPtr<WavetableGrid>;

    WavetableGrid() = default;

    WavetableGrid (int samplesPerCycleToUse, int numColumnsToUse, int numLevelsToUse)
        : samplesPerCycle (juce::jmax (0, samplesPerCycleToUse)),
          numColumns (juce::jmax (0, numColumnsToUse)),
          numLevels (juce::jmax (0, numLevelsToUse)),
          samples ((size_t) samplesPerCycle * (size_t) numColumns * (size_t) numLevels, 0.0f)
    {
    }

    bool isReady() const noexcept                           { return ready.load (std::memory_order_acquire); }
    void markReady() noexcept                               { ready.store (true, std::memory_order_release); }

    const float* getRow (int column, int level) const noexcept
    {
        return samples.data() + (size_t) samplesPerCycle * ((size_t) column + (size_t) numColumns * (size_t) level);
    }

    float* getRow (int column, int level) noexcept
    {
        return samples.data() + (size_t) samplesPerCycle * ((size_t) column + (size_t) numColumns * (size_t) level);
    }

    const int samplesPerCycle = 0;   // L
    const int numColumns = 0;        // C
    const int numLevels = 0;
    std::vector<float> samples;

private:
    std::atomic<bool> ready { false };

    JUCE_DECLARE_NON_COPYABLE (WavetableGrid)
};
