#include <gtest/gtest.h>

#include "effects/CreativeFilter.h"
#include "effects/CreativeFilterUnitTest.h"
#include "effects/FilterTopologyFactory.h"

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** Every type the factory builds, so designs added to it are covered without listing them. */
    std::vector<int> builtTypes()
    {
        std::vector<int> types;

        for (int t = 0; t < FilterTypes::numTypes; ++t)
            if (createFilterTopology (t) != nullptr)
                types.push_back (t);

        return types;
    }

    juce::String typeName (int type)
    {
        static const char* const names[] = { "CleanSVF", "SaturatedSVF", "SaturatedStageSVF", "UnifiedSVF", "Oberheim",
                                             "Korg35", "Biquad", "SallenKey", "MultiPeak", "CombResonator", "AdvancedComb",
                                             "Ladder", "ModernLadder", "LinearSVF", "Metamorph", "Formant", "MirrorSVF",
                                             "SkewedMirror", "Morph" };
        return type >= 0 && type < FilterTypes::numTypes ? names[type] : "unknown";
    }

    void process (CreativeFilter& filter, juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        filter.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    /** An engine prepared for a rate with a type installed and the fade that installs it over. */
    std::unique_ptr<CreativeFilter> makeFilter (int type, double rate, int blockSize = 512, int channels = 2)
    {
        auto filter = std::make_unique<CreativeFilter>();
        filter->prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) channels });
        filter->setType (type);

        if (! filter->armTypeChange (type))
            return nullptr;

        filter->requestTypeSwitch();
        juce::AudioBuffer<float> silence (2, 64);

        for (int i = 0; i < 1000 && (i == 0 || filter->isCrossfading()); ++i)
        {
            silence.clear();
            process (*filter, silence);
        }

        return filter;
    }

    struct Settings
    {
        int mode = 1;
        float cutoff = 1000.0f, resonance = 0.707f, drive = 0.0f, order = 24.0f;
    };

    void apply (CreativeFilter& filter, const Settings& s)
    {
        filter.setFilterMode (s.mode);
        filter.setCutoff (s.cutoff);
        filter.setResonance (s.resonance);
        filter.setDrive (s.drive);
        filter.setOrder (s.order);
        filter.reset();

        // The drawn curve takes the targets at the end of a block.
        juce::AudioBuffer<float> silence (2, 16);
        silence.clear();
        process (filter, silence);
        filter.reset();
    }

    /** Steady-state gain of the first channel for a sine, from the second half of a long run. */
    double measureGain (CreativeFilter& filter, double frequency, double rate, float amplitude)
    {
        const int length = juce::jmax (8192, (int) (rate * 0.25));
        std::vector<float> samples ((size_t) length);

        for (int n = 0; n < length; ++n)
            samples[(size_t) n] = amplitude * (float) std::sin (twoPi * frequency * n / rate);

        filter.reset();
        filter.processMono (samples.data(), length);

        // Whole periods of the tone, so the RMS has no ripple of its own.
        const auto period = rate / frequency;
        const auto periods = std::max (1, (int) ((length / 2) / period));
        const auto first = length - (int) std::round (periods * period);
        double sum = 0.0;

        for (int n = first; n < length; ++n)
            sum += (double) samples[(size_t) n] * samples[(size_t) n];

        const auto rms = std::sqrt (sum / (length - first));
        return rms / (amplitude * std::sqrt (0.5));
    }

    double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

    /** Gain of the first channel for a stereo tone, measured straight on (no reset), after 20 blocks. */
    double streamedGain (CreativeFilter& filter, double frequency, double rate, float amplitude)
    {
        juce::AudioBuffer<float> tone (2, 512);
        double sum = 0.0;
        long n = 0;

        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 512; ++i, ++n)
                for (int c = 0; c < 2; ++c)
                    tone.setSample (c, i, amplitude * (float) std::sin (twoPi * frequency * n / rate));

            process (filter, tone);

            if (block >= 20)
                for (int i = 0; i < 512; ++i)
                    sum += (double) tone.getSample (0, i) * tone.getSample (0, i);
        }

        return std::sqrt (sum / (20 * 512)) / (amplitude * std::sqrt (0.5));
    }

    double maxAbs (const float* samples, int n)
    {
        double m = 0.0;

        for (int i = 0; i < n; ++i)
            m = std::max (m, (double) std::abs (samples[i]));

        return m;
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                if (! std::isfinite (buffer.getSample (c, n)))
                    return false;

        return true;
    }

    /** Pseudo-random full-scale noise, the same every run. */
    void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float amplitude)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (c, n, amplitude * (2.0f * random.nextFloat() - 1.0f));
    }
}

//==============================================================================
TEST (CreativeFilterSelfTest, RegisteredUnitTestsPass)
{
    CreativeFilterUnitTest::onlyTopology = -1;

    juce::UnitTestRunner runner;
    runner.setAssertOnFailure (false);
    runner.runTestsInCategory ("Currentwise");

    int passes = 0, failures = 0;

    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        const auto* result = runner.getResult (i);
        passes += result->passes;
        failures += result->failures;

        for (auto& message : result->messages)
            ADD_FAILURE() << result->unitTestName << " / " << result->subcategoryName << ": " << message;
    }

    EXPECT_GT (runner.getNumResults(), 0) << "the self-test is not registered";
    EXPECT_GT (passes, 100);
    EXPECT_EQ (failures, 0);
}

// The self-test is registered by a static instance as a program starts, which a linker leaves out
// of a program that never refers to it: the built program and plug-in must hold the instance.
TEST (CreativeFilterSelfTest, TheProgramAndThePlugInHoldTheRegisteredInstance)
{
    for (const auto* path : { GL_STANDALONE_PATH, GL_VST3_BINARY_PATH })
    {
        const juce::File binary (path);
        ASSERT_TRUE (binary.existsAsFile()) << path;

        juce::ChildProcess nm;
        ASSERT_TRUE (nm.start (juce::StringArray { GL_NM_PATH, "-C", binary.getFullPathName() }, juce::ChildProcess::wantStdOut));
        const auto symbols = juce::StringArray::fromLines (nm.readAllProcessOutput());
        EXPECT_EQ (nm.getExitCode(), 0u) << path;

        bool instance = false, runTest = false;

        for (const auto& line : symbols)
        {
            const auto fields = juce::StringArray::fromTokens (line, false);

            // "<address> <kind> <name>": the instance is data, zeroed (b) or initialised (d).
            if (fields.size() == 3 && fields[2] == "creativeFilterUnitTest")
                instance = instance || fields[1].equalsIgnoreCase ("b") || fields[1].equalsIgnoreCase ("d");

            runTest = runTest || line.endsWith (" CreativeFilterUnitTest::runTest()");
        }

        EXPECT_TRUE (instance) << "no registered self-test instance in " << path;
        EXPECT_TRUE (runTest) << "no self-test code in " << path;
    }
}

//==============================================================================
// The linear cascades against the textbook responses of their Butterworth stages. The resonance
// of each case is the value at which the design's resonance scaling is 1 (its Q is the
// Butterworth one), so the expected curve is independent of the code under test.
struct AnalyticCase
{
    int type;
    float resonance;   // the value that leaves the Butterworth Qs unscaled
    int mode;
    float slope;       // dB/octave: slope/12 stages
    float cutoff;
    double rate;
};

class CreativeFilterAnalytic : public ::testing::TestWithParam<AnalyticCase> {};

TEST_P (CreativeFilterAnalytic, MatchesButterworthCascade)
{
    const auto c = GetParam();
    auto filter = makeFilter (c.type, c.rate);
    ASSERT_NE (filter, nullptr);
    apply (*filter, { c.mode, c.cutoff, c.resonance, 0.0f, c.slope });

    const auto stages = (int) (c.slope / 12.0f);
    const auto g = std::tan (juce::MathConstants<double>::pi * c.cutoff / c.rate);

    for (auto ratio : { 0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0 })
    {
        const auto f = c.cutoff * ratio;

        if (f > 0.45 * c.rate || f < 15.0)
            continue;

        const auto w = std::tan (juce::MathConstants<double>::pi * f / c.rate) / g;
        std::complex<double> expected (1.0, 0.0);

        for (int k = 0; k < stages; ++k)
        {
            const auto q = 1.0 / (2.0 * std::cos ((2 * k + 1) * juce::MathConstants<double>::pi / (4.0 * stages)));
            const std::complex<double> den (1.0 - w * w, w / q);

            switch (c.mode)
            {
                case FilterModes::highPass: expected *= -w * w / den; break;
                case FilterModes::bandPass: expected *= std::complex<double> (0.0, w / q) / den; break;
                case FilterModes::notch:    expected *= (1.0 - w * w) / den; break;
                default:                    expected *= 1.0 / den; break;
            }
        }

        const auto expectedDb = toDb (std::abs (expected));

        if (expectedDb < -60.0)
            continue;

        // Quiet enough that the biased shapers' harmonics stay far below the stopband.
        const auto measuredDb = toDb (measureGain (*filter, f, c.rate, 0.001f));
        EXPECT_NEAR (measuredDb, expectedDb, 0.5) << typeName (c.type) << " mode " << c.mode << " slope " << c.slope
                                                  << " cutoff " << c.cutoff << " at " << f << " Hz, " << c.rate << " Hz";

        const auto drawnDb = toDb (filter->getMagnitudeForFrequency ((float) f, (float) c.rate));
        EXPECT_NEAR (drawnDb, expectedDb, 0.5) << "drawn: " << typeName (c.type) << " mode " << c.mode << " at " << f << " Hz";
    }
}

namespace
{
    // Resonance values at which each design's Q scaling is 1: CleanSVF/LinearSVF read it as
    // 2.7·res − 3 dB over √2, SaturatedStageSVF as 2.4·res dB over √2, SaturatedSVF as 3·res − 3 dB.
    constexpr float cleanFlat = -0.0038148f;
    constexpr float stageFlat = -1.2542917f;

    std::vector<AnalyticCase> analyticCases()
    {
        std::vector<AnalyticCase> cases;

        for (auto type : { (int) FilterTypes::cleanSVF, (int) FilterTypes::linearSVF, (int) FilterTypes::saturatedStageSVF })
            for (auto mode : { 1, 2, 3, 4 })
                for (auto slope : { 12.0f, 48.0f, 96.0f })
                    for (auto [cutoff, rate] : { std::pair<float, double> { 200.0f, 44100.0 }, { 1000.0f, 48000.0 },
                                                 { 6000.0f, 44100.0 }, { 15000.0f, 96000.0 } })
                        cases.push_back ({ type, type == FilterTypes::saturatedStageSVF ? stageFlat : cleanFlat,
                                           mode, slope, cutoff, rate });

        return cases;
    }
}

INSTANTIATE_TEST_SUITE_P (Cascades, CreativeFilterAnalytic, ::testing::ValuesIn (analyticCases()));

TEST (CreativeFilterAnalytic, SaturatedSvfSmallSignalIsButterworthWithinTolerances)
{
    // Its stage cutoffs are off by up to 1.5 %, so only the gentle slopes are held to the textbook.
    for (auto rate : { 44100.0, 96000.0 })
    {
        auto filter = makeFilter (FilterTypes::saturatedSVF, rate);
        ASSERT_NE (filter, nullptr);
        apply (*filter, { 1, 1000.0f, 1.0f, 0.0f, 12.0f });

        for (auto f : { 250.0, 1000.0, 4000.0 })
        {
            const auto w = std::tan (juce::MathConstants<double>::pi * f / rate) / std::tan (juce::MathConstants<double>::pi * 1000.0 / rate);
            const auto expectedDb = -10.0 * std::log10 (1.0 + std::pow (w, 4.0));
            EXPECT_NEAR (toDb (measureGain (*filter, f, rate, 0.01f)), expectedDb, 0.6) << f << " Hz at " << rate;
        }
    }
}

// The unified design's recursion is stable for every cutoff, so nothing caps its coefficient: the
// top of the cutoff range (above a quarter of the rate) still moves the filter.
TEST (CreativeFilterAnalytic, UnifiedSvfFollowsCutoffsUpToTheTopOfTheRange)
{
    for (auto rate : { 44100.0, 48000.0 })
    {
        auto filter = makeFilter (FilterTypes::unifiedSVF, rate);
        ASSERT_NE (filter, nullptr);

        for (auto cutoff : { 15000.0f, 18000.0f })
        {
            // One stage at the Butterworth Q: 3 dB down at the cutoff.
            apply (*filter, { 1, cutoff, 0.707f, 0.0f, 1.0f });
            EXPECT_NEAR (toDb (measureGain (*filter, cutoff, rate, 0.01f)), -3.0, 0.5) << cutoff << " Hz at " << rate;
            EXPECT_NEAR (toDb (filter->getMagnitudeForFrequency (cutoff, (float) rate)), -3.0, 0.5) << "drawn: " << cutoff << " Hz at " << rate;
        }
    }
}

TEST (CreativeFilterAnalytic, ShelvesReachTheirBoostBelowOrAboveTheCutoff)
{
    for (auto type : { (int) FilterTypes::cleanSVF, (int) FilterTypes::linearSVF, (int) FilterTypes::saturatedSVF })
        for (auto boost : { 12.0f, -12.0f })
        {
            auto filter = makeFilter (type, 48000.0);
            ASSERT_NE (filter, nullptr);

            // The low shelf at 96 dB is one stage; at 48 dB, 4.5 stages sharing the boost.
            for (auto slope : { 96.0f, 48.0f })
            {
                apply (*filter, { FilterModes::lowShelf, 1000.0f, boost, 0.0f, slope });
                EXPECT_NEAR (toDb (measureGain (*filter, 30.0, 48000.0, 0.01f)), boost, 0.5) << typeName (type) << " low shelf, slope " << slope;
                EXPECT_NEAR (toDb (measureGain (*filter, 15000.0, 48000.0, 0.01f)), 0.0, 0.5) << typeName (type) << " low shelf, slope " << slope;

                apply (*filter, { FilterModes::highShelf, 1000.0f, boost, 0.0f, slope });
                EXPECT_NEAR (toDb (measureGain (*filter, 30.0, 48000.0, 0.01f)), 0.0, 0.5) << typeName (type) << " high shelf, slope " << slope;
                EXPECT_NEAR (toDb (measureGain (*filter, 15000.0, 48000.0, 0.01f)), boost, 0.5) << typeName (type) << " high shelf, slope " << slope;
            }

            // The peak mode lifts or cuts at the cutoff only.
            apply (*filter, { FilterModes::peak, 1000.0f, boost, 0.0f, 48.0f });
            EXPECT_NEAR (toDb (measureGain (*filter, 1000.0, 48000.0, 0.01f)), boost, 0.5) << typeName (type) << " peak";
            EXPECT_NEAR (toDb (measureGain (*filter, 50.0, 48000.0, 0.01f)), 0.0, 0.5) << typeName (type) << " peak";
        }
}

//==============================================================================
struct TypeAndRate
{
    int type;
    double rate;
};

class CreativeFilterEveryType : public ::testing::TestWithParam<TypeAndRate> {};

// The drawn response is what a user reads off the screen: it must match what the filter plays.
TEST_P (CreativeFilterEveryType, DrawnMagnitudeMatchesMeasured)
{
    const auto [type, rate] = GetParam();
    auto filter = makeFilter (type, rate);
    ASSERT_NE (filter, nullptr);

    for (auto mode : { 1, 2, 3, 4, 5, 6, 7 })
        for (auto cutoff : { 200.0f, 1000.0f, 5000.0f })
            for (auto order : { 12.0f, 24.0f, 48.0f })
            {
                // Resonance 2 is a mild peak, or 2 dB in the shelving modes; small signals.
                apply (*filter, { mode, cutoff, 2.0f, 0.0f, order });

                for (auto ratio : { 0.3, 0.7, 1.0, 1.4, 3.0 })
                {
                    const auto f = cutoff * ratio;

                    if (f > 0.45 * rate)
                        continue;

                    const auto drawnDb = toDb (filter->getMagnitudeForFrequency ((float) f, (float) rate));

                    // Deep in a stopband or a notch the level is too sensitive to detuning to compare.
                    if (drawnDb < -30.0)
                        continue;

                    // Within 1 dB, or what a 3 % shift in frequency makes of the drawn slope there
                    // (a design may detune its channels from the display by component tolerances).
                    auto drawnAt = [&] (double at) { return toDb (filter->getMagnitudeForFrequency ((float) at, (float) rate)); };
                    const auto slopeAllowance = std::max (std::abs (drawnAt (f * 1.03) - drawnDb), std::abs (drawnAt (f / 1.03) - drawnDb));

                    EXPECT_NEAR (toDb (measureGain (*filter, f, rate, 0.01f)), drawnDb, 1.0 + slopeAllowance)
                        << typeName (type) << " mode " << mode << " cutoff " << cutoff << " order " << order
                        << " at " << f << " Hz";
                }
            }
}

// Cutoff swept from 20 Hz to near Nyquist within a block, with the other controls modulated too,
// under full resonance and drive and a loud input: nothing may blow up.
TEST_P (CreativeFilterEveryType, FastSweepsAtFullResonanceAndDriveStayFiniteAndBounded)
{
    const auto [type, rate] = GetParam();

    for (auto mode : { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 })
    {
        auto filter = makeFilter (type, rate);
        ASSERT_NE (filter, nullptr);
        filter->setFilterMode (mode);
        filter->setResonance (10.0f);
        filter->setDrive (100.0f);
        filter->setOrder (96.0f);
        filter->reset();

        const int blockSize = 512;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::Random random (1234 + mode);
        std::vector<float> cutoffs ((size_t) blockSize), resonances ((size_t) blockSize),
                           drives ((size_t) blockSize), orders ((size_t) blockSize);
        double peak = 0.0;

        for (int block = 0; block < 40; ++block)
        {
            fillNoise (buffer, random, 1.0f);

            for (int i = 0; i < blockSize; ++i)
            {
                // Up or down across the whole range once per two blocks, exponentially.
                const auto phase = ((block % 2) * blockSize + i) / (2.0 * blockSize);
                const auto sweep = block % 4 < 2 ? phase : 1.0 - phase;
                cutoffs[(size_t) i] = (float) (20.0 * std::pow (0.49 * rate / 20.0, sweep));
                resonances[(size_t) i] = (float) (8.0 + 2.0 * sweep);
                drives[(size_t) i] = (float) (100.0 * sweep);
                orders[(size_t) i] = (float) (12.0 + 84.0 * sweep);
            }

            filter->setModulationInputs (cutoffs.data(), resonances.data(), drives.data(), orders.data(), blockSize);
            process (*filter, buffer);

            ASSERT_TRUE (allFinite (buffer)) << typeName (type) << " mode " << mode << " block " << block;

            for (int c = 0; c < 2; ++c)
                peak = std::max (peak, maxAbs (buffer.getReadPointer (c), blockSize));
        }

        // Resonance and shelf gains may lift the input a long way, but never without bound.
        EXPECT_LT (peak, 256.0) << typeName (type) << " mode " << mode;
    }
}

TEST_P (CreativeFilterEveryType, RecoversAfterAPoisonedBlock)
{
    const auto [type, rate] = GetParam();

    // The formant filter's output level follows its drive and is silent at drive 0.
    const auto drive = type == FilterTypes::formant ? 0.1f : 0.0f;

    // An untouched twin with the same settings and input shows the level the filter should be back
    // at: several designs (multi-peak, the combs) are nearly silent at these settings by design.
    auto filter = makeFilter (type, rate);
    auto twin = makeFilter (type, rate);
    ASSERT_NE (filter, nullptr);
    ASSERT_NE (twin, nullptr);

    for (auto* f : { filter.get(), twin.get() })
        apply (*f, { 1, 2000.0f, 0.707f, drive, 24.0f });

    juce::AudioBuffer<float> buffer (2, 256), reference (2, 256);

    auto fillTone = [&] (juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 256; ++n)
                b.setSample (c, n, 0.5f * (float) std::sin (twoPi * 300.0 * n / rate));
    };

    auto levelOf = [] (const juce::AudioBuffer<float>& b)
    {
        return std::min (maxAbs (b.getReadPointer (0), 256), maxAbs (b.getReadPointer (1), 256));
    };

    fillTone (buffer);
    fillTone (reference);
    buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 50, std::numeric_limits<float>::infinity());
    process (*filter, buffer);
    process (*twin, reference);
    EXPECT_TRUE (allFinite (buffer)) << typeName (type);

    // Within a few blocks the filter plays again.
    double level = 0.0, expected = 0.0;

    for (int block = 0; block < 8; ++block)
    {
        fillTone (buffer);
        fillTone (reference);
        process (*filter, buffer);
        process (*twin, reference);
        ASSERT_TRUE (allFinite (buffer)) << typeName (type) << " block " << block;
        level = levelOf (buffer);
        expected = levelOf (reference);
    }

    ASSERT_GT (expected, 1.0e-3) << typeName (type) << " is silent at these settings";
    EXPECT_GT (level, 0.5 * expected) << typeName (type) << " stayed silent after the poisoned block";

    // The same for one channel.
    std::vector<float> mono (256, 0.25f), monoReference (256, 0.25f);
    mono[10] = std::numeric_limits<float>::quiet_NaN();
    filter->processMono (mono.data(), 256);
    twin->processMono (monoReference.data(), 256);

    for (int block = 0; block < 8; ++block)
    {
        for (int n = 0; n < 256; ++n)
            mono[(size_t) n] = monoReference[(size_t) n] = 0.5f * (float) std::sin (twoPi * 300.0 * n / rate);

        filter->processMono (mono.data(), 256);
        twin->processMono (monoReference.data(), 256);

        for (auto s : mono)
            ASSERT_TRUE (std::isfinite (s)) << typeName (type);
    }

    const auto monoExpected = maxAbs (monoReference.data(), 256);
    ASSERT_GT (monoExpected, 1.0e-3) << typeName (type) << " mono is silent at these settings";
    EXPECT_GT (maxAbs (mono.data(), 256), 0.5 * monoExpected) << typeName (type) << " mono stayed silent";
}

// A long silent tail after loud input must reach silence without subnormal numbers, which cost
// a hundred times a normal operation on the audio thread.
TEST_P (CreativeFilterEveryType, SilentTailHasNoSubnormals)
{
    const auto [type, rate] = GetParam();

    for (auto mode : { 1, 3, 5, 7 })
    {
        auto filter = makeFilter (type, rate);
        ASSERT_NE (filter, nullptr);
        apply (*filter, { mode, 300.0f, 3.0f, 30.0f, 48.0f });

        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random random (99);

        for (int block = 0; block < 40; ++block)
        {
            fillNoise (buffer, random, 0.9f);
            process (*filter, buffer);
        }

        int subnormals = 0;
        double lastPeak = 0.0;
        const auto tailBlocks = (int) (rate * 20.0 / 512);

        for (int block = 0; block < tailBlocks; ++block)
        {
            buffer.clear();
            process (*filter, buffer);

            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 512; ++n)
                    if (std::fpclassify (buffer.getSample (c, n)) == FP_SUBNORMAL)
                        ++subnormals;

            lastPeak = std::max (maxAbs (buffer.getReadPointer (0), 512), maxAbs (buffer.getReadPointer (1), 512));
        }

        EXPECT_EQ (subnormals, 0) << typeName (type) << " mode " << mode;
        EXPECT_LT (lastPeak, 1.0e-6) << typeName (type) << " mode " << mode << " never fell silent";
    }
}

TEST_P (CreativeFilterEveryType, ChannelsAreIsolatedAndMonoMatchesTheFirstChannel)
{
    const auto [type, rate] = GetParam();
    auto filter = makeFilter (type, rate);
    ASSERT_NE (filter, nullptr);
    apply (*filter, { 1, 1500.0f, 2.0f, 20.0f, 24.0f });

    juce::AudioBuffer<float> stereo (2, 1024);
    juce::Random random (7);

    for (int side = 0; side < 2; ++side)
    {
        filter->reset();
        stereo.clear();

        for (int n = 0; n < 1024; ++n)
            stereo.setSample (side, n, 0.5f * (2.0f * random.nextFloat() - 1.0f));

        process (*filter, stereo);
        EXPECT_GT (maxAbs (stereo.getReadPointer (side), 1024), 1.0e-3) << typeName (type);
        EXPECT_LT (maxAbs (stereo.getReadPointer (1 - side), 1024), 1.0e-6) << typeName (type) << ": leaks into channel " << 1 - side;
    }

    // The same input through one channel matches the stereo block's first channel.
    juce::AudioBuffer<float> input (1, 1024);

    for (int n = 0; n < 1024; ++n)
        input.setSample (0, n, 0.3f * (float) std::sin (twoPi * 700.0 * n / rate) + 0.1f * (2.0f * random.nextFloat() - 1.0f));

    filter->reset();
    stereo.copyFrom (0, 0, input, 0, 0, 1024);
    stereo.copyFrom (1, 0, input, 0, 0, 1024);
    process (*filter, stereo);

    filter->reset();
    juce::AudioBuffer<float> mono (input);
    process (*filter, mono);

    for (int n = 0; n < 1024; ++n)
        ASSERT_NEAR (mono.getSample (0, n), stereo.getSample (0, n), 1.0e-5f) << typeName (type) << " sample " << n;
}

// Switching into each type from another mid-tone: the fade keeps the largest sample-to-sample step
// near what either filter produces on its own.
TEST_P (CreativeFilterEveryType, TypeSwitchHasNoClick)
{
    const auto [type, rate] = GetParam();
    const auto from = type == FilterTypes::linearSVF ? (int) FilterTypes::cleanSVF : (int) FilterTypes::linearSVF;

    const Settings settings { 1, 4000.0f, 0.707f, 0.0f, 12.0f };
    const auto frequency = 150.0;
    const int blockSize = 256;

    // The largest sample-to-sample step of the first channel from block 20 on, under a steady tone;
    // beforeBlock runs ahead of each block.
    auto largestStep = [&] (CreativeFilter& filter, int numBlocks, const std::function<void (int)>& beforeBlock)
    {
        apply (filter, settings);
        juce::AudioBuffer<float> buffer (2, blockSize);
        float previous = 0.0f, largest = 0.0f;
        long n = 0;

        for (int block = 0; block < numBlocks; ++block)
        {
            beforeBlock (block);

            for (int i = 0; i < blockSize; ++i, ++n)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (twoPi * frequency * n / rate));

            process (filter, buffer);

            for (int i = 0; i < blockSize; ++i)
            {
                if (block >= 20)
                    largest = std::max (largest, std::abs (buffer.getSample (0, i) - previous));

                previous = buffer.getSample (0, i);
            }
        }

        return largest;
    };

    auto steadyStep = [&] (int t)
    {
        auto filter = makeFilter (t, rate, blockSize);
        return largestStep (*filter, 40, [] (int) {});
    };

    const auto reference = std::max (steadyStep (from), steadyStep (type));

    auto filter = makeFilter (from, rate, blockSize);
    ASSERT_NE (filter, nullptr);

    const auto largest = largestStep (*filter, 60, [&] (int block)
    {
        if (block == 30)
        {
            filter->setType (type);
            ASSERT_TRUE (filter->armTypeChange (type));
            filter->requestTypeSwitch();
        }
    });

    EXPECT_EQ (filter->getType(), type);
    EXPECT_LT (largest, 1.5f * reference + 0.01f) << "switch from " << typeName (from) << " to " << typeName (type);
}

namespace
{
    std::vector<TypeAndRate> everyTypeAtEveryRate()
    {
        std::vector<TypeAndRate> cases;

        for (auto type : builtTypes())
            for (auto rate : { 44100.0, 48000.0, 96000.0 })
                cases.push_back ({ type, rate });

        return cases;
    }
}

INSTANTIATE_TEST_SUITE_P (Filters, CreativeFilterEveryType, ::testing::ValuesIn (everyTypeAtEveryRate()),
                          [] (const ::testing::TestParamInfo<TypeAndRate>& param)
                          {
                              return (typeName (param.param.type) + "_" + juce::String ((int) param.param.rate)).toStdString();
                          });

//==============================================================================
// Controls set (and snapped by reset) between arming a type and its switch reach the new pair.
TEST (CreativeFilterEngine, ControlsSetAfterArmingReachTheIncomingPair)
{
    for (auto type : builtTypes())
    {
        CreativeFilter filter;
        filter.prepare ({ 48000.0, 512, 2 });
        filter.setType (type);
        ASSERT_TRUE (filter.armTypeChange (type));
        filter.requestTypeSwitch();

        filter.setFilterMode (1);
        filter.setCutoff (300.0f);
        filter.setResonance (0.707f);
        filter.setDrive (0.0f);
        filter.setOrder (48.0f);
        filter.reset();

        juce::AudioBuffer<float> silence (2, 512);

        for (int i = 0; i < 4; ++i)
        {
            silence.clear();
            process (filter, silence);
        }

        ASSERT_FALSE (filter.isCrossfading());

        // Against the same settings applied after the switch, measured straight on, without a
        // reset that would hand the values over anyway.
        auto reference = makeFilter (type, 48000.0);
        apply (*reference, { 1, 300.0f, 0.707f, 0.0f, 48.0f });
        const auto expectedDb = toDb (streamedGain (*reference, 600.0, 48000.0, 0.01f));
        EXPECT_NEAR (toDb (streamedGain (filter, 600.0, 48000.0, 0.01f)), expectedDb, 1.5) << typeName (type);
    }
}

TEST (CreativeFilterEngine, ControlsClampAndTypeRequestsFollowTheSwitch)
{
    CreativeFilter filter;
    filter.prepare ({ 44100.0, 512, 2 });

    filter.setType (19);
    EXPECT_EQ (filter.getType(), FilterTypes::linearSVF);

    filter.setType (FilterTypes::cleanSVF);
    EXPECT_EQ (filter.getType(), FilterTypes::linearSVF) << "the type changes only with the switch";
    ASSERT_TRUE (filter.armTypeChange (FilterTypes::cleanSVF));
    filter.requestTypeSwitch();
    EXPECT_EQ (filter.getType(), FilterTypes::cleanSVF);

    // A raised request without an armed pair is ignored.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    process (filter, buffer);
    filter.requestTypeSwitch();
    buffer.clear();
    process (filter, buffer);
    EXPECT_EQ (filter.getType(), FilterTypes::cleanSVF);

    // The fade spans 441 frames at 44.1 kHz whatever the block size.
    filter.setType (FilterTypes::linearSVF);
    ASSERT_TRUE (filter.armTypeChange (FilterTypes::linearSVF));
    filter.requestTypeSwitch();
    juce::AudioBuffer<float> small (2, 100);
    int frames = 0;

    do
    {
        small.clear();
        process (filter, small);
        frames += 100;
    }
    while (filter.isCrossfading() && frames < 10000);

    EXPECT_EQ (frames, 500);
}
