#pragma once

#include <juce_core/juce_core.h>
#include <mutex>

#include "framework/UserNotice.h"

namespace testhelpers
{
    /** Records what the program shows the user while it lives (from any thread): the short
        notices and the headings of those that stay until dismissed in one list, the details of
        the lasting ones in another. The displays are one for the process, so one recorder at a
        time; shared data made after the recorder installs the program's own displays again: call
        install() once more after making it. */
    class NoticeRecorder
    {
    public:
        NoticeRecorder()    { current() = this; install(); }

        ~NoticeRecorder()
        {
            UserNotice::installDisplay (nullptr);
            UserNotice::installLastingDisplay (nullptr);
            current() = nullptr;
        }

        static void install()
        {
            UserNotice::installDisplay (&record);
            UserNotice::installLastingDisplay (&recordLasting);
        }

        /** The details of each notice shown until dismissed, in order. */
        juce::StringArray getDetails() const
        {
            std::lock_guard<std::mutex> l (mutex);
            return details;
        }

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
            details.clear();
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

        static void recordLasting (const juce::String& heading, const juce::String& text)
        {
            if (auto* r = current())
            {
                std::lock_guard<std::mutex> l (r->mutex);
                r->notices.add (heading);
                r->details.add (text);
            }
        }

        mutable std::mutex mutex;
        juce::StringArray notices, details;
    };
}
