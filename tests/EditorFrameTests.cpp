// The editor frame and its body: size rules and scaling around the layout's natural size, the
// settings it restores and stores, keys, the live hold, and the top bar's room, shortcuts row,
// preset stepping and key releases.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "framework/MySharedData.h"
#include "editor/AP_Editor.h"
#include "editor/NotificationScreen.h"
#include "editor/PresetQuickLaunch.h"
#include "editor/Screen.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

namespace
{
    /** A processor whose page has a chosen size and, optionally, the "miniview" property. */
    struct PageProcessor : public ParamTestProcessor
    {
        PageProcessor (int w, int h, bool mini = false, juce::String name = "Param Test")
            : ParamTestProcessor (std::move (name)), pageWidth (w), pageHeight (h), miniView (mini) {}

        juce::Component* createEditorComponent() override
        {
            auto* page = new juce::Component();
            page->setSize (pageWidth, pageHeight);

            if (miniView)
                page->getProperties().set ("miniview", true);

            return page;
        }

        int pageWidth, pageHeight;
        bool miniView;
    };

    std::unique_ptr<AP_Editor> openEditor (InternalPlugin& p)
    {
        std::unique_ptr<AP_Editor> frame (dynamic_cast<AP_Editor*> (p.createEditor()));
        EXPECT_NE (frame, nullptr);
        return frame;
    }

    float layoutScale (AP_Editor& frame)
    {
        return frame.getLayout().getTransform().mat00;
    }
}

//==============================================================================
TEST (EditorFrame, LayoutReservesTheTopBarAroundThePage)
{
    const struct { int w, h, layoutW, layoutH; } cases[] = {
        { 700, 550, 708, 579 },     // the page plus 4 on each side, 25 for the top bar
        { 250, 150, 308, 229 },     // pages smaller than 300 by 200 get that much room
    };

    for (const auto& c : cases)
    {
        PageProcessor p (c.w, c.h);
        auto frame = openEditor (p);
        auto& layout = frame->getLayout();

        EXPECT_EQ (layout.getWidth(), c.layoutW) << c.w;
        EXPECT_EQ (layout.getHeight(), c.layoutH) << c.w;
        EXPECT_EQ (frame->getPage()->getPosition(), juce::Point<int> (4, AP_Layout::topBarHeight)) << c.w;

        // With the shortcuts row on, the page moves down under it; the row is 8 narrower than the bar.
        layout.favoritesButton.setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (layout.getHeight(), c.layoutH + 37) << c.w;
        EXPECT_EQ (frame->getPage()->getY(), 62) << c.w;
        EXPECT_EQ (layout.getQuickLaunch()->getWidth(), layout.getWidth() - 8) << c.w;
        EXPECT_TRUE (layout.getQuickLaunch()->isVisible());

        layout.favoritesButton.setToggleState (false, juce::sendNotificationSync);
        EXPECT_EQ (layout.getHeight(), c.layoutH) << c.w;
        EXPECT_FALSE (layout.getQuickLaunch()->isVisible());
    }
}

TEST (EditorFrame, KeepsItsAspectRatioScalesUpAndSnapsBackToItsNaturalSize)
{
    PageProcessor p (700, 550);
    auto frame = openEditor (p);
    auto* rules = frame->getConstrainer();

    EXPECT_NEAR (rules->getFixedAspectRatio(), 708.0 / 579.0, 1.0e-9);
    EXPECT_EQ (rules->getMinimumWidth(), 708);
    EXPECT_EQ (rules->getMinimumHeight(), 579);
    EXPECT_EQ (rules->getMaximumWidth(), 1770);
    EXPECT_EQ (rules->getMaximumHeight(), 1447);
    EXPECT_TRUE (frame->isResizable());

    frame->setSize (1416, 1158);
    EXPECT_NEAR (layoutScale (*frame), 2.0f, 1.0e-4f);
    EXPECT_EQ (frame->getHeight(), (int) (579 * 2.0f + 4.0f));

    // Dragged smaller than the natural size, a frame without "miniview" snaps back.
    frame->setSize (400, 300);
    EXPECT_EQ (frame->getWidth(), 708);
    EXPECT_EQ (frame->getHeight(), 579 + 4);
    EXPECT_NEAR (layoutScale (*frame), 1.0f, 1.0e-6f);
}

TEST (EditorFrame, MiniViewPageShrinksToAQuarterAndThenFillsTheFrameAlone)
{
    PageProcessor p (700, 550, true);
    auto frame = openEditor (p);

    EXPECT_EQ (frame->getConstrainer()->getMinimumWidth(), 708 / 4);
    EXPECT_EQ (frame->getConstrainer()->getMinimumHeight(), 579 / 4);

    frame->setSize (354, 290);
    EXPECT_TRUE (frame->getLayout().fullPage);
    EXPECT_EQ (frame->getPage()->getBounds(), juce::Rectangle<int> (0, 0, 354, 290));
    EXPECT_TRUE (frame->getLayout().getTransform().isIdentity());

    frame->setSize (708, 583);
    EXPECT_FALSE (frame->getLayout().fullPage);
}

TEST (EditorFrame, StoresSizeAndColourSchemeWhenClosedAndTheMasterRestoresThem)
{
    auto shared = MySharedData::getInstance();
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (style, nullptr);
    const auto originalSeed = style->findColour (StyleSheet::seedColourId);

    PageProcessor master (300, 200, false, "Frame Master");   // a layout of 308 by 229, and the strip under it
    master.setAsMasterProcessor (true);
    waitForLoad (master);

    const auto chosen = juce::Colour::fromHSV (0.8f, 0.5f, 0.3f, 1.0f);
    int shownHeight = 0;

    {
        auto frame = openEditor (master);
        style->setColourScheme (chosen);
        style->contrast = 0.25f;
        style->saturation = 0.75f;
        frame->setSize (616, 462);

        // The master's frame carries the modulation strip too, so its height follows its own aspect.
        shownHeight = frame->getHeight();
        EXPECT_GT (shownHeight, 462);
    }

    auto settings = shared->getSettings ("Frame Master");
    EXPECT_EQ (settings.getProperty ("UISeedColor").toString(), chosen.toString());
    EXPECT_DOUBLE_EQ ((double) settings.getProperty ("contrast"), 0.25);
    EXPECT_DOUBLE_EQ ((double) settings.getProperty ("sat"), 0.75);
    EXPECT_EQ ((int) settings.getProperty ("width"), 616);
    EXPECT_EQ ((int) settings.getProperty ("height"), shownHeight);

    // Reopened: the stored width (twice the natural one) and, for the master, the stored seed.
    style->setColourScheme (originalSeed);
    {
        auto frame = openEditor (master);
        EXPECT_EQ (frame->getWidth(), 616);
        EXPECT_NEAR (layoutScale (*frame), 2.0f, 1.0e-4f);
        EXPECT_EQ (style->findColour (StyleSheet::seedColourId), chosen);
    }

    // Another processor's frame opens with the current scheme and still stores it when it closes.
    style->setColourScheme (originalSeed);
    shared->getSettings ("Frame Other").setProperty ("UISeedColor", chosen.toString(), nullptr);
    {
        PageProcessor other (300, 200, false, "Frame Other");
        auto frame = openEditor (other);
        EXPECT_EQ (style->findColour (StyleSheet::seedColourId), originalSeed);
    }
    EXPECT_EQ (shared->getSettings ("Frame Other").getProperty ("UISeedColor").toString(), originalSeed.toString());

    style->contrast = 0.0f;
    style->saturation = 0.0f;
}

TEST (EditorFrame, PlainCharacterKeysStayOthersGoToTheHost)
{
    PageProcessor p (300, 200);
    auto frame = openEditor (p);

    EXPECT_TRUE (frame->keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (frame->keyPressed (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (frame->keyPressed (juce::KeyPress (juce::KeyPress::F1Key)));
    EXPECT_FALSE (frame->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
}

TEST (EditorFrame, LiveModeRunsTheProcessorOnlyWhileAMouseButtonIsHeld)
{
    PageProcessor p (300, 200);
    auto frame = openEditor (p);
    auto* page = frame->getPage();

    // Not live: presses change nothing.
    p.intPlugEnabled->setNormalisedValue (1.0f, false);
    frame->mouseDown (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    frame->mouseUp (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 1.0f);

    p.setLiveMode (true);
    p.intPlugEnabled->setNormalisedValue (0.0f, false);

    frame->mouseDown (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 1.0f);
    frame->mouseUp (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 0.0f);

    p.setLiveMode (false);
}

TEST (EditorFrame, PaintingTellsViewsAnEditorShowsAndBodyPaintsItsStates)
{
    auto shared = MySharedData::getInstance();
    PageProcessor p (600, 400);
    auto frame = openEditor (p);

    frame->getLayout().update();
    EXPECT_EQ (frame->getLayout().getDisplayState(), 0);

    juce::Image image (juce::Image::ARGB, frame->getWidth(), frame->getHeight(), true);
    {
        juce::Graphics g (image);
        frame->paintEntireComponent (g, true);
    }
    EXPECT_TRUE (shared->editorShowing.load());

    // Switched off, then live: the state the highlight follows.
    p.intPlugEnabled->setNormalisedValue (0.0f, false);
    frame->getLayout().update();
    EXPECT_EQ (frame->getLayout().getDisplayState(), 1);

    p.setLiveMode (true);
    frame->getLayout().update();
    EXPECT_EQ (frame->getLayout().getDisplayState(), 2);

    {
        juce::Graphics g (image);
        frame->paintEntireComponent (g, true);
    }

    juce::Component holder;
    holder.addAndMakeVisible (*frame);
    EXPECT_FALSE (shared->editorShowing.load());
    holder.removeChildComponent (frame.get());

    p.setLiveMode (false);
    p.intPlugEnabled->setNormalisedValue (1.0f, false);
}

//==============================================================================
TEST (TopBar, StepsThroughPresetsWithItsArrows)
{
    for (const auto& [name, cutoff] : { std::pair<const char*, float> { "First", 1000.0f }, { "Second", 2000.0f } })
    {
        ParamTestProcessor source;
        source.cutoff->setValueInUnits (cutoff);
        source.meta.setProperty ("name", name, nullptr);
        ASSERT_TRUE (source.savePreset());
    }

    PageProcessor p (300, 200);
    p.addPresetName ("First");
    p.addPresetName ("Second");
    auto frame = openEditor (p);
    auto& layout = frame->getLayout();

    layout.nextButton.triggerClick();
    testhelpers::pumpMessages (20);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.getPresetIndex(), 0);
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 1000.0f);

    layout.previousButton.triggerClick();
    testhelpers::pumpMessages (20);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.getPresetIndex(), 1);
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 2000.0f);

    // The arrows sit either side of the chooser's place in the middle of the bar.
    EXPECT_EQ (layout.previousButton.getRight(), layout.getWidth() / 2 - 50);
    EXPECT_EQ (layout.nextButton.getX(), layout.getWidth() / 2 + 50);
}

TEST (TopBar, ReleasesALearnedKeyEvenWhileATextFieldHasTheKeyboard)
{
    PageProcessor p (300, 200);
    p.drive->makeSwitch (true);                     // held on while its key is down
    p.drive->setMappedKey (juce::KeyPress ('k'));
    auto frame = openEditor (p);

    auto keyIsDown = [] (bool down) { return [down] (const juce::KeyPress&) { return down; }; };

    p.drive->handleMappedKey (juce::KeyPress ('k'), true);
    ASSERT_EQ (p.drive->getCurrentValue(), 1.0f);

    juce::TextEditor field;

    // Still held: nothing is released.
    EXPECT_FALSE (frame->getLayout().handleKeyState (false, &field, keyIsDown (true)));
    EXPECT_EQ (p.drive->getCurrentValue(), 1.0f);

    // Let go while the text field has the keyboard: the release still arrives.
    EXPECT_FALSE (frame->getLayout().handleKeyState (false, &field, keyIsDown (false)));
    EXPECT_EQ (p.drive->getCurrentValue(), 0.0f);
}

TEST (TopBar, AudioAndMidiPanelOpensOnlyInTheStandaloneProgram)
{
    auto standalone = std::make_unique<PageProcessor> (300, 200);
    auto frame = openEditor (*standalone);
    ASSERT_TRUE (frame->getLayout().isStandalone());

    frame->getLayout().showAudioSettings();
    ASSERT_EQ (Screen::getNumOpen(), 1);
    ASSERT_EQ (SettingsWindow::getNumOpen(), 1);

    // The panel goes with its processor; its Screen follows from the message loop.
    frame.reset();
    standalone.reset();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return Screen::getNumOpen() == 0; }, 2000));

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    PageProcessor plugin (300, 200, false, "In A Host");
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    auto pluginFrame = openEditor (plugin);
    EXPECT_FALSE (pluginFrame->getLayout().isStandalone());
    pluginFrame->getLayout().showAudioSettings();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0) << "no device panel in a plug-in";
    EXPECT_EQ (Screen::getNumOpen(), 0);
}
