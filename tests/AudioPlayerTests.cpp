/*
 * Plays short generated WAV files through AudioPlayer and checks what it adds to the caller's
 * blocks, along with its source, length and playing state. A sample's value follows from its
 * index, so the output reveals the position in the file and the gain applied. prepareToPlay has to
 * come before playFile, since its rate decides the resampling and the length limit. Local files
 * are ready when playFile returns, whereas web previews arrive later and need the message loop to
 * be pumped.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "LocalHttpServer.h"
#include "TestSignals.h"

#include "browser/AudioPlayer.h"

#include <thread>

namespace
{
    // The values run from 0.005 to 0.5 and repeat every 100 samples. They are never 0, which lets
    // playToEnd count sounding samples by comparing with 0.
    float rampValue (int i) { return (float) (i % 100 + 1) / 200.0f; }

    /** Writes a WAV file whose sample i is rampValue (i) on every channel. */
    juce::File writeRamp (const juce::String& name, double rate, int numSamples, int numChannels)
    {
        auto file = testhelpers::testHome().getChildFile (name);
        // An output stream on an existing file appends to it, so a file left by an earlier run has
        // to be removed first.
        file.deleteFile();

        juce::AudioBuffer<float> samples (numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                samples.setSample (c, i, rampValue (i));

        juce::WavAudioFormat wav;
        // With 32 bits per sample the values survive the checks to 1.0e-6; rounding to 16 bits
        // could be off by about 1.5e-5. The writer owns the stream, and its destruction on return
        // completes the header and closes the file before the caller opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                              (unsigned int) numChannels, 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (samples, 0, numSamples);
        return file;
    }

    /** Runs blocks until the preview stops; returns the number of samples that carried sound
        (every preview sample is non-zero, and the fade never reaches 0 inside the block). */
    int playToEnd (AudioPlayer& player, int blockSize)
    {
        int total = 0;
        juce::AudioBuffer<float> block (2, blockSize);

        // The guard turns a preview that never ends into a failed count instead of a hanging test.
        for (int guard = 0; guard < 100000 && player.isPlaying(); ++guard)
        {
            // The player adds to the block, so sound left from the previous round would be counted
            // again.
            block.clear();
            player.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));

            for (int i = 0; i < blockSize; ++i)
                if (block.getSample (0, i) != 0.0f)
                    ++total;
        }

        return total;
    }
}

TEST (AudioPlayer, IgnoresFilesUntilPrepared)
{
    AudioPlayer player;
    const auto file = writeRamp ("a.wav", 44100.0, 1000, 1);
    player.playFile (file.getFullPathName());
    // A request made before preparation is dropped, not kept for later, so the same call has to be
    // repeated below.
    EXPECT_FALSE (player.isPlaying());

    player.prepareToPlay (512, 44100.0);
    player.playFile (file.getFullPathName());
    EXPECT_TRUE (player.isPlaying());
    EXPECT_EQ (player.getCurrentSource(), file.getFullPathName());
}

TEST (AudioPlayer, AddsThePreviewAndFadesItsLastBlock)
{
    AudioPlayer player;
    player.prepareToPlay (512, 44100.0);
    const auto file = writeRamp ("b.wav", 44100.0, 1000, 1);
    player.playFile (file.getFullPathName());
    ASSERT_TRUE (player.isPlaying());
    EXPECT_EQ (player.getNumPreviewSamples(), 1000);
    EXPECT_EQ (player.getNumPreviewChannels(), 1); // not resampled: stays mono

    // Block 1: the processor's own signal (0.25) plus the preview at full gain, on both channels.
    juce::AudioBuffer<float> block (2, 512);
    testsignals::fillConstant (block, 0.25f);

    player.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
    for (int i : { 0, 1, 99, 511 })
    {
        EXPECT_NEAR (block.getSample (0, i), 0.25f + rampValue (i), 1.0e-6f);
        EXPECT_NEAR (block.getSample (1, i), 0.25f + rampValue (i), 1.0e-6f);
    }

    // Block 2 reaches the end (512 + 512 >= 1000): 488 samples, gain 1 - k / 512.
    testsignals::fillConstant (block, 0.25f);

    player.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
    // The fade is spread over the full block of 512, not over the 488 samples left. At k = 100 the
    // sample is rampValue (612) = 0.065 times 0.8047, giving 0.3023 with the 0.25 underneath; at k
    // = 487 the gain is still 25 / 512.
    for (int k : { 0, 100, 487 })
        EXPECT_NEAR (block.getSample (0, k), 0.25f + rampValue (512 + k) * (1.0f - (float) k / 512.0f), 1.0e-5f);
    for (int k : { 488, 511 })
        EXPECT_FLOAT_EQ (block.getSample (0, k), 0.25f); // the processor's samples are never scaled

    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (player.getCurrentSource(), juce::String());
}

TEST (AudioPlayer, CopiesIntoABufferFlaggedClear)
{
    AudioPlayer player;
    player.prepareToPlay (256, 44100.0);
    player.playFile (writeRamp ("c.wav", 44100.0, 2000, 2).getFullPathName());

    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    ASSERT_TRUE (block.hasBeenCleared());

    player.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));
    // The flag has to go once samples are written; JUCE would otherwise treat the buffer as silent
    // and skip work on it.
    EXPECT_FALSE (block.hasBeenCleared());
    EXPECT_FLOAT_EQ (block.getSample (1, 10), rampValue (10));
}

TEST (AudioPlayer, PreviewsAreCutToThreeSeconds)
{
    AudioPlayer player;
    player.prepareToPlay (64, 1000.0); // at most 3 * 1000 samples
    player.playFile (writeRamp ("long.wav", 1000.0, 10000, 1).getFullPathName());

    EXPECT_EQ (player.getNumPreviewSamples(), 3000);
    // 46 full blocks cover 2944 samples and the last block holds 56. Its smallest fade gain is 1 -
    // 55 / 64, above 0, so all 3000 samples are counted.
    EXPECT_EQ (playToEnd (player, 64), 3000);
}

TEST (AudioPlayer, ResamplesToTheDeviceRate)
{
    AudioPlayer player;
    player.prepareToPlay (100, 44100.0);
    player.playFile (writeRamp ("48k.wav", 48000.0, 4800, 1).getFullPathName());

    // int (4800 / (48000 / 44100)) = 4410 samples, two channels.
    EXPECT_EQ (player.getNumPreviewSamples(), 4410);
    // Resampling turns the mono file into two channels, whereas a file already at the device rate
    // keeps its own channel count.
    EXPECT_EQ (player.getNumPreviewChannels(), 2);
    EXPECT_TRUE (player.isPlaying());
}

TEST (AudioPlayer, BusyPreviewAddsNothing)
{
    AudioPlayer player;
    player.prepareToPlay (128, 44100.0);
    player.playFile (writeRamp ("d.wav", 44100.0, 4000, 1).getFullPathName());

    juce::WaitableEvent locked, release;
    std::thread holder ([&]
    {
        // The lock is re-entrant, so holding it on the test's own thread would not keep the player
        // out; a second thread has to own it.
        const juce::ScopedLock sl (AudioPlayer::getPreviewLock());
        locked.signal();
        release.wait (5000);
    });
    ASSERT_TRUE (locked.wait (5000));

    juce::AudioBuffer<float> block (2, 128);
    block.clear();
    player.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 128));
    EXPECT_EQ (block.getMagnitude (0, 128), 0.0f);
    // A block that finds the lock taken stays silent but does not end the preview, which is heard
    // again once the lock is free.
    EXPECT_TRUE (player.isPlaying());

    release.signal();
    holder.join();

    player.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 128));
    EXPECT_GT (block.getMagnitude (0, 128), 0.0f);
}

TEST (AudioPlayer, StopTwiceForgetsTheSourceAndBadFilesStaySilent)
{
    AudioPlayer player;
    player.prepareToPlay (128, 44100.0);
    const auto file = writeRamp ("e.wav", 44100.0, 4000, 1);
    player.playFile (file.getFullPathName());
    ASSERT_TRUE (player.isPlaying());

    player.stop();
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (player.getCurrentSource(), juce::String());
    player.stop();
    EXPECT_EQ (player.getCurrentSource(), juce::String());

    // After forgetting, the same file loads and plays again from its start.
    player.playFile (file.getFullPathName());
    EXPECT_TRUE (player.isPlaying());

    // A path naming no file stops; a file no format reads stays silent; relative paths do nothing.
    player.playFile (testhelpers::testHome().getChildFile ("missing.wav").getFullPathName());
    EXPECT_FALSE (player.isPlaying());

    auto junk = testhelpers::testHome().getChildFile ("junk.wav");
    // The file exists and has a WAV extension, so the silence has to come from its content being
    // unreadable.
    junk.replaceWithText ("this is not audio");
    player.playFile (junk.getFullPathName());
    EXPECT_FALSE (player.isPlaying());

    player.playFile ("relative/path.wav");
    EXPECT_FALSE (player.isPlaying());
}

TEST (AudioPlayer, WebPreviewsFetchOnTheirOwnThread)
{
    const auto file = writeRamp ("web.wav", 44100.0, 2000, 1);
    juce::MemoryBlock wavBytes;
    file.loadFileAsData (wavBytes);

    // The handler refers to wavBytes, which is declared before the server and so outlives it. It
    // gives the same valid audio for every path, including the second address used below.
    testhelpers::LocalHttpServer server ([&] (const testhelpers::LocalHttpServer::Request&)
    {
        testhelpers::LocalHttpServer::Reply r;
        r.body = wavBytes;
        r.contentType = "audio/wav";
        return r;
    });

    AudioPlayer player;
    player.prepareToPlay (256, 44100.0);

    const juce::URL address (server.getBaseAddress() + "media/preview.wav");
    player.play (address);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return player.isPlaying(); }, 10000));
    EXPECT_EQ (player.getNumPreviewSamples(), 2000);
    EXPECT_EQ (player.getCurrentSource(), address.toString (true));

    // Playing it again while it sounds restarts it without another fetch.
    player.play (address);
    EXPECT_TRUE (player.isPlaying());
    testhelpers::pumpMessages (200);
    // The count stays at one after 200 ms of pumping, time in which a second fetch could have
    // shown up.
    EXPECT_EQ (server.getRequests().size(), 1u);

    // A preview stopped before its bytes arrive is dropped.
    player.stop();
    player.stop();
    player.play (juce::URL (server.getBaseAddress() + "media/other.wav"));
    // No messages are pumped between play and stop, so the preview cannot have started yet. The
    // 500 ms that follow let a late reply arrive; it carries playable audio, so only the stop
    // keeps the player silent.
    player.stop();
    testhelpers::pumpMessages (500);
    EXPECT_FALSE (player.isPlaying());
}
