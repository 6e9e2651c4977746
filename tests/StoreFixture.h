#pragma once

// A test of the store against the real service program (tests/ContentService.h): the client
// pointed at it and the shared account handle in place as the program's processors leave it, the
// content library loaded and the notices the program shows recorded; a user signed up and signed
// in on request. Clicks as the user makes them on the browser's components, and a player's page.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "NoticeRecorder.h"
#include "PresetFolders.h"
#include "TestHelpers.h"

#include "browser/SearchCols.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "editor/WaveformViewer.h"
#include "framework/MySharedData.h"

namespace testhelpers
{
    /** A click as the user makes it: down and up at the middle of a component. */
    inline void press (juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        c.mouseDown (mouseEventAt (c, centre));
        c.mouseUp (mouseEventAt (c, centre));
    }

    /** A click on a row or tile of the columns: its own handler, then the columns' (which listen to
        every nested child, as for real clicks). */
    inline void click (SearchCols& cols, juce::Component& target, juce::Point<float> at = { 60.0f, 10.0f })
    {
        const auto e = mouseEventAt (target, at);
        target.mouseDown (e);
        cols.mouseDown (e);
    }

    /** A sample player's page as the editor shows it: its waveform viewer (with "Purchase Audio")
        in a page of the editor's size, over which a purchase is asked about. */
    struct PlayerPage
    {
        explicit PlayerPage (SamplePlayer& player) : viewer (&player)
        {
            page.setSize (700, 480);
            page.addAndMakeVisible (viewer);
            viewer.setBounds (60, 330, 380, 90);
            viewer.updateView();
        }

        juce::Component page;
        WaveformViewer viewer;
    };

    class StoreFixture : public ::testing::Test
    {
    protected:
        explicit StoreFixture (ContentService::Options options = {}) : service (std::move (options)) {}

        void SetUp() override
        {
            ASSERT_TRUE (service.isRunning()) << service.getLog();
            API_Adaptor::setBaseAddress (service.getBaseAddress());
            shared = MySharedData::getInstance();
            API_Adaptor::setUserData (shared->getUserData());   // as the program's processors do
            library = shared->getLibraryManager();
            ASSERT_NE (library, nullptr);
            library->waitForReader();
            notices.install();
        }

        void TearDown() override
        {
            if (library != nullptr)
                library->stopPackDownload();

            forgetSignIn (shared->userData);
            shared->userData.removeProperty ("balance", nullptr);
            API_Adaptor::setBaseAddress ({});
        }

        ContentService::User signIn()
        {
            auto user = service.registerUser();
            EXPECT_TRUE (user.isValid()) << service.getLog();
            keepSignIn (shared->userData, user);
            return user;
        }

        int balanceOf (const ContentService::User& user) const
        {
            return service.post ("customer/get_info/", {}, user.token)["balance"];
        }

        ContentService service;
        NoticeRecorder notices;
        presetfolders::EmptyPresetRoots roots;
        std::shared_ptr<MySharedData> shared;
        LibraryManager* library = nullptr;
    };
}
