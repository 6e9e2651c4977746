/*
 * Passes floats between two threads through a ring. The fifo hands out up to two index ranges,
 * push and read copy the floats, and only then is the move reported to the fifo. Storage must
 * match the fifo's total size, since those ranges index it directly.
 */
#include "engine/LockFreeQueue.h"

LockFreeQueue::LockFreeQueue (int capacity)
    : fifo (juce::jmax (1, capacity))
{
    storage.calloc ((size_t) fifo.getTotalSize());
}

void LockFreeQueue::setSize (int capacity)
{
    capacity = juce::jmax (1, capacity);

    // setTotalSize also resets both positions, so the queue starts empty.
    fifo.setTotalSize (capacity);
    storage.calloc ((size_t) capacity);
}

int LockFreeQueue::push (const float* values, int n) noexcept
{
    if (values == nullptr || n <= 0)
        return 0;

    // The fifo keeps one slot free; of a longer offer only the newest values are worth keeping.
    const int offered = juce::jmin (n, fifo.getTotalSize() - 1);
    // With capacity 8 and n = 10, offered is 7 and source starts at values[3]; if only 5 slots are
    // free, values[3] to values[7] go in.
    const float* source = values + (n - offered);

    int start1, size1, start2, size2;
    fifo.prepareToWrite (offered, start1, size1, start2, size2);

    if (size1 > 0)
        std::copy (source, source + size1, storage.get() + start1);

    if (size2 > 0)
        std::copy (source + size1, source + size1 + size2, storage.get() + start2);

    const int written = size1 + size2;
    // Reported after the copy, so the reader never sees slots still being filled.
    fifo.finishedWrite (written);
    return written;
}

int LockFreeQueue::read (float* destination, int n) noexcept
{
    if (destination == nullptr || n <= 0)
        return 0;

    int start1, size1, start2, size2;
    fifo.prepareToRead (n, start1, size1, start2, size2);

    if (size1 > 0)
        std::copy (storage.get() + start1, storage.get() + start1 + size1, destination);

    if (size2 > 0)
        std::copy (storage.get() + start2, storage.get() + start2 + size2, destination + size1);

    const int taken = size1 + size2;
    // Until this call the writer cannot reuse the slots just copied.
    fifo.finishedRead (taken);
    return taken;
}

int LockFreeQueue::skip (int n) noexcept
{
    if (n <= 0)
        return 0;

    int start1, size1, start2, size2;
    fifo.prepareToRead (n, start1, size1, start2, size2);

    const int dropped = size1 + size2;
    fifo.finishedRead (dropped);
    return dropped;
}
