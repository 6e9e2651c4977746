#pragma once

#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <functional>

namespace testhelpers
{
    /** Runs the message loop of the test process for about the given time. */
    inline void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Runs the message loop until the condition holds or the time-out passes; returns the condition. */
    inline bool pumpUntil (std::function<bool()> condition, int timeoutMs = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return condition();

            pumpMessages (5);
        }

        return true;
    }

    inline juce::File testHome()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }
}

#include <juce_gui_basics/juce_gui_basics.h>

namespace testhelpers
{
    /** A mouse event at a position of a component, as JUCE would hand it to that component. */
    inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                          juce::Component* originator = nullptr)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, originator != nullptr ? originator : &component,
                                 now, position, now, 1, false);
    }
}
