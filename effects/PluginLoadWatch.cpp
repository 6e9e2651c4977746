/*
 * Passes the effect chains' questions and load notices on to the one installed watch, and answers
 * for it when there is none. The lock is held for the whole of each call, which also means that a
 * slow watch holds up the other callers.
 */
#include "effects/PluginLoadWatch.h"

namespace
{
    // Held around every call into the watch, so install (nullptr) waits for one in progress.
    juce::CriticalSection watchLock;
    PluginLoadWatch* installedWatch = nullptr;

    bool isOutside (const juce::PluginDescription& description)
    {
        // An emptied slot reloads with a nameless description, which is no load to tell of.
        return description.name.isNotEmpty() && description.category != "Native";
    }
}

void PluginLoadWatch::install (PluginLoadWatch* watch)
{
    const juce::ScopedLock sl (watchLock);
    installedWatch = watch;
}

void PluginLoadWatch::remove (PluginLoadWatch* watch)
{
    const juce::ScopedLock sl (watchLock);

    // A watch that has been replaced in the meantime must not take out its successor.
    if (installedWatch == watch)
        installedWatch = nullptr;
}

bool PluginLoadWatch::allows (const juce::String& identifier)
{
    const juce::ScopedLock sl (watchLock);
    return installedWatch == nullptr || installedWatch->mayLoad (identifier);
}

void PluginLoadWatch::starting (const juce::PluginDescription& description)
{
    const juce::ScopedLock sl (watchLock);

    if (installedWatch != nullptr && isOutside (description))
        installedWatch->loadStarting (description);
}

void PluginLoadWatch::finished (const juce::PluginDescription& description)
{
    const juce::ScopedLock sl (watchLock);

    if (installedWatch != nullptr && isOutside (description))
        installedWatch->loadFinished (description);
}
