// The choosers (icon combo box, plain combo box), their menu rows and the shared panel drawing.

#include "ControlTestKit.h"

#include "ui/CustomMenuItem.h"
#include "ui/PanelDrawing.h"
#include "ui/QM_ComboBox.h"
#include "ui/QM_IconComboBox.h"
#include "ui/StyleSheet.h"

using namespace controltest;

namespace
{
    // Change messages arrive later through the message loop, so a test has to pump messages before
    // it reads the count.
    struct Counter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override    { ++messages; }
        int messages = 0;
    };

    // The opaque white fill is what inkIn picks up later, since it looks at alpha and not at
    // colour.
    juce::DrawablePath squareIcon()
    {
        juce::DrawablePath icon;
        juce::Path p;
        p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
        icon.setPath (p);
        icon.setFill (juce::Colours::white);
        return icon;
    }

    // An alpha above 0 is enough, so even a faint tint counts as ink. The right and bottom edges
    // are exclusive, an empty area gives false, and pixels outside the image read as transparent.
    bool inkIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    return true;

        return false;
    }
}

TEST (ComboBoxes, IconChooserEntriesAndSelection)
{
    QM_IconComboBox chooser ("source");
    chooser.setSize (120, 26);
    EXPECT_EQ (chooser.buildMenu().getNumItems(), 0);
    chooser.mouseDown (mouseAt (chooser, { 5, 5 }));   // an empty menu; nothing happens

    const auto icon = squareIcon();
    chooser.addIconItem (icon, 7, "Main");
    chooser.addIconItem (icon, -1, "Side");
    chooser.addIconItem (icon, -1, {});
    // An explicit id is kept, while -1 takes the number of entries already there plus one: the
    // second entry gets 1 + 1 = 2, not 8 to follow the 7 before it.
    EXPECT_EQ (chooser.getItemId (0), 7);
    EXPECT_EQ (chooser.getItemId (1), 2);
    EXPECT_EQ (chooser.getItemId (2), 3);   // -1 with two entries before it

    Counter counter;
    chooser.addChangeListener (&counter);
    int changes = 0;
    chooser.onChange = [&changes] { ++changes; };

    // The entry already shown, a dismissed menu: nothing.
    chooser.setSelectedIndex (0);
    // Result 0 is a menu closed without a choice. Result 1 stands for index 0, which is already
    // selected, so neither may count as a change.
    chooser.handleMenuResult (0);
    chooser.handleMenuResult (1);
    // Without this pump a wrongly sent change message would still be queued, and the zero count
    // below would prove nothing.
    testhelpers::pumpMessages (20);
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (counter.messages, 0);

    // Menu results are one above the index, so 2 selects index 1 and is reported once through
    // onChange and once through the broadcaster.
    chooser.handleMenuResult (2);
    testhelpers::pumpMessages (20);
    EXPECT_EQ (chooser.getSelectedIndex(), 1);
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (counter.messages, 1);

    // The menu rows: results 1..N, the shown entry ticked.
    int row = 0;
    // The menu is built after the selection moved, so the tick is expected on row 1. It is kept in
    // a local because the iterator walks it by reference.
    const auto menu = chooser.buildMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++row)
    {
        const auto& item = it.getItem();
        auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
        ASSERT_NE (custom, nullptr);
        EXPECT_EQ (item.itemID, row + 1);
        EXPECT_EQ (custom->isTicked(), row == 1);
        EXPECT_EQ (custom->getText(), chooser.getItemText (row));

        int w = 0, h = 0;
        custom->getIdealSize (w, h);
        // The size does not depend on the text: the third entry has none and must ask for the same
        // 100 by 25.
        EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (100, 25));
    }

    EXPECT_EQ (row, 3);
    // The counter is declared after the chooser and so destroyed before it; it has to be
    // unregistered while both exist.
    chooser.removeChangeListener (&counter);
}

TEST (ComboBoxes, IconChooserDrawsOnlyTheSelectedEntry)
{
    StyleSheet style;
    QM_IconComboBox chooser ("source");
    chooser.setLookAndFeel (&style);
    chooser.setSize (120, 26);

    // Without entries only the panel background.
    const auto empty = snapshot (chooser);

    // No selection is made here, so the difference in pixels also shows that the first entry added
    // is the one displayed.
    chooser.addIconItem (squareIcon(), -1, "Main Input");
    const auto withEntry = snapshot (chooser);
    EXPECT_GT (pixelsDiffering (empty, withEntry), 0);

    // A selection outside the entries draws no icon.
    chooser.setSelectedIndex (5);
    EXPECT_EQ (pixelsDiffering (empty, snapshot (chooser)), 0);
    chooser.setLookAndFeel (nullptr);
}

TEST (ComboBoxes, PlainComboReportsItsFixedNameAndPassesColoursOn)
{
    QM_ComboBox combo ("length");
    EXPECT_EQ (combo.getName(), "QM combobox");

    // The colour is set on the combo but read from its child label. findColour does not ask the
    // parent by default, so red there must have been handed on to the label. Without a label child
    // the flag stays false and the test fails.
    combo.setColour (juce::Label::textColourId, juce::Colours::red);
    bool coloured = false;

    for (auto* child : combo.getChildren())
        if (dynamic_cast<juce::Label*> (child) != nullptr)
            coloured = child->findColour (juce::Label::textColourId) == juce::Colours::red;

    EXPECT_TRUE (coloured);
}

TEST (ComboBoxes, MenuRowWithoutTextStretchesItsIcon)
{
    StyleSheet style;
    const auto icon = squareIcon();

    // The two rows differ in their text alone and get the same size below, so a difference in
    // where the ink lies comes from the layout.
    CustomMenuItem iconOnly (icon, {}, false);
    CustomMenuItem withText (icon, "Sidechain", false);

    for (auto* item : { &iconOnly, &withText })
    {
        item->setLookAndFeel (&style);
        item->setSize (120, 25);
    }

    // Only the stretched icon reaches the right-hand part of the row.
    EXPECT_TRUE (inkIn (snapshot (iconOnly), { 90, 5, 15, 15 }));
    EXPECT_TRUE (inkIn (snapshot (withText), { 2, 4, 21, 17 }));

    // A ticked row is tinted all along.
    CustomMenuItem ticked (icon, "Sidechain", true);
    ticked.setLookAndFeel (&style);
    ticked.setSize (120, 25);
    // This patch is near the right end, beyond the icon and the text. The same row without the
    // tick leaves it empty, so ink here comes from the tint.
    EXPECT_TRUE (inkIn (snapshot (ticked), { 110, 3, 5, 5 }));
    EXPECT_FALSE (inkIn (snapshot (withText), { 110, 3, 5, 5 }));

    for (auto* item : { &iconOnly, &withText, &ticked })
        item->setLookAndFeel (nullptr);
}

TEST (ComboBoxes, GraphFillFadesTowardsTheBaseline)
{
    const auto s = juce::Colours::steelblue;

    // The last argument is the baseline and the one before it the height. The transparent point
    // sits at baseline / height: 0 / 100 = 0 here, 100 / 100 = 1 and 40 / 100 = 0.4 in the next
    // two cases.
    const auto top = makeGraphFillGradient (s, 100.0f, 0.0f);
    EXPECT_EQ (top.getColourAtPosition (0.0).getAlpha(), 0);
    EXPECT_GT (top.getColourAtPosition (1.0).getAlpha(), 90);

    const auto bottom = makeGraphFillGradient (s, 100.0f, 100.0f);
    EXPECT_GT (bottom.getColourAtPosition (0.0).getAlpha(), 90);
    EXPECT_EQ (bottom.getColourAtPosition (1.0).getAlpha(), 0);

    const auto middle = makeGraphFillGradient (s, 100.0f, 40.0f);
    EXPECT_EQ (middle.getColourAtPosition (0.4).getAlpha(), 0);
    EXPECT_GT (middle.getColourAtPosition (0.0).getAlpha(), 90);
    EXPECT_GT (middle.getColourAtPosition (1.0).getAlpha(), 90);

    // The fill shape is the first sub-path closed down to the baseline at both ends.
    juce::Path wave;
    wave.startNewSubPath (10.0f, 20.0f);
    wave.lineTo (50.0f, 5.0f);
    wave.lineTo (90.0f, 20.0f);
    wave.startNewSubPath (0.0f, 90.0f);     // a second sub-path is not copied
    wave.lineTo (100.0f, 95.0f);

    const auto fill = makeGraphFillPath (wave, 50.0f);
    EXPECT_TRUE (fill.contains (50.0f, 30.0f));
    EXPECT_FALSE (fill.contains (50.0f, 70.0f));
    // A bottom of 50 rather than 95 shows that the second sub-path's points were left out. The
    // left edge of 0 still comes from its extent, as the first sub-path starts at x = 10.
    EXPECT_FLOAT_EQ (fill.getBounds().getBottom(), 50.0f);
    EXPECT_FLOAT_EQ (fill.getBounds().getX(), 0.0f);     // the whole path's bounds

    // Too small a component, or a path without extent, draws nothing.
    StyleSheet style;
    juce::Component narrow, point, wide;
    for (auto* c : { &narrow, &point, &wide })
        c->setLookAndFeel (&style);

    // Each refusal is tried alone: the narrow component gets the good wave, and the dot, whose
    // bounds are empty, gets a component that is large enough.
    narrow.setSize (19, 60);
    point.setSize (100, 60);
    wide.setSize (100, 60);

    juce::Path dot;
    dot.startNewSubPath (5.0f, 5.0f);

    for (auto [component, path, drawn] : { std::make_tuple (&narrow, wave, false), std::make_tuple (&point, dot, false),
                                           std::make_tuple (&wide, wave, true) })
    {
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        fillGraphPath (g, *component, path, 50.0f);
        EXPECT_EQ (inkIn (image, image.getBounds()), drawn) << component->getWidth();
    }

    for (auto* c : { &narrow, &point, &wide })
        c->setLookAndFeel (nullptr);
}
