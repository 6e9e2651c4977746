#include "effects/WorkerProcessLink.h"
#include "effects/ProcessTree.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <fcntl.h>
 #include <spawn.h>
 #include <sys/wait.h>
 #include <unistd.h>

 extern char** environ;
#endif

namespace
{
    // The framework's coordinator-and-worker protocol (juce_ConnectedChildProcess.cpp), which the
    // worker's juce::ChildProcessWorker speaks: the connection's magic header, the start, quit and
    // ping messages, and the command-line form of the pipe's name.
    constexpr juce::uint32 connectionHeader = 0x712baf04;
    constexpr size_t specialMessageSize = 8;
    const char* const startMessage = "__ipc_st";
    const char* const quitMessage  = "__ipc_k_";
    const char* const pingMessage  = "__ipc_p_";

    constexpr int pingIntervalMs = 1000;

    /** How long a killed worker may take to be gone before it is left to the system. */
    constexpr int killWaitMs = 5000;

    juce::MemoryBlock special (const char* text)    { return { text, specialMessageSize }; }

   #if JUCE_LINUX || JUCE_BSD
    /** Waits up to a time for the process to end, without collecting it: a group ended after its
        leader keeps its id only while the leader is not collected. */
    bool waitForEnd (pid_t pid, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

        for (;;)
        {
            siginfo_t info {};
            const auto result = waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT);

            if ((result == 0 && info.si_pid == pid) || (result < 0 && errno != EINTR))
                return true;

            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            juce::Thread::sleep (2);
        }
    }
   #endif
}

//==============================================================================
struct WorkerProcessLink::Connection : public juce::InterprocessConnection,
                                       private juce::Thread
{
    Connection (WorkerProcessLink& linkOwner, int timeout)
        : juce::InterprocessConnection (false, connectionHeader),
          juce::Thread ("Scanner link ping"),
          owner (linkOwner),
          timeoutMs (timeout)
    {
    }

    ~Connection() override
    {
        close();
    }

    void startPinging()
    {
        lastHeard = juce::Time::getMillisecondCounter();
        startThread();
    }

    /** Closing the pipe first ends a write still waiting for the worker to open its end. */
    void close()
    {
        signalThreadShouldExit();
        disconnect (-1, Notify::no);
        notify();
        stopThread (-1);
    }

private:
    void connectionMade() override  {}
    void connectionLost() override  { owner.reportLoss(); }

    void messageReceived (const juce::MemoryBlock& message) override
    {
        lastHeard = juce::Time::getMillisecondCounter();

        if (! message.matches (pingMessage, specialMessageSize))
            owner.handleMessageFromWorker (message);
    }

    void run() override
    {
        // Told to begin once it has opened its end of the pipe (the write waits for that); until
        // then nothing is expected from it.
        bool sent = sendMessage (special (startMessage));
        lastHeard = juce::Time::getMillisecondCounter();

        // A write to a pipe nobody reads any more fails at once: a crashed worker is noticed here.
        while (sent && ! threadShouldExit())
        {
            if (juce::Time::getMillisecondCounter() - lastHeard.load() > (juce::uint32) timeoutMs)
                break;

            wait (pingIntervalMs);
            sent = threadShouldExit() || sendMessage (special (pingMessage));
        }

        if (! threadShouldExit())
            owner.reportLoss();
    }

    WorkerProcessLink& owner;
    const int timeoutMs;
    std::atomic<juce::uint32> lastHeard { 0 };
};

//==============================================================================
WorkerProcessLink::WorkerProcessLink() = default;

WorkerProcessLink::~WorkerProcessLink()
{
    endWorkerProcess (0);
}

void WorkerProcessLink::reportLoss()
{
    if (! lossReported.exchange (true))
        handleConnectionLost();
}

bool WorkerProcessLink::launchWorkerProcess (const juce::File& program, const juce::String& commandLineId, int timeoutMs)
{
    endWorkerProcess (0);
    lossReported = false;

   #if JUCE_LINUX || JUCE_BSD
    // The pipe is there before the worker looks for it.
    const auto pipeName = "p" + juce::String::toHexString (juce::Random().nextInt64());
    auto created = std::make_unique<Connection> (*this, timeoutMs);

    if (! created->createPipe (pipeName, timeoutMs, true))
        return false;

    const auto path = program.getFullPathName().toStdString();
    const auto argument = ("--" + commandLineId + ":" + pipeName).toStdString();
    std::vector<char*> arguments { const_cast<char*> (path.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    // Standard input and output from and to nothing (a host's output is never written to), the
    // error output shared, and nothing else of this process.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    // A group of its own (numbered as the worker), which holds whatever a plug-in starts in it.
    sigset_t noSignals;
    sigemptyset (&noSignals);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, path.c_str(), &actions, &attributes, arguments.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (spawned != 0)
        return false;

    processId = (int) pid;
    connection = std::move (created);
    connection->startPinging();
    return true;
   #else
    juce::ignoreUnused (program, commandLineId, timeoutMs);
    return false;
   #endif
}

bool WorkerProcessLink::hasWorkerEnded() const
{
   #if JUCE_LINUX || JUCE_BSD
    return processId > 0 && waitForEnd ((pid_t) processId, 0);
   #else
    return false;
   #endif
}

bool WorkerProcessLink::sendMessageToWorker (const juce::MemoryBlock& message)
{
    return connection != nullptr && connection->sendMessage (message);
}

void WorkerProcessLink::endWorkerProcess (int graceMs)
{
    // Ending it on purpose is no loss to report.
    lossReported = true;

   #if JUCE_LINUX || JUCE_BSD
    // What its plug-ins started goes first, while the worker (which adopts their orphans) still
    // holds all of it below itself: once the worker is gone, its orphans belong to the system.
    // An idle worker asked to quit is left running meanwhile; any other is stopped first.
    if (processId > 0)
    {
        if (graceMs <= 0)
            ::kill ((pid_t) processId, SIGSTOP);

        ProcessTree::endDescendants (processId, killWaitMs);
    }
   #endif

    if (connection != nullptr)
    {
        if (graceMs > 0)
            connection->sendMessage (special (quitMessage));

        connection->close();
        connection.reset();
    }

   #if JUCE_LINUX || JUCE_BSD
    const auto pid = (pid_t) std::exchange (processId, 0);

    if (pid <= 0)
        return;

    const bool endedByItself = graceMs > 0 && waitForEnd (pid, graceMs);

    if (graceMs > 0 && ! endedByItself)
    {
        ::kill (pid, SIGSTOP);
        ProcessTree::endDescendants ((int) pid, killWaitMs);
    }

    // The group outlives its first process while anything it started runs, and holds what a
    // worker that crashed left to the system (but for the sessions they started).
    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);

    if (! waitForEnd (pid, killWaitMs))
        return;     // not collectable now; the system takes it when this program ends

    int status = 0;

    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    // A worker that ended badly by itself (a checked build's report, a crash while quitting) is
    // told on the error output it shares, beside whatever it wrote there itself.
    if (endedByItself && ! (WIFEXITED (status) && WEXITSTATUS (status) == 0))
        juce::Logger::writeToLog ("Plug-in scanner worker " + juce::String ((int) pid) + " ended with "
                                  + (WIFEXITED (status) ? "exit status " + juce::String (WEXITSTATUS (status))
                                                        : "signal " + juce::String (WTERMSIG (status))));
   #else
    processId = 0;
   #endif
}
