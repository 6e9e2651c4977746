/*
 * Derives a component's colours from its parent's by shifting hue, saturation and brightness, and
 * decides when a component may draw and how it is deleted. updateColoursFromParent compares a
 * single seed colour first and rewrites the palette and the JUCE widget ids only when it differs.
 * It reads the parent's current colours, so a parent has to be updated before its children.
 * Deletion detaches the component at once and leaves the delete itself to a later message.
 */
#include "ui/ColorShiftingComponent.h"
#include "framework/MySharedData.h"

ColorShiftingComponent::ColorShiftingComponent()
    : sharedData (MySharedData::getInstance())
{
}

ColorShiftingComponent::~ColorShiftingComponent()
{
    sharedData.reset();
}

juce::Colour ColorShiftingComponent::shiftColour (juce::Colour c) const noexcept
{
    float hue = 0.0f, sat = 0.0f, bri = 0.0f;
    c.getHSB (hue, sat, bri);

    hue += hueShift;
    // Wraps the hue into 0 to 1 in either direction: 1.01 becomes 0.01 and -0.01 becomes 0.99.
    hue -= std::floor (hue);

    return juce::Colour (hue,
                         juce::jmin (1.0f, sat * saturationMultiplier),
                         juce::jmin (1.0f, bri * brightnessMultiplier),
                         c.getAlpha());
}

// Takes effect at the next updateColoursFromParent, which copies hueBase into hueShift; until then
// shiftColour still uses the old hue but already the new saturation.
void ColorShiftingComponent::setColourShift (float hue, float saturation)
{
    hueBase = hue;
    saturationMultiplier = saturation;
}

void ColorShiftingComponent::updateColoursFromParent()
{
    hueShift = hueBase;

    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    // Own values first, then the look-and-feel's; never the parent chain's.
    const auto parentColour = [parent] (int id) { return parent->findColour (id, false); };

    const auto seed = shiftColour (parentColour (10021));

    // The seed stands for the whole palette: a change to the parent's other ids is picked up only
    // once the seed moves too.
    if (seed == findColour (10021, false))
        return;

    // The seed is among these ids, so storing it here is what lets the next call return early.
    for (auto id : shiftedPaletteIds)
        setColour (id, shiftColour (parentColour (id)));

    // Kept in locals because the widget ids below reuse these exact colours; passing them through
    // shiftColour again would shift them twice.
    const auto text = shiftColour (parentColour (10006));
    const auto highlightedText = shiftColour (parentColour (10007));
    setColour (10006, text);
    setColour (10007, highlightedText);

    shiftWidgetColours (*parent, text, highlightedText);
}

void ColorShiftingComponent::shiftWidgetColours (const juce::Component& parent, juce::Colour T, juce::Colour H)
{
    // Reads from the parent, not from this component, so repeated derivations start from the same
    // source and the shifts do not pile up.
    const auto shifted = [this, &parent] (int id) { return shiftColour (parent.findColour (id, false)); };
    const auto shiftSame = [this, &shifted] (int id) { setColour (id, shifted (id)); };

    shiftSame (juce::ComboBox::outlineColourId);
    setColour (juce::ComboBox::textColourId, T);
    shiftSame (juce::ListBox::backgroundColourId);
    shiftSame (juce::ListBox::outlineColourId);
    setColour (juce::ListBox::textColourId, T);
    shiftSame (juce::Slider::backgroundColourId);
    shiftSame (juce::Slider::thumbColourId);
    shiftSame (juce::Slider::trackColourId);
    shiftSame (juce::Slider::rotarySliderFillColourId);
    shiftSame (juce::Slider::rotarySliderOutlineColourId);
    setColour (juce::Slider::textBoxTextColourId, T);
    shiftSame (juce::Slider::textBoxBackgroundColourId);
    shiftSame (juce::Slider::textBoxHighlightColourId);
    shiftSame (juce::Slider::textBoxOutlineColourId);
    // Editor and label backgrounds and editor outlines come from the general palette ids, not from
    // the parent's own editor or label colours.
    setColour (juce::TextEditor::backgroundColourId, shifted (10000));
    setColour (juce::TextEditor::textColourId, T);
    setColour (juce::TextEditor::highlightColourId, T.withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, H);
    setColour (juce::TextEditor::focusedOutlineColourId, shifted (10002));
    setColour (juce::TextEditor::outlineColourId, shifted (10020));
    setColour (juce::Label::backgroundColourId, shifted (10000));
    setColour (juce::Label::textColourId, T);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
}

bool ColorShiftingComponent::isReadyToDraw (bool onNativeWindow, juce::uint32 millisecondCounter,
                                            bool editorShowing, int width, int height) noexcept
{
    // Every condition must hold, and the limit is exclusive: at exactly 500 ms the answer is still
    // false.
    return onNativeWindow && millisecondCounter > 500 && editorShowing && width > 0 && height > 0;
}

bool ColorShiftingComponent::isReadyToDraw() const
{
    auto* peer = getPeer();
    const bool onNativeWindow = peer != nullptr && peer->getNativeHandle() != nullptr;

    return isReadyToDraw (onNativeWindow, juce::Time::getMillisecondCounter(),
                          sharedData != nullptr && sharedData->editorShowing.load(),
                          getWidth(), getHeight());
}

bool ColorShiftingComponent::isVisibleInTree (const juce::Component& component) noexcept
{
    // Stops at the component without a parent and does not read its flag, so a hidden component
    // that has no parent still counts as visible.
    for (auto* c = &component; c->getParentComponent() != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    return true;
}

void ColorShiftingComponent::deleteAsynchronously()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (deletionPending)
        return;

    // Set before hiding and detaching, since both can run callbacks that call this method again;
    // the nested call then returns at once.
    deletionPending = true;
    setVisible (false);

    if (isOnDesktop())
        removeFromDesktop();

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    // Becomes null if something else deletes the component before the message arrives, and
    // deleting null does nothing. The component must have been created with new.
    juce::Component::SafePointer<juce::Component> safeThis (this);
    juce::MessageManager::callAsync ([safeThis] { delete safeThis.getComponent(); });
}

juce::Image createImageWithoutBackup (juce::Image::PixelFormat format, int width, int height,
                                      bool clearImage, const juce::ImageType& type)
{
    // Sizes below 1 are raised to 1, so a request for 0 by 20 gives a 1 by 20 image.
    return juce::Image (type.create (format, juce::jmax (1, width), juce::jmax (1, height), clearImage));
}
