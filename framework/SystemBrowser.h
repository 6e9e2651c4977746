#pragma once

#include <juce_core/juce_core.h>

/** The one way the program hands a web address to the user's own browser: it runs "xdg-open"
    (looked up on PATH, so a stand-in can take its place) with the address as its only argument and
    its output thrown away; without one, the framework's default browser launch. Never waits for
    the browser.
*/
namespace SystemBrowser
{
    /** False when the address is no web address or nothing could be started. */
    bool open (const juce::String& address);

    static constexpr const char* opener = "xdg-open";
}
