#pragma once

#include "modulation/AutoModUI.h"
#include "modulation/WaveGenMod.h"
#include "ui/WaveformComboBox.h"
#include "ui/XY_Graph.h"

/**
    The LFO's running wave as an XY pad over "Freq" (across) and "Amp" (up): a drag moves both.
    It shows 100 samples of phase advance per pixel, centred on the generator's current phase, and
    a waveform chooser in its top right corner that fades in while the mouse is over it.
*/
class WaveGeneratorGraph : public XY_Graph,
                           public juce::ChangeListener
{
public:
    explicit WaveGeneratorGraph (WaveGenerator::Ptr generator);
    ~WaveGeneratorGraph() override;

    /** Fills the sample ring (from the value queue when one is given, else from the wave around
        the generator's display phase) and draws it into the back image. */
    void drawGraph() override;

    /** The ring of samples drawGraph would draw now, without the on-screen check. */
    void fillRing();

    /** The path drawGraph draws for the current ring, in pixels of the pad. */
    juce::Path makeWavePath() const;

    /** Draws the current ring as the pad shows it, in the pad's own pixels. */
    void paintWave (juce::Graphics& g);

    /** The wave moves with the generator's phase and changes with its shape and speed, or with
        each value a modulator queues. */
    void addPictureState (DrawnState&) override;

    WaveformComboBox& getChooser() noexcept                 { return chooser; }
    const juce::Array<float>& getRing() const noexcept      { return ring; }
    int getRingCapacity() const noexcept                    { return capacity; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;

    /** Values a modulator queues for the graph instead of the computed wave (none by default). */
    LockFreeQueue* valueQueue = nullptr;

private:
    WaveGenerator::Ptr generator;
    WaveformComboBox chooser { "wave" };
    juce::ComponentAnimator animator;
    juce::Array<float> ring;
    int writeIndex = 0, capacity = 512;
    bool syncing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};

//==============================================================================
/** The LFO panel: the wave graph over "Freq", "Amp", "Skew", "Phase", "Sync" and "Range". */
class WaveGenModUI : public AutoModUI
{
public:
    explicit WaveGenModUI (WaveGenMod& modulator);
    ~WaveGenModUI() override;

    WaveGeneratorGraph& getGraph() noexcept                 { return *graph; }

    void paint (juce::Graphics&) override                   { updateColoursFromParent(); }
    void resized() override;

private:
    std::unique_ptr<WaveGeneratorGraph> graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};
