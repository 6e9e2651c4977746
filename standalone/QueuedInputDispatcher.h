#pragma once

#include <juce_events/juce_events.h>

/**
    Hands the X events that Xlib has already read off the display connection to JUCE's own X event
    handler. JUCE dispatches X events only when the connection's socket turns readable, yet every
    call that waits for the server (and the look for finished shared-memory paints before each
    repaint) reads whatever events have arrived into Xlib's queue, which leaves the socket empty.
    While the message thread never runs out of work (a slow machine, a build with a sanitizer,
    views repainting without pause) the clicks and keys read that way wait in the queue for good
    and the program answers no input. The queue is looked at without asking the server, so the
    check costs nothing while nothing waits.
*/
class QueuedInputDispatcher : private juce::Timer
{
public:
    QueuedInputDispatcher() = default;
    ~QueuedInputDispatcher() override   { stopTimer(); }

    void start()                        { startTimer (50); }
    void stop()                         { stopTimer(); }

    /** Dispatches what waits in the queue now; whether anything waited. Message thread only. */
    static bool dispatchQueuedEvents();

private:
    void timerCallback() override       { dispatchQueuedEvents(); }

    JUCE_DECLARE_NON_COPYABLE (QueuedInputDispatcher)
};
