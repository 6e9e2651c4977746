#pragma once

#include "effects/WorkerProcessLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** The scanner worker's id on the command line of a second copy of the standalone program. */
constexpr const char* pluginScannerWorkerId = "QmScanner";

/** What a worker sends once its message loop runs: only then does a file's time in it begin. */
constexpr const char* pluginScannerReadyMessage = "READY";

/** The known-plug-in list's scanner. MySharedData installs one; the list owns it.

    Loading an unknown plug-in to see what it holds can crash or hang, so the standalone program
    scans each file in a second copy of itself (the worker, PluginScannerWorker): a plug-in that
    crashes or hangs there only fails its own file. A process with no application of its own (the
    VST3 plug-in inside a host) cannot start such a copy and scans in its own process.

    The framework's scan calls findPluginTypesFor on its scan thread, one file at a time; answers
    and connection losses arrive on the connection's thread and meet it under the mutex.
*/
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    /** How long the worker may take over one file before it is ended and the file given up as
        failed. Plug-ins that unpack samples or check licences take tens of seconds to load. */
    static constexpr int defaultFileTimeLimitMs = 120000;

    /** The program settings' key for that limit in milliseconds (read by the plug-in list window),
        and an environment variable that overrides both. */
    static constexpr const char* fileTimeLimitSetting = "pluginScanFileTimeLimitMs";
    static constexpr const char* fileTimeLimitVariable = "GROOVE_LATHE_SCAN_FILE_TIME_LIMIT_MS";

    /** What a worker may take to start, on top of a file's limit: the program's own start-up is
        not the file's time, however slow a busy machine or a checked build makes it. */
    static constexpr int workerStartAllowanceMs = 30000;

    CustomPluginScanner();
    ~CustomPluginScanner() override;

    /** Scans one file; false means the file could not be scanned (its worker crashed, hung, went
        away or answered nonsense), which puts it on the list's black list. A scan stopped before
        the file's time ran out yields nothing for it and true: the plug-in did nothing wrong. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& results,
                             const juce::String& fileOrIdentifier) override;

    /** Ends the worker of the scan: it is asked to quit, and killed when it does not at once. */
    void scanFinished() override;

    /** The per-file limit, one for the process: the environment's when it holds a positive
        number, else the one set here, else defaultFileTimeLimitMs. Zero or less sets it back to
        the default. */
    static void setFileTimeLimit (int milliseconds);
    static int getFileTimeLimit();

    /** Sets the limit from the program settings (fileTimeLimitSetting); a missing or unusable
        value means the default. */
    static void applySettings (const juce::ValueTree& programSettings);

    /** The program started as worker: by default this process's own executable, and only when the
        process is a standalone application. Naming one makes any process scan through it. */
    void setWorkerProgram (const juce::File& program);
    juce::File getWorkerProgram() const;

    /** Whether files are scanned in a worker process rather than in this one. */
    bool scansInWorker() const;

    /** Reads a worker's answer (an XML "LIST" of plug-in descriptions of the given format) into
        results. False, leaving results alone, for anything else: no element, another root, or a
        child that is not a description of that format. */
    static bool readAnswer (const juce::XmlElement* answer, const juce::String& formatName,
                            juce::OwnedArray<juce::PluginDescription>& results);

    /** The link to a running worker. Its callbacks arrive on the link's threads. */
    class Superprocess : public WorkerProcessLink
    {
    public:
        explicit Superprocess (CustomPluginScanner& owner);
        ~Superprocess() override;

        void handleMessageFromWorker (const juce::MemoryBlock& message) override;
        void handleConnectionLost() override;

    private:
        CustomPluginScanner& scanner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Superprocess)
    };

private:
    enum class Wait { answered, lost, timedOut, stopped };

    bool startWorker();

    /** Waits, under the mutex, until done() holds (then answered, or lost when the link went),
        the scan is stopped or the limit passes. */
    Wait waitUntil (std::unique_lock<std::mutex>& lock, int limitMs, const std::function<bool()>& done);

    /** Waits for a started worker to say it is ready to scan, as long as a start may take. */
    Wait waitForReady();

    /** Ends the link, the worker process and anything it started (its process group), and
        collects the worker, so none is left running or as a zombie. A graceful end asks the
        worker to quit first (it is idle); otherwise, or when it does not quit soon, it is killed. */
    void dropWorker (bool graceful = false);
    Wait waitForAnswer (std::unique_ptr<juce::XmlElement>& answerOut);

    juce::CriticalSection coordinatorLock;      // the scan thread against scanFinished
    std::unique_ptr<Superprocess> coordinator;

    std::mutex mutex;
    std::condition_variable condition;
    std::unique_ptr<juce::XmlElement> answer;
    bool responded = false, connectionLost = false, workerReady = false;

    juce::CriticalSection programLock;
    juce::File workerProgram;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPluginScanner)
};
