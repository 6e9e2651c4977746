// The processor's handling of the replies its own web client stores: which are merged where,
// which end a pass, how finished preset downloads are filed and loaded, the requests the preset
// store makes about the loaded preset, and the diagnostics dump every preset save leaves.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "LocalHttpServer.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "framework/TreeDump.h"
#include "framework/UserNotice.h"
#include "ui/DisplayWindow.h"

#include <thread>

using testhelpers::LocalHttpServer;
using namespace presetfolders;

namespace
{
    /** A processor that writes down what reaches its two reply hooks, in order. */
    class HookedProcessor : public ParamTestProcessor
    {
    public:
        using ParamTestProcessor::ParamTestProcessor;

        // Replaces the base hook without calling it, so these tests see that a reply arrived and
        // nothing more is done with it here. The base address is cut off, which leaves the
        // endpoint: a purchase reply is written down as "reply presets/purchase/".
        void handleApiReply (API_Adaptor::Response reply) override
        {
            record ("reply " + reply.url.toString (false).fromFirstOccurrenceOf (API_Adaptor::getBaseAddress(), false, false));
        }

        // A finished download carries its full path as the reply's text (see storeDownload). Just
        // the file name is kept, so expectations do not depend on where the test home lies.
        void handleDownloadedFile (API_Adaptor::Response reply) override
        {
            record ("file " + juce::File (reply.text).getFileName());
        }

        // Returns a copy made under the lock, so the caller can compare it while another thread
        // may still be recording.
        juce::StringArray getHeard() const
        {
            const juce::ScopedLock sl (heardLock);
            return heard;
        }

        // Lets a table of cases share one processor: without it the next case would also see what
        // the previous one left.
        void forgetHeard()
        {
            const juce::ScopedLock sl (heardLock);
            heard.clear();
        }

    private:
        // The hooks run on whichever thread delivers the reply, and some tests store downloads
        // from a thread of their own, hence the lock.
        void record (const juce::String& what)
        {
            const juce::ScopedLock sl (heardLock);
            heard.add (what);
        }

        juce::CriticalSection heardLock;
        juce::StringArray heard;
    };

    // Joins the entries so that one comparison checks both content and order, and a failure prints
    // the whole sequence. An empty list gives "", which is how the tables write "nothing heard".
    juce::String listOf (const juce::StringArray& list)
    {
        return list.joinIntoString (" | ");
    }

    // Stores a reply as if the web client had received it. With the client's onResponse in place
    // the reply is handled before this returns, so tests check the outcome on the next line; with
    // onResponse set to null it stays stored until onApiResponses() is called.
    void storeReply (InternalPlugin& p, const juce::String& endpoint, const juce::String& json)
    {
        p.api->storeResponse (API_Adaptor::makeUrl (endpoint), json, 1);
    }

    // Both the address and the text point at the local file; handleDownloadedFile reads the path
    // from the text. The file need not exist when just the order of the replies is of interest.
    void storeDownload (InternalPlugin& p, const juce::File& file)
    {
        p.api->storeResponse (juce::URL (file), file.getFullPathName(), 3);
    }

    /** The notices shown meanwhile (through the display the interface would install). */
    struct NoticeCatcher
    {
        // The list is static and outlives each catcher, so it is emptied first, or a test would
        // see notices from an earlier one. The display is a lambda without captures and therefore
        // reaches the list through the static functions.
        NoticeCatcher()
        {
            clear();
            UserNotice::installDisplay ([] (const juce::String& text) { const juce::ScopedLock sl (lock()); list().add (text); });
        }

        // Puts the usual display back, so that notices after this test no longer land in the list.
        ~NoticeCatcher() { UserNotice::installDisplay (showNotification); }

        static juce::StringArray get()        { const juce::ScopedLock sl (lock()); return list(); }
        static void clear()                   { const juce::ScopedLock sl (lock()); list().clear(); }
        // A function-local static is built on first use and lasts until the program ends, so a
        // notice arriving after the catcher is gone still finds a valid list. Callers must hold
        // lock() while they use the reference.
        static juce::StringArray& list()      { static juce::StringArray l; return l; }
        static juce::CriticalSection& lock()  { static juce::CriticalSection c; return c; }
    };

    /** A preset file as another processor of that name saves it: its meta names the pack, its
        session sets "Cutoff". Written where the store puts it ("User"), then moved to where the
        case wants it. */
    juce::File presetFileOf (const juce::String& product, const juce::String& name, const juce::String& pack,
                             float cutoff, const juce::File& target)
    {
        // A processor of its own writes the file, so the processor under test has neither the
        // preset's name nor its cutoff in memory and can get them only by loading.
        ParamTestProcessor source (product);
        source.cutoff->setValueInUnits (cutoff);
        source.meta.setProperty ("name", name, nullptr);
        source.meta.setProperty ("pack", pack, nullptr);
        EXPECT_TRUE (source.savePreset());

        // The save goes to "User" whatever pack the meta names. That gives a file whose content
        // and folder disagree, which is the state a fresh download is in.
        const auto saved = userPresets (product).getChildFile ("User").getChildFile (name + ".fx");
        // The move needs an existing target folder; the pack folder may not have been made yet.
        target.getParentDirectory().createDirectory();
        EXPECT_TRUE (saved.moveFileTo (target));
        return target;
    }

    // Gives each test the shared account data in an empty state. The fixture holds its own pointer
    // to the shared data, which keeps that object alive while processors come and go within a
    // test.
    class WebReplies : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            shared = MySharedData::getInstance();
            // Account data left by an earlier test would hide whether a reply changed it. A
            // removed property reads as void, and the cases compare against that.
            shared->userData.removeAllProperties (nullptr);
            shared->userData.removeAllChildren (nullptr);
        }

        std::shared_ptr<MySharedData> shared;
        EmptyPresetRoots roots;
    };
}

//==============================================================================
TEST_F (WebReplies, TenStoredRepliesDropTheOldOnesFirstThenGoNewestFirst)
{
    // Two processors with replies that arrived in two waves, more than the client's age limit
    // apart: ten stored replies make the client drop the old wave first; nine do not.
    HookedProcessor ten, nine;

    // Without the callback a stored reply just waits, so both waves can pile up and the test
    // decides when the pass runs.
    for (auto* p : { &ten, &nine })
        p->api->onResponse = nullptr; // stored now, handled at once later

    // Four old replies here and six new ones below make ten; the other processor gets three old
    // ones and ends at nine, one short of the limit.
    for (int i = 1; i <= 4; ++i)
        storeDownload (ten, testhelpers::testHome().getChildFile ("old" + juce::String (i) + ".wav"));

    for (int i = 1; i <= 3; ++i)
        storeDownload (nine, testhelpers::testHome().getChildFile ("old" + juce::String (i) + ".wav"));

    // Aged from the last of the old wave, which a slow machine may store well after the first.
    const auto t0 = juce::Time::getMillisecondCounter();

    // The difference of two unsigned counters stays right even if the counter wraps. The clock
    // starts after the last old reply was stored, so once it passes the limit the whole old wave
    // is past it; the extra 50 ms keep the case off the exact boundary.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return juce::Time::getMillisecondCounter() - t0 > API_Adaptor::replyLifetimeMs + 50; }, 10000));

    // Both processors get the same six replies in the same order, so a difference in what they
    // hear can come only from the old wave.
    for (auto* p : { &ten, &nine })
    {
        storeReply (*p, "presets/get_pack/", R"({"name": "Bass", "id": 3})");
        storeReply (*p, "clip/get_audio_info/", R"({"id": 4})");
        storeReply (*p, "presets/purchase/", R"({"balance": 7})");
        storeReply (*p, "clip/purchase/", "{}");
        storeDownload (*p, testhelpers::testHome().getChildFile ("new1.wav"));
        storeDownload (*p, testhelpers::testHome().getChildFile ("new2.wav"));
    }

    // Checked before the pass, since the test means nothing unless the counts sit on the two sides
    // of the limit. It also shows that storing alone drops no old reply.
    ASSERT_EQ (ten.api->getNumResponses(), 10);
    ASSERT_EQ (nine.api->getNumResponses(), 9);

    ten.onApiResponses();
    nine.onApiResponses();

    // The six new replies in reverse order of storing: new2.wav was stored last and is handled
    // first.
    const juce::StringArray newWave { "file new2.wav", "file new1.wav", "reply clip/purchase/", "reply presets/purchase/",
                                      "reply clip/get_audio_info/", "reply presets/get_pack/" };
    auto nineHeard = newWave;
    // With nine replies the old wave is still handled, after the new one and again newest first,
    // so old3.wav comes before old1.wav.
    nineHeard.addArray (juce::StringArray { "file old3.wav", "file old2.wav", "file old1.wav" });

    EXPECT_EQ (listOf (ten.getHeard()), listOf (newWave));
    EXPECT_EQ (listOf (nine.getHeard()), listOf (nineHeard));
    // Dropped replies are gone for good: ten started with 10, handled 6, and none of the other 4
    // is left behind.
    EXPECT_EQ (ten.api->getNumResponses(), 0);
    EXPECT_EQ (nine.api->getNumResponses(), 0);
}

//==============================================================================
TEST_F (WebReplies, ASecondDownloadOfTheSamePresetInARowIsDroppedAndReArmsTheNext)
{
    // The rule holds for the whole process: it looks at the last name asked for by any processor.
    // The clients are stopped, so a request that is sent stays in its queue to be counted.
    ParamTestProcessor one, two;
    one.api->stop();
    two.api->stop();

    struct Step { ParamTestProcessor* processor; const char* name; bool sent; };
    // Traced through: the first A is sent and remembered; the second is dropped, which also
    // forgets the name; so the third is sent again. The fourth comes from the other processor but
    // still repeats A and is dropped. B is sent and becomes the last name, so the final A is no
    // repeat.
    const Step steps[] = {
        { &one, "A", true }, { &one, "A", false }, { &one, "A", true },
        { &two, "A", false },                       // another processor's second request in a row
        { &two, "B", true }, { &one, "A", true },   // another name in between re-arms 'A'
    };

    int n = 0;

    for (const auto& s : steps)
    {
        // Emptying the queues makes the count belong to this step alone. It does not touch the
        // remembered name, otherwise the second step would be sent.
        one.api->clearPending();
        two.api->clearPending();
        s.processor->downloadPreset (s.name);

        const int queued = one.api->getNumQueuedRequests() + two.api->getNumQueuedRequests();
        EXPECT_EQ (queued, s.sent ? 1 : 0) << "step " << n << " (" << s.name << ")";
        // Together with the sum above this shows that a sent request sits in the asking
        // processor's queue and that the other queue stays empty.
        EXPECT_EQ (s.processor->api->getNumQueuedRequests(), s.sent ? 1 : 0) << "step " << n;
        ++n;
    }
}

//==============================================================================
TEST_F (WebReplies, FinishedPresetDownloadsAreFiledInTheirPackAndLoadedWhenAskedFor)
{
    const juce::String product ("Groove Lathe");
    // Where a finished download arrives: directly in the product folder, before its pack is known.
    const auto loose = userPresets (product).getChildFile ("Lead.fx");
    // Where the file belongs once its own tree has named the pack "Bass".
    const auto filed = userPresets (product).getChildFile ("Bass").getChildFile ("Lead.fx");

    struct Case
    {
        const char* what;
        juce::String pack;       // the pack the file's tree names; "-" for a file that is no XML
        bool requested;          // its load waits for it
        // Kept apart from "loaded", because the two are independent: a file can be filed without
        // being loaded, and loaded without being filed.
        bool filedInPack;
        bool loaded;
    };

    // The pack "../.." would lead out of the product folder, so that file stays where it arrived,
    // but it is still a valid preset and is loaded. The unreadable file is neither moved nor
    // loaded, although its load was waiting for it.
    const Case cases[] = {
        { "asked for",                    "Bass",  true,  true,  true  },
        { "not asked for",                "Bass",  false, true,  false },
        { "unreadable, asked for",        "-",     true,  false, false },
        { "pack leaving the folder",      "../..", true,  false, true  },
        { "no pack",                      "",      true,  false, true  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes the files of the previous case; a leftover Lead.fx would let loadPreset succeed
        // at once instead of waiting for the download.
        userPresets (product).deleteRecursively();

        HookedProcessor p (product);

        // Another processor asked for the same download last: a forced load lets it ask again.
        ParamTestProcessor other ("Other");
        // A stopped client keeps its requests in the queue, where they can be counted.
        other.api->stop();
        // A different name has to come first. A loaded case ends with this name being "Lead", so
        // asking for "Lead" straight away in the next case would be dropped as a repeat and would
        // clear the remembered name instead of setting it.
        other.downloadPreset ("Anything Else");
        other.downloadPreset ("Lead");
        // Leaves the remembered name in place but empties the queue, so the count at the end of
        // the case covers the last request alone.
        other.api->clearPending();

        if (c.requested)
        {
            // False means not loaded yet. The processor notes that this preset is wanted, and that
            // is what later makes the finished download load rather than just get filed.
            EXPECT_FALSE (p.loadPreset ("Lead", false)) << "no file yet: the load waits for it";
        }

        // The dash stands for content that does not parse. The other files come from a real save
        // with a cutoff of 3210, which is easy to tell from the 1000 a new processor starts with.
        if (c.pack == "-")
            writeFile (loose, "this is no preset");
        else
            presetFileOf (product, "Lead", c.pack, 3210.0f, loose);

        // Delivered as a download task delivers it, from a thread of its own.
        std::thread ([&] { storeDownload (p, loose); }).join();

        // The file must be in exactly one of the two places: moved when it was filed, otherwise
        // still where it arrived.
        EXPECT_EQ (filed.existsAsFile(), c.filedInPack);
        EXPECT_EQ (loose.existsAsFile(), ! c.filedInPack);
        EXPECT_EQ (listOf (p.getHeard()), "file Lead.fx") << "every finished download reaches the hook";
        EXPECT_EQ (p.api->getNumResponses(), 0);

        if (c.loaded)
        {
            // Filing was finished when the delivering thread was joined, but the load completes
            // later, so the messages are pumped until the name appears.
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getCurrentPresetName() == "Lead"; }, 5000));
            ASSERT_TRUE (waitForLoad (p));
            EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 3210.0f);

            // Loaded with force: the process-wide last download was cleared.
            other.downloadPreset ("Lead");
            // Were "Lead" still the remembered name, this request would be dropped as a repeat and
            // the count would be 0.
            EXPECT_EQ (other.api->getNumQueuedRequests(), 1);
        }
        else
        {
            // Nothing signals that a load did not happen, so an unwanted one is given some time to
            // show itself before the checks.
            testhelpers::pumpMessages (200);
            EXPECT_EQ (p.getCurrentPresetName(), "");
            EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 1000.0f);
        }
    }
}

// Covers the processor already using the preset whose new copy arrives: the file and the preset
// entry are updated, the sounding state is not. Three cutoff values keep the sources apart: 1000
// for a new processor, 3000 in the file and 500 from the edit.
TEST_F (WebReplies, ANewerCopyOfThePresetInUseIsRegisteredButNotApplied)
{
    const juce::String product ("Groove Lathe");
    const auto filed = userPresets (product).getChildFile ("Bass").getChildFile ("Lead.fx");
    presetFileOf (product, "Lead", "Bass", 3000.0f, filed);

    HookedProcessor p (product);
    // True this time, because the file is already in its pack folder and no download is needed.
    ASSERT_TRUE (p.loadPreset ("Lead", false));
    ASSERT_TRUE (waitForLoad (p));
    p.cutoff->setValueInUnits (500.0f); // the user's edit

    // The service's newer copy arrives loose in the product folder, with a tag of its own.
    const auto loose = userPresets (product).getChildFile ("Lead.fx");
    // The new copy is the filed preset with one attribute changed. Its session still holds a
    // cutoff of 3000, so applying it would be visible as a jump from 500 back to 3000.
    auto xml = juce::parseXML (filed);
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("tags", "fresh");
    ASSERT_TRUE (xml->writeTo (loose));

    std::atomic<int> changes { 0 };
    struct Counter : juce::ChangeListener
    {
        explicit Counter (std::atomic<int>& c) : count (c) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        std::atomic<int>& count;
    } counter (changes);
    // Registered after the load has finished, as the test is interested in the change that the
    // arriving copy announces.
    p.addChangeListener (&counter);

    std::thread ([&] { storeDownload (p, loose); }).join();

    // The loose copy was moved onto the filed one, replacing it, so the preset still exists once.
    EXPECT_FALSE (loose.exists());
    ASSERT_TRUE (filed.existsAsFile());
    EXPECT_EQ (p.getPresetEntry ("Lead").getProperty ("tags").toString(), "fresh") << "registered";
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return changes.load() > 0; }, 5000));
    // A reload would finish only after some messages, so the cutoff is read after a further wait;
    // reading it at once could miss the overwrite.
    testhelpers::pumpMessages (200);
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 500.0f) << "the edit is not overwritten";
    // The counter is declared after the processor and so destroyed before it; it has to be
    // unregistered while it still exists.
    p.removeChangeListener (&counter);
}

//==============================================================================
TEST_F (WebReplies, PurchasesStoreTheBalanceAndErrorRepliesChangeNothing)
{
    NoticeCatcher notices;
    HookedProcessor p;

    struct Case
    {
        const char* endpoint;
        const char* json;
        // Void also matches a missing property, so "no balance" needs no separate flag.
        juce::var balance;     // the account's balance afterwards (void: none)
        const char* hook;      // what the hook hears ("" nothing)
    };

    // A reply without a balance still reaches the hook and writes none. The 45.0 case matches the
    // int 45 because var compares the two numbers by value. The error replies carry fields that
    // would be merged if the error were not looked at first.
    const Case cases[] = {
        { "presets/purchase/", R"({"balance": 120})", 120, "reply presets/purchase/" },
        { "clip/purchase/",    R"({"balance": 45.0})", 45, "reply clip/purchase/" },
        { "clip/purchase/",    "{}",                   juce::var(), "reply clip/purchase/" },
        // Error replies, each with what would otherwise take effect:
        { "presets/purchase/", R"({"error_message": "Insufficient balance", "balance": 1})", juce::var(), "" },
        { "registration/get_user_info/", R"({"error_message": "x", "email": "a@b.c", "name": "Ann"})", juce::var(), "" },
        { "presets/get_pack/", R"({"error_message": "x", "name": "Bass", "id": 3})", juce::var(), "" },
        { "presets/get_preset/", R"({"error_message": "x", "preset": {"name": "Kit", "id": 9, "product_name": "Param Test"}})", juce::var(), "" },
        { "clip/get_audio_info/", R"({"error_message": "x"})", juce::var(), "" },
        { "presets/upload_preset/", R"({"error_message": "x", "preset": {"name": "Kit", "id": 9, "product_name": "Param Test"}})", juce::var(), "" },
        { "presets/update/", R"({"error_message": "x", "preset": {"name": "Kit", "id": 9, "product_name": "Param Test"}})", juce::var(), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.endpoint) + " " + c.json);
        // The balance of the previous case must go, or the cases expecting none would find it.
        shared->userData.removeAllProperties (nullptr);
        p.forgetHeard();

        storeReply (p, c.endpoint, c.json);

        EXPECT_EQ (shared->userData.getProperty ("balance"), c.balance);
        EXPECT_EQ (listOf (p.getHeard()), juce::String (c.hook));
        EXPECT_EQ (p.api->getNumResponses(), 0) << "handled or not, the reply is removed";
    }

    EXPECT_FALSE (shared->userData.hasProperty ("email"));
    // Packs and preset entries are not reset between the cases, so one look after the loop covers
    // the error replies of the whole table.
    EXPECT_EQ (p.packs.getNumChildren(), 0);
    EXPECT_FALSE (p.getPresetEntry ("Kit").hasProperty ("id"));

    // Only a refused upload is told: a save sends it without waiting, so nobody else would.
    EXPECT_EQ (listOf (notices.get()), "Preset saved here, not uploaded: x | Preset saved here, not uploaded: x");
}

// A get_preset reply that cannot be merged is not dropped but ends the pass, and so holds up the
// replies older than itself. It takes a usable record for the same request to release them.
TEST_F (WebReplies, AGetPresetReplyWithoutAUsableRecordStopsThePass)
{
    HookedProcessor p;

    // In turn: no record at all, a record without a name, with an empty name, without an id, and
    // text that does not parse. A name and an id are both needed before a record can be merged.
    const char* unusable[] = {
        "{}",
        R"({"preset": {"id": 5, "product_name": "Param Test"}})",
        R"({"preset": {"name": "", "id": 5, "product_name": "Param Test"}})",
        R"({"preset": {"name": "Kit", "product_name": "Param Test"}})",
        "not JSON at all",
    };

    for (auto* json : unusable)
    {
        SCOPED_TRACE (json);
        // Also throws away the two replies the previous round left stored; otherwise the count of
        // 2 below would not hold from the second round on.
        p.api->clearPending();
        p.forgetHeard();
        shared->userData.removeProperty ("balance", nullptr);

        // An older purchase reply waits behind it.
        p.api->onResponse = nullptr;
        // The order matters: replies are handled newest first, so the purchase stored first is the
        // one that has to wait behind the unusable record.
        storeReply (p, "presets/purchase/", R"({"balance": 9})");
        storeReply (p, "presets/get_preset/", json);
        p.onApiResponses();

        EXPECT_TRUE (p.getHeard().isEmpty());
        EXPECT_FALSE (shared->userData.hasProperty ("balance")) << "the older reply is not reached";
        // Neither reply was used up: the unusable one stopped the pass, and the purchase was not
        // looked at.
        EXPECT_EQ (p.api->getNumResponses(), 2) << "both stay for a later pass";
    }

    // A usable record replaces the unusable reply and lets the pass go on.
    storeReply (p, "presets/get_preset/", R"({"preset": {"name": "Kit", "id": 5, "product_name": "Param Test", "pack": "Drums"}})");
    // The last round's purchase is still stored, and onResponse is still null, so this one call
    // handles the new record and then the waiting purchase.
    p.onApiResponses();

    // Two entries, not three: the usable record took the place of the unusable one for the same
    // address.
    EXPECT_EQ (listOf (p.getHeard()), "reply presets/get_preset/ | reply presets/purchase/");
    EXPECT_EQ ((int) p.getPresetEntry ("Kit").getProperty ("id"), 5);
    EXPECT_EQ (p.getPresetEntry ("Kit").getProperty ("pack").toString(), "Drums");
    EXPECT_EQ ((int) shared->userData.getProperty ("balance"), 9);
    EXPECT_EQ (p.api->getNumResponses(), 0);
}

TEST_F (WebReplies, AccountPackAndSavedPresetRecordsAreMerged)
{
    NoticeCatcher notices;
    HookedProcessor p;

    // Account data: only a reply that names an e-mail address.
    storeReply (p, "registration/get_user_info/", R"({"name": "Nobody"})");
    // The e-mail address decides whether a reply counts as account data; a name alone leaves the
    // account untouched.
    EXPECT_FALSE (shared->userData.hasProperty ("name"));
    storeReply (p, "registration/get_user_info/", R"({"email": "ann@example.com", "name": "Ann", "products": [{"version": "9.42"}]})");
    EXPECT_EQ (shared->userData.getProperty ("email").toString(), "ann@example.com");
    EXPECT_EQ (shared->userData.getProperty ("name").toString(), "Ann");
    // The array in the reply becomes a child tree of that name rather than a property.
    EXPECT_TRUE (shared->userData.getChildWithName ("products").isValid());
    EXPECT_TRUE (p.getHeard().isEmpty()) << "account data is not passed to the hook";

    // Pack records, one child per pack name; an id of -1 marks the pack unknown and keeps the rest.
    storeReply (p, "presets/get_pack/", R"({"name": "Bass", "id": 3, "price": 5, "presets": ["Lead", "Sub"]})");
    // A ValueTree is a handle to shared data, so this one shows later merges too, as long as they
    // change the existing child instead of replacing it. The checks below rely on that.
    auto bass = p.packs.getChildWithName ("Bass");
    ASSERT_TRUE (bass.isValid());
    EXPECT_EQ ((int) bass.getProperty ("id"), 3);
    // Array elements become properties named by their index, counted from 0, so "1" is the second
    // preset.
    EXPECT_EQ (bass.getChildWithName ("presets").getProperty ("1").toString(), "Sub");

    // Of this reply just the id is taken: it becomes -1, while the price stays 5 although the
    // reply says 0. The record is matched by name, so there is still one child.
    storeReply (p, "presets/get_pack/", R"({"name": "Bass", "id": -1, "price": 0})");
    EXPECT_EQ (p.packs.getNumChildren(), 1);
    EXPECT_EQ ((int) bass.getProperty ("id"), -1);
    EXPECT_EQ ((int) bass.getProperty ("price"), 5);

    storeReply (p, "presets/get_pack/", R"({"id": 4})"); // no name: nowhere to go
    EXPECT_EQ (p.packs.getNumChildren(), 1);
    // The hook hears of a pack reply even when it had no name and nothing was merged.
    EXPECT_EQ (listOf (p.getHeard()), "reply presets/get_pack/ | reply presets/get_pack/ | reply presets/get_pack/");

    // A saved preset's record comes back with its id: merged, and the user hears of it.
    storeReply (p, "presets/upload_preset/", R"({"preset": {"name": "Kit", "id": 8, "product_name": "Param Test"}})");
    // The record is filed under the preset's name, so the entry is found by "Kit" and gains the id
    // from the reply.
    EXPECT_EQ ((int) p.getPresetEntry ("Kit").getProperty ("id"), 8);
    storeReply (p, "presets/update/", R"({"preset": {"name": "Kit", "id": 8, "product_name": "Param Test", "tags": "new"}})");
    EXPECT_EQ (p.getPresetEntry ("Kit").getProperty ("tags").toString(), "new");
    storeReply (p, "presets/update/", R"({"preset": {"name": "Kit", "product_name": "Param Test"}})"); // no id: not saved
    // Two notices for three replies: the one without an id confirms nothing.
    EXPECT_EQ (listOf (notices.get()), "Preset Saved | Preset Saved");
    // The three are the pack replies from above; the upload and update replies added none.
    EXPECT_EQ (p.getHeard().size(), 3) << "saved presets' records are not passed to the hook";
}

//==============================================================================
TEST_F (WebReplies, SampleBankRequestsAskByTheAssetItsIdOrItsName)
{
    // Gives the same answer to whatever is asked; the test looks at the requests, and the server
    // keeps them in order of arrival.
    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text (R"({"id": 12})"); });
    ASSERT_TRUE (server.isListening());
    // The address is shared by the clients of the whole process, so it is set before the first
    // processor is made.
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> setUp;
        juce::StringPairArray expected;   // fields of the one request; empty: none is sent
    };

    // Builds the expected fields from pairs, which lets a case state them in one line;
    // StringPairArray has no constructor for such a list.
    auto fields = [] (std::initializer_list<std::pair<const char*, const char*>> list)
    {
        juce::StringPairArray a;
        for (auto& f : list)
            a.set (f.first, f.second);
        return a;
    };

    // Each case sets one source to ask by. An asset's own id and the meta's asset_id are both sent
    // as "id"; a bank name is turned into a file name, so "Kit_A" asks for "Kit_A_sample.flac".
    const Case cases[] = {
        { "asset id", [] (juce::ValueTree& m) { auto a = m.getOrCreateChildWithName ("asset", nullptr);
                                                a.setProperty ("id", 12, nullptr);
                                                a.appendChild (juce::ValueTree ("old_links"), nullptr); },
          fields ({ { "id", "12" } }) },
        { "meta asset_id", [] (juce::ValueTree& m) { m.setProperty ("asset_id", 31, nullptr); }, fields ({ { "id", "31" } }) },
        { "sample bank name", [] (juce::ValueTree& m) { m.setProperty ("SampleBankName", "Kit_A", nullptr); },
          fields ({ { "filename", "Kit_A_sample.flac" } }) },
        { "nothing to go by", [] (juce::ValueTree&) {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ParamTestProcessor p;
        p.changeMeta ([&] (juce::ValueTree& m) { c.setUp (m); });

        // The server is shared by the cases and remembers earlier requests, so the test counts
        // from here instead of from zero.
        const auto before = server.getRequests().size();
        p.downloadSampleBank (true); // synchronous: asked before the call returns
        const auto requests = server.getRequests();

        if (c.expected.size() == 0)
        {
            EXPECT_EQ (requests.size(), before);
            continue;
        }

        // Has to stop the test on failure: with no new request, back() would be the one of an
        // earlier case.
        ASSERT_EQ (requests.size(), before + 1);
        EXPECT_EQ (requests.back().path, "/clip/get_audio_info/");

        // Goes through the expected fields alone, so further fields in the request do not fail the
        // case.
        for (auto& key : c.expected.getAllKeys())
            EXPECT_EQ (requests.back().fields[key], c.expected[key]) << key;
    }

    // The asset's old links go before its information is asked for afresh.
    ParamTestProcessor p;
    p.changeMeta ([] (juce::ValueTree& m) { auto a = m.getOrCreateChildWithName ("asset", nullptr);
                                            a.setProperty ("id", 12, nullptr);
                                            a.appendChild (juce::ValueTree ("old_links"), nullptr); });
    p.downloadSampleBank (true);
    // The children are gone but the id is kept, since it is what the request is made by.
    EXPECT_EQ (p.getMeta().getChildWithName ("asset").getNumChildren(), 0);
    EXPECT_EQ ((int) p.getMeta().getChildWithName ("asset").getProperty ("id"), 12);

    // An address of the old marketplace asks for the clip's current links, without waiting.
    const auto before = server.getRequests().size();
    p.changeMeta ([] (juce::ValueTree& m) { m.getOrCreateChildWithName ("asset", nullptr)
                                                 .setProperty ("download_link", "https://audio-market.example/Kit/kick.wav", nullptr); });
    // The stored address is returned as it is, at once; the fresh links are asked for in the
    // background and do not change this result.
    EXPECT_EQ (p.getAssetAudioUrl().toString (false), "https://audio-market.example/Kit/kick.wav");
    // Requires exactly one more request: a second one would push the count past the target and the
    // wait would fail.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return server.getRequests().size() == before + 1; }, 5000));
    // The id still comes from the asset set up above; adding the download link left it in place.
    EXPECT_EQ (server.getRequests().back().fields["id"], "12");
}

// Checks the mapping from an address to a local path. The result is a path, not a promise that the
// file exists: the first two cases expect files that were not created.
TEST_F (WebReplies, ContentAddressesMapToTheFilesTheClientWrites)
{
    ParamTestProcessor p;
    const auto downloads = DataRoot::getDownloadsFolder();
    const auto sharedDownloads = DataRoot::getCommonDownloadsFolder();
    // One file exists in the shared folder alone and one in both folders, which is what the search
    // order below is tested with.
    writeFile (sharedDownloads.getChildFile ("media/1/Kit/only shared.wav"), "x");
    writeFile (sharedDownloads.getChildFile ("media/1/Kit/both.wav"), "x");
    writeFile (downloads.getChildFile ("media/1/Kit/both.wav"), "x");

    const auto base = API_Adaptor::getBaseAddress();

    struct Case { juce::String url; bool searchShared; juce::File expected; };
    // Worked example: ".../media/5462/Kit/my_clip%20one.wav" becomes "media/1/Kit/my clip
    // one.wav", so the number is replaced by 1, and both the underscore and %20 turn into spaces.
    // The shared folder counts when it is searched and the processor's own folder lacks the file.
    // A preset address maps to its name plus ".fx" in the product folder, and a path climbing out
    // with ".." maps to no file.
    const Case cases[] = {
        { "https://cdn.example/media/5462/Kit/my_clip%20one.wav", false, downloads.getChildFile ("media/1/Kit/my clip one.wav") },
        { "https://cdn.example/media/1/Kit/only_shared.wav", false, downloads.getChildFile ("media/1/Kit/only shared.wav") },
        { "https://cdn.example/media/1/Kit/only_shared.wav", true, sharedDownloads.getChildFile ("media/1/Kit/only shared.wav") },
        { "https://cdn.example/media/1/Kit/both.wav", true, downloads.getChildFile ("media/1/Kit/both.wav") },
        { base + "presets/download_preset/?preset_name=Big%20Kick&product_name=Param%20Test", false,
          userPresets().getChildFile ("Big Kick.fx") },
        { "https://cdn.example/media/../../../Settings/user", false, juce::File() },
    };

    // An empty juce::File has the path "", so the rejected address is compared with an empty
    // string.
    for (const auto& c : cases)
        EXPECT_EQ (p.getPreviewFile (juce::URL (c.url), c.searchShared), c.expected.getFullPathName()) << c.url;

    // The asset's preview is its address's file, never the shared one.
    EXPECT_EQ (p.getAssetPreviewFile(), "") << "no address, no file";
    p.changeMeta ([] (juce::ValueTree& m) { m.getOrCreateChildWithName ("asset", nullptr)
                                                 .setProperty ("preview_link", "https://cdn.example/media/1/Kit/only_shared.wav", nullptr); });
    // The file exists in the shared folder alone, yet the path in the processor's own folder is
    // returned.
    EXPECT_EQ (p.getAssetPreviewFile(), downloads.getChildFile ("media/1/Kit/only shared.wav").getFullPathName());
}

//==============================================================================
TEST (ValueTreeDump, WritesOneLinePerTagAndPropertyIndentedByDepth)
{
    const auto file = testhelpers::testHome().getChildFile ("dump.txt");

    struct Case { const char* what; juce::ValueTree tree; int depth; juce::String expected; };

    juce::ValueTree simple ("Preset");
    simple.setProperty ("name", "A", nullptr);
    simple.appendChild (juce::ValueTree ("asset"), nullptr);

    juce::ValueTree nested ("Preset");
    nested.setProperty ("id", 7, nullptr);
    // Gives the dump a property holding an object, the one case where the isObject mark is 1.
    nested.setProperty ("blob", new juce::DynamicObject(), nullptr);
    juce::ValueTree session ("GrooveLathe");
    session.appendChild (juce::ValueTree ("mods").setProperty ("count", 2, nullptr), nullptr);
    nested.appendChild (session, nullptr);

    // Each depth adds two spaces, lines end in \r\n, and a tag without content still gets an
    // opening and a closing line. An object's text contains its address in memory and differs from
    // run to run, so the expected line takes it from the same property.
    const Case cases[] = {
        { "the five-line case", simple, 0,
          "<Preset>\r\n  name [isObject: 0] = A\r\n  <asset>\r\n  </asset>\r\n</Preset>\r\n" },
        { "objects marked, deeper children indented further", nested, 0,
          "<Preset>\r\n  id [isObject: 0] = 7\r\n  blob [isObject: 1] = " + juce::var (nested.getProperty ("blob")).toString()
            + "\r\n  <GrooveLathe>\r\n    <mods>\r\n      count [isObject: 0] = 2\r\n    </mods>\r\n  </GrooveLathe>\r\n</Preset>\r\n" },
        { "a starting depth indents every line", juce::ValueTree ("asset").setProperty ("id", 3, nullptr), 2,
          "    <asset>\r\n      id [isObject: 0] = 3\r\n    </asset>\r\n" },
    };

    for (const auto& c : cases)
    {
        // The dump appends, so without this a case would also find the output of the one before.
        file.deleteFile();
        dumpValueTree (c.tree, file, c.depth);

        juce::MemoryBlock bytes;
        // Compares the bytes as written, so the line endings are part of the check.
        ASSERT_TRUE (file.loadFileAsData (bytes)) << c.what;
        EXPECT_EQ (bytes.toString(), c.expected) << c.what;
    }

    // The dump appends.
    dumpValueTree (juce::ValueTree ("x"), file, 0);
    // The file still holds the last case's dump, written at depth 2; the new one has to follow
    // directly after its closing line.
    EXPECT_TRUE (file.loadFileAsString().endsWith ("    </asset>\r\n<x>\r\n</x>\r\n"));

    // A file that cannot be written is skipped without a word.
    dumpValueTree (simple, testhelpers::testHome().getChildFile ("no such folder").getChildFile ("dump.txt"), 0);
    // The dump does not create the missing folder either.
    EXPECT_FALSE (testhelpers::testHome().getChildFile ("no such folder").exists());
}

// Saving replaces the previous dump, although dumpValueTree by itself appends. The property lines
// are searched with their line break and two-space indent, so "name" cannot match inside
// "preset_name".
TEST_F (WebReplies, SavingTwiceLeavesTheSecondSavesDumpOnly)
{
    const auto dump = TreeDump::getPresetDumpFile();
    // The folder has to be made here, since a save does not create it; the end of this test relies
    // on that.
    ASSERT_TRUE (dump.getParentDirectory().createDirectory());

    ParamTestProcessor p;
    p.meta.setProperty ("name", "First", nullptr);
    ASSERT_TRUE (p.savePreset());
    ASSERT_TRUE (dump.existsAsFile());
    EXPECT_TRUE (dump.loadFileAsString().contains ("\r\n  name [isObject: 0] = First\r\n"));

    p.meta.setProperty ("name", "Second", nullptr);
    ASSERT_TRUE (p.savePreset());

    const auto text = dump.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<Preset>\r\n"));
    EXPECT_TRUE (text.endsWith ("</Preset>\r\n"));
    // The first and the last opening tag are the same one, so the file holds a single dump.
    EXPECT_EQ (text.indexOf ("<Preset>"), text.lastIndexOf ("<Preset>")) << "one dump only";
    EXPECT_TRUE (text.contains ("\r\n  preset_name [isObject: 0] = Second\r\n"));
    EXPECT_FALSE (text.contains ("First"));
    EXPECT_TRUE (text.contains ("\r\n  <ParamTest>\r\n")) << "the session is dumped with the preset";

    // Without a desktop folder the save goes on as usual.
    dump.getParentDirectory().deleteRecursively();
    // The dump is a side product: with its folder gone the save must still report success, and it
    // leaves no dump behind.
    p.meta.setProperty ("name", "Third", nullptr);
    EXPECT_TRUE (p.savePreset());
    EXPECT_FALSE (dump.exists());
}

//==============================================================================
TEST_F (WebReplies, RefreshAsksForTheLoadedPresetsRecordByIdElseByName)
{
    // Answers with the same record whether it is asked by id or by name, so the merge checks at
    // the end hold for both kinds of request.
    LocalHttpServer server ([] (const LocalHttpServer::Request&)
    {
        return LocalHttpServer::text (R"({"preset": {"name": "Warm Pad", "id": 21, "product_name": "Param Test", "tags": "from the service"}})");
    });
    ASSERT_TRUE (server.isListening());
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    struct Case
    {
        const char* what;
        // Void and "" differ here: a void value is not set at all, while "" sets an empty
        // property.
        juce::var id, name, presetName;   // the meta's (void: absent)
        bool master, lockedElsewhere;
        juce::StringPairArray expected;   // the request's fields; empty: nothing is asked
    };

    auto fields = [] (std::initializer_list<std::pair<const char*, const char*>> list)
    {
        juce::StringPairArray a;
        for (auto& f : list)
            a.set (f.first, f.second);
        return a;
    };

    // The id comes first and is sent alone; without one, or with -1, the name is used together
    // with the product, and an empty "name" gives way to "preset_name". No request is made when
    // there is nothing to ask by, when the processor is not the master, or when the lock is taken.
    const Case cases[] = {
        { "by id",              21, "Warm Pad", {}, true, false, fields ({ { "preset_id", "21" } }) },
        { "by name",            {}, "Warm Pad", {}, true, false, fields ({ { "preset_name", "Warm Pad" }, { "product_name", "Param Test" } }) },
        { "by the web's name",  {}, "", "Warm Pad", true, false, fields ({ { "preset_name", "Warm Pad" }, { "product_name", "Param Test" } }) },
        { "an id of -1 is none", -1, "Warm Pad", {}, true, false, fields ({ { "preset_name", "Warm Pad" } }) },
        { "nothing to ask by",  {}, {}, {}, true, false, {} },
        { "not the master",     21, "Warm Pad", {}, false, false, {} },
        { "preset lock busy",   21, "Warm Pad", {}, true, true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ParamTestProcessor p;
        p.setAsMasterProcessor (c.master);
        p.changeMeta ([&] (juce::ValueTree& m)
        {
            for (auto [key, value] : { std::pair ("id", c.id), std::pair ("name", c.name), std::pair ("preset_name", c.presetName) })
                if (! value.isVoid())
                    m.setProperty (key, value, nullptr);
        });

        // Another thread holds the preset lock (a load or a save) while the refresh is asked for.
        juce::WaitableEvent locked, release;
        // The lock must be held by a different thread: a CriticalSection can be entered again by
        // the thread that owns it, so holding it here would not stand in the way of the refresh.
        // In the other cases the thread ends at once.
        std::thread holder ([&]
        {
            if (! c.lockedElsewhere)
                return;

            const juce::ScopedLock sl (p.stateLock);
            // Signalled from inside the lock, so the test goes on only once the lock is really
            // taken.
            locked.signal();
            // The time limit lets go of the lock even if the signal does not come, so a refresh
            // that waited for it could not hang the test.
            release.wait (10000);
        });

        if (c.lockedElsewhere)
        {
            ASSERT_TRUE (locked.wait (5000));
        }

        const auto before = server.getRequests().size();
        // With the lock busy the call has to give up rather than wait. Release is signalled only
        // after it returns, so a waiting refresh would get the lock when the holder's time runs
        // out, and its request would then be counted.
        p.refreshPresetFromServer (true); // synchronous: asked and merged before the call returns
        release.signal();
        // Joined before the results are read and before the processor goes out of scope, because
        // the thread uses the processor's lock.
        holder.join();

        const auto requests = server.getRequests();

        if (c.expected.size() == 0)
        {
            // The call is synchronous, so a request would already have been counted by now and no
            // further wait is needed.
            EXPECT_EQ (requests.size(), before);
            continue;
        }

        ASSERT_EQ (requests.size(), before + 1);
        EXPECT_EQ (requests.back().path, "/presets/get_preset/");

        // The case with an id of -1 lists the name alone, so the product field is not compared
        // there.
        for (auto& key : c.expected.getAllKeys())
            EXPECT_EQ (requests.back().fields[key], c.expected[key]) << key;

        // The reply was merged on the asking thread, through the preset lock it held.
        const auto entry = p.getPresetEntry ("Warm Pad");
        // In the cases asked by name the meta held no usable id, so the 21 can only have come from
        // the reply.
        EXPECT_EQ ((int) entry.getProperty ("id"), 21);
        EXPECT_EQ (entry.getProperty ("tags").toString(), "from the service");
        EXPECT_EQ (p.api->getNumResponses(), 0);
    }
}
