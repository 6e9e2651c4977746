#include "ui/StyleSheet.h"

// The icon set, built in code from path primitives so that icons drawn in palette colours follow
// every new scheme. Most icons live in a 20 by 20 box; the shape icons in 30 by 20.

namespace
{
    namespace fixed
    {
        const juce::Colour grey          (0xff808080);
        const juce::Colour lightGrey     (0xffd3d3d3);
        const juce::Colour silver        (0xffc0c0c0);
        const juce::Colour white         (0xffffffff);
        const juce::Colour gold          (0xffffd700);
        const juce::Colour goldenrod     (0xffdaa520);
        const juce::Colour darkGoldenrod (0xffb8860b);
        const juce::Colour lemonChiffon  (0xfffffacd);
        const juce::Colour beige         (0xfff5f5dc);
        const juce::Colour yellow        (0xffffff00);
        const juce::Colour orange        (0xffffa500);
        const juce::Colour salmon        (0xfffa8072);
        const juce::Colour red           (0xffff0000);
        const juce::Colour darkRed       (0xff8b0000);
        const juce::Colour green         (0xff008000);
        const juce::Colour darkGreen     (0xff006400);
        const juce::Colour lightGreen    (0xff90ee90);
        const juce::Colour yellowGreen   (0xff9acd32);
        const juce::Colour lightBlue     (0xffadd8e6);
        const juce::Colour skyBlue       (0xff87ceeb);
        const juce::Colour deepSkyBlue   (0xff00bfff);
        const juce::Colour blue          (0xff0000ff);
        const juce::Colour darkBlue      (0xff00008b);
        const juce::Colour black         (0xff000000);
    }

    constexpr float pi = juce::MathConstants<float>::pi;

    /** Adds the outline of a stroked line drawing, so thin strokes become fillable areas. */
    void addStroked (juce::Path& dest, const juce::Path& lines, float width,
                     juce::PathStrokeType::EndCapStyle caps = juce::PathStrokeType::rounded)
    {
        juce::Path outline;
        juce::PathStrokeType (width, juce::PathStrokeType::curved, caps).createStrokedPath (outline, lines);
        dest.addPath (outline);
    }

    void addLine (juce::Path& dest, float x1, float y1, float x2, float y2, float width)
    {
        juce::Path line;
        line.startNewSubPath (x1, y1);
        line.lineTo (x2, y2);
        addStroked (dest, line, width);
    }

    juce::Path makePolyline (std::initializer_list<juce::Point<float>> points, bool closed = false)
    {
        juce::Path line;
        bool first = true;

        for (auto pt : points)
        {
            if (first)
                line.startNewSubPath (pt);
            else
                line.lineTo (pt);

            first = false;
        }

        if (closed)
            line.closeSubPath();

        return line;
    }

    void addPolyline (juce::Path& dest, std::initializer_list<juce::Point<float>> points, float width)
    {
        addStroked (dest, makePolyline (points), width, juce::PathStrokeType::butt);
    }

    /** Empty sub-paths that widen a path's bounds, so a small drawing keeps its margin when fitted. */
    void padBounds (juce::Path& dest, float x1, float y1, float x2, float y2)
    {
        dest.startNewSubPath (x1, y1);
        dest.startNewSubPath (x2, y2);
    }

    void setIcon (juce::DrawablePath& icon, const juce::Path& path, const juce::FillType& fill)
    {
        icon.setPath (path);
        icon.setFill (fill);
        icon.setStrokeFill (fixed::black);
        icon.setStrokeType (juce::PathStrokeType (0.0f));
    }

    void setIcon (juce::DrawablePath& icon, const juce::Path& path, const juce::FillType& fill,
                  const juce::FillType& outline, float outlineWidth)
    {
        setIcon (icon, path, fill);
        icon.setStrokeFill (outline);
        icon.setStrokeType (juce::PathStrokeType (outlineWidth, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    }

    juce::Path makeTray (bool arrowUp)
    {
        juce::Path path;
        addPolyline (path, { { 1.0f, 10.0f }, { 1.0f, 19.0f }, { 19.0f, 19.0f }, { 19.0f, 10.0f } }, 2.0f);

        if (arrowUp)
            path.addArrow ({ 10.0f, 15.0f, 10.0f, 0.0f }, 2.5f, 8.0f, 6.0f);
        else
            path.addArrow ({ 10.0f, 0.0f, 10.0f, 16.0f }, 2.5f, 8.0f, 6.0f);

        return path;
    }

    juce::Path makeFolderOutline()
    {
        juce::Path path;
        addStroked (path, makePolyline ({ { 1.0f, 3.0f }, { 7.0f, 3.0f }, { 9.0f, 6.0f }, { 19.0f, 6.0f },
                                          { 19.0f, 18.0f }, { 1.0f, 18.0f } }, true),
                    1.5f, juce::PathStrokeType::square);
        return path;
    }

    juce::Path makeMagnifier()
    {
        juce::Path path, lens;
        lens.addEllipse (1.0f, 1.0f, 12.0f, 12.0f);
        addStroked (path, lens, 2.0f);
        addLine (path, 11.5f, 11.5f, 18.5f, 18.5f, 3.0f);
        return path;
    }

    juce::Path makeChevrons (bool pointRight)
    {
        juce::Path path;
        addPolyline (path, { { 2.0f, 2.0f }, { 9.0f, 10.0f }, { 2.0f, 18.0f } }, 3.0f);
        addPolyline (path, { { 10.0f, 2.0f }, { 17.0f, 10.0f }, { 10.0f, 18.0f } }, 3.0f);

        if (! pointRight)
            path.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (19.0f, 0.0f));

        return path;
    }

    juce::Path makeHouse()
    {
        juce::Path path;
        path.addTriangle (10.0f, 0.0f, 20.0f, 9.0f, 0.0f, 9.0f);
        // The body with the door cut out of it, as one outline.
        path.addPath (makePolyline ({ { 3.0f, 8.5f }, { 17.0f, 8.5f }, { 17.0f, 20.0f }, { 12.0f, 20.0f },
                                      { 12.0f, 13.0f }, { 8.0f, 13.0f }, { 8.0f, 20.0f }, { 3.0f, 20.0f } }, true));
        return path;
    }

    juce::Path makeGlobe()
    {
        juce::Path path, circles;
        circles.addEllipse (1.0f, 1.0f, 18.0f, 18.0f);
        circles.addEllipse (5.5f, 1.0f, 9.0f, 18.0f);
        addStroked (path, circles, 1.5f);
        addLine (path, 1.0f, 10.0f, 19.0f, 10.0f, 1.5f);
        addLine (path, 10.0f, 1.0f, 10.0f, 19.0f, 1.5f);
        return path;
    }

    juce::Path makeRings()
    {
        juce::Path path;
        for (int i = 0; i < 4; ++i)
        {
            const float inset = 2.5f * (float) i;
            path.addEllipse (inset, inset, 20.0f - 2.0f * inset, 20.0f - 2.0f * inset);
        }

        // Alternate rings are left open, so the four discs read as rings.
        path.setUsingNonZeroWinding (false);
        return path;
    }

    juce::Path makeLoop()
    {
        juce::Path path;
        path.addEllipse (4.0f, 4.0f, 12.0f, 12.0f);
        path.addTriangle (0.0f, 10.0f, 4.5f, 5.5f, 4.5f, 14.5f);
        path.addTriangle (20.0f, 10.0f, 15.5f, 5.5f, 15.5f, 14.5f);
        return path;
    }

    juce::Path makeRamp()
    {
        juce::Path path;
        addLine (path, 1.0f, 19.0f, 19.0f, 19.0f, 1.0f);
        addLine (path, 19.0f, 19.0f, 19.0f, 1.0f, 1.0f);
        addLine (path, 1.0f, 19.0f, 19.0f, 1.0f, 1.0f);
        return path;
    }

    juce::Path makeList()
    {
        juce::Path path;
        for (int i = 0; i < 3; ++i)
        {
            const float y = 3.0f + 7.0f * (float) i;
            path.addEllipse (0.0f, y - 1.75f, 3.5f, 3.5f);
            path.addRectangle (6.0f, y - 1.0f, 14.0f, 2.0f);
        }
        return path;
    }

    juce::Path makeCopy()
    {
        juce::Path path, outlines;
        outlines.addRectangle (0.75f, 0.75f, 11.0f, 11.0f);
        outlines.addRectangle (4.5f, 4.5f, 11.0f, 11.0f);
        addStroked (path, outlines, 1.5f, juce::PathStrokeType::square);
        path.addRectangle (8.0f, 8.0f, 12.0f, 12.0f);
        return path;
    }

    /** A triangle pointing right, optionally with a bar at its tip. */
    juce::Path makeSkip (bool forward)
    {
        juce::Path path;
        path.addTriangle (1.0f, 1.0f, 14.0f, 10.0f, 1.0f, 19.0f);
        path.addRectangle (15.0f, 1.0f, 3.5f, 18.0f);

        if (! forward)
            path.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (19.5f, 0.0f));

        return path;
    }

    /** The ten shape icons: 30 units wide, 20 high. */
    juce::Path makeRiseShape()
    {
        juce::Path path;
        path.startNewSubPath (1.0f, 20.0f);
        path.lineTo (1.0f, 19.0f);
        path.cubicTo (15.0f, 19.0f, 15.0f, 1.0f, 29.0f, 1.0f);
        path.lineTo (29.0f, 20.0f);
        path.closeSubPath();
        return path;
    }

    juce::Path makeBumpShape()
    {
        juce::Path path;
        path.startNewSubPath (1.0f, 20.0f);
        path.lineTo (1.0f, 19.0f);
        path.cubicTo (10.0f, 19.0f, 10.0f, 1.0f, 15.0f, 1.0f);
        path.cubicTo (20.0f, 1.0f, 20.0f, 19.0f, 29.0f, 19.0f);
        path.lineTo (29.0f, 20.0f);
        path.closeSubPath();
        return path;
    }

    juce::Path makeDropShape()
    {
        juce::Path step;
        step.startNewSubPath (1.0f, 4.0f);
        step.lineTo (11.0f, 4.0f);
        step.cubicTo (16.0f, 4.0f, 14.0f, 19.0f, 19.0f, 19.0f);
        step.lineTo (29.0f, 19.0f);

        juce::Path path (step);
        path.lineTo (29.0f, 20.0f);
        path.lineTo (1.0f, 20.0f);
        path.closeSubPath();

        // The outlined copy floats a little above the filled step.
        juce::Path outlined;
        addStroked (outlined, step, 1.0f);
        outlined.applyTransform (juce::AffineTransform::translation (0.0f, -3.0f));
        path.addPath (outlined);
        return path;
    }

    juce::Path makeShapeArrows()
    {
        juce::Path arrows;
        arrows.addArrow ({ 13.0f, -3.0f, 3.0f, -3.0f }, 1.5f, 5.0f, 4.0f);
        arrows.addArrow ({ 17.0f, -3.0f, 27.0f, -3.0f }, 1.5f, 5.0f, 4.0f);
        return arrows;
    }

    juce::Path flippedVertically (juce::Path path)
    {
        const auto b = path.getBounds();
        path.applyTransform (juce::AffineTransform::verticalFlip (b.getY() + b.getBottom()));
        return path;
    }

    juce::Path makeRefresh()
    {
        juce::Path path, arc;
        const float cx = 10.0f, cy = 10.0f, r = 7.0f;
        const float start = 0.25f * pi, end = 1.8f * pi;
        arc.addCentredArc (cx, cy, r, r, 0.0f, start, end, true);
        addStroked (path, arc, 2.5f, juce::PathStrokeType::butt);

        // Arrow head at the clockwise end of the arc.
        const juce::Point<float> tip (cx + r * std::sin (end), cy - r * std::cos (end));
        const juce::Point<float> along (std::cos (end), std::sin (end));
        const juce::Point<float> radial (std::sin (end), -std::cos (end));
        path.addTriangle (tip + radial * 3.5f, tip - radial * 3.5f, tip + along * 4.0f);
        return path;
    }
}

//==============================================================================
void StyleSheet::buildIcons()
{
    using juce::Path;
    const auto& pal = palette;
    const auto mainText = pal.mainText;

    // One working path serves all icons; each member takes its own copy.
    Path path;

    // 0, 1: power symbol, an open ring with a bar through its gap.
    path.clear();
    {
        Path ring;
        ring.addCentredArc (10.0f, 11.0f, 8.0f, 8.0f, 0.0f, pi / 6.0f, 2.0f * pi - pi / 6.0f, true);
        addStroked (path, ring, 2.5f);
        addLine (path, 10.0f, 1.5f, 10.0f, 10.0f, 2.5f);
    }
    setIcon (powerOffIcon, path, fixed::grey);
    setIcon (powerOnIcon, path, fixed::gold);

    // 2: lightning bolt.
    path = makePolyline ({ { 12.0f, 0.0f }, { 3.0f, 11.5f }, { 9.0f, 11.5f }, { 6.5f, 20.0f },
                           { 17.0f, 7.5f }, { 11.0f, 7.5f }, { 13.5f, 0.0f } }, true);
    setIcon (boltIcon, path, fixed::lightBlue, fixed::lightBlue.withAlpha (0.3f), 2.0f);

    // 3, 4: record disc.
    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (recordIcon, path, fixed::darkRed, fixed::darkRed.withAlpha (0.5f), 4.0f);
    setIcon (recordRingIcon, path, fixed::darkRed, fixed::red, 4.0f);

    // 5, 6: large disc.
    path.clear();
    path.addEllipse (0.0f, 0.0f, 40.0f, 40.0f);
    setIcon (bigDiscIcon, path, fixed::lightBlue.withAlpha (0.75f), fixed::blue.withAlpha (0.5f), 8.0f);
    setIcon (bigDiscOnIcon, path, fixed::lightBlue, fixed::blue, 8.0f);

    // 7: layers, a rhombus with two chevrons stacked below it.
    path = makePolyline ({ { 10.0f, 0.0f }, { 20.0f, 5.0f }, { 10.0f, 10.0f }, { 0.0f, 5.0f } }, true);
    addPolyline (path, { { 1.0f, 9.5f }, { 10.0f, 14.0f }, { 19.0f, 9.5f } }, 1.5f);
    addPolyline (path, { { 1.0f, 14.0f }, { 10.0f, 18.5f }, { 19.0f, 14.0f } }, 1.5f);
    setIcon (layersIcon, path, fixed::darkRed, fixed::red.withAlpha (0.5f), 2.0f);

    // 8: play, a triangle pointing right.
    path.clear();
    path.addTriangle (2.0f, 0.0f, 18.0f, 10.0f, 2.0f, 20.0f);
    setIcon (playIcon, path, fixed::green, fixed::darkGreen, 3.0f);

    // 9: pause, two vertical bars.
    {
        Path bars;
        bars.addRectangle (3.0f, 0.0f, 5.0f, 20.0f);
        bars.addRectangle (12.0f, 0.0f, 5.0f, 20.0f);
        setIcon (pauseIcon, bars, mainText);
    }

    // 10, 11: play again (the working path still holds the triangle).
    setIcon (playLitIcon, path, fixed::green, fixed::lightGreen, 3.0f);
    setIcon (playDisabledIcon, path, fixed::lightGrey);

    // 12: target, a small disc centred on a larger one (the outline shows the inner edge).
    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    path.addEllipse (6.0f, 6.0f, 8.0f, 8.0f);
    setIcon (targetIcon, path, fixed::darkGoldenrod, fixed::goldenrod, 1.0f);

    // 13: stop, a square.
    path.clear();
    path.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (stopIcon, path, fixed::blue, fixed::darkBlue, 3.0f);

    // 14: cross of two thin diagonals.
    {
        Path cross;
        addLine (cross, 1.0f, 1.0f, 19.0f, 19.0f, 1.5f);
        addLine (cross, 19.0f, 1.0f, 1.0f, 19.0f, 1.5f);
        setIcon (crossIcon, cross, fixed::red);
    }

    // 15, 16: skip forward and back.
    setIcon (skipForwardIcon, makeSkip (true), fixed::green);
    setIcon (skipBackIcon, makeSkip (false), fixed::green);

    // 17: stop while on (the working path still holds the square).
    setIcon (stopLitIcon, path, fixed::skyBlue, fixed::blue, 3.0f);

    // 18, 19: open tray with an arrow out of or into it.
    setIcon (trayUpIcon, makeTray (true), fixed::white);
    path = makeTray (false);
    setIcon (trayDownIcon, path, fixed::white);

    // 20: folder with a plus.
    {
        auto folder = makeFolderOutline();
        addLine (folder, 10.0f, 9.0f, 10.0f, 15.0f, 1.5f);
        addLine (folder, 7.0f, 12.0f, 13.0f, 12.0f, 1.5f);
        setIcon (folderPlusIcon, folder, fixed::white);
    }

    // 21: share, three discs joined by two lines.
    {
        Path share;
        addLine (share, 4.0f, 10.0f, 16.0f, 4.0f, 1.5f);
        addLine (share, 4.0f, 10.0f, 16.0f, 16.0f, 1.5f);
        share.addEllipse (1.0f, 7.0f, 6.0f, 6.0f);
        share.addEllipse (13.0f, 1.0f, 6.0f, 6.0f);
        share.addEllipse (13.0f, 13.0f, 6.0f, 6.0f);
        setIcon (shareIcon, share, mainText, pal.base, 1.0f);
    }

    // 22, 23: the down tray turned a quarter turn anticlockwise, then a further half turn.
    path.applyTransform (juce::AffineTransform::rotation (-0.5f * pi, 5.0f, 5.0f));
    setIcon (trayTurnedIcon, path, fixed::green);
    path.applyTransform (juce::AffineTransform::rotation (pi, 5.0f, 5.0f));
    setIcon (trayTurnedTwiceIcon, path, fixed::yellowGreen);

    // 24: close, two strokes enclosing no area: only the wide outline shows.
    path.clear();
    path.startNewSubPath (0.0f, 0.0f);
    path.lineTo (20.0f, 20.0f);
    path.startNewSubPath (20.0f, 0.0f);
    path.lineTo (0.0f, 20.0f);
    setIcon (closeIcon, path, mainText);
    closeIcon.setStrokeType (juce::PathStrokeType (6.0f));

    // 25..27: loop, a disc with a wedge on either side.
    path = makeLoop();
    setIcon (loopDarkIcon, path, fixed::darkGreen);
    setIcon (loopIcon, path, mainText);
    setIcon (loopLitIcon, path, fixed::yellowGreen);

    // 28..30: four concentric discs.
    path = makeRings();
    setIcon (ringsWhiteIcon, path, fixed::white);
    setIcon (ringsIcon, path, mainText);
    setIcon (ringsLitIcon, path, fixed::yellowGreen);

    // 31, 32: mute, a ring crossed by a diagonal bar.
    path.clear();
    {
        Path ring;
        ring.addEllipse (2.0f, 2.0f, 16.0f, 16.0f);
        addStroked (path, ring, 3.0f);
        addLine (path, 4.5f, 15.5f, 15.5f, 4.5f, 3.0f);
    }
    setIcon (muteIcon, path, mainText);
    setIcon (muteOnIcon, path, fixed::red);

    // 33, 34: ramp, a right-angled triangle of thin lines; outline width without a colour of its own.
    path = makeRamp();
    setIcon (rampIcon, path, findColour (surfaceColourId), fixed::black, 4.0f);
    setIcon (rampLitIcon, path, fixed::goldenrod, fixed::black, 4.0f);

    // 35: invert, two lines with hooked ends.
    path.clear();
    addPolyline (path, { { 1.0f, 9.0f }, { 1.0f, 5.0f }, { 19.0f, 5.0f } }, 2.0f);
    addPolyline (path, { { 1.0f, 15.0f }, { 19.0f, 15.0f }, { 19.0f, 11.0f } }, 2.0f);
    setIcon (invertIcon, path,
             juce::ColourGradient::vertical (fixed::grey.withBrightness (0.8f), 0.0f,
                                             fixed::grey.withBrightness (0.2f), 20.0f),
             fixed::black, 1.0f);

    // 36..39: double chevrons.
    path = makeChevrons (true);
    setIcon (chevronsRightIcon, path, mainText, fixed::black, 3.0f);
    setIcon (chevronsRightLitIcon, path, fixed::lightBlue, fixed::black, 3.0f);
    path = makeChevrons (false);
    setIcon (chevronsLeftIcon, path, mainText, fixed::black, 3.0f);
    setIcon (chevronsLeftLitIcon, path, fixed::lightBlue, fixed::black, 3.0f);

    // 40: window, a square frame with a smaller square inside.
    path.clear();
    {
        Path frame;
        frame.addRectangle (1.0f, 1.0f, 18.0f, 18.0f);
        addStroked (path, frame, 2.0f, juce::PathStrokeType::square);
        path.addRectangle (6.0f, 6.0f, 8.0f, 8.0f);
    }
    setIcon (windowIcon, path, mainText);

    // 41, 42: list, three lines with a dot before each.
    path = makeList();
    setIcon (listIcon, path, fixed::grey);
    setIcon (listLitIcon, path, fixed::gold);

    // 43: layout, two small rectangles beside a tall one.
    path.clear();
    path.addRectangle (0.0f, 0.0f, 9.0f, 20.0f);
    path.addRectangle (11.0f, 0.0f, 9.0f, 9.0f);
    path.addRectangle (11.0f, 11.0f, 9.0f, 9.0f);
    setIcon (layoutIcon, path, fixed::black);

    // 44: keyboard, three white keys (outlined) with two black keys.
    path.clear();
    {
        Path keys;
        for (int i = 0; i < 3; ++i)
            keys.addRectangle (0.75f + 6.25f * (float) i, 0.75f, 6.25f, 18.5f);
        addStroked (path, keys, 1.5f, juce::PathStrokeType::square);
        path.addRectangle (5.0f, 0.75f, 4.0f, 11.0f);
        path.addRectangle (11.25f, 0.75f, 4.0f, 11.0f);
    }
    setIcon (keyboardIcon, path, fixed::black);

    // 45: menu, three thick bars.
    path.clear();
    for (int i = 0; i < 3; ++i)
        path.addRectangle (0.0f, 1.0f + 7.0f * (float) i, 20.0f, 4.0f);
    setIcon (menuIcon, path, fixed::lightBlue);

    // 46, 47: copy, a filled square with two offset outlines behind it.
    path = makeCopy();
    setIcon (copyIcon, path, fixed::grey, fixed::grey.withAlpha (0.33f), 2.0f);
    setIcon (copyLitIcon, path, fixed::lemonChiffon, fixed::lemonChiffon.withAlpha (0.5f), 2.0f);

    // 48..52: arrows.
    path.clear();
    path.addArrow ({ 10.0f, 20.0f, 10.0f, 0.0f }, 5.0f, 14.0f, 9.0f);
    setIcon (arrowUpIcon, path, fixed::white);
    {
        Path right;
        right.addArrow ({ 0.0f, 10.0f, 20.0f, 10.0f }, 5.0f, 14.0f, 9.0f);
        setIcon (arrowRightIcon, right, fixed::white);
    }
    setIcon (arrowUpLitIcon, path, fixed::goldenrod);
    path.clear();
    path.addArrow ({ 10.0f, 0.0f, 10.0f, 20.0f }, 5.0f, 14.0f, 9.0f);
    setIcon (arrowDownIcon, path, fixed::white);
    setIcon (arrowDownLitIcon, path, fixed::goldenrod);

    // 53, 54: house with a door.
    path = makeHouse();
    setIcon (homeIcon, path, fixed::grey.withAlpha (0.6f));
    setIcon (homeLitIcon, path, fixed::lightBlue);

    // 55, 56: globe.
    path = makeGlobe();
    setIcon (globeIcon, path, fixed::grey.withAlpha (0.6f));
    setIcon (globeLitIcon, path, fixed::lightBlue);

    // 57: regular heptagon.
    path.clear();
    path.addPolygon ({ 10.0f, 10.0f }, 7, 10.0f, 0.0f);
    setIcon (heptagonIcon, path, fixed::lightBlue);

    // 58: steps, three boxes side by side.
    path.clear();
    for (int i = 0; i < 3; ++i)
        path.addRectangle (7.0f * (float) i, 6.0f, 6.0f, 8.0f);
    setIcon (stepsIcon, path, fixed::lightGreen);

    // 59: loudspeaker with two sound waves.
    path = makePolyline ({ { 0.0f, 7.0f }, { 5.0f, 7.0f }, { 11.0f, 2.0f }, { 11.0f, 18.0f },
                           { 5.0f, 13.0f }, { 0.0f, 13.0f } }, true);
    {
        Path waves;
        waves.addCentredArc (11.0f, 10.0f, 4.0f, 4.0f, 0.0f, pi * 0.25f, pi * 0.75f, true);
        waves.addCentredArc (11.0f, 10.0f, 8.0f, 8.0f, 0.0f, pi * 0.25f, pi * 0.75f, true);
        addStroked (path, waves, 1.5f);
    }
    setIcon (speakerIcon, path, fixed::salmon, fixed::salmon.withBrightness (0.5f), 1.5f);

    // 60: rounded square with a three-by-three grid.
    path.clear();
    {
        Path frame;
        frame.addRoundedRectangle (1.0f, 1.0f, 18.0f, 18.0f, 3.0f);
        addStroked (path, frame, 1.5f);
        for (float at : { 7.0f, 13.0f })
        {
            addLine (path, at, 1.0f, at, 19.0f, 1.2f);
            addLine (path, 1.0f, at, 19.0f, at, 1.2f);
        }
    }
    setIcon (gridIcon, path, fixed::lightGrey);

    // 61: plus.
    path.clear();
    path.addRectangle (8.0f, 0.0f, 4.0f, 20.0f);
    path.addRectangle (0.0f, 8.0f, 20.0f, 4.0f);
    setIcon (plusIcon, path, mainText);

    // 62: a small thick X (padded, so it stays small when fitted).
    path.clear();
    addLine (path, 6.0f, 6.0f, 14.0f, 14.0f, 3.0f);
    addLine (path, 14.0f, 6.0f, 6.0f, 14.0f, 3.0f);
    padBounds (path, 0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (smallCrossIcon, path, fixed::lightBlue);

    // 63: thick arrow pointing down and left, with a short tick at its tail.
    path.clear();
    path.addArrow ({ 17.0f, 3.0f, 1.0f, 19.0f }, 4.0f, 11.0f, 8.0f);
    addLine (path, 15.0f, 1.0f, 19.0f, 5.0f, 2.0f);
    setIcon (diagonalArrowIcon, path, fixed::yellow);

    // 64: folder outline.
    setIcon (folderIcon, makeFolderOutline(), fixed::white);

    // 65: page with a folded corner.
    path.clear();
    addStroked (path, makePolyline ({ { 3.0f, 1.0f }, { 13.0f, 1.0f }, { 17.0f, 5.0f }, { 17.0f, 19.0f },
                                      { 3.0f, 19.0f } }, true), 1.5f);
    addPolyline (path, { { 13.0f, 1.0f }, { 13.0f, 5.0f }, { 17.0f, 5.0f } }, 1.5f);
    setIcon (documentIcon, path, fixed::white);

    // 66: loop mode, a tall tapering outline crossed by a diagonal.
    path.clear();
    addStroked (path, makePolyline ({ { 5.0f, 1.0f }, { 15.0f, 1.0f }, { 12.0f, 19.0f }, { 8.0f, 19.0f } }, true), 1.5f);
    addLine (path, 3.0f, 16.0f, 17.0f, 4.0f, 1.5f);
    setIcon (loopModeIcon, path, fixed::gold, fixed::gold.withAlpha (0.5f), 1.33f);

    // 67: pin, a vertical line (padded to a square so it is not stretched when fitted).
    path.clear();
    path.addRectangle (9.25f, 0.0f, 1.5f, 20.0f);
    padBounds (path, 0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (pinIcon, path, fixed::silver);

    // 68: padlock.
    path.clear();
    path.addRoundedRectangle (2.0f, 9.0f, 16.0f, 11.0f, 2.0f);
    {
        Path shackle;
        shackle.startNewSubPath (5.5f, 10.0f);
        shackle.lineTo (5.5f, 6.0f);
        shackle.addCentredArc (10.0f, 6.0f, 4.5f, 4.5f, 0.0f, -pi * 0.5f, pi * 0.5f);
        shackle.lineTo (14.5f, 10.0f);
        addStroked (path, shackle, 2.5f, juce::PathStrokeType::butt);
    }
    setIcon (lockIcon, path, fixed::gold, fixed::gold.withAlpha (0.5f), 2.0f);

    // 69: push-pin on a short stem.
    path.clear();
    path.addEllipse (5.0f, 0.0f, 10.0f, 7.0f);
    path.addRectangle (7.0f, 5.0f, 6.0f, 6.0f);
    path.addRoundedRectangle (3.0f, 10.5f, 14.0f, 2.5f, 1.0f);
    path.addRectangle (9.25f, 12.5f, 1.5f, 7.5f);
    setIcon (linkIcon, path, fixed::white);

    // 70..75: MIDI sources.
    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (velocityIcon, path, fixed::white);

    path.clear();
    path.addRectangle (0.0f, 16.0f, 20.0f, 4.0f);
    path.addArrow ({ 10.0f, 0.0f, 10.0f, 15.0f }, 3.0f, 9.0f, 6.0f);
    setIcon (aftertouchIcon, path, fixed::white);

    path.clear();
    path.addArrow ({ 10.0f, 10.0f, 0.0f, 10.0f }, 3.0f, 9.0f, 6.0f);
    path.addArrow ({ 10.0f, 10.0f, 20.0f, 10.0f }, 3.0f, 9.0f, 6.0f);
    setIcon (mpeXIcon, path, fixed::white);

    path.clear();
    path.addArrow ({ 10.0f, 10.0f, 10.0f, 0.0f }, 3.0f, 9.0f, 6.0f);
    path.addArrow ({ 10.0f, 10.0f, 10.0f, 20.0f }, 3.0f, 9.0f, 6.0f);
    setIcon (mpeYIcon, path, fixed::white);

    path.clear();
    path.addEllipse (0.0f, 13.0f, 9.0f, 7.0f);
    path.addRectangle (7.5f, 0.0f, 1.5f, 16.5f);
    {
        Path flag;
        flag.startNewSubPath (8.5f, 0.5f);
        flag.quadraticTo (16.0f, 4.0f, 13.5f, 10.0f);
        addStroked (path, flag, 2.0f);
    }
    setIcon (noteIcon, path, fixed::white);

    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (releaseIcon, path, fixed::white);

    // 76: the glyph "$" at height 25, in the house face.
    path.clear();
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (typefaces->semiBold).withHeight (25.0f), "$", 0.0f, 0.0f);
        glyphs.createPath (path);
    }
    setIcon (dollarIcon, path, fixed::green, fixed::green, 0.0f);

    // 77: check mark.
    path.clear();
    addPolyline (path, { { 1.0f, 11.0f }, { 7.0f, 17.0f }, { 19.0f, 3.0f } }, 3.0f);
    setIcon (tickIcon, path, fixed::green);

    // 78, 79: magnifier, and with a plus in the lens.
    path = makeMagnifier();
    setIcon (searchIcon, path, fixed::white);
    addLine (path, 4.0f, 7.0f, 10.0f, 7.0f, 1.5f);
    addLine (path, 7.0f, 4.0f, 7.0f, 10.0f, 1.5f);
    setIcon (zoomInIcon, path, fixed::white);

    // 80: camera body with a round lens (the lens is cut out, its centre filled again).
    path.clear();
    path.addRoundedRectangle (0.0f, 5.0f, 20.0f, 14.0f, 2.0f);
    path.addRectangle (6.0f, 2.0f, 8.0f, 3.0f);
    path.addEllipse (5.0f, 7.0f, 10.0f, 10.0f);
    path.addEllipse (7.5f, 9.5f, 5.0f, 5.0f);
    path.setUsingNonZeroWinding (false);
    setIcon (cameraIcon, path, fixed::black, fixed::deepSkyBlue.withSaturation (0.6f), 0.0f);

    // 81: cloud, one outline of three arcs closed along a flat bottom.
    path.clear();
    path.startNewSubPath (5.0f, 17.0f);
    path.addCentredArc (5.0f, 12.5f, 4.5f, 4.5f, 0.0f, pi, 2.0f * pi + 0.35f);
    path.addCentredArc (10.5f, 8.0f, 5.5f, 5.5f, 0.0f, -1.2f, 1.25f);
    path.addCentredArc (15.0f, 12.5f, 4.5f, 4.5f, 0.0f, 0.3f, pi);
    path.closeSubPath();
    setIcon (cloudIcon, path, fixed::beige, fixed::beige.withAlpha (0.6f), 2.0f);

    // 82: slanted box outline.
    path.clear();
    addStroked (path, makePolyline ({ { 1.0f, 6.0f }, { 14.0f, 6.0f }, { 14.0f, 19.0f }, { 1.0f, 19.0f } }, true), 1.5f);
    addPolyline (path, { { 1.0f, 6.0f }, { 6.0f, 1.0f }, { 19.0f, 1.0f }, { 14.0f, 6.0f } }, 1.5f);
    addPolyline (path, { { 14.0f, 19.0f }, { 19.0f, 14.0f }, { 19.0f, 1.0f } }, 1.5f);
    setIcon (boxIcon, path, fixed::white);

    // 83: head and shoulders.
    path.clear();
    path.addEllipse (6.0f, 0.0f, 8.0f, 8.0f);
    path.addRoundedRectangle (1.0f, 10.0f, 18.0f, 10.0f, 6.0f, 6.0f, true, true, false, false);
    setIcon (userIcon, path, fixed::lightGrey, fixed::grey.withAlpha (0.5f), 1.0f);

    // 84: envelope (attack, decay, sustain, release).
    path.clear();
    addPolyline (path, { { 0.0f, 19.0f }, { 4.0f, 1.0f }, { 9.0f, 8.0f }, { 15.0f, 8.0f }, { 20.0f, 19.0f } }, 1.5f);
    setIcon (envelopeIcon, path, fixed::orange);

    // 85: mixer, four fader tracks with caps.
    path.clear();
    {
        const float caps[] = { 12.0f, 4.0f, 9.0f, 14.0f };
        for (int i = 0; i < 4; ++i)
        {
            const float x = 2.5f + 5.0f * (float) i;
            path.addRectangle (x - 0.5f, 0.0f, 1.0f, 20.0f);
            path.addRectangle (x - 2.0f, caps[i], 4.0f, 3.0f);
        }
    }
    setIcon (mixerIcon, path, fixed::lightGrey);

    // 86: noise, a random polyline of 40 points, new at every rebuild; no fill or outline set.
    path.clear();
    {
        auto& random = juce::Random::getSystemRandom();
        path.startNewSubPath (0.0f, 0.0f);
        for (int i = 0; i < 40; ++i)
            path.lineTo ((float) i, random.nextFloat() * 200.0f - 100.0f);
        path.lineTo (41.0f, 0.0f);
        path.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
    }
    noiseIcon.setPath (path);

    // 87: one sine cycle of amplitude 10 over 20 units; the empty sub-paths widen the bounds to
    // +-12 so a fitted sine keeps a margin above and below.
    path.clear();
    path.startNewSubPath (0.0f, 0.0f);
    for (int k = 0; k <= 20; ++k)
        path.lineTo ((float) k, 10.0f * std::sin ((float) k * pi / 10.0f));
    path.startNewSubPath (0.0f, 12.0f);
    path.startNewSubPath (0.0f, -12.0f);
    setIcon (sineIcon, path, fixed::white, juce::Colours::transparentBlack, 1.5f);

    // 88: swatch, a square in a diagonal red-to-blue gradient, filled and outlined.
    path.clear();
    path.addRectangle (1.0f, 1.0f, 18.0f, 18.0f);
    {
        const juce::ColourGradient swatch (fixed::red, 1.0f, 1.0f, fixed::blue, 19.0f, 19.0f, false);
        setIcon (swatchIcon, path, swatch, swatch, 2.0f);
    }

    // 89: dial, a ring with a round hole.
    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    path.addEllipse (6.0f, 6.0f, 8.0f, 8.0f);
    path.setUsingNonZeroWinding (false);
    setIcon (dialIcon, path, fixed::grey, fixed::grey.withAlpha (0.6f), 1.2f);

    // 90: chain, two links joined by a diagonal.
    path.clear();
    {
        Path links;
        links.addRoundedRectangle (1.0f, 6.5f, 9.0f, 7.0f, 3.5f);
        links.addRoundedRectangle (10.0f, 6.5f, 9.0f, 7.0f, 3.5f);
        addStroked (path, links, 2.0f);
        addLine (path, 6.0f, 10.0f, 14.0f, 10.0f, 2.0f);
        path.applyTransform (juce::AffineTransform::rotation (-pi * 0.25f, 10.0f, 10.0f));
    }
    setIcon (chainIcon, path, fixed::lightBlue.withMultipliedBrightness (1.2f));

    // 91: circular arrow.
    setIcon (refreshIcon, makeRefresh(), fixed::lightGreen);

    // 92: bar chart.
    path.clear();
    path.addRectangle (0.0f, 10.0f, 4.0f, 10.0f);
    path.addRectangle (5.3f, 4.0f, 4.0f, 16.0f);
    path.addRectangle (10.6f, 12.0f, 4.0f, 8.0f);
    path.addRectangle (16.0f, 7.0f, 4.0f, 13.0f);
    setIcon (barsIcon, path, fixed::lightGreen, fixed::green, 1.0f);

    // 93: jagged line.
    path.clear();
    addPolyline (path, { { 0.0f, 15.0f }, { 4.0f, 5.0f }, { 8.0f, 12.0f }, { 12.0f, 2.0f }, { 16.0f, 14.0f }, { 20.0f, 8.0f } }, 1.5f);
    setIcon (jaggedLineIcon, path, fixed::lightGrey.withAlpha (0.8f));

    // 94: mods, a rising polyline with a dot at either end.
    path.clear();
    addPolyline (path, { { 2.5f, 17.5f }, { 8.0f, 10.0f }, { 12.0f, 13.0f }, { 17.5f, 2.5f } }, 1.5f);
    path.addEllipse (0.0f, 15.0f, 5.0f, 5.0f);
    path.addEllipse (15.0f, 0.0f, 5.0f, 5.0f);
    setIcon (modsIcon, path, fixed::lightBlue);

    // 95..104: the shape icons, 30 by 20, in the shape gradients.
    juce::ColourGradient shape (mainText.withAlpha (0.0f), 1.0f, 0.0f, mainText.withAlpha (0.0f), 29.0f, 0.0f, false);
    shape.addColour (0.05, mainText);
    shape.addColour (0.95, mainText);

    juce::ColourGradient faintShape (mainText.withAlpha (0.0f), 1.0f, 0.0f, mainText.withAlpha (0.0f), 29.0f, 0.0f, false);
    faintShape.addColour (0.05, mainText.withAlpha (0.33f));
    faintShape.addColour (0.95, mainText.withAlpha (0.33f));

    const auto setShape = [&] (juce::DrawablePath& icon, const Path& p) { setIcon (icon, p, shape, faintShape, 1.0f); };

    const auto rise = makeRiseShape();
    {
        Path fall (rise);
        fall.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (30.0f, 0.0f));
        setShape (fallShapeIcon, fall);
    }
    setShape (riseShapeIcon, rise);

    const auto bump = makeBumpShape();
    const auto dip = flippedVertically (bump);
    setShape (bumpShapeIcon, bump);
    setShape (dipShapeIcon, dip);

    const auto drop = makeDropShape();
    {
        Path turned (drop);
        turned.applyTransform (juce::AffineTransform::rotation (pi, drop.getBounds().getCentreX(),
                                                                drop.getBounds().getCentreY()));
        setShape (dropTurnedShapeIcon, turned);
    }
    setShape (dropShapeIcon, drop);

    Path bumpDip (bump);
    bumpDip.addPath (dip, juce::AffineTransform::translation (0.0f, (float) juce::roundToInt (bump.getBounds().getHeight())));
    setShape (bumpDipShapeIcon, bumpDip);

    const auto arrows = makeShapeArrows();
    for (auto [icon, base] : { std::pair<juce::DrawablePath*, const Path*> { &bumpArrowsShapeIcon, &bump },
                               { &dipArrowsShapeIcon, &dip },
                               { &bumpDipArrowsShapeIcon, &bumpDip } })
    {
        Path withArrows (*base);
        withArrows.addPath (arrows);
        setShape (*icon, withArrows);
    }
}
