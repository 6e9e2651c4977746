// The faces of QM_Slider other than the knob: the switch, the bar and the fader.

#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"
#include "framework/MidiParam.h"

namespace
{
    /** Calls f (i, n, max, min) for each pair of the trail to draw, oldest first, and returns the
        fade factor (1 for a live trail); 0 when there is nothing to draw. */
    template <typename Function>
    float forEachTrailPair (const QM_Slider& s, Function&& f)
    {
        // A frozen trail wins over the live one. Its pairs are stored from index 0 and read
        // straight through, with one common fade for all of them.
        if (s.frozenCount > 0)
        {
            for (int i = 0; i < s.frozenCount; ++i)
                f (i, s.frozenCount, s.frozenMax[i], s.frozenMin[i], s.frozenFade);

            return s.frozenFade;
        }

        if (s.trailWrites > 0)
        {
            // trailWrites keeps counting past the array, which is used as a ring. After 50 writes
            // n is 48 and first is 2, so the slots are read as 2 to 47, then 0 and 1; after 10
            // writes they are simply 0 to 9.
            const int n = juce::jmin (s.trailWrites, QM_Slider::trailLength);
            const int first = s.trailWrites - n;

            for (int i = 0; i < n; ++i)
                f (i, n, s.trailMax[(first + i) % QM_Slider::trailLength],
                   s.trailMin[(first + i) % QM_Slider::trailLength], 1.0f);

            return 1.0f;
        }

        return 0.0f;
    }
}

// Needs a live parameter with a value object, as do the steps below that read the icons from it.
void QM_Slider::paintSwitch (juce::Graphics& g)
{
    auto* p = param.get();
    auto* vo = p->getValueObject();

    // The switch writes its own name, so the caption would show it twice. Testing first avoids a
    // visibility change on every paint.
    if (label.isVisible())
        label.setVisible (false);

    const int w = getWidth(), h = getHeight();
    auto area = getLocalBounds().toFloat();

    // The name is drawn only from a height of 25 pixels and takes 12 of them. At height 30 the
    // icon keeps 18, or 14 after the 2-pixel margin; a lower switch gives everything to the icon.
    if (h >= 25)
    {
        g.setColour (findColour (StyleSheet::mainTextColourId).withMultipliedAlpha (0.7f));
        g.setFont (juce::Font (10.0f));
        g.drawText (getName(), 0, 0, w, 10, juce::Justification::centred, true);
        area.removeFromTop (12.0f);
    }

    area = area.reduced (2.0f);

    // Exactly on shows the alternate icon; anything else the plain one.
    const bool on = p->getValue() == 1.0f;
    // The plain icon is the fallback for both states, so a parameter with a single icon shows on
    // and off through the fill alone.
    const juce::Path* path = &vo->icon;

    if (on && ! vo->alternateIcon.isEmpty())
        path = &vo->alternateIcon;
    else if (! on && ! vo->offIcon.isEmpty())
        path = &vo->offIcon;   // a parameter given an on and an off icon

    if (path->isEmpty() || area.isEmpty())
        return;

    juce::DrawablePath icon;
    icon.setPath (*path);
    icon.setFill (on ? mainColour : mainColour.withAlpha (0.35f));
    icon.setStrokeFill (findColour (StyleSheet::mainTextColourId));
    icon.setStrokeThickness (1.75f);
    // onlyReduceInSize shrinks an icon that is too large but leaves a small one at its own size,
    // centred.
    icon.drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
}

// Paints both directions with one set of horizontal coordinates, and the transform turns them for
// the vertical bar. Layers go from back to front: ground, value, trail, then recording or
// modulation, and the outline last. Needs a live parameter with a value object.
void QM_Slider::paintBar (juce::Graphics& g, bool vertical)
{
    auto* p = param.get();
    auto* vo = p->getValueObject();

    // L is the length along the value axis and T the thickness across it. For a vertical bar of 20
    // by 100 they are 100 and 20, and the transform sends (x, y) to (y, 100 - x), so x = 0 lies at
    // the bottom.
    const float L = (float) (vertical ? getHeight() : getWidth());
    const float T = (float) (vertical ? getWidth() : getHeight());

    // Restores the untransformed context on every way out, so the rotation does not reach what is
    // painted after the bar.
    juce::Graphics::ScopedSaveState saved (g);

    // A vertical bar is the horizontal one turned a quarter anticlockwise: its start at the bottom.
    if (vertical)
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (0.0f, (float) getHeight()));

    const float v = p->getValue();
    const float m = p->getModulationAmount();

    g.setColour (findColour (StyleSheet::deepColourId));
    g.fillRect (0.0f, 0.0f, L, T);

    // Brightness follows the value, from a factor of 0.5 at zero to 0.9 at full.
    const auto valueColour = midColour.withMultipliedBrightness (0.5f + 0.4f * v);
    g.setColour (valueColour);
    g.fillRect (1.5f, 1.5f, v * L, T - 3.0f);

    // The modulated position, held inside the bar: a value of 0.8 with modulation 0.4 stops at 1.
    const float u = juce::jlimit (0.0f, 1.0f, v + m);

    forEachTrailPair (*this, [&] (int i, int n, float hi, float lo, float fade)
    {
        if (hi == 0.0f && lo == 0.0f)
            return;

        // Trail pairs are offsets around the modulated position, cut at the bar's ends. With u =
        // 0.5, L = 200 and a pair of -0.1 and 0.2 the strip runs from 80 to 140.
        const float a = juce::jmax ((u + lo) * L, 0.0f);
        const float b = juce::jmin ((u + hi) * L, L);

        if (a < b)
        {
            // Strips are nearly transparent because up to 48 of them overlap and add up. Alpha
            // starts at 0.005 for the oldest and approaches 0.03 for the newest, times the fade of
            // a frozen trail.
            g.setColour (vo->audioRateColour.withAlpha (((float) i / (float) n * 0.025f + 0.005f) * fade));
            g.fillRect (a, 0.0f, b - a, T);
        }
    });

    // While recording, a red strip takes the place of the modulation display.
    if (vo->recording)
    {
        g.setColour (juce::Colours::red.withAlpha (0.5f));
        g.fillRect (1.5f, 1.5f, (L - 8.0f) * v, T - 3.0f);
    }
    else if (m != 0.0f)
    {
        // Modulation can point either way, so the rectangle takes the smaller end and the absolute
        // width, while the gradient keeps the true direction: clear at the value, strongest at the
        // modulated end.
        const float from = v * L, to = u * L;
        const auto stretch = juce::Rectangle<float> (juce::jmin (from, to), 1.5f, std::abs (to - from), T - 3.0f);
        const auto modColour = getModulationColour();

        g.setGradientFill (juce::ColourGradient (modColour.withAlpha (0.0f), from, 0.0f, modColour.withAlpha (0.33f), to, 0.0f, false));
        g.fillRect (stretch);
        g.drawRect (stretch, 2.0f);
    }

    g.setGradientFill (juce::ColourGradient (valueColour.withBrightness (0.0f).withAlpha (0.2f), 0.0f, 0.0f,
                                             valueColour.withBrightness (0.8f).withAlpha (0.2f), 0.0f, T, false));
    g.drawRect (juce::Rectangle<float> (-0.5f, -0.5f, L + 1.0f, T + 1.0f), 1.0f);
}

// Paints a horizontal fader when wider than high, otherwise, and also when square, a vertical one
// with the modulation stretch. Needs a live parameter.
void QM_Slider::paintFader (juce::Graphics& g)
{
    auto* p = param.get();
    const float w = (float) getWidth(), h = (float) getHeight();

    float v = p->getValue();

    // Inversion mirrors the drawing only, the parameter is not touched: a value of 0.25 is shown
    // at 0.75.
    if (p->isOrientationInverted())
        v = 1.0f - v;

    const float m = p->getModulationAmount();

    if (w > h)
    {
        const auto track = juce::Rectangle<float> (2.0f, h * 0.5f - 5.0f, w - 4.0f, 10.0f);
        g.setColour (findColour (StyleSheet::deepColourId).withAlpha (0.75f));
        g.fillRoundedRectangle (track, 5.0f);
        g.setGradientFill (juce::ColourGradient (findColour (StyleSheet::baseColourId), 0.0f, track.getY(),
                                                 findColour (StyleSheet::panelColourId), 0.0f, track.getBottom(), false));
        g.drawRoundedRectangle (track, 5.0f, 1.0f);

        // The 12-pixel thumb is centred on the value but kept whole: at width 100 its left edge
        // goes from 0 to 88.
        const auto thumb = juce::Rectangle<float> (juce::jlimit (6.0f, w - 6.0f, v * w) - 6.0f, 1.0f, 12.0f, h - 2.0f);
        g.setColour (findColour (StyleSheet::baseColourId));
        g.fillRoundedRectangle (thumb, 5.0f);
        g.setGradientFill (juce::ColourGradient (findColour (StyleSheet::surfaceColourId), 0.0f, thumb.getY(),
                                                 findColour (StyleSheet::deepColourId), 0.0f, thumb.getBottom(), false));
        g.drawRoundedRectangle (thumb, 5.0f, 1.0f);
        // A second outline one pixel further in, with the gradient reversed, gives the thumb its
        // bevelled edge.
        g.setGradientFill (juce::ColourGradient (findColour (StyleSheet::deepColourId), 0.0f, thumb.getY(),
                                                 findColour (StyleSheet::surfaceColourId), 0.0f, thumb.getBottom(), false));
        g.drawRoundedRectangle (thumb.reduced (1.0f), 4.0f, 1.0f);
        return;
    }

    // The caption's height is kept free above the track. With h = 120 and a 12-pixel caption, the
    // track starts at 14 and is 104 long, ending 2 pixels above the bottom.
    const float c = showLabel ? (float) label.getHeight() : 0.0f;
    const float travel = h - 4.0f - c;

    // Below these sizes nothing is drawn at all: 28 pixels of height, or 24 plus the caption.
    if (h - 4.0f < 24.0f || travel < 20.0f)
        return;

    // A twentieth of the height, but at least 10 pixels: 10 up to a height of 200, 15 at 300.
    const float thumbHeight = juce::jmax (10.0f, h / 20.0f);
    const float top = c + 2.0f;

    const auto deep = findColour (StyleSheet::deepColourId);
    // Brightness wraps past 1 instead of sticking there: 0.8 plus 0.3 gives 0.1, so a bright theme
    // gets a dark edge that still stands out.
    auto shifted = [deep] (float amount)
    {
        const float b = deep.getBrightness() + amount;
        return deep.withBrightness (b - std::floor (b));
    };

    const auto track = juce::Rectangle<float> (w * 0.5f - 3.0f, top, 6.0f, travel);
    g.setColour (deep.withAlpha (0.66f));
    g.fillRoundedRectangle (track, 3.0f);
    g.setGradientFill (juce::ColourGradient (shifted (0.3f), 0.0f, track.getY(), shifted (0.5f), 0.0f, track.getBottom(), false));
    g.drawRoundedRectangle (track, 3.0f, 1.3f);

    // y grows downwards, so the value is turned round: with top 14 and travel 104, a value of 0.25
    // lies at 92.
    const float thumbY = top + (1.0f - v) * travel;

    if (m != 0.0f)
    {
        // Drawn before the thumb, which covers the end at the value; the clear side of the
        // gradient lies there.
        const float modY = top + (1.0f - juce::jlimit (0.0f, 1.0f, v + m)) * travel;
        const auto stretch = juce::Rectangle<float> (w * 0.5f - 2.0f, juce::jmin (thumbY, modY), 4.0f, std::abs (modY - thumbY));
        const auto modColour = getModulationColour();
        g.setGradientFill (juce::ColourGradient (modColour.withAlpha (0.0f), 0.0f, thumbY, modColour.withAlpha (0.5f), 0.0f, modY, false));
        g.fillRect (stretch);
        g.drawRect (stretch, 2.0f);
    }

    // Only the thumb is clamped, so it stays clear of the caption and the lower edge. With h =
    // 120, a 12-pixel caption and a 10-pixel thumb the centre runs from 18 to 114, so full value,
    // at 14, is drawn at 18.
    const float centre = juce::jlimit (c + thumbHeight * 0.5f + 1.0f, h - thumbHeight * 0.5f - 1.0f, thumbY);
    const auto thumb = juce::Rectangle<float> (1.0f, centre - thumbHeight * 0.5f, w - 2.0f, thumbHeight);

    g.setGradientFill (juce::ColourGradient (trackColour.withAlpha (0.9f), 0.0f, thumb.getY(),
                                             findColour (StyleSheet::baseColourId).withAlpha (0.6f), 0.0f, thumb.getBottom(), false));
    g.fillRoundedRectangle (thumb, thumbHeight / 3.0f);
    g.setColour (findColour (StyleSheet::surfaceColourId).withMultipliedBrightness (1.25f));
    g.drawRoundedRectangle (thumb, thumbHeight / 3.0f, 1.25f);
}
