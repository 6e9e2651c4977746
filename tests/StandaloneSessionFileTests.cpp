// The session file of the standalone program (SessionKeeper) without the program around it: what
// a quit keeps and the next start gives back to the processor, what a missing, damaged or foreign
// file does (a fresh start, said when a file was there; the file kept aside, never overwritten),
// that the file is only ever replaced whole, also with two writers at once, that a quit the disk
// cut short is told at the next start, and what a start does after one that died restoring (the
// session without the plug-in it died loading, or set aside).

#include <gtest/gtest.h>

#include "DrumLoopRig.h"
#include "FileSizeLimit.h"
#include "NoticeRecorder.h"
#include "SessionTrees.h"
#include "TestHelpers.h"
#include "content/LibraryManager.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "engine/FingerprintMatcher.h"
#include "engine/MultiBandEQProcessor.h"
#include "engine/SamplePlayer.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "standalone/SessionKeeper.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    juce::File sessionFile()
    {
        return SessionKeeper::fileFor (MySharedData::programSettingsName);
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        // Read through one open file to its end: juce::FileInputStream asks the path how long the
        // file is, so a file renamed over it meanwhile would cut the one being read short.
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        const std::vector<char> data ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        return juce::MemoryBlock (data.data(), data.size());
    }

    juce::MemoryBlock stateOf (InternalPlugin& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** What the file holds when a reader opens it: a whole session of the product, or nothing. */
    bool holdsAWholeSession (const juce::MemoryBlock& data)
    {
        if (! LibraryManager::isWellFormedTreeData (data.getData(), data.getSize()))
            return false;

        const auto tree = juce::ValueTree::readFromData (data.getData(), data.getSize());
        return tree.hasType ("state") && tree.getChildWithName ("GrooveLathe").isValid();
    }

    /** The files beside the session file (the settings folder), but for the settings files. */
    juce::StringArray sessionFilesInFolder()
    {
        juce::StringArray names;

        for (const auto& f : sessionFile().getParentDirectory().findChildFiles (juce::File::findFiles, false))
            if (f.getFileExtension() != ".settings" && f.getFileName() != "user")
                names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    bool waitUntilRestored (GrooveLatheProc& p)
    {
        // Staged at once; its slower parts go in on the load thread, and the chains' effects on
        // the message thread after that.
        return testhelpers::pumpUntil ([&p] { return ! p.loading.load() && ! p.isLoading(); }, 20000);
    }

    juce::File writeTone (const juce::String& name)
    {
        const auto file = testhelpers::testHome().getChildFile (name);
        juce::AudioBuffer<float> tone (2, 4800);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());

        if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (out.get(), 48000.0, 2, 16, {}, 0)))
        {
            out.release();
            writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        }

        return file;
    }

    juce::PluginDescription ownEqualiser()
    {
        auto shared = MySharedData::getInstance();
        GrooveLatheProc::offerOwnEffects (*shared);
        return shared->getNativeEffects()[0];
    }

    bool hostsTheEqualiser (EffectsHost* chain, int slot)
    {
        auto* effect = chain != nullptr ? chain->getEffect (slot) : nullptr;
        return effect != nullptr && effect->isLoaded()
            && dynamic_cast<MultiBandEQProcessor*> (effect->getNativeProcessor()) != nullptr;
    }

    /** The tests' plug-in that loads and keeps a state, and takes its host down when it is handed
        that state back; known to the shared plug-in list, as a scan would leave it. */
    juce::PluginDescription knownStateCrasher()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::File (GL_TEST_PLUGIN_EXTRA_FOLDER).getChildFile ("GlScanStateCrasher.vst3").getFullPathName());

        if (found.isEmpty())
            return {};

        MySharedData::getInstance()->knownPlugins.addType (*found[0]);
        return *found[0];
    }

    bool hostsPlugin (EffectsHost* chain, int slot, const juce::String& name)
    {
        auto* effect = chain != nullptr ? chain->getEffect (slot) : nullptr;
        return effect != nullptr && effect->isLoaded() && effect->getName() == name;
    }

    bool holdsNoEffect (EffectsHost* chain, int slot)
    {
        auto* effect = chain != nullptr ? chain->getEffect (slot) : nullptr;
        return effect == nullptr || ! effect->isLoaded();
    }

    juce::ValueTree treeOf (const juce::MemoryBlock& data)
    {
        return juce::ValueTree::readFromData (data.getData(), data.getSize());
    }

    /** The marker a start leaves while it restores, as it stands at that moment: read from a
        restore of a plain session, while it is under way, and (when one is given) while it loads
        that plug-in. A start that dies there leaves just this. */
    juce::MemoryBlock markerOfARestore (const juce::PluginDescription* loading)
    {
        DrumLoopRig rig;
        const auto plain = stateOf (rig.processor);
        sessionFile().replaceWithData (plain.getData(), plain.getSize());

        SessionKeeper keeper (sessionFile());
        keeper.restore (rig.processor);

        if (loading != nullptr)
            PluginLoadWatch::starting (*loading);

        const auto marker = bytesOf (keeper.getRestoringMarker());

        if (loading != nullptr)
            PluginLoadWatch::finished (*loading);

        waitUntilRestored (rig.processor);
        return marker;
    }
}

//==============================================================================
TEST (StandaloneSessionFile, WhatAQuitKeepsComesBackAtTheNextStart)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto equaliser = ownEqualiser();
    const auto clipFile = writeTone ("kept clip.wav");
    juce::ValueTree learned ("session");
    float thruLow = 0.0f;

    {
        // The loop is learned; then a preset's name, a clip in the first player, the equaliser
        // changed, a modulator linked, and the program's own equaliser in the first player's chain
        // and in the product's own chain (MIX's "Effects Chain").
        DrumLoopRig running;
        auto& p = running.processor;
        running.play (2);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.isAnalysisBehind(); }));
        p.saveSessionState (learned);
        int slotsLearned = 0;

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
            slotsLearned += p.getMatcher().getSlot (i)->ready.load() ? 1 : 0;

        ASSERT_GE (slotsLearned, 2) << "the loop's drums were learned";

        p.setMetaProperty ("name", "Tape Thump");
        ASSERT_TRUE (p.getPlayer (0)->getClip().loadFromFile (clipFile, true));
        p.getParam (GrooveLatheProc::thruLoParam)->setValueInUnits (-7.5f);
        thruLow = p.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue();
        p.setNumMods (2);
        p.setModType (1, AutoMod::LFO);
        ASSERT_NE (p.getMainMod (1), nullptr);
        p.getMainMod (1)->addLink (p.getParam (GrooveLatheProc::crossfadeParam), 0.25f);

        p.getPlayer (0)->getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (equaliser));
        p.getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (equaliser));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hostsTheEqualiser (p.getPlayer (0)->getEffectsHost(), 0)
                                                        && hostsTheEqualiser (p.getEffectsHost(), 0); }, 10000));

        EXPECT_TRUE (SessionKeeper (sessionFile()).keep (p));
    }

    ASSERT_TRUE (holdsAWholeSession (bytesOf (sessionFile())));

    DrumLoopRig next;
    auto& p = next.processor;
    testhelpers::NoticeRecorder notices;
    SessionKeeper keeper (sessionFile());
    ASSERT_EQ (keeper.restore (p), SessionKeeper::Outcome::restored);
    ASSERT_TRUE (waitUntilRestored (p));

    EXPECT_EQ (p.getCurrentPresetName(), "Tape Thump");
    EXPECT_FLOAT_EQ (p.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue(), thruLow);
    ASSERT_NE (p.getMainMod (1), nullptr);
    EXPECT_EQ (p.getMainMod (1)->getType(), AutoMod::LFO);
    EXPECT_TRUE (p.getMainMod (1)->hasLinkTo (p.getParam (GrooveLatheProc::crossfadeParam)));

    juce::ValueTree restored ("session");
    p.saveSessionState (restored);
    EXPECT_TRUE (restored.isEquivalentTo (learned)) << "the learned sounds";

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return p.getPlayer (0)->getClip().getFile() == clipFile; }, 10000));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return hostsTheEqualiser (p.getPlayer (0)->getEffectsHost(), 0); }, 10000))
        << "the player's effect";
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return hostsTheEqualiser (p.getEffectsHost(), 0); }, 10000))
        << "the product's own effect";
    EXPECT_TRUE (notices.get().isEmpty()) << notices.joined();
}

TEST (StandaloneSessionFile, AFileThatHoldsNoSessionIsSetAsideAndAFreshStartSaysSo)
{
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock (const juce::MemoryBlock& whole)> content;   // none: no file
    };

    const Case cases[] = {
        { "missing", {} },
        { "empty", [] (const juce::MemoryBlock&) { return juce::MemoryBlock(); } },
        { "noise", [] (const juce::MemoryBlock&)
            {
                juce::MemoryBlock noise (4096);
                juce::Random random (54);
                random.fillBitsRandomly (noise.getData(), noise.getSize());
                return noise;
            } },
        { "cut short", [] (const juce::MemoryBlock& whole) { return juce::MemoryBlock (whole.getData(), whole.getSize() / 2); } },
        { "one byte short", [] (const juce::MemoryBlock& whole) { return juce::MemoryBlock (whole.getData(), whole.getSize() - 1); } },
        { "another tree", [] (const juce::MemoryBlock&)
            {
                juce::MemoryOutputStream out;
                juce::ValueTree ("userData").setProperty ("email", "a@b.example", nullptr).writeToStream (out);
                return out.getMemoryBlock();
            } },
        { "another program's state", [] (const juce::MemoryBlock&)
            {
                juce::MemoryOutputStream out;
                juce::ValueTree state ("state");
                state.appendChild (juce::ValueTree ("OtherSynth").setProperty ("numOfMods", 1, nullptr), nullptr);
                state.writeToStream (out);
                return out.getMemoryBlock();
            } },
    };

    DrumLoopRig rig;
    auto& p = rig.processor;
    const auto fresh = p.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue();

    // A whole session to damage: one with a preset's name and a changed value, so a restore of
    // any of it would show.
    juce::MemoryBlock whole;
    {
        DrumLoopRig other;
        other.processor.setMetaProperty ("name", "Tape Thump");
        other.processor.getParam (GrooveLatheProc::thruLoParam)->setValueInUnits (-9.0f);
        whole = stateOf (other.processor);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        sessionFile().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (sessionFile().getParentDirectory().createDirectory());

        juce::MemoryBlock stored;

        if (c.content)
        {
            stored = c.content (whole);
            ASSERT_TRUE (stored.isEmpty() ? sessionFile().create().wasOk()
                                          : sessionFile().replaceWithData (stored.getData(), stored.getSize()));
        }

        testhelpers::NoticeRecorder notices;
        SessionKeeper keeper (sessionFile());
        const auto outcome = keeper.restore (p);
        testhelpers::pumpMessages (50);

        // Nothing of it reached the processor.
        EXPECT_EQ (p.getCurrentPresetName(), juce::String());
        EXPECT_FLOAT_EQ (p.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue(), fresh);
        EXPECT_FALSE (p.isLoading());

        if (! c.content)
        {
            EXPECT_EQ (outcome, SessionKeeper::Outcome::nothingKept);
            EXPECT_TRUE (notices.get().isEmpty()) << notices.joined();
            EXPECT_EQ (keeper.getSetAsideFile(), juce::File());
        }
        else
        {
            EXPECT_EQ (outcome, SessionKeeper::Outcome::unreadable);
            EXPECT_EQ (notices.get(), juce::StringArray (SessionKeeper::unreadableNotice));

            // Kept aside as it was, and the notice says where.
            EXPECT_EQ (keeper.getSetAsideFile(), sessionFile().getSiblingFile ("Groove Lathe.session.unreadable"));
            EXPECT_EQ (notices.getDetails(), juce::StringArray ("It was moved to " + keeper.getSetAsideFile().getFullPathName()));
            EXPECT_TRUE (bytesOf (keeper.getSetAsideFile()) == stored);
            EXPECT_FALSE (sessionFile().exists());
        }

        // The quit keeps this run's session in the file; what was set aside stays as it was.
        ASSERT_TRUE (keeper.keep (p));
        EXPECT_TRUE (holdsAWholeSession (bytesOf (sessionFile())));

        if (c.content)
        {
            EXPECT_TRUE (bytesOf (keeper.getSetAsideFile()) == stored);
            EXPECT_EQ (sessionFilesInFolder(), juce::StringArray ({ "Groove Lathe.session", "Groove Lathe.session.unreadable" }));
        }
        else
        {
            EXPECT_EQ (sessionFilesInFolder(), juce::StringArray ({ "Groove Lathe.session" }));
        }
    }

    // A second unreadable file does not take the place of the first one set aside.
    sessionFile().getParentDirectory().deleteRecursively();
    ASSERT_TRUE (sessionFile().getParentDirectory().createDirectory());
    const juce::MemoryBlock first ("first", 5), second ("second", 6);
    ASSERT_TRUE (sessionFile().replaceWithData (first.getData(), first.getSize()));
    ASSERT_EQ (SessionKeeper (sessionFile()).restore (p), SessionKeeper::Outcome::unreadable);
    ASSERT_TRUE (sessionFile().replaceWithData (second.getData(), second.getSize()));
    SessionKeeper again (sessionFile());
    ASSERT_EQ (again.restore (p), SessionKeeper::Outcome::unreadable);
    EXPECT_TRUE (bytesOf (sessionFile().getSiblingFile ("Groove Lathe.session.unreadable")) == first);
    EXPECT_NE (again.getSetAsideFile(), sessionFile().getSiblingFile ("Groove Lathe.session.unreadable"));
    EXPECT_TRUE (bytesOf (again.getSetAsideFile()) == second);
}

TEST (StandaloneSessionFile, AnUnreadableFileThatCannotBeSetAsideIsNeverOverwritten)
{
    DrumLoopRig rig;
    const auto folder = sessionFile().getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    const juce::MemoryBlock stored ("not a session", 13);
    ASSERT_TRUE (sessionFile().replaceWithData (stored.getData(), stored.getSize()));

    // A folder whose entries cannot be renamed: append-only (which binds root too), else read-only.
    const auto quoted = "'" + folder.getFullPathName().toStdString() + "'";
    const bool appendOnly = std::system (("chattr +a " + quoted + " 2>/dev/null").c_str()) == 0;

    if (! appendOnly && (geteuid() == 0 || ! folder.setReadOnly (true)))
        GTEST_SKIP() << "no way here to keep a file from being renamed (chattr +a failed)";

    testhelpers::NoticeRecorder notices;
    SessionKeeper keeper (sessionFile());
    const auto outcome = keeper.restore (rig.processor);

    if (appendOnly)
        std::system (("chattr -a " + quoted).c_str());
    else
        folder.setReadOnly (false);

    EXPECT_EQ (outcome, SessionKeeper::Outcome::unreadable);
    EXPECT_EQ (keeper.getSetAsideFile(), juce::File());
    EXPECT_EQ (notices.getDetails(), juce::StringArray ("It stays at " + sessionFile().getFullPathName() + " and is not written over."));

    // The folder is writable again by the quit: still nothing is written over the file.
    EXPECT_FALSE (keeper.keep (rig.processor));
    EXPECT_TRUE (bytesOf (sessionFile()) == stored);
}

TEST (StandaloneSessionFile, TheFileIsReplacedWholeAndTheLastOfTwoWritersWins)
{
    DrumLoopRig first, second;
    first.processor.setMetaProperty ("name", "First Copy");
    second.processor.setMetaProperty ("name", "Second Copy");

    // A reader that has the file open while it is written over still reads the whole old file:
    // the new one takes its place by a rename, never by writing into it.
    ASSERT_TRUE (SessionKeeper (sessionFile()).keep (first.processor));
    const auto written = bytesOf (sessionFile());
    juce::FileInputStream openBefore (sessionFile());
    ASSERT_TRUE (openBefore.openedOk());
    ASSERT_TRUE (SessionKeeper (sessionFile()).keep (second.processor));

    juce::MemoryBlock readThrough;
    openBefore.readIntoMemoryBlock (readThrough);
    EXPECT_TRUE (readThrough == written);

    // Two copies of the program quitting at once, over and over, while a third looks at the file:
    // whenever it is there it is one whole session of one of them.
    std::atomic<bool> writing { true };
    std::atomic<int> reads { 0 }, broken { 0 };

    std::thread reader ([&]
    {
        while (writing.load())
        {
            const auto data = bytesOf (sessionFile());
            ++reads;

            if (! holdsAWholeSession (data))
                ++broken;
        }
    });

    auto writeOften = [] (InternalPlugin& p)
    {
        return [&p]
        {
            SessionKeeper keeper (sessionFile());

            for (int i = 0; i < 40; ++i)
                keeper.keep (p);
        };
    };

    std::thread a (writeOften (first.processor)), b (writeOften (second.processor));
    a.join();
    b.join();

    // The last to quit wins.
    ASSERT_TRUE (SessionKeeper (sessionFile()).keep (first.processor));
    writing = false;
    reader.join();

    EXPECT_GT (reads.load(), 10);
    EXPECT_EQ (broken.load(), 0);
    EXPECT_EQ (juce::ValueTree::readFromData (bytesOf (sessionFile()).getData(), bytesOf (sessionFile()).getSize())
                   .getProperty ("name").toString(), "First Copy");

    // No temporary file is left beside it.
    EXPECT_EQ (sessionFilesInFolder(), juce::StringArray ({ "Groove Lathe.session" }));
}

TEST (StandaloneSessionFile, AQuitTheDiskCutShortKeepsTheOldSessionAndIsToldAtTheNextStart)
{
    DrumLoopRig first, second;
    first.processor.setMetaProperty ("name", "Tape Thump");
    second.processor.setMetaProperty ("name", "Cut Short");

    ASSERT_TRUE (SessionKeeper (sessionFile()).keep (first.processor).wasOk());
    const auto keptFirst = bytesOf (sessionFile());

    // The second run quits on a disk that fills up within the last bytes of its session.
    const auto secondSize = (juce::int64) stateOf (second.processor).getSize();
    juce::Result quit = juce::Result::ok();

    {
        testhelpers::FileSizeLimit full (secondSize - 100);
        ASSERT_TRUE (full.isApplied());
        quit = SessionKeeper (sessionFile()).keep (second.processor);
    }

    EXPECT_TRUE (quit.failed());
    EXPECT_TRUE (bytesOf (sessionFile()) == keptFirst);
    EXPECT_EQ (sessionFilesInFolder(), juce::StringArray ({ "Groove Lathe.session", "Groove Lathe.session.unsaved" }));

    // The next start says so, until dismissed, and brings back the session kept before.
    {
        DrumLoopRig next;
        testhelpers::NoticeRecorder notices;
        SessionKeeper keeper (sessionFile());
        EXPECT_EQ (keeper.restore (next.processor), SessionKeeper::Outcome::restored);
        ASSERT_TRUE (waitUntilRestored (next.processor));

        EXPECT_EQ (notices.get(), juce::StringArray (juce::String (SessionKeeper::unsavedNotice) + ": File too large"));
        EXPECT_TRUE (notices.getDetails().joinIntoString ("").contains (sessionFile().getFullPathName())) << notices.getDetails().joinIntoString ("");
        EXPECT_EQ (next.processor.getCurrentPresetName(), "Tape Thump");
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! keeper.isRestoring(); }, 20000));

        // Told once.
        notices.clear();
        SessionKeeper (sessionFile()).restore (next.processor);
        waitUntilRestored (next.processor);
        EXPECT_TRUE (notices.get().isEmpty()) << notices.joined();
    }

    // A first quit that could keep nothing: the next start says so, and that nothing came before.
    sessionFile().getParentDirectory().deleteRecursively();

    {
        testhelpers::FileSizeLimit full (secondSize - 100);
        ASSERT_TRUE (full.isApplied());
        EXPECT_TRUE (SessionKeeper (sessionFile()).keep (second.processor).failed());
    }

    EXPECT_FALSE (sessionFile().exists());
    testhelpers::NoticeRecorder notices;
    EXPECT_EQ (SessionKeeper (sessionFile()).restore (second.processor), SessionKeeper::Outcome::nothingKept);
    EXPECT_EQ (notices.get(), juce::StringArray (juce::String (SessionKeeper::unsavedNotice) + ": File too large"));
    EXPECT_EQ (notices.getDetails(), juce::StringArray ("No session was saved before it."));
    EXPECT_EQ (sessionFilesInFolder(), juce::StringArray());
}

TEST (StandaloneSessionFile, AStartThatDiedLoadingAPluginRestoresTheSessionWithoutItAndKeepsItAside)
{
    const auto crasher = knownStateCrasher();
    ASSERT_TRUE (crasher.name.isNotEmpty()) << "the tests' plug-in GlScanStateCrasher is not built";
    const auto equaliser = ownEqualiser();
    const auto clipFile = writeTone ("kept clip.wav");

    // A session with the program's own equaliser and the plug-in in MIX's chain, the plug-in also
    // in the first player's chain, a clip in the first player and a preset's name.
    juce::MemoryBlock kept;
    float thruLow = 0.0f;

    {
        DrumLoopRig running;
        auto& p = running.processor;
        p.setMetaProperty ("name", "Tape Thump");
        ASSERT_TRUE (p.getPlayer (0)->getClip().loadFromFile (clipFile, true));
        p.getParam (GrooveLatheProc::thruLoParam)->setValueInUnits (-7.5f);
        thruLow = p.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue();

        p.getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (equaliser));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hostsTheEqualiser (p.getEffectsHost(), 0); }, 10000));
        p.getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (crasher));
        p.getPlayer (0)->getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (crasher));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hostsPlugin (p.getEffectsHost(), 1, crasher.name)
                                                        && hostsPlugin (p.getPlayer (0)->getEffectsHost(), 0, crasher.name); }, 10000));
        kept = stateOf (p);
    }

    ASSERT_EQ (testhelpers::pluginsNamedIn (treeOf (kept)).size(), 3) << testhelpers::pluginsNamedIn (treeOf (kept)).joinIntoString (", ");

    // While a restore is under way, its marker says so; while a plug-in loads in it, the marker
    // names the plug-in; once it is through, the marker is gone.
    const auto markerWhileLoading = markerOfARestore (&crasher);
    EXPECT_TRUE (markerWhileLoading.toString().contains (crasher.name)) << markerWhileLoading.toString();
    EXPECT_FALSE (SessionKeeper (sessionFile()).getRestoringMarker().exists());

    // The start that handed the plug-in its state died there, leaving its marker.
    ASSERT_TRUE (sessionFile().replaceWithData (kept.getData(), kept.getSize()));
    SessionKeeper keeper (sessionFile());
    ASSERT_TRUE (keeper.getRestoringMarker().replaceWithData (markerWhileLoading.getData(), markerWhileLoading.getSize()));

    // The next start restores the rest of it without the plug-in, says which, and keeps the
    // session as it was aside.
    DrumLoopRig next;
    auto& p = next.processor;
    testhelpers::NoticeRecorder notices;
    ASSERT_EQ (keeper.restore (p), SessionKeeper::Outcome::restoredWithout);
    EXPECT_EQ (keeper.getLeftOut(), juce::StringArray (crasher.name));
    EXPECT_EQ (notices.get(), juce::StringArray ("The last start stopped while loading the plug-in \"" + crasher.name
                                                 + "\": the session was restored without it"));
    EXPECT_EQ (keeper.getSetAsideFile(), sessionFile().getSiblingFile ("Groove Lathe.session.crashed"));
    EXPECT_TRUE (bytesOf (keeper.getSetAsideFile()) == kept);
    EXPECT_TRUE (notices.getDetails().joinIntoString ("").contains (keeper.getSetAsideFile().getFullPathName()));

    ASSERT_TRUE (waitUntilRestored (p));
    EXPECT_EQ (p.getCurrentPresetName(), "Tape Thump");
    EXPECT_FLOAT_EQ (p.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue(), thruLow);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return p.getPlayer (0)->getClip().getFile() == clipFile; }, 10000));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return hostsTheEqualiser (p.getEffectsHost(), 0); }, 10000));

    // Through: the marker is gone, and the file no longer names the plug-in (it was kept again
    // at once); the plug-in's slots are empty.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! keeper.isRestoring(); }, 20000));
    EXPECT_FALSE (keeper.getRestoringMarker().exists());
    EXPECT_TRUE (holdsNoEffect (p.getEffectsHost(), 1));
    EXPECT_TRUE (holdsNoEffect (p.getPlayer (0)->getEffectsHost(), 0));

    const auto named = testhelpers::pluginsNamedIn (treeOf (bytesOf (sessionFile())));
    EXPECT_EQ (named, juce::StringArray (equaliser.createIdentifierString()));
    EXPECT_EQ (sessionFilesInFolder(), juce::StringArray ({ "Groove Lathe.session", "Groove Lathe.session.crashed" }));

    // The start after that restores as ever, and says nothing.
    notices.clear();
    SessionKeeper again (sessionFile());
    EXPECT_EQ (again.restore (p), SessionKeeper::Outcome::restored);
    ASSERT_TRUE (waitUntilRestored (p));
    EXPECT_TRUE (notices.get().isEmpty()) << notices.joined();
}

TEST (StandaloneSessionFile, AStartThatDiedRestoringElsewhereSetsTheSessionAsideButAnotherCopyRestoringIsNoDeath)
{
    DrumLoopRig rig;
    auto& p = rig.processor;
    const auto fresh = p.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue();
    const auto markerWhileRestoring = markerOfARestore (nullptr);
    ASSERT_GT (markerWhileRestoring.getSize(), 0u);

    juce::MemoryBlock kept;
    {
        DrumLoopRig other;
        other.processor.setMetaProperty ("name", "Tape Thump");
        other.processor.getParam (GrooveLatheProc::thruLoParam)->setValueInUnits (-9.0f);
        kept = stateOf (other.processor);
    }

    // Another copy of the program (here: of this test program) that is restoring now holds the
    // marker: its marker is no sign of a death, and stays its own.
    const pid_t otherCopy = fork();

    if (otherCopy == 0)
    {
        for (;;)
            ::pause();
    }

    ASSERT_GT (otherCopy, 0);
    const auto markerOfOtherCopy = markerWhileRestoring.toString().replace ("\t" + juce::String ((int) getpid()),
                                                                             "\t" + juce::String ((int) otherCopy));
    ASSERT_NE (markerOfOtherCopy, markerWhileRestoring.toString()) << "the marker names the process restoring";

    ASSERT_TRUE (sessionFile().replaceWithData (kept.getData(), kept.getSize()));
    SessionKeeper copy (sessionFile());
    ASSERT_TRUE (copy.getRestoringMarker().replaceWithText (markerOfOtherCopy, false, false, "\n"));

    {
        testhelpers::NoticeRecorder notices;
        EXPECT_EQ (copy.restore (p), SessionKeeper::Outcome::restored);
        ASSERT_TRUE (waitUntilRestored (p));
        EXPECT_EQ (p.getCurrentPresetName(), "Tape Thump");
        EXPECT_TRUE (notices.get().isEmpty()) << notices.joined();
        EXPECT_EQ (copy.getRestoringMarker().loadFileAsString(), markerOfOtherCopy);
    }

    kill (otherCopy, SIGKILL);
    waitpid (otherCopy, nullptr, 0);

    // A start that died restoring it, though in no plug-in (the session itself takes the program
    // down): the file is set aside, said until dismissed, and the program starts fresh.
    DrumLoopRig next;
    testhelpers::NoticeRecorder notices;
    ASSERT_TRUE (copy.getRestoringMarker().replaceWithData (markerWhileRestoring.getData(), markerWhileRestoring.getSize()));
    SessionKeeper keeper (sessionFile());
    EXPECT_EQ (keeper.restore (next.processor), SessionKeeper::Outcome::setAside);
    testhelpers::pumpMessages (50);

    EXPECT_EQ (notices.get(), juce::StringArray (SessionKeeper::interruptedNotice));
    EXPECT_EQ (keeper.getSetAsideFile(), sessionFile().getSiblingFile ("Groove Lathe.session.crashed"));
    EXPECT_EQ (notices.getDetails(), juce::StringArray ("It was moved to " + keeper.getSetAsideFile().getFullPathName()));
    EXPECT_TRUE (bytesOf (keeper.getSetAsideFile()) == kept);
    EXPECT_EQ (next.processor.getCurrentPresetName(), juce::String());
    EXPECT_FLOAT_EQ (next.processor.getParam (GrooveLatheProc::thruLoParam)->getCurrentValue(), fresh);
    EXPECT_EQ (sessionFilesInFolder(), juce::StringArray ("Groove Lathe.session.crashed"));

    // A damaged marker (a death as it was being written) counts the same.
    ASSERT_TRUE (sessionFile().replaceWithData (kept.getData(), kept.getSize()));
    ASSERT_TRUE (keeper.getRestoringMarker().create().wasOk());
    EXPECT_EQ (SessionKeeper (sessionFile()).restore (next.processor), SessionKeeper::Outcome::setAside);
    EXPECT_FALSE (sessionFile().exists());
}
