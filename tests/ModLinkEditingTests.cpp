// Making, re-arming and removing links: the press rule, link mode through the strip's tiles and
// panels as a user drives them, and the links moving parameters while audio runs.

#include "ModEditorRig.h"

#include "modulation/MetaModPanel.h"
#include "modulation/WaveGenMod.h"
#include "ui/QM_Slider.h"

#include <cmath>

using namespace modtest;
using controltest::left;

namespace
{
    constexpr int shift = juce::ModifierKeys::shiftModifier;
    constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
    constexpr int alt = juce::ModifierKeys::altModifier;

    /** Parameter controls of the processor in a panel of their own, outside the strip. */
    struct ControlsRig
    {
        explicit ControlsRig (ParamTestProcessor& p)
        {
            for (auto* param : { p.cutoff, p.drive, p.thru, p.gain.get() })
            {
                auto* s = sliders.add (new QM_Slider (param));
                panel.addAndMakeVisible (s);
                s->setBounds (sliders.size() * 70, 0, 60, 60);
            }

            panel.setSize (400, 60);
        }

        QM_Slider& operator[] (int i)      { return *sliders[i]; }

        juce::Component panel;
        juce::OwnedArray<QM_Slider> sliders;
    };
}

//==============================================================================
TEST (LinkEditing, ThePressRuleLinksResetsRearmsAndRemoves)
{
    struct Case { const char* name; bool linked; float existing; int mods; LinkEdit result; bool kept; float amount; int count; };
    const float notANumber = std::numeric_limits<float>::quiet_NaN();

    const Case cases[] = {
        { "plain, no link",         false, 0.0f,       0,     LinkEdit::linked,  true,  0.5f, 1 },
        { "plain, linked at 0.8",   true,  0.8f,       0,     LinkEdit::reset,   true,  0.5f, 1 },
        { "plain, linked at 0",     true,  0.0f,       0,     LinkEdit::reset,   true,  0.5f, 1 },
        { "shift, no link",         false, 0.0f,       shift, LinkEdit::linked,  true,  0.5f, 1 },
        { "shift, linked at 0.8",   true,  0.8f,       shift, LinkEdit::removed, false, 0.0f, 0 },
        { "ctrl, linked at -0.3",   true,  -0.3f,      ctrl,  LinkEdit::removed, false, 0.0f, 0 },
        { "alt, linked at 0",       true,  0.0f,       alt,   LinkEdit::rearmed, true,  0.5f, 1 },
        { "shift, linked at NaN",   true,  notANumber, shift, LinkEdit::removed, false, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        ParamTestProcessor p;
        auto mod = p.addMod (AutoMod::LFO);
        auto* vo = p.cutoff->getValueObject();

        if (c.linked)
        {
            mod->addLink (p.cutoff, c.existing);
            vo->numModLinks = 1;
        }

        EXPECT_EQ (toggleModLink (p.cutoff, mod.get(), juce::ModifierKeys (c.mods)), c.result) << c.name;
        EXPECT_EQ (vo->numModLinks, c.count) << c.name;

        if (c.kept)
            EXPECT_FLOAT_EQ (linkAmount (*mod, *p.cutoff), c.amount) << c.name;
        else
            EXPECT_EQ (mod->findLink (vo), -1) << c.name;

        EXPECT_LE (mod->getLinks().size(), 1) << c.name;
    }
}

TEST (LinkEditing, ShiftPressesToggleAndTheCountFollowsTheLinks)
{
    ParamTestProcessor p;
    auto mod = p.addMod (AutoMod::LFO);
    auto* vo = p.drive->getValueObject();

    // Re-arming a link set to 0 must not count it twice: after it is removed again, the
    // parameter shows no link.
    const std::pair<int, int> steps[] = { { shift, 1 }, { shift, 0 }, { shift, 1 } };

    for (const auto& [mods, expected] : steps)
    {
        toggleModLink (p.drive, mod.get(), juce::ModifierKeys (mods));
        EXPECT_EQ (vo->numModLinks, expected);
    }

    mod->setLinkScalar (0, 0.0f);
    EXPECT_EQ (toggleModLink (p.drive, mod.get(), juce::ModifierKeys (shift)), LinkEdit::rearmed);
    EXPECT_EQ (vo->numModLinks, 1);
    EXPECT_EQ (toggleModLink (p.drive, mod.get(), juce::ModifierKeys (shift)), LinkEdit::removed);
    EXPECT_EQ (vo->numModLinks, 0);
    EXPECT_FALSE (vo->hasModLinks());
}

TEST (LinkEditing, AControlSharingTheMastersValueLinksTheMaster)
{
    MasterRig rig;
    auto mod = rig.processor.addMod (AutoMod::LFO);

    // A control elsewhere (a sample player's page, say) sharing the master's "Drive".
    MidiParam copy ("Drive copy", rig.processor.drive);
    ASSERT_EQ (copy.getValueObject(), rig.processor.drive->getValueObject());

    EXPECT_EQ (toggleModLink (&copy, mod.get()), LinkEdit::linked);
    ASSERT_EQ (mod->getLinks().size(), 1);
    EXPECT_EQ (mod->getLinks()[0].target.get(), rig.processor.drive);
    EXPECT_TRUE (mod->hasLinkTo (&copy));
}

TEST (LinkEditing, AudioRateModulatorsOnlyTakeParametersWithPerSampleValues)
{
    ParamTestProcessor p;
    auto audio = p.addMod (AutoMod::AUDIO);
    auto lfo = p.addMod (AutoMod::LFO);

    EXPECT_FALSE (canLinkTo (*audio, *p.cutoff));
    EXPECT_TRUE (canLinkTo (*audio, p.inNode.volume));
    EXPECT_TRUE (canLinkTo (*lfo, *p.cutoff));
}

//==============================================================================
TEST (LinkMode, ATilesLinkButtonThenAPressLinksAtHalfAndTheLfoMovesTheParameter)
{
    StripRig rig;
    ControlsRig controls (rig.processor);
    rig.processor.setModType (0, AutoMod::LFO);
    testhelpers::pumpMessages (30);

    auto* tile = rig.row->getTile (0);
    ASSERT_NE (tile, nullptr);
    auto* lfo = dynamic_cast<WaveGenMod*> (tile->getMod());
    ASSERT_NE (lfo, nullptr);
    lfo->getAmpParam()->setValueInUnits (100.0f);

    clickButton (tile->getLinkButton());
    EXPECT_TRUE (rig.shared->linkMode);
    EXPECT_EQ (rig.shared->getActiveMod(), lfo);
    EXPECT_EQ (rig.shared->linkColour, lfo->colour);

    // The control itself does nothing in link mode: the press only links.
    const float before = rig.processor.drive->getNormalisedValue();
    pressCentre (controls[1]);

    EXPECT_FLOAT_EQ (linkAmount (*lfo, *rig.processor.drive), 0.5f);
    EXPECT_EQ (rig.processor.drive->getValueObject()->numModLinks, 1);
    EXPECT_FALSE (rig.shared->linkMode);
    EXPECT_FALSE (rig.processor.drive->isInGesture());

    // Audio runs: "Drive" follows the LFO's last value at half its amount, block by block.
    for (int block = 0; block < 20; ++block)
    {
        rig.runBlocks (1);
        const float expected = lfo->getLastValue() * 0.5f;
        ASSERT_NEAR (rig.processor.drive->getModulationAmount(), expected, 1.0e-5f) << block;
        ASSERT_NEAR (rig.processor.drive->getNormalisedValue(), juce::jlimit (0.0f, 1.0f, before + expected), 1.0e-4f) << block;
    }

    EXPECT_GT (std::abs (rig.processor.drive->getModulationAmount()), 0.0f);
}

TEST (LinkMode, TheMetaKnobLinksItsParameterAndTheKnobMovesIt)
{
    StripRig rig;
    ControlsRig controls (rig.processor);
    auto& meta = rig.row->getMetaPanel();
    ASSERT_EQ (meta.getNumKnobs(), 2);

    // Pressing a knob selects it and shows its link button; the button arms link mode.
    pressCentre (*meta.getKnob (1));
    EXPECT_EQ (meta.selectedKnob, 1);
    EXPECT_EQ (rig.shared->getActiveMod(), meta.getKnobMod (1));
    EXPECT_TRUE (meta.getLinkButton().isVisible());

    clickButton (meta.getLinkButton());
    ASSERT_TRUE (rig.shared->linkMode);

    pressCentre (controls[0]);
    EXPECT_FLOAT_EQ (linkAmount (*meta.getKnobMod (1), *rig.processor.cutoff), 0.5f);
    EXPECT_FALSE (rig.shared->linkMode);
    EXPECT_EQ (rig.shared->getActiveMod(), nullptr);
    EXPECT_FALSE (meta.getLinkButton().getToggleState());

    // The knob at 80 % moves "Cutoff" by 0.8 x 0.5 of its range, from where it stands.
    const float base = rig.processor.cutoff->getNormalisedValue();
    meta.getKnobMod (1)->getMetaParam()->setValueInUnits (80.0f);
    rig.runBlocks (3);
    EXPECT_NEAR (rig.processor.cutoff->getModulationAmount(), 0.4f, 1.0e-5f);
    EXPECT_NEAR (rig.processor.cutoff->getNormalisedValue(), juce::jmin (1.0f, base + 0.4f), 1.0e-4f);
}

TEST (LinkMode, ModifiersKeepLinkModeOnAndAPlainPressEndsIt)
{
    StripRig rig;
    ControlsRig controls (rig.processor);
    rig.processor.setModType (0, AutoMod::LFO);
    testhelpers::pumpMessages (30);
    auto* tile = rig.row->getTile (0);
    auto* lfo = tile->getMod();

    clickButton (tile->getLinkButton());

    for (int i = 0; i < 3; ++i)
    {
        pressCentre (controls[i], left (shift));
        EXPECT_TRUE (rig.shared->linkMode) << i;
    }

    pressCentre (controls[3]);
    EXPECT_FALSE (rig.shared->linkMode);
    EXPECT_EQ (lfo->getLinks().size(), 4);

    // A plain press on a linked control resets it to 50 % and keeps it; shift removes it.
    lfo->setLinkScalar (lfo->findLink (rig.processor.cutoff->getValueObject()), 0.9f);
    clickButton (tile->getLinkButton());
    pressCentre (controls[0]);
    EXPECT_FLOAT_EQ (linkAmount (*lfo, *rig.processor.cutoff), 0.5f);

    clickButton (tile->getLinkButton());
    pressCentre (controls[0], left (shift));
    EXPECT_TRUE (std::isnan (linkAmount (*lfo, *rig.processor.cutoff)));
    EXPECT_EQ (rig.processor.cutoff->getValueObject()->numModLinks, 0);
    EXPECT_EQ (lfo->getLinks().size(), 3);
}

TEST (LinkMode, AnAudioModulatorSkipsControlsWithoutPerSampleValues)
{
    StripRig rig;
    ControlsRig controls (rig.processor);
    rig.processor.setModType (0, AutoMod::AUDIO);
    testhelpers::pumpMessages (30);
    auto* tile = rig.row->getTile (0);
    auto* audio = tile->getMod();

    clickButton (tile->getLinkButton());
    pressCentre (controls[0]);
    EXPECT_TRUE (audio->getLinks().isEmpty());
    EXPECT_TRUE (rig.shared->linkMode);

    // The input strip's volume takes per-sample values: that one links.
    QM_Slider volume (&rig.processor.inNode.volume);
    controls.panel.addAndMakeVisible (volume);
    volume.setBounds (0, 0, 60, 60);
    pressCentre (volume);
    EXPECT_FLOAT_EQ (linkAmount (*audio, rig.processor.inNode.volume), 0.5f);
    EXPECT_FALSE (rig.shared->linkMode);
}

TEST (LinkMode, PressesElsewhereNeitherLinkNorEndIt)
{
    StripRig rig;
    ControlsRig controls (rig.processor);
    rig.processor.setModType (0, AutoMod::LFO);
    rig.processor.addMod (AutoMod::SEQ);
    testhelpers::pumpMessages (40);
    ASSERT_EQ (rig.row->getNumTiles(), 2);

    auto* first = rig.row->getTile (0);
    auto* second = rig.row->getTile (1);
    clickButton (first->getLinkButton());

    // The panel background is no control.
    pressCentre (controls.panel);
    EXPECT_TRUE (rig.shared->linkMode);
    EXPECT_TRUE (first->getMod()->getLinks().isEmpty());

    // A press on another tile's background selects that modulator; link mode stays on and the
    // next press links the newly selected one.
    pressAsUser (*second, { 50.0f, 140.0f });
    EXPECT_EQ (rig.shared->getActiveMod(), second->getMod());
    EXPECT_TRUE (rig.shared->linkMode);

    pressCentre (controls[1]);
    EXPECT_TRUE (first->getMod()->getLinks().isEmpty());
    EXPECT_FLOAT_EQ (linkAmount (*second->getMod(), *rig.processor.drive), 0.5f);
}

TEST (LinkMode, ArmedMetaKnobLinksAnotherKnobsParameter)
{
    StripRig rig;
    auto& meta = rig.row->getMetaPanel();
    pressCentre (*meta.getKnob (0));
    clickButton (meta.getLinkButton());

    // Pressing its own knob only selects it: no knob is linked to itself.
    pressCentre (*meta.getKnob (0));
    EXPECT_TRUE (meta.getKnobMod (0)->getLinks().isEmpty());
    EXPECT_TRUE (rig.shared->linkMode);

    pressCentre (*meta.getKnob (1));
    EXPECT_EQ (meta.selectedKnob, 1);
    EXPECT_FLOAT_EQ (linkAmount (*meta.getKnobMod (0), *meta.getKnobMod (1)->getMetaParam()), 0.5f);
    EXPECT_FALSE (rig.shared->linkMode);
}

TEST (LinkMode, PressesComeFromTheStripsWindowAndFromEveryWindowOnlyWhileNeeded)
{
    // Listening on the whole desktop keeps JUCE polling the pointer: only link mode and a
    // collapsed panel (which opens at a press anywhere) need presses from other windows.
    StripRig rig;
    ControlsRig controls (rig.processor);
    rig.processor.setModType (0, AutoMod::LFO);
    testhelpers::pumpMessages (30);

    EXPECT_TRUE (LinkModeListener::isListeningOn (rig.parent));
    EXPECT_FALSE (LinkModeListener::isListeningOnDesktop());

    auto* tile = rig.row->getTile (0);
    ASSERT_NE (tile, nullptr);
    clickButton (tile->getLinkButton());
    ASSERT_TRUE (rig.shared->linkMode);
    EXPECT_TRUE (LinkModeListener::isListeningOnDesktop()) << "link mode links controls in any window";

    pressCentre (controls[1]);
    ASSERT_FALSE (rig.shared->linkMode);
    EXPECT_FALSE (LinkModeListener::isListeningOnDesktop());

    auto& meta = rig.row->getMetaPanel();
    clickButton (meta.getCollapseButton());
    EXPECT_TRUE (LinkModeListener::isListeningOnDesktop()) << "a collapsed panel";
    clickButton (meta.getCollapseButton());
    EXPECT_FALSE (LinkModeListener::isListeningOnDesktop());

    // The strip moved to another window: presses are taken from there.
    juce::Component otherWindow;
    otherWindow.setSize (900, 160);
    otherWindow.addAndMakeVisible (*rig.row);
    testhelpers::pumpMessages (5);
    EXPECT_TRUE (LinkModeListener::isListeningOn (otherWindow));
    EXPECT_FALSE (LinkModeListener::isListeningOn (rig.parent));

    // Gone with the strip: nothing of the router is left behind.
    rig.row = nullptr;
    EXPECT_FALSE (LinkModeListener::isListeningOn (otherWindow));
    EXPECT_FALSE (LinkModeListener::isListeningOnDesktop());
}
