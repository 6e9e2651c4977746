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

/** A rounded box filled with the colour, with a rim whose gradient runs from light to dark.
    The gradient's points come from the box's size alone: pass boxes at the origin. */
void drawGlowBox (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour);

/** A faint light spot over the whole clip area, lit from the top centre of the component's monitor. */
void drawLightShading (juce::Graphics& g, juce::Component& component);

/** A two-pixel bevel along the four edges, lit from the centre of the component's monitor. When an
    image of the component's size is given, its edge pixels tint the bevel. */
void drawEdgeLighting (juce::Graphics& g, juce::Component& component, const juce::Image* image = nullptr);

/** What drawLightShading and drawEdgeLighting (without an image) depend on besides the area they
    fill: the component's place on its monitor, its scale and its colours 10020 and 10001. Cached
    lighting is drawn again when this changes. */
juce::uint64 getLightingKey (juce::Component& component);

/** Edge numbers of the bevel: 0 top, 1 right, 2 bottom, 3 left. */
juce::Path makeEdgePath (juce::Component& component, int edge, float thickness);

/** A gradient along an edge, sampled two pixels inside the image; dark pixels fade out. */
juce::ColourGradient makeEdgeGradient (const juce::Image& image, int edge);
