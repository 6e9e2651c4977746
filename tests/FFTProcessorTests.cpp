// The spectral analyser: its identity, size and window, the bar-aligned history with its range
// test, frames cut from it and transformed, the display tap and the display spectra, and its
// behaviour when switched off or driven through the processor road.

#include <gtest/gtest.h>
#include "engine/FFTProcessor.h"
#include "engine/SpectralFrame.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "TestHelpers.h"
#include "TestSignals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <optional>
#include <thread>
#include <vector>
#include "HostCall.h"

namespace
{
    using Complex = std::complex<float>;
    constexpr double pi = 3.14159265358979323846;

    /** A transport whose sample time the test sets. */
    struct TestPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! present)
                return {};

            PositionInfo p;
            p.setIsPlaying (true);

            if (hasTime)
                p.setTimeInSamples (time);

            return p;
        }

        juce::int64 time = 0;
        bool present = true;
        bool hasTime = true;
    };

    /** Shared timing for a bar of 2000 samples: 1000 Hz, 120 BPM, 4/4. */
    std::shared_ptr<MySharedData> useShortBar (float rate = 1000.0f, double bpm = 120.0)
    {
        auto shared = MySharedData::getInstance();
        shared->setProcessingDetails (rate, 64);
        shared->playHead.changePosition ([bpm] (juce::AudioPlayHead::PositionInfo& p)
        {
            p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            p.setBpm (bpm);
        });
        return shared;
    }

    /** A stereo block whose channel 0 holds base + i and channel 1 holds -(base + i) / 2. */
    juce::AudioBuffer<float> rampBlock (int n, float base)
    {
        juce::AudioBuffer<float> b (2, n);

        for (int i = 0; i < n; ++i)
        {
            b.setSample (0, i, base + (float) i);
            b.setSample (1, i, -0.5f * (base + (float) i));
        }

        return b;
    }

    /** An analyser on the short bar, driven by a play head the test moves: prepared at 1000 Hz
        with the history on. Without a size the one prepare chose stays. */
    struct BarRig
    {
        explicit BarRig (std::optional<int> fftSize = 64, int blockSize = 64)
        {
            p.setPlayHead (&head);
            p.prepareToPlay (1000.0, blockSize);

            if (fftSize.has_value())
                p.setFftSize (*fftSize);

            p.historyOn = true;
        }

        void processAt (juce::int64 time, juce::AudioBuffer<float>& block)
        {
            head.time = time;
            juce::MidiBuffer midi;
            p.process (block, midi);
        }

        std::shared_ptr<MySharedData> shared = useShortBar();
        TestPlayHead head;
        FFTProcessor p;
    };

    /** The frame cut at a bar position holds nothing but zeros in its first samples. */
    testing::AssertionResult frameIsSilent (FFTProcessor& p, int start, int samplesChecked)
    {
        SpectralFrame frame (p.getFftSize());

        if (! p.fillFrame (start, p.getFftSize(), frame))
            return testing::AssertionFailure() << "no frame at " << start;

        for (int k = 0; k < samplesChecked; ++k)
            if (frame.samples[(size_t) k] != 0.0f)
                return testing::AssertionFailure() << "sample " << k << " is " << frame.samples[(size_t) k];

        return testing::AssertionSuccess();
    }

    int loudestBand (const float* bands, int numBands)
    {
        return (int) (std::max_element (bands, bands + numBands) - bands);
    }

    std::vector<float> drainTap (FFTProcessor& p)
    {
        std::vector<float> out ((size_t) p.inputTap.queue->getNumReady());
        p.inputTap.queue->read (out.data(), (int) out.size());
        return out;
    }

    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };
}

//==============================================================================
TEST (FFTProcessor, IdentityAndDefaults)
{
    FFTProcessor p;

    EXPECT_EQ (p.getName(), juce::String ("FFT Processor"));
    EXPECT_EQ (p.pluginUid, 12);
    EXPECT_FALSE (p.loadsDefaultPreset);
    EXPECT_FALSE (p.hasEditor());
    EXPECT_EQ (p.createEditorComponent(), nullptr);

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("In"));
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Out"));
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    EXPECT_EQ (p.getFftSize(), 2048);
    EXPECT_EQ (p.getHop(), 0.0f);          // half the size only at the next size change
    EXPECT_EQ (p.windowType.load(), 1);
    EXPECT_FALSE (p.historyOn.load());
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 1.0f);
    EXPECT_EQ (p.inputTap.queue->getCapacity(), 4096);
    EXPECT_EQ (p.outputTap.queue->getCapacity(), 4096);
    EXPECT_EQ (p.getNumQueuedSamples(), 0);

    ASSERT_EQ (p.noteNames.size(), 13);
    EXPECT_EQ (p.noteNames[0], juce::String ("C "));
    EXPECT_EQ (p.noteNames[1], juce::String ("C#"));
    EXPECT_EQ (p.noteNames[11], juce::String ("B "));
    EXPECT_EQ (p.noteNames[12], juce::String ("C "));
    EXPECT_EQ (p.selectedNote, -1);

    for (bool on : p.scaleMask)
        EXPECT_TRUE (on);

    const float ratios[] = { 1.0f, 16.0f / 15, 9.0f / 8, 6.0f / 5, 5.0f / 4, 4.0f / 3,
                             45.0f / 32, 3.0f / 2, 8.0f / 5, 5.0f / 3, 9.0f / 5, 15.0f / 8 };
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ (p.justRatios[(size_t) i], ratios[i]) << i;

    juce::PluginDescription d;
    p.fillInPluginDescription (d);
    EXPECT_EQ (d.uniqueId, 12);
    EXPECT_EQ (d.name, juce::String ("FFT Processor"));
}

TEST (FFTProcessor, SizeIsThePowerOfTwoAtOrAboveTheRequest)
{
    struct Case { int request; int size; };
    const Case cases[] = { { 1000, 1024 }, { 1024, 1024 }, { 1025, 2048 }, { 3, 4 }, { 256, 256 },
                           { 1, 2 }, { 0, 2 }, { -50, 2 }, { 10000000, 131072 } };

    for (const auto& c : cases)
    {
        FFTProcessor p;
        p.setFftSize (c.request);
        EXPECT_EQ (p.getFftSize(), c.size) << c.request;
        EXPECT_EQ (p.getHop(), (float) (c.size / 2)) << c.request;
        EXPECT_EQ (p.inputTap.queue->getCapacity(), 2 * c.size);
        EXPECT_EQ (p.outputTap.queue->getCapacity(), 2 * c.size);
    }
}

TEST (FFTProcessor, AGivenHopSurvivesSizeChangesAndTheFlagIsOnlyStored)
{
    FFTProcessor p;
    p.setHop (300.0f);
    p.setFftSize (1000, true);
    EXPECT_EQ (p.getFftSize(), 1024);
    EXPECT_EQ (p.getHop(), 300.0f);
    EXPECT_TRUE (p.getFftSizeFlag());

    p.setHop (0.0f);
    p.setFftSize (512, false);
    EXPECT_EQ (p.getHop(), 256.0f);
    EXPECT_FALSE (p.getFftSizeFlag());
}

TEST (FFTProcessor, SizeChangesAreAnnouncedOnlyWhenTheSizeChanges)
{
    FFTProcessor p;
    ChangeCounter counter;
    p.addChangeListener (&counter);

    p.setFftSize (2048);       // unchanged
    testhelpers::pumpMessages (50);
    EXPECT_EQ (counter.count, 0);

    p.setFftSize (1000);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return counter.count == 1; }, 2000));

    p.removeChangeListener (&counter);
}

TEST (FFTProcessor, SizeInMillisecondsFollowsTheSampleRate)
{
    FFTProcessor p;
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.getFftSize(), 8192);      // prepare: 100 ms = 4410 samples

    struct Case { float ms; int size; };
    const Case cases[] = { { 50.0f, 4096 }, { 10.0f, 512 }, { 250.0f, 16384 }, { 1.0f, 64 }, { 0.0f, 2 } };

    for (const auto& c : cases)
    {
        p.setFftSizeMs (c.ms, true);
        EXPECT_EQ (p.getFftSize(), c.size) << c.ms;
    }
}

//==============================================================================
TEST (FFTProcessor, FullRealTransformOfTheFrameWindow)
{
    FFTProcessor p;
    p.setFftSize (8);

    // Rectangular window: an impulse at 0 has a flat spectrum over all N bins.
    p.windowType = 0;
    p.updateWindow();
    SpectralFrame impulse (8);
    impulse.samples[0] = 1.0f;
    ASSERT_TRUE (p.fillFrameFromAudio (impulse));

    for (int k = 0; k < 8; ++k)
    {
        EXPECT_NEAR (impulse.spectrum[(size_t) k].real(), 1.0f, 1.0e-6f) << k;
        EXPECT_NEAR (impulse.spectrum[(size_t) k].imag(), 0.0f, 1.0e-6f) << k;
    }

    EXPECT_FALSE (impulse.fresh);
    EXPECT_EQ (impulse.samples[0], 1.0f);     // the window is applied to a copy

    // Hann window over a constant: w = (1 - cos (2 pi i / 8)) / 2 sums to 4, and its only other
    // components are -2 at bins 1 and 7.
    p.windowType = 1;
    p.updateWindow();
    SpectralFrame constant (8);
    std::fill (constant.samples.begin(), constant.samples.begin() + 8, 1.0f);
    ASSERT_TRUE (p.fillFrameFromAudio (constant));

    const float expected[] = { 4, -2, 0, 0, 0, 0, 0, -2 };
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_NEAR (constant.spectrum[(size_t) k].real(), expected[k], 1.0e-5f) << k;
        EXPECT_NEAR (constant.spectrum[(size_t) k].imag(), 0.0f, 1.0e-5f) << k;
    }

    EXPECT_NEAR (constant.bins[0].magnitude, 4.0f, 1.0e-5f);
    EXPECT_NEAR (constant.bins[1].magnitude, 2.0f, 1.0e-5f);
}

TEST (FFTProcessor, FramesOfAnotherSizeAreRefused)
{
    FFTProcessor p;
    p.setFftSize (16);

    SpectralFrame wrong (32);
    wrong.samples[0] = 1.0f;
    EXPECT_FALSE (p.fillFrameFromAudio (wrong));
    EXPECT_TRUE (wrong.fresh);
    EXPECT_EQ (wrong.spectrum[0], Complex());

    // Without a history nothing can be cut either.
    SpectralFrame f (16);
    EXPECT_FALSE (p.fillFrame (0, 16, f));

    std::vector<float> tooSmall (16);
    EXPECT_FALSE (p.transformRealForward (tooSmall.data(), 16, true));
    std::vector<float> enough (32);
    EXPECT_TRUE (p.transformRealForward (enough.data(), 32, true));
}

//==============================================================================
TEST (FFTProcessor, HistoryIsAlignedToTheHostTimeModuloTheBar)
{
    BarRig rig;
    auto& p = rig.p;
    ASSERT_EQ (rig.shared->getSamplesPerBar(), 2000);

    // Host time 11990 = bar position 1990: the block wraps, 10 samples at the end, 54 at the start.
    auto block = rampBlock (64, 1.0f);
    rig.processAt (11990, block);

    EXPECT_EQ (p.getHistoryLength(), 2000);
    EXPECT_EQ (p.getWritePosition(), 54);

    SpectralFrame frame (64);
    p.windowType = 0;
    p.updateWindow();
    ASSERT_TRUE (p.fillFrame (1990, 64, frame));

    // The mono mix is 0.5 (1 + i) - 0.25 (1 + i) = 0.25 (1 + i).
    for (int k = 0; k < 64; ++k)
        EXPECT_FLOAT_EQ (frame.samples[(size_t) k], 0.25f * (1.0f + (float) k)) << k;

    for (int k = 64; k < 128; ++k)
        EXPECT_EQ (frame.samples[(size_t) k], 0.0f);

    EXPECT_FLOAT_EQ (frame.position, 1990.0f / 2000.0f);
    EXPECT_FLOAT_EQ (frame.length, 64.0f / 2000.0f);
    EXPECT_FALSE (frame.fresh);

    // DC = sum 0.25 (1 + k) = 0.25 (64 + 2016); bin 1 by a direct sum.
    EXPECT_NEAR (frame.spectrum[0].real(), 520.0f, 1.0e-3f);
    std::complex<double> x1;
    for (int k = 0; k < 64; ++k)
        x1 += 0.25 * (1.0 + k) * std::polar (1.0, -2.0 * pi * k / 64.0);
    EXPECT_NEAR (frame.spectrum[1].real(), x1.real(), 1.0e-3);
    EXPECT_NEAR (frame.spectrum[1].imag(), x1.imag(), 1.0e-3);
    EXPECT_NEAR (frame.spectrum[63].imag(), -x1.imag(), 1.0e-3);
}

TEST (FFTProcessor, FillFrameResizesAFrameOfAnotherSize)
{
    BarRig rig (32);
    auto& p = rig.p;

    auto block = rampBlock (64, 1.0f);
    rig.processAt (0, block);

    SpectralFrame frame (1024);
    frame.setSize (1024, 64);
    ASSERT_TRUE (p.fillFrame (2032, 32, frame));      // start taken modulo the bar: 32
    EXPECT_EQ (frame.getFftSize(), 32);
    EXPECT_EQ (frame.getNumBands(), 128);
    EXPECT_FALSE (frame.fresh);
    EXPECT_FLOAT_EQ (frame.position, 32.0f / 2000.0f);

    // Hann window on the copy handed to the transform, not on the frame's samples.
    EXPECT_FLOAT_EQ (frame.samples[0], 0.25f * 33.0f);

    // Asking for another length than the transform size is refused.
    SpectralFrame other (32);
    EXPECT_FALSE (p.fillFrame (0, 64, other));
    EXPECT_TRUE (other.fresh);
}

TEST (FFTProcessor, RangeReadinessAroundTheWritePosition)
{
    BarRig rig (std::nullopt);
    auto& p = rig.p;

    auto block = rampBlock (64, 0.0f);
    rig.processAt (1990, block);
    ASSERT_EQ (p.getWritePosition(), 54);

    struct Case { int start, length; bool ready; };
    const Case cases[] = {
        { 0, 54, true },        // ends at the write position
        { 0, 55, false },       // holds it
        { 54, 10, false },
        { 55, 100, true },
        { 1990, 64, true },     // wraps; ends exactly at the write position
        { 1990, 65, false },    // wraps past it
        { 1950, 100, true },    // wraps to 50, write position between end and start
        { 40, 1000, false },
        { -10, 20, true },      // start taken modulo the bar: 1990 .. 10
        { 3990, 64, true },
        { 10, 0, true },        // an empty range holds nothing
        { 10, 2000, false },    // the whole bar always holds the write position
        { 10, 5000, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isRangeReady (c.start, c.length), c.ready) << c.start << " + " << c.length;
}

TEST (FFTProcessor, NothingIsReadyWithoutAHistory)
{
    FFTProcessor p;
    EXPECT_FALSE (p.isRangeReady (0, 10));
}

TEST (FFTProcessor, BarLengthChangeResizesAndClearsTheHistory)
{
    BarRig rig;
    auto& p = rig.p;

    EXPECT_EQ (p.getHistoryLength(), 2000);    // two seconds after prepare

    auto block = rampBlock (64, 1.0f);
    rig.processAt (0, block);

    rig.shared->playHead.setBpm (240.0f);  // 1000 samples per bar
    auto quiet = rampBlock (64, 0.0f);
    quiet.clear();
    rig.processAt (500, quiet);

    EXPECT_EQ (p.getHistoryLength(), 1000);
    EXPECT_EQ (p.getWritePosition(), 564);
    ASSERT_TRUE (frameIsSilent (p, 0, 128));
}

TEST (FFTProcessor, BlocksWithoutTimeOrWithAStillTimeContinueWhereTheLastEnded)
{
    BarRig rig;
    auto& p = rig.p;

    // Two chunks of one host block share a play-head time: the second follows the first.
    auto a = rampBlock (32, 1.0f);
    auto b = rampBlock (32, 33.0f);
    rig.processAt (100, a);
    rig.processAt (100, b);
    EXPECT_EQ (p.getWritePosition(), 164);

    SpectralFrame frame (64);
    p.windowType = 0;
    ASSERT_TRUE (p.fillFrame (100, 64, frame));
    for (int k = 0; k < 64; ++k)
        EXPECT_FLOAT_EQ (frame.samples[(size_t) k], 0.25f * (1.0f + (float) k)) << k;

    // After a reset the same time is a fresh start again.
    p.resetHistory();
    EXPECT_EQ (p.getWritePosition(), 0);
    rig.processAt (100, a);
    EXPECT_EQ (p.getWritePosition(), 132);

    // Without a play head, time 0 and then continuing.
    p.resetHistory();
    rig.head.present = false;
    rig.processAt (0, a);
    EXPECT_EQ (p.getWritePosition(), 32);
    rig.processAt (0, b);
    EXPECT_EQ (p.getWritePosition(), 64);
}

TEST (FFTProcessor, ResetHistoryZeroesIt)
{
    BarRig rig;
    auto& p = rig.p;

    auto block = rampBlock (64, 1.0f);
    rig.processAt (0, block);
    p.resetHistory();
    p.resetHistory();                          // already clear: nothing to do

    EXPECT_EQ (p.getWritePosition(), 0);
    ASSERT_TRUE (frameIsSilent (p, 0, 64));
}

//==============================================================================
TEST (FFTProcessor, TheTapTakesTheNewestMonoSamplesBelowTheSize)
{
    BarRig rig (64, 128);
    auto& p = rig.p;
    p.historyOn = false;

    // 100 samples, N = 64: the newest 63 (36 .. 99) go in, mixed 0.5 (x - x/2) = x / 4.
    auto block = rampBlock (100, 0.0f);
    rig.processAt (0, block);
    EXPECT_EQ (p.getNumQueuedSamples(), 63);

    const auto got = drainTap (p);
    ASSERT_EQ (got.size(), 63u);
    for (int i = 0; i < 63; ++i)
        EXPECT_FLOAT_EQ (got[(size_t) i], 0.25f * (float) (37 + i)) << i;

    // A short block goes in whole; history stays off (its write position does not move).
    auto small = rampBlock (10, 0.0f);
    rig.processAt (0, small);
    EXPECT_EQ (p.getNumQueuedSamples(), 10);
    EXPECT_EQ (p.getWritePosition(), 0);

    // One channel: taken as it is, and duplicated into both history channels.
    drainTap (p);
    juce::AudioBuffer<float> mono (1, 16);
    for (int i = 0; i < 16; ++i)
        mono.setSample (0, i, (float) i);
    p.historyOn = true;
    rig.processAt (0, mono);
    const auto monoGot = drainTap (p);
    ASSERT_EQ (monoGot.size(), 16u);
    EXPECT_EQ (monoGot[15], 15.0f);

    SpectralFrame frame (64);
    p.windowType = 0;
    ASSERT_TRUE (p.fillFrame (0, 64, frame));
    EXPECT_FLOAT_EQ (frame.samples[15], 15.0f);
}

TEST (FFTProcessor, SignalPresenceAndProcessTime)
{
    FFTProcessor p;
    p.prepareToPlay (44100.0, 64);
    juce::MidiBuffer midi;

    struct Case { float left, right; bool present; };
    const Case cases[] = { { 0.1f, 0.1f, true }, { 1.0e-6f, 1.0e-6f, false }, { 0.0f, 3.0e-5f, true },
                           { 0.0f, 1.5e-5f, false }, { 0.0f, 0.0f, false } };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> b (2, 64);
        juce::FloatVectorOperations::fill (b.getWritePointer (0), c.left, 64);
        juce::FloatVectorOperations::fill (b.getWritePointer (1), c.right, 64);
        p.process (b, midi);
        EXPECT_EQ (p.signalPresent.load(), c.present) << c.left << " " << c.right;
    }

    EXPECT_NE (p.lastProcessTime.load(), 0);
}

TEST (FFTProcessor, SwitchedOffItNeitherTapsNorRecords)
{
    BarRig rig;
    auto& p = rig.p;
    p.intPlugEnabled->setValueInUnits (0.0f);

    auto block = rampBlock (64, 1.0f);
    rig.processAt (100, block);

    EXPECT_EQ (p.getNumQueuedSamples(), 0);
    EXPECT_EQ (p.getWritePosition(), 0);
    EXPECT_FALSE (p.signalPresent.load());
    ASSERT_TRUE (frameIsSilent (p, 100, 64));
}

TEST (FFTProcessor, TheOwnersRoadRecordsAndPassesTheBlockOn)
{
    BarRig rig;
    auto& p = rig.p;

    rig.head.time = 300;
    auto block = rampBlock (64, 1.0f);
    const auto original = rampBlock (64, 1.0f);
    juce::MidiBuffer empty;
    processAsHost (p, block, empty);

    EXPECT_EQ (p.getWritePosition(), 364);
    EXPECT_EQ (p.getNumQueuedSamples(), 63);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            EXPECT_NEAR (block.getSample (ch, i), original.getSample (ch, i), 1.0e-4f);

    SpectralFrame frame (64);
    p.windowType = 0;
    ASSERT_TRUE (p.fillFrame (300, 64, frame));
    EXPECT_NEAR (frame.samples[10], 0.25f * 11.0f, 1.0e-5f);
}

//==============================================================================
TEST (FFTProcessor, DisplaySpectrumPeaksInTheBandOfASine)
{
    auto shared = useShortBar (48000.0f);
    FFTProcessor p;
    p.prepareToPlay (48000.0, 2048);
    p.setFftSize (1024);

    // 3000 Hz, whole blocks of 2048 samples; the newest 1023 reach the tap each time.
    auto b = testsignals::stereoSine (2048, 3000.0 / 48000.0, 1.0f, 1.0f);

    juce::MidiBuffer midi;
    p.process (b, midi);
    p.process (b, midi);
    ASSERT_GT (p.getNumQueuedSamples(), 1024 / 8);

    const float* bands = p.getSpectrum (64, true);
    const int peak = loudestBand (bands, 64);

    const auto& range = Globals::getFrequencyRange();
    const double lower = range.convertFrom0to1 ((float) (peak - 1) / 64.0f);
    const double upper = range.convertFrom0to1 ((float) (peak + 1) / 64.0f);
    EXPECT_LT (lower, 3000.0);
    EXPECT_GT (upper, 3000.0);
    EXPECT_EQ (p.getNumQueuedSamples(), 0);    // the tap was read

    // With nothing new queued the previous bands come back.
    const std::vector<float> first (bands, bands + 64);
    p.inputTap.queue->push (b.getReadPointer (0), 100);   // 100 <= 1024 / 8: too few
    const float* again = p.getSpectrum (64, true);
    EXPECT_EQ (std::vector<float> (again, again + 64), first);
}

TEST (FFTProcessor, DifferenceSpectrumAgainstAnEmptyOutputTap)
{
    auto shared = useShortBar (48000.0f);
    FFTProcessor p;
    p.prepareToPlay (48000.0, 2048);
    p.setFftSize (1024);

    // Whole periods of 1500 Hz (32 samples), so every window of the tap holds the same signal.
    auto b = testsignals::stereoSine (2048, 1500.0 / 48000.0, 1.0f, 1.0f);

    juce::MidiBuffer midi;
    p.process (b, midi);
    const float* bands = p.getSpectrum (32, true);
    const std::vector<float> logBands (bands, bands + 32);

    // The same block again: the tap's newest window differs only in its oldest sample, which the
    // Hann window weighs with 0.
    p.process (b, midi);
    const float* diff = p.getDifferenceSpectrum (32);

    const int peak = loudestBand (logBands.data(), 32);

    // The output tap is empty, so the difference is 20 x the input's log bands: the sine's band
    // stands far above the floor the empty output gives.
    EXPECT_NEAR (diff[peak], 20.0f * logBands[(size_t) peak], 0.05f);
    EXPECT_GT (diff[peak], 20.0f * SpectralFrame::silentBand + 40.0f);
}

TEST (FFTProcessor, AnalysisReadsSurviveBarChangesOnTheAudioThread)
{
    // The analysis thread cuts frames while the audio thread keeps changing the bar length (and
    // so reallocating the history); every cut must see a consistent history.
    BarRig rig;
    auto& p = rig.p;

    std::atomic<bool> stop { false };
    std::atomic<int> filled { 0 };

    std::thread analysis ([&]
    {
        SpectralFrame frame (64);

        while (! stop)
            if (p.fillFrame ((filled.load() * 37) % 3000, 64, frame))
                ++filled;
    });

    auto block = rampBlock (64, 1.0f);
    juce::MidiBuffer midi;

    for (int i = 0; i < 400; ++i)
    {
        rig.shared->playHead.setBpm (i % 2 == 0 ? 120.0f : 90.0f);
        rig.head.time = i * 64;
        p.process (block, midi);
    }

    while (filled.load() == 0)
        std::this_thread::yield();

    stop = true;
    analysis.join();
    EXPECT_GT (filled.load(), 0);
    EXPECT_TRUE (p.getHistoryLength() == 2000 || p.getHistoryLength() == 2666);
}
