#include "WorkQueue.h"

#include <pthread.h>

WorkQueue::WorkQueue (const std::string& threadName, int count, size_t maxQueuedJobs, size_t maxJobsPerKey)
    : maxQueued (maxQueuedJobs), maxPerKey (maxJobsPerKey)
{
    for (int i = 0; i < count; ++i)
    {
        threads.emplace_back ([this] { work(); });
        pthread_setname_np (threads.back().native_handle(), threadName.substr (0, 15).c_str());
    }
}

WorkQueue::~WorkQueue()
{
    stop();
}

WorkQueue::Posted WorkQueue::post (std::function<void()> job, const std::string& key)
{
    {
        std::lock_guard<std::mutex> l (lock);

        if (stopping)
            return Posted::stopped;

        if (jobs.size() >= maxQueued)
            return Posted::queueFull;

        if (! key.empty() && maxPerKey > 0)
        {
            auto& n = perKey[key];

            if (n >= maxPerKey)
                return Posted::keyFull;

            ++n;
        }

        jobs.push_back ({ std::move (job), key });
    }

    ready.notify_one();
    return Posted::yes;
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

            job = std::move (jobs.front());
            jobs.pop_front();
        }

        job.run();

        if (! job.key.empty() && maxPerKey > 0)
        {
            std::lock_guard<std::mutex> l (lock);
            auto found = perKey.find (job.key);

            if (found != perKey.end() && --found->second == 0)
                perKey.erase (found);
        }
    }
}
