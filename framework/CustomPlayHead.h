#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

/** The process's one transport position.

    Standalone, the master processor advances it by every block at the tempo it holds; inside a
    host the master copies the host's position into it at every block. Everything else reads it.
    Writers run on the audio thread and readers read without a lock, so a reader may see a position
    from the middle of an update.
*/
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();

    /** Always present: a copy of the current position. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** The time-signature numerator, 4 when there is none. */
    int getTimeSigNumerator() const;

    /** Sets the tempo; callers clamp it to their own range first. */
    void setBpm (float bpm);

    /** Moves the transport on by one block of numSamples at sampleRate. */
    void advance (int numSamples, float sampleRate);

    /** Takes over the host's position; nothing when host is null or reports no position. */
    void copyFrom (juce::AudioPlayHead* host);

    PositionInfo position;
    double previousPpq = 0.0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPlayHead)
};
