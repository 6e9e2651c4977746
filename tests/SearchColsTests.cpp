// The browser's result columns, headless: a result tree shown as pack tiles and item rows,
// selection by mouse events, paging when a column is scrolled to its end, the tile's artwork and
// buttons, the row's content address, tags and drag text, and bad items.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "GalleryOutput.h"

#include "browser/SearchCols.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

#include <atomic>
#include <thread>

using PackItem = SearchCols::PackColumn::PackItem;
using PresetItem = SearchCols::PresetColumn::PresetItem;

namespace
{
    // The order in which the properties are set is part of what the tree menu test expects. "pack"
    // is left out altogether when no pack name is given.
    juce::ValueTree item (const juce::String& name, int id, const juce::String& pack = {})
    {
        juce::ValueTree t ("object");
        t.setProperty ("name", name, nullptr);
        t.setProperty ("id", id, nullptr);

        if (pack.isNotEmpty())
            t.setProperty ("pack", pack, nullptr);

        return t;
    }

    /** A pack entry as the search layout files it, with n named items under "presets". */
    juce::ValueTree pack (const juce::String& name, int id, int n = 0)
    {
        // The "presets" list is made even when n is 0, which differs from a pack with no list at
        // all. Item ids are id * 100 + i: pack ("Kicks", 12, 2) holds "Kicks 1" with id 1200 and
        // "Kicks 2" with id 1201.
        juce::ValueTree p ("pack");
        p.setProperty ("name", name, nullptr);
        p.setProperty ("id", id, nullptr);
        auto presets = p.getOrCreateChildWithName ("presets", nullptr);

        for (int i = 0; i < n; ++i)
            presets.appendChild (item (name + " " + juce::String (i + 1), id * 100 + i, name), nullptr);

        return p;
    }

    // A set of columns with no processor and no window, plus the steps the tests repeat: filing
    // packs, showing them, clicking, and waiting for the layout or the client.
    struct Columns
    {
        Columns()
        {
            cols.setSize (500, 400);
            client = cols.client;
        }

        // The list is made on the first call and the same one is returned afterwards, so packs
        // added through separate calls end up side by side.
        juce::ValueTree packs() { return cols.results.getOrCreateChildWithName ("packs", nullptr); }

        void show()
        {
            cols.rebuildColumns();
            testhelpers::pumpMessages (20);
        }

        /** Lets the tile heights settle and the column lay itself out. */
        void settle()
        {
            // The pack column's timer runs while tile heights are still changing, so a stopped
            // timer means the sizes are final. Tests that compare heights or positions must call
            // this first.
            testhelpers::pumpUntil ([this] { return ! cols.packColumn.isTimerRunning(); }, 5000);
            testhelpers::pumpMessages (20);
        }

        juce::StringArray rowNames() const
        {
            juce::StringArray names;

            // The title goes before the name when an item has both, or has a title alone.
            for (auto* row : cols.presetColumn.items)
                names.add (row->tree.hasProperty ("title") ? row->tree.getProperty ("title").toString()
                                                           : row->tree.getProperty ("name").toString());

            return names;
        }

        void click (juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            // What JUCE does for a click on a nested component: its own handler, then the columns'.
            const auto e = testhelpers::mouseEventAt (target, at, mods);
            // Both handlers get the same event, so the columns still see the clicked component and
            // a position relative to it. That is how they tell a click on an icon from one
            // elsewhere on the row.
            target.mouseDown (e);
            cols.mouseDown (e);
        }

        void waitForIdleClient()
        {
            testhelpers::pumpUntil ([this] { return ! client->isConnectionRunning(); }, 10000);
        }

        // Declared before the columns and so destroyed after them; the shared data stays alive for
        // as long as the columns may use it.
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();
        SearchCols cols { nullptr };
        API_Adaptor* client = nullptr;
    };
}

//==============================================================================
TEST (SearchCols, AResultTreeIsShownAsTilesAndRows)
{
    Columns c;
    ASSERT_NE (c.client, nullptr) << "the columns use the content library's client";

    auto all = pack ("All", -1, 3);
    // The nameless item goes in at index 1, between "All 1" and "All 2". From there on, an item's
    // place in the list and its row number differ, which the row names below check.
    all.getChildWithName ("presets").addChild (juce::ValueTree ("object").setProperty ("id", 7, nullptr), 1, nullptr);
    c.packs().appendChild (all, nullptr);
    c.packs().appendChild (pack ("Kicks", 12, 2), nullptr);
    c.packs().appendChild (juce::ValueTree ("pack").setProperty ("id", 3, nullptr), nullptr); // no name: no tile
    c.packs().appendChild (pack ("Kicks", 13, 1), nullptr);                                    // same name: no second tile
    c.show();

    // Four entries give two tiles: the nameless pack is passed over and the second "Kicks" is
    // dropped in favour of the first.
    ASSERT_EQ (c.cols.packColumn.items.size(), 2);
    EXPECT_EQ (c.cols.packColumn.items[0]->getPackName(), "All");
    EXPECT_EQ (c.cols.packColumn.items[1]->getPackName(), "Kicks");

    // The first tile is selected and its items are the rows; the unnamed item takes no row.
    EXPECT_EQ (c.cols.packColumn.selectedPack, all);
    EXPECT_TRUE (c.cols.packColumn.items[0]->selected);
    EXPECT_FALSE (c.cols.packColumn.items[1]->selected);
    EXPECT_EQ (c.rowNames(), juce::StringArray ("All 1", "All 2", "All 3"));

    // Rows are 20 pixels high and stacked without gaps, at 0, 20 and 40 here. The column adds one
    // empty row below them, so three rows make it 80 high.
    for (int i = 0; i < c.cols.presetColumn.items.size(); ++i)
        EXPECT_EQ (c.cols.presetColumn.items[i]->getBounds(), juce::Rectangle<int> (0, 20 * i, c.cols.presetColumn.getWidth(), 20));

    EXPECT_EQ (c.cols.presetColumn.getHeight(), 20 * 4) << "one row taller than its rows";

    // Showing the same tree again builds nothing twice.
    c.show();
    EXPECT_EQ (c.cols.packColumn.items.size(), 2);
    EXPECT_EQ (c.cols.presetColumn.items.size(), 3);

    // The selected tile grows to the column's width, the others to half of it.
    c.settle();
    // Heights follow the column's width but stop at 200. In a column 150 wide, the selected tile
    // would be 150 high and the other 75, starting 10 pixels below the first one's foot.
    const int w = c.cols.packColumn.getWidth();
    EXPECT_EQ (c.cols.packColumn.items[0]->getHeight(), juce::jmin (w, 200));
    EXPECT_EQ (c.cols.packColumn.items[1]->getHeight(), juce::jmin (w / 2, 200));
    EXPECT_EQ (c.cols.packColumn.items[1]->getY(), c.cols.packColumn.items[0]->getBottom() + 10);
}

TEST (SearchCols, AnEmptyPackListSelectsNothingUntilPacksArrive)
{
    Columns c;
    // Creates the list with nothing in it, so the rebuild meets an empty list and not a missing
    // one.
    c.packs();
    c.show();
    EXPECT_TRUE (c.cols.packColumn.items.isEmpty());
    EXPECT_FALSE (c.cols.packColumn.selectedPack.isValid());

    // The nameless pack comes first on purpose. The selection must fall on the first pack that has
    // a tile, not on the first entry of the list.
    c.packs().appendChild (juce::ValueTree ("pack"), nullptr);
    c.packs().appendChild (pack ("Later", 5, 1), nullptr);
    c.show();
    ASSERT_EQ (c.cols.packColumn.items.size(), 1);
    EXPECT_EQ (c.cols.packColumn.selectedPack.getProperty ("name").toString(), "Later");
}

TEST (SearchCols, SelectingATileShowsItsItemsAndAimsTheSearchAtIt)
{
    Columns c;
    c.packs().appendChild (pack ("All", -1, 2), nullptr);
    const auto snares = pack ("Snares", 21, 3);
    c.packs().appendChild (snares, nullptr);
    // This pack has neither an id nor a list of items, unlike those made by pack().
    c.packs().appendChild (juce::ValueTree ("pack").setProperty ("name", "Local Only", nullptr), nullptr);
    c.show();
    ASSERT_EQ (c.cols.packColumn.items.size(), 3);

    c.client->query.searchOnline = false; // nothing is sent; the query is aimed all the same
    c.client->query.text = "snare";
    c.click (*c.cols.packColumn.items[1], { 30.0f, 10.0f });

    EXPECT_EQ (c.cols.packColumn.selectedPack, snares);
    EXPECT_TRUE (c.cols.packColumn.items[1]->selected);
    EXPECT_FALSE (c.cols.packColumn.items[0]->selected);
    EXPECT_EQ (c.rowNames(), juce::StringArray ("Snares 1", "Snares 2", "Snares 3"));
    // A pack with an id is searched by that id alone, so the name stays empty, and the results
    // start from page 1 again.
    EXPECT_EQ (c.client->query.packId, 21);
    EXPECT_EQ (c.client->query.packName, "");
    EXPECT_EQ (c.client->query.page, 1);

    // A local pack (no id) is searched by its name; without items its column is empty.
    c.click (*c.cols.packColumn.items[2], { 30.0f, 10.0f });
    // Here -1 stands for a pack without an id, and the name takes over the search.
    EXPECT_EQ (c.client->query.packId, -1);
    EXPECT_EQ (c.client->query.packName, "Local Only");
    EXPECT_TRUE (c.cols.presetColumn.items.isEmpty());
    // The column must let go of the previous pack's list and not merely hide its rows, so what it
    // holds is an invalid tree.
    EXPECT_FALSE (c.cols.presetColumn.presets.isValid());

    // A click on a row selects it, and its pack.
    c.click (*c.cols.packColumn.items[1], { 30.0f, 10.0f });
    // The row is looked up after the pack was selected again, because the click before that had
    // emptied the column and removed the earlier rows.
    auto* row = c.cols.presetColumn.items[1];
    c.click (*row, { 60.0f, 10.0f });
    EXPECT_EQ (c.cols.presetColumn.selectedPreset, snares.getChildWithName ("presets").getChild (1));
    EXPECT_TRUE (row->selected);
    EXPECT_FALSE (c.cols.presetColumn.items[0]->selected);
    EXPECT_EQ (c.cols.packColumn.selectedPack, snares);
}

TEST (SearchCols, ThePackColumnShowsTenMoreTilesAtEachScrollToItsEnd)
{
    Columns c;

    // 25 packs against a first limit of 10 tiles: the scrolls below bring the count to 20 and then
    // to 25, which covers a full step and a partial one.
    for (int i = 0; i < 25; ++i)
        c.packs().appendChild (pack ("Pack " + juce::String (i + 1), i + 1), nullptr);

    c.show();
    c.settle();
    EXPECT_EQ (c.cols.packColumn.items.size(), 10);

    auto scrollPacksToEnd = [&]
    {
        // The viewport holds the position within its range, so asking for the column's full height
        // lands at the end. New tiles change that height, hence the wait for it to settle.
        c.cols.packViewport.setViewPosition (0, c.cols.packColumn.getHeight());
        testhelpers::pumpMessages (30);
        c.settle();
    };

    scrollPacksToEnd();
    EXPECT_EQ (c.cols.packColumn.items.size(), 20);
    EXPECT_EQ (c.cols.packColumn.tileLimit, 20);

    // Every pack shown: a further scroll asks for the next page of results.
    c.client->query = SearchQuery();
    // Page 1 of 2 leaves exactly one more page to ask for, so both the request and the stop after
    // it can be seen.
    c.client->query.searchOnline = true;
    c.client->query.page = 1;
    c.client->query.pageCount = 2;
    c.client->query.kind = SearchQuery::presetPacks;

    scrollPacksToEnd();
    EXPECT_EQ (c.cols.packColumn.items.size(), 25);
    // This scroll brought out the last five tiles, so no page was asked for. The next page is due
    // only when every pack in the results already has its tile.
    EXPECT_EQ (c.client->query.page, 1);

    // The column reacts to the view moving, so the test goes back to the top to make the next
    // scroll to the end a real move. The client is given time to finish its last request as well.
    c.cols.packViewport.setViewPosition (0, 0);
    testhelpers::pumpMessages (30);
    c.waitForIdleClient();
    scrollPacksToEnd();
    EXPECT_EQ (c.client->query.page, 2);

    // The last page: nothing more is asked for.
    c.cols.packViewport.setViewPosition (0, 0);
    testhelpers::pumpMessages (30);
    c.waitForIdleClient();
    scrollPacksToEnd();
    EXPECT_EQ (c.client->query.page, 2);
    // The client belongs to the content library and not to this test, so requests still waiting in
    // it are dropped here.
    c.client->clearPending();
}

TEST (SearchCols, ThePresetColumnAsksForTheNextPageAtItsEndAndStopsAtTheLast)
{
    Columns c;
    const auto big = pack ("Big", 40, 60);
    c.packs().appendChild (big, nullptr);
    c.show();
    ASSERT_EQ (c.cols.presetColumn.items.size(), 60);
    // 60 rows and the spare one need 61 * 20 = 1220 pixels, far more than the 400 of the columns,
    // so the list can be scrolled to an end.
    ASSERT_TRUE (c.cols.presetViewport.getVerticalScrollBar().isVisible());

    c.client->query = SearchQuery();
    c.client->query.kind = SearchQuery::presetPacks;
    // With page 1 of 3, the three scrolls must give pages 2, 3 and again 3.
    c.client->query.page = 1;
    c.client->query.pageCount = 3;

    auto scrollRowsToEnd = [&]
    {
        // Waits for the client first, then moves the view to the top and to the end, so each call
        // is a separate arrival at the end with no request running.
        c.waitForIdleClient();
        c.cols.presetViewport.setViewPosition (0, 0);
        testhelpers::pumpMessages (30);
        c.cols.presetViewport.setViewPosition (0, c.cols.presetColumn.getHeight());
        testhelpers::pumpMessages (30);
    };

    scrollRowsToEnd();
    EXPECT_EQ (c.client->query.page, 2);
    EXPECT_EQ (c.client->query.packId, 40) << "the page asked for is the selected pack's";

    scrollRowsToEnd();
    EXPECT_EQ (c.client->query.page, 3);

    scrollRowsToEnd();
    EXPECT_EQ (c.client->query.page, 3);
    c.client->clearPending();
}

TEST (SearchCols, RowsFollowTheListAndItemsAddedElsewhereAppearInPlace)
{
    Columns c;
    auto kicks = pack ("Kicks", 3, 3);
    c.packs().appendChild (kicks, nullptr);
    c.show();
    auto list = kicks.getChildWithName ("presets");
    // Kept so that later checks can compare pointers: the same component must still be row 0 after
    // items are added and after the list is replaced.
    auto* firstRow = c.cols.presetColumn.items[0];

    // A writer thread files an item in the middle of the shown list, as the online parser does.
    std::thread writer ([list]() mutable
    {
        // Writers hold the results lock while they change the tree. The lambda has its own
        // ValueTree handle, which refers to the same list that is being shown.
        const juce::ScopedLock sl (resultsLock);
        list.addChild (item ("Kick Middle", 99, "Kicks"), 1, nullptr);
    });
    // The writer has finished before any message is pumped, so the new row can come only from an
    // update that the change itself set going.
    writer.join();

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return c.cols.presetColumn.items.size() == 4; }));
    EXPECT_EQ (c.rowNames(), juce::StringArray ("Kicks 1", "Kick Middle", "Kicks 2", "Kicks 3"));
    EXPECT_EQ (c.cols.presetColumn.items[0], firstRow) << "rows are kept, not rebuilt";

    // The same name again adds nothing; an item without a parent adds nothing.
    c.cols.presetColumn.addPreset (list.getChild (2));
    c.cols.presetColumn.addPreset (item ("Loose", 5));
    EXPECT_EQ (c.cols.presetColumn.items.size(), 4);

    // A shorter list reuses the first rows and drops the rest.
    juce::ValueTree shorter ("presets");
    shorter.appendChild (item ("Only", 1), nullptr);
    // The column is handed a different list here. The row kept from "Kicks 1" must now show
    // "Only", and the height comes to one row plus the spare one, 40.
    c.cols.presetColumn.setPresets (shorter);
    EXPECT_EQ (c.rowNames(), juce::StringArray ("Only"));
    EXPECT_EQ (c.cols.presetColumn.items[0], firstRow);
    EXPECT_EQ (c.cols.presetColumn.getHeight(), 40);

    c.cols.clearColumns();
    EXPECT_TRUE (c.cols.presetColumn.items.isEmpty());
    EXPECT_TRUE (c.cols.packColumn.items.isEmpty());
    EXPECT_FALSE (c.cols.packColumn.selectedPack.isValid());
    // Clearing also takes back the tiles gained by scrolling: the limit returns to its first
    // value.
    EXPECT_EQ (c.cols.packColumn.tileLimit, 10);
}

TEST (SearchCols, ALongListsRowsAreMadeInStepsThatLetOtherMessagesThrough)
{
    Columns c;
    auto big = pack ("Big", 41);
    auto list = big.getChildWithName ("presets");
    constexpr int count = 20000;

    for (int i = 0; i < count; ++i)
        list.appendChild (item ("Row " + juce::String (i), 500000 + i, "Big"), nullptr);

    list.addChild (juce::ValueTree ("object").setProperty ("id", 1, nullptr), 3, nullptr); // no name: no row
    c.packs().appendChild (big, nullptr);

    // A message posted right after the list is shown runs before its last row is made.
    int rowsWhenPostedRan = -1;
    // Making rows starts within this call and goes on through messages, so the message posted next
    // has to get its turn between two of those steps.
    c.cols.rebuildColumns();
    juce::MessageManager::callAsync ([&] { rowsWhenPostedRan = c.cols.presetColumn.items.size(); });

    EXPECT_TRUE (c.cols.presetColumn.isMakingRows());
    // The first step makes at least the fixed minimum, so there is something to show at once, but
    // it must stop short of the whole list.
    EXPECT_GE (c.cols.presetColumn.items.size(), SearchCols::PresetColumn::minRowsPerStep);
    EXPECT_LT (c.cols.presetColumn.items.size(), count);
    auto* firstRow = c.cols.presetColumn.items[0];

    // Items filed meanwhile, before and after the rows made so far, get one row each.
    std::thread writer ([list]() mutable
    {
        const juce::ScopedLock sl (resultsLock);
        // "Early" goes in among the rows already made and "Late" goes past the point reached so
        // far, so both ways for an item to gain a row are covered while the rest are still being
        // made.
        list.addChild (item ("Early", 1, "Big"), 1, nullptr);
        list.appendChild (item ("Late", 2, "Big"), nullptr);
    });
    writer.join();

    // Also waits for the posted message, which writes to a local variable by reference and so has
    // to run before the test ends.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! c.cols.presetColumn.isMakingRows() && rowsWhenPostedRan >= 0; }, 60000));
    testhelpers::pumpMessages (20);
    EXPECT_GE (rowsWhenPostedRan, 0);
    EXPECT_LT (rowsWhenPostedRan, count);

    const auto names = c.rowNames();
    // 20000 named items, "Early" and "Late" give 20002 rows; the nameless item at index 3 counts
    // for none. With the spare row, the height is 20 * 20003 = 400060.
    ASSERT_EQ (names.size(), count + 2);
    EXPECT_EQ (names[0], "Row 0");
    EXPECT_EQ (names[1], "Early");
    EXPECT_EQ (names[2], "Row 1");
    EXPECT_EQ (names[count + 1], "Late");
    EXPECT_EQ (c.cols.presetColumn.items[0], firstRow) << "rows are kept, not rebuilt";
    EXPECT_EQ (c.cols.presetColumn.getHeight(), 20 * (count + 3));

    // ASSERT and not EXPECT, so that one misplaced row does not produce thousands of messages.
    for (int i = 0; i < names.size(); ++i)
        ASSERT_EQ (c.cols.presetColumn.items[i]->getY(), 20 * i);

    // A list cleared while its rows are being made stops there.
    c.cols.rebuildColumns();
    // Switching to an empty list and back makes the column start on the long list anew, so the
    // clearing below falls in the middle of the work.
    c.cols.presetColumn.setPresets (pack ("Other", 42, 0).getChildWithName ("presets"));
    c.cols.presetColumn.setPresets (list);
    c.cols.clearColumns();
    // A step posted before the clearing may still be waiting. It gets its turn here and must add
    // nothing.
    testhelpers::pumpMessages (50);
    EXPECT_TRUE (c.cols.presetColumn.items.isEmpty());
    EXPECT_FALSE (c.cols.presetColumn.isMakingRows());
}

TEST (SearchCols, ManyItemsFiledAtOnceIntoAShownListGetTheirRowsInSteps)
{
    Columns c;
    auto drums = pack ("Drums", 43, 3);
    c.packs().appendChild (drums, nullptr);
    c.show();
    auto list = drums.getChildWithName ("presets");
    ASSERT_FALSE (c.cols.presetColumn.isMakingRows());
    ASSERT_EQ (c.cols.presetColumn.items.size(), 3);
    auto* firstRow = c.cols.presetColumn.items[0];

    // A search thread files thousands of matches before the message thread looks again: so many
    // that making all their rows takes several steps' time even on a fast machine (5000 rows
    // fitted in one step's 4 ms about every other run on an idle one).
    constexpr int count = 20000;
    std::thread writer ([list]() mutable
    {
        // The lock is held for the whole batch, so the message thread cannot take up a part of it
        // in between.
        const juce::ScopedLock sl (resultsLock);

        for (int i = 0; i < count; ++i)
            list.appendChild (item ("Filed " + juce::String (i), 600000 + i, "Drums"), nullptr);
    });
    writer.join();

    // The columns' update was asked for while filing: a message posted now runs after its first step.
    int rowsWhenPostedRan = -1;
    // Posted after the writer has finished, and so behind the update that the first filed item
    // asked for.
    juce::MessageManager::callAsync ([&] { rowsWhenPostedRan = c.cols.presetColumn.items.size(); });
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rowsWhenPostedRan >= 0 && ! c.cols.presetColumn.isMakingRows(); }, 60000));
    // More than 3 shows that a first step had run by then; fewer than 20003 shows that it left
    // work for later messages.
    EXPECT_GT (rowsWhenPostedRan, 3);
    EXPECT_LT (rowsWhenPostedRan, count + 3) << "every row was made in one message";

    const auto names = c.rowNames();
    ASSERT_EQ (names.size(), count + 3);
    EXPECT_EQ (names[3], "Filed 0");
    // The three first rows shift the numbering: row 20002 is the last one and shows "Filed 19999".
    EXPECT_EQ (names[count + 2], "Filed " + juce::String (count - 1));
    EXPECT_EQ (c.cols.presetColumn.items[0], firstRow) << "rows are kept, not rebuilt";
}

TEST (SearchCols, AShorterOrClearedListLeavesExactlyItsRowsInTheColumn)
{
    Columns c;
    auto big = pack ("Big", 43);
    auto list = big.getChildWithName ("presets");
    constexpr int count = 3000;

    for (int i = 0; i < count; ++i)
        list.appendChild (item ("Row " + juce::String (i), 600000 + i, "Big"), nullptr);

    c.packs().appendChild (big, nullptr);
    c.cols.rebuildColumns();
    // The rows are made in several steps, so the test waits for the full 3000 before it starts
    // cutting them down.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! c.cols.presetColumn.isMakingRows(); }, 60000));
    ASSERT_EQ (c.cols.presetColumn.items.size(), count);
    auto& column = c.cols.presetColumn;

    // Far fewer items, then a few fewer: the first rows are kept for them, the rest leave the
    // column at once (they are deleted later) whichever way they go.
    for (const int shown : { 300, 290, 0, 5 })
    {
        juce::ValueTree shorter ("presets");

        for (int i = 0; i < shown; ++i)
            shorter.appendChild (item ("Kept " + juce::String (i), 700000 + i), nullptr);

        // Read before the list changes. On the last turn the column is empty and this is null, so
        // there is no kept row to compare with.
        auto* firstRow = column.items[0];
        // The turns go from 3000 rows to 300, then 290, then 0, then 5: a large cut, a small cut,
        // complete emptying, and growth from nothing.
        column.setPresets (shorter);

        ASSERT_EQ (column.items.size(), shown);
        // Counts the child components as well as the items, since a row taken out of the list but
        // left in the column would still be drawn and clicked.
        EXPECT_EQ (column.getNumChildComponents(), shown);
        EXPECT_TRUE (column.isVisible());

        if (shown > 0 && firstRow != nullptr)
        {
            EXPECT_EQ (column.items[0], firstRow) << "rows are kept, not rebuilt";
        }

        for (int i = 0; i < shown; ++i)
        {
            ASSERT_EQ (column.items[i]->getParentComponent(), &column);
            ASSERT_EQ (column.items[i]->getY(), 20 * i);
            // A kept row has to take over the new item, so its name must be that of the new list
            // and not of the one it was made for.
            ASSERT_EQ (column.items[i]->tree["name"].toString(), "Kept " + juce::String (i));
        }

        // Gives the rows set aside for later deletion time to go before the next change.
        testhelpers::pumpMessages (20);
    }

    c.cols.clearColumns();
    EXPECT_TRUE (column.items.isEmpty());
    EXPECT_EQ (column.getNumChildComponents(), 0);

    // The long list shown again gets all its rows anew.
    c.cols.rebuildColumns();
    // Setting the list starts the rows, and the full count is waited for. The clearing before it
    // left no rows to reuse, so all 3000 have to be made.
    column.setPresets (list);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! column.isMakingRows(); }, 60000));
    EXPECT_EQ (column.items.size(), count);
    EXPECT_EQ (column.getNumChildComponents(), count);
    EXPECT_EQ (c.rowNames()[count - 1], "Row " + juce::String (count - 1));
}

TEST (SearchCols, TheMessageThreadDoesNotWaitForAWriterOfTheResults)
{
    Columns c;
    c.packs().appendChild (pack ("Kicks", 3, 2), nullptr);

    std::atomic<bool> locked { false }, release { false };
    std::thread writer ([&]
    {
        // Held until the test says so, in the manner of a worker busy with the results.
        const juce::ScopedLock sl (resultsLock);
        locked = true;

        while (! release.load())
            juce::Thread::sleep (1);
    });

    // Without this wait the rebuild could run before the writer has the lock, and the test would
    // show nothing.
    while (! locked.load())
        juce::Thread::yield();

    // While a worker holds the tree, the columns come back at once and try again later.
    c.cols.rebuildColumns();
    // Merely reaching this line is part of the test. Had the rebuild waited for the lock, it would
    // hang, since the lock is let go only further down on this same thread. Attempts made during
    // these 50 ms must also find it taken.
    testhelpers::pumpMessages (50);
    EXPECT_TRUE (c.cols.packColumn.items.isEmpty());

    release = true;
    writer.join();
    // The columns are not asked to rebuild again here, so the tile and its two rows come from
    // their own later attempt.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return c.cols.packColumn.items.size() == 1 && c.cols.presetColumn.items.size() == 2; }));
}

//==============================================================================
TEST (SearchCols, TheContentAddressOfAnItem)
{
    // A null pointer means that the property is not set at all. The expected order is the item's
    // own preview link, then the asset's download link, then the asset's preview link.
    struct Case { const char* what; const char* assetDownload; const char* assetPreview; const char* preview; const char* expected; };

    const Case cases[] = {
        { "nothing",                        nullptr,          nullptr,          nullptr,          "" },
        { "the item's preview",             nullptr,          nullptr,          "http://s/p.wav", "http://s/p.wav" },
        { "the asset's download",           "http://s/d.wav", "http://s/a.wav", nullptr,          "http://s/d.wav" },
        { "the asset's preview",            nullptr,          "http://s/a.wav", nullptr,          "http://s/a.wav" },
        { "the item's preview wins",        "http://s/d.wav", "http://s/a.wav", "http://s/p.wav", "http://s/p.wav" },
        { "an empty asset",                 nullptr,          nullptr,          nullptr,          "" },
    };

    for (const auto& k : cases)
    {
        juce::ValueTree t ("object");
        t.setProperty ("title", "x", nullptr);

        // Two cases have no link anywhere. They differ in that one has no asset child and the
        // other has an asset with nothing in it, which is told apart by the case's name.
        if (k.assetDownload != nullptr || k.assetPreview != nullptr || juce::String (k.what) == "an empty asset")
        {
            juce::ValueTree asset ("asset");

            if (k.assetDownload != nullptr) asset.setProperty ("download_link", k.assetDownload, nullptr);
            if (k.assetPreview != nullptr)  asset.setProperty ("preview_link", k.assetPreview, nullptr);

            t.appendChild (asset, nullptr);
        }

        if (k.preview != nullptr)
            t.setProperty ("preview_link", k.preview, nullptr);

        // An item without any link must give an empty address, as other code takes that to mean
        // there is nothing to fetch.
        EXPECT_EQ (PresetItem::getContentUrl (t).toString (true), juce::String (k.expected)) << k.what;
    }
}

TEST (SearchCols, TagsDragTextAndAudioExtensionsOfARow)
{
    EXPECT_EQ (PresetItem::getTagsRightToLeft ("a, b, c"), juce::StringArray ("c", "b", "a"));
    EXPECT_EQ (PresetItem::getTagsRightToLeft (" kick ,, \"dark, dry\" "), juce::StringArray ("\"dark, dry\"", "kick"));
    EXPECT_TRUE (PresetItem::getTagsRightToLeft ("").isEmpty());

    // The first value that is not empty wins, in the order path, download link, preview link. The
    // second case has a path that is set but blank, and it counts as no path.
    struct Drag { const char* path; const char* download; const char* preview; const char* expected; };
    const Drag drags[] = {
        { "/tmp/a.wav", "http://s/d", "http://s/p", "/tmp/a.wav" },
        { "",           "http://s/d", "http://s/p", "http://s/d" },
        { nullptr,      nullptr,      "http://s/p", "http://s/p" },
        { nullptr,      nullptr,      nullptr,      "" },
    };

    for (const auto& d : drags)
    {
        juce::ValueTree t ("object");
        if (d.path != nullptr)     t.setProperty ("path", d.path, nullptr);
        if (d.download != nullptr) t.setProperty ("download_link", d.download, nullptr);
        if (d.preview != nullptr)  t.setProperty ("preview_link", d.preview, nullptr);
        EXPECT_EQ (PresetItem::getDragDescription (t), juce::String (d.expected));
    }

    for (auto name : { "a.wav", "a.aif", "a.aiff", "a.flac", "a.mp3" })
        EXPECT_TRUE (PresetItem::hasAudioExtension (juce::File ("/tmp").getChildFile (name))) << name;

    // The match is case-sensitive, so "a.WAV" is refused, and a file merely called "wav" has no
    // extension at all.
    for (auto name : { "a.WAV", "a.txt", "a.fx", "wav" })
        EXPECT_FALSE (PresetItem::hasAudioExtension (juce::File ("/tmp").getChildFile (name))) << name;
}

TEST (SearchCols, WhetherAnArtworkFileIsComplete)
{
    const auto folder = testhelpers::testHome().getChildFile ("artwork-check");
    folder.createDirectory();

    // The pictures are encoded in memory, so the cases below can use the same bytes whole, cut
    // short or under another name.
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 8, 8, true), png);
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 8, 8, true), jpeg);

    // Takes bytes off the end only, so the signature at the start stays right and the check must
    // notice the missing end.
    const auto bytes = [] (const juce::MemoryOutputStream& s, size_t cut = 0)
    {
        return juce::MemoryBlock (s.getData(), s.getDataSize() - cut);
    };

    // The cases cover both formats whole and cut, text under image names, and a file shorter than
    // a PNG signature. PNG data under a .jpg name must pass, because the content is read and not
    // the name.
    struct Case { const char* name; juce::MemoryBlock data; bool complete; };
    const Case cases[] = {
        { "whole.png",     bytes (png),          true },
        { "cut.png",       bytes (png, 10),      false },
        { "png-named.jpg", bytes (png),          true },  // the signature decides
        { "whole.jpg",     bytes (jpeg),         true },
        { "cut.jpeg",      bytes (jpeg, 5),      false },
        { "text.png",      juce::MemoryBlock ("hello world, no image", 21), false },
        { "text.jpg",      juce::MemoryBlock ("hello", 5), false },
        { "text.gif",      juce::MemoryBlock ("hello", 5), true },   // not checked
        { "tiny.png",      juce::MemoryBlock ("\x89PN", 3), false },
        { "empty.png",     juce::MemoryBlock(),  false },
    };

    for (const auto& k : cases)
    {
        const auto file = folder.getChildFile (k.name);
        file.replaceWithData (k.data.getData(), k.data.getSize());
        EXPECT_EQ (PackItem::isImageFileComplete (file), k.complete) << k.name;
    }

    EXPECT_FALSE (PackItem::isImageFileComplete (folder.getChildFile ("missing.png")));
    folder.deleteRecursively();
}

TEST (SearchCols, TheTreeMenuListsPropertiesAndChildren)
{
    // The item gets a child as well as properties, so the menu must show both an entry that opens
    // a submenu and plain ones.
    auto t = item ("Kick", 4, "Drums");
    t.appendChild (juce::ValueTree ("asset").setProperty ("preview_link", "http://s/p.wav", nullptr), nullptr);

    const auto menu = SearchCols::makeTreeMenu (t);
    juce::StringArray top, sub;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        top.add (it.getItem().text);

        // Plain entries have no submenu, so the pointer is null for them and their inner loop is
        // skipped.
        if (auto* subMenu = it.getItem().subMenu.get())
            for (juce::PopupMenu::MenuItemIterator s (*subMenu); s.next();)
                sub.add (s.getItem().text);
    }

    // Children come before properties, and the properties keep the order in which item() set them.
    EXPECT_EQ (top, juce::StringArray ("asset", "name : Kick", "id : 4", "pack : Drums"));
    EXPECT_EQ (sub, juce::StringArray ("preview_link : http://s/p.wav"));
}

//==============================================================================
TEST (SearchCols, OnlyTheSelectedRealPackShowsItsButtons)
{
    Columns c;
    c.packs().appendChild (pack ("All", -1, 1), nullptr);
    c.packs().appendChild (pack ("User", -1, 1), nullptr);
    c.packs().appendChild (pack ("Kicks", 9, 1), nullptr);
    c.packs().appendChild (pack ("Snares", 10, 1), nullptr);
    c.show();
    c.settle();

    auto& tiles = c.cols.packColumn.items;
    ASSERT_EQ (tiles.size(), 4);

    for (auto* tile : tiles)
    {
        // Each tile is selected in turn and all four are looked at each time, so buttons left
        // behind on the previously selected tile would show up.
        c.cols.packColumn.selectPack (tile->tree);
        c.settle();

        for (auto* other : tiles)
        {
            // "All" and "User" are pseudo packs and show no buttons even when selected. For
            // "Kicks" and "Snares", both buttons come and go with the selection.
            const bool shows = other == tile && ! other->isPseudoPack();
            EXPECT_EQ (other->download.isVisible(), shows) << other->getPackName();
            EXPECT_EQ (other->view.isVisible(), shows) << other->getPackName();
        }
    }

    // Every state paints without trouble, including a pack with nothing in it.
    c.packs().appendChild (juce::ValueTree ("pack").setProperty ("name", "Empty", nullptr), nullptr);
    c.show();

    // tiles refers to the column's own list, so it includes the tile just made for "Empty".
    for (auto* tile : tiles)
    {
        tile->refreshNow();
        EXPECT_FALSE (tile->isPackInstalled() && tile->getPackName() == "Empty");
        // An image needs at least one pixel each way, so the size is held at 1 or more for a tile
        // that has no height yet.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, tile->getWidth()), juce::jmax (1, tile->getHeight()), true);
        juce::Graphics g (image);
        tile->paintEntireComponent (g, false);
    }
}

TEST (SearchCols, ArtworkThatIsNotAnImageIsDroppedAndGivenUpOnAfterAFewTries)
{
    Columns c;
    auto p = pack ("Broken Art", 77, 1);
    // The .gif ending matters: such files are not checked for completeness, so the text file gets
    // as far as the image loader, and it is the failed load that shows it is no picture.
    const juce::String link = API_Adaptor::getBaseAddress() + "media/x/art/broken.gif";
    p.setProperty ("image_link", link, nullptr);
    c.packs().appendChild (p, nullptr);
    c.show();

    auto* tile = c.cols.packColumn.items[0];
    const auto local = c.client->getLocalFileForUrl (juce::URL (link), false);
    ASSERT_NE (local, juce::File());

    for (int attempt = 0; attempt < PackItem::maxArtworkAttempts; ++attempt)
    {
        // A refresh may have asked for the file again, so that request is let finish before the
        // next bad file is written in its place.
        c.waitForIdleClient();
        local.getParentDirectory().createDirectory();
        ASSERT_TRUE (local.replaceWithText ("this is not an image"));
        // Each refresh finds the text file, fails to load it, deletes it and uses up one attempt.
        // After maxArtworkAttempts rounds the tile has used them all.
        tile->refreshNow();
        EXPECT_FALSE (local.exists()) << "a file that is no image is deleted";
        EXPECT_FALSE (tile->artwork.isValid());
    }

    // Given up: the next file is left alone and no further download is asked for.
    local.replaceWithText ("still not an image");
    // Reset by hand, so that a new request would be noticed if the refresh made one.
    tile->artworkRequested = false;
    tile->refreshNow();
    EXPECT_TRUE (local.existsAsFile());
    EXPECT_FALSE (tile->artworkRequested);
    EXPECT_FALSE (tile->artwork.isValid());
    // The old text has to go first, because a JUCE FileOutputStream writes at the end of a file
    // that already exists, and the picture below would then follow the text.
    local.deleteFile();

    // A real image at the link's file is taken.
    juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 16, 16, true),
                                               *std::make_unique<juce::FileOutputStream> (local));
    // The new link reaches the tile as a change of the results does: through the columns.
    p.setProperty ("image_link", link.replace ("broken.gif", "Good.png"), nullptr);
    // The tile works from its own copy of the pack's properties, so the refresh is held back until
    // the new link has reached that copy.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return tile->shown["image_link"] == p["image_link"]; }, 5000));
    const auto good = c.client->getLocalFileForUrl (juce::URL (link.replace ("broken.gif", "Good.png")), false);
    // The changed link has a local file of its own, so the picture is moved there. That it loads
    // below shows that a new link starts with fresh attempts.
    local.moveFileTo (good);
    tile->refreshNow();
    EXPECT_TRUE (tile->artwork.isValid());
    EXPECT_EQ (tile->artworkPath, good.getFullPathName());
    good.deleteFile();
    c.client->clearPending();
}

TEST (SearchCols, APacksFolderImageIsItsArtworkAndMarksItInstalled)
{
    Columns c;
    auto p = pack ("Folder Pack", 31, 1);
    // The plugin's name is one level of the path to the pack's folder, so it must match the folder
    // made below.
    p.setProperty ("plugin", "Some Product", nullptr);
    c.packs().appendChild (p, nullptr);
    c.show();
    auto* tile = c.cols.packColumn.items[0];

    EXPECT_FALSE (tile->isPackInstalled());
    tile->refreshNow();
    EXPECT_FALSE (tile->artwork.isValid());

    // The folder is Presets, then the plugin, then the pack's name, all under the user's root. Its
    // presence is what turns the tile from not installed to installed.
    const auto folder = DataRoot::getUserRoot().getChildFile ("Presets").getChildFile ("Some Product").getChildFile ("Folder Pack");
    ASSERT_TRUE (folder.createDirectory());
    // A file that is no picture lies beside the cover and must be passed over in the search for
    // artwork.
    folder.getChildFile ("notes.txt").replaceWithText ("not art");
    {
        // The inner block closes the stream before the tile looks, so the picture is complete on
        // disk by then.
        juce::FileOutputStream out (folder.getChildFile ("cover.png"));
        juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 12, 12, true), out);
    }

    EXPECT_TRUE (tile->isPackInstalled());
    tile->refreshNow();
    EXPECT_TRUE (tile->artwork.isValid());
    EXPECT_EQ (tile->artworkPath, folder.getChildFile ("cover.png").getFullPathName());
    folder.getParentDirectory().deleteRecursively();
}

TEST (SearchCols, BadItemsGiveRowsAndTilesThatPaintAndClickWithoutTrouble)
{
    Columns c;
    juce::ValueTree odd ("pack");
    // Wrong in several ways at once: an id that is text, a count of 40 for a list of three, a link
    // that is no address, and items filed under "clips" in place of "presets".
    odd.setProperty ("name", "Odd", nullptr);
    odd.setProperty ("id", "not a number", nullptr);
    odd.setProperty ("preset_count", 40, nullptr);
    odd.setProperty ("artwork_link", "::::", nullptr);
    auto list = odd.getOrCreateChildWithName ("clips", nullptr);
    list.appendChild (juce::ValueTree ("object").setProperty ("title", "Only A Title", nullptr), nullptr);
    list.appendChild (juce::ValueTree ("object").setProperty ("name", "Bad Links", nullptr)
                                                 .setProperty ("preview_link", "not a link", nullptr)
                                                 .setProperty ("path", "relative/path.wav", nullptr)
                                                 .setProperty ("tags", ",,,", nullptr), nullptr);
    // Neither a name nor a title, so this item gets no row, while the item with only a title does.
    list.appendChild (juce::ValueTree ("object"), nullptr);
    c.packs().appendChild (odd, nullptr);
    c.client->query.searchOnline = false;
    c.show();

    ASSERT_EQ (c.cols.packColumn.items.size(), 1);
    ASSERT_EQ (c.rowNames(), juce::StringArray ("Only A Title", "Bad Links"));

    for (auto* row : c.cols.presetColumn.items)
    {
        c.click (*row, { 5.0f, 10.0f });                                    // preview
        c.click (*row, { (float) row->getWidth() - 5.0f, 10.0f });          // buy or download
        // Together with the two clicks above, this reaches the preview, the right edge and the
        // loading of each row, with links and paths that lead nowhere.
        c.cols.mouseDoubleClick (testhelpers::mouseEventAt (*row, { 60.0f, 10.0f }));

        juce::Image image (juce::Image::ARGB, row->getWidth(), 20, true);
        juce::Graphics g (image);
        row->paintEntireComponent (g, false);
    }

    c.click (*c.cols.packColumn.items[0], { 10.0f, 10.0f });
    c.cols.packColumn.items[0]->refreshNow();
    EXPECT_EQ (c.cols.packColumn.items.size(), 1);
    c.client->clearPending();
}

TEST (SearchCols, GalleryPicture)
{
    Columns c;
    c.shared->installStyleSheet();
    c.cols.setSize (520, 360);

    // The five entries are used in turn, so item 5 has the same tags as item 0. They include an
    // empty one, one without a space after the comma, and one too long for a row.
    juce::StringArray tags { "kick, dark", "snare, bright, wide", "", "hat,closed", "a, b, c, d, e, f, g, h" };
    auto drums = pack ("Drums", 4, 0);
    auto list = drums.getChildWithName ("presets");

    for (int i = 0; i < 12; ++i)
    {
        auto t = item ("Drum Preset " + juce::String (i + 1), 400 + i, "Drums");
        t.setProperty ("tags", tags[i % tags.size()], nullptr);

        // Rows 0, 3, 6 and 9 get a preview link, so the picture shows rows with and without
        // content to play.
        if (i % 3 == 0)
            t.setProperty ("preview_link", "http://127.0.0.1:9/media/x/Drum_" + juce::String (i) + ".wav", nullptr);

        list.appendChild (t, nullptr);
    }

    drums.setProperty ("preset_count", 12, nullptr);
    c.packs().appendChild (pack ("All", -1, 2), nullptr);
    c.packs().appendChild (drums, nullptr);
    c.packs().appendChild (pack ("Snares", 5, 3), nullptr);
    c.show();

    c.click (*c.cols.packColumn.items[1], { 10.0f, 10.0f });
    // Waits for the selected tile to finish growing, so the picture does not catch it halfway.
    c.settle();
    c.click (*c.cols.presetColumn.items[2], { 60.0f, 10.0f });

    juce::Image image (juce::Image::ARGB, c.cols.getWidth(), c.cols.getHeight(), true);
    {
        juce::Graphics g (image);
        // The image starts out transparent, so a dark ground is laid under the columns first.
        g.fillAll (juce::Colours::black);
        c.cols.paintEntireComponent (g, false);
    }

    // The check is only that the file was written. The picture itself is for looking at.
    EXPECT_TRUE (gallery::writePng (image, "search-cols.png"));
    c.client->clearPending();
}

TEST (SearchCols, ARowsTagsStopWhereItsNameEndsAndKeepClearOfItsPriceAtTheEdge)
{
    Columns c;
    c.shared->installStyleSheet();

    // An empty var means that the property is not set, so the third case is an item with neither a
    // price nor an owner's mark.
    struct Case { const char* name; const char* tags; juce::var price, owned; const char* edge; };

    // Ownership wins over the price: at a price of 5 the edge reads "5 credits" until the item is
    // owned, and then "owned". Without either property it stays blank.
    const Case cases[] {
        { "A Long Clip Name That Reaches Far Into The Row", "drum, test, acoustic, dry", 5, false, "5 credits" },
        { "A Long Clip Name That Reaches Far Into The Row", "drum, test, acoustic, dry", 5, true,  "owned" },
        { "A Long Clip Name That Reaches Far Into The Row", "drum, test, acoustic, dry", {}, {}, "" },
        { "Short", "drum, test", 120, false, "120 credits" },
    };

    // setProperty returns the tree it was called on, so the name and the list are added in one
    // chain, and list is the new pack's own "presets" child.
    auto list = c.packs().getOrCreateChildWithName ("pack", nullptr).setProperty ("name", "Rows", nullptr)
                         .getOrCreateChildWithName ("presets", nullptr);

    for (const auto& k : cases)
    {
        auto t = item (k.name, 700 + list.getNumChildren());
        t.setProperty ("tags", k.tags, nullptr);
        t.setProperty ("preview_link", "http://127.0.0.1:9/media/x/a.wav", nullptr);

        if (! k.price.isVoid())
            t.setProperty ("price", k.price, nullptr);

        if (! k.owned.isVoid())
            t.setProperty ("owned", k.owned, nullptr);

        list.appendChild (t, nullptr);
    }

    // As wide as in the browser's window.
    c.cols.setSize (530, 400);
    c.show();
    ASSERT_EQ (c.cols.presetColumn.items.size(), (int) std::size (cases));

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        auto* row = c.cols.presetColumn.items[i];
        // The layout gives the row's geometry as numbers, so overlaps can be checked without
        // reading pixels.
        const auto layout = row->getLayout();
        EXPECT_EQ (layout.edgeText, cases[i].edge);
        EXPECT_LE (layout.nameEnd, (float) layout.nameBox.getRight());

        if (layout.edgeText.isNotEmpty())
        {
            EXPECT_LE (layout.nameBox.getRight(), layout.edge.getX()) << "the name runs into the price";
        }

        // Each tag must fit between the end of the name and the start of the edge text. When the
        // name leaves too little room, tags are left out and the loop simply sees fewer of them.
        for (const auto& pill : layout.tagPills)
        {
            EXPECT_GE (pill.getX(), layout.nameEnd) << "a tag pill lies over the name";

            if (layout.edgeText.isNotEmpty())
            {
                EXPECT_LE (pill.getRight(), (float) layout.edge.getX()) << "a tag pill lies over the price";
            }
        }

        // The short name leaves room for every tag.
        if (juce::String (cases[i].name) == "Short")
        {
            EXPECT_EQ (layout.tags.size(), 2);
        }
    }

    // Four rows of 20 give a picture 80 high, which leaves out the spare row at the foot of the
    // column.
    const auto rows = juce::Rectangle<int> (c.cols.presetColumn.getWidth(), 20 * (int) std::size (cases));
    EXPECT_TRUE (gallery::writePng (c.cols.presetColumn.createComponentSnapshot (rows), "search-cols-priced-rows.png"));
    c.client->clearPending();
}

TEST (SearchCols, TheSelectedTilesButtonsStayInViewWhenItGrowsOrTheAreaShrinks)
{
    Columns c;

    // Eight packs stay below the first limit of ten tiles, so each has its tile without any
    // scrolling.
    for (int i = 0; i < 8; ++i)
        c.packs().appendChild (pack ("Pack " + juce::String (i + 1), 20 + i, 1), nullptr);

    c.show();
    c.settle();
    ASSERT_EQ (c.cols.packColumn.items.size(), 8);

    const auto buttonsInView = [&] (PackItem& tile)
    {
        auto& viewport = c.cols.packViewport;
        // Both buttons are converted to the viewport's coordinates and must lie wholly inside it;
        // a button cut off at the edge counts as out of view.
        const auto download = viewport.getLocalArea (&tile.download, tile.download.getLocalBounds());
        const auto view = viewport.getLocalArea (&tile.view, tile.view.getLocalBounds());
        return viewport.getLocalBounds().contains (download) && viewport.getLocalBounds().contains (view);
    };

    // A tile low in the column, selected: it grows, and the column follows its foot.
    auto* tile = c.cols.packColumn.items[4];
    // The fifth tile is far enough down that growing to its selected height pushes its foot, where
    // the buttons are, towards the end of the view.
    c.click (*tile, { 10.0f, 10.0f });
    c.settle();
    ASSERT_TRUE (tile->download.isVisible());
    EXPECT_TRUE (buttonsInView (*tile)) << c.cols.packViewport.getViewArea().toString() << " " << tile->getBounds().toString();

    // The area shrinks (the details line appears below the results): still in view.
    c.cols.setSize (500, 300);
    // Checked straight after the resize, with no messages pumped, so the change of size itself has
    // to bring the buttons back into view.
    EXPECT_TRUE (buttonsInView (*tile)) << c.cols.packViewport.getViewArea().toString() << " " << tile->getBounds().toString();
    c.client->clearPending();
}
