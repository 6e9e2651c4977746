// The content requests and searches of the web-service client against the scripted service:
// which endpoint each operation reaches, the fields it sends and their order, and what it does
// with the reply.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "ClientTestKit.h"

#include "content/API_Adaptor.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

#include <atomic>
#include <functional>

using testhelpers::LocalHttpServer;
using testhelpers::ScopedUser;

namespace
{
    /** A scripted service that answers every request with the same reply and is the client's
        base address while it lives. */
    struct ScriptedService
    {
        explicit ScriptedService (juce::String replyText = "{}", int status = 200)
            : server ([this] (const LocalHttpServer::Request&)
                      {
                          // The same lock is taken in answer(), so a request gets the text and the
                          // status of one script and not a mixture of two.
                          const std::lock_guard<std::mutex> l (mutex);
                          return LocalHttpServer::text (reply, replyStatus);
                      }),
              reply (std::move (replyText)), replyStatus (status)
        {
            // The port is known only once the server is running, so the address is set here in the
            // body. Addresses made for requests come after the construction of this object.
            API_Adaptor::setBaseAddress (server.getBaseAddress());
        }

        // The base address is static and would otherwise go on naming a server that no longer
        // exists.
        ~ScriptedService()   { API_Adaptor::setBaseAddress ({}); }

        // Changes the script for the requests that follow, so one test can show the client a
        // refusal first and another kind of error afterwards.
        void answer (const juce::String& text, int status = 200)
        {
            const std::lock_guard<std::mutex> l (mutex);
            reply = text;
            replyStatus = status;
        }

        /** Waits (pumping messages) until n requests arrived and the adaptor is idle. */
        bool waitForRequests (API_Adaptor& api, size_t n)
        {
            // The count is a lower bound, so tests check the exact number themselves afterwards.
            // It also keeps the wait from ending on an adaptor that is idle because it has not
            // started yet.
            return testhelpers::pumpUntil ([&] { return server.getRequests().size() >= n && api.getNumQueuedRequests() == 0
                                                        && ! api.isConnectionRunning(); }, 10000);
        }

        LocalHttpServer server;
        std::mutex mutex;
        juce::String reply;
        int replyStatus;
    };

    // Joining keeps the order, so two lists match only when their entries also come in the same
    // sequence, and a failure prints both in full.
    juce::String joined (const juce::StringArray& a)   { return a.joinIntoString (" & "); }

    // Starts from the defaults of SearchQuery, so a row names only what matters to it. Rows that
    // expect "page=1" without setting a page rely on the default page and page count.
    SearchQuery makeQuery (std::function<void (SearchQuery&)> change)
    {
        SearchQuery q;
        change (q);
        return q;
    }
}

//==============================================================================
// One operation per row: the endpoint it reaches and its fields in the order sent.
TEST (ApiRequests, EachOperationSendsItsFieldsInOrder)
{
    // The list of fields is complete as well as ordered: a field the client sends beyond it fails
    // the row just like a missing one.
    struct Case
    {
        const char* name;
        juce::String email;     // empty: no "email" in the user data
        std::function<void (API_Adaptor&)> send;
        const char* path;
        juce::StringArray fields;
    };

    const juce::String ann ("ann@example.com");
    // The placeholder address counts as having no account: the preset request made with it carries
    // no "user_email".
    const juce::String nobody (MySharedData::placeholderEmail);

    const std::vector<Case> cases {
        { "preset by id", ann, [] (API_Adaptor& a) { a.getPresetById (7, true); },
          "/presets/get_preset/", { "preset_id=7", "user_email=ann@example.com" } },
        { "preset by id, placeholder account", nobody, [] (API_Adaptor& a) { a.getPresetById (7, false); },
          "/presets/get_preset/", { "preset_id=7" } },
        { "preset by id, nobody", {}, [] (API_Adaptor& a) { a.getPresetById (7, true); },
          "/presets/get_preset/", { "preset_id=7" } },
        { "preset by name", ann, [] (API_Adaptor& a) { a.getPresetByName ("Groove Lathe", "Big Kick", true); },
          "/presets/get_preset/", { "preset_name=Big Kick", "product_name=Groove Lathe", "user_email=ann@example.com" } },
        { "pack", ann, [] (API_Adaptor& a) { a.requestPack (3); },
          "/presets/get_pack/", { "id=3" } },
        { "pack by name", ann, [] (API_Adaptor& a) { a.requestPackByName ("Groove Lathe", "Core Kit"); },
          "/presets/get_pack/", { "product_name=Groove Lathe", "pack_name=Core Kit" } },
        { "pack info", ann, [] (API_Adaptor& a) { a.requestPackInfo (4); },
          "/clip/get_pack_info/", { "id=4" } },
        { "pack info by name", ann, [] (API_Adaptor& a) { a.requestPackInfoByName ("Core Kit"); },
          "/clip/get_pack_info/", { "name=Core Kit" } },
        { "current versions", ann, [] (API_Adaptor& a) { a.requestCurrentVersions(); },
          "/updates/get_all_current_versions/", { "OS=Windows" } },
        { "clip info", ann, [] (API_Adaptor& a) { a.requestClipInfo (12, false, true); },
          "/clip/get_audio_info/", { "id=12", "owned=1", "email=ann@example.com" } },
        { "clip audio", ann, [] (API_Adaptor& a) { a.fetchClipAudio (0, "Core", true); },
          "/clip/get_audio_info/", { "id=0", "email=ann@example.com", "pack=Core", "owned=1" } },
        { "clip audio, nobody", {}, [] (API_Adaptor& a) { a.fetchClipAudio (5, {}, false); },
          "/clip/get_audio_info/", { "id=5" } },

        // Searches.
        { "audio: low bpm under 80 is left out, pack id wins over its name", ann,
          [] (API_Adaptor& a) { a.searchAudio (makeQuery ([] (SearchQuery& q) { q.text = "kick"; q.packId = 5; q.packName = "Core";
                                                                              // The artist follows the pack's rule: id 9 goes out
                                                                              // and "Zed" is left behind. 140.5 keeps its
                                                                              // fraction, while whole values such as 80 in the
                                                                              // next row are sent without decimals.
                                                                              q.bpmLow = 70; q.bpmHigh = 140.5f; q.artistId = 9;
                                                                              q.artistName = "Zed"; q.type = "loop"; q.genre = "funk"; })); },
          "/audioclip/search_audio/", { "search=kick", "pack_id=5", "page=1", "bpm_high=140.5", "artist=9",
                                        "type=loop", "genre=funk", "email=ann@example.com" } },
        { "audio: pack name and artist name, no page", {},
          [] (API_Adaptor& a) { a.searchAudio (makeQuery ([] (SearchQuery& q) { q.packName = "Core"; q.artistName = "Zed";
                                                                              // A bpmLow of exactly 80 is sent, so the lower limit
                                                                              // includes it, while a bpmHigh of 84 is left out.
                                                                              // The artist's name travels in the same "artist"
                                                                              // field as the id above, and a page count of 0
                                                                              // removes "page".
                                                                              q.pageCount = 0; q.bpmLow = 80; q.bpmHigh = 84; })); },
          "/audioclip/search_audio/", { "search=", "pack_name=Core", "bpm_low=80", "artist=Zed" } },
        { "clip packs: both bpm bounds", ann,
          [] (API_Adaptor& a) { a.searchClipPacks (makeQuery ([] (SearchQuery& q) { q.text = "kick"; q.platform = "Groove Lathe";
                                                                                  // The limits of the audio search do not apply to
                                                                                  // clip packs: the same bpmLow of 70 that was dropped
                                                                                  // above is sent here.
                                                                                  q.bpmLow = 70; q.bpmHigh = 140; q.page = 3; q.pageCount = 4; })); },
          "/clip/search_packs/", { "search=kick", "searchPlatform=Groove Lathe", "page=3", "bpm_low=70", "bpm_high=140",
                                   "email=ann@example.com" } },
        { "clip packs: no page without pages", {},
          [] (API_Adaptor& a) { a.searchClipPacks (makeQuery ([] (SearchQuery& q) { q.pageCount = 0; })); },
          "/clip/search_packs/", { "search=", "searchPlatform=" } },
        { "presets: page always, e-mail always", {},
          [] (API_Adaptor& a) { a.searchPresets (makeQuery ([] (SearchQuery& q) { q.platform = "Groove Lathe"; q.pageCount = 0; })); },
          "/presets/get_presets/", { "product_name=Groove Lathe", "user_email=", "page=1" } },
        { "presets: pack, words, owned only", ann,
          [] (API_Adaptor& a) { a.searchPresets (makeQuery ([] (SearchQuery& q) { q.platform = "Groove Lathe"; q.packId = 2;
                                                                                // "pack_id", "search" and "owned_only" appear only
                                                                                // when the query sets them; the row before, which
                                                                                // leaves them alone, sends just the product, the
                                                                                // e-mail and the page.
                                                                                q.text = "dusty"; q.ownedOnly = true; q.page = 2; })); },
          "/presets/get_presets/", { "product_name=Groove Lathe", "user_email=ann@example.com", "page=2", "pack_id=2",
                                     "search=dusty", "owned_only=1" } },
        { "preset packs", ann,
          [] (API_Adaptor& a) { a.searchPresetPacks (makeQuery ([] (SearchQuery& q) { q.platform = "Groove Lathe"; q.pageCount = 0; })); },
          "/presets/search_packs/", { "search=", "product_name=Groove Lathe", "page=1", "email=ann@example.com" } },
        { "clips of a pack", ann, [] (API_Adaptor& a) { a.searchPackClips (9, 2); },
          "/audioclip/search_audio/", { "pack=9", "search=", "searchPlatform=Groove Lathe", "page=2", "email=ann@example.com" } },
        { "presets of a pack", {}, [] (API_Adaptor& a) { a.getPresetsOfPack (9); },
          "/presets/get_presets/", { "pack_id=9", "search=", "page=1" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row has its own service, user and adaptor, so the request count starts at zero. The
        // adaptor is declared last and is gone before the server it talks to.
        ScriptedService service;
        ScopedUser user (ScopedUser::make (c.email, 42));
        API_Adaptor api;

        c.send (api);
        // Some rows wait for the reply inside the call and others only queue the request. This
        // wait serves both, as it also holds when everything is already done.
        ASSERT_TRUE (service.waitForRequests (api, 1));
        // A surplus request gets a moment to arrive, so that the exact count below can catch it.
        testhelpers::pumpMessages (50);

        const auto requests = service.server.getRequests();
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].method, "POST");
        EXPECT_EQ (requests[0].path, c.path);
        EXPECT_EQ (joined (testhelpers::describeFields (requests[0])), joined (c.fields));
    }
}

//==============================================================================
// Operations that must not reach the service at all.
TEST (ApiRequests, RefusedRequestsSendNothing)
{
    const auto tooLarge = testhelpers::testHome().getChildFile ("too large.wav");
    {
        // The block ends the stream, so the file is closed and its size is final before it is
        // checked below.
        juce::FileOutputStream out (tooLarge);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (API_Adaptor::maxUploadBytes));   // sparse: one byte over the limit
        out.writeByte (0);
    }
    // Writing one byte at position maxUploadBytes makes the file exactly one byte longer than that
    // position, the smallest size that is over the limit.
    ASSERT_EQ (tooLarge.getSize(), API_Adaptor::maxUploadBytes + 1);

    // A file of acceptable size, so the row without a signed-in user is refused for its account
    // and not for its file.
    const auto small = testhelpers::testHome().getChildFile ("small.wav");
    ASSERT_TRUE (small.replaceWithText ("RIFF"));

    struct Case
    {
        const char* name;
        // -1 stands for nobody signed in.
        int userId;
        std::function<void (API_Adaptor&)> send;
    };

    // The id limits differ by operation: clip info already refuses 0, while fetchClipAudio sends
    // 0, as the table of the test above shows, and refuses -1. Kind 4 lies just past the kinds 0
    // to 3 that have endpoints.
    const std::vector<Case> cases {
        { "clip info id 0", 42, [] (API_Adaptor& a) { a.requestClipInfo (0, true, false); } },
        { "clip audio id -1", 42, [] (API_Adaptor& a) { a.fetchClipAudio (-1, {}, false); } },
        { "clip purchase id -1", 42, [] (API_Adaptor& a) { a.purchaseClip (-1); } },
        { "clip upload over the size limit", 42, [&] (API_Adaptor& a) { EXPECT_FALSE (a.uploadClip (tooLarge, "User", true).isValid()); } },
        { "clip upload of a missing file", 42, [&] (API_Adaptor& a) { EXPECT_FALSE (a.uploadClip (small.getSiblingFile ("gone.wav"), {}, true).isValid()); } },
        { "clip upload, nobody signed in", -1, [&] (API_Adaptor& a) { EXPECT_FALSE (a.uploadClip (small, {}, true).isValid()); } },
        { "pack purchase, nobody signed in", -1, [] (API_Adaptor& a) { EXPECT_FALSE (a.purchasePack (3)); } },
        { "search of an unknown kind", 42, [] (API_Adaptor& a) { a.search (makeQuery ([] (SearchQuery& q) { q.kind = 4; }), true); } },
        { "next page on the last page", 42, [] (API_Adaptor& a) { a.query.page = 3; a.query.pageCount = 3; a.requestNextPage(); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedService service;
        // The e-mail is present in every row, also in those without a user, so it is the id that
        // decides whether somebody is signed in.
        ScopedUser user (ScopedUser::make ("ann@example.com", c.userId));
        API_Adaptor api;

        c.send (api);
        // Nothing signals that a request was not sent, so the test waits a fixed 200 ms for one
        // that should not have been.
        testhelpers::pumpMessages (200);
        EXPECT_TRUE (service.server.getRequests().empty());
    }
}

TEST (ApiRequests, ClipUploadIsMultipartWithTheAudioFile)
{
    // The title is made from this name: the extension goes, the underscore becomes a space and the
    // words are capitalised, so "big_snare.wav" is sent as "Big Snare".
    const auto clip = testhelpers::testHome().getChildFile ("big_snare.wav");
    ASSERT_TRUE (clip.replaceWithText ("RIFF-not-really"));

    ScriptedService service (R"({"id": 77, "title": "Big Snare"})");
    ScopedUser user (ScopedUser::make ("ann@example.com", 42));
    API_Adaptor api;

    // The call returns the reply's tree itself and the reply is stored as well, unlike a waited
    // account request, which leaves nothing in the store.
    const auto reply = api.uploadClip (clip, "User", true);
    EXPECT_EQ ((int) reply.getProperty ("id"), 77);
    EXPECT_EQ (api.getNumResponses(), 1);   // stored

    const auto requests = service.server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].path, "/clip/upload_audio/");
    EXPECT_EQ (joined (testhelpers::describeFields (requests[0])), "user_id=42 & title=Big Snare & pack=User & audio_file=<file>");

    const auto fields = testhelpers::sentFields (requests[0]);
    // The file is the last part sent, so back() reaches it. Its content type and bytes are not
    // part of the joined description and are checked separately.
    EXPECT_EQ (fields.back().contentType, "audio/wav");
    EXPECT_EQ (fields.back().value, "RIFF-not-really");
}

TEST (ApiRequests, PresetUploadSendsTheDescriptionAndTheFile)
{
    const auto file = testhelpers::testHome().getChildFile ("Dusty Kit.fx");
    ASSERT_TRUE (file.replaceWithText ("<preset/>"));

    // One service answers both rows, so the loop compares request counts with the number seen
    // before each upload.
    ScriptedService service (R"({"id": 5})");

    struct Case
    {
        const char* name;
        juce::String email;
        // Fills the description tree. The upload takes its text fields from the tree's properties,
        // in their order, and the asset id from a child.
        std::function<void (juce::ValueTree&)> describe;
        const char* fields;
    };

    const std::vector<Case> cases {
        { "state, owned and empty texts stay home; the asset id goes along", "ann@example.com",
          [] (juce::ValueTree& m)
          {
              // Of five properties only "name" and "tags" are sent: "STATE" and "Owned" are held
              // back by name, "pack" because it is empty. The "asset" child adds asset_id=31,
              // followed by the e-mail and the file.
              m.setProperty ("name", "Dusty Kit", nullptr);
              m.setProperty ("STATE", "<big/>", nullptr);
              m.setProperty ("pack", "", nullptr);
              m.setProperty ("Owned", 1, nullptr);
              m.setProperty ("tags", "dusty,kit", nullptr);
              m.appendChild (juce::ValueTree ("asset").setProperty ("id", 31, nullptr), nullptr);
          },
          "name=Dusty Kit & tags=dusty,kit & asset_id=31 & user_email=ann@example.com & preset_file=<file>" },
        { "an asset of -1 is no asset; no account sends an empty e-mail", {},
          [] (juce::ValueTree& m)
          {
              // The child exists, but its id of -1 adds no "asset_id". The e-mail field is sent
              // even without an account, only with an empty value.
              m.setProperty ("name", "Dusty Kit", nullptr);
              m.appendChild (juce::ValueTree ("asset").setProperty ("id", -1, nullptr), nullptr);
          },
          "name=Dusty Kit & user_email= & preset_file=<file>" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedUser user (ScopedUser::make (c.email, 42));
        API_Adaptor api;

        juce::ValueTree meta ("preset");
        c.describe (meta);
        const auto before = service.server.getRequests().size();
        const auto reply = api.uploadPreset (meta, file, true);

        EXPECT_EQ ((int) reply.tree.getProperty ("id"), 5);
        const auto requests = service.server.getRequests();
        // Exactly one request more than before this upload; the last one recorded is therefore the
        // one to inspect.
        ASSERT_EQ (requests.size(), before + 1);
        EXPECT_EQ (requests.back().path, "/presets/upload_preset/");
        EXPECT_EQ (joined (testhelpers::describeFields (requests.back())), c.fields);
        EXPECT_EQ (testhelpers::sentFields (requests.back()).back().value, "<preset/>");
    }
}

//==============================================================================
TEST (ApiRequests, PurchasesFollowTheReply)
{
    // bought is what the purchase call returns, and that is not the same as an accepted request: a
    // preset that is already owned counts as bought although the service answers 400.
    struct Case
    {
        const char* name;
        bool preset;
        int userId;
        juce::String reply;
        int status;
        bool bought;
        juce::StringArray notices;
        juce::var balance;    // void: unchanged
    };

    // A balance in the reply makes the purchase succeed. Without one the user sees the service's
    // error_message, or "Purchase Failed!" when there is none, even at status 200. "Already Owned"
    // is the exception: for a preset it is a silent success, for a pack a failure with a notice.
    const std::vector<Case> cases {
        { "pack bought", false, 42, R"({"balance": 12.5, "id": 3})", 200, true, { "Purchase Complete!" }, 12.5 },
        { "preset bought", true, 42, R"({"balance": 4})", 200, true, { "Purchase Complete!" }, 4.0 },
        { "preset already owned", true, 42, R"({"error_message": "Already Owned"})", 400, true, {}, {} },
        { "pack already owned", false, 42, R"({"error_message": "Already Owned"})", 400, false, { "Already Owned" }, {} },
        { "beyond the balance", true, 42, R"({"error_message": "Insufficient balance"})", 402, false, { "Insufficient balance" }, {} },
        { "refused for want of a sign-in", false, 42, R"({"error_message": "Please sign in."})", 401, false, { "Please sign in." }, {} },
        { "an error page", true, 42, "<html>Bad Gateway</html>", 502, false, { "Purchase Failed!" }, {} },
        { "a reply without balance", false, 42, R"({"ok": 1})", 200, false, { "Purchase Failed!" }, {} },
        { "nobody signed in", true, -1, R"({"balance": 1})", 200, false, { "Not Logged In!" }, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedService service (c.reply, c.status);
        ScopedUser user (ScopedUser::make ("ann@example.com", c.userId));
        // Collects the notices of this row, so that missing, extra or differently ordered ones all
        // fail the comparison below.
        testhelpers::NoticeRecorder notices;
        API_Adaptor api;

        // Both calls return the outcome itself, so the reply has been handled by the next line and
        // no pumping is needed.
        const bool bought = c.preset ? api.purchasePreset (8) : api.purchasePack (8);

        EXPECT_EQ (bought, c.bought);
        EXPECT_EQ (joined (notices.get()), joined (c.notices));

        if (c.balance.isVoid())
        {
            // The account starts without a balance. That the property is still missing proves that
            // a failed purchase did not even write a zero.
            EXPECT_FALSE (user.tree.hasProperty ("balance"));
        }
        else
        {
            // The balance is stored as a double even when the reply holds an integer: 4 becomes
            // 4.0. user.tree sees the change because it shares its data with the account tree.
            EXPECT_TRUE (user.tree.getProperty ("balance").isDouble());
            EXPECT_DOUBLE_EQ ((double) user.tree.getProperty ("balance"), (double) c.balance);
        }

        const auto requests = service.server.getRequests();

        if (c.userId == -1)
        {
            // Without a user there is no request and so no reply, which is why the remaining
            // checks are skipped for that row.
            EXPECT_TRUE (requests.empty());
            continue;
        }

        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].path, c.preset ? "/presets/purchase/" : "/presets/purchase_pack/");
        EXPECT_EQ (joined (testhelpers::describeFields (requests[0])),
                   c.preset ? "user_id=42 & preset_id=8" : "user_id=42 & pack_id=8");

        // The listeners of the adaptor see the reply too.
        EXPECT_EQ (api.getLastResponse().text, c.reply);
    }
}

//==============================================================================
TEST (ApiRequests, SearchKindsChooseTheirEndpoints)
{
    // Kinds 0 and 2 cover both single items and packs and send two requests for one search; kinds
    // 1 and 3 ask for packs only.
    struct Case { int kind; juce::StringArray paths; };
    const std::vector<Case> cases {
        { 0, { "/audioclip/search_audio/", "/clip/search_packs/" } },
        { 1, { "/clip/search_packs/" } },
        { 2, { "/presets/get_presets/", "/presets/search_packs/" } },
        { 3, { "/presets/search_packs/" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        ScriptedService service;
        API_Adaptor api;

        // Page 2 of 5 instead of the defaults, so that the check for "page=2" shows the query's
        // own page reaching each endpoint.
        api.search (makeQuery ([&] (SearchQuery& q) { q.kind = c.kind; q.text = "kick"; q.page = 2; q.pageCount = 5; }), true);
        ASSERT_TRUE (service.waitForRequests (api, (size_t) c.paths.size()));
        testhelpers::pumpMessages (50);

        juce::StringArray paths;
        for (auto& r : service.server.getRequests())
        {
            paths.add (r.path);
            EXPECT_TRUE (testhelpers::describeFields (r).contains ("page=2"));
        }

        // Both lists are sorted because the test is about which endpoints are reached, not which
        // of the two comes first.
        paths.sort (false);
        auto expected = c.paths;
        expected.sort (false);
        EXPECT_EQ (joined (paths), joined (expected));

        // The query run became the adaptor's.
        EXPECT_EQ (api.query.text, "kick");
        EXPECT_EQ (api.query.kind, c.kind);
    }
}

TEST (ApiRequests, PagingAdvancesTheQueryAndStopsAtTheLastPage)
{
    ScriptedService service;
    API_Adaptor api;

    // After the clips of a pack the next page is page 1 of a clip search of that pack.
    api.searchPackClips (6, 4);
    ASSERT_TRUE (service.waitForRequests (api, 1));
    // Page 4 of the pack was fetched, yet the stored query is set to page 0 of 1. The next step
    // then has exactly one page to go to, page 1.
    EXPECT_EQ (api.query.page, 0);
    EXPECT_EQ (api.query.pageCount, 1);

    // Moves from page 0 to 1 and runs a clip search, which asks for clips and for packs. Together
    // with the first request that makes three.
    api.requestNextPage();
    ASSERT_TRUE (service.waitForRequests (api, 3));
    testhelpers::pumpMessages (50);
    EXPECT_EQ (api.query.page, 1);

    auto requests = service.server.getRequests();
    ASSERT_EQ (requests.size(), 3u);
    juce::StringArray seen;
    // Index 0 is the request for the pack's clips from before the paging, so the loop starts after
    // it.
    for (size_t i = 1; i < requests.size(); ++i)
    {
        seen.add (requests[i].path);
        EXPECT_TRUE (testhelpers::describeFields (requests[i]).contains ("page=1"));
    }
    EXPECT_TRUE (seen.contains ("/audioclip/search_audio/"));
    EXPECT_TRUE (seen.contains ("/clip/search_packs/"));
    // The two search requests are told apart by path, and the clip search must carry the pack's id
    // 6. searchPackClips has therefore put the pack into the stored query.
    EXPECT_TRUE (testhelpers::describeFields (requests[1].path == "/audioclip/search_audio/" ? requests[1] : requests[2]).contains ("pack_id=6"));

    // Page 1 of 1: nothing more.
    api.requestNextPage();
    testhelpers::pumpMessages (200);
    EXPECT_EQ (service.server.getRequests().size(), 3u);

    // Presets of a pack go on with page 1 of a preset search.
    api.getPresetsOfPack (2);
    ASSERT_TRUE (service.waitForRequests (api, 4));
    // The scripted reply holds no page count, so the test sets it. With 3 pages both steps below
    // are allowed: from 0 to 1 and from 1 to 2.
    api.query.pageCount = 3;
    api.requestNextPage();
    api.requestNextPage();
    // Four requests so far, plus two steps with two requests each, gives eight.
    ASSERT_TRUE (service.waitForRequests (api, 8));
    testhelpers::pumpMessages (50);
    EXPECT_EQ (api.query.page, 2);
    EXPECT_EQ (api.query.kind, SearchQuery::presetsAndPresetPacks);
    // One request for the pack's presets and one for each of the two pages. The pack search ran
    // only with the pages, hence two below.
    EXPECT_EQ (service.server.countRequestsTo ("/presets/get_presets/"), 3);
    EXPECT_EQ (service.server.countRequestsTo ("/presets/search_packs/"), 2);
}

TEST (ApiRequests, ANewSearchDropsTheOldOnesRepliesAndQueue)
{
    juce::WaitableEvent release (true);
    // The handler holds the slow request, which blocks the adaptor's queue behind it until release
    // is signalled.
    LocalHttpServer server ([&] (const LocalHttpServer::Request& r)
    {
        if (r.path == "/slow/")
            release.wait (10000);

        return LocalHttpServer::text (R"({"results": []})");
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    API_Adaptor api;
    // Puts an old search reply in place directly, without the network, so that there is something
    // for the new search to drop.
    api.storeResponse (API_Adaptor::makeUrl ("audioclip/search_audio/").withParameter ("search", "old"), "{}");
    api.addRequest (API_Adaptor::makeUrl ("slow/"));
    // Once the slow request has been taken, the queue counts below cover only the searches.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getNumQueuedRequests() == 0; }, 3000));

    // An old page still queued behind the request in flight.
    api.search (makeQuery ([] (SearchQuery& q) { q.kind = 1; q.text = "old"; q.page = 2; }), false);
    EXPECT_EQ (api.getNumQueuedRequests(), 1);

    // With true the stored reply and the queued old page both go before the new search is queued.
    // The count is again 1, but it is now a different request.
    api.search (makeQuery ([] (SearchQuery& q) { q.kind = 1; q.text = "new"; }), true);
    EXPECT_EQ (api.getNumResponses(), 0);
    EXPECT_EQ (api.getNumQueuedRequests(), 1);

    release.signal();
    // Two requests in all: the slow one, which was already in flight and is not taken back, and
    // the new search. The old page must not reach the server.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return server.getRequests().size() == 2 && api.getNumQueuedRequests() == 0
                                                      && ! api.isConnectionRunning(); }, 10000));

    for (auto& r : server.getRequests())
    {
        if (r.path == "/clip/search_packs/")
        {
            EXPECT_EQ (r.fields["search"], "new");
        }
    }

    EXPECT_EQ (server.countRequestsTo ("/clip/search_packs/"), 1);
    // This test runs its server without ScriptedService, so it has to clear the base address
    // itself.
    API_Adaptor::setBaseAddress ({});
}

//==============================================================================
TEST (ApiRequests, PresetDownloadLandsInTheProductsPackFolder)
{
    ScriptedService service ("<preset name=\"Big Kick\"/>");
    API_Adaptor api;

    // The names are tidied first: "big_kick" becomes "Big Kick", and "QM Groove Lathe" loses its
    // first word. The request and the local path both use the tidied forms.
    api.downloadPreset ("big_kick", "QM Groove Lathe", "Core");

    // The pack appears only in this path. The service is sent just the preset and product names,
    // so the folder "Core" comes from the call and not from the reply.
    const auto expected = DataRoot::getUserRoot().getChildFile ("Presets/Groove Lathe/Core/Big Kick.fx");
    // The file alone is not enough to wait for; the download must have ended too before the
    // leftover check below means anything.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return expected.existsAsFile() && ! api.isDownloading ({}); }, 10000));
    EXPECT_EQ (expected.loadFileAsString(), "<preset name=\"Big Kick\"/>");
    EXPECT_FALSE (expected.withFileExtension (".fx.tmp").exists());

    const auto requests = service.server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (testhelpers::pathOf (requests[0]), "/presets/download_preset/");
    EXPECT_EQ (joined (testhelpers::describeFields (requests[0])), "preset_name=Big Kick & product_name=Groove Lathe");

    // The reply about the file can come after the file itself, so it has a wait of its own.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getNumResponses() == 1; }, 5000));
    EXPECT_EQ (api.getLastResponse().text, expected.getFullPathName());
}

TEST (ApiRequests, ARefusedDownloadKeepsTheOldFileAndSaysWhy)
{
    ScriptedService service (R"({"error_message": "Please sign in."})", 401);
    testhelpers::NoticeRecorder notices;
    API_Adaptor api;

    const auto preset = DataRoot::getUserRoot().getChildFile ("Presets/Groove Lathe/Core/Big Kick.fx");
    // create() also makes the missing parent folders. The file has to exist beforehand so that the
    // test can see whether a refusal touches it.
    ASSERT_TRUE (preset.create().wasOk());
    ASSERT_TRUE (preset.replaceWithText ("<old/>"));

    api.downloadPreset ("Big Kick", "Groove Lathe", "Core");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() == 1; }, 10000));
    // The result is not checked: this only lets the download finish, and the expectations after it
    // decide.
    testhelpers::pumpUntil ([&] { return ! api.isDownloading ({}); }, 5000);

    EXPECT_EQ (notices.get()[0], "Please sign in.");
    // The refusal's JSON must not have replaced the preset, and no temporary file may stay next to
    // it.
    EXPECT_EQ (preset.loadFileAsString(), "<old/>");
    EXPECT_FALSE (preset.withFileExtension (".fx.tmp").exists());
    EXPECT_EQ (api.getNumResponses(), 0);   // no file reply for a refusal

    // A missing file refused with an error page leaves nothing behind, and says nothing.
    service.answer ("<html>gone</html>", 404);
    // Removes the first refusal's notice, so the empty list at the end speaks for the second
    // download alone.
    notices.clear();
    const juce::URL media (service.server.getBaseAddress() + "media/clips/gone.wav");
    api.downloadFile (media);
    // The service has already answered the preset download, so the total to wait for is two.
    ASSERT_TRUE (service.waitForRequests (api, 2));
    testhelpers::pumpUntil ([&] { return ! api.isDownloading ({}); }, 5000);
    testhelpers::pumpMessages (100);
    EXPECT_FALSE (api.getLocalFileForUrl (media, false).exists());
    // Only a reply with an error_message produces a notice. The HTML page has none, so the failed
    // download stays silent.
    EXPECT_TRUE (notices.get().isEmpty());
}
