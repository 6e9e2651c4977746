#include <gtest/gtest.h>
#include "TestHelpers.h"

#include "ui/StyleSheet.h"
#include "ui/DrawingHelpers.h"

namespace
{
    void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 1)
    {
        EXPECT_NEAR (actual.getRed(),   expected.getRed(),   tolerance) << actual.toString() << " vs " << expected.toString();
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toString() << " vs " << expected.toString();
        EXPECT_NEAR (actual.getBlue(),  expected.getBlue(),  tolerance) << actual.toString() << " vs " << expected.toString();
        EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance) << actual.toString() << " vs " << expected.toString();
    }

    bool anyPixelOutside (const juce::Image& image, juce::Rectangle<int> allowed)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (! allowed.contains (x, y) && image.getPixelAt (x, y).getAlpha() > 0)
                    return true;

        return false;
    }

    int countPixelsInside (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    ++n;
        return n;
    }
}

TEST (StyleSheet, PaletteBranchesOnSeedBrightness)
{
    // 128/255 is just above 0.5: the light branch, whose steps get darker than the base;
    // 127/255 is just below: the dark branch, whose steps get brighter.
    const auto light = StyleSheet::makePalette (juce::Colour (128, 0, 0));
    EXPECT_LT (light.panel.getBrightness(), light.base.getBrightness());
    EXPECT_LT (light.surface.getBrightness(), light.panel.getBrightness());
    EXPECT_LT (light.hover.getBrightness(), light.surface.getBrightness());
    EXPECT_LT (light.deep.getBrightness(), light.base.getBrightness());

    const auto dark = StyleSheet::makePalette (juce::Colour (127, 0, 0));
    EXPECT_GT (dark.panel.getBrightness(), dark.base.getBrightness());
    EXPECT_GT (dark.surface.getBrightness(), dark.panel.getBrightness());
    EXPECT_GT (dark.hover.getBrightness(), dark.surface.getBrightness());
    EXPECT_LT (dark.deep.getBrightness(), dark.base.getBrightness());
}

TEST (StyleSheet, PaletteOfBlackAndWhiteSeeds)
{
    // White: v = 1, base brightness (1 - 0.5) * 0.33 + 0.5 = 0.665.
    const auto white = StyleSheet::makePalette (juce::Colours::white);
    EXPECT_NEAR (white.base.getBrightness(), 0.665f, 1.5f / 255.0f);

    // Black: v = 0, base brightness 0 * 0.3 + 0.1 = 0.1; saturation 0 stays 0.
    const auto black = StyleSheet::makePalette (juce::Colours::black);
    EXPECT_NEAR (black.base.getBrightness(), 0.1f, 1.5f / 255.0f);
    EXPECT_NEAR (black.base.getSaturation(), 0.0f, 0.01f);

    // Accent of black: colours are kept as RGB, so black has no hue or saturation to rotate or
    // set: withBrightness (0.8) gives grey (204, 204, 204), then 15 % towards goldenrod
    // (218, 165, 32): (206, 198, 178).
    expectColourNear (black.accent, juce::Colour (206, 198, 178), 2);
}

TEST (StyleSheet, PaletteIgnoresSeedAlphaAndKeepsTextAt90Percent)
{
    const juce::Colour seed (0xff3366aa);
    const auto opaque = StyleSheet::makePalette (seed);
    const auto transparent = StyleSheet::makePalette (seed.withAlpha (0.0f));

    EXPECT_EQ (opaque.base, transparent.base);
    EXPECT_EQ (opaque.accent, transparent.accent);
    EXPECT_EQ (opaque.mainText, transparent.mainText);
    EXPECT_EQ (opaque.seed.getAlpha(), 255);

    // mainText is always 90 % opaque (0.9 * 255 = 229.5) and the blends carry that alpha.
    EXPECT_NEAR (opaque.mainText.getAlpha(), 229, 1);
    EXPECT_EQ (opaque.secondaryText, opaque.mainText);
    EXPECT_EQ (opaque.mainTextCopy, opaque.mainText);
    EXPECT_EQ (opaque.surfaceCopy, opaque.surface);
}

TEST (StyleSheet, ColourIdsFollowTheSeedAndFixedIdsDoNot)
{
    StyleSheet style;

    // The constructor seeds the default scheme.
    EXPECT_EQ (style.findColour (StyleSheet::seedColourId), StyleSheet::getDefaultSeed().withAlpha (1.0f));

    for (auto seed : { juce::Colour (0xff204060), juce::Colour (0xffe0c080) })
    {
        style.setColourScheme (seed);
        const auto p = StyleSheet::makePalette (seed);

        EXPECT_EQ (style.findColour (StyleSheet::baseColourId), p.base);
        EXPECT_EQ (style.findColour (StyleSheet::panelColourId), p.panel);
        EXPECT_EQ (style.findColour (StyleSheet::hoverColourId), p.hover);
        EXPECT_EQ (style.findColour (StyleSheet::accentColourId), p.accent);
        EXPECT_EQ (style.findColour (StyleSheet::mainTextColourId), p.mainText);
        EXPECT_EQ (style.findColour (StyleSheet::surfaceColourId), p.surface);
        EXPECT_EQ (style.findColour (StyleSheet::seedColourId), p.seed);
        EXPECT_EQ (style.findColour (StyleSheet::deepColourId), p.deep);
        EXPECT_EQ (style.findColour (StyleSheet::accentWashColourId), p.blend25.withAlpha (0.15f));

        EXPECT_EQ (style.findColour (StyleSheet::muteColourId), juce::Colour (0xffffff00));
        EXPECT_EQ (style.findColour (StyleSheet::soloColourId), juce::Colour (0xffadd8e6));
        EXPECT_EQ (style.findColour (StyleSheet::whiteColourId), juce::Colour (0xffffffff));

        EXPECT_EQ (style.findColour (juce::TextButton::buttonOnColourId), p.surface);
        EXPECT_EQ (style.findColour (juce::TextButton::buttonColourId), p.surface.withAlpha (0.5f));
        EXPECT_EQ (style.findColour (juce::ListBox::backgroundColourId), p.deep);
    }
}

TEST (StyleSheet, IconsInPaletteColoursFollowTheSchemeFixedOnesDoNot)
{
    StyleSheet style;
    style.setColourScheme (juce::Colour (0xff102030));
    const auto textBefore = style.loopIcon.getFill().colour;
    const auto playBefore = style.playIcon.getFill().colour;
    const auto copyOfLoop = style.loopIcon.createCopy();

    style.setColourScheme (juce::Colour (0xfff0e0d0));

    EXPECT_EQ (style.loopIcon.getFill().colour, style.getPalette().mainText);
    EXPECT_NE (style.loopIcon.getFill().colour, textBefore);
    EXPECT_EQ (style.playIcon.getFill().colour, playBefore);
    EXPECT_EQ (playBefore, juce::Colour (0xff008000));

    // A copy taken before the change keeps its colours.
    auto* copy = dynamic_cast<juce::DrawablePath*> (copyOfLoop.get());
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (copy->getFill().colour, textBefore);
}

TEST (StyleSheet, EveryIconHasAShapeAndDrawsInsideItsBounds)
{
    StyleSheet style;
    const juce::Rectangle<int> target (20, 20, 60, 40);

    int index = 0;
    for (auto* icon : style.getAllIcons())
    {
        SCOPED_TRACE (index++);
        ASSERT_FALSE (icon->getPath().isEmpty());
        ASSERT_FALSE (icon->getDrawableBounds().isEmpty());

        juce::Image image (juce::Image::ARGB, 100, 80, true);
        {
            juce::Graphics g (image);
            icon->drawWithin (g, target.toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }

        // Anti-aliasing may touch the pixel row just outside the rectangle, nothing further.
        EXPECT_FALSE (anyPixelOutside (image, target.expanded (1)));
        EXPECT_GT (countPixelsInside (image, target), 0);
    }
}

TEST (StyleSheet, RolesAndModulatorTypesMapOntoIcons)
{
    StyleSheet style;

    EXPECT_EQ (&style.getIconDrawable (StyleSheet::IconRole::muteOn), &style.muteOnIcon);
    EXPECT_EQ (&style.getIconDrawable (StyleSheet::IconRole::play), &style.playIcon);
    EXPECT_EQ (style.getIcon (StyleSheet::IconRole::stack).getBounds(), style.layersIcon.getPath().getBounds());

    // ENV (2) and CURVE (6) share one icon; unknown types have none.
    EXPECT_EQ (style.getModTypeIcon (2), style.getModTypeIcon (6));
    EXPECT_EQ (style.getModTypeIcon (1), &style.sineIcon);
    EXPECT_EQ (style.getModTypeIcon (8), &style.speakerIcon);
    EXPECT_EQ (style.getModTypeIcon (9), nullptr);
    EXPECT_EQ (style.getModTypeIcon (-1), nullptr);
}

//==============================================================================
namespace
{
    juce::Image paintButton (juce::Button& button)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, button.getWidth()), juce::jmax (1, button.getHeight()), true);
        juce::Graphics g (image);
        button.paintEntireComponent (g, true);
        return image;
    }
}

TEST (StyleSheet, ButtonBodyHonoursAlwaysOnAndSquareProperties)
{
    StyleSheet style;
    juce::TextButton button;
    button.setLookAndFeel (&style);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffff0000));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff0000ff));
    button.setBounds (0, 0, 60, 30);

    // Rounded body: corner size 30/3 - 2 = 8, so the pixel at (1, 1) stays empty.
    auto image = paintButton (button);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    const auto offColour = image.getPixelAt (30, 1);
    EXPECT_GT (offColour.getRed(), offColour.getBlue());
    // Alpha is limited to 0.45 at the top of the gradient.
    EXPECT_LE (offColour.getAlpha(), 116);

    button.getProperties().set ("square", true);
    image = paintButton (button);
    EXPECT_GT (image.getPixelAt (1, 1).getAlpha(), 0);

    // "alwaysOn" counts by its presence, even when false: the button-on colour while off.
    button.getProperties().set ("alwaysOn", false);
    image = paintButton (button);
    const auto onColour = image.getPixelAt (30, 1);
    EXPECT_GT (onColour.getBlue(), onColour.getRed());

    // "square" = false draws the rounded body again.
    button.getProperties().set ("square", false);
    image = paintButton (button);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);

    button.setLookAndFeel (nullptr);
}

TEST (StyleSheet, TinyButtonsDrawNoBody)
{
    StyleSheet style;
    juce::TextButton button;
    button.setLookAndFeel (&style);

    for (auto size : { juce::Rectangle<int> (0, 0, 9, 40), juce::Rectangle<int> (0, 0, 40, 9) })
    {
        button.setBounds (size);
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g (image);
            drawButtonBackground (g, button, false, false, false);
        }
        EXPECT_EQ (countPixelsInside (image, image.getBounds()), 0);
    }

    button.setBounds (0, 0, 10, 10);
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    {
        juce::Graphics g (image);
        drawButtonBackground (g, button, false, false, false);
    }
    EXPECT_GT (countPixelsInside (image, image.getBounds()), 0);

    button.setLookAndFeel (nullptr);
}
