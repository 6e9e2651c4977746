#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "editor/SamplePlayerUI.h"
#include "editor/WaveformViewer.h"
#include "effects/EffectPanel.h"
#include "modulation/ADSR_GenGraph.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/QM_Button.h"
#include "ui/QM_Slider.h"

class SamplePlayer;
class SettingsWindow;

/**
    The product page's panel for the sample player of the selected fingerprint slot: its clip,
    launch button, play, stop, record and stack buttons, play mode, "Speed", amplitude envelope,
    output meter and first effect slot. It follows the selected slot's player without being
    rebuilt: every child is pointed at the new player. "EDIT" opens the player's pages (mixing,
    transport, tempo and key, cues, effects rack, envelope) in a window of their own; "Effects
    Chain", over the effect slot, the player's whole effect chain.
*/
class SamplerControls : public juce::Component
{
public:
    explicit SamplerControls (SamplePlayer* player);
    ~SamplerControls() override;

    /** Points every child at another player; nothing when it is the one shown. */
    void setSamplePlayer (SamplePlayer* newPlayer);
    SamplePlayer* getSamplePlayer() const noexcept          { return player; }

    void resized() override;

    /** The player's tabs, as the window shows them. */
    enum PageTab { mixingTab = 0, transportTab, tempoAndKeyTab, cuesTab, effectsRackTab, envelopeTab };

    /** Opens the shown player's pages in a window over the screen, on that tab (-1: on
        "Transport"); a window already open on the player is brought forward instead, turned to
        the tab when one is named. The window stays with its player (also when the panel moves on
        to another) and closes when the player goes. Null without a player. */
    SettingsWindow* openPlayerPages (int tab = -1);

    /** The window title of a player's pages: the name the product page gives the player. */
    static juce::String pagesTitleFor (const SamplePlayer& player);

    /** Opens the shown player's whole effect chain (its strip, transport and a row per slot) in a
        window over the screen titled chainTitleFor; one already open on the player is brought
        forward. Null without a player. */
    SettingsWindow* openPlayerChain();

    static juce::String chainTitleFor (const SamplePlayer& player);

    SamplePlayer* player;
    WaveformViewer waveform;
    LaunchButton launchButton;
    QM_Button playButton, stopButton, recButton, stackButton;
    PlayModeToggle playModeToggle;
    juce::OwnedArray<QM_Slider> parameterSliders;
    ADSR_ControlUI envelope;
    AudioLevelIndicator volumeMeter;
    std::unique_ptr<EffectPanel> effectPanel;
    juce::TextButton editButton { "EDIT" };
    juce::TextButton chainButton { "Effects Chain" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerControls)
};
