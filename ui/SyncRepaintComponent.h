#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnState.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/SharedTicker.h"

#include <functional>

/** The base of animated views: at most maxFps times a second and never while disabled or hidden,
    it asks the view what changed since it was last drawn (checkForChanges) and repaints only that.
    A view with nothing new costs nothing on the display.

    The frames come from one 25 ms timer shared by all animated views (and everything else that
    ticks at that pace). JUCE's vertical blank on Linux is a timer too, at the display's refresh
    rate (about 100 Hz under X), which woke the message thread more than twice as often as these
    views can repaint.

    Owns an edge fade that a subclass may install with setComponentEffect (&edgeFade).
*/
class SyncRepaintComponent : public ColorShiftingComponent
{
public:
    SyncRepaintComponent();
    ~SyncRepaintComponent() override;

    /** The throttle run on every frame tick, with the high-resolution clock in seconds: when due
        (1/maxFps after the last look, less a few milliseconds of the tick's jitter), the view
        looks for changes and what it marked is repainted; true when it repainted. */
    bool repaintIfDue (double nowSeconds);

    /** The period of the frame ticks. */
    static constexpr int frameTickMs = 25;

    /** How early a tick may come and still count as due: the ticker's own slack. */
    static constexpr double tickJitterSeconds = SharedTicker::slackSeconds;

    /** Marks the whole view, or an area of it (local coordinates), for the next due blank. */
    void markChanged();
    void markChanged (juce::Rectangle<int> area);

    /** What is marked and not repainted yet. */
    const juce::RectangleList<int>& getPendingChanges() const noexcept     { return pending; }

    EdgeFadeFilter edgeFade { 0.03f };
    double lastRepaintSeconds = 0.0;
    float maxFps = 40.0f;

protected:
    /** Asked on each due blank while the view can be seen: compares what the view would draw now
        with what it drew last and marks what differs. Views that are told of their changes
        instead mark them when they happen. */
    virtual void checkForChanges() {}

private:
    juce::RectangleList<int> pending;
    juce::SharedResourcePointer<SharedTickerOf<frameTickMs>> frameTicks;
    std::shared_ptr<MySharedData> sharedDataHold;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintComponent)
};

/** The same throttled frame repaint for a component that cannot derive from
    SyncRepaintComponent; a member of the component it repaints. It repaints only when the
    component's own test says it would draw something new. Unlike the base, it stands still while
    "No Graph Painting" is on.
*/
class SyncRepaintProxy
{
public:
    /** hasChanged is asked on each due blank; it answers whether the target would draw anything
        other than what it drew last (and remembers what it answered for). */
    SyncRepaintProxy (juce::Component* target, std::function<bool()> hasChanged);
    ~SyncRepaintProxy();

    /** The throttle run on every frame tick, with the clock in seconds; true when it repainted. */
    bool repaintIfDue (double blankSeconds);

    double lastRepaintSeconds = 0.0;
    float maxFps = 40.0f;

private:
    juce::Component* target;
    std::function<bool()> hasChanged;
    std::shared_ptr<MySharedData> sharedData;
    juce::SharedResourcePointer<SharedTickerOf<SyncRepaintComponent::frameTickMs>> frameTicks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintProxy)
};
