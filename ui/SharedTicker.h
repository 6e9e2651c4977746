#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    One clock that ticks many components at the same pace. A page holds dozens of controls and
    views that each poll what they show; with a timer each, the message thread is woken once per
    component and tick, at scattered moments. Here it is woken once per tick for all of them.

    While a member is on a window, the ticks ride on that window's vertical blank: JUCE wakes the
    message thread for it anyway (on Linux a timer at the display's rate, about 100 Hz under X),
    so the ticks cost no wake-up of their own. A tick is due a few milliseconds short of the period
    after the last one, so it falls on the blank nearest the period, never sooner than allowed by
    the period less that slack. Without a window (headless) a timer of the period ticks instead.

    Only members whose component is visible up to its top-level component are ticked (a hidden
    panel has nothing to show); they are ticked again as soon as they can be seen. Members join
    with add and leave with remove, both on the message thread; a member may leave from inside a
    tick. The ticks follow the blanks of one window at a time; when they stop (the window went) a
    watchdog goes back to the timer and looks for another.
*/
class SharedTicker : private juce::Timer,
                     private juce::ComponentPeer::VBlankListener
{
public:
    explicit SharedTicker (int periodMs);
    ~SharedTicker() override;

    /** Ticks tick for owner from now on, while component can be seen, until remove (owner). The
        component must outlive the membership. */
    void add (const void* owner, juce::Component& component, std::function<void()> tick);
    void remove (const void* owner);

    int getNumMembers() const noexcept;

    /** One tick of every visible member. */
    void tickAll();

    /** How early a tick may come: a blank that lands this much short of the period still ticks. */
    static constexpr double slackSeconds = 0.003;

private:
    void timerCallback() override;
    void onVBlank() override;
    void attachToBlank();
    void detachFromBlank();
    void dropLeavers();

    struct Member
    {
        const void* owner;
        juce::Component* component;
        std::function<void()> tick;
    };

    const int periodMs;
    std::vector<Member> members, joining;
    bool ticking = false;
    double lastTickSeconds = 0.0;

    juce::ComponentPeer* blankPeer = nullptr;       // the window whose blanks tick, when there is one

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedTicker)
};

/** The ticker of one period, held through juce::SharedResourcePointer: every component that ticks
    at that period, of whatever kind, shares it. */
template <int period>
struct SharedTickerOf : public SharedTicker
{
    SharedTickerOf() : SharedTicker (period) {}
};
