// Prints the cost of the product processor per block with all six sample players sounding: every
// player holds a clip and is retriggered on each eighth note, at the rates hosts use.
// Usage: SamplePlayerBench [seconds of audio per rate]

#include "BenchHome.h"
#include "engine/GrooveLatheProc.h"
#include <juce_events/juce_events.h>
#include <iostream>
#include "tests/HostCall.h"

namespace
{
    // Play head whose position the bench writes before each block. The processor is given its
    // address, so a change to info is seen at the next getPosition call.
    struct Transport : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    // A two-second decaying noise burst, written once for every player to load.
    juce::File writeClip (double rate)
    {
        auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bench-clip", ".wav");
        const int length = (int) (2.0 * rate);
        juce::AudioBuffer<float> audio (2, length);
        juce::Random random (7);
        // The envelope falls from 1 to exp(-3), about 0.05, across the clip, so the burst fades
        // but does not reach silence before its end.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                audio.setSample (ch, i, (random.nextFloat() - 0.5f) * std::exp (-3.0f * (float) i / (float) length));

        juce::WavAudioFormat wav;
        // The writer takes over the stream. Its destruction on return completes the WAV header and
        // closes the file before a player opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, length);
        return file;
    }
}

// Each pairing of rate and block size gets its own processor, which is prepared, left to finish
// loading and given its clips before any block is timed.
int main (int argc, char** argv)
{
    const BenchHome home;

    juce::ScopedJuceInitialiser_GUI juceInit;
    const double secondsOfAudio = argc > 1 ? juce::String (argv[1]).getDoubleValue() : 10.0;

    std::cout << "six players sounding\nrate    block  us/block  realtime-x\n";

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Written at the rate under test and shared by the runs at all three block sizes.
        const auto clipFile = writeClip (rate);

        for (const int block : { 64, 256, 1024 })
        {
            std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
            auto& p = dynamic_cast<GrooveLatheProc&> (*processor);
            Transport transport;
            transport.info.setIsPlaying (true);
            transport.info.setBpm (120.0);
            transport.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            p.setPlayConfigDetails (2, 2, rate, block);
            p.setPlayHead (&transport);
            p.prepareToPlay (rate, block);

            // Measured once the processor is ready: its start-up load (which resets the players)
            // is over and the analysis grid is built.
            for (int waited = 0; waited < 5000; waited += 20)
            {
                // The wait ends once all three conditions hold, or after 250 turns of 20 ms, when
                // the run goes ahead regardless.
                if (p.getSettingsTree().hasProperty ("pluginName") && ! p.isLoading() && ! p.isRebuildPending())
                    break;

                // Dispatches messages instead of sleeping, so work posted to the message thread
                // can complete.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            }

            for (int i = 0; i < 6; ++i)
                p.getPlayer (i)->loadFileNow (clipFile);

            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            juce::Random random (1);
            const int numBlocks = juce::jmax (1, (int) (secondsOfAudio * rate / block));
            // Samples per eighth note at the 120 BPM set above: 12000 at 48000 Hz. With blocks of
            // 256, the block from 11776 to 12032 crosses that boundary, so the trigger offset is
            // 12000 - 11776 = 224. Changing the tempo means changing this and the factor in the
            // PPQ position.
            const int eighth = (int) (rate / 4.0);
            double elapsed = 0.0;

            for (int b = 0; b < numBlocks; ++b)
            {
                const juce::int64 t = (juce::int64) b * block;
                transport.info.setTimeInSamples (t);
                // At 120 BPM two quarter notes pass each second, so sample 24000 at 48000 Hz is
                // position 1.0.
                transport.info.setPpqPosition ((double) t / rate * 2.0);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

                // Retrigger every player on each eighth note, at the sample it falls on.
                if (t / eighth != (t + block) / eighth)
                    for (int i = 0; i < 6; ++i)
                        p.getPlayer (i)->trigger (0, 0.8f, false, (int) (((t / eighth) + 1) * eighth - t));

                midi.clear();
                // Only the processing call is timed; making the noise and triggering the players
                // stay outside the clock.
                const auto start = juce::Time::getHighResolutionTicks();
                processAsHost (p, buffer, midi);
                elapsed += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
            }

            // Counted after the last block and printed with the row, to show whether the measured
            // load really had the players sounding.
            int sounding = 0;
            for (int i = 0; i < 6; ++i)
                sounding += p.getPlayer (i)->isPlaying() ? 1 : 0;

            const double usPerBlock = 1.0e6 * elapsed / numBlocks;
            std::cout << juce::String (rate, 0).paddedRight (' ', 8) << juce::String (block).paddedRight (' ', 7)
                      << juce::String (usPerBlock, 2).paddedRight (' ', 10)
                      << juce::String ((numBlocks * block / rate) / elapsed, 1)
                      << "  (" << sounding << " playing)\n";
        }

        // By now the processors that loaded the clip have been destroyed with their loop scope.
        clipFile.deleteFile();
    }

    return 0;
}
