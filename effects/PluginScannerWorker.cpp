#include "effects/PluginScannerWorker.h"
#include "effects/CustomPluginScanner.h"
#include "effects/ProcessTree.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <iterator>
#include <unistd.h>

#if JUCE_LINUX
 #include <csignal>
 #include <sys/prctl.h>
#endif

namespace
{
    std::unique_ptr<PluginScannerWorker>& processWorker()
    {
        static std::unique_ptr<PluginScannerWorker> worker;
        return worker;
    }

    /** How long a quitting worker waits for its message loop to end before it ends at once: a
        plug-in hung on the message thread would keep the quit waiting for ever. */
    constexpr int quitGraceMs = 3000;

    /** How long a worker on its way out may take to end what its plug-ins started. */
    constexpr int endDescendantsMs = 2000;

    /** Ends whatever the plug-ins loaded here started. The worker adopts their orphans, which
        would go to the system as it ends. */
    void endWhatPluginsStarted()
    {
        ProcessTree::endDescendants ((int) getpid(), endDescendantsMs);
    }

   #if JUCE_LINUX
    // A plug-in that crashes the worker takes down what it started with it: its coordinator can
    // end only the worker's process group then, not a process in a session of its own.
    constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
    struct sigaction actionsBefore[std::size (fatalSignals)];

    extern "C" void endDescendantsAndCrash (int signal, siginfo_t* info, void*)
    {
        endWhatPluginsStarted();

        for (size_t i = 0; i < std::size (fatalSignals); ++i)
            if (fatalSignals[i] == signal)
                sigaction (signal, &actionsBefore[i], nullptr);

        // A fault happens again on return, now under the action there was before (a checked
        // build's report, else the crash); a signal sent (abort) is sent again.
        if (info == nullptr || info->si_code <= 0)
            raise (signal);
    }

    extern "C" void endWithCoordinator (int)
    {
        endWhatPluginsStarted();
        _exit (1);
    }

    void endDescendantsOnCrash()
    {
        struct sigaction action {};
        action.sa_sigaction = endDescendantsAndCrash;
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);

        for (size_t i = 0; i < std::size (fatalSignals); ++i)
            sigaction (fatalSignals[i], &action, &actionsBefore[i]);
    }
   #endif
}

PluginScannerWorker::PluginScannerWorker()
{
    // Every format this build hosts, as the coordinator's list names them.
    formatManager.addDefaultFormats();
}

PluginScannerWorker::~PluginScannerWorker() = default;

void PluginScannerWorker::handleConnectionMade()
{
    // Said from the message thread, where the scans run: once this arrives, the coordinator
    // knows a file's load starts as soon as it is asked for.
    juce::MessageManager::callAsync ([this]
    {
        if (processWorker().get() == this && ! ending)
            sendMessageToCoordinator ({ pluginScannerReadyMessage, std::strlen (pluginScannerReadyMessage) });
    });
}

void PluginScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    juce::MemoryInputStream in (message, false);
    const auto formatName = in.readString();
    const auto fileOrIdentifier = in.readString();

    // The scan runs on the message thread and answers from there. This connection thread does not
    // wait for it: it goes on reading the coordinator's pings, so a slow plug-in does not look like
    // a dead link to either side; the coordinator's own time limit decides when a file has hung.
    const bool posted = juce::MessageManager::callAsync ([this, formatName, fileOrIdentifier]
    {
        const auto found = scanOnMessageThread (formatName, fileOrIdentifier);
        const auto text = createAnswer (found);
        sendMessageToCoordinator ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    });

    if (! posted)
    {
        const auto text = createAnswer ({});
        sendMessageToCoordinator ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    }
}

void PluginScannerWorker::handleConnectionLost()
{
    if (ending.exchange (true))
        return;

    std::thread ([]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (quitGraceMs));
        endWhatPluginsStarted();
        std::_Exit (1);
    }).detach();

    juce::JUCEApplicationBase::quit();
}

juce::OwnedArray<juce::PluginDescription> PluginScannerWorker::scanOnMessageThread (const juce::String& formatName,
                                                                                   const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> results;

    for (auto* format : formatManager.getFormats())
        if (format->getName() == formatName)
            format->findAllTypesForFile (results, fileOrIdentifier);

    return results;
}

juce::String PluginScannerWorker::createAnswer (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::XmlElement list ("LIST");

    for (auto* description : found)
        list.addChildElement (description->createXml().release());

    return list.toString();
}

//==============================================================================
bool initialisePluginScannerWorker (const juce::String& commandLine)
{
    if (! commandLine.contains (pluginScannerWorkerId))
        return false;

   #if JUCE_LINUX
    // A worker never outlives the program that started it: should the coordinator go down without
    // ending it (killed, or crashed), the system tells the worker, which ends at once with what
    // its plug-ins started, even while one hangs. (Killed outright, it would leave those behind.)
    struct sigaction action {};
    action.sa_handler = endWithCoordinator;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);

    const auto parent = getppid();
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != parent)
        raise (SIGTERM);    // it went before it could be watched
   #endif

    auto worker = std::make_unique<PluginScannerWorker>();

    if (worker->initialiseFromCommandLine (commandLine, pluginScannerWorkerId))
    {
       #if JUCE_LINUX
        // Whatever a plug-in starts stays below the worker, however it leaves its parent (a
        // session of its own included), so the coordinator finds it all and ends it with the
        // worker; so does the worker on its own way out.
        ProcessTree::adoptOrphans();
        endDescendantsOnCrash();
       #endif

        processWorker() = std::move (worker);
        return true;
    }

    // Started as a worker with no coordinator to serve (it went away first, or a stray start):
    // never open the program's window or devices, just end.
    if (juce::JUCEApplicationBase::getInstance() != nullptr)
        juce::JUCEApplicationBase::quit();

    return true;
}

void shutdownPluginScannerWorker()
{
    // Ending the link here is the normal way out, not a lost coordinator.
    if (auto& worker = processWorker())
    {
        worker->ending = true;
        worker.reset();
        endWhatPluginsStarted();
    }
}
