#include <gtest/gtest.h>
#include "TestHelpers.h"

#include "framework/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/StyleSheet.h"
#include "ui/SyncRepaintComponent.h"

namespace
{
    /** A panel that follows the palette, as the program's own panels do. */
    struct FollowingPanel : public ColorShiftingComponent
    {
        void paint (juce::Graphics& g) override
        {
            updateColoursFromParent();
            g.fillAll (findColour (StyleSheet::baseColourId));
            ++paints;
        }

        void colourChanged() override   { ++colourChanges; }

        int paints = 0;
        int colourChanges = 0;
    };

    /** The shift worked out by hand: hue + 0.02 (wrapping), saturation x 1.01 and brightness x 0.95,
        both capped at 1, alpha kept. */
    juce::Colour expectedShift (juce::Colour c)
    {
        float h, s, v;
        c.getHSB (h, s, v);
        h += 0.02f;
        if (h >= 1.0f)
            h -= 1.0f;
        return juce::Colour (h, juce::jmin (1.0f, s * 1.01f), juce::jmin (1.0f, v * 0.95f), c.getAlpha());
    }

    juce::Image paintTree (juce::Component& top)
    {
        juce::Image image (juce::Image::ARGB, top.getWidth(), top.getHeight(), true);
        juce::Graphics g (image);
        top.paintEntireComponent (g, true);
        return image;
    }

    const int paletteIds[] = { 10021, 10001, 10020, 10000, 10002, 10034, 10031, 10032, 10006, 10007 };

    const int widgetIds[] =
    {
        juce::ComboBox::outlineColourId, juce::ComboBox::textColourId,
        juce::ListBox::backgroundColourId, juce::ListBox::outlineColourId, juce::ListBox::textColourId,
        juce::Slider::backgroundColourId, juce::Slider::thumbColourId, juce::Slider::trackColourId,
        juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::textBoxTextColourId, juce::Slider::textBoxBackgroundColourId,
        juce::Slider::textBoxHighlightColourId, juce::Slider::textBoxOutlineColourId,
        juce::TextEditor::backgroundColourId, juce::TextEditor::textColourId, juce::TextEditor::highlightColourId,
        juce::TextEditor::highlightedTextColourId, juce::TextEditor::focusedOutlineColourId,
        juce::TextEditor::outlineColourId, juce::Label::backgroundColourId, juce::Label::textColourId,
        juce::Label::outlineColourId
    };
}

TEST (ColourShifting, ShiftOfAColour)
{
    FollowingPanel panel;
    EXPECT_FLOAT_EQ (panel.hueShift, 0.01f);
    EXPECT_FLOAT_EQ (panel.saturationMultiplier, 1.01f);
    EXPECT_FLOAT_EQ (panel.brightnessMultiplier, 0.95f);
    EXPECT_FLOAT_EQ (panel.hueBase, 0.02f);

    // Without a parent only the hue shift is set.
    panel.updateColoursFromParent();
    EXPECT_FLOAT_EQ (panel.hueShift, 0.02f);
    EXPECT_FALSE (panel.isColourSpecified (10021));

    // Pure red (hue 0, s 1, v 1): saturation and brightness stay capped, hue moves to 0.02,
    // so the green channel rises to 255 x 0.95 x 0.12 = 29.07.
    const auto red = panel.shiftColour (juce::Colour (0xffff0000));
    EXPECT_EQ (red.getRed(), 242);   // 0.95 x 255 = 242.25
    EXPECT_EQ (red.getGreen(), 29);
    EXPECT_EQ (red.getBlue(), 0);

    // A hue near 1 wraps to near 0: hue 0.99 + 0.02 = 0.01.
    const auto nearOne = juce::Colour (0.99f, 1.0f, 1.0f, (juce::uint8) 128);
    const auto wrapped = panel.shiftColour (nearOne);
    EXPECT_NEAR (wrapped.getHue(), 0.01f, 0.005f);
    EXPECT_EQ (wrapped.getAlpha(), 128);
    EXPECT_EQ (wrapped.getSaturation(), 1.0f);
}

TEST (ColourShifting, ChildReDerivesFromItsParent)
{
    StyleSheet style;
    style.setColourScheme (juce::Colour (0xff3a5f8b));

    juce::Component top;
    top.setLookAndFeel (&style);
    top.setBounds (0, 0, 100, 80);

    FollowingPanel child;
    child.setBounds (10, 10, 60, 40);
    top.addAndMakeVisible (child);

    // The subclass's own choice is overwritten by the derivation too.
    child.setColour (juce::Label::textColourId, juce::Colours::hotpink);
    child.setColour (10000, juce::Colours::hotpink);

    paintTree (top);
    EXPECT_EQ (child.paints, 1);

    for (int id : paletteIds)
        EXPECT_EQ (child.findColour (id, false), expectedShift (style.findColour (id))) << id;

    const auto T = expectedShift (style.findColour (10006));
    const auto H = expectedShift (style.findColour (10007));
    const auto same = [&] (int id) { return expectedShift (style.findColour (id)); };

    const std::pair<int, juce::Colour> widgets[] =
    {
        { juce::ComboBox::outlineColourId, same (juce::ComboBox::outlineColourId) },
        { juce::ComboBox::textColourId, T },
        { juce::ListBox::backgroundColourId, same (juce::ListBox::backgroundColourId) },
        { juce::ListBox::textColourId, T },
        { juce::Slider::thumbColourId, same (juce::Slider::thumbColourId) },
        { juce::Slider::textBoxTextColourId, T },
        { juce::TextEditor::backgroundColourId, same (10000) },
        { juce::TextEditor::textColourId, T },
        { juce::TextEditor::highlightColourId, T.withAlpha (0.4f) },
        { juce::TextEditor::highlightedTextColourId, H },
        { juce::TextEditor::focusedOutlineColourId, same (10002) },
        { juce::TextEditor::outlineColourId, same (10020) },
        { juce::Label::backgroundColourId, same (10000) },
        { juce::Label::textColourId, T },
        { juce::Label::outlineColourId, juce::Colours::transparentBlack },
    };

    for (const auto& [id, expected] : widgets)
        EXPECT_EQ (child.findColour (id, false), expected) << "0x" << juce::String::toHexString (id);

    for (int id : widgetIds)
        EXPECT_TRUE (child.isColourSpecified (id)) << "0x" << juce::String::toHexString (id);

    // Unshifted ids reach the child from the look-and-feel.
    EXPECT_FALSE (child.isColourSpecified (StyleSheet::accentColourId));

    // A second derivation with unchanged parent colours changes nothing.
    const int changes = child.colourChanges;
    child.updateColoursFromParent();
    paintTree (top);
    EXPECT_EQ (child.colourChanges, changes);

    top.removeChildComponent (&child);
    top.setLookAndFeel (nullptr);
}

TEST (ColourShifting, NewSeedRecoloursTheWholeTreeInOnePaint)
{
    StyleSheet style;
    juce::Component top;
    top.setLookAndFeel (&style);
    top.setBounds (0, 0, 200, 100);

    FollowingPanel left, right, nested;
    left.setBounds (0, 0, 100, 100);
    right.setBounds (100, 0, 100, 100);
    nested.setBounds (10, 10, 50, 50);
    top.addAndMakeVisible (left);
    top.addAndMakeVisible (right);
    left.addAndMakeVisible (nested);
    paintTree (top);

    for (juce::uint32 seed : { 0xff8b3a5fu, 0xffd0e0a0u })
    {
        style.setColourScheme (juce::Colour (seed));
        top.sendLookAndFeelChange();
        const auto image = paintTree (top);

        const auto firstStep = expectedShift (style.findColour (StyleSheet::seedColourId));
        EXPECT_EQ (left.findColour (StyleSheet::seedColourId, false), firstStep);
        EXPECT_EQ (right.findColour (StyleSheet::seedColourId, false), firstStep);
        EXPECT_EQ (nested.findColour (StyleSheet::seedColourId, false), expectedShift (firstStep));

        // Each level steps away from the one holding it.
        const auto base = style.findColour (StyleSheet::baseColourId);
        EXPECT_EQ (left.findColour (StyleSheet::baseColourId, false), expectedShift (base));
        EXPECT_EQ (nested.findColour (StyleSheet::baseColourId, false), expectedShift (expectedShift (base)));

        // And the painted pixels show it.
        EXPECT_EQ (image.getPixelAt (150, 50), expectedShift (base));
        EXPECT_EQ (image.getPixelAt (30, 30), expectedShift (expectedShift (base)));
    }

    left.removeChildComponent (&nested);
    top.removeAllChildren();
    top.setLookAndFeel (nullptr);
}

TEST (ColourShifting, OwnShiftTakesEffectAtTheNextDerivation)
{
    StyleSheet style;
    juce::Component top;
    top.setLookAndFeel (&style);
    FollowingPanel child;
    top.addChildComponent (child);

    child.updateColoursFromParent();
    const auto before = child.findColour (10000, false);

    child.setColourShift (-0.05f, 1.06f);
    EXPECT_EQ (child.findColour (10000, false), before);
    child.updateColoursFromParent();
    EXPECT_FLOAT_EQ (child.hueShift, -0.05f);
    EXPECT_NE (child.findColour (10000, false), before);

    float h, s, v;
    style.findColour (10000).getHSB (h, s, v);
    h -= 0.05f;
    if (h < 0.0f)
        h += 1.0f;
    EXPECT_EQ (child.findColour (10000, false),
               juce::Colour (h, juce::jmin (1.0f, s * 1.06f), v * 0.95f, (juce::uint8) 255));

    top.removeChildComponent (&child);
    top.setLookAndFeel (nullptr);
}

TEST (ColourShifting, ReadinessToDraw)
{
    // The rule: a native window, the clock past 500 ms, an editor frame painting and a size.
    EXPECT_TRUE  (ColorShiftingComponent::isReadyToDraw (true, 501, true, 1, 1));
    EXPECT_FALSE (ColorShiftingComponent::isReadyToDraw (false, 10000, true, 100, 100));
    EXPECT_FALSE (ColorShiftingComponent::isReadyToDraw (true, 500, true, 100, 100));
    EXPECT_FALSE (ColorShiftingComponent::isReadyToDraw (true, 10000, false, 100, 100));
    EXPECT_FALSE (ColorShiftingComponent::isReadyToDraw (true, 10000, true, 0, 100));
    EXPECT_FALSE (ColorShiftingComponent::isReadyToDraw (true, 10000, true, 100, 0));

    // Headless, a component is never on a native window, whatever else holds.
    auto shared = MySharedData::getInstance();
    ASSERT_NE (shared, nullptr);
    shared->editorShowing = true;
    FollowingPanel panel;
    panel.setSize (100, 100);
    EXPECT_FALSE (panel.isReadyToDraw());
    shared->editorShowing = false;
}

namespace
{
    /** A view that has something new at every look, or nothing at all. */
    struct ChangingView : public SyncRepaintComponent
    {
        void checkForChanges() override
        {
            ++looks;

            if (changes)
                markChanged ({ 2, 3, 10, 10 });
        }

        bool changes = true;
        int looks = 0;
    };
}

TEST (ColourShifting, RepaintThrottles)
{
    // Vertical blanks at 144 Hz, something new at every look: a repaint on every fourth blank
    // (4/144 s >= 1/40 s > 3/144 s), and only of what changed.
    ChangingView view;
    view.setSize (40, 40);
    int repaints = 0;
    for (int i = 0; i < 144; ++i)
    {
        repaints += view.repaintIfDue (1000.0 + i / 144.0) ? 1 : 0;
        EXPECT_TRUE (view.getPendingChanges().isEmpty());
    }
    EXPECT_EQ (repaints, 36);
    EXPECT_EQ (view.looks, 36) << "it looks for changes at the same pace";
    EXPECT_FLOAT_EQ (view.maxFps, 40.0f);

    // Nothing new: no repaint however many blanks come.
    view.changes = false;
    repaints = 0;
    for (int i = 0; i < 144; ++i)
        repaints += view.repaintIfDue (1001.0 + i / 144.0) ? 1 : 0;
    EXPECT_EQ (repaints, 0);
    EXPECT_EQ (view.looks, 72);

    // Disabled or hidden: it does not even look.
    view.changes = true;
    view.setEnabled (false);
    EXPECT_FALSE (view.repaintIfDue (2000.0));
    view.setEnabled (true);
    EXPECT_TRUE (view.repaintIfDue (2000.0));

    juce::Component parent;
    parent.addChildComponent (view);
    const int looks = view.looks;
    EXPECT_FALSE (view.repaintIfDue (2001.0)) << "hidden";
    EXPECT_EQ (view.looks, looks);
    view.setVisible (true);
    EXPECT_TRUE (view.repaintIfDue (2002.0)) << "visible in a parent that is not on a window";

    // The proxy asks its component's own test; it stops while "No Graph Painting" is on, which
    // the base does not look at.
    juce::Component target;
    bool targetChanged = true;
    SyncRepaintProxy proxy (&target, [&targetChanged] { return targetChanged; });
    auto shared = MySharedData::getInstance();
    shared->noGraphPainting = true;
    EXPECT_FALSE (proxy.repaintIfDue (10.0));
    EXPECT_TRUE (view.repaintIfDue (3000.0));
    shared->noGraphPainting = false;
    EXPECT_TRUE (proxy.repaintIfDue (10.0));
    EXPECT_FALSE (proxy.repaintIfDue (10.02));
    EXPECT_TRUE (proxy.repaintIfDue (10.025));

    targetChanged = false;
    EXPECT_FALSE (proxy.repaintIfDue (11.0)) << "nothing new";

    targetChanged = true;
    target.setEnabled (false);
    EXPECT_FALSE (proxy.repaintIfDue (20.0));
}

TEST (ColourShifting, EdgeFadeMask)
{
    EXPECT_EQ (EdgeFadeFilter::getCornerSize (100, 20, 0.03f), 0);    // int (20 x 0.03) = 0
    EXPECT_EQ (EdgeFadeFilter::getCornerSize (33, 1000, 0.03f), 0);   // under 34 pixels
    EXPECT_EQ (EdgeFadeFilter::getCornerSize (34, 1000, 0.03f), 1);
    EXPECT_EQ (EdgeFadeFilter::getCornerSize (2000, 2000, 0.03f), 40); // 60 capped at 40

    // The template: transparent-ish at its border, opaque in the middle.
    const auto templ = EdgeFadeFilter::makeEdgeFadeTemplate();
    EXPECT_EQ (templ.getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ (templ.getPixelAt (64, 64).getAlpha(), 255);
    EXPECT_LT (templ.getPixelAt (0, 64).getAlpha(), 10);

    EdgeFadeFilter fade (0.03f);

    // 2000 by 2000: the fade spans 40 pixels. The template's innermost ring reaches full opacity
    // 13.5 of its 16 border pixels in, so at 40/16 scale the mask is opaque from about 34 on.
    fade.prepareMask (2000, 2000);
    const auto& big = fade.getMask();
    EXPECT_EQ (big.getWidth(), 2000);
    EXPECT_LT (big.getPixelAt (1, 1000).getAlpha(), 40);
    EXPECT_LT (big.getPixelAt (20, 1000).getAlpha(), 255);
    EXPECT_EQ (big.getPixelAt (45, 1000).getAlpha(), 255);
    EXPECT_EQ (big.getPixelAt (1000, 1998).getAlpha() < 40, true);

    // 100 by 20: no corners, the centre patch is stretched over everything: no edge fades out.
    fade.prepareMask (100, 20);
    EXPECT_EQ (fade.getMask().getPixelAt (0, 10).getAlpha(), 255);
    EXPECT_EQ (fade.getMask().getPixelAt (50, 0).getAlpha(), 255);

    // Applying it: an opaque white image keeps its middle and loses its edges.
    juce::Image source (juce::Image::ARGB, 200, 200, true);
    source.clear (source.getBounds(), juce::Colours::white);
    juce::Image out (juce::Image::ARGB, 200, 200, true);
    {
        juce::Graphics g (out);
        fade.applyEffect (source, g, 1.0f, 1.0f);
    }
    EXPECT_EQ (out.getPixelAt (100, 100).getAlpha(), 255);
    EXPECT_LT (out.getPixelAt (0, 100).getAlpha(), 20);
    EXPECT_EQ (source.getPixelAt (0, 100).getAlpha(), 255);   // the source is left alone
}

TEST (ColourShifting, DeletionIsDeferredPastTheCallback)
{
    juce::Component parent;
    auto* panel = new FollowingPanel();
    parent.addAndMakeVisible (panel);
    juce::Component::SafePointer<juce::Component> watch (panel);

    juce::TextButton closeButton;
    panel->addAndMakeVisible (closeButton);
    bool stillAliveAfterRequest = false;

    closeButton.onClick = [&]
    {
        panel->deleteAsynchronously();
        panel->deleteAsynchronously();   // a second request is harmless
        stillAliveAfterRequest = watch != nullptr;
    };
    closeButton.triggerClick();
    testhelpers::pumpMessages (50);

    EXPECT_TRUE (stillAliveAfterRequest);
    EXPECT_EQ (watch.getComponent(), nullptr);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}
