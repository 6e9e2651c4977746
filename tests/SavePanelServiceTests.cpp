// The full save form against the real service: a signed-in user's save written here and sent up
// (then found by the service's search as the user's), the form closed to anybody signed out, an
// upload the service refuses for want of a valid token (saved here, and the user told why), and
// the preset's record asked for when the form opens on a preset the service has not described.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "NoticeRecorder.h"
#include "GalleryOutput.h"
#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "TestHelpers.h"

#include "browser/PresetSavePanel.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleSheet.h"

using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;
using namespace presetfolders;

namespace
{
    class SaveAndShare : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (service.isRunning()) << service.getLog();
            API_Adaptor::setBaseAddress (service.getBaseAddress());
            juce::LookAndFeel::setDefaultLookAndFeel (&style);
            notices.install();
        }

        void signOut()
        {
            testhelpers::forgetSignIn (shared->userData);
        }

        void TearDown() override
        {
            signOut();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        /** Signs a user in as the program does: the account data holds the record and the token. */
        ContentService::User signIn (const juce::String& token = {})
        {
            auto user = service.registerUser ("Night Owl");
            EXPECT_TRUE (user.isValid()) << service.getLog();
            testhelpers::keepSignIn (shared->userData, user, token);
            shared->userData.setProperty ("userId", user.id, nullptr);
            return user;
        }

        /** The service's search for a preset of the product: the records found. */
        juce::Array<juce::var> search (const juce::String& text, const juce::String& token = {})
        {
            auto reply = service.post ("presets/get_presets/", { { "product_name", Catalogue::product }, { "search", text } }, token);
            EXPECT_TRUE (reply.isOk()) << reply.body;

            if (auto* found = reply["presets"].getArray())
                return *found;

            return {};
        }

        static juce::Image snapshot (juce::Component& c)
        {
            juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
            juce::Graphics g (image);
            c.paintEntireComponent (g, false);
            return image;
        }

        ContentService service;
        testhelpers::NoticeRecorder notices;
        EmptyPresetRoots roots;
        StyleSheet style;
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();
    };
}

//==============================================================================
TEST_F (SaveAndShare, ASignedInUsersSaveIsWrittenHereAndFoundOnTheService)
{
    const auto user = signIn();
    ParamTestProcessor p (Catalogue::product);
    PresetSavePanel panel (&p);
    panel.setVisible (true);

    EXPECT_EQ (panel.getWidth(), 300);
    EXPECT_EQ (panel.getHeight(), 420);
    ASSERT_NE (panel.userBox, nullptr);
    EXPECT_EQ (panel.userBox->getBounds(), juce::Rectangle<int> (10, 420 - 104, 280, 100));
    EXPECT_EQ (panel.userBox->nameEditor.getText(), "Night Owl") << "the author is the signed-in user";
    EXPECT_TRUE (panel.saveButton.isEnabled());

    panel.nameEditor.setText ("Midnight Shuffle", false);
    panel.tagsEditor.setText ("late, swing", false);
    panel.commentsEditor.setText ("brushes only", false);
    gallery::writePng (snapshot (panel), "save-panel-signed-in.png");

    panel.saveButton.triggerClick();

    const auto file = userPresets (Catalogue::product).getChildFile ("User").getChildFile ("Midnight Shuffle.fx");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return file.existsAsFile(); })) << "saved here first";
    EXPECT_FALSE (panel.isVisible());

    // The service's answer completes the preset's record and the user hears of it.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.shown ("Preset Saved"); }, 10000)) << notices.joined();
    const int id = p.getPresetEntry ("Midnight Shuffle").getProperty ("id", -1);
    EXPECT_GT (id, 0);

    // Anybody searching the service finds it, as this user's.
    const auto found = search ("Midnight");
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ ((int) found[0].getProperty ("id", -1), id);
    EXPECT_EQ (found[0].getProperty ("user_name", {}).toString(), "Night Owl");
    EXPECT_EQ ((int) found[0].getProperty ("userId", -1), user.id);
    EXPECT_EQ (found[0].getProperty ("tags", {}).toString(), "late,swing");
    EXPECT_EQ (found[0].getProperty ("comments", {}).toString(), "brushes only");

    // Saved again under the same name, it replaces its record on the service instead of adding one.
    PresetSavePanel again (&p);
    again.setVisible (true);
    again.tagsEditor.setText ("late, swing, brushes", false);
    notices.clear();
    ASSERT_TRUE (again.save (false));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.shown ("Preset Saved"); }, 10000));
    const auto foundAgain = search ("Midnight");
    ASSERT_EQ (foundAgain.size(), 1);
    EXPECT_EQ ((int) foundAgain[0].getProperty ("id", -1), id);
    EXPECT_EQ (foundAgain[0].getProperty ("tags", {}).toString(), "late,swing,brushes");
}

TEST_F (SaveAndShare, NobodySignedInNothingSaved)
{
    ParamTestProcessor p (Catalogue::product);
    PresetSavePanel panel (&p);
    panel.setVisible (true);

    EXPECT_FALSE (panel.saveButton.isEnabled());
    EXPECT_FALSE (panel.canSave());
    EXPECT_EQ (panel.saveButton.getTooltip(), PresetSavePanel::signInNotice);
    gallery::writePng (snapshot (panel), "save-panel-signed-out.png");

    // A click on the disabled button does nothing; a save asked for all the same is refused.
    panel.nameEditor.setText ("Lonely", false);
    panel.saveButton.triggerClick();
    testhelpers::pumpMessages (100);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_FALSE (panel.save (false));
    EXPECT_EQ (panel.getLastNotice(), PresetSavePanel::signInNotice);
    EXPECT_FALSE (userPresets (Catalogue::product).exists());

    // Signing in while the form is open opens it for saving; signing out closes it again.
    signIn();
    EXPECT_TRUE (panel.saveButton.isEnabled());
    EXPECT_EQ (panel.userBox->nameEditor.getText(), "Night Owl");

    shared->userData.removeProperty ("id", nullptr);
    EXPECT_FALSE (panel.saveButton.isEnabled());
}

TEST_F (SaveAndShare, AnUploadRefusedForWantOfAValidTokenIsSavedHereAndSaysWhy)
{
    struct Case { const char* label; juce::String token; };
    const Case cases[] = {
        { "a token the service never gave", juce::String::repeatedString ("ab", 32) },
        { "no token at all",                "" },
    };

    for (const auto& c : cases)
    {
        signIn (c.token.isNotEmpty() ? c.token : juce::String ("x"));

        if (c.token.isEmpty())
            shared->userData.removeProperty ("token", nullptr);

        notices.clear();
        ParamTestProcessor p (Catalogue::product);
        PresetSavePanel panel (&p);
        panel.setVisible (true);
        const auto name = juce::String ("Refused ") + juce::String (&c - cases);
        panel.nameEditor.setText (name, false);
        ASSERT_TRUE (panel.save (false)) << c.label;

        EXPECT_TRUE (userPresets (Catalogue::product).getChildFile ("User").getChildFile (name + ".fx").existsAsFile()) << c.label;

        const juce::String told ("Preset saved here, not uploaded: Please sign in.");
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return notices.shown (told); }, 10000)) << c.label << ": " << notices.joined();
        EXPECT_FALSE (notices.shown ("Preset Saved")) << c.label;
        EXPECT_FALSE (p.getPresetEntry (name).hasProperty ("id")) << c.label;
        EXPECT_TRUE (search (name).isEmpty()) << c.label;

        signOut();
    }
}

TEST_F (SaveAndShare, OpeningOnAPresetTheServiceHasNotDescribedAsksForItsRecord)
{
    signIn();
    ParamTestProcessor p (Catalogue::product);
    p.setAsMasterProcessor (true);   // the processor that faces the service
    p.meta.setProperty ("name", Catalogue::freePreset, nullptr);
    ASSERT_FALSE (p.getPresetEntry (Catalogue::freePreset).hasProperty ("id"));

    PresetSavePanel panel (&p);
    EXPECT_EQ ((int) p.getPresetEntry (Catalogue::freePreset).getProperty ("id", -1), Catalogue::freePresetId)
        << "the record came while the form opened";

    // A preset the service described already (it has an author) is not asked for again.
    auto entry = p.getPresetEntry (Catalogue::freePreset);
    entry.setProperty ("tags", "changed here", nullptr);
    p.meta.setProperty ("userId", 0, nullptr);
    PresetSavePanel second (&p);
    EXPECT_EQ (p.getPresetEntry (Catalogue::freePreset).getProperty ("tags").toString(), "changed here");
}
