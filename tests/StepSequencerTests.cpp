/*
 * The tests put notes straight into a BeatSequenceSet, send made-up presses, drags and keys to the
 * row, box or lane component that would get them, and compare the notes' times, rows and
 * velocities afterwards. GridRig sets up the pattern and a StepSeqViewer of fixed size, so that
 * pixel offsets convert to beats at 125 per beat. The selection, clipboard, drag snapshot and snap
 * step are statics of StepSeqViewer and outlive a grid, so each rig resets them before it builds
 * one. Boxes follow the pattern only when the grid syncs, either through syncAllRows(), as part of
 * an edit, or on a timer tick.
 */
#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "TestHelpers.h"

#include "editor/StepSeqViewer.h"
#include "ui/StyleSheet.h"

// The pattern grid driven with mouse and key events as a user would; every edit is read back
// from the pattern itself.

using controltest::clickAndDrag;
using controltest::click;
using controltest::left;
using controltest::mouseAt;

namespace
{
    using Event = BeatSequence::NoteEvent;

    /** A six-row pattern (notes 64 to 69) in a 500 x 250 grid without keyboard: each beat is 125
        pixels wide and the rows share the 200 pixels above the velocity lane. */
    struct GridRig
    {
        // The style has to be the default and the statics have to be reset before the grid exists,
        // so that nothing left by an earlier test reaches its construction or first layout.
        GridRig()
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&style);
            // The argument works as the end of the note range, not as a row count: with the lowest
            // note at 64, 70 leaves the six rows 64 to 69.
            pattern.setNumRows (70);

            StepSeqViewer::selection.clear();
            StepSeqViewer::clipboard.clear();
            StepSeqViewer::dragSnapshot.clear();
            // An eighth of a beat, 15.625 pixels here. Tests that set it to 0 don't put it back;
            // the next rig's constructor does.
            StepSeqViewer::snapGrid = 0.125f;

            grid = std::make_unique<StepSeqViewer> (keyboardState, pattern);
            grid->showKeyboard = false;
            grid->setBounds (0, 0, 500, 250);
            grid->resized();
        }

        ~GridRig()
        {
            // The grid goes first, while the pattern, the keyboard state and the default style it
            // was built with are still alive.
            grid.reset();
            StepSeqViewer::selection.clear();
            StepSeqViewer::clipboard.clear();
            // The default is a pointer to the member style, so it must be dropped before that
            // member is destroyed.
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        // Times are in beats from the start of the pattern. The row wants a length, so 1.3 to 1.55
        // is passed on as 1.3 and 0.25. The sync gives the note its box at once, so callers can
        // use box() without waiting for a tick.
        Event* add (int note, float start, float end, float velocity = 1.0f)
        {
            auto* row = pattern.getRow (note);
            row->addNote (start, end - start, velocity);
            grid->syncAllRows();
            return find (note, start);
        }

        // Compares starts with a tolerance, because moved or pasted times are float sums. The
        // first match in the row's order wins, and null means that no note starts there.
        Event* find (int note, float start)
        {
            auto* row = pattern.getRow (note);
            const juce::ScopedLock sl (row->notesLock);

            for (auto* e : row->notes)
                if (std::abs (e->start - start) < 1.0e-4f)
                    return e;

            return nullptr;
        }

        int count (int note)        { return pattern.getRow (note)->notes.size(); }
        // Dereferences the lookup without a check, so the note has to be one of the grid's own, 64
        // to 69.
        StepSeqRow& row (int note)  { return *grid->getRowForNote (note); }

        // Looks through every row, since a vertical drag can move a note's box to another one.
        // Edits may replace boxes, so tests ask again after a gesture instead of keeping an old
        // reference.
        StepBox& box (Event* e)
        {
            for (auto* r : grid->rows)
                if (auto* b = r->findBoxFor (e))
                    return *b;

            // A reference can't be null, and a gtest ASSERT can't leave a function that returns a
            // value; the exception ends the test instead.
            throw std::runtime_error ("no box");
        }

        /** Clicks the first note's box, then shift-clicks the others'. */
        void select (std::initializer_list<Event*> events)
        {
            bool first = true;

            for (auto* e : events)
            {
                // The plain first click replaces whatever was selected before; shift on the later
                // ones adds to it.
                click (box (e), middleOf (box (e)), first ? left() : left (juce::ModifierKeys::shiftModifier));
                first = false;
            }
        }

        /** A point inside a box, in its own coordinates: its middle, or near one edge. */
        static juce::Point<float> middleOf (StepBox& b)     { return b.getLocalBounds().getCentre().toFloat(); }

        // Members are destroyed in reverse order, so the style outlives the others, and the
        // pattern and keyboard state outlive the grid that was built on them.
        StyleSheet style;
        BeatSequenceSet pattern;
        juce::MidiKeyboardState keyboardState;
        std::unique_ptr<StepSeqViewer> grid;
    };

    // Calls the row's handler directly, without keyboard focus, so the row passed in acts as the
    // focused one. The key must count as handled even when it changes nothing, as with an empty
    // clipboard.
    void pressKey (StepSeqRow& row, int key, int mods = 0)
    {
        EXPECT_TRUE (row.keyPressed (juce::KeyPress (key, juce::ModifierKeys (mods), 0)));
    }
}

//==============================================================================
TEST (StepSequencerGrid, ShowsOneRowPerNoteLowestAtTheBottomAndAFrameOfTheBar)
{
    GridRig rig;

    ASSERT_EQ (rig.grid->getNumRows(), 6);
    // The highest note is exclusive: 70 - 64 gives the six rows, and the top row is 69.
    EXPECT_EQ (rig.grid->highestNote - rig.grid->lowestNote, 6);
    EXPECT_EQ (rig.grid->rows[0]->note, 64);
    EXPECT_GT (rig.row (64).getY(), rig.row (65).getY()) << "lower notes sit lower";
    EXPECT_EQ (rig.row (69).getY(), 0);
    EXPECT_EQ (rig.row (64).getBottom(), 200 - 1) << "the rows end above the velocity lane";
    EXPECT_EQ (rig.row (64).getWidth(), 500);
    EXPECT_TRUE (rig.grid->velocityLane.isVisible());
    EXPECT_FALSE (rig.grid->keyboard.isVisible());

    for (int note = 64; note < 70; ++note)
        EXPECT_EQ (rig.pattern.getRow (note)->note, note);

    // With the keyboard on, the rows start right of it and 12 pixels down.
    rig.grid->showKeyboard = true;
    // The grid's size hasn't changed, so no resize comes by itself; the layout has to be run again
    // for the keyboard to take its space.
    rig.grid->resized();
    EXPECT_EQ (rig.row (69).getX(), rig.grid->keyboard.getRight());
    EXPECT_EQ (rig.row (69).getY(), 12);
}

TEST (StepSequencerGrid, NotesTheEngineWritesAppearOnTheNextTickAndLeaveWhenRemoved)
{
    GridRig rig;
    rig.pattern.getRow (66)->addNote (1.0f, 0.5f, 0.8f);
    rig.pattern.getRow (67)->addNote (5.0f, 1.0f, 0.8f);     // outside the bar: no box
    rig.pattern.getRow (68)->addNote (3.5f, 1.0f, 0.8f);     // crosses the bar's end

    // Nothing calls syncAllRows() here, so the boxes can only come from the grid's own tick.
    // Waiting for rows 66 and 68 first gives the check that row 67 between them stays empty some
    // meaning.
    testhelpers::pumpUntil ([&] { return rig.row (66).boxes.size() > 0 && rig.row (68).boxes.size() > 0; }, 10000);

    ASSERT_EQ (rig.row (66).boxes.size(), 1);
    // Beat 1.0 lies at x = 125, and half a beat is 62.5 pixels, cut to 62.
    EXPECT_EQ (rig.row (66).boxes[0]->getBounds(), juce::Rectangle<int> (125, 0, 62, rig.row (66).getHeight()));
    EXPECT_EQ (rig.row (67).boxes.size(), 0);
    ASSERT_EQ (rig.row (68).boxes.size(), 1);
    // The note ends at beat 4.5, or 562 pixels, in a row 500 wide: the box isn't clipped to the
    // bar.
    EXPECT_GT (rig.row (68).boxes[0]->getRight(), rig.row (68).getWidth()) << "reaches past the row's end";
    EXPECT_EQ (rig.row (64).boxes.size(), 0);

    {
        auto* seq = rig.pattern.getRow (66);
        // The block ends before the wait below, so the lock isn't held while the message loop runs
        // the grid's tick.
        const juce::ScopedLock sl (seq->notesLock);
        seq->notes.clear();
    }

    testhelpers::pumpUntil ([&] { return rig.row (66).boxes.size() == 0; }, 10000);
    EXPECT_EQ (rig.row (66).boxes.size(), 0);
}

TEST (StepSequencerGrid, ThePlayCursorStartsAtTheLeftAndIsRedWhileRecording)
{
    GridRig rig;
    EXPECT_FLOAT_EQ (rig.grid->getCursorX(), 4.0f);

    rig.pattern.recMidi = true;
    EXPECT_EQ (rig.grid->getCursorColour(), juce::Colour (0xffff0000));

    rig.pattern.recMidi = false;
    EXPECT_NE (rig.grid->getCursorColour(), juce::Colour (0xffff0000));

    rig.grid->showKeyboard = true;
    rig.grid->resized();
    EXPECT_FLOAT_EQ (rig.grid->getCursorX(), (float) rig.grid->keyboard.getRight());

    // Runs the paint code once with the keyboard on; only the image's size is checked, not what
    // was drawn.
    auto image = rig.grid->createComponentSnapshot (rig.grid->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 500);
}

//==============================================================================
TEST (StepSequencerEditing, ClicksSelectNotesAndModifiersAddToTheSelection)
{
    GridRig rig;
    auto* a = rig.add (64, 0.0f, 0.5f);
    auto* b = rig.add (65, 1.0f, 1.5f);
    auto* c = rig.add (66, 2.0f, 2.5f);

    click (rig.box (a), GridRig::middleOf (rig.box (a)));
    EXPECT_EQ (StepSeqViewer::selection.size(), 1);
    EXPECT_TRUE (StepSeqViewer::isSelected (a));

    click (rig.box (b), GridRig::middleOf (rig.box (b)), left (juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (StepSeqViewer::selection.size(), 2);
    EXPECT_TRUE (StepSeqViewer::isSelected (a) && StepSeqViewer::isSelected (b));

    // A press on a selected note keeps the selection for the drag ...
    auto& boxA = rig.box (a);
    // Press and release are sent separately here because click() would hide the selection as it
    // stands between them.
    boxA.mouseDown (mouseAt (boxA, GridRig::middleOf (boxA)));
    EXPECT_EQ (StepSeqViewer::selection.size(), 2);
    // ... and a release without a drag leaves that note alone.
    boxA.mouseUp (mouseAt (boxA, GridRig::middleOf (boxA), {}));
    EXPECT_EQ (StepSeqViewer::selection.size(), 1);
    EXPECT_TRUE (StepSeqViewer::isSelected (a));

    // A plain click on an empty part of a row clears the selection.
    click (rig.row (66), { 450.0f, 5.0f });
    // The note in row 66 covers x = 250 to 312, so the press at 450 met no box.
    EXPECT_TRUE (StepSeqViewer::selection.isEmpty());
    juce::ignoreUnused (c);
}

TEST (StepSequencerEditing, AMoveSnapsTheFirstNoteToTheGridAndKeepsTheOthersDistances)
{
    GridRig rig;
    auto* a = rig.add (64, 0.5f, 0.75f);
    auto* b = rig.add (65, 1.3f, 1.55f);

    rig.select ({ a, b });
    ASSERT_EQ (StepSeqViewer::selection.size(), 2);

    // 0.3 beat to the right (37.5 pixels): the first note lands on 0.75, the second follows.
    auto& boxA = rig.box (a);
    const auto from = GridRig::middleOf (boxA);
    clickAndDrag (boxA, from, from + juce::Point<float> (37.5f, 0.0f));

    // 0.5 + 0.3 = 0.8 snaps to 0.75, so the move really applied is 0.25.
    EXPECT_FLOAT_EQ (a->start, 0.75f);
    EXPECT_FLOAT_EQ (a->end, 1.0f);
    // The second note gets the same 0.25, not a snap of its own: 1.3 becomes 1.55, which is still
    // off the grid.
    EXPECT_NEAR (b->start, 1.55f, 1.0e-5f);
    EXPECT_NEAR (b->end, 1.8f, 1.0e-5f);
    EXPECT_TRUE (StepSeqViewer::dragSnapshot.isEmpty()) << "a release ends the gesture";

    // Without a grid the move is free.
    StepSeqViewer::snapGrid = 0.0f;
    // 12.5 pixels are 0.1 beat, and 0.85 is no multiple of 0.125. The length is unchanged, so the
    // old grab point is still the middle of the box.
    clickAndDrag (rig.box (a), from, from + juce::Point<float> (12.5f, 0.0f));
    EXPECT_NEAR (a->start, 0.85f, 1.0e-4f);
}

TEST (StepSequencerEditing, ResizesSnapTheMovedEdgeAndNeverLeaveANoteShorterThanA64th)
{
    GridRig rig;
    auto* a = rig.add (64, 1.0f, 2.0f);
    auto& box = rig.box (a);
    const auto right = juce::Point<float> ((float) box.getWidth() - 2.0f, 10.0f);
    const auto leftEdge = juce::Point<float> (2.0f, 10.0f);

    // The box is 125 pixels wide; 2 pixels from either side falls in an edge zone, 60 in the part
    // that moves the note.
    EXPECT_EQ (box.dragModeAt (right.x), StepBox::DragMode::resizeEnd);
    EXPECT_EQ (box.dragModeAt (leftEdge.x), StepBox::DragMode::resizeStart);
    EXPECT_EQ (box.dragModeAt (60.0f), StepBox::DragMode::move);

    // The end dragged 0.3 beat right snaps down to 2.25.
    clickAndDrag (box, right, right + juce::Point<float> (37.5f, 0.0f));
    EXPECT_FLOAT_EQ (a->start, 1.0f);
    EXPECT_FLOAT_EQ (a->end, 2.25f);

    // The start dragged far right stops short of the end.
    auto& again = rig.box (a);
    // 400 pixels are 3.2 beats, which would put the start at 4.2, well past the end at 2.25.
    clickAndDrag (again, leftEdge, leftEdge + juce::Point<float> (400.0f, 0.0f));
    // With the grid on, the start may stop at a grid line or right at the limit, so only the lower
    // bound is checked.
    EXPECT_GE (a->end - a->start, 1.0f / 64.0f - 1.0e-6f);
    EXPECT_FLOAT_EQ (a->end, 2.25f);

    // The end dragged far left leaves the shortest note.
    StepSeqViewer::snapGrid = 0.0f;
    auto& third = rig.box (a);
    // The note may now be as short as 1/64 beat, about 2 pixels, so the grab point is taken from
    // the box's present width, one pixel inside its right edge.
    const auto r2 = juce::Point<float> ((float) third.getWidth() - 1.0f, 10.0f);
    clickAndDrag (third, r2, r2 - juce::Point<float> (400.0f, 0.0f));
    EXPECT_NEAR (a->end - a->start, 1.0f / 64.0f, 1.0e-6f);
}

TEST (StepSequencerEditing, DraggingDownOneRowMovesTheSelectedNotesOneNoteLower)
{
    GridRig rig;
    auto* a = rig.add (66, 0.0f, 0.5f);
    auto* b = rig.add (67, 1.0f, 1.5f);

    rig.select ({ a, b });

    auto& boxA = rig.box (a);
    const auto from = GridRig::middleOf (boxA);
    const auto rowHeight = (float) rig.row (64).getHeight();
    clickAndDrag (boxA, from, from + juce::Point<float> (0.0f, rowHeight + 2.0f));

    EXPECT_EQ (a->mpeNote.initialNote, 65);
    EXPECT_EQ (b->mpeNote.initialNote, 66);
    // The second note has moved into the row the first one left. Both must survive this, so the
    // move may not treat the first note's old place as taken.
    EXPECT_EQ (rig.count (66), 1);
    EXPECT_EQ (rig.count (67), 0);
    // indexOf() looks for the same event object: the note is moved between rows, not replaced by a
    // copy, so pointers to it stay good.
    EXPECT_EQ (rig.pattern.getRow (65)->indexOf (a), 0);
    EXPECT_EQ (rig.pattern.getRow (66)->indexOf (b), 0);
    EXPECT_NE (rig.row (65).findBoxFor (a), nullptr) << "the box follows into its new row";
    EXPECT_EQ (rig.row (66).findBoxFor (a), nullptr);
    EXPECT_FLOAT_EQ (a->start, 0.0f) << "a vertical drag keeps the time";
}

TEST (StepSequencerEditing, ANoteDraggedOutsideTheRowsStaysInItsLastRow)
{
    // Positive rowsDown means towards lower notes, as y grows downwards.
    struct Case { int note; float rowsDown; int expected; };

    for (auto c : { Case { 65, 4.0f, 64 },      // below the lowest row
                    Case { 64, 1.0f, 64 },
                    Case { 68, -5.0f, 69 },     // above the top row
                    Case { 66, -10.0f, 69 } })
    {
        GridRig rig;
        auto* a = rig.add (c.note, 0.0f, 0.5f);
        auto& box = rig.box (a);
        const auto from = GridRig::middleOf (box);
        const auto rowHeight = (float) rig.row (64).getHeight();

        // The drag passes through several rows on its way, as a real one does.
        box.mouseDown (mouseAt (box, from));

        // Four equal steps, so the pointer may leave the grid partway: from 66 by -10 rows, the
        // first step is 2.5 rows up and still inside, the second is 5 rows up and past the top.
        for (int step = 1; step <= 4; ++step)
            box.mouseDrag (mouseAt (box, from + juce::Point<float> (0.0f, c.rowsDown * rowHeight * (float) step / 4.0f + 1.0f),
                                    left(), from, true));

        // The release carries the press position, so the row the note ends in has to come from the
        // last drag event.
        box.mouseUp (mouseAt (box, from, {}, from, true));

        EXPECT_EQ (a->mpeNote.initialNote, c.expected) << "from " << c.note << " by " << c.rowsDown;
        EXPECT_EQ (rig.pattern.getRow (c.expected)->indexOf (a), 0) << "the note is still in the pattern";
        EXPECT_EQ (rig.pattern.getNumRows(), 6) << "no rows appear outside the grid";
        EXPECT_EQ (rig.pattern.lowestNote, 64);
    }
}

TEST (StepSequencerEditing, ALassoSelectsTheNotesOfEveryRowInItsSpanAndAFlatOneNothing)
{
    GridRig rig;
    auto* a = rig.add (64, 0.5f, 1.0f);
    auto* b = rig.add (66, 0.75f, 1.25f);
    auto* c = rig.add (69, 3.0f, 3.5f);
    auto* d = rig.add (66, 2.5f, 3.0f);

    // A drag from 0.25 to 1.5 beats in an empty part of row 65.
    auto& row = rig.row (65);
    // The drag stays within row 65, yet notes in rows 64 and 66 are picked: only the time span
    // counts, as long as the lasso has some height.
    clickAndDrag (row, { 31.0f, 2.0f }, { 187.0f, 20.0f });
    EXPECT_EQ (StepSeqViewer::selection.size(), 2);
    EXPECT_TRUE (StepSeqViewer::isSelected (a) && StepSeqViewer::isSelected (b));
    EXPECT_FALSE (StepSeqViewer::isSelected (c) || StepSeqViewer::isSelected (d));
    EXPECT_FALSE (rig.grid->lassoActive || row.lassoActive) << "the release puts the lasso away";

    // No height: nothing.
    clickAndDrag (row, { 31.0f, 10.0f }, { 480.0f, 10.0f });
    // This span, 0.25 to 3.84 beats, covers all four notes, so the missing height alone keeps them
    // out. The two selected before are dropped as well.
    EXPECT_TRUE (StepSeqViewer::selection.isEmpty());
}

TEST (StepSequencerEditing, ADoubleClickCreatesAQuarterBeatNoteOnTheGridButNotInsideANote)
{
    GridRig rig;
    auto& row = rig.row (67);

    // 1.3 beats: the note starts at the grid line below, 1.25.
    row.mouseDoubleClick (mouseAt (row, { 162.5f, 10.0f }, left(), { 162.5f, 10.0f }, false, 2));
    ASSERT_EQ (rig.count (67), 1);
    auto* created = rig.pattern.getRow (67)->notes[0].get();
    EXPECT_FLOAT_EQ (created->start, 1.25f);
    EXPECT_FLOAT_EQ (created->end, 1.5f);
    EXPECT_FLOAT_EQ (created->mpeNote.noteOnVelocity.asUnsignedFloat(), 1.0f);
    EXPECT_EQ (created->mpeNote.initialNote, 67);
    EXPECT_EQ (created->colour, rig.pattern.getRow (67)->colour);
    EXPECT_EQ (row.boxes.size(), 1);

    // Inside that note: nothing more.
    row.mouseDoubleClick (mouseAt (row, { 170.0f, 10.0f }, left(), { 170.0f, 10.0f }, false, 2));
    // x = 170 is beat 1.36, within 1.25 to 1.5. The event goes to the row rather than to the box
    // over it, so the row itself has to refuse.
    EXPECT_EQ (rig.count (67), 1);
}

TEST (StepSequencerEditing, CopyAndPasteReplaceTheOverlappedNotesOfTheFocusedRow)
{
    GridRig rig;
    auto* a = rig.add (64, 0.0f, 0.5f);
    auto* b = rig.add (65, 0.25f, 1.0f);
    rig.add (66, 2.0f, 2.25f);     // overlapped by the paste: replaced
    rig.add (66, 3.5f, 3.75f);     // clear of it: kept

    rig.select ({ a, b });

    auto& target = rig.row (66);
    // The copied notes are in rows 64 and 65 while the key goes to row 66: copying takes the whole
    // selection, whichever row has the focus.
    pressKey (target, 'C', juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (StepSeqViewer::clipboard.size(), 2);

    // The paste position comes from a press on the row: 2.0 beats.
    click (target, { 250.0f, 3.0f });
    pressKey (target, 'V', juce::ModifierKeys::ctrlModifier);

    auto* seq = rig.pattern.getRow (66);
    // Two pasted and one kept. The copied span of one beat, 0.0 to 1.0, lands on 2.0 to 3.0, which
    // covers the note at 2.0 and stops short of the one at 3.5.
    ASSERT_EQ (seq->notes.size(), 3);
    EXPECT_NE (rig.find (66, 3.5f), nullptr);
    ASSERT_NE (rig.find (66, 2.0f), nullptr);
    ASSERT_NE (rig.find (66, 2.25f), nullptr);
    // The replaced note also started at 2.0 but ended at 2.25, so the end tells the pasted note
    // from it.
    EXPECT_FLOAT_EQ (rig.find (66, 2.0f)->end, 2.5f);
    EXPECT_FLOAT_EQ (rig.find (66, 2.25f)->end, 3.0f);
    EXPECT_EQ (rig.find (66, 2.25f)->mpeNote.initialNote, 66) << "pasted notes take the focused row's note";
    EXPECT_EQ (rig.count (64), 1) << "the copied notes stay";
    EXPECT_EQ (target.boxes.size(), 3);

    // An empty clipboard pastes nothing.
    StepSeqViewer::clipboard.clear();
    pressKey (target, 'V', juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (seq->notes.size(), 3);
}

TEST (StepSequencerEditing, DeleteRemovesOnlyTheFocusedRowsSelectedNotesAndDeselectsAll)
{
    GridRig rig;
    auto* a = rig.add (64, 0.0f, 0.5f);
    auto* b = rig.add (65, 1.0f, 1.5f);
    auto* c = rig.add (65, 2.0f, 2.5f);

    rig.select ({ a, b });

    pressKey (rig.row (65), juce::KeyPress::deleteKey);
    EXPECT_EQ (rig.count (65), 1);
    EXPECT_EQ (rig.pattern.getRow (65)->indexOf (c), 0);
    EXPECT_EQ (rig.count (64), 1);
    // The note in row 64 was selected too; it stays in the pattern but loses its selection.
    EXPECT_TRUE (StepSeqViewer::selection.isEmpty());
    EXPECT_EQ (rig.row (65).boxes.size(), 1);

    // Backspace does the same; with nothing selected it changes nothing.
    pressKey (rig.row (64), juce::KeyPress::backspaceKey);
    EXPECT_EQ (rig.count (64), 1);
}

TEST (StepSequencerEditing, AVelocityDragOfNineTenthsOfTheLaneRaisesAQuietNoteToFull)
{
    GridRig rig;
    auto* a = rig.add (65, 1.0f, 2.0f, 0.0f);
    auto& lane = rig.grid->velocityLane;
    const auto laneHeight = (float) lane.getHeight();
    ASSERT_GT (laneHeight, 10.0f);

    // The note's line lies at 95 % of the lane's height, from x = 125 to 250.
    const juce::Point<float> onNote (180.0f, laneHeight * 0.95f);
    EXPECT_EQ (lane.hitTestEvent (onNote).get(), a);
    EXPECT_EQ (lane.hitTestEvent ({ 20.0f, laneHeight * 0.95f }).get(), nullptr);

    // The lane's events reach the grid, which listens to it.
    rig.grid->mouseDown (mouseAt (lane, onNote));
    EXPECT_TRUE (StepSeqViewer::isSelected (a));
    // Velocity 0 lies at 95 % of the height and full velocity at 5 %, so nine tenths of the lane
    // span the whole range.
    rig.grid->mouseDrag (mouseAt (lane, onNote - juce::Point<float> (0.0f, 0.9f * laneHeight), left(), onNote, true));
    EXPECT_FLOAT_EQ (a->mpeNote.noteOnVelocity.asUnsignedFloat(), 1.0f);
    rig.grid->mouseUp (mouseAt (lane, onNote, {}, onNote, true));

    // Halfway back down.
    const juce::Point<float> top (180.0f, laneHeight * 0.05f);
    rig.grid->mouseDown (mouseAt (lane, top));
    rig.grid->mouseDrag (mouseAt (lane, top + juce::Point<float> (0.0f, 0.45f * laneHeight), left(), top, true));
    // 0.45 of the lane is half of that 0.9 range, so 1.0 falls to 0.5.
    EXPECT_NEAR (a->mpeNote.noteOnVelocity.asUnsignedFloat(), 0.5f, 1.0e-3f);
    rig.grid->mouseUp (mouseAt (lane, top, {}, top, true));
}

TEST (StepSequencerGrid, DroppedFilesChangeNothing)
{
    GridRig rig;
    rig.add (64, 0.0f, 0.5f);
    EXPECT_TRUE (rig.grid->isInterestedInFileDrag ({ "/tmp/kick.wav" }));
    rig.grid->fileDragEnter ({ "/tmp/kick.wav" }, 10, 10);
    EXPECT_TRUE (rig.grid->isDragOver);
    rig.grid->filesDropped ({ "/tmp/kick.wav" }, 10, 10);
    rig.grid->fileDragExit ({});
    // Read only after both the drop and the exit, so this doesn't show which of them clears the
    // flag.
    EXPECT_FALSE (rig.grid->isDragOver);
    EXPECT_EQ (rig.count (64), 1);
    EXPECT_EQ (rig.pattern.getNumRows(), 6);
}

TEST (StepSequencerEditing, TheBoxAGestureStartedOnStaysUntilTheRelease)
{
    GridRig rig;
    auto* a = rig.add (65, 1.0f, 1.5f);
    auto& box = rig.box (a);
    const auto middle = GridRig::middleOf (box);
    box.mouseDown (mouseAt (box, middle));

    // The engine drops the note while the button is held: the box stays for the gesture.
    rig.pattern.getRow (65)->removeEvent (a);
    // Calling the tick directly places it between press and release, with no waiting on the
    // message loop.
    rig.grid->timerCallback();
    EXPECT_EQ (rig.row (65).boxes.size(), 1);

    // The box has to live until this call returns; after it, neither the box nor the removed note
    // may be used.
    box.mouseUp (mouseAt (box, middle, {}));
    EXPECT_EQ (rig.row (65).boxes.size(), 0) << "the release lets it go";
}
