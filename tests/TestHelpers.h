#pragma once

#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdio>
#include <functional>
#include <iostream>
#include <unistd.h>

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

    /** Takes over the process's standard output while it lives; finish() gives back what was
        written meanwhile (a failing expectation inside the capture lands there too). */
    class StdoutCapture
    {
    public:
        StdoutCapture()
        {
            flushAll();
            saved = ::dup (STDOUT_FILENO);
            sink = std::tmpfile();

            if (saved >= 0 && sink != nullptr)
                ::dup2 (::fileno (sink), STDOUT_FILENO);
        }

        ~StdoutCapture()    { finish(); }

        juce::String finish()
        {
            if (saved < 0 || sink == nullptr)
                return text;

            flushAll();
            ::dup2 (saved, STDOUT_FILENO);
            ::close (saved);
            saved = -1;

            std::rewind (sink);
            juce::MemoryOutputStream data;
            char chunk[4096];

            for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), sink)) > 0;)
                data.write (chunk, n);

            std::fclose (sink);
            sink = nullptr;
            text = data.toString();
            return text;
        }

    private:
        static void flushAll()      { std::cout.flush(); std::fflush (stdout); }

        int saved = -1;
        std::FILE* sink = nullptr;
        juce::String text;

        JUCE_DECLARE_NON_COPYABLE (StdoutCapture)
    };

    /** Collects the lines written to JUCE's logger while it is installed. */
    class LogCapture : public juce::Logger
    {
    public:
        LogCapture()                { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override      { juce::Logger::setCurrentLogger (nullptr); }

        juce::StringArray getLines() const
        {
            const juce::ScopedLock sl (lock);
            return lines;
        }

    private:
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            lines.add (message);
        }

        juce::CriticalSection lock;
        juce::StringArray lines;
    };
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
