#pragma once

#include "modulation/AutoMod.h"
#include <juce_events/juce_events.h>

/**
    The step sequence modulator (type 4, "SEQ"): plays a table of values over a loop of "Length"
    measures, running from its own sample count or locked to the host position ("Sync").

    The table is split into "Steps" equal steps. The first entry of a step holds the step's value;
    the entries inside it are regenerated as a transition ("Shape", "Skew") from that value towards
    a destination ("Dest") scaled by "Amt". The sequence panel draws step values with setValueAt.
*/
class SeqMod : public AutoMod,
               public juce::ChangeListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SeqMod>;

    static constexpr int defaultTableSize = 128;

    SeqMod();
    ~SeqMod() override;

    //==============================================================================
    void process (ModState& state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override;

    //==============================================================================
    /** The table index where the step holding the phase starts (0 for an empty table). */
    int stepIndexOf (float phase) const;

    /** Writes a step value as the panel draws (with drawInterpolate, also the steps passed over
        since the previous write), then regenerates. */
    void setValueAt (float phase, float value);

    void setDrawInterpolate (bool shouldInterpolate);
    bool getDrawInterpolate() const noexcept                { return drawInterpolate; }

    /** Sets every entry of the table. */
    void fill (float value);

    /** The interpolated table value at a phase, -1..1, for drawing. */
    float getValueAt (float phase) const;

    /** The phase of the current state, for the panel's play position. */
    float getPhase() const;

    /** The phase a state is at: from the host position when synced, else from its sample count. */
    float phaseOf (const ModState& state) const;

    /** Rebuilds the entries inside each step from the step values and the shape parameters. */
    void regenerate();

    int getTableSize() const;
    float getEntry (int index) const;
    juce::Array<float> getTable() const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    MidiParam* getStepsParam() const noexcept               { return steps.get(); }
    MidiParam* getShapeParam() const noexcept               { return shape.get(); }
    MidiParam* getSkewParam() const noexcept                { return skew.get(); }
    MidiParam* getDestParam() const noexcept                { return dest.get(); }
    MidiParam* getAmtParam() const noexcept                 { return amt.get(); }
    MidiParam* getLengthParam() const noexcept              { return length.get(); }

    //==============================================================================
    juce::Array<float> autoData;
    bool drawInterpolate = false;
    int lastDrawIndex = -1;
    juce::CriticalSection tableLock;
    int shapeMode = 1, destMode = 1;

private:
    int stepIndexOfLocked (double phase) const;
    float readTable (double phase) const;
    void listenToParameters();

    std::unique_ptr<MidiParam> steps, shape, skew, dest, amt, length;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SeqMod)
    JUCE_DECLARE_NON_COPYABLE (SeqMod)
};
