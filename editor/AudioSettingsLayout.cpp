/*
 * Shows the device selector on the shared device manager and keeps its rows in the selector's own
 * colours. The colours are copied down whenever the selector's colours change, and again after
 * each change message from the device manager, because rebuilt rows start without them. The layout
 * holds the shared data for as long as the selector uses its manager.
 */
#include "editor/AudioSettingsLayout.h"
#include "framework/MySharedData.h"

QM_AudioDevSelector::QM_AudioDevSelector (juce::AudioDeviceManager& deviceManager)
    : juce::AudioDeviceSelectorComponent (deviceManager, 0, 16, 0, 16,
                                          true,    // MIDI inputs
                                          true,    // MIDI output selector
                                          true,    // channels as stereo pairs
                                          false),  // advanced options shown, not behind a button
      manager (deviceManager)
{
    manager.addChangeListener (&watcher);
}

QM_AudioDevSelector::~QM_AudioDevSelector()
{
    manager.removeChangeListener (&watcher);
}

void QM_AudioDevSelector::colourChanged()
{
    applyHouseColours();
}

void QM_AudioDevSelector::applyHouseColours()
{
    // A component keeps its explicitly set colours as properties "jcclr_" + the id in hex.
    juce::Array<std::pair<int, juce::Colour>> ownColours;

    for (const auto& property : getProperties())
    {
        const auto name = property.name.toString();

        // The id follows the six-character prefix, so "jcclr_1a" gives 0x1a; other properties are
        // passed over.
        if (name.startsWith ("jcclr_"))
            ownColours.add ({ name.substring (6).getHexValue32(), juce::Colour ((juce::uint32) (int) property.value) });
    }

    auto colour = [&ownColours] (juce::Component& c)
    {
        for (const auto& [id, value] : ownColours)
            c.setColour (id, value);

        // Set after the copied colours, so green wins over a thumb colour set on the selector
        // itself.
        c.setColour (juce::Slider::thumbColourId, juce::Colours::green);
    };

    for (auto* child : getChildren())
    {
        colour (*child);

        for (auto* grandChild : child->getChildren())
            colour (*grandChild);
    }

    repaint();
}

// The weak reference covers a selector deleted before the posted call runs; the call then does
// nothing.
void QM_AudioDevSelector::DeviceWatcher::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The selector rebuilds its rows in its own callback of the same change; colour them after it.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<QM_AudioDevSelector> (&selector)]
    {
        if (auto* s = weak.get())
            s->applyHouseColours();
    });
}

//==============================================================================
AudioSettingsLayout::AudioSettingsLayout()
    : sharedData (MySharedData::getInstance())
{
    selector = std::make_unique<QM_AudioDevSelector> (*sharedData->getDeviceManager());
    addAndMakeVisible (*selector);

    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setSize (400, 500);
}

AudioSettingsLayout::~AudioSettingsLayout()
{
    // The selector refers to the manager inside the shared data, so it has to go first.
    selector.reset();
}

void AudioSettingsLayout::resized()
{
    // The colour is set before the look-and-feel change is sent, because that calls
    // colourChanged(), which hands the transparent label background down to the rows.
    selector->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    selector->sendLookAndFeelChange();
    selector->setBounds (10, 10, getWidth() - 20, getHeight() - 20);
}
