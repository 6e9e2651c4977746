/*
 * Builds and runs the panels of the gated envelope and the envelope follower. The two meters poll
 * on a 50 ms timer and repaint only when the values they draw have moved, while the history graph
 * scrolls one step with each paint. Threshold and range go straight from the mouse into the
 * modulator's own fields, and painting reads them back from there rather than from the slider.
 * Each panel's constructor fixes the order of its sliders and resized() picks them by index, so
 * the two must be changed together.
 */
#include "modulation/EnvelopeModUIs.h"
#include "framework/MidiParam.h"
#include "ui/DrawingHelpers.h"
#include "ui/DrawnState.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

#include <cmath>

// Takes a linear gain, not decibels: 1.0 is 0 dB and fills the meter, 0.5 is about -6 dB and gives
// 0.9, and 0.001 is -60 dB and gives 0.
float levelToMeterFraction (float level)
{
    // Zero and negative levels skip the logarithm, which has no finite value there, and count as
    // -100 dB, which the clamp below turns into an empty meter.
    const float dB = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f);
}

namespace
{
    // The views read what the thread running a state last showed of it, never the state itself.
    float inputLevelOf (const AutoMod::ModState* state)
    {
        // With no current state the level reads as silence, so the meter is drawn empty.
        return state != nullptr ? state->shown.inputLevel.load (std::memory_order_relaxed) : 0.0f;
    }

    /** The follower's mapped input and its output. */
    std::pair<float, float> inputAndOutputOf (const AutoMod::ModState* state)
    {
        if (state == nullptr)
            return { 0.0f, 0.0f };

        // The two values are loaded one after the other without ordering, so a pair may straddle
        // an update by the running thread; it is used for drawing only.
        return { state->shown.heldTarget.load (std::memory_order_relaxed), state->shown.phase.load (std::memory_order_relaxed) };
    }
}

juce::Component* ADSRMod::createEditor()
{
    return new ADSRModUI (*this);
}

// The panel's views hold counted pointers to the modulator, so it stays alive for as long as they
// do.
juce::Component* EnvFollMod::createEditor()
{
    return new EnvFollModUI (*this);
}

//==============================================================================
ADSRModUI::TriggerLevel::TriggerLevel (ADSRMod& modulator)
    : juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox),
      mod (&modulator)
{
    setTooltip ("Input Trigger Threshold: Adjust the level required to trigger the envelope.");
    startTimer (50);
}

ADSRModUI::TriggerLevel::~TriggerLevel()
{
    // Stopped before the members go, since timerCallback() reads both the modulator and the last
    // drawn state.
    stopTimer();
}

// Inverse of levelToMeterFraction() over 0..1, so the line lands where the mouse put it: 0 gives
// -60 dB or 0.001, 0.5 gives -30 dB or about 0.032, and 1 gives 1.0. The bottom of the control is
// therefore a very low threshold, not zero.
float ADSRModUI::TriggerLevel::thresholdForProportion (float proportion)
{
    const float d = 60.0f * proportion - 60.0f;
    return d <= -100.0f ? 0.0f : std::pow (10.0f, d / 20.0f);
}

void ADSRModUI::TriggerLevel::mouseDown (const juce::MouseEvent& e)
{
    // Set before the base class call, because the slider may already move its value on the press
    // and valueChanged() would otherwise drop that change.
    pressed = true;
    juce::Slider::mouseDown (e);
}

void ADSRModUI::TriggerLevel::mouseUp (const juce::MouseEvent& e)
{
    // The base class finishes first, so a last value change made on release still counts as made
    // by hand.
    juce::Slider::mouseUp (e);
    pressed = false;
}

void ADSRModUI::TriggerLevel::valueChanged()
{
    // Only a hand on the control sets the threshold; the control's own value means nothing else.
    if (! pressed)
        return;

    // The slider keeps its default range of 0..10, so only the proportion has meaning: a value of
    // 5 is 0.5, which stores about 0.032.
    mod->triggerLevel = thresholdForProportion ((float) valueToProportionOfLength (getValue()));
    repaint();
}

void ADSRModUI::TriggerLevel::timerCallback()
{
    const float h = (float) getHeight();
    // Levels are compared in quarter pixels: on a meter 100 pixels high one step is 0.15 dB, so
    // smaller flicker causes no repaint. The size is included because it moves everything drawn.
    const auto state = DrawnState().add (getWidth()).add (getHeight())
                                   .add (juce::roundToInt (levelToMeterFraction (mod->lastInputLevel.load()) * h * 4.0f))
                                   .add (juce::roundToInt (levelToMeterFraction (mod->triggerLevel.load()) * h * 4.0f)).get();

    if (shownState.changeTo (state))
        repaint();
}

void ADSRModUI::TriggerLevel::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findColour (StyleSheet::deepColourId));

    const float bar = levelToMeterFraction (mod->lastInputLevel.load()) * h;
    g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.66f));
    g.fillRect (0.0f, h - bar, w, bar);

    // The line is placed from the stored threshold, so a change made elsewhere shows too. Heights
    // are measured from the bottom and y from the top, hence the 1 minus.
    const float y = (1.0f - levelToMeterFraction (mod->triggerLevel.load())) * h;
    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.drawLine (2.0f, y, w - 2.0f, y, 4.5f);

    drawLightShading (g, *this);
}

//==============================================================================
ADSRModUI::ADSRModUI (ADSRMod& modulator)
    : AutoModUI (&modulator),
      graph (&modulator),
      trigger (modulator)
{
    addAndMakeVisible (graph);

    // The order sets the indices resized() relies on: 0 to 3 are the four main knobs, 4 to 6 the
    // slopes and 7 the sync switch.
    addSlider (modulator.getAttackParam(), "Attack Time\nhow quickly the sound builds", "A");
    addSlider (modulator.getDecayParam(), "Decay Time\nhow quickly the sound falls back", "D");
    addSlider (modulator.getSustainParam(), "Sustain Level\nhow loud this is when held", "S");
    addSlider (modulator.getReleaseParam(), "Release Time\nhow quickly the sound fades away", "R");
    addSlider (modulator.getAttackSlopeParam(), {}, modulator.getAttackSlopeParam()->getName(), false);
    addSlider (modulator.getDecaySlopeParam(), {}, modulator.getDecaySlopeParam()->getName(), false);
    addSlider (modulator.getReleaseSlopeParam(), {}, modulator.getReleaseSlopeParam()->getName(), false);
    addSlider (modulator.getSyncParam(), "Sync: Lock the envelope to the host tempo.");

    addAndMakeVisible (trigger);
}

ADSRModUI::~ADSRModUI() = default;

void ADSRModUI::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (11.0f);
    g.drawText ("Hit", juce::Rectangle<int> (trigger.getX(), 0, trigger.getWidth(), 20), juce::Justification::centred, false);
}

void ADSRModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // The meter is 12 pixels wide once the panel reaches 200 pixels, and narrower below that: 10 -
    // 8 = 2 at a width of 100. Its top at 22 leaves room for the "Hit" caption.
    trigger.setBounds (2, 22, (int) juce::jmin ((float) w * 0.1f, 20.0f) - 8, h - 26);

    const int c = trigger.getRight() + 8;
    graph.setBounds (c, 0, w - c, (int) ((float) h * 0.6f));

    const int top = graph.getBottom() + 4;
    // Integer division may leave up to three pixels unused at the right: a graph 278 wide gives
    // four knobs of 69, or 276.
    const int quarter = graph.getWidth() / 4;

    for (int i = 0; i < 4; ++i)
        sliders[i]->setBounds (c + i * quarter, top, quarter, h - top);

    // The slope sliders exist but get empty bounds, so this panel does not show them.
    for (int i = 4; i < 7; ++i)
        sliders[i]->setBounds ({});

    // "Sync" as a small switch in the graph's top right corner.
    sliders[7]->setBounds (graph.getRight() - 20, 2, 18, 18);
}

//==============================================================================
EnvFollModUI::RangeTrigger::RangeTrigger (EnvFollMod& modulator)
    : juce::Slider (juce::Slider::TwoValueVertical, juce::Slider::NoTextBox),
      mod (&modulator)
{
    setRange (-60.0, 0.0, 0.0);
    // This notification arrives while pressed is still false, so valueChanged() does not write the
    // values back to the modulator.
    setMinAndMaxValues (mod->envRangeMin.load(), mod->envRangeMax.load(), juce::sendNotificationAsync);
    startTimer (50);
}

EnvFollModUI::RangeTrigger::~RangeTrigger()
{
    stopTimer();
}

// Sorts the pair and keeps the stored range from having zero width: -10 and -30 become -30..-10,
// and -20 twice becomes -20..-19.
juce::Range<float> EnvFollModUI::RangeTrigger::separate (float minimum, float maximum)
{
    if (minimum != maximum)
        return { juce::jmin (minimum, maximum), juce::jmax (minimum, maximum) };

    // At the top the lower end gives way instead, since adding 1 dB to 0 would leave the scale.
    if (minimum >= 0.0f)
        return { -1.0f, 0.0f };

    if (minimum <= -60.0f)
        return { -60.0f, -59.0f };

    return { minimum, minimum + 1.0f };
}

void EnvFollModUI::RangeTrigger::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    juce::Slider::mouseDown (e);
}

void EnvFollModUI::RangeTrigger::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
    pressed = false;
}

void EnvFollModUI::RangeTrigger::valueChanged()
{
    if (! pressed)
        return;

    // Only the stored pair is separated; the slider's own two values may stay equal, which does
    // not show because paint() draws the stored pair.
    const auto r = separate ((float) getMinValue(), (float) getMaxValue());
    mod->envRangeMin = r.getStart();
    mod->envRangeMax = r.getEnd();
    repaint();
}

void EnvFollModUI::RangeTrigger::timerCallback()
{
    const auto current = mod->getCurrentState();
    const float h = (float) getHeight();
    // The level is rounded to quarter pixels as in the trigger meter, but the range ends are
    // compared exactly, so any change to them repaints.
    const auto state = DrawnState().add (getWidth()).add (getHeight())
                                   .add (juce::roundToInt (levelToMeterFraction (inputLevelOf (current.get())) * h * 4.0f))
                                   .add (mod->envRangeMin.load()).add (mod->envRangeMax.load()).get();

    if (shownState.changeTo (state))
        repaint();
}

void EnvFollModUI::RangeTrigger::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findColour (StyleSheet::deepColourId));

    const auto state = mod->getCurrentState();
    const float bar = levelToMeterFraction (inputLevelOf (state.get())) * h;
    g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.66f));
    g.fillRect (0.0f, h - bar, w, bar);

    g.setColour (findColour (StyleSheet::mainTextColourId));

    for (float value : { mod->envRangeMin.load(), mod->envRangeMax.load() })
    {
        const float p = (value + 60.0f) / 60.0f;
        // The lines run over the height less 2 pixels at each end, so that their thickness is not
        // cut off at 0 or -60 dB. At a height of 100, 0 dB is drawn at 2, -30 dB at 50 and -60 dB
        // at 98.
        const float y = (1.0f - p) * (h - 4.0f) + 2.0f;
        g.drawLine (2.0f, y, w - 2.0f, y, 2.5f);
    }

    drawLightShading (g, *this);
}

//==============================================================================
EnvFollModUI::HistGraph::HistGraph (EnvFollMod& modulator)
    : mod (&modulator),
      image (createImageWithoutBackup (juce::Image::RGB, 100, 50, true, juce::NativeImageType()))
{
    setComponentEffect (&edgeFade);
    ensureSharedEdgeMask();
}

// Shifts the picture left by two pixels and draws one new segment for each curve at the right
// edge, from the values of the previous call to those read now.
void EnvFollModUI::HistGraph::advance()
{
    const auto [input, output] = inputAndOutputOf (mod->getCurrentState().get());

    const int w = image.getWidth(), h = image.getHeight();
    image.moveImageSection (0, 0, 2, 0, w - 2, h);

    juce::Graphics g (image);
    // Three columns are cleared although only two are new: the segment starts at w - 3, where the
    // previous end point has just moved, so the curves stay joined.
    const int fresh = juce::jmin (3, w);
    g.setColour (findColour (StyleSheet::deepColourId));
    g.fillRect (w - fresh, 0, fresh, h);

    // Leaves a margin of 4 pixels above and below: in a picture 50 high, 1 is drawn at 4, 0.5 at
    // 25 and 0 at 46.
    auto y = [h] (float v) { return (1.0f - v) * (float) (h - 8) + 4.0f; };
    g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.6f));
    g.drawLine ((float) (w - 3), y (previousInput), (float) (w - 1), y (input), 1.0f);
    g.setColour (findColour (StyleSheet::accentColourId));
    g.drawLine ((float) (w - 3), y (previousOutput), (float) (w - 1), y (output), 1.6f);

    previousInput = input;
    previousOutput = output;
}

void EnvFollModUI::HistGraph::checkForChanges()
{
    const auto [input, output] = inputAndOutputOf (mod->getCurrentState().get());

    // These are the values last seen by this check, kept apart from the previous values that
    // advance() draws from. They start at -1, so a first reading of 0 already counts as a change.
    if (input != seenInput || output != seenOutput)
    {
        seenInput = input;
        seenOutput = output;
        stillTicks = 0;
    }

    // Each repaint scrolls two pixels: after the picture's width of the same values, a repaint
    // would draw what is there already.
    if (stillTicks <= image.getWidth() / 2 + 1)
    {
        ++stillTicks;
        markChanged();
    }
}

// Painting changes the picture: each call scrolls it one step, whatever caused the repaint.
void EnvFollModUI::HistGraph::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    advance();
    g.drawImage (image, getLocalBounds().toFloat());
    drawLightShading (g, *this);
}

void EnvFollModUI::HistGraph::resized()
{
    const int w = getWidth(), h = getHeight();

    // Below this size the old picture is kept, and paint() stretches it to fit.
    if (w < 100 || h < 50)
        return;

    // A new size starts an empty history. The picture is capped at 1280 by 720 and scaled up
    // beyond that, which bounds the cost of shifting it on every step.
    image = createImageWithoutBackup (juce::Image::RGB, juce::jmin (w, 1280), juce::jmin (h, 720), true, juce::NativeImageType());
    juce::Graphics g (image);
    g.fillAll (findColour (StyleSheet::deepColourId));
}

//==============================================================================
EnvFollModUI::EnvFollModUI (EnvFollMod& modulator)
    : AutoModUI (&modulator),
      history (modulator),
      range (modulator)
{
    addSlider (modulator.getAttackParam(), "Attack Time\nHow quickly the envelope follower responds to increasing volume",
               modulator.getAttackParam()->getName());
    addSlider (modulator.getReleaseParam(), "Release Time\nHow quickly the envelope follower responds to decreasing volume",
               modulator.getReleaseParam()->getName());
    addSlider (modulator.getAttackSlopeParam(), {}, modulator.getAttackSlopeParam()->getName());
    addSlider (modulator.getReleaseSlopeParam(), {}, modulator.getReleaseSlopeParam()->getName());
    // Hidden but still added, because it holds index 4 and so keeps the hold slider at index 5.
    addSlider (modulator.getSyncParam(), "Sync\nLock timing to host tempo")->setVisible (false);
    addSlider (modulator.getHoldParam(), "Smooth\nAdditional smoothing for the envelope follower output",
               modulator.getHoldParam()->getName());

    addAndMakeVisible (history);
    addAndMakeVisible (range);
}

EnvFollModUI::~EnvFollModUI() = default;

void EnvFollModUI::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    // A component does not look up its parent's colours by itself, so the range control needs them
    // copied. The parent paints before its children, so the control draws with the fresh ones.
    copyAllExplicitColoursTo (range);

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (10.0f);
    g.drawText ("Range", juce::Rectangle<int> (range.getX() - 5, 0, range.getWidth() + 10, 20), juce::Justification::centred, false);
}

void EnvFollModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    range.setBounds (5, 22, 20, h - 40);

    const int x = range.getRight() + 10;
    // The left column ends at 25, so the knobs start at 35 and the history at 45, whatever the
    // panel's size.
    history.setBounds (x + 10, 0, w - x - 10, h / 2);

    const int y = h / 2 + 4;
    auto* attack = sliders[0];
    auto* release = sliders[1];
    auto* hold = sliders[5];

    attack->setBounds (x, y, 50, 50);
    release->setBounds (attack->getRight() + 4, y, 50, 50);
    hold->setBounds (release->getRight() + 4, y, 50, 50);
    // The offset of 13 centres a 24 pixel slope knob under its 50 pixel knob: (50 - 24) / 2.
    sliders[2]->setBounds (attack->getX() + 13, attack->getBottom() + 4, 24, 24);
    sliders[3]->setBounds (release->getX() + 13, release->getBottom() + 4, 24, 24);
    sliders[4]->setBounds (w * 3 / 4, h * 3 / 4 - 20, 40, 40);
}
