#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The house text font: the given font (its height and style) with an extra kerning factor.
    Every caller passes 0.075; most ask for a height of 12. */
juce::Font fontWithHeight (const juce::Font& options, float extraKerning);

/** The background of the choosers: a faint deep-colour wash with a one-pixel outline that is
    invisible at the top and strongest at the bottom. */
void drawPanelGradient (juce::Graphics& g, juce::Component& component);

/** A shape preview: the area between the path's first sub-path and a baseline, fading out towards
    the baseline, with the path stroked over it. Nothing is drawn into components narrower than 20
    or lower than 10 pixels, or for a path without extent. */
void fillGraphPath (juce::Graphics& g, juce::Component& component, juce::Path path, float baseline);

/** The fill shape of fillGraphPath: the path's first sub-path closed down to the baseline at both
    ends of the path's bounds. */
juce::Path makeGraphFillPath (const juce::Path& path, float baseline);

/** The vertical fill gradient of fillGraphPath for a component of that height: transparent at the
    baseline, s (hue rotated by 0.1) at alpha 0.4 elsewhere. */
juce::ColourGradient makeGraphFillGradient (juce::Colour s, float height, float baseline);

/** A floating tile's rounded panel with its outline, brighter under the mouse and brighter again
    while the tile has a window of its own. */
void drawFloatingTile (juce::Graphics& g, juce::Component& component);
