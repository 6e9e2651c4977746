#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>

#include "engine/SamplePlayer.h"

class MySharedData;

/**
    Turns changes of a sample player's parameters into player actions: "Record", "Stop", "Stack",
    "Clear", "Resync", "Sync Lock", "Measure Length Base", the clear-cue buttons, and the
    transport parameters that make the player re-apply its play mode.

    A change arrives on whatever thread made it: the audio thread for MIDI learn and host
    automation, the load thread for sessions, the message thread for the editor. Only stopping the
    voice and clearing a cue are lock-free; every other action allocates, waits for the clip or
    sets further parameters, so off the message thread it is handed over through a flag per
    parameter (the latest value wins) and carried out there. Changes that an action makes itself
    (e.g. "Clear" springing back to 0) do not act again.
*/
class SamplePlayerMidiAdaptor : public juce::AudioProcessorParameter::Listener,
                                private juce::AsyncUpdater
{
public:
    explicit SamplePlayerMidiAdaptor (SamplePlayer& owner);
    ~SamplePlayerMidiAdaptor() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

private:
    void handleAsyncUpdate() override;

    /** Runs the action of one parameter (index in the player's list) on the calling thread. */
    void act (int index, float value);
    bool canActOnThisThread (int index) const;
    int listIndexFor (int hostIndex) const;
    bool isActing() const;

    struct ActingScope;

    std::shared_ptr<MySharedData> sharedData;     // the shared state outlives the adaptor
    SamplePlayer& player;

    std::atomic<juce::Thread::ThreadID> actingThread { nullptr };
    std::array<std::atomic<bool>, SamplePlayer::numPlayerParams> requested {};
    std::array<std::atomic<float>, SamplePlayer::numPlayerParams> requestedValue {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayerMidiAdaptor)
};
