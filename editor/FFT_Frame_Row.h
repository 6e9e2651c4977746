#pragma once

#include "ui/ColorShiftingComponent.h"
#include "engine/GrooveLatheProc.h"

#include <vector>

/**
    One analysis frame in detail: a curve of one of its arrays, its statistics as markers and a
    line of figures, the fingerprint grid of its mel cepstrum, and the slots that hit at its place
    in the bar. It draws its own copy of the frame, so nothing it shows changes under it.
*/
class FFT_Frame_Row : public ColorShiftingComponent,
                      private juce::Timer
{
public:
    explicit FFT_Frame_Row (GrooveLatheProc& processor);
    ~FFT_Frame_Row() override;

    /** Item ids of the view selector. */
    enum View { inputView = 2, fftMagView = 4, fftChangeView = 6, melView = 7, melChangeView = 8,
                mfccView = 9, mfccChangeView = 10 };

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Copies frame index of the grid into the row; false (the row unchanged) for no such frame. */
    bool showFrame (int frameIndex);

    /** Copies a slot's fingerprint frame into the row. */
    bool showSlotFingerprint (int slotIndex);

    /** The array the selected view draws, with its statistics record (null for none). */
    const std::vector<float>& getViewArray (const SpectralStats** stats = nullptr);

    /** The element under a mouse x, -1 when the mouse is not over the row. */
    int getHoveredElement();

    /** "FRAME STATS: ..." for a statistics record (null: the figures of nothing). */
    static juce::String figuresText (const SpectralStats* stats);

    /** "m: " and the slots that hit at the frame's place in the bar. */
    juce::String hitText() const;

    using juce::Timer::startTimer;
    using juce::Timer::stopTimer;

    SpectralFrame frame { 1024 };
    juce::ComboBox viewSelector { "graph" };

private:
    void timerCallback() override     { repaint(); }
    void drawMarkers (juce::Graphics&, const SpectralStats&, int n);
    void drawFingerprintGrid (juce::Graphics&, int n);

    GrooveLatheProc& processor;
    std::vector<float> viewArray;
    juce::Optional<float> hoverX;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFT_Frame_Row)
};
