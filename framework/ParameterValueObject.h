#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/**
    The value model behind every MidiParam.

    A MidiParam is only the host-visible face of a parameter; this object holds what the parameter
    is: its value, its normalised position, three alternative range sets (unquantised, tempo in
    measures, pitch in semitones) with quantisation, the modulation of the current audio block, the
    gesture and active flags and the drawing attributes. Linked parameters share one value object
    and therefore move together.

    Always created on the heap: it carries a per-sample modulation block of maxBlockSize values.
    Nothing here locks. The value, its normalised position and the block modulation are written by
    the audio thread, the load thread and the message thread and read by hosts on any thread, so
    each is stored whole (atomically), as are the gesture counter, the published modulation amount
    and the two peaks. Ranges and the other fields belong to set-up, loading and the editors.
*/
class ParameterValueObject : public juce::ReferenceCountedObject,
                             public juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;

    /** Per-sample buffers hold this many values; longer blocks only get their first ones. */
    static constexpr int maxBlockSize = 8192;
    static constexpr int historySize = 64;

    enum RangeSetIndex { unquantisedSet = 0, tempoSet = 1, pitchSet = 2 };

    /** One of the three alternative ranges of a value. */
    struct RangeSet
    {
        bool enabled = false;
        juce::NormalisableRange<float> maxRange;       // what the host normalisation uses
        juce::NormalisableRange<float> currentRange;   // a user-narrowed window inside maxRange
        int baseKey = 0;                               // pitch set only: where the scale mask starts
        bool baseKeySelectable = false;                // pitch set only
        juce::String units;
        float defaultValue = 0.0f;                     // normalised 0..1
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void valueObjectChanged (ParameterValueObject* source) = 0;
    };

    ParameterValueObject();
    ~ParameterValueObject() override;

    //==============================================================================
    float getValue() const noexcept                         { return value; }

    /** Stores a value in the units of the active range set; listeners are told at once, on the
        calling thread, when notify is true. Storing the value already held does nothing. */
    void setValue (float newValue, bool notify);

    const juce::NormalisableRange<float>& getMaxRange() const noexcept      { return rangeSets[activeRangeSet].maxRange; }
    const juce::NormalisableRange<float>& getCurrentRange() const noexcept  { return rangeSets[activeRangeSet].currentRange; }
    juce::NormalisableRange<float>& getMaxRange() noexcept                  { return rangeSets[activeRangeSet].maxRange; }
    juce::NormalisableRange<float>& getCurrentRange() noexcept              { return rangeSets[activeRangeSet].currentRange; }

    void setRange (float min, float max);
    void setCurrentRange (float min, float max);
    void resetCurrentRange();
    void setSkew (double skew);
    void setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable);

    /** The default of the set chosen by the quantisation fields (tempo, else unquantised when no
        pitch mask, else pitch). */
    float getDefaultValue() const noexcept;
    void setDefaultValue (float newDefault, bool isNormalised);

    void setQuantization (int type);
    void setPitchQuantization (int mask);
    void setBaseKey (int key);
    float snapValue (float x) const;

    /** The tempo snap of a value in measures (type 0 or unknown types give |a|). */
    static float tempoSnap (float a, int type);
    /** Raises a pitch to the next degree of a 12-bit scale mask starting at baseKey. */
    static float pitchSnap (float x, int mask, int baseKey);

    const juce::String& getUnits() const noexcept           { return units; }
    void setUnits (const juce::String& newUnits);

    void addListener (Listener* l);
    void removeListener (Listener* l);
    int getNumListeners() const noexcept                    { return listeners.size(); }
    const juce::Array<Listener*>& getListeners() const noexcept { return listeners; }

    void gestureStarted();
    bool isInGesture() const                                { return (bool) gesture.getValue(); }
    bool isActive() const                                   { return (bool) active.getValue(); }

    void setColour (juce::Colour c, bool exact);
    juce::Colour getColour() const noexcept                 { return colour.withAlpha (1.0f); }
    juce::Colour getColourValue (int index) const;

    void setIcon (const juce::Path& p)                      { icon = p; }
    void setOffIcon (const juce::Path& p)                   { offIcon = p; }
    void setAlternateIcon (const juce::Path& p)             { alternateIcon = p; }
    void setIcons (const juce::Path& on, const juce::Path& off) { icon = on; offIcon = off; }

    bool hasModLinks() const noexcept                       { return numModLinks > 0; }

    //==============================================================================
    // Modulation, driven once per block on the audio thread.

    /** Owners that want per-sample values (the strip's "Volume") switch this on; it allocates the
        per-sample buffers here, so the audio thread never has to. */
    void setPerSampleModulationEnabled (bool shouldBeEnabled);
    bool isPerSampleModulationEnabled() const noexcept      { return perSampleEnabled; }

    void preparePerSampleModulation (int numSamples);
    void computePerSampleValues (int numSamples);
    void resetModulation();
    void clearBlockModulation (int numSamples);
    void publishModulationAmount();

    /** True when computePerSampleValues filled the output buffer for the current block. */
    bool hasPerSampleOutput() const noexcept                { return perSampleEnabled && perSampleOutput != nullptr && computedThisBlock; }
    const float* getPerSampleOutput() const noexcept        { return perSampleOutput.get(); }
    float* getPerSampleInput() noexcept                     { return perSampleInput.get(); }
    int getPerSampleInputCapacity() const noexcept          { return perSampleInputCapacity; }

    void setBlockModulation (float offset) noexcept         { blockModulation = offset; }
    float takeModulationAccumulator() noexcept              { return modAccumulator.exchange (0.0f); }
    void addToModulationAccumulator (float amount) noexcept { modAccumulator.store (modAccumulator.load() + amount); }
    void clearPublishedModulation() noexcept                { publishedModulation.store (0.0f); }
    float getPublishedModulation() const noexcept           { return publishedModulation.load(); }

    void handleAsyncUpdate() override;

    //==============================================================================
    std::atomic<int> gestureCounter { 0 };
    int gestureCounterAtLastChange = 0;

    juce::Path icon, offIcon, alternateIcon;

    /** Colours for controls: [0] and [2] start white, [1] and [3] transparent black. setColour
        writes [3] (the colour) and [1] (the colour, or a faded copy). Held as ARGB ints. */
    juce::Value colourValues[4];
    juce::Colour colour { 0x00ffffff };
    juce::Colour audioRateColour { juce::Colours::yellow };

    juce::String units;
    int tempoQuantization = 0;
    int pitchMask = 1;
    bool isInteger = false;

    /** The base position as the host sees it before inversion, without modulation. */
    std::atomic<float> normalisedValue { 0.0f };
    bool equalSetSeen = false;

    /** The effective value in the units of the active set: base plus block modulation, snapped. */
    std::atomic<float> value { 0.0f };

    std::atomic<float> blockModulation { 0.0f };
    float perSampleModBlock[maxBlockSize] {};
    std::atomic<float> publishedModulation { 0.0f };
    std::atomic<float> modAccumulator { 0.0f };     // the audio thread adds to it; single writer
    int numModLinks = 0;

    bool perSampleEnabled = false;
    juce::HeapBlock<float> perSampleInput, perSampleOutput;
    int perSampleInputCapacity = 0, perSampleOutputCapacity = 0;
    bool computedThisBlock = false;
    bool perSampleInputWritten = false;

    std::atomic<float> peakMax { 0.0f }, peakMin { 0.0f };

    float history[historySize] {};
    int historyWriteIndex = 0;

    RangeSet rangeSets[3];
    int activeRangeSet = unquantisedSet;

    juce::Value gesture { juce::var (false) };
    juce::Value active { juce::var (true) };
    bool debug = false;
    bool recording = false;   // a step-sequence modulator is recording this value

    juce::uint32 lastChangeTime = 0;

private:
    int getDefaultSetIndex() const noexcept;
    void storeValue (float newValue);
    void notifyListeners();
    void clampIntoCurrentRange();

    juce::Array<Listener*> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParameterValueObject)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterValueObject)
};
