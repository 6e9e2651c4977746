#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnState.h"
#include "ui/QM_MidiKeyboardComponent.h"
#include "ui/SharedTicker.h"
#include "engine/BeatSequence.h"

#include <memory>

class StepSeqViewer;
class StepSeqRow;

/**
    One note event of a row, drawn as a box across its time. The box shares the event with the
    pattern; an edit changes the event in place. Where a press lands on it decides what a drag
    does: its left or right edge resizes the note, anything between moves it.
*/
class StepBox : public ColorShiftingComponent
{
public:
    explicit StepBox (BeatSequence::NoteEvent::Ptr eventToShow);
    ~StepBox() override;

    enum class DragMode { none, move, resizeStart, resizeEnd };

    /** The mode a press at that x (pixels from the box's left edge) starts. */
    DragMode dragModeAt (float x) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    StepSeqRow* getRow() const;

    BeatSequence::NoteEvent::Ptr event;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepBox)
};

//==============================================================================
/**
    One row of the grid: the notes of one MIDI note as boxes over the bar. It listens to its
    sequence and keeps one box per event that lies in the shown window. Presses on its empty
    area lasso notes, a double click creates one, and the row with the keyboard focus takes
    copy, paste and delete.
*/
class StepSeqRow : public ColorShiftingComponent,
                   public juce::ChangeListener,
                   public juce::AsyncUpdater
{
public:
    StepSeqRow (StepSeqViewer& grid, BeatSequence* sequence, int note);
    ~StepSeqRow() override;

    /** Brings the boxes in line with the sequence: one per event of the row's note in the
        window, none for events that left it; boxes under a held mouse button are left alone. */
    void syncBoxes();

    /** Takes the event out of the row's sequence and drops its box. */
    void removeEvent (BeatSequence::NoteEvent* event);

    /** Beat (of the shown window) at x pixels of the row, and back. */
    float beatAt (float x) const;
    float xOfBeat (float beat) const;

    /** A beat of the window in the row's own event time (the sequence's time scale undone). */
    float toEventTime (float beat) const;
    float timeScale() const;

    /** The event time of x, snapped down to the editing grid. */
    float snappedEventTimeAt (float x) const;

    StepBox* findBoxFor (const BeatSequence::NoteEvent* event) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override     { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override                                   { syncBoxes(); }

    /** What a box's press, drag and release do to the row (after the box's own handling). */
    void boxPressed();
    void boxDragged();

    StepSeqViewer& grid;
    const int note;
    BeatSequence* sequence;
    juce::OwnedArray<StepBox> boxes;
    bool lassoActive = false;
    juce::Rectangle<float> lassoArea;

private:
    void paste();
    void deleteSelection();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepSeqRow)
};

//==============================================================================
/** The velocity lane under the rows: every note's velocity as a dot and a line across its time. */
class VelocityRow : public ColorShiftingComponent
{
public:
    explicit VelocityRow (BeatSequenceSet& pattern);

    /** The first event (rows from the lowest, events in order) whose line passes near a point. */
    BeatSequence::NoteEvent::Ptr hitTestEvent (juce::Point<float> position) const;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;

    BeatSequenceSet& pattern;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelocityRow)
};

//==============================================================================
/**
    The pattern grid: the product's one-bar pattern as a piano roll, one row per note (lowest at
    the bottom), sixteenth cells, a velocity lane underneath, an optional keyboard on the left
    and a play cursor that follows the transport (red while hits are being recorded).

    It polls the pattern every 50 ms, so notes the engine writes appear within a tick; edits
    change the pattern's events in place under each row's lock. A tick repaints only what moved:
    the strip of the play cursor, and the rows and the velocity lane when the notes, their
    velocities or the selection changed. The tick comes from a timer shared with every view of
    that period, and only while the grid can be seen.

    The editing state (selection, snapshot of a gesture, clipboard, paste position) is one for
    the process, so notes can be copied from one grid and pasted into another.
*/
class StepSeqViewer : public ColorShiftingComponent,
                      public juce::DragAndDropTarget,
                      public juce::FileDragAndDropTarget,
                      public juce::ChangeListener,
                      public juce::AsyncUpdater
{
public:
    StepSeqViewer (juce::MidiKeyboardState& keyboardState, BeatSequenceSet& pattern);
    ~StepSeqViewer() override;

    /** Recreates the rows from the pattern's lowest note and row count. */
    void rebuildRows();

    int getNumRows() const noexcept                         { return rows.size(); }
    StepSeqRow* getRow (int index) const noexcept           { return rows[index]; }

    /** The row showing a note, null when none does. */
    StepSeqRow* getRowForNote (int note) const;

    /** The transport's position in the bar, 0 to 1. */
    double getPlayPhase() const;

    /** The play cursor's x and colour as the overlay draws them. */
    float getCursorX() const;
    juce::Colour getCursorColour() const;

    /** The area the cursor's line and glow cover now. */
    juce::Rectangle<int> getCursorArea() const;

    /** A fingerprint of the notes as the rows and the lane show them: times, velocities, row
        colours and the selection. */
    juce::uint64 getNotesState() const;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** The step of the shared 50 ms tick. */
    void timerCallback();
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override        { return false; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override     { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override                                   { rebuildRows(); }

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    bool isInterestedInFileDrag (const juce::StringArray&) override    { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray&, int, int) override    {}

    //==============================================================================
    // The gestures of the rows and boxes reach the grid after their own handling.
    void boxPressed (StepBox& box);
    void boxDragged (StepBox& box, const juce::MouseEvent&);
    void rowPressed (StepSeqRow& row, const juce::MouseEvent&);
    void rowDragged (StepSeqRow& row, const juce::MouseEvent&);
    void rowDoubleClicked (StepSeqRow& row, const juce::MouseEvent&);

    /** Ends any gesture: the vertical move, the lasso and the snapshot. */
    void gestureEnded();

    void syncAllRows();

    /** Adds the event to the selection (once) and snapshots the whole selection. */
    static void selectEvent (BeatSequence::NoteEvent* event);
    static bool isSelected (const BeatSequence::NoteEvent* event);
    static void takeSnapshot();

    /** Window, editing grid and the number of cells per beat, one for the process. */
    static inline float viewStart = 0.0f, viewEnd = 4.0f;
    static inline float snapGrid = 0.125f;
    static constexpr int cellsPerBeat = 4;

    /** The lasso's area as rows and the grid draw it, when it is more than 3 pixels each way. */
    static void drawLasso (juce::Graphics&, juce::Rectangle<float> area, juce::Colour accent);

    /** t snapped down to the editing grid (unchanged while it is off). */
    static float snapDown (float t);

    /** The editing state shared by every grid. */
    static inline juce::ReferenceCountedArray<BeatSequence::NoteEvent> selection, clipboard;
    static inline juce::OwnedArray<BeatSequence::NoteEvent> dragSnapshot;
    static inline float pasteBeat = 0.0f;
    static inline StepBox::DragMode pressMode = StepBox::DragMode::none;
    static inline int rowsMoved = 0;

    BeatSequenceSet& pattern;
    int lowestNote = 60, highestNote = 72;
    bool isDragOver = false;
    bool showKeyboard = true, showVelocityLane = true;
    bool lassoActive = false;
    juce::Rectangle<float> lassoArea;       // in the pressed row's coordinates
    juce::Rectangle<float> lassoOnGrid;     // the same area where the grid draws it

    /** The box a gesture started on: it stays until the release, even when its note has moved
        to another row, so the gesture can finish on it. */
    juce::Component::SafePointer<StepBox> pressedBox;

    juce::OwnedArray<StepSeqRow> rows;
    QM_MidiKeyboardComponent keyboard;
    VelocityRow velocityLane;

private:
    juce::Rectangle<int> shownCursorArea;
    LastDrawnState shownCursor, shownNotes;
    juce::SharedResourcePointer<SharedTickerOf<50>> ticks;

    void moveSelectionBetweenRows (int rowsNow);
    void updateLasso (StepSeqRow& row, const juce::MouseEvent&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepSeqViewer)
};
