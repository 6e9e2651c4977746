#pragma once

#include <juce_events/juce_events.h>
#include <atomic>

class SamplePlayer;

/**
    Turns a loop recording into a seamless whole-bar loop, away from the audio thread: it fades the
    take's edges, folds the part recorded past the last whole bar onto the loop start, cuts the clip
    to the loop and sends a change message, on which the player starts the loop in time with the bar.
*/
class LoopRecordHelper : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    explicit LoopRecordHelper (SamplePlayer& owner);
    ~LoopRecordHelper() override;

    /** Starts folding the take that ends at the player's record position into loopLength samples. */
    void finishTake (int loopLength);

    int getTakeStart() const noexcept   { return takeStart; }
    int getTakeEnd() const noexcept     { return takeEnd; }
    int getLoopLength() const noexcept  { return loopLength; }

    void run() override;

private:
    SamplePlayer& player;
    int takeStart = 0, takeEnd = 0, loopLength = 0, fadeLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopRecordHelper)
};
