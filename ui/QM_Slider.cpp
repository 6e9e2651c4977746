#include "ui/QM_Slider.h"
#include "ui/DisplayWindow.h"
#include "ui/MenuShowing.h"
#include "ui/StyleSheet.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "modulation/AutoMod.h"

#include <cmath>

std::function<juce::Component* (InternalPlugin*, MidiParam*)> QM_Slider::linkViewerFactory;

namespace
{
    constexpr float knobDragSpan = 300.0f;     // pixels of movement over the whole range
    constexpr float fineDivisor = 10.0f;
    constexpr float wheelStep = 0.15f;         // of the range per unit of wheel travel

    bool wantsFineAdjustment (const juce::ModifierKeys& mods)
    {
        return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
    }

    /** A plain decimal number: an optional minus sign, digits and at most one point. */
    bool isPlainNumber (const juce::String& text)
    {
        auto t = text.getCharPointer();

        if (*t == '-')
            ++t;

        int digits = 0, points = 0;

        for (; ! t.isEmpty(); ++t)
        {
            if (juce::CharacterFunctions::isDigit (*t))
                ++digits;
            else if (*t == '.' && points == 0)
                ++points;
            else
                return false;
        }

        return digits > 0;
    }
}

//==============================================================================
QM_Slider::QM_Slider (MidiParam* p)
    : label (this, "name")
{
    if (p != nullptr)
    {
        juce::Component::setName (p->getName());
        label.setName (p->getName());
    }

    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setWantsKeyboardFocus (true);
    style = 7;

    addAndMakeVisible (label);
    label.setJustificationType (juce::Justification::centred);
    label.setWantsKeyboardFocus (false);
    label.addListener (this);

    setParam (p, false);

    if (isReadyToDraw() && p != nullptr && p->getValueObject() != nullptr)
    {
        if (linkSource != nullptr)
        {
            setSliderName (p->getName());
            updateLabel();
        }

        repaint();
    }

    ticks->add (this, *this, [this] { timerCallback(); });
}

QM_Slider::~QM_Slider()
{
    ticks->remove (this);
    cancelPendingUpdate();
    label.removeListener (this);

    if (auto* p = param.get())
    {
        // A slider taken away in the middle of a drag still closes what it opened.
        if (gestureOpen)
            p->endGesture();

        p->removeChangeListener (this);
    }
}

//==============================================================================
MidiParam* QM_Slider::getParam() const
{
    return param.get();
}

void QM_Slider::setParam (MidiParam* p, bool updateName)
{
    auto* old = param.get();

    if (p != old)
    {
        if (old != nullptr)
        {
            if (gestureOpen)
                old->endGesture();

            old->removeChangeListener (this);
        }

        gestureOpen = plainPress = false;
        param = p;

        if (p != nullptr)
        {
            p->addChangeListener (this);
            lastSeenValue = p->getValue();

            if (auto* vo = p->getValueObject())
            {
                p->setValueObject (vo, true);
                refreshFromParam();
                setEnabled (vo->isActive());
            }
            else
            {
                setSliderName ({});
            }
        }

        refreshFromParam();
    }

    if (param.get() == nullptr)
        juce::Component::setName ("-");
    else if (updateName)
        juce::Component::setName (p->getName());

    updateLabel();
}

void QM_Slider::setSliderName (const juce::String& name)
{
    if (name != getName())
    {
        juce::Component::setName (name);
        updateLabel();
    }
}

void QM_Slider::updateLabel()
{
    auto* p = param.get();
    juce::String text = getName();

    if (text.isEmpty() && p != nullptr)
        text = p->getName();

    label.setName (text);
    label.listenTo (p);

    if (! label.isTimerRunning())
        label.setText (text, juce::dontSendNotification);

    label.setVisible (showLabel);
    copyAllExplicitColoursTo (label);
}

void QM_Slider::hideNameLabel()
{
    showLabel = false;
    label.setVisible (false);
}

void QM_Slider::refreshFromParam()
{
    auto* p = param.get();

    if (! isReadyToDraw() || p == nullptr || p->getValueObject() == nullptr)
        return;

    if (linkSource != nullptr)
    {
        setSliderName (p->getName());
        updateLabel();
    }

    repaint();
}

void QM_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void QM_Slider::handleAsyncUpdate()
{
    refreshFromParam();
}

//==============================================================================
bool QM_Slider::isSwitch (const MidiParam& p)
{
    auto* vo = p.getValueObject();

    if (vo == nullptr)
        return false;

    const auto range = p.getCurrentRange();
    return range.start == 0.0f && range.end == 1.0f && vo->isInteger;
}

QM_Slider::Shape QM_Slider::getShape (int sliderStyle, bool knobAlways, bool isSwitchParam, int width, int height)
{
    if (isSwitchParam)
        return Shape::switchShape;

    if (sliderStyle != 7)
        return Shape::fader;

    if (width >= 2 * height && ! knobAlways)
        return Shape::horizontalBar;

    if (height > 2 * width && ! knobAlways)
        return Shape::verticalBar;

    return Shape::knob;
}

QM_Slider::Shape QM_Slider::getShape() const
{
    auto* p = param.get();
    return getShape (style, alwaysKnob, p != nullptr && isSwitch (*p), getWidth(), getHeight());
}

bool QM_Slider::isKnobShaped (int width, int height)
{
    if (height <= 34)
        return false;

    const float aspect = (float) width / (float) height;
    return aspect > 0.5f && aspect < 2.0f;
}

//==============================================================================
void QM_Slider::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w == 0 || h == 0)
        return;

    if (style == 7)
    {
        knob.markDirty (KnobRenderer::trackLayer);
        knob.markDirty (KnobRenderer::highlightLayer);
        knob.markDirty (KnobRenderer::pointerLayer);
        knob.resetFrame (KnobRenderer::bodyLayer);
        knob.resetFrame (KnobRenderer::pointerLayer);

        if (! textOnly && (alwaysKnob || isKnobShaped (w, h)))
            label.setBounds (0, juce::jmin (w, h - 12), w, 12);
        else
            label.setBounds (getLocalBounds());

        label.setJustificationType (juce::Justification::centredBottom);
    }
    else
    {
        label.setBounds (0, 0, w, 15);
    }
}

void QM_Slider::setVisible (bool shouldBeVisible)
{
    juce::Component::setVisible (shouldBeVisible);
    label.setVisible (shouldBeVisible && showLabel);
}

void QM_Slider::enablementChanged()
{
    setAlpha (isEnabled() ? 1.0f : 0.5f);
}

void QM_Slider::lookAndFeelChanged()
{
    copyAllExplicitColoursTo (label);
    knob.markAllDirty();
    repaint();
}

void QM_Slider::moved()
{
    knob.markDirty (KnobRenderer::highlightLayer);
    repaint();
}

//==============================================================================
bool QM_Slider::canTakeMouse() const
{
    auto* p = param.get();
    return p != nullptr && p->getValueObject() != nullptr && p->isInGestureOrActive() && isEnabled();
}

void QM_Slider::setInOneGesture (float normalisedValue)
{
    if (auto* p = param.get())
    {
        p->beginGesture();
        p->setNormalisedValue (normalisedValue, true);
        p->endGesture();
    }
}

void QM_Slider::toggleSwitch()
{
    if (auto* p = param.get())
        setInOneGesture (p->getValue() > 0.0f ? 0.0f : 1.0f);
}

void QM_Slider::mouseDown (const juce::MouseEvent& e)
{
    plainPress = false;

    if (! canTakeMouse())
        return;

    auto* p = param.get();
    sharedData->lastTouchedParam = p;

    // In link mode a press only picks the parameter for the modulator panel.
    if (sharedData->linkMode)
        return;

    if (e.mods.isCtrlDown())
    {
        openLinkViewer();
        return;
    }

    if (e.mods.isAltDown())
    {
        setInOneGesture (p->getDefaultValue());
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        juce::Component::SafePointer<QM_Slider> safeThis (this);

        showMenuWhenPossible (buildMenuForClick(), juce::PopupMenu::Options(), [safeThis] (int result)
        {
            if (auto* slider = safeThis.getComponent())
                handleParameterMenuResult (result, slider);
        });

        return;
    }

    if (p->isLearning())
    {
        p->startLearning();   // repeats the waiting notice
        return;
    }

    if (isSwitch (*p))
    {
        toggleSwitch();
        return;
    }

    plainPress = true;
    p->beginGesture();
    gestureOpen = true;
    dragStartValue = p->getValue();
    pressScreenPosition = localPointToGlobal (e.getMouseDownPosition());
    applyDragPosition (e);
}

void QM_Slider::mouseDrag (const juce::MouseEvent& e)
{
    // Only a plain left press drags; other presses did their work when they went down.
    if (! plainPress || ! canTakeMouse() || sharedData->linkMode || isSwitch (*param.get()))
        return;

    applyDragPosition (e);
}

void QM_Slider::applyDragPosition (const juce::MouseEvent& e)
{
    auto* p = param.get();
    const float w = (float) getWidth(), h = (float) getHeight();

    if (p == nullptr || w <= 0.0f || h <= 0.0f)
        return;

    float position = 0.0f;

    switch (getShape())
    {
        case Shape::horizontalBar:
            position = e.position.x / w;
            break;

        case Shape::knob:
            position = dragStartValue + (float) (e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY()) / knobDragSpan;
            break;

        case Shape::fader:
        case Shape::verticalBar:
        case Shape::switchShape:
        default:
            position = (h - e.position.y) / h;
            break;
    }

    position = juce::jlimit (0.0f, 1.0f, position);

    if (wantsFineAdjustment (e.mods))
        position = dragStartValue + (position - dragStartValue) / fineDivisor;

    p->setNormalisedValue (position, true);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void QM_Slider::mouseUp (const juce::MouseEvent& e)
{
    auto* p = param.get();
    const bool wasPlainPress = plainPress;
    plainPress = false;

    if (p == nullptr || sharedData->linkMode)
        return;

    if (wasPlainPress && ! e.mouseWasDraggedSinceMouseDown() && p->getValueNames().size() > 0)
        showValueMenu();

    if (gestureOpen)
    {
        p->endGesture();
        gestureOpen = false;
    }

    if (wasPlainPress && e.mouseWasDraggedSinceMouseDown() && getPeer() != nullptr)
    {
        auto source = e.source;
        source.setScreenPosition (pressScreenPosition.toFloat());
    }

    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void QM_Slider::showValueMenu()
{
    auto* p = param.get();

    if (p == nullptr)
        return;

    juce::PopupMenu menu;
    const auto& names = p->getValueNames();

    for (int c = 1; c <= names.size(); ++c)
        menu.addItem (c, names[c - 1], true, false);

    juce::Component::SafePointer<QM_Slider> safeThis (this);

    showMenuWhenPossible (menu, juce::PopupMenu::Options(), [safeThis] (int choice)
    {
        if (auto* slider = safeThis.getComponent())
            slider->applyValueMenuChoice (choice);
    });
}

void QM_Slider::applyValueMenuChoice (int choice)
{
    auto* p = param.get();

    if (p == nullptr || choice <= 0)
        return;

    const auto& names = p->getValueNames();
    const int n = names.size();

    if (choice > n)
        return;

    if (p->getValueNameMode() != 0)
    {
        const auto name = names[choice - 1].trim();
        float value;

        if (name.equalsIgnoreCase ("off"))
            value = 0.0f;
        else if (name.startsWith ("1/"))
            value = 1.0f / name.substring (2).getFloatValue();
        else
            value = name.getFloatValue();

        if (! std::isfinite (value))
            return;

        p->beginGesture();
        p->setValueInUnits (value);
        p->endGesture();
        return;
    }

    setInOneGesture (n > 1 ? (float) (choice - 1) / (float) (n - 1) : 0.0f);
}

void QM_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    auto* p = param.get();

    if (p == nullptr || ! isEnabled() || ! label.isVisible())
        return;

    label.setText (juce::String (p->getCurrentValue()), juce::dontSendNotification);
    label.showEditor();
    repaint();
}

void QM_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    applyTypedText (editor.getText());

    // The caption takes the typed text when the editor closes; the name (or the value, after a
    // change) comes back when its timer runs out.
    label.startTimer (NameAndValueLabel::valueShowMs);
}

bool QM_Slider::applyTypedText (const juce::String& typed)
{
    auto* p = param.get();
    const auto text = typed.trim();

    if (p == nullptr || ! text.containsOnly ("0123456789.-") || ! isPlainNumber (text))
        return false;

    double x = text.getDoubleValue();

    if (p->extraText == ":1")
        x = 1.0 - 1.0 / x;

    if (! std::isfinite (x))
        return false;

    const auto range = p->getMaxRange();
    x = juce::jlimit ((double) range.start, (double) range.end, x);

    p->beginGesture();
    p->setValueInUnits ((float) x);
    p->endGesture();
    return true;
}

void QM_Slider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto* p = param.get();

    if (! canTakeMouse() || sharedData->linkMode)
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;

    if (wheel.isReversed)
        delta = -delta;

    if (delta == 0.0f)
        return;

    sharedData->lastTouchedParam = p;

    if (isSwitch (*p))
    {
        setInOneGesture (delta > 0.0f ? 1.0f : 0.0f);
        return;
    }

    float step = delta * wheelStep;

    if (wantsFineAdjustment (e.mods))
        step /= fineDivisor;

    setInOneGesture (juce::jlimit (0.0f, 1.0f, p->getValue() + step));
    repaint();
}

void QM_Slider::mouseEnter (const juce::MouseEvent&)
{
    if (param.get() == nullptr)
        return;

    label.setText (label.getValueText(), juce::dontSendNotification);
    label.startTimer (NameAndValueLabel::hoverShowMs);
}

void QM_Slider::focusLost (FocusChangeType)
{
    if (auto* p = param.get())
        p->endGesture();

    gestureOpen = plainPress = false;
}

//==============================================================================
void QM_Slider::openLinkViewer()
{
    auto* p = param.get();

    if (p == nullptr || ! linkViewerFactory)
        return;

    auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>();
    auto* processor = editor != nullptr ? dynamic_cast<InternalPlugin*> (editor->getAudioProcessor()) : nullptr;

    if (processor == nullptr || ! DisplayWindow::canShowOnDesktop())
        return;

    std::unique_ptr<juce::Component> viewer (linkViewerFactory (processor, p));

    if (viewer == nullptr)
        return;

    viewer->setVisible (true);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    viewer->setBounds (placeUnder (getScreenBounds(), viewer->getWidth(), viewer->getHeight()));

    // The viewer deletes itself when it loses the keyboard focus.
    viewer.release();
}

juce::Rectangle<int> QM_Slider::placeUnder (juce::Rectangle<int> sliderScreenBounds, int viewerWidth, int viewerHeight)
{
    return { sliderScreenBounds.getX() + sliderScreenBounds.getWidth() / 2 - viewerWidth / 2,
             sliderScreenBounds.getBottom() + 2, viewerWidth, viewerHeight };
}

//==============================================================================
void QM_Slider::timerCallback()
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;

    if (vo == nullptr)
        return;

    const auto screen = getScreenPosition().toFloat();

    if (screen.x != lastScreenX || screen.y != lastScreenY)
    {
        lastScreenX = screen.x;
        lastScreenY = screen.y;
        knob.markDirty (KnobRenderer::highlightLayer);
    }

    if (p->isModulated())
        repaint();

    // Host automation moves the value without a change message.
    const float v = p->getValue();

    if (v != lastSeenValue)
    {
        lastSeenValue = v;
        label.showValueIfChanged();
        repaint();
    }

    updateTrail();
}

void QM_Slider::updateTrail()
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;
    const float peakMax = vo != nullptr ? vo->peakMax.load() : 0.0f;
    const float peakMin = vo != nullptr ? vo->peakMin.load() : 0.0f;

    if (std::abs (peakMax) > 0.000001f || std::abs (peakMin) > 0.000001f)
    {
        trailMax[trailWrites % trailLength] = peakMax;
        trailMin[trailWrites % trailLength] = peakMin;
        frozenCount = 0;
        frozenFade = 0.0f;
        ++trailWrites;
        repaint();
    }
    else if (trailWrites > 0)
    {
        // The modulation stopped: keep the last trail, oldest first, and let it fade.
        const int n = juce::jmin (trailWrites, trailLength);
        const int first = trailWrites - n;

        for (int i = 0; i < n; ++i)
        {
            frozenMax[i] = trailMax[(first + i) % trailLength];
            frozenMin[i] = trailMin[(first + i) % trailLength];
        }

        frozenFade = 1.0f;
        frozenCount = n;
        trailWrites = 0;
        repaint();
    }

    if (frozenCount > 0)
    {
        frozenFade *= 0.9f;

        if (frozenFade < 0.001f)
        {
            frozenCount = 0;
            frozenFade = 0.0f;
        }

        repaint();
    }
}

//==============================================================================
juce::Colour QM_Slider::getModulationColour() const
{
    auto* p = param.get();

    // A linked copy shows its master's colour (masters may chain).
    for (int depth = 0; p != nullptr && depth < 16; ++depth)
    {
        auto* master = p->getMasterParam();

        if (master == nullptr || master == p)
            break;

        p = master;
    }

    return p != nullptr ? p->modulationColour : juce::Colours::white;
}

void QM_Slider::paint (juce::Graphics& g)
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;

    if (vo == nullptr)
    {
        g.fillAll (findColour (StyleSheet::deepColourId).withAlpha (0.75f));
        return;
    }

    const bool active = p->isInGestureOrActive();

    if (isEnabled() != active)
        setEnabled (active);

    updateColoursFromParent();
    copyAllExplicitColoursTo (label);

    if (getWidth() < 5 || getHeight() < 5 || textOnly)
        return;

    const bool hover = isMouseOverOrDragging (true) && isEnabled();

    auto base = vo->colour.getAlpha() > 0 ? vo->getColour() : findColour (StyleSheet::surfaceColourId);
    base = base.withBrightness (0.75f);

    if (! isEnabled())
        base = base.withMultipliedSaturation (0.5f);

    if (base.getARGB() != mainColour.getARGB())
    {
        mainColour = base;
        knob.rebuildArtwork();
    }

    midColour = mainColour.withMultipliedBrightness (0.5f);
    trackColour = mainColour.withMultipliedBrightness (0.25f);

    if (hover)
    {
        mainColour = mainColour.withMultipliedBrightness (1.3f);
        midColour = midColour.withMultipliedBrightness (1.3f);
        trackColour = trackColour.withMultipliedBrightness (1.3f);
    }

    if (p->isLearning())
    {
        const auto tint = p->hasMapping() ? juce::Colours::orange : juce::Colours::green;
        mainColour = mainColour.interpolatedWith (tint, 0.3f);
        midColour = midColour.interpolatedWith (tint, 0.3f);
        trackColour = trackColour.interpolatedWith (tint, 0.3f);
    }

    switch (getShape())
    {
        case Shape::switchShape:    paintSwitch (g); break;
        case Shape::horizontalBar:  paintBar (g, false); break;
        case Shape::verticalBar:    paintBar (g, true); break;
        case Shape::knob:           knob.paintKnob (g, *this); break;
        case Shape::fader:
        default:                    paintFader (g); break;
    }

    if (sharedData->linkMode)
        paintLinkOverlay (g, hover);
}

void QM_Slider::paintLinkOverlay (juce::Graphics& g, bool hover)
{
    auto* p = param.get();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;

    if (vo == nullptr)
        return;

    auto* mod = sharedData->activeMod.get();

    if (mod != nullptr && mod->getType() == AutoMod::AUDIO && ! vo->isPerSampleModulationEnabled())
    {
        g.fillAll (juce::Colours::black.withAlpha (0.5f));
        return;
    }

    juce::Colour colour = juce::Colours::white;
    float alpha = 0.125f;

    if (hover)
    {
        colour = sharedData->linkColour;
        alpha = 0.3f;
    }
    else if (vo->hasModLinks())
    {
        colour = getModulationColour();

        if (vo->audioRateColour != juce::Colours::yellow)
            colour = colour.interpolatedWith (vo->audioRateColour, 0.3f);

        alpha = 0.3f;
    }

    g.fillAll (colour.withAlpha (alpha));

    if (hover)
    {
        g.setColour (colour);
        g.drawRect (getLocalBounds(), 1);
    }
}
