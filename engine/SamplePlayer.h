#pragma once

#include "framework/InternalPlugin.h"
#include <array>
#include <atomic>

/**
    One of the six players the beat engine starts from recognised hits and from its pattern.

    This is the player's engine-facing side: it takes starts and stops from the analysis thread
    and the audio thread, renders into a buffer of its own and hands that to the engine's "Beats"
    path. Every request is kept in a small lock-free log so the engine's behaviour can be checked.
    Clip playback arrives with the player's clip loader.
*/
class SamplePlayer : public InternalPlugin
{
public:
    explicit SamplePlayer (int indexInOwner = 0);
    ~SamplePlayer() override;

    const juce::String getName() const override             { return "Sample Player"; }

    void prepare (double sampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createEditorComponent() override       { return nullptr; }

    /** Starts a voice at the next processed block; callable from the analysis and audio threads. */
    void trigger (int clipPosition, float velocity, bool notify);
    /** Ends a voice on a note-off. */
    void stopFromNoteOff();
    /** Adds the player's render into the bus (first two channels). */
    void mixInto (juce::AudioBuffer<float>& bus);
    /** Clears every voice and pending request. */
    void resetPlayback();

    struct Request
    {
        enum Kind { triggerRequest, stopRequest, resetRequest };
        Kind kind = triggerRequest;
        int clipPosition = 0;
        float velocity = 0.0f;
    };

    /** The requests made since construction (the newest 256), oldest first. */
    juce::Array<Request> getRequests() const;
    int getNumRequests() const noexcept                     { return requestCount.load(); }

    const int index;

private:
    void log (Request r);

    static constexpr int logSize = 256;
    std::array<Request, logSize> requestLog;
    std::atomic<int> requestCount { 0 };

    juce::AudioBuffer<float> renderBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayer)
};
