// Prints what each creative filter type costs per stereo sample at 48 kHz, and how many times real
// time one stereo stream runs, with the controls still and with every control modulated per sample.
// Usage: CreativeFilterBench [seconds of audio per measurement]

#include "effects/CreativeFilter.h"
#include "effects/FilterTopologyFactory.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    const char* typeName (int type)
    {
        static const char* const names[] = { "CleanSVF", "SaturatedSVF", "SaturatedStageSVF", "UnifiedSVF", "Oberheim",
                                             "Korg35", "Biquad", "SallenKey", "MultiPeak", "CombResonator", "AdvancedComb",
                                             "Ladder", "ModernLadder", "LinearSVF", "Metamorph", "Formant", "MirrorSVF",
                                             "SkewedMirror", "Morph" };
        // The index is not checked, so the table has to follow the order of the type numbers and
        // hold a name for each type that main() measures.
        return names[type];
    }

    /** Seconds of wall time to filter the given seconds of stereo noise. */
    double measure (int type, float order, bool modulated, double seconds)
    {
        // Each call builds its own filter, so no state carries over from one measurement to the
        // next.
        CreativeFilter filter;
        filter.prepare ({ rate, (juce::uint32) blockSize, 2 });
        filter.setType (type);

        // A refused type ends the measurement with a negative result, which main() takes as a sign
        // not to repeat it.
        if (! filter.armTypeChange (type))
            return -1.0;

        filter.requestTypeSwitch();
        filter.setFilterMode (1);
        filter.setCutoff (1200.0f);
        filter.setResonance (2.0f);
        filter.setDrive (30.0f);
        filter.setOrder (order);
        filter.reset();

        juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
        // The fixed seed gives every type and setting the same noise, between -0.5 and 0.5, so
        // their times can be compared.
        juce::Random random (42);

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                input.setSample (c, n, 0.5f * (2.0f * random.nextFloat() - 1.0f));

        std::vector<float> cutoffs (blockSize), resonances (blockSize), drives (blockSize), orders (blockSize);
        // Rounded up to whole blocks: 5 s is 468.75 blocks, so 469 are timed.
        const auto numBlocks = (int) std::ceil (seconds * rate / blockSize);
        long long sampleIndex = 0;
        double elapsed = 0.0;

        for (int block = 0; block < numBlocks + 20; ++block)
        {
            // Processing overwrites the buffer, so each block starts again from the same noise
            // instead of filtering its own output.
            buffer.makeCopyOf (input, true);

            if (modulated)
            {
                // A 2 Hz sweep over five octaves, with the other controls wobbling along.
                for (int i = 0; i < blockSize; ++i, ++sampleIndex)
                {
                    // The index runs on across blocks, so the sweep has no jump at a block's
                    // start; one cycle takes 24000 samples, about 47 blocks.
                    const auto lfo = (float) std::sin (juce::MathConstants<double>::twoPi * 2.0 * sampleIndex / rate);
                    // The exponent runs from 0 to 5, which takes the cutoff from 200 Hz to 6400
                    // Hz.
                    cutoffs[(size_t) i] = 200.0f * std::pow (2.0f, 2.5f + 2.5f * lfo);
                    resonances[(size_t) i] = 2.0f + lfo;
                    drives[(size_t) i] = 30.0f + 20.0f * lfo;
                    // The order is handed over per sample too, but stays constant, so a row keeps
                    // the slope it is listed under.
                    orders[(size_t) i] = order;
                }

                filter.setModulationInputs (cutoffs.data(), resonances.data(), drives.data(), orders.data(), blockSize);
            }

            // The clock starts only here, which keeps the noise copy and the sine and power
            // calculations out of the filter's cost.
            const auto start = juce::Time::getHighResolutionTicks();
            juce::dsp::AudioBlock<float> audio (buffer);
            filter.process (juce::dsp::ProcessContextReplacing<float> (audio));
            const auto end = juce::Time::getHighResolutionTicks();

            // The first blocks carry the switch's fade; they are left out.
            if (block >= 20)
                elapsed += juce::Time::highResolutionTicksToSeconds (end - start);
        }

        // Dividing by the length of the timed blocks gives wall seconds per second of audio: 0.005
        // means 200 times real time.
        return elapsed / (numBlocks * (double) blockSize / rate);
    }
}

int main (int argc, char** argv)
{
    // Text that is no number reads as 0 and so gives the minimum of half a second.
    const double seconds = argc > 1 ? std::max (0.5, std::atof (argv[1])) : 5.0;

    // Mode, resonance and drive are fixed text here and have to be changed together with the
    // setters in measure().
    std::printf ("Creative filter cost at %.0f Hz, one stereo stream, blocks of %d, mode low-pass, resonance 2, drive 30\n",
                 rate, blockSize);
    std::printf ("%-18s %-6s %-10s %14s %12s\n", "type", "slope", "controls", "ns/stereo smp", "x real time");

    int slower = 0;

    for (int type = 0; type < FilterTypes::numTypes; ++type)
    {
        if (createFilterTopology (type) == nullptr)
            continue;

        for (auto order : { 24.0f, 96.0f })
            for (auto modulated : { false, true })
            {
                // The fastest of three runs: the machine's other load only ever adds time.
                auto share = measure (type, order, modulated, seconds);

                for (int repeat = 0; repeat < 2 && share > 0.0; ++repeat)
                    share = std::min (share, measure (type, order, modulated, seconds));

                // A share of 0.005 comes to about 104 ns per stereo sample at 48 kHz.
                const auto nanoseconds = share * 1.0e9 / rate;
                const auto realTime = share > 0.0 ? 1.0 / share : 0.0;
                std::printf ("%-18s %-6.0f %-10s %14.1f %12.0f%s\n", typeName (type), order, modulated ? "per-sample" : "static",
                             nanoseconds, realTime, realTime < 200.0 ? "  below 200x" : "");

                if (realTime < 200.0)
                    ++slower;
            }
    }

    std::printf ("%d measurement(s) below 200x real time\n", slower);
    // Slow results are only reported; they do not change the exit code.
    return 0;
}
