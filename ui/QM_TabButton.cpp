/*
 * Paints a tab in one pass: background, then the caption with its optional icon, then the edge
 * lines on top. The toggle state settles the colours first, and the later steps work from them.
 * The icon and its selected colour are public fields read at each paint, so a change shows with
 * the next repaint.
 */
#include "ui/QM_TabButton.h"
#include "ui/StyleSheet.h"

QM_TabButton::QM_TabButton (const juce::String& buttonText)
    : juce::TextButton (buttonText)
{
}

QM_TabButton::~QM_TabButton() = default;

// The hover and pressed flags are unnamed because the tab looks the same in both.
void QM_TabButton::paintButton (juce::Graphics& g, bool, bool)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const bool selected = getToggleState();
    const juce::Font font (11.0f);

    auto fill = findColour (StyleSheet::panelColourId);
    auto edge = findColour (StyleSheet::mainTextColourId);
    auto textColour = findColour (StyleSheet::mainTextColourId);
    auto iconStroke = findColour (StyleSheet::mainTextColourId);

    if (! selected)
    {
        fill = fill.withAlpha (0.15f);
        // Alpha 0 makes the side and top lines below invisible on an unselected tab.
        edge = edge.withMultipliedBrightness (0.25f).withAlpha (0.0f);
        textColour = textColour.withMultipliedBrightness (0.45f);
    }

    g.setGradientFill (juce::ColourGradient (fill, 0.0f, 0.0f, selected ? fill.withAlpha (0.0f) : fill, 0.0f, h, false));

    if (selected)
        g.fillAll();
    else
        g.fillRect (1.0f, 1.0f, w - 2.0f, h - 1.0f);

    if (selected && onColour.getAlpha() != 0)
        iconStroke = onColour;

    // c becomes the width of the whole caption, so icon and text are centred as one. Text 30 wide
    // gives 7.7 + 4 + 30 = 41.7.
    float c = (float) font.getStringWidth (getButtonText());
    const float s0 = 0.7f * font.getHeight();
    const bool hasIcon = ! icon.getPath().isEmpty();

    if (hasIcon)
        c = s0 + 4.0f + c;

    const float t = (h - s0) * 0.5f, x = (w - c) * 0.5f;
    g.setFont (font);

    if (! hasIcon)
    {
        g.setColour (textColour);
        g.drawText (getButtonText(), juce::Rectangle<float> (x, t, c, s0), juce::Justification::centred, true);
    }
    else
    {
        const float s = juce::jmin (c, s0);
        juce::DrawablePath shown;
        shown.setPath (icon.getPath());
        shown.setStrokeFill (selected ? iconStroke : textColour);
        shown.setStrokeThickness (2.0f);
        shown.setFill (iconStroke.withAlpha (0.1f));
        shown.drawWithin (g, { x, t, s, s0 }, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

        g.setColour (textColour);
        // Justified right in the space after the icon, which leaves the 4-pixel gap between them.
        g.drawText (getButtonText(), juce::Rectangle<float> (x + s, t, c - s, s0), juce::Justification::centredRight, true);
    }

    g.setColour (edge);
    g.drawLine (0.0f, 0.0f, 0.0f, h + 1.0f, 2.0f);
    g.drawLine (w, 0.0f, w, h + 1.0f, 2.0f);
    g.drawLine (0.0f, 0.0f, w, 0.0f, 2.0f);

    if (! selected)
    {
        g.setColour (findColour (StyleSheet::mainTextColourId));
        g.drawLine (-1.0f, h, w + 2.0f, h, 2.0f);
    }
}
