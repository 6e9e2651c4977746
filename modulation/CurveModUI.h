#pragma once

#include "modulation/AutoModUI.h"
#include "modulation/CurveEditor.h"
#include "modulation/CurveMod.h"

/** The curve modulator's panel: the curve editor with a playhead over "Length", "Loop Mode",
    "Sync" and "Range". */
class CurveModUI : public AutoModUI,
                   public juce::Timer
{
public:
    explicit CurveModUI (CurveMod& modulator);
    ~CurveModUI() override;

    CurveEditor& getEditor() noexcept                       { return editor; }

    /** Shows where the modulator is in its curve. */
    void timerCallback() override;

    void paint (juce::Graphics&) override                   { updateColoursFromParent(); }
    void resized() override;

private:
    CurveMod& curveMod;
    CurveEditor editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveModUI)
};
