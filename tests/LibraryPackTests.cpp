/*
 * Checks how packs are created, asked about, filled in from replies and installed from archives,
 * mostly against a local HTTP server that stands for the service. A lookup makes an entry and
 * queues a request; the reply then comes back through the adaptor, while messages are pumped, and
 * is merged into that entry. Tests therefore pump until the adaptor is idle before they count
 * requests or check that something did not happen. The server, the notice log and the held pipe
 * are declared before the library, so they outlive it. The base address and the notice display are
 * set for the whole process, not for one library.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "LocalHttpServer.h"
#include "AudioFiles.h"
#include "ZipArchives.h"

#include "content/API_Adaptor.h"
#include "content/AudioScanner.h"
#include "content/JsonToJuceReader.h"
#include "content/LibraryManager.h"
#include "framework/DataRoot.h"
#include "framework/UserNotice.h"

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using testhelpers::LocalHttpServer;

namespace
{
    const juce::String product ("Groove Lathe");

    // Lets a test hand a reply straight to the library's handlers without a server. A parse
    // failure is recorded but the tree is still returned, as gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    juce::ValueTree reply (const juce::String& json)
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        EXPECT_TRUE (reader.parse (json, tree)) << json;
        return tree;
    }

    // Keeps the order in which the server lists its requests and returns an empty vector if there
    // were none, so callers check the size before they index.
    std::vector<juce::StringPairArray> requestsTo (const LocalHttpServer& server, const juce::String& endpoint)
    {
        std::vector<juce::StringPairArray> result;

        for (const auto& r : server.getRequests())
            if (r.endpoint() == endpoint)
                result.push_back (r.allFields());

        return result;
    }

    /** Waits until the adaptor has sent everything it queued and finished its downloads. */
    bool waitUntilIdle (API_Adaptor& adaptor)
    {
        // All three conditions are needed at once: a request that has left the queue may still be
        // running, and a download is tracked separately from both. The result is false if the time
        // limit runs out first, which is why callers assert it.
        return testhelpers::pumpUntil ([&adaptor]
        {
            return adaptor.getNumQueuedRequests() == 0 && ! adaptor.isConnectionRunning()
                && ! adaptor.isDownloading ({});
        }, 20000);
    }

    /** The notifications shown while it lives. */
    struct NoticeLog
    {
        // Cleared before the display is installed, so that notices from an earlier test are not
        // counted. The log is static because the display is a plain function with no object to
        // write to, which also means two NoticeLogs alive together would share one list.
        NoticeLog()   { getLog().clear(); UserNotice::installDisplay (record); }
        ~NoticeLog()  { UserNotice::installDisplay (nullptr); }

        // Returns a copy made under the lock, so the caller can go on using it while further
        // notices arrive.
        juce::StringArray get() const
        {
            const std::lock_guard<std::mutex> lock (getMutex());
            return getLog();
        }

    private:
        static std::mutex& getMutex()          { static std::mutex m; return m; }
        static juce::StringArray& getLog()     { static juce::StringArray log; return log; }

        static void record (const juce::String& text)
        {
            const std::lock_guard<std::mutex> lock (getMutex());
            getLog().add (text);
        }
    };

    /** A category file that is a named pipe: the library's reader stops at it, holding the
        library lock, until the pipe is opened for writing, so "not loaded yet" lasts as long as a
        test needs. */
    struct HeldLoad
    {
        // Must be constructed before the library, so that its reader meets the pipe. mkfifo fails
        // if something already has that name; made is then false, and tests assert it before
        // relying on the hold.
        HeldLoad()
        {
            pipe = DataRoot::getLibraryFolder().getChildFile ("Samples");
            pipe.getParentDirectory().createDirectory();
            made = mkfifo (pipe.getFullPathName().toRawUTF8(), 0600) == 0;
        }

        ~HeldLoad() { release(); }

        void release()
        {
            if (! made || released)
                return;

            // Set before the open, so that the destructor's call after an explicit release does
            // nothing. A second open for writing could find no reader at the other end and wait
            // for ever.
            released = true;
            const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY); // waits for the reader

            if (fd >= 0)
                ::close (fd); // an empty category: the reader drops it and goes on
        }

        juce::File pipe;
        bool made = false, released = false;
    };

    // Valid JSON with neither "id" nor "name", so it answers a request without changing an entry.
    // Tests that only count requests use it for everything.
    LocalHttpServer::Reply errorReply()
    {
        return LocalHttpServer::text (R"({"error_message": "No such pack."})", 404);
    }
}

//==============================================================================
TEST (LibraryPacks, ANamedPackMetBeforeLoadingStaysDetachedAndIsAskedForAgainAfter)
{
    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return errorReply(); });
    ASSERT_TRUE (server.isListening());
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    HeldLoad held;
    ASSERT_TRUE (held.made);

    LibraryManager library;
    // Locals are destroyed in reverse order, so this one goes first and opens the pipe while the
    // library still exists. If an ASSERT leaves the test early, the destructor of held would come
    // only after the library's, whose reader would still be stuck at the pipe.
    const struct ReleaseBeforeTheLibraryGoes { HeldLoad& h; ~ReleaseBeforeTheLibraryGoes() { h.release(); } } releaser { held };
    ASSERT_FALSE (library.isLoaded());

    // The call has to return although the reader holds the library lock. The entry it gives is
    // titled and marked as asked about, but has no parent, since the tree it belongs in is not
    // ready.
    const auto early = library.getOrAddPresetPack (product, "deep_house");
    ASSERT_TRUE (early.isValid());
    EXPECT_EQ (early.getType().toString(), "pack");
    EXPECT_EQ (early.getProperty ("name").toString(), "Deep House");
    EXPECT_TRUE ((bool) early.getProperty ("checkedServer"));
    EXPECT_FALSE (early.getParent().isValid());

    const auto earlyAudio = library.getOrAddAudioPackByName ("lo_fi");
    EXPECT_EQ (earlyAudio.getProperty ("name").toString(), "Lo Fi");
    EXPECT_FALSE (earlyAudio.getParent().isValid());

    // Nobody asks about a pack without a name.
    EXPECT_FALSE (library.getOrAddPresetPack (product, {}).isValid());
    EXPECT_FALSE (library.getOrAddPresetPack ({}, "deep_house").isValid());

    // Requests go out even while loading is held up. The two calls with a missing name or product
    // must add none, so exactly one preset request is expected.
    ASSERT_TRUE (waitUntilIdle (*library.getLibraryAdaptor()));
    auto asked = requestsTo (server, "/presets/get_pack/");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0]["product_name"], product);
    EXPECT_EQ (asked[0]["pack_name"], "deep_house"); // the name as it was met, not its title

    const auto askedAudio = requestsTo (server, "/clip/get_pack_info/");
    ASSERT_EQ (askedAudio.size(), 1u);
    EXPECT_EQ (askedAudio[0]["name"], "lo_fi");

    // The order matters: waiting for the reader before opening the pipe would never end.
    held.release();
    library.waitForReader();
    ASSERT_TRUE (library.isLoaded());

    // The loaded library never held the detached entry: it is made again, inside, and asked for again.
    const auto later = library.getOrAddPresetPack (product, "deep_house");
    // Comparing trees compares nodes, so this shows that the new entry sits inside the library's
    // own list for the product.
    EXPECT_EQ (later.getParent(), library.packs.getChildWithName (product));
    EXPECT_EQ (later.getProperty ("name").toString(), "Deep House");

    // Found by its title from now on, and not asked for a third time this run.
    EXPECT_EQ (library.getOrAddPresetPack (product, "Deep House"), later);
    EXPECT_EQ (library.getOrAddPresetPack (product, "deep_house"), later);
    EXPECT_EQ (library.packs.getChildWithName (product).getNumChildren(), 1);

    ASSERT_TRUE (waitUntilIdle (*library.getLibraryAdaptor()));
    // One request from before loading and one from the first lookup after it; the two lookups that
    // follow find the entry and add nothing.
    EXPECT_EQ (requestsTo (server, "/presets/get_pack/").size(), 2u);
}

TEST (LibraryPacks, PacksByIdAreInsertedAndAskedForOnce)
{
    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return errorReply(); });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    LibraryManager library;
    library.waitForReader();

    // Id -1 names no preset pack: nothing is made and nothing asked.
    EXPECT_FALSE (library.getOrAddPresetPackById (product, -1).isValid());
    // A missing product node gives an invalid tree, which has 0 children, so the check holds
    // whether or not the node was made.
    EXPECT_EQ (library.packs.getChildWithName (product).getNumChildren(), 0);

    const auto pack = library.getOrAddPresetPackById (product, 9);
    EXPECT_EQ (pack.getParent(), library.packs.getChildWithName (product));
    EXPECT_EQ ((int) pack.getProperty ("id"), 9);
    EXPECT_EQ (library.getOrAddPresetPackById (product, 9), pack);

    // An audio pack of id -1 is made and asked about all the same; each audio pack once.
    const auto unknown = library.getOrAddAudioPack (-1);
    EXPECT_EQ ((int) unknown.getProperty ("id"), -1);
    EXPECT_EQ (unknown.getParent(), library.audioPacks);
    const auto clips = library.getOrAddAudioPack (4);
    EXPECT_EQ (library.getOrAddAudioPack (4), clips);

    // "Sample Player" keeps its packs with the audio packs.
    EXPECT_EQ (library.getOrAddPresetPackById ("Sample Player", 4), clips);
    EXPECT_EQ (library.getOrAddPresetPack ("Sample Player", "lo_fi").getParent(), library.audioPacks);

    ASSERT_TRUE (waitUntilIdle (*library.getLibraryAdaptor()));
    const auto byId = requestsTo (server, "/presets/get_pack/");
    // Three calls were made for this product, one with -1 and two with 9, and just the first call
    // with 9 leads to a request.
    ASSERT_EQ (byId.size(), 1u);
    EXPECT_EQ (byId[0]["id"], "9");

    juce::StringArray audioIds;
    for (const auto& fields : requestsTo (server, "/clip/get_pack_info/"))
        audioIds.add (fields.containsKey ("id") ? fields["id"] : "name:" + fields["name"]);
    // Sorted so the comparison does not depend on arrival order. Five audio lookups give three
    // requests: -1 once, 4 once although it was looked up three times, and "lo_fi" by name.
    audioIds.sort (false);
    EXPECT_EQ (audioIds, juce::StringArray ("-1", "4", "name:lo_fi"));
}

// Calls the reply handlers directly, so what is tested is the merge alone: which entry a reply
// belongs to, what it overwrites and what it only adds.
TEST (LibraryPacks, RepliesMergeIntoTheirEntriesAndMergingTwiceChangesNothing)
{
    LibraryManager library;
    library.waitForReader();

    auto list = library.packs.getOrCreateChildWithName (product, nullptr);

    // Met locally by name (no id yet), plus an unrelated pack.
    juce::ValueTree local ("pack");
    // Without an id this entry can be matched only by name, and the reply must then give it one.
    local.setProperty ("name", "Deep House", nullptr);
    local.setProperty ("checkedServer", true, nullptr);
    list.appendChild (local, nullptr);

    juce::ValueTree other ("pack");
    other.setProperty ("name", "Techno", nullptr);
    other.setProperty ("id", 2, nullptr);
    list.appendChild (other, nullptr);

    // "Bass Line" is listed twice on purpose: the merged list must hold two names, not three.
    const auto first = reply (R"({"id": 7, "name": "Deep House", "plugin": "Groove Lathe", "producer": "Quill",
                                  "preset_count": 3, "presets": ["Bass Line", "Stab", "Bass Line"]})");
    library.onPresetPack (product, first);

    // Still two entries, so the reply was merged into the local pack and not added beside it.
    ASSERT_EQ (list.getNumChildren(), 2);
    const auto merged = list.getChildWithProperty ("id", 7);
    ASSERT_TRUE (merged.isValid());
    EXPECT_EQ (merged.getProperty ("name").toString(), "Deep House");
    EXPECT_EQ (merged.getProperty ("producer").toString(), "Quill");
    EXPECT_FALSE (merged.hasProperty ("checkedServer"));

    const auto names = merged.getChildWithName ("presets");
    ASSERT_EQ (names.getNumChildren(), 2);
    EXPECT_EQ (names.getChild (0).getProperty ("name").toString(), "Bass Line");
    EXPECT_EQ (names.getChild (1).getProperty ("name").toString(), "Stab");

    // A deep copy is needed, because a second handle would change along with the list and compare
    // equal whatever happened. isEquivalentTo compares content, not identity.
    const auto before = list.createCopy();
    library.onPresetPack (product, first);
    EXPECT_TRUE (list.isEquivalentTo (before));

    // Later replies find the entry by id, rename it, and add names; names already there stay.
    library.onPresetPack (product, reply (R"({"id": 7, "name": "Deep House Vol 2", "presets": ["Pad"]})"));
    ASSERT_EQ (list.getNumChildren(), 2);
    EXPECT_EQ (list.getChildWithProperty ("id", 7).getProperty ("name").toString(), "Deep House Vol 2");
    // "Bass Line" and "Stab" from the first reply plus "Pad" make three, although the later reply
    // did not repeat the first two.
    EXPECT_EQ (list.getChildWithProperty ("id", 7).getChildWithName ("presets").getNumChildren(), 3);

    // A list of records names its presets too.
    library.onPresetPack (product, reply (R"({"id": 2, "name": "Techno", "presets": [{"name": "Acid", "id": 40}]})"));
    // The handle made at the start still refers to the node in the library, so the merge can be
    // seen through it.
    EXPECT_EQ (other.getChildWithName ("presets").getChild (0).getProperty ("name").toString(), "Acid");

    // Replies without "id" or "name" (an error reply among them) change nothing.
    const auto settled = library.packs.createCopy();
    library.onPresetPack (product, reply (R"({"name": "No Id"})"));
    library.onPresetPack (product, reply (R"({"id": 12})"));
    library.onPresetPack (product, reply (R"({"error_message": "No such pack."})"));
    library.onPackInfo (reply (R"({"id": 12})"));
    EXPECT_TRUE (library.packs.isEquivalentTo (settled));
    EXPECT_EQ (library.audioPacks.getNumChildren(), 0);

    // Audio packs, also under the name "Sample Player".
    library.onPackInfo (reply (R"({"id": 3, "name": "Lo Fi", "presets": ["Crackle"]})"));
    library.onPresetPack ("Sample Player", reply (R"({"id": 3, "name": "Lo Fi", "presets": ["Hiss"]})"));
    ASSERT_EQ (library.audioPacks.getNumChildren(), 1);
    // "Crackle" came through one handler and "Hiss" through the other; both under a single entry
    // shows that the two routes end at the same pack.
    EXPECT_EQ (library.audioPacks.getChild (0).getChildWithName ("presets").getNumChildren(), 2);
    EXPECT_FALSE (library.packs.getChildWithName ("Sample Player").isValid());
}

// The first library exists only to save an entry under its raw name; the second must find it by
// that name and retitle it in place, without making another.
TEST (LibraryPacks, APackMetByItsRawNameTakesItsTitle)
{
    {
        LibraryManager library;
        library.waitForReader();

        juce::ValueTree raw ("pack");
        raw.setProperty ("name", "deep_house", nullptr);
        raw.setProperty ("id", 3, nullptr);
        raw.setProperty ("checkedServer", true, nullptr);
        library.packs.getOrCreateChildWithName (product, nullptr).appendChild (raw, nullptr);
    }

    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return errorReply(); });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    LibraryManager library;
    library.waitForReader();

    const auto pack = library.getOrAddPresetPack (product, "deep_house");
    EXPECT_EQ ((int) pack.getProperty ("id"), 3);
    EXPECT_EQ (pack.getProperty ("name").toString(), "Deep House");
    EXPECT_FALSE (pack.hasProperty ("checkedServer")); // gone with the load; the id spares the question
    // Had the lookup compared titles only, "deep_house" would have been missed and a second pack
    // added.
    EXPECT_EQ (library.packs.getChildWithName (product).getNumChildren(), 1);

    ASSERT_TRUE (waitUntilIdle (*library.getLibraryAdaptor()));
    EXPECT_TRUE (requestsTo (server, "/presets/get_pack/").empty());
}

TEST (LibraryPacks, TheServicesRepliesReachTheLibrary)
{
    // Answers by endpoint and id, so every reply the library handles can be traced to one branch
    // here; whatever is not listed gets the error reply.
    LocalHttpServer server ([] (const LocalHttpServer::Request& r)
    {
        const auto endpoint = r.endpoint();
        const auto fields = r.allFields();

        if (endpoint == "/presets/get_pack/" && fields["id"] == "7")
            return LocalHttpServer::text (R"({"id": 7, "name": "Deep House", "plugin": "Groove Lathe", "presets": ["Bass Line"]})");

        if (endpoint == "/presets/get_pack/" && fields["id"] == "8") // no "plugin": ignored
            return LocalHttpServer::text (R"({"id": 8, "name": "Orphan", "presets": ["Lost"]})");

        if (endpoint == "/clip/get_pack_info/")
            return LocalHttpServer::text (R"({"id": 4, "name": "Lo Fi", "presets": ["Crackle"]})");

        if (endpoint == "/clip/purchase/")
            return LocalHttpServer::text (R"({"clip_id": 55, "balance": 10.0})");

        return errorReply();
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    LibraryManager library;
    library.waitForReader();

    // Appended before the purchase is sent, so that the reply's clip_id of 55 has an entry to
    // match. The handle stays tied to the library's node, and the wait below reads "owned" through
    // it.
    juce::ValueTree clip ("Sample");
    clip.setProperty ("id", 55, nullptr);
    clip.setProperty ("path", "/nowhere/clip.wav", nullptr);
    library.samples.appendChild (clip, nullptr);

    library.getOrAddPresetPackById (product, 7);
    library.getOrAddPresetPackById (product, 8);
    library.getOrAddAudioPack (4);

    Globals::getUserDataTree().setProperty ("id", 12, nullptr);
    library.getLibraryAdaptor()->purchaseClip (55);

    const auto packList = library.packs.getChildWithName (product);

    // Waits for the three effects instead of for an idle adaptor: each condition turns true only
    // after its own reply has been merged, and the replies may come in any order.
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        return packList.getChildWithProperty ("id", 7).hasProperty ("name")
            && library.audioPacks.getChildWithProperty ("id", 4).hasProperty ("name")
            && (int) clip.getProperty ("owned", 0) == 1;
    }, 20000));

    EXPECT_EQ (packList.getChildWithProperty ("id", 7).getChildWithName ("presets").getChild (0).getProperty ("name").toString(), "Bass Line");
    EXPECT_EQ (library.audioPacks.getChildWithProperty ("id", 4).getProperty ("name").toString(), "Lo Fi");

    // The pack without "plugin" must stay untouched, and an absence proves something only once its
    // reply has had time to arrive. Hence the wait for idle and a little extra pumping before the
    // checks.
    ASSERT_TRUE (waitUntilIdle (*library.getLibraryAdaptor()));
    testhelpers::pumpMessages (50);
    const auto orphan = packList.getChildWithProperty ("id", 8);
    EXPECT_FALSE (orphan.hasProperty ("name"));
    EXPECT_FALSE (orphan.getChildWithName ("presets").isValid());

    // The user tree is global, so an id left here would still be set for whatever test runs next.
    Globals::getUserDataTree().removeProperty ("id", nullptr);
}

// Follows one archive all the way: download, unpacking under the user root, the notice, removal of
// the archive and the scan that files its clip.
TEST (LibraryPacks, ADownloadedArchiveIsInstalledAndItsContentListed)
{
    // Real audio data, since the clip has to be picked up by the scan later on. These bytes are
    // declared before the server because its handler captures them by reference.
    const auto clap = testhelpers::toneFileBytes (0.5);
    const auto good = testhelpers::zipBytes ({
        { "Presets/Groove Lathe/Deep House/Bass Line.fx", "<Preset name=\"Bass Line\"/>" },
        { "Samples/Downloads/Deep House/clap.wav", clap } });

    LocalHttpServer server ([&] (const LocalHttpServer::Request& r)
    {
        LocalHttpServer::Reply result;
        result.contentType = "application/zip";

        if (r.endpoint() == "/media/packs/deep_house.zip")
            result.body = good;

        return result;
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    // In place before the library exists, so no notice can be missed, and removed only after the
    // library has gone.
    NoticeLog notices;
    LibraryManager library;
    library.waitForReader();

    const auto presetFile = DataRoot::getUserRoot().getChildFile ("Presets/Groove Lathe/Deep House/Bass Line.fx");
    const auto clapFile = DataRoot::getUserRoot().getChildFile ("Samples/Downloads/Deep House/clap.wav");

    library.downloadFile (juce::URL ("file:///etc/hostname")); // not a web address: ignored
    library.downloadFile (juce::URL (server.getBaseAddress() + "media/packs/deep_house.zip"));

    // The notice is the signal that the install has ended, so the files and the result are not
    // looked at before it.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() > 0; }, 20000));
    EXPECT_EQ (notices.get(), juce::StringArray ("New Presets Installed"));
    EXPECT_TRUE (library.getLastInstallResult().wasOk()) << library.getLastInstallResult().getErrorMessage();
    EXPECT_TRUE (presetFile.existsAsFile());
    // Both listings are read from the folders just unpacked; preset names come back without their
    // extension.
    EXPECT_EQ (LibraryManager::getPresetFiles ("Groove Lathe", "Deep House"), juce::StringArray ("Bass Line"));
    EXPECT_EQ (LibraryManager::getPackFolderNames ("Groove Lathe"), juce::StringArray ("Deep House"));

    // The archive is gone and its clip is filed by the scan that follows an install.
    EXPECT_FALSE (DataRoot::getDownloadsFolder().getChildFile ("media/packs/deep house.zip").exists());
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        // The scan may be adding entries while this runs, so the samples are searched only under
        // the library lock.
        const juce::ScopedLock sl (library.getLibraryLock());
        return library.samples.getChildWithProperty ("path", clapFile.getFullPathName()).isValid();
    }, 20000));

    // Later passes over the replies do not install it again.
    ASSERT_TRUE (waitUntilIdle (*library.getLibraryAdaptor()));
    // Gives a repeated install time to show itself; without the pumping, the counts below could be
    // read too early to mean much.
    testhelpers::pumpMessages (100);
    EXPECT_EQ (notices.get().size(), 1);
    EXPECT_EQ (server.countRequestsTo ("/media/packs/deep_house.zip"), 1);
}

TEST (LibraryPacks, ABadDownloadedArchiveIsRefusedAndLosesNothing)
{
    // The harmless entry comes first and targets a file that is already installed. Its text must
    // stay as it was, so the refusal of the second entry has to take effect before anything is
    // written.
    const auto traversal = testhelpers::zipBytes ({
        { "Presets/Groove Lathe/Deep House/Bass Line.fx", "replaced" },
        { "../../outside.txt", "escaped" } });

    // A zip keeps its index at the end, so half of the bytes are left without one and the archive
    // cannot be opened.
    auto truncated = testhelpers::zipBytes ({ { "Presets/Groove Lathe/Deep House/Bass Line.fx", "replaced" } });
    truncated.setSize (truncated.getSize() / 2);

    LocalHttpServer server ([&] (const LocalHttpServer::Request& r)
    {
        LocalHttpServer::Reply result;
        result.contentType = "application/zip";
        result.body = r.endpoint().contains ("traversal") ? traversal : truncated;
        return result;
    });
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    // Holds text that differs from the "replaced" in both archives, so that any overwriting would
    // show. It is put there before the library starts.
    const auto installed = DataRoot::getUserRoot().getChildFile ("Presets/Groove Lathe/Deep House/Bass Line.fx");
    installed.create();
    installed.replaceWithText ("installed before");

    NoticeLog notices;
    LibraryManager library;
    library.waitForReader();

    struct Case { const char* path; const char* reason; };
    const Case cases[] = {
        { "media/packs/traversal.zip", "Refused entry" },
        { "media/packs/truncated.zip", "Not a readable archive" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // Also the index of the next notice: 0 for the first case and 1 for the second, so each
        // case checks its own notice and not an earlier one.
        const auto before = notices.get().size();
        library.downloadFile (juce::URL (server.getBaseAddress() + c.path));

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notices.get().size() > before; }, 20000));
        EXPECT_EQ (notices.get()[before], "Install Failed");
        EXPECT_TRUE (library.getLastInstallResult().getErrorMessage().contains (c.reason))
            << library.getLastInstallResult().getErrorMessage();
        EXPECT_FALSE (DataRoot::getDownloadsFolder().getChildFile (c.path).exists()); // deleted all the same
    }

    // Checked after both cases, as either archive could have replaced this file.
    EXPECT_EQ (installed.loadFileAsString(), "installed before");
    EXPECT_FALSE (DataRoot::getUserRoot().getParentDirectory().getChildFile ("outside.txt").exists());
    EXPECT_FALSE (DataRoot::getUserRoot().getChildFile ("outside.txt").exists());
}
