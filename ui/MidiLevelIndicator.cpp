/*
 * Shows a level as a column of dots and asks for a repaint only when the picture would differ.
 * getShownState folds the size and the dots' brightness into one number, which checkForChanges
 * compares with the last one. paint works out level and dots in the same way, so a change to one
 * has to be made in the other.
 */
#include "ui/MidiLevelIndicator.h"
#include "framework/InternalPlugin.h"
#include "ui/DrawnState.h"

MidiLevelIndicator::MidiLevelIndicator() = default;
MidiLevelIndicator::~MidiLevelIndicator() = default;

int MidiLevelIndicator::getNumDots (int width, int height)
{
    return width > 0 ? juce::jlimit (4, 12, height / width) : 4;
}

float MidiLevelIndicator::getDotBrightness (float level, int dot, int numDots)
{
    // Each dot covers an equal share of the level. At 0.6 with four dots, the lower two are full,
    // the third gets (0.6 - 0.5) * 4 = 0.4 and the top one stays black.
    return juce::jlimit (0.0f, 1.0f, (level - (float) dot / (float) numDots) * (float) numDots);
}

juce::uint64 MidiLevelIndicator::getShownState() const
{
    const int w = getWidth(), h = getHeight();
    DrawnState state;
    state.add (w).add (h);

    const float level = source == nullptr ? 0.0f : (showOutput ? source->getMidiOutLevel() : source->getMidiInLevel());
    const int n = getNumDots (w, h);

    for (int i = 0; i < n; ++i)
        state.add (juce::roundToInt (getDotBrightness (level, i, n) * 255.0f));

    return state.get();
}

void MidiLevelIndicator::checkForChanges()
{
    if (shownState.changeTo (getShownState()))
        markChanged();
}

void MidiLevelIndicator::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    const float level = source == nullptr ? 0.0f : (showOutput ? source->getMidiOutLevel() : source->getMidiInLevel());
    const int n = getNumDots (w, h);
    const float pitch = (float) h / (float) n;
    const float x = (float) (w / 2) - pitch * 0.5f + 0.5f;

    for (int i = 0; i < n; ++i)
    {
        const float top = (float) h - pitch * (float) (i + 1) + 0.5f;
        g.setColour (juce::Colour (0xffffff00).withMultipliedBrightness (getDotBrightness (level, i, n)));
        g.fillEllipse (x, top, pitch - 1.0f, pitch - 1.0f);
    }
}
