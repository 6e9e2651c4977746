/*
 * Keeps one parameter's value with its ranges, units, snapping rules, colours and modulation, and
 * tells listeners when it changes. There are three range sets (plain, tempo, pitch); choosing a
 * tempo or pitch quantisation makes one active, swaps the units and then moves the value into that
 * set's current range. Snapping stands apart: snapValue only computes a result, and storing it is
 * up to whoever calls setValue. For per-sample modulation the order within a block matters:
 * preparePerSampleModulation clears the input, the modulation is written into it, and
 * computePerSampleValues then turns it into output values once.
 */
#include "framework/ParameterValueObject.h"

#include <cmath>
#include <limits>

namespace
{
    juce::var colourToVar (juce::Colour c)  { return juce::var ((int) c.getARGB()); }

    // Snapping works in whole numbers; keep huge or broken inputs inside int range.
    int toIntClamped (double x)
    {
        if (! std::isfinite (x))
            return 0;

        return (int) juce::jlimit (-1.0e9, 1.0e9, x);
    }

    // The nearest power of two in the logarithmic sense; 0 for 0.
    double nearestPowerOfTwo (double x)
    {
        if (x <= 0.0)
            return 0.0;

        // Rounding the exponent puts the border at the geometric middle: 5.6 has a log2 of 2.49
        // and gives 4, 5.7 has 2.51 and gives 8.
        return std::pow (2.0, std::round (std::log2 (x)));
    }
}

//==============================================================================
ParameterValueObject::ParameterValueObject()
{
    colourValues[0] = colourToVar (juce::Colour (0xffffffff));
    colourValues[1] = colourToVar (juce::Colour (0x00000000));
    colourValues[2] = colourToVar (juce::Colour (0xffffffff));
    colourValues[3] = colourToVar (juce::Colour (0x00000000));

    rangeSets[unquantisedSet].maxRange = juce::NormalisableRange<float> (0.0f, 1.0f);
    rangeSets[unquantisedSet].currentRange = rangeSets[unquantisedSet].maxRange;

    rangeSets[tempoSet].maxRange = juce::NormalisableRange<float> (0.015625f, 4.0f);
    rangeSets[tempoSet].currentRange = rangeSets[tempoSet].maxRange;
    rangeSets[tempoSet].units = "meas";

    rangeSets[pitchSet].maxRange = juce::NormalisableRange<float> (-24.0f, 24.0f);
    rangeSets[pitchSet].currentRange = rangeSets[pitchSet].maxRange;
    rangeSets[pitchSet].units = "semis";
}

ParameterValueObject::~ParameterValueObject()
{
    // Comes first, so that no queued handleAsyncUpdate can reach an object that is being
    // destroyed.
    cancelPendingUpdate();
    listeners.clear();
    masterReference.clear();
}

//==============================================================================
void ParameterValueObject::storeValue (float newValue)
{
    // gestureStarted raises the counter, so once the two match again the value has changed since
    // the latest gesture began.
    gestureCounterAtLastChange = gestureCounter.load();
    value = newValue;
    lastChangeTime = juce::Time::getMillisecondCounter();
}

void ParameterValueObject::notifyListeners()
{
    // Last to first, so a listener that removes itself does not make us skip another.
    for (int i = listeners.size(); --i >= 0;)
        if (auto* l = listeners[i])
            l->valueObjectChanged (this);
}

// Stores the number without snapping it or limiting it to a range. With notify set, the listeners
// run on the calling thread before this returns.
void ParameterValueObject::setValue (float newValue, bool notify)
{
    // Tiny values are stored as exact zero before the comparison, so re-storing zero stays silent.
    if (std::abs (newValue) <= 1.0e-8f)
        newValue = 0.0f;

    if (newValue == value)
        return;

    storeValue (newValue);

    if (notify)
        notifyListeners();
}

void ParameterValueObject::handleAsyncUpdate()
{
    notifyListeners();
}

//==============================================================================
void ParameterValueObject::setRange (float min, float max)
{
    // Only the ends change; the skew stays. The value may now lie outside the range, and
    // clampIntoCurrentRange is left to the quantisation setters.
    auto& set = rangeSets[activeRangeSet];
    set.maxRange.start = min;
    set.maxRange.end = max;
    set.currentRange.start = min;
    set.currentRange.end = max;
}

void ParameterValueObject::setCurrentRange (float min, float max)
{
    auto& set = rangeSets[activeRangeSet];
    set.currentRange.start = min;
    set.currentRange.end = max;
}

void ParameterValueObject::resetCurrentRange()
{
    auto& set = rangeSets[activeRangeSet];
    set.currentRange = set.maxRange;
}

void ParameterValueObject::setSkew (double skew)
{
    rangeSets[activeRangeSet].maxRange.skew = (float) skew;
}

// Prepares a set without making it active; setQuantization and setPitchQuantization do that.
// baseKey and baseKeySelectable count for mode 2 only, and modes other than 0 to 2 change nothing.
void ParameterValueObject::setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable)
{
    switch (mode)
    {
        case 0:
            rangeSets[unquantisedSet].maxRange = range;
            rangeSets[unquantisedSet].currentRange = range;
            break;

        case 1:
            rangeSets[tempoSet].enabled = true;
            rangeSets[tempoSet].units = "meas";
            rangeSets[tempoSet].maxRange = range;
            rangeSets[tempoSet].currentRange = range;
            break;

        case 2:
            rangeSets[pitchSet].enabled = true;
            rangeSets[pitchSet].units = "semis";
            rangeSets[pitchSet].maxRange = range;
            rangeSets[pitchSet].currentRange = range;
            rangeSets[pitchSet].baseKey = baseKey;
            rangeSets[pitchSet].baseKeySelectable = baseKeySelectable;
            break;

        default:
            break;
    }
}

int ParameterValueObject::getDefaultSetIndex() const noexcept
{
    if (tempoQuantization != 0)
        return tempoSet;

    return pitchMask == 1 ? unquantisedSet : pitchSet;
}

float ParameterValueObject::getDefaultValue() const noexcept
{
    return rangeSets[getDefaultSetIndex()].defaultValue;
}

void ParameterValueObject::setDefaultValue (float newDefault, bool isNormalised)
{
    if (! isNormalised)
    {
        // Linear on purpose: the skew is applied when the default is used.
        const auto& r = rangeSets[activeRangeSet].maxRange;
        // For a range of -24 to 24, a default of 12 becomes 36 / 48 = 0.75; a range without width
        // gives 0.
        const auto span = r.end - r.start;
        newDefault = span != 0.0f ? (newDefault - r.start) / span : 0.0f;
    }

    rangeSets[getDefaultSetIndex()].defaultValue = newDefault;
}

//==============================================================================
void ParameterValueObject::setUnits (const juce::String& newUnits)
{
    if (newUnits == units)
        return;

    units = newUnits;

    // Set 0 remembers the units of the unquantised value, so leaving a quantisation
    // restores them instead of keeping "meas" or "semis".
    if (activeRangeSet == unquantisedSet)
        rangeSets[unquantisedSet].units = newUnits;
}

void ParameterValueObject::clampIntoCurrentRange()
{
    const auto& r = rangeSets[activeRangeSet].currentRange;
    const float lo = r.start;
    // If the end lies below the start, the range shrinks to the start alone: with 5 to 3 the value
    // becomes 5.
    const float hi = juce::jmax (r.start, r.end);
    const float current = value;
    const float clamped = current < lo ? lo : juce::jmin (current, hi);

    if (clamped != current)
    {
        storeValue (clamped);
        notifyListeners();
    }
}

void ParameterValueObject::setQuantization (int type)
{
    if (type == 6 || type == 9)
    {
        isInteger = true;
        return;
    }

    tempoQuantization = type;
    juce::String newUnits;

    if (type == 0)
    {
        activeRangeSet = unquantisedSet;
        newUnits = rangeSets[unquantisedSet].units;
    }
    else
    {
        // Must come before setUnits: with set 0 still active, "meas" would be stored as the units
        // of the unquantised value.
        activeRangeSet = tempoSet;
        rangeSets[tempoSet].enabled = true;
        pitchMask = 1;
        rangeSets[tempoSet].units = "meas";
        newUnits = "meas";
    }

    setUnits (newUnits);
    clampIntoCurrentRange();
}

void ParameterValueObject::setPitchQuantization (int mask)
{
    pitchMask = mask;

    if (mask == 1)
    {
        activeRangeSet = unquantisedSet;
        setUnits (rangeSets[unquantisedSet].units);
    }
    else
    {
        auto& set = rangeSets[pitchSet];
        set.enabled = true;
        activeRangeSet = pitchSet;
        set.units = "semis";
        setUnits ("semis");
        set.currentRange.start = set.maxRange.start;
        set.currentRange.end = set.maxRange.end;
        // snapValue asks tempoQuantization first, so a tempo type left here would keep the mask
        // from being used.
        tempoQuantization = 0;
    }

    clampIntoCurrentRange();
}

void ParameterValueObject::setBaseKey (int key)
{
    rangeSets[pitchSet].baseKey = key;
}

//==============================================================================
float ParameterValueObject::snapValue (float x) const
{
    if (tempoQuantization != 0)
        return tempoSnap (x, tempoQuantization);

    if (pitchMask <= 1)
        return x;

    return pitchSnap (x, pitchMask, rangeSets[pitchSet].baseKey);
}

float ParameterValueObject::tempoSnap (float a, int type)
{
    if (! std::isfinite (a))
        return 0.0f;

    // The cases below work on the magnitude and the sign is put back at the end, so with type 3
    // 0.7 gives 0.5 and -0.7 gives -0.5. A magnitude below 1/256 counts as zero there.
    double x = std::abs ((double) a);

    if (x < 1.0 / 256.0)
        x = 0.0;

    // Whole-number snaps work on values that fit an int.
    x = juce::jmin (x, 1.0e9);
    const double sign = a < 0.0f ? -1.0 : 1.0;
    double c = 0.0;

    switch (type)
    {
        case 2:
        case 4:
        {
            // After the doubling, x lies between about 0.55 and 1.1 times d. 0.7 starts with d at
            // 0.5, exceeds 0.55 and moves to 1, giving 0.75 for type 2 and 0.667 for type 4.
            double d = nearestPowerOfTwo (x);

            if (x > 1.1 * d)
                d *= 2.0;

            c = type == 2 ? 0.75 * d : 2.0 * d / 3.0;
            break;
        }

        case 3:
            c = nearestPowerOfTwo (x);
            break;

        case 5:
        {
            // With d at 1, 0.6 becomes 2/3, 0.7 becomes 0.75 and 0.9 becomes 1. The first branch
            // takes zero, for which d is zero too.
            double d = nearestPowerOfTwo (x);

            if (x >= 1.1 * d)
                d *= 2.0;

            if (x <= 0.52 * d)       c = x;
            else if (x <= 0.68 * d)  c = 2.0 * d / 3.0;
            else if (x <= 0.8 * d)   c = 0.75 * d;
            else                     c = d;

            if (x > 1.0 && c < 1.0 && c > 0.0)
                c = 1.0 / c;

            break;
        }

        case 6:
        case 9:
            c = std::round (x);
            break;

        case 7:
        {
            const int n = toIntClamped (std::trunc (x));
            c = n - (n % 2) + 2;
            break;
        }

        case 8:
        {
            const int n = toIntClamped (std::trunc (x));
            const int m = toIntClamped (std::trunc (x - 1.0));
            // 4.5 has n 4 and m 3, so 4 - 1 + 1 = 4; 5.5 has n 5 and m 4 and gives 6. Adding 2
            // before the second remainder keeps it from going negative when m is -1, as for x = 0.
            c = n - (((m % 2) + 2) % 2) + 1;
            break;
        }

        case 10:
            // Above one measure whole measures; at or below, whole fractions 1/n of a measure.
            if (x > 1.0)
                c = std::round (x);
            else if (x > 0.0)
                c = 1.0 / juce::jmax (1.0, std::round (1.0 / x));
            else
                c = 0.0;
            break;

        case 11:
        {
            const int n = toIntClamped (std::trunc (x));
            c = (n / 5) * 5 + 1;
            break;
        }

        default:
            return std::abs (a);
    }

    return (float) (sign * c);
}

float ParameterValueObject::pitchSnap (float x, int mask, int baseKey)
{
    // Bit k allows the note k semitones above the base key. Bits past the octave are cut off, and
    // with none left the value passes unchanged, since the search below would find nothing.
    mask &= 0xfff;

    if (mask == 0 || ! std::isfinite (x))
        return x;

    const double xd = juce::jlimit (-1.0e8, 1.0e8, (double) x);
    int b = baseKey;

    // Lowers the base key by whole octaves until it is not above x: for 60 and 5.5, 54.5 / 12
    // rounds up to 5 and b becomes 0.
    if (b > xd)
        b -= 12 * (int) std::ceil ((b - xd) / 12.0);

    const int d = (int) std::trunc (xd);
    const int e = ((d - b) % 12 + 12) % 12;

    // The search goes upward, so the result is never below d. With bits 0, 4 and 7 and base key 0,
    // 5.3 has e = 5, finds bit 7 and gives 7.
    int f = -1;

    for (int bit = e; bit < 12; ++bit)
        if ((mask >> bit) & 1)
        {
            f = bit;
            break;
        }

    // No allowed note is left in this octave, so the lowest one of the next is taken: in the same
    // example 9 finds bit 0, f becomes 12 and the result is 9 + 12 - 9 = 12.
    if (f < 0)
    {
        for (int bit = 0; bit < 12; ++bit)
            if ((mask >> bit) & 1)
            {
                f = bit + 12;
                break;
            }
    }

    return (float) (d + f - e);
}

//==============================================================================
void ParameterValueObject::addListener (Listener* l)
{
    if (l != nullptr)
        listeners.addIfNotAlreadyThere (l);
}

void ParameterValueObject::removeListener (Listener* l)
{
    listeners.removeFirstMatchingValue (l);
}

void ParameterValueObject::gestureStarted()
{
    ++gestureCounter;
    gesture = true;
}

void ParameterValueObject::setColour (juce::Colour c, bool exact)
{
    colour = c;
    colourValues[3] = colourToVar (c);
    colourValues[1] = colourToVar (exact ? c : c.withMultipliedAlpha (0.33f));
}

juce::Colour ParameterValueObject::getColourValue (int index) const
{
    if (! juce::isPositiveAndBelow (index, 4))
        return {};

    return juce::Colour ((juce::uint32) (int) colourValues[index].getValue());
}

//==============================================================================
void ParameterValueObject::setPerSampleModulationEnabled (bool shouldBeEnabled)
{
    perSampleEnabled = shouldBeEnabled;

    if (shouldBeEnabled)
    {
        // The buffers are made once, zeroed, and kept when modulation is switched off, so
        // switching it on again allocates nothing.
        if (perSampleInput == nullptr)
        {
            perSampleInput.calloc ((size_t) maxBlockSize);
            perSampleInputCapacity = maxBlockSize;
        }

        if (perSampleOutput == nullptr)
        {
            perSampleOutput.calloc ((size_t) maxBlockSize);
            perSampleOutputCapacity = maxBlockSize;
        }
    }
}

void ParameterValueObject::preparePerSampleModulation (int numSamples)
{
    // Only a missing buffer is made here; a block longer than the buffer is served for its
    // first maxBlockSize samples rather than reallocating on every such block.
    if (perSampleInput == nullptr || perSampleInputCapacity < maxBlockSize)
    {
        perSampleInput.calloc ((size_t) maxBlockSize);
        perSampleInputCapacity = maxBlockSize;
    }

    const int n = juce::jlimit (0, perSampleInputCapacity, numSamples);
    juce::FloatVectorOperations::clear (perSampleInput.get(), n);
    // Opens the block for one computation; without it computePerSampleValues would return at once
    // and leave the last block's output in place.
    computedThisBlock = false;
}

void ParameterValueObject::computePerSampleValues (int numSamples)
{
    if (! perSampleEnabled || perSampleInput == nullptr || computedThisBlock)
        return;

    if (perSampleOutput == nullptr)
    {
        perSampleOutput.calloc ((size_t) maxBlockSize);
        perSampleOutputCapacity = maxBlockSize;
    }

    const auto& range = getMaxRange();
    const float base = range.convertTo0to1 (value);
    const int count = juce::jlimit (0, juce::jmin (perSampleInputCapacity, perSampleOutputCapacity), numSamples);
    // About eight history points per block: 512 samples give a step of 64. For fewer than 8
    // samples the division gives 0, and the minimum of 1 keeps i % step defined.
    const int step = juce::jmax (1, numSamples / 8);

    // Starting at 0 means peakMax is never negative and peakMin never positive; both measure the
    // input before the sum is limited to the range.
    float runningMax = 0.0f, runningMin = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        float m = perSampleInput[i];

        if (! std::isfinite (m))
            m = 0.0f;

        if (i % step == 0)
        {
            history[historyWriteIndex % historySize] = m;

            // Wrap at a multiple of the ring size so the index never overflows.
            historyWriteIndex = (historyWriteIndex + 1) % (historySize * 1024 * 1024);
        }

        runningMax = juce::jmax (runningMax, m);
        runningMin = juce::jmin (runningMin, m);

        // Modulation adds to the normalised value: 5 in a linear range of 0 to 10 is 0.5, and an m
        // of 0.2 makes it 0.7, so the output is 7.
        perSampleOutput[i] = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, base + m));
    }

    peakMax.store (runningMax);
    peakMin.store (runningMin);
    computedThisBlock = true;
}

void ParameterValueObject::resetModulation()
{
    perSampleInputWritten = false;
    historyWriteIndex = 0;
    std::fill (std::begin (history), std::end (history), 0.0f);
    peakMax.store (0.0f);
    peakMin.store (0.0f);

    if (perSampleInput != nullptr)
        juce::FloatVectorOperations::clear (perSampleInput.get(), perSampleInputCapacity);

    if (perSampleOutput != nullptr)
        juce::FloatVectorOperations::clear (perSampleOutput.get(), perSampleOutputCapacity);

    computedThisBlock = false;
}

void ParameterValueObject::clearBlockModulation (int numSamples)
{
    publishedModulation.store (0.0f);
    juce::FloatVectorOperations::clear (perSampleModBlock, juce::jlimit (0, maxBlockSize, numSamples));
}

void ParameterValueObject::publishModulationAmount()
{
    const float amount = blockModulation;

    // An unchanged amount is not stored again, so a steady modulation costs one atomic read per
    // call and no write.
    if (publishedModulation.load() != amount)
        publishedModulation.store (amount);
}
