/*
 * Folds a finished loop take on a background thread. finishTake stores the bounds before it starts
 * the thread, and waits for an earlier run first, so they don't change under it. run then edits
 * the clip in place, shortens it and notifies listeners.
 */
#include "engine/LoopRecordHelper.h"
#include "engine/SamplePlayer.h"

LoopRecordHelper::LoopRecordHelper (SamplePlayer& owner)
    : juce::Thread ("Record helper thread"), player (owner)
{
}

LoopRecordHelper::~LoopRecordHelper()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void LoopRecordHelper::finishTake (int newLoopLength)
{
    // A take still being folded finishes first; takes follow each other bars apart.
    waitForThreadToExit (-1);

    takeStart = 0;
    takeEnd = (int) player.getRecordPosition();
    loopLength = newLoopLength;
    fadeLength = juce::jmax (1, (int) player.barLength() / 32);
    startThread();
}

void LoopRecordHelper::run()
{
    auto& clip = player.getClip();

    {
        const AudioClip::ScopedWriteAccess access (clip);
        auto& audio = clip.getBuffer();
        const int length = audio.getNumSamples();
        const int end = juce::jmin (takeEnd, length);
        // A take shorter than fadeLength cuts b to its own length; an empty one gives 0, which
        // skips the fade loop and its division.
        const int b = juce::jmin (fadeLength, juce::jmax (0, end - takeStart));

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            auto* data = audio.getWritePointer (ch);

            // With b = 4 the start is scaled by 0, 0.25, 0.5, 0.75 and the end by 1, 0.75, 0.5,
            // 0.25.
            for (int k = 0; k < b; ++k)
            {
                data[takeStart + k] *= (float) k / (float) b;
                data[end - b + k] *= 1.0f - (float) k / (float) b;
            }

            // What was played past the last whole bar belongs to the loop's start.
            for (int i = loopLength; i < end && i - loopLength < loopLength; ++i)
                data[i - loopLength] += data[i];
        }
    }

    // On an exit request the clip keeps its length and no message goes out.
    if (threadShouldExit())
        return;

    clip.resize (loopLength, true);
    clip.updatePeaks (0, loopLength);
    sendChangeMessage();
}
