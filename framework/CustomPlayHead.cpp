/*
 * Holds one transport position that writers edit in a private copy and hand to readers as a row of
 * atomic words. Writers go through changePosition, which holds the write lock while the edit runs
 * and then calls publish; getCurrentPosition copies the words back out and starts again when an
 * update overlapped. The lock is not re-entrant, so an edit must not call setBpm, advance or
 * another writer.
 */
#include "framework/CustomPlayHead.h"

#include <cstring>

CustomPlayHead::CustomPlayHead()
{
    working.setTimeSignature (TimeSignature { 4, 4 });
    working.setFrameRate (FrameRate().withBaseRate (30));
    working.setBpm (120.0);
    working.setPpqPosition (0.0);
    working.setPpqPositionOfLastBarStart (0.0);
    working.setIsPlaying (true);
    // The words start as zeros, so readers need this first publish to get the values above. No
    // lock is taken because no other thread can have the object yet.
    publish (working);
}

void CustomPlayHead::publish (const PositionInfo& p) noexcept
{
    // The word count is rounded up, so clearing the buffer gives any spare bytes of the last word
    // a defined value.
    juce::uint64 buffer[numWords] {};
    std::memcpy (buffer, &p, sizeof (PositionInfo));

    // A relaxed load is enough because the lock admits one writer at a time. An update takes the
    // counter from, say, 4 to 5 and then 6; the fence keeps the word stores from showing ahead of
    // the 5.
    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (size_t i = 0; i < numWords; ++i)
        words[i].store (buffer[i], std::memory_order_relaxed);

    // Release order ensures that a reader who sees the new even value also sees the words stored
    // before it.
    sequence.store (s + 2, std::memory_order_release);
}

juce::AudioPlayHead::PositionInfo CustomPlayHead::getCurrentPosition() const
{
    juce::uint64 buffer[numWords] {};

    for (int attempt = 0;; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1) == 0)
        {
            for (size_t i = 0; i < numWords; ++i)
                buffer[i] = words[i].load (std::memory_order_relaxed);

            // Keeps the word loads ahead of the second counter check. A reader that began at 4 and
            // now finds 5 or 6 discards its copy.
            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
                break;
        }

        // A writer stopped in the middle of an update by the scheduler finishes soon.
        if (attempt > 64)
            juce::Thread::yield();
    }

    PositionInfo p;
    std::memcpy (&p, buffer, sizeof (PositionInfo));
    return p;
}

int CustomPlayHead::getTimeSigNumerator() const
{
    if (auto sig = getCurrentPosition().getTimeSignature())
        return sig->numerator;

    return 4;
}

void CustomPlayHead::setBpm (float bpm)
{
    changePosition ([bpm] (PositionInfo& p) { p.setBpm ((double) bpm); });
}

void CustomPlayHead::setPosition (const PositionInfo& newPosition)
{
    // previousPpq is left alone, so getPreviousPpq keeps its value until the next advance or
    // copyFrom.
    changePosition ([&newPosition] (PositionInfo& p) { p = newPosition; });
}

void CustomPlayHead::advance (int numSamples, float sampleRate)
{
    changePosition ([this, numSamples, sampleRate] (PositionInfo& position)
    {
        position.setIsPlaying (true);

        // Summed as integers: a float sum stops counting single samples after about six minutes.
        const auto timeInSamples = position.getTimeInSamples().orFallback (0) + (juce::int64) numSamples;
        position.setTimeInSamples (timeInSamples);

        const auto startPpq = position.getPpqPosition().orFallback (0.0);
        previousPpq.store (startPpq, std::memory_order_relaxed);
        const auto bpm = position.getBpm().orFallback (120.0);

        // A block without a rate cannot move the position; it would turn it into inf or NaN for good.
        const float step = sampleRate > 0.0f ? (float) bpm * (1.0f / 60.0f) * (1.0f / sampleRate) * (float) numSamples
                                             : 0.0f;
        // At 120 bpm and 48000 Hz, 480 samples add 120 / 60 / 48000 x 480 = 0.02 quarter notes.
        const double ppq = startPpq + (double) step;
        position.setPpqPosition (ppq);

        const auto lastBarStart = position.getPpqPositionOfLastBarStart().orFallback (0.0);
        const int numerator = position.getTimeSignature() ? position.getTimeSignature()->numerator : 4;

        // The comparison is strict: with a numerator of 4 and a bar start of 0, 4.0 keeps the 0
        // and 4.02 moves it to 4.
        if ((float) (ppq - lastBarStart) > (float) numerator)
            position.setPpqPositionOfLastBarStart (std::floor (ppq));

        if (sampleRate > 0.0f)
            position.setTimeInSeconds ((double) ((float) timeInSamples / sampleRate));
    });
}

void CustomPlayHead::copyFrom (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    // Asked before the update starts: the host's answer may take a while.
    const auto hostPosition = host->getPosition();

    if (! hostPosition.hasValue())
        return;

    changePosition ([this, &hostPosition] (PositionInfo& position)
    {
        // Values the host leaves out are not treated alike: time signature and tempo keep what is
        // held here, while frame rate and both times are cleared.
        if (auto sig = hostPosition->getTimeSignature())
            position.setTimeSignature (*sig);

        position.setBpm (hostPosition->getBpm().orFallback (position.getBpm().orFallback (120.0)));

        position.setIsPlaying   (hostPosition->getIsPlaying());
        position.setIsRecording (hostPosition->getIsRecording());
        position.setIsLooping   (hostPosition->getIsLooping());

        // Without a host value the position returns to previousPpq, which after an advance is
        // where that block started.
        const auto ppq = hostPosition->getPpqPosition().orFallback (previousPpq.load (std::memory_order_relaxed));
        position.setPpqPosition (ppq);
        previousPpq.store (ppq, std::memory_order_relaxed);

        position.setPpqPositionOfLastBarStart (hostPosition->getPpqPositionOfLastBarStart().orFallback (0.0));

        position.setFrameRate (hostPosition->getFrameRate());
        position.setTimeInSeconds (hostPosition->getTimeInSeconds());
        position.setTimeInSamples (hostPosition->getTimeInSamples());
    });
}
