#pragma once

#include "effects/FilterTopology.h"

#include <atomic>
#include <memory>

/** A stereo multi-mode filter whose character is one of the filter types (FilterTypes) and whose
    response is a filter mode (FilterModes). It runs one topology per channel for the first two
    channels, keeps a third for drawing the response, smooths its four controls per sample and
    changes type without a click by fading from the outgoing pair to the incoming one over 10 ms.

    Everything runs on the audio thread except the type-switch request, which an owner may raise
    from another thread once armTypeChange has returned. A type change takes three steps: setType
    records it, armTypeChange builds the incoming pair and the new display topology (this
    allocates, and frees the pair the previous switch replaced), requestTypeSwitch asks for the
    switch at the start of the next block.
    getMagnitudeForFrequency reads the display topology unguarded, so drawing must not overlap
    armTypeChange, prepare or a switch.
*/
class CreativeFilter
{
public:
    CreativeFilter();
    ~CreativeFilter();

    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Snaps the controls to their targets and clears the channel topologies, which get the
        snapped values at once: the next block already uses them. */
    void reset();

    /** Filters channels 0 and 1 in place; further channels pass unchanged. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context);

    /** Filters one channel in place with the first channel's topology. */
    void processMono (float* samples, int numSamples);

    void setCutoff (float hz);          // clamped to 20..20000 Hz
    void setResonance (float value);
    void setDrive (float value);
    void setOrder (float value);
    void setFilterMode (int newMode);

    /** Records a type for the next switch; types of 19 and above are ignored. */
    void setType (int newType);
    int getType() const noexcept;

    /** Builds the incoming pair and the new display topology for a type. Returns false, changing
        nothing, when the type's design is not part of this build. */
    bool armTypeChange (int newType);

    /** Asks for the armed pair to be installed at the start of the next block. */
    void requestTypeSwitch() noexcept { typeSwitchPending.store (true); }

    /** Pitched designs take their pitch from their own parameters. */
    void setTargetPitch (float /*hz*/) noexcept {}

    /** Per-sample values of the four controls for the next block only (any may be null). Values
        past length, and values that are not finite, fall back to the smoothed control. The owner
        keeps the arrays alive until that block has been processed. */
    void setModulationInputs (const float* cutoffValues, const float* resonanceValues,
                              const float* driveValues, const float* orderValues, int length) noexcept;

    /** The display topology's magnitude (the first channel's before prepare; 1 with neither). */
    float getMagnitudeForFrequency (float frequency, float sampleRateToDraw) const;

    int getFilterMode() const noexcept                  { return mode; }
    float getCrossfadePosition() const noexcept         { return crossfadePosition; }
    bool isCrossfading() const noexcept;
    /** Whether any of the four controls is still ramping towards its target. */
    bool isSmoothing() const noexcept;

    /** Raised whenever the drawn response may have changed; lowered by whoever draws it. */
    bool displayDirty = true;

private:
    struct Values { float cutoff, resonance, drive, order; };

    std::unique_ptr<FilterTopology> makeTopology (int forType, int position, const juce::dsp::ProcessSpec& spec) const;
    void installDisplay (std::unique_ptr<FilterTopology> topology);
    void applyTargetsToDisplay();
    void applyToChannels (const Values& v);
    void applyFullyToChannels();
    void snapToTargets();
    Values targets() const noexcept;
    Values currentValues() const noexcept;
    void switchTopology (int newType);
    bool crossfadeActive() const noexcept;
    void processCrossfade (float* left, float* right, int numSamples);
    void processCrossfadeChunk (float* left, float* right, int numSamples);
    void filterFrames (float* left, float* right, int numSamples);
    void finishBlock (int numSamples);
    void silenceIfNotFinite (float* left, float* right, int numSamples);
    void clearModulation() noexcept;

    double sampleRate = 44100.0;
    double displaySampleRate = -1.0;
    int type = FilterTypes::linearSVF;

    std::unique_ptr<FilterTopology> channelTopologies[2];
    std::unique_ptr<FilterTopology> displayTopology;
    std::unique_ptr<FilterTopology> outgoingTopologies[2];   // kept after the fade, so the audio thread frees nothing
    std::unique_ptr<FilterTopology> pendingTopologies[2];
    std::unique_ptr<FilterTopology> retiredTopologies[2];    // replaced by a switch; freed by the next armTypeChange

    std::atomic<bool> typeSwitchPending { false };
    int pendingType = FilterTypes::linearSVF;

    float crossfadePosition = 1.0f;
    float crossfadeStep = 0.0f;
    float crossfadeTime = 0.01f;
    juce::AudioBuffer<float> crossfadeBuffer { 2, 512 };

    int mode = FilterModes::peak;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> cutoff { 1000.0f }, resonance { 0.707f },
                                                                  drive { 1.0f }, order { 1.0f };

    const float* cutoffModulation = nullptr;
    const float* resonanceModulation = nullptr;
    const float* driveModulation = nullptr;
    const float* orderModulation = nullptr;
    int modulationLength = 0;

    Values lastApplied { 1000.0f, 0.707f, 1.0f, 1.0f };
    bool parametersMoved = false;   // the channels took new values in this block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreativeFilter)
};
