#pragma once

#include "engine/LoopingSampleReader.h"
#include "engine/FadeTail.h"

/**
    Turns a player's queued starts and stops into audio: the two channel readers, the fade tail
    and the look-ahead that feeds it. The player owns one, fills the per-sample read rates and
    hands over the block's triggers; the renderer splits the block at each trigger, reads the clip
    between them, writes a 20 ms fade-out of the old voice at every start or stop and fades the
    new voice in from -80 dB.

    Runs on the audio thread; allocation-free once prepared for the block size used.
*/
class ClipRenderer
{
public:
    /** One queued start or stop, as far as rendering is concerned. */
    struct Trigger
    {
        double clipPosition = 0.0;   // samples from the clip start (starts only)
        double blockOffset = 0.0;    // samples from the block start; beyond the block = block end
        bool isStop = false;
    };

    ClipRenderer();

    /** Fade of int(sampleRate / 50) samples, look-ahead of twice that; room for maxBlockSize. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Renders numSamples into channels 0 and 1 of dest (which must hold numSamples; it is
        cleared first). clip is the audio to read, or null when it cannot be read this block (only
        the tail then sounds). rates holds one read rate per sample. audible says whether a voice
        sounds at the block start; the result says whether one sounds at its end. playPosition
        advances by the rates read and jumps at starts; it is never wrapped. voiceGain, when given,
        holds one gain per sample for the live voice (the player's envelope): a voice that is cut
        leaves its tail at the gain it had, and the tail itself is not shaped again. */
    bool render (juce::AudioBuffer<float>& dest, int numSamples, const juce::AudioBuffer<float>* clip,
                 const float* rates, const Trigger* triggers, int numTriggers,
                 bool audible, double& playPosition, const float* voiceGain = nullptr);

    FadeTail& getFadeTail() noexcept                            { return tail; }

    /** True when both readers rest on a clip end no louder than limit and no tail is left: a
        live voice then goes on giving (at most) that level for good. */
    bool isVoiceResting (float limit) const noexcept
    {
        return readers[0].isRestingOnEnd (limit) && readers[1].isRestingOnEnd (limit) && tail.isIdle();
    }
    LoopingSampleReader& getReader (int channel) noexcept       { return readers[(size_t) juce::jlimit (0, 1, channel)]; }

    static constexpr float startLevelDb = -80.0f;

private:
    double readClip (juce::AudioBuffer<float>& dest, int start, int count,
                     const juce::AudioBuffer<float>& clip, double position, const float* rates);
    double readVoice (juce::AudioBuffer<float>& dest, int start, int count,
                      const juce::AudioBuffer<float>& clip, double position, const float* rates,
                      const float* voiceGain);

    std::array<LoopingSampleReader, 2> readers;
    FadeTail tail;
    juce::AudioBuffer<float> lookAhead;
    juce::HeapBlock<float> segmentRates;
    int segmentCapacity = 0;

    JUCE_LEAK_DETECTOR (ClipRenderer)
};
