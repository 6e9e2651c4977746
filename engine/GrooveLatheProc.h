#pragma once

#include "framework/InternalPlugin.h"

/**
    The product processor: the drum re-player that the factory creates for the host or the
    standalone program.
*/
class GrooveLatheProc : public InternalPlugin
{
public:
    GrooveLatheProc();
    ~GrooveLatheProc() override;

    const juce::String getName() const override     { return "Groove Lathe"; }

    void prepare (double processingRate, int processingBlock) override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createEditorComponent() override;

    /** The host's face of the processor's enable switch: it shares the switch's value. */
    MidiParam* getEnableParam() const noexcept      { return enableParam; }

private:
    MidiParam* enableParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrooveLatheProc)
};
