// The "Preset Searching" thread: the folder scan (names, files under their normalised names, the
// library's tree as the processor's "presets") and the once-only pack-tree job that fills and
// tidies the library's preset entries. No preset file of the user's is lost on the way.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "framework/DataRoot.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "content/LibraryManager.h"

using namespace presetfolders;

namespace
{
    // Runs the folder scan and the pack-tree job against files written for each case, then checks
    // both what is left on disk and what the preset entries hold. The fixture points the shared
    // root into the test home and empties both preset roots first, so a case's own files are what
    // the scan meets. Cases that need the thread make their processor the master and wait until
    // scan and packs are done and the thread rests. The last case hands a tree of its own straight
    // to buildPackLists, with no thread involved.
    juce::ValueTree entry (const juce::String& name, std::initializer_list<std::pair<const char*, juce::var>> props = {})
    {
        juce::ValueTree e ("Preset");
        e.setProperty ("name", name, nullptr);

        // These are set after the name, so a pair keyed "name" would replace it.
        for (auto& kv : props)
            e.setProperty (kv.first, kv.second, nullptr);

        return e;
    }

    class PresetFolderScan : public ::testing::Test
    {
    protected:
        // The shared root is set before anything is deleted, because sharedPresets() works its
        // path out from DataRoot at each call. Going up to the parent empties the preset folders
        // of every product, not just "Param Test".
        void SetUp() override
        {
            DataRoot::setCommonRoot (testhelpers::testHome().getChildFile ("common-root"));
            shared = MySharedData::getInstance();
            userPresets().getParentDirectory().deleteRecursively();
            sharedPresets().getParentDirectory().deleteRecursively();
        }

        void TearDown() override { DataRoot::setCommonRoot ({}); }

        // Held for the whole case, so the library tree a case fills before it creates a processor
        // is still there when that processor looks for it.
        std::shared_ptr<MySharedData> shared;

        /** A master processor whose first scan and pack trees have run. */
        static void waitForSearcher (InternalPlugin& p)
        {
            // A failed ASSERT leaves this helper alone, not the calling case: the test is marked
            // failed, but the case runs on with its next line.
            ASSERT_TRUE (searcherHasRun (p));
        }
    };
}

//==============================================================================
TEST_F (PresetFolderScan, NamesAreNormalisedOnDiskAndListedOnce)
{
    // The new name comes from the file name and not from the name attribute: "my_lead" becomes "My
    // Lead", although the file says "lead".
    const auto lead = writeFile (userPresets().getChildFile ("Bass").getChildFile ("my_lead.fx"), "<Preset name=\"lead\"/>");

    // Two files for one preset: an exact copy is removed, a different one is kept.
    writeFile (userPresets().getChildFile ("Keys").getChildFile ("Big Kick.fx"), "<Preset name=\"Big Kick\"/>");
    // Byte for byte the text of "Big Kick.fx", and "big_kick" normalises to the same title, so
    // this one is the spare copy.
    const auto copy = writeFile (userPresets().getChildFile ("Keys").getChildFile ("big_kick.fx"), "<Preset name=\"Big Kick\"/>");
    writeFile (userPresets().getChildFile ("Keys").getChildFile ("My Pad.fx"), "<Preset name=\"My Pad\" v=\"1\"/>");
    // It differs from "My Pad.fx" in one character, which is enough to make it a file of its own.
    const auto differing = writeFile (userPresets().getChildFile ("Keys").getChildFile ("my_pad.fx"), "<Preset name=\"My Pad\" v=\"2\"/>");

    writeFile (sharedPresets().getChildFile ("Core").getChildFile ("Shared One.fx"), "<Preset/>");
    writeFile (userPresets().getChildFile ("Loose.fx"), "<Preset/>");
    writeFile (userPresets().getChildFile ("Keys").getChildFile ("notes.txt"), "not a preset");

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);
    waitForSearcher (p);

    EXPECT_FALSE (lead.exists());
    EXPECT_TRUE (userPresets().getChildFile ("Bass").getChildFile ("My Lead.fx").existsAsFile());
    EXPECT_FALSE (copy.exists());
    EXPECT_TRUE (differing.existsAsFile()) << "a different file is never deleted";
    // That the file exists would not show that its neighbour's text had replaced its own, so the
    // text is compared too.
    EXPECT_EQ (differing.loadFileAsString(), "<Preset name=\"My Pad\" v=\"2\"/>");

    // Seven ".fx" files give five names: both pairs under "Keys" collapse to one each, and the
    // file outside any pack and the one in the shared root count as well. The text file is left
    // out.
    EXPECT_EQ (p.getPresetNames(), juce::StringArray ({ "Big Kick", "Loose", "My Lead", "My Pad", "Shared One" }));

    // The processor's entries are the library's from now on.
    EXPECT_EQ (p.presets, p.shared->getLibraryManager()->getPresetsTree ("Param Test"));
    EXPECT_EQ (p.getPresetSearcher()->getThreadName(), "Preset Searching");

    // A later scan only adds what is new.
    writeFile (userPresets().getChildFile ("Bass").getChildFile ("deepHouse.fx"), "<Preset/>");
    p.rescanPresetFolders();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getPresetNames().contains ("Deep House"); }));
    // The five names from before and "Deep House". The differing "my_pad.fx" is still on disk and
    // still adds no second "My Pad".
    EXPECT_EQ (p.getPresetNames().size(), 6);
}

TEST_F (PresetFolderScan, OnlyTheMasterScans)
{
    writeFile (userPresets().getChildFile ("User").getChildFile ("One.fx"), "<Preset/>");

    ParamTestProcessor p;
    p.rescanPresetFolders();
    // There is no event to wait for when nothing should happen, so the case gives a wrongly
    // started scan a full second to show itself.
    testhelpers::pumpMessages (1000);
    EXPECT_TRUE (p.getPresetNames().isEmpty());
    EXPECT_FALSE (p.getPresetSearcher()->hasScannedOnce());
}

TEST_F (PresetFolderScan, PackTreesFillEntriesFromTheirFilesOnce)
{
    writeFile (userPresets().getChildFile ("Keys").getChildFile ("Organ.fx"),
               "<Preset name=\"Organ\" tags=\"old\" comments=\"from file\"><asset id=\"4\"/></Preset>");

    auto* library = shared->getLibraryManager();
    // The reader has to be finished before the entry goes in, so that it cannot work on the same
    // tree meanwhile.
    library->waitForReader();
    auto tree = library->getPresetsTree ("Param Test");
    // The entry brings tags that clash with the file's, and lacks the comments and the pack that
    // the job should fill in.
    tree.appendChild (entry ("Organ", { { "tags", "mine" }, { "path", "x" }, { "state", "old state" } }), nullptr);

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);
    waitForSearcher (p);

    auto organ = tree.getChildWithProperty ("name", "Organ");
    ASSERT_TRUE (organ.isValid());
    EXPECT_EQ (organ.getProperty ("tags").toString(), "mine") << "what the entry has is kept";
    EXPECT_EQ (organ.getProperty ("comments").toString(), "from file");
    // Neither the entry nor the file names a pack; the value is the name of the folder the file
    // lies in.
    EXPECT_EQ (organ.getProperty ("pack").toString(), "Keys");
    EXPECT_FALSE (organ.hasProperty ("state"));
    EXPECT_TRUE (organ.getChildWithName ("asset").isValid());

    // The job runs once per searcher: a second request leaves a new untidy entry alone.
    tree.appendChild (entry ("Stray"), nullptr);
    // "Stray" has neither id nor path, so a second tidying would drop it. Its survival shows that
    // the accepted job left the packs alone.
    ASSERT_TRUE (p.getPresetSearcher()->startJob (InternalPlugin::PresetSearcher::packTreesJob));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.getPresetSearcher()->isThreadRunning(); }));
    EXPECT_TRUE (tree.getChildWithProperty ("name", "Stray").isValid());
}

TEST_F (PresetFolderScan, PackListsDropDuplicatesAndStrayEntriesButNoFiles)
{
    const auto looseFile = writeFile (userPresets().getChildFile ("Loose.fx"), "<Preset name=\"Loose\"/>");

    juce::ValueTree tree ("Param Test");
    tree.appendChild (entry ("Pad", { { "pack", "Keys" }, { "id", 1 } }), nullptr);          // 0: earlier duplicate
    // The pack is the product's own name, as the file lies directly in the product folder. The
    // entry goes although its path leads to a real file.
    tree.appendChild (entry ("Loose", { { "pack", "Param Test" }, { "path", looseFile.getFullPathName() } }), nullptr);
    tree.appendChild (entry ("Unknown", { { "pack", "Keys" } }), nullptr);                   // neither id nor path
    tree.appendChild (entry ("Web Only", { { "id", 7 }, { "state", "x" } }), nullptr);
    // An id does not save an entry without a name.
    tree.appendChild (entry ("", { { "id", 8 } }), nullptr);
    tree.appendChild (entry ("Pad", { { "pack", "Keys" }, { "id", 2 } }), nullptr);          // 5: kept
    tree.appendChild (entry ("Pad", { { "pack", "Drums" }, { "path", "p" } }), nullptr);     // other pack: kept

    ParamTestProcessor p;
    p.getPresetSearcher()->buildPackLists (tree);

    juce::StringArray left;

    // A missing property reads as an empty text, so an entry without a pack shows as "Web Only//7"
    // and one without an id as "Pad/Drums/".
    for (const auto& e : tree)
        left.add (e.getProperty ("name").toString() + "/" + e.getProperty ("pack").toString() + "/" + e.getProperty ("id").toString());

    // Of seven entries three stay, in their old order. The two "Pad" entries of "Keys" clash and
    // the later one, id 2, wins; the same name in "Drums" is no duplicate.
    EXPECT_EQ (left, juce::StringArray ({ "Web Only//7", "Pad/Keys/2", "Pad/Drums/" }));
    EXPECT_FALSE (tree.getChildWithProperty ("name", "Web Only").hasProperty ("state"));
    EXPECT_TRUE (looseFile.existsAsFile()) << "a loose preset is listed under \"No Pack\", never deleted";
}
