#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "effects/PluginReferencer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QM_Button.h"
#include "ui/QM_Slider.h"
#include "ui/XY_Graph.h"

class MySharedData;

/** The menu through which a slot gets a plug-in: the known effect plug-ins in the process-wide
    sort order, "Manage Plugins" (command 204), the program's own effects (from
    nativeEffectMenuBase on) and a "Sort By" sub-menu (1001 ABC, 1002 Category, 1003
    Manufacturer, 1005 Folder). A header, when given, heads the menu. */
juce::PopupMenu createPluginMenu (MySharedData& shared, const juce::String& header = {});

/** Acts on a result of that menu for a slot: 0 and 204 nothing, 1000 to 1100 the sort order,
    the own effects' ids load that effect, anything else loads the chosen plug-in into the slot. */
void applyPluginMenuResult (int result, PluginReferencer::Ptr slot);

static constexpr int nativeEffectMenuBase = 2000;

/** The presets of the program's own processor hosted in the slot, or the programs of an outside
    plug-in, as a menu at the target; choosing one loads it. */
void showPresetMenu (PluginReferencer::Ptr slot, juce::Component& target);

/** The browse button of a slot: the preset browser of a hosted own processor, the programs menu
    of an outside plug-in. An empty slot has nothing to browse: the user is told so
    (emptySlotBrowseNotice) and offered the plug-in menu to fill it. */
void browsePresets (PluginReferencer::Ptr slot, juce::Component& target);

static constexpr const char* emptySlotBrowseNotice = "No effect in this slot yet: choose one, then browse its presets";

/** The plug-in chooser of an effect panel: the hosted plug-in's name (or "<load>") over a small
    triangle. A click opens the plug-in menu; dragging it onto another panel of the same chain
    moves the effect there (the two slots exchange what they host). */
class EffectSelector : public ColorShiftingComponent,
                       public juce::ChangeListener,
                       public juce::AsyncUpdater
{
public:
    explicit EffectSelector (PluginReferencer::Ptr slot);
    ~EffectSelector() override;

    /** The text shown: " - " without a slot, "<load>" for an empty slot, else the effect's name. */
    juce::String getShownText() const;

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override  { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override                                { repaint(); }

    /** The description of a selector being dragged. */
    static constexpr const char* dragDescription = "Effect Slot";

    PluginReferencer::Ptr slot;
    std::shared_ptr<MySharedData> shared;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectSelector)
};

/** The XY pad of an effect panel: moves the slot's first two parameters together (x, y); its
    picture is a glow whose colour follows the position. */
class XY_EffectPad : public XY_Graph
{
public:
    XY_EffectPad() : XY_Graph (nullptr, -1, -1) {}

    /** Binds the horizontal and vertical parameters (either may be null). */
    void setParameters (MidiParam* x, MidiParam* y);

    /** Renders the picture into the back image, while the pad is on screen. */
    void drawGraph() override;

    /** The picture for a pad of w x h. */
    void drawPicture (juce::Graphics& g, int w, int h);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_EffectPad)
};

/**
    The compact editor of one effect slot: a plug-in chooser, an on/off button, a button that
    opens the plug-in's window, a preset-browser button for the program's own processors, up to
    four sliders on the slot's parameters, and an XY pad on the first two. Tall and narrow or wide
    and flat, it shows the sliders; near square, the pad; under 100 pixels high only the chooser
    and one knob. Plug-ins dragged from the plug-in list can be dropped on it.
*/
class EffectPanel : public ColorShiftingComponent,
                    public juce::ChangeListener,
                    public juce::AsyncUpdater,
                    public juce::DragAndDropTarget
{
public:
    explicit EffectPanel (PluginReferencer::Ptr slot);
    ~EffectPanel() override;

    /** Re-targets the panel (its buttons, sliders and pad too) at another slot; null is ignored. */
    void setPluginReferencer (PluginReferencer::Ptr newSlot);
    PluginReferencer* getSlot() const noexcept              { return slot.get(); }

    /** Brings buttons and sliders up to the slot's state and lays out, on screen or not. */
    void refresh();

    enum class Layout { none, compact, sliders, pad };
    Layout getLayout() const noexcept                       { return layout; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override       { repaint(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override  { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** The index of the slot whose selector is dragged, when it is another slot of this panel's
        chain; -1 otherwise. */
    int findDraggedSlot (const SourceDetails& details) const;

    /** The known plug-in a drag description names, or null. */
    std::unique_ptr<juce::PluginDescription> findDraggedPlugin (const juce::String& description) const;

    PluginReferencer::Ptr slot;
    std::unique_ptr<EffectSelector> selector;
    juce::OwnedArray<QM_Slider> sliders;
    QM_Button enableButton { nullptr };
    juce::DrawableButton viewButton { "viewPlugin", juce::DrawableButton::ImageFitted },
                         browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    std::shared_ptr<MySharedData> shared;
    XY_EffectPad pad;

private:
    void bindToSlot();
    void refreshSlider (QM_Slider& slider, bool loaded);
    bool isLoaded() const;

    Layout layout = Layout::none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectPanel)
};
