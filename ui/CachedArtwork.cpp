#include "ui/CachedArtwork.h"

const juce::Image& CachedArtwork::prepare (juce::Rectangle<int> area, float displayScale, juce::uint64 key, const Renderer& render)
{
    const float scale = juce::jmax (0.01f, displayScale);
    const int width = juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale));
    const int height = juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale));

    if (! image.isValid() || key != imageKey || area != imageArea || scale != imageScale)
    {
        if (image.isValid() && image.getWidth() == width && image.getHeight() == height)
            image.clear (image.getBounds());
        else
            image = juce::Image (juce::Image::ARGB, width, height, true);

        {
            juce::Graphics ig (image);
            ig.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY())
                                 .scaled ((float) width / (float) area.getWidth(), (float) height / (float) area.getHeight()));
            render (ig);
        }

        imageKey = key;
        imageArea = area;
        imageScale = scale;
        ++numRenders;
    }

    return image;
}

void CachedArtwork::draw (juce::Graphics& g, juce::Rectangle<int> area, juce::uint64 key, const Renderer& render)
{
    if (area.isEmpty())
        return;

    // Made at the display's resolution, so that the copy needs no resampling.
    const auto& artwork = prepare (area, g.getInternalContext().getPhysicalPixelScaleFactor(), key, render);

    // The transform back is the inverse of the one above: with the display's own scale the copy is
    // a plain blit, which the renderer takes only at whole-pixel positions at low quality.
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    // At the image's own size only the part the repaint covers is copied: the renderer builds its
    // clip for the whole image it is given, however little of it the repaint needs.
    if (artwork.getWidth() == area.getWidth() && artwork.getHeight() == area.getHeight())
    {
        const auto needed = g.getClipBounds().getIntersection (area);

        if (! needed.isEmpty())
            g.drawImageAt (artwork.getClippedImage (needed - area.getPosition()), needed.getX(), needed.getY());

        return;
    }

    g.drawImageTransformed (artwork, juce::AffineTransform::scale ((float) area.getWidth() / (float) artwork.getWidth(),
                                                                   (float) area.getHeight() / (float) artwork.getHeight())
                                         .translated ((float) area.getX(), (float) area.getY()));
}
