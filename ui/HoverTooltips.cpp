#include "ui/HoverTooltips.h"

HoverTooltips::HoverTooltips (juce::Component& areaToWatch, int millisecondsBeforeTipAppears)
    : area (areaToWatch), delayMs (millisecondsBeforeTipAppears)
{
    area.addMouseListener (this, true);
}

HoverTooltips::~HoverTooltips()
{
    cancelPendingUpdate();
    area.removeMouseListener (this);
    close();
}

void HoverTooltips::open()
{
    lastActivityMs = juce::Time::getMillisecondCounter();

    if (window != nullptr)
        return;

    window = std::make_unique<juce::TooltipWindow> (nullptr, delayMs);
    window->setWantsKeyboardFocus (false);
    window->setOpaque (false);
    ticks->add (this, area, [this] { checkPointer(); });
}

void HoverTooltips::close()
{
    ticks->remove (this);
    window.reset();
}

void HoverTooltips::checkPointer()
{
    if (window == nullptr)
        return;

    auto& desktop = juce::Desktop::getInstance();

    if (desktop.getMainMouseSource().isDragging())
        return;

    // Resting with nothing shown: the window has had its chance; the next move brings it back.
    if (! window->isVisible() && juce::Time::getMillisecondCounter() - lastActivityMs > (juce::uint32) (delayMs + restMs))
    {
        close();
        return;
    }

    // The pointer's real place, not the component last told about it.
    const auto pointer = juce::Desktop::getMousePosition();

    if (area.isShowing() && area.getScreenBounds().contains (pointer))
        return;

    if (desktop.findComponentAt (pointer) == nullptr)
        close();
}
