/*
 * Shows a beat pattern as stacked note rows with an optional keyboard, a velocity lane and a play
 * cursor. Rows are built from the pattern and synced again on a shared timer tick, which repaints
 * cursor and notes only when the state they are drawn from has changed. Boxes and rows report
 * gestures here, where work across rows is done: moving a selection to other pitches and lassoing.
 * Moves rely on the static selection and its snapshot matching index for index, and gestureEnded
 * resets what one gesture built up.
 */
#include "editor/StepSeqViewer.h"
#include "editor/FingerprintBox.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "ui/DrawnState.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
    /** Rows keep this much room under them for the velocity lane. */
    constexpr int velocityLaneSpace = 50;
}

//==============================================================================
VelocityRow::VelocityRow (BeatSequenceSet& p) : pattern (p)
{
}

// Finds the first note, in row order, whose time span contains x and whose velocity height is
// within a tenth of the lane from y. At full velocity that accepts heights between 0.8 and 1.0,
// around the line drawn at 0.95. It returns a counted pointer, so the note outlives the locks.
BeatSequence::NoteEvent::Ptr VelocityRow::hitTestEvent (juce::Point<float> position) const
{
    const auto w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    const auto b = position.x / w;
    const auto d = 1.0f - position.y / h;

    // rowsLock is taken before a row's notesLock, as in paint and getNotesState. Keep that order
    // in new code, since two threads taking them in opposite order could deadlock.
    const juce::ScopedLock rl (pattern.rowsLock);

    for (auto* row : pattern.rows)
    {
        const juce::ScopedLock nl (row->notesLock);

        for (auto* ev : row->notes)
            if (ev->start / 4.0f <= b && b <= ev->end / 4.0f
                 && std::abs (0.9f * ev->mpeNote.noteOnVelocity.asUnsignedFloat() - d) < 0.1f)
                return ev;
    }

    return nullptr;
}

void VelocityRow::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (hitTestEvent (e.position) != nullptr ? juce::MouseCursor::DraggingHandCursor
                                                         : juce::MouseCursor::NormalCursor);
}

void VelocityRow::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto panel = findColour (StyleSheet::panelColourId);
    g.setGradientFill (juce::ColourGradient (panel, 0.0f, 0.0f, panel.withMultipliedBrightness (0.5f), 0.0f, h, false));
    g.fillAll();

    const auto accent = findColour (StyleSheet::accentColourId);
    const juce::ScopedLock rl (pattern.rowsLock);

    for (auto* row : pattern.rows)
    {
        const juce::ScopedLock nl (row->notesLock);

        for (auto* ev : row->notes)
        {
            const auto c = StepSeqViewer::isSelected (ev) ? accent : juce::Colour (row->colour);
            // Maps velocity 0 to 1 onto 95% down to 5% of the height, so the lines keep clear of
            // the lane's edges. The 0.9 is also the factor mouseDrag divides by.
            const auto y = h * (0.95f - 0.9f * ev->mpeNote.noteOnVelocity.asUnsignedFloat());
            const auto x0 = w * ev->start / 4.0f, x1 = w * ev->end / 4.0f;
            g.setColour (c);
            g.fillEllipse (x0 - 2.0f, y - 2.0f, 4.0f, 4.0f);
            g.drawLine (x0, y, x1, y);
        }
    }
}

//==============================================================================
StepSeqViewer::StepSeqViewer (juce::MidiKeyboardState& keyboardState, BeatSequenceSet& p)
    : pattern (p),
      keyboard (keyboardState, 2),
      velocityLane (p)
{
    addAndMakeVisible (keyboard);
    addAndMakeVisible (velocityLane);
    // The lane's mouse events also arrive at this component, where mouseDown and mouseDrag
    // recognise them by eventComponent.
    velocityLane.addMouseListener (this, false);
    setOpaque (true);
    ticks->add (this, *this, [this] { timerCallback(); });
    rebuildRows();
}

StepSeqViewer::~StepSeqViewer()
{
    // The tick goes first, so that no callback can reach a viewer whose rows are already being
    // taken down.
    ticks->remove (this);
    cancelPendingUpdate();
    velocityLane.removeMouseListener (this);
    // The rows hold a reference to this viewer and are deleted while it is still complete.
    rows.clear();
}

// Drops the remainder, so with a grid of 0.25 a time of 1.3 becomes 1.25. fmod keeps the sign, so
// negative times move towards zero. A grid of zero or less turns snapping off.
float StepSeqViewer::snapDown (float t)
{
    return snapGrid > 0.0f ? t - std::fmod (t, snapGrid) : t;
}

bool StepSeqViewer::isSelected (const BeatSequence::NoteEvent* event)
{
    return selection.contains (event);
}

// Stores deep copies in selection order, so entry i here is the state of selected note i before
// the drag. Changing the selection during a gesture needs a new snapshot.
void StepSeqViewer::takeSnapshot()
{
    dragSnapshot.clear();

    for (auto* ev : selection)
        dragSnapshot.add (new BeatSequence::NoteEvent (*ev));
}

void StepSeqViewer::selectEvent (BeatSequence::NoteEvent* event)
{
    selection.addIfNotAlreadyThere (event);
    // Taken again at once, so the snapshot matches the enlarged selection when a velocity drag
    // begins.
    takeSnapshot();
}

// Discards the rows with their boxes and makes one per pitch, so pointers to old rows or boxes do
// not survive a call. It is for a changed range of rows; changed notes need just syncAllRows.
void StepSeqViewer::rebuildRows()
{
    int numRows = 0;

    {
        const juce::ScopedLock sl (pattern.rowsLock);
        lowestNote = pattern.lowestNote;
        numRows = pattern.rows.size();
    }

    // Exclusive upper end: 16 rows from note 36 cover 36 to 51, and highestNote is 52.
    highestNote = lowestNote + numRows;
    rows.clear();

    for (int note = lowestNote; note < highestNote; ++note)
    {
        auto* sequence = pattern.getRow (note);

        // Writes the pitch back to the sequence, so its note number agrees with the row that shows
        // it.
        if (sequence != nullptr)
            sequence->note = note;

        auto* row = rows.add (new StepSeqRow (*this, sequence, note));
        row->syncBoxes();
        addAndMakeVisible (row);
    }

    // The new rows have no size until now. Setting their bounds makes each one lay out its boxes
    // again.
    resized();
    repaint();
}

StepSeqRow* StepSeqViewer::getRowForNote (int note) const
{
    for (auto* row : rows)
        if (row->note == note)
            return row;

    return nullptr;
}

void StepSeqViewer::syncAllRows()
{
    for (auto* row : rows)
        row->syncBoxes();
}

// Splits the height between rows and velocity lane. At 400 pixels with keyboard and lane shown,
// the rows get 400 - 50 - 24 = 326 pixels starting at 12, and the lane starts at 342 and is 58
// high.
void StepSeqViewer::resized()
{
    const int w = getWidth(), h = getHeight();
    int rowsHeight = showVelocityLane ? juce::jmax (0, h - velocityLaneSpace) : h;
    int top = 0;

    keyboard.setVisible (showKeyboard);

    if (showKeyboard)
    {
        rowsHeight -= 24;
        top = 12;
    }

    keyboard.setBounds (0, 0, 100, h);
    velocityLane.setVisible (showVelocityLane);
    velocityLane.setBounds (0, top + rowsHeight + 4, w, h - (top + rowsHeight) - 4);

    const int span = highestNote - lowestNote;

    if (span <= 0 || rows.isEmpty())
        return;

    const auto rowHeight = (float) rowsHeight / (float) span;
    // An octave is 12 rows but 7 white keys, so a white key of 12/7 row heights makes the octaves
    // of keyboard and rows equally tall.
    keyboard.setKeyWidth (rowHeight * 12.0f / 7.0f);
    keyboard.setLowestVisibleKey (lowestNote);

    const int left = showKeyboard ? keyboard.getRight() : 0;

    // Row 0 is the lowest note and sits at the bottom. Positions are computed from the fractional
    // height for each row, so the rounding does not add up over many rows.
    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->setBounds (left, (int) ((float) (top + rowsHeight) - (float) (i + 1) * rowHeight),
                                          w - left, (int) rowHeight);
}

void StepSeqViewer::timerCallback()
{
    // Syncing on each tick also picks up notes that were changed without going through this
    // editor.
    syncAllRows();

    const auto cursorArea = getCursorArea();

    if (shownCursor.changeTo (DrawnState().add (cursorArea).add (getCursorX()).add (getCursorColour()).get()))
    {
        // Both strips are needed: the old one to erase the cursor where it was last shown, the new
        // one to draw it.
        repaint (shownCursorArea);
        repaint (cursorArea);
        shownCursorArea = cursorArea;
    }

    // The boxes follow the notes by themselves, but the velocity lane and the rows are repainted
    // only when this state differs from the last one.
    if (shownNotes.changeTo (getNotesState()))
    {
        velocityLane.repaint();

        for (auto* row : rows)
            row->repaint();
    }
}

juce::Rectangle<int> StepSeqViewer::getCursorArea() const
{
    const auto w = (float) getWidth();
    const auto x = getCursorX();
    // Must stay the same formula as in paintOverChildren, otherwise parts of the tail fall outside
    // the repainted strip. At width 800 and x = 100 the tail is limited to 14, and the 2-pixel
    // margins make the strip run from 98 to 116.
    const auto tail = juce::jlimit (-14.0f, 14.0f, (w / 2.0f - x) / 10.0f);
    const auto left = juce::jmin (x, x + tail) - 2.0f, right = juce::jmax (x, x + tail) + 2.0f;
    return juce::Rectangle<float> (left, 0.0f, right - left, (float) getHeight()).getSmallestIntegerContainer();
}

// Combines what the notes' appearance depends on: times, pitch, velocity, selection and colours. A
// new property that affects the drawing has to be added here, or changing it alone triggers no
// repaint.
juce::uint64 StepSeqViewer::getNotesState() const
{
    DrawnState state;
    state.add (selection.size()).add (findColour (StyleSheet::accentColourId));

    const juce::ScopedLock rl (pattern.rowsLock);

    for (auto* row : pattern.rows)
    {
        state.add (row->colour);
        const juce::ScopedLock nl (row->notesLock);

        for (auto* ev : row->notes)
            state.add (ev->start.load()).add (ev->end.load()).add ((int) ev->mpeNote.initialNote)
                 .add (ev->mpeNote.noteOnVelocity.as14BitInt()).add (isSelected (ev));
    }

    return state.get();
}

double StepSeqViewer::getPlayPhase() const
{
    // Without shared data there is no play head to ask, and the cursor rests at the start of the
    // bar.
    if (sharedData == nullptr)
        return 0.0;

    return GrooveLatheProc::getBarPhase (sharedData->playHead.getPosition());
}

float StepSeqViewer::getCursorX() const
{
    const auto left = showKeyboard ? (float) keyboard.getRight() : 4.0f;
    // Phase 0 lies at the keyboard's right edge and phase 1 at the viewer's: with an edge at 100
    // and a width of 900, phase 0.5 is x = 500.
    return ((float) getWidth() - left) * (float) getPlayPhase() + left;
}

juce::Colour StepSeqViewer::getCursorColour() const
{
    // Red while the pattern's recMidi flag is set. The flag is atomic, so no lock is needed to
    // read it.
    return pattern.recMidi.load() ? juce::Colour (0xffff0000) : findColour (StyleSheet::accentColourId);
}

void StepSeqViewer::paint (juce::Graphics& g)
{
    if (getWidth() < 70 || getHeight() < 10)
        return;

    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::baseColourId));

    const auto w = (float) getWidth();

    for (float i = viewStart; i < viewEnd; i += 1.0f)
    {
        // Marks the beats in a strip along the top with 4 pixels of margin at each side: a width
        // of 808 and beats 0 to 4 give lines at 4, 204, 404 and 604.
        const auto x = (w - 8.0f) * (i - viewStart) / (viewEnd - viewStart) + 4.0f;
        g.setColour (findColour (((int) i) % 4 == 0 ? StyleSheet::accentColourId : StyleSheet::surfaceColourId));
        g.drawLine (x, 0.0f, x, 10.0f);
    }
}

// Cursor and lasso are drawn after the children because the rows fill their whole background and
// would cover them.
void StepSeqViewer::paintOverChildren (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto c = getCursorColour();
    const auto x = getCursorX();
    // The tail points towards the middle and shrinks on the way: it is positive in the left half,
    // negative in the right, and zero at the centre, where the gradient would have no length and
    // is skipped.
    const auto tail = juce::jlimit (-14.0f, 14.0f, (w / 2.0f - x) / 10.0f);

    if (tail != 0.0f)
    {
        juce::ColourGradient glow (c.withAlpha (0.0f), x, 0.0f, c.withAlpha (0.0f).withRotatedHue (0.1f), x + tail, 0.0f, false);
        // Colour jumps to its strongest right beside the cursor and fades out along the tail.
        glow.addColour (0.01, c.withAlpha (0.7f));
        g.setGradientFill (glow);
        g.fillRect (juce::Rectangle<float> (juce::jmin (x, x + tail), 2.0f, std::abs (tail), h - 4.0f));
    }

    g.setColour (c);
    g.drawLine (x, 2.0f, x, h - 2.0f, 1.7f);

    if (lassoActive)
        drawLasso (g, lassoOnGrid, findColour (StyleSheet::accentColourId));
}

void StepSeqViewer::drawLasso (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent)
{
    // Hides the lasso up to 3 pixels in either direction, so a click with a slight movement shows
    // no rectangle.
    if (area.getWidth() <= 3.0f || area.getHeight() <= 3.0f)
        return;

    g.setColour (accent.withAlpha (0.12f));
    g.fillRect (area);
    g.setColour (accent.withAlpha (0.5f));
    g.drawRect (area, 1.0f);
}

//==============================================================================
void StepSeqViewer::boxPressed (StepBox& box)
{
    // Set before the sync below, since syncBoxes spares the box that pressedBox points to.
    pressedBox = &box;

    if (lassoActive)
    {
        lassoActive = false;
        repaint();
    }

    syncAllRows();
}

void StepSeqViewer::boxDragged (StepBox& box, const juce::MouseEvent& e)
{
    // A resize is purely horizontal, so vertical movement changes pitch just in move mode.
    if (rows.isEmpty() || pressMode != StepBox::DragMode::move)
        return;

    const auto rowHeight = (float) juce::jmax (1, rows.getFirst()->getHeight());
    // Counts whole rows from the press, downwards positive, and truncates: with 20-pixel rows, 45
    // pixels down is 2 and 19 pixels is still 0.
    const int rowsNow = (int) ((e.position.y - e.mouseDownPosition.y) / rowHeight);

    if (rowsNow != rowsMoved)
        moveSelectionBetweenRows (rowsNow);

    juce::ignoreUnused (box);
}

// Shifts the selection to its pitches at the press minus rowsNow. Starting from the snapshot
// instead of the current pitch means that repeated calls do not add up, and dragging back restores
// the original rows.
void StepSeqViewer::moveSelectionBetweenRows (int rowsNow)
{
    const int lo = lowestNote, hi = lowestNote + rows.size() - 1;

    // Each selected note needs a snapshot entry, because the loops below read both lists unchecked
    // by the same index.
    if (dragSnapshot.size() < selection.size())
        takeSnapshot();

    // A note is never carried past the shown rows: the whole selection stops at the edge, so
    // every note stays in a row it can be seen and edited in, and chords keep their shape.
    int lowestTaken = 128, highestTaken = -1;

    for (int i = 0; i < selection.size(); ++i)
    {
        const int original = dragSnapshot.getUnchecked (i)->mpeNote.initialNote;

        if (original >= lo && original <= hi)
        {
            lowestTaken = juce::jmin (lowestTaken, original);
            highestTaken = juce::jmax (highestTaken, original);
        }
    }

    // None of the selected notes started in a shown row, so there is nothing to move and no limit
    // to compute.
    if (highestTaken < 0)
        return;

    // With rows 36 to 51 and notes 40 and 43, the shift is limited to -8 to 4. A drag 6 rows down
    // thus stops at 4, giving 36 and 39.
    rowsNow = juce::jlimit (highestTaken - hi, lowestTaken - lo, rowsNow);

    // boxDragged compares the unlimited count, so a pointer held beyond the edge still gets here
    // on each step and is turned away.
    if (rowsNow == rowsMoved)
        return;

    rowsMoved = rowsNow;

    for (int i = 0; i < selection.size(); ++i)
    {
        auto* ev = selection.getObjectPointerUnchecked (i);
        const int current = ev->mpeNote.initialNote;
        const int original = dragSnapshot.getUnchecked (i)->mpeNote.initialNote;

        // Notes outside the shown range stay where they are, as they were left out of the limits
        // too.
        if (current < lo || current > hi || original < lo || original > hi)
            continue;

        const int target = original - rowsNow;

        if (target == current)
            continue;

        auto* from = pattern.getRow (current);
        auto* to = pattern.getRow (target);

        if (from == nullptr || to == nullptr)
            continue;

        // Holds the note while it belongs to neither sequence. Its pitch is changed in that gap,
        // so the receiving sequence gets it with the pitch of its own row.
        const BeatSequence::NoteEvent::Ptr keep (ev);
        from->removeEvent (ev);
        ev->mpeNote.initialNote = (juce::uint8) target;
        to->addEvent (ev);
    }

    syncAllRows();
}

void StepSeqViewer::rowPressed (StepSeqRow& row, const juce::MouseEvent& e)
{
    lassoActive = true;
    lassoArea = { e.position.x, e.position.y, 0.0f, 0.0f };
    // Keeps two versions of the rectangle: lassoArea in the row's coordinates for testing boxes,
    // lassoOnGrid shifted by the row's position for drawing over the whole viewer.
    lassoOnGrid = lassoArea + row.getPosition().toFloat();

    if (! e.mods.isShiftDown())
        selection.clear();

    repaint();
}

void StepSeqViewer::rowDragged (StepSeqRow& row, const juce::MouseEvent& e)
{
    updateLasso (row, e);
}

void StepSeqViewer::updateLasso (StepSeqRow& row, const juce::MouseEvent& e)
{
    const auto from = e.mouseDownPosition;
    const auto to = juce::Point<float> (juce::jmax (0.0f, e.position.x), juce::jmax (0.0f, e.position.y));
    lassoArea = juce::Rectangle<float> (from, to);
    lassoOnGrid = lassoArea + row.getPosition().toFloat();

    // Starts afresh on each step, so boxes the lasso no longer touches are deselected. Hidden
    // boxes are passed over.
    selection.clear();

    // Every row's boxes are tested in their own row's coordinates, so a lasso picks the notes of
    // all rows that overlap its horizontal span.
    for (auto* r : rows)
        for (auto* box : r->boxes)
            if (box->event != nullptr && box->isVisible() && box->getBounds().toFloat().intersects (lassoArea))
                selection.addIfNotAlreadyThere (box->event.get());

    repaint();

    for (auto* r : rows)
        r->repaint();
}

void StepSeqViewer::rowDoubleClicked (StepSeqRow& row, const juce::MouseEvent& e)
{
    // Only where the row's own pass created nothing: no box lies under the pointer.
    for (auto* box : row.boxes)
        if (box->isVisible() && box->getBounds().toFloat().contains (e.position))
            return;

    // A second click that was dragged more than 20 pixels to the right creates nothing, nor does a
    // row without a sequence.
    if (e.position.x - e.mouseDownPosition.x > 20.0f || row.sequence == nullptr)
        return;

    auto f = e.position.x / (float) juce::jmax (1, row.getWidth());

    if (snapGrid != 0.0f)
        f = std::trunc (f / snapGrid) * snapGrid;

    row.sequence->addNote (row.toEventTime (f * 4.0f), 0.25f, 1.0f);
    row.syncBoxes();
}

// Shared end of box, row and velocity gestures. Each of them has to come through here, or the next
// drag would start from the old snapshot and row count.
void StepSeqViewer::gestureEnded()
{
    rowsMoved = 0;
    pressMode = StepBox::DragMode::none;
    // Remembered before the pointer is cleared, and cleared before the sync, because syncBoxes
    // would otherwise go on sparing the box.
    const bool boxWasHeld = pressedBox != nullptr;
    pressedBox = nullptr;

    if (lassoActive)
    {
        lassoActive = false;
        repaint();
    }

    dragSnapshot.clear();

    // A box kept for the gesture may show a note that now lives in another row.
    if (boxWasHeld)
        syncAllRows();
}

void StepSeqViewer::mouseDown (const juce::MouseEvent& e)
{
    // A press on a note adds it to the selection without clearing the rest. A press that hits none
    // leaves the selection as it was, and a drag then changes the velocities of those notes.
    if (e.eventComponent == &velocityLane && ! rows.isEmpty())
        if (auto hit = velocityLane.hitTestEvent (e.getEventRelativeTo (&velocityLane).position))
            selectEvent (hit.get());
}

void StepSeqViewer::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent != &velocityLane)
        return;

    if (dragSnapshot.isEmpty())
        takeSnapshot();

    // Dividing by 0.9 of the height matches the lane's drawing scale, so a line keeps pace with
    // the pointer: in a lane 50 high, 9 pixels up is -0.2, and a velocity of 0.5 becomes 0.7.
    const auto d = (e.position.y - e.mouseDownPosition.y) / (0.9f * (float) juce::jmax (1, velocityLane.getHeight()));
    const int n = juce::jmin (selection.size(), dragSnapshot.size());

    for (int i = 0; i < n; ++i)
    {
        // Read from the snapshot, so a note pushed against 0 or 1 regains its distance to the
        // others when the pointer returns.
        const auto before = dragSnapshot.getUnchecked (i)->mpeNote.noteOnVelocity.asUnsignedFloat();
        selection.getObjectPointerUnchecked (i)->mpeNote.noteOnVelocity
            = juce::MPEValue::from14BitInt (juce::roundToInt (juce::jlimit (0.0f, 1.0f, before - d) * 16383.0f));
    }

    velocityLane.repaint();
}

void StepSeqViewer::mouseUp (const juce::MouseEvent&)
{
    gestureEnded();
}

//==============================================================================
bool StepSeqViewer::isInterestedInDragSource (const SourceDetails& details)
{
    // The accepted drags are defined by FingerprintBox, so both components agree on them.
    return FingerprintBox::isAcceptedDescription (details.description);
}

void StepSeqViewer::itemDragEnter (const SourceDetails&)        { isDragOver = true; repaint(); }
void StepSeqViewer::itemDragExit (const SourceDetails&)         { isDragOver = false; repaint(); }
// A drop just ends the drag-over state here, exactly like leaving; the pattern is not touched.
void StepSeqViewer::itemDropped (const SourceDetails&)          { isDragOver = false; repaint(); }
void StepSeqViewer::fileDragEnter (const juce::StringArray&, int, int)   { isDragOver = true; repaint(); }
void StepSeqViewer::fileDragExit (const juce::StringArray&)              { isDragOver = false; repaint(); }
