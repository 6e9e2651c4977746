#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

/** Peak limiter at the end of the master processor's audio road.

    Holds the loudest sample of all channels for holdLength samples, derives the gain that brings
    that peak down to the threshold and moves towards it along linear ramps: short ones (attack)
    when the gain falls and long ones (release) when it may rise. Times are in samples, so they do
    not follow the sample rate. There is no look-ahead: the sample that starts an attack is reduced
    by one ramp step only. Audio thread only.
*/
class SimpleLimiter : public juce::ChangeBroadcaster
{
public:
    SimpleLimiter() = default;

    /** Limits the buffer in place; nothing when disabled. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Attack ramp length in samples; the hold becomes half of it. */
    void setAttack (float samples);
    void setRelease (float samples);
    void setThreshold (float decibels);

    float getAttack() const noexcept       { return attack; }
    float getRelease() const noexcept      { return release; }
    float getThreshold() const noexcept    { return threshold; }
    int getHoldLength() const noexcept     { return holdLength; }

    /** The gain applied to the last sample processed. */
    float getGain() const noexcept         { return gain; }
    bool isAttacking() const noexcept      { return attacking; }
    float getHeldPeak() const noexcept     { return heldPeak; }

    bool enabled = true;

    /** Whether a block no louder than the smallest level it reacts to leaves the loop out while the
        gain rests at unity (it would change nothing); off, every sample runs (tests compare). */
    bool skipsSilence = true;

private:
    void restartRamp (float rampLength);

    juce::LinearSmoothedValue<float> gainRamp;
    float attack = 100.0f;
    float release = 10000.0f;
    float threshold = -6.0f;
    float gain = 1.0f;
    bool attacking = true;
    float heldPeak = 0.0f;
    int holdCounter = 0;
    int holdLength = 50;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleLimiter)
};
