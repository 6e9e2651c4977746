#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

/** "Available Plugins": the scan and list window of the outside plug-ins (command 204 "Manage
    Plugins"). It shows itself and deletes itself when closed; without a display it deletes
    itself at once. One still open when the program quits goes with JUCE's shutdown.

    There is one at a time (show): two would scan into one list, and the box one shows at the
    end of a scan could end up behind the other's modal folder chooser.
*/
class PluginListWindow : public juce::DocumentWindow,
                         private juce::DeletedAtShutdown
{
public:
    /** Opens the window, or brings the open one to the front. Message thread only. */
    static void show();

    PluginListWindow();
    ~PluginListWindow() override;

    void closeButtonPressed() override;

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
};
