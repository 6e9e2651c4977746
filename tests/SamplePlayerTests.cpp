#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "PlayerRig.h"
#include "engine/SamplePlayer.h"
#include "engine/LoopRecordHelper.h"
#include "framework/MySharedData.h"

using namespace playertest;

//==============================================================================
TEST (SamplePlayer, VelocityGainFollowsTheFifthRootLaw)
{
    struct Case { float velocity, gain; };
    // 10^((v^(1/5) × 80 − 80) / 20), worked out by hand.
    const Case cases[] = { { 1.0f, 1.0f }, { 0.5f, 0.3035f }, { 0.0f, 0.0001f } };

    for (auto c : cases)
        EXPECT_NEAR (SamplePlayer::gainFromVelocity (c.velocity), c.gain, c.gain * 0.01f) << c.velocity;
}

TEST (SamplePlayer, TransportSwitchesCarryTheLookAndFeelsIcons)
{
    auto shared = MySharedData::getInstance();
    shared->installStyleSheet();
    SamplePlayer player;

    auto icon = [&] (int index)     { return player.getParam (index)->getValueObject()->icon; };
    auto offIcon = [&] (int index)  { return player.getParam (index)->getValueObject()->offIcon; };

    // With an icon and an off icon; "Launch" and "Play" share theirs.
    for (int index : { (int) SamplePlayer::launchParam, (int) SamplePlayer::playParam, (int) SamplePlayer::recordParam,
                       (int) SamplePlayer::stopParam })
    {
        EXPECT_FALSE (icon (index).isEmpty()) << index;
        EXPECT_FALSE (offIcon (index).isEmpty()) << index;
    }

    EXPECT_EQ (icon (SamplePlayer::launchParam), icon (SamplePlayer::playParam));
    EXPECT_EQ (offIcon (SamplePlayer::launchParam), offIcon (SamplePlayer::playParam));
    EXPECT_NE (icon (SamplePlayer::stopParam), icon (SamplePlayer::playParam));

    // With one icon.
    for (int index : { (int) SamplePlayer::stackParam, (int) SamplePlayer::sliceTriggerParam, (int) SamplePlayer::syncLockParam })
    {
        EXPECT_FALSE (icon (index).isEmpty()) << index;
        EXPECT_TRUE (offIcon (index).isEmpty()) << index;
    }

    // The rest draw none.
    for (int index : { (int) SamplePlayer::clearParam, (int) SamplePlayer::cue1Param, (int) SamplePlayer::tempoParam })
        EXPECT_TRUE (icon (index).isEmpty()) << index;
}

TEST (SamplePlayer, StartsCloserThanATenthOfASampleCollapse)
{
    SamplePlayer player;
    player.queueStart (0.0, 10.0, 1.0f);
    player.queueStart (0.0, 10.05, 1.0f);
    EXPECT_EQ (player.collectPendingTriggers().size(), 1);

    SamplePlayer other;
    other.queueStart (0.0, 10.0, 1.0f);
    other.queueStart (0.0, 10.2, 1.0f);
    EXPECT_EQ (other.collectPendingTriggers().size(), 2);
}

TEST (SamplePlayer, TriggerSoundsAtItsBlockOffsetAndFadesIn)
{
    PlayerRig rig (48000);
    ASSERT_TRUE (rig.player.isClipReady());

    rig.player.trigger (0, 1.0f, false, 300);
    const auto out = rig.run();

    EXPECT_EQ (maxAbs (out, 0, 300), 0.0f);
    // The voice starts at -80 dB and climbs linearly in dB: no jump at the start.
    EXPECT_LT (std::abs (out.getSample (0, 300)), 0.001f);
    EXPECT_GT (maxAbs (out, 300, block - 300), 0.0f);
    EXPECT_EQ (rig.player.getPlayState(), SamplePlayer::Playing);

    // After the 20 ms fade the clip's level comes through.
    for (int i = 0; i < 4; ++i)
        rig.run();
    EXPECT_NEAR (rig.run().getSample (0, block - 1), 0.5f, 0.02f);
}

TEST (SamplePlayer, RetriggerIsClickFree)
{
    PlayerRig rig (96000);
    rig.player.trigger (0, 1.0f, false);
    for (int i = 0; i < 6; ++i)
        rig.run();

    // A new start mid-voice: the old voice fades out over 20 ms while the new fades in.
    rig.player.trigger (0, 1.0f, false, 100);
    const auto out = rig.run();

    float largestStep = 0.0f;
    for (int i = 1; i < block; ++i)
        largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));

    // A linear 20 ms (960-sample) fade of a 0.5 level moves at most 0.5/959 per sample, plus the
    // new voice's dB ramp; a click would jump by about 0.5.
    EXPECT_LT (largestStep, 0.01f);
}

TEST (SamplePlayer, BeatsCarriesVolumeMuteAndVelocity)
{
    PlayerRig rig (96000);
    rig.player.trigger (0, 0.5f, false);
    for (int i = 0; i < 10; ++i)
        rig.run();

    // Velocity 0.5 gives 0.3035 through the "out" strip.
    EXPECT_NEAR (rig.run().getSample (0, block - 1), 0.5f * 0.3035f, 0.01f);

    rig.player.getParam (SamplePlayer::muteParam)->setNormalisedValue (1.0f, false);
    for (int i = 0; i < 5; ++i)
        rig.run();
    EXPECT_EQ (maxAbs (rig.run(), 0, block), 0.0f);
}

TEST (SamplePlayer, LoopModeWaitsForTheTransport)
{
    PlayerRig rig (96000);
    rig.player.setPlayMode (SamplePlayer::Loop);
    rig.transport.playing = false;

    rig.player.trigger (0, 1.0f, false);
    EXPECT_EQ (maxAbs (rig.run(), 0, block), 0.0f);
    EXPECT_EQ (maxAbs (rig.run(), 0, block), 0.0f);

    rig.transport.playing = true;
    EXPECT_GT (maxAbs (rig.run(), 0, block), 0.0f);
}

TEST (SamplePlayer, NoteOffStopsGatedVoicesAndOneShotsOnlyAfterTheEnd)
{
    {
        PlayerRig rig (96000);
        rig.player.trigger (0, 1.0f, false);
        rig.run();
        rig.player.stopFromNoteOff();
        EXPECT_TRUE (rig.player.collectPendingTriggers().isEmpty());
    }
    {
        PlayerRig rig (2000);
        rig.player.trigger (0, 1.0f, false);
        for (int i = 0; i < 6; ++i)
            rig.run();
        ASSERT_GE (rig.player.getProgress(), 1.0f);
        rig.player.stopFromNoteOff();
        ASSERT_EQ (rig.player.collectPendingTriggers().size(), 1);
    }
    {
        PlayerRig rig (96000);
        rig.player.setPlayMode (SamplePlayer::Gated);
        rig.player.trigger (0, 1.0f, false);
        for (int i = 0; i < 6; ++i)
            rig.run();

        rig.player.stopFromNoteOff (200);
        const auto out = rig.run();
        EXPECT_EQ (rig.player.getPlayState(), SamplePlayer::Stopped);
        // After the stop only the linear 960-sample fade-out of the 0.5 level remains: 280 samples
        // of it in this block, 480 in the next (from 0.5 × (1 − 280/959) = 0.354), the last 200
        // in the one after (from 0.5 × (1 − 760/959) = 0.104), then silence.
        EXPECT_GT (std::abs (out.getSample (0, 199)), 0.4f);
        EXPECT_NEAR (maxAbs (rig.run(), 0, block), 0.354f, 0.002f);
        EXPECT_NEAR (maxAbs (rig.run(), 0, block), 0.104f, 0.002f);
        EXPECT_EQ (maxAbs (rig.run(), 0, block), 0.0f);
    }
}

TEST (SamplePlayer, TriggerAtMinusOneStartsAtCueOne)
{
    PlayerRig rig (96000);
    rig.player.setCue (0, 0.5f);
    rig.player.trigger (-1, 1.0f, false);
    const auto& pendingTriggers = rig.player.collectPendingTriggers();
    ASSERT_EQ (pendingTriggers.size(), 1);
    EXPECT_FLOAT_EQ (pendingTriggers[0].clipPosition, 48000.0f);
}

TEST (SamplePlayer, BrokenOrMissingClipLeavesThePlayerSilent)
{
    PlayerRig rig;
    auto junk = testhelpers::testHome().getNonexistentChildFile ("junk", ".wav");
    junk.replaceWithText ("not audio");

    EXPECT_FALSE (rig.player.loadFileNow (junk));
    EXPECT_FALSE (rig.player.loadFileNow (junk.getSiblingFile ("missing.wav")));
    rig.player.trigger (0, 1.0f, false);
    EXPECT_EQ (maxAbs (rig.run(), 0, block), 0.0f);
    junk.deleteFile();
}

TEST (SamplePlayer, PlayModesCycleByClipLength)
{
    struct Case { int clipSamples; int afterGated; };
    const Case cases[] = { { bar / 2, SamplePlayer::OneShot }, { bar, SamplePlayer::Loop } };

    for (auto c : cases)
    {
        PlayerRig rig (c.clipSamples);
        rig.run();
        rig.player.setPlayMode (SamplePlayer::Gated);
        rig.player.cyclePlayMode();
        EXPECT_EQ (rig.player.getPlayMode(), c.afterGated) << c.clipSamples;
    }
}

//==============================================================================
TEST (SamplePlayerSync, SamplesPerBarAndTempoRatio)
{
    auto position = [] (double bpm, int numerator)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 8 });
        return juce::Optional<juce::AudioPlayHead::PositionInfo> (info);
    };

    EXPECT_DOUBLE_EQ (SamplePlayer::samplesPerBarAt (48000.0, position (90.0, 7)), 224000.0);
    EXPECT_DOUBLE_EQ (SamplePlayer::samplesPerBarAt (48000.0, position (90.0, 1)), 64000.0);
    EXPECT_DOUBLE_EQ (SamplePlayer::samplesPerBarAt (48000.0, position (90.0, 25)), 640000.0);
    EXPECT_DOUBLE_EQ (SamplePlayer::samplesPerBarAt (0.0, position (90.0, 4)), 44100.0);

    PlayerRig rig (2 * bar);
    rig.run();
    rig.player.setPlayMode (SamplePlayer::Loop);
    rig.player.getParam (SamplePlayer::measureLengthParam)->setValueInUnits (1.0f);
    EXPECT_NEAR (rig.player.getTempoRatio(), 2.0, 1e-6);
    rig.player.getParam (SamplePlayer::measureLengthParam)->setValueInUnits (2.0f);
    EXPECT_NEAR (rig.player.getTempoRatio(), 1.0, 1e-6);
}

TEST (SamplePlayerSync, ResyncActsOnceAndChaseBendsFreq)
{
    PlayerRig rig (bar);
    rig.run();
    auto* freq = rig.player.getParam (SamplePlayer::freqParam);
    auto* resyncP = rig.player.getParam (SamplePlayer::resyncParam);

    freq->setValueInUnits (3.0f);
    rig.player.resync();
    EXPECT_FLOAT_EQ (freq->getCurrentValue(), 1.0f);
    EXPECT_EQ (resyncP->getNormalisedValue(), 1.0f);

    freq->setValueInUnits (3.0f);
    rig.player.resync();
    EXPECT_FLOAT_EQ (freq->getCurrentValue(), 3.0f);

    // 0.5 s ahead is 5 units of 100 ms; 4 s is 40 units, a jump at the clamped Freq 4.
    rig.player.chasePosition ((int) (0.5 * rate));
    EXPECT_NEAR (freq->getCurrentValue(), 5.0f, 0.01f);
    rig.player.chasePosition ((int) (4.0 * rate));
    EXPECT_NEAR (freq->getCurrentValue(), 4.0f, 0.01f);
    EXPECT_EQ (rig.player.collectPendingTriggers().size(), 1);
}

//==============================================================================
TEST (SamplePlayerRecording, LoopTakeIsCutToWholeBarsWithTheOverhangFolded)
{
    PlayerRig rig;
    rig.player.setPlayMode (SamplePlayer::Loop);
    rig.run();
    rig.player.startRecording();
    ASSERT_TRUE (rig.player.isRecording());

    juce::AudioBuffer<float> input (2, block);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (input.getWritePointer (ch), 0.25f, block);

    // 2.5 bars of input, then Play asks for the stop at the next bar point.
    const int blocks = (int) (2.5 * bar / block);
    for (int i = 0; i < blocks; ++i)
        rig.run (&input);

    rig.player.stopRecordingOrStacking();
    EXPECT_TRUE (rig.player.isRecordStopPending());

    for (int i = 0; i < 400 && rig.player.isRecording(); ++i)
        rig.run (&input);

    ASSERT_FALSE (rig.player.isRecording());
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.player.getRecordHelper().isThreadRunning()
                                                        && rig.player.getClipLength() == 3 * bar; }));
    testhelpers::pumpMessages (50);

    // Recording began at bar phase 0 minus a block; the stop comes a sixteenth past that point
    // in the third bar, so 3 whole bars are kept (2.5 bars + the wait) with the rest folded.
    EXPECT_EQ (rig.player.getPlayMode(), SamplePlayer::Loop);
    EXPECT_FLOAT_EQ (rig.player.getParam (SamplePlayer::measureLengthParam)->getCurrentValue(), 3.0f);

    const AudioClip::ScopedReadAccess access (rig.player.getClip());
    ASSERT_TRUE (access.isLocked());
    const auto& audio = rig.player.getClip().getBuffer();
    // Recording ran from sample 480 to 293520 (bar position 5520): 293040 samples, 5040 past 3 bars.
    // At 1000 the 3000-sample fade-in stands at 1/3 and the overhang adds its full level.
    EXPECT_NEAR (audio.getSample (0, bar), 0.25f, 1e-6f);
    EXPECT_NEAR (audio.getSample (0, 1000), 0.25f / 3.0f + 0.25f, 1e-3f);
    EXPECT_NEAR (audio.getSample (0, 6000), 0.25f, 1e-6f);
}

TEST (SamplePlayerRecording, TakeCountsItsBarsWhileRecordingAndDescribesItselfAfter)
{
    PlayerRig rig (bar);
    auto* bars = rig.player.getParam (SamplePlayer::measureLengthParam);

    // The loaded clip's description is in the meta tree.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rig.player.meta.hasProperty ("path"); }));

    rig.run();
    rig.player.startRecording();
    ASSERT_TRUE (rig.player.isRecording());
    EXPECT_FLOAT_EQ (bars->getCurrentValue(), 1.0f);

    juce::AudioBuffer<float> input (2, block);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (input.getWritePointer (ch), 0.25f, block);

    // Block by block the take reports the bar it has reached: a bar is 200 blocks.
    const std::pair<int, float> checkpoints[] = { { 100, 1.0f }, { 201, 2.0f }, { 450, 3.0f } };
    int done = 0;

    for (auto [blocks, expected] : checkpoints)
    {
        for (; done < blocks; ++done)
            rig.run (&input);

        EXPECT_FLOAT_EQ (bars->getCurrentValue(), expected) << blocks << " blocks";
    }

    // A one-shot take ends at once; the meta tree then describes the take, not the old file.
    rig.player.stopRecordingOrStacking();
    ASSERT_FALSE (rig.player.isRecording());
    testhelpers::pumpMessages (50);

    const auto meta = rig.player.meta;
    EXPECT_EQ (rig.player.getClipLength(), done * block);
    EXPECT_FALSE (meta.hasProperty ("path"));
    EXPECT_FALSE (meta.hasProperty ("filename"));
    EXPECT_NEAR ((double) meta["duration"], done * block / rate, 1.0e-9);
    EXPECT_NEAR ((double) meta["bpm"], AudioClip::estimateTempo (done * block, rate), 1.0e-3);
}

TEST (SamplePlayerRecording, LessThanABarKeepsTheClipAndLoopPoints)
{
    PlayerRig rig;
    rig.player.setPlayMode (SamplePlayer::Loop);
    rig.player.setLoopPoint (0, 0.25f);
    rig.player.setLoopPoint (1, 0.75f);
    rig.run();
    rig.player.startRecording();     // at bar phase 0: the bar point lies 5520 samples on

    juce::AudioBuffer<float> input (2, block);
    input.clear();
    rig.player.stopRecordingOrStacking();

    for (int i = 0; i < 40 && rig.player.isRecording(); ++i)
        rig.run (&input);

    ASSERT_FALSE (rig.player.isRecording());
    testhelpers::pumpMessages (50);

    EXPECT_FALSE (rig.player.getRecordHelper().isThreadRunning());
    EXPECT_EQ (rig.player.getClipLength(), bar);
    EXPECT_FLOAT_EQ (rig.player.getLoopPoint (0), 0.25f);
    EXPECT_FLOAT_EQ (rig.player.getLoopPoint (1), 0.75f);
}

TEST (SamplePlayerRecording, StackDecayStaysWithinZeroAndOne)
{
    SamplePlayer player;
    auto* decay = player.getParam (SamplePlayer::stackDecayParam);

    for (float percent : { 0.0f, 20.0f, 100.0f })
    {
        decay->setValueInUnits (percent);
        EXPECT_NEAR (player.getStackDecayFactor(), percent / 100.0f, 1e-4f) << percent;
    }
}

TEST (SamplePlayerRecording, StackingReplacesOldAudioAfterTheFade)
{
    PlayerRig rig (bar, 0.5f);
    rig.player.trigger (0, 1.0f, false);
    rig.run();
    rig.player.setStacking (true, true);
    ASSERT_TRUE (rig.player.isStacking());

    juce::AudioBuffer<float> input (2, block);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (input.getWritePointer (ch), -0.25f, block);

    const double start = rig.player.getRecordPosition();
    for (int i = 0; i < 4; ++i)
        rig.run (&input);

    // Default decay 0: once the stack fade has risen (1000 samples) the new input replaces the old.
    const AudioClip::ScopedReadAccess access (rig.player.getClip());
    ASSERT_TRUE (access.isLocked());
    EXPECT_NEAR (rig.player.getClip().getBuffer().getSample (0, (int) start + 1500), -0.25f, 1e-5f);
}

TEST (SamplePlayer, ArmedLoopStartsAtTheEngineBarPhaseWhichIsZeroAtATempoOfZero)
{
    // Half-way through a 4/4 bar by quarter notes; "In" at 0, so the loop starts where p is 0..s.
    auto positionAt = [] (double bpm)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setPpqPosition (2.0);
        return juce::Optional<juce::AudioPlayHead::PositionInfo> (info);
    };

    struct Case { double bpm; bool starts; };
    // 120 bpm: phase 0.5, p = 48000, outside 0..480. Tempo 0: the bar phase is 0, so p = 0.
    const Case cases[] = { { 120.0, false }, { 0.0, true } };

    for (auto c : cases)
    {
        PlayerRig rig (bar / 4);
        rig.player.setPlayMode (SamplePlayer::Loop);
        rig.player.setLoopArmed (true);

        rig.player.updateLoopSync (positionAt (c.bpm), block);
        EXPECT_EQ (rig.player.isLoopStarted(), c.starts) << c.bpm;
    }
}
