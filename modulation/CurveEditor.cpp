/*
 * Edits a Curve with mouse and keys and paints it. A press finds the point or segment under the
 * mouse and records where the selected points stood; a drag then moves the selection, bends a
 * segment or stretches a lasso, in that order of preference, and the release settles the
 * selection. The selection holds bare pointers into the curve, so the handlers that touch its
 * points prune it first. Points are changed under the curve's lock, and a rebuild follows once it
 * is released. Changes from outside are noticed by comparing a value built from what is drawn.
 */
#include "modulation/CurveEditor.h"
#include "ui/DrawnState.h"
#include "modulation/AutoModUI.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    // Projects p onto the line; t is its place from a (0) to b (1), and outside that range the
    // nearer end counts. For a (0, 0), b (10, 0) and p (5, 3), t is 50 / 100 = 0.5 and the
    // distance 3.
    float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
    {
        const auto ab = b - a;
        const float lengthSquared = ab.getDotProduct (ab);

        if (lengthSquared <= 0.0f)
            return p.getDistanceFrom (a);

        const float t = (p - a).getDotProduct (ab) / lengthSquared;

        if (t <= 0.0f)  return p.getDistanceFrom (a);
        if (t >= 1.0f)  return p.getDistanceFrom (b);

        return p.getDistanceFrom (a + ab * t);
    }

    /** Holds the curve's lock, trying until it gets it and resting 10 ms between tries. */
    struct PatientCurveLock
    {
        explicit PatientCurveLock (const juce::CriticalSection& l) : lock (l)
        {
            // The calling thread sleeps here until the lock is free, so a holder must not wait for
            // that thread.
            while (! lock.tryEnter())
                juce::Thread::sleep (10);
        }

        ~PatientCurveLock()     { lock.exit(); }

        const juce::CriticalSection& lock;
    };
}

//==============================================================================
CurveEditor::CurveEditor (Curve* curveToEdit)
{
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    setComponentEffect (&edgeFade);
    ensureSharedEdgeMask();

    curve = curveToEdit;

    if (curve != nullptr)
        curve->addChangeListener (this);
}

CurveEditor::~CurveEditor()
{
    removeKeyListener (this);

    // The curve is not owned, yet it must still exist here and in setCurve for the listener to be
    // taken off.
    if (curve != nullptr)
        curve->removeChangeListener (this);
}

void CurveEditor::setCurve (Curve* newCurve)
{
    if (newCurve == nullptr || newCurve == curve)
        return;

    if (curve != nullptr)
        curve->removeChangeListener (this);

    curve = newCurve;
    // These pointers and positions belong to the old curve. The clipboard holds copies, so it
    // stays and can be pasted into the new one.
    selection.clear();
    dragStart.clear();
    pressedPoint = nullptr;
    pressX = pressY = -1.0f;
    rebuildView();
    curve->addChangeListener (this);
}

//==============================================================================
float CurveEditor::xToScreen (float x) const
{
    // The range viewStart..viewEnd fills the width: with 0.25..0.75 and 200 pixels, x = 0.5 gives
    // 0.25 * 200 / 0.5 = 100. An empty range gives 0 in place of a division by zero.
    const float span = viewEnd - viewStart;
    return span > 0.0f ? (x - viewStart) * (float) getWidth() / span : 0.0f;
}

float CurveEditor::yToScreen (float y) const        { return (1.0f - y) * (float) getHeight(); }

float CurveEditor::screenToX (float X) const
{
    return viewStart + (viewEnd - viewStart) * X / (float) juce::jmax (1, getWidth());
}

float CurveEditor::screenToY (float Y) const        { return 1.0f - Y / (float) juce::jmax (1, getHeight()); }

CurvePoint* CurveEditor::getPointAt (juce::Point<float> screen) const
{
    if (curve == nullptr)
        return nullptr;

    const juce::ScopedLock sl (curve->getLock());

    for (auto* p : curve->points)
        if (std::abs (xToScreen (p->x) - screen.x) <= 10.0f && std::abs (yToScreen (p->y) - screen.y) <= 10.0f)
            return p;

    return nullptr;
}

int CurveEditor::getSegmentAt (juce::Point<float> screen) const
{
    if (curve == nullptr)
        return -1;

    const juce::ScopedLock sl (curve->getLock());

    for (int i = 0; i + 1 < curve->points.size(); ++i)
    {
        const auto* a = curve->points.getUnchecked (i);
        const auto* b = curve->points.getUnchecked (i + 1);

        // Distance is measured to the straight line between the points, not to the bent curve. The
        // index returned is that of the left point, which carries the segment's bend.
        if (distanceToSegment (screen, { xToScreen (a->x), yToScreen (a->y) }, { xToScreen (b->x), yToScreen (b->y) }) <= 12.0f)
            return i;
    }

    return -1;
}

void CurveEditor::setSelection (const juce::Array<CurvePoint*>& points)
{
    selection = points;
    pruneSelection();
    repaint();
}

void CurveEditor::pruneSelection()
{
    // A selected point another hand removed (a state load) is forgotten, never touched.
    if (curve == nullptr)
    {
        selection.clear();
        pressedPoint = nullptr;
        return;
    }

    const juce::ScopedLock sl (curve->getLock());

    // Walks backwards so a removal does not shift entries still to be checked. Only addresses are
    // compared, so a deleted point is not read.
    for (int i = selection.size(); --i >= 0;)
        if (! curve->points.contains (selection.getUnchecked (i)))
            selection.remove (i);

    if (pressedPoint != nullptr && ! curve->points.contains (pressedPoint))
        pressedPoint = nullptr;
}

//==============================================================================
void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    pruneSelection();
    lassoing = false;
    pressX = e.position.x;
    pressY = e.position.y;
    pressedPoint = getPointAt (e.position);
    const int segment = getSegmentAt (e.position);

    if (pressedPoint != nullptr)
    {
        // Shift adds or removes the point. A plain press on an already selected point changes
        // nothing yet, so the whole group can be dragged; mouseUp narrows it if no drag came.
        if (e.mods.isShiftDown())
        {
            if (selection.contains (pressedPoint))
                selection.removeFirstMatchingValue (pressedPoint);
            else
                selection.add (pressedPoint);
        }
        else if (! selection.contains (pressedPoint))
        {
            selection.clearQuick();
            selection.add (pressedPoint);
        }
    }
    else if (selection.size() < 2 || segment < 0)
    {
        // Reached off the points. With two or more points selected, a press near a segment keeps
        // them instead, and the drag moves the group.
        selection.clearQuick();
    }

    // Drags add the total mouse travel to these positions, not to the latest ones, so a point
    // stopped at a limit returns to its place when the mouse does.
    dragStart.clear();

    for (auto* p : selection)
        dragStart.set (p, { p->x, p->y });

    repaint();
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    pruneSelection();
    const auto down = e.mouseDownPosition;
    const float h = (float) juce::jmax (1, getHeight());

    if (! selection.isEmpty())
    {
        {
            const juce::ScopedLock sl (curve->getLock());
            // In a full view 200 pixels wide and 100 high, 20 pixels right and 25 up give dx = 0.1
            // and dy = 0.25. Screen y grows downwards, hence the reversed difference.
            const float dx = screenToX (e.position.x) - screenToX (down.x);
            const float dy = (down.y - e.position.y) / h;

            for (auto* p : selection)
            {
                const auto start = dragStart.contains (p) ? dragStart[p] : juce::Point<float> (p->x, p->y);
                p->x = juce::jlimit (0.0f, juce::jmax (0.0f, viewEnd), start.x + dx);
                p->y = juce::jlimit (0.0f, 1.0f, start.y + dy);
            }
        }

        rebuildView();
        pressX = pressY = -1.0f;
        return;
    }

    // The selection is empty here. pressedPoint can still be set, after a shift press took the
    // only selected point out.
    if (pressedPoint != nullptr || getSegmentAt (down) >= 0)
    {
        {
            const juce::ScopedLock sl (curve->getLock());

            for (int i = 0; i + 1 < curve->points.size(); ++i)
            {
                auto* left = curve->points.getUnchecked (i);
                const auto* right = curve->points.getUnchecked (i + 1);
                const float lx = xToScreen (left->x), rx = xToScreen (right->x);
                const float ly = yToScreen (left->y), ry = yToScreen (right->y);

                // The press picks the segment, not the present mouse position, so the same one
                // bends throughout the drag. A press exactly on a shared x matches both
                // neighbours.
                if (down.x < lx || down.x > rx)
                    continue;

                // A segment without width or without rise has no bend to change: dividing by its
                // span would store a value that is not a number and the audio would follow it.
                if (rx != lx)
                    left->curve_x = juce::jlimit (0.0f, 1.0f, (e.position.x - lx) / (rx - lx));

                // The fraction of the way from the left to the right point: with ly = 100, ry = 0
                // and the mouse at 25, (25 - 100) / (0 - 100) = 0.75, a bulge.
                if (ry != ly)
                    left->curve_y = juce::jlimit (0.0f, 1.0f, (e.position.y - ly) / (ry - ly));
            }
        }

        rebuildView();
        pressX = pressY = -1.0f;
        return;
    }

    lassoing = true;
    // The pressed corner is cut to whole pixels, and the smaller coordinates become the origin so
    // that no drag direction gives a negative size: from (50.6, 40.2) to (30, 70) the lasso is x
    // 30, y 40, 20 wide, 30 high.
    const float px = (float) (int) down.x, py = (float) (int) down.y;
    const float left = juce::jmin (e.position.x, px), top = juce::jmin (e.position.y, py);
    lasso = { left, top, juce::jmax (e.position.x, px) - left, juce::jmax (e.position.y, py) - top };
    repaint();
}

void CurveEditor::mouseUp (const juce::MouseEvent& e)
{
    if (curve != nullptr)
    {
        pruneSelection();

        if (lassoing)
        {
            selection.clearQuick();
            const juce::ScopedLock sl (curve->getLock());

            for (auto* p : curve->points)
            {
                const float X = xToScreen (p->x), Y = yToScreen (p->y);

                if (X >= lasso.getX() && X < lasso.getRight() && Y >= lasso.getY() && Y < lasso.getBottom())
                    selection.add (p);
            }

            lassoing = false;
            repaint();
        }
        else if (! e.mouseWasDraggedSinceMouseDown() && pressedPoint != nullptr && ! e.mods.isShiftDown()
                  && selection.size() > 1)
        {
            // A plain click on one of several selected points ends here: no drag followed, so the
            // group shrinks to that point.
            selection.clearQuick();
            selection.add (pressedPoint);
            repaint();
        }
    }

    dragStart.clear();
    pressedPoint = nullptr;
}

void CurveEditor::deletePoint (CurvePoint* p)
{
    // The pointers are forgotten before the object is deleted. The deletion is done under the
    // lock, so it cannot fall in the middle of another holder's read. The curve must not be null.
    selection.removeAllInstancesOf (p);
    dragStart.remove (p);

    if (pressedPoint == p)
        pressedPoint = nullptr;

    const juce::ScopedLock sl (curve->getLock());
    curve->points.removeObject (p, true);
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (curve == nullptr)
        return;

    pruneSelection();

    if (auto* p = getPointAt (e.position))
    {
        deletePoint (p);
        rebuildAll();
        return;
    }

    auto* point = new CurvePoint();
    point->x = screenToX (e.position.x);
    point->y = juce::jlimit (0.0f, 1.0f, screenToY (e.position.y));

    {
        const juce::ScopedLock sl (curve->getLock());
        // Appended at the end, out of order until the rebuild, and owned by the array from here
        // on.
        curve->points.add (point);
    }

    selection.clearQuick();
    selection.add (point);
    pressX = pressY = -1.0f;
    rebuildView();
}

void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    if (getPointAt (e.position) != nullptr)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (getSegmentAt (e.position) >= 0)
        setMouseCursor (selection.size() < 2 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::DraggingHandCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);

    repaint();
}

//==============================================================================
bool CurveEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (curve == nullptr)
        return true;

    pruneSelection();
    const bool command = key.getModifiers().isCtrlDown() || key.getModifiers().isCommandDown();
    const int code = key.getKeyCode();

    if (command && (code == 'C' || code == 'c'))
    {
        // Copies by value, so the clipboard outlives the points; copying with nothing selected
        // empties it.
        clipboard.clearQuick();

        for (auto* p : selection)
            clipboard.add (*p);
    }
    else if (command && (code == 'V' || code == 'v'))
    {
        paste();
    }
    else if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && ! selection.isEmpty())
    {
        deleteSelection();
    }

    return true;
}

void CurveEditor::paste()
{
    if (clipboard.isEmpty())
        return;

    // The copied point with the lowest x lands at this position, and the span the copies need is
    // emptied first. Copies from 0.2, 0.3 and 0.5 pasted at 0.6 replace the points from 0.6 to 0.9
    // and arrive at 0.6, 0.7 and 0.9.
    const float target = screenToX (pressX);
    float lo = clipboard.getReference (0).x, hi = lo;

    for (const auto& p : clipboard)
    {
        lo = juce::jmin (lo, p.x);
        hi = juce::jmax (hi, p.x);
    }

    // Cleared before the removal below, which may delete points these still refer to.
    selection.clearQuick();
    dragStart.clear();
    pressedPoint = nullptr;

    {
        const juce::ScopedLock sl (curve->getLock());

        for (int i = curve->points.size(); --i >= 0;)
        {
            const float x = curve->points.getUnchecked (i)->x;

            if (x >= target && x <= target + (hi - lo))
                curve->points.remove (i, true);
        }

        for (const auto& p : clipboard)
        {
            auto* copy = curve->points.add (new CurvePoint (p));
            copy->x = p.x + (target - lo);
            selection.add (copy);
        }
    }

    rebuildAll();
}

void CurveEditor::deleteSelection()
{
    {
        const juce::ScopedLock sl (curve->getLock());

        // Until clearQuick below, the selection holds the addresses of deleted points; the loop
        // uses them for comparison only.
        for (auto* p : selection)
            curve->points.removeObject (p, true);
    }

    selection.clearQuick();
    dragStart.clear();
    pressedPoint = nullptr;
    rebuildAll();
}

//==============================================================================
void CurveEditor::drawCurve (juce::Graphics& g)
{
    if (curve == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();

    // From 8 pixels down the scale factor below would be zero or negative.
    if (w <= 8.0f || h <= 8.0f)
        return;

    const PatientCurveLock lock (curve->getLock());
    const juce::Graphics::ScopedSaveState save (g);
    // Shrinks the drawing around its centre to leave 4 pixels free on each side, room for the
    // circles of points at the edges: a width of 200 gives a factor of 0.96.
    g.addTransform (juce::AffineTransform::scale (1.0f - 8.0f / w, 1.0f - 8.0f / h, w * 0.5f, h * 0.5f));

    const auto surface = findColour (StyleSheet::surfaceColourId);
    const auto curveColour = surface.withMultipliedBrightness (1.5f).withAlpha (0.75f);
    const auto accent = findColour (StyleSheet::accentColourId);
    const float span = viewEnd - viewStart;

    if (span > 0.0f)
    {
        // A copy, since the transform changes it. The stored path already has y as 1 - value, so
        // the height alone scales it, while x is shifted by viewStart first.
        auto path = curve->getDisplayPath();
        path.applyTransform (juce::AffineTransform::translation (-viewStart, 0.0f).scaled (w / span, h));
        g.setColour (curveColour);
        g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const auto mouse = getMouseXYRelative().toFloat();
    const bool buttonDown = juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    const bool over = isMouseOver();

    for (int i = 0; i < curve->points.size(); ++i)
    {
        const auto* p = curve->points.getUnchecked (i);
        const juce::Point<float> at (xToScreen (p->x), yToScreen (p->y));
        const auto colour = selection.contains (const_cast<CurvePoint*> (p)) ? accent : curveColour;

        g.setColour (colour.withMultipliedBrightness (0.75f));
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (at));
        g.setColour (colour);
        g.drawEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (at), 2.0f);

        if (i + 1 >= curve->points.size())
            continue;

        const auto* q = curve->points.getUnchecked (i + 1);
        const juce::Point<float> right (xToScreen (q->x), yToScreen (q->y));
        // With a button held, the press position picks the segment; otherwise the hovering mouse
        // does.
        const bool showHandle = buttonDown ? (pressX >= at.x && pressX <= right.x)
                                           : (over && mouse.x >= at.x && mouse.x < right.x && mouse.y >= 0.0f && mouse.y <= h);

        if (! showHandle)
            continue;

        // Matches the fractions mouseDrag stores: between (0, 100) and (200, 0), curve_x = 0.5 and
        // curve_y = 0.75 put the handle at (100, 25).
        const juce::Point<float> handle (at.x + p->curve_x * (right.x - at.x), at.y + p->curve_y * (right.y - at.y));
        const auto handleColour = accent.withMultipliedBrightness (1.5f);
        g.setColour (handleColour.withAlpha (0.66f));
        g.drawEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (handle), 1.5f);
        g.setColour (handleColour.withAlpha (0.33f));
        g.drawLine ({ handle, at }, 1.5f);
        g.drawLine ({ handle, right }, 1.5f);
    }

    if (curve->playPosition > 0.0f)
    {
        const float X = xToScreen (curve->playPosition);
        g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.75f).withMultipliedBrightness (1.5f), X, 0.0f,
                                                 accent.withAlpha (0.33f), X, h, false));
        g.fillRect (X - 0.5f, 0.0f, 1.0f, h);
    }
}

juce::uint64 CurveEditor::getShownState() const
{
    // Whatever the painting depends on must be added here, or checkForChanges does not notice when
    // it changes. A result of 0 stands for "not known" and is skipped there.
    DrawnState state;
    state.add (getWidth()).add (getHeight()).add (viewStart).add (viewEnd).add (lassoing).add (lasso)
         .add (selection.size()).add (findColour (StyleSheet::surfaceColourId)).add (findColour (StyleSheet::accentColourId))
         .add (findColour (StyleSheet::deepColourId)).add (curve != nullptr);

    // The bend handles follow the mouse.
    const bool over = isMouseOver();
    state.add (over).add (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()).add (pressX);

    if (over)
        state.add (getMouseXYRelative());

    if (curve == nullptr)
        return state.get();

    // The audio thread may hold the lock this moment: then nothing is known to have changed.
    const juce::ScopedTryLock lock (curve->getLock());

    if (! lock.isLocked())
        return 0;

    state.add (curve->playPosition);

    for (auto* p : curve->points)
        state.add (p->x).add (p->y).add (p->curve_x).add (p->curve_y).add (p->curveType)
             .add (selection.contains (const_cast<CurvePoint*> (p)));

    return state.get();
}

void CurveEditor::checkForChanges()
{
    const auto state = getShownState();

    if (state != 0 && shownState.changeTo (state))
        markChanged();
}

void CurveEditor::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::deepColourId));
    // The order is the stacking: drawBeforeCurve lies under the curve, drawAfterLasso over both
    // curve and lasso.
    drawBeforeCurve (g);
    drawCurve (g);

    if (lassoing)
    {
        const auto accent = findColour (StyleSheet::accentColourId);
        g.setColour (accent.withAlpha (0.15f));
        g.fillRect (lasso);
        g.setColour (accent.withAlpha (0.5f));
        g.drawRect (lasso);
    }

    drawAfterLasso (g);
    drawLightShading (g, *this);

    const auto surface = findColour (StyleSheet::surfaceColourId);
    const float h = (float) getHeight();
    // The frame fades out over the top third of the height; below that the gradient stays
    // transparent, so the lower edges do not show.
    g.setGradientFill (juce::ColourGradient (surface, 0.0f, 0.0f, surface.withAlpha (0.0f).withRotatedHue (0.05f), 0.0f, h / 3.0f, false));
    g.drawRect (getLocalBounds().toFloat(), 2.5f);
}
