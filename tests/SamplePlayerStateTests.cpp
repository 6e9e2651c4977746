/*
 * Saves a player's state to a value tree, loads it into other players, and checks what that
 * touches: clip files, the sample library, presets, web requests and a whole product session. Clip
 * loads and queued requests can finish after the call that started them, so the tests pump
 * messages until a condition holds or a timeout passes. The web address and user tree in
 * API_Adaptor are static, so a change made by one test outlives it; the fixture therefore sets
 * both again before each test.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "PlayerRig.h"
#include "LocalHttpServer.h"
#include "engine/SamplePlayer.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "content/LibraryManager.h"
#include "effects/EffectsHost.h"

#include <limits>
#include <thread>

using namespace playertest;
using testhelpers::LocalHttpServer;

namespace
{
    /** Web requests go to a port nobody listens on, so they fail at once; signed out. */
    struct SamplePlayerState : ::testing::Test
    {
        void SetUp() override
        {
            API_Adaptor::setBaseAddress ("http://127.0.0.1:9/");
            // A user tree with no "id" counts as signed out, and recordings then go to a folder
            // named "-1". The media folder tests rely on this.
            API_Adaptor::setUserData (juce::ValueTree ("userData"));
        }

        // Runs even when a failed ASSERT ends a test early, so a user signed in by one test does
        // not stay in the static tree. The address needs no reset here because SetUp writes it
        // again.
        void TearDown() override
        {
            API_Adaptor::setUserData (juce::ValueTree ("userData"));
        }

        // Ready alone is not enough: a player that already held a clip could report ready before
        // the new one arrives. Comparing the file as well makes the wait end on the clip that was
        // asked for.
        static bool waitForClip (SamplePlayer& p, const juce::File& expected)
        {
            return testhelpers::pumpUntil ([&] { return p.isClipReady() && p.getClip().getFile() == expected; }, 5000);
        }

        // Saving does more than fill the tree: it writes a clip without a file to disk and copies
        // the state to the clip's library entry. Some tests call this for those effects and ignore
        // the result.
        static juce::ValueTree stateOf (SamplePlayer& p)
        {
            juce::ValueTree tree ("SamplePlayer");
            p.saveExtraState (tree);
            return tree;
        }

        /** Fills the clip with audio that has no file, as a recording leaves it. */
        static void fillWithoutFile (SamplePlayer& p, int numSamples)
        {
            // The clip is cleared first so that no earlier file stays attached, since a save
            // writes a recording only when the clip has no path. The fill then covers two channels
            // of numSamples each, so it depends on resize having made that room.
            auto& clip = p.getClip();
            clip.clear();
            clip.resize (numSamples, false);
            const AudioClip::ScopedWriteAccess access (clip);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (clip.getBuffer().getWritePointer (ch), 0.25f, numSamples);
        }
    };
}

//==============================================================================
TEST_F (SamplePlayerState, RoundTripKeepsModeCuesLoopPointsEntrancesAndEnvelope)
{
    PlayerRig source (4800);
    auto& a = source.player;
    a.setPlayMode (SamplePlayer::Gated);
    a.setCue (1, 0.3f);
    a.setCue (5, 0.7f);
    // A cleared cue reads as -1. Cue 6 starts at 6 × 0.125 = 0.75 in the target player too, so
    // finding -1 there after the load shows that the unset state itself was carried over.
    a.getCues().clearCue (6);
    a.setLoopPoint (0, 0.2f);
    a.setLoopPoint (1, 0.8f);
    a.entranceType = 0;
    a.soloEntranceType = true;
    a.tempoEntranceType = 3;
    a.getEnvelope().getAttackParam()->setNormalisedValue (0.4f, false);
    a.getEnvelope().getReleaseParam()->setNormalisedValue (0.6f, false);
    ASSERT_NE (a.getEffectsHost(), nullptr);
    a.getEffectsHost()->addSlot();
    a.getEffectsHost()->addSlot();
    // The count is taken after the adds and compared as it stands, so the test holds whatever
    // number of slots the host starts with.
    const int slots = a.getEffectsHost()->getNumSlots();
    const float attack = a.getEnvelope().getAttackParam()->getCurrentValue();
    const float release = a.getEnvelope().getReleaseParam()->getCurrentValue();

    // The first half checks the stored form, which existing sessions depend on; the second half
    // checks that another player can read it.
    const auto tree = stateOf (a);
    const auto s = tree.getChildWithName ("samplePlayer");
    ASSERT_TRUE (s.isValid());
    EXPECT_EQ ((int) s["playMode"], (int) SamplePlayer::Gated);
    EXPECT_EQ (s["path"].toString(), source.clipFile.getFullPathName());
    EXPECT_EQ (s["fileToLoad"].toString(), source.clipFile.getFullPathName());
    // Cues are floats stored as doubles: 0.3f becomes about 0.300000012, hence the tolerance. -1
    // is exact in both types and can be compared directly.
    EXPECT_NEAR ((double) s["playPoint1"], 0.3, 1e-6);
    EXPECT_EQ ((double) s["playPoint6"], -1.0);
    EXPECT_NEAR ((double) s["loopPoint0"], 0.2, 1e-6);
    EXPECT_NEAR ((double) s["loopPoint1"], 0.8, 1e-6);
    EXPECT_EQ ((int) s["entranceType"], 0);
    EXPECT_TRUE ((bool) s["soloEntranceType"]);
    EXPECT_EQ ((int) s["tempoEntranceType"], 3);
    // Envelope parameters are stored as child nodes under their own node names, not as properties
    // beside the cues.
    EXPECT_TRUE (s.getChildWithName (a.getEnvelope().getAttackParam()->getNodeName()).isValid());

    EXPECT_EQ ((int) s.getChildWithName ("effectsChain")["numOfEffects"], slots);

    PlayerRig target;
    auto& b = target.player;
    // Recording is switched on beforehand so that the later check for 0 shows the load turning it
    // off. With the switch left off, that check would prove nothing.
    b.getParam (SamplePlayer::recordParam)->setNormalisedValue (1.0f, false);
    // A ValueTree is a handle to shared nodes, so the deep copy keeps the target from holding
    // nodes of the saved tree.
    b.loadExtraState (tree.createCopy());

    // The other values are read only after the clip has arrived, so the checks also show that a
    // finished clip load does not reset cues, loop points or play mode.
    ASSERT_TRUE (waitForClip (b, source.clipFile));
    EXPECT_EQ (b.getPlayMode(), (int) SamplePlayer::Gated);
    EXPECT_NEAR (b.getCues().getCue (1), 0.3f, 1e-6f);
    EXPECT_NEAR (b.getCues().getCue (5), 0.7f, 1e-6f);
    EXPECT_EQ (b.getCues().getCue (6), -1.0f);
    EXPECT_NEAR (b.getLoopPoint (0), 0.2f, 1e-6f);
    EXPECT_NEAR (b.getLoopPoint (1), 0.8f, 1e-6f);
    EXPECT_EQ (b.entranceType.load(), 0);
    EXPECT_TRUE (b.soloEntranceType);
    EXPECT_EQ (b.tempoEntranceType, 3u);
    EXPECT_NEAR (b.getEnvelope().getAttackParam()->getCurrentValue(), attack, std::abs (attack) * 1e-4f);
    EXPECT_NEAR (b.getEnvelope().getReleaseParam()->getCurrentValue(), release, std::abs (release) * 1e-4f);
    EXPECT_EQ (b.getParam (SamplePlayer::recordParam)->getNormalisedValue(), 0.0f);
    ASSERT_NE (b.getEffectsHost(), nullptr);
    EXPECT_EQ (b.getEffectsHost()->getNumSlots(), slots);
}

TEST_F (SamplePlayerState, StoredCuesAreRestoredWithDefaultsForTheFirstFour)
{
    // A void value means the key is not written at all. Cue 2 stored as -1 gives 2 × 0.25 = 0.5,
    // not its starting 0.25, while cue 1 without a key stays at 0.125. Not-a-number is treated
    // like a missing key: cue 4 keeps 4 × 0.125 = 0.5.
    struct Case { int cue; juce::var stored; float expected; };
    // Missing keys keep the current cue (cue n starts at n × 0.125); a negative one of the first
    // four becomes n × 0.25; from cue 4 on it stays unset.
    const Case cases[] = {
        { 0, -1.0, 0.0f }, { 2, -1.0, 0.5f }, { 3, -0.5, 0.75f }, { 6, -1.0, -1.0f },
        { 5, 0.4, 0.4f }, { 1, {}, 0.125f }, { 7, {}, 0.875f }, { 4, std::numeric_limits<double>::quiet_NaN(), 0.5f },
    };

    juce::ValueTree tree ("SamplePlayer");
    // The returned handle refers to the child inside the tree, so properties set on it are seen by
    // the load.
    auto s = tree.getOrCreateChildWithName ("samplePlayer", nullptr);
    for (auto& c : cases)
        if (! c.stored.isVoid())
            s.setProperty ("playPoint" + juce::String (c.cue), c.stored, nullptr);

    PlayerRig rig;
    rig.player.loadExtraState (tree);

    // Cues are in place when loadExtraState returns; only the clip may need waiting for.
    for (auto& c : cases)
        EXPECT_NEAR (rig.player.getCues().getCue (c.cue), c.expected, 1e-6f) << "cue " << c.cue;
}

TEST_F (SamplePlayerState, StripAndEnvelopeKeepTheirSessionValuesWhenTheChildHoldsNone)
{
    PlayerRig rig;
    auto& p = rig.player;
    p.outNode.volume.setValueInUnits (-12.0f);
    p.getEnvelope().getAttackParam()->setNormalisedValue (0.3f, false);
    const float attack = p.getEnvelope().getAttackParam()->getCurrentValue();

    // The session's "outNode" and parameters were read before this child: it leaves them be.
    juce::ValueTree bare ("SamplePlayer");
    bare.getOrCreateChildWithName ("samplePlayer", nullptr);
    // The child exists but is empty, so the load does run its course. Falling back to defaults for
    // absent values would overwrite the -12 dB and the attack set above.
    p.loadExtraState (bare);
    EXPECT_NEAR (p.outNode.volume.getCurrentValue(), -12.0f, 1e-3f);
    EXPECT_NEAR (p.getEnvelope().getAttackParam()->getCurrentValue(), attack, std::abs (attack) * 1e-4f);

    // Strip values stored in the child are read.
    juce::ValueTree withStrip ("SamplePlayer");
    PlayerRig other;
    // The second player only serves to write a strip in its own format. Its -6 dB differs from the
    // -12 dB held by the player under test, so the result can only come from the tree.
    other.player.outNode.volume.setValueInUnits (-6.0f);
    other.player.outNode.saveState (withStrip.getOrCreateChildWithName ("samplePlayer", nullptr));
    p.loadExtraState (withStrip);
    EXPECT_NEAR (p.outNode.volume.getCurrentValue(), -6.0f, 1e-3f);
}

TEST_F (SamplePlayerState, ClipComesFromTheFirstExistingStoredPath)
{
    const auto clipA = writeConstantClip (2400, 0.5f);
    const auto clipB = writeConstantClip (2400, 0.25f);
    const auto missing = testhelpers::testHome().getChildFile ("gone.wav");

    // An empty text leaves that key out of the tree, and an empty expected file means that no clip
    // may remain. The order tried is "fileToLoad", then "path", then the "path" of the "AudioClip"
    // child; an entry that is relative or does not exist is passed over.
    struct Case { const char* name; juce::String fileToLoad, path, legacy; juce::File expected; };
    const Case cases[] = {
        { "fileToLoad wins",             clipA.getFullPathName(), clipB.getFullPathName(), {}, clipA },
        { "path when fileToLoad is gone", missing.getFullPathName(), clipB.getFullPathName(), {}, clipB },
        { "legacy child only",           {}, {}, clipA.getFullPathName(), clipA },
        { "legacy after missing paths",  missing.getFullPathName(), missing.getFullPathName(), clipB.getFullPathName(), clipB },
        { "relative paths do not count", "clip.wav", "clip.wav", {}, {} },
        { "missing file clears",         missing.getFullPathName(), missing.getFullPathName(), {}, {} },
    };

    for (auto& c : cases)
    {
        // Because a clip is already loaded, the cases that expect none show that the load drops
        // the old clip, not merely that it fails to find a new one.
        PlayerRig rig (1200);   // holds a clip before the load
        juce::ValueTree tree ("SamplePlayer");
        auto s = tree.getOrCreateChildWithName ("samplePlayer", nullptr);
        if (c.fileToLoad.isNotEmpty()) s.setProperty ("fileToLoad", c.fileToLoad, nullptr);
        if (c.path.isNotEmpty())       s.setProperty ("path", c.path, nullptr);
        if (c.legacy.isNotEmpty())     s.getOrCreateChildWithName ("AudioClip", nullptr).setProperty ("path", c.legacy, nullptr);

        rig.player.loadExtraState (tree);

        if (c.expected == juce::File())
        {
            // There is no event to wait for when nothing should load, so a fixed spell of pumping
            // gives a late load time to show itself.
            testhelpers::pumpMessages (200);
            EXPECT_FALSE (rig.player.isClipReady()) << c.name;
            EXPECT_EQ (rig.player.getClipPath(), juce::String()) << c.name;
        }
        else
        {
            // EXPECT is used so that one failing case does not stop the others or skip the
            // deletion of the two clip files they share.
            EXPECT_TRUE (waitForClip (rig.player, c.expected)) << c.name;
        }
    }

    clipA.deleteFile();
    clipB.deleteFile();
}

TEST_F (SamplePlayerState, ClipStateOnItsOwnClearsForAMissingFile)
{
    PlayerRig rig (1200);
    ASSERT_TRUE (rig.player.isClipReady());

    juce::ValueTree s ("samplePlayer");
    const auto gone = testhelpers::testHome().getChildFile ("nothing-here.wav").getFullPathName();
    s.setProperty ("fileToLoad", gone, nullptr);
    s.setProperty ("path", gone, nullptr);
    // This goes straight to the clip, without the player's own search through the stored paths.
    // The checks follow with no pumping, so the clip must already be empty when the call returns.
    rig.player.getClip().loadState (s);

    EXPECT_FALSE (rig.player.isClipReady());
    EXPECT_EQ (rig.player.getClip().getFile(), juce::File());

    // No clip file: only an empty "path" is written.
    juce::ValueTree out ("samplePlayer");
    rig.player.getClip().saveState (out);
    EXPECT_TRUE (out.hasProperty ("path"));
    EXPECT_EQ (out["path"].toString(), juce::String());
    EXPECT_FALSE (out.hasProperty ("fileToLoad"));
}

//==============================================================================
TEST_F (SamplePlayerState, UnsavedRecordingIsWrittenUnderTheMediaFolder)
{
    PlayerRig rig;
    fillWithoutFile (rig.player, 5000);
    ASSERT_EQ (rig.player.getClipPath(), juce::String());

    // Taking the state is what writes the file. The path is built from the user id, the pack and
    // the title; with none of them set these become "-1", "User" and "untitled".
    const auto s = stateOf (rig.player).getChildWithName ("samplePlayer");
    const auto expected = DataRoot::getMediaFolder().getChildFile ("-1").getChildFile ("User").getChildFile ("untitled.wav");

    EXPECT_TRUE (expected.existsAsFile());
    EXPECT_EQ (s["path"].toString(), expected.getFullPathName());
    EXPECT_EQ (s["fileToLoad"].toString(), expected.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // createReaderFor returns a new object that the caller owns, or null when no format can read
    // the file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (expected));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 5000);
    EXPECT_EQ (reader->bitsPerSample, 32u);
}

TEST_F (SamplePlayerState, UnsavedRecordingsUnderOneNameKeepTheirOwnFiles)
{
    // Two sessions with untitled takes of different lengths: the second does not overwrite the first.
    PlayerRig first, second;
    fillWithoutFile (first.player, 3000);
    fillWithoutFile (second.player, 7000);

    // The order matters: the first save takes the plain name, so the second finds it in use and
    // has to choose another in the same folder.
    stateOf (first.player);
    stateOf (second.player);

    const juce::File firstFile (first.player.getClipPath()), secondFile (second.player.getClipPath());
    ASSERT_TRUE (firstFile.existsAsFile());
    ASSERT_TRUE (secondFile.existsAsFile());
    EXPECT_NE (firstFile, secondFile);
    EXPECT_EQ (firstFile.getParentDirectory(), secondFile.getParentDirectory());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto [file, length] : { std::make_pair (firstFile, 3000), std::make_pair (secondFile, 7000) })
    {
        // The lengths show that each file holds its own take. Had both players written to one
        // file, at least one of 3000 and 7000 would be wrong.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, length) << file.getFullPathName();
    }
}

TEST_F (SamplePlayerState, StoredPackAndTitleCannotLeaveTheMediaFolder)
{
    // In "../../evil" dropping the separators leaves "....evil", and stripping the leading dots
    // leaves "evil". "/" becomes empty and falls back to "User", while the space in "take 1" is
    // kept. A userId of -1 stands for signed out and is never stored as an "id".
    struct Case { juce::String pack, title; int userId; const char* expected; };
    // Separators are dropped, leading dots stripped; nothing usable left gives the default.
    const Case cases[] = {
        { "../../evil", "../x", -1, "-1/evil/x.wav" },
        { "..", "..", -1, "-1/User/untitled.wav" },
        { "a/b", "..\\..\\y", 7, "7/ab/y.wav" },
        { "Beats", ".hidden", 7, "7/Beats/hidden.wav" },
        { "/", "take 1", -1, "-1/User/take 1.wav" },
    };

    const auto media = DataRoot::getMediaFolder();

    for (auto& c : cases)
    {
        PlayerRig rig;   // a processor hands the shared account tree to the web client: the user comes after it

        auto user = juce::ValueTree ("userData");
        if (c.userId != -1)
            user.setProperty ("id", c.userId, nullptr);
        API_Adaptor::setUserData (user);

        rig.player.meta.setProperty ("pack", c.pack, nullptr);
        rig.player.meta.setProperty ("title", c.title, nullptr);
        fillWithoutFile (rig.player, 3000);

        // The file is asked for before the save and compared with the clip's path after it, so the
        // save must write exactly where getRecordingFile said it would.
        const auto file = rig.player.getRecordingFile();
        EXPECT_EQ (file, media.getChildFile (c.expected)) << c.pack << " / " << c.title;
        // Used unchanged below the "-1" folder, "../../evil" would climb to a sibling of the media
        // folder, which is where the check after the loop looks.
        EXPECT_TRUE (file.isAChildOf (media));

        stateOf (rig.player);
        EXPECT_TRUE (file.existsAsFile()) << c.expected;
        EXPECT_EQ (rig.player.getClipPath(), file.getFullPathName());
    }

    // Nothing was written beside or above the media folder.
    EXPECT_FALSE (media.getSiblingFile ("evil").exists());
    EXPECT_FALSE (DataRoot::getDownloadsFolder().getChildFile ("evil").exists());
}

TEST_F (SamplePlayerState, LibraryEntryOfTheClipReceivesTheState)
{
    PlayerRig rig (2400);
    auto* library = rig.player.shared != nullptr ? rig.player.shared->getLibraryManager() : nullptr;
    ASSERT_NE (library, nullptr);
    // Waits for the library's reader so that it is not still working on the sample list when the
    // test adds its entry.
    library->waitForReader();

    juce::ValueTree entry ("Sample");
    entry.setProperty ("path", rig.clipFile.getFullPathName(), nullptr);
    {
        // The sample list is shared, so it is changed under the library's lock. The inner scope
        // releases the lock before the lookup and the save below.
        const juce::ScopedLock sl (library->getLibraryLock());
        library->samples.appendChild (entry, nullptr);
    }
    // Comparing ValueTrees tests whether they are the same node, not whether their contents match,
    // so this shows the lookup returns the entry itself.
    ASSERT_EQ (library->findEntryByPath (rig.clipFile), entry);

    rig.player.setCue (3, 0.6f);
    rig.player.setPlayMode (SamplePlayer::Gated);
    const auto s = stateOf (rig.player).getChildWithName ("samplePlayer");

    // Walks whatever properties the state holds, so one added to the saved state later is covered
    // too. The fixed values checked afterwards keep the test meaningful if this loop had little to
    // compare.
    for (int i = 0; i < s.getNumProperties(); ++i)
    {
        const auto key = s.getPropertyName (i);
        EXPECT_EQ (entry[key], s[key]) << key.toString();
    }

    EXPECT_EQ ((int) entry["playMode"], (int) SamplePlayer::Gated);
    EXPECT_NEAR ((double) entry["playPoint3"], 0.6, 1e-6);

    // The entry is taken out again because the library belongs to the shared data and could
    // outlive this player.
    const juce::ScopedLock sl (library->getLibraryLock());
    library->samples.removeChild (entry, nullptr);
}

//==============================================================================
TEST_F (SamplePlayerState, FinishedDownloadsLoadClipsOrPresets)
{
    PlayerRig rig;
    const auto clip = writeConstantClip (2400, 0.5f);

    // Replies that are not finished downloads, or name no file, change nothing.
    struct Ignored { const char* name; API_Adaptor::Response reply; };
    // Each of the three replies fails on one point only. This one names an existing clip but its
    // URL is a web address; the next has a file URL whose file does not exist; the last has a
    // valid file URL but a relative path as text.
    API_Adaptor::Response web;
    web.url = juce::URL ("http://127.0.0.1:9/clip/get_audio_info/");
    web.text = clip.getFullPathName();
    API_Adaptor::Response gone;
    gone.url = juce::URL (testhelpers::testHome().getChildFile ("gone.wav"));
    gone.text = testhelpers::testHome().getChildFile ("gone.wav").getFullPathName();
    API_Adaptor::Response relative;
    relative.url = juce::URL (clip);
    relative.text = "player-clip.wav";

    for (auto& c : { Ignored { "web reply", web }, Ignored { "missing file", gone }, Ignored { "relative path", relative } })
    {
        rig.player.handleDownloadedFile (c.reply);
        testhelpers::pumpMessages (100);
        EXPECT_FALSE (rig.player.isClipReady()) << c.name;
    }

    // An audio file loads as the clip.
    API_Adaptor::Response audio;
    audio.url = juce::URL (clip);
    audio.text = clip.getFullPathName();
    rig.player.handleDownloadedFile (audio);
    EXPECT_TRUE (waitForClip (rig.player, clip));

    // A preset file loads as a preset, by its name.
    const auto presetFile = DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName)
                                .getChildFile ("Sample Player").getChildFile ("Kit One.fx");
    // The folder has to exist before the preset can be written into it.
    ASSERT_TRUE (presetFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (presetFile.replaceWithText ("<preset name=\"Kit One\"/>"));

    API_Adaptor::Response preset;
    preset.url = juce::URL (presetFile);
    preset.text = presetFile.getFullPathName();

    // From another thread, as a download task delivers it.
    std::thread deliver ([&] { rig.player.handleDownloadedFile (preset); });
    // join blocks the message thread, so handleDownloadedFile must return without waiting for that
    // thread, or the test would hang. The preset name is awaited only afterwards, while messages
    // are pumped.
    deliver.join();
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.currentPresetName == "Kit One"; }, 5000));

    clip.deleteFile();
}

TEST_F (SamplePlayerState, ClipRequestsReachTheWebService)
{
    LocalHttpServer server ([] (const LocalHttpServer::Request&) { return LocalHttpServer::text (R"({"title": "x"})"); });
    ASSERT_TRUE (server.isListening());
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    // Built after the server and so destroyed before it: the player never outlives the server it
    // talks to. The user is set after the rig because building a processor replaces the user tree.
    PlayerRig rig (2400);

    auto user = juce::ValueTree ("userData");
    user.setProperty ("id", 42, nullptr);
    user.setProperty ("email", "ann@example.com", nullptr);
    API_Adaptor::setUserData (user);
    auto& p = rig.player;
    p.meta.setProperty ("pack", "Beats", nullptr);

    // No asset id: clip information by file name (queued), and the clip is offered for upload.
    p.requestClipInfo (false);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return server.countRequestsTo ("/clip/get_audio_info/") == 1; }, 5000));
    auto byFile = server.getRequests().back();
    EXPECT_EQ (byFile.fields["filename"], rig.clipFile.getFileName());
    EXPECT_EQ (byFile.fields["email"], "ann@example.com");
    EXPECT_FALSE (byFile.fields.containsKey ("id"));

    p.uploadClip();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return server.countRequestsTo ("/clip/upload_audio/") == 1; }, 10000));
    juce::String uploadBody;
    // The upload is found by its path instead of taking the last request, since other requests may
    // come in after it.
    for (auto& r : server.getRequests())
        if (r.path == "/clip/upload_audio/")
            uploadBody = r.body;

    // The upload is a multipart form, so the test looks for the field names and values in the raw
    // body.
    EXPECT_TRUE (uploadBody.contains ("name=\"user_id\"")) << uploadBody.substring (0, 400);
    EXPECT_TRUE (uploadBody.contains ("42"));
    EXPECT_TRUE (uploadBody.contains ("name=\"pack\""));
    EXPECT_TRUE (uploadBody.contains ("Beats"));
    EXPECT_TRUE (uploadBody.contains ("name=\"audio_file\""));

    // With an asset id: information by id, synchronously; the clip is not uploaded again.
    p.meta.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 12, nullptr);
    EXPECT_EQ (p.getAssetId(), 12);
    p.requestClipInfo (true);
    // With the synchronous form the request is complete when the call returns, so the last one can
    // be read without pumping.
    auto byId = server.getRequests().back();
    EXPECT_EQ (byId.path, "/clip/get_audio_info/");
    EXPECT_EQ (byId.fields["id"], "12");

    // The total is compared, not just the uploads, so a request of any kind during the wait fails
    // the check.
    const auto before = server.getRequests().size();
    p.uploadClip();
    testhelpers::pumpMessages (300);
    EXPECT_EQ (server.getRequests().size(), before);

    // Purchase goes through the content library's adaptor.
    auto* library = p.shared->getLibraryManager();
    ASSERT_TRUE (library != nullptr && library->getLibraryAdaptor() != nullptr);
    p.purchaseClip();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return server.countRequestsTo ("/clip/purchase/") == 1; }, 5000));
    auto purchase = server.getRequests().back();
    // The asset id 12 is sent as "clip_id" and the signed-in user's id as "user_id".
    EXPECT_EQ (purchase.fields["user_id"], "42");
    EXPECT_EQ (purchase.fields["clip_id"], "12");

    // The server stops at the end of this scope, so the static address must not go on pointing to
    // it.
    API_Adaptor::setBaseAddress ("http://127.0.0.1:9/");
}

TEST_F (SamplePlayerState, ContentClipIsFetchedWhenMissingAndTakenFromTheCacheWhenPresent)
{
    const auto wav = writeConstantClip (2400, 0.5f);
    juce::MemoryBlock wavData;
    ASSERT_TRUE (wav.loadFileAsData (wavData));
    const juce::String audioPath ("/API/Media/3/Kit/snare.wav");

    LocalHttpServer server ([&] (const LocalHttpServer::Request& r)
    {
        // Other requests the player makes get an empty JSON object, so only the audio path
        // delivers sound and is counted.
        if (r.path != audioPath)
            return LocalHttpServer::text ("{}");

        LocalHttpServer::Reply reply;
        reply.body = wavData;
        reply.contentType = "audio/wav";
        return reply;
    });
    ASSERT_TRUE (server.isListening());
    API_Adaptor::setBaseAddress (server.getBaseAddress());

    auto giveAsset = [&] (SamplePlayer& p)
    {
        auto asset = p.meta.getOrCreateChildWithName ("asset", nullptr);
        asset.setProperty ("id", 3, nullptr);
        // The base address already ends in a slash, so the leading one of audioPath is cut off to
        // avoid doubling it.
        asset.setProperty ("download_link", server.getBaseAddress() + audioPath.substring (1), nullptr);
    };

    // Not in the download cache: the session load fetches it, and the finished download loads.
    PlayerRig first;
    giveAsset (first.player);
    const juce::File cached (first.player.getAssetPreviewFile());
    ASSERT_EQ (cached, DataRoot::getDownloadsFolder().getChildFile ("API/Media/3/Kit/snare.wav"));
    // A copy left in the cache would be loaded directly and the fetch would never happen, so it is
    // removed first.
    cached.deleteFile();

    juce::ValueTree tree ("SamplePlayer");
    // The child stores no clip path, which leaves the asset in the meta tree as the only source
    // for a clip.
    tree.getOrCreateChildWithName ("samplePlayer", nullptr);
    first.player.loadExtraState (tree.createCopy());

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return first.player.isClipReady() && first.player.getClip().getFile() == cached; }, 10000));
    EXPECT_EQ (server.countRequestsTo (audioPath), 1);

    // In the cache: loaded from there, nothing is fetched.
    PlayerRig second;
    giveAsset (second.player);
    second.player.loadExtraState (tree.createCopy());
    EXPECT_TRUE (waitForClip (second.player, cached));
    // Gives a needless second request time to arrive; the count must still be 1.
    testhelpers::pumpMessages (200);
    EXPECT_EQ (server.countRequestsTo (audioPath), 1);

    wav.deleteFile();
    API_Adaptor::setBaseAddress ("http://127.0.0.1:9/");
}

TEST_F (SamplePlayerState, AssetAccessorsFollowTheMetaTree)
{
    SamplePlayer p;
    EXPECT_EQ (p.getAssetId(), -1);
    EXPECT_TRUE (p.getAssetAudioUrl().isEmpty());
    EXPECT_FALSE (p.meta.getChildWithName ("asset").isValid());  // asking adds nothing to the saved session
    p.meta.appendChild (juce::ValueTree ("asset"), nullptr);
    EXPECT_EQ (p.getAssetPreviewFile(), juce::String());

    // The three places for the id are filled from weakest to strongest and none is removed:
    // "asset_clip" gives 5, "asset_id" then overrides it with 9, and the "id" of the "asset" child
    // overrides both with 3.
    p.meta.setProperty ("asset_clip", 5, nullptr);
    EXPECT_EQ (p.getAssetId(), 5);
    p.meta.setProperty ("asset_id", 9, nullptr);
    EXPECT_EQ (p.getAssetId(), 9);
    p.meta.getChildWithName ("asset").setProperty ("id", 3, nullptr);
    EXPECT_EQ (p.getAssetId(), 3);

    auto asset = p.meta.getChildWithName ("asset");
    asset.setProperty ("preview_link", "https://cdn.example/API/Media/5462/Kit/snare_p.mp3", nullptr);
    // With only a preview link, the folder number 5462 comes back as 1. Once a download link is
    // present it wins over the preview and is returned unchanged.
    EXPECT_EQ (p.getAssetAudioUrl().toString (false), "https://cdn.example/API/Media/1/Kit/snare_p.mp3");
    asset.setProperty ("download_link", "https://cdn.example/API/Media/2/Kit/snare.wav", nullptr);
    EXPECT_EQ (p.getAssetAudioUrl().toString (false), "https://cdn.example/API/Media/2/Kit/snare.wav");

    // The cached file mirrors the path part of the URL below the downloads folder, without the
    // host.
    EXPECT_EQ (juce::File (p.getAssetPreviewFile()),
               DataRoot::getDownloadsFolder().getChildFile ("API/Media/2/Kit/snare.wav"));
}

//==============================================================================
// The product restores its players on its load thread; the restored clips must stay.
TEST_F (SamplePlayerState, ProductSessionLoadKeepsThePlayersClips)
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    // createPluginFilter returns the general processor type. Casting to a reference throws if the
    // object is of another class, so the test fails at once instead of using a null pointer.
    auto& proc = dynamic_cast<GrooveLatheProc&> (*created);
    proc.setPlayConfigDetails (2, 2, rate, block);
    proc.prepareToPlay (rate, block);
    // The processor's own first load has to finish before its state is taken and replaced.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! proc.isLoading(); }, 5000));

    juce::Array<juce::File> clips;
    for (int i = 0; i < 6; ++i)
        clips.add (writeConstantClip (2400 + 100 * i, 0.5f));

    juce::MemoryBlock data;
    proc.getStateInformation (data);
    auto root = juce::ValueTree::readFromData (data.getData(), data.getSize());
    // This handle and the ones below share their nodes with root, so the edits made through them
    // are in the tree that gets written back.
    auto session = root.getChildWithName (proc.getNameAsIdentifier());
    ASSERT_TRUE (session.isValid());

    for (int i = 0; i < 6; ++i)
    {
        auto sampler = session.getChildWithName ("Sampler" + juce::String (i)).getChildWithName ("SamplePlayer");
        ASSERT_TRUE (sampler.isValid()) << i;
        // "SamplePlayer" and "samplePlayer" are two levels that differ only in their first letter:
        // the clip paths belong in the inner one.
        auto s = sampler.getOrCreateChildWithName ("samplePlayer", nullptr);
        s.setProperty ("fileToLoad", clips[i].getFullPathName(), nullptr);
        s.setProperty ("path", clips[i].getFullPathName(), nullptr);
    }

    juce::MemoryOutputStream edited;
    root.writeToStream (edited);
    proc.setStateInformation (edited.getData(), (int) edited.getDataSize());

    // Checks the exact file for each player, so clips that landed in the wrong player count as a
    // failure, and also requires the session load to have ended.
    auto allLoaded = [&]
    {
        for (int i = 0; i < 6; ++i)
            if (! proc.getPlayer (i)->isClipReady() || proc.getPlayer (i)->getClip().getFile() != clips[i])
                return false;
        return ! proc.isLoading();
    };

    ASSERT_TRUE (testhelpers::pumpUntil (allLoaded, 15000));
    // Being loaded once is not enough: another second of pumping lets any later step of the
    // session load run, and the same condition must still hold after it.
    testhelpers::pumpMessages (1000);
    EXPECT_TRUE (allLoaded());

    for (auto& f : clips)
        f.deleteFile();
}
