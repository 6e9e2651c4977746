#include "framework/CustomPlayHead.h"

CustomPlayHead::CustomPlayHead()
{
    position.setTimeSignature (TimeSignature { 4, 4 });
    position.setFrameRate (FrameRate().withBaseRate (30));
    position.setBpm (120.0);
    position.setPpqPosition (0.0);
    position.setPpqPositionOfLastBarStart (0.0);
    position.setIsPlaying (true);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    return position;
}

int CustomPlayHead::getTimeSigNumerator() const
{
    if (auto sig = position.getTimeSignature())
        return sig->numerator;

    return 4;
}

void CustomPlayHead::setBpm (float bpm)
{
    position.setBpm ((double) bpm);
}

void CustomPlayHead::advance (int numSamples, float sampleRate)
{
    position.setIsPlaying (true);

    // Summed as integers: a float sum stops counting single samples after about six minutes.
    const auto timeInSamples = position.getTimeInSamples().orFallback (0) + (juce::int64) numSamples;
    position.setTimeInSamples (timeInSamples);

    previousPpq = position.getPpqPosition().orFallback (0.0);
    const auto bpm = position.getBpm().orFallback (120.0);

    // A block without a rate cannot move the position; it would turn it into inf or NaN for good.
    const float step = sampleRate > 0.0f ? (float) bpm * (1.0f / 60.0f) * (1.0f / sampleRate) * (float) numSamples
                                         : 0.0f;
    const double ppq = previousPpq + (double) step;
    position.setPpqPosition (ppq);

    const auto lastBarStart = position.getPpqPositionOfLastBarStart().orFallback (0.0);

    if ((float) (ppq - lastBarStart) > (float) getTimeSigNumerator())
        position.setPpqPositionOfLastBarStart (std::floor (ppq));

    if (sampleRate > 0.0f)
        position.setTimeInSeconds ((double) ((float) timeInSamples / sampleRate));
}

void CustomPlayHead::copyFrom (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    const auto hostPosition = host->getPosition();

    if (! hostPosition.hasValue())
        return;

    if (auto sig = hostPosition->getTimeSignature())
        position.setTimeSignature (*sig);

    position.setBpm (hostPosition->getBpm().orFallback (position.getBpm().orFallback (120.0)));

    position.setIsPlaying   (hostPosition->getIsPlaying());
    position.setIsRecording (hostPosition->getIsRecording());
    position.setIsLooping   (hostPosition->getIsLooping());

    const auto ppq = hostPosition->getPpqPosition().orFallback (previousPpq);
    position.setPpqPosition (ppq);
    previousPpq = ppq;

    position.setPpqPositionOfLastBarStart (hostPosition->getPpqPositionOfLastBarStart().orFallback (0.0));

    position.setFrameRate (hostPosition->getFrameRate());
    position.setTimeInSeconds (hostPosition->getTimeInSeconds());
    position.setTimeInSamples (hostPosition->getTimeInSamples());
}
