#pragma once

#include "ui/CachedArtwork.h"
#include "ui/SyncRepaintComponent.h"
#include "engine/GrooveLatheProc.h"

#include <vector>

/**
    The large view of the current bar's analysis. "Audio" draws the bar's loudness with the hits of
    the six fingerprint slots coloured under it; the other modes keep an image with one column per
    analysed frame and one row per bin, mel band or cepstral coefficient, brought up to date as the
    analysis moves on. A second selector lays one statistic of every frame over it.

    The graph keeps nothing of the engine's: each paint copies what it draws under the frames lock,
    and the selected frame is an index of the grid. On each display blank it compares what it
    would draw with what it drew and repaints only the stretches of the bar that changed (the
    frames analysed since, the hit steps whose colours moved, the play-head line), so a bar of
    silence costs two thin strips a frame.
*/
class FFT_BinsGraph : public SyncRepaintComponent
{
public:
    explicit FFT_BinsGraph (GrooveLatheProc& processor);
    ~FFT_BinsGraph() override;

    /** Item ids of the mode selector. */
    enum Mode { audioMode = 2, fftMagMode = 4, fftPhaseMode = 5, fftChangeMode = 6,
                melMode = 7, melChangeMode = 8, mfccMode = 9, mfccChangeMode = 10 };

    /** Item ids of the statistic selector. */
    enum Statistic { noStatistic = 1, magStatistic, maxStatistic, varStatistic, stdDevStatistic,
                     centroidStatistic, spreadStatistic, meanStandardScoreStatistic,
                     powerCentroidStatistic, powerSpreadStatistic };

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The frame whose span is marked while the transport stands: a frame index, -1 for none. */
    void setSelectedFrame (int frameIndex) noexcept     { selectedFrame = frameIndex; }
    int getSelectedFrame() const noexcept               { return selectedFrame; }

    const juce::Image& getFrameImage() const noexcept   { return frameImage; }

    /** Reads every frame's loudness (the sum of its mel bands above silence, 0 for a frame not
        analysed yet); true while all of it is 0, before anything has been heard. */
    bool gatherLoudness();
    const std::vector<float>& getLoudness() const noexcept   { return loudness; }

    /** How one hit step of the bar looks: the marks drawn over it and the colour stop it adds. */
    struct StepLook
    {
        juce::uint64 marks = 0;
        juce::uint32 colour = 0;
        bool coloured = false;

        bool operator!= (const StepLook& o) const noexcept
        {
            return marks != o.marks || colour != o.colour || coloured != o.coloured;
        }
    };

    /** The fill of the loudness curve along a graph of width w: a stop per hit step of the bar in
        the colours of the slots that hit there; with markers, the steps' marks are drawn there;
        with looks, each step's look is written there. */
    juce::ColourGradient makeHitGradient (float w, int analysisCursor, int numFrames,
                                          juce::Graphics* markers = nullptr, std::vector<StepLook>* looks = nullptr);

    /** The colour of one pixel of a mode's image column, from the value of its row and the
        second value the mode uses; black where the mode draws nothing. */
    static juce::Colour pixelColour (int mode, float value, float secondValue);

    /** A statistic of one record, as the overlay plots it. */
    static float statisticOf (const SpectralStats& stats, int statistic);

    juce::ComboBox modeSelector, statisticSelector;

protected:
    void checkForChanges() override;

private:
    /** What the graph shows at one moment, as far as finding what changed needs it. */
    struct Shown
    {
        juce::uint64 whole = 0;                 // what, when it changes, changes the whole picture
        std::vector<float> loudness;            // "Audio": each frame's loudness
        std::vector<StepLook> steps;            // "Audio": each hit step's marks and colour
        int displayCursor = 0, analysisCursor = 0, listeningDots = -1;
    };

    void observe (Shown&);
    static bool sumLoudness (GrooveLatheProc&, std::vector<float>& into);
    void markColumns (float x0, float x1);
    void markLoudnessChanges();
    void markStepChanges();

    bool isTransportPlaying() const;
    void updateImage (int from, int to, int numFrames);
    bool readColumn (int frameIndex, int mode);
    void drawColumn (int column, int mode);
    void drawLoudness (juce::Graphics&, int analysisCursor);
    void drawStatistics (juce::Graphics&);
    void drawSelectedFrame (juce::Graphics&);

    GrooveLatheProc& processor;
    juce::Image frameImage;
    bool clearedOnce = false;
    int imageCursor = 0;
    int selectedFrame = -1;
    juce::Optional<juce::Point<float>> hoverPosition;

    // What is copied out of the frames for drawing; sized once so copies under the lock do not allocate.
    SpectralFrame columnFrame { 0 }, previousFrame { 0 };
    std::vector<float> columnValues, columnSecond, loudness, statistics;
    int columnBins = 0;

    Shown shown, now;
    bool hasShown = false;
    CachedArtwork overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFT_BinsGraph)
};
