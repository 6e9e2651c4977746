#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The scanner worker: a second copy of the standalone program that scans the files its
    coordinator (CustomPluginScanner::Superprocess) names, so a plug-in that crashes or hangs while
    loading takes only this process with it.

    Request: the format name then the file or identifier, written with OutputStream::writeString.
    Answer: the UTF-8 text of an XML "LIST" holding one PluginDescription::createXml per plug-in.
*/
class PluginScannerWorker : public juce::ChildProcessWorker
{
public:
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    void handleConnectionMade() override;
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    /** The scan of one file with this worker's formats (VST3 and VST); none for a format it does
        not know. Runs on the message thread, where plug-ins expect to be created. */
    juce::OwnedArray<juce::PluginDescription> scanOnMessageThread (const juce::String& formatName,
                                                                   const juce::String& fileOrIdentifier);

    /** The answer's text for a list of descriptions. */
    static juce::String createAnswer (const juce::OwnedArray<juce::PluginDescription>& found);

private:
    juce::AudioPluginFormatManager formatManager;
    std::atomic<bool> ending { false };

    friend void shutdownPluginScannerWorker();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerWorker)
};

/** Makes this process the scanner worker when its command line carries the worker id
    (pluginScannerWorkerId). True means the process is a scanner and must show nothing else: either
    it is now connected to its coordinator, or it has none to serve and is quitting. */
bool initialisePluginScannerWorker (const juce::String& commandLine);

/** Deletes this process's worker, if any (at the application's shutdown). */
void shutdownPluginScannerWorker();
