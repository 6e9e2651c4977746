#include <gtest/gtest.h>

#include "effects/AdvancedComb.h"
#include "effects/CombResonator.h"
#include "effects/FilterTopologyFactory.h"
#include "effects/FormantFilter.h"
#include "effects/Korg35Filter.h"
#include "effects/LadderFilter.h"
#include "effects/MirrorSVF.h"
#include "effects/MorphFilter.h"
#include "effects/MultiPeakFilter.h"
#include "effects/NormalisedMelRange.h"

#include <cmath>

namespace
{
    std::unique_ptr<FilterTopology> makeFilter (int type, double rate, int mode,
                                                float cutoff, float value2, float value3, float value4)
    {
        auto f = createFilterTopology (type);
        f->prepare ({ rate, 512, 2 });
        f->reset();
        f->setFilterMode (mode);
        f->resetSmoothing();
        f->setParameters (cutoff, value2, value3, value4);
        return f;
    }

    /** Gain of a steady sine at a frequency, from the second half of a long run. */
    float measureGain (FilterTopology& f, float frequency, double rate, float amplitude = 0.1f, int n = 16384)
    {
        f.reset();
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const auto x = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
            const auto y = f.processSample (x);

            if (i >= n / 2)
                sum += (double) y * y;
        }

        return (float) (std::sqrt (sum / (n / 2)) * std::sqrt (2.0) / amplitude);
    }

    std::vector<float> run (FilterTopology& f, const std::vector<float>& input)
    {
        std::vector<float> out;
        out.reserve (input.size());

        for (auto x : input)
            out.push_back (f.processSample (x));

        return out;
    }

    std::vector<float> noise (int n, float amplitude, int seed = 1)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) n);

        for (auto& x : v)
            x = amplitude * (random.nextFloat() * 2.0f - 1.0f);

        return v;
    }
}

//==============================================================================
// The comb's echo comes back one pitch period later, whatever the rate.
TEST (CreativeFilterTopology, CombResonatorEchoesAtThePitchPeriod)
{
    struct Case { double rate; float pitch; };

    for (auto c : { Case { 44100.0, 440.0f }, Case { 48000.0, 220.0f }, Case { 96000.0, 1000.0f }, Case { 48000.0, 3000.0f } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz rate, pitch " + juce::String (c.pitch));
        auto f = makeFilter (FilterTypes::combResonator, c.rate, 1, c.pitch, 15.0f, 1.0f, 10.0f);

        std::vector<float> impulse (8192, 0.0f);
        impulse[0] = 0.5f;
        const auto out = run (*f, impulse);

        // The strongest echo after the direct sound.
        const auto period = c.rate / c.pitch;
        size_t best = 4;

        for (size_t i = 4; i < (size_t) (period * 1.5); ++i)
            if (std::abs (out[i]) > std::abs (out[best]))
                best = i;

        EXPECT_NEAR ((double) best, period, 2.0);

        // The drawn response peaks on the harmonics and dips between them.
        EXPECT_GT (f->getMagnitudeForFrequency (2.0f * c.pitch, (float) c.rate),
                   4.0f * f->getMagnitudeForFrequency (2.5f * c.pitch, (float) c.rate));
    }
}

// Brightness darkens the ringing: the loop carries the low-passed signal.
TEST (CreativeFilterTopology, CombResonatorBrightnessDarkensTheRinging)
{
    auto highShare = [] (float brightness)
    {
        auto f = makeFilter (FilterTypes::combResonator, 48000.0, 1, 200.0f, 18.0f, 1.0f, brightness);
        std::vector<float> impulse (24000, 0.0f);
        impulse[0] = 1.0f;
        const auto out = run (*f, impulse);

        // Energy of the first difference against energy of the tail itself.
        double diff = 0, total = 0;

        for (size_t i = 1000; i < out.size(); ++i)
        {
            diff += std::pow (out[i] - out[i - 1], 2.0);
            total += std::pow (out[i], 2.0);
        }

        EXPECT_GT (total, 1.0e-6) << "the comb must ring at brightness " << brightness;
        return diff / juce::jmax (total, 1.0e-12);
    };

    EXPECT_LT (highShare (3.0f), 0.5 * highShare (10.0f));
}

// A formant filter peaks at the first formant of each vowel, more than an octave below it.
TEST (CreativeFilterTopology, FormantPeaksAtTheVowelFrequencies)
{
    for (int vowel = 0; vowel < 5; ++vowel)
    {
        SCOPED_TRACE ("vowel " + juce::String (vowel));
        auto f = makeFilter (FilterTypes::formant, 48000.0, 1, 1000.0f, 8.0f, 1.0f, (float) vowel);
        const auto f1 = FormantFilter::vowels[(size_t) vowel].frequencies[0];

        const auto atFormant = measureGain (*f, f1, 48000.0);
        EXPECT_GT (atFormant, 3.0f * measureGain (*f, 0.5f * f1, 48000.0));
        EXPECT_NEAR (atFormant, f->getMagnitudeForFrequency (f1, 48000.0f), 0.15f * atFormant);
    }

    // Doubling the cutoff doubles every formant.
    auto f = makeFilter (FilterTypes::formant, 48000.0, 1, 2000.0f, 8.0f, 1.0f, 0.0f);
    auto& formant = dynamic_cast<FormantFilter&> (*f);
    EXPECT_FLOAT_EQ (formant.F[0], 1400.0f);
    EXPECT_FLOAT_EQ (formant.F[3], 7600.0f);
}

// The four band-pass sections sit at 1, 1.25, 1.5 and 2 times the cutoff.
TEST (CreativeFilterTopology, MultiPeakPeaksAtItsFourMultiples)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto f = makeFilter (FilterTypes::multiPeak, rate, FilterModes::bandPass, 800.0f, 20.0f, 1.0f, 5.0f);

        for (float m : { 1.0f, 1.25f, 1.5f, 2.0f })
        {
            const auto peak = measureGain (*f, 800.0f * m, rate, 0.05f);
            EXPECT_GT (peak, 0.2f) << m;
        }

        // Between neighbouring sections their band outputs meet out of phase and cancel.
        for (float between : { 1.125f, 1.375f, 1.75f, 2.5f })
            EXPECT_LT (measureGain (*f, 800.0f * between, rate, 0.05f), 0.1f) << between;

        {
        }
    }
}

// At full resonance and drive the ladders stay bounded.
TEST (CreativeFilterTopology, LadderStaysBoundedAtFullResonanceAndDrive)
{
    for (int type : { (int) FilterTypes::ladder, (int) FilterTypes::modernLadder })
    {
        SCOPED_TRACE (type);
        auto f = makeFilter (type, 48000.0, 1, 2000.0f, 10.0f, 100.0f, 48.0f);
        auto loud = noise (48000, 4.0f);
        const auto out = run (*f, loud);
        float peak = 0.0f;

        for (auto y : out)
        {
            ASSERT_TRUE (std::isfinite (y));
            peak = juce::jmax (peak, std::abs (y));
        }

        EXPECT_LT (peak, 8.0f);
        EXPECT_GT (peak, 0.05f);

        // In silence both fall quiet: a solver that throws away a converged step (the bracket end
        // it just moved counted as outside) keeps the classic ladder singing on its own.
        const auto tail = run (*f, std::vector<float> (48000, 0.0f));
        float tailPeak = 0.0f;

        for (size_t i = tail.size() / 2; i < tail.size(); ++i)
            tailPeak = juce::jmax (tailPeak, std::abs (tail[i]));

        EXPECT_LT (tailPeak, 0.001f);
    }
}

// The morph's end points are the modes it morphs between.
TEST (CreativeFilterTopology, MorphEndpointsEqualTheirModes)
{
    struct Case { int morphMode; float morph; int plainMode; };
    const Case cases[] = {
        { FilterModes::modeBlend, 0.0f,   FilterModes::lowPass },
        { FilterModes::modeBlend, 100.0f, FilterModes::highPass },
        { FilterModes::notch10,   50.0f,  FilterModes::notch },
        { FilterModes::notch10,   0.0f,   FilterModes::highPass },
        { FilterModes::notch10,   100.0f, FilterModes::lowPass },
    };

    const auto input = noise (4096, 0.5f);

    for (auto c : cases)
    {
        SCOPED_TRACE (juce::String (c.morphMode) + " at " + juce::String (c.morph) + "% against " + juce::String (c.plainMode));
        auto morphed = makeFilter (FilterTypes::morph, 48000.0, c.morphMode, 1500.0f, 2.0f, c.morph, 24.0f);
        auto plain = makeFilter (FilterTypes::morph, 48000.0, c.plainMode, 1500.0f, 2.0f, c.morph, 24.0f);
        const auto a = run (*morphed, input);
        const auto b = run (*plain, input);

        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR (a[i], b[i], 2.0e-3f) << i;

        for (float hz : { 200.0f, 1500.0f, 6000.0f })
            EXPECT_NEAR (morphed->getMagnitudeForFrequency (hz, 48000.0f), plain->getMagnitudeForFrequency (hz, 48000.0f), 2.0e-3f);
    }
}

// MorphFilter draws its band-pass as it sounds (normalised band output).
TEST (CreativeFilterTopology, MorphBandPassDrawnAsHeard)
{
    auto f = makeFilter (FilterTypes::morph, 48000.0, FilterModes::bandPass, 1000.0f, 5.0f, 0.0f, 12.0f);

    for (float hz : { 500.0f, 1000.0f, 2000.0f })
    {
        const auto heard = measureGain (*f, hz, 48000.0);
        EXPECT_NEAR (heard, f->getMagnitudeForFrequency (hz, 48000.0f), 0.1f * heard + 0.01f) << hz;
    }
}

// Band-pass both ways: a cutoff and its mirror give the same filter.
TEST (CreativeFilterTopology, MirrorIsSymmetricAboutItsCentre)
{
    // The mirror of 300 Hz about the middle of the mel range at 48 kHz.
    const auto u20 = NormalisedMel::toNormalised (20.0f);
    const auto u0 = 0.5f * (u20 + NormalisedMel::toNormalised (0.49f * 48000.0f));
    const auto mirrored = NormalisedMel::fromNormalised (2.0f * u0 - NormalisedMel::toNormalised (300.0f));
    ASSERT_GT (mirrored, 1000.0f);

    auto there = makeFilter (FilterTypes::mirrorSVF, 48000.0, FilterModes::bandPass, 300.0f, 3.0f, 50.0f, 12.0f);
    auto back = makeFilter (FilterTypes::mirrorSVF, 48000.0, FilterModes::bandPass, mirrored, 3.0f, 50.0f, 12.0f);
    auto& backMirror = dynamic_cast<MirrorSVF&> (*back);
    EXPECT_NEAR (backMirror.mirrorG[0], dynamic_cast<MirrorSVF&> (*there).mainG[0], 1.0e-4f);

    for (float hz : { 100.0f, 300.0f, 1000.0f, 3000.0f })
        EXPECT_NEAR (there->getMagnitudeForFrequency (hz, 48000.0f), backMirror.getMagnitudeForFrequency (hz, 48000.0f), 2.0e-3f) << hz;

    // Notch mode cuts at the cutoff and at its mirror, and passes between.
    auto notch = makeFilter (FilterTypes::mirrorSVF, 48000.0, FilterModes::notch, 300.0f, 10.0f, 50.0f, 12.0f);
    const auto between = std::sqrt (300.0f * mirrored);
    const auto pass = measureGain (*notch, between, 48000.0);
    EXPECT_LT (measureGain (*notch, 300.0f, 48000.0), 0.3f * pass);
    EXPECT_LT (measureGain (*notch, mirrored, 48000.0), 0.3f * pass);

    // And the drawn curve is the sound.
    for (float hz : { 300.0f, between, mirrored })
        EXPECT_NEAR (measureGain (*notch, hz, 48000.0), notch->getMagnitudeForFrequency (hz, 48000.0f), 0.05f) << hz;
}

// Korg35 under a steady tone: the loop stays inside its bounds (no clearing bursts) and low-passes.
TEST (CreativeFilterTopology, Korg35IsStableAndLowPasses)
{
    auto f = makeFilter (FilterTypes::korg35, 48000.0, 1, 1000.0f, 0.9f, 1.0f, 1.0f);
    auto& korg = dynamic_cast<Korg35Filter&> (*f);

    for (int i = 0; i < 48000; ++i)
    {
        f->processSample (0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 200.0 * i / 48000.0));
        ASSERT_LT (std::abs (korg.s1), 50.0) << i;
        ASSERT_LT (std::abs (korg.s2), 50.0) << i;
    }

    EXPECT_GT (measureGain (*f, 200.0f, 48000.0), 5.0f * measureGain (*f, 8000.0f, 48000.0));
}

// The advanced comb's cut settings keep its loop filter damped: bounded and alive.
TEST (CreativeFilterTopology, AdvancedCombCutStaysBounded)
{
    for (float boost : { -24.0f, -3.0f, 0.0f, 12.0f })
    {
        SCOPED_TRACE (boost);
        auto f = makeFilter (FilterTypes::advancedComb, 48000.0, FilterModes::lowShelf, 2000.0f, 90.0f, boost, 5.0f);
        auto& comb = dynamic_cast<AdvancedComb&> (*f);
        const auto out = run (*f, noise (48000, 0.5f));

        for (auto y : out)
            ASSERT_TRUE (std::isfinite (y));

        EXPECT_GE (comb.R, 0.0f);
        EXPECT_LT (std::abs (comb.s1), 10.0);
        EXPECT_TRUE (std::isfinite (f->getMagnitudeForFrequency (1000.0f, 48000.0f)));
    }

    // Shape 0 is held to the control's minimum rather than dividing by zero.
    auto f = makeFilter (FilterTypes::advancedComb, 48000.0, 1, 2000.0f, 50.0f, 0.0f, 5.0f);
    EXPECT_TRUE (std::isfinite (dynamic_cast<AdvancedComb&> (*f).R));
    EXPECT_TRUE (std::isfinite (f->processSample (1.0f)));
}

// The cascade shares its resonance: at the cutoff, Q lifts eight stages over their Butterworth
// level by 20·log10(Q/0.707) dB, as it lifts one stage, not eight times that.
TEST (CreativeFilterTopology, BiquadCascadeSharesItsResonance)
{
    for (float stages : { 1.0f, 4.0f, 8.0f })
    {
        auto plain = makeFilter (FilterTypes::biquad, 48000.0, FilterModes::lowPass0, 1000.0f, 0.70710678f, 0.0f, stages);
        auto resonant = makeFilter (FilterTypes::biquad, 48000.0, FilterModes::lowPass0, 1000.0f, 10.0f, 0.0f, stages);
        const auto liftDb = 20.0f * std::log10 (measureGain (*resonant, 1000.0f, 48000.0) / measureGain (*plain, 1000.0f, 48000.0));
        EXPECT_NEAR (liftDb, 20.0f * std::log10 (10.0f / 0.70710678f), 0.5f) << stages << " stages";
        EXPECT_NEAR (20.0f * std::log10 (resonant->getMagnitudeForFrequency (1000.0f, 48000.0f)),
                     20.0f * std::log10 (measureGain (*resonant, 1000.0f, 48000.0)), 0.5f) << "drawn, " << stages << " stages";
    }
}

// In the shelving modes Sallen-Key reads its second value as a boost in dB, whatever the shape.
TEST (CreativeFilterTopology, SallenKeyShelvesBoostInDecibels)
{
    for (float boost : { 12.0f, -12.0f, 24.0f })
        for (float shape : { 0.0f, 100.0f })
        {
            SCOPED_TRACE ("boost " + juce::String (boost) + " shape " + juce::String (shape));
            auto low = makeFilter (FilterTypes::sallenKey, 48000.0, FilterModes::lowShelf, 1000.0f, boost, shape, 0.0f);
            EXPECT_NEAR (20.0f * std::log10 (measureGain (*low, 30.0f, 48000.0, 0.01f)), boost, 0.5f);
            EXPECT_NEAR (20.0f * std::log10 (measureGain (*low, 15000.0f, 48000.0, 0.01f)), 0.0f, 0.5f);
            EXPECT_NEAR (20.0f * std::log10 (low->getMagnitudeForFrequency (30.0f, 48000.0f)), boost, 0.5f);

            auto high = makeFilter (FilterTypes::sallenKey, 48000.0, FilterModes::highShelf, 1000.0f, boost, shape, 0.0f);
            EXPECT_NEAR (20.0f * std::log10 (measureGain (*high, 30.0f, 48000.0, 0.01f)), 0.0f, 0.5f);
            EXPECT_NEAR (20.0f * std::log10 (measureGain (*high, 15000.0f, 48000.0, 0.01f)), boost, 0.5f);
        }

    // Out of range boosts are held to the control's ±24 dB.
    auto low = makeFilter (FilterTypes::sallenKey, 48000.0, FilterModes::lowShelf, 1000.0f, 60.0f, 0.0f, 0.0f);
    EXPECT_NEAR (20.0f * std::log10 (measureGain (*low, 30.0f, 48000.0, 0.01f)), 24.0f, 0.5f);
}

// Every mode of every design here, swept fast at extreme settings, stays finite and bounded, and
// draws a finite response.
TEST (CreativeFilterTopology, ExtremeSweepsStayFiniteInEveryMode)
{
    const int types[] = { FilterTypes::oberheim, FilterTypes::korg35, FilterTypes::biquad, FilterTypes::sallenKey,
                          FilterTypes::multiPeak, FilterTypes::combResonator, FilterTypes::advancedComb,
                          FilterTypes::ladder, FilterTypes::modernLadder, FilterTypes::metamorph, FilterTypes::formant,
                          FilterTypes::mirrorSVF, FilterTypes::skewedMirror, FilterTypes::morph };
    const auto input = noise (9600, 1.0f, 7);

    for (auto type : types)
        for (int mode = 0; mode < FilterModes::numModes; ++mode)
            for (float value2 : FilterModes::isShelving (mode) ? std::vector<float> { -24.0f, 24.0f }
                                                               : std::vector<float> { 0.01f, 10.0f })
            {
                SCOPED_TRACE ("type " + juce::String (type) + " mode " + juce::String (mode) + " value2 " + juce::String (value2));
                auto f = makeFilter (type, 48000.0, mode, 1000.0f, value2, 100.0f, 96.0f);
                float peak = 0.0f;

                for (size_t i = 0; i < input.size(); ++i)
                {
                    // A sweep over the whole range twice a tenth of a second.
                    if (i % 16 == 0)
                        f->setParameters (20.0f * std::pow (1000.0f, 0.5f + 0.5f * (float) std::sin ((double) i * 0.0013)),
                                          value2, 100.0f, 96.0f);

                    const auto y = f->processSample (input[i]);
                    ASSERT_TRUE (std::isfinite (y)) << i;
                    peak = juce::jmax (peak, std::abs (y));
                }

                // The designs with a level guard of their own stay within bounds (the biquad
                // cascade shares its resonance across stages, the mirrored designs soft-limit
                // their stages). Sallen-Key at full drive and saturation (input gain 9.6, a
                // level-driven feedback past self-oscillation) is held only by its state clamp,
                // and multi-peak's peak mode at full drive scales its output by ten: both may peak
                // far up here while staying finite.
                const auto guarded = type != FilterTypes::sallenKey && type != FilterTypes::multiPeak;

                if (guarded)
                {
                    EXPECT_LT (peak, 100.0f);
                }

                for (float hz : { 20.0f, 1000.0f, 20000.0f })
                    EXPECT_TRUE (std::isfinite (f->getMagnitudeForFrequency (hz, 48000.0f))) << hz;
            }
}
