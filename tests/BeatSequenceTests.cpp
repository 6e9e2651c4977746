/*
 * Checks how rows of notes, timed in beats, are built, edited and turned into MIDI. Notes go in
 * through addNote as start, length and velocity, and come out either as spans read straight from a
 * row's list or as note-on and note-off events in a sequence, an audio buffer or a MIDI file. The
 * helpers flatten both forms into plain structs, so a test can compare them with a literal table.
 * Each test builds its own rows and sets and shares no state with the others. The order of addNote
 * calls matters, because it decides both the list order and which notes are cut short.
 */
#include <gtest/gtest.h>

#include "engine/BeatSequence.h"

namespace
{
    struct Span { float start, end; };

    // Copies the times out in list order, not time order, so tests can check the order itself. The
    // lock is held only for the copy, and the result stays valid when the row changes afterwards.
    std::vector<Span> spansOf (BeatSequence& row)
    {
        const juce::ScopedLock sl (row.notesLock);
        std::vector<Span> result;

        for (auto* n : row.notes)
            result.push_back ({ n->start, n->end });

        return result;
    }

    /** The set the product builds: rows 60..71 first, then trimmed to 64..69, coloured red. */
    void buildProductPattern (BeatSequenceSet& set)
    {
        // setNumRows takes the note just above the top row, not a count, so lowestNote must be set
        // first: 72 - 60 gives 12 rows, then 70 - 64 gives 6.
        set.lowestNote = 60;
        set.setNumRows (72);
        set.lowestNote = 64;
        set.setNumRows (70);

        // Colouring comes after the last resize, so just these six rows are red. Rows that getRow
        // adds later have the default colour.
        for (auto* row : set.rows)
            row->colour = 0xffff0000;
    }

    // The time is in the unit of the sequence it was read from: beats for getEventsInRange, ticks
    // for a MIDI file.
    struct Event { bool on; int note; double time; juce::uint8 velocity; };

    std::vector<Event> eventsOf (const juce::MidiMessageSequence& seq)
    {
        std::vector<Event> result;

        for (auto* h : seq)
        {
            const auto& m = h->message;
            // These are EXPECT checks because gtest's ASSERT macros return without a value and so
            // cannot be used in a function that returns one.
            EXPECT_TRUE (m.isNoteOnOrOff());
            EXPECT_EQ (m.getChannel(), 1);
            // Passing true makes a note-on with velocity 0 count as an on. By default JUCE would
            // report it as not being one.
            result.push_back ({ m.isNoteOn (true), m.getNoteNumber(), m.getTimeStamp(), m.getVelocity() });
        }

        return result;
    }

    /** Compares events of equal count one by one. */
    void expectSameEvents (const std::vector<Event>& got, const std::vector<Event>& expected)
    {
        // The loop ends with the shorter list and does not report a difference in length, so
        // callers assert equal sizes first.
        for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
        {
            EXPECT_EQ (got[i].on, expected[i].on) << "event " << i;
            EXPECT_EQ (got[i].note, expected[i].note) << "event " << i;
            EXPECT_DOUBLE_EQ (got[i].time, expected[i].time) << "event " << i;
            EXPECT_EQ (got[i].velocity, expected[i].velocity) << "event " << i;
        }
    }
}

//==============================================================================
TEST (BeatSequence, NewRowAndNoteCarryTheRowsNoteAndColour)
{
    BeatSequence row (66);
    EXPECT_EQ (row.note, 66);
    EXPECT_EQ (row.colour, 0xffadd8e6u);
    EXPECT_EQ (row.timeScale, 1.0f);
    EXPECT_TRUE (row.notes.isEmpty());

    row.colour = 0xff102030;
    // The arguments are start, length and velocity, so the end is 1.0 + 0.125 = 1.125. These
    // values are exact in binary, which allows the plain EXPECT_EQ below.
    row.addNote (1.0f, 0.125f, 0.5f);

    ASSERT_EQ (row.notes.size(), 1);
    auto n = row.notes.getFirst();
    EXPECT_EQ (n->start, 1.0f);
    EXPECT_EQ (n->end, 1.125f);
    EXPECT_EQ (n->colour, 0xff102030u);
    EXPECT_EQ (n->mpeNote.midiChannel, 1);
    EXPECT_EQ (n->mpeNote.initialNote, 66);
    // An MPEValue holds 14 bits, so 0.5 may come back up to one step of 1/16383 away.
    EXPECT_NEAR (n->mpeNote.noteOnVelocity.asUnsignedFloat(), 0.5f, 1.0f / 16383.0f);
    EXPECT_EQ (n->mpeNote.pitchbend, juce::MPEValue::centreValue());
    EXPECT_EQ (n->mpeNote.pressure, juce::MPEValue::maxValue());
    EXPECT_EQ (n->mpeNote.timbre, juce::MPEValue::maxValue());
    EXPECT_EQ (n->mpeNote.keyState, juce::MPENote::keyDown);

    // Changing the row's colour later does not recolour the notes it already has.
    row.colour = 0xff000000;
    EXPECT_EQ (n->colour, 0xff102030u);

    // Velocities outside 0..1 are taken at the nearest bound.
    row.addNote (2.0f, 0.125f, 3.0f);
    row.addNote (3.0f, 0.125f, -1.0f);
    // Index 0 is still the note at beat 1. The starts 1, 2 and 3 were added in rising order, so
    // sorting moves nothing.
    EXPECT_EQ (row.notes[1]->mpeNote.noteOnVelocity, juce::MPEValue::maxValue());
    EXPECT_EQ (row.notes[2]->mpeNote.noteOnVelocity, juce::MPEValue::minValue());
}

TEST (BeatSequence, RowWithoutNoteTakesNoNotes)
{
    // A row whose note is -1 is marked as taking no notes, and addNote leaves its list empty.
    BeatSequence row (-1);
    row.addNote (0.0f, 1.0f, 1.0f);
    EXPECT_TRUE (row.notes.isEmpty());
}

TEST (BeatSequence, NoteEventCopyCopiesEveryField)
{
    BeatSequence row (65);
    row.colour = 0xff00ff00;
    row.addNote (0.75f, 0.5f, 1.0f);

    // The row's list owns the source note and this Ptr is the sole owner of the copy. The copy
    // must therefore start its own reference count instead of taking over the source's.
    BeatSequence::NoteEvent::Ptr copy = new BeatSequence::NoteEvent (*row.notes.getFirst());
    EXPECT_NE (copy.get(), row.notes.getFirst().get());
    EXPECT_EQ (copy->start, 0.75f);
    EXPECT_EQ (copy->end, 1.25f);
    EXPECT_EQ (copy->colour, 0xff00ff00u);
    EXPECT_EQ (copy->mpeNote.initialNote, 65);
    EXPECT_EQ (copy->mpeNote.noteOnVelocity, juce::MPEValue::maxValue());
    EXPECT_EQ (copy->getReferenceCount(), 1);   // a fresh object, not a second reference

    copy->start = 3.0f;
    EXPECT_EQ (row.notes.getFirst()->start, 0.75f);
}

// A note that holds the new start is cut to 0.01 beat before it, so a new note at 1.0 moves the
// older end to 0.99. The note that is cut must itself start no later than 0.99, and the cut can
// only shorten it.
TEST (BeatSequence, AddingInsideANoteEndsItJustBefore)
{
    struct Case
    {
        const char* what;
        std::vector<Span> existing;     // added in this order
        float newStart;
        std::vector<Span> expected;     // list order afterwards
    };

    const Case cases[] = {
        { "note 0.5..1.125 holds 1.0: ends at 0.99",
          { { 0.5f, 1.125f } }, 1.0f, { { 0.5f, 0.99f }, { 1.0f, 1.125f } } },
        { "new start on the existing end still counts as inside",
          { { 0.5f, 1.0f } }, 1.0f, { { 0.5f, 0.99f }, { 1.0f, 1.125f } } },
        { "no note holds the start: nothing is ended",
          { { 0.5f, 0.75f } }, 1.0f, { { 0.5f, 0.75f }, { 1.0f, 1.125f } } },
        { "a note starting at the same beat is not ended (it starts after 0.99)",
          { { 1.0f, 1.5f } }, 1.0f, { { 1.0f, 1.5f }, { 1.0f, 1.125f } } },
        { "an earlier note that already ended is not lengthened",
          { { 0.0f, 0.25f }, { 1.0f, 1.5f } }, 1.0f, { { 0.0f, 0.25f }, { 1.0f, 1.5f }, { 1.0f, 1.125f } } },
        { "the note sounding before the start is found behind a later-added short one",
          { { 0.5f, 2.0f }, { 0.25f, 0.375f } }, 1.0f, { { 0.25f, 0.375f }, { 0.5f, 0.99f }, { 1.0f, 1.125f } } },
    };

    for (const auto& c : cases)
    {
        BeatSequence row (64);

        // The existing notes go through addNote too, so the spans of a case must not cut each
        // other while they are being set up. The length is derived from the span's two ends.
        for (auto s : c.existing)
            row.addNote (s.start, s.end - s.start, 1.0f);

        row.addNote (c.newStart, 0.125f, 1.0f);
        const auto got = spansOf (row);

        // The loop below indexes both lists with one counter, so a size mismatch has to end the
        // test here.
        ASSERT_EQ (got.size(), c.expected.size()) << c.what;

        for (size_t i = 0; i < got.size(); ++i)
        {
            // The float comparison allows for rounding, as 0.99 is not exact in binary and the
            // ends are rebuilt from start plus length.
            EXPECT_FLOAT_EQ (got[i].start, c.expected[i].start) << c.what << " note " << i;
            EXPECT_FLOAT_EQ (got[i].end, c.expected[i].end) << c.what << " note " << i;
        }
    }
}

// Sorting happens before the new note is appended, so a row is sorted except perhaps for its last
// note. Code that walks the list cannot rely on time order.
TEST (BeatSequence, NotesAreSortedBeforeEachAddSoTheNewestIsLast)
{
    BeatSequence row (64);
    row.addNote (2.0f, 0.125f, 1.0f);
    row.addNote (1.0f, 0.125f, 1.0f);

    auto got = spansOf (row);
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].start, 2.0f);
    EXPECT_EQ (got[1].start, 1.0f);

    // This add first sorts 2.0, 1.0 into 1.0, 2.0 and then appends 0.5, which stays last until the
    // next add.
    row.addNote (0.5f, 0.125f, 1.0f);
    got = spansOf (row);
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0].start, 1.0f);
    EXPECT_EQ (got[1].start, 2.0f);
    EXPECT_EQ (got[2].start, 0.5f);
}

// The note chosen is the last one in the list whose start is at or before the beat, which need not
// be the latest start. With the list 2.0, 1.0 and beat 2.5 both qualify, and the note at 1.0 is
// changed. Unlike the cut made by addNote, this call also lengthens: that note's end goes from
// 1.125 to 2.5.
TEST (BeatSequence, SetLastNoteEndTakesTheLastNoteInListOrder)
{
    struct Case { const char* what; std::vector<float> starts; float beat; std::vector<float> ends; };

    // Every note is added 0.125 long; the list order follows the add order rules above.
    const Case cases[] = {
        { "sorted list: the latest start at or before the beat", { 1.0f, 2.0f, 3.0f }, 2.5f, { 1.125f, 2.5f, 3.125f } },
        { "start equal to the beat counts", { 1.0f, 2.0f }, 2.0f, { 1.125f, 2.0f } },
        { "no note starts at or before the beat", { 1.0f, 2.0f }, 0.5f, { 1.125f, 2.125f } },
        { "unsorted tail: the newest note is last in the list", { 2.0f, 1.0f }, 2.5f, { 2.125f, 2.5f } },
    };

    for (const auto& c : cases)
    {
        BeatSequence row (64);

        for (auto s : c.starts)
            row.addNote (s, 0.125f, 1.0f);

        row.setLastNoteEnd (c.beat);
        const auto got = spansOf (row);
        ASSERT_EQ (got.size(), c.ends.size()) << c.what;

        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ (got[i].end, c.ends[i]) << c.what << " note " << i;
    }

    // With no notes there is nothing to end, and the call must not add one.
    BeatSequence empty (64);
    empty.setLastNoteEnd (1.0f);
    EXPECT_TRUE (empty.notes.isEmpty());
}

//==============================================================================
TEST (BeatSequence, SnappedTimes)
{
    // a and b are the requested start and end; the other three are the results. With a positive
    // grid the returned value equals the end the note had before the call, 1.5, and without a grid
    // it is 0. Times snap downwards: 1.375 on a 0.25 grid becomes 1.25. A snapped time that would
    // leave no length is refused: start 1.625 becomes 1.5, which is the end, so the start stays at
    // 1.0.
    struct Case
    {
        const char* what;
        float a, b, grid;
        float start, end, returned;
    };

    // The note starts as 1.0 .. 1.5 in every case.
    const Case cases[] = {
        { "move keeps the length",           1.375f, 1.875f, 0.25f,  1.25f, 1.75f, 1.5f },
        { "start only, snapped down",        0.625f, 1.5f,   0.25f,  0.5f,  1.5f,  1.5f },
        { "start only, refused at the end",  1.625f, 1.5f,   0.25f,  1.0f,  1.5f,  1.5f },
        { "end only, snapped down",          1.0f,   2.125f, 0.25f,  1.0f,  2.0f,  1.5f },
        { "end only, refused at the start",  1.0f,   1.125f, 0.25f,  1.0f,  1.5f,  1.5f },
        { "nothing changed",                 1.0f,   1.5f,   0.25f,  1.0f,  1.5f,  1.5f },
        { "no grid takes the times as given", 1.3f,  1.8f,   0.0f,   1.3f,  1.8f,  0.0f },
        { "negative grid likewise",          0.2f,   0.4f,  -1.0f,   0.2f,  0.4f,  0.0f },
    };

    for (const auto& c : cases)
    {
        // setTimesSnapped changes the note in place, so each case needs a fresh one.
        BeatSequence::NoteEvent note (1.0f, 1.5f, BeatSequence (64).makeMpeNote (1.0f), 0xffffffff);
        const auto returned = note.setTimesSnapped (c.a, c.b, c.grid);
        EXPECT_FLOAT_EQ (note.start, c.start) << c.what;
        EXPECT_FLOAT_EQ (note.end, c.end) << c.what;
        EXPECT_FLOAT_EQ (returned, c.returned) << c.what;
    }
}

//==============================================================================
TEST (BeatSequenceSet, ProductRowsAreNotes64To69)
{
    BeatSequenceSet set;
    set.lowestNote = 60;
    set.setNumRows (72);
    ASSERT_EQ (set.getNumRows(), 12);
    EXPECT_EQ (set.rows[0]->note, 60);
    EXPECT_EQ (set.rows[11]->note, 71);

    // The set already has 12 rows here, so this also checks that building the pattern on a filled
    // set trims it and numbers the rows again from 64.
    buildProductPattern (set);
    ASSERT_EQ (set.getNumRows(), 6);
    EXPECT_TRUE (set.recMidi);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (set.rows[i]->note, 64 + i) << "row " << i;
        EXPECT_EQ (set.rows[i]->colour, 0xffff0000u);
        EXPECT_EQ (set.getRow (64 + i), set.rows[i]);
    }

    // A row that takes no notes keeps that mark when the rows are relabelled.
    set.rows[2]->note = -1;
    // 71 - 64 gives 7 rows, so one row is added at index 6 with note 64 + 6 = 70.
    set.setNumRows (71);
    EXPECT_EQ (set.rows[2]->note, -1);
    EXPECT_EQ (set.rows[6]->note, 70);

    // A top note below lowestNote gives no rows rather than a negative count.
    set.setNumRows (10);
    EXPECT_EQ (set.getNumRows(), 0);
}

TEST (BeatSequenceSet, GetRowAddsRowsBelowAndAbove)
{
    BeatSequenceSet set;
    buildProductPattern (set);
    // Kept to show that adding rows below shifts the indices but leaves the existing row objects
    // in place, so pointers to them remain usable.
    auto* row64 = set.getRow (64);

    // Asking for 62 fills the gap as well: rows 62 and 63 go in front of 64, lowestNote drops to
    // 62 and the count goes from 6 to 8.
    auto* row62 = set.getRow (62);
    ASSERT_NE (row62, nullptr);
    EXPECT_EQ (set.lowestNote, 62);
    EXPECT_EQ (set.getNumRows(), 8);
    EXPECT_EQ (row62->note, 62);
    EXPECT_EQ (set.rows[1]->note, 63);
    EXPECT_EQ (set.rows[1]->colour, BeatSequence::defaultColour);
    EXPECT_EQ (set.getRow (64), row64);

    // Rows 62 to 72 inclusive make 11, and index 8 is note 62 + 8 = 70.
    auto* row72 = set.getRow (72);
    ASSERT_NE (row72, nullptr);
    EXPECT_EQ (row72->note, 72);
    EXPECT_EQ (set.getNumRows(), 11);
    EXPECT_EQ (set.rows[8]->note, 70);

    // Notes outside MIDI cannot have a row.
    EXPECT_EQ (set.getRow (-1), nullptr);
    EXPECT_EQ (set.getRow (128), nullptr);
    EXPECT_EQ (set.getNumRows(), 11);
    EXPECT_EQ (set.lowestNote, 62);

    // An empty set grows from its lowest note.
    BeatSequenceSet fresh;
    fresh.lowestNote = 64;
    auto* row66 = fresh.getRow (66);
    ASSERT_NE (row66, nullptr);
    EXPECT_EQ (fresh.getNumRows(), 3);
    EXPECT_EQ (row66->note, 66);

    // A negative lowest note is not lowered further.
    BeatSequenceSet odd;
    odd.lowestNote = -4;
    EXPECT_EQ (odd.getNumRows(), 0);
    auto* row0 = odd.getRow (0);
    ASSERT_NE (row0, nullptr);
    // Rows run from lowestNote up to the requested note, here -4 to 0, so note 0 is the fifth row.
    EXPECT_EQ (odd.getNumRows(), 5);
    EXPECT_EQ (odd.lowestNote, -4);
}

TEST (BeatSequenceSet, RemoveEventsInRangeGoesByStart)
{
    BeatSequenceSet set;
    buildProductPattern (set);
    set.getRow (64)->addNote (1.9f, 0.6f, 1.0f);    // 1.9 .. 2.5 starts before the range: kept
    set.getRow (66)->addNote (2.0f, 0.1f, 1.0f);    // removed
    set.getRow (65)->addNote (2.99f, 0.5f, 1.0f);   // removed
    // The note at 2.99 reaches past this start, so adding this one can change its end. Its start
    // stays in the range, and removal looks at nothing else.
    set.getRow (65)->addNote (3.0f, 0.5f, 1.0f);    // range end is open: kept
    set.getRow (69)->addNote (2.5f, 0.1f, 1.0f);    // removed

    set.removeEventsInRange (2.0f, 3.0f);

    const auto r64 = spansOf (*set.getRow (64));
    ASSERT_EQ (r64.size(), 1u);
    EXPECT_FLOAT_EQ (r64[0].start, 1.9f);
    EXPECT_FLOAT_EQ (r64[0].end, 1.9f + 0.6f);

    const auto r65 = spansOf (*set.getRow (65));
    ASSERT_EQ (r65.size(), 1u);
    EXPECT_EQ (r65[0].start, 3.0f);

    EXPECT_TRUE (set.getRow (66)->notes.isEmpty());
    EXPECT_TRUE (set.getRow (69)->notes.isEmpty());
}

TEST (BeatSequenceSet, EventsInRangeArePairsOnChannelOneInTimeOrder)
{
    BeatSequenceSet set;
    buildProductPattern (set);
    set.getRow (66)->addNote (1.0f, 0.5f, 1.0f);     // on 1.0, off 1.5
    set.getRow (64)->addNote (0.5f, 1.0f, 0.5f);     // on 0.5, off 1.5
    // Each event is tested against the range on its own, so this on is given without its off.
    set.getRow (69)->addNote (3.5f, 0.5f, 1.0f);     // on 3.5, off 4.0 (outside [0, 4))

    juce::MidiMessageSequence seq;
    seq.addEvent (juce::MidiMessage::noteOn (2, 1, 1.0f));  // cleared first
    set.getEventsInRange (seq, 0.0f, 4.0f);

    // Both offs fall on 1.5 and come out in row order, 64 before 66, although 66 was added first.
    // Velocity 0.5 becomes 64 in MIDI, and an off carries the velocity of its note.
    const auto ev = eventsOf (seq);
    const std::vector<Event> expected = {
        { true, 64, 0.5, 64 }, { true, 66, 1.0, 127 }, { false, 64, 1.5, 64 }, { false, 66, 1.5, 127 }, { true, 69, 3.5, 127 },
    };

    ASSERT_EQ (ev.size(), expected.size());
    expectSameEvents (ev, expected);

    // Pairs are matched across the whole output.
    EXPECT_EQ (seq.getIndexOfMatchingKeyUp (0), 2);
    EXPECT_EQ (seq.getIndexOfMatchingKeyUp (1), 3);

    // A sub-range keeps only what starts in it; its end is open.
    set.getEventsInRange (seq, 1.0f, 1.5f);
    // In [1.0, 1.5) the on of 64 at 0.5 is too early and both offs at 1.5 sit on the open end,
    // which leaves the on of 66.
    const auto sub = eventsOf (seq);
    ASSERT_EQ (sub.size(), 1u);
    EXPECT_EQ (sub[0].note, 66);
    EXPECT_TRUE (sub[0].on);
}

TEST (BeatSequenceSet, NoteEndingBeforeItsStartGivesTheOffFirst)
{
    BeatSequenceSet set;
    buildProductPattern (set);
    // A negative length is accepted and gives an end of 1.5. Events are ordered by their own
    // times, so the off precedes the on.
    set.getRow (67)->addNote (2.0f, -0.5f, 1.0f);

    juce::MidiMessageSequence seq;
    set.getEventsInRange (seq, 0.0f, 4.0f);
    const auto ev = eventsOf (seq);

    ASSERT_EQ (ev.size(), 2u);
    EXPECT_FALSE (ev[0].on);
    EXPECT_DOUBLE_EQ (ev[0].time, 1.5);
    EXPECT_TRUE (ev[1].on);
    EXPECT_DOUBLE_EQ (ev[1].time, 2.0);
}

TEST (BeatSequenceSet, AudioThreadVariantFillsAPreparedBuffer)
{
    BeatSequenceSet set;
    buildProductPattern (set);
    set.getRow (64)->addNote (0.5f, 0.25f, 1.0f);    // on 0.5, off 0.75
    set.getRow (65)->addNote (0.6f, 1.0f, 0.5f);     // on 0.6, off 1.6 (outside)

    juce::MidiBuffer buffer;
    // Reserves room for eight events up front, since allocating memory on the audio thread could
    // stall it. The storage address taken next shows whether the buffer was reallocated.
    buffer.ensureSize ((size_t) (8 * BeatSequenceSet::bytesPerMidiBufferEvent));
    const auto* storage = buffer.data.begin();

    // Range [0.5, 1.0) at 1000 samples per beat.
    const auto added = set.addEventsInRangeTo (buffer, 0.5f, 1.0f, 1000.0);
    EXPECT_EQ (added, 3);
    EXPECT_EQ (buffer.data.begin(), storage);   // the reserved storage was enough: no reallocation
    EXPECT_EQ (buffer.data.size(), 3 * BeatSequenceSet::bytesPerMidiBufferEvent);

    struct Expected { bool on; int note; int pos; };
    // Positions count samples from the start of the range: (0.6 - 0.5) * 1000 = 100 and (0.75 -
    // 0.5) * 1000 = 250. The buffer keeps time order, so the on of 65 lands between the two events
    // of 64.
    const Expected expected[] = { { true, 64, 0 }, { true, 65, 100 }, { false, 64, 250 } };

    int i = 0;

    for (const auto meta : buffer)
    {
        // Stops before expected is read past its end if there are too many events; the check after
        // the loop catches too few.
        ASSERT_LT (i, 3);
        const auto m = meta.getMessage();
        EXPECT_EQ (m.getChannel(), 1);
        EXPECT_EQ (m.isNoteOn(), expected[i].on) << "event " << i;
        EXPECT_EQ (m.getNoteNumber(), expected[i].note) << "event " << i;
        // 0.6 is not exact as a float, so the position may be one sample off.
        EXPECT_NEAR (meta.samplePosition, expected[i].pos, 1) << "event " << i;
        ++i;
    }

    EXPECT_EQ (i, 3);

    // The same events as the sequence form gives for that range.
    juce::MidiMessageSequence seq;
    set.getEventsInRange (seq, 0.5f, 1.0f);
    EXPECT_EQ (seq.getNumEvents(), 3);

    // A cap stops in row order: row 64's pair first.
    buffer.clear();
    // All four events lie in this range, and the cap counts events, not notes. Taking them in time
    // order would have given the ons of 64 and 65 instead of both events of 64.
    EXPECT_EQ (set.addEventsInRangeTo (buffer, 0.0f, 4.0f, 1000.0, 2), 2);
    EXPECT_EQ (buffer.data.begin(), storage);
    int notes64 = 0;

    for (const auto meta : buffer)
        notes64 += meta.getMessage().getNoteNumber() == 64 ? 1 : 0;

    EXPECT_EQ (notes64, 2);
}

//==============================================================================
TEST (BeatSequenceSet, MidiExportIsOneBarAt96TicksPerQuarter)
{
    BeatSequenceSet set;
    buildProductPattern (set);
    set.getRow (64)->addNote (0.0f, 0.125f, 1.0f);    // ticks 0 .. 12
    set.getRow (66)->addNote (1.5f, 0.5f, 0.5f);      // ticks 144 .. 192
    set.getRow (69)->addNote (3.99f, 0.005f, 1.0f);   // on at 383.04, off at 383.52
    set.getRow (65)->addNote (4.0f, 0.125f, 1.0f);    // beat 4 is the next bar: not exported

    juce::MidiFile file;
    // Two tracks are put in beforehand so that the single track found afterwards proves the old
    // ones were dropped.
    file.addTrack (juce::MidiMessageSequence());     // replaced
    file.addTrack (juce::MidiMessageSequence());
    set.toMidiFile (file);

    ASSERT_EQ (file.getNumTracks(), 1);
    EXPECT_EQ (file.getTimeFormat(), 96);

    const auto* track = file.getTrack (0);
    ASSERT_EQ (track->getNumEvents(), 6);
    // Fractional tick times stay until the file is written.
    EXPECT_NEAR (track->getEventPointer (4)->message.getTimeStamp(), 383.04, 1.0e-3);
    EXPECT_NEAR (track->getEventPointer (5)->message.getTimeStamp(), 383.52, 1.0e-3);

    juce::MemoryOutputStream out;
    ASSERT_TRUE (file.writeTo (out));

    // Passing false makes the stream read out's memory without copying it, so out must outlive it.
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    juce::MidiFile readBack;
    ASSERT_TRUE (readBack.readFrom (in));
    EXPECT_EQ (readBack.getTimeFormat(), 96);
    ASSERT_EQ (readBack.getNumTracks(), 1);

    std::vector<Event> notes;

    // A track read from a file can also hold meta events such as the end-of-track mark. They are
    // skipped here, whereas eventsOf would report them as failures.
    for (auto* h : *readBack.getTrack (0))
        if (h->message.isNoteOnOrOff())
            notes.push_back ({ h->message.isNoteOn (true), h->message.getNoteNumber(),
                               h->message.getTimeStamp(), h->message.getVelocity() });

    // Writing rounds to the nearest whole tick: 383.04 becomes 383 and 383.52 becomes 384, so even
    // this very short note keeps a length of one tick.
    const std::vector<Event> expected = {
        { true, 64, 0, 127 }, { false, 64, 12, 127 }, { true, 66, 144, 64 }, { false, 66, 192, 64 },
        { true, 69, 383, 127 }, { false, 69, 384, 127 },
    };

    ASSERT_EQ (notes.size(), expected.size());
    expectSameEvents (notes, expected);
}
