/*
 * Paints button bodies, glow boxes and two kinds of lighting, working everything out from a
 * component's size, place and colours on each call and keeping no state in between. Both lighting
 * functions get the light's direction from where the component sits in the area that
 * getMonitorArea returns. drawEdgeLighting fills each side from makeEdgePath and, when given an
 * image, fills the same path again with the gradient from makeEdgeGradient. getLightingKey
 * condenses the inputs of the lighting into one number, so it has to stay in step with what those
 * functions read.
 */
#include "ui/DrawingHelpers.h"
#include "ui/DrawnState.h"

void drawButtonBackground (juce::Graphics& g, juce::Component& component,
                           bool isHighlighted, bool isDown, bool isOn)
{
    const int w = component.getWidth();
    const int h = component.getHeight();

    // The limit also keeps the corner radius at the end positive: a height of 10 gives 10 / 3 - 2
    // = 1, while 5 would give -1.
    if (w < 10 || h < 10)
        return;

    juce::Colour colour;

    if (isOn)
    {
        colour = component.findColour (juce::TextButton::buttonOnColourId);
    }
    else
    {
        colour = component.findColour (juce::TextButton::buttonColourId);
        // Only the off state is capped; the on colour keeps its full saturation.
        colour = colour.withSaturation (juce::jlimit (0.0f, 0.33f, colour.getSaturation()));
    }

    // Replaces the result of the on/off choice, saturation cap included, while the highlight and
    // disabled steps below still apply.
    if (component.getProperties().contains ("alwaysOn"))
        colour = component.findColour (juce::TextButton::buttonOnColourId);

    if (isHighlighted || isDown)
        colour = colour.brighter (0.2f);

    if (! component.isEnabled())
        colour = colour.withMultipliedSaturation (0.33f)
                       .withMultipliedAlpha (0.33f)
                       .withMultipliedBrightness (0.25f);

    // A button at (300, 150) in its parent turns its hue by 450 / 15000 = 0.03 of the colour
    // circle.
    colour = colour.withRotatedHue ((float) (component.getX() + component.getY()) / hueSpread);

    // Follows the disabled step on purpose: an opaque colour is cut to 0.45, but a disabled one
    // arrives at 0.33 and passes unchanged. Capping first would leave the disabled one at about
    // 0.15.
    if (colour.getFloatAlpha() > 0.45f)
        colour = colour.withAlpha (0.45f);

    const float halfWidth = (float) (w / 2);
    // The fade can end below the button: at 100 by 30 it reaches zero at y = 50, so the bottom
    // edge still has about 40% of the top's alpha.
    g.setGradientFill (juce::ColourGradient (colour, halfWidth, 0.0f,
                                             colour.withAlpha (0.0f), halfWidth, (float) juce::jmax (h, w / 2),
                                             false));

    const bool square = (bool) component.getProperties().getWithDefault ("square", false);
    const auto body = juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (0, w - 2), (float) juce::jmax (0, h - 2));

    if (square)
        g.fillRect (body);
    else
        g.fillRoundedRectangle (body, (float) (h / 3 - 2));
}

//==============================================================================
namespace
{
    /** The user area of the monitor showing most of the component; the component's own screen
        bounds when no display is known (headless), so the light then falls straight on. */
    juce::Rectangle<int> getMonitorArea (juce::Component& component)
    {
        const auto screenBounds = component.getScreenBounds();

        if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds))
            return display->userArea;

        return screenBounds;
    }
}

void drawGlowBox (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
{
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();

    g.setColour (colour);
    g.fillRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 4.0f);

    const auto light = colour.withMultipliedBrightness (1.35f).withRotatedHue (x / hueSpread);
    const auto dark  = colour.withMultipliedBrightness (0.75f).withRotatedHue ((x + w) / hueSpread);

    // Two 1.5-pixel strokes with opposite gradients form the rim. This inner one spans 0.75 to
    // 2.25 pixels from the box's edge; the outer one spans 0 to 1.5 and, drawn second, covers the
    // overlap.
    g.setGradientFill (juce::ColourGradient (light, 0.2f * w, 0.2f * h, dark, 0.9f * w, 0.9f * h, true));
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 3.0f), 4.0f, 1.5f);

    g.setGradientFill (juce::ColourGradient (dark, 0.2f * w, 0.2f * h, light, 0.9f * w, 0.9f * h, true));
    g.drawRoundedRectangle (x + 0.75f, y + 0.75f, juce::jmax (0.0f, w - 1.5f), juce::jmax (0.0f, h - 1.5f), 4.0f, 1.5f);
}

// A value newly read by either lighting function has to be added here too, or cached lighting
// stays as it was when that value changes.
juce::uint64 getLightingKey (juce::Component& component)
{
    return DrawnState().add (component.getScreenBounds())
                       .add (getMonitorArea (component))
                       .add (juce::Component::getApproximateScaleFactorForComponent (&component))
                       .add (component.findColour (10020))
                       .add (component.findColour (10001))
                       .get();
}

void drawLightShading (juce::Graphics& g, juce::Component& component)
{
    const auto base = component.findColour (10020).interpolatedWith (juce::Colours::white, 0.33f);

    const auto screen = component.getScreenBounds().toFloat().getCentre();
    const auto monitorCentreX = (float) getMonitorArea (component).getCentreX();
    // Angles run clockwise from straight up and point from the component to the light. With x on
    // the monitor's centre line and y = 500, atan2 (0, -500) + pi is a full turn, so the light
    // sits directly above; further right it moves to the upper left.
    const float angle = std::atan2 (screen.x - monitorCentreX, -screen.y) + juce::MathConstants<float>::pi;

    const int w = component.getWidth(), h = component.getHeight();
    const auto centre = component.getLocalBounds().toFloat().getCentre();
    // At 200 by 100 the radius is 62.5, which puts a light straight above 12.5 pixels outside the
    // top edge.
    const float radius = 1.25f * (float) juce::jmin (w / 2, h / 2);
    const juce::Point<float> light (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
    const float reach = 0.9f * (float) juce::jmax (w / 2, h / 2);

    // Radial: a faint glow at the light, nothing between 40% and 60% of the radius, then a faint
    // darkening that carries on past the end.
    juce::ColourGradient spot (base.withAlpha (0.05f), light.x, light.y,
                               base.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f),
                               light.x + reach, light.y + reach, true);
    spot.addColour (0.4, base.withAlpha (0.0f).withRotatedHue (0.1f));
    spot.addColour (0.6, base.withAlpha (0.0f).withRotatedHue (0.15f));

    g.setGradientFill (spot);
    // The gradient is placed by the component's size, not by the clip, so a partial repaint
    // matches what is already on screen.
    g.fillRect (g.getClipBounds());
}

void drawEdgeLighting (juce::Graphics& g, juce::Component& component, const juce::Image* image)
{
    const auto base = component.findColour (10001);

    const auto screen = component.getScreenBounds().getCentre().toFloat();
    const auto monitor = getMonitorArea (component).getCentre().toFloat();
    // Zero means the component is above the monitor's centre, pi / 2 that it is to the right,
    // matching the order of edgeAngles.
    const float angle = std::atan2 (screen.x - monitor.x, monitor.y - screen.y);
    // Grows with distance up to 200 pixels: 100 pixels away gives 0.25, and 200 or more gives 0.5.
    // At the centre it is 0, so all four sides look alike.
    const float strength = 0.5f * juce::jlimit (0.0f, 1.0f, screen.getDistanceFrom (monitor) / 200.0f);

    constexpr float halfPi = juce::MathConstants<float>::halfPi;
    const float edgeAngles[] = { 0.0f, halfPi, juce::MathConstants<float>::pi, -halfPi };

    for (int edge = 0; edge < 4; ++edge)
    {
        const auto path = makeEdgePath (component, edge, 2.0f);

        // The side facing away from the monitor's centre gets the brightest factor, up to 1.5, and
        // the opposite side the darkest, down to 0.5.
        g.setColour (base.withMultipliedBrightness (1.0f + strength * std::cos (angle - edgeAngles[edge])));
        g.fillPath (path);

        if (image != nullptr && image->isValid())
        {
            g.setGradientFill (makeEdgeGradient (*image, edge));
            g.fillPath (path);
        }
    }
}

// Each side is a strip reaching t outside and t inside the component's border, with slanted ends
// that meet its neighbours at the corners without overlapping.
juce::Path makeEdgePath (juce::Component& component, int edge, float t)
{
    const auto screen = component.getScreenBounds();
    auto scale = juce::Component::getApproximateScaleFactorForComponent (&component);

    if (scale <= 0.0f)
        scale = 1.0f;

    // Screen bounds divided by the scale give the size in the component's own units, in which the
    // path is drawn.
    const float w = (float) screen.getWidth() / scale;
    const float h = (float) screen.getHeight() / scale;

    juce::Path path;

    switch (edge)
    {
        case 0:  path.addQuadrilateral (-t, -t, w + t, -t, w - t, t, t, t); break;
        case 1:  path.addQuadrilateral (w + t, h + t, w + t, -t, w - t, t, w - t, h - t); break;
        case 2:  path.addQuadrilateral (-t, h + t, w + t, h + t, w - t, h - t, t, h - t); break;
        default: path.addQuadrilateral (-t, -t, -t, h + t, t, h - t, t, t); break;
    }

    // The bevel leans one pixel towards the monitor's centre for each component width of distance.
    if (screen.getWidth() > 0)
    {
        const auto monitor = getMonitorArea (component).getCentre().toFloat();
        // Example at scale 1: a component 200 wide with its centre 400 to the right gets ox = 2.
        // With t = 2 the right strip then lies wholly inside and the left one wholly outside.
        const float ox = ((float) screen.getX() / scale + w / 2.0f - monitor.x) / (float) screen.getWidth();
        const float oy = ((float) screen.getY() / scale + h / 2.0f - monitor.y) / (float) screen.getWidth();
        path.applyTransform (juce::AffineTransform::translation (-ox, -oy));
    }

    return path;
}

juce::ColourGradient makeEdgeGradient (const juce::Image& image, int edge)
{
    const float w = (float) image.getWidth(), h = (float) image.getHeight();

    juce::Line<float> line;

    switch (edge)
    {
        case 0:  line = { 2.0f, 2.0f, w - 2.0f, 2.0f }; break;
        case 1:  line = { w - 2.0f, 2.0f, w - 2.0f, h - 2.0f }; break;
        case 2:  line = { 2.0f, h - 2.0f, w - 2.0f, h - 2.0f }; break;
        default: line = { 2.0f, 2.0f, 2.0f, h - 2.0f }; break;
    }

    // Takes i from 0 to 100 along the edge. A point outside a tiny or invalid image gives a
    // transparent stop instead of a pixel read.
    const auto sample = [&] (int i)
    {
        const auto point = line.getPointAlongLineProportionally ((float) i / 100.0f);
        const int x = (int) point.x, y = (int) point.y;

        if (! image.isValid() || x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
            return juce::Colours::transparentBlack;

        const auto pixel = image.getPixelAt (x, y);
        // Opaque white keeps 0.75 alpha, half brightness 0.375, and black vanishes.
        return pixel.withMultipliedAlpha (0.75f * pixel.getBrightness());
    };

    juce::ColourGradient gradient (sample (0), line.getStart(), sample (100), line.getEnd(), false);

    // The end stops were set by the constructor, so only the 99 between them are added.
    for (int i = 1; i < 100; ++i)
        gradient.addColour ((double) i / 100.0, sample (i));

    return gradient;
}
