#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <limits>

/**
    One row of the note pattern: the notes of one MIDI note over one bar, in beats (0 to 4).

    The analysis thread adds and ends notes, the audio thread reads them and the editor edits
    them; insertion and removal happen under notesLock, and notes are reference-counted so a
    reader that holds one keeps it alive.
*/
class BeatSequence : public juce::ChangeBroadcaster
{
public:
    static constexpr juce::uint32 defaultColour = 0xffadd8e6;   // light blue

    class NoteEvent : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<NoteEvent>;

        NoteEvent (float startBeat, float endBeat, const juce::MPENote& note, juce::uint32 argb);
        NoteEvent (const NoteEvent& other);
        NoteEvent& operator= (const NoteEvent&) = delete;

        /** Moves or resizes the note, snapping the changed times down to the grid (none when the
            grid is 0 or less). A resize that would leave the snapped start at or after the snapped
            end is refused. Returns the previous end, or 0 when the grid is 0 or less. */
        float setTimesSnapped (float newStart, float newEnd, float grid);

        // Atomic: the analysis thread ends notes while the editor and the audio thread read them.
        std::atomic<float> start { 0.0f };
        std::atomic<float> end { 0.0f };
        juce::MPENote mpeNote;
        juce::uint32 colour = defaultColour;
    };

    /** A row for the given note; -1 makes a row that takes no notes. */
    explicit BeatSequence (int noteNumber);
    ~BeatSequence() override;

    /** Adds a note of the row's note; a note that holds the new start is ended just before it. */
    void addNote (float startBeat, float lengthBeats, float velocity);

    /** Ends the last note (in list order) that starts at or before the beat at that beat. */
    void setLastNoteEnd (float beat);

    /** Appends an event made elsewhere (a pasted or moved note) in the row's colour; nothing
        when the row already holds it. */
    void addEvent (NoteEvent::Ptr event);

    /** The event's place in the row, -1 when the row does not hold it. */
    int indexOf (const NoteEvent* event) const;

    /** Takes the event out of the row; false when the row did not hold it. */
    bool removeEvent (const NoteEvent* event);

    /** The MPE note a new note of this row carries (velocity 0..1, clamped). */
    juce::MPENote makeMpeNote (float velocity) const;

    int note = -1;
    juce::uint32 colour = defaultColour;
    float timeScale = 1.0f;
    juce::CriticalSection notesLock;
    juce::ReferenceCountedArray<NoteEvent> notes;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BeatSequence)
};

/**
    The one-bar note pattern: one BeatSequence per MIDI note from lowestNote upwards.
*/
class BeatSequenceSet
{
public:
    BeatSequenceSet() = default;

    /** Appends or deletes rows so there are topNote - lowestNote rows; every row that takes notes
        is labelled with the note of its place (lowestNote + index). */
    void setNumRows (int topNote);

    /** The row of that note, adding rows below or above as needed; null for a note outside the
        MIDI range 0..127, or below a negative lowestNote. */
    BeatSequence* getRow (int noteNumber);

    /** The pattern's events whose time in beats lies in [startBeat, endBeat), as note-on / note-off
        pairs on channel 1. Allocates: not for the audio thread. */
    void getEventsInRange (juce::MidiMessageSequence& out, float startBeat, float endBeat);

    /** The same events for the audio thread: each is added to dest at sample position
        int ((beat - startBeat) * samplesPerBeat), at most maxEvents of them (in row order, then
        note order). Nothing is allocated while dest has room: reserve it once with
        MidiBuffer::ensureSize (bytesPerMidiBufferEvent x the largest count) and keep it with
        MidiBuffer::clear. Returns the number of events added. */
    int addEventsInRangeTo (juce::MidiBuffer& dest, float startBeat, float endBeat,
                            double samplesPerBeat, int maxEvents = std::numeric_limits<int>::max());

    /** MidiBuffer storage one note event takes: time stamp, size and three data bytes. */
    static constexpr int bytesPerMidiBufferEvent = (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + 3;

    /** Deletes, in every row, the notes that start in [startBeat, endBeat). */
    void removeEventsInRange (float startBeat, float endBeat);

    /** Replaces the file's content with the bar's events as one track at 96 ticks per quarter. */
    void toMidiFile (juce::MidiFile& file);

    int getNumRows() const;

    static constexpr int ticksPerQuarterNote = 96;

    int lowestNote = 64;
    std::atomic<bool> recMidi { true };     // read by the audio and the analysis thread
    juce::CriticalSection rowsLock;
    juce::OwnedArray<BeatSequence> rows;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BeatSequenceSet)
};
