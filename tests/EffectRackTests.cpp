// The effect editors driven as a user would: tiles and the controls container, the effect panel's
// layouts and drops, the effect rows' knob grid and load button, the plug-in menu, and the rack with
// real outside plug-ins (Debian's VST2 plug-ins and this program's own VST3) loaded through the
// menu, controlled, bypassed and carried through a session of the product.

#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "NoticeRecorder.h"
#include "ParamTestProcessor.h"
#include "PluginModuleKeeper.h"
#include "StandInPlugin.h"

#include "effects/DynamicControl.h"
#include "effects/EffectPanel.h"
#include "effects/EffectRowUI.h"
#include "effects/PluginEffect.h"
#include "effects/PluginWindow.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "browser/PresetBrowserLayout.h"
#include "editor/Screen.h"
#include "ui/SettingsWindow.h"

using namespace controltest;

namespace
{
    /** A stand-in plug-in with a chosen number of parameters, each passing its value through. */
    struct KnobbedEffect : public StandInPlugin
    {
        explicit KnobbedEffect (int numParams) : StandInPlugin ("Knobbed", 77, "knobbed")
        {
            auto& processor = static_cast<juce::AudioProcessor&> (*this);

            for (int i = 0; i < numParams; ++i)
                processor.addParameter (new juce::AudioParameterFloat (juce::ParameterID { "p" + juce::String (i), 1 },
                                                                       "Param " + juce::String (i),
                                                                       juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        }
    };

    /** Hosts a stand-in in the slot as a finished load leaves it: the slot's parameters follow
        the plug-in's. */
    void install (EffectsHost& host, int slot, int numParams)
    {
        auto referencer = host.getSlot (slot);
        referencer->getEffect()->setInstance (std::make_unique<KnobbedEffect> (numParams), "Test-Knobbed-77");
        referencer->linkParamsTo (referencer->getEffect());
    }

    /** A chain with named pages, as a sample player's has. */
    struct PagedHost : public EffectsHost
    {
        explicit PagedHost (int pages) : EffectsHost (nullptr), numPages (pages) {}

        juce::StringArray getTabNames() override
        {
            juce::StringArray names;
            for (int i = 0; i < numPages; ++i)
                names.add ("Page " + juce::String (i));
            return names;
        }

        juce::Component* createTabComponent (int tab) override
        {
            auto* page = new juce::Component ("Page " + juce::String (tab));
            page->setSize (150, 80);
            return page;
        }

        int numPages;
    };

    /** The id of a plug-in's item in the plug-in menu, as a user would pick it; 0 when absent. */
    int menuIdOf (const juce::PopupMenu& menu, const juce::String& name)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == name && it.getItem().subMenu == nullptr)
                return it.getItem().itemID;

        return 0;
    }

    juce::AudioPluginFormat* formatNamed (MySharedData& shared, const juce::String& name)
    {
        for (auto* format : shared.formatManager.getFormats())
            if (format->getName() == name)
                return format;

        return nullptr;
    }

    /** Scans a plug-in file into the shared known list; the descriptions found. */
    juce::OwnedArray<juce::PluginDescription> scan (MySharedData& shared, const juce::String& formatName, const juce::String& path)
    {
        juce::OwnedArray<juce::PluginDescription> found;

        testhelpers::keepPluginModuleMappedForTheLeakCheck (path);

        if (auto* format = formatNamed (shared, formatName))
            if (juce::File (path).exists())
                shared.knownPlugins.scanAndAddFile (path, true, found, *format);

        return found;
    }

    juce::String lspPlugin()
    {
        return "/usr/lib/vst/lsp-plugins/comp-delay-stereo.so";
    }

    juce::String ownVst3()
    {
       #ifdef GL_VST3_BUNDLE_PATH
        return GL_VST3_BUNDLE_PATH;
       #else
        return {};
       #endif
    }

    void runChain (EffectsHost& host, juce::AudioBuffer<float>& block, int blocks)
    {
        juce::MidiBuffer midi, out;

        for (int i = 0; i < blocks; ++i)
        {
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, block.getNumSamples());

            host.handleMidiMappings (midi, out);
            host.processBlock (block, midi);
        }
    }
}

//==============================================================================
TEST (DynamicControls, ContainerListsThePagesOfItsChain)
{
    // A chain without pages: only the tile, and a close button of no size.
    EffectsHost plain (nullptr);
    ControlsContainer bare (&plain);
    EXPECT_TRUE (bare.tabButtons.isEmpty());
    EXPECT_EQ (bare.closeButton.getBounds().getWidth(), 0);
    EXPECT_EQ (bare.getName(), "Control");

    // Six pages in 150 pixels: rows of 25, five to a column, the sixth starts a second column.
    PagedHost paged (6);
    ControlsContainer container (&paged);
    ASSERT_EQ (container.tabButtons.size(), 6);
    EXPECT_EQ (container.tabButtons[4]->getBounds(), juce::Rectangle<int> (20, 120, 70, 25));
    EXPECT_EQ (container.tabButtons[5]->getBounds().getPosition(), juce::Point<int> (90, 20));
    EXPECT_EQ (container.getWidth(), 180);

    // A click shows the page; Backspace closes only the page, a second one removes the container.
    container.buttonClicked (container.tabButtons[3]);
    ASSERT_NE (container.getShownPage(), nullptr);
    EXPECT_EQ (container.getName(), "Page 3");
    EXPECT_EQ (container.getShownPage()->getBounds(), juce::Rectangle<int> (20, 20, 145, 125));

    juce::Component parent;
    auto* owned = new ControlsContainer (&paged);
    parent.addAndMakeVisible (owned);
    juce::Component::SafePointer<ControlsContainer> held (owned);
    owned->buttonClicked (owned->tabButtons[0]);

    EXPECT_TRUE (owned->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey), owned));
    EXPECT_EQ (owned->getShownPage(), nullptr);
    EXPECT_FALSE (owned->keyPressed (juce::KeyPress ('a'), owned));
    EXPECT_TRUE (owned->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), owned));
    EXPECT_EQ (parent.getNumChildComponents(), 0);
    testhelpers::pumpMessages (20);
    EXPECT_EQ (held.getComponent(), nullptr);
}

TEST (DynamicControls, TilesRememberTheirSizeAndDrawTheirName)
{
    DynamicControl tile ("Tile");
    tile.setSize (300, 150);
    EXPECT_EQ (tile.rememberedWidth, 300);
    EXPECT_EQ (tile.rememberedHeight, 150);
    EXPECT_TRUE (tile.resizeCorner.isVisible());
    EXPECT_EQ (tile.resizeCorner.getBounds(), juce::Rectangle<int> (288, 138, 12, 12));

    // Too small for the corner; the size is not remembered.
    tile.setSize (20, 200);
    EXPECT_FALSE (tile.resizeCorner.isVisible());
    EXPECT_EQ (tile.rememberedWidth, 300);
    EXPECT_GT (snapshot (tile).getWidth(), 0);     // the name drawn upwards

    // An unnamed tile shows its referencer's label.
    DynamicControl unnamed ("");
    EXPECT_EQ (unnamed.getShownName(), "dynamic item");
}

//==============================================================================
TEST (EffectPanel, LayoutsFollowHeightAndShape)
{
    // No slot: nothing is laid out, the chooser says " - ".
    EffectPanel none (nullptr);
    EXPECT_EQ (none.getLayout(), EffectPanel::Layout::none);
    EXPECT_EQ (none.selector->getShownText(), " - ");

    EffectsHost host (nullptr);
    EffectPanel panel (host.getSlot (0));

    // The opening size 50 x 200 lays out three sliders.
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::sliders);
    ASSERT_EQ (panel.sliders.size(), 3);
    EXPECT_EQ (panel.selector->getShownText(), "Effect");

    // An empty slot: everything disabled, every slider named "-"; only "browse presets" answers,
    // to say why there is nothing to browse.
    panel.refresh();
    EXPECT_FALSE (panel.enableButton.isEnabled());
    EXPECT_FALSE (panel.viewButton.isEnabled());
    EXPECT_TRUE (panel.browseButton.isEnabled());

    for (auto* slider : panel.sliders)
    {
        EXPECT_FALSE (slider->isEnabled());
        EXPECT_EQ (slider->getName(), "-");
    }

    // 80 high: the buttons go and the first slider sits square under the chooser.
    panel.setSize (60, 80);
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::compact);
    EXPECT_FALSE (panel.enableButton.isVisible());
    EXPECT_FALSE (panel.viewButton.isVisible());
    EXPECT_EQ (panel.sliders[0]->getBounds(), juce::Rectangle<int> (0, 15, 60, 60));

    // 200 x 200: the pad with the x slider below and the y slider to its left.
    panel.setSize (200, 200);
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::pad);
    EXPECT_TRUE (panel.pad.isVisible());
    EXPECT_EQ (panel.pad.getBounds(), juce::Rectangle<int> (19, 22, 177, 159));
    EXPECT_EQ (panel.sliders[0]->getBounds(), juce::Rectangle<int> (19, 185, 177, 15));
    EXPECT_EQ (panel.sliders[1]->getBounds(), juce::Rectangle<int> (0, 22, 15, 159));
    EXPECT_FALSE (panel.sliders[2]->isVisible());

    // Wide and flat: sliders again.
    panel.setSize (400, 150);
    EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::sliders);
}

TEST (EffectPanel, LoadedSlotEnablesItsControlsAndThePadMovesTheFirstTwo)
{
    EffectsHost host (nullptr);
    install (host, 0, 3);
    auto slot = host.getSlot (0);
    EffectPanel panel (slot);
    panel.refresh();

    EXPECT_TRUE (panel.enableButton.isEnabled());
    EXPECT_TRUE (panel.sliders[0]->isEnabled());
    EXPECT_EQ (panel.selector->getShownText(), "Knobbed");
    EXPECT_EQ (panel.enableButton.getParam(), &slot->getEffect()->enabled);

    // The pad moves proxy 0 (x) and proxy 1 (y), which move the plug-in's parameters.
    panel.setSize (200, 200);
    auto& pad = panel.pad;
    pad.mouseDown (mouseAt (pad, { 0.75f * (float) pad.getWidth(), 0.25f * (float) pad.getHeight() }));
    pad.mouseUp (mouseAt (pad, { 0.0f, 0.0f }, {}));
    testhelpers::pumpMessages (50);
    auto* instance = slot->getEffect()->getInstance();
    EXPECT_NEAR (instance->getParameters()[0]->getValue(), 0.75f, 0.01f);
    EXPECT_NEAR (instance->getParameters()[1]->getValue(), 0.75f, 0.01f);
    EXPECT_GT (snapshot (panel).getWidth(), 0);

    // The enable button bypasses the slot.
    click (panel.enableButton, { 5.0f, 5.0f });
    EXPECT_EQ (slot->getEffect()->enabled.getCurrentValue(), 0.0f);
}

TEST (EffectPanel, OnlyKnownPluginsCanBeDropped)
{
    auto shared = MySharedData::getInstance();
    EffectsHost host (nullptr);
    EffectPanel panel (host.getSlot (0));

    juce::DragAndDropTarget::SourceDetails unknown ("not a plug-in", nullptr, {});
    EXPECT_FALSE (panel.isInterestedInDragSource (unknown));

    juce::PluginDescription known;
    known.name = "Dropped";
    known.pluginFormatName = "Test";
    known.fileOrIdentifier = "dropped-plugin";
    known.uniqueId = 99;
    shared->knownPlugins.addType (known);

    juce::DragAndDropTarget::SourceDetails details (known.createIdentifierString(), nullptr, {});
    EXPECT_TRUE (panel.isInterestedInDragSource (details));
    panel.itemDragEnter (details);
    EXPECT_TRUE ((bool) panel.getProperties()["dragActive"]);
    panel.itemDragExit (details);
    EXPECT_FALSE ((bool) panel.getProperties()["dragActive"]);

    shared->knownPlugins.removeType (known);
}

TEST (EffectPanel, PluginMenuSortsAndLoads)
{
    auto shared = MySharedData::getInstance();
    setPluginSortMethod (3);

    applyPluginMenuResult (1002, nullptr);
    EXPECT_EQ (getPluginSortMethod(), 2);

    const auto menu = createPluginMenu (*shared);
    bool categoryTicked = false;

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID == 1002)
            categoryTicked = it.getItem().isTicked;

    EXPECT_TRUE (categoryTicked);

    // 0 and 204 do nothing; the sort order stays.
    applyPluginMenuResult (0, nullptr);
    applyPluginMenuResult (204, nullptr);
    EXPECT_EQ (getPluginSortMethod(), 2);
    setPluginSortMethod (3);
}

TEST (EffectPanel, BrowsePresetsSaysWhyOnAnEmptySlotAndOpensTheBrowserOfAnOwnProcessor)
{
    auto shared = MySharedData::getInstance();
    testhelpers::NoticeRecorder notices;

    // A press of "browse presets" on an empty slot: it answers (enabled, once on screen as after
    // the panel's refresh) and tells why there is nothing to browse; nothing opens.
    EffectsHost host (nullptr);
    EffectPanel panel (host.getSlot (0));
    panel.refresh();
    ASSERT_TRUE (panel.browseButton.isEnabled());
    click (panel.browseButton, panel.browseButton.getLocalBounds().getCentre().toFloat());
    testhelpers::pumpMessages (30);
    EXPECT_EQ (notices.get(), juce::StringArray (emptySlotBrowseNotice));
    EXPECT_EQ (SettingsWindow::getNumOpen(), 0);

    // The program's own processor in the slot: its preset browser opens, and nothing is said.
    auto owned = std::make_unique<ParamTestProcessor>();
    auto* own = owned.get();
    host.getSlot (0)->getEffect()->setInstance (std::move (owned), "custom-Param Test");
    panel.refresh();
    click (panel.browseButton, panel.browseButton.getLocalBounds().getCentre().toFloat());
    testhelpers::pumpMessages (30);
    auto* window = SettingsWindow::findOpen (own, PresetBrowserLayout::getWindowTitle (*own));
    ASSERT_NE (window, nullptr);
    EXPECT_NE (dynamic_cast<PresetBrowserLayout*> (window->getContent()), nullptr);
    EXPECT_EQ (notices.get().size(), 1);

    window->close();
    testhelpers::pumpUntil ([] { return SettingsWindow::getNumOpen() == 0 && Screen::getNumOpen() == 0; }, 3000);
}

//==============================================================================
TEST (EffectRows, KnobGridFollowsTheRowAndThePlugin)
{
    // Three parameters in a row of 400 x 100: two columns, three knobs of 20 x 10.
    EXPECT_EQ (EffectRowUI::knobColumns (3, 400, 100), 2);
    EXPECT_EQ (EffectRowUI::knobBounds (0, 2, 100), juce::Rectangle<int> (25, 35, 20, 10));
    EXPECT_EQ (EffectRowUI::knobBounds (1, 2, 100), juce::Rectangle<int> (50, 35, 20, 10));
    EXPECT_EQ (EffectRowUI::knobBounds (2, 2, 100), juce::Rectangle<int> (25, 70, 20, 10));
    EXPECT_EQ (EffectRowUI::knobColumns (0, 400, 100), 0);
    EXPECT_EQ (EffectRowUI::knobColumns (8, 400, 40), 0);      // too low for any knob

    EffectsHost host (nullptr);
    install (host, 0, 3);
    auto slot = host.getSlot (0);

    std::unique_ptr<EffectRowUI> row (createEffectRowUI (slot));
    row->setSize (400, 100);
    ASSERT_EQ (row->knobs.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (row->knobs[i]->isVisible());
        EXPECT_EQ (row->knobs[i]->getBounds(), EffectRowUI::knobBounds (i, 2, 100));
        EXPECT_EQ (row->knobs[i]->getParam(), slot->getEffect()->getParam (i));
    }

    EXPECT_EQ (row->getName(), "Knobbed");
    EXPECT_EQ (row->getComponentID(), "Effect0");
    EXPECT_TRUE (row->loadButton.getToggleState());
    EXPECT_EQ (row->loadButton.getBounds(), juce::Rectangle<int> (383, 2, 15, 15));
    EXPECT_TRUE (row->viewButton.isVisible());
    EXPECT_EQ (row->getEnableButton()->getParam(), &slot->getEffect()->enabled);
    EXPECT_EQ (row->meter->getBounds(), juce::Rectangle<int> (385, 50, 10, 40));

    // Narrower than 51 pixels: neither load nor view button.
    row->setSize (50, 100);
    EXPECT_FALSE (row->loadButton.isVisible());
    EXPECT_FALSE (row->viewButton.isVisible());

    // A loaded row's load button empties the slot instead of offering the menu.
    row->setSize (400, 100);
    row->buttonClicked (&row->loadButton);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! slot->isLoaded(); }));
    row->refreshNow();
    EXPECT_FALSE (row->loadButton.getToggleState());
    EXPECT_EQ (row->getName(), "Effect");
    EXPECT_EQ (row->loadButton.getBounds(), juce::Rectangle<int> (185, 33, 30, 30));

    for (auto* knob : row->knobs)
        EXPECT_FALSE (knob->isVisible());
}

TEST (EffectRows, TheChainsEditorPieces)
{
    EffectsHost host (nullptr);
    host.getSlot (2);

    juce::OwnedArray<juce::Component> parts;
    parts.addArray (host.createEditorComponents());
    ASSERT_EQ (parts.size(), 5);
    EXPECT_NE (dynamic_cast<EffectsHost::EffectsMixUI*> (parts[0]), nullptr);
    EXPECT_NE (dynamic_cast<ControlsContainer*> (parts[1]), nullptr);

    for (int i = 2; i < 5; ++i)
        EXPECT_NE (dynamic_cast<EffectRowUI*> (parts[i]), nullptr);
}

TEST (EffectsRack, FourPanelsOnTheFirstFourSlots)
{
    EffectsHost host (nullptr);
    ASSERT_EQ (host.getNumSlots(), 1);

    EffectsRack rack (&host);
    EXPECT_EQ (host.getNumSlots(), 4);
    EXPECT_EQ (rack.getName(), "Effects Rack");
    EXPECT_EQ (rack.getComponentID(), "EffectsRack");
    ASSERT_EQ (rack.panels.size(), 4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (rack.panels[i]->getSlot(), host.getSlot (i).get());
        EXPECT_EQ (rack.panels[i]->getBounds(), juce::Rectangle<int> (100 * i, 0, 100, 200));
    }

    // A slot that changes under the rack is shown by its panel.
    install (host, 2, 2);
    rack.rebindPanels();
    EXPECT_EQ (rack.panels[2]->selector->getShownText(), "Knobbed");
    EXPECT_TRUE (rack.panels[2]->enableButton.isEnabled());
}

//==============================================================================
TEST (EffectsRack, TheProgramsOwnEqualiserFromTheMenuProcessesAndComesBackWithTheChainsState)
{
    auto shared = MySharedData::getInstance();
    GrooveLatheProc::offerOwnEffects (*shared);
    GrooveLatheProc::offerOwnEffects (*shared);   // offered once, however often asked
    ASSERT_EQ (shared->getNativeEffects().size(), 1);
    EXPECT_EQ (shared->getNativeEffects()[0].category, "Native");
    EXPECT_FALSE (shared->getNativeEffects()[0].isInstrument);

    // The menu lists it under "Built in", after "Manage Plugins"; never in the outside list.
    const auto menu = createPluginMenu (*shared);
    int id = 0;
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        texts.add (it.getItem().text);

        if (it.getItem().text == "MultiBand EQ")
            id = it.getItem().itemID;
    }

    EXPECT_EQ (id, nativeEffectMenuBase);
    EXPECT_LT (texts.indexOf ("Manage Plugins"), texts.indexOf ("Built in")) << texts.joinIntoString (", ");
    EXPECT_LT (texts.indexOf ("Built in"), texts.indexOf ("MultiBand EQ"));
    EXPECT_EQ (shared->knownPlugins.getNumTypes(), 0);

    // Picked for a slot, it loads as the program's own processor.
    EffectsHost first (nullptr);
    first.prepareToPlay (48000.0, 256);
    applyPluginMenuResult (id, first.getSlot (1));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return first.getSlot (1)->isLoaded(); }, 5000));
    auto* eq = dynamic_cast<MultiBandEQProcessor*> (first.getSlot (1)->getEffect()->getNativeProcessor());
    ASSERT_NE (eq, nullptr);
    eq->getParam (MultiBandEQProcessor::lowParam)->setValueInUnits (-6.0f);

    // It processes the chain's signal: a steady tone comes out changed.
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi, out;
    float changed = 0.0f;

    for (int b = 0; b < 200; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                block.setSample (ch, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 60.0f * (float) (b * 256 + i) / 48000.0f));

        juce::AudioBuffer<float> dry (block);
        first.handleMidiMappings (midi, out);
        first.processBlock (block, midi);

        if (b > 150)
            for (int i = 0; i < 256; ++i)
                changed = juce::jmax (changed, std::abs (block.getSample (0, i) - dry.getSample (0, i)));
    }

    EXPECT_GT (changed, 0.05f) << "the low band was cut";

    // Kept in the chain's state under its identifier, and back in another chain with its setting.
    juce::ValueTree owner ("samplePlayer");
    first.saveState (owner);
    const auto node = owner.getChildWithName ("effectsChain").getChildWithName ("effect1");
    EXPECT_EQ (node["pluginName"].toString(), shared->getNativeEffects()[0].createIdentifierString());

    EffectsHost second (nullptr);
    second.loadState (owner);
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        auto* restored = dynamic_cast<MultiBandEQProcessor*> (second.getSlot (1)->getEffect()->getNativeProcessor());
        return restored != nullptr && restored != eq
            && std::abs (restored->getParam (MultiBandEQProcessor::lowParam)->getCurrentValue() + 6.0f) < 0.01f;
    }, 10000));
    EXPECT_FALSE (second.getSlot (0)->isLoaded());
}

//==============================================================================
TEST (EffectsRack, RealPluginsFromTheMenuAreControlledBypassedAndKeptInTheSession)
{
    auto shared = MySharedData::getInstance();
    const auto vst2 = scan (*shared, "VST", lspPlugin());
    const auto vst3 = scan (*shared, "VST3", ownVst3());

    if (vst2.isEmpty() && vst3.isEmpty())
        GTEST_SKIP() << "no outside plug-in to load (Debian package lsp-plugins-vst, or the VST3 bundle)";

    // What is installed is found.
    EXPECT_EQ (vst2.isEmpty(), ! juce::File (lspPlugin()).existsAsFile());
    EXPECT_EQ (vst3.isEmpty(), ! juce::File (ownVst3()).isDirectory());

    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& product = dynamic_cast<GrooveLatheProc&> (*created);
    product.setPlayConfigDetails (2, 2, 48000.0, 512);
    product.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! product.isLoading(); }, 8000));

    auto* player = product.getPlayer (0);
    auto* chain = player->getEffectsHost();
    EffectsRack rack (chain);
    rack.setSize (400, 200);

    // The user picks each plug-in from the plug-in menu of a panel.
    juce::StringArray loadedNames;
    int panelIndex = 0;

    for (auto* description : { vst2.isEmpty() ? nullptr : vst2[0], vst3.isEmpty() ? nullptr : vst3[0] })
    {
        if (description == nullptr)
            continue;

        auto& panel = *rack.panels[panelIndex];
        const int id = menuIdOf (createPluginMenu (*shared), description->name);
        ASSERT_NE (id, 0) << description->name;
        applyPluginMenuResult (id, panel.slot);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return panel.slot->isLoaded(); }, 30000)) << description->name;

        // Its parameters appear as the panel's sliders and as the row's knobs.
        panel.refresh();
        EXPECT_EQ (panel.selector->getShownText(), panel.slot->getEffect()->getName());
        EXPECT_TRUE (panel.sliders[0]->isEnabled());
        EXPECT_NE (panel.sliders[0]->getName(), "-");

        std::unique_ptr<EffectRowUI> row (createEffectRowUI (panel.slot));
        row->setSize (400, 120);
        ASSERT_FALSE (row->knobs.isEmpty());
        EXPECT_EQ (row->knobs[0]->getName(), panel.slot->getEffect()->getParam (0)->getName().substring (0, 10));

        // Its window opens from the panel (no display here: nothing to show, nothing breaks).
        panel.viewButton.triggerClick();
        testhelpers::pumpMessages (20);
        PluginWindow::closeAllCurrentlyOpenWindows();

        loadedNames.add (panel.slot->getEffect()->getName());
        ++panelIndex;
    }

    // Bypassed with the panel's enable button, the chain passes the block through unchanged.
    for (int i = 0; i < panelIndex; ++i)
        if (rack.panels[i]->enableButton.getParam()->getCurrentValue() != 0.0f)
            click (rack.panels[i]->enableButton, { 5.0f, 5.0f });

    juce::AudioBuffer<float> block (2, 512);
    runChain (*chain, block, 8);      // the slots' dry/wet ramps settle (1000 samples)
    EXPECT_NEAR (block.getSample (0, 511), 0.25f, 1e-4f);
    EXPECT_NEAR (block.getSample (1, 300), 0.25f, 1e-4f);

    for (int i = 0; i < panelIndex; ++i)
        click (rack.panels[i]->enableButton, { 5.0f, 5.0f });

    // Dragging the first panel's effect onto the third moves it there: the two slots exchange
    // what they host, with its state.
    auto* source = rack.panels[0]->selector.get();
    juce::DragAndDropTarget::SourceDetails moved (EffectSelector::dragDescription, source, {});
    EXPECT_FALSE (rack.panels[0]->isInterestedInDragSource (moved));     // not onto itself
    ASSERT_TRUE (rack.panels[2]->isInterestedInDragSource (moved));
    rack.panels[2]->itemDropped (moved);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return chain->getSlot (2)->isLoaded() && ! chain->getSlot (0)->isLoaded(); }, 30000));
    EXPECT_EQ (chain->getSlot (2)->getEffect()->getName(), loadedNames[0]);

    // A selector of another chain is not taken.
    EffectsHost elsewhere (nullptr);
    EffectSelector foreign (elsewhere.getSlot (0));
    EXPECT_FALSE (rack.panels[1]->isInterestedInDragSource ({ EffectSelector::dragDescription, &foreign, {} }));

    // The chain comes back, in its new order, with the product's session.
    juce::StringArray order;

    for (int i = 0; i < chain->getNumSlots(); ++i)
        order.add (chain->getSlot (i)->isLoaded() ? chain->getSlot (i)->getEffect()->getName() : juce::String());

    std::unique_ptr<juce::AudioProcessor> other (createPluginFilter());
    auto& restored = dynamic_cast<GrooveLatheProc&> (*other);
    restored.setPlayConfigDetails (2, 2, 48000.0, 512);
    restored.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! restored.isLoading(); }, 8000));
    ASSERT_TRUE (copySession (product, restored));

    auto* restoredChain = restored.getPlayer (0)->getEffectsHost();

    for (int i = 0; i < order.size(); ++i)
    {
        if (order[i].isEmpty())
        {
            testhelpers::pumpMessages (50);
            EXPECT_FALSE (restoredChain->getSlot (i)->isLoaded()) << i;
            continue;
        }

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return restoredChain->getSlot (i)->isLoaded(); }, 30000)) << i;
        EXPECT_EQ (restoredChain->getSlot (i)->getEffect()->getName(), order[i]);
        EXPECT_EQ (restoredChain->getSlot (i)->getEffect()->enabled.getCurrentValue(), 1.0f);
    }
}
