#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QM_Button.h"
#include "ui/QM_ComboBox.h"
#include "ui/QM_Slider.h"

class SamplePlayer;

/**
    The "Tempo & Key" tab of a sample player: knobs for "Tempo", "Pitch" and "Speed", a length
    combo that sets the clip's length in measures, a key combo that transposes the player, and
    the "Resync" and "Sync Lock" switches. Everything goes through the player's parameters or
    setMeasureLength; the player does the synchronising.

    While "Sync Lock" is on, the player follows the master tempo and the tempo knob is disabled.
*/
class SyncControl : public ColorShiftingComponent,
                    public juce::Button::Listener,
                    public juce::ComboBox::Listener,
                    public juce::Value::Listener,
                    public juce::TooltipClient,
                    public juce::Timer
{
public:
    explicit SyncControl (SamplePlayer* player);
    ~SyncControl() override;

    /** Enables the tempo knob while "Sync Lock" is off. */
    void updateTempoEnablement();

    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override {}
    void valueChanged (juce::Value&) override {}
    void timerCallback() override                           { updateTempoEnablement(); }
    juce::String getTooltip() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    SamplePlayer* player;
    QM_Slider tempoSlider, pitchSlider, speedSlider;
    QM_ComboBox lengthBox { "length" }, keyBox { "key" };
    QM_Button resyncButton, syncLockButton;

    static constexpr int lengthChoices[] = { 1, 2, 3, 4, 6, 8, 12, 16 };
    static constexpr int keyIdOfNoTransposition = 13;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncControl)
};
