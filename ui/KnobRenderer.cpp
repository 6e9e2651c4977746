/*
 * Draws a knob by stacking cached images, so a repaint with unchanged inputs mostly copies pixels.
 * rebuildArtwork has to run first: it parses the drawings, makes working copies and, if the shared
 * cache is still empty, fills it with the body turned to each frame's angle. paintKnob then lays
 * the track with its arcs, the body, the rim light and the pointer over one another, and calls
 * renderLayer where a layer's image is stale. The untinted body frames are shared by the process,
 * while tinted images belong to one renderer.
 */
#include "ui/KnobRenderer.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"
#include "framework/MidiParam.h"

#include <GrooveLatheResources.h>
#include <cmath>

// Taking the content area first keeps the blank margin around the shapes. Fitting by the shapes'
// own bounds would enlarge them and shift drawings that were made to lie over each other.
juce::Rectangle<float> KnobRenderer::canvasOf (const juce::Drawable& drawing)
{
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawing))
        if (! composite->getContentArea().isEmpty())
            return composite->getContentArea();

    return drawing.getDrawableBounds();
}

// Works recursively: the children's areas are collected first, each already moved by its own
// transform, and then this drawing's transform is applied to the sum. The result is therefore in
// the parent's coordinates, ready for the same placement transform that draws the artwork.
juce::Path KnobRenderer::enclosedArea (const juce::Drawable& drawing)
{
    juce::Path area;

    if (auto* shape = dynamic_cast<const juce::DrawablePath*> (&drawing))
        area = shape->getPath();

    for (auto* child : drawing.getChildren())
        if (auto* childDrawing = dynamic_cast<const juce::Drawable*> (child))
            area.addPath (enclosedArea (*childDrawing));

    area.applyTransform (drawing.getTransform());
    return area;
}

std::shared_ptr<SharedKnobCache> SharedKnobCache::getInstance()
{
    // The lock stops two threads from each creating a cache. The static pointer is weak, so the
    // images are freed with the last holder and a later request starts with an empty cache.
    static juce::SpinLock lock;
    static std::weak_ptr<SharedKnobCache> current;

    const juce::SpinLock::ScopedLockType sl (lock);
    auto cache = current.lock();

    if (cache == nullptr)
    {
        cache = std::make_shared<SharedKnobCache>();
        current = cache;
    }

    return cache;
}

//==============================================================================
KnobRenderer::KnobRenderer()
    : cache (SharedKnobCache::getInstance())
{
}

KnobRenderer::~KnobRenderer() = default;

void KnobRenderer::markAllDirty() noexcept
{
    for (auto& layer : layers)
        layer.dirty = true;
}

float KnobRenderer::angleOf (float v) noexcept
{
    return v * sweepAngle + startAngle;
}

// Undoes angleOf and scales to 0..127: a value of 0.25 gives a proportion of 0.25, then 31.75, so
// frame 32. Angles beyond either end use the end frame, which keeps the index inside the array.
int KnobRenderer::frameFor (float angle) noexcept
{
    const float proportion = (angle - startAngle) / sweepAngle;
    return juce::jlimit (0, SharedKnobCache::numFrames - 1,
                         juce::roundToInt (proportion * (float) (SharedKnobCache::numFrames - 1)));
}

// Returns null for an unknown layer and for a drawing that does not parse, so callers have to
// check the result.
std::unique_ptr<juce::Drawable> KnobRenderer::parseDrawing (int layer)
{
    const char* data = nullptr;
    int size = 0;

    switch (layer)
    {
        case trackLayer:        data = BinaryData::knob_track_svg;           size = BinaryData::knob_track_svgSize; break;
        case bodyLayer:         data = BinaryData::knob_svg;                 size = BinaryData::knob_svgSize; break;
        case highlightLayer:    data = BinaryData::knob_highlights_svg;      size = BinaryData::knob_highlights_svgSize; break;
        case pointerLayer:      data = BinaryData::knob_highlights_rot_svg;  size = BinaryData::knob_highlights_rot_svgSize; break;
        default:                return {};
    }

    if (auto xml = juce::parseXML (juce::String::fromUTF8 (data, size)))
        return juce::Drawable::createFromSVG (*xml);

    return {};
}

// The colour gives hue and saturation, while its own brightness has no effect: a pixel of
// brightness 0.4 and alpha 0.5 tinted with pure red becomes a dark red of 102, 0, 0 at the same
// alpha. The pixels are changed in place, so other juce::Image objects that share them change too.
void KnobRenderer::tint (juce::Image& image, juce::Colour colour)
{
    if (! image.isValid())
        return;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto pixel = pixels.getPixelColour (x, y);

            if (pixel.getAlpha() > 0)
                pixels.setPixelColour (x, y, colour.withBrightness (pixel.getBrightness()).withAlpha (pixel.getAlpha()));
        }
    }
}

//==============================================================================
void KnobRenderer::rebuildArtwork()
{
    // The track's drawing stands for the whole set: once it has parsed, none is parsed again. A
    // drawing that failed leaves its layer null, and the later steps skip it.
    if (layers[trackLayer].parsed == nullptr)
    {
        for (int i = 0; i < numLayers; ++i)
        {
            if (auto drawing = parseDrawing (i))
            {
                layers[(size_t) i].parsed = std::move (drawing);
                layers[(size_t) i].dirty = true;
            }
        }
    }

    for (auto& layer : layers)
    {
        if (layer.parsed != nullptr)
        {
            // Rendering uses a fresh copy, so the parsed original stays as it was read and can be
            // copied again on the next call.
            layer.working = layer.parsed->createCopy();
            layer.dirty = true;
        }
    }

    auto* body = layers[bodyLayer].working.get();

    if (body == nullptr)
        return;

    const int size = SharedKnobCache::frameSize;

    if (bodyImage.getWidth() != size || bodyImage.getHeight() != size)
        bodyImage = juce::Image (juce::Image::ARGB, size, size, true);

    // The image is reused between calls, so the old body has to be wiped or it would show through
    // the transparent parts of the new one.
    bodyImage.clear (bodyImage.getBounds());

    {
        juce::Graphics g (bodyImage);
        const auto toFrame = juce::RectanglePlacement (juce::RectanglePlacement::fillDestination | juce::RectanglePlacement::centred)
                                 .getTransformToFit (canvasOf (*body), juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size));
        body->draw (g, 1.0f, toFrame);
    }

    // Another renderer may have filled the cache already; then the costly turning is skipped and
    // its frames are used.
    if (cache->filled)
        return;

    // The first knob to paint turns the body for the whole process.
    for (int j = 0; j < SharedKnobCache::numFrames; ++j)
    {
        juce::Image frame (juce::Image::ARGB, size, size, true);

        {
            juce::Graphics g (frame);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // Dividing by 127 puts frame 0 exactly at the start angle and frame 127 exactly at the
            // end, about 2.1 degrees apart, which matches the rounding in frameFor. The turn is
            // about the middle of the square, so the body does not wander from frame to frame.
            g.drawImageTransformed (bodyImage, juce::AffineTransform::rotation (angleOf ((float) j / (float) (SharedKnobCache::numFrames - 1)),
                                                                               (float) size * 0.5f, (float) size * 0.5f));
        }

        cache->frames[(size_t) j] = frame;
    }

    // Set after the loop, since paintKnob takes it as leave to index any frame.
    cache->filled = true;
}

// Renders one layer into an image laid out in the slider's coordinates, which is why paintKnob can
// draw it at 0, 0. The area says where the artwork goes within it.
void KnobRenderer::renderLayer (int index, juce::Rectangle<float> area, float angle, QM_Slider& slider)
{
    auto& layer = layers[(size_t) index];
    const int w = slider.getWidth(), h = slider.getHeight();

    if (layer.image.getWidth() != w || layer.image.getHeight() != h)
        layer.image = juce::Image (juce::Image::ARGB, juce::jlimit (1, maxLayerSize, w), juce::jlimit (1, maxLayerSize, h), true);

    // Clearing comes before the null check, so a layer without a drawing ends up blank instead of
    // keeping an old picture.
    layer.image.clear (layer.image.getBounds());

    auto* drawing = layer.working.get();

    if (drawing == nullptr)
        return;

    {
        juce::Graphics g (layer.image);

        if (index == trackLayer)
        {
            // The band is filled here; the drawing only outlines it.
            const auto toArea = juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop)
                                    .getTransformToFit (canvasOf (*drawing), area);

            // The tint at the end replaces this colour's hue and saturation; what survives is its
            // brightness and alpha. The band is filled before the drawing so that the outline
            // stays on top.
            g.setColour (slider.findColour (StyleSheet::deepColourId));
            g.fillPath (enclosedArea (*drawing), toArea);
            drawing->draw (g, 1.0f, toArea);
        }
        else if (index == highlightLayer)
        {
            // The rim light faces the top centre of the monitor that shows the knob.
            const auto screen = slider.getScreenBounds().toFloat();
            float lightAngle = 0.0f;

            if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (slider.getScreenBounds()))
            {
                const auto monitor = display->userArea.toFloat();
                // With x first, atan2 measures clockwise from straight up. A knob 500 pixels below
                // the monitor's top and 500 left of its centre gives 45 degrees, towards the upper
                // right; one directly below the centre gives 0.
                lightAngle = std::atan2 (monitor.getCentreX() - screen.getCentreX(), screen.getCentreY() - monitor.getY());
            }

            const auto bounds = canvasOf (*drawing);
            // The light is turned at the drawing's own size in a separate image, then fitted to
            // the area. The translation brings the canvas corner to 0, 0 first, so that the turn
            // is about the canvas centre.
            juce::Image turned (juce::Image::ARGB, juce::jmax (1, (int) std::ceil (bounds.getWidth())),
                                juce::jmax (1, (int) std::ceil (bounds.getHeight())), true);

            {
                juce::Graphics tg (turned);
                drawing->draw (tg, 1.0f, juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                             .rotated (lightAngle, bounds.getWidth() * 0.5f, bounds.getHeight() * 0.5f));
            }

            g.drawImage (turned, area, juce::RectanglePlacement::fillDestination | juce::RectanglePlacement::centred);
        }
        else
        {
            const auto* body = layers[bodyLayer].working.get();
            // The pointer is scaled by the body's canvas, not its own, so both keep the same
            // proportions. An empty canvas is refused below because its size is a divisor.
            const auto bodyBounds = canvasOf (body != nullptr ? *body : *drawing);

            if (bodyBounds.isEmpty())
                return;

            // The rotation has to come last, since its centre is given in slider coordinates,
            // which apply only after scaling and moving.
            drawing->draw (g, 1.0f, juce::AffineTransform::scale (area.getWidth() / bodyBounds.getWidth(),
                                                                  area.getHeight() / bodyBounds.getHeight())
                                        .translated (area.getX(), area.getY())
                                        .rotated (angle, area.getCentreX(), area.getCentreY()));
        }
    }

    // Done after the Graphics object has closed, so that its drawing has reached the pixels that
    // tint reads.
    tint (layer.image, index == trackLayer ? slider.trackColour : slider.mainColour);
}

//==============================================================================
void KnobRenderer::paintKnob (juce::Graphics& g, QM_Slider& slider)
{
    auto* p = slider.getParam();
    auto* vo = p != nullptr ? p->getValueObject() : nullptr;

    if (vo == nullptr)
        return;

    const int w = slider.getWidth(), h = slider.getHeight();
    const float v = p->getValue();

    // A NaN value has to stop here, because it would spread into the angles and the frame index.
    if (slider.textOnly || h <= 25 || w <= 25 || std::isnan (v))
        return;

    const float a = angleOf (v);
    // The arc brightens with the value: 0.35 at 0, 0.675 at 0.5 and 1 at the top.
    const auto arcColour = slider.mainColour.withBrightness (0.35f + 0.65f * v);
    const float d = juce::jlimit (0.0f, 1.0f, v + p->getModulationAmount());

    // A 60 x 60 slider gives min (42, 52) = 42, so the square starts at x = 30 - 21 = 9 and y = 4,
    // leaving 14 pixels free below it.
    const int size = juce::jmin (h - 18, w - 8);
    const int x = w / 2 - size / 2, y = 4;

    if (size < 10)
        return;

    const auto square = juce::Rectangle<int> (x, y, size, size).toFloat();

    auto& track = layers[trackLayer];

    // Neither size nor colour is compared here, nor for the rim light below. Whoever changes one
    // of them, or moves the knob on the screen, has to mark the layers concerned dirty.
    if (track.dirty)
    {
        renderLayer (trackLayer, square, 0.0f, slider);
        track.dirty = false;
    }

    if (track.working != nullptr)
    {
        g.drawImageAt (track.image, 0, 0);

        // The path is rebuilt when the angle or the square differs. The initial arcAngle of -1
        // lies outside the knob's angles, so the first paint builds it.
        if (a != arcAngle || (float) x != arcX || (float) y != arcY || (float) size != arcSize)
        {
            arcPath.clear();
            arcPath.addPieSegment (square, startAngle, a, 0.8f);
            arcAngle = a;
            arcX = (float) x;
            arcY = (float) y;
            arcSize = (float) size;
        }

        g.setColour (vo->recording ? juce::Colours::red.withAlpha (0.5f) : arcColour);
        g.fillPath (arcPath);

        // A narrowed range shows as a band over the track.
        const auto current = p->getCurrentRange();
        const auto& full = p->getNormalisableRange();

        if (current.start != full.start || current.end != full.end)
        {
            juce::Path allowed;
            // The limits are converted through the full range, so a skewed range puts the band
            // where the arc would stand for those values.
            allowed.addPieSegment (square, angleOf (full.convertTo0to1 (current.start)), angleOf (full.convertTo0to1 (current.end)), 0.8f);
            g.setColour (juce::Colours::yellow.withAlpha (0.3f));
            g.fillPath (allowed);
        }

        auto drawTrailPair = [&] (int i, int n, float hi, float lo, float fade)
        {
            if (hi == 0.0f && lo == 0.0f)
                return;

            // hi and lo are offsets from the modulated position, cut to the knob's range: at d =
            // 0.9, offsets of 0.2 and -0.1 give a segment from 0.8 to 1.0. Later entries get a
            // higher alpha, so the newest part of the trail stands out.
            const float from = juce::jmax (d + lo, 0.0f), to = juce::jmin (d + hi, 1.0f);

            if (from < to)
            {
                juce::Path segment;
                segment.addPieSegment (square, angleOf (from), angleOf (to), 0.7f);
                g.setColour (vo->audioRateColour.withAlpha (((float) i / (float) n * 0.05f + 0.005f) * fade));
                g.fillPath (segment);
            }
        };

        if (slider.frozenCount > 0)
        {
            for (int i = 0; i < slider.frozenCount; ++i)
                drawTrailPair (i, slider.frozenCount, slider.frozenMax[i], slider.frozenMin[i], slider.frozenFade);
        }
        else if (slider.trailWrites > 0)
        {
            // trailWrites counts past the ring's length, so the modulo finds the slots. With a
            // length of 8 and 11 writes, n is 8 and first is 3: slots 3 to 7 are read, then 0 to
            // 2, oldest first.
            const int n = juce::jmin (slider.trailWrites, QM_Slider::trailLength);
            const int first = slider.trailWrites - n;

            for (int i = 0; i < n; ++i)
                drawTrailPair (i, n, slider.trailMax[(first + i) % QM_Slider::trailLength],
                               slider.trailMin[(first + i) % QM_Slider::trailLength], 1.0f);
        }

        if (d != v)
        {
            const auto modColour = slider.getModulationColour();
            juce::Path wedge, edge;
            wedge.addPieSegment (square, a, angleOf (d), 0.45f);
            edge.addPieSegment (square, a, angleOf (d), 0.8f);
            g.setColour (modColour.withAlpha (0.5f));
            g.fillPath (wedge);
            g.setColour (modColour);
            g.strokePath (edge, juce::PathStrokeType (1.0f));
        }
    }

    // An eighth is taken off each side, so a square of 48 leaves a body of 36 inside the track.
    const auto bodyArea = square.reduced ((float) size / 8.0f);
    const int j = frameFor (a);
    const auto colour = slider.mainColour.getARGB();
    auto& body = layers[bodyLayer];

    // The tinted body is kept while frame and colour stay the same. Size is not tested, so after a
    // resize resetFrame has to be called: its -1 matches no frame and forces a new image.
    if (cache->filled && (j != body.cachedFrame || colour != body.cachedColour || ! body.tintedBody.isValid()))
    {
        const auto& frame = cache->frames[(size_t) j];
        const int bw = juce::roundToInt (bodyArea.getWidth()), bh = juce::roundToInt (bodyArea.getHeight());

        // At full size an explicit copy is needed, because rescaled hands back the same shared
        // pixels when the size does not change, and the tint would then recolour the cached frame
        // for all knobs.
        body.tintedBody = (bw == SharedKnobCache::frameSize && bh == SharedKnobCache::frameSize)
                              ? frame.createCopy()
                              : frame.rescaled (juce::jmax (1, bw), juce::jmax (1, bh), juce::Graphics::highResamplingQuality);
        tint (body.tintedBody, slider.mainColour);
        body.cachedFrame = j;
        body.cachedColour = colour;
    }

    if (body.tintedBody.isValid())
        g.drawImageAt (body.tintedBody, juce::roundToInt (bodyArea.getX()), juce::roundToInt (bodyArea.getY()));

    auto& highlight = layers[highlightLayer];

    if (highlight.dirty)
    {
        renderLayer (highlightLayer, bodyArea, 0.0f, slider);
        highlight.dirty = false;
    }

    g.drawImageAt (highlight.image, 0, 0);

    auto& pointer = layers[pointerLayer];

    // The pointer is drawn at the exact angle but refreshed when the frame number changes, so it
    // moves in the same steps as the body while the arc follows smaller changes.
    if (pointer.dirty || j != pointer.cachedFrame || colour != pointer.cachedColour)
    {
        pointer.cachedFrame = j;
        pointer.cachedColour = colour;
        pointer.dirty = false;
        renderLayer (pointerLayer, bodyArea, a, slider);
    }

    g.drawImageAt (pointer.image, 0, 0);
}
