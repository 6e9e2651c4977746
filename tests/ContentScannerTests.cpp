// The developers' content rescanner against the real service: the "Admin" items that start its
// jobs (only for a developer account), a preset refreshed from the service's record, presets
// exported with their data-root paths into pack_installers on the desktop, once, and zipped per
// pack, and the progress each job reports.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "NoticeRecorder.h"
#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "TestHelpers.h"

#include "browser/PresetSavePanel.h"
#include "editor/AP_Layout.h"
#include "framework/MySharedData.h"
#include "framework/InternalPluginThreads.h"
#include "framework/PresetScanner.h"
#include "framework/UserNotice.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleSheet.h"

using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;
using namespace presetfolders;

namespace
{
    // Google Test builds a new fixture for each test, so the service, the notice recorder and the
    // preset roots are set up anew each time, while sign-in data goes through the shared instance
    // and is cleared in TearDown.
    class ContentJobs : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A failed assertion here keeps the test body from running, so no job is started
            // without a service to answer it. The address is set before a test creates its
            // processors.
            ASSERT_TRUE (service.isRunning()) << service.getLog();
            API_Adaptor::setBaseAddress (service.getBaseAddress());
            notices.install();
        }

        void signOut()
        {
            testhelpers::forgetSignIn (shared->userData);
        }

        // This also runs when a test body stops at a failed ASSERT, so the account written into
        // the shared data is not carried into the next test.
        void TearDown() override
        {
            signOut();
        }

        /** Signs the developer in: a developer account here, a maker on the service. */
        void signInAsDeveloper()
        {
            // The address has to come from the default developer list, because the account check
            // at the end goes by this data. The list needs at least two entries for index 1.
            const auto email = MySharedData::getDefaultDeveloperAccounts()[1];
            auto reply = service.post ("customer/register/", { { "email", email }, { "password", "developer password" },
                                                               { "user_name", "Developer" } });
            ASSERT_TRUE (reply.isOk()) << reply.body;
            // The maker role is granted on the service, separately from the developer status known
            // here. The tests need both: one to start jobs from the menu, the other to change
            // preset records.
            ASSERT_TRUE (service.setMaker (email));

            // The id and token come from the registration reply, so these lines must follow the
            // check that it succeeded. The token is also kept in the fixture for the posts that
            // tests make directly.
            shared->userData.setProperty ("id", (int) reply["id"], nullptr);
            shared->userData.setProperty ("email", email, nullptr);
            shared->userData.setProperty ("token", reply["token"].toString(), nullptr);
            token = reply["token"].toString();
            ASSERT_TRUE (shared->isDeveloperAccount());
        }

        /** A new master processor scans its preset folders and builds its pack trees under its
            preset lock; a refresh asked meanwhile only tries that lock and does nothing. */
        static void waitForPresetScan (InternalPlugin& p)
        {
            ASSERT_TRUE (searcherHasRun (p));
        }

        /** Runs a job on the processor and waits for it to end. */
        static bool runJob (InternalPlugin& p, int job)
        {
            // The wait looks at whether the thread is running, so it relies on the start call
            // having launched it. Messages are pumped meanwhile, so work the job hands to the
            // message thread can go on. The result is false when no scanner exists or the job is
            // still running after 120000 ms; true says the thread ended, not that the job
            // succeeded.
            Preset_Scanner::startContentScanner (p, job);
            auto* scanner = Preset_Scanner::getFor (p);
            return scanner != nullptr
                && testhelpers::pumpUntil ([&] { return ! scanner->isThreadRunning(); }, 120000);
        }

        /** A preset of the product saved by the developer into a pack folder. */
        static juce::File packPreset (const juce::String& pack, const juce::String& name, float cutoff)
        {
            // A separate short-lived processor does the saving, so the processor under test meets
            // the preset as a file on disk. EXPECT is used because ASSERT cannot return from a
            // function with a result; the file is returned even if saving failed.
            ParamTestProcessor source (Catalogue::product);
            source.cutoff->setValueInUnits (cutoff);
            source.meta.setProperty ("name", name, nullptr);
            source.meta.setProperty ("pack", pack, nullptr);
            EXPECT_TRUE (source.savePreset()) << name;
            return userPresets (Catalogue::product).getChildFile (pack).getChildFile (name + ".fx");
        }

        // The product folder has an underscore here, whereas the data-root path inside a pack
        // keeps the space: Groove_Lathe/Bass/Presets/Groove Lathe/Bass.
        static juce::File productExports()
        {
            return juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                       .getChildFile ("pack_installers").getChildFile ("Groove_Lathe");
        }

        // Being declared first, the service is destroyed last, after the other members of the
        // fixture.
        ContentService service;
        testhelpers::NoticeRecorder notices;
        EmptyPresetRoots roots;
        // Holding this pointer keeps the shared data alive for the whole test, including the
        // sign-out in TearDown.
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();
        juce::String token;
    };
}

//==============================================================================
TEST_F (ContentJobs, TheAdminItemsStartJobsForDevelopersOnly)
{
    StyleSheet style;
    juce::LookAndFeel::setDefaultLookAndFeel (&style);
    ParamTestProcessor p (Catalogue::product);
    auto layout = std::make_unique<AP_Layout> (new juce::Component(), &p);

    // Anybody else: the items are not offered, and a result for one does nothing.
    shared->userData.setProperty ("email", "someone@example.com", nullptr);
    // A missing scanner is the proof that nothing started, because the scanner comes into being
    // with the first job.
    AP_Layout::handleMenuResult (AP_Layout::exportCurrentMenuId, layout.get());
    EXPECT_EQ (Preset_Scanner::getFor (p), nullptr);

    signInAsDeveloper();
    // The same route with a developer signed in creates the scanner. Its job value can be checked
    // whether or not the thread has already finished.
    AP_Layout::handleMenuResult (AP_Layout::refreshCurrentPresetMenuId, layout.get());
    ASSERT_NE (Preset_Scanner::getFor (p), nullptr);
    EXPECT_EQ (Preset_Scanner::getFor (p)->getThreadName(), "QM Content RESCANNER");
    EXPECT_EQ (Preset_Scanner::getFor (p)->job.load(), Preset_Scanner::refreshCurrentPresetJob);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! Preset_Scanner::getFor (p)->isThreadRunning(); }, 30000));

    // The rescanner's list of broken clips starts empty on the desktop.
    EXPECT_TRUE (Preset_Scanner::getFor (p)->getBrokenClipList().existsAsFile());
    EXPECT_EQ (Preset_Scanner::getFor (p)->getBrokenClipList().getSize(), 0);

    // The earlier job has ended by now, so the same processor can take another. The new job number
    // must be in place as soon as the menu handler returns; the export itself is not waited for
    // here.
    AP_Layout::handleMenuResult (AP_Layout::exportAllPacksMenuId, layout.get());
    EXPECT_EQ (Preset_Scanner::getFor (p)->job.load(), Preset_Scanner::exportAllPacksJob);

    layout.reset();
    // The style is a local, so it must stop being the default look-and-feel before it is
    // destroyed. The layout is deleted first, while the style is still in place.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (ContentJobs, RefreshCurrentPresetTakesTheServicesRecord)
{
    signInAsDeveloper();
    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);
    waitForPresetScan (p);
    // No preset is loaded: the name and id set by hand are enough for the job to find the record
    // on the service.
    p.meta.setProperty ("name", Catalogue::freePreset, nullptr);
    p.meta.setProperty ("id", Catalogue::freePresetId, nullptr);

    ASSERT_TRUE (runJob (p, Preset_Scanner::refreshCurrentPresetJob));
    // The fallback of -1 makes a missing entry fail the comparison.
    EXPECT_EQ ((int) p.getPresetEntry (Catalogue::freePreset).getProperty ("id", -1), Catalogue::freePresetId);

    // The maker changes the record on the service; the next refresh brings the change here.
    auto update = service.post ("presets/update/", { { "id", juce::String (Catalogue::freePresetId) },
                                                     { "tags", "refreshed,from,service" } }, token);
    ASSERT_TRUE (update.isOk()) << update.body;
    // This check gives the last one its meaning: a change on the service does not reach the
    // processor by itself, and the entry from the first refresh is still held.
    EXPECT_NE (p.getPresetEntry (Catalogue::freePreset).getProperty ("tags").toString(), "refreshed,from,service");

    // The second run has to replace the entry it already has, not be satisfied with it.
    ASSERT_TRUE (runJob (p, Preset_Scanner::refreshCurrentPresetJob));
    EXPECT_EQ (p.getPresetEntry (Catalogue::freePreset).getProperty ("tags").toString(), "refreshed,from,service");
}

TEST_F (ContentJobs, ASaveAfterARefreshKeepsTheRefreshedDescription)
{
    StyleSheet style;
    juce::LookAndFeel::setDefaultLookAndFeel (&style);
    signInAsDeveloper();

    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);
    waitForPresetScan (p);
    p.meta.setProperty ("name", Catalogue::freePreset, nullptr);
    p.meta.setProperty ("id", Catalogue::freePresetId, nullptr);
    // These old values make the source visible: if the refresh left the loaded preset alone, they
    // would still be there in the checks below.
    p.meta.setProperty ("tags", "old,tags", nullptr);
    p.meta.setProperty ("comments", "described here before", nullptr);

    // The maker describes the preset anew on the service.
    auto update = service.post ("presets/update/", { { "id", juce::String (Catalogue::freePresetId) },
                                                     { "tags", "refreshed,from,service" },
                                                     { "comments", "as the service describes it" } }, token);
    ASSERT_TRUE (update.isOk()) << update.body;

    ASSERT_TRUE (runJob (p, Preset_Scanner::refreshCurrentPresetJob));

    // The loaded preset shows the record, under its own name.
    EXPECT_EQ (p.getMeta().getProperty ("tags").toString(), "refreshed,from,service");
    EXPECT_EQ (p.getMeta().getProperty ("comments").toString(), "as the service describes it");
    // The pack was not set by hand above, so its value has to come from the service's record.
    EXPECT_EQ (p.getMeta().getProperty ("pack").toString(), Catalogue::freePresetPack);
    EXPECT_EQ (p.getMeta().getProperty ("name").toString(), Catalogue::freePreset);

    // The save form opens on the refreshed description, and saving writes it (once the processor
    // is idle: the form does not save over a load).
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.isBusy(); }, 10000));
    {
        // The inner block destroys the panel before the default look-and-feel is removed at the
        // end. The panel is made after the refresh, so its fields show what the job brought.
        PresetSavePanel panel (&p);
        panel.setVisible (true);
        EXPECT_EQ (panel.tagsEditor.getText(), "refreshed,from,service");
        EXPECT_EQ (panel.commentsEditor.getText(), "as the service describes it");
        // Clearing first makes sure that the notice awaited below belongs to this save.
        notices.clear();
        // A true result is not taken as the end of the save; the file is read after the notice has
        // appeared.
        ASSERT_TRUE (panel.save (false)) << panel.getLastNotice();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.shown ("Preset Saved"); }, 10000)) << notices.joined();
    }

    const auto file = userPresets (Catalogue::product).getChildFile (Catalogue::freePresetPack)
                                                      .getChildFile (juce::String (Catalogue::freePreset) + ".fx");
    ASSERT_TRUE (file.existsAsFile());
    // Reading the file back from disk checks what was written, not what the processor holds in
    // memory.
    auto saved = InternalPlugin::loadPresetFile (file);
    EXPECT_EQ (saved.getProperty ("tags").toString(), "refreshed,from,service");
    EXPECT_EQ (saved.getProperty ("comments").toString(), "as the service describes it");

    // A record of another preset leaves the loaded one as it is.
    auto other = service.post ("presets/update/", { { "id", juce::String (Catalogue::pricedPresetId) },
                                                    { "tags", "someone,else" } }, token);
    ASSERT_TRUE (other.isOk()) << other.body;
    // The fetched record updates the entry of the preset it belongs to. The loaded preset has
    // another id, so its tags must stay as the earlier refresh left them.
    p.api->getPresetById (Catalogue::pricedPresetId, true);
    EXPECT_EQ (p.getPresetEntry (Catalogue::pricedPreset).getProperty ("tags").toString(), "someone,else");
    EXPECT_EQ (p.getMeta().getProperty ("tags").toString(), "refreshed,from,service");

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (ContentJobs, ExportCurrentCopiesThePresetWithItsDataRootPathOnce)
{
    signInAsDeveloper();
    const auto lead = packPreset ("Bass", "Lead", 1200.0f);
    ASSERT_TRUE (lead.existsAsFile());

    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (p.loadPreset ("Lead", true));
    // Loading goes on after loadPreset returns, and the export takes the current preset, so the
    // test waits and then confirms the name.
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_EQ (p.getCurrentPresetName(), "Lead");

    ASSERT_TRUE (runJob (p, Preset_Scanner::exportCurrentJob));

    // The first Bass is the pack's own folder among the exports. The rest, from Presets on,
    // repeats the preset's path below the data root, so the pack can be unpacked straight into
    // one.
    const auto target = productExports().getChildFile ("Bass/Presets/Groove Lathe/Bass/Lead.fx");
    ASSERT_TRUE (target.existsAsFile()) << target.getFullPathName();
    EXPECT_EQ (target.loadFileAsString(), lead.loadFileAsString());
    EXPECT_EQ (Preset_Scanner::getFor (p)->getExportTarget (lead, "Bass"), target);

    // A second export leaves the copy there alone.
    target.replaceWithText ("exported before");
    ASSERT_TRUE (runJob (p, Preset_Scanner::exportCurrentJob));
    EXPECT_EQ (target.loadFileAsString(), "exported before");

    // The user's own presets are not exported.
    ParamTestProcessor mine (Catalogue::product);
    mine.meta.setProperty ("name", "Mine", nullptr);
    // With an ordinary address and no pack set, the preset is saved in the User folder. The job is
    // started directly, past the menu's developer check, so it is the scanner's own exclusion of
    // that folder that is tested.
    shared->userData.setProperty ("email", "someone@example.com", nullptr);
    ASSERT_TRUE (mine.savePreset());
    ASSERT_TRUE (userPresets (Catalogue::product).getChildFile ("User/Mine.fx").existsAsFile());
    ASSERT_TRUE (runJob (mine, Preset_Scanner::exportCurrentJob));
    EXPECT_FALSE (productExports().getChildFile ("User").exists());
}

TEST_F (ContentJobs, ExportAllPacksZipsEachPackButTheUsersAndReportsProgress)
{
    signInAsDeveloper();

    for (auto* name : { "One", "Two", "Three", "Four" })
        packPreset ("Bass", name, 800.0f);

    packPreset ("Keys", "Rhodes", 3000.0f);
    // The address is changed just long enough to save one preset as an ordinary user, then set
    // back so that the export runs under the developer account.
    shared->userData.setProperty ("email", "someone@example.com", nullptr);
    ParamTestProcessor user (Catalogue::product);
    user.meta.setProperty ("name", "Mine", nullptr);
    ASSERT_TRUE (user.savePreset());
    shared->userData.setProperty ("email", MySharedData::getDefaultDeveloperAccounts()[1], nullptr);

    // An older installer is replaced.
    ASSERT_TRUE (productExports().getChildFile ("Bass.zip").create());
    // Plain text is not a zip archive, so if this file survived, the list of entries read further
    // down would not match.
    ASSERT_TRUE (productExports().getChildFile ("Bass.zip").replaceWithText ("old"));

    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (runJob (p, Preset_Scanner::exportAllPacksJob));

    // Presets are reported in alphabetical order with the share done before each one: index / 4
    // gives 0, 25, 50 and 75 percent, so 100 does not appear.
    EXPECT_EQ (notices.startingWith ("EXPORT - Bass"),
               juce::StringArray ("EXPORT - Bass : Four 0.0%", "EXPORT - Bass : One 25.0%",
                                  "EXPORT - Bass : Three 50.0%", "EXPORT - Bass : Two 75.0%"));
    EXPECT_TRUE (notices.startingWith ("EXPORT - User").isEmpty());

    struct Case { const char* zip; juce::StringArray entries; };
    const Case cases[] = {
        { "Bass.zip", { "Presets/Groove Lathe/Bass/Four.fx", "Presets/Groove Lathe/Bass/One.fx",
                        "Presets/Groove Lathe/Bass/Three.fx", "Presets/Groove Lathe/Bass/Two.fx" } },
        { "Keys.zip", { "Presets/Groove Lathe/Keys/Rhodes.fx" } },
    };

    for (auto& c : cases)
    {
        juce::ZipFile zip (productExports().getChildFile (c.zip));
        juce::StringArray entries;

        for (int i = 0; i < zip.getNumEntries(); ++i)
            entries.add (zip.getEntry (i)->filename);

        // The order inside the archive is not part of the check. Sorting makes the list comparable
        // with the expected ones, which are written in alphabetical order.
        entries.sort (false);
        EXPECT_EQ (entries, c.entries) << c.zip;
    }

    EXPECT_FALSE (productExports().getChildFile ("User.zip").exists());

    // The zip unpacks into another data root as that root's own preset.
    juce::ZipFile bass (productExports().getChildFile ("Bass.zip"));
    // Unpacking into an unrelated folder shows that the entry paths are relative to a data root
    // and carry no extra pack folder in front.
    const auto elsewhere = testhelpers::testHome().getChildFile ("another-root");
    ASSERT_TRUE (bass.uncompressTo (elsewhere).wasOk());
    EXPECT_EQ (elsewhere.getChildFile ("Presets/Groove Lathe/Bass/One.fx").loadFileAsString(),
               userPresets (Catalogue::product).getChildFile ("Bass/One.fx").loadFileAsString());
}

TEST_F (ContentJobs, RefreshAllPresetsReportsEachStepAndUploadsThem)
{
    signInAsDeveloper();

    for (auto* name : { "Alpha", "Beta", "Gamma" })
        packPreset ("Drums", name, 500.0f);

    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);
    // The percentages depend on the number of presets, so the job must not start until all three
    // saved files are known to the processor.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getPresetNames().size() == 3; }, 10000)) << p.getPresetNames().joinIntoString (",");

    ASSERT_TRUE (runJob (p, Preset_Scanner::refreshAllPresetsJob));
    // Here the share includes the preset being reported: 1 / 3 gives 33.3, 2 / 3 gives 66.7 and
    // the last gives 100.0, unlike the export, which starts at 0.
    EXPECT_EQ (notices.startingWith ("REFRESH - "),
               juce::StringArray ("REFRESH - Alpha 33.3", "REFRESH - Beta 66.7", "REFRESH - Gamma 100.0"));

    // Each went up to the service as the developer's.
    for (auto* name : { "Alpha", "Beta", "Gamma" })
    {
        // The service itself is asked, by name and product and with the developer's token, so an
        // entry held locally cannot satisfy the check.
        auto reply = service.post ("presets/get_preset/", { { "preset_name", name }, { "product_name", Catalogue::product } }, token);
        EXPECT_TRUE (reply.isOk()) << name << ": " << reply.body;
    }
}
