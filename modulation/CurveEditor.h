#pragma once

#include "ui/SyncRepaintComponent.h"
#include "modulation/Curve.h"

/**
    The point editor of a Curve: draws the curve, its points, the bend handles and the playhead,
    and lets the user add (double click), select (click, shift-click, lasso), move, bend, copy,
    paste and delete points.

    Every change of the points happens under the curve's lock, which the audio thread only ever
    tries; painting tries it too and waits a little between attempts, never for long. It repaints
    when the points, the selection, the playhead or what the mouse shows changed.
*/
class CurveEditor : public SyncRepaintComponent,
                    public juce::ChangeListener,
                    public juce::KeyListener
{
public:
    explicit CurveEditor (Curve* curve);
    ~CurveEditor() override;

    void setCurve (Curve* newCurve);
    Curve* getCurve() const noexcept                        { return curve; }

    //==============================================================================
    float xToScreen (float x) const;
    float yToScreen (float y) const;
    float screenToX (float X) const;
    float screenToY (float Y) const;

    /** The first point within 10 pixels of a screen position (both ways), or null. */
    CurvePoint* getPointAt (juce::Point<float> screen) const;

    /** The index of the first segment (from point i to point i + 1) within 12 pixels of a screen
        position, or -1. */
    int getSegmentAt (juce::Point<float> screen) const;

    const juce::Array<CurvePoint*>& getSelection() const noexcept { return selection; }
    const juce::Array<CurvePoint>& getClipboard() const noexcept  { return clipboard; }
    juce::Point<float> getStoredPressPosition() const noexcept    { return { pressX, pressY }; }
    bool isLassoing() const noexcept                              { return lassoing; }
    juce::Rectangle<float> getLasso() const noexcept              { return lasso; }

    /** Selects exactly the given points of the curve. */
    void setSelection (const juce::Array<CurvePoint*>& points);

    float viewStart = 0.0f, viewEnd = 1.0f;

    //==============================================================================
    /** The drawing of the curve itself, with two empty hooks around it for subclasses. */
    virtual void drawCurve (juce::Graphics&);
    virtual void drawBeforeCurve (juce::Graphics&) {}
    virtual void drawAfterLasso (juce::Graphics&) {}

    /** What a paint now would show; 0 when the points cannot be read this moment. */
    juce::uint64 getShownState() const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    using juce::Component::keyPressed;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

private:
    void checkForChanges() override;
    void pruneSelection();
    void rebuildView()                                      { if (curve != nullptr) curve->rebuild (viewStart, viewEnd); }
    void rebuildAll()                                       { if (curve != nullptr) curve->rebuild (0.0f, 1.0f); }
    void deletePoint (CurvePoint* p);
    void paste();
    void deleteSelection();

    Curve* curve = nullptr;
    juce::Array<CurvePoint*> selection;
    juce::HashMap<CurvePoint*, juce::Point<float>> dragStart { 101 };
    CurvePoint* pressedPoint = nullptr;
    juce::Rectangle<float> lasso;
    juce::Array<CurvePoint> clipboard;
    float pressX = 0.0f, pressY = 0.0f;
    bool lassoing = false;
    LastDrawnState shownState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
