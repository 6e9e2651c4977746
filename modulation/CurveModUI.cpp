/*
 * Builds the curve modulator's panel and, 30 times a second, copies the modulator's phase into the
 * curve's play position, which the editor draws as the playhead.
 */
#include "modulation/CurveModUI.h"
#include "framework/MidiParam.h"
#include "ui/QM_Slider.h"

juce::Component* CurveMod::createEditor()
{
    return new CurveModUI (*this);
}

CurveModUI::CurveModUI (CurveMod& modulator)
    : AutoModUI (&modulator),
      curveMod (modulator),
      editor (&modulator.getCurve())
{
    addAndMakeVisible (editor);

    // resized() finds the sliders by index, so the order of these four calls must match it.
    auto* length = addSlider (modulator.getLengthParam(), "Length: Adjust the duration of the curve sweep (bars/beats).",
                              modulator.getLengthParam()->getName());
    length->textOnly = true;
    addSlider (modulator.getLoopModeParam(), "Loop: repeat the curve continuously, or play once (one-shot).");
    addSlider (modulator.getSyncParam(), "Sync: Lock the curve to host tempo.");
    addSlider (modulator.getRangeParam(), "Mode: +/- for bipolar output, + for unipolar output.");

    startTimerHz (30);
}

CurveModUI::~CurveModUI()
{
    stopTimer();
}

void CurveModUI::timerCallback()
{
    // The editor repaints by itself when the playhead has moved.
    curveMod.getCurve().playPosition = curveMod.getPhase();
}

void CurveModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    editor.setBounds (4, 0, w - 8, (int) (h * 0.6f));

    if (w < 40)
        return;

    // At 400 by 200 the editor is 120 high, top is 124 and r is 76: "Length" sits at x 0, the loop
    // slider at 248, and the other two share the column at 324.
    const int top = editor.getBottom() + 4;
    const int r = h - top;
    sliders[0]->setBounds (0, top, r, r);
    sliders[1]->setBounds (w - 2 * r, top, r, r);
    sliders[2]->setBounds (w - r, top, r, r / 2);
    sliders[3]->setBounds (w - r, top + r / 2, r, r / 2);
}
