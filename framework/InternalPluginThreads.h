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

/** The processor's "Preset Searching" thread, one job per start: the folder scan (the preset
    names, each preset file under its normalised name, the library's preset tree as the processor's
    "presets") and, once per searcher, the pack-tree job that fills and tidies the library's preset
    entries. On the master a 400 ms timer asks for a first folder scan and then the pack trees. */
class InternalPlugin::PresetSearcher : public juce::Thread,
                                       private juce::Timer
{
public:
    enum Job { folderScanJob = 1, packTreesJob = 2, noJob = 3 };

    explicit PresetSearcher (InternalPlugin& ownerToUse);
    ~PresetSearcher() override;

    /** Starts a job unless one is running; false when it could not be started. */
    bool startJob (Job newJob);

    void stop (int timeoutMs) { stopTimer(); stopThreadSafely (*this, timeoutMs); }

    void run() override;

    /** Restarts the timer that asks for the first scan and the pack trees (a processor that just
        became the master). */
    void wake()                             { if (! packsBuilt) startTimer (400); }

    bool hasScannedOnce() const noexcept    { return scannedOnce.load(); }
    bool arePacksBuilt() const noexcept     { return packsBuilt.load(); }

    void scanPresetFolders();
    void scanPresetFolder (const juce::File& folder);
    void buildPackTrees();
    void buildPackPresetTree (juce::ValueTree entry);
    void buildPackLists (juce::ValueTree tree);

private:
    void timerCallback() override;

    /** The library's preset tree of the owner, once the library has been read (the reader
        replaces whole categories, so a tree taken earlier would be cut off); invalid when the
        library does not come in time or the thread is asked to exit. */
    juce::ValueTree waitForLibraryTree();

    InternalPlugin& owner;
    std::shared_ptr<MySharedData> shared;
    std::atomic<int> job { noJob };
    std::atomic<bool> scannedOnce { false }, packsBuilt { false };
};
