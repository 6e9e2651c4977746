/*
 * Draws components and single style-sheet routines into off-screen images, then checks chosen
 * pixels, counts of visible pixels or the equality of two images. Images start out transparent, so
 * an alpha of 0 means that nothing was drawn there. One helper paints a whole component with its
 * children, another gives a routine a bare graphics context, and a small holder ties a component
 * to a style sheet for one test. Pixel positions are picked from the geometry of the shape under
 * test, and tolerances absorb rounding and antialiasing.
 */
#include <gtest/gtest.h>
#include "PixelCompare.h"
#include "TestHelpers.h"

#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    // Counts any pixel with some alpha, however faint, so it answers "was anything drawn" and not
    // "is it readable".
    int countVisiblePixels (const juce::Image& image)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    ++n;
        return n;
    }

    juce::Image paint (juce::Component& c)
    {
        // An image needs at least one pixel each way, so a component of size zero still gets a 1 x
        // 1 canvas.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
        juce::Graphics g (image);
        // The true ignores the component's own alpha level, so the image shows what the paint code
        // drew at full strength.
        c.paintEntireComponent (g, true);
        return image;
    }

    template <typename Fn>
    juce::Image draw (int w, int h, Fn&& fn)
    {
        // The final true clears the image, which the alpha checks depend on.
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        fn (g);
        return image;
    }

    /** A component drawn by a style sheet for the length of one test. */
    template <typename ComponentType>
    struct Styled
    {
        Styled()  { component.setLookAndFeel (&style); }
        // Detaches the style sheet while both objects are still alive.
        ~Styled() { component.setLookAndFeel (nullptr); }
        // Declared before the component and so destroyed after it: the component never outlives
        // the look-and-feel it points to.
        StyleSheet style;
        ComponentType component;
    };
}

//==============================================================================
TEST (LookAndFeelDrawing, ButtonBodyRulesOfTheSharedRoutine)
{
    Styled<juce::TextButton> b;
    auto& button = b.component;
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffff0000));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff0000ff));
    button.setBounds (0, 0, 60, 30);

    // Reads the button's size, properties and enabled state afresh on each call, so the checks
    // below change the button and draw again.
    const auto body = [&] (bool highlighted = false, bool down = false)
    {
        return draw (60, 30, [&] (juce::Graphics& g) { drawButtonBackground (g, button, highlighted, down, button.getToggleState()); });
    };

    // Rounded body: corner 30/3 - 2 = 8, so the pixel at (1, 1) stays empty. The button colour's
    // saturation is limited to 0.33 and its alpha (1.0 here) to 0.45 at the top of the gradient,
    // which fades to 0 at y = 30: row 1 (centre 1.5) has 0.45 x 255 x (1 - 1.5 / 30) = 109.
    auto image = body();
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    const auto top = image.getPixelAt (30, 1);
    EXPECT_NEAR (top.getAlpha(), 109, 2);
    EXPECT_NEAR (top.getSaturation(), 0.33f, 0.03f);
    // The gradient has almost run out at row 28 (centre 28.5): 0.45 x 255 x (1 - 28.5 / 30) is
    // about 6, against 109 at the top.
    EXPECT_GT (top.getAlpha(), image.getPixelAt (30, 28).getAlpha());

    button.getProperties().set ("square", true);
    // With square corners the same pixel that was empty above is now filled.
    EXPECT_GT (body().getPixelAt (1, 1).getAlpha(), 0);

    // "alwaysOn" counts by its presence, even when false; "square" = false is rounded again.
    button.getProperties().set ("alwaysOn", false);
    button.getProperties().set ("square", false);
    image = body();
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    // The toggle state is still off, so more blue than red shows that the property alone selected
    // the "on" colour.
    EXPECT_GT (image.getPixelAt (30, 1).getBlue(), image.getPixelAt (30, 1).getRed());
    // Goes back to the red "off" colour, which the brightness figure below is based on.
    button.getProperties().remove ("alwaysOn");

    // Disabled and highlighted: brightened first, then dimmed: alpha 0.33, brightness x 0.25
    // (the brightened red has brightness 1, so about 0.25).
    button.setEnabled (false);
    const auto dimmed = body (true, false).getPixelAt (30, 1);
    // 0.33 x 255 is 84, so 85 leaves one step for rounding; the lower bound rules out a body that
    // has all but vanished.
    EXPECT_LE (dimmed.getAlpha(), 85);
    EXPECT_GT (dimmed.getAlpha(), 60);
    EXPECT_NEAR (dimmed.getBrightness(), 0.25f, 0.03f);
    // Both images in the comparison below are drawn from this button, so they show the enabled,
    // highlighted body.
    button.setEnabled (true);

    // The look-and-feel's override ignores the colour argument and uses the shared routine.
    EXPECT_TRUE (testhelpers::samePixels (draw (60, 30, [&] (juce::Graphics& g) { b.style.drawButtonBackground (g, button, juce::Colours::green, true, false); }),
                             body (true, false)));
}

TEST (LookAndFeelDrawing, TinyButtonsDrawNothing)
{
    Styled<juce::TextButton> b;
    auto& button = b.component;

    // One side is too short in each case, which shows that either width or height below 10 is
    // enough to suppress the body. The 40 x 40 canvas would also catch drawing outside the button.
    for (auto size : { juce::Rectangle<int> (0, 0, 9, 40), juce::Rectangle<int> (0, 0, 40, 9) })
    {
        button.setBounds (size);
        EXPECT_EQ (countVisiblePixels (draw (40, 40, [&] (juce::Graphics& g) { drawButtonBackground (g, button, false, false, false); })), 0);
    }

    // The other side of the limit: exactly 10 x 10 is drawn.
    button.setBounds (0, 0, 10, 10);
    EXPECT_GT (countVisiblePixels (draw (10, 10, [&] (juce::Graphics& g) { drawButtonBackground (g, button, false, false, false); })), 0);

    // Button text: nothing at 11 pixels high, text at 12.
    button.setButtonText ("OK");
    for (int h : { 11, 12 })
    {
        button.setBounds (0, 0, 60, h);
        const auto text = draw (60, h, [&] (juce::Graphics& g) { b.style.drawButtonText (g, button, false, false); });
        // Compares two truth values, so one line covers both sides of the limit; the height is
        // printed on failure.
        EXPECT_EQ (countVisiblePixels (text) > 0, h >= 12) << h;
    }
}

TEST (LookAndFeelDrawing, ToggleButtonsOutlineInGoldWhenOn)
{
    Styled<juce::ToggleButton> t;
    auto& toggle = t.component;
    toggle.setButtonText ("Snap");
    toggle.setBounds (0, 0, 80, 24);

    toggle.setToggleState (true, juce::dontSendNotification);
    // The middle of the top edge lies on the outline and well above the centred text.
    const auto on = paint (toggle).getPixelAt (40, 1);
    // Gold means high red, fairly high green and little blue, so ranges are tested instead of one
    // exact colour.
    EXPECT_GT (on.getRed(), 200);
    EXPECT_GT (on.getGreen(), 150);
    EXPECT_LT (on.getBlue(), 60);

    toggle.setToggleState (false, juce::dontSendNotification);
    const auto off = paint (toggle).getPixelAt (40, 1);
    // 0.33 x 255 is 84, and a stroke narrower than a pixel can only lower that.
    EXPECT_LT (off.getAlpha(), 90);   // text colour at alpha 0.33, the stroke 0.7 wide
}

//==============================================================================
TEST (LookAndFeelDrawing, LabelText)
{
    Styled<juce::Label> l;
    auto& label = l.component;
    // With a transparent background, any visible pixel has to come from the text.
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setText ("abc", juce::dontSendNotification);

    // A label 9 pixels wide or high shows only its background.
    for (auto size : { juce::Rectangle<int> (9, 40), juce::Rectangle<int> (60, 9) })
    {
        label.setSize (size.getWidth(), size.getHeight());
        EXPECT_EQ (countVisiblePixels (paint (label)), 0);
    }

    label.setSize (80, 24);
    const auto plain = paint (label);
    EXPECT_GT (countVisiblePixels (plain), 0);

    // Disabled text at a quarter of its alpha.
    label.setEnabled (false);
    // Where the glyphs fall depends on the font, so the strongest alpha of the whole image is
    // taken instead of a fixed pixel.
    int maxAlpha = 0;
    const auto disabled = paint (label);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x)
            maxAlpha = juce::jmax (maxAlpha, (int) disabled.getPixelAt (x, y).getAlpha());
    // A quarter of 255 is 63.75, which rounds to 64.
    EXPECT_LE (maxAlpha, 64);
    label.setEnabled (true);
}

TEST (LookAndFeelDrawing, PasswordLabelsAreNeverDrawnInTheClear)
{
    Styled<juce::Label> l;
    auto& label = l.component;
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setSize (200, 24);

    // Uses the same label for each drawing, so font, size and colour agree and two images can
    // differ only through the name and text.
    const auto render = [&] (const juce::String& name, const juce::String& text)
    {
        label.setName (name);
        label.setText (text, juce::dontSendNotification);
        return paint (label);
    };

    // The label's name decides about masking; shown is the text that an unmasked label must hold
    // to give the same picture. "Account Password" covers other capitals and a longer name, and
    // "user" an ordinary label.
    struct Case { const char* name; const char* text; const char* shown; };
    const Case cases[] =
    {
        { "password", "abc", "***" },
        // The text containing the word does not unmask it.
        { "password", "mypassword", "**********" },
        { "Account Password", "Secret1", "*******" },
        { "user", "abc", "abc" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + std::string (" / ") + c.text);
        const auto drawn = render (c.name, c.text);
        // "plain" does not contain the word, so its text is drawn literally, here as a row of
        // asterisks matching the length of the secret.
        const auto expected = render ("plain", c.shown);
        EXPECT_TRUE (testhelpers::samePixels (drawn, expected));
    }

    // Makes sure the comparison can fail at all: if labels came out blank, the cases above would
    // pass without proving anything.
    EXPECT_FALSE (testhelpers::samePixels (render ("password", "abc"), render ("plain", "abc")));
}

TEST (LookAndFeelDrawing, LabelOutlineBecomesAGradientWithoutALine)
{
    Styled<juce::Label> l;
    auto& label = l.component;
    label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour (juce::Label::outlineColourId, juce::Colour (0xff00ff00));
    label.setSize (60, 40);

    const auto image = paint (label);
    // The figures fit an alpha rising from 0 to 0.5 over the 40 rows: 127.5 x 0.5 / 40 is about 2
    // in row 0, and 127.5 x 39.5 / 40 is about 126 in row 39.
    EXPECT_LT (image.getPixelAt (30, 0).getAlpha(), 6);
    EXPECT_NEAR (image.getPixelAt (30, 39).getAlpha(), 126, 6);
    // No border line: the edge column looks like the middle one.
    EXPECT_EQ (image.getPixelAt (0, 20), image.getPixelAt (30, 20));
}

//==============================================================================
TEST (LookAndFeelDrawing, ComboBoxIsCentredOnEveryPaint)
{
    Styled<juce::ComboBox> c;
    auto& box = c.component;
    box.setSize (120, 24);
    box.addItem ("One", 1);
    box.setSelectedId (1);

    // The second round sets the text back to the left and paints again, so centring done once at
    // setup would not pass.
    for (int i = 0; i < 2; ++i)
    {
        box.setJustificationType (juce::Justification::centredLeft);
        paint (box);
        EXPECT_EQ (box.getJustificationType(), juce::Justification::centred);
    }

    // The arrow (text colour at alpha 0.15) sits in the right-hand square; fainter when disabled.
    const auto render = [&] { return draw (120, 24, [&] (juce::Graphics& g) { c.style.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, box); }); };
    // The routine is called directly, which leaves the box's text label out of the picture.
    const auto enabled = render();
    box.setEnabled (false);
    const auto disabled = render();
    // The right-hand square spans x 96 to 120, so (108, 12) is its centre, on the arrow. The two
    // points after it lie off the arrow and must not change when the box is disabled.
    EXPECT_NE (enabled.getPixelAt (108, 12), disabled.getPixelAt (108, 12));
    EXPECT_EQ (enabled.getPixelAt (40, 12), disabled.getPixelAt (40, 12));
    EXPECT_EQ (enabled.getPixelAt (108, 20), disabled.getPixelAt (108, 20));
}

//==============================================================================
TEST (LookAndFeelDrawing, LinearSliderFillsFromItsZeroPoint)
{
    Styled<juce::Slider> s;
    auto& slider = s.component;
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    // Without a text box the track has the full 200 pixels, so a value v in -1..1 sits at x = (v +
    // 1) x 100.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange (-1.0, 1.0);
    slider.setBounds (0, 0, 200, 20);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff0000ff));
    slider.setColour (juce::Slider::trackColourId, juce::Colour (0xffff0000));

    // Exact colour matches work because the sampled points in row 6 lie away from the ends of the
    // fill and from the knob.
    const auto isTrack = [] (juce::Colour c) { return c == juce::Colour (0xffff0000); };
    const auto isBackground = [] (juce::Colour c) { return c == juce::Colour (0xff0000ff); };

    // 0.5: from the middle (100) to three quarters (150); the knob covers 145..155.
    slider.setValue (0.5, juce::dontSendNotification);
    auto image = paint (slider);
    EXPECT_TRUE (isBackground (image.getPixelAt (90, 6)));
    EXPECT_TRUE (isTrack (image.getPixelAt (110, 6)));
    // 140 is just short of the knob's left edge at 145, so the fill is seen to reach it.
    EXPECT_TRUE (isTrack (image.getPixelAt (140, 6)));
    EXPECT_TRUE (isBackground (image.getPixelAt (190, 6)));

    // -0.5: from a quarter (50) to the middle.
    slider.setValue (-0.5, juce::dontSendNotification);
    image = paint (slider);
    EXPECT_TRUE (isBackground (image.getPixelAt (30, 6)));
    EXPECT_TRUE (isTrack (image.getPixelAt (70, 6)));
    // 95 lies just before the zero point at 100, and 120 just past it: the fill has to stop in
    // between.
    EXPECT_TRUE (isTrack (image.getPixelAt (95, 6)));
    EXPECT_TRUE (isBackground (image.getPixelAt (120, 6)));

    // A range that does not straddle 0 fills from the start.
    slider.setRange (0.0, 10.0);
    slider.setValue (5.0, juce::dontSendNotification);
    image = paint (slider);
    // The value 5 of 0..10 sits at x = 100, so 10 is inside the fill and 150 beyond it.
    EXPECT_TRUE (isTrack (image.getPixelAt (10, 6)));
    EXPECT_TRUE (isBackground (image.getPixelAt (150, 6)));

    // A disabled slider is drawn at half alpha.
    slider.setEnabled (false);
    // Painting is what sets the component's alpha, so it has to happen before the value is read;
    // the image itself is not needed.
    paint (slider);
    // The tolerance allows for a component's alpha being held in 8-bit steps.
    EXPECT_NEAR (slider.getAlpha(), 0.5f, 0.01f);
    slider.setEnabled (true);
    // The next paint of the enabled slider must bring the alpha back to 1, not leave it at half.
    paint (slider);
    EXPECT_FLOAT_EQ (slider.getAlpha(), 1.0f);
}

TEST (LookAndFeelDrawing, VerticalSliderKnob)
{
    Styled<juce::Slider> s;
    auto& slider = s.component;
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5, juce::dontSendNotification);

    // Draws the knob alone at half the height. The position is passed in directly, so the slider's
    // value plays no part.
    const auto thumb = [&] (int w, int h)
    {
        slider.setBounds (0, 0, w, h);
        return draw (w, h, [&] (juce::Graphics& g)
        {
            s.style.drawLinearSliderThumb (g, 0, 0, w, h, 0.5f * (float) h, 0.0f, 0.0f, juce::Slider::LinearVertical, slider);
        });
    };

    // Narrower than 30: the knob is as wide as the slider (kw = 20, kh = 5, centred at y 100).
    auto image = thumb (20, 200);
    // These two points lie near opposite edges of the 20-pixel width and on either side of the
    // centre line at 100, so the knob must span the slider.
    EXPECT_GT (image.getPixelAt (1, 98).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (18, 102).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (10, 80).getAlpha(), 0);

    // Wider: 30 wide, centred.
    image = thumb (60, 200);
    // A 30-pixel knob centred in 60 covers x 15 to 45: 10 is outside, 30 inside.
    EXPECT_EQ (image.getPixelAt (10, 100).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (30, 98).getAlpha(), 0);

    // Lower than two knob half-heights (kh = 5, 5 >= 9 - 5): no knob.
    EXPECT_EQ (countVisiblePixels (thumb (20, 9)), 0);
    // At a height of 11 the rule gives 5 < 11 - 5, so the knob is back.
    EXPECT_GT (countVisiblePixels (thumb (20, 11)), 0);
}

TEST (LookAndFeelDrawing, RotarySliderLosesItsTextBox)
{
    Styled<juce::Slider> s;
    auto& slider = s.component;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 16);
    slider.setBounds (0, 0, 80, 80);
    // Confirms that the text box exists first; otherwise its absence after painting would mean
    // nothing.
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);

    // Painting changes the slider itself here, not just the image.
    paint (slider);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FALSE (slider.isTextBoxEditable());
}

//==============================================================================
TEST (LookAndFeelDrawing, ScrollBarThumbOfSizeZeroIsNotDrawn)
{
    struct { StyleSheet style; } s;
    juce::ScrollBar bar (true);
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffffffff));
    bar.setBounds (0, 0, 10, 100);

    // The thumb starts at 20, so with size 40 it covers y 20 to 60 and (4, 40) is in its middle;
    // size 0 leaves the bare slot at the same point.
    const auto render = [&] (int thumbSize)
    {
        return draw (10, 100, [&] (juce::Graphics& g) { s.style.drawScrollbar (g, bar, 0, 0, 10, 100, true, 20, thumbSize, false, false); });
    };

    const auto without = render (0);
    const auto with = render (40);
    EXPECT_GT (countVisiblePixels (without), 0);                   // the slot's shading
    // The slot's shading is faint, so a thumb drawn by mistake would stand out clearly here.
    EXPECT_LT (without.getPixelAt (4, 40).getAlpha(), 30);
    EXPECT_GT (with.getPixelAt (4, 40).getAlpha(), 200);           // the thumb
    EXPECT_EQ (s.style.getDefaultScrollbarWidth(), 10);
}

TEST (LookAndFeelDrawing, Tooltips)
{
    // A line break makes the first line a bold white heading over light grey text.
    const auto twoLines = StyleSheet::makeTooltipText ("Threshold\nLevel a hit must reach");
    // Stops the test here on a wrong count, since the runs are fetched by index below.
    ASSERT_EQ (twoLines.getNumAttributes(), 2);   // the line break joins the second run
    const auto& heading = twoLines.getAttribute (0);
    EXPECT_FLOAT_EQ (heading.font.getHeight(), 14.0f);
    EXPECT_TRUE (heading.font.isBold());
    EXPECT_EQ (heading.colour, juce::Colours::white);
    EXPECT_FLOAT_EQ (heading.font.getExtraKerningFactor(), 0.075f);
    const auto& body = twoLines.getAttribute (1);
    EXPECT_FLOAT_EQ (body.font.getHeight(), 12.0f);
    EXPECT_FALSE (body.font.isBold());
    EXPECT_EQ (body.colour, juce::Colour (0xffd3d3d3));
    EXPECT_EQ (twoLines.getText(), "Threshold\nLevel a hit must reach");

    const auto oneLine = StyleSheet::makeTooltipText ("Threshold");
    // Without a line break there is no heading: a single run at the body size of 12, but in white.
    ASSERT_EQ (oneLine.getNumAttributes(), 1);
    EXPECT_FLOAT_EQ (oneLine.getAttribute (0).font.getHeight(), 12.0f);
    EXPECT_EQ (oneLine.getAttribute (0).colour, juce::Colours::white);

    // Bounds: at the mouse + (12, 20), kept inside the parent area.
    StyleSheet style;
    const juce::Rectangle<int> parent (0, 0, 800, 600);
    const auto tip = style.getTooltipBounds ("Tip", { 100, 100 }, parent);
    // 100 + 12 and 100 + 20; the tip is far enough from the edges to need no shifting.
    EXPECT_EQ (tip.getPosition(), juce::Point<int> (112, 120));
    EXPECT_GT (tip.getWidth(), 16);
    EXPECT_GT (tip.getHeight(), 12);

    // The plain offset would give (802, 615), outside the 800 x 600 area, so the tip has to be
    // moved back in.
    const auto atEdge = style.getTooltipBounds ("A rather long tip near the corner", { 790, 595 }, parent);
    EXPECT_TRUE (parent.contains (atEdge));

    // The parent is smaller than the text needs, so moving is not enough and the tip has to
    // shrink.
    const auto tooSmall = style.getTooltipBounds ("A rather long tip", { 0, 0 }, { 0, 0, 30, 10 });
    EXPECT_LE (tooSmall.getWidth(), 30);
    EXPECT_LE (tooSmall.getHeight(), 10);

    const auto painted = draw (120, 40, [&] (juce::Graphics& g) { style.drawTooltip (g, "Head\nBody", 120, 40); });
    EXPECT_EQ (painted.getPixelAt (0, 0).getAlpha(), 0);   // rounded corner
    EXPECT_EQ (painted.getPixelAt (60, 20).getAlpha(), 255);
}

TEST (LookAndFeelDrawing, TableHeaderColumnNames)
{
    StyleSheet style;
    juce::TableHeaderComponent header;

    // Column number and size are fixed, so two images differ only by the name or the sort flags.
    const auto column = [&] (const juce::String& name, int flags = 0)
    {
        return draw (100, 24, [&] (juce::Graphics& g) { style.drawTableHeaderColumn (g, header, name, 1, 100, 24, false, false, flags); });
    };

    // The name is cut at the underscore, and in the next check its first letter is capitalised.
    EXPECT_TRUE (testhelpers::samePixels (column ("User_Name"), column ("User")));
    EXPECT_TRUE (testhelpers::samePixels (column ("name"), column ("Name")));
    // Shows that names are really drawn; blank headers would satisfy the two checks above.
    EXPECT_FALSE (testhelpers::samePixels (column ("name"), column ("Date")));

    // Sorted columns carry a triangle in the accent colour at the right-hand end.
    const auto sorted = column ("Name", juce::TableHeaderComponent::sortedForwards);
    EXPECT_FALSE (testhelpers::samePixels (sorted, column ("Name")));
    // The point lies well inside the triangle, so the accent colour is unblended and can be
    // compared exactly.
    EXPECT_EQ (sorted.getPixelAt (82, 13), style.getPalette().accent);
}

TEST (LookAndFeelDrawing, WindowFramesAndTabs)
{
    StyleSheet style;

    // An empty border draws nothing at all.
    EXPECT_EQ (countVisiblePixels (draw (100, 80, [&] (juce::Graphics& g) { style.drawResizableFrame (g, 100, 80, {}); })), 0);

    // A 1-pixel line round the inner area enlarged by 1; the border itself is not filled.
    const auto frame = draw (100, 80, [&] (juce::Graphics& g) { style.drawResizableFrame (g, 100, 80, juce::BorderSize<int> (4)); });
    // A border of 4 starts the inner area at y = 4; enlarged by 1, its top line falls on y = 3.
    EXPECT_EQ (frame.getPixelAt (50, 3), style.findColour (StyleSheet::baseColourId));
    EXPECT_EQ (frame.getPixelAt (50, 1).getAlpha(), 0);
    // The middle stays transparent, so the frame does not cover the window's content.
    EXPECT_EQ (frame.getPixelAt (50, 40).getAlpha(), 0);

    const auto resizer = draw (20, 20, [&] (juce::Graphics& g) { style.drawCornerResizer (g, 20, 20, false, false); });
    // The grip's marks are in the bottom-right part, leaving the opposite corner empty.
    EXPECT_GT (resizer.getPixelAt (16, 16).getAlpha(), 0);
    EXPECT_EQ (resizer.getPixelAt (2, 2).getAlpha(), 0);

    // Tab widths: text width + overlaps, clamped to 2..8 depths, plus 20.
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.addTab ("X", juce::Colours::grey, -1);
    auto* tab = bar.getTabButton (0);
    ASSERT_NE (tab, nullptr);
    // At depth 30 the limits are 2 x 30 = 60 and 8 x 30 = 240. The narrow "X" is raised to the
    // lower one, and sixty "W"s are cut to the upper one.
    EXPECT_EQ (style.getTabButtonBestWidth (*tab, 30), 60 + 20);
    bar.setTabName (0, juce::String::repeatedString ("W", 60));
    EXPECT_EQ (style.getTabButtonBestWidth (*tab, 30), 240 + 20);
}

//==============================================================================
TEST (LookAndFeelDrawing, SharedHelpers)
{
    StyleSheet style;
    juce::Component panel;
    panel.setLookAndFeel (&style);
    panel.setBounds (0, 0, 80, 60);

    // Headless the component is "centred on its monitor": k = 0, four bevels in the panel colour.
    const auto edges = draw (80, 60, [&] (juce::Graphics& g) { drawEdgeLighting (g, panel); });
    const auto panelColour = style.findColour (StyleSheet::panelColourId);
    // Allows two steps per channel for gradient rounding, but requires the first colour to be
    // nearly opaque, so a faint tint of the right hue does not pass.
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
            && std::abs (a.getBlue() - b.getBlue()) <= 2 && a.getAlpha() >= 250;
    };
    // One point in the middle of each side: top, right, bottom and left.
    EXPECT_TRUE (near (edges.getPixelAt (40, 0), panelColour));
    EXPECT_TRUE (near (edges.getPixelAt (79, 30), panelColour));
    EXPECT_TRUE (near (edges.getPixelAt (40, 59), panelColour));
    EXPECT_TRUE (near (edges.getPixelAt (0, 30), panelColour));
    EXPECT_EQ (edges.getPixelAt (40, 30).getAlpha(), 0);

    // With an image, the bevel is tinted by its edge pixels.
    juce::Image picture (juce::Image::ARGB, 80, 60, true);
    // White is lighter than the panel colour, so a tint taken from the picture must raise the red
    // channel.
    picture.clear (picture.getBounds(), juce::Colours::white);
    const auto tinted = draw (80, 60, [&] (juce::Graphics& g) { drawEdgeLighting (g, panel, &picture); });
    EXPECT_GT (tinted.getPixelAt (40, 0).getRed(), panelColour.getRed());

    const auto gradient = makeEdgeGradient (picture, 0);
    // 101 stops from 0 to 100, so index 50 is halfway along the edge.
    EXPECT_EQ (gradient.getNumColours(), 101);
    EXPECT_EQ (gradient.getColour (50).getAlpha(), juce::Colours::white.withAlpha (0.75f).getAlpha());
    // For edge 0, the top, the line runs 2 pixels inside the 80-pixel width, from x = 2 to 78.
    EXPECT_EQ (gradient.point1, juce::Point<float> (2.0f, 2.0f));
    EXPECT_EQ (gradient.point2, juce::Point<float> (78.0f, 2.0f));

    // The light spot: a faint film (alpha at most 0.05) over the whole clip area.
    const auto shading = draw (80, 60, [&] (juce::Graphics& g) { drawLightShading (g, panel); });
    // The spot's strongest point is not assumed, so the whole image is searched for it.
    int maxAlpha = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            maxAlpha = juce::jmax (maxAlpha, (int) shading.getPixelAt (x, y).getAlpha());
    EXPECT_GT (maxAlpha, 0);
    // 0.05 x 255 is 12.75, rounded up to 13.
    EXPECT_LE (maxAlpha, 13);

    // The glow box stays inside its box.
    const auto glow = draw (80, 60, [&] (juce::Graphics& g) { drawGlowBox (g, { 0.0f, 0.0f, 40.0f, 30.0f }, juce::Colour (0xff336699)); });
    // (20, 15) is the centre of the 40 x 30 box and shows the plain colour; the next two points
    // lie 5 pixels beyond its right and bottom edges.
    EXPECT_EQ (glow.getPixelAt (20, 15), juce::Colour (0xff336699));
    EXPECT_EQ (glow.getPixelAt (45, 15).getAlpha(), 0);
    EXPECT_EQ (glow.getPixelAt (20, 35).getAlpha(), 0);

    panel.setLookAndFeel (nullptr);
}

TEST (LookAndFeelDrawing, TextEditorAndPopupMenu)
{
    Styled<juce::TextEditor> e;
    auto& editor = e.component;
    editor.setSize (100, 24);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff102030));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffff0000));

    auto image = paint (editor);
    // The editor is empty, so its centre shows pure background; row 0 in the next check is the
    // outline.
    EXPECT_EQ (image.getPixelAt (50, 12), juce::Colour (0xff102030));
    EXPECT_EQ (image.getPixelAt (50, 0), juce::Colour (0xffff0000));

    editor.setEnabled (false);
    image = paint (editor);
    // When disabled, the panel colour replaces the background colour that was set on the editor
    // itself.
    EXPECT_EQ (image.getPixelAt (50, 12), editor.findColour (StyleSheet::panelColourId));

    // The menu background: rounded, panel colour at the top-left towards darkened base.
    const auto menu = draw (120, 80, [&] (juce::Graphics& g) { e.style.drawPopupMenuBackground (g, 120, 80); });
    // The empty corner pixel shows the rounding, and the opaque centre shows that nothing behind
    // the menu shines through.
    EXPECT_EQ (menu.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (menu.getPixelAt (60, 40).getAlpha(), 255);

    const auto header = draw (120, 20, [&] (juce::Graphics& g) { e.style.drawPopupMenuSectionHeader (g, { 0, 0, 120, 20 }, "Presets"); });
    // The point near the corner is clear of the heading's text, so it shows the header's fill
    // alone.
    EXPECT_EQ (header.getPixelAt (2, 2), e.style.findColour (StyleSheet::panelColourId));
}
