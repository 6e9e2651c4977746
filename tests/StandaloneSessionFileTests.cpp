// The session file of the standalone program (SessionKeeper) without the program around it: what
// a quit keeps and the next start gives back to the processor, what a missing, damaged or foreign
// file does (a fresh start, said when a file was there; the file kept aside, never overwritten),
// and that the file is only ever replaced whole, also with two writers at once.

#include <gtest/gtest.h>

#include "DrumLoopRig.h"
#include "NoticeRecorder.h"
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
#include <thread>

namespace
{
    juce::File sessionFile()
    {
        return SessionKeeper::fileFor (MySharedData::programSettingsName);
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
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

            // Kept aside as it was.
            EXPECT_EQ (keeper.getSetAsideFile(), sessionFile().getSiblingFile ("Groove Lathe.session.unreadable"));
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

    SessionKeeper keeper (sessionFile());
    const auto outcome = keeper.restore (rig.processor);

    if (appendOnly)
        std::system (("chattr -a " + quoted).c_str());
    else
        folder.setReadOnly (false);

    EXPECT_EQ (outcome, SessionKeeper::Outcome::unreadable);
    EXPECT_EQ (keeper.getSetAsideFile(), juce::File());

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
