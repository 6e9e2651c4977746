#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button drawn as a tab, optionally with an icon before its text: the selected tab (the
    toggle state) is open towards its page and fades into it; the others are closed by a line. */
class QM_TabButton : public juce::TextButton
{
public:
    explicit QM_TabButton (const juce::String& buttonText);
    ~QM_TabButton() override;

    /** Drawn through Button::paint, which also ends a flash of the pressed state (a click
        triggered by code): painting over it instead left the button down, its timer polling. */
    void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

    juce::Colour onColour { 0x00000000 };   // the icon's stroke while selected, when not transparent
    juce::DrawablePath icon;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_TabButton)
};
