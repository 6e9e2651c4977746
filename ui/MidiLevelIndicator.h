#pragma once

#include "ui/SyncRepaintComponent.h"

class InternalPlugin;

/** A column of dots that light from the bottom up with a processor's MIDI activity (its output by
    default, else its input), repainted with the display while the dots change. */
class MidiLevelIndicator : public SyncRepaintComponent
{
public:
    MidiLevelIndicator();
    ~MidiLevelIndicator() override;

    void paint (juce::Graphics&) override;

    /** The number of dots for a size: height / width, kept within 4..12. */
    static int getNumDots (int width, int height);

    /** How brightly dot i of n lights at a level (0 black .. 1 fully lit). */
    static float getDotBrightness (float level, int dot, int numDots);

    InternalPlugin* source = nullptr;   // not owned
    bool showOutput = true;

    /** What a paint now would show: the size and each dot's brightness. */
    juce::uint64 getShownState() const;

private:
    void checkForChanges() override;

    LastDrawnState shownState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLevelIndicator)
};
