#include "effects/CustomPluginScanner.h"

#include "framework/NestingGuard.h"

#include <chrono>
#include <cstring>
#include <functional>

namespace
{
    std::atomic<int> fileTimeLimitMs { 0 };

    /** How long an idle worker asked to quit may take before it is killed with its group: long
        enough for a checked build's exit-time reports. */
    constexpr int quitGraceMs = 5000;
}

CustomPluginScanner::CustomPluginScanner() = default;

CustomPluginScanner::~CustomPluginScanner()
{
    dropWorker();
}

//==============================================================================
void CustomPluginScanner::setFileTimeLimit (int milliseconds)
{
    fileTimeLimitMs.store (juce::jmax (0, milliseconds));
}

int CustomPluginScanner::getFileTimeLimit()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (fileTimeLimitVariable, {}).trim();

    if (fromEnvironment.containsOnly ("0123456789") && fromEnvironment.getLargeIntValue() > 0)
        return (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), fromEnvironment.getLargeIntValue());

    const auto set = fileTimeLimitMs.load();
    return set > 0 ? set : defaultFileTimeLimitMs;
}

void CustomPluginScanner::applySettings (const juce::ValueTree& programSettings)
{
    const auto value = programSettings.getProperty (fileTimeLimitSetting);
    setFileTimeLimit (value.isInt() || value.isInt64() || value.isDouble() || value.isString() ? (int) value : 0);
}

void CustomPluginScanner::setWorkerProgram (const juce::File& program)
{
    const juce::ScopedLock sl (programLock);
    workerProgram = program;
}

juce::File CustomPluginScanner::getWorkerProgram() const
{
    {
        const juce::ScopedLock sl (programLock);

        if (workerProgram != juce::File())
            return workerProgram;
    }

    // Only a program with an application of its own answers to the worker's command line.
    if (juce::JUCEApplicationBase::createInstance != nullptr)
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    return {};
}

bool CustomPluginScanner::scansInWorker() const
{
    return getWorkerProgram() != juce::File();
}

//==============================================================================
bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& results,
                                              const juce::String& fileOrIdentifier)
{
    const juce::ScopedLock sl (coordinatorLock);

    if (! scansInWorker())
    {
        dropWorker();
        format.findAllTypesForFile (results, fileOrIdentifier);
        return true;
    }

    if (shouldExit())
        return true;    // a stopped scan yields nothing for this file

    // A worker that went away between two files (it ends itself when it stops hearing from us)
    // is replaced rather than blamed on the next file.
    bool lostBefore = false;

    {
        std::lock_guard<std::mutex> lock (mutex);
        lostBefore = coordinator != nullptr && connectionLost;
    }

    if (lostBefore)
        dropWorker();

    if (coordinator == nullptr)
    {
        if (! startWorker())
            return false;

        // A worker only starting (the program's own start-up, slow on a busy machine or in a
        // checked build) is not the file's time: a file counts only once its worker is ready.
        switch (waitForReady())
        {
            case Wait::stopped:     dropWorker(); return true;
            case Wait::lost:
            case Wait::timedOut:    dropWorker(); return false;
            case Wait::answered:    break;
        }
    }

    {
        std::lock_guard<std::mutex> lock (mutex);
        responded = false;
        answer.reset();
    }

    juce::MemoryBlock request;

    {
        juce::MemoryOutputStream out (request, false);
        out.writeString (format.getName());
        out.writeString (fileOrIdentifier);
    }

    if (! coordinator->sendMessageToWorker (request))
    {
        dropWorker();
        return false;
    }

    // The file's time in the worker counts from here: the send waits for a starting worker.
    std::unique_ptr<juce::XmlElement> reply;

    switch (waitForAnswer (reply))
    {
        case Wait::stopped:
            // The user stopped the scan, not the plug-in: however long it had been loading, its
            // time had not run out. It yields nothing, is not blamed and is tried again next time.
            dropWorker();
            return true;

        case Wait::lost:
        case Wait::timedOut:
            // A crashed worker is gone already; a hung one is ended here, and the next file
            // starts a fresh one.
            dropWorker();
            return false;

        case Wait::answered:
            break;
    }

    return readAnswer (reply.get(), format.getName(), results);
}

void CustomPluginScanner::scanFinished()
{
    const juce::ScopedLock sl (coordinatorLock);
    dropWorker (true);
}

//==============================================================================
bool CustomPluginScanner::startWorker()
{
    // Only started with no worker left (a lost one is dropped first); each request clears its
    // own answer, so only the loss belongs to the link.
    jassert (coordinator == nullptr);

    {
        std::lock_guard<std::mutex> lock (mutex);
        connectionLost = false;
        workerReady = false;
    }

    coordinator = std::make_unique<Superprocess> (*this);

    // The link's limit is the start's: until the worker has opened its end of the pipe nothing
    // comes from it, so a worker still starting on a busy machine (or in a slowed build) is not
    // taken for a lost one. Once connected, a crashed worker is noticed at once (its process
    // ends) and a hung one by the file's limit.
    if (! coordinator->launchWorkerProcess (getWorkerProgram(), pluginScannerWorkerId,
                                            getFileTimeLimit() + workerStartAllowanceMs))
    {
        dropWorker();
        return false;
    }

    return true;
}

void CustomPluginScanner::dropWorker (bool graceful)
{
    // Never under the mutex: the link's threads report to it until they have stopped.
    if (coordinator != nullptr)
        coordinator->endWorkerProcess (graceful ? quitGraceMs : 0);

    coordinator.reset();
}

CustomPluginScanner::Wait CustomPluginScanner::waitUntil (std::unique_lock<std::mutex>& lock, int limitMs,
                                                          const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);

    while (! done())
    {
        if (shouldExit())
            return Wait::stopped;

        // A worker that crashed is gone before its link notices.
        if (coordinator != nullptr && coordinator->hasWorkerEnded())
        {
            connectionLost = true;
            return Wait::lost;
        }

        if (std::chrono::steady_clock::now() >= deadline)
            return Wait::timedOut;

        condition.wait_for (lock, std::chrono::milliseconds (50));
    }

    return connectionLost ? Wait::lost : Wait::answered;
}

CustomPluginScanner::Wait CustomPluginScanner::waitForReady()
{
    std::unique_lock<std::mutex> lock (mutex);
    return waitUntil (lock, getFileTimeLimit() + workerStartAllowanceMs, [this] { return workerReady || connectionLost; });
}

CustomPluginScanner::Wait CustomPluginScanner::waitForAnswer (std::unique_ptr<juce::XmlElement>& answerOut)
{
    std::unique_lock<std::mutex> lock (mutex);
    const auto result = waitUntil (lock, getFileTimeLimit(), [this] { return responded; });

    if (result == Wait::answered)
        answerOut = std::move (answer);

    return result;
}

bool CustomPluginScanner::readAnswer (const juce::XmlElement* reply, const juce::String& formatName,
                                      juce::OwnedArray<juce::PluginDescription>& results)
{
    if (reply == nullptr || ! reply->hasTagName ("LIST"))
        return false;

    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* child : reply->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();

        if (! description->loadFromXml (*child)
             || description->pluginFormatName != formatName
             || description->name.isEmpty()
             || description->fileOrIdentifier.isEmpty())
            return false;

        found.add (description.release());
    }

    results.addCopiesOf (found);
    return true;
}

//==============================================================================
CustomPluginScanner::Superprocess::Superprocess (CustomPluginScanner& owner)
    : scanner (owner)
{
}

CustomPluginScanner::Superprocess::~Superprocess()
{
    // Ended here, while this is still whole: the link's threads call this class's handlers.
    endWorkerProcess (0);
}

void CustomPluginScanner::Superprocess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    if (message.matches (pluginScannerReadyMessage, std::strlen (pluginScannerReadyMessage)))
    {
        {
            std::lock_guard<std::mutex> lock (scanner.mutex);
            scanner.workerReady = true;
        }

        scanner.condition.notify_all();
        return;
    }

    auto parsed = NestingGuard::parseXml (message.toString());

    {
        std::lock_guard<std::mutex> lock (scanner.mutex);
        scanner.answer = std::move (parsed);
        scanner.responded = true;
    }

    scanner.condition.notify_all();
}

void CustomPluginScanner::Superprocess::handleConnectionLost()
{
    {
        std::lock_guard<std::mutex> lock (scanner.mutex);
        scanner.answer.reset();
        scanner.responded = true;
        scanner.connectionLost = true;
    }

    scanner.condition.notify_all();
}
