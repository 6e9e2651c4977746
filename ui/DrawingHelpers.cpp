#include "ui/DrawingHelpers.h"

void drawButtonBackground (juce::Graphics& g, juce::Component& component,
                           bool isHighlighted, bool isDown, bool isOn)
{
    const int w = component.getWidth();
    const int h = component.getHeight();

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
        colour = colour.withSaturation (juce::jlimit (0.0f, 0.33f, colour.getSaturation()));
    }

    if (component.getProperties().contains ("alwaysOn"))
        colour = component.findColour (juce::TextButton::buttonOnColourId);

    if (isHighlighted || isDown)
        colour = colour.brighter (0.2f);

    if (! component.isEnabled())
        colour = colour.withMultipliedSaturation (0.33f)
                       .withMultipliedAlpha (0.33f)
                       .withMultipliedBrightness (0.25f);

    colour = colour.withRotatedHue ((float) (component.getX() + component.getY()) / hueSpread);

    if (colour.getFloatAlpha() > 0.45f)
        colour = colour.withAlpha (0.45f);

    const float halfWidth = (float) (w / 2);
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
