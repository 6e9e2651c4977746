/*
 * Changes a sample player's parameters the way a host or controller would and checks the effect on
 * cues, triggers, recording, stacking, tempo lock and the effects chain behind the player.
 * Parameter writes reach the listeners on the calling thread, so an expectation placed right after
 * one sees what was done at once. Work that belongs to the message thread shows up after
 * testhelpers pumps messages. Many tests first write "Resync" as 0 and then look for 1, because a
 * resync sets it back and so leaves a trace. The last parts cover the chain's proxy parameters,
 * its plug-ins' play head and the holder that insets a page.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "PlayerRig.h"
#include "StandInPlugin.h"

#include "engine/SamplePlayer.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "effects/PluginReferencer.h"
#include "effects/SamplePlayerEffectsHost.h"
#include "framework/MySharedData.h"
#include "ui/SimpleHolder.h"

#include <thread>

namespace
{
    using namespace playertest;

    /** A player whose parameters are changed as the host, MIDI learn or the editor change them. */
    struct Rig : public PlayerRig
    {
        // With clipSamples at 0 the player starts without a clip, which the "Record" and "Measure
        // Length Base" tests depend on. The 0.5f is the level the chain test later expects at the
        // output. playerIndex counts from 0.
        explicit Rig (int clipSamples = 0, int playerIndex = 0)
            : PlayerRig (clipSamples, 0.5f, playerIndex)
        {
        }

        MidiParam& param (int i)            { return *player.getParam (i); }

        /** A change as the host, MIDI learn or the editor makes it: value set, listeners told. */
        void set (int i, float normalised)
        {
            // JUCE stores the value and then calls the listeners synchronously, even if the value
            // has not changed. The thread that calls set() is therefore the thread the player's
            // reaction starts on.
            static_cast<juce::AudioProcessorParameter&> (param (i)).setValueNotifyingHost (normalised);
        }

        /** The same change made on another thread (standing in for the audio thread). */
        void setFromOtherThread (int i, float normalised)
        {
            std::thread t ([this, i, normalised] { set (i, normalised); });
            // Joining here means the listeners have returned before the test goes on. The caller
            // pumps no messages while it waits, so anything handed to the message thread is still
            // pending when the next expectation runs.
            t.join();
        }

        // Counts matching entries in the player's request list. It shows how often something
        // happened, which the state cannot: a player reset twice looks the same as one reset once.
        int countRequests (SamplePlayer::Request::Kind kind) const
        {
            int n = 0;
            for (auto& r : player.getRequests())
                if (r.kind == kind)
                    ++n;
            return n;
        }
    };

    /** Stand-in plug-in: multiplies the block by -1. */
    struct InvertingEffect : public StandInPlugin
    {
        InvertingEffect() : StandInPlugin ("Inverter", 4712, "inverter") {}

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            ++blocks;
            buffer.applyGain (-1.0f);
        }

        // Tells a plug-in that was not called from one whose output was faded away. The output
        // samples alone look the same in both cases.
        std::atomic<int> blocks { 0 };
    };

    // Puts an inverter into slot 0, so the chain needs a slot there. The pointer is taken before
    // the move, which empties the unique_ptr. It does not own the plug-in and is valid only as
    // long as the slot keeps the instance.
    InvertingEffect* installInverter (EffectsHost& host)
    {
        auto effect = std::make_unique<InvertingEffect>();
        auto* raw = effect.get();
        host.getSlot (0)->getEffect()->setInstance (std::move (effect), "Test-Inverter-4712");
        return raw;
    }
}

//==============================================================================
TEST (SamplePlayerAdaptor, ClearCueButtonsClearTheirCueOnlyAtExactlyOne)
{
    for (int n = 0; n < CueControl::numCues; ++n)
    {
        // A fresh player for each n, so a cue cleared in an earlier round cannot disturb the check
        // that the others are untouched.
        Rig rig;
        // Moves the cue off its starting value of n * 0.125, so the checks below follow a value
        // this test has set.
        rig.player.setCue (n, 0.3f);

        // Anything but a full press leaves the cue alone.
        rig.set (SamplePlayer::clearCue1Param + n, 0.5f);
        EXPECT_FLOAT_EQ (rig.player.getCues().getCue (n), 0.3f) << n;

        // A cleared cue reads -1, which cannot be confused with a cue at the very start of the
        // clip, position 0.
        rig.set (SamplePlayer::clearCue1Param + n, 1.0f);
        EXPECT_FLOAT_EQ (rig.player.getCues().getCue (n), -1.0f) << n;

        // Only that cue: the others keep i * 0.125.
        for (int other = 0; other < CueControl::numCues; ++other)
        {
            if (other != n)
            {
                EXPECT_FLOAT_EQ (rig.player.getCues().getCue (other), (float) other * 0.125f) << n << " " << other;
            }
        }
    }

    // The third clear-cue parameter (index 16) clears cue 2, counted from 0.
    Rig rig;
    // The literal index pins the parameter order. The loop above uses the enum and would still
    // pass if the parameters were renumbered; this line would not.
    rig.set (16, 1.0f);
    EXPECT_FLOAT_EQ (rig.player.getCues().getCue (2), -1.0f);
    EXPECT_FLOAT_EQ (rig.player.getCues().getCue (1), 0.125f);
}

TEST (SamplePlayerAdaptor, StopQueuesAStopAtOffsetZeroForAnyValue)
{
    for (float v : { 1.0f, 0.0f, 0.3f })
    {
        // Each value gets its own player, so a stop left from the previous round cannot add to the
        // count of one.
        Rig rig (bar);
        rig.set (SamplePlayer::stopParam, v);

        const auto& pending = rig.player.collectPendingTriggers();
        // An ASSERT, because the lines below index pending[0] and must not run on an empty list.
        ASSERT_EQ (pending.size(), 1) << v;
        EXPECT_TRUE (pending[0].isStop);
        EXPECT_FLOAT_EQ (pending[0].blockOffset, 0.0f);
        EXPECT_FLOAT_EQ (pending[0].gain, 0.0f);
    }

    // From another thread too, and at once: stopping is lock-free.
    Rig rig (bar);
    rig.setFromOtherThread (SamplePlayer::stopParam, 1.0f);
    // No messages are pumped before this, so the stop must already have been queued by the other
    // thread itself.
    const auto& pending = rig.player.collectPendingTriggers();
    ASSERT_EQ (pending.size(), 1);
    EXPECT_TRUE (pending[0].isStop);
}

TEST (SamplePlayerAdaptor, RecordStartsARecordingWithoutAClipAndStacksOnAClip)
{
    {
        // No clip: "Record" on starts a one-bar recording.
        Rig rig;
        ASSERT_FALSE (rig.player.isClipReady());
        rig.set (SamplePlayer::recordParam, 1.0f);
        EXPECT_TRUE (rig.player.isRecording());
        // The clip has its full one-bar length as soon as recording starts, before a block has
        // been run.
        EXPECT_EQ (rig.player.getClipLength(), bar);
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::recordParam).getNormalisedValue(), 1.0f);

        // Pressed again while recording it ends the take (outside Loop mode at once).
        for (int i = 0; i < 10; ++i)
            rig.run();
        rig.set (SamplePlayer::recordParam, 0.0f);
        EXPECT_FALSE (rig.player.isRecording());
        // Ending the take sets the length to what was actually run, ten blocks, in place of the
        // bar reserved at the start.
        EXPECT_EQ (rig.player.getClipLength(), 10 * block);
    }
    {
        // No clip and "Record" off: nothing.
        Rig rig;
        rig.set (SamplePlayer::recordParam, 0.0f);
        EXPECT_FALSE (rig.player.isRecording());
        EXPECT_FALSE (rig.player.isStacking());
    }
    {
        // A clip: "Record" turns stacking on from the play position, with "Stack" following.
        Rig rig (bar);
        rig.player.trigger (0, 1.0f, false);
        for (int i = 0; i < 5; ++i)
            rig.run();
        // The position has to have left 0, or the comparison of write and play position below
        // would pass without proving anything.
        ASSERT_GT (rig.player.getPlayPosition(), 0.0f);

        rig.set (SamplePlayer::recordParam, 1.0f);
        EXPECT_FALSE (rig.player.isRecording());
        EXPECT_TRUE (rig.player.isStacking());
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::stackParam).getNormalisedValue(), 1.0f);
        // No block is run between the switch and this line. The write position must have been
        // taken from the play position exactly, so the comparison needs no tolerance.
        EXPECT_DOUBLE_EQ (rig.player.getRecordPosition(), (double) rig.player.getPlayPosition());

        // "Record" and "Stack" show the same state here, so switching one off must also switch the
        // other off.
        rig.set (SamplePlayer::recordParam, 0.0f);
        EXPECT_FALSE (rig.player.isStacking());
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::stackParam).getNormalisedValue(), 0.0f);
    }
}

TEST (SamplePlayerAdaptor, StackTurnsStackingOnAndOffWithoutMovingTheWritePosition)
{
    Rig rig (bar);
    rig.player.trigger (0, 1.0f, false);
    for (int i = 0; i < 5; ++i)
        rig.run();

    // Unlike "Record", which moves the write position to the play position, "Stack" carries on
    // from where writing last stood. The value is read before the switch, with no block run in
    // between.
    const double before = rig.player.getRecordPosition();
    rig.set (SamplePlayer::stackParam, 1.0f);
    EXPECT_TRUE (rig.player.isStacking());
    EXPECT_DOUBLE_EQ (rig.player.getRecordPosition(), before);
    EXPECT_FLOAT_EQ (rig.param (SamplePlayer::recordParam).getNormalisedValue(), 1.0f);

    rig.set (SamplePlayer::stackParam, 0.0f);
    EXPECT_FALSE (rig.player.isStacking());
}

TEST (SamplePlayerAdaptor, ClearResetsThePlayerOnceAndSpringsBack)
{
    Rig rig (bar);
    rig.player.trigger (0, 1.0f, false);
    rig.run();
    ASSERT_EQ (rig.player.getPlayState(), SamplePlayer::Playing);

    rig.set (SamplePlayer::clearParam, 1.0f);
    // The parameter returns to 0 by itself during the call, so the button is ready for another
    // press without a release.
    EXPECT_FLOAT_EQ (rig.param (SamplePlayer::clearParam).getNormalisedValue(), 0.0f);
    EXPECT_FALSE (rig.player.isClipReady());
    EXPECT_EQ (rig.player.getPlayState(), SamplePlayer::Idle);
    EXPECT_EQ (rig.countRequests (SamplePlayer::Request::resetRequest), 1);

    // Its release does nothing more.
    rig.set (SamplePlayer::clearParam, 0.0f);
    EXPECT_EQ (rig.countRequests (SamplePlayer::Request::resetRequest), 1);
}

TEST (SamplePlayerAdaptor, ResyncActsOnlyWhenItComesBackOnThroughThePlayMode)
{
    // A resync puts speed back to 0, freq to 1 and "Resync" to 1. Without one they stay at the 5,
    // 2 and 0 written by the test.
    struct Case { bool syncLock; bool expectResync; };

    for (auto c : { Case { true, true }, Case { false, false } })
    {
        Rig rig (bar);
        rig.param (SamplePlayer::syncLockParam).setNormalisedValue (c.syncLock ? 1.0f : 0.0f, false);
        rig.param (SamplePlayer::resyncParam).setNormalisedValue (1.0f, false);
        rig.param (SamplePlayer::speedParam).setValueInUnits (5.0f);
        rig.param (SamplePlayer::freqParam).setValueInUnits (2.0f);
        // Makes sure the setup itself has not caused a resync, which would have put speed back to
        // 0 and left nothing to observe.
        ASSERT_FLOAT_EQ (rig.param (SamplePlayer::speedParam).getCurrentValue(), 5.0f);

        // Turned on it resyncs, which does nothing since the value is already 1.
        rig.set (SamplePlayer::resyncParam, 1.0f);
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::speedParam).getCurrentValue(), 5.0f);
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::freqParam).getCurrentValue(), 2.0f);

        // Turned off the play mode is applied again; with "Sync Lock" that resyncs once.
        rig.set (SamplePlayer::resyncParam, 0.0f);
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::speedParam).getCurrentValue(), c.expectResync ? 0.0f : 5.0f) << c.syncLock;
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::freqParam).getCurrentValue(), c.expectResync ? 1.0f : 2.0f) << c.syncLock;
        // The test has just written 0. Reading 1 with "Sync Lock" on means the resync set it back;
        // without the lock the 0 stays.
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::resyncParam).getNormalisedValue(), c.expectResync ? 1.0f : 0.0f) << c.syncLock;
    }
}

TEST (SamplePlayerAdaptor, TransportParametersReapplyThePlayMode)
{
    // With "Sync Lock" on, applying the play mode resyncs, which sets "Resync" back to 1.
    for (int index : { (int) SamplePlayer::tempoParam, (int) SamplePlayer::pitchSemisParam, (int) SamplePlayer::speedParam })
    {
        Rig rig (bar);
        // Starting from 0, a 1 afterwards can come only from a resync. "Sync Lock" is not touched
        // here, so the test relies on it being on in a new player.
        rig.param (SamplePlayer::resyncParam).setNormalisedValue (0.0f, false);
        rig.set (index, 0.7f);
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::resyncParam).getNormalisedValue(), 1.0f) << index;
    }
}

TEST (SamplePlayerAdaptor, SyncLockResyncsAndLocksOnlyInLoopMode)
{
    struct Case { int mode; bool expectLocked; };

    for (auto c : { Case { SamplePlayer::Loop, true }, Case { SamplePlayer::OneShot, false } })
    {
        Rig rig (2 * bar);
        // Both are switched off before the play mode is set. Otherwise applying Loop mode would
        // resync at once and take the 3 semitones back to 0 before the real check.
        rig.param (SamplePlayer::syncLockParam).setNormalisedValue (0.0f, false);
        rig.param (SamplePlayer::resyncParam).setNormalisedValue (0.0f, false);
        rig.param (SamplePlayer::pitchSemisParam).setValueInUnits (3.0f);   // no resync: not locked
        rig.player.setPlayMode (c.mode);
        ASSERT_FLOAT_EQ (rig.param (SamplePlayer::pitchSemisParam).getCurrentValue(), 3.0f);

        rig.set (SamplePlayer::syncLockParam, 1.0f);

        for (int index : { (int) SamplePlayer::tempoParam, (int) SamplePlayer::pitchSemisParam, (int) SamplePlayer::speedParam })
            EXPECT_EQ (rig.param (index).getValueObject()->isActive(), ! c.expectLocked) << c.mode << " " << index;

        // In Loop mode the lock's resync takes the pitch from 3 back to 0. In OneShot mode nothing
        // is locked and the 3 remains.
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::pitchSemisParam).getCurrentValue(), c.expectLocked ? 0.0f : 3.0f) << c.mode;

        if (c.expectLocked)
        {
            // A 2-bar clip over "Measure Length Base" 1 bar plays at twice the rate.
            EXPECT_NEAR (rig.param (SamplePlayer::tempoParam).getCurrentValue(), 2.0f, 0.01f);
        }
    }
}

TEST (SamplePlayerAdaptor, MeasureLengthSetsTheLoopLengthOnlyForAReadyClip)
{
    {
        // A 2-bar clip in Loop mode, locked: 4 bars make it play at half its rate.
        Rig rig (2 * bar);
        rig.player.setPlayMode (SamplePlayer::Loop);
        // Written after setPlayMode, because applying Loop mode while locked can itself set
        // "Resync" to 1 and hide what the measure length does.
        rig.param (SamplePlayer::resyncParam).setNormalisedValue (0.0f, false);

        auto& bars = rig.param (SamplePlayer::measureLengthParam);
        // set() takes a normalised value, so the 4 bars are converted through the parameter's own
        // range.
        rig.set (SamplePlayer::measureLengthParam, bars.convertTo0to1 (4.0f));
        EXPECT_NEAR (bars.getCurrentValue(), 4.0f, 0.01f);
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::resyncParam).getNormalisedValue(), 1.0f);
        EXPECT_NEAR (rig.param (SamplePlayer::tempoParam).getCurrentValue(), 0.5f, 0.01f);
    }
    {
        // No clip: the value is kept, nothing else happens.
        Rig rig;
        rig.player.setPlayMode (SamplePlayer::Loop);
        rig.param (SamplePlayer::resyncParam).setNormalisedValue (0.0f, false);

        auto& bars = rig.param (SamplePlayer::measureLengthParam);
        rig.set (SamplePlayer::measureLengthParam, bars.convertTo0to1 (4.0f));
        // Still 0, so no resync took place: without a clip there is no length to fit into the 4
        // bars.
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::resyncParam).getNormalisedValue(), 0.0f);
    }
}

//==============================================================================
TEST (SamplePlayerAdaptor, ChangesFromOtherThreadsActOnTheMessageThread)
{
    {
        // "Clear": nothing on the calling thread; the message thread resets once and springs back,
        // even when the release arrives before the hand-over runs.
        Rig rig (bar);
        rig.setFromOtherThread (SamplePlayer::clearParam, 1.0f);
        // When the message thread gets its turn the parameter already reads 0. The press has to be
        // remembered when it arrives, since reading the parameter later would miss it.
        rig.setFromOtherThread (SamplePlayer::clearParam, 0.0f);
        EXPECT_TRUE (rig.player.isClipReady());
        EXPECT_EQ (rig.countRequests (SamplePlayer::Request::resetRequest), 0);

        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.player.isClipReady(); }, 3000));
        // The wait above ends with the first reset. Pumping a little longer gives a wrongly queued
        // second one the chance to show in the count.
        testhelpers::pumpMessages (20);
        EXPECT_EQ (rig.countRequests (SamplePlayer::Request::resetRequest), 1);
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::clearParam).getNormalisedValue(), 0.0f);
    }
    {
        // "Record" without a clip: the recording (which allocates the clip) starts later.
        Rig rig;
        rig.setFromOtherThread (SamplePlayer::recordParam, 1.0f);
        EXPECT_FALSE (rig.player.isRecording());
        // The length is still 0, so no clip memory was set up on the calling thread.
        EXPECT_EQ (rig.player.getClipLength(), 0);

        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.isRecording(); }, 3000));
        EXPECT_EQ (rig.player.getClipLength(), bar);
    }
    {
        // "Sync Lock" in Loop mode and "Measure Length Base".
        Rig rig (2 * bar);
        rig.player.setPlayMode (SamplePlayer::Loop);
        rig.param (SamplePlayer::syncLockParam).setNormalisedValue (0.0f, false);
        rig.param (SamplePlayer::resyncParam).setNormalisedValue (0.0f, false);

        rig.setFromOtherThread (SamplePlayer::syncLockParam, 1.0f);
        // The tempo is still unlocked and "Resync" still 0: the other thread has stored the value
        // but locked nothing yet.
        EXPECT_TRUE (rig.param (SamplePlayer::tempoParam).getValueObject()->isActive());
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::resyncParam).getNormalisedValue(), 0.0f);

        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.param (SamplePlayer::tempoParam).getValueObject()->isActive(); }, 3000));
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::resyncParam).getNormalisedValue(), 1.0f);

        // Cleared again, so that the wait below ends because of the measure length and not because
        // of the earlier "Sync Lock" change.
        rig.param (SamplePlayer::resyncParam).setNormalisedValue (0.0f, false);
        auto& bars = rig.param (SamplePlayer::measureLengthParam);
        rig.setFromOtherThread (SamplePlayer::measureLengthParam, bars.convertTo0to1 (4.0f));
        EXPECT_FLOAT_EQ (rig.param (SamplePlayer::resyncParam).getNormalisedValue(), 0.0f);

        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rig.param (SamplePlayer::resyncParam).getNormalisedValue() == 1.0f; }, 3000));
        EXPECT_NEAR (rig.param (SamplePlayer::tempoParam).getCurrentValue(), 0.5f, 0.01f);
    }
    {
        // "Clear Cue" stores one float: it acts at once on the calling thread.
        Rig rig;
        rig.setFromOtherThread (SamplePlayer::clearCue1Param + 5, 1.0f);
        // Checked without pumping, so a clear that was handed over to the message thread would
        // fail here.
        EXPECT_FLOAT_EQ (rig.player.getCues().getCue (5), -1.0f);
    }
}

TEST (SamplePlayerAdaptor, APlayerGoneBeforeTheHandOverRunsIsLeftAlone)
{
    {
        // The inner scope destroys the player while both hand-overs are still queued. Pumping
        // afterwards delivers them to a player that no longer exists, and the test passes if
        // nothing touches it.
        Rig rig (bar);
        rig.setFromOtherThread (SamplePlayer::clearParam, 1.0f);
        rig.setFromOtherThread (SamplePlayer::recordParam, 1.0f);
    }

    testhelpers::pumpMessages (50);
    SUCCEED();
}

TEST (SamplePlayerAdaptor, ChainChangesDoNotCancelThePlayersHandOvers)
{
    Rig rig (bar);
    auto* chain = rig.player.getEffectsHost();
    ASSERT_NE (chain, nullptr);

    // The chain's change message is delivered before the reset handed over by another thread.
    chain->addSlot();
    std::thread t ([&] { rig.player.resetPlayback(); });
    t.join();

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.player.isClipReady(); }, 3000));
}

//==============================================================================
TEST (SamplePlayerEffectsHost, ProxiesMirrorThePlayersParametersBothWays)
{
    Rig rig (0, 3);
    auto* chain = dynamic_cast<SamplePlayerEffectsHost*> (rig.player.getEffectsHost());
    ASSERT_NE (chain, nullptr);
    EXPECT_EQ (chain->getPlayer(), &rig.player);

    // With index 3 the internal name counts from 0, while the displayed text counts from 1.
    EXPECT_EQ (chain->getName(), "Sampler3");
    EXPECT_EQ (chain->getDisplayText(), "Sampler 4");

    // Guards the loop below, which uses the same index on both lists.
    ASSERT_EQ (chain->getNumParams(), SamplePlayer::numPlayerParams);
    ASSERT_EQ (rig.player.getNumParams(), SamplePlayer::numPlayerParams);

    for (int i = 0; i < SamplePlayer::numPlayerParams; ++i)
    {
        auto* proxy = chain->getParam (i);
        auto& source = rig.param (i);
        EXPECT_EQ (proxy->getName (100), source.getName (100)) << i;
        // The same object, not just an equal value. A change on either side is therefore visible
        // on the other with no copying between them.
        EXPECT_EQ (proxy->getValueObject(), source.getValueObject()) << i;
        EXPECT_EQ (proxy->buttonMode, source.buttonMode) << i;
    }

    // Fixed indices and names at the start, middle and end catch a shift in the order that the
    // loop would miss, since it compares the two lists only with each other.
    EXPECT_EQ (chain->getParam (0)->getName (100), "Launch");
    EXPECT_EQ (chain->getParam (16)->getName (100), "Clear Cue3");
    EXPECT_EQ (chain->getParam (41)->getName (100), "Sync Lock");

    // The player's change shows on the proxy, the proxy's on the player.
    auto& decay = rig.param (SamplePlayer::stackDecayParam);
    decay.setValueInUnits (20.0f);
    EXPECT_NEAR (chain->getParam (SamplePlayer::stackDecayParam)->getCurrentValue(), 20.0f, 0.01f);

    chain->getParam (SamplePlayer::sliceOffsetParam)->setNormalisedValue (0.25f, false);
    EXPECT_FLOAT_EQ (rig.param (SamplePlayer::sliceOffsetParam).getNormalisedValue(), 0.25f);
}

TEST (SamplePlayerEffectsHost, OffersThePlayersTabsAndShowsThePlayer)
{
    Rig first (0, 0), second (0, 1);
    auto* chain = first.player.getEffectsHost();
    ASSERT_NE (chain, nullptr);

    EXPECT_EQ (chain->getTabNames(),
               juce::StringArray ({ "Mixing", "Transport", "Tempo & Key", "Cues", "Effects Rack", "ADSR" }));

    // The "ADSR" tab (the sixth) shows the envelope; there is no page past the tabs.
    std::unique_ptr<juce::Component> envelope (chain->createTabComponent (5));
    EXPECT_NE (envelope, nullptr);
    EXPECT_EQ (chain->createTabComponent (7), nullptr);

    // The second player takes over first, so the refresh has to make a visible change. The two
    // players can compete because they share the same active-processor setting.
    second.player.claimActiveProcessor();
    ASSERT_EQ (first.player.shared->getActiveProcessor(), &second.player);
    chain->refreshEditor();
    EXPECT_EQ (first.player.shared->getActiveProcessor(), &first.player);
}

TEST (SamplePlayerEffectsHost, TheChainRunsInThePlayersRoad)
{
    Rig rig (bar);
    auto* chain = rig.player.getEffectsHost();
    ASSERT_NE (chain, nullptr);

    rig.player.trigger (0, 1.0f, false);
    for (int i = 0; i < 5; ++i)
        rig.run();

    // An empty chain passes the voice unchanged.
    EXPECT_NEAR (rig.run().getSample (0, block - 1), 0.5f, 1.0e-4f);

    auto* inverter = installInverter (*chain);
    // Prepared after the plug-in is in its slot, so the chain is set up for the rig's rate and
    // block size with the new instance in place.
    chain->prepareToPlay (rate, block);

    // Once the slot has faded in, the voice leaves the player inverted.
    for (int i = 0; i < 20; ++i)
        rig.run();
    EXPECT_GT (inverter->blocks.load(), 0);
    // The voice's 0.5 times -1 gives -0.5. The last sample of the block is read after twenty
    // blocks, when the fade-in is over.
    EXPECT_NEAR (rig.run().getSample (0, block - 1), -0.5f, 1.0e-4f);

    // Switched off (and faded), the block passes untouched again.
    chain->fxEnable.setValueInUnits (0.0f);
    for (int i = 0; i < 10; ++i)
        rig.run();
    // Read after the fade-out. One more block must leave the count as it is, which shows that a
    // switched-off chain does not call the plug-in at all.
    const int blocksWhenOff = inverter->blocks.load();
    EXPECT_NEAR (rig.run().getSample (0, block - 1), 0.5f, 1.0e-4f);
    EXPECT_EQ (inverter->blocks.load(), blocksWhenOff);
}

TEST (SamplePlayerEffectsHost, HostedPluginsGetThePlayersPlayHead)
{
    {
        // A plug-in loaded later receives it once the chain reports the change.
        Rig rig;
        auto* inverter = installInverter (*rig.player.getEffectsHost());
        // The play head arrives through the chain's change message, so messages have to be pumped
        // before the plug-in has it.
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return inverter->getPlayHead() == &rig.transport; }, 3000));
    }
    {
        // A new play head reaches the plug-ins at once.
        Rig rig;
        auto* inverter = installInverter (*rig.player.getEffectsHost());
        TestTransport other { rate, 90.0 };
        rig.player.setPlayHead (&other);
        EXPECT_EQ (inverter->getPlayHead(), &other);
        // The change message from the install is delivered now. It must hand out the new play head
        // and not bring back the rig's own transport.
        testhelpers::pumpMessages (20);
        EXPECT_EQ (inverter->getPlayHead(), &other);
    }
}

//==============================================================================
TEST (SimpleHolder, InsetsItsPageAndDeletesIt)
{
    auto* page = new juce::Component();
    page->setSize (200, 100);
    // A SafePointer turns null when its component is deleted, so the test can check the deletion
    // without touching freed memory.
    juce::Component::SafePointer<juce::Component> watch (page);

    {
        // The holder takes ownership of the page and its starting size from it, so the test must
        // not delete the page itself.
        SimpleHolder holder (page);
        EXPECT_EQ (holder.getContent(), page);
        EXPECT_EQ (page->getParentComponent(), &holder);
        EXPECT_TRUE (page->isVisible());
        EXPECT_EQ (holder.getWidth(), 200);
        EXPECT_EQ (holder.getHeight(), 100);
        // A margin of 4 on each side: 200 - 8 = 192 wide and 100 - 8 = 92 high.
        EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (4, 4, 192, 92));

        holder.setSize (300, 50);
        EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (4, 4, 292, 42));

        // Smaller than the two margins together: 6 - 8 would be -2, so width and height stop at 0
        // and do not go negative.
        holder.setSize (6, 6);
        EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (4, 4, 0, 0));
    }

    // The holder has gone out of scope and has deleted its page along with itself.
    EXPECT_EQ (watch.getComponent(), nullptr);
}
