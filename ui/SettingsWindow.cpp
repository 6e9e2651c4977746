/*
 * Frames a panel with a title bar, sizes itself to the scaled panel and lets it move from its
 * parent component to a desktop window of its own. That move comes from the button, a press on the
 * title bar or a timer that notices lost focus. Two static lists record the live windows and those
 * on the desktop, so they can be found or freed when a processor goes. Closing is deferred, while
 * the static clean-up functions delete at once on the message thread.
 */
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"
#include "ui/DisplayWindow.h"
#include "ui/DrawingHelpers.h"

// Holds plain components because moveToDesktop accepts any of them. The pointers do not own; a
// SettingsWindow takes itself out in its destructor.
juce::Array<juce::Component*> SettingsWindow::openOnDesktop;
juce::Array<SettingsWindow*> SettingsWindow::allOpen;

// Takes ownership of the content. The given scale is multiplied by the desktop's global factor
// once, here, so a later change of that factor does not reach an open window.
SettingsWindow::SettingsWindow (const juce::String& titleText, juce::Component* contentToOwn, float scaleFactor,
                                const InternalPlugin* processorOfPanel)
    : title (titleText),
      content (contentToOwn),
      scale (scaleFactor * juce::Desktop::getInstance().getGlobalScaleFactor()),
      processor (processorOfPanel)
{
    allOpen.add (this);
    setName ("Settings Window");

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        // Listening is what lets a panel close its window: hiding itself ends in
        // componentVisibilityChanged.
        content->addComponentListener (this);
    }

    addAndMakeVisible (closeButton);
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { close(); };

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        desktopButton.setImages (&style->windowIcon);

    addAndMakeVisible (desktopButton);
    desktopButton.onClick = [this] { moveToDesktop (this); };

    setOpaque (false);
    setVisible (true);

    // The window takes the focus an overlay hands its panel, so it stays inside the overlay until
    // the program really loses the keyboard focus.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    // Polls for lost focus ten times a second, see timerCallback.
    startTimer (100);

    resized();
}

// Leaves both lists first, so no static function can find a half-destroyed window, and stops
// listening before the content goes, so its destruction does not call back in here.
SettingsWindow::~SettingsWindow()
{
    stopTimer();
    openOnDesktop.removeAllInstancesOf (this);
    allOpen.removeAllInstancesOf (this);

    if (content != nullptr)
        content->removeComponentListener (this);

    content.reset();
}

// Adds 4 pixels on each side plus 24 for the title bar: content of 300 by 200 at scale 1.5 needs
// 458 by 332. The offsets (4, 28) in resized must match.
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
    // This button has no use once the window is on the desktop; moveToDesktop calls resized to
    // hide it.
    desktopButton.setVisible (! isOnDesktop());
}

// Follows a panel that changes its own size. Centring needs a parent or a display to centre in, so
// without either only the size is set.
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
        close();
}

// The timer stops first so it cannot move a window that is about to go. Deletion waits because the
// close button, a member, may still be inside its click.
void SettingsWindow::close()
{
    stopTimer();
    deleteAsynchronously();
}

// Does nothing for a null window, one already on the desktop, or when there is no desktop to show
// it on, so callers check isOnDesktop afterwards.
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
    // Taken off the desktop they could never be reached again; their panels may hold on to the
    // processor that is going away, so they are freed here and now.
    const auto windows = openOnDesktop;
    // The loop runs over the copy because each destructor edits the static list.
    openOnDesktop.clear();

    for (auto* window : windows)
    {
        if (window->isOnDesktop())
            window->removeFromDesktop();

        auto* settingsWindow = dynamic_cast<SettingsWindow*> (window);

        // Other components are only taken off the desktop; they are not deleted here.
        if (settingsWindow == nullptr)
            continue;

        // Components must be deleted on the message thread. From another thread the deletion is
        // posted, and the SafePointer turns null if the window has gone by then, which makes the
        // delete harmless.
        if (juce::MessageManager::existsAndIsCurrentThread())
            delete settingsWindow;
        else
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<SettingsWindow> (settingsWindow)]
                                             { delete safe.getComponent(); });
    }
}

void SettingsWindow::closeAllFor (const InternalPlugin* processorGoing)
{
    // Without this, null would match each window opened without a processor.
    if (processorGoing == nullptr)
        return;

    // Collected first, since deleting changes allOpen, and as safe pointers, since deleting one
    // window may take another with it.
    juce::Array<juce::Component::SafePointer<SettingsWindow>> windows;

    for (auto* w : allOpen)
        if (w->processor == processorGoing)
            windows.add (w);

    for (auto& w : windows)
    {
        if (w == nullptr)
            continue;

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            delete w.getComponent();
        }
        else
        {
            // Until the posted deletion runs, the cleared processor keeps findOpen from returning
            // this window.
            w->processor = nullptr;
            juce::MessageManager::callAsync ([w] { delete w.getComponent(); });
        }
    }
}

// Lets a caller reuse an open panel instead of making a second one. Processor and title must both
// match, and a null processor finds nothing.
SettingsWindow* SettingsWindow::findOpen (const InternalPlugin* processorOfPanel, const juce::String& titleText)
{
    if (processorOfPanel == nullptr)
        return nullptr;

    for (auto* w : allOpen)
    {
        // A window, or the overlay it sits on, that has been hidden is on its way out.
        auto* parent = w->getParentComponent();

        if (w->processor == processorOfPanel && w->title == titleText && w->isVisible()
             && (parent == nullptr || parent->isVisible()))
            return w;
    }

    return nullptr;
}

int SettingsWindow::getNumOnDesktop() noexcept
{
    return openOnDesktop.size();
}

int SettingsWindow::getNumOpen() noexcept
{
    return allOpen.size();
}

void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    // Presses on child components are left out, and so is anything below the top 30 pixels.
    // Dragging starts only if the move to the desktop succeeded.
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

    // Stays put while the program is in front and one of its components has the focus; losing
    // either one moves the window out.
    if (juce::Process::isForegroundProcess() && juce::Component::getCurrentlyFocusedComponent() != nullptr)
        return;

    if (! DisplayWindow::canShowOnDesktop())
        return; // headless: nowhere to go

    moveToDesktop (this);
    stopTimer();
}

void SettingsWindow::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto bounds = getLocalBounds().toFloat();
    drawGlowBox (g, bounds, findColour (StyleSheet::baseColourId));

    const auto surface = findColour (StyleSheet::surfaceColourId);
    g.setGradientFill (juce::ColourGradient (surface.withAlpha (0.6f), 0.0f, 0.0f,
                                             surface.withAlpha (0.33f), 0.0f, 24.0f, false));
    // The strip is 24 pixels high, the same 24 that getWantedSize reserves above the content.
    g.fillRoundedRectangle (0.0f, 0.0f, bounds.getWidth(), 24.0f, 4.0f);

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (15.0f);
    g.drawText (title, 0, 0, getWidth(), 24, juce::Justification::centred, true);

    g.setColour (surface);
    g.drawRect (getLocalBounds(), 1);
}
