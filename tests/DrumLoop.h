#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

/**
    A one-bar drum loop at 120 bpm in 4/4, rendered from real recorded drums of Debian's
    hydrogen-drumkits package: kick on beats 1 and 3, snare on 2 and 4, closed hi-hat on every
    off-beat. Each hit is cut to a quarter of a second so the sounds do not overlap.
*/
struct DrumLoop
{
    enum Instrument { kick = 0, snare, hat, numInstruments };

    struct Hit
    {
        Instrument instrument;
        double beat;
    };

    static juce::File kitFolder()
    {
        return juce::File ("/usr/share/hydrogen/data/drumkits/ForzeeStereo");
    }

    static bool isAvailable()
    {
        return kitFolder().getChildFile ("Kick-4.wav").existsAsFile();
    }

    static const std::vector<Hit>& hits()
    {
        static const std::vector<Hit> pattern {
            { kick, 0.0 }, { hat, 0.5 }, { snare, 1.0 }, { hat, 1.5 },
            { kick, 2.0 }, { hat, 2.5 }, { snare, 3.0 }, { hat, 3.5 },
        };
        return pattern;
    }

    static juce::Array<double> beatsOf (Instrument instrument)
    {
        juce::Array<double> beats;
        for (const auto& h : hits())
            if (h.instrument == instrument)
                beats.add (h.beat);
        return beats;
    }

    /** Renders the bar at the given rate (samples are resampled from the kit's 48 kHz). */
    static juce::AudioBuffer<float> renderBar (double rate, double bpm = 120.0)
    {
        const char* files[] = { "Kick-4.wav", "Snare-4.wav", "HiHatClosed-4.wav" };
        juce::AudioBuffer<float> sounds[numInstruments];

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        for (int i = 0; i < numInstruments; ++i)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (kitFolder().getChildFile (files[i])));

            if (reader == nullptr)
                continue;

            const int length = (int) juce::jmin<juce::int64> (reader->lengthInSamples, (juce::int64) (0.25 * reader->sampleRate));
            juce::AudioBuffer<float> raw (2, length);
            reader->read (&raw, 0, length, 0, true, true);

            const double ratio = reader->sampleRate / rate;
            const int outLength = (int) (length / ratio);
            sounds[i].setSize (2, outLength);

            for (int ch = 0; ch < 2; ++ch)
            {
                juce::LagrangeInterpolator interpolator;
                interpolator.process (ratio, raw.getReadPointer (ch), sounds[i].getWritePointer (ch), outLength);
            }

            // A short fade keeps the cut from clicking.
            const int fade = juce::jmin (outLength, (int) (0.01 * rate));
            sounds[i].applyGainRamp (outLength - fade, fade, 1.0f, 0.0f);
        }

        const int barLength = (int) std::round (4.0 * 60.0 / bpm * rate);
        juce::AudioBuffer<float> bar (2, barLength);
        bar.clear();

        for (const auto& h : hits())
        {
            const auto& s = sounds[h.instrument];
            const int start = (int) std::round (h.beat * 60.0 / bpm * rate);
            const int n = juce::jmin (s.getNumSamples(), barLength - start);

            for (int ch = 0; ch < 2; ++ch)
                bar.addFrom (ch, start, s, ch, 0, n);
        }

        return bar;
    }
};

/** A host transport that the test moves on block by block. */
struct TestTransport : juce::AudioPlayHead
{
    TestTransport (double rateToUse, double bpmToUse) : rate (rateToUse), bpm (bpmToUse)
    {
        moveTo (0);
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        return info;
    }

    void moveTo (juce::int64 sampleTime)
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setTimeInSamples (sampleTime);
        info.setTimeInSeconds ((double) sampleTime / rate);
        info.setPpqPosition ((double) sampleTime / rate * bpm / 60.0);
        info.setPpqPositionOfLastBarStart (std::floor ((double) sampleTime / rate * bpm / 60.0 / 4.0) * 4.0);
    }

    double rate, bpm;
    bool playing = true;
    juce::SpinLock lock;
    PositionInfo info;
};
