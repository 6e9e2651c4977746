// Prints what running modulators cost the product processor: the whole audio road with eight
// modulators linked to parameters, against the same processor without them, at the rates hosts use.
// Usage: ModulatorBench [seconds of audio per measurement]

#include "BenchHome.h"
#include "framework/InternalPlugin.h"
#include "modulation/AudioMod.h"
#include <juce_events/juce_events.h>
#include <iostream>
#include "tests/HostCall.h"

namespace
{
    constexpr int numModulators = 8;

    /** The kinds this build can make, in the order they are spread over the eight modulators. */
    juce::Array<int> availableKinds()
    {
        juce::Array<int> kinds;

        // A kind is tried by asking the factory for one; null leaves it out of the list.
        for (int type : { (int) AutoMod::LFO, (int) AutoMod::ENV, (int) AutoMod::ADSR, (int) AutoMod::SEQ,
                          (int) AutoMod::CURVE, (int) AutoMod::AUDIO })
            if (AutoMod::createOfType (type) != nullptr)
                kinds.add (type);

        return kinds;
    }

    /** Parameters a modulator may move without switching the processor off or muting it. */
    juce::Array<MidiParam*> linkableParameters (InternalPlugin& p)
    {
        juce::Array<MidiParam*> params;

        // Three parameters are excluded by identity, the mutes and solos by a piece of their name,
        // whatever its case.
        for (int i = 0; i < p.getNumParams(); ++i)
            if (auto* param = p.getParam (i))
                if (param != p.intPlugEnabled.get() && param != p.live.get() && param != p.mix.get()
                     && ! param->getName().containsIgnoreCase ("mute") && ! param->getName().containsIgnoreCase ("solo"))
                    params.add (param);

        return params;
    }

    // Pairs the link with a raised numModLinks on the parameter's value object, if it has one.
    // Links made here go through this function so that the two stay in step.
    void link (AutoMod& mod, MidiParam* param, float amount)
    {
        mod.addLink (param, amount);

        if (auto* vo = param->getValueObject())
            ++vo->numModLinks;
    }

    /** Adds eight modulators round-robin over the kinds; each moves two parameters, an audio-rate
        one the output strip's volume as well. Returns the kinds' names as used. */
    juce::String addModulators (InternalPlugin& p, const juce::Array<int>& kinds)
    {
        const auto params = linkableParameters (p);
        juce::StringArray used;

        // The test for empty kinds also keeps the modulo below from dividing by zero.
        for (int m = 0; m < numModulators && ! kinds.isEmpty(); ++m)
        {
            // With six kinds, modulators 6 and 7 wrap round to the first two, so those run twice.
            const int type = kinds[m % kinds.size()];
            auto mod = p.addMod (type);

            // The turn is not repeated, so fewer than eight modulators may end up running.
            if (mod == nullptr)
                continue;

            used.add (AutoMod::getTypeName (type));

            if (type == AutoMod::AUDIO)
                link (*mod, &p.outNode.volume, 0.2f);

            // Modulator m takes parameters 2m and 2m+1, wrapped. With ten parameters, m = 3 moves
            // 6 and 7, and m = 5 starts again at 0 and 1. An empty list would make the modulo
            // divide by zero.
            if (! params.isEmpty())
            {
                link (*mod, params[(2 * m) % params.size()], 0.25f);
                link (*mod, params[(2 * m + 1) % params.size()], -0.1f);
            }
        }

        return used.joinIntoString (" ");
    }

    // Average processing time of a block, seconds of audio handled per second of processing, and
    // the processor's oversampling factor.
    struct Result { double usPerBlock, realtime; int factor; };

    // Feeds looped noise and a repeating note through the processor and adds up the time spent
    // inside it. The processor must already be prepared for this rate and block size.
    Result measure (InternalPlugin& p, double rate, int block, double secondsOfAudio)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // The fixed seed gives the plain and the modulated processor identical noise.
        juce::Random random (1);

        // Rounded down to whole blocks: 10 s at 48000 Hz in blocks of 256 is 1875 blocks.
        const int numBlocks = juce::jmax (1, (int) (secondsOfAudio * rate / block));
        // A beat is half a second: 48000 / 2 / 256 = 93.75, cut to 93 blocks.
        const int blocksPerBeat = juce::jmax (1, (int) (rate / 2.0 / block));

        // Noise in, generated ahead so that only the processor is timed.
        juce::AudioBuffer<float> noise (2, 8 * block);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

        juce::int64 ticks = 0;

        for (int b = 0; b < numBlocks; ++b)
        {
            // Refilled for each block because the processor is handed this buffer itself. The
            // noise repeats after eight blocks.
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, noise, ch, (b % 8) * block, block);

            // A note on every beat keeps the envelopes going.
            midi.clear();

            // With 93 blocks to a beat, the note starts at block 0 and ends at block 46, both at
            // the block's first sample.
            if (b % blocksPerBeat == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            else if (b % blocksPerBeat == blocksPerBeat / 2)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);

            // The clock brackets the call alone, leaving out the copying and the note building
            // above.
            const auto start = juce::Time::getHighResolutionTicks();
            processAsHost (p, buffer, midi);
            ticks += juce::Time::getHighResolutionTicks() - start;
        }

        const double seconds = juce::Time::highResolutionTicksToSeconds (ticks);
        // If 1875 blocks of 256 at 48000 Hz take 0.5 s, that is about 266.7 us per block and 20
        // times real time.
        return { 1.0e6 * seconds / numBlocks, (numBlocks * block / rate) / seconds, p.getOversamplingFactor() };
    }

    // The caller owns the processor. Channels, rate and block size are set before prepareToPlay,
    // so it prepares for the layout that measure() uses, two in and two out.
    std::unique_ptr<juce::AudioProcessor> makeProcessor (double rate, int block)
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        processor->setPlayConfigDetails (2, 2, rate, block);
        processor->prepareToPlay (rate, block);
        return processor;
    }
}

int main (int argc, char** argv)
{
    const BenchHome home;

    juce::ScopedJuceInitialiser_GUI juceInit;
    // Text that is not a number reads as 0 and is raised to 0.1 s.
    const double secondsOfAudio = argc > 1 ? juce::jmax (0.1, juce::String (argv[1]).getDoubleValue()) : 10.0;

    const auto kinds = availableKinds();
    juce::String kindsUsed;

    std::cout << "Product processor, " << numModulators << " modulators linked to parameters; "
              << secondsOfAudio << " s of audio per line\n\n";
    std::cout << "rate    block  factor  plain us/block  mods us/block  mods realtime-x  cost us/block\n";

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int block : { 64, 256, 1024 })
        {
            auto plainProcessor = makeProcessor (rate, block);
            // The cast is to a reference, so a processor of another type throws instead of giving
            // null.
            const auto plain = measure (dynamic_cast<InternalPlugin&> (*plainProcessor), rate, block, secondsOfAudio);
            // Freed before the second one is made, so the two never exist side by side.
            plainProcessor.reset();

            auto modProcessor = makeProcessor (rate, block);
            auto& p = dynamic_cast<InternalPlugin&> (*modProcessor);
            // Overwritten for each line of the table; the list printed at the end is from the last
            // one.
            kindsUsed = addModulators (p, kinds);
            const auto mods = measure (p, rate, block, secondsOfAudio);

            std::cout << juce::String (rate, 0).paddedRight (' ', 8) << juce::String (block).paddedRight (' ', 7)
                      << juce::String (mods.factor).paddedRight (' ', 8)
                      << juce::String (plain.usPerBlock, 2).paddedRight (' ', 16)
                      << juce::String (mods.usPerBlock, 2).paddedRight (' ', 15)
                      << juce::String (mods.realtime, 1).paddedRight (' ', 17)
                      << juce::String (mods.usPerBlock - plain.usPerBlock, 2) << "\n";
        }
    }

    std::cout << "\nmodulators: " << (kindsUsed.isNotEmpty() ? kindsUsed : juce::String ("none available")) << "\n";

    // Each kind alone: eight of it, at 48 kHz in blocks of 256.
    std::cout << "\neight of one kind, 48000 Hz, block 256:\nkind    mods us/block  realtime-x\n";

    for (int type : kinds)
    {
        auto processor = makeProcessor (48000.0, 256);
        auto& p = dynamic_cast<InternalPlugin&> (*processor);
        // With a single kind in the list the round-robin picks it on every turn.
        addModulators (p, juce::Array<int> { type });
        const auto r = measure (p, 48000.0, 256, secondsOfAudio);

        std::cout << AutoMod::getTypeName (type).paddedRight (' ', 8) << juce::String (r.usPerBlock, 2).paddedRight (' ', 15)
                  << juce::String (r.realtime, 1) << "\n";
    }

    return 0;
}
