/*
 * Draws a link's amount slider over two bars that follow the modulator's output, with outputMoved
 * as the test that tells the repaint proxy whether the picture would differ.
 */
#include "modulation/ModSlider.h"

ModSlider::ModSlider (AutoMod::Ptr modulatorToShow)
    : modulator (std::move (modulatorToShow))
{
    setRange (-100.0, 100.0, 0.0);
    setSliderStyle (juce::Slider::LinearVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 100, 20);
    setNumDecimalPlacesToDisplay (0);
    setTextValueSuffix (" %");
    setSliderSnapsToMousePosition (true);
    setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
}

ModSlider::~ModSlider()
{
    modulator = nullptr;
}

float ModSlider::getShownOutput() const
{
    return modulator != nullptr ? modulator->getLastValue() : 0.0f;
}

bool ModSlider::outputMoved()
{
    // The bars' end, in quarter pixels.
    const int output = juce::roundToInt ((1.0f - getShownOutput()) * (float) getHeight() * 2.0f);

    // At a height of 100, an output of 0 gives 200 and 0.5 gives 100, which is 25 pixels from the
    // top. Changes too small to shift the rounded number cause no repaint.
    if (output == shownOutput)
        return false;

    shownOutput = output;
    return true;
}

void ModSlider::paint (juce::Graphics& g)
{
    if (modulator == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    const float a = getShownOutput();
    const auto c = modulator->colour;
    const float middle = (float) (int) (h / 2.0f);
    const float end = (1.0f - a) * h / 2.0f;

    g.setGradientFill (juce::ColourGradient (c.withAlpha (0.1f), 0.0f, middle, c.withAlpha (0.66f), 0.0f, end, false));
    g.drawLine (3.0f, h / 2.0f, 3.0f, end, 4.0f);
    g.drawLine (w - 3.0f, h / 2.0f, w - 3.0f, end, 4.0f);

    // The slider paints last, so its track and thumb lie over the bars.
    juce::Slider::paint (g);
}
