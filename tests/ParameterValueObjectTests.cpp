/*
 * Checks how a parameter value is stored and announced to listeners, snapped to tempo or pitch
 * steps, given separate ranges per kind of quantisation, and combined with a modulation input to
 * give one value per sample. Each test makes its own object through makeObject, so no state passes
 * between tests. Listeners live on the test's stack and are removed before it ends, because the
 * value object is destroyed after them. Tests that expect per-sample output keep one order: enable
 * modulation, prepare the block, write the input, compute, then read the output, peaks and
 * history.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/ParameterValueObject.h"
#include "TestHelpers.h"

namespace
{
    // Counts its calls and remembers the sender. Several listeners given the same log append their
    // ids to it, which reveals the order in which they were called.
    struct RecordingListener : public ParameterValueObject::Listener
    {
        // The log is borrowed, so it must outlive the last notification. Without one, calls are
        // still counted.
        explicit RecordingListener (int listenerId, juce::Array<int>* sharedLog = nullptr)
            : id (listenerId), log (sharedLog) {}

        void valueObjectChanged (ParameterValueObject* source) override
        {
            ++calls;
            lastSource = source;

            if (log != nullptr)
                log->add (id);
        }

        int id = 0;
        juce::Array<int>* log = nullptr;
        int calls = 0;
        // Null until the first notification, then the object that sent the latest one.
        ParameterValueObject* lastSource = nullptr;
    };

    // The new object goes straight into a Ptr on return, so the tests never delete it themselves.
    ParameterValueObject::Ptr makeObject()   { return new ParameterValueObject(); }
}

//==============================================================================
TEST (ParameterValueObject, StartsWithThreeRangeSetsAndPlainFields)
{
    auto vo = makeObject();

    // The set member is used as an index into rangeSets, so the table also ties each named set to
    // its position in that array.
    struct Expected { int set; float start, end; const char* units; };
    const Expected table[] = {
        { ParameterValueObject::unquantisedSet, 0.0f,      1.0f,  ""      },
        { ParameterValueObject::tempoSet,       0.015625f, 4.0f,  "meas"  },
        { ParameterValueObject::pitchSet,       -24.0f,    24.0f, "semis" },
    };

    for (const auto& e : table)
    {
        const auto& set = vo->rangeSets[e.set];
        SCOPED_TRACE (e.set);
        // Enabled and active are separate states: set 0 is the active one from the start, yet its
        // enabled flag is false.
        EXPECT_FALSE (set.enabled);
        EXPECT_FLOAT_EQ (set.maxRange.start, e.start);
        EXPECT_FLOAT_EQ (set.maxRange.end, e.end);
        EXPECT_FLOAT_EQ (set.currentRange.start, e.start);
        EXPECT_FLOAT_EQ (set.currentRange.end, e.end);
        EXPECT_FLOAT_EQ (set.maxRange.skew, 1.0f);
        EXPECT_FLOAT_EQ (set.maxRange.interval, 0.0f);
        EXPECT_EQ (set.units, juce::String (e.units));
        // Defaults are held as a proportion of the range, so 0 fits the tempo set too, although
        // its range starts at 0.015625.
        EXPECT_FLOAT_EQ (set.defaultValue, 0.0f);
    }

    EXPECT_EQ (vo->activeRangeSet, 0);
    EXPECT_EQ (vo->tempoQuantization, 0);
    // A mask of 1 stands for no pitch quantisation; passing 1 to setPitchQuantization later leads
    // back to the unquantised set.
    EXPECT_EQ (vo->pitchMask, 1);
    EXPECT_FALSE (vo->isInteger);
    EXPECT_FLOAT_EQ (vo->getValue(), 0.0f);
    EXPECT_FALSE (vo->isInGesture());
    EXPECT_TRUE (vo->isActive());
    EXPECT_EQ (vo->colour.getARGB(), 0x00ffffffu);
    // The four colour slots alternate: 0 and 2 start as opaque white, 1 and 3 as fully transparent
    // black.
    EXPECT_EQ (vo->getColourValue (0).getARGB(), 0xffffffffu);
    EXPECT_EQ (vo->getColourValue (1).getARGB(), 0x00000000u);
    EXPECT_EQ (vo->getColourValue (2).getARGB(), 0xffffffffu);
    EXPECT_EQ (vo->getColourValue (3).getARGB(), 0x00000000u);
}

TEST (ParameterValueObject, StoringValuesNotifiesFromLastListenerToFirst)
{
    auto vo = makeObject();
    juce::Array<int> order;
    RecordingListener a (1, &order), b (2, &order), c (3, &order);

    vo->addListener (&a);
    vo->addListener (&b);
    vo->addListener (&b);   // no duplicates
    vo->addListener (&c);
    // Four calls to addListener leave three entries, because the second one for b is dropped.
    // Otherwise the log below would read 3, 2, 2, 1.
    EXPECT_EQ (vo->getNumListeners(), 3);

    vo->setValue (0.5f, true);
    EXPECT_EQ (order, juce::Array<int> ({ 3, 2, 1 }));
    // The listener receives the value object itself, so one listener can serve several parameters
    // and tell them apart.
    EXPECT_EQ (a.lastSource, vo.get());

    // The value already stored notifies nobody.
    order.clear();
    vo->setValue (0.5f, true);
    EXPECT_TRUE (order.isEmpty());

    // Without notify nobody is told, but the value is stored.
    vo->setValue (0.25f, false);
    EXPECT_TRUE (order.isEmpty());
    EXPECT_FLOAT_EQ (vo->getValue(), 0.25f);

    // Removing keeps the order of the others.
    vo->removeListener (&b);
    // The stored value is 0.25 at this point, so 0.75 is a real change and must be announced.
    vo->setValue (0.75f, true);
    EXPECT_EQ (order, juce::Array<int> ({ 3, 1 }));

    vo->removeListener (&a);
    vo->removeListener (&c);
}

TEST (ParameterValueObject, ValuesNearZeroAreStoredAsExactZero)
{
    auto vo = makeObject();
    RecordingListener l (1);
    vo->addListener (&l);

    // Moves the value away from its initial 0 first, so that the fall to zero below counts as a
    // change.
    vo->setValue (0.3f, true);
    ASSERT_EQ (l.calls, 1);

    vo->setValue (5.0e-9f, true);
    // 5e-9 lies inside the threshold and is replaced by 0. Since 0.3 was stored before, the
    // listener hears about it, which makes two calls.
    EXPECT_EQ (vo->getValue(), 0.0f);
    EXPECT_EQ (l.calls, 2);

    // Within 1e-8 of zero again: nothing changes, nobody is told.
    vo->setValue (-1.0e-8f, true);
    // The threshold itself is included: a magnitude of 1e-8 still becomes 0. The comparison with
    // the stored value happens after that replacement, so 0 meets 0 and the call count stays at 2.
    EXPECT_EQ (vo->getValue(), 0.0f);
    EXPECT_EQ (l.calls, 2);

    // A value just above the threshold is kept.
    vo->setValue (2.0e-8f, true);
    EXPECT_FLOAT_EQ (vo->getValue(), 2.0e-8f);

    vo->removeListener (&l);
}

TEST (ParameterValueObject, ValueChangesRecordTheGestureCounter)
{
    auto vo = makeObject();
    // Two starts without an end leave the counter at 2 and the gesture open.
    vo->gestureStarted();
    vo->gestureStarted();
    EXPECT_EQ (vo->gestureCounter.load(), 2);
    EXPECT_TRUE (vo->isInGesture());
    // Starting a gesture does not touch the recorded number; it is copied when the value changes.
    EXPECT_EQ (vo->gestureCounterAtLastChange, 0);

    // Passing false suppresses the notification, but the gesture number and the change time are
    // still recorded.
    vo->setValue (0.4f, false);
    EXPECT_EQ (vo->gestureCounterAtLastChange, 2);
    EXPECT_GT (vo->lastChangeTime, 0u);
}

//==============================================================================
TEST (ParameterValueObject, TempoSnapTable)
{
    struct Case { int type; float in; double expected; };

    // Worked example for triplets: 0.3 has 0.25 as its nearest power of two, and 0.3 > 1.1 * 0.25
    // = 0.275, so 0.5 is used and 0.5 * 2/3 = 1/3. 0.26 stays below 0.275, which gives 0.25 * 2/3
    // = 1/6. Dotted values use 3/4 instead: 0.3 gives 0.5 * 3/4 = 0.375, while 1.0 does not exceed
    // 1.1 and gives 0.75.
    const Case table[] = {
        // straight: nearest power of two in the logarithmic sense, 0 below 1/256
        { 3, 0.3f,         0.25 },
        { 3, 0.003f,       0.0 },
        { 3, -0.3f,        -0.25 },
        { 3, 1.5f,         2.0 },
        { 3, 0.00390625f,  0.00390625 },
        // dotted and triplets: the power of two doubles when x > 1.1 d
        { 2, 0.3f,         0.375 },
        { 2, 1.0f,         0.75 },
        { 4, 0.3f,         1.0 / 3.0 },
        { 4, 0.26f,        1.0 / 6.0 },
        // common
        { 5, 0.3f,         1.0 / 3.0 },
        { 5, 0.37f,        0.375 },
        { 5, 0.9f,         1.0 },
        { 5, 1.3f,         4.0 / 3.0 },
        { 5, 3.0f,         3.0 },
        // whole numbers
        { 6, 2.6f,         3.0 },
        { 9, 2.4f,         2.0 },
        { 7, 2.5f,         4.0 },
        { 7, 3.2f,         4.0 },
        { 8, 3.0f,         4.0 },
        { 8, 4.0f,         4.0 },
        { 8, 4.5f,         4.0 },
        { 8, 0.0f,         0.0 },
        { 10, 2.6f,        3.0 },
        { 10, 0.3f,        1.0 / 3.0 },
        { 11, 7.0f,        6.0 },
        { 11, 12.9f,       11.0 },
        // unknown non-zero types drop the sign
        { 1, -0.7f,        0.7 },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE ("type " + std::to_string (c.type) + " of " + std::to_string (c.in));
        // The tolerance is needed because thirds and sixths have no exact binary form.
        EXPECT_NEAR (ParameterValueObject::tempoSnap (c.in, c.type), c.expected, 1.0e-6);
    }
}

TEST (ParameterValueObject, PitchSnapRaisesToTheNextDegreeOfTheScale)
{
    // Bit n of the mask allows the degree n semitones above the base key. 2741 has bits 0, 2, 4,
    // 5, 7, 9 and 11 set. For D major, 12.5 is cut to 12, which is 10 above base 2; bit 10 is
    // clear and bit 11 is set, so the result is 2 + 11 = 13.
    struct Case { int mask; int baseKey; float in; float expected; };

    const Case table[] = {
        { 2741, 0, 1.0f,   2.0f },     // major: C# up to D
        { 2741, 0, 4.7f,   4.0f },     // truncated, already in the scale
        { 2741, 0, 6.5f,   7.0f },
        { 2741, 0, 11.2f,  11.0f },
        { 2741, 0, -1.0f,  -1.0f },    // base lowered to -12: B of the octave below
        { 2741, 0, -13.5f, -13.0f },   // base lowered to -24
        { 2741, 2, 3.0f,   4.0f },     // D major: D# up to E
        { 2741, 2, 12.5f,  13.0f },    // C (12) up to C# (13)
        { 661,  0, 10.0f,  12.0f },    // major pentatonic: nothing above A, wraps to the next C
        { 4095, 0, 5.9f,   5.0f },     // every semitone
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE ("mask " + std::to_string (c.mask) + " base " + std::to_string (c.baseKey) + " x " + std::to_string (c.in));
        // pitchSnap takes the mask before the base key. Both are plain ints, so swapping them
        // would still compile.
        EXPECT_FLOAT_EQ (ParameterValueObject::pitchSnap (c.in, c.mask, c.baseKey), c.expected);
    }
}

TEST (ParameterValueObject, SnapValueFollowsTheQuantisationFields)
{
    auto vo = makeObject();
    EXPECT_FLOAT_EQ (vo->snapValue (0.3f), 0.3f);   // none

    vo->setPitchQuantization (2741);
    vo->setBaseKey (0);
    // 6.5 is cut to 6, which is not in the scale on base 0, so the next degree, 7, is returned.
    EXPECT_FLOAT_EQ (vo->snapValue (6.5f), 7.0f);

    vo->setBaseKey (2);
    EXPECT_FLOAT_EQ (vo->snapValue (3.0f), 4.0f);

    // Called while a pitch mask is still set, to show that the two kinds of quantisation exclude
    // each other.
    vo->setQuantization (3);
    EXPECT_FLOAT_EQ (vo->snapValue (0.3f), 0.25f);  // tempo wins; the pitch mask is reset to 1
    EXPECT_EQ (vo->pitchMask, 1);
}

//==============================================================================
TEST (ParameterValueObject, IntegerQuantisationOnlyMarksTheValueWhole)
{
    // Types 6 and 9 round to whole numbers in tempoSnap, but here they leave tempoQuantization at
    // 0, so the parameter keeps its own range and units instead of switching to measures.
    for (int type : { 6, 9 })
    {
        auto vo = makeObject();
        vo->setUnits ("ms");
        vo->setQuantization (type);

        EXPECT_TRUE (vo->isInteger);
        EXPECT_EQ (vo->tempoQuantization, 0);
        EXPECT_EQ (vo->activeRangeSet, 0);
        EXPECT_EQ (vo->getUnits(), "ms");
    }
}

TEST (ParameterValueObject, TempoQuantisationSwitchesToMeasuresAndClampsOnce)
{
    auto vo = makeObject();
    vo->setUnits ("ms");
    // Attached before the switch, so that the change of value caused by clamping is counted.
    RecordingListener l (1);
    vo->addListener (&l);

    vo->setQuantization (3);

    EXPECT_EQ (vo->activeRangeSet, ParameterValueObject::tempoSet);
    EXPECT_TRUE (vo->rangeSets[ParameterValueObject::tempoSet].enabled);
    EXPECT_EQ (vo->getUnits(), "meas");
    EXPECT_FLOAT_EQ (vo->getValue(), 0.015625f);   // 0 clamped into 1/64 .. 4 measures
    // Changing the set and clamping the value together produce a single notification.
    EXPECT_EQ (l.calls, 1);
    EXPECT_FLOAT_EQ (vo->getMaxRange().start, 0.015625f);

    // Back to none: the unquantised set and its own units return.
    vo->setQuantization (0);
    // setUnits wrote "ms" into the unquantised set while that one was active; the tempo set's
    // "meas" never overwrote it, so the old units come back by switching sets.
    EXPECT_EQ (vo->activeRangeSet, ParameterValueObject::unquantisedSet);
    EXPECT_EQ (vo->getUnits(), "ms");
    EXPECT_EQ (vo->rangeSets[ParameterValueObject::unquantisedSet].units, "ms");

    vo->removeListener (&l);
}

TEST (ParameterValueObject, PitchQuantisationSwitchesToSemitones)
{
    auto vo = makeObject();
    vo->setUnits ("%");
    // Starts from tempo quantisation, so the pitch call has something to clear: tempoQuantization
    // must end at 0.
    vo->setQuantization (2);
    // Narrows the window of the pitch set while the tempo set is active. If switching did not
    // reset it, -5 would still be there afterwards.
    vo->rangeSets[ParameterValueObject::pitchSet].currentRange.start = -5.0f;

    vo->setPitchQuantization (1453);

    EXPECT_EQ (vo->pitchMask, 1453);
    EXPECT_EQ (vo->activeRangeSet, ParameterValueObject::pitchSet);
    EXPECT_TRUE (vo->rangeSets[ParameterValueObject::pitchSet].enabled);
    EXPECT_EQ (vo->getUnits(), "semis");
    EXPECT_EQ (vo->tempoQuantization, 0);
    EXPECT_FLOAT_EQ (vo->getCurrentRange().start, -24.0f);   // window reset to the maximum

    vo->setPitchQuantization (1);
    EXPECT_EQ (vo->activeRangeSet, ParameterValueObject::unquantisedSet);
    EXPECT_EQ (vo->getUnits(), "%");
}

TEST (ParameterValueObject, DefaultsBelongToTheSetChosenByQuantisation)
{
    auto vo = makeObject();
    // The skew set next would bend a skewed conversion away from the linear result, so the
    // expected 80 / 86 tells the two apart.
    vo->setRange (-80.0f, 6.0f);
    vo->setSkew (2.5);

    // Linear conversion, the skew is not applied: (0 + 80) / 86.
    vo->setDefaultValue (0.0f, false);
    EXPECT_NEAR (vo->getDefaultValue(), 80.0 / 86.0, 1.0e-6);

    vo->setQuantization (3);
    EXPECT_FLOAT_EQ (vo->getDefaultValue(), 0.0f);       // the tempo set has its own
    // With true the number is taken as a proportion already. Converting it over 0.015625 to 4
    // would give about 0.059 instead of 0.25.
    vo->setDefaultValue (0.25f, true);
    EXPECT_FLOAT_EQ (vo->getDefaultValue(), 0.25f);

    vo->setQuantization (0);
    // Switching back finds the earlier default untouched, since each set stores its own.
    EXPECT_NEAR (vo->getDefaultValue(), 80.0 / 86.0, 1.0e-6);

    vo->setPitchQuantization (2741);
    EXPECT_FLOAT_EQ (vo->getDefaultValue(), 0.0f);       // the pitch set's
}

TEST (ParameterValueObject, RangeOperationsAffectTheActiveSet)
{
    auto vo = makeObject();
    // setRange writes both the maximum range and the current window.
    vo->setRange (-10.0f, 10.0f);
    EXPECT_FLOAT_EQ (vo->getMaxRange().start, -10.0f);
    EXPECT_FLOAT_EQ (vo->getCurrentRange().end, 10.0f);

    // Narrows the window alone; the maximum stays as the range that resetCurrentRange returns to.
    vo->setCurrentRange (-2.0f, 3.0f);
    EXPECT_FLOAT_EQ (vo->getMaxRange().start, -10.0f);
    EXPECT_FLOAT_EQ (vo->getCurrentRange().start, -2.0f);
    EXPECT_FLOAT_EQ (vo->getCurrentRange().end, 3.0f);

    vo->resetCurrentRange();
    EXPECT_FLOAT_EQ (vo->getCurrentRange().start, -10.0f);

    vo->setSkew (0.5);
    EXPECT_FLOAT_EQ (vo->getMaxRange().skew, 0.5f);

    // Configuring a set also enables it, but does not make it the active one; that is left to the
    // quantisation setters.
    vo->setRangeForMode (1, juce::NormalisableRange<float> (0.25f, 2.0f), 0, false);
    EXPECT_TRUE (vo->rangeSets[1].enabled);
    EXPECT_FLOAT_EQ (vo->rangeSets[1].maxRange.end, 2.0f);
    EXPECT_EQ (vo->activeRangeSet, 0);

    // The base key and its selectable flag are stored with the set, while its units stay as they
    // were.
    vo->setRangeForMode (2, juce::NormalisableRange<float> (-12.0f, 12.0f), 5, true);
    EXPECT_TRUE (vo->rangeSets[2].enabled);
    EXPECT_EQ (vo->rangeSets[2].baseKey, 5);
    EXPECT_TRUE (vo->rangeSets[2].baseKeySelectable);
    EXPECT_EQ (vo->rangeSets[2].units, "semis");

    vo->setRangeForMode (7, juce::NormalisableRange<float> (0.0f, 99.0f), 0, false);   // ignored
    // Index 7 is outside the three sets. Set 0 still ends at 10, so the call did not fall back to
    // the active set.
    EXPECT_FLOAT_EQ (vo->rangeSets[0].maxRange.end, 10.0f);
}

TEST (ParameterValueObject, ColoursAndIcons)
{
    auto vo = makeObject();
    // Half-transparent red: alpha 0x80 is 128 / 255, about 0.5, which makes changes to the alpha
    // visible in the checks below.
    const juce::Colour c (0x80ff0000);

    vo->setColour (c, false);
    EXPECT_EQ (vo->getColourValue (3), c);
    // With false, slot 1 gets the colour at a third of its alpha, here about 0.166. Alpha is kept
    // in 8 bits, hence the wide tolerance.
    EXPECT_NEAR (vo->getColourValue (1).getFloatAlpha(), c.getFloatAlpha() * 0.33f, 0.01f);
    EXPECT_EQ (vo->getColour(), c.withAlpha (1.0f));

    // With true, slot 1 keeps the full colour instead of the dimmed one.
    vo->setColour (c, true);
    EXPECT_EQ (vo->getColourValue (1), c);

    juce::Path p;
    p.addEllipse (0, 0, 10, 10);
    vo->setIcon (p);
    vo->setOffIcon (p);
    EXPECT_FALSE (vo->icon.isEmpty());
    EXPECT_FALSE (vo->offIcon.isEmpty());
}

//==============================================================================
TEST (ParameterValueObject, PerSampleValuesFollowTheModulationInput)
{
    auto vo = makeObject();
    vo->setRange (0.0f, 100.0f);
    vo->setValue (50.0f, false);
    vo->setPerSampleModulationEnabled (true);

    vo->preparePerSampleModulation (8);
    // Preparing a block provides the input buffer; output counts as present once the block has
    // been computed.
    EXPECT_FALSE (vo->hasPerSampleOutput());

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The input is a proportion of the whole range, added to the value: 50 + 0.1 * 100 = 60.
    // Results are clamped to the range, so 0.6 would reach 110 and gives 100, and -0.7 would reach
    // -20 and gives 0. Non-finite inputs leave the plain value of 50.
    const float input[8]    = { 0.1f, -0.2f, nan,  inf,  0.6f,  -0.7f, 0.0f, 0.25f };
    const float expected[8] = { 60.f, 30.0f, 50.f, 50.f, 100.f, 0.0f,  50.f, 75.0f };

    for (int i = 0; i < 8; ++i)
        vo->getPerSampleInput()[i] = input[i];

    vo->computePerSampleValues (8);

    ASSERT_TRUE (vo->hasPerSampleOutput());

    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (vo->getPerSampleOutput()[i], expected[i], 1.0e-4) << i;

    // Non-finite inputs count as 0 in the peaks and the history too.
    EXPECT_FLOAT_EQ (vo->peakMax.load(), 0.6f);
    // The peaks hold the raw input, not the clamped output, so -0.7 appears in full.
    EXPECT_FLOAT_EQ (vo->peakMin.load(), -0.7f);
    EXPECT_EQ (vo->historyWriteIndex, 8);        // step = 8 / 8 = 1: every sample
    EXPECT_FLOAT_EQ (vo->history[2], 0.0f);
    EXPECT_FLOAT_EQ (vo->history[4], 0.6f);

    // Computed once per block.
    vo->getPerSampleInput()[0] = 0.5f;
    vo->computePerSampleValues (8);
    // A second computation would have given 50 + 0.5 * 100 = 100. Still reading 60 shows that the
    // call did nothing until the next prepare.
    EXPECT_NEAR (vo->getPerSampleOutput()[0], 60.0f, 1.0e-4);

    // The next block starts from a cleared input.
    vo->preparePerSampleModulation (8);
    EXPECT_FLOAT_EQ (vo->getPerSampleInput()[0], 0.0f);
    vo->computePerSampleValues (8);
    EXPECT_NEAR (vo->getPerSampleOutput()[0], 50.0f, 1.0e-4);
}

TEST (ParameterValueObject, PeaksNeverCrossZero)
{
    auto vo = makeObject();
    vo->setPerSampleModulationEnabled (true);
    vo->preparePerSampleModulation (64);

    for (int i = 0; i < 64; ++i)
        vo->getPerSampleInput()[i] = 0.1f + 0.001f * (float) i;

    // The inputs run from 0.1 to 0.163, so the lowest is above zero, yet peakMin stays at 0 rather
    // than rising to 0.1.
    vo->computePerSampleValues (64);
    EXPECT_FLOAT_EQ (vo->peakMin.load(), 0.0f);
    EXPECT_NEAR (vo->peakMax.load(), 0.163f, 1.0e-6);
    EXPECT_EQ (vo->historyWriteIndex, 8);        // step 64 / 8 = 8
    // Entry 1 comes from sample 8: 0.1 + 0.001 * 8 = 0.108. It is a picked sample, not an average
    // of the eight.
    EXPECT_NEAR (vo->history[1], 0.108f, 1.0e-6);
}

TEST (ParameterValueObject, BlocksLongerThanTheBuffersOnlyGetTheirFirstValues)
{
    auto vo = makeObject();
    vo->setRange (0.0f, 1.0f);
    vo->setPerSampleModulationEnabled (true);

    const int longBlock = 10000;
    vo->preparePerSampleModulation (longBlock);
    // Kept to compare addresses later: the same pointer after another prepare means the buffer was
    // reused.
    auto* inputBefore = vo->getPerSampleInput();
    EXPECT_EQ (vo->getPerSampleInputCapacity(), ParameterValueObject::maxBlockSize);

    // The loop stops at maxBlockSize, not longBlock, because the input buffer has no room beyond
    // it.
    for (int i = 0; i < ParameterValueObject::maxBlockSize; ++i)
        vo->getPerSampleInput()[i] = 0.5f;

    vo->computePerSampleValues (longBlock);
    EXPECT_FLOAT_EQ (vo->getPerSampleOutput()[ParameterValueObject::maxBlockSize - 1], 0.5f);
    // The step comes from the full length, 10000 / 8 = 1250. Samples 0, 1250 and so on up to 7500
    // are recorded; the next, 8750, lies past the buffer, which leaves 7 entries.
    EXPECT_EQ (vo->historyWriteIndex, 7);        // every 1250th of the first 8192 samples

    // No reallocation on every long block.
    vo->preparePerSampleModulation (longBlock);
    EXPECT_EQ (vo->getPerSampleInput(), inputBefore);

    // Asks for more samples than the buffer holds; the clearing must stop at its end.
    vo->clearBlockModulation (longBlock);
    EXPECT_FLOAT_EQ (vo->perSampleModBlock[ParameterValueObject::maxBlockSize - 1], 0.0f);
}

TEST (ParameterValueObject, WithoutPerSampleModulationNothingIsComputed)
{
    auto vo = makeObject();
    vo->preparePerSampleModulation (16);   // makes the input buffer, nothing else
    vo->computePerSampleValues (16);
    EXPECT_FALSE (vo->hasPerSampleOutput());
    // The pointer is null until output exists, so a reader has to check hasPerSampleOutput first.
    EXPECT_EQ (vo->getPerSampleOutput(), nullptr);
}

TEST (ParameterValueObject, ResetAndPublishModulation)
{
    auto vo = makeObject();
    vo->setPerSampleModulationEnabled (true);
    vo->preparePerSampleModulation (16);
    vo->getPerSampleInput()[3] = 0.4f;
    vo->computePerSampleValues (16);
    // Set by hand here, so that the reset has a raised flag to lower.
    vo->perSampleInputWritten = true;

    vo->resetModulation();
    EXPECT_FALSE (vo->perSampleInputWritten);
    EXPECT_FALSE (vo->hasPerSampleOutput());
    EXPECT_EQ (vo->historyWriteIndex, 0);
    EXPECT_FLOAT_EQ (vo->peakMax.load(), 0.0f);
    EXPECT_FLOAT_EQ (vo->getPerSampleInput()[3], 0.0f);
    // After a reset the output buffer still exists and reads as zeros, although hasPerSampleOutput
    // is false.
    EXPECT_FLOAT_EQ (vo->getPerSampleOutput()[3], 0.0f);

    vo->setBlockModulation (0.2f);
    // Setting the block amount and publishing it are two steps; getPublishedModulation is read
    // after the second.
    vo->publishModulationAmount();
    EXPECT_FLOAT_EQ (vo->getPublishedModulation(), 0.2f);

    vo->perSampleModBlock[5] = 1.0f;
    // Clears the per-sample block and the published amount together, so no old modulation lingers
    // in either.
    vo->clearBlockModulation (16);
    EXPECT_FLOAT_EQ (vo->getPublishedModulation(), 0.0f);
    EXPECT_FLOAT_EQ (vo->perSampleModBlock[5], 0.0f);

    vo->modAccumulator = 0.7f;
    // Taking the accumulator returns its sum and zeroes it, so the same modulation is not counted
    // twice.
    EXPECT_FLOAT_EQ (vo->takeModulationAccumulator(), 0.7f);
    EXPECT_FLOAT_EQ (vo->modAccumulator, 0.0f);
}

TEST (ParameterValueObject, AsyncUpdateCallsTheListeners)
{
    auto vo = makeObject();
    RecordingListener l (1);
    vo->addListener (&l);

    vo->triggerAsyncUpdate();
    // The call arrives later through the message loop, so the test has to keep that loop running
    // until the listener is reached or the wait runs out.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return l.calls == 1; }, 2000));

    vo->removeListener (&l);
}
