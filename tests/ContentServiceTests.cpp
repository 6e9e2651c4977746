/*
 * Runs a real instance of the content service and talks to it over HTTP, checking the replies, the
 * stored files and the account state they leave behind. Fixture tests get a service of their own,
 * started before the body runs. Tests that need special options, or a catalogue written by the
 * seeding tool, build the service themselves. A typical test registers a user, sends requests with
 * that user's token, then reads balance, purchases or totals back through other endpoints. Literal
 * ids such as preset 2 or pack 4 refer to the small test catalogue a new service starts with.
 */
#include "ContentService.h"
#include "content/JsonToJuceReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>

using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;
using Reply = ContentService::Reply;
using Fields = ContentService::Fields;

namespace
{
    /** The reply as the client reads it: converted into a value tree. */
    juce::ValueTree asTree (const Reply& reply)
    {
        // The root is given the type "response", and the reader fills it from the JSON body.
        // Fields of the top-level object are then read as properties of this root, while nested
        // objects and lists are read as its children.
        juce::ValueTree tree ("response");
        JsonToJuceReader().parse (reply.body, tree);
        return tree;
    }

    juce::String describe (const Reply& reply)
    {
        // Used as the message of failed assertions. The body is cut to 400 characters so that a
        // long list or an HTML page does not flood the test output.
        return "HTTP " + juce::String (reply.status) + ": " + reply.body.substring (0, 400);
    }

    const char* expiredMessage = "Your sign-in has expired. Please sign in again.";

    /** Runs the catalogue tool service/up seeds with (recorded kits and presets the product's
        own processor writes) into a new folder; "" (and a failure) when it does not finish. */
    juce::File writeCatalogue (const char* maxKits)
    {
        // createTempFile only picks a name in the temp folder that is not in use yet. The tool is
        // expected to create the folder itself, and a caller that gets the path back has to delete
        // it.
        auto folder = juce::File::createTempFile ("groovelathe-catalogue");
        juce::ChildProcess tool;

        // An argument array is used rather than one command string, so a temp path with spaces
        // reaches the tool as a single argument.
        if (! tool.start (juce::StringArray { GL_SEED_TOOL_PATH, folder.getFullPathName(), "--max-kits", maxKits }))
        {
            ADD_FAILURE() << "the catalogue tool did not start";
            return {};
        }

        // Reading blocks until the tool closes its output, and has to come before the wait. A tool
        // that writes more than the pipe holds would otherwise stall while the test waits for it
        // to exit.
        auto toolOutput = tool.readAllProcessOutput();

        // By now the output has ended, so the 120 seconds only cover the tool's actual exit. A
        // non-zero exit code counts as a failure too, and the collected output goes into the
        // message.
        if (! tool.waitForProcessToFinish (120000) || tool.getExitCode() != 0)
        {
            ADD_FAILURE() << "the catalogue tool failed: " << toolOutput;
            return {};
        }

        return folder;
    }

    // GoogleTest constructs a new fixture object for each TEST_F, and with it a new service
    // member. Purchases, uploads and balance changes made in one test therefore do not show up in
    // the next, which the fixed ids and the starting balance of 100 rely on.
    class ContentServiceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A fatal failure here makes GoogleTest skip the test body, so a service that did not
            // start gives one failure with its log instead of a string of failed requests.
            ASSERT_TRUE (service.isRunning()) << service.getLog();
        }

        // Asks the service rather than trusting the balance in a purchase reply, so a test can
        // compare what a purchase reported with what the account holds afterwards.
        int balanceOf (const ContentService::User& user) const
        {
            return (int) service.post ("customer/get_info/", {}, user.token)["balance"];
        }

        juce::Array<juce::var> purchasesOf (const ContentService::User& user) const
        {
            // A missing or malformed list becomes an empty array, which lets callers loop over the
            // result or take its size without a null check.
            auto list = service.post ("customer/get_purchases/", {}, user.token)["purchases"];
            return list.isArray() ? *list.getArray() : juce::Array<juce::var>();
        }

        int totalOf (const juce::String& path, Fields fields = {}) const
        {
            // The default of -1 keeps a reply without paging apart from a real total of 0. Callers
            // take this total before and after a batch of refused requests to show that nothing
            // was added.
            return (int) service.post (path, fields)["pagination"].getProperty ("total", -1);
        }

        /** The files the store keeps: names under data/files, for checking what an upload left. */
        juce::StringArray storedFiles() const
        {
            juce::StringArray names;

            // The search is recursive because the files lie in subfolders. Paths are taken
            // relative to the data folder, not to "files", so each name keeps its leading "files"
            // part.
            for (auto& f : service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true))
                names.add (f.getRelativePathFrom (service.getDataFolder()));

            // The order of a directory listing is not guaranteed. Sorting makes two snapshots
            // comparable with a plain equality check.
            names.sort (false);
            return names;
        }

        ContentService service;
    };
}

//==============================================================================
// Reply shapes, as the client's readers see them after the JSON-to-tree conversion.

TEST_F (ContentServiceTest, SearchRepliesCarryTheirListAndPagingAsChildren)
{
    // One row is one request: the name of the list in the reply, how many items it holds, and one
    // property each item must have and one it must lack. An empty mustLack switches the second
    // check off.
    struct Case { const char* path; Fields fields; const char* list; int count; const char* mustHave; const char* mustLack; };

    // The catalogue behind these counts has four clips, two audio packs, four presets and two
    // preset packs. Audio packs carry "producer" and preset packs "plugin", so requiring one and
    // forbidding the other shows that each search stays within its own kind.
    const Case cases[] {
        { "audioclip/search_audio/", { { "search", "" } }, "clips", 4, "preview_link", "" },
        { "audioclip/search_audio/", { { "search", "kick" } }, "clips", 2, "title", "" },
        { "audioclip/search_audio/", { { "pack", "2" }, { "search", "" }, { "page", "0" } }, "clips", 2, "producer", "" },
        { "clip/search_packs/", { { "search", "" }, { "searchPlatform", "Groove Lathe" } }, "packs", 2, "producer", "plugin" },
        { "presets/get_presets/", { { "product_name", Catalogue::product }, { "user_email", "" }, { "page", "1" } }, "presets", 4, "product_name", "" },
        { "presets/get_presets/", { { "product_name", Catalogue::product }, { "pack_id", "4" }, { "page", "1" } }, "presets", 2, "pack_id", "" },
        { "presets/search_packs/", { { "search", "" }, { "product_name", Catalogue::product }, { "page", "1" } }, "packs", 2, "plugin", "producer" },
        { "presets/search_packs/", { { "search", "gold" }, { "product_name", Catalogue::product }, { "page", "1" } }, "packs", 1, "plugin", "producer" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + " " + c.list + " " + juce::String (c.count));
        auto reply = service.post (c.path, c.fields);
        ASSERT_EQ (reply.status, 200) << describe (reply);

        auto tree = asTree (reply);
        auto list = tree.getChildWithName (c.list);
        // Fatal, because the count and the loop below would say nothing useful about a list that
        // is not there.
        ASSERT_TRUE (list.isValid());
        EXPECT_EQ (list.getNumChildren(), c.count);

        for (auto item : list)
        {
            // The elements of a JSON array have no name of their own. After the conversion each
            // one is a child of type "object", which is the shape the client's readers walk
            // through.
            EXPECT_EQ (item.getType().toString(), "object");
            EXPECT_GT ((int) item.getProperty ("id"), 0);
            EXPECT_TRUE (item.hasProperty (c.mustHave)) << c.mustHave;

            if (juce::String (c.mustLack).isNotEmpty())
            {
                EXPECT_FALSE (item.hasProperty (c.mustLack)) << c.mustLack;
            }
        }

        auto paging = tree.getChildWithName ("pagination");
        ASSERT_TRUE (paging.isValid());
        // The third case asks for page 0 and others send no page, yet page 1 is expected from each
        // of them. Out-of-range low values are answered as the first page rather than refused.
        EXPECT_EQ ((int) paging.getProperty ("page"), 1);
        // The largest result here has four items, which must fit on one page of the default size
        // because none of the cases sends per_page.
        EXPECT_EQ ((int) paging.getProperty ("pages"), 1);
    }
}

// Asks for three presets per page until the reported last page. With four presets that is page 1
// with three and page 2 with one, so a wrong offset shows up as a repeated or a missing id.
TEST_F (ContentServiceTest, PagingWalksEveryItemOnce)
{
    std::set<int> seen;
    int pages = 0;

    // The bound of ten only matters when the reported page count is wrong. It stops the loop from
    // running on; normally the break after page 2 ends it.
    for (int page = 1; page <= 10; ++page)
    {
        auto reply = service.post ("presets/get_presets/", { { "product_name", Catalogue::product }, { "page", juce::String (page) }, { "per_page", "3" } });
        ASSERT_EQ (reply.status, 200) << describe (reply);
        pages = (int) reply["pagination"]["pages"];

        // insert returns false in second when the id is already in the set, so an item that
        // appears on two pages fails right here.
        for (auto& p : *reply["presets"].getArray())
            EXPECT_TRUE (seen.insert ((int) p["id"]).second);

        if (page >= pages)
            break;
    }

    // Four items at three per page round up to two pages. The set comparison then shows that no id
    // was left out, which the duplicate check alone cannot tell.
    EXPECT_EQ (pages, 2);
    EXPECT_EQ (seen, (std::set<int> { 1, 2, 3, 4 }));

    // A page past the end is empty but keeps the count.
    auto past = service.post ("presets/get_presets/", { { "product_name", Catalogue::product }, { "page", "9" }, { "per_page", "3" } });
    EXPECT_EQ (past["presets"].size(), 0);
    EXPECT_EQ ((int) past["pagination"]["pages"], 2);
}

// The client takes the record as child 0 of the reply, whatever that child is called. The test
// reads it the same way, so anything placed before the record in the JSON would break it.
TEST_F (ContentServiceTest, PresetRecordIsTheFirstChildOfItsReply)
{
    // The three lookups must reach the same preset 2: by id, by exact name and product, and by
    // names in lower case. The last one also sends an empty user_email, which counts as naming
    // nobody and is not refused.
    const Fields lookups[] {
        { { "preset_id", "2" } },
        { { "preset_name", Catalogue::pricedPreset }, { "product_name", Catalogue::product } },
        { { "preset_name", "deep lathe" }, { "product_name", "groove lathe" }, { "user_email", "" } },
    };

    for (auto& fields : lookups)
    {
        auto reply = service.post ("presets/get_preset/", fields);
        ASSERT_EQ (reply.status, 200) << describe (reply);
        auto record = asTree (reply).getChild (0);
        EXPECT_EQ (record.getProperty ("name").toString(), Catalogue::pricedPreset);
        EXPECT_EQ ((int) record.getProperty ("id"), Catalogue::pricedPresetId);
        EXPECT_EQ ((int) record.getProperty ("pack_id"), Catalogue::freePresetPackId);
        EXPECT_EQ (record.getProperty ("pack").toString(), Catalogue::freePresetPack);
        EXPECT_EQ (record.getProperty ("product_name").toString(), Catalogue::product);
        // Nobody is signed in and the preset has a price, so it is not owned even though the pack
        // it lies in is the free one. The download link is left out of the record as long as that
        // is so.
        EXPECT_FALSE ((bool) record.getProperty ("owned"));
        EXPECT_FALSE (record.hasProperty ("download_link"));
    }

    auto missing = service.post ("presets/get_preset/", { { "preset_name", "No Such Preset" }, { "product_name", Catalogue::product } });
    // An error reply keeps its message as a property of the root and has no children. A client
    // that takes child 0 then gets an invalid tree instead of mistaking the error for a record.
    EXPECT_EQ (missing.status, 404);
    EXPECT_TRUE (asTree (missing).hasProperty ("error_message"));
    EXPECT_EQ (asTree (missing).getNumChildren(), 0);
}

// Looks packs up by id and by name, the names partly in another letter case, and checks the item
// names each one lists. Audio packs use the key "presets" for their clips as well, so one reader
// serves both kinds.
TEST_F (ContentServiceTest, PackRepliesNameTheirItems)
{
    struct Case { const char* path; Fields fields; int id; juce::StringArray items; const char* kindKey; };

    const Case cases[] {
        { "presets/get_pack/", { { "id", "3" } }, 3, { "Init Lathe", "Deep Lathe" }, "plugin" },
        { "presets/get_pack/", { { "product_name", Catalogue::product }, { "pack_name", "priced presets" } }, 4, { "Gold Lathe", "Silver Lathe" }, "plugin" },
        { "clip/get_pack_info/", { { "id", "1" } }, 1, { "Kick One", "Kick Two" }, "producer" },
        { "clip/get_pack_info/", { { "name", Catalogue::pricedAudioPack } }, 2, { "Snare One", "Snare Two" }, "producer" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + " " + juce::String (c.id));
        auto reply = service.post (c.path, c.fields);
        ASSERT_EQ (reply.status, 200) << describe (reply);
        auto tree = asTree (reply);
        EXPECT_EQ ((int) tree.getProperty ("id"), c.id);
        EXPECT_TRUE (tree.getProperty ("name").toString().isNotEmpty());
        // The same name is sent under two keys, and a change to one has to be made to the other.
        EXPECT_EQ (tree.getProperty ("pack_name"), tree.getProperty ("name"));
        EXPECT_TRUE (tree.hasProperty (c.kindKey));

        auto items = tree.getChildWithName ("presets");
        ASSERT_TRUE (items.isValid());
        // The items are plain strings, so the conversion turns them into properties named "0", "1"
        // and so on, not into children. Pack 3 gives "0" = "Init Lathe" and "1" = "Deep Lathe".
        // The order is checked along with the names.
        ASSERT_EQ (items.getNumProperties(), c.items.size());

        for (int i = 0; i < c.items.size(); ++i)
            EXPECT_EQ (items.getProperty (juce::String (i)).toString(), c.items[i]);
    }

    auto listed = service.post ("presets/list_packs/", { { "product", Catalogue::product } });
    ASSERT_EQ (listed.status, 200) << describe (listed);
    EXPECT_EQ (asTree (listed).getChildWithName ("packs").getNumChildren(), 2);

    // Asking a pack endpoint for the other kind, or for nothing known, is an error reply.
    EXPECT_EQ (service.post ("presets/get_pack/", { { "id", "1" } }).status, 404);
    // Pack 3 exists, but as a preset pack, so the clip endpoint answers as if there were none.
    EXPECT_EQ (service.post ("clip/get_pack_info/", { { "id", "3" } }).status, 404);
    EXPECT_EQ (service.post ("presets/get_pack/", { { "product_name", Catalogue::product }, { "pack_name", "Nothing" } }).status, 404);
}

// Both endpoints answer with a JSON array at the top level. The converted tree therefore has one
// child per record directly under the root, without a named list in between.
TEST_F (ContentServiceTest, NewsAndVersionsAreOneChildPerRecord)
{
    auto news = asTree (service.post ("marketing/get_news/", { { "OS", "Windows" } }));
    ASSERT_EQ (news.getNumChildren(), Catalogue::newsItems);

    for (auto item : news)
    {
        EXPECT_TRUE (item.getProperty ("headline").toString().isNotEmpty());
        EXPECT_TRUE (item.hasProperty ("body"));
        EXPECT_TRUE (item.hasProperty ("action"));
        EXPECT_TRUE (item.hasProperty ("action_url"));
    }

    auto withImage = news.getChildWithProperty ("headline", "Welcome");
    // Links in replies are absolute, while service.get takes a path relative to the base address.
    // Stripping the base keeps what follows it; the same step recurs wherever a test fetches a
    // link it was given.
    auto image = service.get (withImage.getProperty ("news_image").toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false));
    EXPECT_EQ (image.status, 200);
    EXPECT_EQ (image.contentType, "image/png");

    // The archive a news item offers is served as a zip of files laid out as the data root is.
    auto bonus = news.getChildWithProperty ("headline", Catalogue::bonusNews);
    auto archiveLink = bonus.getProperty ("action_url").toString();
    EXPECT_TRUE (archiveLink.startsWith (service.getBaseAddress() + "media/")) << archiveLink;
    EXPECT_TRUE (archiveLink.endsWith (".zip")) << archiveLink;
    auto archive = service.get (archiveLink.fromFirstOccurrenceOf (service.getBaseAddress(), false, false));
    ASSERT_EQ (archive.status, 200);
    EXPECT_EQ (archive.contentType, "application/zip");
    // The false means that the stream does not copy the bytes, and ZipFile only keeps a reference
    // to the stream. Both archive and zipStream therefore have to live as long as zip is in use.
    juce::MemoryInputStream zipStream (archive.bytes.data(), archive.bytes.size(), false);
    juce::ZipFile zip (zipStream);
    // Fatal, so that getEntry (0) below has an entry to return.
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->filename, Catalogue::bonusArchiveEntry);

    auto versions = asTree (service.get ("updates/get_all_current_versions/", { { "OS", "Windows" } }));
    ASSERT_EQ (versions.getNumChildren(), 1);
    EXPECT_EQ (versions.getChild (0).getProperty ("product").toString(), Catalogue::product);
    EXPECT_EQ (versions.getChild (0).getProperty ("version").toString(), Catalogue::currentVersion);
    EXPECT_TRUE (versions.getChild (0).hasProperty ("download"));
}

// A file name matches in any letter case, as "kick_one.WAV" shows, but the pack given with it has
// to match as well. The right name with "Other Pack" is a 404.
TEST_F (ContentServiceTest, ClipInfoIsFoundByIdOrFileName)
{
    auto byId = service.post ("clip/get_audio_info/", { { "id", "1" }, { "owned", "1" } });
    ASSERT_EQ (byId.status, 200) << describe (byId);
    EXPECT_EQ (byId["title"].toString(), "Kick One");

    auto byName = service.post ("clip/get_audio_info/", { { "filename", "kick_one.WAV" }, { "pack", Catalogue::freeAudioPack } });
    ASSERT_EQ (byName.status, 200) << describe (byName);
    EXPECT_EQ ((int) byName["id"], 1);

    EXPECT_EQ (service.post ("clip/get_audio_info/", { { "id", "99" } }).status, 404);
    EXPECT_EQ (service.post ("clip/get_audio_info/", { { "filename", "Kick_One.wav" }, { "pack", "Other Pack" } }).status, 404);
}

//==============================================================================
// Ownership and files.

TEST_F (ContentServiceTest, FullFileLinksFollowOwnership)
{
    auto user = service.registerUser();
    // Takes the token as an argument so that one clip can be looked at as nobody, as a signed-in
    // user and as its buyer.
    auto clipOf = [this] (const juce::String& token, int id)
    {
        return service.post ("clip/get_audio_info/", { { "id", juce::String (id) } }, token);
    };

    // Free clips carry their full file for anybody; priced ones only their preview.
    EXPECT_TRUE ((bool) clipOf ({}, Catalogue::freeClipId)["owned"]);
    EXPECT_TRUE (clipOf ({}, Catalogue::freeClipId)["download_link"].toString().isNotEmpty());
    EXPECT_FALSE ((bool) clipOf (user.token, Catalogue::pricedClipId)["owned"]);
    // The link must be missing, not empty: isVoid is true only for a value that was not sent. The
    // preview link is there regardless, so the clip can still be listened to before it is bought.
    EXPECT_TRUE (clipOf (user.token, Catalogue::pricedClipId)["download_link"].isVoid());
    EXPECT_TRUE (clipOf (user.token, Catalogue::pricedClipId)["preview_link"].toString().isNotEmpty());

    // Clip 2 is the same one as pricedClipId. Sending the buyer's own user_id along is allowed, as
    // it agrees with the token.
    ASSERT_EQ (service.post ("clip/purchase/", { { "user_id", juce::String (user.id) }, { "clip_id", "2" } }, user.token).status, 200);

    auto owned = clipOf (user.token, Catalogue::pricedClipId);
    EXPECT_TRUE ((bool) owned["owned"]);
    // The link appears only after the purchase. It ends in a readable file name, which a client
    // can use when it saves the file.
    EXPECT_TRUE (owned["download_link"].toString().startsWith (service.getBaseAddress() + "media/"));
    EXPECT_TRUE (owned["download_link"].toString().endsWith ("/Kick_Two.wav"));

    // Without the token the same clip is not owned.
    EXPECT_FALSE ((bool) clipOf ({}, Catalogue::pricedClipId)["owned"]);
}

// Takes the full link from the buyer's own reply and then requests it as four different callers.
// Knowing the address is not enough: the service decides anew on each request from the token that
// comes with it.
TEST_F (ContentServiceTest, PricedFilesGoToTheirOwnersOnly)
{
    auto buyer = service.registerUser ("Buyer");
    auto other = service.registerUser ("Other");
    ASSERT_EQ (service.post ("clip/purchase/", { { "clip_id", "2" } }, buyer.token).status, 200);

    auto clip = service.post ("clip/get_audio_info/", { { "id", "2" } }, buyer.token);
    auto full = clip["download_link"].toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false);
    auto preview = clip["preview_link"].toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false);
    ASSERT_TRUE (full.startsWith ("media/"));
    ASSERT_TRUE (preview.startsWith ("media/"));
    // The two addresses have to differ, or the preview would give away the full file.
    ASSERT_NE (full, preview);

    struct Case { const char* who; juce::String token; int fullStatus; };
    // Status 401 stands for a caller the service does not know, 403 for a known one who does not
    // own the file. The bad token is "ab" repeated 32 times, which gives it the 64 characters of a
    // real token, so it fails by being unknown and not by its length.
    const Case cases[] { { "nobody", {}, 401 }, { "a bad token", juce::String::repeatedString ("ab", 32), 401 },
                         { "another user", other.token, 403 }, { "the buyer", buyer.token, 200 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.who);
        auto reply = service.get (full, {}, c.token);
        EXPECT_EQ (reply.status, c.fullStatus);

        if (c.fullStatus == 200)
        {
            EXPECT_EQ (reply.contentType, "audio/wav");
            // Calling the generator with the arguments the clip was seeded with must give
            // identical bytes, so the file is compared whole. The preview below differs in the
            // first argument, 0.1 instead of 0.4.
            EXPECT_EQ (reply.bytes, ContentService::makeWav (0.4, 65.0));
        }
        else
        {
            EXPECT_TRUE (reply.error().isNotEmpty());
        }

        // Fetched with the same token in every round, including the bad one. A token the service
        // does not know must not close off content that is open to anybody.
        auto previewReply = service.get (preview, {}, c.token);
        EXPECT_EQ (previewReply.status, 200);
        EXPECT_EQ (previewReply.bytes, ContentService::makeWav (0.1, 65.0));
    }
}

// The download endpoint finds its preset by name and product and returns the file itself, not a
// record. It has to apply the same ownership rule as the media links.
TEST_F (ContentServiceTest, PresetDownloadsFollowOwnership)
{
    auto user = service.registerUser();
    auto download = [this] (const char* name, const juce::String& token)
    {
        return service.get ("presets/download_preset/", { { "preset_name", name }, { "product_name", Catalogue::product } }, token);
    };

    auto free = download (Catalogue::freePreset, {});
    ASSERT_EQ (free.status, 200) << describe (free);
    auto xml = juce::parseXML (free.body);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Preset"));
    EXPECT_EQ (xml->getStringAttribute ("preset_name"), Catalogue::freePreset);

    // The same request moves from 401 without a token to 403 with one and to 200 after the
    // purchase. An unknown name is a 404 even for a signed-in user.
    EXPECT_EQ (download (Catalogue::pricedPreset, {}).status, 401);
    EXPECT_EQ (download (Catalogue::pricedPreset, user.token).status, 403);
    EXPECT_EQ (download ("Nothing Like It", user.token).status, 404);

    ASSERT_EQ (service.post ("presets/purchase/", { { "preset_id", "2" } }, user.token).status, 200);
    auto bought = download (Catalogue::pricedPreset, user.token);
    ASSERT_EQ (bought.status, 200);
    // Byte equality shows that the file is passed on as it was stored, without being parsed and
    // written again on the way.
    EXPECT_EQ (bought.bytes, ContentService::makePresetFile (Catalogue::pricedPreset, Catalogue::freePresetPack));
}

//==============================================================================
// Purchases.

TEST_F (ContentServiceTest, PurchaseLowersTheBalanceOnceAndMarksTheItemOwned)
{
    // Holds a purchase endpoint, the field it takes the id in, and the lookup that shows the
    // bought item afterwards. The lookup may name its id field differently: a clip is bought with
    // clip_id but looked up with id.
    struct Case { const char* path; const char* idField; int id; int price; const char* lookupPath; const char* lookupField; };

    const Case cases[] {
        { "presets/purchase/", "preset_id", Catalogue::pricedPresetId, Catalogue::pricedPresetPrice, "presets/get_preset/", "preset_id" },
        { "clip/purchase/", "clip_id", Catalogue::pricedClipId, Catalogue::pricedClipPrice, "clip/get_audio_info/", "id" },
        { "presets/purchase_pack/", "pack_id", Catalogue::pricedAudioPackId, Catalogue::pricedAudioPackPrice, "clip/get_pack_info/", "id" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // A new user in each round gives each purchase a balance of 100 to start from and makes a
        // purchase count of exactly 1 meaningful.
        auto user = service.registerUser();
        auto reply = service.post (c.path, { { "user_id", juce::String (user.id) }, { c.idField, juce::String (c.id) } }, user.token);
        ASSERT_EQ (reply.status, 200) << describe (reply);
        EXPECT_EQ ((int) reply["balance"], 100 - c.price);
        EXPECT_EQ ((int) reply[c.idField], c.id);
        // The balance is read back from the account as well, so a reply that only calculates the
        // right number without storing it would fail here.
        EXPECT_EQ (balanceOf (user), 100 - c.price);

        auto record = asTree (service.post (c.lookupPath, { { c.lookupField, juce::String (c.id) } }, user.token));
        // The preset lookup nests its record in the first child, while the clip and pack lookups
        // put the fields on the root. Checking the root first lets one line serve the three cases.
        auto owned = record.hasProperty ("owned") ? record.getProperty ("owned") : record.getChild (0).getProperty ("owned");
        EXPECT_TRUE ((bool) owned);

        // Repeats the purchase without user_id, so the token alone has to identify the buyer. The
        // refusal must leave the balance and the list of purchases as they were after the first
        // one.
        auto again = service.post (c.path, { { c.idField, juce::String (c.id) } }, user.token);
        EXPECT_EQ (again.status, 409);
        EXPECT_EQ (again.error(), "Already Owned");
        EXPECT_EQ (balanceOf (user), 100 - c.price);
        EXPECT_EQ (purchasesOf (user).size(), 1);
    }
}

// Buys a pack and checks its items, which have no purchase of their own. Ownership has to come
// from the pack both in the listing and when the file is fetched.
TEST_F (ContentServiceTest, ABoughtPackOwnsItsItems)
{
    auto user = service.registerUser();
    ASSERT_EQ (service.post ("presets/purchase_pack/", { { "pack_id", "4" } }, user.token).status, 200);

    auto presets = service.post ("presets/get_presets/", { { "product_name", Catalogue::product }, { "pack_id", "4" } }, user.token)["presets"];
    // Fatal, because the loop below dereferences the array and its checks would pass unnoticed on
    // an empty list.
    ASSERT_EQ (presets.size(), 2);

    for (auto& p : *presets.getArray())
    {
        EXPECT_TRUE ((bool) p["owned"]);
        auto file = service.get (p["download_link"].toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false), {}, user.token);
        EXPECT_EQ (file.status, 200);
    }

    // Its items cannot be bought again, and nothing else was charged.
    EXPECT_EQ (service.post ("presets/purchase/", { { "preset_id", "3" } }, user.token).error(), "Already Owned");
    // Only the price of the pack has gone from the starting 100. A charge for the refused item
    // would show here.
    EXPECT_EQ (balanceOf (user), 100 - Catalogue::pricedPresetPackPrice);
}

// Free items count as owned from the start, so buying one is a 409 and leaves no entry in the
// purchases. Pack 3 is free as a pack although preset 2 inside it has a price, so price is looked
// at per item and not inherited from the pack.
TEST_F (ContentServiceTest, FreeItemsAreOwnedAlready)
{
    auto user = service.registerUser();
    const std::pair<const char*, Fields> cases[] {
        { "presets/purchase/", { { "preset_id", "1" } } },
        { "clip/purchase/", { { "clip_id", "1" } } },
        { "presets/purchase_pack/", { { "pack_id", "3" } } },
    };

    for (auto& c : cases)
    {
        auto reply = service.post (c.first, c.second, user.token);
        EXPECT_EQ (reply.status, 409) << c.first;
        EXPECT_EQ (reply.error(), "Already Owned");
    }

    EXPECT_EQ (balanceOf (user), 100);
    EXPECT_TRUE (purchasesOf (user).isEmpty());
}

TEST_F (ContentServiceTest, APurchaseBeyondTheBalanceChangesNothing)
{
    auto user = service.registerUser();
    // A balance of 4 is below the price of each of the three items that follow, so the refusals
    // come from the balance and not from the items.
    ASSERT_TRUE (service.setBalance (user.email, 4));

    const std::pair<const char*, Fields> cases[] {
        { "clip/purchase/", { { "clip_id", "2" } } },
        { "presets/purchase/", { { "preset_id", "2" } } },
        { "presets/purchase_pack/", { { "pack_id", "4" } } },
    };

    for (auto& c : cases)
    {
        auto reply = service.post (c.first, c.second, user.token);
        EXPECT_EQ (reply.status, 402) << c.first;
        EXPECT_EQ (reply.error(), "Insufficient balance");
    }

    EXPECT_EQ (balanceOf (user), 4);
    // A refused purchase must leave neither an entry nor ownership. Otherwise the item could be
    // had without paying, or could not be bought later.
    EXPECT_TRUE (purchasesOf (user).isEmpty());
    EXPECT_FALSE ((bool) service.post ("clip/get_audio_info/", { { "id", "2" } }, user.token)["owned"]);

    // A clip of 3 still fits.
    auto fits = service.post ("clip/purchase/", { { "clip_id", "3" } }, user.token);
    // The balance was still the full 4 after three refusals, and 4 - 3 leaves 1. The account is
    // not blocked by the failed attempts.
    EXPECT_EQ (fits.status, 200);
    EXPECT_EQ ((int) fits["balance"], 1);
}

// Sends the same eight purchases from eight threads in different orders. Whatever the
// interleaving, the balance must not go below zero, no item may be bought twice, and the money
// gone must equal the prices on record.
TEST_F (ContentServiceTest, ManyPurchasesAtOnceNeverOverspendOrBuyTwice)
{
    auto user = service.registerUser();
    ASSERT_TRUE (service.setBalance (user.email, 40));

    // Items worth far more than 40 between them, several of them overlapping through packs.
    const std::vector<std::pair<juce::String, Fields>> items {
        { "presets/purchase/", { { "preset_id", "2" } } }, { "presets/purchase/", { { "preset_id", "3" } } },
        { "presets/purchase/", { { "preset_id", "4" } } }, { "clip/purchase/", { { "clip_id", "2" } } },
        { "clip/purchase/", { { "clip_id", "3" } } }, { "clip/purchase/", { { "clip_id", "4" } } },
        { "presets/purchase_pack/", { { "pack_id", "2" } } }, { "presets/purchase_pack/", { { "pack_id", "4" } } },
    };

    std::mutex lock;
    int bought = 0, refused = 0, failed = 0;
    std::vector<std::thread> threads;

    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back ([&, t]
        {
            std::vector<size_t> order (items.size());
            std::iota (order.begin(), order.end(), 0);
            // Seeding with the thread number gives each thread its own order, the same in each
            // run. How the requests interleave at the service still varies from run to run.
            std::mt19937 random ((unsigned) t);

            // Three rounds mean that each thread comes back to items it has already tried, so
            // refusals for owned items are mixed with refusals for lack of money.
            for (int round = 0; round < 3; ++round)
            {
                std::shuffle (order.begin(), order.end(), random);

                for (auto i : order)
                {
                    auto reply = service.post (items[i].first, items[i].second, user.token);
                    // The lock is taken after the reply has arrived. Held during the request, it
                    // would line the threads up one behind the other and there would be nothing
                    // left to race. It guards only the counters.
                    std::lock_guard<std::mutex> l (lock);

                    // A success that reports a negative balance fails this condition and the next
                    // one, so it is counted as failed. The expected refusals are 402 for too
                    // little money and 409 for an item already owned.
                    if (reply.status == 200 && (int) reply["balance"] >= 0)
                        ++bought;
                    else if (reply.status == 402 || reply.status == 409)
                        ++refused;
                    else
                        ++failed;
                }
            }
        });
    }

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (failed, 0);
    EXPECT_GT (bought, 0);
    // Eight threads, three rounds and eight items make 192 requests, and each must end as either
    // bought or refused.
    EXPECT_EQ (bought + refused, 8 * 3 * (int) items.size());

    auto purchases = purchasesOf (user);
    // The successes the clients saw and the purchases the service recorded must agree. A
    // difference would mean a purchase reported but not stored, or stored without a success reply.
    EXPECT_EQ ((int) purchases.size(), bought);

    std::set<juce::String> distinct;
    int spent = 0;

    for (auto& p : purchases)
    {
        // The kind is part of the key because ids repeat across kinds: preset 2, clip 2 and pack 2
        // are three different items.
        distinct.insert (p["kind"].toString() + juce::String ((int) p["id"]));
        spent += (int) p["price"];
    }

    // A second entry for the same item would make the set smaller than the list.
    EXPECT_EQ (distinct.size(), purchases.size());
    EXPECT_LE (spent, 40);
    // Ties the two records together. If two purchases had both started from the same old balance,
    // one deduction would be lost and the balance would be higher than 40 minus the recorded
    // prices.
    EXPECT_EQ (balanceOf (user), 40 - spent);
}

// Sixteen threads ask for the same item at the same time, so the check for ownership and the
// charge have to happen as one step in the service. Were they separate, two requests could both
// find the item unowned.
TEST_F (ContentServiceTest, OneItemBoughtFromManyThreadsAtOnceIsChargedOnce)
{
    auto user = service.registerUser();
    std::atomic<int> bought { 0 }, owned { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 16; ++t)
        threads.emplace_back ([&]
        {
            // Any status other than 200 is counted as owned, so the two counters add up to 16. The
            // counters are atomic because the threads change them without a lock.
            auto reply = service.post ("presets/purchase/", { { "preset_id", "2" } }, user.token);
            (reply.status == 200 ? bought : owned)++;
        });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (bought.load(), 1);
    EXPECT_EQ (owned.load(), 15);
    // Independent of the replies: the account itself must show one charge.
    EXPECT_EQ (balanceOf (user), 100 - Catalogue::pricedPresetPrice);
}

//==============================================================================
// Identity.

TEST_F (ContentServiceTest, EndpointsThatActForAUserRefuseMissingOrWrongTokens)
{
    // Several of these requests would fail for a signed-in user too; an upload without a file, for
    // instance, is a 400. Expecting 401 for them shows that the caller is checked before the
    // fields. The last one lists public content but asks for owned items only, which has no
    // meaning without a user.
    const std::pair<const char*, Fields> endpoints[] {
        { "clip/purchase/", { { "clip_id", "2" } } },
        { "presets/purchase/", { { "preset_id", "2" } } },
        { "presets/purchase_pack/", { { "pack_id", "4" } } },
        { "presets/update/", { { "id", "1" }, { "tags", "x" } } },
        { "presets/pack/update/", { { "id", "3" }, { "name", "x" } } },
        { "clips/pack/update/", { { "id", "1" }, { "name", "x" } } },
        { "registration/set_user_info/", { { "headline", "x" } } },
        { "registration/get_user_info/", { { "user_email", "someone@example.com" } } },
        { "customer/get_info/", {} },
        { "customer/get_purchases/", {} },
        { "presets/upload_preset/", { { "name", "x" } } },
        { "clip/upload_audio/", { { "title", "x" } } },
        { "registration/upload_profile_image/", {} },
        { "presets/get_presets/", { { "product_name", Catalogue::product }, { "owned_only", "1" } } },
    };

    // No token, text that does not look like a token, 64 hexadecimal characters that were never
    // issued, and a credential in the form of HTTP Basic. They must be answered alike, so a client
    // needs to handle only one message.
    const juce::String tokens[] { {}, "not-a-token", juce::String::repeatedString ("0f", 32), "Basic dXNlcjpwYXNz" };

    for (auto& e : endpoints)
    {
        for (auto& token : tokens)
        {
            SCOPED_TRACE (juce::String (e.first) + " with token '" + token + "'");
            auto reply = service.post (e.first, e.second, token);
            EXPECT_EQ (reply.status, 401);
            EXPECT_EQ (reply.error(), "Please sign in.");
        }
    }

    // The profile upload's client reads the other key.
    EXPECT_EQ (service.post ("registration/upload_profile_image/", {})["errorMessage"].toString(), "Please sign in.");
}

// Builds its own service, because the token lifetime has to be set before the service starts. The
// separate message lets a client tell a user whose session ran out from one who never signed in.
TEST (ContentServiceTokens, AnExpiredTokenIsToldApartFromAMissingOne)
{
    ContentService::Options options;
    options.tokenLifetimeSeconds = 1;
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    auto user = service.registerUser();
    ASSERT_TRUE (user.isValid());

    Reply reply;
    // Polls for up to 30 seconds instead of sleeping for the lifetime. A slow machine then does
    // not fail the test, and a fast one does not wait longer than it needs to.
    auto deadline = juce::Time::getMillisecondCounter() + 30000;

    // Runs the request at least once, so reply holds a real answer when the loop ends. The loop
    // leaves on the first status that is not 200 or at the deadline; in the second case the 401
    // check below fails.
    do
    {
        reply = service.post ("customer/get_info/", {}, user.token);
        juce::Thread::sleep (100);
    }
    while (reply.status == 200 && juce::Time::getMillisecondCounter() < deadline);

    EXPECT_EQ (reply.status, 401);
    EXPECT_EQ (reply.error(), expiredMessage);

    // Checks an endpoint that changes data as well, so the expiry message is not special to the
    // account query.
    auto purchase = service.post ("presets/purchase/", { { "preset_id", "2" } }, user.token);
    EXPECT_EQ (purchase.status, 401);
    EXPECT_EQ (purchase.error(), expiredMessage);

    // Public content still answers, as for nobody.
    EXPECT_EQ (service.post ("presets/search_packs/", { { "search", "" } }, user.token).status, 200);
}

// The token says who is asking, and a user_id or e-mail address in the fields may only repeat it.
// A mismatch is a 403 even on searches that would answer without any token, so a request never
// silently runs as somebody else.
TEST_F (ContentServiceTest, RequestsNamingAnotherUserAreRefused)
{
    auto me = service.registerUser ("Me");
    auto other = service.registerUser ("Other");
    auto otherId = juce::String (other.id);

    const std::pair<const char*, Fields> cases[] {
        { "clip/purchase/", { { "user_id", otherId }, { "clip_id", "2" } } },
        { "presets/purchase/", { { "user_id", otherId }, { "preset_id", "2" } } },
        { "presets/purchase_pack/", { { "user_id", otherId }, { "pack_id", "4" } } },
        { "registration/get_user_info/", { { "user_email", other.email } } },
        { "registration/get_user_info/", { { "user_id", otherId } } },
        { "registration/set_user_info/", { { "user_email", other.email }, { "name", "Hijacked" } } },
        { "customer/get_info/", { { "email", other.email } } },
        { "presets/get_preset/", { { "preset_id", "1" }, { "user_email", other.email } } },
        { "audioclip/search_audio/", { { "search", "" }, { "email", other.email } } },
        { "presets/get_presets/", { { "product_name", Catalogue::product }, { "user_email", other.email } } },
    };

    for (auto& c : cases)
    {
        auto reply = service.post (c.first, c.second, me.token);
        EXPECT_EQ (reply.status, 403) << c.first;
        EXPECT_TRUE (reply.error().isNotEmpty());
    }

    // Nothing moved for either of them; naming oneself (any letter case) is fine.
    EXPECT_EQ (balanceOf (me), 100);
    // The purchases above named this user while carrying the token of the first, so both balances
    // have to be checked.
    EXPECT_EQ (balanceOf (other), 100);
    EXPECT_EQ (service.post ("registration/get_user_info/", {}, other.token)["name"].toString(), "Other");
    EXPECT_EQ (service.post ("registration/get_user_info/", { { "user_email", me.email.toUpperCase() } }, me.token).status, 200);
}

// The counterpart of the token test: these requests have to work for somebody who has not signed
// in.
TEST_F (ContentServiceTest, PublicEndpointsAnswerWithoutAToken)
{
    const std::pair<const char*, Fields> cases[] {
        { "audioclip/search_audio/", { { "search", "" } } },
        { "clip/get_audio_info/", { { "id", "1" } } },
        { "clip/get_pack_info/", { { "id", "1" } } },
        { "clip/search_packs/", { { "search", "" } } },
        { "presets/get_preset/", { { "preset_id", "1" } } },
        { "presets/get_presets/", { { "product_name", Catalogue::product } } },
        { "presets/get_pack/", { { "id", "3" } } },
        { "presets/list_packs/", { { "product", Catalogue::product } } },
        { "presets/search_packs/", { { "search", "" } } },
        { "producer/get_producer_info/", { { "id", "1" } } },
        { "producer/get_producer_image/", { { "id", "1" } } },
        { "marketing/get_news/", { { "OS", "Windows" } } },
        { "updates/get_all_current_versions/", { { "OS", "Windows" } } },
        { "usage/start_session/", { { "user_email", "x@example.com" }, { "product_name", Catalogue::product }, { "version", "9.42" } } },
        { "send_error_email/", { { "subject", "ERROR" }, { "message", "connection error" } } },
    };

    for (auto& c : cases)
    {
        // Each request is sent both as POST and as GET, with the same fields, and both have to be
        // answered.
        EXPECT_EQ (service.post (c.first, c.second).status, 200) << c.first;
        EXPECT_EQ (service.get (c.first, c.second).status, 200) << c.first;
    }
}

//==============================================================================
// Bad input: a clear error, and nothing changed.

TEST_F (ContentServiceTest, MissingOrMalformedFieldsGetAClearError)
{
    auto user = service.registerUser();
    // A second account, so that the duplicate registration below collides with somebody else's
    // address. It is sent in upper case to show that letter case does not make a new account.
    auto taken = service.registerUser();

    // The flag withToken is set for endpoints that act for a user. Without a token they would
    // answer 401 before they looked at the fields.
    struct Case { const char* path; Fields fields; int status; bool withToken; };

    // A field that is missing or unreadable gives 400, a well-formed id that matches nothing 404,
    // something that belongs to another 403, and an address already registered 409. The id made of
    // nines is larger than a 64-bit integer and must be refused as malformed, not wrapped into
    // some valid id. Pack 3 under clips/pack/update is a 404 because it is a preset pack.
    const Case cases[] {
        { "customer/register/", { { "password", "long enough pass" } }, 400, false },
        { "customer/register/", { { "email", "not-an-address" }, { "password", "long enough pass" } }, 400, false },
        { "customer/register/", { { "email", "short@example.com" }, { "password", "short" } }, 400, false },
        { "customer/register/", { { "email", taken.email.toUpperCase() }, { "password", "long enough pass" } }, 409, false },
        { "customer/login/", { { "email", user.email } }, 400, false },
        { "customer/login/", { { "email", user.email }, { "password", "wrong password" } }, 401, false },
        { "customer/login/", { { "email", "nobody@example.com" }, { "password", "wrong password" } }, 401, false },
        { "customer/google_login/", { { "code", "abc" } }, 400, false },
        { "customer/google_login/", { { "code", "abc" }, { "redirect_uri", "http://127.0.0.1:1/" } }, 401, false },
        { "clip/purchase/", {}, 400, true },
        { "clip/purchase/", { { "clip_id", "two" } }, 400, true },
        { "clip/purchase/", { { "clip_id", "-2" } }, 400, true },
        { "clip/purchase/", { { "clip_id", "999" } }, 404, true },
        { "presets/purchase/", { { "preset_id", "99999999999999999999999" } }, 400, true },
        { "presets/purchase_pack/", { { "pack_id", "77" } }, 404, true },
        { "clip/get_audio_info/", {}, 400, false },
        { "clip/get_pack_info/", {}, 400, false },
        { "presets/get_preset/", {}, 400, false },
        { "presets/get_pack/", {}, 400, false },
        { "presets/download_preset/", { { "preset_name", "Init Lathe" } }, 400, false },
        { "presets/update/", { { "tags", "x" } }, 400, true },
        { "presets/update/", { { "id", "1" }, { "tags", "x" } }, 403, true },
        { "presets/pack/update/", { { "id", "3" }, { "name", "Mine Now" } }, 403, true },
        { "clips/pack/update/", { { "id", "3" }, { "name", "Wrong Kind" } }, 404, true },
        { "presets/upload_preset/", { { "name", "No File" } }, 400, true },
        { "clip/upload_audio/", { { "title", "No File" } }, 400, true },
        { "crashlogs/report_crash/", { { "product_name", "API" } }, 400, false },
        { "send_error_email/", {}, 400, false },
        { "registration/set_user_info/", { { "headline", juce::String::repeatedString ("h", 501) } }, 400, true },
        { "audioclip/search_audio/", { { "search", juce::String::repeatedString ("s", 201) } }, 400, false },
        { "producer/get_producer_info/", { { "id", "42" } }, 404, false },
        { "no/such/endpoint/", {}, 404, false },
    };

    // Snapshots to compare with after the batch. Totals are enough here because a request that
    // wrongly succeeded would add a clip or a preset.
    auto clipsBefore = totalOf ("audioclip/search_audio/");
    auto presetsBefore = totalOf ("presets/get_presets/", { { "product_name", Catalogue::product } });

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path) + " -> " + juce::String (c.status));
        auto reply = service.post (c.path, c.fields, c.withToken ? user.token : juce::String());
        EXPECT_EQ (reply.status, c.status) << describe (reply);
        // A status alone would pass with an empty body; the client needs a text it can show.
        EXPECT_TRUE (reply.error().isNotEmpty()) << describe (reply);
    }

    EXPECT_EQ (balanceOf (user), 100);
    EXPECT_TRUE (purchasesOf (user).isEmpty());
    EXPECT_EQ (totalOf ("audioclip/search_audio/"), clipsBefore);
    EXPECT_EQ (totalOf ("presets/get_presets/", { { "product_name", Catalogue::product } }), presetsBefore);
    EXPECT_EQ (service.post ("presets/get_pack/", { { "id", "3" } })["name"].toString(), Catalogue::freePresetPack);
    // The refused updates tried to set the tags of preset 1 to "x" and the name of pack 3 to "Mine
    // Now". The seeded values must still be there.
    EXPECT_EQ (service.post ("presets/get_preset/", { { "preset_id", "1" } })["preset"]["tags"].toString(), "test,lathe");
}

// Sends SQL fragments through search, lookup, storage and report fields. They must find nothing,
// come back unchanged where they are stored, and leave the tables as they were.
TEST_F (ContentServiceTest, SqlMetacharactersAreJustText)
{
    // The single "%" and "_" are the wildcards of SQL LIKE. Passed on unescaped into a pattern
    // they would match nearly everything, so the test expects them to find nothing, like any other
    // text the catalogue does not contain.
    const juce::String hostile[] {
        "'; DROP TABLE users; --",
        "x' OR '1'='1",
        "\" OR 1=1 --",
        "%",
        "_",
        "Robert'); DELETE FROM purchases; --",
        "\\'; UPDATE users SET balance = 100000; --",
    };

    auto user = service.registerUser();
    // Taken before the loop and compared after it, to show that the clips are still there once the
    // statements that delete or drop have been sent.
    auto clipsBefore = totalOf ("audioclip/search_audio/");

    for (auto& text : hostile)
    {
        SCOPED_TRACE (text);

        // Every text field of the searches and look-ups.
        const std::pair<const char*, Fields> lookups[] {
            { "audioclip/search_audio/", { { "search", text } } },
            { "audioclip/search_audio/", { { "search", "" }, { "artist", text } } },
            { "clip/search_packs/", { { "search", text } } },
            { "presets/get_presets/", { { "product_name", Catalogue::product }, { "search", text } } },
            { "audioclip/search_audio/", { { "search", text }, { "pack_name", text }, { "type", text }, { "genre", text }, { "artist", text } } },
            { "clip/search_packs/", { { "search", text }, { "searchPlatform", text }, { "type", text }, { "genre", text }, { "artist", text } } },
            { "presets/get_presets/", { { "product_name", text }, { "search", text } } },
            { "presets/search_packs/", { { "search", text }, { "product_name", text } } },
            { "presets/list_packs/", { { "product", text } } },
        };

        for (auto& l : lookups)
        {
            auto reply = service.post (l.first, l.second, user.token);
            // A search without a match is a success with an empty list, not a 404. A database
            // error caused by a stray quote would show as another status.
            EXPECT_EQ (reply.status, 200) << l.first;
            // The endpoints name their list differently, so the one that is an array is picked,
            // with "packs" as the last choice.
            auto list = reply["clips"].isArray() ? reply["clips"] : (reply["presets"].isArray() ? reply["presets"] : reply["packs"]);
            EXPECT_EQ (list.size(), 0) << l.first << " found something for " << text;
        }

        // These ask for one particular record, so text that matches nothing is an error: 404 for
        // the lookups and 401 for the sign-in. A quote that broke out of its string could turn one
        // of them into a 200.
        const std::pair<const char*, Fields> missing[] {
            { "clip/get_audio_info/", { { "filename", text }, { "pack", text } } },
            { "clip/get_pack_info/", { { "name", text } } },
            { "presets/get_preset/", { { "preset_name", text }, { "product_name", text } } },
            { "presets/get_pack/", { { "pack_name", text }, { "product_name", text } } },
            { "presets/download_preset/", { { "preset_name", text }, { "product_name", text } } },
            { "producer/get_producer_info/", { { "name", text } } },
            { "customer/login/", { { "email", text }, { "password", text } } },
        };

        for (auto& m : missing)
        {
            auto reply = service.post (m.first, m.second);
            EXPECT_TRUE (reply.status == 404 || reply.status == 401) << m.first << " " << describe (reply);
        }

        // Stored text comes back exactly as sent.
        auto changed = service.post ("registration/set_user_info/", { { "name", text }, { "headline", text }, { "url", text } }, user.token);
        // Fatal, since the comparisons below need the stored values in the reply.
        ASSERT_EQ (changed.status, 200) << describe (changed);
        EXPECT_EQ (changed["name"].toString(), text);
        EXPECT_EQ (changed["headline"].toString(), text);
        EXPECT_EQ (changed["url"].toString(), text);

        // Reports take free text from anybody and store it, so they are a further way in for the
        // same strings. The text has to be accepted, not filtered.
        EXPECT_EQ (service.post ("send_error_email/", { { "subject", text }, { "message", text } }).status, 200);
        EXPECT_EQ (service.post ("usage/start_session/", { { "user_email", text }, { "product_name", text }, { "version", text },
                                                           { "OS", text }, { "region", text } }).status, 200);
    }

    // The store is whole: the same user signs in, has the same balance, the catalogue is intact.
    EXPECT_EQ (service.signIn (user.email, user.password).length(), 64);
    EXPECT_EQ (balanceOf (user), 100);
    EXPECT_EQ (totalOf ("audioclip/search_audio/"), clipsBefore);
    // Registering once more shows that the users can still be written to, which the balance query,
    // a mere read, does not.
    EXPECT_TRUE (service.registerUser().isValid());

    // An address with a quote is a valid address, and stays one account.
    auto quoted = service.post ("customer/register/", { { "email", "o'brien@example.com" }, { "password", "long enough pass" } });
    // Refusing each address with a quote would be an easy way to pass the tests above, but it
    // would lock out real users. The sign-in below uses another letter case and must reach the
    // same account.
    EXPECT_EQ (quoted.status, 200) << describe (quoted);
    EXPECT_EQ (service.signIn ("O'Brien@example.com", "long enough pass").length(), 64);
}

// Uses path-like names as title, pack, preset name and file name at once. They may be stored as
// text, but the place of a file on disk must not depend on them.
TEST_F (ContentServiceTest, UploadedFileNamesNeverBecomePaths)
{
    auto user = service.registerUser();
    auto before = storedFiles();
    // Counts the files next to the data folder. A name with ".." that was used as a path could
    // write there, and the count taken again at the end would differ.
    auto outside = service.getDataFolder().getParentDirectory().findChildFiles (juce::File::findFiles, false).size();

    const juce::String hostileNames[] { "../../../../tmp/evil", "/etc/passwd", "..\\..\\win.ini", "a/../../b", "..", "." };

    for (auto& name : hostileNames)
    {
        SCOPED_TRACE (name);
        // The names are 20, 11, 13, 9, 2 and 1 characters long, so each clip is generated with a
        // different second argument. Reading a link back then shows that it leads to this upload
        // and not to an earlier one.
        auto wav = ContentService::makeWav (0.05, 300.0 + name.length());

        auto clip = service.upload ("clip/upload_audio/", { { "title", name }, { "pack", name } },
                                    { { "audio_file", name + ".wav", "audio/wav", wav } }, user.token);
        ASSERT_EQ (clip.status, 200) << describe (clip);

        auto link = clip["download_link"].toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false);
        EXPECT_TRUE (link.startsWith ("media/"));
        EXPECT_FALSE (link.contains ("..")) << link;
        // A link has four parts: "media" and three more. A slash from the uploaded name that got
        // into the address unchanged would add a part.
        EXPECT_EQ (juce::StringArray::fromTokens (link, "/", {}).size(), 4) << link;
        // Fetched without a token, which works because uploaded clips are free.
        EXPECT_EQ (service.get (link).bytes, wav);

        auto preset = service.upload ("presets/upload_preset/", { { "preset_name", "Preset " + name }, { "product_name", Catalogue::product }, { "pack", name } },
                                      { { "preset_file", name + ".fx", "txt", ContentService::makePresetFile (name) } }, user.token);
        ASSERT_EQ (preset.status, 200) << describe (preset);
        auto presetLink = preset["preset"]["download_link"].toString();
        EXPECT_FALSE (presetLink.contains ("..")) << presetLink;
    }

    // Only new random names in the files folder; nothing beside the data folder.
    auto after = storedFiles();
    // Six names with one clip and one preset each make twelve new files. More would mean
    // leftovers, fewer that two uploads share or overwrite a file.
    EXPECT_EQ (after.size(), before.size() + 2 * (int) std::size (hostileNames));

    for (auto& f : after)
    {
        auto parts = juce::StringArray::fromTokens (f, "/", {});
        // A stored path has three parts: "files", a subfolder and the file name. Fatal, because
        // the checks below index into the parts.
        ASSERT_EQ (parts.size(), 3) << f;
        EXPECT_EQ (parts[0], "files");
        EXPECT_EQ (parts[2].length(), 32) << f;
        EXPECT_TRUE (parts[2].containsOnly ("0123456789abcdef")) << f;
        // The subfolder is named after the beginning of the file name, so the place of a file can
        // be worked out from its name alone. The name is 32 hexadecimal digits and holds nothing
        // of what the user sent, not even an extension.
        EXPECT_TRUE (parts[2].startsWith (parts[1])) << f;
    }

    EXPECT_EQ (service.getDataFolder().getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), outside);

    // Addresses that try to leave the media table find nothing.
    for (auto* path : { "media/../store.db", "media/%2e%2e/store.db", "media/", "media/../../etc/passwd", "media/x/y/z" })
        EXPECT_EQ (service.get (path).status, 404) << path;
}

// Sends one bad file after another and checks that each gets the right kind of refusal and leaves
// neither a file nor a record. The uploads share one name and one neutral content type, so the
// answer has to come from the bytes.
TEST_F (ContentServiceTest, OversizeOrMistypedUploadsAreRefusedAndKeepNothing)
{
    auto user = service.registerUser();
    auto png = ContentService::makePng();
    auto wav = ContentService::makeWav (0.05);
    auto preset = ContentService::makePresetFile ("Upload Test");

    struct Case { const char* path; const char* field; std::string bytes; int status; const char* what; };

    // 413 means too large, 415 the wrong kind of file, and 400 the right kind but broken. The
    // oversize picture is a real PNG padded to 5000001 bytes, so its size is the only thing wrong
    // with it. The crash log with a NUL passes its length of 12 (3 + 1 + 8), because the string
    // would otherwise end at the NUL.
    const Case cases[] {
        { "registration/upload_profile_image/", "profile_image", png + std::string (5000001 - png.size(), '\0'), 413, "picture over 5 MB" },
        { "registration/upload_profile_image/", "profile_image", wav, 415, "audio as a picture" },
        { "registration/upload_profile_image/", "profile_image", "GIF89a" + std::string (100, 'x'), 415, "a GIF" },
        { "clip/upload_audio/", "audio_file", "RIFF....WAVEjunk", 415, "a WAV without format" },
        { "clip/upload_audio/", "audio_file", png, 415, "a picture as audio" },
        { "clip/upload_audio/", "audio_file", "plain text, not audio at all", 415, "text as audio" },
        { "presets/upload_preset/", "preset_file", std::string (4000001, ' '), 413, "preset over 4 MB" },
        { "presets/upload_preset/", "preset_file", "<Preset name=\"x\"/>", 415, "a preset without settings" },
        { "presets/upload_preset/", "preset_file", "<?xml version=\"1.0\"?><!DOCTYPE Preset [<!ENTITY e \"x\">]><Preset><a/></Preset>", 415, "a document type" },
        { "presets/upload_preset/", "preset_file", "<Other><a/></Other>", 415, "another document" },
        { "presets/upload_preset/", "preset_file", preset + "<trailing/>", 400, "text after the preset" },
        { "presets/upload_preset/", "preset_file", std::string ("<Preset>\xff\xfe</Preset>"), 415, "not UTF-8" },
        { "crashlogs/report_crash/", "crash_file", std::string (2000001, 'c'), 413, "crash log over 2 MB" },
        { "crashlogs/report_crash/", "crash_file", std::string ("log\0with NUL", 12), 415, "binary crash log" },
        { "presets/pack/update/", "pack_image", wav, 403, "someone else's pack" },
    };

    // Files and records are counted separately. A refused upload could leave a file without a
    // record or a record without a file, and either is a fault.
    auto filesBefore = storedFiles();
    auto clipsBefore = totalOf ("audioclip/search_audio/");
    auto presetsBefore = totalOf ("presets/get_presets/", { { "product_name", Catalogue::product } });

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same fields go to each endpoint: the names serve the presets, and id 3 is the pack
        // whose picture the last case tries to replace.
        auto reply = service.upload (c.path, { { "preset_name", "Upload Test" }, { "product_name", Catalogue::product }, { "id", "3" } },
                                     { { c.field, "upload.bin", "application/octet-stream", c.bytes } }, user.token);
        EXPECT_EQ (reply.status, c.status) << describe (reply);
        EXPECT_TRUE (reply.error().isNotEmpty());

        if (juce::String (c.path).contains ("profile"))
        {
            // The profile upload repeats its message under a second key, and the two must not
            // drift apart.
            EXPECT_EQ (reply["errorMessage"].toString(), reply.error());
        }
    }

    EXPECT_EQ (storedFiles(), filesBefore);
    EXPECT_EQ (totalOf ("audioclip/search_audio/"), clipsBefore);
    EXPECT_EQ (totalOf ("presets/get_presets/", { { "product_name", Catalogue::product } }), presetsBefore);
    EXPECT_EQ (service.post ("customer/get_info/", {}, user.token)["profile_image"].toString(), "");

    // The same kinds within their limits are taken.
    EXPECT_EQ (service.upload ("registration/upload_profile_image/", {}, { { "profile_image", "me.jpg", "image/jpeg", png } }, user.token).status, 200);
    // A clip without a title or any other field is accepted, so only the file itself is required.
    EXPECT_EQ (service.upload ("clip/upload_audio/", {}, { { "audio_file", "ok.wav", "audio/wav", wav } }, user.token).status, 200);
}

// The author of a broken preset should learn what is wrong with it, so the tests look at the text
// of the error and not only at the status.
TEST_F (ContentServiceTest, APresetThatIsNotWellFormedXmlIsRefusedWithTheReason)
{
    auto user = service.registerUser();
    // Opens the root element and leaves it open, so each case can end the document in its own way.
    // The name "Broken" is what the search at the end looks for.
    const std::string start = "<Preset name=\"Broken\" product_name=\"Groove Lathe\">";
    // The root counts as the first level, so depth - 1 inner elements are added. nested (65) has
    // 64 of them inside the root and is refused; nested (64) has 63 and is the deepest that is
    // accepted.
    auto nested = [&] (int depth) { return start + juce::String::repeatedString ("<a>", depth - 1).toStdString()
                                                 + juce::String::repeatedString ("</a>", depth - 1).toStdString() + "</Preset>"; };

    struct Case { const char* what; std::string bytes; int status; const char* reason; };

    // XML that does not parse is a 400, while a readable document that is not a preset or that
    // declares a document type is a 415. Reasons such as "mismatched tag" and "junk after document
    // element" are the wording of the Expat parser, so another parser would need other texts here.
    // The case with 500000 levels must be refused by the depth limit without exhausting the stack.
    const Case cases[] {
        { "an unclosed element", start + "<settings><gain value=\"1\"></settings></Preset>", 400, "mismatched tag" },
        { "an unclosed root", start + "<settings/>", 400, "no element found" },
        { "an undeclared entity", start + "<settings name=\"&nbsp;\"/></Preset>", 400, "undefined entity" },
        { "an unquoted attribute", start + "<settings gain=1/></Preset>", 400, "invalid token" },
        { "two roots", start + "<settings/></Preset><Preset/>", 400, "junk after document element" },
        { "500000 nested elements", nested (500000), 400, "deeper than 64" },
        { "65 nested elements", nested (65), 400, "deeper than 64" },
        { "another root", "<Other><a/></Other>", 415, "\"Preset\"" },
        { "a document type", "<!DOCTYPE Preset><Preset><a/></Preset>", 415, "document type" },
    };

    auto filesBefore = storedFiles();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto reply = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                                     { { "preset_file", "broken.fx", "text/xml", c.bytes } }, user.token);
        EXPECT_EQ (reply.status, c.status) << describe (reply);
        // Only a part of the message is compared, which leaves room for a position or other words
        // around it.
        EXPECT_TRUE (reply.error().contains (c.reason)) << reply.error();
    }

    // Nothing of them is kept or shared; a preset as deep as allowed is.
    EXPECT_EQ (storedFiles(), filesBefore);
    // The refused files carry the name "Broken" in their root, so a preset that was shared in
    // spite of the error would be found by it.
    EXPECT_EQ (totalOf ("presets/get_presets/", { { "product_name", Catalogue::product }, { "search", "Broken" } }), 0);
    auto deep = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                                { { "preset_file", "deep.fx", "text/xml", nested (64) } }, user.token);
    EXPECT_EQ (deep.status, 200) << describe (deep);
}

// Guards against upload rules that are stricter than the product's own files. Each preset from the
// catalogue tool is sent as a user would send it.
TEST (ContentServiceCatalogue, EveryPresetTheProductWritesIsTakenAsAnUpload)
{
    // The catalogue tool writes presets with the product's own processor and preset writer.
    auto folder = writeCatalogue ("1");
    // writeCatalogue returns a default File when the tool fails, and has already reported why.
    ASSERT_NE (folder, juce::File());

    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    auto presets = folder.getChildFile ("presets").findChildFiles (juce::File::findFiles, true, "*.fx");
    // A lower bound, so that the loop cannot pass by finding hardly any files. The exact number is
    // up to the tool.
    EXPECT_GE (presets.size(), 10);

    for (auto& file : presets)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The prefix "Mine " gives the upload a name of its own. The bytes are passed with their
        // explicit size, so they arrive exactly as they are on disk.
        auto reply = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product }, { "preset_name", "Mine " + file.getFileNameWithoutExtension() } },
                                     { { "preset_file", file.getFileName(), "text/xml", std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()) } },
                                     user.token);
        EXPECT_EQ (reply.status, 200) << file.getFileName() << ": " << describe (reply);
    }

    folder.deleteRecursively();
}

//==============================================================================
// Uploads and changes.

TEST_F (ContentServiceTest, AnUploadedPresetIsTheUploadersOwnAndReplacedByTheirNextUpload)
{
    auto author = service.registerUser ("Author");
    auto other = service.registerUser ("Other");
    // Only user, tags and id vary; name, product and file stay the same. Whether an upload
    // replaces a preset or adds one is therefore decided by who sends it.
    auto upload = [this] (const ContentService::User& user, const juce::String& tags, const juce::String& id)
    {
        return service.upload ("presets/upload_preset/",
                               { { "name", "My Groove" }, { "preset_name", "My Groove" }, { "product_name", Catalogue::product },
                                 { "tags", tags }, { "pack", "User" }, { "id", id }, { "user_email", user.email } },
                               { { "preset_file", "My Groove.fx", "txt", ContentService::makePresetFile ("My Groove") } }, user.token);
    };

    auto first = upload (author, "one", {});
    ASSERT_EQ (first.status, 200) << describe (first);
    auto record = asTree (first).getChild (0);
    auto id = (int) record.getProperty ("id");
    // The catalogue takes ids 1 to 4, so a new preset has to be above that.
    EXPECT_GT (id, 4);
    EXPECT_EQ (record.getProperty ("user_name").toString(), "Author");
    EXPECT_EQ ((int) record.getProperty ("userId"), author.id);
    EXPECT_TRUE ((bool) record.getProperty ("owned"));

    auto second = upload (author, "two", juce::String (id));
    // The same author and the same name keep the id, and the new tags show that the record was
    // changed and not just returned.
    EXPECT_EQ ((int) second["preset"]["id"], id);
    EXPECT_EQ (second["preset"]["tags"].toString(), "two");

    // Another user's upload of the same name is theirs; each finds their own by name, others the first.
    auto theirs = upload (other, "three", juce::String (id));
    ASSERT_EQ (theirs.status, 200);
    // The other user sent the author's id along, as a client could by mistake. It must not
    // overwrite the author's preset, so a new record is made.
    EXPECT_NE ((int) theirs["preset"]["id"], id);

    // Two presets now share one name, and the token decides which of them is meant. Without a
    // token the earlier one is returned.
    auto byName = [this] (const juce::String& token)
    {
        return (int) service.post ("presets/get_preset/", { { "preset_name", "My Groove" }, { "product_name", Catalogue::product } }, token)["preset"]["id"];
    };

    EXPECT_EQ (byName (author.token), id);
    EXPECT_EQ (byName (other.token), (int) theirs["preset"]["id"]);
    EXPECT_EQ (byName ({}), id);

    auto downloaded = service.get ("presets/download_preset/", { { "preset_name", "My Groove" }, { "product_name", Catalogue::product } });
    EXPECT_EQ (downloaded.status, 200);
    EXPECT_EQ (downloaded.bytes, ContentService::makePresetFile ("My Groove"));

    // The author changes it; the other user may not.
    auto changed = service.post ("presets/update/", { { "id", juce::String (id) }, { "comments", "new words" } }, author.token);
    // Only comments was sent with the id; this update needs no new file.
    EXPECT_EQ (changed["preset"]["comments"].toString(), "new words");
    EXPECT_EQ (service.post ("presets/update/", { { "id", juce::String (id) }, { "comments", "x" } }, other.token).status, 403);

    // A change that brings a broken file changes nothing at all.
    auto broken = service.upload ("presets/update/", { { "id", juce::String (id) }, { "comments", "lost" }, { "pack", "Elsewhere" } },
                                  { { "preset_file", "x.fx", "txt", "<Preset/>" } }, author.token);
    // The root element has nothing inside it, which makes the file unfit as a preset. The same
    // request also carries a new comment and a new pack.
    EXPECT_EQ (broken.status, 415);
    auto after = service.post ("presets/get_preset/", { { "preset_id", juce::String (id) } }, author.token)["preset"];
    EXPECT_EQ (after["comments"].toString(), "new words");
    EXPECT_EQ (after["pack"].toString(), "User");
    // The pack "Elsewhere" was named only in the failed request. Its absence shows that the change
    // was undone as a whole, with no empty pack left over.
    EXPECT_EQ (service.post ("presets/get_pack/", { { "product_name", Catalogue::product }, { "pack_name", "Elsewhere" } }).status, 404);
}

// Follows the two steps a client takes to share a preset with its sample: upload the clip, then
// upload the preset with the clip's id as asset_id. Whoever loads the preset later finds the clip
// in the record.
TEST_F (ContentServiceTest, AnUploadedClipServesAsAPresetsAsset)
{
    auto user = service.registerUser();
    auto wav = ContentService::makeWav (0.2, 440.0);
    auto clip = service.upload ("clip/upload_audio/", { { "user_id", juce::String (user.id) }, { "title", "my_snare" }, { "pack", "Mine" } },
                                { { "audio_file", "my_snare.wav", "audio/wav", wav } }, user.token);
    ASSERT_EQ (clip.status, 200) << describe (clip);
    EXPECT_EQ (clip["title"].toString(), "my_snare");
    EXPECT_EQ (clip["pack"].toString(), "Mine");
    auto clipId = (int) clip["id"];

    auto preset = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product }, { "asset_id", juce::String (clipId) } },
                                  { { "preset_file", "x.fx", "txt", ContentService::makePresetFile ("With Asset") } }, user.token);
    ASSERT_EQ (preset.status, 200) << describe (preset);
    auto record = asTree (preset).getChild (0);
    // No preset_name was sent, so the name has to come from the preset file itself.
    EXPECT_EQ (record.getProperty ("name").toString(), "With Asset");
    EXPECT_EQ ((int) record.getProperty ("asset_id"), clipId);

    // The asset is a nested object, which the conversion turns into a child of the record. It
    // brings its own link, so the client needs no second lookup.
    auto asset = record.getChildWithName ("asset");
    EXPECT_EQ ((int) asset.getProperty ("id"), clipId);

    // Anyone fetches the asset: uploads are free.
    auto link = asset.getProperty ("download_link").toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false);
    EXPECT_EQ (service.get (link).bytes, wav);

    // The clip is found by the name it was uploaded with.
    EXPECT_EQ ((int) service.post ("clip/get_audio_info/", { { "filename", "my_snare.wav" } })["id"], clipId);
}

// Covers the picture and the text of a profile, and reads both back through other endpoints than
// the ones that wrote them.
TEST_F (ContentServiceTest, ProfilesArePicturesAndTextOfTheirOwnUser)
{
    auto user = service.registerUser ("Pictured");
    // A PNG is sent under the name "face.jpeg" with a JPEG content type. The link ends in ".png",
    // so the type is taken from the bytes and the claims that come with them are ignored.
    auto png = ContentService::makePng (juce::Colours::red, 32);

    auto uploaded = service.upload ("registration/upload_profile_image/", { { "user_email", user.email } },
                                    { { "profile_image", "face.jpeg", "image/jpeg", png } }, user.token);
    ASSERT_EQ (uploaded.status, 200) << describe (uploaded);
    auto link = uploaded["profile_image"].toString();
    EXPECT_TRUE (link.endsWith (".png"));

    auto picture = service.get (link.fromFirstOccurrenceOf (service.getBaseAddress(), false, false));
    EXPECT_EQ (picture.bytes, png);
    // Needs only the user's id and no token: profile pictures can be seen by others, unlike the
    // account data below.
    EXPECT_EQ (service.post ("registration/get_profile_image/", { { "user_id", juce::String (user.id) } })["profile_image"].toString(), link);

    auto info = service.post ("registration/set_user_info/", { { "user_email", user.email }, { "name", "New Name" }, { "headline", "Drums" }, { "url", "" } }, user.token);
    ASSERT_EQ (info.status, 200);
    auto tree = asTree (service.post ("registration/get_user_info/", { { "user_email", user.email } }, user.token));
    // The reply is flat, so the client reads its fields straight from the root. A nested object
    // would appear as a child here.
    EXPECT_EQ (tree.getNumChildren(), 0);
    // Name and headline are each sent under two keys. Both have to follow the change, or two
    // readers would show different profiles.
    EXPECT_EQ (tree.getProperty ("user_name").toString(), "New Name");
    EXPECT_EQ (tree.getProperty ("name").toString(), "New Name");
    EXPECT_EQ (tree.getProperty ("headline").toString(), "Drums");
    EXPECT_EQ (tree.getProperty ("userHeadline").toString(), "Drums");
    EXPECT_EQ ((int) tree.getProperty ("userId"), user.id);
    EXPECT_EQ (tree.getProperty ("email").toString(), user.email);
    EXPECT_EQ ((int) tree.getProperty ("balance"), 100);
}

TEST_F (ContentServiceTest, PackArtworkChangesNeedTheOwnerOrAMaker)
{
    auto user = service.registerUser();
    auto png = ContentService::makePng (juce::Colours::blue, 24);
    // The picture is the same in each call, so the outcome depends only on the pack and on the
    // rights of the user.
    auto update = [&] (const char* path, int id)
    {
        return service.upload (path, { { "id", juce::String (id) } }, { { "pack_image", "art.png", "image", png } }, user.token);
    };

    EXPECT_EQ (update ("presets/pack/update/", 3).status, 403);
    // Grants the right with the service's command line tool while the service is running on the
    // same data folder. The next request with the old token has to see it, without a restart or a
    // new sign-in.
    ASSERT_EQ (service.runCommand ({ "set-maker", "--data", service.getDataFolder().getFullPathName(), user.email, "on" }), 0);

    // One preset pack and one audio pack, each through its own endpoint. The user owns neither of
    // them, so the new right is what lets both through.
    for (auto [path, id] : { std::pair<const char*, int> { "presets/pack/update/", 3 }, { "clips/pack/update/", 2 } })
    {
        auto reply = update (path, id);
        ASSERT_EQ (reply.status, 200) << describe (reply);
        auto art = service.get (reply["image_link"].toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false));
        EXPECT_EQ (art.bytes, png);
        EXPECT_EQ (reply["artwork_link"], reply["image_link"]);
    }
}

// Session, crash and error reports have to arrive even when nobody is signed in, since a failing
// sign-in may be what is being reported.
TEST_F (ContentServiceTest, ReportsAreKeptWithoutAToken)
{
    auto first = service.post ("usage/start_session/", { { "user_email", "" }, { "product_name", Catalogue::product },
                                                         { "version", "9.42" }, { "OS", "Linux (64)" }, { "region", "DE en" } });
    // Leaves out everything but the product, and is still accepted.
    auto second = service.post ("usage/start_session/", { { "product_name", Catalogue::product } });
    ASSERT_EQ (first.status, 200);
    // Consecutive ids show that both calls were stored as separate sessions.
    EXPECT_EQ ((int) second["session_id"], (int) first["session_id"] + 1);

    auto crash = service.upload ("crashlogs/report_crash/", { { "product_name", "API" }, { "version", "1" }, { "OS", "Linux (64)" }, { "user_email", "x@y.z" } },
                                 { { "crash_file", "crashLog", "text/plain", "Thread 0 crashed\nat juce::something\n" } });
    EXPECT_EQ (crash.status, 200) << describe (crash);
    EXPECT_GT ((int) crash["report_id"], 0);

    auto mail = service.post ("send_error_email/", { { "subject", "ERROR" }, { "message", "connection error trying to upload preset" } });
    EXPECT_EQ (mail.status, 200);
    EXPECT_GT ((int) mail["mail_id"], 0);
}

// Balance and ownership are read with the token issued before the restart, so tokens have to be
// stored as well and not just kept in memory. The sign-in then checks that the password still
// works.
TEST_F (ContentServiceTest, AccountsBalancesAndPurchasesSurviveARestart)
{
    auto user = service.registerUser();
    ASSERT_EQ (service.post ("presets/purchase/", { { "preset_id", "2" } }, user.token).status, 200);

    // The same object is stopped and started again, so it comes back on the same data folder.
    service.stop();
    ASSERT_TRUE (service.start()) << service.getLog();

    EXPECT_EQ (balanceOf (user), 100 - Catalogue::pricedPresetPrice);
    EXPECT_TRUE ((bool) service.post ("presets/get_preset/", { { "preset_id", "2" } }, user.token)["preset"]["owned"]);
    EXPECT_EQ (service.signIn (user.email, user.password).length(), 64);
}

// Sends each kind of secret through the service once with the access log on, then searches the log
// for them.
TEST (ContentServiceLog, PasswordsTokensAndCodesReachNoLog)
{
    ContentService::Options options;
    options.accessLog = true;
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    auto user = service.registerUser ("Logged", "a secret password");
    // Sent as GET, which puts the password into the query string of the address. That is where a
    // plain request log would pick it up.
    auto viaQuery = service.get ("customer/login/", { { "email", user.email }, { "password", user.password } });
    ASSERT_EQ (viaQuery.status, 200);
    auto token = viaQuery["token"].toString();

    EXPECT_EQ (service.post ("customer/get_info/", {}, token).status, 200);
    EXPECT_EQ (service.post ("customer/get_info/", {}, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef").status, 401);
    EXPECT_EQ (service.post ("customer/login/", { { "email", user.email }, { "password", "a wrong secret" } }).status, 401);

    auto page = service.submitSignInPage ("http://127.0.0.1:9/cb", { { "email", user.email }, { "password", user.password } });
    ASSERT_TRUE (page);
    // The code travels in the address the page redirects to, so it is cut out of the Location
    // header. Nothing listens at that address, and the redirect is not followed.
    auto code = juce::String (page->get_header_value ("Location")).fromFirstOccurrenceOf ("code=", false, false);
    ASSERT_TRUE (code.isNotEmpty());
    EXPECT_EQ (service.post ("customer/google_login/", { { "code", code }, { "redirect_uri", "http://127.0.0.1:9/cb" } }).status, 200);

    // The requests were logged, their secrets were not.
    auto log = service.getLog();
    // The path is logged without its query. These two checks also show that logging was on,
    // without which the search for secrets would prove nothing.
    EXPECT_TRUE (log.contains ("GET /customer/login/ 200"));
    EXPECT_TRUE (log.contains ("POST /customer/get_info/ 401"));

    // The last entry is only the first 20 characters of the unknown token, so a log that shortens
    // tokens instead of leaving them out fails as well.
    for (auto& secret : { user.password, juce::String ("a wrong secret"), user.token, token, code, juce::String ("0123456789abcdef0123") })
        EXPECT_FALSE (log.contains (secret)) << secret;
}

//==============================================================================
// The service's own sign-in page and its single-use codes.

TEST_F (ContentServiceTest, SignInPageGivesSingleUseCodesForItsRedirectAddress)
{
    // The page asks for the password and sends the browser back to a local address with a code.
    // The program behind that address then trades the code for a token.
    auto user = service.registerUser();
    const juce::String redirect = "http://127.0.0.1:54321/signed-in";

    auto page = service.get ("signin/", { { "redirect_uri", redirect } });
    ASSERT_EQ (page.status, 200);
    EXPECT_TRUE (page.contentType.startsWith ("text/html"));
    EXPECT_TRUE (page.body.contains ("name=\"password\""));
    // The address has to be carried through the page, because the form sends it back along with
    // the e-mail address and the password.
    EXPECT_TRUE (page.body.contains (redirect));

    auto wrong = service.submitSignInPage (redirect, { { "email", user.email }, { "password", "not it at all" } });
    ASSERT_TRUE (wrong);
    // A failed sign-in returns the page again with a message and no redirect, so the browser stays
    // where the user can try once more.
    EXPECT_EQ (wrong->status, 401);
    EXPECT_TRUE (juce::String (wrong->body).contains ("Wrong e-mail address or password."));

    // Each call signs in anew and so yields a new code. It is used once here and again for the
    // race at the end, as the first code is spent by then.
    auto signIn = [&] { return service.submitSignInPage (redirect, { { "email", user.email }, { "password", user.password } }); };

    auto answer = signIn();
    ASSERT_TRUE (answer);
    ASSERT_EQ (answer->status, 302);
    juce::String location (answer->get_header_value ("Location"));
    // The redirect address has no query of its own, so the code is attached with "?".
    ASSERT_TRUE (location.startsWith (redirect + "?code=")) << location;
    auto code = location.fromFirstOccurrenceOf ("?code=", false, false);

    // Another redirect address, then the right one, then the same code again.
    EXPECT_EQ (service.post ("customer/google_login/", { { "code", code }, { "redirect_uri", "http://127.0.0.1:54321/other" } }).status, 401);

    // Succeeds although the same code was refused just before with another address, so a mismatch
    // does not use the code up.
    auto signedIn = service.post ("customer/google_login/", { { "code", code }, { "redirect_uri", redirect } });
    ASSERT_EQ (signedIn.status, 200) << describe (signedIn);
    EXPECT_EQ ((int) signedIn["id"], user.id);
    EXPECT_EQ (signedIn["email"].toString(), user.email);
    auto token = signedIn["token"].toString();
    EXPECT_EQ (service.post ("customer/get_info/", {}, token).status, 200);

    // Same code, same address, second time: only its having been used can explain the refusal.
    EXPECT_EQ (service.post ("customer/google_login/", { { "code", code }, { "redirect_uri", redirect } }).status, 401);

    // Codes for the same redirect can be taken at once by one caller only.
    auto racing = juce::String (signIn()->get_header_value ("Location")).fromFirstOccurrenceOf ("?code=", false, false);
    std::atomic<int> successes { 0 };
    std::vector<std::thread> threads;

    // Eight requests try to redeem one code together. Looking it up and marking it as used have to
    // be one step in the service, or more than one could succeed.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back ([&] { if (service.post ("customer/google_login/", { { "code", racing }, { "redirect_uri", redirect } }).status == 200) ++successes; });

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (successes.load(), 1);
}

// Waiting a fixed time would make the test slow or unreliable. It uses a token with the same
// lifetime as its clock instead: once that has expired, the older code must have expired too.
TEST (ContentServiceTokens, SignInCodesExpire)
{
    ContentService::Options options;
    // Both lifetimes have to be equal for the comparison to hold.
    options.codeLifetimeSeconds = 1;
    options.tokenLifetimeSeconds = 1;
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    const std::string redirect = "http://127.0.0.1:7/cb";
    auto user = service.registerUser();
    auto page = service.submitSignInPage (redirect, { { "email", user.email }, { "password", user.password } });
    ASSERT_TRUE (page);
    auto code = juce::String (page->get_header_value ("Location")).fromFirstOccurrenceOf ("code=", false, false);
    ASSERT_TRUE (code.isNotEmpty());

    // A token issued after the code, with the same lifetime, expiring shows the code has too.
    auto token = service.signIn (user.email, user.password);
    auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (service.post ("customer/get_info/", {}, token).status == 200 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (100);

    // Makes sure that the loop ended because the token expired and not because of the deadline.
    // Only then does the refusal of the code mean anything.
    ASSERT_EQ (service.post ("customer/get_info/", {}, token).error(), expiredMessage);
    EXPECT_EQ (service.post ("customer/google_login/", { { "code", code }, { "redirect_uri", redirect } }).status, 401);
}

// A code in the redirect is as good as a sign-in, so it may only be sent to the machine the
// browser runs on. The test covers both the page and the form behind it.
TEST_F (ContentServiceTest, SignInPageOnlyRedirectsToThisComputer)
{
    const std::pair<const char*, bool> redirects[] {
        { "http://127.0.0.1:8000/cb", true },
        { "http://localhost:1234/", true },
        { "http://[::1]:80/x?state=1", true },
        { "http://127.0.0.1/", true },
        { "https://evil.example.com/cb", false },
        { "http://127.0.0.1.evil.example.com/cb", false },
        { "http://localhost@evil.example.com/", false },
        { "http://127.0.0.1:80#frag", false },
        { "javascript:alert(1)", false },
        { "", false },
        { "http://127.0.0.1:8000/\"><script>", false },
    };

    auto user = service.registerUser();

    for (auto& r : redirects)
    {
        SCOPED_TRACE (r.first);
        EXPECT_EQ (service.get ("signin/", { { "redirect_uri", r.first } }).status, r.second ? 200 : 400);

        // The form is posted directly, without the page. The address has to be checked again here,
        // since a caller can skip the page altogether.
        auto answer = service.submitSignInPage (r.first, { { "email", user.email }, { "password", user.password } });
        ASSERT_TRUE (answer);
        EXPECT_EQ (answer->status, r.second ? 302 : 400);
        // A refused address must not turn up in a Location header, where a browser or another
        // client might still act on it.
        EXPECT_EQ (answer->has_header ("Location"), r.second);
    }
}

TEST_F (ContentServiceTest, SignInPageCreatesAccounts)
{
    // Already has a query, so the code must be attached with "&" and the state has to be kept as
    // it is.
    const juce::String redirect = "http://localhost:9/done?state=abc";
    auto answer = service.submitSignInPage (redirect, { { "action", "register" }, { "user_name", "Page User" }, { "email", "page@example.com" },
                                                        { "password", "a long password" } });
    ASSERT_TRUE (answer);
    ASSERT_EQ (answer->status, 302);
    juce::String location (answer->get_header_value ("Location"));
    EXPECT_TRUE (location.startsWith (redirect + "&code="));

    auto signedIn = service.post ("customer/google_login/", { { "code", location.fromFirstOccurrenceOf ("&code=", false, false) }, { "redirect_uri", redirect } });
    ASSERT_EQ (signedIn.status, 200) << describe (signedIn);
    // The name typed into the page reaches the account, and the account starts with the same 100
    // as one made through the register endpoint.
    EXPECT_EQ (signedIn["user_name"].toString(), "Page User");
    EXPECT_EQ ((int) signedIn["balance"], 100);

    // The same address in another letter case is the same account, so registering it again is a
    // conflict, as it is for the endpoint.
    auto again = service.submitSignInPage (redirect, { { "action", "register" }, { "email", "PAGE@example.com" }, { "password", "a long password" } });
    EXPECT_EQ (again->status, 409);
}

//==============================================================================
// The catalogue service/up seeds with: recorded drums from Debian's kits and the product's presets.

TEST (ContentServiceCatalogue, SeedsRecordedDrumsWithTheirLicencesAndTheProductsOwnPresets)
{
    // Two kits are the least that shows both a free and a sold one.
    auto folder = writeCatalogue ("2");
    ASSERT_NE (folder, juce::File());

    ContentService::Options options;
    options.catalogueFolder = folder.getFullPathName();
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    // Turns a link from a reply into the relative path that service.get expects. It takes the
    // service by reference, as the base address belongs to the running instance.
    auto relative = [&service] (const juce::var& link) { return link.toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false); };

    // Two kits, the first free and the second sold, each credited and licensed.
    auto packs = service.post ("clip/search_packs/", { { "search", "" } })["packs"];
    ASSERT_EQ (packs.size(), 2);
    // Relies on the order of the reply: the free kit comes first.
    EXPECT_EQ ((int) packs[0]["price"], 0);
    EXPECT_GT ((int) packs[1]["price"], 0);

    for (auto& pack : *packs.getArray())
    {
        SCOPED_TRACE (pack["name"].toString());
        EXPECT_TRUE (pack["description"].toString().contains ("hydrogen-drumkits"));
        EXPECT_TRUE (pack["description"].toString().contains ("Licence: "));
        EXPECT_TRUE (pack["producer"].toString().isNotEmpty());
        EXPECT_GT ((int) pack["preset_count"], 5);
        // rfind with a start of 0 looks only at the beginning, so this is a check that the picture
        // starts with the PNG signature.
        EXPECT_TRUE (service.get (relative (pack["image_link"])).bytes.rfind ("\x89PNG", 0) == 0);

        // A page size of 100 is meant to bring all clips of a kit at once. If a kit had more, the
        // comparison with preset_count below would fail.
        auto clips = service.post ("audioclip/search_audio/", { { "pack_id", pack["id"].toString() }, { "per_page", "100" } })["clips"];
        // For an audio pack preset_count is the number of its clips, despite the name of the key.
        ASSERT_EQ (clips.size(), (int) pack["preset_count"]);

        for (auto& clip : *clips.getArray())
        {
            auto preview = service.get (relative (clip["preview_link"]));
            EXPECT_EQ (preview.status, 200);
            EXPECT_EQ (preview.bytes.substr (0, 4), "RIFF");
            EXPECT_TRUE (relative (clip["preview_link"]).endsWith ("_p.wav"));
            EXPECT_GT ((double) clip["duration"], 0.0);
        }

        // A free kit's full file is the recorded sample itself.
        if ((int) pack["price"] == 0)
        {
            auto first = clips[0];
            auto full = service.get (relative (first["download_link"]));
            ASSERT_EQ (full.status, 200);
            // Looks for the sample by name in the drum kits installed on this machine, from which
            // the catalogue was made. The test therefore needs those kits at this path.
            auto original = juce::File ("/usr/share/hydrogen/data/drumkits").findChildFiles (juce::File::findFiles, true, first["filename"].toString());
            ASSERT_FALSE (original.isEmpty());
            juce::MemoryBlock bytes;
            original[0].loadFileAsData (bytes);
            EXPECT_EQ (full.bytes, bytes.toString().toStdString().size() == 0 ? std::string() : std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()));
        }
        else
        {
            // Nobody is signed in here, so a clip of the sold kit comes without its full file.
            EXPECT_TRUE (clips[0]["download_link"].isVoid());
        }
    }

    // The product's presets, written by its own preset writer.
    auto presetPacks = service.post ("presets/search_packs/", { { "search", "" }, { "product_name", "Groove Lathe" } })["packs"];
    EXPECT_EQ (presetPacks.size(), 3);

    auto presets = service.post ("presets/get_presets/", { { "product_name", "Groove Lathe" }, { "per_page", "100" } })["presets"];
    ASSERT_GE (presets.size(), 12);

    int priced = 0;
    std::set<juce::String> bandGains;

    for (auto& preset : *presets.getArray())
    {
        // Sent without a token, so the free presets arrive and the priced ones are refused. Both
        // outcomes are checked below.
        auto file = service.get ("presets/download_preset/", { { "preset_name", preset["name"].toString() }, { "product_name", "Groove Lathe" } });

        if ((int) preset["price"] > 0)
        {
            ++priced;
            EXPECT_EQ (file.status, 401);
            // There is no file to look into for a priced preset, so the XML checks apply to the
            // free ones.
            continue;
        }

        ASSERT_EQ (file.status, 200) << preset["name"].toString();
        auto xml = juce::parseXML (file.body);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "Preset");
        // The name, product and pack in the file have to agree with the catalogue record, because
        // a client may use either source.
        EXPECT_EQ (xml->getStringAttribute ("preset_name"), preset["name"].toString());
        EXPECT_EQ (xml->getStringAttribute ("product_name"), "Groove Lathe");
        EXPECT_EQ (xml->getStringAttribute ("pack"), preset["pack"].toString());
        auto* session = xml->getChildByName ("GrooveLathe");
        ASSERT_NE (session, nullptr);
        EXPECT_EQ (session->getStringAttribute ("loaded_preset"), preset["name"].toString());
        auto* band = session->getChildByName ("BeatszLo");
        ASSERT_NE (band, nullptr);
        // A set keeps each distinct value once, so its size tells how many different settings the
        // presets have for this band. More than two shows that they are not copies of one default.
        bandGains.insert (band->getStringAttribute ("value"));
    }

    // Made with varied settings.
    EXPECT_GT (bandGains.size(), 2u);
    // Without at least one priced preset, the 401 check in the loop would never have run.
    EXPECT_GT (priced, 0);
    // The reply is an array at the top level, so it is read from json directly and not by a field
    // name.
    auto news = service.post ("marketing/get_news/", {}).json;
    ASSERT_EQ (news.size(), 4);
    EXPECT_TRUE (news[0]["action_url"].toString().endsWith ("/Kit_Swaps_Presets.zip"));
    // The four bytes a ZIP entry starts with, which shows that the link leads to an archive and
    // not to an error page.
    EXPECT_EQ (service.get (relative (news[0]["action_url"])).bytes.substr (0, 4), "PK\x03\x04");
    EXPECT_EQ (service.post ("updates/get_all_current_versions/", {}).json[0]["product"].toString(), "Groove Lathe");

    // One version: the service is seeded with the one the program and its presets carry.
    EXPECT_EQ (service.post ("updates/get_all_current_versions/", {}).json[0]["version"].toString(), GL_PROJECT_VERSION);
    // The release headline may be the first or the last item, so the test accepts either place.
    EXPECT_TRUE (news.getArray()->getFirst()["headline"].toString().contains (GL_PROJECT_VERSION)
                 || news.getArray()->getLast()["headline"].toString().contains (GL_PROJECT_VERSION));

    for (auto& preset : *presets.getArray())
        EXPECT_EQ (preset["product_version"].toString(), GL_PROJECT_VERSION) << preset["name"].toString();

    folder.deleteRecursively();
}

//==============================================================================
TEST (ContentServiceLifetime, EndsWithTheProcessThatStartedIt)
{
    auto folder = juce::File::createTempFile ("groovelathe-orphan");
    // createTempFile has only chosen a name. The shell writes its files into this folder, so it
    // has to exist first.
    folder.createDirectory();
    // Wraps a path in single quotes, so that the shell takes it as one word even if it contains
    // spaces.
    auto quoted = [] (const juce::File& f) { return "'" + f.getFullPathName() + "'"; };

    // A shell starts the service and is then killed outright, as a crashing test would be.
    juce::ChildProcess parent;
    // The service runs in the background and the shell writes its process id, from $!, to a file.
    // The final wait keeps the shell alive as the parent until the test kills it. Port 0 leaves
    // the choice of a free port to the system, and the service reports it in the port file.
    ASSERT_TRUE (parent.start (juce::StringArray { "/bin/sh", "-c",
        juce::String ("'") + GL_SERVICE_PATH + "' serve --port 0 --port-file " + quoted (folder.getChildFile ("port"))
            + " --data " + quoted (folder.getChildFile ("data")) + " --exit-with-parent >/dev/null 2>&1 & echo $! > "
            + quoted (folder.getChildFile ("pid")) + "; wait" }));

    auto deadline = juce::Time::getMillisecondCounter() + 30000;

    // An empty or missing file reads as 0, so the loop goes on until a real port number is there.
    // By then the service is up, and killing its parent tests a running service and not one that
    // is still starting.
    while (folder.getChildFile ("port").loadFileAsString().trim().getIntValue() <= 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (20);

    auto pid = folder.getChildFile ("pid").loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);

    // Alive: the process exists and is not a zombie waiting for whoever adopted it.
    auto alive = [pid]
    {
        // Reads the Linux process table. The file is gone once the process has ended and been
        // collected, which makes the text empty.
        auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        return status.isNotEmpty() && ! status.fromFirstOccurrenceOf ("State:", false, false).trim().startsWith ("Z");
    };

    // Without this check, a service that had died on its own would pass for one that followed its
    // parent.
    ASSERT_TRUE (alive());
    parent.kill();

    // The first wait may have used up part of the 30 seconds, so the same deadline is extended by
    // 30 more for the service to notice and stop.
    while (alive() && juce::Time::getMillisecondCounter() < deadline + 30000)
        juce::Thread::sleep (50);

    EXPECT_FALSE (alive());

    // Reached with a live process only when the check above has failed. Killing it keeps a failed
    // run from leaving a service behind.
    if (alive())
        kill (pid, SIGKILL);

    folder.deleteRecursively();
}
