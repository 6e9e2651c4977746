#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "effects/EffectsHost.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QM_Button.h"

/**
    A small, user-resizable tile that an effect chain contributes to an editor: a rounded tile with
    its name (and its chain's caption), an optional enable button, and a resize corner.

    Delete or Backspace while it has the focus removes it: it takes itself out of its parent and
    is deleted from the message loop. Whoever keeps a pointer to one holds it through a
    juce::Component::SafePointer.
*/
class DynamicControl : public ColorShiftingComponent,
                       public juce::ChangeBroadcaster,
                       public juce::TooltipClient,
                       public juce::KeyListener
{
public:
    explicit DynamicControl (const juce::String& name);
    DynamicControl (const juce::String& name, EffectsHost* host);
    ~DynamicControl() override;

    /** The chain the control belongs to, or null. */
    virtual EffectsHost* getHost();

    /** Puts an enable button bound to the parameter in the top-left corner (replacing any). */
    void setEnableParameter (MidiParam* parameter);
    QM_Button* getEnableButton() const noexcept             { return enableButton.get(); }

    void mouseDown (const juce::MouseEvent&) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    juce::String getTooltip() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The name drawn on the tile: the component name, else the referencer's label. */
    juce::String getShownName() const;

    static bool isRemoveKey (const juce::KeyPress& key);

    int rememberedWidth = 400, rememberedHeight = 200;
    EffectsReferencer::Ptr referencer;
    juce::ComponentAnimator animator;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent resizeCorner { this, &constrainer };

protected:
    void paintTile (juce::Graphics&);

private:
    void setUp (const juce::String& name);

    std::unique_ptr<QM_Button> enableButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicControl)
};

/**
    The control that lists a chain's extra pages as buttons and shows the page the user picks,
    with a small button to close it again. For a sample player's chain the pages are "Mixing",
    "Transport", "Tempo & Key", "Cues", "Effects Rack" and "ADSR"; a plain chain has none.
*/
class ControlsContainer : public DynamicControl,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::AsyncUpdater
{
public:
    explicit ControlsContainer (EffectsHost* host);
    ~ControlsContainer() override;

    /** Shows a page (taking ownership); null does nothing. */
    void showControl (juce::Component* page);
    void closeControl();
    juce::Component* getShownPage() const noexcept          { return shownPage.get(); }

    void buttonClicked (juce::Button*) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    juce::String getTooltip() override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override     { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override                       { resized(); }

    juce::OwnedArray<juce::TextButton> tabButtons;
    juce::DrawableButton closeButton { "load", juce::DrawableButton::ImageFitted };

private:
    std::unique_ptr<juce::Component> shownPage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsContainer)
};

/** The plain mix panel heading a chain's editor components: an opaque green tile. */
class EffectsHost::EffectsMixUI : public ColorShiftingComponent
{
public:
    EffectsMixUI()                                          { setOpaque (true); }
    void paint (juce::Graphics& g) override                 { g.fillAll (juce::Colour (0xff008000)); }
};
