#pragma once

#include <juce_core/juce_core.h>

/**
    A float queue from exactly one writer (the audio thread) to exactly one reader (a display
    timer or render thread).

    The writer never blocks or waits: when it offers more than fits, the newest values win the
    offer and whatever does not fit into the free space is dropped. The fifo positions are the only
    state both sides share. setSize is not safe against a concurrent push or read; the owner keeps
    both sides away while it resizes.
*/
class LockFreeQueue : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LockFreeQueue>;

    static constexpr int defaultCapacity = 1000;

    explicit LockFreeQueue (int capacity = defaultCapacity);

    /** New total capacity (at least 1); the storage is zeroed and the queue emptied. Because the
        fifo keeps one slot free, at most capacity - 1 values are ever ready. */
    void setSize (int capacity);

    /** Writer side. Offers the newest min (n, capacity - 1) values and writes, in order, as many
        of them as the free space takes. Returns the number written. */
    int push (const float* values, int n) noexcept;

    /** Reader side. Takes up to n ready values, oldest first; returns the number read. */
    int read (float* destination, int n) noexcept;

    /** Reader side. Drops up to n of the oldest ready values; returns the number dropped. */
    int skip (int n) noexcept;

    /** The number of values ready for the reader. */
    int getNumReady() const noexcept                { return fifo.getNumReady(); }

    /** The room the writer has left. */
    int getFreeSpace() const noexcept               { return fifo.getFreeSpace(); }

    int getCapacity() const noexcept                { return fifo.getTotalSize(); }

private:
    juce::AbstractFifo fifo;
    juce::HeapBlock<float> storage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockFreeQueue)
};
