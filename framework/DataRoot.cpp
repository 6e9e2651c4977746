/*
 * Builds the paths of the program's folders and files, unpacks archives into them, and supplies
 * shared value ranges, extension lists and a data tree. The path functions only join names onto
 * one of two roots, and the common root can be swapped at run time under a lock. unpackDownloads
 * hands archives from the user root to extractArchive, which checks every entry name before
 * extractEntry writes anything. File contents go through WholeFileWriter, and its commit result
 * decides whether a write counts as done.
 */
#include "framework/DataRoot.h"
#include "framework/WholeFileWriter.h"

#include <cmath>
#include <sys/stat.h>

namespace DataRoot
{
    // These names are the layout on disk: after a change to one, the program looks elsewhere and
    // no longer finds what was saved under the old name.
    const char* const makerFolderName       = "Quillmoor Software";
    const char* const applicationSupport    = "Application Support";

    const char* const downloadsFolderName   = "Downloads";
    const char* const layoutsFolderName     = "Layouts";
    const char* const libraryFolderName     = "Library";
    const char* const midiMapsFolderName    = "Midi Maps";
    const char* const settingsFolderName    = "Settings";
    const char* const testsFolderName       = "Tests";
    const char* const updatesFolderName     = "Updates";
    const char* const presetsFolderName     = "Presets";
    const char* const sampleBanksFolderName = "SampleBanks";

    const char* const pluginListFileName    = "plugins_nonNative.xml";
    const char* const crashLogFileName      = "crashLog";

    namespace
    {
        // Guards commonRootOverride, because a juce::File holds a string that must not be read
        // while another thread assigns it.
        juce::SpinLock commonRootLock;
        juce::File commonRootOverride;
    }

    juce::File getUserRoot()
    {
        // On macOS JUCE returns the Library folder here, which is why Application Support is added
        // by hand.
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                   .getChildFile (applicationSupport)
                   .getChildFile (makerFolderName);
    }

    juce::File getCommonRoot()
    {
        {
            // The inner block releases the lock before the platform lookup, so the lock covers
            // only the comparison and the copy.
            const juce::SpinLock::ScopedLockType sl (commonRootLock);

            if (commonRootOverride != juce::File())
                return commonRootOverride;
        }

        return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                   .getChildFile (applicationSupport)
                   .getChildFile (makerFolderName);
    }

    void setCommonRoot (const juce::File& newRoot)
    {
        const juce::SpinLock::ScopedLockType sl (commonRootLock);
        commonRootOverride = newRoot;
    }

    juce::File getDownloadsFolder()   { return getUserRoot().getChildFile (downloadsFolderName); }
    juce::File getMediaFolder()       { return getDownloadsFolder().getChildFile ("API").getChildFile ("Media"); }
    juce::File getLayoutsFolder()     { return getUserRoot().getChildFile (layoutsFolderName); }
    juce::File getLibraryFolder()     { return getUserRoot().getChildFile (libraryFolderName); }
    juce::File getMidiMapsFolder()    { return getUserRoot().getChildFile (midiMapsFolderName); }
    juce::File getSettingsFolder()    { return getUserRoot().getChildFile (settingsFolderName); }
    juce::File getTestsFolder()       { return getUserRoot().getChildFile (testsFolderName); }
    juce::File getUpdatesFolder()     { return getUserRoot().getChildFile (updatesFolderName); }

    juce::File getCommonDownloadsFolder()   { return getCommonRoot().getChildFile (downloadsFolderName); }
    juce::File getCommonPresetsFolder()     { return getCommonRoot().getChildFile (presetsFolderName); }
    juce::File getCommonSampleBanksFolder() { return getCommonRoot().getChildFile (sampleBanksFolderName); }

    juce::File getPluginListFile()    { return getUserRoot().getChildFile (pluginListFileName); }
    juce::File getCrashLogFile()      { return getUserRoot().getChildFile (crashLogFileName); }

    //==============================================================================
    namespace
    {
        // Judges the name alone, without touching the disk. Absolute forms matter because
        // getChildFile would follow them instead of staying below the folder it is called on.
        bool isSafeEntryPath (const juce::String& rawPath)
        {
            // Archives may use either separator; unified first, a name such as "a\..\b" is split
            // and caught like "a/../b".
            auto path = rawPath.replaceCharacter ('\\', '/');

            if (path.startsWithChar ('/') || path.startsWithChar ('~'))
                return false;

            // A drive letter ("C:...") is absolute on Windows and meaningless here.
            if (path.length() >= 2 && path[1] == ':')
                return false;

            juce::StringArray parts;
            parts.addTokens (path, "/", {});

            // Only a whole part equal to ".." is refused, so a file called "notes..txt" passes.
            for (auto& part : parts)
                if (part == "..")
                    return false;

            return true;
        }

        juce::Result extractEntry (juce::ZipFile& zip, int index, const juce::File& targetFolder)
        {
            auto* entry = zip.getEntry (index);
            auto path = entry->filename.replaceCharacter ('\\', '/');

            if (path.isEmpty())
                return juce::Result::ok();

            // getChildFile resolves the relative path, and the test below then checks where the
            // result really lies, independently of the name check in extractArchive.
            auto target = targetFolder.getChildFile (path);

            if (! target.isAChildOf (targetFolder))
                return juce::Result::fail ("Entry outside the target folder: " + path);

            if (path.endsWithChar ('/'))
            {
                if (target.existsAsFile())
                    return juce::Result::fail ("A file is in the way of folder " + path);

                return target.createDirectory();
            }

            if (target.isDirectory())
                return juce::Result::fail ("A folder is in the way of file " + path);

            // An archive need not list its folders, or may list them after their files, so the
            // parent is created for each file.
            auto folderResult = target.getParentDirectory().createDirectory();

            if (folderResult.failed())
                return folderResult;

            std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));

            if (in == nullptr)
                return juce::Result::fail ("Cannot read entry " + path);

            WholeFileWriter out (target);
            // The -1 reads to the end of the stream. The length is compared only if the file
            // opened; otherwise commit below reports the actual cause. Returning before commit
            // leaves an existing target as it was.
            const auto written = out.writeFromInputStream (*in, -1);

            // A damaged archive yields a short stream without any other sign of failure.
            if (out.openedOk() && written != entry->uncompressedSize)
                return juce::Result::fail ("Entry " + path + " is damaged");

            if (auto result = out.commit(); result.failed())
                return juce::Result::fail ("Cannot write " + target.getFullPathName() + ": " + result.getErrorMessage());

            // Set after commit, since the file put in place there would otherwise carry its own
            // time.
            target.setLastModificationTime (entry->fileTime);
            return juce::Result::ok();
        }
    }

    juce::Result extractArchive (const juce::File& archive, const juce::File& targetFolder)
    {
        juce::ZipFile zip (archive);

        // An unreadable file and an archive with no entries both show up as zero entries, so both
        // fail here.
        if (zip.getNumEntries() == 0)
            return juce::Result::fail ("Not a readable archive: " + archive.getFullPathName());

        // A separate first pass, so that a refused name in the last entry stops the archive before
        // the first one is written.
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            auto* entry = zip.getEntry (i);

            if (entry->isSymbolicLink || ! isSafeEntryPath (entry->filename))
                return juce::Result::fail ("Refused entry: " + entry->filename);
        }

        if (! targetFolder.createDirectory())
            return juce::Result::fail ("Cannot create " + targetFolder.getFullPathName());

        // Entries written before a failure stay on disk; there is no rollback.
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            auto result = extractEntry (zip, i, targetFolder);

            if (result.failed())
                return result;
        }

        return juce::Result::ok();
    }

    int unpackDownloads()
    {
        auto root = getUserRoot();
        int numExtracted = 0;

        // The list is made before the loop starts, so an archive that is itself extracted into the
        // root waits for the next call.
        for (auto& archive : root.findChildFiles (juce::File::findFiles, false, "*.zip"))
        {
            // The wildcard ignores case on some platforms but this comparison does not, so
            // "Pack.ZIP" is left alone. The file may also have gone since the listing.
            if (archive.getFileExtension() != ".zip" || ! archive.existsAsFile())
                continue;

            if (extractArchive (archive, root).wasOk())
            {
                // Extracted in full: drop it, or the next start would unpack it over the user's files again.
                archive.deleteFile();
                ++numExtracted;
            }
        }

        // Runs after the extraction, so files an archive has just put directly into this folder
        // are deleted too.
        for (auto& file : getUpdatesFolder().findChildFiles (juce::File::findFiles, false, "*"))
            file.deleteFile();

        return numExtracted;
    }

    bool restrictToOwner (const juce::File& file)
    {
        // Sets mode 0600, dropping all group and other access along with the execute bits.
        return file.exists() && ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0;
    }

    juce::Result writeTreeFile (const juce::ValueTree& tree, const juce::File& file, bool ownerOnly)
    {
        if (auto folder = file.getParentDirectory().createDirectory(); folder.failed())
            return folder;

        WholeFileWriter out (file, ownerOnly);

        // When the temporary file did not open, writing is skipped and commit returns the failure.
        if (out.openedOk())
            tree.writeToStream (out);

        return out.commit();
    }
}

//==============================================================================
namespace Globals
{
    const char* const makerName = "Quillmoor";

    const juce::StringArray& getAudioFileExtensions()
    {
        // A local static is built once, on the first call, even with several threads calling, and
        // is ready for use during the start-up of other globals.
        static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
        return extensions;
    }

    const juce::StringArray& getImageFileExtensions()
    {
        static const juce::StringArray extensions { ".jpg", ".jpeg", ".png" };
        return extensions;
    }

    namespace
    {
        double melOf (double hz)   { return 2595.0 * std::log10 (1.0 + hz / 700.0); }
        double hzOfMel (double m)  { return 700.0 * (std::pow (10.0, m / 2595.0) - 1.0); }

        juce::NormalisableRange<float> makeFrequencyRange()
        {
            const double low  = melOf (20.0);
            const double mid  = melOf (800.0);
            const double high = melOf (20000.0);

            const float lowF = (float) low, midF = (float) mid, highF = (float) high;
            // Solves p^exponent = 0.5 for the position p of 800 Hz on the plain mel scale. The mel
            // values are about 31.7, 858.9 and 3816.9, so p is about 0.2185 and the exponent about
            // 0.456.
            const double exponent = std::log (0.5) / std::log ((double) ((midF - lowF) / (highF - lowF)));

            // The range's own start and end are ignored in favour of the captured mel limits, so
            // changing them on a copy of the range does not move the curve. Capture is by value
            // because the lambdas outlive this function.
            auto toPosition = [=] (float, float, float hz)
            {
                // Clamping comes first because a negative base with a fractional exponent gives
                // NaN; 10 Hz therefore maps to 0.
                auto v = juce::jlimit (0.0, 1.0, (melOf ((double) hz) - low) / (high - low));

                if (exponent != 1.0)
                    v = std::pow (v, exponent);

                return (float) v;
            };

            auto fromPosition = [=] (float, float, float position)
            {
                auto p = juce::jlimit (0.0, 1.0, (double) position);

                // The inverse exponent undoes toPosition: 0.5 goes back to about 0.2185, then
                // 858.9 mel, then 800 Hz.
                if (exponent != 1.0)
                    p = std::pow (p, 1.0 / exponent);

                return (float) hzOfMel (low + p * (high - low));
            };

            // The constructor expects the position-to-value function first; swapping the two would
            // still compile.
            juce::NormalisableRange<float> range (20.0f, 20000.0f, fromPosition, toPosition);
            range.interval = 0.1f;
            return range;
        }

        juce::NormalisableRange<float> makeSwitchRange()
        {
            using Remap = juce::NormalisableRange<float>::ValueRemapFunction;
            Remap snap = [] (float, float, float v) { return v >= 0.5f ? 1.0f : 0.0f; };

            // The two empty functions leave the conversions linear, and only snapping forces a
            // switch value: 0.3 converts to 0.3 and snaps to 0, while 0.5 snaps to 1.
            juce::NormalisableRange<float> range (0.0f, 1.0f, Remap(), Remap(), std::move (snap));
            range.interval = 0.0f;
            return range;
        }
    }

    const juce::NormalisableRange<float>& getFrequencyRange()
    {
        static const juce::NormalisableRange<float> range = makeFrequencyRange();
        return range;
    }

    const juce::NormalisableRange<float>& getSwitchRange()
    {
        static const juce::NormalisableRange<float> range = makeSwitchRange();
        return range;
    }

    juce::ValueTree& getUserDataTree()
    {
        // A ValueTree is a handle to shared data, so copies of it see the same properties, whereas
        // assigning through the returned reference gives later callers a different tree. It does
        // no locking of its own.
        static juce::ValueTree tree ("userData");
        return tree;
    }
}
