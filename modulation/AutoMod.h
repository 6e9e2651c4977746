#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

class MidiParam;

/** One link from a modulator to the parameter it moves. */
struct ModLink
{
    juce::WeakReference<MidiParam> target;
    float amount = 0.0f;
};

/**
    The base of every modulator: once per block it fills its output from its generator and moves
    the parameters it is linked to. Everything that advances from block to block lives in a
    ModState that the owner hands in, so the modulator object itself stays shareable.

    This is the blank modulator (type 0, "MOD"); the kinds derive from it.
*/
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    enum ModType { MOD = 0, LFO, ENV, ADSR, SEQ, META, CURVE, MIDI, AUDIO };

    struct ModState : public juce::ReferenceCountedObject
    {
        ModState()
        {
            input.ensureStorageAllocated (8192);
            output.ensureStorageAllocated (8192);
        }

        juce::int64 sampleCounter = 0;
        bool publish = true;
        float inputLevel = 0.0f;
        juce::Array<float> input, output;
        int numSamples = 0;
        float value = 0.0f;

        using Ptr = juce::ReferenceCountedObjectPtr<ModState>;
    };

    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    AutoMod() = default;
    ~AutoMod() override { masterReference.clear(); }

    virtual void trigger (ModState&) {}
    virtual void retrigger() {}
    /** Fills the state's output for state.numSamples samples. The blank modulator produces nothing. */
    virtual void process (ModState& state) { state.value = 0.0f; }
    virtual void loadState (juce::ValueTree tree)  { juce::ignoreUnused (tree); }
    virtual void saveState (juce::ValueTree tree)  { juce::ignoreUnused (tree); }

    static juce::String getTypeName (int type)
    {
        static const char* names[] = { "MOD", "LFO", "ENV", "ADSR", "SEQ", "META", "CURVE", "MIDI", "AUDIO" };
        return juce::isPositiveAndBelow (type, 9) ? names[type] : "MOD";
    }

    int getType() const noexcept                 { return type; }
    void setType (int newType) noexcept          { type = newType; }

    void addState (ModState* s)
    {
        const juce::ScopedLock sl (statesLock);
        attachedStates.addIfNotAlreadyThere (s);
        if (currentState == nullptr)
            currentState = s;
    }

    void removeState (ModState* s)
    {
        const juce::ScopedLock sl (statesLock);
        attachedStates.removeObject (s);
        if (currentState == s)
            currentState = attachedStates.getFirst();
    }

    bool enabled = true;
    juce::Colour colour;
    juce::String displayName;
    juce::Array<ModLink> links;

protected:
    juce::CriticalSection statesLock;
    juce::ReferenceCountedArray<ModState> attachedStates;
    ModState::Ptr currentState;
    int type = MOD;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE (AutoMod)
};
