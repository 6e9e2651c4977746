// The preset chooser: one sub-menu per pack folder and "No Pack" for loose presets, ids that keep
// naming the preset they were built for, the changed-state marks, and the effect-slot form that
// lists an outside plug-in's programs.

#include <gtest/gtest.h>

#include "PresetFolders.h"
#include "StandInPlugin.h"
#include "effects/EffectsHost.h"
#include "framework/MySharedData.h"
#include "ui/PresetsComboBox.h"
#include "ui/StyleSheet.h"

#include <thread>

using namespace presetfolders;

namespace
{
    // A copy of what a popup item shows. Holding values rather than references keeps a result from
    // readMenu valid after the chooser rebuilds its menu.
    struct MenuEntry
    {
        juce::String text;
        int id = 0;
        bool ticked = false;
        juce::Colour colour;
    };

    /** The chooser's menu as sub-menu label -> its items, in menu order. */
    std::vector<std::pair<juce::String, std::vector<MenuEntry>>> readMenu (const juce::PopupMenu& menu)
    {
        // A vector of pairs rather than a map, because the tests check the order of the packs as
        // well as their contents.
        std::vector<std::pair<juce::String, std::vector<MenuEntry>>> packs;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            // Items without a sub-menu are passed over, so a flat menu such as the effect-slot
            // form gives an empty result here. That test walks the menu itself.
            if (item.subMenu == nullptr)
                continue;

            std::vector<MenuEntry> entries;

            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
                entries.push_back ({ sub.getItem().text, sub.getItem().itemID, sub.getItem().isTicked, sub.getItem().colour });

            packs.emplace_back (item.text, std::move (entries));
        }

        return packs;
    }

    // Searches every pack and returns the id of the first entry with this text, so a name present
    // in two packs yields the earlier one. Returns 0 when nothing matches, which no selectable
    // item uses, so callers check for an id above 0.
    int idOf (const PresetsComboBox& chooser, const juce::String& name)
    {
        for (auto& [pack, entries] : readMenu (chooser.getMenu()))
            for (auto& e : entries)
                if (e.text == name)
                    return e.id;

        return 0;
    }

    class PresetChooser : public ::testing::Test
    {
    protected:
        // Members are built in declaration order and destroyed in reverse, so the roots are in
        // place before the shared data is fetched and outlast this reference to it.
        EmptyPresetRoots roots;
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();
    };
}

//==============================================================================
TEST_F (PresetChooser, LoosePresetsAreListedUnderNoPackEvenWithoutAnyPackFolder)
{
    // Written before the processor and chooser exist, and in reverse alphabetical order, so that
    // finding Bass first below shows the entries are sorted.
    writeFile (userPresets().getChildFile ("Lead.fx"), "<Preset name=\"Lead\"><x/></Preset>");
    writeFile (userPresets().getChildFile ("Bass.fx"), "<Preset name=\"Bass\"><x/></Preset>");

    ParamTestProcessor p;
    PresetsComboBox chooser (&p);
    chooser.refreshFromProcessor();

    const auto packs = readMenu (chooser.getMenu());
    // ASSERT rather than EXPECT, because the lines below index into the vector and must not run if
    // it is empty.
    ASSERT_EQ (packs.size(), 1u);
    EXPECT_EQ (packs[0].first, PresetsComboBox::loosePresetsLabel);
    ASSERT_EQ (packs[0].second.size(), 2u);
    EXPECT_EQ (packs[0].second[0].text, "Bass");
    EXPECT_EQ (packs[0].second[1].text, "Lead");

    // Names the list lacked have joined it, and every id names its own entry.
    EXPECT_TRUE (p.getPresetNames().contains ("Lead"));

    // Ids start at 1, as 0 is the result of a dismissed menu. Id 1 therefore belongs to element 0
    // of getMenuNames().
    for (auto& e : packs[0].second)
        EXPECT_EQ (chooser.getMenuNames()[e.id - 1], e.text);
}

TEST_F (PresetChooser, OneSubMenuPerPackTintedByItsPlace)
{
    savedPreset ("Warm Pad", 500.0f);                         // into "User"
    // Core exists under both the shared and the user root, and its two presets must end up in a
    // single sub-menu.
    writeFile (sharedPresets().getChildFile ("Core").getChildFile ("Kick.fx"), "<Preset name=\"Kick\"><x/></Preset>");
    writeFile (userPresets().getChildFile ("Core").getChildFile ("Snare.fx"), "<Preset name=\"Snare\"><x/></Preset>");
    writeFile (userPresets().getChildFile ("Loose One.fx"), "<Preset name=\"Loose One\"><x/></Preset>");
    // Must not appear in the menu: it would make the loose group two entries long and fail the
    // size check.
    writeFile (userPresets().getChildFile ("Notes.txt"), "not a preset");

    ParamTestProcessor p;
    PresetsComboBox chooser (&p);
    chooser.refreshFromProcessor();

    const auto packs = readMenu (chooser.getMenu());
    ASSERT_EQ (packs.size(), 3u);

    const struct { const char* label; std::vector<juce::String> names; } expected[] = {
        { "Core",    { "Kick", "Snare" } },     // both roots
        { "User",    { "Warm Pad" } },
        { "No Pack", { "Loose One" } },
    };

    // The index gives both the expected position and the tint. No Pack comes last, although by
    // alphabet it would stand before User.
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (packs[i].first, expected[i].label);
        ASSERT_EQ (packs[i].second.size(), expected[i].names.size()) << expected[i].label;

        for (size_t j = 0; j < expected[i].names.size(); ++j)
        {
            EXPECT_EQ (packs[i].second[j].text, expected[i].names[j]);
            // The hue moves by 1/500 of a turn per pack: 0 for Core, 0.002 for User, 0.004 for No
            // Pack. All entries in one pack share the tint.
            EXPECT_EQ (packs[i].second[j].colour, juce::Colours::lightblue.withRotatedHue ((float) i / 500.0f));
        }
    }

    EXPECT_EQ (packs[0].second[0].colour, juce::Colours::lightblue);

    // "Loose One" joined the list after "Snare" but sorts before it: every id still names its entry.
    for (auto& [pack, entries] : packs)
        for (auto& e : entries)
            EXPECT_EQ (chooser.getMenuNames()[e.id - 1], e.text) << pack;
}

TEST_F (PresetChooser, AnIdLoadsThePresetItWasBuiltForAfterNamesJoinTheList)
{
    savedPreset ("Night", 3000.0f);
    savedPreset ("Dawn", 700.0f);

    ParamTestProcessor p;
    PresetsComboBox chooser (&p);
    chooser.refreshFromProcessor();

    // Taken before the list grows, as a user would have the menu open at that moment.
    const int nightId = idOf (chooser, "Night");
    ASSERT_GT (nightId, 0);

    // While the menu is open the folder scan lists more presets, all sorting in front.
    for (auto* name : { "Alpha", "Beta", "Cello" })
        p.addPresetName (name);

    // Guards the test's own premise. If Night had id 2, element 1 of the sorted list would now be
    // Beta, so looking the id up in the live list would load the wrong preset.
    ASSERT_NE (p.getPresetNames()[nightId - 1], "Night");

    chooser.handleMenuResult (nightId);
    // The name and cutoff are read only once the load has finished.
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Night");
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 3000.0f);
    // The processor's index follows the grown list, not the id from the older menu.
    EXPECT_EQ (p.getPresetIndex(), p.getPresetNames().indexOf ("Night"));

    // Dismissed and unknown results do nothing.
    chooser.handleMenuResult (0);
    chooser.handleMenuResult (1000);
    // Waiting again gives a load started by mistake time to finish, so it would show up in the
    // name check.
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Night");
}

TEST_F (PresetChooser, TicksTheLoadedPresetUntilItsStateDiffersThenShowsAsterisks)
{
    savedPreset ("Night", 3000.0f);
    savedPreset ("Dawn", 700.0f);

    ParamTestProcessor p;
    ASSERT_TRUE (p.loadPreset ("Night", true));
    ASSERT_TRUE (waitForLoad (p));

    PresetsComboBox chooser (&p);
    chooser.refreshFromProcessor();

    // Reads the menu afresh on each call, so it reflects the latest refreshFromProcessor().
    auto tickedNames = [&chooser]
    {
        juce::StringArray ticked;

        for (auto& [pack, entries] : readMenu (chooser.getMenu()))
            for (auto& e : entries)
                if (e.ticked)
                    ticked.add (e.text);

        return ticked;
    };

    EXPECT_EQ (chooser.getShownText(), "Night");
    EXPECT_EQ (tickedNames(), juce::StringArray ("Night"));

    // The state no longer what was last saved: the name between asterisks, nothing ticked.
    p.state.setProperty ("touched", 1, nullptr);
    chooser.refreshFromProcessor();
    EXPECT_EQ (chooser.getShownText(), "*Night*");
    EXPECT_TRUE (tickedNames().isEmpty());

    // Saving makes the state the snapshot again.
    p.meta.setProperty ("name", "Night", nullptr);
    ASSERT_TRUE (p.savePreset());
    chooser.refreshFromProcessor();
    EXPECT_EQ (chooser.getShownText(), "Night");

    // The debug view adds the preset's version, which no entry carries.
    shared->showDebug = true;
    chooser.refreshFromProcessor();
    // Switched off before the checks, since the flag lives in shared data. The text built during
    // the refresh stays as it was.
    shared->showDebug = false;
    EXPECT_EQ (chooser.getShownText(), "Night - " + p.getMetaTree().getProperty ("product_version").toString());
    EXPECT_TRUE (tickedNames().isEmpty());
}

TEST_F (PresetChooser, BusyNameListLeavesTheMenuEmptyUntilTheNextRebuild)
{
    savedPreset ("Night", 3000.0f);

    ParamTestProcessor p;
    PresetsComboBox chooser (&p);

    // The first event reports that the lock is held, the second lets the holder give it up.
    juce::WaitableEvent locked, release;
    // The lock must be held by another thread: a JUCE CriticalSection is re-entrant, so the test
    // thread would get past its own lock.
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (p.getPresetNamesLock());
        locked.signal();
        release.wait();
    });

    locked.wait();
    // This has to return without waiting for the lock. If it blocked, release would never be
    // signalled and the test would hang.
    chooser.refreshFromProcessor();
    // EXPECT matters here, because an ASSERT would leave the function with the thread still
    // joinable, which terminates the program.
    EXPECT_EQ (chooser.getMenu().getNumItems(), 0);
    release.signal();
    // After the join the lock is certainly free, so the next refresh can read the names.
    holder.join();

    chooser.refreshFromProcessor();
    EXPECT_GT (idOf (chooser, "Night"), 0);
}

TEST_F (PresetChooser, KeepsItsHeightAtMostHalfItsWidthAndPaintsAPlaceholder)
{
    ParamTestProcessor p;
    PresetsComboBox chooser (&p);

    // Half of 200 is 100, so the requested 150 is cut to 100. In the next case 21 is below the
    // limit of 50 and stays.
    chooser.setSize (200, 150);
    EXPECT_EQ (chooser.getBounds(), juce::Rectangle<int> (0, 0, 200, 100));

    chooser.setSize (100, 21);
    EXPECT_EQ (chooser.getHeight(), 21);

    StyleSheet style;
    chooser.setLookAndFeel (&style);
    // Painting goes to an off-screen image, so no window is needed. No pixels are compared.
    juce::Image image (juce::Image::ARGB, 100, 21, true);
    juce::Graphics g (image);
    chooser.paintEntireComponent (g, true);
    // The style is declared after the chooser and so destroyed first. It must be detached before
    // that happens.
    chooser.setLookAndFeel (nullptr);
    EXPECT_EQ (chooser.getShownText(), "");     // nothing loaded: the field paints " presets "
}

//==============================================================================
namespace
{
    /** An outside plug-in with three programs, the second one unnamed. */
    struct ProgramPlugin : public StandInPlugin
    {
        ProgramPlugin() : StandInPlugin ("Programs", 77, "programs") {}

        int getNumPrograms() override                        { return 3; }
        int getCurrentProgram() override                     { return current; }
        void setCurrentProgram (int index) override          { current = index; }
        // Program indices start at 0, so index 1 is the second, unnamed program.
        const juce::String getProgramName (int i) override   { return i == 1 ? juce::String() : "Prog " + juce::String (i); }

        int current = 0;
    };
}

TEST_F (PresetChooser, SlotFormListsTheHostedPluginsProgramsAndSetsTheChosenOne)
{
    EffectsHost host (nullptr);
    auto slot = host.getSlot (0);

    PresetsComboBox chooser (slot);
    chooser.refreshFromProcessor();
    EXPECT_FALSE (chooser.isEnabled()) << "nothing hosted, nothing to choose";
    EXPECT_EQ (chooser.getMenu().getNumItems(), 0);

    auto plugin = std::make_unique<ProgramPlugin>();
    // Ownership moves to the slot on the next line, so this plain pointer is kept for checking the
    // program later. It is not used after the plug-in is replaced.
    auto* programs = plugin.get();
    slot->getEffect()->setInstance (std::move (plugin), "Test-Programs-77");
    chooser.refreshFromProcessor();

    EXPECT_TRUE (chooser.isEnabled());
    EXPECT_EQ (chooser.getShownText(), "Prog 0");

    juce::StringArray texts;
    juce::Array<int> ticked;

    for (juce::PopupMenu::MenuItemIterator it (chooser.getMenu()); it.next();)
    {
        texts.add (it.getItem().text);

        if (it.getItem().isTicked)
            ticked.add (it.getItem().itemID);
    }

    // The unnamed program still gets an entry, under the fallback text "program".
    EXPECT_EQ (texts, juce::StringArray ("Prog 0", "program", "Prog 2"));
    // Ids are the program index plus 1: the current program 0 is ticked as id 1, and choosing id 3
    // below sets program 2.
    EXPECT_EQ (ticked, juce::Array<int> (1));

    chooser.handleMenuResult (3);
    EXPECT_EQ (programs->current, 2);

    chooser.refreshFromProcessor();
    EXPECT_EQ (chooser.getShownText(), "Prog 2");

    // A result for a plug-in that has been replaced meanwhile is dropped.
    slot->getEffect()->setInstance (std::make_unique<ProgramPlugin>(), "Test-Programs-77");
    // No refresh comes between, so the menu still belongs to the first instance. Id 2 would select
    // program 1, but the new plug-in stays at 0, even though it was set with the same identifier
    // string.
    chooser.handleMenuResult (2);
    EXPECT_EQ (dynamic_cast<ProgramPlugin*> (slot->getEffect()->getInstance())->current, 0);
}
