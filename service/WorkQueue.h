#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** A fixed set of named threads taking jobs from a bounded queue. A job may carry a key (a
    client's address): each key has at most maxPerKey jobs queued or running, so that one client
    cannot take every place. */
class WorkQueue
{
public:
    WorkQueue (const std::string& threadName, int threads, size_t maxQueued, size_t maxPerKey = 0);
    ~WorkQueue();

    WorkQueue (const WorkQueue&) = delete;
    WorkQueue& operator= (const WorkQueue&) = delete;

    enum class Posted { yes, queueFull, keyFull, stopped };

    Posted post (std::function<void()> job, const std::string& key = {});

    /** Runs the jobs already queued, then ends the threads; later posts are refused. */
    void stop();

private:
    struct Job
    {
        std::function<void()> run;
        std::string key;
    };

    void work();

    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> jobs;
    std::map<std::string, size_t> perKey;
    std::vector<std::thread> threads;
    size_t maxQueued, maxPerKey;
    bool stopping = false;
};
