/*
 * Gain stage of a two-channel strip, with meters and display taps behind the gain. For a block,
 * process works out one target gain per channel from volume, balance, mute and extraGain;
 * processChannel then ramps towards it, multiplies the samples and passes the result to the meter
 * and the feed. Solo is set up, stored and mapped to MIDI here but does not enter the gain. Meters
 * run only once a getter has asked for a reading. Calling prepare first gives the meter rings
 * their room, so that process need not allocate.
 */
#include "framework/AudioNode.h"

#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
    // 10^(0.05 x dB), silence at or below -100 dB.
    float decibelsToGainFactor (float db)
    {
        // The constant is ln(10) / 20, so a single exp does the conversion: -6 dB gives exp
        // (-0.691), about 0.501.
        return db > -100.0f ? std::exp (db * 0.115129254649702f) : 0.0f;
    }
}

//==============================================================================
void AudioNode::ChannelMeter::setWindow (int newWindow)
{
    // process calls this for each block; returning on an unchanged window is what lets the running
    // sums survive from block to block.
    if (newWindow == window || newWindow <= 0)
        return;

    window = newWindow;

    // The rings only grow; their length is the history's length.
    const auto needed = (size_t) newWindow * 2;

    if (history.size() < needed)
    {
        history.resize (needed);
        squares.resize (needed);
        peakQueue.resize (needed);
    }

    restart();
}

void AudioNode::ChannelMeter::reserve (int maxWindow)
{
    const auto needed = (size_t) juce::jmax (0, maxWindow) * 2;

    // A ring that is already long enough keeps its contents, so the meter runs on undisturbed.
    if (history.size() >= needed)
        return;

    history.resize (needed);
    squares.resize (needed);
    peakQueue.resize (needed);

    // The ring length changed under the current window: its positions no longer line up.
    restart();
}

// Zeroed squares matter: during the first window consume subtracts slots not yet written, which
// must take nothing off the sum. peakQueue needs no clearing, as equal head and tail mean empty.
void AudioNode::ChannelMeter::restart()
{
    writePosition = 0;
    queueHead = queueTail = 0;
    sumOfSquares = 0.0;
    peakPosition = 0;
    level = 0.0f;
    latestPeak = 0.0f;

    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (squares.begin(), squares.end(), 0.0);
}

// Updates the RMS level and the peak of the last window samples in one pass. The sum gains the new
// square and loses the one leaving the window, so the cost does not grow with the window length.
void AudioNode::ChannelMeter::consume (const float* samples, int numSamples)
{
    if (window <= 0 || history.empty() || peakQueue.empty())
        return;

    const int length = (int) history.size();
    const int capacity = (int) peakQueue.size();

    // The ring positions step and wrap by comparison: a division per sample for each of them
    // cost more than the rest of the meter.
    int i = writePosition;
    // The slot written window samples ago. Adding length turns a negative remainder positive:
    // position 0, window 4800 and ring 9600 give -4800, then 4800.
    int leaving = ((i - window) % length + length) % length;

    for (int n = 0; n < numSamples; ++n)
    {
        const float x = samples[n];

        // Stored before the queue is touched, since the queue holds positions only and looks
        // magnitudes up here.
        history[(size_t) i] = x;

        const double square = (double) x * (double) x;
        // Rounding in the repeated add and subtract can leave a tiny negative sum after loud
        // audio; the clamp stops it from carrying on.
        sumOfSquares = juce::jmax (0.0, sumOfSquares + square - squares[(size_t) leaving]);
        squares[(size_t) i] = square;

        // Monotonic queue of candidates for the largest magnitude inside the window.
        if (queueHead != queueTail && peakQueue[(size_t) queueHead] == leaving)
            queueHead = queueHead + 1 == capacity ? 0 : queueHead + 1;

        const float magnitude = std::abs (x);

        // Older candidates no larger than the new sample leave the window before it and can never
        // be the peak again. With 0.9, 0.2 queued, a new 0.5 removes 0.2 and leaves 0.9, 0.5, so
        // the head stays the largest.
        while (queueHead != queueTail)
        {
            const int last = queueTail == 0 ? capacity - 1 : queueTail - 1;

            if (std::abs (history[(size_t) peakQueue[(size_t) last]]) > magnitude)
                break;

            queueTail = last;
        }

        // At most window positions are queued in a ring of at least twice that, so the tail cannot
        // run into the head.
        peakQueue[(size_t) queueTail] = i;
        queueTail = queueTail + 1 == capacity ? 0 : queueTail + 1;

        if (++i == length)
            i = 0;

        if (++leaving == length)
            leaving = 0;
    }

    writePosition = i;

    // The queue is certain to hold an entry only after at least one sample; an empty block keeps
    // the old position.
    if (numSamples > 0)
        peakPosition = peakQueue[(size_t) queueHead];

    // Divides by the whole window even just after a restart, so the level climbs from zero while
    // the window fills.
    level = (float) std::sqrt (juce::jmax (sumOfSquares, 0.0) / (double) window);

    latestPeak = juce::isPositiveAndBelow (peakPosition, length) ? std::abs (history[(size_t) peakPosition]) : 0.0f;
}

//==============================================================================
AudioNode::DisplayFeed::DisplayFeed (int capacity)
    : fifo (juce::jmax (2, capacity))
{
    // AbstractFifo keeps one slot free, so the minimum size of 2 still has room for one sample.
    storage.calloc ((size_t) fifo.getTotalSize());
}

bool AudioNode::DisplayFeed::push (float sample)
{
    const auto scope = fifo.write (1);

    if (scope.blockSize1 < 1)
        return false;

    storage[scope.startIndex1] = sample;
    return true;
}

int AudioNode::DisplayFeed::read (float* destination, int maxSamples)
{
    const auto scope = fifo.read (maxSamples);

    // A read across the end of the ring comes in two runs: five samples from slot 6 of 8 are slots
    // 6 and 7, then 0 to 2. The second run continues where the first stopped in destination.
    for (int i = 0; i < scope.blockSize1; ++i)
        destination[i] = storage[scope.startIndex1 + i];

    for (int i = 0; i < scope.blockSize2; ++i)
        destination[scope.blockSize1 + i] = storage[scope.startIndex2 + i];

    return scope.blockSize1 + scope.blockSize2;
}

//==============================================================================
AudioNode::AudioNode (const juce::String& nodeName)
    : shared (MySharedData::getInstance()),
      name (nodeName)
{
    meters[0].setWindow (1024);
    meters[1].setWindow (1024);

    volume.setRange (-80.0f, 6.0f);
    volume.setCurrentRange (-80.0f, 6.0f);
    volume.setSkewForCentre (-12.0);
    volume.setUnits ("dB");
    volume.setValueInUnits (0.0f);
    volume.setDefaultValue (0.0f, false);
    volume.getValueObject()->setPerSampleModulationEnabled (true);

    pan.setRange (-100.0f, 100.0f);
    pan.setCurrentRange (-100.0f, 100.0f);
    pan.setUnits ("%");
    pan.setValueInUnits (0.0f);
    pan.setDefaultValue (0.5f, true);

    solo.setName ("S", false);
    solo.setValueInUnits (0.0f);
    solo.makeSwitch (false);
    solo.setDefaultValue (0.0f, true);

    mute.setValueInUnits (0.0f);
    mute.makeSwitch (false);
    mute.setDefaultValue (0.0f, true);
    mute.getValueObject()->setColour (juce::Colour (0xffdaa520).withMultipliedAlpha (0.5f), false);

    if (shared != nullptr)
        shared->installStyleSheet();

    // Validation hosts get no style sheet; the strip then keeps its plain colours and no icon.
    if (auto* styleSheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        mute.getValueObject()->setIcon (styleSheet->muteOnIcon.getPath());
        mute.getValueObject()->setColour (styleSheet->findColour (StyleSheet::muteColourId), false);
        solo.getValueObject()->setColour (styleSheet->findColour (StyleSheet::soloColourId), false);
    }
}

AudioNode::~AudioNode()
{
    feeds[0] = nullptr;
    feeds[1] = nullptr;
}

void AudioNode::prepare (double processingRate, int)
{
    // process meters at the shared processing rate, which is above an internal processor's own
    // rate beside an oversampling master: room for both keeps the audio thread from allocating.
    const double sharedRate = shared != nullptr ? (double) shared->getSampleRate() : 0.0;

    // Must come before setWindow, which then finds its room. A tenth of a second at 96 kHz is 9600
    // samples, in a ring of 19200.
    for (auto& meter : meters)
        meter.reserve ((int) (juce::jmax (processingRate, sharedRate) / 10.0));

    if (processingRate > 0.0)
    {
        const int window = (int) (processingRate / 10.0);
        meters[0].setWindow (window);
        meters[1].setWindow (window);
    }
}

//==============================================================================
float AudioNode::balanceFor (int channel) const
{
    // A balance, not a constant-power pan: the side panned towards stays at unity while the other
    // fades linearly. At p = 0.75 the left gets 2 x 0.25 = 0.5 and the right 1.
    const float p = juce::jlimit (0.0f, 1.0f, pan.getNormalisedValue());

    if (channel == 0)
        return p <= 0.5f ? 1.0f : 2.0f * (1.0f - p);

    return p >= 0.5f ? 1.0f : 2.0f * p;
}

float AudioNode::targetGainFor (int channel) const
{
    // Mute is a target of zero rather than a cut, so processChannel fades down to it.
    if (mute.getCurrentValue() != 0.0f)
        return 0.0f;

    return decibelsToGainFactor (volume.getCurrentValue()) * balanceFor (channel) * extraGain;
}

// True when both gains have arrived and neither per-sample volume nor a feed needs work. The exact
// float comparison holds because the ramp ends on the target value itself.
bool AudioNode::isSettled() const
{
    const auto* volumeObject = volume.getValueObject();

    if (volumeObject != nullptr && volumeObject->hasPerSampleOutput())
        return false;

    for (int c = 0; c < 2; ++c)
        if (gainState[c] != targetGainFor (c) || feeds[c].load() != nullptr)
            return false;

    return true;
}

void AudioNode::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const double rate = shared != nullptr ? (double) shared->getSampleRate() : 0.0;

    // Without a rate there is no ramp step or meter window, so the audio passes unchanged; the
    // negated test also catches NaN.
    if (! (rate > 0.0) || numSamples <= 0)
        return;

    const int window = (int) (rate / 10.0);
    meters[0].setWindow (window);
    meters[1].setWindow (window);

    // Further channels pass through untouched, and a mono buffer gets the left channel's balance.
    const int numChannels = juce::jmin (2, buffer.getNumChannels());

    for (int c = 0; c < numChannels; ++c)
    {
        channelGain[c] = targetGainFor (c);

        // getWritePointer also marks the buffer as not silent.
        auto* samples = buffer.getWritePointer (c);

        // Per-sample buffers hold maxBlockSize values; longer blocks go through in pieces.
        for (int start = 0; start < numSamples; start += maxBlockSize)
            processChannel (samples, c, start, juce::jmin (maxBlockSize, numSamples - start), rate);
    }
}

void AudioNode::processChannel (float* samples, int channel, int startSample, int numSamples, double rate)
{
    const float target = channelGain[channel];
    auto* volumeObject = volume.getValueObject();

    // Mute takes the block path even under modulation, so that its zero target wins.
    const bool perSampleGain = volumeObject != nullptr && volumeObject->hasPerSampleOutput() && mute.getCurrentValue() == 0.0f;

    if (perSampleGain)
    {
        // The per-sample values already hold the whole volume (base plus modulation), so they
        // replace the block's volume factor instead of being applied on top of it.
        const float others = balanceFor (channel) * extraGain;
        const float* perSample = volumeObject->getPerSampleOutput();
        const int last = maxBlockSize - 1;

        for (int i = 0; i < numSamples; ++i)
        {
            // Beyond maxBlockSize there are no per-sample values; the rest of a longer block holds
            // the last one.
            const int index = juce::jmin (startSample + i, last);
            gainBuffer[i] = decibelsToGainFactor (perSample[index]) * others;
        }
    }
    else if (gainState[channel] != target)
    {
        // Filled only when a ramp is due: with the gain already at target, the branch below never
        // reads gainBuffer.
        juce::FloatVectorOperations::fill (gainBuffer, target, numSamples);
    }

    // A full change from 0 to 1 takes rampTimeSeconds; smaller changes finish proportionally
    // sooner.
    const float step = (float) (1.0 / (rampTimeSeconds * rate));
    float s = gainState[channel];
    auto* block = samples + startSample;

    if (! perSampleGain && s == target)
    {
        // The gain has arrived: one factor for the block, none at all at unity.
        if (target != 1.0f)
            juce::FloatVectorOperations::multiply (block, target, numSamples);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float g = gainBuffer[i];
            // Moves at most one step towards g and lands on it exactly. With step 0.01 and g =
            // 0.495, s = 0.5 fails the first test, as 0.49 is below g, and the minimum gives
            // 0.495.
            s = (s - step > g) ? s - step : juce::jmin (s + step, g);
            gainBuffer[i] = s;
        }

        // Carried into the next piece or block, so the gain has no jump at the seam.
        gainState[channel] = s;
        juce::FloatVectorOperations::multiply (block, gainBuffer, numSamples);
    }

    if (meteringRequested.load())
        meters[channel].consume (block, numSamples);

    if (auto* feed = feeds[channel].load())
    {
        const int interval = juce::jmax (1, feedInterval);

        for (int i = 0; i < numSamples; ++i)
        {
            if (++feedCounter >= interval)
            {
                feedCounter = 0;
                // A full feed refuses the sample, which is then lost: the display misses a point
                // and the audio thread never waits.
                feed->push (block[i]);
            }
        }
    }
}

//==============================================================================
void AudioNode::processMidiLearn (juce::MidiBuffer& midi, juce::MidiBuffer& midiOut)
{
    if (midi.isEmpty())
        return;

    for (auto* p : { &volume, &pan, &mute, &solo })
        p->processMidi (midi, midiOut, {}, -1.0f);
}

void AudioNode::processMidiLearn (juce::MidiBuffer& midi)
{
    juce::MidiBuffer unused;
    processMidiLearn (midi, unused);
}

void AudioNode::saveState (juce::ValueTree tree)
{
    // A ValueTree is a handle to shared data, so writing to this copy reaches the caller's tree. A
    // parameter added here must join the list in loadState too.
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->saveState (tree);
}

void AudioNode::loadState (juce::ValueTree tree)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->loadState (tree);
}

//==============================================================================
float AudioNode::getMeterLevel (int channel)
{
    // Asking switches the metering on, so the first reading may predate any measured block.
    meteringRequested = true;

    if (channel == 0 || channel == 1)
        return meters[channel].level.load();

    // Channel -1 is the mean of both channels; other numbers read as 0.
    if (channel == -1)
        return 0.5f * (meters[0].level.load() + meters[1].level.load());

    return 0.0f;
}

float AudioNode::getLatestPeak (int channel)
{
    meteringRequested = true;

    if (channel == 0 || channel == 1)
        return meters[channel].latestPeak.load();

    if (channel == -1)
        return 0.5f * (meters[0].latestPeak.load() + meters[1].latestPeak.load());

    return 0.0f;
}

void AudioNode::attachFeed (int channel, DisplayFeed* feed)
{
    if (channel != 0 && channel != 1)
        return;

    // Listed before the audio thread can see it, and once even when both channels share a feed.
    // Passing null detaches the channel but leaves the earlier feed in the list.
    if (feed != nullptr)
        attachedFeeds.addIfNotAlreadyThere (feed);

    feeds[channel] = feed;
}
