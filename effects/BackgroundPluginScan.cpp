#include "effects/BackgroundPluginScan.h"
#include "effects/PluginFileSearch.h"

namespace
{
    /** The walk of one format's places, stopped with the scan. */
    struct ScanWalk : public PluginFileSearch
    {
        ScanWalk (juce::AudioPluginFormat& formatToFind, juce::ThreadPoolJob& jobToFollow,
                  std::function<void (const juce::File&)> onFolder)
            : PluginFileSearch (formatToFind), job (jobToFollow), tell (std::move (onFolder))
        {
        }

        bool shouldStop() override                          { return job.shouldExit(); }
        void folderStarted (const juce::File& folder) override  { tell (folder); }

        juce::ThreadPoolJob& job;
        std::function<void (const juce::File&)> tell;
    };
}

BackgroundPluginScan::BackgroundPluginScan (juce::KnownPluginList& listToFill, juce::Array<juce::AudioPluginFormat*> formatsToScan,
                                            const juce::FileSearchPath& placesToSearch, const juce::File& deadMansPedal)
    : juce::ThreadPoolJob ("plug-in scan"),
      list (listToFill),
      formats (std::move (formatsToScan)),
      places (placesToSearch),
      pedal (deadMansPedal),
      blacklistedBefore (listToFill.getBlacklistedFiles())
{
    pool.addJob (this, false);
}

BackgroundPluginScan::~BackgroundPluginScan()
{
    stop();
    pool.removeAllJobs (true, -1);
}

void BackgroundPluginScan::stop()
{
    stopRequested = true;
    signalJobShouldExit();
}

juce::String BackgroundPluginScan::getStatus() const
{
    const juce::ScopedLock sl (lock);
    return status;
}

juce::StringArray BackgroundPluginScan::getFailedFiles() const
{
    const juce::ScopedLock sl (lock);
    return failedFiles;
}

juce::StringArray BackgroundPluginScan::getNewlyBlacklistedFiles() const
{
    const juce::ScopedLock sl (lock);
    return newlyBlacklisted;
}

void BackgroundPluginScan::setStatus (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    status = text;
}

juce::ThreadPoolJob::JobStatus BackgroundPluginScan::runJob()
{
    juce::StringArray failed;

    for (auto* format : formats)
    {
        if (shouldExit())
            break;

        progress = -1.0;

        ScanWalk walk (*format, *this, [this] (const juce::File& folder)
        {
            setStatus (TRANS ("Searching") + ": " + folder.getFullPathName());
        });

        const auto files = walk.search (places);
        filesFound += files.size();

        if (walk.wasStopped() || files.isEmpty())
            continue;

        // The list's own scanner of files, handed the files found (it walks nothing itself). Its
        // end tells the list's custom scanner that the scan is over, which ends the worker.
        juce::PluginDirectoryScanner scanner (list, *format, {}, true, pedal, true);
        scanner.setFilesOrIdentifiersToScan (files);

        juce::String stoppedIn;

        for (bool more = true; more && ! shouldExit();)
        {
            const auto next = scanner.getNextPluginFileThatWillBeScanned();
            setStatus (TRANS ("Testing") + ": " + next);

            juce::String scanned;
            more = scanner.scanNextFile (true, scanned);
            progress = (double) scanner.getProgress();

            if (shouldExit())
                stoppedIn = next;
        }

        // A file merely under way when the scan stopped did not fail (one given up is black-listed).
        auto formatFailed = scanner.getFailedFiles();
        formatFailed.removeString (stoppedIn);
        failed.addArray (formatFailed);
    }

    juce::StringArray blacklisted;

    for (const auto& file : list.getBlacklistedFiles())
        if (! blacklistedBefore.contains (file))
            blacklisted.add (file);

    {
        const juce::ScopedLock sl (lock);
        failedFiles = failed;
        newlyBlacklisted = blacklisted;
        status = {};
    }

    finished = true;
    return jobHasFinished;
}
