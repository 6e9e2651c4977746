// Buying and fetching from the browser against the real service program (tests/ContentService.h),
// driven with JUCE mouse events: a priced item shows its price where the click buys, the click
// asks first (nothing spent on "Cancel", the price taken on "Buy"), the bought item shows as
// owned and loads at once; a clip not bought loads as a preview the player offers for sale; pack
// tiles buy and download (clip packs too); the clips fetched before are listed with the service
// down; and the browser says when it found nothing, when both switches are off and when a
// purchase went unanswered.

#include <gtest/gtest.h>

#include "PlayerRig.h"
#include "GalleryOutput.h"
#include "ParamTestProcessor.h"
#include "StoreFixture.h"

#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SearchCols.h"
#include "browser/SearchLayout.h"
#include "browser/UserProfileLayout.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "editor/WaveformViewer.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

#include <optional>

using testhelpers::ContentService;
using testhelpers::pumpUntil;
using Catalogue = ContentService::TestCatalogue;
using PackItem = SearchCols::PackColumn::PackItem;
using PresetItem = SearchCols::PresetColumn::PresetItem;

namespace
{
    using testhelpers::click;
    using testhelpers::press;

    class StoreAndService : public testhelpers::StoreFixture
    {
    protected:
        void SetUp() override
        {
            StoreFixture::SetUp();
            DataRoot::getDownloadsFolder().deleteRecursively();
        }

        void TearDown() override
        {
            StoreFixture::TearDown();
            DataRoot::getDownloadsFolder().deleteRecursively();
        }

        /** Searches the service alone for the words and waits until the results are filed. */
        static bool searchOnline (PresetBrowserLayout& browser, const juce::String& words)
        {
            auto& layout = browser.searchLayout;
            layout.client->query.searchLocal = false;
            layout.searchBox.setText (words, juce::sendNotificationSync);

            return pumpUntil ([&]
            {
                const juce::ScopedLock sl (resultsLock);
                return layout.results.getChildWithName ("packs").getNumChildren() > 0;
            }, 20000)
                && pumpUntil ([&] { return ! layout.isParsing() && ! layout.client->isConnectionRunning()
                                           && layout.client->getNumQueuedRequests() == 0; }, 20000);
        }

        /** The row of the item of that name or title in the selected pack's list ("All"). */
        static PresetItem* rowOf (PresetBrowserLayout& browser, const juce::String& name)
        {
            auto& cols = browser.searchLayout.cols;
            cols.rebuildColumns();
            testhelpers::pumpMessages (30);

            for (auto* row : cols.presetColumn.items)
                if (row->tree.getProperty ("title", row->tree.getProperty ("name")).toString() == name)
                    return row;

            return nullptr;
        }

        /** Searches the service alone for the words and selects the row of the item of that
            name or title; nullptr when it is not found. */
        static PresetItem* selectRow (PresetBrowserLayout& browser, const juce::String& words, const juce::String& name)
        {
            if (! searchOnline (browser, words))
                return nullptr;

            auto* row = rowOf (browser, name);

            if (row != nullptr)
                click (browser.searchLayout.cols, *row, { 60.0f, 10.0f });

            return row;
        }

        static PurchaseConfirmation* questionOver (juce::Component& host)
        {
            return PurchaseConfirmation::findOver (host);
        }
    };
}

//==============================================================================
TEST_F (StoreAndService, ABuyingClickAsksFirstSpendsOnlyOnYesAndTheBoughtItemIsOwnedAndLoadsAtOnce)
{
    struct Case { const char* name; bool clip; const char* item; const char* search; int price; };

    const Case cases[] {
        { "a priced preset", false, Catalogue::pricedPreset, "Deep", Catalogue::pricedPresetPrice },
        { "a priced clip",   true,  "Kick Two",             "Kick Two", Catalogue::pricedClipPrice },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto user = signIn();
        shared->userData.removeProperty ("balance", nullptr);

        ParamTestProcessor product (Catalogue::product);
        playertest::PlayerRig rig;
        InternalPlugin& processor = c.clip ? static_cast<InternalPlugin&> (rig.player) : product;

        PresetBrowserLayout browser (&processor);
        auto& cols = browser.searchLayout.cols;
        ASSERT_TRUE (searchOnline (browser, c.search)) << browser.searchLayout.results.toXmlString();

        auto* row = rowOf (browser, c.item);
        ASSERT_NE (row, nullptr) << cols.presetColumn.presets.toXmlString();

        // The price is shown where the click buys.
        const auto price = PurchaseConfirmation::credits (c.price);
        EXPECT_EQ (PresetItem::getEdgeText (row->tree), price);
        EXPECT_EQ (PresetItem::getEdgeOf (row->tree), PresetItem::Edge::buy);
        const auto edge = row->getEdgeArea().getCentre().toFloat();

        // The click asks: it names the item, its price and the balance, as the service has it.
        click (cols, *row, edge);
        auto* question = questionOver (browser);
        ASSERT_NE (question, nullptr);
        ASSERT_TRUE (browser.properties.isVisible()) << "the click selects the row";
        EXPECT_EQ (browser.properties.loadButton.getButtonText(), c.clip ? "Load Preview" : "Load");
        EXPECT_TRUE (question->getQuestion().contains (c.item)) << question->getQuestion();
        EXPECT_TRUE (question->getQuestion().contains (price)) << question->getQuestion();
        EXPECT_TRUE (pumpUntil ([&] { return question->getBalanceLine().contains (PurchaseConfirmation::credits (user.balance)); }, 20000))
            << question->getBalanceLine();
        EXPECT_TRUE (question->getBalanceLine().contains (PurchaseConfirmation::credits (user.balance - c.price) + " after"))
            << question->getBalanceLine();

        // "Cancel": nothing spent, nothing owned.
        press (question->cancelButton);
        ASSERT_TRUE (pumpUntil ([&] { return questionOver (browser) == nullptr; }, 5000));
        testhelpers::pumpMessages (300);
        EXPECT_EQ (balanceOf (user), user.balance);
        EXPECT_FALSE ((bool) row->tree.getProperty ("owned", false));

        // "Buy": the price is taken, the row and the account show it.
        click (cols, *row, edge);
        question = questionOver (browser);
        ASSERT_NE (question, nullptr);
        press (question->buyButton);
        ASSERT_TRUE (pumpUntil ([&] { return questionOver (browser) == nullptr; }, 30000));
        EXPECT_EQ (balanceOf (user), user.balance - c.price);
        EXPECT_EQ ((int) shared->userData.getProperty ("balance"), user.balance - c.price);
        EXPECT_TRUE ((bool) row->tree.getProperty ("owned", false)) << row->tree.toXmlString();
        EXPECT_EQ (PresetItem::getEdgeText (row->tree), "owned");
        EXPECT_TRUE (notices.shown ("Purchase Complete!")) << notices.joined();
        EXPECT_EQ (browser.properties.loadButton.getButtonText(), "Load") << "the details line still offers the preview";
        EXPECT_EQ (PropertiesBox::getPriceNote (browser.properties.item), "Owned");

        // Loaded at once with "Load", without searching again: the full clip, or the preset.
        click (cols, *row, { 60.0f, 10.0f });
        ASSERT_TRUE (browser.properties.isVisible());
        EXPECT_EQ (browser.properties.loadButton.getButtonText(), "Load");
        press (browser.properties.loadButton);

        if (c.clip)
        {
            ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady()
                                                 && rig.player.getClip().getFile().getFileNameWithoutExtension() == c.item; }, 20000))
                << rig.player.getClip().getFile().getFullPathName();
            EXPECT_FALSE (rig.player.holdsUnboughtPreview());
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return product.getCurrentPresetName() == c.item; }, 20000))
                << product.getCurrentPresetName();
        }

        EXPECT_EQ (balanceOf (user), user.balance - c.price) << "nothing more was spent";
    }
}

TEST_F (StoreAndService, ABoughtClipTakesTheLinksOfItsOwnRecordNotThoseOfAPresetOfTheSameNumber)
{
    // The service numbers clips and presets apart: the priced preset and the priced clip are both
    // number 2. A preset's record asked for when it was bought stays with the client for its other
    // readers, and may still be there when the clip of that number is bought and its record
    // awaited: the clip's row takes the links of its own record only, and loads the clip.
    static_assert (Catalogue::pricedPresetId == Catalogue::pricedClipId);
    const auto user = signIn();
    const auto id = juce::String (Catalogue::pricedClipId);
    ASSERT_TRUE (service.post ("presets/purchase/", { { "preset_id", id } }, user.token).isOk());
    ASSERT_TRUE (service.post ("clip/purchase/", { { "clip_id", id } }, user.token).isOk());

    auto ownedRecord = [] (const ContentService::Reply& reply, const juce::var& json)
    {
        const auto t = ContentService::record (json);
        EXPECT_TRUE ((bool) t.getProperty ("owned", false)) << reply.body;
        EXPECT_TRUE (t.getProperty ("download_link").toString().isNotEmpty()) << reply.body;
        return t;
    };

    const auto presetReply = service.post ("presets/get_preset/", { { "preset_id", id } }, user.token);
    const auto clipReply = service.post ("clip/get_audio_info/", { { "id", id } }, user.token);
    const auto presetRecord = ownedRecord (presetReply, presetReply["preset"]);
    const auto clipRecord = ownedRecord (clipReply, clipReply.json);

    playertest::PlayerRig rig;
    PresetBrowserLayout browser (&rig.player);
    auto& layout = browser.searchLayout;
    ASSERT_TRUE (searchOnline (browser, "Kick Two"));
    auto* row = rowOf (browser, "Kick Two");
    ASSERT_NE (row, nullptr);

    layout.markOwned (layout.results, Catalogue::pricedClipId, true);   // as the clip's purchase reply does
    layout.mergeOwnedRecord (presetRecord, false);

    EXPECT_NE (row->tree.getProperty ("download_link").toString(), presetRecord.getProperty ("download_link").toString())
        << "the preset's links reached the clip's row";

    layout.mergeOwnedRecord (clipRecord, true);
    EXPECT_EQ (row->tree.getProperty ("download_link").toString(), clipRecord.getProperty ("download_link").toString());

    click (layout.cols, *row, { 60.0f, 10.0f });
    press (browser.properties.loadButton);
    EXPECT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady()
                                         && rig.player.getClip().getFile().getFileNameWithoutExtension() == "Kick Two"; }, 20000))
        << rig.player.getClip().getFile().getFullPathName() << "\n" << notices.joined();
}

TEST_F (StoreAndService, BuyingAPresetMarksNoClipOrPackOfTheSameNumberOwned)
{
    // The service numbers clips, presets and packs apart: preset 2, clip 2 ("Kick Two") and audio
    // pack 2 are three items. A purchase's reply reaches every browser that shares the client, so
    // a clip browser hears that preset 2 was bought: its clip and its pack of that number stay for
    // sale, and loading the clip still gives the preview.
    static_assert (Catalogue::pricedPresetId == Catalogue::pricedClipId && Catalogue::pricedPresetId == Catalogue::pricedAudioPackId);
    signIn();

    playertest::PlayerRig rig;
    PresetBrowserLayout browser (&rig.player);
    auto& layout = browser.searchLayout;
    ASSERT_TRUE (searchOnline (browser, "Two"));
    auto* row = rowOf (browser, "Kick Two");
    ASSERT_NE (row, nullptr);

    const auto pricedPack = [&]
    {
        const juce::ScopedLock sl (resultsLock);
        return layout.results.getChildWithName ("packs").getChildWithProperty ("name", Catalogue::pricedAudioPack);
    };

    ASSERT_TRUE (pricedPack().isValid()) << layout.results.toXmlString();
    ASSERT_EQ ((int) pricedPack().getProperty ("id", -1), Catalogue::pricedAudioPackId);

    std::optional<bool> bought;
    ASSERT_TRUE (layout.client->purchasePresetInBackground (Catalogue::pricedPresetId, [&] (bool b) { bought = b; }));
    ASSERT_TRUE (pumpUntil ([&] { return bought.has_value(); }, 20000));
    ASSERT_TRUE (*bought) << notices.joined();
    ASSERT_TRUE (pumpUntil ([&] { return layout.client->getNumQueuedRequests() == 0 && ! layout.client->isConnectionRunning(); }, 20000));
    testhelpers::pumpMessages (100);

    EXPECT_FALSE ((bool) row->tree.getProperty ("owned", false)) << row->tree.toXmlString();
    EXPECT_EQ (PresetItem::getEdgeOf (row->tree), PresetItem::Edge::buy);
    EXPECT_FALSE ((bool) pricedPack().getProperty ("owned", false)) << pricedPack().toXmlString();

    click (layout.cols, *row, { 60.0f, 10.0f });
    press (browser.properties.loadButton);
    EXPECT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady() && rig.player.holdsUnboughtPreview(); }, 20000))
        << rig.player.getClip().getFile().getFullPathName() << "\n" << notices.joined();
}

TEST_F (StoreAndService, LoadOnAPricedPresetNotBoughtAsksToBuyItThenLoadsIt)
{
    const auto user = signIn();
    ParamTestProcessor processor (Catalogue::product);
    PresetBrowserLayout browser (&processor);
    ASSERT_TRUE (searchOnline (browser, "Gold"));

    auto* row = rowOf (browser, "Gold Lathe");
    ASSERT_NE (row, nullptr);
    click (browser.searchLayout.cols, *row, { 60.0f, 10.0f });
    ASSERT_TRUE (browser.properties.isVisible());

    press (browser.properties.loadButton);
    auto* question = questionOver (browser);
    ASSERT_NE (question, nullptr) << "a priced preset not bought is offered, not loaded";
    EXPECT_TRUE (question->getQuestion().contains ("Gold Lathe"));
    EXPECT_NE (processor.getCurrentPresetName(), "Gold Lathe");

    press (question->buyButton);
    ASSERT_TRUE (pumpUntil ([&] { return processor.getCurrentPresetName() == "Gold Lathe"; }, 30000));
    EXPECT_EQ (balanceOf (user), user.balance - 12);
    EXPECT_FALSE (browser.isVisible());
}

TEST_F (StoreAndService, LoadOnAClipNotBoughtLoadsAPreviewThePlayerSaysIsOneAndOffersForSale)
{
    const auto user = signIn();
    playertest::PlayerRig rig;
    PresetBrowserLayout browser (&rig.player);
    ASSERT_NE (selectRow (browser, "Snare One", "Snare One"), nullptr);

    // The button says what it loads.
    EXPECT_EQ (browser.properties.loadButton.getButtonText(), "Load Preview");
    press (browser.properties.loadButton);
    ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady() && rig.player.holdsUnboughtPreview(); }, 20000))
        << rig.player.getMeta().toXmlString();

    // The player's page says it holds a preview, and offers the clip for its price. The viewer
    // sits in a page of the editor's size, over which the question is asked.
    testhelpers::PlayerPage playerPage (rig.player);
    auto& page = playerPage.page;
    auto& viewer = playerPage.viewer;
    EXPECT_TRUE (viewer.purchaseButton.isVisible());
    EXPECT_TRUE (viewer.purchaseButton.getTooltip().contains ("3 credits")) << viewer.purchaseButton.getTooltip();
    EXPECT_TRUE (gallery::writePng (page.createComponentSnapshot (page.getLocalBounds()), "store-player-preview.png"));

    // "Purchase Audio" asks first; cancelled, nothing is spent.
    press (viewer.purchaseButton);
    auto* question = questionOver (page);
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (question->getQuestion().contains ("Snare One")) << question->getQuestion();
    pumpUntil ([&] { return question->getBalanceLine().contains (PurchaseConfirmation::credits (user.balance)); }, 10000);
    EXPECT_TRUE (gallery::writePng (page.createComponentSnapshot (page.getLocalBounds()), "store-player-question.png"));
    press (question->cancelButton);
    ASSERT_TRUE (pumpUntil ([&] { return questionOver (page) == nullptr; }, 5000));
    EXPECT_EQ (balanceOf (user), user.balance);

    // Bought: the full clip takes the preview's place and the offer goes.
    press (viewer.purchaseButton);
    question = questionOver (page);
    ASSERT_NE (question, nullptr);
    press (question->buyButton);
    ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().getFile().getFileNameWithoutExtension() == "Snare One"
                                         && rig.player.getClip().isReady(); }, 30000))
        << rig.player.getClip().getFile().getFullPathName();
    EXPECT_EQ (balanceOf (user), user.balance - 3);
    EXPECT_FALSE (rig.player.holdsUnboughtPreview());
    viewer.updateView();
    EXPECT_FALSE (viewer.purchaseButton.isVisible());
}

//==============================================================================
TEST_F (StoreAndService, AudioPackTilesDownloadTheirClipsAndAPricedOneIsBoughtFirst)
{
    const auto user = signIn();
    playertest::PlayerRig rig;

    // The browser's first search (no words) lists both clip packs.
    PresetBrowserLayout browser (&rig.player);
    auto& cols = browser.searchLayout.cols;
    ASSERT_TRUE (pumpUntil ([&]
    {
        const juce::ScopedLock sl (resultsLock);
        const auto packs = browser.searchLayout.results.getChildWithName ("packs");
        return packs.getChildWithProperty ("name", Catalogue::freeAudioPack).hasProperty ("producer")
            && packs.getChildWithProperty ("name", Catalogue::pricedAudioPack).hasProperty ("producer");
    }, 20000)) << browser.searchLayout.results.toXmlString();
    ASSERT_TRUE (pumpUntil ([&] { return ! browser.searchLayout.isParsing() && browser.searchLayout.getClient()->getNumQueuedRequests() == 0
                                         && ! browser.searchLayout.getClient()->isConnectionRunning(); }, 20000));
    cols.rebuildColumns();
    testhelpers::pumpMessages (30);

    const auto tileOf = [&] (const juce::String& name) -> PackItem*
    {
        for (auto* t : cols.packColumn.items)
            if (t->getPackName() == name)
                return t;

        return nullptr;
    };

    const auto clipsFiledFrom = [&] (const juce::String& pack)
    {
        const juce::ScopedLock sl (library->getLibraryLock());
        int n = 0;

        for (const auto& sample : library->samples)
            n += sample.getProperty ("pack").toString() == pack && (int) sample.getProperty ("id", -1) > 0
                 && juce::File (sample.getProperty ("path").toString()).existsAsFile() ? 1 : 0;

        return n;
    };

    // The free pack: its download button fetches its clips and files them under the pack. Its
    // priced clip is sold on its own, and the notice says so.
    auto* free = tileOf (Catalogue::freeAudioPack);
    ASSERT_NE (free, nullptr) << browser.searchLayout.results.toXmlString();
    click (cols, *free, { 10.0f, 10.0f });
    ASSERT_TRUE (pumpUntil ([&] { cols.packColumn.timerCallback(); return free->download.isVisible(); }, 5000));
    EXPECT_FALSE (free->isForSale());
    press (free->download);
    ASSERT_TRUE (pumpUntil ([&] { return clipsFiledFrom (Catalogue::freeAudioPack) == 1 && ! free->isDownloading(); }, 30000));
    EXPECT_TRUE (pumpUntil ([&] { return notices.startingWith ("Pack downloaded").size() == 1; }, 5000)) << notices.joined();
    EXPECT_TRUE (notices.startingWith ("Pack downloaded")[0].contains ("1 is sold on its own")) << notices.joined();
    EXPECT_TRUE (free->isPackInstalled());

    // The priced pack: its button shows the price and asks; cancelled, nothing is bought or fetched.
    auto* priced = tileOf (Catalogue::pricedAudioPack);
    ASSERT_NE (priced, nullptr);
    click (cols, *priced, { 10.0f, 10.0f });
    ASSERT_TRUE (pumpUntil ([&] { cols.packColumn.timerCallback(); return priced->download.isVisible(); }, 5000));
    EXPECT_TRUE (priced->isForSale());
    EXPECT_TRUE (priced->download.getTooltip().contains (PurchaseConfirmation::credits (Catalogue::pricedAudioPackPrice)))
        << priced->download.getTooltip();

    // Selected, the tile is grown and its buttons are in view, whatever the details line below took.
    ASSERT_TRUE (pumpUntil ([&] { return ! cols.packColumn.isTimerRunning(); }, 5000));
    const auto buttonArea = cols.packViewport.getLocalArea (&priced->download, priced->download.getLocalBounds());
    EXPECT_TRUE (cols.packViewport.getLocalBounds().contains (buttonArea)) << buttonArea.toString();

    press (priced->download);
    auto* question = questionOver (browser);
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (question->getQuestion().contains (Catalogue::pricedAudioPack));
    press (question->cancelButton);
    ASSERT_TRUE (pumpUntil ([&] { return questionOver (browser) == nullptr; }, 5000));
    testhelpers::pumpMessages (300);
    EXPECT_FALSE (priced->isDownloading());
    EXPECT_EQ (balanceOf (user), user.balance);

    // Bought on "Buy", then downloaded.
    press (priced->download);
    question = questionOver (browser);
    ASSERT_NE (question, nullptr);
    press (question->buyButton);
    ASSERT_TRUE (pumpUntil ([&] { return clipsFiledFrom (Catalogue::pricedAudioPack) == 2 && ! priced->isDownloading(); }, 30000));
    EXPECT_EQ (balanceOf (user), user.balance - Catalogue::pricedAudioPackPrice);
    EXPECT_FALSE (priced->isForSale());

    // With the service down, a download says why nothing came.
    service.stop();
    notices.clear();
    free->startPackDownload();
    EXPECT_TRUE (pumpUntil ([&] { return notices.startingWith ("The pack").size() == 1; }, 30000)) << notices.joined();
    EXPECT_TRUE (notices.get()[0].contains ("did not answer")) << notices.joined();
}

TEST_F (StoreAndService, WithTheServiceDownBrowseAudioListsTheClipsFetchedBeforeAndLoadsThem)
{
    signIn();
    playertest::PlayerRig rig;

    {
        // A clip fetched by "Load" (the free kick), then the service goes.
        PresetBrowserLayout browser (&rig.player);
        ASSERT_NE (selectRow (browser, "Kick One", "Kick One"), nullptr);
        press (browser.properties.loadButton);
        ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady(); }, 20000));
    }

    ASSERT_TRUE (pumpUntil ([&]
    {
        const juce::ScopedLock sl (library->getLibraryLock());
        return library->samples.getChildWithProperty ("id", Catalogue::freeClipId).isValid();
    }, 10000)) << "the fetched clip is filed in the library";

    service.stop();
    rig.player.resetPlayback();
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.player.hasContent(); }, 5000));

    // A new "Browse Audio": its local list holds the clip, under its pack, and "Load" loads it.
    PresetBrowserLayout browser (&rig.player);
    auto& layout = browser.searchLayout;
    ASSERT_TRUE (pumpUntil ([&]
    {
        const juce::ScopedLock sl (resultsLock);
        return layout.results.getChildWithName ("packs").getChildWithProperty ("name", Catalogue::freeAudioPack).isValid();
    }, 20000)) << layout.results.toXmlString();

    layout.cols.rebuildColumns();
    testhelpers::pumpMessages (30);
    PresetItem* row = nullptr;

    ASSERT_TRUE (pumpUntil ([&] { return (row = rowOf (browser, "Kick One")) != nullptr; }, 10000))
        << layout.cols.presetColumn.presets.toXmlString();

    click (layout.cols, *row, { 60.0f, 10.0f });
    press (browser.properties.loadButton);
    ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady(); }, 20000));
    EXPECT_EQ (rig.player.getClip().getFile().getFileNameWithoutExtension(), "Kick One");
}

//==============================================================================
TEST_F (StoreAndService, TheBrowserSaysWhenItFindsNothingWhenBothSwitchesAreOffAndWhenAPurchaseGoesUnanswered)
{
    const auto user = signIn();
    ParamTestProcessor processor (Catalogue::product);
    PresetBrowserLayout browser (&processor);
    auto& layout = browser.searchLayout;

    // A search that finds nothing says so once it is done (after the first search, which finds
    // everything).
    ASSERT_TRUE (pumpUntil ([&] { return ! layout.isParsing() && ! layout.client->isConnectionRunning()
                                         && layout.client->getNumQueuedRequests() == 0; }, 20000));
    EXPECT_TRUE (layout.getEmptyResultsText().isEmpty());
    layout.searchBox.setText ("nothing like this", juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&] { return layout.getEmptyResultsText().isNotEmpty(); }, 20000)) << layout.results.toXmlString();
    EXPECT_EQ (layout.getEmptyResultsText(), "No results for \"nothing like this\".");

    // Both switches off: the empty area says how to get results.
    press (layout.localButton);
    press (layout.onlineButton);
    ASSERT_FALSE (layout.client->query.searchLocal);
    ASSERT_FALSE (layout.client->query.searchOnline);
    EXPECT_EQ (layout.getEmptyResultsText(), "Local and Online are both off: switch one on to search.");

    press (layout.onlineButton);
    ASSERT_TRUE (searchOnline (browser, "Deep"));
    EXPECT_TRUE (layout.getEmptyResultsText().isEmpty());

    // A purchase while the service is down: the question says that nothing was bought, and why.
    auto* row = rowOf (browser, Catalogue::pricedPreset);
    ASSERT_NE (row, nullptr);
    service.stop();
    click (layout.cols, *row, row->getEdgeArea().getCentre().toFloat());
    auto* question = questionOver (browser);
    ASSERT_NE (question, nullptr);
    press (question->buyButton);
    ASSERT_TRUE (pumpUntil ([&] { return question->getState() == PurchaseConfirmation::State::failed; }, 30000));
    EXPECT_TRUE (question->getQuestion().contains ("did not answer")) << question->getQuestion();
    EXPECT_TRUE (question->cancelButton.isVisible());
    EXPECT_EQ (question->cancelButton.getButtonText(), "Close");
    EXPECT_FALSE (question->buyButton.isVisible());
    EXPECT_TRUE (notices.joined().contains ("did not answer")) << notices.joined();
    press (question->cancelButton);
    EXPECT_TRUE (pumpUntil ([&] { return questionOver (browser) == nullptr; }, 5000));
    juce::ignoreUnused (user);
}

TEST_F (StoreAndService, TheAccountPageShowsTheBalanceAndAPurchaseChangesIt)
{
    const auto user = signIn();
    UserProfileLayout page (Catalogue::product);
    page.setSize (380, 300);

    // The page asks the service for the account's record, balance included.
    ASSERT_TRUE (pumpUntil ([&] { return page.getBalanceText() == PurchaseConfirmation::credits (user.balance); }, 20000))
        << page.getBalanceText() << " " << page.getServiceMessage();

    API_Adaptor client;
    bool done = false;
    ASSERT_TRUE (client.purchaseInBackground (API_Adaptor::Purchase::preset, Catalogue::pricedPresetId,
                                              [&] (const API_Adaptor::PurchaseOutcome& o) { done = o.bought; }));
    ASSERT_TRUE (pumpUntil ([&] { return done; }, 20000));
    EXPECT_EQ (page.getBalanceText(), PurchaseConfirmation::credits (user.balance - Catalogue::pricedPresetPrice));
}

TEST_F (StoreAndService, ABalanceAnswerNeverUndoesABalanceSetWhileItWasOnItsWay)
{
    const auto user = signIn();
    API_Adaptor client;
    bool answered = false;

    // The balance is asked for; its answer (the balance before buying) comes in while this thread
    // is busy, and a purchase made meanwhile reports the balance after buying. Answers are handed
    // over on this thread, so the older one is only handled after the purchase: it leaves the
    // newer balance as it is.
    ASSERT_TRUE (client.refreshBalance ([&] { answered = true; }));
    juce::Thread::sleep (500);
    ASSERT_TRUE (client.purchasePreset (Catalogue::pricedPresetId)) << service.getLog();
    const int afterBuying = user.balance - Catalogue::pricedPresetPrice;
    ASSERT_EQ ((int) shared->userData.getProperty ("balance"), afterBuying);

    ASSERT_TRUE (pumpUntil ([&] { return answered; }, 20000));
    EXPECT_EQ ((int) shared->userData.getProperty ("balance"), afterBuying);
    EXPECT_EQ (balanceOf (user), afterBuying);

    // With no purchase meanwhile, the answer is taken.
    shared->userData.setProperty ("balance", 0, nullptr);
    answered = false;
    ASSERT_TRUE (client.refreshBalance ([&] { answered = true; }));
    ASSERT_TRUE (pumpUntil ([&] { return answered; }, 20000));
    EXPECT_EQ ((int) shared->userData.getProperty ("balance"), afterBuying);
}

//==============================================================================
TEST_F (StoreAndService, ASearchOnItsWaySaysSoWhereItsResultsWillShow)
{
    ParamTestProcessor processor (Catalogue::product);
    PresetBrowserLayout browser (&processor);
    auto& layout = browser.searchLayout;
    const auto idle = [&] { return ! layout.isParsing() && ! layout.isSearching() && ! layout.client->isConnectionRunning()
                                   && layout.client->getNumQueuedRequests() == 0; };
    ASSERT_TRUE (pumpUntil (idle, 20000));
    EXPECT_TRUE (layout.getSearchingText().isEmpty());

    // "Online" switched off and on again: the results are empty until the search's replies come.
    press (layout.onlineButton);
    ASSERT_TRUE (pumpUntil (idle, 20000));
    press (layout.onlineButton);
    EXPECT_EQ (layout.getSearchingText(), "Searching...");
    ASSERT_TRUE (pumpUntil ([&] { return layout.getSearchingText().isEmpty(); }, 20000));
    ASSERT_TRUE (pumpUntil (idle, 20000));

    // A pack tile whose items are not listed yet: its list says so until they come.
    const auto record = service.post ("presets/get_pack/", { { "id", juce::String (Catalogue::pricedPresetPackId) } });
    auto pack = ContentService::record (record.json, "pack");
    pack.removeChild (pack.getChildWithName ("presets"), nullptr);
    pack.setProperty ("name", "Listed Later", nullptr);
    layout.addPack (pack);
    layout.cols.rebuildColumns();
    testhelpers::pumpMessages (30);

    SearchCols::PackColumn::PackItem* tile = nullptr;

    for (auto* t : layout.cols.packColumn.items)
        if (t->getPackName() == "Listed Later")
            tile = t;

    ASSERT_NE (tile, nullptr);
    click (layout.cols, *tile, { 10.0f, 10.0f });
    EXPECT_TRUE (layout.cols.presetColumn.items.isEmpty());
    EXPECT_EQ (layout.getSearchingText(), "Searching...");
    EXPECT_TRUE (pumpUntil ([&] { return layout.getSearchingText().isEmpty(); }, 20000));
}

TEST_F (StoreAndService, LoadOfAClipNotHereYetSaysItIsLoadingAndTheBrowserHidesOnceItIsLoaded)
{
    playertest::PlayerRig rig;
    PresetBrowserLayout browser (&rig.player);
    ASSERT_NE (selectRow (browser, "Kick One", "Kick One"), nullptr);
    ASSERT_EQ (browser.properties.loadButton.getButtonText(), "Load");

    // Fetched first: the details line says so, and its button waits.
    press (browser.properties.loadButton);
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (browser.properties.loadButton.getButtonText(), "Loading...");
    EXPECT_FALSE (browser.properties.loadButton.isEnabled());
    EXPECT_TRUE (browser.properties.getLoadingText().contains ("Kick One")) << browser.properties.getLoadingText();

    // In the player: the browser goes, as for a clip loaded at once.
    ASSERT_TRUE (pumpUntil ([&] { return rig.player.getClip().isReady(); }, 20000));
    EXPECT_TRUE (pumpUntil ([&] { return ! browser.isVisible(); }, 5000));
    EXPECT_EQ (browser.properties.loadButton.getButtonText(), "Load");
    EXPECT_TRUE (browser.properties.getLoadingText().isEmpty());
}

TEST_F (StoreAndService, TheSpinnerTurnsWhileASearchIsOnItsWayNotForTheClientsOtherRequests)
{
    signIn();
    ParamTestProcessor processor (Catalogue::product);
    PresetBrowserLayout browser (&processor);
    auto& layout = browser.searchLayout;
    auto* client = layout.client;
    const auto idle = [&] { return ! layout.isParsing() && ! layout.isSearching() && ! client->isConnectionRunning()
                                   && client->getNumQueuedRequests() == 0; };
    ASSERT_TRUE (pumpUntil (idle, 20000));
    EXPECT_FALSE (layout.isSearchPending());

    // A purchase, and the records and packs asked for after it, keep the shared client busy; none
    // of it is a search (a local search the purchase sets off is one, for its moment).
    bool bought = false;
    ASSERT_TRUE (client->purchaseInBackground (API_Adaptor::Purchase::preset, Catalogue::pricedPresetId,
                                               [&] (const API_Adaptor::PurchaseOutcome& o) { bought = o.bought; }));

    for (int id = 1; id <= 4; ++id)
    {
        client->requestClipInfo (id, false, false);
        client->requestPackInfo (id);
        client->getPresetById (id, false);
    }

    int looksWhileBusy = 0, spunWithoutSearch = 0;

    ASSERT_TRUE (pumpUntil ([&]
    {
        if (client->isConnectionRunning() || client->getNumQueuedRequests() > 0)
            ++looksWhileBusy;

        if (layout.isSearchPending() && ! layout.isSearching() && ! layout.isParsing())
            ++spunWithoutSearch;

        return bought && looksWhileBusy > 0 && idle();
    }, 30000));

    EXPECT_EQ (spunWithoutSearch, 0) << "of " << looksWhileBusy << " looks while the client was busy";

    // A search typed: on its way until its replies are read, then no more.
    layout.searchBox.setText ("Lathe", juce::sendNotificationSync);
    EXPECT_TRUE (layout.isSearchPending());
    EXPECT_TRUE (pumpUntil ([&] { return ! layout.isSearchPending(); }, 20000));
    EXPECT_TRUE (pumpUntil (idle, 20000));
}
