// The modulation strip and its tiles: one tile per modulator, the add button, selection and
// pinning with their widths, the tiles' buttons and drawing, and the strip in the editor frame.

#include "ModEditorRig.h"

#include "editor/AP_Editor.h"
#include "modulation/ADSR_GenGraph.h"
#include "modulation/AudioModUI.h"
#include "modulation/AutoModUI.h"
#include "modulation/CurveModUI.h"
#include "modulation/EnvelopeModUIs.h"
#include "modulation/MetaModPanel.h"
#include "modulation/MidiMod.h"
#include "modulation/MidiModPanel.h"
#include "modulation/SeqModUI.h"
#include "modulation/WaveGenModUI.h"
#include "ui/QM_Slider.h"

using namespace modtest;

namespace
{
    /** Lets the tiles' glides (a third of a second) finish; a loaded machine may stretch them. */
    void settle (int ms = 450)
    {
        testhelpers::pumpMessages (ms);
        testhelpers::pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 3000);
    }

    /** Tile bounds once every move has finished. */
    juce::Array<juce::Rectangle<int>> tileBounds (ModRow& row)
    {
        juce::Array<juce::Rectangle<int>> bounds;

        for (int i = 0; i < row.getNumTiles(); ++i)
            bounds.add (row.getTile (i)->getBounds());

        return bounds;
    }

    struct UidProcessor : public ParamTestProcessor
    {
        UidProcessor() { pluginUid = 33; }
    };
}

TEST (ModulationStrip, ANewProcessorShowsOneBlankTileAndTwoMetaKnobs)
{
    StripRig rig;
    ASSERT_EQ (rig.row->getNumTiles(), 1);
    EXPECT_NE (dynamic_cast<BlankModUI*> (rig.row->getTile (0)->getEditor()), nullptr);

    auto& meta = rig.row->getMetaPanel();
    EXPECT_EQ (rig.processor.getNumMetaMods(), 2);
    ASSERT_EQ (meta.getNumKnobs(), 2);
    EXPECT_EQ (meta.getKnob (0)->getName(), "Meta 1");
    EXPECT_EQ (meta.getKnob (1)->getName(), "Meta 2");
    EXPECT_TRUE (meta.getKnob (1)->alwaysKnob);
    EXPECT_TRUE (meta.isVisible());
    EXPECT_EQ (meta.getBounds(), juce::Rectangle<int> (0, 0, 120, 150));
    EXPECT_FALSE (rig.row->getMidiPanel().isVisible());
    EXPECT_EQ (rig.row->getViewport().getBounds(), juce::Rectangle<int> (124, 0, 900 - 120 - 8, 150));

    // Some products start with four.
    juce::Component parent;
    UidProcessor other;
    ModRow row (&other);
    testhelpers::pumpMessages (30);
    EXPECT_EQ (other.getNumMetaMods(), 4);
    EXPECT_EQ (row.getMetaPanel().getNumKnobs(), 4);
}

TEST (ModulationStrip, PlusAddsABlankModulatorWhoseTileAppearsInPlace)
{
    StripRig rig;
    clickButton (rig.row->getAddButton());
    EXPECT_EQ (rig.processor.getNumMainMods(), 2);
    EXPECT_EQ (rig.processor.getMainMod (1)->getType(), AutoMod::MOD);

    testhelpers::pumpMessages (20);
    ASSERT_EQ (rig.row->getNumTiles(), 2);

    // The new tile is put in place at once; the others glide to theirs.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    EXPECT_FALSE (animator.isAnimating (rig.row->getTile (1)));
    settle();

    // Both new tiles start pinned, so wide; the row is centred in the viewport (772 wide).
    const int V = 772, S = 2 * (250 + 2) + 20, x = V / 2 - S / 2;
    const auto bounds = tileBounds (*rig.row);
    EXPECT_EQ (bounds[0], juce::Rectangle<int> (x, 0, 250, 150));
    EXPECT_EQ (bounds[1], juce::Rectangle<int> (x + 252, 0, 250, 150));
    EXPECT_EQ (rig.row->getAddButton().getBounds(), juce::Rectangle<int> (x + 504, 0, 20, 150));
    EXPECT_TRUE (rig.row->getTile (1)->isPinned());
}

TEST (ModulationStrip, SelectingAndPinningDecideWhichTilesAreWide)
{
    StripRig rig;
    rig.processor.setModType (0, AutoMod::LFO);
    rig.processor.addMod (AutoMod::SEQ);
    testhelpers::pumpMessages (30);
    auto* first = rig.row->getTile (0);
    auto* second = rig.row->getTile (1);

    for (auto* tile : { first, second })
        clickButton (tile->getPinButton());

    settle();
    EXPECT_EQ (first->getWidth(), 100);
    EXPECT_EQ (second->getWidth(), 100);

    // A press anywhere on a tile, its panel included, selects its modulator and widens it.
    pressAsUser (*second->getEditor(), { 10.0f, 10.0f });
    EXPECT_EQ (rig.shared->getActiveMod(), second->getMod());
    // The widening is animated: watched from the press until the tile is wide, not read once after
    // a fixed wait, which a loaded machine can outlast.
    bool animated = false;
    testhelpers::pumpUntil ([&]
    {
        animated = animated || juce::Desktop::getInstance().getAnimator().isAnimating (second);
        return animated || second->getWidth() == 250;
    });
    EXPECT_TRUE (animated);
    settle();
    EXPECT_EQ (second->getWidth(), 250);
    EXPECT_EQ (first->getWidth(), 100);

    pressAsUser (*first, { 50.0f, 140.0f });
    settle();
    EXPECT_EQ (first->getWidth(), 250);
    EXPECT_EQ (second->getWidth(), 100);

    // Pinning keeps a tile wide without the selection; unpinning the selected one drops it.
    clickButton (second->getPinButton());
    settle();
    EXPECT_EQ (second->getWidth(), 250);

    clickButton (first->getPinButton());
    clickButton (first->getPinButton());
    EXPECT_EQ (rig.shared->getActiveMod(), nullptr);
    settle();
    EXPECT_EQ (first->getWidth(), 100);
}

TEST (ModulationStrip, TilesFollowTheListWithoutMidiModulators)
{
    StripRig rig;

    for (int type : { (int) AutoMod::LFO, (int) AutoMod::ADSR, (int) AutoMod::SEQ })
        rig.processor.addMod (type);

    rig.processor.setModType (1, AutoMod::MIDI);
    testhelpers::pumpMessages (30);

    // The MIDI modulator goes last and gets no tile.
    ASSERT_EQ (rig.processor.getNumMainMods(), 4);
    EXPECT_EQ (rig.processor.getMainMod (3)->getType(), AutoMod::MIDI);
    EXPECT_EQ (rig.row->getNumTiles(), 3);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (rig.row->getTile (i)->getMod(), rig.processor.getMainMod (i)) << i;

    EXPECT_FALSE (rig.row->needsRebuild());

    // Removing modulators removes the surplus tiles from the end.
    rig.processor.removeMod (0);
    rig.processor.removeMod (0);
    testhelpers::pumpMessages (30);
    EXPECT_EQ (rig.row->getNumTiles(), 1);
    EXPECT_EQ (rig.row->getTile (0)->getMod(), rig.processor.getMainMod (0));
}

TEST (ModulationStrip, TheCheckCatchesListsChangedWithoutAMessage)
{
    StripRig rig;
    ASSERT_FALSE (rig.row->needsRebuild());

    {
        const juce::ScopedLock a (rig.processor.mainMods.lock), b (rig.processor.mainStates.lock);
        rig.processor.mainMods.array.add (AutoMod::createOfType (AutoMod::CURVE).get());
        InternalPlugin::syncModStates (rig.processor.mainStates, rig.processor.mainMods);
    }

    EXPECT_TRUE (rig.row->needsRebuild());
    rig.row->timerCallback();
    EXPECT_EQ (rig.row->getNumTiles(), 2);
    EXPECT_NE (dynamic_cast<CurveModUI*> (rig.row->getTile (1)->getEditor()), nullptr);
    EXPECT_FALSE (rig.row->needsRebuild());
}

TEST (ModulationStrip, ManyTilesScrollFromTheLeftAndLeaveRoomForTheScrollBar)
{
    StripRig rig;

    for (int i = 0; i < 4; ++i)
        rig.processor.addMod (AutoMod::LFO);

    testhelpers::pumpMessages (30);
    settle();
    ASSERT_EQ (rig.row->getNumTiles(), 5);

    const int h = 150 - rig.row->getViewport().getScrollBarThickness();
    EXPECT_EQ (rig.row->getTile (0)->getBounds(), juce::Rectangle<int> (0, 0, 250, h));
    EXPECT_EQ (rig.row->getTile (4)->getBounds(), juce::Rectangle<int> (4 * 252, 0, 250, h));
    EXPECT_EQ (rig.row->getContent().getWidth(), 5 * 252 + 20);
}

TEST (ModulationStrip, EachKindShowsItsOwnPanel)
{
    StripRig rig;

    struct Case { int type; std::function<bool (juce::Component*)> is; };
    const Case cases[] = {
        { AutoMod::LFO,   [] (juce::Component* c) { return dynamic_cast<WaveGenModUI*> (c) != nullptr; } },
        { AutoMod::ENV,   [] (juce::Component* c) { return dynamic_cast<EnvFollModUI*> (c) != nullptr; } },
        { AutoMod::ADSR,  [] (juce::Component* c) { return dynamic_cast<ADSRModUI*> (c) != nullptr; } },
        { AutoMod::SEQ,   [] (juce::Component* c) { return dynamic_cast<SeqModUI*> (c) != nullptr; } },
        { AutoMod::CURVE, [] (juce::Component* c) { return dynamic_cast<CurveModUI*> (c) != nullptr; } },
        { AutoMod::AUDIO, [] (juce::Component* c) { return dynamic_cast<AudioModUI*> (c) != nullptr; } },
        { AutoMod::MOD,   [] (juce::Component* c) { return dynamic_cast<BlankModUI*> (c) != nullptr; } },
    };

    for (const auto& c : cases)
    {
        rig.processor.setModType (0, c.type);
        testhelpers::pumpMessages (20);
        auto* tile = rig.row->getTile (0);
        ASSERT_NE (tile, nullptr);
        EXPECT_EQ (tile->getMod(), rig.processor.getMainMod (0)) << c.type;
        EXPECT_TRUE (c.is (tile->getEditor())) << c.type;
        EXPECT_EQ (tile->getEditor()->getBounds(), juce::Rectangle<int> (4, 22, 242, 126)) << c.type;
        EXPECT_TRUE (tile->getEditor()->isVisible()) << c.type;
    }

    // META and MIDI modulators are shown by the strip's panels, not by panels of their own.
    std::unique_ptr<juce::Component> none (AutoMod::createOfType (AutoMod::META)->createEditor());
    EXPECT_EQ (none, nullptr);
    MidiMod::Ptr midi (new MidiMod());
    EXPECT_EQ (midi->createEditor(), nullptr);
}

TEST (ModulationStrip, TheBlankPanelsButtonsTurnTheModulatorIntoAKind)
{
    StripRig rig;
    auto* blank = dynamic_cast<BlankModUI*> (rig.row->getTile (0)->getEditor());
    ASSERT_NE (blank, nullptr);

    const juce::StringArray texts { "adsr", "lfo", "Audio", "env fol", "Seq", "Curve" };
    const int types[] = { AutoMod::ADSR, AutoMod::LFO, AutoMod::AUDIO, AutoMod::ENV, AutoMod::SEQ, AutoMod::CURVE };

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (blank->getButton (i)->getButtonText(), texts[i]);
        EXPECT_EQ (blank->getButton (i)->newType, types[i]);
    }

    // "env fol" and "Curve" draw the same icon.
    EXPECT_EQ (blank->getButton (3)->icon.toString(), blank->getButton (5)->icon.toString());
    EXPECT_FALSE (blank->getButton (3)->icon.isEmpty());

    // Six buttons in two rows of three, centred.
    EXPECT_EQ (BlankModUI::getButtonBounds (0, 242, 128), juce::Rectangle<int> (24, 0, 62, 62));
    EXPECT_EQ (BlankModUI::getButtonBounds (5, 242, 128), juce::Rectangle<int> (24 + 2 * 66, 66, 62, 62));
    EXPECT_EQ (blank->getButton (4)->getBounds(), BlankModUI::getButtonBounds (4, blank->getWidth(), blank->getHeight()));

    clickButton (*blank->getButton (1));
    EXPECT_EQ (rig.processor.getMainMod (0)->getType(), AutoMod::LFO);
    testhelpers::pumpMessages (20);
    EXPECT_NE (dynamic_cast<WaveGenModUI*> (rig.row->getTile (0)->getEditor()), nullptr);

    // Outside a strip the buttons do nothing.
    BlankModUI loose (AutoMod::createOfType (AutoMod::MOD));
    EXPECT_FALSE (loose.changeType (AutoMod::SEQ));
}

TEST (ModulationStrip, ATypedModulatorIsClearedInTwoStepsAndABlankOneRemoved)
{
    StripRig rig;
    rig.processor.setModType (0, AutoMod::ADSR);
    rig.processor.addMod (AutoMod::LFO);
    testhelpers::pumpMessages (30);
    auto* tile = rig.row->getTile (0);
    auto* adsr = tile->getMod();

    // An enabled, typed modulator shows link, show-links and pin but never the clear button.
    tile->updateButtons (true);
    EXPECT_TRUE (tile->getLinkButton().isVisible());
    EXPECT_TRUE (tile->getShowLinksButton().isVisible());
    EXPECT_FALSE (tile->getClearButton().isVisible());

    // Disabling it shows the clear button in the link button's place.
    clickButton (tile->getEnableButton());
    EXPECT_FALSE (adsr->enabled.load());
    tile->updateButtons (true);
    EXPECT_TRUE (tile->getClearButton().isVisible());
    EXPECT_FALSE (tile->getLinkButton().isVisible());
    EXPECT_EQ (tile->getClearButton().getBounds(), tile->getLinkButton().getBounds());

    // Clearing makes it blank in place.
    clickButton (tile->getClearButton());
    EXPECT_EQ (rig.processor.getNumMainMods(), 2);
    EXPECT_EQ (rig.processor.getMainMod (0)->getType(), AutoMod::MOD);
    EXPECT_EQ (tile->getMod()->getDisplayName(), "MOD");
    EXPECT_NE (dynamic_cast<BlankModUI*> (tile->getEditor()), nullptr);

    // Clearing a blank one removes it; its tile goes with the next rebuild.
    clickButton (tile->getClearButton());
    EXPECT_EQ (rig.processor.getNumMainMods(), 1);
    testhelpers::pumpMessages (30);
    EXPECT_EQ (rig.row->getNumTiles(), 1);
    EXPECT_EQ (rig.row->getTile (0)->getMod()->getType(), AutoMod::LFO);
}

TEST (ModulationStrip, ButtonsFadeWhenTheMouseLeavesExceptAnArmedLink)
{
    StripRig rig;
    rig.processor.setModType (0, AutoMod::LFO);
    testhelpers::pumpMessages (30);
    auto* tile = rig.row->getTile (0);

    tile->updateButtons (true);

    for (auto* b : { &tile->getEnableButton(), &tile->getLinkButton(), &tile->getPinButton(), &tile->getShowLinksButton() })
    {
        EXPECT_TRUE (b->isVisible());
        EXPECT_FLOAT_EQ (b->getAlpha(), 1.0f);
    }

    clickButton (tile->getLinkButton());
    tile->updateButtons (false);
    settle (600);

    EXPECT_FALSE (tile->getEnableButton().isVisible());
    EXPECT_FALSE (tile->getPinButton().isVisible());
    EXPECT_FALSE (tile->getShowLinksButton().isVisible());
    EXPECT_TRUE (tile->getLinkButton().isVisible());

    // Another modulator taking the selection releases this tile's link button.
    rig.shared->setActiveMod (rig.processor.getMetaMod (0));
    tile->updateButtons (false);
    settle (600);
    EXPECT_FALSE (tile->getLinkButton().getToggleState());
    EXPECT_FALSE (tile->getLinkButton().isVisible());
}

TEST (ModulationStrip, ANarrowTileDrawsItsModulatorsRecentOutput)
{
    MasterRig rig;
    rig.processor.setModType (0, AutoMod::LFO);
    auto mod = AutoMod::Ptr (rig.processor.getMainMod (0));
    ModRow::ModContainer tile (mod);

    // Unpinned, not selected: narrow, with the history line.
    clickButton (tile.getPinButton());
    tile.setSize (100, 150);
    ASSERT_FALSE (tile.isOpen());
    EXPECT_FALSE (tile.getEditor()->isVisible());

    // A constant 0 is a flat line across the middle of the graph area.
    const auto flat = tile.makeHistoryPath();
    ASSERT_FALSE (flat.isEmpty());
    const auto b = flat.getBounds();
    EXPECT_FLOAT_EQ (b.getX(), 4.0f);
    EXPECT_FLOAT_EQ (b.getWidth(), 92.0f);
    EXPECT_FLOAT_EQ (b.getY(), 69.0f);
    EXPECT_FLOAT_EQ (b.getHeight(), 67.0f);

    // A disabled modulator draws none.
    mod->enabled = false;
    EXPECT_TRUE (tile.makeHistoryPath().isEmpty());

    // Tiles lower than 15 or narrower than 40 pixels paint nothing.
    for (auto size : { juce::Point<int> (100, 14), juce::Point<int> (39, 150) })
    {
        tile.setSize (size.x, size.y);
        const auto image = controltest::snapshot (tile);
        juce::Image empty (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);

        // The buttons are hidden children here: the tile's own paint is all there is.
        for (int i = 0; i < tile.getNumChildComponents(); ++i)
            tile.getChildComponent (i)->setVisible (false);

        EXPECT_EQ (controltest::pixelsDiffering (controltest::snapshot (tile), empty), 0) << size.x << "x" << size.y;
    }
}

TEST (ModulationStrip, TheMasterEditorCarriesTheStripUnderItsPage)
{
    MasterRig rig;
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor.createEditor());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    ASSERT_NE (frame->getModRow(), nullptr);
    EXPECT_EQ (frame->getModRow()->getProcessor(), &rig.processor);

    // Under the page, as wide as it, inside the frame's layout (which grows to hold it).
    auto* page = frame->getPage();
    EXPECT_EQ (frame->getModRow()->getParentComponent(), &frame->getLayout());
    EXPECT_EQ (frame->getModRow()->getBounds(), juce::Rectangle<int> (4, page->getBottom() + AP_Layout::stripGap, page->getWidth(), 150));
    EXPECT_EQ (frame->getLayout().getHeight(), frame->getModRow()->getBottom() + 4);

    testhelpers::pumpMessages (30);
    EXPECT_EQ (frame->getModRow()->getNumTiles(), 1);

    // Internal processors (not master) have no strip.
    TestProcessor inner;
    std::unique_ptr<juce::AudioProcessorEditor> innerEditor (inner.createEditor());
    EXPECT_EQ (dynamic_cast<AP_Editor*> (innerEditor.get())->getModRow(), nullptr);
}
