/*
 * Plays a table of values in -1..1 as a looping modulation signal. Only the entry at the start of
 * each step holds a drawn value; regenerate computes the entries between them from the step,
 * shape, skew, destination and amount parameters. Drawing, loading and parameter changes end in
 * regenerate, while process turns the play head or a sample counter into a phase and reads the
 * table there. tableLock guards the table: the editing side waits for it, process only tries it.
 * Helpers that take no lock themselves, readTable and stepIndexOfLocked, need the caller to hold
 * it.
 */
#include "modulation/SeqMod.h"
#include "modulation/MeasureLength.h"
#include "modulation/StateValues.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"

#include <cmath>

namespace
{
    std::unique_ptr<MidiParam> makeParam (const char* name, float min, float max, const char* units = "")
    {
        auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (min, max));
        p->setUnits (units);
        return p;
    }

    std::unique_ptr<MidiParam> makeWholeParam (const char* name, float min, float max)
    {
        auto p = makeParam (name, min, max);
        p->getValueObject()->isInteger = true;
        return p;
    }


    /** x modulo m in 0..m, also for negative x. */
    double wrap (double x, double m)
    {
        // std::fmod keeps the sign of x, so wrap (-1, 8) first gives -1 and then 7.
        const double r = std::fmod (x, m);
        return r < 0.0 ? r + m : r;
    }

    float toTableValue (double v)
    {
        // NaN and infinity become 0, so a bad number from a file or a curve formula never reaches
        // the output.
        return std::isfinite (v) ? (float) juce::jlimit (-1.0, 1.0, v) : 0.0f;
    }
}

//==============================================================================
SeqMod::SeqMod()
{
    autoData.insertMultiple (0, 0.0f, defaultTableSize);

    steps = makeWholeParam ("Steps", 4.0f, 64.0f);
    steps->setSkewForCentre (16.0);
    steps->setDefaultValue (16.0f, false);
    steps->setValueInUnits (16.0f);

    shape = makeWholeParam ("Shape", 1.0f, 4.0f);
    shape->setDefaultValue (1.0f, false);
    shape->setNormalisedValue (1.0f, false);
    shape->setValueNames ({ "linear", "bezier", "quad", "exp" }, 1);

    skew = makeParam ("Skew", -100.0f, 100.0f, "%");
    skew->setDefaultValue (0.0f, false);
    skew->setValueInUnits (0.0f);

    dest = makeWholeParam ("Dest", 1.0f, 5.0f);
    dest->setDefaultValue (0.0f, true);
    dest->setNormalisedValue (1.0f, false);
    dest->setValueNames ({ "next", "prev", "max", "min", "zero" }, 1);

    amt = makeParam ("Amt", 0.0f, 100.0f, "%");
    amt->setDefaultValue (100.0f, false);
    amt->setValueInUnits (100.0f);

    length = MeasureLength::makeLengthParam();

    setType (SEQ);
    createOwnState();
    regenerate();

    // Change listeners belong to the message thread; the modulator may be built elsewhere.
    juce::WeakReference<SeqMod> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* mod = weakThis.get())
            mod->listenToParameters();
    });
}

SeqMod::~SeqMod()
{
    // Cleared first, so a listenToParameters call still waiting in the message queue finds null.
    masterReference.clear();

    steps.reset();
    shape.reset();
    skew.reset();
    dest.reset();
    amt.reset();
    length.reset();
}

void SeqMod::listenToParameters()
{
    // Length, range and sync are left out because they do not shape the table: phaseOf and process
    // read them afresh on each call.
    for (auto* p : { steps.get(), shape.get(), skew.get(), amt.get(), dest.get() })
        p->addChangeListener (this);
}

void SeqMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    regenerate();
}

//==============================================================================
int SeqMod::getTableSize() const
{
    const juce::ScopedLock sl (tableLock);
    return autoData.size();
}

float SeqMod::getEntry (int index) const
{
    const juce::ScopedLock sl (tableLock);
    return autoData[index];
}

juce::Array<float> SeqMod::getTable() const
{
    const juce::ScopedLock sl (tableLock);
    return autoData;
}

int SeqMod::stepIndexOf (float phase) const
{
    const juce::ScopedLock sl (tableLock);
    return stepIndexOfLocked (phase);
}

int SeqMod::stepIndexOfLocked (double phase) const
{
    const int n = autoData.size();

    if (n <= 0 || ! std::isfinite (phase))
        return 0;

    // Rounds the phase down to its step and returns that step's first table index. With 16 steps
    // and 256 entries, a phase of 0.3 has a remainder of 0.05, so the start is 0.25 and the index
    // 64.
    const double w = 1.0 / juce::jmax (1.0, (double) steps->getCurrentValue());
    const double r = std::fmod (phase, w);
    // A phase on a step boundary can leave a remainder just under w instead of 0: with 10 steps, a
    // double 0.3 leaves about 0.1. Subtracting that would land one step too early.
    const double start = phase - (std::abs (r - w) < 0.00001 ? 0.0 : r);
    const auto index = (juce::int64) (start * n);

    // The double modulo brings phase 1.0 back to index 0 and turns a negative index into one
    // counted from the end.
    return (int) (((index % n) + n) % n);
}

float SeqMod::readTable (double phase) const
{
    const int n = autoData.size();

    if (n <= 0)
        return 0.0f;

    // Interpolates between neighbouring entries, with the end of the table joined to its start.
    // With 256 entries, phase 0.998 gives c = 255.488, which mixes 51.2 % of entry 255 with 48.8 %
    // of entry 0.
    const double c = n * phase;
    const double lower = std::floor (c);
    const int a = (int) wrap (lower, n);
    const int b = (int) wrap (std::ceil (c), n);
    const double v = autoData.getUnchecked (a) + (autoData.getUnchecked (b) - autoData.getUnchecked (a)) * (c - lower);

    return toTableValue (v);
}

//==============================================================================
float SeqMod::phaseOf (const ModState& state) const
{
    const double len = juce::jmax (1.0 / 64.0, (double) length->getCurrentValue());
    const auto* sd = shared.get();
    double phase = 0.0;

    if (sync->getNormalisedValue() != 0.0f)
    {
        const double ppq = sd != nullptr ? sd->playHead.getCurrentPosition().getPpqPosition().orFallback (0.0) : 0.0;
        // A quarter of the ppq position counts in units of four quarter notes, as does the length
        // here. At ppq 6 and length 2 this is 1.5 / 2, a phase of 0.75.
        phase = std::isfinite (ppq) ? wrap (ppq * 0.25, len) / len : 0.0;
    }
    else
    {
        const double rate = sd != nullptr ? (double) sd->getSampleRate() : 0.0;

        if (rate > 0.0)
        {
            const auto position = sd->playHead.getCurrentPosition();
            double bpm = position.getBpm().orFallback (120.0);
            // Written as a negation so that NaN is caught along with zero and negative tempos.
            if (! (bpm > 0.0))
                bpm = 120.0;

            const int numerator = juce::jmax (1, position.getTimeSignature() ? position.getTimeSignature()->numerator : 4);
            // In 4/4 at 120 bpm and 48000 Hz, a length of 1 lasts 4 * 48000 * 60 / 120 = 96000
            // samples, so a counter at 24000 means phase 0.25.
            const double loopSamples = numerator * rate * 60.0 / bpm * len;

            if (loopSamples > 0.0 && std::isfinite (loopSamples))
                phase = wrap ((double) state.sampleCounter, loopSamples) / loopSamples;
        }
    }

    return (float) juce::jlimit (0.0, 1.0, phase);
}

float SeqMod::getPhase() const
{
    auto s = getCurrentState();
    return s != nullptr ? phaseOf (*s) : 0.0f;
}

float SeqMod::getValueAt (float phase) const
{
    const juce::ScopedLock sl (tableLock);
    return readTable (juce::jlimit (0.0f, 1.0f, std::isfinite (phase) ? phase : 0.0f));
}

//==============================================================================
void SeqMod::process (ModState& s)
{
    if (! enabled || type == MOD)
        return;

    const int n = juce::jmax (0, s.numSamples);

    // The last value of the previous block, held while the table is being edited.
    const int previousEnd = juce::jmin (n, s.output.size());
    // Has to be read before the loop overwrites the buffer.
    const float held = previousEnd > 0 ? s.output.getUnchecked (previousEnd - 1) : 0.0f;

    if (s.output.size() < n)
        s.output.resize (n);

    auto* out = s.output.getRawDataPointer();
    const bool bipolar = range->getNormalisedValue() != 0.0f;
    const bool freeRunning = sync->getNormalisedValue() == 0.0f;

    // The panel edits the table on the message thread; the audio never waits for it.
    const juce::ScopedTryLock stl (tableLock);

    for (int i = 0; i < n; ++i)
    {
        float v = held;

        if (stl.isLocked())
        {
            v = readTable (phaseOf (s));

            // Maps -1..1 to 0..1, so -0.5 becomes 0.25. The held value skips this because it was
            // mapped when it was written.
            if (! bipolar)
                v = juce::jlimit (0.0f, 1.0f, (v + 1.0f) * 0.5f);
        }

        out[i] = v;

        if (freeRunning)
            ++s.sampleCounter;
    }

    s.position = phaseOf (s);
    publishValue (s);
}

//==============================================================================
void SeqMod::setDrawInterpolate (bool shouldInterpolate)
{
    drawInterpolate = shouldInterpolate;

    // Forgets the last point, so the next stroke does not get joined to the end of this one.
    if (! shouldInterpolate)
        lastDrawIndex = -1;
}

void SeqMod::fill (float value)
{
    const juce::ScopedLock sl (tableLock);
    // Makes the whole table flat without calling regenerate. The next regenerate bends the entries
    // between the step starts again, towards whatever the destination parameter says.
    juce::FloatVectorOperations::fill (autoData.getRawDataPointer(), toTableValue (value), autoData.size());
}

void SeqMod::setValueAt (float phase, float value)
{
    const juce::ScopedLock sl (tableLock);
    const int n = autoData.size();

    if (n <= 0)
        return;

    value = toTableValue (value);
    const int i = stepIndexOfLocked (phase);

    // The last index is checked against the present size, since it is used to read the table
    // directly.
    if (drawInterpolate && juce::isPositiveAndBelow (lastDrawIndex, n) && lastDrawIndex != i)
    {
        // Fill the steps the pointer jumped over, the short way round the loop.
        const int last = lastDrawIndex;
        const int d = std::abs (last - i);
        const int shortDistance = d * 2 <= n ? d : n - d;
        const bool backwards = d * 2 <= n && i < last;
        const float from = autoData.getUnchecked (last);

        int g = last;

        for (int k = 0; g != i && k <= n; ++k)
        {
            const int r = stepIndexOfLocked ((double) g / n);

            // Both ends of the stroke are left alone: the old point keeps its value and the new
            // one is written after the loop. A step in between is written once for each of its
            // entries visited, so the last visit decides its value.
            if (r != last && r != i)
            {
                const float t = (float) k / (float) shortDistance;

                if (t < 0.0f || t > 1.0f)
                    break;

                autoData.setUnchecked (r, from + (value - from) * t);
            }

            g = backwards ? (g + n - 1) % n : (g + 1) % n;
        }
    }

    autoData.setUnchecked (i, value);
    lastDrawIndex = i;
    // Only step starts were written, so the curves between them are still the old ones. The lock
    // is held here and taken again inside, which works because juce::CriticalSection is
    // re-entrant.
    regenerate();
}

//==============================================================================
void SeqMod::regenerate()
{
    const juce::ScopedLock sl (tableLock);
    const int n = autoData.size();

    if (n <= 0)
        return;

    const double w = 1.0 / juce::jmax (1.0, (double) steps->getCurrentValue());
    const double skewPercent = skew->getCurrentValue();
    const double skewNormalised = skew->getNormalisedValue();
    const double amount = amt->getCurrentValue();

    destMode = (int) dest->getCurrentValue();
    shapeMode = (int) shape->getCurrentValue();

    auto entry = [this, n] (int index) { return juce::isPositiveAndBelow (index, n) ? (double) autoData.getUnchecked (index) : 0.0; };

    // Reads step starts and writes only the other entries, so running it again with the same
    // settings gives the same table, and the drawn values survive changes of shape.
    for (int d = 0; d < n; ++d)
    {
        const double x = (double) d / n;
        const double e = x - std::fmod (x, w);
        const double p = std::fmod (e - w + 1.0, 1.0);

        const int a = stepIndexOfLocked (e);
        const int b = stepIndexOfLocked (e + w);
        const int q = stepIndexOfLocked (p);

        // The test on b matters when steps do not divide the table evenly. With 10 steps and 256
        // entries, the step at 0.3 starts at 76.8, cut to 76, yet entry 76 has phase 0.297 and
        // still counts as part of the step before. Equal a and b would also make the division
        // below one by zero.
        if (a == d || b == d || b == a)
            continue;

        const double h = entry (a);
        double l = entry (b);
        // The last step's next start is index 0, which counts as n here so that t still runs from
        // 0 towards 1.
        const double t = (double) (d - a) / (double) ((b == 0 ? n : b) - a);

        switch (destMode)
        {
            case 1:  break;
            case 2:  l = entry (q); break;
            case 3:  l = 1.0; break;
            case 4:  l = -1.0; break;
            case 5:  l = 0.0; break;
            default: break;
        }

        // Pulls the target towards the step's own value; at 0 % both are equal and the step is
        // flat. From 0.5 to a next value of -0.5, 50 % gives a target of 0.
        if (amount != 100.0)
            l = amount / 100.0 * (l - h) + h;

        const double c = juce::jlimit (0.0, 1.0, t);
        double u = 0.0;

        switch (shapeMode)
        {
            case 1:
                // Skew scales the slope: at 0 the line meets the target at the step's end, at -50
                // it is flat, and at 100 it is three times as steep and runs past the target until
                // toTableValue limits it.
                u = h + t * (1.0 + skewPercent / 50.0) * (l - h);
                break;

            case 2:
                // A quadratic Bezier curve whose control value moves from -0.1 to 1.1 with the
                // skew. At a normalised skew of 0.5 it is 0.5 and the formula reduces to c, a
                // straight line.
                u = ((1.2 * skewNormalised - 0.1) * 2.0 * c * (1.0 - c) + c * c) * (l - h) + h;
                break;

            case 3:
            {
                const double v = 1.2 * skewNormalised - 0.1;
                const double rising = 2.0 * v * c * (1.0 - c) + c * c;
                const double falling = 2.0 * (1.0 - v) * c * (1.0 - c) + c * c;
                // Fades from one curve to its counterpart with the mirrored control value, which
                // bends the two halves of the step in opposite ways.
                u = (rising * (1.0 - t) + falling * t) * (l - h) + h;
                break;
            }

            case 4:
                // The exponent runs from 0.25 to 4. Below 1 the value leaves the step's start
                // quickly, above 1 it stays near it and moves late.
                u = std::pow (t, 3.75 * skewNormalised + 0.25) * (l - h) + h;
                break;

            default:
                u = 0.0;
                break;
        }

        autoData.setUnchecked (d, toTableValue (u));
    }
}

//==============================================================================
void SeqMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    if (! tree.isValid() || juce::Thread::currentThreadShouldExit())
        return;

    for (auto* p : { steps.get(), shape.get(), skew.get(), dest.get(), amt.get(), range.get(), sync.get() })
        p->loadState (tree);

    // Older sessions call the loop length "Len".
    if (! tree.getChildWithName ("Length").isValid())
    {
        auto legacy = tree.getChildWithName ("Len");

        if (legacy.isValid())
        {
            juce::ValueTree node ("Length");
            node.copyPropertiesFrom (legacy, nullptr);
            // A ValueTree is a handle to shared data, so the caller's tree gains this child too.
            // It must be in place before loadLength reads the tree.
            tree.appendChild (node, nullptr);
        }
    }

    MeasureLength::loadLength (*length, tree);

    juce::Array<float> values;
    const auto& data = tree.getProperty ("autoData");

    auto add = [&values] (const juce::var& v)
    {
        double x = 0.0;
        // An unreadable entry becomes 0 instead of being dropped, so the entries after it keep
        // their positions.
        values.add (StateValues::toNumber (v, x) ? toTableValue (x) : 0.0f);
    };

    if (auto* array = data.getArray())
    {
        for (const auto& v : *array)
            add (v);
    }
    else if (data.isString())
    {
        for (const auto& token : juce::StringArray::fromTokens (data.toString(), " \t\r\n", {}))
            if (token.isNotEmpty())
                add (token);
    }

    {
        const juce::ScopedLock sl (tableLock);

        // An empty stored table would leave no steps to play; it zeroes the table instead.
        if (values.isEmpty())
            juce::FloatVectorOperations::clear (autoData.getRawDataPointer(), autoData.size());
        else
            autoData.swapWith (values);

        lastDrawIndex = -1;
    }

    // Comes after the parameters are loaded, because the stored entries between step starts are
    // computed anew from them.
    regenerate();
}

void SeqMod::saveState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    for (auto* p : { steps.get(), shape.get(), skew.get(), dest.get(), amt.get(), length.get(), range.get(), sync.get() })
        p->saveState (tree);

    juce::StringArray tokens;

    {
        const juce::ScopedLock sl (tableLock);

        for (auto v : autoData)
        {
            // Rounded first, so a tiny negative value is not written as "-0.0000".
            const double rounded = std::round ((double) v * 10000.0) / 10000.0;
            tokens.add (juce::String (rounded == 0.0 ? 0.0 : rounded, 4));
        }
    }

    tree.setProperty ("autoData", tokens.joinIntoString (" "), nullptr);
}
