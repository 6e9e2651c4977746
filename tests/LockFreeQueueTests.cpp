// The single-writer float queue from the audio thread to displays: which values a push keeps,
// order across the ring's end, reads and skips, resizing, and one writer against one reader.

#include <gtest/gtest.h>
#include "engine/LockFreeQueue.h"

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
    std::vector<float> ramp (int count, float first)
    {
        std::vector<float> v ((size_t) count);
        std::iota (v.begin(), v.end(), first);
        return v;
    }

    std::vector<float> readAll (LockFreeQueue& q)
    {
        std::vector<float> out ((size_t) q.getCapacity());
        const int n = q.read (out.data(), (int) out.size());
        out.resize ((size_t) n);
        return out;
    }
}

TEST (LockFreeQueue, StartsEmptyWithACapacityOfOneThousand)
{
    LockFreeQueue q;
    EXPECT_EQ (q.getCapacity(), 1000);
    EXPECT_EQ (q.getNumReady(), 0);
    EXPECT_EQ (q.getFreeSpace(), 999);
}

TEST (LockFreeQueue, PushKeepsTheNewestOfferAndWritesWhatFits)
{
    // capacity, values already queued (0, 1, 2, ...), values pushed (1000, 1001, ...),
    // expected number written and the first pushed value that lands in the queue.
    struct Case { int capacity, queued, pushed, written; float firstWritten; };
    const Case cases[] = {
        { 1000, 0, 1500, 999, 1501.0f },   // the newest 999 are offered: 1501 .. 2499
        { 1000, 0,   10,  10, 1000.0f },
        { 1000, 0,  999, 999, 1000.0f },
        { 1000, 0, 1000, 999, 1001.0f },
        {   10, 6,    5,   3, 1000.0f },   // offer 5, room for 3: the first three of the offer
        {   10, 6,   20,   3, 1011.0f },   // offer the newest 9 (1011 .. 1019), room for 3
        {   10, 9,    5,   0, 0.0f },      // full: nothing written
        {    1, 0,    5,   0, 0.0f },      // a queue of one slot never holds a value
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "capacity " << c.capacity << " queued " << c.queued << " pushed " << c.pushed);

        LockFreeQueue q (c.capacity);
        const auto before = ramp (c.queued, 0.0f);
        ASSERT_EQ (q.push (before.data(), c.queued), c.queued);

        const auto offer = ramp (c.pushed, 1000.0f);
        EXPECT_EQ (q.push (offer.data(), c.pushed), c.written);
        EXPECT_EQ (q.getNumReady(), c.queued + c.written);

        const auto got = readAll (q);
        ASSERT_EQ ((int) got.size(), c.queued + c.written);

        for (int i = 0; i < c.queued; ++i)
            EXPECT_EQ (got[(size_t) i], (float) i);

        for (int i = 0; i < c.written; ++i)
            EXPECT_EQ (got[(size_t) (c.queued + i)], c.firstWritten + (float) i);
    }
}

TEST (LockFreeQueue, NothingHappensForEmptyPushesAndReads)
{
    LockFreeQueue q (8);
    const float v[] = { 1.0f, 2.0f };
    EXPECT_EQ (q.push (v, 0), 0);
    EXPECT_EQ (q.push (v, -3), 0);
    EXPECT_EQ (q.push (nullptr, 2), 0);
    EXPECT_EQ (q.getNumReady(), 0);

    ASSERT_EQ (q.push (v, 2), 2);
    float out[2] = { -1.0f, -1.0f };
    EXPECT_EQ (q.read (out, 0), 0);
    EXPECT_EQ (q.read (out, -1), 0);
    EXPECT_EQ (q.getNumReady(), 2);
    EXPECT_EQ (out[0], -1.0f);
}

TEST (LockFreeQueue, AFullQueueStaysConsistentAndRecovers)
{
    LockFreeQueue q (10);
    const auto first = ramp (9, 0.0f);
    ASSERT_EQ (q.push (first.data(), 9), 9);

    const auto more = ramp (4, 50.0f);
    EXPECT_EQ (q.push (more.data(), 4), 0);
    EXPECT_EQ (q.getNumReady(), 9);
    EXPECT_EQ (q.getFreeSpace(), 0);

    float out[4] {};
    ASSERT_EQ (q.read (out, 4), 4);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[3], 3.0f);

    EXPECT_EQ (q.push (more.data(), 4), 4);
    EXPECT_EQ (readAll (q), (std::vector<float> { 4, 5, 6, 7, 8, 50, 51, 52, 53 }));
}

TEST (LockFreeQueue, OrderSurvivesTheRingEnd)
{
    // Writes and reads of 7 values into a ring of 10 cross its end in two pieces most rounds.
    LockFreeQueue q (10);
    float next = 0.0f, expected = 0.0f;

    for (int round = 0; round < 25; ++round)
    {
        const auto block = ramp (7, next);
        ASSERT_EQ (q.push (block.data(), 7), 7);
        next += 7.0f;

        float out[7] {};
        ASSERT_EQ (q.read (out, 7), 7);

        for (float v : out)
            EXPECT_EQ (v, expected++);
    }
}

TEST (LockFreeQueue, ReadTakesAtMostWhatIsReady)
{
    LockFreeQueue q (16);
    const auto v = ramp (5, 1.0f);
    q.push (v.data(), 5);

    float out[10] {};
    EXPECT_EQ (q.read (out, 10), 5);
    EXPECT_EQ (out[4], 5.0f);
    EXPECT_EQ (q.read (out, 10), 0);
}

TEST (LockFreeQueue, SkipDropsTheOldestValues)
{
    LockFreeQueue q (16);
    const auto v = ramp (8, 0.0f);
    q.push (v.data(), 8);

    EXPECT_EQ (q.skip (5), 5);
    EXPECT_EQ (q.skip (0), 0);
    EXPECT_EQ (readAll (q), (std::vector<float> { 5, 6, 7 }));
    EXPECT_EQ (q.skip (4), 0);
}

TEST (LockFreeQueue, SetSizeEmptiesAndResizes)
{
    LockFreeQueue q;
    const auto v = ramp (50, 0.0f);
    q.push (v.data(), 50);

    q.setSize (100);
    EXPECT_EQ (q.getCapacity(), 100);
    EXPECT_EQ (q.getNumReady(), 0);

    const auto w = ramp (150, 0.0f);
    EXPECT_EQ (q.push (w.data(), 150), 99);

    q.setSize (0);
    EXPECT_EQ (q.getCapacity(), 1);
    EXPECT_EQ (q.push (w.data(), 3), 0);
}

TEST (LockFreeQueue, IsSharedByReferenceCount)
{
    LockFreeQueue::Ptr a = new LockFreeQueue (32);
    LockFreeQueue::Ptr b = a;
    EXPECT_EQ (a->getReferenceCount(), 2);
    b = nullptr;
    EXPECT_EQ (a->getReferenceCount(), 1);
}

TEST (LockFreeQueue, OneWriterAndOneReaderSeeAnIncreasingSequence)
{
    // The writer pushes an increasing count in blocks, dropping what does not fit; the reader must
    // see strictly increasing values, never a torn or repeated one.
    LockFreeQueue q (64);
    std::atomic<bool> done { false };
    constexpr int total = 200000;

    std::thread writer ([&]
    {
        float block[13];
        int value = 1;

        while (value <= total)
        {
            for (float& f : block)
                f = (float) value++;

            q.push (block, 13);
        }

        done = true;
    });

    float last = 0.0f;
    int received = 0;
    bool increasing = true;
    float out[20];

    while (! done || q.getNumReady() > 0)
    {
        const int n = q.read (out, 20);

        for (int i = 0; i < n; ++i)
        {
            increasing = increasing && out[i] > last;
            last = out[i];
        }

        received += n;

        if (n == 0)
            std::this_thread::yield();
    }

    writer.join();
    EXPECT_TRUE (increasing);
    EXPECT_GT (received, 0);
    EXPECT_LE (last, (float) (total + 12));
}
