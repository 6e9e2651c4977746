/*
 * Turns one chosen kind of MIDI message into a control value between 0 and 1 and fills audio
 * blocks with it. An incoming message updates an atomic source value; process later reads that
 * value through the curve and writes the result as a constant across the block. The two sides
 * share just that atomic and the source index, so taking a message never waits for the curve's
 * lock.
 */
#include "modulation/MidiMod.h"

MidiMod::MidiMod (int source)
{
    setType (MIDI);
    setSourceIndex (source);
    createOwnState();
}

MidiMod::~MidiMod() = default;

juce::String MidiMod::getSourceName (int source)
{
    // The order must match the Source enum, since the index is used directly; anything outside
    // 0..5 gives an empty name.
    static const char* const names[] = { "Velocity", "Aftertouch", "MPE X", "MPE Y", "Note", "Release" };
    return juce::isPositiveAndBelow (source, (int) numSources) ? names[source] : "";
}

void MidiMod::setSourceIndex (int newIndex)
{
    const int clamped = juce::jlimit (0, numSources - 1, newIndex);

    if (sourceIndex.exchange (clamped) != clamped)
        sendChangeMessage();
}

void MidiMod::handleMidiMessage (const juce::MidiMessage& m)
{
    float value = -1.0f;

    switch (sourceIndex.load())
    {
        // A note-on with velocity 0 counts as a note-off, so it leaves a velocity or note source
        // alone and sets a release source to 0.
        case velocity:   if (m.isNoteOn())                         value = m.getFloatVelocity(); break;
        case note:       if (m.isNoteOn())                         value = (float) m.getNoteNumber() / 127.0f; break;
        case release:    if (m.isNoteOff())                        value = m.getFloatVelocity(); break;
        case mpeX:       if (m.isPitchWheel())                     value = (float) m.getPitchWheelValue() / 16383.0f; break;
        case mpeY:       if (m.isControllerOfType (74))            value = (float) m.getControllerValue() / 127.0f; break;
        case aftertouch:
            if (m.isChannelPressure())      value = (float) m.getChannelPressureValue() / 127.0f;
            else if (m.isAftertouch())      value = (float) m.getAfterTouchValue() / 127.0f;
            break;
        default: break;
    }

    // Still -1 when the message does not belong to the source; the last value then stays.
    if (value >= 0.0f)
        sourceValue.store (juce::jlimit (0.0f, 1.0f, value));
}

void MidiMod::process (ModState& state)
{
    if (! enabled || type == MOD)
        return;

    const auto& lock = curve.getLock();

    if (lock.tryEnter())
    {
        lastOutput = curve.getValueWhileLocked (sourceValue.load());
        lock.exit();
    }

    if (state.output.size() < state.numSamples)
        state.output.resize (state.numSamples);

    juce::FloatVectorOperations::fill (state.output.getRawDataPointer(), lastOutput, state.numSamples);
    publishValue (state);
}

void MidiMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);
    setSourceIndex ((int) tree.getProperty ("sourceIndex", sourceIndex.load()));

    auto curveTree = tree.getChildWithName ("curve");

    if (curveTree.isValid())
        curve.loadState (curveTree);
}

void MidiMod::saveState (juce::ValueTree tree)
{
    tree.setProperty ("sourceIndex", sourceIndex.load(), nullptr);

    juce::ValueTree curveTree ("curve");
    curve.saveState (curveTree);
    // Takes out the curve of an earlier save, so saving twice into one tree leaves a single curve
    // child.
    tree.removeChild (tree.getChildWithName ("curve"), nullptr);
    tree.appendChild (curveTree, nullptr);
}
