#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>

/**
    A bounded queue of voice starts and stops that any number of threads fill and the audio thread
    drains. Neither side ever waits: a writer that finds the queue full drops its entry, and a
    reader sees an entry only once its writer has finished it.
*/
class TriggerInbox
{
public:
    /** One queued start or stop. */
    struct Entry
    {
        float clipPosition = 0.0f;  // samples from the clip start
        float blockOffset = 0.0f;   // samples from the start of the block it is rendered in
        float gain = 0.0f;          // launch velocity 0..1; 0 for a stop
        bool isStop = false;
    };

    static constexpr int capacity = 64;

    TriggerInbox();

    /** False when the queue is full. */
    bool push (const Entry& e) noexcept;

    /** Takes the oldest entry; false when none is complete. Single reader. */
    bool pop (Entry& e) noexcept;

    /** The reader's view: true when no entry waits, not even one still being written. */
    bool isEmpty() const noexcept       { return writeIndex.load (std::memory_order_acquire) == readIndex; }

private:
    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        Entry entry;
    };

    std::array<Cell, capacity> cells;
    std::atomic<size_t> writeIndex { 0 };
    size_t readIndex = 0;

    JUCE_DECLARE_NON_COPYABLE (TriggerInbox)
};
