/*
 * Exercises the JSON reader on its own, then the web-service client against an HTTP server running
 * inside the test process. A client test scripts the server's replies, points the static base
 * address at it, starts requests through an adaptor, and compares what the server received with
 * what the adaptor stored. The account tree is static as well, so the tests that change it put an
 * empty "userData" tree back at their end. Waits pump the message loop while they poll, so
 * messages posted by the client can be delivered in the meantime.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "FileSizeLimit.h"
#include "LocalHttpServer.h"

#include "content/API_Adaptor.h"
#include "content/JsonToJuceReader.h"
#include "framework/DataRoot.h"
#include "framework/UserNotice.h"
#include "ui/DisplayWindow.h"

#include <atomic>

using testhelpers::LocalHttpServer;

namespace
{
    // JUCE may merge several pending change messages into one callback, so tests ask for at least
    // one call and not for an exact number.
    struct ChangeCounter : juce::ChangeListener
    {
        std::atomic<int> count { 0 };
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    };

    // Returns the tree whether or not parsing succeeded, so a test can also look at what a failed
    // parse left behind. The result of the parse goes to ok when the caller passes it.
    juce::ValueTree convert (const juce::String& json, bool* ok = nullptr)
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        const bool result = reader.parse (json, tree);

        if (ok != nullptr)
            *ok = result;

        return tree;
    }
}

//==============================================================================
TEST (JsonToJuceReader, ObjectsBecomePropertiesAndChildrenInReverseOrder)
{
    // "results" stands before "producer" in the text, yet "producer" becomes child 0 and "results"
    // child 1. The elements inside an array keep their order: id 7 stays ahead of id 8.
    const auto tree = convert (R"({"pages": 3, "results": [{"id": 7, "pack_id": 2}, {"id": 8}], "producer": {"id": 1}})");

    EXPECT_TRUE (tree.getProperty ("pages").isInt());
    EXPECT_EQ ((int) tree.getProperty ("pages"), 3);
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "producer");
    EXPECT_EQ (tree.getChild (1).getType().toString(), "results");
    EXPECT_EQ ((int) tree.getChild (0).getProperty ("id"), 1);

    const auto results = tree.getChild (1);
    ASSERT_EQ (results.getNumChildren(), 2);
    EXPECT_EQ (results.getChild (0).getType().toString(), "object");
    EXPECT_EQ ((int) results.getChild (0).getProperty ("id"), 7);
    EXPECT_EQ ((int) results.getChild (0).getProperty ("pack_id"), 2);
    EXPECT_EQ ((int) results.getChild (1).getProperty ("id"), 8);

    // Properties are reversed like keyed children: "id" is written first and ends at index 1. Code
    // that reads by index depends on this order; lookups by name do not.
    const auto ordered = convert (R"({"id": 1, "name": "kick"})");
    ASSERT_EQ (ordered.getNumProperties(), 2);
    EXPECT_EQ (ordered.getPropertyName (0).toString(), "name");
    EXPECT_EQ (ordered.getPropertyName (1).toString(), "id");
}

TEST (JsonToJuceReader, ArrayScalarsBecomeTextProperties)
{
    // Scalars in an array are named by their position, so 5 is found under "1". It arrives as the
    // text "5", whereas a number under an object key, such as the nested id 4, stays an int.
    const auto tree = convert (R"({"list": ["a", 5, true, null], "nested": [[1, 2], {"id": 4}], "gone": null})");

    const auto list = tree.getChildWithName ("list");
    EXPECT_EQ (list.getProperty ("0").toString(), "a");
    EXPECT_TRUE (list.getProperty ("1").isString());
    EXPECT_EQ (list.getProperty ("1").toString(), "5");
    // JSON true turns into the text "1", and null into an empty text that still belongs to
    // position 3.
    EXPECT_EQ (list.getProperty ("2").toString(), "1");
    EXPECT_EQ (list.getProperty ("3").toString(), "");

    const auto nested = tree.getChildWithName ("nested");
    ASSERT_EQ (nested.getNumChildren(), 2);
    // An array element has no key to name its child, so the child's type tells its kind: "array"
    // for [1, 2] and "object" for {"id": 4}.
    EXPECT_EQ (nested.getChild (0).getType().toString(), "array");
    EXPECT_EQ (nested.getChild (0).getProperty ("1").toString(), "2");
    EXPECT_EQ (nested.getChild (1).getType().toString(), "object");
    EXPECT_TRUE (nested.getChild (1).getProperty ("id").isInt());

    // getProperty also gives a void value for a property that does not exist, so only hasProperty
    // shows that the null was recorded.
    EXPECT_TRUE (tree.hasProperty ("gone"));
    EXPECT_TRUE (tree.getProperty ("gone").isVoid());

    // Empty containers under a key still add their child.
    const auto empty = convert (R"({"a": [], "b": {}})");
    EXPECT_EQ (empty.getNumChildren(), 2);
}

TEST (JsonToJuceReader, MalformedTextLeavesTheTargetAlone)
{
    struct Case { const char* text; bool parses; };
    const Case cases[] = {
        { "<html><body>502 Bad Gateway</body></html>", false },
        { "{\"id\": 1,", false },
        { "{\"id\": }", false },
        { "42", false },                       // only objects and arrays at the top level
        { "/home/user/file.wav", false },
        { "", true },                          // empty: JSON without content
        { "   ", true },
        { "{}", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        bool ok = false;
        const auto tree = convert (c.text, &ok);
        EXPECT_EQ (ok, c.parses);
        // The tree got its type before parsing, so it stays valid even when the parse fails.
        EXPECT_TRUE (tree.isValid());
        // The text that breaks off after "id": 1 has one complete pair by then. Zero properties
        // here means that a failed parse hands over nothing it had read so far.
        EXPECT_EQ (tree.getNumProperties(), 0);
        EXPECT_EQ (tree.getNumChildren(), 0);
    }
}

//==============================================================================
TEST (ApiAdaptor, StoresOneReplyPerEndpointAndAgesThemOut)
{
    API_Adaptor api;
    // a and b differ only in their id field and share the endpoint path, which is what decides
    // whether one reply replaces another. The third address has a path of its own.
    const auto a = API_Adaptor::makeUrl ("clip/get_audio_info/").withParameter ("id", "1");
    const auto b = API_Adaptor::makeUrl ("clip/get_audio_info/").withParameter ("id", "2");
    const auto other = API_Adaptor::makeUrl ("presets/get_pack/").withParameter ("id", "9");

    // A plain int is enough because storeResponse runs the callback before it returns: the count
    // is 3 right after the third call, without any pumping.
    int calls = 0;
    api.onResponse = [&] { ++calls; };

    api.storeResponse (a, R"({"title": "first"})");
    api.storeResponse (other, R"({"name": "pack"})");
    api.storeResponse (b, R"({"title": "second"})");
    EXPECT_EQ (calls, 3);

    // The second reply to the same endpoint path replaced the first.
    ASSERT_EQ (api.getNumResponses(), 2);
    const auto last = api.getLastResponse();
    EXPECT_EQ (last.tree.getProperty ("title").toString(), "second");
    // toString (true) includes the fields, so this tells b's id=2 from a's id=1, which the path
    // alone could not do.
    EXPECT_EQ (last.url.toString (true), b.toString (true));

    // A text beginning with "file" is never stored.
    api.storeResponse (API_Adaptor::makeUrl ("x/"), "file:///tmp/whatever");
    EXPECT_EQ (api.getNumResponses(), 2);

    // Replies live 5000 ms on the millisecond counter: kept at 5000, dropped after. The two
    // replies may straddle a tick, so each limit is taken from the reply it concerns.
    juce::uint32 oldest = last.time, newest = last.time;
    for (const auto& r : api.copyResponses())
    {
        oldest = juce::jmin (oldest, r.time);
        newest = juce::jmax (newest, r.time);
    }

    // With replies stamped 100 and 101, the first purge runs at 5100 and sees ages of 5000 and
    // 4999, so both stay. The second runs at 5102 and sees 5002 and 5001, so both go.
    api.purgeOldResponses (oldest + 5000);
    EXPECT_EQ (api.getNumResponses(), 2);
    api.purgeOldResponses (newest + 5001);
    EXPECT_EQ (api.getNumResponses(), 0);
}

TEST (ApiAdaptor, RemoveCopyAndClear)
{
    API_Adaptor api;

    // Each index gives a path of its own, so no reply replaces another and all twelve count.
    for (int i = 0; i < 12; ++i)
        api.storeResponse (API_Adaptor::makeUrl ("endpoint" + juce::String (i) + "/").withParameter ("q", "A"), "{}");

    // Ten or more stored replies only trigger an age purge; young replies are all copied.
    EXPECT_EQ (api.copyResponses().size(), 12);

    // Removal matches the address with its fields, ignoring case.
    API_Adaptor::Response probe;
    // Only the address is filled in, because removal compares nothing else here. Both the path and
    // the field value differ in case from the stored "endpoint3/" with q=A.
    probe.url = API_Adaptor::makeUrl ("ENDPOINT3/").withParameter ("q", "a");
    api.removeResponse (probe);
    EXPECT_EQ (api.getNumResponses(), 11);

    api.clearPending();
    EXPECT_EQ (api.getNumResponses(), 0);
    EXPECT_EQ (api.getNumQueuedRequests(), 0);
    // With nothing stored, getLastResponse still hands out a reply with empty text and a tree of
    // type "response", so callers can read its members without checking the count first.
    EXPECT_TRUE (api.getLastResponse().text.isEmpty());
    EXPECT_EQ (api.getLastResponse().tree.getType().toString(), "response");
}

TEST (ApiAdaptor, MalformedReplyIsStoredWithAnEmptyTree)
{
    API_Adaptor api;
    api.storeResponse (API_Adaptor::makeUrl ("clip/get_audio_info/"), "<html>oops</html>");

    // The raw text survives a failed parse, while json stays void and the tree keeps its type
    // without content. A reader of the tree therefore needs no special case for bad replies.
    const auto reply = api.getLastResponse();
    EXPECT_EQ (reply.text, "<html>oops</html>");
    EXPECT_TRUE (reply.json.isVoid());
    EXPECT_EQ (reply.tree.getType().toString(), "response");
    EXPECT_EQ (reply.tree.getNumProperties(), 0);
    EXPECT_EQ (reply.tree.getNumChildren(), 0);
}

//==============================================================================
TEST (ApiAdaptor, QueuedRequestsAreDeduplicatedAndSentOneByOne)
{
    juce::WaitableEvent release (true); // stays open once signalled: the slow request comes twice
    std::atomic<int> served { 0 };

    // The handler uses release and served by reference, so both are declared ahead of the server
    // and outlive it.
    LocalHttpServer server ([&] (const LocalHttpServer::Request& r)
    {
        // The first request is held here until the test has filled the queue. The limit of 10000
        // ms keeps a failed test from hanging the server.
        if (r.path.contains ("slow"))
            release.wait (10000);

        ++served;
        return LocalHttpServer::text (R"({"ok": 1})");
    });
    // Every later step needs a listening server, so the test ends here if no port was obtained.
    ASSERT_GT (server.getPort(), 0);
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    API_Adaptor api;
    ChangeCounter changes;
    api.addChangeListener (&changes);

    const auto slow = API_Adaptor::makeUrl ("slow/").withParameter ("n", "1");
    const auto b = API_Adaptor::makeUrl ("clip/get_audio_info/").withParameter ("id", "5");

    api.addRequest (slow);
    // An empty queue means the thread has taken the slow request and is now held by the server.
    // From here on, additions stay in the queue and can be counted.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getNumQueuedRequests() == 0; }, 3000)); // taken by the thread

    // While the first request is in flight, identical requests collapse into one; the request
    // in flight itself can be queued again.
    api.addRequest (b);
    api.addRequest (b);
    api.addRequest (slow);
    api.addRequest (b);
    // b is queued once and its two repeats are dropped. slow is queued again because its first
    // copy has left the queue, which makes two.
    EXPECT_EQ (api.getNumQueuedRequests(), 2);

    release.signal();

    // Three served requests are slow, b and slow again. The queue empties before the last reply is
    // dealt with, so the connection must have ended too.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return served.load() == 3 && api.getNumQueuedRequests() == 0
                                                         && ! api.isConnectionRunning(); }, 10000));
    // Gives late change messages, and any request beyond the expected three, time to show up
    // before the counts are taken.
    testhelpers::pumpMessages (200);

    EXPECT_EQ (server.countRequestsTo ("/slow/"), 2);
    EXPECT_EQ (server.countRequestsTo ("/clip/get_audio_info/"), 1);
    EXPECT_GE (changes.count.load(), 1);

    for (auto& r : server.getRequests())
    {
        EXPECT_EQ (r.method, "POST");

        if (r.path == "/clip/get_audio_info/")
        {
            EXPECT_EQ (r.fields["id"], "5");
        }
    }

    // The slow endpoint's replies collapse into one stored reply; the clip info reply is kept.
    EXPECT_EQ (api.getNumResponses(), 2);
    // The counter is declared after the adaptor and is destroyed before it, so it has to be taken
    // off the listener list first.
    api.removeChangeListener (&changes);
}

TEST (ApiAdaptor, UserInfoWaitedAndQueued)
{
    // The posted e-mail is echoed into the reply, which lets the test tie a reply to the request
    // that caused it. Any other path gets a 404.
    LocalHttpServer server ([] (const LocalHttpServer::Request& r)
    {
        if (r.path == "/registration/get_user_info/")
            return LocalHttpServer::text (R"({"name": "Ann", "id": 7, "email": ")" + r.fields["user_email"] + "\"}");

        return LocalHttpServer::text ("{}", 404);
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    API_Adaptor api;

    // With true the call blocks until the answer is there and returns it as a "userData" tree, not
    // as the "response" type that stored replies carry.
    const auto waited = api.getUserInfo ("ann@example.com", true);
    EXPECT_EQ (waited.getType().toString(), "userData");
    EXPECT_EQ (waited.getProperty ("name").toString(), "Ann");
    EXPECT_EQ ((int) waited.getProperty ("id"), 7);
    EXPECT_EQ (api.getNumResponses(), 0); // a waited account request is not stored

    std::atomic<int> replies { 0 };
    api.onResponse = [&] { ++replies; };
    ChangeCounter changes;
    api.addChangeListener (&changes);

    const auto queued = api.getUserInfo ("bob@example.com", false);
    // The queued form has no answer yet when it returns, so it gives an invalid tree. The result
    // comes later through onResponse, the change message and the stored reply.
    EXPECT_FALSE (queued.isValid());
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return changes.count.load() > 0 && replies.load() == 1; }, 5000));

    const auto reply = api.getLastResponse();
    // toString (false) leaves the fields out, so only the base address and the endpoint path are
    // compared.
    EXPECT_EQ (reply.url.toString (false), server.getBaseAddress() + "registration/get_user_info/");
    EXPECT_EQ (reply.tree.getProperty ("email").toString(), "bob@example.com");
    EXPECT_TRUE (reply.json.isObject());
    api.removeChangeListener (&changes);
}

TEST (ApiAdaptor, ServerErrorPageGivesEmptyTreeAndStillAnnounces)
{
    LocalHttpServer server ([] (const LocalHttpServer::Request&)
    {
        return LocalHttpServer::text ("<html>Internal Server Error</html>", 500);
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    API_Adaptor api;
    ChangeCounter changes;
    api.addChangeListener (&changes);
    // The second argument chooses between waiting and queueing, here queueing, and the third
    // becomes the field owned=1 checked below.
    api.requestClipInfo (12, false, true);

    // Status 500 does not suppress the reply: it is stored and announced like a good one, so a
    // listener is not left waiting. The void json shows that it was unusable.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return changes.count.load() > 0 && api.getNumResponses() == 1; }, 5000));
    const auto reply = api.getLastResponse();
    EXPECT_EQ (reply.tree.getNumProperties(), 0);
    EXPECT_TRUE (reply.json.isVoid());

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].fields["id"], "12");
    EXPECT_EQ (requests[0].fields["owned"], "1");
    api.removeChangeListener (&changes);
}

TEST (ApiAdaptor, ClipInfoRequestsFollowTheirRules)
{
    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text (R"({"title": "x"})"); });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    auto userData = juce::ValueTree ("userData");
    // A ValueTree is a handle to shared data. The adaptor and this test keep the same tree, so the
    // "email" set further down takes effect without another setUserData call.
    API_Adaptor::setUserData (userData);

    API_Adaptor api;
    api.requestClipInfo (0, true, false);      // ids of 0 or less send nothing
    api.requestClipInfo (-4, false, false);
    // An empty file name is refused even in the waited form, and the caller gets an invalid tree
    // back.
    EXPECT_FALSE (api.requestClipInfoByFile ({}, true, "Core").isValid());
    EXPECT_TRUE (server.getRequests().empty());

    // Without "email" in the account tree no e-mail field is sent; the name loses "(", ")" and "#".
    const auto tree = api.requestClipInfoByFile ("kick (1)#.wav", true, "Core");
    EXPECT_EQ (tree.getProperty ("title").toString(), "x");

    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].fields["filename"], "kick 1.wav");
    EXPECT_EQ (requests[0].fields["pack"], "Core");
    EXPECT_FALSE (requests[0].fields.containsKey ("email"));

    // With an (even empty) "email" property the field is sent.
    userData.setProperty ("email", "", nullptr);
    // The empty pack name adds no "pack" field, while the empty "email" property does add its
    // field: for the e-mail, presence counts and not content.
    api.requestClipInfoByFile ("snare.wav", true, {});
    requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_TRUE (requests[1].fields.containsKey ("email"));
    EXPECT_FALSE (requests[1].fields.containsKey ("pack"));

    // Later tests in this process would otherwise go on with this account.
    API_Adaptor::setUserData (juce::ValueTree ("userData"));
}

TEST (ApiAdaptor, PurchaseNeedsASignedInUser)
{
    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text (R"({"balance": 3})"); });
    API_Adaptor::setBaseAddress (server.getBaseAddress());
    API_Adaptor::setUserData (juce::ValueTree ("userData"));

    // The display function below captures nothing, so the list it fills has to be static. It then
    // outlives the test, hence the clear before use.
    static juce::StringArray notices;
    notices.clear();
    UserNotice::installDisplay ([] (const juce::String& text) { notices.add (text); });

    API_Adaptor api;
    api.purchaseClip (5); // nobody signed in: a notice instead of a request
    // There is no event to wait for when nothing should be sent, so the test allows 300 ms for a
    // stray request to arrive.
    testhelpers::pumpMessages (300);
    EXPECT_TRUE (server.getRequests().empty());
    EXPECT_EQ (notices, juce::StringArray ("Not Logged In!"));
    // Puts showNotification back, so that notices of later tests no longer end up in this list.
    UserNotice::installDisplay (showNotification);

    auto user = juce::ValueTree ("userData");
    user.setProperty ("id", 42, nullptr);
    API_Adaptor::setUserData (user);

    // The clip id -1 is refused silently although a user is signed in. The wait below asks for
    // exactly one request, which must be the one for clip 5.
    api.purchaseClip (-1);
    api.purchaseClip (5);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return server.getRequests().size() == 1 && api.getNumResponses() == 1; }, 5000));
    const auto request = server.getRequests()[0];
    EXPECT_EQ (request.path, "/clip/purchase/");
    EXPECT_EQ (request.fields["user_id"], "42");
    EXPECT_EQ (request.fields["clip_id"], "5");

    API_Adaptor::setUserData (juce::ValueTree ("userData"));
}

TEST (ApiAdaptor, UsageSessionStartsOncePerProcess)
{
    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text ("{}"); });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    auto user = juce::ValueTree ("userData");
    user.setProperty ("email", "ann@example.com", nullptr);
    API_Adaptor::setUserData (user);

    // Two adaptors show that the once-only rule is shared between instances. A startSession call
    // made earlier in the same process would leave this test without its request.
    API_Adaptor first, second;
    first.startSession ("Groove Lathe", 2.0f);
    second.startSession ("Groove Lathe", 9.37f);

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return server.getRequests().size() == 1 && first.getNumResponses() == 1; }, 5000));
    // Leaves time for a second session request before the count is taken as final.
    testhelpers::pumpMessages (300);
    ASSERT_EQ (server.getRequests().size(), 1u);

    const auto fields = server.getRequests()[0].fields;
    EXPECT_EQ (fields["user_email"], "ann@example.com");
    EXPECT_EQ (fields["product_name"], "Groove Lathe");
    // The version is sent with two decimals, so 2.0 becomes "2.00". A "9.37" here would mean that
    // the second adaptor's call had gone out.
    EXPECT_EQ (fields["version"], "2.00");
    EXPECT_TRUE (fields["OS"].endsWith (" (64)") || fields["OS"].endsWith (" (32)"));
    EXPECT_TRUE (fields.containsKey ("region"));

    API_Adaptor::setUserData (juce::ValueTree ("userData"));
}

TEST (ApiAdaptor, DownloadsLandInTheDownloadFolderAndComeBackAsAFileReply)
{
    juce::MemoryBlock audio;
    // One byte of each counter value is appended, which gives 1000 bytes. On a little-endian
    // machine it is the low byte, so the values run from 0 to 255 and start again.
    for (int i = 0; i < 1000; ++i)
        audio.append (&i, 1);

    LocalHttpServer server ([&] (const LocalHttpServer::Request&)
    {
        LocalHttpServer::Reply r;
        r.body = audio;
        r.contentType = "audio/wav";
        return r;
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    API_Adaptor api;
    const juce::URL address (server.getBaseAddress() + "media/5462/my_clip.wav");
    const auto local = api.getLocalFileForUrl (address, false);
    // The local path is not a plain copy of the address: the folder 5462 becomes 1, and the
    // underscore in the file name becomes a space.
    EXPECT_EQ (local, DataRoot::getDownloadsFolder().getChildFile ("media/1/my clip.wav"));

    api.downloadFile (address);

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getNumResponses() == 1; }, 10000));
    const auto reply = api.getLastResponse();
    // A finished download is reported as a reply with a file address and the local path as its
    // text. This tells it apart from the replies of service endpoints.
    EXPECT_TRUE (reply.url.toString (false).startsWith ("file"));
    EXPECT_EQ (reply.text, local.getFullPathName());
    EXPECT_EQ (local.getSize(), (juce::int64) audio.getSize());
    EXPECT_FALSE (api.isDownloading ({}));

    // An existing file other than a preset is not fetched again.
    const auto before = server.getRequests().size();
    api.downloadFile (address);
    // The adaptor may be idle from the very start, so this wait can end at once. The pumping after
    // it gives an unwanted fetch the time to appear.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! api.isConnectionRunning() && api.getNumQueuedRequests() == 0; }, 5000));
    testhelpers::pumpMessages (200);
    EXPECT_EQ (server.getRequests().size(), before);
}

TEST (ApiAdaptor, ADownloadTheDiskCutsShortReplacesNothingAndIsNotReported)
{
    // 40,000 bytes: a first part the download writes straight to its file, and the rest, which
    // waits in the file stream's buffer until the stream goes; the disk fills up in that rest.
    juce::MemoryBlock body (40000);
    // The fixed seed gives the same bytes in every run, and random content makes a shortened or
    // mixed file differ from the whole one.
    juce::Random (7).fillBitsRandomly (body.getData(), body.getSize());

    LocalHttpServer server ([&] (const LocalHttpServer::Request&)
    {
        LocalHttpServer::Reply r;
        r.body = body;
        r.contentType = "application/octet-stream";
        return r;
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    struct Case { const char* what; juce::URL address; bool keptBefore; };
    const Case cases[] = {
        { "a newer copy of a preset here", API_Adaptor::makeUrl ("presets/download_preset/").withParameter ("product_name", "Groove Lathe")
                                                                                          .withParameter ("preset_name", "Tape Thump"), true },
        { "a clip not here yet", juce::URL (server.getBaseAddress() + "media/5462/my_clip.wav"), false },
    };

    // 22 is the length of the text without its terminating zero.
    const juce::MemoryBlock old ("the preset kept before", 22);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new adaptor for each case starts without stored replies, so the counts of 0 and 1
        // below belong to this case alone.
        API_Adaptor api;
        const auto local = api.getLocalFileForUrl (c.address, false);
        ASSERT_NE (local, juce::File());

        if (c.keptBefore)
        {
            ASSERT_TRUE (local.getParentDirectory().createDirectory() && local.replaceWithData (old.getData(), old.getSize()));
        }

        // The server is shared by both cases, so progress is measured from the count at this
        // point.
        const auto requestsBefore = server.getRequests().size();
        const auto through = [&]
        {
            // The request count comes first for a reason: before the download starts the adaptor
            // is idle too, and the other conditions alone would end the wait too early.
            return server.getRequests().size() > requestsBefore && ! api.isConnectionRunning()
                && api.getNumQueuedRequests() == 0 && ! api.isDownloading ({});
        };

        {
            // The limit is 39,900 bytes, 100 short of the body, so the last part cannot be
            // written. The wait stays inside this block because the limit must hold until the
            // download has ended; it is lifted with the block, before the second attempt.
            testhelpers::FileSizeLimit full ((juce::int64) body.getSize() - 100);
            ASSERT_TRUE (full.isApplied());
            api.downloadFile (c.address);
            ASSERT_TRUE (testhelpers::pumpUntil (through, 10000));
        }

        testhelpers::pumpMessages (100);
        EXPECT_EQ (api.getNumResponses(), 0);
        // No partly written file may remain next to the target after the failure.
        EXPECT_EQ (testhelpers::filesBeside (local), juce::StringArray());

        if (c.keptBefore)
        {
            juce::MemoryBlock now;
            // The old preset must be byte for byte what it was, so the new content cannot have
            // been written over it directly.
            EXPECT_TRUE (local.loadFileAsData (now) && now == old);
        }
        else
        {
            EXPECT_FALSE (local.exists());
        }

        // With room, the same download arrives whole.
        api.downloadFile (c.address);
        // The preset is fetched although its old file exists, since the rule that skips existing
        // files leaves presets out. The clip is fetched because the failed attempt left no file.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getNumResponses() == 1; }, 10000));
        juce::MemoryBlock now;
        EXPECT_TRUE (local.loadFileAsData (now) && now == body);
    }
}

TEST (ApiAdaptor, AddressesCannotEscapeTheDownloadFolder)
{
    API_Adaptor api;
    // The ".." parts would climb above the downloads folder, so the result is the empty File,
    // which callers must take as a refusal.
    EXPECT_EQ (api.getLocalFileForUrl (juce::URL ("http://127.0.0.1/media/../../../etc/passwd"), false), juce::File());
    // The second slash must not turn the rest into an absolute path: getChildFile returns an
    // absolute path as it is, outside the folder. Here it lands below the downloads folder as
    // etc/passwd.
    EXPECT_EQ (api.getLocalFileForUrl (juce::URL ("http://127.0.0.1//etc/passwd"), false),
               DataRoot::getDownloadsFolder().getChildFile ("etc/passwd"));

    // For presets the local folder comes from the fields and not from the path, so a product name
    // of ".." has to be refused in the same way.
    const auto preset = API_Adaptor::makeUrl ("presets/download_preset/")
                            .withParameter ("product_name", "..")
                            .withParameter ("preset_name", "x");
    EXPECT_EQ (api.getLocalFileForUrl (preset, false), juce::File());
}

TEST (ApiAdaptor, StoppingWaitsForTheRunAndDropsItsReply)
{
    juce::WaitableEvent inFlight;
    LocalHttpServer server ([&] (const LocalHttpServer::Request&)
    {
        inFlight.signal();
        // Keeps the reply back for 300 ms, so that stop is called while the request is still in
        // flight.
        juce::Thread::sleep (300);
        return LocalHttpServer::text (R"({"late": 1})");
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    API_Adaptor api;
    api.addRequest (API_Adaptor::makeUrl ("slow/"));
    ASSERT_TRUE (inFlight.wait (5000));

    // The limit of 10000 ms is far longer than the server's delay, so the run can end by itself.
    // Its reply arrives during the stop and is dropped, not stored.
    api.stop (10000);
    EXPECT_FALSE (api.isConnectionRunning());
    EXPECT_EQ (api.getNumResponses(), 0);

    // A stopped adaptor sends nothing more.
    api.addRequest (API_Adaptor::makeUrl ("other/"));
    testhelpers::pumpMessages (300);
    EXPECT_EQ (server.countRequestsTo ("/other/"), 0);
}

TEST (ApiAdaptor, AStopThatMustWaitIsLoggedNotPrinted)
{
    juce::WaitableEvent inFlight;
    LocalHttpServer server ([&] (const LocalHttpServer::Request&)
    {
        inFlight.signal();
        juce::Thread::sleep (300);
        return LocalHttpServer::text ("{}");
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    API_Adaptor api;
    api.addRequest (API_Adaptor::makeUrl ("slow/"));
    ASSERT_TRUE (inFlight.wait (5000));

    // Both captures begin only once the request is in flight, so they hold what the stop writes
    // and not the output of the setup.
    testhelpers::LogCapture log;
    testhelpers::StdoutCapture capture;
    // 10 ms is shorter than the server's 300 ms delay, so the limit passes while the request is
    // still running. The connection must nevertheless be over once stop returns.
    api.stop (10);

    EXPECT_EQ (capture.finish(), juce::String());
    EXPECT_FALSE (api.isConnectionRunning());
    EXPECT_TRUE (log.getLines().joinIntoString ("\n").contains ("still busy")) << log.getLines().joinIntoString ("\n");
}
