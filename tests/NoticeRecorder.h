#pragma once

#include <juce_core/juce_core.h>
#include <mutex>

#include "framework/UserNotice.h"

namespace testhelpers
{
    /** Records what the program shows the user while it lives (from any thread). The display is
        one for the process, so one recorder at a time; shared data made after the recorder
        installs the program's own display again: call install() once more after making it. */
    class NoticeRecorder
    {
    public:
        NoticeRecorder()    { current() = this; install(); }
        ~NoticeRecorder()   { UserNotice::installDisplay (nullptr); current() = nullptr; }

        static void install()   { UserNotice::installDisplay (&record); }

        juce::StringArray get() const
        {
            std::lock_guard<std::mutex> l (mutex);
            return notices;
        }

        bool shown (const juce::String& text) const     { return get().contains (text); }
        juce::String joined() const                     { return get().joinIntoString (" | "); }

        juce::StringArray startingWith (const juce::String& start) const
        {
            juce::StringArray found;

            for (auto& n : get())
                if (n.startsWith (start))
                    found.add (n);

            return found;
        }

        void clear()
        {
            std::lock_guard<std::mutex> l (mutex);
            notices.clear();
        }

    private:
        static NoticeRecorder*& current()   { static NoticeRecorder* r = nullptr; return r; }

        static void record (const juce::String& text)
        {
            if (auto* r = current())
            {
                std::lock_guard<std::mutex> l (r->mutex);
                r->notices.add (text);
            }
        }

        mutable std::mutex mutex;
        juce::StringArray notices;
    };
}
