// The curve editor driven with the mouse and keys: adding, selecting, moving, bending, copying,
// pasting and deleting points, and what the curve then plays.

#include "ControlTestKit.h"
#include "SharedDataHolder.h"

#include "modulation/CurveEditor.h"

#include <cmath>

using namespace controltest;

namespace
{
    constexpr int W = 200, H = 100;
    const auto shiftClick = left (juce::ModifierKeys::shiftModifier);

    /** An editor on a curve of its own, 200 x 100: x 0..1 across, y 0..1 up. */
    struct EditorRig
    {
        EditorRig()
        {
            testhelpers::holdSharedDataUntilTestsEnd();
            editor.setSize (W, H);
        }

        juce::Point<float> at (float x, float y) const      { return { x * W, (1.0f - y) * H }; }

        void press (juce::Point<float> p, juce::ModifierKeys mods = left())    { editor.mouseDown (mouseAt (editor, p, mods)); }

        void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = left())
        {
            press (from, mods);
            editor.mouseDrag (mouseAt (editor, to, mods, from, true));
            editor.mouseUp (mouseAt (editor, to, mods.withoutMouseButtons(), from, true));
        }

        void click (juce::Point<float> p, juce::ModifierKeys mods = left())
        {
            press (p, mods);
            editor.mouseUp (mouseAt (editor, p, mods.withoutMouseButtons(), p, false));
        }

        void doubleClick (juce::Point<float> p)
        {
            click (p);
            editor.mouseDoubleClick (mouseAt (editor, p, left(), p, false, 2));
        }

        bool key (int code, int mods = 0)       { return editor.keyPressed (juce::KeyPress (code, mods, 0), &editor); }

        CurvePoint& point (int i)               { return *curve.points[i]; }

        Curve curve;
        CurveEditor editor { &curve };
    };
}

TEST (CurveEditor, ScreenAndCurveCoordinates)
{
    EditorRig rig;
    EXPECT_FLOAT_EQ (rig.editor.xToScreen (0.25f), 50.0f);
    EXPECT_FLOAT_EQ (rig.editor.yToScreen (0.25f), 75.0f);
    EXPECT_FLOAT_EQ (rig.editor.screenToX (150.0f), 0.75f);
    EXPECT_FLOAT_EQ (rig.editor.screenToY (10.0f), 0.9f);

    // Points are found within 10 pixels, segments within 12.
    EXPECT_EQ (rig.editor.getPointAt ({ 9.0f, 91.0f }), &rig.point (0));
    EXPECT_EQ (rig.editor.getPointAt ({ 11.0f, 100.0f }), nullptr);
    EXPECT_EQ (rig.editor.getSegmentAt (rig.at (0.5f, 0.5f) + juce::Point<float> (0.0f, 11.0f)), 0);
    EXPECT_EQ (rig.editor.getSegmentAt ({ 100.0f, 10.0f }), -1);
}

TEST (CurveEditor, DoubleClicksAddAndDeletePoints)
{
    EditorRig rig;
    rig.doubleClick (rig.at (0.5f, 0.8f));

    ASSERT_EQ (rig.curve.getNumPoints(), 3);
    EXPECT_FLOAT_EQ (rig.point (1).x, 0.5f);
    EXPECT_FLOAT_EQ (rig.point (1).y, 0.8f);
    EXPECT_EQ (rig.point (1).curveType, 1);
    EXPECT_EQ (rig.editor.getSelection(), juce::Array<CurvePoint*> ({ &rig.point (1) }));
    EXPECT_EQ (rig.editor.getStoredPressPosition(), juce::Point<float> (-1.0f, -1.0f));
    EXPECT_FLOAT_EQ (rig.curve.getValue (0.5f), 0.8f);

    rig.doubleClick (rig.at (0.5f, 0.8f));
    EXPECT_EQ (rig.curve.getNumPoints(), 2);
    EXPECT_TRUE (rig.editor.getSelection().isEmpty());
    EXPECT_FLOAT_EQ (rig.curve.getValue (0.5f), 0.5f);
}

TEST (CurveEditor, DraggingPointsMovesThemWithinTheView)
{
    struct Case { const char* name; juce::Point<float> from, to; float x, y; };

    // The middle point starts at (0.5, 0.5); each pixel across is 1/200, each pixel up 1/100.
    const Case cases[] = {
        { "right and up",       { 100, 50 }, { 140, 30 }, 0.7f, 0.7f },
        { "left and down",      { 100, 50 }, { 80, 70 },  0.4f, 0.3f },
        { "past the top",       { 100, 50 }, { 100, -80 }, 0.5f, 1.0f },
        { "past the right end", { 100, 50 }, { 400, 50 }, 1.0f, 0.5f },
        { "past the left end",  { 100, 50 }, { -50, 50 }, 0.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        EditorRig rig;
        rig.doubleClick (rig.at (0.5f, 0.5f));
        auto* middle = &rig.point (1);

        rig.drag (c.from, c.to);
        EXPECT_NEAR (middle->x, c.x, 1.0e-5f) << c.name;
        EXPECT_NEAR (middle->y, c.y, 1.0e-5f) << c.name;
        EXPECT_EQ (rig.editor.getStoredPressPosition(), juce::Point<float> (-1.0f, -1.0f)) << c.name;
    }
}

TEST (CurveEditor, APointDraggedPastItsNeighbourIsSortedAndAGroupMovesTogether)
{
    EditorRig rig;
    rig.doubleClick (rig.at (0.3f, 0.5f));
    rig.doubleClick (rig.at (0.6f, 0.5f));
    ASSERT_EQ (rig.curve.getNumPoints(), 4);
    auto* first = &rig.point (1);
    auto* second = &rig.point (2);

    rig.drag (rig.at (0.3f, 0.5f), rig.at (0.8f, 0.5f));
    EXPECT_EQ (&rig.point (2), first);
    EXPECT_EQ (&rig.point (1), second);

    // Shift adds to the selection; a press on a selected point keeps the group for the drag.
    rig.click (rig.at (0.6f, 0.5f), shiftClick);
    EXPECT_EQ (rig.editor.getSelection().size(), 2);

    rig.drag (rig.at (0.6f, 0.5f), rig.at (0.5f, 0.7f));
    EXPECT_NEAR (second->x, 0.5f, 1.0e-5f);
    EXPECT_NEAR (first->x, 0.7f, 1.0e-5f);
    EXPECT_NEAR (second->y, 0.7f, 1.0e-5f);
    EXPECT_NEAR (first->y, 0.7f, 1.0e-5f);

    // A click without moving on one of the group makes it the only selection.
    rig.click (rig.at (0.5f, 0.7f));
    EXPECT_EQ (rig.editor.getSelection(), juce::Array<CurvePoint*> ({ second }));
}

TEST (CurveEditor, DraggingOverASegmentWithoutSelectionBendsIt)
{
    EditorRig rig;

    // Shift-pressing the only selected point deselects it; dragging on bends the segment.
    rig.click (rig.at (0.0f, 0.0f));
    ASSERT_EQ (rig.editor.getSelection().size(), 1);

    struct Case { juce::ModifierKeys mods; juce::Point<float> from, to; float curveX, curveY; };

    // The segment runs from (0, 100) to (200, 0) on screen; later presses land on its middle.
    const Case cases[] = {
        { shiftClick, { 0, 100 },  { 50, 75 },   0.25f, 0.25f },
        { left(),     { 100, 50 }, { 150, 20 },  0.75f, 0.8f },
        { left(),     { 100, 50 }, { 300, -40 }, 1.0f,  1.0f },
    };

    for (const auto& c : cases)
    {
        rig.press (c.from, c.mods);
        EXPECT_TRUE (rig.editor.getSelection().isEmpty());
        rig.editor.mouseDrag (mouseAt (rig.editor, c.to, c.mods, c.from, true));
        rig.editor.mouseUp (mouseAt (rig.editor, c.to, {}, c.from, true));

        EXPECT_NEAR (rig.point (0).curve_x, c.curveX, 1.0e-5f);
        EXPECT_NEAR (rig.point (0).curve_y, c.curveY, 1.0e-5f);
    }

    // A bend of 1 bulges the segment: the curve plays 2t - t^2; the points stayed.
    EXPECT_NEAR (rig.curve.getValue (0.5f), 0.75f, 1.0e-5f);
    EXPECT_EQ (rig.point (0).x, 0.0f);
    EXPECT_EQ (rig.point (1).x, 1.0f);
}

TEST (CurveEditor, BendingAFlatSegmentLeavesItPlayable)
{
    EditorRig rig;
    rig.point (1).y = 0.0f;
    rig.curve.rebuild();
    const float before = rig.point (0).curve_y;

    // Both ends at the bottom: the segment has no rise for a bend to divide by.
    rig.press ({ 100.0f, 100.0f });
    ASSERT_TRUE (rig.editor.getSelection().isEmpty());
    rig.editor.mouseDrag (mouseAt (rig.editor, { 120.0f, 40.0f }, left(), { 100.0f, 100.0f }, true));

    EXPECT_FLOAT_EQ (rig.point (0).curve_x, 0.6f);
    EXPECT_FLOAT_EQ (rig.point (0).curve_y, before);
    EXPECT_TRUE (std::isfinite (rig.curve.getValue (0.3f)));
}

TEST (CurveEditor, ALassoSelectsThePointsInsideIt)
{
    EditorRig rig;
    rig.doubleClick (rig.at (0.25f, 0.75f));
    rig.doubleClick (rig.at (0.5f, 0.25f));
    rig.doubleClick (rig.at (0.75f, 0.75f));

    rig.drag ({ 30.0f, 90.0f }, { 110.0f, 10.0f });
    EXPECT_FALSE (rig.editor.isLassoing());
    EXPECT_EQ (rig.editor.getSelection().size(), 2);
    EXPECT_TRUE (rig.editor.getSelection().contains (&rig.point (1)));
    EXPECT_TRUE (rig.editor.getSelection().contains (&rig.point (2)));
}

TEST (CurveEditor, CopyAndPasteAtThePressPosition)
{
    EditorRig rig;
    rig.doubleClick (rig.at (0.2f, 0.6f));
    rig.doubleClick (rig.at (0.3f, 0.9f));
    rig.click (rig.at (0.2f, 0.6f), shiftClick);
    ASSERT_EQ (rig.editor.getSelection().size(), 2);

    EXPECT_TRUE (rig.key ('C', juce::ModifierKeys::ctrlModifier));
    ASSERT_EQ (rig.editor.getClipboard().size(), 2);

    // Pasting at x 0.6 replaces what lay in 0.6..0.7 and selects the copies.
    rig.doubleClick (rig.at (0.65f, 0.1f));
    rig.press (rig.at (0.6f, 0.0f));
    rig.editor.mouseUp (mouseAt (rig.editor, rig.at (0.6f, 0.0f), {}));
    EXPECT_TRUE (rig.key ('V', juce::ModifierKeys::ctrlModifier));

    juce::Array<float> xs;
    for (auto* p : rig.curve.points)
        xs.add (std::round (p->x * 100.0f) / 100.0f);

    EXPECT_EQ (xs, juce::Array<float> ({ 0.0f, 0.2f, 0.3f, 0.6f, 0.7f, 1.0f }));
    EXPECT_EQ (rig.editor.getSelection().size(), 2);
    EXPECT_NEAR (rig.curve.getValue (0.7f), 0.9f, 1.0e-5f);

    // Delete removes the selection.
    EXPECT_TRUE (rig.key (juce::KeyPress::deleteKey));
    EXPECT_EQ (rig.curve.getNumPoints(), 4);
    EXPECT_TRUE (rig.editor.getSelection().isEmpty());
}

TEST (CurveEditor, KeysWithoutAnythingToDoAreConsumedAndChangeNothing)
{
    EditorRig rig;

    // Before any press the stored position is (0, 0): a paste would go to the view's start, but
    // an empty clipboard pastes nothing.
    EXPECT_EQ (rig.editor.getStoredPressPosition(), juce::Point<float> (0.0f, 0.0f));
    EXPECT_TRUE (rig.key ('V', juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE (rig.key ('C', juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE (rig.editor.getClipboard().isEmpty());

    for (int code : { (int) 'a', (int) juce::KeyPress::deleteKey, (int) juce::KeyPress::backspaceKey, (int) juce::KeyPress::F1Key })
        EXPECT_TRUE (rig.key (code)) << code;

    EXPECT_EQ (rig.curve.getNumPoints(), 2);

    // Deleting every point leaves a curve that plays 0.
    rig.click (rig.at (0.0f, 0.0f));
    rig.click (rig.at (1.0f, 1.0f), shiftClick);
    rig.key (juce::KeyPress::backspaceKey);
    EXPECT_EQ (rig.curve.getNumPoints(), 0);
    EXPECT_FLOAT_EQ (rig.curve.getValue (0.4f), 0.0f);

    // A new curve starts without a selection and with the press position reset.
    Curve other;
    rig.editor.setCurve (&other);
    EXPECT_EQ (rig.editor.getCurve(), &other);
    EXPECT_EQ (rig.editor.getStoredPressPosition(), juce::Point<float> (-1.0f, -1.0f));

    // The editor outlives this curve: it goes back to the rig's before the curve is destroyed.
    rig.editor.setCurve (&rig.curve);
}
