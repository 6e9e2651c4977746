#pragma once

#include "DrumLoop.h"
#include "TestHelpers.h"
#include "engine/GrooveLatheProc.h"
#include <functional>
#include "HostCall.h"

/**
    The product processor (made by the factory, so it is the master and oversamples) playing a
    drum loop as a host would, at the shipped defaults.

    Paced, each block is followed by a pause in which the analysis thread catches up, as it would
    in real time; offline, the processor is told the host renders faster than real time and waits
    for its analysis itself.
*/
struct DrumLoopRig
{
    static constexpr double defaultRate = 48000.0;
    static constexpr int blockSize = 480;

    explicit DrumLoopRig (juce::AudioBuffer<float> loopToPlay = DrumLoop::renderBar (defaultRate), double bpmToUse = 120.0,
                          double rateToUse = defaultRate)
        : rate (rateToUse),
          created (createPluginFilter()),
          processor (dynamic_cast<GrooveLatheProc&> (*created)),
          transport (rate, bpmToUse),
          bar (std::move (loopToPlay))
    {
        auto& p = processor;
        p.setPlayConfigDetails (2, 2, rate, blockSize);
        p.setPlayHead (&transport);
        p.prepareToPlay (rate, blockSize);

        // The settings file loads after start-up (and would bring back a threshold an earlier
        // instance stored); the defaults are put back after that.
        testhelpers::pumpUntil ([&p] { return p.getSettingsTree().hasProperty ("pluginName") && ! p.isLoading(); });
        p.getParam (GrooveLatheProc::magThresholdParam)->setValueInUnits (GrooveLatheProc::defaultMagThreshold);
        p.getParam (GrooveLatheProc::varThresholdParam)->setValueInUnits (GrooveLatheProc::defaultVarThreshold);
    }

    bool waitForFrameGrid()
    {
        return testhelpers::pumpUntil ([this] { return processor.getNumFrames() == 128 && ! processor.isRebuildPending(); });
    }

    /** Plays numSamples of the loop (repeating it), as the host's callback would with the
        callback lock held; returns the MIDI that came out, placed in host samples from the start. */
    juce::MidiBuffer playSamples (juce::int64 numSamples, bool offline = false,
                                  std::function<void (const juce::AudioBuffer<float>&)> onBlock = {})
    {
        processor.setNonRealtime (offline);
        juce::MidiBuffer out;
        const int loopLength = bar.getNumSamples();
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (juce::int64 done = 0; done + blockSize <= numSamples; done += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, bar.getSample (ch, (int) ((sampleTime + i) % loopLength)));

            transport.moveTo (sampleTime);
            juce::MidiBuffer midi;
            processAsHost (processor, buffer, midi);

            for (const auto m : midi)
                out.addEvent (m.getMessage(), (int) (sampleTime % (1 << 30)) + m.samplePosition);

            if (onBlock)
                onBlock (buffer);

            sampleTime += blockSize;

            // Real time leaves the analysis thread a block's time; it needs far less.
            if (! offline)
            {
                const auto deadline = juce::Time::getMillisecondCounter() + 500;
                while (processor.isAnalysisBehind() && juce::Time::getMillisecondCounter() < deadline)
                    juce::Thread::sleep (1);
            }
        }

        return out;
    }

    /** Plays whole bars of the loop (its length counts as one bar). */
    juce::MidiBuffer play (int numBars, std::function<void (const juce::AudioBuffer<float>&)> onBlock = {}, bool offline = false)
    {
        return playSamples ((juce::int64) numBars * bar.getNumSamples(), offline, std::move (onBlock));
    }

    const double rate;
    std::unique_ptr<juce::AudioProcessor> created;
    GrooveLatheProc& processor;
    TestTransport transport;
    juce::AudioBuffer<float> bar;
    juce::int64 sampleTime = 0;
};
