#include "editor/AP_Layout.h"
#include "editor/AudioSettingsLayout.h"
#include "editor/ColorShifter.h"
#include "editor/NotificationScreen.h"
#include "editor/PresetQuickLaunch.h"
#include "editor/Screen.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

namespace
{
    // The two switches of the top bar sit at fixed places; the state highlight outlines them.
    const juce::Rectangle<int> enableButtonBounds { 4, 2, 21, 21 };
    const juce::Rectangle<int> liveButtonBounds { 25, 2, 21, 21 };
    constexpr int buttonSize = 21;
    constexpr int presetBoxWidth = 100;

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

    StyleSheet* getStyleSheet()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }
}

AP_Layout::AP_Layout (juce::Component* pageToOwn, InternalPlugin* processorToUse)
    : processor (processorToUse),
      page (pageToOwn)
{
    notificationScreen = std::make_unique<NotificationScreen> (processor);
    addChildComponent (*notificationScreen);

    addChildComponent (tempoWidget);

    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 700);
    tooltipWindow->setWantsKeyboardFocus (false);
    tooltipWindow->setOpaque (false);

    addAndMakeVisible (favoritesButton);
    favoritesButton.setClickingTogglesState (true);
    {
        const auto star = makeStar();
        favoritesButton.setImages (star.get());
    }
    favoritesButton.onClick = [this] { resized(); };

    quickLaunch = std::make_unique<PresetQuickLaunch> (processor);
    addChildComponent (*quickLaunch);
    setRepaintsOnMouseActivity (true);

    if (page != nullptr)
        addAndMakeVisible (*page);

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

    addAndMakeVisible (refreshButton);

    if (auto* style = getStyleSheet())
        refreshButton.setImages (&style->refreshIcon);

    refreshButton.setWantsKeyboardFocus (false);
    refreshButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    refreshButton.setTooltip ("Refresh\nRefresh this preset from the server");
    refreshButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    refreshButton.onClick = [this]
    {
        if (processor != nullptr)
            processor->reloadCurrentPreset();
    };

    debugButton.addListener (this);
    debugButton.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    debugButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);

    setPresetControlsVisible (true);

    if (processor != nullptr)
        processor->addListener (this);

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);

    naturalWidth = (float) juce::jmax (300, page != nullptr ? page->getWidth() : 0);
    naturalHeight = (float) juce::jmax (200, page != nullptr ? page->getHeight() : 0);
    setSize ((int) naturalWidth, (int) naturalHeight);
}

AP_Layout::~AP_Layout()
{
    stopTimer();

    if (processor != nullptr)
        processor->removeListener (this);

    nextButton.removeListener (this);
    previousButton.removeListener (this);
    debugButton.removeListener (this);

    tooltipWindow.reset();
    quickLaunch.reset();   // hands its shortcuts back to the processor
    notificationScreen.reset();
    page.reset();
}

//==============================================================================
void AP_Layout::setPresetControlsVisible (bool shouldBeVisible)
{
    presetControlsVisible = shouldBeVisible;

    for (auto* c : std::initializer_list<juce::Component*> { &nextButton, &previousButton, &refreshButton, &favoritesButton })
        c->setVisible (shouldBeVisible);
}

bool AP_Layout::isStandalone() const
{
    if (processor == nullptr)
        return false;

    return processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone
        || processor->wrapperType == juce::AudioProcessor::wrapperType_Undefined;
}

void AP_Layout::showAudioSettings()
{
    if (! isStandalone())
        return;

    new Screen (new SettingsWindow ("Audio & Midi", new AudioSettingsLayout(), 1.25f, processor));
}

void AP_Layout::showColourEditor()
{
    auto* shifter = new ColorShifter (findColour (StyleSheet::seedColourId));
    addAndMakeVisible (shifter);
    shifter->setBounds (getWidth() / 2 - 75, 0, 150, 150);
    shifter->grabKeyboardFocus();
}

//==============================================================================
void AP_Layout::resized()
{
    if (page == nullptr)
        return;

    if (fullPage)
    {
        if (auto* parent = getParentComponent())
            page->setBounds (0, 0, parent->getWidth(), parent->getHeight());

        page->toFront (false);
        return;
    }

    setPresetControlsVisible (presetControlsVisible);

    const int w = getWidth();
    const int boxX = w / 2 - presetBoxWidth / 2;

    previousButton.setBounds (boxX - buttonSize, 2, buttonSize, buttonSize);
    nextButton.setBounds (boxX + presetBoxWidth, 2, buttonSize, buttonSize);

    // Browse and save come right after the next button; refresh and the favourites follow them.
    const int browseX = nextButton.getRight() + 4;
    refreshButton.setBounds (browseX + 2 * buttonSize, 2, buttonSize, buttonSize);
    favoritesButton.setBounds (refreshButton.getRight() + 8, 2, buttonSize, buttonSize);

    const int menuX = w - buttonSize - 4;

    if (tempoWidget.isVisible())
        tempoWidget.setBounds (menuX - 130, 2, 130, buttonSize);

    if (sharedData->showDebug)
    {
        addAndMakeVisible (debugButton);
        debugButton.setBounds (w - 40, 30, 35, 21);
        debugButton.setAlwaysOnTop (true);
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

    const int top = showShortcuts ? quickLaunch->getBottom() + 2 : topBarHeight;
    page->setBounds (4, top, (int) naturalWidth, (int) naturalHeight);

    int bottom = page->getBottom() + 4;

    if (strip != nullptr)
    {
        strip->setBounds (4, page->getBottom() + stripGap, (int) naturalWidth, stripHeight);
        bottom = strip->getBottom() + 4;
    }

    notificationScreen->setBounds (getLocalBounds());

    if (getWidth() != (int) naturalWidth + 8 || getHeight() != bottom)
        setSize ((int) naturalWidth + 8, bottom);
}

void AP_Layout::setStrip (juce::Component* stripToShow, int height)
{
    if (strip != nullptr)
        removeChildComponent (strip);

    strip = stripToShow;
    stripHeight = juce::jmax (0, height);

    if (strip != nullptr)
        addAndMakeVisible (strip);

    resized();
}

void AP_Layout::childBoundsChanged (juce::Component* child)
{
    if (child == page.get() || child == quickLaunch.get())
        resized();
}

void AP_Layout::buttonClicked (juce::Button* button)
{
    if (processor != nullptr)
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

            if (key.getKeyCode() != 0 && ! isKeyDownNow (key))
                param->handleMappedKey (key, false);
        }
    }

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
    physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::baseColourId));
}

void AP_Layout::rebuildBackground()
{
    const float u = physicalScale >= 2.0f ? 0.25f : 0.5f;
    const int w = getWidth(), h = getHeight();
    const int imageW = juce::jmax (1, (int) ((float) w * u));
    const int imageH = juce::jmax (1, (int) ((float) h * u));

    if (! backgroundDirty && backgroundImage.isValid() && backgroundImage.getWidth() == imageW)
        return;

    backgroundImage = juce::Image (juce::Image::ARGB, imageW, imageH, true);

    // The vignette's centre leans halfway towards the centre of the display that holds the editor.
    auto centre = getLocalBounds().toFloat().getCentre();
    const auto onScreen = getScreenBounds().toFloat().getCentre();

    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        centre += (display->totalArea.toFloat().getCentre() - onScreen) * 0.5f;

    centre *= u;

    const float R = w < 500 ? 0.0f : (w < 800 ? (float) (w - 500) * 0.5f / 300.0f : 0.5f);
    const auto base = findColour (StyleSheet::baseColourId);

    juce::ColourGradient vignette (juce::Colours::white.withAlpha (0.01f), centre.x, centre.y,
                                   base.withAlpha (R).withMultipliedBrightness (0.5f).withRotatedHue (0.1f),
                                   centre.x + (float) w * 0.5f * u, centre.y + (float) h * 0.5f * u, true);
    vignette.addColour (0.5, base.withAlpha (0.025f));
    vignette.addColour (0.8, base.withAlpha (0.66f * R).withRotatedHue (0.05f));

    {
        juce::Graphics ig (backgroundImage);
        ig.setGradientFill (vignette);
        ig.fillAll();
    }

    backgroundDirty = false;
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    if (processor != nullptr)
    {
        const bool off = processor->intPlugEnabled->getValue() == 0.0f;
        const bool live = processor->live->getValue() != 0.0f;

        if (off)
        {
            g.setColour (findColour (StyleSheet::deepColourId).withAlpha (0.33f));
            g.fillRect (0, 24, getWidth(), getHeight() - 24);
        }

        const auto highlight = live ? processor->live->getValueObject()->getColour()
                                    : (off ? processor->intPlugEnabled->getValueObject()->getColour()
                                           : juce::Colours::transparentBlack);

        const float bandTop = (float) liveButtonBounds.getBottom() + 1.0f;
        juce::ColourGradient glow (highlight.withAlpha (0.25f), 0.0f, 0.0f,
                                   highlight.withAlpha (0.0f), 0.0f, bandTop + 10.0f, false);
        glow.addColour (0.5, highlight);
        glow.addColour (0.7, highlight);

        g.setGradientFill (glow);
        g.fillRect (0.0f, bandTop, (float) getWidth(), 10.0f);

        if (live || off)
        {
            const auto around = (live ? enableButtonBounds.getUnion (liveButtonBounds) : enableButtonBounds).toFloat().expanded (2.0f);
            g.drawRoundedRectangle (around, 8.0f, 2.25f);
        }
    }

    rebuildBackground();
    g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::stretchToFit);

    const auto& grain = sharedData->greyNoise;

    if (grain.isValid() && physicalScale <= 2.5f)
    {
        g.setTiledImageFill (grain, 0, 0, physicalScale >= 2.0f ? 0.002f : 0.004f);
        g.fillAll();
    }
}
