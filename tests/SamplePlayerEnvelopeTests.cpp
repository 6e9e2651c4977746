#include "PlayerRig.h"

using namespace playertest;

namespace
{
    /** The output level at the last sample of each of the next numBlocks blocks. */
    std::vector<float> levelsAtBlockEnds (PlayerRig& rig, int numBlocks, float* largestStep = nullptr)
    {
        std::vector<float> levels;
        float previous = 0.0f;

        for (int b = 0; b < numBlocks; ++b)
        {
            const auto out = rig.run();

            for (int i = 0; i < block; ++i)
            {
                const float v = out.getSample (0, i);
                if (largestStep != nullptr && (b > 0 || i > 0))
                    *largestStep = juce::jmax (*largestStep, std::abs (v - previous));
                previous = v;
            }

            levels.push_back (out.getSample (0, block - 1));
        }

        return levels;
    }
}

TEST (SamplePlayerEnvelope, StageControlsAreTheEnvelopesOwn)
{
    SamplePlayer player;
    auto& env = player.getEnvelope();

    const std::pair<int, MidiParam*> shared[] = { { SamplePlayer::attackParam, env.getAttackParam() },
                                                  { SamplePlayer::decayParam, env.getDecayParam() },
                                                  { SamplePlayer::sustainParam, env.getSustainParam() },
                                                  { SamplePlayer::releaseParam, env.getReleaseParam() } };
    for (auto [index, envParam] : shared)
    {
        auto* own = player.getParam (index);
        ASSERT_NE (own, nullptr);
        EXPECT_EQ (own->getValueObject(), envParam->getValueObject()) << index;

        own->setNormalisedValue (0.25f, false);
        EXPECT_FLOAT_EQ (envParam->getNormalisedValue(), 0.25f) << index;
    }

    // Defaults leave the voice as it is: full sustain from a near-instant attack.
    SamplePlayer fresh;
    EXPECT_FLOAT_EQ (fresh.getEnvelope().getSustainParam()->getNormalisedValue(), 1.0f);
    EXPECT_FLOAT_EQ (fresh.getEnvelope().getAttackParam()->getNormalisedValue(), 0.0f);
}

TEST (SamplePlayerEnvelope, PlayModeSwitchesTheDecayStage)
{
    PlayerRig rig (4800);
    rig.player.setPlayMode (SamplePlayer::Loop);
    rig.player.applyPlayModeForLength();
    EXPECT_FALSE (rig.player.getEnvelope().decayEnabled);

    rig.player.setPlayMode (SamplePlayer::Gated);
    rig.player.applyPlayModeForLength();
    EXPECT_TRUE (rig.player.getEnvelope().decayEnabled);
}

TEST (SamplePlayerEnvelope, AttackAndDecayShapeTheVoice)
{
    // A 100 ms straight attack on a clip of constant level 0.5: the level at time t is
    // 0.5 × t / 100 ms once the 20 ms start fade is over, and 0.5 from 100 ms on.
    {
        PlayerRig rig (96000);
        rig.player.getParam (SamplePlayer::attackParam)->setValueInUnits (100.0f);
        rig.player.trigger (0, 1.0f, false, 0);

        const auto levels = levelsAtBlockEnds (rig, 15);
        // Block k ends at (k + 1) × 10 ms.
        EXPECT_NEAR (levels[4], 0.5f * 0.5f, 0.01f);
        EXPECT_NEAR (levels[7], 0.5f * 0.8f, 0.01f);
        EXPECT_NEAR (levels[12], 0.5f, 0.01f);
    }

    // Decay of 50 ms to a sustain of 50 %: half the clip's level from then on.
    {
        PlayerRig rig (96000);
        rig.player.getParam (SamplePlayer::decayParam)->setValueInUnits (50.0f);
        rig.player.getParam (SamplePlayer::sustainParam)->setValueInUnits (50.0f);
        rig.player.trigger (0, 1.0f, false, 0);

        const auto levels = levelsAtBlockEnds (rig, 20);
        EXPECT_NEAR (levels[19], 0.25f, 0.01f);
    }
}

TEST (SamplePlayerEnvelope, GatedReleaseOutlivesTheNoteOffAndThenStopsTheVoice)
{
    PlayerRig rig (96000);
    rig.player.setPlayMode (SamplePlayer::Gated);
    rig.player.getParam (SamplePlayer::releaseParam)->setValueInUnits (200.0f);
    const float releaseMs = rig.player.getEnvelope().getReleaseParam()->getCurrentValue();
    ASSERT_NEAR (releaseMs, 200.0f, 2.0f);

    rig.player.trigger (0, 1.0f, false, 0);
    auto held = levelsAtBlockEnds (rig, 5);
    EXPECT_NEAR (held.back(), 0.5f, 0.01f);

    rig.player.stopFromNoteOff (0);
    float step = 0.0f;
    const auto released = levelsAtBlockEnds (rig, 30, &step);

    // A straight release from 0.5: halfway after 100 ms (block 9 ends at 100 ms).
    EXPECT_NEAR (released[9], 0.25f, 0.01f);
    EXPECT_EQ (rig.player.getPlayState(), SamplePlayer::Stopped);
    EXPECT_LT (std::abs (released.back()), 1.0e-6f);
    // Nothing clicks: the largest step is that of the ramp itself (0.5 over 9600 samples), far
    // below the cut of a hard stop.
    EXPECT_LT (step, 0.001f);

    // While the release ran the voice kept playing; it was cut once silent.
    int silentBlocks = 0;
    for (auto v : released)
        silentBlocks += std::abs (v) < 1.0e-6f ? 1 : 0;
    EXPECT_GE (silentBlocks, 5);
    EXPECT_LE (silentBlocks, 11);
}

TEST (SamplePlayerEnvelope, RetriggerDuringTheReleaseResumesFromItsLevel)
{
    PlayerRig rig (96000);
    rig.player.setPlayMode (SamplePlayer::Gated);
    rig.player.getParam (SamplePlayer::releaseParam)->setValueInUnits (200.0f);

    rig.player.trigger (0, 1.0f, false, 0);
    levelsAtBlockEnds (rig, 5);
    rig.player.stopFromNoteOff (0);
    levelsAtBlockEnds (rig, 5);

    rig.player.trigger (0, 1.0f, false, 0);
    float step = 0.0f;
    const auto levels = levelsAtBlockEnds (rig, 5, &step);

    EXPECT_EQ (rig.player.getPlayState(), SamplePlayer::Playing);
    EXPECT_NEAR (levels.back(), 0.5f, 0.01f);
    EXPECT_LT (step, 0.02f);
}
