/*
 * Paints panels, graph previews and floating tiles without keeping any state: each helper that
 * needs a theme colour asks the given component for it by StyleSheet id. fillGraphPath ties the
 * graph helpers together. It derives a contrasting colour, fills the closed shape from
 * makeGraphFillPath with the gradient from makeGraphFillGradient, then strokes the open path on
 * top.
 */
#include "ui/PanelDrawing.h"
#include "ui/StyleSheet.h"

juce::Font fontWithHeight (const juce::Font& options, float extraKerning)
{
    return options.withExtraKerningFactor (extraKerning);
}

void drawPanelGradient (juce::Graphics& g, juce::Component& c)
{
    g.setColour (c.findColour (StyleSheet::deepColourId).withAlpha (0.25f));
    g.fillRect (g.getClipBounds());

    const auto surface = c.findColour (StyleSheet::surfaceColourId);
    // The gradient colours only the outline, as drawRect paints with the current fill. In a
    // component 100 pixels high the side lines have alpha 0 at the top, 0.45 at y = 50 and 0.9 at
    // the bottom.
    g.setGradientFill (juce::ColourGradient (surface.withAlpha (0.0f), 0.0f, 0.0f,
                                             surface.withAlpha (0.9f), 0.0f, (float) c.getHeight(), false));
    g.drawRect (c.getLocalBounds(), 1);
}

// The sub-path's own start becomes a line, which makes the left edge. A line from (0, 30) to (100,
// 10) with baseline 50 gives the corners (0, 50), (0, 30), (100, 10), (100, 50). A close in the
// source is skipped, since it would end the outline before the right-hand corner.
juce::Path makeGraphFillPath (const juce::Path& path, float baseline)
{
    const auto bounds = path.getBounds();
    juce::Path fill;
    fill.startNewSubPath (bounds.getX(), baseline);

    int subPaths = 0;

    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath && ++subPaths > 1)
            break;   // only the first sub-path is copied

        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
            case juce::Path::Iterator::lineTo:          fill.lineTo (it.x1, it.y1); break;
            case juce::Path::Iterator::quadraticTo:     fill.quadraticTo (it.x1, it.y1, it.x2, it.y2); break;
            case juce::Path::Iterator::cubicTo:         fill.cubicTo (it.x1, it.y1, it.x2, it.y2, it.x3, it.y3); break;
            case juce::Path::Iterator::closePath:
            default:                                    break;
        }
    }

    fill.lineTo (bounds.getRight(), baseline);
    fill.closeSubPath();
    return fill;
}

juce::ColourGradient makeGraphFillGradient (juce::Colour s, float height, float baseline)
{
    const auto solid = s.withAlpha (0.4f).withRotatedHue (0.1f);
    const auto clear = s.withAlpha (0.0f);

    if (baseline <= 1.0f)
        return juce::ColourGradient (clear, 0.0f, 0.0f, solid, 0.0f, height, false);

    if (baseline >= height - 1.0f)
        return juce::ColourGradient (solid, 0.0f, 0.0f, clear, 0.0f, height, false);

    juce::ColourGradient gradient (solid, 0.0f, 0.0f, solid, 0.0f, height, false);
    // The transparent stop sits at the baseline's share of the height, 0.5 for baseline 50 of 100.
    // The limits keep it between the two solid end stops.
    gradient.addColour (juce::jlimit (0.01, 0.99, (double) (baseline / height)), clear);
    return gradient;
}

void fillGraphPath (juce::Graphics& g, juce::Component& c, juce::Path path, float baseline)
{
    const auto bounds = path.getBounds();

    if (c.getWidth() < 20 || c.getHeight() < 10 || (bounds.getWidth() == 0.0f && bounds.getHeight() == 0.0f))
        return;

    const auto deep = c.findColour (StyleSheet::deepColourId);
    // Adding a half and dropping the whole part keeps the graph apart from its background:
    // brightness 0.2 becomes 0.7, and 0.8 becomes 0.3.
    float brightness = deep.getBrightness() + 0.5f;
    const auto s = deep.withBrightness (brightness - std::floor (brightness));

    const float w = (float) c.getWidth(), h = (float) c.getHeight();

    g.setGradientFill (makeGraphFillGradient (s, h, baseline));
    g.fillPath (makeGraphFillPath (path, baseline));

    juce::ColourGradient stroke (s, w * 0.5f, h * 0.5f, s.withRotatedHue (0.2f).withAlpha (0.2f), 0.0f, 0.0f, true);
    stroke.addColour (0.7, s.withAlpha (0.8f));
    g.setGradientFill (stroke);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

void drawFloatingTile (juce::Graphics& g, juce::Component& component)
{
    auto fill = component.findColour (StyleSheet::panelColourId);
    auto outline = component.findColour (StyleSheet::hoverColourId);

    if (component.isMouseOver (true))
    {
        fill = fill.withMultipliedBrightness (1.3f);
        outline = outline.withMultipliedBrightness (1.3f);
    }

    // Both factors apply to a hovered tile on the desktop, 1.3 * 1.5 = 1.95 in all.
    if (component.isOnDesktop())
    {
        fill = fill.withMultipliedBrightness (1.5f);
        outline = outline.withMultipliedBrightness (1.5f);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (component.getLocalBounds().toFloat(), 4.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (component.getLocalBounds().toFloat().reduced (1.0f), 4.0f, 1.0f);
}
