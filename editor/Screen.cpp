#include "editor/Screen.h"
#include "ui/DisplayWindow.h"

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
    if (e.eventComponent == this)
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
