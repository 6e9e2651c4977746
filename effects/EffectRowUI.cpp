#include "effects/EffectRowUI.h"
#include "editor/AP_Layout.h"
#include "editor/PageHelpers.h"
#include "effects/EffectPanel.h"
#include "effects/PluginEffect.h"
#include "effects/PluginWindow.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"

PluginRow::PluginRow (const juce::String& name, PluginReferencer::Ptr s)
    : DynamicControl (name),
      slot (s),
      rowName (name)
{
    setSize (20, 150);
    setColourShift (-0.02f, 1.0f);

    if (slot != nullptr)
        slot->addChangeListener (this);
}

PluginRow::~PluginRow()
{
    cancelPendingUpdate();

    if (slot != nullptr)
        slot->removeChangeListener (this);

    slot = nullptr;
}

EffectsHost* PluginRow::getHost()
{
    auto* fx = slot != nullptr ? slot->getEffect() : nullptr;
    return fx != nullptr ? fx->host : nullptr;
}

void PluginRow::handleAsyncUpdate()
{
    refresh();
}

void PluginRow::paint (juce::Graphics& g)
{
    if (animator.isAnimating (this))
        return;

    updateColoursFromParent();

    auto* fx = slot != nullptr ? slot->getEffect() : nullptr;
    auto* instance = fx != nullptr ? fx->getInstance() : nullptr;

    if (instance == nullptr || ! instance->getPluginDescription().isInstrument)
    {
        paintTile (g);
        return;
    }

    const auto area = getLocalBounds().toFloat();
    const float hue = (float) getWidth() / 15000.0f;
    const auto base = findColour (StyleSheet::baseColourId);
    const auto rim = findColour (StyleSheet::hoverColourId);

    g.setGradientFill (juce::ColourGradient (base, 0.0f, 0.0f,
                                             base.withMultipliedBrightness (0.75f).withRotatedHue (hue), 0.0f, area.getHeight(), false));
    g.fillRoundedRectangle (area, 4.0f);
    g.setGradientFill (juce::ColourGradient (rim, 0.0f, 0.0f,
                                             rim.withMultipliedBrightness (1.2f).withRotatedHue (hue), 0.0f, area.getHeight(), false));
    g.drawRoundedRectangle (area.reduced (0.75f), 4.0f, 1.5f);
}

//==============================================================================
EffectRowUI* createEffectRowUI (PluginReferencer::Ptr slot)
{
    return new EffectRowUI (slot);
}

EffectRowUI::EffectRowUI (PluginReferencer::Ptr s)
    : PluginRow ("Effect", s),
      shared (MySharedData::getInstance())
{
    auto* fx = slot != nullptr ? slot->getEffect() : nullptr;

    meter = std::make_unique<AudioLevelIndicator> (fx, "name");
    meter->setLayoutMode (false);
    addAndMakeVisible (*meter);

    mixKnob = std::make_unique<QM_Slider> (fx != nullptr ? &fx->mix : nullptr);
    mixKnob->setSliderName ("%");
    addChildComponent (*mixKnob);

    loadButton.setTooltip ("Load\nLoad a sample, or manage the library");
    pages::setButtonIcons (loadButton, &StyleSheet::folderPlusIcon, &StyleSheet::closeIcon);
    viewButton.setButtonText ("viewUI");
    viewButton.setTooltip ("View Plugin\nView the UI");
    pages::setButtonIcons (viewButton, &StyleSheet::windowIcon);
    saveButton.setTooltip ("save preset");
    pages::setButtonIcons (saveButton, &StyleSheet::documentIcon);
    browseButton.setTooltip ("browse presets");
    pages::setButtonIcons (browseButton, &StyleSheet::searchIcon);

    for (auto* b : { &loadButton, &viewButton, &saveButton, &browseButton })
    {
        b->addListener (this);
        addChildComponent (b);
    }

    loadButton.setVisible (true);
    viewButton.toFront (false);

    presetChooser = std::make_unique<PresetsComboBox> (slot);
    addChildComponent (*presetChooser);

    if (fx != nullptr)
        setEnableParameter (&fx->enabled);

    setName ("Effect");
    setComponentID ("Effect" + juce::String (slot != nullptr ? slot->getSlotNumber() - 1 : 0));
    refreshNow();
}

EffectRowUI::~EffectRowUI()
{
    for (auto* b : { &loadButton, &viewButton, &saveButton, &browseButton })
        b->removeListener (this);
}

bool EffectRowUI::isLoaded() const
{
    return slot != nullptr && slot->isLoaded();
}

void EffectRowUI::refresh()
{
    if (isReadyToDraw())
        refreshNow();
}

void EffectRowUI::refreshNow()
{
    auto* fx = slot != nullptr ? slot->getEffect() : nullptr;
    meter->setProcessor (fx);

    const bool loaded = isLoaded();
    saveButton.setVisible (loaded);
    browseButton.setVisible (loaded);
    presetChooser->setVisible (loaded);

    if (loaded)
        presetChooser->rebuildMenu();
    mixKnob->setVisible (loaded);

    if (! loaded)
        setName ("Effect");

    loadButton.setToggleState (loaded, juce::dontSendNotification);
    resized();
}

void EffectRowUI::buttonClicked (juce::Button* b)
{
    if (slot == nullptr)
        return;

    auto* fx = slot->getEffect();

    if (b == &loadButton)
    {
        if (slot->isLoaded())
        {
            slot->clear();
            loadButton.setToggleState (false, juce::dontSendNotification);
            refreshNow();
            return;
        }

        auto target = slot;
        createPluginMenu (*shared).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&loadButton),
                                                  [target] (int result) { applyPluginMenuResult (result, target); });
        return;
    }

    if (b == &viewButton)
    {
        if (fx != nullptr && fx->getInstance() != nullptr)
            PluginWindow::getWindowFor (fx->getInstance(), false);

        return;
    }

    if (b == &saveButton)
    {
        // Only the program's own processors keep presets: the user names and files one in the
        // save form, as for the editor's own preset.
        if (auto* own = fx != nullptr ? fx->getNativeProcessor() : nullptr)
            AP_Layout::showSaveDialogFor (own);
        else if (fx != nullptr && fx->isLoaded())
            UserNotice::show (fx->getName() + " keeps its presets itself: save them in its own window");

        resized();
        return;
    }

    if (b == &browseButton)
        browsePresets (slot, browseButton);
}

int EffectRowUI::knobColumns (int numParams, int width, int height)
{
    const int d = height / 2;

    if (numParams <= 0 || d <= 25)
        return 0;

    return juce::jmin (numParams / 2 + 1, (width - 30) / (d - 25));
}

juce::Rectangle<int> EffectRowUI::knobBounds (int i, int columns, int height)
{
    const int d = height / 2;
    const int column = i % columns;
    return { (column / 4) * 5 + (d - 25) * column + 25, (i / columns) * (d - 15) + 35, d - 30, d - 40 };
}

void EffectRowUI::layOutKnobs (int w, int h)
{
    auto* fx = slot->getEffect();
    auto* instance = fx != nullptr ? fx->getInstance() : nullptr;
    const int n = instance != nullptr ? instance->getParameters().size() : 0;
    const int c = knobColumns (n, w, h);
    const int shown = juce::jmin (2 * c, n);

    for (int i = 0; i < shown; ++i)
    {
        if (i >= knobs.size())
            addChildComponent (knobs.add (new QM_Slider (fx->getParam (i))));

        auto* knob = knobs[i];

        if (auto* proxy = fx->getParam (i))
            knob->setSliderName (proxy->getName().substring (0, 10));

        knob->setVisible (true);
        knob->setBounds (knobBounds (i, c, h));
    }

    for (int i = shown; i < knobs.size(); ++i)
        knobs[i]->setVisible (false);
}

void EffectRowUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool loaded = isLoaded();
    auto* fx = slot != nullptr ? slot->getEffect() : nullptr;

    if (loaded)
    {
        setComponentID ("Effect" + juce::String (slot->getSlotNumber() - 1));
        setName (fx->getName());

        if (w > 140)
        {
            const juce::Rectangle<int> chooserArea (w / 2 - 50, 3, 100, 17);
            presetChooser->setBounds (chooserArea);
            saveButton.setBounds (chooserArea.getRight(), 3, 17, 17);
            browseButton.setBounds (saveButton.getRight(), 3, 17, 17);
        }

        if (w > 50)
            layOutKnobs (w, h);
    }
    else if (w >= 51)
    {
        loadButton.setVisible (true);
        loadButton.setBounds (w / 2 - 10, h / 2 - 10, 20, 20);
        viewButton.setVisible (false);

        for (auto* knob : knobs)
            knob->setVisible (false);
    }

    if (w < 51)
    {
        viewButton.setVisible (false);
        loadButton.setVisible (false);
    }
    else if (loaded)
    {
        loadButton.setVisible (true);
        loadButton.setToggleState (true, juce::dontSendNotification);
        loadButton.setBounds (w - 17, 2, 15, 15);
        viewButton.setVisible (true);
        viewButton.setBounds (loadButton.getX() - 15, 2, 15, 15);
    }
    else
    {
        loadButton.setBounds (w / 2 - 15, h / 2 - 17, 30, 30);
        viewButton.setVisible (false);
    }

    DynamicControl::resized();
    meter->setBounds (w - 15, h - 50, 10, 40);

    // The dry/wet knob stands beside the meter.
    mixKnob->setBounds (w - 45, h - 50, 28, 40);
}

//==============================================================================
EffectsRack::EffectsRack (EffectsHost* host)
{
    referencer = new EffectsReferencer (nullptr);
    referencer->setHost (host);

    setName ("Effects Rack");
    setComponentID ("EffectsRack");

    for (int i = 0; i < numPanels; ++i)
        addAndMakeVisible (panels.add (new EffectPanel (host != nullptr ? host->getSlot (i) : nullptr)));

    referencer->addChangeListener (this);
    rebindPanels();
    setSize (400, 200);
}

EffectsRack::~EffectsRack()
{
    cancelPendingUpdate();
    referencer->removeChangeListener (this);
}

void EffectsRack::handleAsyncUpdate()
{
    if (isReadyToDraw())
        rebindPanels();
}

void EffectsRack::rebindPanels()
{
    auto* host = referencer->getHost();

    if (host == nullptr)
        return;

    for (int i = panels.size(); --i >= 0;)
        panels[i]->setPluginReferencer (host->getSlot (i));
}

void EffectsRack::resized()
{
    const int k = panels.size();
    const float step = k > 0 ? (float) getWidth() / (float) k : 0.0f;

    for (int i = 0; i < k; ++i)
        panels[i]->setBounds ((int) ((float) i * step), 0, (int) step, getHeight());
}
