#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "LocalHttpServer.h"
#include "AudioFiles.h"

#include "content/API_Adaptor.h"
#include "content/JsonToJuceReader.h"
#include "content/LibraryManager.h"
#include "content/PackDownloader.h"
#include "framework/DataRoot.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <future>
#include <thread>

using testhelpers::LocalHttpServer;

namespace
{
    const juce::String product ("Groove Lathe");

    juce::StringArray presetsAskedFor (const LocalHttpServer& server, const juce::String& endpoint = "/presets/get_preset/")
    {
        juce::StringArray names;

        for (const auto& r : server.getRequests())
            if (r.endpoint() == endpoint)
                names.add (r.allFields()["preset_name"]);

        return names;
    }

    /** A stand-in for the service's preset, clip and pack records. Each preset of the table
        belongs to a pack and has a clip; everything is answered at once unless a test holds it. */
    struct PresetService
    {
        struct Preset { juce::String name; int packId; int assetId; };

        explicit PresetService (std::vector<Preset> table, juce::String mediaBase = {})
            : presets (std::move (table)), media (std::move (mediaBase)),
              server ([this] (const LocalHttpServer::Request& r) { return answer (r); })
        {
            if (media.isEmpty())
                media = server.getBaseAddress();
        }

        LocalHttpServer::Reply answer (const LocalHttpServer::Request& r)
        {
            const auto endpoint = r.endpoint();
            const auto fields = r.allFields();

            if (endpoint == "/presets/get_preset/")
            {
                if (onPresetRequest)
                    onPresetRequest (fields["preset_name"]);

                for (const auto& p : presets)
                    if (p.name == fields["preset_name"] && fields["product_name"] == product)
                        return LocalHttpServer::text ("{\"preset\": {\"name\": \"" + p.name + "\", \"pack_id\": " + juce::String (p.packId)
                                                      + ", \"pack\": \"Pack " + juce::String (p.packId) + "\", \"asset_id\": "
                                                      + juce::String (p.assetId) + ", \"product_name\": \"" + product + "\"}}");

                return LocalHttpServer::text (R"({"error_message": "No such preset."})", 404);
            }

            if (endpoint == "/presets/download_preset/")
                return LocalHttpServer::text ("<?xml version=\"1.0\"?>\n<Preset name=\"" + fields["preset_name"] + "\"/>\n", 200);

            if (endpoint == "/clip/get_audio_info/")
                return LocalHttpServer::text ("{\"id\": " + fields["id"] + ", \"download_link\": \"" + media + "media/clips/clip" + fields["id"] + ".wav\"}");

            if (endpoint.startsWith ("/media/clips/"))
            {
                LocalHttpServer::Reply reply;
                reply.contentType = "audio/wav";
                reply.body = clip;
                return reply;
            }

            return LocalHttpServer::text (R"({"error_message": "Not here."})", 404);
        }

        std::vector<Preset> presets;
        juce::String media;
        juce::MemoryBlock clip { testhelpers::toneFileBytes (0.1) };
        std::function<void (const juce::String&)> onPresetRequest;
        LocalHttpServer server;
    };

    /** A pack entry as the service's pack reply leaves it in the library. */
    juce::ValueTree addPack (LibraryManager& library, int id, const juce::StringArray& names)
    {
        juce::String json;
        json << "{\"id\": " << id << ", \"name\": \"Pack " << id << "\", \"plugin\": \"" << product << "\", \"presets\": [";

        for (int i = 0; i < names.size(); ++i)
            json << (i > 0 ? ", " : "") << "\"" << names[i] << "\"";

        json << "]}";

        juce::ValueTree reply ("response");
        JsonToJuceReader reader;
        reader.parse (json, reply);
        library.onPresetPack (product, reply);
        return library.packs.getChildWithName (product).getChildWithProperty ("id", id);
    }

    juce::File presetFile (int packId, const juce::String& name)
    {
        return DataRoot::getUserRoot().getChildFile ("Presets").getChildFile (product)
                   .getChildFile ("Pack " + juce::String (packId)).getChildFile (name + ".fx");
    }

    bool waitForDownloadEnd (LibraryManager& library, int packId)
    {
        return testhelpers::pumpUntil ([&] { return ! library.isDownloadingPack (packId); }, 60000);
    }

    /** Serves audio to many clients at once: the headers and the first bytes go out at once,
        the rest only once the test lets go, so that downloads stay under way as long as a test
        needs. */
    class HeldMediaHost : private juce::Thread
    {
    public:
        HeldMediaHost() : juce::Thread ("Held media host")
        {
            std::signal (SIGPIPE, SIG_IGN);

            if (listener.createListener (0, "127.0.0.1"))
                startThread();
        }

        ~HeldMediaHost() override
        {
            letGo();
            signalThreadShouldExit();
            listener.close();
            waitForThreadToExit (-1);

            for (auto& worker : workers)
                worker.join();
        }

        bool isListening() const            { return listener.getBoundPort() > 0; }
        juce::String getBaseAddress() const  { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/"; }
        void letGo()                         { released = true; }
        int getNumHeld() const               { return held.load(); }
        int getMostHeld() const              { return mostHeld.load(); }

    private:
        void run() override
        {
            while (! threadShouldExit())
            {
                std::shared_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

                if (connection == nullptr)
                    break;

                workers.emplace_back ([this, connection] { serve (*connection); });
            }
        }

        void serve (juce::StreamingSocket& socket)
        {
            juce::MemoryBlock received;
            char chunk[2048];

            while (received.toString().indexOf ("\r\n\r\n") < 0)
            {
                if (socket.waitUntilReady (true, 5000) != 1)
                    return;

                const int n = socket.read (chunk, (int) sizeof (chunk), false);

                if (n <= 0)
                    return;

                received.append (chunk, (size_t) n);
            }

            juce::String header;
            header << "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " << (int) body.getSize()
                   << "\r\nConnection: close\r\n\r\n";
            socket.write (header.toRawUTF8(), (int) header.getNumBytesAsUTF8());

            // The first bytes too: the client counts a download as started once data flows.
            socket.write (body.getData(), startBytes);

            const int now = ++held;

            for (int most = mostHeld.load(); now > most && ! mostHeld.compare_exchange_weak (most, now);)
                ;

            while (! released)
                juce::Thread::sleep (5);

            socket.write (static_cast<const char*> (body.getData()) + startBytes, (int) body.getSize() - startBytes);
            --held;
        }

        static constexpr int startBytes = 64;
        juce::StreamingSocket listener;
        const juce::MemoryBlock body { testhelpers::toneFileBytes (0.05) };
        std::vector<std::thread> workers;
        std::atomic<bool> released { false };
        std::atomic<int> held { 0 }, mostHeld { 0 };
    };

    struct ChangeCounter : juce::ChangeListener
    {
        std::atomic<int> count { 0 };
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    };
}

//==============================================================================
TEST (PackDownloader, FetchesEveryPresetOfThePackWithItsAudio)
{
    PresetService service ({ { "Bass Line", 3, 11 }, { "Stab", 3, 12 }, { "Borrowed", 4, 13 }, { "Sub", 3, 14 } });
    API_Adaptor::setBaseAddress (service.server.getBaseAddress());

    LibraryManager library;
    library.waitForReader();
    addPack (library, 3, { "Bass Line", "Stab", "Borrowed", "Sub" });

    // The progress as it stands when each preset is asked for.
    std::mutex mutex;
    std::vector<float> progressSeen;
    service.onPresetRequest = [&] (const juce::String&)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        progressSeen.push_back (library.getPackDownloadProgress());
    };

    ChangeCounter changes;
    library.addChangeListener (&changes);

    library.downloadPresetPack (product, 3);
    EXPECT_TRUE (library.isDownloadingPack (3));
    EXPECT_FALSE (library.isDownloadingPack (4));

    {
        // The browser's tiles ask on the message thread while a scan or an install may hold the
        // library's lock: the answer does not wait for it.
        juce::WaitableEvent taken, release;
        std::thread holder ([&]
        {
            const juce::ScopedLock sl (library.getLibraryLock());
            taken.signal();
            release.wait (10000);
        });

        taken.wait();
        auto asked = std::async (std::launch::async, [&] { return library.isDownloadingPack (3); });
        const bool answered = asked.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
        release.signal();
        holder.join();
        EXPECT_TRUE (answered) << "the question waited for the library's lock";
        EXPECT_TRUE (asked.get() || ! library.getPackDownloader().isThreadRunning());
    }

    ASSERT_TRUE (waitForDownloadEnd (library, 3));

    {
        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (progressSeen, (std::vector<float> { 0.0f, 0.25f, 0.5f, 0.75f }));
    }

    // It never reaches 1: the end shows as the download no longer running.
    EXPECT_FLOAT_EQ (library.getPackDownloadProgress(), 0.75f);

    // Each preset of this pack, with its clip; the preset of another pack is left alone. The run
    // ends only once every download it started has arrived.
    for (auto name : { "Bass Line", "Stab", "Sub" })
        EXPECT_TRUE (presetFile (3, name).existsAsFile()) << name;

    EXPECT_FALSE (presetFile (4, "Borrowed").exists());
    EXPECT_FALSE (presetsAskedFor (service.server, "/presets/download_preset/").contains ("Borrowed"));

    for (auto clip : { "clip11.wav", "clip12.wav", "clip14.wav" })
        EXPECT_TRUE (DataRoot::getDownloadsFolder().getChildFile ("media/clips").getChildFile (clip).existsAsFile()) << clip;

    EXPECT_FALSE (DataRoot::getDownloadsFolder().getChildFile ("media/clips/clip13.wav").exists());

    // The run ended with the library's change message; the preset files are listed from disk.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return changes.count > 0; }));
    EXPECT_EQ (LibraryManager::getPresetFiles (product, "Pack 3"), juce::StringArray ("Bass Line", "Stab", "Sub"));

    library.removeChangeListener (&changes);
}

TEST (PackDownloader, APackWithoutPresetsEndsAtOnce)
{
    PresetService service ({});
    API_Adaptor::setBaseAddress (service.server.getBaseAddress());

    LibraryManager library;
    library.waitForReader();

    ChangeCounter changes;
    library.addChangeListener (&changes);

    // No processor: nothing at all.
    library.downloadPresetPack ({}, 8);
    EXPECT_FALSE (library.isDownloadingPack (8));

    // A pack the library knows only by its id has no "presets" yet.
    library.downloadPresetPack (product, 8);
    ASSERT_TRUE (waitForDownloadEnd (library, 8));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return changes.count > 0; }));

    EXPECT_TRUE (presetsAskedFor (service.server).isEmpty());
    EXPECT_EQ (library.getPackDownloader().getAdaptor().getNumQueuedRequests(), 0);

    library.removeChangeListener (&changes);
}

TEST (PackDownloader, ASecondPackStopsTheFirstBeforeItBegins)
{
    PresetService service ({ { "A1", 3, 1 }, { "A2", 3, 2 }, { "A3", 3, 3 }, { "A4", 3, 4 }, { "A5", 3, 5 }, { "A6", 3, 6 },
                             { "B1", 5, 7 }, { "B2", 5, 8 } });
    API_Adaptor::setBaseAddress (service.server.getBaseAddress());

    // A slow service: the first pack is still under way when the second is asked for.
    service.onPresetRequest = [] (const juce::String& name)
    {
        if (name.startsWith ("A"))
            juce::Thread::sleep (200);
    };

    LibraryManager library;
    library.waitForReader();
    addPack (library, 3, { "A1", "A2", "A3", "A4", "A5", "A6" });
    addPack (library, 5, { "B1", "B2" });

    library.downloadPresetPack (product, 3);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return presetsAskedFor (service.server).size() > 0; }));

    library.downloadPresetPack (product, 5);
    EXPECT_FALSE (library.isDownloadingPack (3));

    ASSERT_TRUE (waitForDownloadEnd (library, 5));

    // Every question about the first pack came before the first about the second, and the first
    // pack was left unfinished.
    const auto asked = presetsAskedFor (service.server);
    const int firstOfSecond = asked.indexOf ("B1");
    ASSERT_GE (firstOfSecond, 1);

    for (int i = 0; i < asked.size(); ++i)
        EXPECT_EQ (asked[i].startsWith ("A"), i < firstOfSecond) << asked[i];

    EXPECT_LT (firstOfSecond, 6);
    EXPECT_TRUE (presetFile (5, "B1").existsAsFile());
    EXPECT_TRUE (presetFile (5, "B2").existsAsFile());
}

TEST (PackDownloader, KeepsFewDownloadsOutstandingAndStopsWhileWaitingForThem)
{
    // Clips come from a second host that holds every body until the test lets go, so the
    // downloads pile up and the walk has to wait for them.
    HeldMediaHost mediaHost;
    ASSERT_TRUE (mediaHost.isListening());

    std::vector<PresetService::Preset> table;
    juce::StringArray names;

    for (int i = 0; i < 16; ++i)
    {
        table.push_back ({ "P" + juce::String (i), 3, 100 + i });
        names.add ("P" + juce::String (i));
    }

    PresetService service (table, mediaHost.getBaseAddress());
    API_Adaptor::setBaseAddress (service.server.getBaseAddress());

    LibraryManager library;
    library.waitForReader();
    addPack (library, 3, names);

    const struct LetGoAtTheEnd { HeldMediaHost& host; ~LetGoAtTheEnd() { host.letGo(); } } letGoAtTheEnd { mediaHost };

    library.downloadPresetPack (product, 3);

    // Each preset leaves one clip download held; the walk stops asking once more than the limit
    // is outstanding.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return mediaHost.getNumHeld() > PackDownloader::maxOutstanding; }, 30000));
    EXPECT_TRUE (library.isDownloadingPack (3));

    const auto askedWhileHeld = presetsAskedFor (service.server).size();
    EXPECT_GE (askedWhileHeld, PackDownloader::maxOutstanding + 1);
    EXPECT_LE (askedWhileHeld, PackDownloader::maxOutstanding + 2);

    // Asked to stop while it waits, it stops; the held downloads do not keep it.
    library.stopPackDownload();
    EXPECT_FALSE (library.isDownloadingPack (3));
    EXPECT_GT (mediaHost.getNumHeld(), 0);

    auto& adaptor = library.getPackDownloader().getAdaptor();
    mediaHost.letGo();
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        return adaptor.getNumQueuedRequests() == 0 && adaptor.getNumUnfinishedDownloads() == 0
            && ! adaptor.isConnectionRunning();
    }, 30000));

    // With the bodies flowing, a full run ends by itself once everything has arrived.
    library.downloadPresetPack (product, 3);
    ASSERT_TRUE (waitForDownloadEnd (library, 3));

    for (const auto& name : names)
        EXPECT_TRUE (presetFile (3, name).existsAsFile()) << name;

    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE (DataRoot::getDownloadsFolder().getChildFile ("media/clips/clip" + juce::String (100 + i) + ".wav").existsAsFile()) << i;

    EXPECT_LE (mediaHost.getMostHeld(), PackDownloader::maxOutstanding + 2);
}

TEST (PackDownloader, AFinishedSampleFileAsksForItsPreset)
{
    struct Case { const char* fileName; const char* preset; };
    const Case cases[] = {
        { "Kick_sample.flac",  "Kick" },
        { "Kick sample.flac",  "Kick" },   // as downloads write it, blanks for "_"
        { "Kick.flac",         "" },
        { "_sample.flac",      "" },
        { "Kick_sample.wav",   "" },
        { "Kick_SAMPLE.flac",  "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PackDownloader::presetNameForSampleFile (c.fileName), c.preset) << c.fileName;

    PresetService service ({});
    API_Adaptor::setBaseAddress (service.server.getBaseAddress());

    LibraryManager library;
    library.waitForReader();
    auto& downloader = library.getPackDownloader();
    auto& adaptor = downloader.getAdaptor();

    // Two finished downloads as the adaptor reports them.
    for (auto name : { "Snare.flac", "Kick_sample.flac" })
    {
        const auto file = DataRoot::getDownloadsFolder().getChildFile (name);
        adaptor.storeResponse (juce::URL (file), file.getFullPathName(), 3);
    }

    downloader.changeListenerCallback (&adaptor);

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return presetsAskedFor (service.server, "/presets/download_preset/").size() > 0; }));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return adaptor.getNumQueuedRequests() == 0 && ! adaptor.isConnectionRunning()
                                                    && ! adaptor.isDownloading ({}); }));

    EXPECT_TRUE (DataRoot::getUserRoot().getChildFile ("Presets/SFZ/User/Kick.fx").existsAsFile());

    // The handled reply is gone: the next finished download does not fetch the preset again.
    const auto other = DataRoot::getDownloadsFolder().getChildFile ("Hat.wav");
    adaptor.storeResponse (juce::URL (other), other.getFullPathName(), 3);
    downloader.changeListenerCallback (&adaptor);
    testhelpers::pumpMessages (200);
    EXPECT_EQ (presetsAskedFor (service.server, "/presets/download_preset/"), juce::StringArray ("Kick"));
}
