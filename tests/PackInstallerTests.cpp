/*
 * Runs PackInstaller::install against real ZIP files on disk and compares the target folder before
 * and after. A test fills the target, writes an archive with writeZip, in some cases spoils its
 * bytes, installs it and then compares a snapshot of the target with what is expected. The success
 * case expects a merge into the existing files, and the refusal cases expect a failed result with
 * the target unchanged. The helpers share fixed paths under testHome(), so the order of setup,
 * archive writing and installing matters within a test.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "ZipArchives.h"

#include "content/PackInstaller.h"

#include <functional>
#include <map>

namespace
{
    using Entries = std::vector<testhelpers::ZipItem>;

    // The target sits one level below the test home, so an entry that climbs out of it lands where
    // a test can look for it. The archive lies in a sibling folder and so stays out of the
    // target's snapshots.
    juce::File target()   { return testhelpers::testHome().getChildFile ("root"); }
    juce::File archive()  { return testhelpers::testHome().getChildFile ("download/pack.zip"); }

    /** Every file and folder below a folder, with the files' contents. */
    std::map<juce::String, juce::String> snapshot (const juce::File& folder)
    {
        // Keyed by relative path, so two snapshots compare equal whatever order the directory
        // iterator used. Folders get a marker value, which makes an added or missing empty folder
        // count as a difference too.
        std::map<juce::String, juce::String> result;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            result[entry.getFile().getRelativePathFrom (folder)] = entry.isDirectory() ? juce::String ("<folder>")
                                                                                       : entry.getFile().loadFileAsString();
        return result;
    }

    // The good archive replaces Warm.fx but does not mention kick.wav, so the pair shows both
    // overwriting and keeping. The "in the way" cases also rely on these paths: Warm.fx must exist
    // as a file and Core as a folder.
    void installSomethingFirst()
    {
        target().getChildFile ("Presets/Groove Lathe/Core/Warm.fx").create();
        target().getChildFile ("Presets/Groove Lathe/Core/Warm.fx").replaceWithText ("old warm");
        target().getChildFile ("Samples/Downloads/Core/kick.wav").create();
        target().getChildFile ("Samples/Downloads/Core/kick.wav").replaceWithText ("old kick");
    }

    /** Changes one byte of an entry's data in place, leaving every header as it was. */
    void damageFirstEntryData (const juce::File& zip)
    {
        juce::MemoryBlock bytes;
        zip.loadFileAsData (bytes);
        auto* b = static_cast<juce::uint8*> (bytes.getData());
        const auto nameLength = juce::ByteOrder::littleEndianShort (b + 26);
        const auto extraLength = juce::ByteOrder::littleEndianShort (b + 28);
        // A local file header has 30 fixed bytes, then the name and the extra field, whose lengths
        // are at offsets 26 and 28. For a 33-character name and no extra field, the data starts at
        // 63 and byte 66 is changed. The entry needs at least four bytes of stored or compressed
        // data.
        const auto dataStart = 30u + nameLength + extraLength;
        // XOR with a non-zero value is certain to change the byte. The recorded checksum stays as
        // it was and no longer matches the data.
        b[dataStart + 3] ^= 0x5a;
        zip.replaceWithData (bytes.getData(), bytes.getSize());
    }

    /** Marks the first entry of the central directory as a symbolic link. */
    void markFirstEntryAsLink (const juce::File& zip)
    {
        juce::MemoryBlock bytes;
        zip.loadFileAsData (bytes);
        auto* b = static_cast<juce::uint8*> (bytes.getData());

        // Adding to i rather than subtracting from the size keeps the unsigned comparison right
        // for files shorter than 46 bytes, and every access below stays inside the buffer.
        for (size_t i = 0; i + 46 < bytes.getSize(); ++i)
        {
            if (juce::ByteOrder::littleEndianInt (b + i) == 0x02014b50)
            {
                // The external attributes are a little-endian field at offset 38 of the central
                // header, with the Unix mode in the upper 16 bits. The mode 0xA1FF, a symbolic
                // link with full permissions, is therefore written as the bytes 00 00 FF A1.
                const juce::uint32 linkMode = 0xA1FFu << 16;
                b[i + 38] = 0; b[i + 39] = 0;
                b[i + 40] = (juce::uint8) ((linkMode >> 16) & 0xff);
                b[i + 41] = (juce::uint8) (linkMode >> 24);
                break;
            }
        }

        zip.replaceWithData (bytes.getData(), bytes.getSize());
    }

    // The ZIP central directory and its end record stand at the end of the file, so keeping the
    // first half loses the index that a reader starts from.
    void cutInHalf (const juce::File& zip)
    {
        juce::MemoryBlock bytes;
        zip.loadFileAsData (bytes);
        zip.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    }
}

TEST (PackInstaller, AGoodArchiveIsInstalledOverWhatWasThere)
{
    installSomethingFirst();

    // A crashed install left its staging folder behind: the next one clears it.
    target().getChildFile (juce::String (PackInstaller::stagingPrefix) + "dead/leftover.fx").create();

    // One folder has an entry of its own, while the others are only implied by file paths. The dot
    // folder checks that a leading dot alone is not taken for traversal.
    ASSERT_TRUE (testhelpers::writeZip (archive(), {
        { "Presets/Groove Lathe/Core/Warm.fx", "new warm" },
        { "Presets/Groove Lathe/Deep House/", "" },
        { "Presets/Groove Lathe/Deep House/Bass Line.fx", "bass" },
        { "Samples/Downloads/Deep House/clap.wav", "clap" },
        { ".hidden/kept.txt", "hidden" } }));

    const auto result = PackInstaller::install (archive(), target());
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto after = snapshot (target());
    const std::map<juce::String, juce::String> expected {
        { "Presets",                                        "<folder>" },
        { "Presets/Groove Lathe",                           "<folder>" },
        { "Presets/Groove Lathe/Core",                      "<folder>" },
        { "Presets/Groove Lathe/Core/Warm.fx",              "new warm" },
        { "Presets/Groove Lathe/Deep House",                "<folder>" },
        { "Presets/Groove Lathe/Deep House/Bass Line.fx",   "bass" },
        { "Samples",                                        "<folder>" },
        { "Samples/Downloads",                              "<folder>" },
        { "Samples/Downloads/Core",                         "<folder>" },
        { "Samples/Downloads/Core/kick.wav",                "old kick" },
        { "Samples/Downloads/Deep House",                   "<folder>" },
        { "Samples/Downloads/Deep House/clap.wav",          "clap" },
        { ".hidden",                                        "<folder>" },
        { ".hidden/kept.txt",                               "hidden" },
    };
    // The maps must match exactly, so a staging folder that is still there would fail here as an
    // extra key.
    EXPECT_EQ (after, expected);

    // The archive is the caller's to delete.
    EXPECT_TRUE (archive().existsAsFile());
}

TEST (PackInstaller, ABadArchiveIsRefusedAndChangesNothing)
{
    struct Case
    {
        const char* label;
        Entries entries;
        int compressionLevel;
        std::function<void (const juce::File&)> spoil;
        // Text that the error message must contain, so a case cannot pass by being refused for a
        // different cause.
        const char* reason;
    };

    // From the target, both "../escaped.txt" and "Presets/../../escaped.txt" resolve to this file.
    const auto outside = testhelpers::testHome().getChildFile ("escaped.txt");

    const Entries good {
        { "Presets/Groove Lathe/Core/Warm.fx", "new warm content that is long enough to damage" },
        { "Presets/Groove Lathe/Deep House/Bass Line.fx", "bass" } };

    // The extra entry goes last, so an installer that wrote entries as it read them would already
    // have replaced Warm.fx when it met the bad one.
    auto with = [&good] (testhelpers::ZipItem extra)
    {
        auto e = good;
        e.push_back (extra);
        return e;
    };

    // Level 0 stores the data and level 9 deflates it, so damage is tried on both kinds of entry.
    // The last two cases put a harmless file before the clash, which would show up if the install
    // stopped halfway.
    const Case cases[] = {
        { "parent traversal",         with ({ "../escaped.txt", "x" }),                          9, {}, "Refused entry" },
        { "traversal inside a path",  with ({ "Presets/../../escaped.txt", "x" }),               9, {}, "Refused entry" },
        { "traversal with backslashes", with ({ "Presets\\..\\..\\escaped.txt", "x" }),          9, {}, "Refused entry" },
        { "absolute path",            with ({ outside.getFullPathName(), "x" }),                 9, {}, "Refused entry" },
        { "drive letter",             with ({ "C:/escaped.txt", "x" }),                          9, {}, "Refused entry" },
        { "symbolic link",            good,                                                      9, markFirstEntryAsLink, "Refused entry" },
        { "truncated download",       good,                                                      9, cutInHalf, "Not a readable archive" },
        { "damaged stored entry",     good,                                                      0, damageFirstEntryData, "damaged" },
        { "damaged deflated entry",   good,                                                      9, damageFirstEntryData, "damaged" },
        { "not an archive at all",    good,                                                      9, [] (const juce::File& f) { f.replaceWithText ("<html>Not Found</html>"); },
                                                                                                    "Not a readable archive" },
        { "file where a folder is",   { { "Presets/Groove Lathe/Deep House/Bass Line.fx", "bass" },
                                        { "Presets/Groove Lathe/Core/Warm.fx/inner.fx", "x" } }, 9, {}, "in the way" },
        { "folder where a file is",   { { "Presets/Groove Lathe/Deep House/Bass Line.fx", "bass" },
                                        { "Presets/Groove Lathe/Core", "x" } },                  9, {}, "in the way" },
    };

    installSomethingFirst();
    const auto before = snapshot (target());
    // Two empty snapshots would compare equal and prove nothing.
    ASSERT_FALSE (before.empty());

    // The target is not rebuilt between cases, so a case that changes it makes the later
    // comparisons fail as well.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_TRUE (testhelpers::writeZip (archive(), c.entries, c.compressionLevel));

        // An empty function tests as false, which leaves the archive as it was written.
        if (c.spoil)
            c.spoil (archive());

        const auto result = PackInstaller::install (archive(), target());

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        // This also catches good entries installed before the refusal and staging folders left in
        // the target.
        EXPECT_EQ (snapshot (target()), before);
        EXPECT_FALSE (outside.exists());
        EXPECT_FALSE (testhelpers::testHome().getChildFile ("Presets").exists());
    }
}

TEST (PackInstaller, AMissingArchiveOrTargetGivesAClearResult)
{
    // This must run before the archive is written below, since it depends on no file being at that
    // path.
    auto result = PackInstaller::install (archive(), target());
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("No archive")) << result.getErrorMessage();

    ASSERT_TRUE (testhelpers::writeZip (archive(), { { "a.fx", "a" } }));
    const auto blocker = testhelpers::testHome().getChildFile ("plain file");
    blocker.replaceWithText ("in the way");

    // The archive is readable now, so the plain file given as the target is what must cause the
    // failure, and its text has to survive.
    result = PackInstaller::install (archive(), blocker);
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (blocker.loadFileAsString(), "in the way");
}
