#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

#include "framework/AudioNode.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"

class EffectsHost;
class InternalPlugin;
class MySharedData;

/** The hosted instance of one effect slot: an outside VST3 or VST plug-in, or one of the program's
    own processors (a "Native" effect, an InternalPlugin whose description's category is "Native").

    It owns the instance, exposes the instance's parameters as MIDI-learnable proxies
    ("plugEffectParam" + i), runs it with its own dry/wet "Mix", on/off "enabled" and performance
    switch "Live", and meters the wet signal through its strip.

    Locking: the effect lock guards the instance, its processing and the proxy list. The audio
    thread only tries it: while a load, unload or parameter relink holds it, the block passes
    through untouched instead of waiting.
*/
class PluginEffect : public juce::AudioProcessorListener,
                     public juce::ReferenceCountedObject,
                     public AudioNode,
                     public juce::ChangeBroadcaster,
                     public ObjectWithParamArray,
                     public juce::ChangeListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginEffect>;

    explicit PluginEffect (EffectsHost* host);
    ~PluginEffect() override;

    //==============================================================================
    /** Audio thread: processes the buffer in place through the instance and mixes dry and wet. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Reserves the buffers for blocks up to blockSize, so process never allocates. */
    void prepare (double sampleRate, int blockSize);

    /** Creates the instance named by the identifier through the shared format manager. */
    void loadPlugin();

    /** (Re)builds the proxies from the instance's parameters. */
    void linkParameters();

    /** Deletes the instance (its windows close first). */
    void unloadPlugin();

    void saveState (juce::ValueTree slotNode);
    void loadState (juce::ValueTree slotNode);
    void setLiveMode (bool isLive);

    bool isLoaded() const;
    bool isNative() const;
    juce::String getName() const;
    juce::PluginDescription getPluginDescription() const;
    int getSlotIndex() const;
    juce::AudioPluginInstance* getInstance() const noexcept { return instance.get(); }

    /** The instance as one of the program's own processors, or null. */
    InternalPlugin* getNativeProcessor() const noexcept     { return nativeProcessor; }

    /** Audio thread: true when the instance is Native and its load-pending flag is set; false
        while the effect lock is busy. */
    bool isNativeLoadPending() const;
    ParameterValueObject* getParamValueObject (int index) const;
    ParameterValueObject* getValueObject (int index) const override { return getParamValueObject (index); }

    //==============================================================================
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override {}
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Replaces the whole instance (for a processor built by the program itself); the old one is
        deleted. Listens to it and prepares it like a loaded plug-in. */
    void setInstance (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::String& newIdentifier);

    //==============================================================================
    static constexpr int mixRampSamples = 1000;
    static constexpr int initialProxies = 10;

    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree stateTree { "plugEffectNode" };
    EffectsHost* host = nullptr;
    juce::String identifier;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::CriticalSection effectLock;
    juce::AudioBuffer<float> wetBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp;

    MidiParam enabled { "enabled", juce::NormalisableRange<float> (0.0f, 1.0f) };
    MidiParam mix { "Mix", juce::NormalisableRange<float> (0.0f, 1.0f) };
    MidiParam live { "Live", juce::NormalisableRange<float> (0.0f, 1.0f) };

private:
    void prepareInstance (juce::AudioPluginInstance& newInstance);
    void closeWindowsOf (juce::AudioPluginInstance* oldInstance);
    void rememberInstanceKind();

    // Worked out whenever the instance changes (under the effect lock): a plug-in description
    // is built afresh on every call, which the audio thread must not do.
    InternalPlugin* nativeProcessor = nullptr;
    bool nativeCategory = false;

    // Whether there is an instance, for the audio thread's look before it tries the effect lock:
    // the instance pointer itself changes under the lock while a block may be running.
    std::atomic<bool> hasInstance { false };

    juce::MidiBuffer localMidi;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEffect)
};
