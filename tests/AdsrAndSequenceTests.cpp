// The gated envelope and the step sequence modulators: their output worked out from the stage,
// ramp, step and shape formulas, the gate, the rate the envelope runs at, and their saved state.

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "ParamTestProcessor.h"
#include "TestHelpers.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "SharedDataHolder.h"
#include "modulation/ADSRMod.h"
#include "modulation/SeqMod.h"
#include "HostCall.h"

namespace
{
    using State = AutoMod::ModState;

    using testhelpers::setSharedTiming;

    /** An envelope with round stage times and linear ramps, stepped one sample per block so that
        every sample can be compared with the formulas. */
    struct Envelope
    {
        // Expects setSharedTiming to have been called first, because the stages are in
        // milliseconds and the tests read one sample as 1 ms, which holds at 1000 Hz. The three
        // slopes keep their default of 0, which gives straight ramps.
        Envelope()
        {
            mod->getAttackParam()->setValueInUnits (10.0f);
            mod->getDecayParam()->setValueInUnits (20.0f);
            mod->getSustainParam()->setValueInUnits (50.0f);
            mod->getReleaseParam()->setValueInUnits (40.0f);
            // One sample per block lets the gate see a new input level for each sample, so a test
            // can close it at an exact millisecond.
            state->numSamples = 1;
        }

        // Processes a single sample. The level is compared with the mod's triggerLevel, 0.5 by
        // default, so 1.0 opens the gate and 0.0 closes it. Position and stage stay in the state,
        // so consecutive calls continue the same envelope.
        float step (float inputLevel)
        {
            state->inputLevel = inputLevel;
            mod->process (*state);
            return state->output[0];
        }

        /** Outputs of samples 1..count (index 0 unused), the gate open for the first `high`. */
        std::vector<float> run (int high, int count)
        {
            // The filler at index 0 makes out[k] the value after k samples, which at 1000 Hz is
            // the value at k ms. A second run on the same envelope continues from where the first
            // one ended.
            std::vector<float> out (1, 0.0f);
            for (int k = 1; k <= count; ++k)
                out.push_back (step (k <= high ? 1.0f : 0.0f));
            return out;
        }

        // Must stay declared before state: members are initialised in declaration order, and state
        // takes its pointer from mod.
        ADSRMod::Ptr mod { new ADSRMod() };
        State::Ptr state { mod->getCurrentState() };
    };

    // XML attributes are text, so numeric properties come back as strings. Loading such a tree
    // therefore also tests that loadState converts text to numbers.
    juce::ValueTree roundTripThroughXml (const juce::ValueTree& tree)
    {
        return juce::ValueTree::fromXml (tree.toXmlString());
    }

    // Change messages arrive asynchronously through the message loop, so a test has to pump
    // messages until count rises instead of checking it straight after the call.
    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };
}

//==============================================================================
TEST (AdsrModulator, ParametersAndIdentity)
{
    ADSRMod::Ptr mod (new ADSRMod());
    EXPECT_EQ (mod->getType(), AutoMod::ADSR);
    ASSERT_NE (mod->getCurrentState(), nullptr);
    EXPECT_FLOAT_EQ (mod->triggerLevel, 0.5f);
    EXPECT_FLOAT_EQ (mod->sustainLevel, 0.5f);
    EXPECT_TRUE (mod->decayEnabled);

    struct Row { MidiParam* p; const char* node; const char* units; float lo, hi, value; };
    // Attack and Decay are left out here because their defaults come from a skewed range and are
    // worked out separately below.
    const Row rows[] = {
        { mod->getSustainParam(),      "Sustain",      "%",  0.0f,    100.0f,  50.0f },
        { mod->getReleaseParam(),      "Release",      "ms", 1.0f,    5000.0f, 500.0f },
        { mod->getAttackSlopeParam(),  "AttackSlope",  "%",  -100.0f, 100.0f,  0.0f },
        { mod->getDecaySlopeParam(),   "DecaySlope",   "%",  -100.0f, 100.0f,  0.0f },
        { mod->getReleaseSlopeParam(), "ReleaseSlope", "%",  -100.0f, 100.0f,  0.0f },
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (r.p->getNodeName().toString(), r.node);
        EXPECT_EQ (r.p->getUnits(), r.units) << r.node;
        EXPECT_FLOAT_EQ (r.p->getCurrentRange().start, r.lo) << r.node;
        EXPECT_FLOAT_EQ (r.p->getCurrentRange().end, r.hi) << r.node;
        EXPECT_NEAR (r.p->getCurrentValue(), r.value, 1.0e-3f) << r.node;
    }

    // Attack and decay start at 0.3 of their skewed ranges: 0.1 + span × 0.3^(1/0.3).
    const float skewed = std::pow (0.3f, 1.0f / 0.3f);
    // 0.3^(1/0.3) is about 0.01807, so the attack starts near 108.5 ms and the decay, with its
    // shorter span, near 90.5 ms.
    EXPECT_NEAR (mod->getAttackParam()->getCurrentValue(), 0.1f + 5999.9f * skewed, 0.01f);
    EXPECT_NEAR (mod->getDecayParam()->getCurrentValue(), 0.1f + 4999.9f * skewed, 0.01f);
}

// The ramp is 2·s·x·(1 − x) + x², with x first limited to 0..1. It runs from 0 to 1 whatever s is,
// and s = 0.5 cancels the square and leaves x itself. Both ends being fixed is what lets stages
// join without a jump.
TEST (AdsrModulator, RampShape)
{
    struct Case { float x, slope, expected; };
    const Case cases[] = {
        { 0.5f, 0.5f, 0.5f },       // straight
        { 0.5f, 0.0f, 0.25f },      // x²
        { 0.5f, 1.0f, 0.75f },      // 2x − x²
        { 0.25f, 0.3f, 0.175f },    // 2·0.3·0.25·0.75 + 0.0625
        { 1.5f, 0.2f, 1.0f },       // x clamped
        { -1.0f, 0.7f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (ADSRMod::ramp (c.x, c.slope), c.expected, 1.0e-6f) << c.x << " " << c.slope;
}

TEST (AdsrModulator, StageLengthsInMillisecondsAndMeasures)
{
    // A length in measures becomes value × numerator × 60 / bpm × 1000 ms; a length in
    // milliseconds is taken as it is. The upper limit applies to the converted result, so a
    // parameter value that is itself in range can still be cut, as in the last row.
    struct Case { double bpm; int numerator; float value; bool measures; float expectedMs; };
    const Case cases[] = {
        { 120.0, 4, 250.0f,  false, 250.0f },
        { 120.0, 4, 0.1f,    false, 0.1f },
        { 120.0, 4, 0.25f,   true,  500.0f },      // 0.25 × 4 × 60 / 120 × 1000
        { 90.0,  3, 1.0f,    true,  2000.0f },     // 1 × 3 × 60 / 90 × 1000
        { 0.0,   4, 0.5f,    true,  1000.0f },     // no tempo counts as 120
        { 60.0,  4, 4.0f,    true,  10000.0f },    // 16000 ms, limited to 10 s
    };

    for (const auto& c : cases)
    {
        // The conversion depends on the shared tempo and numerator, so these have to be in place
        // before updateStageLengths runs.
        setSharedTiming (48000.0f, c.bpm, c.numerator);
        ADSRMod::Ptr mod (new ADSRMod());
        auto* attack = mod->getAttackParam();

        if (c.measures)
        {
            // Quantization 3 switches the parameter to measures, as the assertion confirms. It has
            // to come before setValueInUnits, which would otherwise take 0.25 as milliseconds.
            attack->setQuantization (3);
            ASSERT_EQ (attack->getUnits(), "meas");
        }

        attack->setValueInUnits (c.value);
        // Called directly, so the result does not depend on a parameter change message having been
        // delivered.
        mod->updateStageLengths();
        // The tolerance is relative because the lengths span five decades: 0.00001 ms for the
        // shortest row and 1 ms for the 10 s one.
        EXPECT_NEAR (mod->attackMs, c.expectedMs, c.expectedMs * 1.0e-4f) << c.value << (c.measures ? " meas" : " ms");
    }

    // Sustain in percent, and in decibels where -100 and below are silence.
    struct SustainCase { const char* units; float lo, hi, value, expected; };
    // Decibels convert as 10^(dB / 20), so -6.0206 gives 0.5. The range reaches down to -120 so
    // that -110 can be set at all and is not limited to -100 by the parameter.
    const SustainCase sustains[] = {
        { "%",  0.0f,    100.0f, 25.0f,    0.25f },
        { "dB", -120.0f, 0.0f,   -6.0206f, 0.5f },
        { "dB", -120.0f, 0.0f,   -110.0f,  0.0f },
        { "dB", -120.0f, 0.0f,   0.0f,     1.0f },
    };

    for (const auto& c : sustains)
    {
        ADSRMod::Ptr mod (new ADSRMod());
        auto* sustain = mod->getSustainParam();
        // Units and range come before the value. Set the other way round, -6.0206 would meet the
        // percent range 0..100, which has no room for it.
        sustain->setUnits (c.units);
        sustain->setRange (c.lo, c.hi);
        sustain->setValueInUnits (c.value);
        mod->updateStageLengths();
        EXPECT_NEAR (mod->sustainLevel, c.expected, 1.0e-4f) << c.units << " " << c.value;
    }
}

TEST (AdsrModulator, LinearEnvelopeThroughEveryStage)
{
    // At 1000 Hz the envelope moves 1 ms per sample: attack 10, decay 20 to 50 %, release 40.
    setSharedTiming (1000.0f);
    Envelope env;
    // The gate is open for samples 1 to 40. Attack and decay use up 30 ms, which leaves a held
    // stretch at 0.5 before the first release sample at 41.
    const auto out = env.run (40, 90);

    struct Case { int sample; float expected; };
    const Case cases[] = {
        { 1, 0.1f }, { 5, 0.5f }, { 9, 0.9f }, { 10, 1.0f },
        { 11, 0.975f }, { 20, 0.75f }, { 29, 0.525f }, { 30, 0.5f }, { 40, 0.5f },   // decay, sustain
        { 41, 0.4875f }, { 60, 0.25f }, { 79, 0.0125f }, { 80, 0.0f }, { 90, 0.0f }, // release from 0.5
    };

    for (const auto& c : cases)
        EXPECT_NEAR (out[(size_t) c.sample], c.expected, 1.0e-3f) << "sample " << c.sample;

    // Reaching 0 is not enough: the release also has to end in the idle stage and clear the active
    // flag once its 40 ms are over.
    EXPECT_EQ (env.state->stage, ADSRMod::idle);
    EXPECT_FALSE (env.state->active);
}

// A positive slope pulls a stage below its straight line and a negative one pushes it above,
// whether the stage rises or falls. The straight values at the samples tested are 0.5 for the
// attack, 0.75 for the decay and 0.375 for the release. To get this, the falling stages turn the
// sign into s the opposite way from the attack.
TEST (AdsrModulator, SlopesBendEachRamp)
{
    setSharedTiming (1000.0f);

    // The field which picks the slope parameter from the array built in the loop: 0 attack, 1
    // decay, 2 release. The sample is one that lies inside that stage, at 5 of 10 ms, 10 of 20 ms
    // and 10 of 40 ms.
    struct Case { int which; float slopePercent; int sample; float expected; };
    const Case cases[] = {
        { 0, 100.0f,  5,  0.25f },      // attack slope 1 → s = 0: x²
        { 0, -100.0f, 5,  0.75f },      // attack slope 0 → s = 1: 2x − x²
        { 1, -100.0f, 20, 0.875f },     // (1 − x²) × 0.5 + 0.5 at x = 0.5
        { 1, 100.0f,  20, 0.625f },     // (1 − (2x − x²)) × 0.5 + 0.5
        { 2, 100.0f,  50, 0.28125f },   // (1 − (2x − x²)) × 0.5 at x = 0.25
        { 2, -100.0f, 50, 0.46875f },   // (1 − x²) × 0.5
    };

    for (const auto& c : cases)
    {
        // A fresh envelope per row starts from idle and keeps the other two slopes at 0, so a
        // deviation can only come from the slope under test.
        Envelope env;
        MidiParam* slopes[] = { env.mod->getAttackSlopeParam(), env.mod->getDecaySlopeParam(), env.mod->getReleaseSlopeParam() };
        slopes[c.which]->setValueInUnits (c.slopePercent);
        const auto out = env.run (40, 60);
        EXPECT_NEAR (out[(size_t) c.sample], c.expected, 1.0e-3f) << c.which << " " << c.slopePercent;
    }
}

// Opening needs a level strictly above the trigger level and closing one strictly below it. A
// level equal to the threshold keeps whatever state the gate is in, so an input resting there
// cannot make it flicker.
TEST (AdsrModulator, GateOpensAboveAndClosesBelowTheTriggerLevelOnly)
{
    setSharedTiming (1000.0f);
    Envelope env;

    // Exactly at the threshold an idle envelope stays idle ...
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (env.step (0.5f), 0.0f);
    EXPECT_EQ (env.state->stage, ADSRMod::idle);

    // ... and a held one stays held.
    env.run (35, 35);
    // 35 samples are 10 ms of attack, 20 ms of decay and 5 ms more, so the envelope has settled in
    // the sustain stage.
    ASSERT_EQ (env.state->stage, ADSRMod::sustain);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (env.step (0.5f), 0.5f, 1.0e-6f);
    EXPECT_EQ (env.state->stage, ADSRMod::sustain);

    // The release moves in the very sample that closes the gate: 0.5 × (1 − 1/40) = 0.4875.
    EXPECT_NEAR (env.step (0.49f), 0.4875f, 1.0e-3f);
    EXPECT_EQ (env.state->stage, ADSRMod::release);
    EXPECT_FLOAT_EQ (env.mod->lastInputLevel, 0.49f);

    // Rising again during the release starts over from 0.
    EXPECT_NEAR (env.step (0.9f), 0.1f, 1.0e-3f);
    // 0.1 is the first millisecond of a new 10 ms attack. Continuing from 0.4875 would have put
    // the position at 4.875 + 1 ms and the output near 0.59, which is what a soft retrigger does
    // instead.
    EXPECT_EQ (env.state->stage, ADSRMod::attack);
}

TEST (AdsrModulator, WithoutDecayTheAttackGoesStraightToSustain)
{
    setSharedTiming (1000.0f);
    Envelope env;
    // Without a decay the level drops from the peak to the sustain level with no ramp between
    // them. Sample 11 is therefore 0.5 already, where the decay would still give 0.975.
    env.mod->decayEnabled = false;
    const auto out = env.run (30, 30);
    EXPECT_NEAR (out[9], 0.9f, 1.0e-3f);
    EXPECT_NEAR (out[11], 0.5f, 1.0e-6f);
    EXPECT_NEAR (out[25], 0.5f, 1.0e-6f);
    EXPECT_EQ (env.state->stage, ADSRMod::sustain);
}

TEST (AdsrModulator, SoftRetriggerContinuesFromTheCurrentLevelAndHardStartsFromZero)
{
    setSharedTiming (1000.0f);

    for (const bool hard : { false, true })
    {
        Envelope env;
        env.run (40, 60);                           // 20 ms into the release: 0.25
        ASSERT_NEAR (env.state->output[0], 0.25f, 1.0e-3f);

        // The argument chooses between hard and soft. It is called between two blocks, so the
        // checks that follow see the state before any further sample has been processed.
        env.mod->retrigger (hard);
        EXPECT_EQ (env.state->stage, ADSRMod::attack);
        EXPECT_TRUE (env.state->active);

        if (hard)
        {
            EXPECT_EQ (env.state->position, 0.0f);
            // A hard retrigger also clears the output already in the state, so a reader between
            // two blocks does not see the old 0.25.
            EXPECT_EQ (env.state->output[0], 0.0f);
            EXPECT_NEAR (env.step (1.0f), 0.1f, 1.0e-3f);
        }
        else
        {
            // The linear attack passes 0.25 at 2.5 ms; one more sample makes 3.5 ms.
            EXPECT_NEAR (env.state->position, 2.5f, 0.01f);
            EXPECT_NEAR (env.step (1.0f), 0.35f, 1.0e-3f);
        }
    }
}

// positionForLevel is the inverse of the ramps: it takes the level in the state's output and
// returns the milliseconds into the current stage at which the ramp has that level. Near the ends
// it returns the end itself. Solving (1 − x) × 0.8 = 0.0005 would give 39.975 ms, which is outside
// the tolerance, so the row demands the full 40.
TEST (AdsrModulator, PositionForLevelInAttackAndRelease)
{
    setSharedTiming (1000.0f);
    Envelope env;
    // No block has been processed here, so the stage lengths are computed by hand; without them
    // the positions would not refer to the 10 and 40 ms set in the parameters.
    env.mod->updateStageLengths();
    auto& s = *env.state;
    s.output.clearQuick();
    s.numSamples = 1;

    // The release starts from releaseLevel and not from 1, so the same output level belongs to a
    // different position depending on it. The attack and sustain rows leave it at 0.
    struct Case { int stage; float releaseLevel, level, expected; };
    const Case cases[] = {
        { ADSRMod::attack,  0.0f, 0.0005f, 0.0f },
        { ADSRMod::attack,  0.0f, 0.9995f, 10.0f },
        { ADSRMod::attack,  0.0f, 0.6f,    6.0f },
        { ADSRMod::release, 0.8f, 0.8f,    0.0f },     // at the release level
        { ADSRMod::release, 0.8f, 0.0005f, 40.0f },
        { ADSRMod::release, 0.8f, 0.2f,    30.0f },    // (1 − x) × 0.8 = 0.2 at x = 0.75
        { ADSRMod::sustain, 0.0f, 0.5f,    0.0f },
    };

    for (const auto& c : cases)
    {
        // The output must hold one value to match numSamples, so the level left by the previous
        // row is removed before the new one is added.
        s.output.clearQuick();
        s.output.add (c.level);
        s.stage = c.stage;
        s.releaseLevel = c.releaseLevel;
        EXPECT_NEAR (env.mod->positionForLevel (s), c.expected, 0.01f) << c.stage << " " << c.level;
    }
}

// Walks one envelope through the ways a stage can be changed from outside process. The sections
// build on each other: every one starts from the stage the one before left behind.
TEST (AdsrModulator, NoteOffResetAndTrigger)
{
    setSharedTiming (1000.0f);
    Envelope env;
    env.run (40, 50);
    ASSERT_EQ (env.state->stage, ADSRMod::release);
    // The release is 10 of 40 ms along here. If a second note-off started it again, the position
    // would go back to 0 and the release level would drop to the current, lower output.
    const float releaseLevel = env.state->releaseLevel;
    const float position = env.state->position;

    // Already releasing: a note-off with tail changes nothing.
    env.mod->noteOff (true);
    EXPECT_EQ (env.state->releaseLevel, releaseLevel);
    EXPECT_EQ (env.state->position, position);

    // Without a tail the note-off cuts at once: idle, inactive and level 0, with no block
    // processed in between.
    env.mod->noteOff (false);
    EXPECT_EQ (env.state->stage, ADSRMod::idle);
    EXPECT_FALSE (env.state->active);
    EXPECT_EQ (env.mod->getCurrentLevel(), 0.0f);

    // From sustain a note-off with tail releases from the held level.
    env.run (35, 35);
    env.mod->noteOff (true);
    EXPECT_EQ (env.state->stage, ADSRMod::release);
    EXPECT_NEAR (env.state->releaseLevel, 0.5f, 1.0e-6f);
    // No low input is fed in between. After a note-off, an input above the trigger level is enough
    // to start a new attack from 0.
    EXPECT_NEAR (env.step (1.0f), 0.1f, 1.0e-3f) << "the gate reopens on a rising input";

    ChangeCounter counter;
    env.mod->addChangeListener (&counter);
    env.mod->reset();
    EXPECT_EQ (env.state->stage, ADSRMod::idle);
    EXPECT_EQ (env.mod->getCurrentLevel(), 0.0f);
    // The listener was added before the reset, and the message needs the message loop to run,
    // hence the pump with a limit of two seconds.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return counter.count > 0; }, 2000));
    // The counter is destroyed before env, so it has to be taken off the mod's listener list while
    // both still exist.
    env.mod->removeChangeListener (&counter);

    // A trigger hands the envelope another state and starts it there.
    State::Ptr other (new State());
    // The new state starts with an audible level, so that the 0 expected after the hard trigger
    // can only come from the trigger itself.
    other->output.add (0.7f);
    env.mod->trigger (other.get(), true);
    // The mod takes over the state it is given as its current one, so level, note-off and
    // retrigger calls from here on act on this state.
    EXPECT_EQ (env.mod->getCurrentState(), other);
    EXPECT_EQ (other->stage, ADSRMod::attack);
    EXPECT_EQ (other->output[0], 0.0f);

    // Disabled, a trigger only stops the state and process leaves it alone.
    env.mod->enabled = false;
    // A position other than 0 makes it visible that the disabled trigger still puts the state back
    // to its start.
    other->position = 5.0f;
    env.mod->trigger (other.get(), true);
    EXPECT_FALSE (other->active);
    EXPECT_EQ (other->position, 0.0f);
    // 0.3 is a marker. A disabled mod must return before writing to the output, in contrast to an
    // enabled idle one, which writes zeros.
    other->output.set (0, 0.3f);
    other->numSamples = 1;
    env.mod->process (*other);
    EXPECT_EQ (other->output[0], 0.3f);
}

// A state's output array is used again from block to block, so an idle envelope has to write zeros
// over the whole block. Returning early would repeat the 0.7 left in it.
TEST (AdsrModulator, AnIdleBlockIsSilentEvenWhereThePreviousBlockWasNot)
{
    setSharedTiming (1000.0f);
    ADSRMod::Ptr mod (new ADSRMod());
    State::Ptr statePtr (new State());
    auto& state = *statePtr;
    state.numSamples = 8;
    state.output.insertMultiple (0, 0.7f, 8);

    mod->process (state);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (state.output[i], 0.0f) << i;
}

TEST (AdsrModulator, AdvancesAtTheProcessingRateUnlessARateIsSet)
{
    // The rate is looked up in order: one set on the mod itself, then the shared processing rate,
    // then 44100. A zero in either column means that source is not available. The expected time is
    // samples / rate × 1000, for example 441 / 88200 = 5 ms.
    struct Case { float processingRate; int setRate; int samples; float expectedMs; };
    const Case cases[] = {
        { 0.0f,     0,     441, 10.0f },    // nothing known: 44100
        { 88200.0f, 0,     441, 5.0f },     // the oversampled master's rate
        { 88200.0f, 48000, 480, 10.0f },    // a sample player's own rate wins
        { 0.0f,     22050, 441, 20.0f },
    };

    for (const auto& c : cases)
    {
        setSharedTiming (c.processingRate);
        ADSRMod::Ptr mod (new ADSRMod());
        // An attack of one second is far longer than any row runs, so the stage does not change
        // and position equals the time elapsed.
        mod->getAttackParam()->setValueInUnits (1000.0f);

        if (c.setRate > 0)
            mod->setSampleRate (c.setRate);

        // Zero must neither replace the rate set above nor end up as a divisor. If it cleared the
        // 48000 of the third row, the shared rate would apply and 480 samples would count as 5.4
        // ms, not 10.
        mod->setSampleRate (0);   // ignored

        State::Ptr statePtr (new State());
        auto& state = *statePtr;
        state.numSamples = c.samples;
        state.inputLevel = 1.0f;
        mod->process (state);
        EXPECT_EQ (state.stage, ADSRMod::attack);
        EXPECT_NEAR (state.position, c.expectedMs, 0.01f) << c.processingRate << " " << c.setRate;
    }
}

// Runs the envelope inside a whole processor, where the block it sees holds twice as many samples
// as the host's. Times stay right only if the sample count and the rate are both the oversampled
// ones; mixing them would double or halve the position.
TEST (AdsrModulator, EnvelopeInAnOversampledMasterKeepsItsTimes)
{
    auto p = std::make_unique<ParamTestProcessor>();
    // Has to come before prepareToPlay, which publishes the doubled rate that the assertion below
    // relies on.
    p->setAsMasterProcessor (true);
    auto mod = p->addMod (AutoMod::ADSR);
    auto* adsr = dynamic_cast<ADSRMod*> (mod.get());
    ASSERT_NE (adsr, nullptr);
    adsr->getAttackParam()->setValueInUnits (1000.0f);
    adsr->addLink (p->drive, 0.1f);

    // At 44.1 kHz the master runs twice as fast inside.
    p->prepareToPlay (44100.0, 64);
    ASSERT_FLOAT_EQ (MySharedData::getInstance()->getSampleRate(), 88200.0f);

    for (int block = 0; block < 100; ++block)
    {
        // The processor works in place, so the buffer is filled with 1.0 again for every block.
        // That constant level is well above the 0.5 trigger level and keeps the gate open.
        juce::AudioBuffer<float> buffer (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, 64);
        juce::MidiBuffer midi;
        processAsHost (*p, buffer, midi);
    }

    // 6400 host samples are 145 ms; the gate may open a block late while the filters settle.
    auto state = adsr->getCurrentState();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->stage, ADSRMod::attack);
    // 6400 / 44100 is 145.1 ms and one block is 1.45 ms, so the lower bound leaves room for about
    // three blocks of delay. A position counted at the wrong rate would be near 73 or 290 ms.
    EXPECT_GT (state->position, 140.0f);
    EXPECT_LT (state->position, 145.2f);
    // The link set up before the loop has to carry the envelope to the parameter as well, which
    // shows as a published modulation above 0.
    EXPECT_GT (p->drive->getValueObject()->getPublishedModulation(), 0.0f);
}

TEST (AdsrModulator, StateRoundTripAndLegacyValues)
{
    setSharedTiming (48000.0f, 120.0, 4);
    ADSRMod::Ptr mod (new ADSRMod());
    mod->getAttackParam()->setQuantization (3);
    mod->getAttackParam()->setValueInUnits (0.25f);     // measures
    mod->getDecayParam()->setValueInUnits (123.0f);
    mod->getSustainParam()->setValueInUnits (30.0f);
    mod->getReleaseParam()->setValueInUnits (700.0f);
    mod->getAttackSlopeParam()->setValueInUnits (40.0f);
    mod->getRangeParam()->setValueInUnits (0.0f);
    mod->getSyncParam()->setValueInUnits (1.0f);
    // 0.125 differs from the default of 0.5 and is exact in binary, so it survives both the float
    // conversion and the text form.
    mod->triggerLevel = 0.125f;

    juce::ValueTree tree ("mod0");
    mod->saveState (tree);

    // Parameters are saved as child nodes under their own names, while the trigger level is a
    // plain property of the mod's node.
    for (const char* key : { "Attack", "Decay", "Sustain", "Release", "AttackSlope", "DecaySlope", "ReleaseSlope", "Range", "Sync" })
        EXPECT_TRUE (tree.getChildWithName (key).isValid()) << key;
    EXPECT_FLOAT_EQ ((float) tree.getProperty ("triggerLevel"), 0.125f);

    for (const auto& stored : { tree, roundTripThroughXml (tree) })
    {
        ADSRMod::Ptr loaded (new ADSRMod());
        ParamTestProcessor p;
        // The saved mod had no links, so one still there after the load would be left over from
        // before it. Loading replaces the links and does not add to them.
        loaded->addLink (p.cutoff);
        // ValueTree handles share their node, so the copy keeps anything loadState writes out of
        // the tree it was given.
        loaded->loadState (stored.createCopy());

        EXPECT_TRUE (loaded->links.isEmpty());
        EXPECT_EQ (loaded->getAttackParam()->getUnits(), "meas");
        // 0.25 measures at 120 bpm in 4/4. No call to updateStageLengths is made here: loadState
        // has to bring the lengths up to date itself.
        EXPECT_NEAR (loaded->attackMs, 500.0f, 0.01f);
        EXPECT_NEAR (loaded->decayMs, 123.0f, 0.01f);
        EXPECT_NEAR (loaded->sustainLevel, 0.3f, 1.0e-4f);
        EXPECT_NEAR (loaded->releaseMs, 700.0f, 0.05f);
        EXPECT_NEAR (loaded->getAttackSlopeParam()->getCurrentValue(), 40.0f, 1.0e-3f);
        EXPECT_EQ (loaded->getRangeParam()->getCurrentValue(), 0.0f);
        EXPECT_EQ (loaded->getSyncParam()->getCurrentValue(), 1.0f);
        EXPECT_FLOAT_EQ (loaded->triggerLevel, 0.125f);
    }

    // A sustain kept in decibels comes back as the same level in percent.
    juce::ValueTree legacy ("mod0");
    auto sustain = legacy.getOrCreateChildWithName ("Sustain", nullptr);
    sustain.setProperty ("units", "dB", nullptr);
    sustain.setProperty ("UnQ_Prop_MaxRange_min", -100.0, nullptr);
    sustain.setProperty ("UnQ_Prop_MaxRange_max", 0.0, nullptr);
    sustain.setProperty ("value", -6.0206, nullptr);

    ADSRMod::Ptr fromDecibels (new ADSRMod());
    // The load has to convert the level and not just the number: 10^(-6.0206 / 20) = 0.5, so 50 %.
    // The stored units and the -100..0 range must not stick either, or the percent value would be
    // read against the wrong scale.
    fromDecibels->loadState (legacy);
    EXPECT_EQ (fromDecibels->getSustainParam()->getUnits(), "%");
    EXPECT_FLOAT_EQ (fromDecibels->getSustainParam()->getMaxRange().start, 0.0f);
    EXPECT_FLOAT_EQ (fromDecibels->getSustainParam()->getMaxRange().end, 100.0f);
    EXPECT_NEAR (fromDecibels->getSustainParam()->getCurrentValue(), 50.0f, 0.01f);
    EXPECT_NEAR (fromDecibels->sustainLevel, 0.5f, 1.0e-4f);
}

TEST (AdsrModulator, StageLengthsComputedOnTheLoadAndMessageThreadsAtOnceComeOutWhole)
{
    // A session load computes the lengths on its thread while the message thread answers the
    // parameter changes the load sends.
    setSharedTiming (48000.0f, 120.0, 4);
    ADSRMod::Ptr source (new ADSRMod());
    source->getAttackParam()->setValueInUnits (250.0f);
    source->getDecayParam()->setValueInUnits (123.0f);
    source->getSustainParam()->setValueInUnits (30.0f);
    source->getReleaseParam()->setValueInUnits (700.0f);

    juce::ValueTree tree ("mod0");
    source->saveState (tree);

    ADSRMod::Ptr mod (new ADSRMod());
    std::atomic<bool> loaded { false };

    // Plays the part of the session load thread. While it runs, tree is touched by this thread
    // alone and mod is shared by both.
    std::thread loader ([&]
    {
        // Repeated loads keep the two threads overlapping. Each load brings the same values, so
        // whichever thread computes the lengths last must arrive at the same result.
        for (int i = 0; i < 50; ++i)
            mod->loadState (tree.createCopy());

        loaded = true;
    });

    // Calls the listener callback straight from the test thread, standing in for the message
    // thread, for as long as the loads go on.
    while (! loaded.load())
        mod->changeListenerCallback (nullptr);

    // Needed before the checks, so that nothing writes to the mod any more, and before the end of
    // the test, because destroying a std::thread that is still joinable ends the program.
    loader.join();

    EXPECT_NEAR (mod->attackMs, 250.0f, 0.01f);
    EXPECT_NEAR (mod->decayMs, 123.0f, 0.01f);
    EXPECT_NEAR (mod->sustainLevel, 0.3f, 1.0e-4f);
    EXPECT_NEAR (mod->releaseMs, 700.0f, 0.05f);
}

TEST (AdsrModulator, SurvivesMissingAndWrongTypedState)
{
    setSharedTiming (48000.0f);

    {
        ADSRMod::Ptr mod (new ADSRMod());
        // 0.2 is neither the default nor a value used in any tree below, so finding it afterwards
        // proves the load left the member alone.
        mod->triggerLevel = 0.2f;
        mod->loadState (juce::ValueTree ("mod0"));
        EXPECT_FLOAT_EQ (mod->triggerLevel, 0.2f) << "kept when absent";
        EXPECT_EQ (mod->getSustainParam()->getUnits(), "%");
        EXPECT_GE (mod->attackMs, 0.1f);
        // An invalid tree, unlike the empty one above, has no node at all; the load has to get
        // through it without a crash.
        mod->loadState (juce::ValueTree());
    }

    // A trigger level is accepted as a number or as text that reads as one. Other text, an array
    // or NaN leaves the member as it was, which matters because no input compares as above or
    // below NaN and the gate would never move.
    struct Case { juce::var trigger; float expected; };
    const Case cases[] = {
        { juce::var ("loud"), 0.2f },
        { juce::var ("0.25"), 0.25f },          // numbers arrive as text from XML
        { juce::var (juce::Array<juce::var> { 1, 2 }), 0.2f },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), 0.2f },
        { juce::var (1), 1.0f },
    };

    for (const auto& c : cases)
    {
        ADSRMod::Ptr mod (new ADSRMod());
        mod->triggerLevel = 0.2f;
        juce::ValueTree tree ("mod0");
        tree.setProperty ("triggerLevel", c.trigger, nullptr);
        // The parameters get values of the wrong kind too: a word, an array, and a number in place
        // of the units. The lengths must still land within 0.1 to 10000 ms, since the envelope
        // divides time by them.
        tree.getOrCreateChildWithName ("Attack", nullptr).setProperty ("value", "soon", nullptr);
        tree.getOrCreateChildWithName ("Release", nullptr).setProperty ("value", juce::var (juce::Array<juce::var>()), nullptr);
        tree.getOrCreateChildWithName ("Sustain", nullptr).setProperty ("units", 42, nullptr);
        mod->loadState (tree);

        EXPECT_FLOAT_EQ (mod->triggerLevel, c.expected) << c.trigger.toString();
        EXPECT_TRUE (std::isfinite (mod->attackMs) && mod->attackMs >= 0.1f && mod->attackMs <= 10000.0f);
        EXPECT_TRUE (std::isfinite (mod->releaseMs) && mod->releaseMs >= 0.1f && mod->releaseMs <= 10000.0f);
        EXPECT_EQ (mod->getSustainParam()->getUnits(), "%");
        EXPECT_TRUE (mod->sustainLevel >= 0.0f && mod->sustainLevel <= 1.0f);

        State::Ptr statePtr (new State());
        auto& state = *statePtr;
        state.numSamples = 16;
        // 2.0 is above even the largest trigger level in the table, 1.0, so the gate opens in
        // every row and an unusable stage length would show up in the output.
        state.inputLevel = 2.0f;
        mod->process (state);
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE (std::isfinite (state.output[i]));
    }
}

//==============================================================================
namespace
{
    /** Sets the sequence's table to given values without regenerating it. */
    void setTable (SeqMod& mod, std::initializer_list<float> values)
    {
        // The table is shared with regenerate and process, so it is written under its lock. The
        // number of values becomes the table size, and the entries between the steps stay as given
        // until something regenerates them.
        const juce::ScopedLock sl (mod.tableLock);
        mod.autoData.clearQuick();
        for (auto v : values)
            mod.autoData.add (v);
    }

    // Shape and destination count from 1 in the order of their value names. This sets parameters
    // only: a test that needs the new table at once calls regenerate or setValueAt, otherwise the
    // change message has to do it.
    void setShape (SeqMod& mod, int shape, int dest, float amount, float skewPercent)
    {
        mod.getShapeParam()->setValueInUnits ((float) shape);
        mod.getDestParam()->setValueInUnits ((float) dest);
        mod.getAmtParam()->setValueInUnits (amount);
        mod.getSkewParam()->setValueInUnits (skewPercent);
    }
}

TEST (SequenceModulator, ParametersAndIdentity)
{
    SeqMod::Ptr mod (new SeqMod());
    EXPECT_EQ (mod->getType(), AutoMod::SEQ);
    ASSERT_NE (mod->getCurrentState(), nullptr);
    EXPECT_EQ (mod->getTableSize(), 128);

    EXPECT_EQ (mod->getStepsParam()->getCurrentValue(), 16.0f);
    EXPECT_EQ (mod->getShapeParam()->getCurrentValue(), 4.0f);    // "exp"
    EXPECT_EQ (mod->getDestParam()->getCurrentValue(), 5.0f);     // "zero"
    EXPECT_EQ (mod->getAmtParam()->getCurrentValue(), 100.0f);
    EXPECT_EQ (mod->getSkewParam()->getCurrentValue(), 0.0f);
    EXPECT_EQ (mod->getLengthParam()->getCurrentValue(), 1.0f);
    EXPECT_EQ (mod->getLengthParam()->getUnits(), "meas");
    // Values count from 1, so the defaults of 4 and 5 checked above are the last names in these
    // two lists.
    EXPECT_EQ (mod->getShapeParam()->getValueNames(), juce::StringArray ({ "linear", "bezier", "quad", "exp" }));
    EXPECT_EQ (mod->getDestParam()->getValueNames(), juce::StringArray ({ "next", "prev", "max", "min", "zero" }));

    // Steps and lengths snap to their whole numbers and powers of two.
    mod->getStepsParam()->setValueInUnits (7.4f);
    EXPECT_EQ (mod->getStepsParam()->getCurrentValue(), 7.0f);
    mod->getLengthParam()->setValueInUnits (0.3f);
    // 0.3 lies between 1/4 and 1/2 and snaps to the nearer one.
    EXPECT_EQ (mod->getLengthParam()->getCurrentValue(), 0.25f);
}

// The result is the table index of the first entry of the step, not the step number: the whole
// part of phase × steps, times 128 / steps. Phase 0.1 of 16 steps is 1.6, so step 1 and entry 8.
// Phase 1.0 is the start of the next round and wraps to 0.
TEST (SequenceModulator, StepIndexOfAPhase)
{
    SeqMod::Ptr mod (new SeqMod());

    struct Case { float steps, phase; int expected; };
    const Case cases[] = {
        { 16, 0.0f, 0 }, { 16, 0.03f, 0 }, { 16, 0.0625f, 8 }, { 16, 0.1f, 8 },
        { 16, 0.99f, 120 }, { 16, 1.0f, 0 }, { 4, 0.3f, 32 }, { 4, 0.74f, 64 }, { 8, 0.5f, 64 },
    };

    for (const auto& c : cases)
    {
        mod->getStepsParam()->setValueInUnits (c.steps);
        EXPECT_EQ (mod->stepIndexOf (c.phase), c.expected) << c.steps << " " << c.phase;
    }
}

TEST (SequenceModulator, RegeneratedEntriesFollowShapeDestinationAmountAndSkew)
{
    // Steps 16 over 128 entries: step 0 starts at 0 (0.2), step 1 at 8 (0.6), step 15 at 120 (-0.4).
    enum { linear = 1, bezier, quad, exponential };
    // Both enums start at 1 to match the parameter values.
    enum { next = 1, prev, max, min, zero };

    // For the linear shape an entry is start + x × factor × (destination − start), where x is its
    // place within the step, 0.5 for entry 4. The factor is 0 at skew -50, 1 at 0, 2 at 50 and 3
    // at 100, and the result is limited to ±1. An amount below 100 moves the destination back
    // towards the step's own value first.
    struct Case { int shape, dest; float amount, skew; int entry; float expected; };
    const Case cases[] = {
        { linear, next, 100, 0,    4,   0.4f },      // 0.2 + 0.5 × (0.6 − 0.2)
        { linear, prev, 100, 0,    4,   -0.1f },     // towards step 15's -0.4
        { linear, max,  100, 0,    4,   0.6f },
        { linear, min,  100, 0,    4,   -0.4f },
        { linear, zero, 100, 0,    4,   0.1f },
        { linear, max,  50,  0,    4,   0.4f },      // halfway to +1: destination 0.6
        { linear, next, 100, -50,  4,   0.2f },      // flat
        { linear, next, 100, 50,   4,   0.6f },      // twice as steep
        { linear, max,  100, 100,  7,   1.0f },      // 0.2 + 0.875 × 3 × 0.8, limited
        { bezier, next, 100, 0,    4,   0.4f },
        { bezier, next, 100, 100,  4,   0.52f },     // (1.1 × 2 × 0.25 + 0.25) × 0.4 + 0.2
        { quad,   next, 100, 100,  2,   0.345f },    // (0.475 × 0.75 + 0.025 × 0.25) × 0.4 + 0.2
        { exponential, next, 100, 0,    4, 0.2917004f },   // 0.5^2.125 × 0.4 + 0.2
        { exponential, next, 100, -100, 4, 0.5363586f },   // 0.5^0.25 × 0.4 + 0.2
        { linear, next, 100, 0,    124, -0.1f },     // the last step runs towards the first
        { linear, prev, 100, 0,    12,  0.4f },      // step 1 towards step 0
    };

    for (const auto& c : cases)
    {
        SeqMod::Ptr mod (new SeqMod());
        mod->fill (0.0f);
        {
            // The three steps are written directly and not through setValueAt, which would
            // regenerate after each one with the shape still at its default.
            const juce::ScopedLock sl (mod->tableLock);
            mod->autoData.set (0, 0.2f);
            mod->autoData.set (8, 0.6f);
            mod->autoData.set (120, -0.4f);
        }

        setShape (*mod, c.shape, c.dest, c.amount, c.skew);
        // Reads the value at the first entry of each step and rewrites only the entries in
        // between. Since its inputs stay untouched, running it again gives the same table.
        mod->regenerate();

        EXPECT_NEAR (mod->getEntry (c.entry), c.expected, 1.0e-5f)
            << "shape " << c.shape << " dest " << c.dest << " amt " << c.amount << " skew " << c.skew << " entry " << c.entry;
        // The modes used for the table are kept in these fields, and regenerate has to refresh
        // them from the parameters without waiting for a change message.
        EXPECT_EQ (mod->shapeMode, c.shape);
        EXPECT_EQ (mod->destMode, c.dest);

        // Step values themselves are never rewritten.
        EXPECT_FLOAT_EQ (mod->getEntry (0), 0.2f);
        EXPECT_FLOAT_EQ (mod->getEntry (8), 0.6f);
        EXPECT_FLOAT_EQ (mod->getEntry (120), -0.4f);
    }
}

TEST (SequenceModulator, EachOfSixteenStepsCoversEightEntries)
{
    SeqMod::Ptr mod (new SeqMod());
    setShape (*mod, 1, 1, 100, 0);
    // With 16 steps equal at 0.5 the linear transitions are flat, so all 128 entries must match; a
    // step missed by setValueAt would leave a dip towards 0. The 0.01 keeps the phase clear of the
    // step boundary, where rounding could pick the neighbour.
    mod->fill (0.0f);
    for (int step = 0; step < 16; ++step)
        mod->setValueAt ((float) step / 16.0f + 0.01f, 0.5f);

    for (int i = 0; i < 128; ++i)
        EXPECT_FLOAT_EQ (mod->getEntry (i), 0.5f) << i;

    // With eight steps, entry 8 lies inside step 0 and follows the transition.
    mod->getStepsParam()->setValueInUnits (8.0f);
    // A step is 16 entries wide now, and setValueAt has to regenerate the table itself: entry 8 is
    // -0.5 + 0.5 × (0.5 − (-0.5)) = 0 without regenerate being called here.
    mod->setValueAt (0.0f, -0.5f);
    EXPECT_FLOAT_EQ (mod->getEntry (0), -0.5f);
    EXPECT_NEAR (mod->getEntry (8), 0.0f, 1.0e-6f);     // halfway from -0.5 to 0.5
}

TEST (SequenceModulator, FreeRunningOutputFollowsTheTable)
{
    // 4 steps over 8 entries; linear to the next step gives the table below.
    setSharedTiming (48000.0f, 120.0, 4);
    SeqMod::Ptr mod (new SeqMod());
    setShape (*mod, 1, 1, 100, 0);
    mod->getStepsParam()->setValueInUnits (4.0f);
    // Two entries make a step, so the values at even places are the steps. The 9s are out of range
    // on purpose: any that regenerate failed to replace would be obvious.
    setTable (*mod, { 0.0f, 9.0f, 0.5f, 9.0f, -1.0f, 9.0f, 1.0f, 9.0f });
    mod->regenerate();

    const float table[] = { 0.0f, 0.25f, 0.5f, -0.25f, -1.0f, 0.0f, 1.0f, 0.5f };
    for (int i = 0; i < 8; ++i)
        ASSERT_FLOAT_EQ (mod->getEntry (i), table[i]) << i;

    // "Length" 1 at 120 bpm in 4/4 and 48 kHz loops every 96000 samples; each block of 6000
    // samples moves half an entry.
    const float blockStarts[] = { 0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.125f, -0.25f, -0.625f, -1.0f,
                                  -0.5f, 0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.125f };

    State::Ptr statePtr (new State());
    auto& state = *statePtr;
    state.numSamples = 6000;

    // One loop is 16 blocks, so the last two run past its end and check that both the table and
    // the phase wrap.
    for (int b = 0; b < (int) std::size (blockStarts); ++b)
    {
        mod->process (state);
        EXPECT_NEAR (state.output[0], blockStarts[b], 1.0e-5f) << "block " << b;
        // After process, position is the phase at which the next block starts, not the one this
        // block began with.
        EXPECT_NEAR (state.position, (float) ((b + 1) % 16) / 16.0f, 1.0e-6f) << "block " << b;
    }

    // The counter keeps growing across the loop: 18 × 6000 = 108000 is already past the 96000 of
    // one round. The wrap happens when the phase is derived from it.
    EXPECT_EQ (state.sampleCounter, 6000 * (juce::int64) std::size (blockStarts));

    // Unipolar the same table maps into 0..1.
    mod->getRangeParam()->setValueInUnits (0.0f);
    // An entry lasts 12000 samples, so 42000 lands at 3.5. The bipolar value there is -0.625, and
    // (−0.625 + 1) / 2 = 0.1875.
    state.sampleCounter = 42000;   // c = 3.5: halfway between -0.25 and -1
    state.numSamples = 1;
    mod->process (state);
    EXPECT_NEAR (state.output[0], 0.1875f, 1.0e-5f);
}

// The phase is the fractional part of the position in quarter notes over the quarters in the loop,
// four per measure here. Position 5 in one measure is 1.25, so 0.25. A negative position, before
// the start of the song, has to wrap upwards: -1 gives 0.75, not -0.25.
TEST (SequenceModulator, SyncedPhaseFollowsTheHostPosition)
{
    auto sd = setSharedTiming (48000.0f);
    SeqMod::Ptr mod (new SeqMod());
    mod->getSyncParam()->setValueInUnits (1.0f);

    struct Case { float length; double ppq; float expected; };
    const Case cases[] = {
        { 1.0f, 0.0, 0.0f }, { 1.0f, 2.0, 0.5f }, { 1.0f, 5.0, 0.25f },
        { 2.0f, 6.0, 0.75f }, { 0.5f, 3.0, 0.5f }, { 1.0f, -1.0, 0.75f },
    };

    State::Ptr statePtr (new State());
    auto& state = *statePtr;
    state.numSamples = 64;

    for (const auto& c : cases)
    {
        mod->getLengthParam()->setValueInUnits (c.length);
        sd->playHead.changePosition ([&c] (juce::AudioPlayHead::PositionInfo& p) { p.setPpqPosition (c.ppq); });
        EXPECT_NEAR (mod->phaseOf (state), c.expected, 1.0e-6f) << c.length << " " << c.ppq;
        mod->process (state);
        // A synced state keeps the phase of the host position itself. It is not moved on by the 64
        // samples, unlike in the free-running case.
        EXPECT_NEAR (state.position, c.expected, 1.0e-6f);
    }

    EXPECT_EQ (state.sampleCounter, 0) << "a synced sequence does not count samples";
}

TEST (SequenceModulator, AnEmptyOrMissingTableNeverDividesByZero)
{
    setSharedTiming (48000.0f);

    // A stored empty table zeroes the table and keeps its size.
    for (const auto& empty : { juce::var (juce::Array<juce::var>()), juce::var (""), juce::var ("   "), juce::var (7) })
    {
        SeqMod::Ptr mod (new SeqMod());
        // Starting from 0.5 shows that the load really zeroes the entries; a new table could be
        // mistaken for that.
        mod->fill (0.5f);
        juce::ValueTree tree ("mod0");
        tree.setProperty ("autoData", empty, nullptr);
        mod->loadState (tree);
        EXPECT_EQ (mod->getTableSize(), 128) << empty.toString();
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (mod->getEntry (i), 0.0f);
    }

    // Even a table emptied from outside plays silence.
    SeqMod::Ptr mod (new SeqMod());
    // With no entries there is no valid index and no entries per step to divide by, so each call
    // below has to check the size for itself.
    setTable (*mod, {});
    mod->regenerate();
    mod->setValueAt (0.5f, 1.0f);
    EXPECT_EQ (mod->stepIndexOf (0.7f), 0);
    EXPECT_EQ (mod->getValueAt (0.3f), 0.0f);

    State::Ptr statePtr (new State());
    auto& state = *statePtr;
    state.numSamples = 32;
    mod->process (state);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (state.output[i], 0.0f);
}

TEST (SequenceModulator, LoadingTheTableFromArraysTextAndLegacyLength)
{
    setSharedTiming (48000.0f);

    {
        juce::Array<juce::var> values;
        // The table takes its size from the stored list. With 64 values a step is four entries
        // wide, so the 0.5s sit exactly on the 16 step starts.
        for (int i = 0; i < 64; ++i)
            values.add (i % 4 == 0 ? 0.5 : 0.0);

        SeqMod::Ptr mod (new SeqMod());
        juce::ValueTree tree ("mod0");
        tree.setProperty ("autoData", values, nullptr);
        mod->loadState (tree);
        EXPECT_EQ (mod->getTableSize(), 64);
        for (int step = 0; step < 16; ++step)
            EXPECT_EQ (mod->getEntry (step * 4), 0.5f);
    }

    {
        SeqMod::Ptr mod (new SeqMod());
        juce::ValueTree tree ("mod0");
        // The text is split at white space, and the double space must not produce an extra entry,
        // so five values remain.
        tree.setProperty ("autoData", "0.5 abc 2  -3 0.25", nullptr);
        mod->loadState (tree);
        ASSERT_EQ (mod->getTableSize(), 5);
        const float expected[] = { 0.5f, 0.0f, 1.0f, -1.0f, 0.25f };   // junk as 0, limited to ±1
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (mod->getEntry (i), expected[i]) << i;
    }

    {
        // Older sessions store the loop length as "Len".
        SeqMod::Ptr mod (new SeqMod());
        juce::ValueTree tree ("mod0");
        tree.getOrCreateChildWithName ("Len", nullptr).setProperty ("value", 2.0, nullptr);
        // Passed without a copy on purpose of the last check: the load itself adds the "Length"
        // node to the tree it is given.
        mod->loadState (tree);
        EXPECT_EQ (mod->getLengthParam()->getCurrentValue(), 2.0f);
        EXPECT_EQ (mod->getLengthParam()->getUnits(), "meas") << "still snapped to measures";
        EXPECT_TRUE (tree.getChildWithName ("Length").isValid());
    }

    {
        // A stop request on the loading thread leaves everything as it was.
        struct Loader : public juce::Thread
        {
            Loader() : juce::Thread ("loader") {}
            void run() override
            {
                // Set from inside run, because startThread clears an earlier request. loadState is
                // given no thread to ask, so it has to notice the request on the thread it runs
                // on.
                signalThreadShouldExit();
                juce::ValueTree tree ("mod0");
                tree.setProperty ("autoData", "1 1 1 1", nullptr);
                mod->loadState (tree);
            }
            SeqMod::Ptr mod { new SeqMod() };
        } loader;

        loader.startThread();
        // The thread must have ended before its mod is read and before the loader object is
        // destroyed.
        ASSERT_TRUE (loader.waitForThreadToExit (5000));
        // The stored text has four values, so a table that had been loaded would have size 4.
        EXPECT_EQ (loader.mod->getTableSize(), 128);
    }
}

TEST (SequenceModulator, StateRoundTripAndTableText)
{
    SeqMod::Ptr mod (new SeqMod());
    setTable (*mod, { 0.0f, 0.5f, -1.0f, 0.25f });
    juce::ValueTree small ("mod0");
    mod->saveState (small);
    EXPECT_EQ (small.getProperty ("autoData").toString(), "0.0000 0.5000 -1.0000 0.2500");

    // Values are written with four decimals. One that rounds to zero must be written without a
    // minus sign, and 0.123456 rounds up to 0.1235.
    setTable (*mod, { -0.00001f, 0.123456f });
    mod->saveState (small);
    EXPECT_EQ (small.getProperty ("autoData").toString(), "0.0000 0.1235");

    // Every parameter and the table come back, from a binary copy and through XML.
    SeqMod::Ptr source (new SeqMod());
    // The step count is set before the drawing below, because setValueAt uses it to decide which
    // step a phase belongs to.
    source->getStepsParam()->setValueInUnits (8.0f);
    setShape (*source, 2, 3, 60.0f, 20.0f);
    source->getLengthParam()->setValueInUnits (4.0f);
    source->getRangeParam()->setValueInUnits (0.0f);
    source->getSyncParam()->setValueInUnits (1.0f);
    source->fill (0.0f);
    // Eighths are exact in binary, so these phases fall precisely on the step starts and need no
    // offset. The steps rise from -0.5 to 0.375.
    for (int step = 0; step < 8; ++step)
        source->setValueAt ((float) step / 8.0f, (float) step / 8.0f - 0.5f);

    juce::ValueTree tree ("mod0");
    source->saveState (tree);
    for (const char* key : { "Steps", "Shape", "Skew", "Dest", "Amt", "Length", "Range", "Sync" })
        EXPECT_TRUE (tree.getChildWithName (key).isValid()) << key;

    for (const auto& stored : { tree, roundTripThroughXml (tree) })
    {
        SeqMod::Ptr loaded (new SeqMod());
        loaded->loadState (stored.createCopy());
        EXPECT_EQ (loaded->getStepsParam()->getCurrentValue(), 8.0f);
        EXPECT_EQ (loaded->getShapeParam()->getCurrentValue(), 2.0f);
        EXPECT_EQ (loaded->getDestParam()->getCurrentValue(), 3.0f);
        EXPECT_NEAR (loaded->getAmtParam()->getCurrentValue(), 60.0f, 1.0e-3f);
        EXPECT_NEAR (loaded->getSkewParam()->getCurrentValue(), 20.0f, 1.0e-3f);
        EXPECT_EQ (loaded->getLengthParam()->getCurrentValue(), 4.0f);
        EXPECT_EQ (loaded->getRangeParam()->getCurrentValue(), 0.0f);
        EXPECT_EQ (loaded->getSyncParam()->getCurrentValue(), 1.0f);

        ASSERT_EQ (loaded->getTableSize(), 128);
        // Four stored decimals can be off by 0.00005, so the entries are compared to within 0.0001
        // and not for equality.
        for (int i = 0; i < 128; ++i)
            EXPECT_NEAR (loaded->getEntry (i), source->getEntry (i), 1.0e-4f) << i;
    }

    // A tree with nothing in it loads the defaults and an empty table without trouble.
    SeqMod::Ptr blank (new SeqMod());
    blank->loadState (juce::ValueTree ("mod0"));
    blank->loadState (juce::ValueTree());
    EXPECT_EQ (blank->getStepsParam()->getCurrentValue(), 16.0f);
    EXPECT_EQ (blank->getTableSize(), 128);
}

TEST (SequenceModulator, DrawingWithInterpolationFillsTheStepsPassedOver)
{
    // The expected pairs are table entry and value. All the entries are step starts, which
    // regeneration leaves alone, so the default shape and destination do not affect them.
    struct Case { int fromStep; float fromValue; int toStep; float toValue; std::vector<std::pair<int, float>> expected; };
    const std::vector<Case> cases = {
        // Forwards: each step passed over takes the value of the last entry in it (k up to 15, 23, 31 of 32).
        { 2, 0.0f, 6, 1.0f, { { 24, 0.46875f }, { 32, 0.71875f }, { 40, 0.96875f }, { 48, 1.0f }, { 16, 0.0f } } },
        // Backwards the steps are reached at their first entries: 8, 16 and 24 of 32.
        { 6, 1.0f, 2, 0.0f, { { 40, 0.75f }, { 32, 0.5f }, { 24, 0.25f }, { 16, 0.0f }, { 48, 1.0f } } },
        // The short way round the end of the loop: step 0 at k = 8..15 of 16.
        { 15, 0.0f, 1, 1.0f, { { 0, 0.9375f }, { 8, 1.0f }, { 120, 0.0f }, { 112, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SeqMod::Ptr mod (new SeqMod());
        mod->fill (0.0f);
        mod->setDrawInterpolate (true);
        // The first point of a stroke has nothing to connect to and sets a single step. It only
        // records where the next call starts its line from.
        mod->setValueAt ((float) c.fromStep / 16.0f + 0.01f, c.fromValue);
        EXPECT_EQ (mod->lastDrawIndex, c.fromStep * 8);
        // Draws a line from the last index to the new one, entry by entry, writing to the step
        // each entry belongs to. Later writes to a step replace earlier ones, which is why the
        // direction of the stroke changes the values.
        mod->setValueAt ((float) c.toStep / 16.0f + 0.01f, c.toValue);

        for (const auto& e : c.expected)
            EXPECT_NEAR (mod->getEntry (e.first), e.second, 1.0e-6f) << c.fromStep << "->" << c.toStep << " entry " << e.first;
    }

    // Without interpolation only the drawn step changes.
    SeqMod::Ptr mod (new SeqMod());
    mod->fill (0.0f);
    mod->setDrawInterpolate (true);
    mod->setDrawInterpolate (false);
    // -1 means no previous point. Switching interpolation off has to forget the old one, or the
    // next stroke would be joined to the end of the last.
    EXPECT_EQ (mod->lastDrawIndex, -1);
    mod->setValueAt (2.0f / 16.0f, 0.0f);
    mod->setValueAt (6.0f / 16.0f, 1.0f);
    // Step 3 lies between the two drawn steps; a line from 0 to 1 would have left 0.46875 here.
    EXPECT_EQ (mod->getEntry (24), 0.0f);
    EXPECT_EQ (mod->getEntry (48), 1.0f);
}

TEST (SequenceModulator, TheAudioThreadNeverWaitsForTheTable)
{
    setSharedTiming (48000.0f);
    SeqMod::Ptr mod (new SeqMod());
    setShape (*mod, 1, 1, 100, 0);
    mod->fill (0.5f);

    State::Ptr statePtr (new State());
    auto& state = *statePtr;
    state.numSamples = 16;
    mod->process (state);
    ASSERT_FLOAT_EQ (state.output[15], 0.5f);

    // The first event says the lock is taken, the second lets the editor thread give it up again.
    juce::WaitableEvent held, release;
    std::thread editor ([&]
    {
        const juce::ScopedLock sl (mod->tableLock);
        // If process waited for the lock and then read the table, this value would pull the output
        // towards -1 instead of the 0.5 expected below.
        mod->autoData.set (0, -1.0f);
        held.signal();
        // The time limit ends the test even if process does wait: the signal comes only after
        // process returns, so without a limit the two threads would block each other.
        release.wait (2000);
    });

    // Without this, process could run before the editor has the lock and the test would prove
    // nothing.
    held.wait();
    const auto counterBefore = state.sampleCounter;
    mod->process (state);
    release.signal();
    editor.join();

    // The block holds the last value while the table is busy, and time still moves on.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ (state.output[i], 0.5f) << i;
    EXPECT_EQ (state.sampleCounter, counterBefore + 16);
}

TEST (SequenceModulator, CreatedByTypeAndRegeneratedOnParameterChanges)
{
    auto mod = AutoMod::createOfType (AutoMod::SEQ);
    auto* seq = dynamic_cast<SeqMod*> (mod.get());
    ASSERT_NE (seq, nullptr);
    EXPECT_NE (dynamic_cast<ADSRMod*> (AutoMod::createOfType (AutoMod::ADSR).get()), nullptr);

    testhelpers::pumpMessages (50);   // the parameters' listeners are registered on the message thread
    seq->fill (0.0f);
    {
        // Written directly, so nothing regenerates yet. Entry 4 can reach 0.5, halfway from step 0
        // at 1 to step 1 at 0, only through the parameter changes that follow.
        const juce::ScopedLock sl (seq->tableLock);
        seq->autoData.set (0, 1.0f);
    }
    setShape (*seq, 1, 1, 100, 0);
    // Regeneration follows from change messages, so the entry is polled while the message loop
    // runs.
    EXPECT_TRUE (testhelpers::pumpUntil ([seq] { return std::abs (seq->getEntry (4) - 0.5f) < 1.0e-6f; }, 2000));
}
