#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/SharedTicker.h"

class InternalPlugin;

/** The top bar's passive notice layer for its processor: it covers its parent while the processor
    is loading, saving or downloading, never takes a click, and paints " Saving " with dots that
    cycle every 400 ms while a save runs. It does nothing once the processor is gone. It looks at
    the processor on the shared 100 ms tick while its parent can be seen (hidden itself, it must
    still notice a load starting), and on a timer of its own only while it has no parent. */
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
    void parentHierarchyChanged() override;
    bool isDownloading() const;

    juce::WeakReference<InternalPlugin> processor;
    int dotCount = 0;
    juce::Component* tickedWith = nullptr;      // the parent whose visibility gates the ticks

    juce::SharedResourcePointer<SharedTickerOf<100>> ticks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};
