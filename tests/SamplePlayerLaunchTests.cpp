// Launching a sample player: MIDI-learned launches keep their place in the block (with and without
// the master's oversampling), the launch velocity belongs to one-shot voices only, a launch or an
// arm makes the player the active one, and Play while stacking ends the stack with its buttons.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "PlayerRig.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"

using namespace playertest;

namespace
{
    constexpr int launchNote = 60;

    /** Learns the note on the player's "Launch". */
    void learnLaunch (SamplePlayer& player)
    {
        player.getParam (SamplePlayer::launchParam)
              ->addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, launchNote, (juce::uint8) 100), juce::String()));
    }

    juce::MidiBuffer launchAt (int sample)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, launchNote, (juce::uint8) 127), sample);
        return midi;
    }

    /** The first sample of the first channel that is not silent, -1 for none. */
    int firstSound (const juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (b.getSample (0, i) != 0.0f)
                return i;

        return -1;
    }
}

//==============================================================================
TEST (SamplePlayerLaunch, LearnedLaunchSoundsAtItsEventsSample)
{
    for (int offset : { 0, 300, 450 })
    {
        SCOPED_TRACE (offset);
        PlayerRig rig (bar);
        learnLaunch (rig.player);

        juce::AudioBuffer<float> io (2, block);
        io.clear();
        auto midi = launchAt (offset);
        rig.transport.moveTo (0);
        processAsHost (rig.player, io, midi);

        juce::AudioBuffer<float> bus (2, block);
        bus.clear();
        rig.player.mixInto (bus);

        // Silent up to the event; the voice's first sample leaves the reset reader at zero.
        const int first = firstSound (bus);
        EXPECT_GE (first, offset);
        EXPECT_LE (first, offset + 1);
        EXPECT_FLOAT_EQ (rig.player.getPlayPosition(), (float) (block - offset));
    }
}

TEST (SamplePlayerLaunch, LearnedLaunchThroughTheEngineKeepsItsSampleAtEveryOversampling)
{
    // Below 96 kHz the master runs at twice the host's rate, at 96 kHz at the host's own.
    struct Case { double rate; int factor; };

    for (const auto c : { Case { 48000.0, 2 }, Case { 96000.0, 1 } })
    {
        for (int offset : { 0, 300, 450 })
        {
            SCOPED_TRACE (juce::String (c.rate) + " Hz, offset " + juce::String (offset));

            std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
            auto& engine = dynamic_cast<GrooveLatheProc&> (*created);
            TestTransport transport (c.rate, 120.0);
            engine.setPlayHead (&transport);
            engine.prepareToPlay (c.rate, block);
            ASSERT_EQ (engine.getOversamplingFactor(), c.factor);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! engine.isLoading(); }));

            auto& player = *engine.getPlayer (0);
            const auto clip = writeConstantClip ((int) c.rate, 0.5f);
            ASSERT_TRUE (player.loadFileNow (clip));
            learnLaunch (player);

            juce::AudioBuffer<float> io (2, block);
            io.clear();
            auto midi = launchAt (offset);
            transport.moveTo (0);
            {
                const juce::ScopedLock sl (engine.getCallbackLock());
                engine.processBlock (io, midi);
            }

            // The voice began at the event's place: it has played the rest of the block, counted
            // in the engine's (oversampled) samples.
            EXPECT_TRUE (player.isPlaying());
            EXPECT_FLOAT_EQ (player.getPlayPosition(), (float) (c.factor * (block - offset)));

            engine.releaseResources();
            clip.deleteFile();
        }
    }
}

TEST (SamplePlayerLaunch, VelocitySetsTheLevelOfOneShotsOnly)
{
    // A soft launch (velocity 0.5 gives 0.3035) in each mode; a clip over a minute is a track.
    struct Case { SamplePlayer::PlayMode mode; int clipSamples; float expectedGain; };
    const Case cases[] = {
        { SamplePlayer::OneShot, 2 * bar,            0.3035f },
        { SamplePlayer::Gated,   2 * bar,            0.3035f },
        { SamplePlayer::Loop,    2 * bar,            1.0f },
        { SamplePlayer::Track,   (int) (61 * rate),  1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.mode);
        PlayerRig rig (c.clipSamples);
        rig.player.setPlayMode (c.mode);
        rig.player.applyPlayModeForLength();
        ASSERT_EQ (rig.player.getPlayMode(), (int) c.mode);

        rig.player.trigger (0, 0.5f, false);
        rig.run();

        EXPECT_NEAR (rig.player.getVelocityGain(), c.expectedGain, 0.001f);
    }

    // A loud one-shot followed by a switch to Loop: the loop does not keep the one-shot's level.
    PlayerRig rig (2 * bar);
    rig.player.trigger (0, 0.5f, false);
    rig.run();
    rig.player.setPlayMode (SamplePlayer::Loop);
    rig.player.trigger (0, 0.5f, false);
    rig.run();
    EXPECT_FLOAT_EQ (rig.player.getVelocityGain(), 1.0f);
}

TEST (SamplePlayerLaunch, LaunchAndArmMakeThePlayerTheActiveOne)
{
    for (auto mode : { SamplePlayer::OneShot, SamplePlayer::Loop })
    {
        SCOPED_TRACE ((int) mode);
        PlayerRig rig (bar);
        rig.player.setPlayMode (mode);

        SamplePlayer other;
        auto shared = MySharedData::getInstance();
        shared->setActiveProcessor (&other);

        // "Play" pressed from the editor; the press is acted on in the next block.
        rig.player.getParam (SamplePlayer::playParam)->setNormalisedValue (1.0f, false);
        rig.run();
        testhelpers::pumpMessages (20);

        EXPECT_EQ (shared->getActiveProcessor(), &rig.player);
        EXPECT_EQ (SamplePlayer::getSelected(), &rig.player);

        if (mode == SamplePlayer::Loop)
            EXPECT_TRUE (rig.player.isLoopArmed());
        else
            EXPECT_TRUE (rig.player.isPlaying());

        shared->setActiveProcessor (nullptr);
    }
}

TEST (SamplePlayerLaunch, PlayWhileStackingEndsTheStackAndItsButtons)
{
    PlayerRig rig (bar);
    auto* record = rig.player.getParam (SamplePlayer::recordParam);
    auto* stack = rig.player.getParam (SamplePlayer::stackParam);

    rig.player.trigger (0, 1.0f, false);
    rig.run();
    rig.player.setStacking (true, true);
    ASSERT_TRUE (rig.player.isStacking());
    ASSERT_EQ (record->getNormalisedValue(), 1.0f);
    ASSERT_EQ (stack->getNormalisedValue(), 1.0f);

    rig.player.getParam (SamplePlayer::playParam)->setNormalisedValue (1.0f, false);
    rig.run();
    testhelpers::pumpMessages (20);

    EXPECT_FALSE (rig.player.isStacking());
    EXPECT_EQ (record->getNormalisedValue(), 0.0f);
    EXPECT_EQ (stack->getNormalisedValue(), 0.0f);
}
