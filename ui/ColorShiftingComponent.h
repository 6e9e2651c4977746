#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

/** The base of nearly every panel and widget: before painting, it re-derives its palette colour ids
    from its parent's with a small hue rotation, a little more saturation and a little less
    brightness, so nested panels step visibly away from the panel that holds them.

    Derivation compares one colour (the seed id) with the value derived from the parent's, so
    calling it first thing in every paint costs almost nothing; a new seed on the look-and-feel
    reaches the whole tree in one repaint, since parents paint before their children.

    Components of this family are never deleted from inside their own callbacks: they hand
    themselves to deleteAsynchronously(), which deletes them once the callback has returned.
*/
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent();
    ~ColorShiftingComponent() override;

    /** Re-derives the shifted colour ids from the parent's; a no-op without a parent or when the
        parent's seed colour has not changed since the last derivation. */
    void updateColoursFromParent();

    /** A panel's own step: hue rotation (0..1 scale) and saturation factor for the next derivation. */
    void setColourShift (float hue, float saturation);

    /** Whether the component is on screen and worth refreshing: on a native window, the clock past
        its first half second, an editor frame painting, and a non-empty size. */
    bool isReadyToDraw() const;

    /** The component and its parents are visible, up to the top-level component, whose own
        visibility is its window's business. Unlike isShowing it asks the window system nothing
        (that is a round trip to the X server), so timers and vertical blanks can use it many
        times a second to leave hidden views alone. */
    static bool isVisibleInTree (const juce::Component& component) noexcept;

    /** The readiness rule itself. */
    static bool isReadyToDraw (bool onNativeWindow, juce::uint32 millisecondCounter,
                               bool editorShowing, int width, int height) noexcept;

    /** c with its hue rotated by hueShift and its saturation and brightness multiplied by the
        factors (each capped at 1); alpha unchanged. */
    juce::Colour shiftColour (juce::Colour c) const noexcept;

    /** Sets the JUCE widget colour ids from the parent's: T is the text colour, H the highlighted
        text colour (both already shifted). */
    void shiftWidgetColours (const juce::Component& parent, juce::Colour T, juce::Colour H);

    /** Hides the component, takes it out of its parent and deletes it from the message loop once
        the current callback has returned. Safe to call more than once; message thread only. */
    void deleteAsynchronously();

    /** The palette ids re-derived from the parent, in their order (10006 and 10007 follow). */
    static constexpr int shiftedPaletteIds[] = { 10021, 10001, 10020, 10000, 10002, 10034, 10031, 10032 };

    float hueShift = 0.01f;
    float saturationMultiplier = 1.01f;
    float brightnessMultiplier = 0.95f;
    float hueBase = 0.02f;

protected:
    std::shared_ptr<MySharedData> sharedData;

private:
    bool deletionPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};

/** An image of that format and size made through the given image type. The framework this program
    builds on keeps no backup copies of images, so there is nothing to switch off. */
juce::Image createImageWithoutBackup (juce::Image::PixelFormat format, int width, int height,
                                      bool clearImage, const juce::ImageType& type);
