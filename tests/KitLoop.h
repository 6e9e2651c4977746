#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

/**
    Drum loops rendered from the recorded kits of Debian's hydrogen-drumkits package, with the
    truth of where each hit starts. A loop is a few bars of step patterns (16th-note steps) played
    on the kit's sounds, with velocity layers, optional timing jitter, room and noise.

    The engine's tests and its accuracy benchmark share this: both feed the loops to the processor
    and compare the notes that come out with the hits that went in.
*/
namespace kitloop
{
    inline juce::File kitRoot()     { return juce::File ("/usr/share/hydrogen/data/drumkits"); }

    /** One sound of a kit: its velocity layers from soft to hard. */
    struct Voice
    {
        juce::String name;
        juce::StringArray layers;
    };

    struct Kit
    {
        juce::String folder;
        std::vector<Voice> voices;

        const Voice* find (const juce::String& name) const
        {
            for (auto& v : voices)
                if (v.name == name)
                    return &v;
            return nullptr;
        }
    };

    /** The kits the loops are made of; names of voices are shared so patterns can be reused. */
    inline const std::vector<Kit>& kits()
    {
        auto numbered = [] (const char* prefix, int first, int last, const char* suffix)
        {
            juce::StringArray files;
            for (int i = first; i <= last; ++i)
                files.add (juce::String (prefix) + juce::String (i) + suffix);
            return files;
        };

        auto padded = [] (const char* prefix, int first, int last, const char* suffix)
        {
            juce::StringArray files;
            for (int i = first; i <= last; ++i)
                files.add (juce::String (prefix) + juce::String (i).paddedLeft ('0', 2) + suffix);
            return files;
        };

        const juce::StringArray pearlLayers { "Softest", "Soft", "Med", "Hard", "Hardest" };
        auto pearl = [&pearlLayers] (const char* name)
        {
            juce::StringArray files;
            for (auto& l : pearlLayers)
                files.add (juce::String (name) + "-" + l + ".wav");
            return files;
        };

        static const std::vector<Kit> all {
            { "ForzeeStereo", {
                { "kick",  numbered ("Kick-", 0, 4, ".wav") },
                { "snare", numbered ("Snare-", 0, 4, ".wav") },
                { "hat",   numbered ("HiHatClosed-", 0, 4, ".wav") },
                { "open",  numbered ("HiHatOpen-", 0, 3, ".wav") },
                { "tomhi", numbered ("TomHigh-", 0, 4, ".wav") },
                { "tomlo", numbered ("TomLow-", 0, 4, ".wav") },
                { "crash", numbered ("Crash18-", 0, 3, ".wav") } } },
            { "The Black Pearl 1.0", {
                { "kick",  pearl ("PearlKick") },
                { "snare", pearl ("PearlSnare") },
                { "hat",   pearl ("SabianHatClosed") },
                { "open",  pearl ("SabianHatOpen") },
                { "tomhi", pearl ("PearlTom1") },
                { "tomlo", pearl ("PearlTomFloor") },
                { "crash", pearl ("SabianCrash") } } },
            { "Millo_MultiLayered3", {
                { "kick",  padded ("bd_", 1, 4, ".flac") },
                { "snare", padded ("sd_", 1, 6, ".flac") },
                { "hat",   padded ("hh_", 1, 4, ".flac") },
                { "open",  padded ("ho_", 1, 3, ".flac") },
                { "tomhi", padded ("t1_", 1, 3, ".flac") },
                { "tomlo", padded ("ft_", 1, 3, ".flac") },
                { "crash", padded ("cc_", 1, 3, ".flac") } } },
            { "ColomboAcousticDrumkit", {
                { "kick",  { "bassdrum-4mics-br-stereo-soft2.flac", "bassdrum-4mics-br-stereo-soft4.flac", "bassdrum-4mics-br-stereo-normal3.flac" } },
                { "snare", { "snare-opaque-normal-mic-normal_shot2.flac", "snare-opaque-normal-mic-normal_shot3.flac", "snare-opaque-2mics_normal-shot1.flac" } },
                // The kit's map plays its closed hats soft to hard as 6, 1, 4 and its open hat as 5, 4.
                { "hat",   { "hihat-closed-6.flac", "hihat-closed-1.flac", "hihat-closed-4.flac" } },
                { "open",  { "hihat-open-5.flac", "hihat-open-4.flac" } },
                { "tomhi", { "tom-hi-1.flac" } },
                { "tomlo", { "tom-low-1.flac" } },
                { "crash", { "crash20i__crash.flac" } } } },
            { "VariBreaks", {
                { "kick",  { "VP Kick 1.flac" } },
                { "snare", { "VP Snare 1.flac" } },
                { "hat",   { "VP Hat 2 Cl.flac" } },
                { "open",  { "VP Hat 1 Op.flac" } },
                { "tomhi", { "VP Tom Hi.flac" } },
                { "tomlo", { "VP Tom Low.flac" } } } },
            { "BJA_Pacific", {
                { "kick",  padded ("BD_", 1, 8, ".aiff") },
                { "snare", padded ("SN_", 1, 8, ".aiff") },
                { "hat",   padded ("HH_", 1, 8, ".aiff") },
                { "open",  padded ("HH2_", 1, 8, ".aiff") },
                { "tomhi", padded ("TM_", 1, 8, ".aiff") },
                { "tomlo", padded ("TM2_", 1, 8, ".aiff") } } },
        };

        return all;
    }

    inline const Kit* findKit (const juce::String& folder)
    {
        for (auto& k : kits())
            if (k.folder == folder)
                return &k;
        return nullptr;
    }

    /** A bar of steps for some voices: one character per 16th note ('.' rest, 'q' ghost played
        at 10-20 % of full velocity, 'g' soft ghost, 'o' soft, 'x' normal, 'X' accent). */
    struct Bar
    {
        std::vector<std::pair<juce::String, juce::String>> lanes;   // voice, steps
    };

    struct LoopSpec
    {
        juce::String name;
        juce::String kit;
        double bpm = 120.0;
        int numerator = 4;
        double rate = 44100.0;
        int numBars = 8;
        std::vector<Bar> bars;          // played in turn, repeated to numBars
        double jitterMs = 0.0;          // standard deviation of each hit's timing error
        bool room = false;              // a room reverb on the whole loop
        float noiseDb = -200.0f;        // steady noise under the loop, dB below full scale
        float roomSize = 0.45f, roomWet = 0.18f;
        bool pinkNoise = false;         // the noise is pink, noiseDb its RMS level (else white)
        unsigned seed = 1;
    };

    struct Hit
    {
        juce::int64 start = 0;          // sample where the hit's sound begins
        juce::String voice;
        float velocity = 0.0f;
    };

    /** One onset of the truth: hits that start within 15 ms of each other count as one. */
    struct Onset
    {
        juce::int64 time = 0;
        juce::String label;             // voices sounding together, joined by "+"
        juce::String loudest;           // the one of them heard most in its first 50 ms
        float loudness = 0.0f;
        float velocity = 0.0f;          // how hard the loudest of them was played, 0..1
        juce::String heard;             // the loudest, then the others within heardDb of it, joined by "+"
    };

    /** Drums further under the loudest of an onset than this hardly change how it sounds: a hat
        under an accented snare is heard as a snare. Which drum is loudest changes it: a snare
        struck with a hat differs from a hat with a ghost snare under it. */
    constexpr float heardDb = 12.0f;

    struct Rendered
    {
        juce::AudioBuffer<float> audio;     // stereo, numBars bars
        std::vector<Hit> hits;
        std::vector<Onset> onsets;
        int barLength = 0;
        juce::StringArray voices;           // voices used, in kit order
    };

    /** A loaded layer at the loop's rate, and where its sound really starts. */
    struct Sound
    {
        juce::AudioBuffer<float> audio;
        int onset = 0;
        float loudness = 0.0f;          // RMS of its first 50 ms from the onset
    };

    inline Sound loadSound (const juce::File& file, double rate, double maxSeconds = 1.5)
    {
        Sound s;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return s;

        const int length = (int) std::min (reader->lengthInSamples, (juce::int64) (maxSeconds * reader->sampleRate));
        juce::AudioBuffer<float> raw (2, length);
        raw.clear();
        reader->read (&raw, 0, length, 0, true, true);

        if (reader->numChannels == 1)
            raw.copyFrom (1, 0, raw, 0, 0, length);

        const double ratio = reader->sampleRate / rate;
        const int outLength = juce::jmax (1, (int) (length / ratio));
        s.audio.setSize (2, outLength);

        for (int ch = 0; ch < 2; ++ch)
        {
            juce::LagrangeInterpolator interpolator;
            interpolator.process (ratio, raw.getReadPointer (ch), s.audio.getWritePointer (ch), outLength);
        }

        const int fade = juce::jmin (outLength, (int) (0.02 * rate));
        s.audio.applyGainRamp (outLength - fade, fade, 1.0f, 0.0f);

        // The first sample within 20 dB of the peak marks where the hit is heard.
        const float peak = juce::jmax (s.audio.getMagnitude (0, 0, outLength), s.audio.getMagnitude (1, 0, outLength));
        for (int i = 0; i < outLength && peak > 0.0f; ++i)
            if (std::abs (s.audio.getSample (0, i)) >= 0.1f * peak || std::abs (s.audio.getSample (1, i)) >= 0.1f * peak)
            {
                s.onset = i;
                break;
            }

        const int window = juce::jmin (outLength - s.onset, (int) (0.05 * rate));
        if (window > 0)
            s.loudness = 0.5f * (s.audio.getRMSLevel (0, s.onset, window) + s.audio.getRMSLevel (1, s.onset, window));

        return s;
    }

    inline float velocityOf (juce::juce_wchar c)
    {
        switch (c)
        {
            case 'q': return 0.15f;
            case 'g': return 0.25f;
            case 'o': return 0.5f;
            case 'x': return 0.75f;
            case 'X': return 1.0f;
            default:  return 0.0f;
        }
    }

    inline bool isAvailable (const LoopSpec& spec)
    {
        const auto* kit = findKit (spec.kit);
        if (kit == nullptr)
            return false;

        for (auto& v : kit->voices)
            if (! kitRoot().getChildFile (kit->folder).getChildFile (v.layers[0]).existsAsFile())
                return false;

        return true;
    }

    inline Rendered render (const LoopSpec& spec)
    {
        Rendered out;
        const auto* kit = findKit (spec.kit);

        if (kit == nullptr || spec.bars.empty())
            return out;

        const auto folder = kitRoot().getChildFile (kit->folder);
        const double beat = 60.0 / spec.bpm * spec.rate;
        out.barLength = (int) std::round (spec.numerator * beat);
        const int stepsPerBar = spec.numerator * 4;
        const double step = beat / 4.0;
        const auto total = (juce::int64) out.barLength * spec.numBars;

        std::map<juce::String, std::vector<Sound>> sounds;
        std::mt19937 random (spec.seed);
        std::normal_distribution<double> jitter (0.0, spec.jitterMs * 0.001 * spec.rate);
        std::uniform_real_distribution<float> humanise (-0.08f, 0.08f);

        for (int b = 0; b < spec.numBars; ++b)
        {
            const auto& bar = spec.bars[(size_t) b % spec.bars.size()];

            for (auto& [voiceName, steps] : bar.lanes)
            {
                for (int s = 0; s < juce::jmin (stepsPerBar, steps.length()); ++s)
                {
                    const float v = velocityOf (steps[s]);
                    if (v <= 0.0f)
                        continue;

                    Hit h;
                    h.voice = voiceName;
                    h.velocity = juce::jlimit (0.1f, 1.0f, v + humanise (random));

                    if (steps[s] == 'q')
                        h.velocity = juce::jlimit (0.1f, 0.2f, h.velocity);
                    const double t = (double) b * out.barLength + s * step + (spec.jitterMs > 0.0 ? jitter (random) : 0.0);
                    h.start = juce::jmax ((juce::int64) 0, (juce::int64) std::llround (t));
                    out.hits.push_back (h);
                }
            }
        }

        std::sort (out.hits.begin(), out.hits.end(), [] (const Hit& a, const Hit& b) { return a.start < b.start; });
        out.audio.setSize (2, (int) total);
        out.audio.clear();

        for (auto& v : kit->voices)
        {
            bool used = false;
            for (auto& h : out.hits)
                used = used || h.voice == v.name;

            if (! used)
                continue;

            out.voices.add (v.name);
            auto& layers = sounds[v.name];
            for (auto& file : v.layers)
                layers.push_back (loadSound (folder.getChildFile (file), spec.rate));
        }

        std::vector<Onset> hitOnsets;

        for (auto& h : out.hits)
        {
            auto& layers = sounds[h.voice];
            if (layers.empty())
                continue;

            const int layer = juce::jlimit (0, (int) layers.size() - 1, (int) std::round (h.velocity * (float) (layers.size() - 1)));
            const auto& s = layers[(size_t) layer];
            const float gain = 0.3f + 0.7f * h.velocity;
            const int start = (int) h.start;
            const int n = (int) juce::jmin ((juce::int64) s.audio.getNumSamples(), total - start);

            for (int ch = 0; ch < 2 && n > 0; ++ch)
                out.audio.addFrom (ch, start, s.audio, ch, 0, n, gain);

            hitOnsets.push_back ({ h.start + s.onset, h.voice, h.voice, s.loudness * gain, h.velocity, h.voice });
        }

        std::sort (hitOnsets.begin(), hitOnsets.end(), [] (const Onset& a, const Onset& b) { return a.time < b.time; });
        const auto together = (juce::int64) (0.015 * spec.rate);

        for (size_t i = 0; i < hitOnsets.size();)
        {
            juce::StringArray names;
            size_t j = i, loudest = i;
            while (j < hitOnsets.size() && hitOnsets[j].time - hitOnsets[i].time <= together)
            {
                if (hitOnsets[j].loudness > hitOnsets[loudest].loudness)
                    loudest = j;
                names.addIfNotAlreadyThere (hitOnsets[j++].label);
            }

            juce::StringArray heard;
            const auto heardFrom = hitOnsets[loudest].loudness * std::pow (10.0f, -heardDb / 20.0f);
            for (size_t k = i; k < j; ++k)
                if (k != loudest && hitOnsets[k].loudness >= heardFrom)
                    heard.addIfNotAlreadyThere (hitOnsets[k].label);

            names.sort (false);
            heard.sort (false);
            heard.removeString (hitOnsets[loudest].label);
            heard.insert (0, hitOnsets[loudest].label);
            out.onsets.push_back ({ hitOnsets[i].time, names.joinIntoString ("+"), hitOnsets[loudest].label,
                                    hitOnsets[loudest].loudness, hitOnsets[loudest].velocity, heard.joinIntoString ("+") });
            i = j;
        }

        if (spec.room)
        {
            juce::Reverb reverb;
            juce::Reverb::Parameters p;
            p.roomSize = spec.roomSize;
            p.damping = 0.5f;
            p.wetLevel = spec.roomWet;
            p.dryLevel = 0.85f;
            p.width = 0.9f;
            reverb.setParameters (p);
            reverb.setSampleRate (spec.rate);
            reverb.processStereo (out.audio.getWritePointer (0), out.audio.getWritePointer (1), out.audio.getNumSamples());
        }

        const float peak = out.audio.getMagnitude (0, out.audio.getNumSamples());
        if (peak > 0.0f)
            out.audio.applyGain (0.7f / peak);

        if (spec.noiseDb > -150.0f && spec.pinkNoise)
        {
            // White noise through Kellet's pink filter, scaled to the RMS level asked for.
            std::normal_distribution<float> white (0.0f, 1.0f);
            const int n = out.audio.getNumSamples();
            juce::AudioBuffer<float> pink (2, n);

            for (int ch = 0; ch < 2; ++ch)
            {
                double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

                for (int i = 0; i < n; ++i)
                {
                    const double w = white (random);
                    b0 = 0.99886 * b0 + w * 0.0555179;
                    b1 = 0.99332 * b1 + w * 0.0750759;
                    b2 = 0.96900 * b2 + w * 0.1538520;
                    b3 = 0.86650 * b3 + w * 0.3104856;
                    b4 = 0.55000 * b4 + w * 0.5329522;
                    b5 = -0.7616 * b5 - w * 0.0168980;
                    pink.setSample (ch, i, (float) (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362));
                    b6 = w * 0.115926;
                }
            }

            const float rms = 0.5f * (pink.getRMSLevel (0, 0, n) + pink.getRMSLevel (1, 0, n));

            if (rms > 0.0f)
                for (int ch = 0; ch < 2; ++ch)
                    out.audio.addFrom (ch, 0, pink, ch, 0, n, juce::Decibels::decibelsToGain (spec.noiseDb) / rms);
        }
        else if (spec.noiseDb > -150.0f)
        {
            std::normal_distribution<float> noise (0.0f, juce::Decibels::decibelsToGain (spec.noiseDb));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.audio.getNumSamples(); ++i)
                    out.audio.addSample (ch, i, noise (random));
        }

        return out;
    }

    //==============================================================================
    /** The loops of the engine's accuracy measurements: several kits, mono and stereo samples,
        16th-note hats with accents, ghost notes, kick+hat and snare+hat together, tom fills,
        96 to 170 bpm, 4/4 and 3/4, jitter, one loop in a room with noise, 44.1 and 48 kHz. */
    inline std::vector<LoopSpec> accuracySet()
    {
        std::vector<LoopSpec> set;

        {
            LoopSpec s { "forzee 120 4/4 48k stereo", "ForzeeStereo", 120.0, 4, 48000.0, 8, {} };
            Bar groove { { { "kick",  "X.....x.X......." },
                           { "snare", "....X..g.g..X..g" },
                           { "hat",   "XoxoXoxoXoxoXoxo" } } };
            Bar fill   { { { "kick",  "X.....x.X......." },
                           { "snare", "....X..........." },
                           { "hat",   "XoxoXoxo........" },
                           { "tomhi", "........X.x....." },
                           { "tomlo", "............X.X." } } };
            s.bars = { groove, groove, groove, fill };
            s.seed = 11;
            set.push_back (s);
        }
        {
            LoopSpec s { "pearl 170 4/4 44k mono", "The Black Pearl 1.0", 170.0, 4, 44100.0, 8, {} };
            Bar a { { { "kick",  "X.........X....." },
                      { "snare", "....X.......X..." },
                      { "hat",   "x.x.x.x.x.x.x.x." } } };
            Bar b { { { "kick",  "X.........X..x.." },
                      { "snare", "....X..g....X..." },
                      { "hat",   "x.x.x.x.x.x.x.X." },
                      { "open",  "..............X." } } };
            s.bars = { a, b };
            s.seed = 12;
            set.push_back (s);
        }
        {
            LoopSpec s { "millo 100 4/4 44k mono fills", "Millo_MultiLayered3", 100.0, 4, 44100.0, 8, {} };
            Bar a { { { "kick",  "X......xX.X....." },
                      { "snare", "....X.......X..." },
                      { "hat",   "XoxoXoxoXoxoXoxo" } } };
            Bar fill { { { "kick",  "X.......X......." },
                         { "snare", "....X...XxXx...." },
                         { "hat",   "XoxoXoxo........" },
                         { "tomhi", "............X.x." },
                         { "tomlo", "..............X." } } };
            s.bars = { a, a, a, fill };
            s.seed = 13;
            set.push_back (s);
        }
        {
            LoopSpec s { "colombo 96 3/4 44k stereo", "ColomboAcousticDrumkit", 96.0, 3, 44100.0, 8, {} };
            Bar a { { { "kick",  "X.......x..." },
                      { "snare", "....X...X..." },
                      { "hat",   "x.x.x.x.x.x." } } };
            Bar b { { { "kick",  "X.......x..." },
                      { "snare", "....X..gX..g" },
                      { "hat",   "x.x.x.x.x.x." } } };
            s.bars = { a, b };
            s.seed = 14;
            set.push_back (s);
        }
        {
            LoopSpec s { "varibreaks 140 4/4 44k jitter", "VariBreaks", 140.0, 4, 44100.0, 8, {} };
            Bar a { { { "kick",  "X..x..X...X....." },
                      { "snare", "....X.......X..g" },
                      { "hat",   "xoxoxoxoxoxoxoxo" } } };
            Bar fill { { { "kick",  "X..x..X........." },
                         { "snare", "....X.......X..." },
                         { "hat",   "xoxoxoxoxoxo...." },
                         { "tomhi", "............X..." },
                         { "tomlo", "..............X." } } };
            s.bars = { a, a, a, fill };
            s.jitterMs = 4.0;
            s.seed = 15;
            set.push_back (s);
        }
        {
            LoopSpec s { "bja 128 4/4 44k room+noise", "BJA_Pacific", 128.0, 4, 44100.0, 8, {} };
            Bar a { { { "kick",  "X.......X.x....." },
                      { "snare", "....X.......X..." },
                      { "hat",   "x.xxx.xxx.xxx.xx" } } };
            s.bars = { a };
            s.room = true;
            s.noiseDb = -54.0f;
            s.seed = 16;
            set.push_back (s);
        }
        {
            LoopSpec s { "forzee 110 3/4 44k", "ForzeeStereo", 110.0, 3, 44100.0, 8, {} };
            Bar a { { { "kick",  "X.....X....." },
                      { "snare", "....X.....X." },
                      { "hat",   "XoxoXoxoXoxo" } } };
            Bar fill { { { "kick",  "X..........." },
                         { "snare", "....X......." },
                         { "hat",   "XoxoXoxo...." },
                         { "tomhi", "........X.x." },
                         { "tomlo", "..........X." } } };
            s.bars = { a, a, a, fill };
            s.seed = 17;
            set.push_back (s);
        }

        return set;
    }

    //==============================================================================
    /** Bars as a drummer plays them: sixteenth-note (or eighth-note) hi-hats accented on the beats, a backbeat,
        ghost snares on 40 % of the off-beat sixteenths at 10-20 % of full velocity, an open hat
        at the end of every other bar, a crash on the fifth bar and a tom fill in the last. */
    inline std::vector<Bar> drummerBars (int numerator, int numBars, unsigned seed, bool sixteenthHats = true)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> chance (0.0f, 1.0f);
        const int steps = numerator * 4;
        std::vector<Bar> bars;

        for (int b = 0; b < numBars; ++b)
        {
            juce::String kick, snare, hat, open, crash, tomhi, tomlo;

            for (int i = 0; i < steps; ++i)
            {
                kick << '.'; snare << '.'; open << '.'; crash << '.'; tomhi << '.'; tomlo << '.';
                hat << (i % 4 == 0 ? 'X' : (i % 2 == 0 ? 'x' : (sixteenthHats ? 'o' : '.')));
            }

            auto set = [] (juce::String& lane, int i, juce::juce_wchar c)
            {
                lane = lane.substring (0, i) + juce::String::charToString (c) + lane.substring (i + 1);
            };

            // The backbeat: 2 and 4 in 4/4, 2 and 3 in 3/4; the kick on 1 and around the middle.
            const int backbeats[] = { 4, numerator == 3 ? 8 : 12 };
            for (int i : backbeats)
                set (snare, i, 'X');

            set (kick, 0, 'X');
            set (kick, numerator == 3 ? 6 : 8, 'x');
            if (b % 2 == 1)
                set (kick, numerator == 3 ? 7 : 10, 'x');

            for (int i = 1; i < steps; i += 2)
                if (snare[i] == '.' && chance (random) < 0.4f)
                    set (snare, i, 'q');

            if (b % 2 == 1)
            {
                set (hat, steps - 2, '.');
                set (open, steps - 2, 'x');
            }

            if (b == 4)
            {
                set (hat, 0, '.');
                set (crash, 0, 'X');
            }

            if (b == numBars - 1)
            {
                // The fill: the last half bar (two beats) on the toms, hats and snare silent.
                const int from = steps - 8;
                for (int i = from; i < steps; ++i)
                {
                    set (hat, i, '.');
                    set (snare, i, '.');
                    set (open, i, '.');
                    set (i < from + 4 ? tomhi : tomlo, i, i % 4 == 0 ? 'X' : 'x');
                }
            }

            bars.push_back ({ { { "kick", kick }, { "snare", snare }, { "hat", hat }, { "open", open },
                                { "crash", crash }, { "tomhi", tomhi }, { "tomlo", tomlo } } });
        }

        return bars;
    }

    /** Loops of what drummers really play (see drummerBars), 96 to 170 bpm, 4/4 and 3/4, with
        5 to 8 ms of timing jitter; one in a reverberant room over pink noise at -35 dBFS, one
        of a mono kit at 44.1 kHz. */
    inline std::vector<LoopSpec> drummerSet()
    {
        std::vector<LoopSpec> set;

        auto add = [&set] (const char* name, const char* kit, double bpm, int numerator, double rate,
                           double jitterMs, unsigned seed, bool sixteenthHats = true)
        {
            LoopSpec s { name, kit, bpm, numerator, rate, 8, {} };
            s.bars = drummerBars (numerator, s.numBars, seed, sixteenthHats);
            s.jitterMs = jitterMs;
            s.seed = seed;
            set.push_back (s);
            return &set.back();
        };

        add ("drummer forzee 120 4/4 48k", "ForzeeStereo", 120.0, 4, 48000.0, 5.0, 21);
        // Eighth-note hats leave the ghost notes between them heard on their own.
        add ("drummer colombo 96 4/4 44k 8th hats", "ColomboAcousticDrumkit", 96.0, 4, 44100.0, 6.0, 22, false);
        add ("drummer millo 140 3/4 44k 8th hats", "Millo_MultiLayered3", 140.0, 3, 44100.0, 5.0, 23, false);
        add ("drummer pearl 170 4/4 44k mono", "The Black Pearl 1.0", 170.0, 4, 44100.0, 5.0, 24);

        auto* room = add ("drummer forzee 108 4/4 48k room+pink", "ForzeeStereo", 108.0, 4, 48000.0, 8.0, 25);
        room->room = true;
        room->roomSize = 0.75f;
        room->roomWet = 0.3f;
        room->pinkNoise = true;
        room->noiseDb = -35.0f;

        return set;
    }
}
