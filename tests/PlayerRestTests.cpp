#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "DrumLoopRig.h"
#include "engine/GrooveLatheProc.h"
#include "framework/SimpleLimiter.h"

// Players silent for a second and at rest are left out of the engine's blocks, and so are the
// oversampler and the limiter on a long silence. That is only allowed if nobody can hear it: the
// same script played with and without these rests must give the same output, and a resting
// player must sound its next start as a fresh one would.
namespace
{
    constexpr int clipLength = 9600;        // 0.2 s at 48 kHz

    /** A decaying tone burst with its own click-free start, so a lost or late first sample shows. */
    juce::File writeBurst (int index)
    {
        auto file = testhelpers::testHome().getNonexistentChildFile ("rest-burst", ".wav");
        juce::AudioBuffer<float> audio (2, clipLength);

        for (int i = 0; i < clipLength; ++i)
        {
            const float decay = std::exp (-6.0f * (float) i / (float) clipLength);
            const float tail = juce::jmin (1.0f, (float) (clipLength - 1 - i) / 200.0f);
            const float v = 0.6f * decay * tail * std::sin (juce::MathConstants<float>::twoPi * (110.0f + 40.0f * (float) index) * (float) i / 48000.0f);
            audio.setSample (0, i, v);
            audio.setSample (1, i, -v);
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                              48000.0, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, clipLength);
        return file;
    }

    struct Start
    {
        int block, player, offset;
        float velocity;
    };

    struct Script
    {
        int numBlocks;
        std::vector<Start> starts;
        int stopAt = -1, playAgainAt = -1;   // blocks where the transport stops and runs again
        bool noisyInput = false;
        bool oversamplerRests = false;       // the silence is long enough for the oversampler to rest
    };

    struct Run
    {
        juce::AudioBuffer<float> output;
        int mostResting = 0;
        std::vector<int> restingPerBlock;
        int oversamplerRests = 0;
    };

    Run play (const Script& script, bool letRest)
    {
        DrumLoopRig rig (juce::AudioBuffer<float> (2, 96000));
        auto& p = rig.processor;
        p.letPlayersRest = letRest;
        p.letOversamplerRest = letRest;
        p.getLimiter()->skipsSilence = letRest;
        p.getParam (GrooveLatheProc::crossfadeParam)->setNormalisedValue (1.0f, false);

        std::vector<juce::File> files;
        for (int i = 0; i < 6; ++i)
        {
            files.push_back (writeBurst (i));
            EXPECT_TRUE (p.getPlayer (i)->loadFileNow (files.back())) << i;
            const int mode = p.getPlayer (i)->getPlayMode();
            EXPECT_TRUE (mode == SamplePlayer::OneShot || mode == SamplePlayer::Gated) << i;
        }

        Run run;
        const int n = DrumLoopRig::blockSize;
        run.output.setSize (2, script.numBlocks * n);
        juce::AudioBuffer<float> buffer (2, n);
        juce::Random random (7);
        p.setNonRealtime (true);

        for (int b = 0; b < script.numBlocks; ++b)
        {
            if (b == script.stopAt)          rig.transport.playing = false;
            if (b == script.playAgainAt)     rig.transport.playing = true;

            for (auto& s : script.starts)
                if (s.block == b)
                    p.getPlayer (s.player)->trigger (-1, s.velocity, false, s.offset);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, script.noisyInput ? 0.1f * (random.nextFloat() - 0.5f) : 0.0f);

            rig.transport.moveTo (rig.sampleTime);
            juce::MidiBuffer midi;
            processAsHost (p, buffer, midi);
            rig.sampleTime += n;

            for (int ch = 0; ch < 2; ++ch)
                run.output.copyFrom (ch, b * n, buffer, ch, 0, n);

            run.restingPerBlock.push_back (p.getNumRestingPlayers());
            run.mostResting = juce::jmax (run.mostResting, p.getNumRestingPlayers());
            run.oversamplerRests += p.isOversamplerResting() ? 1 : 0;
        }

        for (auto& f : files)
            f.deleteFile();

        return run;
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float d = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                d = juce::jmax (d, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return d;
    }
}

TEST (PlayerRest, RestingPlayersGiveTheOutputEveryPlayerRunningGives)
{
    // 100 blocks of 480 samples make a second: players rest from about block 110 on.
    const std::vector<std::pair<const char*, Script>> cases {
        { "starts after a long silence, mid block",
          { 400, { { 5, 0, 0, 1.0f }, { 150, 0, 123, 0.8f }, { 150, 3, 479, 0.5f }, { 300, 5, 1, 1.0f } } } },
        { "every player, again and again",
          { 420, { { 2, 0, 10, 1.0f }, { 2, 1, 20, 0.9f }, { 3, 2, 30, 0.7f }, { 4, 3, 40, 1.0f }, { 5, 4, 50, 0.6f },
                   { 6, 5, 60, 1.0f }, { 200, 2, 200, 1.0f }, { 202, 2, 0, 1.0f }, { 330, 4, 333, 0.4f } } } },
        { "sound after silence long enough for the oversampler to rest",
          { 520, { { 5, 0, 0, 1.0f }, { 5, 3, 100, 1.0f }, { 420, 0, 200, 1.0f }, { 421, 5, 0, 0.7f }, { 500, 1, 479, 1.0f } }, -1, -1, false, true } },
        { "transport stopped and run again, noisy input",
          { 420, { { 5, 1, 0, 1.0f }, { 140, 1, 77, 1.0f }, { 380, 2, 250, 1.0f } }, 100, 300, true } },
    };

    for (const auto& [name, script] : cases)
    {
        SCOPED_TRACE (name);
        const auto full = play (script, false);
        const auto resting = play (script, true);

        EXPECT_EQ (full.mostResting, 0);
        EXPECT_EQ (resting.mostResting, 6) << "the players never rested: the fast path went untested";
        EXPECT_EQ (full.oversamplerRests, 0);
        EXPECT_EQ (resting.oversamplerRests > 0, script.oversamplerRests);
        EXPECT_GT (full.output.getMagnitude (0, full.output.getNumSamples()), 0.01f);
        EXPECT_LE (largestDifference (full.output, resting.output), 1.0e-6f);
    }
}

TEST (PlayerRest, ARestingPlayerSoundsItsNextStartAsAFreshPlayerWould)
{
    // A player woken from rest by a start must sound it as one that never played does: the same
    // first samples (nothing lost, nothing late) and the same rise (no click from a stale state).
    const int n = DrumLoopRig::blockSize;
    const int wakeBlock = 200, freshBlock = 5, offset = 123, length = 4000;
    const auto woken = play ({ 230, { { wakeBlock, 4, offset, 1.0f } } }, true);
    const auto fresh = play ({ 35, { { freshBlock, 4, offset, 1.0f } } }, true);

    EXPECT_EQ (woken.restingPerBlock[(size_t) wakeBlock - 1], 6);
    EXPECT_EQ (woken.restingPerBlock[(size_t) wakeBlock], 5);
    EXPECT_EQ (woken.output.getMagnitude (0, (wakeBlock - 1) * n), 0.0f);

    float difference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            difference = juce::jmax (difference, std::abs (woken.output.getSample (ch, wakeBlock * n + i)
                                                            - fresh.output.getSample (ch, freshBlock * n + i)));

    EXPECT_GT (fresh.output.getMagnitude (0, freshBlock * n, length), 0.05f);
    EXPECT_LE (difference, 1.0e-6f);
}
