// The processor's preset traffic against the real web service (the built GrooveLatheService with
// its test catalogue): missing presets fetched, filed in their pack folder and loaded; records
// merged into the preset entries; saved presets sent and confirmed; a clip uploaded before the
// preset that uses it.

#include <gtest/gtest.h>

#include "PlayerRig.h"
#include "ContentService.h"
#include "NoticeRecorder.h"
#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"
#include "content/LibraryManager.h"
#include "ui/DisplayWindow.h"

using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;
using namespace presetfolders;

namespace
{
    class ProcessorAndService : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (service.isRunning()) << service.getLog();
            API_Adaptor::setBaseAddress (service.getBaseAddress());
            shared = MySharedData::getInstance();
            notices.install();
        }

        void TearDown() override
        {
            shared->userData.removeAllProperties (nullptr);
        }

        /** Signs a new user in as the program does: the account data holds the token. */
        ContentService::User signIn()
        {
            auto user = service.registerUser();
            EXPECT_TRUE (user.isValid()) << service.getLog();
            testhelpers::keepSignIn (shared->userData, user);
            return user;
        }

        /** A preset the library knows from the service (as a search would have listed it). */
        void knownToTheLibrary (const juce::String& name, int id)
        {
            auto* library = shared->getLibraryManager();
            ASSERT_NE (library, nullptr);
            library->waitForReader();

            juce::ValueTree entry ("Preset");
            entry.setProperty ("name", name, nullptr);
            entry.setProperty ("id", id, nullptr);
            const juce::ScopedLock sl (library->getLibraryLock());
            library->getPresetsTree (Catalogue::product).appendChild (entry, nullptr);
        }

        ContentService service;
        testhelpers::NoticeRecorder notices;
        EmptyPresetRoots roots;
        std::shared_ptr<MySharedData> shared;
    };
}

//==============================================================================
TEST_F (ProcessorAndService, AMissingPresetIsFetchedFiledInItsPackAndLoaded)
{
    knownToTheLibrary (Catalogue::freePreset, Catalogue::freePresetId);
    ParamTestProcessor p (Catalogue::product);

    EXPECT_FALSE (p.loadPreset (Catalogue::freePreset, false)) << "no file here yet: it is asked for";
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getCurrentPresetName() == Catalogue::freePreset; }, 10000));
    ASSERT_TRUE (waitForLoad (p));

    // The request named no pack, so the file came into the product folder; its own tree named
    // the pack it was then moved into.
    const auto filed = userPresets (Catalogue::product).getChildFile (Catalogue::freePresetPack)
                                                       .getChildFile (juce::String (Catalogue::freePreset) + ".fx");
    EXPECT_TRUE (filed.existsAsFile());
    EXPECT_FALSE (userPresets (Catalogue::product).getChildFile (juce::String (Catalogue::freePreset) + ".fx").exists());
    EXPECT_EQ (p.getMeta().getProperty ("pack").toString(), Catalogue::freePresetPack);
}

TEST_F (ProcessorAndService, APresetTheServiceRefusesIsNeitherWrittenNorLoaded)
{
    signIn(); // signed in, but the priced preset is not bought
    knownToTheLibrary (Catalogue::pricedPreset, Catalogue::pricedPresetId);
    ParamTestProcessor p (Catalogue::product);

    EXPECT_FALSE (p.loadPreset (Catalogue::pricedPreset, false));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! notices.get().isEmpty(); }, 10000))
        << "the service's refusal is shown";
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! p.api->isDownloading ({}); }, 10000));
    testhelpers::pumpMessages (100);

    EXPECT_EQ (p.getCurrentPresetName(), "");

    for (const auto& e : juce::RangedDirectoryIterator (userPresets (Catalogue::product).getParentDirectory(), true, "*", juce::File::findFiles))
        ADD_FAILURE() << "written: " << e.getFile().getFullPathName();
}

TEST_F (ProcessorAndService, RefreshMergesTheServicesRecordIntoThePresetsEntry)
{
    const auto user = signIn();
    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);

    // By name: the loaded preset knows no id yet.
    p.changeMeta ([] (juce::ValueTree& m) { m.setProperty ("name", Catalogue::pricedPreset, nullptr); });
    p.refreshPresetFromServer (true);

    auto entry = p.getPresetEntry (Catalogue::pricedPreset);
    EXPECT_EQ ((int) entry.getProperty ("id"), Catalogue::pricedPresetId);
    EXPECT_EQ (entry.getProperty ("pack").toString(), Catalogue::freePresetPack);
    EXPECT_EQ ((int) entry.getProperty ("price"), Catalogue::pricedPresetPrice);
    EXPECT_FALSE ((bool) entry.getProperty ("owned", false));

    // Bought: the purchase's balance lands in the account data, and by id the record now says owned.
    ASSERT_TRUE (p.api->purchasePreset (Catalogue::pricedPresetId));
    EXPECT_EQ ((int) shared->userData.getProperty ("balance"), user.balance - Catalogue::pricedPresetPrice);

    p.changeMeta ([] (juce::ValueTree& m) { m.setProperty ("id", Catalogue::pricedPresetId, nullptr); });
    p.refreshPresetFromServer (true);
    EXPECT_TRUE ((bool) entry.getProperty ("owned", false));
    EXPECT_FALSE (entry.hasProperty ("download_link")) << "a link to the preset file itself is not kept";
    EXPECT_EQ (p.api->getNumResponses(), 0);
}

TEST_F (ProcessorAndService, ASavedPresetSentToTheServiceComesBackAsSaved)
{
    ParamTestProcessor p (Catalogue::product);
    p.meta.setProperty ("name", "My Groove", nullptr);
    p.meta.setProperty ("tags", "mine", nullptr);
    ASSERT_TRUE (p.savePreset());
    const auto file = p.getUserPresetFile ("My Groove");
    ASSERT_TRUE (file.existsAsFile());

    // Nobody signed in: the service refuses, and nothing is merged or confirmed.
    p.uploadAsset (true);
    p.api->uploadPreset (p.getMeta(), file, true);
    EXPECT_FALSE (p.getPresetEntry ("My Groove").hasProperty ("id"));
    EXPECT_FALSE (notices.shown ("Preset Saved"));

    const auto user = signIn();
    p.uploadAsset (true);
    p.api->uploadPreset (p.getMeta(), file, false); // queued, as the save panel sends it
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.shown ("Preset Saved"); }, 10000));

    const int id = p.getPresetEntry ("My Groove").getProperty ("id", -1);
    EXPECT_GT (id, 0);

    const auto record = service.post ("presets/get_preset/", { { "preset_name", "My Groove" },
                                                               { "product_name", Catalogue::product } }, user.token);
    ASSERT_TRUE (record.isOk()) << record.body;
    EXPECT_EQ ((int) record["preset"].getProperty ("id", -1), id);
    EXPECT_EQ (record["preset"].getProperty ("tags", {}).toString(), "mine");
}

TEST_F (ProcessorAndService, TheSamplePlayersClipGoesUpBeforeItsPreset)
{
    signIn();
    playertest::PlayerRig rig (4800);
    ASSERT_TRUE (rig.clipFile.existsAsFile());

    auto clipOnService = [&]
    {
        return service.post ("clip/get_audio_info/", { { "filename", rig.clipFile.getFileName() } });
    };

    EXPECT_EQ (clipOnService().status, 404);

    // Asked to wait, the upload is answered before the call returns.
    rig.player.uploadAsset (true);
    const auto clip = clipOnService();
    ASSERT_TRUE (clip.isOk()) << clip.body;
    EXPECT_EQ (clip["filename"].toString(), rig.clipFile.getFileName());
}

TEST_F (ProcessorAndService, ThePacksOfThePresetEntriesAreMadeKnownToTheLibrary)
{
    auto* library = shared->getLibraryManager();
    ASSERT_NE (library, nullptr);
    library->waitForReader();

    ParamTestProcessor p (Catalogue::product);

    for (auto [name, pack] : { std::pair ("Init Lathe", Catalogue::freePresetPack), std::pair ("Kick Lathe", Catalogue::freePresetPack),
                               std::pair ("Loose One", ""), std::pair ("Lost One", "Nowhere Pack") })
        p.getPresetEntry (name).setProperty ("pack", pack, nullptr);

    // A pack record the processor's own client was sent is in the tree it gives back.
    p.api->storeResponse (API_Adaptor::makeUrl ("presets/get_pack/"),
                          R"({"name": "Priced Presets", "id": 4, "presets": ["Gold Lathe"]})", 1);
    const auto packs = p.getPacksTree();
    EXPECT_EQ (packs, p.packs);
    EXPECT_EQ ((int) packs.getChildWithName ("Priced Presets").getProperty ("id"), 4);

    // The library has an entry for each named pack, with its "presets", and asks the service
    // about it: the known pack's record comes back with its id and its presets (merged as an
    // entry of its own in place of the one made by name, so it is looked up again).
    {
        const juce::ScopedLock sl (library->getLibraryLock());
        EXPECT_TRUE (library->findChildWithProperty ("name", "Nowhere Pack").getChildWithName ("presets").isValid());
    }

    auto packOf = [&] (const juce::String& name) { return library->getOrAddPresetPack (Catalogue::product, name); };
    ASSERT_TRUE (packOf (Catalogue::freePresetPack).getChildWithName ("presets").isValid());
    ASSERT_TRUE (packOf ("Nowhere Pack").getChildWithName ("presets").isValid());

    EXPECT_TRUE (testhelpers::pumpUntil ([&]
    {
        const juce::ScopedLock sl (library->getLibraryLock());
        return (int) packOf (Catalogue::freePresetPack).getProperty ("id", -1) == Catalogue::freePresetPackId;
    }, 10000));

    const juce::ScopedLock sl (library->getLibraryLock());
    EXPECT_TRUE (packOf (Catalogue::freePresetPack).getChildWithName ("presets").getChildWithProperty ("name", Catalogue::freePreset).isValid());
    EXPECT_EQ ((int) packOf ("Nowhere Pack").getProperty ("id", -1), -1) << "the service knows no such pack";
    EXPECT_FALSE (packOf ("").isValid());
}
