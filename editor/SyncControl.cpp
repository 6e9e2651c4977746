/*
 * Hands each knob and button its player parameter at construction, so only the two combos need
 * handling here: comboBoxChanged reads the chosen id as a length or a transposition. A 100 ms
 * timer re-reads the lock parameter and enables or disables the tempo knob to match. With a null
 * player every parameter is null, which each use here checks for before touching it.
 */
#include "editor/SyncControl.h"
#include "editor/PageHelpers.h"
#include "engine/SamplePlayer.h"

namespace
{
    MidiParam* paramOf (SamplePlayer* p, int index)
    {
        return p != nullptr ? p->getParam (index) : nullptr;
    }
}

SyncControl::SyncControl (SamplePlayer* p)
    : player (p),
      tempoSlider (paramOf (p, SamplePlayer::tempoParam)),
      pitchSlider (paramOf (p, SamplePlayer::pitchSemisParam)),
      speedSlider (paramOf (p, SamplePlayer::speedParam)),
      resyncButton (paramOf (p, SamplePlayer::resyncParam)),
      syncLockButton (paramOf (p, SamplePlayer::syncLockParam))
{
    setName ("Tempo & Key");

    addAndMakeVisible (speedSlider);
    speedSlider.setSliderName ("Freq");

    addAndMakeVisible (pitchSlider);
    if (auto* pitch = pitchSlider.getParam())
        pitch->setDefaultValue (0.0f, false);
    pitchSlider.setSliderName ("Pitch");

    addAndMakeVisible (tempoSlider);
    if (auto* tempo = tempoSlider.getParam())
        tempo->setDefaultValue (1.0f, false);

    addAndMakeVisible (lengthBox);
    // The item id is the number of bars itself, so comboBoxChanged can pass it on without a
    // lookup.
    for (auto bars : lengthChoices)
        lengthBox.addItem (juce::String (bars), bars);
    lengthBox.addListener (this);
    if (auto* length = paramOf (p, SamplePlayer::measureLengthParam))
        lengthBox.setTextWhenNothingSelected (juce::String (length->getCurrentValue()));
    // Id 0 means no selection, which lets the text set above show the player's present length.
    lengthBox.setSelectedId (0, juce::dontSendNotification);

    addAndMakeVisible (keyBox);
    // Ids must not be 0, so the semitones are shifted by 13: id 20 reads " +7", id 13 " 0" and id
    // 1 " -12". comboBoxChanged subtracts the same 13.
    for (int n = 25; n >= 1; --n)
        keyBox.addItem ((n >= 14 ? " +" : " ") + juce::String (n - keyIdOfNoTransposition), n);
    keyBox.addListener (this);
    if (auto* pitch = pitchSlider.getParam())
        keyBox.setTextWhenNothingSelected (juce::String (pitch->getCurrentValue()));
    // The listener is already attached, but comboBoxChanged ignores id 0, so this does not alter
    // the pitch.
    keyBox.setSelectedId (0, juce::sendNotification);

    addAndMakeVisible (resyncButton);
    resyncButton.setStyle (2);
    resyncButton.setTooltip ("Resync to master");

    addAndMakeVisible (syncLockButton);
    syncLockButton.setStyle (1);
    syncLockButton.setTooltip ("Always sync to master");

    updateTempoEnablement();
    startTimer (100);
    setSize (180, 150);
}

SyncControl::~SyncControl()
{
    stopTimer();
    lengthBox.removeListener (this);
    keyBox.removeListener (this);
}

void SyncControl::updateTempoEnablement()
{
    // Without the parameter the knob keeps the state it has.
    if (auto* lock = paramOf (player, SamplePlayer::syncLockParam))
        tempoSlider.setEnabled (lock->getCurrentValue() == 0.0f);
}

void SyncControl::comboBoxChanged (juce::ComboBox* box)
{
    const int id = box->getSelectedId();

    if (player == nullptr || id == 0)
        return;

    if (box == &lengthBox)
        player->setMeasureLength ((float) id);

    // The key list runs from +12 (id 25) to -12 (id 1) semitones.
    if (box == &keyBox)
        if (auto* pitch = pitchSlider.getParam())
            pitch->setValueInUnits ((float) (id - keyIdOfNoTransposition));
}

juce::String SyncControl::getTooltip()
{
    return "Speed & Pitch \nChange the tempo and pitch properties of the object here. You can also sync to master tempo and key";
}

void SyncControl::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.setColour (findColour (StyleSheet::surfaceColourId));
    g.setFont (pages::font (13.0f));

    // The captions take 15 of the 20 pixels that resized() leaves free above each combo.
    for (auto [box, caption] : { std::pair<juce::Component*, const char*> { &lengthBox, "measures" }, { &keyBox, "key" } })
        g.drawText (caption, box->getX(), box->getY() - 15, box->getWidth(), 15, juce::Justification::centred, true);
}

void SyncControl::resized()
{
    const int w = getWidth(), h = getHeight();
    const int a = w / 2, t = w / 3;

    resyncButton.setBounds (0, 0, (int) (a * 0.7f), 20);
    syncLockButton.setBounds (resyncButton.getRight(), 0, (int) (a * 0.3f), 20);

    // The 62 pixels are 22 above the knobs, 20 for the captions and 20 for the combos: at height
    // 150 the knobs are 88 high and the combos end at 150.
    const int knobHeight = h - 62;
    tempoSlider.setBounds (0, 22, t, knobHeight);
    pitchSlider.setBounds (t, 22, t, knobHeight);
    speedSlider.setBounds (2 * t, 22, t, knobHeight);

    lengthBox.setBounds (tempoSlider.getX(), tempoSlider.getBottom() + 20, t, 20);
    keyBox.setBounds (pitchSlider.getX(), pitchSlider.getBottom() + 20, t, 20);
}
