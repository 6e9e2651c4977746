#pragma once

#include "../tests/KitLoop.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <memory>

/** What the benchmarks that play drum loops through the processor share. */
namespace bench
{
    /** The product's sample players: each gets a clip of its own. */
    constexpr int numPlayers = 6;

    /** A host's transport that the benchmark moves on block by block, at a loop's tempo and metre. */
    struct Transport : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            return info;
        }

        void set (juce::int64 time, double rate, double bpm, int numerator, bool playing)
        {
            const juce::SpinLock::ScopedLockType sl (lock);
            const double beats = (double) time / rate * bpm / 60.0;
            info.setIsPlaying (playing);
            info.setBpm (bpm);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
            info.setTimeInSamples (time);
            info.setTimeInSeconds ((double) time / rate);
            info.setPpqPosition (beats);
            info.setPpqPositionOfLastBarStart (std::floor (beats / numerator) * numerator);
        }

        juce::SpinLock lock;
        PositionInfo info;
    };

    /** The loop's own sounds first, then the rest of its kit's. */
    inline juce::StringArray loopVoicesThenKits (const kitloop::LoopSpec& spec, const kitloop::Rendered& loop)
    {
        juce::StringArray voices (loop.voices);

        if (const auto* kit = kitloop::findKit (spec.kit))
            for (auto& v : kit->voices)
                voices.addIfNotAlreadyThere (v.name);

        return voices;
    }

    /** A clip per voice of the loop's kit, one player's worth at most: the voice's middle velocity
        layer at the loop's rate, written into the folder as "<voice>.wav". */
    inline juce::Array<juce::File> writePlayerClips (const kitloop::LoopSpec& spec, const juce::StringArray& voices,
                                                     const juce::File& folder)
    {
        juce::Array<juce::File> files;
        const auto* kit = kitloop::findKit (spec.kit);

        for (int i = 0; kit != nullptr && i < numPlayers && i < voices.size(); ++i)
        {
            const auto* voice = kit->find (voices[i]);
            auto sound = kitloop::loadSound (kitloop::kitRoot().getChildFile (kit->folder).getChildFile (voice->layers[voice->layers.size() / 2]), spec.rate);
            auto file = folder.getChildFile (voices[i] + ".wav");
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), spec.rate, 2, 24, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (sound.audio, 0, sound.audio.getNumSamples());
            files.add (file);
        }

        return files;
    }
}
