#pragma once

#include "framework/InternalPlugin.h"
#include "engine/LockFreeQueue.h"
#include "engine/SpectralFrame.h"

#include <array>
#include <atomic>
#include <complex>
#include <memory>
#include <vector>


/**
    The spectral analyser: an internal processor that its owner runs inside its own process
    (through processBlock, or process directly), never the host.

    It keeps a bar-aligned history of its input (while historyOn), cuts windowed frames out of it
    and transforms them for the analysis thread, and feeds the mono mix of its input to displays
    through inputTap's queue.

    Threads: process runs on the owner's audio thread and allocates only when the bar length
    changes. fillFrame, fillFrameFromAudio and transformRealForward run on the analysis thread;
    getSpectrum on a display thread; setFftSize and updateWindow on whichever thread owns the
    size. Size changes and every transform take sizeLock; a history resize and the history reads
    of fillFrame and readHistory take historyLock; the audio thread takes it around each history
    write, which waits at most for one bounded copy out.
*/
class FFTProcessor : public InternalPlugin
{
public:
    FFTProcessor();
    ~FFTProcessor() override;

    const juce::String getName() const override             { return "FFT Processor"; }
    bool hasEditor() const override                         { return false; }
    juce::Component* createEditorComponent() override       { return nullptr; }

    void prepare (double processingRate, int processingBlock) override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    //==============================================================================
    /** Transform size: the power of two at or above newSize (kept within 2 .. 131072). The flag is
        only stored. A hop of 0 becomes half the size. Sends a change message when the size changed. */
    void setFftSize (int newSize, bool flag = false);

    /** setFftSize with ms of samples at the processor's sample rate. */
    void setFftSizeMs (float ms, bool flag = false);

    int getFftSize() const noexcept                         { return size.load(); }
    bool getFftSizeFlag() const noexcept                    { return sizeFlag.load(); }

    /** Frame hop in samples; 0 means half the size at the next size change. */
    void setHop (float samples) noexcept                    { hop = samples; }
    float getHop() const noexcept                           { return hop.load(); }

    /** Refills the window table from windowType (1 Hann, anything else rectangular). */
    void updateWindow();

    //==============================================================================
    /** Write position 0; zeroes the history unless it is already clear (cheap to call per block). */
    void resetHistory() noexcept;

    /** True when the write position lies outside the history range [start, start + length),
        taken modulo the history length: the range is written and the next block does not start
        inside it. A range of the whole history or more is never ready. */
    bool isRangeReady (int start, int length) const noexcept;

    int getHistoryLength() const noexcept                   { return historyLength.load(); }
    int getWritePosition() const noexcept                   { return writePosition.load(); }

    /** Cuts length samples from the history at start (wrapping; mono mix of both channels),
        windows and transforms them into frame. length must be the transform size; false (frame
        untouched) otherwise or while there is no history. */
    bool fillFrame (int start, int length, SpectralFrame& frame);

    /** Copies length samples of the history's mono mix from start (wrapping) into dest; false
        (dest untouched) while there is no history or length is not below its length. */
    bool readHistory (int start, int length, float* dest);

    /** Transforms the frame's own window (the first half of its samples). False (frame untouched)
        when the frame's size is not the transform size. */
    bool fillFrameFromAudio (SpectralFrame& frame);

    /** Runs the real forward transform in place on data, which holds the N input values and room
        for the result (at least 2N values); false when numValues is too small. */
    bool transformRealForward (float* data, int numValues, bool onlyNonNegativeFrequencies);

    //==============================================================================
    /** The newest input spectrum on numBands mel bands (log10 when logarithmic). Recomputed when
        more than N/8 values are queued, else the previous bands. numBands values stay valid until
        the next call. */
    const float* getSpectrum (int numBands, bool logarithmic);

    /** 20 x (input bands - output bands), both logarithmic; the output tap gives zeros while it
        holds too little. */
    const float* getDifferenceSpectrum (int numBands);

    /** Values waiting in the input tap's queue. */
    int getNumQueuedSamples() const noexcept;

    //==============================================================================
    /** A display tap: the queue that the audio thread fills and the window its reader keeps. */
    struct Tap
    {
        LockFreeQueue::Ptr queue;
        std::vector<float> window;
        int readIndex = 0;
    };

    std::atomic<bool> historyOn { false };
    std::atomic<int> windowType { 1 };                      // 1 Hann, 0 rectangular

    Tap inputTap, outputTap;                                // process pushes into inputTap only

    std::atomic<bool> signalPresent { false };              // the last block reached 1e-5 RMS
    std::atomic<int> lastProcessTime { 0 };                 // millisecond counter of the last block

    juce::StringArray noteNames;
    std::array<bool, 12> scaleMask;
    std::array<float, 12> justRatios;
    int selectedNote = -1;

private:
    void rebuildForSize (int newSize);
    void fillWindowTable();
    void pushToInputTap (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void writeHistory (const juce::AudioBuffer<float>& buffer, int numSamples);
    /** Windows the first n values of work (the rest already zero), transforms them and hands
        the spectrum to frame; the caller holds sizeLock. */
    void transformWorkInto (SpectralFrame& frame, int n);
    const float* readTapWindow (Tap& tap, int windowLength);
    bool computeTapBands (Tap& tap, float* bandsOut, int numBands, bool logarithmic);
    void ensureDisplaySize (int numBands);

    /** The spectrum of the N real values in work (overwritten) into out (N values). */
    void transformRealInto (std::complex<float>* out, int n) noexcept;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> work;                                // 2N
    std::vector<std::complex<float>> complexWork;           // N

    juce::CriticalSection sizeLock;
    juce::SpinLock tapLock;                                 // queue resizes against the audio thread's push
    juce::CriticalSection historyLock;

    std::vector<float> displayBands, displayPhase, displayMagnitudes;
    std::vector<float> window;                              // N

    std::atomic<float> hop { 0.0f };
    std::atomic<int> writePosition { 0 };
    std::atomic<int> historyLength { 0 };
    std::atomic<bool> historyClear { true };
    juce::int64 lastHostTime = 0;
    std::atomic<bool> lastHostTimeValid { false };

    juce::AudioBuffer<float> history;
    juce::AudioBuffer<float> mono;
    juce::AudioBuffer<float> displayWork;

    std::vector<float> differenceBands;
    MelFilterbank displayBank;

    std::atomic<int> size { 0 };
    std::atomic<bool> sizeFlag { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTProcessor)
};
