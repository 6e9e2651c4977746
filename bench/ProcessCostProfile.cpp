// The product processor's audio road for a profiler: repeatable work to count instructions on.
//
// Plays one of the accuracy loops (tests/KitLoop.h) through the processor the factory makes, at
// 48 kHz with 512-sample blocks, with the six sample players holding clips of the loop kit's
// sounds, rendered offline (the processor waits for its analysis, so every run hears the same
// notes). After a warm-up of playing bars (the engine learns in the first) it measures a number
// of blocks playing, or with the transport stopped and the input silent (after the tails of the
// warm-up have had time to end). Prints the wall time per block and a checksum of the measured
// output and MIDI, so a change that must not alter the output can be checked quickly.
//
// Under callgrind only the measured blocks are counted:
//   valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes
//            build/bench/ProcessCostProfile --mode stopped
//
// Usage: ProcessCostProfile [--mode playing|stopped]  (default playing)
//                           [--blocks <n>]             measured blocks (default 400)
//                           [--warmup-bars <n>]        (default 3)
//                           [--loop <substring>]       which accuracy loop (default the first)
//                           [--stopped-input loop]     the loop goes in while stopped too

#include "BenchHome.h"
#include "BenchSupport.h"
#include "../tests/HostCall.h"
#include "../tests/TestHelpers.h"
#include "engine/GrooveLatheProc.h"

#include <juce_events/juce_events.h>
#include <valgrind/callgrind.h>

#include <iostream>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    juce::uint64 mix (juce::uint64 h, juce::uint64 v)
    {
        return (h ^ v) * 1099511628211ull;
    }
}

int main (int argc, char** argv)
{
    const BenchHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;

    bool playingMode = true, stoppedInputLoop = false;
    int measuredBlocks = 400, warmupBars = 3;
    juce::String only;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String next = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();

        if (arg == "--mode" && next.isNotEmpty())                { playingMode = next != "stopped"; ++i; }
        else if (arg == "--blocks" && next.isNotEmpty())         { measuredBlocks = juce::jmax (1, next.getIntValue()); ++i; }
        else if (arg == "--warmup-bars" && next.isNotEmpty())    { warmupBars = juce::jmax (1, next.getIntValue()); ++i; }
        else if (arg == "--loop" && next.isNotEmpty())           { only = next; ++i; }
        else if (arg == "--stopped-input" && next.isNotEmpty())  { stoppedInputLoop = next == "loop"; ++i; }
        else
        {
            std::cerr << "unknown option " << arg << " (the top of bench/ProcessCostProfile.cpp lists them)\n";
            return 2;
        }
    }

    kitloop::LoopSpec spec;
    bool found = false;

    for (auto s : kitloop::accuracySet())
    {
        if ((only.isEmpty() || s.name.containsIgnoreCase (only)) && kitloop::isAvailable (s))
        {
            spec = s;
            found = true;
            break;
        }
    }

    if (! found)
    {
        std::cout << "no loop to play (Debian package hydrogen-drumkits)\n";
        return 1;
    }

    spec.rate = rate;
    const auto loop = kitloop::render (spec);

    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& p = dynamic_cast<GrooveLatheProc&> (*created);
    bench::Transport transport;
    transport.set (0, rate, spec.bpm, spec.numerator, true);
    p.setPlayConfigDetails (2, 2, rate, block);
    p.setPlayHead (&transport);
    p.prepareToPlay (rate, block);
    testhelpers::pumpMessages (300);

    // Six clips: the loop's own sounds first, then the kit's others.
    const auto clips = bench::writePlayerClips (spec, bench::loopVoicesThenKits (spec, loop), juce::File (home.folder));

    for (int i = 0; i < clips.size(); ++i)
        if (! p.getPlayer (i)->loadFileNow (clips[i]))
            std::cout << "player " << i << " did not load " << clips[i].getFileName() << "\n";

    testhelpers::pumpMessages (300);
    p.setNonRealtime (true);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::int64 time = 0;

    auto run = [&] (bool playing, bool feed, int count, juce::uint64* checksum, int* notes)
    {
        for (int b = 0; b < count; ++b)
        {
            if (feed)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0, src = (int) (time % loop.audio.getNumSamples()); i < block; ++i, src = (src + 1) % loop.audio.getNumSamples())
                        buffer.setSample (ch, i, loop.audio.getSample (ch, src));
            else
                buffer.clear();

            transport.set (playing ? time : 0, rate, spec.bpm, spec.numerator, playing);
            midi.clear();
            processAsHost (p, buffer, midi);
            time += block;

            if (checksum != nullptr)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                    {
                        juce::uint32 bits;
                        const float v = buffer.getSample (ch, i);
                        std::memcpy (&bits, &v, sizeof (bits));
                        *checksum = mix (*checksum, bits);
                    }

                for (const auto m : midi)
                {
                    *checksum = mix (*checksum, (juce::uint64) m.samplePosition);
                    *checksum = mix (*checksum, (juce::uint64) m.getMessage().getNoteNumber());
                    *notes += m.getMessage().isNoteOn() ? 1 : 0;
                }
            }
        }
    };

    const int blocksPerBar = (int) std::ceil ((double) loop.barLength / block);
    run (true, true, warmupBars * blocksPerBar, nullptr, nullptr);

    // Stopped: the tails of what played end first (the longest clip and the strips' release).
    if (! playingMode)
        run (false, stoppedInputLoop, (int) std::ceil (4.0 * rate / block), nullptr, nullptr);

    juce::uint64 checksum = 14695981039346656037ull;
    int notes = 0;

    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    const auto start = juce::Time::getHighResolutionTicks();

    run (playingMode, playingMode || stoppedInputLoop, measuredBlocks, &checksum, &notes);

    const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT ("measured blocks");

    std::cout << spec.name << ", " << (playingMode ? "playing" : "stopped") << ": " << measuredBlocks << " blocks, "
              << juce::String (1.0e6 * seconds / measuredBlocks, 1) << " us per block ("
              << juce::String (100.0 * seconds / (measuredBlocks * block / rate), 2) << " % of real time), "
              << notes << " notes out, output checksum " << juce::String::toHexString ((juce::int64) checksum) << "\n";

    p.releaseResources();
    return 0;
}
