// The LFO and the envelope follower: their outputs against the formulas (free-running and
// host-synced phase, tempo units, attack, hold and release), their saved state with the legacy
// keys, damaged states, and both running in a processor.

#include <gtest/gtest.h>

#include <cmath>

#include "ParamTestProcessor.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "modulation/EnvFollMod.h"
#include "modulation/WaveGenMod.h"

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    /** Holds the shared state at a known rate and transport for one test. */
    struct SharedTiming
    {
        // The shared pointer member is filled in by its initialiser before this body runs, so both
        // calls already have an instance to work on. Without arguments a test gets 48 kHz, 120
        // bpm, 4/4 and the song start.
        SharedTiming (float rate = 48000.0f)
        {
            shared->setProcessingDetails (rate, 512);
            setTransport (120.0, 4, 0.0);
        }

        // The instance comes from getInstance() and can outlive the test, so the rate goes back to
        // 0 and the transport to 120 bpm, 4/4, position 0. Otherwise a later test could start from
        // this test's values.
        ~SharedTiming()
        {
            shared->setProcessingDetails (0.0f, 512);
            setTransport (120.0, 4, 0.0);
        }

        // The denominator stays at 4, so a beat is a quarter note and a measure has `numerator`
        // quarters. The lambda takes its values by copy.
        void setTransport (double bpm, int numerator, double ppq)
        {
            shared->playHead.changePosition ([=] (juce::AudioPlayHead::PositionInfo& p)
            {
                p.setBpm (bpm);
                p.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
                p.setPpqPosition (ppq);
            });
        }

        // Held for the whole test, so the settings made through it cannot vanish between two
        // blocks.
        std::shared_ptr<MySharedData> shared = MySharedData::getInstance();
    };

    // Runs one block and hands back the state it used. Without a state it makes one and registers
    // it with the modulator; a state passed in is used as it is and not registered. Pass the
    // returned state in again to continue a run, since phase and counters live there and not in
    // this helper. The block length has to be in the state before process() is called.
    AutoMod::ModState::Ptr runBlock (AutoMod& mod, int numSamples, AutoMod::ModState::Ptr state = nullptr)
    {
        if (state == nullptr)
        {
            state = new AutoMod::ModState();
            mod.addState (state.get());
        }

        state->numSamples = numSamples;
        mod.process (*state);
        return state;
    }

    // Undoes a skew: exp (log (n) / skew) is n^(1 / skew), scaled to the range. For 0.3 with skew
    // 0.3 between 0.1 and 6000 this is 0.3^3.333 = 0.0181, so about 108.55.
    float skewedValue (float min, float max, float normalised, float skew)
    {
        return min + (max - min) * std::exp (std::log (normalised) / skew);
    }

    /** The one-pole coefficient of a time constant in ms. */
    double coefficient (double ms, double rate)
    {
        // ms * rate * 0.001 is the time constant in samples. 10 ms at 48 kHz gives 480 samples and
        // a coefficient of about 0.00208; after 480 steps 1/e of the distance to the target is
        // left.
        return 1.0 - std::exp (-1.0 / (ms * rate * 0.001));
    }

    // The units are switched before the value is written, so that the number is taken as measures.
    // In the other order it would be set as a rate in Hz.
    void setMeasures (MidiParam& freq, float measures)
    {
        freq.getValueObject()->setQuantization (3);   // tempo units
        freq.setValueInUnits (measures);
    }
}

//==============================================================================
TEST (LfoModulator, ParametersAndTheirKeys)
{
    WaveGenMod::Ptr lfo (new WaveGenMod());
    EXPECT_EQ (lfo->getType(), AutoMod::LFO);
    EXPECT_NE (lfo->getCurrentState(), nullptr);
    ASSERT_NE (lfo->getGenerator(), nullptr);

    // The pointers are borrowed from `lfo`, which has to outlive the table.
    struct Case { MidiParam* p; const char* key; const char* units; float min, max, initial; };
    const Case cases[] = {
        { lfo->getFreqParam(),   "Freq",   "Hz", 0.1f, 10.0f, 1.0f },
        { lfo->getAmpParam(),    "Amp",    "%",  0.0f, 100.0f, 50.0f },
        { lfo->getOffsetParam(), "Offset", "",   0.0f, 1.0f, 0.0f },
        { lfo->getPhaseParam(),  "Phase",  "\xc2\xb0", -180.0f, 180.0f, 0.0f },
        { lfo->getSkewParam(),   "Skew",   "%",  -100.0f, 100.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.p->getNodeName().toString(), c.key);
        // The degree sign is two bytes in UTF-8, and a juce::String built from a plain char
        // pointer expects ASCII, hence the explicit UTF-8 pointer.
        EXPECT_EQ (c.p->getUnits(), juce::String (juce::CharPointer_UTF8 (c.units))) << c.key;
        EXPECT_FLOAT_EQ (c.p->getMaxRange().start, c.min) << c.key;
        EXPECT_FLOAT_EQ (c.p->getMaxRange().end, c.max) << c.key;
        EXPECT_NEAR (c.p->getCurrentValue(), c.initial, 1e-4f) << c.key;
    }

    // "Freq": its default is half the range (0.1 + 9.9 / 2 Hz), which the host sees through
    // the skew of 0.5 as sqrt (0.5).
    EXPECT_FLOAT_EQ (lfo->getFreqParam()->getValueObject()->getDefaultValue(), 0.5f);
    EXPECT_NEAR (lfo->getFreqParam()->getDefaultValue(), std::sqrt (0.5f), 1e-6f);
    // The way back undoes the skew: 0.7071^(1 / 0.5) = 0.5, and 0.1 + 9.9 * 0.5 = 5.05 Hz. This
    // default is not the value a new LFO starts with, which is the 1 Hz checked in the table.
    EXPECT_NEAR (lfo->getFreqParam()->getMaxRange().convertFrom0to1 (lfo->getFreqParam()->getDefaultValue()), 5.05f, 1e-4f);

    // In tempo units the middle of the control is half a measure.
    auto* vo = lfo->getFreqParam()->getValueObject();
    const auto& tempo = vo->rangeSets[ParameterValueObject::tempoSet];
    EXPECT_TRUE (tempo.enabled);
    EXPECT_FLOAT_EQ (tempo.maxRange.start, 1.0f / 64.0f);
    EXPECT_FLOAT_EQ (tempo.maxRange.end, 2.0f);
    // A linear range would have its middle near 1.008 measures, so this also pins the skew of the
    // tempo range.
    EXPECT_NEAR (tempo.maxRange.convertFrom0to1 (0.5f), 0.5f, 1e-5f);
}

TEST (LfoModulator, FreeRunningOutputFollowsTheFormula)
{
    SharedTiming timing;

    // Sine wave (its table and its closed form agree): (sin(2 pi f i / sr + phase) + m) / 2 * amp.
    struct Case { float hz, amp, phaseDeg; bool bipolar; };
    // The rows mix both polarities with phase offsets of either sign, so a mistake in one term
    // cannot be hidden by another that is zero throughout.
    const Case cases[] = {
        { 1.0f, 100.0f,   0.0f, true },
        { 2.0f,  50.0f,  90.0f, false },
        { 7.5f,  80.0f, -45.0f, true },
        { 0.1f,  20.0f, 180.0f, false },
    };

    for (const auto& c : cases)
    {
        // A new LFO and a null state for each row: the phase starts at 0 and nothing carries over
        // from the row before.
        WaveGenMod::Ptr lfo (new WaveGenMod());
        lfo->getFreqParam()->setValueInUnits (c.hz);
        lfo->getAmpParam()->setValueInUnits (c.amp);
        lfo->getPhaseParam()->setValueInUnits (c.phaseDeg);
        lfo->getRangeParam()->setValueInUnits (c.bipolar ? 1.0f : 0.0f);

        const int block = 4096;
        AutoMod::ModState::Ptr state;
        double minSeen = 10.0, maxSeen = -10.0;

        for (int b = 0; b < 4; ++b)
        {
            // The first pass creates the state and the later ones continue it, so a jump at a
            // block border would show as a wrong sample in the next block.
            state = runBlock (*lfo, block, state);

            for (int i = 0; i < block; i += 97)
            {
                const double sampleIndex = (double) b * block + i;
                // The expected angle is worked out from the absolute sample index, not by adding
                // increments, so drift in the running phase would be caught. The offset in degrees
                // is added on top.
                const double angle = twoPi * c.hz * sampleIndex / 48000.0 + c.phaseDeg / 180.0 * pi;
                // Bipolar output lies within plus or minus half the amplitude, unipolar output
                // between 0 and the full amplitude. An amplitude of 50 gives 0 to 0.5 when
                // unipolar; 80 gives -0.4 to 0.4 when bipolar.
                const double expected = (std::sin (angle) + (c.bipolar ? 0.0 : 1.0)) * 0.5 * c.amp / 100.0;
                ASSERT_NEAR (state->output[i], expected, 2e-3) << c.hz << " sample " << sampleIndex;
                minSeen = juce::jmin (minSeen, (double) state->output[i]);
                maxSeen = juce::jmax (maxSeen, (double) state->output[i]);
            }
        }

        // The state carries the phase on: 4 blocks at 2 pi f / sr a sample, wrapped.
        const double phase = std::fmod (twoPi * c.hz * 4 * block / 48000.0, twoPi);
        // The phase parameter is not part of the stored phase, so no phaseDeg appears in the
        // expectation. At 7.5 Hz the 16384 samples are 2.56 cycles, which wraps to 0.56 of a cycle
        // or about 3.52 rad, although that row has an offset of -45 degrees.
        EXPECT_NEAR (state->phase, phase, 1e-3) << c.hz;
        EXPECT_EQ (state->sampleCounter, 4 * block);

        const double lo = c.bipolar ? -0.5 * c.amp / 100.0 : 0.0, hi = c.bipolar ? 0.5 * c.amp / 100.0 : c.amp / 100.0;
        // These are limits, not peaks that must be reached: the run lasts 0.34 s, which at 0.1 Hz
        // is about 3 percent of a cycle.
        EXPECT_GE (minSeen, lo - 1e-3);
        EXPECT_LE (maxSeen, hi + 1e-3);

        // One increment a sample: 2 pi f / sr, handed to the generator too.
        EXPECT_NEAR (lfo->getGenerator()->getPhaseIncrement(), twoPi * c.hz / 48000.0, 1e-7);
        EXPECT_NEAR (lfo->getGenerator()->getVolume(), c.amp / 100.0, 1e-6);
    }
}

TEST (LfoModulator, TempoUnitsGiveOneCyclePerMeasures)
{
    SharedTiming timing;
    WaveGenMod::Ptr lfo (new WaveGenMod());
    setMeasures (*lfo->getFreqParam(), 1.0f);
    ASSERT_EQ (lfo->getFreqParam()->getUnits(), "meas");

    // f = bpm / (numerator * 60) / measures.
    struct Case { double bpm; int numerator; float measures; double hz; };
    // Worked for the second row: 90 / (3 * 60) = 0.5 measures a second, and one cycle over 2
    // measures gives 0.25 Hz. The last two rows give a tempo or numerator of 0, where the formula
    // alone would stop the LFO or divide by zero.
    const Case cases[] = {
        { 120.0, 4, 1.0f,   0.5 },
        { 90.0,  3, 2.0f,   0.25 },
        { 120.0, 4, 0.25f,  2.0 },
        { 0.0,   4, 1.0f,   0.5 },          // no tempo: 120
        { 150.0, 0, 0.5f,   1.25 },         // no numerator: 4
    };

    for (const auto& c : cases)
    {
        timing.setTransport (c.bpm, c.numerator, 0.0);
        lfo->getFreqParam()->setValueInUnits (c.measures);
        EXPECT_NEAR (lfo->getFrequencyHz(), c.hz, 1e-6) << c.bpm << " " << c.measures;

        // No block is processed in this test, so the new rate is handed to the generator by an
        // explicit call. The increment is in radians per sample.
        lfo->updateFrequency();
        EXPECT_NEAR (lfo->getGenerator()->getPhaseIncrement(), c.hz / 48000.0 * twoPi, 1e-8);
    }
}

TEST (LfoModulator, SyncLocksEachBlockToTheHostPosition)
{
    SharedTiming timing;

    // u = 2 pi frac(ppq / ((bpm / 60) / f)); the block starts at sin(u) * 0.5 (amp 100, bipolar).
    struct Case { bool tempoUnits; float freq; double bpm, ppq, startPhase; };
    // Worked for the row at -1: a cycle is (120 / 60) / 0.5 = 4 quarters, and -1 / 4 = -0.25 has
    // to wrap up to 0.75 of a cycle, 3 pi / 2. A plain remainder would leave a negative phase
    // there. At 6 quarters, 1.5 cycles leave 0.5, which is pi.
    const Case cases[] = {
        { true,  1.0f, 120.0, 0.0,  0.0 },            // 1 measure = 4 quarters a cycle
        { true,  1.0f, 120.0, 1.0,  pi / 2 },
        { true,  1.0f, 120.0, 6.0,  pi },
        { true,  1.0f, 120.0, -1.0, 3 * pi / 2 },     // before the song start
        { true,  0.5f, 120.0, 3.0,  pi },             // 2 quarters a cycle: 1.5 cycles
        { false, 2.0f, 120.0, 2.25, pi / 2 },         // 2 Hz at 2 beats a second: 1 quarter a cycle
        { false, 1.0f, 60.0,  0.5,  pi },             // 1 Hz at 1 beat a second
    };

    for (const auto& c : cases)
    {
        // A new LFO for each row, so the switch to tempo units in one row cannot reach the rows in
        // Hz.
        WaveGenMod::Ptr lfo (new WaveGenMod());
        lfo->getAmpParam()->setValueInUnits (100.0f);
        lfo->getSyncParam()->setValueInUnits (1.0f);

        if (c.tempoUnits)
            setMeasures (*lfo->getFreqParam(), c.freq);
        else
            lfo->getFreqParam()->setValueInUnits (c.freq);

        timing.setTransport (c.bpm, 4, c.ppq);

        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        state->phase = 2.0f;   // ignored while synced
        runBlock (*lfo, 64, state);

        const double hz = lfo->getFrequencyHz();
        EXPECT_NEAR (state->output[0], 0.5 * std::sin (c.startPhase), 2e-3) << c.ppq;
        // Ten samples on, the phase has moved at the LFO's own rate: the host position sets the
        // start of the block, not each sample in it.
        EXPECT_NEAR (state->output[10], 0.5 * std::sin (c.startPhase + 10 * twoPi * hz / 48000.0), 2e-3) << c.ppq;

        // The same position again restarts from the same phase.
        runBlock (*lfo, 64, state);
        // A free run would have moved on by 64 samples. In the last row that is 0.0084 rad, or
        // about 0.0042 in the output next to the zero crossing, twice the tolerance.
        EXPECT_NEAR (state->output[0], 0.5 * std::sin (c.startPhase), 2e-3) << c.ppq;
    }
}

TEST (LfoModulator, ZeroRateDisabledAndBlankDoNothing)
{
    WaveGenMod::Ptr lfo (new WaveGenMod());
    {
        // This object lives in its own scope because its destructor sets the shared rate to 0. It
        // has to be gone before the 48 kHz one below is made, or it would undo that rate.
        SharedTiming timing (0.0f);
        // The device setup also carries a sample rate, so it is cleared as well. The assert makes
        // sure that getSampleRate() really reports 0 before the block is run.
        timing.shared->deviceSetup.sampleRate = 0.0;
        ASSERT_EQ (timing.shared->getSampleRate(), 0.0f);

        auto state = runBlock (*lfo, 128);
        EXPECT_TRUE (state->output.isEmpty());
        EXPECT_EQ (state->sampleCounter, 0);
        EXPECT_EQ (lfo->valueQueue.getNumReady(), 0);
    }

    SharedTiming timing;
    lfo->enabled = false;
    // Each call without a state gets a fresh one, so an empty output here cannot be confused with
    // leftovers of an earlier block.
    EXPECT_TRUE (runBlock (*lfo, 128)->output.isEmpty());

    lfo->enabled = true;
    lfo->setType (AutoMod::MOD);
    EXPECT_TRUE (runBlock (*lfo, 128)->output.isEmpty());

    lfo->setType (AutoMod::LFO);
    auto state = runBlock (*lfo, 128);
    EXPECT_EQ (state->output.size(), 128);
    // Exactly one value is waiting although four blocks were asked for: the zero-rate, disabled
    // and blank ones queued nothing, and the running one queued a single value.
    EXPECT_EQ (lfo->valueQueue.getNumReady(), 1);
    EXPECT_NEAR (lfo->getGenerator()->getDisplayPhase(), state->phase, 1e-6);   // phase offset 0
}

TEST (LfoModulator, SavesAndLoadsItsState)
{
    WaveGenMod::Ptr lfo (new WaveGenMod());
    // The parameter values set here differ from those of a new LFO, so a load that did nothing
    // would fail the checks on the copy.
    lfo->getFreqParam()->setValueInUnits (3.0f);
    lfo->getAmpParam()->setValueInUnits (75.0f);
    lfo->getOffsetParam()->setValueInUnits (0.25f);
    lfo->getPhaseParam()->setValueInUnits (-90.0f);
    lfo->getSkewParam()->setValueInUnits (40.0f);
    lfo->getRangeParam()->setValueInUnits (0.0f);
    lfo->getSyncParam()->setValueInUnits (1.0f);
    lfo->getGenerator()->setWaveType (4);
    lfo->getGenerator()->setOvertoneDepth (20.0f);

    juce::ValueTree tree ("mod0");
    lfo->saveState (tree);

    for (auto key : { "Freq", "Amp", "Offset", "Phase", "Skew", "Range", "Sync" })
        EXPECT_TRUE (tree.getChildWithName (key).isValid()) << key;

    // The generator's keys sit beside the parameters.
    EXPECT_EQ ((int) tree["waveType"], 4);
    EXPECT_FLOAT_EQ ((float) tree["blepOvertoneDepth"], 20.0f);

    WaveGenMod::Ptr copy (new WaveGenMod());
    // The copy gets a link before loading, because the saved tree has none: an empty list
    // afterwards shows that loading replaces the links instead of adding to them.
    copy->addLink (nullptr, 1.0f);
    copy->loadState (tree);
    EXPECT_TRUE (copy->links.isEmpty());
    EXPECT_NEAR (copy->getFreqParam()->getCurrentValue(), 3.0f, 1e-4f);
    EXPECT_NEAR (copy->getAmpParam()->getCurrentValue(), 75.0f, 1e-3f);
    EXPECT_NEAR (copy->getOffsetParam()->getCurrentValue(), 0.25f, 1e-5f);
    EXPECT_NEAR (copy->getPhaseParam()->getCurrentValue(), -90.0f, 1e-3f);
    EXPECT_NEAR (copy->getSkewParam()->getCurrentValue(), 40.0f, 1e-3f);
    EXPECT_FLOAT_EQ (copy->getRangeParam()->getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (copy->getSyncParam()->getCurrentValue(), 1.0f);
    EXPECT_EQ (copy->getGenerator()->getWaveType(), 4);
    EXPECT_FLOAT_EQ (copy->getGenerator()->getOvertoneDepth(), 20.0f);

    // Tempo units survive too.
    setMeasures (*lfo->getFreqParam(), 0.5f);
    juce::ValueTree tempoTree ("mod0");
    lfo->saveState (tempoTree);
    WaveGenMod::Ptr tempoCopy (new WaveGenMod());
    tempoCopy->loadState (tempoTree);
    // The units need a check of their own, as a value of 0.5 would read the same in Hz and in
    // measures.
    EXPECT_EQ (tempoCopy->getFreqParam()->getUnits(), "meas");
    EXPECT_NEAR (tempoCopy->getFreqParam()->getCurrentValue(), 0.5f, 1e-4f);
}

TEST (LfoModulator, LegacyGeneratorChildAndDamagedStates)
{
    // Earlier sessions kept the generator in a "WaveGenProcessor" child.
    juce::ValueTree legacy ("mod0");
    legacy.appendChild (juce::ValueTree ("WaveGenProcessor").setProperty ("waveType", 3, nullptr)
                                                          .setProperty ("skew", 0.5, nullptr), nullptr);
    // A different value from the child's, so the result shows which of the two places was read.
    legacy.setProperty ("waveType", 1, nullptr);   // not read when the child is there

    WaveGenMod::Ptr lfo (new WaveGenMod());
    lfo->loadState (legacy);
    EXPECT_EQ (lfo->getGenerator()->getWaveType(), 3);
    EXPECT_FLOAT_EQ (lfo->getGenerator()->getSkew(), 0.5f);

    // Missing everything: parameters at their defaults. Stored defaults are linear proportions
    // of the range, so "Freq" comes back at 0.1 + 9.9 * 0.5 Hz whatever its skew; "Amp" at 50.
    WaveGenMod::Ptr empty (new WaveGenMod());
    // Moved away from 50 first, so that the 50 expected below can come from the load alone.
    empty->getAmpParam()->setValueInUnits (10.0f);
    empty->loadState (juce::ValueTree ("mod0"));
    // A newly made LFO runs at 1 Hz, so 5.05 Hz shows that a missing child resets the parameter
    // and does not leave it alone.
    EXPECT_NEAR (empty->getFreqParam()->getCurrentValue(), 5.05f, 1e-3f);
    EXPECT_NEAR (empty->getAmpParam()->getCurrentValue(), 50.0f, 1e-3f);
    EXPECT_EQ (empty->getGenerator()->getWaveType(), 0);

    // Wrong types: text where numbers belong, a unit the rate cannot use.
    juce::ValueTree damaged ("mod0");
    damaged.appendChild (juce::ValueTree ("Freq").setProperty ("value", "fast", nullptr)
                                                 .setProperty ("units", "furlongs", nullptr), nullptr);
    damaged.appendChild (juce::ValueTree ("Amp").setProperty ("value", juce::var (juce::Array<juce::var>()), nullptr), nullptr);
    damaged.setProperty ("waveType", "triangle", nullptr);
    damaged.setProperty ("toneOffset", juce::var(), nullptr);

    WaveGenMod::Ptr survivor (new WaveGenMod());
    survivor->loadState (damaged);
    EXPECT_EQ (survivor->getFreqParam()->getUnits(), "Hz");
    // The exact value after unreadable text is left open; the rule is that it stays within the
    // range of the control.
    EXPECT_GE (survivor->getFreqParam()->getCurrentValue(), 0.1f);
    EXPECT_LE (survivor->getFreqParam()->getCurrentValue(), 10.0f);
    EXPECT_GE (survivor->getAmpParam()->getCurrentValue(), 0.0f);
    EXPECT_LE (survivor->getAmpParam()->getCurrentValue(), 100.0f);
    EXPECT_EQ (survivor->getGenerator()->getWaveType(), 0);

    SharedTiming timing;
    auto state = runBlock (*survivor, 256);
    // A block is run on the damaged settings because a bad number would spread from the parameters
    // into the output as NaN or infinity.
    for (float v : state->output)
        ASSERT_TRUE (std::isfinite (v));

    // An invalid tree has no result to compare; the test passes if the call returns.
    survivor->loadState (juce::ValueTree());
}

//==============================================================================
TEST (EnvelopeFollower, ParametersAndTheirKeys)
{
    EnvFollMod::Ptr env (new EnvFollMod());
    EXPECT_EQ (env->getType(), AutoMod::ENV);
    EXPECT_NE (env->getCurrentState(), nullptr);
    EXPECT_FLOAT_EQ (env->envRangeMin.load(), -60.0f);
    EXPECT_FLOAT_EQ (env->envRangeMax.load(), 0.0f);

    // Initial values: normalised 0.3 through skew 0.3 is min + span * 0.3^(1/0.3).
    struct Case { MidiParam* p; const char* label; const char* key; float min, max, defaultNorm, initial; };
    // The last two columns are independent. defaultNorm is a linear share of the range that a load
    // falls back to, initial is what a new follower starts with. For "R" they are 1 + 4999 * 0.3 =
    // 1500.7 ms and 500 ms.
    const Case cases[] = {
        { env->getAttackParam(),       "A",     "A",            0.1f, 6000.0f, 0.05f, skewedValue (0.1f, 6000.0f, 0.3f, 0.3f) },
        { env->getReleaseParam(),      "R",     "R",            1.0f, 5000.0f, 0.3f,  500.0f },
        { env->getAttackSlopeParam(),  "slope", "attackSlope",  -100.0f, 100.0f, 0.3f, 0.0f },
        { env->getReleaseSlopeParam(), "slope", "releaseSlope", -100.0f, 100.0f, 0.7f, 0.0f },
        { env->getHoldParam(),         "hold",  "hold",         0.1f, 100.0f, 0.05f, skewedValue (0.1f, 100.0f, 0.3f, 0.3f) },
    };

    for (const auto& c : cases)
    {
        // Label and key are checked apart because both slopes are labelled "slope"; their keys
        // alone keep them distinct in a saved tree.
        EXPECT_EQ (c.p->getName(), c.label);
        EXPECT_EQ (c.p->getNodeName().toString(), c.key);
        EXPECT_FLOAT_EQ (c.p->getMaxRange().start, c.min) << c.key;
        EXPECT_FLOAT_EQ (c.p->getMaxRange().end, c.max) << c.key;
        EXPECT_NEAR (c.p->getValueObject()->getDefaultValue(), c.defaultNorm, 1e-6f) << c.key;
        // The host's default goes through the skew and back, so the result is the linear share of
        // the range, about 300.1 ms for "A". The tolerance grows with the span, which differs
        // widely between the rows.
        EXPECT_NEAR (c.p->getMaxRange().convertFrom0to1 (c.p->getDefaultValue()), c.min + (c.max - c.min) * c.defaultNorm,
                     1e-3f * (c.max - c.min)) << c.key;
        EXPECT_NEAR (c.p->getCurrentValue(), c.initial, 1e-2f) << c.key;
    }

    EXPECT_NEAR (env->getAttackParam()->getCurrentValue(), 108.54f, 0.05f);
}

TEST (EnvelopeFollower, LevelToTargetMapping)
{
    SharedTiming timing;

    // t = clamp((dB - min) / (max - min)); the first sample from 0 is t * ka; Attack 10 ms.
    struct Case { float level, lo, hi, target; };
    // The level is turned into dB first. 0.1 is -20 dB, which lies 20 of 30 dB into -40 to -10, so
    // 2/3. 1e-7 would be -140 dB but stops at -100, which is 20 of 120 dB above -120, so 1/6.
    const Case cases[] = {
        { std::pow (10.0f, -30.0f / 20.0f), -60.0f, 0.0f, 0.5f },
        { 1.0f,   -60.0f, 0.0f, 1.0f },
        { -1.0f,  -60.0f, 0.0f, 1.0f },     // magnitude
        { 4.0f,   -60.0f, 0.0f, 1.0f },     // clamped
        { 0.0f,   -60.0f, 0.0f, 0.0f },     // -100 dB
        { 0.1f,   -40.0f, -10.0f, 2.0f / 3.0f },   // -20 dB
        { 1e-7f,  -120.0f, 0.0f, 1.0f / 6.0f },   // floored at -100 dB
    };

    const double ka = coefficient (10.0, 48000.0);

    for (const auto& c : cases)
    {
        EnvFollMod::Ptr env (new EnvFollMod());
        env->getAttackParam()->setValueInUnits (10.0f);
        env->envRangeMin = c.lo;
        env->envRangeMax = c.hi;

        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        // The state has no per-sample input, so this one level stands for every sample of the
        // block.
        state->inputLevel = c.level;
        runBlock (*env, 480, state);

        EXPECT_NEAR (state->output[0], c.target * ka, 1e-5) << c.level;
        // heldTarget is the mapped level before smoothing, so it shows the mapping apart from the
        // attack.
        EXPECT_NEAR (state->heldTarget, c.target, 1e-5) << c.level;

        // 480 samples = one time constant: t (1 - 1/e).
        EXPECT_NEAR (state->output[479], c.target * (1.0 - std::exp (-1.0)), 1e-3) << c.level;
    }
}

TEST (EnvelopeFollower, AttackAndReleaseTimes)
{
    // a_N = t (1 - (1 - ka)^N) rising from 0; a_N = (1 - kr)^N falling from 1 to a silent input.
    struct Case { float rate, attackMs, releaseMs; int n; };
    // The lengths reach different parts of the curves. In the second row 4800 samples are 100
    // attack time constants, so the rise is complete, but 0.05 release time constants, so the fall
    // has come down to about 0.95.
    const Case cases[] = {
        { 48000.0f, 10.0f, 100.0f, 480 },
        { 48000.0f, 1.0f, 2000.0f, 4800 },
        { 44100.0f, 250.0f, 5.0f, 1000 },
        { 96000.0f, 0.1f, 1.0f, 50 },
    };

    for (const auto& c : cases)
    {
        SharedTiming timing (c.rate);

        EnvFollMod::Ptr env (new EnvFollMod());
        env->getAttackParam()->setValueInUnits (c.attackMs);
        env->getReleaseParam()->setValueInUnits (c.releaseMs);

        AutoMod::ModState::Ptr rising (new AutoMod::ModState());
        rising->inputLevel = 1.0f;
        runBlock (*env, c.n, rising);
        const double ka = coefficient (c.attackMs, c.rate);
        EXPECT_NEAR (rising->output[c.n - 1], 1.0 - std::pow (1.0 - ka, c.n), 1e-3) << c.attackMs;
        // The follower keeps its envelope in `phase`, the field the LFO uses for its angle, and
        // the next block continues from it.
        EXPECT_NEAR (rising->phase, rising->output[c.n - 1], 1e-7);

        AutoMod::ModState::Ptr falling (new AutoMod::ModState());
        // Setting the envelope directly starts the fall from 1 without an attack first. The fresh
        // state holds no earlier target, so the release begins at the first sample; the hold has a
        // test of its own.
        falling->phase = 1.0f;
        falling->inputLevel = 0.0f;
        runBlock (*env, c.n, falling);
        const double kr = coefficient (c.releaseMs, c.rate);
        EXPECT_NEAR (falling->output[c.n - 1], std::pow (1.0 - kr, c.n), 1e-3) << c.releaseMs;
    }
}

TEST (EnvelopeFollower, HoldKeepsAFallingTarget)
{
    SharedTiming timing;
    EnvFollMod::Ptr env (new EnvFollMod());
    env->getAttackParam()->setValueInUnits (0.1f);
    env->getReleaseParam()->setValueInUnits (10.0f);
    env->getHoldParam()->setValueInUnits (10.0f);   // int(10 * 48) = 480 samples

    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    state->inputLevel = 1.0f;
    // 4000 samples are more than 800 attack time constants of 4.8 samples, enough for the envelope
    // to settle at 1. The target does not fall in this block, so the hold stays fully armed.
    runBlock (*env, 4000, state);
    ASSERT_FLOAT_EQ (state->output[3999], 1.0f);
    EXPECT_FLOAT_EQ (state->holdCounter, 480.0f);

    state->inputLevel = 0.0f;
    runBlock (*env, 1000, state);

    // The samples 0 to 479 use up the hold. The target drops at sample 480, which is already one
    // release step down.
    for (int i = 0; i < 480; ++i)
        ASSERT_FLOAT_EQ (state->output[i], 1.0f) << i;

    const double kr = coefficient (10.0, 48000.0);
    EXPECT_NEAR (state->output[480], 1.0 - kr, 1e-6);
    // Samples 480 to 999 are 520 release steps, which leaves about 0.34.
    EXPECT_NEAR (state->output[999], std::pow (1.0 - kr, 520), 1e-4);
    // Once the target has fallen, silence is no longer below it: the hold is armed again.
    EXPECT_FLOAT_EQ (state->holdCounter, 480.0f);
    EXPECT_FLOAT_EQ (state->heldTarget, 0.0f);
}

TEST (EnvelopeFollower, PerSampleInputThenTheBlockLevel)
{
    SharedTiming timing;
    EnvFollMod::Ptr env (new EnvFollMod());
    env->getAttackParam()->setValueInUnits (0.1f);
    env->getReleaseParam()->setValueInUnits (1.0f);
    env->getHoldParam()->setValueInUnits (0.1f);   // 4 samples

    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    // Two input samples for a block of three: the last one has to fall back on the block level.
    state->input.add (1.0f);
    state->input.add (1.0f);
    state->inputLevel = std::pow (10.0f, -30.0f / 20.0f);
    runBlock (*env, 3, state);

    const double ka = coefficient (0.1, 48000.0);
    const double a0 = ka, a1 = a0 + (1.0 - a0) * ka;
    EXPECT_NEAR (state->output[0], a0, 1e-6);
    EXPECT_NEAR (state->output[1], a1, 1e-6);
    // Sample 2 reads the block level (target 0.5) but the hold keeps the target at 1.
    EXPECT_NEAR (state->output[2], a1 + (1.0 - a1) * ka, 1e-6);
    // The hold is armed with int (0.1 * 48) = 4 samples, and the quieter third sample has used one
    // of them.
    EXPECT_FLOAT_EQ (state->holdCounter, 3.0f);
}

TEST (EnvelopeFollower, ZeroRateAndEmptyRange)
{
    EnvFollMod::Ptr env (new EnvFollMod());
    {
        SharedTiming timing (0.0f);
        timing.shared->deviceSetup.sampleRate = 0.0;
        auto state = runBlock (*env, 64);
        EXPECT_TRUE (state->output.isEmpty());
        EXPECT_EQ (env->valueQueue.getNumReady(), 0);
    }

    // min == max is a threshold instead of a division by zero.
    SharedTiming timing;
    env->getAttackParam()->setValueInUnits (0.1f);
    env->envRangeMin = -20.0f;
    env->envRangeMax = -20.0f;

    // 0.5 is about -6 dB, above the threshold of -20, and 0.01 is -40 dB, below it.
    for (auto c : { std::pair<float, float> { 0.5f, 1.0f }, { 0.01f, 0.0f } })
    {
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        state->inputLevel = c.first;
        runBlock (*env, 8, state);
        // The target is checked and not the output: with a time constant of 4.8 samples the
        // envelope has covered just 81 percent of the way after 8.
        EXPECT_NEAR (state->heldTarget, c.second, 1e-6) << c.first;

        for (float v : state->output)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (EnvelopeFollower, SavesBothSlopesApartAndReadsTheOldSharedKey)
{
    EnvFollMod::Ptr env (new EnvFollMod());
    env->getAttackParam()->setValueInUnits (20.0f);
    env->getReleaseParam()->setValueInUnits (800.0f);
    // The slopes get different values and signs, so a mix-up of the two while saving or loading
    // would show.
    env->getAttackSlopeParam()->setValueInUnits (-40.0f);
    env->getReleaseSlopeParam()->setValueInUnits (60.0f);
    env->getHoldParam()->setValueInUnits (50.0f);
    env->envRangeMin = -48.0f;
    env->envRangeMax = -6.0f;

    juce::ValueTree tree ("mod0");
    env->saveState (tree);

    for (auto key : { "A", "R", "attackSlope", "releaseSlope", "hold", "Range", "Sync" })
        EXPECT_TRUE (tree.getChildWithName (key).isValid()) << key;

    // The old shared key must not be written any more; it could hold one slope only.
    EXPECT_FALSE (tree.getChildWithName ("slope").isValid());
    EXPECT_FLOAT_EQ ((float) tree["envRange_min"], -48.0f);
    EXPECT_FLOAT_EQ ((float) tree["envRange_max"], -6.0f);

    EnvFollMod::Ptr copy (new EnvFollMod());
    copy->loadState (tree);
    EXPECT_NEAR (copy->getAttackParam()->getCurrentValue(), 20.0f, 1e-3f);
    EXPECT_NEAR (copy->getReleaseParam()->getCurrentValue(), 800.0f, 1e-2f);
    EXPECT_NEAR (copy->getAttackSlopeParam()->getCurrentValue(), -40.0f, 1e-3f);
    EXPECT_NEAR (copy->getReleaseSlopeParam()->getCurrentValue(), 60.0f, 1e-3f);
    EXPECT_NEAR (copy->getHoldParam()->getCurrentValue(), 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ (copy->envRangeMin.load(), -48.0f);
    EXPECT_FLOAT_EQ (copy->envRangeMax.load(), -6.0f);

    // An old session: one "slope" child, last written by the release slope.
    juce::ValueTree old ("mod0");
    old.appendChild (tree.getChildWithName ("A").createCopy(), nullptr);
    juce::ValueTree slope ("slope");
    // The copied properties make this a complete parameter node as the follower saves it; then its
    // value alone is replaced, to tell it from the 60 saved above.
    slope.copyPropertiesFrom (tree.getChildWithName ("releaseSlope"), nullptr);
    slope.setProperty ("value", 25.0, nullptr);
    old.appendChild (slope, nullptr);

    EnvFollMod::Ptr fromOld (new EnvFollMod());
    fromOld->loadState (old);
    EXPECT_NEAR (fromOld->getReleaseSlopeParam()->getCurrentValue(), 25.0f, 1e-3f);
    // The match with the -40 saved above is a coincidence: `old` has no "attackSlope" child, so
    // this is -100 + 200 * 0.3. It also shows that the shared key goes to the release slope alone,
    // as a new follower would start at 0.
    EXPECT_NEAR (fromOld->getAttackSlopeParam()->getCurrentValue(), -40.0f, 1e-3f);   // its default, 0.3
    EXPECT_NEAR (fromOld->getAttackParam()->getCurrentValue(), 20.0f, 1e-3f);
}

TEST (EnvelopeFollower, RangeKeysMissingOrDamaged)
{
    // min is read first and raises max; then max is read and lowers min.
    struct Case { juce::var min, max; float expectedMin, expectedMax; };
    // In the first row -20 is taken as the minimum, then the maximum of -40 pulls it down, so both
    // end at -40. A minimum of 10 is limited to 0. Text that holds a number is read as one, other
    // text and arrays give the default.
    const Case cases[] = {
        { -20.0, -40.0, -40.0f, -40.0f },
        { -80.0, -10.0, -80.0f, -10.0f },
        { {},    {},    -60.0f,   0.0f },
        { 10.0,  {},      0.0f,   0.0f },
        { "abc", "-12",  -60.0f, -12.0f },
        { juce::var (juce::Array<juce::var> { 1 }), std::numeric_limits<double>::infinity(), -60.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("mod0");
        // A void entry stands for a missing key, so the property is left out instead of being
        // stored as void.
        if (! c.min.isVoid()) tree.setProperty ("envRange_min", c.min, nullptr);
        if (! c.max.isVoid()) tree.setProperty ("envRange_max", c.max, nullptr);

        EnvFollMod::Ptr env (new EnvFollMod());
        // Neither value is a default, so -60 and 0 in the results have to come from the load.
        env->envRangeMin = -30.0f;
        env->envRangeMax = -10.0f;
        env->loadState (tree);
        EXPECT_FLOAT_EQ (env->envRangeMin.load(), c.expectedMin) << c.min.toString();
        EXPECT_FLOAT_EQ (env->envRangeMax.load(), c.expectedMax) << c.max.toString();
    }

    // Parameters missing from the tree take their defaults; damaged values stay in range.
    juce::ValueTree damaged ("mod0");
    damaged.appendChild (juce::ValueTree ("R").setProperty ("value", "slow", nullptr), nullptr);
    EnvFollMod::Ptr env (new EnvFollMod());
    env->loadState (damaged);
    // Defaults are linear proportions of the range: 0.05 of it.
    EXPECT_NEAR (env->getAttackParam()->getCurrentValue(), 0.1f + 5999.9f * 0.05f, 1e-2f);
    EXPECT_NEAR (env->getHoldParam()->getCurrentValue(), 0.1f + 99.9f * 0.05f, 1e-4f);
    EXPECT_GE (env->getReleaseParam()->getCurrentValue(), 1.0f);
    EXPECT_LE (env->getReleaseParam()->getCurrentValue(), 5000.0f);
    env->loadState (juce::ValueTree());
}

//==============================================================================
TEST (LfoAndFollowerHosting, BothRunInAProcessorAndMoveTheirTargets)
{
    SharedTiming timing;
    ParamTestProcessor p;
    p.setAsMasterProcessor (true);

    auto lfoMod = p.addMod (AutoMod::LFO);
    auto envMod = p.addMod (AutoMod::ENV);
    // The casts check that addMod() built the right kinds. The plain pointers stay valid because
    // lfoMod and envMod are still held here.
    auto* lfo = dynamic_cast<WaveGenMod*> (lfoMod.get());
    auto* env = dynamic_cast<EnvFollMod*> (envMod.get());
    ASSERT_NE (lfo, nullptr);
    ASSERT_NE (env, nullptr);

    lfo->getAmpParam()->setValueInUnits (100.0f);
    lfo->getPhaseParam()->setValueInUnits (90.0f);   // starts at the top: 0.5
    lfo->addLink (p.cutoff, 0.5f);
    env->getAttackParam()->setValueInUnits (0.1f);
    env->addLink (p.drive, 1.0f);

    const int n = 64;
    juce::AudioBuffer<float> buffer (2, n);
    fillConstant (buffer, 1.0f);   // RMS 1: 0 dB, target 1
    p.processMods (buffer);

    // LFO: 0.5 cos(2 pi i / 48000) at 1 Hz, last sample i = 63.
    const double lfoLast = 0.5 * std::cos (twoPi * 63 / 48000.0);
    // The accumulator is compared with the last sample of the block and the per-sample block with
    // the first one. Both are scaled by the link amount of 0.5, so the top value of 0.5 arrives as
    // 0.25.
    EXPECT_NEAR (p.cutoff->getValueObject()->modAccumulator, 0.5 * lfoLast, 1e-4);
    EXPECT_NEAR (p.cutoff->getValueObject()->perSampleModBlock[0], 0.25, 1e-4);

    // Follower: 1 - (1 - ka)^64 with ka from 0.1 ms at 48 kHz.
    const double envLast = 1.0 - std::pow (1.0 - coefficient (0.1, 48000.0), 64);
    // 64 samples are over 13 attack time constants, so this is almost 1, and the link amount of 1
    // passes it on unscaled.
    EXPECT_NEAR (p.drive->getValueObject()->modAccumulator, envLast, 1e-5);
}

TEST (LfoAndFollowerHosting, SessionRoundTripKeepsKindsAndSettings)
{
    ParamTestProcessor a;
    // The slots are created first and then given their kinds, after which the casts below find the
    // matching classes.
    a.setNumMods (2);
    a.setModType (0, AutoMod::LFO);
    a.setModType (1, AutoMod::ENV);
    dynamic_cast<WaveGenMod*> (a.getMainMod (0))->getFreqParam()->setValueInUnits (4.0f);
    dynamic_cast<WaveGenMod*> (a.getMainMod (0))->getGenerator()->setWaveType (2);
    dynamic_cast<EnvFollMod*> (a.getMainMod (1))->getReleaseSlopeParam()->setValueInUnits (-70.0f);
    dynamic_cast<EnvFollMod*> (a.getMainMod (1))->envRangeMin = -42.0f;

    ParamTestProcessor b;
    // `b` is told neither the number nor the kinds of its modulators, so both have to come out of
    // the session.
    ASSERT_TRUE (copySession (a, b));

    ASSERT_EQ (b.getNumMainMods(), 2);
    auto* lfo = dynamic_cast<WaveGenMod*> (b.getMainMod (0));
    auto* env = dynamic_cast<EnvFollMod*> (b.getMainMod (1));
    ASSERT_NE (lfo, nullptr);
    ASSERT_NE (env, nullptr);
    EXPECT_NEAR (lfo->getFreqParam()->getCurrentValue(), 4.0f, 1e-3f);
    EXPECT_EQ (lfo->getGenerator()->getWaveType(), 2);
    EXPECT_NEAR (env->getReleaseSlopeParam()->getCurrentValue(), -70.0f, 1e-3f);
    EXPECT_FLOAT_EQ (env->envRangeMin.load(), -42.0f);
}
