#include "engine/GrooveLatheProc.h"

GrooveLatheProc::GrooveLatheProc()
    : InternalPlugin (BusesProperties()
                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    pluginUid = 47;

    enableParam = new MidiParam ("Enabled", intPlugEnabled.get());
    addParam (enableParam);

    registerHostParameters();
}

GrooveLatheProc::~GrooveLatheProc() = default;

void GrooveLatheProc::prepare (double, int)
{
}

void GrooveLatheProc::process (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // The input passes through until the beat engine takes over this step.
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new GrooveLatheProc();
    processor->setAsMasterProcessor (true);
    processor->registerHostParameters();
    return processor;
}
