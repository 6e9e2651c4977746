#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** One scan of the plug-in list window, on a thread of its own: for each format in turn it finds
    the plug-in files in the chosen places (PluginFileSearch) and scans each into the known-plug-in
    list, whose custom scanner loads it in the worker process. Neither a folder walk nor a plug-in
    can take the window with it; the window polls the progress.

    stop() ends the walk between two folder entries and the file being scanned within the custom
    scanner's wait (which ends its worker, and does not blame the file); it returns at once, and
    the scan finishes soon after. Deleting the scan stops it and waits for its thread.

    A file is one entry: found again through another path it is scanned under the path the list
    knows it by, and an entry whose path is gone gives way to the same plug-in found elsewhere.
*/
class BackgroundPluginScan : private juce::ThreadPoolJob
{
public:
    /** failureRecord keeps the files that held no plug-in, with their size and time, across
        scans: such a file is tried again only once it changed, unless retryFailures asks for
        every file to be tried (files the user named one by one). An empty file keeps none. */
    BackgroundPluginScan (juce::KnownPluginList& listToFill, juce::Array<juce::AudioPluginFormat*> formatsToScan,
                          const juce::FileSearchPath& placesToSearch, const juce::File& deadMansPedal,
                          const juce::File& failureRecord = {}, bool retryFailures = false);
    ~BackgroundPluginScan() override;

    void stop();
    bool isFinished() const noexcept                    { return finished.load(); }
    bool wasStopped() const noexcept                    { return stopRequested.load(); }

    /** What it does now: "Searching" and the folder, or "Testing" and the file. */
    juce::String getStatus() const;

    /** The share of the current format's files scanned, 0 to 1; negative while its folders are
        walked (a share of an unknown number). */
    double getProgress() const noexcept                 { return progress.load(); }

    /** Once finished: files that looked like plug-ins but held none the format could load, and
        files newly black-listed (they crashed, hung, or were given up). */
    juce::StringArray getFailedFiles() const;
    juce::StringArray getNewlyBlacklistedFiles() const;

    /** Once finished: the plug-in files a stop left unscanned (the one under way, whose load the
        stop ended, and those not reached), neither listed nor blamed: the next scan tries them. */
    juce::StringArray getUnscannedFiles() const;

    /** Once finished: how many plug-in files the walks found. */
    int getNumFilesFound() const noexcept               { return filesFound.load(); }

    /** Once finished: how many of them were not tried, having held no plug-in before and not
        changed since. */
    int getNumFailuresSkipped() const noexcept          { return failuresSkipped.load(); }

    /** The files to scan for a format, each under the path the list already knows it by (a
        listed or black-listed entry naming the same file through another path), each once. */
    static juce::StringArray useListedPaths (const juce::KnownPluginList& list, const juce::AudioPluginFormat& format,
                                             const juce::StringArray& files);

private:
    JobStatus runJob() override;
    void setStatus (const juce::String& text);

    juce::KnownPluginList& list;
    const juce::Array<juce::AudioPluginFormat*> formats;
    const juce::FileSearchPath places;
    const juce::File pedal, failureFile;
    const bool retry;
    const juce::StringArray blacklistedBefore;

    std::atomic<bool> finished { false }, stopRequested { false };
    std::atomic<double> progress { -1.0 };
    std::atomic<int> filesFound { 0 }, failuresSkipped { 0 };

    juce::CriticalSection lock;     // the texts below, written by the scan's thread
    juce::String status;
    juce::StringArray failedFiles, unscannedFiles, newlyBlacklisted;

    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundPluginScan)
};
