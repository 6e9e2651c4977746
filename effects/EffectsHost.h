#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>

#include "effects/PluginReferencer.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"

class InternalPlugin;
class MySharedData;
class PluginEffect;

/** The insert-effect chain of one processor: an ordered list of slots (PluginReferencer), each
    hosting an outside plug-in or a Native processor, run one after the other over the block and
    crossfaded against the dry input with "FX Mix" (smoothed over 50 ms). It hands MIDI to the
    slots' MIDI learn, prepares the hosted instances, passes them the play head, and saves and
    restores itself as the child "effectsChain" of its owner's state.

    Slots are only ever appended (at most maxSlots, room for which is reserved up front) and never
    removed while the host lives, so the audio thread walks them without a lock. It never waits:
    a slot busy with a load passes the block through.
*/
class EffectsHost : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public ObjectWithParamArray
{
public:
    explicit EffectsHost (InternalPlugin* owner);
    ~EffectsHost() override;

    /** The plain panel that heads the chain's editor components. */
    class EffectsMixUI;

    //==============================================================================
    // Editor hooks, filled by subclasses that offer pages of their own.
    virtual juce::StringArray getTabNames()                 { return {}; }
    virtual juce::Component* createTabComponent (int tab)   { juce::ignoreUnused (tab); return nullptr; }
    virtual void refreshEditor() {}
    /** The chain's editor pieces, owned by the caller: the mix panel, a controls container on
        the chain and one row per slot. */
    virtual juce::Array<juce::Component*> createEditorComponents();

    //==============================================================================
    /** Appends one empty slot (under the message-thread lock); nothing when the calling thread
        is being asked to exit or the chain is full. */
    void addSlot();

    /** Slot i, adding empty slots until it exists; null when it cannot. */
    PluginReferencer::Ptr getSlot (int index);

    /** The effect of slot i; null when i is not below the slot count. Safe on the audio thread. */
    PluginEffect* getEffect (int index) const;

    /** The instance hosted in slot i, or null. */
    juce::AudioPluginInstance* getPluginInstance (int index) const;

    int getNumSlots() const noexcept                        { return numSlots.load (std::memory_order_acquire); }

    /** Loads the description into the first slot that holds nothing, appending one when all are used. */
    void addEffect (std::unique_ptr<juce::PluginDescription> description);

    /** Exchanges what two slots host, with their states and switches (message thread); the slots
        reload as a restored chain does. Nothing for an index that is not a slot, or a slot with
        itself. */
    void swapSlots (int first, int second);

    /** Audio thread: true when no slot holds a loaded effect (the chain passes its input). */
    bool hostsNothing() const;

    /** True while a Native processor in the chain is loading (slots that are busy answer false). */
    bool anyNativeEffectActive() const;

    void prepareToPlay (double sampleRate, int blockSize);
    void setPlayHead (juce::AudioPlayHead* playHead);

    /** Audio thread: MIDI learn of the chain's and every slot's parameters. */
    void handleMidiMappings (juce::MidiBuffer& midi, juce::MidiBuffer& out);

    /** Audio thread: runs the chain in place and crossfades with the dry input. Slots the owner
        runs itself (processOwnerSlot) are left out, so each slot hears one signal per block. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Audio thread: the owner runs slot i on a signal of its own choosing (the engine puts its
        first two slots on its Thru or Beats path). From then on the chain's own pass skips it. */
    void processOwnerSlot (int index, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** True once the owner has run slot i itself. */
    bool isRunByOwner (int index) const noexcept;

    void saveState (juce::ValueTree ownerState);
    void loadState (juce::ValueTree ownerState);

    void setName (const juce::String& newName);
    juce::String getName() const                            { return name.getValue().toString(); }

    /** The caption shown by editors ("Effects Host" for the master, "Sampler " + n for players). */
    void setDisplayText (const juce::String& text)          { displayText = text; }
    const juce::String& getDisplayText() const noexcept     { return displayText; }

    InternalPlugin* getOwner() const noexcept               { return owner; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    static constexpr int maxSlots = 12;
    static constexpr float mixRampSeconds = 0.05f;

    std::shared_ptr<MySharedData> sharedData;
    juce::Value name;
    juce::ValueTree viewState { "UIState" };
    MidiParam fxMix { "FX Mix", juce::NormalisableRange<float> (0.0f, 1.0f) };
    MidiParam fxEnable { "FX Enable", juce::NormalisableRange<float> (0.0f, 1.0f) };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;

private:
    PluginReferencer* getAudioSlot (int index) const noexcept;

    juce::AudioBuffer<float> dryBuffer;
    juce::MidiBuffer slotMidi;
    juce::String displayText;
    InternalPlugin* owner = nullptr;

    juce::CriticalSection slotLock;
    juce::ReferenceCountedArray<PluginReferencer> slots;

    // The audio thread's view of the slots: pointers published before the count.
    std::array<std::atomic<PluginReferencer*>, maxSlots> audioSlots {};
    std::atomic<int> numSlots { 0 };
    std::atomic<juce::uint32> ownerSlots { 0 };   // bit i: the owner runs slot i

    JUCE_DECLARE_WEAK_REFERENCEABLE (EffectsHost)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsHost)
};

/** A counted link from a view to a host that survives the host's deletion and forwards the
    host's change messages. */
class EffectsReferencer : public juce::ChangeBroadcaster,
                          public juce::ChangeListener,
                          public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EffectsReferencer>;

    explicit EffectsReferencer (EffectsHost* host);
    ~EffectsReferencer() override;

    void setHost (EffectsHost* newHost);
    EffectsHost* getHost() const                            { return host.get(); }

    /** The linked host's caption, or "none". */
    juce::String getHostName() const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override { sendChangeMessage(); }

    juce::Value label { juce::var ("dynamic item") };

private:
    juce::WeakReference<EffectsHost> host;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsReferencer)
};
