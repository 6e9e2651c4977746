/*
 * Plays one short preview at a time from memory. A local file is opened and decoded by the calling
 * thread, while a web address starts a fetch thread that hands its bytes back for decoding. Both
 * ways fill the same buffer, which the audio callback reads under a try-lock. A request number
 * ties a fetch to the latest wish: stopping or asking for another address changes it, and an
 * answer with an old number is dropped. prepareToPlay has to come first for files, as loading is
 * ignored while the sample rate is 0.
 */
#include "browser/AudioPlayer.h"
#include "content/API_Adaptor.h"

/** Fetches the first bytes of a web preview. Owned by the player, which waits for it when it
    goes away, so a late answer never reaches a deleted player. */
class AudioPlayer::Fetch : public juce::Thread
{
public:
    Fetch (AudioPlayer& p, const juce::URL& address, juce::int64 fetchId, int bytesWanted)
        : juce::Thread ("Preview fetch"), owner (p), url (address),
          // An owner's full file is only handed out to the owner's sign-in; the account is read
          // on the asking thread, not on this one.
          headers (API_Adaptor::getAuthorisationHeader (address)),
          id (fetchId), maxBytes (bytesWanted)
    {
    }

    ~Fetch() override
    {
        // The thread uses the owner until run returns, so the wait has no time limit.
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void run() override
    {
        auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                 .withExtraHeaders (headers)
                                                 .withConnectionTimeoutMs (5000));

        // Opening the stream can take seconds; if the preview was stopped or replaced meanwhile,
        // the bytes are not read at all.
        if (threadShouldExit() || owner.requestId.load() != id)
            return;

        juce::MemoryBlock bytes;

        if (stream != nullptr && maxBytes > 0)
        {
            bytes.setSize ((size_t) maxBytes);
            const int numRead = stream->read (bytes.getData(), maxBytes);
            // Cut to what really arrived; a negative result from a failed read counts as nothing.
            bytes.setSize ((size_t) juce::jmax (0, numRead));
        }

        // A failed connection is reported too, with no bytes, so that listeners still get their
        // change message.
        if (! threadShouldExit())
            owner.fetchFinished (id, std::move (bytes));
    }

private:
    AudioPlayer& owner;
    const juce::URL url;
    const juce::String headers;
    const juce::int64 id;
    const int maxBytes;
};

//==============================================================================
juce::CriticalSection& AudioPlayer::getPreviewLock()
{
    // One lock serves all players of the process, so decoding in one also makes the audio callback
    // of another skip blocks for that time.
    static juce::CriticalSection previewLock;
    return previewLock;
}

AudioPlayer::AudioPlayer()
{
    formatManager.registerBasicFormats();
}

AudioPlayer::~AudioPlayer()
{
    // Request numbers start at 1, so 0 matches no fetch and late answers are dropped.
    requestId = 0;

    // All threads are told to stop before the first wait, so they wind down side by side.
    for (auto* fetch : fetches)
        fetch->signalThreadShouldExit();

    // This must happen before the preview lock is taken: a fetch may be waiting for that lock in
    // fetchFinished, and waiting for its thread while holding it would hang both.
    fetches.clear(); // each waits for its thread

    const juce::ScopedLock sl (getPreviewLock());
    playing = false;
    reader.reset();
}

void AudioPlayer::prepareToPlay (int, double newSampleRate)
{
    // The fetched bytes stay where they are: a reader may be reading them.
    const juce::ScopedLock sl (getPreviewLock());
    sampleRate = (int) newSampleRate;
    // At 48000 Hz this gives 144000 samples, and 1440000 bytes for the next web fetch. A preview
    // decoded earlier is not resampled again for a new rate.
    maxSamples = (int) (newSampleRate * 3.0);
    maxBytes = maxSamples.load() * 10;
}

//==============================================================================
void AudioPlayer::decodeIntoBuffer()
{
    if (reader == nullptr)
        return;

    const int len = (int) juce::jmin ((float) reader->lengthInSamples, (float) maxSamples.load());
    const int numChannels = juce::jmax (1, (int) reader->numChannels);

    buffer.setSize (numChannels, juce::jmax (0, len), true, true, true);

    if (len > 0)
        reader->read (&buffer, 0, len, 0, true, true);

    const int rate = sampleRate.load();
    // Above 1 the file has the higher rate and the result gets shorter: 96000 samples at 96000 Hz
    // for a 48000 Hz device give ratio 2 and 48000 samples.
    const float ratio = rate > 0 ? (float) reader->sampleRate / (float) rate : 1.0f;

    if (len > 0 && ratio > 0.0f && ratio != 1.0f)
    {
        // The samples are copied first because the buffer they come from is resized to take the
        // result.
        juce::AudioBuffer<float> copy (buffer);
        const int newLength = (int) ((float) copy.getNumSamples() / ratio);

        // A resampled preview has two channels whatever the file has: mono fills both, and
        // channels beyond the second are dropped. Without resampling the file's channel count
        // stays.
        buffer.setSize (2, juce::jmax (0, newLength), false, true, true);

        for (int c = 0; c < 2; ++c)
        {
            // An interpolator remembers its last input samples, so a new one is used for each
            // channel.
            juce::LagrangeInterpolator interpolator;
            interpolator.reset();
            interpolator.process ((double) ratio,
                                  copy.getReadPointer (c % copy.getNumChannels()),
                                  buffer.getWritePointer (c),
                                  newLength,
                                  copy.getNumSamples(),
                                  0);
        }
    }

    position = 0;
    playing = buffer.getNumSamples() > 0 && len > 0;
}

void AudioPlayer::load (const juce::File& file)
{
    // Until prepareToPlay has run there is no rate to decode for.
    if (sampleRate.load() == 0 || file.getFullPathName() == currentFile)
        return;

    {
        const juce::ScopedLock sl (getPreviewLock());
        // Clearing the address makes getCurrentSource name the file from now on.
        url = juce::URL();
        playing = false;
        buffer.clear();
        position = 0;
    }

    if (! file.existsAsFile())
        return;

    currentFile = file.getFullPathName();
    // Opened outside the lock, so that disk access does not hold up the audio of other players.
    std::unique_ptr<juce::AudioFormatReader> newReader (formatManager.createReaderFor (file));

    bool started = false;

    {
        const juce::ScopedLock sl (getPreviewLock());
        reader = std::move (newReader);

        if (reader != nullptr)
        {
            decodeIntoBuffer();
            started = true;
        }
    }

    if (started)
        sendChangeMessage();
    else
        requestedPath = {};
}

void AudioPlayer::playFile (const juce::String& fullPath)
{
    requestedPath = fullPath;

    // A relative path is ignored and leaves the current preview as it is.
    if (! juce::File::isAbsolutePath (fullPath))
        return;

    const juce::File file (fullPath);

    if (! file.existsAsFile())
    {
        stop();
        return;
    }

    load (file);

    // After a successful load the second one returns at once, since the file is already current.
    // Setting the position to 0 is what restarts a file that is still sounding.
    if (requestedPath.isNotEmpty() && juce::File::isAbsolutePath (requestedPath))
    {
        const juce::File again (requestedPath);

        if (again.existsAsFile())
            load (again);

        const juce::ScopedLock sl (getPreviewLock());
        position = 0;
    }
}

void AudioPlayer::play (const juce::URL& address)
{
    if (address.isEmpty())
    {
        stop();
        return;
    }

    const auto current = getCurrentSource();

    // A silenced preview has no current source, so playing its address again fetches it anew.
    if (current.isNotEmpty() && juce::URL (current).toString (true) == address.toString (true))
    {
        const juce::ScopedLock sl (getPreviewLock());
        position = 0;
        playing = true;
        return;
    }

    stop();
    // Set after stop, which may clear it.
    url = address;

    const auto id = ++requestCounter;
    // Stored before the thread starts; otherwise the fetch could find a foreign number and give
    // up.
    requestId = id;

    removeFinishedFetches();
    auto* fetch = fetches.add (new Fetch (*this, address, id, maxBytes.load()));
    fetch->startThread();
}

void AudioPlayer::fetchFinished (juce::int64 id, juce::MemoryBlock&& bytes)
{
    if (requestId.load() != id)
        return; // a newer preview, or a stop, came in meanwhile

    {
        const juce::ScopedLock sl (getPreviewLock());

        // Asked again under the lock, because a stop does not take the lock and may come while
        // this thread waits for it.
        if (requestId.load() != id)
            return;

        // The old reader reads straight from these bytes without a copy of its own, so it has to
        // go before they are replaced.
        reader.reset();
        data = std::move (bytes);

        if (data.getSize() > 0)
            reader.reset (formatManager.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, false)));

        decodeIntoBuffer();
    }

    // This runs on the fetch thread; the message reaches listeners later, on the message thread.
    sendChangeMessage();
}

void AudioPlayer::removeFinishedFetches()
{
    // Backwards, because removing an entry shifts those after it. A fetch still running is kept,
    // as deleting it would block here until it ends.
    for (int i = fetches.size(); --i >= 0;)
        if (! fetches.getUnchecked (i)->isThreadRunning())
            fetches.remove (i);
}

void AudioPlayer::stop()
{
    // Also drops a fetch that is still on its way.
    requestId = 0;

    if (playing.load())
    {
        playing = false;
        return;
    }

    url = juce::URL();
    currentFile = {};
    requestedPath = {};
}

juce::String AudioPlayer::getCurrentSource() const
{
    if (! playing.load())
        return {};

    if (! url.isEmpty())
        return url.toString (true);

    if (currentFile.isNotEmpty() && juce::File (currentFile).existsAsFile())
        return currentFile;

    return {};
}

int AudioPlayer::getNumPreviewSamples() const
{
    const juce::ScopedLock sl (getPreviewLock());
    return buffer.getNumSamples();
}

int AudioPlayer::getNumPreviewChannels() const
{
    const juce::ScopedLock sl (getPreviewLock());
    return buffer.getNumChannels();
}

//==============================================================================
void AudioPlayer::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (! playing.load() || info.buffer == nullptr)
        return;

    // The audio thread must not wait for a decode, so a busy lock costs this block and the
    // position stays where it was.
    const juce::ScopedTryLock stl (getPreviewLock());

    if (! stl.isLocked() || ! playing.load())
        return;

    const int n = info.numSamples;
    const int len = buffer.getNumSamples();
    const int pos = position;

    if (n <= 0 || len <= 0 || buffer.getNumChannels() <= 0)
        return;

    const bool lastBlock = pos + n >= len;
    const int d = lastBlock ? len - pos : n;

    // Only the block that reaches the end fades, from 1 toward 0 across the whole block.
    const float g0 = 1.0f;
    const float g1 = lastBlock ? 0.0f : 1.0f;
    // With 1000 samples, position 512 and a block of 512, d is 488 and the gain ends at 1 - 488 /
    // 512, about 0.05. It reaches 0 when the block and the preview end together.
    const float gEnd = g0 + (g1 - g0) * (float) d / (float) n;

    if (d > 0)
    {
        // Read before the loop, since the first write resets the mark. In a cleared buffer copying
        // gives the same result as adding.
        const bool outputWasClear = info.buffer->hasBeenCleared();

        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
        {
            // A mono preview goes to every output channel.
            const float* source = buffer.getReadPointer (c % buffer.getNumChannels(), pos);

            if (outputWasClear)
                info.buffer->copyFromWithRamp (c, info.startSample, source, d, g0, gEnd);
            else
                info.buffer->addFromWithRamp (c, info.startSample, source, d, g0, gEnd);
        }
    }

    if (lastBlock)
    {
        // Rewound but still in memory; no change message is sent from the audio thread.
        position = 0;
        playing = false;
    }
    else
    {
        position += n;
    }
}
