#pragma once

#include "ui/CachedArtwork.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnState.h"
#include "ui/SharedTicker.h"
#include "engine/GrooveLatheProc.h"

#include <functional>
#include <vector>

/**
    The animated chart of the analysed frames' mel-band change and of the fingerprint slots'
    detection settings. While the transport plays, each new frame is drawn at the bottom of an
    image whose older content drifts up and fades (as smoke, or as bars); while it stands, the
    selected slot's fingerprint or the chosen frame settles there. The thresholds mode draws both
    detection quantities of every frame of the bar against the thresholds, which are dragged.

    The handle under the chart shows and edits the selected slot's scan range (kept within the
    band range), or marks a free band range to teach a slot from.

    Once the picture has settled (a tick leaves it as it was and has nothing new to draw) the
    graph stops drawing and repainting until something new arrives; while it is hidden it is not
    ticked at all. The 33 ms tick comes from a timer shared with every view of that period.
*/
class SmokeGraph : public ColorShiftingComponent
{
public:
    explicit SmokeGraph (GrooveLatheProc& processor);
    ~SmokeGraph() override;

    enum Mode { smokeMode = 0, barsMode = 1, thresholdsMode = 2 };

    /** The scan-range handle: its x and width are also the graph's free band range. */
    class CentroidAdjust : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
    };

    /** The 33 ms tick: lays out the handle and buttons, then adds to the chart and repaints it
        when the picture changed. */
    void timerCallback();

    /** True while the picture stands still: the chart is neither drawn nor repainted. */
    bool isSettled() const noexcept                     { return settledTicks >= ticksToSettle(); }

    /** Called when the tick drops the selected frame because the transport plays (the page's
        title names that frame). */
    std::function<void()> onSelectedFrameCleared;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;

    /** The frame shown while the transport stands: a frame index, -1 for none. */
    void setSelectedFrame (int frameIndex) noexcept     { selectedFrame = frameIndex; }
    int getSelectedFrame() const noexcept               { return selectedFrame; }

    /** The next frame the chart will draw. */
    int getFrameCursor() const noexcept                 { return frameCursor; }

    const juce::Image& getChartImage() const noexcept   { return image; }

    /** The menu of the slots a frame can be taught to; its choice goes to sendToFingerprint. */
    void showSendToFingerprintMenu();

    /** Teaches slot (menuResult - 1) the selected frame over the free band range, and selects it;
        nothing for a dismissed menu (0 or less). */
    void sendToFingerprint (int menuResult);

    /** Rebuilds the first slot's fingerprint with its current scan range and selects it. */
    void refreshFirstFingerprint();

    int mode = barsMode;
    bool chartFlag = false;                 // the smoke chart was chosen last with the toggle

    CentroidAdjust centroidAdjust;
    juce::DrawableButton menuButton { "Chart", juce::DrawableButton::ImageFitted };
    juce::DrawableButton refreshButton { "Refresh", juce::DrawableButton::ImageFitted };
    juce::DrawableButton testButton { "Test", juce::DrawableButton::ImageFitted };
    juce::DrawableButton chartToggle { "Chart", juce::DrawableButton::ImageFitted };

private:
    bool isTransportPlaying() const;
    void layOut (bool playing, int selected, FingerprintSlot* slot);
    bool drawChart (bool playing, int selected, juce::Colour c);
    bool hasNewBandsToDraw();
    int ticksToSettle() const noexcept                  { return mode == smokeMode ? 10 : 1; }
    juce::uint64 chartInputs (bool playing, int selected, juce::Colour c) const;
    void composeDisplay (const juce::Image& backgroundImage, const juce::Image& lightingImage);
    void repaintScanLabel();
    void drawBands (juce::Graphics&, const std::vector<float>& values, juce::Colour c);
    void drawThresholds (juce::Graphics&, int selected, juce::Colour c);
    void drawDetectionCurve (juce::Graphics&, const std::vector<float>& values, juce::Range<float> range,
                             float threshold, juce::Rectangle<float> area, juce::Colour c, float hueShift);
    MidiParam* thresholdParam (bool variance) const;

    GrooveLatheProc& processor;
    juce::Image image { juce::Image::ARGB, 500, 100, true };
    juce::Image before, faded;              // the chart before this tick, and after its fade
    std::vector<int> sampleMaps[4];         // where the drift samples each column and row
    std::vector<juce::uint32> sampleRows[2];    // source rows the drift resampled across
    int settledTicks = 0;                   // ticks in a row that changed nothing
    LastDrawnState lastInputs;
    bool wasHidden = false;
    int scanDots = -1;
    CachedArtwork background, lighting;
    juce::Image display;                    // background, chart and lighting blended, as shown
    juce::uint64 displayKey = 0;
    int chartVersion = 0;                   // counts the chart's changes
    std::vector<juce::uint32> composedRow;
    juce::SharedResourcePointer<SharedTickerOf<33>> ticks;
    int frameCursor = 0;
    int selectedFrame = -1;
    juce::ColourGradient bandGradient;
    juce::Random random;

    // The press a drag continues from: fractions of the graph, -1 where nothing is dragged.
    float pressCentre = -1.0f, pressWidth = -1.0f, pressMagnitude = -1.0f, pressVariance = -1.0f;
    MidiParam* draggedParam = nullptr;

    GrooveLatheProc::SlotView slotView;
    std::vector<float> bands, magnitudes, variances;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SmokeGraph)
};
