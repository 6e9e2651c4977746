/*
 * Turns the loudest sample across the channels into decibels, holds it, derives the gain that
 * would bring it to the threshold and glides towards that gain. The same gain multiplies every
 * channel, which keeps their balance. Gain, ramp, held peak and counter carry over between blocks,
 * so block size does not shape the result.
 */
#include "framework/SimpleLimiter.h"

#include <cmath>

void SimpleLimiter::setAttack (float samples)
{
    // A ramp already running keeps its length; the new one counts from the next change to attack.
    // 100 samples give a hold of 50.
    attack = samples;
    holdLength = (int) (samples * 0.5f);
}

void SimpleLimiter::setRelease (float samples)
{
    release = samples;
}

void SimpleLimiter::setThreshold (float decibels)
{
    threshold = decibels;
}

void SimpleLimiter::restartRamp (float rampLength)
{
    gainRamp.reset ((int) rampLength);
    // Resetting the length makes the ramp jump to its old target, so it is put back to the gain
    // last applied to avoid a step.
    gainRamp.setCurrentAndTargetValue (gain);
}

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer)
{
    if (! enabled)
        return;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    // At rest (unity gain, nothing held above the floor) a block under the floor leaves every
    // sample and the state as they are; the hold counter only matters once something is held.
    if (skipsSilence && gain == 1.0f && ! attacking && heldPeak <= -100.0f && heldPeak <= threshold
         && ! gainRamp.isSmoothing() && gainRamp.getTargetValue() == 1.0f)
    {
        bool quiet = true;

        for (int ch = 0; ch < numChannels && quiet; ++ch)
            quiet = buffer.getMagnitude (ch, 0, numSamples) <= 1.0e-7f;

        if (quiet)
            return;
    }

    // Taking write pointers also marks the buffer as not silent.
    float* const* channels = numChannels > 0 ? buffer.getArrayOfWritePointers() : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
            peak = juce::jmax (peak, std::abs (channels[ch][i]));

        const float peakDb = peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -100.0f;

        ++holdCounter;

        // A louder sample takes over at once; otherwise the held level drops to the current
        // sample's level when the hold runs out.
        if (peakDb > heldPeak || holdCounter >= holdLength)
        {
            heldPeak = peakDb;
            holdCounter = 0;
        }

        // With a threshold of -6 dB, a held peak of 0 dB gives about 0.501, and one of -12 dB
        // gives 1.
        const float wanted = heldPeak > threshold ? std::pow (10.0f, (threshold - heldPeak) / 20.0f) : 1.0f;

        if (wanted < gain && ! attacking)
        {
            attacking = true;
            restartRamp (attack);
        }
        else if (wanted >= gain && attacking)
        {
            attacking = false;
            restartRamp (release);
        }

        if (! juce::approximatelyEqual (wanted, gainRamp.getTargetValue()))
            gainRamp.setTargetValue (wanted);

        gain = gainRamp.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= gain;
    }
}
