#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/PanelDrawing.h"
#include "ui/StyleSheet.h"

/** Small pieces shared by the sample-player, equaliser and effect pages. */
namespace pages
{
    /** The process's style sheet, whose icons the pages copy; null before one is installed. */
    inline StyleSheet* defaultStyle()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    /** The house font of that height, italic or not. */
    inline juce::Font font (float height, bool italic = true)
    {
        return fontWithHeight (juce::Font (height, italic ? juce::Font::italic : juce::Font::plain), 0.075f);
    }

    /** Gives a drawable button the style sheet's icons: normal, and while toggled on. */
    inline void setButtonIcons (juce::DrawableButton& button, juce::DrawablePath StyleSheet::* normal,
                                juce::DrawablePath StyleSheet::* toggledOn = nullptr,
                                juce::DrawablePath StyleSheet::* over = nullptr)
    {
        if (auto* style = defaultStyle())
            button.setImages (&(style->*normal), over != nullptr ? &(style->*over) : nullptr, nullptr, nullptr,
                              toggledOn != nullptr ? &(style->*toggledOn) : nullptr,
                              over != nullptr && toggledOn != nullptr ? &(style->*toggledOn) : nullptr);
    }
}
