#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "framework/MidiMonitor.h"

class MidiParam;

/**
    A small panel for one parameter: a two-thumb slider narrows the parameter's current range
    inside its maximum range, a monitor shows the MIDI the processors received, "learn" adds the
    message picked there as a mapping of the parameter, and the mapping list marks a mapping fine
    or coarse with a click.

    The panel holds its parameter weakly and hides itself when the parameter goes, which closes the
    window that shows it.
*/
class ParameterEditor : public juce::Component,
                        private juce::Timer
{
public:
    explicit ParameterEditor (MidiParam* param);
    ~ParameterEditor() override;

    void resized() override;

    /** Opens a panel for the parameter in a window titled "Parameter" over the opener's window
        (on the desktop when the opener has none); returns the window, null when there is nowhere
        to show it. */
    static juce::Component* openFor (MidiParam* param, juce::Component* opener);

    /** The parameter's mappings, one row each; a click on a row marks it fine or coarse. */
    class MidiMapUI : public juce::Component
    {
    public:
        explicit MidiMapUI (MidiParam* param);
        ~MidiMapUI() override;

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

        /** The mapping a y position picks: rows are drawn 20 pixels high, 22 apart, from y = 2;
            -1 between or below the rows. */
        static int getRowAt (int y);

        static constexpr int firstRowY = 2, rowPitch = 22, rowHeight = 20;

    private:
        juce::WeakReference<MidiParam> param;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapUI)
    };

    /** Adds the monitor's selected message as a mapping when it is a controller or a note. */
    void learnSelected();

    MidiParam* getParam() const;

    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::TextButton learnButton { "learn" };
    MidiMonitor monitor;
    MidiMapUI mapList;

    static constexpr int monitorTimerMs = 100;

private:
    void timerCallback() override;
    void rangeChanged();

    juce::WeakReference<MidiParam> param;
    bool thumbDragged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};
