/*
 * Turns one knob into a modulation signal by filling each block with the knob's current value, and
 * stores that knob with the session.
 */
#include "modulation/MetaMod.h"
#include "framework/MidiParam.h"

MetaMod::MetaMod()
{
    meta = std::make_unique<MidiParam> ("Meta", juce::NormalisableRange<float> (0.0f, 1.0f));
    meta->setCurrentRange (-100.0f, 100.0f);
    meta->setUnits ("%");
    meta->setDefaultValue (0.0f, false);
    meta->setValueInUnits (0.0f);
    meta->isMaster = true;   // receives per-sample modulation blocks

    setType (META);
}

MetaMod::~MetaMod()
{
    meta.reset();
}

void MetaMod::process (ModState& state)
{
    // The knob runs from -100 to 100 %, so the output spans -1..1: 25 % gives 0.25.
    const float v = meta->getCurrentValue() / 100.0f;
    const int n = juce::jmax (0, state.numSamples);

    // The buffer only grows, so it may be longer than the block; only the first n samples are
    // written.
    if (state.output.size() < n)
        state.output.resize (n);

    juce::FloatVectorOperations::fill (state.output.getRawDataPointer(), v, n);
    publishValue (state);
}

void MetaMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    // Sessions written before the knob was stored keep its default.
    if (tree.getChildWithName (meta->getNodeName()).isValid())
        meta->loadState (tree);
}

void MetaMod::saveState (juce::ValueTree tree)
{
    meta->saveState (tree);
}
