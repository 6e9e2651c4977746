#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A transient message: a small borderless window in the middle of the screen that shows one
    line of text, shrinks and fades out over two seconds and deletes itself.

    Create it with new on the message thread and forget it. Without a display (headless) it
    shows nothing and deletes itself at its first timer tick.
*/
class DisplayWindow : public juce::Component,
                      private juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    explicit DisplayWindow (const juce::String& messageText);
    ~DisplayWindow() override;

    void paint (juce::Graphics&) override;

    const juce::String& getMessage() const noexcept { return message; }

    /** Windows created and not yet deleted (message thread only). */
    static int getNumLiveWindows() noexcept;

    /** True when a display exists, so windows can go on the desktop. */
    static bool canShowOnDesktop();

private:
    void timerCallback() override;

    juce::String message;
    int tickCount = 0;
    std::unique_ptr<juce::ComponentAnimator> animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};

/** Shows text in a DisplayWindow. Callable from any thread, the audio thread included: it never
    blocks the caller nor allocates off the message thread. Other threads hand the text over
    through a fixed-size queue that the message thread drains; a full queue drops the text.
*/
void showNotification (const juce::String& text);

/** Shows a notice that stays until the user dismisses it: an alert window with the heading as its
    title, the details under it and an "OK" button. Callable from any thread but the audio thread;
    the window comes up from the message loop, so one asked for while the program starts shows
    over the window it opens next. Without a display the notice goes to the log. */
void showLastingNotification (const juce::String& heading, const juce::String& details);
