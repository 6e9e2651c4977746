#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

/**
    Artwork that stays the same from one frame to the next (backgrounds, gradients, lighting), kept
    as an image at the size and scale it takes on the display. Drawing it is one plain copy of the
    pixels the repaint needs; it is drawn again only when what it depends on changes: the caller's
    key (colours, state, position), the area's size or the display's scale.

    Drawn over what lies beneath, the image gives what drawing the artwork there directly gives:
    the artwork is painted into a transparent image and blended over in one go.
*/
class CachedArtwork
{
public:
    using Renderer = std::function<void (juce::Graphics&)>;

    /** Draws the artwork over area (in g's coordinates). When the key, the area's size or the
        display scale differ from those of the image, render first paints the artwork afresh into
        a transparent image; it draws in g's coordinates, as it would without the cache. */
    void draw (juce::Graphics& g, juce::Rectangle<int> area, juce::uint64 key, const Renderer& render);

    /** The image for an area drawn at that display scale, rendered first when the key, the area's
        size or the scale differ from those of the image; for callers that blend it themselves. */
    const juce::Image& prepare (juce::Rectangle<int> area, float displayScale, juce::uint64 key, const Renderer& render);

    /** How many times the artwork was rendered. */
    int getNumRenders() const noexcept              { return numRenders; }

private:
    juce::Image image;
    juce::uint64 imageKey = 0;
    juce::Rectangle<int> imageArea;
    float imageScale = 0.0f;
    int numRenders = 0;
};
