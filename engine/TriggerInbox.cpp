/*
 * Lock-free ring: a writer claims a ticket by advancing writeIndex, fills the cell the ticket maps
 * to and publishes it through the cell's sequence. The single reader takes cells in ticket order
 * and hands them back for the next lap.
 */
#include "engine/TriggerInbox.h"

// A cell's sequence tells its state: equal to a writer's ticket when free for it, ticket + 1 once
// written, ticket + capacity once read again.
TriggerInbox::TriggerInbox()
{
    for (size_t i = 0; i < (size_t) capacity; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

bool TriggerInbox::push (const Entry& e) noexcept
{
    size_t ticket = writeIndex.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& cell = cells[ticket % (size_t) capacity];
        const size_t seq = cell.sequence.load (std::memory_order_acquire);
        const auto diff = (std::ptrdiff_t) seq - (std::ptrdiff_t) ticket;

        if (diff == 0)
        {
            if (writeIndex.compare_exchange_weak (ticket, ticket + 1, std::memory_order_relaxed))
            {
                cell.entry = e;
                // Release order, paired with the acquire load in pop, makes the entry visible
                // before the number that announces it.
                cell.sequence.store (ticket + 1, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
        {
            // The cell still holds last lap's entry: ticket 64 finds 1 in cell 0 until pop stores
            // 64.
            return false;
        }
        else
        {
            ticket = writeIndex.load (std::memory_order_relaxed);
        }
    }
}

bool TriggerInbox::pop (Entry& e) noexcept
{
    auto& cell = cells[readIndex % (size_t) capacity];
    const size_t seq = cell.sequence.load (std::memory_order_acquire);

    if (seq != readIndex + 1)
        return false;

    e = cell.entry;
    cell.sequence.store (readIndex + (size_t) capacity, std::memory_order_release);
    ++readIndex;
    return true;
}
