/*
 * Builds four envelope knobs and lays them out in equal columns; without an envelope the knobs are
 * still made, each on a null parameter.
 */
#include "editor/EnvelopePage.h"
#include "modulation/ADSRMod.h"

EnvelopePage::EnvelopePage (ADSRMod* envelope)
{
    setName ("Envelope");

    MidiParam* stages[] = { nullptr, nullptr, nullptr, nullptr };

    if (envelope != nullptr)
    {
        stages[0] = envelope->getAttackParam();
        stages[1] = envelope->getDecayParam();
        stages[2] = envelope->getSustainParam();
        stages[3] = envelope->getReleaseParam();
    }

    for (auto* stage : stages)
        addAndMakeVisible (knobs.add (new QM_Slider (stage)));

    setSize (240, 100);
}

juce::String EnvelopePage::getTooltip()
{
    return "Envelope\nShapes the level of each note: attack, decay, sustain and release";
}

void EnvelopePage::paint (juce::Graphics&)
{
    updateColoursFromParent();
}

void EnvelopePage::resized()
{
    const int columns = knobs.size();

    // Multiplying before dividing keeps the columns spread over the width: at 242 pixels they
    // start at 0, 60, 121 and 181.
    for (int i = 0; i < columns; ++i)
        knobs[i]->setBounds (getWidth() * i / columns, 0, getWidth() / columns, getHeight());
}
