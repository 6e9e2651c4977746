#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>

#include "engine/LockFreeQueue.h"

namespace juce { class Component; }

class MidiParam;
class MySharedData;
class ParameterValueObject;

/** One link from a modulator to the parameter it moves, stored as "link" with "paramIndex" and
    "scalar". A link whose scalar is 0 or whose target is gone does nothing. */
struct ModLink
{
    ModLink() = default;
    ModLink (MidiParam* targetToUse, float scalarToUse = 1.0f);

    juce::WeakReference<MidiParam> target;
    float scalar = 1.0f;
};

/**
    The base of every modulator: once per block it fills its output from its generator and moves
    the parameters it is linked to. Everything that advances from block to block lives in a
    ModState that the owner hands in, so one modulator object can serve several states.

    By itself it is the blank modulator (type 0, "MOD") and the MIDI modulator (type 7): neither
    writes any output. The kinds derive from it and are built through createOfType.
*/
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    enum ModType { MOD = 0, LFO, ENV, ADSR, SEQ, META, CURVE, MIDI, AUDIO };

    /** Everything of a modulator that runs on from block to block. Its arrays are reserved at
        creation so that blocks of up to maxBlockSize samples never allocate on the audio thread. */
    struct ModState : public juce::ReferenceCountedObject
    {
        static constexpr int maxBlockSize = 8192;

        ModState()
        {
            input.ensureStorageAllocated (maxBlockSize);
            output.ensureStorageAllocated (maxBlockSize);
        }

        juce::int64 sampleCounter = 0;
        bool publish = true;
        float inputLevel = 0.0f;
        juce::Array<float> input, output;
        int numSamples = 0;
        float position = 0.0f;
        int stage = 0;
        bool active = false;
        float releaseLevel = 0.0f;
        float phase = 0.0f;
        float heldTarget = 0.0f;
        float holdCounter = 0.0f;

        /** What the editors show of the state. The fields above belong to the thread that runs
            the state; that thread stores these as each block ends (publishShown), and any thread
            reads them. */
        struct Shown
        {
            std::atomic<int> stage { 0 };
            std::atomic<float> position { 0.0f }, level { 0.0f }, inputLevel { 0.0f }, phase { 0.0f }, heldTarget { 0.0f };
        };

        Shown shown;

        /** Stores what the editors show (on the thread that runs the state). */
        void publishShown() noexcept
        {
            constexpr auto order = std::memory_order_relaxed;
            shown.stage.store (stage, order);
            shown.position.store (position, order);
            shown.level.store (getLastValue(), order);
            shown.inputLevel.store (inputLevel, order);
            shown.phase.store (phase, order);
            shown.heldTarget.store (heldTarget, order);
        }

        /** The value the block ends on: the last one of the block's samples (0 when none). An
            output left longer by an earlier, longer block does not count beyond this block. */
        float getLastValue() const noexcept
        {
            const int n = numSamples > 0 ? juce::jmin (numSamples, output.size()) : output.size();
            return n > 0 ? output.getUnchecked (n - 1) : 0.0f;
        }

        using Ptr = juce::ReferenceCountedObjectPtr<ModState>;
    };

    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    static constexpr int valueQueueSize = 100;
    static constexpr int historySize = 70;

    /** Links are appended while the audio thread may walk them; this many never reallocate. */
    static constexpr int reservedLinks = 64;

    AutoMod();
    ~AutoMod() override;

    //==============================================================================
    /** Makes the state current when it is not, then retriggers. */
    virtual void trigger (ModState* state, bool hard);
    virtual void retrigger (bool hard)                      { juce::ignoreUnused (hard); }

    /** Fills the state's output for state.numSamples samples; the base writes nothing. */
    virtual void process (ModState& state)                  { juce::ignoreUnused (state); }

    /** The base drops every link: the session loader adds the stored ones after this call. */
    virtual void loadState (juce::ValueTree tree);
    virtual void saveState (juce::ValueTree tree)           { juce::ignoreUnused (tree); }

    /** A new editor panel for this modulator, owned by the caller; the base gives the blank
        modulator's type chooser. */
    virtual juce::Component* createEditor();

    //==============================================================================
    /** A new modulator of a type: the blank one for 0, a plain type-7 one for 7, the kind's class
        for the others; null for a type without a class in this program. */
    static Ptr createOfType (int type);

    /** "MOD", "LFO", ... for types 0 to 8; "MOD" for any other value. */
    static juce::String getTypeName (int type);
    juce::String getDisplayName() const;

    int getType() const noexcept                            { return type; }

    /** Stores the type; a change message only when it differs. */
    void setType (int newType);

    /** The look-and-feel's icon of the type; empty for an unknown type. */
    juce::Path getTypeIcon() const;

    void addState (ModState* state);
    void removeState (ModState* state);
    ModState::Ptr getCurrentState() const;
    int getNumAttachedStates() const;

    /** Called by every kind at the end of process (audio thread): stores what the editors show
        of the state, and queues the block's last value for them unless an editor holds the
        states lock. */
    void publishValue (ModState& state);

    /** Moves what the audio thread queued into the display history (message thread); returns the
        number of values taken. */
    int pullHistory();

    /** The display history, oldest first. */
    juce::Array<float> getHistory() const;

    /** The value of the last block published (any thread). */
    float getLastValue() const noexcept                     { return lastPublishedValue.load (std::memory_order_relaxed); }

    //==============================================================================
    // Links. The audio thread walks them only while it holds linksLock, which it never waits for
    // (see InternalPlugin::processMods); every change below takes the lock, so a link is never
    // read while it is being removed and the array is never read while it grows.

    /** Appends a link (scalar 1 unless given). */
    void addLink (MidiParam* target, float scalar = 1.0f);

    /** Forgets every link. */
    void clearLinks();

    bool hasLinkTo (const MidiParam* param) const;

    /** The first link whose target is alive and has that value object; -1 when none. */
    int findLink (const ParameterValueObject* valueObject) const;

    /** Sets a link's amount; false when the index is outside the links. */
    bool setLinkScalar (int index, float scalar);

    /** Removes a link; false when the index is outside the links. */
    bool removeLink (int index);

    /** A copy of the links, for editors and the session writer. */
    juce::Array<ModLink> getLinks() const;

    /** Whether the audio thread holds linksLock for the block it is running (audio thread only). */
    bool audioHoldsLinks = false;
    juce::CriticalSection linksLock;

    MidiParam* getSyncParam() const noexcept                { return sync.get(); }
    MidiParam* getRangeParam() const noexcept               { return range.get(); }
    MidiParam* getLoopModeParam() const noexcept            { return loopMode.get(); }

    //==============================================================================
    /** Switched by the tile on the message thread, read by the audio thread. */
    std::atomic<bool> enabled { true };
    juce::Colour colour;
    LockFreeQueue valueQueue { valueQueueSize };
    juce::Array<float> historyRing;
    int historyWritePos = 0;
    juce::String displayName;
    juce::Array<ModLink> links;

protected:
    /** Gives the modulator a state of its own, current until the processor's states take over. */
    void createOwnState();

    juce::CriticalSection statesLock;
    juce::ReferenceCountedArray<ModState> attachedStates;
    ModState::Ptr currentState;

    // The state createOwnState made, held for the modulator's life: the audio thread moves
    // currentState to the state it runs, and must not be the one that frees this.
    ModState::Ptr ownState;
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<MidiParam> sync, range, loopMode;
    int type = MOD;
    std::atomic<float> lastPublishedValue { 0.0f };

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE (AutoMod)
};
