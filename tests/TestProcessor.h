#pragma once

#include "framework/InternalPlugin.h"
#include "TestSignals.h"
#include <juce_gui_basics/juce_gui_basics.h>

/** A small processor on the framework's base: its own step scales the block by a set gain and
    counts its calls, so tests can tell the road's steps apart. */
class TestProcessor : public InternalPlugin
{
public:
    explicit TestProcessor (juce::String nameToUse = "Test Processor")
        : InternalPlugin (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          name (std::move (nameToUse))
    {
        loadsDefaultPreset = false;
    }

    ~TestProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return name; }

    void prepare (double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++processCalls;
        lastProcessLength = buffer.getNumSamples();
        buffer.applyGain (processGain);
        midi.addEvents (extraMidiOut, 0, -1, 0);
    }

    juce::Component* createEditorComponent() override
    {
        auto* c = new juce::Component();
        c->setSize (250, 150);
        return c;
    }

    juce::String name;
    float processGain = 0.5f;
    int processCalls = 0;
    int lastProcessLength = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    juce::MidiBuffer extraMidiOut;
};

using testsignals::fillConstant;
