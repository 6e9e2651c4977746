/*
 * Writes tone files and damaged files into a test home, lets LibraryManager and its AudioScanner
 * work on them, and checks the entries that appear in library.samples and library.tracks. Tests
 * that scan put their files on disk first, then build the library, wait for its reader, and pump
 * until the scan thread has ended before they look entries up by full path. Others call
 * addSampleEntry, addTrackEntry or readAudioMetadata directly, which needs no scan of the folder.
 * Restart behaviour is tested by destroying one LibraryManager before the next is built, or before
 * its settings file is read back.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "AudioFiles.h"

#include "content/AudioScanner.h"
#include "content/LibraryManager.h"
#include "framework/DataRoot.h"

#include <map>

using testhelpers::writeToneFile;

namespace
{
    /** Registers the folder and waits for the scan it starts; the scanner stays readable until
        the next scan replaces it. */
    AudioScanner& scanAndWait (LibraryManager& library, const juce::File& folder)
    {
        library.waitForReader();
        library.addScanFolders (folder);
        // Fetched only after the folder is added, because the new scan replaces the scanner; a
        // pointer taken earlier would belong to the previous scan.
        auto* scanner = library.getScanner();
        EXPECT_NE (scanner, nullptr);
        EXPECT_TRUE (testhelpers::pumpUntil ([scanner] { return ! scanner->isThreadRunning(); }, 120000));
        // A thread that no longer runs has only ended; this checks separately that the scan got
        // through its work.
        EXPECT_TRUE (scanner->hasFinished());
        return *scanner;
    }

    // Looks in the samples first, then in the tracks, and returns an invalid tree if neither holds
    // the path. The returned ValueTree shares its data with the library, so setting a property on
    // it changes the library's entry. The lock is released on return, so a caller that edits the
    // entry takes it again itself.
    juce::ValueTree entryFor (LibraryManager& library, const juce::File& file)
    {
        const juce::ScopedLock sl (library.getLibraryLock());

        for (auto category : { library.samples, library.tracks })
        {
            auto entry = category.getChildWithProperty ("path", file.getFullPathName());

            if (entry.isValid())
                return entry;
        }

        return {};
    }

    // The tests share this folder name, and their exact counts hold only if no files of an earlier
    // test are left in it.
    juce::File scanRoot()
    {
        return testhelpers::testHome().getChildFile ("scan");
    }
}

TEST (AudioScanner, FilesEachAudioFileBySpanAndSkipsPreviewsAndKitFolders)
{
    // One row is both the tone file to write and the entry expected for it.
    struct Case
    {
        const char* path;
        double seconds, sampleRate;
        int channels;
        const char* filedAs; // nullptr: not filed
    };

    // The first two rows pin the border between the types: 59.9 seconds is still a "Sample",
    // exactly 60.0 is already a "Track". The folder name plays no part in that, as both lie in
    // "drums". The low rate of 8000 Hz keeps the long files small.
    const Case cases[] = {
        { "drums/just under a minute.wav",   59.9,  8000.0, 1, "Sample" },
        { "drums/exactly a minute.wav",      60.0,  8000.0, 1, "Track" },
        { "songs/long song.flac",            75.0,  8000.0, 1, "Track" },
        { "drums/short stereo.flac",          0.5, 44100.0, 2, "Sample" },
        { "drums/loop.aiff",                  2.0, 22050.0, 2, "Sample" },
        { "drums/SHOUTED.WAV",                1.0,  8000.0, 1, "Sample" },
        { "drums/kick_p.wav",                 1.0,  8000.0, 1, nullptr },   // a preview copy
        { "drums/Quenvar/kit hit.wav",        1.0,  8000.0, 1, nullptr },   // the kit folder itself
        { "drums/Quenvar/layers/kit hit.wav", 1.0,  8000.0, 1, "Sample" },  // ... but not below it
        { "drums/quenvar/other hit.wav",      1.0,  8000.0, 1, "Sample" },  // the name is exact
    };

    for (const auto& c : cases)
        ASSERT_TRUE (writeToneFile (scanRoot().getChildFile (c.path), c.seconds, c.sampleRate, c.channels)) << c.path;

    // A file without an audio extension must be passed over silently: it may neither raise the
    // filed count nor show up among the unreadable files, and both are checked at the end.
    scanRoot().getChildFile ("drums/notes.txt").replaceWithText ("not audio");

    LibraryManager library;
    const auto& scanner = scanAndWait (library, scanRoot());

    // Counted from the table, so a new row needs no second change. The ten rows hold two that are
    // not filed, which leaves 8.
    int expectedFiled = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto file = scanRoot().getChildFile (c.path);
        const auto entry = entryFor (library, file);

        if (c.filedAs == nullptr)
        {
            EXPECT_FALSE (entry.isValid());
            continue;
        }

        ++expectedFiled;
        ASSERT_TRUE (entry.isValid());
        EXPECT_EQ (entry.getType().toString(), c.filedAs);
        // "length" and "duration" both hold seconds, so the two are compared with the same value.
        EXPECT_NEAR ((double) entry.getProperty ("length"), c.seconds, 1.0e-3);
        EXPECT_NEAR ((double) entry.getProperty ("duration"), c.seconds, 1.0e-3);
        EXPECT_EQ ((double) entry.getProperty ("sampleRate"), c.sampleRate);
        EXPECT_EQ ((int) entry.getProperty ("channels"), c.channels);
        // Without tags the names come from the path: "drums/Quenvar/layers/kit hit.wav" gives the
        // title "kit hit" and the artist "layers", the nearest folder only.
        EXPECT_EQ (entry.getProperty ("title").toString(), file.getFileNameWithoutExtension());
        EXPECT_EQ (entry.getProperty ("filename").toString(), file.getFileNameWithoutExtension());
        EXPECT_EQ (entry.getProperty ("originalFile").toString(), file.getFullPathName());
        EXPECT_EQ (entry.getProperty ("artist").toString(), file.getParentDirectory().getFileName());
    }

    // The loop above only looks up paths from the table; this total also catches an entry filed
    // for some other file.
    EXPECT_EQ (scanner.getNumFiled(), expectedFiled);
    EXPECT_TRUE (scanner.getUnreadableFiles().isEmpty()) << scanner.getUnreadableFiles().joinIntoString ("\n");
}

// One good file lies among four that yield no usable audio, so the test also shows that a bad file
// does not stop the scan.
TEST (AudioScanner, BrokenFilesAreReportedAndLeftOut)
{
    const auto good = scanRoot().getChildFile ("good.wav");
    ASSERT_TRUE (writeToneFile (good, 1.0));

    // Text named like audio, an empty file, and a WAV whose second half went missing.
    const auto garbage = scanRoot().getChildFile ("garbage.wav");
    // The text starts with the four letters of a real WAV header, so a look at those alone would
    // accept it.
    garbage.replaceWithText ("RIFF but not really a wave file at all");

    const auto empty = scanRoot().getChildFile ("empty.flac");
    empty.create();

    const auto truncated = scanRoot().getChildFile ("cut short.wav");
    {
        ASSERT_TRUE (writeToneFile (truncated, 2.0));
        juce::MemoryBlock bytes;
        truncated.loadFileAsData (bytes);
        // The header still announces two seconds while only about half of the bytes remain. Such a
        // file must be reported, not filed with a length it cannot deliver.
        truncated.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    }

    // A well-formed WAV with zero samples counts as unreadable too, so no scanned entry has a
    // length of zero.
    const auto emptyButValid = scanRoot().getChildFile ("no samples.wav");
    ASSERT_TRUE (writeToneFile (emptyButValid, 0.0));

    LibraryManager library;
    const auto& scanner = scanAndWait (library, scanRoot());

    EXPECT_TRUE (entryFor (library, good).isValid());
    EXPECT_EQ (scanner.getNumFiled(), 1);

    auto unreadable = scanner.getUnreadableFiles();
    // Both lists are sorted because the order in which the scan meets the files is not part of the
    // check. Comparing whole lists also catches a file reported twice.
    unreadable.sort (false);
    juce::StringArray expected { garbage.getFullPathName(), empty.getFullPathName(),
                                 truncated.getFullPathName(), emptyButValid.getFullPathName() };
    expected.sort (false);
    EXPECT_EQ (unreadable, expected);

    for (const auto& f : { garbage, empty, truncated, emptyButValid })
        EXPECT_FALSE (entryFor (library, f).isValid()) << f.getFileName();

    // Asked for directly: a track needs a reader; a sample entry is made but gets no length.
    EXPECT_FALSE (library.addTrackEntry (garbage, false).isValid());
    // A path with no file behind it gets no entry of either type, unlike the garbage file below,
    // which exists and so can become a sample.
    EXPECT_FALSE (library.addTrackEntry (scanRoot().getChildFile ("missing.wav"), false).isValid());
    EXPECT_FALSE (library.addSampleEntry (scanRoot().getChildFile ("missing.wav"), false).isValid());

    const auto brokenSample = library.addSampleEntry (garbage, false);
    ASSERT_TRUE (brokenSample.isValid());
    // Code that reads sample entries has to expect a missing "length", since this direct call
    // files what the scan left out.
    EXPECT_FALSE (brokenSample.hasProperty ("length"));
}

// The lengths of 1.5 and 61 seconds give one sample and one track, so both lists are checked for
// duplicates.
TEST (AudioScanner, ASecondScanKeepsOneEntryPerFileAndItsMeasuredLength)
{
    const auto sampleFile = scanRoot().getChildFile ("kit/snare.wav");
    const auto trackFile = scanRoot().getChildFile ("kit/jam.flac");
    ASSERT_TRUE (writeToneFile (sampleFile, 1.5));
    ASSERT_TRUE (writeToneFile (trackFile, 61.0));

    LibraryManager library;
    scanAndWait (library, scanRoot());

    {
        // Held over the lookup and the edits together. entryFor takes the same lock again, which
        // works because a JUCE CriticalSection can be re-entered by the thread that holds it.
        const juce::ScopedLock sl (library.getLibraryLock());
        auto sample = entryFor (library, sampleFile);
        ASSERT_TRUE (sample.isValid());

        // The user's own changes: the name is refreshed from the file, the length stays.
        sample.setProperty ("title", "renamed", nullptr);
        sample.setProperty ("artist", "someone", nullptr);
        // Deliberately far from the real 1.5 seconds, so that measuring the file again would show.
        sample.setProperty ("length", 99.0, nullptr);
        sample.setProperty ("id", 42, nullptr);
    }

    // Registering the same folder again only starts a new scan.
    scanAndWait (library, scanRoot());

    // Two scans have met each file by now; a second child would mean that the rescan did not match
    // the stored path.
    EXPECT_EQ (library.samples.getNumChildren(), 1);
    EXPECT_EQ (library.tracks.getNumChildren(), 1);

    const auto sample = entryFor (library, sampleFile);
    EXPECT_EQ (sample.getProperty ("title").toString(), "snare");
    EXPECT_EQ (sample.getProperty ("artist").toString(), "kit");
    EXPECT_EQ ((double) sample.getProperty ("length"), 99.0);
    EXPECT_EQ ((int) sample.getProperty ("id"), 42);
    // ValueTree equality compares the underlying node, not the contents, so a copy with equal
    // properties would fail here.
    EXPECT_EQ (library.getSampleById (42), sample);

    // The folder is registered once.
    int registrations = 0;
    for (const auto& dir : library.getRoot().getChildWithName ("directories"))
        registrations += dir.getProperty ("path").toString() == scanRoot().getFullPathName() ? 1 : 0;
    EXPECT_EQ (registrations, 1);
}

// No folder is added in this test: the scan that a new LibraryManager starts by itself has to find
// both files.
TEST (AudioScanner, StartsWithTheDownloadFoldersAndKeepsEntriesOverARestart)
{
    const auto sampleDownload = DataRoot::getUserRoot().getChildFile ("Samples/Downloads/pack/clap.wav");
    const auto download = DataRoot::getDownloadsFolder().getChildFile ("media/clips/ride.flac");
    ASSERT_TRUE (writeToneFile (sampleDownload, 0.5));
    ASSERT_TRUE (writeToneFile (download, 0.75));

    {
        // The inner scope matters: the library is stored when this object is destroyed, and that
        // must happen before the second one is built.
        LibraryManager library;
        library.waitForReader();
        auto* scanner = library.getScanner();
        ASSERT_NE (scanner, nullptr);
        ASSERT_TRUE (testhelpers::pumpUntil ([scanner] { return ! scanner->isThreadRunning(); }, 60000));

        // Going up twice from clap.wav passes "pack" and reaches "Samples/Downloads". The
        // comparison depends on order, so this folder must come before the downloads folder, and
        // no other may be listed.
        EXPECT_EQ (scanner->getFolders(), juce::StringArray (sampleDownload.getParentDirectory().getParentDirectory().getFullPathName(),
                                                             DataRoot::getDownloadsFolder().getFullPathName()));
        EXPECT_TRUE (entryFor (library, sampleDownload).isValid());
        EXPECT_TRUE (entryFor (library, download).isValid());
    }

    // Written at exit, loaded at the next start, and not filed twice by the next scan.
    LibraryManager library;
    library.waitForReader();
    auto* scanner = library.getScanner();
    ASSERT_TRUE (testhelpers::pumpUntil ([scanner] { return ! scanner->isThreadRunning(); }, 60000));
    // Both files are shorter than a minute and so are samples. A count of 4 would mean that the
    // loaded entries were filed again.
    EXPECT_EQ (library.samples.getNumChildren(), 2);
    EXPECT_NEAR ((double) entryFor (library, download).getProperty ("length"), 0.75, 1.0e-3);

    // The scan folders are this run's own and never stored.
    EXPECT_EQ (library.getRoot().indexOf (library.getRoot().getChildWithName ("directories")), 5);
}

TEST (AudioScanner, TagsAreReadOnRequest)
{
    // For the album, nullptr means that the property must be absent; for the genre it only means
    // that its text is empty.
    struct Case
    {
        const char* name;
        juce::StringPairArray tags;
        const char* title;
        const char* artist;
        const char* album;
        const char* genre;
    };

    juce::StringPairArray fullTags;
    fullTags.set (juce::WavAudioFormat::riffInfoTitle, "Night Drive");
    fullTags.set (juce::WavAudioFormat::riffInfoArtist, "The Lathes");
    fullTags.set (juce::WavAudioFormat::riffInfoProductName, "Grooves");
    fullTags.set (juce::WavAudioFormat::riffInfoGenre, "Funk");

    // Metadata, but none of the tags: the defaults.
    juce::StringPairArray otherMetadata;
    otherMetadata.set (juce::WavAudioFormat::bwavDescription, "recorded live");

    // The rows differ in what the file carries. With tags, these win; with other metadata only,
    // title and artist fall back to the file and folder names and the album becomes "unknown";
    // with no metadata at all the album is not set.
    const Case cases[] = {
        { "tagged.wav",   fullTags,      "Night Drive", "The Lathes", "Grooves", "Funk" },
        { "untagged.wav", otherMetadata, "untagged",    "songs",      "unknown", nullptr },
        { "bare.wav",     {},            "bare",        "songs",      nullptr,   nullptr },
    };

    LibraryManager library;
    library.waitForReader();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = scanRoot().getChildFile ("songs").getChildFile (c.name);
        ASSERT_TRUE (writeToneFile (file, 1.0, 8000.0, 1, 16, c.tags));

        // The direct call bypasses the scan and its one-minute rule, which is why the same
        // one-second file can be added as a sample here and as a track below.
        const auto entry = library.addSampleEntry (file, true);
        ASSERT_TRUE (entry.isValid());
        EXPECT_EQ (entry.getProperty ("title").toString(), c.title);
        EXPECT_EQ (entry.getProperty ("artist").toString(), c.artist);
        EXPECT_EQ (entry.getProperty ("album").toString(), c.album == nullptr ? "" : c.album);
        EXPECT_EQ (entry.getProperty ("genre").toString(), c.genre == nullptr ? "" : c.genre);
        // A missing property also reads as empty text, so the comparison above cannot tell absent
        // from empty; this one can.
        EXPECT_FALSE (entry.hasProperty ("album") && c.album == nullptr);

        // A track takes the folder as its artist whatever the tags say.
        const auto track = library.addTrackEntry (file, true);
        ASSERT_TRUE (track.isValid());
        EXPECT_EQ (track.getProperty ("artist").toString(), "songs");
        EXPECT_EQ (track.getProperty ("title").toString(), c.title);
    }
}

TEST (AudioScanner, MetadataIsReadFromStoredPathsAndFillsOnlyWhatIsMissing)
{
    const auto file = scanRoot().getChildFile ("one/two/hat.flac");
    ASSERT_TRUE (writeToneFile (file, 0.5, 48000.0, 2, 24));

    LibraryManager library;
    library.waitForReader();

    // The flag says whether the path leads to a file that can be measured.
    struct Case { const char* label; juce::String path; bool measured; };
    // Where paths have no backslashes the second row equals the first; it makes a difference on
    // Windows. The relative path names the real file seen from the scan folder, yet must not be
    // resolved against it.
    const Case cases[] = {
        { "native path",            file.getFullPathName(),                         true },
        { "path with / separators", file.getFullPathName().replace ("\\", "/"),     true },
        { "missing file",           file.getSiblingFile ("nope.flac").getFullPathName(), false },
        { "relative path",          "one/two/hat.flac",                             false },
        { "empty path",             "",                                             false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The entry stands alone and is in neither list, so only what readAudioMetadata does to
        // the given tree is tested. The title is set beforehand and must survive, while name,
        // artist and channels are left out and must be filled in.
        juce::ValueTree entry ("Sample");
        entry.setProperty ("path", c.path, nullptr);
        entry.setProperty ("title", "kept", nullptr);
        library.readAudioMetadata (entry, false);

        // For a path that cannot be read the property stays absent; it is not set to zero.
        EXPECT_EQ (entry.hasProperty ("length"), c.measured);
        EXPECT_EQ (entry.getProperty ("title").toString(), "kept");

        if (c.measured)
        {
            EXPECT_NEAR ((double) entry.getProperty ("length"), 0.5, 1.0e-4);
            EXPECT_EQ (entry.getProperty ("name").toString(), "hat");
            EXPECT_EQ (entry.getProperty ("artist").toString(), "two");
            EXPECT_EQ ((int) entry.getProperty ("channels"), 2);
        }
    }
}

// Compares the scan of a large real collection with a count made here by opening the files with
// JUCE's own readers.
TEST (AudioScanner, FilesTheInstalledDrumKits)
{
    const juce::File kits ("/usr/share/hydrogen/data/drumkits");

    if (! kits.isDirectory())
        GTEST_SKIP() << "hydrogen-drumkits is not installed";

    // What the scan should find: every file a reader opens, by its own count.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::map<juce::String, std::pair<double, int>> expected; // path -> seconds, channels

    for (const auto& entry : juce::RangedDirectoryIterator (kits, true, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();

        // The name rule is borrowed from the scanner, so both sides skip the same files. This test
        // therefore checks finding and measuring, not the rule itself.
        if (formats.findFormatForFileExtension (file.getFileExtension()) == nullptr || AudioScanner::isSkippedByName (file))
            continue;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        // Files without samples are left out, as the scan does. The seconds are samples divided by
        // rate, so 96000 samples at 48000 Hz give 2.0.
        if (reader != nullptr && reader->lengthInSamples > 0)
            expected[file.getFullPathName()] = { (double) reader->lengthInSamples / reader->sampleRate, (int) reader->numChannels };
    }

    // Guards against a nearly empty folder, with which the comparisons below would pass without
    // proving much.
    ASSERT_GT (expected.size(), 100u);

    LibraryManager library;
    const auto& scanner = scanAndWait (library, kits);

    EXPECT_EQ ((size_t) scanner.getNumFiled(), expected.size());
    // Covers the whole library, so it also requires that the scan at start found nothing in the
    // download folders.
    EXPECT_EQ ((size_t) (library.samples.getNumChildren() + library.tracks.getNumChildren()), expected.size());

    for (const auto& [path, facts] : expected)
    {
        const auto entry = entryFor (library, juce::File (path));
        ASSERT_TRUE (entry.isValid()) << path;
        EXPECT_NEAR ((double) entry.getProperty ("length"), facts.first, 1.0e-3) << path;
        EXPECT_EQ ((int) entry.getProperty ("channels"), facts.second) << path;
    }

    // The stereo kit is 48 kHz stereo throughout.
    const auto forzee = kits.getChildFile ("ForzeeStereo");

    if (forzee.isDirectory())
    {
        // Counts the matches, because the checks in the loop would pass unnoticed if no entry lay
        // below the folder.
        int seen = 0;

        for (const auto& entry : library.samples)
        {
            if (juce::File (entry.getProperty ("path").toString()).isAChildOf (forzee))
            {
                ++seen;
                EXPECT_EQ ((double) entry.getProperty ("sampleRate"), 48000.0);
                EXPECT_EQ ((int) entry.getProperty ("channels"), 2);
            }
        }

        EXPECT_GT (seen, 0);
    }
}

TEST (AudioScanner, TheUsersFoldersFromTheSettingsAreKeptAndScannedAtStart)
{
    const auto mine = testhelpers::testHome().getChildFile ("My Loops");
    ASSERT_TRUE (writeToneFile (mine.getChildFile ("groove.wav"), 2.0));

    // Folders as an older run left them: one still there, and some that are not (any more).
    juce::ValueTree settings ("settings");
    // The order of the children counts: "Library" comes first and "PathList" second, and the file
    // written back is checked for the same order.
    settings.appendChild (juce::ValueTree ("Library"), nullptr);
    auto paths = settings.getOrCreateChildWithName ("PathList", nullptr);

    // Five stored paths, of which one may survive: the missing folder, the empty path and the
    // relative path are dropped, and the repeated folder is kept once.
    for (auto path : { mine.getFullPathName(), testhelpers::testHome().getChildFile ("gone").getFullPathName(),
                       juce::String(), juce::String ("relative/folder"), mine.getFullPathName() })
    {
        juce::ValueTree entry ("pathType");
        entry.setProperty ("path", path, nullptr);
        paths.appendChild (entry, nullptr);
    }

    // Has to be on disk before the LibraryManager is built, since that reads its settings at
    // start.
    ASSERT_TRUE (LibraryManager::writeTreeFile (settings, DataRoot::getLibraryFolder().getChildFile ("Settings")));

    {
        // Destroyed at the end of this scope, which writes the settings that are read back below.
        LibraryManager library;
        library.waitForReader();
        EXPECT_EQ (library.pathList.getNumPaths(), 1);
        EXPECT_EQ (library.pathList[0], mine);

        auto* scanner = library.getScanner();
        ASSERT_TRUE (testhelpers::pumpUntil ([scanner] { return ! scanner->isThreadRunning(); }, 60000));
        // Only asks whether the folder is among those scanned, as the download folders are in the
        // list as well.
        EXPECT_TRUE (scanner->getFolders().contains (mine.getFullPathName()));
        EXPECT_TRUE (entryFor (library, mine.getChildFile ("groove.wav")).isValid());
    }

    // Written back with only the folder that exists, after an empty "Library".
    bool opened = false;
    const auto written = LibraryManager::readTreeFile (DataRoot::getLibraryFolder().getChildFile ("Settings"), opened);
    ASSERT_EQ (written.getNumChildren(), 2);
    EXPECT_EQ (written.getChild (0).getType().toString(), "Library");
    // Neither count can be negative, so a sum of 0 means no children and no properties.
    EXPECT_EQ (written.getChild (0).getNumChildren() + written.getChild (0).getNumProperties(), 0);
    ASSERT_EQ (written.getChild (1).getNumChildren(), 1);
    EXPECT_EQ (written.getChild (1).getChild (0).getProperty ("path").toString(), mine.getFullPathName());
}
