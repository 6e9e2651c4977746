/*
 * Drives the MIDI monitor and the shared ring of recent messages it displays. A message enters
 * through pushRecentMidi, waits in a hand-over buffer, and reaches the ring recentMidi when
 * collectRecentMidi or the monitor's timerCallback runs. The monitor then maps painted rows and
 * clicks to ring slots, going backwards from the write index. Several tests expect that index to
 * start at 0, so they depend on shared data that carries nothing over from the test before.
 */
#include <gtest/gtest.h>

#include "framework/MidiMonitor.h"
#include "framework/MySharedData.h"
#include "TestHelpers.h"

#include <thread>

namespace
{
    // Slots nothing was written to yet hold this note-on, so a test tells an unused slot by its
    // bytes.
    juce::MidiMessage placeholder()    { return juce::MidiMessage::noteOn (1, 1, (juce::uint8) 127); }

    // Compares the raw bytes only; time stamps are left out. The sizes come first because memcmp
    // reads the length of a from both buffers.
    bool sameBytes (const juce::MidiMessage& a, const juce::MidiMessage& b)
    {
        return a.getRawDataSize() == b.getRawDataSize()
            && std::memcmp (a.getRawData(), b.getRawData(), (size_t) a.getRawDataSize()) == 0;
    }

    // Calls mouseDown directly with a made-up event, so no window or real pointer is needed.
    void click (MidiMonitor& monitor, int y)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent e (source, { 10.0f, (float) y }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &monitor, &monitor, juce::Time::getCurrentTime(), { 10.0f, (float) y },
                                  juce::Time::getCurrentTime(), 1, false);
        monitor.mouseDown (e);
    }
}

TEST (MidiMonitor, BeforeAnyMidiTheRowsShowPlaceholders)
{
    MidiMonitor monitor;
    auto shared = MySharedData::getInstance();

    for (int row = 0; row < MidiMonitor::numRows; ++row)
    {
        const int index = monitor.getRingIndexForRow (row);
        ASSERT_GE (index, 0);
        EXPECT_TRUE (sameBytes (shared->recentMidi[index], placeholder()));
    }

    EXPECT_EQ (monitor.getRingIndexForRow (MidiMonitor::numRows), -1);
    EXPECT_TRUE (sameBytes (monitor.getNewestMessage(), placeholder()));
}

TEST (MidiMonitor, OneMessageShowsBelowTheOldestEntryAndAsTheNewest)
{
    MidiMonitor monitor;
    auto shared = MySharedData::getInstance();
    const auto cc = juce::MidiMessage::controllerEvent (3, 74, 100);

    shared->pushRecentMidi (cc);
    EXPECT_EQ (shared->recentMidiWrite, 0);   // handed over, not yet in the ring
    // Called by hand in place of the running timer; this moves the waiting message into the ring.
    monitor.timerCallback();
    ASSERT_EQ (shared->recentMidiWrite, 1);

    // Row 0 is the entry at the write index (a placeholder), row 1 the new message.
    EXPECT_EQ (monitor.getRingIndexForRow (0), 1);
    EXPECT_TRUE (sameBytes (shared->recentMidi[monitor.getRingIndexForRow (0)], placeholder()));
    EXPECT_EQ (monitor.getRingIndexForRow (1), 0);
    EXPECT_TRUE (sameBytes (shared->recentMidi[0], cc));

    // The compact form shows the newest message, not the oldest at the write index.
    EXPECT_TRUE (sameBytes (monitor.getNewestMessage(), cc));
}

TEST (MidiMonitor, TheRingKeepsTheLastTwentyMessages)
{
    MidiMonitor monitor;
    auto shared = MySharedData::getInstance();

    // All 25 fit into the hand-over buffer of 64, so what is lost below is lost by the ring
    // wrapping round.
    for (int i = 0; i < 25; ++i)
        shared->pushRecentMidi (juce::MidiMessage::noteOn (2, 30 + i, (juce::uint8) 90));

    shared->collectRecentMidi();

    // 25 writes into 20 slots: the write index is 5, which holds the oldest kept (note 30 + 5).
    ASSERT_EQ (shared->recentMidi.size(), 20);
    EXPECT_EQ (shared->recentMidiWrite, 5);
    EXPECT_EQ (shared->recentMidi[5].getNoteNumber(), 35);
    EXPECT_EQ (monitor.getNewestMessage().getNoteNumber(), 54);
    EXPECT_EQ (shared->recentMidi[monitor.getRingIndexForRow (1)].getNoteNumber(), 54);
    // Row r reads slot (write index - r) mod 20: row 9 gives 5 - 9 = -4, so slot 16, written by i
    // = 16 with note 46.
    EXPECT_EQ (shared->recentMidi[monitor.getRingIndexForRow (9)].getNoteNumber(), 46);

    juce::Array<int> notes;

    // Twenty different notes from 35 to 54 prove that each kept message sits in exactly one slot;
    // a doubled or lost one would shrink the set.
    for (auto& m : shared->recentMidi)
        notes.addIfNotAlreadyThere (m.getNoteNumber());

    notes.sort();
    ASSERT_EQ (notes.size(), 20);
    EXPECT_EQ (notes.getFirst(), 35);
    EXPECT_EQ (notes.getLast(), 54);
}

TEST (MidiMonitor, HandOverKeepsShortMessagesAndDropsSysEx)
{
    auto shared = MySharedData::getInstance();
    const juce::uint8 sysexData[] = { 0x7e, 0x01, 0x02, 0x03, 0x04, 0x05 };

    struct Case { juce::MidiMessage message; bool kept; };
    // The kept messages are at most three bytes long. The SysEx grows to eight with its start and
    // end bytes, and the tempo meta event is dropped as well.
    const Case cases[] = {
        { juce::MidiMessage::noteOn (16, 127, (juce::uint8) 1),     true },
        { juce::MidiMessage::pitchWheel (5, 16383),                 true },
        { juce::MidiMessage::programChange (9, 3),                  true },
        { juce::MidiMessage::midiClock(),                           true },
        { juce::MidiMessage::createSysExMessage (sysexData, 6),     false },
        { juce::MidiMessage::tempoMetaEvent (500000),               false },
    };

    for (const auto& c : cases)
    {
        const int before = shared->recentMidiWrite;
        shared->pushRecentMidi (c.message);
        shared->collectRecentMidi();

        SCOPED_TRACE (c.message.getDescription().toStdString());
        EXPECT_EQ (shared->recentMidiWrite, c.kept ? (before + 1) % 20 : before);

        if (c.kept)
        {
            EXPECT_TRUE (sameBytes (shared->recentMidi[before], c.message));
        }
    }
}

TEST (MidiMonitor, MoreMessagesThanTheHandOverHoldsKeepTheNewest)
{
    auto shared = MySharedData::getInstance();
    // 64 x 3 + 7 = 199 pushes without a collection in between, so the buffer is overrun about
    // three times. The last value sent is 198 mod 128 = 70.
    const int count = MySharedData::midiHandOverSize * 3 + 7;

    for (int i = 0; i < count; ++i)
        shared->pushRecentMidi (juce::MidiMessage::controllerEvent (1, 1, i % 128));

    shared->collectRecentMidi();

    // Only the newest 64 were moved into the ring, so the write index is 64 mod 20 = 4.
    EXPECT_EQ (shared->recentMidiWrite, MySharedData::midiHandOverSize % 20);
    MidiMonitor monitor;
    EXPECT_EQ (monitor.getNewestMessage().getControllerValue(), (count - 1) % 128);

    shared->collectRecentMidi();   // nothing new: nothing moves
    EXPECT_EQ (shared->recentMidiWrite, MySharedData::midiHandOverSize % 20);
}

TEST (MidiMonitor, AudioThreadPushesWhileTheMessageThreadCollects)
{
    auto shared = MySharedData::getInstance();
    // Note and channel both follow from i, so the last message can be recognised after the run.
    constexpr int total = 20000;

    std::thread audio ([&]
    {
        for (int i = 0; i < total; ++i)
            shared->pushRecentMidi (juce::MidiMessage::noteOn (1 + (i % 16), i % 128, (juce::uint8) 100));
    });

    for (int k = 0; k < 2000; ++k)
    {
        shared->collectRecentMidi();

        // Placeholders are note-ons as well, so this holds before the first message arrives, while
        // a slot with a damaged status byte would break it.
        for (auto& m : shared->recentMidi)
            ASSERT_TRUE (m.isNoteOn());
    }

    // After the join no push is under way, so one more collection brings in the last message: i =
    // 19999 gives note 31 on channel 16.
    audio.join();
    shared->collectRecentMidi();

    MidiMonitor monitor;
    const auto newest = monitor.getNewestMessage();
    EXPECT_EQ (newest.getNoteNumber(), (total - 1) % 128);
    EXPECT_EQ (newest.getChannel(), 1 + ((total - 1) % 16));
}

TEST (MidiMonitor, ClickPicksThePaintedRow)
{
    MidiMonitor monitor;
    monitor.setSize (300, 220);
    auto shared = MySharedData::getInstance();

    for (int i = 0; i < 12; ++i)
        shared->pushRecentMidi (juce::MidiMessage::controllerEvent (1, 20 + i, 64));

    shared->collectRecentMidi();
    ASSERT_EQ (shared->recentMidiWrite, 12);

    // Row r is painted from y = 20 r: row 1 shows the newest (controller 31), row 2 controller 30.
    struct Case { int y; int controller; };
    // 39 and 40 lie on either side of a row border. 185 is in row 9, which reads slot 12 - 9 = 3
    // and so controller 20 + 3.
    const Case cases[] = { { 21, 31 }, { 39, 31 }, { 40, 30 }, { 43, 30 }, { 185, 23 } };

    for (const auto& c : cases)
    {
        click (monitor, c.y);
        SCOPED_TRACE (c.y);
        ASSERT_TRUE (monitor.selectedMessage.isController());
        EXPECT_EQ (monitor.selectedMessage.getControllerNumber(), c.controller);
    }

    // Row 0 holds the placeholder at the write index.
    click (monitor, 5);
    EXPECT_TRUE (sameBytes (monitor.selectedMessage, placeholder()));

    // Below the tenth row, and far below, nothing is painted: the selection becomes empty.
    for (int y : { 200, 230, 1000, -5 })
    {
        // 200 is the first pixel of row 10, one past the last. -5 is tried because integer
        // division gives -5 / 20 = 0, which taken as a row would pick the top one.
        click (monitor, y);
        SCOPED_TRACE (y);
        // The ring holds controllers and placeholder note-ons here, so ruling out both kinds shows
        // that no entry was picked.
        EXPECT_FALSE (monitor.selectedMessage.isController());
        EXPECT_FALSE (monitor.selectedMessage.isNoteOn());
    }
}

TEST (MidiMonitor, SelectionHighlightsTheSameNoteOrController)
{
    const auto cc = juce::MidiMessage::controllerEvent (4, 11, 10);

    struct Case { juce::MidiMessage entry; bool highlighted; };
    // The value may differ; channel, controller number and message kind must agree. The last entry
    // has the same channel and data bytes as cc and differs only in kind.
    const Case cases[] = {
        { juce::MidiMessage::controllerEvent (4, 11, 99),          true },
        { juce::MidiMessage::controllerEvent (5, 11, 10),          false },
        { juce::MidiMessage::controllerEvent (4, 12, 10),          false },
        { juce::MidiMessage::noteOn (4, 11, (juce::uint8) 10),     false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiMonitor::matchesSelection (c.entry, cc), c.highlighted) << c.entry.getDescription();

    const auto note = juce::MidiMessage::noteOn (2, 60, (juce::uint8) 1);
    // For notes the velocity is ignored in the same way, but a note-off does not match a picked
    // note-on, and an empty selection matches nothing.
    EXPECT_TRUE (MidiMonitor::matchesSelection (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 127), note));
    EXPECT_FALSE (MidiMonitor::matchesSelection (juce::MidiMessage::noteOff (2, 60), note));
    EXPECT_FALSE (MidiMonitor::matchesSelection (note, juce::MidiMessage()));

    // A controller picked, then another value on it arrives: the new row matches the selection.
    MidiMonitor monitor;
    monitor.setSize (300, 220);
    auto shared = MySharedData::getInstance();
    shared->pushRecentMidi (cc);
    shared->collectRecentMidi();
    click (monitor, 25);
    ASSERT_TRUE (sameBytes (monitor.selectedMessage, cc));

    shared->pushRecentMidi (juce::MidiMessage::controllerEvent (4, 11, 77));
    shared->collectRecentMidi();
    EXPECT_TRUE (MidiMonitor::matchesSelection (shared->recentMidi[monitor.getRingIndexForRow (1)], monitor.selectedMessage));
}

TEST (MidiMonitor, PaintsBackgroundFrameAndTextInBothForms)
{
    MidiMonitor monitor;
    auto shared = MySharedData::getInstance();
    shared->pushRecentMidi (juce::MidiMessage::controllerEvent (1, 7, 1));
    shared->collectRecentMidi();

    const auto background = monitor.findColour (10034);
    const auto frame = monitor.findColour (10020);

    for (int height : { 20, 220 })
    {
        monitor.setSize (300, height);
        // Painting into a cleared image needs no window, and a pixel left unpainted stays
        // transparent.
        juce::Image image (juce::Image::ARGB, 300, height, true);
        juce::Graphics g (image);
        monitor.paint (g);

        SCOPED_TRACE (height);
        EXPECT_EQ (image.getPixelAt (0, 0), frame);
        EXPECT_EQ (image.getPixelAt (299, height - 1), frame);
        // The frame reaches inwards to column 298 but not to 297.
        EXPECT_EQ (image.getPixelAt (297, height / 2), background);
        EXPECT_EQ (image.getPixelAt (298, height / 2), frame);

        int textPixels = 0;

        // Stays inside the frame, so what differs from the background here is text; the limit of
        // 50 rules out a few stray pixels.
        for (int y = 2; y < height - 2; ++y)
            for (int x = 2; x < 296; ++x)
                if (image.getPixelAt (x, y) != background)
                    ++textPixels;

        EXPECT_GT (textPixels, 50);
    }

    // An empty ring shows the hint text instead.
    shared->recentMidi.clear();
    monitor.setSize (300, 220);
    juce::Image image (juce::Image::ARGB, 300, 220, true);
    juce::Graphics g (image);
    monitor.paint (g);
    EXPECT_EQ (image.getPixelAt (150, 5), background);

    // Set by hand so that the click has something to lose. With an empty ring it leaves the
    // selection alone, unlike a click below the rows of a filled one.
    monitor.selectedMessage = juce::MidiMessage::controllerEvent (1, 7, 1);
    click (monitor, 25);
    EXPECT_TRUE (monitor.selectedMessage.isController());   // nothing to pick from
}
