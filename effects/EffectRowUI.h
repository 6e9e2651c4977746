#pragma once

#include "effects/DynamicControl.h"
#include "effects/PluginReferencer.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/PresetsComboBox.h"
#include "ui/QM_Slider.h"

/** The base of a row that shows one effect slot: a tile that keeps its slot alive and refreshes
    itself when the slot changes. Rows of instruments get a gradient body of their own. */
class PluginRow : public DynamicControl,
                  public juce::ChangeListener,
                  public juce::AsyncUpdater
{
public:
    PluginRow (const juce::String& name, PluginReferencer::Ptr slot);
    ~PluginRow() override;

    /** The chain of the slot's effect, or null. */
    EffectsHost* getHost() override;

    /** Brings the row up to its slot (nothing here). */
    virtual void refresh() {}

    juce::String getTooltip() override                      { return "Plugin Row"; }
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override  { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override;

    PluginReferencer::Ptr slot;
    juce::String rowName;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRow)
};

/**
    The row of a chain's editor for one slot: it loads a plug-in through the plug-in menu (or
    empties the slot), opens the plug-in's window, lists the presets or programs of what it hosts,
    shows the slot's on/off, dry/wet and wet level, and one knob for each of the plug-in's first
    parameters, as many as fit in two rows.
*/
class EffectRowUI : public PluginRow,
                    public juce::Button::Listener
{
public:
    explicit EffectRowUI (PluginReferencer::Ptr slot);
    ~EffectRowUI() override;

    /** The refresh, while on screen. */
    void refresh() override;

    /** The refresh itself, on screen or not. */
    void refreshNow();

    bool isLoaded() const;

    /** The knob grid of a plug-in with n parameters in a row of w x h: columns, and the bounds
        of knob i. */
    static int knobColumns (int numParams, int width, int height);
    static juce::Rectangle<int> knobBounds (int index, int columns, int height);

    void buttonClicked (juce::Button*) override;
    juce::String getTooltip() override                      { return "Effect Control\nAdd an effect here"; }
    void resized() override;

    std::unique_ptr<AudioLevelIndicator> meter;
    std::unique_ptr<QM_Slider> mixKnob;
    std::unique_ptr<PresetsComboBox> presetChooser;   // the presets of what the slot hosts
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted },
                         viewButton { "view", juce::DrawableButton::ImageFitted },
                         saveButton { "save", juce::DrawableButton::ImageFitted },
                         browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    juce::OwnedArray<QM_Slider> knobs;
    std::shared_ptr<MySharedData> shared;

private:
    void layOutKnobs (int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRowUI)
};

/** A new row for the slot; the caller owns it. */
EffectRowUI* createEffectRowUI (PluginReferencer::Ptr slot);

class EffectPanel;

/** Four effect panels side by side on slots 0 to 3 of a chain (slots are added up to four): the
    quick control of a chain, the "Effects Rack" tab of a sample player. An effect is moved to
    another panel by dragging its name there. */
class EffectsRack : public ColorShiftingComponent,
                    public juce::DragAndDropContainer,
                    public juce::TooltipClient,
                    public juce::ChangeListener,
                    public juce::AsyncUpdater
{
public:
    explicit EffectsRack (EffectsHost* host);
    ~EffectsRack() override;

    /** Binds every panel to its slot again, on screen or not. */
    void rebindPanels();

    juce::String getTooltip() override                      { return "Effects Rack\nQuick control of an effects chain"; }
    void resized() override;
    void paint (juce::Graphics&) override                   { updateColoursFromParent(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override  { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override;

    EffectsReferencer::Ptr referencer;
    juce::OwnedArray<EffectPanel> panels;

    static constexpr int numPanels = 4;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsRack)
};
