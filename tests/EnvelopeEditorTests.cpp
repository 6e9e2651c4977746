// The envelope editor and graph, and the envelope and follower panels: the drawn shape, the
// drags that bend it, the trigger and range controls, and the follower's history.

#include "ControlTestKit.h"
#include "SharedDataHolder.h"

#include "framework/MidiParam.h"
#include "modulation/ADSR_GenGraph.h"
#include "modulation/EnvelopeModUIs.h"
#include "ui/QM_Slider.h"

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

using namespace controltest;

namespace
{
    struct EnvelopeRig
    {
        EnvelopeRig()
        {
            testhelpers::holdSharedDataUntilTestsEnd();
            mod->getAttackParam()->setValueInUnits (100.0f);
            mod->getDecayParam()->setValueInUnits (200.0f);
            mod->getReleaseParam()->setValueInUnits (100.0f);
            mod->getSustainParam()->setValueInUnits (60.0f);
        }

        ADSRMod::Ptr mod { new ADSRMod() };
    };

    /** Runs a modulator's blocks on a thread of its own, as the audio thread would, while the
        test's thread paints; once asked to stop it runs on until its last block leaves the state
        where the test wants it. */
    class AudioThreadStandIn
    {
    public:
        AudioThreadStandIn (std::function<void (int block)> runBlock, std::function<bool()> mayEndHere)
            : thread ([this, runBlock, mayEndHere]
              {
                  for (int block = 0; ! stopping.load() || ! mayEndHere(); ++block)
                  {
                      runBlock (block);
                      blocksRun = block + 1;
                      std::this_thread::sleep_for (std::chrono::microseconds (200));
                  }
              })
        {
        }

        ~AudioThreadStandIn()               { stop(); }

        void stop()
        {
            stopping = true;

            if (thread.joinable())
                thread.join();
        }

        std::atomic<int> blocksRun { 0 };

    private:
        std::atomic<bool> stopping { false };
        std::thread thread;
    };

    /** Runs the message loop's part until the condition holds or the deadline passes. */
    bool paintUntil (std::function<void()> paintOnce, std::function<bool()> condition)
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000u * (juce::uint32) testhelpers::timeScale;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            paintOnce();
        }

        return true;
    }
}

TEST (EnvelopeGraph, TheShapeFollowsTheStagesAndTheDecaySwitch)
{
    EnvelopeRig rig;
    auto shape = ADSR_GenGraph::computeShape (*rig.mod, 100.0f);

    // 400 ms in all: attack, decay and release share 0.8 of the width, sustain 0.2.
    EXPECT_FLOAT_EQ (shape.total, 400.0f);
    EXPECT_NEAR (shape.attack, 0.2f, 1.0e-5f);
    EXPECT_NEAR (shape.decay, 0.4f, 1.0e-5f);
    EXPECT_NEAR (shape.release, 0.2f, 1.0e-5f);
    EXPECT_FLOAT_EQ (shape.sustain, 0.2f);
    EXPECT_NEAR (shape.sustainY, 40.0f, 1.0e-3f);

    // The path starts at the bottom left, tops out where the attack ends and ends at the bottom right.
    const auto path = ADSR_GenGraph::makePath (shape, 200.0f, 100.0f);
    EXPECT_EQ (path.getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 200.0f, 100.0f));
    EXPECT_TRUE (path.contains (40.0f, 5.0f) || path.contains (40.0f, 50.0f));

    // Without decay: attack then release, no sustain segment.
    rig.mod->decayEnabled = false;
    shape = ADSR_GenGraph::computeShape (*rig.mod, 100.0f);
    EXPECT_FLOAT_EQ (shape.total, 200.0f);
    EXPECT_FLOAT_EQ (shape.attack, 0.5f);
    EXPECT_FLOAT_EQ (shape.release, 0.5f);
    EXPECT_FLOAT_EQ (shape.decay, 0.0f);
    EXPECT_FLOAT_EQ (shape.sustain, 0.0f);
    EXPECT_FLOAT_EQ (shape.sustainY, 0.0f);
}

TEST (EnvelopeGraph, DraggingOverAPartBendsItOrMovesTheSustain)
{
    struct Case { const char* name; float x; int dy; std::function<float (ADSRMod&)> read; float expected; };

    // A graph 200 wide: attack 0..40, decay 40..120, sustain 120..160, release 160..200.
    // The slopes start at 0.5 and the sustain at 0.6 (normalised); each 100 pixels move 1.
    const Case cases[] = {
        { "attack bends down",  20.0f,  30, [] (ADSRMod& m) { return m.getAttackSlopeParam()->getNormalisedValue(); },  0.8f },
        { "decay bends up",     80.0f, -20, [] (ADSRMod& m) { return m.getDecaySlopeParam()->getNormalisedValue(); },   0.3f },
        { "sustain goes up",   140.0f, -25, [] (ADSRMod& m) { return m.getSustainParam()->getNormalisedValue(); },      0.85f },
        { "sustain goes down", 140.0f,  90, [] (ADSRMod& m) { return m.getSustainParam()->getNormalisedValue(); },      0.0f },
        { "release bends",     190.0f,  70, [] (ADSRMod& m) { return m.getReleaseSlopeParam()->getNormalisedValue(); }, 1.0f },
    };

    for (const auto& c : cases)
    {
        EnvelopeRig rig;
        ADSR_GenGraph graph (rig.mod.get());
        graph.setSize (200, 100);

        const juce::Point<float> from (c.x, 50.0f), to (c.x, 50.0f + (float) c.dy);
        graph.mouseMove (mouseAt (graph, from, {}));
        graph.mouseDown (mouseAt (graph, from));
        graph.mouseDrag (mouseAt (graph, to, left(), from, true));

        EXPECT_NEAR (c.read (*rig.mod), c.expected, 1.0e-4f) << c.name;
    }
}

TEST (EnvelopeGraph, HoverPicksThePartUnderTheMouse)
{
    EnvelopeRig rig;
    ADSR_GenGraph graph (rig.mod.get());
    graph.setSize (200, 100);

    const std::pair<float, int> points[] = { { 10.0f, 1 }, { 40.0f, 1 }, { 41.0f, 2 }, { 130.0f, 3 }, { 199.0f, 4 } };

    for (const auto& [x, segment] : points)
    {
        graph.mouseMove (mouseAt (graph, { x, 50.0f }, {}));
        EXPECT_EQ (graph.getHoveredSegment(), segment) << x;
    }
}

TEST (EnvelopeGraph, StagesNeverReachZeroLengthAndNoEnvelopeDrawsNothing)
{
    EnvelopeRig rig;
    rig.mod->getAttackParam()->setValueInUnits (0.0f);
    rig.mod->getDecayParam()->setValueInUnits (0.0f);
    rig.mod->getReleaseParam()->setValueInUnits (0.0f);

    // The parameters' floors are above zero: the graph draws while there is length.
    ADSR_GenGraph graph (rig.mod.get());
    graph.setSize (150, 100);
    EXPECT_GT (graph.getShape().total, 0.0f);

    // Without an envelope there is nothing to draw at all.
    juce::Image before (juce::Image::ARGB, 150, 100, true);
    ADSR_GenGraph blank (nullptr);
    blank.setSize (150, 100);
    EXPECT_EQ (pixelsDiffering (snapshot (blank), before), 0);
}

TEST (EnvelopeEditor, TheCompactEditorBindsItsFourControlsAndFollowsTheDecaySwitch)
{
    EnvelopeRig rig;
    ADSR_ControlUI editor (rig.mod.get());
    EXPECT_EQ (editor.getName(), "Envelope");
    EXPECT_EQ (editor.getWidth(), 150);
    EXPECT_EQ (editor.getHeight(), 200);

    const char* names[] = { "A", "D", "S", "R" };
    MidiParam* params[] = { rig.mod->getAttackParam(), rig.mod->getDecayParam(), rig.mod->getSustainParam(), rig.mod->getReleaseParam() };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (editor.getSlider (i)->getName(), names[i]);
        EXPECT_EQ (editor.getSlider (i)->getParam(), params[i]);
        EXPECT_EQ (editor.getSlider (i)->getBounds(), juce::Rectangle<int> (i * 38, 120, 34, 80)) << i;
    }

    EXPECT_EQ (editor.getGraph().getBounds(), juce::Rectangle<int> (0, 0, 150, 120));

    rig.mod->decayEnabled = false;
    rig.mod->sendChangeMessage();
    testhelpers::pumpMessages (20);
    EXPECT_FALSE (editor.getSlider (1)->isEnabled());
    EXPECT_FALSE (editor.getSlider (2)->isEnabled());
    EXPECT_TRUE (editor.getSlider (0)->isEnabled());

    // A short editor shows the graph alone.
    editor.setSize (150, 100);
    EXPECT_FALSE (editor.getSlider (0)->isVisible());
    EXPECT_EQ (editor.getGraph().getBounds(), juce::Rectangle<int> (0, 0, 150, 80));
}

TEST (EnvelopeEditor, AttachingAnotherEnvelopeLeavesThePreviousOneAlone)
{
    EnvelopeRig first, second;
    ADSR_ControlUI editor (first.mod.get());
    const float firstAttack = first.mod->getAttackParam()->getCurrentValue();

    editor.setMod (second.mod.get());
    EXPECT_EQ (editor.getMod(), second.mod.get());
    EXPECT_EQ (editor.getGraph().getMod(), second.mod.get());
    EXPECT_EQ (editor.getSlider (0)->getParam(), second.mod->getAttackParam());

    // The controls move the new envelope; the old one keeps its own values.
    editor.getSlider (0)->getParam()->setValueInUnits (900.0f);
    EXPECT_FLOAT_EQ (second.mod->getAttackParam()->getCurrentValue(), 900.0f);
    EXPECT_FLOAT_EQ (first.mod->getAttackParam()->getCurrentValue(), firstAttack);
    EXPECT_NE (first.mod->getAttackParam()->getValueObject(), second.mod->getAttackParam()->getValueObject());
}

TEST (EnvelopePanel, TheTriggerControlSetsTheGateThresholdOnlyWhileHeld)
{
    EnvelopeRig rig;
    ADSRModUI panel (*rig.mod);
    panel.setSize (240, 120);
    auto& trigger = panel.getTrigger();
    ASSERT_GT (trigger.getHeight(), 10);

    EXPECT_NEAR (ADSRModUI::TriggerLevel::thresholdForProportion (0.0f), 0.001f, 1.0e-7f);
    EXPECT_NEAR (ADSRModUI::TriggerLevel::thresholdForProportion (1.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (ADSRModUI::TriggerLevel::thresholdForProportion (0.5f), std::pow (10.0f, -1.5f), 1.0e-6f);

    // Set from outside, the control's value changes nothing.
    trigger.setValue (trigger.getMaximum());
    EXPECT_FLOAT_EQ (rig.mod->triggerLevel, 0.5f);

    // Dragged by hand to the bottom: -60 dB, not 0.
    const auto bottom = juce::Point<float> (2.0f, (float) trigger.getHeight() + 50.0f);
    const auto middle = trigger.getLocalBounds().getCentre().toFloat();
    trigger.mouseDown (mouseAt (trigger, middle));
    trigger.mouseDrag (mouseAt (trigger, bottom, left(), middle, true));
    trigger.mouseUp (mouseAt (trigger, bottom, {}, middle, true));
    EXPECT_NEAR (rig.mod->triggerLevel, 0.001f, 1.0e-6f);

    // The layout: the trigger at the left, the graph beside it, A D S R under the graph.
    EXPECT_EQ (trigger.getBounds(), juce::Rectangle<int> (2, 22, 12, 94));
    EXPECT_EQ (panel.getGraph().getBounds(), juce::Rectangle<int> (22, 0, 218, 72));
    EXPECT_EQ (panel.getSlider (0)->getBounds(), juce::Rectangle<int> (22, 76, 54, 44));
    EXPECT_FALSE (panel.getSlider (4)->isShowing() && panel.getSlider (4)->getParentComponent() == &panel);
    EXPECT_EQ (levelToMeterFraction (0.001f), 0.0f);
    EXPECT_NEAR (levelToMeterFraction (std::pow (10.0f, -1.5f)), 0.5f, 1.0e-5f);
    EXPECT_EQ (levelToMeterFraction (0.0f), 0.0f);
}

TEST (EnvelopePanel, ShowsWhereTheEnvelopeIsWhileTheAudioThreadRunsIt)
{
    // Stages of 10, 20 and 10 blocks of 10 samples at 1 kHz; the gate opens for 40 blocks of 60.
    EnvelopeRig rig;
    rig.mod->setSampleRate (1000);
    const auto state = rig.mod->getCurrentState();
    ASSERT_NE (state, nullptr);
    state->numSamples = 10;

    ADSRModUI panel (*rig.mod);
    panel.setSize (240, 120);
    auto& trigger = panel.getTrigger();

    // What the audio thread owns (the state's stage, position and output, the gate's input) is
    // read by the panel only as the thread publishes it: a build checked by ThreadSanitizer
    // fails here on any direct read.
    AudioThreadStandIn audio ([&] (int block)
    {
        state->inputLevel = block % 60 < 40 ? 1.0f : 0.0f;
        rig.mod->process (*state);
    },
    [&] { return state->stage == ADSRMod::sustain; });

    std::set<int> stagesShown;
    float highest = 0.0f;
    bool thresholdMoved = false;

    EXPECT_TRUE (paintUntil ([&]
    {
        snapshot (panel);
        panel.getGraph().getShownState();
        trigger.timerCallback();
        stagesShown.insert (state->shown.stage.load());
        highest = juce::jmax (highest, rig.mod->getCurrentLevel());

        // The threshold moved by hand while the gate follows it.
        if (! thresholdMoved && stagesShown.size() > 2)
        {
            const auto middle = trigger.getLocalBounds().getCentre().toFloat();
            trigger.mouseDown (mouseAt (trigger, middle));
            trigger.mouseDrag (mouseAt (trigger, middle.translated (0.0f, 10.0f), left(), middle, true));
            trigger.mouseUp (mouseAt (trigger, middle.translated (0.0f, 10.0f), {}, middle, true));
            thresholdMoved = true;
        }
    },
    [&] { return stagesShown.size() == 5 && highest > 0.9f; }))
        << stagesShown.size() << " stages shown, the level at most " << highest << " after " << audio.blocksRun.load() << " blocks";

    audio.stop();

    // Stopped on the sustain: the panel shows what the last block left.
    EXPECT_EQ (state->shown.stage.load(), (int) ADSRMod::sustain);
    EXPECT_NEAR (rig.mod->getCurrentLevel(), 0.6f, 1.0e-4f);
    EXPECT_FLOAT_EQ (rig.mod->lastInputLevel.load(), 1.0f);
    EXPECT_LT (rig.mod->triggerLevel.load(), 0.5f);
}

TEST (FollowerPanel, ShowsTheFollowerWhileTheAudioThreadRunsIt)
{
    testhelpers::setSharedTiming (1000.0f);
    EnvFollMod::Ptr mod (new EnvFollMod());
    mod->getAttackParam()->setValueInUnits (10.0f);
    mod->getReleaseParam()->setValueInUnits (10.0f);
    mod->envRangeMin = -60.0f;
    mod->envRangeMax = 0.0f;

    const auto state = mod->getCurrentState();
    ASSERT_NE (state, nullptr);
    state->numSamples = 10;

    EnvFollModUI panel (*mod);
    panel.setSize (300, 140);

    // Full scale for 30 blocks, silence for 30.
    AudioThreadStandIn audio ([&] (int block)
    {
        state->inputLevel = block % 60 < 30 ? 1.0f : 0.0f;
        mod->process (*state);
    },
    [&] { return state->inputLevel == 1.0f && state->phase > 0.99f; });

    float lowest = 1.0f, highest = 0.0f;
    std::set<float> inputsShown;

    EXPECT_TRUE (paintUntil ([&]
    {
        snapshot (panel);
        panel.getRange().timerCallback();
        lowest = juce::jmin (lowest, state->shown.phase.load());
        highest = juce::jmax (highest, state->shown.phase.load());
        inputsShown.insert (state->shown.inputLevel.load());
    },
    [&] { return lowest < 0.1f && highest > 0.9f && inputsShown.count (0.0f) > 0 && inputsShown.count (1.0f) > 0; }))
        << "the output shown from " << lowest << " to " << highest << " after " << audio.blocksRun.load() << " blocks";

    audio.stop();

    // Stopped at full scale: the history's newest column and the meter show what the last block left.
    EXPECT_EQ (state->shown.phase.load(), state->phase);
    EXPECT_EQ (state->shown.heldTarget.load(), 1.0f);
    EXPECT_EQ (state->shown.inputLevel.load(), 1.0f);
}

TEST (FollowerPanel, TheRangeControlNeverCollapses)
{
    struct Case { float min, max, expectedMin, expectedMax; };
    const Case cases[] = {
        { 0.0f, 0.0f, -1.0f, 0.0f },
        { -60.0f, -60.0f, -60.0f, -59.0f },
        { -30.0f, -30.0f, -30.0f, -29.0f },
        { -40.0f, -10.0f, -40.0f, -10.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = EnvFollModUI::RangeTrigger::separate (c.min, c.max);
        EXPECT_FLOAT_EQ (r.getStart(), c.expectedMin) << c.min << " " << c.max;
        EXPECT_FLOAT_EQ (r.getEnd(), c.expectedMax) << c.min << " " << c.max;
    }

    testhelpers::holdSharedDataUntilTestsEnd();
    EnvFollMod::Ptr mod (new EnvFollMod());
    mod->envRangeMin = -48.0f;
    mod->envRangeMax = -12.0f;
    EnvFollModUI panel (*mod);
    panel.setSize (300, 140);
    auto& range = panel.getRange();

    // The control starts at the follower's range; moved by hand, it writes both ends.
    testhelpers::pumpMessages (10);
    EXPECT_DOUBLE_EQ (range.getMinValue(), -48.0);
    EXPECT_DOUBLE_EQ (range.getMaxValue(), -12.0);

    range.setMinValue (-20.0, juce::dontSendNotification);
    range.valueChanged();
    EXPECT_FLOAT_EQ (mod->envRangeMin.load(), -48.0f);

    const auto centre = range.getLocalBounds().getCentre().toFloat();
    range.mouseDown (mouseAt (range, centre));
    range.setMinAndMaxValues (0.0, 0.0, juce::sendNotificationSync);
    range.mouseUp (mouseAt (range, centre, {}));
    EXPECT_FLOAT_EQ (mod->envRangeMin.load(), -1.0f);
    EXPECT_FLOAT_EQ (mod->envRangeMax.load(), 0.0f);

    // The layout.
    EXPECT_EQ (range.getBounds(), juce::Rectangle<int> (5, 22, 20, 100));
    EXPECT_EQ (panel.getHistory().getBounds(), juce::Rectangle<int> (45, 0, 255, 70));
    EXPECT_EQ (panel.getSlider (0)->getBounds(), juce::Rectangle<int> (35, 74, 50, 50));
    EXPECT_EQ (panel.getSlider (5)->getBounds(), juce::Rectangle<int> (143, 74, 50, 50));
    EXPECT_FALSE (panel.getSlider (4)->isVisible());
}

TEST (FollowerPanel, TheHistoryScrollsTwoPixelsARepaintAndKeepsItsImageWhenTooSmall)
{
    testhelpers::holdSharedDataUntilTestsEnd();
    EnvFollMod::Ptr mod (new EnvFollMod());
    EnvFollModUI::HistGraph history (*mod);
    history.setSize (120, 60);
    ASSERT_EQ (history.getImage().getWidth(), 120);

    auto state = mod->getCurrentState();
    state->phase = 1.0f;        // the output at the top
    state->heldTarget = 0.0f;   // the input at the bottom
    state->publishShown();      // as a block's end does

    for (int i = 0; i < 10; ++i)
        history.advance();

    // The output's line runs near the top edge of the newest columns, scrolled left 2 pixels a step.
    const auto& image = history.getImage();
    const auto top = image.getPixelAt (118, 4), background = image.getPixelAt (118, 30);
    EXPECT_NE (top, background);
    EXPECT_NE (image.getPixelAt (100, 4), background);
    EXPECT_EQ (image.getPixelAt (60, 4), background);

    // Narrower than 100 pixels: the old picture stays.
    const auto kept = image.createCopy();
    history.setSize (90, 60);
    EXPECT_EQ (history.getImage().getWidth(), 120);
    EXPECT_EQ (pixelsDiffering (history.getImage(), kept), 0);
}
