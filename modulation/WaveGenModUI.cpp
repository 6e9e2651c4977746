/*
 * Shows a generator's wave as a moving curve above six sliders. The graph keeps a ring of samples,
 * one per pixel of width: fillRing loads it, makeWavePath turns it into a path, and paintWave
 * strokes that path into the back image drawGraph has prepared. The wave type belongs to the
 * shared generator and the chooser mirrors it, with change messages carrying a new choice either
 * way. A resize rebuilds the ring, so its length and the write position stay in step.
 */
#include "modulation/WaveGenModUI.h"
#include "framework/MidiParam.h"
#include "ui/PanelDrawing.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

juce::Component* WaveGenMod::createEditor()
{
    // The panel is a plain new object that nothing here keeps, so the caller has to own and delete
    // it.
    return new WaveGenModUI (*this);
}

//==============================================================================
WaveGeneratorGraph::WaveGeneratorGraph (WaveGenerator::Ptr generatorToShow)
    : XY_Graph (nullptr, -1, -1),
      generator (std::move (generatorToShow))
{
    ring.insertMultiple (0, 0.0f, capacity);

    if (generator != nullptr)
        generator->addChangeListener (this);

    chooser.addChangeListener (this);

    if (generator != nullptr && generator->getWaveType() != chooser.getSelectedIndex())
    {
        // The generator may already hold a loaded wave type, so the chooser follows it here and
        // not the other way round.
        chooser.setSelectedIndex (generator->getWaveType(), false);
        repaint();
    }

    chooser.setWaveGenerator (generator);
    // Added hidden; mouseEnter is what first fades it in.
    addChildComponent (chooser);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    animator.cancelAllAnimations (false);
    chooser.removeChangeListener (this);

    // The generator is reference counted and can outlive this graph, so the listener entry has to
    // go now.
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // While the chooser is being set from the generator below, a nested call would write the same
    // type straight back.
    if (syncing || generator == nullptr)
        return;

    if (source == &chooser)
    {
        generator->setWaveType (chooser.getSelectedIndex());
        // refresh also broadcasts, so the generator's own message arrives later in the branch
        // below. The two indices match by then, and the exchange ends with a repaint.
        generator->refresh();
        return;
    }

    if (source == generator.get())
    {
        syncing = true;

        if (generator->getWaveType() != chooser.getSelectedIndex())
            chooser.setSelectedIndex (generator->getWaveType(), false);

        repaint();
        syncing = false;
    }
}

void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&)
{
    animator.fadeIn (&chooser, 250);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&)
{
    // Moving onto the chooser also counts as leaving the graph. Asking with children included
    // keeps the chooser visible while it is in use.
    if (! isMouseOver (true))
        animator.fadeOut (&chooser, 1000);
}

//==============================================================================
void WaveGeneratorGraph::fillRing()
{
    const int n = ring.size();

    if (n == 0)
        return;

    if (valueQueue != nullptr)
    {
        int waiting = valueQueue->getNumReady();
        float v = 0.0f;

        // More than the ring holds: the oldest are dropped first.
        for (; waiting > n; --waiting)
            valueQueue->read (&v, 1);

        for (; waiting > 0; --waiting)
        {
            if (valueQueue->read (&v, 1) != 1)
                break;

            ring.set (writeIndex, v);
            // The slot after the newest value holds the oldest one, so writeIndex is also where
            // makeWavePath starts reading.
            writeIndex = (writeIndex + 1) % capacity;
        }

        return;
    }

    if (generator == nullptr)
        return;

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    // With 201 pixels and an increment of 0.001, the span is 0.001 * 100 * 201 = 20.1 radians.
    // Pixel 100 is then at fraction 0.5, exactly on the display phase.
    const float span = generator->getDisplayIncrement() * 100.0f * (float) n;
    const float start = generator->getDisplayPhase() - span * 0.5f;

    for (int i = 0; i < n; ++i)
    {
        float a = start + (n > 1 ? (float) i / (float) (n - 1) : 0.0f) * span;
        a = std::fmod (a, twoPi);

        if (a < 0.0f)
            a += twoPi;

        // Negated because y grows downwards: a positive wave value has to land above the middle.
        ring.set (i, -generator->valueAtAngle (a, 1.0f));
    }
}

void WaveGeneratorGraph::addPictureState (DrawnState& state)
{
    state.add (ring.size()).add (findColour (StyleSheet::surfaceColourId));

    if (valueQueue != nullptr)
    {
        state.add (valueQueue->getNumReady()).add (writeIndex);
        return;
    }

    if (generator == nullptr)
        return;

    state.add (generator->getDisplayPhase()).add (generator->getDisplayIncrement());

    // The shape, sampled around the cycle.
    for (int k = 0; k < 16; ++k)
        state.add (generator->valueAtAngle ((float) k * juce::MathConstants<float>::twoPi / 16.0f, 1.0f));
}

juce::Path WaveGeneratorGraph::makeWavePath() const
{
    juce::Path path;
    const float h = (float) getHeight();
    const float amp = yParam.get() != nullptr ? yParam->getNormalisedValue() : 1.0f;

    for (int i = 0; i < ring.size(); ++i)
    {
        const float v = ring[(i + writeIndex) % juce::jmax (1, capacity)] * amp;
        // Leaves 8 pixels free at top and bottom, plus headroom beyond -1..1. For a height of 116,
        // v = -1 gives y = 16.3, v = 0 gives 58 (the middle) and v = 1 gives 99.7.
        const float y = (v + 1.2f) / 2.4f * (h - 16.0f) + 8.0f;

        if (i == 0)
            path.startNewSubPath ((float) i, y);
        else
            path.lineTo ((float) i, y);
    }

    // These two single-point shapes enclose no area, but they stretch the path's bounds up to y =
    // -1, whatever the wave does.
    path.startNewSubPath (0.0f, 1.0f);
    path.closeSubPath();
    path.startNewSubPath (0.0f, -1.0f);
    path.closeSubPath();
    return path;
}

void WaveGeneratorGraph::drawGraph()
{
    if (! isReadyToDraw())
        return;

    updateColoursFromParent();
    fillRing();

    auto& image = getBackImage();
    image.clear (image.getBounds());

    juce::Graphics g (image);
    // The image may have more pixels than the pad: 400 across for a width of 200 gives a scale of
    // 2, and paintWave can keep working in pad pixels.
    const float sx = (float) image.getWidth() / (float) juce::jmax (1, getWidth());
    const float sy = (float) image.getHeight() / (float) juce::jmax (1, getHeight());
    g.addTransform (juce::AffineTransform::scale (sx, sy));
    paintWave (g);
}

void WaveGeneratorGraph::paintWave (juce::Graphics& g)
{
    const auto path = makeWavePath();
    // Half the height is where a sample of 0 lands in makeWavePath.
    fillGraphPath (g, *this, path, (float) getHeight() * 0.5f);

    const float w = (float) getWidth();
    juce::ColourGradient stroke (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
    // The stroke fades in from the left edge, switches colour almost at once in the middle and
    // fades out to the right.
    stroke.addColour (0.5, findColour (StyleSheet::accentColourId));
    stroke.addColour (0.501, findColour (StyleSheet::deepColourId).withAlpha (0.75f));
    g.setGradientFill (stroke);
    g.strokePath (path, juce::PathStrokeType (1.75f));
}

void WaveGeneratorGraph::resized()
{
    // Below this size the old ring and capacity stay as they are, still matching each other.
    if (getWidth() <= 10 || getHeight() <= 10)
        return;

    XY_Graph::resized();
    capacity = getWidth();
    ring.clearQuick();
    ring.insertMultiple (0, 0.0f, capacity);
    // An index left from a wider ring could lie past the new end, where Array::set appends instead
    // of replacing.
    writeIndex = 0;
    chooser.setBounds (getWidth() - 32, 2, 30, 17);
}

//==============================================================================
WaveGenModUI::WaveGenModUI (WaveGenMod& modulator)
    : AutoModUI (&modulator)
{
    // The order matters: resized places the sliders by index, the first four as full columns and
    // the last two stacked.
    addSlider (modulator.getFreqParam(), "Frequency\nAdjust the speed of the LFO.");
    addSlider (modulator.getAmpParam(), "Amplitude\nAdjust the depth of the modulation.");
    addSlider (modulator.getSkewParam(), "Skew\nAdjust the symmetry of the waveform.");
    addSlider (modulator.getPhaseParam(), "Phase\nAdjust the starting point of the waveform.");
    addSlider (modulator.getSyncParam(), "Sync\nLock the LFO to host tempo.");
    addSlider (modulator.getRangeParam(), "Range\nAdjust the vertical range of the modulation.");

    graph = std::make_unique<WaveGeneratorGraph> (modulator.getGenerator());
    graph->xParam = modulator.getFreqParam();
    graph->yParam = modulator.getAmpParam();
    addAndMakeVisible (*graph);
}

WaveGenModUI::~WaveGenModUI()
{
    graph.reset();
}

void WaveGenModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph->setBounds (4, 0, w - 8, (int) (h * 0.6f));

    // Four full columns and one half column. A width of 450 gives u = 100, so the columns start at
    // 0, 100, 200 and 300, and the stacked pair at 402 with a width of 48.
    const float u = (float) w / 4.5f;

    if (u < 10.0f)
        return;

    const int top = graph->getBottom() + 4;
    const int rest = h - top;

    for (int i = 0; i < 4; ++i)
        sliders[i]->setBounds ((int) (u * (float) i), top, (int) u, rest);

    const int x = (int) (4.0f * u) + 2;
    const int half = rest / 2;
    sliders[4]->setBounds (x, top, (int) (u / 2.0f) - 2, half);
    sliders[5]->setBounds (x, top + half, (int) (u / 2.0f) - 2, half);
}
