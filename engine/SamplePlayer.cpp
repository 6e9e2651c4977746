#include "engine/SamplePlayer.h"

SamplePlayer::SamplePlayer (int indexInOwner)
    : InternalPlugin (BusesProperties()
                        .withInput ("In", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      index (indexInOwner)
{
    isSamplePlayer = true;
    loadsDefaultPreset = false;
    registerHostParameters();
}

SamplePlayer::~SamplePlayer() = default;

void SamplePlayer::prepare (double, int blockSize)
{
    renderBuffer.setSize (2, juce::jmax (1, blockSize));
    renderBuffer.clear();
}

void SamplePlayer::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();

    if (renderBuffer.getNumSamples() < n)
        renderBuffer.setSize (2, n, false, false, true);

    // No clip is loaded yet, so a voice renders silence.
    renderBuffer.clear();
    buffer.clear();
}

void SamplePlayer::trigger (int clipPosition, float velocity, bool)
{
    log ({ Request::triggerRequest, clipPosition, velocity });
}

void SamplePlayer::stopFromNoteOff()
{
    log ({ Request::stopRequest, 0, 0.0f });
}

void SamplePlayer::resetPlayback()
{
    log ({ Request::resetRequest, 0, 0.0f });
    renderBuffer.clear();
}

void SamplePlayer::mixInto (juce::AudioBuffer<float>& bus)
{
    const int n = bus.getNumSamples();

    if (renderBuffer.getNumSamples() != n)
        renderBuffer.setSize (2, n, false, true, true);

    const bool busWasClear = bus.hasBeenCleared();

    for (int ch = 0; ch < juce::jmin (2, bus.getNumChannels()); ++ch)
    {
        if (busWasClear)
            bus.copyFrom (ch, 0, renderBuffer, ch, 0, n);
        else
            bus.addFrom (ch, 0, renderBuffer, ch, 0, n);
    }
}

void SamplePlayer::log (Request r)
{
    // Single slots are written by whichever thread asks; the counter orders them.
    const int slot = requestCount.fetch_add (1) % logSize;
    requestLog[(size_t) slot] = r;
}

juce::Array<SamplePlayer::Request> SamplePlayer::getRequests() const
{
    juce::Array<Request> result;
    const int count = requestCount.load();

    for (int i = juce::jmax (0, count - logSize); i < count; ++i)
        result.add (requestLog[(size_t) (i % logSize)]);

    return result;
}
