/*
 * Lays out the top bar, the page and the optional rows around it, and paints the state glow and
 * background shading over them. resized() is the centre: it places the children at the page's
 * natural size, works out the height they need and sets the layout's own size to it, so toggles,
 * menu choices and setStrip() change a state and then call it. A tick runs update(), which
 * compares processor state and screen position with the values last seen and asks for a repaint on
 * a change. paint() notes the display scale that paintOverChildren() and rebuildBackground() then
 * use.
 */
#include "editor/AP_Layout.h"
#include "editor/AudioSettingsLayout.h"
#include "editor/ColorShifter.h"
#include "editor/NotificationScreen.h"
#include "ui/HoverTooltips.h"
#include "editor/PresetQuickLaunch.h"
#include "editor/Screen.h"
#include "browser/AccountUI.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PresetSavePanel.h"
#include "framework/InternalPlugin.h"
#include "framework/PresetScanner.h"
#include "framework/MySharedData.h"
#include "ui/CustomMenuItem.h"
#include "ui/DrawnState.h"
#include "ui/MenuShowing.h"
#include "ui/PresetsComboBox.h"
#include "ui/QM_Button.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

namespace
{
    constexpr int buttonSize = 21;
    constexpr int presetBoxWidth = 100;

    // A five-pointed star with radii 5 and 10 around (10, 10), so it stays inside a 20 x 20 box
    // with no negative coordinates.
    std::unique_ptr<juce::Drawable> makeStar()
    {
        juce::Path star;
        star.addStar ({ 10.0f, 10.0f }, 5, 5.0f, 10.0f);

        auto drawable = std::make_unique<juce::DrawablePath>();
        drawable->setPath (star);
        drawable->setFill (juce::Colours::yellow);
        drawable->setStrokeFill (juce::Colours::transparentBlack);
        drawable->setStrokeThickness (2.0f);
        return drawable;
    }

    // Null when the default look and feel is not a StyleSheet; callers must check and do without
    // the icon.
    StyleSheet* getStyleSheet()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    /** The same icon for the button's off and on states. */
    void setIcon (juce::DrawableButton& button, const juce::DrawablePath StyleSheet::* member)
    {
        if (auto* style = getStyleSheet())
            button.setImages (&(style->*member), nullptr, nullptr, nullptr, &(style->*member));
    }

    std::unique_ptr<CustomMenuItem> makeMenuItem (const juce::DrawablePath StyleSheet::* member, const juce::String& text)
    {
        if (auto* style = getStyleSheet())
            return std::make_unique<CustomMenuItem> (style->*member, text, false);

        // Without a StyleSheet the item gets an empty path, so the menu still offers its text.
        return std::make_unique<CustomMenuItem> (juce::DrawablePath(), text, false);
    }
}

AP_Layout::AP_Layout (juce::Component* pageToOwn, InternalPlugin* processorToUse)
    : processor (processorToUse),
      page (pageToOwn)
{
    notificationScreen = std::make_unique<NotificationScreen> (processor);
    addChildComponent (*notificationScreen);

    if (processor != nullptr)
    {
        enableButton = std::make_unique<QM_Button> (processor->intPlugEnabled.get());
        addAndMakeVisible (*enableButton);
        // The page's controls are enabled only while the processor's on/off value is not zero; the
        // value is read at the moment of the press.
        enableButton->onPress = [this]
        {
            if (page != nullptr && processor != nullptr)
                page->setEnabled (processor->intPlugEnabled->getValue() != 0.0f);
        };

        liveButton = std::make_unique<QM_Button> (processor->live.get());
        addAndMakeVisible (*liveButton);
    }

    // Shown once there is a modulation strip to show.
    addChildComponent (automationButton);
    automationButton.setClickingTogglesState (true);
    setIcon (automationButton, &StyleSheet::modsIcon);
    automationButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::purple);
    automationButton.setColour (juce::TextButton::textColourOffId, juce::Colours::purple);
    // Doubling the lightness, capped at 1, gives a brighter shade for the on state: purple goes
    // from about 0.25 to 0.5.
    automationButton.setColour (juce::TextButton::textColourOnId,
                                juce::Colours::purple.withLightness (juce::jmin (1.0f, juce::Colours::purple.getLightness() * 2.0f)));
    automationButton.setTooltip ("Automation & Mods");
    // The button toggles itself before onClick runs, so resized() reads the new state and shows or
    // hides the strip.
    automationButton.onClick = [this] { resized(); };

    addChildComponent (tempoWidget);

    tooltips = std::make_unique<HoverTooltips> (*this, 700);

    addAndMakeVisible (favoritesButton);
    favoritesButton.setClickingTogglesState (true);
    {
        // The star may go at the end of this block because DrawableButton keeps its own copies of
        // the images.
        const auto star = makeStar();
        favoritesButton.setImages (star.get());
    }
    favoritesButton.onClick = [this] { resized(); };

    quickLaunch = std::make_unique<PresetQuickLaunch> (processor);
    addChildComponent (*quickLaunch);
    setRepaintsOnMouseActivity (true);

    if (page != nullptr)
        addAndMakeVisible (*page);

    presetBox = std::make_unique<PresetsComboBox> (processor);
    addAndMakeVisible (*presetBox);

    addAndMakeVisible (nextButton);
    nextButton.addListener (this);
    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    nextButton.setTooltip ("Next Preset");
    nextButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (previousButton);
    previousButton.addListener (this);
    previousButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    previousButton.setTooltip ("Previous Preset");
    previousButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    setIcon (saveButton, &StyleSheet::folderPlusIcon);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    saveButton.setTooltip ("Save preset");
    saveButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (refreshButton);
    setIcon (refreshButton, &StyleSheet::refreshIcon);
    refreshButton.setWantsKeyboardFocus (false);
    refreshButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    refreshButton.setTooltip ("Refresh\nRefresh this preset from the server");
    refreshButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    refreshButton.onClick = [this]
    {
        if (processor != nullptr)
            processor->reloadCurrentPreset();
    };

    addAndMakeVisible (menuButton);
    menuButton.addListener (this);
    setIcon (menuButton, &StyleSheet::menuIcon);
    menuButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::gold.withAlpha (0.0f));
    menuButton.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (browseButton);
    browseButton.addListener (this);
    setIcon (browseButton, &StyleSheet::searchIcon);
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setTooltip ("Browse presets\nSearch your presets and the online store");

    // The debug button gets its listener and colours here but is not a child yet; resized() adds
    // and removes it as showDebug changes.
    debugButton.addListener (this);
    debugButton.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    debugButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);

    setPresetControlsVisible (true);

    if (processor != nullptr)
        processor->addListener (this);

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    // update() runs on this tick until the destructor removes it.
    ticks->add (this, *this, [this] { update(); });

    // The page's size at this moment becomes the natural size, at least 300 x 200. setSize() must
    // stay last: it triggers resized(), which uses the preset box, quick launch and notification
    // screen unchecked. For a page 800 wide, that first pass widens the layout to 808.
    naturalWidth = (float) juce::jmax (300, page != nullptr ? page->getWidth() : 0);
    naturalHeight = (float) juce::jmax (200, page != nullptr ? page->getHeight() : 0);
    setSize ((int) naturalWidth, (int) naturalHeight);
}

AP_Layout::~AP_Layout()
{
    // The tick goes first, so that update() cannot run while the parts below are being taken down.
    ticks->remove (this);

    if (processor != nullptr)
        processor->removeListener (this);

    for (auto* b : std::initializer_list<juce::Button*> { &nextButton, &previousButton, &saveButton,
                                                          &menuButton, &browseButton, &debugButton })
        b->removeListener (this);

    // The tooltips were built on this layout, so they go before its children do.
    tooltips.reset();
    presetBox.reset();
    quickLaunch.reset();   // hands its shortcuts back to the processor
    liveButton.reset();
    enableButton.reset();
    notificationScreen.reset();
    page.reset();
}

//==============================================================================
void AP_Layout::setPresetControlsVisible (bool shouldBeVisible)
{
    // Remembered because resized() applies the choice again on each normal pass. The menu button
    // is not in the list, so the main menu stays reachable with the preset controls hidden.
    presetControlsVisible = shouldBeVisible;

    for (auto* c : std::initializer_list<juce::Component*> { presetBox.get(), &nextButton, &previousButton, &refreshButton,
                                                             &browseButton, &saveButton, &favoritesButton })
        if (c != nullptr)
            c->setVisible (shouldBeVisible);
}

bool AP_Layout::isStandalone() const
{
    if (processor == nullptr)
        return false;

    // JUCE leaves the type undefined for a processor created outside a plug-in wrapper, and that
    // counts as standalone here. Inside a host the answer is false, because the host owns the
    // audio and MIDI devices.
    return processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone
        || processor->wrapperType == juce::AudioProcessor::wrapperType_Undefined;
}

void AP_Layout::showAudioSettings()
{
    if (! isStandalone())
        return;

    new Screen (new SettingsWindow ("Audio & Midi", new AudioSettingsLayout(), 1.25f, processor));
}

SettingsWindow* AP_Layout::showAccount()
{
    // The lambda captures the processor pointer and not this layout, so it does not depend on how
    // long the layout lives.
    auto* owner = processor;
    return Screen::showWindowOnce ("My Account", owner, [owner] { return new AccountUI (owner); });
}

void AP_Layout::showColourEditor()
{
    auto* shifter = new ColorShifter (findColour (StyleSheet::seedColourId));
    addAndMakeVisible (shifter);
    // Centred on the top edge: in a layout 808 wide the 150-pixel square starts at x = 329.
    shifter->setBounds (getWidth() / 2 - 75, 0, 150, 150);
    shifter->grabKeyboardFocus();
}

SettingsWindow* AP_Layout::showSaveDialog()
{
    auto* window = showSaveDialogFor (processor);
    resized();
    return window;
}

juce::Component* AP_Layout::showBrowserFor (InternalPlugin* processorToBrowse, const juce::String& title)
{
    return PresetBrowserLayout::openFor (processorToBrowse, title);
}

SettingsWindow* AP_Layout::showSaveDialogFor (InternalPlugin* processorToSave)
{
    // Without a processor there is nothing to save, and callers get null instead of a window.
    if (processorToSave == nullptr)
        return nullptr;

    return Screen::showWindowOnce ("Save Preset", processorToSave, [processorToSave] { return new PresetSavePanel (processorToSave); });
}

//==============================================================================
juce::PopupMenu AP_Layout::createMainMenu()
{
    // The items depend on the state at the moment of opening: audio settings need a standalone
    // run, "Mix Mods" a strip and the admin menu a developer account. The ids are the ones
    // handleMenuResult() switches on, so a new item needs a case there too.
    juce::PopupMenu menu;

    menu.addCustomItem (accountMenuId, makeMenuItem (&StyleSheet::userIcon, "My Account"), nullptr, "My Account");

    if (isStandalone())
        menu.addCustomItem (audioSettingsMenuId, makeMenuItem (&StyleSheet::dialIcon, "Audio & Midi"), nullptr, "Audio & Midi");

    menu.addCustomItem (coloursMenuId, makeMenuItem (&StyleSheet::swatchIcon, "Colors"), nullptr, "Colors");

    if (strip != nullptr)
        menu.addCustomItem (mixModsMenuId, makeMenuItem (&StyleSheet::modsIcon, "Mix Mods"), nullptr, "Mods");

    if (sharedData != nullptr && sharedData->isDeveloperAccount())
    {
        juce::PopupMenu admin;
        const auto colour = findColour (StyleSheet::mainTextColourId);
        admin.addColouredItem (showDebugMenuId, "Show Debug", colour, true, false);

        // The content rescanner's jobs, each a step further round the colour wheel.
        const char* const jobs[] = { "Refresh Current Preset", "Refresh All Presets", "Download All Pack Presets",
                                     "Export Current", "Export All Packs" };

        // Ids are counted up from refreshCurrentPresetMenuId, so the job ids must be consecutive
        // and in the order of this array; handleMenuResult() subtracts the same base to get the
        // job number. The hue turns by 0.02 for the first job and 0.10 for the fifth.
        for (int i = 0; i < juce::numElementsInArray (jobs); ++i)
            admin.addColouredItem (refreshCurrentPresetMenuId + i, jobs[i], colour.withRotatedHue (0.02f * (float) (i + 1)),
                                   processor != nullptr, false);

        // The last argument ticks the item, so these two show the current state of the switch they
        // flip.
        admin.addColouredItem (noGraphPaintingMenuId, "No Graph Painting", juce::Colours::orange, true, sharedData->noGraphPainting);
        admin.addColouredItem (noAudioProcessingMenuId, "No Audio Processing", juce::Colours::orange, true, sharedData->noAudioProcessing.load());

        std::unique_ptr<juce::DrawablePath> icon;

        if (auto* style = getStyleSheet())
        {
            // The menu takes ownership of its icon, so it gets a copy and the StyleSheet keeps the
            // original. Without a StyleSheet the pointer stays null and the submenu has no icon.
            icon = std::make_unique<juce::DrawablePath>();
            copyIcon (style->mixerIcon, *icon, style->mixerIcon.getStrokeType().getStrokeThickness());
        }

        menu.addSubMenu ("Admin", admin, true, std::move (icon), false, 0);
    }

    return menu;
}

void AP_Layout::showMainMenu()
{
    // The choice arrives in a callback, and the editor may have been closed by then. The safe
    // pointer turns null in that case and handleMenuResult() returns at once.
    juce::Component::SafePointer<AP_Layout> safeThis (this);

    showMenuWhenPossible (createMainMenu(), juce::PopupMenu::Options().withTargetComponent (&menuButton),
                          [safeThis] (int result) { handleMenuResult (result, safeThis.getComponent()); });
}

void AP_Layout::handleMenuResult (int result, AP_Layout* layout)
{
    if (layout == nullptr)
        return;

    auto& shared = *layout->sharedData;

    // A menu dismissed without a choice reports 0 and ends in the default case.
    switch (result)
    {
        case accountMenuId:         layout->showAccount(); break;
        case audioSettingsMenuId:   layout->showAudioSettings(); break;
        case coloursMenuId:         layout->showColourEditor(); break;

        case mixModsMenuId:
            // Checked again because the strip can be taken away while the menu is open. This item
            // only switches the strip on; the toggle is set silently and resized() called
            // directly, so the layout runs once.
            if (layout->strip != nullptr)
            {
                layout->automationButton.setToggleState (true, juce::dontSendNotification);
                layout->resized();
            }
            break;

        case showDebugMenuId:
            shared.showDebug = ! shared.showDebug;

            // The switch does not change the page's bounds, so setBounds() alone would not make
            // the page lay itself out again.
            if (layout->page != nullptr)
                layout->page->resized();

            layout->resized();
            break;

        case refreshCurrentPresetMenuId:
        case refreshAllPresetsMenuId:
        case downloadAllPackPresetsMenuId:
        case exportCurrentMenuId:
        case exportAllPacksMenuId:
            // The account is checked again at the time of the choice. The job number counts from
            // 0, so "Export Current" is 3.
            if (layout->processor != nullptr && shared.isDeveloperAccount())
                Preset_Scanner::startContentScanner (*layout->processor, result - refreshCurrentPresetMenuId);
            break;

        case noGraphPaintingMenuId:     shared.noGraphPainting = ! shared.noGraphPainting; break;
        case noAudioProcessingMenuId:   shared.noAudioProcessing = ! shared.noAudioProcessing.load(); break;
        default:                        break;
    }
}

//==============================================================================
void AP_Layout::resized()
{
    if (page == nullptr)
        return;

    // Mini view: the page covers the whole parent and comes to the front, over the top bar,
    // without taking the keyboard focus. The layout's own size is left alone.
    if (fullPage)
    {
        if (auto* parent = getParentComponent())
            page->setBounds (0, 0, parent->getWidth(), parent->getHeight());

        page->toFront (false);
        return;
    }

    setPresetControlsVisible (presetControlsVisible);

    const int w = getWidth();

    if (enableButton != nullptr)
        enableButton->setBounds (4, 2, buttonSize, buttonSize);

    if (liveButton != nullptr)
        liveButton->setBounds (25, 2, buttonSize, buttonSize);

    automationButton.setBounds (25 + buttonSize + 16, 2, buttonSize, buttonSize);

    // The preset box is centred and its neighbours are chained from its edges, so moving one moves
    // those after it. With a width of 808 the box spans 354 to 454, "previous" starts at 333,
    // "next" at 454, browse at 479, save at 500, refresh at 521, favourites at 550 and the menu at
    // 783.
    presetBox->setBounds (w / 2 - presetBoxWidth / 2, 2, presetBoxWidth, buttonSize);
    previousButton.setBounds (presetBox->getX() - buttonSize, 2, buttonSize, buttonSize);
    nextButton.setBounds (presetBox->getRight(), 2, buttonSize, buttonSize);
    browseButton.setBounds (nextButton.getRight() + 4, 2, buttonSize, buttonSize);
    saveButton.setBounds (browseButton.getRight(), 2, buttonSize, buttonSize);
    refreshButton.setBounds (saveButton.getRight(), 2, buttonSize, buttonSize);
    favoritesButton.setBounds (refreshButton.getRight() + 8, 2, buttonSize, buttonSize);
    menuButton.setBounds (w - buttonSize - 4, 2, buttonSize, buttonSize);

    if (tempoWidget.isVisible())
        tempoWidget.setBounds (menuButton.getX() - 130, 2, 130, buttonSize);

    if (sharedData->showDebug)
    {
        addAndMakeVisible (debugButton);
        debugButton.setBounds (w - 40, 30, 35, 21);
        debugButton.setAlwaysOnTop (true);
        // Needed when setBounds() below leaves the page's size as it was, since the page would
        // then not be told to lay itself out.
        page->resized();
    }
    else
    {
        removeChildComponent (&debugButton);
    }

    const bool showShortcuts = favoritesButton.getToggleState();
    quickLaunch->setVisible (showShortcuts);

    if (showShortcuts)
        quickLaunch->setBounds (4, topBarHeight, w - 8, 35);

    // With the shortcut row open the page starts 37 pixels lower: 35 for the row and 2 for the
    // gap.
    const int top = showShortcuts ? quickLaunch->getBottom() + 2 : topBarHeight;
    // The page is given its natural size whatever the window measures; the editor enlarges the
    // whole layout with a transform instead.
    page->setBounds (4, top, (int) naturalWidth, (int) naturalHeight);

    int bottom = page->getBottom() + 4;

    // A strip that is switched off stays attached but adds nothing to the height.
    if (strip != nullptr)
    {
        const bool showStrip = automationButton.getToggleState();
        strip->setVisible (showStrip);

        if (showStrip)
        {
            strip->setBounds (4, page->getBottom() + stripGap, (int) naturalWidth, stripHeight);
            bottom = strip->getBottom() + 4;
        }
    }

    notificationScreen->setBounds (getLocalBounds());

    // The width is the page plus 4 pixels on either side, the height whatever the rows above came
    // to. setSize() comes back into resized(), which also refits the notification screen; the
    // second pass finds the size right and stops. The parent hears of the change through
    // childBoundsChanged() and rescales.
    if (getWidth() != (int) naturalWidth + 8 || getHeight() != bottom)
        setSize ((int) naturalWidth + 8, bottom);
}

// The strip is borrowed, not owned: its owner must call this with null before deleting it. A
// negative height counts as 0, and null also hides the automation button.
void AP_Layout::setStrip (juce::Component* stripToShow, int height)
{
    if (strip != nullptr)
        removeChildComponent (strip);

    strip = stripToShow;
    stripHeight = juce::jmax (0, height);

    // A new strip shows at once; the automation button hides and shows it from then on.
    if (strip != nullptr)
        addAndMakeVisible (strip);

    automationButton.setToggleState (strip != nullptr, juce::dontSendNotification);
    automationButton.setVisible (strip != nullptr);
    resized();
}

void AP_Layout::childBoundsChanged (juce::Component* child)
{
    // Brings the page or the shortcut row back into place if it resizes itself. When resized()
    // moved it, the nested pass finds the bounds already set and ends.
    if (child == page.get() || child == quickLaunch.get())
        resized();
}

void AP_Layout::buttonClicked (juce::Button* button)
{
    // Handles the buttons that registered this layout as listener; refresh, automation and
    // favourites use onClick instead. Stepping through presets needs a processor, hence the
    // separate branch.
    if (button == &menuButton)
    {
        showMainMenu();
    }
    else if (button == &saveButton)
    {
        showSaveDialog();
    }
    else if (button == &browseButton)
    {
        showBrowserFor (processor);
    }
    else if (processor != nullptr)
    {
        if (button == &nextButton)
            processor->nextPreset();
        else if (button == &previousButton)
            processor->previousPreset();
    }

    repaint();
}

//==============================================================================
bool AP_Layout::keyPressed (const juce::KeyPress& key)
{
    return page != nullptr && page->keyPressed (key);
}

bool AP_Layout::keyStateChanged (bool isKeyDown)
{
    // Focus and key state are passed in, so handleKeyState() itself does not ask the real
    // keyboard.
    return handleKeyState (isKeyDown, juce::Component::getCurrentlyFocusedComponent(),
                           [] (const juce::KeyPress& k) { return juce::KeyPress::isKeyCurrentlyDown (k.getKeyCode()); });
}

bool AP_Layout::handleKeyState (bool isKeyDown, juce::Component* focused,
                                const std::function<bool (const juce::KeyPress&)>& isKeyDownNow)
{
    // Releases first, whoever has the keyboard: a key let go while a text field had the focus
    // would otherwise leave its parameter held on.
    if (processor != nullptr)
    {
        for (int i = 0; i < processor->getNumParams(); ++i)
        {
            auto* param = processor->getParam (i);

            if (param == nullptr)
                continue;

            const auto key = param->getMappedKey();

            // Key code 0 means no key is mapped. The release is sent on each key change while the
            // mapped key is up, not just at the moment it is let go, so handleMappedKey() must
            // accept repeated releases.
            if (key.getKeyCode() != 0 && ! isKeyDownNow (key))
                param->handleMappedKey (key, false);
        }
    }

    // Typing in a text field must not reach the page's key handling, so this stops here once the
    // releases have been dealt with.
    if (dynamic_cast<juce::TextEditor*> (focused) != nullptr)
        return false;

    return page != nullptr && page->keyStateChanged (isKeyDown);
}

//==============================================================================
void AP_Layout::update()
{
    if (processor != nullptr)
    {
        const float live = processor->live->getCurrentValue();
        const float on = processor->intPlugEnabled->getCurrentValue();
        // 2 is live, 1 is off and 0 is on. Live wins: with live at 1 and the processor off the
        // state is 2, matching the order of the colours in paintOverChildren().
        const int state = live == 1.0f ? 2 : (on == 0.0f ? 1 : 0);

        if (state != displayState)
        {
            displayState = state;
            repaint();
        }
    }

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    const auto position = getTopLevelComponent()->getScreenPosition();

    // The vignette leans towards the centre of the display, so moving the window makes the cached
    // image out of date even though the size is the same.
    if (position.x != lastScreenX || position.y != lastScreenY)
    {
        lastScreenX = position.x;
        lastScreenY = position.y;
        backgroundDirty = true;
        repaint();
    }
}

void AP_Layout::paint (juce::Graphics& g)
{
    // Kept for paintOverChildren(), which JUCE calls after this and after the children in the same
    // pass.
    physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::baseColourId));
}

// Renders the vignette into a small image and returns early while size, base colour and position
// are unchanged.
void AP_Layout::rebuildBackground()
{
    // The shading is smooth, so it is drawn small and stretched later. A layout of 808 x 628 gives
    // 404 x 314 at scale 1 and 202 x 157 at scale 2; the minimum of 1 keeps the image valid for an
    // empty layout.
    const float u = physicalScale >= 2.0f ? 0.25f : 0.5f;
    const int w = getWidth(), h = getHeight();
    const int imageW = juce::jmax (1, (int) ((float) w * u));
    const int imageH = juce::jmax (1, (int) ((float) h * u));

    const auto base = findColour (StyleSheet::baseColourId);

    // A new colour scheme brings a new base colour: the vignette is made again in it.
    if (! backgroundDirty && backgroundImage.isValid() && backgroundImage.getWidth() == imageW
         && backgroundImage.getHeight() == imageH && base == backgroundBase)
        return;

    backgroundBase = base;

    backgroundImage = juce::Image (juce::Image::ARGB, imageW, imageH, true);

    // The vignette's centre leans halfway towards the centre of the display that holds the editor.
    auto centre = getLocalBounds().toFloat().getCentre();
    const auto onScreen = getScreenBounds().toFloat().getCentre();

    // With the editor's centre at (500, 400) and the display's at (960, 540) the vignette moves by
    // (230, 70). If no display is found it stays in the middle.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        centre += (display->totalArea.toFloat().getCentre() - onScreen) * 0.5f;

    // From layout coordinates to pixels of the reduced image.
    centre *= u;

    // Strength of the dark rim by width: 0 below 500, 0.25 at 650 and 0.5 from 800 on, so narrow
    // editors get no rim.
    const float R = w < 500 ? 0.0f : (w < 800 ? (float) (w - 500) * 0.5f / 300.0f : 0.5f);

    // A radial gradient whose radius is half the layout's diagonal. The stops at 0.5 and 0.8 keep
    // the middle almost clear and let the colour gather towards the corners.
    juce::ColourGradient shading (juce::Colours::white.withAlpha (0.01f), centre.x, centre.y,
                                  base.withAlpha (R).withMultipliedBrightness (0.5f).withRotatedHue (0.1f),
                                  centre.x + (float) w * 0.5f * u, centre.y + (float) h * 0.5f * u, true);
    shading.addColour (0.5, base.withAlpha (0.025f));
    shading.addColour (0.8, base.withAlpha (0.66f * R).withRotatedHue (0.05f));

    {
        // The inner scope ends the drawing before the image is used.
        juce::Graphics ig (backgroundImage);
        ig.setGradientFill (shading);
        ig.fillAll();
    }

    backgroundDirty = false;
    // The version is part of the key given to vignette.draw(), so a new background leads to a new
    // cached picture.
    ++backgroundVersion;
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    if (processor != nullptr)
    {
        const bool off = processor->intPlugEnabled->getValue() == 0.0f;
        const bool live = processor->live->getValue() != 0.0f;

        // Dims the area below the top bar and leaves the first 24 pixels bright, so the enable
        // button stays easy to find.
        if (off)
        {
            g.setColour (findColour (StyleSheet::deepColourId).withAlpha (0.33f));
            g.fillRect (0, 24, getWidth(), getHeight() - 24);
        }

        // Live takes precedence over off; when neither applies the colour is transparent and the
        // band below leaves no trace.
        const auto highlight = live ? processor->live->getValueObject()->getColour()
                                    : (off ? processor->intPlugEnabled->getValueObject()->getColour()
                                           : juce::Colours::transparentBlack);

        // The constructor creates both buttons whenever there is a processor, so no further check
        // is needed. With the button's bottom at 23 the band runs from 24 to 34; the gradient is
        // 34 long, so its 0.7 stop falls at 23.8 and the band starts at full colour and fades out.
        const float bandTop = (float) liveButton->getBottom() + 1.0f;
        juce::ColourGradient glow (highlight.withAlpha (0.25f), 0.0f, 0.0f,
                                   highlight.withAlpha (0.0f), 0.0f, bandTop + 10.0f, false);
        glow.addColour (0.5, highlight);
        glow.addColour (0.7, highlight);

        g.setGradientFill (glow);
        g.fillRect (0.0f, bandTop, (float) getWidth(), 10.0f);

        if (live || off)
        {
            const auto enableBounds = enableButton->getBounds();
            // Live frames both buttons, off just the enable button. The outline is drawn with the
            // glow gradient still set, so it shares its colour and is fainter at the top.
            const auto around = (live ? enableBounds.getUnion (liveButton->getBounds()) : enableBounds).toFloat().expanded (2.0f);
            g.drawRoundedRectangle (around, 8.0f, 2.25f);
        }
    }

    // The vignette and the grain lie over every repaint: they are kept as one image at the size
    // they are drawn, so each repaint copies their pixels instead of stretching and tiling them.
    rebuildBackground();

    const auto& grain = sharedData->greyNoise;
    // The grain is left out above a scale of 2.5 and drawn at half the opacity from 2 upwards.
    const bool grained = grain.isValid() && physicalScale <= 2.5f;
    const float grainOpacity = physicalScale >= 2.0f ? 0.002f : 0.004f;

    vignette.draw (g, getLocalBounds(), DrawnState().add (backgroundVersion).add (grained).add (grainOpacity).get(),
                   [this, &grain, grained, grainOpacity] (juce::Graphics& vg)
    {
        // Stretches the reduced vignette back over the full layout; the grain is then tiled at its
        // own size so that it stays fine.
        vg.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::stretchToFit);

        if (grained)
        {
            vg.setTiledImageFill (grain, 0, 0, grainOpacity);
            vg.fillAll();
        }
    });
}
