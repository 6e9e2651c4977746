/*
 * Keeps notes timed in beats, with one list per pitch, and turns them into MIDI. A BeatSequence
 * holds the notes of a single row and guards its list with notesLock; a BeatSequenceSet stacks
 * rows upward from lowestNote, so a row's index is its note number minus lowestNote, and guards
 * that stack with rowsLock. Where both locks are needed, rowsLock is taken first and each row's
 * notesLock inside it, an order new code must keep to avoid deadlock. Notes enter through addNote
 * or addEvent and leave as a sorted sequence, as sample-positioned events for a block, or as a
 * MIDI file.
 */
#include "engine/BeatSequence.h"

#include <cmath>

namespace
{
    constexpr float noteGap = 0.01f;     // an interrupted note ends this many beats before the next

    bool isMidiNote (int n) noexcept    { return n >= 0 && n <= 127; }

    float velocityOf (const BeatSequence::NoteEvent& e) noexcept
    {
        return e.mpeNote.noteOnVelocity.asUnsignedFloat();
    }
}

//==============================================================================
BeatSequence::NoteEvent::NoteEvent (float startBeat, float endBeat, const juce::MPENote& n, juce::uint32 argb)
    : start (startBeat), end (endBeat), mpeNote (n), colour (argb)
{
}

// The base is default-constructed, so the copy starts with its own reference count instead of
// taking over the source's.
BeatSequence::NoteEvent::NoteEvent (const NoteEvent& other)
    : juce::ReferenceCountedObject(),
      start (other.start.load()), end (other.end.load()), mpeNote (other.mpeNote), colour (other.colour)
{
}

// Tells a move from a resize by comparing the new times with the current ones. Returns the end as
// it was before the call, or 0 when there is no grid and the times are stored as given.
float BeatSequence::NoteEvent::setTimesSnapped (float newStart, float newEnd, float grid)
{
    if (grid <= 0.0f)
    {
        start = newStart;
        end = newEnd;
        return 0.0f;
    }

    const float previousEnd = end;
    // Subtracting the remainder rounds toward zero: with a grid of 0.25, 1.3 becomes 1.25.
    const auto snappedStart = newStart - std::fmod (newStart, grid);
    const auto snappedEnd = newEnd - std::fmod (newEnd, grid);
    const bool startChanged = newStart != start;
    const bool endChanged = newEnd != end;

    if (startChanged && endChanged)
    {
        // A move keeps the length.
        end = newEnd - newStart + snappedStart;
        start = snappedStart;
    }
    else if (startChanged)
    {
        // A resize that would leave no length on the grid is ignored: with a grid of 1, a start of
        // 2.7 and an end of 2.5 both snap to 2, so the start stays put. The edge that was not
        // dragged keeps its unsnapped time.
        if (! (snappedStart >= snappedEnd))
            start = snappedStart;
    }
    else if (endChanged)
    {
        if (! (snappedStart >= snappedEnd))
            end = snappedEnd;
    }

    return previousEnd;
}

//==============================================================================
BeatSequence::BeatSequence (int noteNumber) : note (noteNumber)
{
}

BeatSequence::~BeatSequence() = default;

juce::MPENote BeatSequence::makeMpeNote (float velocity) const
{
    return juce::MPENote (1, juce::jlimit (0, 127, note),
                          juce::MPEValue::fromUnsignedFloat (juce::jlimit (0.0f, 1.0f, velocity)),
                          juce::MPEValue::centreValue(),
                          juce::MPEValue::maxValue(),
                          juce::MPEValue::maxValue(),
                          juce::MPENote::keyDown);
}

// Adds a note and cuts off what is sounding at its start; a row whose note is outside 0..127 takes
// none. For example, a note over 0..1 ends at 0.49 when another is added at 0.5.
void BeatSequence::addNote (float startBeat, float lengthBeats, float velocity)
{
    if (note < 0 || note > 127)
        return;

    NoteEvent::Ptr added = new NoteEvent (startBeat, startBeat + lengthBeats, makeMpeNote (velocity), colour);

    const juce::ScopedLock sl (notesLock);

    // For each note that holds the new start, the last note (in list order) that is still
    // sounding just before it is ended there. Notes that already ended are left alone: ending
    // one of those would lengthen it.
    const auto cut = startBeat - noteGap;

    for (int i = 0; i < notes.size(); ++i)
    {
        auto* holder = notes.getObjectPointerUnchecked (i);

        if (holder->start <= startBeat && startBeat <= holder->end)
        {
            for (int j = notes.size(); --j >= 0;)
            {
                auto* last = notes.getObjectPointerUnchecked (j);

                if (last->start <= cut && last->end > cut)
                {
                    last->end = cut;
                    break;
                }
            }
        }
    }

    std::stable_sort (notes.begin(), notes.end(),
                      [] (const NoteEvent* a, const NoteEvent* b) { return a->start < b->start; });

    // Added after the sort, so the newest note is last in the list whatever its start, until a
    // later addNote sorts again.
    notes.add (added);
}

// Takes an existing event as it is, neither cutting other notes nor sorting. Null and an event
// already in the list are ignored; the event takes on the row's colour.
void BeatSequence::addEvent (NoteEvent::Ptr event)
{
    if (event == nullptr)
        return;

    const juce::ScopedLock sl (notesLock);

    if (notes.contains (event.get()))
        return;

    event->colour = colour;
    notes.add (event);
}

int BeatSequence::indexOf (const NoteEvent* event) const
{
    const juce::ScopedLock sl (notesLock);
    return notes.indexOf (event);
}

bool BeatSequence::removeEvent (const NoteEvent* event)
{
    const juce::ScopedLock sl (notesLock);
    const int index = notes.indexOf (event);

    if (index < 0)
        return false;

    notes.remove (index);
    return true;
}

// Searches from the back of the list, so a note just added by addNote is found first if it starts
// by this beat. Its end may move either way; without a match nothing changes.
void BeatSequence::setLastNoteEnd (float beat)
{
    const juce::ScopedLock sl (notesLock);

    for (int i = notes.size(); --i >= 0;)
    {
        if (notes.getUnchecked (i)->start <= beat)
        {
            notes.getUnchecked (i)->end = beat;
            return;
        }
    }
}

//==============================================================================
void BeatSequenceSet::setNumRows (int topNote)
{
    const juce::ScopedLock sl (rowsLock);
    const auto wanted = juce::jmax (0, topNote - lowestNote);

    // Rows go from the top, so those that remain keep their index. topNote is exclusive: a lowest
    // note of 36 and a topNote of 48 give 12 rows, 36 to 47.
    while (rows.size() > wanted)
        rows.removeLast();

    while (rows.size() < wanted)
        rows.add (new BeatSequence (lowestNote + rows.size()));

    // The lowest note may have moved since the rows were made; a row holds the note of its place.
    for (int i = 0; i < rows.size(); ++i)
        if (rows.getUnchecked (i)->note >= 0)
            rows.getUnchecked (i)->note = lowestNote + i;
}

// Creates the rows missing between the present range and the requested note, so a valid note
// normally gets a row.
BeatSequence* BeatSequenceSet::getRow (int noteNumber)
{
    if (! isMidiNote (noteNumber))
        return nullptr;

    const juce::ScopedLock sl (rowsLock);

    if (noteNumber < lowestNote)
    {
        if (lowestNote < 0)
            return nullptr;

        // Each new row goes in at the front as lowestNote drops, which keeps index and note in
        // step. Going from 60 to 57 inserts 59, 58 and 57, and the old first row moves to index 3.
        while (lowestNote > noteNumber)
        {
            --lowestNote;
            rows.insert (0, new BeatSequence (lowestNote));
        }
    }

    if (noteNumber < lowestNote)     // a negative lowest note cannot be lowered to the note
        return nullptr;

    while (noteNumber - lowestNote >= rows.size())
        rows.add (new BeatSequence (lowestNote + rows.size()));

    return rows[noteNumber - lowestNote];
}

int BeatSequenceSet::getNumRows() const
{
    const juce::ScopedLock sl (rowsLock);
    return rows.size();
}

void BeatSequenceSet::getEventsInRange (juce::MidiMessageSequence& out, float startBeat, float endBeat)
{
    out.clear();

    const juce::ScopedLock sl (rowsLock);

    for (auto* row : rows)
    {
        juce::MidiMessageSequence rowEvents;

        {
            const juce::ScopedLock nl (row->notesLock);

            for (auto* e : row->notes)
            {
                const auto n = e->mpeNote.initialNote;
                const auto v = velocityOf (*e);
                rowEvents.addEvent (juce::MidiMessage::noteOn (1, n, v).withTimeStamp (e->start));
                rowEvents.addEvent (juce::MidiMessage::noteOff (1, n, v).withTimeStamp (e->end));
            }
        }

        rowEvents.updateMatchedPairs();
        // Start and end events are filtered separately, with endBeat excluded: for 0..4, a note
        // over 3.5..4.5 contributes only its note-on.
        out.addSequence (rowEvents, 0.0, startBeat, endBeat);
    }

    // Pairs are matched again because the copied events do not carry over the links made within
    // the row.
    out.updateMatchedPairs();
}

// Returns the number of messages added; maxEvents also counts messages, so a whole note uses two.
int BeatSequenceSet::addEventsInRangeTo (juce::MidiBuffer& dest, float startBeat, float endBeat,
                                         double samplesPerBeat, int maxEvents)
{
    int added = 0;
    const double first = startBeat, last = endBeat;

    auto addOne = [&] (const juce::MidiMessage& m, double beat)
    {
        // The half-open range lets adjoining blocks share a boundary without sending an event
        // twice. A note-off is tested by its own beat, so it can fall in a later block than its
        // note-on.
        if (beat >= first && beat < last && added < maxEvents)
        {
            // Positions count from the block's start: beat 4.5 in a block from beat 4, at 24000
            // samples per beat, lands on sample 12000.
            dest.addEvent (m, (int) ((beat - first) * samplesPerBeat));
            ++added;
        }
    };

    const juce::ScopedLock sl (rowsLock);

    for (auto* row : rows)
    {
        const juce::ScopedLock nl (row->notesLock);

        for (auto* e : row->notes)
        {
            const auto n = e->mpeNote.initialNote;
            const auto v = velocityOf (*e);
            addOne (juce::MidiMessage::noteOn (1, n, v), e->start);
            addOne (juce::MidiMessage::noteOff (1, n, v), e->end);
        }
    }

    return added;
}

// Only the start decides: a note that began earlier and sounds into the range stays.
void BeatSequenceSet::removeEventsInRange (float startBeat, float endBeat)
{
    const juce::ScopedLock sl (rowsLock);

    for (auto* row : rows)
    {
        const juce::ScopedLock nl (row->notesLock);

        // Runs backwards so that a removal does not shift notes still to be checked.
        for (int i = row->notes.size(); --i >= 0;)
        {
            const float s = row->notes.getUnchecked (i)->start;

            if (s >= startBeat && s < endBeat)
                row->notes.remove (i);
        }
    }
}

// Exports beats 0 to 4 as a single track, replacing whatever the file object held.
void BeatSequenceSet::toMidiFile (juce::MidiFile& file)
{
    juce::MidiMessageSequence sequence;
    getEventsInRange (sequence, 0.0f, 4.0f);

    // Beats become ticks before addTrack copies the sequence; scaling all times alike keeps their
    // order.
    for (auto* holder : sequence)
        holder->message.setTimeStamp (holder->message.getTimeStamp() * ticksPerQuarterNote);

    file.clear();
    file.addTrack (sequence);
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
}
