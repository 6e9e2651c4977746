/*
 * Cut voices are resampled into a circular buffer from the current write position onwards, and
 * block processing mixes that buffer into the live signal, zeroing what it reads. The write
 * position is shared: tails are laid down relative to it and processing advances it, so a tail
 * starts with the next block processed. A separate decibel ramp scales the live signal only.
 */
#include "engine/FadeTail.h"

#include <cmath>

FadeTail::FadeTail()
    : ring (2, 20000)
{
    ring.clear();
    level.reset (fadeLength);
    level.setCurrentAndTargetValue (0.0f);
}

void FadeTail::prepare (int newFadeLength)
{
    fadeLength = std::max (1, newFadeLength);
    ring.setSize (2, 10 * fadeLength);
    ring.clear();
    level.reset (fadeLength);
    level.setCurrentAndTargetValue (0.0f);
    writePosition = 0;
    pending = 0;
}

void FadeTail::setLevel (float dB)
{
    // Jumping to dB first cancels a ramp under way; the new target then starts a full-length
    // climb.
    level.setCurrentAndTargetValue (dB);
    level.setTargetValue (0.0f);
}

void FadeTail::addFadeOut (double startPosition, const juce::AudioBuffer<float>& source, float gain, float rate)
{
    const auto sourceLength = source.getNumSamples();

    if (startPosition < 0.0 || startPosition >= sourceLength || gain < 0.0001f || std::abs (rate) < 0.001f)
        return;

    auto n = fadeLength;

    // The fade shortens near the source's end: from 9000 of 10000 samples, a 2000-sample fade
    // becomes 1000.
    if (startPosition + n >= sourceLength)
        n = (int) (sourceLength - startPosition);

    if (n < minimumFade)
        return;

    const auto ringLength = ring.getNumSamples();
    const auto channels = std::min (source.getNumChannels(), ring.getNumChannels());

    for (int i = 0; i < n; ++i)
    {
        const auto e = startPosition + i * (double) rate;

        // Keeps both interpolation neighbours inside the source, also when a negative rate reads
        // backwards.
        if (e < 0.0 || e + 1.0 > sourceLength - 1)
            continue;

        const auto i0 = (int) std::floor (e);
        const auto i1 = (int) std::ceil (e);
        const auto frac = (float) (e - i0);
        const auto fade = (1.0f - (float) i / (float) (n - 1)) * gain;
        const auto pos = (writePosition + i) % ringLength;

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* s = source.getReadPointer (ch);
            // Adding lets overlapping tails sound together.
            ring.getWritePointer (ch)[pos] += (s[i0] + (s[i1] - s[i0]) * frac) * fade;
        }
    }

    ring.setNotClear();
    // A shorter tail must not cut off a longer one: 1500 pending and 800 new stays 1500.
    pending = std::max (pending, n);
}

void FadeTail::processBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;

    const auto channels = std::min (ring.getNumChannels(), info.buffer->getNumChannels());
    const auto ringLength = ring.getNumSamples();

    // Most blocks have no tail to add and no fade-in under way: a plain gain (usually none).
    if (pending == 0 && ! level.isSmoothing())
    {
        const auto dB = level.getCurrentValue();
        const auto g = dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;

        if (g != 1.0f)
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::multiply (info.buffer->getWritePointer (ch, info.startSample), g, info.numSamples);

        writePosition = (writePosition + info.numSamples) % ringLength;
        return;
    }

    auto g = 1.0f;

    for (int i = info.startSample; i < info.startSample + info.numSamples; ++i)
    {
        // The first sample always sets g, so a level that is not ramping still applies to the
        // whole block.
        if (level.isSmoothing() || i == info.startSample)
        {
            const auto dB = level.getNextValue();
            g = dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            auto* r = ring.getWritePointer (ch);
            auto& out = info.buffer->getWritePointer (ch)[i];
            // The tail is added after the gain, so a new voice's fade-in does not duck the old
            // voice.
            out = out * g + r[writePosition];
            // Emptied so that the next lap does not replay it.
            r[writePosition] = 0.0f;
        }

        if (++writePosition == ringLength)
            writePosition = 0;
    }

    pending = std::max (0, pending - info.numSamples);
}

void FadeTail::processBuffer (juce::AudioBuffer<float>& buffer)
{
    processBlock (juce::AudioSourceChannelInfo (&buffer, 0, buffer.getNumSamples()));
}
