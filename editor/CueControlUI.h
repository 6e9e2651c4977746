#pragma once

#include "editor/WaveformViewer.h"
#include "ui/QM_Button.h"

class CueControl;

/**
    The waveform of the cue page. A press near a cue selects it (a drag then moves it, held
    within the clip); a press elsewhere marks a spot that "+" turns into the first unset cue; "-"
    clears the selected cue. A press moves the play position to the cue or the spot. The page never
    auditions or scrubs; drops and the navigator work as on any waveform view.
*/
class CueWaveform : public WaveformViewer
{
public:
    CueWaveform (SamplePlayer* player, CueControl* cueControl);

    /** The cue within 10 pixels of x (the last of several), or -1. */
    int findCueNear (float x) const;

    /** The x of a clip fraction in the view window. */
    float xForPosition (float position) const;

    /** The clip fraction under an x of the view, held within 0..1. */
    float positionForX (float x) const;

    /** Where the number of a cue drawn at x goes: centred over its line, kept inside the view at
        either end of it. */
    juce::Rectangle<int> labelAreaFor (float x) const;

    void addCue();
    void removeCue();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override {}

    int selectedCue = -1;
    int pendingCueX = -1;
    juce::TextButton addButton { "+" }, removeButton { "-" };
    CueControl* cueControl = nullptr;

    static constexpr float pickDistance = 10.0f;

protected:
    void addShownState (DrawnState& state) override;

private:
    void placeButtons();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CueWaveform)
};

/**
    The "Cues" tab of a sample player: the cue waveform over its upper two thirds and, below it,
    one column per cue with a trigger and a clear button on the player's cue parameters. The page
    follows the sample player selected elsewhere once its own player stops being the active one;
    the buttons are made anew only when the page binds another player.
*/
class CueControlUI : public ColorShiftingComponent,
                     public juce::TooltipClient,
                     public juce::ChangeListener,
                     public juce::AsyncUpdater,
                     public juce::Timer
{
public:
    explicit CueControlUI (SamplePlayer* player);
    ~CueControlUI() override;

    /** Binds another player (null, or the bound one, changes nothing). */
    void setSamplePlayer (SamplePlayer* newPlayer);
    SamplePlayer* getSamplePlayer() const                   { return player.get(); }

    /** Whether the page goes over to the selected player (it does unless told otherwise); a page
        in a window named after its player stays with that player. */
    void setFollowsSelection (bool shouldFollow) noexcept   { followsSelection = shouldFollow; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;
    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override   { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override {}

    juce::WeakReference<SamplePlayer> player;
    juce::OwnedArray<QM_Button> cueButtons, clearButtons;
    std::unique_ptr<CueWaveform> waveform;
    CueControl* cueControl = nullptr;
    int numBindings = 0;        // how often buttons were made for a player

private:
    bool followsSelection = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CueControlUI)
};
