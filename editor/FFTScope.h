#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ui/SyncRepaintComponent.h"

class FFTProcessor;

/**
    The renderer of a spectrum scope: a thread ("FFT_Render_Thread") that polls an analyser,
    draws each new spectrum into an image with fading, drifting trails at half the component's
    size, and publishes finished frames through a pair of display images.

    The message thread never touches what the render thread works with: prepareImages only hands
    over the wanted size, and the thread remakes its images, bands and hold values at the start of
    its next pass. imageLock guards only the display images, their traces and the swap of front,
    which draw reads.
*/
class FFTGraphView : public juce::Thread
{
public:
    /** Starts the render thread on the next turn of the message loop (when startRendering is
        true and the view still exists then). */
    explicit FFTGraphView (FFTProcessor* analyser, bool startRendering = true);
    ~FFTGraphView() override;

    /** Hands the component's size to the renderer (message thread). */
    void prepareImages (int width, int height);

    /** Draws the newest published frame scaled to the component's size (message thread). */
    void draw (juce::Graphics& g);

    void run() override;

    /** One pass of the render loop; false when it was skipped (too small, no new samples). */
    bool renderPass();

    /** What a size asks of the renderer: half of it, held to 20..1024 per side, and the band
        count, the render width held to 128..512. */
    struct RenderSize { int width, height, bands; };
    static RenderSize renderSizeFor (int width, int height);

    /** The peak hold of one band. */
    static float holdValue (float held, float current, bool differenceMode);

    int getRenderWidth() const noexcept                     { return renderWidth.load(); }
    int getRenderHeight() const noexcept                    { return renderHeight.load(); }

    /** The size the render thread works at (0 x 0 until its first pass after a resize). */
    juce::Rectangle<int> getWorkImageBounds() const         { return { appliedWidth.load(), appliedHeight.load() }; }
    int getNumBands() const noexcept                        { return numBands.load(); }

    /** Counts the frames published so far: the scope repaints when it moves on. */
    juce::uint32 getNumPublishedFrames() const noexcept     { return publishedFrames.load(); }
    float getLevel() const noexcept                         { return level.load(); }
    bool isActive() const noexcept                          { return active.load(); }

    /** The peak-hold values; only while the render thread is not running. */
    const std::vector<float>& getHoldValues() const noexcept { return hold; }

    /** The render thread's trail image; only while the render thread is not running. */
    const juce::Image& getWorkImage() const noexcept        { return workImage; }

    //==============================================================================
    /** The options panel (length, type and colouring of the scope). */
    class GraphOptions : public ColorShiftingComponent
    {
    public:
        explicit GraphOptions (FFTProcessor* analyser);

        void updateButtons();
        void paint (juce::Graphics&) override;
        void resized() override;

        FFTProcessor* analyser;
        std::function<void (int type, int colouring)> onChange;
        int type = 0, colouring = 0, length = 0;
        juce::OwnedArray<juce::TextButton> lengthButtons, typeButtons;
        juce::OwnedArray<juce::DrawableButton> colourButtons;

        static constexpr float lengthMs[] = { 50.0f, 100.0f, 250.0f };

    private:
        void choose (int row, int choice);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphOptions)
    };

    //==============================================================================
    FFTProcessor* analyser;
    const float maxLevel = 100.0f;
    const float trailAlpha = 0.9f;
    std::atomic<bool> differenceMode { false };
    const float differenceMin = -24.0f, differenceMax = 24.0f;
    static constexpr float spectrumLift = 6.0f;
    std::unique_ptr<GraphOptions> options;
    std::atomic<int> front { 0 };
    juce::CriticalSection imageLock;

    static juce::ColourGradient makeTraceGradient (float endX);

private:
    void applyWantedSize();
    void buildTrace (juce::Path& trace, int w, int h) const;

    // Render thread only.
    std::vector<float> bins, hold, current;
    juce::Image workImage;
    juce::ColourGradient renderGradient;

    // Published under imageLock.
    juce::Image displayImages[2];
    juce::Path traces[2];
    juce::Rectangle<int> traceArea[2];
    juce::ColourGradient displayGradient;

    std::atomic<float> level { 0.0f };
    std::atomic<bool> quit { false }, active { false };
    std::atomic<int> requestedWidth { 300 }, requestedHeight { 300 };
    std::atomic<int> renderWidth { 150 }, renderHeight { 150 };
    std::atomic<int> numBands { 0 };
    std::atomic<int> appliedWidth { 0 }, appliedHeight { 0 };
    std::atomic<int> wantedSize { 0 };           // bumped by prepareImages
    std::atomic<juce::uint32> publishedFrames { 0 };
    int appliedSize = 0;                         // what the render thread has applied

    JUCE_DECLARE_WEAK_REFERENCEABLE (FFTGraphView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTGraphView)
};

/** A spectrum scope: shows the newest frame of its renderer over a dark wash and sizes the
    renderer with itself. It repaints when the renderer has published a new frame, so it stands
    still while no sound reaches the analyser. */
class FFTScope : public SyncRepaintComponent
{
public:
    explicit FFTScope (FFTProcessor* analyser, bool startRendering = true);
    ~FFTScope() override;

    FFTGraphView& getView() noexcept                        { return view; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void checkForChanges() override;

    FFTGraphView view;
    LastDrawnState shownState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTScope)
};
