// The product processor never lets its input out earlier than the latency it reports: whatever a
// host brings about (a load in progress, "Mix", switching it off, a new preparation, a block before
// any), an impulse comes out that late or not at all. A host lines everything else up by that
// latency, so an earlier copy of the input would sound ahead of the rest of the mix.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "DrumLoop.h"
#include "HostCall.h"
#include "engine/GrooveLatheProc.h"

#include <functional>

namespace
{
    constexpr int blockSize = 512;

    /** The master processor as a plug-in host runs it, on a transport that plays at 120 bpm. */
    struct HostRig
    {
        HostRig()
        {
            processor.setAsMasterProcessor (true);
            processor.setPlayHead (&transport);
        }

        /** Plays numBlocks blocks; a unit impulse at host sample impulseAt of them when it is not
            negative. Returns channel 0 of the output. */
        std::vector<float> play (int numBlocks, int impulseAt = -1)
        {
            std::vector<float> out;

            for (int b = 0; b < numBlocks; ++b)
            {
                juce::AudioBuffer<float> block (2, blockSize);
                block.clear();

                if (impulseAt >= b * blockSize && impulseAt < (b + 1) * blockSize)
                    for (int ch = 0; ch < 2; ++ch)
                        block.setSample (ch, impulseAt - b * blockSize, 1.0f);

                transport.moveTo (time);
                juce::MidiBuffer midi;
                processAsHost (processor, block, midi);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
                time += blockSize;
            }

            return out;
        }

        /** Long enough for the fades and ramps after a preparation to have finished. */
        void settle()   { play (40); }

        GrooveLatheProc processor;
        TestTransport transport { 48000.0, 120.0 };
        juce::int64 time = 0;
    };

    float peakOf (const std::vector<float>& samples, size_t from, size_t to)
    {
        float peak = 0.0f;

        for (size_t i = from; i < juce::jmin (to, samples.size()); ++i)
            peak = juce::jmax (peak, std::abs (samples[i]));

        return peak;
    }
}

TEST (LatencyAlignedDry, NoStateLetsTheInputOutBeforeTheReportedLatency)
{
    struct Case
    {
        const char* state;
        std::function<void (HostRig&)> reach;
        bool heard;         // false: nothing comes out at all
    };

    const Case cases[] = {
        { "just prepared, while the output fades in from the dry input",
          [] (HostRig& r) { r.processor.prepareToPlay (48000.0, blockSize); }, true },

        { "prepared again for another rate",
          [] (HostRig& r)
          {
              r.processor.prepareToPlay (48000.0, blockSize);
              r.settle();
              r.processor.prepareToPlay (44100.0, blockSize);
          }, true },

        { "\"Mix\" at 0",
          [] (HostRig& r)
          {
              r.processor.prepareToPlay (48000.0, blockSize);
              r.processor.mix->setValueInUnits (0.0f);
              r.settle();
          }, true },

        { "\"Mix\" at 50",
          [] (HostRig& r)
          {
              r.processor.prepareToPlay (48000.0, blockSize);
              r.processor.mix->setValueInUnits (50.0f);
              r.settle();
          }, true },

        { "switched off",
          [] (HostRig& r)
          {
              r.processor.prepareToPlay (48000.0, blockSize);
              r.processor.intPlugEnabled->setValueInUnits (0.0f);
              r.settle();
          }, true },

        { "a restored state still loading (its load waits for the message thread)",
          [] (HostRig& r)
          {
              r.processor.prepareToPlay (48000.0, blockSize);
              r.settle();

              juce::MemoryBlock state;
              r.processor.getStateInformation (state);
              r.processor.setStateInformation (state.getData(), (int) state.getSize());
              ASSERT_TRUE (r.processor.isLoading() || r.processor.loading.load());
              r.settle();
          }, true },

        { "never prepared", [] (HostRig&) {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        HostRig rig;
        c.reach (rig);

        const int impulseAt = 100;
        const auto out = rig.play (16, impulseAt);
        const auto latency = (size_t) rig.processor.getLatencySamples();

        if (! c.heard)
        {
            EXPECT_EQ (peakOf (out, 0, out.size()), 0.0f);
            continue;
        }

        // The reported latency: the analysis window (4096), a frame of the 1/128 grid, a block and
        // 2 ms at the doubled processing rate, in host samples.
        EXPECT_GT (latency, 3000u);

        // Nothing before the latency; the input after it (through the oversampling filters).
        EXPECT_LT (peakOf (out, 0, (size_t) impulseAt + latency), 1.0e-5f);
        EXPECT_GT (peakOf (out, (size_t) impulseAt + latency, (size_t) impulseAt + latency + 2000), 0.1f);
    }
}
