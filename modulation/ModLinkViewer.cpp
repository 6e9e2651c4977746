/*
 * Shows the modulation links of one parameter, or of one modulator, as a small floating tile in
 * which amounts can be changed and links added or removed. Each constructor runs setUp() and then
 * a build method, which fills the row data and the controls in step and ends in resized(). A moved
 * amount slider writes back through setAmountFromRow(). The add button builds a menu, and its
 * answer goes through toggleModLink() and then refresh(), which rebuilds the rows. The viewer ends
 * its own life in closeNow(): after the mouse has stayed away, on loss of focus, or when the
 * processor is gone.
 */
#include "modulation/ModLinkViewer.h"
#include "ui/PanelDrawing.h"
#include "modulation/ModLinkEditing.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "ui/MenuShowing.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

namespace
{
    // Gives back an empty path when the default look and feel is not a StyleSheet, so callers need
    // no check of their own.
    juce::DrawablePath copyOfIcon (StyleSheet::IconRole role)
    {
        juce::DrawablePath d;

        if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        {
            const auto& icon = style->getIconDrawable (role);
            d.setPath (icon.getPath());
            d.setFill (icon.getFill());
            d.setStrokeFill (icon.getStrokeFill());
            d.setStrokeType (icon.getStrokeType());
        }

        return d;
    }

    // Each list is copied under its lock and walked after the lock is released, so fn can create
    // components or menu items without holding it. The reference-counted copy keeps the modulators
    // alive meanwhile. The second argument of fn is true for modulators from mainMods.
    template <typename Fn>
    void forEachModulator (InternalPlugin& p, Fn&& fn)
    {
        for (auto* list : { &p.mainMods, &p.metaMods, &p.midiMods })
        {
            juce::ReferenceCountedArray<AutoMod> copy;

            {
                const juce::ScopedLock sl (list->lock);
                copy = list->array;
            }

            for (auto* mod : copy)
                fn (*mod, list == &p.mainMods);
        }
    }
}

void ModLinkViewer::installAsSliderViewer()
{
    // The viewer is handed out as a bare pointer; it later deletes itself in closeNow().
    QM_Slider::linkViewerFactory = [] (InternalPlugin* p, MidiParam* m) -> juce::Component*
    {
        return new ModLinkViewer (p, m);
    };
}

//==============================================================================
ModLinkViewer::ModLinkViewer (InternalPlugin* processorToUse, MidiParam* paramToShow)
    : processor (processorToUse), param (paramToShow)
{
    setUp();
    title.setFont (juce::Font (11.0f, juce::Font::italic));
    buildParamCentric();
}

// The viewer shares ownership of the modulator, so its links stay readable for as long as the
// viewer is open. The processor is not kept alive this way and is tested for null before use.
ModLinkViewer::ModLinkViewer (InternalPlugin* processorToUse, AutoMod::Ptr modulatorToShow)
    : processor (processorToUse), modulator (std::move (modulatorToShow))
{
    setUp();
    title.setFont (juce::Font (11.0f, juce::Font::bold));
    buildModCentric();
}

// Has to run before a build method, since that lays out the title and the add button prepared
// here.
void ModLinkViewer::setUp()
{
    setAlwaysOnTop (true);
    // Losing the focus is one of the ways the viewer closes, so it must be able to take it.
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    title.setText ("MODS", juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    // Presses on the title fall through to the viewer, so it can be dragged by its title.
    title.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (title);

    const auto add = copyOfIcon (StyleSheet::IconRole::add);
    addButton.setImages (&add, nullptr, nullptr, nullptr, &add);
    addButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff808080));
    addButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xff808080));
    addButton.setTooltip ("Add\nAdd another mod to this chain");
    addButton.onClick = [this]
    {
        if (isParamCentric())
            showAddModMenu();
        else
            showAddParamMenu();
    };
    addAndMakeVisible (addButton);
}

// Both timers stop first because their callbacks use the members. The row controls go before the
// reference to the modulator they were made with is dropped.
ModLinkViewer::~ModLinkViewer()
{
    watch.stopTimer();
    stopTimer();
    clearRows();
    modulator = nullptr;
}

// The sliders go before the rows, because their callbacks hold indices into rows.
void ModLinkViewer::clearRows()
{
    amountSliders.clear();
    icons.clear();
    paramControls.clear();
    rows.clear();
}

// Looks up the master the same way toggleModLink() does, so the view shows links on the parameter
// that an edit would change. Null once the parameter is gone.
MidiParam* ModLinkViewer::resolvedParam() const
{
    auto* p = param.get();

    if (p == nullptr)
        return nullptr;

    p->updateMasterParam();
    return p->getMasterParam() != nullptr ? p->getMasterParam() : p;
}

//==============================================================================
void ModLinkViewer::refresh()
{
    // Rows are always rebuilt from nothing: building over old ones would show every link twice.
    clearRows();

    if (param.get() != nullptr)
        buildParamCentric();
    else if (modulator != nullptr)
        buildModCentric();
    else
        resized();
}

void ModLinkViewer::buildParamCentric()
{
    auto* target = resolvedParam();
    auto* p = processor.get();
    title.setText ("MODS", juce::dontSendNotification);

    if (target != nullptr && p != nullptr)
    {
        auto* vo = target->getValueObject();

        forEachModulator (*p, [&] (AutoMod& mod, bool)
        {
            // Modulators of type MOD get no row here, just as buildAddModMenu() does not offer
            // them.
            if (mod.getType() == AutoMod::MOD)
                return;

            const int link = mod.findLink (vo);

            if (link < 0)
                return;

            // Taken before the add, so it is the index of the new entry. The slider and the icon
            // added below get the same index, on which resized() relies; both early returns come
            // before anything is added.
            const int row = rows.size();
            rows.add ({ &mod, target });

            auto* slider = amountSliders.add (new ModSlider (&mod));
            addAndMakeVisible (slider);
            // A scalar of 0.5 shows as 50. Filling in the value sends no notification, so it does
            // not count as an edit.
            slider->setValue (mod.getLinks()[link].scalar * 100.0, juce::dontSendNotification);
            juce::Component::SafePointer<ModSlider> safeSlider (slider);
            slider->onValueChange = [this, row, safeSlider]
            {
                if (auto* s = safeSlider.getComponent())
                    setAmountFromRow (row, (float) s->getValue());
            };

            juce::DrawablePath icon;
            icon.setPath (mod.getTypeIcon());
            icon.setFill (mod.colour.withAlpha (0.1f));
            icon.setStrokeFill (mod.colour);
            icon.setStrokeThickness (1.0f);

            auto* button = icons.add (new juce::DrawableButton ("icon", juce::DrawableButton::ImageFitted));
            button->setImages (&icon);
            button->setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
            addAndMakeVisible (button);
        });
    }

    resized();
    repaint();
}

void ModLinkViewer::buildModCentric()
{
    title.setText ("MODS", juce::dontSendNotification);

    if (modulator != nullptr)
    {
        for (const auto& link : modulator->getLinks())
        {
            auto* target = link.target.get();

            // A link whose target is gone gets no row, so row and link numbers can differ: with
            // targets A, gone, C, the row of C is 1 while its link is 2.
            if (target == nullptr)
                continue;

            const int row = rows.size();
            rows.add ({ modulator, target });

            auto* control = paramControls.add (new QM_Slider (target));
            addAndMakeVisible (control);

            auto* slider = amountSliders.add (new ModSlider (modulator));
            addAndMakeVisible (slider);
            slider->setValue (link.scalar * 100.0, juce::dontSendNotification);
            juce::Component::SafePointer<ModSlider> safeSlider (slider);
            slider->onValueChange = [this, row, safeSlider]
            {
                if (auto* s = safeSlider.getComponent())
                    setAmountFromRow (row, (float) s->getValue());
            };
        }
    }

    resized();
    repaint();
}

// Turns the slider's percentage into the link's scalar, so 75 becomes 0.75. A row out of range, or
// one whose modulator or parameter is gone, is ignored.
void ModLinkViewer::setAmountFromRow (int row, float percent)
{
    if (! juce::isPositiveAndBelow (row, rows.size()))
        return;

    const auto& r = rows.getReference (row);
    auto* target = r.param.get();

    if (r.mod == nullptr || target == nullptr)
        return;

    // The link is found by its parameter, not by where it sat when the row was made: links
    // removed since then move the others up.
    auto* vo = target->getValueObject();
    const float amount = percent / 100.0f;
    const int link = r.mod->findLink (vo);

    if (link >= 0)
    {
        r.mod->setLinkScalar (link, amount);
        return;
    }

    // The link was removed after the row was made, so moving the slider creates it again at this
    // amount. Only this path raises the count; an existing link was counted when it was made.
    r.mod->addLink (target, amount);

    if (vo != nullptr)
        ++vo->numModLinks;
}

//==============================================================================
juce::PopupMenu ModLinkViewer::buildAddModMenu()
{
    juce::PopupMenu menu;
    menuMods.clear();

    auto* target = resolvedParam();
    auto* p = processor.get();

    if (target == nullptr || p == nullptr)
        return menu;

    auto* vo = target->getValueObject();
    const bool perSample = vo != nullptr && vo->isPerSampleModulationEnabled();

    forEachModulator (*p, [&] (AutoMod& mod, bool)
    {
        // The same rule as canLinkTo(): an audio-rate modulator is offered only when the parameter
        // takes per-sample modulation.
        if (mod.getType() == AutoMod::MOD || (mod.getType() == AutoMod::AUDIO && ! perSample))
            return;

        // Adding first makes the item ID the new size, so IDs start at 1 and 0 stays free for a
        // dismissed menu. ID 3 means menuMods[2].
        menuMods.add (&mod);
        menu.addItem (menuMods.size(), mod.getDisplayName(), true, mod.findLink (vo) >= 0);
    });

    return menu;
}

void ModLinkViewer::handleAddModMenuResult (int result, juce::ModifierKeys mods)
{
    // Cleared before any early return; otherwise a dismissed menu would leave focusLost() waiting
    // and the viewer open.
    menuOpen = false;

    if (result <= 0 || result > menuMods.size() || processor.get() == nullptr)
        return;

    // Without a modifier, choosing a ticked modulator resets its link to 50 %; with shift, ctrl or
    // alt it removes the link, or re-arms one at 0. The rows are rebuilt to match.
    toggleModLink (param.get(), menuMods[result - 1].get(), mods);
    refresh();
}

juce::PopupMenu ModLinkViewer::buildAddParamMenu()
{
    juce::PopupMenu menu;
    menuParams.clear();

    auto* p = processor.get();

    if (p == nullptr || modulator == nullptr)
        return menu;

    auto* owner = p->getParentProcessor() != nullptr ? p->getParentProcessor() : p;

    for (int i = 0; i < owner->getNumParams(); ++i)
    {
        auto* candidate = owner->getParam (i);

        if (candidate == nullptr || ! canLinkTo (*modulator, *candidate))
            continue;

        auto name = candidate->getName (256);

        if (name.isEmpty())
            name = "Param " + juce::String (i);

        // IDs count the parameters offered, not their place in the owner: if parameters 0 and 1
        // are skipped, parameter 2 gets ID 1.
        menuParams.add (candidate);
        menu.addItem (menuParams.size(), name, true, modulator->findLink (candidate->getValueObject()) >= 0);
    }

    return menu;
}

void ModLinkViewer::handleAddParamMenuResult (int result, juce::ModifierKeys mods)
{
    menuOpen = false;

    if (result <= 0 || result > menuParams.size() || processor.get() == nullptr || modulator == nullptr)
        return;

    // A parameter may have gone while the menu was open, which leaves its entry null.
    if (auto* chosen = menuParams[result - 1].get())
    {
        toggleModLink (chosen, modulator.get(), mods);
        refresh();
    }
}

void ModLinkViewer::showAddModMenu()
{
    showLinkMenu (buildAddModMenu(), &ModLinkViewer::handleAddModMenuResult);
}

void ModLinkViewer::showAddParamMenu()
{
    showLinkMenu (buildAddParamMenu(), &ModLinkViewer::handleAddParamMenuResult);
}

void ModLinkViewer::showLinkMenu (const juce::PopupMenu& menu, void (ModLinkViewer::*handleResult) (int, juce::ModifierKeys))
{
    // Keeps the viewer from fading out under its own menu; the next mouseEnter() starts the timer
    // again.
    stopTimer();

    if (menu.getNumItems() == 0)
        return;

    // Set only once a menu is sure to be shown, because only the menu's answer clears it. The
    // viewer can be deleted before that answer comes, hence the safe pointer.
    menuOpen = true;
    juce::Component::SafePointer<ModLinkViewer> safeThis (this);
    showMenuWhenPossible (menu, juce::PopupMenu::Options(), [safeThis, handleResult] (int result)
    {
        if (auto* viewer = safeThis.getComponent())
            (viewer->*handleResult) (result, juce::ModifierKeys::currentModifiers);
    });
}

//==============================================================================
void ModLinkViewer::mouseDown (const juce::MouseEvent& e)
{
    dragger.startDraggingComponent (this, e);
}

void ModLinkViewer::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, nullptr);
}

void ModLinkViewer::mouseEnter (const juce::MouseEvent&)
{
    // The idle countdown begins with the first visit of the mouse, so a viewer not yet entered
    // does not fade out.
    startTimer (100);
}

void ModLinkViewer::focusLost (FocusChangeType)
{
    // The add menu takes the focus while it is open; the viewer waits for its answer.
    if (menuOpen || hasKeyboardFocus (true))
        return;

    closeNow();
}

// Deletion is put off because this is called from the viewer's own timer and focus callbacks,
// which must return before the object goes.
void ModLinkViewer::closeNow()
{
    stopTimer();
    watch.stopTimer();
    deleteAsynchronously();
}

// Runs apart from the idle timer, which is stopped until the mouse enters and while a menu is
// open.
void ModLinkViewer::ProcessorWatch::timerCallback()
{
    if (viewer.processor.get() == nullptr)
        viewer.closeNow();
}

void ModLinkViewer::timerCallback()
{
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    tick (getScreenBounds().contains (mouse));
}

void ModLinkViewer::tick (bool mouseInside)
{
    if (mouseInside)
    {
        idleTicks = 0;
        return;
    }

    if (isMouseOver (true))
    {
        idleTicks = 0;
        return;
    }

    // The count is tested before it is raised, so after a reset the 32nd tick outside, about 3.2
    // seconds at 100 ms each, starts the fade. The closing flag keeps later ticks from starting it
    // again.
    if (! closing && idleTicks > 30)
        startClosing();

    ++idleTicks;
}

void ModLinkViewer::startClosing()
{
    closing = true;
    juce::Desktop::getInstance().getAnimator().animateComponent (this, getBounds().expanded (7), 0.0f, 333, false, 1.0, 0.5);

    juce::Component::SafePointer<ModLinkViewer> safeThis (this);
    // Waits slightly longer than the 333 ms fade so that it can finish. Focus loss or the
    // processor watch may delete the viewer sooner, which the safe pointer covers.
    juce::Timer::callAfterDelay (350, [safeThis]
    {
        if (auto* viewer = safeThis.getComponent())
            viewer->closeNow();
    });
}

//==============================================================================
void ModLinkViewer::resized()
{
    const int n = amountSliders.size(), q = paramControls.size();
    const bool paramView = isParamCentric();
    // One column per modulator, or two per parameter (its control and its amount), plus one for
    // the add button. Three modulators need 28 * 4 + 30 = 142 pixels; an empty view comes to 58
    // and is raised to 80.
    const int columns = paramView ? n + 1 : n + q + 1;
    const int neededWidth = juce::jmax (80, 28 * columns + 30);
    const int neededHeight = paramView ? 156 : 132;

    // The window grows to fit its rows, never shrinks.
    if (getWidth() < neededWidth)
    {
        // The changed size calls resized() again, and that inner call does the layout.
        setSize (neededWidth, neededHeight);
        return;
    }

    if (getHeight() < neededHeight)
    {
        setSize (getWidth(), neededHeight);
        return;
    }

    const int W = getWidth(), H = getHeight();
    title.setBounds (0, 2, W, 22);

    int x = 10;
    int f = 0;

    if (paramView)
    {
        // At a height of 156 the sliders are 90 high and end at 122, leaving room for the icons
        // from 124 to 144.
        f = H - 66;

        for (int i = 0; i < n; ++i)
        {
            amountSliders[i]->setBounds (10 + 28 * i, 32, 25, f);
            icons[i]->setBounds (10 + 28 * i, f + 34, 25, 20);
            icons[i]->setVisible (true);
        }

        for (int i = n; i < icons.size(); ++i)
            icons[i]->setVisible (false);

        x = 10 + 28 * n;
    }
    else
    {
        f = H - 42;

        // Each pair takes 14 pixels for the control and 25 for the amount, with a gap of 3 before
        // the next.
        for (int i = 0; i < juce::jmin (n, q); ++i, x += 42)
        {
            paramControls[i]->setBounds (x, 32, 14, f);
            amountSliders[i]->setBounds (x + 14, 32, 25, f);
        }

        for (auto* icon : icons)
            icon->setVisible (false);
    }

    // With no rows the add button sits in the middle of the tile; otherwise it follows the last
    // column, centred on the sliders' height. With f at 90 both centres are at 77.
    if (columns == 1)
        addButton.setBounds (juce::Rectangle<int> (28, 28).withCentre (getLocalBounds().getCentre()));
    else
        addButton.setBounds (x + 2, f / 2 + 18, 28, 28);

    addButton.setVisible (true);
}

void ModLinkViewer::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    drawFloatingTile (g, *this);
}
