// The X declarations JUCE keeps to itself (its window system and the symbols of the libX11 it
// loads at run time) are asked for here only.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "standalone/QueuedInputDispatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

bool QueuedInputDispatcher::dispatchQueuedEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return false;

    auto* display = windowSystem->getDisplay();
    int queued = 0, connection = -1;

    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = juce::X11Symbols::getInstance();
        queued = x11->xEventsQueued (display, QueuedAlready);
        connection = x11->xConnectionNumber (display);
    }

    if (queued <= 0 || connection < 0)
        return false;

    // The same handler JUCE runs when the socket turns readable: it takes every queued event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
}
