#include "ui/SharedTicker.h"
#include "ui/ColorShiftingComponent.h"

#include <algorithm>

namespace
{
    double nowSeconds()
    {
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks());
    }

    /** While on a blank, the timer only watches that the blanks keep coming. */
    constexpr int watchdogMs = 1000;
}

SharedTicker::SharedTicker (int period) : periodMs (period)
{
}

SharedTicker::~SharedTicker()
{
    stopTimer();
    detachFromBlank();
}

void SharedTicker::add (const void* owner, juce::Component& component, std::function<void()> tick)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Inside a tick the list the loop walks must not move: newcomers wait beside it.
    (ticking ? joining : members).push_back ({ owner, &component, std::move (tick) });

    if (! isTimerRunning())
        startTimer (periodMs);
}

void SharedTicker::remove (const void* owner)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Inside a tick the entry is only cleared, so the running loop keeps its places.
    for (auto* list : { &members, &joining })
    {
        for (auto& m : *list)
            if (m.owner == owner)
                m.owner = nullptr;
    }

    if (! ticking)
        dropLeavers();

    if (getNumMembers() == 0)
    {
        stopTimer();
        detachFromBlank();
    }
}

int SharedTicker::getNumMembers() const noexcept
{
    const auto present = [] (const Member& m) { return m.owner != nullptr; };
    return (int) (std::count_if (members.begin(), members.end(), present) + std::count_if (joining.begin(), joining.end(), present));
}

void SharedTicker::timerCallback()
{
    if (blankPeer != nullptr)
    {
        // The blanks stopped (the window went): back to the timer.
        if (nowSeconds() - lastTickSeconds < 4.0 * periodMs / 1000.0)
            return;

        detachFromBlank();
        startTimer (periodMs);
    }

    tickAll();
    attachToBlank();
}

void SharedTicker::onVBlank()
{
    if (nowSeconds() - lastTickSeconds >= periodMs / 1000.0 - slackSeconds)
        tickAll();
}

void SharedTicker::attachToBlank()
{
    if (blankPeer != nullptr)
        return;

    for (auto& m : members)
    {
        if (m.owner == nullptr)
            continue;

        if (auto* peer = m.component->getPeer())
        {
            blankPeer = peer;
            blankPeer->addVBlankListener (this);
            startTimer (watchdogMs);
            return;
        }
    }
}

void SharedTicker::detachFromBlank()
{
    // A peer that has gone took its listeners with it.
    if (blankPeer != nullptr && juce::ComponentPeer::isValidPeer (blankPeer))
        blankPeer->removeVBlankListener (this);

    blankPeer = nullptr;
}

void SharedTicker::tickAll()
{
    lastTickSeconds = nowSeconds();
    ticking = true;

    for (auto& m : members)
        if (m.owner != nullptr && ColorShiftingComponent::isVisibleInTree (*m.component))
            m.tick();

    ticking = false;
    dropLeavers();

    // Members that joined during the tick are ticked from the next one.
    for (auto& m : joining)
        if (m.owner != nullptr)
            members.push_back (std::move (m));

    joining.clear();
}

void SharedTicker::dropLeavers()
{
    members.erase (std::remove_if (members.begin(), members.end(), [] (const Member& m) { return m.owner == nullptr; }),
                   members.end());
}
