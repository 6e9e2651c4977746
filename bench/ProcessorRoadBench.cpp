// Prints the cost of the product processor's audio road per block, at the rates hosts use.
// Usage: ProcessorRoadBench [seconds of audio per rate]

#include "BenchHome.h"
#include "framework/InternalPlugin.h"
#include <juce_events/juce_events.h>
#include <iostream>
#include "tests/HostCall.h"

// Builds a new processor for each pairing of rate and block size, so no run inherits state from
// the one before, then times noise blocks through it and prints one row.
int main (int argc, char** argv)
{
    const BenchHome home;

    juce::ScopedJuceInitialiser_GUI juceInit;
    const double secondsOfAudio = argc > 1 ? juce::String (argv[1]).getDoubleValue() : 20.0;

    std::cout << "rate    block  factor  us/block  realtime-x\n";

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int block : { 64, 256, 1024 })
        {
            std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
            auto& p = dynamic_cast<InternalPlugin&> (*processor);
            p.setPlayConfigDetails (2, 2, rate, block);
            p.prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            // The fixed seed gives every run the same noise sequence.
            juce::Random random (1);
            // 20 s at 48000 Hz in blocks of 256 gives 3750. The floor of one keeps the divisions
            // below valid when the argument is zero or not a number.
            const int numBlocks = juce::jmax (1, (int) (secondsOfAudio * rate / block));

            // The clock spans the whole loop, so us/block includes making the noise as well as
            // processing it.
            const auto start = juce::Time::getHighResolutionTicks();

            for (int b = 0; b < numBlocks; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

                midi.clear();
                processAsHost (p, buffer, midi);
            }

            const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
            const double usPerBlock = 1.0e6 * seconds / numBlocks;
            // Seconds of audio over seconds spent: 3750 blocks of 256 at 48000 Hz are 20 s, so a
            // run of 0.5 s prints 40.0.
            const double realtime = (numBlocks * block / rate) / seconds;

            std::cout << juce::String (rate, 0).paddedRight (' ', 8) << juce::String (block).paddedRight (' ', 7)
                      << juce::String (p.getOversamplingFactor()).paddedRight (' ', 8)
                      << juce::String (usPerBlock, 2).paddedRight (' ', 10) << juce::String (realtime, 1) << "\n";
        }
    }

    return 0;
}
