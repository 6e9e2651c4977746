#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

#include "standalone/QM_Plugin_Standalone_Window.h"
#include "standalone/QueuedInputDispatcher.h"
#include "standalone/SessionKeeper.h"

class InternalPlugin;
class MySharedData;

/**
    The standalone program: hosts the product processor on the shared audio device through an
    audio-processor player and shows its editor in the main window; the work it quits with comes
    back at the next start (SessionKeeper). Started with the scanner worker id on its command
    line it becomes the plug-in scanner worker and opens nothing.

    (juce::JUCEApplication already is an ApplicationCommandTarget.)
*/
class QM_PluginStandaloneApp : public juce::JUCEApplication,
                               public juce::ChangeListener
{
public:
    QM_PluginStandaloneApp();
    ~QM_PluginStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override                  { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override  {}
    void systemRequestedQuit() override;
    void suspended() override                                   {}
    void resumed() override                                     {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Makes SIGTERM (and SIGHUP) ask the program to quit like the close button, so the device
        state is stored as at any normal quit. JUCE itself only turns SIGINT into a quit. */
    static void installTerminationHandler();

    /** The device manager's state, or, when it keeps none because nobody chose the open device,
        the same form describing the open device; null without an open device. */
    static std::unique_ptr<juce::XmlElement> createDeviceStateXml (juce::AudioDeviceManager& deviceManager);

    InternalPlugin* getProcessor() const noexcept               { return processor.get(); }
    QM_Plugin_Standalone_Window* getWindow() const noexcept     { return window.get(); }
    juce::AudioProcessorPlayer& getPlayer() noexcept            { return player; }

private:
    void updateMidiInputCallbacks();

    /** Polls the flag that the signal handler raises; a signal handler may do nothing else. */
    struct TerminationWatcher : public juce::Timer
    {
        void timerCallback() override;
    };

    std::unique_ptr<InternalPlugin> processor;
    std::unique_ptr<QM_Plugin_Standalone_Window> window;
    juce::AudioProcessorPlayer player { false };
    TerminationWatcher terminationWatcher;
    QueuedInputDispatcher inputDispatcher;
    std::shared_ptr<MySharedData> shared;      // none in a scanner worker
    std::unique_ptr<SessionKeeper> session;    // none in a scanner worker

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_PluginStandaloneApp)
};
