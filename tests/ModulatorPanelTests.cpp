// The panels of the modulator kinds and the strip's META and MIDI panels, driven as a user
// drives them: every control moves its modulator's own parameters.

#include "ModEditorRig.h"

#include "framework/MidiParam.h"
#include "modulation/AudioModUI.h"
#include "modulation/CurveModUI.h"
#include "modulation/MetaModPanel.h"
#include "modulation/MidiMod.h"
#include "modulation/MidiModPanel.h"
#include "modulation/SeqModUI.h"
#include "modulation/WaveGenModUI.h"
#include "ui/QM_Slider.h"

#include <cmath>

using namespace controltest;
using namespace modtest;

namespace
{
    /** The y positions of a path's points, markers at +-1 left out. */
    juce::Array<float> lineHeights (const juce::Path& path)
    {
        // Only lineTo points are collected. The point that starts a sub-path is not among them, so
        // a line through n values yields n - 1 heights.
        juce::Array<float> ys;

        for (juce::Path::Iterator it (path); it.next();)
            if (it.elementType == juce::Path::Iterator::lineTo)
                ys.add (it.y1);

        return ys;
    }

    // The parameters are listed in the order of the panel's slider indices, starting at 0. Sliders
    // beyond the end of the list are not checked.
    void expectBoundTo (AutoModUI& panel, std::initializer_list<MidiParam*> params)
    {
        int i = 0;

        for (auto* p : params)
        {
            // This stops before a null slider is asked for its parameter. A fatal assertion leaves
            // only this helper, so the calling test goes on.
            ASSERT_NE (panel.getSlider (i), nullptr) << i;
            EXPECT_EQ (panel.getSlider (i)->getParam(), p) << i;
            ++i;
        }
    }
}

//==============================================================================
TEST (LfoPanel, ControlsAndThePadMoveTheLfosParameters)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    WaveGenMod::Ptr lfo (new WaveGenMod());
    // The panel takes the modulator by reference, so the modulator is declared first and outlives
    // it.
    WaveGenModUI panel (*lfo);
    panel.setSize (225, 150);

    expectBoundTo (panel, { lfo->getFreqParam(), lfo->getAmpParam(), lfo->getSkewParam(), lfo->getPhaseParam(),
                            lfo->getSyncParam(), lfo->getRangeParam() });
    EXPECT_EQ (panel.getSlider (0)->getTooltip(), "Frequency\nAdjust the speed of the LFO.");
    EXPECT_EQ (panel.getSlider (5)->getTooltip(), "Range\nAdjust the vertical range of the modulation.");
    EXPECT_EQ (panel.getSlider (2)->getName(), "");

    // Layout: the graph on top, four controls of a fifth of... 225 / 4.5 = 50 each, the two
    // switches stacked at the right.
    auto& graph = panel.getGraph();
    // The graph takes six tenths of the height, 90 of 150, with 4 pixels at each side: 225 - 8 =
    // 217. The controls start 4 below it at 94 and share the remaining 56, of which each switch
    // gets half, 28.
    EXPECT_EQ (graph.getBounds(), juce::Rectangle<int> (4, 0, 217, 90));
    EXPECT_EQ (panel.getSlider (3)->getBounds(), juce::Rectangle<int> (150, 94, 50, 56));
    EXPECT_EQ (panel.getSlider (4)->getBounds(), juce::Rectangle<int> (202, 94, 23, 28));
    EXPECT_EQ (panel.getSlider (5)->getBounds(), juce::Rectangle<int> (202, 122, 23, 28));

    // The pad is "Freq" across and "Amp" up: a press sets both inside a gesture, a drag moves them.
    EXPECT_EQ (graph.xParam.get(), lfo->getFreqParam());
    EXPECT_EQ (graph.yParam.get(), lfo->getAmpParam());

    // Coordinates run downwards but "Amp" runs upwards: a press a quarter down means 0.75, and the
    // drag to nine tenths down means 0.1.
    const juce::Point<float> from (217.0f * 0.25f, 90.0f * 0.25f), to (217.0f * 0.5f, 90.0f * 0.9f);
    graph.mouseDown (mouseAt (graph, from));
    EXPECT_NEAR (lfo->getFreqParam()->getNormalisedValue(), 0.25f, 1.0e-3f);
    EXPECT_NEAR (lfo->getAmpParam()->getNormalisedValue(), 0.75f, 1.0e-3f);
    EXPECT_TRUE (lfo->getFreqParam()->isInGesture());

    graph.mouseDrag (mouseAt (graph, to, left(), from, true));
    graph.mouseUp (mouseAt (graph, to, {}, from, true));
    EXPECT_NEAR (lfo->getFreqParam()->getNormalisedValue(), 0.5f, 1.0e-3f);
    EXPECT_NEAR (lfo->getAmpParam()->getNormalisedValue(), 0.1f, 1.0e-3f);
    EXPECT_FALSE (lfo->getAmpParam()->isInGesture());
}

TEST (LfoPanel, TheWaveformChooserAndTheGeneratorFollowEachOther)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    WaveGenMod::Ptr lfo (new WaveGenMod());
    WaveGenModUI panel (*lfo);
    panel.setSize (225, 150);
    auto& chooser = panel.getGraph().getChooser();
    // The chooser keeps 2 pixels from the graph's top and right edges: 185 + 30 + 2 = 217.
    EXPECT_EQ (chooser.getBounds(), juce::Rectangle<int> (217 - 32, 2, 30, 15));
    EXPECT_EQ (chooser.getWaveGenerator(), lfo->getGenerator());

    // Choosing a waveform sets the generator's.
    chooser.handleMenuResult (4);
    // Menu results count from 1, as 0 means a dismissed menu, so result 4 is the waveform with
    // index 3.
    testhelpers::pumpMessages (20);
    EXPECT_EQ (lfo->getGenerator()->getWaveType(), 3);

    // A state loaded into the generator shows in the chooser without echoing back.
    int changes = 0;
    // Assigned after the menu choice above, so it counts only what loading the state causes.
    chooser.onChange = [&changes] { ++changes; };
    juce::ValueTree state ("mod");
    // The stored value is an index from 0, so this 4 is the fifth waveform, one further than menu
    // result 4.
    state.setProperty ("waveType", 4, nullptr);
    lfo->getGenerator()->loadState (state);
    testhelpers::pumpMessages (20);
    EXPECT_EQ (chooser.getSelectedIndex(), 4);
    EXPECT_EQ (lfo->getGenerator()->getWaveType(), 4);
    EXPECT_EQ (changes, 0);
}

TEST (LfoPanel, TheGraphDrawsTheWaveScaledByAmpAndKeepsItsRingWhenTiny)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    WaveGenMod::Ptr lfo (new WaveGenMod());
    WaveGeneratorGraph graph (lfo->getGenerator());
    graph.yParam = lfo->getAmpParam();
    graph.setSize (120, 60);
    // The ring holds one value for each pixel of the graph's width.
    EXPECT_EQ (graph.getRingCapacity(), 120);

    graph.fillRing();
    auto ys = lineHeights (graph.makeWavePath());
    // Of 120 values the first starts the path and the other 119 are lines.
    ASSERT_EQ (ys.size(), 119);
    float lo = ys[0], hi = ys[0];
    for (float y : ys) { lo = juce::jmin (lo, y); hi = juce::jmax (hi, y); }
    EXPECT_GT (hi - lo, 1.0f);

    // With "Amp" at its minimum the drawn wave is a flat line through the middle.
    lfo->getAmpParam()->setNormalisedValue (0.0f, false);
    // Values from -1.2 to 1.2 are spread over the height less 8 pixels at each edge. A value of 0
    // lies at 1.2 / 2.4 = 0.5, and 0.5 × 44 + 8 = 30 is half of 60.
    for (float y : lineHeights (graph.makeWavePath()))
        EXPECT_FLOAT_EQ (y, 1.2f / 2.4f * (60.0f - 16.0f) + 8.0f);

    // A graph 10 pixels wide or less keeps its ring.
    graph.setSize (10, 60);
    EXPECT_EQ (graph.getRingCapacity(), 120);
    EXPECT_EQ (graph.getRing().size(), 120);
}

TEST (CurvePanel, TheEditorEditsTheModulatorsCurveAndShowsWhereItPlays)
{
    MasterRig rig;
    CurveMod::Ptr curveMod (new CurveMod());
    CurveModUI panel (*curveMod);
    panel.setSize (200, 100);

    expectBoundTo (panel, { curveMod->getLengthParam(), curveMod->getLoopModeParam(), curveMod->getSyncParam(),
                            curveMod->getRangeParam() });
    EXPECT_TRUE (panel.getSlider (0)->textOnly);
    // The addresses are compared: the editor works on the modulator's own curve and not on a copy,
    // so an edit changes what is played.
    EXPECT_EQ (panel.getEditor().getCurve(), &curveMod->getCurve());
    EXPECT_EQ (panel.getEditor().getBounds(), juce::Rectangle<int> (4, 0, 192, 60));
    // Below the 60 pixels of the editor and a gap of 4 there are 36 left, which makes the length
    // control a square of 36. The switch at the right edge, 200 - 36 = 164, is half as high.
    EXPECT_EQ (panel.getSlider (0)->getBounds(), juce::Rectangle<int> (0, 64, 36, 36));
    EXPECT_EQ (panel.getSlider (2)->getBounds(), juce::Rectangle<int> (164, 64, 36, 18));

    // A looping, unsynced curve half way through its cycle.
    auto state = curveMod->getCurrentState();
    // This is 96000 samples into a cycle of 2 seconds at 96 kHz, 192000 samples, hence a phase of
    // 0.5.
    state->sampleCounter = (juce::int64) (2.0 * 96000.0 / 2.0);
    // Called by hand so that the test need not wait for the timer. The callback copies the
    // modulator's phase into the curve's playPosition.
    panel.timerCallback();
    EXPECT_NEAR (curveMod->getCurve().playPosition, curveMod->getPhase(), 1.0e-6f);
    EXPECT_NEAR (curveMod->getCurve().playPosition, 0.5f, 1.0e-3f);
}

TEST (SequencePanel, DrawingOnTheGraphWritesStepsAndTheButtonClearsThem)
{
    MasterRig rig;
    SeqMod::Ptr seq (new SeqMod());
    SeqModUI panel (*seq);
    panel.setSize (260, 150);
    auto& graph = panel.getGraph();
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();

    expectBoundTo (panel, { seq->getLengthParam(), seq->getStepsParam(), seq->getShapeParam(), seq->getAmtParam(),
                            seq->getDestParam(), seq->getSkewParam(), seq->getSyncParam(), seq->getRangeParam() });
    EXPECT_EQ (panel.getClearButton().getTooltip(), "Clear Automation: Reset all sequence steps to zero.");

    // A flat sequence is a line through the middle.
    for (float y : lineHeights (graph.makePath()))
        EXPECT_FLOAT_EQ (y, 0.0f);

    // Press at a quarter across, three quarters up: that step becomes 0.5.
    const juce::Point<float> from (w * 0.26f, h * 0.25f), to (w * 0.76f, h * 0.75f);
    // Height h × 0.25 becomes 1 - 2 × 0.25 = 0.5, and h × 0.75 becomes -0.5. The press is at 0.26
    // because exactly a quarter would fall on the border between two steps whenever their number
    // divides by four.
    graph.mouseDown (mouseAt (graph, from));
    // This is on from the press until the release, while the drag fills the steps it jumps over.
    EXPECT_TRUE (seq->getDrawInterpolate());
    EXPECT_NEAR (seq->getEntry (seq->stepIndexOf (0.26f)), 0.5f, 1.0e-5f);

    // A quick drag across several steps fills those passed over.
    graph.mouseDrag (mouseAt (graph, to, left(), from, true));
    graph.mouseUp (mouseAt (graph, to, {}, from, true));
    EXPECT_FALSE (seq->getDrawInterpolate());
    EXPECT_NEAR (seq->getEntry (seq->stepIndexOf (0.76f)), -0.5f, 1.0e-5f);
    // 0.51 is half way between the 0.5 at 0.26 and the -0.5 at 0.76, so about 0. The wide
    // tolerance is there because a step covers a whole stretch of the line.
    EXPECT_NEAR (seq->getEntry (seq->stepIndexOf (0.51f)), 0.0f, 0.2f);
    // On the straight line these two places would have about 0.26 and -0.24, so the filled steps
    // must fall from left to right.
    EXPECT_GT (seq->getEntry (seq->stepIndexOf (0.38f)), seq->getEntry (seq->stepIndexOf (0.63f)));

    clickButton (panel.getClearButton());
    for (float v : seq->getTable())
        EXPECT_FLOAT_EQ (v, 0.0f);

    // The clear button sits in the graph's corner where it can be pressed.
    EXPECT_GT (panel.getClearButton().getWidth(), 10);
    EXPECT_TRUE (graph.getBounds().contains (panel.getClearButton().getBounds()));
}

TEST (AudioPanel, TheShapeControlsLabelCyclesAndItsDragMovesTheBalance)
{
    struct Case { float shape; const char* label; float next; };
    // The border values belong to the lower label: -50 is still "Punch" and 50 still "Smooth". A
    // click goes to the anchor of the following label, 0 for "Smooth", 100 for "Bloom" and from
    // there back to -100 for "Punch".
    const Case cases[] = {
        { -100.0f, "Punch", 0.0f }, { -50.0f, "Punch", 0.0f }, { -49.0f, "Smooth", 100.0f },
        { 50.0f, "Smooth", 100.0f }, { 51.0f, "Bloom", -100.0f }, { 100.0f, "Bloom", -100.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (AudioModUI::ShapeControl::labelFor (c.shape), c.label) << c.shape;
        EXPECT_FLOAT_EQ (AudioModUI::ShapeControl::nextAnchor (c.shape), c.next) << c.shape;
    }

    // The two ends add up to 1 and lie about 0.001 inside 0 and 1, so the peak never sits right on
    // an edge and the middle setting gives exactly 0.5.
    EXPECT_FLOAT_EQ (AudioModUI::ShapeControl::peakFor (-100.0f), 0.001f / 1.001f);
    EXPECT_FLOAT_EQ (AudioModUI::ShapeControl::peakFor (100.0f), 1.0f / 1.001f);
    EXPECT_FLOAT_EQ (AudioModUI::ShapeControl::peakFor (0.0f), 0.5f);

    testhelpers::holdSharedDataUntilTestsEnd();
    AudioMod::Ptr audio (new AudioMod());
    AudioModUI panel (*audio);
    panel.setSize (320, 160);
    auto& shape = panel.getShapeControl();
    auto* shapeParam = audio->getShapeParam();
    // Fatal, because the positions used below only make sense in an area of 72 x 72: y = 10 is on
    // the label, y = 50 beneath it, and 72 × 0.25 is a quarter of the width.
    ASSERT_EQ (shape.getBounds(), juce::Rectangle<int> (124, 4, 72, 72));

    // Clicks on the label step through the anchors and never drag.
    for (float expected : { 100.0f, -100.0f, 0.0f })
    {
        // The first click expects 100, so the control must start within "Smooth". From 100, which
        // is "Bloom", the next leads to -100, and from "Punch" the last leads to 0.
        click (shape, { 36.0f, 10.0f });
        EXPECT_FLOAT_EQ (shapeParam->getCurrentValue(), expected);
    }

    // Below it a drag moves the balance by its distance over the width.
    const float start = shapeParam->getNormalisedValue();
    // 18 of 72 pixels are 0.25 of the normalised range. The clicks above ended at 0, which leaves
    // room for the move to the right.
    clickAndDrag (shape, { 10.0f, 50.0f }, { 10.0f + 72.0f * 0.25f, 50.0f });
    EXPECT_NEAR (shapeParam->getNormalisedValue(), start + 0.25f, 1.0e-3f);
}

TEST (AudioPanel, SourcesMetersAndControls)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    AudioMod::Ptr audio (new AudioMod());
    // Set before the panel is made, so the chooser meets an index beyond its two items while it is
    // being built.
    audio->setSourceIndex (5);
    AudioModUI panel (*audio);
    panel.setSize (320, 160);

    expectBoundTo (panel, { audio->getDepthParam(), audio->getRangeParam(), audio->getSkewParam(), audio->getTimeParam(),
                            audio->getStepParam(), audio->getLogModeParam() });

    // Without sources of its own the chooser offers the two defaults; a stored 5 picks the last.
    auto& chooser = panel.getSourceChooser();
    ASSERT_EQ (chooser.getNumItems(), 2);
    EXPECT_EQ (chooser.getItemText (0), "Input");
    EXPECT_EQ (chooser.getItemText (1), "Sidechain");
    EXPECT_EQ (chooser.getSelectedIndex(), 1);

    // Result 1 is the item with index 0. The choice is also written to the modulator, where it
    // replaces the stored 5.
    chooser.handleMenuResult (1);
    EXPECT_EQ (chooser.getSelectedIndex(), 0);
    EXPECT_EQ (audio->getSourceIndex(), 0);

    // The layout, for a panel 320 x 160 (c = 40).
    EXPECT_EQ (chooser.getBounds(), juce::Rectangle<int> (4, 4, 32, 24));
    // Positions are multiples of c with a margin of 4: 204 = 5c + 4, and 72 = 2c - 8. The "Range"
    // switch is c - 8 = 32 high and ends at the panel's bottom edge, 128 + 32 = 160.
    EXPECT_EQ (panel.getSlider (0)->getBounds(), juce::Rectangle<int> (204, 4, 72, 72));
    EXPECT_EQ (panel.getSlider (1)->getBounds(), juce::Rectangle<int> (280, 128, 32, 32));

    // The level meter: linear in "Log Mode", else -60..0 dB; the output range bars.
    EXPECT_FLOAT_EQ (AudioModUI::InputLevelMeter::fractionFor (0.5f, true), 0.5f);
    // The added 0.0001 keeps the logarithm finite. 0.1 comes to about -20 dB and so to about 0.667
    // of the scale; silence comes to -80 dB, which is below the scale and is held at 0.
    EXPECT_NEAR (AudioModUI::InputLevelMeter::fractionFor (0.1f, false), (20.0f * std::log10 (0.1001f) + 60.0f) / 60.0f, 1.0e-5f);
    EXPECT_FLOAT_EQ (AudioModUI::InputLevelMeter::fractionFor (0.0f, false), 0.0f);

    struct Bar { float lo, hi; bool rectified; float top, bottom, reference; };
    // Rectified bars stand on the bottom line at 100 and reach the larger absolute value: -0.8
    // gives 100 - 80 = 20. The others have 0 at 50 and 50 pixels per unit, so 0.6 is at 20. A
    // range that does not cross 0 is still drawn from the line, which is why 0.2..0.6 ends at 50
    // and not at 40.
    const Bar bars[] = {
        { 0.0f, 0.5f, true, 50.0f, 100.0f, 100.0f },
        { -0.8f, 0.2f, true, 20.0f, 100.0f, 100.0f },
        { 0.2f, 0.6f, false, 20.0f, 50.0f, 50.0f },
        { -0.4f, 0.6f, false, 20.0f, 70.0f, 50.0f },
        { -0.6f, -0.2f, false, 50.0f, 80.0f, 50.0f },
    };

    for (const auto& b : bars)
    {
        float reference = 0.0f;
        const auto r = AudioModUI::OutputRangeIndicator::barFor (100.0f, b.lo, b.hi, b.rectified, reference);
        EXPECT_FLOAT_EQ (r.getStart(), b.top) << b.lo << " " << b.hi;
        EXPECT_FLOAT_EQ (r.getEnd(), b.bottom) << b.lo << " " << b.hi;
        EXPECT_FLOAT_EQ (reference, b.reference) << b.lo << " " << b.hi;
    }
}

//==============================================================================
TEST (MetaPanel, KnobSizesAndFolding)
{
    // The two last sizes are limits and not fits: two knobs would have room for more than 50 in
    // 200 x 400, while eight of 30 x 30 need 7200 square pixels and 60 x 60 has only 3600.
    EXPECT_EQ (MetaModPanel::knobSizeFor (120, 80, 2), 42);
    EXPECT_EQ (MetaModPanel::knobSizeFor (200, 400, 2), 50);
    EXPECT_EQ (MetaModPanel::knobSizeFor (60, 60, 8), 30);

    StripRig rig;
    auto& meta = rig.row->getMetaPanel();
    // A panel 120 x 150: two columns of 56, one row of 120; knobs of min (120, 56) - 8.
    EXPECT_EQ (meta.getKnob (0)->getBounds(), juce::Rectangle<int> (8, 26 + (120 - 48) / 2, 48, 48));
    // The columns begin at 4 and 60. Centring 48 in 56 adds 4 to each, which gives the x positions
    // 8 and 64.
    EXPECT_EQ (meta.getKnob (1)->getBounds(), juce::Rectangle<int> (64, 26 + (120 - 48) / 2, 48, 48));

    // Folding narrows it to 20 pixels and hides the knobs; the next press elsewhere opens it.
    clickButton (meta.getCollapseButton());
    EXPECT_TRUE (meta.collapsed);
    EXPECT_EQ (meta.getCollapseButton().getButtonText(), ">>");
    EXPECT_EQ (meta.getWidth(), 20);
    EXPECT_FALSE (meta.getKnob (0)->isVisible());
    // The viewport moves up to the folded panel: its 20 pixels and a gap of 4.
    EXPECT_EQ (rig.row->getViewport().getX(), 24);

    pressAsUser (rig.parent, { 800.0f, 155.0f });
    EXPECT_FALSE (meta.collapsed);
    EXPECT_EQ (meta.getCollapseButton().getButtonText(), "<<");
    // The panel was opened without its button being clicked, so the button's text and toggle have
    // to be brought back in line with it.
    EXPECT_FALSE (meta.getCollapseButton().getToggleState());
    EXPECT_EQ (meta.getWidth(), 120);
    EXPECT_TRUE (meta.getKnob (0)->isVisible());
}

TEST (MetaPanel, TurningAKnobIsTheModulatorsOutput)
{
    StripRig rig;
    auto& meta = rig.row->getMetaPanel();
    auto* knob = meta.getKnob (0);
    auto* mod = meta.getKnobMod (0);
    ASSERT_EQ (knob->getParam(), mod->getMetaParam());

    mod->addLink (rig.processor.thru, 1.0f);
    mod->getMetaParam()->setValueInUnits (-50.0f);
    // Turning the knob moves nothing until blocks run. Then -50 % becomes an output of -0.5, which
    // the link passes on with a scalar of 1.
    rig.runBlocks (2);
    EXPECT_NEAR (mod->getLastValue(), -0.5f, 1.0e-6f);
    EXPECT_NEAR (rig.processor.thru->getModulationAmount(), -0.5f, 1.0e-5f);
}

//==============================================================================
namespace
{
    // Fills the processor's separate MIDI lists, not the main ones. The pointer returned lets a
    // test compare the modulator with what the panel shows.
    MidiMod::Ptr addMidiMod (InternalPlugin& p)
    {
        MidiMod::Ptr mod (new MidiMod());

        {
            // Both locks cover the insert and the sync, so the two lists are not seen with
            // different lengths by anyone who takes them.
            const juce::ScopedLock a (p.midiMods.lock), b (p.midiStates.lock);
            p.midiMods.array.add (mod.get());
            InternalPlugin::syncModStates (p.midiStates, p.midiMods);
            // Bit 2 tells the audio thread that the MIDI lists have changed.
            p.modsDirty |= 4;
        }

        // Sent once the locks are released. It is delivered later, so a test has to pump messages
        // before the panel shows the modulator.
        p.sendChangeMessage();
        return mod;
    }
}

TEST (MidiPanel, AProcessorWithAMidiModulatorShowsItsSourcesAndCurve)
{
    StripRig rig;
    auto& panel = rig.row->getMidiPanel();
    EXPECT_FALSE (panel.isVisible());

    auto midi = addMidiMod (rig.processor);
    testhelpers::pumpMessages (30);

    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (900 - 180, 0, 180, 150));
    EXPECT_EQ (panel.getSelected(), midi.get());
    ASSERT_EQ (panel.getNumSourceButtons(), 6);
    EXPECT_EQ (panel.getSourceButton (2)->getName(), "MPE X");
    EXPECT_EQ (panel.getSourceButton (5)->getTooltip(), "Release Modulation Source");
    EXPECT_TRUE (panel.getSourceButton (0)->getToggleState());
    ASSERT_NE (panel.getCurveEditor(), nullptr);
    EXPECT_EQ (panel.getCurveEditor()->getCurve(), &midi->getCurve());
    EXPECT_TRUE (panel.getLinkButton().isVisible());

    // Layout: six buttons down the left, the curve editor beside them.
    const int s = (150 - 34) / 6;
    // The division is whole: 116 / 6 = 19. The buttons are squares of 15, and the second one
    // starts at y = 32 + 19 = 51.
    EXPECT_EQ (panel.getSourceButton (1)->getBounds(), juce::Rectangle<int> (6, 32 + s, s - 4, s - 4));
    EXPECT_EQ (panel.getCurveEditor()->getBounds(), juce::Rectangle<int> (s + 8, 34, 180 - 8 - s - 8, 150 - 34 - 8));
    // The strip's 900 pixels less the MIDI panel's 180, the meta panel's 120 and 8 for gaps leave
    // 592 for the modulators.
    EXPECT_EQ (rig.row->getViewport().getWidth(), 900 - 180 - 120 - 8);

    // A source button selects the modulator and makes it the active one.
    clickButton (*panel.getSourceButton (0));
    EXPECT_EQ (rig.shared->getActiveMod(), midi.get());

    // Its link button arms link mode; a press on a control links it.
    QM_Slider cutoff (rig.processor.cutoff);
    rig.parent.addAndMakeVisible (cutoff);
    cutoff.setBounds (0, 100, 50, 50);
    clickButton (panel.getLinkButton());
    // Fatal, because without link mode the press below would be an ordinary press on the slider.
    ASSERT_TRUE (rig.shared->linkMode);
    pressCentre (cutoff);
    // A link made by a press starts with an amount of 0.5. Link mode ends with it, so the next
    // press works the control again.
    EXPECT_FLOAT_EQ (linkAmount (*midi, *rig.processor.cutoff), 0.5f);
    EXPECT_FALSE (rig.shared->linkMode);
}

TEST (MidiModulator, EachSourceIsReadFromItsMessagesThroughTheCurve)
{
    testhelpers::holdSharedDataUntilTestsEnd();

    struct Case { int source; juce::MidiMessage message; float value; };
    // Full scale is 127 for seven-bit values and 16383 for the fourteen-bit pitch wheel, and both
    // become 1. For the note source it is the note number that counts, so the velocity of 10 plays
    // no part.
    const Case cases[] = {
        { MidiMod::velocity,   juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 1.0f },
        { MidiMod::note,       juce::MidiMessage::noteOn (1, 127, (juce::uint8) 10), 1.0f },
        { MidiMod::release,    juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 0.0f },
        { MidiMod::mpeX,       juce::MidiMessage::pitchWheel (1, 16383), 1.0f },
        { MidiMod::mpeY,       juce::MidiMessage::controllerEvent (1, 74, 127), 1.0f },
        { MidiMod::aftertouch, juce::MidiMessage::channelPressureChange (1, 127), 1.0f },
    };

    for (const auto& c : cases)
    {
        MidiMod::Ptr mod (new MidiMod (c.source));
        // Controller 1 must leave every source at 0, the MPE Y source as well, which reads
        // controller 74 and not just any controller.
        mod->handleMidiMessage (juce::MidiMessage::controllerEvent (1, 1, 64));   // no source of any
        EXPECT_FLOAT_EQ (mod->getSourceValue(), 0.0f) << c.source;

        mod->handleMidiMessage (c.message);
        EXPECT_FLOAT_EQ (mod->getSourceValue(), c.value) << c.source;
    }

    // The new curve is straight: a velocity of 64 plays about 0.5.
    MidiMod::Ptr mod (new MidiMod());
    mod->handleMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64));
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    mod->addState (state.get());
    state->numSamples = 32;
    mod->process (*state);
    // 64 / 127 is about 0.504, and a straight curve returns what goes in. The last sample of the
    // block is the one compared.
    EXPECT_NEAR (state->output[31], 64.0f / 127.0f, 1.0e-5f);

    // Saved and loaded with its curve and source.
    mod->setSourceIndex (MidiMod::mpeY);
    juce::ValueTree tree ("midiMod0");
    mod->saveState (tree);
    // A new modulator starts with a source other than MPE Y, so finding MPE Y afterwards shows
    // that it came from the tree.
    MidiMod::Ptr loaded (new MidiMod());
    loaded->loadState (tree);
    EXPECT_EQ (loaded->getSourceIndex(), (int) MidiMod::mpeY);
    EXPECT_EQ (loaded->getCurve().getNumPoints(), mod->getCurve().getNumPoints());
}
