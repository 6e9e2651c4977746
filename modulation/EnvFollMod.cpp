/*
 * Follows the loudness of the input and turns it into a 0..1 modulation signal. process() converts
 * each sample to decibels, scales it into the range between envRangeMin and envRangeMax, holds
 * peaks for a while and then smooths the result with separate attack and release speeds. The
 * smoothed value, the held target and the hold counter live in the ModState, so the envelope runs
 * on across block borders.
 */
#include "modulation/EnvFollMod.h"
#include "modulation/StateValues.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"

#include <cmath>

namespace
{
    /** A parameter shown under a short label and stored under its own key. */
    std::unique_ptr<MidiParam> makeParam (const juce::String& name, const juce::String& label, const juce::String& key,
                                          const juce::String& units, float min, float max, double skew,
                                          float defaultNormalised)
    {
        auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (min, max));
        // The key is set apart from the label because both slopes are labelled "slope" and would
        // otherwise share one stored entry.
        p->setIdentifierFromName (key);
        p->setName (label);
        p->setCurrentRange (min, max);
        p->setUnits (units);

        if (skew != 1.0)
            p->setSkew (skew);

        p->setDefaultValue (defaultNormalised, true);
        return p;
    }

    // The share of the remaining distance covered per sample: 1 ms at 44100 Hz gives about 0.0224,
    // which covers some 63% of a step in that millisecond. Times up to 0.01 ms return 1, an
    // immediate jump, which also avoids dividing by zero.
    float coefficientFor (float milliseconds, float sampleRate)
    {
        if (milliseconds <= 0.01f)
            return 1.0f;

        return 1.0f - std::exp (-1.0f / (milliseconds * sampleRate * 0.001f));
    }
}

EnvFollMod::EnvFollMod()
{
    attack       = makeParam ("Attack", "A", "A", "ms", 0.1f, 6000.0f, 0.3, 0.05f);
    release      = makeParam ("Release", "R", "R", "ms", 1.0f, 5000.0f, 0.3, 0.3f);
    attackSlope  = makeParam ("Attack Slope", "slope", attackSlopeKey, "%", -100.0f, 100.0f, 1.0, 0.3f);
    releaseSlope = makeParam ("Release Slope", "slope", releaseSlopeKey, "%", -100.0f, 100.0f, 1.0, 0.7f);
    hold         = makeParam ("Hold", "hold", "hold", "ms", 0.1f, 100.0f, 0.3, 0.05f);

    attack->setNormalisedValue (0.3f, true);
    release->setValueInUnits (500.0f);
    attackSlope->setNormalisedValue (0.5f, true);
    releaseSlope->setNormalisedValue (0.5f, true);
    hold->setNormalisedValue (0.3f, true);

    createOwnState();
    setType (ENV);
}

EnvFollMod::~EnvFollMod()
{
    // Cleared before the parameters go, so that weak references no longer reach this object.
    masterReference.clear();
    attack.reset();
    release.reset();
    attackSlope.reset();
    releaseSlope.reset();
    hold.reset();
}

//==============================================================================
void EnvFollMod::process (ModState& state)
{
    if (! enabled || type == MOD)
        return;

    float a = state.phase;
    float b = state.heldTarget;
    int held = (int) state.holdCounter;

    const float sr = shared->getSampleRate();

    if (! (sr > 0.0f))
        return;

    const float ka = coefficientFor (attack->getCurrentValue(), sr);
    const float kr = coefficientFor (release->getCurrentValue(), sr);
    // In samples: 10 ms at 44100 Hz is 441.
    const int holdLength = (int) (hold->getCurrentValue() * sr * 0.001f);

    const float lo = envRangeMin.load(), hi = envRangeMax.load();
    const float span = hi - lo;

    const int n = juce::jmax (0, state.numSamples);

    if (state.output.size() < n)
        state.output.resize (n);

    auto* out = state.output.getRawDataPointer();
    const int numInputs = state.input.size();

    for (int i = 0; i < n; ++i)
    {
        const float x = i < numInputs ? state.input.getUnchecked (i) : state.inputLevel;
        // Silence and non-finite samples count as the -100 dB floor, which keeps infinities and
        // NaN out of the envelope. An input of 0.1 is -20 dB, and in a range of -60..0 that gives
        // a target of 40 / 60, about 0.67.
        const float level = x == 0.0f || ! std::isfinite (x) ? -100.0f
                                                             : juce::jmax (-100.0f, 20.0f * std::log10 (std::abs (x)));

        // An empty range is a threshold: at or above it is full scale.
        float t = span != 0.0f ? juce::jlimit (0.0f, 1.0f, (level - lo) / span)
                               : (level >= hi ? 1.0f : 0.0f);

        // A level that rises or stays level refills the counter, so the full hold begins at the
        // first drop. While it counts down the old target stands in for the lower one.
        if (t >= b)
            held = holdLength;
        else if (held > 0)
        {
            --held;
            t = b;
        }

        a = juce::jlimit (0.0f, 1.0f, a + (t - a) * (t > a ? ka : kr));
        out[i] = a;
        b = t;
    }

    state.phase = a;
    state.heldTarget = b;
    state.holdCounter = (float) held;
    publishValue (state);
}

//==============================================================================
void EnvFollMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    if (! tree.isValid())
        return;

    // Sessions written before the two slopes had keys of their own kept one "slope" child, which
    // held the release slope (it was written last). The attack slope's value was lost there.
    const auto legacySlope = tree.getChildWithName (legacySlopeKey);

    if (! tree.getChildWithName (releaseSlopeKey).isValid() && legacySlope.isValid())
    {
        juce::ValueTree renamed (releaseSlopeKey);
        // A tree's type is fixed once it is made, so the old child is copied into one with the new
        // key. The wrapper is there because loadState() takes the parent tree.
        renamed.copyPropertiesAndChildrenFrom (legacySlope, nullptr);
        juce::ValueTree wrapper ("legacy");
        wrapper.appendChild (renamed, nullptr);
        releaseSlope->loadState (wrapper);
    }
    else
    {
        releaseSlope->loadState (tree);
    }

    for (auto* p : { attack.get(), release.get(), attackSlope.get(), hold.get(), range.get(), sync.get() })
        p->loadState (tree);

    // Each stored end pushes the other along if they cross: a stored minimum of -20 with a maximum
    // of -40 ends as -40 for both, which process() treats as a threshold.
    const float storedMin = StateValues::readFloat (tree, "envRange_min", -60.0f);
    envRangeMin.store (storedMin);

    if (envRangeMax.load() < storedMin)
        envRangeMax.store (storedMin);

    const float storedMax = StateValues::readFloat (tree, "envRange_max", 0.0f);
    envRangeMax.store (storedMax);

    if (envRangeMin.load() > storedMax)
        envRangeMin.store (storedMax);
}

void EnvFollMod::saveState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    for (auto* p : { attack.get(), release.get(), attackSlope.get(), releaseSlope.get(), hold.get(), range.get(), sync.get() })
        p->saveState (tree);

    tree.setProperty ("envRange_min", envRangeMin.load(), nullptr);
    tree.setProperty ("envRange_max", envRangeMax.load(), nullptr);
}
