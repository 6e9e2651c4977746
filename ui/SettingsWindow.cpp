#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"
#include "ui/DisplayWindow.h"

juce::Array<juce::Component*> SettingsWindow::openOnDesktop;

SettingsWindow::SettingsWindow (const juce::String& titleText, juce::Component* contentToOwn, float scaleFactor)
    : title (titleText),
      content (contentToOwn),
      scale (scaleFactor * juce::Desktop::getInstance().getGlobalScaleFactor())
{
    setName ("Settings Window");

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->addComponentListener (this);
    }

    addAndMakeVisible (closeButton);
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { deleteAsync(); };

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        desktopButton.setImages (&style->windowIcon);

    addAndMakeVisible (desktopButton);
    desktopButton.onClick = [this] { moveToDesktop (this); };

    setOpaque (false);
    setVisible (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);

    resized();
}

SettingsWindow::~SettingsWindow()
{
    stopTimer();
    openOnDesktop.removeAllInstancesOf (this);

    if (content != nullptr)
        content->removeComponentListener (this);

    content.reset();
}

juce::Rectangle<int> SettingsWindow::getWantedSize() const
{
    if (content == nullptr)
        return { 0, 0, 8, 32 };

    return { 0, 0,
             juce::roundToInt ((float) content->getWidth() * scale) + 8,
             juce::roundToInt ((float) content->getHeight() * scale) + 24 + 8 };
}

void SettingsWindow::resized()
{
    if (content != nullptr)
    {
        // Placed by the transform so the scaled content lands exactly at (4, 28).
        content->setTopLeftPosition (0, 0);
        content->setTransform (juce::AffineTransform::scale (scale).translated (4.0f, 28.0f));
    }

    const auto wanted = getWantedSize();

    if (getWidth() != wanted.getWidth() || getHeight() != wanted.getHeight())
        setSize (wanted.getWidth(), wanted.getHeight()); // re-enters resized once with the right size

    closeButton.setBounds (getWidth() - 22, 2, 20, 20);
    desktopButton.setBounds (closeButton.getX() - 22, 2, 20, 20);
    desktopButton.setVisible (! isOnDesktop());
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    if (child == content.get())
    {
        const auto wanted = getWantedSize();

        if (getParentComponent() != nullptr || DisplayWindow::canShowOnDesktop())
            centreWithSize (wanted.getWidth(), wanted.getHeight());
        else
            setSize (wanted.getWidth(), wanted.getHeight());
    }
}

void SettingsWindow::componentVisibilityChanged (juce::Component& component)
{
    // Deleting here would destroy the content inside its own setVisible call.
    if (&component == content.get() && ! content->isVisible())
        deleteAsync();
}

void SettingsWindow::deleteAsync()
{
    if (deletionPending)
        return;

    deletionPending = true;
    juce::Component::SafePointer<SettingsWindow> safeThis (this);
    juce::MessageManager::callAsync ([safeThis] { delete safeThis.getComponent(); });
}

void SettingsWindow::moveToDesktop (juce::Component* window)
{
    if (window == nullptr || window->isOnDesktop() || ! DisplayWindow::canShowOnDesktop())
        return;

    if (auto* parent = window->getParentComponent())
        parent->removeChildComponent (window);

    window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    openOnDesktop.addIfNotAlreadyThere (window);
    window->toFront (true);
    window->resized();
}

void SettingsWindow::removeAllFromDesktop()
{
    for (auto* window : openOnDesktop)
        if (window->isOnDesktop())
            window->removeFromDesktop();

    openOnDesktop.clear();
}

int SettingsWindow::getNumOnDesktop() noexcept
{
    return openOnDesktop.size();
}

void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this && e.y < 30)
    {
        moveToDesktop (this);

        if (isOnDesktop())
            dragger.startDraggingComponent (this, e);
    }
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop())
        dragger.dragComponent (this, e, nullptr);
}

void SettingsWindow::timerCallback()
{
    if (isOnDesktop())
        return;

    if (juce::Process::isForegroundProcess() && juce::Component::getCurrentlyFocusedComponent() != nullptr)
        return;

    if (! DisplayWindow::canShowOnDesktop())
        return; // headless: nowhere to go

    moveToDesktop (this);
    stopTimer();
}

void SettingsWindow::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (findColour (StyleSheet::baseColourId));
    g.fillRoundedRectangle (bounds.reduced (1.0f), 4.0f);

    const auto surface = findColour (StyleSheet::surfaceColourId);
    g.setGradientFill (juce::ColourGradient (surface.withAlpha (0.6f), 0.0f, 0.0f,
                                             surface.withAlpha (0.33f), 0.0f, 24.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, bounds.getWidth(), 24.0f, 4.0f);

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (15.0f);
    g.drawText (title, 0, 0, getWidth(), 24, juce::Justification::centred, true);

    g.setColour (surface);
    g.drawRect (getLocalBounds(), 1);
}
