// The link viewer: its two views, sizes, add menus, amount sliders, fading away and its life
// beyond the editor that opened it.

#include "ModEditorRig.h"

#include "modulation/ModLinkViewer.h"
#include "modulation/ModSlider.h"
#include "ui/QM_Slider.h"

#include <cmath>

using namespace modtest;

namespace
{
    // Held as the modifiers of a choice, shift takes an existing link away instead of resetting
    // its amount.
    const auto shiftKeys = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    // Walks the top level of the menu only, as the iterator doesn't enter submenus by default.
    // Texts and ticks are added side by side, so entry i of both belongs to the same item. The
    // ticks array is appended to and not cleared, so pass an empty one.
    juce::StringArray itemTexts (const juce::PopupMenu& menu, juce::Array<bool>* ticks = nullptr)
    {
        juce::StringArray texts;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            texts.add (it.getItem().text);

            if (ticks != nullptr)
                ticks->add (it.getItem().isTicked);
        }

        return texts;
    }
}

TEST (LinkViewer, AParameterWithoutLinksOpensSmallWithTheAddButtonCentred)
{
    MasterRig rig;
    // A viewer may live on the stack here because nothing ticks it and no messages are pumped. One
    // that gets as far as closing deletes itself and must come from new.
    ModLinkViewer viewer (&rig.processor, rig.processor.cutoff);

    EXPECT_TRUE (viewer.isParamCentric());
    EXPECT_EQ (viewer.getWidth(), 80);
    EXPECT_EQ (viewer.getHeight(), 156);
    EXPECT_EQ (viewer.getTitle().getText(), "MODS");
    EXPECT_TRUE (viewer.getTitle().getFont().isItalic());
    EXPECT_EQ (viewer.getNumRows(), 0);
    // Centred both ways: (80 - 28) / 2 = 26 and (156 - 28) / 2 = 64.
    EXPECT_EQ (viewer.getAddButton().getBounds(), juce::Rectangle<int> (26, 64, 28, 28));
    EXPECT_TRUE (viewer.isAlwaysOnTop());
}

TEST (LinkViewer, AParameterListsEveryModulatorLinkedToIt)
{
    MasterRig rig;
    auto lfo = rig.processor.addMod (AutoMod::LFO);
    auto seq = rig.processor.addMod (AutoMod::SEQ);
    auto meta = rig.processor.addMetaMod();
    lfo->addLink (rig.processor.drive, 0.25f);
    meta->addLink (rig.processor.drive, -0.5f);
    // The counterexample: a link to another parameter, which must not get a row. Three links
    // exist, but only two rows are expected.
    seq->addLink (rig.processor.cutoff, 1.0f);

    ModLinkViewer viewer (&rig.processor, rig.processor.drive);
    ASSERT_EQ (viewer.getNumRows(), 2);

    // Main modulators first, then the META ones; each row shows its amount in percent.
    EXPECT_EQ (viewer.getAmountSlider (0)->getModulator(), lfo.get());
    EXPECT_EQ (viewer.getAmountSlider (1)->getModulator(), meta.get());
    EXPECT_DOUBLE_EQ (viewer.getAmountSlider (0)->getValue(), 25.0);
    EXPECT_DOUBLE_EQ (viewer.getAmountSlider (1)->getValue(), -50.0);
    EXPECT_EQ (viewer.getWidth(), 28 * 3 + 30);
    // The second row's slider starts at y 32 and is 156 - 66 = 90 high, so it ends at 122. Its
    // icon has the same x and width and starts at 124, two pixels below.
    EXPECT_EQ (viewer.getAmountSlider (1)->getBounds(), juce::Rectangle<int> (38, 32, 25, 156 - 66));
    EXPECT_EQ (viewer.getIcon (1)->getBounds(), juce::Rectangle<int> (38, 156 - 66 + 34, 25, 20));

    // Moving a slider sets that link's amount.
    viewer.getAmountSlider (0)->setValue (80.0, juce::sendNotificationSync);
    // The slider counts in percent and the link in fractions, so 80 becomes 0.8. The change has to
    // be notified synchronously, since no messages are pumped before this check.
    EXPECT_FLOAT_EQ (linkAmount (*lfo, *rig.processor.drive), 0.8f);

    // The amount slider runs from -100 % to 100 %; a double click returns it to 0.
    auto* amount = viewer.getAmountSlider (0);
    EXPECT_DOUBLE_EQ (amount->getMinimum(), -100.0);
    EXPECT_DOUBLE_EQ (amount->getMaximum(), 100.0);
    EXPECT_DOUBLE_EQ (amount->getDoubleClickReturnValue(), 0.0);
    // A slider keeps its return value even while double-click return is switched off, so the value
    // alone would prove nothing.
    EXPECT_TRUE (amount->isDoubleClickReturnEnabled());
}

TEST (LinkViewer, AModulatorWithThreeLinksOpensWideEnoughForThem)
{
    MasterRig rig;
    auto lfo = rig.processor.addMod (AutoMod::LFO);
    lfo->addLink (rig.processor.cutoff, 0.1f);
    lfo->addLink (rig.processor.drive, 0.2f);
    lfo->addLink (rig.processor.thru, 0.3f);

    // Handing over a modulator instead of a parameter selects the other view, with one row for
    // each parameter it moves.
    ModLinkViewer viewer (&rig.processor, lfo);
    EXPECT_FALSE (viewer.isParamCentric());
    EXPECT_EQ (viewer.getWidth(), 226);
    EXPECT_EQ (viewer.getHeight(), 132);
    ASSERT_EQ (viewer.getNumRows(), 3);
    EXPECT_EQ (viewer.getParamControl (2)->getParam(), rig.processor.thru);
    // The parameter control ends at 52 + 14 = 66, exactly where its amount slider begins, and both
    // share the same top and height.
    EXPECT_EQ (viewer.getParamControl (1)->getBounds(), juce::Rectangle<int> (52, 32, 14, 90));
    EXPECT_EQ (viewer.getAmountSlider (1)->getBounds(), juce::Rectangle<int> (66, 32, 25, 90));
    // The button's middle, 63 + 14 = 77, is level with the middle of the row's controls, 32 + 45.
    EXPECT_EQ (viewer.getAddButton().getBounds(), juce::Rectangle<int> (138, 63, 28, 28));
    EXPECT_TRUE (viewer.getTitle().getFont().isBold());

    // Refreshing rebuilds the rows rather than adding them again.
    viewer.refresh();
    viewer.refresh();
    EXPECT_EQ (viewer.getNumRows(), 3);
    // Two children are there apart from the rows, and each of the three rows brings two more, 8 in
    // all. Controls left behind by a rebuild would show up in this count even if the number of
    // rows were right.
    EXPECT_EQ (viewer.getNumChildComponents(), 2 + 2 * 3);
}

TEST (LinkViewer, AmountsFollowTheirParameterEvenAfterOtherLinksWent)
{
    MasterRig rig;
    auto lfo = rig.processor.addMod (AutoMod::LFO);
    lfo->addLink (rig.processor.cutoff, 0.1f);
    lfo->addLink (rig.processor.drive, 0.2f);

    ModLinkViewer viewer (&rig.processor, lfo);
    ASSERT_EQ (viewer.getNumRows(), 2);

    // The first link goes elsewhere; the row of "Drive" still moves "Drive" and nothing else.
    toggleModLink (rig.processor.cutoff, lfo.get(), shiftKeys);
    // With the first link gone, "Drive" has moved from index 0 + 1 to index 0 of the modulator's
    // list, while its row is still number 1. A row that remembered a list index would miss its
    // link here.
    viewer.getAmountSlider (1)->setValue (-40.0, juce::sendNotificationSync);
    ASSERT_EQ (lfo->getLinks().size(), 1);
    EXPECT_FLOAT_EQ (linkAmount (*lfo, *rig.processor.drive), -0.4f);

    // Moving the row of a removed link makes the link again, counted once.
    viewer.getAmountSlider (0)->setValue (30.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (linkAmount (*lfo, *rig.processor.cutoff), 0.3f);
    // The count goes from 1 to 0 when the link is toggled off and back to 1 when the slider makes
    // it again.
    EXPECT_EQ (rig.processor.cutoff->getValueObject()->numModLinks, 1);
}

TEST (LinkViewer, TheAddMenuOfAParameterOffersTheModulatorsThatCanMoveIt)
{
    MasterRig rig;
    // The processor already has a first modulator, so this one gets its type in place while the
    // others are appended after it.
    rig.processor.setModType (0, AutoMod::ADSR);
    auto audio = rig.processor.addMod (AutoMod::AUDIO);
    auto lfo = rig.processor.addMod (AutoMod::LFO);
    rig.processor.addMod (AutoMod::MOD);   // blank: never offered
    auto meta = rig.processor.addMetaMod();
    lfo->addLink (rig.processor.cutoff, 0.7f);

    ModLinkViewer viewer (&rig.processor, rig.processor.cutoff);
    juce::Array<bool> ticks;
    const auto texts = itemTexts (viewer.buildAddModMenu(), &ticks);

    // "Cutoff" takes no per-sample values: the audio modulator is left out.
    EXPECT_EQ (texts, juce::StringArray ({ "ADSR", "LFO", "META" }));
    // Ticks mark the modulators already linked to this parameter, here just the LFO.
    EXPECT_EQ (ticks, juce::Array<bool> ({ false, true, false }));

    // Every item links the modulator it names.
    viewer.handleAddModMenuResult (3, {});
    // Results count the offered items from 1, so 3 is META even though the audio and blank
    // modulators stand before it in the processor. A new link starts at 0.5.
    EXPECT_FLOAT_EQ (linkAmount (*meta, *rig.processor.cutoff), 0.5f);
    EXPECT_EQ (viewer.getNumRows(), 2);

    // A ticked item chosen plainly resets its link to 50 %; with shift it removes it.
    viewer.buildAddModMenu();
    viewer.handleAddModMenuResult (2, {});
    // Item 2 is the LFO, whose 0.7 goes back to 0.5. The link stays, so this is a reset and not a
    // toggle.
    EXPECT_FLOAT_EQ (linkAmount (*lfo, *rig.processor.cutoff), 0.5f);

    viewer.buildAddModMenu();
    viewer.handleAddModMenuResult (2, shiftKeys);
    // linkAmount answers NaN when there is no link, which keeps a missing link apart from one with
    // amount 0. NaN equals nothing, itself included, hence isnan.
    EXPECT_TRUE (std::isnan (linkAmount (*lfo, *rig.processor.cutoff)));
    EXPECT_EQ (viewer.getNumRows(), 1);

    // The input strip's volume takes per-sample values, so there the audio modulator is offered.
    ModLinkViewer volume (&rig.processor, &rig.processor.inNode.volume);
    EXPECT_TRUE (itemTexts (volume.buildAddModMenu()).contains ("AUDIO"));
    juce::ignoreUnused (audio);
}

TEST (LinkViewer, TheAddMenuOfAModulatorOffersTheProcessorsParameters)
{
    MasterRig rig;
    auto* unnamed = rig.processor.addOwn ("", 0.0f, 1.0f, 0.5f, 0);
    // Read straight after adding, while the unnamed parameter is still the last one.
    const int unnamedIndex = rig.processor.getNumParams() - 1;
    auto lfo = rig.processor.addMod (AutoMod::LFO);
    lfo->addLink (rig.processor.drive, 0.3f);

    ModLinkViewer viewer (&rig.processor, lfo);
    juce::Array<bool> ticks;
    const auto texts = itemTexts (viewer.buildAddParamMenu(), &ticks);
    // One item per parameter, linked or not, so positions in this menu equal parameter indices.
    // The lookup by unnamedIndex below relies on that.
    ASSERT_EQ (texts.size(), rig.processor.getNumParams());

    const int driveIndex = texts.indexOf ("Drive");
    ASSERT_GE (driveIndex, 0);
    EXPECT_TRUE (ticks[driveIndex]);
    EXPECT_EQ (texts[unnamedIndex], "Param " + juce::String (unnamedIndex));

    // Item ids are the index plus one, because a popup menu reports 0 when it is dismissed without
    // a choice.
    viewer.handleAddParamMenuResult (unnamedIndex + 1, {});
    EXPECT_FLOAT_EQ (linkAmount (*lfo, *unnamed), 0.5f);
    EXPECT_EQ (viewer.getNumRows(), 2);

    // An audio modulator is offered only parameters with per-sample values, and choosing one
    // links that very parameter.
    rig.processor.thru->getValueObject()->setPerSampleModulationEnabled (true);
    auto audio = rig.processor.addMod (AutoMod::AUDIO);
    ModLinkViewer audioViewer (&rig.processor, audio);
    EXPECT_EQ (itemTexts (audioViewer.buildAddParamMenu()), juce::StringArray ({ "Thru Level" }));

    // Here 1 is the position among the offered items and not a parameter index, so the handler has
    // to apply the same filter as the menu.
    audioViewer.handleAddParamMenuResult (1, {});
    ASSERT_EQ (audio->getLinks().size(), 1);
    EXPECT_EQ (audio->getLinks()[0].target.get(), rig.processor.thru);
}

TEST (LinkViewer, FadesAwayAboutThreeSecondsAfterTheMouseLeft)
{
    MasterRig rig;
    // The viewer deletes itself, so no owner may hold it. The SafePointer turns null when that
    // happens, which is what the end of the test waits for.
    juce::Component::SafePointer<ModLinkViewer> viewer (new ModLinkViewer (&rig.processor, rig.processor.cutoff));

    for (int i = 0; i < 31; ++i)
        viewer->tick (false);

    EXPECT_FALSE (viewer->isClosing());

    // Coming back resets the count.
    viewer->tick (true);
    // Without this reset the next loop would add to the 31 idle ticks already counted and close
    // the viewer at its first step.
    EXPECT_EQ (viewer->getIdleTicks(), 0);

    for (int i = 0; i < 31; ++i)
        viewer->tick (false);

    EXPECT_FALSE (viewer->isClosing());
    // The 32nd idle tick in a row is the one that starts the closing; 31 are still too few.
    viewer->tick (false);
    EXPECT_TRUE (viewer->isClosing());

    // It deletes itself 350 ms later.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return viewer == nullptr; }, 3000));
}

TEST (LinkViewer, ClosesWhenItsProcessorGoesAndNeverTouchesIt)
{
    auto processor = std::make_unique<ParamTestProcessor>();
    auto lfo = processor->addMod (AutoMod::LFO);
    lfo->addLink (processor->drive, 0.3f);

    juce::Component::SafePointer<ModLinkViewer> paramViewer (new ModLinkViewer (processor.get(), processor->drive));
    juce::Component::SafePointer<ModLinkViewer> modViewer (new ModLinkViewer (processor.get(), lfo));

    // The test's own lfo pointer still refers to the modulator, so for the second viewer it is the
    // processor that disappears.
    processor = nullptr;

    // Nothing the viewer does after that reaches the processor.
    paramViewer->refresh();
    EXPECT_EQ (paramViewer->buildAddModMenu().getNumItems(), 0);
    EXPECT_EQ (modViewer->buildAddParamMenu().getNumItems(), 0);
    // There is nothing to compare here: the call just has to return without using the processor
    // that is gone.
    modViewer->handleAddParamMenuResult (1, {});

    // No tick is called by hand, so both viewers must notice the loss by themselves while messages
    // run.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return paramViewer == nullptr && modViewer == nullptr; }, 3000));
}

TEST (LinkViewer, ParameterControlsOpenItForTheirProcessor)
{
    MasterRig rig;
    ModLinkViewer::installAsSliderViewer();
    ASSERT_TRUE (QM_Slider::linkViewerFactory);

    // The factory hands over ownership of a plain component, so the caller has to delete it.
    std::unique_ptr<juce::Component> made (QM_Slider::linkViewerFactory (&rig.processor, rig.processor.cutoff));
    auto* viewer = dynamic_cast<ModLinkViewer*> (made.get());
    ASSERT_NE (viewer, nullptr);
    EXPECT_TRUE (viewer->isParamCentric());
    // The factory is static and outlasts this test, so it is emptied again for the tests that
    // follow.
    QM_Slider::linkViewerFactory = nullptr;
}
