#pragma once

#include "modulation/AutoMod.h"
#include "modulation/WaveGenerator.h"

/**
    The LFO (type 1): advances a phase at "Freq" (hertz, or measures per cycle once the parameter
    is switched to tempo units), reads its WaveGenerator's wave there and scales it by "Amp":
    bipolar output spans +-0.5 * Amp, unipolar 0..Amp. With "Sync" on, each block starts at the
    phase the host's song position gives. The running phase lives in the state.
*/
class WaveGenMod : public AutoMod
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveGenMod>;

    WaveGenMod();
    ~WaveGenMod() override;

    void process (ModState& state) override;

    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override;

    /** Hands the generator its phase increment for the current rate and tempo. */
    void updateFrequency();

    /** The oscillator frequency in hertz: "Freq" itself, or, in tempo units, one cycle per that
        many measures at the play head's tempo and time signature. */
    float getFrequencyHz() const;

    WaveGenerator* getGenerator() const noexcept            { return generator.get(); }

    MidiParam* getFreqParam() const noexcept                { return freq.get(); }
    MidiParam* getAmpParam() const noexcept                 { return amp.get(); }
    MidiParam* getOffsetParam() const noexcept              { return offset.get(); }
    MidiParam* getPhaseParam() const noexcept               { return phase.get(); }
    MidiParam* getSkewParam() const noexcept                { return skew.get(); }

private:
    WaveGenerator::Ptr generator;
    std::unique_ptr<MidiParam> freq, amp, offset, phase, skew;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveGenMod)
    JUCE_DECLARE_NON_COPYABLE (WaveGenMod)
};
