// Loop recording, stacking, and tempo and bar sync of the sample player.
#include "engine/SamplePlayer.h"
#include "engine/GrooveLatheProc.h"
#include "engine/LoopRecordHelper.h"
#include "framework/MySharedData.h"

namespace
{
    // Recordings get room for this many bars (at most recordSeconds) before they end themselves.
    constexpr int recordBars = 32;
    constexpr double recordSeconds = 180.0;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> SamplePlayer::currentPosition() const
{
    if (auto* ph = getPlayHead())
        return ph->getPosition();

    return shared->playHead.getPosition();
}

double SamplePlayer::barLength() const
{
    return samplesPerBarAt (sampleRate, currentPosition());
}

//==============================================================================
double SamplePlayer::samplesPerBarAt (double rate, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    if (rate == 0.0 || ! position.hasValue() || ! position->getTimeSignature().hasValue())
        return 44100.0;

    const double bpm = position->getBpm().orFallback (120.0);
    return 60.0 / (bpm > 0.0 ? bpm : 120.0) * juce::jlimit (2, 20, position->getTimeSignature()->numerator) * rate;
}

double SamplePlayer::getTempoRatio() const
{
    const auto position = currentPosition();
    const auto hostBpm = position.hasValue() ? position->getBpm() : juce::Optional<double>();

    if (hostBpm.hasValue() && *hostBpm == 0.0)
        return 1.0;

    if (playMode.load() == Track)
        return (hostBpm.hasValue() ? *hostBpm : 120.0) / clipTempo;

    if (! isClipReady() || playMode.load() != Loop || recording.load())
        return 1.0;

    const double bars = paramValue (measureLengthParam) * samplesPerBarAt (sampleRate, position);
    return bars > 0.0 ? getClipLength() / bars : 1.0;
}

void SamplePlayer::resync()
{
    auto* resyncP = param (resyncParam);

    if (isBusy() || resyncP->getNormalisedValue() == 1.0f)
        return;

    resyncP->setNormalisedValue (1.0f, false);
    param (freqParam)->setValueInUnits (1.0f);
    param (speedParam)->setValueInUnits (0.0f);
    param (pitchSemisParam)->setValueInUnits (0.0f);

    if (! isClipReady() || recording.load() || getPlayHead() == nullptr)
        return;

    if (isLongClip())
    {
        const auto position = currentPosition();
        const double bpm = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;
        param (tempoParam)->setValueInUnits (bpm == 0.0 ? 1.0f : (float) (bpm / clipTempo));
    }
    else
    {
        param (tempoParam)->setValueInUnits (playMode.load() == Loop ? (float) getTempoRatio() : 1.0f);
    }
}

void SamplePlayer::lockTransportParams()
{
    if (isSyncLocked() && (playMode.load() == Loop || isLongClip()))
        for (int i : { (int) tempoParam, (int) pitchSemisParam, (int) speedParam })
            param (i)->setActive (false);
}

void SamplePlayer::setMeasureLength (float bars)
{
    if (bars == 0.0f || getPlayHead() == nullptr)
        return;

    param (measureLengthParam)->setValueInUnits (bars);

    if (isSyncLocked() && ! isBusy())
        resync();
}

void SamplePlayer::chasePosition (int targetSample)
{
    if (lastBlockSize == 0 || sampleRate <= 0.0)
        return;

    const double b = (targetSample - playPosition.load()) / (0.1 * sampleRate);

    if (std::abs (b) > 32.0)
    {
        param (freqParam)->setValueInUnits ((float) juce::jlimit (-4.0, 4.0, b));
        trigger (targetSample, 1.0f, false);
    }
    else
    {
        param (freqParam)->setValueInUnits ((float) juce::jlimit (-16.0, 16.0, b));
    }
}

void SamplePlayer::updateLoopSync (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int n)
{
    const double phase = GrooveLatheProc::getBarPhase (position);
    const double bar = samplesPerBarAt (sampleRate, position);
    const double u = std::fmod (getLoopPoint (0) * paramValue (measureLengthParam), 1.0);
    const double s = n * paramValue (freqParam);
    const int p = (int) (bar * phase);
    const int mode = playMode.load();

    // A loop recording ends where the bar passes the point it began at (plus a sixteenth).
    if (recording.load() && pendingRecordStop.load())
    {
        const double q = recordStart + bar / 16.0;
        const double value = bar <= s + q ? p + bar : (double) p;

        if (q <= value && value <= s + q)
            finishRecording();
    }

    if (stacking.load() && pendingRecordStop.load())
    {
        const auto position_ = (int) recordPosition.load();

        if (position_ < (int) (n * rateSmoother.getCurrentValue()) || getClipLength() < recordPosition.load())
        {
            pendingRecordStop = false;
            setStacking (false, true);
        }
    }

    if (entranceType.load() == 0)
    {
        if (mode == Loop && loopArmed.load() && ! loopStarted.load())
        {
            loopStarted = true;
            sendChangeMessage();
        }
    }
    else if (u * bar <= p && p <= s + u * bar)
    {
        if (mode == Loop && loopArmed.load() && ! loopStarted.load() && hasContent())
        {
            loopStarted = true;
            resyncRequested = true;
            triggerAsyncUpdate();
            sendChangeMessage();
        }
        else if (isLongClip())
        {
            if (loopArmed.load() && ! loopStarted.load())
            {
                loopStarted = true;
                sendChangeMessage();
            }
            else if (loopStarted.load() && ! loopArmed.load())
            {
                loopStarted = false;
                sendChangeMessage();
            }
        }
    }

    if (isPlaying() && mode == Loop)
    {
        const int length = getClipLength();
        const int g = (int) (getLoopPoint (1) * length);
        const int barSamples = juce::jmax (1, (int) bar);
        int i, h;

        if (entranceType.load() == 1)
        {
            i = (length > 0 ? g % length : 0) % barSamples;
            h = (int) playPosition.load() % barSamples;
        }
        else
        {
            i = length > 0 ? g % length : 0;
            h = (int) playPosition.load();
        }

        if (h >= i && s + i >= h && loopStarted.load() && ! loopArmed.load())
        {
            loopStarted = false;
            sendChangeMessage();
        }
    }
}

//==============================================================================
void SamplePlayer::startRecording()
{
    jassert (onMessageThread() || juce::MessageManager::getInstanceWithoutCreating() == nullptr);

    const auto position = currentPosition();
    const double bar = samplesPerBarAt (sampleRate, position);

    clip->clear();
    recordCapacity = (int) juce::jmax (2.0 * bar, juce::jmin (recordBars * bar, recordSeconds * sampleRate));
    clip->setTargetSampleRate (sampleRate);
    clip->reserve (recordCapacity);
    clip->resize ((int) bar, false);

    param (measureLengthParam)->setValueInUnits (1.0f);
    param (tempoParam)->setValueInUnits (1.0f);
    param (speedParam)->setValueInUnits (0.0f);
    param (pitchSemisParam)->setValueInUnits (0.0f);

    recordStart = 0;
    if (playMode.load() == Loop)
    {
        const int barSamples = juce::jmax (1, (int) bar);
        recordStart = ((int) (GrooveLatheProc::getBarPhase (position) * bar - lastBlockSize + bar)) % barSamples;
    }

    // A take is a fresh clip: it is written from its start.
    recordPosition = 0.0;
    param (recordParam)->setNormalisedValue (1.0f, false);
    recording = true;

    if (playMode.load() == Loop)
    {
        loopStarted = true;
        loopArmed = true;
    }

    claimActiveProcessor();
    sendChangeMessage();
}

void SamplePlayer::writeRecording (const juce::AudioBuffer<float>& input, int n)
{
    const double bar = juce::jmax (1.0, barLength());
    int pos = (int) recordPosition.load();
    int length = getClipLength();

    // The clip grows a bar at a time inside the room reserved when recording started, so the
    // audio thread never allocates; a reader that holds the clip only delays the growth.
    while (pos + n + 100 >= length && length + (int) bar <= recordCapacity)
    {
        if (! clip->tryResize (length + (int) bar, true))
            break;

        length = getClipLength();
    }

    if (pos + n > length || (pos + n + 100 >= length && length + (int) bar > recordCapacity))
    {
        // The room is used up: the recording ends here.
        finishRecording();
        if (pos + n > length)
            return;
    }

    {
        const AudioClip::ScopedReadAccess access (*clip);

        if (! access.isLocked())
            return;

        auto& audio = clip->getBuffer();
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, pos, input, ch, 0, n);
    }

    // The take's length in bars so far, for the editor; set only when it grows.
    auto* bars = param (measureLengthParam);
    const auto barsSoFar = (float) ((int) ((pos - recordStart) / bar) + 1);

    if (bars->getCurrentValue() != barsSoFar)
        bars->setValueInUnits (barsSoFar);

    clip->updatePeaks (pos, 2 * n);
    recordPosition = (double) (pos + n);
}

float SamplePlayer::getStackDecayFactor() const
{
    return juce::jlimit (0.0f, 1.0f, paramValue (stackDecayParam) / 100.0f);
}

void SamplePlayer::writeStack (const juce::AudioBuffer<float>& input, int n)
{
    const AudioClip::ScopedReadAccess access (*clip);

    if (! access.isLocked())
        return;

    auto& audio = clip->getBuffer();
    const int length = audio.getNumSamples();

    if (length <= 0)
        return;

    const double t = paramValue (tempoParam) * n;
    const float d = getStackDecayFactor();
    const bool on = stacking.load();
    const double start = recordPosition.load();

    for (int g = 0; g < (int) std::ceil (t); ++g)
    {
        const int k = (int) std::fmod (length + start + g, (double) length);
        const double m = g / t * n;
        const int i0 = juce::jlimit (0, n - 1, (int) m);
        const int i1 = juce::jlimit (0, n - 1, (int) m + 1);
        const float frac = (float) (m - std::floor (m));

        stackFade = juce::jlimit (0.0f, 1.0f, stackFade + (on ? 0.001f : -0.001f));
        const float w = stackFade;
        const float keep = 1.0f - w * (1.0f - (on ? d : 1.0f));

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* in = input.getReadPointer (ch);
            auto* out = audio.getWritePointer (ch);
            out[k] = (in[i0] + (in[i1] - in[i0]) * frac) * w + keep * out[k];
        }
    }

    clip->updatePeaks ((int) start, (int) (10 * t));
    recordPosition = std::fmod (start + t, (double) length);
}

void SamplePlayer::setStacking (bool on, bool fromPlayPosition)
{
    if (on && ! isClipReady() && onMessageThread())
    {
        clip->setTargetSampleRate (sampleRate);
        clip->resize ((int) (2 * barLength()), false);
    }

    if (recording.load())
    {
        stackAfterRecording = true;
        return;
    }

    if (on)
    {
        if (fromPlayPosition)
            recordPosition = (double) playPosition.load();

        loopStarted = true;
        loopArmed = true;
    }

    stacking = on;

    if (onMessageThread())
    {
        if (param (recordParam)->getNormalisedValue() != (on ? 1.0f : 0.0f))
            param (recordParam)->setNormalisedValue (on ? 1.0f : 0.0f, false);
        if (param (stackParam)->getNormalisedValue() != (on ? 1.0f : 0.0f))
            param (stackParam)->setNormalisedValue (on ? 1.0f : 0.0f, false);
    }
    else
    {
        paramsSyncRequested = true;
        triggerAsyncUpdate();
    }

    sendChangeMessage();
}

void SamplePlayer::stopRecordingOrStacking()
{
    if (stacking.load())
    {
        recording = false;
        setStacking (false, true);
        if (recording.load())
            finishRecording();
    }
    else if (recording.load())
    {
        if (playMode.load() != Loop)
        {
            finishRecording();
        }
        else
        {
            pendingRecordStop = true;
            setPlayState (RecordStopPending);
        }
    }
}

void SamplePlayer::finishRecording()
{
    recording = false;

    // The take is cut and folded where waiting and allocating are allowed.
    if (! onMessageThread())
    {
        finishRequested = true;
        triggerAsyncUpdate();
        return;
    }

    completeTake();
}

void SamplePlayer::completeTake()
{
    const double position = recordPosition.load();
    const int length = getClipLength();
    const double bar = juce::jmax (1.0, barLength());

    param (recordParam)->setNormalisedValue (0.0f, false);

    if (playMode.load() != Loop)
    {
        if (position < length && position > 0.0)
            clip->resize ((int) position, true);

        param (measureLengthParam)->setValueInUnits ((float) juce::jlimit (0.125, 32.0, std::floor ((position - recordStart) / bar) + 1.0));
        describeTake();
        sendChangeMessage();
    }
    else
    {
        const double r = std::fmod ((double) (int) position, bar);
        const double w = position - r;

        // Less than one whole bar keeps the clip and its loop points as they are.
        if (w > 0.0 && w < length)
        {
            const int loopLength = (int) juce::jmax (bar, bar * std::round (w / bar));
            recordHelper->finishTake (loopLength);
            setLoopPoint (0, (float) (r / w));
            setLoopPoint (1, (float) (r / w));
        }
        else
        {
            pendingRecordStop = false;
            sendChangeMessage();
        }
    }

    if (stackAfterRecording.exchange (false))
        setStacking (true, true);
}

void SamplePlayer::takeFinished()
{
    const auto position = currentPosition();
    const double bar = juce::jmax (1.0, samplesPerBarAt (sampleRate, position));

    param (tempoParam)->setValueInUnits (1.0f);
    param (pitchSemisParam)->setValueInUnits (0.0f);
    param (measureLengthParam)->setValueInUnits ((float) juce::jmax (1, getClipLength() / (int) bar));

    setLooping (true);
    pendingRecordStop = false;

    // Clip sample 0 was recorded at the record start's place in the bar.
    const int length = juce::jmax (1, getClipLength());
    const int start = (((int) (bar * GrooveLatheProc::getBarPhase (position)) - recordStart) % length + length) % length;
    trigger (start, 1.0f, false);
    describeTake();
    sendChangeMessage();
}
