/*
 * Checks how a MidiParam writes itself into a juce::ValueTree and reads itself back, and how an
 * ObjectWithParamArray grows, links and lists its parameters. The state tests set a parameter up,
 * save it or build its node by hand, load, and compare the result with numbers worked out
 * beforehand. The list tests compare value objects by address, because linked parameters share one
 * value object while staying separate parameters. Small helpers flatten nodes and menus into plain
 * arrays, and a helper thread provides the stop request for the interrupted load. Tests build
 * their own parameters, lists and trees and hand nothing on to one another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/ObjectWithParamArray.h"
#include "TestHelpers.h"

namespace
{
    using Range = juce::NormalisableRange<float>;

    // Names come back in the order the node holds them, so comparing the result with a list also
    // pins the order in which properties were written.
    juce::StringArray propertyNames (const juce::ValueTree& node)
    {
        juce::StringArray names;

        for (int i = 0; i < node.getNumProperties(); ++i)
            names.add (node.getPropertyName (i).toString());

        return names;
    }

    /** A list that labels its parameters like one of the program's own processors. */
    struct GroupedList : public ObjectWithParamArray
    {
        // Returning the list itself makes createParamMenu take headers and colours from the list's
        // own groups and display names for the items. The plain base class in the outside plug-in
        // test yields host names and no headers.
        const ObjectWithParamArray* getParamMenuGroupSource() const override   { return this; }
    };

    // itemsOf fills this by position, so the order of the fields must match the braces there.
    struct MenuItem { int id; juce::String text; bool header; bool ticked; juce::Colour colour; };

    juce::Array<MenuItem> itemsOf (const juce::PopupMenu& menu)
    {
        juce::Array<MenuItem> items;

        // next() has to succeed before getItem() may be read, which is why it serves as the loop
        // condition. The iterator does not descend into submenus by default, so only top-level
        // entries are collected.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& i = it.getItem();
            items.add ({ i.itemID, i.text, i.isSectionHeader, i.isTicked, i.colour });
        }

        return items;
    }

    /** Runs a job on a thread that has already been asked to stop, as the load-save thread is. */
    struct StoppingThread : public juce::Thread
    {
        // The job is stored by value, but whatever its lambda captures by reference must outlive
        // the thread. The caller therefore waits for the thread before leaving the scope.
        explicit StoppingThread (std::function<void()> j) : juce::Thread ("Stopping"), job (std::move (j)) {}

        void run() override
        {
            // The thread flags itself before the job starts, so the job sees the exit request from
            // its first check on. Signalling from the test's thread instead would race with the
            // job.
            signalThreadShouldExit();
            job();
        }

        std::function<void()> job;
    };
}

//==============================================================================
TEST (ParameterState, TheStateNodeHoldsRangesQuantisationAndValue)
{
    MidiParam p ("Filter Freq", Range (0.0f, 1.0f));
    p.setRange (20.0f, 200.0f);
    p.setCurrentRange (40.0f, 150.0f);
    p.setUnits ("Hz");
    p.setValueInUnits (110.0f);

    juce::ValueTree session ("state");
    p.saveState (session);

    // The node name is the parameter name without its space: "Filter Freq" is found under
    // "FilterFreq".
    auto node = session.getChildWithName ("FilterFreq");
    ASSERT_TRUE (node.isValid());

    // No Beat_ or Pitch_ window appears here, because those are written only when narrowed; the
    // next test covers that.
    EXPECT_EQ (propertyNames (node), juce::StringArray ({ "UnQ_Prop_CurrentRange_min", "UnQ_Prop_CurrentRange_max",
                                                          "UnQ_Prop_MaxRange_min", "UnQ_Prop_MaxRange_max",
                                                          "units", "QIndex", "pitch_QIndex", "value" }));

    // The type is checked separately, since the cast to double below would also accept an integer
    // or a numeric string.
    EXPECT_TRUE (node["UnQ_Prop_CurrentRange_min"].isDouble());
    EXPECT_DOUBLE_EQ ((double) node["UnQ_Prop_CurrentRange_min"], 40.0);
    EXPECT_DOUBLE_EQ ((double) node["UnQ_Prop_CurrentRange_max"], 150.0);
    EXPECT_DOUBLE_EQ ((double) node["UnQ_Prop_MaxRange_min"], 20.0);
    EXPECT_DOUBLE_EQ ((double) node["UnQ_Prop_MaxRange_max"], 200.0);
    EXPECT_EQ (node["units"].toString(), "Hz");
    EXPECT_TRUE (node["QIndex"].isInt());
    EXPECT_EQ ((int) node["QIndex"], 0);
    EXPECT_EQ ((int) node["pitch_QIndex"], 1);
    // The value is stored in units, 110 Hz, not as a 0 to 1 position. The tolerance allows for the
    // float conversion on the way through the range.
    EXPECT_NEAR ((double) node["value"], 110.0, 1.0e-4);
    EXPECT_TRUE (node.getChildWithName ("Automator").isValid());
}

TEST (ParameterState, NarrowedTempoAndPitchWindowsAreWrittenAlone)
{
    MidiParam p ("Rate", Range (0.0f, 1.0f));
    p.setRangeForMode (1, Range (0.0625f, 8.0f));
    p.setRangeForMode (2, Range (-12.0f, 12.0f));

    auto* vo = p.getValueObject();
    // Only one end of each window moves: tempo becomes 0.0625 to 2 out of 8, pitch -5 to 12 out of
    // -12 to 12. An end that still equals its maximum range is left out of the node.
    vo->rangeSets[ParameterValueObject::tempoSet].currentRange.end = 2.0f;
    vo->rangeSets[ParameterValueObject::pitchSet].currentRange.start = -5.0f;

    juce::ValueTree session ("state");
    p.saveState (session);
    auto node = session.getChildWithName ("Rate");

    // hasProperty is needed here, because reading a missing property gives an empty var that
    // converts to 0 without complaint.
    EXPECT_FALSE (node.hasProperty ("Beat_Prop_CurrentRange_min"));
    EXPECT_DOUBLE_EQ ((double) node["Beat_Prop_CurrentRange_max"], 2.0);
    EXPECT_DOUBLE_EQ ((double) node["Pitch_Prop_CurrentRange_min"], -5.0);
    EXPECT_FALSE (node.hasProperty ("Pitch_Prop_CurrentRange_max"));

    // Widening again removes the stale window from a node that is written over.
    vo->rangeSets[ParameterValueObject::tempoSet].currentRange.end = 8.0f;
    // A ValueTree is a handle to shared data, so node shows the second save as well, provided
    // saveState writes over the existing child instead of adding a new one.
    p.saveState (session);
    EXPECT_FALSE (node.hasProperty ("Beat_Prop_CurrentRange_max"));

    // Loading: written windows come back, unwritten ones fall back to the maximum.
    vo->rangeSets[ParameterValueObject::tempoSet].currentRange.start = 1.0f;
    vo->rangeSets[ParameterValueObject::pitchSet].currentRange.start = 0.0f;
    // Both starts were just moved away from what was saved, so the load has something to undo.
    // Tempo start goes from 1 back to its maximum range's 0.0625, as nothing was written for it;
    // pitch start goes from 0 to the written -5.
    p.loadState (session);
    EXPECT_FLOAT_EQ (vo->rangeSets[ParameterValueObject::tempoSet].currentRange.start, 0.0625f);
    EXPECT_FLOAT_EQ (vo->rangeSets[ParameterValueObject::tempoSet].currentRange.end, 8.0f);
    EXPECT_FLOAT_EQ (vo->rangeSets[ParameterValueObject::pitchSet].currentRange.start, -5.0f);
    EXPECT_FLOAT_EQ (vo->rangeSets[ParameterValueObject::pitchSet].currentRange.end, 12.0f);
}

TEST (ParameterState, StateRoundTripsIntoAFreshParameter)
{
    juce::ValueTree session ("state");

    {
        MidiParam p ("Time", Range (0.0f, 1.0f));
        p.setRange (0.0f, 10.0f);
        p.setUnits ("ms");
        p.setRangeForMode (1, Range (0.015625f, 4.0f));
        p.setQuantization (3);
        // With quantisation 3 the tempo range is active, so the position is worked out on 0.015625
        // to 4: 0.484375 / 3.984375 is about 0.1216, which maps back to 0.5. On the 0 to 10 ms
        // range the same position would give about 1.2.
        p.setNormalisedValue ((0.5f - 0.015625f) / 3.984375f, true);
        ASSERT_FLOAT_EQ (p.getCurrentValue(), 0.5f);
        p.saveState (session);
    }

    MidiParam q ("Time", Range (0.0f, 1.0f));
    q.setRange (0.0f, 10.0f);
    q.setUnits ("ms");
    q.setRangeForMode (1, Range (0.015625f, 4.0f));
    // q has the same ranges as p but no quantisation or value of its own, so the 3, "meas" and 0.5
    // below can only come from the node.
    q.loadState (session);

    EXPECT_EQ (q.getValueObject()->tempoQuantization, 3);
    EXPECT_EQ (q.getUnits(), "meas");
    EXPECT_FLOAT_EQ (q.getCurrentValue(), 0.5f);
    EXPECT_TRUE (q.isInGestureOrActive());
}

TEST (ParameterState, ANodeWithoutValueTakesTheDefault)
{
    MidiParam p ("Amount", Range (0.0f, 100.0f));
    p.setSkew (0.5);
    p.setDefaultValue (0.25f, true);      // a quarter of the range
    // Moves the value off the default, so that landing on 25 afterwards proves the load put it
    // there.
    p.setValueInUnits (80.0f);

    juce::ValueTree session ("state");
    // The node exists but has no value. Its units are there to show that they are skipped in this
    // case.
    session.getOrCreateChildWithName ("Amount", nullptr).setProperty ("units", "%", nullptr);
    p.loadState (session);

    // The default is a share of the range before skew: 0.25 of 0 to 100 is 25 units. Skew 0.5
    // turns that share into the position 0.25^0.5 = 0.5, and back again 0.5^2 * 100 = 25.
    EXPECT_NEAR (p.getValue(), 0.5f, 1.0e-6);            // 0.25^0.5
    EXPECT_NEAR (p.getCurrentValue(), 25.0f, 1.0e-4);    // back on the default in units
    EXPECT_EQ (p.getUnits(), "");                         // nothing else is read

    // A parameter added after the session was saved finds no node at all.
    MidiParam added ("Added", Range (-1.0f, 1.0f));
    // 0.75 of the way from -1 to 1 is -1 + 0.75 * 2 = 0.5.
    added.setDefaultValue (0.75f, true);
    added.loadState (session);
    EXPECT_FLOAT_EQ (added.getCurrentValue(), 0.5f);
    // getChildWithName does not create anything, so a valid node here means loadState added it.
    EXPECT_TRUE (session.getChildWithName ("Added").isValid());
}

TEST (ParameterState, SettingsModeParametersKeepTheirRanges)
{
    MidiParam p ("Threshold", Range (0.0f, 1.0f));
    // In this mode loadState takes the value from the node but leaves the ranges and units as the
    // code set them. It must be set before loading.
    p.saveMode = 2;

    juce::ValueTree node ("settings");
    auto state = node.getOrCreateChildWithName ("Threshold", nullptr);
    state.setProperty ("UnQ_Prop_MaxRange_min", -50.0, nullptr);
    state.setProperty ("UnQ_Prop_MaxRange_max", 50.0, nullptr);
    state.setProperty ("units", "dB", nullptr);
    state.setProperty ("value", 0.25, nullptr);

    p.loadState (node);

    EXPECT_FLOAT_EQ (p.getMaxRange().start, 0.0f);
    EXPECT_FLOAT_EQ (p.getMaxRange().end, 1.0f);
    EXPECT_EQ (p.getUnits(), "");
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.25f);
}

TEST (ParameterState, MixAndPanComeBackOnTheirFixedRanges)
{
    struct Case { const char* name; const char* units; float expStart, expEnd; };

    // Case does not matter in the names, and pan gets -100 to 100 with or without a "%" unit.
    const Case table[] = {
        { "Dry Mix", "%", 0.0f,    100.0f },
        { "PAN",     "",  -100.0f, 100.0f },
        { "pan",     "%", -100.0f, 100.0f },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        MidiParam p (c.name, Range (0.0f, 1.0f));
        p.setUnits (c.units);
        p.setRangeForMode (1, Range (0.015625f, 4.0f));   // the stored QIndex could take effect

        juce::ValueTree session ("state");
        auto node = session.getOrCreateChildWithName (p.getNodeName(), nullptr);
        // A stored range of 5 to 50 that has to lose against the fixed range. It differs from the
        // expected values at both ends, so taking over either one would show.
        node.setProperty ("UnQ_Prop_MaxRange_min", 5.0, nullptr);
        node.setProperty ("UnQ_Prop_MaxRange_max", 50.0, nullptr);
        node.setProperty ("QIndex", 3, nullptr);
        node.setProperty ("value", 0.5, nullptr);

        p.loadState (session);

        // The stored index 3 must not switch the parameter to its tempo range, or the percent
        // range would no longer be the active one.
        EXPECT_EQ (p.getValueObject()->tempoQuantization, 0);
        EXPECT_EQ (p.getValueObject()->activeRangeSet, 0);
        EXPECT_FLOAT_EQ (p.getMaxRange().start, c.expStart);
        EXPECT_FLOAT_EQ (p.getMaxRange().end, c.expEnd);
        EXPECT_FLOAT_EQ (p.getCurrentRange().start, c.expStart);
        EXPECT_FLOAT_EQ (p.getCurrentRange().end, c.expEnd);
    }
}

TEST (ParameterState, BrokenNodesAreIgnoredOrRepaired)
{
    MidiParam p ("Gain", Range (-20.0f, 20.0f));
    p.setValueInUnits (5.0f);

    // An invalid tree is ignored.
    p.loadState ({});
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 5.0f);

    juce::ValueTree session ("state");
    auto node = session.getOrCreateChildWithName ("Gain", nullptr);
    node.setProperty ("UnQ_Prop_MaxRange_min", 10.0, nullptr);     // empty range
    node.setProperty ("UnQ_Prop_MaxRange_max", 10.0, nullptr);
    node.setProperty ("UnQ_Prop_CurrentRange_min", 3.0, nullptr);  // start not below end
    node.setProperty ("UnQ_Prop_CurrentRange_max", -3.0, nullptr);
    // NaN fails every ordered comparison, so a plain range check may let it through. The expected
    // result is the old value 5, unlike a missing value, which brings back the default.
    node.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);

    p.loadState (session);

    EXPECT_FLOAT_EQ (p.getMaxRange().start, -20.0f);
    EXPECT_FLOAT_EQ (p.getMaxRange().end, 20.0f);
    EXPECT_FLOAT_EQ (p.getCurrentRange().start, -20.0f);
    EXPECT_FLOAT_EQ (p.getCurrentRange().end, 20.0f);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 5.0f);

    // Meta parameters are never loaded.
    MidiParam meta ("Gain", Range (-20.0f, 20.0f));
    // 12 is a valid value within the range, so staying at 0 can only be due to this flag.
    meta.metaParameter = true;
    node.setProperty ("value", 12.0, nullptr);
    meta.loadState (session);
    EXPECT_FLOAT_EQ (meta.getCurrentValue(), 0.0f);
}

TEST (ParameterState, LoadingStopsWhenTheThreadIsAskedToExit)
{
    MidiParam p ("Gain", Range (-20.0f, 20.0f));
    p.setValueInUnits (5.0f);

    juce::ValueTree session ("state");
    session.getOrCreateChildWithName ("Gain", nullptr).setProperty ("value", -7.0, nullptr);

    StoppingThread loader ([&] { p.loadState (session); });
    loader.startThread();
    // -1 waits without a time limit. The wait must come before p is read, as the job uses p and
    // session by reference on the other thread.
    loader.waitForThreadToExit (-1);

    EXPECT_FLOAT_EQ (p.getCurrentValue(), 5.0f);

    // The same node loads normally from the test's own thread, which shows that the stop request,
    // not the node, held back the first load.
    p.loadState (session);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), -7.0f);
}

TEST (ParameterState, LoadingClearsModulation)
{
    MidiParam p ("Gain", Range (0.0f, 1.0f));
    auto* vo = p.getValueObject();
    // Leftovers of a running modulation, written by hand. Loading has to reset them, or the old
    // offset would still act on the newly loaded value.
    vo->blockModulation = 0.4f;
    vo->publishedModulation = 0.4f;
    vo->historyWriteIndex = 9;

    juce::ValueTree session ("state");
    session.getOrCreateChildWithName ("Gain", nullptr).setProperty ("value", 0.5, nullptr);
    p.loadState (session);

    EXPECT_FLOAT_EQ (vo->blockModulation, 0.0f);
    EXPECT_FLOAT_EQ (p.getModulationAmount(), 0.0f);
    EXPECT_EQ (vo->historyWriteIndex, 0);
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.5f);
    // parameterState must hold the loaded value too, not only the value object.
    EXPECT_DOUBLE_EQ ((double) p.parameterState["value"], 0.5);
}

//==============================================================================
TEST (ParameterState, SettingsNodesNestTheStateBySaveMode)
{
    struct Case { int mode; bool stateInSettings; };
    // Mode 0 keeps the value out of the settings, while modes 1 and 2 include it.
    const Case table[] = { { 0, false }, { 1, true }, { 2, true } };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.mode);
        juce::ValueTree settings ("settings");

        MidiParam p ("Live Mode", Range (0.0f, 10.0f));
        p.saveMode = c.mode;
        // Loading from an empty tree comes first, so missing nodes must be tolerated.
        p.loadSettings (settings);
        p.setInverted (true);
        p.setValueInUnits (3.0f);
        p.setMappedKey (juce::KeyPress ('l'));
        p.saveSettings (settings);

        // Two nodes with the same name are nested: the outer one carries the inversion, the inner
        // one the mapped key and, depending on the mode, the value.
        auto outer = settings.getChildWithName ("LiveMode");
        auto inner = outer.getChildWithName ("LiveMode");
        EXPECT_TRUE ((bool) outer["inverted"]);
        EXPECT_EQ (inner["mappedKey"].toString(), juce::KeyPress ('l').getTextDescription());
        EXPECT_EQ (inner.hasProperty ("value"), c.stateInSettings);

        MidiParam q ("Live Mode", Range (0.0f, 10.0f));
        q.saveMode = c.mode;
        q.loadSettings (settings);

        EXPECT_TRUE (q.isInverted());
        EXPECT_EQ (q.getMappedKey(), juce::KeyPress ('l'));
        // In mode 0 nothing was stored for the value, so q stays at its initial 0; otherwise the 3
        // comes back, unaffected by the inversion.
        EXPECT_NEAR (q.getCurrentValue(), c.stateInSettings ? 3.0f : 0.0f, 1.0e-5);
    }
}

//==============================================================================
TEST (ParameterLists, GetOrCreateParamFillsTheListUpToTheIndex)
{
    ObjectWithParamArray list;
    EXPECT_EQ (list.getOrCreateParam (-1), nullptr);
    // Still nothing at index 0, so the call with -1 did not create a parameter.
    EXPECT_EQ (list.getValueObject (0), nullptr);

    // Asking for index 2 in an empty list creates 0, 1 and 2, hence three parameters, with the
    // last one returned.
    auto* p2 = list.getOrCreateParam (2);
    ASSERT_EQ (list.getNumParams(), 3);
    EXPECT_EQ (p2, list.getParam (2));

    for (int i = 0; i < 3; ++i)
    {
        // The overload with a length gives the host name, counted from 0 here; the one without
        // gives the display name, which is empty for parameters made this way.
        EXPECT_EQ (list.getParam (i)->getName (100), "Parameter" + juce::String (i));
        EXPECT_EQ (list.getParam (i)->getName(), "");
        EXPECT_FLOAT_EQ (list.getParam (i)->getMaxRange().end, 1.0f);
        EXPECT_EQ (list.getValueObject (i), list.getParam (i)->getValueObject());
    }

    EXPECT_EQ (list.getOrCreateParam (1), list.getParam (1));
    EXPECT_EQ (list.getNumParams(), 3);
    EXPECT_EQ (list.getParam (3), nullptr);
    EXPECT_EQ (list.getValueObject (3), nullptr);
    EXPECT_EQ (list.getValueObject (-2), nullptr);
}

TEST (ParameterLists, GroupNamesComeFromTheLastMatchingGroup)
{
    ObjectWithParamArray list;
    // Both ends of a group are inclusive. Indices 2 and 3 lie in both groups and go to "Drive",
    // the one added later; 6 and -1 lie in neither and give an empty name.
    list.groups.add ({ 0, 3, "Filter" });
    list.groups.add ({ 2, 5, "Drive" });

    const std::pair<int, const char*> table[] = {
        { 0, "Filter" }, { 1, "Filter" }, { 2, "Drive" }, { 3, "Drive" }, { 5, "Drive" }, { 6, "" }, { -1, "" },
    };

    for (const auto& [index, expected] : table)
        EXPECT_EQ (list.getGroupName (index), juce::String (expected)) << index;
}

TEST (ParameterLists, LinkingAnEmptyListCreatesAndSharesParameters)
{
    ObjectWithParamArray other;
    other.addParam (new MidiParam ("Cutoff", Range (0.0f, 1.0f)));
    other.addParam (new MidiParam ("Resonance", Range (0.0f, 1.0f)));
    other.addParam (new MidiParam ("Drive", Range (0.0f, 1.0f)));

    ObjectWithParamArray list;
    list.linkParamsTo (&other);

    ASSERT_EQ (list.getNumParams(), 3);

    for (int i = 0; i < 3; ++i)
    {
        // Parameters created by linking are numbered from 1, unlike those from getOrCreateParam.
        // The host name stays their own, while the display name follows the shared value object.
        EXPECT_EQ (list.getParam (i)->getName (100), "Parameter" + juce::String (i + 1));
        EXPECT_EQ (list.getValueObject (i), other.getValueObject (i));
        EXPECT_EQ (list.getParam (i)->getName(), other.getParam (i)->getName());
    }

    // Set through one list and read through the other, which works only because both parameters
    // use the same value object.
    other.getParam (1)->setNormalisedValue (0.6f, true);
    EXPECT_FLOAT_EQ (list.getParam (1)->getValue(), 0.6f);
}

TEST (ParameterLists, TheEnabledSwitchIsNeverShared)
{
    ObjectWithParamArray other;
    auto* enabled = other.addParam (new MidiParam ("intPlugEnabled", Range (0.0f, 1.0f)));
    enabled->setName ("Enabled");
    other.addParam (new MidiParam ("Mix", Range (0.0f, 1.0f)));
    other.addParam (new MidiParam ("Tone", Range (0.0f, 1.0f)));

    ObjectWithParamArray list;
    list.getOrCreateParam (3);    // four parameters, one more than other
    list.linkParamsTo (&other);

    // Skipping the switch at index 0 shifts the rest by one: 0 takes other's 1 and 1 takes other's
    // 2. Index 2 would need a fourth entry, so it must not share the last one a second time.
    EXPECT_EQ (list.getValueObject (0), other.getValueObject (1));
    EXPECT_EQ (list.getValueObject (1), other.getValueObject (2));
    EXPECT_NE (list.getValueObject (2), other.getValueObject (2));

    for (int i = 0; i < 4; ++i)
        EXPECT_NE (list.getValueObject (i), enabled->getValueObject());

    // The parameter beyond other's count gets a fresh, inactive value without a name.
    EXPECT_FALSE (list.getParam (3)->isInGestureOrActive());
    EXPECT_EQ (list.getParam (3)->getName(), "");
}

TEST (ParameterLists, LinkingToNothingDetachesEveryParameter)
{
    ObjectWithParamArray other;
    other.addParam (new MidiParam ("A", Range (0.0f, 1.0f)));
    other.addParam (new MidiParam ("B", Range (0.0f, 1.0f)));

    ObjectWithParamArray list;
    list.linkParamsTo (&other);
    list.linkParamsTo (nullptr);

    for (int i = 0; i < 2; ++i)
    {
        EXPECT_NE (list.getValueObject (i), other.getValueObject (i));
        // Needed beside the check above, because a null pointer would also differ from other's
        // value object.
        EXPECT_NE (list.getValueObject (i), nullptr);
        EXPECT_FALSE (list.getParam (i)->isInGestureOrActive());
        EXPECT_EQ (list.getParam (i)->getName(), "");
    }
}

TEST (ParameterLists, ParamMenuOfAnOutsidePlugInListsHostNames)
{
    ObjectWithParamArray list;
    list.addParam (new MidiParam ("Cutoff", Range (0.0f, 1.0f)));
    list.addParam (new MidiParam ("", Range (0.0f, 1.0f)));      // no host name: left out
    list.addParam (new MidiParam ("Drive", Range (0.0f, 1.0f)));
    list.getParam (2)->setName ("", false);                        // display name does not matter here

    // A separate parameter built on the list's entry, not the entry itself. "Drive" is ticked all
    // the same, so the tick does not depend on both being the same parameter object.
    MidiParam current ("Probe", list.getParam (2));

    juce::PopupMenu menu;
    list.createParamMenu (menu, &current);
    const auto items = itemsOf (menu);

    ASSERT_EQ (items.size(), 2);
    EXPECT_EQ (items[0].id, 30000);
    EXPECT_EQ (items[0].text, "Cutoff");
    EXPECT_FALSE (items[0].ticked);
    // The id is 30000 plus the index in the list, not the position in the menu. The nameless entry
    // at 1 still uses up its number, so "Drive" has 30002.
    EXPECT_EQ (items[1].id, 30002);
    EXPECT_EQ (items[1].text, "Drive");
    EXPECT_TRUE (items[1].ticked);
}

TEST (ParameterLists, ParamMenuOfTheProgramsOwnProcessorsIsGrouped)
{
    GroupedList list;

    for (auto* n : { "Cutoff", "Resonance", "Hidden", "Drive", "Level" })
        list.addParam (new MidiParam (n, Range (0.0f, 1.0f)));

    list.getParam (2)->setName ("", false);     // no display name: left out
    // The groups cover 0 to 2 and 3 alone, which leaves "Level" at index 4 without a group.
    list.groups.add ({ 0, 2, "Filter" });
    list.groups.add ({ 3, 3, "Amp" });

    juce::PopupMenu menu;
    list.createParamMenu (menu, list.getParam (3));
    const auto items = itemsOf (menu);

    // Two headers plus four of the five parameters, as "Hidden" is left out. "Level" follows the
    // "Amp" group without a header of its own.
    ASSERT_EQ (items.size(), 6);
    EXPECT_TRUE (items[0].header);   EXPECT_EQ (items[0].text, "Filter");
    EXPECT_EQ (items[1].id, 30000);  EXPECT_EQ (items[1].text, "Cutoff");
    EXPECT_EQ (items[2].id, 30001);  EXPECT_EQ (items[2].text, "Resonance");
    EXPECT_TRUE (items[3].header);   EXPECT_EQ (items[3].text, "Amp");
    EXPECT_EQ (items[4].id, 30003);  EXPECT_TRUE (items[4].ticked);
    EXPECT_EQ (items[5].id, 30004);  EXPECT_EQ (items[5].text, "Level");

    // Grouped items are coloured, each group's hue a tenth further round; ungrouped ones are plain.
    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    // Falls back to white when the look and feel has no such colour. Setting the saturation
    // matters, since turning the hue of white or grey would change nothing and the groups would
    // look alike.
    const auto base = (lf.isColourSpecified (10006) ? lf.findColour (10006) : juce::Colours::white).withSaturation (0.5f);
    // The first group is already turned by 0.1 and the second by 0.2, so no group shows the base
    // colour itself.
    EXPECT_EQ (items[1].colour, base.withRotatedHue (0.1f));
    EXPECT_EQ (items[4].colour, base.withRotatedHue (0.2f));
    // A default Colour is fully transparent, which here marks an item without a colour of its own.
    EXPECT_EQ (items[5].colour, juce::Colour());
}
