#pragma once

#include "modulation/AudioMod.h"
#include "modulation/AutoModUI.h"
#include "ui/DrawnState.h"
#include "ui/QM_IconComboBox.h"

/** The audio-rate modulator's panel: the source chooser with its level meter, the controls, the
    attack/release balance ("Shape") as a drag control, and the range of the signal sent out. */
class AudioModUI : public AutoModUI
{
public:
    explicit AudioModUI (AudioMod& modulator);
    ~AudioModUI() override;

    /** "Shape" as a rise-and-fall drawing: drag sideways to move the balance, click its label to
        step through "Punch", "Smooth" and "Bloom". */
    class ShapeControl : public juce::Component,
                         public juce::SettableTooltipClient
    {
    public:
        explicit ShapeControl (AudioMod& modulator);

        /** The anchor name nearest to a "Shape" value (ties go to the lower anchor). */
        static juce::String labelFor (float shape);

        /** The anchor after the one nearest to a value, in the cycle Punch, Smooth, Bloom. */
        static float nextAnchor (float shape);

        /** Where the drawn curve peaks, 0..1, for a "Shape" value. */
        static float peakFor (float shape);

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        AudioMod::Ptr mod;
        float dragStartValue = 0.0f;
        bool dragging = false;
    };

    /** The selected source's level. */
    class InputLevelMeter : public juce::Component, public juce::Timer, public juce::SettableTooltipClient
    {
    public:
        explicit InputLevelMeter (AudioMod& modulator);
        ~InputLevelMeter() override                         { stopTimer(); }

        /** The bar's height fraction for a level, linear in "Log Mode", else over -60..0 dB. */
        static float fractionFor (float level, bool logMode);

        void paint (juce::Graphics&) override;

        /** Repaints when the bar moved. */
        void timerCallback() override;

    private:
        AudioMod::Ptr mod;
        LastDrawnState shownState;
    };

    /** The lowest and highest value of the last block sent to the linked parameters. */
    class OutputRangeIndicator : public juce::Component, public juce::Timer, public juce::SettableTooltipClient
    {
    public:
        explicit OutputRangeIndicator (AudioMod& modulator);
        ~OutputRangeIndicator() override                    { stopTimer(); }

        /** The bar (top, bottom) and the reference line for a height and the last block's range. */
        static juce::Range<float> barFor (float height, float lo, float hi, bool rectified, float& referenceY);

        void paint (juce::Graphics&) override;

        /** Repaints when the bar moved. */
        void timerCallback() override;

    private:
        AudioMod::Ptr mod;
        LastDrawnState shownState;
    };

    QM_IconComboBox& getSourceChooser() noexcept            { return sourceChooser; }
    ShapeControl& getShapeControl() noexcept                { return shapeControl; }

    /** Fills the chooser from the modulator's sources (or the two defaults) and selects its
        source. */
    void refreshSources();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    AudioMod& audioMod;
    ShapeControl shapeControl;
    QM_IconComboBox sourceChooser { "Source" };
    juce::Array<int> sourceIds;
    int selectedSource = -1;
    InputLevelMeter meter;
    OutputRangeIndicator indicator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioModUI)
};
