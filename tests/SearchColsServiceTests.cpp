// The browser's result columns against the real service program (tests/ContentService.h): items
// bought from a row (after a yes to the question it asks), a pack downloaded from its tile,
// presets and clips loaded by a double-click, previews played and stopped, and pack artwork
// fetched from the service.

#include <gtest/gtest.h>

#include "PlayerRig.h"
#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "StoreFixture.h"

#include "browser/AudioPlayer.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SearchLayout.h"
#include "browser/SearchCols.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "framework/MySharedData.h"
#include "engine/AudioClip.h"
#include "framework/UserNotice.h"
#include "ui/DisplayWindow.h"

using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;
using PackItem = SearchCols::PackColumn::PackItem;
using PresetItem = SearchCols::PresetColumn::PresetItem;
using namespace presetfolders;
using testhelpers::click;

namespace
{
    // Adds to the store fixture the steps these tests share: fetching a record as the service
    // gives it, filing it in the columns, clicking on it, answering the purchase question, and
    // telling when the client has finished its work.
    class ColumnsAndService : public testhelpers::StoreFixture
    {
    protected:
        // Sent without a token, so the record is what a caller who is not signed in gets. A failed
        // reply is reported by EXPECT and the helper still returns, so tests check the properties
        // they depend on before using them.
        juce::ValueTree clipRecord (int id) const
        {
            const auto reply = service.post ("clip/get_audio_info/", { { "id", juce::String (id) } });
            EXPECT_TRUE (reply.isOk()) << reply.body;
            return ContentService::record (reply.json);
        }

        // Also sent without a token, so "owned" does not reflect what the signed-in user has
        // bought. To see that, ask again with the user's token. The record sits under "preset"
        // here, whereas a clip's reply is the record itself.
        juce::ValueTree presetRecord (int id) const
        {
            const auto reply = service.post ("presets/get_preset/", { { "preset_id", juce::String (id) } });
            EXPECT_TRUE (reply.isOk()) << reply.body;
            return ContentService::record (reply["preset"]);
        }

        /** A pack's record as the service gives it to the user of the token (owned or not). */
        juce::ValueTree packRecord (const char* endpoint, int id, const juce::String& token = {}) const
        {
            // The token decides whose view of the pack comes back. Left out, it is an empty string
            // and the pack is described as to a caller who is not signed in.
            const auto reply = service.post (endpoint, { { "id", juce::String (id) } }, token);
            EXPECT_TRUE (reply.isOk()) << reply.body;
            auto pack = ContentService::record (reply.json, "pack");
            pack.removeChild (pack.getChildWithName ("presets"), nullptr); // names only; the items come below
            return pack;
        }

        /** Shows one pack with its items in the columns, as the search layout files them. */
        juce::ValueTree show (SearchCols& cols, juce::ValueTree pack, std::initializer_list<juce::ValueTree> items)
        {
            // The service's own "presets" child was removed in packRecord, so this usually makes a
            // fresh list. A ValueTree is a handle to shared data, so the items also appear in the
            // tree the caller holds.
            auto list = pack.getOrCreateChildWithName ("presets", nullptr);

            for (auto i : items)
                list.appendChild (i, nullptr);

            // The pack is added after those already in the results and replaces none of them. A
            // test that calls this twice must select the second pack itself to see its rows.
            cols.results.getOrCreateChildWithName ("packs", nullptr).appendChild (pack, nullptr);
            cols.setSize (600, 400);
            // The size is set before this rebuild, so the tiles and rows are laid out with a real
            // width. The tests compute the right edge of a row from it.
            cols.rebuildColumns();
            testhelpers::pumpMessages (30);
            return pack;
        }

        // Calls the columns' handler directly, with the target as the event's component, and sends
        // no single click first. At x = 60 the point is clear of both the preview icon at the left
        // and the buying area at the right edge.
        static void doubleClick (SearchCols& cols, juce::Component& target)
        {
            cols.mouseDoubleClick (testhelpers::mouseEventAt (target, { 60.0f, 10.0f }));
        }

        /** Answers the question a buying click asks with a click on "Buy". */
        static void sayBuy (SearchCols& cols)
        {
            auto* question = PurchaseConfirmation::findOver (cols.getQuestionHost());
            // A failed ASSERT leaves this helper but not the test that called it. The caller then
            // goes on to its own wait, which runs out, so the first message in the log is the one
            // to read.
            ASSERT_NE (question, nullptr) << "the click asked nothing";
            // Held as a juce::Component because the mouse handlers are public there, while
            // juce::Button makes them protected.
            juce::Component& button = question->buyButton;
            const auto centre = button.getLocalBounds().getCentre().toFloat();
            // A button fires when the mouse is released over it, so both halves of the click are
            // sent, at the same point inside its bounds.
            button.mouseDown (testhelpers::mouseEventAt (button, centre));
            button.mouseUp (testhelpers::mouseEventAt (button, centre));
        }

        // A file that exists on disk does not show that the client is done with it. Tests that
        // wait for a download therefore ask for the file and for this, before they read, change or
        // delete the file.
        bool idle (API_Adaptor& client) const
        {
            return client.getNumQueuedRequests() == 0 && ! client.isConnectionRunning() && client.getNumUnfinishedDownloads() == 0;
        }
    };
}

//==============================================================================
TEST_F (ColumnsAndService, TheRightEdgeOfARowBuysOnAYesAndAShortBalanceIsRefused)
{
    const auto user = signIn();
    ParamTestProcessor processor (Catalogue::product);
    SearchCols cols (&processor);
    auto* client = cols.client;
    ASSERT_NE (client, nullptr);

    // The priced presets' rows, with a local file for their content (a preview already fetched).
    const auto previewLink = clipRecord (Catalogue::freeClipId).getProperty ("preview_link").toString();
    // The free clip's preview link is lent to both presets below, so one local file stands for the
    // content of both rows.
    ASSERT_TRUE (previewLink.isNotEmpty());
    auto deep = presetRecord (Catalogue::pricedPresetId);
    auto gold = presetRecord (3);
    // The default is true, so a record with no "owned" property at all fails here too. The
    // purchase below means something only if the service says plainly that the preset is not
    // owned.
    ASSERT_FALSE ((bool) deep.getProperty ("owned", true));
    deep.setProperty ("preview_link", previewLink, nullptr);
    gold.setProperty ("preview_link", previewLink, nullptr);

    // The client maps the link to the place where a download of it would be stored. A file written
    // there counts as fetched content; its text is no audio, which does not matter because nothing
    // in this test plays it.
    const auto local = client->getLocalFileForUrl (juce::URL (previewLink), false);
    ASSERT_TRUE (local.getParentDirectory().createDirectory());
    ASSERT_TRUE (local.replaceWithText ("fetched before"));

    show (cols, juce::ValueTree ("pack").setProperty ("name", Catalogue::freePresetPack, nullptr), { deep, gold });
    ASSERT_EQ (cols.presetColumn.items.size(), 2);
    auto* deepRow = cols.presetColumn.items[0];
    // A point 8 pixels in from the right, inside the area that buys. The same x serves for the
    // later rows, since each row is as wide as the column.
    const float rightEdge = (float) deepRow->getWidth() - 8.0f;

    // A click elsewhere on the row buys nothing.
    click (cols, *deepRow, { 60.0f, 10.0f });
    EXPECT_EQ (balanceOf (user), user.balance);

    // The purchase is asked about, then answered in the background, with a notice.
    const int noticesFirst = notices.get().size();
    click (cols, *deepRow, { rightEdge, 10.0f });
    EXPECT_EQ (balanceOf (user), user.balance) << "nothing is spent before the yes";
    sayBuy (cols);
    // Notices pile up over the test, so the wait is for their number to pass the count taken
    // before the click. Waiting for any notice at all could be satisfied by an earlier one.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() > noticesFirst; }, 30000));
    // The user record keeps the balance from signing in, so expected amounts are worked out from
    // it. Both the amount at the service and the copy in the shared user data must have gone down
    // by the price.
    EXPECT_EQ (balanceOf (user), user.balance - Catalogue::pricedPresetPrice);
    EXPECT_EQ ((int) shared->userData.getProperty ("balance"), user.balance - Catalogue::pricedPresetPrice);
    EXPECT_TRUE (notices.shown ("Purchase Complete!")) << notices.joined();

    // Asked with the user's token this time, because presetRecord sends none and would not show
    // this user's purchase.
    const auto bought = service.post ("presets/get_preset/", { { "preset_id", juce::String (Catalogue::pricedPresetId) } }, user.token);
    EXPECT_TRUE ((bool) bought["preset"].getProperty ("owned", false)) << bought.body;

    // Too little left for the next one: the service's refusal is shown and nothing is taken.
    ASSERT_TRUE (service.setBalance (user.email, 5));
    const int noticesBefore = notices.get().size();
    click (cols, *cols.presetColumn.items[1], { rightEdge, 10.0f });
    sayBuy (cols);
    // This count was taken after the first purchase had given its notice, so the growth can come
    // only from the second attempt.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() > noticesBefore; }, 30000));
    EXPECT_TRUE (notices.shown ("Insufficient balance"));
    EXPECT_EQ (balanceOf (user), 5);

    // The question stays, saying why nothing was bought; closed, it goes.
    auto* question = PurchaseConfirmation::findOver (cols.getQuestionHost());
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (question->getQuestion().contains ("Insufficient balance")) << question->getQuestion();
    // The question may outlive this call for a few messages, so the test waits until the host no
    // longer has one and does not use the pointer again.
    question->cancel();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return PurchaseConfirmation::findOver (cols.getQuestionHost()) == nullptr; }, 5000));

    // The right edge of a free item, whose content is not here, fetches it (and buys nothing).
    local.deleteFile();
    auto init = presetRecord (Catalogue::freePresetId);
    init.setProperty ("preview_link", previewLink, nullptr);
    const auto freePack = show (cols, juce::ValueTree ("pack").setProperty ("name", "Free", nullptr), { init });
    // The first pack is still selected after the second was added, so the new one is selected and
    // the columns rebuilt. Without this, row 0 would still be the priced preset; the name check
    // below guards against that.
    cols.packColumn.selectPack (freePack);
    cols.rebuildColumns();
    auto* initRow = cols.presetColumn.items[0];
    ASSERT_EQ (initRow->tree.getProperty ("name").toString(), Catalogue::freePreset);
    click (cols, *initRow, { rightEdge, 10.0f });
    EXPECT_EQ (PurchaseConfirmation::findOver (cols.getQuestionHost()), nullptr);
    // The file was deleted above, so its return shows that the click fetched it. The client must
    // also be idle before the balance is read and the file is deleted again.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return local.existsAsFile() && idle (*client); }, 20000));
    EXPECT_EQ (balanceOf (user), 5);
    local.deleteFile();
}

TEST_F (ColumnsAndService, APricedPresetWithNothingToFetchIsBoughtFromItsRowsRightEdge)
{
    // As the service lists it: a priced preset without a sample has no link at all until bought.
    const auto user = signIn();
    ParamTestProcessor processor (Catalogue::product);
    SearchCols cols (&processor);
    ASSERT_NE (cols.client, nullptr);

    auto deep = presetRecord (Catalogue::pricedPresetId);
    // This is the condition under test: no content address, so there is nothing to download and no
    // local file to look for. Unlike the test before, no preview link is lent to the record.
    ASSERT_TRUE (SearchCols::PresetColumn::PresetItem::getContentUrl (deep).isEmpty()) << deep.toXmlString();

    show (cols, juce::ValueTree ("pack").setProperty ("name", Catalogue::freePresetPack, nullptr), { deep });
    ASSERT_EQ (cols.presetColumn.items.size(), 1);
    auto* row = cols.presetColumn.items[0];

    const int noticesBefore = notices.get().size();
    // The purchase question must come up although the row has no content address. If the click
    // were taken for a download, sayBuy would find no question and fail.
    click (cols, *row, { (float) row->getWidth() - 8.0f, 10.0f });
    sayBuy (cols);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() > noticesBefore; }, 30000));
    EXPECT_EQ (balanceOf (user), user.balance - Catalogue::pricedPresetPrice);
    EXPECT_TRUE (notices.shown ("Purchase Complete!")) << notices.joined();
}

TEST_F (ColumnsAndService, APricedClipIsBoughtFromItsRow)
{
    const auto user = signIn();
    ParamTestProcessor processor (Catalogue::product);
    SearchCols cols (&processor);

    auto clip = clipRecord (Catalogue::pricedClipId);
    // The address comes from the same function that gives a row's content address, so the file
    // written here is in the place that belongs to this clip.
    const auto local = cols.client->getLocalFileForUrl (PresetItem::getContentUrl (clip), false);
    ASSERT_TRUE (local.getParentDirectory().createDirectory());
    ASSERT_TRUE (local.replaceWithText ("fetched before"));

    show (cols, juce::ValueTree ("pack").setProperty ("name", Catalogue::freeAudioPack, nullptr), { clip });
    auto* row = cols.presetColumn.items[0];
    click (cols, *row, { (float) row->getWidth() - 5.0f, 10.0f });
    sayBuy (cols);

    // EXPECT and not ASSERT, so the local file is deleted below even when the purchase does not go
    // through. The balance is asked of the service at each turn of the wait.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return balanceOf (user) == user.balance - Catalogue::pricedClipPrice; }, 20000));
    local.deleteFile();
}

TEST_F (ColumnsAndService, APackDownloadShowsOnItsTileAndEndsWithItsPresetsOnDiskThenOneLoads)
{
    const auto user = signIn();
    // Bought straight from the service, before the columns exist, so that the pack record fetched
    // later with the same token describes a pack the user may download.
    ASSERT_TRUE (service.post ("presets/purchase_pack/", { { "pack_id", juce::String (Catalogue::pricedPresetPackId) } }, user.token).isOk());

    ParamTestProcessor processor (Catalogue::product);
    SearchCols cols (&processor);
    cols.client->query.kind = SearchQuery::presetsAndPresetPacks;
    // With the online search off, selecting the tile aims the query but sends no search that could
    // add to the results during the test.
    cols.client->query.searchOnline = false;

    // The library knows the pack's presets, as a browser's pack entry has them filled in.
    const auto libraryPack = library->getOrAddPresetPackById (Catalogue::product, Catalogue::pricedPresetPackId);
    // The pack entry is returned before its presets are known; the library fills them in from the
    // service later. The download is started only once both are listed.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return libraryPack.getChildWithName ("presets").getNumChildren() == 2; }, 20000));

    auto pack = show (cols, packRecord ("presets/get_pack/", Catalogue::pricedPresetPackId, user.token),
                      { presetRecord (3), presetRecord (4) });
    ASSERT_EQ (cols.packColumn.items.size(), 1);
    auto* tile = cols.packColumn.items[0];
    EXPECT_FALSE (tile->isPackInstalled());
    // The tile's two buttons appear only on the selected tile, so it is clicked first.
    click (cols, *tile, { 10.0f, 10.0f });
    ASSERT_TRUE (tile->download.isVisible());
    ASSERT_TRUE (tile->view.isVisible());

    tile->download.triggerClick();

    // Two flags are needed because the end of the download looks the same as the time before it:
    // in both, isDownloading() is false.
    bool sawDownloading = false, sawProgressShown = false;

    // The wait gives false before the start (nothing seen yet), false while the download runs, and
    // true at the first turn after it, when sawDownloading is already set. triggerClick() acts
    // through a posted message, so the first turns may well come before the start.
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        if (tile->isDownloading())
        {
            sawDownloading = true;
            // Refreshed by hand so that the button states read next belong to the running
            // download. On a tile 200 wide, the button of width 20 must start at 200 / 2 - 10 =
            // 90. One turn that matches is enough.
            tile->refreshNow();

            // The running download: the cancel button, centred and small, and no explore button.
            sawProgressShown = sawProgressShown
                               || (tile->download.getToggleState() && ! tile->view.isVisible()
                                   && tile->download.getWidth() == 20
                                   && tile->download.getX() == tile->getWidth() / 2 - 10);

            // The tile is painted into a throwaway image to run its drawing code during a
            // download; the pixels are not checked.
            juce::Image image (juce::Image::ARGB, tile->getWidth(), tile->getHeight(), true);
            juce::Graphics g (image);
            tile->paintEntireComponent (g, false);
            return false;
        }

        return sawDownloading;
    }, 30000));

    EXPECT_TRUE (sawProgressShown);

    // Each preset is stored under the product's user presets, in a folder with the pack's name, as
    // the preset's name plus ".fx".
    for (auto name : { "Gold Lathe", "Silver Lathe" })
        EXPECT_TRUE (userPresets (Catalogue::product).getChildFile (Catalogue::pricedPresetPack)
                                                     .getChildFile (juce::String (name) + ".fx").existsAsFile()) << name;

    EXPECT_TRUE (tile->isPackInstalled());
    tile->refreshNow();
    EXPECT_FALSE (tile->download.getToggleState());
    EXPECT_TRUE (tile->view.isVisible());

    // A double-click on a row loads that preset into the processor.
    auto* silver = cols.presetColumn.items[1];
    // Rows follow the order in which the items were passed to show(), so row 1 is preset 4. Its
    // name is checked first, as the wait below looks for that name in the processor.
    ASSERT_EQ (silver->tree.getProperty ("name").toString(), "Silver Lathe");
    doubleClick (cols, *silver);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return processor.getCurrentPresetName() == "Silver Lathe"; }, 10000));
    EXPECT_TRUE (waitForLoad (processor));
    juce::ignoreUnused (pack);
}

TEST_F (ColumnsAndService, PressingDownloadAgainStopsARunningPackDownload)
{
    const auto user = signIn();
    ASSERT_TRUE (service.post ("presets/purchase_pack/", { { "pack_id", juce::String (Catalogue::pricedPresetPackId) } }, user.token).isOk());

    ParamTestProcessor processor (Catalogue::product);
    SearchCols cols (&processor);
    const auto libraryPack = library->getOrAddPresetPackById (Catalogue::product, Catalogue::pricedPresetPackId);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return libraryPack.getChildWithName ("presets").getNumChildren() == 2; }, 20000));

    show (cols, packRecord ("presets/get_pack/", Catalogue::pricedPresetPackId, user.token), {});
    auto* tile = cols.packColumn.items[0];

    tile->togglePackDownload();
    // Checked without pumping any messages, so the tile must count as downloading as soon as the
    // call returns. The second call depends on that to be taken as a stop.
    ASSERT_TRUE (tile->isDownloading());
    tile->togglePackDownload();
    // The running download may need a moment to notice the stop, so the end is waited for.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! tile->isDownloading(); }, 10000));
}

TEST_F (ColumnsAndService, AClipIsFetchedByADoubleClickAndLoadedIntoTheSamplePlayerWhenItArrives)
{
    // The rig's player takes the place of the preset processor, so a double-click on a row loads
    // audio into it.
    playertest::PlayerRig rig;
    SearchCols cols (&rig.player);
    cols.client->query.kind = SearchQuery::clipsAndClipPacks;

    // A free clip is everyone's: its full audio is fetched, not its preview.
    auto clip = clipRecord (Catalogue::freeClipId);
    ASSERT_TRUE (clip.hasProperty ("download_link")) << clip.toXmlString();
    show (cols, juce::ValueTree ("pack").setProperty ("name", Catalogue::freeAudioPack, nullptr), { clip });
    auto* row = cols.presetColumn.items[0];

    // The player itself says where the file for this link belongs. It must not exist yet, or the
    // double-click below would have nothing to fetch.
    const auto local = juce::File (rig.player.getPreviewFile (juce::URL (clip.getProperty ("download_link").toString()), false));
    ASSERT_FALSE (local.existsAsFile());

    doubleClick (cols, *row);
    // Ready means the file has arrived and been loaded from that one double-click; the test gives
    // no second push when the download ends.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.getClip().isReady(); }, 20000));
    EXPECT_TRUE (local.existsAsFile());
    EXPECT_EQ (rig.player.getClip().getFile(), local);

    // Here now: the next double-click loads it at once.
    rig.player.resetPlayback();
    // The player has to be empty before the second double-click. Otherwise the clip loaded first
    // would still be ready and the next wait would pass at once.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.player.hasContent(); }, 5000));
    doubleClick (cols, *row);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.getClip().isReady(); }, 20000));
    EXPECT_EQ (rig.player.getClip().getFile(), local);
}

TEST_F (ColumnsAndService, APreviewClickPlaysThroughThePreviewPlayerAndASecondStopsIt)
{
    auto* player = shared->getAudioPlayer();
    ASSERT_NE (player, nullptr);
    // No audio device drives the player here. The test prepares it and pulls the blocks itself
    // further down.
    player->prepareToPlay (512, 44100.0);

    // Previews go through the shared preview player, so the columns need no processor for them.
    SearchCols cols (nullptr);
    show (cols, juce::ValueTree ("pack").setProperty ("name", Catalogue::freeAudioPack, nullptr),
          { clipRecord (Catalogue::freeClipId), clipRecord (Catalogue::pricedClipId) });
    auto* row = cols.presetColumn.items[0];

    // Off the icon: no preview.
    click (cols, *row, { 25.0f, 10.0f });
    // A preview starts after a while and not within the click, so some time must pass before its
    // absence proves anything.
    testhelpers::pumpMessages (100);
    EXPECT_FALSE (player->isPlaying());

    click (cols, *row, { 8.0f, 10.0f });
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return player->isPlaying(); }, 20000));
    // Both rows look at the same player, so each must tell whether the sound playing is its own.
    EXPECT_TRUE (row->isPlayingThis());
    EXPECT_FALSE (cols.presetColumn.items[1]->isPlayingThis());

    float peak = 0.0f;
    juce::AudioBuffer<float> block (2, 512);

    // At most 40 blocks of 512 samples are pulled, 20480 in all or about 0.46 seconds at 44.1 kHz,
    // and fewer if the preview ends first. A peak over many blocks allows for silence at the start
    // of the sound.
    for (int i = 0; i < 40 && player->isPlaying(); ++i)
    {
        block.clear();
        player->getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
        peak = juce::jmax (peak, block.getMagnitude (0, 512));
    }

    EXPECT_GT (peak, 0.01f) << "the preview sounds";

    // Playing from the start again, then a second click on the icon stops it.
    click (cols, *row, { 8.0f, 10.0f });
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! player->isPlaying(); }, 5000));
    EXPECT_FALSE (row->isPlayingThis());
    // The player belongs to the shared data and not to this test, so it is left stopped.
    player->stop();
}

TEST_F (ColumnsAndService, APacksArtworkIsFetchedFromTheService)
{
    ParamTestProcessor processor (Catalogue::product);
    SearchCols cols (&processor);
    auto pack = show (cols, packRecord ("presets/get_pack/", Catalogue::freePresetPackId), {});
    const auto link = pack.getProperty ("image_link").toString();
    ASSERT_TRUE (link.isNotEmpty()) << pack.toXmlString();

    auto* tile = cols.packColumn.items[0];
    const auto local = cols.client->getLocalFileForUrl (juce::URL (link), false);
    // The file must be absent at first, so that its arrival can be put down to the tile's request.
    ASSERT_FALSE (local.existsAsFile());

    tile->refreshNow();
    // The first refresh finds no file, so it asks for one and notes the request. The picture is
    // loaded by a later refresh, once the file is here, and that refresh clears the note.
    EXPECT_TRUE (tile->artworkRequested);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return local.existsAsFile() && idle (*cols.client); }, 20000));

    tile->refreshNow();
    EXPECT_TRUE (tile->artwork.isValid());
    EXPECT_EQ (tile->artworkPath, local.getFullPathName());
    EXPECT_FALSE (tile->artworkRequested);

    // A truncated copy is deleted and fetched again.
    const auto whole = local.getSize();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (local.loadFileAsData (bytes));
    // Half the bytes leave a file that exists and begins correctly but stops early. The loaded
    // picture is dropped as well, so the refresh has to turn to the file again.
    local.replaceWithData (bytes.getData(), bytes.getSize() / 2);
    tile->artwork = {};
    tile->refreshNow();
    EXPECT_TRUE (tile->artworkRequested);
    // The size tells the new copy from the cut one; mere existence would not, since the cut file
    // was there already.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return local.getSize() == whole && idle (*cols.client); }, 20000));
    tile->refreshNow();
    EXPECT_TRUE (tile->artwork.isValid());
}

TEST_F (ColumnsAndService, InTheBrowserASelectionReachesTheDetailsBoxAndABoughtItemIsMarkedOwned)
{
    const auto user = signIn();
    ParamTestProcessor processor (Catalogue::product);
    PresetBrowserLayout browser (&processor);
    auto& layout = browser.searchLayout;
    auto& cols = layout.cols;
    // The columns and the search layout must share one client, because the search is set up
    // through the layout while the clicks go through the columns.
    ASSERT_EQ (cols.client, layout.getClient());

    // The online search of the layout files the service's presets; the columns show them.
    layout.client->query.searchLocal = false;
    // The synchronous notification makes the box report the change at once, as typing would, and
    // that starts the search.
    layout.searchBox.setText ("Lathe", juce::sendNotificationSync);
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        // Results are filed from another thread, so the tree is read under their lock. Until the
        // pack arrives, the lookups give invalid trees with no children, so the chain yields 0 and
        // the wait goes on.
        const juce::ScopedLock sl (resultsLock);
        const auto packs = layout.results.getChildWithName ("packs");
        return packs.getChildWithProperty ("name", Catalogue::freePresetPack).getChildWithName ("presets").getNumChildren() == 2;
    }, 20000)) << layout.results.toXmlString();

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! layout.isParsing() && idle (*layout.client); }, 20000));
    cols.rebuildColumns();
    testhelpers::pumpMessages (30);

    PackItem* tile = nullptr;

    for (auto* t : cols.packColumn.items)
        if (t->getPackName() == Catalogue::freePresetPack)
            tile = t;

    ASSERT_NE (tile, nullptr);
    EXPECT_FALSE (browser.properties.isVisible());

    // A tile: the pack is focused and shown in the details box.
    click (cols, *tile, { 10.0f, 10.0f });
    // Equal ValueTrees are handles to the same data, not merely trees with the same contents, so
    // the layout must have focused the very entry that the tile shows.
    EXPECT_EQ (layout.focused, tile->tree);
    EXPECT_TRUE (browser.properties.isVisible());
    // Selecting the pack may set off another search. The rows are looked up only after it has been
    // filed and the columns rebuilt, so the row pointer belongs to the final list.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! layout.isParsing() && idle (*layout.client); }, 20000));
    cols.rebuildColumns();

    PresetItem* deepRow = nullptr;

    for (auto* r : cols.presetColumn.items)
        if (r->tree.getProperty ("name").toString() == Catalogue::pricedPreset)
            deepRow = r;

    ASSERT_NE (deepRow, nullptr) << cols.presetColumn.presets.toXmlString();

    // A row: the item is focused. Its right edge, with its content here, buys it.
    const auto previewLink = clipRecord (Catalogue::freeClipId).getProperty ("preview_link").toString();
    deepRow->tree.setProperty ("preview_link", previewLink, nullptr);
    const auto local = cols.client->getLocalFileForUrl (juce::URL (previewLink), false);
    local.getParentDirectory().createDirectory();
    local.replaceWithText ("fetched before");

    click (cols, *deepRow, { 60.0f, 10.0f });
    EXPECT_EQ (layout.focused, deepRow->tree);
    EXPECT_TRUE (browser.properties.isVisible());

    click (cols, *deepRow, { (float) deepRow->getWidth() - 5.0f, 10.0f });
    sayBuy (cols);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return balanceOf (user) == user.balance - Catalogue::pricedPresetPrice; }, 30000));
    EXPECT_EQ (balanceOf (user), user.balance - Catalogue::pricedPresetPrice);
    // The service takes the money before the client has handled the reply, so the mark on the
    // row's own tree is waited for separately.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return (bool) deepRow->tree.getProperty ("owned", false); }, 10000))
        << deepRow->tree.toXmlString();

    // Owned: the right edge buys it no second time.
    click (cols, *deepRow, { (float) deepRow->getWidth() - 5.0f, 10.0f });
    EXPECT_EQ (balanceOf (user), user.balance - Catalogue::pricedPresetPrice);

    // A double-click on a preset hides the browser.
    doubleClick (cols, *deepRow);
    EXPECT_FALSE (browser.isVisible());
    local.deleteFile();
}
