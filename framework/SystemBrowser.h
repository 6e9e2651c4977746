#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The one way the program hands a web address to the user's own browser: it runs "xdg-open"
    (looked up on PATH, so a stand-in can take its place), else Debian's "x-www-browser", with the
    address as its only argument and its output thrown away, so that nothing the opener says ever
    reaches the program's own output. Never waits for the browser.

    Whether a browser really came up is only known later: the opener ends with an error when the
    desktop has nothing to show a web page with. Who wants to know passes a callback; it is called
    once, on the message thread: false when the opener ended with an error, true when it ended
    well or is still running after settleMs (a browser it started in the foreground).
*/
namespace SystemBrowser
{
    using Outcome = std::function<void (bool opened)>;

    /** False when the address is no web address or no opener could be started (the outcome is
        then never called). */
    bool open (const juce::String& address, Outcome whenKnown = {});

    static constexpr const char* opener = "xdg-open";
    static constexpr const char* fallbackOpener = "x-www-browser";
    static constexpr int settleMs = 4000;
}
