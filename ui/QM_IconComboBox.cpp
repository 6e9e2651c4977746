/*
 * Keeps a list of icons with texts and ids, draws the selected one and lets the user pick another
 * from a popup menu. A mouse press builds the menu from the list, and its result comes back as a
 * 1-based position that ends in setSelectedIndex. The selected index is stored apart from the
 * lists, so it can point past them and is checked before drawing.
 */
#include "ui/QM_IconComboBox.h"
#include "ui/CustomMenuItem.h"
#include "ui/MenuShowing.h"
#include "ui/PanelDrawing.h"
#include "ui/StyleSheet.h"

QM_IconComboBox::QM_IconComboBox (const juce::String& name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

QM_IconComboBox::~QM_IconComboBox() = default;

void QM_IconComboBox::addIconItem (const juce::DrawablePath& icon, int itemId, const juce::String& text)
{
    auto* copy = icons.add (new juce::DrawablePath());
    copyIcon (icon, *copy, icon.getStrokeType().getStrokeThickness());
    itemTexts.add (text);
    // The icon is already in the list here, so its size is the new entry's 1-based position: the
    // first entry added with -1 gets id 1.
    itemIds.add (itemId == -1 ? icons.size() : itemId);
}

void QM_IconComboBox::setSelectedIndex (int index, bool notify)
{
    if (index == selectedIndex)
        return;

    selectedIndex = index;

    if (notify)
    {
        if (onChange)
            onChange();

        sendChangeMessage();
    }

    repaint();
}

void QM_IconComboBox::clearItems()
{
    icons.clear();
    itemIds.clear();
    itemTexts.clear();
    repaint();
}

juce::PopupMenu QM_IconComboBox::buildMenu() const
{
    juce::PopupMenu menu;

    // Results start at 1 because PopupMenu reports 0 for a dismissed menu.
    for (int i = 0; i < icons.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (*icons[i], itemTexts[i], i == selectedIndex),
                            nullptr, "title");

    return menu;
}

void QM_IconComboBox::handleMenuResult (int result)
{
    if (result <= 0 || result - 1 == selectedIndex)
        return;

    setSelectedIndex (result - 1);
}

void QM_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (20, 30, getHeight()));

    // The result can arrive after the chooser has been deleted, so the callback holds a pointer
    // that turns null with it.
    juce::Component::SafePointer<QM_IconComboBox> safeThis (this);

    showMenuWhenPossible (buildMenu(), options, [safeThis] (int result)
    {
        if (auto* chooser = safeThis.getComponent())
            chooser->handleMenuResult (result);
    });
}

void QM_IconComboBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const int w = getWidth(), h = getHeight();

    if (w < 10 || h < 10)
        return;

    drawPanelGradient (g, *this);

    if (icons.isEmpty() || w < 10 || h < 6 || ! juce::isPositiveAndBelow (selectedIndex, icons.size()))
        return;

    auto* icon = icons[selectedIndex];
    const int s = juce::jmax (h - 8, 0);
    const auto& text = itemTexts[selectedIndex];

    // With room for text the icon gets a square at the left: at 100 by 24 it is 16 pixels wide at
    // x = 4, and the text runs from x = 24 for 76 pixels. Otherwise the icon is stretched over the
    // whole inside.
    if (text.isNotEmpty() && w > 35)
    {
        if (icon->getPath().getBounds().getWidth() > 0.0f)
            icon->drawWithin (g, juce::Rectangle<int> (4, 4, s, s).toFloat(),
                              juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop, 1.0f);

        g.setColour (findColour (StyleSheet::mainTextColourId));
        g.setFont (fontWithHeight (juce::Font (12.0f), 0.075f));
        g.drawText (text, h, 0, w - h, h, juce::Justification::centredLeft, true);
    }
    else
    {
        icon->drawWithin (g, juce::Rectangle<int> (4, 4, juce::jmax (w - 8, 0), s).toFloat(),
                          juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
