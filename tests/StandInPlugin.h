/*
 * Gives tests processors that build without a real plug-in. A template fills in the virtual
 * methods over whichever processor base it is given and inherits that base's constructors, so a
 * derived type writes only the overrides it cares about. The concrete plug-in passes its stereo
 * bus layout up through such a constructor and reports the identity it was built with.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The answers every stand-in processor gives the same way: no MIDI, no editor, one program, no
    state, silence. Tests override what they watch. */
template <typename ProcessorBase>
struct TrivialProcessor : public ProcessorBase
{
    using ProcessorBase::ProcessorBase;

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    /* The empty body leaves the buffer as the caller filled it. Overriding this overload would
       hide the base's double-precision one, so the using line below brings it back. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using ProcessorBase::processBlock;
    double getTailLengthSeconds() const override                { return 0.0; }
    bool acceptsMidi() const override                           { return false; }
    bool producesMidi() const override                          { return false; }
    juce::AudioProcessorEditor* createEditor() override         { return nullptr; }
    bool hasEditor() const override                             { return false; }
    int getNumPrograms() override                               { return 1; }
    /* Index 0 is the one valid index for a count of 1. */
    int getCurrentProgram() override                            { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override            { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** A stand-in for an outside plug-in: stereo in and out, described as a "Test" format effect. */
struct StandInPlugin : public TrivialProcessor<juce::AudioPluginInstance>
{
    StandInPlugin (const juce::String& pluginName, int pluginId, const juce::String& identifier)
        : TrivialProcessor<juce::AudioPluginInstance> (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                                        .withOutput ("Out", juce::AudioChannelSet::stereo())),
          name (pluginName), uniqueId (pluginId), fileOrIdentifier (identifier)
    {
    }

    /* Sets six fields only; a description used before keeps its old values in the rest, such as
       isInstrument. */
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = name;
        d.pluginFormatName = "Test";
        d.category = "Fx";
        d.manufacturerName = "Quillmoor";
        d.uniqueId = uniqueId;
        d.fileOrIdentifier = fileOrIdentifier;
    }

    const juce::String getName() const override                 { return name; }

    /* Const, so every description of one instance carries the same identity. */
    const juce::String name;
    const int uniqueId;
    const juce::String fileOrIdentifier;
};
