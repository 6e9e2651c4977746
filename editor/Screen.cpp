#include "editor/Screen.h"
#include "ui/DisplayWindow.h"
#include "ui/SettingsWindow.h"

#include <utility>

namespace
{
    int liveScreens = 0;
}

Screen::Screen (juce::Component* panelToOwn)
    : panel (panelToOwn)
{
    ++liveScreens;
    setName ("Screen");

    if (panel != nullptr)
    {
        addAndMakeVisible (*panel);
        panel->addComponentListener (this);

        if (panel->getWidth() == 0)
            panel->setSize (300, 450);

        panel->setRepaintsOnMouseActivity (true);
    }

    setVisible (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);

    if (DisplayWindow::canShowOnDesktop())
    {
        setBounds (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        toFront (false);
    }
    else
    {
        setSize (1280, 800); // headless: a stand-in work area
    }

    if (panel != nullptr)
    {
        panel->centreWithSize (panel->getWidth(), panel->getHeight());
        panel->toFront (true);
        panel->setAlwaysOnTop (true);
    }

    repaint();
}

Screen::~Screen()
{
    --liveScreens;

    if (auto* p = panel)
    {
        releasePanel();
        delete p;
    }
}

int Screen::getNumOpen() noexcept
{
    return liveScreens;
}

SettingsWindow* Screen::showWindowOnce (const juce::String& title, const InternalPlugin* processor,
                                        const std::function<juce::Component*()>& makePanel)
{
    if (auto* open = SettingsWindow::findOpen (processor, title))
    {
        if (! open->isOnDesktop())
            if (auto* screen = open->getParentComponent())
                screen->toFront (false);

        open->toFront (true);
        return open;
    }

    auto* panel = makePanel != nullptr ? makePanel() : nullptr;

    if (panel == nullptr)
        return nullptr;

    auto* window = new SettingsWindow (title, panel, 1.25f, processor);
    new Screen (window);
    return window;
}

void Screen::releasePanel()
{
    if (panel != nullptr)
        panel->removeComponentListener (this);

    panel = nullptr;
}

void Screen::close()
{
    if (closing)
        return;

    closing = true;
    setVisible (false);

    if (isOnDesktop())
        removeFromDesktop();

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Screen> (this)] { delete safe.getComponent(); });
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    // Clicks on the panel belong to the panel.
    pressedOnDarkArea = (e.eventComponent == this);
}

void Screen::mouseUp (const juce::MouseEvent& e)
{
    // A press on the dark area closes the Screen once it is released: a window taken away while
    // the button is down never hears the release, and the next click in the program would then be
    // taken for the end of this one.
    if (std::exchange (pressedOnDarkArea, false) && e.eventComponent == this)
        close();
}

void Screen::childrenChanged()
{
    if (panel != nullptr && panel->getParentComponent() != this)
    {
        releasePanel(); // it lives on elsewhere
        close();
    }
}

void Screen::componentParentHierarchyChanged (juce::Component& component)
{
    // Told to the panel even where this Screen is not showing (and hears no childrenChanged).
    if (&component == panel)
        childrenChanged();
}

void Screen::componentVisibilityChanged (juce::Component& component)
{
    if (&component == panel)
        close();
}

void Screen::componentBeingDeleted (juce::Component& component)
{
    if (&component == panel)
    {
        releasePanel();
        close();
    }
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.7f));
}

void Screen::resized()
{
    if (panel != nullptr)
        panel->centreWithSize (panel->getWidth(), panel->getHeight());

    repaint();
}
