// One tile of the modulation strip.

#include "modulation/ModRow.h"
#include "ui/DrawnState.h"
#include "modulation/ModLinkViewer.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

namespace
{
    StyleSheet* defaultStyle()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    void setOutlinedImages (juce::DrawableButton& button, const juce::Path& icon, juce::Colour off, juce::Colour on, float thickness)
    {
        juce::DrawablePath normal, normalOn;
        normal.setPath (icon);
        normal.setFill (juce::Colours::transparentBlack);
        normal.setStrokeFill (off);
        normal.setStrokeThickness (thickness);
        normalOn.setPath (icon);
        normalOn.setFill (juce::Colours::transparentBlack);
        normalOn.setStrokeFill (on);
        normalOn.setStrokeThickness (thickness + 0.2f);
        button.setImages (&normal, nullptr, nullptr, nullptr, &normalOn);
    }
}

// Sets up the buttons and leaves the final editor and layout to setMod at the end, which builds
// the editor that stays even though the modulator is the same. The change listener is added here,
// because setMod registers it only for a different modulator.
ModRow::ModContainer::ModContainer (AutoMod::Ptr modulator)
    : mod (modulator),
      shared (MySharedData::getInstance()),
      style (std::make_unique<StyleSheet>())
{
    const auto colour = mod != nullptr ? mod->colour : juce::Colours::grey;
    applyColourScheme (colour);

    if (mod != nullptr)
    {
        editor.reset (mod->createEditor());

        if (editor != nullptr)
            addAndMakeVisible (*editor);

        mod->addChangeListener (this);
    }

    rebuildIconImages();

    enableButton.setTooltip ("Enable/Disable Modulator");
    enableButton.setToggleState (mod != nullptr && mod->enabled && isTyped(), juce::dontSendNotification);
    enableButton.setClickingTogglesState (true);
    enableButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    enableButton.onClick = [this] { enableClicked(); };
    addAndMakeVisible (enableButton);

    if (auto* s = defaultStyle())
    {
        const auto& clear = s->getIconDrawable (StyleSheet::IconRole::clear);
        clearButton.setImages (&clear);
    }

    clearButton.setTooltip ("Clear/Remove Modulator");
    clearButton.setToggleState (isTyped(), juce::dontSendNotification);
    clearButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    clearButton.onClick = [this] { clearClicked(); };
    addAndMakeVisible (clearButton);

    linkButton.setClickingTogglesState (true);
    linkButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    linkButton.setTooltip ("Link\nLink this mod to a slider or knob");
    linkButton.onClick = [this] { linkClicked(); };
    addAndMakeVisible (linkButton);

    pinButton.setToggleState (true, juce::dontSendNotification);
    pinButton.setClickingTogglesState (true);
    pinButton.setTooltip ("Pin Modulator open");
    pinButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    pinButton.onClick = [this] { pinClicked(); };
    addAndMakeVisible (pinButton);

    showLinksButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    showLinksButton.setTooltip ("Show Links\nView all parameters linked to this modulator");
    showLinksButton.onClick = [this] { showLinksClicked(); };
    addAndMakeVisible (showLinksButton);

    setColour (StyleSheet::seedColourId, colour);

    // Hidden until the mouse enters and updateButtons shows the ones that fit the modulator's
    // state.
    for (auto* b : { &enableButton, &clearButton, &linkButton })
        b->setVisible (false);

    for (auto* b : { &enableButton, &clearButton, &linkButton, &pinButton })
        b->setAlpha (0.0f);

    setMod (mod);
}

ModRow::ModContainer::~ModContainer()
{
    // The animator belongs to the desktop and outlives the tile, so its fades of these buttons are
    // stopped first.
    for (auto* b : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
        juce::Desktop::getInstance().getAnimator().cancelAnimation (b, false);

    if (mod != nullptr)
        mod->removeChangeListener (this);

    // The tile must let go of its style before the style is deleted below.
    setLookAndFeel (nullptr);
    editor.reset();
    style.reset();
    shared.reset();
    mod = nullptr;
}

//==============================================================================
void ModRow::ModContainer::setMod (AutoMod::Ptr modulator)
{
    // With the same modulator the listener stays as it is, and the call still builds a new editor
    // and refreshes the buttons.
    if (modulator != mod)
    {
        if (mod != nullptr)
            mod->removeChangeListener (this);

        mod = modulator;

        if (mod != nullptr)
            mod->addChangeListener (this);
    }

    // The old editor leaves the tile now but is deleted only after its successor is in place. A
    // modulator without an editor, or no modulator, leaves the member null, which resized accepts.
    std::unique_ptr<juce::Component> old (std::move (editor));

    if (old != nullptr)
        removeChildComponent (old.get());

    if (mod != nullptr)
    {
        editor.reset (mod->createEditor());

        if (editor != nullptr)
            addAndMakeVisible (*editor);
    }

    old.reset();

    enableButton.setToggleState (mod != nullptr && mod->enabled && isTyped(), juce::dontSendNotification);
    clearButton.setToggleState (isTyped(), juce::dontSendNotification);
    resized();
    repaint();
}

void ModRow::ModContainer::applyColourScheme (juce::Colour seed)
{
    style->setColourScheme (seed);

    // Graphs inside the tile fill with a faint deep colour, so the tile's own shows through.
    style->setColour (StyleSheet::deepColourId, style->findColour (StyleSheet::deepColourId).withAlpha (0.33f));

    // Setting the look-and-feel the tile already has would do nothing, so from the second call on
    // the tile and its children are told of the new colours by hand.
    if (&getLookAndFeel() != style.get())
        setLookAndFeel (style.get());
    else
        sendLookAndFeelChange();
}

bool ModRow::ModContainer::isSelected() const
{
    return shared != nullptr && mod != nullptr && shared->getActiveMod() == mod.get();
}

void ModRow::ModContainer::rebuildIconImages()
{
    auto* s = defaultStyle();

    if (s == nullptr)
        return;

    // The off colour is a pale form of the modulator's colour, and the on colour lies 65 percent
    // of the way back to the full one.
    const auto c = mod != nullptr ? mod->colour : juce::Colours::grey;
    const auto begin = c.withBrightness (0.66f).withSaturation (0.25f);
    const auto end = begin.interpolatedWith (c, 0.65f);

    setOutlinedImages (enableButton, s->getIcon (StyleSheet::IconRole::enable), begin, end, 1.2f);
    setOutlinedImages (linkButton, s->getIcon (StyleSheet::IconRole::link), begin, end, 2.3f);
    setOutlinedImages (pinButton, s->getIcon (StyleSheet::IconRole::pin), begin, end, 1.5f);
    setOutlinedImages (showLinksButton, s->getIcon (StyleSheet::IconRole::showLinks), begin, end, 1.5f);
}

// Finds the tile's current position by searching the list under its lock. Returns -1 outside a
// strip, without a processor or modulator, or when the modulator is no longer in the list.
// Positions shift as modulators are removed, so look it up again for each use.
int ModRow::ModContainer::indexInProcessor() const
{
    auto* row = findParentComponentOfClass<ModRow>();
    auto* p = row != nullptr ? row->getProcessor() : nullptr;

    if (p == nullptr || mod == nullptr)
        return -1;

    const juce::ScopedLock sl (p->mainMods.lock);
    return p->mainMods.array.indexOf (mod.get());
}

//==============================================================================
void ModRow::ModContainer::updateButtons()
{
    // The true includes child components, so moving from the tile onto one of its buttons still
    // counts as being over it.
    updateButtons (isMouseOver (true));
}

void ModRow::ModContainer::updateButtons (bool mouseOver)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const bool live = mod != nullptr && mod->enabled && isTyped();
    const bool open = isOpen();

    if (mouseOver)
    {
        // Running fades are stopped before visibility and opacity are set, or they would go on
        // working against them.
        for (auto* b : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
            animator.cancelAnimation (b, false);

        enableButton.setVisible (open);
        linkButton.setVisible (live && open);
        showLinksButton.setVisible (live && open);
        pinButton.setVisible (live && open);
        // Link and clear share one place in the corner, so live decides which of them shows: a
        // running modulator can be linked, and one that is off or untyped can be cleared.
        clearButton.setVisible (! live && open);
        clearButton.setToggleState (isTyped(), juce::dontSendNotification);

        for (auto* b : { &enableButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
            b->setAlpha (1.0f);

        return;
    }

    auto fade = [&animator] (juce::Component& b)
    {
        // Repeated calls do not restart the half-second fade, and a hidden button is left alone.
        if (b.isVisible() && ! animator.isAnimating (&b))
            animator.fadeOut (&b, 500);
    };

    fade (enableButton);
    fade (clearButton);

    // Another modulator has become active, so this tile is no longer the one being linked. No
    // notification is sent, because linkClicked would take the active role back.
    if (linkButton.getToggleState() && (shared == nullptr || shared->getActiveMod() != mod.get()))
        linkButton.setToggleState (false, juce::dontSendNotification);

    if (! (linkButton.getToggleState() && live))
        fade (linkButton);

    fade (showLinksButton);
    fade (pinButton);
}

void ModRow::ModContainer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (mod == nullptr || source != mod.get())
        return;

    enableButton.setToggleState (mod->enabled && isTyped(), juce::dontSendNotification);
    updateButtons();
    resized();
    repaint();
}

//==============================================================================
void ModRow::ModContainer::enableClicked()
{
    if (mod == nullptr)
        return;

    // The click has already toggled the button, so this is the wanted state. Listeners hear of it
    // only when the flag really changes.
    const bool now = enableButton.getToggleState();

    if (mod->enabled.exchange (now) != now)
        mod->sendChangeMessage();

    updateButtons();
    repaint();
}

// Works in two stages: a typed modulator is set to type MOD and the tiles are rebuilt, while one
// without a type is removed from the list.
void ModRow::ModContainer::clearClicked()
{
    auto* row = findParentComponentOfClass<ModRow>();
    auto* p = row != nullptr ? row->getProcessor() : nullptr;

    if (p == nullptr || mod == nullptr)
        return;

    const int index = indexInProcessor();

    if (index < 0)
        return;

    if (isTyped())
    {
        // Keeps the old modulator alive across setModType, so that the comparison with the active
        // one below never uses a deleted object.
        AutoMod::Ptr cleared (mod);
        p->setModType (index, AutoMod::MOD);

        if (shared != nullptr && shared->getActiveMod() == cleared.get())
            shared->setActiveMod (nullptr);

        row->rebuildMods();
    }
    else
    {
        p->removeMod (index);
    }
}

void ModRow::ModContainer::linkClicked()
{
    if (shared == nullptr || mod == nullptr)
        return;

    shared->linkMode = linkButton.getToggleState();
    shared->linkColour = mod->colour;
    shared->setActiveMod (mod.get());
    updateButtons();
    // Whether the tile wants presses from every window depends on link mode, which may just have
    // changed.
    pressRoutesChanged();
}

void ModRow::ModContainer::showLinksClicked()
{
    auto* row = findParentComponentOfClass<ModRow>();

    if (row == nullptr || mod == nullptr)
        return;

    // Nowhere to show it (no display): nothing is made.
    if (! DisplayWindow::canShowOnDesktop())
        return;

    auto* viewer = new ModLinkViewer (row->getProcessor(), mod);
    viewer->setVisible (true);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // Places the window so that the pointer lies inside it: a mouse at (300, 200) gives a corner
    // at (290, 190).
    viewer->setBounds (mouse.x - 10, mouse.y - 10, viewer->getWidth(), viewer->getHeight());
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    viewer->grabKeyboardFocus();
}

void ModRow::ModContainer::pinClicked()
{
    auto* row = findParentComponentOfClass<ModRow>();

    if (row == nullptr)
        return;

    // Unpinning the active tile also ends its selection; activeMod is written directly here and
    // not through setActiveMod.
    if (! pinButton.getToggleState() && shared != nullptr && shared->getActiveMod() == mod.get())
        shared->activeMod = nullptr;

    row->resized();
}

//==============================================================================
bool ModRow::ModContainer::handleGlobalPress (const juce::MouseEvent& e, bool alreadyHandled)
{
    if (shared == nullptr || mod == nullptr)
        return false;

    const bool handled = handleLinkModePress (e, alreadyHandled);

    // Whoever took the press, the link button shows the link mode as it is now: a panel that
    // ended this tile's link mode leaves no armed-looking button behind.
    if (linkButton.getToggleState() && ! (shared->linkMode && shared->getActiveMod() == mod.get()))
    {
        linkButton.setToggleState (false, juce::dontSendNotification);
        linkButton.repaint();
    }

    return handled;
}

bool ModRow::ModContainer::wantsPressesFromEveryWindow() const
{
    return shared != nullptr && shared->linkMode;
}

bool ModRow::ModContainer::handleLinkModePress (const juce::MouseEvent& e, bool alreadyHandled)
{
    // A press on the bare tile, not on a button or the editor, makes its modulator the active one,
    // even when alreadyHandled is set. In link mode this moves the linking over to this tile.
    if (e.originalComponent == this && findParentComponentOfClass<ModRow>() != nullptr && ! isSelected())
    {
        shared->setActiveMod (mod.get());
        updateButtons();
    }

    // Only the tile of the active modulator makes the link, and only when nobody took the press
    // before.
    if (alreadyHandled || ! shared->linkMode || shared->getActiveMod() != mod.get())
        return false;

    auto* slider = dynamic_cast<QM_Slider*> (e.originalComponent);

    if (slider == nullptr)
        return false;

    auto* param = slider->getParam();

    // The press is used up without a link and link mode stays on, so another slider can be tried.
    if (param == nullptr || ! canLinkTo (*mod, *param))
        return true;

    toggleModLink (param, mod.get(), e.mods);

    if (! isLinkModifierDown (e.mods))
    {
        // Link mode ends; the click action of the released button selects the modulator again.
        shared->linkMode = false;
        shared->setActiveMod (nullptr);
        // The order counts: linkClicked runs inside this call and replaces the null set just
        // above, while a button that is already off sends nothing and leaves no modulator active.
        linkButton.setToggleState (false, juce::sendNotificationSync);
        shared->linkMode = false;
        linkButton.repaint();
        updateButtons();
    }

    return true;
}

//==============================================================================
juce::Path ModRow::ModContainer::makeHistoryPath()
{
    juce::Path path;

    if (mod == nullptr || isOpen() || ! mod->enabled || ! isTyped())
        return path;

    mod->pullHistory();
    const auto history = mod->getHistory();

    // Two lone points stretch the path's bounds to at least -1..1, so a constant value keeps its
    // height in the tile. Without them a flat line would have no height and be dropped below.
    path.startNewSubPath (0.0f, 1.0f);
    path.startNewSubPath (0.0f, -1.0f);

    for (int i = 0; i < history.size(); ++i)
    {
        const float v = -history.getUnchecked (i);

        if (i == 0)
            path.startNewSubPath (0.0f, v);
        else
            path.lineTo ((float) i, v);
    }

    const auto bounds = path.getBounds();
    const int W = getWidth(), H = getHeight();

    // An empty history or a single value has no width and draws nothing.
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return {};

    // In a tile of 100 by 60 the curve fills x 4..96 and y 24..46. While the values stay within
    // -1..1, a 1 sits at 24, a 0 at 35 and a -1 at 46.
    const float top = (float) (H / 2) - 6.0f;
    path.applyTransform (juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                             .getTransformToFit (bounds, { 4.0f, top, (float) W - 8.0f, (float) (H / 2) - 8.0f }));
    return path;
}

// Folds what paint depends on into one number. Something new that paint draws has to be added here
// too, or checkForChanges will not notice it.
juce::uint64 ModRow::ModContainer::getShownState()
{
    DrawnState state;
    state.add (getWidth()).add (getHeight()).add (findColour (StyleSheet::surfaceColourId))
         .add (findParentComponentOfClass<ModRow>() != nullptr).add (isSelected()).add (isOpen()).add (isTyped())
         .add (mod != nullptr);

    if (mod == nullptr)
        return state.get();

    state.add (mod->enabled.load()).add (mod->getDisplayName()).add (mod->colour);

    // The history line moves while a closed tile's modulator runs.
    if (! isOpen() && mod->enabled && isTyped())
    {
        mod->pullHistory();

        for (auto v : mod->getHistory())
            state.add (v);
    }

    return state.get();
}

void ModRow::ModContainer::checkForChanges()
{
    if (shownState.changeTo (getShownState()))
        markChanged();
}

void ModRow::ModContainer::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();

    if (H <= 14 || W < 40)
        return;

    const auto base = findColour (StyleSheet::surfaceColourId);
    const bool inStrip = findParentComponentOfClass<ModRow>() != nullptr;
    auto fill = inStrip && isSelected() ? base.withBrightness (0.4f).withSaturation (0.6f)
                                        : base.withBrightness (0.2f).withSaturation (0.3f);
    const bool dim = mod == nullptr || ! mod->enabled || ! isTyped();

    // A modulator that is off, untyped or absent gets 60 percent of the saturation and brightness:
    // an unselected fill goes from brightness 0.2 to about 0.12.
    if (dim)
    {
        fill = fill.withSaturation (fill.getSaturation() * 0.6f);
        fill = fill.withBrightness (fill.getBrightness() * 0.6f);
    }

    g.setGradientFill (juce::ColourGradient (fill, 0.0f, 0.0f, fill.withBrightness (0.1f), 0.0f, (float) H, false));
    g.fillRoundedRectangle (1.0f, 1.0f, (float) W - 2.0f, (float) H - 2.0f, 4.0f);

    const auto titleColour = juce::Colour::fromHSL (fill.getHue(), fill.getSaturation(), 0.6f, dim ? 0.33f : 0.7f);
    g.setColour (titleColour);
    g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
    g.drawText (mod != nullptr ? mod->getDisplayName().toUpperCase() : juce::String ("MOD"),
                juce::Rectangle<int> (0, 4, W, 12), juce::Justification::centred, true);

    const auto path = makeHistoryPath();

    if (! path.isEmpty() && mod != nullptr)
    {
        g.setColour (mod->colour);
        g.strokePath (path, juce::PathStrokeType (1.33f));
    }
}

void ModRow::ModContainer::resized()
{
    const int W = getWidth(), H = getHeight();
    enableButton.setBounds (3, 3, 17, 17);
    pinButton.setBounds (20, 3, 17, 17);
    linkButton.setBounds (W - 20, 3, 17, 17);
    clearButton.setBounds (W - 20, 3, 17, 17);
    showLinksButton.setBounds (W - 37, 3, 17, 17);

    if (editor == nullptr)
        return;

    // The editor gets its bounds in a closed tile too and is merely hidden there. The height is
    // floored at 0 for tiles lower than 24.
    editor->setBounds (4, 22, juce::jmax (0, W - 8), juce::jmax (0, H - 24));

    if (isOpen())
    {
        editor->setAlpha (1.0f);
        editor->setVisible (true);
        editor->repaint();
    }
    else
    {
        editor->setVisible (false);
    }
}
