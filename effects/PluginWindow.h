#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A floating desktop window showing the editor of one hosted instance: the plug-in's own
    editor, a processor's editor frame, or a generic editor built from the parameters.

    Every open window is kept in one process-wide list (message thread only), so a second request
    for the same instance raises the existing window, and windows can be closed when their
    instance goes away or the program shuts down.
*/
class PluginWindow : public juce::DocumentWindow
{
public:
    /** Raises the open window of this instance and kind, or opens a new one. Null when no window
        can be shown (no display). */
    static PluginWindow* getWindowFor (juce::AudioPluginInstance* instance, bool generic);

    /** Deletes every open window of this instance, newest first. */
    static void closeWindowsFor (juce::AudioPluginInstance* instance);

    /** Deletes every open window, newest first. */
    static void closeAllCurrentlyOpenWindows();

    static int getNumOpenWindows();

    ~PluginWindow() override;

    void closeButtonPressed() override;

    juce::AudioPluginInstance* getInstance() const noexcept { return instance; }
    bool isGeneric() const noexcept                          { return generic; }

private:
    PluginWindow (juce::AudioPluginInstance* instance, bool generic, juce::AudioProcessorEditor* editor);

    juce::AudioPluginInstance* instance = nullptr;
    bool generic = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
