#pragma once

#include "ui/SharedTicker.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class MySharedData;

/** The beats of the current bar from the shared play head: one cell per beat of the time signature,
    filled up to the current beat. Checks the beat every 50 ms while it can be seen and repaints
    when it moved. */
class MetronomeDisplay : public juce::Component
{
public:
    MetronomeDisplay();
    ~MetronomeDisplay() override;

    void paint (juce::Graphics&) override;

    struct Beat { int numCells = 0, current = -1; };

    /** What the display shows now: no cells while the play head has no tempo. */
    Beat getBeat() const;

    /** The 50 ms check: repaints when the beat or the number of cells changed. */
    void tick();

private:
    std::shared_ptr<MySharedData> sharedData;
    Beat shown { -1, -1 };
    juce::SharedResourcePointer<SharedTickerOf<50>> ticks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeDisplay)
};

/** A tap-tempo widget for the shared play head: two taps set the tempo from the time between
    them (20 to 300 bpm), and the label takes a typed tempo. A tap left alone for two seconds is
    forgotten. The top bar creates it hidden; it is ticked only while it can be seen. */
class MetronomeWidget : public juce::Component,
                        private juce::Button::Listener,
                        private juce::Label::Listener
{
public:
    MetronomeWidget();
    ~MetronomeWidget() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** A tap at a time on the millisecond clock (the button taps at the present time). */
    void tap (double nowMs);

    /** The 50 ms step at a time on the millisecond clock. */
    void tick (double nowMs);

    bool isTapPending() const noexcept     { return tapTime != 0.0; }

    juce::Label tempoLabel;
    juce::TextButton tapButton { "Tap" };
    MetronomeDisplay display;

private:
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void setTapColours (bool pending);

    std::shared_ptr<MySharedData> sharedData;
    double lastShownBpm = 0.0;
    double tapTime = 0.0;
    juce::SharedResourcePointer<SharedTickerOf<50>> ticks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeWidget)
};
