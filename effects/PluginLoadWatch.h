#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    A watch over the outside plug-ins that effect chains load: told before a plug-in is created and
    handed its state and once that is through, and asked whether a plug-in may be loaded at all.
    One watch per process at most; without one every plug-in loads and nothing is told. The
    program's own ("Native") effects are not watched.

    The standalone program keeps one while it restores its session: a plug-in that takes the whole
    program down while it loads or takes its state is then known at the next start, and left out.
*/
class PluginLoadWatch
{
public:
    virtual ~PluginLoadWatch() = default;

    /** Whether the plug-in of this identifier (PluginDescription::createIdentifierString) may be
        loaded into a slot. Any thread. */
    virtual bool mayLoad (const juce::String& identifier) = 0;

    /** Message thread: before the plug-in is created or handed its state, and after. */
    virtual void loadStarting (const juce::PluginDescription& description) = 0;
    virtual void loadFinished (const juce::PluginDescription& description) = 0;

    //==============================================================================
    /** Makes the watch the process's (null: none). Once this returns, no call into the watch
        installed before is running or will be made. */
    static void install (PluginLoadWatch* watch);

    /** Removes the watch if it is the one installed; the same guarantee as install. */
    static void remove (PluginLoadWatch* watch);

    /** What the effect chains call: the installed watch's answer, true without one. */
    static bool allows (const juce::String& identifier);

    /** Tells the installed watch that an outside plug-in is about to load, or is through;
        nothing for the program's own effects or a nameless description. */
    static void starting (const juce::PluginDescription& description);
    static void finished (const juce::PluginDescription& description);
};
