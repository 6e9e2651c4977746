/*
 * Exercises the library's life from an empty data root, through entries being added, to files
 * written at exit and read again by a second instance. The tests share one pattern: build a
 * LibraryManager, call waitForReader before touching its trees, and let the object go out of scope
 * before checking what is on disk. Category files are written and read raw through small helpers,
 * so damaged and unreadable ones can be put in place before the library starts. The remaining
 * tests cover filing a preset file, the check made on serialised data, and path conversion.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"

#include "content/LibraryManager.h"
#include "framework/DataRoot.h"

#include <unistd.h>

namespace
{
    // Only builds a path and creates nothing, so an existence check on the result tells what the
    // library itself did.
    juce::File libraryFile (const juce::String& name)
    {
        return DataRoot::getLibraryFolder().getChildFile (name);
    }

    // The old file is deleted first because a FileOutputStream on an existing file starts at its
    // end, which would leave the new tree behind the old bytes. The stream is flushed when it goes
    // out of scope, so the file is complete on return.
    void writeTree (const juce::ValueTree& tree, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        tree.writeToStream (out);
    }

    // Goes through the library's own reader and drops the opened flag, so callers judge the
    // outcome by the tree's type or child count.
    juce::ValueTree readTree (const juce::File& file)
    {
        bool opened = false;
        return LibraryManager::readTreeFile (file, opened);
    }
}

TEST (LibraryManager, StartsEmptyWithoutALibraryFolderAndWritesSixFiles)
{
    // Without this precondition, files left in the folder could satisfy the checks below with
    // nothing having been written.
    ASSERT_FALSE (DataRoot::getLibraryFolder().exists());

    {
        LibraryManager library;
        library.waitForReader();
        EXPECT_TRUE (library.isLoaded());

        // The five categories, then this run's scan folders.
        const auto root = library.getRoot();
        // An ASSERT, since the loop and the index 5 below rely on this count.
        ASSERT_EQ (root.getNumChildren(), 6);
        const char* order[] = { "AudioPacks", "Packs", "Presets", "Samples", "Tracks" };
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (root.getChild (i).getType().toString(), order[i]);
            EXPECT_EQ (root.getChild (i).getNumChildren(), 0);
        }
        EXPECT_EQ (root.getChild (5).getType().toString(), "directories");

        // Checked while the library is still alive: the settings file and the downloads folder
        // must be there once loading has ended, not just after exit.
        EXPECT_TRUE (libraryFile ("Settings").existsAsFile());
        EXPECT_TRUE (DataRoot::getUserRoot().getChildFile ("Samples/Downloads").isDirectory());
    }

    // The library has been destroyed by now. Even an empty category leaves a file whose root type
    // is its own name, which with the settings file makes six.
    for (auto name : { "Samples", "Tracks", "Presets", "Packs", "AudioPacks" })
        EXPECT_TRUE (readTree (libraryFile (name)).hasType (name)) << name;

    // The settings file holds an empty "Library" child before "PathList".
    const auto settings = readTree (libraryFile ("Settings"));
    ASSERT_TRUE (settings.hasType ("settings"));
    EXPECT_EQ (settings.getChild (0).getType().toString(), "Library");
    EXPECT_EQ (settings.getChild (1).getType().toString(), "PathList");
}

TEST (LibraryManager, EntriesSurviveARestartAndAreFoundByPath)
{
    const auto audio = testhelpers::testHome().getChildFile ("kick.wav");

    {
        LibraryManager library;
        library.waitForReader();

        juce::ValueTree sample ("Sample");
        sample.setProperty ("path", audio.getFullPathName(), nullptr);
        sample.setProperty ("name", "kick", nullptr);
        // A ValueTree is a reference to a shared node, so appending here changes the library's own
        // data, which is saved when this scope ends.
        library.samples.appendChild (sample, nullptr);

        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", "Warm", nullptr);
        preset.setProperty ("audioFile", "/data/other.wav", nullptr);
        library.getPresetsTree ("Groove Lathe").appendChild (preset, nullptr);

        juce::ValueTree pack ("pack");
        pack.setProperty ("checkedServer", true, nullptr);
        library.packs.getOrCreateChildWithName ("Groove Lathe", nullptr).appendChild (pack, nullptr);
    }

    // Must come after the first instance has gone, because this one knows the entries only through
    // the files.
    LibraryManager library;
    library.waitForReader();

    const auto found = library.findEntryByPath (audio);
    ASSERT_TRUE (found.isValid());
    EXPECT_EQ (found.getProperty ("name").toString(), "kick");

    // "path" is looked for first, then "audioFile"; nothing matches an unknown file.
    EXPECT_EQ (library.findEntryByPath (juce::String ("/data/other.wav")).getProperty ("name").toString(), "Warm");
    EXPECT_FALSE (library.findEntryByPath (juce::File ("/nowhere/x.wav")).isValid());

    EXPECT_TRUE (library.findPresetEntry ("Groove Lathe", "Warm").isValid());
    // Equality of ValueTrees means the same node, not equal content: for this processor name the
    // presets tree is the samples category itself.
    EXPECT_EQ (library.getPresetsTree ("Sample Player"), library.samples);

    // "checkedServer" never survives a load.
    const auto pack = library.packs.getChildWithName ("Groove Lathe").getChild (0);
    // An invalid tree has no properties either, so without this line the next check could pass on
    // a pack that was lost.
    ASSERT_TRUE (pack.isValid());
    EXPECT_FALSE (pack.hasProperty ("checkedServer"));
}

TEST (LibraryManager, APresetFileOnDiskIsFiledAsItsProcessorsPresetEntry)
{
    LibraryManager library;
    library.waitForReader();

    const auto product = DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName).getChildFile ("Groove Lathe");
    // Returns the file it wrote, so the call can stand inside an initialiser, as in the table of
    // refused cases.
    auto write = [] (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    };

    // The file disagrees with its place on purpose: it names the pack "Other" but lies in "Bass".
    // It also carries "group" and "state", which must not reach the entry.
    const auto lead = write (product.getChildFile ("Bass").getChildFile ("deep_lead.fx"),
                             "<Preset name=\"deep_lead\" pack=\"Other\" tags=\"warm\" group=\"g\" state=\"00\">"
                             "<asset id=\"5\"/><GrooveLathe/></Preset>");

    // The service's record adds its keys; its link to the file and its name do not replace ours.
    juce::ValueTree record ("object");
    record.setProperty ("id", 31, nullptr).setProperty ("price", 8, nullptr).setProperty ("name", "deep lead (web)", nullptr)
          .setProperty ("download_link", "https://example.com/deep_lead.fx", nullptr);

    const auto entry = library.addPresetFile ("Groove Lathe", lead, record);
    ASSERT_TRUE (entry.isValid());
    // The entry is found under the title form of its name: "deep_lead" becomes "Deep Lead", and
    // the record's "deep lead (web)" is not used.
    EXPECT_EQ (entry, library.findPresetEntry ("Groove Lathe", "Deep Lead"));
    EXPECT_EQ (entry["pack"].toString(), "Bass") << "the folder that holds the file names its pack";
    EXPECT_EQ (entry["path"].toString(), lead.getFullPathName());
    EXPECT_EQ (entry["tags"].toString(), "warm");
    EXPECT_EQ ((int) entry["id"], 31);
    EXPECT_EQ ((int) entry["price"], 8);
    EXPECT_FALSE (entry.hasProperty ("download_link"));
    EXPECT_FALSE (entry.hasProperty ("group"));
    EXPECT_FALSE (entry.hasProperty ("state"));
    EXPECT_EQ ((int) entry.getChildWithName ("asset")["id"], 5);

    // Filed again (a newer download): still one entry, now as the file says. It takes the old
    // entry's place rather than changing it, so one a search listed earlier stays as it was read.
    write (lead, "<Preset name=\"Deep Lead\" tags=\"cold\"><asset/></Preset>");
    // No record is passed this time, so the price of 8 from the first filing has no source and
    // must vanish. The name is now written as "Deep Lead", which matches the title made from
    // "deep_lead", so the list stays at one entry.
    const auto refiled = library.addPresetFile ("Groove Lathe", lead);
    EXPECT_EQ (refiled, library.findPresetEntry ("Groove Lathe", "Deep Lead"));
    EXPECT_EQ (library.getPresetsTree ("Groove Lathe").getNumChildren(), 1);
    EXPECT_EQ (refiled["tags"].toString(), "cold");
    EXPECT_FALSE (refiled.hasProperty ("price")) << "the entry is the file's, as a registered file is";
    // This handle keeps the replaced node alive by reference count, so the old value can still be
    // read through it.
    EXPECT_EQ (entry["tags"].toString(), "warm");

    // A file lying loose in the product folder keeps the pack it names.
    const auto loose = write (product.getChildFile ("Loose One.fx"), "<Preset name=\"Loose One\" pack=\"Keys\"><asset/></Preset>");
    EXPECT_EQ (library.addPresetFile ("Groove Lathe", loose)["pack"].toString(), "Keys");

    // Nothing is filed for what holds no preset, nor for the sample player.
    struct Case { const char* what; juce::String processor; juce::File file; };
    // The files are written while the table is being built, except "Gone.fx", which stays a bare
    // path. The last two rows reuse the well-formed lead file, so only the processor name can be
    // the cause of their refusal.
    const Case refused[] {
        { "not XML",          "Groove Lathe",  write (product.getChildFile ("Bass").getChildFile ("Broken.fx"), "<Preset name=") },
        { "no child element", "Groove Lathe",  write (product.getChildFile ("Bass").getChildFile ("Bare.fx"), "<Preset name=\"Bare\"/>") },
        { "no properties",    "Groove Lathe",  write (product.getChildFile ("Bass").getChildFile ("Empty.fx"), "<Preset><asset/></Preset>") },
        { "missing file",     "Groove Lathe",  product.getChildFile ("Bass").getChildFile ("Gone.fx") },
        { "no processor",     {},              lead },
        { "sample player",    "Sample Player", lead },
    };

    for (const auto& c : refused)
        EXPECT_FALSE (library.addPresetFile (c.processor, c.file).isValid()) << c.what;

    // The two are "Deep Lead" and "Loose One"; none of the six refused cases left an entry behind.
    EXPECT_EQ (library.getPresetsTree ("Groove Lathe").getNumChildren(), 2);
    EXPECT_EQ (library.samples.getNumChildren(), 0);
}

TEST (LibraryManager, CorruptCategoryFilesAreDroppedWithoutHarm)
{
    juce::ValueTree tracks ("Tracks");
    juce::ValueTree track ("Track");
    track.setProperty ("path", "/music/song.wav", nullptr);
    tracks.appendChild (track, nullptr);
    writeTree (tracks, libraryFile ("Tracks"));

    // Garbage, a truncated tree and a tree whose child count claims two billion children.
    libraryFile ("Samples").replaceWithText ("not a value tree at all");

    // Half of a correctly written tree: it begins like a real one and ends before the content it
    // announced.
    juce::MemoryOutputStream truncated;
    tracks.writeToStream (truncated);
    libraryFile ("Presets").replaceWithData (truncated.getData(), truncated.getDataSize() / 2);

    juce::MemoryOutputStream huge;
    // A serialised tree is its type name, the number of properties, the number of children and
    // then the children. Here the data stops right after the count, so a reader that believed the
    // number would go on far past the end.
    huge.writeString ("Packs");
    huge.writeCompressedInt (0);
    huge.writeCompressedInt (2000000000);
    libraryFile ("Packs").replaceWithData (huge.getData(), huge.getDataSize());

    {
        LibraryManager library;
        library.waitForReader();
        EXPECT_TRUE (library.isLoaded());
        EXPECT_EQ (library.tracks.getNumChildren(), 1);
        EXPECT_EQ (library.samples.getNumChildren(), 0);
        EXPECT_EQ (library.presets.getNumChildren(), 0);
        EXPECT_EQ (library.packs.getNumChildren(), 0);
        EXPECT_FALSE (libraryFile ("Samples").exists()); // corrupt files are deleted at load
    }

    // Rebuilt at exit; the good category kept its entry.
    EXPECT_TRUE (readTree (libraryFile ("Samples")).hasType ("Samples"));
    EXPECT_EQ (readTree (libraryFile ("Tracks")).getNumChildren(), 1);
}

// A file that cannot be opened is not the same as a corrupt one: its content may be good, so the
// library must start with the category empty and yet leave the file alone at load and at exit.
TEST (LibraryManager, UnreadableCategoryFileIsNeitherDeletedNorOverwritten)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind the super-user";

    juce::ValueTree presets ("Presets");
    // One child makes the outcome visible: a file overwritten with the empty category would read
    // back with 0 children instead of 1.
    presets.appendChild (juce::ValueTree ("Groove Lathe"), nullptr);
    writeTree (presets, libraryFile ("Presets"));

    juce::ValueTree packs ("Packs");
    packs.appendChild (juce::ValueTree ("Groove Lathe"), nullptr);
    writeTree (packs, libraryFile ("Packs"));

    ASSERT_EQ (chmod (libraryFile ("Presets").getFullPathName().toRawUTF8(), 0), 0);

    {
        LibraryManager library;
        library.waitForReader();
        EXPECT_EQ (library.presets.getNumChildren(), 0);
        EXPECT_EQ (library.packs.getNumChildren(), 1); // later categories still load
    }

    // Restored only after the library has gone, so that its exit ran against the locked file. The
    // read below needs the permission as well.
    ASSERT_EQ (chmod (libraryFile ("Presets").getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (readTree (libraryFile ("Presets")).getNumChildren(), 1);
    EXPECT_EQ (readTree (libraryFile ("Packs")).getNumChildren(), 1);
}

TEST (LibraryManager, ValidatorRefusesSizesBeyondTheData)
{
    juce::ValueTree tree ("T");
    tree.setProperty ("text", "hello", nullptr);
    tree.setProperty ("number", 3.5, nullptr);
    // Mixes an integer, a string and a nested array, so the validator has to descend into values
    // as well as into child trees.
    juce::Array<juce::var> list { 1, "two", juce::var (juce::Array<juce::var> { 3 }) };
    tree.setProperty ("list", list, nullptr);
    juce::MemoryBlock blob ("abc", 3);
    tree.setProperty ("blob", blob, nullptr);
    tree.appendChild (juce::ValueTree ("Child"), nullptr);

    juce::MemoryOutputStream good;
    tree.writeToStream (good);
    EXPECT_TRUE (LibraryManager::isWellFormedTreeData (good.getData(), good.getDataSize()));

    // Tries every proper prefix of the good data, from one byte to one byte short. None is a
    // complete tree, so each cut must be noticed wherever it falls.
    for (size_t cut = 1; cut < good.getDataSize(); ++cut)
        EXPECT_FALSE (LibraryManager::isWellFormedTreeData (good.getData(), cut)) << cut;

    juce::MemoryOutputStream hugeBlob;
    hugeBlob.writeString ("T");
    hugeBlob.writeCompressedInt (1);
    hugeBlob.writeString ("blob");
    // The value claims a length of 2147483647 bytes while a single byte follows, so the length has
    // to be compared with what is left before it is used.
    hugeBlob.writeCompressedInt (0x7fffffff);
    hugeBlob.writeByte (8);
    EXPECT_FALSE (LibraryManager::isWellFormedTreeData (hugeBlob.getData(), hugeBlob.getDataSize()));

    // No data at all is refused too, rather than taken for an empty tree.
    EXPECT_FALSE (LibraryManager::isWellFormedTreeData (nullptr, 0));
}

TEST (LibraryManager, LocalPathsOnThisPlatform)
{
   #if JUCE_WINDOWS
    // A leading slash gains the drive and the separators turn into backslashes.
    EXPECT_EQ (toLocalPath ("/media/a.wav"), "C:\\media\\a.wav");
   #else
    // "/" is the separator already and a leading one is an absolute path: nothing changes.
    EXPECT_EQ (toLocalPath ("/media/a.wav"), "/media/a.wav");
    EXPECT_EQ (toLocalPath ("media/a.wav"), "media/a.wav");
   #endif
}
