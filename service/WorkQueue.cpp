/*
 * Runs posted jobs on a fixed set of threads, ordered by rank, then by the places the job's key
 * held, then by arrival. Posting counts a place for the key, which is given back once the job has
 * run or was pushed out of a full queue. The queue, the counts and the stop flag are shared under
 * one lock, while jobs and displaced callbacks run outside it. Stopping lets the threads empty the
 * queue, then joins them.
 */
#include "WorkQueue.h"

#include <pthread.h>

WorkQueue::WorkQueue (const std::string& threadName, int count, size_t maxQueuedJobs, size_t maxJobsPerKey)
    : maxQueued (maxQueuedJobs), maxPerKey (maxJobsPerKey)
{
    for (int i = 0; i < count; ++i)
    {
        threads.emplace_back ([this] { work(); });
        // Linux refuses thread names longer than 15 characters, so the rest is cut off.
        pthread_setname_np (threads.back().native_handle(), threadName.substr (0, 15).c_str());
    }
}

WorkQueue::~WorkQueue()
{
    stop();
}

WorkQueue::Posted WorkQueue::post (std::function<void()> job, const std::string& key, int64_t rank, std::function<void()> displaced)
{
    Job aside;

    {
        std::lock_guard<std::mutex> l (lock);

        if (stopping)
            return Posted::stopped;

        if (! key.empty() && maxPerKey > 0)
            if (auto found = perKey.find (key); found != perKey.end() && found->second >= maxPerKey)
                return Posted::keyFull;

        // Behind its rank, a job waits behind the jobs of keys that hold fewer places.
        Order order { rank, held (key), posted++ };

        if (jobs.size() >= maxQueued)
        {
            // Full: the last in order gives way to one that comes before it.
            auto last = std::prev (jobs.end());

            // Arrival is left out, as a newcomer is the latest: with (0, 2) last in the queue, (0,
            // 1) takes its place while (0, 2) is refused.
            if (std::make_pair (last->first.rank, last->first.held) <= std::make_pair (order.rank, order.held))
                return Posted::queueFull;

            aside = std::move (last->second);
            jobs.erase (last);
            release (aside.key);
        }

        if (! key.empty() && maxPerKey > 0)
            ++perKey[key];

        jobs.emplace (order, Job { std::move (job), std::move (displaced), key });
    }

    ready.notify_one();

    // Called after the lock is let go, so it may post again without a deadlock.
    if (aside.displaced)
        aside.displaced();

    return Posted::yes;
}

size_t WorkQueue::held (const std::string& key) const
{
    auto found = key.empty() ? perKey.end() : perKey.find (key);
    return found != perKey.end() ? found->second : 0;
}

void WorkQueue::release (const std::string& key)
{
    if (key.empty() || maxPerKey == 0)
        return;

    auto found = perKey.find (key);

    if (found != perKey.end() && --found->second == 0)
        perKey.erase (found);
}

void WorkQueue::stop()
{
    {
        std::lock_guard<std::mutex> l (lock);

        if (stopping && threads.empty())
            return;

        stopping = true;
    }

    ready.notify_all();

    for (auto& t : threads)
        if (t.joinable())
            t.join();

    threads.clear();
}

void WorkQueue::work()
{
    for (;;)
    {
        Job job;

        {
            std::unique_lock<std::mutex> l (lock);
            ready.wait (l, [this] { return stopping || ! jobs.empty(); });

            if (jobs.empty())
                return;

            job = std::move (jobs.begin()->second);
            jobs.erase (jobs.begin());
        }

        job.run();

        std::lock_guard<std::mutex> l (lock);
        // A running job keeps its key's place until here.
        release (job.key);
    }
}
