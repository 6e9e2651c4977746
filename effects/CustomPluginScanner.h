#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The known-plug-in list's scanner. MySharedData installs one; the list owns it.

    For now every file is scanned inside this process (format.findAllTypesForFile), as the plug-in
    deliverables always do. The standalone program's out-of-process scan (a second copy of the
    program as scanner worker, so a crashing plug-in cannot take the program down) is not built
    yet.
*/
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    CustomPluginScanner() = default;
    ~CustomPluginScanner() override = default;

    /** Scans one file; false means the file could not be scanned. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& results,
                             const juce::String& fileOrIdentifier) override;

    void scanFinished() override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPluginScanner)
};

/** The scanner worker's id on the command line of a second copy of the standalone program. */
constexpr const char* pluginScannerWorkerId = "QmScanner";

/** True when the command line carries the scanner worker id: the process is then a scanner
    worker and the standalone program must do nothing else (it quits). Until the worker protocol
    exists such a process only answers true; no coordinator starts one yet. */
bool initialisePluginScannerWorker (const juce::String& commandLine);
