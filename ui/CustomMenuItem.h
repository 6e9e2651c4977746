#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One popup-menu row with an icon, a text and a tick: the rows of the icon chooser, the main menu
    and the parameter menu. The row keeps its own copy of the icon. */
class CustomMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    CustomMenuItem (const juce::DrawablePath& icon, const juce::String& text, bool ticked);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics& g) override;

    const juce::DrawablePath& getIcon() const noexcept   { return icon; }
    const juce::String& getText() const noexcept         { return text; }
    bool isTicked() const noexcept                       { return ticked; }

private:
    juce::DrawablePath icon;
    juce::String text;
    bool ticked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMenuItem)
};

/** A copy of an icon's path and colours with the given stroke thickness. */
void copyIcon (const juce::DrawablePath& source, juce::DrawablePath& destination, float strokeThickness);
