/*
 * Shows a MidiParam as an on/off button and writes presses back to it. A press opens a gesture on
 * the parameter and sets its value; the release closes the gesture. Changes from elsewhere arrive
 * as change messages and go through refresh, which updates glow, colours and name before
 * repainting. The parameter is held weakly and may vanish, except for a private one made by
 * getOrCreateParam, which the button owns. gestureOpen links these paths: whoever ends or abandons
 * a press must close the gesture exactly once.
 */
#include "ui/QM_Button.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"

QM_Button::QM_Button (MidiParam* p)
    : param (p)
{
    if (p != nullptr)
    {
        setTooltip (p->getHostName());

        if (p->getValueObject() != nullptr)
            setName (p->getName());
    }

    setRepaintsOnMouseActivity (true);

    if (p != nullptr)
        p->addChangeListener (this);

    refresh();
}

QM_Button::~QM_Button()
{
    // The component keeps only a plain pointer to its effect, so the glow is detached before it is
    // destroyed.
    setComponentEffect (nullptr);

    if (auto* p = param.get())
    {
        // Being deleted in the middle of a press must not leave the parameter with an open
        // gesture.
        if (gestureOpen)
            p->endGesture();

        p->removeChangeListener (this);
    }
}

MidiParam* QM_Button::getParam() const
{
    return param.get();
}

// The old parameter is released completely, gesture and listener, before the new one is stored, as
// it cannot be reached afterwards. Null is allowed and leaves a button without a name that paints
// nothing.
void QM_Button::setParam (MidiParam* p)
{
    if (auto* old = param.get())
    {
        if (gestureOpen)
            old->endGesture();

        old->removeChangeListener (this);
    }

    gestureOpen = false;
    param = p;

    // A private parameter lives only while it is the bound one.
    if (privateParam != nullptr && privateParam.get() != p)
        privateParam.reset();

    setName (p != nullptr ? p->getName() : juce::String());

    if (p != nullptr)
    {
        p->addChangeListener (this);
        // Mode 2, the momentary one, is kept, and any other mode becomes 1. Both ranges are then
        // set to 0 to 1, so whatever range the parameter had before is replaced.
        p->buttonMode = p->buttonMode == 2 ? 2 : 1;
        p->setRange (0.0f, 1.0f);
        p->setCurrentRange (0.0f, 1.0f);

        if (auto* vo = p->getValueObject())
        {
            vo->isInteger = true;
            setColour (StyleSheet::surfaceColourId, vo->getColour());
        }
    }

    repaint();
}

MidiParam* QM_Button::getOrCreateParam()
{
    if (param.get() == nullptr)
    {
        auto made = std::make_unique<MidiParam> ("button", juce::NormalisableRange<float> (0.0f, 1.0f));
        auto* p = made.get();
        // Binding comes first: setParam drops a private parameter other than the new one, and only
        // then does the button take ownership of the new one.
        setParam (p);
        privateParam = std::move (made);
    }

    return param.get();
}

void QM_Button::setToggleMode (bool momentary)
{
    if (auto* p = param.get())
        p->makeSwitch (momentary);
}

void QM_Button::setStyle (int newStyle)
{
    if (newStyle != style)
    {
        style = newStyle;
        repaint();
    }

    // Set on every call, so the property is there even when the style keeps its value.
    getProperties().set ("square", style != 0);
}

//==============================================================================
void QM_Button::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void QM_Button::refresh()
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;

    if (vo == nullptr || ! isReadyToDraw())
        return;

    // Learning takes precedence over modulation. While learning, orange means that the parameter
    // already has a mapping and green that it has none yet.
    if (p->isLearning())
    {
        glow.setGlowProperties (3.0f, p->hasMapping() ? juce::Colours::orange : juce::Colours::green);
        setComponentEffect (&glow);
    }
    else if (p->isModulated())
    {
        glow.setGlowProperties (3.0f, findColour (StyleSheet::hoverColourId).interpolatedWith (juce::Colours::blue, 0.5f));
        setComponentEffect (&glow);
    }
    else
    {
        glow.setGlowProperties (0.0f, juce::Colours::transparentBlack);
        setComponentEffect (nullptr);
    }

    const auto colour = vo->getColour();
    // The limits keep both states visible and apart: a brightness of 1.0 gives 0.66 for on and
    // 0.33 for off, and black gives 0.1 and 0.05.
    const float b = juce::jlimit (0.1f, 0.66f, colour.getBrightness());
    setColour (juce::TextButton::buttonOnColourId, colour.withBrightness (b));
    setColour (juce::TextButton::buttonColourId, colour.withBrightness (b * 0.5f));

    if (linkSource != nullptr)
        setName (p->getName());

    repaint();
}

//==============================================================================
void QM_Button::mouseDown (const juce::MouseEvent&)
{
    auto* p = param.get();

    if (! isEnabled() || p == nullptr || p->getValueObject() == nullptr)
        return;

    // A press taken by the learn menu changes no value and opens no gesture.
    if (p->showLearnMenu (this))
        return;

    sharedData->lastTouchedParam = p;

    // In link mode a press only picks the parameter for the modulator panel.
    if (sharedData->linkMode)
        return;

    p->beginGesture();
    gestureOpen = true;

    // A momentary button at 0 goes to 1 and mouseUp takes it back. Otherwise the press toggles, so
    // a momentary button that is already on goes to 0 and the release finds nothing to undo.
    if (p->buttonMode == 2 && p->getCurrentValue() == 0.0f)
        p->setNormalisedValue (1.0f, true);
    else
        p->setNormalisedValue (p->getValue() == 0.0f ? 1.0f : 0.0f, true);

    if (onPress)
        onPress();

    repaint();
}

void QM_Button::mouseUp (const juce::MouseEvent&)
{
    auto* p = param.get();

    if (p == nullptr || p->showLearnMenu (this))
        return;

    // No gesture is open if the press only picked the parameter in link mode, or if setParam ran
    // during the press. The release then leaves the value alone.
    if (! gestureOpen)
        return;

    if (p->buttonMode == 2 && p->getCurrentValue() != 0.0f)
        p->setNormalisedValue (0.0f, true);

    p->endGesture();
    gestureOpen = false;
    repaint();
}

//==============================================================================
void QM_Button::paint (juce::Graphics& g)
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;

    if (vo == nullptr)
        return;

    updateColoursFromParent();

    const bool on = p->getCurrentValue() > 0.0f;

    // The framework's parameters carry an on icon and, optionally, an off and an alternate one.
    const juce::Path* path = &vo->icon;

    // The alternate icon stands for on and the off icon for off. Where the matching one is empty,
    // the main icon serves that state.
    if (on && ! vo->alternateIcon.isEmpty())
        path = &vo->alternateIcon;
    else if (! on && ! vo->offIcon.isEmpty())
        path = &vo->offIcon;

    const auto textColour = findColour (StyleSheet::mainTextColourId);
    juce::DrawablePath icon;
    icon.setPath (*path);
    icon.setFill (juce::Colours::transparentBlack);
    icon.setStrokeFill (textColour);
    icon.setStrokeThickness (1.75f);

    const bool hasIcon = path->getLength() > 0.0f;

    drawButtonBackground (g, *this, isMouseOverOrDragging (true), isMouseButtonDown(), on);

    auto f = textColour;   // also the icon's own stroke colour

    if (vo->colour.getAlpha() > 0)
        f = vo->getColour();

    // Dark icons on a light scheme, bright ones on a dark scheme.
    if (findColour (StyleSheet::seedColourId).getBrightness() >= 0.5f)
        f = f.withBrightness (juce::jlimit (0.0f, 0.25f, f.getBrightness()));
    else
        f = f.withBrightness (juce::jlimit (0.75f, 1.0f, f.getBrightness()));

    // Plain text gets a calmer colour than an icon. A saturation of 0.8 becomes 0.33 for text, and
    // about 0.2 when the button is also off.
    if (! hasIcon && f.getSaturation() > 0.33f)
        f = f.withSaturation (0.33f);

    if (! on)
        f = f.withMultipliedSaturation (0.6f);

    const int w = getWidth(), h = getHeight();

    // The background is already drawn, so a tiny button still shows its state. The limit also
    // keeps the font height below at 4 or more.
    if (w <= 9 || h <= 9)
        return;

    // The margin is a fifth of the shorter side. For 40 x 20 it is 4, so an icon gets 32 x 12
    // pixels, while text uses half the margin and gets 36 x 16.
    const int m = juce::jmin (h / 5, w / 5);

    if (hasIcon)
    {
        icon.setStrokeFill (f.interpolatedWith (textColour, 0.5f));
        icon.setStrokeThickness (1.0f);
        icon.drawWithin (g, juce::Rectangle<int> (m, m, w - 2 * m, h - 2 * m).toFloat(),
                         juce::RectanglePlacement::centred, 1.0f);
    }
    else
    {
        g.setColour (f.withLightness (textColour.getBrightness()));
        g.setFont (juce::Font ((float) juce::jmin (h - 6, 14)));
        g.drawText (p->getName(), m / 2, m / 2, w - m, h - m, juce::Justification::centred, true);
    }
}
