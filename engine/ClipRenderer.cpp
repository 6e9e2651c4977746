/*
 * Renders a block as a chain of segments cut at the triggers. Each segment first gets the live
 * voice through readVoice and readClip, then goes through the fade tail, whose level fades the
 * voice just written. At a trigger the old voice is read on into lookAhead and handed to the tail
 * before the readers are reset for the new one; the other order would lose the old voice's ending.
 * The tail and the look-ahead are sized by prepare, so it must run again when the sample rate
 * changes.
 */
#include "engine/ClipRenderer.h"

#include <cmath>
#include <limits>

ClipRenderer::ClipRenderer()
{
    prepare (44100.0, 1024);
}

void ClipRenderer::prepare (double sampleRate, int maxBlockSize)
{
    // At 44100 Hz the fade is 882 samples and the look-ahead 1764.
    const auto fade = std::max (FadeTail::minimumFade, (int) (sampleRate / 50.0));
    tail.prepare (fade);
    lookAhead.setSize (2, std::max (fade, (int) (2.0 * sampleRate / 50.0)));
    lookAhead.clear();

    // segmentRates must hold a whole fade, which can be longer than a small block: with blocks of
    // 1024 at 44100 Hz the capacity is 1764.
    segmentCapacity = std::max (std::max (1, maxBlockSize), lookAhead.getNumSamples());
    segmentRates.calloc ((size_t) segmentCapacity);

    for (auto& r : readers)
        r.reset (0.0f);
}

double ClipRenderer::readClip (juce::AudioBuffer<float>& dest, int start, int count,
                               const juce::AudioBuffer<float>& clip, double position, const float* rates)
{
    const auto length = clip.getNumSamples();
    // A mono clip feeds its one channel to both sides. Both readers run over the same position and
    // rates, so one returned distance serves for both.
    const auto right = clip.getNumChannels() > 1 ? 1 : 0;

    const auto moved = readers[0].readBlock (dest.getWritePointer (0, start), clip.getReadPointer (0), length,
                                             position, rates, count, false);
    readers[1].readBlock (dest.getWritePointer (1, start), clip.getReadPointer (right), length,
                          position, rates, count, false);
    return moved;
}

double ClipRenderer::readVoice (juce::AudioBuffer<float>& dest, int start, int count,
                                const juce::AudioBuffer<float>& clip, double position, const float* rates,
                                const float* voiceGain)
{
    // rates and voiceGain are indexed from the block's start, while readClip wants the rate of its
    // first sample.
    const auto moved = readClip (dest, start, count, clip, position, rates + start);

    if (voiceGain != nullptr)
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::multiply (dest.getWritePointer (ch, start), voiceGain + start, count);

    return moved;
}

bool ClipRenderer::render (juce::AudioBuffer<float>& dest, int numSamples, const juce::AudioBuffer<float>* clip,
                           const float* rates, const Trigger* triggers, int numTriggers,
                           bool audible, double& playPosition, const float* voiceGain)
{
    jassert (dest.getNumChannels() >= 2 && dest.getNumSamples() >= numSamples);

    if (clip != nullptr && clip->getNumSamples() <= 0)
        clip = nullptr;

    audible = audible && clip != nullptr;
    dest.clear();

    if (numSamples <= 0)
        return audible;

    if (numTriggers <= 0 && ! audible)
    {
        tail.processBlock (juce::AudioSourceChannelInfo (&dest, 0, numSamples));
        return false;
    }

    auto c = playPosition;
    int f = 0;

    for (int t = 0; t < numTriggers; ++t)
    {
        const auto& trigger = triggers[t];

        const auto offset = trigger.blockOffset;
        const int o = (offset >= (double) std::numeric_limits<int>::min() && offset <= (double) std::numeric_limits<int>::max())
                        ? (int) offset : std::numeric_limits<int>::min();
        const int m = std::min (o, numSamples);

        if (m > f)
        {
            if (audible)
                c += readVoice (dest, f, m - f, *clip, c, rates, voiceGain);

            tail.processBlock (juce::AudioSourceChannelInfo (&dest, f, m - f));
        }

        if (audible)
        {
            // The old voice's next fade length, at the rate it had here, goes into the tail.
            const auto fadeLength = std::min (tail.getFadeLength(), lookAhead.getNumSamples());
            const auto rate = rates[std::min (f, numSamples - 1)];
            juce::FloatVectorOperations::fill (segmentRates.get(), rate, fadeLength);

            // The returned distance is dropped: c must not advance for samples that are heard only
            // through the tail.
            readClip (lookAhead, 0, fadeLength, *clip, c, segmentRates.get());

            // A voice cut while it is still fading in is heard below full level; its fade-out
            // must start where it is, or a quick retrigger clicks.
            const auto dB = tail.getLevel();
            // The gain of the last sample rendered: a trigger at 100 takes voiceGain[99], one at 0
            // takes voiceGain[0].
            const auto shaped = voiceGain != nullptr ? voiceGain[std::max (0, std::min (std::max (f, m), numSamples) - 1)] : 1.0f;
            tail.addFadeOut (0.0, lookAhead, dB > -100.0f ? std::pow (10.0f, dB / 20.0f) * shaped : 0.0f, 1.0f);
        }

        if (trigger.isStop)
        {
            audible = false;
        }
        else
        {
            c = trigger.clipPosition;
            const auto rate = rates[std::min (std::max (f, 0), numSamples - 1)];

            for (auto& r : readers)
            {
                r.reset (0.0f);
                // The cursor starts at the whole sample on the side the voice moves to: from 10.3
                // it is 11 forwards and 10 backwards.
                r.setCursor ((int) (rate >= 0.0f ? std::ceil (c) : std::floor (c)));
            }

            tail.setLevel (startLevelDb);
            audible = clip != nullptr;
        }

        // Time never runs back: a trigger at 150 that follows one at 200 acts at 200.
        f = std::max (f, m);
    }

    if (numSamples > f)
    {
        if (audible)
            c += readVoice (dest, f, numSamples - f, *clip, c, rates, voiceGain);

        tail.processBlock (juce::AudioSourceChannelInfo (&dest, f, numSamples - f));
    }

    playPosition = c;
    return audible;
}
