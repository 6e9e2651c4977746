#include "ui/CachedArtwork.h"

void CachedArtwork::draw (juce::Graphics& g, juce::Rectangle<int> area, juce::uint64 key, const Renderer& render)
{
    if (area.isEmpty())
        return;

    // Made at the display's resolution, so that the copy needs no resampling.
    const float scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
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

    // The transform back is the inverse of the one above: with the display's own scale the copy is
    // a plain blit, which the renderer takes only at whole-pixel positions at low quality.
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) area.getWidth() / (float) width,
                                                                 (float) area.getHeight() / (float) height)
                                       .translated ((float) area.getX(), (float) area.getY()));
}

void CachedArtwork::reset()
{
    image = {};
    imageKey = 0;
    imageArea = {};
    imageScale = 0.0f;
}
