// A sample player's pages as a user meets them: the transport page (launch, play, stop, record,
// stack and play mode), the tempo and key page, the mixing strip, and the tabbed editor that the
// player's chain offers, driven with JUCE mouse events on a live player.

#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "PlayerRig.h"

#include "editor/AP_Editor.h"
#include "editor/AudioNodeUI.h"
#include "editor/CueControlUI.h"
#include "editor/SamplePlayerUI.h"
#include "editor/SyncControl.h"
#include "editor/WaveformViewer.h"
#include "effects/DynamicControl.h"
#include "effects/EffectRowUI.h"
#include "effects/SamplePlayerEffectsHost.h"
#include "modulation/ADSR_GenGraph.h"
#include "ui/SimpleHolder.h"

using namespace controltest;

namespace
{
    using Icon = juce::DrawablePath StyleSheet::*;
}

TEST (SamplePlayerPage, LayoutAtTheOpeningSizeAndWhenNarrow)
{
    playertest::PlayerRig rig (playertest::bar);
    SamplePlayerUI page (&rig.player);
    ASSERT_EQ (page.getBounds(), juce::Rectangle<int> (0, 0, 300, 180));
    EXPECT_EQ (page.getName(), "Transport");

    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { page.waveform.get(),       { 0, 0, 300, 100 } },
        { page.playModeToggle.get(), { 225, 134, 75, 36 } },
        { page.launchButton.get(),   { 0, 120, 60, 60 } },
        { page.playButton.get(),     { 60, 134, 20, 20 } },
        { page.stopButton.get(),     { 80, 134, 20, 20 } },
        { page.recordButton.get(),   { 60, 154, 20, 20 } },
        { page.stackButton.get(),    { 80, 154, 20, 20 } },
    };

    for (const auto& [component, bounds] : expected)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();

    EXPECT_TRUE (page.waveform->isVisible());
    page.setSize (99, 180);
    EXPECT_FALSE (page.waveform->isVisible());
    EXPECT_TRUE (page.launchButton->isVisible());

    // The buttons are bound to the player's own switches.
    EXPECT_EQ (page.launchButton->getParam(), rig.player.getParam (SamplePlayer::launchParam));
    EXPECT_EQ (page.playButton->getParam(), rig.player.getParam (SamplePlayer::playParam));
    EXPECT_EQ (page.stopButton->getParam(), rig.player.getParam (SamplePlayer::stopParam));
    EXPECT_EQ (page.recordButton->getParam(), rig.player.getParam (SamplePlayer::recordParam));
    EXPECT_EQ (page.stackButton->getParam(), rig.player.getParam (SamplePlayer::stackParam));
}

TEST (SamplePlayerPage, PlayAndStopShowWhetherThePlayerPlays)
{
    playertest::PlayerRig rig (playertest::bar);
    SamplePlayerUI page (&rig.player);
    auto* vo = rig.player.getParam (SamplePlayer::playParam)->getValueObject();
    auto* stopVo = rig.player.getParam (SamplePlayer::stopParam)->getValueObject();
    ASSERT_FALSE (vo->icon.isEmpty());
    ASSERT_FALSE (vo->offIcon.isEmpty());

    // Stopped: play unlit with its plain icon, stop lit with its lit one.
    EXPECT_FALSE (page.playButton->isLit());
    EXPECT_TRUE (page.stopButton->isLit());
    EXPECT_EQ (page.playButton->getShownIcon().toString(), vo->icon.toString());
    EXPECT_EQ (page.stopButton->getShownIcon().toString(), stopVo->offIcon.toString());

    // A click on launch starts the player; both buttons swap.
    click (*page.launchButton, { 30.0f, 30.0f });
    rig.run();
    ASSERT_TRUE (rig.player.isPlaying());
    EXPECT_TRUE (page.playButton->isLit());
    EXPECT_FALSE (page.stopButton->isLit());
    EXPECT_EQ (page.playButton->getShownIcon().toString(), vo->offIcon.toString());
    EXPECT_EQ (page.stopButton->getShownIcon().toString(), stopVo->icon.toString());

    // The stop button stops it.
    click (*page.stopButton, { 10.0f, 10.0f });
    for (int i = 0; i < 4; ++i)
        rig.run();

    EXPECT_FALSE (rig.player.isPlaying());

    // The pieces paint headless without trouble.
    EXPECT_GT (snapshot (page).getWidth(), 0);
}

TEST (SamplePlayerPage, LaunchButtonIconsAndBlinking)
{
    using SP = SamplePlayer;
    const struct { int state, mode; bool armed, recording, stacking, playing, longClip; Icon icon; } cases[] = {
        { SP::Idle,    SP::OneShot, true,  false, false, false, false, &StyleSheet::recordIcon },
        { SP::Idle,    SP::OneShot, false, false, false, false, false, &StyleSheet::playDisabledIcon },
        { SP::Playing, SP::OneShot, false, true,  false, false, false, &StyleSheet::recordRingIcon },
        { SP::Playing, SP::OneShot, false, false, true,  true,  false, &StyleSheet::loopLitIcon },
        { SP::Playing, SP::Track,   false, false, false, true,  true,  &StyleSheet::stopIcon },
        { SP::Playing, SP::OneShot, false, false, false, true,  false, &StyleSheet::playLitIcon },
        { SP::Stopped, SP::Gated,   false, false, false, false, false, &StyleSheet::playIcon },
        { SP::Playing, SP::Loop,    false, false, true,  true,  false, &StyleSheet::recordRingIcon },
        { SP::Stopped, SP::Loop,    false, false, false, false, false, &StyleSheet::loopDarkIcon },
        { SP::Playing, SP::Loop,    false, false, false, true,  false, &StyleSheet::loopLitIcon },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (LaunchButton::chooseIcon (c.state, c.mode, c.armed, c.recording, c.stacking, c.playing, c.longClip) == c.icon)
            << "state " << c.state << " mode " << c.mode;

    // With a transport: lit in odd beats. Without: every other 300 ms.
    EXPECT_FALSE (LaunchButton::isBlinkLit (4, 0));
    EXPECT_TRUE  (LaunchButton::isBlinkLit (5, 0));
    EXPECT_FALSE (LaunchButton::isBlinkLit ({}, 299));
    EXPECT_TRUE  (LaunchButton::isBlinkLit ({}, 300));
    EXPECT_FALSE (LaunchButton::isBlinkLit ({}, 600));

    // A live player: idle and not armed shows the grey triangle; armed, the record disc.
    playertest::PlayerRig rig (playertest::bar);
    LaunchButton button (&rig.player);
    EXPECT_TRUE (button.getIconForPlayer() == &StyleSheet::playDisabledIcon);
    rig.player.armToRec = true;
    EXPECT_TRUE (button.getIconForPlayer() == &StyleSheet::recordIcon);
    rig.player.armToRec = false;

    // An idle player's body is its status colour; the timer does not run.
    button.setSize (60, 60);
    EXPECT_EQ (button.getFillColour(), rig.player.getStatusColour());
    EXPECT_FALSE (button.isTimerRunning());
}

TEST (SamplePlayerPage, PlayModeToggleCyclesTheMode)
{
    playertest::PlayerRig rig (playertest::bar);
    PlayModeToggle toggle (&rig.player);
    toggle.setSize (75, 36);
    rig.player.setPlayMode (SamplePlayer::OneShot);

    click (toggle, { 10.0f, 10.0f });
    EXPECT_EQ (rig.player.getPlayMode(), SamplePlayer::Gated);
    click (toggle, { 10.0f, 10.0f });
    EXPECT_EQ (rig.player.getPlayMode(), SamplePlayer::Loop);       // a clip of a whole bar loops

    for (int mode = 0; mode < 4; ++mode)
    {
        rig.player.setPlayMode (mode);
        EXPECT_GT (snapshot (toggle).getWidth(), 0);
    }

    // A track (a clip over a minute) stays a track; the click still repaints.
    playertest::PlayerRig track ((int) (61.0 * playertest::rate));
    track.player.applyPlayModeForLength();
    ASSERT_EQ (track.player.getPlayMode(), SamplePlayer::Track);
    PlayModeToggle trackToggle (&track.player);
    trackToggle.setSize (75, 36);
    click (trackToggle, { 10.0f, 10.0f });
    EXPECT_EQ (track.player.getPlayMode(), SamplePlayer::Track);
}

TEST (SamplePlayerPage, PlayModeToggleWithoutItsPlayerDrawsOnlyItsFrame)
{
    auto rig = std::make_unique<playertest::PlayerRig> (playertest::bar);
    PlayModeToggle toggle (&rig->player);
    toggle.setSize (75, 36);
    rig.reset();

    click (toggle, { 10.0f, 10.0f });
    EXPECT_EQ (toggle.player.get(), nullptr);
    EXPECT_GT (snapshot (toggle).getWidth(), 0);
}

TEST (SyncPage, ControlsActOnThePlayer)
{
    playertest::PlayerRig rig (playertest::bar);
    auto& player = rig.player;
    player.getParam (SamplePlayer::measureLengthParam)->setValueInUnits (0.5f);

    SyncControl page (&player);
    EXPECT_EQ (page.getName(), "Tempo & Key");
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 0, 180, 150));

    // The length shows the current length while nothing is chosen, also one that is no item.
    EXPECT_EQ (page.lengthBox.getSelectedId(), 0);
    EXPECT_EQ (page.lengthBox.getTextWhenNothingSelected(), juce::String (0.5f));
    EXPECT_EQ (page.lengthBox.getNumItems(), 8);

    // Choosing "16" sets the clip's length in measures.
    page.lengthBox.setSelectedId (16, juce::dontSendNotification);
    page.comboBoxChanged (&page.lengthBox);
    EXPECT_FLOAT_EQ (player.getParam (SamplePlayer::measureLengthParam)->getCurrentValue(), 16.0f);

    // The key list runs from +12 (id 25) to -12 (id 1), each text after a blank; a choice
    // transposes the player.
    ASSERT_EQ (page.keyBox.getNumItems(), 25);
    EXPECT_EQ (page.keyBox.getItemText (0), " +12");
    EXPECT_EQ (page.keyBox.getItemId (0), 25);
    EXPECT_EQ (page.keyBox.getItemText (24), " -12");
    EXPECT_EQ (page.keyBox.getItemId (24), 1);
    EXPECT_EQ (page.keyBox.getItemText (12), " 0");

    page.keyBox.setSelectedId (16, juce::dontSendNotification);
    page.comboBoxChanged (&page.keyBox);
    EXPECT_FLOAT_EQ (player.getParam (SamplePlayer::pitchSemisParam)->getCurrentValue(), 3.0f);

    // Resetting the knobs (alt-click) gives 0 semitones and a tempo of 1.
    auto* pitch = player.getParam (SamplePlayer::pitchSemisParam);
    auto* tempo = player.getParam (SamplePlayer::tempoParam);
    player.getParam (SamplePlayer::syncLockParam)->setNormalisedValue (0.0f, false);
    page.updateTempoEnablement();
    tempo->setValueInUnits (2.0f);

    for (auto* knob : { &page.pitchSlider, &page.tempoSlider })
        click (*knob, knob->getLocalBounds().getCentre().toFloat(), left (juce::ModifierKeys::altModifier));

    EXPECT_NEAR (pitch->getCurrentValue(), 0.0f, 1e-3f);
    EXPECT_NEAR (tempo->getCurrentValue(), 1.0f, 1e-3f);

    // The tempo knob is free only while "Sync Lock" is off.
    auto* lock = player.getParam (SamplePlayer::syncLockParam);
    lock->setNormalisedValue (1.0f, false);
    page.updateTempoEnablement();
    EXPECT_FALSE (page.tempoSlider.isEnabled());
    click (page.syncLockButton, { 5.0f, 5.0f });
    EXPECT_EQ (lock->getCurrentValue(), 0.0f);
    page.updateTempoEnablement();
    EXPECT_TRUE (page.tempoSlider.isEnabled());

    // Layout: a top row of switches, three knobs, the combos under the first two.
    EXPECT_EQ (page.resyncButton.getBounds(), juce::Rectangle<int> (0, 0, 63, 20));
    EXPECT_EQ (page.syncLockButton.getBounds(), juce::Rectangle<int> (63, 0, 27, 20));
    EXPECT_EQ (page.pitchSlider.getBounds(), juce::Rectangle<int> (60, 22, 60, 88));
    EXPECT_EQ (page.lengthBox.getBounds(), juce::Rectangle<int> (0, 130, 60, 20));
    EXPECT_EQ (page.keyBox.getBounds(), juce::Rectangle<int> (60, 130, 60, 20));
}

TEST (MixingStripView, LayoutFollowsTheWidthItWasGiven)
{
    AudioNode node ("strip");
    AudioNodeUI strip (&node, "Beats");

    strip.setSize (80, 200);
    EXPECT_EQ (strip.getWidth(), 100);
    EXPECT_EQ (strip.meter->getBounds(), juce::Rectangle<int> (5, 20, 32, 176));
    EXPECT_EQ (strip.panKnob.getBounds(), juce::Rectangle<int> (39, 141, 59, 59));

    strip.setSize (60, 200);
    EXPECT_EQ (strip.getWidth(), 100);
    EXPECT_EQ (strip.meter->getBounds(), juce::Rectangle<int> (2, 30, 96, 100));

    // No soloing for this node: no solo button. The pan knob's default is the centre.
    EXPECT_FALSE (strip.soloButton.isVisible());
    EXPECT_FLOAT_EQ (node.pan.getDefaultValue(), 0.5f);

    node.soloEnabled = true;
    AudioNodeUI soloing (&node, "Solo");
    EXPECT_TRUE (soloing.soloButton.isVisible());

    // The title is drawn in capitals (painting it runs without a display).
    EXPECT_GT (snapshot (strip).getWidth(), 0);
}

TEST (SamplePlayerTabs, EveryTabHasItsPage)
{
    playertest::PlayerRig rig (playertest::bar);
    auto* chain = dynamic_cast<SamplePlayerEffectsHost*> (rig.player.getEffectsHost());
    ASSERT_NE (chain, nullptr);

    const auto names = chain->getTabNames();
    ASSERT_EQ (names, juce::StringArray ({ "Mixing", "Transport", "Tempo & Key", "Cues", "Effects Rack", "ADSR" }));

    for (int tab = 0; tab < names.size(); ++tab)
    {
        std::unique_ptr<juce::Component> page (chain->createTabComponent (tab));
        ASSERT_NE (page, nullptr) << names[tab];

        switch (tab)
        {
            case 0: EXPECT_NE (dynamic_cast<AudioNodeUI*> (page.get()), nullptr); break;
            case 1: EXPECT_NE (dynamic_cast<SamplePlayerUI*> (page.get()), nullptr); break;
            case 2: EXPECT_NE (dynamic_cast<SyncControl*> (page.get()), nullptr); break;
            case 3: EXPECT_NE (dynamic_cast<CueControlUI*> (page.get()), nullptr); break;
            case 4: EXPECT_NE (dynamic_cast<EffectsRack*> (page.get()), nullptr); break;
            default: EXPECT_NE (dynamic_cast<ADSR_ControlUI*> (page.get()), nullptr); break;
        }
    }

    // The strip is the player's "out" strip under the chain's caption; the envelope page is
    // also there under the number older callers use; past the tabs there is nothing.
    std::unique_ptr<AudioNodeUI> strip (dynamic_cast<AudioNodeUI*> (chain->createTabComponent (0)));
    EXPECT_EQ (strip->node, &rig.player.outNode);
    EXPECT_EQ (strip->getName(), chain->getDisplayText());
    std::unique_ptr<juce::Component> envelope (chain->createTabComponent (6));
    EXPECT_NE (dynamic_cast<ADSR_ControlUI*> (envelope.get()), nullptr);
    EXPECT_EQ (std::unique_ptr<juce::Component> (chain->createTabComponent (7)), nullptr);

    // The envelope editor edits the player's envelope.
    auto* page = dynamic_cast<ADSR_ControlUI*> (envelope.get());
    EXPECT_EQ (page->getMod(), &rig.player.getEnvelope());
}

TEST (SamplePlayerTabs, EditorComponentsAndTheControlsContainer)
{
    playertest::PlayerRig rig (playertest::bar);
    auto* chain = rig.player.getEffectsHost();
    chain->getSlot (1);

    juce::OwnedArray<juce::Component> parts;
    parts.addArray (chain->createEditorComponents());
    ASSERT_EQ (parts.size(), 5);

    auto* stripHolder = dynamic_cast<SimpleHolder*> (parts[0]);
    auto* transportHolder = dynamic_cast<SimpleHolder*> (parts[1]);
    ASSERT_NE (stripHolder, nullptr);
    ASSERT_NE (transportHolder, nullptr);
    EXPECT_NE (dynamic_cast<AudioNodeUI*> (stripHolder->getContent()), nullptr);
    EXPECT_NE (dynamic_cast<SamplePlayerUI*> (transportHolder->getContent()), nullptr);
    EXPECT_NE (dynamic_cast<EffectRowUI*> (parts[3]), nullptr);
    EXPECT_NE (dynamic_cast<EffectRowUI*> (parts[4]), nullptr);

    // The container lists the six pages; a click on one shows it, "load" closes it again.
    auto* container = dynamic_cast<ControlsContainer*> (parts[2]);
    ASSERT_NE (container, nullptr);
    ASSERT_EQ (container->tabButtons.size(), 6);
    container->tabButtons[2]->triggerClick();
    testhelpers::pumpMessages (20);
    ASSERT_NE (dynamic_cast<SyncControl*> (container->getShownPage()), nullptr);
    EXPECT_EQ (container->getName(), "Tempo & Key");
    EXPECT_FALSE (container->tabButtons[0]->isVisible());

    container->buttonClicked (container->tabButtons[5]);
    EXPECT_NE (dynamic_cast<ADSR_ControlUI*> (container->getShownPage()), nullptr);

    container->buttonClicked (&container->closeButton);
    EXPECT_EQ (container->getShownPage(), nullptr);
    EXPECT_EQ (container->getName(), "Control");

    // A press on a chain's control makes its player the active one.
    container->mouseDown (mouseAt (*container, { 5.0f, 5.0f }));
    EXPECT_TRUE (rig.player.isActiveProcessor());
}

TEST (SamplePlayerTabs, ThePlayersEditorIsItsTransportPage)
{
    playertest::PlayerRig rig (playertest::bar);
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.player.createEditor());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    EXPECT_NE (dynamic_cast<SamplePlayerUI*> (frame->getPage()), nullptr);
}
