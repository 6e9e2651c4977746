#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/KnobRenderer.h"
#include "ui/NameAndValueLabel.h"
#include "ui/ParamLinkableComponent.h"
#include "ui/SharedTicker.h"

#include <functional>

class InternalPlugin;
class MidiParam;

/**
    The program's continuous control, bound to one MidiParam through a weak reference.

    It draws itself as a knob, a horizontal or vertical bar, a fader or a two-state switch, chosen
    from its shape and the parameter's range. Presses and drags move the parameter inside a host
    change gesture; a double click lets the user type a value, alt resets to the default, the wheel
    nudges, a right click opens the parameter menu (learn, quantisation, links, inversion, the
    parameter editor) and a control click the modulation-link viewer. It keeps a caption
    (NameAndValueLabel) and draws a fading trail of the audio-rate modulation of its parameter.

    A dead parameter leaves a shaded rectangle that ignores the mouse.

    The 33 ms tick (timerCallback) comes from one timer shared with every view of that period,
    and only while the slider can be seen: a page of sliders wakes the message thread once per
    tick, not once per slider, and a hidden panel's sliders cost nothing.
*/
class QM_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Label::Listener,
                  public juce::AsyncUpdater
{
public:
    enum class Shape { switchShape, horizontalBar, verticalBar, knob, fader };

    explicit QM_Slider (MidiParam* param);
    ~QM_Slider() override;

    void setParam (MidiParam* param, bool updateName);
    MidiParam* getParam() const;

    void setSliderName (const juce::String& name);
    void updateLabel();
    void hideNameLabel();
    void refreshFromParam();

    NameAndValueLabel& getLabel() noexcept                  { return label; }
    KnobRenderer& getKnobRenderer() noexcept                { return knob; }

    //==============================================================================
    /** A parameter a click toggles: current range exactly 0..1 with whole values only. */
    static bool isSwitch (const MidiParam& param);

    /** The face a control of that size and style shows. */
    static Shape getShape (int style, bool alwaysKnob, bool isSwitchParam, int width, int height);
    Shape getShape() const;

    /** The caption sits under the face (a 12-pixel strip) for knob-shaped controls. */
    static bool isKnobShaped (int width, int height);

    //==============================================================================
    // The parameter menu.
    static juce::PopupMenu buildParameterMenu (MidiParam* param, bool developer);
    static void handleParameterMenuResult (int result, QM_Slider* slider);

    enum MenuIds
    {
        hostNameItem = 1111, rangeItem = 1112, unitsItem = 1113, skewItem = 1114, valueItem = 1115,
        masterItem = 1117, debugItem = 1120, mixModsItem = 11, invertItem = 12, parameterEditorItem = 13,
        firstMappedMidiItem = 3, firstLinkItem = 30000, firstRhythmItem = 50000, firstPitchItem = 40000,
        firstBaseKeyItem = 60000
    };

    /** The full menu a right click shows: the parameter menu plus, with a link source, its
        "Parameter" sub-menu. */
    juce::PopupMenu buildMenuForClick();

    //==============================================================================
    /** Opens the parameter-centric link viewer under the slider, for the processor of the
        enclosing editor; nothing opens outside an editor or without a viewer to make. */
    void openLinkViewer();

    /** Where the viewer goes: centred under the slider, 2 pixels below it. */
    static juce::Rectangle<int> placeUnder (juce::Rectangle<int> sliderScreenBounds, int viewerWidth, int viewerHeight);

    /** Makes the link viewer for a processor and a parameter (installed by the modulation editors;
        empty until then). */
    static std::function<juce::Component* (InternalPlugin*, MidiParam*)> linkViewerFactory;

    /** Applies a typed text to the parameter: only a plain number is taken, and the result is
        finite and inside the parameter's range; anything else leaves the parameter alone.
        True when the parameter was set. */
    bool applyTypedText (const juce::String& text);

    /** Applies a choice of the value menu (1..N, 0 for a dismissed menu): a parsed value name
        sets its value, a display name its position along the range. */
    void applyValueMenuChoice (int choice);

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void setVisible (bool shouldBeVisible) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void moved() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback();
    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override;
    void handleAsyncUpdate() override;

    //==============================================================================
    bool showLabel = true;
    int style = 7;              // 7: shape from the aspect ratio; 1: fader
    bool alwaysKnob = false;
    bool textOnly = false;

    static constexpr int trailLength = 48;
    float trailMax[trailLength] {}, trailMin[trailLength] {};
    int trailWrites = 0;
    float frozenMax[trailLength] {}, frozenMin[trailLength] {};
    int frozenCount = 0;
    float frozenFade = 0.0f;

    float dragStartValue = 0.0f;

    juce::Colour trackColour, midColour, mainColour { 0x00000000 };

    static constexpr int timerMs = 33;

private:
    friend class KnobRenderer;

    bool canTakeMouse() const;
    void applyDragPosition (const juce::MouseEvent& e);
    void toggleSwitch();
    void showValueMenu();
    void setInOneGesture (float normalisedValue);
    void updateTrail();
    juce::Colour getModulationColour() const;

    void paintSwitch (juce::Graphics&);
    void paintBar (juce::Graphics&, bool vertical);
    void paintFader (juce::Graphics&);
    void paintLinkOverlay (juce::Graphics&, bool hover);

    juce::WeakReference<MidiParam> param;
    NameAndValueLabel label;
    KnobRenderer knob;
    float lastScreenX = 0.0f, lastScreenY = 0.0f;
    float lastSeenValue = -1.0f;
    bool gestureOpen = false;       // a gesture this slider began and has not ended yet
    bool plainPress = false;        // the current press is a plain left press
    juce::Point<int> pressScreenPosition;
    juce::SharedResourcePointer<SharedTickerOf<timerMs>> ticks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Slider)
};

/** The rhythm (pitch false) or pitch-scale (pitch true) choices of the parameter menu, the entry
    matching current ticked: rhythm items 50000 + mode, scale items 40000 + the scale's 12-bit mask
    of pitch classes counted from the base key. */
juce::PopupMenu buildQuantizeMenu (int current, bool pitch);
