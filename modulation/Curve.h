#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_data_structures/juce_data_structures.h>

/** One breakpoint of a Curve and the shape of the segment to its right. */
struct CurvePoint
{
    bool active = false;        // stored and restored only
    float x = 0.5f;             // position, 0..1
    float y = 0.5f;             // value, 0..1
    float curve_x = 0.5f;       // where the editor draws the bend handle inside the segment
    float curve_y = 0.5f;       // bend of the segment: 0.5 straight, 0 sags, 1 bulges
    int curveType = 1;          // 0 straight, 1 bent
};

/**
    An editable breakpoint shape mapping a position 0..1 to a value 0..1, played by the curve
    modulator. The editor changes the points on the message thread while the modulator reads them
    on the audio thread; both go through the point array's own lock. The audio thread only ever
    try-locks it (see getLock), so an editor holding the points never stalls the audio.
*/
class Curve : public juce::ChangeBroadcaster
{
public:
    using PointArray = juce::OwnedArray<CurvePoint, juce::CriticalSection>;

    static constexpr int displayResolution = 500;

    /** Loading never builds more points than this: a damaged "numPts" must not exhaust memory. */
    static constexpr int maxPoints = 4096;

    /** Two points, (0, 0) and (1, 1), joined by a straight bend. */
    Curve();
    ~Curve() override;

    /** The value at x under the lock; with storePosition x also becomes the play position
        (message thread only). A curve without points gives 0. */
    float getValue (float x, bool storePosition = false);

    /** The value at x for a caller that already holds getLock() (the audio thread after a
        successful try-lock). */
    float getValueWhileLocked (float x) const noexcept;

    /** Sorts the points by x and redraws the display path over from..to; sends a change message. */
    void rebuild (float from = 0.0f, float to = 1.0f);

    /** Replaces the tree's children by "numPts", "windowLength" and one "pt"+i child per point. */
    void saveState (juce::ValueTree tree) const;

    /** Reads what saveState wrote; missing or unreadable keys keep the current values. */
    void loadState (juce::ValueTree tree);

    const juce::CriticalSection& getLock() const noexcept   { return points.getLock(); }
    int getNumPoints() const                                { return points.size(); }

    /** Display path points are (x, 1 - value); message thread only. */
    const juce::Path& getDisplayPath() const noexcept       { return displayPath; }

    /** The point list; the editor adds, moves and deletes points through the array's own
        operations (each takes the lock) and calls rebuild afterwards. */
    PointArray points;

    float playPosition = 0.0f;
    float windowLength = 1.0f;

private:
    juce::Path displayPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Curve)
};
