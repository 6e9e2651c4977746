/*
 * Draws the recent MIDI messages held in the shared state and lets the user pick one by clicking.
 * Each timer tick first moves new messages into the ring and then repaints, so painting and
 * clicking read the ring as the last collection left it. Rows are mapped to ring entries by one
 * function, which keeps a click and the painted text in agreement.
 */
#include "framework/MidiMonitor.h"

#include "framework/MySharedData.h"

namespace
{
    enum MonitorColours
    {
        accentColourId  = 10005,
        textColourId    = 10006,
        frameColourId   = 10020,
        backgroundId    = 10034
    };

    // The row arithmetic assumes this length; getRingIndexForRow checks its result against the
    // ring's real size.
    constexpr int ringLength = 20;
}

MidiMonitor::MidiMonitor()
    : shared (MySharedData::getInstance())
{
}

MidiMonitor::~MidiMonitor()
{
    stopTimer();
}

void MidiMonitor::timerCallback()
{
    shared->collectRecentMidi();
    repaint();
}

int MidiMonitor::getRingIndexForRow (int row) const
{
    if (row < 0 || row >= numRows)
        return -1;

    // Adding the length keeps the sum from going negative: with the write index at 3, row 5 shows
    // entry 18. A ring that is not yet that long has no such entry, and the row gives -1.
    const int index = (shared->recentMidiWrite + ringLength - row) % ringLength;
    return juce::isPositiveAndBelow (index, shared->recentMidi.size()) ? index : -1;
}

int MidiMonitor::getRowAt (int y)
{
    // Needed before the division, which rounds towards zero and would put -5 in row 0. A y of 45
    // is row 2, and 200 is past the last row.
    if (y < 0)
        return -1;

    const int row = y / rowSpacing;
    return row < numRows ? row : -1;
}

juce::MidiMessage MidiMonitor::getNewestMessage() const
{
    const auto& ring = shared->recentMidi;

    if (ring.isEmpty())
        return {};

    // The write index points at the oldest entry; the newest is the one before it.
    const int write = juce::jlimit (0, ring.size() - 1, shared->recentMidiWrite);
    // Steps back one place and wraps: with 20 entries and the write index at 0, the newest is
    // entry 19.
    return ring[(write + ring.size() - 1) % ring.size()];
}

bool MidiMonitor::matchesSelection (const juce::MidiMessage& entry, const juce::MidiMessage& selected)
{
    if (entry.getChannel() != selected.getChannel())
        return false;

    if (entry.isNoteOn() && selected.isNoteOn())
        return entry.getNoteNumber() == selected.getNoteNumber();

    if (entry.isController() && selected.isController())
        return entry.getControllerNumber() == selected.getControllerNumber();

    // Messages of different or other kinds do not match, so an empty selection highlights nothing.
    return false;
}

void MidiMonitor::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    g.fillAll (findColour (backgroundId));

    const auto& ring = shared->recentMidi;

    if (ring.isEmpty())
    {
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        g.setColour (findColour (textColourId).withMultipliedAlpha (0.5f));
        g.drawText ("last message received", bounds, juce::Justification::centred, false);
    }
    else if (getHeight() < compactHeightLimit)
    {
        g.setColour (findColour (textColourId));
        g.drawText (getNewestMessage().getDescription(), bounds, juce::Justification::centred, false);
    }
    else
    {
        for (int row = 0; row < numRows; ++row)
        {
            const int index = getRingIndexForRow (row);
            const auto entry = index >= 0 ? ring[index] : juce::MidiMessage();

            // Compared by content on each paint, so the highlight follows the chosen note or
            // controller as it moves down the list and marks its repeats too.
            g.setColour (findColour (matchesSelection (entry, selectedMessage) ? accentColourId : textColourId));
            g.drawText (entry.getDescription(), 4, rowSpacing * row, getWidth() - 8, 22,
                        juce::Justification::centredLeft, false);
        }
    }

    g.setColour (findColour (frameColourId));
    g.drawRect (bounds, 2);
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    if (shared->recentMidi.isEmpty())
        return;

    // A click below the last row gives -1 and clears the selection. The message is copied, so it
    // survives being overwritten in the ring.
    const int index = getRingIndexForRow (getRowAt (e.y));
    selectedMessage = index >= 0 ? shared->recentMidi[index] : juce::MidiMessage();
}
