#pragma once

#include "modulation/AutoMod.h"
#include <juce_events/juce_events.h>
#include <atomic>

/**
    The gated attack-decay-sustain-release envelope (type 3, "ADSR"), with a bending slope per
    ramp. In a processor's modulator list the gate follows each block's input level against
    triggerLevel; a sample player owns one as its amplitude envelope and drives it through
    setSampleRate, noteOff, reset and decayEnabled.

    Stage lengths are in milliseconds, or in measures when a stage parameter has the units "meas".
*/
class ADSRMod : public AutoMod,
                public juce::ChangeListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ADSRMod>;

    enum Stage { idle = 0, attack, decay, sustain, release };

    ADSRMod();
    ~ADSRMod() override;

    //==============================================================================
    void trigger (ModState* state, bool hard) override;
    void retrigger (bool hard) override;
    void process (ModState& state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override;

    //==============================================================================
    /** Opens the gate on the state (the current one when null): hard from 0, soft from the
        level the envelope is at, so a retrigger does not jump. */
    void startAttack (bool hard, ModState* state = nullptr);

    /** Closes the gate of the current state: with a tail into the release, else silent at once. */
    void noteOff (bool withTail);

    /** Silences the current state and returns it to idle. */
    void reset();

    /** The current state's level as its last block (or gate change) left it, 0..1; any thread. */
    float getCurrentLevel() const;

    /** Fixes the rate the envelope advances at (the sample player's). Until it is called the
        envelope follows the processing rate of the shared data, so a modulator-list envelope keeps
        its times on an oversampled master. Ignored unless rate > 0. */
    void setSampleRate (int rate);

    /** The rate the envelope advances at: the one set, else the processing rate, else 44100. */
    float getEffectiveSampleRate() const;

    /** Recomputes attackMs, decayMs, releaseMs and sustainLevel from the parameters. */
    void updateStageLengths();

    /** The time into the attack (or release) whose envelope value is the state's current output. */
    float positionForLevel (const ModState& state) const;

    /** The ramp values of the stages at a position in milliseconds. */
    float attackValueAt (float positionMs) const;
    float decayValueAt (float positionMs) const;
    float releaseValueAt (float positionMs, float fromLevel) const;

    /** B(x, s) = 2s x (1 - x) + x^2 over x clamped to 0..1: a straight line at s = 0.5. */
    static float ramp (float x, float slope) noexcept;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    MidiParam* getAttackParam() const noexcept              { return attackParam.get(); }
    MidiParam* getDecayParam() const noexcept               { return decayParam.get(); }
    MidiParam* getSustainParam() const noexcept             { return sustainParam.get(); }
    MidiParam* getReleaseParam() const noexcept             { return releaseParam.get(); }
    MidiParam* getAttackSlopeParam() const noexcept         { return attackSlopeParam.get(); }
    MidiParam* getDecaySlopeParam() const noexcept          { return decaySlopeParam.get(); }
    MidiParam* getReleaseSlopeParam() const noexcept        { return releaseSlopeParam.get(); }

    //==============================================================================
    // Recomputed by the audio thread every block and by the message and load threads when the
    // parameters change, so each is stored whole.
    std::atomic<float> attackMs { 1000.0f }, decayMs { 1000.0f }, releaseMs { 1000.0f };
    std::atomic<float> lastInputLevel { 0.0f };     // written by the audio thread, shown by the panel's meter
    std::atomic<float> triggerLevel { 0.5f };       // set from the panel, read by the audio thread
    std::atomic<float> sustainLevel { 0.5f };
    std::atomic<float> sampleRate { 44100.0f };     // set by a host's prepare, read by parameter changes
    std::atomic<bool> decayEnabled { true };        // set by the sample player's play mode, read by the audio thread

private:
    static float currentValueOf (const ModState& state) noexcept   { return state.getLastValue(); }
    static void setCurrentValue (ModState& state, float value);
    float stageLength (const MidiParam& param, float current) const;
    void listenToParameters();
    void computeStageLengths();

    std::unique_ptr<MidiParam> attackParam, decayParam, sustainParam, releaseParam,
                               attackSlopeParam, decaySlopeParam, releaseSlopeParam;
    std::atomic<bool> sampleRateFixed { false };
    juce::SpinLock stageLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ADSRMod)
    JUCE_DECLARE_NON_COPYABLE (ADSRMod)
};
