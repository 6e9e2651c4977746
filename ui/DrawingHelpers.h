#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Hue spread: neighbouring widgets rotate their hue by position / this, so they differ slightly. */
constexpr float hueSpread = 15000.0f;

/** The body of a button, shared by the look-and-feel and the program's own buttons.

    The component property "alwaysOn" (any value) draws it in its button-on colour even when off;
    "square" = true draws a plain rectangle instead of the rounded body.
*/
void drawButtonBackground (juce::Graphics& g, juce::Component& component,
                           bool isHighlighted, bool isDown, bool isOn);
