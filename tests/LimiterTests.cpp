#include <gtest/gtest.h>

#include "framework/SimpleLimiter.h"

namespace
{
    /** Configured the way every processor configures its limiter: 0 dB, 44-sample attack ramps,
        a 22-sample hold and 4410-sample release ramps. */
    std::unique_ptr<SimpleLimiter> makeProcessorLimiter()
    {
        auto limiter = std::make_unique<SimpleLimiter>();
        limiter->setThreshold (0.0f);
        limiter->setAttack (44.1f);
        limiter->setRelease (4410.0f);
        return limiter;
    }

    juce::AudioBuffer<float> constantBuffer (int numChannels, int numSamples, float value)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);

        return buffer;
    }

    /** The gain applied to sample i, measured as output over input on a channel that is not zero there. */
    float measuredGain (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int ch, int i)
    {
        return out.getSample (ch, i) / in.getSample (ch, i);
    }
}

TEST (Limiter, DefaultsAndAttackSetsHoldToHalf)
{
    SimpleLimiter limiter;
    EXPECT_TRUE (limiter.enabled);
    EXPECT_EQ (limiter.getAttack(), 100.0f);
    EXPECT_EQ (limiter.getRelease(), 10000.0f);
    EXPECT_EQ (limiter.getThreshold(), -6.0f);
    EXPECT_EQ (limiter.getHoldLength(), 50);
    EXPECT_EQ (limiter.getGain(), 1.0f);
    EXPECT_TRUE (limiter.isAttacking());

    const std::pair<float, int> attackToHold[] = { { 44.1f, 22 }, { 45.0f, 22 }, { 1.0f, 0 }, { 201.0f, 100 } };

    for (auto [attack, hold] : attackToHold)
    {
        limiter.setAttack (attack);
        EXPECT_EQ (limiter.getHoldLength(), hold) << "attack " << attack;
    }
}

TEST (Limiter, SignalBelowThresholdPassesUnchanged)
{
    auto limiter = makeProcessorLimiter();
    juce::AudioBuffer<float> in (2, 2048);
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            in.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.99f);

    in.setSample (1, 1000, -1.0f);   // exactly 0 dBFS is not above the threshold

    juce::AudioBuffer<float> out (in);
    limiter->process (out);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), in.getSample (ch, i));

    EXPECT_EQ (limiter->getGain(), 1.0f);
}

TEST (Limiter, SingleSpikeAttacksHoldsThenReleases)
{
    // A steady -20 dB signal with one sample of 2.0 (+6 dB) on the left channel at index 1000.
    const int spike = 1000;
    auto limiter = makeProcessorLimiter();
    auto in = constantBuffer (2, spike + 5000, 0.1f);
    in.setSample (0, spike, 2.0f);

    juce::AudioBuffer<float> out (in);
    limiter->process (out);

    for (int i = 0; i < spike; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.1f) << i;

    // No look-ahead: the spike itself only gets the first step of a 44-step ramp from 1 to 0.5.
    EXPECT_NEAR (measuredGain (in, out, 0, spike), 1.0f - 1.0f / 88.0f, 1.0e-6f);
    EXPECT_NEAR (measuredGain (in, out, 1, spike), 1.0f - 1.0f / 88.0f, 1.0e-6f);

    // The held peak keeps the gain falling by 1/88 per sample for the 22-sample hold.
    for (int j = 1; j <= 21; ++j)
        ASSERT_NEAR (measuredGain (in, out, 0, spike + j), 1.0f - (float) (j + 1) / 88.0f, 1.0e-5f) << j;

    EXPECT_NEAR (measuredGain (in, out, 0, spike + 21), 0.75f, 1.0e-5f);

    // Then it turns round at 0.75 and climbs back to 1 over 4410 samples.
    for (int k = 0; k < 4410; ++k)
        ASSERT_NEAR (measuredGain (in, out, 1, spike + 22 + k), 0.75f + 0.25f * (float) (k + 1) / 4410.0f, 1.0e-4f) << k;

    EXPECT_EQ (measuredGain (in, out, 1, spike + 22 + 4409), 1.0f);
    EXPECT_EQ (out.getSample (0, spike + 22 + 4410), 0.1f);
    EXPECT_EQ (limiter->getGain(), 1.0f);
}

TEST (Limiter, FirstLimitedSamplesJumpToTheWantedGain)
{
    // The first ramp has length 0 because the limiter starts attacking with an empty ramp.
    auto limiter = makeProcessorLimiter();
    auto in = constantBuffer (1, 64, 4.0f);   // +12 dB: the wanted gain is 1/4
    juce::AudioBuffer<float> out (in);

    limiter->process (out);

    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR (out.getSample (0, i), 1.0f, 1.0e-5f) << i;
}

TEST (Limiter, SustainedLevelSettlesAtTheThreshold)
{
    struct Case { float threshold; float level; float expectedGain; };

    const Case cases[] = {
        { 0.0f,  2.0f, 0.5f },
        { -6.0f, 1.0f, 0.501187234f },      // 10^(-6/20)
        { -12.0f, 0.5f, 0.502377286f },     // 10^((-12 - 20 log10 0.5)/20)
        { -6.0f, 0.25f, 1.0f },             // below the threshold
    };

    for (const auto& c : cases)
    {
        SimpleLimiter limiter;
        limiter.setThreshold (c.threshold);
        limiter.setAttack (44.1f);
        limiter.setRelease (4410.0f);

        // Quiet at first, long enough for any start-up ramp to finish whatever the threshold.
        auto in = constantBuffer (2, 6000, c.level);

        for (int i = 0; i < 100; ++i)
            in.setSample (0, i, 0.01f), in.setSample (1, i, 0.01f);

        juce::AudioBuffer<float> out (in);
        limiter.process (out);

        EXPECT_NEAR (limiter.getGain(), c.expectedGain, 2.0e-5f) << "threshold " << c.threshold;
        EXPECT_NEAR (measuredGain (in, out, 1, 5999), c.expectedGain, 2.0e-5f);
    }
}

TEST (Limiter, HigherPeakDuringReleaseTurnsRoundWithinAttack)
{
    const int spike = 100, louder = spike + 22 + 80;   // 80 samples into the release
    auto limiter = makeProcessorLimiter();
    auto in = constantBuffer (1, louder + 200, 0.1f);
    in.setSample (0, spike, 2.0f);

    for (int i = louder; i < in.getNumSamples(); ++i)
        in.setSample (0, i, 4.0f);   // wants 1/4

    juce::AudioBuffer<float> out (in);
    limiter->process (out);

    const float turnRound = 0.75f + 0.25f * 80.0f / 4410.0f;   // gain before the louder part
    EXPECT_NEAR (measuredGain (in, out, 0, louder - 1), turnRound, 1.0e-4f);

    for (int k = 0; k < 44; ++k)
        ASSERT_NEAR (measuredGain (in, out, 0, louder + k), turnRound + (0.25f - turnRound) * (float) (k + 1) / 44.0f, 1.0e-4f) << k;

    for (int i = louder + 43; i < in.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), 1.0f, 1.0e-4f) << i;
}

TEST (Limiter, BufferWithoutChannelsCountsAsSilence)
{
    auto limiter = makeProcessorLimiter();
    auto loud = constantBuffer (1, 200, 2.0f);
    limiter->process (loud);
    ASSERT_NEAR (limiter->getGain(), 0.5f, 1.0e-5f);

    juce::AudioBuffer<float> empty (0, 22 + 100);
    limiter->process (empty);

    // The hold runs out, then the gain rises along the release ramp.
    EXPECT_EQ (limiter->getHeldPeak(), -100.0f);
    EXPECT_FALSE (limiter->isAttacking());
    EXPECT_GT (limiter->getGain(), 0.5f);
    EXPECT_LT (limiter->getGain(), 1.0f);

    juce::AudioBuffer<float> rest (0, 4410);
    limiter->process (rest);
    EXPECT_EQ (limiter->getGain(), 1.0f);
}

TEST (Limiter, DisabledLimiterLeavesTheBufferAlone)
{
    auto limiter = makeProcessorLimiter();
    limiter->enabled = false;

    auto in = constantBuffer (2, 256, 3.0f);
    juce::AudioBuffer<float> out (in);
    limiter->process (out);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (0, i), 3.0f);

    EXPECT_EQ (limiter->getGain(), 1.0f);
}

TEST (Limiter, ProcessedBufferIsNotMarkedSilent)
{
    auto limiter = makeProcessorLimiter();
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    ASSERT_TRUE (buffer.hasBeenCleared());

    limiter->process (buffer);
    EXPECT_FALSE (buffer.hasBeenCleared());
}
