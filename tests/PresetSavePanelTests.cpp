// The preset save form of the top bar: the fields it opens with, the names it refuses, the pack it
// saves into, what it writes into the preset's description, and renaming a preset.

#include <gtest/gtest.h>

#include "PresetFolders.h"
#include "browser/PresetSavePanel.h"
#include "framework/MySharedData.h"

#include <thread>

using namespace presetfolders;

namespace
{
    // Drives the save form as a user would, by typing into its editors and calling save, and then
    // checks the notice, the files on disk and the processor's description. Each case builds a
    // processor first and the form on top of it, since the form takes its opening texts and its
    // choice of packs from the processor and the account. The fixture signs a user in and empties
    // both preset roots; a case that needs a developer changes the account before it builds the
    // form. save (false) stores a preset, save (true) asks for a rename.
    class PresetSaving : public ::testing::Test
    {
    protected:
        // Saving is for a signed-in user; these cases are about what a save writes.
        void SetUp() override    { shared->userData.setProperty ("id", 7, nullptr); }

        // The account lives in data shared by the process, so a developer's email left behind
        // would change which pack the next case saves into. Removing a property that was not set
        // does nothing.
        void TearDown() override
        {
            shared->userData.removeProperty ("email", nullptr);
            shared->userData.removeProperty ("id", nullptr);
        }

        void becomeDeveloper()
        {
            // This has to run before a form is built, as the pack box is checked right after the
            // form opens.
            shared->userData.setProperty ("email", MySharedData::getDefaultDeveloperAccounts()[1], nullptr);
            ASSERT_TRUE (shared->isDeveloperAccount());
        }

        static juce::StringArray presetFiles()
        {
            juce::StringArray files;

            for (const auto& e : juce::RangedDirectoryIterator (userPresets(), true, "*.fx", juce::File::findFiles))
                files.add (e.getFile().getRelativePathFrom (userPresets()));

            // A directory is read in no fixed order; sorting lets the cases compare whole lists.
            files.sort (false);
            return files;
        }

        // Members are built before SetUp runs and anew for each case, so the folders are empty by
        // the time a case starts. The destructor puts the shared root back.
        EmptyPresetRoots roots;
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();
    };
}

//==============================================================================
TEST_F (PresetSaving, OpensOnPlaceholdersAndRefusesToSaveWithoutAName)
{
    ParamTestProcessor p;
    PresetSavePanel panel (&p);
    // Shown first, so that the later check for a form that is still open means something.
    panel.setVisible (true);

    EXPECT_EQ (panel.nameEditor.getText(), "name");
    EXPECT_EQ (panel.tagsEditor.getText(), "tags");
    EXPECT_EQ (panel.commentsEditor.getText(), "comments");
    EXPECT_FALSE (panel.renameButton.isEnabled()) << "nothing loaded, nothing to rename";

    // The placeholder and a name of blanks are refused alike, and the form stays open.
    for (auto* typed : { "name", "   ", "" })
    {
        // With false the editor tells no listener, so save has to read the text from the editor
        // itself.
        panel.nameEditor.setText (typed, false);
        EXPECT_FALSE (panel.save (false)) << typed;
        EXPECT_EQ (panel.getLastNotice(), PresetSavePanel::nameMissingNotice) << typed;
    }

    // A name that cannot be a file name below the preset folder.
    for (auto* typed : { "../Escape", "a/b", "..", "back\\slash" })
    {
        panel.nameEditor.setText (typed, false);
        EXPECT_FALSE (panel.save (false)) << typed;
        EXPECT_EQ (panel.getLastNotice(), PresetSavePanel::nameRefusedNotice) << typed;
    }

    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (presetFiles().isEmpty());
    // presetFiles looks below the product's folder alone, so a place outside it is checked by
    // hand.
    EXPECT_FALSE (DataRoot::getUserRoot().getParentDirectory().getChildFile ("Escape.fx").exists());
}

TEST_F (PresetSaving, SavesIntoUserDescribesThePresetAndListsIt)
{
    writeFile (userPresets().getChildFile ("Core").getChildFile ("Kick.fx"), "<Preset name=\"Kick\"><x/></Preset>");

    ParamTestProcessor p;
    p.cutoff->setValueInUnits (2500.0f);
    PresetSavePanel panel (&p);
    panel.setVisible (true);

    // Every account but a developer's saves into "User", whatever pack folders exist.
    EXPECT_FALSE (panel.packBox.isEnabled());
    EXPECT_EQ (panel.packBox.getText(), "User");
    // "Core" has a folder from the file written above. "User" has none yet and can be chosen all
    // the same.
    EXPECT_EQ (panel.packBox.getNumItems(), 2);

    // The form turns the typed text into a title before it saves, so file, description and list
    // all read "Night Groove".
    panel.nameEditor.setText ("night_groove", false);
    // Traced through: the single letter "a" is dropped, " bb " is trimmed, the blank piece goes,
    // "cc" stays, and the quoted part stays whole with its comma and quotes. That leaves bb,cc,"x,
    // y".
    panel.tagsEditor.setText ("a, bb , ,cc,\"x, y\"", false);
    panel.commentsEditor.setText ("late\nand slow", false);
    ASSERT_TRUE (panel.save (false));

    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (panel.getLastNotice(), "");
    EXPECT_EQ (presetFiles(), juce::StringArray ("Core/Kick.fx", "User/Night Groove.fx"));

    // Read back from disk rather than from the processor, so the checks below are about what was
    // really written.
    const auto tree = InternalPlugin::loadPresetFile (userPresets().getChildFile ("User").getChildFile ("Night Groove.fx"));
    ASSERT_TRUE (tree.isValid());

    // A missing property reads as an empty text, so the "group" row holds whether the file leaves
    // the property out or stores it empty.
    const struct { const char* key; juce::String value; } expected[] = {
        { "name",            "Night Groove" },
        { "preset_name",     "Night Groove" },
        { "tags",            "bb,cc,\"x, y\"" },
        { "comments",        "late\nand slow" },
        { "pack",            "User" },
        { "group",           "" },
        { "product_name",    "Param Test" },
        { "product_version", juce::String (p.getVersionNumber(), 2) },
    };

    for (const auto& e : expected)
        EXPECT_EQ (tree.getProperty (e.key).toString(), e.value) << e.key;

    EXPECT_TRUE (p.getPresetNames().contains ("Night Groove"));
    EXPECT_EQ (p.getCurrentPresetName(), "Night Groove");

    // The saved file loads back into another processor.
    ParamTestProcessor other;
    ASSERT_TRUE (other.loadPreset ("Night Groove", true));
    ASSERT_TRUE (waitForLoad (other));
    // The session was saved with the description: 2500 was set on the first processor, and this
    // one never set it.
    EXPECT_FLOAT_EQ (other.cutoff->getCurrentValue(), 2500.0f);
}

TEST_F (PresetSaving, ANewNameIsANewPresetForTheServiceAnotherLetterCaseIsNot)
{
    const struct { const char* typed; bool keepsIds; } cases[] = {
        { "Warm Pad", true },
        { "warm pad", true },
        { "Cold Pad", false },
    };

    for (const auto& c : cases)
    {
        // A processor for each round, because a save changes the description that the next round
        // would start from.
        ParamTestProcessor p;

        for (auto* key : { "id", "AssetId", "userId", "pack_id" })
            p.meta.setProperty (key, 42, nullptr);

        // Set before the form is built, which takes its opening name from here.
        p.meta.setProperty ("name", "Warm Pad", nullptr);

        PresetSavePanel panel (&p);
    panel.setVisible (true);
        EXPECT_EQ (panel.nameEditor.getText(), "Warm Pad");
        panel.nameEditor.setText (c.typed, false);
        ASSERT_TRUE (panel.save (false)) << c.typed;

        // The four ids stay or go together. Their value is of no interest, just whether they are
        // there.
        for (auto* key : { "id", "AssetId", "userId", "pack_id" })
            EXPECT_EQ (p.meta.hasProperty (key), c.keepsIds) << c.typed << " " << key;
    }
}

TEST_F (PresetSaving, DeveloperChoosesThePack)
{
    becomeDeveloper();
    writeFile (userPresets().getChildFile ("Drums").getChildFile ("Kick.fx"), "<Preset name=\"Kick\"><x/></Preset>");

    ParamTestProcessor p;
    // The form opens on the pack the description names, if the account may choose one.
    p.meta.setProperty ("pack", "Drums", nullptr);
    PresetSavePanel panel (&p);
    panel.setVisible (true);

    EXPECT_TRUE (panel.packBox.isEnabled());
    EXPECT_TRUE (panel.packBox.isTextEditable());
    EXPECT_EQ (panel.packBox.getText(), "Drums");

    panel.nameEditor.setText ("Snare Roll", false);
    ASSERT_TRUE (panel.save (false));
    EXPECT_TRUE (userPresets().getChildFile ("Drums").getChildFile ("Snare Roll.fx").existsAsFile());

    // A pack typed to leave the folder is refused by the store; the form says so and stays.
    PresetSavePanel second (&p);
    second.setVisible (true);
    second.nameEditor.setText ("Other", false);
    second.packBox.setText ("../..", juce::dontSendNotification);
    EXPECT_FALSE (second.save (false));
    // The name is fine here, so neither of the two name notices fits; the failure comes back from
    // the store.
    EXPECT_EQ (second.getLastNotice(), PresetSavePanel::notSavedNotice);
    EXPECT_TRUE (second.isVisible());
    EXPECT_EQ (presetFiles(), juce::StringArray ("Drums/Kick.fx", "Drums/Snare Roll.fx"));
    // The failed save must not leave "Other" or the refused pack in the description, or the
    // processor would describe a preset that does not exist.
    EXPECT_EQ (p.meta.getProperty ("name").toString(), "Snare Roll") << "the description of what was saved stays";
    EXPECT_EQ (p.meta.getProperty ("pack").toString(), "Drums");
}

TEST_F (PresetSaving, RenameReplacesTheUsersOwnPresetOnly)
{
    // Written by another processor into "User", so it counts as the user's own and may be
    // replaced.
    savedPreset ("Night", 3000.0f);
    writeFile (sharedPresets().getChildFile ("Core").getChildFile ("Factory.fx"),
               "<Preset name=\"Factory\"><Param_Test/></Preset>");

    ParamTestProcessor p;
    ASSERT_TRUE (p.loadPreset ("Night", true));
    ASSERT_TRUE (waitForLoad (p));

    PresetSavePanel panel (&p);
    panel.setVisible (true);
    EXPECT_EQ (panel.nameEditor.getText(), "Night");
    EXPECT_FALSE (panel.canRename()) << "same name";

    panel.nameEditor.setText ("NIGHT", false);
    EXPECT_FALSE (panel.canRename()) << "only the letter case differs";

    // Sent with notification this time, because the button's state follows the editor's listeners.
    // canRename reads the text directly and needed none above.
    panel.nameEditor.setText ("Dawn Light", true);
    testhelpers::pumpMessages (20);     // the text editor tells its listeners asynchronously
    EXPECT_TRUE (panel.renameButton.isEnabled());
    ASSERT_TRUE (panel.save (true));

    // One file is left: the rename wrote the new preset and removed "Night.fx".
    EXPECT_EQ (presetFiles(), juce::StringArray ("User/Dawn Light.fx"));
    EXPECT_EQ (p.getCurrentPresetName(), "Dawn Light");

    // A preset of the shared folder is not the user's to remove: it can be saved under a new
    // name, never renamed.
    ParamTestProcessor q;
    ASSERT_TRUE (q.loadPreset ("Factory", true));
    ASSERT_TRUE (waitForLoad (q));

    PresetSavePanel factoryPanel (&q);
    factoryPanel.nameEditor.setText ("My Factory", true);
    EXPECT_FALSE (factoryPanel.canRename());
    // Asking for a rename where none is allowed still saves, as a new preset in "User", and leaves
    // the shared file where it is.
    ASSERT_TRUE (factoryPanel.save (true));
    EXPECT_TRUE (sharedPresets().getChildFile ("Core").getChildFile ("Factory.fx").existsAsFile());
    EXPECT_TRUE (userPresets().getChildFile ("User").getChildFile ("My Factory.fx").existsAsFile());
}

TEST_F (PresetSaving, DoesNothingWhileTheProcessorLoads)
{
    ParamTestProcessor p;
    p.setAsMasterProcessor (true);
    // Loading that starts with the master role has to be over, so that the busy state further down
    // comes from the load held up on purpose.
    ASSERT_TRUE (waitForLoad (p));

    PresetSavePanel panel (&p);
    panel.setVisible (true);
    panel.nameEditor.setText ("Busy Time", false);

    // A settings load held up by another holder of the preset lock keeps the processor loading.
    juce::WaitableEvent locked, release;
    std::thread holder ([&]
    {
        // The lock is held until release is signalled; locked tells the main thread that it has
        // really been taken.
        const juce::ScopedLock sl (p.stateLock);
        locked.signal();
        release.wait();
    });

    // Without this wait the settings load could get the lock first and be finished before the form
    // is tried.
    locked.wait();
    p.settings = juce::ValueTree ("settings");
    p.loadSettingsAsync();
    ASSERT_TRUE (p.isBusy());

    // Refused without a notice and with the form still open, so the user can simply try again.
    EXPECT_FALSE (panel.save (false));
    EXPECT_EQ (panel.getLastNotice(), "");
    EXPECT_TRUE (panel.isVisible());

    // The signal has to come before join, or the holder would wait for it forever.
    release.signal();
    holder.join();
    ASSERT_TRUE (waitForLoad (p));
    // Checked after the load has ended, which shows that the refused save was not put off until
    // later.
    EXPECT_TRUE (presetFiles().isEmpty());

    ASSERT_TRUE (panel.save (false));
    EXPECT_EQ (presetFiles(), juce::StringArray ("User/Busy Time.fx"));
}
