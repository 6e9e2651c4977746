#pragma once

#include <juce_core/juce_core.h>

/** Messages for the user from code that knows nothing of how they are shown. The user interface
    installs the displays once; until then, and in programs without one, a message is dropped.

    show() is for short messages ("Not Logged In!") that pass by themselves; it is as safe to call
    from any thread as the installed display is (the interface's own display hands other threads'
    text to the message thread). showUntilDismissed() is for news of the user's work (a session
    that could not be read, saved or restored whole): a heading and the details (where a file
    went), shown until the user dismisses them; any thread but the audio thread.
*/
namespace UserNotice
{
    using Display = void (*) (const juce::String&);
    using LastingDisplay = void (*) (const juce::String& heading, const juce::String& details);

    void installDisplay (Display display) noexcept;
    void installLastingDisplay (LastingDisplay display) noexcept;

    void show (const juce::String& text);
    void showUntilDismissed (const juce::String& heading, const juce::String& details);
}
