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
    vBlank = std::make_unique<juce::VBlankAttachment> (this, [this] { repaintIfDue (getHighResolutionSeconds()); });
}

SyncRepaintComponent::~SyncRepaintComponent()
{
    sharedDataHold.reset();
    vBlank.reset();
}

bool SyncRepaintComponent::repaintIfDue (double nowSeconds)
{
    if (! isEnabled())
        return false;

    if (nowSeconds - lastRepaintSeconds < 1.0 / (double) maxFps)
        return false;

    lastRepaintSeconds = nowSeconds;
    repaint();
    return true;
}

//==============================================================================
SyncRepaintProxy::SyncRepaintProxy (juce::Component* targetToRepaint)
    : target (targetToRepaint),
      sharedData (MySharedData::getInstance())
{
    // This framework version hands the blank to its listeners without a timestamp; the clock read
    // at the blank stands in for it.
    if (target != nullptr)
        vBlank = std::make_unique<juce::VBlankAttachment> (target, [this] { repaintIfDue (getHighResolutionSeconds()); });
}

SyncRepaintProxy::~SyncRepaintProxy()
{
    vBlank.reset();
    sharedData.reset();
}

bool SyncRepaintProxy::repaintIfDue (double blankSeconds)
{
    if (sharedData != nullptr && sharedData->noGraphPainting)
        return false;

    if (target == nullptr || ! target->isEnabled())
        return false;

    if (blankSeconds - lastRepaintSeconds < 1.0 / (double) maxFps)
        return false;

    target->repaint();
    lastRepaintSeconds = blankSeconds;
    return true;
}
