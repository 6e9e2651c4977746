// The small panels of the editor frame: preset shortcuts, the colour editor, the tap-tempo widget
// and the beats display, and the audio and MIDI device panel.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "RepaintCounter.h"
#include "SharedDataHolder.h"
#include "framework/DataRoot.h"
#include "editor/AudioSettingsLayout.h"
#include "editor/ColorShifter.h"
#include "editor/MetronomeWidget.h"
#include "editor/PresetQuickLaunch.h"
#include "ui/StyleSheet.h"

namespace
{
    // Calls mouseDown directly, halfway down the component, so only x decides which part of it is
    // hit. The component needs its size beforehand, since the height gives y, and no mouseUp
    // follows: what the tests expect must happen on the press itself.
    void clickAt (juce::Component& c, float x)
    {
        c.mouseDown (testhelpers::mouseEventAt (c, { x, (float) c.getHeight() / 2.0f }));
    }

    // Renders off screen, so the paint code runs without a window. The size is raised to at least
    // 1 by 1 because an image with no width or height would be invalid. The callers here drop the
    // picture; they only need painting to get through.
    juce::Image paintOf (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }
}

//==============================================================================
TEST (PresetShortcuts, RowShowsAsManyAsItsWidthAllowsBetweenFourAndTen)
{
    ParamTestProcessor p;
    PresetQuickLaunch row (&p);

    // Width and expected count: 700 gives 7, while 1200 stays at the upper limit of 10, and 300
    // and 120 are held at the lower limit of 4. One row goes through the widths in turn, so it
    // must shrink again after growing.
    const std::pair<int, int> cases[] = { { 1000, 10 }, { 1200, 10 }, { 700, 7 }, { 300, 4 }, { 120, 4 } };

    for (auto [width, visible] : cases)
    {
        row.setSize (width, 35);
        EXPECT_EQ (row.getNumVisibleButtons(), visible) << width;
        EXPECT_EQ (row.getButton (0)->getX(), 4) << width;
        EXPECT_EQ (row.getButton (0)->getHeight(), 27) << width;
    }

    paintOf (row);
}

TEST (PresetShortcuts, EmptySlotTakesTheCurrentPresetAndTheCrossClearsWithoutLoading)
{
    ParamTestProcessor p;
    p.meta.setProperty ("name", "Current One", nullptr);
    p.cutoff->setValueInUnits (500.0f);

    PresetQuickLaunch row (&p);
    row.setSize (1000, 35);
    auto& button = *row.getButton (1);

    // Ten pixels in lands on the name part. An empty slot stores the processor's current name
    // there, while a filled one would load its preset.
    clickAt (button, 10.0f);
    EXPECT_EQ (button.presetName, "Current One");
    EXPECT_EQ (p.currentPresetName, "") << "storing loads nothing";

    // Five pixels from the right edge lands on the cross. The slot is filled by now, so the still
    // empty currentPresetName shows that clearing does not also count as a load.
    clickAt (button, (float) button.getWidth() - 5.0f);
    EXPECT_EQ (button.presetName, "");
    EXPECT_EQ (p.currentPresetName, "");
    paintOf (button);
}

TEST (PresetShortcuts, StoredSlotLoadsItsPresetAndTheRowHandsNamesBackWhenClosed)
{
    {
        // The source lives in its own scope and is gone before the second processor exists, so the
        // value 2500 can only reach that one through the saved preset.
        ParamTestProcessor source;
        source.cutoff->setValueInUnits (2500.0f);
        source.meta.setProperty ("name", "Shortcut Target", nullptr);
        ASSERT_TRUE (source.savePreset());
    }

    ParamTestProcessor p;
    p.setFavourite (3, "Shortcut Target");

    {
        // Scoped so that the row is destroyed before the favourites are checked: closing it is
        // what hands the names back.
        PresetQuickLaunch row (&p);
        row.setSize (1000, 35);
        auto& button = *row.getButton (3);
        EXPECT_EQ (button.presetName, "Shortcut Target");

        clickAt (button, 10.0f);
        // The load does not finish within the click, so the cutoff may only be read after this
        // wait.
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 2500.0f);

        row.getButton (0)->presetName = "Another";
        row.getButton (3)->presetName = {};
    }

    EXPECT_EQ (p.favourites[0], "Another");
    EXPECT_EQ (p.favourites[3], "");
}

TEST (PresetShortcuts, RowFollowsShortcutsThatArriveLaterAndNeverWipesThem)
{
    // The editor opens while the processor's settings still load: the row starts empty.
    ParamTestProcessor p;
    p.meta.setProperty ("name", "Current One", nullptr);

    {
        PresetQuickLaunch row (&p);
        row.setSize (1000, 35);

        p.setFavourite (3, "Kick");
        p.setFavourite (4, "Snare");
        p.sendChangeMessage();
        // A change message is delivered later by the message loop, so messages must be pumped
        // before the row can have the names.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return row.getButton (3)->presetName == "Kick"; }, 2000));
        EXPECT_EQ (row.getButton (4)->presetName, "Snare");

        clickAt (*row.getButton (0), 10.0f);                                     // stored here
        clickAt (*row.getButton (4), (float) row.getButton (4)->getWidth() - 5.0f);   // cleared here

        // A change the processor makes to a slot changed here does not undo the user's change.
        p.setFavourite (0, "Elsewhere");
        p.sendChangeMessage();
        // The expected result is that nothing changes, so there is no condition to wait for; the
        // messages just get a fixed time to arrive.
        testhelpers::pumpMessages (50);
        EXPECT_EQ (row.getButton (0)->presetName, "Current One");

        // Set without telling anyone: the row never shows it, and must not wipe it either.
        p.setFavourite (7, "Hat");
    }

    EXPECT_EQ (p.favourites[0], "Current One");
    EXPECT_EQ (p.favourites[3], "Kick");
    EXPECT_EQ (p.favourites[4], "");
    // Slot 7 was empty in the row when it closed. Handing back every slot would replace "Hat" with
    // that empty name, so only slots changed in the row may be written.
    EXPECT_EQ (p.favourites[7], "Hat");
}

//==============================================================================
TEST (ColourEditor, SlidersStartFromTheSeedWithinTheirRanges)
{
    auto shared = testhelpers::holdSharedDataUntilTestsEnd();

    ColorShifter shifter (juce::Colour::fromHSV (0.3f, 0.9f, 0.99f, 1.0f));
    // The hue needs a tolerance because a juce::Colour keeps 8 bits per channel. The seed's
    // saturation of 0.9 and brightness of 0.99 lie above their sliders' ranges, so those two stop
    // exactly at the maxima, 0.66 and 0.95.
    EXPECT_NEAR (shifter.hueSlider.getValue(), 0.3, 1.0e-3);
    EXPECT_DOUBLE_EQ (shifter.saturationSlider.getValue(), 0.66);
    EXPECT_DOUBLE_EQ (shifter.brightnessSlider.getValue(), 0.95);

    shifter.setSize (150, 150);
    EXPECT_EQ (shifter.hueSlider.getBounds(), juce::Rectangle<int> (10, 27, 130, 15));
    EXPECT_EQ (shifter.saturationSlider.getBounds(), juce::Rectangle<int> (10, 75, 130, 15));
    EXPECT_EQ (shifter.brightnessSlider.getBounds(), juce::Rectangle<int> (10, 122, 130, 15));
    paintOf (shifter);
}

TEST (ColourEditor, MovingASliderRecoloursTheOpenEditorAtOnce)
{
    auto shared = testhelpers::holdSharedDataUntilTestsEnd();
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (style, nullptr);
    // The default look and feel is shared by the whole test program, so the old seed is kept here
    // and put back at the end.
    const auto before = style->findColour (StyleSheet::seedColourId);

    struct Editor : public juce::Component
    {
        void lookAndFeelChanged() override { ++changes; }
        int changes = 0;
    } editor;

    editor.setSize (600, 400);
    // The shifter deletes itself and its parent does not own it. A SafePointer turns null at that
    // moment, which is what the wait below looks for.
    juce::Component::SafePointer<ColorShifter> shifter (new ColorShifter (before));
    editor.addAndMakeVisible (shifter.getComponent());
    shifter->setBounds (225, 0, 150, 150);

    const int changesBefore = editor.changes;
    // Moves the hue half a turn, wrapping at 1: 0.8 becomes 1.3 and then 0.3. The synchronous
    // notification runs the listeners before setValue returns, so the checks can follow at once.
    shifter->hueSlider.setValue (std::fmod (before.getHue() + 0.5, 1.0), juce::sendNotificationSync);

    EXPECT_GT (editor.changes, changesBefore);
    EXPECT_NEAR (style->findColour (StyleSheet::seedColourId).getHue(), shifter->getChosenColour().getHue(), 0.01f);
    EXPECT_NE (style->findColour (StyleSheet::baseColourId), StyleSheet::makePalette (before).base);

    // Without the keyboard focus it takes itself away (never inside its own timer call).
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return shifter.getComponent() == nullptr; }, 2000));
    EXPECT_EQ (editor.getNumChildComponents(), 0);

    style->setColourScheme (before);
}

//==============================================================================
TEST (TapTempo, TwoTapsSetTheTempoWithinTwentyToThreeHundred)
{
    auto shared = testhelpers::holdSharedDataUntilTestsEnd();
    MetronomeWidget widget;

    // The tempo is 60000 divided by the gap in milliseconds: 500 gives 120 and 750 gives 80. A gap
    // of 100 would give 600 and is held at 300; 4000 would give 15 and is raised to 20.
    const std::pair<double, double> cases[] = { { 500.0, 120.0 }, { 100.0, 300.0 }, { 4000.0, 20.0 }, { 750.0, 80.0 } };

    for (auto [gap, bpm] : cases)
    {
        widget.tap (10000.0);
        EXPECT_TRUE (widget.isTapPending());
        EXPECT_EQ (widget.tapButton.findColour (juce::TextButton::buttonOnColourId), juce::Colours::gold);

        // The second tap must end the pair, or the next case would measure from it. Even 4000 ms
        // later it still counts, because no tick has come between to drop the first tap.
        widget.tap (10000.0 + gap);
        EXPECT_FALSE (widget.isTapPending());
        EXPECT_NEAR (*shared->playHead.getCurrentPosition().getBpm(), bpm, 1.0e-3) << gap;

        widget.tick (20000.0);
        EXPECT_EQ (widget.tempoLabel.getText(), juce::String (juce::roundToInt (bpm))) << gap;
    }

    // A single tap is forgotten after two seconds, its colours put back.
    widget.tap (30000.0);
    widget.tick (31500.0);
    EXPECT_TRUE (widget.isTapPending());
    // 2001 ms after the tap, just past the limit; the tick before came at 1500 ms. Times are
    // passed in, so nothing really waits.
    widget.tick (32001.0);
    EXPECT_FALSE (widget.isTapPending());
    EXPECT_NE (widget.tapButton.findColour (juce::TextButton::buttonOnColourId), juce::Colours::gold);

    // A typed tempo, limited to the same range.
    widget.tempoLabel.setText ("95", juce::sendNotificationSync);
    EXPECT_NEAR (*shared->playHead.getCurrentPosition().getBpm(), 95.0, 1.0e-3);
    widget.tempoLabel.setText ("1000", juce::sendNotificationSync);
    EXPECT_NEAR (*shared->playHead.getCurrentPosition().getBpm(), 300.0, 1.0e-3);

    // The play head is shared with other tests, so the tempo typed above must not stay on it.
    shared->playHead.setBpm (120.0f);
    widget.setSize (130, 21);
    paintOf (widget);
}

TEST (TapTempo, DisplayHasACellPerBeatFilledUpToTheCurrentOne)
{
    auto shared = testhelpers::holdSharedDataUntilTestsEnd();
    MetronomeDisplay display;
    display.setSize (90, 13);
    auto& playHead = shared->playHead;
    playHead.changePosition ([] (auto& p) { p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 }); });

    // In 3/4 the beat is the whole part of the position modulo 3: 2.9 gives 2, 3.1 wraps to 0, and
    // 7.0 gives 1.
    const std::pair<double, int> cases[] = { { 0.0, 0 }, { 1.5, 1 }, { 2.9, 2 }, { 3.1, 0 }, { 7.0, 1 } };

    for (auto [ppq, beat] : cases)
    {
        // The init capture makes a copy, as C++17 lambdas cannot capture a structured binding by
        // name.
        playHead.changePosition ([ppq = ppq] (auto& p) { p.setPpqPosition (ppq); });
        EXPECT_EQ (display.getBeat().numCells, 3);
        EXPECT_EQ (display.getBeat().current, beat) << ppq;
        paintOf (display);
    }

    // Its tick repaints when the beat moves on, not while it stays.
    display.setVisible (true);
    auto& counter = RepaintCounter::install (display);
    // This first tick may repaint to catch up with the last position, so the counter is reset only
    // after it.
    display.tick();
    counter.reset();

    for (int i = 0; i < 10; ++i)
        display.tick();

    EXPECT_EQ (counter.requests, 0);

    // Position 8.2 is beat 2, where 7.0 was beat 1, so exactly one repaint is due.
    playHead.changePosition ([] (auto& p) { p.setPpqPosition (8.2); });
    display.tick();
    EXPECT_EQ (counter.requests, 1);

    shared->playHead.setBpm (0.0f);
    EXPECT_EQ (display.getBeat().numCells, 0);
    display.tick();
    // The counter was not reset, so this is one more request on top of the beat change.
    EXPECT_EQ (counter.requests, 2) << "the cells go with the tempo";

    // Puts back tempo, time signature and position for the tests that share this play head.
    shared->playHead.setBpm (120.0f);
    playHead.changePosition ([] (auto& p)
    {
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        p.setPpqPosition (0.0);
    });
}

//==============================================================================
TEST (AudioMidiPanel, SelectorOnTheSharedDeviceManagerInTheHouseColours)
{
    auto shared = testhelpers::holdSharedDataUntilTestsEnd();
    AudioSettingsLayout panel;

    EXPECT_EQ (panel.getWidth(), 400);
    EXPECT_EQ (panel.getHeight(), 500);
    EXPECT_FALSE (panel.isOpaque());

    auto& selector = panel.getSelector();
    // Placed 10 pixels in; the selector then fits its height to the rows it shows.
    EXPECT_EQ (selector.getPosition(), juce::Point<int> (10, 10));
    // The panel's 400 pixels less 10 on each side.
    EXPECT_EQ (selector.getWidth(), 380);
    EXPECT_EQ (selector.findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (&selector.deviceManager, shared->getDeviceManager());

    // What is set on the selector reaches the rows it built, with green slider thumbs.
    selector.setColour (juce::Label::textColourId, juce::Colours::orange);
    // Without any rows the loop below would pass without checking anything.
    ASSERT_GT (selector.getNumChildComponents(), 0);

    for (auto* child : selector.getChildren())
    {
        // By default findColour does not ask the parent for its colours, so the orange must have
        // been passed on to each row.
        EXPECT_EQ (child->findColour (juce::Label::textColourId), juce::Colours::orange);
        EXPECT_EQ (child->findColour (juce::Slider::thumbColourId), juce::Colours::green);
    }

    paintOf (panel);
}
