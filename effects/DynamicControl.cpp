/*
 * Draws and lays out a floating tile linked to an optional effects host, and builds on it a
 * container with one button per host tab. A tab click asks the host for a page, which the
 * container owns until another replaces it or it is closed. Layout and size drive each other:
 * resized() may call setSize(), which runs resized() again until the width fits. Tiles under 50
 * pixels either way count as collapsed.
 */
#include "effects/DynamicControl.h"
#include "ui/PanelDrawing.h"
#include "editor/PageHelpers.h"

DynamicControl::DynamicControl (const juce::String& name)
{
    referencer = new EffectsReferencer (nullptr);

    // May be made on another thread.
    const juce::MessageManagerLock mml;
    setUp (name);
    setInterceptsMouseClicks (true, false);
    constrainer.setSizeLimits (200, 100, 500, 300);
    rememberedWidth = 400;
    rememberedHeight = 200;
    setColourShift (-0.05f, 1.05f);
    setSize (400, 100);
}

DynamicControl::DynamicControl (const juce::String& name, EffectsHost* host)
{
    referencer = new EffectsReferencer (host);
    setUp (name);
    setInterceptsMouseClicks (true, true);
    constrainer.setSizeLimits (200, 120, 600, 400);
    rememberedWidth = 400;
    setColourShift (-0.05f, 1.01f);
    setSize (400, 100);
}

DynamicControl::~DynamicControl()
{
    removeKeyListener (this);
    removeMouseListener (this);
    // False stops an animation where it stands instead of jumping to its end position, which would
    // resize a tile being destroyed.
    animator.cancelAllAnimations (false);
}

void DynamicControl::setUp (const juce::String& name)
{
    setName (name);
    setComponentID (name);
    addMouseListener (this, true);
    setRepaintsOnMouseActivity (true);
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    addAndMakeVisible (resizeCorner);
}

EffectsHost* DynamicControl::getHost()
{
    return referencer != nullptr ? referencer->getHost() : nullptr;
}

void DynamicControl::setEnableParameter (MidiParam* parameter)
{
    enableButton = std::make_unique<QM_Button> (parameter);
    const juce::Colour goldenrod (0xffdaa520);
    enableButton->setColour (juce::TextButton::buttonColourId, goldenrod.withAlpha (0.0f));
    enableButton->setColour (juce::TextButton::buttonOnColourId, goldenrod.withAlpha (0.75f));
    enableButton->setAlwaysOnTop (true);
    enableButton->setName ("enable");
    addAndMakeVisible (*enableButton);
    // Adding the button leaves the tile's size unchanged, so nothing else here would give it
    // bounds.
    resized();
}

void DynamicControl::mouseDown (const juce::MouseEvent&)
{
    if (auto* host = getHost())
        host->refreshEditor();
}

bool DynamicControl::isRemoveKey (const juce::KeyPress& key)
{
    return key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey;
}

bool DynamicControl::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Deletion is put off because this object's own key callback is still running. The key then
    // travels on to other listeners and parents.
    if (origin == this && isRemoveKey (key))
        deleteAsynchronously();

    return false;
}

juce::String DynamicControl::getTooltip()
{
    return "Dynamic Control\n select a control to view";
}

juce::String DynamicControl::getShownName() const
{
    if (getName().isNotEmpty() || referencer == nullptr)
        return getName();

    return referencer->label.getValue().toString();
}

void DynamicControl::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w >= 50 && h >= 50)
    {
        // Collapsed and in-between animation sizes must not overwrite the last full size: a 400 by
        // 200 tile shrunk to 20 wide still remembers 400 by 200.
        if (! animator.isAnimating (this))
        {
            rememberedWidth = w;
            rememberedHeight = h;
        }

        resizeCorner.setVisible (true);
    }
    else
    {
        resizeCorner.setVisible (false);
    }

    resizeCorner.setBounds (w - 12, h - 12, 12, 12);

    if (enableButton != nullptr)
        enableButton->setBounds (2, 2, 16, 16);

    repaint();
}

void DynamicControl::paint (juce::Graphics& g)
{
    paintTile (g);
}

void DynamicControl::paintTile (juce::Graphics& g)
{
    updateColoursFromParent();
    const int w = getWidth(), h = getHeight();

    drawFloatingTile (g, *this);

    if (animator.isAnimating (this))
        return;

    g.setColour (findColour (StyleSheet::blend25ColourId));
    g.setFont (pages::font (12.0f, false));

    // A quarter turn anticlockwise about (10, h - 10) stands the text along the left edge, reading
    // upwards. With h = 200 the box at (2, 180), 180 by 20, lands on x 0 to 20 and y 18 to 198.
    auto drawUpwards = [&g, h] (const juce::String& text)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.addTransform (juce::AffineTransform::rotation (-1.57f, 10.0f, (float) (h - 10)));
        g.drawText (text, 2, h - 20, h - 20, 20, juce::Justification::centred, true);
    };

    if (w <= 20)
    {
        if (h > 20)
            drawUpwards (getShownName());
        else
            g.drawText (getShownName(), 0, 0, w, 20, juce::Justification::centred, true);

        return;
    }

    g.setFont (pages::font (12.0f));
    g.drawText (getName(), 20, 4, 100, 15, juce::Justification::centredLeft, true);

    if (referencer != nullptr && referencer->getHost() != nullptr)
        drawUpwards (referencer->getHostName());
}

//==============================================================================
ControlsContainer::ControlsContainer (EffectsHost* host)
    : DynamicControl ("Controls", host)
{
    setName ("Control");
    setColourShift (0.03f, 1.06f);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    pages::setButtonIcons (closeButton, &StyleSheet::closeIcon);
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                   | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    closeButton.setWantsKeyboardFocus (false);
    closeButton.addListener (this);
    addAndMakeVisible (closeButton);
    rememberedWidth = 120;

    if (host != nullptr)
    {
        const auto base = findColour (StyleSheet::surfaceColourId).withSaturation (0.2f);
        const auto names = host->getTabNames();

        // Buttons are added in tab order because buttonClicked() uses a button's index as the tab
        // number.
        for (int i = 0; i < names.size(); ++i)
        {
            auto* b = tabButtons.add (new juce::TextButton (names[i]));
            b->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
            b->setWantsKeyboardFocus (false);
            b->setColour (juce::TextButton::buttonColourId, base.withRotatedHue (0.02f * (float) i).withMultipliedBrightness (0.8f));
            b->setColour (juce::TextButton::buttonOnColourId, base.withRotatedHue (0.02f * (float) i));
            b->addListener (this);
            addAndMakeVisible (b);
        }
    }

    referencer->addChangeListener (this);
    setSize (120, 150);
}

ControlsContainer::~ControlsContainer()
{
    // The queued update and the listener entry go first, so neither can call into a container that
    // is being destroyed.
    cancelPendingUpdate();
    referencer->removeChangeListener (this);
    shownPage.reset();
}

void ControlsContainer::buttonClicked (juce::Button* b)
{
    if (b == &closeButton)
    {
        closeControl();
        resized();
        return;
    }

    const int tab = tabButtons.indexOf (dynamic_cast<juce::TextButton*> (b));

    if (tab >= 0)
        if (auto* host = getHost())
            showControl (host->createTabComponent (tab));
}

// Takes ownership of page and deletes the one shown before, so the caller must pass a new page,
// not the current one. Null leaves the current page in place.
void ControlsContainer::showControl (juce::Component* page)
{
    if (page == nullptr)
        return;

    setName (page->getName());
    setComponentID (page->getName());
    page->setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    page->setWantsKeyboardFocus (true);

    if (shownPage != nullptr)
        removeChildComponent (shownPage.get());

    shownPage.reset (page);
    addAndMakeVisible (*page);
    setSize (page->getWidth() + 25, getHeight());

    // The container's own colours go with the page.
    const auto& own = getProperties();

    // JUCE keeps colours set on a component as properties with this prefix. Copying them replaces
    // the page's own colours of the same id and leaves its others.
    for (int i = 0; i < own.size(); ++i)
        if (own.getName (i).toString().startsWith ("jcclr_"))
            page->getProperties().set (own.getName (i), own.getValueAt (i));

    // Still needed when setSize() above found the size unchanged and so triggered no layout.
    resized();
}

void ControlsContainer::closeControl()
{
    if (shownPage != nullptr)
        removeChildComponent (shownPage.get());

    shownPage.reset();
    setName ("Control");
    resized();
    repaint();
}

bool ControlsContainer::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    if (origin != this || ! isRemoveKey (key))
        return false;

    // The first remove key closes the page; only another one, with no page open, deletes the
    // container.
    if (shownPage != nullptr)
        closeControl();
    else
        deleteAsynchronously();

    return true;
}

juce::String ControlsContainer::getTooltip()
{
    if (auto* client = dynamic_cast<juce::TooltipClient*> (shownPage.get()))
        return client->getTooltip();

    return DynamicControl::getTooltip();
}

void ControlsContainer::resized()
{
    DynamicControl::resized();
    const int w = getWidth(), h = getHeight();

    if (shownPage != nullptr)
    {
        closeButton.setBounds (w - 17, 2, 15, 15);
        shownPage->setBounds (20, 20, w - 30, h - 25);

        // The page was just given w - 30, so this holds only if it widened itself during its own
        // layout. With w = 200 it gets 170; if it insists on 250, the container grows to 270, and
        // the next pass asks for 270 again and ends.
        if (w > 50 && w < shownPage->getWidth() + 25)
            setSize (shownPage->getWidth() + 20, h);

        for (auto* b : tabButtons)
            b->setVisible (false);

        return;
    }

    const int n = tabButtons.size();

    if (n < 1)
        return;

    closeButton.setSize (0, 0);
    // Rows start at 20 to 25 pixels, then stretch to fill the height. With h = 150 and six tabs, r
    // is 25, five fit in a column and r becomes 25.2; the sixth button opens a second column at x
    // = 90. At least one per column keeps the divisions below valid.
    float r = (float) juce::jlimit (20, 25, h / n);
    const int perColumn = juce::jmax (1, (int) ((float) (h - 24) / r));
    r = (float) (h - 24) / (float) perColumn;

    for (int i = 0; i < n; ++i)
    {
        auto* b = tabButtons[i];
        b->setBounds ((i / perColumn) * 70 + 20, (int) ((float) (i % perColumn) * r) + 20, 70, (int) r);
        b->setVisible (w >= 51);
    }

    if (w >= 26)
    {
        const int wanted = tabButtons.getLast()->getRight() + 20;

        // The wanted width depends only on the height and the number of buttons, so the pass that
        // setSize() starts finds it equal and stops. In the example it is 180.
        if (wanted != w)
            setSize (wanted, h);
    }
}
