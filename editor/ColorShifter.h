#pragma once

#include "ui/ColorShiftingComponent.h"

/** The pop-up colour editor of the main menu's "Colors" entry: three sliders (hue, saturation,
    brightness) that reseed the process's look-and-feel as they move, so every open editor takes
    the new palette at once. It closes itself once neither it nor a child has the keyboard focus. */
class ColorShifter : public ColorShiftingComponent,
                     private juce::Slider::Listener,
                     private juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    explicit ColorShifter (juce::Colour seed);
    ~ColorShifter() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDrag (const juce::MouseEvent&) override;

    /** The colour the three sliders make (alpha 1). */
    juce::Colour getChosenColour() const;

    juce::Slider hueSlider, saturationSlider, brightnessSlider;

private:
    void sliderValueChanged (juce::Slider*) override     { applyColour(); }
    void timerCallback() override;
    void applyColour();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
