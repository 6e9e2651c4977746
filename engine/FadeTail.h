#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Makes starts and stops click-free. A voice that is cut leaves its next fade-length samples in
    a ring with a linear fade-out; processing adds the ring to the live voice and empties it. A new
    voice is faded in linearly in decibels from setLevel back to 0 dB over the same length.
*/
class FadeTail
{
public:
    FadeTail();

    /** Fade length in samples; the ring holds ten fades. Allocates: not for the audio thread. */
    void prepare (int fadeLength);

    /** Puts the live voice's gain at dB; it climbs back to 0 dB over the fade length. */
    void setLevel (float dB);

    /** Adds source (read from startPosition at rate, interpolated) into the ring with a linear
        fade from gain to 0 over the fade length. */
    void addFadeOut (double startPosition, const juce::AudioBuffer<float>& source, float gain, float rate);

    /** Live voice × fade-in level, plus the ring (which is emptied as it is read). */
    void processBlock (const juce::AudioSourceChannelInfo& info);
    void processBuffer (juce::AudioBuffer<float>& buffer);

    int getFadeLength() const noexcept              { return fadeLength; }

    /** The fade-in level now, in dB. */
    float getLevel() const noexcept                 { return level.getCurrentValue(); }

    /** True when no tail is left in the ring and no fade-in is under way. */
    bool isIdle() const noexcept                    { return pending == 0 && ! level.isSmoothing(); }

    static constexpr int minimumFade = 50;

private:
    juce::AudioBuffer<float> ring;
    int writePosition = 0;
    int pending = 0;            // samples ahead of writePosition that may hold a tail
    int fadeLength = 2000;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> level;

    JUCE_LEAK_DETECTOR (FadeTail)
};
