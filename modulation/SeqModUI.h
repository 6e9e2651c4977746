#pragma once

#include "modulation/AutoModUI.h"
#include "modulation/SeqMod.h"
#include "ui/SyncRepaintComponent.h"

/** The sequence modulator's panel: the step graph the user draws into, eight controls and a
    button that clears every step. */
class SeqModUI : public AutoModUI
{
public:
    explicit SeqModUI (SeqMod& modulator);
    ~SeqModUI() override;

    /** The table as a filled graph with the play position; a press or drag writes the step under
        the mouse. It repaints when the steps or the play position moved. */
    class ModGraph : public SyncRepaintComponent,
                     public juce::Timer
    {
    public:
        explicit ModGraph (SeqMod& modulator);
        ~ModGraph() override;

        /** Writes the value under a position of the graph into the step there. */
        void drawAt (juce::Point<float> position);

        /** The graph's outline: one point every 2 pixels, spanning -1..1 whatever the values. */
        juce::Path makePath() const;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** Looks for changes of the steps or the play position, as the display blank does. */
        void timerCallback() override                       { checkForChanges(); }

        /** What a paint now would show: the steps, the play position and the colours. */
        juce::uint64 getShownState() const;

    private:
        void checkForChanges() override;

        SeqMod::Ptr mod;
        LastDrawnState shownState;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModGraph)
    };

    ModGraph& getGraph() noexcept                           { return graph; }
    juce::TextButton& getClearButton() noexcept             { return clearButton; }

    void paint (juce::Graphics&) override                   { updateColoursFromParent(); }
    void resized() override;

private:
    SeqMod& seqMod;
    ModGraph graph;
    juce::TextButton clearButton { "X" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqModUI)
};
