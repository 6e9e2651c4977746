#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Runs one block the way a host's audio thread does: holding the processor's callback lock,
    which prepareToPlay and the processor's own rebuilds take as well. A test that called
    processBlock without it would race with those where no host ever could. */
inline void processAsHost (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedLock sl (processor.getCallbackLock());
    processor.processBlock (buffer, midi);
}
