#pragma once

#include "ui/QM_IconComboBox.h"
#include "modulation/WaveGenerator.h"

#include <array>
#include <atomic>

/**
    The algorithm chooser of a wave generator: an icon chooser whose entries draw the generator's
    waveforms as they currently sound, redrawn while its skew, overtone depth or tone offset move.
    Entry i is algorithm i: five previews (sine, two ramps, triangle, square) and the noise icon.

    It keeps the renderer busy with all six algorithms so that previews and generator find their
    tables. While the generator sounds, previews are drawn on a worker thread, one at a time.
*/
class WaveformComboBox : public QM_IconComboBox,
                         public juce::Timer,
                         public juce::ChangeListener,
                         public juce::AsyncUpdater
{
public:
    explicit WaveformComboBox (const juce::String& name);
    ~WaveformComboBox() override;

    /** Shows another generator: queues the six renders and draws its previews at once. */
    void setWaveGenerator (WaveGenerator::Ptr generator);
    WaveGenerator* getWaveGenerator() const noexcept        { return generator.get(); }

    /** Draws the five previews for a width (0: the chooser's own) and rebuilds the entries. */
    void renderPreviews (int width);

    /** Replaces every entry with the current previews and the noise icon. */
    void rebuildItems();

    /** The five preview paths of a generator for a size, centred on y = 0 with up positive;
        empty paths without a generator or for an empty size. */
    static std::array<juce::Path, 5> renderPreviewPaths (WaveGenerator* generator, int width, int height);

    /** A nearly flat preview (less than 0.1 high) gets a short centred upright so that scaling it
        to the chooser keeps it a line instead of magnifying its ripples. */
    static void keepFlatPreviewFlat (juce::Path& path);

    /** Samples a preview uses for a width: 64, or twice the width when that is more. */
    static int previewSampleCount (int width) noexcept       { return 2 * width <= 64 ? 64 : 2 * width; }

    const std::array<juce::Path, 5>& getPreviewPaths() const noexcept { return previewPaths; }
    bool isPreviewBusy() const noexcept                      { return previewBusy.load(); }

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleAsyncUpdate() override                        { rebuildItems(); }
    void resized() override;
    void paint (juce::Graphics&) override;

    static constexpr int timerMs = 33;

    float cachedOvertoneDepth = 50.0f, cachedSkew = 0.0f, cachedToneOffset = 0.0f;
    int settleTicks = 0;

private:
    void queueAllAlgorithms();
    void startPreviewWorker();
    juce::Path getEntryPath (int index) const;

    WaveGenerator::Ptr generator;
    std::shared_ptr<WavetableManager> manager;
    std::array<juce::Path, 5> previewPaths;
    std::atomic<bool> previewBusy { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveformComboBox)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};
