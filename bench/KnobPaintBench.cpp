// Prints what painting a parameter slider costs on the message thread: the first knob of the
// process (which turns the body into its 128 shared frames), repaints at a steady value, repaints
// while the value moves (a new body frame and pointer light each time), and a bar for comparison.
// Usage: KnobPaintBench [paints per measurement]

#include "BenchHome.h"
#include "framework/MidiParam.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"
#include <iostream>

namespace
{
    double microsecondsPerPaint (QM_Slider& slider, MidiParam& p, int paints, bool moveValue)
    {
        juce::Image image (juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true);
        juce::Graphics g (image);
        const auto start = juce::Time::getHighResolutionTicks();

        for (int i = 0; i < paints; ++i)
        {
            if (moveValue)
                p.setNormalisedValue ((float) (i % 100) / 99.0f, false);

            slider.paintEntireComponent (g, false);
        }

        const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        return seconds * 1.0e6 / paints;
    }
}

int main (int argc, char** argv)
{
    const BenchHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int paints = argc > 1 ? juce::jmax (10, juce::String (argv[1]).getIntValue()) : 2000;

    StyleSheet style;
    juce::LookAndFeel::setDefaultLookAndFeel (&style);

    {
        MidiParam p ("Level", juce::NormalisableRange<float> (0.0f, 1.0f));
        QM_Slider first (&p);
        first.setSize (60, 60);
        std::cout << "first knob of the process (artwork and 128 frames): "
                  << juce::String (microsecondsPerPaint (first, p, 1, false) / 1000.0, 2) << " ms\n\n";

        std::cout << "shape        size      steady us/paint  moving us/paint\n";

        for (const auto& [w, h, shape] : { std::make_tuple (40, 40, "knob"), std::make_tuple (60, 60, "knob"),
                                           std::make_tuple (100, 100, "knob"), std::make_tuple (160, 28, "bar") })
        {
            QM_Slider slider (&p);
            slider.setSize (w, h);
            microsecondsPerPaint (slider, p, 1, false);   // a new slider's own layers

            const double steady = microsecondsPerPaint (slider, p, paints, false);
            const double moving = microsecondsPerPaint (slider, p, paints, true);

            std::cout << juce::String (shape).paddedRight (' ', 13)
                      << (juce::String (w) + "x" + juce::String (h)).paddedRight (' ', 10)
                      << juce::String (steady, 1).paddedRight (' ', 17)
                      << juce::String (moving, 1) << "\n";
        }
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
