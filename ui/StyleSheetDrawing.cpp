/*
 * Paints buttons, text editors, tree boxes, menus, combo boxes, labels, sliders, scroll bars,
 * window frames, tooltips, tabs and table headers for the whole program. JUCE calls the drawing
 * overrides while a widget paints, and no override writes to the style sheet; colours come from
 * the colour ids, and table header columns also read the palette directly. Some overrides do set
 * properties on the widget they paint: the combo box its justification, the linear slider its
 * alpha, the rotary slider its text box style. Single-value linear sliders paint their band first
 * and then call the thumb method. Tooltips take two calls that must agree, one to measure the text
 * and one to draw it.
 */
#include "ui/StyleSheet.h"
#include "ui/DrawingHelpers.h"

// The house drawing of JUCE's own widgets. Colours come from the widget's colour ids (its own
// value first, then the look-and-feel's); several rotate their hue a little by position so that
// neighbouring widgets differ slightly.

namespace
{
    // Extra kerning is a fraction of the font height, so the spacing grows with the text: at
    // height 12 each character gets 0.9 more. Measured and drawn tooltip text both go through
    // here, so that their widths stay comparable.
    juce::Font withKerning (juce::Font font)
    {
        return font.withExtraKerningFactor (0.075f);
    }
}

//==============================================================================
// Buttons

void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    ::drawButtonBackground (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.getToggleState());
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The button shows its images itself; there is no text label.
    ::drawButtonBackground (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.getToggleState());
}

void StyleSheet::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The text area is the button less 4 pixels on every side, so a button 12 high leaves just 4
    // pixels for text; below that nothing is drawn.
    if (button.getWidth() < 12 || button.getHeight() < 12)
        return;

    auto colour = button.findColour (juce::TextButton::buttonOnColourId)
                        .brighter (0.3f)
                        .withLightness (0.86f)
                        .withRotatedHue ((float) (button.getX() + button.getY()) / hueSpread);

    // Disabled sets the alpha and the off state scales the brightness, so the two add up: a
    // disabled button that is off is both faint and dimmed.
    if (! button.isEnabled())
        colour = colour.withAlpha (0.33f);

    if (! button.getToggleState())
        colour = colour.withMultipliedBrightness (0.66f);

    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (colour);
    // The text may wrap to two lines and is squeezed to fit the area beyond that.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (4),
                      juce::Justification::centred, 2);
}

// No tick box is drawn: the button is a rounded outline with its text in the middle, and the
// colour alone shows the state, gold for on and a faint, half-saturated text colour for off.
void StyleSheet::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto colour = button.getToggleState()
                          ? juce::Colour (0xffffd700)
                          : button.findColour (mainTextColourId).withAlpha (0.33f).withMultipliedSaturation (0.5f);

    g.setColour (colour);
    g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (1.0f), 5.0f, 0.7f);

    // Only the height of the current font changes. It follows the button up to a limit of 12: a
    // button 10 high gets 7.5, and from 16 high upwards it stays at 12.
    g.setFont (g.getCurrentFont().withHeight (juce::jmin (0.75f * (float) button.getHeight(), 12.0f)));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 10);
}

//==============================================================================
// Text editors

void StyleSheet::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    // Both colours are looked up through the editor, so a colour set on the editor itself wins
    // over the look-and-feel's.
    g.fillAll (editor.isEnabled() ? editor.findColour (juce::TextEditor::backgroundColourId)
                                  : editor.findColour (panelColourId));
}

void StyleSheet::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto colour = editor.findColour (juce::TextEditor::outlineColourId);

    if (! editor.isEnabled())
        colour = colour.withAlpha (0.5f);

    // This test comes last because the focus colour replaces the outline colour altogether,
    // including the halved alpha set above. The argument true also counts focus held by a child of
    // the editor. A read-only editor keeps its plain outline even with the focus.
    if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
        colour = editor.findColour (juce::TextEditor::focusedOutlineColourId);

    g.setColour (colour);
    g.drawRect (0, 0, width, height, 1);
}

//==============================================================================
// Tree views

void StyleSheet::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area,
                                           juce::Colour backgroundColour, bool isOpen, bool isMouseOver)
{
    // The triangle is built in a unit square, pointing down when open and right when closed, and
    // then scaled into place, so its shape does not depend on the size of the area.
    juce::Path triangle;

    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    // The margins are 2 pixels at the sides and a quarter of the height above and below. An area
    // of 16 by 16 leaves 12 by 8, and because the proportions are kept the triangle becomes 8 by 8
    // in the centre.
    const auto target = area.reduced (2.0f, area.getHeight() / 4.0f);
    triangle.applyTransform (triangle.getTransformToScaleToFit (target, true, juce::Justification::centred));

    // Hovering changes only the opacity, from 0.5 to 0.8. The brightness is set last, which brings
    // the contrast colour to a mid tone.
    g.setColour (backgroundColour.contrasting (1.0f)
                                 .withAlpha (isMouseOver ? 0.8f : 0.5f)
                                 .withBrightness (0.5f));
    g.fillPath (triangle);
}

//==============================================================================
// Popup menus

void StyleSheet::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const float w = (float) width, h = (float) height;
    // The hue turn grows with the size of the menu, so a large menu shifts further from corner to
    // corner than a small one. Fill and outline share this value to keep their colours in step.
    const float shift = (w + h) * 1.1f / hueSpread;

    // The gradient is radial: it is centred on the top left corner and reaches its second colour
    // at the distance of the bottom right corner.
    g.setGradientFill (juce::ColourGradient (findColour (panelColourId), 0.0f, 0.0f,
                                             findColour (baseColourId).darker (0.4f).withRotatedHue (shift), w, h,
                                             true));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto hover = findColour (hoverColourId);
    g.setGradientFill (juce::ColourGradient (hover, 0.0f, 0.0f, hover.withRotatedHue (shift), w, h, true));
    // The half-pixel inset centres the 1-pixel stroke inside the edge; on the edge itself, half of
    // the stroke would be clipped.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    // The halves are integer divisions, so the shift moves in steps: a header at x 0 and y 44 or
    // 45 gets 22 / hueSpread.
    const float shift = (float) (area.getX() / 2 + area.getY() / 2) / hueSpread;

    g.setColour (findColour (panelColourId).withRotatedHue (shift));
    g.fillRect (area);

    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId).withRotatedHue (shift));
    // The text starts 12 pixels from the left edge and ends 4 before the right one. It is centred
    // in the top 80 percent of the header, so in a header 20 high its middle lies at 8 instead of
    // 10.
    g.drawFittedText (sectionName,
                      area.getX() + 12, area.getY(), area.getWidth() - 16, (int) ((float) area.getHeight() * 0.8f),
                      juce::Justification::centredLeft, 1);
}

//==============================================================================
// Combo boxes

void StyleSheet::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                               juce::ComboBox& box)
{
    const auto area = juce::Rectangle<int> (width, height).toFloat();
    const auto surface = box.findColour (surfaceColourId);

    // The box is not cleared first: both layers are translucent, so the parent shows through, more
    // at the top than at the bottom, where the surface colour reaches 0.9.
    g.setColour (box.findColour (deepColourId).withAlpha (0.25f));
    g.fillRect (area);
    g.setGradientFill (juce::ColourGradient::vertical (surface.withAlpha (0.0f), 0.0f,
                                                       surface.withAlpha (0.9f), (float) height));
    g.fillRect (area);

    // This changes the box during painting, so a justification set elsewhere on the box is
    // replaced at its next paint.
    box.setJustificationType (juce::Justification::centred);

    // The arrow lives in a square of side s at the right end of the box. For a box of 100 by 20, s
    // is 20 and left is 80, which gives a downward triangle with its tip at (90, 13) and its upper
    // corners at (94, 9) and (86, 9).
    const float s = (float) juce::jmin (width, height);
    const float left = (float) width - s;

    juce::Path arrow;
    arrow.addTriangle (left + 0.5f * s, 0.65f * s, left + 0.7f * s, 0.45f * s, left + 0.3f * s, 0.45f * s);

    auto colour = box.findColour (mainTextColourId).withAlpha (0.15f);

    // The alphas multiply: 0.15 times 0.3 leaves 0.045 for a disabled box.
    if (! box.isEnabled())
        colour = colour.withMultipliedAlpha (0.3f);

    g.setColour (colour);
    g.fillPath (arrow);
}

//==============================================================================
// Labels

bool StyleSheet::isPasswordLabel (const juce::Label& label)
{
    // A password is never shown as text, whatever the text itself contains.
    if (label.getName().containsIgnoreCase ("password"))
        return true;

    // A label has a text editor only while it is being edited. At other times the name alone
    // decides, so a label that holds a password needs "password" in its name, in upper or lower
    // case.
    if (auto* editor = label.getCurrentTextEditor())
        return editor->getPasswordCharacter() != 0;

    return false;
}

// Paints in three layers: the background, then the text, then the outline colour as a wash over
// the whole label. The background and the wash are painted at any size and during editing too.
void StyleSheet::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the label is being edited its text editor shows the text, so drawing it here as well
    // would show it twice.
    if (label.getWidth() >= 10 && label.getHeight() >= 10 && ! label.isBeingEdited())
    {
        g.setColour (label.findColour (juce::Label::textColourId)
                          .withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.25f));
        g.setFont (label.getFont());

        auto text = label.getText();

        // The mask has one star per character, so the length of the text stays visible and the
        // layout below works as for any other text.
        if (isPasswordLabel (label))
            text = juce::String::repeatedString ("*", text.length());

        const auto area = label.getLocalBounds().reduced (3);
        // The line limit is the height of the area in pixels, so in practice the font size decides
        // how many lines fit. The lower bound of 1 covers a label so low that no height is left.
        g.drawFittedText (text, area, label.getJustificationType(),
                          juce::jmax (1, area.getHeight()), label.getMinimumHorizontalScale());
    }

    const auto outline = label.findColour (juce::Label::outlineColourId);

    if (! outline.isTransparent())
    {
        // The outline's own alpha only decides whether the wash is drawn; the wash itself always
        // runs from 0 at the top to 0.5 at the bottom.
        g.setGradientFill (juce::ColourGradient::vertical (outline.withAlpha (0.0f), 0.0f,
                                                           outline.withAlpha (0.5f), (float) label.getHeight()));
        g.fillAll();
    }
}

//==============================================================================
// Sliders

void StyleSheet::drawLinearSlider (juce::Graphics& g, int x, int y, int, int,
                                   float sliderPos, float minSliderPos, float maxSliderPos,
                                   const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Single-value sliders compute their position again from the value, because the band and thumb
    // are drawn over the whole component and not over the area JUCE passes in.
    juce::ignoreUnused (sliderPos);
    const bool enabled = slider.isEnabled();
    // The alpha applies to the entire component, so it fades everything drawn below as well as any
    // child components.
    slider.setAlpha (enabled ? 1.0f : 0.5f);

    const float W = (float) slider.getWidth(), H = (float) slider.getHeight();

    // Two-value sliders use the positions JUCE passes in and return before the single-value code.
    // Their colours come from the look-and-feel, so colours set on the slider itself have no
    // effect here.
    if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical)
    {
        auto trackColour = findColour (deepColourId).withAlpha (0.5f);
        auto rangeColour = findColour (mainTextColourId).withAlpha (0.5f);
        auto markerColour = findColour (mainTextColourId);

        if (! enabled)
        {
            // These factors act on top of the component alpha set above: the track goes from 0.5
            // to 0.25 here and is then halved again when the component is composed.
            trackColour = trackColour.withMultipliedAlpha (0.5f);
            rangeColour = rangeColour.withMultipliedAlpha (0.5f);
            markerColour = markerColour.withMultipliedBrightness (0.5f);
        }

        g.setColour (trackColour);
        g.fillRoundedRectangle ((float) x, (float) y + H / 4.0f, W, H / 2.0f, 4.0f);

        const float span = std::abs (maxSliderPos - minSliderPos);
        g.setColour (rangeColour);

        if (style == juce::Slider::TwoValueVertical)
            g.fillRoundedRectangle ((float) x + W / 4.0f, minSliderPos, W / 2.0f, span, 4.0f);
        else
            g.fillRoundedRectangle (minSliderPos, (float) y + H / 4.0f, span, H / 2.0f, 4.0f);

        // The markers go on last so that both ends stay visible over the range bar.
        g.setColour (markerColour);

        for (auto pos : { minSliderPos, maxSliderPos })
        {
            if (style == juce::Slider::TwoValueVertical)
                g.drawLine ((float) x, pos, (float) x + W, pos, 3.0f);
            else
                g.drawLine (pos, (float) y, pos, (float) y + H, 3.0f);
        }

        return;
    }

    const bool vertical = slider.isVertical();
    const auto v = (float) slider.valueToProportionOfLength (slider.getValue());
    const auto range = slider.getRange();
    // When the range spans zero, the coloured bar grows from zero in either direction; otherwise
    // it grows from the start of the range. For a range of -10 to 30 without skew and a value of
    // 10, zero is 0.25 and v is 0.5, so a slider 200 wide is filled from 50 to 100.
    const float zero = (range.getStart() < 0.0 && range.getEnd() > 0.0)
                         ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const float lo = juce::jmin (zero, v), hi = juce::jmax (zero, v);

    g.setColour (slider.findColour (juce::Slider::backgroundColourId));

    if (vertical)
        g.fillRect (W / 4.0f, 0.0f, W / 2.0f, H);
    else
        g.fillRect (0.0f, H / 4.0f, W, H / 2.0f);

    g.setColour (slider.findColour (juce::Slider::trackColourId));

    // Vertical proportions count from the bottom while y counts from the top, hence the
    // subtraction. With lo 0.25, hi 0.5 and a height of 200, the bar runs from y 100 down to y
    // 150.
    if (vertical)
        g.fillRect (W / 4.0f, H - hi * H, W / 2.0f, (hi - lo) * H);
    else
        g.fillRect (lo * W, H / 4.0f, (hi - lo) * W, H / 2.0f);

    // The position passed on is in pixels of the whole slider. The vertical thumb does not use it
    // and works from the slider's value instead.
    drawLinearSliderThumb (g, x, y, slider.getWidth(), slider.getHeight(),
                           vertical ? v * H : v * W, minSliderPos, maxSliderPos, style, slider);
}

void StyleSheet::drawLinearSliderBackground (juce::Graphics& g, int, int, int, int, float, float, float,
                                             const juce::Slider::SliderStyle, juce::Slider&)
{
    g.fillAll (juce::Colour (0xff008000));
}

void StyleSheet::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float, float,
                                        const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    juce::ignoreUnused (x);
    const float w = (float) width, h = (float) height;

    if (style == juce::Slider::LinearBar)
    {
        g.setColour (juce::Colours::white.withAlpha (0.66f));
        g.drawLine (sliderPos, (float) y + 2.0f, sliderPos, h - 2.0f);
    }

    // The hue turn depends on the slider's x alone, so sliders stacked in one column share their
    // colours while those in a row differ.
    const float shift = (float) slider.getX() * 1.1f / hueSpread;
    const auto A = slider.findColour (baseColourId).withRotatedHue (shift);
    const auto S = slider.findColour (surfaceColourId).withRotatedHue (shift);
    const auto P = slider.findColour (panelColourId).withRotatedHue (shift);
    const auto T = slider.findColour (mainTextColourId).withRotatedHue (shift);

    if (style == juce::Slider::LinearHorizontal)
    {
        // The knob is half as wide as the slider is high. At 200 by 40, k is 20 and q is 10, so
        // the centre is held between 10 and 190 and the knob never leaves the slider. The inner
        // jmax keeps the upper limit from falling below the lower one, which jlimit requires, when
        // the slider is narrower than the knob.
        const int k = height / 2;
        const int q = k / 2;
        const int c = juce::jlimit (q, juce::jmax (q, width - q), (int) sliderPos);
        const float left = (float) (c - q);

        // The two stops of the same colour give a flat band between 30 and 60 percent of the
        // height, with a shaded rim above and below it.
        juce::ColourGradient body (S, 0.0f, 0.0f, P, 0.0f, h, false);
        body.addColour (0.3, A);
        body.addColour (0.6, A);
        g.setGradientFill (body);
        g.fillRoundedRectangle (left, 0.0f, (float) k, h, 6.0f);

        // Five grip lines are spaced d apart around the centre: with k at 20, d is 3 and they span
        // 12 pixels. Below a height of 12, d is 0 and all five fall on the centre.
        const int d = k / 6;
        g.setGradientFill (juce::ColourGradient::vertical (A, 0.0f, S, h));

        for (int i = -2; i <= 2; ++i)
        {
            const float lineX = (float) (c + i * d);
            g.drawLine (lineX, 4.0f, lineX, h - 4.0f, 0.7f);
        }

        g.setGradientFill (juce::ColourGradient (T, (float) (c + q), 0.0f, A, (float) (c + q), h, true));
        g.drawRoundedRectangle (left, 1.0f, (float) k, h - 2.0f, 6.0f, 0.5f);
        return;
    }

    // The vertical knob is made of two halves, each kh high, that meet at yc. A slider at least 30
    // wide gets a knob 30 wide and 15 high.
    const float kw = juce::jmin (30.0f, w);
    const float kh = 0.25f * kw;

    // The knob needs room to travel: without this exit the limits given to jlimit below could
    // cross. A knob 30 wide needs a slider more than 15 high.
    if (kh >= h - kh)
        return;

    const auto v = (float) slider.valueToProportionOfLength (slider.getValue());
    // High values sit at the top, so the proportion is inverted: a height of 100 and v 0.25 give
    // 75. The cast to int puts the seam between the two halves on a whole pixel.
    const float yc = (float) (int) juce::jlimit (kh, h - kh, (1.0f - v) * h);
    const float xl = w / 2.0f - kw / 2.0f;

    g.setGradientFill (juce::ColourGradient::vertical (T, yc - kh, A, yc));
    g.fillRoundedRectangle (xl, yc - kh, kw, kh, 4.0f);

    g.setGradientFill (juce::ColourGradient::vertical (A, yc, P, yc + kh));
    g.fillRoundedRectangle (xl, yc, kw, kh, 4.0f);

    // The outline is centred on the seam and covers half of each knob half, like a raised grip.
    g.setColour (A);
    g.drawRoundedRectangle (xl + 3.0f, yc - kh / 2.0f, kw - 6.0f, kh, 4.0f, 1.0f);
}

void StyleSheet::drawRotarySlider (juce::Graphics& g, int, int, int, int, float sliderPosProportional,
                                   float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The name and value are painted onto the dial itself, so the slider's own text box is
    // switched off.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);

    const float W = (float) slider.getWidth(), H = (float) slider.getHeight();
    // The inset of 3 is half of the 6-pixel stroke, so the outer edge of the arc just touches the
    // edge of the component. Changing one means changing the other.
    const auto ellipse = juce::Rectangle<float> (3.0f, 3.0f, W - 6.0f, H - 6.0f);

    if (ellipse.getWidth() > 0.0f && ellipse.getHeight() > 0.0f)
    {
        // The radii are taken separately from width and height, so a slider that is not square
        // gets an oval dial.
        const auto strokeArc = [&] (float endAngle, juce::Colour colour)
        {
            juce::Path arc;
            arc.addCentredArc (ellipse.getCentreX(), ellipse.getCentreY(),
                               ellipse.getWidth() / 2.0f, ellipse.getHeight() / 2.0f,
                               0.0f, rotaryStartAngle, endAngle, true);
            g.setColour (colour);
            g.strokePath (arc, juce::PathStrokeType (6.0f));
        };

        // The full arc is painted first as the track and the value arc over it. With angles of 4
        // and 8 and a position of 0.25, the value arc ends at 5.
        strokeArc (rotaryEndAngle, slider.findColour (deepColourId));
        strokeArc (rotaryStartAngle + (rotaryEndAngle - rotaryStartAngle) * sliderPosProportional,
                   slider.findColour (surfaceColourId));
    }

    const auto text = slider.findColour (mainTextColourId);
    g.setFont (getBodyFont());

    g.setColour (text.withAlpha (0.6f));
    // The name is centred in the upper half and the value in the full height, which puts the name
    // above the value.
    g.drawText (slider.getName(), juce::Rectangle<float> (0.0f, 0.0f, W, H / 2.0f),
                juce::Justification::centred, true);

    g.setColour (text);
    g.drawText (slider.getTextFromValue (slider.getValue()), juce::Rectangle<float> (0.0f, 0.0f, W, H),
                juce::Justification::centred, true);
}

//==============================================================================
// Scroll bars

void StyleSheet::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    g.fillAll (bar.findColour (juce::ScrollBar::backgroundColourId));

    const auto slot = juce::Rectangle<float> ((float) x + 1.0f, (float) y + 1.0f,
                                              (float) width - 2.0f, (float) height - 2.0f);
    // Half the thickness as corner radius gives the slot fully round ends.
    const float slotCorner = vertical ? slot.getWidth() / 2.0f : slot.getHeight() / 2.0f;

    // Gradients run across the bar, from its near edge towards its far edge.
    const float thickness = (float) (vertical ? width : height);
    // The two positions are fractions of the thickness: for a vertical bar at x 0 and 10 wide, 0.6
    // means x 6. Beyond either position the nearest colour simply continues.
    const auto across = [&] (juce::Colour c1, float from, juce::Colour c2, float to)
    {
        return vertical ? juce::ColourGradient (c1, (float) x + from * thickness, 0.0f, c2, (float) x + to * thickness, 0.0f, false)
                        : juce::ColourGradient (c1, 0.0f, (float) y + from * thickness, c2, 0.0f, (float) y + to * thickness, false);
    };

    const auto thumbColour = bar.findColour (juce::ScrollBar::thumbColourId);

    // The look-and-feel decides whether there is a track colour at all; once it has one, a value
    // set on the bar takes precedence. Without one, the slot is a darkened thumb colour, darker at
    // the near edge.
    if (isColourSpecified (juce::ScrollBar::trackColourId))
    {
        const auto track = bar.findColour (juce::ScrollBar::trackColourId);
        g.setGradientFill (across (track, 0.0f, track, 0.7f));
    }
    else
    {
        g.setGradientFill (across (thumbColour.overlaidWith (juce::Colour (0x44000000)), 0.0f,
                                   thumbColour.overlaidWith (juce::Colour (0x19000000)), 0.7f));
    }

    g.fillRoundedRectangle (slot, slotCorner);

    const auto shading = across (juce::Colours::transparentBlack, 0.6f, juce::Colour (0x19000000), 1.0f);
    g.setGradientFill (shading);
    g.fillRoundedRectangle (slot, slotCorner);

    // Without a thumb the bar still shows its empty slot.
    if (thumbSize <= 0)
        return;

    // The thumb is inset by 2 pixels, one more than the slot, so a rim of the slot stays visible.
    // A vertical bar at x 0, 10 wide, with a thumb of 40 starting at 20, gets a thumb 6 wide and
    // 36 high at (2, 22).
    const auto thumb = vertical
        ? juce::Rectangle<float> ((float) x + 2.0f, (float) thumbStart + 2.0f, (float) width - 4.0f, (float) thumbSize - 4.0f)
        : juce::Rectangle<float> ((float) thumbStart + 2.0f, (float) y + 2.0f, (float) thumbSize - 4.0f, (float) height - 4.0f);
    const float thumbCorner = juce::jmin (thumb.getWidth(), thumb.getHeight()) / 2.0f;

    g.setColour (thumbColour);
    g.fillRoundedRectangle (thumb, thumbCorner);

    {
        // The clip limits the extra shading to the far half of the thumb. The saved state must end
        // before the outline is drawn, or only half of the outline would appear.
        juce::Graphics::ScopedSaveState state (g);

        // Subtracting the integer half gives the odd pixel to the shaded side, so no gap is left
        // at the far edge.
        if (vertical)
            g.reduceClipRegion (x + width / 2, y, width - width / 2, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height - height / 2);

        g.setGradientFill (across (juce::Colour (0x10000000), 0.6f, juce::Colours::transparentBlack, 1.0f));
        g.fillRoundedRectangle (thumb, thumbCorner);
    }

    g.setColour (juce::Colour (0x4c000000));
    g.drawRoundedRectangle (thumb, thumbCorner, 0.4f);
}

//==============================================================================
// Windows

void StyleSheet::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    juce::Path triangle;
    // The right angle sits in the bottom right corner, 2 pixels in from both edges.
    triangle.addTriangle (0.0f, (float) h - 2.0f, (float) w - 2.0f, (float) h - 2.0f, (float) w - 2.0f, 0.0f);

    g.setColour (findColour (mainTextColourId).withAlpha (0.15f));
    g.fillPath (triangle);
}

void StyleSheet::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    if (border.isEmpty())
        return;

    // The line hugs the content from outside. In a window of 100 by 80 with a border of 4, the
    // content is 92 by 72 at (4, 4) and the frame 94 by 74 at (3, 3). Excluding the content from
    // the clip keeps the line off it.
    const auto inner = border.subtractedFrom (juce::Rectangle<int> (w, h));
    const auto frame = inner.expanded (1);

    juce::Graphics::ScopedSaveState state (g);
    g.excludeClipRegion (inner);
    g.setColour (findColour (baseColourId));
    g.drawRect (frame.getX(), frame.getY(), juce::jmax (0, frame.getWidth()), juce::jmax (0, frame.getHeight()), 1);
}

//==============================================================================
// Tooltips

juce::AttributedString StyleSheet::makeTooltipText (const juce::String& text)
{
    juce::AttributedString layoutText;
    layoutText.setJustification (juce::Justification::topLeft);

    // Either line-break character ends the heading. A text that begins with one has its break at 0
    // and gets an empty heading.
    const int lineBreak = text.indexOfAnyOf ("\r\n");

    if (lineBreak >= 0)
    {
        // All break characters at the start of the rest are dropped and a single one is put back
        // below, so "Cutoff\r\n\r\nSets the filter" shows no blank line under its heading. Later
        // breaks in the text are kept.
        const auto rest = text.substring (lineBreak).trimCharactersAtStart ("\r\n");
        layoutText.append (text.substring (0, lineBreak), withKerning (juce::Font (14.0f, juce::Font::bold)),
                           juce::Colours::white);
        layoutText.append ("\n", withKerning (juce::Font (12.0f)), juce::Colour (0xffd3d3d3));
        layoutText.append (rest, withKerning (juce::Font (12.0f)), juce::Colour (0xffd3d3d3));
    }
    else
    {
        layoutText.append (text, withKerning (juce::Font (12.0f)), juce::Colours::white);
    }

    return layoutText;
}

// The text is measured in one font of height 13, between the heading's 14 and the body's 12 used
// for drawing. The size is therefore an estimate, and a change to the drawn fonts or margins calls
// for a matching change here.
juce::Rectangle<int> StyleSheet::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                   juce::Rectangle<int> parentArea)
{
    juce::AttributedString measured;
    measured.append (tipText, withKerning (juce::Font (13.0f)));

    juce::TextLayout layout;
    layout.createLayout (measured, 400.0f);

    // Text wraps at 400, so a tooltip is at most about 416 wide. Limiting the size to the parent
    // first lets the final step fit the rectangle inside by moving it.
    const int w = juce::jmin (parentArea.getWidth(), juce::roundToInt (layout.getWidth() + 16.0f));
    const int h = juce::jmin (parentArea.getHeight(), juce::roundToInt (layout.getHeight() + 12.0f));

    // The offset places the tooltip to the right of and below the pointer; near an edge the
    // rectangle is pushed back into the parent area.
    return juce::Rectangle<int> (screenPos.x + 12, screenPos.y + 20, w, h).constrainedWithin (parentArea);
}

void StyleSheet::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float w = (float) width, h = (float) height;

    const auto background = findColour (juce::TooltipWindow::backgroundColourId);
    g.setGradientFill (juce::ColourGradient::vertical (background, 0.0f, background.withMultipliedBrightness (0.66f), h));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    const auto outline = findColour (juce::TooltipWindow::outlineColourId);
    g.setGradientFill (juce::ColourGradient::vertical (outline, 0.0f, outline.brighter (0.3f), h));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f, 1.0f);

    juce::TextLayout layout;
    // The lower bound keeps the layout width positive for a tooltip less than 13 pixels wide.
    layout.createLayout (makeTooltipText (text), juce::jmax (1.0f, w - 12.0f));
    layout.draw (g, { 8.0f, 8.0f, w - 16.0f, h - 16.0f });
}

//==============================================================================
// Tab bars

int StyleSheet::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    // The font follows the depth of the tab bar, and the text is trimmed so that stray spaces do
    // not widen the tab.
    const auto textWidth = juce::Font ((float) tabDepth * 0.6f).getStringWidthFloat (button.getButtonText().trim());
    const int width = juce::roundToInt (textWidth) + getTabButtonOverlap (tabDepth) * 2;
    // The 20 pixels are added after limiting, so at a depth of 30 a tab is between 80 and 260
    // wide, whatever the length of its text.
    return juce::jlimit (tabDepth * 2, tabDepth * 8, width) + 20;
}

//==============================================================================
// Table headers

void StyleSheet::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const float h = (float) header.getHeight();

    g.setGradientFill (juce::ColourGradient::vertical (findColour (panelColourId), 0.0f, findColour (surfaceColourId), h));
    g.fillAll();

    g.setColour (findColour (panelColourId));
    // The line is centred on the bottom edge, so only its upper half falls inside the header.
    g.drawLine (0.0f, h, (float) header.getWidth(), h, 1.0f);
}

void StyleSheet::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                        int, int width, int height, bool, bool, int columnFlags)
{
    // Only the first letter is raised and the rest is kept, so "bank" becomes "Bank". The
    // comparison is exact, and an empty name stays empty.
    auto text = columnName == "User_Name" ? juce::String ("User")
                                          : columnName.substring (0, 1).toUpperCase() + columnName.substring (1);

    g.setFont (juce::Font (13.0f, juce::Font::italic));
    // The text and the arrow take their colours from the palette, so colour ids set on the header
    // do not change them.
    g.setColour (palette.mainText.withMultipliedAlpha (0.5f));
    g.drawText (text, 4, 4, width - 8, height - 8, juce::Justification::centredLeft, false);

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        const float w = (float) width, h = (float) height;
        const float d = w - h;
        // k sets the height of the tip and h - k that of the base, so one formula serves both
        // directions. In a column of 100 by 20 sorted forwards, k is 7 and the triangle points up
        // through (80, 13), (85, 7) and (90, 13); sorted backwards, k is 13 and it points down.
        const float k = (forwards ? 0.35f : 0.65f) * h;

        juce::Path triangle;
        triangle.addTriangle (d, h - k, d + 0.25f * h, k, d + 0.5f * h, h - k);
        g.setColour (palette.accent);
        g.fillPath (triangle);
    }

    // The divider at the right edge stops 3 pixels short of the top and bottom, so adjoining
    // columns look separated without a full grid line.
    g.setColour (findColour (panelColourId));
    g.drawLine ((float) width - 1.0f, 3.0f, (float) width - 1.0f, (float) height - 3.0f);
}
