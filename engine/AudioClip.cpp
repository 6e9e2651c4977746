/*
 * Keeps a stereo float buffer that is filled from an audio file, saved back to one and summarised
 * as RMS levels for drawing. One background thread does either job, reading or writing, chosen by
 * a job field set before the thread starts; both can also run inline on the caller's thread. A
 * load decodes, resamples and fades in a private buffer and then swaps it in, so readers never
 * meet a half-loaded clip. The buffer is guarded by an atomic reader and writer count, while the
 * file name, job and level summary are guarded by a separate lock. Edits merely mark a stale
 * range, which the next level query recomputes.
 */
#include "engine/AudioClip.h"
#include "engine/LoopingSampleReader.h"
#include "content/LibraryManager.h"
#include "framework/WholeFileWriter.h"

#include <cmath>

namespace
{
    // A header may claim any length; refuse what could never be a drum clip rather than
    // trying to allocate it (2^27 samples is about 46 minutes at 48 kHz, 1 GB as stereo floats).
    constexpr juce::int64 maxClipSamples = (juce::int64) 1 << 27;

    // Drops every other character instead of replacing it, so "Loop Start" becomes "LoopStart" and
    // can serve as a juce::Identifier. The result may be empty.
    juce::String keepIdentifierCharacters (const juce::String& s)
    {
        return s.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    // The chunk [start, start + count) lies inside the clip.
    float chunkRms (const juce::AudioBuffer<float>& audio, int channel, juce::int64 start, int count)
    {
        // A buffer flagged as cleared is known to be silent, so its samples need not be read.
        if (count <= 0 || audio.getNumSamples() <= 0 || audio.hasBeenCleared())
            return 0.0f;

        jassert (start >= 0 && start + count <= audio.getNumSamples());
        const auto* data = audio.getReadPointer (juce::jmin (channel, audio.getNumChannels() - 1)) + start;
        // Summed in double, because adding many small squares in float would lose the later ones.
        double sum = 0.0;

        for (int i = 0; i < count; ++i)
        {
            const auto v = (double) data[i];
            sum += v * v;
        }

        return (float) std::sqrt (sum / count);
    }
}

//==============================================================================
AudioClip::AudioClip()
    : juce::Thread ("Clip Loader"),
      buffer (2, 0)
{
}

AudioClip::~AudioClip()
{
    // The thread works on this object's members, so it has to be gone before they are destroyed.
    stopLoader();
}

bool AudioClip::exitRequested() const
{
    // Inline reads and writes run on their caller's thread and are never interrupted.
    return juce::Thread::getCurrentThread() == this && threadShouldExit();
}

// Asks the background thread to stop and waits without a time limit, so it is never killed in the
// middle of a job. On that thread itself it returns at once: readFile() may call clear() there,
// and a thread waiting for its own end would wait for ever.
void AudioClip::stopLoader()
{
    if (juce::Thread::getCurrentThread() == this)
        return;

    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

//==============================================================================
bool AudioClip::tryEnterRead() const noexcept
{
    // A waiting writer turns new readers away, otherwise overlapping readers could keep the count
    // above zero and hold it off indefinitely.
    if (writersWaiting.load() > 0)
        return false;

    // The state is 0 when free, the number of readers when positive, and -1 while a writer is
    // inside. A failed exchange reloads the value, so the loop tries again with the current count
    // and gives up once it is negative.
    auto state = accessState.load();

    while (state >= 0)
        if (accessState.compare_exchange_weak (state, state + 1))
            return true;

    return false;
}

// Pairs with a successful tryEnterRead(); calling it after a refused one would take the count
// below zero, which reads as a writer.
void AudioClip::exitRead() const noexcept
{
    accessState.fetch_sub (1);
}

// Succeeds just from 0, so neither a reader nor another writer can be inside. It does not wait and
// does not announce itself in writersWaiting.
bool AudioClip::tryEnterWrite() const noexcept
{
    int expected = 0;
    return accessState.compare_exchange_strong (expected, -1);
}

// Announces itself before trying, so the readers inside drain and no new ones enter. The
// announcement is withdrawn after the state is -1, which keeps readers out from then on. A caller
// that already holds read access would spin here for ever.
void AudioClip::enterWrite() const noexcept
{
    writersWaiting.fetch_add (1);

    while (! tryEnterWrite())
        juce::Thread::yield();

    writersWaiting.fetch_sub (1);
}

void AudioClip::exitWrite() const noexcept
{
    accessState.store (0);
}

// Entry can be refused, so the holder must check isLocked() before touching the buffer.
AudioClip::ScopedReadAccess::ScopedReadAccess (const AudioClip& c) noexcept
    : clip (c), locked (c.tryEnterRead())
{
}

AudioClip::ScopedReadAccess::~ScopedReadAccess() noexcept
{
    if (locked)
        clip.exitRead();
}

AudioClip::ScopedWriteAccess::ScopedWriteAccess (AudioClip& c) noexcept
    : clip (c)
{
    clip.enterWrite();
}

AudioClip::ScopedWriteAccess::~ScopedWriteAccess() noexcept
{
    // The length is published before access is released, so whoever enters next finds it matching
    // the buffer.
    clip.length.store (clip.buffer.getNumSamples());
    clip.exitWrite();
}

//==============================================================================
bool AudioClip::isReady() const noexcept
{
    // Also false while the thread is saving the clip, not just while it is loading.
    return ! loading.load() && ! isThreadRunning() && length.load() > 0;
}

juce::File AudioClip::getFile() const
{
    const juce::ScopedLock sl (lock);
    return file;
}

void AudioClip::setFile (const juce::File& f)
{
    const juce::ScopedLock sl (lock);
    file = f;
}

// Grows but never shrinks: asking for 1000 samples of a 4000-sample clip leaves 4000. The clip's
// length follows the new size when the access ends.
void AudioClip::reserve (int numSamples)
{
    ScopedWriteAccess access (*this);
    buffer.setSize (2, juce::jmax (numSamples, buffer.getNumSamples()), true, false, true);
}

// Gives up at once, changing nothing, when a reader or writer is inside.
bool AudioClip::tryResize (int numSamples, bool keepContent)
{
    if (! tryEnterWrite())
        return false;

    const auto old = buffer.getNumSamples();
    numSamples = juce::jmax (0, numSamples);
    buffer.setSize (2, numSamples, keepContent, true, true);

    // Whatever lies past the old end is silenced: growing from 100 to 150 samples clears 100 to
    // 149.
    if (! keepContent)
        buffer.clear();
    else if (numSamples > old)
        buffer.clear (old, numSamples - old);

    // Done by hand and before exitWrite(), since this path does not use ScopedWriteAccess, whose
    // destructor would otherwise do it.
    length.store (numSamples);
    exitWrite();
    return true;
}

void AudioClip::resize (int numSamples, bool keepContent)
{
    while (! tryResize (numSamples, keepContent))
        juce::Thread::yield();
}

// Swapping keeps the exclusive section short. The previous audio is handed back in newAudio, so
// the caller frees it after access has been released.
void AudioClip::replaceAudio (juce::AudioBuffer<float>& newAudio)
{
    ScopedWriteAccess access (*this);
    std::swap (buffer, newAudio);
}

//==============================================================================
bool AudioClip::loadFromFile (const juce::File& newFile, bool synchronous)
{
    progress.store (0.0f);

    // Asking for the file the clip already has does not read it again, even if its load is still
    // running. A finished save sets the same name, so a clip just saved is not reloaded either.
    if (newFile == getFile() && newFile != juce::File())
    {
        if (! isThreadRunning())
            loading.store (false);

        return true;
    }

    // This tests existence and file extension, not content. A file that fails to decode later
    // still returns true here, and readFile() then empties the clip.
    if (! newFile.existsAsFile() || ! canRead (newFile))
    {
        clear();
        return false;
    }

    // The old job must have ended before file and job change. The loading flag is raised after
    // that, because an interrupted readFile() lowers it on its way out.
    stopLoader();
    loading.store (true);

    {
        const juce::ScopedLock sl (lock);
        file = newFile;
        job = Job::read;
    }

    if (synchronous)
    {
        readFile();
        const juce::ScopedLock sl (lock);
        job = Job::none;
    }
    else
    {
        startThread();
    }

    return true;
}

void AudioClip::loadFile (const juce::String& path)
{
    if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
        loadFromFile (juce::File (path), false);
}

void AudioClip::clear()
{
    // Called from outside, this cancels a running load first. On the loader thread there is
    // nothing to stop, and the caller must have lowered the loading flag, or the check below
    // returns without clearing.
    if (juce::Thread::getCurrentThread() != this)
    {
        loading.store (false);
        stopLoader();
    }

    if (loading.load())
        return;

    {
        juce::AudioBuffer<float> empty (2, 0);
        replaceAudio (empty);
    }

    {
        const juce::ScopedLock sl (lock);
        // Zero means there is no summary yet; getPeak() then builds one at the resolution it
        // needs.
        samplesPerPeak = 0.0f;
        peaks[0].clear();
        peaks[1].clear();
        file = juce::File();
        staleFrom.store (-1);
        staleTo.store (-1);
    }

    progress.store (0.0f);
    sendChangeMessage();
}

//==============================================================================
void AudioClip::run()
{
    Job current;
    juce::File target;

    {
        // Job and target are copied under the lock, and the long work runs without it, so
        // getFile() and getSamplesPerPeak() are not held up by a load or save.
        const juce::ScopedLock sl (lock);
        current = job;
        target = current == Job::write ? fileToWrite : file;
    }

    if (current == Job::write)
        writeBufferTo (target);
    else if (current == Job::read)
        readFile();

    {
        const juce::ScopedLock sl (lock);
        job = Job::none;
    }

    sendChangeMessage();
}

// Runs on the loader thread or, for a synchronous load, on the caller's. Each failure lowers the
// loading flag before calling clear(), which does nothing on the loader thread while that flag is
// up.
void AudioClip::readFile()
{
    const auto source = getFile();

    if (! source.existsAsFile())
    {
        loading.store (false);
        return;
    }

    loading.store (true);

    juce::AudioFormatManager formats;
    registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));

    const auto readerRate = reader != nullptr ? reader->sampleRate : 0.0;
    const auto total = reader != nullptr ? reader->lengthInSamples : (juce::int64) 0;

    // Written as a negated comparison so that a NaN rate is refused too. The length is checked
    // here, before it is narrowed to int below.
    if (reader == nullptr || total < 0 || total > maxClipSamples || ! (readerRate > 0.0) || reader->numChannels < 1)
    {
        loading.store (false);
        clear();
        return;
    }

    if (total == 0)
    {
        // Keeping the previous audio under the new file's name would play the wrong sound.
        loading.store (false);
        clear();
        return;
    }

    const auto L = (int) total;
    juce::AudioBuffer<float> audio;

    try
    {
        audio.setSize (2, L);
    }
    catch (const std::bad_alloc&)
    {
        loading.store (false);
        clear();
        return;
    }

    audio.clear();

    // Reading in chunks gives a stop request and the progress value a chance between them.
    // Decoding takes up the first 0.6 of the progress, so half the file read shows 0.3.
    for (int b = 0; b < L; b += readChunk)
    {
        if (exitRequested())
        {
            // Only clear() and the destructor ask; both take the clip over from here.
            loading.store (false);
            return;
        }

        const auto n = juce::jmin (readChunk, L - b);
        // With both channel flags set, a mono file fills both channels with the same samples.
        reader->read (&audio, b, n, b, true, true);
        progress.store ((float) (b + n) / (float) L * 0.6f);
    }

    // Read once, so the length, the step and the rate used for the fades agree even if the target
    // changes during the load.
    const auto target = targetRate.load();
    auto rate = readerRate;

    if (target > 0.0 && target != readerRate)
    {
        // Rounded up: 100 samples at 44100 Hz become 108.8, so 109, at 48000 Hz. Raising the rate
        // lengthens the clip, hence a second check against the limit.
        const auto h = (juce::int64) std::ceil (target * (double) L / readerRate);

        if (h <= 0 || h > maxClipSamples)
        {
            loading.store (false);
            clear();
            return;
        }

        juce::AudioBuffer<float> resampled;

        try
        {
            resampled.setSize (2, (int) h);
        }
        catch (const std::bad_alloc&)
        {
            loading.store (false);
            clear();
            return;
        }

        // Taken from the rounded length and not from the two rates, so the output spans the source
        // exactly: 100 / 109 is about 0.917 source samples per output sample.
        const auto step = (float) ((double) L / (double) h);

        for (int ch = 0; ch < 2; ++ch)
        {
            LoopingSampleReader resampler;
            resampler.reset (0.0f);
            resampler.readBlockAtRate (resampled.getWritePointer (ch), audio.getReadPointer (ch), L,
                                       0.0, (int) h, step, false);
        }

        std::swap (audio, resampled);
        rate = target;
        progress.store (0.85f);
    }

    // Done on the private buffer before the swap, so no access is needed and nobody hears the
    // unfaded edges.
    smoothEdges (audio, rate);
    progress.store (0.95f);

    if (exitRequested())
    {
        loading.store (false);
        return;
    }

    // The loading flag must be down before buildPeaks() is called below, because that returns at
    // once while a load is marked as running.
    replaceAudio (audio);
    loadCount.fetch_add (1);
    loading.store (false);
    progress.store (1.0f);

    float spp;
    {
        // The stale range described the previous audio. If no summary existed, the resolution is 0
        // and buildPeaks() does nothing.
        const juce::ScopedLock sl (lock);
        spp = samplesPerPeak;
        staleFrom.store (-1);
        staleTo.store (-1);
    }

    buildPeaks (spp);
    sendChangeMessage();
}

// Fades an edge that does not sit at zero, which would click. At 48000 Hz each millisecond of fade
// is 48 samples. A clip shorter than both fades together is left alone, as the ramps would
// overlap.
void AudioClip::smoothEdges (juce::AudioBuffer<float>& audio, double rate) const
{
    const auto a = (int) (rate * fadeMilliseconds / 1000.0);
    const auto n = audio.getNumSamples();

    if (a <= 0 || n < 2 * a)
        return;

    // One channel away from zero is enough to fade both, which keeps the two sides alike.
    const auto startsMidWave = audio.getSample (0, 0) != 0.0f || audio.getSample (1, 0) != 0.0f;
    const auto endsMidWave = audio.getSample (0, n - 1) != 0.0f || audio.getSample (1, n - 1) != 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        if (startsMidWave)
            audio.applyGainRamp (ch, 0, a, 0.0f, 1.0f);

        if (endsMidWave)
            audio.applyGainRamp (ch, n - a, a, 1.0f, 0.0f);
    }
}

//==============================================================================
bool AudioClip::writeToFile (const juce::File& target)
{
    if (juce::Thread::getCurrentThread() != this && isThreadRunning())
        return false;

    return writeBufferTo (target);
}

// True means the save was started, not that it succeeded. The change message from run() follows
// either outcome.
bool AudioClip::writeToFileAsync (const juce::File& target)
{
    if (isThreadRunning() || loading.load() || target == juce::File())
        return false;

    {
        const juce::ScopedLock sl (lock);
        fileToWrite = target;
        job = Job::write;
    }

    startThread();
    return true;
}

bool AudioClip::writeBufferTo (const juce::File& target)
{
    const auto rate = targetRate.load();

    if (target == juce::File() || ! (rate > 0.0) || target.isDirectory())
        return false;

    // Missing parent folders are created; an existing one counts as success.
    if (! target.getParentDirectory().createDirectory())
        return false;

    // The take goes to a temporary sibling first, so an interrupted or failed write never
    // leaves a half-written file under the real name.
    WholeFileWriter file (target);
    // Declared after the file object, so on an early return the writer is destroyed first, while
    // the file it writes to still exists.
    std::unique_ptr<juce::AudioFormatWriter> writer;

    {
        // The format writer deletes its stream when it finishes (writing its header last); the
        // file is put in place after that.
        auto stream = file.createBorrowingStream();

        if (! file.openedOk())
            return false;

        std::unique_ptr<juce::AudioFormat> format;
        int bits = 24;

        // The extension picks the format, and anything that is neither WAV nor AIFF is written as
        // FLAC.
        if (target.hasFileExtension ("wav"))            { format = std::make_unique<juce::WavAudioFormat>();  bits = 32; }
        else if (target.hasFileExtension ("aif;aiff"))  { format = std::make_unique<juce::AiffAudioFormat>(); }   // 24 bits at most
        else                                            { format = std::make_unique<juce::FlacAudioFormat>(); }

        writer.reset (format->createWriterFor (stream.get(), rate, 2, bits, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();   // now owned by the writer
    }

    {
        // A writer may wait for readers; the audio thread only ever reads.
        while (! tryEnterRead())
            juce::Thread::yield();

        // Gives the read access back on every way out of this block, the early returns included.
        // Until then no writer can resize or replace the buffer.
        const struct ReadExit { const AudioClip& c; ~ReadExit() { c.exitRead(); } } readExit { *this };
        const auto total = buffer.getNumSamples();

        for (int b = 0; b < total; b += writeChunk)
        {
            if (exitRequested())
                return false;   // the temporary file goes with `file`

            if (! writer->writeFromAudioSampleBuffer (buffer, b, juce::jmin (writeChunk, total - b)))
                return false;
        }
    }

    writer->flush();
    // Destroying the writer completes the header, so it has to come before the commit.
    writer.reset();

    if (file.commit().failed())
        return false;

    setFile (target);
    return true;
}

//==============================================================================
float AudioClip::getSamplesPerPeak() const
{
    const juce::ScopedLock sl (lock);
    return samplesPerPeak;
}

// Summarises the clip with one RMS value per x samples. While a writer has or wants the buffer it
// gives up and leaves the old summary and resolution in place, so a later getPeak() can try again.
// Access is taken before the lock, the same order as in applyStalePeaks().
void AudioClip::buildPeaks (float x)
{
    if (x <= 0.0f || loading.load())
        return;

    ScopedReadAccess access (*this);

    if (! access.isLocked())
        return;

    const auto L = buffer.getNumSamples();

    if (L == 0)
        return;

    {
        const juce::ScopedLock sl (lock);
        // 1000 samples at 256 per entry give 3.9 + 1, so 4 entries, the last covering 232 samples.
        // An exact fit of 1024 gives 5, and the extra entry is silent.
        const auto entries = (int) ((float) L / x + 1.0f);

        for (auto& p : peaks)
        {
            p.clearQuick();
            p.insertMultiple (0, 0.0f, entries);
        }

        fillPeakChunks (0, entries - 1, x);
        samplesPerPeak = x;
        staleFrom.store (-1);
        staleTo.store (-1);
    }

    sendChangeMessage();
}

// Takes no lock and computes nothing; it merely widens the stale range for applyStalePeaks().
void AudioClip::updatePeaks (int startSample, int numSamples) noexcept
{
    const auto L = length.load();

    if (L <= 0 || numSamples <= 0)
        return;

    // A negative start counts back from the clip end: -100 in a clip of 1000 becomes 900.
    if (startSample < 0)
        startSample += L;

    startSample = juce::jlimit (0, L - 1, startSample);
    auto end = startSample + numSamples;

    if (end > L)
    {
        // The written region wraps round the clip end: the whole summary is stale.
        startSample = 0;
        end = L;
    }

    // The range grows to cover all marks so far: 100 to 200 followed by 500 to 600 leaves 100 to
    // 600. A start of -1 stands for no mark, and the end is exclusive.
    auto from = staleFrom.load();
    while ((from < 0 || startSample < from) && ! staleFrom.compare_exchange_weak (from, startSample)) {}

    auto to = staleTo.load();
    while (end > to && ! staleTo.compare_exchange_weak (to, end)) {}
}

void AudioClip::applyStalePeaks()
{
    // Exchanging takes the marks and resets them in one step each, so marks made during the
    // recomputation below are kept for the next call.
    const auto from = staleFrom.exchange (-1);
    const auto to = staleTo.exchange (-1);

    if (from < 0 || to <= from)
        return;

    ScopedReadAccess access (*this);

    if (! access.isLocked())
        return;

    const auto L = buffer.getNumSamples();

    if (L == 0)
        return;

    const juce::ScopedLock sl (lock);

    if (samplesPerPeak <= 0.0f)
        samplesPerPeak = 512.0f;

    const auto x = samplesPerPeak;
    const auto entries = (int) ((float) L / x + 1.0f);

    for (auto& p : peaks)
        p.resize (entries);

    // The end is exclusive, hence the - 1: samples 1000 to 1500 at 512 per entry refresh entries 1
    // and 2.
    fillPeakChunks ((int) ((float) from / x), (int) ((float) (to - 1) / x), x);
}

// The caller must hold both the lock and read access, since this reads the buffer and writes the
// summary.
void AudioClip::fillPeakChunks (int first, int last, float x)
{
    const auto L = buffer.getNumSamples();

    for (int i = juce::jmax (0, first); i <= last && i < peaks[0].size(); ++i)
    {
        // The last chunk ends at the clip end rather than wrapping round to its start; a chunk
        // wholly past the end is silent.
        const auto start = (juce::int64) ((float) i * x);
        const auto count = (float) i < (float) L / x ? (int) juce::jmin ((juce::int64) x, (juce::int64) L - start) : 0;

        for (int ch = 0; ch < 2; ++ch)
            peaks[ch].set (i, chunkRms (buffer, ch, start, count));
    }
}

// Returns the mean of several neighbouring RMS entries, not a maximum. It may rebuild the summary
// on the calling thread, which then sends a change message.
float AudioClip::getPeak (int sample, int samplesPerPixel, int channel)
{
    if (loading.load() || samplesPerPixel <= 0)
        return 0.0f;

    applyStalePeaks();

    float spp;
    {
        const juce::ScopedLock sl (lock);
        spp = samplesPerPeak;
    }

    // A summary finer than the pixels is reused by averaging; one that is too coarse has lost the
    // detail and is rebuilt.
    if (spp <= 0.0f || spp > (float) samplesPerPixel)
        buildPeaks ((float) samplesPerPixel);

    const juce::ScopedLock sl (lock);

    // Checked again because the rebuild may have given up and the lock was free in between.
    if (samplesPerPeak <= 0.0f || sample < 0 || sample > length.load())
        return 0.0f;

    // Snaps to the start of the pixel, so the value does not flicker as the view moves: at 1024
    // samples per pixel, 2500 becomes 2048.
    if ((float) samplesPerPixel != samplesPerPeak)
        sample = (sample / samplesPerPixel) * samplesPerPixel;

    // With 256 samples per entry and 1024 per pixel this is 4 + 3 = 7 entries; sample 2048 then
    // averages entries 8 to 14.
    const auto k = (float) samplesPerPixel / samplesPerPeak + 3.0f;
    const auto base = (float) sample / samplesPerPeak;
    float sum = 0.0f;

    for (int i = 0; (float) i < k; ++i)
    {
        const auto idx = (int) ((float) i + base);

        // Entries past the end add nothing but still count in the divisor, so the level tapers off
        // at the clip end.
        if (idx >= peaks[0].size())
            continue;

        // A negative channel asks for the mean of both sides; numbers above 1 are read as the
        // right one.
        if (channel < 0)
            sum += (peaks[0][idx] + peaks[1][idx]) / (2.0f * k);
        else
            sum += peaks[juce::jmin (channel, 1)][idx] / k;
    }

    return sum;
}

//==============================================================================
bool AudioClip::isProtectedMetaKey (const juce::String& key)
{
    static const juce::StringArray reserved {
        "pack", "title", "artist", "album", "asset", "asset_id", "assetid", "id", "path", "filename",
        "file", "fileToLoad", "url", "uri", "link", "preview", "request", "duration", "length",
        "bpm", "tempo", "loop_start", "loop_end", "name", "preset", "playMode", "type"
    };

    // The comparison ignores case, so "Title" is reserved as well. An empty key is refused because
    // an Identifier cannot be empty.
    return key.isEmpty() || reserved.contains (key, true);
}

void AudioClip::copyTags (const juce::StringPairArray& tags, juce::ValueTree meta)
{
    if (! meta.isValid())
        return;

    for (int i = 0; i < tags.size(); ++i)
    {
        // Filtered before the check, so a tag such as "file name" turns into "filename" and is
        // caught. The tree is passed by value but refers to shared data, so the caller sees the
        // properties.
        const auto key = keepIdentifierCharacters (tags.getAllKeys()[i]);

        // A file's tags describe the audio; they may not redirect what the player loads or requests.
        if (! isProtectedMetaKey (key))
            meta.setProperty (juce::Identifier (key), tags.getAllValues()[i], nullptr);
    }
}

bool AudioClip::readMetadataInto (juce::ValueTree meta) const
{
    const auto source = getFile();

    if (! meta.isValid() || ! source.existsAsFile())
        return false;

    juce::AudioFormatManager formats;
    registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));

    if (reader == nullptr)
        return false;

    const auto name = keepIdentifierCharacters (source.getFileNameWithoutExtension());
    juce::String title = name, artist = "Unknown", album;
    const auto& tags = reader->metadataValues;

    // A file without tags keeps its filtered name as title and an empty album; with tags present,
    // missing entries become "unknown".
    if (tags.size() > 0)
    {
        title = tags.getValue ("TIT2", name);
        artist = tags.getValue ("TPE1", "unknown");
        album = tags.getValue ("TALB", "unknown");

        copyTags (tags, meta);
    }

    const auto seconds = reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;

    meta.setProperty ("filename", name, nullptr);
    meta.setProperty ("path", source.getFullPathName(), nullptr);
    meta.setProperty ("title", title, nullptr);
    meta.setProperty ("artist", artist, nullptr);
    meta.setProperty ("album", album, nullptr);
    meta.setProperty ("duration", seconds, nullptr);
    meta.setProperty ("length", seconds, nullptr);

    // Loop points already in the tree win over those in the file.
    if (tags.containsKey ("Loop0Start") && ! meta.hasProperty ("loop_start"))
    {
        meta.setProperty ("loop_start", tags.getValue ("Loop0Start", {}), nullptr);
        meta.setProperty ("loop_end", tags.getValue ("Loop0End", {}), nullptr);
    }

    return true;
}

// Takes the clip for one bar of four beats, then doubles or halves into 80 to 200: 2 s gives 120,
// and 5 s gives 48, doubled to 96. Beyond a minute it returns 0 for no tempo, and unusable input
// gives 120.
float AudioClip::estimateTempo (double lengthInSamples, double sampleRate)
{
    if (sampleRate <= 0.0 || lengthInSamples <= 0.0)
        return 120.0f;

    const auto seconds = lengthInSamples / sampleRate;

    if (seconds > 60.0)
        return 0.0f;

    auto r = 240.0 / seconds;
    int steps = 0;

    while (r < 80.0 && steps < 20)   { r *= 2.0; ++steps; }
    while (r > 200.0 && steps < 20)  { r *= 0.5; ++steps; }

    return (r >= 80.0 && r <= 200.0) ? (float) r : 120.0f;
}

float AudioClip::guessLoopBars (double lengthInSamples, double sampleRate)
{
    if (sampleRate <= 0.0 || lengthInSamples <= 0.0)
        return 1.0f;

    const auto d = lengthInSamples / sampleRate;
    // Starts from one four-beat bar, and each doubling of the tempo doubles the bars: 8 s gives
    // 30, 60, 120 and so 4 bars, while 0.5 s gives 480, 240, 120 and a quarter bar. The upper
    // bound is 180 here, not the 200 of estimateTempo().
    auto e = 240.0 / d;
    double f = 1.0;

    // Bounded: a clip of one sample or of hours still ends the loops.
    for (int i = 0; e < 80.0 && i < 64; ++i)   { e *= 2.0; f *= 2.0; }
    for (int i = 0; e > 180.0 && i < 64; ++i)  { e *= 0.5; f *= 0.5; }

    return (float) std::pow (2.0, std::round (std::log2 (f)));
}

juce::File AudioClip::resolvePreview (const juce::File& f)
{
    const auto name = f.getFileNameWithoutExtension();

    if (! name.endsWith ("_p"))
        return f;

    auto result = f;
    const auto base = name.dropLastCharacters (2);

    // The search does not stop at a match, so the last existing one wins: with both "kick.wav" and
    // "kick.flac" beside "kick_p.mp3", the FLAC file is returned. Without a match the preview
    // itself is.
    for (auto ext : { ".wav", ".aif", ".aiff", ".flac" })
    {
        const auto candidate = f.getSiblingFile (base + ext);

        if (candidate.existsAsFile())
            result = candidate;
    }

    return result;
}

void AudioClip::registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}

// Looks at the extension alone, against the same formats that readFile() uses.
bool AudioClip::canRead (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerFormats (formats);
    return formats.findFormatForFileExtension (file.getFileExtension()) != nullptr;
}

//==============================================================================
void AudioClip::saveState (juce::ValueTree s) const
{
    if (! s.isValid())
        return;

    const auto f = getFile();

    // A file that has since vanished is not stored as a path.
    if (f != juce::File() && f.existsAsFile())
    {
        s.setProperty ("path", f.getFullPathName(), nullptr);
        s.setProperty ("fileToLoad", f.getFullPathName(), nullptr);
    }
    else
    {
        s.setProperty ("path", juce::String(), nullptr);
    }
}

void AudioClip::loadState (juce::ValueTree s)
{
    if (loading.load() || ! s.isValid())
        return;

    // Stored paths may come from another machine: only absolute local paths count.
    auto candidate = [] (const juce::var& stored) -> juce::String
    {
        const auto local = toLocalPath (stored.toString().trim());
        return local.isNotEmpty() && juce::File::isAbsolutePath (local) ? local : juce::String();
    };

    auto isExistingFile = [] (const juce::String& path)
    {
        return path.isNotEmpty() && juce::File (path).existsAsFile();
    };

    // Places are tried in order: "fileToLoad", "path", then the "path" of an "AudioClip" child. A
    // later one is consulted when the earlier does not lead to an existing file.
    auto a = candidate (s.getProperty ("fileToLoad"));

    if (! isExistingFile (a))
        a = candidate (s.getProperty ("path"));

    if (! isExistingFile (a))
    {
        const auto legacy = s.getChildWithName ("AudioClip");

        if (legacy.isValid() && legacy.getProperty ("path").toString().isNotEmpty())
            a = candidate (legacy.getProperty ("path"));
    }

    // With no absolute path at all the clip stays as it is; an absolute path to a missing file
    // empties it below.
    if (a.isEmpty())
        return;

    if (isExistingFile (a))
        loadFromFile (juce::File (a), false);
    else
        clear();
}
