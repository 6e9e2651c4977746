// The preset store: preset names, the ".fx" file format, saving into pack folders, finding,
// loading, registering, merging web records, removing and stepping through presets. Files the
// store did not write are never deleted or overwritten, and no name leaves the preset folder.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "LocalHttpServer.h"
#include "framework/DataRoot.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "content/LibraryManager.h"

#include <thread>

using testhelpers::LocalHttpServer;

using namespace presetfolders;

namespace
{
    // Tests the preset store through a real processor, with preset files on disk as both input and
    // evidence. A typical case writes or saves files, calls one store operation, waits for the
    // load if a session is applied, and compares files, entries, names and parameter values. The
    // fixture empties both preset roots before each case, and afterwards drops the developer's
    // email and resets the shared root, as both are shared by the process. Cases about refusals
    // compare file lists or raw bytes from before and after, so a stray write shows up wherever it
    // lands below the user root.
    juce::MemoryBlock bytesOf (const juce::File& f)
    {
        // A file that cannot be read gives an empty block, so callers check that the file is there
        // before they compare.
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    }

    /** Every file below the user root, for checking that a refused save wrote nothing anywhere. */
    juce::StringArray allUserFiles()
    {
        juce::StringArray files;

        for (const auto& e : juce::RangedDirectoryIterator (DataRoot::getUserRoot(), true, "*", juce::File::findFiles))
            files.add (e.getFile().getRelativePathFrom (DataRoot::getUserRoot()));

        // Sorted because a directory is read in no fixed order, and two lists of the same files
        // must compare equal.
        files.sort (false);
        return files;
    }

    class PresetStore : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The root has to be set first: sharedPresets() below works its path out from it.
            DataRoot::setCommonRoot (testhelpers::testHome().getChildFile ("common-root"));
            shared = MySharedData::getInstance();

            // Each case starts from empty preset folders, also when the cases share one process.
            userPresets().getParentDirectory().deleteRecursively();
            sharedPresets().getParentDirectory().deleteRecursively();
        }

        void TearDown() override
        {
            // Left in place, it would make the next case a developer and change the folder its
            // presets go to.
            shared->userData.removeProperty ("email", nullptr);
            DataRoot::setCommonRoot ({});
        }

        void becomeDeveloper()
        {
            // Call this before the save it is meant for: a developer's preset goes into the pack
            // its meta names, anyone else's into "User".
            shared->userData.setProperty ("email", MySharedData::getDefaultDeveloperAccounts()[1], nullptr);
            ASSERT_TRUE (shared->isDeveloperAccount());
        }

        std::shared_ptr<MySharedData> shared;
    };
}

//==============================================================================
TEST (PresetNames, IdentifiersBecomeTitles)
{
    // Underscores become spaces, runs of spaces shrink to one, each word gets a capital, and a
    // capital after a small letter starts a new word, so "deepHouse" gives "Deep House". A leading
    // underscore leaves a leading space, and a digit starts no word: "kick2" stays one.
    const std::pair<const char*, const char*> cases[] = {
        { "my_bass  line", "My Bass Line" }, { "deepHouse", "Deep House" }, { "_x", " X" },
        { "someName_x", "Some Name X" },     { "big_kick", "Big Kick" },    { "My Bass", "My Bass" },
        { "kick2", "Kick2" },                { "kick 2", "Kick 2" },        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (InternalPlugin::identifierToTitle (c.first), juce::String (c.second)) << c.first;
}

//==============================================================================
TEST_F (PresetStore, SavedFileHoldsMetaTwoAssetsAndTheSession)
{
    ParamTestProcessor p;
    p.cutoff->setValueInUnits (4321.0f);
    p.meta.setProperty ("name", "my preset", nullptr);
    p.meta.setProperty ("pack", "Drums", nullptr);
    // Ownership belongs to the entry and not to the preset, so it must not travel in the file.
    p.meta.setProperty ("owned", true, nullptr);
    p.meta.setProperty ("tags", "warm,wide", nullptr);
    // One asset goes in and two are expected in the file: the save adds one of its own after those
    // of the meta.
    p.meta.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 12, nullptr);

    ASSERT_TRUE (p.savePreset());

    // Any account but a developer's saves into "User", whatever the meta's pack; the name is kept.
    const auto file = userPresets().getChildFile ("User").getChildFile ("my preset.fx");
    ASSERT_TRUE (file.existsAsFile());
    // The new preset is the single file in its folder; a temporary file left behind would make
    // two.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Preset");
    EXPECT_EQ (xml->getStringAttribute ("product_name"), "Param Test");
    EXPECT_EQ (xml->getStringAttribute ("product_version"), GL_PROJECT_VERSION);
    EXPECT_EQ (xml->getStringAttribute ("preset_name"), "my preset");
    // The attribute keeps the meta's pack even though the file went into "User", so folder and
    // attribute can differ.
    EXPECT_EQ (xml->getStringAttribute ("pack"), "Drums");
    EXPECT_EQ (xml->getStringAttribute ("tags"), "warm,wide");
    EXPECT_FALSE (xml->hasAttribute ("owned"));

    // The order counts: the meta's asset with its id, then the added asset, then the session.
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "asset");
    EXPECT_EQ (xml->getChildElement (0)->getIntAttribute ("id"), 12);
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "asset");
    EXPECT_EQ (xml->getChildElement (2)->getTagName(), "ParamTest");

    // The saved-state snapshot follows the save, and the name is listed.
    EXPECT_TRUE (p.restoredState.isEquivalentTo (p.state));
    // The list shows the title "My Preset", while the file on disk keeps the name as it was given.
    EXPECT_TRUE (p.getPresetNames().contains ("My Preset"));

    // Saved again over the old file: replaced, still no temporary file beside it.
    p.cutoff->setValueInUnits (99.0f);
    ASSERT_TRUE (p.savePreset());
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_TRUE (file.loadFileAsString().contains ("99"));
}

TEST_F (PresetStore, DeveloperSavesIntoTheMetaPackAndOlderCopiesGoOnceTheNewOneIsWritten)
{
    becomeDeveloper();

    // Three files share the preset's name and one does not. The two in the user root are older
    // copies of the preset; the one in the shared root is not the user's to remove.
    const auto inUser = writeFile (userPresets().getChildFile ("User").getChildFile ("my preset.fx"), "<Preset/>");
    const auto loose = writeFile (userPresets().getChildFile ("my preset.fx"), "<Preset/>");
    const auto otherName = writeFile (userPresets().getChildFile ("Keys").getChildFile ("other.fx"), "<Preset/>");
    const auto inShared = writeFile (sharedPresets().getChildFile ("User").getChildFile ("my preset.fx"), "<Preset/>");

    ParamTestProcessor p;
    p.meta.setProperty ("name", "my preset", nullptr);
    p.meta.setProperty ("pack", "Drums", nullptr);
    ASSERT_TRUE (p.savePreset());

    EXPECT_TRUE (userPresets().getChildFile ("Drums").getChildFile ("my preset.fx").existsAsFile());
    EXPECT_FALSE (inUser.exists());
    EXPECT_FALSE (loose.exists());
    EXPECT_TRUE (otherName.existsAsFile());
    EXPECT_TRUE (inShared.existsAsFile()) << "the shared root is never written";

    // Without a pack in the meta a developer saves into "Core".
    p.meta.removeProperty ("pack", nullptr);
    p.meta.setProperty ("name", "Second", nullptr);
    ASSERT_TRUE (p.savePreset());
    // "Core" comes from the account: anyone else's preset would have gone into "User".
    EXPECT_TRUE (userPresets().getChildFile ("Core").getChildFile ("Second.fx").existsAsFile());
}

TEST_F (PresetStore, FailedSaveKeepsEveryOlderCopy)
{
    // A file where the pack folder must go: the new preset cannot be written.
    writeFile (userPresets().getChildFile ("User"), "not a folder");
    // An older copy outside any pack, which a successful save would have removed, as the case
    // before shows. It is the last copy here, so losing it would lose the preset.
    const auto loose = writeFile (userPresets().getChildFile ("Kept.fx"), "<Preset name=\"Kept\"/>");
    const auto before = bytesOf (loose);

    ParamTestProcessor p;
    p.meta.setProperty ("name", "Kept", nullptr);
    // The pack folder cannot be created because a file already has its name.
    EXPECT_FALSE (p.savePreset());

    ASSERT_TRUE (loose.existsAsFile());
    EXPECT_EQ (bytesOf (loose), before);
}

TEST_F (PresetStore, NamesAndPacksThatWouldLeaveThePresetFolderAreRefused)
{
    ParamTestProcessor p;
    // Taken after the processor is built, so files that come with its start do not count as a
    // difference.
    const auto filesBefore = allUserFiles();

    // Both kinds of slash, the two dot names and a name of blanks are each refused, whether or not
    // the target exists.
    for (auto* name : { "../Escape", "a/b", "..", ".", "x\\y", "../../Settings/Groove Lathe", "  " })
    {
        p.meta.setProperty ("name", name, nullptr);
        EXPECT_FALSE (p.savePreset()) << name;
    }

    // For any other account the meta's pack does not decide the folder, so just a developer can
    // bring a bad pack to the store. The name is a good one, which leaves the pack as the reason
    // for the refusal.
    becomeDeveloper();
    p.meta.setProperty ("name", "Fine", nullptr);

    for (auto* pack : { "../../Settings", "a/b", "..", "\\x" })
    {
        p.meta.setProperty ("pack", pack, nullptr);
        EXPECT_FALSE (p.savePreset()) << pack;
    }

    // Compares everything below the user root and not just the presets, so a file written next to
    // them would be noticed.
    EXPECT_EQ (allUserFiles(), filesBefore);

    // Without a name nothing is written either.
    p.meta.removeProperty ("name", nullptr);
    p.meta.setProperty ("pack", "Core", nullptr);
    EXPECT_FALSE (p.savePreset());
    EXPECT_EQ (allUserFiles(), filesBefore);
}

TEST_F (PresetStore, FindsTheNewestFileUserRootFirstWhateverTheLetterCase)
{
    const auto older = writeFile (userPresets().getChildFile ("Drums").getChildFile ("Kick.fx"), "<Preset/>");
    const auto newer = writeFile (userPresets().getChildFile ("Perc").getChildFile ("Kick.fx"), "<Preset/>");
    const auto shared = writeFile (sharedPresets().getChildFile ("Core").getChildFile ("Kick.fx"), "<Preset/>");
    // The times are set by hand because files written right after one another can carry the same
    // time. The shared file gets the newest one, to show that the user root wins over age.
    older.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));
    newer.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    shared.setLastModificationTime (juce::Time::getCurrentTime());

    ParamTestProcessor p;
    // Of the two in the user root the one from an hour ago beats the one from two hours ago, and
    // "kick" finds "Kick.fx".
    EXPECT_EQ (p.findPresetFile ("Param Test", "kick"), newer);

    // With no such file in the user root, the shared root is searched.
    const auto onlyShared = writeFile (sharedPresets().getChildFile ("Core").getChildFile ("Snare.fx"), "<Preset/>");
    EXPECT_EQ (p.findPresetFile ("Param Test", "Snare"), onlyShared);

    // A name saved unnormalised is found by its title.
    const auto lower = writeFile (userPresets().getChildFile ("User").getChildFile ("my lead.fx"), "<Preset/>");
    // "my_lead" becomes "My Lead", which matches "my lead.fx" once the letter case is ignored.
    EXPECT_EQ (p.findPresetFile ("Param Test", "my_lead"), lower);

    EXPECT_EQ (p.findPresetFile ("Param Test", "Nothing"), juce::File());
    // The product name is checked as well, since it forms part of the path too. The result is an
    // empty File, the same as for a preset that is not found.
    EXPECT_EQ (p.findPresetFile ("../Param Test", "Kick"), juce::File());
}

//==============================================================================
TEST_F (PresetStore, LoadAppliesTheSessionAndOnlyForceReloadsTheCurrentPreset)
{
    savedPreset ("Warm Pad", 5000.0f);

    ParamTestProcessor p;
    // The name is turned into its title before the search. Nothing is loaded yet, so no force is
    // needed.
    EXPECT_TRUE (p.loadPreset ("warm_pad", false));
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 5000.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Warm Pad");

    // Moved away from the preset's value, so that a reload would show.
    p.cutoff->setValueInUnits (100.0f);
    // Asking for the preset that is already loaded returns false and leaves the user's change to
    // the cutoff alone.
    EXPECT_FALSE (p.loadPreset ("Warm Pad", false));
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 100.0f);

    // With force the same preset is read again, and the change is given up.
    EXPECT_TRUE (p.loadPreset ("Warm Pad", true));
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 5000.0f);

    // Repeated loads do not pile copies of the preset's children into the meta tree.
    EXPECT_TRUE (p.loadPreset ("Warm Pad", true));
    ASSERT_TRUE (waitForLoad (p));
    // Three loads have run by now; if each had added the file's children, there would be more than
    // one.
    EXPECT_LE (p.meta.getNumChildren(), 1);
}

TEST_F (PresetStore, LoadWaitsForTheSettingsInsteadOfCuttingThemShort)
{
    // The first preset load of a new master (its "Default") comes while its settings still load;
    // cut short, the stored shortcuts would be lost and nothing stored when it closes.
    shared->getSettings ("Param Test").setProperty ("favorite0", "Kick", nullptr);

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);

    // Another thread holds the preset lock a while, so the settings job is surely still running
    // when the load comes.
    juce::WaitableEvent locked;
    std::thread holder ([&]
    {
        // The lock is held for 300 ms, which is what keeps the settings job from finishing early.
        const juce::ScopedLock sl (p.stateLock);
        locked.signal();
        juce::Thread::sleep (300);
    });

    // The job must not start until the holder has the lock, or it could be over before the preset
    // load arrives.
    locked.wait();
    p.loadSettingsAsync();
    ASSERT_TRUE (p.isLoading());

    // There is no such preset and the result does not matter; what counts is that the call leaves
    // the running settings job alone.
    p.loadPreset ("Not There", false);
    holder.join();
    ASSERT_TRUE (waitForLoad (p));

    // Slot 0 is read from "favorite0", so the name arrives here if the settings were loaded to the
    // end.
    EXPECT_EQ (p.getQuickLaunchPresetName (0), "Kick");
    EXPECT_EQ (p.getSettingsTree().getProperty ("pluginName").toString(), "Param Test");
}

TEST_F (PresetStore, DamagedEmptyAndForeignFilesLoadNothingAndAreNeverChanged)
{
    struct Case { const char* name; const char* text; bool loads; };
    const Case cases[] = {
        { "Broken",    "<not really xml",                      false },
        { "Empty",     "",                                     false },
        { "Foreign",   "<html><body>hello</body></html>",      false },
        { "Truncated", "<Preset name=\"Truncated\"><asset",    false },
        { "Bare",      "<Preset name=\"Bare\"/>",              true },  // nothing to apply but its name
    };

    ParamTestProcessor p;
    // The master role is needed for the folder scan at the end of the case.
    p.setAsMasterProcessor (true);
    waitForLoad (p);
    // A value that none of the files holds, so any change to it would mean that a file had been
    // applied.
    p.cutoff->setValueInUnits (777.0f);

    for (const auto& c : cases)
    {
        const auto file = writeFile (userPresets().getChildFile ("Odd").getChildFile (juce::String (c.name) + ".fx"), c.text);
        const auto before = bytesOf (file);

        // "Bare" counts as loaded because it is a readable preset, yet it has no session, so the
        // cutoff stays at 777 for it too.
        EXPECT_EQ (p.loadPreset (c.name, true), c.loads) << c.name;
        waitForLoad (p);
        // Registering is a second way to reach the file, and it must leave a damaged one alone
        // just as loading does.
        p.addPresetFile (file);

        ASSERT_TRUE (file.existsAsFile()) << c.name;
        EXPECT_EQ (bytesOf (file), before) << c.name;
        EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 777.0f) << c.name;
    }

    // A folder scan lists them all and changes none of them.
    p.rescanPresetFolders();
    // Seeing one name is not enough: the thread has to rest as well, so that the scan is through
    // with all five files.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getPresetNames().contains ("Broken") && ! p.getPresetSearcher()->isThreadRunning(); }));

    for (const auto& c : cases)
    {
        EXPECT_TRUE (p.getPresetNames().contains (c.name)) << c.name;
        EXPECT_TRUE (userPresets().getChildFile ("Odd").getChildFile (juce::String (c.name) + ".fx").existsAsFile()) << c.name;
    }
}

//==============================================================================
TEST_F (PresetStore, NavigationStepsThroughNamesWithFilesAndWraps)
{
    // Each preset has its own cutoff, so the value shows which of them was loaded, independently
    // of the index.
    savedPreset ("Alpha", 1000.0f);
    savedPreset ("Bravo", 2000.0f);
    savedPreset ("Charlie", 3000.0f);
    savedPreset ("Delta", 4000.0f);

    // The names are added by hand because these processors are not masters and so do not scan the
    // folders.
    auto withNames = [] (ParamTestProcessor& p, juce::StringArray names)
    {
        for (auto& n : names)
            p.addPresetName (n);
    };

    ParamTestProcessor p;
    withNames (p, { "Delta", "Ghost", "Charlie", "Alpha", "Bravo" });  // "Ghost" has no file
    // The list is kept sorted whatever the order of adding, which puts "Ghost" last, at index 4.
    ASSERT_EQ (p.getPresetNames(), juce::StringArray ({ "Alpha", "Bravo", "Charlie", "Delta", "Ghost" }));

    struct Step { const char* what; std::function<void()> act; int index; float cutoff; };
    // Traced from index 3: next meets "Ghost" at 4, which has no file, and wraps to 0. Previous
    // wraps from 0 to 4, skips it again and lands on 3, then goes on to 2.
    const Step steps[] = {
        { "load index 3",               [&] { p.loadPresetAtIndex (3); }, 3, 4000.0f },
        { "next skips Ghost and wraps", [&] { p.nextPreset(); },          0, 1000.0f },
        { "previous skips Ghost",       [&] { p.previousPreset(); },      3, 4000.0f },
        { "previous",                   [&] { p.previousPreset(); },      2, 3000.0f },
    };

    for (const auto& s : steps)
    {
        s.act();
        // A session is applied in the background, so index and cutoff are read after the load has
        // ended.
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_EQ (p.getPresetIndex(), s.index) << s.what;
        EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), s.cutoff) << s.what;
    }

    // A preset loaded by name (with a session) keeps the index: next goes on from index 2.
    p.loadPresetAtIndex (1);
    ASSERT_TRUE (waitForLoad (p));
    p.loadPreset ("Delta", false);
    ASSERT_TRUE (waitForLoad (p));
    // "Delta" sits at 3, but loading it by name left the index at 1. That is why the next step
    // gives "Charlie" at 2 with 3000.
    EXPECT_EQ (p.getPresetIndex(), 1);
    p.nextPreset();
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 3000.0f);

    // From an unknown preset, previous starts at the second-to-last name.
    ParamTestProcessor fresh;
    withNames (fresh, { "Alpha", "Bravo", "Charlie", "Delta", "Ghost" });
    fresh.previousPreset();
    ASSERT_TRUE (waitForLoad (fresh));
    // Five names and no preset loaded: the step back ends at index 3, "Delta", and not at the last
    // name.
    EXPECT_EQ (fresh.getPresetIndex(), 3);

    // With one name, both directions load it; with none, nothing happens.
    for (bool forward : { true, false })
    {
        ParamTestProcessor single;
        withNames (single, { "Bravo" });
        // A list of one wraps onto itself in both directions, so "Bravo" is loaded either way.
        forward ? single.nextPreset() : single.previousPreset();
        ASSERT_TRUE (waitForLoad (single));
        EXPECT_FLOAT_EQ (single.cutoff->getCurrentValue(), 2000.0f) << forward;

        ParamTestProcessor none;
        forward ? none.nextPreset() : none.previousPreset();
        // An index of -1 means that no preset has been chosen.
        EXPECT_EQ (none.getPresetIndex(), -1);
    }
}

TEST_F (PresetStore, PresetWithoutSessionIsRememberedForNavigation)
{
    // These presets hold an asset but no session, so there is nothing to apply to the parameters.
    writeFile (userPresets().getChildFile ("User").getChildFile ("Plain One.fx"), "<Preset name=\"Plain One\"><asset/></Preset>");
    writeFile (userPresets().getChildFile ("User").getChildFile ("Plain Two.fx"), "<Preset name=\"Plain Two\"><asset/></Preset>");

    ParamTestProcessor p;
    p.addPresetName ("Plain One");
    p.addPresetName ("Plain Two");

    ASSERT_TRUE (p.loadPreset ("Plain One", false));
    // Checked without waiting: for a preset without a session everything is in place when
    // loadPreset returns. Unlike a preset with a session, it does set the index when loaded by
    // name.
    EXPECT_EQ (p.getPresetIndex(), 0);
    EXPECT_EQ (p.meta.getNumProperties(), 0) << "fresh meta";
    EXPECT_EQ (p.state.getNumChildren(), 0) << "fresh state";
    // The name is remembered apart from the meta, which is empty at this point.
    EXPECT_EQ (p.getCurrentPresetName(), "Plain One");

    p.nextPreset();
    EXPECT_EQ (p.getPresetIndex(), 1);
    EXPECT_EQ (p.getCurrentPresetName(), "Plain Two");
}

//==============================================================================
TEST_F (PresetStore, RegisteringMovesLooseFilesIntoTheirPackAndReplacesTheEntry)
{
    ParamTestProcessor p;
    // getPresetEntry adds an entry when there is none, so this puts one in place before the file
    // is registered.
    auto entry = p.getPresetEntry ("Fresh");
    // A mark on the old entry. The file does not carry it, so it has to be gone once the file's
    // tree takes over.
    entry.setProperty ("owned", true, nullptr);

    const auto loose = writeFile (userPresets().getChildFile ("Fresh.fx"),
                                  "<Preset name=\"Fresh\" product_name=\"Param Test\" pack=\"Keys\"><asset/></Preset>");
    p.addPresetFile (loose);

    EXPECT_FALSE (loose.exists());
    // The file lay directly in the product folder, and its pack attribute says "Keys", so it is
    // moved there.
    EXPECT_TRUE (userPresets().getChildFile ("Keys").getChildFile ("Fresh.fx").existsAsFile());
    EXPECT_FALSE (p.getPresetEntry ("Fresh").hasProperty ("owned")) << "the file's tree replaces the entry";
    EXPECT_EQ (p.getPresetEntry ("Fresh").getProperty ("pack").toString(), "Keys");
    EXPECT_TRUE (p.getPresetNames().contains ("Fresh"));

    // A pack name from the file that would leave the folder: the file goes to "User" instead.
    const auto escaping = writeFile (userPresets().getChildFile ("Sly.fx"), "<Preset name=\"Sly\" pack=\"../../Settings\"/>");
    p.addPresetFile (escaping);
    // A refused pack does not cost the user the file: it is still moved and registered, just under
    // "User".
    EXPECT_TRUE (userPresets().getChildFile ("User").getChildFile ("Sly.fx").existsAsFile());
    EXPECT_FALSE (DataRoot::getUserRoot().getChildFile ("Settings").getChildFile ("Sly.fx").exists());

    // An unreadable file loses its entry but stays on disk.
    p.getPresetEntry ("Junk");
    const auto junk = writeFile (userPresets().getChildFile ("Junk.fx"), "<<<");
    p.addPresetFile (junk);
    EXPECT_TRUE (junk.existsAsFile());
    // Looked up in the tree directly, because getPresetEntry would add the missing entry and hide
    // the result.
    EXPECT_FALSE (p.presets.getChildWithProperty ("name", "Junk").isValid());
}

TEST_F (PresetStore, RecordsMergeIntoEntriesWithoutEverTakingOwnershipAway)
{
    ParamTestProcessor p;

    // Builds a record as the service would send it. The product name is set first, so that a pair
    // can replace it.
    auto record = [] (std::initializer_list<std::pair<const char*, juce::var>> props)
    {
        juce::ValueTree r ("Preset");
        r.setProperty ("product_name", "Param Test", nullptr);

        for (auto& kv : props)
            r.setProperty (kv.first, kv.second, nullptr);

        return r;
    };

    p.setPresetMeta (record ({ { "name", "Shared Kit" }, { "owned", true }, { "id", 5 }, { "group", "x" }, { "tags", "one" },
                               { "download_link", "https://x/kit.fx" }, { "state", "abc" } }), false);
    // A ValueTree refers to shared data, so this one handle shows what each later merge does to
    // the entry.
    auto entry = p.getPresetEntry ("Shared Kit");
    EXPECT_TRUE ((bool) entry.getProperty ("owned"));
    EXPECT_EQ ((int) entry.getProperty ("id"), 5);
    EXPECT_EQ (entry.getProperty ("tags").toString(), "one");
    EXPECT_FALSE (entry.hasProperty ("group"));
    EXPECT_FALSE (entry.hasProperty ("download_link")) << "links to the preset file itself are not kept";
    EXPECT_FALSE (entry.hasProperty ("state"));

    p.setPresetMeta (record ({ { "name", "Shared Kit" }, { "owned", false }, { "tags", "two" } }), false);
    // The second record says false, but an entry once owned stays owned, while ordinary properties
    // such as the tags are taken over.
    EXPECT_TRUE ((bool) entry.getProperty ("owned"));
    EXPECT_EQ (entry.getProperty ("tags").toString(), "two");

    // Another product's record and a forced record without id change nothing.
    auto foreign = record ({ { "name", "Shared Kit" }, { "tags", "three" } });
    foreign.setProperty ("product_name", "Other", nullptr);
    p.setPresetMeta (foreign, false);
    // A forced record needs an id to count. This one has none, so "four" is not taken over,
    // although the product is right.
    p.setPresetMeta (record ({ { "name", "Shared Kit" }, { "tags", "four" } }), true);
    EXPECT_EQ (entry.getProperty ("tags").toString(), "two");

    // A different web id for the same name replaces the entry wholly.
    p.setPresetMeta (record ({ { "name", "Shared Kit" }, { "id", 9 } }), false);
    // The id changes from 5 to 9, so this is another preset with the same name. The handle from
    // before still sees it: the entry's contents are exchanged in place, and the old tags go with
    // them.
    EXPECT_EQ ((int) entry.getProperty ("id"), 9);
    EXPECT_FALSE (entry.hasProperty ("tags"));
}

TEST_F (PresetStore, RemovingForgetsTheEntryAndDeletesTheFileButKeepsTheName)
{
    const auto file = savedPreset ("Gone Soon", 10.0f);

    ParamTestProcessor p;
    // Removing needs something to remove: this gives the preset an entry and a listed name besides
    // its file.
    p.addPresetFile (file);
    ASSERT_TRUE (p.presets.getChildWithProperty ("name", "Gone Soon").isValid());

    // The name is turned into its title first, so "gone_soon" reaches "Gone Soon".
    p.removePreset ("gone_soon");
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (p.presets.getChildWithProperty ("name", "Gone Soon").isValid());
    // The list of names is kept apart from the entries, so a removed entry does not take its name
    // along.
    EXPECT_TRUE (p.getPresetNames().contains ("Gone Soon"));
}

TEST_F (PresetStore, RefreshKeepsAPresetThatLivesOnlyHere)
{
    const auto file = savedPreset ("Only Here", 3000.0f);

    ParamTestProcessor p;
    ASSERT_TRUE (p.loadPreset ("Only Here", false));
    ASSERT_TRUE (waitForLoad (p));
    // Moved away from the saved 3000, so that the refresh has something to bring back.
    p.cutoff->setValueInUnits (100.0f);

    p.reloadCurrentPreset();
    ASSERT_TRUE (waitForLoad (p));

    // A refresh must not give up the local file before it has a replacement. This preset has none,
    // and losing the file would lose the preset.
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 3000.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Only Here");
}

TEST_F (PresetStore, ShortcutNamesComeFromTheStoredSlots)
{
    ParamTestProcessor p;
    p.setFavourite (2, "Alpha");

    EXPECT_EQ (p.getQuickLaunchPresetName (2), "Alpha");
    // A slot that was not filled gives an empty name, and so do numbers such as 10 and -1, so
    // callers need not check the range first.
    EXPECT_EQ (p.getQuickLaunchPresetName (0), "");
    EXPECT_EQ (p.getQuickLaunchPresetName (10), "");
    EXPECT_EQ (p.getQuickLaunchPresetName (-1), "");
}

//==============================================================================
TEST_F (PresetStore, MissingPresetIsAskedOfTheServiceOnlyWhenItKnowsIt)
{
    // A local server stands in for the service and gives the same answer to any request, so the
    // requests it records are the evidence.
    LocalHttpServer server ([] (const LocalHttpServer::Request&)
    {
        // With its version: the load that follows the download asks again for a file without one.
        auto reply = LocalHttpServer::text ("<Preset name=\"Web One\" product_version=\"9.37\"><asset/></Preset>");
        reply.contentType = "application/octet-stream";
        return reply;
    });
    ASSERT_TRUE (server.isListening());

    // The base address is shared by the process, so it is kept here and put back at the end.
    const auto previousBase = API_Adaptor::getBaseAddress();
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    ParamTestProcessor p;
    auto* library = shared->getLibraryManager();
    library->waitForReader();

    juce::ValueTree known ("Preset");
    known.setProperty ("name", "Web One", nullptr);
    // The id in the library's entry is what tells the processor that the service knows this
    // preset.
    known.setProperty ("id", 17, nullptr);
    known.setProperty ("pack", "Core", nullptr);
    library->getPresetsTree ("Param Test").appendChild (known, nullptr);
    p.getPresetEntry ("Web One").setProperty ("pack", "Core", nullptr);

    // The library has no entry of this name, so the load fails without a request.
    EXPECT_FALSE (p.loadPreset ("Nobody Knows", false));
    // False here as well, because nothing can be loaded yet, but this call sends for the file.
    EXPECT_FALSE (p.loadPreset ("web_one", false));

    const auto arrived = userPresets().getChildFile ("Core").getChildFile ("Web One.fx");
    // The download ends some time later, so messages are pumped until the file is in its pack
    // folder, for ten seconds at most.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return arrived.existsAsFile(); }, 10000));

    juce::StringArray paths;

    // The space in "Web One" travels in escaped form, so the path is turned back before it is
    // compared.
    for (auto& r : server.getRequests())
        paths.add (juce::URL::removeEscapeChars (r.path));

    // One request for two failed loads: the unknown name was not asked for.
    EXPECT_EQ (paths.size(), 1) << paths.joinIntoString ("\n");
    EXPECT_TRUE (paths[0].startsWith ("/presets/download_preset/")) << paths[0];
    EXPECT_TRUE (paths[0].contains ("Web One")) << paths[0];

    // Names that would leave the folder are never asked for.
    p.api->downloadPreset ("../../Settings/x", "Param Test", "Core");
    p.api->downloadPreset ("Fine", "Param Test", "../..");
    // Both calls are refused before anything enters the queue, so there is no need to wait for the
    // server.
    EXPECT_EQ (p.api->getNumQueuedRequests(), 0);

    API_Adaptor::setBaseAddress (previousBase);
}

//==============================================================================
TEST_F (PresetStore, PackFoldersAndTheirPresetsComeFromBothRoots)
{
    // The layout covers a name held by both roots, a file of another kind, a folder inside a pack,
    // a pack with a dot in its name and a preset outside any pack.
    writeFile (userPresets().getChildFile ("Keys").getChildFile ("Organ.fx"), "<Preset/>");
    writeFile (userPresets().getChildFile ("Keys").getChildFile ("readme.txt"), "not a preset");
    writeFile (userPresets().getChildFile ("Keys").getChildFile ("Deeper").getChildFile ("Hidden.fx"), "<Preset/>");
    writeFile (userPresets().getChildFile ("Vol. 2").getChildFile ("Dotted.fx"), "<Preset/>");
    writeFile (userPresets().getChildFile ("Loose.fx"), "<Preset/>");
    writeFile (sharedPresets().getChildFile ("Keys").getChildFile ("Bells.fx"), "<Preset/>");
    writeFile (sharedPresets().getChildFile ("Keys").getChildFile ("Organ.fx"), "<Preset/>");
    writeFile (sharedPresets().getChildFile ("Core").getChildFile ("Init.fx"), "<Preset/>");

    ParamTestProcessor p;
    EXPECT_EQ (p.getLibraryPresetNames(), juce::StringArray ({ "Core", "Keys", "Vol. 2" }));
    // Both roots are merged and sorted, and "Organ" appears once although each root has it. The
    // text file and the preset one folder deeper are left out.
    EXPECT_EQ (p.getLibraryPresetFiles ("Keys"), juce::StringArray ({ "Bells", "Organ" }));
    EXPECT_EQ (p.getLibraryPresetFiles ("Vol. 2"), juce::StringArray ({ "Dotted" })) << "a pack named with a dot keeps its presets";
    // An empty pack name stands for the presets that lie directly in the product folder.
    EXPECT_EQ (p.getLibraryPresetFiles (""), juce::StringArray ({ "Loose" }));
    EXPECT_TRUE (p.getLibraryPresetFiles ("..").isEmpty());
    // This folder exists and holds a preset, but a pack is a single folder name and not a path, so
    // nothing is listed.
    EXPECT_TRUE (p.getLibraryPresetFiles ("Keys/Deeper").isEmpty());

    // A product without a folder in either root gives an empty list and no error.
    ParamTestProcessor nothingYet ("No Folders");
    EXPECT_TRUE (nothingYet.getLibraryPresetNames().isEmpty());
}
