#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class QM_Slider;

/** The knob body pre-rendered at 128 angles, shared by every knob of the process: the body is the
    only layer whose look changes with every value, so painting only rescales and tints a frame. */
struct SharedKnobCache
{
    static constexpr int numFrames = 128;
    static constexpr int frameSize = 80;

    /** The live cache, created by the first requester and kept while any holder holds it. */
    static std::shared_ptr<SharedKnobCache> getInstance();

    std::array<juce::Image, numFrames> frames;
    bool filled = false;
};

/**
    Paints the knob face of a QM_Slider from four drawings: a track ring, the body (which turns
    with the value), a rim light that faces the top centre of the monitor and a pointer light that
    turns with the value. Each drawing is rendered into a cached image and re-coloured pixel by
    pixel with the slider's colour (keeping each pixel's brightness and alpha); a layer is only
    rendered again when it was marked dirty. Over the track go the value arc, the narrowed range,
    the modulation trail and the modulation wedge.
*/
class KnobRenderer
{
public:
    enum LayerIndex { trackLayer = 0, bodyLayer, highlightLayer, pointerLayer, numLayers };

    KnobRenderer();
    ~KnobRenderer();

    /** Parses the drawings (once) and renders the body's 128 frames if nobody has yet. */
    void rebuildArtwork();

    void paintKnob (juce::Graphics& g, QM_Slider& slider);

    void markDirty (int layer) noexcept                     { layers[(size_t) layer].dirty = true; }
    void markAllDirty() noexcept;
    void resetFrame (int layer) noexcept                    { layers[(size_t) layer].cachedFrame = -1; }
    bool isDirty (int layer) const noexcept                 { return layers[(size_t) layer].dirty; }

    /** A layer's cached image (the body's is its tinted, scaled frame). */
    const juce::Image& getLayerImage (int layer) const noexcept
    {
        return layer == bodyLayer ? layers[bodyLayer].tintedBody : layers[(size_t) layer].image;
    }

    /** The body frame last drawn (-1 before the first knob paint). */
    int getLastFrame() const noexcept                       { return layers[bodyLayer].cachedFrame; }

    /** Angle of a normalised value, clockwise from twelve o'clock: 270 degrees from half past seven. */
    static float angleOf (float normalisedValue) noexcept;

    /** The body frame that shows a value's angle. */
    static int frameFor (float angle) noexcept;

    /** Replaces every pixel that is not fully transparent by the colour at the pixel's brightness
        and alpha. */
    static void tint (juce::Image& image, juce::Colour colour);

    /** The four drawings as compiled into the program, in layer order. */
    static std::unique_ptr<juce::Drawable> parseDrawing (int layer);

    /** The canvas a drawing was made on (an SVG document's view box), else its content's bounds. */
    static juce::Rectangle<float> canvasOf (const juce::Drawable& drawing);

    /** The area a drawing's shapes enclose, whether they are filled or only outlined. */
    static juce::Path enclosedArea (const juce::Drawable& drawing);

    static constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
    static constexpr float sweepAngle = juce::MathConstants<float>::pi * 1.5f;
    static constexpr int maxLayerSize = 120;

private:
    struct Layer
    {
        bool dirty = true;
        std::unique_ptr<juce::Drawable> parsed, working;
        juce::Image image { juce::Image::ARGB, 50, 50, true };
        juce::Image tintedBody;
        int cachedFrame = -1;
        juce::uint32 cachedColour = 0;
    };

    void renderLayer (int layer, juce::Rectangle<float> area, float angle, QM_Slider& slider);

    std::array<Layer, numLayers> layers;
    juce::Image bodyImage;
    std::shared_ptr<SharedKnobCache> cache;

    juce::Path arcPath;
    float arcAngle = -1.0f, arcX = 0.0f, arcY = 0.0f, arcSize = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (KnobRenderer)
};
