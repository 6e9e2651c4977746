/*
 * Checks where the application keeps its data, how zip archives lying in the user's data folder
 * are unpacked, and a few shared constants and parameter ranges. The helpers build archives in
 * memory and write them to real files below the test home, so no fixtures are needed. The
 * unpacking tests then run one pass over the folder and look at three things: the returned count,
 * the files that appeared and the archives that remain. An archive goes away only after it has
 * been extracted completely. The common root is a setting shared by the whole process, so a test
 * that changes it must put it back.
 */
#include <gtest/gtest.h>

#include "framework/DataRoot.h"
#include "TestHelpers.h"

namespace
{
    // One archive member. A path that ends in a slash stands for a folder and has no content.
    struct Entry
    {
        juce::String path;
        juce::String content;
    };

    // Builds an archive in memory. The default of 9 compresses the entries, while 0 stores their
    // bytes as they are, which makeDamagedZip relies on. The builder deletes the streams passed to
    // it, so they are not deleted here.
    juce::MemoryBlock makeZip (const std::vector<Entry>& entries, int compression = 9)
    {
        juce::ZipFile::Builder builder;

        for (const auto& e : entries)
            builder.addEntry (new juce::MemoryInputStream (e.content.toRawUTF8(), e.content.getNumBytesAsUTF8(), true),
                              compression, e.path, juce::Time::getCurrentTime());

        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return out.getMemoryBlock();
    }

    // Has to return void because of ASSERT_TRUE. When that check fails it leaves only this helper,
    // and the calling test carries on.
    void writeZip (const juce::File& file, const std::vector<Entry>& entries)
    {
        file.getParentDirectory().createDirectory();
        const auto data = makeZip (entries);
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }

    /** A zip whose central directory claims more bytes than the stored entry holds. */
    juce::MemoryBlock makeDamagedZip (const juce::String& path, const juce::String& content)
    {
        auto data = makeZip ({ { path, content } }, 0);
        auto* bytes = static_cast<juce::uint8*> (data.getData());

        // Looks for the header of the first central directory record, the bytes P, K, 1, 2. The
        // limit keeps the last byte written, i + 27, inside the block.
        for (size_t i = 0; i + 28 < data.getSize(); ++i)
        {
            if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2)
            {
                // The uncompressed size lies 24 bytes into the record, lowest byte first. For the
                // 11 bytes of "new content" the claim is 111, written as 111, 0, 0, 0, so a reader
                // runs out of data 100 bytes early.
                const auto claimed = (juce::uint32) content.getNumBytesAsUTF8() + 100;
                bytes[i + 24] = (juce::uint8) (claimed & 0xff);
                bytes[i + 25] = (juce::uint8) ((claimed >> 8) & 0xff);
                bytes[i + 26] = (juce::uint8) ((claimed >> 16) & 0xff);
                bytes[i + 27] = (juce::uint8) ((claimed >> 24) & 0xff);
                break;
            }
        }

        return data;
    }
}

TEST (DataRoot, RootsLieInThePlatformApplicationDataFolders)
{
    const auto home = testhelpers::testHome();
    EXPECT_EQ (DataRoot::getUserRoot(),
               home.getChildFile (".config/Application Support/Quillmoor Software"));

    EXPECT_EQ (DataRoot::getCommonRoot(),
               juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                   .getChildFile ("Application Support/Quillmoor Software"));

    auto elsewhere = home.getChildFile ("shared-root");
    // The override applies at once to the folders derived from the root, as the presets folder
    // shows.
    DataRoot::setCommonRoot (elsewhere);
    EXPECT_EQ (DataRoot::getCommonRoot(), elsewhere);
    EXPECT_EQ (DataRoot::getCommonPresetsFolder(), elsewhere.getChildFile ("Presets"));
    // An empty file brings the default back. Without this the later tests would look for the
    // common folders in the wrong place.
    DataRoot::setCommonRoot ({});
    EXPECT_NE (DataRoot::getCommonRoot(), elsewhere);
}

TEST (DataRoot, FoldersAndFilesHaveTheirFixedNames)
{
    const auto user = DataRoot::getUserRoot();
    const auto common = DataRoot::getCommonRoot();

    // Left is what the function returns, right the path spelled out. The names must stay as they
    // are, or data already stored under them would no longer be found.
    const std::pair<juce::File, juce::File> cases[] = {
        { DataRoot::getDownloadsFolder(),         user.getChildFile ("Downloads") },
        { DataRoot::getMediaFolder(),             user.getChildFile ("Downloads/API/Media") },
        { DataRoot::getLayoutsFolder(),           user.getChildFile ("Layouts") },
        { DataRoot::getLibraryFolder(),           user.getChildFile ("Library") },
        { DataRoot::getMidiMapsFolder(),          user.getChildFile ("Midi Maps") },
        { DataRoot::getSettingsFolder(),          user.getChildFile ("Settings") },
        { DataRoot::getTestsFolder(),             user.getChildFile ("Tests") },
        { DataRoot::getUpdatesFolder(),           user.getChildFile ("Updates") },
        { DataRoot::getCommonDownloadsFolder(),   common.getChildFile ("Downloads") },
        { DataRoot::getCommonPresetsFolder(),     common.getChildFile ("Presets") },
        { DataRoot::getCommonSampleBanksFolder(), common.getChildFile ("SampleBanks") },
        { DataRoot::getPluginListFile(),          user.getChildFile ("plugins_nonNative.xml") },
        { DataRoot::getCrashLogFile(),            user.getChildFile ("crashLog") },
    };

    for (const auto& [actual, expected] : cases)
        EXPECT_EQ (actual, expected) << actual.getFullPathName();

    // Looking a folder up never creates it: whoever writes there does.
    EXPECT_FALSE (DataRoot::getLayoutsFolder().exists());
}

TEST (DataRoot, UnpackExtractsArchivesAndDeletesThem)
{
    const auto root = DataRoot::getUserRoot();
    root.getChildFile ("notes.txt").replaceWithText ("old");

    // Covers three kinds of entry: one that replaces an existing file, one whose parent folders do
    // not exist yet, and an empty folder.
    writeZip (root.getChildFile ("pack.zip"),
              { { "notes.txt", "new" },
                { "Presets/Groove Lathe/Bass/Lead.fx", "<Preset/>" },
                { "Presets/Empty/", "" } });

    EXPECT_EQ (DataRoot::unpackDownloads(), 1);

    EXPECT_EQ (root.getChildFile ("notes.txt").loadFileAsString(), "new");
    EXPECT_EQ (root.getChildFile ("Presets/Groove Lathe/Bass/Lead.fx").loadFileAsString(), "<Preset/>");
    EXPECT_TRUE (root.getChildFile ("Presets/Empty").isDirectory());
    // Deleting the archive is what makes unpacking happen once. If it stayed, the next start would
    // write "new" over the user's edit.
    EXPECT_FALSE (root.getChildFile ("pack.zip").exists());

    // Nothing left to unpack, so a second start leaves the user's edits alone.
    root.getChildFile ("notes.txt").replaceWithText ("edited");
    EXPECT_EQ (DataRoot::unpackDownloads(), 0);
    EXPECT_EQ (root.getChildFile ("notes.txt").loadFileAsString(), "edited");

    // No temporary files are left beside the extracted ones.
    EXPECT_EQ (root.findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);
}

TEST (DataRoot, UnpackKeepsArchivesItDoesNotExtract)
{
    const auto root = DataRoot::getUserRoot();
    const auto home = testhelpers::testHome();

    // Names a harmless entry that precedes the bad one where there is one. Its absence shows that
    // the whole archive is refused before anything is written, not just the entry that leaves the
    // folder.
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        const char* fileThatMustNotExist;
    };

    const Case cases[] = {
        { "capitals.ZIP",  { { "capitals.txt", "x" } },                               "capitals.txt" },
        { "climb.zip",     { { "fine.txt", "x" }, { "../climbed.txt", "x" } },       "fine.txt" },
        { "nested.zip",    { { "ok/fine2.txt", "x" }, { "ok/../../climbed2.txt", "x" } }, "ok/fine2.txt" },
        { "absolute.zip",  { { "fine3.txt", "x" }, { "/tmp/gl-absolute-entry.txt", "x" } }, "fine3.txt" },
        { "backslash.zip", { { "fine4.txt", "x" }, { "..\\climbed4.txt", "x" } },    "fine4.txt" },
    };

    for (const auto& c : cases)
        writeZip (root.getChildFile (c.name), c.entries);

    root.getChildFile ("garbage.zip").replaceWithText ("this is not an archive");
    root.getChildFile ("Sub").createDirectory();
    // A good archive, but one folder down: only the root itself is searched, not its subfolders.
    writeZip (root.getChildFile ("Sub/inner.zip"), { { "inner.txt", "x" } });

    EXPECT_EQ (DataRoot::unpackDownloads(), 0);

    for (const auto& c : cases)
    {
        EXPECT_TRUE (root.getChildFile (c.name).existsAsFile()) << c.name;
        EXPECT_FALSE (root.getChildFile (c.fileThatMustNotExist).exists()) << c.name;
    }

    EXPECT_TRUE (root.getChildFile ("garbage.zip").existsAsFile());
    EXPECT_TRUE (root.getChildFile ("Sub/inner.zip").existsAsFile());
    EXPECT_FALSE (root.getChildFile ("inner.txt").exists());

    // The entries with "../" would land right beside the root. For "ok/../../climbed2.txt" the
    // first step up only leaves ok, and the second leaves the root.
    EXPECT_FALSE (root.getSiblingFile ("climbed.txt").exists());
    EXPECT_FALSE (root.getSiblingFile ("climbed2.txt").exists());
    EXPECT_FALSE (root.getSiblingFile ("climbed4.txt").exists());
    // Checked on its own because an absolute path lies outside the test home, where the search
    // below would not see it.
    EXPECT_FALSE (juce::File ("/tmp/gl-absolute-entry.txt").exists());
    EXPECT_EQ (home.findChildFiles (juce::File::findFiles, true, "climbed*").size(), 0);
}

TEST (DataRoot, FailedOrDamagedExtractionKeepsArchiveAndOldFiles)
{
    const auto root = DataRoot::getUserRoot();

    // Second entry cannot be written: a folder stands where the file should go.
    root.getChildFile ("blocked.txt").createDirectory();
    writeZip (root.getChildFile ("partial.zip"), { { "first.txt", "1" }, { "blocked.txt", "2" } });

    // The entry's data is shorter than the archive says.
    root.getChildFile ("data.bin").replaceWithText ("old content");
    auto damaged = makeDamagedZip ("data.bin", "new content");
    ASSERT_TRUE (root.getChildFile ("damaged.zip").replaceWithData (damaged.getData(), damaged.getSize()));

    EXPECT_EQ (DataRoot::unpackDownloads(), 0);

    EXPECT_TRUE (root.getChildFile ("partial.zip").existsAsFile());
    EXPECT_TRUE (root.getChildFile ("blocked.txt").isDirectory());
    EXPECT_TRUE (root.getChildFile ("damaged.zip").existsAsFile());
    // The old content survives although the entry was readable in part, so the target is replaced
    // only once the new data is complete. The next check makes sure that no temporary file is left
    // from the attempt.
    EXPECT_EQ (root.getChildFile ("data.bin").loadFileAsString(), "old content");
    EXPECT_EQ (root.findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);

    // unpackDownloads returns only a count, so the archive is extracted directly to see that the
    // failure is reported as well.
    auto result = DataRoot::extractArchive (root.getChildFile ("damaged.zip"), root);
    EXPECT_TRUE (result.failed());
}

TEST (DataRoot, UnpackEmptiesUpdatesButKeepsItsSubfolders)
{
    const auto updates = DataRoot::getUpdatesFolder();
    updates.getChildFile ("installer.exe").create();
    updates.getChildFile ("notes.txt").replaceWithText ("x");
    // Creates the Keep folder along with the file, since create also makes missing parent folders.
    updates.getChildFile ("Keep/inside.txt").create();

    // There is no archive here, so the clean-up of the updates folder does not depend on something
    // having been unpacked.
    DataRoot::unpackDownloads();

    EXPECT_FALSE (updates.getChildFile ("installer.exe").exists());
    EXPECT_FALSE (updates.getChildFile ("notes.txt").exists());
    EXPECT_TRUE (updates.getChildFile ("Keep").isDirectory());
    EXPECT_TRUE (updates.getChildFile ("Keep/inside.txt").existsAsFile());
}

TEST (DataRoot, UnpackWithoutDataRootDoesNothing)
{
    // The test means nothing if the root is already there, hence the assertion that stops it. The
    // last check makes sure that the call has not created the root on its way.
    ASSERT_FALSE (DataRoot::getUserRoot().exists());
    EXPECT_EQ (DataRoot::unpackDownloads(), 0);
    EXPECT_FALSE (DataRoot::getUserRoot().exists());
}

TEST (GlobalConstants, FileExtensionListsKeepTheirOrder)
{
    // Comparing whole arrays checks the order as well as the content.
    EXPECT_EQ (Globals::getAudioFileExtensions(), juce::StringArray ({ ".wav", ".aif", ".aiff", ".flac", ".mp3" }));
    EXPECT_EQ (Globals::getImageFileExtensions(), juce::StringArray ({ ".jpg", ".jpeg", ".png" }));
    EXPECT_STREQ (Globals::makerName, "Quillmoor");
    EXPECT_EQ (Globals::getUserDataTree().getType().toString(), "userData");
}

TEST (GlobalConstants, FrequencyRangeFollowsTheBentMelScale)
{
    const auto& range = Globals::getFrequencyRange();
    EXPECT_EQ (range.start, 20.0f);
    EXPECT_EQ (range.end, 20000.0f);
    EXPECT_FLOAT_EQ (range.interval, 0.1f);

    // Positions worked out from mel(f) = 2595 log10(1 + f/700) with the exponent 0.45577.
    const std::pair<float, float> hzToPosition[] = {
        { 20.0f, 0.0f }, { 200.0f, 0.290599f }, { 800.0f, 0.5f }, { 2000.0f, 0.653743f },
        { 5000.0f, 0.801866f }, { 20000.0f, 1.0f }, { 10.0f, 0.0f }, { 30000.0f, 1.0f },
    };

    for (auto [hz, position] : hzToPosition)
        EXPECT_NEAR (range.convertTo0to1 (hz), position, 2.0e-5f) << hz << " Hz";

    const std::pair<float, float> positionToHz[] = {
        { 0.0f, 20.0f }, { 0.25f, 145.262f }, { 0.5f, 800.0f }, { 0.75f, 3597.94f }, { 1.0f, 20000.0f },
        { -0.5f, 20.0f }, { 1.5f, 20000.0f },
    };

    // The tolerance grows with the frequency, from 0.0004 Hz at 20 Hz to 0.4 Hz at 20 kHz. A fixed
    // one would be too strict at the top or too loose at the bottom.
    for (auto [position, hz] : positionToHz)
        EXPECT_NEAR (range.convertFrom0to1 (position), hz, hz * 2.0e-5f) << "position " << position;

    EXPECT_NEAR (range.snapToLegalValue (123.456f), 123.5f, 1.0e-3f);
}

TEST (GlobalConstants, SwitchRangeSnapsToZeroOrOne)
{
    const auto& range = Globals::getSwitchRange();
    EXPECT_EQ (range.start, 0.0f);
    EXPECT_EQ (range.end, 1.0f);
    // With an interval of 0 there are no steps to round to, so the snapping tested below must come
    // from the range's own rule: below 0.5 gives 0, from 0.5 on gives 1.
    EXPECT_EQ (range.interval, 0.0f);

    const std::pair<float, float> cases[] = { { 0.0f, 0.0f }, { 0.3f, 0.0f }, { 0.4999f, 0.0f },
                                              { 0.5f, 1.0f }, { 0.8f, 1.0f }, { 1.0f, 1.0f } };

    for (auto [value, snapped] : cases)
        EXPECT_EQ (range.snapToLegalValue (value), snapped) << value;

    // Converting does not snap. A value between the ends keeps its place until snapToLegalValue is
    // called.
    EXPECT_FLOAT_EQ (range.convertTo0to1 (0.25f), 0.25f);
}
