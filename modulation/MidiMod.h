#pragma once

#include "modulation/AutoMod.h"
#include "modulation/Curve.h"

#include <atomic>

/**
    A modulator driven by incoming MIDI (type 7): one of six sources (note velocity, aftertouch,
    MPE X, MPE Y, note number, release velocity) read as 0..1 and shaped by a Curve. Its panel is
    the strip's MIDI panel. No operation of the processor adds it to a list in this program.
*/
class MidiMod : public AutoMod
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MidiMod>;

    enum Source { velocity = 0, aftertouch, mpeX, mpeY, note, release, numSources };

    explicit MidiMod (int sourceIndex = velocity);
    ~MidiMod() override;

    static juce::String getSourceName (int source);

    /** Takes the value of the selected source from a message (any thread that owns the MIDI). */
    void handleMidiMessage (const juce::MidiMessage& message);

    /** The output is the curve at the latest source value; while an editor holds the curve the
        block keeps the value of the block before. */
    void process (ModState& state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;

    /** The MIDI panel edits this modulator; the strip's tiles show none. */
    juce::Component* createEditor() override                { return nullptr; }

    int getSourceIndex() const noexcept                     { return sourceIndex.load(); }
    void setSourceIndex (int newIndex);
    float getSourceValue() const noexcept                   { return sourceValue.load(); }

    Curve& getCurve() noexcept                              { return curve; }

private:
    std::atomic<int> sourceIndex { velocity };
    std::atomic<float> sourceValue { 0.0f };
    float lastOutput = 0.0f;
    Curve curve;

    JUCE_DECLARE_NON_COPYABLE (MidiMod)
};
