#pragma once

#include "modulation/AutoMod.h"
#include <juce_events/juce_events.h>

/**
    The macro control (type 5, "META"): its output is the value of its own "Meta" parameter, so
    one knob moves every parameter linked to it. META modulators live in the processor's own META
    list. "Meta" takes per-sample modulation, so modulators linked to it act on it per sample.
*/
class MetaMod : public AutoMod,
                public juce::ChangeListener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MetaMod>;

    MetaMod();
    ~MetaMod() override;

    void process (ModState& state) override;

    /** The knob's position is part of the session: without it a reopened project would lose what
        every linked parameter was set to. */
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    MidiParam* getMetaParam() const noexcept                { return meta.get(); }

private:
    std::unique_ptr<MidiParam> meta;

    JUCE_DECLARE_NON_COPYABLE (MetaMod)
};
