// The web-service client against the real service program (tests/ContentService.h): signing up
// and in, the token on every request, purchases, uploads, downloads, search paging and the crash
// report.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "ClientTestKit.h"
#include "ContentService.h"

#include "content/API_Adaptor.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

#include <set>
#include <utility>

using testhelpers::ClientOf;
using testhelpers::ContentService;
using testhelpers::ScopedUser;
using Catalogue = ContentService::TestCatalogue;

namespace
{
    /** The account tree as a sign-in panel leaves it: the record the service sent, token and all. */
    juce::ValueTree accountFrom (const juce::ValueTree& reply)
    {
        // copyPropertiesFrom takes over the properties of the reply but not its children. The
        // lifetime is removed after the copy, since the copy would bring it back.
        juce::ValueTree account ("userData");
        account.copyPropertiesFrom (reply, nullptr);
        account.removeProperty ("token_lifetime", nullptr);
        return account;
    }

    /** Signs a new user up through the client; the account tree holds its record and token. */
    juce::ValueTree signUp (API_Adaptor& api, const juce::String& name)
    {
        static int n = 0;
        const auto email = name.toLowerCase().removeCharacters (" ") + juce::String (++n) + "@example.com";
        const auto reply = api.registerAccount (email, name, "correct horse battery");
        // A refused sign-up is not reported here. The tree then holds the error message and no
        // token, which is why callers assert the token property before they go on.
        return accountFrom (reply);
    }

    /** The stored reply of an endpoint whose field has the given value, once it arrived. */
    API_Adaptor::Response waitForReply (API_Adaptor& api, const juce::String& endpoint, const juce::String& field, const juce::String& value)
    {
        // On a timeout this default-constructed response is returned, so a caller has to check a
        // value in it; a missing number reads as 0.
        API_Adaptor::Response found;
        // toString (false) leaves the parameters out, so addresses compare equal whatever was
        // asked. The field and its value are compared separately below.
        const auto address = API_Adaptor::makeUrl (endpoint).toString (false);

        testhelpers::pumpUntil ([&]
        {
            for (auto& r : api.copyResponses())
            {
                const auto names = r.url.getParameterNames();

                // For a reply without the field, indexOf gives -1 and the value at that index is
                // an empty string, so it cannot match the non-empty values the tests ask for.
                if (r.url.toString (false) == address && r.url.getParameterValues()[names.indexOf (field)] == value)
                {
                    // The reply is copied out before it is removed, and the loop is left right
                    // after. Removing it keeps a later wait for the same endpoint and value from
                    // being satisfied by this old reply.
                    found = r;
                    api.removeResponse (r);
                    return true;
                }
            }

            return false;
        }, 15000);

        return found;
    }

    juce::StringArray namesIn (const juce::ValueTree& list, const char* key)
    {
        // An item without the key adds an empty string, and an invalid list gives no names at all.
        juce::StringArray names;

        for (auto item : list)
            names.add (item[key].toString());

        return names;
    }

    juce::File presetFile (const juce::String& pack, const juce::String& name)
    {
        // Example: pack "User" and name "My Groove Kit" give Presets/<product>/User/My Groove
        // Kit.fx below the user root. The product folder is fixed to the test catalogue's.
        return DataRoot::getUserRoot().getChildFile ("Presets").getChildFile (Catalogue::product)
                                      .getChildFile (pack).getChildFile (name + ".fx");
    }

    bool waitForDownloads (API_Adaptor& api)
    {
        // The three conditions must hold in the same check, as an empty queue alone says nothing
        // of a request already on the connection or a file still coming in. An idle adaptor passes
        // at once, so call this after the request is made.
        return testhelpers::pumpUntil ([&] { return api.getNumQueuedRequests() == 0 && ! api.isConnectionRunning()
                                                    && ! api.isDownloading ({}); }, 15000);
    }
}

//==============================================================================
TEST (ClientWithService, SignUpAndSignInGiveATokenThatLaterRequestsCarry)
{
    // The order of these locals matters: they are destroyed in reverse, so the adaptor goes first,
    // then the client's settings, and the service is still there until both are gone.
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;

    const auto signedUp = api.registerAccount ("ann@example.com", "Ann", "correct horse battery");
    ASSERT_FALSE (signedUp.hasProperty ("error_message")) << signedUp["error_message"].toString();
    EXPECT_EQ (signedUp.getType().toString(), "response");
    EXPECT_EQ (signedUp["token"].toString().length(), 64);
    // The purchase test below counts on this starting balance of 100.
    EXPECT_EQ ((int) signedUp["balance"], 100);
    const int id = signedUp["id"];
    ASSERT_GT (id, 0);

    // Signed up but the account tree holds no token yet: the service does not know who asks.
    ScopedUser user (ScopedUser::make ("ann@example.com", id));
    EXPECT_EQ (api.getUserInfo ("ann@example.com", true)["error_message"].toString(), "Please sign in.");

    // With the token the same request is answered.
    user.tree.setProperty ("token", signedUp["token"], nullptr);
    // Only the property in the tree changed; neither the adaptor nor the scoped user was made
    // anew. The token is therefore looked up for each request and not remembered from an earlier
    // one.
    const auto info = api.getUserInfo ("ann@example.com", true);
    EXPECT_EQ (info.getType().toString(), "userData");
    EXPECT_EQ ((int) info["id"], id);
    EXPECT_EQ (info["name"].toString(), "Ann");

    // Someone else's e-mail with this token is refused.
    EXPECT_TRUE (api.getUserInfo ("bob@example.com", true)["error_message"].toString().isNotEmpty());

    // A wrong password gives no token; the right one a new token that works as well.
    const auto wrong = api.logIn ("ann@example.com", "not the password");
    EXPECT_FALSE (wrong.hasProperty ("token"));
    EXPECT_EQ (wrong["error_message"].toString(), "Wrong e-mail address or password.");

    const auto signedIn = api.logIn ("ann@example.com", "correct horse battery");
    ASSERT_EQ (signedIn["token"].toString().length(), 64);
    // The second sign-in must not hand back the token of the sign-up, otherwise the check below
    // with the new token would prove nothing new.
    EXPECT_NE (signedIn["token"].toString(), signedUp["token"].toString());
    EXPECT_EQ ((int) signedIn["id"], id);

    user.tree.setProperty ("token", signedIn["token"], nullptr);
    EXPECT_EQ ((int) api.getUserInfoById (id, true)["id"], id);

    // Queued, the same request's reply reaches the listeners.
    api.getUserInfoById (id, false);
    // With true the call waits and returns the reply; with false the reply lands among the stored
    // responses. It is picked out there by the user_id that was sent.
    const auto queued = waitForReply (api, "registration/get_user_info/", "user_id", juce::String (id));
    EXPECT_EQ ((int) queued.tree["id"], id);

    // Signing out is the client's: without the token the service refuses again.
    user.tree.removeProperty ("token", nullptr);
    EXPECT_EQ (api.getUserInfoById (id, true)["error_message"].toString(), "Please sign in.");
}

TEST (ClientWithService, SignInThroughTheServicesPageGivesACodeForOneSignIn)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;
    const auto account = signUp (api, "Cleo");
    ASSERT_TRUE (account.hasProperty ("token"));

    // The redirect is never followed in this test. The code is read from the Location header of
    // the 302 answer.
    const juce::String redirect ("http://127.0.0.1:5/signed-in");
    httplib::Client page ("127.0.0.1", service.getPort());

    auto form = page.Get (("/signin/?redirect_uri=" + juce::URL::addEscapeChars (redirect, true)).toStdString());
    ASSERT_TRUE (form);
    EXPECT_EQ (form->status, 200);

    // The password has to be the one that signUp registers for its users.
    const ContentService::Fields fields { { "action", "signin" }, { "email", account["email"].toString() }, { "password", "correct horse battery" } };
    auto answer = service.submitSignInPage (redirect, fields);
    ASSERT_TRUE (answer);
    ASSERT_EQ (answer->status, 302);

    const juce::String location (answer->get_header_value ("Location"));
    ASSERT_TRUE (location.startsWith (redirect + "?code="));
    // Taking the rest of the text as the code is right because the line above asserted that the
    // code directly follows the redirect address.
    const auto code = location.fromFirstOccurrenceOf ("code=", false, false);

    // The code is good for the address it was issued for, once.
    EXPECT_TRUE (api.logInWithCode (code, "http://127.0.0.1:6/elsewhere").hasProperty ("error_message"));

    // A fresh code is fetched for the successful sign-in, so the result does not depend on whether
    // the refused attempt has used up the first one.
    auto answer2 = service.submitSignInPage (redirect, fields);
    ASSERT_TRUE (answer2);
    const auto code2 = juce::String (answer2->get_header_value ("Location")).fromFirstOccurrenceOf ("code=", false, false);

    // This reply's root is named "tree", while registerAccount gives "response". Code that looks
    // at the type has to allow for both.
    const auto signedIn = api.logInWithCode (code2, redirect);
    EXPECT_EQ (signedIn.getType().toString(), "tree");
    EXPECT_EQ (signedIn["token"].toString().length(), 64);
    EXPECT_EQ ((int) signedIn["id"], (int) account["id"]);

    // Code and address are the pair that was just accepted, so being used already is the one thing
    // that can cause this refusal.
    EXPECT_TRUE (api.logInWithCode (code2, redirect).hasProperty ("error_message"));
}

//==============================================================================
TEST (ClientWithService, PurchasesLowerTheBalanceOrSayWhyNot)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;
    ScopedUser user (signUp (api, "Dee"));
    ASSERT_TRUE (user.tree.hasProperty ("token"));
    testhelpers::NoticeRecorder notices;

    // Beyond the balance: the service's message, nothing bought, nothing changed.
    const auto email = user.tree["email"].toString();
    // This changes the balance on the service's side; the account tree keeps its 100, and the two
    // differ until the balance is put back.
    ASSERT_TRUE (service.setBalance (email, 4));
    EXPECT_FALSE (api.purchasePreset (4));
    EXPECT_EQ (notices.get().joinIntoString ("|"), "Insufficient balance");
    EXPECT_EQ ((int) api.getUserInfo (email, true)["balance"], 4);
    // Had the refused purchase written the service's balance into the account tree, this would
    // read 4.
    EXPECT_EQ ((int) user.tree["balance"], 100);
    // Service and account tree must agree again before the steps, whose expected balances start
    // from 100.
    ASSERT_TRUE (service.setBalance (email, 100));

    // The steps share one account and run in order, so each balance builds on the step before.
    // Moving or adding a step changes the numbers after it.
    struct Step
    {
        const char* name;
        bool preset;
        int id;
        // The return value of the purchase call. It tells whether the user may have the item now,
        // not whether money was spent: a preset bought before gives true again.
        bool bought;
        const char* notice;     // null: none
        double balance;         // the account tree's balance afterwards
    };

    // The balance goes 100 - 10 = 90, 90 - 20 = 70, 70 - 30 = 40. Buying again costs nothing, but
    // the two kinds differ: a preset returns true without a notice, a pack returns false with
    // "Already Owned". The last step shows that a preset inside a bought pack is owned without a
    // charge.
    const std::vector<Step> steps {
        { "a priced preset", true, Catalogue::pricedPresetId, true, "Purchase Complete!", 90 },
        { "the same preset again", true, Catalogue::pricedPresetId, true, nullptr, 90 },
        { "a priced clip pack", false, Catalogue::pricedAudioPackId, true, "Purchase Complete!", 70 },
        { "the same pack again", false, Catalogue::pricedAudioPackId, false, "Already Owned", 70 },
        { "a priced preset pack", false, Catalogue::pricedPresetPackId, true, "Purchase Complete!", 40 },
        { "a preset of a bought pack", true, 3, true, nullptr, 40 },
    };

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        // The recorder lives through all steps, so the notices of the step before have to go
        // first.
        notices.clear();

        const bool bought = s.preset ? api.purchasePreset (s.id) : api.purchasePack (s.id);
        EXPECT_EQ (bought, s.bought);
        // Joining no notices gives an empty string, so a null notice is compared as one. The
        // separator would show up if two notices came for one purchase.
        EXPECT_EQ (notices.get().joinIntoString ("|"), s.notice != nullptr ? s.notice : "");
        EXPECT_DOUBLE_EQ ((double) user.tree["balance"], s.balance);

        // The listeners of the adaptor see the reply too.
        EXPECT_EQ (api.getLastResponse().url.toString (false),
                   API_Adaptor::makeUrl (s.preset ? "presets/purchase/" : "presets/purchase_pack/").toString (false));
    }

    // A clip purchase is queued; its reply is for the listeners.
    ASSERT_TRUE (service.setBalance (email, 50));
    api.purchaseClip (Catalogue::pricedClipId);
    // Unlike the preset and pack calls, purchaseClip gives no result here, so the new balance is
    // read from the stored reply.
    const auto clipReply = waitForReply (api, "clip/purchase/", "clip_id", juce::String (Catalogue::pricedClipId));
    EXPECT_EQ ((int) clipReply.tree["balance"], 50 - Catalogue::pricedClipPrice);
}

TEST (ClientWithService, RequestsWithoutAValidTokenAreRefusedAndReported)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;

    const auto owner = signUp (api, "Eve");
    const auto other = signUp (api, "Fay");
    ASSERT_TRUE (owner.hasProperty ("token") && other.hasProperty ("token"));

    // The upload uses a file made by the service's own preset maker, so that the refusal can be
    // put down to the token and not to the content.
    const auto uploadFile = testhelpers::testHome().getChildFile ("Refused Kit.fx");
    const auto presetText = ContentService::makePresetFile ("Refused Kit");
    ASSERT_TRUE (uploadFile.replaceWithData (presetText.data(), presetText.size()));

    struct Case
    {
        const char* name;
        juce::String token;
        const char* message;    // what the service says, and the client shows
    };

    // The second token has 32 times two characters, 64 in all, the length of a real one, so it is
    // its value that fails. The third is valid but belongs to Fay while the requests name Eve,
    // hence the different message.
    const std::vector<Case> cases {
        { "no token", {}, "Please sign in." },
        { "a token the service never gave", juce::String::repeatedString ("ab", 32), "Please sign in." },
        { "another user's token", other["token"].toString(), "This request names another account than the one signed in." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A ValueTree is a handle to shared data. Without the copy, setting the token would change
        // the owner's record for the following cases and for the download below.
        auto account = owner.createCopy();
        account.setProperty ("token", c.token, nullptr);
        ScopedUser user (account);
        testhelpers::NoticeRecorder notices;

        // The same message is checked on three routes: a purchase shows it as a notice, the upload
        // and the user info carry it in the error_message of their reply.
        EXPECT_FALSE (api.purchasePreset (Catalogue::pricedPresetId));
        EXPECT_EQ (notices.get().joinIntoString ("|"), c.message);

        const auto upload = api.uploadPreset (juce::ValueTree ("preset").setProperty ("name", "Refused Kit", nullptr)
                                                                        .setProperty ("product_name", Catalogue::product, nullptr),
                                              uploadFile, true);
        EXPECT_EQ (upload.tree["error_message"].toString(), c.message);

        EXPECT_EQ (api.getUserInfo (owner["email"].toString(), true)["error_message"].toString(), c.message);
    }

    // A priced preset file is not handed out without its owner's token; the client says why
    // and keeps nothing of the refusal.
    {
        ScopedUser user (ScopedUser::make (owner["email"].toString(), owner["id"]));
        testhelpers::NoticeRecorder notices;

        api.downloadPreset (Catalogue::pricedPreset, "QM Groove Lathe", Catalogue::freePresetPack);
        ASSERT_TRUE (waitForDownloads (api));
        // The notice is waited for separately, because the end of the download does not prove that
        // it has been shown yet.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() == 1; }, 5000));
        EXPECT_EQ (notices.get()[0], "Please sign in.");
        EXPECT_FALSE (presetFile (Catalogue::freePresetPack, Catalogue::pricedPreset).exists());
        // withFileExtension replaces the last extension, so "Name.fx" becomes "Name.fx.tmp", the
        // temporary name next to the final one.
        EXPECT_FALSE (presetFile (Catalogue::freePresetPack, Catalogue::pricedPreset).withFileExtension (".fx.tmp").exists());
    }
}

TEST (ClientWithService, AnExpiredSignInIsReported)
{
    ContentService::Options options;
    // Short enough for the token to run out during the test, which polls for that below instead of
    // sleeping for a fixed time.
    options.tokenLifetimeSeconds = 1;
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;

    ScopedUser user (signUp (api, "Gil"));
    ASSERT_TRUE (user.tree.hasProperty ("token"));

    const juce::String expired ("Your sign-in has expired. Please sign in again.");
    // Until the token runs out the request succeeds and has no error message, so the comparison
    // fails and the request is sent again. The limit is far longer than the token's life to allow
    // for a slow machine.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getUserInfoById (user.tree["id"], true)["error_message"].toString() == expired; }, 20000));

    // Made after the polling, so that it holds just the notice of the purchase.
    testhelpers::NoticeRecorder notices;
    EXPECT_FALSE (api.purchasePack (Catalogue::pricedPresetPackId));
    EXPECT_EQ (notices.get().joinIntoString ("|"), expired);
}

//==============================================================================
TEST (ClientWithService, AnUploadedPresetIsFoundAndDownloadedAgain)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;
    ScopedUser user (signUp (api, "Hal"));
    ASSERT_TRUE (user.tree.hasProperty ("token"));

    const auto file = testhelpers::testHome().getChildFile ("upload/My Groove Kit.fx");
    const auto text = ContentService::makePresetFile ("My Groove Kit");
    // create also makes the missing "upload" folder, which replaceWithData needs to be there.
    ASSERT_TRUE (file.create().wasOk());
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

    juce::ValueTree meta ("Preset");
    meta.setProperty ("name", "My Groove Kit", nullptr);
    meta.setProperty ("product_name", Catalogue::product, nullptr);
    meta.setProperty ("pack", "User", nullptr);
    meta.setProperty ("tags", "mine,groove", nullptr);
    // Sent as false on purpose: the look-up further down must return true, so the value in the
    // upload does not decide ownership.
    meta.setProperty ("owned", false, nullptr);
    meta.setProperty ("state", "not for the service", nullptr);

    const auto uploaded = api.uploadPreset (meta, file, true);
    // The stored record is a child of the reply. If it is missing, the assertion prints the raw
    // reply text, which usually says more than the empty tree.
    const auto record = uploaded.tree.getChildWithName ("preset");
    ASSERT_TRUE (record.isValid()) << uploaded.text;
    const int id = record["id"];
    EXPECT_GT (id, 0);
    EXPECT_EQ (record["tags"].toString(), "mine,groove");

    const auto byName = api.getPresetByName (Catalogue::product, "My Groove Kit", true).tree.getChildWithName ("preset");
    EXPECT_EQ ((int) byName["id"], id);
    EXPECT_EQ ((int) byName["userId"], (int) user.tree["id"]);
    EXPECT_TRUE ((bool) byName["owned"]);

    api.getPresetById (id, false);
    const auto byId = waitForReply (api, "presets/get_preset/", "preset_id", juce::String (id));
    EXPECT_EQ (byId.tree.getChildWithName ("preset")["name"].toString(), "My Groove Kit");

    // The user's own preset comes back, as an identifier made a title, into its pack folder.
    api.downloadPreset ("my_groove_kit", "QM Groove Lathe", "User");
    ASSERT_TRUE (waitForDownloads (api));
    const auto local = presetFile ("User", "My Groove Kit");
    ASSERT_TRUE (local.existsAsFile());
    // Comparing the whole text shows that the file went up and came back unchanged, not merely
    // that a file of that name exists.
    EXPECT_EQ (local.loadFileAsString(), juce::String (text));
}

TEST (ClientWithService, ARequestWaitedOnGetsItsOwnReplyWhenAnotherArrivesAsItIsStored)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;

    // A download finishing on its own thread stores its reply just after this request's: the
    // pack downloader asks for each preset so while the one before it still downloads.
    const auto downloaded = testhelpers::testHome().getChildFile ("Downloaded.fx");
    bool stored = false;
    api.onResponse = [&]
    {
        // The flag is set before the extra reply is stored. Should storing it call this callback
        // again, the nested call does nothing, so there is one rival reply and no endless
        // recursion.
        if (! std::exchange (stored, true))
            api.storeResponse (juce::URL (downloaded), downloaded.getFullPathName(), 3);
    };

    const auto reply = api.getPresetByName (Catalogue::product, Catalogue::freePreset, true);
    // Without this the test could pass although no second reply ever got in between.
    ASSERT_TRUE (stored);
    // If the waiting call simply took the newest stored response, the address here would be that
    // of the local file.
    EXPECT_EQ (reply.url.toString (false), API_Adaptor::makeUrl ("presets/get_preset/").toString (false));
    EXPECT_EQ (reply.tree.getChildWithName ("preset")["name"].toString(), Catalogue::freePreset) << reply.text;
}

TEST (ClientWithService, PresetDownloadsLandInTheirPackFolder)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;

    // A free preset needs nobody signed in.
    api.downloadPreset ("init_lathe", "QM Groove Lathe", Catalogue::freePresetPack);
    ASSERT_TRUE (waitForDownloads (api));
    const auto free = presetFile (Catalogue::freePresetPack, Catalogue::freePreset);
    ASSERT_TRUE (free.existsAsFile());
    EXPECT_TRUE (juce::parseXML (free)->hasTagName ("Preset"));

    // The stored reply is waited for on its own, as the file can be in place before the reply is.
    // For a download its text is the full path of the local file, not the content.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getNumResponses() > 0; }, 5000));
    EXPECT_EQ (api.getLastResponse().text, free.getFullPathName());

    // A priced one once bought; an older local copy is replaced.
    ScopedUser user (signUp (api, "Ida"));
    // An outdated file is put where the download will go. Its "<old/>" does not contain the
    // preset's name, so the check for that name below can pass only after the file was replaced.
    const auto priced = presetFile (Catalogue::freePresetPack, Catalogue::pricedPreset);
    ASSERT_TRUE (priced.create().wasOk());
    ASSERT_TRUE (priced.replaceWithText ("<old/>"));

    // The purchase waits for its answer, so the preset is already owned when the download is asked
    // for. The product is given as "Groove Lathe" this time, without the "QM", and must still end
    // up in the same product folder.
    ASSERT_TRUE (api.purchasePreset (Catalogue::pricedPresetId));
    api.downloadPreset (Catalogue::pricedPreset, "Groove Lathe", Catalogue::freePresetPack);
    ASSERT_TRUE (waitForDownloads (api));
    EXPECT_TRUE (priced.loadFileAsString().contains (Catalogue::pricedPreset));
    EXPECT_FALSE (priced.withFileExtension (".fx.tmp").exists());
}

TEST (ClientWithService, ClipAudioIsThePreviewUntilBought)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;
    ScopedUser user (signUp (api, "Jo"));

    // Searches the subfolders too, so the test need not know where below the downloads folder the
    // client puts a clip.
    auto downloadedFiles = []
    {
        return DataRoot::getDownloadsFolder().findChildFiles (juce::File::findFiles, true, "*.wav");
    };

    api.fetchClipAudio (Catalogue::pricedClipId, {}, false);
    ASSERT_TRUE (waitForDownloads (api));
    auto files = downloadedFiles();
    ASSERT_EQ (files.size(), 1);
    // Kept for the comparison at the end, since the list is read anew after the second download.
    const auto previewSize = files[0].getSize();

    api.purchaseClip (Catalogue::pricedClipId);
    // This wait also sets the order: the full audio is asked for only once the purchase is
    // answered. On a timeout the balance reads 0 and the test stops here.
    ASSERT_GT ((int) waitForReply (api, "clip/purchase/", "clip_id", juce::String (Catalogue::pricedClipId)).tree["balance"], 0);

    api.fetchClipAudio (Catalogue::pricedClipId, {}, true);
    ASSERT_TRUE (waitForDownloads (api));
    files = downloadedFiles();
    // Two files, so the full version is stored beside the preview and does not overwrite it.
    ASSERT_EQ (files.size(), 2);

    // The full file is the longer one, and it is a real WAV file.
    const auto full = files[0].getSize() > files[1].getSize() ? files[0] : files[1];
    // The order in which files are found is not fixed, so the larger one was taken as the full
    // version. Were both the same size, this check would fail.
    EXPECT_GT (full.getSize(), previewSize);
    EXPECT_TRUE (full.loadFileAsString().startsWith ("RIFF"));
}

//==============================================================================
TEST (ClientWithService, SearchPagesThroughTheCatalogue)
{
    // A catalogue big enough for pages of 20: 45 presets and 23 clips.
    const auto folder = testhelpers::testHome().getChildFile ("catalogue");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    juce::Array<juce::var> presets, clips;

    // The padded number makes each name unique ("Paged Preset 01" to "Paged Preset 45"), which the
    // search for duplicates below relies on.
    for (int i = 1; i <= 45; ++i)
    {
        const auto name = "Paged Preset " + juce::String (i).paddedLeft ('0', 2);
        const auto text = ContentService::makePresetFile (name, "Paged Presets");
        folder.getChildFile (name + ".fx").replaceWithData (text.data(), text.size());

        // The array's var shares ownership of the object, so it lives on when this pointer goes at
        // the end of the pass.
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("name", name);
        o->setProperty ("file", name + ".fx");
        o->setProperty ("price", 0);
        presets.add (o.get());
    }

    // One sound serves for all clips, as the search compares titles and not audio.
    const auto wav = ContentService::makeWav (0.05);

    for (int i = 1; i <= 23; ++i)
    {
        const auto title = "Paged Clip " + juce::String (i).paddedLeft ('0', 2);
        folder.getChildFile (title + ".wav").replaceWithData (wav.data(), wav.size());

        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("title", title);
        o->setProperty ("file", title + ".wav");
        o->setProperty ("price", 0);
        clips.add (o.get());
    }

    juce::DynamicObject::Ptr producer = new juce::DynamicObject();
    producer->setProperty ("name", "Pager");
    juce::DynamicObject::Ptr presetPack = new juce::DynamicObject();
    presetPack->setProperty ("name", "Paged Presets");
    presetPack->setProperty ("plugin", Catalogue::product);
    presetPack->setProperty ("price", 0);
    // The array is copied into the property here, so it has to be complete by now; presets added
    // later would not reach the catalogue.
    presetPack->setProperty ("presets", presets);
    juce::DynamicObject::Ptr audioPack = new juce::DynamicObject();
    audioPack->setProperty ("name", "Paged Clips");
    // Refers to the producer by name, so it must match the entry in the producers list above.
    audioPack->setProperty ("producer", "Pager");
    audioPack->setProperty ("price", 0);
    audioPack->setProperty ("clips", clips);
    juce::DynamicObject::Ptr catalogue = new juce::DynamicObject();
    catalogue->setProperty ("producers", juce::Array<juce::var> { producer.get() });
    catalogue->setProperty ("preset_packs", juce::Array<juce::var> { presetPack.get() });
    catalogue->setProperty ("audio_packs", juce::Array<juce::var> { audioPack.get() });
    // The catalogue and its files have to be on disk before the service is started with this
    // folder.
    ASSERT_TRUE (folder.getChildFile ("catalogue.json").replaceWithText (juce::JSON::toString (juce::var (catalogue.get()))));

    ContentService::Options options;
    options.catalogueFolder = folder.getFullPathName();
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;

    struct Case
    {
        int kind;
        const char* endpoint;
        const char* listKey;
        const char* nameKey;
        int total, pages;
    };

    // With 20 to a page, 45 presets make pages of 20, 20 and 5, and 23 clips make pages of 20 and
    // 3. Presets are listed by "name" and clips by "title".
    const std::vector<Case> cases {
        { SearchQuery::presetsAndPresetPacks, "presets/get_presets/", "presets", "name", 45, 3 },
        { SearchQuery::clipsAndClipPacks, "audioclip/search_audio/", "clips", "title", 23, 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.endpoint);
        SearchQuery q;
        q.kind = c.kind;
        q.platform = Catalogue::product;
        // Written in lower case while the names have "Paged", so the expected totals also need a
        // search that ignores case.
        q.text = "paged";
        api.search (q, true);

        std::set<juce::String> seen;
        int page = 1;

        for (;;)
        {
            // The first page was requested by search, each later one by requestNextPage in the
            // pass before. Matching on the page number keeps the replies apart.
            const auto reply = waitForReply (api, c.endpoint, "page", juce::String (page));
            ASSERT_TRUE (reply.tree.isValid());
            const auto list = reply.tree.getChildWithName (c.listKey);
            const auto pagination = reply.tree.getChildWithName ("pagination");
            ASSERT_TRUE (list.isValid()) << reply.text;
            EXPECT_EQ ((int) pagination["pages"], c.pages);
            // A page before the last must be full; the last holds the rest: 45 - 20 * 2 = 5
            // presets, 23 - 20 * 1 = 3 clips.
            EXPECT_EQ (list.getNumChildren(), page < c.pages ? 20 : c.total - 20 * (c.pages - 1));

            for (auto& name : namesIn (list, c.nameKey))
                EXPECT_TRUE (seen.insert (name).second) << name << " came twice";

            // As the browser does: the reply's page count, then the next page while there is one.
            api.query.pageCount = pagination["pages"];
            // The page count had to be set first, as it tells the client whether there is a next
            // page. On the last page this call must leave the page number as it is.
            api.requestNextPage();

            if (page == c.pages)
            {
                EXPECT_EQ (api.query.page, page);   // nothing more to ask for
                break;
            }

            ++page;
            EXPECT_EQ (api.query.page, page);
        }

        // Together with the check for duplicates this shows that each item came exactly once, with
        // none lost between two pages.
        EXPECT_EQ ((int) seen.size(), c.total);
        // Lets the adaptor become idle, so that nothing of this search is still under way when the
        // next case starts.
        waitForDownloads (api);
    }
}

//==============================================================================
TEST (ClientWithService, CrashLogIsReportedOnceAndDeleted)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);

    // The log must exist before the adaptors below are made, because nothing else in this test
    // starts the report.
    const auto log = DataRoot::getCrashLogFile();
    const juce::String text ("Thread 3 \"Analysis\" crashed: SIGSEGV at 0xdeadbeef");
    ASSERT_TRUE (log.create().wasOk());
    ASSERT_TRUE (log.replaceWithText (text));

    {
        // Three clients live at the same time and find the same log, yet together they must send
        // it once.
        API_Adaptor processorClient, libraryClient, editorClient;
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! log.exists(); }, 15000));
        // Goes on for a while after the log is gone, so that a second report arriving late would
        // still be counted.
        testhelpers::pumpMessages (300);
    }

    int copies = 0;

    // The uploads are recognised by their content, so the test does not depend on the names or
    // subfolders the service gives them.
    for (auto& kept : service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true))
        if (kept.loadFileAsString() == text)
            ++copies;

    EXPECT_EQ (copies, 1);
}

TEST (ClientWithService, SessionAndErrorMailAreAccepted)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    ClientOf client (service);
    API_Adaptor api;

    api.startSession (Catalogue::product, 9.42f);
    // The version is passed as a float but matched as text, so 9.42f has to be sent as exactly
    // "9.42", without the rounding digits of a float.
    const auto session = waitForReply (api, "usage/start_session/", "version", "9.42");
    EXPECT_EQ (session.tree["status"].toString(), "ok");

    // The error e-mail's reply is not read; the service keeps it all the same.
    api.sendErrorEmail ("ERROR", "connection error trying to upload preset");
    // waitForReply has already removed the session's reply, so a count of 0 means that the error
    // mail left none behind.
    EXPECT_EQ (api.getNumResponses(), 0);
}
