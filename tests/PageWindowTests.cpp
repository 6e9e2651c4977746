// The pages the product page opens in windows of their own: the selected sampler's tabbed pages
// from "EDIT" on the sampler panel, the Thru and Beats equalisers from the MIX mode's band gains,
// and an effect row's save form. Openers and tabs are pressed with JUCE mouse events; a window is
// closed by a press on its Screen's dark area, and goes by itself when its player or equaliser
// goes.

#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "GalleryOutput.h"
#include "NoticeRecorder.h"
#include "PlayerRig.h"
#include "PresetFolders.h"
#include "StandInPlugin.h"

#include "editor/AudioNodeUI.h"
#include "editor/CueControlUI.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/MultiBandEQ_UI.h"
#include "editor/SamplePlayerUI.h"
#include "editor/SamplerControls.h"
#include "editor/Screen.h"
#include "editor/SyncControl.h"
#include "effects/EffectChainEditor.h"
#include "effects/EffectPanel.h"
#include "effects/EffectRowUI.h"
#include "effects/PluginEffect.h"
#include "effects/TabbedChainEditor.h"
#include "browser/PresetSavePanel.h"
#include "framework/MySharedData.h"
#include "modulation/ADSR_GenGraph.h"
#include "ui/SimpleHolder.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

#include <functional>

using controltest::click;
using controltest::mouseAt;

namespace
{
    /** A press and release in the middle of a component. */
    void clickMiddle (juce::Component& c)
    {
        click (c, c.getLocalBounds().getCentre().toFloat());
        testhelpers::pumpMessages (20);
    }

    /** Whether a component and every parent up to the top one are visible (the page is not on
        a desktop here, so isShowing cannot tell). */
    bool shown (juce::Component& c)
    {
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
            if (! p->isVisible())
                return false;

        return true;
    }

    /** The Screen a window sits on (headless, a window never leaves it). */
    Screen* screenOf (SettingsWindow* window)
    {
        return window != nullptr ? dynamic_cast<Screen*> (window->getParentComponent()) : nullptr;
    }

    /** A press and release on the dark area of a window's Screen, which closes both. */
    void dismiss (SettingsWindow* window)
    {
        auto* screen = screenOf (window);
        ASSERT_NE (screen, nullptr);
        click (*screen, { 3.0f, 3.0f });
    }

    /** Paints a window as it stands (its scaled panel included) into a PNG beside the gallery's,
        for looking at. */
    void writeWindowPicture (SettingsWindow& window, const juce::String& name)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, window.getWidth()), juce::jmax (1, window.getHeight()), true);

        {
            juce::Graphics g (image);
            window.paintEntireComponent (g, false);
        }

        EXPECT_TRUE (gallery::writePng (image, name));
    }

    bool allClosed()
    {
        return testhelpers::pumpUntil ([] { return SettingsWindow::getNumOpen() == 0 && Screen::getNumOpen() == 0; }, 3000);
    }

    /** The product processor and its page, with the house look; as the program's, the master
        processor (which has the product's effect chain) when asked. */
    struct ProductRig
    {
        explicit ProductRig (bool asMaster = false)
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&style);
            processor = std::make_unique<GrooveLatheProc>();

            if (asMaster)
                processor->setAsMasterProcessor (true);

            page = std::make_unique<LatheWorks_Editor> (processor.get());
            page->setVisible (true);   // as the editor frame shows it
        }

        ~ProductRig()
        {
            page.reset();
            processor.reset();
            allClosed();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        void selectSlot (int slot)
        {
            processor->selectFingerprintSlot (slot);
            auto* wanted = processor->getPlayer (slot);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return page->samplerControls.getSamplePlayer() == wanted; }));
        }

        StyleSheet style;
        std::unique_ptr<GrooveLatheProc> processor;
        std::unique_ptr<LatheWorks_Editor> page;
    };

    TabbedChainEditor* pagesIn (SettingsWindow* window)
    {
        return window != nullptr ? dynamic_cast<TabbedChainEditor*> (window->getContent()) : nullptr;
    }

    /** Whether the page shown is the page of that tab, on that player. */
    bool showsPlayerPage (juce::Component* page, int tab, SamplePlayer& player)
    {
        switch (tab)
        {
            case SamplerControls::mixingTab:
                if (auto* strip = dynamic_cast<AudioNodeUI*> (page))
                    return strip->node == &player.outNode;
                return false;

            case SamplerControls::transportTab:
                if (auto* transport = dynamic_cast<SamplePlayerUI*> (page))
                    return transport->player.get() == &player;
                return false;

            case SamplerControls::tempoAndKeyTab:
                if (auto* sync = dynamic_cast<SyncControl*> (page))
                    return sync->player == &player && sync->tempoSlider.getParam() == player.getParam (SamplePlayer::tempoParam);
                return false;

            case SamplerControls::cuesTab:
                if (auto* cues = dynamic_cast<CueControlUI*> (page))
                    return cues->getSamplePlayer() == &player && cues->cueButtons.size() == 8
                        && cues->cueButtons[0]->getParam() == player.getParam (SamplePlayer::cue1Param);
                return false;

            case SamplerControls::effectsRackTab:
                if (auto* rack = dynamic_cast<EffectsRack*> (page))
                    return rack->referencer->getHost() == player.getEffectsHost();
                return false;

            case SamplerControls::envelopeTab:
                if (auto* envelope = dynamic_cast<ADSR_ControlUI*> (page))
                    return envelope->getMod() == &player.getEnvelope();
                return false;

            default:
                return false;
        }
    }
}

//==============================================================================
TEST (SamplerPagesWindow, EditOnTheSamplerPanelOpensTheSelectedPlayersPagesOnce)
{
    ProductRig rig;
    auto& page = *rig.page;
    auto& panel = page.samplerControls;
    auto& player = *rig.processor->getPlayer (2);

    // The button shows with the sampler panel, in BUILD, clear of the panel's other controls.
    for (auto mode : { LatheWorks_Editor::Mode::learn, LatheWorks_Editor::Mode::mix })
    {
        page.setMode (mode);
        EXPECT_FALSE (shown (panel.editButton)) << (int) mode;
    }

    page.setMode (LatheWorks_Editor::Mode::build);
    rig.selectSlot (2);
    ASSERT_TRUE (shown (panel.editButton));
    EXPECT_EQ (panel.editButton.getButtonText(), "EDIT");
    EXPECT_TRUE (panel.editButton.getTooltip().isNotEmpty());
    ASSERT_FALSE (panel.editButton.getBounds().isEmpty());
    EXPECT_TRUE (panel.getLocalBounds().contains (panel.editButton.getBounds()));

    for (juce::Component* other : { (juce::Component*) &panel.waveform, (juce::Component*) &panel.launchButton,
                                    (juce::Component*) &panel.playButton, (juce::Component*) &panel.stopButton,
                                    (juce::Component*) &panel.recButton, (juce::Component*) &panel.stackButton,
                                    (juce::Component*) &panel.envelope, (juce::Component*) &panel.playModeToggle,
                                    (juce::Component*) &panel.volumeMeter, (juce::Component*) panel.effectPanel.get(),
                                    (juce::Component*) panel.parameterSliders[SamplePlayer::speedParam] })
        EXPECT_FALSE (panel.editButton.getBounds().intersects (other->getBounds())) << other->getName();

    // A press opens the selected player's pages on "Transport", in one window on one Screen.
    player.getParam (SamplePlayer::tempoParam)->setValueInUnits (2.0f);
    clickMiddle (panel.editButton);
    ASSERT_EQ (SettingsWindow::getNumOpen(), 1);
    ASSERT_EQ (Screen::getNumOpen(), 1);

    auto* window = SettingsWindow::findOpen (&player, "Sample 3");
    ASSERT_NE (window, nullptr);
    auto* pages = pagesIn (window);
    ASSERT_NE (pages, nullptr);
    EXPECT_EQ (pages->getShownTab(), (int) SamplerControls::transportTab);
    EXPECT_TRUE (showsPlayerPage (pages->getShownPage(), SamplerControls::transportTab, player));

    // Every tab, pressed, shows its page of the same player, laid out inside the editor under the tabs.
    ASSERT_EQ (pages->tabButtons.size(), 6);
    const juce::StringArray names { "Mixing", "Transport", "Tempo & Key", "Cues", "Effects Rack", "ADSR" };

    for (int tab = 0; tab < 6; ++tab)
    {
        SCOPED_TRACE (names[tab]);
        auto* tabButton = pages->tabButtons[tab];
        EXPECT_EQ (tabButton->getButtonText(), names[tab]);
        EXPECT_TRUE (shown (*tabButton));

        clickMiddle (*tabButton);
        EXPECT_EQ (pages->getShownTab(), tab);
        EXPECT_TRUE (tabButton->getToggleState());
        EXPECT_TRUE (showsPlayerPage (pages->getShownPage(), tab, player));

        const auto shown = pages->getShownPage()->getBounds();
        EXPECT_TRUE (pages->getPageArea().contains (shown)) << shown.toString();
        EXPECT_GE (shown.getWidth(), 90);
        EXPECT_GE (shown.getHeight(), 150);
        EXPECT_EQ (pages->getBounds().getWidth(), TabbedChainEditor::editorWidth) << "the window keeps its size";
        EXPECT_EQ (SettingsWindow::getNumOpen(), 1);
    }

    // The mixing strip keeps its one-strip width and is laid out for it: its pan knob has the
    // size it has on a strip of its own.
    {
        clickMiddle (*pages->tabButtons[SamplerControls::mixingTab]);
        auto* strip = dynamic_cast<AudioNodeUI*> (pages->getShownPage());
        ASSERT_NE (strip, nullptr);
        AudioNodeUI alone (&player.outNode, "alone");
        alone.setSize (AudioNodeUI::stripWidth, strip->getHeight());
        EXPECT_EQ (strip->getWidth(), AudioNodeUI::stripWidth);
        EXPECT_EQ (strip->panKnob.getBounds(), alone.panKnob.getBounds());
        EXPECT_EQ (strip->getBounds().getCentreX(), pages->getPageArea().getCentreX());
    }

    // The tempo the player has is the one its page shows.
    clickMiddle (*pages->tabButtons[SamplerControls::tempoAndKeyTab]);
    auto* sync = dynamic_cast<SyncControl*> (pages->getShownPage());
    ASSERT_NE (sync, nullptr);
    EXPECT_FLOAT_EQ (sync->tempoSlider.getParam()->getCurrentValue(), 2.0f);

    // A second press brings the same window forward, on the tab it shows: no second window.
    clickMiddle (panel.editButton);
    EXPECT_EQ (SettingsWindow::getNumOpen(), 1);
    EXPECT_EQ (Screen::getNumOpen(), 1);
    EXPECT_EQ (SettingsWindow::findOpen (&player, "Sample 3"), window);
    EXPECT_EQ (pages->getShownTab(), (int) SamplerControls::tempoAndKeyTab);

    // Named, a tab is turned to in the open window.
    EXPECT_EQ (panel.openPlayerPages (SamplerControls::cuesTab), window);
    EXPECT_EQ (pages->getShownTab(), (int) SamplerControls::cuesTab);

    // The panel moves on to another slot; the window stays with its player, and the other
    // player's pages get a window of their own.
    rig.selectSlot (4);
    EXPECT_TRUE (showsPlayerPage (pages->getShownPage(), SamplerControls::cuesTab, player));
    clickMiddle (panel.editButton);
    EXPECT_EQ (SettingsWindow::getNumOpen(), 2);
    auto* other = SettingsWindow::findOpen (rig.processor->getPlayer (4), "Sample 5");
    ASSERT_NE (other, nullptr);
    EXPECT_TRUE (showsPlayerPage (pagesIn (other)->getShownPage(), SamplerControls::transportTab, *rig.processor->getPlayer (4)));

    // A press on the dark area closes a window and its Screen; the page is there again and
    // opens a fresh window.
    dismiss (other);
    ASSERT_TRUE (testhelpers::pumpUntil ([] { return SettingsWindow::getNumOpen() == 1 && Screen::getNumOpen() == 1; }));
    EXPECT_EQ (SettingsWindow::findOpen (rig.processor->getPlayer (4), "Sample 5"), nullptr);

    // A window whose Screen is closing is not the open one: a press right then gets a new one.
    dismiss (window);
    EXPECT_EQ (SettingsWindow::findOpen (&player, "Sample 3"), nullptr);
    ASSERT_TRUE (allClosed());

    rig.selectSlot (2);
    clickMiddle (panel.editButton);
    window = SettingsWindow::findOpen (&player, "Sample 3");
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (pagesIn (window)->getShownTab(), (int) SamplerControls::transportTab);

    // The players go with the processor: their windows first, while the pages' players are whole.
    clickMiddle (*pagesIn (window)->tabButtons[SamplerControls::envelopeTab]);
    rig.page.reset();
    rig.processor.reset();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_TRUE (allClosed());
}

TEST (SamplerPagesWindow, AWindowClosesWhenItsPlayerGoesAndItsCuesStayWithIt)
{
    StyleSheet style;
    juce::LookAndFeel::setDefaultLookAndFeel (&style);

    {
        auto rig = std::make_unique<playertest::PlayerRig> (playertest::bar, 0.5f, 0);
        playertest::PlayerRig other (playertest::bar, 0.5f, 1);

        auto panel = std::make_unique<SamplerControls> (&rig->player);
        panel->setSize (644, 179);

        auto* window = panel->openPlayerPages (SamplerControls::cuesTab);
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getTitle(), "Sample 1");
        auto* pages = pagesIn (window);
        ASSERT_NE (pages, nullptr);
        auto* cues = dynamic_cast<CueControlUI*> (pages->getShownPage());
        ASSERT_NE (cues, nullptr);

        // Another player launched (it becomes the selected and the active one): a cue page in a
        // window named after its player keeps showing that player.
        other.player.getParam (SamplePlayer::launchParam)->setNormalisedValue (1.0f, true);
        other.run();
        other.player.getParam (SamplePlayer::launchParam)->setNormalisedValue (0.0f, true);
        ASSERT_EQ (SamplePlayer::getSelected(), &other.player);
        other.player.claimActiveProcessor();
        testhelpers::pumpMessages (350);   // the page looks for the selection every 100 ms
        EXPECT_EQ (cues->getSamplePlayer(), &rig->player);

        // The envelope page (it listens to the player's envelope) shows when the player goes.
        clickMiddle (*pages->tabButtons[SamplerControls::envelopeTab]);
        ASSERT_NE (dynamic_cast<ADSR_ControlUI*> (pages->getShownPage()), nullptr);

        // A panel that reads the player's clip as it goes, as pages do when they let go of the
        // player: it goes while the clip is still there.
        struct ClipReader : juce::Component
        {
            ClipReader (SamplePlayer& p, int& out) : player (p), length (out)   { setSize (100, 100); }
            ~ClipReader() override                                              { length = player.getClip().getNumSamples(); }

            SamplePlayer& player;
            int& length;
        };

        int lengthSeenAtClose = -1;
        auto& going = rig->player;
        ASSERT_NE (Screen::showWindowOnce ("Reader", &going, [&] { return new ClipReader (going, lengthSeenAtClose); }), nullptr);
        EXPECT_EQ (SettingsWindow::getNumOpen(), 2);

        panel.reset();
        rig.reset();
        EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
        EXPECT_EQ (lengthSeenAtClose, playertest::bar);
        EXPECT_TRUE (allClosed());
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
TEST (EqualiserWindow, TheMixModesBandGainsOpenTheirEqualisersPage)
{
    ProductRig rig;
    auto& page = *rig.page;

    struct Row { juce::TextButton* button; int equaliser; int firstBandParam; const char* title; };
    const Row rows[] = { { &page.thruEqButton, 0, GrooveLatheProc::thruLoParam, "Thru EQ" },
                         { &page.beatsEqButton, 1, GrooveLatheProc::beatsLoParam, "Beats EQ" } };

    for (auto mode : { LatheWorks_Editor::Mode::learn, LatheWorks_Editor::Mode::build })
    {
        page.setMode (mode);

        for (auto& r : rows)
            EXPECT_FALSE (shown (*r.button)) << r.title << " in mode " << (int) mode;
    }

    page.setMode (LatheWorks_Editor::Mode::mix);

    for (auto& r : rows)
    {
        SCOPED_TRACE (r.title);
        auto& eq = rig.processor->getEqualiser (r.equaliser);

        // Over the four band gains it opens, as wide as they are.
        ASSERT_TRUE (shown (*r.button));
        EXPECT_TRUE (r.button->getTooltip().isNotEmpty());
        const auto low = page.parameterSliders[r.firstBandParam]->getBounds();
        const auto high = page.parameterSliders[r.firstBandParam + 3]->getBounds();
        EXPECT_LE (r.button->getBottom(), low.getY());
        EXPECT_EQ (r.button->getX(), low.getX());
        EXPECT_EQ (r.button->getRight(), high.getRight());

        clickMiddle (*r.button);
        auto* window = SettingsWindow::findOpen (&eq, r.title);
        ASSERT_NE (window, nullptr);
        auto* eqPage = dynamic_cast<MultiBandEQ_UI*> (window->getContent());
        ASSERT_NE (eqPage, nullptr);
        EXPECT_EQ (eqPage->processor, &eq);

        // Its knobs are the product's band gains of that path.
        const QM_Slider* knobs[] = { &eqPage->lowSlider, &eqPage->midSlider, &eqPage->midHiSlider, &eqPage->hiSlider };

        for (int band = 0; band < 4; ++band)
        {
            auto* productGain = rig.processor->getParam (r.firstBandParam + band);
            EXPECT_EQ (knobs[band]->getParam(), eq.getParam (MultiBandEQProcessor::lowParam + band));
            EXPECT_EQ (knobs[band]->getParam()->getValueObject(), productGain->getValueObject());
        }

        // Pressed again: the same window, no second one.
        const int open = SettingsWindow::getNumOpen();
        clickMiddle (*r.button);
        EXPECT_EQ (SettingsWindow::getNumOpen(), open);
        EXPECT_EQ (SettingsWindow::findOpen (&eq, r.title), window);
    }

    EXPECT_EQ (SettingsWindow::getNumOpen(), 2);
    EXPECT_EQ (Screen::getNumOpen(), 2);

    // Closed by a press beside it; the other stays.
    dismiss (SettingsWindow::findOpen (&rig.processor->getEqualiser (0), "Thru EQ"));
    ASSERT_TRUE (testhelpers::pumpUntil ([] { return SettingsWindow::getNumOpen() == 1 && Screen::getNumOpen() == 1; }));
    EXPECT_NE (SettingsWindow::findOpen (&rig.processor->getEqualiser (1), "Beats EQ"), nullptr);

    // The equalisers go with the processor, and their windows before them.
    rig.page.reset();
    rig.processor.reset();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_TRUE (allClosed());
}

TEST (EqualiserWindow, ClosesBeforeItsEqualiserGoes)
{
    StyleSheet style;
    juce::LookAndFeel::setDefaultLookAndFeel (&style);

    {
        auto eq = std::make_unique<MultiBandEQProcessor>();
        eq->prepareToPlay (48000.0, 256);

        auto* window = Screen::showWindowOnce ("EQ", eq.get(), [&eq] { return eq->createEditorComponent(); });
        ASSERT_NE (window, nullptr);
        ASSERT_NE (dynamic_cast<MultiBandEQ_UI*> (window->getContent()), nullptr);

        // The scope's render thread runs on the equaliser's analyser while audio flows.
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;

        for (int i = 0; i < 40; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 256; ++s)
                    block.setSample (ch, s, 0.3f * (float) std::sin (0.07 * (i * 256 + s)));

            eq->processBlock (block, midi);
            testhelpers::pumpMessages (5);
        }

        eq.reset();
        EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
        EXPECT_TRUE (allClosed());
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
    struct RowRig
    {
        RowRig()
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&style);
            auto owned = std::make_unique<ParamTestProcessor>();
            native = owned.get();
            host.getSlot (0)->getEffect()->setInstance (std::move (owned), "custom-Param Test");
            row.reset (createEffectRowUI (host.getSlot (0)));
            row->setSize (400, 100);
            row->refreshNow();
        }

        ~RowRig()
        {
            row.reset();
            allClosed();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        SettingsWindow* pressSave()
        {
            clickMiddle (row->saveButton);
            testhelpers::pumpMessages (30);
            return SettingsWindow::findOpen (native, "Save Preset");
        }

        static juce::StringArray presetFiles()
        {
            juce::StringArray files;

            for (const auto& e : juce::RangedDirectoryIterator (presetfolders::userPresets(), true, "*.fx", juce::File::findFiles))
                files.add (e.getFile().getRelativePathFrom (presetfolders::userPresets()));

            files.sort (false);
            return files;
        }

        presetfolders::EmptyPresetRoots roots;
        StyleSheet style;
        EffectsHost host { nullptr };
        ParamTestProcessor* native = nullptr;
        std::unique_ptr<EffectRowUI> row;
    };
}

TEST (EffectRowSave, TheSaveButtonAsksForTheNameAndSavesOnlyThrough)
{
    // Saving is for a signed-in user (each case runs in a process of its own).
    const auto shared = MySharedData::getInstance();
    shared->userData.setProperty ("id", 7, nullptr);

    RowRig rig;
    ASSERT_TRUE (rig.row->saveButton.isVisible()) << "a loaded slot offers saving";

    // A processor with a loaded preset: the button no longer writes over it without asking.
    const auto loaded = presetfolders::savedPreset ("Kick", 800.0f);
    const auto before = loaded.loadFileAsString();
    ASSERT_TRUE (rig.native->loadPreset ("Kick", true));
    ASSERT_TRUE (waitForLoad (*rig.native));
    ASSERT_EQ (rig.native->getCurrentPresetName(), "Kick");
    rig.native->cutoff->setValueInUnits (3000.0f);

    auto* window = rig.pressSave();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Save Preset");
    EXPECT_EQ (SettingsWindow::getNumOpen(), 1);
    ASSERT_NE (screenOf (window), nullptr);
    auto* panel = dynamic_cast<PresetSavePanel*> (window->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_FLOAT_EQ (window->getContent()->getTransform().mat00, 1.25f * juce::Desktop::getInstance().getGlobalScaleFactor());

    // Cancelled (a press beside the window): nothing written.
    testhelpers::pumpMessages (200);
    dismiss (window);
    ASSERT_TRUE (allClosed());
    EXPECT_EQ (loaded.loadFileAsString(), before);
    EXPECT_EQ (RowRig::presetFiles(), juce::StringArray ("User/Kick.fx"));

    // Saved through the form under a new name: the preset holds the processor's settings.
    window = rig.pressSave();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (rig.pressSave(), window) << "a second press brings the same form forward";
    EXPECT_EQ (SettingsWindow::getNumOpen(), 1);
    panel = dynamic_cast<PresetSavePanel*> (window->getContent());
    ASSERT_NE (panel, nullptr);
    panel->nameEditor.setText ("Row Preset", false);
    writeWindowPicture (*window, "effect-row-save-preset.png");
    clickMiddle (panel->saveButton);

    const auto saved = presetfolders::userPresets().getChildFile ("User").getChildFile ("Row Preset.fx");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return saved.existsAsFile(); }));
    EXPECT_TRUE (allClosed()) << "the form closes once saved";
    EXPECT_EQ (loaded.loadFileAsString(), before);

    ParamTestProcessor check;
    ASSERT_TRUE (check.loadPreset ("Row Preset", true));
    ASSERT_TRUE (waitForLoad (check));
    EXPECT_NEAR (check.cutoff->getCurrentValue(), 3000.0f, 1.0f);
}

TEST (EffectRowSave, AnOutsidePluginHasNoSaveForm)
{
    RowRig rig;
    auto outside = std::make_unique<StandInPlugin> ("Outside", 11, "Test-Outside-11");
    rig.host.getSlot (0)->getEffect()->setInstance (std::move (outside), "Test-Outside-11");
    rig.native = nullptr;
    rig.row->refreshNow();
    ASSERT_TRUE (rig.row->isLoaded());

    testhelpers::NoticeRecorder notices;
    rig.row->saveButton.triggerClick();
    testhelpers::pumpMessages (30);
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_EQ (Screen::getNumOpen(), 0);

    // The press is answered: the plug-in keeps its presets itself.
    EXPECT_EQ (notices.get(), juce::StringArray ("Outside keeps its presets itself: save them in its own window"));
}

//==============================================================================
namespace
{
    /** Whether the pieces stand one under another (or side by side in a band) without overlapping. */
    bool noneOverlap (const juce::Array<juce::Component*>& pieces)
    {
        for (int i = 0; i < pieces.size(); ++i)
            for (int j = i + 1; j < pieces.size(); ++j)
                if (pieces[i]->getBounds().intersects (pieces[j]->getBounds()))
                    return false;

        return true;
    }

    EffectChainEditor* chainIn (SettingsWindow* window)
    {
        return window != nullptr ? dynamic_cast<EffectChainEditor*> (window->getContent()) : nullptr;
    }

    /** Picks an entry of a slot's plug-in menu as the user would: the item of that name. */
    bool pickFromPluginMenu (PluginReferencer::Ptr slot, const juce::String& name)
    {
        auto shared = MySharedData::getInstance();
        const auto menu = createPluginMenu (*shared);

        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            if (it.getItem().text == name && it.getItem().itemID != 0)
            {
                applyPluginMenuResult (it.getItem().itemID, slot);
                return true;
            }
        }

        return false;
    }
}

TEST (EffectsChainWindow, TheMixModeAndTheSamplerPanelOpenTheWholeChainsOfTheProductAndOfAPlayer)
{
    ProductRig rig (true);
    auto& page = *rig.page;
    auto* productChain = rig.processor->getEffectsHost();
    ASSERT_NE (productChain, nullptr);

    // MIX: "Effects Chain" heads the two effect panels, clear of them and of the equaliser buttons.
    page.setMode (LatheWorks_Editor::Mode::mix);
    ASSERT_TRUE (shown (page.chainButton));
    EXPECT_TRUE (page.getLocalBounds().contains (page.chainButton.getBounds()));

    for (juce::Component* other : { (juce::Component*) &page.effectPanel1, (juce::Component*) &page.effectPanel2,
                                    (juce::Component*) &page.thruEqButton, (juce::Component*) &page.beatsEqButton })
        EXPECT_FALSE (page.chainButton.getBounds().intersects (other->getBounds())) << other->getName();

    for (auto mode : { LatheWorks_Editor::Mode::learn, LatheWorks_Editor::Mode::build })
    {
        page.setMode (mode);
        EXPECT_FALSE (shown (page.chainButton)) << (int) mode;
    }

    page.setMode (LatheWorks_Editor::Mode::mix);
    clickMiddle (page.chainButton);
    auto* window = SettingsWindow::findOpen (rig.processor.get(), LatheWorks_Editor::chainTitle);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (Screen::getNumOpen(), 1);
    auto* chain = chainIn (window);
    ASSERT_NE (chain, nullptr);
    EXPECT_EQ (chain->getHost(), productChain);

    // The product's chain: its mix tile, its controls container, then one row per slot, in order,
    // on the slots the MIX mode's panels show first.
    const auto pieces = chain->getPieces();
    ASSERT_EQ (pieces.size(), 2 + productChain->getNumSlots());
    EXPECT_NE (dynamic_cast<EffectsHost::EffectsMixUI*> (pieces[0]), nullptr);
    EXPECT_NE (dynamic_cast<ControlsContainer*> (pieces[1]), nullptr);
    const auto rows = chain->getRows();
    ASSERT_EQ (rows.size(), productChain->getNumSlots());

    for (int i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (rows[i]->slot, productChain->getSlot (i)) << i;
        EXPECT_TRUE (rows[i]->isVisible());
        EXPECT_EQ (rows[i]->getHeight(), EffectChainEditor::rowHeight);
        EXPECT_EQ (rows[i]->getWidth(), chain->getColumnWidth());
        EXPECT_LE (rows[i]->getWidth(), chain->getViewport().getMaximumVisibleWidth());
    }

    EXPECT_EQ (rows[0]->slot.get(), page.effectPanel1.getSlot());
    EXPECT_EQ (rows[1]->slot.get(), page.effectPanel2.getSlot());
    EXPECT_TRUE (noneOverlap (pieces));

    // A second press brings the same window forward.
    clickMiddle (page.chainButton);
    EXPECT_EQ (SettingsWindow::getNumOpen(), 1);
    writeWindowPicture (*window, "effects-chain-product.png");

    // Delete on a row takes the row off the window (it deletes itself); the rest close up, the
    // slot stays in the chain. The window opened again shows every row.
    juce::Component::SafePointer<EffectRowUI> removed (rows[2]);
    const auto thirdRowY = rows[2]->getY();
    EXPECT_TRUE (rows[2]->getWantsKeyboardFocus());
    rows[2]->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), rows[2]);
    testhelpers::pumpMessages (50);
    EXPECT_EQ (removed.getComponent(), nullptr);
    ASSERT_EQ (chain->getRows().size(), productChain->getNumSlots() - 1);
    EXPECT_EQ (chain->getRows()[2]->getY(), thirdRowY) << "the next row moved up";
    EXPECT_EQ (chain->getRows()[2]->slot, productChain->getSlot (3));
    EXPECT_TRUE (noneOverlap (chain->getPieces()));

    dismiss (window);
    ASSERT_TRUE (allClosed());
    clickMiddle (page.chainButton);
    window = SettingsWindow::findOpen (rig.processor.get(), LatheWorks_Editor::chainTitle);
    ASSERT_NE (chainIn (window), nullptr);
    EXPECT_EQ (chainIn (window)->getRows().size(), productChain->getNumSlots());
    dismiss (window);
    ASSERT_TRUE (allClosed());

    //==============================================================================
    // BUILD: the sampler panel's "Effects Chain" heads its effect slot and opens the selected
    // player's chain: its strip, its transport page, its controls container and a row per slot.
    page.setMode (LatheWorks_Editor::Mode::build);
    rig.selectSlot (1);
    auto& panel = page.samplerControls;
    auto& player = *rig.processor->getPlayer (1);
    ASSERT_TRUE (shown (panel.chainButton));
    EXPECT_TRUE (panel.getLocalBounds().contains (panel.chainButton.getBounds()));
    EXPECT_FALSE (panel.chainButton.getBounds().intersects (panel.effectPanel->getBounds()));
    EXPECT_FALSE (panel.chainButton.getBounds().intersects (panel.editButton.getBounds()));
    EXPECT_EQ (panel.chainButton.getX(), panel.effectPanel->getX());

    clickMiddle (panel.chainButton);
    window = SettingsWindow::findOpen (&player, SamplerControls::chainTitleFor (player));
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Sample 2 Effects");
    chain = chainIn (window);
    ASSERT_NE (chain, nullptr);
    EXPECT_EQ (chain->getHost(), player.getEffectsHost());

    const auto playerPieces = chain->getPieces();
    ASSERT_EQ (playerPieces.size(), 3 + player.getEffectsHost()->getNumSlots());
    auto* strip = dynamic_cast<SimpleHolder*> (playerPieces[0]);
    auto* transport = dynamic_cast<SimpleHolder*> (playerPieces[1]);
    ASSERT_TRUE (strip != nullptr && transport != nullptr);
    EXPECT_EQ (dynamic_cast<AudioNodeUI*> (strip->getContent())->node, &player.outNode);
    EXPECT_EQ (dynamic_cast<SamplePlayerUI*> (transport->getContent())->player.get(), &player);
    EXPECT_EQ (strip->getY(), transport->getY()) << "the two pages share a band";
    EXPECT_NE (dynamic_cast<ControlsContainer*> (playerPieces[2]), nullptr);
    EXPECT_EQ (chain->getRows().getFirst()->slot.get(), panel.effectPanel->getSlot());
    EXPECT_TRUE (noneOverlap (playerPieces));
    writeWindowPicture (*window, "effects-chain-player.png");

    // The container shows a page whole, and the rows make room for it.
    auto* container = dynamic_cast<ControlsContainer*> (playerPieces[2]);
    clickMiddle (*container->tabButtons[SamplerControls::tempoAndKeyTab]);
    ASSERT_NE (container->getShownPage(), nullptr);
    EXPECT_GE (container->getHeight(), EffectChainEditor::containerPageHeight);
    EXPECT_TRUE (noneOverlap (chain->getPieces()));

    // The player goes with the processor; its chain's window first.
    rig.page.reset();
    rig.processor.reset();
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);
    EXPECT_TRUE (allClosed());
}

TEST (EffectsChainWindow, ARowOfTheProgramsOwnEqualiserSavesItsPresetThroughTheForm)
{
    // Saving is for a signed-in user.
    presetfolders::EmptyPresetRoots roots;
    const auto shared = MySharedData::getInstance();
    shared->userData.setProperty ("id", 7, nullptr);
    GrooveLatheProc::offerOwnEffects (*shared);

    ProductRig rig (true);
    auto& page = *rig.page;
    page.setMode (LatheWorks_Editor::Mode::mix);
    clickMiddle (page.chainButton);
    auto* chain = chainIn (SettingsWindow::findOpen (rig.processor.get(), LatheWorks_Editor::chainTitle));
    ASSERT_NE (chain, nullptr);

    // The third row's menu offers the program's own equaliser; picked, it loads into the slot.
    auto* row = chain->getRows()[2];
    ASSERT_NE (row, nullptr);
    EXPECT_FALSE (row->saveButton.isVisible()) << "an empty slot has nothing to save";
    ASSERT_TRUE (pickFromPluginMenu (row->slot, "MultiBand EQ"));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return row->isLoaded(); }, 5000));
    row->refreshNow();
    auto* eq = dynamic_cast<MultiBandEQProcessor*> (row->slot->getEffect()->getNativeProcessor());
    ASSERT_NE (eq, nullptr);
    EXPECT_TRUE (row->saveButton.isVisible());
    EXPECT_EQ (row->getName(), "MultiBand EQ");

    // A setting of its own, then the row's save: the form for the equaliser, named, saved.
    eq->getParam (MultiBandEQProcessor::lowParam)->setValueInUnits (6.0f);
    clickMiddle (row->saveButton);
    auto* window = SettingsWindow::findOpen (eq, "Save Preset");
    ASSERT_NE (window, nullptr);
    auto* form = dynamic_cast<PresetSavePanel*> (window->getContent());
    ASSERT_NE (form, nullptr);
    form->nameEditor.setText ("Warm Lows", false);
    writeWindowPicture (*window, "effects-chain-row-save.png");
    clickMiddle (form->saveButton);

    const auto saved = presetfolders::userPresets ("MultiBand EQ").getChildFile ("User").getChildFile ("Warm Lows.fx");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return saved.existsAsFile(); }));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return SettingsWindow::findOpen (eq, "Save Preset") == nullptr; }, 3000));

    // The preset holds the setting: another equaliser loading it gets it.
    MultiBandEQProcessor other;
    ASSERT_TRUE (other.loadPreset ("Warm Lows", true));
    ASSERT_TRUE (waitForLoad (other));
    EXPECT_NEAR (other.getParam (MultiBandEQProcessor::lowParam)->getCurrentValue(), 6.0f, 0.01f);

    shared->userData.removeProperty ("id", nullptr);
}

TEST (SamplerPagesWindow, ThePlayersTransportPageSavesThePlayersPreset)
{
    presetfolders::EmptyPresetRoots roots;
    const auto shared = MySharedData::getInstance();
    shared->userData.setProperty ("id", 7, nullptr);

    ProductRig rig;
    auto& page = *rig.page;
    page.setMode (LatheWorks_Editor::Mode::build);
    rig.selectSlot (3);
    auto& player = *rig.processor->getPlayer (3);
    player.getParam (SamplePlayer::tempoParam)->setValueInUnits (2.0f);

    // EDIT opens the player's pages on "Transport"; its save button opens the form for the player.
    clickMiddle (page.samplerControls.editButton);
    auto* pages = pagesIn (SettingsWindow::findOpen (&player, "Sample 4"));
    ASSERT_NE (pages, nullptr);
    auto* transport = dynamic_cast<SamplePlayerUI*> (pages->getShownPage());
    ASSERT_NE (transport, nullptr);
    ASSERT_TRUE (shown (transport->saveButton));
    EXPECT_TRUE (transport->getLocalBounds().contains (transport->saveButton.getBounds()));

    for (juce::Component* other : { (juce::Component*) transport->waveform.get(), (juce::Component*) transport->playModeToggle.get(),
                                    (juce::Component*) transport->launchButton.get(), (juce::Component*) transport->playButton.get(),
                                    (juce::Component*) transport->stopButton.get(), (juce::Component*) transport->recordButton.get(),
                                    (juce::Component*) transport->stackButton.get() })
        EXPECT_FALSE (transport->saveButton.getBounds().intersects (other->getBounds())) << other->getName();

    clickMiddle (transport->saveButton);
    auto* window = SettingsWindow::findOpen (&player, "Save Preset");
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (Screen::getNumOpen(), 2) << "over the pages' window";
    auto* form = dynamic_cast<PresetSavePanel*> (window->getContent());
    ASSERT_NE (form, nullptr);
    form->nameEditor.setText ("Slow Snare", false);
    writeWindowPicture (*window, "sampler-save-preset.png");
    clickMiddle (form->saveButton);

    const auto saved = presetfolders::userPresets (player.getName()).getChildFile ("User").getChildFile ("Slow Snare.fx");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return saved.existsAsFile(); }));

    // Another player loading it plays at the saved tempo.
    auto& other = *rig.processor->getPlayer (5);
    ASSERT_TRUE (other.loadPreset ("Slow Snare", true));
    ASSERT_TRUE (waitForLoad (other));
    EXPECT_FLOAT_EQ (other.getParam (SamplePlayer::tempoParam)->getCurrentValue(), 2.0f);

    shared->userData.removeProperty ("id", nullptr);
}
