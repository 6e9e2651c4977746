/*
 * Tests StyleSheet, a JUCE look-and-feel that derives its colours and icons from one seed colour
 * and supplies its own typefaces. The colour tests take their expected values from a table or from
 * the static makePalette, then compare them with what a StyleSheet reports after setColourScheme.
 * The icon tests read fills, outlines and path bounds, and draw the icons into small images to
 * count pixels. The font tests need the style sheet to be the default look-and-feel, which a
 * scoped helper arranges and undoes. Each test builds its own StyleSheet, so no test depends on
 * the state left by another.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"

#include "ui/StyleSheet.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <set>

namespace
{
    ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        // The channel values are bytes, but the int parameters make the subtraction signed, so a -
        // b cannot wrap round when b is the larger one.
        const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

        // Alpha counts like the other channels, and each has to be within the tolerance on its
        // own. With the default of 2, a red of 0x1e passes against 0x1c, while 0x1f is 3 away and
        // fails.
        if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
             && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
            return ::testing::AssertionSuccess();

        // The failure carries both colours as ARGB hex text, because a plain true/false result
        // would not show which channel is off.
        return ::testing::AssertionFailure() << actual.toString() << " vs expected " << expected.toString();
    }

    // Counts pixels with some alpha, however faint, so anti-aliased edges are included. The right
    // and bottom edges of the area are exclusive, as in juce::Rectangle.
    int countVisiblePixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    ++n;
        return n;
    }

    /** Keeps a style sheet as the default look-and-feel for one test. */
    struct ScopedDefaultStyle
    {
        // The style member is already built when this body runs, so the pointer handed to JUCE is
        // valid. Clearing the cache makes fonts ask the new look-and-feel for their typeface
        // instead of reusing one found earlier.
        ScopedDefaultStyle()  { juce::LookAndFeel::setDefaultLookAndFeel (&style); juce::Typeface::clearTypefaceCache(); }
        // The destructor body runs before the style member is destroyed, so JUCE lets go of the
        // pointer while the object still exists. The second clearing keeps typefaces found through
        // this style from serving later lookups.
        ~ScopedDefaultStyle() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); juce::Typeface::clearTypefaceCache(); }
        StyleSheet style;
    };
}

//==============================================================================
// Palettes worked out from the rules by hand (HSB/HSL with 8-bit results after each step,
// darker/brighter truncating, blends in premultiplied ARGB): base, deep, panel, surface, hover,
// accent, mainText, blend25, blend50, blend75.
TEST (StyleSheet, PaletteTableOfSeeds)
{
    // The blends run from mainText towards accent, which also shows in their alpha: from 230 to
    // 255 the quarter steps are 236.25, 242.5 and 248.75, stored as 0xec, 0xf2 and 0xf8.
    struct Case { juce::uint32 seed; juce::uint32 expected[10]; };

    const Case cases[] =
    {
        // The default seed: sky blue at brightness 0.1, then saturation 0.25.
        { 0xff14181a, { 0xff1c1f21, 0xff16181a, 0xff2b3135, 0xff4c555d, 0xff52616b, 0xffce895b, 0xe6f2f2f3, 0xece8d5ca, 0xf2dfbba3, 0xf8d7a17e } },
        // Black: base at brightness 0.1; the accent is grey 0.8 mixed towards goldenrod.
        { 0xff000000, { 0xff1a1a1a, 0xff141414, 0xff2e2e2e, 0xff575757, 0xff666666, 0xffcec6b2, 0xe6f2f2f2, 0xece8e6e1, 0xf2dfdbd1, 0xf8d7d1c1 } },
        // White: base at brightness 0.665, steps getting darker.
        { 0xffffffff, { 0xffaaaaaa, 0xff333333, 0xff9a9a9a, 0xff7b7b7b, 0xff575757, 0xffce6f5b, 0xe6f2f2f2, 0xece8cec9, 0xf2dfada2, 0xf8d78e7e } },
        // Pure red: the light branch with full saturation; the accent has the opposite hue.
        { 0xffff0000, { 0xffaa5c44, 0xff331b14, 0xff9a2e1f, 0xff7b2519, 0xff570000, 0xff20c6b2, 0xe6ffe6e6, 0xecc2dcd7, 0xf28ad5ca, 0xf854cebe } },
        // A fully transparent dark blue: its alpha is ignored.
        { 0x00204060, { 0xff202636, 0xff1a1e2b, 0xff222f48, 0xff32486c, 0xff285179, 0xffce8c3e, 0xe6f1f2f4, 0xece7d6c2, 0xf2debd95, 0xf8d6a369 } },
        // Brightness 128/255 (just above 0.5) takes the light branch ...
        { 0xff808000, { 0xff6e8033, 0xff20260f, 0xff697417, 0xff535c12, 0xff414100, 0xff2018b2, 0xe6ffffe6, 0xecc2c0d7, 0xf28a86ca, 0xf8544ebe } },
        // ... 127/255 the dark one.
        { 0xff7f7f00, { 0xff37401a, 0xff2c3314, 0xff495110, 0xff687317, 0xff7f7f00, 0xff2018b2, 0xe6f5f5ef, 0xecbbb9de, 0xf28581cf, 0xf8514cc0 } },
        { 0xff87ceeb, { 0xff798da3, 0xff242a31, 0xff628094, 0xff4e6676, 0xff304a54, 0xffce885b, 0xe6eff4f6, 0xece5d7cb, 0xf2ddbca4, 0xf8d6a180 } },
    };

    for (const auto& c : cases)
    {
        // Adds the seed in hex to each failure in this pass, since the field index alone would not
        // tell which row went wrong.
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) c.seed).toStdString());
        const auto p = StyleSheet::makePalette (juce::Colour (c.seed));
        // The order has to match the expected columns, because the loop below pairs the two arrays
        // by index.
        const juce::Colour fields[] = { p.base, p.deep, p.panel, p.surface, p.hover, p.accent,
                                        p.mainText, p.blend25, p.blend50, p.blend75 };

        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE (coloursNear (fields[i], juce::Colour (c.expected[i]))) << "field " << i;

        // The palette stores the seed made opaque: 0x00204060 comes back as 0xff204060. These
        // checks are exact, as no rounding by hand is involved.
        EXPECT_EQ (p.seed, juce::Colour (c.seed).withAlpha (1.0f));
        EXPECT_EQ (p.seedCopy, p.seed);
        EXPECT_EQ (p.secondaryText, p.mainText);
        EXPECT_EQ (p.mainTextCopy, p.mainText);
        EXPECT_EQ (p.surfaceCopy, p.surface);
        EXPECT_EQ (p.mainText.getAlpha(), 230);   // always 90 % opaque
    }

    // The first row of the table uses this same value, so a new default seed needs a new row there
    // too.
    EXPECT_EQ (StyleSheet::getDefaultSeed(), juce::Colour (0xff14181a));
}

TEST (StyleSheet, PaletteIgnoresSeedAlphaAndFlipsAtHalfBrightness)
{
    const juce::Colour seed (0xff3366aa);
    const auto opaque = StyleSheet::makePalette (seed);
    // Only the alpha differs from the opaque call, so a difference in the results could come only
    // from alpha entering the calculation.
    const auto transparent = StyleSheet::makePalette (seed.withAlpha (0.0f));
    EXPECT_EQ (opaque.base, transparent.base);
    EXPECT_EQ (opaque.accent, transparent.accent);
    EXPECT_EQ (opaque.blend75, transparent.blend75);

    // The two greys either side of the switch: 128 / 255 is about 0.502 and 127 / 255 about 0.498.
    for (juce::uint8 level : { (juce::uint8) 128, (juce::uint8) 127 })
    {
        const auto p = StyleSheet::makePalette (juce::Colour (level, level, level));
        // Serves as the expected result of the comparisons below. For a light seed each step from
        // base through panel and surface to hover gets darker; for a dark seed each gets brighter.
        const bool light = level >= 128;
        EXPECT_EQ (p.panel.getBrightness() < p.base.getBrightness(), light);
        EXPECT_EQ (p.surface.getBrightness() < p.panel.getBrightness(), light);
        EXPECT_EQ (p.hover.getBrightness() < p.surface.getBrightness(), light);
        // Unlike the other steps, deep is darker than base on both sides of the switch.
        EXPECT_LT (p.deep.getBrightness(), p.base.getBrightness());
    }
}

TEST (StyleSheet, ColourIdTableFollowsTheSeedAndFixedIdsDoNot)
{
    StyleSheet style;
    // No scheme has been set yet, so this shows that the constructor alone already applies the
    // default seed.
    EXPECT_EQ (style.findColour (StyleSheet::seedColourId), StyleSheet::getDefaultSeed());

    // The first seed is dark (0x60 / 255, about 0.38) and the second light (0xe0 / 255, about
    // 0.88). Using one object for both also shows that a second scheme replaces the first one's
    // colours.
    for (juce::uint32 seedValue : { 0xff204060u, 0xffe0c080u })
    {
        const juce::Colour seed (seedValue);
        style.setColourScheme (seed);
        const auto p = StyleSheet::makePalette (seed);
        EXPECT_EQ (style.getPalette().accent, p.accent);

        // Entries written with p change with the seed, while those given as plain hex values must
        // be the same in both passes.
        const std::pair<int, juce::Colour> table[] =
        {
            { 10000, p.base }, { 10001, p.panel }, { 10002, p.hover }, { 10005, p.accent },
            { 10006, p.mainText }, { 10007, p.secondaryText }, { 10008, p.blend25 }, { 10009, p.blend50 },
            { 10010, p.blend75 }, { 10017, p.panel.darker (0.4f) }, { 10020, p.surface }, { 10021, p.seed },
            { 10023, juce::Colour (0xffaaaaee).interpolatedWith (p.mainText, 0.3f) },
            { 10024, juce::Colour (0xffff0000) }, { 10025, juce::Colour (0xff008000) },
            { 10026, juce::Colour (0xff0000ff) }, { 10027, juce::Colour (0xff808080) },
            { 10028, juce::Colour (0xffffff00) }, { 10029, juce::Colour (0xffadd8e6) },
            { 10030, juce::Colour (0xffff4500) }, { 10031, p.blend25.withAlpha (0.15f) },
            { 10032, p.blend50.withLightness (0.9f) }, { 10033, juce::Colour (0xffffffff) }, { 10034, p.deep },
        };

        for (const auto& [id, expected] : table)
            EXPECT_EQ (style.findColour (id), expected) << "id " << id;

        // Reserved ids stay unset.
        for (int id : { 10003, 10004, 10011, 10016, 10018, 10019, 10022 })
            EXPECT_FALSE (style.isColourSpecified (id)) << id;

        // The V4 scheme entries that the framework's own drawing reads.
        auto& scheme = style.getCurrentColourScheme();
        using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
        EXPECT_EQ (scheme.getUIColour (UI::windowBackground), p.base);
        EXPECT_EQ (scheme.getUIColour (UI::widgetBackground), p.base);
        EXPECT_EQ (scheme.getUIColour (UI::menuText), p.mainText);
        // This entry and the two below hold plain yellow and green for both seeds, unlike the
        // backgrounds and menu text above.
        EXPECT_EQ (scheme.getUIColour (UI::defaultText), juce::Colour (0xffffff00));
        EXPECT_EQ (scheme.getUIColour (UI::defaultFill), juce::Colour (0xff008000));
        EXPECT_EQ (scheme.getUIColour (UI::menuBackground), juce::Colour (0xff008000));

        // A sample of each widget family.
        const std::pair<int, juce::Colour> widgets[] =
        {
            { juce::ResizableWindow::backgroundColourId, p.surface },
            { juce::TextEditor::highlightColourId, p.mainText.withAlpha (0.4f) },
            { juce::TextEditor::focusedOutlineColourId, p.hover },
            { juce::ListBox::backgroundColourId, p.deep },
            { juce::TreeView::oddItemsColourId, p.panel.withRotatedHue (0.02f) },
            { juce::TreeView::evenItemsColourId, p.panel.withRotatedHue (-0.02f) },
            { juce::DirectoryContentsDisplayComponent::textColourId, p.mainText.withBrightness (0.8f) },
            { juce::ScrollBar::trackColourId, juce::Colours::transparentBlack },
            { juce::ScrollBar::thumbColourId, p.surface },
            { juce::ComboBox::backgroundColourId, p.deep.withAlpha (0.75f) },
            { juce::ComboBox::arrowColourId, p.surface },
            { juce::TabbedButtonBar::frontOutlineColourId, p.panel.withMultipliedBrightness (1.3f) },
            { juce::Label::outlineColourId, juce::Colours::transparentBlack },
            { juce::PopupMenu::highlightedBackgroundColourId, p.hover.withAlpha (0.5f) },
            { juce::PopupMenu::headerTextColourId, p.mainText.brighter (0.4f) },
            { juce::Slider::thumbColourId, p.base.withBrightness (0.8f) },
            { juce::Slider::textBoxOutlineColourId, p.surface.darker (0.4f).withAlpha (0.85f) },
            { juce::TextButton::buttonColourId, p.surface.withAlpha (0.5f) },
            { juce::TextButton::textColourOnId, p.mainText.withMultipliedBrightness (1.3f) },
            { juce::MidiKeyboardComponent::keyDownOverlayColourId, p.accent.withAlpha (0.7f) },
            { juce::KeyboardComponentBase::upDownButtonArrowColourId, p.mainText },
            { juce::TooltipWindow::outlineColourId, p.surface },
            { juce::HyperlinkButton::textColourId, style.findColour (StyleSheet::linkColourId) },
        };

        // The id is printed in hex because JUCE's headers declare their colour ids that way.
        for (const auto& [id, expected] : widgets)
            EXPECT_EQ (style.findColour (id), expected) << "JUCE id 0x" << juce::String::toHexString (id);
    }
}

TEST (StyleSheet, SameSeedTwiceGivesTheSameSchemeExceptNoise)
{
    StyleSheet style;
    const juce::Colour seed (0xff335577);
    style.setColourScheme (seed);

    // Paths are stored by value. The icon pointers lead to live objects whose paths are rebuilt by
    // the next setColourScheme, so keeping pointers would compare each icon with itself.
    juce::Array<juce::Path> before;
    for (auto* icon : style.getAllIcons())
        before.add (icon->getPath());
    const auto linkBefore = style.findColour (StyleSheet::linkColourId);

    style.setColourScheme (seed);
    EXPECT_EQ (style.findColour (StyleSheet::linkColourId), linkBefore);

    const auto icons = style.getAllIcons();
    const auto names = StyleSheet::getIconNames();

    for (int i = 0; i < icons.size(); ++i)
    {
        const bool same = icons[i]->getPath().toString() == before[i].toString();
        // This works in both directions: the other icons have to keep their path, and noiseIcon
        // has to change its path. It relies on names and icons being listed in the same order.
        EXPECT_EQ (same, names[i] != "noiseIcon") << names[i];
    }
}

//==============================================================================
TEST (StyleSheet, AllIconsExistAndDrawInsideTheirBounds)
{
    StyleSheet style;
    const auto icons = style.getAllIcons();
    const auto names = StyleSheet::getIconNames();

    // The counts are fatal checks because the code below indexes names and icons with the same i.
    ASSERT_EQ (icons.size(), StyleSheet::numIcons);
    ASSERT_EQ (names.size(), StyleSheet::numIcons);
    EXPECT_EQ (names[0], "powerOffIcon");
    EXPECT_EQ (names[104], "bumpDipArrowsShapeIcon");

    // A set drops repeated pointers, so an icon listed twice in place of another would make it
    // smaller than numIcons.
    std::set<juce::DrawablePath*> distinct (icons.begin(), icons.end());
    EXPECT_EQ ((int) distinct.size(), StyleSheet::numIcons);

    // One wide and one square target, placed off centre and well inside the 100 by 80 image, so
    // that spilling over on any side would leave visible pixels.
    for (const juce::Rectangle<int> target : { juce::Rectangle<int> (20, 20, 60, 40), juce::Rectangle<int> (10, 30, 24, 24) })
    {
        for (int i = 0; i < icons.size(); ++i)
        {
            SCOPED_TRACE (names[i].toStdString());
            auto* icon = icons[i];
            ASSERT_FALSE (icon->getPath().isEmpty());
            ASSERT_FALSE (icon->getDrawableBounds().isEmpty());

            // A new, cleared image for each icon, so that pixels of the one before cannot be
            // counted. The inner block ends the Graphics object before the pixels are read.
            juce::Image image (juce::Image::ARGB, 100, 80, true);
            {
                juce::Graphics g (image);
                icon->drawWithin (g, target.toFloat(), juce::RectanglePlacement::centred, 1.0f);
            }

            // Anti-aliasing may touch the pixel row just outside the rectangle, nothing further.
            const auto allowed = target.expanded (1);
            // Equal counts mean that no visible pixel lies outside the allowed area. For the 60 by
            // 40 target at (20, 20) that area is 62 by 42 at (19, 19).
            EXPECT_EQ (countVisiblePixels (image, image.getBounds()), countVisiblePixels (image, allowed));
            // An icon that draws nothing would pass the check above, so at least one pixel has to
            // show in the target itself.
            EXPECT_GT (countVisiblePixels (image, target), 0);
        }
    }
}

TEST (StyleSheet, IconsFollowThePaletteAndFixedOnesDoNot)
{
    StyleSheet style;

    for (juce::uint32 seedValue : { 0xff102030u, 0xfff0e0d0u })
    {
        // One dark and one light seed, so that an icon still holding the first palette's colours
        // fails in the second pass.
        style.setColourScheme (juce::Colour (seedValue));
        const auto& p = style.getPalette();

        for (auto* icon : { &style.pauseIcon, &style.closeIcon, &style.loopIcon, &style.ringsIcon, &style.muteIcon,
                            &style.chevronsRightIcon, &style.chevronsLeftIcon, &style.windowIcon, &style.plusIcon,
                            &style.shareIcon })
            EXPECT_EQ (icon->getFill().colour, p.mainText);

        EXPECT_EQ (style.shareIcon.getStrokeFill().colour, p.base);
        EXPECT_EQ (style.rampIcon.getFill().colour, style.findColour (StyleSheet::surfaceColourId));

        // The shape icons carry the text colour in their gradients.
        const auto* gradient = style.bumpShapeIcon.getFill().gradient.get();
        // FillType holds a gradient pointer only for gradient fills; a plain colour would leave it
        // null, and the checks below read through it.
        ASSERT_NE (gradient, nullptr);
        ASSERT_EQ (gradient->getNumColours(), 4);
        EXPECT_EQ (gradient->getColour (1), p.mainText);
        EXPECT_DOUBLE_EQ (gradient->getColourPosition (1), 0.05);
        // withAlpha replaces the alpha instead of multiplying it, so the stop has 0.33 and not
        // 0.33 times the text's own 0.9.
        EXPECT_EQ (style.bumpShapeIcon.getStrokeFill().gradient->getColour (2), p.mainText.withAlpha (0.33f));
        // With the text colour at position 0.05, the fill fades in from full transparency over the
        // first twentieth of the gradient.
        EXPECT_EQ (gradient->getColour (0).getAlpha(), 0);
        EXPECT_EQ (style.bumpShapeIcon.getStrokeType().getStrokeThickness(), 1.0f);

        // Fixed colours.
        EXPECT_EQ (style.playIcon.getFill().colour, juce::Colour (0xff008000));
        EXPECT_EQ (style.playIcon.getStrokeFill().colour, juce::Colour (0xff006400));
        EXPECT_EQ (style.muteOnIcon.getFill().colour, juce::Colour (0xffff0000));
        EXPECT_EQ (style.homeIcon.getFill().colour, juce::Colour (0xff808080).withAlpha (0.6f));
        // The light blue has brightness 230 / 255, about 0.90. Times 1.2 that gives about 1.08,
        // which JUCE limits to 1 on conversion back to RGB.
        EXPECT_EQ (style.chainIcon.getFill().colour, juce::Colour (0xffadd8e6).withMultipliedBrightness (1.2f));
    }
}

// Pins down icons with unusual fills, outlines or bounds. The style sheet keeps its default seed
// here, and the expected colours are fixed ones.
TEST (StyleSheet, IconEdgeCases)
{
    StyleSheet style;

    // No fill set: default black.
    for (auto* icon : { &style.layoutIcon, &style.keyboardIcon, &style.cameraIcon, &style.noiseIcon })
        EXPECT_EQ (icon->getFill().colour, juce::Colours::black);

    // The close icon encloses no area: only its 6-wide black outline shows.
    EXPECT_EQ (style.closeIcon.getStrokeType().getStrokeThickness(), 6.0f);
    EXPECT_EQ (style.closeIcon.getStrokeFill().colour, juce::Colours::black);

    // Outline widths without an outline colour: black.
    for (auto* icon : { &style.rampIcon, &style.rampLitIcon, &style.invertIcon, &style.chevronsRightIcon })
    {
        EXPECT_GT (icon->getStrokeType().getStrokeThickness(), 0.0f);
        EXPECT_EQ (icon->getStrokeFill().colour, juce::Colours::black);
    }

    // The camera has an outline colour but no width.
    EXPECT_EQ (style.cameraIcon.getStrokeType().getStrokeThickness(), 0.0f);
    // JUCE draws an outline only when its thickness is above zero, so this colour is stored but
    // never appears on screen.
    EXPECT_EQ (style.cameraIcon.getStrokeFill().colour, juce::Colour (0xff00bfff).withSaturation (0.6f));

    // The sine reaches +-10 but its bounds +-12: a margin of 2 units above and below.
    const auto sineBounds = style.sineIcon.getPath().getBounds();
    // The bounds matter for drawing, as an icon is scaled to its target by them: the extra margin
    // makes the wave smaller than its own height would.
    EXPECT_FLOAT_EQ (sineBounds.getY(), -12.0f);
    EXPECT_FLOAT_EQ (sineBounds.getHeight(), 24.0f);
    EXPECT_FLOAT_EQ (sineBounds.getWidth(), 20.0f);
    EXPECT_TRUE (style.sineIcon.getStrokeFill().colour.isTransparent());

    // Noise: 40 random points scaled into 200 by 100, new at every rebuild and per instance.
    const auto noiseBounds = style.noiseIcon.getPath().getBounds();
    // A tolerance is needed because the random points are scaled in floating point and may miss
    // the exact size by a rounding error.
    EXPECT_NEAR (noiseBounds.getWidth(), 200.0f, 0.01f);
    EXPECT_NEAR (noiseBounds.getHeight(), 100.0f, 0.01f);
    StyleSheet other;
    // Both objects use the default seed, so the random points are what makes the two paths differ.
    EXPECT_NE (style.noiseIcon.getPath().toString(), other.noiseIcon.getPath().toString());

    // Derived shapes: the mirror and the flip keep the size; bump-dip stacks the two.
    EXPECT_EQ (style.fallShapeIcon.getPath().getBounds(), style.riseShapeIcon.getPath().getBounds());
    EXPECT_EQ (style.dipShapeIcon.getPath().getBounds(), style.bumpShapeIcon.getPath().getBounds());
    const auto bump = style.bumpShapeIcon.getPath().getBounds();
    // The offset between the two parts is the bump's height rounded to a whole number, and the
    // second part adds its exact height. A height of 20.4, for instance, would give 20 + 20.4 =
    // 40.4.
    EXPECT_NEAR (style.bumpDipShapeIcon.getPath().getBounds().getHeight(),
                 (float) juce::roundToInt (bump.getHeight()) + bump.getHeight(), 0.01f);
    // In JUCE y grows downwards, so a smaller y means that the arrows reach above the top of the
    // bump.
    EXPECT_LT (style.bumpArrowsShapeIcon.getPath().getBounds().getY(), bump.getY());

    // The turned trays are the down tray turned about (5, 5): a quarter turn anticlockwise moves
    // the tray's bottom (y 19) to the right-hand side (x 5 + 14 = 19).
    const auto turned = style.trayTurnedIcon.getPath().getBounds();
    EXPECT_NEAR (turned.getRight(), 5.0f + (style.trayDownIcon.getPath().getBounds().getBottom() - 5.0f), 0.01f);
    EXPECT_EQ (style.trayTurnedIcon.getFill().colour, juce::Colour (0xff008000));
    EXPECT_EQ (style.trayTurnedTwiceIcon.getFill().colour, juce::Colour (0xff9acd32));
}

TEST (StyleSheet, IconCopiesKeepTheirColours)
{
    StyleSheet style;
    style.setColourScheme (juce::Colour (0xff102030));
    // The copy has to be taken before the scheme changes, since it should hold the first scheme's
    // colour.
    const auto copy = style.loopIcon.createCopy();
    const auto textBefore = style.loopIcon.getFill().colour;

    style.setColourScheme (juce::Colour (0xfff0e0d0));
    // Makes sure that the scheme change really recoloured the icon; otherwise the last check would
    // pass even if the copy still followed the original.
    EXPECT_NE (style.loopIcon.getFill().colour, textBefore);

    // createCopy returns the base type Drawable, which has no getFill, hence the cast.
    auto* copied = dynamic_cast<juce::DrawablePath*> (copy.get());
    ASSERT_NE (copied, nullptr);
    EXPECT_EQ (copied->getFill().colour, textBefore);
}

TEST (StyleSheet, RolesAndModulatorTypesMapOntoIcons)
{
    StyleSheet style;

    // Comparing addresses shows that the role leads to the member icon itself, which a later
    // setColourScheme recolours, and not to a lookalike.
    EXPECT_EQ (&style.getIconDrawable (StyleSheet::IconRole::muteOn), &style.muteOnIcon);
    EXPECT_EQ (&style.getIconDrawable (StyleSheet::IconRole::enable), &style.powerOffIcon);
    EXPECT_EQ (&style.getIconDrawable (StyleSheet::IconRole::live), &style.boltIcon);
    EXPECT_EQ (style.getIcon (StyleSheet::IconRole::stack).toString(), style.layersIcon.getPath().toString());

    // Types 2 and 6 share one icon, so a modulator type cannot be worked out from its icon.
    EXPECT_EQ (style.getModTypeIcon (2), style.getModTypeIcon (6));
    EXPECT_EQ (style.getModTypeIcon (1), &style.sineIcon);
    // Types outside the known range give a null pointer on both sides, so callers have to check
    // before drawing.
    EXPECT_EQ (style.getModTypeIcon (9), nullptr);
    EXPECT_EQ (style.getModTypeIcon (-1), nullptr);
}

//==============================================================================
TEST (StyleSheet, EveryFontResolvesToTheTwoEmbeddedFaces)
{
    // Fonts find their typeface through the default look-and-feel, so a plain local StyleSheet
    // would not affect the juce::Font objects below.
    ScopedDefaultStyle scoped;
    const auto& faces = scoped.style.getTypefaces();
    ASSERT_NE (faces, nullptr);
    ASSERT_NE (faces->semiBold, nullptr);
    ASSERT_NE (faces->semiBoldItalic, nullptr);
    EXPECT_TRUE (faces->semiBold->getName().containsIgnoreCase ("Poppins"));
    EXPECT_TRUE (faces->semiBoldItalic->getStyle().containsIgnoreCase ("Italic"));

    // Neither the family name nor bold has an influence: without a slanted style the font ends up
    // with the upright semi-bold face.
    const juce::Font plainFonts[] = { juce::Font (20.0f), juce::Font ("Serif", 20.0f, juce::Font::bold),
                                      juce::Font ("DejaVu Sans Mono", "Regular", 20.0f) };

    for (const auto& font : plainFonts)
        EXPECT_EQ (font.getTypefacePtr().get(), faces->semiBold.get()) << font.getTypefaceName();

    // Both "italic" and "oblique" select the slanted face, in upper or lower case and also next to
    // another word such as "bold".
    const juce::Font italicFonts[] = { juce::Font (20.0f, juce::Font::italic), juce::Font ("Arial", "Oblique", 20.0f),
                                       juce::Font ("Arial", "bold italic", 20.0f), juce::Font ("Any", "OBLIQUE", 20.0f) };

    for (const auto& font : italicFonts)
        EXPECT_EQ (font.getTypefacePtr().get(), faces->semiBoldItalic.get()) << font.getTypefaceStyle();

    // Rendering: a text in a system-named font paints exactly like the same text in the face itself.
    const auto render = [] (const juce::Font& font)
    {
        juce::Image image (juce::Image::ARGB, 120, 40, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("Lathe", 0, 0, 120, 40, juce::Justification::centred);
        return image;
    };

    const auto viaName = render (juce::Font ("Serif", 24.0f, juce::Font::plain));
    // A font made from the typeface itself skips the lookup by name, which makes it the reference.
    // The height has to match the other font's 24.
    const auto direct = render (juce::Font (faces->semiBold).withHeight (24.0f));
    int differing = 0, inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
        {
            // Counts drawn pixels as well, because two blank images would also have no
            // differences.
            inked += viaName.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
            differing += viaName.getPixelAt (x, y) != direct.getPixelAt (x, y) ? 1 : 0;
        }
    EXPECT_GT (inked, 50);
    EXPECT_EQ (differing, 0);

    // The look-and-feel's default sans-serif face is the semi-bold one.
    EXPECT_EQ (scoped.style.getTypefaceForFont (juce::Font()).get(), faces->semiBold.get());
}

TEST (StyleSheet, TypefacesAreSharedAndReloadedAfterTheLastStyleSheet)
{
    // Each test runs in a process of its own: no default style sheet holds the faces here.
    ASSERT_EQ (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    // A weak pointer watches the faces without owning them; a shared one would keep them loaded
    // and defeat the test.
    std::weak_ptr<StyleSheet::Typefaces> firstFaces;

    {
        StyleSheet a;
        StyleSheet b;
        EXPECT_EQ (a.getTypefaces(), b.getTypefaces());
        EXPECT_EQ (a.getTypefaces(), StyleSheet::getSharedTypefaces());
        firstFaces = a.getTypefaces();
    }

    // The faces belong to the style sheets jointly and go with the last one. Another owner, such
    // as a StyleSheet set as the default, would make this fail.
    EXPECT_TRUE (firstFaces.expired());

    StyleSheet later;
    // The faces are checked by content and not against the old address, since a new allocation may
    // land at the same place.
    ASSERT_NE (later.getTypefaces(), nullptr);
    EXPECT_NE (later.getTypefaces()->semiBold, nullptr);
    EXPECT_NE (later.getTypefaces()->semiBoldItalic, nullptr);
    EXPECT_GT (later.getTypefaces()->semiBold->getAscent(), 0.0f);
}

TEST (StyleSheet, FontGetters)
{
    StyleSheet style;
    juce::Label label;
    juce::ComboBox box;
    juce::TextButton button;

    for (const auto& font : { style.getLabelFont (label), style.getComboBoxFont (box), style.getPopupMenuFont() })
    {
        // The extra kerning is a proportion of the font height, so 0.075 at height 12 adds 0.9
        // units after each character.
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.075f);
        EXPECT_FALSE (font.isBold());
    }

    // A button 10 high gets text of 7, seven tenths of its height. The same share of 40 would be
    // 28, yet the result is 16, so the text does not keep growing in proportion.
    EXPECT_FLOAT_EQ (style.getTextButtonFont (button, 10).getHeight(), 7.0f);
    EXPECT_FLOAT_EQ (style.getTextButtonFont (button, 40).getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (style.getTextButtonFont (button, 40).getExtraKerningFactor(), 0.0f);
}
