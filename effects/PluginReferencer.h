#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "effects/PluginEffect.h"
#include "framework/ObjectWithParamArray.h"

class EffectsHost;
class MySharedData;

/** One slot of an effect chain. It holds the description of the plug-in the slot should host,
    ten automation parameters of its own ("FX" + slot number + "." + i) that follow the hosted
    plug-in's parameters of the same index, and the PluginEffect that hosts the instance.

    A slot changes by being handed a description; the reload then runs on the message thread.
*/
class PluginReferencer : public juce::ChangeBroadcaster,
                         public juce::ReferenceCountedObject,
                         public juce::ChangeListener,
                         public ObjectWithParamArray
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginReferencer>;

    /** The wanted plug-in; its change message starts a reload. */
    struct WantedDescription : public juce::ChangeBroadcaster
    {
        juce::PluginDescription description;
    };

    PluginReferencer (EffectsHost* host, int slotNumber);
    ~PluginReferencer() override;

    /** Stores the wanted plug-in and starts an asynchronous reload; a nameless one is ignored. */
    void setDescription (const juce::PluginDescription& description, bool resetState);

    /** Picks a description chosen in a plug-in menu (effects list) and sets it. */
    void loadFromMenuResult (int menuResult, bool listFlag, bool instrumentFlag);

    /** Empties the slot (through a reload). */
    void clear();

    bool isLoaded() const;

    /** True when a Native processor in the slot is loading; false while the slot is busy. */
    bool isNativeEffectActive();

    void openPluginWindow();

    void saveState (juce::ValueTree slotNode);
    void loadState (juce::ValueTree slotNode);

    /** Runs the reload of the wanted description (message thread). */
    void reloadPlugin();

    /** Removes the instance and resets the slot parameters. */
    void unloadPlugin();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    PluginEffect* getEffect() const noexcept { return effect.get(); }
    juce::PluginDescription getWantedDescription() const;
    int getSlotNumber() const noexcept { return slotNumber; }

    //==============================================================================
    PluginEffect::Ptr effect;
    std::shared_ptr<MySharedData> sharedData;
    WantedDescription wanted;
    juce::String hostLabel { "host" };
    EffectsHost* host = nullptr;

private:
    void setSlotParamsActive (bool shouldBeActive);

    const int slotNumber;
    juce::CriticalSection wantedLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginReferencer)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginReferencer)
};

/** Process-wide sort order of plug-in menus (1 ABC, 2 category, 3 manufacturer, 5 folder);
    3 when the program starts, not stored. */
int getPluginSortMethod();
void setPluginSortMethod (int method);
