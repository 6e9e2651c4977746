#pragma once

#include "framework/InternalPlugin.h"

/** Stops a worker thread without ever killing it: a killed thread can leave a lock held for good.
    It is asked to exit and waited for; past the time-out the wait goes on, with a note in the log. */
inline void stopThreadSafely (juce::Thread& thread, int timeoutMs)
{
    if (! thread.isThreadRunning())
        return;

    thread.signalThreadShouldExit();
    thread.notify();

    if (! thread.waitForThreadToExit (timeoutMs))
    {
        DBG ("\"" << thread.getThreadName() << "\" is slow to stop; waiting for it");
        thread.waitForThreadToExit (-1);
    }
}

/** The processor's "Plug Load-Save Thread": restores sessions and loads settings away from the
    host's threads, one job at a time. */
class InternalPlugin::PlugLoadSave : public juce::Thread
{
public:
    explicit PlugLoadSave (InternalPlugin& ownerToUse)
        : juce::Thread ("Plug Load-Save Thread"), owner (ownerToUse) {}

    ~PlugLoadSave() override { stop (10000); }

    void startJob (int newJob, juce::ValueTree tree)
    {
        jobTree = tree;
        job = newJob;
        startThread();
    }

    void stop (int timeoutMs) { stopThreadSafely (*this, timeoutMs); }

    /** The job in progress, or -1 when the thread is idle. */
    int getRunningJob() const { return isThreadRunning() ? job.load() : -1; }

    void run() override;

private:
    InternalPlugin& owner;
    juce::ValueTree jobTree;
    std::atomic<int> job { -1 };
};

/** The processor's "Preset Searching" thread: scans the preset folders into the preset tree. */
class InternalPlugin::PresetSearcher : public juce::Thread
{
public:
    enum Job { folderScanJob = 1 };

    explicit PresetSearcher (InternalPlugin& ownerToUse)
        : juce::Thread ("Preset Searching"), owner (ownerToUse) {}

    ~PresetSearcher() override { stop (3000); }

    void startJob (Job newJob)
    {
        job = newJob;
        startThread();
    }

    void stop (int timeoutMs) { stopThreadSafely (*this, timeoutMs); }

    void run() override;

private:
    InternalPlugin& owner;
    std::atomic<int> job { folderScanJob };
};
