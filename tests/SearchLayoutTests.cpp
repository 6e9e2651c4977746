// The browser's search layout: the local search over the processor's presets and packs (typed into
// the search field), the switches, the online search against the real web service, replies that
// cannot be used, owned marks, and the preset browser's details box and "Load" button.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ContentService.h"
#include "PathPrefixProxy.h"
#include "PresetFolders.h"
#include "TestHelpers.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/SearchLayout.h"
#include "content/LibraryManager.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;
using namespace presetfolders;

namespace
{
    juce::ValueTree findPack (const juce::ValueTree& results, const juce::String& name)
    {
        return results.getChildWithName ("packs").getChildWithProperty ("name", name);
    }

    /** The pack's item list as a reader that opens it gets it (the local search makes a pack's
        own list only when it is read). */
    juce::ValueTree packList (SearchLayout& layout, const juce::String& pack)
    {
        const juce::ScopedLock sl (resultsLock);
        const auto entry = findPack (layout.results, pack);
        layout.makePackList (entry);
        return entry.getChildWithName ("presets");
    }

    juce::StringArray itemNames (SearchLayout& layout, const juce::String& pack)
    {
        juce::StringArray names;
        const juce::ScopedLock sl (resultsLock);

        for (const auto& item : packList (layout, pack))
            names.add (item.getProperty ("name").toString());

        names.sort (true);
        return names;
    }

    juce::StringArray packNames (const juce::ValueTree& results)
    {
        juce::StringArray names;
        const juce::ScopedLock sl (resultsLock);

        for (const auto& pack : results.getChildWithName ("packs"))
            names.add (pack.getProperty ("name").toString());

        return names;
    }

    void typeInto (SearchBox& box, const juce::String& text)
    {
        box.mouseDown (testhelpers::mouseEventAt (box, { 10.0f, 10.0f }));
        box.showEditor();
        auto* editor = box.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->selectAll();
        editor->insertTextAtCaret (text);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    class SearchLayoutTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (library, nullptr);
            library->waitForReader();
        }

        void TearDown() override
        {
            if (auto* client = library->getLibraryAdaptor())
            {
                client->clearPending();

                for (const auto& r : client->copyResponses())
                    client->removeResponse (r);
            }
        }

        /** Registers a preset entry in the content library as the folder scan would find it. */
        juce::ValueTree addEntry (ParamTestProcessor& p, const juce::String& name, const juce::String& pack,
                                  const juce::String& tags = {}, const juce::String& path = {})
        {
            juce::ValueTree entry ("preset");
            entry.setProperty ("name", name, nullptr);

            if (pack.isNotEmpty())
                entry.setProperty ("pack", pack, nullptr);

            if (tags.isNotEmpty())
                entry.setProperty ("tags", tags, nullptr);

            if (path.isNotEmpty())
                entry.setProperty ("path", path, nullptr);

            auto tree = library->getPresetsTree (p.getName());
            tree.appendChild (entry, nullptr);

            const juce::ScopedLock sl (p.stateLock);
            p.presets = tree;
            return entry;
        }

        static bool settled (SearchLayout& layout)
        {
            return ! layout.isSearching() && ! layout.isParsing();
        }

        EmptyPresetRoots roots;
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();
        LibraryManager* library = shared->getLibraryManager();
    };
}

//==============================================================================
TEST_F (SearchLayoutTest, LocalSearchFilesThePresetsByPackAndFollowsTheTypedText)
{
    ParamTestProcessor p ("Browse Local");
    addEntry (p, "Kick Hard", "Core", "punchy");
    addEntry (p, "Snare Tight", "Core");
    addEntry (p, "Loose Kick", {});
    addEntry (p, "Hat Open", "Extras", "kick-free");

    const auto media = DataRoot::getMediaFolder().getChildFile ("Browse Local").getChildFile ("Bought Pack");
    const auto bought = writeFile (media.getChildFile ("Kick Bought.fx"), "<Preset name=\"Kick Bought\"><x/></Preset>");
    addEntry (p, "Kick Bought", "Wrong Pack", {}, bought.getFullPathName());
    addEntry (p, "Kick Gone", "Core", {}, DataRoot::getDownloadsFolder().getChildFile ("Gone/Kick Gone.fx").getFullPathName());

    SearchLayout layout (&p);
    layout.setSize (500, 400);
    auto* client = layout.getClient();
    ASSERT_NE (client, nullptr);
    layout.onlineButton.triggerClick(); // the test runner's service address refuses anyway
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client->query.searchOnline; }));

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, "All").size() == 5; }))
        << itemNames (layout, "All").joinIntoString (", ");

    EXPECT_EQ (packNames (layout.results)[0], "All") << "the first filed item makes All first";
    EXPECT_EQ (itemNames (layout, "Core"), juce::StringArray ({ "Kick Hard", "Snare Tight" }));
    EXPECT_EQ (itemNames (layout, "User"), juce::StringArray ({ "Loose Kick" }));
    EXPECT_EQ (itemNames (layout, "Bought Pack"), juce::StringArray ({ "Kick Bought" }))
        << "a download below the media cache is filed under its pack folder";
    EXPECT_FALSE (itemNames (layout, "All").contains ("Kick Gone")) << "its file is gone";

    struct Case { const char* typed; juce::StringArray all; const char* queryText; };
    const Case cases[] {
        { "kick",   { "Hat Open", "Kick Bought", "Kick Hard", "Loose Kick" }, "kick" }, // "Hat Open" by its tags
        { "PUNCHY", { "Kick Hard" }, "PUNCHY" },
        { "Search", { "Hat Open", "Kick Bought", "Kick Hard", "Loose Kick", "Snare Tight" }, "" },
        { "zzz",    {}, "zzz" },
    };

    for (const auto& c : cases)
    {
        typeInto (layout.searchBox, c.typed);
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return client->query.text == c.queryText; })) << c.typed;
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, "All") == c.all; }))
            << c.typed << ": " << itemNames (layout, "All").joinIntoString (", ");
    }

    // A click in the field's right-most square clears it: the placeholder comes back and the
    // query's text becomes empty once.
    typeInto (layout.searchBox, "snare");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, "All").size() == 1; }));
    const auto& box = layout.searchBox;
    layout.searchBox.mouseDown (testhelpers::mouseEventAt (layout.searchBox, { (float) box.getWidth() - 5.0f, 10.0f }));
    EXPECT_EQ (layout.searchBox.getText(), "search");
    EXPECT_EQ (client->query.text, "");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, "All").size() == 5; }));

    // Both switches off: nothing is searched and the results stay empty.
    layout.localButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client->query.searchLocal; }));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));
    testhelpers::pumpMessages (50);
    EXPECT_EQ (layout.results.getNumChildren(), 0);
    EXPECT_FALSE (client->query.searchOnline);
}

TEST_F (SearchLayoutTest, SearchesAskedForWhileOneRunsListOnlyTheLastTextsPresets)
{
    // Enough presets that a search is still filing when the next text arrives: what it had
    // gathered for the old text must not land in the new results.
    ParamTestProcessor p ("Browse Restart");

    for (int i = 0; i < 3000; ++i)
        addEntry (p, juce::String (i % 2 == 0 ? "Kick " : "Snare ") + juce::String (i), "Pack " + juce::String (i % 20));

    SearchLayout layout (&p);
    auto* client = layout.getClient();
    layout.onlineButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client->query.searchOnline && settled (layout); }));

    for (auto* text : { "kick", "snare", "kick", "snare" })
    {
        client->query.text = text;
        layout.runSearch (true);
        testhelpers::pumpMessages (2);
    }

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));
    const auto all = itemNames (layout, "All");
    EXPECT_EQ (all.size(), 1500);

    for (const auto& name : all)
        if (! name.startsWith ("Snare"))
        {
            ADD_FAILURE() << name << " was filed for an older text";
            break;
        }
}

// The library files what it learns about its entries (a download's or a purchase's record) from
// its own threads, under its lock, while the browser searches them (a ThreadSanitizer build fails
// here when the search reads an entry without that lock).
TEST_F (SearchLayoutTest, ASearchFindsTheEntriesWhileTheLibraryFilesIntoThem)
{
    ParamTestProcessor p ("Browse While Filing");
    juce::Array<juce::ValueTree> entries;

    for (int i = 0; i < 1000; ++i)
        entries.add (addEntry (p, "Kick " + juce::String (i), "Pack " + juce::String (i % 10)));

    SearchLayout layout (&p);
    auto* client = layout.getClient();
    layout.onlineButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client->query.searchOnline && settled (layout); }));

    struct Filer
    {
        ~Filer() { stop.store (true); thread.join(); }

        std::atomic<bool> stop { false };
        std::thread thread;
    } filer;

    filer.thread = std::thread ([&]
    {
        // New properties make each entry's property list grow, as a record's fields do.
        for (int round = 0; ! filer.stop.load(); ++round)
            for (auto& entry : entries)
            {
                const juce::ScopedLock sl (library->getLibraryLock());
                entry.setProperty ("field" + juce::String (round % 40), round, nullptr);
            }
    });

    for (auto* text : { "kick", "", "kick", "" })
    {
        client->query.text = text;
        layout.runSearch (true);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));
        EXPECT_EQ (itemNames (layout, "All").size(), 1000) << text;
    }
}

TEST_F (SearchLayoutTest, ASearchAskedForJustAsTheLastOneEndsIsStillAnswered)
{
    ParamTestProcessor p ("Browse Back To Back");
    addEntry (p, "Kick One", "Drums");
    addEntry (p, "Snare Two", "Drums");

    SearchLayout layout (&p);
    auto* client = layout.getClient();
    layout.onlineButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client->query.searchOnline && settled (layout); }));

    // Each search is asked for the moment the previous one is answered: while the search thread
    // waits for the next request (it must be woken), and, with no wait, while it is on its way
    // out (a request it no longer looks at must start it anew).
    for (const int idleMs : { 30000, 0 })
    {
        layout.searchThread.idleMs = idleMs;

        for (int i = 0; i < 1000; ++i)
        {
            client->query.text = i % 2 == 0 ? "kick" : "snare";
            layout.runSearch (true);

            const auto deadline = juce::Time::getMillisecondCounter() + 10000;
            bool answered = false;

            while (! (answered = ! layout.isSearching()) && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::yield();

            ASSERT_TRUE (answered) << "search " << i << " was never run (idle wait " << idleMs << " ms)";

            // Answered means settled: the thread, coming round to wait or to end with nothing
            // asked, must not show a search again.
            for (int k = 0; k < 200; ++k)
            {
                ASSERT_FALSE (layout.isSearching()) << "search " << i << " was answered, then busy again (idle wait " << idleMs << " ms)";
                juce::Thread::yield();
            }

            if (i % 50 == 0)
                testhelpers::pumpMessages (5);
        }

        EXPECT_EQ (itemNames (layout, "All"), juce::StringArray ({ "Snare Two" })) << "idle wait " << idleMs << " ms";
    }
}

TEST_F (SearchLayoutTest, FilingKeepsOneEntryPerItemAndOverwritesOnlyWhenAsked)
{
    ParamTestProcessor p ("Browse Filing");
    SearchLayout layout (&p);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));

    auto item = [] (int id, const char* name, const char* tags)
    {
        juce::ValueTree t ("object");
        t.setProperty ("id", id, nullptr).setProperty ("name", name, nullptr).setProperty ("tags", tags, nullptr);
        return t;
    };

    layout.addPreset ("Drums", item (7, "Kick", "a"), false);
    layout.addPreset ("Drums", item (7, "Kick", "b"), false);
    EXPECT_EQ (itemNames (layout, "Drums"), juce::StringArray ({ "Kick" }));
    EXPECT_EQ (itemNames (layout, "All"), juce::StringArray ({ "Kick" }));
    EXPECT_EQ (packList (layout, "Drums").getChild (0)["tags"].toString(), "a");

    layout.addPreset ("Drums", item (8, "KICK", "c"), true); // a new id, the same name in other case
    EXPECT_EQ (packList (layout, "Drums").getNumChildren(), 1);
    EXPECT_EQ (packList (layout, "All").getChild (0)["tags"].toString(), "c");
    EXPECT_EQ ((int) findPack (layout.results, "All")["id"], -1);

    // Buying marks every entry of that preset, in its pack and in "All".
    layout.markOwned (layout.results, 8, false);
    for (auto* pack : { "Drums", "All" })
        EXPECT_TRUE ((bool) packList (layout, pack).getChild (0)["owned"]) << pack;
}

TEST_F (SearchLayoutTest, APacksListMadeWhenOpenedHoldsTheSameItemsAsAllAndLaterChangesReachBoth)
{
    ParamTestProcessor p ("Browse Pack Lists");
    addEntry (p, "Kick A", "Drums", "a").setProperty ("id", 71, nullptr);
    addEntry (p, "Snare B", "Drums", "b").setProperty ("id", 72, nullptr);
    addEntry (p, "Init", "Drums", "drums init").setProperty ("id", 73, nullptr);
    addEntry (p, "Init", "Keys", "keys init").setProperty ("id", 74, nullptr); // two packs' Inits: two items in "All"
    addEntry (p, "Pad C", "Keys", "c").setProperty ("id", 75, nullptr);

    PresetBrowserLayout browser (&p);
    auto& layout = browser.searchLayout;
    auto& cols = layout.cols;
    auto* client = layout.getClient();
    layout.onlineButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client->query.searchOnline; }));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, "All").size() == 5; }))
        << itemNames (layout, "All").joinIntoString (", ");
    testhelpers::pumpMessages (20);

    auto entryOf = [&] (const juce::String& pack, int id)
    {
        const juce::ScopedLock sl (resultsLock);
        return packList (layout, pack).getChildWithProperty ("id", id);
    };

    {
        const juce::ScopedLock sl (resultsLock);
        EXPECT_EQ (layout.getPackItemCount (findPack (layout.results, "Drums")), 3) << "noted items count before the list is made";
        EXPECT_EQ (layout.getPackItemCount (findPack (layout.results, "Keys")), 2);
    }

    // Changes made before a pack is opened: an owned mark (also of an item "All" does not hold)
    // and an online record that overwrites a local one.
    layout.markOwned (layout.results, 71, false);
    layout.markOwned (layout.results, 74, false);
    juce::ValueTree online ("object");
    online.setProperty ("id", 72, nullptr).setProperty ("name", "Snare B", nullptr).setProperty ("tags", "from the service", nullptr);
    layout.addPreset ("Keys", online, true); // filed elsewhere, so only "All"'s entry is overwritten by it

    // Opening the tile shows the pack's own list, in filing order.
    const auto tileOf = [&] (const juce::String& name) -> SearchCols::PackColumn::PackItem*
    {
        for (auto* tile : cols.packColumn.items)
            if (tile->getPackName() == name)
                return tile;

        return nullptr;
    };

    auto click = [&] (juce::Component& target)
    {
        const auto e = testhelpers::mouseEventAt (target, { 30.0f, 10.0f });
        target.mouseDown (e);
        cols.mouseDown (e);
    };

    auto* drums = tileOf ("Drums");
    ASSERT_NE (drums, nullptr);
    click (*drums);
    ASSERT_EQ (cols.presetColumn.items.size(), 3);
    EXPECT_EQ (cols.presetColumn.items[0]->tree["name"].toString(), "Kick A");
    EXPECT_EQ (cols.presetColumn.items[1]->tree["name"].toString(), "Snare B");
    EXPECT_EQ (cols.presetColumn.items[2]->tree["tags"].toString(), "drums init");

    // A row of the pack and the same item in "All" are alike, with what changed meanwhile.
    for (const int id : { 71, 72, 73 })
        EXPECT_TRUE (entryOf ("Drums", id).isEquivalentTo (entryOf ("All", id))) << id;

    EXPECT_TRUE ((bool) entryOf ("Drums", 71)["owned"]);
    EXPECT_EQ (entryOf ("Drums", 72)["tags"].toString(), "from the service");

    click (*cols.presetColumn.items[0]);
    EXPECT_TRUE (layout.focused.isEquivalentTo (entryOf ("All", 71)));
    EXPECT_EQ (cols.packColumn.selectedPack, findPack (layout.results, "Drums"));

    // The other pack's Init: its own item, in its list and in "All", owned in both.
    auto* keys = tileOf ("Keys");
    ASSERT_NE (keys, nullptr);
    click (*keys);
    EXPECT_EQ (entryOf ("Keys", 74)["tags"].toString(), "keys init");
    EXPECT_TRUE ((bool) entryOf ("Keys", 74)["owned"]);
    EXPECT_TRUE (entryOf ("Keys", 74).isEquivalentTo (entryOf ("All", 74)));

    // After the list is made, an online overwrite reaches the pack's entry and "All"'s.
    online.setProperty ("id", 71, nullptr).setProperty ("name", "Kick A", nullptr).setProperty ("tags", "later", nullptr);
    layout.addPreset ("Drums", online, true);
    EXPECT_EQ (entryOf ("Drums", 71)["tags"].toString(), "later");
    EXPECT_EQ (entryOf ("All", 71)["tags"].toString(), "later");
    EXPECT_EQ (packList (layout, "Drums").getNumChildren(), 3);

    // A new search forgets the noted items with the results.
    typeInto (layout.searchBox, "pad");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, "All") == juce::StringArray ({ "Pad C" }); }));
    EXPECT_EQ (itemNames (layout, "Keys"), juce::StringArray ({ "Pad C" }));
    EXPECT_TRUE (itemNames (layout, "Drums").isEmpty());
}

TEST_F (SearchLayoutTest, APacksItemsSharingAnIdOrANameAreFiledOnceEvenWhenAllKeptAnotherOne)
{
    // "All" keeps the first of each id, and of each name within a pack (two packs may each have an
    // item of one name: two items); a pack keeps the first of its own, whether its item is "All"'s
    // entry or one "All" did not take.
    ParamTestProcessor p ("Browse Pack Clashes");
    addEntry (p, "Init", "Drums").setProperty ("id", 81, nullptr);
    addEntry (p, "Pad", "Keys").setProperty ("id", 82, nullptr);
    addEntry (p, "Init", "Keys").setProperty ("id", 83, nullptr);  // another pack's Init: its own in "All" too
    addEntry (p, "Pad", "Keys").setProperty ("id", 82, nullptr);   // Keys has id 82 already
    addEntry (p, "Lead", "Keys").setProperty ("id", 83, nullptr);  // "All" and Keys have id 83 already
    addEntry (p, "Bass", "Keys").setProperty ("id", 84, nullptr);
    addEntry (p, "Bass", "Keys").setProperty ("id", 85, nullptr);  // the same name in the same pack

    SearchLayout layout (&p);
    auto* client = layout.getClient();
    layout.onlineButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client->query.searchOnline; }));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, "All").size() == 4; }))
        << itemNames (layout, "All").joinIntoString (", ");

    const auto idsOf = [&] (const juce::String& pack)
    {
        juce::StringArray ids;
        const juce::ScopedLock sl (resultsLock);

        for (const auto& item : packList (layout, pack))
            ids.add (item["name"].toString() + " " + item["id"].toString());

        return ids;
    };

    {
        const juce::ScopedLock sl (resultsLock);
        EXPECT_EQ (layout.getPackItemCount (findPack (layout.results, "Keys")), 3) << "counted before its list is made";
    }

    EXPECT_EQ (idsOf ("All"), juce::StringArray ({ "Init 81", "Pad 82", "Init 83", "Bass 84" }));
    EXPECT_EQ (idsOf ("Keys"), juce::StringArray ({ "Pad 82", "Init 83", "Bass 84" }));
    EXPECT_EQ (idsOf ("Drums"), juce::StringArray ({ "Init 81" }));
}

TEST (SearchLayoutTextMatch, FindsTheTextIgnoringCaseAsTheLibraryDoes)
{
    struct Case { const char* value; const char* text; bool found; };
    const Case cases[] {
        { "Kick Hard", "kick", true },      { "Kick Hard", "HARD", true },     { "Kick Hard", "hardx", false },
        { "xxab", "AB", true },             { "ab", "abc", false },            { "", "a", false },
        { "aaab", "aab", true },            { "a-b_c 1", "B_C 1", true },      { "snare", "snore", false },
        { "\xc3\x96pen Kick", "KICK", true }, { "Kick \xc3\x96pen", "k \xc3\x96", true },
        { "Caf\xc3\xa9", "caf\xc3\xa9", true }, { "abc", "\xc3\xa9", false },   { "Abc", "ABC", true },
    };

    for (const auto& c : cases)
    {
        const auto value = juce::String::fromUTF8 (c.value), text = juce::String::fromUTF8 (c.text);
        EXPECT_EQ (SearchLayout::TextMatch (text).isIn (value), c.found) << c.value << " / " << c.text;
        EXPECT_EQ (SearchLayout::TextMatch (text).isIn (value), value.containsIgnoreCase (text)) << c.value << " / " << c.text;
    }
}

TEST_F (SearchLayoutTest, AnIdIsTheSameIdWhateverFormItCameIn)
{
    ParamTestProcessor p ("Browse Id Forms");
    SearchLayout layout (&p);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));

    // Local entries carry numbers, service replies may carry the same id as text.
    const struct
    {
        juce::var first, second;
        bool same;
    } cases[] { { 5, "5", true },           { "5", 5, true },         { (juce::int64) 5000000000, "5000000000", true },
                { -3, "-3", true },         { 5, "05", false },       { "05", "5", false },
                { "a7", "A7", false },      { "a7", "a7", true },     { 5, 6, false },
                { 5.5, "5.5", true },       { true, 1, true } };

    int n = 0;

    for (const auto& c : cases)
    {
        const auto pack = "Forms " + juce::String (++n);
        juce::ValueTree a ("object"), b ("object");
        a.setProperty ("id", c.first, nullptr).setProperty ("name", "First " + juce::String (n), nullptr);
        b.setProperty ("id", c.second, nullptr).setProperty ("name", "Second " + juce::String (n), nullptr);

        layout.addPreset (pack, a, false);
        layout.addPreset (pack, b, true);

        juce::StringArray expected;

        if (! c.same)
            expected.add ("First " + juce::String (n));

        expected.add ("Second " + juce::String (n));
        EXPECT_EQ (itemNames (layout, pack), expected) << c.first.toString() << " / " << c.second.toString();
    }

    // A name already in lower case and one in mixed case are the same name.
    juce::ValueTree lower ("object"), mixed ("object");
    lower.setProperty ("name", "snare tight", nullptr);
    mixed.setProperty ("name", "Snare TIGHT", nullptr).setProperty ("tags", "x", nullptr);
    layout.addPreset ("Cases", lower, false);
    layout.addPreset ("Cases", mixed, true);
    EXPECT_EQ (packList (layout, "Cases").getNumChildren(), 1);
    EXPECT_EQ (packList (layout, "Cases").getChild (0)["tags"].toString(), "x");
}

TEST_F (SearchLayoutTest, ANameIsTheSameNameInAnyCaseAsTheLibraryLowersIt)
{
    ParamTestProcessor p ("Browse Name Cases");
    SearchLayout layout (&p);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));

    // The library's own lower case decides, non-ASCII letters included.
    const struct { const char* first; const char* second; } cases[] {
        { "Kick Hard", "kick hard" },           { "KICK HARD", "Kick Hard" },      { "Kick Hard", "Kick Hard " },
        { "Kick", "Kick 2" },                   { "kick", "kock" },                { "\xc3\x96pen Hat", "\xc3\xb6PEN HAT" },
        { "Caf\xc3\xa9", "CAF\xc3\x89" },   { "Caf\xc3\xa9", "Cafe" },       { "\xce\xa3\xce\xb9\xce\xb3", "\xcf\x83\xce\xb9\xce\xb3" },
        { "Stra\xc3\x9f" "e", "STRASSE" },    { "a-b_c 1", "A-B_C 1" },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        const auto pack = "Names " + juce::String (++n);
        const auto first = juce::String::fromUTF8 (c.first), second = juce::String::fromUTF8 (c.second);
        const bool same = first.toLowerCase() == second.toLowerCase();
        juce::ValueTree a ("object"), b ("object");
        a.setProperty ("name", first, nullptr);
        b.setProperty ("name", second, nullptr).setProperty ("tags", "second", nullptr);

        layout.addPreset (pack, a, false);
        layout.addPreset (pack, b, false);
        const auto list = packList (layout, pack);
        ASSERT_TRUE (list.isValid());
        EXPECT_EQ (list.getNumChildren(), same ? 1 : 2) << c.first << " / " << c.second;

        // Found again under either form once filed, and replaced in place when asked.
        juce::ValueTree again ("object");
        again.setProperty ("name", second.toUpperCase(), nullptr).setProperty ("tags", "again", nullptr);
        layout.addPreset (pack, again, true);

        if (second.toUpperCase().toLowerCase() == second.toLowerCase())
        {
            EXPECT_EQ (packList (layout, pack).getNumChildren(), list.getNumChildren()) << c.second;
            EXPECT_EQ (packList (layout, pack).getChild (same ? 0 : 1)["tags"].toString(), "again") << c.second;
        }
    }
}

TEST_F (SearchLayoutTest, SamplePlayerSearchesClipsAndOtherProcessorsPresets)
{
    ParamTestProcessor sampler ("Sample Player"), other ("Browse Kind");

    {
        SearchLayout layout (&sampler);
        EXPECT_EQ (layout.getClient()->query.kind, (int) SearchQuery::clipsAndClipPacks);
        EXPECT_EQ (layout.getClient()->query.platform, "Sample Player");
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));
    }

    SearchLayout layout (&other);
    EXPECT_EQ (layout.getClient()->query.kind, (int) SearchQuery::presetsAndPresetPacks);
    EXPECT_TRUE (layout.getClient()->query.searchLocal && layout.getClient()->query.searchOnline);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout); }));
}

//==============================================================================
namespace
{
    class OnlineSearch : public SearchLayoutTest
    {
    protected:
        void SetUp() override
        {
            SearchLayoutTest::SetUp();
            ASSERT_TRUE (service.isRunning()) << service.getLog();
        }

        ContentService service;
        testhelpers::ClientOf pointed { service };
    };

    /** Stores a reply in the library's client as its connection thread would, and announces it. */
    void deliver (API_Adaptor& client, const juce::String& endpoint, const juce::String& text,
                  const juce::StringPairArray& fields = {})
    {
        auto url = API_Adaptor::makeUrl (endpoint);

        for (const auto& key : fields.getAllKeys())
            url = url.withParameter (key, fields[key]);

        client.storeResponse (url, text);
        client.sendChangeMessage();
    }
}

TEST_F (OnlineSearch, LocalAndOnlineResultsBothShow)
{
    ParamTestProcessor p (Catalogue::product);
    addEntry (p, "Local Lathe", "Mine");

    SearchLayout layout (&p);
    layout.setSize (500, 400);
    typeInto (layout.searchBox, "lathe");

    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        return itemNames (layout, "All").size() >= 5 && findPack (layout.results, Catalogue::pricedPresetPack).isValid();
    }, 15000)) << itemNames (layout, "All").joinIntoString (", ") << " / " << packNames (layout.results).joinIntoString (", ");

    EXPECT_EQ (itemNames (layout, "All"),
               juce::StringArray ({ "Deep Lathe", "Gold Lathe", "Init Lathe", "Local Lathe", "Silver Lathe" }));
    EXPECT_EQ (itemNames (layout, Catalogue::freePresetPack), juce::StringArray ({ "Deep Lathe", "Init Lathe" }));
    EXPECT_EQ (itemNames (layout, "Mine"), juce::StringArray ({ "Local Lathe" }));

    const juce::ScopedLock sl (resultsLock);
    const auto priced = packList (layout, Catalogue::freePresetPack)
                            .getChildWithProperty ("name", Catalogue::pricedPreset);
    EXPECT_EQ ((int) priced["price"], Catalogue::pricedPresetPrice);
    EXPECT_FALSE ((bool) priced["owned"]) << "nobody is signed in";
    EXPECT_TRUE (layout.getProblemText().isEmpty()) << layout.getProblemText();
}

TEST_F (OnlineSearch, BadRepliesLeaveAClearMessageAndAWorkingBrowser)
{
    ParamTestProcessor p (Catalogue::product);
    addEntry (p, "Kick Local", "Mine");
    SearchLayout layout (&p);
    layout.setSize (500, 400);
    auto& client = *layout.getClient();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && ! client.isConnectionRunning(); }, 15000));

    struct Case { const char* endpoint; const char* text; const char* message; };
    const Case cases[] {
        { "presets/get_presets/", "{\"presets\": [{\"name\": \"Half", "could not be read" },
        { "presets/get_presets/", "{\"items\": [1, 2]}", "held no results" },
        { "presets/get_pack/", "{\"id\": 77, \"name\": \"Hollow\", \"presets\": []}", "\"Hollow\" holds no presets" },
        { "presets/get_pack/", "{\"id\": 78}", "without its name" },
        { "presets/search_packs/", "{\"error_message\": \"Service resting\"}", "Service resting" },
    };

    for (const auto& c : cases)
    {
        deliver (client, c.endpoint, c.text, [] { juce::StringPairArray f; f.set ("product_name", Catalogue::product); return f; }());
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return layout.notice.getText().contains (c.message) && layout.notice.isVisible(); }))
            << c.text << " -> " << layout.getProblemText();
    }

    // A reply asked for by another product's browser is left for that browser. Handed over once
    // the client is idle: a reply to the same endpoint (a later page of the first search, on a
    // slow machine) would take its place.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client.isConnectionRunning() && client.getNumQueuedRequests() == 0; }, 15000));
    deliver (client, "presets/get_presets/", "{\"presets\": [{\"id\": 99, \"name\": \"Foreign\"}]}",
             [] { juce::StringPairArray f; f.set ("product_name", "Other Product"); return f; }());
    testhelpers::pumpMessages (100);
    EXPECT_FALSE (itemNames (layout, "All").contains ("Foreign"));
    EXPECT_EQ (client.getNumResponses(), 1) << [&]
    {
        juce::StringArray urls;

        for (const auto& r : client.copyResponses())
            urls.add (r.url.toString (true));

        return urls.joinIntoString (", ");
    }();

    // Still usable: the next search clears the message and finds local and online presets.
    typeInto (layout.searchBox, "kick");
    // The field hands its text over once its editor's return message arrives: until then the
    // results are still the first search's.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return client.query.text == "kick"; }));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return itemNames (layout, "All").contains ("Kick Local"); }, 15000));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && ! client.isConnectionRunning(); }, 15000));
    EXPECT_TRUE (layout.getProblemText().isEmpty()) << layout.getProblemText();
    EXPECT_FALSE (layout.notice.isVisible());
}

TEST_F (OnlineSearch, APurchaseReplyMarksTheBoughtItemOwned)
{
    ParamTestProcessor p (Catalogue::product);
    SearchLayout layout (&p);
    typeInto (layout.searchBox, "lathe");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return itemNames (layout, "All").contains (Catalogue::pricedPreset); }, 15000));

    deliver (*layout.getClient(), "presets/purchase/",
             "{\"balance\": 5, \"preset_id\": " + juce::String (Catalogue::pricedPresetId) + ", \"price\": 10, \"owned\": true}");

    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        const juce::ScopedLock sl (resultsLock);
        return (bool) packList (layout, "All")
                          .getChildWithProperty ("id", Catalogue::pricedPresetId)["owned"];
    }));
}

TEST_F (OnlineSearch, ADownloadedPacksPresetsAreFoundByTheLocalSearchAlone)
{
    const auto user = service.registerUser ("Pack Buyer");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    ASSERT_TRUE (service.post ("presets/purchase_pack/", { { "pack_id", juce::String (Catalogue::pricedPresetPackId) } }, user.token).isOk());
    testhelpers::keepSignIn (shared->userData, user);
    struct SignOut { juce::ValueTree account; ~SignOut() { testhelpers::forgetSignIn (account); } } signOut { shared->userData };

    // The program's processor: its folder scan has made the library's preset tree its own.
    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        // The library's lock (taken by getPresetsTree) before the processor's, as the search takes them.
        const auto libraryTree = library->getPresetsTree (Catalogue::product);
        const juce::ScopedLock sl (p.stateLock);
        return p.presets == libraryTree;
    }, 15000));

    SearchLayout layout (&p);
    layout.setSize (500, 400);
    auto& client = *layout.getClient();
    const auto idle = [&] { return settled (layout) && ! client.isConnectionRunning() && client.getNumQueuedRequests() == 0; };

    // Only "Local" on, once the first (online) search has been answered.
    ASSERT_TRUE (testhelpers::pumpUntil (idle, 15000));
    layout.onlineButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client.query.searchOnline && client.query.searchLocal; }));
    typeInto (layout.searchBox, "lathe");
    ASSERT_TRUE (testhelpers::pumpUntil (idle, 15000));
    ASSERT_TRUE (itemNames (layout, Catalogue::pricedPresetPack).isEmpty()) << "nothing of the pack is on disk yet";

    // The tile's download: the pack entry the browser met (its preset names filled in by the
    // service), then the library's pack download.
    const auto pack = library->getOrAddPresetPackById (Catalogue::product, Catalogue::pricedPresetPackId);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return pack.getChildWithName ("presets").getNumChildren() == 2; }, 20000));
    library->downloadPresetPack (Catalogue::product, Catalogue::pricedPresetPackId);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! library->isDownloadingPack (Catalogue::pricedPresetPackId); }, 30000));

    const juce::StringArray packPresets { "Gold Lathe", "Silver Lathe" };

    for (const auto& name : packPresets)
        ASSERT_TRUE (userPresets (Catalogue::product).getChildFile (Catalogue::pricedPresetPack).getChildFile (name + ".fx").existsAsFile()) << name;

    // A new local search (only "Local" on) lists them under their pack and in "All".
    typeInto (layout.searchBox, "silver");
    typeInto (layout.searchBox, "lathe");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && itemNames (layout, Catalogue::pricedPresetPack) == packPresets; }, 15000))
        << "in the pack: " << itemNames (layout, Catalogue::pricedPresetPack).joinIntoString (", ")
        << "; in All: " << itemNames (layout, "All").joinIntoString (", ");

    EXPECT_FALSE (client.query.searchOnline);
    EXPECT_TRUE (itemNames (layout, "All").contains ("Gold Lathe"));
    EXPECT_TRUE (itemNames (layout, "All").contains ("Silver Lathe"));

    {
        // Each is the file on disk, known to the service by its id (so an online result of the
        // same preset files onto it rather than beside it).
        const juce::ScopedLock sl (resultsLock);
        const auto listed = packList (layout, Catalogue::pricedPresetPack);

        for (const auto& item : listed)
        {
            const auto name = item["name"].toString();
            EXPECT_EQ (item["pack"].toString(), Catalogue::pricedPresetPack) << name;
            EXPECT_EQ (juce::File (item["path"].toString()),
                       userPresets (Catalogue::product).getChildFile (Catalogue::pricedPresetPack).getChildFile (name + ".fx")) << name;
            EXPECT_EQ ((int) item.getProperty ("id", -1), name == "Gold Lathe" ? 3 : 4) << name;
        }
    }

    // Online as well: the service's records of the same presets join the local ones.
    layout.onlineButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return client.query.searchOnline && itemNames (layout, "All").contains (Catalogue::freePreset); }, 15000));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return settled (layout) && ! client.isConnectionRunning(); }, 15000));
    EXPECT_EQ (itemNames (layout, Catalogue::pricedPresetPack), packPresets);
}

//==============================================================================
TEST_F (SearchLayoutTest, AServiceAddressWithAPathStillBringsSearchesPacksAndPurchasesToTheBrowser)
{
    // The service behind a web server's "/api/": the browser's requests go there, and it must know
    // its replies by what follows that address, not by the address's whole path.
    testhelpers::PathPrefixProxy proxy ("/api");
    ASSERT_TRUE (proxy.isListening());
    ContentService::Options options;
    options.publicAddress = proxy.getAddress();
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    proxy.forwardTo (service.getPort());
    API_Adaptor::setBaseAddress (proxy.getAddress());
    struct Unpoint { ~Unpoint() { API_Adaptor::setBaseAddress ({}); } } unpoint;
    ASSERT_TRUE (proxy.getAddress().endsWith ("/api/"));

    const auto user = service.registerUser ("Path User");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    ASSERT_TRUE (service.setMaker (user.email));
    testhelpers::keepSignIn (shared->userData, user);
    struct SignOut { juce::ValueTree account; ~SignOut() { testhelpers::forgetSignIn (account); } } signOut { shared->userData };

    ParamTestProcessor p (Catalogue::product);
    SearchLayout layout (&p);
    layout.setSize (500, 400);
    auto& client = *layout.getClient();
    const auto idle = [&] { return settled (layout) && ! client.isConnectionRunning() && client.getNumQueuedRequests() == 0; };

    // Searches: the service's presets and packs show.
    layout.localButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! client.query.searchLocal && client.query.searchOnline; }));
    typeInto (layout.searchBox, "lathe");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return itemNames (layout, "All").size() == 4 && findPack (layout.results, Catalogue::pricedPresetPack).isValid(); }, 20000))
        << itemNames (layout, "All").joinIntoString (", ") << " / " << layout.getProblemText();
    EXPECT_EQ (itemNames (layout, "All"), juce::StringArray ({ "Deep Lathe", "Gold Lathe", "Init Lathe", "Silver Lathe" }));
    ASSERT_TRUE (testhelpers::pumpUntil (idle, 15000));
    EXPECT_GT (proxy.getNumForwarded(), 0);
    EXPECT_EQ (proxy.getNumRefused(), 0) << "every request went to the address with its path";

    // A pack: the maker changes its description, and the pack's reply brings it to the browser.
    const auto updated = service.upload ("presets/pack/update/", { { "id", juce::String (Catalogue::pricedPresetPackId) },
                                                                   { "description", "Re-described through the path" } }, {}, user.token);
    ASSERT_TRUE (updated.isOk()) << updated.body;
    client.requestPack (Catalogue::pricedPresetPackId);
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        const juce::ScopedLock sl (resultsLock);
        return findPack (layout.results, Catalogue::pricedPresetPack)["description"].toString() == "Re-described through the path";
    }, 20000)) << layout.getProblemText();

    // A purchase: the bought preset shows as owned, and the balance fell by its price.
    ASSERT_TRUE (client.purchasePresetInBackground (Catalogue::pricedPresetId, {}));
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        const juce::ScopedLock sl (resultsLock);
        return (bool) packList (layout, "All").getChildWithProperty ("id", Catalogue::pricedPresetId)["owned"];
    }, 20000));
    EXPECT_EQ ((int) service.post ("customer/get_info/", {}, user.token)["balance"], user.balance - Catalogue::pricedPresetPrice);
    EXPECT_EQ (proxy.getNumRefused(), 0);
    EXPECT_TRUE (layout.getProblemText().isEmpty()) << layout.getProblemText();
}

//==============================================================================
TEST (PropertiesBoxTest, DescribesTheItemAndOffersLoadOnlyForPresetsAndClips)
{
    auto tree = [] (const char* type, std::initializer_list<std::pair<const char*, const char*>> props)
    {
        juce::ValueTree t (type);
        for (auto& [k, v] : props)
            t.setProperty (k, v, nullptr);
        return t;
    };

    struct Case { juce::ValueTree item; const char* text; bool loadable; };
    const Case cases[] {
        { tree ("object", { { "preset_name", "Warm" }, { "pack", "Core" }, { "user_name", "x" }, { "user", "Ann" } }), "Warm     Pack: Core     By: Ann", true },
        { tree ("object", { { "title", "Kick One" }, { "producer", "Bo" } }), "Kick One     By: Bo", true },
        { tree ("preset", { { "name", "Only Name" } }), "Only Name", true },
        { tree ("pack", { { "name", "Test Kicks" }, { "id", "1" } }), "Test Kicks", false },
        { tree ("pack", { { "pack_name", "Packed" } }), "Packed", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (PropertiesBox::describe (c.item), c.text);
        EXPECT_EQ (PropertiesBox::isLoadable (c.item), c.loadable) << c.text;
    }

    // An item of the result tree without "pack" takes its pack entry's name.
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "Drums", nullptr);
    juce::ValueTree list ("presets");
    pack.appendChild (list, nullptr);
    auto item = tree ("object", { { "name", "Snare" }, { "presetName", "Snare" } });
    list.appendChild (item, nullptr);
    EXPECT_EQ (PropertiesBox::describe (item), "Snare     Pack: Drums");
}

TEST_F (SearchLayoutTest, TheBrowserShowsTheFocusedItemAndLoadsAPreset)
{
    savedPreset ("Browser Pick", 4321.0f);

    ParamTestProcessor p;
    PresetBrowserLayout browser (&p);
    EXPECT_EQ (browser.getWidth(), 550);
    EXPECT_FALSE (browser.properties.isVisible());
    EXPECT_EQ (browser.searchLayout.getBounds(), juce::Rectangle<int> (10, 10, 530, 580));

    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "User", nullptr);
    browser.showProperties (pack);
    EXPECT_TRUE (browser.properties.isVisible());
    EXPECT_FALSE (browser.properties.loadButton.isVisible()) << "a pack cannot be loaded";
    EXPECT_EQ (browser.properties.getBounds(), juce::Rectangle<int> (10, 550, 530, 40));

    juce::ValueTree preset ("object");
    preset.setProperty ("preset_name", "Browser Pick", nullptr);
    browser.showProperties (preset);
    ASSERT_TRUE (browser.properties.loadButton.isVisible());

    browser.properties.loadButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getCurrentPresetName() == "Browser Pick"; }));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return std::abs (p.cutoff->getCurrentValue() - 4321.0f) < 1.0f; }));
    EXPECT_FALSE (browser.isVisible()) << "a load hides the browser";

    browser.showProperties ({});
    EXPECT_FALSE (browser.properties.isVisible());
}
