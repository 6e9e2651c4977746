/*
 * Softens a component's rendered image by multiplying its pixels with a mask that falls off
 * towards the edges. applyEffect has prepareMask supply a mask of the image's size, then scales a
 * copy of the image by it and draws that copy. The mask is stretched from the shared template, or
 * from makeEdgeFadeTemplate when the shared one is unusable, and is kept between calls.
 */
#include "ui/EdgeFadeFilter.h"
#include "framework/MySharedData.h"

EdgeFadeFilter::EdgeFadeFilter (float fade)
    : fadeProportion (fade),
      sharedData (MySharedData::getInstance())
{
}

EdgeFadeFilter::~EdgeFadeFilter() = default;

// Fractions are cut off: 400 by 250 at 0.03 gives the smaller of 12 and 7, so 7. A very small side
// gives 0, which leaves prepareMask only the centre patch.
int EdgeFadeFilter::getCornerSize (int width, int height, float fade) noexcept
{
    return juce::jmin ((int) ((float) width * fade), (int) ((float) height * fade), 40);
}

juce::Image EdgeFadeFilter::makeEdgeFadeTemplate()
{
    juce::Image image (juce::Image::SingleChannel, 128, 128, true);
    juce::Graphics g (image);

    // Ten nested boxes, each 1.5 pixels further in and painted over the last, with alpha rising
    // from 0.01 to 1. The last starts at 13.5, so the fade fits the 16-pixel border.
    for (int k = 0; k < 10; ++k)
    {
        const float origin = 1.5f * (float) k;
        const float size = 128.0f - 3.0f * (float) k;
        g.setColour (juce::Colours::white.withAlpha (juce::square ((float) (k + 1) / 10.0f)));
        g.fillRoundedRectangle (origin, origin, size, size, 24.0f - (float) k);
    }

    return image;
}

void EdgeFadeFilter::prepareMask (int w, int h)
{
    // The proportion is compared as well because it is a public field that can change between
    // calls.
    if (w == maskWidth && h == maskHeight && fadeProportion == maskFade && mask.isValid())
        return;

    maskWidth = w;
    maskHeight = h;
    maskFade = fadeProportion;
    mask = juce::Image (juce::Image::SingleChannel, juce::jmax (1, w), juce::jmax (1, h), true);

    auto source = sharedData != nullptr ? sharedData->edgeMask : juce::Image();

    // The nine-patch coordinates below assume exactly 128 by 128. The assignment replaces only the
    // local handle, not the shared image.
    if (! source.isValid() || source.getWidth() != 128 || source.getHeight() != 128)
        source = makeEdgeFadeTemplate();

    const int a = getCornerSize (w, h, fadeProportion);

    juce::Graphics g (mask);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);

    // Arguments are the target rectangle, then the source one. Empty targets are skipped, as
    // happens when the corner size is 0.
    const auto patch = [&] (int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh)
    {
        if (dw > 0 && dh > 0)
            g.drawImage (source, dx, dy, dw, dh, sx, sy, sw, sh);
    };

    // Corners, then edges, then the centre.
    patch (0, 0, a, a, 0, 0, 16, 16);
    patch (w - a, 0, a, a, 112, 0, 16, 16);
    patch (0, h - a, a, a, 0, 112, 16, 16);
    patch (w - a, h - a, a, a, 112, 112, 16, 16);
    patch (a, 0, w - 2 * a, a, 16, 0, 96, 16);
    patch (a, h - a, w - 2 * a, a, 16, 112, 96, 16);
    patch (0, a, a, h - 2 * a, 0, 16, 16, 96);
    patch (w - a, a, a, h - 2 * a, 112, 16, 16, 96);
    patch (a, a, w - 2 * a, h - 2 * a, 16, 16, 96, 96);
}

void EdgeFadeFilter::applyEffect (juce::Image& source, juce::Graphics& destination, float, float)
{
    const int w = source.getWidth(), h = source.getHeight();

    if (w <= 0 || h <= 0)
        return;

    // Has to come before the pixel loop, which reads one mask value for each image pixel.
    prepareMask (w, h);

    // A copy: the source belongs to the framework's effect rendering.
    auto faded = source.getFormat() == juce::Image::ARGB ? source.createCopy()
                                                          : source.convertedToFormat (juce::Image::ARGB);

    {
        // The inner scope releases both pixel accesses before the copy is drawn.
        const juce::Image::BitmapData maskData (mask, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData pixels (faded, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto m = (juce::uint32) *maskData.getPixelPointer (x, y);

                if (m == 255)
                    continue;

                // The ARGB format ensured above is what makes four bytes per pixel valid here.
                // Using m + 1 lets a shift replace a division: m = 127 turns 200 into 200 * 128 /
                // 256 = 100.
                auto* p = pixels.getPixelPointer (x, y);

                // Premultiplied ARGB: all four channels scale together.
                for (int c = 0; c < 4; ++c)
                    p[c] = m == 0 ? (juce::uint8) 0 : (juce::uint8) (((juce::uint32) p[c] * (m + 1)) >> 8);
            }
        }
    }

    destination.drawImageAt (faded, 0, 0);
}
