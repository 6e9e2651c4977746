/*
 * Runs an envelope of attack, decay, sustain and release, with the stage and the position in
 * milliseconds kept in a ModState. Parameters become stage lengths and a sustain level under
 * stageLock, from the change callback, a load or the start of a block. process() then steps the
 * position sample by sample, switches stages and reads the level off curves built on ramp(). A
 * stage starts either from outside, through trigger(), retrigger() and noteOff(), or inside
 * process() when the input level crosses the trigger level. The outside calls fall back on
 * currentState, which trigger() and process() set.
 */
#include "modulation/ADSRMod.h"
#include "modulation/StateValues.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"

#include <cmath>

namespace
{
    constexpr float minStageMs = 0.1f;
    // Stages given in measures are cut to this too: 4 measures of 4 beats at 60 BPM are 16000 ms
    // and become 10000.
    constexpr float maxStageMs = 10000.0f;

    std::unique_ptr<MidiParam> makeParam (const char* name, float min, float max, const char* units,
                                          double skew, float defaultNormalised)
    {
        // The parameter itself runs from 0 to 1; min and max are the range it shows in its units.
        auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f));
        p->setCurrentRange (min, max);
        p->setUnits (units);

        if (skew != 1.0)
            p->setSkew (skew);

        p->setDefaultValue (defaultNormalised, true);
        return p;
    }

    /** Stage times may be switched to measures; the tempo set is enabled up front so that a
        session holding a stage in measures comes back in measures and not as milliseconds. */
    void allowMeasures (MidiParam& p)
    {
        p.setRangeForMode (ParameterValueObject::tempoSet, juce::NormalisableRange<float> (1.0f / 64.0f, 4.0f));
    }

    // Yields a finite tempo above zero in every case, because stageLength() divides by it.
    double tempoOf (const MySharedData* shared)
    {
        if (shared == nullptr)
            return 120.0;

        const double bpm = shared->playHead.getCurrentPosition().getBpm().orFallback (120.0);
        return bpm > 0.0 && std::isfinite (bpm) ? bpm : 120.0;
    }

    int numeratorOf (const MySharedData* shared)
    {
        // A missing or non-positive numerator counts as 4, so a stage in measures never gets
        // length zero from it.
        const int n = shared != nullptr ? shared->playHead.getTimeSigNumerator() : 4;
        return n > 0 ? n : 4;
    }
}

//==============================================================================
ADSRMod::ADSRMod()
{
    attackParam = makeParam ("Attack", 0.1f, 6000.0f, "ms", 0.3, 0.05f);
    // The starting value is set apart from the default given to makeParam(): 0.3 here against
    // 0.05.
    attackParam->setNormalisedValue (0.3f, false);

    decayParam = makeParam ("Decay", 0.1f, 5000.0f, "ms", 0.3, 0.1f);
    decayParam->setNormalisedValue (0.3f, false);

    sustainParam = makeParam ("Sustain", 0.0f, 100.0f, "%", 1.0, 0.5f);
    sustainParam->setValueInUnits (50.0f);

    releaseParam = makeParam ("Release", 1.0f, 5000.0f, "ms", 0.3, 0.3f);
    releaseParam->setValueInUnits (500.0f);

    attackSlopeParam = makeParam ("Attack Slope", -100.0f, 100.0f, "%", 1.0, 0.3f);
    // The middle of -100 to 100 is 0 %, which makes ramp() a straight line.
    attackSlopeParam->setNormalisedValue (0.5f, false);

    decaySlopeParam = makeParam ("Decay Slope", -100.0f, 100.0f, "%", 1.0, 0.7f);
    decaySlopeParam->setNormalisedValue (0.5f, false);

    releaseSlopeParam = makeParam ("Release Slope", -100.0f, 100.0f, "%", 1.0, 0.7f);
    releaseSlopeParam->setNormalisedValue (0.5f, false);

    for (auto* p : { attackParam.get(), decayParam.get(), releaseParam.get() })
        allowMeasures (*p);

    setType (ADSR);
    createOwnState();
    // Reads the parameters, so it must come after all of them are made.
    updateStageLengths();

    // Change listeners belong to the message thread; the modulator may be built elsewhere.
    juce::WeakReference<ADSRMod> weakThis (this);
    // The modulator may be deleted before the message thread gets to this call; the weak reference
    // is then null and nothing is registered.
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* mod = weakThis.get())
            mod->listenToParameters();
    });
}

ADSRMod::~ADSRMod()
{
    // Weak references turn null first, so the pending call from the constructor cannot find a
    // modulator whose parameters are already gone.
    masterReference.clear();

    attackParam.reset();
    decayParam.reset();
    sustainParam.reset();
    releaseParam.reset();
    attackSlopeParam.reset();
    decaySlopeParam.reset();
    releaseSlopeParam.reset();
}

void ADSRMod::listenToParameters()
{
    for (auto* p : { attackParam.get(), decayParam.get(), sustainParam.get(), releaseParam.get(),
                     attackSlopeParam.get(), decaySlopeParam.get(), releaseSlopeParam.get() })
        p->addChangeListener (this);
}

void ADSRMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // While the rate is 0 a change is neither computed nor passed on here; process() reads the
    // parameters itself.
    if (sampleRate != 0.0f)
    {
        updateStageLengths();
        sendChangeMessage();
    }
}

//==============================================================================
float ADSRMod::ramp (float x, float slope) noexcept
{
    x = juce::jlimit (0.0f, 1.0f, x);
    // A curve from 0 to 1 bent by slope: at x = 0.5 a slope of 0 gives 0.25, 0.5 gives 0.5 (a
    // straight line) and 1 gives 0.75. For slopes from 0 to 1 it never falls, which the halving
    // search in positionForLevel() relies on.
    return 2.0f * slope * x * (1.0f - x) + x * x;
}

float ADSRMod::attackValueAt (float positionMs) const
{
    // Read once, so that the zero test and the division use the same length even if another thread
    // stores a new one.
    const float length = attackMs;
    const float x = length > 0.0f ? positionMs / length : 1.0f;
    // The slope is turned round for the attack: a control at 0.7 passes 0.3, so half way through
    // the level is 0.4 and the rise comes late.
    return ramp (x, 1.0f - attackSlopeParam->getNormalisedValue());
}

float ADSRMod::decayValueAt (float positionMs) const
{
    const float length = decayMs, level = sustainLevel;
    const float x = length > 0.0f ? positionMs / length : 1.0f;
    // Falls from 1 to the sustain level. With a sustain of 0.5 and a control at 0.7, ramp() gives
    // 0.6 half way, so the level is 0.4 * 0.5 + 0.5 = 0.7.
    return (1.0f - ramp (x, decaySlopeParam->getNormalisedValue())) * (1.0f - level) + level;
}

float ADSRMod::releaseValueAt (float positionMs, float fromLevel) const
{
    const float length = releaseMs;
    const float x = length > 0.0f ? positionMs / length : 1.0f;
    // Falls from the level held at release, so a note let go at 0.3 during its attack fades from
    // 0.3.
    return (1.0f - ramp (x, releaseSlopeParam->getNormalisedValue())) * fromLevel;
}

//==============================================================================
float ADSRMod::stageLength (const MidiParam& param, float current) const
{
    const auto units = param.getUnits();
    const float v = param.getCurrentValue();

    if (units == "ms")
        return juce::jlimit (minStageMs, maxStageMs, v);

    if (units == "meas")
    {
        const auto* sd = shared.get();
        // Measures times beats per measure times the length of a beat: 0.25 measures of 4 beats at
        // 120 BPM are 500 ms.
        const double ms = (double) v * numeratorOf (sd) * 60.0 / tempoOf (sd) * 1000.0;
        return juce::jlimit (minStageMs, maxStageMs, (float) ms);
    }

    // Units that are neither of the two leave the stage length as it was.
    return current;
}

void ADSRMod::updateStageLengths()
{
    // One computation at a time: one that read the parameters before a load and finished after
    // it would put back the lengths the load replaced.
    const juce::SpinLock::ScopedLockType sl (stageLock);
    computeStageLengths();
}

// The caller must hold stageLock: the old values are read as fallbacks and then overwritten.
void ADSRMod::computeStageLengths()
{
    attackMs = stageLength (*attackParam, attackMs);
    decayMs = stageLength (*decayParam, decayMs);
    releaseMs = stageLength (*releaseParam, releaseMs);

    const auto units = sustainParam->getUnits();
    const float v = sustainParam->getCurrentValue();
    float level = sustainLevel;

    // -6 dB gives about 0.501; -100 dB and below count as silence, and a level above 0 dB is cut
    // to 1 below.
    if (units == "dB")
        level = v > -100.0f ? std::pow (10.0f, v * 0.05f) : 0.0f;
    else if (units == "%")
        level = v / 100.0f;

    level = juce::jlimit (0.0f, 1.0f, level);

    if (level != sustainLevel)
        sustainLevel = level;
}

void ADSRMod::setSampleRate (int rate)
{
    if (rate <= 0)
        return;

    sampleRate = (float) rate;
    // From now on getEffectiveSampleRate() ignores the shared rate and uses this one.
    sampleRateFixed = true;
    updateStageLengths();
}

float ADSRMod::getEffectiveSampleRate() const
{
    if (! sampleRateFixed && shared != nullptr)
    {
        const float processingRate = shared->getSampleRate();

        if (processingRate > 0.0f && std::isfinite (processingRate))
            return processingRate;
    }

    // Used when the rate was fixed or the shared one is missing or unusable; 44100 keeps the
    // division in process() valid when no rate is set.
    const float rate = sampleRate;
    return rate > 0.0f ? rate : 44100.0f;
}

//==============================================================================
void ADSRMod::setCurrentValue (ModState& state, float value)
{
    // The value goes into the last sample of the block, not of the storage: with numSamples 64 and
    // 512 samples stored that is index 63. Without a block size the last stored sample is taken.
    const int n = state.numSamples > 0 ? juce::jmin (state.numSamples, state.output.size()) : state.output.size();

    if (n > 0)
        state.output.setUnchecked (n - 1, value);
    else
        state.output.add (value);   // within the reserved storage
}

// Turns the curves round: finds the position in the current stage at which the curve has the level
// the state is at now.
float ADSRMod::positionForLevel (const ModState& state) const
{
    const float level = currentValueOf (state);
    constexpr int steps = 12;

    if (state.stage == attack)
    {
        if (level <= 0.001f)
            return 0.0f;

        if (level >= 0.999f)
            return attackMs;

        float lo = 0.0f, hi = attackMs;

        // Each round halves the span while the level stays between the values at lo and hi. Twelve
        // rounds bring 6000 ms down to about 1.5 ms, and the line drawn between the two ends
        // refines the rest.
        for (int i = 0; i < steps; ++i)
        {
            const float mid = 0.5f * (lo + hi);

            if (attackValueAt (mid) <= level)
                lo = mid;
            else
                hi = mid;
        }

        const float vLo = attackValueAt (lo), vHi = attackValueAt (hi);
        // On a flat piece the two values are equal; lo is returned rather than dividing by zero.
        return vHi > vLo ? lo + (level - vLo) / (vHi - vLo) * (hi - lo) : lo;
    }

    if (state.stage == release)
    {
        const float from = state.releaseLevel;

        if (level >= 0.999f * from)
            return 0.0f;

        if (level <= 0.001f)
            return releaseMs;

        float lo = 0.0f, hi = releaseMs;

        for (int i = 0; i < steps; ++i)
        {
            const float mid = 0.5f * (lo + hi);

            // The release falls, so the comparison is the reverse of the one for the attack.
            if (releaseValueAt (mid, from) >= level)
                lo = mid;
            else
                hi = mid;
        }

        const float vLo = releaseValueAt (lo, from), vHi = releaseValueAt (hi, from);
        return vLo > vHi ? lo + (vLo - level) / (vLo - vHi) * (hi - lo) : lo;
    }

    return 0.0f;
}

//==============================================================================
void ADSRMod::trigger (ModState* state, bool hard)
{
    if (enabled && type != MOD)
    {
        // Makes this the state that later calls of retrigger(), noteOff() and reset() act on.
        if (state != nullptr && state != currentState.get())
            currentState = state;

        startAttack (hard, state);
        return;
    }

    // A modulator that is disabled or of type MOD stops the given state instead of starting it.
    if (state != nullptr)
    {
        state->active = false;
        state->position = 0.0f;
    }
}

void ADSRMod::retrigger (bool hard)
{
    if (enabled && type != MOD)
        startAttack (hard, nullptr);
}

void ADSRMod::startAttack (bool hard, ModState* state)
{
    auto* s = state != nullptr ? state : currentState.get();

    if (s == nullptr)
        return;

    // Must be set before positionForLevel(), which picks its curve by the stage.
    s->stage = attack;
    s->active = true;

    if (hard)
    {
        s->sampleCounter = 0;
        s->position = 0.0f;
        setCurrentValue (*s, 0.0f);
    }
    else
    {
        // A soft start goes on from the present level without a jump: at level 0.4, with a
        // straight attack of 100 ms, it begins about 40 ms in.
        s->position = positionForLevel (*s);
    }

    s->publishShown();
}

void ADSRMod::noteOff (bool withTail)
{
    auto* s = currentState.get();

    if (s == nullptr)
        return;

    if (withTail)
    {
        // A second note-off during the release must not start the fade again.
        if (s->stage != release)
        {
            s->releaseLevel = currentValueOf (*s);
            s->stage = release;
            s->position = 0.0f;
        }
    }
    else
    {
        setCurrentValue (*s, 0.0f);
        s->stage = idle;
        s->position = 0.0f;
        s->active = false;
    }

    s->publishShown();
}

void ADSRMod::reset()
{
    if (auto* s = currentState.get())
    {
        s->stage = idle;
        s->active = false;
        setCurrentValue (*s, 0.0f);
        s->position = 0.0f;
        s->publishShown();
    }

    sendChangeMessage();
}

float ADSRMod::getCurrentLevel() const
{
    auto s = getCurrentState();
    return s != nullptr ? juce::jlimit (0.0f, 1.0f, s->shown.level.load (std::memory_order_relaxed)) : 0.0f;
}

//==============================================================================
void ADSRMod::process (ModState& s)
{
    if (! enabled || type == MOD)
        return;

    // Another thread computing them now gives the same lengths; this block need not wait.
    {
        const juce::SpinLock::ScopedTryLockType stl (stageLock);

        if (stl.isLocked())
            computeStageLengths();
    }

    // Both are read once, so the whole block works with one threshold and one decay setting.
    const float level = s.inputLevel, threshold = triggerLevel.load();
    const bool withDecay = decayEnabled.load();
    lastInputLevel = level;

    // Only a level strictly above the threshold starts an attack, and only one strictly below it
    // starts a release; at exactly the threshold the envelope carries on as it is. A restart
    // during the release begins again from zero.
    if ((! s.active || s.stage == idle || s.stage == release) && level > threshold)
    {
        s.stage = attack;
        s.active = true;
        setCurrentValue (s, 0.0f);
        s.position = 0.0f;

        if (s.publish)
        {
            // If another thread holds the lock, currentState keeps its old value; the envelope in
            // s runs on all the same.
            const juce::ScopedTryLock stl (statesLock);

            if (stl.isLocked())
                currentState = &s;
        }
    }
    else if (s.active && (s.stage == attack || s.stage == decay || s.stage == sustain) && level < threshold)
    {
        s.stage = release;
        s.releaseLevel = currentValueOf (s);
        s.position = 0.0f;
    }

    const int n = juce::jmax (0, s.numSamples);

    // Storage only grows here, so later blocks of the same size or smaller need no resize.
    if (s.output.size() < n)
        s.output.resize (n);

    auto* out = s.output.getRawDataPointer();

    if (s.active)
    {
        // Milliseconds per sample, about 0.0227 at 44100 Hz.
        const float increment = 1000.0f / getEffectiveSampleRate();

        for (int i = 0; i < n; ++i)
        {
            s.position += increment;

            if (s.stage == attack && s.position >= attackMs)
            {
                // The overshoot carries into the next stage, so no time is lost at the change:
                // 10.02 ms into a 10 ms attack is 0.02 ms into the decay.
                s.position -= attackMs;
                // Without decay the level steps from the top of the attack straight to the sustain
                // level.
                s.stage = withDecay ? decay : sustain;
            }

            // Tested anew and not as an alternative to the attack: if the lengths shrink to 10 and
            // 5 ms while the attack is at 3000 ms, one sample passes through both stages to the
            // sustain.
            if (s.stage == decay && s.position >= decayMs)
            {
                s.position -= decayMs;
                s.stage = sustain;
            }

            if (s.stage == release && s.position >= releaseMs)
            {
                // The remaining samples of the block are then written as zero.
                s.stage = idle;
                s.active = false;
            }

            if (s.stage == idle)
                s.active = false;

            float v = 0.0f;

            if (s.active)
            {
                switch (s.stage)
                {
                    case attack:  v = attackValueAt (s.position); break;
                    case decay:   v = decayValueAt (s.position); break;
                    case sustain: v = sustainLevel; break;
                    case release: v = releaseValueAt (s.position, s.releaseLevel); break;
                    default:      break;
                }
            }

            out[i] = v;
        }
    }
    else
    {
        // An idle envelope is silent for the whole block; leaving the last block's samples in
        // place would play its tail again through per-sample links.
        juce::FloatVectorOperations::clear (out, n);
    }

    // Brings the stage into line for a state that was made inactive without a change of stage, as
    // trigger() can do.
    if (! s.active)
        s.stage = idle;

    publishValue (s);
}

//==============================================================================
void ADSRMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    if (! tree.isValid())
        return;

    for (auto* p : { attackParam.get(), decayParam.get(), releaseParam.get(), attackSlopeParam.get(),
                     decaySlopeParam.get(), releaseSlopeParam.get(), range.get(), sync.get(), sustainParam.get() })
        p->loadState (tree);

    // The sustain control always works in percent; a level stored in decibels is carried over.
    const bool storedInDecibels = sustainParam->getUnits() == "dB";
    // Units and value must be read before the calls below switch the control to percent. A stored
    // -6 dB becomes about 50.1 %.
    const float stored = sustainParam->getCurrentValue();
    const float percent = storedInDecibels ? (stored > -100.0f ? 100.0f * juce::jlimit (0.0f, 1.0f, std::pow (10.0f, stored * 0.05f)) : 0.0f)
                                           : juce::jlimit (0.0f, 100.0f, stored);

    sustainParam->setUnits ("%");
    sustainParam->setRange (0.0f, 100.0f);
    sustainParam->setCurrentRange (0.0f, 100.0f);
    // Set last, so that the percentage is taken against the units and range just put in place.
    sustainParam->setValueInUnits (percent);

    triggerLevel = StateValues::readFloat (tree, "triggerLevel", triggerLevel.load());
    // Recomputes at once, so the loaded lengths do not wait for the next block or change message.
    updateStageLengths();
}

void ADSRMod::saveState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    for (auto* p : { attackParam.get(), decayParam.get(), sustainParam.get(), releaseParam.get(), attackSlopeParam.get(),
                     decaySlopeParam.get(), releaseSlopeParam.get(), range.get(), sync.get() })
        p->saveState (tree);

    // The property name must match the one loadState() reads.
    tree.setProperty ("triggerLevel", triggerLevel.load(), nullptr);
}
