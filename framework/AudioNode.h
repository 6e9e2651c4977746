#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <vector>

#include "framework/MidiParam.h"

class MySharedData;

/**
    The gain stage with meters that sits wherever a signal is mixed: every processor's "in" and
    "out" strips, the product's path strips and every effect slot.

    It applies "Volume", "Pan" (a balance law) and "Mute" to the first two channels of a block,
    moving the gain at most 1 / (0.02 x rate) per sample, and keeps an RMS level and a peak over
    the last tenth of a second per channel. "Solo" is kept, saved and learnable but never changes
    the audio.
*/
class AudioNode
{
public:
    /** A level and peak meter over a sliding window of samples. */
    struct ChannelMeter
    {
        std::vector<float> history;
        std::vector<double> squares;
        std::vector<int> peakQueue;     // ring positions, candidates for the window maximum
        int queueHead = 0, queueTail = 0;
        int writePosition = 0;
        int window = 0;
        double sumOfSquares = 0.0;
        int peakPosition = 0;

        // Results, read by the interface while the audio thread writes them.
        std::atomic<float> level { 0.0f };
        std::atomic<float> latestPeak { 0.0f };

        void setWindow (int newWindow);

        /** Grows the rings for windows up to maxWindow, so no later setWindow up to it allocates. */
        void reserve (int maxWindow);

        void consume (const float* samples, int numSamples);

    private:
        void restart();
    };

    /** A thinned copy of a channel's output for a display, written by the audio thread only. */
    struct DisplayFeed : public juce::ReferenceCountedObject
    {
        explicit DisplayFeed (int capacity);
        bool push (float sample);
        int read (float* destination, int maxSamples);

        juce::AbstractFifo fifo;
        juce::HeapBlock<float> storage;

        using Ptr = juce::ReferenceCountedObjectPtr<DisplayFeed>;
    };

    explicit AudioNode (const juce::String& name);
    ~AudioNode();

    /** Sizes the meters for a processing rate ahead of time, so process never allocates. */
    void prepare (double processingRate, int processingBlock);

    /** Applies the strip to the first two channels in place (blocks of any length). */
    void process (juce::AudioBuffer<float>& buffer);

    void processMidiLearn (juce::MidiBuffer& midi, juce::MidiBuffer& midiOut);
    void processMidiLearn (juce::MidiBuffer& midi);

    void saveState (juce::ValueTree tree);
    void loadState (juce::ValueTree tree);

    void setExtraGain (float gain) noexcept                 { extraGain = gain; }
    void setName (const juce::String& newName)              { name = newName; }
    const juce::String& getName() const noexcept            { return name; }

    /** True when a block through the strip would change nothing but its meters: its gain has
        reached its target on both channels, nothing modulates it per sample and no display is fed. */
    bool isSettled() const;

    /** Channel 0 or 1, or -1 for the mean of both; switches metering on. */
    float getMeterLevel (int channel);
    float getLatestPeak (int channel);

    /** Attaches a display feed to channel 0 or 1 (null detaches). The feed is kept alive for as long
        as the strip lives, so the audio thread never sees it freed. */
    void attachFeed (int channel, DisplayFeed* feed);

    static constexpr int maxBlockSize = ParameterValueObject::maxBlockSize;
    static constexpr float rampTimeSeconds = 0.02f;

    //==============================================================================
    std::shared_ptr<MySharedData> shared;
    ChannelMeter meters[2];
    std::atomic<DisplayFeed*> feeds[2] { { nullptr }, { nullptr } };
    int feedCounter = 0;
    int feedInterval = 1024;
    float extraGain = 1.0f;
    float channelGain[2] { 0.0f, 0.0f };
    float gainBuffer[maxBlockSize] {};
    float gainState[2] { 1.0f, 1.0f };
    std::atomic<bool> meteringRequested { false };
    juce::String name;

    MidiParam volume { "Volume", juce::NormalisableRange<float> (0.0f, 1.0f) };
    MidiParam pan    { "Pan",    juce::NormalisableRange<float> (0.0f, 1.0f) };
    MidiParam mute   { "Mute",   juce::NormalisableRange<float> (0.0f, 1.0f) };
    MidiParam solo   { "Solo",   juce::NormalisableRange<float> (0.0f, 1.0f) };

    bool soloEnabled = false;

private:
    float balanceFor (int channel) const;
    float targetGainFor (int channel) const;
    void processChannel (float* samples, int channel, int startSample, int numSamples, double rate);

    juce::ReferenceCountedArray<DisplayFeed> attachedFeeds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioNode)
};
