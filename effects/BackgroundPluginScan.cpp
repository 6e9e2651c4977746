#include "effects/BackgroundPluginScan.h"
#include "effects/PluginFileSearch.h"
#include "framework/NestingGuard.h"
#include "framework/WholeFileWriter.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <map>
#include <sys/utsname.h>
#include <utility>

namespace
{
    /** The path a file finally has (links followed), empty when it cannot be found. */
    juce::String canonicalPath (const juce::String& path)
    {
        char resolved[PATH_MAX] {};
        return ::realpath (path.toRawUTF8(), resolved) != nullptr ? juce::String::fromUTF8 (resolved) : juce::String();
    }

    /** What the list says of a file: its descriptions in full and whether it is black-listed. */
    juce::String describeListing (const juce::KnownPluginList& list, const juce::String& file)
    {
        juce::String text (list.getBlacklistedFiles().contains (file) ? "blacklisted" : "");

        for (const auto& type : list.getTypes())
            if (type.fileOrIdentifier == file)
                text << type.createXml()->toString (juce::XmlElement::TextFormat().singleLine());

        return text;
    }

    /** The module file of a VST3 bundle on this machine, where the format loads it from. */
    juce::File moduleOf (const juce::File& bundle)
    {
        utsname system {};
        const juce::String machine (uname (&system) == 0 ? system.machine : "");

        return bundle.getChildFile ("Contents").getChildFile (machine + "-linux")
                     .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    }

    /** Files that held no plug-in, with the size and time they had then. A bundle (a folder)
        keeps its own size and time when the module inside is replaced, so it is known by its
        module's, and by its own time as well. */
    class FailureRecord
    {
    public:
        explicit FailureRecord (const juce::File& recordFile) : file (recordFile)
        {
            if (file != juce::File())
                if (auto xml = NestingGuard::parseXml (file))
                    if (xml->hasTagName ("FAILEDPLUGINFILES"))
                        for (auto* entry : xml->getChildWithTagNameIterator ("FILE"))
                            entries[entry->getStringAttribute ("path")] = { entry->getStringAttribute ("size").getLargeIntValue(),
                                                                            entry->getStringAttribute ("modified").getLargeIntValue(),
                                                                            entry->getStringAttribute ("bundleModified").getLargeIntValue() };
        }

        bool failedUnchanged (const juce::String& path) const
        {
            const auto found = entries.find (path);
            return found != entries.end() && found->second == stamp (path);
        }

        void note (const juce::String& path)    { changed |= entries[path] != stamp (path); entries[path] = stamp (path); }
        void forget (const juce::String& path)  { changed |= entries.erase (path) > 0; }

        void save() const
        {
            if (! changed || file == juce::File())
                return;

            juce::XmlElement xml ("FAILEDPLUGINFILES");

            for (const auto& [path, when] : entries)
            {
                auto* entry = xml.createNewChildElement ("FILE");
                entry->setAttribute ("path", path);
                entry->setAttribute ("size", juce::String (when[0]));
                entry->setAttribute ("modified", juce::String (when[1]));

                if (when[2] != 0)
                    entry->setAttribute ("bundleModified", juce::String (when[2]));
            }

            WholeFileWriter::replaceWithText (file, xml.toString());
        }

    private:
        /** Size and time of the file, or of a bundle's module; the bundle's own time. */
        using Stamp = std::array<juce::int64, 3>;

        static Stamp stamp (const juce::String& path)
        {
            const juce::File f (path);

            if (f.isDirectory())
            {
                const auto module = moduleOf (f);
                return { module.getSize(), module.getLastModificationTime().toMilliseconds(),
                         f.getLastModificationTime().toMilliseconds() };
            }

            return { f.getSize(), f.getLastModificationTime().toMilliseconds(), 0 };
        }

        juce::File file;
        std::map<juce::String, Stamp> entries;
        bool changed = false;
    };

    bool pathExists (const juce::String& path)
    {
        return juce::File::createFileWithoutCheckingPath (path).exists();
    }

    /** The black-listed paths that are gone and named as one of the files: such a file found
        elsewhere (its link removed, its folder moved) is one file, scanned where it now lies. */
    void forgetGoneBlacklistings (juce::KnownPluginList& list, const juce::StringArray& files)
    {
        juce::StringArray names;

        for (const auto& file : files)
            names.add (juce::File::createFileWithoutCheckingPath (file).getFileName());

        for (const auto& blacklisted : list.getBlacklistedFiles())
            if (! files.contains (blacklisted) && ! pathExists (blacklisted)
                 && names.contains (juce::File::createFileWithoutCheckingPath (blacklisted).getFileName()))
                list.removeFromBlacklist (blacklisted);
    }

    /** Entries of the plug-ins just listed from a file that name another path which is gone: the
        same plug-in, once reached there, now lies here. Each gives way to the new entry. */
    void forgetGoneListings (juce::KnownPluginList& list, const juce::AudioPluginFormat& format, const juce::String& file)
    {
        const auto types = list.getTypes();

        for (const auto& found : types)
        {
            if (found.fileOrIdentifier != file || found.pluginFormatName != format.getName())
                continue;

            for (const auto& other : types)
                if (other.pluginFormatName == found.pluginFormatName && other.fileOrIdentifier != file
                     && other.uniqueId == found.uniqueId && other.deprecatedUid == found.deprecatedUid
                     && other.name == found.name && ! pathExists (other.fileOrIdentifier))
                    list.removeType (other);
        }
    }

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
                                            const juce::FileSearchPath& placesToSearch, const juce::File& deadMansPedal,
                                            const juce::File& failureRecord, bool retryFailures)
    : juce::ThreadPoolJob ("plug-in scan"),
      list (listToFill),
      formats (std::move (formatsToScan)),
      places (placesToSearch),
      pedal (deadMansPedal),
      failureFile (failureRecord),
      retry (retryFailures),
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

juce::StringArray BackgroundPluginScan::getUnscannedFiles() const
{
    const juce::ScopedLock sl (lock);
    return unscannedFiles;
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

juce::StringArray BackgroundPluginScan::useListedPaths (const juce::KnownPluginList& list, const juce::AudioPluginFormat& format,
                                                        const juce::StringArray& files)
{
    std::map<juce::String, juce::String> listedByRealPath;

    const auto know = [&listedByRealPath] (const juce::String& listed)
    {
        const auto real = canonicalPath (listed);

        if (real.isNotEmpty())
            listedByRealPath.emplace (real, listed);
    };

    for (const auto& type : list.getTypes())
        if (type.pluginFormatName == format.getName())
            know (type.fileOrIdentifier);

    for (const auto& blacklisted : list.getBlacklistedFiles())
        know (blacklisted);

    juce::StringArray result;

    for (const auto& file : files)
    {
        const auto found = listedByRealPath.find (canonicalPath (file));
        result.addIfNotAlreadyThere (found != listedByRealPath.end() ? found->second : file);
    }

    return result;
}

juce::ThreadPoolJob::JobStatus BackgroundPluginScan::runJob()
{
    juce::StringArray failed, unscanned;
    FailureRecord failures (failureFile);

    for (auto* format : formats)
    {
        if (shouldExit())
            break;

        progress = -1.0;

        ScanWalk walk (*format, *this, [this] (const juce::File& folder)
        {
            setStatus (TRANS ("Searching") + ": " + folder.getFullPathName());
        });

        // Sessions and the effect menus name a plug-in by the path it was listed under: one
        // found again through a link is scanned under that path, not listed a second time.
        auto files = useListedPaths (list, *format, walk.search (places));
        filesFound += files.size();

        if (! retry)
        {
            for (int i = files.size(); --i >= 0;)
            {
                if (failures.failedUnchanged (files[i]))
                {
                    files.remove (i);
                    ++failuresSkipped;
                }
            }
        }

        if (walk.wasStopped() || files.isEmpty())
        {
            unscanned.addArray (files);
            continue;
        }

        forgetGoneBlacklistings (list, files);

        // The list's own scanner of files, handed the files found (it walks nothing itself). Its
        // end tells the list's custom scanner that the scan is over, which ends the worker.
        juce::PluginDirectoryScanner scanner (list, *format, {}, true, pedal, true);
        scanner.setFilesOrIdentifiersToScan (files);

        juce::String stoppedIn;
        juce::StringArray scannedFiles;

        for (bool more = true; more && ! shouldExit();)
        {
            const auto next = scanner.getNextPluginFileThatWillBeScanned();
            setStatus (TRANS ("Testing") + ": " + next);

            const auto listedBefore = describeListing (list, next);

            juce::String scanned;
            more = scanner.scanNextFile (true, scanned);
            progress = (double) scanner.getProgress();

            const auto listedNow = describeListing (list, next);

            // The list announces a new entry, but not one it replaced in place (a plug-in
            // updated where it lies): the list file must keep that too.
            if (listedNow != listedBefore)
            {
                forgetGoneListings (list, *format, next);
                list.sendChangeMessage();
            }

            // The stop ends a file's load with nothing decided: it was not scanned.
            if (shouldExit() && listedNow == listedBefore)
                stoppedIn = next;
            else
                scannedFiles.add (next);
        }

        // What the stop left: the file under way (it did not fail) and those not reached.
        for (const auto& file : files)
            if (! scannedFiles.contains (file))
                unscanned.add (file);

        auto formatFailed = scanner.getFailedFiles();
        formatFailed.removeString (stoppedIn);
        failed.addArray (formatFailed);

        for (const auto& file : scannedFiles)
        {
            if (formatFailed.contains (file))
                failures.note (file);
            else
                failures.forget (file);
        }
    }

    failures.save();

    juce::StringArray blacklisted;

    for (const auto& file : list.getBlacklistedFiles())
        if (! blacklistedBefore.contains (file))
            blacklisted.add (file);

    {
        const juce::ScopedLock sl (lock);
        failedFiles = failed;
        unscannedFiles = unscanned;
        newlyBlacklisted = blacklisted;
        status = {};
    }

    finished = true;
    return jobHasFinished;
}
