/*
 * Google Test cases that draw the application's look into off-screen images and save them as PNG
 * files, with no window open. In each test a style sheet becomes the default look-and-feel, the
 * controls or views are put into chosen states by hand, and the result is painted, captioned where
 * it is a sheet of cells, and written out. The last two tests first run audio through a processor,
 * so that their views have data to draw. Timer callbacks are called directly where a view must
 * move on. Checks cover whether the PNG was written, whether icons left ink and how many widget
 * cells were drawn; the look itself is judged by eye.
 */
#include <gtest/gtest.h>
#include "GalleryOutput.h"
#include "TestHelpers.h"

#include "ui/ColorShiftingComponent.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

#include "framework/AudioNode.h"
#include "framework/MidiParam.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/CustomMenuItem.h"
#include "ui/MidiLevelIndicator.h"
#include "ui/ParameterEditor.h"
#include "ui/QM_Button.h"
#include "ui/QM_ComboBox.h"
#include "ui/QM_IconComboBox.h"
#include "ui/QM_MidiKeyboardComponent.h"
#include "ui/QM_Slider.h"
#include "ui/QM_TabButton.h"

#include "DrumLoopRig.h"
#include "editor/FFT_BinsGraph.h"
#include "editor/LatheWorks_Editor.h"
#include "editor/FFT_Frame_Row.h"
#include "editor/FingerprintBox.h"
#include "editor/SmokeGraph.h"

// Paints the palette, the icon set and every overridden widget into PNG files for a reviewer to
// look at (see GalleryOutput.h).

namespace
{
    using gallery::writePng;

    /** Lets each test own a style sheet as the default look-and-feel (fonts resolve through it). */
    struct DefaultStyle
    {
        DefaultStyle()  { juce::LookAndFeel::setDefaultLookAndFeel (&style); }
        ~DefaultStyle() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
        StyleSheet style;
    };

    // Shared by the caption cells of the sheets. Text may take two lines and is squeezed to 70
    // percent of its width at the least before it is cut short, so long titles stay inside their
    // area. It leaves the colour and font changed on the context, so callers set their own colour
    // afterwards.
    void caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour)
    {
        g.setColour (colour);
        g.setFont (juce::Font (11.0f).withExtraKerningFactor (0.075f));
        g.drawFittedText (text, area, juce::Justification::centred, 2, 0.7f);
    }

    /** A panel that follows the palette and shows its own base, panel and surface colours. */
    struct SamplePanel : public ColorShiftingComponent
    {
        void paint (juce::Graphics& g) override
        {
            // Comes before the findColour calls below, so that they read the colours after this
            // update and not before it.
            updateColoursFromParent();
            g.fillAll (findColour (StyleSheet::baseColourId));
            g.setColour (findColour (StyleSheet::panelColourId));
            g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (6.0f), 6.0f);
            g.setColour (findColour (StyleSheet::mainTextColourId));
            g.setFont (StyleSheet::getBodyFont());
            g.drawText (getName(), getLocalBounds().reduced (10), juce::Justification::topLeft);
        }
    };
}

// Draws one sheet per seed: a grid of labelled swatches, then a 160 pixel strip with three nested
// panels. Black, white, a pure red and a pale seed stand beside the default one to push the
// palette to its extremes.
TEST (LookAndFeelGallery, PalettesOfSeveralSeeds)
{
    DefaultStyle d;
    auto& style = d.style;

    for (juce::uint32 seed : { StyleSheet::getDefaultSeed().getARGB(), 0xff000000u, 0xffffffffu, 0xffff0000u, 0xff2e7d32u, 0xffe0c080u })
    {
        // The palette has to be rebuilt before the reference to it is read and before the
        // findColour calls in the table, as the swatches copy their colours there.
        style.setColourScheme (juce::Colour (seed));
        const auto& p = style.getPalette();

        const std::pair<const char*, juce::Colour> fields[] =
        {
            { "seed", p.seed }, { "base", p.base }, { "deep", p.deep }, { "panel", p.panel }, { "surface", p.surface },
            { "hover", p.hover }, { "accent", p.accent }, { "mainText", p.mainText }, { "blend25", p.blend25 },
            { "blend50", p.blend50 }, { "blend75", p.blend75 },
            { "10017 shadow", style.findColour (10017) }, { "10023 link", style.findColour (10023) },
            { "10031 wash", style.findColour (10031) }, { "10032 tint", style.findColour (10032) },
        };

        const int cell = 90, columns = 5;
        // Rounds up, so a part-filled last row still gets its height: 15 swatches give (15 + 4) /
        // 5 = 3 rows, and a sixteenth would give 4. The image is then 450 by 3 * 90 + 160 = 430
        // pixels.
        const int rows = ((int) std::size (fields) + columns - 1) / columns;
        juce::Image image (juce::Image::ARGB, columns * cell, rows * cell + 160, true);

        {
            juce::Graphics g (image);
            // The squares show through any swatch whose alpha is below full, which would look like
            // a plain paler colour on a solid ground.
            g.fillCheckerBoard (image.getBounds().toFloat(), 8.0f, 8.0f, juce::Colours::lightgrey, juce::Colours::white);

            for (int i = 0; i < (int) std::size (fields); ++i)
            {
                // Entry 7 falls in column 2 of row 1, so its cell starts at (180, 90). Less the 4
                // pixel margin it is 82 by 82: 56 rows of colour, with 26 left for the name and
                // the ARGB value in hex.
                const auto area = juce::Rectangle<int> ((i % columns) * cell, (i / columns) * cell, cell, cell).reduced (4);
                g.setColour (fields[i].second);
                g.fillRect (area.withHeight (56));
                caption (g, juce::String (fields[i].first) + "\n" + fields[i].second.toString(),
                         area.withTrimmedTop (56), juce::Colours::black);
            }

            // Nested panels stepping away from one another.
            juce::Component top;
            // The parent carries the style, and the panels added below inherit it through the
            // component tree. None of them needs its own pointer to set and clear.
            top.setLookAndFeel (&style);
            top.setBounds (0, 0, image.getWidth(), 160);
            SamplePanel outer, inner, innermost;
            outer.setName ("panel");
            inner.setName ("nested panel");
            innermost.setName ("nested again");
            outer.setBounds (top.getLocalBounds().reduced (4));
            // Each panel is measured from the one around it, 20 pixels in on every side and 10
            // more at the top to leave room for the name. From a strip of 450 by 160 the sizes are
            // 442 by 152, 402 by 102 and 362 by 52.
            inner.setBounds (outer.getLocalBounds().reduced (20).withTrimmedTop (10));
            innermost.setBounds (inner.getLocalBounds().reduced (20).withTrimmedTop (10));
            top.addAndMakeVisible (outer);
            outer.addAndMakeVisible (inner);
            inner.addAndMakeVisible (innermost);

            // Moves the origin to y = 270, just under the swatches. It is not undone, so anything
            // drawn later with this context would land there as well.
            g.setOrigin (0, rows * cell);
            top.paintEntireComponent (g, true);
            // The panels are taken apart from the inside out, and the style pointer is cleared
            // last, so no component keeps a link to another local while the block ends.
            inner.removeAllChildren();
            outer.removeAllChildren();
            top.removeAllChildren();
            top.setLookAndFeel (nullptr);
        }

        // The seed is part of the file name, for example palette-ff2e7d32.png, so each seed needs
        // a different value or one sheet would overwrite another.
        EXPECT_TRUE (writePng (image, "palette-" + juce::Colour (seed).toString() + ".png"));
    }
}

// Draws the whole icon set on a grid for two seeds, then reads the pixels back to find icons that
// left their box empty. The second seed is a pale one, where poor contrast between icon and ground
// would show.
TEST (LookAndFeelGallery, EveryIcon)
{
    DefaultStyle d;
    auto& style = d.style;

    for (const auto& [fileName, seed] : { std::pair<const char*, juce::Colour> { "icons.png", StyleSheet::getDefaultSeed() },
                                          { "icons-light-seed.png", juce::Colour (0xffe0c080) } })
    {
        style.setColourScheme (seed);
        // The two lists are walked with one index, so they must have the same order and length;
        // otherwise icons get the wrong caption and failures name the wrong icon.
        const auto icons = style.getAllIcons();
        const auto names = StyleSheet::getIconNames();

        const int cellW = 96, cellH = 76, columns = 10;
        const int rows = (icons.size() + columns - 1) / columns;
        juce::Image image (juce::Image::ARGB, columns * cellW, rows * cellH, true);
        int inked = 0;

        {
            juce::Graphics g (image);
            g.fillAll (style.findColour (StyleSheet::baseColourId));

            for (int i = 0; i < icons.size(); ++i)
            {
                const auto cell = juce::Rectangle<int> ((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
                // The box is centred across the cell and then moved to 6 pixels below its top.
                // Icon 12 has its cell at (192, 76) and its 44 pixel box at (218, 82). The caption
                // starts 52 pixels down, just under the box.
                const auto box = cell.withSizeKeepingCentre (44, 44).withY (cell.getY() + 6);
                g.setColour (style.findColour (StyleSheet::panelColourId));
                // The frame is one pixel larger than the box on each side. It must stay outside,
                // because the scan below takes any pixel in the box that differs from the
                // background as ink.
                g.drawRect (box.expanded (1));
                icons[i]->drawWithin (g, box.toFloat(), juce::RectanglePlacement::centred, 1.0f);
                // A name that contains "Icon" is cut at its last occurrence, and a name without it
                // is kept whole. The number in front is the index in the list.
                caption (g, juce::String (i) + " " + names[i].upToLastOccurrenceOf ("Icon", false, false),
                         cell.withTrimmedTop (52), style.findColour (StyleSheet::mainTextColourId));
            }
        }

        for (int i = 0; i < icons.size(); ++i)
        {
            // Repeats the cell and box arithmetic of the drawing loop. Change both together, or
            // the scan looks at pixels where the icon was not drawn.
            const auto cell = juce::Rectangle<int> ((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
            const auto box = cell.withSizeKeepingCentre (44, 44).withY (cell.getY() + 6);
            const auto background = image.getPixelAt (box.getX() + 1, box.getBottom() + 8);
            bool differs = false;
            // Both loops also test the flag, so the scan stops at the first differing pixel. One
            // pixel is enough: this finds blank icons, not badly drawn ones.
            for (int y = box.getY(); y < box.getBottom() && ! differs; ++y)
                for (int x = box.getX(); x < box.getRight() && ! differs; ++x)
                    differs = image.getPixelAt (x, y) != background;
            inked += differs ? 1 : 0;
            EXPECT_TRUE (differs) << names[i];
        }

        // Adds to the check per icon: a list with too few icons would pass the loop above, since
        // missing entries are never visited, but fails here because the count falls short of
        // numIcons.
        EXPECT_EQ (inked, StyleSheet::numIcons);
        EXPECT_TRUE (writePng (image, fileName));
    }
}

// Fills one sheet with standard JUCE widgets as the style draws them. A widget is either painted
// whole through show, or drawn by calling the style's methods inside showDrawing, which lets the
// test pass flags such as hover or pressed that would otherwise need a real mouse.
TEST (LookAndFeelGallery, OverriddenWidgetsInTheirStates)
{
    DefaultStyle d;
    auto& style = d.style;

    const int columns = 4, cellW = 200, cellH = 90;
    // Eleven rows of four give 44 cells, and the widgets below take 34 of them. A cell beyond the
    // last row would be drawn outside the image and be lost without an error, so raise the row
    // count before that.
    juce::Image image (juce::Image::ARGB, columns * cellW, 11 * cellH, true);
    juce::Graphics g (image);
    g.fillAll (style.findColour (StyleSheet::baseColourId));

    int index = 0;
    // Each call claims a cell and moves on, so it must be called once per widget. Index 5 gives
    // column 1 of row 1, a cell at (200, 90).
    const auto nextCell = [&] { const int i = index++; return juce::Rectangle<int> ((i % columns) * cellW, (i / columns) * cellH, cellW, cellH); };

    // Sets the size itself, so a size given earlier by the caller is replaced. The saved state
    // undoes the origin and the clip before the caption is drawn, as the caption uses sheet
    // coordinates and lies outside the widget's clip. It occupies the bottom 22 rows of the cell.
    const auto show = [&] (juce::Component& c, const juce::String& title, int w, int h)
    {
        const auto cell = nextCell();
        c.setSize (w, h);
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (cell.getX() + (cellW - w) / 2, cell.getY() + 8);
            g.reduceClipRegion (0, 0, w, h);   // components may fill their whole clip
            c.paintEntireComponent (g, true);
        }
        caption (g, title, cell.withTrimmedTop (cellH - 22), style.findColour (StyleSheet::mainTextColourId));
    };

    // Same placing as show, but the caller does the drawing in coordinates that start at the
    // widget's top left. The function runs before showDrawing returns, so callers can capture
    // their locals by reference.
    const auto showDrawing = [&] (const juce::String& title, int w, int h, std::function<void (juce::Graphics&)> fn)
    {
        const auto cell = nextCell();
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (cell.getX() + (cellW - w) / 2, cell.getY() + 8);
            g.reduceClipRegion (0, 0, w, h);
            fn (g);
        }
        caption (g, title, cell.withTrimmedTop (cellH - 22), style.findColour (StyleSheet::mainTextColourId));
    };

    // Text buttons: off, on, highlighted, down, disabled, "alwaysOn", "square".
    for (int state = 0; state < 7; ++state)
    {
        juce::TextButton button ("Button");
        button.setLookAndFeel (&style);
        button.setBounds (state * 7, 0, 150, 36);   // position rotates the hue a little
        juce::String title = "TextButton ";

        // On, disabled and the two properties are stored on the button. Highlighted and down
        // change only the title here, since they reach the style as arguments in the drawing call
        // below.
        switch (state)
        {
            case 0: title << "off"; break;
            case 1: button.setToggleState (true, juce::dontSendNotification); title << "on"; break;
            case 2: title << "highlighted"; break;
            case 3: title << "down"; break;
            case 4: button.setEnabled (false); title << "disabled"; break;
            case 5: button.getProperties().set ("alwaysOn", true); title << "\"alwaysOn\""; break;
            default: button.getProperties().set ("square", true); title << "\"square\""; break;
        }

        showDrawing (title, 150, 36, [&] (juce::Graphics& gg)
        {
            style.drawButtonBackground (gg, button, {}, state == 2, state == 3);
            style.drawButtonText (gg, button, state == 2, state == 3);
        });
        button.setLookAndFeel (nullptr);
    }

    // Drawable button body.
    {
        juce::DrawableButton button ("icon", juce::DrawableButton::ImageOnButtonBackground);
        button.setLookAndFeel (&style);
        // The style keeps its icon: DrawableButton makes its own copies of the images it is given.
        button.setImages (&style.refreshIcon);
        show (button, "DrawableButton", 60, 40);
        button.setLookAndFeel (nullptr);
    }

    // Toggle buttons.
    for (bool on : { false, true })
    {
        juce::ToggleButton toggle ("Snap to grid");
        toggle.setLookAndFeel (&style);
        toggle.setToggleState (on, juce::dontSendNotification);
        show (toggle, on ? "ToggleButton on" : "ToggleButton off", 150, 30);
        toggle.setLookAndFeel (nullptr);
    }

    // Combo boxes.
    for (bool enabled : { true, false })
    {
        juce::ComboBox box;
        box.setLookAndFeel (&style);
        box.addItem ("Hann window", 1);
        box.setSelectedId (1, juce::dontSendNotification);
        box.setEnabled (enabled);
        show (box, enabled ? "ComboBox" : "ComboBox disabled", 160, 26);
        box.setLookAndFeel (nullptr);
    }

    // Labels: plain, disabled, password, with outline.
    for (int state = 0; state < 4; ++state)
    {
        // The first argument is the component name, so state 2 differs from the others in its name
        // as well as in its text.
        juce::Label label (state == 2 ? "password" : "label", state == 2 ? "hunter2password" : "Threshold");
        label.setLookAndFeel (&style);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::backgroundColourId, style.findColour (StyleSheet::deepColourId));
        label.setFont (StyleSheet::getBodyFont().withHeight (15.0f));
        if (state == 1) label.setEnabled (false);
        // A colour set on the label itself wins over the one in the look-and-feel, so the outline
        // appears on this label and leaves the style unchanged for the others.
        if (state == 3) label.setColour (juce::Label::outlineColourId, style.findColour (StyleSheet::accentColourId));
        show (label, juce::StringArray { "Label", "Label disabled", "Label \"password\"", "Label with outline" }[state], 160, 30);
        label.setLookAndFeel (nullptr);
    }

    // Text editors.
    for (int state = 0; state < 2; ++state)
    {
        juce::TextEditor editor;
        editor.setLookAndFeel (&style);
        editor.setText ("Kick pattern");
        editor.setEnabled (state == 0);
        show (editor, state == 0 ? "TextEditor" : "TextEditor disabled", 160, 26);
        editor.setLookAndFeel (nullptr);
    }

    // Sliders.
    struct SliderCase { juce::Slider::SliderStyle style; double min, max, value, value2; bool enabled; const char* title; int w, h; };
    const SliderCase sliders[] =
    {
        { juce::Slider::LinearHorizontal, 0.0, 1.0, 0.3, 0.0, true, "Slider horizontal", 180, 24 },
        { juce::Slider::LinearHorizontal, -1.0, 1.0, -0.5, 0.0, true, "Slider bipolar at -0.5", 180, 24 },
        { juce::Slider::LinearHorizontal, 0.0, 1.0, 0.7, 0.0, false, "Slider disabled", 180, 24 },
        { juce::Slider::LinearBar, 0.0, 1.0, 0.6, 0.0, true, "Slider bar", 180, 24 },
        { juce::Slider::TwoValueHorizontal, 0.0, 1.0, 0.2, 0.7, true, "Slider two values", 180, 24 },
        { juce::Slider::LinearVertical, 0.0, 1.0, 0.65, 0.0, true, "Slider vertical", 40, 64 },
        { juce::Slider::RotaryHorizontalVerticalDrag, 0.0, 10.0, 7.0, 0.0, true, "Slider rotary", 64, 64 },
    };

    for (const auto& c : sliders)
    {
        juce::Slider slider (c.style, juce::Slider::NoTextBox);
        slider.setName ("Gain");
        slider.setLookAndFeel (&style);
        // The range comes before the value, because a JUCE slider limits values to its current
        // range. With the default range of 0 to 10, the bipolar case's -0.5 would become 0.
        slider.setRange (c.min, c.max, 0.01);

        if (c.style == juce::Slider::TwoValueHorizontal)
        {
            slider.setMinValue (c.value, juce::dontSendNotification);
            slider.setMaxValue (c.value2, juce::dontSendNotification);
        }
        else
        {
            slider.setValue (c.value, juce::dontSendNotification);
        }

        slider.setEnabled (c.enabled);
        show (slider, c.title, c.w, c.h);
        slider.setLookAndFeel (nullptr);
    }

    // Scroll bars.
    showDrawing ("ScrollBar vertical", 12, 64, [&] (juce::Graphics& gg)
    {
        juce::ScrollBar bar (true);
        bar.setLookAndFeel (&style);
        // The two numbers after the direction flag are the start and length of the thumb, so it
        // covers 10 to 34 of the 64 pixels.
        style.drawScrollbar (gg, bar, 0, 0, 12, 64, true, 10, 24, false, false);
        bar.setLookAndFeel (nullptr);
    });
    showDrawing ("ScrollBar horizontal; no thumb", 180, 40, [&] (juce::Graphics& gg)
    {
        juce::ScrollBar bar (false);
        bar.setLookAndFeel (&style);
        style.drawScrollbar (gg, bar, 0, 0, 180, 12, false, 40, 60, false, false);
        // A thumb length of 0 is the case where there is nothing to scroll; it is drawn 24 pixels
        // lower, under the normal bar.
        style.drawScrollbar (gg, bar, 0, 24, 180, 12, false, 40, 0, false, false);
        bar.setLookAndFeel (nullptr);
    });

    // Popup menu background, a section header and an item.
    showDrawing ("PopupMenu", 170, 66, [&] (juce::Graphics& gg)
    {
        style.drawPopupMenuBackground (gg, 170, 66);
        style.drawPopupMenuSectionHeader (gg, { 2, 4, 166, 22 }, "Presets");
        // The flags mean not a separator, active, highlighted, not ticked and without a submenu.
        // The empty shortcut and the two null pointers leave out the key text, the icon and a
        // special text colour.
        style.drawPopupMenuItem (gg, { 2, 28, 166, 22 }, false, true, true, false, false, "Load", {}, nullptr, nullptr);
    });

    // Tooltips: one line, and a heading line.
    showDrawing ("Tooltip", 160, 30, [&] (juce::Graphics& gg) { style.drawTooltip (gg, "Threshold of a hit", 160, 30); });
    showDrawing ("Tooltip with heading", 180, 50, [&] (juce::Graphics& gg) { style.drawTooltip (gg, "Threshold\nLevel a hit must reach", 180, 50); });

    // Table header with sorted columns.
    showDrawing ("Table header", 190, 26, [&] (juce::Graphics& gg)
    {
        juce::TableHeaderComponent header;
        header.setSize (190, 26);
        style.drawTableHeaderBackground (gg, header);
        style.drawTableHeaderColumn (gg, header, "User_Name", 1, 95, 26, false, false, juce::TableHeaderComponent::sortedForwards);
        // A header column is drawn from x = 0, so the origin moves on by the width of the first
        // one. Two columns of 95 fill the 190 pixels, and showDrawing restores the origin
        // afterwards.
        gg.setOrigin (95, 0);
        style.drawTableHeaderColumn (gg, header, "date", 2, 95, 26, false, false, juce::TableHeaderComponent::sortedBackwards);
    });

    // Tree view boxes, window frame and corner resizer.
    showDrawing ("Tree boxes closed / open / over", 120, 30, [&] (juce::Graphics& gg)
    {
        const auto bg = style.findColour (StyleSheet::baseColourId);
        // The last two flags are open and mouse over, which gives the order closed, open, open
        // with the mouse over it.
        style.drawTreeviewPlusMinusBox (gg, { 0, 0, 30, 30 }, bg, false, false);
        style.drawTreeviewPlusMinusBox (gg, { 40, 0, 30, 30 }, bg, true, false);
        style.drawTreeviewPlusMinusBox (gg, { 80, 0, 30, 30 }, bg, true, true);
    });
    showDrawing ("Resizable frame + corner resizer", 120, 60, [&] (juce::Graphics& gg)
    {
        gg.fillAll (style.findColour (StyleSheet::deepColourId));   // the frame line is in the base colour
        style.drawResizableFrame (gg, 120, 60, juce::BorderSize<int> (4));
        // Puts the 20 pixel resizer in the bottom right corner of the 120 by 60 frame.
        gg.setOrigin (100, 40);
        style.drawCornerResizer (gg, 20, 20, false, false);
    });

    // The shared drawing helpers.
    {
        juce::Component panel;
        panel.setLookAndFeel (&style);
        // The panel is handed to the helpers but never painted itself, so its size has to match
        // the 120 by 60 cell drawing.
        panel.setBounds (0, 0, 120, 60);
        showDrawing ("Glow box, light shading, edge lighting", 120, 60, [&] (juce::Graphics& gg)
        {
            gg.setColour (style.findColour (StyleSheet::deepColourId));
            gg.fillAll();
            drawLightShading (gg, panel);
            drawEdgeLighting (gg, panel);
            drawGlowBox (gg, { 0.0f, 0.0f, 60.0f, 30.0f }, style.findColour (StyleSheet::accentColourId));
        });
        panel.setLookAndFeel (nullptr);
    }

    // Counts the cells handed out, so a widget that is dropped by mistake is noticed. Adding or
    // removing a cell means changing this number too.
    EXPECT_EQ (index, 34);
    EXPECT_TRUE (writePng (image, "widgets.png"));
}

//==============================================================================
TEST (LookAndFeelGallery, ParameterControlsInTheirStates)
{
    DefaultStyle d;
    auto& style = d.style;
    // Replaces the handler with one that does nothing, before a parameter below starts learning.
    // It is set through a static function and so is not tied to this test, which is why the last
    // line resets it.
    MidiLearner::setNotificationHandler ([] (const juce::String&) {});

    const int columns = 6, cellW = 150, cellH = 130, rows = 7;
    SamplePanel board;
    board.setLookAndFeel (&style);
    board.setBounds (0, 0, columns * cellW, rows * cellH);

    // The keyboards' state and the meters' strip outlive the controls that show them and go with
    // the test: a static strip kept the shared data until exit, and its library files were then
    // written while the statics they are named by were being destroyed (now and then a crash).
    juce::MidiKeyboardState keys;
    AudioNode strip ("Beats");

    // The order matters: sliders hold raw pointers to their parameters, so the parameters are
    // declared before the controls and destroyed after them.
    juce::OwnedArray<MidiParam> params;
    juce::OwnedArray<juce::Component> controls;
    juce::StringArray titles;
    juce::Array<juce::Rectangle<int>> cells;

    // The array owns the parameter, and the pointer returned is for use within the test. The value
    // is given in the units of the range, not from 0 to 1: a knob at 0.25 of a range of 0 to 100
    // is passed 25.
    const auto makeParam = [&] (const juce::String& name, float lo, float hi, float value, const juce::String& units = {})
    {
        auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (lo, hi)));
        p->setUnits (units);
        p->setValueInUnits (value);
        return p;
    };

    // Takes ownership of the control and puts it in the next free cell; control 7 goes to the cell
    // at (150, 130). Titles and cells are added together because the caption loop reads them by
    // the same index. The grid has 42 cells, and a control beyond that would lie below the board.
    // Set modes before calling this, since setBounds makes the control lay itself out.
    const auto place = [&] (juce::Component* c, const juce::String& title, int w, int h)
    {
        const int i = cells.size();
        const auto cell = juce::Rectangle<int> ((i % columns) * cellW, (i / columns) * cellH, cellW, cellH);
        cells.add (cell);
        titles.add (title);
        controls.add (c);
        board.addAndMakeVisible (c);
        c->setBounds (cell.getX() + (cellW - w) / 2, cell.getY() + 8, w, h);
        return c;
    };

    // Knobs across their travel, then the states that change their face.
    for (float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        auto* p = makeParam ("Cutoff", 0.0f, 100.0f, v * 100.0f, "%");
        place (new QM_Slider (p), "knob " + juce::String (v), 70, 80);
    }

    {
        auto* p = makeParam ("Colour", 0.0f, 1.0f, 0.6f);
        p->getValueObject()->setColour (juce::Colours::orangered, false);
        place (new QM_Slider (p), "knob, own colour", 70, 80);

        auto* narrowed = makeParam ("Range", 0.0f, 100.0f, 50.0f);
        narrowed->setCurrentRange (20.0f, 70.0f);
        place (new QM_Slider (narrowed), "knob, narrowed range", 70, 80);

        auto* modulated = makeParam ("Mod", 0.0f, 1.0f, 0.4f);
        // Both modulation fields are written directly with the same amount, so the modulated look
        // appears without a modulation source running.
        modulated->getValueObject()->blockModulation = 0.3f;
        modulated->getValueObject()->publishedModulation = 0.3f;
        modulated->modulationColour = juce::Colours::deepskyblue;
        place (new QM_Slider (modulated), "knob, modulated", 70, 80);

        auto* trailed = makeParam ("Audio Mod", 0.0f, 1.0f, 0.5f);
        auto* trailSlider = new QM_Slider (trailed);
        place (trailSlider, "knob, audio-rate trail", 70, 80);

        // Thirty ticks by hand build up the trail. The upper peak rises from 0.05 to 0.34 while
        // the lower one stays at -0.1. Both are written before each tick, so the tick does not
        // depend on what the one before left in them.
        for (int i = 0; i < 30; ++i)
        {
            trailed->getValueObject()->peakMax = 0.05f + 0.01f * (float) i;
            trailed->getValueObject()->peakMin = -0.1f;
            trailSlider->timerCallback();
        }

        auto* learning = makeParam ("Learn", 0.0f, 1.0f, 0.3f);
        learning->startLearning();
        place (new QM_Slider (learning), "knob, learning", 70, 80);

        auto* disabled = makeParam ("Off", 0.0f, 1.0f, 0.7f);
        disabled->setActive (false);
        place (new QM_Slider (disabled), "knob, disabled", 70, 80);

        auto* big = makeParam ("Big", 0.0f, 1.0f, 0.65f);
        place (new QM_Slider (big), "knob 130 (layers cut at 120)", 120, 118);

        // Covers the slider's null case: it has to be built, laid out and painted with no
        // parameter behind it.
        place (new QM_Slider (nullptr), "no parameter", 70, 80);
    }

    // Bars, switches, faders and text mode.
    {
        place (new QM_Slider (makeParam ("Drive", 0.0f, 10.0f, 3.0f)), "horizontal bar", 130, 28);

        auto* recorded = makeParam ("Recorded", 0.0f, 1.0f, 0.6f);
        recorded->getValueObject()->recording = true;
        place (new QM_Slider (recorded), "bar, recording", 130, 28);

        auto* barMod = makeParam ("Bar Mod", 0.0f, 1.0f, 0.3f);
        barMod->getValueObject()->blockModulation = 0.25f;
        barMod->getValueObject()->publishedModulation = 0.25f;
        barMod->modulationColour = juce::Colours::limegreen;
        place (new QM_Slider (barMod), "bar, modulated", 130, 28);

        place (new QM_Slider (makeParam ("Level", -60.0f, 6.0f, -12.0f, "dB")), "vertical bar", 26, 110);

        for (bool on : { false, true })
        {
            auto* sw = makeParam ("Power", 0.0f, 1.0f, on ? 1.0f : 0.0f);
            sw->makeSwitch (false);
            // The value is set again after makeSwitch, so the state shown does not rest on what
            // the conversion does to it.
            sw->setNormalisedValue (on ? 1.0f : 0.0f, true);
            sw->getValueObject()->setIcons (style.getIcon (StyleSheet::IconRole::powerOn), style.getIcon (StyleSheet::IconRole::powerOff));
            place (new QM_Slider (sw), on ? "switch on" : "switch off", 50, 50);
        }

        for (const auto& [w, h] : { std::pair<int, int> { 34, 115 }, { 130, 24 } })
        {
            auto* fader = new QM_Slider (makeParam ("Volume", -80.0f, 6.0f, -6.0f, "dB"));
            // The style is chosen before place, so the first layout already runs as a fader. The
            // shape alone tells the two cases apart: 34 by 115 is upright, 130 by 24 lies flat.
            fader->style = 1;
            place (fader, w > h ? "fader, horizontal" : "fader", w, h);
        }

        auto* text = new QM_Slider (makeParam ("Steps", 1.0f, 64.0f, 16.0f));
        text->textOnly = true;
        place (text, "text mode", 120, 22);
    }

    // Buttons and tabs.
    {
        for (bool on : { false, true })
        {
            auto* p = makeParam ("Live", 0.0f, 1.0f, on ? 1.0f : 0.0f);
            p->getValueObject()->setIcon (style.getIcon (StyleSheet::IconRole::live));
            p->getValueObject()->setColour (juce::Colour (173, 216, 230), false);
            auto* b = new QM_Button (p);
            b->setToggleMode (false);
            b->setStyle (1);
            place (b, on ? "button on" : "button off", 44, 44);
        }

        auto* named = new QM_Button (makeParam ("Solo", 0.0f, 1.0f, 1.0f));
        named->setToggleMode (false);
        place (named, "button without icon", 60, 30);

        for (bool selected : { true, false })
        {
            auto* tab = new QM_TabButton (selected ? "LEARN" : "BUILD");
            tab->setToggleState (selected, juce::dontSendNotification);
            tab->icon.setPath (style.getIcon (StyleSheet::IconRole::sequence));
            place (tab, selected ? "tab selected" : "tab", 90, 26);
        }
    }

    // Choosers, keyboard, meters and the parameter editor.
    {
        auto* icons = new QM_IconComboBox ("source");
        icons->addIconItem (style.speakerIcon, -1, "Main Input");
        icons->addIconItem (style.chainIcon, -1, "Sidechain");
        place (icons, "icon combo box", 130, 26);

        auto* combo = new QM_ComboBox ("length");
        combo->addItemList ({ "1 bar", "2 bars", "4 bars" }, 1);
        combo->setSelectedId (2, juce::dontSendNotification);
        place (combo, "QM_ComboBox", 120, 24);

        auto* item = new CustomMenuItem (style.modsIcon, "Mix Mods", true);
        place (item, "menu row, ticked", 120, 25);

        // The notes are pressed before the keyboards exist and never released, so both keyboards
        // show the same three keys from this shared state.
        keys.noteOn (1, 60, 1.0f);
        keys.noteOn (1, 64, 1.0f);
        keys.noteOn (1, 61, 1.0f);
        auto* keyboard = new QM_MidiKeyboardComponent (keys, 0);
        place (keyboard, "keyboard (notes 60 61 64 down)", 140, 60);
        // Follows place, so that the keyboard has its width when it scrolls. Key 57 lies three
        // semitones below the lowest pressed note, which keeps that note just inside the left end.
        keyboard->setLowestVisibleKey (57);
        // One tick by hand stands in for the keyboard's timer, as the test runs no message loop
        // before painting.
        keyboard->timerCallback();

        auto* vertical = new QM_MidiKeyboardComponent (keys, 2);
        place (vertical, "keyboard, vertical", 50, 110);

        strip.prepare (48000.0, 480);
        strip.getMeterLevel (0);
        strip.getMeterLevel (1);
        juce::AudioBuffer<float> loud (2, 4800);

        for (int i = 0; i < 4800; ++i)
        {
            // The step of 0.05 radians is about 382 Hz at 48000 Hz, so the tenth of a second holds
            // some 38 cycles and reaches its full peaks. The left channel peaks at 0.5, about -6
            // dB, and the right at 0.99, just under full scale, which gives the meter two clearly
            // different bars.
            loud.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f));
            loud.setSample (1, i, 0.99f * std::sin ((float) i * 0.05f));
        }

        strip.process (loud);
        place (new AudioLevelIndicator (&strip, "BEATS"), "level meter + fader", 36, 115);

        auto* bars = new AudioLevelIndicator (&strip, "THRU");
        bars->setLayoutMode (false);
        place (bars, "level meter, no fader", 10, 115);

        auto* midi = new MidiLevelIndicator();
        place (midi, "MIDI meter (empty)", 12, 110);
    }

    auto* editorParam = makeParam ("Cutoff", 20.0f, 20000.0f, 1000.0f, "Hz");
    // The narrowed range of 200 to 8000 lies inside the full one of 20 to 20000 and contains the
    // value 1000, so the editor has distinct limits to show.
    editorParam->setCurrentRange (200.0f, 8000.0f);
    // Gives the editor a mapping to list: controller 74 on channel 1. The cast gives the null
    // pointer a type, so the constructor that takes a MidiInput pointer is chosen.
    editorParam->addMapEntry (new MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 64), static_cast<const juce::MidiInput*> (nullptr)));
    ParameterEditor editor (editorParam);
    // The editor is not a child of the board and so inherits nothing from it; it needs the style
    // set, and later cleared, on its own.
    editor.setLookAndFeel (&style);

    juce::Image image (juce::Image::ARGB, board.getWidth(), board.getHeight(), true);

    {
        juce::Graphics g (image);
        // Paints the board and its visible children without a window. The captions follow, because
        // the board's own background would cover them if they came first.
        board.paintEntireComponent (g, true);

        for (int i = 0; i < cells.size(); ++i)
            caption (g, titles[i], cells[i].withTrimmedTop (cellH - 22), style.findColour (StyleSheet::mainTextColourId));
    }

    EXPECT_TRUE (writePng (image, "parameter-controls.png"));

    juce::Image panel (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    {
        juce::Graphics g (panel);
        // The new image is transparent and no panel lies behind the editor, so the base colour is
        // filled in first.
        g.fillAll (style.findColour (StyleSheet::baseColourId));
        editor.paintEntireComponent (g, true);
    }

    EXPECT_TRUE (writePng (panel, "parameter-editor.png"));

    editor.setLookAndFeel (nullptr);
    // Controls leave the board before they are deleted, and the style pointers are cleared while
    // the style is still alive.
    board.removeAllChildren();
    controls.clear();
    board.setLookAndFeel (nullptr);
    MidiLearner::setNotificationHandler (nullptr);
}

//==============================================================================
TEST (LookAndFeelGallery, AnalysisViewsAfterAFewBarsOfTheLoop)
{
    DefaultStyle d;
    auto& style = d.style;
    DrumLoopRig rig;
    auto& processor = rig.processor;

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        processor.getMatcher().getSlot (i)->colour = juce::Colour::fromHSV ((float) i / 6.0f + 0.55f, 0.7f, 0.9f, 1.0f).getARGB();

    SamplePanel page;
    page.setLookAndFeel (&style);
    page.setBounds (0, 0, 1000, 640);

    FFT_BinsGraph audio (processor), spectrogram (processor), magnitudes (processor);
    SmokeGraph bars (processor), smoke (processor), thresholds (processor);
    FFT_Frame_Row row (processor);
    juce::OwnedArray<FingerprintBox> boxes;

    // Naming the tuple type on the first entry lets the compiler work out the list's type. The x
    // positions 0, 334 and 667 with a width of 333 spread three graphs over the 1000 pixel page.
    for (auto [graph, mode, x] : { std::tuple<FFT_BinsGraph*, int, int> { &audio, FFT_BinsGraph::audioMode, 0 },
                                   { &spectrogram, FFT_BinsGraph::melMode, 334 }, { &magnitudes, FFT_BinsGraph::fftMagMode, 667 } })
    {
        page.addAndMakeVisible (*graph);
        graph->setBounds (x, 0, 333, 200);
        graph->modeSelector.setSelectedId (mode, juce::dontSendNotification);
    }

    magnitudes.statisticSelector.setSelectedId (FFT_BinsGraph::powerCentroidStatistic, juce::dontSendNotification);

    for (auto [graph, mode, x] : { std::tuple<SmokeGraph*, int, int> { &bars, SmokeGraph::barsMode, 0 },
                                   { &smoke, SmokeGraph::smokeMode, 334 }, { &thresholds, SmokeGraph::thresholdsMode, 667 } })
    {
        page.addAndMakeVisible (*graph);
        graph->setBounds (x, 200, 333, 180);
        graph->mode = mode;
    }

    page.addAndMakeVisible (row);
    row.setBounds (0, 380, 640, 160);
    row.viewSelector.setSelectedId (FFT_Frame_Row::mfccView, juce::dontSendNotification);

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
    {
        auto* box = boxes.add (new FingerprintBox (processor, i));
        page.addAndMakeVisible (box);
        // Two columns to the right of the frame row. Box 3 goes to (820, 432), and a size of 178
        // by 50 in steps of 180 by 52 leaves gaps of 2 pixels.
        box->setBounds (640 + (i % 2) * 180, 380 + (i / 2) * 52, 178, 50);
    }

    // Three bars with the views following as the display would, the spectrograms and the charts
    // drawn as the analysis moves on; a slot is chosen for the last bar.
    rig.play (2);
    processor.selectFingerprintSlot (1);
    int block = 0;

    rig.play (2, [&] (const juce::AudioBuffer<float>&)
    {
        // Only every sixth call paints, at counts 6, 12, 18 and so on, which keeps the test from
        // painting the whole page for each block.
        if (++block % 6 != 0)
            return;

        // This image is thrown away. It is painted for its effect on the views, which draw further
        // as the analysis advances, so removing it as unused would change the final picture.
        auto frame = juce::Image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        juce::Graphics g (frame);
        page.paintEntireComponent (g, true);

        for (auto* graph : { &bars, &smoke, &thresholds })
            graph->timerCallback();
    });

    // The frame row shows the loudest frame of the bar; a slot flashes.
    int loudest = 0;
    // Starts far below any real level, so the first frame visited normally takes the lead. The
    // strict comparison keeps the earlier of two equal frames, and with no frames the index stays
    // 0. The measure is positiveNormDb of the mel change figures, not the sample level.
    float loudestLevel = -1.0e9f;
    processor.visitFrames ([&] (int i, const SpectralFrame& f)
    {
        if (f.melChangeStats.positiveNormDb > loudestLevel)
        {
            loudestLevel = f.melChangeStats.positiveNormDb;
            loudest = i;
        }
    });

    row.showFrame (loudest);
    // Set after the last block has been played, so no further analysis can change the flag before
    // the picture is painted.
    processor.getMatcher().getSlot (2)->triggered = true;

    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);

    {
        juce::Graphics g (image);
        page.paintEntireComponent (g, true);
    }

    EXPECT_TRUE (writePng (image, "analysis-views.png"));

    page.removeAllChildren();
    page.setLookAndFeel (nullptr);
}

// Runs the complete editor on a processor and saves a picture of it in each of its three modes.
// The same editor and processor are kept throughout, so the later pictures build on what was
// learned during the first four bars.
TEST (LookAndFeelGallery, ProductPageInItsThreeModesAfterAFewBarsOfTheLoop)
{
    DefaultStyle d;
    DrumLoopRig rig;
    auto& processor = rig.processor;

    LatheWorks_Editor page (&processor);
    page.setLookAndFeel (&d.style);
    page.sendLookAndFeelChange();

    // Four bars: the engine learns the loop's sounds and writes its pattern; the views follow
    // as the display would.
    int block = 0;
    // Used in two ways: during playback the image is dropped and only the painting counts, and
    // later the image is saved. The size is read from the editor at each call. A juce::Image is a
    // shared handle, so returning it does not copy the pixels.
    const auto paintNow = [&page]
    {
        juce::Image frame (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        juce::Graphics g (frame);
        page.paintEntireComponent (g, true);
        return frame;
    };

    rig.play (4, [&] (const juce::AudioBuffer<float>&)
    {
        // Paints on every sixth block and then ticks the graph by hand, so the view keeps pace
        // with the audio without waiting for a real timer.
        if (++block % 6 == 0)
        {
            paintNow();
            page.smokeGraph.timerCallback();
        }
    });

    processor.selectFingerprintSlot (0);
    // Stands between choosing the slot and taking the picture, so that updates queued by that
    // choice or by the playback can be handled first.
    testhelpers::pumpMessages (120);
    EXPECT_TRUE (writePng (paintNow(), "product-page-learn.png"));

    page.setMode (LatheWorks_Editor::Mode::build);
    // Ticks the step grid directly after the mode change, so the picture shows its current content
    // and not what it held before its next timer tick.
    page.stepGrid.timerCallback();
    EXPECT_TRUE (writePng (paintNow(), "product-page-build.png"));

    page.setMode (LatheWorks_Editor::Mode::mix);
    // One more bar runs after the switch to mix mode, so audio passes through the processor while
    // this mode is showing. Playing it before the switch would leave the picture without that.
    rig.play (1);
    testhelpers::pumpMessages (60);
    EXPECT_TRUE (writePng (paintNow(), "product-page-mix.png"));

    // Cleared while both the editor and the style still exist; the editor is then destroyed before
    // the rig that owns its processor.
    page.setLookAndFeel (nullptr);
}
