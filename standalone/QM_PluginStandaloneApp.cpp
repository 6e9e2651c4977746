#include "standalone/QM_PluginStandaloneApp.h"

#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "effects/PluginScannerWorker.h"

#include <atomic>
#include <csignal>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
    const juce::Identifier audioDeviceKey ("audioDevice");

    std::atomic<bool> terminationRequested { false };

    extern "C" void requestTermination (int)
    {
        terminationRequested.store (true);
    }
}

//==============================================================================
QM_PluginStandaloneApp::QM_PluginStandaloneApp() = default;

QM_PluginStandaloneApp::~QM_PluginStandaloneApp()
{
    // Members go in reverse order: shared handle, player, window (with the editor), then the
    // processor, whose destructor writes its settings.
    terminationWatcher.stopTimer();
}

const juce::String QM_PluginStandaloneApp::getApplicationName()
{
    return MySharedData::programSettingsName;
}

const juce::String QM_PluginStandaloneApp::getApplicationVersion()
{
    // One version for the program, its plug-in and its processors' preset files.
    return JucePlugin_VersionString;
}

void QM_PluginStandaloneApp::installTerminationHandler()
{
    struct sigaction action {};
    action.sa_handler = requestTermination;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGHUP, &action, nullptr);
}

void QM_PluginStandaloneApp::TerminationWatcher::timerCallback()
{
    if (terminationRequested.exchange (false))
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
}

void QM_PluginStandaloneApp::initialise (const juce::String& commandLine)
{
    installTerminationHandler();
    terminationWatcher.startTimer (50);

    // A scanner worker takes no shared state: creating it would read the user's plug-in list,
    // library and settings, and write them back (an old copy over newer ones) as it ends.
    if (initialisePluginScannerWorker (commandLine))
        return;

    shared = MySharedData::getInstance();

    juce::Desktop::getInstance().setOrientationsEnabled (juce::Desktop::allOrientations);

    auto* deviceManager = shared->getDeviceManager();

    if (! shared->initAudioDevice (2, 2))
        for (const auto& input : juce::MidiInput::getAvailableDevices())
            deviceManager->setMidiInputDeviceEnabled (input.identifier, true);

    deviceManager->addChangeListener (this);

    {
        const juce::ScopedValueSetter<juce::AudioProcessor::WrapperType> wrapper (
            juce::PluginHostType::jucePlugInClientCurrentWrapperType, juce::AudioProcessor::wrapperType_Standalone);

        std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());

        if (auto* internal = dynamic_cast<InternalPlugin*> (created.get()))
        {
            created.release();
            processor.reset (internal);
        }
    }

    shared->deviceSetup = deviceManager->getAudioDeviceSetup();

    if (processor != nullptr)
    {
        processor->setAsMasterProcessor (true);
        processor->setPlayHead (&shared->playHead);
        player.setProcessor (processor.get());
    }

    updateMidiInputCallbacks();
    deviceManager->addAudioCallback (&player);

    // The work of the last run comes back once the device runs, as a host reopens a project.
    if (processor != nullptr)
    {
        session = std::make_unique<SessionKeeper> (SessionKeeper::fileFor (getApplicationName()));
        session->restore (*processor);
    }

    if (processor != nullptr)
        window = std::make_unique<QM_Plugin_Standalone_Window> (processor->getName(), *processor);

    // Both polls start again together: timers of one period started in the same callback stay in
    // step and wake the message thread once between them.
    inputDispatcher.start();
    terminationWatcher.startTimer (50);
}

void QM_PluginStandaloneApp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* deviceManager = shared->getDeviceManager();

    if (source != deviceManager)
        return;

    shared->deviceSetup = deviceManager->getAudioDeviceSetup();
    updateMidiInputCallbacks();
}

void QM_PluginStandaloneApp::updateMidiInputCallbacks()
{
    auto* deviceManager = shared->getDeviceManager();

    for (const auto& input : juce::MidiInput::getAvailableDevices())
    {
        // Removing first keeps the player from being registered twice for one input.
        deviceManager->removeMidiInputDeviceCallback (input.identifier, &player);

        if (deviceManager->isMidiInputDeviceEnabled (input.identifier))
            deviceManager->addMidiInputDeviceCallback (input.identifier, &player);
    }
}

std::unique_ptr<juce::XmlElement> QM_PluginStandaloneApp::createDeviceStateXml (juce::AudioDeviceManager& deviceManager)
{
    if (auto state = deviceManager.createStateXml())
        return state;

    // The device manager keeps a state only for a device somebody chose; a default device that
    // opened by itself would otherwise be forgotten, so describe it in the device manager's format.
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return {};

    const auto setup = deviceManager.getAudioDeviceSetup();
    auto state = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    state->setAttribute ("deviceType", deviceManager.getCurrentAudioDeviceType());
    state->setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    state->setAttribute ("audioInputDeviceName", setup.inputDeviceName);
    state->setAttribute ("audioDeviceRate", device->getCurrentSampleRate());
    state->setAttribute ("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());

    if (! setup.useDefaultInputChannels)
        state->setAttribute ("audioDeviceInChans", setup.inputChannels.toString (2));

    if (! setup.useDefaultOutputChannels)
        state->setAttribute ("audioDeviceOutChans", setup.outputChannels.toString (2));

    return state;
}

void QM_PluginStandaloneApp::systemRequestedQuit()
{
    if (window != nullptr)
        window->setVisible (false);

    quit();
}

void QM_PluginStandaloneApp::shutdown()
{
    terminationWatcher.stopTimer();
    inputDispatcher.stop();

    // The scanner worker never opened a device, so it has no device state to store.
    if (processor == nullptr)
    {
        shutdownPluginScannerWorker();
        return;
    }

    if (session != nullptr)
        session->keep (*processor);

    auto* deviceManager = shared->getDeviceManager();

    if (auto state = createDeviceStateXml (*deviceManager))
    {
        const auto name = getApplicationName();

        if (name.isNotEmpty())
        {
            auto settings = shared->getSettings (name);
            settings.setProperty (audioDeviceKey, state->toString(), nullptr);
            shared->saveSettings (name, settings);
        }
    }

    deviceManager->removeChangeListener (this);
    deviceManager->removeAudioCallback (&player);

    for (const auto& input : juce::MidiInput::getAvailableDevices())
        deviceManager->removeMidiInputDeviceCallback (input.identifier, &player);

    processor->suspendProcessing (true);
    shared->getDeviceManager()->closeAudioDevice();
    player.setProcessor (nullptr);
}

//==============================================================================
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    return new QM_PluginStandaloneApp();
}
