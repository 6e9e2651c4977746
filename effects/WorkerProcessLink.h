#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** The coordinator's side of a link to a worker process: the program started with a command-line
    id and a message pipe, speaking the framework's coordinator-and-worker protocol, so the worker
    is a plain juce::ChildProcessWorker.

    It stands in for juce::ChildProcessCoordinator, whose process start (fork and exec) hands the
    worker every descriptor of this process (a child the worker leaves behind then holds this
    program's sound-server sockets), sends its error output nowhere and ends only the worker
    itself. Here the worker starts in a process group of its own with only its standard streams
    (input and output from the null device, this process's error output); every process below
    it (the worker adopts its orphans, so one in a session of its own stays there too) and its
    whole group are ended with it, and its exit status is read: one that ended badly by itself
    is reported on the error output.

    Callbacks arrive on the link's threads (its reader and its ping), never on the message thread,
    so a link keeps working while the message loop is stopped (at the program's quit).
*/
class WorkerProcessLink
{
public:
    WorkerProcessLink();

    /** Ends the worker and its group, as endWorkerProcess (0) does. */
    virtual ~WorkerProcessLink();

    /** Starts the program with "--<id>:<pipe>" and links to it. The link's reads give up after
        timeoutMs without a message, and the worker counts as lost when it answers no ping for
        that long. False when it could not start or link (a started process is ended then). */
    bool launchWorkerProcess (const juce::File& program, const juce::String& commandLineId, int timeoutMs);

    /** False when there is no link or the message could not be written. */
    bool sendMessageToWorker (const juce::MemoryBlock& message);

    /** Ends the link, every process below the worker, its whole process group and the worker,
        and collects it. The processes below go first, while the worker still holds them: an idle
        worker given a grace period is then asked to quit and may end by itself within it; any
        other is stopped before and killed after. Nothing the worker started outlives it. Safe to
        call more than once. */
    void endWorkerProcess (int graceMs);

    /** Whether the worker process has ended (it stays uncollected until endWorkerProcess). */
    bool hasWorkerEnded() const;

    /** The worker's process id while it runs, else 0. */
    int getProcessId() const noexcept                   { return processId; }

    virtual void handleMessageFromWorker (const juce::MemoryBlock& message) = 0;

    /** The worker went away, or stopped answering pings. At most once per launch. */
    virtual void handleConnectionLost() {}

private:
    struct Connection;
    friend struct Connection;

    void reportLoss();

    std::unique_ptr<Connection> connection;
    int processId = 0;
    std::atomic<bool> lossReported { false };

    JUCE_DECLARE_NON_COPYABLE (WorkerProcessLink)
};
