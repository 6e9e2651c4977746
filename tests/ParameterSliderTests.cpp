// The parameter slider bound to a real processor's parameters: shapes, mouse gestures, typed
// values, the wheel, link mode, and what the host hears of it.

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"
#include "SharedDataHolder.h"

#include "framework/AudioNode.h"
#include "modulation/WaveGenMod.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

using namespace controltest;
using Shape = QM_Slider::Shape;

namespace
{
    /** A processor as a host holds it, with one slider on a parameter and the host listening. */
    struct SliderRig
    {
        // pick runs while the members are being initialised. That works because processor is
        // declared first and param before slider: the parameter is found in a finished processor
        // and then handed to the slider.
        explicit SliderRig (MidiParam* (*pick) (ParamTestProcessor&), int w = 60, int h = 60)
            : param (pick (processor)), slider (param), host (processor)
        {
            slider.setSize (w, h);
        }

        int index() const   { return param->getParameterIndex(); }

        ParamTestProcessor processor;
        // Belongs to processor; the rig only points to it.
        MidiParam* param;
        QM_Slider slider;
        HostRecorder host;
    };

    // Pickers for SliderRig, whose constructor takes a plain function pointer.
    MidiParam* drive (ParamTestProcessor& p)    { return p.drive; }
    MidiParam* cutoff (ParamTestProcessor& p)   { return p.cutoff; }
}

//==============================================================================
TEST (ParameterSlider, ShapeFollowsStyleSizeAndRange)
{
    struct Case { int style; bool alwaysKnob; bool isSwitch; int w, h; Shape expected; };

    // The rows fix an order of precedence: a switch stays a switch even with style 1, style 1
    // gives a fader whatever the proportions, and alwaysKnob keeps a long slider from becoming a
    // bar. Otherwise width and height decide, and the two limits differ: exactly twice as wide is
    // already a bar, exactly twice as high is still a knob.
    const Case cases[] =
    {
        { 7, false, false,  60,  60, Shape::knob },
        { 7, false, false, 120,  60, Shape::horizontalBar },   // width = 2 x height
        { 7, false, false, 119,  60, Shape::knob },
        { 7, false, false,  30,  61, Shape::verticalBar },     // height > 2 x width
        { 7, false, false,  30,  60, Shape::knob },            // height = 2 x width stays a knob
        { 7, true,  false, 200,  20, Shape::knob },
        { 7, true,  false,  20, 200, Shape::knob },
        { 1, false, false,  20, 200, Shape::fader },
        { 1, false, false, 200,  20, Shape::fader },
        { 7, false, true,   60,  60, Shape::switchShape },
        { 1, false, true,   20, 200, Shape::switchShape },
    };

    for (const auto& c : cases)
        EXPECT_EQ (QM_Slider::getShape (c.style, c.alwaysKnob, c.isSwitch, c.w, c.h), c.expected)
            << c.style << " " << c.alwaysKnob << " " << c.isSwitch << " " << c.w << "x" << c.h;

    // A switch is a current range of exactly 0..1 with whole numbers only.
    MidiParam p ("Switch", juce::NormalisableRange<float> (0.0f, 1.0f));
    // The range 0..1 alone is not enough, as the value may still lie between the ends.
    EXPECT_FALSE (QM_Slider::isSwitch (p));
    p.getValueObject()->isInteger = true;
    EXPECT_TRUE (QM_Slider::isSwitch (p));
    p.setCurrentRange (0.0f, 2.0f);
    EXPECT_FALSE (QM_Slider::isSwitch (p));
}

TEST (ParameterSlider, CaptionSitsUnderKnobsAndOverEverythingElse)
{
    struct Case { int style; bool alwaysKnob; bool textOnly; int w, h; juce::Rectangle<int> caption; };

    // Under a knob the caption is the bottom 12 pixels, so its top is the height less 12: 60 gives
    // 48, 40 gives 28 and 30 gives 18. alwaysKnob lifts the size limit, and a slider that shows
    // only text gives the caption its whole area.
    const Case cases[] =
    {
        { 7, false, false,  60,  60, {  0, 48,  60, 12 } },
        { 7, false, false,  60,  34, {  0,  0,  60, 34 } },   // knobs need more than 34 pixels
        { 7, false, false,  30,  60, {  0,  0,  30, 60 } },   // aspect 0.5 is not knob-shaped
        { 7, false, false,  40,  40, {  0, 28,  40, 12 } },
        { 7, true,  false, 100,  30, {  0, 18, 100, 12 } },
        { 7, false, true,   60,  60, {  0,  0,  60, 60 } },
        { 1, false, false,  30, 120, {  0,  0,  30, 15 } },
    };

    for (const auto& c : cases)
    {
        QM_Slider slider (nullptr);
        slider.style = c.style;
        slider.alwaysKnob = c.alwaysKnob;
        slider.textOnly = c.textOnly;
        // The size comes last because a change of size is what makes juce call resized(); the
        // fields that steer the layout have to be set by then.
        slider.setSize (c.w, c.h);
        EXPECT_EQ (slider.getLabel().getBounds(), c.caption) << c.w << "x" << c.h;
    }
}

//==============================================================================
TEST (ParameterSlider, KnobDragsByDistanceInOneGesture)
{
    SliderRig rig (drive);
    rig.param->setNormalisedValue (0.0f, true);
    rig.host.clear();

    // A press without movement changes nothing but still opens and closes a gesture.
    click (rig.slider, { 30, 30 });
    EXPECT_FLOAT_EQ (rig.param->getValue(), 0.0f);
    // The exact list shows that no change event lies between the two ends of the gesture.
    EXPECT_EQ (rig.host.events.joinIntoString (", "), "begin " + juce::String (rig.index()) + ", end " + juce::String (rig.index()));

    // 300 pixels to the right span the whole range.
    rig.host.clear();
    clickAndDrag (rig.slider, { 30, 30 }, { 330, 30 });
    EXPECT_FLOAT_EQ (rig.param->getValue(), 1.0f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");

    // Up raises too, down lowers; a modifier makes the same movement cover a tenth.
    rig.param->setNormalisedValue (0.2f, true);
    clickAndDrag (rig.slider, { 30, 30 }, { 30, -120 });
    // 150 pixels up are 150 / 300 = 0.5 of the range, added to 0.2.
    EXPECT_NEAR (rig.param->getValue(), 0.7f, 1e-5f);
    clickAndDrag (rig.slider, { 30, 30 }, { 30, 180 }, left (juce::ModifierKeys::shiftModifier));
    // 150 pixels down would take off 0.5; with shift it is 0.05, so 0.7 becomes 0.65.
    EXPECT_NEAR (rig.param->getValue(), 0.65f, 1e-5f);

    // Covers all the drags above: each gesture that was begun has also been ended.
    EXPECT_TRUE (rig.host.openGestures.isEmpty());
    EXPECT_EQ (MySharedData::getInstance()->lastTouchedParam.get(), rig.param);
}

TEST (ParameterSlider, BarsAndFadersSetTheClickedPosition)
{
    struct Case { int style; int w, h; juce::Point<float> at; float expected; };

    // Expected values are the clicked fraction of the length: 50 / 200 = 0.25 along x, and for the
    // upright shapes 1 - 25 / 100 = 0.75 and 1 - 80 / 100 = 0.2, because y grows downwards.
    const Case cases[] =
    {
        { 7, 200, 40, {  50, 20 }, 0.25f },   // horizontal bar: along x
        { 7, 20, 100, {  10, 25 }, 0.75f },   // vertical bar: up from the bottom
        { 1, 30, 100, {  15, 80 }, 0.2f },    // fader
    };

    for (const auto& c : cases)
    {
        SliderRig rig (drive, c.w, c.h);
        // Style 1 matters for the 30x100 case, which by its proportions alone would be a vertical
        // bar.
        rig.slider.style = c.style;
        rig.param->setNormalisedValue (0.0f, true);
        rig.host.clear();

        click (rig.slider, c.at);
        EXPECT_NEAR (rig.param->getValue(), c.expected, 1e-5f) << c.w << "x" << c.h;
        // Unlike on a knob, a click without any movement is enough to change the value here.
        EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");
    }

    // With shift held a click moves only a tenth of the way from the previous value.
    SliderRig rig (drive, 200, 40);
    rig.param->setNormalisedValue (0.25f, true);
    click (rig.slider, { 150, 20 }, left (juce::ModifierKeys::shiftModifier));
    // The click is at 150 / 200 = 0.75, which is 0.5 above the old value; a tenth of that gives
    // 0.25 + 0.05 = 0.3.
    EXPECT_NEAR (rig.param->getValue(), 0.3f, 1e-5f);
}

TEST (ParameterSlider, AltClickResetsToTheDefaultInOneGesture)
{
    SliderRig rig (cutoff, 200, 40);   // a bar: a plain click would set the position
    rig.param->setValueInUnits (15000.0f);
    rig.host.clear();

    click (rig.slider, { 10, 20 }, left (juce::ModifierKeys::altModifier));
    // A plain click at x = 10 of 200 would have gone to 5 percent of the bar; the default 1000
    // shows that alt took precedence over the position.
    EXPECT_NEAR (rig.param->getCurrentValue(), 1000.0f, 0.05f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");

    // The default of a skewed range lands exactly: a strip's volume returns to 0 dB.
    AudioNode strip ("strip");
    QM_Slider fader (&strip.volume);
    fader.style = 1;
    fader.setSize (30, 120);
    strip.volume.setValueInUnits (-40.0f);
    // By position this click would land near the bottom, at 1 - 100 / 120, or about 0.17 of the
    // fader.
    click (fader, { 15, 100 }, left (juce::ModifierKeys::altModifier));
    EXPECT_NEAR (strip.volume.getCurrentValue(), 0.0f, 1e-3f);
}

TEST (ParameterSlider, SwitchClickTogglesInsideAGesture)
{
    SliderRig rig (drive);
    // drive normally runs 0..10; as a switch it gives the slider the switch shape at any size.
    rig.param->makeSwitch (false);
    rig.param->setNormalisedValue (0.0f, true);
    rig.host.clear();

    click (rig.slider, { 30, 30 });
    EXPECT_FLOAT_EQ (rig.param->getValue(), 1.0f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");

    rig.host.clear();
    // The press flips the switch from on to off. On a knob the 30 pixels upwards would have added
    // 0.1; here they must neither move the value nor flip it a second time.
    clickAndDrag (rig.slider, { 30, 30 }, { 30, 0 });   // dragging a switch does not slide it
    EXPECT_FLOAT_EQ (rig.param->getValue(), 0.0f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");
}

TEST (ParameterSlider, LinkModePressOnlyPicksTheParameter)
{
    // A bar is used because it reacts to the press itself: a click that slipped through link mode
    // would show at once.
    SliderRig rig (drive, 200, 40);
    auto shared = MySharedData::getInstance();
    shared->lastTouchedParam = nullptr;
    rig.param->setNormalisedValue (0.5f, true);
    rig.host.clear();

    shared->linkMode = true;
    // Without link mode the drag would end at 190 / 200 = 0.95 and the alt-click would reset to
    // the default, so an unchanged 0.5 rules out both.
    clickAndDrag (rig.slider, { 10, 20 }, { 190, 20 });
    click (rig.slider, { 10, 20 }, left (juce::ModifierKeys::altModifier));
    // Cleared before the checks, since the flag is shared with the tests that run later.
    shared->linkMode = false;

    EXPECT_EQ (shared->lastTouchedParam.get(), rig.param);
    EXPECT_FLOAT_EQ (rig.param->getValue(), 0.5f);
    EXPECT_FALSE (rig.param->isInGesture());
    EXPECT_TRUE (rig.host.events.isEmpty()) << rig.host.events.joinIntoString (", ");
}

TEST (ParameterSlider, RightClickLeavesTheValueAndGestureAlone)
{
    SliderRig rig (drive, 200, 40);
    rig.param->setNormalisedValue (0.5f, true);
    rig.host.clear();

    // Without a display no menu can show; the press must still not touch the value.
    clickAndDrag (rig.slider, { 10, 20 }, { 190, 20 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_FLOAT_EQ (rig.param->getValue(), 0.5f);
    EXPECT_TRUE (rig.host.events.isEmpty()) << rig.host.events.joinIntoString (", ");
}

//==============================================================================
TEST (ParameterSlider, TypedTextIsTakenOnlyAsAPlainNumberInsideTheRange)
{
    // before is set in the parameter's units, and taken is the expected return value of
    // applyTypedText.
    struct Case { const char* text; bool ratio; float before; float expected; bool taken; };

    // drive runs 0..10; the ratio parameter 0..1 shows "x:1" and takes x.
    const Case cases[] =
    {
        { "4",      false, 2.0f, 4.0f,  true  },
        { " 7.5 ",  false, 2.0f, 7.5f,  true  },
        { ".5",     false, 2.0f, 0.5f,  true  },
        { "12",     false, 2.0f, 10.0f, true  },    // clamped to the range
        { "-3",     false, 2.0f, 0.0f,  true  },
        { "",       false, 2.0f, 2.0f,  false },    // once gave 0
        { "abc",    false, 2.0f, 2.0f,  false },
        { "4k",     false, 2.0f, 2.0f,  false },
        { "1-2.3",  false, 2.0f, 2.0f,  false },    // passed the character filter
        { "1.2.3",  false, 2.0f, 2.0f,  false },
        { "-",      false, 2.0f, 2.0f,  false },
        { ".",      false, 2.0f, 2.0f,  false },
        { "4",      true,  0.2f, 0.75f, true  },
        { "1",      true,  0.2f, 0.0f,  true  },
        { "0.5",    true,  0.2f, 0.0f,  true  },    // 1 - 1/0.5 = -1, clamped
        { "0",      true,  0.2f, 0.2f,  false },    // once sent minus infinity
        { "",       true,  0.2f, 0.2f,  false },
    };

    for (const auto& c : cases)
    {
        SliderRig rig (c.ratio ? cutoff : drive);

        if (c.ratio)
        {
            // cutoff is turned into the ratio parameter by its range 0..1 and the suffix ":1".
            // Typed x then becomes 1 - 1/x, so 4 gives 0.75 and 1 gives 0.
            rig.param->setRange (0.0f, 1.0f);
            rig.param->extraText = ":1";
        }

        rig.param->setValueInUnits (c.before);
        // Setting the starting value may reach the host too; what counts below is what the typed
        // text causes.
        rig.host.clear();

        EXPECT_EQ (rig.slider.applyTypedText (c.text), c.taken) << "'" << c.text << "'";
        EXPECT_NEAR (rig.param->getCurrentValue(), c.expected, 1e-5f) << "'" << c.text << "'";
        EXPECT_TRUE (std::isfinite (rig.param->getCurrentValue()));

        if (c.taken)
        {
            EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");
        }
        else
        {
            // Refused text must not even open an empty gesture.
            EXPECT_TRUE (rig.host.events.isEmpty()) << "'" << c.text << "'";
        }
    }
}

TEST (ParameterSlider, DoubleClickOpensTheCaptionForTyping)
{
    SliderRig rig (drive);
    rig.param->setValueInUnits (2.0f);
    rig.host.clear();

    rig.slider.mouseDoubleClick (mouseAt (rig.slider, { 30, 30 }));
    auto* editor = rig.slider.getLabel().getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // The caption offers the value in the parameter's units for editing, not its name and not the
    // position 0.2.
    EXPECT_EQ (editor->getText(), juce::String (2.0f));

    typeAndReturn (*editor, "6.5");
    // The return key closes the editor as well as applying the text.
    EXPECT_EQ (rig.slider.getLabel().getCurrentTextEditor(), nullptr);
    EXPECT_FLOAT_EQ (rig.param->getCurrentValue(), 6.5f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");

    // Junk typed into the caption leaves the parameter alone and the caption returns to the name.
    rig.slider.mouseDoubleClick (mouseAt (rig.slider, { 30, 30 }));
    typeAndReturn (*rig.slider.getLabel().getCurrentTextEditor(), "six");
    EXPECT_FLOAT_EQ (rig.param->getCurrentValue(), 6.5f);
    EXPECT_TRUE (rig.slider.getLabel().isTimerRunning());
    // Calling the callback by hand ends the caption's delay at once, so the test need not wait for
    // the real timer.
    rig.slider.getLabel().timerCallback();
    EXPECT_EQ (rig.slider.getLabel().getText(), "Drive");
}

TEST (ParameterSlider, WheelNudgesInsideAGesture)
{
    SliderRig rig (drive);
    rig.param->setNormalisedValue (0.5f, true);
    rig.host.clear();

    wheel (rig.slider, 1.0f);
    // A full wheel step adds 0.15 to the normalised value.
    EXPECT_NEAR (rig.param->getValue(), 0.65f, 1e-5f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");

    wheel (rig.slider, -1.0f, juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    // With shift a step is a tenth of that: 0.65 - 0.015 = 0.635.
    EXPECT_NEAR (rig.param->getValue(), 0.635f, 1e-5f);

    // Ten steps ask for 1.5 more, far past the end, so the value must stop at exactly 1.
    for (int i = 0; i < 10; ++i)
        wheel (rig.slider, 1.0f);

    EXPECT_FLOAT_EQ (rig.param->getValue(), 1.0f);

    // A switch goes on with the wheel up and off with it down.
    rig.param->makeSwitch (false);
    rig.param->setNormalisedValue (0.0f, true);
    // A delta of 0.2 would be a nudge of a few hundredths on a knob; on a switch its sign alone
    // decides.
    wheel (rig.slider, 0.2f);
    EXPECT_FLOAT_EQ (rig.param->getValue(), 1.0f);
    wheel (rig.slider, -0.2f);
    EXPECT_FLOAT_EQ (rig.param->getValue(), 0.0f);
}

TEST (ParameterSlider, ValueMenuChoices)
{
    SliderRig rig (drive);

    // Display names stand for positions along the range.
    rig.param->setValueNames ({ "low", "mid", "high" }, 0);
    rig.param->setNormalisedValue (0.0f, true);
    rig.host.clear();
    // Choices count from 1, so entry 2 of 3 stands at (2 - 1) / (3 - 1) = 0.5 of the range.
    rig.slider.applyValueMenuChoice (2);
    EXPECT_FLOAT_EQ (rig.param->getValue(), 0.5f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index()));
    rig.slider.applyValueMenuChoice (0);   // dismissed
    rig.slider.applyValueMenuChoice (4);   // no such entry
    EXPECT_FLOAT_EQ (rig.param->getValue(), 0.5f);

    // Parsed names are values in the parameter's own units.
    rig.param->setValueNames ({ "off", "1/4", "3" }, 1);
    // With 1 as the second argument of setValueNames the texts themselves are read: "3" is 3,
    // "1/4" is 0.25 and "off" is 0, wherever they stand in the list.
    rig.slider.applyValueMenuChoice (3);
    EXPECT_FLOAT_EQ (rig.param->getCurrentValue(), 3.0f);
    rig.slider.applyValueMenuChoice (2);
    EXPECT_FLOAT_EQ (rig.param->getCurrentValue(), 0.25f);
    rig.slider.applyValueMenuChoice (1);
    EXPECT_FLOAT_EQ (rig.param->getCurrentValue(), 0.0f);
}

//==============================================================================
TEST (ParameterSlider, HostAndModulatorsMoveTheControl)
{
    auto shared = testhelpers::setSharedTiming (48000.0f);
    SliderRig rig (cutoff);
    rig.processor.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForLoad (rig.processor));   // modulation waits while the settings load
    rig.param->setNormalisedValue (0.0f, true);
    // Lets messages still pending from the setup arrive before the first picture is taken.
    testhelpers::pumpMessages (20);

    auto before = snapshot (rig.slider);
    EXPECT_EQ (rig.slider.getKnobRenderer().getLastFrame(), 0);

    // The host's automation sends no change message: the control's timer sees it.
    rig.processor.getParameters()[rig.index()]->setValue (0.75f);
    // The callback is called directly, so the control looks at the parameter now and not at some
    // later tick.
    rig.slider.timerCallback();
    EXPECT_EQ (rig.slider.getLabel().getText(), NameAndValueLabel::formatValue (*rig.param));
    // The caption shows the value only for a while; its running timer will bring the name back.
    EXPECT_TRUE (rig.slider.getLabel().isTimerRunning());
    auto moved = snapshot (rig.slider);
    // The frame is the normalised value times 127: 0.75 gives 95.25, rounded to 95.
    EXPECT_EQ (rig.slider.getKnobRenderer().getLastFrame(), juce::roundToInt (0.75f * 127.0f));
    EXPECT_GT (pixelsDiffering (before, moved), 0);

    // A modulator's offset shows as a wedge from the value to the modulated position.
    auto mod = rig.processor.addMod (AutoMod::LFO);
    // lfo points into the object that mod holds, so mod has to stay in scope while lfo is used.
    auto* lfo = dynamic_cast<WaveGenMod*> (mod.get());
    ASSERT_NE (lfo, nullptr);
    lfo->getAmpParam()->setValueInUnits (100.0f);
    lfo->getPhaseParam()->setValueInUnits (90.0f);
    lfo->addLink (rig.param, 0.5f);
    rig.processor.prepareToPlay (48000.0, 256);

    // Eight blocks of 256 samples are 2048 samples, about 43 ms at 48 kHz, for the modulator to
    // run.
    for (int i = 0; i < 8; ++i)
        runBlock (rig.processor, {});

    // With an offset of zero there would be no wedge to draw, so comparing the pictures would mean
    // nothing.
    ASSERT_NE (rig.param->getModulationAmount(), 0.0f);
    rig.slider.timerCallback();
    EXPECT_GT (pixelsDiffering (moved, snapshot (rig.slider)), 0);
    rig.processor.releaseResources();
}

TEST (ParameterSlider, AudioRateTrailFreezesAndFadesAfterTheModulationStops)
{
    MidiParam p ("Level", juce::NormalisableRange<float> (0.0f, 1.0f));
    QM_Slider slider (&p);
    slider.setSize (200, 30);
    auto* vo = p.getValueObject();

    // The audio thread publishes each block's peaks; the timer writes them into the trail.
    for (int i = 0; i < 60; ++i)
    {
        // Each tick gets its own peak, 0.01 times its number, so a value found later tells which
        // tick wrote it.
        vo->peakMax = 0.01f * (float) (i + 1);
        vo->peakMin = -0.005f;
        slider.timerCallback();
    }

    EXPECT_EQ (slider.trailWrites, 60);
    // 60 writes are more than the ring holds, so it has wrapped: the last one, number 59, lies in
    // slot 59 % 48 = 11.
    EXPECT_FLOAT_EQ (slider.trailMax[59 % QM_Slider::trailLength], 0.6f);

    // Both peaks at zero mean that the modulation has stopped; the next tick freezes the trail.
    vo->peakMax = 0.0f;
    vo->peakMin = 0.0f;
    slider.timerCallback();

    // The last 48 pairs, oldest first; the fade starts at once.
    EXPECT_EQ (slider.trailWrites, 0);
    EXPECT_EQ (slider.frozenCount, QM_Slider::trailLength);
    // The oldest pair kept is number 60 - 48 = 12 counted from zero, whose peak was 0.01 * 13.
    EXPECT_FLOAT_EQ (slider.frozenMax[0], 0.13f);
    EXPECT_FLOAT_EQ (slider.frozenMax[QM_Slider::trailLength - 1], 0.6f);
    EXPECT_FLOAT_EQ (slider.frozenFade, 0.9f);

    // Starts at 1 because the tick that froze the trail has already applied the first factor of
    // 0.9.
    int ticks = 1;

    // The limit of 200 ends the loop even if the fade never finished; the count below would then
    // be wrong.
    while (slider.frozenCount > 0 && ticks < 200)
    {
        slider.timerCallback();
        ++ticks;
    }

    EXPECT_EQ (ticks, 66);   // 0.9^66 < 0.001 <= 0.9^65
    // Below the threshold the fade is set to exactly 0 and does not stay at 0.9^66, about 0.00096.
    EXPECT_FLOAT_EQ (slider.frozenFade, 0.0f);
}

TEST (ParameterSlider, ADeadParameterLeavesAnInertShadedSlider)
{
    auto p = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
    QM_Slider slider (p.get());
    slider.setSize (60, 60);
    EXPECT_EQ (slider.getName(), "Gone");

    // The parameter is deleted while the slider still exists, and the slider must notice by
    // itself: nobody calls setParam.
    p.reset();
    EXPECT_EQ (slider.getParam(), nullptr);

    // These calls have no result to compare; what matters is that each way in copes without a
    // parameter.
    click (slider, { 30, 30 });
    wheel (slider, 1.0f);
    slider.mouseDoubleClick (mouseAt (slider, { 30, 30 }));
    slider.timerCallback();
    EXPECT_FALSE (slider.applyTypedText ("0.5"));

    const auto shade = snapshot (slider).getPixelAt (5, 5);
    const auto deep = slider.findColour (StyleSheet::deepColourId);
    // 191 is three quarters of the full alpha 255, rounded down.
    EXPECT_NEAR (shade.getAlpha(), 191, 1);
    EXPECT_NEAR (shade.getBrightness(), deep.getBrightness(), 0.02f);

    slider.setParam (nullptr, true);
    // Until a new binding the slider kept its name; binding to nothing puts a dash there.
    EXPECT_EQ (slider.getName(), "-");
}

TEST (ParameterSlider, LinkViewerGoesCentredUnderTheSlider)
{
    // The centres line up, 100 + 60 / 2 - 200 / 2 = 30, and the top lies 2 pixels below the
    // slider, 200 + 40 + 2 = 242.
    EXPECT_EQ (QM_Slider::placeUnder ({ 100, 200, 60, 40 }, 200, 80), juce::Rectangle<int> (30, 242, 200, 80));
    // An odd width leaves half a pixel, (61 - 20) / 2 = 20.5, which is rounded down.
    EXPECT_EQ (QM_Slider::placeUnder ({ 0, 0, 61, 10 }, 20, 5), juce::Rectangle<int> (20, 12, 20, 5));

    // Outside an editor there is no processor to show links of: nothing is made.
    int made = 0;
    QM_Slider::linkViewerFactory = [&made] (InternalPlugin*, MidiParam*) { ++made; return new juce::Component(); };

    MidiParam p ("Level", juce::NormalisableRange<float> (0.0f, 1.0f));
    QM_Slider slider (&p);
    slider.setSize (60, 60);
    // Ctrl-click and the "Mix Mods" item are two ways to ask for the viewer; neither may reach the
    // factory here.
    click (slider, { 30, 30 }, left (juce::ModifierKeys::ctrlModifier));
    QM_Slider::handleParameterMenuResult (QM_Slider::mixModsItem, &slider);
    EXPECT_EQ (made, 0);
    EXPECT_FALSE (p.isInGesture());

    // The factory is static and refers to the local counter, so it must not stay installed after
    // the test.
    QM_Slider::linkViewerFactory = nullptr;
}
