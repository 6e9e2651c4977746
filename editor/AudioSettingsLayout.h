#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <memory>

class MySharedData;

/** JUCE's audio and MIDI device selector in the house colours: every colour set on the selector is
    handed down to its children and grandchildren (the rows it builds), with green slider thumbs.
    The rows are rebuilt whenever the device changes, so the colours are handed down again then. */
class QM_AudioDevSelector : public juce::AudioDeviceSelectorComponent
{
public:
    explicit QM_AudioDevSelector (juce::AudioDeviceManager& deviceManager);
    ~QM_AudioDevSelector() override;

    void colourChanged() override;

    /** Copies the selector's own colours onto its children and their children. */
    void applyHouseColours();

private:
    // Listening through a member: the selector's own change callback must stay the framework's.
    struct DeviceWatcher : public juce::ChangeListener
    {
        explicit DeviceWatcher (QM_AudioDevSelector& s) : selector (s) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        QM_AudioDevSelector& selector;
    };

    juce::AudioDeviceManager& manager;
    DeviceWatcher watcher { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (QM_AudioDevSelector)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_AudioDevSelector)
};

/** The "Audio & Midi" panel of the standalone program: the device selector on the shared device
    manager, 400 by 500. The device chosen here is the one the program stores when it quits. */
class AudioSettingsLayout : public juce::Component
{
public:
    AudioSettingsLayout();
    ~AudioSettingsLayout() override;

    void resized() override;

    QM_AudioDevSelector& getSelector() noexcept     { return *selector; }

private:
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<QM_AudioDevSelector> selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsLayout)
};
