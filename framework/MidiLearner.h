#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

/** One learned MIDI trigger of a parameter. */
struct MidiMapEntry
{
    MidiMapEntry() = default;

    /** Used when learning: the message as it arrived, from the named device ("" for none). */
    MidiMapEntry (const juce::MidiMessage& message, const juce::String& deviceName);

    /** Used by the controls: takes the device's name; a controller value of 3 or below counts as 0. */
    MidiMapEntry (const juce::MidiMessage& message, const juce::MidiInput* inputDevice);

    /** Equality used when a stored map is loaded: same size, same note (channel and number) or
        same first two bytes, and this entry's device empty or equal to the other's. */
    bool isEqualTo (const MidiMapEntry& other) const;

    /** True when an incoming message drives this entry: the note on/off of its key on its channel,
        or its controller number on its channel. */
    bool matches (const juce::MidiMessage& incoming) const;

    /** "NoteOn", "Control", "Program", "PitchWheel" or "". */
    static juce::String getTypeName (const juce::MidiMessage& message);

    /** The value stored with an entry: controller value 0..127, note-on velocity 0..1, program
        number, pitch-wheel position / 16129, else 0. */
    static float getStoredValue (const juce::MidiMessage& message);

    juce::String device;
    juce::MidiMessage message;
    int deviceMode = 0;
    float value = 0.0f;
    float lastValue = -1.0f;    // last matching value, written by the audio thread
    bool fine = false;          // adds a fine step to the parameter's coarse 1/127 position
};

/** The glow a control draws around itself while its parameter is driven by MIDI. */
class MidiGlowEffect : public juce::GlowEffect
{
public:
    void applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha) override;

    float radius = 2.0f;
    juce::Colour colour { 0x00000000 };
};

/**
    MIDI and computer-key triggers of one parameter.

    The user asks the parameter to learn; the next note or controller that reaches its processor
    becomes a map entry, and every later matching message sets the parameter. The map lives in
    the processor's settings (the learner tree), not in the host session.

    MidiParam derives from this and forwards the learn data to its master parameter, so linked
    copies share one map. Learning on the audio thread only hands the message over; the entry is
    made and announced on the message thread, so the audio thread neither allocates nor waits.
*/
class MidiLearner : public juce::ChangeBroadcaster,
                    private juce::AsyncUpdater
{
public:
    MidiLearner();
    ~MidiLearner() override;

    //==============================================================================
    virtual bool hasTriggers();
    virtual bool isKeyLearning();
    virtual void setKeyLearning (bool shouldLearnKey);
    virtual juce::KeyPress getMappedKey();
    virtual void setMappedKey (const juce::KeyPress& key);
    virtual juce::OwnedArray<MidiMapEntry>& getMapEntries();
    virtual void addMapEntry (const MidiMapEntry& entry);
    virtual void handleMidiValue (float value, double time);
    virtual int getMidiValue();
    virtual void clearTriggers();

    /** Takes ownership of the entry (the controls' form). */
    void addMapEntry (MidiMapEntry* entryToOwn);

    /** Same as clearTriggers / hasTriggers (forwarded to a master parameter, if any). */
    void clearMappings()                                    { clearTriggers(); }
    bool hasMapping()                                       { return hasTriggers(); }

    //==============================================================================
    /** Display name := name; when it is not empty the host name takes it too (if still empty or
        when forced) and a still-unset identifier is made from it. */
    void setName (const juce::String& name, bool force = false);
    juce::String getName() const                            { return displayName; }
    juce::String getHostName() const                        { return hostName; }
    const juce::String& getIdentifier() const noexcept      { return identifier; }

    /** The name of this parameter's nodes in settings and sessions ("invalid" for an empty identifier). */
    juce::Identifier getNodeName() const;

    bool isLearning() const noexcept                        { return learning.load(); }
    void startLearning();

    void setInverted (bool shouldBeInverted) noexcept       { invertedOrientation = shouldBeInverted; }
    void setOrientationInverted (bool shouldBeInverted) noexcept { invertedOrientation = shouldBeInverted; }
    bool isInverted() const noexcept                        { return invertedOrientation; }

    /** Learns from or follows the block's MIDI (audio thread). An empty device name meets every
        entry; a named device only the entries learned from it. True when a message set the value. */
    bool processMidi (juce::MidiBuffer& midi, juce::MidiBuffer& unused, const juce::String& deviceName, float currentValue);
    bool processMidi (juce::MidiBuffer& midi, const juce::String& deviceName, float currentValue);

    void setFine (const juce::MidiMessage& message, bool fine);
    void loadMidiMap (juce::ValueTree node);

    /** While learning re-shows the waiting notice; with the right button down shows the learn
        menu at the target. True when the press was taken. */
    bool showLearnMenu (juce::Component* target);
    juce::PopupMenu buildLearnMenu();
    void handleLearnMenuResult (int result);

    juce::ValueTree getLearnerTree() const                  { return learnerTree; }
    const juce::StringArray& getDeviceNames() const noexcept { return deviceNames; }
    float getLastMidiValue() const noexcept                 { return lastMidiValue; }
    double getLastMidiTime() const noexcept                 { return lastMidiTime; }

    MidiGlowEffect glow;

    //==============================================================================
    /** Where learn notifications go (default: showNotification). Called on the message thread. */
    static void setNotificationHandler (std::function<void (const juce::String&)> handler);
    static void notify (const juce::String& text);

    static constexpr int addMidiTriggerItem = 221;
    static constexpr int clearTriggersItem = 222;
    static constexpr int addKeyTriggerItem = 223;
    static constexpr int mappedKeyItem = 9999;

protected:
    /** The learner whose map and lock hold this learner's entries (a master parameter, or itself). */
    virtual MidiLearner* getLearnOwner()                    { return this; }

    std::atomic<bool> learning { false };
    bool keyLearning = false;
    juce::KeyPress mappedKey;
    double lastMidiTime = 0.0;
    juce::OwnedArray<MidiMapEntry> mapEntries;
    juce::StringArray deviceNames;
    float lastMidiValue = -1.0f;
    juce::String identifier { "none" };
    juce::ValueTree learnerTree { "settings" };
    juce::String displayName, hostName;
    // Read by the host's state and value calls on their own threads while settings load here.
    std::atomic<bool> invertedOrientation { false };

    /** Guards mapEntries: the message thread edits under it, the audio thread only try-locks. */
    juce::CriticalSection entryLock;

private:
    void handleAsyncUpdate() override;
    void writeEntryToTree (const MidiMapEntry& entry);

    // The message learned on the audio thread, waiting for the message thread.
    juce::MidiMessage pendingMessage;
    juce::String pendingDevice;
    std::atomic<bool> pendingLearn { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearner)
};
