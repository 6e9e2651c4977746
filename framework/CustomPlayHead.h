#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <type_traits>

/** The process's one transport position.

    Standalone, the master processor advances it by every block at the tempo it holds; inside a
    host the master copies the host's position into it at every block. Everything else reads it,
    from any thread.

    The position is handed to readers through a sequence counter: a writer marks the counter odd,
    stores the position word by word and marks it even again; a reader copies the words and tries
    again when the counter moved meanwhile. Readers never see a position from the middle of an
    update and writers never wait for readers. Writers (the audio thread, or set-up code before
    processing starts) are serialised among themselves by a short spin lock.
*/
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();

    /** Always present: a consistent copy of the current position. */
    juce::Optional<PositionInfo> getPosition() const override   { return getCurrentPosition(); }

    /** A consistent copy of the current position. */
    PositionInfo getCurrentPosition() const;

    /** The time-signature numerator, 4 when there is none. */
    int getTimeSigNumerator() const;

    /** The position the last advance or copy started from, in quarter notes. */
    double getPreviousPpq() const noexcept                  { return previousPpq.load (std::memory_order_relaxed); }

    /** Sets the tempo; callers clamp it to their own range first. */
    void setBpm (float bpm);

    /** Moves the transport on by one block of numSamples at sampleRate. */
    void advance (int numSamples, float sampleRate);

    /** Takes over the host's position; nothing when host is null or reports no position. */
    void copyFrom (juce::AudioPlayHead* host);

    /** Replaces the whole position. */
    void setPosition (const PositionInfo& newPosition);

    /** Changes the position in place: change is called with the current position and what it
        leaves there is published as one update. */
    template <typename Change>
    void changePosition (Change&& change)
    {
        const juce::SpinLock::ScopedLockType sl (writeLock);
        change (working);
        publish (working);
    }

private:
    void publish (const PositionInfo& p) noexcept;

    static_assert (std::is_trivially_copyable_v<PositionInfo>, "the hand-over copies positions word by word");
    static constexpr size_t numWords = (sizeof (PositionInfo) + sizeof (juce::uint64) - 1) / sizeof (juce::uint64);

    juce::SpinLock writeLock;
    PositionInfo working;                           // the writers' copy, guarded by writeLock
    std::atomic<juce::uint32> sequence { 0 };       // odd while a writer is storing the words
    std::atomic<juce::uint64> words[numWords] {};
    std::atomic<double> previousPpq { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPlayHead)
};
