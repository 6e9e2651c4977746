/*
 * Draws one pitch's lane of a step sequencer with its note boxes, and turns mouse and keyboard
 * gestures into edits of the row's sequence. syncBoxes matches boxes to notes, and each box takes
 * its bounds from its note, so gestures edit notes and boxes follow. Selection, clipboard, drag
 * snapshot, press mode and paste position are statics of StepSeqViewer, shared between rows. In a
 * box gesture the press picks mode and selection, the drag rewrites times from the snapshot, and
 * the release calls grid.gestureEnded, which drops snapshot and mode.
 */
#include "editor/StepSeqViewer.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
    bool isBlackKey (int note) noexcept
    {
        return juce::MidiMessage::isMidiNoteBlack (note);
    }

    bool anyEditModifier (const juce::ModifierKeys& mods) noexcept
    {
        return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
    }

    /** The shortest note a resize leaves. */
    constexpr float shortestNote = 1.0f / 64.0f;

    /** The default length of a created note: the power-of-two multiple of an eighth nearest to a
        sixteenth of the window in the row's time (ties to the larger), at least an eighth. */
    float createdNoteLength (float scale)
    {
        // With a four-beat window and scale 1 this is 0.25, which the loop finds exactly. With a
        // three-beat window it is 0.1875, midway between 0.125 and 0.25, and the <= in the loop
        // lets the larger one win.
        const auto wanted = (StepSeqViewer::viewEnd - StepSeqViewer::viewStart) / (16.0f * (scale != 0.0f ? scale : 1.0f));
        float best = 0.125f;

        for (float u = 0.125f; u <= 64.0f; u *= 2.0f)
            if (std::abs (u - wanted) <= std::abs (best - wanted))
                best = u;

        return juce::jmax (best, 0.125f);
    }
}

//==============================================================================
StepBox::StepBox (BeatSequence::NoteEvent::Ptr eventToShow) : event (std::move (eventToShow))
{
    setName ("StepBox");
    setRepaintsOnMouseActivity (true);
}

StepBox::~StepBox() = default;

StepSeqRow* StepBox::getRow() const
{
    // Null while the box has no parent or a parent of another type, so callers test the result
    // before using it.
    return dynamic_cast<StepSeqRow*> (getParentComponent());
}

// Splits the box into 4-pixel edge zones and a middle: at width 20, x up to 4 resizes the start, x
// from 16 resizes the end, and the rest moves. The start is tested first, so it wins where the
// zones overlap, and a box 8 pixels wide or less has no move zone.
StepBox::DragMode StepBox::dragModeAt (float x) const
{
    if (event == nullptr || getWidth() <= 3 || getHeight() <= 3)
        return DragMode::none;

    if (x <= 4.0f)
        return DragMode::resizeStart;

    if (x >= (float) getWidth() - 4.0f)
        return DragMode::resizeEnd;

    return DragMode::move;
}

// Computes the bounds from the note, whatever size the box was given, which is why syncBoxes calls
// it directly to place a box. setBounds can call back into this method, but the second pass
// arrives at the same bounds and the recursion ends.
void StepBox::resized()
{
    auto* row = getRow();

    if (event == nullptr || row == nullptr)
        return;

    // Note times are in the sequence's own time; multiplying by the scale gives beats, which
    // xOfBeat turns into row pixels.
    const auto scale = row->timeScale();
    const auto x = row->xOfBeat (scale * event->start);
    const auto right = row->xOfBeat (scale * event->end);
    const auto ix = (int) x;
    setBounds (ix, 0, (int) (right - x), row->getHeight());
}

void StepBox::lookAndFeelChanged()
{
    // Copies the parent row's colours under these ids, so that findColour on the box gives the
    // row's values.
    if (auto* row = getParentComponent())
        for (auto id : { 10000, 10001, 10020 })
            setColour (id, row->findColour (id));

    repaint();
}

void StepBox::paint (juce::Graphics& g)
{
    if (event == nullptr || (getWidth() <= 3 && getHeight() <= 3))
        return;

    updateColoursFromParent();

    const bool selected = StepSeqViewer::isSelected (event.get());
    auto fill = findColour (StyleSheet::surfaceColourId).darker (0.2f);

    // A selected note is brightened. While something else is selected the others are darkened, so
    // the selection stands out; with no selection the plain fill is kept.
    if (selected)
        fill = fill.brighter (0.6f).withMultipliedSaturation (1.2f);
    else if (! StepSeqViewer::selection.isEmpty())
        fill = fill.darker (0.25f);

    if (isMouseOver())
        fill = fill.brighter (0.1f);

    if (isMouseButtonDown() && juce::Desktop::getInstance().getMainMouseSource().isDragging())
        fill = fill.withAlpha (0.8f).withMultipliedSaturation (0.33f);

    const auto area = juce::Rectangle<float> (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f);
    g.setColour (fill);
    g.fillRoundedRectangle (area, 2.0f);

    if (selected)
    {
        g.setColour (fill.withRotatedHue (0.06f));
        g.drawRoundedRectangle (area, 2.0f, 2.0f);
    }
}

void StepBox::mouseMove (const juce::MouseEvent& e)
{
    switch (dragModeAt (e.position.x))
    {
        case DragMode::resizeStart: setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor); break;
        case DragMode::resizeEnd:   setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor); break;
        case DragMode::move:        setMouseCursor (juce::MouseCursor::DraggingHandCursor); break;
        case DragMode::none:        break;
    }
}

// Prepares what mouseDrag needs: the shared selection now includes this note, and pressMode stays
// fixed for the whole drag, even when the pointer later crosses into another zone of the box.
void StepBox::mouseDown (const juce::MouseEvent& e)
{
    auto* row = getRow();

    if (event == nullptr || row == nullptr)
        return;

    // A press keeps a selection it belongs to, so the whole selection can be dragged.
    if (! StepSeqViewer::isSelected (event.get()) && ! anyEditModifier (e.mods))
        StepSeqViewer::selection.clear();

    StepSeqViewer::selection.addIfNotAlreadyThere (event.get());
    // Pasting will start at the middle of the pressed box, snapped down to the grid. getX() is
    // relative to the row, which is the coordinate snappedEventTimeAt expects.
    StepSeqViewer::pasteBeat = row->snappedEventTimeAt ((float) (getX() + getWidth() / 2));
    StepSeqViewer::pressMode = dragModeAt (e.getMouseDownPosition().toFloat().x);

    row->grabKeyboardFocus();
    row->boxPressed();
    row->grid.boxPressed (*this);
}

void StepBox::mouseDrag (const juce::MouseEvent& e)
{
    auto* row = getRow();

    if (event == nullptr || row == nullptr)
        return;

    auto& snapshot = StepSeqViewer::dragSnapshot;
    auto& selection = StepSeqViewer::selection;

    // The snapshot is taken at the first drag step, not at the press. Later steps add the full
    // distance since the press to these unchanged copies, so rounding and snapping do not build
    // up.
    if (snapshot.isEmpty() && ! selection.isEmpty())
        StepSeqViewer::takeSnapshot();

    const auto width = (float) juce::jmax (1, row->getWidth());
    const auto scale = row->timeScale();
    // Converts pixels to beats, then to the sequence's own time: 100 pixels in an 800-pixel row
    // showing 4 beats is 0.5 beats, or 1.0 at a time scale of 0.5.
    auto delta = (e.position.x - e.mouseDownPosition.x) / width * (StepSeqViewer::viewEnd - StepSeqViewer::viewStart);

    if (scale != 0.0f)
        delta /= scale;

    // Entry i of the snapshot is the copy of entry i of the selection. The smaller size keeps the
    // unchecked accesses below inside both arrays.
    const int n = juce::jmin (selection.size(), snapshot.size());

    switch (StepSeqViewer::pressMode)
    {
        case DragMode::move:
        {
            auto offset = delta;

            if (StepSeqViewer::snapGrid > 0.0f && n > 0)
            {
                const float s0 = snapshot.getUnchecked (0)->start;
                // Only the first note is snapped, and the others take the same offset, so their
                // spacing is kept. With a grid of 0.25, a start of 1.1 and a delta of 0.3, 1.4
                // snaps to 1.25 and the offset is 0.15.
                offset = StepSeqViewer::snapDown (s0 + delta) - s0;
            }

            for (int i = 0; i < n; ++i)
            {
                const auto* before = snapshot.getUnchecked (i);
                // The offset is snapped already, hence a grid of 0 here.
                selection.getObjectPointerUnchecked (i)->setTimesSnapped (before->start + offset, before->end + offset, 0.0f);
            }

            break;
        }

        case DragMode::resizeStart:
            for (int i = 0; i < n; ++i)
            {
                const auto* before = snapshot.getUnchecked (i);
                auto* ev = selection.getObjectPointerUnchecked (i);
                // The start is stopped 1/64 before the end: dragging the start of a note from 1.0
                // to 1.5 by 0.6 gives 1.484375 rather than 1.6.
                ev->setTimesSnapped (juce::jmin (before->end - shortestNote, before->start + delta), before->end,
                                     StepSeqViewer::snapGrid);

                // Snapping can bring the two ends closer than the limit applied before it, so the
                // minimum length is enforced again, by moving the dragged end.
                if (ev->end - ev->start < shortestNote)
                    ev->start = ev->end - shortestNote;
            }
            break;

        case DragMode::resizeEnd:
            for (int i = 0; i < n; ++i)
            {
                const auto* before = snapshot.getUnchecked (i);
                auto* ev = selection.getObjectPointerUnchecked (i);
                // Mirrors the start case: the start stays, and the end is kept at least 1/64 after
                // it, both before and after snapping.
                ev->setTimesSnapped (before->start, juce::jmax (before->end + delta, before->start + shortestNote),
                                     StepSeqViewer::snapGrid);

                if (ev->end - ev->start < shortestNote)
                    ev->end = ev->start + shortestNote;
            }
            break;

        case DragMode::none:
            break;
    }

    // The row lays its boxes out again from the new times first; then the grid handles vertical
    // movement, which may carry notes to other rows.
    row->boxDragged();
    row->grid.boxDragged (*this, e);
}

void StepBox::mouseUp (const juce::MouseEvent& e)
{
    auto* row = getRow();

    // The press left an existing multiple selection alone in case a drag followed. A plain click
    // without a drag now narrows it to this note.
    if (event != nullptr && ! e.mouseWasDraggedSinceMouseDown() && ! anyEditModifier (e.mods))
    {
        StepSeqViewer::selection.clear();
        StepSeqViewer::selection.add (event.get());
    }

    if (row != nullptr)
    {
        row->repaint();
        // Kept as the last step: ending the gesture releases pressedBox and syncs the rows, which
        // can delete this box if its note has moved to another row.
        row->grid.gestureEnded();
    }
}

//==============================================================================
StepSeqRow::StepSeqRow (StepSeqViewer& g, BeatSequence* seq, int noteNumber)
    : grid (g), note (noteNumber), sequence (seq)
{
    setName ("noteRow");
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);

    // The sequence may be null, as for a note the pattern has no row for. The row then still
    // draws, but has no notes and accepts no edits.
    if (sequence != nullptr)
        sequence->addChangeListener (this);
}

StepSeqRow::~StepSeqRow()
{
    // A queued update must not arrive once the row is gone, and the sequence must not keep a
    // pointer to a deleted listener.
    cancelPendingUpdate();

    if (sequence != nullptr)
        sequence->removeChangeListener (this);

    boxes.clear();
}

float StepSeqRow::timeScale() const
{
    return sequence != nullptr ? sequence->timeScale : 1.0f;
}

// The inverse of xOfBeat: in a 400-pixel row showing beats 0 to 4, x = 100 is beat 1. The width is
// kept at 1 or more, so a row without a size does not divide by zero.
float StepSeqRow::beatAt (float x) const
{
    const auto width = (float) juce::jmax (1, getWidth());
    return x / width * (StepSeqViewer::viewEnd - StepSeqViewer::viewStart) + StepSeqViewer::viewStart;
}

float StepSeqRow::xOfBeat (float beat) const
{
    return (beat - StepSeqViewer::viewStart) * (float) getWidth() / (StepSeqViewer::viewEnd - StepSeqViewer::viewStart);
}

float StepSeqRow::toEventTime (float beat) const
{
    const auto scale = timeScale();
    // A scale of zero cannot be inverted, so the beat is passed through unchanged.
    return scale == 0.0f ? beat : beat / scale;
}

float StepSeqRow::snappedEventTimeAt (float x) const
{
    return StepSeqViewer::snapDown (toEventTime (beatAt (x)));
}

StepBox* StepSeqRow::findBoxFor (const BeatSequence::NoteEvent* event) const
{
    for (auto* box : boxes)
        if (box->event.get() == event)
            return box;

    return nullptr;
}

// Works in two passes: the first drops or hides boxes whose notes have gone, the second lays out
// existing boxes and creates those that are lacking. Repeating it without a change in the notes
// alters nothing, which lets the viewer call it on each tick.
void StepSeqRow::syncBoxes()
{
    const auto scale = timeScale();
    const auto inWindow = [] (float beat) { return beat >= StepSeqViewer::viewStart && beat <= StepSeqViewer::viewEnd; };

    // Runs backwards so that removing a box does not shift the ones still to be visited.
    for (int i = boxes.size(); --i >= 0;)
    {
        auto* box = boxes.getUnchecked (i);
        auto* ev = box->event.get();

        // Deleting a held box would cut off the drag it is receiving, so it is passed over here
        // even when its note has left this row's sequence.
        if (box->isMouseButtonDown() || box == grid.pressedBox.getComponent())
        {
            // Held for its gesture: hidden while its note is in another row.
            box->setVisible (ev != nullptr && ev->mpeNote.initialNote == note);
            continue;
        }

        if (ev == nullptr || sequence == nullptr || sequence->indexOf (ev) < 0 || ev->mpeNote.initialNote != note)
        {
            boxes.remove (i);
            continue;
        }

        // One end inside the window is enough to show the box, the same test that lets the second
        // pass create one.
        box->setVisible (inWindow (scale * ev->start) || inWindow (scale * ev->end));
    }

    if (sequence != nullptr)
    {
        juce::ReferenceCountedArray<BeatSequence::NoteEvent> events;

        {
            // The lock covers just the copying of the array. Its counted references keep the notes
            // alive while boxes are created outside the lock.
            const juce::ScopedLock sl (sequence->notesLock);
            events = sequence->notes;
        }

        for (auto* ev : events)
        {
            if (! inWindow (scale * ev->start) && ! inWindow (scale * ev->end))
                continue;

            if (ev->mpeNote.initialNote != note)
                continue;

            // Boxes are matched by note object, so a note gets no second box. The layout also runs
            // for a held box, which makes it follow the drag.
            if (auto* box = findBoxFor (ev))
            {
                box->resized();
                continue;
            }

            auto* box = boxes.add (new StepBox (ev));
            addAndMakeVisible (box);
            box->resized();
        }
    }

    // Boxes that came, went or moved have repainted themselves; the row's own cells stay.
}

void StepSeqRow::removeEvent (BeatSequence::NoteEvent* event)
{
    if (event == nullptr || sequence == nullptr)
        return;

    // The sequence may hold the last other reference, and the pointer is still compared with the
    // boxes after the removal.
    const BeatSequence::NoteEvent::Ptr keep (event);

    if (! sequence->removeEvent (event))
        return;

    if (auto* box = findBoxFor (event))
        boxes.removeObject (box);

    syncBoxes();
}

void StepSeqRow::resized()
{
    for (auto* box : boxes)
        box->resized();
}

void StepSeqRow::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto base = findColour (StyleSheet::deepColourId);
    // Black keys get a slightly darker row and white keys a slightly lighter one, as on a
    // keyboard.
    const auto rowColour = base.withMultipliedLightness (isBlackKey (note) ? 0.9f : 1.1f);
    g.fillAll (rowColour);

    const int numCells = juce::roundToInt ((StepSeqViewer::viewEnd - StepSeqViewer::viewStart) * StepSeqViewer::cellsPerBeat);
    const auto cellWidth = (float) getWidth() / (float) juce::jmax (1, numCells);
    const auto h = (float) getHeight();

    for (int k = 0; k < numCells; ++k)
    {
        const auto x = (float) k * cellWidth;
        // Shades the cells in groups of four, brightest first: the factors are 1.3, 1.225, 1.15
        // and 1.075, then 1.3 again.
        const auto shade = (1.0f - (float) (k % 4) / 4.0f) * 0.3f + 1.0f;
        g.setColour (rowColour.withMultipliedBrightness (shade));
        g.fillRect (x, 0.0f, cellWidth, h);

        const bool barLine = ((int) StepSeqViewer::viewStart + k) % 4 == 0;
        g.setColour (barLine ? rowColour.withBrightness (0.6f) : rowColour.withBrightness (0.4f).withAlpha (0.66f));
        g.drawVerticalLine ((int) x, 0.0f, h);
    }

    if (lassoActive)
        StepSeqViewer::drawLasso (g, lassoArea, findColour (StyleSheet::accentColourId));
}

//==============================================================================
void StepSeqRow::boxPressed()
{
    repaint();
}

void StepSeqRow::boxDragged()
{
    // During a lasso no note moves, so the boxes need no new layout.
    if (! lassoActive)
        syncBoxes();
}

void StepSeqRow::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    StepSeqViewer::pasteBeat = snappedEventTimeAt (e.position.x);
    lassoActive = true;
    lassoArea = { e.position.x, e.position.y, 0.0f, 0.0f };

    if (! e.mods.isShiftDown())
        StepSeqViewer::selection.clear();

    repaint();
    grid.rowPressed (*this, e);
}

void StepSeqRow::mouseDrag (const juce::MouseEvent& e)
{
    const auto from = e.mouseDownPosition;
    // Keeps the lasso from extending above or left of the row's origin; there is no limit to the
    // right or below.
    const auto to = juce::Point<float> (juce::jmax (0.0f, e.position.x), juce::jmax (0.0f, e.position.y));
    lassoArea = juce::Rectangle<float> (from, to);

    // The selection is rebuilt on each drag step, so notes the lasso has left are dropped. The
    // grid call at the end then rebuilds it over the boxes of all rows, and that result stands.
    StepSeqViewer::selection.clear();

    for (auto* box : boxes)
        if (box->event != nullptr && box->getBounds().toFloat().intersects (lassoArea))
            StepSeqViewer::selection.addIfNotAlreadyThere (box->event.get());

    repaint();
    grid.rowDragged (*this, e);
}

void StepSeqRow::mouseUp (const juce::MouseEvent& e)
{
    if (lassoActive)
    {
        lassoActive = false;
        repaint();
    }

    // A plain click on an empty part of the row clears the selection; a lasso keeps its choice.
    if (! e.mouseWasDraggedSinceMouseDown())
        StepSeqViewer::selection.clear();

    grid.gestureEnded();
}

void StepSeqRow::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The time is snapped before the test for an existing note. Both ends count as occupied, so a
    // note from 1.0 to 1.25 also blocks a new one at 1.25.
    const auto t = snappedEventTimeAt (e.position.x);
    bool occupied = false;

    for (auto* box : boxes)
        if (box->event != nullptr && box->event->start <= t && t <= box->event->end)
            occupied = true;

    if (! occupied && sequence != nullptr)
    {
        const auto mpe = sequence->makeMpeNote (1.0f);
        auto* created = new BeatSequence::NoteEvent (t, t + createdNoteLength (timeScale()), mpe, sequence->colour);
        // The note must carry this row's pitch, or syncBoxes would give it no box here. The clamp
        // keeps the value within MIDI's 0 to 127 before it is narrowed to a byte.
        created->mpeNote.initialNote = (juce::uint8) juce::jlimit (0, 127, note);
        sequence->addEvent (created);
        // The box has to exist before rowDoubleClicked runs, because the grid looks for a visible
        // box under the pointer to decide whether to add a note itself.
        syncBoxes();
    }

    grid.rowDoubleClicked (*this, e);
}

// Returns true for unhandled keys too, so no key press travels on to the parent components while a
// row has the focus.
bool StepSeqRow::keyPressed (const juce::KeyPress& key)
{
    const bool ctrl = key.getModifiers().isCtrlDown();
    const auto code = key.getKeyCode();

    if (ctrl && (code == 'C' || code == 'c'))
    {
        StepSeqViewer::clipboard.clear();

        // The clipboard holds copies, so later edits to the selected notes do not change what is
        // pasted. Copying with nothing selected leaves it empty.
        for (auto* ev : StepSeqViewer::selection)
            StepSeqViewer::clipboard.add (new BeatSequence::NoteEvent (*ev));
    }
    else if (ctrl && (code == 'V' || code == 'v'))
    {
        paste();
    }
    else if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        deleteSelection();
    }

    return true;
}

// Pastes into this row, whichever rows the notes came from. Clipboard notes at 1.0–1.5 and
// 2.0–2.25 pasted at 4.0 clear the notes overlapping 4.0 to 5.25 and land at 4.0–4.5 and 5.0–5.25.
void StepSeqRow::paste()
{
    auto& clipboard = StepSeqViewer::clipboard;

    if (clipboard.isEmpty() || sequence == nullptr)
        return;

    const auto p = StepSeqViewer::snapDown (juce::jmax (0.0f, StepSeqViewer::pasteBeat));
    float m0 = clipboard.getFirst()->start, m1 = clipboard.getFirst()->end;

    for (auto* ev : clipboard)
    {
        m0 = juce::jmin (m0, ev->start.load());
        m1 = juce::jmax (m1, ev->end.load());
    }

    {
        const juce::ScopedLock sl (sequence->notesLock);

        for (int i = sequence->notes.size(); --i >= 0;)
        {
            auto* ev = sequence->notes.getObjectPointerUnchecked (i);

            // Strict comparisons: a note that merely touches either end of the pasted span stays.
            if (ev->start < p + (m1 - m0) && ev->end > p)
                sequence->notes.remove (i);
        }
    }

    for (auto* ev : clipboard)
    {
        auto* copy = new BeatSequence::NoteEvent (*ev);
        copy->start = ev->start - m0 + p;
        copy->end = copy->start + (ev->end - ev->start);
        // Copies take the row's pitch, so a chord pasted here becomes notes of one pitch.
        copy->mpeNote.initialNote = (juce::uint8) juce::jlimit (0, 127, note);
        sequence->addEvent (copy);
    }

    // Also removes the boxes of the notes cleared above, which are no longer found in the
    // sequence.
    syncBoxes();
}

void StepSeqRow::deleteSelection()
{
    // Loops over a copy, so that the removals do not depend on the shared selection staying the
    // same.
    const auto selected = StepSeqViewer::selection;

    for (auto* ev : selected)
        removeEvent (ev);

    StepSeqViewer::selection.clear();
    grid.syncAllRows();
}
