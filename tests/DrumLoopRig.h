#pragma once

#include "DrumLoop.h"
#include "TestHelpers.h"
#include "engine/GrooveLatheProc.h"
#include <functional>
#include "HostCall.h"

/**
    The product processor playing the drum loop as a host would, with the settings a user makes
    for a dry kit played from one-shot samples: onsets stand 8 dB or more above the frame-to-frame
    change of the decaying sounds (the default thresholds pass nearly every frame, or none), a
    2048-sample analysis window, and identical hits matched tightly.
*/
struct DrumLoopRig
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 480;

    DrumLoopRig()
        : created (createPluginFilter()),
          processor (dynamic_cast<GrooveLatheProc&> (*created)),
          transport (rate, 120.0),
          bar (DrumLoop::renderBar (rate))
    {
        auto& p = processor;
        p.setPlayConfigDetails (2, 2, rate, blockSize);
        p.setPlayHead (&transport);
        p.prepareToPlay (rate, blockSize);

        // The settings file loads after start-up and brings the thresholds back; the user's
        // changes come after that.
        testhelpers::pumpUntil ([&p] { return p.getSettingsTree().hasProperty ("pluginName") && ! p.isLoading(); });

        const float magnitudeThreshold = -20.0f, flatnessThreshold = -48.0f;
        p.setAnalysisFftSize (2048);
        p.getParam (GrooveLatheProc::magThresholdParam)->setValueInUnits (magnitudeThreshold);
        p.getParam (GrooveLatheProc::varThresholdParam)->setValueInUnits (flatnessThreshold);

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        {
            auto* slot = p.getMatcher().getSlot (i);
            slot->magnitudeThreshold = magnitudeThreshold;
            slot->varianceThreshold = flatnessThreshold;
            slot->matchSensitivity = 0.99f;
        }
    }

    bool waitForFrameGrid()
    {
        return testhelpers::pumpUntil ([this] { return processor.getNumFrames() == 128 && ! processor.isRebuildPending(); });
    }

    /** Plays whole bars, pacing the blocks so the analysis thread keeps up as it would in real
        time; returns the MIDI that came out (positions in host samples since the start). */
    juce::MidiBuffer play (int numBars, std::function<void (const juce::AudioBuffer<float>&)> onBlock = {})
    {
        juce::MidiBuffer out;
        const int barLength = bar.getNumSamples();
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int b = 0; b < numBars * barLength / blockSize; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, bar.getSample (ch, (int) ((sampleTime + i) % barLength)));

            transport.moveTo (sampleTime);
            juce::MidiBuffer midi;
            processAsHost (processor, buffer, midi);

            for (const auto m : midi)
                out.addEvent (m.getMessage(), (int) (sampleTime % (1 << 30)) + m.samplePosition);

            if (onBlock)
                onBlock (buffer);

            sampleTime += blockSize;

            // Let the analysis thread reach the frames this block completed.
            const int target = processor.getAnalysisTarget();
            const auto deadline = juce::Time::getMillisecondCounter() + 200;
            while (processor.getAnalysisCursor() != target && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (1);
        }

        return out;
    }

    std::unique_ptr<juce::AudioProcessor> created;
    GrooveLatheProc& processor;
    TestTransport transport;
    juce::AudioBuffer<float> bar;
    juce::int64 sampleTime = 0;
};
