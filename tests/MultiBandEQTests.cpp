#include <gtest/gtest.h>

#include "engine/MultiBandEQProcessor.h"
#include "editor/MultiBandEQ_UI.h"
#include "framework/DataRoot.h"
#include "TestHelpers.h"

#include <cmath>
#include <vector>
#include "HostCall.h"

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr int blockSize = 512;

    using EQ = MultiBandEQProcessor;

    /** One configuration of the equaliser: the two crossover parameters and the four band gains. */
    struct Setting
    {
        float freqLo = 200.0f, freqHi = 8000.0f;
        float lowDb = 0.0f, midDb = 0.0f, midHiDb = 0.0f, hiDb = 0.0f;
    };

    void apply (EQ& eq, const Setting& s)
    {
        eq.getParam (EQ::freqLoParam)->setValueInUnits (s.freqLo);
        eq.getParam (EQ::freqHiParam)->setValueInUnits (s.freqHi);
        eq.getParam (EQ::lowParam)->setValueInUnits (s.lowDb);
        eq.getParam (EQ::midParam)->setValueInUnits (s.midDb);
        eq.getParam (EQ::midHiParam)->setValueInUnits (s.midHiDb);
        eq.getParam (EQ::hiParam)->setValueInUnits (s.hiDb);
    }

    /** A prepared equaliser with the given settings, processed as its owner does (its processBlock). */
    std::unique_ptr<EQ> makePrepared (double rate, const Setting& s = {})
    {
        auto eq = std::make_unique<EQ>();
        apply (*eq, s);
        eq->prepareToPlay (rate, blockSize);
        return eq;
    }

    double toDb (double magnitude)    { return 20.0 * std::log10 (magnitude); }
    double fromDb (double db)         { return std::pow (10.0, db / 20.0); }

    //==============================================================================
    // Expected response, worked out by hand.

    struct Crossovers { double lo, mid, hi; };

    /** lo: "Freq Lo" held to 20..18000; hi: lo + 10 when "Freq Hi" is below that, else "Freq Hi"
        capped at 20000; mid: their geometric mean. */
    Crossovers expectedCrossovers (double a, double b)
    {
        const double lo = juce::jlimit (20.0, 18000.0, a);
        const double hi = b < lo + 10.0 ? lo + 10.0 : juce::jmin (b, 20000.0);
        return { lo, std::sqrt (lo * hi), hi };
    }

    /** Magnitude of a Linkwitz-Riley (24 dB/octave) low-pass at frequency ratio r: 1 / (1 + r^4);
        the high-pass of the same crossover is 1 minus it and in phase with it. */
    double lr4LowPass (double r)      { return 1.0 / (1.0 + std::pow (r, 4.0)); }

    /** Band magnitudes combine as sums because all four bands share one phase. */
    double combine (double aLo, double aMid, double aHi, const Setting& s)
    {
        return aLo * aMid * fromDb (s.lowDb)
             + (1.0 - aLo) * aMid * fromDb (s.midDb)
             + aHi * (1.0 - aMid) * fromDb (s.midHiDb)
             + (1.0 - aHi) * (1.0 - aMid) * fromDb (s.hiDb);
    }

    /** The response of the digital filters: the bilinear transform maps frequency f to
        tan(pi f / rate), each section's frequency is held to 20..0.45 x rate. */
    double expectedDigitalMagnitude (double f, double rate, const Setting& s)
    {
        const auto c = expectedCrossovers (s.freqLo, s.freqHi);
        auto ratio = [f, rate] (double x)
        {
            const double held = juce::jlimit (20.0, juce::jmax (20.0, 0.45 * rate), x);
            return std::tan (pi * f / rate) / std::tan (pi * held / rate);
        };

        return combine (lr4LowPass (ratio (c.lo)), lr4LowPass (ratio (c.mid)), lr4LowPass (ratio (c.hi)), s);
    }

    /** The response curve's point k: frequency at position (k + 1) / 256 of the global frequency
        range (mel-based: 20 Hz at 0, 800 Hz at 0.5, 20 kHz at 1), analogue crossovers. */
    double curveFrequency (int k)
    {
        const double p = (k + 1) / 256.0;
        const double melLow = 2595.0 * std::log10 (1.0 + 20.0 / 700.0);
        const double melMid = 2595.0 * std::log10 (1.0 + 800.0 / 700.0);
        const double melHigh = 2595.0 * std::log10 (1.0 + 20000.0 / 700.0);
        const double e = std::log (0.5) / std::log (((float) melMid - (float) melLow) / ((float) melHigh - (float) melLow));
        const double mel = melLow + std::pow (p, 1.0 / e) * (melHigh - melLow);
        return 700.0 * (std::pow (10.0, mel / 2595.0) - 1.0);
    }

    double expectedCurvePoint (int k, const Setting& s)
    {
        const double f = curveFrequency (k);
        const auto c = expectedCrossovers (s.freqLo, s.freqHi);
        return combine (lr4LowPass (f / c.lo), lr4LowPass (f / c.mid), lr4LowPass (f / c.hi), s);
    }

    //==============================================================================
    // Measurement

    /** Runs a stereo signal through the equaliser block by block; returns the output. */
    juce::AudioBuffer<float> runThrough (EQ& eq, const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            const int len = juce::jmin (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, len);
            processAsHost (eq, block, midi);
        }

        return output;
    }

    struct StereoGain { double left = 0.0, right = 0.0; };

    /** Steady-state gain at f: a sine of amplitude 0.5 on both channels, 0.3 s to settle, then a
        least-squares fit of a cosine and a sine at f over 16384 samples of the output (exact for a
        pure tone at any frequency). */
    StereoGain measureSineGain (EQ& eq, double rate, double f)
    {
        const int settle = (int) (0.3 * rate);
        const int length = 16384;
        const double amplitude = 0.5;
        const double w = 2.0 * pi * f / rate;

        juce::AudioBuffer<float> input (2, settle + length);
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto x = (float) (amplitude * std::sin (w * i));
            input.setSample (0, i, x);
            input.setSample (1, i, x);
        }

        const auto output = runThrough (eq, input);

        auto fit = [&] (int ch)
        {
            double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
            for (int i = settle; i < settle + length; ++i)
            {
                const double c = std::cos (w * i), s = std::sin (w * i), y = output.getSample (ch, i);
                cc += c * c; ss += s * s; cs += c * s; yc += y * c; ys += y * s;
            }
            const double det = cc * ss - cs * cs;
            const double a = (yc * ss - ys * cs) / det;
            const double b = (ys * cc - yc * cs) / det;
            return std::sqrt (a * a + b * b) / amplitude;
        };

        return { fit (0), fit (1) };
    }

    /** Gain per FFT bin on white noise: output power over input power, each averaged over Hann
        windowed frames of 8192 samples (half overlap, both channels), after 0.3 s of settling. */
    std::vector<double> measureNoiseGain (EQ& eq, double rate, int seconds, double amplitudeDb = 0.0)
    {
        constexpr int order = 13, n = 1 << order;
        const int settle = (int) (0.3 * rate);
        const int total = settle + seconds * (int) rate;

        juce::Random random (20240611);
        juce::AudioBuffer<float> input (2, total);
        const auto scale = (float) (0.5 * fromDb (amplitudeDb));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
                input.setSample (ch, i, scale * (2.0f * random.nextFloat() - 1.0f));

        const auto output = runThrough (eq, input);

        juce::dsp::FFT fft (order);
        std::vector<float> window ((size_t) n), work ((size_t) (2 * n));
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / n));

        std::vector<double> inPower ((size_t) (n / 2 + 1)), outPower ((size_t) (n / 2 + 1));

        auto accumulate = [&] (const juce::AudioBuffer<float>& b, int ch, int start, std::vector<double>& acc)
        {
            std::fill (work.begin(), work.end(), 0.0f);
            for (int i = 0; i < n; ++i)
                work[(size_t) i] = b.getSample (ch, start + i) * window[(size_t) i];
            fft.performFrequencyOnlyForwardTransform (work.data());
            for (size_t k = 0; k < acc.size(); ++k)
                acc[k] += (double) work[k] * work[k];
        };

        for (int start = settle; start + n <= total; start += n / 2)
            for (int ch = 0; ch < 2; ++ch)
            {
                accumulate (input, ch, start, inPower);
                accumulate (output, ch, start, outPower);
            }

        std::vector<double> gain (inPower.size());
        for (size_t k = 0; k < gain.size(); ++k)
            gain[k] = inPower[k] > 0.0 ? std::sqrt (outPower[k] / inPower[k]) : 0.0;

        return gain;
    }

    /** Frequencies from 20 Hz to 20 kHz, three per octave. */
    std::vector<double> thirdOctaves()
    {
        std::vector<double> f;
        for (double x = 20.0; x <= 20000.0 * 1.001; x *= std::pow (2.0, 1.0 / 3.0))
            f.push_back (juce::jmin (x, 20000.0));
        return f;
    }

    //==============================================================================
    /** A play head that knows no position; only its address matters here. */
    struct NullPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return {}; }
    };
}

//==============================================================================
TEST (MultiBandEQ, IdentityBusesAndParameterTable)
{
    EQ eq;

    EXPECT_EQ (eq.getName(), "MultiBand EQ");
    EXPECT_EQ (eq.pluginUid, 5);
    EXPECT_FALSE (eq.loadsDefaultPreset);
    EXPECT_EQ (eq.getTotalNumInputChannels(), 2);
    EXPECT_EQ (eq.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (eq.getBus (true, 0)->getName(), "In");
    EXPECT_EQ (eq.getBus (false, 0)->getName(), "Out");

    {
        // Its page is the equaliser page on this equaliser, owned by the caller.
        std::unique_ptr<juce::Component> page (eq.createEditorComponent());
        auto* ui = dynamic_cast<MultiBandEQ_UI*> (page.get());
        ASSERT_NE (ui, nullptr);
        EXPECT_EQ (ui->processor, &eq);
        EXPECT_EQ (ui->getName(), "MultiBand EQ");
    }

    ASSERT_EQ (eq.getNumParams(), 7);
    EXPECT_EQ (eq.getParameters().size(), 7);   // registered with the host, listened to

    const char* names[] = { "Mix", "Low", "Mid", "Mid Hi", "Hi", "Freq Lo", "Freq Hi" };
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (eq.getParam (i)->getName (100), juce::String (names[i])) << i;
        EXPECT_EQ (eq.getParameters()[i], eq.getParam (i)) << i;
    }

    // "Mix" is the base's own mix, shared.
    EXPECT_EQ (eq.getParam (EQ::mixParam)->getValueObject(), eq.mix->getValueObject());
    EXPECT_FLOAT_EQ (eq.getParam (EQ::mixParam)->getCurrentValue(), 100.0f);

    for (int i = EQ::lowParam; i <= EQ::hiParam; ++i)
    {
        auto* p = eq.getParam (i);
        const auto range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, -80.0f) << i;
        EXPECT_FLOAT_EQ (range.end, 6.0f) << i;
        EXPECT_FLOAT_EQ (p->getCurrentRange().start, -80.0f);
        EXPECT_FLOAT_EQ (p->getCurrentRange().end, 6.0f);
        EXPECT_EQ (p->getUnits(), "dB");
        EXPECT_FLOAT_EQ (p->getCurrentValue(), 0.0f);
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), 0.0f, 1.0e-3f);            // 0 dB at the centre
        EXPECT_NEAR (p->getValue(), 0.5f, 1.0e-5f);
        // The value object keeps the default as a linear proportion of the range; the host is
        // given it skewed, as it sees the value, so a reset lands on 0 dB.
        EXPECT_NEAR (p->getValueObject()->getDefaultValue(), 80.0f / 86.0f, 1.0e-6f);
        EXPECT_NEAR (p->getDefaultValue(), 0.5f, 1.0e-5f);
        EXPECT_NEAR (range.convertFrom0to1 (p->getDefaultValue()), 0.0f, 1.0e-3f);
    }

    const std::pair<int, float> frequencies[] = { { EQ::freqLoParam, 200.0f }, { EQ::freqHiParam, 8000.0f } };
    for (auto [index, initial] : frequencies)
    {
        auto* p = eq.getParam (index);
        const auto range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, 20.0f);
        EXPECT_FLOAT_EQ (range.end, 20000.0f);
        EXPECT_EQ (p->getUnits(), "Hz");
        EXPECT_NEAR (p->getCurrentValue(), initial, 0.05f);
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), 800.0f, 0.5f);                // the global frequency scale
        EXPECT_NEAR (range.convertTo0to1 (20.0f), 0.0f, 1.0e-6f);
        EXPECT_NEAR (range.convertTo0to1 (20000.0f), 1.0f, 1.0e-6f);
    }
}

TEST (MultiBandEQ, CrossoverRules)
{
    struct Case { float a, b, lo, hi; };
    const Case cases[] = {
        { 200.0f, 8000.0f, 200.0f, 8000.0f },
        { 1000.0f, 500.0f, 1000.0f, 1010.0f },        // high below low + 10 Hz
        { 1000.0f, 1005.0f, 1000.0f, 1010.0f },
        { 1000.0f, 1010.0f, 1000.0f, 1010.0f },
        { 19000.0f, 20000.0f, 18000.0f, 20000.0f },   // low above 18 kHz
        { 19500.0f, 100.0f, 18000.0f, 18010.0f },
        { 10.0f, 30000.0f, 20.0f, 20000.0f },
    };

    for (const auto& c : cases)
    {
        const auto x = EQ::computeCrossovers (c.a, c.b);
        EXPECT_FLOAT_EQ (x.lo, c.lo) << c.a << " " << c.b;
        EXPECT_FLOAT_EQ (x.hi, c.hi) << c.a << " " << c.b;
        EXPECT_NEAR (x.mid, std::sqrt ((double) c.lo * c.hi), 1.0e-3 * x.mid);
    }

    EXPECT_FLOAT_EQ (EQ::gainFromDecibels (0.0f), 1.0f);
    EXPECT_NEAR (EQ::gainFromDecibels (-80.0f), 1.0e-4f, 1.0e-9f);
    EXPECT_NEAR (EQ::gainFromDecibels (6.0f), 1.9952623f, 1.0e-6f);
    EXPECT_EQ (EQ::gainFromDecibels (-100.0f), 0.0f);
}

//==============================================================================
// The bands sum flat at equal gains. The crossovers are exactly allpass in the sum, so what is
// left is single-precision rounding: on steady sines the response stays within +-0.001 dB.
TEST (MultiBandEQ, SumsFlatOnSines)
{
    struct Config { double rate; Setting setting; };
    const Config configs[] = {
        { 48000.0, {} },                                     // defaults 200 Hz / 8 kHz
        { 44100.0, { 500.0f, 4500.0f } },                    // close crossovers: no dip between the halves
        { 96000.0, { 80.0f, 16000.0f } },
        { 44100.0, { 2000.0f, 20000.0f } },                  // top section held to 19845 Hz
        { 48000.0, { 6.0f, 12.0f, 6.0f, 6.0f, 6.0f, 6.0f } }, // equal boost on all bands, lowest crossovers
    };

    for (const auto& config : configs)
    {
        auto eq = makePrepared (config.rate, config.setting);
        const double expectedDb = config.setting.lowDb;
        double worst = 0.0;

        for (double f : thirdOctaves())
        {
            const auto g = measureSineGain (*eq, config.rate, f);
            worst = juce::jmax (worst, std::abs (toDb (g.left) - expectedDb), std::abs (toDb (g.right) - expectedDb));
            EXPECT_NEAR (toDb (g.left), expectedDb, 0.001) << f << " Hz at " << config.rate;
            EXPECT_NEAR (toDb (g.right), expectedDb, 0.001) << f << " Hz at " << config.rate;
        }

        RecordProperty (("worstSineDeviationDb_" + juce::String (config.setting.freqLo) + "_"
                          + juce::String (config.setting.freqHi)).toStdString(), juce::String (worst, 6).toStdString());
    }
}

// On white noise the averaged spectra give the same flat sum; the estimate itself scatters a
// little (finite frames), so single bins are held to +-0.1 dB and third-octave means to 0.02 dB.
TEST (MultiBandEQ, SumsFlatOnNoise)
{
    const std::pair<double, Setting> configs[] = { { 48000.0, {} }, { 44100.0, { 500.0f, 4500.0f } } };

    for (const auto& [rate, setting] : configs)
    {
        auto eq = makePrepared (rate, setting);
        const auto gain = measureNoiseGain (*eq, rate, 8);
        const double binHz = rate / 8192.0;

        double worstBin = 0.0;
        for (size_t k = 0; k < gain.size(); ++k)
        {
            const double f = k * binHz;
            if (f < 20.0 || f > 20000.0)
                continue;

            worstBin = juce::jmax (worstBin, std::abs (toDb (gain[k])));
            EXPECT_NEAR (toDb (gain[k]), 0.0, 0.1) << f << " Hz";
        }

        for (double centre : thirdOctaves())
        {
            double sum = 0.0;
            int count = 0;
            for (size_t k = 1; k < gain.size(); ++k)
                if (std::abs (std::log2 (k * binHz / centre)) < 1.0 / 6.0)
                    sum += gain[k] * gain[k], ++count;

            if (count > 0)
            {
                EXPECT_NEAR (toDb (std::sqrt (sum / count)), 0.0, 0.02) << centre << " Hz";
            }
        }

        RecordProperty (("worstNoiseBinDb_" + juce::String (setting.freqLo)).toStdString(), juce::String (worstBin, 4).toStdString());
    }
}

TEST (MultiBandEQ, EqualGainsOnlyTurnThePhase)
{
    auto eq = makePrepared (48000.0);
    juce::AudioBuffer<float> input (2, 48000);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, random.nextFloat() - 0.5f);

    const auto output = runThrough (*eq, input);

    float largestDifference = 0.0f;
    for (int i = 24000; i < 48000; ++i)
        largestDifference = juce::jmax (largestDifference, std::abs (output.getSample (0, i) - input.getSample (0, i)));

    EXPECT_GT (largestDifference, 0.05f);

    // Same power in and out: the difference is phase, not level.
    EXPECT_NEAR (output.getRMSLevel (0, 24000, 24000) / input.getRMSLevel (0, 24000, 24000), 1.0f, 0.005f);
}

//==============================================================================
// Each band's gain acts on its own region: measured on sines against the response worked out by
// hand from the crossovers (0.02 dB), with plain bounds in and far outside the band.
TEST (MultiBandEQ, EachBandGainActsInItsRegion)
{
    constexpr double rate = 48000.0;
    const double lo = 100.0, hi = 10000.0;          // middle crossover 1 kHz

    // Band centres (two octaves clear of the outer crossovers where there are any).
    const double centres[] = { 25.0, std::sqrt (lo * 1000.0), std::sqrt (1000.0 * hi), 19000.0 };

    for (int band = 0; band < 4; ++band)
    {
        for (float db : { 6.0f, -12.0f })   // +6 dB is the top of the range
        {
            Setting s { (float) lo, (float) hi };
            float* gains[] = { &s.lowDb, &s.midDb, &s.midHiDb, &s.hiDb };
            *gains[band] = db;

            auto eq = makePrepared (rate, s);

            for (int other = 0; other < 4; ++other)
            {
                const double f = centres[other];
                const double measuredDb = toDb (measureSineGain (*eq, rate, f).left);
                EXPECT_NEAR (measuredDb, toDb (expectedDigitalMagnitude (f, rate, s)), 0.02)
                    << "band " << band << " at " << db << " dB, measured at " << f << " Hz";

                if (other == band)
                {
                    EXPECT_NEAR (measuredDb, db, 0.5) << "band " << band << " in its region";
                }
                else if (std::abs (other - band) == 1)
                {
                    EXPECT_LT (std::abs (measuredDb), 0.5) << "band " << band << " next door at " << f;
                }
                else
                {
                    EXPECT_LT (std::abs (measuredDb), 0.02) << "band " << band << " far away at " << f;
                }
            }

            // And across the whole range, on a third-octave grid.
            for (double f : thirdOctaves())
                EXPECT_NEAR (toDb (measureSineGain (*eq, rate, f).left),
                             toDb (expectedDigitalMagnitude (f, rate, s)), 0.02) << "band " << band << " " << f << " Hz";
        }
    }
}

TEST (MultiBandEQ, BandGainsOnNoise)
{
    constexpr double rate = 48000.0;
    const Setting s { 300.0f, 3000.0f, -12.0f, 6.0f, -6.0f, 3.0f };
    auto eq = makePrepared (rate, s);
    const auto gain = measureNoiseGain (*eq, rate, 8);

    for (size_t k = 0; k < gain.size(); ++k)
    {
        const double f = k * rate / 8192.0;
        if (f >= 20.0 && f <= 20000.0)
        {
            EXPECT_NEAR (toDb (gain[k]), toDb (expectedDigitalMagnitude (f, rate, s)), 0.15) << f << " Hz";
        }
    }
}

TEST (MultiBandEQ, MinimumGainLeavesATenThousandth)
{
    constexpr double rate = 48000.0;

    // Every band at -80 dB: the whole signal at 0.0001.
    {
        auto eq = makePrepared (rate, { 200.0f, 8000.0f, -80.0f, -80.0f, -80.0f, -80.0f });
        for (double f : { 30.0, 700.0, 3000.0, 15000.0 })
            EXPECT_NEAR (toDb (measureSineGain (*eq, rate, f).left), -80.0, 0.01) << f;
    }

    // One band at -80 dB: deep in its region only the neighbours' skirts remain.
    {
        const Setting s { 200.0f, 8000.0f, -80.0f, 0.0f, 0.0f, 0.0f };
        auto eq = makePrepared (rate, s);
        const double measured = measureSineGain (*eq, rate, 25.0).left;
        EXPECT_NEAR (measured / expectedDigitalMagnitude (25.0, rate, s), 1.0, 0.01);
        EXPECT_LT (toDb (measured), -60.0);
    }
}

TEST (MultiBandEQ, CrossoverLimitsShowInTheResponse)
{
    // Crossovers taken at face value: lo = "Freq Lo", hi = "Freq Hi", no limit to the rate.
    auto unlimitedMagnitude = [] (double f, double rate, const Setting& s)
    {
        const double lo = s.freqLo, hi = s.freqHi, mid = std::sqrt (lo * hi);
        const double t = std::tan (pi * f / rate);
        auto a = [&] (double x) { return lr4LowPass (t / std::tan (pi * x / rate)); };
        return combine (a (lo), a (mid), a (hi), s);
    };

    struct Case { double rate; Setting setting; double f; };
    const Case cases[] = {
        // "Freq Hi" below "Freq Lo" + 10 Hz: the high crossover sits at lo + 10 Hz.
        { 48000.0, { 1000.0f, 300.0f, 0.0f, -12.0f, -80.0f, 6.0f }, 600.0 },
        // "Freq Lo" above 18 kHz works as 18 kHz.
        { 48000.0, { 19500.0f, 20000.0f, 0.0f, -80.0f, -80.0f, 0.0f }, 17000.0 },
        // At 44.1 kHz a 20 kHz crossover is held to 19845 Hz.
        { 44100.0, { 1000.0f, 20000.0f, 0.0f, 0.0f, -80.0f, 6.0f }, 15000.0 },
    };

    for (const auto& c : cases)
    {
        auto eq = makePrepared (c.rate, c.setting);
        double largestGap = 0.0;

        for (double f : { c.f * 0.8, c.f, c.f * 1.1 })
        {
            const double measured = toDb (measureSineGain (*eq, c.rate, f).left);
            const double limited = toDb (expectedDigitalMagnitude (f, c.rate, c.setting));
            EXPECT_NEAR (measured, limited, 0.02) << f << " Hz, lo " << c.setting.freqLo;
            largestGap = juce::jmax (largestGap, std::abs (limited - toDb (unlimitedMagnitude (f, c.rate, c.setting))));
        }

        // The check tells the limits apart: taken at face value the response would differ.
        EXPECT_GT (largestGap, 0.1) << "lo " << c.setting.freqLo;
    }
}

//==============================================================================
TEST (MultiBandEQ, GainChangesRampOver20Milliseconds)
{
    constexpr double rate = 48000.0;
    const int rampLength = (int) std::floor (0.02 * rate);     // 960 samples

    auto still = makePrepared (rate);
    auto moved = makePrepared (rate);

    juce::AudioBuffer<float> input (2, blockSize * 40);
    juce::Random random (11);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> a (input), b (input);
    juce::MidiBuffer midi;
    const int changeBlock = 20;
    const float target = 6.0f;

    for (int block = 0; block < 40; ++block)
    {
        if (block == changeBlock)
            for (int p = EQ::lowParam; p <= EQ::hiParam; ++p)
                moved->getParam (p)->setValueInUnits (target);

        juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), 2, block * blockSize, blockSize);
        juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), 2, block * blockSize, blockSize);
        processAsHost (*still, blockA, midi);
        processAsHost (*moved, blockB, midi);
    }

    // All four bands carry the same gain, so the output is the unchanged output times that gain:
    // 1 before the change, a straight line over 960 samples, then 10^(6/20).
    const double end = fromDb (target);
    const int first = changeBlock * blockSize;
    int checked = 0;

    for (int i = first - blockSize; i < first + rampLength + blockSize; ++i)
    {
        const float ref = a.getSample (0, i);
        if (std::abs (ref) < 0.05f)
            continue;

        const int step = i - first + 1;
        const double expected = step <= 0 ? 1.0 : step >= rampLength ? end : 1.0 + (end - 1.0) * step / rampLength;
        EXPECT_NEAR (b.getSample (0, i) / ref, expected, 2.0e-3) << "sample " << i - first;
        ++checked;
    }

    EXPECT_GT (checked, 1000);
    EXPECT_NEAR (moved->getCurrentBandGain (EQ::hiBand), end, 1.0e-5);
}

TEST (MultiBandEQ, FrequencyChangesGlideToTheNewCrossovers)
{
    constexpr double rate = 48000.0;
    auto eq = makePrepared (rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    processAsHost (*eq, buffer, midi);

    Setting s { 800.0f, 2000.0f, -12.0f, 6.0f, 0.0f, -6.0f };
    const auto before = eq->getResponseCurveVersion();
    apply (*eq, s);
    buffer.clear();
    processAsHost (*eq, buffer, midi);

    // The curve shows the targets at once ...
    EXPECT_NE (eq->getResponseCurveVersion(), before);
    for (int k = 0; k < EQ::curveSize; k += 17)
        EXPECT_NEAR (eq->responseCurve[(size_t) k], expectedCurvePoint (k, s), 1.0e-4 * expectedCurvePoint (k, s)) << k;

    // ... and once the 20 ms glide is over the sound follows them.
    for (double f : { 100.0, 1200.0, 1500.0, 5000.0 })
        EXPECT_NEAR (toDb (measureSineGain (*eq, rate, f).left), toDb (expectedDigitalMagnitude (f, rate, s)), 0.02) << f;
}

//==============================================================================
// The response curve: 256 linear magnitudes at the frequencies of the global frequency scale,
// from the targets of the gains and crossovers.
TEST (MultiBandEQ, ResponseCurveFollowsTheSettings)
{
    const Setting settings[] = {
        {},
        { 200.0f, 8000.0f, 6.0f, 0.0f, 0.0f, 0.0f },
        { 150.0f, 6000.0f, -12.0f, 6.0f, -80.0f, 3.0f },
        { 1000.0f, 300.0f, 0.0f, -6.0f, 6.0f, 0.0f },       // high crossover at lo + 10
        { 19500.0f, 20000.0f, 6.0f, -6.0f, 0.0f, 0.0f },    // low crossover at 18 kHz
    };

    for (const auto& s : settings)
    {
        auto eq = makePrepared (48000.0, s);
        const auto& curve = eq->responseCurve;

        for (int k = 0; k < EQ::curveSize; ++k)
        {
            const double expected = expectedCurvePoint (k, s);
            EXPECT_NEAR (curve[(size_t) k], expected, 1.0e-4 * expected + 1.0e-7)
                << "point " << k << " (" << curveFrequency (k) << " Hz), lo " << s.freqLo;
        }
    }

    // At equal gains the curve is flat, as the sound is.
    {
        auto eq = makePrepared (48000.0);
        for (float v : eq->responseCurve)
            EXPECT_NEAR (v, 1.0f, 1.0e-6f);
    }

    // The last point sits at 20 kHz, the first just above 20 Hz.
    EXPECT_NEAR (curveFrequency (255), 20000.0, 0.5);
    EXPECT_GT (curveFrequency (0), 20.0);
    EXPECT_LT (curveFrequency (0), 25.0);
}

TEST (MultiBandEQ, ResponseCurveMatchesTheSoundBelowTheWarpedRegion)
{
    // At 96 kHz the analogue curve and the digital filters agree closely below a few kHz.
    constexpr double rate = 96000.0;
    const Setting s { 150.0f, 6000.0f, -12.0f, 6.0f, -6.0f, 3.0f };
    auto eq = makePrepared (rate, s);
    const auto curve = eq->responseCurve;

    for (int k = 0; k < EQ::curveSize; k += 8)
    {
        const double f = curveFrequency (k);
        if (f > 3000.0)
            break;

        EXPECT_NEAR (toDb (measureSineGain (*eq, rate, f).left), toDb (curve[(size_t) k]), 0.1) << f << " Hz";
    }
}

//==============================================================================
TEST (MultiBandEQ, MonoBufferPassesUntouchedAndFeedsNoAnalyser)
{
    auto eq = makePrepared (48000.0, { 200.0f, 8000.0f, 6.0f, -12.0f, 3.0f, -6.0f });
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> mono (1, blockSize);
    juce::Random random (5);
    for (int i = 0; i < blockSize; ++i)
        mono.setSample (0, i, random.nextFloat() - 0.5f);
    const juce::AudioBuffer<float> original (mono);

    eq->process (mono, midi);

    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (mono.getSample (0, i), original.getSample (0, i)) << i;
    EXPECT_EQ (eq->analyser.getNumQueuedSamples(), 0);

    // A stereo block reaches the analyser.
    juce::AudioBuffer<float> stereo (2, blockSize);
    for (int i = 0; i < blockSize; ++i)
        stereo.setSample (0, i, 0.1f), stereo.setSample (1, i, 0.1f);
    eq->process (stereo, midi);
    EXPECT_EQ (eq->analyser.getNumQueuedSamples(), blockSize);
}

TEST (MultiBandEQ, PlayHeadReachesTheAnalyser)
{
    EQ eq;
    NullPlayHead head;
    eq.setPlayHead (&head);
    EXPECT_EQ (eq.getPlayHead(), &head);
    EXPECT_EQ (eq.analyser.getPlayHead(), &head);
}

TEST (MultiBandEQ, StateKeepsItsParameters)
{
    juce::MemoryBlock saved;
    {
        EQ eq;
        apply (eq, { 350.0f, 5000.0f, -6.0f, 3.0f, -20.0f, 6.0f });
        eq.getParam (EQ::mixParam)->setValueInUnits (40.0f);
        eq.getStateInformation (saved);
    }

    EQ restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    const std::pair<int, float> expected[] = {
        { EQ::mixParam, 40.0f }, { EQ::lowParam, -6.0f }, { EQ::midParam, 3.0f }, { EQ::midHiParam, -20.0f },
        { EQ::hiParam, 6.0f }, { EQ::freqLoParam, 350.0f }, { EQ::freqHiParam, 5000.0f },
    };

    auto allRestored = [&]
    {
        for (auto [index, value] : expected)
            if (std::abs (restored.getParam (index)->getCurrentValue() - value) > 0.05f)
                return false;
        return ! restored.isLoading();
    };

    ASSERT_TRUE (testhelpers::pumpUntil (allRestored, 5000));

    for (auto [index, value] : expected)
        EXPECT_NEAR (restored.getParam (index)->getCurrentValue(), value, 0.05f) << index;

    // The restored settings are what it plays and shows.
    restored.prepareToPlay (48000.0, blockSize);
    const Setting s { 350.0f, 5000.0f, -6.0f, 3.0f, -20.0f, 6.0f };
    for (int k = 0; k < EQ::curveSize; k += 31)
        EXPECT_NEAR (restored.responseCurve[(size_t) k], expectedCurvePoint (k, s), 2.0e-4 * expectedCurvePoint (k, s));
}
