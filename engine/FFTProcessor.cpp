/*
 * Passes audio through unchanged while collecting it in two places: a queue for the display and a
 * ring of one bar for analysis. process writes both on the audio thread; fillFrame and readHistory
 * copy stretches of the ring out, and getSpectrum and getDifferenceSpectrum turn queued samples
 * into bands. sizeLock guards the FFT, the window and the work buffers, historyLock the copies
 * into and out of the ring, and tapLock the queues' storage. Where two are held, sizeLock is taken
 * first; process takes only the other two, so it does not wait for a running transform.
 */
#include "engine/FFTProcessor.h"
#include "engine/SpectralFrame.h"
#include "framework/MySharedData.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int minimumFftSize = 2;
    constexpr int maximumFftSize = 1 << 17;
    constexpr int constructionFftSize = 2048;

    juce::int64 positiveModulo (juce::int64 value, juce::int64 divisor) noexcept
    {
        // C++ keeps the sign of the dividend: -3 % 8 is -3, which becomes 5. Play-head times
        // before zero thus still land inside the ring.
        const auto r = value % divisor;
        return r < 0 ? r + divisor : r;
    }
}

//==============================================================================
FFTProcessor::FFTProcessor()
    : InternalPlugin (BusesProperties()
                        .withInput ("In", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginUid = 12;
    loadsDefaultPreset = false;

    inputTap.queue = new LockFreeQueue();
    outputTap.queue = new LockFreeQueue();

    noteNames = { "C ", "C#", "D ", "D#", "E ", "F ", "F#", "G ", "G#", "A ", "A#", "B ", "C " };

    {
        const juce::ScopedLock sl (sizeLock);
        rebuildForSize (constructionFftSize);
    }

    scaleMask.fill (true);
    justRatios = { 1.0f, 16.0f / 15.0f, 9.0f / 8.0f, 6.0f / 5.0f, 5.0f / 4.0f, 4.0f / 3.0f,
                   45.0f / 32.0f, 3.0f / 2.0f, 8.0f / 5.0f, 5.0f / 3.0f, 9.0f / 5.0f, 15.0f / 8.0f };

    intPlugEnabled->setValueInUnits (1.0f);
    registerHostParameters();
}

FFTProcessor::~FFTProcessor()
{
    stopWorkerThreads();
}

//==============================================================================
void FFTProcessor::prepare (double rate, int block)
{
    setPlayConfigDetails (2, 2, rate, block);

    {
        // Room for bars up to four seconds: the bar's length changes with the tempo on the
        // audio thread, which must not allocate for it.
        const juce::ScopedLock hl (historyLock);
        history.setSize (2, juce::jmax (1, (int) (4.0 * rate)));
        // Shrinks the length in use but keeps the larger allocation: at 48000 Hz, 192000 samples
        // are reserved and 96000 used until writeHistory sets the real bar length.
        history.setSize (2, juce::jmax (1, (int) (2.0 * rate)), false, true, true);
        history.clear();
        historyLength = history.getNumSamples();
        writePosition = 0;
        historyClear = true;
        lastHostTimeValid = false;
    }

    mono.setSize (2, juce::jmax (1, 2 * block));
    // A tenth of a second, rounded up to a power of two: 4410 samples at 44100 Hz become 8192.
    // historyLock is already released here, so it is not held while sizeLock is taken.
    setFftSize ((int) (rate * 0.1));
}

void FFTProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (intPlugEnabled->getCurrentValue() == 0.0f)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (n <= 0 || channels <= 0)
        return;

    float level = buffer.getRMSLevel (0, 0, n);

    if (channels >= 2)
        level = 0.5f * level + 0.5f * buffer.getRMSLevel (1, 0, n);

    signalPresent = level >= 1.0e-5f;
    lastProcessTime = (int) juce::Time::getMillisecondCounter();

    pushToInputTap (buffer, n);

    if (historyOn)
        writeHistory (buffer, n);
}

void FFTProcessor::pushToInputTap (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // A size change on another thread replaces the queue's storage; this block's display values
    // are simply left out then.
    const juce::SpinLock::ScopedTryLockType tl (tapLock);

    if (! tl.isLocked() || inputTap.queue == nullptr)
        return;

    // Only the newest size - 1 samples are pushed: a block of 4096 at size 2048 starts at sample
    // 2049. Stretches longer than mono go through it in pieces, so no allocation is needed.
    const int f = juce::jmin (n, size.load() - 1);
    const int capacity = mono.getNumSamples();

    if (f <= 0 || capacity <= 0)
        return;

    const int channels = buffer.getNumChannels();
    auto* m = mono.getWritePointer (0);

    for (int pos = n - f; pos < n; pos += capacity)
    {
        const int len = juce::jmin (capacity, n - pos);
        juce::FloatVectorOperations::copy (m, buffer.getReadPointer (0, pos), len);

        if (channels >= 2)
        {
            juce::FloatVectorOperations::add (m, buffer.getReadPointer (1, pos), len);
            juce::FloatVectorOperations::multiply (m, 0.5f, len);
        }

        inputTap.queue->push (m, len);
    }
}

void FFTProcessor::writeHistory (const juce::AudioBuffer<float>& buffer, int n)
{
    // Without a play head the time stays 0. The first block then starts at 0 and later ones follow
    // on from the write position, since an unmoved time means continue.
    juce::int64 time = 0;

    if (auto* ph = getPlayHead())
        if (auto position = ph->getPosition())
            if (auto t = position->getTimeInSamples())
                time = *t;

    const int barLength = shared->getSamplesPerBar();

    if (barLength < 1)
        return;

    if (barLength != history.getNumSamples() || history.getNumChannels() != 2)
    {
        // Within the room prepare made no allocation happens; the analysis thread must not read
        // meanwhile all the same.
        const juce::ScopedLock hl (historyLock);
        history.setSize (2, barLength, false, true, true);
        history.clear();
        historyLength = barLength;
        historyClear = true;
    }

    const auto length = (juce::int64) barLength;
    juce::int64 start;

    // A block whose play-head time did not move (a host block split into chunks) continues where
    // the previous one ended instead of overwriting it.
    if (lastHostTimeValid && time == lastHostTime)
        start = writePosition.load();
    else
        start = positiveModulo (time, length);

    lastHostTime = time;
    lastHostTimeValid = true;

    const int count = (int) juce::jmin ((juce::int64) n, length);
    const int sourceStart = n - count;
    // With a bar of 96000, a start of 95900 and 512 samples, 100 go to the end and 412 to the
    // front, leaving the write position at 412. A block longer than the bar keeps only its last
    // barLength samples, and sourceStart shifts the target to match. The modulo also brings in a
    // write position left over from a longer bar.
    const int target = (int) positiveModulo (start + sourceStart, length);
    const int first = juce::jmin (count, barLength - target);
    const int channels = buffer.getNumChannels();

    {
        // The analysis thread holds the lock only while it copies one frame out, so the wait is
        // short; without it a frame could mix samples of two blocks.
        const juce::ScopedLock hl (historyLock);

        for (int ch = 0; ch < 2; ++ch)
        {
            const int source = juce::jmin (ch, channels - 1);
            history.copyFrom (ch, target, buffer, source, sourceStart, first);

            if (count > first)
                history.copyFrom (ch, 0, buffer, source, sourceStart + first, count - first);
        }
    }

    // Moved only after the samples are in place, as isRangeReady judges by it which part of the
    // bar is complete.
    writePosition = (int) positiveModulo (start + n, length);
    historyClear = false;
}

//==============================================================================
void FFTProcessor::rebuildForSize (int newSize)
{
    const auto n = (size_t) newSize;

    // juce::dsp::FFT takes the order, not the size: 2048 gives 11. The callers hold sizeLock and
    // pass a power of two.
    fft = std::make_unique<juce::dsp::FFT> ((int) std::round (std::log2 ((double) newSize)));
    // The real-only transform works in place and needs twice the FFT size in floats.
    work.assign (2 * n, 0.0f);
    complexWork.assign (n, {});

    {
        const juce::SpinLock::ScopedLockType tl (tapLock);
        inputTap.queue->setSize (2 * newSize);
        outputTap.queue->setSize (2 * newSize);
    }

    window.assign (n, 0.0f);
    displayBands.assign (n, 0.0f);
    displayPhase.assign (n, 0.0f);
    displayMagnitudes.assign (n, 0.0f);
    differenceBands.assign (n, 0.0f);
    displayWork.setSize (2, 2 * newSize);
    displayWork.clear();

    size = newSize;
    fillWindowTable();
}

void FFTProcessor::setFftSize (int newSize, bool flag)
{
    const int target = juce::nextPowerOfTwo (juce::jlimit (minimumFftSize, maximumFftSize, newSize));
    bool changed = false;

    {
        const juce::ScopedLock sl (sizeLock);
        sizeFlag = flag;
        changed = target != size.load();

        if (changed)
            rebuildForSize (target);

        // The hop defaults to half the size only while it is still 0; a later size change leaves
        // it alone.
        if (hop.load() == 0.0f)
            hop = (float) (target / 2);
    }

    if (changed)
        sendChangeMessage();
}

void FFTProcessor::setFftSizeMs (float ms, bool flag)
{
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    // Clamped as a double so a huge time cannot overflow the cast. 50 ms at 44100 Hz is 2205
    // samples, which setFftSize rounds to 4096.
    setFftSize ((int) juce::jlimit (0.0, (double) maximumFftSize, (double) ms / 1000.0 * rate), flag);
}

// A changed windowType reaches the table only here or in a rebuild for a new size, so call this
// after changing it.
void FFTProcessor::updateWindow()
{
    const juce::ScopedLock sl (sizeLock);
    fillWindowTable();
}

void FFTProcessor::fillWindowTable()
{
    const int n = (int) window.size();
    const bool hann = windowType.load() == 1;

    // Dividing by n, not n - 1, gives the periodic Hann window: 0 at i = 0 and 1 at i = n / 2.
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = hann ? (float) ((1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / n)) * 0.5)
                                  : 1.0f;
}

//==============================================================================
void FFTProcessor::resetHistory() noexcept
{
    writePosition = 0;
    lastHostTimeValid = false;

    if (! historyClear.exchange (true))
        history.clear();
}

bool FFTProcessor::isRangeReady (int start, int length) const noexcept
{
    const int h = historyLength.load();

    if (h <= 0)
        return false;

    if (length <= 0)
        return true;

    if (length >= h)
        return false;   // the write position always lies inside such a range

    const int s = (int) positiveModulo (start, h);
    const int e = s + length;
    const int w = writePosition.load();

    // The range is whole while the write position lies outside it. With h = 1000, s = 200 and e =
    // 500, positions 150 and 500 pass; 200 does not, as the next write would overwrite the start.
    if (e <= h)
        return w < s || w >= e;

    // A range that wraps, such as s = 900 and e = 1100, covers 900 to 999 and 0 to 99, so only
    // write positions 100 to 899 pass.
    return w < s && w >= e - h;
}

bool FFTProcessor::fillFrame (int start, int length, SpectralFrame& frame)
{
    const juce::ScopedLock sl (sizeLock);
    const int n = size.load();

    if (length != n || n <= 0)
        return false;

    int h = 0, a = 0;

    {
        const juce::ScopedLock hl (historyLock);
        h = history.getNumSamples();

        if (h <= 0 || history.getNumChannels() < 2)
            return false;

        a = (int) positiveModulo (start, h);
        const auto* left = history.getReadPointer (0);
        const auto* right = history.getReadPointer (1);

        for (int k = 0, idx = a; k < n; ++k)
        {
            work[(size_t) k] = 0.5f * left[idx] + 0.5f * right[idx];

            if (++idx == h)
                idx = 0;
        }
    }

    std::fill (work.begin() + n, work.end(), 0.0f);

    frame.position = (float) a / (float) h;
    frame.length = (float) n / (float) h;
    frame.fresh = false;

    if (frame.getFftSize() != n)
        frame.setSize (n, SpectralFrame::defaultNumBands);

    // Taken before the transform, which overwrites work; the frame thus keeps unwindowed samples
    // that fillFrameFromAudio can transform again.
    std::copy (work.begin(), work.begin() + 2 * n, frame.samples.begin());

    transformWorkInto (frame, n);
    return true;
}

bool FFTProcessor::readHistory (int start, int length, float* dest)
{
    const juce::ScopedLock hl (historyLock);
    const int h = history.getNumSamples();

    if (dest == nullptr || h <= 0 || history.getNumChannels() < 2 || length <= 0 || length >= h)
        return false;

    const auto* left = history.getReadPointer (0);
    const auto* right = history.getReadPointer (1);

    for (int k = 0, idx = (int) positiveModulo (start, h); k < length; ++k)
    {
        dest[k] = 0.5f * left[idx] + 0.5f * right[idx];

        if (++idx == h)
            idx = 0;
    }

    return true;
}

// Recomputes the spectrum from the first half of the frame's samples. Windowing happens in work,
// so those samples stay as they are. A frame made for another FFT size is refused.
bool FFTProcessor::fillFrameFromAudio (SpectralFrame& frame)
{
    const juce::ScopedLock sl (sizeLock);
    const int n = size.load();

    if (n <= 0 || (int) frame.samples.size() / 2 != n)
        return false;

    std::copy (frame.samples.begin(), frame.samples.begin() + n, work.begin());
    std::fill (work.begin() + n, work.end(), 0.0f);

    transformWorkInto (frame, n);
    return true;
}

// Expects sizeLock held and work filled with n samples followed by n zeros.
void FFTProcessor::transformWorkInto (SpectralFrame& frame, int n)
{
    if (windowType.load() != 0)
        juce::FloatVectorOperations::multiply (work.data(), window.data(), n);

    // Straight into the frame's own spectrum when it has the room: no second copy.
    if (frame.getFftSize() == n)
    {
        transformRealInto (frame.spectrum.data(), n);
        // The spectrum was written directly rather than through setSpectrum, so the frame must be
        // told.
        frame.spectrumChanged();
        frame.fresh = false;
    }
    else
    {
        transformRealInto (complexWork.data(), n);
        frame.setSpectrum (complexWork);
    }
}

void FFTProcessor::transformRealInto (std::complex<float>* out, int n) noexcept
{
    // Only the non-negative half is transformed; a real input's other half mirrors it.
    fft->performRealOnlyForwardTransform (work.data(), true);
    const auto* spectrum = reinterpret_cast<const std::complex<float>*> (work.data());
    std::copy (spectrum, spectrum + n / 2 + 1, out);

    // For n = 8, bins 0 to 4 come from the transform and 5, 6 and 7 are the conjugates of 3, 2 and
    // 1.
    for (int k = n / 2 + 1; k < n; ++k)
        out[k] = std::conj (out[n - k]);
}

bool FFTProcessor::transformRealForward (float* data, int numValues, bool onlyNonNegativeFrequencies)
{
    const juce::ScopedLock sl (sizeLock);

    // The transform has the current FFT size whatever numValues says, so data needs at least twice
    // that many floats.
    if (data == nullptr || fft == nullptr || numValues < 2 * size.load())
        return false;

    fft->performRealOnlyForwardTransform (data, onlyNonNegativeFrequencies);
    return true;
}

//==============================================================================
void FFTProcessor::ensureDisplaySize (int numBands)
{
    const auto needed = (size_t) numBands;

    // These only grow here, and growing may move the storage: a pointer from getSpectrum may not
    // outlive a call with more bands or a size change.
    if (displayBands.size() < needed)    displayBands.resize (needed, 0.0f);
    if (displayPhase.size() < needed)    displayPhase.resize (needed, 0.0f);
    if (differenceBands.size() < needed) differenceBands.resize (needed, 0.0f);
}

const float* FFTProcessor::readTapWindow (Tap& tap, int windowLength)
{
    if ((int) tap.window.size() != windowLength)
    {
        tap.window.assign ((size_t) windowLength, 0.0f);
        tap.readIndex = 0;
    }

    int ready = tap.queue->getNumReady();

    // Only the newest window matters; older values are dropped unread.
    if (ready > windowLength)
    {
        tap.queue->skip (ready - windowLength);
        ready = windowLength;
    }

    // tap.window is a ring whose readIndex marks the oldest value. With length 8, index 6 and 5
    // values ready, 2 go to places 6 and 7, 3 to places 0 to 2, and the index becomes 3; the
    // output is then places 3 to 7 followed by 0 to 2.
    const int first = juce::jmin (ready, windowLength - tap.readIndex);
    int got = tap.queue->read (tap.window.data() + tap.readIndex, first);

    // After a short first read the second is skipped, so the new values stay contiguous.
    if (got == first && ready > first)
        got += tap.queue->read (tap.window.data(), ready - first);

    tap.readIndex = (tap.readIndex + got) % windowLength;

    // Oldest first: from the read index to the end, then from the start.
    auto* out = displayWork.getWritePointer (0);
    const int tail = windowLength - tap.readIndex;
    std::copy (tap.window.begin() + tap.readIndex, tap.window.end(), out);
    std::copy (tap.window.begin(), tap.window.begin() + tap.readIndex, out + tail);
    return out;
}

bool FFTProcessor::computeTapBands (Tap& tap, float* bandsOut, int numBands, bool logarithmic)
{
    const int n = size.load();

    // Needs more than an eighth of a window of new samples, so 1025 at size 8192; until then
    // bandsOut keeps its earlier values and the queue is not drained.
    if (tap.queue == nullptr || n <= 0 || tap.queue->getNumReady() <= n / 8)
        return false;

    auto* data = displayWork.getWritePointer (0);
    readTapWindow (tap, n);
    std::fill (data + n, data + 2 * n, 0.0f);

    if (windowType.load() != 0)
        juce::FloatVectorOperations::multiply (data, window.data(), n);

    fft->performRealOnlyForwardTransform (data, true);

    const auto* bins = reinterpret_cast<const std::complex<float>*> (data);

    for (int k = 0; k < n / 2 && k < (int) displayMagnitudes.size(); ++k)
        displayMagnitudes[(size_t) k] = std::abs (bins[k]);

    double rate = shared->getSampleRate();

    if (! (rate > 0.0))
        rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;

    if (! displayBank.matches (n, rate, numBands))
        displayBank.build (n, rate, numBands);

    displayBank.apply (bins, bandsOut, displayPhase.data(), logarithmic);
    return true;
}

const float* FFTProcessor::getSpectrum (int numBands, bool logarithmic)
{
    const juce::ScopedLock sl (sizeLock);

    if (numBands > 0)
    {
        ensureDisplaySize (numBands);
        // The result is ignored: with too few new samples the bands already in displayBands are
        // returned.
        computeTapBands (inputTap, displayBands.data(), numBands, logarithmic);
    }

    return displayBands.data();
}

const float* FFTProcessor::getDifferenceSpectrum (int numBands)
{
    const juce::ScopedLock sl (sizeLock);

    if (numBands <= 0)
        return displayBands.data();

    ensureDisplaySize (numBands);
    computeTapBands (inputTap, differenceBands.data(), numBands, true);

    // Without enough new output samples the output counts as 0, so the result is 20 times the
    // input band. With both present, 1.5 in and 1.0 out give 10.
    if (! computeTapBands (outputTap, displayBands.data(), numBands, true))
        std::fill (displayBands.begin(), displayBands.begin() + numBands, 0.0f);

    for (int i = 0; i < numBands; ++i)
        displayBands[(size_t) i] = 20.0f * (differenceBands[(size_t) i] - displayBands[(size_t) i]);

    return displayBands.data();
}

int FFTProcessor::getNumQueuedSamples() const noexcept
{
    return inputTap.queue != nullptr ? inputTap.queue->getNumReady() : 0;
}
