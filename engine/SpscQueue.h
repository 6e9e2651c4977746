#pragma once

#include <juce_core/juce_core.h>
#include <array>

/**
    A fixed-size queue from one writer thread to one reader thread that neither allocates nor
    locks: the audio thread hands frames to the analysis thread through one, and the analysis
    thread hands timed notes back through another.
*/
template <typename Item, int capacity>
class SpscQueue
{
public:
    /** False (and nothing written) when the queue is full. */
    bool push (const Item& item) noexcept
    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 != 1)
            return false;

        items[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = item;
        return true;
    }

    /** False (item untouched) when the queue is empty. */
    bool pop (Item& item) noexcept
    {
        const auto scope = fifo.read (1);

        if (scope.blockSize1 + scope.blockSize2 != 1)
            return false;

        item = items[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        return true;
    }

    int getNumReady() const noexcept        { return fifo.getNumReady(); }

    /** Drops everything queued; only the reader may call it. */
    void clear() noexcept
    {
        Item ignored;
        while (pop (ignored)) {}
    }

private:
    juce::AbstractFifo fifo { capacity };
    std::array<Item, (size_t) capacity> items {};
};
