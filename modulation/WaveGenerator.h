#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

#include "ui/WavetableManager.h"

/**
    The shape source of the LFO modulator: the wave settings and the value of the wave at a phase
    angle, read from the band-limited grids the shared WavetableManager renders in the background,
    with closed-form shapes while a grid is not ready yet. Also renders the waveform chooser's
    previews (with a band-limited step after each hard-sync wrap) and saves its settings.

    Shared between the modulator (audio thread), its graph and the chooser (message thread): the
    settings that cross threads are atomics, and the per-sample lookup neither locks nor allocates.
*/
class WaveGenerator : public juce::ReferenceCountedObject,
                      public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveGenerator>;

    WaveGenerator();
    ~WaveGenerator() override;

    //==============================================================================
    /** Radians per sample; the display increment follows it. */
    void setFrequency (float radiansPerSample);
    float getPhaseIncrement() const noexcept                { return phaseIncrement.load(); }
    float getDisplayIncrement() const noexcept              { return displayIncrement.load(); }

    /** The grid of the current wave type, fetched again only when the type changed or the grid
        kept so far is not ready yet. Lock-free; called once per block on the audio thread. */
    WavetableGrid::Ptr getCurrentTable();

    /** The wave at an angle (radians) from a grid, or from the closed-form shape when the grid is
        missing or not ready. A rate ratio of exactly 1 applies the skew's phase distortion. */
    float valueAt (const WavetableGrid* table, float angle, float rateRatio) const noexcept;

    /** The same, fetching the grid of the current wave type on every call (message thread). */
    float valueAtAngle (float angle, float rateRatio) const;

    /** The closed-form shape of a wave type at an angle, with the skew's phase distortion. */
    static float fallbackValue (int waveType, float angle, float skew) noexcept;

    /** Asks the manager for the current type's grid and tells listeners (message thread). */
    void refresh();

    bool isAtRest() const noexcept                          { return volume.load() == 0.0f; }

    /** A preview of one algorithm (-1: the current type) into channel 0: one and a half cycles,
        starting a quarter cycle early, hard-synced at the tone ratio. */
    void renderAlgorithm (juce::AudioBuffer<float>& buffer, int numSamples, int algorithm = -1) const;

    void saveState (juce::ValueTree tree) const;
    void loadState (juce::ValueTree tree);

    //==============================================================================
    int getWaveType() const noexcept                        { return waveType.load(); }
    void setWaveType (int newType);

    float getSkew() const noexcept                          { return skew.load(); }
    void setSkew (float newSkew) noexcept                   { skew.store (juce::jlimit (-1.0f, 1.0f, newSkew)); }

    float getOvertoneDepth() const noexcept                 { return blepOvertoneDepth.load(); }
    void setOvertoneDepth (float depth) noexcept            { blepOvertoneDepth.store (juce::jlimit (0.0f, 100.0f, depth)); }

    float getToneOffset() const noexcept                    { return toneOffset.load(); }
    float getToneRatio() const noexcept                     { return toneRatio.load(); }
    void setToneOffset (float semitones) noexcept;

    float getVolume() const noexcept                        { return volume.load(); }
    void setVolume (float v) noexcept                       { volume.store (juce::jlimit (0.0f, 1.0f, v)); }

    float getPan() const noexcept                           { return pan.load(); }
    void setPan (float p) noexcept                          { pan.store (p); }

    /** The target of the smoothed phase angle (radians); the modulator sets it every block. */
    void setPhaseAngleTarget (float radians) noexcept;
    float getPhaseAngleTarget() const noexcept              { return phaseAngleTargetValue.load(); }

    /** Advances the smoothed phase angle by one step (for the graph). */
    float getNextPhaseAngle() noexcept                      { return phaseAngleTarget.getNextValue(); }

    float getDisplayPhase() const noexcept                  { return displayPhase.load(); }
    void setDisplayPhase (float radians) noexcept           { displayPhase.store (radians); }

    float getSampleRate() const noexcept                    { return sampleRate.load(); }
    void setSampleRate (float newRate);

    bool isStereo() const noexcept                          { return stereo.load(); }
    void setStereo (bool s) noexcept                        { stereo.store (s); }
    bool isHardSync() const noexcept                        { return hardSync.load(); }
    void setHardSync (bool s) noexcept                      { hardSync.store (s); }

    WavetableManager& getManager() const noexcept           { return *manager; }

    static constexpr int numWaveTypes = WavetableManager::numAlgorithms;

private:
    std::shared_ptr<WavetableManager> manager;
    WavetableGrid::Ptr currentTable;
    int fetchedAlgorithm = -1;

    std::atomic<float> blepOvertoneDepth { 50.0f };
    std::atomic<float> skew { 0.0f };
    std::atomic<float> toneOffset { 0.0f };
    std::atomic<int> waveType { 0 };
    std::atomic<float> phaseIncrement { 0.0f };
    std::atomic<float> toneRatio { 1.0f };
    std::atomic<float> displayPhase { 0.0f };
    juce::LinearSmoothedValue<float> outputGain { 1.0f };
    std::atomic<float> displayIncrement { 0.1f };
    std::atomic<float> sampleRate { 44100.0f };
    std::atomic<float> volume { 1.0f };
    std::atomic<float> pan { 0.5f };
    juce::LinearSmoothedValue<float> phaseAngleTarget { 0.0f };
    std::atomic<float> phaseAngleTargetValue { 0.0f };
    std::atomic<bool> stereo { false };
    std::atomic<bool> hardSync { true };

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveGenerator)
    JUCE_DECLARE_NON_COPYABLE (WaveGenerator)
};
