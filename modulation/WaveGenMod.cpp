/*
 * Computes an LFO block by block. For each block process() hands the current parameter values to
 * the generator, then runs a phase of its own through the generator's table and writes the scaled
 * samples to the state's output. That phase is carried over in the state, or taken from the song
 * position when sync is on. Tempo units become hertz in getFrequencyHz(), which feeds both the
 * generator's increment and the loop's. Loading ends by renewing the generator's increment, since
 * the stored value or unit may differ.
 */
#include "modulation/WaveGenMod.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"

#include <cmath>

namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    constexpr float pi = juce::MathConstants<float>::pi;

    std::unique_ptr<MidiParam> makeParam (const juce::String& name, const juce::String& units,
                                          float min, float max, float defaultValue, bool defaultIsNormalised, float initial)
    {
        auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (min, max));
        p->setCurrentRange (min, max);
        p->setUnits (units);
        p->setDefaultValue (defaultValue, defaultIsNormalised);
        p->setValueInUnits (initial);
        return p;
    }

    bool isTempoUnits (const MidiParam& p)
    {
        // A parameter without a value object counts as being in hertz.
        if (auto* vo = p.getValueObject())
            return vo->getUnits() == "meas";

        return false;
    }
}

WaveGenMod::WaveGenMod()
    : generator (new WaveGenerator())
{
    freq = makeParam ("Freq", "Hz", 0.1f, 10.0f, 0.5f, true, 1.0f);
    // In the tempo range below, 0.24409449 is (0.5 - 1/64) / (2 - 1/64), the place of half a
    // measure within the range. Raising it to log(0.5) / log(0.24409449) gives 0.5, the middle of
    // the control.
    freq->setSkew (0.5);
    // Tempo units: 1/64 to 2 measures, half a measure in the middle of the control.
    freq->setRangeForMode (1, juce::NormalisableRange<float> (1.0f / 64.0f, 2.0f, 0.0f,
                                                              (float) (std::log (0.5) / std::log (0.24409449))), 0, false);
    // Set again because makeParam applied the 1 Hz before the skew and the tempo range were in
    // place.
    freq->setValueInUnits (1.0f);

    amp    = makeParam ("Amp", "%", 0.0f, 100.0f, 50.0f, false, 50.0f);
    offset = makeParam ("Offset", {}, 0.0f, 1.0f, 0.0f, false, 0.0f);
    phase  = makeParam ("Phase", juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")), -180.0f, 180.0f, 0.0f, false, 0.0f);
    skew   = makeParam ("Skew", "%", -100.0f, 100.0f, 0.0f, false, 0.0f);

    generator->refresh();

    createOwnState();
    setType (LFO);
}

WaveGenMod::~WaveGenMod()
{
    // Weak references are cleared first, so their holders see null before the parameters start to
    // go.
    masterReference.clear();
    freq.reset();
    amp.reset();
    offset.reset();
    phase.reset();
    skew.reset();
    generator = nullptr;
}

//==============================================================================
float WaveGenMod::getFrequencyHz() const
{
    const float value = freq->getCurrentValue();

    if (! isTempoUnits (*freq))
        return value;

    const auto position = shared->playHead.getCurrentPosition();
    double bpm = position.getBpm().orFallback (120.0);

    // The fallback covers only a missing tempo; this also catches zero, negative and infinite
    // values, and NaN, which fails bpm > 0.
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        bpm = 120.0;

    // At 120 bpm in 4/4 there are 120 / 240 = 0.5 measures a second, so a "Freq" of 0.5 measures
    // gives 1 Hz.
    int numerator = position.getTimeSignature() ? position.getTimeSignature()->numerator : 4;

    if (numerator <= 0)
        numerator = 4;

    // A zero length would be an infinite rate.
    return value > 0.0f ? (float) (bpm / (numerator * 60.0) / value) : 0.0f;
}

void WaveGenMod::updateFrequency()
{
    const float rate = shared->getSampleRate();

    if (! (rate > 0.0f))
        return;

    // Hertz become radians per sample: 1 Hz at 48000 samples a second is about 0.00013.
    generator->setFrequency (getFrequencyHz() / rate * twoPi);
}

void WaveGenMod::process (ModState& state)
{
    if (! enabled || type == MOD)
        return;

    updateFrequency();
    generator->setVolume (amp->getCurrentValue() / 100.0f);
    generator->setSkew (skew->getCurrentValue() / 100.0f);
    generator->setPhaseAngleTarget (phase->getCurrentValue() / 180.0f * pi);

    const float rate = shared->getSampleRate();

    if (! (rate > 0.0f))
        return;

    if (generator->getSampleRate() != rate)
        generator->setSampleRate (rate);

    const int n = juce::jmax (0, state.numSamples);

    // The buffer grows but is not shrunk here, so it can be longer than the block; only the first
    // n entries are rewritten.
    if (state.output.size() < n)
        state.output.resize (n);

    const float f = getFrequencyHz();
    // Keeping the increment below a full turn lets the loop wrap with a single subtraction.
    const float inc = std::fmod (f / rate * twoPi, twoPi);
    const float phaseOffset = phase->getCurrentValue() / 180.0f * pi;
    const float ampScale = amp->getCurrentValue() / 100.0f;
    // With "Amp" at 50 %, a wave value of 1 gives 0.25 bipolar and 0.5 unipolar, and -1 gives
    // -0.25 and 0.
    const float unipolarShift = range->getNormalisedValue() != 0.0f ? 0.0f : 1.0f;

    float u = state.phase;

    if (sync->getNormalisedValue() != 0.0f)
    {
        const auto position = shared->playHead.getCurrentPosition();
        const double ppq = position.getPpqPosition().orFallback (0.0);
        double bpm = position.getBpm().orFallback (120.0);

        if (! (bpm > 0.0) || ! std::isfinite (bpm))
            bpm = 120.0;

        // At 120 bpm and 1 Hz a cycle lasts 2 quarters, so ppq 5 is 2.5 cycles and the block
        // starts at pi. Using floor keeps the fraction positive before the song start: -0.25
        // cycles becomes 0.75.
        const double quartersPerCycle = f > 0.0f ? (bpm / 60.0) / (double) f : 1.0;
        const double cycles = std::isfinite (ppq) ? ppq / quartersPerCycle : 0.0;
        u = (float) (twoPi * (cycles - std::floor (cycles)));
    }

    // A NaN stored in the state would otherwise carry over into each later free-running block.
    if (! std::isfinite (u))
        u = 0.0f;

    auto table = generator->getCurrentTable();
    auto* out = state.output.getRawDataPointer();

    for (int i = 0; i < n; ++i)
    {
        // The offset can be as low as -pi, and fmod keeps the sign of its input, so a full turn is
        // added first.
        float a = u + phaseOffset + twoPi;
        a = std::fmod (a, twoPi);

        const float w = generator->valueAt (table.get(), a, 1.0f);
        out[i] = (w + unipolarShift) * 0.5f * ampScale;

        u += inc;

        if (u >= twoPi)
            u -= twoPi;
    }

    // The stored phase leaves out the "Phase" offset; including it would add the offset again with
    // each block.
    state.phase = u;
    state.sampleCounter += n;
    publishValue (state);

    // Only a state marked for publishing moves the displayed phase, which does include the offset.
    if (state.publish)
        generator->setDisplayPhase (std::fmod (u + phaseOffset + twoPi, twoPi));
}

//==============================================================================
void WaveGenMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    if (! tree.isValid())
        return;

    for (auto* p : { freq.get(), amp.get(), offset.get(), phase.get(), skew.get(), range.get(), sync.get() })
        p->loadState (tree);

    // Older sessions kept the generator's settings in a child of their own.
    const auto legacy = tree.getChildWithName ("WaveGenProcessor");
    generator->loadState (legacy.isValid() ? legacy : tree);

    // A stored unit other than hertz or measures would leave the rate undefined.
    if (auto* vo = freq->getValueObject())
        if (vo->getUnits() != "meas" && vo->getUnits() != "Hz")
            freq->setUnits ("Hz");

    updateFrequency();
}

void WaveGenMod::saveState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    for (auto* p : { freq.get(), amp.get(), skew.get(), phase.get(), offset.get(), range.get(), sync.get() })
        p->saveState (tree);

    // The generator writes straight into the same tree, the layout loadState reads when there is
    // no "WaveGenProcessor" child.
    generator->saveState (tree);
}
