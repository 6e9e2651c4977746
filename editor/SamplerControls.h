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

/**
    The product page's panel for the sample player of the selected fingerprint slot: its clip,
    launch button, play, stop, record and stack buttons, play mode, "Speed", amplitude envelope,
    output meter and first effect slot. It follows the selected slot's player without being
    rebuilt: every child is pointed at the new player.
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

    SamplePlayer* player;
    WaveformViewer waveform;
    LaunchButton launchButton;
    QM_Button playButton, stopButton, recButton, stackButton;
    PlayModeToggle playModeToggle;
    juce::OwnedArray<QM_Slider> parameterSliders;
    ADSR_ControlUI envelope;
    AudioLevelIndicator volumeMeter;
    std::unique_ptr<EffectPanel> effectPanel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerControls)
};
