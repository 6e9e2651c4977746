// The cue page of a sample player: setting, moving, triggering and clearing the eight cues with
// the mouse, cues held within the clip, and buttons that are made once per bound player (a
// refresh never deletes the button under the mouse).

#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "PlayerRig.h"

#include "editor/CueControlUI.h"

using namespace controltest;

namespace
{
    struct CuePageRig : playertest::PlayerRig
    {
        CuePageRig() : playertest::PlayerRig (playertest::bar), page (&player)
        {
            page.setSize (400, 150);
            page.waveform->updateView();
        }

        CueWaveform& wave()             { return *page.waveform; }
        CueControl& cues()              { return player.getCues(); }

        void press (float x)            { wave().mouseDown (mouseAt (wave(), { x, 50.0f })); }

        CueControlUI page;
    };

    void launch (playertest::PlayerRig& rig)
    {
        rig.player.getParam (SamplePlayer::launchParam)->setNormalisedValue (1.0f, true);
        rig.run();
        rig.player.getParam (SamplePlayer::launchParam)->setNormalisedValue (0.0f, true);
        testhelpers::pumpMessages (20);
    }
}

TEST (CuePage, LayoutBindsSixteenButtonsToTheCueParameters)
{
    CuePageRig rig;
    EXPECT_EQ (rig.page.getName(), "Sampler Cues");
    EXPECT_EQ (rig.wave().getName(), "Cues");
    EXPECT_EQ (rig.wave().getBounds(), juce::Rectangle<int> (0, 0, 400, 100));
    ASSERT_EQ (rig.page.cueButtons.size(), 8);
    ASSERT_EQ (rig.page.clearButtons.size(), 8);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (rig.page.cueButtons[i]->getParam(), rig.player.getParam (SamplePlayer::cue1Param + i));
        EXPECT_EQ (rig.page.clearButtons[i]->getParam(), rig.player.getParam (SamplePlayer::clearCue1Param + i));
        EXPECT_EQ (rig.page.cueButtons[i]->getBounds(), juce::Rectangle<int> (i * 50, 104, 25, 46));
        EXPECT_EQ (rig.page.clearButtons[i]->getBounds(), juce::Rectangle<int> (i * 50 + 25, 104, 25, 46));
        EXPECT_TRUE ((bool) rig.page.cueButtons[i]->getProperties()["square"]);
    }

    // The waveform of this page has no load button and shows no markers; "+" and "-" have no
    // size before the first press.
    EXPECT_FALSE (rig.wave().loadButton.isVisible());

    for (auto* marker : rig.wave().indicators)
        EXPECT_FALSE (marker->isVisible());

    EXPECT_TRUE (rig.wave().addButton.getBounds().isEmpty());
}

TEST (CuePage, PressesSelectOrMarkAndTheButtonsAddAndRemove)
{
    CuePageRig rig;
    auto& wave = rig.wave();
    auto& cues = rig.cues();

    for (int i = 0; i < 8; ++i)
        cues.setCue (i, -1.0f);

    cues.setCue (2, 0.5f);
    cues.setCue (5, 0.51f);

    // Within 10 pixels of both: the higher-numbered wins, and the play position goes there.
    rig.press (202.0f);
    EXPECT_EQ (wave.selectedCue, 5);
    EXPECT_EQ (wave.pendingCueX, -1);
    EXPECT_NEAR (rig.player.getPlayPosition(), 0.51f * playertest::bar, 1.0f);
    EXPECT_TRUE (wave.removeButton.isEnabled());
    EXPECT_FALSE (wave.addButton.isEnabled());
    EXPECT_EQ (wave.addButton.getBounds(), juce::Rectangle<int> (356, 4, 20, 20));
    EXPECT_EQ (wave.removeButton.getBounds(), juce::Rectangle<int> (376, 4, 20, 20));

    // An empty spot is marked; "+" turns it into the first unset cue, which becomes selected.
    rig.press (100.0f);
    EXPECT_EQ (wave.pendingCueX, 100);
    EXPECT_EQ (wave.selectedCue, -1);
    EXPECT_TRUE (wave.addButton.isEnabled());
    EXPECT_NEAR (rig.player.getPlayPosition(), 0.25f * playertest::bar, 1.0f);
    wave.addButton.triggerClick();
    testhelpers::pumpMessages (20);
    EXPECT_FLOAT_EQ (cues.getCue (0), 0.25f);
    EXPECT_EQ (wave.selectedCue, 0);
    EXPECT_EQ (wave.pendingCueX, -1);

    // "-" clears the selected cue; the next "+" fills that slot again.
    wave.removeCue();
    EXPECT_FLOAT_EQ (cues.getCue (0), -1.0f);
    EXPECT_EQ (wave.selectedCue, -1);
    rig.press (300.0f);
    wave.addCue();
    EXPECT_FLOAT_EQ (cues.getCue (0), 0.75f);

    // With all eight set, "+" changes nothing.
    for (int i = 0; i < 8; ++i)
        cues.setCue (i, (float) i * 0.1f);

    rig.press (390.0f);
    ASSERT_EQ (wave.pendingCueX, 390);
    wave.addCue();

    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (cues.getCue (i), (float) i * 0.1f);

    EXPECT_EQ (wave.pendingCueX, 390);
}

TEST (CuePage, ADraggedCueStaysWithinTheClip)
{
    CuePageRig rig;
    auto& wave = rig.wave();
    rig.cues().setDefaultCues();        // 0, 0.25, 0.5, 0.75

    rig.press (100.0f);
    ASSERT_EQ (wave.selectedCue, 1);

    const struct { float x, expected; } drags[] = { { 200.0f, 0.5f }, { 600.0f, 1.0f }, { -150.0f, 0.0f }, { 400.0f, 1.0f } };

    for (const auto& d : drags)
    {
        wave.mouseDrag (mouseAt (wave, { d.x, 50.0f }, left(), { 100.0f, 50.0f }, true));
        EXPECT_FLOAT_EQ (rig.cues().getCue (1), d.expected) << d.x;
    }

    // Marking a spot by dragging keeps it on the waveform too.
    rig.cues().setCue (1, -1.0f);
    rig.press (150.0f);
    ASSERT_EQ (wave.selectedCue, -1);
    wave.mouseDrag (mouseAt (wave, { 900.0f, 50.0f }, left(), { 150.0f, 50.0f }, true));
    EXPECT_EQ (wave.pendingCueX, 400);
    wave.addCue();
    EXPECT_FLOAT_EQ (rig.cues().getCue (1), 1.0f);

    // The page never auditions: releases do nothing.
    const int requests = rig.player.getNumRequests();
    wave.mouseUp (mouseAt (wave, { 150.0f, 50.0f }, {}));
    EXPECT_EQ (rig.player.getNumRequests(), requests);
}

TEST (CuePage, EveryCuesNumberIsWrittenInsideTheWaveform)
{
    CuePageRig rig;
    auto& wave = rig.wave();
    ASSERT_EQ (wave.getWidth(), 400);

    // A cue at either end of the clip (the first one by default) is not cut in half by the edge.
    const struct { float position; int labelX; } cases[] = { { 0.0f, 0 }, { 0.5f, 190 }, { 1.0f, 380 } };

    for (const auto& c : cases)
    {
        const auto label = wave.labelAreaFor (wave.xForPosition (c.position));
        EXPECT_TRUE (wave.getLocalBounds().contains (label)) << c.position << ": " << label.toString();
        EXPECT_EQ (label.getX(), c.labelX) << c.position;
    }
}

TEST (CuePage, APressOnALowPageHidesTheButtons)
{
    CuePageRig rig;
    rig.page.setSize (400, 45);     // a waveform of 30 pixels
    rig.press (100.0f);
    EXPECT_FALSE (rig.wave().addButton.isVisible());
    EXPECT_FALSE (rig.wave().removeButton.isVisible());
}

TEST (CuePage, TriggerAndClearButtonsActOnThePlayer)
{
    CuePageRig rig;
    rig.cues().setDefaultCues();

    click (*rig.page.clearButtons[2], { 5.0f, 5.0f });
    EXPECT_FLOAT_EQ (rig.cues().getCue (2), -1.0f);

    click (*rig.page.cueButtons[1], { 5.0f, 5.0f });
    rig.run();
    ASSERT_TRUE (rig.player.isPlaying());
    EXPECT_NEAR (rig.player.getPlayPosition(), 0.25f * playertest::bar, (float) playertest::block + 1.0f);
}

TEST (CuePage, ButtonsAreMadeOncePerPlayerAndFollowTheSelection)
{
    CuePageRig rig;
    playertest::PlayerRig other (playertest::bar, 0.5f, 1);

    ASSERT_EQ (rig.page.numBindings, 1);
    auto* firstButton = rig.page.cueButtons[0];

    // The page's player was launched last (so it is the selected one) but another is active:
    // a refresh keeps the buttons, so a press on one is never cut short.
    // Ticks are given by hand until the last check: the page's own 100 ms timer firing while a
    // slow run launches a player would follow the selection before the test says who is active.
    rig.page.stopTimer();

    launch (rig);
    ASSERT_EQ (SamplePlayer::getSelected(), &rig.player);
    other.player.claimActiveProcessor();
    ASSERT_FALSE (rig.player.isActiveProcessor());

    for (int tick = 0; tick < 5; ++tick)
        rig.page.timerCallback();

    EXPECT_EQ (rig.page.numBindings, 1);
    EXPECT_EQ (rig.page.cueButtons[0], firstButton);

    // Another player launched: the page follows it within a tick, once.
    launch (other);
    ASSERT_EQ (SamplePlayer::getSelected(), &other.player);
    rig.player.claimActiveProcessor();
    rig.page.timerCallback();
    EXPECT_EQ (rig.page.getSamplePlayer(), &rig.player);     // its own player is the active one

    other.player.claimActiveProcessor();
    rig.page.timerCallback();
    rig.page.timerCallback();
    EXPECT_EQ (rig.page.getSamplePlayer(), &other.player);
    EXPECT_EQ (rig.page.numBindings, 2);
    EXPECT_EQ (rig.page.cueButtons[3]->getParam(), other.player.getParam (SamplePlayer::cue1Param + 3));
    EXPECT_EQ (rig.wave().getSamplePlayer(), &other.player);

    // The real timer does the same on its own (100 ms), without rebuilding anything more.
    rig.page.startTimer (100);
    testhelpers::pumpMessages (350);
    EXPECT_EQ (rig.page.numBindings, 2);
}
