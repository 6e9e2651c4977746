#pragma once

#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <functional>

namespace testhelpers
{
    /** The sanitizer this build runs under (see .ci/sanitize), if any. */
    enum class Sanitizer { none, thread, address };

   #if defined (__SANITIZE_THREAD__)
    constexpr Sanitizer sanitizer = Sanitizer::thread;
   #elif defined (__SANITIZE_ADDRESS__)
    constexpr Sanitizer sanitizer = Sanitizer::address;
   #else
    constexpr Sanitizer sanitizer = Sanitizer::none;
   #endif

    /** Time-outs stretch by this much: ThreadSanitizer makes the program five to fifteen times
        slower, AddressSanitizer about twice. Only waits for things to happen stretch, never a
        measured time. */
    constexpr int timeScale = sanitizer == Sanitizer::thread ? 10 : (sanitizer == Sanitizer::address ? 3 : 1);

    /** Runs the message loop of the test process for about the given time. */
    inline void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Runs the message loop until the condition holds or the time-out passes; returns the condition. */
    inline bool pumpUntil (std::function<bool()> condition, int timeoutMs = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) (timeoutMs * timeScale);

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
