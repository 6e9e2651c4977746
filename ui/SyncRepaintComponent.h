#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/EdgeFadeFilter.h"

/** The base of animated views: repaints itself from the display's vertical blank, at most maxFps
    times a second and never while disabled, whether or not there is anything new to show.
    Owns an edge fade that a subclass may install with setComponentEffect (&edgeFade).
*/
class SyncRepaintComponent : public ColorShiftingComponent
{
public:
    SyncRepaintComponent();
    ~SyncRepaintComponent() override;

    /** The throttle run on every vertical blank, with the high-resolution clock in seconds;
        true when it repainted. */
    bool repaintIfDue (double nowSeconds);

    EdgeFadeFilter edgeFade { 0.03f };
    double lastRepaintSeconds = 0.0;
    float maxFps = 40.0f;

private:
    std::unique_ptr<juce::VBlankAttachment> vBlank;
    std::shared_ptr<MySharedData> sharedDataHold;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintComponent)
};

/** The same throttled vertical-blank repaint for a component that cannot derive from
    SyncRepaintComponent; a member of the component it repaints. Unlike the base, it stands still
    while "No Graph Painting" is on.
*/
class SyncRepaintProxy
{
public:
    explicit SyncRepaintProxy (juce::Component* target);
    ~SyncRepaintProxy();

    /** The throttle run on every vertical blank, with the blank's time in seconds; true when it
        repainted. */
    bool repaintIfDue (double blankSeconds);

    double lastRepaintSeconds = 0.0;
    float maxFps = 40.0f;

private:
    juce::Component* target;
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<juce::VBlankAttachment> vBlank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintProxy)
};
