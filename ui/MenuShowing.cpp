#include "ui/MenuShowing.h"
#include "ui/DisplayWindow.h"

bool showMenuWhenPossible (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                           std::function<void (int)> callback)
{
    // A menu window needs a desktop to live on.
    if (! DisplayWindow::canShowOnDesktop())
        return false;

    menu.showMenuAsync (options, std::move (callback));
    return true;
}
