#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>

/**
    Lets the message thread of JUCE's Linux plug-in wrappers sleep while nothing happens.

    While no host event loop drives the plug-in (no editor open), the wrappers run its messages on
    a thread of their own ("JUCE Plugin Message Thread") that looks at the event loop's sources
    and, finding nothing ready, sleeps a millisecond before it looks again: a thousand wake-ups a
    second for a plug-in with nothing to do. The idler adds a source that is always ready; called
    on that thread, it waits in poll() on all the other sources (the message queue, the X
    connection, ...) until one of them has something, so the wrapper's loop only turns when there
    is work. Called on any other thread (a host's event loop, which drives the plug-in while its
    editor is open) it takes its source out again and looks once a second, on the message thread,
    whether the wrapper's own thread runs again.

    One per process, shared by the processors that face a host; it does nothing off Linux.
*/
class MessageThreadIdler
{
public:
    ~MessageThreadIdler();

    /** The process's idler, made when nobody holds one. */
    static std::shared_ptr<MessageThreadIdler> getInstance();

    /** The name JUCE's wrappers give their message thread. */
    static constexpr const char* wrapperThreadName = "JUCE Plugin Message Thread";

    /** How often an idler of this process has waited for a source so far. */
    static int getNumWaits() noexcept                   { return numWaits.load(); }

    /** True while its source is in the event loop. */
    bool isArmed() const noexcept;

private:
    MessageThreadIdler();

    struct State;
    std::shared_ptr<State> state;

    static inline std::atomic<int> numWaits { 0 };

    JUCE_DECLARE_NON_COPYABLE (MessageThreadIdler)
};
