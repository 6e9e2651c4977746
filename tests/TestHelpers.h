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
