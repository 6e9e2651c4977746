#pragma once

#include <juce_core/juce_core.h>

/** Short messages for the user ("Not Logged In!") from code that knows nothing of how they are
    shown. The user interface installs the display once; until then, and in programs without one,
    a message is dropped. show() is as safe to call from any thread as the installed display is
    (the interface's own display hands other threads' text to the message thread).
*/
namespace UserNotice
{
    using Display = void (*) (const juce::String&);

    void installDisplay (Display display) noexcept;
    void show (const juce::String& text);
}
