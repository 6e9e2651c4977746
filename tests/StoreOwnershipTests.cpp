// What a purchase makes owned, against the real service program seeded with a catalogue of drum
// kits (tests/KitCatalogue.h), driven with JUCE mouse events: a clip pack bought from its tile is
// owned at once in every open browser, its tile and a player holding its preview, and its clips
// load in full; a preset pack's presets likewise; a clip bought through the player's "Purchase
// Audio" is listed under its own name; a pack some of whose clips were bought one by one is still
// offered whole, by its own tile; and with the service stopped the owned packs read owned, a
// downloaded pack lists its clips and two clips of one name from two packs are two clips.

#include <gtest/gtest.h>

#include "PlayerRig.h"
#include "KitCatalogue.h"
#include "ParamTestProcessor.h"
#include "StoreFixture.h"

#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SearchCols.h"
#include "browser/SearchLayout.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

using testhelpers::ContentService;
using testhelpers::pumpUntil;
using PackItem = SearchCols::PackColumn::PackItem;
using PresetItem = SearchCols::PresetColumn::PresetItem;
namespace kits = kitcatalogue;

namespace
{
    using testhelpers::click;
    using testhelpers::press;

    juce::String titleOf (const juce::ValueTree& item)
    {
        return item.getProperty ("title", item.getProperty ("name")).toString();
    }

    class OwnedAtOnce : public testhelpers::StoreFixture
    {
    protected:
        OwnedAtOnce() : StoreFixture (kits::options()) {}

        static bool idle (SearchLayout& layout)
        {
            return ! layout.isParsing() && ! layout.isSearching() && ! layout.getClient()->isConnectionRunning()
                && layout.getClient()->getNumQueuedRequests() == 0;
        }

        /** Waits until the browser's results hold these packs, known to the service (by their id). */
        static bool waitForPacks (PresetBrowserLayout& browser, juce::StringArray names)
        {
            auto& layout = browser.searchLayout;

            const bool found = pumpUntil ([&]
            {
                const juce::ScopedLock sl (resultsLock);
                const auto packs = layout.results.getChildWithName ("packs");

                for (const auto& name : names)
                    if (! packs.getChildWithProperty ("name", name).hasProperty ("id"))
                        return false;

                return true;
            }, 20000);

            return found && pumpUntil ([&] { return idle (layout); }, 20000);
        }

        static PackItem* tileOf (PresetBrowserLayout& browser, const juce::String& name)
        {
            auto& cols = browser.searchLayout.cols;
            cols.rebuildColumns();
            testhelpers::pumpMessages (30);

            for (auto* tile : cols.packColumn.items)
                if (tile->getPackName() == name)
                    return tile;

            return nullptr;
        }

        /** Selects the pack's tile and returns its rows (the pack's own list). */
        static juce::Array<PresetItem*> openPack (PresetBrowserLayout& browser, PackItem& tile)
        {
            auto& cols = browser.searchLayout.cols;
            click (cols, tile, { 10.0f, 10.0f });
            pumpUntil ([&] { return idle (browser.searchLayout); }, 20000);
            cols.rebuildColumns();
            testhelpers::pumpMessages (30);
            pumpUntil ([&] { return ! cols.presetColumn.isMakingRows(); }, 5000);

            juce::Array<PresetItem*> rows;

            for (auto* row : cols.presetColumn.items)
                rows.add (row);

            return rows;
        }

        /** In a new browser's first results: the pack's tile opened, and the row of its item. */
        static PresetItem* openRow (PresetBrowserLayout& browser, const juce::String& pack, const juce::String& title)
        {
            if (! waitForPacks (browser, { pack }))
                return nullptr;

            auto* tile = tileOf (browser, pack);

            if (tile == nullptr)
                return nullptr;

            openPack (browser, *tile);
            return rowOf (browser, title);
        }

        static PresetItem* rowOf (PresetBrowserLayout& browser, const juce::String& title)
        {
            auto& cols = browser.searchLayout.cols;
            cols.rebuildColumns();
            testhelpers::pumpMessages (30);

            for (auto* row : cols.presetColumn.items)
                if (titleOf (row->tree) == title)
                    return row;

            return nullptr;
        }

        /** Every entry of the results for the items of that pack (by the pack's id). */
        static juce::Array<juce::ValueTree> entriesOfPack (SearchLayout& layout, int packId)
        {
            juce::Array<juce::ValueTree> found;
            const juce::ScopedLock sl (resultsLock);

            for (const auto& pack : layout.results.getChildWithName ("packs"))
                layout.makePackList (pack);

            std::function<void (const juce::ValueTree&)> walk = [&] (const juce::ValueTree& t)
            {
                for (const auto& child : t)
                {
                    if (! child.hasType ("pack") && (int) child.getProperty ("pack_id", -1) == packId)
                        found.add (child);

                    walk (child);
                }
            };

            walk (layout.results);
            return found;
        }

        /** Buys a pack from its tile as the user does: its button asks, "Buy" answers. */
        bool buyFromTile (PresetBrowserLayout& browser, PackItem& tile)
        {
            auto& cols = browser.searchLayout.cols;
            click (cols, tile, { 10.0f, 10.0f });

            if (! pumpUntil ([&] { cols.packColumn.timerCallback(); return tile.download.isVisible(); }, 5000) || ! tile.isForSale())
                return false;

            press (tile.download);
            auto* question = PurchaseConfirmation::findOver (browser);

            if (question == nullptr)
                return false;

            press (question->buyButton);
            return pumpUntil ([&] { return PurchaseConfirmation::findOver (browser) == nullptr; }, 30000);
        }

        /** Buys an item from its row's price as the user does. */
        static bool buyFromRow (PresetBrowserLayout& browser, PresetItem& row)
        {
            auto& cols = browser.searchLayout.cols;
            click (cols, row, row.getEdgeArea().getCentre().toFloat());
            auto* question = PurchaseConfirmation::findOver (browser);

            if (question == nullptr)
                return false;

            press (question->buyButton);
            return pumpUntil ([&] { return PurchaseConfirmation::findOver (browser) == nullptr; }, 30000);
        }

        /** "Load" on a row; true once the player holds a clip whose file is named so. */
        static bool loadRow (PresetBrowserLayout& browser, PresetItem& row, SamplePlayer& player, const juce::String& fileName)
        {
            click (browser.searchLayout.cols, row);
            press (browser.properties.loadButton);
            return pumpUntil ([&] { return player.getClip().isReady() && player.getClip().getFile().getFileNameWithoutExtension() == fileName; },
                              20000);
        }

        /** The library's entries of the clips of a pack. */
        juce::Array<juce::ValueTree> librarySamplesOf (int packId) const
        {
            juce::Array<juce::ValueTree> found;
            const juce::ScopedLock sl (library->getLibraryLock());

            for (const auto& sample : library->samples)
                if ((int) sample.getProperty ("pack_id", -1) == packId)
                    found.add (sample);

            return found;
        }

    };
}

//==============================================================================
TEST_F (OwnedAtOnce, AClipPackBoughtFromItsTileIsOwnedInEveryBrowserTileAndPlayerAndItsClipsLoadInFull)
{
    signIn();
    playertest::PlayerRig rig, other (0, 0.5f, 1);

    // The first player holds the preview of one of the pack's clips, which it offers for sale.
    const auto snare = ContentService::record (service.post ("clip/get_audio_info/", { { "id", "2" } }).json);
    ASSERT_EQ (PresetBrowserLayout::loadResultItem (rig.player, snare, SearchQuery::clipsAndClipPacks), PresetBrowserLayout::Load::fetching);
    ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady() && rig.player.holdsUnboughtPreview(); }, 20000));

    // Two browsers are open, each listing the pack (the second one's search, the later, takes
    // the shared client's replies: the first keeps what it found).
    PresetBrowserLayout second (&other.player);
    ASSERT_TRUE (waitForPacks (second, { kits::forzee })) << second.searchLayout.results.toXmlString();
    PresetBrowserLayout browser (&rig.player);
    ASSERT_TRUE (waitForPacks (browser, { kits::forzee, kits::pacific })) << browser.searchLayout.results.toXmlString();

    auto* tile = tileOf (browser, kits::forzee);
    ASSERT_NE (tile, nullptr);
    ASSERT_TRUE (buyFromTile (browser, *tile)) << notices.joined();
    EXPECT_FALSE (tile->isForSale());

    // At once, everywhere: every entry of the pack's clips in both browsers, with its row and the
    // details line, and the player.
    for (auto* b : { &browser, &second })
    {
        const auto entries = entriesOfPack (b->searchLayout, kits::forzeeId);
        EXPECT_GE (entries.size(), 3);

        EXPECT_TRUE (pumpUntil ([&]
        {
            for (const auto& entry : entries)
                if (! (bool) entry.getProperty ("owned", false))
                    return false;

            return true;
        }, 3000)) << b->searchLayout.results.toXmlString();
    }

    EXPECT_TRUE (pumpUntil ([&] { return ! rig.player.holdsUnboughtPreview(); }, 3000)) << rig.player.getMeta().toXmlString();

    auto rows = openPack (browser, *tile);
    ASSERT_EQ (rows.size(), 3);

    for (auto* row : rows)
    {
        EXPECT_EQ (PresetItem::getEdgeText (row->tree), "owned") << titleOf (row->tree);
        click (browser.searchLayout.cols, *row);
        EXPECT_EQ (browser.properties.loadButton.getButtonText(), "Load") << titleOf (row->tree);
        EXPECT_EQ (PropertiesBox::getPriceNote (browser.properties.item), "Owned") << titleOf (row->tree);
    }

    // The library's entries of the pack's clips (the preview fetched before among them) are owned
    // and named as the clips are.
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto samples = librarySamplesOf (kits::forzeeId);

        for (const auto& s : samples)
            if (! (bool) s.getProperty ("owned", false) || titleOf (s).contains ("preview"))
                return false;

        return ! samples.isEmpty();
    }, 10000));

    // "Load" in the other browser loads the full clip (0.4 s, not the preview's 0.1 s); the
    // preview in the first player is replaced by its full clip.
    auto* secondTile = tileOf (second, kits::forzee);
    ASSERT_NE (secondTile, nullptr);
    openPack (second, *secondTile);
    auto* hat = rowOf (second, "Hat");
    ASSERT_NE (hat, nullptr);
    ASSERT_TRUE (loadRow (second, *hat, other.player, "Hat")) << other.player.getClip().getFile().getFullPathName();
    EXPECT_NEAR ((double) other.player.getClip().getNumSamples() / playertest::rate, 0.4, 0.05);

    EXPECT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady() && rig.player.getClip().getFile().getFileNameWithoutExtension() == "Snare"; }, 20000))
        << rig.player.getClip().getFile().getFullPathName();
}

TEST_F (OwnedAtOnce, APresetPackBoughtFromItsTileShowsItsPresetsOwnedAtOnce)
{
    signIn();
    ParamTestProcessor product (kits::product);
    PresetBrowserLayout browser (&product);
    ASSERT_TRUE (waitForPacks (browser, { kits::signatures }));

    auto* tile = tileOf (browser, kits::signatures);
    ASSERT_NE (tile, nullptr);
    auto rows = openPack (browser, *tile);
    ASSERT_EQ (rows.size(), 2);
    EXPECT_EQ (PresetItem::getEdgeText (rows[0]->tree), PurchaseConfirmation::credits (kits::signaturePresetPrice));

    ASSERT_TRUE (buyFromTile (browser, *tile)) << notices.joined();

    EXPECT_TRUE (pumpUntil ([&]
    {
        for (const auto& entry : entriesOfPack (browser.searchLayout, kits::signaturesId))
            if (! (bool) entry.getProperty ("owned", false))
                return false;

        return true;
    }, 3000)) << browser.searchLayout.results.toXmlString();

    for (auto* row : rows)
    {
        EXPECT_EQ (PresetItem::getEdgeText (row->tree), "owned");
        click (browser.searchLayout.cols, *row);
        EXPECT_EQ (PropertiesBox::getPriceNote (browser.properties.item), "Owned");
    }
}

TEST_F (OwnedAtOnce, AClipBoughtThroughThePlayerIsListedUnderItsOwnNameNotAsAPreview)
{
    signIn();
    playertest::PlayerRig rig;

    {
        PresetBrowserLayout browser (&rig.player);
        auto* clap = openRow (browser, kits::pacific, "Clap");
        ASSERT_NE (clap, nullptr);
        click (browser.searchLayout.cols, *clap);
        ASSERT_EQ (browser.properties.loadButton.getButtonText(), "Load Preview");
        press (browser.properties.loadButton);
        ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady() && rig.player.holdsUnboughtPreview(); }, 20000));
    }

    // "Purchase Audio" on the player's page.
    testhelpers::PlayerPage page (rig.player);
    ASSERT_TRUE (page.viewer.purchaseButton.isVisible());
    press (page.viewer.purchaseButton);
    auto* question = PurchaseConfirmation::findOver (page.page);
    ASSERT_NE (question, nullptr);
    press (question->buyButton);
    ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady() && rig.player.getClip().getFile().getFileNameWithoutExtension() == "Clap"; }, 30000));

    // The browser lists the clip by its name, owned, and nowhere as a preview.
    PresetBrowserLayout browser (&rig.player);
    ASSERT_TRUE (pumpUntil ([&] { return idle (browser.searchLayout); }, 20000));
    browser.searchLayout.onlineButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
    {
        const juce::ScopedLock sl (resultsLock);
        return browser.searchLayout.results.getChildWithName ("packs").getChildWithProperty ("name", kits::pacific).isValid()
            && idle (browser.searchLayout);
    }, 20000));

    juce::StringArray titles;

    for (const auto& entry : entriesOfPack (browser.searchLayout, kits::pacificId))
        titles.add (titleOf (entry) + ((bool) entry.getProperty ("owned", false) ? " owned" : ""));

    EXPECT_TRUE (titles.contains ("Clap owned")) << titles.joinIntoString (", ");
    EXPECT_FALSE (titles.joinIntoString (",").contains ("preview")) << titles.joinIntoString (", ");
}

//==============================================================================
TEST_F (OwnedAtOnce, APackWithClipsBoughtOneByOneIsStillOfferedWholeByItsOwnTile)
{
    signIn();
    playertest::PlayerRig rig;

    {
        // Two of its clips bought one by one, each loaded (and so kept in the library).
        PresetBrowserLayout browser (&rig.player);
        ASSERT_NE (openRow (browser, kits::pacific, "BassDrum"), nullptr);

        for (auto* title : { "BassDrum", "Clap" })
        {
            auto* row = rowOf (browser, title);
            ASSERT_NE (row, nullptr) << title;
            ASSERT_TRUE (buyFromRow (browser, *row)) << title;
            browser.setVisible (true);
            ASSERT_TRUE (loadRow (browser, *row, rig.player, title)) << title << " " << rig.player.getClip().getFile().getFullPathName();
        }
    }

    // The next browser: the pack's tile (met by the local search first) names its pack, counts
    // its clips and offers the whole pack for its price.
    PresetBrowserLayout browser (&rig.player);
    ASSERT_TRUE (waitForPacks (browser, { kits::pacific }));
    testhelpers::pumpMessages (500);
    ASSERT_TRUE (pumpUntil ([&] { return idle (browser.searchLayout); }, 20000));

    auto* tile = tileOf (browser, kits::pacific);
    ASSERT_NE (tile, nullptr);
    openPack (browser, *tile);
    EXPECT_EQ ((int) tile->shown.getProperty ("id", -1), kits::pacificId) << tile->shown.toXmlString();
    EXPECT_EQ (tile->getCountText(), "3 clips");
    EXPECT_TRUE (tile->isForSale()) << tile->shown.toXmlString();
    EXPECT_TRUE (tile->download.getTooltip().contains (PurchaseConfirmation::credits (kits::pacificPrice))) << tile->download.getTooltip();

    press (tile->download);
    auto* question = PurchaseConfirmation::findOver (browser);
    ASSERT_NE (question, nullptr) << notices.joined();
    EXPECT_TRUE (question->getQuestion().contains (kits::pacific)) << question->getQuestion();
    EXPECT_TRUE (question->getQuestion().contains (PurchaseConfirmation::credits (kits::pacificPrice))) << question->getQuestion();
    press (question->cancelButton);
    EXPECT_FALSE (notices.joined().contains ("\"-1\"")) << notices.joined();
}

TEST_F (OwnedAtOnce, APackOnThisComputerOnlyIsNeverDownloadedAsPackMinusOneNorShowsProgressOnAll)
{
    // Clips the user put in a folder of the download area: a pack the store does not know.
    const auto folder = DataRoot::getDownloadsFolder().getChildFile ("My Kit");
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = ContentService::makeWav (0.3, 300.0);
    ASSERT_TRUE (folder.getChildFile ("Shaker.wav").replaceWithData (wav.data(), wav.size()));
    library->rescanAudio();
    ASSERT_TRUE (pumpUntil ([&]
    {
        const juce::ScopedLock sl (library->getLibraryLock());
        return library->samples.getChildWithProperty ("path", folder.getChildFile ("Shaker.wav").getFullPathName()).isValid();
    }, 10000));

    signIn();
    playertest::PlayerRig rig;
    PresetBrowserLayout browser (&rig.player);
    ASSERT_TRUE (waitForPacks (browser, { kits::colombo }));

    PackItem* mine = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (mine = tileOf (browser, "My Kit")) != nullptr; }, 10000));
    ASSERT_EQ (openPack (browser, *mine).size(), 1);
    EXPECT_EQ (mine->getCountText(), "1 clip");

    notices.clear();
    press (mine->download);
    testhelpers::pumpMessages (300);
    EXPECT_FALSE (library->isDownloadingPack (-1));
    EXPECT_FALSE (notices.joined().contains ("\"-1\"")) << notices.joined();
    EXPECT_TRUE (notices.joined().contains ("My Kit")) << notices.joined();

    // The free pack downloads, its progress on its own tile only.
    auto* colombo = tileOf (browser, kits::colombo);
    auto* all = tileOf (browser, "All");
    ASSERT_NE (colombo, nullptr);
    ASSERT_NE (all, nullptr);
    click (browser.searchLayout.cols, *colombo, { 10.0f, 10.0f });
    colombo->togglePackDownload();
    bool sawOnTile = false, sawOnAll = false;

    pumpUntil ([&]
    {
        sawOnTile = sawOnTile || colombo->isDownloading();
        sawOnAll = sawOnAll || all->isDownloading() || mine->isDownloading();
        return sawOnTile && ! library->isDownloadingPack (kits::colomboId);
    }, 30000);

    EXPECT_TRUE (sawOnTile);
    EXPECT_FALSE (sawOnAll);
}

TEST_F (OwnedAtOnce, WithTheServiceStoppedOwnedPacksReadOwnedADownloadedPackListsItsClipsAndSameNamedClipsAreTwo)
{
    signIn();
    playertest::PlayerRig rig;

    {
        PresetBrowserLayout browser (&rig.player);
        ASSERT_TRUE (waitForPacks (browser, { kits::forzee, kits::pacific, kits::colombo }));

        // A pack bought (and so downloaded), a free one downloaded, a clip of a third bought and loaded.
        auto* forzee = tileOf (browser, kits::forzee);
        ASSERT_NE (forzee, nullptr);
        ASSERT_TRUE (buyFromTile (browser, *forzee));
        ASSERT_TRUE (pumpUntil ([&] { return ! library->isDownloadingPack (kits::forzeeId) && librarySamplesOf (kits::forzeeId).size() == 3; }, 30000));

        auto* colombo = tileOf (browser, kits::colombo);
        ASSERT_NE (colombo, nullptr);
        click (browser.searchLayout.cols, *colombo, { 10.0f, 10.0f });
        colombo->togglePackDownload();
        ASSERT_TRUE (pumpUntil ([&] { return ! library->isDownloadingPack (kits::colomboId) && librarySamplesOf (kits::colomboId).size() == 2; }, 30000));

        auto* bassDrum = openRow (browser, kits::pacific, "BassDrum");
        ASSERT_NE (bassDrum, nullptr);
        ASSERT_TRUE (buyFromRow (browser, *bassDrum));
        ASSERT_TRUE (loadRow (browser, *bassDrum, rig.player, "BassDrum"));
        ASSERT_TRUE (pumpUntil ([&] { return librarySamplesOf (kits::pacificId).size() == 1; }, 10000));
    }

    service.stop();
    notices.clear();

    PresetBrowserLayout browser (&rig.player);
    ASSERT_TRUE (pumpUntil ([&]
    {
        const juce::ScopedLock sl (resultsLock);
        const auto packs = browser.searchLayout.results.getChildWithName ("packs");
        return packs.getChildWithProperty ("name", kits::forzee).isValid() && packs.getChildWithProperty ("name", kits::colombo).isValid();
    }, 20000)) << browser.searchLayout.results.toXmlString();
    ASSERT_TRUE (pumpUntil ([&] { return idle (browser.searchLayout); }, 30000));

    // The bought pack is owned: nothing to buy.
    auto* forzee = tileOf (browser, kits::forzee);
    ASSERT_NE (forzee, nullptr);
    EXPECT_FALSE (forzee->isForSale()) << forzee->shown.toXmlString();

    // The downloaded pack lists its clips from the library.
    auto* colombo = tileOf (browser, kits::colombo);
    ASSERT_NE (colombo, nullptr);
    const auto rows = openPack (browser, *colombo);
    EXPECT_EQ (rows.size(), 2);
    EXPECT_EQ (colombo->getCountText(), "2 clips");
    press (colombo->download);
    testhelpers::pumpMessages (300);
    EXPECT_FALSE (notices.joined().contains ("\"-1\"")) << notices.joined();

    // Both clips named "BassDrum" are listed, and each loads its own file.
    browser.searchLayout.searchBox.setText ("bassdrum", juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&] { return idle (browser.searchLayout); }, 20000));
    auto* all = tileOf (browser, "All");
    ASSERT_NE (all, nullptr);
    const auto found = openPack (browser, *all);
    ASSERT_EQ (found.size(), 2) << browser.searchLayout.results.toXmlString();

    juce::StringArray loaded;

    for (int i = 0; i < 2; ++i)
    {
        auto* row = browser.searchLayout.cols.presetColumn.items[i];
        const auto path = row->tree.getProperty ("path").toString();
        EXPECT_EQ (titleOf (row->tree), "BassDrum");
        click (browser.searchLayout.cols, *row);
        press (browser.properties.loadButton);
        EXPECT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady() && rig.player.getClip().getFile().getFullPathName() == path; }, 10000))
            << path << " / " << rig.player.getClip().getFile().getFullPathName();
        loaded.addIfNotAlreadyThere (rig.player.getClip().getFile().getFullPathName());
        browser.setVisible (true);
    }

    EXPECT_EQ (loaded.size(), 2);
}

//==============================================================================
TEST_F (OwnedAtOnce, ABoughtClipNeverLoadedIsListedOwnedInItsPackAndInAllOnlineAndOffline)
{
    signIn();
    playertest::PlayerRig rig;

    {
        // Bought from its row, never loaded.
        PresetBrowserLayout browser (&rig.player);
        auto* tom = openRow (browser, kits::pacific, "Tom");
        ASSERT_NE (tom, nullptr);
        ASSERT_TRUE (buyFromRow (browser, *tom)) << notices.joined();
    }

    // The library lists it at once: owned, under the store's name, its file not here.
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto samples = librarySamplesOf (kits::pacificId);
        return samples.size() == 1 && (bool) samples[0]["owned"] && LibraryManager::isNotDownloaded (samples[0]);
    }, 20000));
    EXPECT_EQ (titleOf (librarySamplesOf (kits::pacificId)[0]), "Tom");

    // A new browser lists it owned in "All" and in its pack: with the store answering, with this
    // computer searched alone, and with the store stopped; where the row is the library's, it
    // says the clip is not downloaded.
    struct Case { const char* name; bool serviceUp, onlineOn; };
    const Case cases[] { { "store and this computer", true, true }, { "this computer alone", true, false }, { "store stopped", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (! c.serviceUp)
            service.stop();

        PresetBrowserLayout browser (&rig.player);
        ASSERT_TRUE (pumpUntil ([&] { return idle (browser.searchLayout); }, 20000));

        if (! c.onlineOn)
        {
            browser.searchLayout.onlineButton.triggerClick();
            ASSERT_TRUE (pumpUntil ([&] { return idle (browser.searchLayout) && ! browser.searchLayout.client->query.searchOnline; }, 20000));
        }

        for (auto* packName : { "All", kits::pacific })
        {
            SCOPED_TRACE (packName);
            PackItem* tile = nullptr;
            ASSERT_TRUE (pumpUntil ([&] { return (tile = tileOf (browser, packName)) != nullptr; }, 10000));
            openPack (browser, *tile);
            auto* row = rowOf (browser, "Tom");
            ASSERT_NE (row, nullptr) << browser.searchLayout.results.toXmlString();
            EXPECT_TRUE ((bool) row->tree["owned"]) << row->tree.toXmlString();

            const auto edge = PresetItem::getEdgeText (row->tree);

            if (row->tree.hasProperty ("path") || ! c.serviceUp || ! c.onlineOn)
            {
                EXPECT_EQ (edge, PresetItem::notDownloadedOwnedText) << row->tree.toXmlString();
                click (browser.searchLayout.cols, *row);
                EXPECT_EQ (PropertiesBox::getPriceNote (browser.properties.item), "Owned, not downloaded");
            }
            else
            {
                EXPECT_EQ (edge, "owned");
            }
        }
    }

    // The store back: "Load" fetches it in full, into the same entry, which no longer says it is missing.
    ASSERT_TRUE (service.restart()) << service.getLog();
    PresetBrowserLayout browser (&rig.player);
    auto* tom = openRow (browser, kits::pacific, "Tom");
    ASSERT_NE (tom, nullptr);
    ASSERT_TRUE (loadRow (browser, *tom, rig.player, "Tom")) << rig.player.getClip().getFile().getFullPathName();
    EXPECT_NEAR ((double) rig.player.getClip().getNumSamples() / playertest::rate, 0.4, 0.05);

    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto samples = librarySamplesOf (kits::pacificId);
        return samples.size() == 1 && ! LibraryManager::isNotDownloaded (samples[0])
            && juce::File (samples[0]["path"].toString()) == rig.player.getClip().getFile();
    }, 10000));
}

TEST_F (OwnedAtOnce, ADownloadedPackSaysItIsOnThisComputerAndOffersOnlyWhatIsMissing)
{
    signIn();
    playertest::PlayerRig rig;
    ParamTestProcessor product (kits::product);

    // A free clip pack downloaded from its tile, a clip pack and a preset pack bought from theirs
    // (a bought pack is downloaded at once).
    struct Case { const char* pack; int id; bool buy; bool presets; };
    const Case cases[] { { kits::colombo, kits::colomboId, false, false },
                         { kits::forzee, kits::forzeeId, true, false },
                         { kits::signatures, kits::signaturesId, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pack);
        PresetBrowserLayout browser (c.presets ? static_cast<InternalPlugin*> (&product) : &rig.player);
        ASSERT_TRUE (waitForPacks (browser, { c.pack }));
        auto* tile = tileOf (browser, c.pack);
        ASSERT_NE (tile, nullptr);
        auto& cols = browser.searchLayout.cols;
        click (cols, *tile, { 10.0f, 10.0f });
        tile->refreshNow();

        EXPECT_FALSE (tile->isOnThisComputer());
        EXPECT_EQ (tile->getPresenceText(), "");
        EXPECT_TRUE (tile->download.isVisible());

        notices.clear();

        if (c.buy)
            ASSERT_TRUE (buyFromTile (browser, *tile)) << notices.joined();
        else
            press (tile->download);

        ASSERT_TRUE (pumpUntil ([&] { return ! library->isDownloadingPack (c.id) && notices.startingWith ("Pack downloaded").size() == 1; }, 30000))
            << notices.joined();

        // What a refresh of the tile shows: the pack here, nothing offered to download.
        tile->refreshNow();
        EXPECT_TRUE (tile->isOnThisComputer());
        EXPECT_EQ (tile->getPresenceText(), PackItem::onThisComputerText);
        EXPECT_FALSE (tile->download.isVisible());
        EXPECT_TRUE (tile->view.isVisible());
    }

    // A clip of the free pack gone from this computer: the tile says part of it is here and offers
    // the download, which fetches that clip alone.
    PresetBrowserLayout browser (&rig.player);
    ASSERT_TRUE (waitForPacks (browser, { kits::colombo }));
    auto* tile = tileOf (browser, kits::colombo);
    ASSERT_NE (tile, nullptr);
    click (browser.searchLayout.cols, *tile, { 10.0f, 10.0f });

    const auto clips = librarySamplesOf (kits::colomboId);
    ASSERT_EQ (clips.size(), 2);
    const juce::File gone (clips[0]["path"].toString()), kept (clips[1]["path"].toString());
    ASSERT_TRUE (gone.deleteFile());
    const auto keptSince = kept.getLastModificationTime();

    tile->refreshNow();
    EXPECT_FALSE (tile->isOnThisComputer());
    EXPECT_EQ (tile->getPresenceText(), PackItem::partlyHereText);
    ASSERT_TRUE (tile->download.isVisible());

    notices.clear();
    press (tile->download);
    ASSERT_TRUE (pumpUntil ([&] { return ! library->isDownloadingPack (kits::colomboId) && notices.startingWith ("Pack downloaded").size() == 1; }, 30000))
        << notices.joined();
    EXPECT_TRUE (gone.existsAsFile());
    EXPECT_EQ (kept.getLastModificationTime(), keptSince) << "a clip that was here was fetched again";

    tile->refreshNow();
    EXPECT_TRUE (tile->isOnThisComputer());
    EXPECT_FALSE (tile->download.isVisible());
}
