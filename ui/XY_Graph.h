#pragma once

#include "ui/DrawnState.h"
#include "ui/SyncRepaintComponent.h"

class InternalPlugin;
class MidiParam;

/** The cursor dot of the pads: x and y are values 0..1 (y grows upwards); nothing is drawn into an
    area narrower or lower than 10 pixels. */
void drawXYCursor (juce::Graphics& g, juce::Component& area, float x, float y, juce::Colour c);

/**
    The base of the two-dimensional pads: a panel bound to a horizontal and a vertical parameter
    that shows where the pair stands, moves both with one drag and animates how modulation moves
    them. A subclass paints the picture behind the cursor in drawGraph, into the one of two
    off-screen images that is not shown; the canvas child shows the other one with the modulation
    trail and the cursor, repainting from the display's vertical blank when any of it moves.
*/
class XY_Graph : public ColorShiftingComponent
{
public:
    /** Binds the parameters at the two indices of the processor's list when a processor is given
        and neither index is -1; otherwise the owner binds xParam and yParam itself. */
    XY_Graph (InternalPlugin* processor, int xParamIndex, int yParamIndex);
    ~XY_Graph() override;

    /** Renders the picture into the back image: image 1 while drawIndex is false, else image 0. */
    virtual void drawGraph() = 0;

    /** False while disabled or while the processor is switched off; true without both parameters;
        otherwise only while both are in a gesture or active. */
    virtual bool isEditable();
    virtual void drawInfo (juce::Graphics&) {}

    /** Feeds in what drawGraph and drawInfo draw from, beyond the parameters, colours and size
        that the pad itself follows: the canvas repaints when the fingerprint changes. */
    virtual void addPictureState (DrawnState&) {}

    /** What the canvas would show now. */
    juce::uint64 getShownState();

    virtual float xToValue (float x);
    virtual float yToValue (float y);
    virtual float valueToX (float v);
    virtual float valueToY (float v);

    /** The modulation trail, the cursor and the modulated cursor (the canvas calls it). */
    void drawCursorLayer (juce::Graphics& g);

    juce::Image& getBackImage() noexcept                    { return images[drawIndex ? 0 : 1]; }
    juce::Image& getShownImage() noexcept                   { return images[drawIndex ? 1 : 0]; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** Shows the latest picture, the trail and the cursor; takes no clicks. */
    class GraphCanvas : public SyncRepaintComponent
    {
    public:
        explicit GraphCanvas (XY_Graph& pad);
        void paint (juce::Graphics&) override;

        /** One frame as paint draws it, without the on-screen check. */
        void paintFrame (juce::Graphics&);

    private:
        void checkForChanges() override;

        XY_Graph& pad;
        LastDrawnState shownState;
    };

    //==============================================================================
    std::shared_ptr<MySharedData> shared;
    juce::WeakReference<InternalPlugin> processor;
    double lastPaintTime = 0.0;
    float fps = 0.0f;
    bool showCursor = true;
    juce::WeakReference<MidiParam> xParam, yParam, pressParam;
    juce::Image images[2];
    bool drawIndex = false;
    bool drawnOnce = false;
    juce::TextButton infoButton { "i" };
    bool showInfo = true;
    std::unique_ptr<GraphCanvas> canvas;

    static constexpr int maxImageWidth = 1280, maxImageHeight = 720;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};
