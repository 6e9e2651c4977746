#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** The top bar's passive notice layer for its processor: it covers its parent while the processor
    is loading, saving or downloading, never takes a click, and paints " Saving " with dots that
    cycle every 400 ms while a save runs. It does nothing once the processor is gone. */
class NotificationScreen : public ColorShiftingComponent,
                           private juce::Timer
{
public:
    explicit NotificationScreen (InternalPlugin* processor);
    ~NotificationScreen() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The text painted now (empty unless saving). */
    juce::String getNoticeText() const;

    /** One timer step: visibility from the processor's state, then the next dot. */
    void update();

private:
    void timerCallback() override     { update(); }
    bool isDownloading() const;

    juce::WeakReference<InternalPlugin> processor;
    int dotCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};
