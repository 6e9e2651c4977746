/*
 * Draws an ADSR envelope with a marker at its present position, and sets it above four sliders.
 * The parameters are the source: computeShape turns them into stage widths, makePath into curves,
 * and getFit insets the result. A drag writes to the parameters and paint reads them back. As they
 * can also move unannounced, checkForChanges compares a digest of what paint would show. Graph and
 * panel both hold a counted reference to the modulator and listen to it, so each deregisters when
 * the modulator is swapped or it is destroyed itself.
 */
#include "modulation/ADSR_GenGraph.h"
#include "ui/DrawnState.h"
#include "modulation/AutoModUI.h"
#include "framework/MidiParam.h"
#include "ui/DrawingHelpers.h"
#include "ui/PanelDrawing.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

namespace
{
    // Evaluates the same quadratic that makePath hands to quadraticTo, so the marker sits on the
    // drawn line. The callers put c halfway between a and b horizontally, which makes x advance
    // evenly with t: from 0 to A with c at A / 2, t = 0.25 gives x = A / 4.
    juce::Point<float> onQuadratic (juce::Point<float> a, juce::Point<float> c, juce::Point<float> b, float t)
    {
        const float u = 1.0f - t;
        return a * (u * u) + c * (2.0f * t * u) + b * (t * t);
    }
}

ADSR_GenGraph::ADSR_GenGraph (ADSRMod* modulator)
{
    setName ("Envelope");
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setSize (150, 200);
    setComponentEffect (&edgeFade);
    ensureSharedEdgeMask();
    // Going through setMod registers the listener too; a null modulator equals the still empty
    // pointer and returns at once.
    setMod (modulator);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    // The modulator is reference counted and may outlive the graph; left registered, it would call
    // a destroyed listener.
    if (mod != nullptr)
        mod->removeChangeListener (this);
}

void ADSR_GenGraph::setMod (ADSRMod* modulator)
{
    if (modulator == mod.get())
        return;

    // Must come before the assignment, which may release the last reference to the old modulator.
    if (mod != nullptr)
        mod->removeChangeListener (this);

    mod = modulator;

    if (mod != nullptr)
        mod->addChangeListener (this);

    dirty = true;
    repaint();
}

void ADSR_GenGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    dirty = true;
    repaint();
}

//==============================================================================
ADSR_GenGraph::Shape ADSR_GenGraph::computeShape (const ADSRMod& m, float a)
{
    // Widths are shares of the summed stage times. With decay on, sustain has no length of its own
    // and gets a fixed 0.2, leaving 0.8 to share: attack 100, decay 200 and release 100 become
    // 0.2, 0.4 and 0.2.
    Shape s;
    s.attackValue = m.getAttackParam()->getCurrentValue();
    s.decayValue = m.getDecayParam()->getCurrentValue();
    s.releaseValue = m.getReleaseParam()->getCurrentValue();
    s.attackSlope = m.getAttackSlopeParam()->getNormalisedValue();
    s.decaySlope = m.getDecaySlopeParam()->getNormalisedValue();
    s.releaseSlope = m.getReleaseSlopeParam()->getNormalisedValue();
    const float sustain = m.getSustainParam()->getNormalisedValue();

    s.total = s.attackValue + s.releaseValue;
    // Measured down from the top, as y grows downwards: a sustain of 0.25 at height 200 lies at
    // 150.
    s.sustainY = (1.0f - sustain) * a;

    if (m.decayEnabled)
    {
        s.total += s.decayValue;
        s.sustain = 0.2f;

        // With a total of 0 the timed widths keep their initial 0 instead of dividing by zero, and
        // paint stops on that total.
        if (s.total > 0.0f)
        {
            s.attack = s.attackValue * 0.8f / s.total;
            s.decay = s.decayValue * 0.8f / s.total;
            s.release = s.releaseValue * 0.8f / s.total;
        }
    }
    else
    {
        // Without decay the release falls from the peak. Decay and sustain keep width 0, so
        // makePath collapses both onto the point where the attack ends.
        s.sustainY = 0.0f;

        if (s.total > 0.0f)
        {
            s.attack = s.attackValue / s.total;
            s.release = s.releaseValue / s.total;
        }
    }

    return s;
}

// Works in unfitted coordinates with the peak at y = 0 and silence at y = a. A slope of 0.5 puts a
// control point midway between its end points, which gives a straight line; other values bend the
// curve towards the upper or lower end.
juce::Path ADSR_GenGraph::makePath (const Shape& s, float w, float a)
{
    juce::Path p;
    const float A = s.attack, D = s.decay, S = s.sustain;

    p.startNewSubPath (0.0f, a);
    p.quadraticTo (A * w / 2.0f, a * s.attackSlope, A * w, 0.0f);
    p.quadraticTo ((A * w + (A + D) * w) / 2.0f, s.sustainY * s.decaySlope, (A + D) * w, s.sustainY);
    p.lineTo ((A + D + S) * w, s.sustainY);
    // Ends at w itself and not at the sum of the widths, so rounding cannot leave the curve short
    // of the right edge.
    p.quadraticTo (((A + D + S) * w + w) / 2.0f, (a - s.sustainY) * s.releaseSlope + s.sustainY, w, a);
    return p;
}

juce::AffineTransform ADSR_GenGraph::getFit() const
{
    // The axes scale independently: at 150 by 200 the curve fills x from 4 to 146 and y from 8 to
    // 192. The lower limits of 1 keep the scale finite for an empty or tiny component.
    const float w = (float) getWidth(), h = (float) getHeight();
    return juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
               .getTransformToFit ({ 0.0f, 0.0f, juce::jmax (1.0f, w), juce::jmax (1.0f, h) },
                                   { 4.0f, 8.0f, juce::jmax (1.0f, w - 8.0f), juce::jmax (1.0f, h - 16.0f) });
}

void ADSR_GenGraph::recompute()
{
    if (mod == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    shape = computeShape (*mod, h);
    envelopePath = makePath (shape, w, h);
    fittedPath = envelopePath;
    fittedPath.applyTransform (getFit());
    dirty = false;
}

const ADSR_GenGraph::Shape& ADSR_GenGraph::getShape()
{
    if (dirty)
        recompute();

    return shape;
}

// Reads the cached shape without refreshing it, so callers bring it up to date first. With widths
// 0.2, 0.4, 0.2, 0.2 over 150 pixels the bounds are 30, 90, 120 and 150, and x = 100 is in the
// sustain.
ADSR_GenGraph::Segment ADSR_GenGraph::segmentAt (float x) const
{
    const float w = (float) getWidth();

    if (x <= w * shape.attack)                                                   return attackSegment;
    if (x <= w * (shape.attack + shape.decay))                                   return decaySegment;
    if (x <= w * (shape.attack + shape.decay + shape.sustain))                   return sustainSegment;
    if (x <= w * (shape.attack + shape.decay + shape.sustain + shape.release))   return releaseSegment;

    // Reached past the right edge, and also just inside it when the fractions round to a little
    // less than 1 or the total is 0.
    return (Segment) hovered;
}

//==============================================================================
void ADSR_GenGraph::mouseMove (const juce::MouseEvent& e)
{
    // Called for its side effect: it refreshes a dirty shape before segmentAt reads it.
    getShape();
    const int now = segmentAt (e.position.x);

    if (now != hovered)
    {
        hovered = now;
        repaint();
    }
}

void ADSR_GenGraph::mouseDown (const juce::MouseEvent& e)
{
    if (mod == nullptr)
        return;

    // Picks the part under the press. mouseDrag does not choose again, so a drag stays with that
    // part even when the pointer crosses into another.
    mouseMove (e);
    startAttackSlope = mod->getAttackSlopeParam()->getNormalisedValue();
    startDecaySlope = mod->getDecaySlopeParam()->getNormalisedValue();
    startSustain = mod->getSustainParam()->getNormalisedValue();
    startReleaseSlope = mod->getReleaseSlopeParam()->getNormalisedValue();
}

void ADSR_GenGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (mod == nullptr)
        return;

    // A hundred pixels cover the full range, counted from the press and not from the last event.
    // Downwards is positive: 30 pixels down take a slope from 0.5 to 0.8, but a sustain from 0.6
    // to 0.3, because the level has to follow the pointer.
    const float c = (float) e.getDistanceFromDragStartY() / 100.0f;

    switch (hovered)
    {
        case attackSegment:  mod->getAttackSlopeParam()->setNormalisedValue (juce::jlimit (0.0f, 1.0f, startAttackSlope + c), true); break;
        case decaySegment:   mod->getDecaySlopeParam()->setNormalisedValue (juce::jlimit (0.0f, 1.0f, startDecaySlope + c), true); break;
        case sustainSegment: mod->getSustainParam()->setNormalisedValue (juce::jlimit (0.0f, 1.0f, startSustain - c), true); break;
        case releaseSegment: mod->getReleaseSlopeParam()->setNormalisedValue (juce::jlimit (0.0f, 1.0f, startReleaseSlope + c), true); break;
        default: break;
    }

    dirty = true;
    repaint();
}

juce::uint64 ADSR_GenGraph::getShownState() const
{
    DrawnState state;
    state.add (getWidth()).add (getHeight()).add (mod != nullptr).add (hovered).add (isMouseOver() || isMouseButtonDown())
         .add (findColour (StyleSheet::accentColourId)).add (findColour (StyleSheet::mainTextColourId));

    if (mod == nullptr)
        return state.get();

    // Computed afresh, since the cached shape may be older than the parameters and this method is
    // const.
    const auto s = computeShape (*mod, (float) getHeight());
    state.add (s.attack).add (s.decay).add (s.sustain).add (s.release).add (s.total).add (s.sustainY)
         .add (s.attackSlope).add (s.decaySlope).add (s.releaseSlope).add (mod->decayEnabled.load());

    if (const auto current = mod->getCurrentState())
    {
        // The marker moves along the stage; its size follows the level, in quarter pixels.
        const int stage = current->shown.stage.load (std::memory_order_relaxed);
        state.add (stage);

        // Sustain and idle leave the position out, so a held note causes no repaints. The factor
        // 28 is the 7 pixels paint gives the level, times four.
        if (stage == ADSRMod::attack || stage == ADSRMod::decay || stage == ADSRMod::release)
            state.add (current->shown.position.load (std::memory_order_relaxed))
                 .add (mod->attackMs.load()).add (mod->decayMs.load()).add (mod->releaseMs.load())
                 .add (juce::roundToInt (mod->getCurrentLevel() * 28.0f));
    }

    return state.get();
}

void ADSR_GenGraph::checkForChanges()
{
    // What paint comes to depend on belongs in getShownState too, otherwise a change in it stays
    // undrawn until something else changes.
    if (shownState.changeTo (getShownState()))
        markChanged();
}

void ADSR_GenGraph::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    if (mod == nullptr)
        return;

    // The parameters move without telling the graph (host automation, the controls): read them anew.
    recompute();

    if (shape.total == 0.0f)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    fillGraphPath (g, *this, fittedPath, 0.9f * h);

    // Where the envelope is, as the thread running it last showed it.
    const auto state = mod->getCurrentState();
    const auto fit = getFit();
    const auto accent = findColour (StyleSheet::accentColourId);

    if (state != nullptr)
    {
        const float A = shape.attack * w, D = shape.decay * w, S = shape.sustain * w;
        // Position and stage are separate relaxed loads and may stem from different moments, so
        // the fractions below are clamped to 0..1. The floor of 0.001 avoids dividing by a stage
        // length of 0. A position of 250 in an attack of 1000 gives t = 0.25.
        const float p = state->shown.position.load (std::memory_order_relaxed);
        juce::Point<float> at;
        bool mark = true;

        switch (state->shown.stage.load (std::memory_order_relaxed))
        {
            case ADSRMod::attack:
                at = onQuadratic ({ 0.0f, h }, { A / 2.0f, h * shape.attackSlope }, { A, 0.0f },
                                  juce::jlimit (0.0f, 1.0f, p / juce::jmax (0.001f, mod->attackMs.load())));
                break;

            case ADSRMod::decay:
                at = onQuadratic ({ A, 0.0f }, { (A + A + D) / 2.0f, shape.sustainY * shape.decaySlope }, { A + D, shape.sustainY },
                                  juce::jlimit (0.0f, 1.0f, p / juce::jmax (0.001f, mod->decayMs.load())));
                break;

            case ADSRMod::release:
                at = onQuadratic ({ A + D + S, shape.sustainY }, { (A + D + S + w) / 2.0f, (h - shape.sustainY) * shape.releaseSlope + shape.sustainY },
                                  { w, h }, juce::jlimit (0.0f, 1.0f, p / juce::jmax (0.001f, mod->releaseMs.load())));
                break;

            case ADSRMod::sustain:
            {
                // The sustain has no progress to show, so its whole plateau is lit in place of a
                // marker.
                mark = false;
                g.setColour (accent);
                g.drawLine (juce::Line<float> (juce::Point<float> (A + D, shape.sustainY).transformedBy (fit),
                                               juce::Point<float> (A + D + S, shape.sustainY).transformedBy (fit)), 1.0f);
                break;
            }

            default:
                mark = false;
                break;
        }

        if (mark)
        {
            // The centre is fitted but the radius is not, so the glow stays round although the fit
            // stretches the axes unevenly. The radius runs from 4 pixels at silence to 11 at full
            // level.
            const auto centre = at.transformedBy (fit);
            const float r = mod->getCurrentLevel() * 7.0f + 4.0f;
            g.setGradientFill (juce::ColourGradient (accent, centre, accent.withAlpha (0.0f), centre.translated (r, 0.0f), true));
            g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre));
        }
    }

    if (isMouseOver() || isMouseButtonDown())
    {
        float from = 0.0f, to = 0.0f;

        switch (hovered)
        {
            case attackSegment:  to = shape.attack; break;
            case decaySegment:   from = shape.attack; to = from + shape.decay; break;
            case sustainSegment: from = shape.attack + shape.decay; to = from + shape.sustain; break;
            case releaseSegment: from = shape.attack + shape.decay + shape.sustain; to = from + shape.release; break;
            default: break;
        }

        // hovered changes with mouse events alone, so it can still name decay or sustain after
        // decay was switched off.
        const bool shown = hovered == attackSegment || hovered == releaseSegment || mod->decayEnabled;

        if (to > from && shown)
        {
            g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (0.13f));
            // Repeats the horizontal inset of getFit so that the band lines up with the curve: at
            // width 150, an attack of 0.2 covers 28.4 pixels from x = 4.
            g.fillRect (4.0f + (w - 8.0f) * from, 4.0f, (w - 8.0f) * (to - from), h - 8.0f);
        }
    }

    lastDrawnHovered = hovered;
    drawLightShading (g, *this);
}

//==============================================================================
ADSR_ControlUI::ADSR_ControlUI (ADSRMod* modulator)
    : graph (modulator), mod (modulator)
{
    setName ("Envelope");

    const char* names[] = { "A", "D", "S", "R" };
    MidiParam* params[] = { nullptr, nullptr, nullptr, nullptr };

    if (mod != nullptr)
    {
        params[0] = mod->getAttackParam();
        params[1] = mod->getDecayParam();
        params[2] = mod->getSustainParam();
        params[3] = mod->getReleaseParam();
        mod->addChangeListener (this);
    }

    // The sliders have to exist before setSize below, which leads to resized and its access to all
    // four.
    for (int i = 0; i < 4; ++i)
    {
        auto* s = sliders.add (new QM_Slider (params[i]));
        s->setSliderName (names[i]);
        addAndMakeVisible (s);
    }

    addAndMakeVisible (graph);
    setSize (150, 200);
    changeListenerCallback (nullptr);
}

ADSR_ControlUI::~ADSR_ControlUI()
{
    if (mod != nullptr)
        mod->removeChangeListener (this);
}

void ADSR_ControlUI::setMod (ADSRMod* modulator)
{
    // Unlike the graph's setMod, null is ignored here and the panel keeps its present envelope.
    if (modulator == nullptr)
        return;

    // Only the listener swap depends on a new modulator; the rebinding below also runs for the
    // same one and so refreshes the panel.
    if (mod != modulator)
    {
        if (mod != nullptr)
            mod->removeChangeListener (this);

        mod = modulator;
        mod->addChangeListener (this);
    }

    graph.setMod (modulator);
    modulator->sendChangeMessage();

    // The controls are bound to the new envelope's own parameters. Sharing the value objects
    // instead would tie the previous envelope's parameters to this one's for good.
    MidiParam* params[] = { modulator->getAttackParam(), modulator->getDecayParam(),
                            modulator->getSustainParam(), modulator->getReleaseParam() };

    for (int i = 0; i < 4; ++i)
        sliders[i]->setParam (params[i], false);

    // The change message sent above is delivered later, so the sliders are enabled or disabled
    // directly.
    changeListenerCallback (nullptr);
}

void ADSR_ControlUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // decayEnabled is a plain flag that announces nothing, so D and S follow it when a change
    // message arrives.
    const bool decay = mod != nullptr && mod->decayEnabled;
    sliders[1]->setEnabled (decay);
    sliders[2]->setEnabled (decay);
    repaint();
}

void ADSR_ControlUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool showSliders = h > 110;

    for (auto* s : sliders)
        s->setVisible (showSliders);

    if (! showSliders)
    {
        graph.setBounds (0, 0, w, (int) (0.8f * (float) h));
        return;
    }

    graph.setBounds (0, 0, w, (int) (0.6f * (float) h));
    // The 12 is three gaps of 4. At 150 by 200 the graph is 120 high and the sliders are 34 wide,
    // starting at 0, 38, 76 and 114.
    const int g = (w - 12) / 4;
    const int top = graph.getBottom();

    for (int i = 0; i < 4; ++i)
        sliders[i]->setBounds (i * (g + 4), top, g, h - top);
}
