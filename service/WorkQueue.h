#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

/** A fixed set of named threads taking jobs from a bounded queue. A job may carry a key (a
    client's address): each key has at most maxPerKey jobs queued or running, so that one client
    cannot take every place, and the more places its key holds when it comes, the further back
    it waits. A job may also carry a rank, before all that: lower ranks run first. A job posted
    to a full queue takes the place of the last one that would run after it, which is then put
    aside (its displaced() runs instead). */
class WorkQueue
{
public:
    WorkQueue (const std::string& threadName, int threads, size_t maxQueued, size_t maxPerKey = 0);
    ~WorkQueue();

    WorkQueue (const WorkQueue&) = delete;
    WorkQueue& operator= (const WorkQueue&) = delete;

    enum class Posted { yes, queueFull, keyFull, stopped };

    Posted post (std::function<void()> job, const std::string& key = {}, int64_t rank = 0, std::function<void()> displaced = {});

    /** Runs the jobs already queued, then ends the threads; later posts are refused. */
    void stop();

private:
    struct Job
    {
        std::function<void()> run, displaced;
        std::string key;
    };

    struct Order
    {
        int64_t rank;
        size_t held;        // places its key held when it came
        uint64_t coming;

        bool operator< (const Order& o) const
        {
            return std::tie (rank, held, coming) < std::tie (o.rank, o.held, o.coming);
        }
    };

    void work();
    /** The places a key holds (jobs queued or running); under the lock. */
    size_t held (const std::string& key) const;
    void release (const std::string& key);

    std::mutex lock;
    std::condition_variable ready;
    std::map<Order, Job> jobs;
    uint64_t posted = 0;
    std::map<std::string, size_t> perKey;
    std::vector<std::thread> threads;
    size_t maxQueued, maxPerKey;
    bool stopping = false;
};
