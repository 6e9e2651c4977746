#pragma once

#include "modulation/AutoMod.h"
#include "modulation/Curve.h"
#include <juce_events/juce_events.h>

/**
    The curve modulator (type 6, "CURVE"): plays a user-drawn Curve over "Length" measures, either
    looping with the song ("Loop Mode" on) or as a one-shot that starts when the input level rises
    above triggerLevel and then holds the curve's end value until the level falls and rises again.
    "Range" on maps the curve's 0..1 to -1..1.
*/
class CurveMod : public AutoMod,
                 public juce::ChangeListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CurveMod>;

    enum Stage { idle = 0, running, finished };

    CurveMod();
    ~CurveMod() override;

    //==============================================================================
    /** Adopts the state; a one-shot also restarts from the beginning. */
    void trigger (ModState* state, bool hard) override;
    void retrigger (bool hard) override;
    void process (ModState& state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override;

    //==============================================================================
    /** The length of one pass in milliseconds at the play head's tempo and metre. */
    float getDurationMs() const;

    /** Where a state is in the curve, 0..1 (see the class comment for the three modes). */
    float phaseOf (const ModState& state) const;

    /** The phase of the current state, for the panel's play position. */
    float getPhase() const;

    /** The output for a curve value: itself, or 2c - 1 with "Range" on. */
    float mapValue (float curveValue) const;

    bool isLooping() const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    MidiParam* getLengthParam() const noexcept              { return length.get(); }
    Curve& getCurve() noexcept                              { return curve; }

    //==============================================================================
    float lastInputLevel = 0.0f;
    float triggerLevel = 0.5f;

private:
    void listenToSources();

    std::unique_ptr<MidiParam> length;
    Curve curve;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CurveMod)
    JUCE_DECLARE_NON_COPYABLE (CurveMod)
};
