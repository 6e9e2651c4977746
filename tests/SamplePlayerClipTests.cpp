// What a sample player makes of a clip it loads: its description in the meta tree, the play mode
// and sync its length calls for, the loop-length guess, and the web requests for the clip.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "LocalHttpServer.h"
#include "PlayerRig.h"
#include "framework/DataRoot.h"

using testhelpers::LocalHttpServer;

namespace
{
    constexpr double fileRate = 16000.0;

    /** A stereo 16-bit WAV of a quiet sine, written at test time, with the given tags. */
    juce::File writeClipFile (const juce::String& name, double seconds, const juce::StringPairArray& tags = {})
    {
        const auto file = testhelpers::testHome().getChildFile ("clips").getChildFile (name + ".wav");
        file.getParentDirectory().createDirectory();
        file.deleteFile();

        const int length = (int) (seconds * fileRate);
        juce::AudioBuffer<float> audio (2, length);

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                              fileRate, 2, 16, tags, 0));
        EXPECT_NE (writer, nullptr);

        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, length);

        return file;
    }

    /** A player as the engine prepares it, with a transport, ready for loadFile. */
    struct LoadingPlayer
    {
        LoadingPlayer()
        {
            player.setPlayConfigDetails (2, 2, playertest::rate, playertest::block);
            player.setPlayHead (&transport);
            player.prepareToPlay (playertest::rate, playertest::block);
        }

        /** Loads through the player's own hook (the editor's file drop) and waits until the load
            has been described. */
        bool load (const juce::File& file)
        {
            player.loadFile (file.getFullPathName());
            return testhelpers::pumpUntil ([&]
            {
                return player.isClipReady() && player.getClip().getFile() == file
                    && player.meta.getProperty ("path").toString() == file.getFullPathName();
            }, 30000);   // a minute of audio resampled on a busy machine takes a while
        }

        float paramValue (int index)    { return player.getParam (index)->getCurrentValue(); }

        TestTransport transport { playertest::rate, 120.0 };
        SamplePlayer player;
    };

    struct SamplePlayerClip : ::testing::Test
    {
        void SetUp() override      { API_Adaptor::setBaseAddress ("http://127.0.0.1:9/"); }
    };
}

//==============================================================================
TEST_F (SamplePlayerClip, LoadedClipGetsItsDescriptionModeAndLoopLength)
{
    juce::StringPairArray loopTags;
    loopTags.set ("IART", "Drummer");
    loopTags.set ("NumSampleLoops", "1");
    loopTags.set ("Loop0Start", "100");
    loopTags.set ("Loop0End", "31900");
    loopTags.set ("Loop0Type", "0");

    juce::StringPairArray trackTags;
    trackTags.set ("INAM", "Long Song");

    struct Case
    {
        const char* fileName;
        double seconds;
        juce::StringPairArray tags;
        bool startInLoopMode;
        SamplePlayer::PlayMode mode;
        float bars, syncLock, bpm;
        const char* artist;
        const char* album;
    };

    const Case cases[] = {
        // A quarter-second hit: 960 bpm as one bar, halved to 120; stays a one-shot.
        { "Short Hit", 0.25, {}, false, SamplePlayer::OneShot, 1.0f, 1.0f, 120.0f, "Unknown", "" },
        // One bar at 120 bpm in Loop mode: one bar, locked to the host; the file's loop comes along.
        { "Loop-1", 2.0, loopTags, true, SamplePlayer::Loop, 1.0f, 1.0f, 120.0f, "unknown", "unknown" },
        // Four seconds: 60 bpm as one bar, so two bars at 120.
        { "Loop Two", 4.0, {}, true, SamplePlayer::Loop, 2.0f, 1.0f, 120.0f, "Unknown", "" },
        // Over a minute: a track, not locked, no tempo guess.
        { "Long Track", 61.0, trackTags, false, SamplePlayer::Track, 1.0f, 0.0f, 0.0f, "unknown", "unknown" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = writeClipFile (c.fileName, c.seconds, c.tags);
        const auto name = juce::String (c.fileName).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");

        LoadingPlayer rig;
        rig.player.setLoopPoint (0, 0.3f);
        rig.player.setLoopPoint (1, 0.6f);

        if (c.startInLoopMode)
            rig.player.setLooping (true);

        ASSERT_TRUE (rig.load (file));
        testhelpers::pumpMessages (50);

        const auto meta = rig.player.meta;
        EXPECT_EQ (meta["filename"].toString(), name);
        EXPECT_EQ (meta["title"].toString(), name);
        EXPECT_EQ (rig.player.getTitle(), name);
        EXPECT_EQ (meta["artist"].toString(), c.artist);
        EXPECT_EQ (meta["album"].toString(), c.album);
        EXPECT_NEAR ((double) meta["duration"], c.seconds, 1.0e-6);
        EXPECT_NEAR ((double) meta["length"], c.seconds, 1.0e-6);
        EXPECT_NEAR ((double) meta["bpm"], c.bpm, 1.0e-3);
        EXPECT_NEAR ((double) meta["tempo"], c.bpm, 1.0e-3);

        EXPECT_EQ (rig.player.getPlayMode(), (int) c.mode);
        EXPECT_FLOAT_EQ (rig.paramValue (SamplePlayer::measureLengthParam), c.bars);
        EXPECT_FLOAT_EQ (rig.paramValue (SamplePlayer::syncLockParam), c.syncLock);

        if (c.mode == SamplePlayer::Loop)
        {
            EXPECT_FLOAT_EQ (rig.player.getLoopPoint (0), 0.0f);
            EXPECT_FLOAT_EQ (rig.player.getLoopPoint (1), 1.0f);
        }
        else
        {
            EXPECT_FLOAT_EQ (rig.player.getLoopPoint (0), 0.3f);
            EXPECT_FLOAT_EQ (rig.player.getLoopPoint (1), 0.6f);
        }

        if (c.tags.containsKey ("Loop0Start"))
        {
            EXPECT_EQ (meta["IART"].toString(), "Drummer");
            EXPECT_EQ (meta["loop_start"].toString(), "100");
            EXPECT_EQ (meta["loop_end"].toString(), "31900");
        }
        else
        {
            EXPECT_FALSE (meta.hasProperty ("loop_start"));
        }

        file.deleteFile();
    }
}

TEST_F (SamplePlayerClip, OnlyAFinishedReadIsDescribed)
{
    LoadingPlayer rig;
    const auto file = writeClipFile ("Described", 0.5);
    ASSERT_TRUE (rig.load (file));
    testhelpers::pumpMessages (50);

    // The clip's other announcements (a new peak summary for the waveform, a write) leave a
    // description the user changed alone.
    rig.player.meta.setProperty ("title", "Renamed", nullptr);
    rig.player.getClipPeak (0, 64, -1);
    ASSERT_TRUE (rig.player.getClip().writeToFileAsync (testhelpers::testHome().getChildFile ("copy.wav")));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.player.getClip().isThreadRunning(); }));
    testhelpers::pumpMessages (100);
    EXPECT_EQ (rig.player.getTitle(), "Renamed");

    // A broken file describes nothing and leaves the player empty.
    const auto broken = testhelpers::testHome().getChildFile ("clips").getChildFile ("Broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF but not audio"));
    LoadingPlayer other;
    other.player.loadFile (broken.getFullPathName());
    testhelpers::pumpMessages (300);
    EXPECT_FALSE (other.player.isClipReady());
    EXPECT_FALSE (other.player.meta.hasProperty ("filename"));
}

TEST_F (SamplePlayerClip, LoadAsksAboutTheClipAndFetchesAPreviewsFullAudio)
{
    // What the server holds of the kick (written under another name: a full version beside the
    // preview would be taken in its place).
    const auto full = writeClipFile ("server copy of kick", 0.5);
    juce::MemoryBlock fullData;
    ASSERT_TRUE (full.loadFileAsData (fullData));
    const juce::String audioPath ("/API/Media/7/Kit/kick.wav");
    juce::String base;   // the server's address, known once it listens

    LocalHttpServer server ([&] (const LocalHttpServer::Request& r)
    {
        if (r.path == audioPath)
        {
            LocalHttpServer::Reply reply;
            reply.body = fullData;
            reply.contentType = "audio/wav";
            return reply;
        }

        if (r.path == "/clip/get_audio_info/" && r.fields["id"] == "7")
            return LocalHttpServer::text ("{\"download_link\": \"" + base + audioPath.substring (1) + "\"}");

        return LocalHttpServer::text ("{}");
    });
    ASSERT_TRUE (server.isListening());
    base = server.getBaseAddress();
    API_Adaptor::setBaseAddress (base);

    // A plain file: the service is asked about it by name, and nothing is fetched.
    {
        LoadingPlayer rig;
        const auto plain = writeClipFile ("Plain Clip", 0.5);
        ASSERT_TRUE (rig.load (plain));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return server.countRequestsTo ("/clip/get_audio_info/") == 1; }, 5000));
        EXPECT_EQ (server.getRequests().back().fields["filename"], plain.getFileName());
        testhelpers::pumpMessages (200);
        EXPECT_EQ (server.countRequestsTo (audioPath), 0);
    }

    // A preview of a known asset: its full audio is fetched once, downloaded and loaded in its place.
    LoadingPlayer rig;
    const auto preview = writeClipFile ("kick_p", 0.25);
    rig.player.meta.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 7, nullptr);
    rig.player.loadFile (preview.getFullPathName());

    const auto downloaded = DataRoot::getDownloadsFolder().getChildFile ("API/Media/7/Kit/kick.wav");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.isClipReady() && rig.player.getClip().getFile() == downloaded; }, 15000));
    EXPECT_EQ (rig.player.getClipLength(), (int) (0.5 * playertest::rate));

    testhelpers::pumpMessages (300);
    EXPECT_EQ (server.countRequestsTo (audioPath), 1);

    API_Adaptor::setBaseAddress ("http://127.0.0.1:9/");
}

TEST_F (SamplePlayerClip, PagesReadTitleProgressPeaksAndStatus)
{
    LoadingPlayer rig;
    EXPECT_EQ (rig.player.getTitle(), "Sample Player");
    EXPECT_FALSE (rig.player.isDownloadPending());
    EXPECT_FLOAT_EQ (rig.player.getDownloadProgress(), 0.0f);
    EXPECT_EQ (rig.player.getClipPeak (0, 64, 0), 0.0f);

    const auto empty = rig.player.getStatusColour();

    ASSERT_TRUE (rig.load (writeClipFile ("Status", 1.0)));
    EXPECT_GT (rig.player.getClipPeak (4800, 480, 0), 0.1f);       // the sine's RMS, about 0.18
    EXPECT_LT (rig.player.getClipPeak (4800, 480, 0), 0.25f);

    const auto loaded = rig.player.getStatusColour();
    EXPECT_NE (loaded, empty);

    // Recording turns the light towards red.
    rig.player.startRecording();
    const auto recording = rig.player.getStatusColour();
    EXPECT_GT (recording.getFloatRed(), recording.getFloatGreen());
    EXPECT_NE (recording, loaded);
}

TEST_F (SamplePlayerClip, EveryLoadInARowIsDescribed)
{
    // The loader announces a finished read just before its thread ends; a message thread that
    // answers at once must still describe the clip, however the two threads interleave.
    LoadingPlayer rig;

    for (int i = 0; i < 40; ++i)
    {
        const auto file = writeClipFile ("Row" + juce::String (i), 0.05 + 0.01 * (i % 5));
        ASSERT_TRUE (rig.load (file)) << "load " << i << " was never described";
        EXPECT_EQ (rig.player.getMeta().getProperty ("filename").toString(), file.getFileNameWithoutExtension());
    }
}

//==============================================================================
namespace
{
    /** Half a second of a sine in the given format, written at test time. */
    juce::File writeClipIn (juce::AudioFormat& format, const juce::String& fileName, int bits)
    {
        const auto file = testhelpers::testHome().getChildFile ("formats").getChildFile (fileName);
        file.getParentDirectory().createDirectory();
        file.deleteFile();

        const int length = (int) (0.5 * fileRate);
        juce::AudioBuffer<float> audio (2, length);

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i));

        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (file),
                                                                                 fileRate, 2, bits, {}, 0));
        EXPECT_NE (writer, nullptr) << fileName;

        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, length);

        return file;
    }
}

TEST_F (SamplePlayerClip, ADroppedFileAndTheSameFileRestoredFollowOneRule)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    const auto formats = testhelpers::testHome().getChildFile ("formats");
    formats.createDirectory();

    struct Case { juce::File file; bool readable; };
    const Case cases[] = {
        { writeClipIn (wav, "loop.wav", 24), true },
        { writeClipIn (aiff, "loop.aiff", 16), true },
        { writeClipIn (flac, "loop.flac", 16), true },
        { writeClipIn (ogg, "loop.ogg", 16), true },                 // read on restore before: now on a drop too
        { formats.getChildFile ("loop.mp3"), false },                 // no reader for it in this program
        { formats.getChildFile ("notes.txt"), false },
    };

    ASSERT_TRUE (formats.getChildFile ("loop.mp3").replaceWithText ("ID3 and not much else"));
    ASSERT_TRUE (formats.getChildFile ("notes.txt").replaceWithText ("not audio"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        EXPECT_EQ (AudioClip::canRead (c.file), c.readable);
        EXPECT_EQ (SamplePlayer::isLoadableAudioFile (c.file), c.readable);

        // Dropped on the player.
        bool droppedLoads = false;
        {
            LoadingPlayer rig;
            rig.player.loadFile (c.file.getFullPathName());

            if (c.readable)
                droppedLoads = rig.load (c.file);
            else
                droppedLoads = rig.player.getClip().getFile() != juce::File() || rig.player.getClip().isThreadRunning();
        }

        // Named by a restored session.
        bool restoredLoads = false;
        {
            LoadingPlayer rig;
            juce::ValueTree session ("session");
            auto state = session.getOrCreateChildWithName ("samplePlayer", nullptr);
            state.setProperty ("path", c.file.getFullPathName(), nullptr);
            state.setProperty ("fileToLoad", c.file.getFullPathName(), nullptr);
            rig.player.loadExtraState (session);

            if (c.readable)
                restoredLoads = testhelpers::pumpUntil ([&] { return rig.player.isClipReady() && rig.player.getClip().getFile() == c.file; }, 30000);
            else
                restoredLoads = rig.player.getClip().getFile() != juce::File() || rig.player.getClip().isThreadRunning();
        }

        EXPECT_EQ (droppedLoads, c.readable);
        EXPECT_EQ (restoredLoads, c.readable);
    }
}

TEST_F (SamplePlayerClip, ADifferentSampleClearsThePlayerAlsoBeforeItIsDescribed)
{
    // The asset's audio lands in the download cache under the name of its address.
    const auto assetAddress = juce::String ("https://cdn.example/API/Media/2/Kit/snare.wav");
    const auto assetFile = DataRoot::getDownloadsFolder().getChildFile ("API/Media/2/Kit/snare.wav");

    struct Case { const char* description; const char* filename; bool hasAsset; const char* newFile; bool resets; };
    const Case cases[] = {
        { "same sample as described",                 "kick", false, "kick",  false },
        { "another sample than described",            "kick", false, "snare", true },
        { "the asset's own audio arriving",           "",     true,  "asset", false },
        { "another sample than the asset's",          "",     true,  "hat",   true },
        { "nothing described, no asset",              "",     false, "hat",   false },
        { "a description wins over the asset",        "snare", true, "snare", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        LoadingPlayer rig;

        if (juce::String (c.filename).isNotEmpty())
            rig.player.meta.setProperty ("filename", c.filename, nullptr);

        if (c.hasAsset)
        {
            auto asset = rig.player.meta.getOrCreateChildWithName ("asset", nullptr);
            asset.setProperty ("id", 2, nullptr);
            asset.setProperty ("download_link", assetAddress, nullptr);
            ASSERT_EQ (juce::File (rig.player.getAssetPreviewFile()), assetFile);
        }

        juce::File file;

        if (juce::String (c.newFile) == "asset")
        {
            file = assetFile;
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (writeClipFile ("snare", 0.25).moveFileTo (file));
        }
        else
        {
            file = writeClipFile (c.newFile, 0.25);
        }

        // Something of the user's in the description, which the clearing drops with the rest.
        rig.player.meta.setProperty ("comments", "mine", nullptr);

        rig.player.loadFile (file.getFullPathName());

        EXPECT_EQ (rig.player.meta.getProperty ("comments").toString(), c.resets ? "" : "mine");

        if (c.hasAsset)
        {
            EXPECT_EQ (rig.player.meta.getChildWithName ("asset").hasProperty ("download_link"), ! c.resets)
                << "the asset's description stays with its own audio";
        }

        EXPECT_TRUE (rig.load (file));
        file.deleteFile();
    }
}
