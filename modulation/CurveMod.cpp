/*
 * Turns a drawn curve into blocks of modulation values. For each block process() either loops,
 * taking its place from phaseOf(), or runs a one-shot whose stage and elapsed milliseconds live in
 * the ModState and so carry over to the next block. trigger() and retrigger() restart the one-shot
 * by resetting that state. The curve's points are shared with the editor, so process() reads them
 * only while it holds the curve's lock. Changes of the parameters and the curve are passed on to
 * the modulator's own listeners.
 */
#include "modulation/CurveMod.h"
#include "modulation/MeasureLength.h"
#include "modulation/StateValues.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
    juce::Path loopOnIcon()
    {
        juce::Path p;
        p.addEllipse (0.0f, 4.0f, 8.0f, 8.0f);
        p.startNewSubPath (11.0f, 8.0f);  p.lineTo (18.0f, 8.0f);
        p.startNewSubPath (14.0f, 4.0f);  p.lineTo (19.0f, 8.0f);
        p.startNewSubPath (14.0f, 12.0f); p.lineTo (19.0f, 8.0f);
        return p;
    }

    // Unlike fmod alone, the result is not negative: -0.25 wrapped by 1 gives 0.75, so a song
    // position before zero still falls inside the loop.
    double wrap (double x, double m)
    {
        const double r = std::fmod (x, m);
        return r < 0.0 ? r + m : r;
    }

    // Falls back to 120 when there is no shared data or no host tempo, or when the tempo is zero,
    // negative or not finite, because the callers divide by the result.
    double tempoOf (const MySharedData* sd)
    {
        const double bpm = sd != nullptr ? sd->playHead.getCurrentPosition().getBpm().orFallback (120.0) : 120.0;
        return bpm > 0.0 && std::isfinite (bpm) ? bpm : 120.0;
    }

    int numeratorOf (const MySharedData* sd)
    {
        const int n = sd != nullptr ? sd->playHead.getTimeSigNumerator() : 4;
        return n > 0 ? n : 4;
    }
}

//==============================================================================
CurveMod::CurveMod()
{
    length = MeasureLength::makeLengthParam();

    juce::Path offIcon;
    if (auto* styleSheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        offIcon = styleSheet->getIcon (StyleSheet::IconRole::curveLoopOn);

    loopMode->getValueObject()->setIcons (loopOnIcon(), offIcon);
    loopMode->getValueObject()->setColour (juce::Colour (0xff9acd32), true);

    setType (CURVE);
    createOwnState();

    // Change listeners belong to the message thread; the modulator may be built elsewhere.
    juce::WeakReference<CurveMod> weakThis (this);
    // The weak reference turns null if the modulator dies before the message runs, and the
    // callback then does nothing.
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* mod = weakThis.get())
            mod->listenToSources();
    });
}

CurveMod::~CurveMod()
{
    // Cleared first, so that weak references read null before the members are torn down.
    masterReference.clear();

    // The base's parameters outlive this part of the object.
    for (auto* p : { sync.get(), range.get(), loopMode.get() })
        if (p != nullptr)
            p->removeChangeListener (this);

    curve.removeChangeListener (this);
    length.reset();
}

void CurveMod::listenToSources()
{
    for (auto* p : { length.get(), loopMode.get(), sync.get(), range.get() })
        p->addChangeListener (this);

    curve.addChangeListener (this);
}

void CurveMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

//==============================================================================
bool CurveMod::isLooping() const
{
    return loopMode->getCurrentValue() > 0.5f;
}

float CurveMod::mapValue (float c) const
{
    return range->getCurrentValue() > 0.5f ? 2.0f * c - 1.0f : c;
}

float CurveMod::getDurationMs() const
{
    const auto* sd = shared.get();
    // One measure of 4 beats at 120 bpm lasts 1 * 4 * 60000 / 120 = 2000 ms. Lengths below 1/64
    // measure count as 1/64.
    const double measures = juce::jmax (1.0 / 64.0, (double) length->getCurrentValue());
    return (float) (measures * numeratorOf (sd) * 60000.0 / tempoOf (sd));
}

float CurveMod::phaseOf (const ModState& state) const
{
    const auto* sd = shared.get();
    const double measures = juce::jmax (1.0 / 64.0, (double) length->getCurrentValue());
    double phase = 0.0;

    if (sync->getNormalisedValue() != 0.0f)
    {
        const double ppq = sd != nullptr ? sd->playHead.getCurrentPosition().getPpqPosition().orFallback (0.0) : 0.0;
        // With a length of 2 measures, ppq 6 is measure 1.5 and gives phase 0.75.
        phase = std::isfinite (ppq) ? wrap (ppq * 0.25, measures) / measures : 0.0;
    }
    else if (isLooping())
    {
        const double rate = sd != nullptr ? (double) sd->getSampleRate() : 0.0;

        if (rate > 0.0)
        {
            // One measure of 4 beats at 44100 Hz and 120 bpm is 88200 samples, so a counter of
            // 110250 gives phase 0.25.
            const double loopSamples = numeratorOf (sd) * rate * 60.0 / tempoOf (sd) * measures;

            if (loopSamples > 0.0 && std::isfinite (loopSamples))
                phase = wrap ((double) state.sampleCounter, loopSamples) / loopSamples;
        }
    }
    else
    {
        const double duration = getDurationMs();
        phase = duration > 0.0 ? state.position / duration : 0.0;
    }

    return (float) juce::jlimit (0.0, 1.0, std::isfinite (phase) ? phase : 0.0);
}

float CurveMod::getPhase() const
{
    auto s = getCurrentState();
    return s != nullptr ? phaseOf (*s) : 0.0f;
}

//==============================================================================
void CurveMod::trigger (ModState* state, bool)
{
    if (state != nullptr && state != currentState.get())
        currentState = state;

    auto* s = state != nullptr ? state : currentState.get();

    // A loop takes its place from the song or the sample counter, so there is nothing to rewind.
    if (s == nullptr || isLooping())
        return;

    s->position = 0.0f;
    s->active = true;
    s->stage = running;
}

void CurveMod::retrigger (bool hard)
{
    if (currentState != nullptr)
        trigger (currentState.get(), hard);
}

void CurveMod::process (ModState& s)
{
    if (! enabled || type == MOD)
        return;

    const float level = s.inputLevel;
    lastInputLevel = level;

    float rate = shared != nullptr ? shared->getSampleRate() : 0.0f;
    if (! (rate > 0.0f))
        rate = 44100.0f;

    const int n = juce::jmax (0, s.numSamples);

    // The last value of the previous block, held while the editor has the points.
    const int previousEnd = juce::jmin (n, s.output.size());
    // Has to be read before the loops below overwrite the output; it is 0 when there is no earlier
    // output.
    const float held = previousEnd > 0 ? s.output.getUnchecked (previousEnd - 1) : 0.0f;

    // The editor changes the points on the message thread; the audio never waits for it.
    const juce::ScopedTryLock stl (curve.getLock());
    // Tried once per block and kept until the method returns, so a block is either all curve or
    // all held value.
    const bool canRead = stl.isLocked();

    // The held value was mapped when it was written, so it must not pass through mapValue() again.
    auto valueAt = [&] (float x) { return canRead ? mapValue (curve.getValueWhileLocked (x)) : held; };

    if (isLooping())
    {
        if (s.output.size() < n)
            s.output.resize (n);

        auto* out = s.output.getRawDataPointer();
        const bool counting = sync->getCurrentValue() != 1.0f;

        for (int i = 0; i < n; ++i)
        {
            out[i] = valueAt (phaseOf (s));

            if (counting)
                ++s.sampleCounter;
        }

        // A loop stores its phase 0..1 here, while the one-shot keeps milliseconds in the same
        // field.
        s.position = phaseOf (s);
        publishValue (s);
        return;
    }

    const float duration = getDurationMs();

    // A state handed over from another kind may carry stages this one does not have.
    if (s.stage < idle || s.stage > finished)
    {
        s.stage = idle;
        s.active = false;
    }

    if (s.stage == idle)
    {
        // Written as a negation so that a NaN level also stays idle.
        if (! (level > triggerLevel))
        {
            publishValue (s);
            return;
        }

        s.position = 0.0f;
        s.active = true;
        s.stage = running;

        if (s.publish)
        {
            // If the lock is taken, the audio goes on without waiting and this state is not made
            // current.
            const juce::ScopedTryLock sl (statesLock);

            if (sl.isLocked())
                currentState = &s;
        }
    }

    if (s.output.size() < n)
        s.output.resize (n);

    auto* out = s.output.getRawDataPointer();

    if (s.stage == running)
    {
        // Milliseconds per sample, about 0.0227 at 44100 Hz.
        const float increment = 1000.0f / rate;

        for (int i = 0; i < n; ++i)
        {
            float x = duration > 0.0f ? s.position / duration : 1.0f;

            // Once finished, the position stops advancing, so the rest of the block gets the end
            // value too. A zero duration lands here on the first sample.
            if (x >= 1.0f)
            {
                s.active = false;
                s.stage = finished;
                x = 1.0f;
            }

            out[i] = valueAt (x);

            if (s.active)
                s.position += increment;
        }

        s.position = juce::jmin (s.position, duration);
    }
    else
    {
        // With a trigger level of 0.5, a level staying at 0.7 holds the end value. A block at 0.4
        // still writes it but goes back to idle, and only then can a later 0.6 start a new pass.
        if (level <= triggerLevel)
        {
            s.stage = idle;
            s.active = false;
        }

        const float end = valueAt (1.0f);

        for (int i = 0; i < n; ++i)
            out[i] = end;

        s.position = duration;
    }

    publishValue (s);
}

//==============================================================================
void CurveMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    if (! tree.isValid())
        return;

    MeasureLength::loadLength (*length, tree);

    for (auto* p : { loopMode.get(), sync.get(), range.get() })
        p->loadState (tree);

    triggerLevel = StateValues::readFloat (tree, "triggerLevel", triggerLevel);

    // Without a "curve" child the present points stay as they are.
    auto curveTree = tree.getChildWithName ("curve");

    if (curveTree.isValid())
        curve.loadState (curveTree);
}

void CurveMod::saveState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    for (auto* p : { length.get(), loopMode.get(), sync.get(), range.get() })
        p->saveState (tree);

    tree.setProperty ("triggerLevel", triggerLevel, nullptr);

    // Saving into a tree saved before replaces its curve instead of adding a second one that the
    // loader would never read.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType ("curve"))
            tree.removeChild (i, nullptr);

    juce::ValueTree curveTree ("curve");
    curve.saveState (curveTree);
    tree.appendChild (curveTree, nullptr);
}
