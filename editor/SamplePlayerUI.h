#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

#include "ui/QM_Button.h"
#include "ui/StyleSheet.h"

class SamplePlayer;
class WaveformViewer;

/** The large round button that launches a sample player: coloured by the player's condition,
    blinking in time with the transport while a recording waits for its bar, with an icon that
    says what a press would do. */
class LaunchButton : public QM_Button,
                     public juce::Timer
{
public:
    explicit LaunchButton (SamplePlayer* player);
    ~LaunchButton() override;

    /** States 7 and 8 blink: lit in odd beats of the transport, or without one every other
        300 ms since blinking began. */
    static bool isBlinkLit (std::optional<int> beat, juce::uint32 msSinceBlinkStart);

    /** The icon for the player's condition (state, play mode and flags). */
    static juce::DrawablePath StyleSheet::* chooseIcon (int state, int playMode, bool armedToRecord,
                                                       bool recording, bool stacking, bool playing, bool longClip);

    /** The icon the player's condition calls for now; null without a player. */
    juce::DrawablePath StyleSheet::* getIconForPlayer() const;

    /** The fill colour of the body now (before the press highlight). */
    juce::Colour getFillColour();

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    juce::WeakReference<SamplePlayer> player;
    std::shared_ptr<MySharedData> shared;
    juce::uint32 blinkStart = 0;

    static constexpr int blinkMs = 300;
    static constexpr int waitingState = 7;
    static constexpr int recordWaitState = 8;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaunchButton)
};

/** The small play and stop buttons of the transport page: they draw the player's condition
    (lit while it plays, or while it is stopped) rather than their parameter's value. */
class TransportButton : public QM_Button
{
public:
    /** forPlay: lit while playing; otherwise (the stop button) lit while not playing. */
    TransportButton (SamplePlayer* player, int paramIndex, bool forPlay);
    ~TransportButton() override;

    /** Whether the body is drawn lit now. */
    bool isLit() const;

    /** The icon drawn now: the parameter's first or second ("on") icon. */
    const juce::Path& getShownIcon() const;

    void paint (juce::Graphics&) override;

    juce::WeakReference<SamplePlayer> player;
    const bool isPlayButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportButton)
};

/** Lit with its plain play triangle while the player plays, unlit otherwise. */
struct PlayButton : public TransportButton
{
    explicit PlayButton (SamplePlayer* p);
};

/** Lit with its lit stop square while the player is stopped. */
struct StopButton : public TransportButton
{
    explicit StopButton (SamplePlayer* p);
};

/** Shows the player's play mode (Loop, one-shot, gated, track) and advances it on a click. */
class PlayModeToggle : public juce::Component,
                       public juce::SettableTooltipClient,
                       public juce::ChangeListener
{
public:
    explicit PlayModeToggle (SamplePlayer* player);
    ~PlayModeToggle() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::WeakReference<SamplePlayer> player;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayModeToggle)
};

/**
    The transport page of one sample player: its waveform, the play-mode toggle, the launch
    button, four small buttons for play, stop, record and stack, and a save button that opens the
    preset save form for the player. The transport buttons switch the player's parameters; the
    player acts on them. It is the player's own editor page and the "Transport" tab of its tabbed
    editor.
*/
class SamplePlayerUI : public juce::Button::Listener,
                       public ColorShiftingComponent,
                       public juce::TooltipClient,
                       public juce::ChangeListener
{
public:
    explicit SamplePlayerUI (SamplePlayer* player);
    ~SamplePlayerUI() override;

    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button*) override {}
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::WeakReference<SamplePlayer> player;
    std::unique_ptr<WaveformViewer> waveform;
    std::unique_ptr<PlayModeToggle> playModeToggle;
    std::unique_ptr<LaunchButton> launchButton;
    std::unique_ptr<PlayButton> playButton;
    std::unique_ptr<StopButton> stopButton;
    std::unique_ptr<QM_Button> recordButton, stackButton;
    juce::DrawableButton saveButton { "save preset", juce::DrawableButton::ImageFitted };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayerUI)
};
