#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/ParamLinkableComponent.h"

#include <functional>
#include <memory>

class MidiParam;

/**
    The program's two-state control, bound to one MidiParam through a weak reference: a click
    toggles the parameter between 0 and 1 (or, for a momentary parameter, holds it at 1 while
    pressed) inside a host change gesture. It shows the parameter's icon, or its name without one,
    over the shared button body, glows while the parameter waits for MIDI or is modulated, and a
    right click offers the parameter's learn menu.

    A button whose parameter is gone makes a private one when asked for it, and owns that one.
*/
class QM_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent
{
public:
    explicit QM_Button (MidiParam* param);
    ~QM_Button() override;

    /** Binds another parameter and makes it a 0..1 whole-number switch (momentary stays momentary). */
    void setParam (MidiParam* param);
    MidiParam* getParam() const;

    /** The bound parameter; a private one named "button" is made (and owned) when none is bound. */
    MidiParam* getOrCreateParam();

    /** true: on while held (button mode 2); false: toggle (mode 1). Either makes a 0..1 switch. */
    void setToggleMode (bool momentary);

    /** 0 draws the rounded body; any other style a square one. */
    void setStyle (int newStyle);
    int getStyle() const noexcept                           { return style; }

    /** Re-reads the parameter: glow, body colours and, with a link source, the name. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override      { return false; }
    bool keyStateChanged (bool, juce::Component*) override                  { return false; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The glow while waiting for MIDI (orange with a mapping, else green) or while modulated. */
    const juce::GlowEffect& getGlow() const noexcept        { return glow; }

    std::function<void()> onPress;

private:
    void refresh();

    juce::GlowEffect glow;
    juce::WeakReference<MidiParam> param;
    std::unique_ptr<MidiParam> privateParam;
    int style = 12;
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Button)
};
