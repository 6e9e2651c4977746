#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class MySharedData;

/**
    Shows the recent-MIDI ring of the shared state and keeps the message the user clicked, so a
    parameter editor can learn from it. Its owner starts the timer (100 ms); each tick takes the
    messages the audio thread handed over into the ring and repaints.

    Below 26 pixels of height it shows only the newest message; otherwise ten rows, 20 pixels
    apart: row 0 the entry at the ring's write index, then the newest messages going back.
*/
class MidiMonitor : public juce::Component,
                    public juce::Timer
{
public:
    MidiMonitor();
    ~MidiMonitor() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void timerCallback() override;

    static constexpr int numRows = 10;
    static constexpr int rowSpacing = 20;
    static constexpr int compactHeightLimit = 26;

    /** The ring index row r shows, or -1 when the row shows nothing. */
    int getRingIndexForRow (int row) const;

    /** The row under a y position, or -1 when no row is painted there. */
    static int getRowAt (int y);

    /** The ring entry the compact form shows: the newest message (empty when the ring is). */
    juce::MidiMessage getNewestMessage() const;

    /** True when a row's entry is highlighted against the selection: both note-ons with the same
        channel and note, or both controllers with the same channel and controller number. */
    static bool matchesSelection (const juce::MidiMessage& entry, const juce::MidiMessage& selected);

    juce::MidiMessage selectedMessage;

private:
    std::shared_ptr<MySharedData> shared;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};
