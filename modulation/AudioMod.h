#pragma once

#include "modulation/AutoMod.h"
#include "framework/InternalPlugin.h"

#include <atomic>

/**
    The audio-rate modulator (type 8, "AUDIO"): turns one of the processor's audio signals (its
    input or its sidechain) into a modulation signal sample by sample and adds it, scaled by
    "Depth" and each link's amount, straight into the per-sample modulation input of every linked
    parameter that takes per-sample values.

    Per sample the signal is optionally mapped to a decibel scale ("Log Mode"), rectified (base
    "Range" below 0.5), bent ("Skew"), held in tempo steps ("Step") and smoothed with separate rise
    and fall times ("Time", "Shape"). The block-rate run skips this kind; the processor's
    audio-rate pass calls processAudio right after the block-rate modulators.
*/
class AudioMod : public AutoMod
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AudioMod>;
    using AudioSource = InternalPlugin::AudioSourceInfo;

    /** The signal buffer's length; longer blocks move their targets over this many samples. */
    static constexpr int maxBlockSize = 8192;

    AudioMod();
    ~AudioMod() override;

    /** The work happens in processAudio; the block-rate run finds nothing to do here. */
    void process (ModState& state) override                 { juce::ignoreUnused (state); }

    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override;

    /** Copies the processor's sources and keeps the selected one within them (message thread). */
    void setAudioSources (juce::Array<AudioSource> newSources);
    const juce::Array<AudioSource>& getAudioSources() const noexcept { return sources; }

    int getSourceIndex() const noexcept                     { return sourceIndex.load(); }
    void setSourceIndex (int newIndex);

    /** Turns one block of the buffer into the modulation signal and adds it into the linked
        per-sample inputs (audio thread; never allocates). */
    void processAudio (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm);

    //==============================================================================
    MidiParam* getDepthParam() const noexcept               { return depth.get(); }
    MidiParam* getSkewParam() const noexcept                { return skew.get(); }
    MidiParam* getShapeParam() const noexcept               { return shape.get(); }
    MidiParam* getTimeParam() const noexcept                { return speed.get(); }
    MidiParam* getStepParam() const noexcept                { return step.get(); }
    MidiParam* getLogModeParam() const noexcept             { return logMode.get(); }

    /** The last processed block's signal before "Depth" (first min(n, maxBlockSize) values). */
    const float* getSignal() const noexcept                 { return signal; }
    float getPreviousOutput() const noexcept                { return previousOutput; }

    /** Meter values of the last block; the panel reads them without locks. */
    std::atomic<float> peak { 0.0f }, rangeMin { 0.0f }, rangeMax { 0.0f };
    std::atomic<bool> meterReady { false };

    /** Clears the meters of a block in which this modulator did not run. */
    void resetMeters() noexcept;

private:
    void updateSourceChannel();

    std::atomic<int> sourceIndex { 0 };
    std::unique_ptr<MidiParam> depth, skew, shape, speed, step, logMode;
    juce::Array<AudioSource> sources;

    // The selected source's first channel, kept apart so the audio thread never reads the list.
    std::atomic<int> sourceChannel { 0 };

    float previousOutput = 0.0f;
    float signal[maxBlockSize] {};
    float holdCounter = 0.0f;
    float heldValue = 0.0f;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioMod)
    JUCE_DECLARE_NON_COPYABLE (AudioMod)
};
