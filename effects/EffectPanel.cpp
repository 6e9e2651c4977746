/*
 * Lets the user fill an effect slot, drive it and browse its presets from a small panel.
 * createPluginMenu and applyPluginMenuResult work as a pair through item ids: the first hands them
 * out, the second sorts them back into a sort order, a built-in effect or a listed plug-in.
 * EffectSelector opens that menu on a click and is the drag source EffectPanel accepts for
 * swapping two slots of one chain. EffectPanel attaches its controls to a slot in bindToSlot,
 * refresh brings them in line with what the slot hosts, and resized picks a layout from the
 * panel's shape. Panel and selector both listen to the slot, so each stops listening before it is
 * destroyed.
 */
#include "effects/EffectPanel.h"
#include "editor/AP_Layout.h"
#include "editor/PageHelpers.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"
#include "ui/MenuShowing.h"
#include "ui/DrawingHelpers.h"

// The ids given out here are a contract with applyPluginMenuResult: 204 is a command, 1000 plus a
// sort method is a sort choice, and nativeEffectMenuBase plus an index is a built-in effect. The
// remaining ids come from KnownPluginList. A new item needs an id outside these ranges, or a
// branch of its own there.
juce::PopupMenu createPluginMenu (MySharedData& shared, const juce::String& header)
{
    const int sort = getPluginSortMethod();
    juce::PopupMenu menu;

    if (header.isNotEmpty())
        menu.addSectionHeader (header);

    juce::KnownPluginList::addToMenu (menu, shared.getEffectPlugins(), (juce::KnownPluginList::SortMethod) sort);
    menu.addSeparator();
    menu.addCommandItem (&shared.commandManager, 204);

    const auto own = shared.getNativeEffects();

    if (! own.isEmpty())
    {
        menu.addSectionHeader ("Built in");

        // The cap of 100 matches the id range applyPluginMenuResult tests, so a longer list can't
        // spill into ids that mean something else.
        for (int i = 0; i < own.size() && i < 100; ++i)
            menu.addItem (nativeEffectMenuBase + i, own.getReference (i).name);
    }

    juce::PopupMenu sortMenu;
    // Each id is 1000 plus the value of a juce::KnownPluginList::SortMethod, so the current method
    // finds its own tick: sort 3 ticks id 1003, "Manufacturer".
    const std::pair<int, const char*> sorts[] = { { 1001, "ABC" }, { 1002, "Category" }, { 1003, "Manufacturer" }, { 1005, "Folder" } };

    for (const auto& [id, name] : sorts)
        sortMenu.addItem (id, name, true, id == 1000 + sort);

    menu.addSubMenu ("Sort By", sortMenu);
    return menu;
}

// The order of the tests matters: sort choices come before the slot check because they need no
// slot, and what no range claims is left to the slot as a plug-in from the known list.
void applyPluginMenuResult (int result, PluginReferencer::Ptr slot)
{
    // 0 means the menu was dismissed; 204 has already been carried out by the command manager the
    // item was added with.
    if (result == 0 || result == 204)
        return;

    // Picking an order only stores it, so 1002 stores method 2 and the next menu built is sorted
    // by it. This test runs first, so the built-in effects' ids must stay clear of 1000 to 1100.
    if (result >= 1000 && result <= 1100)
    {
        setPluginSortMethod (result - 1000);
        return;
    }

    if (slot == nullptr)
        return;

    if (result >= nativeEffectMenuBase && result < nativeEffectMenuBase + 100)
    {
        // The list is fetched again rather than kept from when the menu was built, so the index is
        // checked against its present size.
        const auto own = slot->sharedData->getNativeEffects();

        if (juce::isPositiveAndBelow (result - nativeEffectMenuBase, own.size()))
            slot->setDescription (own.getReference (result - nativeEffectMenuBase), true);

        return;
    }

    slot->loadFromMenuResult (result, true, false);
}

// Takes one of three ways: an empty slot gets the menu that fills it, one of the program's own
// processors gets the browser, and an outside plug-in gets showPresetMenu. Without a slot it does
// nothing.
void browsePresets (PluginReferencer::Ptr slot, juce::Component& target)
{
    auto* effect = slot != nullptr ? slot->getEffect() : nullptr;

    if (effect == nullptr || effect->getInstance() == nullptr)
    {
        if (slot == nullptr)
            return;

        // Nothing to browse yet: the user hears why, and gets the menu that fills the slot.
        UserNotice::show (emptySlotBrowseNotice);

        // The callback holds the slot itself and not the component that asked, so the choice still
        // reaches that slot if the panel has moved on to another.
        if (auto shared = MySharedData::getInstance())
            showMenuWhenPossible (createPluginMenu (*shared, "Choose an effect for this slot"),
                                  juce::PopupMenu::Options().withTargetComponent (&target),
                                  [slot] (int result) { applyPluginMenuResult (result, slot); });

        return;
    }

    // The browser searches presets of the program's own processors; an outside plug-in offers
    // its own programs instead.
    if (auto* own = effect->getNativeProcessor())
        AP_Layout::showBrowserFor (own);
    else
        showPresetMenu (slot, target);
}

void showPresetMenu (PluginReferencer::Ptr slot, juce::Component& target)
{
    auto* effect = slot != nullptr ? slot->getEffect() : nullptr;
    auto* instance = effect != nullptr ? effect->getInstance() : nullptr;

    if (instance == nullptr)
        return;

    juce::PopupMenu menu;
    // The names are copied into the callback, so a choice is resolved against the list the user
    // saw.
    juce::StringArray names;

    if (auto* own = effect->getNativeProcessor())
        names = own->getPresetNames();
    else
        for (int i = 0; i < instance->getNumPrograms(); ++i)
            names.add (instance->getProgramName (i));

    // Ids start at 1 because a popup menu returns 0 when dismissed; the callback takes the 1 off
    // again. A nameless program shows its number, so the third one reads "3".
    for (int i = 0; i < names.size(); ++i)
        menu.addItem (i + 1, names[i].isNotEmpty() ? names[i] : juce::String (i + 1));

    if (names.isEmpty())
        menu.addItem (-1, "no presets", false);

    // The choice is applied to whatever the slot hosts by then, if it is still the same kind.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [slot, names] (int result)
                        {
                            auto* e = slot->getEffect();
                            auto* i = e != nullptr ? e->getInstance() : nullptr;

                            // Covers a dismissed menu as well as a slot emptied while the menu was
                            // open. The number of programs is also read afresh below, since
                            // another plug-in may have fewer than the menu listed.
                            if (result < 1 || i == nullptr)
                                return;

                            if (auto* own = e->getNativeProcessor())
                                own->loadPreset (names[result - 1], true);
                            else if (result - 1 < i->getNumPrograms())
                                i->setCurrentProgram (result - 1);
                        });
}

//==============================================================================
EffectSelector::EffectSelector (PluginReferencer::Ptr s)
    : slot (s),
      shared (MySharedData::getInstance())
{
    if (slot != nullptr)
        slot->addChangeListener (this);
}

// The slot can outlive the selector, so the listener is taken off here; otherwise the slot's next
// change message would go to a dead object.
EffectSelector::~EffectSelector()
{
    cancelPendingUpdate();

    if (slot != nullptr)
        slot->removeChangeListener (this);
}

// Goes by the effect alone, not its instance, so an effect that has no running instance still
// shows its name here while EffectPanel::isLoaded counts it as not loaded.
juce::String EffectSelector::getShownText() const
{
    if (slot == nullptr)
        return " - ";

    if (slot->getEffect() == nullptr)
        return "<load>";

    return slot->getEffect()->getName();
}

void EffectSelector::mouseDrag (const juce::MouseEvent& e)
{
    // A loaded effect can be dragged onto another panel of its chain.
    if (slot == nullptr || ! slot->isLoaded() || e.getDistanceFromDragStart() < 6)
        return;

    // mouseDrag keeps arriving while the mouse moves, so a drag already under way must not be
    // started again. The fixed description is what EffectPanel::findDraggedSlot recognises.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        if (! container->isDragAndDropActive())
            container->startDragging (dragDescription, this);
}

void EffectSelector::mouseUp (const juce::MouseEvent& e)
{
    // The menu opens on a click, not at the start of a drag.
    if (shared == nullptr || ! isEnabled() || e.mouseWasDraggedSinceMouseDown())
        return;

    // A copy of the slot goes into the callback instead of this, because bindToSlot may replace
    // the selector while the menu is open.
    auto target = slot;
    createPluginMenu (*shared).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                              [target] (int result) { applyPluginMenuResult (result, target); });
}

void EffectSelector::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const int w = getWidth(), h = getHeight();
    g.setColour (findColour (StyleSheet::baseColourId));
    g.fillRect (getLocalBounds().reduced (1));

    const auto text = findColour (StyleSheet::mainTextColourId);
    g.setColour (text);
    g.setFont (pages::font (12.0f, false));
    const auto shown = getShownText();
    // The text stops one height short of the right edge, leaving a square there for the triangle.
    const juce::Rectangle<int> area (3, 2, w - h, h - 4);

    if (shown == "Effect")
        g.drawText (shown, area, juce::Justification::centredLeft, false);
    else
        g.drawFittedText (shown, area, juce::Justification::centredLeft, 1, 0.5f);

    // m is the side of that square and d shifts it to the right edge: at 100 by 15, m is 15 and d
    // is 85, so the triangle runs from x 89.5 to 95.5 with its tip pointing down at 92.5.
    const float m = (float) juce::jmin (w, h), d = (float) (w - juce::jmin (w, h));
    juce::Path triangle;
    triangle.addTriangle (m * 0.5f + d, m * 0.65f, m * 0.7f + d, m * 0.45f, m * 0.3f + d, m * 0.45f);
    g.setColour (text.withAlpha (0.15f * (isEnabled() ? 1.0f : 0.3f)));
    g.fillPath (triangle);
}

//==============================================================================
void XY_EffectPad::setParameters (MidiParam* x, MidiParam* y)
{
    xParam = x;
    yParam = y;
    repaint();
}

// Renders into the back image rather than to the screen, and leaves the picture as it was while
// the pad isn't ready or has no valid image.
void XY_EffectPad::drawGraph()
{
    auto& image = getBackImage();

    if (! isReadyToDraw() || ! image.isValid())
        return;

    juce::Graphics g (image);
    drawPicture (g, image.getWidth(), image.getHeight());
}

void XY_EffectPad::drawPicture (juce::Graphics& g, int width, int height)
{
    const float w = (float) width, h = (float) height;
    g.fillAll (findColour (StyleSheet::deepColourId));

    const float x = xParam != nullptr ? xParam->getNormalisedValue() : 0.0f;
    const float y = yParam != nullptr ? yParam->getNormalisedValue() : 0.0f;
    // Screen y grows downwards, so the value is flipped to put 1 at the top: x 0.25 and y 0.75 on
    // a 200 by 100 pad give the point (50, 25), and a hue turned by 0.425. A missing parameter
    // counts as 0.
    const juce::Point<float> point (x * w, (1.0f - y) * h);
    const auto c = findColour (StyleSheet::accentColourId).withRotatedHue (0.3f + 0.2f * x + 0.1f * y);

    // The gradient is radial and ends at the top-left corner, so its radius is the point's
    // distance from that corner, about 56 in the example above.
    g.setGradientFill (juce::ColourGradient (c, point, c.withAlpha (0.1f), {}, true));
    g.fillAll();

    const juce::Rectangle<float> dot (point.x - 2.0f, point.y - 2.0f, 4.0f, 4.0f);
    g.setColour (c.withAlpha (0.5f));
    g.fillEllipse (dot);
    g.setColour (c);
    g.drawEllipse (dot, 1.0f);
}

//==============================================================================
EffectPanel::EffectPanel (PluginReferencer::Ptr s)
    : shared (MySharedData::getInstance())
{
    setName ("Effects");

    viewButton.setTooltip ("View plugin controls and UI");
    viewButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    pages::setButtonIcons (viewButton, &StyleSheet::windowIcon);
    viewButton.onClick = [this] { if (slot != nullptr) slot->openPluginWindow(); };

    browseButton.setTooltip ("browse presets");
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    pages::setButtonIcons (browseButton, &StyleSheet::searchIcon);
    browseButton.onClick = [this] { browsePresets (slot, browseButton); };

    for (auto* b : { &viewButton, &browseButton })
        b->setColour (StyleSheet::surfaceColourId, juce::Colours::transparentBlack);

    addAndMakeVisible (enableButton);
    addAndMakeVisible (viewButton);
    addAndMakeVisible (browseButton);
    // The pad starts hidden and is first shown when resized picks the pad layout.
    addChildComponent (pad);

    slot = s;
    // Must come before setSize: that leads to resized, which uses the selector made here whenever
    // there is a slot.
    bindToSlot();
    addMouseListener (this, true);
    setSize (50, 200);
}

// The slot may live on after the panel, so both the pending update and the listener have to go
// before the members do.
EffectPanel::~EffectPanel()
{
    cancelPendingUpdate();
    removeMouseListener (this);

    if (slot != nullptr)
        slot->removeChangeListener (this);
}

// Attaches the controls to the current slot and starts listening to it. It doesn't detach from an
// earlier slot, which setPluginReferencer does first, nor does it place the new selector, which
// waits for resized.
void EffectPanel::bindToSlot()
{
    // Destroying the old selector takes it off the panel and ends its listening to the slot it
    // held.
    selector.reset();
    selector = std::make_unique<EffectSelector> (slot);
    addAndMakeVisible (*selector);

    auto* effect = slot != nullptr ? slot->getEffect() : nullptr;
    enableButton.setParam (effect != nullptr ? &effect->enabled : nullptr);

    // Sliders are kept when the slot changes and are only pointed at the new one: slider k moves
    // the slot's parameter k. On the constructor's call none has been made by resized yet.
    for (int k = 0; k < sliders.size(); ++k)
        sliders[k]->setParam (slot != nullptr ? slot->getParam (k) : nullptr, true);

    pad.setParameters (slot != nullptr ? slot->getParam (0) : nullptr,
                       slot != nullptr ? slot->getParam (1) : nullptr);

    if (slot != nullptr)
        slot->addChangeListener (this);
}

// A null slot is ignored and the present one stays. The listener must come off before slot is
// overwritten, as afterwards the old slot can no longer be reached from here.
void EffectPanel::setPluginReferencer (PluginReferencer::Ptr newSlot)
{
    if (newSlot == nullptr)
        return;

    if (newSlot == slot)
    {
        refresh();
        return;
    }

    if (slot != nullptr)
        slot->removeChangeListener (this);

    slot = newSlot;
    bindToSlot();
    refresh();
}

bool EffectPanel::isLoaded() const
{
    return slot != nullptr && slot->getEffect() != nullptr && slot->getEffect()->getInstance() != nullptr;
}

// Expects the slider to be in sliders already, since its index there selects the parameter that
// names it. loaded must come from isLoaded, which guarantees that slot isn't null.
void EffectPanel::refreshSlider (QM_Slider& slider, bool loaded)
{
    auto* fx = loaded ? slot->getEffect() : nullptr;
    slider.linkSource = fx;
    slider.setEnabled (loaded);

    // The name check keeps an empty slot's slider from having its label rebuilt on every refresh.
    if (! loaded && slider.getName() != "-")
    {
        slider.setSliderName ("-");
        slider.updateLabel();
    }

    // A loaded slot's slider is named after the plug-in's parameter it moves.
    if (fx != nullptr)
        if (auto* proxy = fx->getParam (sliders.indexOf (&slider)))
            slider.setSliderName (proxy->getName());

    slider.refreshFromParam();
}

void EffectPanel::handleAsyncUpdate()
{
    if (isReadyToDraw())
        refresh();
}

void EffectPanel::refresh()
{
    const bool loaded = isLoaded();

    for (auto* slider : sliders)
        refreshSlider (*slider, loaded);

    enableButton.setEnabled (loaded);
    viewButton.setEnabled (loaded);

    // Browsing stays clickable on an empty slot: a click there says why there is nothing to
    // browse and offers the effects that would fill it.
    browseButton.setEnabled (slot != nullptr);
    pad.setEnabled (loaded);
    // A change of slot brings no resize of its own, yet the selector bindToSlot has just made
    // still has no bounds, so the layout is run again here.
    resized();
    repaint();
}

void EffectPanel::resized()
{
    if (slot == nullptr)
    {
        layout = Layout::none;
        return;
    }

    const int w = getWidth(), h = getHeight();

    // Too low for buttons: only the selector and, if one exists, the first slider remain, the
    // slider as a square of the panel's width below the selector.
    if (h < 100)
    {
        layout = Layout::compact;
        selector->setBounds (2, 0, w - 4, 15);

        for (auto* b : std::initializer_list<juce::Component*> { &enableButton, &viewButton, &browseButton })
            b->setVisible (false);

        if (! sliders.isEmpty())
        {
            sliders[0]->setVisible (true);
            sliders[0]->setBounds (0, selector->getBottom(), w, w);
        }

        return;
    }

    // The height is at least 100 here, so the division can't be by zero.
    const float ratio = (float) w / (float) h;

    if (ratio < 0.5f || ratio > 1.5f)
    {
        layout = Layout::sliders;
        selector->setBounds (2, 4, w - 4, 15);
        const int y0 = selector->getBottom() + 2;
        const int w3 = (w - 8) / 3, bh = selector->getWidth() / 4;

        for (auto* b : std::initializer_list<juce::Component*> { &enableButton, &viewButton, &browseButton })
            b->setVisible (true);

        enableButton.setBounds (4, y0, w3, bh);
        browseButton.setBounds (w3 + 4, y0, w3, bh);
        viewButton.setBounds (2 * w3 + 4, y0, w3, bh);

        const int top = enableButton.getBottom() + 4;
        const float space = (float) (h - top);
        const float pitch = juce::jlimit (20.0f, 45.0f, 0.75f * (float) w);
        // Fits as many sliders as the pitch allows, at most four, then shares the whole space
        // among them. At 50 by 200, top is 36 and space 164; the pitch is 37.5, so 160 / 41.5
        // gives 3 sliders of about 50.7 each, starting at y 36, 90 and 145.
        const int n = juce::jlimit (0, 4, (int) ((space - 4.0f) / (pitch + 4.0f)));
        const float sliderHeight = n > 0 ? (space - 4.0f * (float) n) / (float) n : 0.0f;

        for (int k = 0; k < n; ++k)
        {
            if (k >= sliders.size())
            {
                // Sliders are made the first time there is room for them. Adding comes before
                // refreshSlider, which looks up the slider's index.
                auto* slider = sliders.add (new QM_Slider (slot->getParam (k)));
                addAndMakeVisible (slider);
                refreshSlider (*slider, isLoaded());
            }

            sliders[k]->setVisible (true);
            sliders[k]->setBounds (8, top + (int) ((float) k * (sliderHeight + 4.0f)), w - 16, (int) sliderHeight);
        }

        // Sliders that no longer fit are hidden rather than deleted, so they come back with their
        // binding when the panel grows.
        for (int k = n; k < sliders.size(); ++k)
            sliders[k]->setVisible (false);

        return;
    }

    if (ratio > 0.5f && ratio < 1.5f)
    {
        layout = Layout::pad;
        enableButton.setVisible (true);
        enableButton.setBounds (0, 0, 17, 17);
        selector->setBounds (21, 0, w / 2, 17);
        viewButton.setVisible (true);
        viewButton.setBounds (w - 17, 0, 17, 17);
        browseButton.setVisible (true);
        browseButton.setBounds (w - 34, 0, 17, 17);

        for (auto* slider : sliders)
            slider->setVisible (false);

        pad.setVisible (true);
        pad.setBounds (19, 22, w - 23, h - 41);

        // This layout makes no sliders and uses the first two only if they exist. They run along
        // the pad's axes: slider 0 below it for x, slider 1 on its left for y, as high as the pad
        // (159 at a panel height of 200).
        if (sliders.size() >= 2)
        {
            sliders[0]->setVisible (true);
            sliders[0]->setBounds (19, h - 15, w - 23, 15);
            sliders[1]->setVisible (true);
            sliders[1]->setBounds (0, pad.getY(), 15, h - pad.getY() - 19);
        }
    }
}

void EffectPanel::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const int w = getWidth(), h = getHeight();
    const float ratio = h > 0 ? (float) w / (float) h : 0.0f;

    if (h > 100 && (ratio < 0.5f || ratio > 1.5f))
        drawGlowBox (g, getLocalBounds().toFloat(), findColour (StyleSheet::panelColourId).withAlpha (0.7f));

    // The flag is set and cleared by the drag callbacks below, which repaint so that the outline
    // follows it.
    if ((bool) getProperties()["dragActive"])
    {
        g.setColour (findColour (StyleSheet::accentColourId));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 6.0f, 2.0f);
    }
}

//==============================================================================
std::unique_ptr<juce::PluginDescription> EffectPanel::findDraggedPlugin (const juce::String& description) const
{
    if (shared == nullptr || description.isEmpty())
        return {};

    return shared->knownPlugins.getTypeForIdentifierString (description);
}

// Returns the zero-based index of the slot being dragged, or -1 if the drag isn't a swap this
// panel can make; slot number 3 gives 2.
int EffectPanel::findDraggedSlot (const SourceDetails& details) const
{
    auto* source = dynamic_cast<EffectSelector*> (details.sourceComponent.get());

    // Both slots must differ and share a chain that isn't null. Once this passes, slot and
    // slot->host are known to be set, which itemDropped relies on when it swaps.
    if (source == nullptr || details.description.toString() != EffectSelector::dragDescription
         || source->slot == nullptr || slot == nullptr || source->slot == slot
         || source->slot->host == nullptr || source->slot->host != slot->host)
        return -1;

    return source->slot->getSlotNumber() - 1;
}

bool EffectPanel::isInterestedInDragSource (const SourceDetails& details)
{
    return findDraggedSlot (details) >= 0 || findDraggedPlugin (details.description.toString()) != nullptr;
}

void EffectPanel::itemDragEnter (const SourceDetails&)
{
    getProperties().set ("dragActive", true);
    repaint();
}

void EffectPanel::itemDragExit (const SourceDetails&)
{
    getProperties().set ("dragActive", false);
    repaint();
}

void EffectPanel::itemDropped (const SourceDetails& details)
{
    const int from = findDraggedSlot (details);

    // A drag from another panel trades the two slots' places: slot 3 dropped on slot 1 calls
    // swapSlots (2, 0). A description that matches a known plug-in loads that into this slot
    // instead.
    if (from >= 0)
        slot->host->swapSlots (from, slot->getSlotNumber() - 1);
    else if (auto found = findDraggedPlugin (details.description.toString()))
        if (slot != nullptr)
            slot->setDescription (*found, false);

    // The drop ends the drag, so the flag is cleared here as well; otherwise the outline would
    // stay.
    getProperties().set ("dragActive", false);
    repaint();
}
