// A service that takes the connection and never answers: signing in and buying a preset keep the
// message thread running (a timer keeps firing while the request is held), the sign-in panel shows
// it is waiting, and closing the panel or the result columns meanwhile is safe.

#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "NoticeRecorder.h"
#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "TestHelpers.h"

#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SearchCols.h"
#include "browser/SearchLayout.h"
#include "browser/SignInPanel.h"
#include "content/API_Adaptor.h"
#include "framework/MySharedData.h"

#include <csignal>
#include <mutex>

using testhelpers::pumpUntil;
using PresetItem = SearchCols::PresetColumn::PresetItem;

namespace
{
    /** Listens on 127.0.0.1 and holds every request it reads without answering, until answer()
        names its address; the held connections close when it goes. */
    class SilentService : private juce::Thread
    {
    public:
        SilentService() : juce::Thread ("Silent service")
        {
            std::signal (SIGPIPE, SIG_IGN); // a client that gave up must not end the test process

            if (listener.createListener (0, "127.0.0.1"))
                startThread();
        }

        ~SilentService() override
        {
            signalThreadShouldExit();
            listener.close(); // wakes the accept call
            waitForThreadToExit (-1);
        }

        juce::String getBaseAddress() const     { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/"; }

        /** How many requests for the address (such as "/customer/login/") arrived. */
        int countRequestsTo (const juce::String& path) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            int n = 0;

            for (auto& held : connections)
                n += held.path == path ? 1 : 0;

            return n;
        }

        /** Answers every request for the address, held or to come, with a JSON body. */
        void answer (const juce::String& path, const juce::String& json)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            answers.set (path, json);

            for (auto& held : connections)
                reply (held);
        }

    private:
        struct Held
        {
            std::shared_ptr<juce::StreamingSocket> socket;
            juce::String path;
            bool answered = false;
        };

        void run() override
        {
            while (! threadShouldExit())
            {
                std::shared_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

                if (connection == nullptr)
                    return;

                Held held { connection, readPath (*connection) };
                const std::lock_guard<std::mutex> lock (mutex);
                reply (held);
                connections.push_back (held);
            }
        }

        /** The request's address without its query; only the head is read (the body is left). */
        juce::String readPath (juce::StreamingSocket& socket)
        {
            juce::MemoryBlock head;
            char chunk[1024];

            while (! head.toString().contains ("\r\n") && socket.waitUntilReady (true, 5000) == 1)
            {
                const int n = socket.read (chunk, (int) sizeof (chunk), false);

                if (n <= 0)
                    break;

                head.append (chunk, (size_t) n);
            }

            const auto requestLine = head.toString().upToFirstOccurrenceOf ("\r\n", false, false);
            return requestLine.fromFirstOccurrenceOf (" ", false, false)
                              .upToFirstOccurrenceOf (" ", false, false)
                              .upToFirstOccurrenceOf ("?", false, false);
        }

        void reply (Held& held)
        {
            if (held.answered || ! answers.containsKey (held.path))
                return;

            const auto body = answers[held.path];
            juce::String text;
            text << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                 << (int) body.getNumBytesAsUTF8() << "\r\nConnection: close\r\n\r\n" << body;
            held.socket->write (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
            held.socket->close();
            held.answered = true;
        }

        juce::StreamingSocket listener;
        mutable std::mutex mutex;
        std::vector<Held> connections;
        juce::StringPairArray answers;
    };

    /** Counts its ticks: it only ticks while the message thread is free. */
    struct Heartbeat : juce::Timer
    {
        Heartbeat()                         { startTimer (5); }
        ~Heartbeat() override               { stopTimer(); }
        void timerCallback() override       { ++beats; }
        int beats = 0;
    };

    class UnansweredService : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            API_Adaptor::setBaseAddress (service.getBaseAddress());
            shared = MySharedData::getInstance();
            shared->settingsReady = true;
            API_Adaptor::setUserData (shared->getUserData());
            notices.install();
        }

        void TearDown() override
        {
            // The shared account outlives the test: what a test put there goes, key by key.
            for (auto* key : { "id", "email", "token", "balance", "lastPack" })
                shared->getUserData().removeProperty (key, nullptr);

            API_Adaptor::setUserData (juce::ValueTree ("userData"));
            API_Adaptor::setBaseAddress ({});
        }

        /** True once the service holds the request and the message thread has run on meanwhile. */
        bool heldWhileTheWindowLives (const juce::String& path)
        {
            Heartbeat heart;
            return pumpUntil ([&] { return service.countRequestsTo (path) == 1 && heart.beats >= 20; }, 20000);
        }

        static juce::MemoryBlock bytesOf (const juce::File& file)
        {
            juce::MemoryBlock block;
            file.loadFileAsData (block);
            return block;
        }

        std::shared_ptr<MySharedData> shared;
        testhelpers::NoticeRecorder notices;
        SilentService service;
    };

    void type (juce::TextEditor& editor, const juce::String& text)
    {
        editor.selectAll();

        for (auto ch : text)
            editor.keyPressed (juce::KeyPress ((int) ch, 0, ch));
    }

    void press (juce::Button& button)
    {
        button.triggerClick();
        testhelpers::pumpMessages (20);
    }
}

//==============================================================================
TEST_F (UnansweredService, SigningInWaitsWithoutHoldingTheWindow)
{
    struct Case
    {
        const char* name;
        const char* path;
        std::function<void (SignInPanel&)> start;
        const char* waiting;
    };

    const Case cases[] = {
        { "sign in", "/customer/login/", [] (SignInPanel& p) { press (p.signInButton); }, SignInPanel::signingInMessage },
        { "sign up", "/customer/register/", [] (SignInPanel& p) { press (p.signUpButton); }, SignInPanel::signingUpMessage },
        { "the sign-in page's code", "/customer/google_login/", [] (SignInPanel& p) { EXPECT_TRUE (p.signInWithCode ("c0de")); }, SignInPanel::signingInMessage },
    };

    const auto treeBefore = shared->getUserData().createCopy();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SignInPanel panel;
        type (panel.emailEditor, "ann@example.com");
        type (panel.passwordEditor, "a long secret 1234");
        type (panel.nameEditor, "Ann");

        c.start (panel);

        // Waiting: the panel says so and takes no second attempt; the window lives on.
        EXPECT_TRUE (panel.isBusy());
        EXPECT_EQ (panel.getMessage(), c.waiting);
        EXPECT_TRUE (panel.passwordEditor.isEmpty());

        for (auto* button : { &panel.signInButton, &panel.signUpButton, &panel.browserButton })
            EXPECT_FALSE (button->isEnabled());

        EXPECT_FALSE (panel.signIn());
        ASSERT_TRUE (heldWhileTheWindowLives (c.path));

        // The answer arrives: the refusal is shown and the panel takes attempts again.
        service.answer (c.path, "{\"error_message\": \"Refused for the test.\"}");
        ASSERT_TRUE (pumpUntil ([&] { return ! panel.isBusy(); }, 20000)) << panel.getMessage();
        EXPECT_EQ (panel.getMessage(), "Refused for the test.");
        EXPECT_TRUE (panel.signInButton.isEnabled());
        EXPECT_TRUE (panel.emailEditor.isEnabled());
        EXPECT_EQ (service.countRequestsTo (c.path), 1);
    }

    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_TRUE (shared->getUserData().isEquivalentTo (treeBefore));
}

TEST_F (UnansweredService, APanelClosedWhileSigningInTakesNoAnswer)
{
    shared->getUserData().setProperty ("lastPack", "Keep Me", nullptr);
    shared->saveUserData();
    const auto savedBefore = bytesOf (MySharedData::getUserFile());
    const auto treeBefore = shared->getUserData().createCopy();
    int signedIn = 0;

    {
        auto panel = std::make_unique<SignInPanel>();
        panel->onSignedIn = [&] { ++signedIn; };
        type (panel->emailEditor, "ann@example.com");
        type (panel->passwordEditor, "a long secret 1234");
        press (panel->signInButton);
        ASSERT_TRUE (heldWhileTheWindowLives ("/customer/login/"));
    }

    // An account arrives for the closed panel: it is nobody's to take.
    service.answer ("/customer/login/", "{\"id\": 7, \"token\": \"f00d\", \"email\": \"ann@example.com\", \"name\": \"Ann\"}");
    Heartbeat heart;
    ASSERT_TRUE (pumpUntil ([&] { return heart.beats >= 20; }, 20000));

    EXPECT_EQ (signedIn, 0);
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_TRUE (shared->getUserData().isEquivalentTo (treeBefore));
    EXPECT_EQ (bytesOf (MySharedData::getUserFile()), savedBefore);
}

TEST_F (UnansweredService, BuyingAPresetWaitsWithoutHoldingTheWindowAndOutlivesTheColumns)
{
    presetfolders::EmptyPresetRoots roots;
    auto account = shared->getUserData();
    account.setProperty ("id", 42, nullptr);
    account.setProperty ("email", "ann@example.com", nullptr);
    account.setProperty ("token", "f00d", nullptr);
    account.setProperty ("balance", 100, nullptr);

    ParamTestProcessor processor ("Groove Lathe");
    auto cols = std::make_unique<SearchCols> (&processor);
    ASSERT_NE (cols->client, nullptr);

    // A priced preset with nothing to fetch: its row's right edge buys it.
    juce::ValueTree preset ("preset");
    preset.setProperty ("id", 8, nullptr);
    preset.setProperty ("name", "Deep Lathe", nullptr);
    preset.setProperty ("price", 30, nullptr);
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "Priced", nullptr);
    pack.getOrCreateChildWithName ("presets", nullptr).appendChild (preset, nullptr);
    cols->results.getOrCreateChildWithName ("packs", nullptr).appendChild (pack, nullptr);
    cols->setSize (600, 400);
    cols->rebuildColumns();
    testhelpers::pumpMessages (30);
    ASSERT_EQ (cols->presetColumn.items.size(), 1);

    // The edge asks first; "Buy" sends the purchase.
    const auto buy = [&]
    {
        auto* row = cols->presetColumn.items[0];
        const auto e = testhelpers::mouseEventAt (*row, { (float) row->getWidth() - 5.0f, 10.0f });
        row->mouseDown (e);
        cols->mouseDown (e);

        if (auto* question = PurchaseConfirmation::findOver (*cols))
            if (question->getState() == PurchaseConfirmation::State::asking)
                press (question->buyButton);
    };

    buy();
    ASSERT_TRUE (heldWhileTheWindowLives ("/presets/purchase/"));
    EXPECT_TRUE (notices.get().isEmpty()) << notices.joined();
    EXPECT_EQ ((int) account.getProperty ("balance"), 100);

    // A second click while it is under way buys nothing twice; then the columns close.
    buy();
    cols.reset();

    // The purchase is the account's: its outcome arrives all the same.
    service.answer ("/presets/purchase/", "{\"balance\": 70, \"preset_id\": 8, \"price\": 30, \"owned\": true}");
    ASSERT_TRUE (pumpUntil ([&] { return notices.shown ("Purchase Complete!"); }, 20000)) << notices.joined();
    EXPECT_EQ ((int) account.getProperty ("balance"), 70);
    EXPECT_EQ (service.countRequestsTo ("/presets/purchase/"), 1);
}

TEST_F (UnansweredService, APacksListWaitingForTheServiceSaysSoUntilTheClientGivesUp)
{
    ParamTestProcessor processor ("Groove Lathe");
    PresetBrowserLayout browser (&processor);
    auto& layout = browser.searchLayout;

    // The browser's first search is held until the client gives up on it.
    ASSERT_TRUE (pumpUntil ([&] { return ! layout.isSearchPending() && ! layout.client->isConnectionRunning()
                                         && layout.client->getNumQueuedRequests() == 0; }, 60000));

    juce::ValueTree pack ("pack", { { "name", "Held Pack" }, { "id", 7 }, { "plugin", "Groove Lathe" } });
    layout.addPack (pack);
    layout.cols.rebuildColumns();
    testhelpers::pumpMessages (30);

    SearchCols::PackColumn::PackItem* tile = nullptr;

    for (auto* t : layout.cols.packColumn.items)
        if (t->getPackName() == "Held Pack")
            tile = t;

    ASSERT_NE (tile, nullptr);
    // A click as the user makes it: the tile's own handler, then the columns'.
    const auto e = testhelpers::mouseEventAt (*tile, { 10.0f, 10.0f });
    tile->mouseDown (e);
    layout.cols.mouseDown (e);
    ASSERT_TRUE (layout.cols.presetColumn.items.isEmpty());

    // Every look, while the pack's items are held, finds its empty list saying it waits; then it
    // says that the service did not answer.
    int silentLooks = 0;

    ASSERT_TRUE (pumpUntil ([&]
    {
        if (layout.getSearchingText() != "Searching..." && layout.getProblemText().isEmpty())
            ++silentLooks;

        return layout.getProblemText() == "The content service did not answer.";
    }, 30000));

    EXPECT_EQ (silentLooks, 0);
    EXPECT_TRUE (pumpUntil ([&] { return ! layout.isSearchPending() && layout.getSearchingText().isEmpty(); }, 20000));
}
