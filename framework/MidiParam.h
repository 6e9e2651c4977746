#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

#include "framework/MidiLearner.h"
#include "framework/ParameterValueObject.h"

/**
    The program's parameter.

    At once a ranged host parameter (the host sees a normalised 0..1 value), a MIDI and key learner,
    and one face of a shared ParameterValueObject that holds the value, its ranges, quantisation
    and modulation. Parameters that share a value object move together; MIDI learned on a linked
    copy is kept once, on the master processor's parameter that shares the value.

    Values in the parameter's own units are set with setValueInUnits; normalised values with
    setNormalisedValue. The host form setValue (float) is reachable only through
    juce::AudioProcessorParameter, so a direct call cannot mistake units for a normalised value.
*/
class MidiParam : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Value::Listener,
                  private juce::Timer
{
public:
    MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range);
    MidiParam (const juce::String& paramName, MidiParam* shareWith);
    explicit MidiParam (MidiParam* shareWith);
    ~MidiParam() override;

    //==============================================================================
    // Host parameter
    float getValue() const override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    using MidiLearner::getName;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isOrientationInverted() const override             { return invertedOrientation; }
    bool isMetaParameter() const override                   { return metaParameter; }
    juce::String getCurrentValueAsText() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    //==============================================================================
    /** The core setter. v is normalised as the host sees it (before inversion); time is the sample
        position of the MIDI event that caused the change, 0 otherwise. */
    void setNormalisedValue (float v, bool notifyHost, double time = 0.0);

    /** Sets the value in the parameter's own units (listeners and host are told unless notifyHost is false). */
    void setValueInUnits (float valueInUnits, bool notifyHost = true);

    float getCurrentValue() const;
    float getNormalisedValue() const;
    float skewNormalised (float x) const;

    void setRange (float min, float max);
    void setCurrentRange (float min, float max);
    void setSkew (double skew);
    void setSkewForCentre (double centre);
    void setDefaultValue (float value, bool isNormalised);
    void setUnits (const juce::String& units);
    juce::String getUnits() const;

    void setQuantization (int type);
    void setPitchQuantization (int mask);
    void setBaseKey (int key);
    void setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey = 0, bool baseKeySelectable = false);

    juce::NormalisableRange<float> getMaxRange() const;
    juce::NormalisableRange<float> getCurrentRange() const;

    ParameterValueObject* getValueObject() const noexcept   { return valueObject.get(); }
    void setValueObject (ParameterValueObject* newValueObject, bool push);
    void linkTo (MidiParam* other, bool copyName, bool push);

    void setActive (bool shouldBeActive);
    bool isInGesture() const;
    bool isInGestureOrActive() const;
    bool isModulated() const;
    float getModulationAmount() const;
    void setBlockModulation (float offset);

    void beginGesture();
    void endGesture();

    /** Applies a press or release of a computer key; true when the key belongs to this parameter. */
    bool handleMappedKey (const juce::KeyPress& key, bool isDown);

    /** A toggle (or, when momentary, a trigger that is on while held) over 0..1 with whole values. */
    void makeSwitch (bool momentary);

    /** Names the controls show instead of numbers; mode non-zero when each name stands for a value. */
    void setValueNames (const juce::StringArray& names, int mode);
    const juce::StringArray& getValueNames() const noexcept { return valueNames; }
    int getValueNameMode() const noexcept                   { return valueNameMode; }

    void setIdentifierFromName (const juce::String& paramName);
    MidiParam* getMasterParam() const                       { return readMasterLink(); }

    /** Finds the master processor's parameter that shares this value object (run after every
        setValueObject; call again once a processor has been marked master). */
    void updateMasterParam();

    /** Host index of this parameter, -1 while no processor lists it. */
    int getHostIndex() const                                { return getParameterIndex(); }

    //==============================================================================
    // State (sessions, presets and the settings file)
    void saveState (juce::ValueTree parent);
    void loadState (juce::ValueTree parent);
    void saveSettings (juce::ValueTree settings);
    void loadSettings (juce::ValueTree settings);

    //==============================================================================
    // Learn overrides, forwarded to the master parameter when there is one.
    bool hasTriggers() override;
    bool isKeyLearning() override;
    void setKeyLearning (bool shouldLearnKey) override;
    juce::KeyPress getMappedKey() override;
    void setMappedKey (const juce::KeyPress& key) override;
    juce::OwnedArray<MidiMapEntry>& getMapEntries() override;
    void addMapEntry (const MidiMapEntry& entry) override;
    using MidiLearner::addMapEntry;
    void handleMidiValue (float value, double time) override;
    int getMidiValue() override;
    void clearTriggers() override;

    void valueObjectChanged (ParameterValueObject* source) override;
    void valueChanged (juce::Value& value) override;

    //==============================================================================
    /** Lets parameters send host change gestures directly. Switched off for hosts (Bitwig Studio)
        that want the end of a gesture only after changes have settled for endGestureDelayMs. */
    static std::atomic<bool> directGestures;
    static constexpr int endGestureDelayMs = 100;
    static constexpr int endGestureCheckMs = 10;

    /** How long a value object a link replaced is kept: far beyond any one use of it on the audio
        thread. */
    static constexpr juce::uint32 keepReplacedValueMs = 2000;

    //==============================================================================
    /** Written on each value change: "value" holds the normalised value the host sees. */
    juce::ValueTree parameterState { "paramState" };

    bool metaParameter = false;
    juce::Colour modulationColour { 0xffffffff };
    bool isMaster = false;          // belongs to the master processor's list
    int saveMode = 0;               // 0 session, 1 session with a "session" node and settings, 2 settings only
    juce::String extraText;         // copied by linkTo; shown before a value by some controls
    int buttonMode = 0;             // 0 continuous, 1 toggle, 2 momentary
    std::function<void()> onChange; // called after every effective change
    /** Called with onChange, with the new normalised value and the sample position of the MIDI
        event that caused the change within its block (0 for the host and the editor). */
    std::function<void (float normalisedValue, double samplePosition)> onTimedChange;

    // Set by whichever thread moves the value (the editor, a host, MIDI on the audio thread) and
    // read on the audio thread.
    std::atomic<int> lastSetTime { -1 };
    float lastRequestedValue = -1.0f;

protected:
    MidiLearner* getLearnOwner() override;

private:
    void setValue (float newValue) override;   // host form; see the class comment
    void timerCallback() override;

    void attachToValueObject();
    void detachFromValueObject();
    MidiParam* forwardTarget() const;
    MidiParam* readMasterLink() const;
    void setMasterLink (MidiParam* next);
    MidiParam* findMasterParam() const;
    float toHostView (float storedNormalised) const         { return invertedOrientation ? 1.0f - storedNormalised : storedNormalised; }
    void recomputeFromNormalised (float hostView, bool notifyHost);
    bool hasHostIndex() const                               { return getParameterIndex() >= 0; }

    /** The shared value, which the audio thread reads while a link made from a control's menu may
        swap it on the message thread: the pointer is atomic, and an object it replaced is kept at
        least keepReplacedValueMs (it goes at a later link, or with the parameter), so code on the
        audio thread still holding it never finds it freed. */
    class SharedValue
    {
    public:
        explicit SharedValue (ParameterValueObject* initial)    { *this = initial; }

        ParameterValueObject* get() const noexcept              { return current.load (std::memory_order_acquire); }
        ParameterValueObject* operator->() const noexcept       { return get(); }

        /** Called where parameters are linked (the message thread, a session loader), never on
            the audio thread. */
        SharedValue& operator= (ParameterValueObject* next);

    private:
        struct Replaced
        {
            ParameterValueObject::Ptr object;
            juce::uint32 time;
        };

        ParameterValueObject::Ptr owned;
        std::vector<Replaced> replaced;
        std::atomic<ParameterValueObject*> current { nullptr };

        JUCE_DECLARE_NON_COPYABLE (SharedValue)
    };

    SharedValue valueObject;
    juce::StringArray valueNames;
    int valueNameMode = 0;

    // The link MIDI learn follows, also on the audio thread; written on the message thread under
    // masterLinkLock, which is held only for the pointer's swap.
    juce::WeakReference<MidiParam> masterParam;
    mutable juce::SpinLock masterLinkLock;
    bool hostGestureOpen = false;   // a delayed-gesture bracket is open towards the host

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiParam)
};
