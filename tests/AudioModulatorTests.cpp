// The audio-rate modulator: its signal chain (decibel map, rectifier, skew, tempo steps, rise and
// fall smoothing), its meters and sources, its saved state, and how the processor's audio road
// lets it move a strip's volume sample by sample.

#include <gtest/gtest.h>
#include <cmath>
#include <thread>

#include "ParamTestProcessor.h"
#include "framework/MySharedData.h"
#include "modulation/AudioMod.h"
#include "HostCall.h"

namespace
{
    /** A parameter that takes per-sample modulation, as the strip's "Volume" does. */
    struct PerSampleTarget
    {
        // The constructor turns on per-sample input before any link is made. A link into a value
        // object without this setting adds nothing, which the "Block Rate" parameter in the meters
        // test shows.
        PerSampleTarget()
        {
            param.getValueObject()->setPerSampleModulationEnabled (true);
        }

        ParameterValueObject& vo()      { return *param.getValueObject(); }
        const float* input()            { return vo().getPerSampleInput(); }

        MidiParam param { "Target", juce::NormalisableRange<float> (0.0f, 1.0f) };
    };

    // Goes through the type factory, so each test also relies on AutoMod::AUDIO yielding an
    // AudioMod; any other type gives a null result. The returned Ptr is built from the raw pointer
    // while the local handle still holds the object, so the modulator stays alive across the
    // return.
    AudioMod::Ptr makeAudioMod()
    {
        auto mod = AutoMod::createOfType (AutoMod::AUDIO);
        auto* audio = dynamic_cast<AudioMod*> (mod.get());
        return audio;
    }

    /** Runs one block: the target's per-sample input is cleared first, as the processor does. */
    void runBlock (AudioMod& mod, juce::AudioBuffer<float>& buffer, double rate, double bpm, PerSampleTarget* target = nullptr)
    {
        // Links add to whatever the input already holds, so a second block without this step would
        // pile onto the first. With no target given, only the modulator's own signal and meters
        // can be checked.
        if (target != nullptr)
            target->vo().preparePerSampleModulation (buffer.getNumSamples());

        mod.processAudio (buffer, rate, bpm);
    }

    juce::AudioBuffer<float> constantBuffer (int channels, int n, float value)
    {
        juce::AudioBuffer<float> b (channels, n);
        fillConstant (b, value);
        return b;
    }

    // The third field is the first channel of the source in the processing buffer: the main input
    // starts at 0 and the sidechain at 2, behind a stereo input. These entries must match what the
    // processor hands over, which the first hosting test checks field by field.
    juce::Array<InternalPlugin::AudioSourceInfo> productSources()
    {
        juce::Array<InternalPlugin::AudioSourceInfo> sources;
        sources.add ({ "input", "Input", 0 });
        sources.add ({ "sidechain", "Sidechain", 2 });
        return sources;
    }

    // The master role is set before the caller prepares the processor, and the tests read the
    // oversampling factor after that. A processor without this role does not run the audio-rate
    // pass, as the last test shows.
    std::unique_ptr<ParamTestProcessor> makeMaster()
    {
        auto p = std::make_unique<ParamTestProcessor>();
        p->setAsMasterProcessor (true);
        return p;
    }
}

//==============================================================================
TEST (AudioModulator, ParametersAndIdentity)
{
    auto mod = makeAudioMod();
    ASSERT_NE (mod, nullptr);
    EXPECT_EQ (mod->getType(), AutoMod::AUDIO);
    EXPECT_EQ (mod->getDisplayName(), "AUDIO");
    EXPECT_NE (mod->getCurrentState(), nullptr);
    EXPECT_EQ (mod->getSourceIndex(), 0);
    EXPECT_TRUE (mod->getAudioSources().isEmpty());
    EXPECT_FALSE (mod->meterReady.load());

    // The starting value is in the parameter's units, while the default is normalised: "Depth" 50
    // in 0 to 100 is 0.5, and "Skew" 0 in -100 to 100 is also 0.5. The two need not agree:
    // "LogMode" starts at 0 but has default 1, so they are checked separately.
    struct Case { MidiParam* param; const char* node; const char* shown; const char* units; float lo, hi, initial, defaultNormalised; };
    const Case cases[] = {
        { mod->getDepthParam(),   "Depth",   "Depth",   "%",    0.0f,    100.0f, 50.0f, 0.5f },
        { mod->getSkewParam(),    "Skew",    "Skew",    "",     -100.0f, 100.0f, 0.0f,  0.5f },
        { mod->getShapeParam(),   "Shape",   "Shape",   "",     -100.0f, 100.0f, 0.0f,  0.5f },
        { mod->getTimeParam(),    "Time",    "Time",    "ms",   0.0f,    10.0f,  0.0f,  0.0f },
        { mod->getStepParam(),    "Step",    "Step",    "meas", 0.0f,    0.25f,  0.0f,  0.0f },
        { mod->getLogModeParam(), "LogMode", "LogMode", "",     0.0f,    1.0f,   0.0f,  1.0f },
    };

    for (const auto& c : cases)
    {
        ASSERT_NE (c.param, nullptr) << c.node;
        EXPECT_EQ (c.param->getNodeName().toString(), c.node);
        EXPECT_EQ (c.param->getName(), c.shown);
        EXPECT_EQ (c.param->getUnits(), c.units) << c.node;
        EXPECT_FLOAT_EQ (c.param->getMaxRange().start, c.lo) << c.node;
        EXPECT_FLOAT_EQ (c.param->getMaxRange().end, c.hi) << c.node;
        EXPECT_FLOAT_EQ (c.param->getCurrentValue(), c.initial) << c.node;
        EXPECT_FLOAT_EQ (c.param->getValueObject()->getDefaultValue(), c.defaultNormalised) << c.node;
    }

    // "Time" is skewed so that 2.5 ms sits in the middle.
    EXPECT_NEAR (mod->getTimeParam()->getMaxRange().convertFrom0to1 (0.5f), 2.5f, 1.0e-4f);

    // "Step" snaps to straight note values in beats.
    EXPECT_EQ (mod->getStepParam()->getValueObject()->tempoQuantization, 3);
    // After "Off" at 0 the note values double from 1/128, which is 0.0078125, up to 1/4, which is
    // 0.25 and the top of the range. The step timing test sets these same numbers directly.
    EXPECT_EQ (mod->getStepParam()->getValueNames(),
               juce::StringArray ({ "Off", "1/128", "1/64", "1/32", "1/16", "1/8", "1/4" }));
    EXPECT_EQ (mod->getLogModeParam()->getValueNames(), juce::StringArray ({ "Lin", "Log" }));

    // The block-rate process writes nothing.
    AutoMod::ModState state;
    state.numSamples = 64;
    mod->process (state);
    EXPECT_TRUE (state.output.isEmpty());
}

// Each row sends a constant through the chain with "Time" and "Step" at 0, so every sample must
// equal the static curve at once, with no settling to wait for.
TEST (AudioModulator, WithoutTimeOrStepTheSignalFollowsTheInputSampleBySample)
{
    // The log rows fit (dB + 80) / 80 with the sign kept: 0.1 is -20 dB and gives 60 / 80 = 0.75,
    // while -80 dB and below gives 0. The skew rows fit the power 1 - skew / 100, held at 0.15 or
    // more: +50 gives 0.5, -50 gives 1.5, -100 gives 2, and +100 would give 0 but uses 0.15. The
    // log map comes before the skew, so 0.1 at +50 gives the root of 0.75.
    struct Case { const char* name; float input; float range; float logMode; float skew; float expected; };

    const Case cases[] = {
        { "linear, bipolar",               0.3f,   1.0f, 0.0f,    0.0f,  0.3f },
        { "linear, bipolar, negative",    -0.3f,   1.0f, 0.0f,    0.0f, -0.3f },
        { "rectified",                    -0.3f,   0.0f, 0.0f,    0.0f,  0.3f },
        { "clamped above",                 1.7f,   1.0f, 0.0f,    0.0f,  1.0f },
        { "clamped below",                -3.0f,   1.0f, 0.0f,    0.0f, -1.0f },
        { "log: -20 dB",                   0.1f,   1.0f, 1.0f,    0.0f,  0.75f },
        { "log: -20 dB, negative",        -0.1f,   1.0f, 1.0f,    0.0f, -0.75f },
        { "log: -20 dB, rectified",       -0.1f,   0.0f, 1.0f,    0.0f,  0.75f },
        { "log: full scale",               1.0f,   1.0f, 1.0f,    0.0f,  1.0f },
        { "log: -60 dB",                   0.001f, 1.0f, 1.0f,    0.0f,  0.25f },
        { "log: silence",                  0.0f,   1.0f, 1.0f,    0.0f,  0.0f },
        { "log: below -80 dB",             1.0e-5f, 1.0f, 1.0f,   0.0f,  0.0f },
        { "skew +50: square root",         0.25f,  1.0f, 0.0f,   50.0f,  0.5f },
        { "skew +50, negative",           -0.25f,  1.0f, 0.0f,   50.0f, -0.5f },
        { "skew -50: power 1.5",           0.25f,  1.0f, 0.0f,  -50.0f,  0.125f },
        { "skew -100: square",             0.5f,   1.0f, 0.0f, -100.0f,  0.25f },
        { "skew +100: power 0.15",         0.5f,   1.0f, 0.0f,  100.0f,  0.9012505f },   // e^(0.15 ln 0.5)
        { "log, then skew +50",            0.1f,   1.0f, 1.0f,   50.0f,  0.8660254f },   // sqrt (0.75)
    };

    for (const auto& c : cases)
    {
        // A fresh modulator for each row keeps smoother, hold and meter state from one case out of
        // the next.
        auto mod = makeAudioMod();
        mod->getRangeParam()->setValueInUnits (c.range);
        mod->getLogModeParam()->setValueInUnits (c.logMode);
        mod->getSkewParam()->setValueInUnits (c.skew);

        PerSampleTarget target;
        mod->addLink (&target.param, 0.5f);

        const int n = 32;
        auto buffer = constantBuffer (2, n, c.input);
        runBlock (*mod, buffer, 48000.0, 120.0, &target);

        // "Depth" 50 % and the link's 0.5 scale what reaches the target.
        for (int i = 0; i < n; ++i)
        {
            // The signal is read before "Depth" and the link amount apply, so it shows the bare
            // curve. The target sees both factors: an input of 0.3 gives a signal of 0.3 and a
            // target input of 0.5 x 0.5 x 0.3 = 0.075.
            ASSERT_NEAR (mod->getSignal()[i], c.expected, 1.0e-5f) << c.name << " sample " << i;
            ASSERT_NEAR (target.input()[i], 0.25f * c.expected, 1.0e-5f) << c.name << " sample " << i;
        }

        EXPECT_TRUE (target.vo().perSampleInputWritten) << c.name;
        EXPECT_TRUE (mod->meterReady.load()) << c.name;
    }

    // A varying input comes through unchanged, sample for sample.
    auto mod = makeAudioMod();
    juce::AudioBuffer<float> buffer (1, 16);

    // The factor 0.9 keeps the sine inside -1 to 1, so the clamp never acts and the output can be
    // compared with the input directly.
    for (int i = 0; i < 16; ++i)
        buffer.setSample (0, i, std::sin ((float) i * 0.7f) * 0.9f);

    mod->processAudio (buffer, 44100.0, 120.0);

    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ (mod->getSignal()[i], std::sin ((float) i * 0.7f) * 0.9f) << i;
}

// Compares the smoother with the closed formula at chosen samples. Falling rows first need a
// settled 1, because a new modulator starts from 0.
TEST (AudioModulator, RiseAndFallFollowTimeAndShape)
{
    // A step from 0 to 1 (or back) moves with the one-pole time constant of its direction:
    // y[k] = target + (start - target) e^(-(k + 1) / (tau x rate)); tau = (1 +- shape) x "Time",
    // at least 0.001 ms.
    struct Case { const char* name; float time, shape; bool rising; double tauMs; };

    // With "Time" 2 and shape +50, rising takes 1.5 x 2 = 3 ms and falling 0.5 x 2 = 1 ms. At
    // shape +100 the falling factor is 0, so the lower limit of 0.001 ms applies; shape -100 swaps
    // the two directions.
    const Case cases[] = {
        { "5 ms, shape 0, rising",       5.0f,    0.0f, true,  5.0 },
        { "5 ms, shape 0, falling",      5.0f,    0.0f, false, 5.0 },
        { "5 ms, shape +100, rising",    5.0f,  100.0f, true,  10.0 },
        { "5 ms, shape +100, falling",   5.0f,  100.0f, false, 0.001 },
        { "5 ms, shape -100, rising",    5.0f, -100.0f, true,  0.001 },
        { "5 ms, shape -100, falling",   5.0f, -100.0f, false, 10.0 },
        { "2 ms, shape +50, rising",     2.0f,   50.0f, true,  3.0 },
        { "2 ms, shape +50, falling",    2.0f,   50.0f, false, 1.0 },
    };

    const double rate = 48000.0;
    const int n = 1024;

    for (const auto& c : cases)
    {
        auto mod = makeAudioMod();
        mod->getTimeParam()->setValueInUnits (c.time);
        mod->getShapeParam()->setValueInUnits (c.shape);
        ASSERT_NEAR (mod->getTimeParam()->getCurrentValue(), c.time, 1.0e-4f);

        double start = 0.0, target = 1.0;

        if (! c.rising)
        {
            // Settle on 1 first: a long block far beyond every time constant here.
            auto one = constantBuffer (1, 8192, 1.0f);
            // The slowest rise among the falling rows is 10 ms, or 480 samples, so 8192 samples
            // cover about 17 time constants and what remains is far below the tolerance.
            mod->processAudio (one, rate, 120.0);
            ASSERT_NEAR (mod->getPreviousOutput(), 1.0f, 1.0e-4f) << c.name;
            // The formula starts from the level really reached and not from an ideal 1, so any
            // remainder of the settling does not count as an error in the fall.
            start = mod->getPreviousOutput();
            target = 0.0;
        }

        auto buffer = constantBuffer (1, n, (float) target);
        mod->processAudio (buffer, rate, 120.0);

        // At 48 kHz, 5 ms is 240 samples. The 0.001 ms limit is 0.048 samples, so e^(-1 / 0.048)
        // is practically 0 and the very first sample already sits on the target.
        const double samplesPerTau = c.tauMs * 0.001 * rate;

        // Sample k has had k + 1 updates, so 47, 143 and 479 fall exactly one time constant in for
        // 1, 3 and 10 ms. There a rise has reached 1 - 1/e, about 0.632.
        for (int k : { 0, 1, 10, 47, 143, 479, 1023 })
        {
            const double expected = target + (start - target) * std::exp (-(k + 1) / samplesPerTau);
            EXPECT_NEAR (mod->getSignal()[k], expected, 2.0e-5) << c.name << " sample " << k;
        }
    }
}

// Feeds a ramp, whose value tells which input sample was taken, and looks at the samples around
// each change of step. Hold length, smoothing floor and the carry between calls are all checked
// from that one output.
TEST (AudioModulator, StepHoldsEachValueForItsShareOfABeat)
{
    // S = rate / (bpm / 60) x "Step" samples; a fractional S gives holds of ceil (S) samples.
    // While stepping the smoother is never slower than 0.5 ms: its coefficient is at least
    // 1 - e^(-1 / (0.0005 x rate)); with "Time" 0 it is 1 and each step is taken at once.
    struct Case { double rate, bpm; float step, time; int holdSamples; };

    // The first row is 48000 / 2 x 0.25 = 6000 samples. The third is 96000 / 2.3333 x 0.0625 =
    // 2571.43, so a new value is taken on sample 2572. Very short steps still last one sample.
    const Case cases[] = {
        { 48000.0, 120.0,  0.25f,      0.0f, 6000 },
        { 44100.0, 90.0,   0.125f,     0.0f, 3675 },
        { 96000.0, 140.0,  0.0625f,    0.0f, 2572 },   // 2571.43
        { 44100.0, 120.0,  0.25f,      0.0f, 5513 },   // 5512.5
        { 8000.0,  6000.0, 0.0078125f, 0.0f, 1 },      // 0.625, raised to one sample
        { 48000.0, 120.0,  0.25f,      5.0f, 6000 },   // 5 ms: 240 samples, raised to 24
        { 48000.0, 120.0,  0.25f,      0.2f, 6000 },   // 0.2 ms: already faster than 0.5 ms
    };

    for (const auto& c : cases)
    {
        auto mod = makeAudioMod();
        mod->getStepParam()->setValueInUnits (c.step);
        mod->getTimeParam()->setValueInUnits (c.time);
        // The parameter snaps to its note values, so this makes sure the requested step survived;
        // any other value would make the expected hold length wrong.
        ASSERT_FLOAT_EQ (mod->getStepParam()->getCurrentValue(), c.step);

        // A rising ramp, run in blocks of 500: holds carry across blocks.
        const int total = 3 * c.holdSamples + 1000;
        // Dividing by the total keeps the ramp below 1, out of reach of the clamp. Three holds
        // plus 1000 samples leave room for the reads at p and 2p.
        const float slope = 1.0f / (float) total;
        std::vector<float> out ((size_t) total);

        // A hold of 6000 samples spans twelve of these calls, so both the sample counter and the
        // held value must live in the modulator. Restarting them with each block would take a new
        // value every 500 samples.
        for (int start = 0; start < total; start += 500)
        {
            const int len = juce::jmin (500, total - start);
            juce::AudioBuffer<float> buffer (1, len);

            for (int i = 0; i < len; ++i)
                buffer.setSample (0, i, (float) (start + i) * slope);

            mod->processAudio (buffer, c.rate, c.bpm);

            for (int i = 0; i < len; ++i)
                out[(size_t) (start + i)] = mod->getSignal()[i];
        }

        const int p = c.holdSamples;
        // At 48 kHz, 0.5 ms is 24 samples, a coefficient of about 0.0408. For "Time" 5 ms the
        // plain value is about 0.0042, so the floor wins; for 0.2 ms it is about 0.0989 and stays.
        // The larger coefficient is the faster smoother, hence the maximum below.
        const double floorCoefficient = 1.0 - std::exp (-1.0 / (c.rate * 0.0005));
        const double timeCoefficient = c.time > 0.0f ? 1.0 - std::exp (-1.0 / ((double) c.time * 0.001 * c.rate)) : 1.0;
        const double coefficient = juce::jmax (floorCoefficient, timeCoefficient);
        // The second hold takes the ramp's value at sample p. With p = 6000 the total is 19000, so
        // the first jump is 6000 / 19000, about 0.316.
        const double firstStep = (double) p * slope;
        const auto label = juce::String (c.rate) + " Hz, " + juce::String (c.bpm) + " bpm, step " + juce::String (c.step) + ", time " + juce::String (c.time);

        // With a hold of one sample, p - 1 is sample 0 itself, so there would be no held stretch
        // to look at.
        if (p > 1)
        {
            EXPECT_EQ (out[(size_t) p - 1], 0.0f) << label << ": the first hold is the ramp's start";
        }

        // Sample p is the first update towards the new value, starting from 0, so it shows the
        // coefficient directly: 1 lands on the step at once, anything smaller covers only that
        // share of it.
        EXPECT_NEAR (out[(size_t) p], coefficient * firstStep, 1.0e-6) << label;

        if (p >= 2000)
        {
            // Settled at the end of the second hold, then the next step starts.
            EXPECT_NEAR (out[(size_t) (2 * p - 1)], firstStep, 1.0e-5) << label;
            // The third hold takes twice the first value. From a settled first step the remaining
            // distance is one more step, and one update covers the coefficient's share of it.
            EXPECT_NEAR (out[(size_t) (2 * p)], firstStep + coefficient * firstStep, 1.0e-5) << label;
        }
    }

    // Without a tempo or a rate there are no steps.
    for (const auto& args : { std::pair<double, double> { 48000.0, 0.0 }, { 0.0, 120.0 } })
    {
        // A tempo or rate of 0 gives no usable hold length, so the 1/4 step must be ignored. If a
        // hold were active, all eight samples would repeat the ramp's first value, 0.
        auto mod = makeAudioMod();
        mod->getStepParam()->setValueInUnits (0.25f);
        juce::AudioBuffer<float> buffer (1, 8);

        for (int i = 0; i < 8; ++i)
            buffer.setSample (0, i, 0.1f * (float) i);

        mod->processAudio (buffer, args.first, args.second);

        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ (mod->getSignal()[i], 0.1f * (float) i) << args.first << " " << args.second;
    }
}

// Drives the channel choice with buffers smaller and larger than the sources expect, then checks
// how the selected index behaves when it or the list changes.
TEST (AudioModulator, SourcesChooseTheChannelRead)
{
    struct Case { int channels; int sourceIndex; bool withSources; int expectedChannel; };

    const Case cases[] = {
        { 2, 0, true,  0 },
        { 2, 1, true,  1 },   // the sidechain's channel 2 is limited to the last channel
        { 4, 1, true,  2 },
        { 1, 1, true,  0 },
        { 4, 1, false, 0 },   // no sources: the first channel
    };

    for (const auto& c : cases)
    {
        auto mod = makeAudioMod();

        if (c.withSources)
            mod->setAudioSources (productSources());

        mod->setSourceIndex (c.sourceIndex);

        juce::AudioBuffer<float> buffer (c.channels, 8);

        // Each channel carries its own level, 0.1 for the first, 0.2 for the second and so on, so
        // the value read back names the channel: 0.3 can only come from channel 2.
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f * (float) (ch + 1), 8);

        mod->processAudio (buffer, 48000.0, 120.0);
        EXPECT_FLOAT_EQ (mod->getSignal()[3], 0.1f * (float) (c.expectedChannel + 1))
            << c.channels << " channels, source " << c.sourceIndex;
    }

    // The selected source is kept within the list.
    auto mod = makeAudioMod();
    mod->setAudioSources (productSources());
    mod->setSourceIndex (5);
    EXPECT_EQ (mod->getSourceIndex(), 1);
    mod->setSourceIndex (-3);
    EXPECT_EQ (mod->getSourceIndex(), 0);
    // Selects the second source before the list shrinks to one entry. The index must follow the
    // new list down to 0 and not wait for the next selection.
    mod->setSourceIndex (1);
    juce::Array<InternalPlugin::AudioSourceInfo> inputOnly;
    inputOnly.add ({ "input", "Input", 0 });
    mod->setAudioSources (inputOnly);
    EXPECT_EQ (mod->getSourceIndex(), 0);
    // An empty list has no last entry; limiting to size - 1 would give -1, whereas the index must
    // stay at 0.
    mod->setAudioSources ({});
    EXPECT_EQ (mod->getSourceIndex(), 0);
}

TEST (AudioModulator, MetersAndLinks)
{
    // The peak is taken before "Depth", the range after it. In the bipolar mode the range is the
    // swing around its middle c: 0.6 and -0.2 become 0.3 and -0.1, c is 0.1, and the meter shows
    // -0.2 to 0.2. In the rectified mode nothing is centred, so 0.6 and 0.2 show as 0.1 to 0.3.
    struct Case { const char* name; float a, b, range; float peak, rangeMin, rangeMax; };

    // Depth 50 %: alternating inputs a and b give mx and mn of 0.5 a and 0.5 b (or of |a|, |b|).
    const Case cases[] = {
        { "bipolar square",     0.8f, -0.8f, 1.0f, 0.8f, -0.4f, 0.4f },
        { "bipolar, offset",    0.6f, -0.2f, 1.0f, 0.6f, -0.2f, 0.2f },    // c = 0.1
        { "rectified",          0.6f, -0.2f, 0.0f, 0.6f,  0.1f, 0.3f },
        { "all positive",       0.6f,  0.2f, 1.0f, 0.6f, -0.1f, 0.1f },    // c = 0.2
    };

    for (const auto& c : cases)
    {
        auto mod = makeAudioMod();
        mod->getRangeParam()->setValueInUnits (c.range);
        juce::AudioBuffer<float> buffer (1, 64);

        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, (i % 2) == 0 ? c.a : c.b);

        mod->processAudio (buffer, 48000.0, 120.0);
        EXPECT_NEAR (mod->peak.load(), c.peak, 1.0e-6f) << c.name;
        EXPECT_NEAR (mod->rangeMin.load(), c.rangeMin, 1.0e-6f) << c.name;
        EXPECT_NEAR (mod->rangeMax.load(), c.rangeMax, 1.0e-6f) << c.name;
        EXPECT_TRUE (mod->meterReady.load());
    }

    // Each link adds its own share; links with amount 0, without a target or into a value object
    // without per-sample modulation add nothing.
    auto mod = makeAudioMod();
    mod->getDepthParam()->setValueInUnits (80.0f);
    PerSampleTarget first, second, third;
    MidiParam blockRateOnly ("Block Rate", juce::NormalisableRange<float> (0.0f, 1.0f));

    {
        // The parameter is destroyed at the end of this scope, after the link was made. The block
        // below must pass over that link without touching the dead object, and the links added
        // after it must still work.
        auto gone = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
        mod->addLink (gone.get(), 1.0f);
    }

    mod->addLink (&first.param, 1.0f);
    mod->addLink (&second.param, -0.5f);
    mod->addLink (&first.param, 0.25f);     // a second link into the same value adds again
    mod->addLink (&third.param, 0.0f);
    mod->addLink (&blockRateOnly, 1.0f);

    auto buffer = constantBuffer (1, 16, 0.5f);

    // The third target is prepared too, although its link has amount 0, so that its input can be
    // read back as zeros.
    for (auto* t : { &first, &second, &third })
        t->vo().preparePerSampleModulation (16);

    mod->processAudio (buffer, 48000.0, 120.0);

    for (int i = 0; i < 16; ++i)
    {
        // The two links into the first target add up to 1.25, so with depth 0.8 and input 0.5 it
        // receives 0.5. The second receives -0.2, as a negative amount turns the signal over.
        EXPECT_FLOAT_EQ (first.input()[i], 1.25f * 0.8f * 0.5f);
        EXPECT_FLOAT_EQ (second.input()[i], -0.5f * 0.8f * 0.5f);
        EXPECT_FLOAT_EQ (third.input()[i], 0.0f);
    }

    EXPECT_TRUE (first.vo().perSampleInputWritten);
    // A link of amount 0 must leave the flag unset as well as the samples at zero, so the value
    // object can be told apart from one that was modulated.
    EXPECT_FALSE (third.vo().perSampleInputWritten);
    EXPECT_EQ (blockRateOnly.getValueObject()->getPerSampleInput(), nullptr);
}

TEST (AudioModulator, NothingRunsWhenDisabledBlankOrEmpty)
{
    // The "blanked" row changes the type number on a live AudioMod: the object is still there and
    // still called, but must do nothing.
    struct Case { const char* name; bool enabled; int type; int channels, samples; };

    const Case cases[] = {
        { "disabled",        false, AutoMod::AUDIO, 2, 32 },
        { "blanked",         true,  AutoMod::MOD,   2, 32 },
        { "empty block",     true,  AutoMod::AUDIO, 2, 0 },
        { "no channels",     true,  AutoMod::AUDIO, 0, 32 },
    };

    for (const auto& c : cases)
    {
        auto mod = makeAudioMod();
        mod->enabled = c.enabled;
        mod->setType (c.type);
        // The meters are seeded with old readings, so the zeros expected below prove that a
        // skipped block clears them. Without this, a plain early return would pass as well.
        mod->peak = 0.5f;
        mod->rangeMax = 0.5f;

        PerSampleTarget target;
        mod->addLink (&target.param, 1.0f);
        // Always 32 samples, even for the row with an empty block, so that the first input sample
        // exists when it is read below.
        target.vo().preparePerSampleModulation (32);

        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        fillConstant (buffer, 0.7f);
        mod->processAudio (buffer, 48000.0, 120.0);

        EXPECT_FALSE (mod->meterReady.load()) << c.name;
        EXPECT_EQ (mod->peak.load(), 0.0f) << c.name;
        EXPECT_EQ (mod->rangeMax.load(), 0.0f) << c.name;
        EXPECT_FALSE (target.vo().perSampleInputWritten) << c.name;
        EXPECT_EQ (target.input()[0], 0.0f) << c.name;
    }

    // Samples that are not numbers count as silence and do not poison the smoother.
    auto mod = makeAudioMod();
    // Smoothing is needed here because each output feeds the next: a single NaN let in would stay
    // for good. The exact 0 at the end also shows that infinity is not clamped to 1, which would
    // leave the smoother above 0 after the block.
    mod->getTimeParam()->setValueInUnits (1.0f);
    juce::AudioBuffer<float> buffer (1, 4);
    buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (0, 1, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 2, 0.0f);
    buffer.setSample (0, 3, 0.0f);
    mod->processAudio (buffer, 48000.0, 120.0);
    EXPECT_TRUE (std::isfinite (mod->getPreviousOutput()));
    EXPECT_EQ (mod->getPreviousOutput(), 0.0f);
}

TEST (AudioModulator, BlocksLongerThanTheSignalBufferKeepTheirTiming)
{
    // The smoother runs over the whole block; only the first 8192 samples reach the targets.
    auto mod = makeAudioMod();
    mod->getTimeParam()->setValueInUnits (5.0f);
    PerSampleTarget target;
    mod->addLink (&target.param, 1.0f);
    target.vo().preparePerSampleModulation (10000);

    auto buffer = constantBuffer (1, 10000, 1.0f);
    mod->processAudio (buffer, 48000.0, 120.0);

    // 5 ms at 48 kHz is 240 samples, so this is the share of the distance left after one sample.
    // Raised to the power n it gives what is left after n samples.
    const double perSample = std::exp (-1.0 / 240.0);
    EXPECT_NEAR (mod->getPreviousOutput(), 1.0 - std::pow (perSample, 10000.0), 5.0e-5);
    EXPECT_NEAR (target.input()[8191], 0.5 * (1.0 - std::pow (perSample, 8192.0)), 5.0e-5);

    // The first samples follow the formula closely, before rounding piles up.
    EXPECT_NEAR (target.input()[239], 0.5 * (1.0 - std::pow (perSample, 240.0)), 1.0e-6);
}

//==============================================================================
TEST (AudioModulator, StateRoundTripsEveryParameter)
{
    auto a = makeAudioMod();
    a->setAudioSources (productSources());
    a->getDepthParam()->setValueInUnits (75.0f);
    a->getRangeParam()->setValueInUnits (0.0f);
    a->getSyncParam()->setValueInUnits (1.0f);
    a->getSkewParam()->setValueInUnits (-40.0f);
    a->getShapeParam()->setValueInUnits (30.0f);
    a->getTimeParam()->setValueInUnits (4.0f);
    a->getStepParam()->setValueInUnits (0.125f);
    a->getLogModeParam()->setValueInUnits (1.0f);
    a->setSourceIndex (1);

    juce::ValueTree tree ("mod0");
    a->saveState (tree);

    for (const char* node : { "Depth", "Range", "Sync", "Skew", "Shape", "Time", "Step", "LogMode" })
        EXPECT_TRUE (tree.getChildWithName (node).isValid()) << node;

    // The type is checked as well as the value, since a number stored as text would pass the
    // comparison after the cast.
    EXPECT_TRUE (tree.getProperty ("sourceIndex").isInt());
    EXPECT_EQ ((int) tree.getProperty ("sourceIndex"), 1);

    auto b = makeAudioMod();
    // This link is made before loading and the saved tree has none, so the empty list expected
    // below shows that loading replaces the links and does not add to them.
    PerSampleTarget target;
    b->addLink (&target.param, 1.0f);
    b->loadState (tree);

    EXPECT_TRUE (b->links.isEmpty());
    EXPECT_FLOAT_EQ (b->getDepthParam()->getCurrentValue(), 75.0f);
    EXPECT_FLOAT_EQ (b->getRangeParam()->getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (b->getSyncParam()->getCurrentValue(), 1.0f);
    EXPECT_NEAR (b->getSkewParam()->getCurrentValue(), -40.0f, 1.0e-4f);
    EXPECT_NEAR (b->getShapeParam()->getCurrentValue(), 30.0f, 1.0e-4f);
    EXPECT_NEAR (b->getTimeParam()->getCurrentValue(), 4.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (b->getStepParam()->getCurrentValue(), 0.125f);
    EXPECT_FLOAT_EQ (b->getLogModeParam()->getCurrentValue(), 1.0f);
    // This modulator was never given a source list, yet the stored index 1 is kept. Limiting it to
    // 0 here would lose the choice for a modulator that gets its sources only after its state.
    EXPECT_EQ (b->getSourceIndex(), 1);
}

TEST (AudioModulator, OlderAndDamagedStatesLoad)
{
    // An older session stored "Depth", "Range", "Sync" and "sourceIndex" only; the rest keep the
    // values a new modulator starts with ("Log Mode" "Lin", although its reset default is "Log").
    auto writer = makeAudioMod();
    writer->getDepthParam()->setValueInUnits (20.0f);
    writer->getRangeParam()->setValueInUnits (0.0f);
    juce::ValueTree full ("mod0");
    writer->saveState (full);

    juce::ValueTree older ("mod0");
    older.setProperty ("modType", AutoMod::AUDIO, nullptr);

    // A ValueTree node can have only one parent, so each one is copied before it goes into the
    // second tree.
    for (const char* node : { "Depth", "Range", "Sync" })
        older.appendChild (full.getChildWithName (node).createCopy(), nullptr);

    older.setProperty ("sourceIndex", 1, nullptr);

    auto mod = makeAudioMod();
    mod->setAudioSources (productSources());
    // Every parameter missing from the older tree is moved away from its starting value first. The
    // zeros expected after loading therefore show a reset, not values that were never touched.
    mod->getSkewParam()->setValueInUnits (60.0f);
    mod->getShapeParam()->setValueInUnits (-60.0f);
    mod->getTimeParam()->setValueInUnits (8.0f);
    mod->getStepParam()->setValueInUnits (0.25f);
    mod->getLogModeParam()->setValueInUnits (1.0f);
    mod->loadState (older);

    EXPECT_FLOAT_EQ (mod->getDepthParam()->getCurrentValue(), 20.0f);
    EXPECT_FLOAT_EQ (mod->getRangeParam()->getCurrentValue(), 0.0f);
    EXPECT_EQ (mod->getSourceIndex(), 1);
    EXPECT_FLOAT_EQ (mod->getSkewParam()->getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (mod->getShapeParam()->getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (mod->getTimeParam()->getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (mod->getStepParam()->getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (mod->getLogModeParam()->getCurrentValue(), 0.0f);
    EXPECT_FALSE (older.getChildWithName ("Skew").isValid()) << "loading leaves the stored tree alone";

    // "sourceIndex" in its various forms; what is not a whole number keeps the current choice.
    struct Case { const char* name; juce::var stored; int before; int expected; };
    const Case cases[] = {
        { "int",                 juce::var (1),        0, 1 },
        { "double",              juce::var (1.0),      0, 1 },
        { "int64",               juce::var ((juce::int64) 1), 0, 1 },
        { "numeric text",        juce::var ("1"),      0, 1 },
        { "text",                juce::var ("sidechain"), 1, 1 },
        { "empty text",          juce::var (""),       1, 1 },
        { "not a number",        juce::var (std::numeric_limits<double>::quiet_NaN()), 1, 1 },
        { "array",               juce::var (juce::Array<juce::var> { 1, 2 }), 1, 1 },
        { "beyond the sources",  juce::var (7),        0, 1 },
        { "negative",            juce::var (-2),       1, 0 },
        { "absent",              juce::var(),          1, 1 },
    };

    for (const auto& c : cases)
    {
        auto m = makeAudioMod();
        m->setAudioSources (productSources());
        m->setSourceIndex (c.before);

        juce::ValueTree tree ("mod0");

        // A void value stands for a state without the property, so nothing is written to the tree
        // for that row.
        if (! c.stored.isVoid())
            tree.setProperty ("sourceIndex", c.stored, nullptr);

        m->loadState (tree);
        EXPECT_EQ (m->getSourceIndex(), c.expected) << c.name;

        // With nothing stored every parameter is as a new modulator has it.
        EXPECT_FLOAT_EQ (m->getDepthParam()->getCurrentValue(), 50.0f) << c.name;
        EXPECT_FLOAT_EQ (m->getRangeParam()->getCurrentValue(), 1.0f) << c.name;
    }

    // Parameter nodes of the wrong shape load without harm and leave finite values.
    juce::ValueTree damaged ("mod0");
    // Four kinds of damage: text in place of a number, an infinite number, a node without a value,
    // and a parameter name used as a property where a child node is expected.
    damaged.appendChild (juce::ValueTree ("Depth").setProperty ("value", "loud", nullptr), nullptr);
    damaged.appendChild (juce::ValueTree ("Time").setProperty ("value", juce::var (std::numeric_limits<double>::infinity()), nullptr), nullptr);
    damaged.appendChild (juce::ValueTree ("Step"), nullptr);
    damaged.setProperty ("Skew", "sideways", nullptr);

    auto m = makeAudioMod();
    m->loadState (damaged);

    // Being finite is not enough: the values must also lie inside each parameter's range, because
    // the audio code computes its coefficients and hold lengths from them.
    for (auto* p : { m->getDepthParam(), m->getTimeParam(), m->getStepParam(), m->getSkewParam() })
    {
        EXPECT_TRUE (std::isfinite (p->getCurrentValue())) << p->getName();
        EXPECT_GE (p->getCurrentValue(), p->getMaxRange().start) << p->getName();
        EXPECT_LE (p->getCurrentValue(), p->getMaxRange().end) << p->getName();
    }

    auto buffer = constantBuffer (1, 64, 0.5f);
    m->processAudio (buffer, 48000.0, 120.0);
    EXPECT_TRUE (std::isfinite (m->getPreviousOutput()));
}

//==============================================================================
TEST (AudioModulatorHosting, TheProcessorHandsOverItsSources)
{
    ParamTestProcessor p;

    auto added = p.addMod (AutoMod::AUDIO);
    auto* audio = dynamic_cast<AudioMod*> (added.get());
    ASSERT_NE (audio, nullptr);
    ASSERT_EQ (audio->getAudioSources().size(), 2);
    EXPECT_EQ (audio->getAudioSources()[0].id, "input");
    EXPECT_EQ (audio->getAudioSources()[0].name, "Input");
    EXPECT_EQ (audio->getAudioSources()[0].firstChannel, 0);
    EXPECT_EQ (audio->getAudioSources()[1].id, "sidechain");
    EXPECT_EQ (audio->getAudioSources()[1].name, "Sidechain");
    EXPECT_EQ (audio->getAudioSources()[1].firstChannel, 2);

    // Changing the type of an existing slot is a second way to get an audio modulator, separate
    // from addMod, and it must hand over the sources too.
    p.setModType (0, AutoMod::AUDIO);
    auto* retyped = dynamic_cast<AudioMod*> (p.getMainMod (0));
    ASSERT_NE (retyped, nullptr);
    EXPECT_EQ (retyped->getAudioSources().size(), 2);
}

TEST (AudioModulatorHosting, ASessionRestoresTheModulatorWithItsSources)
{
    ParamTestProcessor a;
    auto mod = a.addMod (AutoMod::AUDIO);
    auto* audio = dynamic_cast<AudioMod*> (mod.get());
    ASSERT_NE (audio, nullptr);
    audio->getShapeParam()->setValueInUnits (40.0f);
    audio->getLogModeParam()->setValueInUnits (1.0f);
    audio->setSourceIndex (1);

    ParamTestProcessor b;
    ASSERT_TRUE (copySession (a, b));

    // A new processor already has one modulator in slot 0, so the added one is the second and is
    // found at index 1.
    ASSERT_EQ (b.getNumMainMods(), 2);
    auto* restored = dynamic_cast<AudioMod*> (b.getMainMod (1));
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getAudioSources().size(), 2);
    EXPECT_EQ (restored->getSourceIndex(), 1);
    EXPECT_NEAR (restored->getShapeParam()->getCurrentValue(), 40.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (restored->getLogModeParam()->getCurrentValue(), 1.0f);
}

TEST (AudioModulatorHosting, TheAudioRatePassRunsAtTheProcessingRate)
{
    // At 44.1 kHz the master runs at 88.2 kHz: a "Step" of 1/4 beat at 120 bpm (no play head)
    // holds 88200 / 2 x 0.25 = 11025 processing samples.
    auto p = makeMaster();
    p->prepareToPlay (44100.0, 512);
    ASSERT_EQ (p->getOversamplingFactor(), 2);

    auto mod = p->addMod (AutoMod::AUDIO);
    auto* audio = dynamic_cast<AudioMod*> (mod.get());
    ASSERT_NE (audio, nullptr);
    audio->getStepParam()->setValueInUnits (0.25f);

    PerSampleTarget target;
    audio->addLink (&target.param, 1.0f);

    const int block = 1024;
    int firstMoving = -1;

    // Sixteen blocks give 16384 samples, enough to pass the expected change at 11025; the loop
    // ends as soon as it is found. The blocks go straight to the modulator passes, so every sample
    // counts as one at the processing rate.
    for (int start = 0; start < 16 * block && firstMoving < 0; start += block)
    {
        juce::AudioBuffer<float> buffer (2, block);

        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (float) (start + i) / (32.0f * block));

        p->processMods (buffer);
        p->processAudioMods (buffer);

        // The ramp starts at 0, so the whole first hold is 0 and the first other value marks the
        // start of the second. Steps timed at the host rate would change at about half the count,
        // 5513.
        for (int i = 0; i < block && firstMoving < 0; ++i)
            if (audio->getSignal()[i] != 0.0f)
                firstMoving = start + i;
    }

    EXPECT_EQ (firstMoving, 11025);
}

TEST (AudioModulatorHosting, AnAudioModulatorMovesTheOutputVolumeSampleBySample)
{
    // At 96 kHz the master does not oversample, so the output strip's gain is visible per sample.
    const double rate = 96000.0;
    const int block = 64;

    auto p = makeMaster();
    p->prepareToPlay (rate, block);
    ASSERT_EQ (p->getOversamplingFactor(), 1);

    auto& volume = p->outNode.volume;
    volume.setValueInUnits (-12.0f);

    auto mod = p->addMod (AutoMod::AUDIO);
    auto* audio = dynamic_cast<AudioMod*> (mod.get());
    ASSERT_NE (audio, nullptr);
    audio->addLink (&volume, 1.0f);
    ++volume.getValueObject()->numModLinks;

    // Channel 0 carries the modulating signal, channel 1 a constant probe of the gain.
    juce::NormalisableRange<float> volumeRange (-80.0f, 6.0f);
    // Puts -12 dB at the normalised middle, 0.5, so the strip's setting has equal room up and
    // down. The expected gain depends on this range matching the strip's own volume.
    volumeRange.setSkewForCentre (-12.0f);
    const float base = volumeRange.convertTo0to1 (-12.0f);
    ASSERT_NEAR (base, 0.5f, 1.0e-6f);

    // Source 0 gives -12 dB, a gain of about 0.251. The ramp below ends near 0.205, which moves
    // the normalised value to about 0.602 and the volume to about -7.6 dB, so neither the limit
    // nor the 0 dB cap comes into play there.
    auto expectedGain = [&] (float source)
    {
        // Depth 50 %, link 1: the normalised volume moves by half the source.
        const float db = volumeRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, base + 0.5f * source));
        return std::pow (10.0f, juce::jmin (db, 0.0f) / 20.0f);
    };

    // Runs a full host block in place, so channel 1 afterwards holds the constant 0.5 times
    // everything the processor did to it. The source function gives the modulating signal by
    // sample index within the block.
    auto runBlockWithSource = [&] (std::function<float (int)> source, std::vector<float>& probe)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (int i = 0; i < block; ++i)
        {
            buffer.setSample (0, i, source (i));
            buffer.setSample (1, i, 0.5f);
        }

        processAsHost (*p, buffer, midi);
        probe.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
    };

    // Let the output fade in from dry and the strip settle with the source silent.
    std::vector<float> probe;

    for (int b = 0; b < 200; ++b)
        runBlockWithSource ([] (int) { return 0.0f; }, probe);

    const float unmodulated = expectedGain (0.0f);
    // Collects every constant factor in the path besides the volume, the probe's own 0.5 included.
    // Dividing by it leaves the strip's gain alone. It must be above 0, as it is the divisor in
    // all later checks.
    const float scale = probe[(size_t) block - 1] / unmodulated;
    ASSERT_GT (scale, 0.0f);

    for (int i = 0; i < block; ++i)
        ASSERT_NEAR (probe[(size_t) i] / scale, unmodulated, 1.0e-5f) << i;

    // A slow ramp on the source (slower than the strip's gain slew) moves the gain with it.
    const float slope = 0.0002f;
    // Counts across blocks, so the ramp goes on without a jump at each block start; a jump would
    // run into the gain slew. It moves on only after the block has been checked, because the
    // lambda reads it by reference.
    int sample = 0;

    for (int b = 0; b < 16; ++b)
    {
        runBlockWithSource ([&] (int i) { return (float) (sample + i) * slope; }, probe);

        for (int i = 0; i < block; ++i)
        {
            const float source = (float) (sample + i) * slope;
            ASSERT_NEAR (probe[(size_t) i] / scale, expectedGain (source), 2.0e-5f) << "block " << b << " sample " << i;
        }

        // Within one block the gain differs from sample to sample: it is not a block value.
        EXPECT_GT (probe[(size_t) block - 1], probe[0]);
        sample += block;
    }

    // The parameter's own value stays where the user put it.
    EXPECT_FLOAT_EQ (volume.getCurrentValue(), -12.0f);
    EXPECT_TRUE (audio->meterReady.load());
    // The meter covers the last block, whose highest input is its final sample: 1023 x 0.0002 =
    // 0.2046. It shows the source level before "Depth".
    EXPECT_NEAR (audio->peak.load(), (float) (sample - 1) * slope, 1.0e-5f);

    // Disabled, it no longer runs: its meters and the volume's per-sample values are cleared and
    // the strip returns to its own volume.
    audio->enabled = false;

    // The source is kept loud at 0.9, so a modulator that still ran would push the gain far from
    // its resting value. Fifty blocks give the strip time to glide back.
    for (int b = 0; b < 50; ++b)
        runBlockWithSource ([] (int) { return 0.9f; }, probe);

    EXPECT_FALSE (audio->meterReady.load());
    EXPECT_EQ (audio->peak.load(), 0.0f);
    EXPECT_FALSE (volume.getValueObject()->hasPerSampleOutput());

    for (int i = 0; i < block; ++i)
        EXPECT_NEAR (probe[(size_t) i] / scale, unmodulated, 1.0e-5f) << i;
}

TEST (AudioModulatorHosting, TheAudioThreadDoesNotWaitForAnEditorHoldingTheList)
{
    auto p = makeMaster();
    p->prepareToPlay (96000.0, 64);

    auto mod = p->addMod (AutoMod::AUDIO);
    auto* audio = dynamic_cast<AudioMod*> (mod.get());
    PerSampleTarget target;
    audio->addLink (&target.param, 1.0f);

    auto buffer = constantBuffer (2, 64, 0.4f);
    // A first pass with the locks free, so the audio side has already seen the list when the
    // editor thread takes it.
    p->processMods (buffer);
    p->processAudioMods (buffer);
    ASSERT_TRUE (audio->meterReady.load());

    // The events fix the order of the threads: the first says the editor has both locks, the
    // second lets it give them up, the third reports that the audio passes came back.
    juce::WaitableEvent held, release, audioDone;

    std::thread editor ([&]
    {
        const juce::ScopedLock a (p->mainMods.lock), b (p->mainStates.lock);
        held.signal();
        release.wait();
    });

    // Without this wait the audio thread could run before the locks were taken, and the test would
    // pass without showing anything.
    held.wait();

    std::thread audioThread ([&]
    {
        auto b2 = constantBuffer (2, 64, 0.2f);
        p->processMods (b2);
        p->processAudioMods (b2);
        audioDone.signal();
    });

    // The time limit turns a blocked audio thread into a failed check and not a test run that
    // hangs. The result is taken before the locks are let go, as afterwards even a waiting pass
    // would finish.
    const bool finished = audioDone.wait (10000);
    // The editor must be released before either join, or it would wait for ever. The check comes
    // after both joins, because an ASSERT returns from the test, and destroying a thread that is
    // still joinable ends the program.
    release.signal();
    editor.join();
    audioThread.join();

    ASSERT_TRUE (finished) << "the audio-rate pass waited for the editor's lock";

    // It ran on the snapshot meanwhile: depth 50 % of 0.2.
    EXPECT_TRUE (audio->meterReady.load());
    // The first pass left 0.5 x 0.4 = 0.2 here, so 0.1 shows that the second pass both cleared the
    // input and wrote it anew; without the clearing the sum would be 0.3.
    EXPECT_NEAR (target.input()[10], 0.1f, 1.0e-6f);
    EXPECT_EQ (target.param.getValueObject()->audioRateColour, audio->colour);
}

TEST (AudioModulatorHosting, ProcessorsThatAreNotMasterOnlyShowTheColour)
{
    ParamTestProcessor p;
    auto mod = p.addMod (AutoMod::AUDIO);
    auto* audio = dynamic_cast<AudioMod*> (mod.get());
    PerSampleTarget target;
    audio->addLink (&target.param, 1.0f);
    // Prepared by hand so the first sample can be read and is known to be 0 before the passes run.
    target.vo().preparePerSampleModulation (64);

    auto buffer = constantBuffer (2, 64, 0.5f);
    p.processMods (buffer);
    p.processAudioMods (buffer);

    EXPECT_FALSE (audio->meterReady.load());
    EXPECT_EQ (target.input()[0], 0.0f);
    // The colour reaches the linked value object even though no samples are computed, so it must
    // not depend on the audio pass having produced a signal.
    EXPECT_EQ (target.vo().audioRateColour, audio->colour);
}
