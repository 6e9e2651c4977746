/*
 * Builds the step sequencer's panel and ties its graph to the modulator's table. A press or drag
 * turns the mouse position into a phase and a value and hands both to the modulator; painting
 * reads the table back through getValueAt, so the graph keeps no copy of the steps. A timer
 * condenses what a paint would show into one number and asks for a repaint when that number
 * changes. The order in which the constructor adds the sliders fixes the indices resized() uses to
 * place them.
 */
#include "modulation/SeqModUI.h"
#include "ui/DrawnState.h"
#include "framework/MidiParam.h"
#include "ui/DrawingHelpers.h"
#include "ui/PanelDrawing.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

juce::Component* SeqMod::createEditor()
{
    return new SeqModUI (*this);
}

//==============================================================================
SeqModUI::ModGraph::ModGraph (SeqMod& modulator)
    : mod (&modulator)
{
    setOpaque (false);
    setComponentEffect (&edgeFade);
    ensureSharedEdgeMask();
    startTimer (50);
}

SeqModUI::ModGraph::~ModGraph()
{
    // The members are destroyed before the Timer base, so the callback is stopped while mod and
    // shownState still exist.
    stopTimer();
}

void SeqModUI::ModGraph::drawAt (juce::Point<float> position)
{
    // Screen y grows downwards, so it is flipped before being mapped to -1..1: in a graph 100
    // pixels high, y = 25 gives 0.75 and writes 0.5. The clamps hold a drag that leaves the graph
    // at its edge, and jmax keeps an unsized graph from dividing by zero.
    const float x = juce::jlimit (0.0f, 1.0f, position.x / (float) juce::jmax (1, getWidth()));
    const float y = juce::jlimit (0.0f, 1.0f, 1.0f - position.y / (float) juce::jmax (1, getHeight()));
    mod->setValueAt (x, 2.0f * y - 1.0f);
    repaint();
}

void SeqModUI::ModGraph::mouseDown (const juce::MouseEvent& e)
{
    mod->setDrawInterpolate (true);
    drawAt (e.position);
}

void SeqModUI::ModGraph::mouseDrag (const juce::MouseEvent& e)
{
    // Interpolation stays on for the whole press, because a fast drag reports positions that can
    // be several steps apart.
    mod->setDrawInterpolate (true);
    drawAt (e.position);
}

void SeqModUI::ModGraph::mouseUp (const juce::MouseEvent&)
{
    mod->setDrawInterpolate (false);
}

juce::Path SeqModUI::ModGraph::makePath() const
{
    juce::Path path;
    const int w = getWidth();

    for (int x = 0; x < w; x += 2)
    {
        const juce::Point<float> p ((float) x, -mod->getValueAt ((float) x / (float) w));

        if (x == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    // These two subpaths add no visible area but extend the bounds to the full -1..1. Without them
    // the stretchToFit in paint would blow up a sequence between 0 and 0.1 to the whole height.
    path.startNewSubPath (0.0f, 1.0f);
    path.closeSubPath();
    path.startNewSubPath (0.0f, -1.0f);
    path.closeSubPath();
    return path;
}

juce::uint64 SeqModUI::ModGraph::getShownState() const
{
    const int w = getWidth(), h = getHeight();
    DrawnState state;
    state.add (w).add (h).add (mod->enabled.load()).add ((int) mod->getType())
         .add (findColour (StyleSheet::surfaceColourId)).add (findColour (StyleSheet::accentColourId))
         .add (findColour (StyleSheet::deepColourId));

    // Sampled at the same 2 pixel spacing as makePath, so a change between those points, which the
    // outline would not show, causes no repaint.
    for (int x = 0; x < w; x += 2)
        state.add (mod->getValueAt ((float) x / (float) w));

    if (mod->enabled && mod->getType() != AutoMod::MOD)
    {
        // The play dot, in quarter pixels.
        const float p = mod->getPhase();
        // The dot travels w - 8 pixels across and about half of h per unit of value, hence the
        // factors 4 and 2 for quarter pixels. With w = 208, p = 0.5 gives 400 and p = 0.505 gives
        // 404, one pixel further.
        state.add (juce::roundToInt ((float) (w - 8) * p * 4.0f)).add (juce::roundToInt (mod->getValueAt (p) * (float) h * 2.0f));
    }

    return state.get();
}

void SeqModUI::ModGraph::checkForChanges()
{
    if (shownState.changeTo (getShownState()))
        markChanged();
}

void SeqModUI::ModGraph::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const float w = (float) getWidth(), h = (float) getHeight();

    // The margins below take 8 pixels of width and 16 of height; a smaller graph leaves no
    // rectangle to fit the path into.
    if (w <= 8.0f || h <= 16.0f)
        return;

    auto path = makePath();
    const auto bounds = path.getBounds();

    if (! bounds.isEmpty())
        path.applyTransform (juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                 .getTransformToFit (bounds, { 4.0f, 8.0f, w - 8.0f, h - 16.0f }));

    fillGraphPath (g, *this, path, h);

    if (mod->enabled && mod->getType() != AutoMod::MOD)
    {
        const float p = mod->getPhase();
        const float v = mod->getValueAt (p);
        // The offsets repeat the rectangle the path was fitted into, so the dot follows the curve:
        // v = 1 puts its centre at y = 8, v = -1 at h - 8. The 2 taken off is half the dot's
        // diameter.
        const juce::Rectangle<float> dot ((w - 8.0f) * p + 4.0f - 2.0f, (0.5f - 0.5f * v) * (h - 16.0f) + 8.0f - 2.0f, 4.0f, 4.0f);
        const juce::Colour orange (0xffffa500);
        g.setColour (orange.withAlpha (0.55f));
        g.fillEllipse (dot);
        g.setColour (orange);
        g.drawEllipse (dot, 1.0f);
    }

    if (isMouseOver())
    {
        // At least one step keeps the divisions below defined. Four steps on 200 pixels give bars
        // 50 wide, and t = 1 reads phase 0.25, where the second step starts and holds its own
        // value, not its transition.
        const float steps = (float) juce::jmax (1.0f, mod->getStepsParam()->getCurrentValue());
        const float mouseX = (float) getMouseXYRelative().x;

        for (float t = 0.0f; t < steps; t += 1.0f)
        {
            const float x = t / steps * w, width = w / steps;
            const float top = (0.5f - 0.5f * mod->getValueAt (t / steps)) * h;
            g.setColour (juce::Colours::white.withAlpha (mouseX >= x && mouseX < x + width ? 0.3f : 0.15f));
            g.fillRect (x, top, width, h - top);
        }
    }

    drawLightShading (g, *this);
}

//==============================================================================
SeqModUI::SeqModUI (SeqMod& modulator)
    : AutoModUI (&modulator),
      seqMod (modulator),
      graph (modulator)
{
    addAndMakeVisible (graph);

    auto* length = addSlider (modulator.getLengthParam(), "Sequence Length: Adjust the number of bars or beats.", modulator.getLengthParam()->getName());
    auto* steps = addSlider (modulator.getStepsParam(), "Divisions: Adjust the number of steps per beat.", modulator.getStepsParam()->getName());
    addSlider (modulator.getShapeParam(), "Slope Shape: Choose the curve shape between steps.", modulator.getShapeParam()->getName());
    addSlider (modulator.getAmtParam(), "Slope Amount: Adjust the intensity of the slope curves.", modulator.getAmtParam()->getName());
    auto* dest = addSlider (modulator.getDestParam(), "Slope Anchor: Adjust the timing of the slope inflection point.", modulator.getDestParam()->getName());
    addSlider (modulator.getSkewParam(), "Shape Control: Modulate the step sequence shape.", modulator.getSkewParam()->getName());
    addSlider (modulator.getSyncParam(), "Sync: Lock the sequence to host tempo.");
    addSlider (modulator.getRangeParam(), "Range: Adjust the vertical range of the sequence.");

    for (auto* stepped : { length, steps, dest })
        stepped->textOnly = true;

    clearButton.setTooltip ("Clear Automation: Reset all sequence steps to zero.");
    // The repaint shows the cleared table at once instead of at the next timer tick.
    clearButton.onClick = [this]
    {
        seqMod.fill (0.0f);
        graph.repaint();
    };
    addAndMakeVisible (clearButton);
}

SeqModUI::~SeqModUI() = default;

void SeqModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph.setBounds (4, 0, w - 8, (int) (h * 0.6f));

    const float b = (float) w / 3.5f;

    // Below a width of 35 pixels the sliders and the button keep their previous bounds; only the
    // graph has been resized by then.
    if (b < 10.0f)
        return;

    // Six full columns, then half a column for Sync above Range: at w = 325 a column is 50 wide
    // and that pair starts at 300, 25 wide. The slots swap Shape and Dest, so the row reads
    // Length, Steps, Dest, Amt, Shape, Skew.
    const float s = (float) w / 6.5f;
    const int top = graph.getBottom() + 4;
    const int rest = h - top;

    // Children order: Length, Steps, Shape, Amt, Dest, Skew, Sync, Range.
    const int slots[] = { 0, 1, 4, 3, 2, 5 };

    for (int i = 0; i < 6; ++i)
        sliders[i]->setBounds ((int) (s * (float) slots[i]), top, (int) s, rest);

    sliders[6]->setBounds ((int) (6.0f * s), top, (int) (s / 2.0f), rest / 2);
    sliders[7]->setBounds ((int) (6.0f * s), top + rest / 2, (int) (s / 2.0f), rest / 2);

    // The clear button sits in the graph's top right corner, where it covers no step for long.
    const int size = juce::jlimit (14, 20, (int) (b / 4.0f));
    clearButton.setBounds (graph.getRight() - size - 2, 2, size, size);
}
