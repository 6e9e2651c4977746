#pragma once

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "DrumLoop.h"
#include "engine/SamplePlayer.h"
#include "HostCall.h"

/** A player with a constant-level clip, driven block by block as the engine drives it. */
namespace playertest
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    constexpr int bar = 96000;      // 4/4 at 120 bpm, 48 kHz

    /** Writes a stereo WAV of a constant level (no edge fade beyond the clip's own) and returns it. */
    inline juce::File writeConstantClip (int numSamples, float level)
    {
        auto file = testhelpers::testHome()
                        .getNonexistentChildFile ("player-clip", ".wav");
        juce::AudioBuffer<float> audio (2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (audio.getWritePointer (ch), level, numSamples);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                              rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
        return file;
    }

    struct PlayerRig
    {
        explicit PlayerRig (int clipSamples = 0, float level = 0.5f, int playerIndex = 0)
            : player (playerIndex)
        {
            player.setPlayConfigDetails (2, 2, rate, block);
            player.setPlayHead (&transport);
            player.prepareToPlay (rate, block);

            if (clipSamples > 0)
            {
                clipFile = writeConstantClip (clipSamples, level);
                EXPECT_TRUE (player.loadFileNow (clipFile));
            }
        }

        ~PlayerRig()    { clipFile.deleteFile(); }

        /** One block through the player as the engine drives it; returns what mixInto adds. */
        juce::AudioBuffer<float> run (const juce::AudioBuffer<float>* input = nullptr)
        {
            juce::AudioBuffer<float> io (2, block);
            if (input != nullptr)
                for (int ch = 0; ch < 2; ++ch)
                    io.copyFrom (ch, 0, *input, ch, 0, block);
            else
                io.clear();

            transport.moveTo (time);
            juce::MidiBuffer midi;
            processAsHost (player, io, midi);
            time += block;

            juce::AudioBuffer<float> bus (2, block);
            bus.clear();
            player.mixInto (bus);
            return bus;
        }

        TestTransport transport { rate, 120.0 };
        SamplePlayer player;
        juce::File clipFile;
        juce::int64 time = 0;
    };

    inline float maxAbs (const juce::AudioBuffer<float>& b, int start, int count)
    {
        return b.getMagnitude (0, start, count);
    }
}
