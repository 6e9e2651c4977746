#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/SharedTicker.h"

/**
    The tooltips of an area (a component with all that lies in it), shown by a juce::TooltipWindow
    that exists only while the pointer is about. A TooltipWindow checks the pointer several times a
    second and keeps the desktop polling it too, for as long as it exists; with the pointer
    elsewhere, or resting where the tip (if any) was already shown, there is nothing to look for.
    It is made when the pointer enters or moves over the area, and goes once the pointer is over
    none of the program's windows (a pointer that moved on to another of them, a menu or a tip,
    keeps it), or once the pointer has rested long enough for a tip to appear and none shows. The
    check runs when the pointer leaves the area and on the shared 100 ms tick while the window
    exists, since a pointer that jumps away is not always reported as leaving.
*/
class HoverTooltips : private juce::MouseListener,
                      private juce::AsyncUpdater
{
public:
    HoverTooltips (juce::Component& area, int millisecondsBeforeTipAppears);
    ~HoverTooltips() override;

    /** The tooltip window while the pointer is about; null otherwise. */
    juce::TooltipWindow* getWindow() const noexcept        { return window.get(); }

    /** Closes the window when the pointer is over none of the program's windows, or has rested
        for restMs past the tip's delay with no tip showing. */
    void checkPointer();

    static constexpr int restMs = 600;

private:
    void mouseEnter (const juce::MouseEvent&) override      { open(); }
    void mouseMove (const juce::MouseEvent&) override       { open(); }
    void mouseDown (const juce::MouseEvent&) override       { open(); }
    void mouseDrag (const juce::MouseEvent&) override       { open(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override  { open(); }
    void mouseExit (const juce::MouseEvent&) override       { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override                       { checkPointer(); }
    void open();
    void close();

    juce::Component& area;
    const int delayMs;
    std::unique_ptr<juce::TooltipWindow> window;
    juce::uint32 lastActivityMs = 0;
    juce::SharedResourcePointer<SharedTickerOf<100>> ticks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverTooltips)
};
