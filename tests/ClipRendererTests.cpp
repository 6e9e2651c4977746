#include <gtest/gtest.h>

#include "engine/ClipRenderer.h"
#include "TestSignals.h"
#include "ReferenceReader.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
    constexpr double sr = 48000.0;
    constexpr int fade = 960;   // int (48000 / 50)

    using testsignals::amplitudeAt;

    juce::AudioBuffer<float> sineClip (int length, double cyclesPerSample)
    {
        return testsignals::stereoSine (length, cyclesPerSample, 1.0f, 1.0f);
    }

    juce::AudioBuffer<float> dcClip (int length, float value)
    {
        return testsignals::constantStereo (length, value, value);
    }

    /** Drives a renderer block by block the way a player does, keeping the output. */
    struct Voice
    {
        explicit Voice (const juce::AudioBuffer<float>& c, int block = 256) : clip (c), blockSize (block)
        {
            renderer.prepare (sr, blockSize);
            rates.assign ((size_t) blockSize, 1.0f);
            out.setSize (2, blockSize);
        }

        void block (std::vector<ClipRenderer::Trigger> triggers = {}, bool clipReadable = true)
        {
            audible = renderer.render (out, blockSize, clipReadable ? &clip : nullptr, rates.data(),
                                       triggers.data(), (int) triggers.size(), audible, position);

            for (int i = 0; i < blockSize; ++i)
            {
                left.push_back (out.getSample (0, i));
                right.push_back (out.getSample (1, i));
            }
        }

        static ClipRenderer::Trigger start (double offset, double at)  { return { at, offset, false }; }
        static ClipRenderer::Trigger stop (double offset)              { return { 0.0, offset, true }; }

        const juce::AudioBuffer<float>& clip;
        int blockSize;
        ClipRenderer renderer;
        std::vector<float> rates, left, right;
        juce::AudioBuffer<float> out;
        bool audible = false;
        double position = 0.0;
    };

    float largestStep (const std::vector<float>& x, size_t from, size_t to)
    {
        float m = 0.0f;
        for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
            m = std::max (m, std::abs (x[i] - x[i - 1]));
        return m;
    }
}

//==============================================================================
TEST (LoopingSampleReader, CutoffFollowsTheRate)
{
    const auto clip = dcClip (1000, 1.0f);
    struct Case { float rate; float cutoff; };
    // below unity 0.5 × rate, above it 0.5 / rate, always within 0.025..0.45
    const Case cases[] = { { 1.0f, 0.45f }, { 2.0f, 0.25f }, { 0.5f, 0.25f }, { 4.0f, 0.125f },
                           { 0.01f, 0.025f }, { 100.0f, 0.025f }, { -2.0f, 0.25f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        LoopingSampleReader reader;
        reader.reset (0.0f);
        std::vector<float> rates (64, c.rate), out (64);
        const auto moved = reader.readBlock (out.data(), clip.getReadPointer (0), 1000, 500.0, rates.data(), 64, false);
        EXPECT_NEAR (moved, 64.0 * c.rate, 1.0e-4);
        EXPECT_FLOAT_EQ (reader.getCutoffFraction(), c.cutoff);
    }

    // Small changes stay within the hysteresis (5 % of the mean, at most 0.01).
    LoopingSampleReader reader;
    std::vector<float> out (8), rates (8, 1.0f);
    reader.readBlock (out.data(), clip.getReadPointer (0), 1000, 0.0, rates.data(), 8, false);
    std::fill (rates.begin(), rates.end(), 0.995f);
    reader.readBlock (out.data(), clip.getReadPointer (0), 1000, 0.0, rates.data(), 8, false);
    EXPECT_FLOAT_EQ (reader.getCutoffFraction(), 0.45f);
    std::fill (rates.begin(), rates.end(), 0.8f);
    reader.readBlock (out.data(), clip.getReadPointer (0), 1000, 0.0, rates.data(), 8, false);
    EXPECT_FLOAT_EQ (reader.getCutoffFraction(), 0.4f);
}

TEST (LoopingSampleReader, ReadsForwardBackwardAndHoldsTheEnds)
{
    // A slow ramp: the low-pass passes it, so the output follows the source closely.
    juce::AudioBuffer<float> ramp (1, 2000);
    for (int i = 0; i < 2000; ++i)
        ramp.setSample (0, i, (float) i / 2000.0f);

    LoopingSampleReader reader;
    reader.reset (0.0f);
    std::vector<float> rates (400, 1.0f), out (400);

    // Let the filter settle from rest first.
    reader.readBlock (out.data(), ramp.getReadPointer (0), 2000, 100.0, rates.data(), 400, false);
    reader.readBlock (out.data(), ramp.getReadPointer (0), 2000, 500.5, rates.data(), 400, false);
    EXPECT_NEAR (out[200], 700.5f / 2000.0f, 2.0e-3f);

    // Backwards: Freq -1.
    std::fill (rates.begin(), rates.end(), -1.0f);
    const auto moved = reader.readBlock (out.data(), ramp.getReadPointer (0), 2000, 1500.0, rates.data(), 400, false);
    EXPECT_DOUBLE_EQ (moved, -400.0);
    EXPECT_NEAR (out[300], 1200.0f / 2000.0f, 2.0e-3f);
    EXPECT_LT (out[399], out[100]);

    // Past the start, sample 0 is held; past the end, the last sample.
    reader.readBlock (out.data(), ramp.getReadPointer (0), 2000, 50.0, rates.data(), 400, false);
    EXPECT_NEAR (out[399], 0.0f, 1.0e-3f);
    std::fill (rates.begin(), rates.end(), 1.0f);
    reader.readBlock (out.data(), ramp.getReadPointer (0), 2000, 1900.0, rates.data(), 400, false);
    EXPECT_NEAR (out[399], 1999.0f / 2000.0f, 1.0e-3f);

    // Wrapping reads continue from the start.
    reader.readBlock (out.data(), ramp.getReadPointer (0), 2000, 1990.0, rates.data(), 400, true);
    EXPECT_LT (out[399], 0.25f);
}

TEST (LoopingSampleReader, FastReadingAttenuatesWhatWouldFoldAboveTheNewNyquist)
{
    // A tone at 0.45 of the rate, read at rate 2 ("Speed" +12): it would land at 0.9, which folds
    // to 0.1. Plain linear interpolation keeps it whole; the filtered reader low-passes every
    // crossed source sample at 0.5 / rate first. Two bilinear second-order stages at 0.25 give
    // (tan (0.45 pi) / tan (0.25 pi))^-4 = 6.31^-4, about -64 dB, at 0.45; at rate 2^(19/12)
    // (cutoff 0.167) (6.31 / 0.578)^-4, about -83 dB.
    const int length = 48000, n = 16000;
    const auto clip = sineClip (length, 0.45);

    struct Case { float rate; double alias; double minimumDb; };
    const Case cases[] = { { 2.0f, 0.1, 60.0 },
                           { (float) std::pow (2.0, 19.0 / 12.0), std::abs (0.45 * std::pow (2.0, 19.0 / 12.0) - 1.0), 78.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        LoopingSampleReader reader;
        reader.reset (0.0f);
        std::vector<float> rates ((size_t) n, c.rate), filtered ((size_t) n), naive ((size_t) n);
        reader.readBlock (filtered.data(), clip.getReadPointer (0), length, 0.0, rates.data(), n, false);

        for (int i = 0; i < n; ++i)
        {
            const auto p = i * (double) c.rate;
            const auto i0 = std::min ((int) p, length - 1);
            const auto i1 = std::min (i0 + 1, length - 1);
            naive[(size_t) i] = clip.getSample (0, i0) + (clip.getSample (0, i1) - clip.getSample (0, i0)) * (float) (p - (int) p);
        }

        const int from = 500, count = 14000;
        const auto naiveLevel = amplitudeAt (naive.data() + from, count, c.alias);
        const auto filteredLevel = amplitudeAt (filtered.data() + from, count, c.alias);
        const auto db = 20.0 * std::log10 (naiveLevel / filteredLevel);
        std::cout << "rate " << c.rate << ": alias at " << c.alias << " naive " << naiveLevel
                  << " filtered " << filteredLevel << " attenuation " << db << " dB" << std::endl;

        EXPECT_GT (naiveLevel, 0.3);
        EXPECT_GT (db, c.minimumDb);
    }

    // What belongs in the band still passes: 0.02 read at rate 2 lands at 0.04.
    const auto low = sineClip (length, 0.02);
    LoopingSampleReader reader;
    reader.reset (0.0f);
    std::vector<float> rates ((size_t) n, 2.0f), out ((size_t) n);
    reader.readBlock (out.data(), low.getReadPointer (0), length, 0.0, rates.data(), n, false);
    EXPECT_NEAR (amplitudeAt (out.data() + 500, 15000, 0.04), 1.0, 0.06);
}

TEST (LoopingSampleReader, ConstantRateMatchesPerSampleRates)
{
    const auto clip = sineClip (5000, 0.013);

    for (const float rate : { 0.75f, 1.0f, 1.5f, -1.25f })
    {
        SCOPED_TRACE (rate);
        LoopingSampleReader a, b;
        a.reset (0.0f);
        b.reset (0.0f);
        std::vector<float> rates (1000, rate), x (1000), y (1000);
        a.readBlock (x.data(), clip.getReadPointer (0), 5000, 2500.0, rates.data(), 1000, false);
        EXPECT_DOUBLE_EQ (b.readBlockAtRate (y.data(), clip.getReadPointer (0), 5000, 2500.0, 1000, rate, false),
                          1000.0 * rate);

        for (int i = 0; i < 1000; ++i)
            EXPECT_FLOAT_EQ (x[(size_t) i], y[(size_t) i]);
    }
}

TEST (LoopingSampleReader, GivesThePlainReadersOutputToTheBit)
{
    // Clips: noise that ends in silence (a drum hit), noise that ends on a level (a held value
    // past the end), ends so quiet that rounding keeps the chain from settling on them exactly
    // (the reader then puts it at rest within 2^-20 of the held value; one of 0.25 is such a one), and the shortest ones.
    auto noiseClip = [] (int length, float endLevel, int seed)
    {
        std::vector<float> c ((size_t) length);
        juce::Random random (seed);
        for (int i = 0; i < length; ++i)
        {
            const float fadeOut = 1.0f - (float) i / (float) length;
            c[(size_t) i] = (random.nextFloat() * 2.0f - 1.0f) * fadeOut + endLevel * (1.0f - fadeOut);
        }
        c.back() = endLevel;
        return c;
    };

    struct Case
    {
        const char* name;
        std::vector<float> clip;
        double start;
        std::function<float (int)> rateAt;      // per sample of the whole read
        bool wrap;
        bool atRate;                            // readBlockAtRate with the block's first rate
        float tolerance = 0.0f;                 // 0: to the bit
    };

    const auto drum = noiseClip (3000, 0.0f, 1);
    const auto held = noiseClip (3000, 0.25f, 2);
    const auto quietEnd = noiseClip (3000, 1.0e-6f, 3);     // rounding keeps the chain swinging on it
    const auto quietNegativeEnd = noiseClip (3000, -3.3e-5f, 4);
    auto steps = std::vector<float> (3000);
    for (int i = 0; i < 3000; ++i)
        steps[(size_t) i] = (float) (i % 7) * 0.1f - 0.3f;
    steps.back() = 1.0e-6f;                                  // ... with outputs that swing too
    const auto constant = [] (float r) { return [r] (int) { return r; }; };

    const std::vector<Case> cases {
        { "unity into the end, silent end",        drum, 1500.0,  constant (1.0f),      false, false },
        { "unity into the end, held level",        held, 1500.0,  constant (1.0f),      false, false, 3.0e-7f },
        { "slow into the end",                     held, 2500.0,  constant (0.37f),     false, false, 3.0e-7f },
        { "unity into a quiet end",                quietEnd, 2000.0, constant (1.0f),   false, false, 2.0e-12f },
        { "steps into a quiet end",                steps, 2500.0, constant (1.0f),      false, false, 2.0e-12f },
        { "slow into a quiet end",                 quietNegativeEnd, 2900.0, constant (0.5f), false, false, 6.0e-11f },
        { "unity limit",                           drum, 100.0,   constant (1.0001f),   false, false },
        { "just above the unity limit",            drum, 100.0,   constant (1.00011f),  false, false },
        { "fast into the end",                     held, 100.0,   constant (2.3f),      false, false },
        { "backward past the start",               held, 900.0,   constant (-1.0f),     false, false },
        { "slow backward past the start",          drum, 300.0,   constant (-0.6f),     false, false },
        { "standing still",                        held, 1234.5,  constant (0.0f),      false, false },
        { "ramp across the unity limit",           drum, 10.0,    [] (int i) { return 0.8f + 0.0004f * (float) i; }, false, false },
        { "turning round",                         held, 2000.0,  [] (int i) { return 1.2f * std::cos (0.002f * (float) i); }, false, false },
        { "wrapping at unity",                     drum, 2800.0,  constant (1.0f),      true,  false },
        { "wrapping fast backward",                held, 50.0,    constant (-1.7f),     true,  false },
        { "at one rate, unity",                    held, 2000.0,  constant (1.0f),      false, true  },
        { "at one rate, fast",                     drum, 0.0,     constant (1.9f),      false, true  },
        { "one-sample clip",                       { 0.5f }, 0.0, constant (1.0f),      false, false, 6.0e-7f },
        { "two-sample clip",                       { 0.5f, -0.25f }, 0.5, constant (0.75f), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopingSampleReader reader;
        ReferenceReader reference;
        reader.reset (0.0f);
        reference.reset (0.0f);

        const int length = (int) c.clip.size();
        double position = c.start, referencePosition = c.start;
        int sample = 0;

        // Blocks of the sizes a player uses, restarting once as a trigger does.
        for (const int block : { 1024, 1024, 512, 1024, 1024, 1024, 7, 1024, 1024, 1024 })
        {
            if (sample == 5000)
            {
                reader.reset (0.0f);
                reference.reset (0.0f);
                reader.setCursor (17);
                reference.setCursor (17);
                position = referencePosition = 16.5;
            }

            std::vector<float> rates ((size_t) block), out ((size_t) block), expected ((size_t) block);
            for (int i = 0; i < block; ++i)
                rates[(size_t) i] = c.rateAt (sample + i);

            const auto moved = c.atRate ? reader.readBlockAtRate (out.data(), c.clip.data(), length, position, block, rates[0], c.wrap)
                                        : reader.readBlock (out.data(), c.clip.data(), length, position, rates.data(), block, c.wrap);
            const auto referenceMoved = c.atRate ? reference.readBlockAtRate (expected.data(), c.clip.data(), length, referencePosition, block, rates[0], c.wrap)
                                                 : reference.readBlock (expected.data(), c.clip.data(), length, referencePosition, rates.data(), block, c.wrap);

            ASSERT_EQ (moved, referenceMoved);
            if (c.tolerance == 0.0f)
            {
                ASSERT_EQ (std::memcmp (out.data(), expected.data(), sizeof (float) * (size_t) block), 0)
                    << "block from sample " << sample;
            }
            else
            {
                // A chain that rounding keeps wandering around the held end is put at rest on it.
                for (int i = 0; i < block; ++i)
                    ASSERT_NEAR (out[(size_t) i], expected[(size_t) i], c.tolerance) << "sample " << sample + i;
            }

            position += moved;
            referencePosition += referenceMoved;
            sample += block;
        }
    }
}

//==============================================================================
TEST (FadeTail, FadeOutAndFadeInFollowTheirRamps)
{
    FadeTail tail;
    tail.prepare (100);
    EXPECT_EQ (tail.getFadeLength(), 100);

    // A constant 0.8 is added with gain 0.5 and a linear fade 1 - i / 99.
    const auto source = dcClip (300, 0.8f);
    tail.addFadeOut (0.0, source, 0.5f, 1.0f);

    juce::AudioBuffer<float> out (2, 150);
    out.clear();
    tail.processBuffer (out);

    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR (out.getSample (1, i), 0.4f * (1.0f - (float) i / 99.0f), 1.0e-6f);
    for (int i = 100; i < 150; ++i)
        EXPECT_EQ (out.getSample (0, i), 0.0f);

    // The ring empties as it is read.
    out.clear();
    tail.processBuffer (out);
    EXPECT_EQ (out.getMagnitude (0, 150), 0.0f);

    // Fade-in: linear in decibels from -80 back to 0 over 100 samples.
    tail.setLevel (-80.0f);
    auto live = dcClip (150, 1.0f);
    tail.processBuffer (live);

    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR (live.getSample (0, i), std::pow (10.0f, (-80.0f + 0.8f * (float) (i + 1)) / 20.0f), 1.0e-5f);
    EXPECT_FLOAT_EQ (live.getSample (0, 120), 1.0f);
}

TEST (FadeTail, FadeOutsThatCannotBeHeardAreSkipped)
{
    FadeTail tail;
    tail.prepare (100);
    const auto source = dcClip (300, 1.0f);

    tail.addFadeOut (260.0, source, 1.0f, 1.0f);   // 40 samples left: under 50
    tail.addFadeOut (-1.0, source, 1.0f, 1.0f);
    tail.addFadeOut (300.0, source, 1.0f, 1.0f);
    tail.addFadeOut (0.0, source, 0.00005f, 1.0f);
    tail.addFadeOut (0.0, source, 1.0f, 0.0005f);

    juce::AudioBuffer<float> out (2, 200);
    out.clear();
    tail.processBuffer (out);
    EXPECT_EQ (out.getMagnitude (0, 200), 0.0f);

    // 60 left: a 60-sample fade.
    tail.addFadeOut (240.0, source, 1.0f, 1.0f);
    out.clear();
    tail.processBuffer (out);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 1.0f);
    EXPECT_GT (out.getSample (0, 50), 0.0f);
    EXPECT_EQ (out.getSample (0, 60), 0.0f);
}

//==============================================================================
TEST (ClipRenderer, RetriggersAreClickFree)
{
    // A full-scale 100 Hz sine, restarted every 1000 samples at a point of opposite phase: a
    // hard cut would step by nearly 2. Each step may hold the signal's own slope for both
    // voices (2π × 100 / 48000 each), the tail's linear fade (1 / (960 - 1)) and the fade-in's
    // largest gain step (1 - 10^(-80 / 960 / 20)).
    const auto clip = sineClip (96000, 100.0 / sr);
    const auto slope = (float) (juce::MathConstants<double>::twoPi * 100.0 / sr);
    const auto allowed = 2.0f * slope + 1.0f / (fade - 1) + (1.0f - std::pow (10.0f, -80.0f / fade / 20.0f));

    Voice v (clip, 256);
    v.block ({ Voice::start (0.0, 0.0) });
    float hardCut = 0.0f;

    for (int b = 1; b < 60; ++b)
    {
        std::vector<ClipRenderer::Trigger> t;

        if (b % 4 == 0)
        {
            const auto offset = (double) ((b * 37) % 256);
            const auto cutAt = v.position + offset;
            const auto restartAt = cutAt + 240.0;   // half a cycle on: opposite phase
            hardCut = std::max (hardCut, std::abs (clip.getSample (0, (int) restartAt) - clip.getSample (0, (int) cutAt)));
            t.push_back (Voice::start (offset, restartAt));
        }

        v.block (t);
    }

    const auto worst = largestStep (v.left, 0, v.left.size());
    std::cout << "largest step " << worst << " (allowed " << allowed << ", hard cut " << hardCut << ")" << std::endl;
    EXPECT_GT (hardCut, 1.5f);
    EXPECT_LE (worst, allowed);
    EXPECT_LE (largestStep (v.right, 0, v.right.size()), allowed);
    EXPECT_TRUE (v.audible);
}

TEST (ClipRenderer, StartAtBlockStartCrossfadesOldAndNewVoice)
{
    const auto clip = dcClip (48000, 0.5f);
    Voice v (clip, 2048);
    v.block ({ Voice::start (0.0, 0.0) });
    const auto before = v.left.size();
    v.block ({ Voice::start (0.0, 100.0) });

    // Old voice: 0.5 fading over 960 samples; new voice: 0.5 from -80 dB up to 0 dB at 960.
    for (int i : { 0, 100, 480, 900 })
    {
        const auto expected = 0.5f * (1.0f - (float) i / (fade - 1))
                            + 0.5f * std::pow (10.0f, (-80.0f + 80.0f * (float) (i + 1) / fade) / 20.0f);
        EXPECT_NEAR (v.left[before + (size_t) i], expected, 2.0e-3f);
    }

    EXPECT_NEAR (v.left[before + 1500], 0.5f, 1.0e-4f);
    EXPECT_NEAR (v.position, 100.0 + 2048.0, 1.0e-9);
}

TEST (ClipRenderer, StopsAndStartsWithinABlock)
{
    const auto clip = dcClip (48000, 0.5f);

    {
        SCOPED_TRACE ("stop in mid-block: only the fade-out after it");
        Voice v (clip, 2048);
        v.block ({ Voice::start (0.0, 0.0) });
        v.block ({ Voice::stop (100.0) });
        const auto b = (size_t) 2048;
        EXPECT_NEAR (v.left[b + 99], 0.5f, 1.0e-4f);
        EXPECT_NEAR (v.left[b + 100], 0.5f, 1.0e-3f);
        EXPECT_NEAR (v.left[b + 100 + 480], 0.5f * (1.0f - 480.0f / (fade - 1)), 1.0e-3f);
        EXPECT_EQ (v.left[b + 100 + fade], 0.0f);
        EXPECT_FALSE (v.audible);
        EXPECT_NEAR (v.position, 2048.0 + 100.0, 1.0e-9);   // kept at the stop
    }

    {
        SCOPED_TRACE ("start at 300 on a stopped voice");
        Voice v (clip, 1024);
        v.block ({ Voice::start (300.0, 0.0) });
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (v.left[(size_t) i], 0.0f);
        // 724 samples into the fade-in: -80 + 80 × 724 / 960 dB.
        EXPECT_NEAR (v.left[1023], 0.5f * std::pow (10.0f, (-80.0f + 80.0f * 724.0f / fade) / 20.0f), 1.0e-4f);
        EXPECT_NEAR (v.position, 1024.0 - 300.0, 1.0e-9);
        EXPECT_TRUE (v.audible);
    }

    {
        SCOPED_TRACE ("stop at 100, start at 300");
        Voice v (clip, 2048);
        v.block ({ Voice::start (0.0, 0.0) });
        v.block ({ Voice::stop (100.0), Voice::start (300.0, 0.0) });
        const auto b = (size_t) 2048;
        // 100..299: only the fade-out, 0.5 × (1 - i / 959).
        EXPECT_NEAR (v.left[b + 299], 0.5f * (1.0f - 199.0f / (fade - 1)), 1.0e-3f);
        // From 300 the new voice fades in on top of the still-running fade-out.
        EXPECT_GT (v.left[b + 300], v.left[b + 299] - 0.01f);
        EXPECT_NEAR (v.left[b + 2000], 0.5f, 1.0e-4f);
        EXPECT_TRUE (v.audible);
    }

    {
        SCOPED_TRACE ("stop and start both at 0 (note-off then note-on)");
        Voice v (clip, 2048);
        v.block ({ Voice::start (0.0, 0.0) });
        v.block ({ Voice::stop (0.0), Voice::start (0.0, 0.0) });
        EXPECT_TRUE (v.audible);
        EXPECT_NEAR (v.left[2048 + 1500], 0.5f, 1.0e-4f);
    }

    {
        SCOPED_TRACE ("a start with nothing audible writes no fade-out");
        Voice v (clip, 2048);
        v.block ({ Voice::start (0.0, 0.0) });
        EXPECT_LT (v.left[0], 1.0e-3f);   // only the new voice at -80 dB
        EXPECT_NEAR (v.left[1500], 0.5f, 1.0e-4f);
    }

    {
        SCOPED_TRACE ("offsets beyond the block land at its end");
        Voice v (clip, 512);
        v.block ({ Voice::start (5000.0, 0.0) });
        EXPECT_EQ (v.left[511], 0.0f);
        EXPECT_TRUE (v.audible);
        v.block();
        EXPECT_NEAR (v.left[1023], 0.5f * std::pow (10.0f, (-80.0f + 80.0f * 512.0f / fade) / 20.0f), 1.0e-4f);
    }
}

TEST (ClipRenderer, UnreadableClipLeavesOnlyTheTail)
{
    const auto clip = dcClip (48000, 0.5f);
    Voice v (clip, 512);
    v.block ({ Voice::start (0.0, 0.0) });
    v.block ({ Voice::start (0.0, 0.0) });
    v.block ({}, false);   // the loader holds the clip this block
    EXPECT_FALSE (v.audible);

    // The fade-out queued before still rings, then silence.
    v.block ({}, false);
    v.block ({}, false);
    EXPECT_EQ (v.left.back(), 0.0f);

    // Past the clip end the last sample is held (the player detects the end itself).
    Voice w (clip, 4096);
    w.block ({ Voice::start (0.0, 47000.0) });
    w.block();
    EXPECT_NEAR (w.left.back(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (w.position, 47000.0 + 8192.0, 1.0e-6);
}
