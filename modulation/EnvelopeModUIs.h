#pragma once

#include "modulation/ADSR_GenGraph.h"
#include "modulation/AutoModUI.h"
#include "modulation/EnvFollMod.h"
#include "ui/DrawnState.h"

/** Height of a level in a meter of the envelope panels: -60 dB at the bottom, 0 dB at the top. */
float levelToMeterFraction (float level);

/** The gated envelope's panel: the envelope graph, "A", "D", "S", "R" and the trigger meter that
    shows the input level against the threshold the gate opens at. */
class ADSRModUI : public AutoModUI
{
public:
    explicit ADSRModUI (ADSRMod& modulator);
    ~ADSRModUI() override;

    /** A vertical meter of the input with the gate threshold; dragging it sets the threshold. */
    class TriggerLevel : public juce::Slider,
                         public juce::Timer
    {
    public:
        explicit TriggerLevel (ADSRMod& modulator);
        ~TriggerLevel() override;

        /** The threshold for a position 0..1 of the control: -60 dB at the bottom to 0 dB. */
        static float thresholdForProportion (float proportion);

        void valueChanged() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** Repaints when the input level or the threshold moved. */
        void timerCallback() override;

    private:
        ADSRMod::Ptr mod;
        bool pressed = false;
        LastDrawnState shownState;
    };

    ADSR_GenGraph& getGraph() noexcept                      { return graph; }
    TriggerLevel& getTrigger() noexcept                     { return trigger; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ADSR_GenGraph graph;
    TriggerLevel trigger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRModUI)
};

//==============================================================================
/** The envelope follower's panel: a history of input and output, the decibel range the input is
    mapped from, and "Attack", "Release", "Hold" with the two slopes. */
class EnvFollModUI : public AutoModUI
{
public:
    explicit EnvFollModUI (EnvFollMod& modulator);
    ~EnvFollModUI() override;

    /** A two-value vertical control over -60..0 dB for the follower's range, over a meter of the
        input level. */
    class RangeTrigger : public juce::Slider,
                         public juce::Timer
    {
    public:
        explicit RangeTrigger (EnvFollMod& modulator);
        ~RangeTrigger() override;

        /** The range a pair of values stores: equal values are pulled 1 dB apart. */
        static juce::Range<float> separate (float minimum, float maximum);

        void valueChanged() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** Repaints when the input level or the range moved. */
        void timerCallback() override;

    private:
        EnvFollMod::Ptr mod;
        bool pressed = false;
        LastDrawnState shownState;
    };

    /** A scrolling picture of the mapped input and the follower's output, 2 pixels a repaint.
        Once both have kept still for the picture's width it stops scrolling (it would only
        repeat itself) until either moves. */
    class HistGraph : public SyncRepaintComponent
    {
    public:
        explicit HistGraph (EnvFollMod& modulator);

        /** Moves the picture on by one step with the values read now. */
        void advance();
        const juce::Image& getImage() const noexcept        { return image; }

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        void checkForChanges() override;

        EnvFollMod::Ptr mod;
        juce::Image image;
        float previousInput = 0.0f, previousOutput = 0.0f;
        float seenInput = -1.0f, seenOutput = -1.0f;
        int stillTicks = 0;
    };

    RangeTrigger& getRange() noexcept                       { return range; }
    HistGraph& getHistory() noexcept                        { return history; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    HistGraph history;
    RangeTrigger range;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollModUI)
};
