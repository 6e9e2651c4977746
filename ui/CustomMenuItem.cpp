/*
 * Draws a popup menu row from its own copy of an icon and an optional text, over translucent fills
 * for the highlighted and ticked states. The menu asks for the ideal size, but paint lays
 * everything out from the size the row really gets.
 */
#include "ui/CustomMenuItem.h"
#include "ui/PanelDrawing.h"
#include "ui/StyleSheet.h"

// The stroke thickness comes from the caller, not from the source; path and fills are copied, so
// the source need not outlive the copy.
void copyIcon (const juce::DrawablePath& source, juce::DrawablePath& destination, float strokeThickness)
{
    destination.setPath (source.getPath());
    destination.setFill (source.getFill());
    destination.setStrokeFill (source.getStrokeFill());
    destination.setStrokeThickness (strokeThickness);
}

// Passing true lets the menu itself handle the click that triggers the item.
CustomMenuItem::CustomMenuItem (const juce::DrawablePath& iconToCopy, const juce::String& itemText, bool isTicked)
    : juce::PopupMenu::CustomComponent (true),
      text (itemText),
      ticked (isTicked)
{
    copyIcon (iconToCopy, icon, 1.0f);
}

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 100;
    idealHeight = 25;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto row = juce::Rectangle<int> (2, 2, w - 4, h - 4).toFloat();
    g.setFont (fontWithHeight (juce::Font (12.0f), 0.075f));

    const auto hover = findColour (StyleSheet::hoverColourId);

    // The second test also covers a row chosen with the keyboard.
    if (isMouseOver (true) || isItemHighlighted())
    {
        g.setColour (hover.withAlpha (0.5f));
        g.fillRect (row);
    }

    if (ticked)
    {
        // Half transparent, so on a highlighted row both fills show through.
        g.setColour (hover.withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (row);
    }

    const auto textColour = findColour (StyleSheet::mainTextColourId);

    if (text.isNotEmpty())
    {
        // A path of zero length means there is no icon, and the text then starts at the left
        // margin.
        if (icon.getPath().getLength() > 0.0f)
        {
            // In a 100 by 25 row the icon gets a 21 by 17 box at x = 2 and the text starts at x =
            // 29. The lower limits keep the box from going negative in very small rows.
            icon.drawWithin (g, juce::Rectangle<int> (2, 4, juce::jmax (h - 4, 0), juce::jmax (h - 8, 0)).toFloat(),
                             juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop, 1.0f);
            g.setColour (textColour);
            g.drawText (text, h + 4, 0, w - h - 4, h, juce::Justification::centredLeft, true);
        }
        else
        {
            g.setColour (textColour);
            g.drawText (text, 4, 4, w - 8, h - 8, juce::Justification::centredLeft, true);
        }
    }
    else
    {
        // Without text the icon fills the row and ignores its own proportions: 80 by 19 pixels in
        // a 100 by 25 row.
        icon.drawWithin (g, juce::Rectangle<int> (10, 3, juce::jmax (w - 20, 0), juce::jmax (h - 6, 0)).toFloat(),
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
