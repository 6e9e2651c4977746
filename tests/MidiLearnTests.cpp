/*
 * Checks how a parameter learns MIDI triggers, answers them, and saves, reloads and clears its
 * map. Test messages go through `feed`, which wraps one in a buffer and hands it to the parameter
 * as an audio callback would. `learn` adds the wait for the message thread, where a learned entry
 * is made, whereas entries added directly with `addMapEntry` can be read at once. Tests that start
 * learning first create a `NoticeCatcher`, because learning announces itself through a handler
 * shared by the whole program. The saved form is inspected through the `juce::ValueTree` that the
 * parameter was given or keeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "framework/MidiParam.h"
#include "TestHelpers.h"

namespace
{
    using Range = juce::NormalisableRange<float>;
    using Msg = juce::MidiMessage;

    /** Collects learn notifications instead of showing windows. */
    struct NoticeCatcher
    {
        // The handler captures `this`, so a catcher must stay at one address while it is
        // registered. It has to exist before learning starts, since the first notice arrives
        // during `startLearning`.
        NoticeCatcher()   { MidiLearner::setNotificationHandler ([this] (const juce::String& t) { notices.add (t); }); }
        // Unregisters the handler, which would otherwise go on pointing at a destroyed object in
        // the tests that follow.
        ~NoticeCatcher()  { MidiLearner::setNotificationHandler (nullptr); }
        juce::StringArray notices;
    };

    /** Exposes the map lock so a test can play the message thread editing the map. */
    struct LockableParam : public MidiParam
    {
        using MidiParam::MidiParam;
        // Returns the parameter's own lock by reference, so holding it shuts out the same code
        // that a real map edit would.
        juce::CriticalSection& mapLock()   { return entryLock; }
    };

    // Places the messages at sample positions 0, 1, 2 and so on, so they keep the order of the
    // list and each has its own time.
    juce::MidiBuffer bufferOf (std::initializer_list<Msg> messages)
    {
        juce::MidiBuffer b;
        int position = 0;

        for (const auto& m : messages)
            b.addEvent (m, position++);

        return b;
    }

    // Runs one message through the parameter on the calling thread and returns whether it was
    // handled. The parameter's present value is passed along as the starting value, and an empty
    // device name is the default.
    bool feed (MidiParam& p, const Msg& m, const juce::String& device = {})
    {
        auto b = bufferOf ({ m });
        return p.processMidi (b, device, p.getValue());
    }

    // Expects a parameter with an empty map: with an entry already there, the wait could end
    // before the new one is made. Feeding alone is not enough, because the message loop has to run
    // before the entry appears. A failed ASSERT leaves only this helper, not the test that called
    // it.
    void learn (MidiParam& p, const Msg& m, const juce::String& device = {})
    {
        p.startLearning();
        feed (p, m, device);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.getMapEntries().isEmpty() && ! p.isLearning(); }, 2000));
    }
}

//==============================================================================
TEST (MidiLearn, LearningTakesTheNextNoteOrControllerAndAnnouncesIt)
{
    NoticeCatcher catcher;
    MidiParam p ("Cutoff", Range (0.0f, 1.0f));
    juce::ValueTree settings ("settings");
    // Ties the parameter to the tree. The learned entry is looked up in `settings` further down
    // without any call to `saveSettings`.
    p.loadSettings (settings);

    p.startLearning();
    EXPECT_TRUE (p.isLearning());
    EXPECT_EQ (catcher.notices, juce::StringArray ({ " Waiting for Midi " }));

    // Program changes are neither learned nor applied; the controller after it is learned but not applied.
    auto midi = bufferOf ({ Msg::programChange (1, 5), Msg::controllerEvent (2, 7, 100) });
    // The controller is at sample position 1, behind the program change at 0, which agrees with
    // the last MIDI time of 1.0 expected below. Learning ends within this call, although the entry
    // itself comes later.
    EXPECT_FALSE (p.processMidi (midi, {}, p.getValue()));
    EXPECT_FALSE (p.isLearning());
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.0f);
    EXPECT_DOUBLE_EQ (p.getLastMidiTime(), 1.0);

    // The entry is made on the message thread.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getMapEntries().size() == 1; }, 2000));
    // Indexing is valid only because the ASSERT above has left the test if the entry did not
    // arrive.
    const auto& entry = *p.getMapEntries()[0];
    EXPECT_TRUE (entry.message.isController());
    EXPECT_EQ (entry.message.getChannel(), 2);
    EXPECT_FLOAT_EQ (entry.value, 100.0f);
    EXPECT_EQ (catcher.notices[1], "Mapped " + Msg::controllerEvent (2, 7, 100).getDescription());

    // Its saved form, property by property in order.
    auto stored = settings.getChildWithName ("Cutoff").getChildWithName ("Cutoff")
                          .getChildWithName ("midiMap").getChild (0);
    // A missing level in the chain of lookups gives an invalid tree rather than a crash, so a
    // wrong node name at any depth shows up here.
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ (stored.getType().toString(), "mapEntry");

    // The order is part of what is checked: a `juce::ValueTree` keeps properties in the order they
    // were first set, so setting them in another order when saving fails this test.
    const juce::StringArray expectedOrder { "device", "type", "channel", "number", "midiValueNormalized",
                                            "deviceMode", "fine", "controllerNumber", "controllerValue" };
    ASSERT_EQ (stored.getNumProperties(), expectedOrder.size());

    for (int i = 0; i < expectedOrder.size(); ++i)
        EXPECT_EQ (stored.getPropertyName (i).toString(), expectedOrder[i]);

    EXPECT_EQ (stored["device"].toString(), "");
    EXPECT_EQ (stored["type"].toString(), "Control");
    EXPECT_EQ ((int) stored["channel"], 2);
    EXPECT_EQ ((int) stored["number"], 7);
    // Despite the property's name, a controller entry stores the raw 100 here, not 100 / 127.
    EXPECT_DOUBLE_EQ ((double) stored["midiValueNormalized"], 100.0);
    EXPECT_EQ ((int) stored["deviceMode"], 0);
    EXPECT_FALSE ((bool) stored["fine"]);
    EXPECT_EQ ((int) stored["controllerNumber"], 7);
    EXPECT_EQ ((int) stored["controllerValue"], 100);

    // From now on the controller drives the parameter.
    EXPECT_TRUE (feed (p, Msg::controllerEvent (2, 7, 127)));
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 1.0f);
}

// Velocity is not part of the match. The entry is learned at velocity 90, yet it answers 64, 127
// and 0 on the same key and channel, with the value being velocity / 127.
TEST (MidiLearn, NoteEntriesAnswerTheirKeyOnTheirChannel)
{
    NoticeCatcher catcher;
    MidiParam p ("Level", Range (0.0f, 1.0f));
    learn (p, Msg::noteOn (3, 60, (juce::uint8) 90));

    struct Case { const char* what; Msg message; bool handled; float expected; };

    // The rows run in order on one parameter, and each starts from the value the last one left.
    // Velocity 0 brings it to 0.0, so the three unhandled rows after it expect 0.0 as a sign that
    // nothing moved.
    const Case table[] = {
        { "note-on",               Msg::noteOn (3, 60, (juce::uint8) 64), true,  64.0f / 127.0f },
        { "note-off",              Msg::noteOff (3, 60),                   true,  0.0f },
        { "note-on again",         Msg::noteOn (3, 60, (juce::uint8) 127), true,  1.0f },
        { "note-on velocity 0",    Msg::noteOn (3, 60, (juce::uint8) 0),   true,  0.0f },
        { "same note, channel 4",  Msg::noteOn (4, 60, (juce::uint8) 100), false, 0.0f },
        { "other note",            Msg::noteOn (3, 61, (juce::uint8) 100), false, 0.0f },
        { "controller 60",         Msg::controllerEvent (3, 60, 100),      false, 0.0f },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (feed (p, c.message), c.handled);
        EXPECT_NEAR (p.getCurrentValue(), c.expected, 1.0e-6);
    }
}

TEST (MidiLearn, ControllerEntriesKeepToTheirChannel)
{
    NoticeCatcher catcher;
    MidiParam p ("Mix", Range (0.0f, 1.0f));
    // The value 10 used for learning is not applied, so the parameter is still at 0 when the wrong
    // channel is tried.
    learn (p, Msg::controllerEvent (2, 11, 10));

    EXPECT_FALSE (feed (p, Msg::controllerEvent (1, 11, 127)));
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.0f);

    EXPECT_TRUE (feed (p, Msg::controllerEvent (2, 11, 127)));
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 1.0f);
    // `lastValue` holds the scaled position, 127 / 127 = 1.0, unlike `value`, which keeps a
    // learned controller's raw number.
    EXPECT_FLOAT_EQ (p.getMapEntries()[0]->lastValue, 1.0f);
}

TEST (MidiLearn, FineControllersAddAFractionOfOneStep)
{
    MidiParam p ("Tune", Range (0.0f, 1.0f));
    p.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 1, 0), juce::String()));
    p.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 33, 0), juce::String()));
    p.setFine (Msg::controllerEvent (5, 33, 0), true);   // channels are not compared here

    // Only the entry for controller 33 is marked, so `setFine` picks by controller number. The
    // flag also reaches the parameter's own tree at once, with no settings loaded.
    EXPECT_FALSE (p.getMapEntries()[0]->fine);
    EXPECT_TRUE (p.getMapEntries()[1]->fine);
    EXPECT_TRUE ((bool) p.getLearnerTree().getChildWithName ("Tune").getChildWithName ("midiMap").getChild (1)["fine"]);

    // 0.5 lies between two coarse steps (63.5 / 127), so the test can tell whether the old
    // remainder is dropped before the fine part is added.
    p.setNormalisedValue (0.5f, false);
    EXPECT_TRUE (feed (p, Msg::controllerEvent (1, 33, 64)));

    const double step = 1.0 / 127.0;
    // The value is first cut down to a whole step, then the fine controller adds its share of one
    // step, where 16129 is 127 * 127. Here 0.5 falls to 63 / 127 = 0.49606, and 64 / 16129 =
    // 0.00397 is added, giving about 0.50003. Adding to the uncut value would give about 0.50397.
    const double expected = 0.5 - std::fmod (0.5, step) + 64.0 / 16129.0;
    EXPECT_NEAR (p.getValue(), expected, 1.0e-6);

    // The coarse controller still sets the position outright.
    EXPECT_TRUE (feed (p, Msg::controllerEvent (1, 1, 127)));
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f);
}

TEST (MidiLearn, DeviceNamesSelectEntries)
{
    MidiParam p ("Level", Range (0.0f, 1.0f));
    p.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 20, 0), "Keys"));
    p.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 21, 0), juce::String()));
    // The names come in the order of the entries, and an entry without a device contributes an
    // empty name.
    EXPECT_EQ (p.getDeviceNames(), juce::StringArray ({ "Keys", "" }));

    struct Case { const char* device; int controller; bool handled; };

    const Case table[] = {
        { "",     20, true  },   // an empty name meets every entry
        { "",     21, true  },
        { "Keys", 20, true  },
        { "Keys", 21, false },   // entries learned without a device are not met by a named caller
        { "Pads", 20, false },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (juce::String (c.device) + " cc " + juce::String (c.controller));
        // Going back to 0 before each row keeps a handled row's 1.0 from hiding whether the next
        // message was ignored.
        p.setNormalisedValue (0.0f, false);
        EXPECT_EQ (feed (p, Msg::controllerEvent (1, c.controller, 127), c.device), c.handled);
        EXPECT_FLOAT_EQ (p.getCurrentValue(), c.handled ? 1.0f : 0.0f);
    }
}

TEST (MidiLearn, ToggleAndMomentaryParametersFollowTheirTriggers)
{
    MidiParam toggle ("Toggle", Range (0.0f, 1.0f));
    // The flag picks the kind of switch: false makes one that flips on each press, true makes one
    // that stays on only while a trigger is held.
    toggle.makeSwitch (false);
    toggle.addMapEntry (MidiMapEntry (Msg::noteOn (1, 36, (juce::uint8) 100), juce::String()));

    struct Step { Msg message; float expected; };

    // Any velocity above 0 flips the value, so 1 works as well as 80. Because note-offs are
    // ignored, a press and its release make one change and not two.
    const Step toggleSteps[] = {
        { Msg::noteOn (1, 36, (juce::uint8) 50), 1.0f },
        { Msg::noteOff (1, 36),                  1.0f },   // 0 is ignored
        { Msg::noteOn (1, 36, (juce::uint8) 1),  0.0f },
        { Msg::noteOff (1, 36),                  0.0f },
        { Msg::noteOn (1, 36, (juce::uint8) 80), 1.0f },
    };

    for (const auto& s : toggleSteps)
    {
        feed (toggle, s.message);
        EXPECT_FLOAT_EQ (toggle.getCurrentValue(), s.expected);
    }

    EXPECT_FALSE (toggle.isInGesture());

    MidiParam momentary ("Trigger", Range (0.0f, 1.0f));
    momentary.makeSwitch (true);
    momentary.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 64, 0), juce::String()));
    momentary.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 65, 0), juce::String()));

    // Two controllers share one parameter, so a release may turn it off only when the other is at
    // 0 too. That takes the last value of each entry, not just the newest message.
    const Step momentarySteps[] = {
        { Msg::controllerEvent (1, 64, 127), 1.0f },
        { Msg::controllerEvent (1, 65, 127), 1.0f },
        { Msg::controllerEvent (1, 64, 0),   1.0f },   // 65 is still held at 1
        { Msg::controllerEvent (1, 65, 0),   0.0f },
        { Msg::controllerEvent (1, 64, 30),  1.0f },   // any value above 0 counts as on
        { Msg::controllerEvent (1, 64, 0),   0.0f },
    };

    for (const auto& s : momentarySteps)
    {
        feed (momentary, s.message);
        EXPECT_FLOAT_EQ (momentary.getCurrentValue(), s.expected);
    }
}

TEST (MidiLearn, TheMapLoadsBackFromItsSavedForm)
{
    // The tree outlives the first parameter, which is gone before `q` is made, so `q` can have its
    // map, key and inversion only from here.
    juce::ValueTree settings ("settings");

    {
        MidiParam p ("Drive", Range (0.0f, 1.0f));
        p.loadSettings (settings);
        p.addMapEntry (MidiMapEntry (Msg::controllerEvent (4, 12, 99), "Keys"));
        p.addMapEntry (MidiMapEntry (Msg::noteOn (10, 38, (juce::uint8) 127), juce::String()));
        p.addMapEntry (MidiMapEntry (Msg::programChange (2, 9), juce::String()));
        p.addMapEntry (MidiMapEntry (Msg::pitchWheel (1, 12000), juce::String()));
        p.setFine (Msg::controllerEvent (4, 12, 0), true);
        p.setMappedKey (juce::KeyPress ('d', juce::ModifierKeys::shiftModifier, 0));
        p.setInverted (true);
        p.saveSettings (settings);
    }

    MidiParam q ("Drive", Range (0.0f, 1.0f));
    q.loadSettings (settings);

    auto& entries = q.getMapEntries();
    ASSERT_EQ (entries.size(), 4);

    EXPECT_EQ (entries[0]->device, "Keys");
    EXPECT_TRUE (entries[0]->message.isController());
    EXPECT_EQ (entries[0]->message.getChannel(), 4);
    EXPECT_EQ (entries[0]->message.getControllerNumber(), 12);
    EXPECT_EQ (entries[0]->message.getControllerValue(), 99);
    EXPECT_TRUE (entries[0]->fine);

    EXPECT_TRUE (entries[1]->message.isNoteOn());
    EXPECT_EQ (entries[1]->message.getNoteNumber(), 38);
    EXPECT_EQ (entries[1]->message.getChannel(), 10);
    EXPECT_FLOAT_EQ (entries[1]->value, 1.0f);

    EXPECT_TRUE (entries[2]->message.isProgramChange());
    EXPECT_EQ (entries[2]->message.getProgramChangeNumber(), 9);

    EXPECT_TRUE (entries[3]->message.isPitchWheel());
    // A pitch wheel position is scaled by 16129, so 12000 becomes about 0.744. The position itself
    // may come back one off after the round trip, hence the tolerance of 1 below.
    EXPECT_NEAR (entries[3]->value, 12000.0f / 16129.0f, 1.0e-6);
    EXPECT_NEAR (entries[3]->message.getPitchWheelValue(), 12000, 1);

    EXPECT_EQ (q.getMappedKey(), juce::KeyPress ('d', juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (q.isInverted());
    EXPECT_EQ (q.getDeviceNames(), juce::StringArray ({ "Keys", "" }));

    // The reloaded map drives the parameter; program changes and pitch wheels never do.
    EXPECT_TRUE (feed (q, Msg::noteOn (10, 38, (juce::uint8) 127)));
    q.setNormalisedValue (0.5f, false);
    // These are the same messages that two of the loaded entries were made from, so they go
    // unhandled because of their type and not because a channel or number differs.
    auto wheel = bufferOf ({ Msg::pitchWheel (1, 12000), Msg::programChange (2, 9) });
    EXPECT_FALSE (q.processMidi (wheel, {}, q.getValue()));

    // Loading the same map again adds nothing.
    q.loadSettings (settings);
    EXPECT_EQ (q.getMapEntries().size(), 4);
}

TEST (MidiLearn, LoadingStopsAtTheFirstRepeatedEntry)
{
    juce::ValueTree node ("Node");
    // Builds by hand the layout that `loadMidiMap` reads: a node, a child named after the
    // parameter, then `midiMap` with one `mapEntry` for each trigger.
    auto map = node.getOrCreateChildWithName ("Gate", nullptr).getOrCreateChildWithName ("midiMap", nullptr);

    // `map` is a handle to shared data, so appending through it also changes `node`. Only some of
    // the saved properties are written; an entry without `deviceMode`, `fine` and
    // `controllerNumber` still loads.
    auto addStored = [&map] (const char* type, int channel, int number, int controllerValue)
    {
        juce::ValueTree e ("mapEntry");
        e.setProperty ("device", "", nullptr);
        e.setProperty ("type", type, nullptr);
        e.setProperty ("channel", channel, nullptr);
        e.setProperty ("number", number, nullptr);
        e.setProperty ("midiValueNormalized", (double) controllerValue, nullptr);
        e.setProperty ("controllerValue", controllerValue, nullptr);
        map.appendChild (e, nullptr);
    };

    addStored ("Control", 1, 10, 5);
    addStored ("Control", 1, 11, 5);
    // The controller value differs, 90 against 5, but that does not make it a different trigger:
    // type, channel and number are the same.
    addStored ("Control", 1, 10, 90);   // the same trigger again: loading stops here
    addStored ("Control", 1, 12, 5);
    addStored ("Weird", 99, 400, -7);   // never reached

    MidiParam p ("Gate", Range (0.0f, 1.0f));
    p.loadMidiMap (node);

    // Controller 12 is valid and not a repeat, so a count of 2 shows that loading stops at the
    // repeat instead of skipping over it.
    ASSERT_EQ (p.getMapEntries().size(), 2);
    EXPECT_EQ (p.getMapEntries()[1]->message.getControllerNumber(), 11);

    // Broken fields are kept inside MIDI's ranges and an unknown type leaves an empty message.
    juce::ValueTree broken ("Node");
    auto brokenMap = broken.getOrCreateChildWithName ("Gate", nullptr).getOrCreateChildWithName ("midiMap", nullptr);
    juce::ValueTree e ("mapEntry");
    e.setProperty ("type", "Control", nullptr);
    e.setProperty ("channel", 99, nullptr);
    e.setProperty ("number", -3, nullptr);
    e.setProperty ("controllerValue", 1000, nullptr);
    brokenMap.appendChild (e, nullptr);
    brokenMap.appendChild (juce::ValueTree ("mapEntry").setProperty ("type", "Weird", nullptr), nullptr);

    MidiParam q ("Gate", Range (0.0f, 1.0f));
    q.loadMidiMap (broken);
    ASSERT_EQ (q.getMapEntries().size(), 2);
    // Channel 99 comes down to 16, number -3 goes up to 0 and value 1000 comes down to 127. The
    // entry of unknown type still counts towards the two.
    EXPECT_EQ (q.getMapEntries()[0]->message.getChannel(), 16);
    EXPECT_EQ (q.getMapEntries()[0]->message.getControllerNumber(), 0);
    EXPECT_EQ (q.getMapEntries()[0]->message.getControllerValue(), 127);
    EXPECT_EQ (MidiMapEntry::getTypeName (q.getMapEntries()[1]->message), "");

    // An invalid node is ignored.
    MidiParam r ("Gate", Range (0.0f, 1.0f));
    // The empty braces make an invalid `juce::ValueTree`, as a failed child lookup would.
    r.loadMidiMap ({});
    EXPECT_TRUE (r.getMapEntries().isEmpty());
}

TEST (MidiLearn, ClearingRemovesEntriesKeyAndTheirSavedForm)
{
    juce::ValueTree settings ("settings");
    MidiParam p ("Drive", Range (0.0f, 1.0f));
    p.loadSettings (settings);
    p.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 12, 99), juce::String()));
    p.setMappedKey (juce::KeyPress ('x'));
    // Without this check the expectations below could pass on a parameter that had nothing to
    // clear.
    ASSERT_TRUE (p.hasTriggers());

    p.clearTriggers();

    EXPECT_FALSE (p.hasTriggers());
    EXPECT_FALSE (p.hasMapping());
    auto node = settings.getChildWithName ("Drive").getChildWithName ("Drive");
    // A missing `midiMap` node also reports 0 children, so this holds whether clearing empties the
    // node or removes it.
    EXPECT_EQ (node.getChildWithName ("midiMap").getNumChildren(), 0);
    EXPECT_FALSE (node.hasProperty ("mappedKey"));
}

TEST (MidiLearn, EntriesFromTheControlsCountLowControllerValuesAsZero)
{
    struct Case { Msg message; float expected; };

    // The scale depends on the type: notes give velocity / 127, the wheel gives position / 16129,
    // controllers and program changes keep their raw number, and channel pressure gives 0. For
    // controllers the cut lies between 3 and 4, so 3 becomes 0 while 4 stays 4.
    const Case table[] = {
        { Msg::controllerEvent (1, 7, 3),          0.0f },
        { Msg::controllerEvent (1, 7, 4),          4.0f },
        { Msg::noteOn (1, 60, (juce::uint8) 127),  1.0f },
        { Msg::programChange (1, 17),              17.0f },
        { Msg::pitchWheel (1, 16129),              1.0f },
        { Msg::channelPressureChange (1, 50),      0.0f },
    };

    // The typed null pointer selects the constructor that takes a `juce::MidiInput` pointer. The
    // one taking a device name does not apply the low cut, as the last check shows.
    for (const auto& c : table)
        EXPECT_FLOAT_EQ (MidiMapEntry (c.message, static_cast<const juce::MidiInput*> (nullptr)).value, c.expected);

    // Learned entries keep the raw controller value.
    EXPECT_FLOAT_EQ (MidiMapEntry (Msg::controllerEvent (1, 7, 3), juce::String()).value, 3.0f);
}

TEST (MidiLearn, EntryEqualityAndMatching)
{
    const MidiMapEntry note (Msg::noteOn (1, 60, (juce::uint8) 100), juce::String());
    const MidiMapEntry noteOnKeys (Msg::noteOn (1, 60, (juce::uint8) 20), "Keys");
    const MidiMapEntry cc (Msg::controllerEvent (1, 7, 0), juce::String());

    // The comparison is not symmetric, because the device on the left decides how strict it is.
    // The velocities, 100 and 20, play no part.
    EXPECT_TRUE (note.isEqualTo (noteOnKeys));          // empty device matches any
    EXPECT_FALSE (noteOnKeys.isEqualTo (note));         // a named device needs the same name
    EXPECT_FALSE (note.isEqualTo (cc));

    // A note entry has to match the note-off of its key as well, or releasing the key could not
    // bring the value back to 0.
    EXPECT_TRUE (note.matches (Msg::noteOff (1, 60)));
    EXPECT_FALSE (note.matches (Msg::noteOn (2, 60, (juce::uint8) 1)));
    EXPECT_TRUE (cc.matches (Msg::controllerEvent (1, 7, 127)));
    EXPECT_FALSE (cc.matches (Msg::controllerEvent (1, 8, 127)));
    EXPECT_FALSE (cc.matches (Msg::programChange (1, 7)));   // other size
}

TEST (MidiLearn, TheAudioThreadNeverWaitsForTheMap)
{
    LockableParam p ("Busy", Range (0.0f, 1.0f));
    p.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 5, 0), juce::String()));

    // `held` tells the test that the lock is taken, and `release` tells the editor to let go. They
    // are atomic because two threads read and write them.
    std::atomic<bool> held { false }, release { false };

    // The lock has to be held by a second thread. A `juce::CriticalSection` is re-entrant, so if
    // this thread held it, `feed` would simply get in.
    std::thread editor ([&]
    {
        const juce::ScopedLock sl (p.mapLock());
        held = true;

        while (! release)
            std::this_thread::yield();
    });

    // Feeding before the editor has the lock would let the message through and prove nothing.
    while (! held)
        std::this_thread::yield();

    // The message is given up rather than waited for, so the value stays at 0. If the call waited
    // instead, the test would hang here, since `release` is set only afterwards.
    EXPECT_FALSE (feed (p, Msg::controllerEvent (1, 5, 127)));
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 0.0f);

    release = true;
    // The join guarantees that the editor has left its scope and freed the lock before the next
    // message is fed.
    editor.join();

    EXPECT_TRUE (feed (p, Msg::controllerEvent (1, 5, 127)));
    EXPECT_FLOAT_EQ (p.getCurrentValue(), 1.0f);
}

TEST (MidiLearn, LearningFromAnotherThreadIsHandedToTheMessageThread)
{
    NoticeCatcher catcher;
    MidiParam p ("Rate", Range (0.0f, 1.0f));
    p.startLearning();

    std::thread audio ([&]
    {
        auto midi = bufferOf ({ Msg::controllerEvent (1, 74, 10) });
        p.processMidi (midi, "Pads", 0.0f);
    });
    // Joining first means learning must already have ended on the audio thread, before the message
    // loop is pumped. Only the entry and its notice are left for the message thread.
    audio.join();

    EXPECT_FALSE (p.isLearning());
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getMapEntries().size() == 1; }, 2000));
    EXPECT_EQ (p.getMapEntries()[0]->device, "Pads");
    EXPECT_EQ (catcher.notices.size(), 2);
    // The device name stands between "Mapped" and the message's description. In the first test,
    // where the device is empty, the description follows directly.
    EXPECT_TRUE (catcher.notices[1].startsWith ("Mapped Pads"));
}

//==============================================================================
TEST (MidiLearn, LearnMenuItemsAndResults)
{
    NoticeCatcher catcher;
    MidiParam p ("Drive", Range (0.0f, 1.0f));
    p.addMapEntry (MidiMapEntry (Msg::controllerEvent (1, 12, 99), juce::String()));
    p.addMapEntry (MidiMapEntry (Msg::noteOn (1, 40, (juce::uint8) 99), juce::String()));
    p.setMappedKey (juce::KeyPress ('q'));

    auto menu = p.buildLearnMenu();

    struct Item { int id; juce::String text; bool header; bool enabled; juce::uint32 colour; };
    juce::Array<Item> items;

    // Copies what the checks need into a plain array, so items can be compared by index after the
    // iterator is gone.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        items.add ({ i.itemID, i.text, i.isSectionHeader, i.isEnabled, i.colour.getARGB() });
    }

    // The eight are three commands, a header with one line for the key, and a header with one line
    // for each of the two entries.
    ASSERT_EQ (items.size(), 8);
    EXPECT_EQ (items[0].id, 221);  EXPECT_EQ (items[0].text, "Add Midi Trigger");
    EXPECT_EQ (items[1].id, 223);  EXPECT_EQ (items[1].text, "Add Keyboard Trigger");
    EXPECT_EQ (items[2].id, 222);  EXPECT_EQ (items[2].text, "Clear Triggers");
    EXPECT_TRUE (items[3].header); EXPECT_EQ (items[3].text, "Keyboard Shortcut:");
    EXPECT_EQ (items[4].id, 9999); EXPECT_EQ (items[4].text, "Key: " + juce::KeyPress ('q').getTextDescription());
    EXPECT_FALSE (items[4].enabled);
    EXPECT_EQ (items[4].colour, 0xff00ffffu);
    EXPECT_TRUE (items[5].header); EXPECT_EQ (items[5].text, "Mapped MIDI:");
    // Ids follow the map's order, starting at 3 for entry 0, while the menu lists entries
    // backwards. The second entry is therefore shown first, with id 4.
    EXPECT_EQ (items[6].id, 4);    // the last entry first
    EXPECT_EQ (items[6].text, Msg::noteOn (1, 40, (juce::uint8) 99).getDescription());
    EXPECT_EQ (items[6].colour, 0xff008000u);
    EXPECT_EQ (items[7].id, 3);

    // Results are passed in directly by item id, so no menu has to be opened.
    p.handleLearnMenuResult (223);
    EXPECT_TRUE (p.isKeyLearning());
    EXPECT_EQ (catcher.notices.strings.getLast(), "Press any key to map it to this parameter");

    p.handleLearnMenuResult (221);
    EXPECT_TRUE (p.isLearning());

    // While learning, a press on the control only repeats the notice.
    catcher.notices.clear();
    EXPECT_TRUE (p.showLearnMenu (nullptr));
    EXPECT_EQ (catcher.notices, juce::StringArray ({ " Waiting for Midi " }));

    // Clearing also ends the learning that is still waiting, besides removing the entries and the
    // key.
    p.handleLearnMenuResult (222);
    EXPECT_FALSE (p.isLearning());
    EXPECT_FALSE (p.hasTriggers());

    // Without the right button the control acts normally.
    EXPECT_FALSE (p.showLearnMenu (nullptr));

    // With neither a key nor entries, both headers are left out and just the three commands
    // remain.
    auto bare = MidiParam ("Bare", Range (0.0f, 1.0f)).buildLearnMenu();
    EXPECT_EQ (bare.getNumItems(), 3);
}
