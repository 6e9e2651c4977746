// The editor frame and its body: size rules and scaling around the layout's natural size, the
// settings it restores and stores, keys, the live hold, and the top bar's room, shortcuts row,
// preset stepping and key releases.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "framework/MySharedData.h"
#include "editor/AP_Editor.h"
#include "editor/ColorShifter.h"
#include "editor/NotificationScreen.h"
#include "editor/PresetQuickLaunch.h"
#include "editor/Screen.h"
#include "browser/AccountUI.h"
#include "browser/PresetSavePanel.h"
#include "ui/CustomMenuItem.h"
#include "ui/PresetsComboBox.h"
#include "ui/QM_Button.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

namespace
{
    /** A processor whose page has a chosen size and, optionally, the "miniview" property. */
    struct PageProcessor : public ParamTestProcessor
    {
        // The name is also the key under which the frame's settings are stored, so a test that
        // checks stored values passes its own name and does not mix with those kept under the
        // default one.
        PageProcessor (int w, int h, bool mini = false, juce::String nameToUse = "Param Test")
            : ParamTestProcessor (std::move (nameToUse)), pageWidth (w), pageHeight (h), miniView (mini) {}

        // The page has no content. Its size is what counts, since the layout derives its natural
        // size from it: 700 by 550 here becomes a layout of 708 by 579.
        juce::Component* createEditorComponent() override
        {
            auto* page = new juce::Component();
            page->setSize (pageWidth, pageHeight);

            // The property is set before the page is handed over, so the frame finds it as soon as
            // it looks at the page. It is left unset otherwise, not set to false.
            if (miniView)
                page->getProperties().set ("miniview", true);

            return page;
        }

        int pageWidth, pageHeight;
        bool miniView;
    };

    // The cast gives null if the processor made some other kind of editor. EXPECT is used because
    // gtest's fatal ASSERT macros only compile in functions that return void. The caller owns the
    // frame and has to let it go before the processor.
    std::unique_ptr<AP_Editor> openEditor (InternalPlugin& p)
    {
        std::unique_ptr<AP_Editor> frame (dynamic_cast<AP_Editor*> (p.createEditor()));
        EXPECT_NE (frame, nullptr);
        return frame;
    }

    // mat00 is the horizontal factor of the layout's transform. The layout keeps its natural size
    // and is scaled as a whole, so a frame 1416 wide around a 708 layout gives 2.
    float layoutScale (AP_Editor& frame)
    {
        return frame.getLayout().getTransform().mat00;
    }
}

//==============================================================================
TEST (EditorFrame, LayoutReservesTheTopBarAroundThePage)
{
    // Width is the page plus 4 + 4, height the page plus 25 above and 4 below: 700 + 8 = 708 and
    // 550 + 29 = 579. The second page is raised to 300 by 200 first, hence 308 and 229, not 258
    // and 179.
    const struct { int w, h, layoutW, layoutH; } cases[] = {
        { 700, 550, 708, 579 },     // the page plus 4 on each side, 25 for the top bar
        { 250, 150, 308, 229 },     // pages smaller than 300 by 200 get that much room
    };

    for (const auto& c : cases)
    {
        // Declared before the frame, the processor is destroyed after it, because locals go in
        // reverse order. The editor refers to its processor, so the other tests keep this order
        // too.
        PageProcessor p (c.w, c.h);
        auto frame = openEditor (p);
        auto& layout = frame->getLayout();

        EXPECT_EQ (layout.getWidth(), c.layoutW) << c.w;
        EXPECT_EQ (layout.getHeight(), c.layoutH) << c.w;
        EXPECT_EQ (frame->getPage()->getPosition(), juce::Point<int> (4, AP_Layout::topBarHeight)) << c.w;

        // With the shortcuts row on, the page moves down under it; the row is 8 narrower than the bar.
        layout.favoritesButton.setToggleState (true, juce::sendNotificationSync);
        // The shortcuts row takes 37: the first case grows from 579 to 616, and the page's top
        // goes from 25 to 25 + 37 = 62.
        EXPECT_EQ (layout.getHeight(), c.layoutH + 37) << c.w;
        EXPECT_EQ (frame->getPage()->getY(), 62) << c.w;
        EXPECT_EQ (layout.getQuickLaunch()->getWidth(), layout.getWidth() - 8) << c.w;
        EXPECT_TRUE (layout.getQuickLaunch()->isVisible());

        // Turning the row off has to give back exactly the height it took, or the layout would
        // creep with each toggle.
        layout.favoritesButton.setToggleState (false, juce::sendNotificationSync);
        EXPECT_EQ (layout.getHeight(), c.layoutH) << c.w;
        EXPECT_FALSE (layout.getQuickLaunch()->isVisible());
    }
}

// The limits come from the natural layout size of 708 by 579, and the scale from the frame's
// width. The test reads the limits first, then sets sizes directly, as a host could, and checks
// what the frame makes of them.
TEST (EditorFrame, KeepsItsAspectRatioScalesUpAndSnapsBackToItsNaturalSize)
{
    PageProcessor p (700, 550);
    auto frame = openEditor (p);
    auto* rules = frame->getConstrainer();

    EXPECT_NEAR (rules->getFixedAspectRatio(), 708.0 / 579.0, 1.0e-9);
    EXPECT_EQ (rules->getMinimumWidth(), 708);
    EXPECT_EQ (rules->getMinimumHeight(), 579);
    // The upper limit is 2.5 times the natural size, cut to whole pixels: 708 * 2.5 = 1770, and
    // 579 * 2.5 = 1447.5 becomes 1447.
    EXPECT_EQ (rules->getMaximumWidth(), 1770);
    EXPECT_EQ (rules->getMaximumHeight(), 1447);
    EXPECT_TRUE (frame->isResizable());

    frame->setSize (1416, 1158);
    EXPECT_NEAR (layoutScale (*frame), 2.0f, 1.0e-4f);
    // The frame corrects the height it was given. Width 1416 means scale 2, so the height becomes
    // 579 * 2 + 4 = 1162 and not the 1158 asked for; the extra 4 is not scaled.
    EXPECT_EQ (frame->getHeight(), (int) (579 * 2.0f + 4.0f));

    // Dragged smaller than the natural size, a frame without "miniview" snaps back.
    frame->setSize (400, 300);
    // 400 is under the natural width of 708, so both sides return to natural size and the scale to
    // 1. The frame's own height is then 583, the layout's 579 and the fixed 4.
    EXPECT_EQ (frame->getWidth(), 708);
    EXPECT_EQ (frame->getHeight(), 579 + 4);
    EXPECT_NEAR (layoutScale (*frame), 1.0f, 1.0e-6f);
}

TEST (EditorFrame, MiniViewPageShrinksToAQuarterAndThenFillsTheFrameAlone)
{
    PageProcessor p (700, 550, true);
    auto frame = openEditor (p);

    // Integer division drops the fraction, so the limits are 177 and 144 (from 144.75).
    EXPECT_EQ (frame->getConstrainer()->getMinimumWidth(), 708 / 4);
    EXPECT_EQ (frame->getConstrainer()->getMinimumHeight(), 579 / 4);

    // Half the natural width lies between the minimum of 177 and the natural 708, the range in
    // which the page is shown alone. It then starts at 0, 0 with no room kept for the bar or
    // margins, and takes the frame's size unscaled instead of being shrunk by a transform.
    frame->setSize (354, 290);
    EXPECT_TRUE (frame->getLayout().fullPage);
    EXPECT_EQ (frame->getPage()->getBounds(), juce::Rectangle<int> (0, 0, 354, 290));
    EXPECT_TRUE (frame->getLayout().getTransform().isIdentity());

    // 583 is the natural layout height of 579 plus the frame's 4, so this is the natural size at
    // which the bar returns.
    frame->setSize (708, 583);
    EXPECT_FALSE (frame->getLayout().fullPage);
}

// Runs in three stages: a master's frame is changed and closed, the same master's frame is opened
// again, and then a processor that is not the master opens one. The style object and the shared
// settings outlive each frame, so the scheme is set by hand between stages.
TEST (EditorFrame, StoresSizeAndColourSchemeWhenClosedAndTheMasterRestoresThem)
{
    auto shared = MySharedData::getInstance();
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (style, nullptr);
    // Read before anything changes the scheme, because later stages need a seed that differs from
    // the chosen one, and the style has to end up with it again.
    const auto originalSeed = style->findColour (StyleSheet::seedColourId);

    PageProcessor master (300, 200, false, "Frame Master");   // a layout of 308 by 229, and the strip under it
    master.setAsMasterProcessor (true);
    waitForLoad (master);

    const auto chosen = juce::Colour::fromHSV (0.8f, 0.5f, 0.3f, 1.0f);
    // Kept outside the block, because the stored height is compared after the frame that had it is
    // gone.
    int shownHeight = 0;

    {
        auto frame = openEditor (master);
        style->setColourScheme (chosen);
        // 0.25 and 0.75 have exact binary forms, so they come back from the settings unchanged and
        // can be compared as doubles though they were set as floats.
        style->contrast = 0.25f;
        style->saturation = 0.75f;
        // 616 is twice the natural width of 308, and 462 is 229 * 2 + 4, the height a frame
        // without the strip would have at that scale.
        frame->setSize (616, 462);

        // The master's frame carries the modulation strip too, so its height follows its own aspect.
        shownHeight = frame->getHeight();
        EXPECT_GT (shownHeight, 462);
    }

    // Read only after the block above has ended, since closing the frame is what writes the
    // values.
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
        // The seed was set back to the original just before, so the chosen colour can only have
        // come from the stored settings.
        EXPECT_EQ (style->findColour (StyleSheet::seedColourId), chosen);
    }

    // Another processor's frame opens with the current scheme and still stores it when it closes.
    style->setColourScheme (originalSeed);
    // A different colour is stored beforehand for this processor. If its frame restored the seed
    // as a master's does, the style would turn to this colour and the check inside the block would
    // fail.
    shared->getSettings ("Frame Other").setProperty ("UISeedColor", chosen.toString(), nullptr);
    {
        PageProcessor other (300, 200, false, "Frame Other");
        auto frame = openEditor (other);
        EXPECT_EQ (style->findColour (StyleSheet::seedColourId), originalSeed);
    }
    // The colour planted above has been replaced by the one in use when the frame closed, which
    // shows that storing does not depend on being the master.
    EXPECT_EQ (shared->getSettings ("Frame Other").getProperty ("UISeedColor").toString(), originalSeed.toString());

    // The style is the default look and feel for the whole test program, so values left here would
    // carry over into later tests.
    style->contrast = 0.0f;
    style->saturation = 0.0f;
}

// In JUCE, true from keyPressed means the key was used up, and false lets it travel on. A plain
// letter is kept, while a Ctrl combination, a function key and the space bar are passed on, so a
// host's own shortcuts such as play and stop still get them.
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
    // The events are made relative to the page but handed straight to the frame, so the test
    // covers presses on a child that the frame gets to hear of.
    auto* page = frame->getPage();

    // Not live: presses change nothing.
    p.intPlugEnabled->setNormalisedValue (1.0f, false);
    frame->mouseDown (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    frame->mouseUp (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 1.0f);

    p.setLiveMode (true);
    // Starts from off, so that the press has something to change: the value goes 0, 1 while held,
    // 0 after release.
    p.intPlugEnabled->setNormalisedValue (0.0f, false);

    frame->mouseDown (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 1.0f);
    frame->mouseUp (testhelpers::mouseEventAt (*page, { 5.0f, 5.0f }));
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 0.0f);

    p.setLiveMode (false);
}

// Follows two things: the shared flag that tells whether an editor is showing, and the display
// state the layout works out in update(). The state is 0 when on, 1 when off and 2 when live.
TEST (EditorFrame, PaintingTellsViewsAnEditorShowsAndBodyPaintsItsStates)
{
    auto shared = MySharedData::getInstance();
    PageProcessor p (600, 400);
    auto frame = openEditor (p);

    // Called directly, so the state can be read at once without running the message loop.
    frame->getLayout().update();
    EXPECT_EQ (frame->getLayout().getDisplayState(), 0);

    juce::Image image (juce::Image::ARGB, frame->getWidth(), frame->getHeight(), true);
    {
        juce::Graphics g (image);
        // Draws the frame and its children into the image without a window on screen; painting is
        // what raises the shared flag.
        frame->paintEntireComponent (g, true);
    }
    EXPECT_TRUE (shared->editorShowing.load());

    // Switched off, then live: the state the highlight follows.
    p.intPlugEnabled->setNormalisedValue (0.0f, false);
    frame->getLayout().update();
    EXPECT_EQ (frame->getLayout().getDisplayState(), 1);

    p.setLiveMode (true);
    frame->getLayout().update();
    // The processor is still switched off from the step before, so 2 here also shows that live
    // takes precedence over off.
    EXPECT_EQ (frame->getLayout().getDisplayState(), 2);

    {
        juce::Graphics g (image);
        // Painted a second time so that the drawing for the live state runs as well. The pixels
        // are not compared.
        frame->paintEntireComponent (g, true);
    }

    juce::Component holder;
    // The holder is not on screen, so moving the frame into it means that no editor shows, and the
    // flag has to drop without another paint.
    holder.addAndMakeVisible (*frame);
    EXPECT_FALSE (shared->editorShowing.load());
    // addAndMakeVisible took no ownership; the frame still belongs to its unique_ptr and is taken
    // out before the holder goes.
    holder.removeChildComponent (frame.get());

    p.setLiveMode (false);
    p.intPlugEnabled->setNormalisedValue (1.0f, false);
}

//==============================================================================
TEST (TopBar, StepsThroughPresetsWithItsArrows)
{
    // Two presets are saved by throwaway processors. Their different cutoffs let the test tell
    // from the parameter alone which one was really loaded.
    for (const auto& [name, cutoff] : { std::pair<const char*, float> { "First", 1000.0f }, { "Second", 2000.0f } })
    {
        ParamTestProcessor source;
        source.cutoff->setValueInUnits (cutoff);
        source.meta.setProperty ("name", name, nullptr);
        ASSERT_TRUE (source.savePreset());
    }

    PageProcessor p (300, 200);
    // The order of adding sets the indexes the arrows step through: "First" is 0 and "Second" is
    // 1.
    p.addPresetName ("First");
    p.addPresetName ("Second");
    auto frame = openEditor (p);
    auto& layout = frame->getLayout();

    layout.nextButton.triggerClick();
    // triggerClick only posts a message. The loop has to run first so that the click arrives and
    // starts the load; waiting straight away could find nothing loading yet.
    testhelpers::pumpMessages (20);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.getPresetIndex(), 0);
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 1000.0f);

    layout.previousButton.triggerClick();
    testhelpers::pumpMessages (20);
    ASSERT_TRUE (waitForLoad (p));
    // Stepping back from index 0 wraps round to the last preset, which is 1 with two in the list.
    EXPECT_EQ (p.getPresetIndex(), 1);
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 2000.0f);

    // The arrows sit either side of the chooser's place in the middle of the bar.
    EXPECT_EQ (layout.previousButton.getRight(), layout.getWidth() / 2 - 50);
    // The layout is 308 wide, so its middle is 154: the left arrow ends at 104 and the right one
    // starts at 204, leaving the 100 the chooser takes.
    EXPECT_EQ (layout.nextButton.getX(), layout.getWidth() / 2 + 50);
}

TEST (TopBar, ReleasesALearnedKeyEvenWhileATextFieldHasTheKeyboard)
{
    PageProcessor p (300, 200);
    p.drive->makeSwitch (true);                     // held on while its key is down
    p.drive->setMappedKey (juce::KeyPress ('k'));
    auto frame = openEditor (p);

    // Stands in for the real keyboard: it makes a function that answers "down" or "up" for
    // whichever key it is asked about, so the test needs no physical key press.
    auto keyIsDown = [] (bool down) { return [down] (const juce::KeyPress&) { return down; }; };

    // The press goes straight to the parameter, which turns on. The layout is then only asked to
    // notice the release.
    p.drive->handleMappedKey (juce::KeyPress ('k'), true);
    ASSERT_EQ (p.drive->getCurrentValue(), 1.0f);

    juce::TextEditor field;

    // Still held: nothing is released.
    EXPECT_FALSE (frame->getLayout().handleKeyState (false, &field, keyIsDown (true)));
    EXPECT_EQ (p.drive->getCurrentValue(), 1.0f);

    // Let go while the text field has the keyboard: the release still arrives.
    EXPECT_FALSE (frame->getLayout().handleKeyState (false, &field, keyIsDown (false)));
    // The parameter falls back to 0 although handleKeyState returns false. The return value only
    // says whether the event was used up, so the text field still gets its keys.
    EXPECT_EQ (p.drive->getCurrentValue(), 0.0f);
}

TEST (TopBar, AudioAndMidiPanelOpensOnlyInTheStandaloneProgram)
{
    // Held by pointer so that the processor can be destroyed halfway through, while the test goes
    // on to count the open windows.
    auto standalone = std::make_unique<PageProcessor> (300, 200);
    auto frame = openEditor (*standalone);
    ASSERT_TRUE (frame->getLayout().isStandalone());

    frame->getLayout().showAudioSettings();
    ASSERT_EQ (Screen::getNumOpen(), 1);
    ASSERT_EQ (SettingsWindow::getNumOpen(), 1);

    // The panel goes with its processor; its Screen follows from the message loop.
    frame.reset();
    // The editor goes first, as JUCE requires an editor to be deleted before its processor. The
    // window count is then already 0, while the Screen count needs the message loop to run.
    standalone.reset();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return Screen::getNumOpen() == 0; }, 2000));

    // The type is picked up by the next processor constructed on this thread. It is set just
    // before the constructor and put back just after, so that processors made later count as
    // standalone again.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    PageProcessor plugin (300, 200, false, "In A Host");
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    auto pluginFrame = openEditor (plugin);
    EXPECT_FALSE (pluginFrame->getLayout().isStandalone());
    pluginFrame->getLayout().showAudioSettings();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0) << "no device panel in a plug-in";
    EXPECT_EQ (Screen::getNumOpen(), 0);
}

//==============================================================================
namespace
{
    /** The main menu's entries: id and text, with the "Admin" sub-menu's after its own line. */
    struct MenuLine
    {
        int id;
        juce::String text;
        bool ticked;
    };

    // Flattens the menu into one list in display order, with a sub-menu's entries right after the
    // line that opens it, so tests can compare or index it as a whole. It goes one level deep.
    // Entries drawn by a CustomMenuItem take their text from that component, the others from the
    // item itself.
    std::vector<MenuLine> readMainMenu (const juce::PopupMenu& menu)
    {
        std::vector<MenuLine> lines;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
            lines.push_back ({ item.itemID, custom != nullptr ? custom->getText() : item.text, item.isTicked });

            if (item.subMenu != nullptr)
                for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
                    lines.push_back ({ sub.getItem().itemID, sub.getItem().text, sub.getItem().isTicked });
        }

        return lines;
    }

    // Joins id and text, as in "3 Colors", so one comparison checks ids, wording and order
    // together. Ticks are left out and have to be read from the lines.
    juce::StringArray textsOf (const std::vector<MenuLine>& lines)
    {
        juce::StringArray texts;

        for (auto& l : lines)
            texts.add (juce::String (l.id) + " " + l.text);

        return texts;
    }
}

TEST (TopBar, ControlsSitInTheBarAroundTheChooser)
{
    PageProcessor p (700, 550);
    auto frame = openEditor (p);
    auto& layout = frame->getLayout();
    const int w = layout.getWidth();

    // With w = 708 the middle is 354: previous covers 283 to 304, the chooser 304 to 404 and next
    // 404 to 425. The menu button ends at 704, leaving the same 4 as on the left. At 21 high and 2
    // from the top, the controls leave 2 free in the bar's 25.
    const struct { const char* what; juce::Component* c; juce::Rectangle<int> bounds; } places[] = {
        { "on/off",    layout.getEnableButton(), { 4, 2, 21, 21 } },
        { "live",      layout.getLiveButton(),   { 25, 2, 21, 21 } },
        { "chooser",   layout.getPresetBox(),    { w / 2 - 50, 2, 100, 21 } },
        { "previous",  &layout.previousButton,   { w / 2 - 71, 2, 21, 21 } },
        { "next",      &layout.nextButton,       { w / 2 + 50, 2, 21, 21 } },
        { "browse",    &layout.browseButton,     { w / 2 + 75, 2, 21, 21 } },
        { "save",      &layout.saveButton,       { w / 2 + 96, 2, 21, 21 } },
        { "refresh",   &layout.refreshButton,    { w / 2 + 117, 2, 21, 21 } },
        { "shortcuts", &layout.favoritesButton,  { w / 2 + 146, 2, 21, 21 } },
        { "menu",      &layout.menuButton,       { w - 25, 2, 21, 21 } },
    };

    for (const auto& place : places)
    {
        // Some entries come from getters that return pointers, so null has to stop the test before
        // the next line uses it.
        ASSERT_NE (place.c, nullptr) << place.what;
        EXPECT_EQ (place.c->getBounds(), place.bounds) << place.what;
        EXPECT_TRUE (place.c->isVisible()) << place.what;
    }

    EXPECT_EQ (layout.getEnableButton()->getParam(), p.intPlugEnabled.get());
    EXPECT_EQ (layout.getLiveButton()->getParam(), p.live.get());

    // The browse button opens the preset browser; without a modulation strip there is no
    // automation button.
    EXPECT_TRUE (layout.browseButton.isEnabled());
    EXPECT_FALSE (layout.automationButton.isVisible());

    layout.setPresetControlsVisible (false);
    // The casts give the list a single element type; without them it could not be deduced from
    // three different classes.
    for (auto* c : { (juce::Component*) layout.getPresetBox(), (juce::Component*) &layout.saveButton, (juce::Component*) &layout.nextButton })
        EXPECT_FALSE (c->isVisible());
}

TEST (TopBar, OnOffSwitchTurnsTheProcessorAndItsPageOffAndOn)
{
    PageProcessor p (300, 200);
    auto frame = openEditor (p);
    auto* button = frame->getLayout().getEnableButton();
    ASSERT_EQ (p.intPlugEnabled->getValue(), 1.0f);

    // The first click is expected to turn the processor off and the second to turn it on again.
    // The page is enabled or disabled along with it.
    for (const float expected : { 0.0f, 1.0f })
    {
        button->mouseDown (testhelpers::mouseEventAt (*button, { 10.0f, 10.0f }));
        button->mouseUp (testhelpers::mouseEventAt (*button, { 10.0f, 10.0f }));
        EXPECT_EQ (p.intPlugEnabled->getValue(), expected);
        EXPECT_EQ (frame->getPage()->isEnabled(), expected != 0.0f);
    }
}

TEST (TopBar, ModulationStripShowsUnderThePageWhileTheAutomationButtonIsOn)
{
    // Declared before the frame, so it is still there when the layout is destroyed. The layout
    // only holds a pointer to it.
    juce::Component strip;
    PageProcessor p (700, 550);
    auto frame = openEditor (p);
    auto& layout = frame->getLayout();
    // With no strip there is nothing to show, so the menu leaves the entry out. It appears further
    // down, once a strip is set, even while that strip is hidden.
    EXPECT_FALSE (textsOf (readMainMenu (layout.createMainMenu())).contains ("4 Mix Mods"));
    EXPECT_EQ (layout.getHeight(), 579);

    // A strip placed under the page shows at once, with the button on.
    layout.setStrip (&strip, 150);
    EXPECT_TRUE (layout.automationButton.isVisible());
    EXPECT_EQ (layout.automationButton.getX(), 62);
    EXPECT_TRUE (layout.automationButton.getToggleState());
    EXPECT_TRUE (strip.isVisible());
    // The page ends at 25 + 550 = 575 and the strip follows after the gap. The total of 731 is 579
    // + 150 + 2, so the gap is 2.
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (4, 575 + AP_Layout::stripGap, 700, 150));
    EXPECT_EQ (layout.getHeight(), 731);

    layout.automationButton.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (strip.isVisible());
    EXPECT_EQ (layout.getHeight(), 579);

    // "Mix Mods" turns the button on, and the strip shows at once.
    EXPECT_TRUE (textsOf (readMainMenu (layout.createMainMenu())).contains ("4 Mix Mods"));
    AP_Layout::handleMenuResult (AP_Layout::mixModsMenuId, &layout);
    EXPECT_TRUE (layout.automationButton.getToggleState());
    EXPECT_TRUE (strip.isVisible());
    EXPECT_EQ (layout.getHeight(), 731);

    layout.favoritesButton.setToggleState (true, juce::sendNotificationSync);
    // Row and strip add up: 731 + 37 = 768. The page moves down and the strip moves with it, which
    // the next check measures from the page's new bottom edge.
    EXPECT_EQ (layout.getHeight(), 768);
    EXPECT_EQ (strip.getY(), layout.getPage()->getBottom() + AP_Layout::stripGap);

    layout.setStrip (nullptr, 0);
    EXPECT_FALSE (layout.automationButton.isVisible());
    // Taking the strip away also detaches it from the layout. The shortcuts row is still on, so
    // the height is 579 + 37 = 616.
    EXPECT_EQ (strip.getParentComponent(), nullptr);
    EXPECT_EQ (layout.getHeight(), 616);
}

TEST (TopBar, MainMenuOffersWhatThisProgramHas)
{
    auto shared = MySharedData::getInstance();
    PageProcessor standalone (300, 200);
    auto frame = openEditor (standalone);
    auto& layout = frame->getLayout();

    EXPECT_EQ (textsOf (readMainMenu (layout.createMainMenu())), juce::StringArray ("1 My Account", "2 Audio & Midi", "3 Colors"));

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    PageProcessor plugin (300, 200, false, "In A Host");
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto pluginFrame = openEditor (plugin);
    EXPECT_EQ (textsOf (readMainMenu (pluginFrame->getLayout().createMainMenu())), juce::StringArray ("1 My Account", "3 Colors"));

    // Developers get the "Admin" sub-menu; its switches show and flip the shared flags.
    shared->userData.setProperty ("email", MySharedData::getDefaultDeveloperAccounts()[1], nullptr);
    // One flag is set and the other is not, so the ticks below can be seen to follow each flag
    // separately.
    shared->noGraphPainting = true;

    auto lines = readMainMenu (layout.createMainMenu());
    // "Admin" has id 0 because it only opens the sub-menu and is not a choice itself. It counts as
    // a line all the same, which puts entry 12 at index 10 and entry 13 at index 11.
    EXPECT_EQ (textsOf (lines), juce::StringArray ("1 My Account", "2 Audio & Midi", "3 Colors", "0 Admin", "6 Show Debug",
                                                   "7 Refresh Current Preset", "8 Refresh All Presets",
                                                   "9 Download All Pack Presets", "10 Export Current", "11 Export All Packs",
                                                   "12 No Graph Painting", "13 No Audio Processing"));
    EXPECT_TRUE (lines[10].ticked);
    EXPECT_FALSE (lines[11].ticked);

    AP_Layout::handleMenuResult (AP_Layout::noGraphPaintingMenuId, &layout);
    AP_Layout::handleMenuResult (AP_Layout::noAudioProcessingMenuId, &layout);
    EXPECT_FALSE (shared->noGraphPainting);
    EXPECT_TRUE (shared->noAudioProcessing.load());
    // A second call flips the flag back, which shows it is a toggle and also keeps the shared
    // state from reaching later tests.
    AP_Layout::handleMenuResult (AP_Layout::noAudioProcessingMenuId, &layout);
    EXPECT_FALSE (shared->noAudioProcessing.load());

    AP_Layout::handleMenuResult (AP_Layout::showDebugMenuId, &layout);
    EXPECT_TRUE (shared->showDebug);
    EXPECT_TRUE (layout.debugButton.isVisible());
    // The button lies below the 25 high bar, over the page, and ends 5 short of the right edge:
    // 308 - 40 + 35 = 303.
    EXPECT_EQ (layout.debugButton.getBounds(), juce::Rectangle<int> (layout.getWidth() - 40, 30, 35, 21));
    AP_Layout::handleMenuResult (AP_Layout::showDebugMenuId, &layout);
    EXPECT_FALSE (shared->showDebug);
    EXPECT_EQ (layout.debugButton.getParentComponent(), nullptr);

    // The user data is shared by the whole program, so leaving the address in place would give
    // later tests the "Admin" menu too.
    shared->userData.removeProperty ("email", nullptr);

    // "Colors" opens the colour editor over the bar; a result for a layout gone does nothing.
    const int children = layout.getNumChildComponents();
    AP_Layout::handleMenuResult (AP_Layout::coloursMenuId, &layout);
    // A new child goes to the end of the list, so the old count is also the index of the colour
    // editor. Its x is 308 / 2 - 75 = 79, which centres it.
    ASSERT_EQ (layout.getNumChildComponents(), children + 1);
    EXPECT_NE (dynamic_cast<ColorShifter*> (layout.getChildComponent (children)), nullptr);
    EXPECT_EQ (layout.getChildComponent (children)->getBounds(), juce::Rectangle<int> (layout.getWidth() / 2 - 75, 0, 150, 150));

    AP_Layout::handleMenuResult (AP_Layout::coloursMenuId, nullptr);

    // "Audio & Midi" opens the device panel on a Screen.
    AP_Layout::handleMenuResult (AP_Layout::audioSettingsMenuId, &layout);
    EXPECT_EQ (Screen::getNumOpen(), 1);
    EXPECT_EQ (SettingsWindow::getNumOpen(), 1);
}

TEST (TopBar, SaveButtonOpensTheSaveFormThatGoesWithItsProcessor)
{
    auto processor = std::make_unique<PageProcessor> (300, 200);
    auto frame = openEditor (*processor);

    frame->getLayout().saveButton.triggerClick();
    // The click is only posted, so the form does not exist until the message loop has run.
    testhelpers::pumpMessages (20);
    ASSERT_EQ (Screen::getNumOpen(), 1);
    ASSERT_EQ (SettingsWindow::getNumOpen(), 1);

    // Called directly because it returns the window, whose title and content can then be checked;
    // a click gives no such pointer.
    auto* window = frame->getLayout().showSaveDialog();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Save Preset");
    EXPECT_NE (dynamic_cast<PresetSavePanel*> (window->getContent()), nullptr);

    frame.reset();
    processor.reset();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return Screen::getNumOpen() == 0; }, 2000));
}

TEST (TopBar, MyAccountOpensTheAccountWindowOnceForItsProcessor)
{
    auto processor = std::make_unique<PageProcessor> (300, 200);
    auto frame = openEditor (*processor);

    AP_Layout::handleMenuResult (AP_Layout::accountMenuId, &frame->getLayout());
    testhelpers::pumpMessages (20);
    ASSERT_EQ (Screen::getNumOpen(), 1);

    // Open windows are looked up by processor and title together, so the window found here belongs
    // to this processor.
    auto* window = SettingsWindow::findOpen (processor.get(), "My Account");
    ASSERT_NE (window, nullptr);
    EXPECT_NE (dynamic_cast<AccountUI*> (window->getContent()), nullptr);

    // Asked again, the open window is the answer.
    EXPECT_EQ (frame->getLayout().showAccount(), window);
    EXPECT_EQ (SettingsWindow::getNumOpen(), 1);

    frame.reset();
    processor.reset();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return Screen::getNumOpen() == 0; }, 2000));
}
