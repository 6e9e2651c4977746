#pragma once

#include <juce_events/juce_events.h>
#include <array>
#include <atomic>
#include <functional>

/**
    The eight hot cues of a sample player, each a position as a fraction of the clip (0..1) or -1
    while unset.

    Cues are written on the message thread and read by the audio thread, so each is an atomic
    float. Hitting a set cue calls the owner's callback (the player starts its voice there);
    hitting an unset one with a firm press stores the position being played.
*/
class CueControl : public juce::ChangeBroadcaster
{
public:
    static constexpr int numCues = 8;

    CueControl();

    /** The cue, or 0 for an index outside 0..7. */
    float getCue (int index) const noexcept;

    /** Stores a position (-1 unsets); out-of-range indexes are ignored. */
    void setCue (int index, float position);
    void clearCue (int index);
    void setDefaultCues();

    /** A press of a cue. Returns true only when it set an unset cue. */
    bool hitCue (int index, float position, float velocity);

    std::function<void (int)> onCueHit;

private:
    std::array<std::atomic<float>, numCues> cues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CueControl)
};
