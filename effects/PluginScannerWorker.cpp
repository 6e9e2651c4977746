#include "effects/PluginScannerWorker.h"
#include "effects/CustomPluginScanner.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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
    // ending it (killed, or crashed), the system ends the worker too, even one hung in a plug-in.
    prctl (PR_SET_PDEATHSIG, SIGKILL);
   #endif

    auto worker = std::make_unique<PluginScannerWorker>();

    if (worker->initialiseFromCommandLine (commandLine, pluginScannerWorkerId))
    {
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
    }
}
