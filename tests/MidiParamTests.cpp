/*
 * Pins down how a MidiParam turns positions, values in units, text, keys and MIDI into one
 * effective value, and whom it tells about it. The value lives in a ParameterValueObject that
 * linked parameters share, so a change through one is seen by the others. The host hears of a new
 * value inside the setter, while change messages, and gestures when directGestures is off, arrive
 * through the message thread; tests of those must pump messages before they look. The last groups
 * cover learn data held by a master parameter and links changed while an audio thread reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <atomic>
#include <thread>

#include "framework/MidiParam.h"
#include "TestHelpers.h"
#include "StandInPlugin.h"

namespace
{
    using Range = juce::NormalisableRange<float>;

    /** A bare processor that owns registered parameters and lets the tests watch the host side. */
    struct HostProbe : public TrivialProcessor<juce::AudioProcessor>,
                       public juce::AudioProcessorListener
    {
        // The probe listens to itself, so what its parameters report to the host side ends up in
        // its own arrays.
        HostProbe()   { addListener (this); }
        ~HostProbe() override { removeListener (this); }

        // The processor takes ownership, so the returned pointer is good only as long as the probe
        // lives.
        MidiParam* add (MidiParam* p)   { addParameter (p); return p; }

        const juce::String getName() const override                { return "HostProbe"; }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float newValue) override
        {
            hostValues.add (newValue);
        }

        void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override
        {
            events.add ("begin");
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override
        {
            events.add ("end");
            // Noted at the moment of the call, so a test can measure how long the end was held
            // back without counting its own polling time.
            endTime = juce::Time::getMillisecondCounter();
        }

        juce::StringArray events;
        juce::Array<float> hostValues;
        juce::uint32 endTime = 0;
    };

    // Change messages are delivered later on the message thread and several may be merged into
    // one, so the count means little until messages were pumped.
    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
        int count = 0;
    };

    // Called by the value object within the setter, so the count can be read straight after a set
    // without pumping.
    struct ValueCounter : public ParameterValueObject::Listener
    {
        void valueObjectChanged (ParameterValueObject*) override   { ++count; }
        int count = 0;
    };

    /** Restores the process-wide gesture switch after a test. */
    struct DirectGesturesScope
    {
        explicit DirectGesturesScope (bool on)   { MidiParam::directGestures = on; }
        // Ends on true whatever was set before the scope opened, so one scope inside another would
        // also end the outer one's setting.
        ~DirectGesturesScope()                   { MidiParam::directGestures = true; }
    };

    void hostSetValue (MidiParam& p, float v)
    {
        // Uses the base class a host knows, which is the way automation comes in.
        // setNormalisedValue is the plugin's own way and can notify the host; this one must not.
        static_cast<juce::AudioProcessorParameter&> (p).setValue (v);
    }
}

//==============================================================================
TEST (MidiParam, NamesAndIdentifiersComeFromTheConstructorName)
{
    MidiParam p ("Filter Cut-off 2", Range (0.0f, 1.0f));

    // The identifier drops spaces and the hyphen and keeps letters and digits; it also names the
    // parameter's node in saved state.
    EXPECT_EQ (p.getIdentifier(), "FilterCutoff2");
    EXPECT_EQ (p.getName(), "Filter Cut-off 2");          // display name
    EXPECT_EQ (p.getName (3), "Filter Cut-off 2");        // host name, never shortened
    EXPECT_EQ (p.getParameterID(), "Filter Cut-off 2");
    EXPECT_EQ (p.getVersionHint(), 1);
    EXPECT_TRUE (p.isAutomatable());
    EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_EQ (p.getNodeName().toString(), "FilterCutoff2");

    // A later learner name changes what is shown, not what the host sees.
    p.setName ("Cut", false);
    EXPECT_EQ (p.getName(), "Cut");
    EXPECT_EQ (p.getName (100), "Filter Cut-off 2");
    // With true as second argument the new name replaces the host's name too, not just the
    // displayed one.
    p.setName ("Cut", true);
    EXPECT_EQ (p.getName (100), "Cut");

    // A name without usable characters leaves the identifier unset; a learner name like that
    // empties it, and the nodes are then called "invalid".
    MidiParam symbols ("%%%", Range (0.0f, 1.0f));
    EXPECT_EQ (symbols.getNodeName().toString(), "none");
    symbols.setName ("%%%", false);
    EXPECT_EQ (symbols.getIdentifier(), "");
    EXPECT_EQ (symbols.getNodeName().toString(), "invalid");
}

TEST (MidiParam, TheNormalisedSetterStoresPositionAndEffectiveValue)
{
    MidiParam p ("Width", Range (-100.0f, 100.0f));

    p.setNormalisedValue (0.75f, false);
    EXPECT_FLOAT_EQ (p.getValue(), 0.75f);
    // Position 0.75 on a range 200 wide gives -100 + 0.75 x 200 = 50.
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 50.0f);
    EXPECT_FLOAT_EQ (p.getNormalisedValue(), 0.75f);
    // The state keeps the position, not the value in units, so a saved state depends on the range
    // it is loaded into.
    EXPECT_DOUBLE_EQ ((double) p.parameterState["value"], 0.75);

    // Values beyond 0..1 are clamped.
    p.setNormalisedValue (1.7f, false);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 100.0f);
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f);
}

TEST (MidiParam, AnInvertedParameterReportsTheMirroredPosition)
{
    MidiParam p ("Depth", Range (-100.0f, 100.0f));
    p.setInverted (true);

    p.setNormalisedValue (0.2f, true);
    // The value object holds the mirrored position 1 - 0.2 = 0.8, and the effective value comes
    // from that: -100 + 0.8 x 200 = 60. getValue mirrors back, so the caller reads the 0.2 it set.
    EXPECT_FLOAT_EQ (p.getValueObject()->normalisedValue, 0.8f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.2f);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 60.0f);
    EXPECT_TRUE (p.isOrientationInverted());

    // A value in units lands on that value, not on its mirror image.
    p.setValueInUnits (-40.0f);
    // -40 is stored as (-40 + 100) / 200 = 0.3, and the reported position is 1 - 0.3 = 0.7.
    // Mirroring a second time would have ended at 40.
    EXPECT_FLOAT_EQ (p.getCurrentValue(), -40.0f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.7f);
}

TEST (MidiParam, InvertedChangesStillReachTheHost)
{
    HostProbe host;
    auto* p = host.add (new MidiParam ("Depth", Range (0.0f, 1.0f)));
    p->setInverted (true);

    p->setNormalisedValue (0.7f, true);    // stored 0.3
    p->setNormalisedValue (0.3f, true);    // stored 0.7: a change, although the old host view was 0.7

    // The host gets positions in its own orientation. Comparing the new stored 0.7 with the old
    // host-side 0.7 would take the second call for a repeat and leave only one entry here.
    ASSERT_EQ (host.hostValues.size(), 2);
    EXPECT_FLOAT_EQ (host.hostValues[0], 0.7f);
    EXPECT_FLOAT_EQ (host.hostValues[1], 0.3f);
}

TEST (MidiParam, BlockModulationMovesOnlyTheEffectiveValue)
{
    MidiParam p ("Cutoff", Range (0.0f, 100.0f));
    p.setBlockModulation (0.3f);
    p.setNormalisedValue (0.9f, false);

    // 0.9 + 0.3 = 1.2 is clamped to 1, so the value is the range end, while getValue still reports
    // the unmodulated 0.9.
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 100.0f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.9f);
    EXPECT_TRUE (p.isModulated());

    p.setBlockModulation (-0.5f);
    p.setNormalisedValue (0.6f, false);
    // 0.6 - 0.5 = 0.1 of the range; the difference is not exact in floats, hence the tolerance.
    EXPECT_NEAR (p.getCurrentValue(), 10.0f, 1.0e-4);
}

TEST (MidiParam, SettingTheSameValueReturnsAtOnce)
{
    MidiParam p ("Level", Range (10.0f, 20.0f));
    ValueCounter counter;
    p.getValueObject()->addListener (&counter);

    // A fresh value object: the first equal request runs through and moves 0 to the range start.
    p.setNormalisedValue (0.0f, true);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 10.0f);
    EXPECT_EQ (counter.count, 1);

    p.setNormalisedValue (0.0f, true);
    EXPECT_EQ (counter.count, 1);

    // On a range starting at 0 the first equal request changes nothing and tells nobody.
    MidiParam q ("Plain", Range (0.0f, 1.0f));
    ValueCounter qCounter;
    q.getValueObject()->addListener (&qCounter);
    q.setNormalisedValue (0.0f, true);
    EXPECT_EQ (qCounter.count, 0);

    // The counters are destroyed before the parameters they listen to, so they have to be taken
    // off first or the value object would keep a dangling pointer.
    p.getValueObject()->removeListener (&counter);
    q.getValueObject()->removeListener (&qCounter);
}

TEST (MidiParam, SnappingIntegerAndCurrentRange)
{
    // setUp shapes a parameter built on 0..1. Value and position are checked separately because
    // not every limit moves both.
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&)> setUp;
        float normalised;
        float expectedValue;
        float expectedPosition;
    };

    // 0.33 of 0..10 is 3.3, which rounds to 3, and the position follows to 0.3. In the window case
    // 90 is cut to 80, yet the position stays at the requested 0.9: snapping moves the position,
    // the current range does not.
    const Case table[] = {
        { "whole numbers", [] (MidiParam& p) { p.setRange (0.0f, 10.0f); p.setQuantization (6); }, 0.33f, 3.0f, 0.3f },
        { "current window", [] (MidiParam& p) { p.setRange (0.0f, 100.0f); p.setCurrentRange (20.0f, 80.0f); }, 0.9f, 80.0f, 0.9f },
        // Tempo set 1/64..4 measures: 0.3 measures snaps to 0.25 ("straight").
        { "tempo snap", [] (MidiParam& p) { p.setQuantization (3); },
          (0.3f - 0.015625f) / 3.984375f, 0.25f, (0.25f - 0.015625f) / 3.984375f },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        MidiParam p ("P", Range (0.0f, 1.0f));
        c.setUp (p);
        p.setNormalisedValue (c.normalised, false);
        EXPECT_NEAR (p.getCurrentValue(), c.expectedValue, 1.0e-5);
        EXPECT_NEAR (p.getValue(), c.expectedPosition, 1.0e-5);
    }
}

TEST (MidiParam, ValuesInUnitsGoThroughTheSkewedRange)
{
    MidiParam p ("Volume", Range (0.0f, 1.0f));
    p.setRange (-80.0f, 6.0f);
    p.setSkewForCentre (-12.0);

    // skew = ln 0.5 / ln ((-12 + 80) / 86)
    EXPECT_NEAR (p.getMaxRange().skew, std::log (0.5) / std::log (68.0 / 86.0), 1.0e-5);
    EXPECT_FALSE (p.getMaxRange().symmetricSkew);

    p.setValueInUnits (-12.0f);
    // The start is 68 / 86 = 0.79 of the way below the centre, and 0.79 to the power of the skew,
    // about 2.95, is 0.5. So the chosen centre sits in the middle of the travel.
    EXPECT_NEAR (p.getValue(), 0.5f, 1.0e-5);
    EXPECT_NEAR (p.getCurrentValue(), -12.0f, 1.0e-3);

    // A centre outside the range is refused.
    p.setSkewForCentre (10.0);
    // 10 lies above the range end of 6, so the skew from before has to survive.
    EXPECT_NEAR (p.getMaxRange().skew, std::log (0.5) / std::log (68.0 / 86.0), 1.0e-5);
}

TEST (MidiParam, ChangingTheSkewKeepsThePositionAndMovesTheValue)
{
    MidiParam p ("Amount", Range (0.0f, 100.0f));
    p.setNormalisedValue (0.5f, true);
    p.setNormalisedValue (0.5f, true);    // an equal request: later equal requests return at once
    ASSERT_FLOAT_EQ (p.getCurrentValue(), 50.0f);

    // The skew change has to work out the value anew by itself: position 0.5 is already set, and
    // setting it once more would return early with the old 50.
    p.setSkew (0.5);
    EXPECT_FLOAT_EQ (p.getValue(), 0.5f);
    EXPECT_NEAR (p.getCurrentValue(), 25.0f, 1.0e-4);     // 100 x 0.5^(1 / 0.5)
}

TEST (MidiParam, TheHostsDefaultLandsOnTheDefaultInUnits)
{
    // Each kind of range a host resets: the default it is given must bring the value back in units.
    struct Case
    {
        const char* name;
        float min, max;
        // With false the default given to setDefaultValue is in units; with true it is a share of
        // the range.
        std::function<void (MidiParam&)> shape;   // skew and default, as the owning processor sets them
        bool inverted;
        // elsewhere is a value away from the default, so that the reset has something to undo.
        float defaultInUnits, elsewhere;
    };

    // In the Rate case the share 0.5 is taken along the straight range, 0.1 + 0.5 x 9.9 = 5.05.
    // Run through the skew of 0.5 it would give 0.1 + 9.9 x 0.25 = 2.575 instead, so the two must
    // not be mixed up.
    const Case cases[] = {
        { "Band gain", -80.0f, 6.0f,
          [] (MidiParam& p) { p.setSkewForCentre (0.0); p.setDefaultValue (0.0f, false); }, false, 0.0f, -40.0f },
        { "Inverted gain", -80.0f, 6.0f,
          [] (MidiParam& p) { p.setSkewForCentre (0.0); p.setDefaultValue (0.0f, false); }, true, 0.0f, 3.0f },
        { "Volume", -80.0f, 6.0f,
          [] (MidiParam& p) { p.setSkewForCentre (-12.0); p.setDefaultValue (0.0f, false); }, false, 0.0f, -60.0f },
        { "Frequency", 20.0f, 20000.0f,
          [] (MidiParam& p) { p.setSkew (0.3); p.setDefaultValue (1000.0f, false); }, false, 1000.0f, 8000.0f },
        { "Rate", 0.1f, 10.0f,
          [] (MidiParam& p) { p.setSkew (0.5); p.setDefaultValue (0.5f, true); }, false, 5.05f, 1.0f },
        { "Pan", -100.0f, 100.0f,
          [] (MidiParam& p) { p.setDefaultValue (0.5f, true); }, false, 0.0f, 60.0f },
        { "Threshold", -36.0f, -12.0f,
          [] (MidiParam& p) { p.setDefaultValue (-20.0f, false); }, false, -20.0f, -30.0f },
    };

    for (const auto& c : cases)
    {
        // Scaled to the range, as a fixed limit would not suit both a width of 86 (0.0086) and one
        // of 19980 (about 2).
        const auto tolerance = 1.0e-4f * (c.max - c.min);

        HostProbe host;
        auto* p = host.add (new MidiParam (c.name, Range (c.min, c.max)));
        p->setCurrentRange (c.min, c.max);
        c.shape (*p);
        // Inverted only after the default was set, so the default handed to the host has to take
        // the later orientation into account.
        p->setInverted (c.inverted);

        p->setValueInUnits (c.elsewhere);
        ASSERT_NEAR (p->getCurrentValue(), c.elsewhere, tolerance) << c.name;

        // A host's reset: the default handed back through the host's own setter.
        auto& asHost = static_cast<juce::AudioProcessorParameter&> (*p);
        // getDefaultValue answers in the host's orientation, the one setValue expects. If only one
        // of the two were mirrored, the inverted case would land on the wrong side.
        hostSetValue (*p, asHost.getDefaultValue());
        EXPECT_NEAR (p->getCurrentValue(), c.defaultInUnits, tolerance) << c.name;
        EXPECT_NEAR (asHost.getValue(), asHost.getDefaultValue(), 1.0e-5f) << c.name;

        // A session without a "value" for the parameter restores the same default.
        p->setValueInUnits (c.elsewhere);
        juce::ValueTree session ("state");
        // An empty child with the parameter's node name: loadState finds the node but no value in
        // it, which is different from finding no node.
        session.getOrCreateChildWithName (p->getNodeName(), nullptr);
        p->loadState (session);
        EXPECT_NEAR (p->getCurrentValue(), c.defaultInUnits, tolerance) << c.name;
        EXPECT_NEAR (asHost.getValue(), asHost.getDefaultValue(), 1.0e-5f) << c.name;
    }
}

TEST (MidiParam, CurrentRangeWidensTheMaximumWhenNeeded)
{
    struct Case { float maxStart, maxEnd, value, min, max; float expMaxStart, expMaxEnd, expValue; };

    // In the first row position 0 would now mean -100, but the value 0 is what is kept. In the
    // last row the window sticks out below the maximum, so the maximum becomes the window itself,
    // -200..0, and not the union -200..100.
    const Case table[] = {
        { 0.0f,    1.0f,   0.0f,  -100.0f, 100.0f, -100.0f, 100.0f, 0.0f   },   // plain 0..1: both ranges
        { -100.0f, 100.0f, 80.0f, -50.0f,  50.0f,  -100.0f, 100.0f, 50.0f  },   // narrowed, value clamped
        { -100.0f, 100.0f, 80.0f, -200.0f, 0.0f,   -200.0f, 0.0f,   0.0f   },   // beyond the maximum
    };

    for (const auto& c : table)
    {
        MidiParam p ("P", Range (0.0f, 1.0f));

        // The first row needs the range as constructed, with nothing set on it, because an
        // untouched 0..1 is the case under test.
        if (! (c.maxStart == 0.0f && c.maxEnd == 1.0f))
        {
            p.setRange (c.maxStart, c.maxEnd);
            p.setValueInUnits (c.value);
        }

        p.setCurrentRange (c.min, c.max);

        EXPECT_FLOAT_EQ (p.getMaxRange().start, c.expMaxStart);
        EXPECT_FLOAT_EQ (p.getMaxRange().end, c.expMaxEnd);
        EXPECT_FLOAT_EQ (p.getCurrentRange().start, c.min);
        EXPECT_FLOAT_EQ (p.getCurrentRange().end, c.max);
        EXPECT_NEAR (p.getCurrentValue(), c.expValue, 1.0e-4);
    }
}

//==============================================================================
TEST (MidiParam, TextConversions)
{
    MidiParam p ("Pan", Range (-100.0f, 100.0f));

    // Text is read in units, not as a position: (0.5 + 100) / 200 = 0.5025.
    EXPECT_NEAR (p.getValueForText ("0.5"), 0.5025f, 1.0e-6);
    EXPECT_EQ (p.getText (0.75f, 2), juce::String (50.0f));
    // -50 needs three characters although the length asked for is 2, so the text is not cut to
    // that length.
    EXPECT_EQ (p.getText (0.25f, 2).getFloatValue(), -50.0f);
    p.setValueInUnits (25.0f);
    EXPECT_EQ (p.getCurrentValueAsText(), "25.00");
    EXPECT_FLOAT_EQ (p.getNormalisableRange().start, -100.0f);

    p.setUnits ("%");
    EXPECT_EQ (p.getLabel(), "%");
    EXPECT_EQ (p.getUnits(), "%");

    // "meas" is refused while the tempo set is off.
    p.setUnits ("meas");
    EXPECT_EQ (p.getUnits(), "%");
}

TEST (MidiParam, StepsAndKinds)
{
    struct Case { const char* what; std::function<void (MidiParam&)> setUp; bool boolean, discrete; int steps; };

    // A whole-number range counts both ends, so 0..10 has 11 steps. The tempo and pitch sets are
    // discrete too, but report a fixed large count instead of their number of entries.
    const Case table[] = {
        { "plain",    [] (MidiParam&) {},                                                  false, false, juce::AudioProcessor::getDefaultNumParameterSteps() },
        { "switch",   [] (MidiParam& p) { p.makeSwitch (false); },                         true,  true,  2 },
        { "integer",  [] (MidiParam& p) { p.setRange (0.0f, 10.0f); p.setQuantization (9); }, false, true,  11 },
        { "tempo",    [] (MidiParam& p) { p.setQuantization (3); },                        false, true,  0x7fff },
        { "pitch",    [] (MidiParam& p) { p.setPitchQuantization (2741); },                false, true,  0x7fff },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        MidiParam p ("P", Range (0.0f, 1.0f));
        c.setUp (p);
        EXPECT_EQ (p.isBoolean(), c.boolean);
        EXPECT_EQ (p.isDiscrete(), c.discrete);
        EXPECT_EQ (p.getNumSteps(), c.steps);
    }
}

TEST (MidiParam, SwitchesAndValueNames)
{
    MidiParam toggle ("Toggle", Range (0.0f, 1.0f));
    toggle.setRange (-3.0f, 7.0f);
    // makeSwitch throws away the range set above and forces 0..1 in whole numbers, so it has to
    // come after setRange and not before it.
    toggle.makeSwitch (false);
    EXPECT_EQ (toggle.buttonMode, 1);
    EXPECT_FLOAT_EQ (toggle.getMaxRange().start, 0.0f);
    EXPECT_FLOAT_EQ (toggle.getMaxRange().end, 1.0f);
    EXPECT_FLOAT_EQ (toggle.getCurrentRange().end, 1.0f);
    EXPECT_TRUE (toggle.getValueObject()->isInteger);

    MidiParam trigger ("Trigger", Range (0.0f, 1.0f));
    trigger.makeSwitch (true);
    EXPECT_EQ (trigger.buttonMode, 2);

    // The last argument comes back as the mode: 0 reads as 0 and true as 1.
    toggle.setValueNames ({ "Off", "On" }, 0);
    EXPECT_EQ (toggle.getValueNames(), juce::StringArray ({ "Off", "On" }));
    EXPECT_EQ (toggle.getValueNameMode(), 0);
    toggle.setValueNames ({ "1/4", "1/2" }, true);
    EXPECT_EQ (toggle.getValueNameMode(), 1);
}

TEST (MidiParam, HostAutomationIsIgnoredDuringAGesture)
{
    MidiParam p ("Gain", Range (0.0f, 10.0f));

    hostSetValue (p, 0.4f);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 4.0f);

    p.beginGesture();
    EXPECT_TRUE (p.isInGesture());
    // While the user holds the control, the host's value must not pull it away. The host sends 0.9
    // again after the gesture, so the test does not count on the refused value being remembered.
    hostSetValue (p, 0.9f);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 4.0f);

    p.endGesture();
    EXPECT_FALSE (p.isInGesture());
    hostSetValue (p, 0.9f);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 9.0f);
}

TEST (MidiParam, HostSetValueDoesNotEchoToTheHost)
{
    HostProbe host;
    auto* p = host.add (new MidiParam ("Gain", Range (0.0f, 1.0f)));
    // Clears change messages left from setting up the parameter; a late one would otherwise be
    // counted against the host's change below.
    testhelpers::pumpMessages (20);
    ChangeCounter changes;
    p->addChangeListener (&changes);

    hostSetValue (*p, 0.6f);
    EXPECT_FLOAT_EQ (p->getValue(), 0.6f);
    // A host that got its own automation back could record it as a new move, so neither the host
    // nor the change listeners are told.
    EXPECT_TRUE (host.hostValues.isEmpty());
    testhelpers::pumpMessages (20);
    EXPECT_EQ (changes.count, 0);

    p->setNormalisedValue (0.2f, true);
    // Checked without pumping: the host hears of the change inside the setter, while the change
    // message needs the message thread.
    EXPECT_EQ (host.hostValues, juce::Array<float> ({ 0.2f }));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return changes.count == 1; }, 2000));
    p->removeChangeListener (&changes);
}

TEST (MidiParam, DirectGesturesReachTheHostAtOnce)
{
    DirectGesturesScope scope (true);
    HostProbe host;
    auto* p = host.add (new MidiParam ("Gain", Range (0.0f, 1.0f)));

    p->beginGesture();
    p->beginGesture();          // already in a gesture: nothing more
    p->setNormalisedValue (0.3f, true);
    // Ending twice mirrors beginning twice. The pair is not counted as nested, so the first end
    // closes the gesture and the second finds nothing open.
    p->endGesture();
    p->endGesture();

    EXPECT_EQ (host.events, juce::StringArray ({ "begin", "end" }));

    // Without a host index no gesture goes anywhere, but the flag still works.
    MidiParam loose ("Loose", Range (0.0f, 1.0f));
    loose.beginGesture();
    EXPECT_TRUE (loose.isInGesture());
    loose.endGesture();
    EXPECT_FALSE (loose.isInGesture());
}

TEST (MidiParam, DelayedGesturesEndAfterChangesSettle)
{
    DirectGesturesScope scope (false);
    HostProbe host;
    auto* p = host.add (new MidiParam ("Gain", Range (0.0f, 1.0f)));

    p->beginGesture();
    EXPECT_TRUE (host.events.isEmpty());           // told through the message thread instead

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return host.events.size() == 1; }, 2000));
    EXPECT_EQ (host.events[0], "begin");

    p->setNormalisedValue (0.5f, true);
    p->endGesture();

    // While changes keep coming the end is held back.
    for (int i = 0; i < 6; ++i)
    {
        // Stands in for a new value: refreshing the time stamp is enough to hold back the end,
        // here for about 6 x 15 ms.
        p->lastSetTime = (int) juce::Time::getMillisecondCounter();
        testhelpers::pumpMessages (15);
        EXPECT_EQ (host.events.size(), 1);
    }

    // The same reading is used as the parameter's time stamp and as the start of the measurement,
    // so no time passes between the two.
    const auto lastChange = juce::Time::getMillisecondCounter();
    p->lastSetTime = (int) lastChange;

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return host.events.size() == 2; }, 3000));
    EXPECT_EQ (host.events[1], "end");
    // Both times are unsigned, so the difference stays right even when the millisecond counter
    // wraps between them.
    EXPECT_GE (host.endTime - lastChange, (juce::uint32) MidiParam::endGestureDelayMs);
}

TEST (MidiParam, AGestureFoldedIntoOneCallbackStillGetsBothEnds)
{
    DirectGesturesScope scope (false);
    HostProbe host;
    auto* p = host.add (new MidiParam ("Gain", Range (0.0f, 1.0f)));

    // Begin and end before the message thread looks, as a MIDI value on the audio thread does.
    p->beginGesture();
    p->setNormalisedValue (0.8f, true);
    p->endGesture();

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return host.events.size() == 2; }, 3000));
    EXPECT_EQ (host.events, juce::StringArray ({ "begin", "end" }));

    // Waits on after the pair arrived, because a second begin or end would come late and go
    // unnoticed by the check above.
    testhelpers::pumpMessages (150);
    EXPECT_EQ (host.events.size(), 2);
}

//==============================================================================
TEST (MidiParam, SharedParametersMoveTogether)
{
    MidiParam a ("Cutoff", Range (0.0f, 100.0f));
    a.saveMode = 2;
    a.extraText = "1/";
    // Built from a with an empty name, b takes the identifier, save mode and extra text as they
    // are now; that is why they are set before this line.
    MidiParam b ("", &a);

    EXPECT_EQ (b.getValueObject(), a.getValueObject());
    EXPECT_EQ (b.getIdentifier(), "Cutoff");
    EXPECT_EQ (b.saveMode, 2);
    EXPECT_EQ (b.extraText, "1/");

    a.setValueInUnits (30.0f);
    EXPECT_FLOAT_EQ (b.getCurrentValue(), 30.0f);

    MidiParam c (&a);
    EXPECT_EQ (c.getValueObject(), a.getValueObject());
    // One reference for each of the three parameters; getValueObject hands out a plain pointer and
    // adds none.
    EXPECT_EQ (a.getValueObject()->getReferenceCount(), 3);
}

TEST (MidiParam, LinkingToNothingGivesAFreshInactiveValue)
{
    MidiParam a ("Source", Range (0.0f, 1.0f));
    MidiParam b ("Copy", Range (0.0f, 1.0f));

    // The first true takes over the displayed name. The host's name stays "Copy", since a link
    // must not rename what the host already lists.
    b.linkTo (&a, true, true);
    EXPECT_EQ (b.getValueObject(), a.getValueObject());
    EXPECT_EQ (b.getName(), "Source");
    EXPECT_EQ (b.getName (100), "Copy");
    EXPECT_TRUE (b.isInGestureOrActive());

    // Used only for the comparison below; a still holds the object, so its address cannot be given
    // to b's new one.
    auto* shared = a.getValueObject();
    b.linkTo (nullptr, true, true);
    EXPECT_NE (b.getValueObject(), shared);
    EXPECT_FALSE (b.isInGestureOrActive());
    EXPECT_EQ (b.getName(), "");

    // The old object no longer calls b.
    testhelpers::pumpMessages (20);
    // Pumping before the listener is added clears the messages the two links caused, so a count
    // above zero can only come from the old object.
    ChangeCounter changes;
    b.addChangeListener (&changes);
    a.setNormalisedValue (0.7f, true);
    testhelpers::pumpMessages (20);
    EXPECT_EQ (changes.count, 0);
    b.removeChangeListener (&changes);
}

TEST (MidiParam, ActiveFlagAndChangeMessages)
{
    MidiParam p ("P", Range (0.0f, 1.0f));
    testhelpers::pumpMessages (20);
    ChangeCounter changes;
    p.addChangeListener (&changes);

    p.setActive (true);          // already active: nothing to say
    testhelpers::pumpMessages (20);
    EXPECT_EQ (changes.count, 0);

    p.setActive (false);
    EXPECT_FALSE (p.isInGestureOrActive());
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return changes.count > 0; }, 2000));

    p.removeChangeListener (&changes);
}

TEST (MidiParam, OnChangeRunsAfterEffectiveChangesOnly)
{
    MidiParam p ("P", Range (0.0f, 10.0f));
    int calls = 0;
    p.onChange = [&] { ++calls; };

    // Only the first of the three moves the effective value, from 0 to 5; the repeats leave it
    // there and must not run the callback.
    p.setNormalisedValue (0.5f, false);
    p.setNormalisedValue (0.5f, false);
    p.setNormalisedValue (0.5f, false);
    EXPECT_EQ (calls, 1);

    p.setValueInUnits (7.0f);
    EXPECT_EQ (calls, 2);
}

//==============================================================================
TEST (MidiParam, MappedKeysDriveTheParameter)
{
    const juce::KeyPress k ('k', juce::ModifierKeys(), 'k');
    const juce::KeyPress ctrlK ('k', juce::ModifierKeys::ctrlModifier, 'k');
    const juce::KeyPress j ('j', juce::ModifierKeys(), 'j');

    juce::StringArray notices;
    // The handler refers to the local list notices, so it is removed again at the end of the test,
    // before the list goes away.
    MidiLearner::setNotificationHandler ([&] (const juce::String& t) { notices.add (t); });

    MidiParam p ("Hold", Range (0.0f, 1.0f));
    EXPECT_FALSE (p.handleMappedKey (k, true));       // nothing mapped yet

    // Learning takes one key: the next press becomes the mapping, counts as handled and switches
    // learning off.
    p.setKeyLearning (true);
    EXPECT_TRUE (p.handleMappedKey (k, true));
    EXPECT_FALSE (p.isKeyLearning());
    EXPECT_EQ (p.getMappedKey(), k);
    EXPECT_EQ (notices.joinIntoString ("|"), "Mapped Key: " + k.getTextDescription());

    // handled is the expected return value and expected the value after the step. Each table goes
    // on from the value the step before left behind, so the order of the rows matters.
    struct Step { juce::KeyPress key; bool down; bool handled; float expected; };

    const auto press = [&p] (const auto& steps)
    {
        for (const Step& s : steps)
        {
            EXPECT_EQ (p.handleMappedKey (s.key, s.down), s.handled);
            EXPECT_FLOAT_EQ (p.getCurrentValue(), s.expected);
        }
    };

    // Continuous and momentary: press 1, release 0; a mapped key without modifiers also
    // answers the key with modifiers.
    const Step momentary[] = {
        { k,     true,  true,  1.0f },
        { k,     false, true,  0.0f },
        { ctrlK, true,  true,  1.0f },
        { j,     true,  false, 1.0f },
        { ctrlK, false, true,  0.0f },
    };
    press (momentary);

    // A toggle flips on presses and ignores releases.
    p.makeSwitch (false);
    // The momentary table ended at 0, so the first press gives 1. Releases count as handled
    // although they change nothing; otherwise the key would be passed on to something else.
    const Step toggle[] = {
        { k, true,  true, 1.0f },
        { k, false, true, 1.0f },
        { k, true,  true, 0.0f },
        { k, false, true, 0.0f },
    };
    press (toggle);

    EXPECT_FALSE (p.isInGesture());

    // A key mapped with modifiers needs them.
    MidiParam q ("Q", Range (0.0f, 1.0f));
    // A mapping with a modifier is strict where one without is not: plain k does not answer for
    // ctrl + k.
    q.setMappedKey (ctrlK);
    EXPECT_FALSE (q.handleMappedKey (k, true));
    EXPECT_TRUE (q.handleMappedKey (ctrlK, true));

    MidiLearner::setNotificationHandler (nullptr);
}

namespace
{
    /** A master processor's parameter and a copy linked to it, as another processor's list holds it. */
    struct LinkedCopy
    {
        LinkedCopy()
        {
            master.isMaster = true;
            copy.linkTo (&master, false, true);
        }

        // Declared before copy and so destroyed after it, because copy points to it through
        // getMasterParam.
        MidiParam master { "Cutoff", Range (0.0f, 1.0f) };
        MidiParam copy { "CutoffCopy", Range (0.0f, 1.0f) };
    };
}

TEST (MidiParam, LearnDataOfALinkedCopyLivesOnTheMasterParameter)
{
    LinkedCopy linked;
    auto& master = linked.master;
    auto& copy = linked.copy;
    ASSERT_EQ (copy.getMasterParam(), &master);
    EXPECT_EQ (master.getMasterParam(), nullptr);

    copy.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 64), juce::String()));
    EXPECT_EQ (master.getMapEntries().size(), 1);
    // The addresses are compared, not the contents: copy hands out the master's own list and not a
    // duplicate that could go out of step.
    EXPECT_EQ (&copy.getMapEntries(), &master.getMapEntries());
    EXPECT_TRUE (copy.hasTriggers());

    const juce::KeyPress key ('m', juce::ModifierKeys(), 'm');
    copy.setMappedKey (key);
    EXPECT_EQ (master.getMappedKey(), key);
    EXPECT_EQ (copy.getMappedKey(), key);

    // MIDI reaching the copy follows the master's map.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
    // Controller 20 is mapped through the copy but stored in the master. Value 127 gives position
    // 1, and the master shows it at once because both share one value object.
    EXPECT_TRUE (copy.processMidi (midi, {}, copy.getValue()));
    EXPECT_FLOAT_EQ (master.getCurrentValue(), 1.0f);

    copy.clearTriggers();
    EXPECT_FALSE (master.hasTriggers());

    // Unlinked, the copy keeps learn data of its own again.
    copy.linkTo (nullptr, false, true);
    EXPECT_EQ (copy.getMasterParam(), nullptr);
}

// An open panel's slider attaches to a parameter the audio thread is running MIDI learn on: the
// link to the master parameter, which MIDI learn follows there, stays as it is (a
// ThreadSanitizer build fails here on a rewrite).
TEST (MidiParam, AControlAttachingToALinkedCopyLeavesItsLinkForTheAudioThread)
{
    LinkedCopy linked;
    auto& master = linked.master;
    auto& copy = linked.copy;
    ASSERT_EQ (copy.getMasterParam(), &master);

    std::atomic<bool> stop { false };
    // The thread only counts; the checks run after the join, so a failure is reported from the
    // test's own thread.
    std::atomic<int> wrongOwner { 0 };
    std::thread audio ([&]
    {
        while (! stop.load())
            if (copy.getMasterParam() != &master)
                ++wrongOwner;
    });

    for (int i = 0; i < 2000; ++i)
        copy.setValueObject (copy.getValueObject(), false); // what a slider does when it attaches

    // Stop, then join, before the counter is read and before linked goes out of scope, since the
    // thread still uses both by reference.
    stop.store (true);
    audio.join();

    EXPECT_EQ (wrongOwner.load(), 0);
    EXPECT_EQ (copy.getMasterParam(), &master);
}

// A slider's menu links its parameter to another while the audio thread runs the parameter's
// processor: the value the block reads and the link MIDI learn follows are swapped whole, and the
// value object the parameter held alone stays alive for what still reads it (ThreadSanitizer and
// AddressSanitizer builds fail here on a plain swap).
TEST (MidiParam, ALinkMadeWhileTheAudioThreadReadsTheParameterIsSeenWholeThere)
{
    LinkedCopy linked;
    auto& master = linked.master;
    auto& copy = linked.copy;
    // 0.75 differs from the 0 of a fresh value object, so each read can be traced to one of the
    // two objects and a third value means a mixed read.
    master.setNormalisedValue (0.75f, false);
    ASSERT_FLOAT_EQ (copy.getCurrentValue(), 0.75f);

    std::atomic<bool> stop { false };
    // reads also keeps the linking loop going until 1000 blocks were read, so that links and reads
    // overlap even if the thread starts late.
    std::atomic<int> reads { 0 }, strangeValues { 0 }, strangeOwners { 0 };
    std::thread audio ([&]
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0); // learned by nothing

        while (! stop.load())
        {
            const auto v = copy.getCurrentValue();

            if (v != 0.0f && v != 0.75f)
                ++strangeValues;

            // Null is a valid answer while the copy is unlinked. The pointer is fetched once, so
            // both comparisons judge the same answer.
            if (auto* m = copy.getMasterParam(); m != nullptr && m != &master)
                ++strangeOwners;

            copy.processMidi (midi, {}, copy.getValue());
            ++reads;
        }
    });

    // Linked to nothing the copy gets a value object of its own, freed on a plain swap by the
    // next link.
    for (int i = 0; i < 2000 || reads.load() < 1000; ++i)
    {
        // Each pass ends linked to the master, which the checks after the loop depend on.
        copy.linkTo (nullptr, false, true);
        copy.linkTo (&master, false, true);
    }

    stop.store (true);
    audio.join();

    EXPECT_EQ (strangeValues.load(), 0);
    EXPECT_EQ (strangeOwners.load(), 0);
    EXPECT_EQ (copy.getMasterParam(), &master);
    EXPECT_EQ (copy.getValueObject(), master.getValueObject());
}

// What a parameter held alone outlives its replacement by a grace time, and goes at a later link.
TEST (MidiParam, AValueObjectReplacedByALinkIsKeptForAWhileThenReleased)
{
    MidiParam a ("A", Range (0.0f, 1.0f));
    MidiParam b ("B", Range (0.0f, 1.0f));
    MidiParam p ("Own", Range (0.0f, 1.0f));
    // This reference keeps the object alive through the whole test, so its count can still be read
    // after the parameter has let go: one for own, one for p.
    ParameterValueObject::Ptr own (p.getValueObject());
    ASSERT_EQ (own->getReferenceCount(), 2);

    p.linkTo (&a, false, true);
    EXPECT_EQ (own->getReferenceCount(), 2) << "released while the audio thread may still read it";

    // Sleeps past the grace time. Nothing is released by the waiting alone; the next linkTo drops
    // what is old enough, and then only own is left.
    juce::Thread::sleep ((int) MidiParam::keepReplacedValueMs + 100);
    p.linkTo (&b, false, true);
    EXPECT_EQ (own->getReferenceCount(), 1);
    EXPECT_EQ (p.getValueObject(), b.getValueObject());
}

TEST (MidiParam, SkewNormalisedMidiValueAndModulationFlags)
{
    MidiParam p ("Shape", Range (0.0f, 1.0f));
    p.setSkew (2.0);

    // With a skew of 2 the input is squared after being clamped to 0..1: 0.9 gives 0.81, while -1
    // gives 0 and not 1.
    const std::pair<float, float> table[] = { { 0.5f, 0.25f }, { -1.0f, 0.0f }, { 2.0f, 1.0f }, { 0.0f, 0.0f }, { 0.9f, 0.81f } };

    for (const auto& [in, expected] : table)
        EXPECT_NEAR (p.skewNormalised (in), expected, 1.0e-6) << in;

    p.setNormalisedValue (0.5f, false);
    // The MIDI value follows the position and not the skewed value, which would be about 0.71 here
    // and give 89.
    EXPECT_EQ (p.getMidiValue(), 63);            // whole part of 0.5 x 127
    p.setNormalisedValue (1.0f, false);
    EXPECT_EQ (p.getMidiValue(), 127);

    EXPECT_FALSE (p.isModulated());
    p.getValueObject()->modAccumulator = 0.1f;
    EXPECT_TRUE (p.isModulated());
    // Set back to 0 so that the amount published next comes from the block modulation alone.
    p.getValueObject()->modAccumulator = 0.0f;

    p.getValueObject()->setBlockModulation (0.2f);
    // getModulationAmount reads what was last published, so this has to follow setBlockModulation.
    p.getValueObject()->publishModulationAmount();
    EXPECT_FLOAT_EQ (p.getModulationAmount(), 0.2f);
}
