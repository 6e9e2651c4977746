#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Shows a popup menu asynchronously when there is a display to show it on; without one (a
    headless process) nothing is shown, the callback is never called and false is returned. */
bool showMenuWhenPossible (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                           std::function<void (int)> callback);
