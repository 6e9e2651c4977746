/*
 * Limits how often animated views repaint. Both classes register a callback with a shared ticker,
 * and each tick passes the current time to repaintIfDue. The component gathers marked areas in
 * pending and repaints those; the proxy asks its test function and repaints its whole target.
 */
#include "ui/SyncRepaintComponent.h"
#include "framework/MySharedData.h"

namespace
{
    double getHighResolutionSeconds()
    {
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks());
    }
}

//==============================================================================
SyncRepaintComponent::SyncRepaintComponent()
    : sharedDataHold (MySharedData::getInstance())
{
    frameTicks->add (this, *this, [this] { repaintIfDue (getHighResolutionSeconds()); });
}

SyncRepaintComponent::~SyncRepaintComponent()
{
    // The ticker's callback captures this, so it goes before the members it uses.
    frameTicks->remove (this);
    sharedDataHold.reset();
}

void SyncRepaintComponent::markChanged()
{
    // The whole view covers areas marked earlier, so they are dropped.
    pending.clear();
    pending.add (getLocalBounds());
}

void SyncRepaintComponent::markChanged (juce::Rectangle<int> area)
{
    area = area.getIntersection (getLocalBounds());

    if (! area.isEmpty())
        pending.add (area);
}

bool SyncRepaintComponent::repaintIfDue (double nowSeconds)
{
    if (! isEnabled() || ! isVisibleInTree (*this))
        return false;

    // At 40 frames a second a look is due 0.025 s after the last one, less the jitter allowance.
    if (nowSeconds - lastRepaintSeconds < 1.0 / (double) maxFps - tickJitterSeconds)
        return false;

    // Stamped before the look, so a look that finds nothing also waits a full period.
    lastRepaintSeconds = nowSeconds;
    checkForChanges();

    if (pending.isEmpty())
        return false;

    // A few separate strips stay separate; many are one area.
    if (pending.getNumRectangles() > 8)
        pending = juce::RectangleList<int> (pending.getBounds());

    for (const auto& area : pending)
        repaint (area);

    pending.clear();
    return true;
}

//==============================================================================
SyncRepaintProxy::SyncRepaintProxy (juce::Component* targetToRepaint, std::function<bool()> changeTest)
    : target (targetToRepaint),
      hasChanged (std::move (changeTest)),
      sharedData (MySharedData::getInstance())
{
    if (target != nullptr)
        frameTicks->add (this, *target, [this] { repaintIfDue (getHighResolutionSeconds()); });
}

SyncRepaintProxy::~SyncRepaintProxy()
{
    frameTicks->remove (this);
    sharedData.reset();
}

bool SyncRepaintProxy::repaintIfDue (double blankSeconds)
{
    if (sharedData != nullptr && sharedData->noGraphPainting)
        return false;

    if (target == nullptr || ! target->isEnabled() || ! ColorShiftingComponent::isVisibleInTree (*target))
        return false;

    if (blankSeconds - lastRepaintSeconds < 1.0 / (double) maxFps - SyncRepaintComponent::tickJitterSeconds)
        return false;

    lastRepaintSeconds = blankSeconds;

    // An empty test function counts as always changed, so each due tick repaints.
    if (hasChanged != nullptr && ! hasChanged())
        return false;

    target->repaint();
    return true;
}
