// The account requests and the reports of the web-service client against the scripted service,
// the sign-in token every request carries, the service's address, and the account file.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "ClientTestKit.h"

#include "browser/AudioPlayer.h"
#include "content/API_Adaptor.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

using testhelpers::LocalHttpServer;
using testhelpers::ScopedUser;

namespace
{
    /** A scripted service answering by a table of endpoint paths (anything else: "{}"). */
    struct ScriptedService
    {
        // The handler captures this, so the struct must stay where it was built. Its address is
        // given to the client only in the body, once the server exists, and each adaptor made
        // afterwards sends its requests here.
        explicit ScriptedService (std::map<juce::String, juce::String> repliesByPath = {})
            : replies (std::move (repliesByPath)),
              server ([this] (const LocalHttpServer::Request& r)
                      {
                          // The hook runs before the reply is chosen, so a hook that blocks also
                          // holds the answer back; the crash log test depends on this.
                          if (onRequest)
                              onRequest (r);

                          const auto path = testhelpers::pathOf (r);
                          const auto found = replies.find (path);
                          return LocalHttpServer::text (found != replies.end() ? found->second : juce::String ("{}"));
                      })
        {
            API_Adaptor::setBaseAddress (server.getBaseAddress());
        }

        // An empty address makes the client forget the one set by hand and look it up again, so a
        // later test does not send to a server that is gone.
        ~ScriptedService()   { API_Adaptor::setBaseAddress ({}); }

        // Returns copies in the order the server recorded them. The result is empty when nothing
        // was sent to that path, so callers check for that before they index it.
        std::vector<LocalHttpServer::Request> requestsTo (const juce::String& path) const
        {
            std::vector<LocalHttpServer::Request> result;

            for (auto& r : server.getRequests())
                if (testhelpers::pathOf (r) == path)
                    result.push_back (r);

            return result;
        }

        // Declared before the server because members are built in this order and destroyed in
        // reverse: the handler reads the table and the hook, and both must outlive the server.
        std::map<juce::String, juce::String> replies;
        // Empty unless a test sets it. Set it before the first request goes out, since the handler
        // reads it with no lock.
        std::function<void (const LocalHttpServer::Request&)> onRequest;
        LocalHttpServer server;
    };

    // Turns the list into one string, so that a single comparison covers the names, the values,
    // their order and any extra field.
    juce::String joined (const juce::StringArray& a)   { return a.joinIntoString (" & "); }

    /** Whether the file's bytes hold the text anywhere (the account file is a binary stream). */
    bool fileHolds (const juce::File& f, const char* text)
    {
        juce::MemoryBlock bytes;
        // A file that cannot be read leaves the block empty and the answer is false, so a check
        // for absence says something only beside a check that the file exists or holds some other
        // text.
        f.loadFileAsData (bytes);
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        return std::search (begin, end, text, text + std::strlen (text)) != end;
    }

    // Keeps the nine permission bits: a regular file's mode 0100600 masked with 0777 gives 0600. A
    // failed stat gives -1, which equals no real mode, so a missing file fails the comparison as
    // well.
    int permissionsOf (const juce::File& f)
    {
        struct stat info {};
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    }
}

//==============================================================================
TEST (ApiAccount, EachRequestSendsItsFieldsInOrder)
{
    const auto image = testhelpers::testHome().getChildFile ("me.jpg");
    ASSERT_TRUE (image.replaceWithText ("JPEGDATA"));

    // One request to send and what the service should see of it. An invalid user tree means that
    // nobody is signed in.
    struct Case
    {
        const char* name;
        juce::ValueTree user;
        std::function<void (API_Adaptor&)> send;
        const char* path;
        const char* fields;
    };

    // These three users differ only in the e-mail: present, not given, and present but empty. The
    // profile image cases expect the last two to be sent differently, as "none" and as an empty
    // value.
    const auto ann = ScopedUser::make ("ann@example.com", 42);
    const auto noEmail = ScopedUser::make ({}, 42);
    auto emptyEmail = ScopedUser::make ({}, 42);
    emptyEmail.setProperty ("email", "", nullptr);

    // The expected fields are in sending order, which need not be the argument order:
    // registerAccount takes the name before the password but sends the password first.
    const std::vector<Case> cases {
        { "sign up", {}, [] (API_Adaptor& a) { a.registerAccount ("ann@example.com", "ann", "secret"); },
          "/customer/register/", "email=ann@example.com & password=secret & user_name=ann" },
        { "sign in", {}, [] (API_Adaptor& a) { a.logIn ("ann@example.com", "secret"); },
          "/customer/login/", "email=ann@example.com & password=secret" },
        { "sign in with a code", {}, [] (API_Adaptor& a) { a.logInWithCode ("c0de", "http://127.0.0.1:5/back"); },
          "/customer/google_login/", "code=c0de & redirect_uri=http://127.0.0.1:5/back" },
        { "user info, waited", ann, [] (API_Adaptor& a) { a.getUserInfo ("bob@example.com", true); },
          "/registration/get_user_info/", "user_email=bob@example.com" },
        { "user info by id, queued", ann, [] (API_Adaptor& a) { EXPECT_FALSE (a.getUserInfoById (9, false).isValid()); },
          "/registration/get_user_info/", "user_id=9" },
        { "user info: only the properties with text", ann,
          [] (API_Adaptor& a)
          {
              // Of these four properties two are sent: the empty name and the token are left out,
              // and the number 3 goes as the text "3". The user_email in front comes from the
              // signed-in user, not from this tree.
              juce::ValueTree changes ("userData");
              changes.setProperty ("name", "", nullptr);
              changes.setProperty ("headline", "Drums all day", nullptr);
              changes.setProperty ("token", "abc", nullptr);
              changes.setProperty ("balance", 3, nullptr);
              a.setUserInfo (changes);
          },
          "/registration/set_user_info/", "user_email=ann@example.com & headline=Drums all day & balance=3" },
        { "user info with nobody signed in", {},
          [] (API_Adaptor& a) { a.setUserInfo (juce::ValueTree ("userData").setProperty ("headline", "x", nullptr)); },
          "/registration/set_user_info/", "user_email= & headline=x" },
        { "profile image", ann, [&] (API_Adaptor& a) { a.uploadProfileImage (image); },
          "/registration/upload_profile_image/", "user_email=ann@example.com & profile_image=<file>" },
        { "profile image without an e-mail", noEmail, [&] (API_Adaptor& a) { a.uploadProfileImage (image); },
          "/registration/upload_profile_image/", "user_email=none & profile_image=<file>" },
        { "profile image with an empty e-mail", emptyEmail, [&] (API_Adaptor& a) { a.uploadProfileImage (image); },
          "/registration/upload_profile_image/", "user_email= & profile_image=<file>" },
        { "error e-mail", ann, [] (API_Adaptor& a) { a.sendErrorEmail ("ERROR", "it broke"); },
          "/send_error_email/", "subject=ERROR & message=it broke" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The order of these three matters. The service sets the address before the adaptor
        // exists, and destruction in reverse ends the adaptor first, while its user and its server
        // are still there.
        ScriptedService service;
        ScopedUser user (c.user.isValid() ? c.user : juce::ValueTree ("userData"));
        API_Adaptor api;

        c.send (api);
        // Queued requests go out after send has returned, so the loop is pumped until one has
        // arrived and the connection has finished, for at most ten seconds.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! service.server.getRequests().empty() && ! api.isConnectionRunning(); }, 10000));
        // Leaves time for an unwanted second request to arrive, which the count below would then
        // catch.
        testhelpers::pumpMessages (50);

        const auto requests = service.server.getRequests();
        // Has to be an ASSERT, because the next lines index the first request.
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].path, c.path);
        EXPECT_EQ (joined (testhelpers::describeFields (requests[0])), c.fields);
    }
}

// The type name of the returned tree depends on the call, not on the JSON: "response" for sign-up
// and sign-in, "tree" for a sign-in with a code, "userData" for user info. Code that tests the
// type relies on these names.
TEST (ApiAccount, RepliesComeBackAsTreesOfTheirType)
{
    ScriptedService service ({
        { "/customer/register/", R"({"id": 5, "email": "ann@example.com", "token": "aa11"})" },
        { "/customer/login/", R"({"id": 5, "name": "Ann", "balance": 10.0, "token": "bb22"})" },
        { "/customer/google_login/", R"({"id": 5, "token": "cc33"})" },
        { "/registration/get_user_info/", R"({"id": 5, "headline": "Drums"})" },
    });
    API_Adaptor api;

    const auto signedUp = api.registerAccount ("ann@example.com", "ann", "pw");
    EXPECT_EQ (signedUp.getType().toString(), "response");
    EXPECT_EQ (signedUp["token"].toString(), "aa11");

    const auto signedIn = api.logIn ("ann@example.com", "pw");
    EXPECT_EQ (signedIn.getType().toString(), "response");
    EXPECT_EQ (signedIn["name"].toString(), "Ann");
    EXPECT_EQ (signedIn["token"].toString(), "bb22");

    const auto withCode = api.logInWithCode ("x", "http://127.0.0.1:1/");
    EXPECT_EQ (withCode.getType().toString(), "tree");
    EXPECT_EQ (withCode["token"].toString(), "cc33");

    // The true asks for the waited form, which returns the parsed reply itself; the queued form
    // used in the test above returns an invalid tree.
    const auto info = api.getUserInfoById (5, true);
    EXPECT_EQ (info.getType().toString(), "userData");
    EXPECT_EQ (info["headline"].toString(), "Drums");

    // None of them is stored.
    EXPECT_EQ (api.getNumResponses(), 0);

    // An id of 0 or less sends nothing.
    const auto before = service.server.getRequests().size();
    EXPECT_FALSE (api.getUserInfoById (0, true).isValid());
    EXPECT_FALSE (api.getUserInfoById (-3, false).isValid());
    // The -3 call used the queued form, so the loop is pumped before the counts are compared;
    // otherwise a request still in the queue would go unnoticed.
    testhelpers::pumpMessages (100);
    EXPECT_EQ (service.server.getRequests().size(), before);
}

// Covers both ways a reply can be unusable: no connection at all, and an answer that is not JSON.
// In both the caller gets a valid tree of type "response" without properties, so reading the token
// from it simply yields nothing.
TEST (ApiAccount, AnUnreadableSignInGivesAnEmptyTree)
{
    // Nothing listens at the test runner's address.
    API_Adaptor api;
    const auto reply = api.logIn ("ann@example.com", "pw");
    EXPECT_EQ (reply.getType().toString(), "response");
    EXPECT_EQ (reply.getNumProperties(), 0);

    // Here the connection succeeds and a body arrives, but with status 502 and as HTML, so the
    // parsing has to give way rather than the connection.
    LocalHttpServer html ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text ("<html>502</html>", 502); });
    API_Adaptor::setBaseAddress (html.getBaseAddress());
    const auto fromHtml = api.registerAccount ("a@b.c", "a", "pw");
    EXPECT_EQ (fromHtml.getType().toString(), "response");
    EXPECT_EQ (fromHtml.getNumProperties(), 0);
    // This test uses a bare LocalHttpServer, so no ScriptedService destructor resets the address
    // for it.
    API_Adaptor::setBaseAddress ({});
}

// Follows one upload to its two effects: the notice shown to the user and, unless the upload was
// accepted, the e-mail that reports the error to the service.
TEST (ApiAccount, ProfileImageOutcomeIsShown)
{
    const auto image = testhelpers::testHome().getChildFile ("me.jpg");
    ASSERT_TRUE (image.replaceWithText ("JPEGDATA"));

    struct Case
    {
        const char* name;
        juce::String reply;
        const char* notice;
        const char* errorMessage;   // the error e-mail's message, or null for none
    };

    // A refusal shows the service's own message and mails it behind "connection error ", so "Too
    // large" becomes "connection error Too large". An empty body and an HTML body are treated
    // alike: a general notice and a fixed mail text.
    const std::vector<Case> cases {
        { "accepted", R"({"image": "media/profiles/5.jpg"})", "Profile Updated", nullptr },
        { "refused", R"({"errorMessage": "Too large", "error_message": "Too large"})", "Too large", "connection error Too large" },
        { "no connection", "", "connection error", "connection error trying to upload preset" },
        { "not JSON", "<html>oops</html>", "connection error", "connection error trying to upload preset" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedService service ({ { "/registration/upload_profile_image/", c.reply } });
        ScopedUser user (ScopedUser::make ("ann@example.com", 42));
        // Made before the upload so that it is already listening when the notice appears.
        testhelpers::NoticeRecorder notices;
        API_Adaptor api;

        // Nothing is pumped after this call, so the checks below also require that the notice has
        // been shown and the mail has been sent by the time it returns.
        api.uploadProfileImage (image);

        EXPECT_EQ (joined (notices.get()), c.notice);
        const auto mails = service.requestsTo ("/send_error_email/");

        if (c.errorMessage == nullptr)
        {
            EXPECT_TRUE (mails.empty());
            continue;
        }

        // The count guards the index below and also shows that one failed upload does not cause
        // several mails.
        ASSERT_EQ (mails.size(), 1u);
        EXPECT_EQ (joined (testhelpers::describeFields (mails[0])), juce::String ("subject=ERROR & message=") + c.errorMessage);
    }
}

//==============================================================================
TEST (ApiAccount, CrashLogIsUploadedOnceFromTheMessageThreadAndDeleted)
{
    // While the upload runs on the message thread, nothing else posted there can run before the
    // service has answered; on any other thread the pumping test thread would run it at once.
    std::atomic<bool> messageRanDuringUpload { false };
    ScriptedService service;
    // The hook probes which thread is uploading. It posts a message and holds the reply back: if
    // the message thread is blocked in the upload, the message cannot run and the wait times out;
    // if it is free, the message runs and the flag becomes true.
    service.onRequest = [&] (const LocalHttpServer::Request& r)
    {
        // Other endpoints are answered at once, so only the crash report is delayed and only it
        // sets the flag.
        if (testhelpers::pathOf (r) != "/crashlogs/report_crash/")
            return;

        // Shared with the posted callback because that may run after the wait has timed out and
        // this hook has returned; an event on the stack would be gone by then.
        auto ran = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([ran] { ran->signal(); });
        // True only if the message ran within 300 ms. In the expected case the full 300 ms pass,
        // the result is false, and the reply goes out afterwards.
        messageRanDuringUpload = ran->wait (300);
    };

    const auto log = DataRoot::getCrashLogFile();
    ASSERT_TRUE (log.create().wasOk());
    ASSERT_TRUE (log.replaceWithText ("SIGSEGV in the far past"));

    {
        // A user without an e-mail and with the id -1, which is why the report checked below
        // carries the placeholder address.
        ScopedUser user (ScopedUser::make ({}, -1));

        // Three adaptors made at start-up: one report.
        API_Adaptor first, second, third;
        EXPECT_TRUE (log.existsAsFile());   // the upload waits for the message loop

        // The deleted file marks the end of the upload, since it was still there before the loop
        // was pumped.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! log.exists(); }, 10000));
        // Gives the other two adaptors time to send a report of their own, which the count of one
        // below would reveal.
        testhelpers::pumpMessages (200);
    }

    const auto reports = service.requestsTo ("/crashlogs/report_crash/");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_FALSE (messageRanDuringUpload.load());

    // Two views of the same request: sentFields gives the raw values and content types, while
    // describeFields replaces a file's content with a marker, which suits comparing names and
    // order.
    const auto fields = testhelpers::sentFields (reports[0]);
    const auto described = joined (testhelpers::describeFields (reports[0]));
    // The value of OS depends on the machine, so the text is compared only up to that field and
    // again from the e-mail onwards.
    EXPECT_TRUE (described.startsWith (juce::String ("product_name=API & version=1 & OS=")));
    EXPECT_TRUE (described.endsWith (juce::String ("& user_email=") + MySharedData::placeholderEmail + " & crash_file=<file>")) << described;
    // The crash file is the last field, as the endsWith check has just shown, so back() is the log
    // itself.
    EXPECT_EQ (fields.back().contentType, "text/plain");
    EXPECT_EQ (fields.back().value, "SIGSEGV in the far past");

    // A log written later in the same process is not reported again.
    ASSERT_TRUE (log.replaceWithText ("again"));
    {
        API_Adaptor later;
        // The upload waits for the message loop, so without this pumping the unchanged count would
        // prove nothing.
        testhelpers::pumpMessages (300);
    }
    EXPECT_EQ (service.requestsTo ("/crashlogs/report_crash/").size(), 1u);
    EXPECT_TRUE (log.existsAsFile());
}

// The upload is put off until the message loop runs, so the adaptor may be destroyed first. The
// waiting call must then neither touch the dead adaptor nor send anything, and the log has to stay
// on disk.
TEST (ApiAccount, CrashLogStaysWhenItsAdaptorIsGoneBeforeTheUpload)
{
    ScriptedService service;
    const auto log = DataRoot::getCrashLogFile();
    ASSERT_TRUE (log.create().wasOk());
    ASSERT_TRUE (log.replaceWithText ("crash"));

    {
        // Made and destroyed with no pumping in between, so its upload is still pending when it
        // goes.
        API_Adaptor shortLived;
    }

    // Now the pending call gets its chance to run; the two checks after it show that it did
    // nothing.
    testhelpers::pumpMessages (300);
    EXPECT_TRUE (service.server.getRequests().empty());
    EXPECT_TRUE (log.existsAsFile());
}

TEST (ApiAccount, CrashLogIsDeletedWhenTheServiceCannotBeReached)
{
    // The test runner's address refuses every connection.
    const auto log = DataRoot::getCrashLogFile();
    ASSERT_TRUE (log.create().wasOk());
    ASSERT_TRUE (log.replaceWithText ("crash"));

    API_Adaptor api;
    // Deletion does not depend on an answer: the log goes once the attempt has been made, even if
    // it failed.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! log.exists(); }, 10000));
}

//==============================================================================
// Every way the client sends carries the token, and only to the service.
TEST (ApiToken, EveryKindOfRequestCarriesTheToken)
{
    // Four bytes are enough, because only the request header is checked. The upload cases capture
    // this file by reference, so it has to outlive the loop.
    const auto file = testhelpers::testHome().getChildFile ("kick_one.wav");
    ASSERT_TRUE (file.replaceWithText ("RIFF"));

    struct Case
    {
        const char* name;
        std::function<void (API_Adaptor&)> send;
        const char* path;
    };

    // The cases cover the different sending paths, waited, queued, multipart, download task and
    // search, so that a path which builds its request without the token is noticed.
    const std::vector<Case> cases {
        { "synchronous post", [] (API_Adaptor& a) { a.getPresetById (3, true); }, "/presets/get_preset/" },
        { "queued post", [] (API_Adaptor& a) { a.requestPack (3); }, "/presets/get_pack/" },
        { "synchronous account request", [] (API_Adaptor& a) { a.getUserInfo ("ann@example.com", true); }, "/registration/get_user_info/" },
        { "synchronous purchase", [] (API_Adaptor& a) { a.purchasePreset (4); }, "/presets/purchase/" },
        { "multipart upload", [&] (API_Adaptor& a) { a.uploadPreset (juce::ValueTree ("preset"), file, true); }, "/presets/upload_preset/" },
        { "queued long upload", [&] (API_Adaptor& a) { a.uploadClip (file, "User", false); }, "/clip/upload_audio/" },
        { "download task", [] (API_Adaptor& a) { a.downloadPreset ("kick", "Groove Lathe", "Core"); }, "/presets/download_preset/" },
        { "search", [] (API_Adaptor& a) { a.searchPresetPacks (SearchQuery()); }, "/presets/search_packs/" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedService service;
        // The third argument is the token, expected below behind the word "Bearer".
        ScopedUser user (ScopedUser::make ("ann@example.com", 42, "0123abcd"));
        API_Adaptor api;

        c.send (api);
        // Waits for this case's own path rather than for any request, and for both the connection
        // and the downloads to end, since the list contains either kind of sending.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! service.requestsTo (c.path).empty() && ! api.isConnectionRunning()
                                                            && ! api.isDownloading ({}); }, 10000));

        EXPECT_EQ (service.requestsTo (c.path)[0].headers["Authorization"], "Bearer 0123abcd");
    }
}

// Checks the decision twice, in the request that really arrives and in the result of
// getAuthorisationHeader. A token unfit for a header is dropped whole, not trimmed or cut at the
// line break, and a good one goes only to the service's address.
TEST (ApiToken, NoTokenNoHeaderAndNeverToAnotherHost)
{
    ScriptedService service;
    LocalHttpServer elsewhere ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text ("DATA"); });

    struct Case
    {
        const char* name;
        juce::String token;
        bool toService;
        bool sent;
    };

    // In the third token the line break would end the Authorization line and start a second
    // header, so the loop also looks for X-Evil. The last two cases share one token and differ
    // only in the host asked.
    const std::vector<Case> cases {
        { "no token", {}, true, false },
        { "blank token", "   ", true, false },
        { "a token that would add a header line", "abc\r\nX-Evil: 1", true, false },
        { "a good token, to the service", "f00d", true, true },
        { "a good token, to another address", "f00d", false, false },
    };

    // Numbers the addresses from file1.txt to file5.txt, so no case asks for a file that an
    // earlier one has already fetched.
    int n = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedUser user (ScopedUser::make ("ann@example.com", 42));

        // Only the first case skips this and leaves the user without the property. A token of
        // three blanks is not empty to isNotEmpty, so it really is set.
        if (c.token.isNotEmpty())
            user.tree.setProperty ("token", c.token, nullptr);

        API_Adaptor api;
        // By reference, because both servers serve the whole loop and keep their requests from
        // case to case.
        auto& server = c.toService ? service.server : elsewhere;
        const juce::URL address (server.getBaseAddress() + "media/file" + juce::String (++n) + ".txt");
        // Counted before the download, since earlier cases have left requests behind; the wait
        // needs one more than this, and back() is then the new one.
        const auto before = server.getRequests().size();

        api.downloadFile (address);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return server.getRequests().size() > before && ! api.isConnectionRunning()
                                                          && ! api.isDownloading ({}); }, 10000));

        const auto request = server.getRequests().back();
        EXPECT_EQ (request.headers.containsKey ("Authorization"), c.sent);
        EXPECT_FALSE (request.headers.containsKey ("X-Evil"));

        EXPECT_EQ (API_Adaptor::getAuthorisationHeader (address).isNotEmpty(), c.sent);
    }

    // The same host written differently is still the service; another port is not.
    ScopedUser user (ScopedUser::make ("ann@example.com", 42, "f00d"));
    API_Adaptor::setBaseAddress ("http://127.0.0.1/");
    // Scheme case is ignored and 80 is the default port of http, so this address equals the base
    // address. The following ones differ in port, in scheme, or in being a file without a host,
    // and get an empty header.
    EXPECT_EQ (API_Adaptor::getAuthorisationHeader (juce::URL ("HTTP://127.0.0.1:80/media/x")), "Authorization: Bearer f00d");
    EXPECT_EQ (API_Adaptor::getAuthorisationHeader (juce::URL ("http://127.0.0.1:8080/media/x")), "");
    EXPECT_EQ (API_Adaptor::getAuthorisationHeader (juce::URL ("https://127.0.0.1/media/x")), "");
    EXPECT_EQ (API_Adaptor::getAuthorisationHeader (juce::URL (juce::File ("/tmp/x"))), "");
    API_Adaptor::setBaseAddress ({});
}

// The preview player fetches audio by itself, outside API_Adaptor's requests, so it needs its own
// check that the token goes to the service and to no other host.
TEST (ApiToken, PreviewPlayerFetchesWithTheTokenFromTheServiceOnly)
{
    ScriptedService service;
    // The body cannot be played, which does not matter here: only the headers of the request are
    // examined.
    LocalHttpServer elsewhere ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text ("not audio"); });
    ScopedUser user (ScopedUser::make ("ann@example.com", 42, "beef"));

    AudioPlayer player;
    player.prepareToPlay (256, 44100.0);

    player.play (juce::URL (service.server.getBaseAddress() + "media/a/full.wav"));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return service.server.getRequests().size() == 1; }, 10000));
    EXPECT_EQ (service.server.getRequests()[0].headers["Authorization"], "Bearer beef");

    // The same player and the same user, but another port on this machine, so the address alone
    // decides that the header is missing.
    player.play (juce::URL (elsewhere.getBaseAddress() + "media/b/full.wav"));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return elsewhere.getRequests().size() == 1; }, 10000));
    EXPECT_FALSE (elsewhere.getRequests()[0].headers.containsKey ("Authorization"));
    player.stop();
}

//==============================================================================
TEST (ApiAddress, ComesFromTheEnvironmentTheSettingOrTheDefault)
{
    // Kept so that the variable can be put back at the end; the tests that need an address
    // refusing connections depend on it.
    const auto runnerAddress = juce::SystemStats::getEnvironmentVariable (API_Adaptor::serviceAddressVariable, {});
    ASSERT_TRUE (runnerAddress.startsWith ("http://127.0.0.1:"));   // the test runner's closed port

    // Null and blank are different inputs: null removes the variable or leaves no settings file,
    // while a blank variable is set but has to count as naming nothing.
    struct Case
    {
        const char* name;
        const char* environment;    // null: unset
        const char* setting;        // null: no settings file
        const char* expected;
    };

    // The order of precedence is environment, then setting, then the built-in default. A missing
    // final slash is added, so port 9000 becomes "9000/", and an existing one is not doubled.
    const std::vector<Case> cases {
        { "nothing named", nullptr, nullptr, "http://127.0.0.1:8765/" },
        { "blank environment", "  ", nullptr, "http://127.0.0.1:8765/" },
        { "the setting", nullptr, "http://10.1.2.3:9000", "http://10.1.2.3:9000/" },
        { "the environment wins", "http://127.0.0.1:4321", "http://10.1.2.3:9000/", "http://127.0.0.1:4321/" },
        { "a slash is kept", "https://svc.example/api/", nullptr, "https://svc.example/api/" },
    };

    const auto settingsFile = MySharedData::getSettingsFile (MySharedData::programSettingsName);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.environment != nullptr)
            setenv (API_Adaptor::serviceAddressVariable, c.environment, 1);
        else
            unsetenv (API_Adaptor::serviceAddressVariable);

        // Removes the file a previous case wrote, so that a null setting really means no settings
        // file.
        settingsFile.deleteFile();

        if (c.setting != nullptr)
        {
            // The tree's type is the settings name itself, the same name the file was looked up
            // by.
            juce::ValueTree settings (MySharedData::programSettingsName);
            settings.setProperty (API_Adaptor::serviceAddressSetting, c.setting, nullptr);
            ASSERT_TRUE (MySharedData::writeTreeToFile (settings, settingsFile));
        }

        API_Adaptor::setBaseAddress ({});   // look again
        EXPECT_EQ (API_Adaptor::getBaseAddress(), c.expected);
        // The path is appended directly to the base address, which is why the base must end in a
        // slash.
        EXPECT_EQ (API_Adaptor::makeUrl ("presets/get_preset/").toString (false), juce::String (c.expected) + "presets/get_preset/");

        // An address set by hand wins over all of them until it is forgotten.
        API_Adaptor::setBaseAddress ("http://127.0.0.1:1234");
        // The final slash is added to an address set by hand too, not only to one that was looked
        // up.
        EXPECT_EQ (API_Adaptor::getBaseAddress(), "http://127.0.0.1:1234/");
    }

    // The file and the variable are put right before the address is forgotten, because the empty
    // address makes the client look at both again; in the other order it could pick up the last
    // case's values.
    settingsFile.deleteFile();
    setenv (API_Adaptor::serviceAddressVariable, runnerAddress.toRawUTF8(), 1);
    API_Adaptor::setBaseAddress ({});
    EXPECT_EQ (API_Adaptor::getBaseAddress(), runnerAddress);
}

//==============================================================================
TEST (AccountFile, IsOwnerOnlyHoldsTheTokenAndNoPassword)
{
    const auto userFile = MySharedData::getUserFile();

    // An account file left readable to all by an older version.
    juce::ValueTree old ("userData");
    old.setProperty ("email", "ann@example.com", nullptr);
    ASSERT_TRUE (DataRoot::writeTreeFile (old, userFile));
    ASSERT_EQ (::chmod (userFile.getFullPathName().toRawUTF8(), 0644), 0);

    {
        auto shared = MySharedData::getInstance();
        EXPECT_EQ (permissionsOf (userFile), 0600);   // tightened as soon as it is read

        // Loosened again on purpose: without this, the check after saving would pass merely
        // because reading had already tightened the file.
        ASSERT_EQ (::chmod (userFile.getFullPathName().toRawUTF8(), 0644), 0);
        shared->settingsReady = true;

        // Has the type of a sign-in reply and carries a password as well, to show that merging and
        // saving do not let it reach the disk.
        juce::ValueTree signedIn ("response");
        signedIn.setProperty ("id", 5, nullptr);
        signedIn.setProperty ("email", "ann@example.com", nullptr);
        signedIn.setProperty ("password", "secret", nullptr);
        signedIn.setProperty ("token", "c0ffee", nullptr);
        shared->mergeUserData (signedIn);
        shared->saveUserData();

        EXPECT_EQ (permissionsOf (userFile), 0600);

        // Finding the token proves that the file was read and holds plain text, which gives the
        // two absence checks below their meaning. They look for both the password's value and its
        // property name.
        EXPECT_TRUE (fileHolds (userFile, "c0ffee"));
        EXPECT_FALSE (fileHolds (userFile, "secret"));
        EXPECT_FALSE (fileHolds (userFile, "password"));

        // No temporary file of the write is left beside it.
        EXPECT_EQ (userFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "user*").size(), 1);
    }

    // The next start reads the token back; signing out forgets it.
    auto shared = MySharedData::getInstance();
    EXPECT_EQ (shared->userData["token"].toString(), "c0ffee");
    EXPECT_FALSE (shared->userData.hasProperty ("password"));

    shared->settingsReady = true;
    // No separate save follows, so logOut itself has to write the file without the token.
    shared->logOut();
    EXPECT_FALSE (fileHolds (userFile, "c0ffee"));
    // Also shows that signing out keeps the file, since a missing one would give -1.
    EXPECT_EQ (permissionsOf (userFile), 0600);
}

TEST (AccountFile, AMissingFileIsCreatedOwnerOnly)
{
    const auto userFile = MySharedData::getUserFile();
    // The test needs a home without an account file; with one present it would check the
    // tightening of an old file instead of the creation of a new one.
    ASSERT_FALSE (userFile.exists());

    // Getting the instance is enough to create the file: nothing is merged or saved here, and the
    // mode must be right from this first write.
    auto shared = MySharedData::getInstance();
    ASSERT_TRUE (userFile.existsAsFile());
    EXPECT_EQ (permissionsOf (userFile), 0600);
}
