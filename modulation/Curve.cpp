/*
 * Maps a position to a value by walking breakpoints sorted by x, and keeps a sampled path of the
 * same shape for drawing. The lookup relies on that order, so an edit or a load is followed by a
 * rebuild, which sorts, resamples and announces the change. The point array's lock is re-entrant,
 * so a method that holds it may call another that takes it again. State goes to and from a
 * ValueTree with one child per point.
 */
#include "modulation/Curve.h"
#include "modulation/StateValues.h"

#include <cmath>

namespace
{
    struct ByPosition
    {
        static int compareElements (const CurvePoint* a, const CurvePoint* b) noexcept
        {
            return a->x < b->x ? -1 : (b->x < a->x ? 1 : 0);
        }
    };

    float readUnit (const juce::ValueTree& node, const char* key, float current)
    {
        return juce::jlimit (0.0f, 1.0f, StateValues::readFloat (node, key, current));
    }
}

//==============================================================================
Curve::Curve()
{
    auto* first = new CurvePoint();
    first->x = 0.0f;
    first->y = 0.0f;

    auto* last = new CurvePoint();
    last->x = 1.0f;
    last->y = 1.0f;

    points.add (first);
    points.add (last);

    rebuild (0.0f, 1.0f);
}

Curve::~Curve() = default;

//==============================================================================
float Curve::getValue (float x, bool storePosition)
{
    if (storePosition)
        playPosition = x;

    const juce::ScopedLock sl (points.getLock());
    return getValueWhileLocked (x);
}

float Curve::getValueWhileLocked (float x) const noexcept
{
    const int n = points.size();

    if (n == 0)
        return 0.0f;

    // Not-a-number fails both edge tests below and would reach the segment maths. Infinity is also
    // taken as 0, so it gives the curve's start, not its end.
    if (! std::isfinite (x))
        x = 0.0f;

    const auto* first = points.getUnchecked (0);
    const auto* last = points.getUnchecked (n - 1);

    if (x <= first->x)
        return first->y;

    if (x >= last->x)
        return last->y;

    // The last inner point at or before x starts the segment, so at a step the right-hand point
    // wins: with points at 0, 0.5, 0.5 and 1 and x = 0.5, k ends at 2.
    int k = 0;

    for (int i = 1; i < n - 1; ++i)
        if (points.getUnchecked (i)->x <= x)
            k = i;

    const auto* p = points.getUnchecked (k);
    const auto* q = points.getUnchecked (k + 1);
    const float span = q->x - p->x;

    // Between an edit and its rebuild the points may be out of order for a moment.
    if (! (span > 0.0f))
        return p->y;

    const float t = (x - p->x) / span;

    switch (p->curveType)
    {
        case 0:
            return p->y + (q->y - p->y) * t;

        case 1:
        {
            // A quadratic Bezier from 0 to 1 whose control value is the bend.
            const float h = juce::jlimit (0.0f, 1.0f, t);
            // b = 0.5 reduces the formula to h, a straight line. Halfway along, b = 1 gives 0.5 +
            // 0.25 = 0.75 of the rise and b = 0 gives 0.25.
            const float b = p->curve_y;
            return p->y + (q->y - p->y) * (2.0f * b * (h - h * h) + h * h);
        }

        default:
            return 1.0f;
    }
}

//==============================================================================
void Curve::rebuild (float from, float to)
{
    displayPath.clear();

    {
        const juce::ScopedLock sl (points.getLock());

        if (points.isEmpty())
            return;

        // Must come before the sampling, whose lookup expects ascending x.
        ByPosition order;
        points.sort (order, true);   // equal positions keep their order

        displayPath.preallocateSpace (displayResolution * 3);

        for (int i = 0; i < displayResolution; ++i)
        {
            const float x = from + (float) i / (float) displayResolution * (to - from);
            const float y = 1.0f - getValueWhileLocked (x);

            if (i == 0)
                displayPath.startNewSubPath (x, y);
            else
                displayPath.lineTo (x, y);
        }
    }

    // Delivered later through the message queue, so listeners do not run inside this call.
    sendChangeMessage();
}

//==============================================================================
void Curve::saveState (juce::ValueTree tree) const
{
    if (! tree.isValid())
        return;

    // Old children go first: after shrinking from five points to three, pt3 and pt4 would
    // otherwise stay. The tree is a handle to shared data, so the writes reach the caller's tree.
    tree.removeAllChildren (nullptr);

    const juce::ScopedLock sl (points.getLock());

    tree.setProperty ("numPts", points.size(), nullptr);
    tree.setProperty ("windowLength", windowLength, nullptr);

    for (int i = 0; i < points.size(); ++i)
    {
        const auto* p = points.getUnchecked (i);
        auto node = tree.getOrCreateChildWithName ("pt" + juce::String (i), nullptr);

        node.setProperty ("x", p->x, nullptr);
        node.setProperty ("y", p->y, nullptr);
        node.setProperty ("active", p->active, nullptr);
        node.setProperty ("curve_x", p->curve_x, nullptr);
        node.setProperty ("curve_y", p->curve_y, nullptr);
        node.setProperty ("curveType", p->curveType, nullptr);
    }
}

void Curve::loadState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    {
        const juce::ScopedLock sl (points.getLock());

        windowLength = StateValues::readFloat (tree, "windowLength", 1.0f);

        // A missing count keeps the present one; a negative count becomes 0 and a huge one stops
        // at maxPoints.
        const int wanted = juce::jlimit (0, maxPoints, StateValues::readInt (tree, "numPts", points.size()));

        while (points.size() < wanted)
            points.add (new CurvePoint());

        while (points.size() > wanted)
        {
            if (points.size() == 1)
            {
                points.clear();
                break;
            }

            points.removeLast();
        }

        for (int i = 0; i < points.size(); ++i)
        {
            auto* p = points.getUnchecked (i);
            // A missing child is created in the caller's tree. Its keys are absent, so the point
            // keeps its values, such as x = 0.5 for one just added.
            auto node = tree.getOrCreateChildWithName ("pt" + juce::String (i), nullptr);

            p->x = readUnit (node, "x", p->x);
            p->y = readUnit (node, "y", p->y);
            p->active = StateValues::readInt (node, "active", p->active ? 1 : 0) != 0;
            p->curve_x = readUnit (node, "curve_x", p->curve_x);
            p->curve_y = readUnit (node, "curve_y", p->curve_y);
            p->curveType = StateValues::readInt (node, "curveType", p->curveType);
        }

        // Stored points may be in any order; this sorts them before the lock is released, so a
        // reader that takes the lock does not see them unsorted.
        rebuild (0.0f, 1.0f);
    }
}
