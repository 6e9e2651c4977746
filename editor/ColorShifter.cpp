/*
 * Turns three sliders into one seed colour and rebuilds the application's palette from it while
 * they move. Slider changes and mouse drags both end in applyColour(), which gives the colour to
 * the shared style sheet and then tells the open windows to restyle. A 100 ms timer watches the
 * keyboard focus and deletes the panel once it is lost, so the panel must be on the heap and needs
 * the focus by the first tick.
 */
#include "editor/ColorShifter.h"
#include "ui/StyleSheet.h"

ColorShifter::ColorShifter (juce::Colour seed)
{
    const auto setUp = [this] (juce::Slider& s, double lo, double hi, double value)
    {
        s.setSliderStyle (juce::Slider::LinearHorizontal);
        s.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        s.setRange (lo, hi);
        // The seed is limited to the slider's range, so a saturation of 1.0 starts at 0.66.
        // Setting it silently, before the listener is added, means that opening the panel does not
        // change the palette.
        s.setValue (juce::jlimit (lo, hi, value), juce::dontSendNotification);
        s.addListener (this);
        addAndMakeVisible (s);
    };

    setUp (hueSlider, 0.0, 1.0, seed.getHue());
    setUp (saturationSlider, 0.1, 0.66, seed.getSaturation());
    setUp (brightnessSlider, 0.05, 0.95, seed.getBrightness());

    // A drag anywhere in the panel (its sliders included) applies the colour.
    addMouseListener (this, true);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);
}

ColorShifter::~ColorShifter()
{
    stopTimer();
    removeMouseListener (this);

    for (auto* s : { &hueSlider, &saturationSlider, &brightnessSlider })
        s->removeListener (this);
}

juce::Colour ColorShifter::getChosenColour() const
{
    return juce::Colour::fromHSV ((float) hueSlider.getValue(), (float) saturationSlider.getValue(),
                                  (float) brightnessSlider.getValue(), 1.0f);
}

void ColorShifter::applyColour()
{
    repaint();

    // With a look-and-feel of another type the palette stays as it is, though the windows are
    // still told to refresh.
    if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        style->setColourScheme (getChosenColour());

    // The own editor at once, and every other open window (other editors read the same palette).
    getTopLevelComponent()->sendLookAndFeelChange();

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c != getTopLevelComponent())
            c->sendLookAndFeelChange();
}

void ColorShifter::mouseDrag (const juce::MouseEvent&)
{
    applyColour();
}

void ColorShifter::timerCallback()
{
    if (! hasKeyboardFocus (true))
    {
        // The timer stops first so that a later tick cannot ask for a second deletion. The
        // deletion itself is posted, as the object is still running its own callback here.
        stopTimer();
        deleteAsynchronously();
    }
}

void ColorShifter::resized()
{
    // Each slider starts at the middle of its third, which leaves room above it for the 14-pixel
    // label offset used in paint(). A height of 128 gives r = 40 and slider tops at 24, 64 and
    // 104.
    const float r = (float) (getHeight() - 8) / 3.0f;
    const int w = getWidth() - 20;

    hueSlider.setBounds (10, (int) (0.5f * r + 4.0f), w, 15);
    saturationSlider.setBounds (10, (int) (1.5f * r + 4.0f), w, 15);
    brightnessSlider.setBounds (10, (int) (2.5f * r + 4.0f), w, 15);
}

void ColorShifter::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::panelColourId));

    // The hue spectrum under the hue slider.
    juce::ColourGradient spectrum (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red, (float) getWidth(), 0.0f, false);

    // Nine stops a tenth of the hue circle apart fill the space between the two red ends, so the
    // spectrum runs once round the circle.
    for (int i = 1; i <= 9; ++i)
        spectrum.addColour (i / 10.0, juce::Colours::red.withRotatedHue ((float) i / 10.0f));

    g.setGradientFill (spectrum);
    g.fillRect (hueSlider.getX(), hueSlider.getBottom(), hueSlider.getWidth(), 4);

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (juce::Font (12.0f, juce::Font::italic));

    const std::pair<juce::Slider*, const char*> labels[] = {
        { &hueSlider, "Color" }, { &saturationSlider, "Saturation" }, { &brightnessSlider, "Brightness" } };

    for (auto& [slider, text] : labels)
        g.drawText (text, slider->getX(), slider->getY() - 14, slider->getWidth(), 12, juce::Justification::centred);

    if (getWidth() < 8 || getHeight() < 8)
        return;

    auto c1 = findColour (StyleSheet::surfaceColourId).withMultipliedBrightness (0.5f);
    auto c2 = findColour (StyleSheet::panelColourId).withRotatedHue ((float) getWidth() / 15000.0f);

    // Mouse and focus highlights multiply: with both, the lower frame colour is raised by 1.25 and
    // then by 1.5.
    if (isMouseOverOrDragging (true))
    {
        c1 = c1.withMultipliedBrightness (1.2f);
        c2 = c2.withMultipliedBrightness (1.25f);
    }

    if (hasKeyboardFocus (true))
    {
        c2 = c2.withMultipliedBrightness (1.5f);
        c1 = c1.withMultipliedBrightness (1.4f);
    }

    g.setGradientFill (juce::ColourGradient (c1, 0.0f, 0.0f, c2, 0.0f, (float) getHeight(), false));
    g.drawRect (getLocalBounds(), 2);
}
