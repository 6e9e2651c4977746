#pragma once

#include "ui/SyncRepaintComponent.h"
#include "modulation/ADSRMod.h"

class QM_Slider;

/**
    The shape of an ADSR envelope with the point it is at. Dragging up or down over a part of the
    envelope bends the attack, decay or release curve, or moves the sustain level. It repaints
    when the shape, the envelope's position or the hovered part changes.
*/
class ADSR_GenGraph : public SyncRepaintComponent,
                      public juce::ChangeListener
{
public:
    explicit ADSR_GenGraph (ADSRMod* modulator);
    ~ADSR_GenGraph() override;

    void setMod (ADSRMod* modulator);
    ADSRMod* getMod() const noexcept                        { return mod.get(); }

    enum Segment { none = 0, attackSegment, decaySegment, sustainSegment, releaseSegment };

    /** The envelope's parts as fractions of the width, and the values they were made from. */
    struct Shape
    {
        float attack = 0.0f, decay = 0.0f, sustain = 0.0f, release = 0.0f;   // widths, 0..1
        float total = 0.0f;
        float sustainY = 0.0f;
        float attackValue = 0.0f, decayValue = 0.0f, releaseValue = 0.0f;
        float attackSlope = 0.5f, decaySlope = 0.5f, releaseSlope = 0.5f;
    };

    /** The shape from the modulator's parameters for a graph of that height. */
    static Shape computeShape (const ADSRMod& mod, float height);

    /** The envelope path in a width by height area (before fitting). */
    static juce::Path makePath (const Shape& shape, float width, float height);

    /** The part of the envelope under a horizontal position, or the last one for positions
        past the end. */
    Segment segmentAt (float x) const;

    int getHoveredSegment() const noexcept                  { return hovered; }
    const Shape& getShape();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** What a paint now would show: the shape, where the envelope is and the hovered part. */
    juce::uint64 getShownState() const;

private:
    void checkForChanges() override;
    void recompute();
    juce::AffineTransform getFit() const;

    juce::Path envelopePath, fittedPath;
    bool dirty = true;
    Shape shape;
    int hovered = none, lastDrawnHovered = none;
    ADSRMod::Ptr mod;
    float startAttackSlope = 0.0f, startDecaySlope = 0.0f, startSustain = 0.0f, startReleaseSlope = 0.0f;
    LastDrawnState shownState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_GenGraph)
};

//==============================================================================
/** The compact "Envelope" editor: the envelope graph over four controls "A", "D", "S", "R". The
    sample players attach their amplitude envelope to it with setMod. */
class ADSR_ControlUI : public ColorShiftingComponent,
                       public juce::ChangeListener
{
public:
    explicit ADSR_ControlUI (ADSRMod* modulator);
    ~ADSR_ControlUI() override;

    /** Shows and edits another envelope: the graph follows it and the four controls move its
        Attack, Decay, Sustain and Release. */
    void setMod (ADSRMod* modulator);
    ADSRMod* getMod() const noexcept                        { return mod.get(); }

    ADSR_GenGraph& getGraph() noexcept                      { return graph; }
    QM_Slider* getSlider (int index) const                  { return sliders[index]; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void paint (juce::Graphics&) override                   { updateColoursFromParent(); }
    void resized() override;

private:
    juce::OwnedArray<QM_Slider> sliders;
    ADSR_GenGraph graph;
    ADSRMod::Ptr mod;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_ControlUI)
};
