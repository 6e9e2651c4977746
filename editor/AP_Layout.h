#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/CachedArtwork.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/SharedTicker.h"
#include "editor/MetronomeWidget.h"

#include <functional>
#include <memory>

class HoverTooltips;
class InternalPlugin;
class NotificationScreen;
class PresetQuickLaunch;
class PresetsComboBox;
class QM_Button;
class SettingsWindow;

/** The body of every editor frame: a 25-pixel top bar (the on/off and live switches, the preset
    chooser with its arrows, save, refresh and shortcuts, and the main menu), an optional row of ten
    preset shortcuts, the processor's page, an optional modulation strip under the page, and the
    vignette and state highlight over all of it. It sizes itself around the page (which it owns)
    and owns the overlays the frame needs: the notice layer and the hidden tempo widget. */
class AP_Layout : public ColorShiftingComponent,
                  private juce::Button::Listener,
                  private juce::AudioProcessorListener,
                  private juce::Timer
{
public:
    /** Takes the page. */
    AP_Layout (juce::Component* page, InternalPlugin* processor);
    ~AP_Layout() override;

    static constexpr int topBarHeight = 25;

    /** The main menu's result ids (5 is not used; 7 to 11 belong to the content jobs). */
    enum MenuIds
    {
        accountMenuId = 1,
        audioSettingsMenuId = 2,
        coloursMenuId = 3,
        mixModsMenuId = 4,
        showDebugMenuId = 6,
        refreshCurrentPresetMenuId = 7,     // 7 to 11: the content rescanner's jobs 0 to 4
        refreshAllPresetsMenuId = 8,
        downloadAllPackPresetsMenuId = 9,
        exportCurrentMenuId = 10,
        exportAllPacksMenuId = 11,
        noGraphPaintingMenuId = 12,
        noAudioProcessingMenuId = 13
    };

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    /** Shows or hides the preset controls: chooser, arrows, browse, save, refresh, shortcuts. */
    void setPresetControlsVisible (bool shouldBeVisible);

    /** The main menu as it would open now. */
    juce::PopupMenu createMainMenu();

    /** Opens the main menu under its button. */
    void showMainMenu();

    /** Acts on a result of the main menu; nothing when the layout has gone. */
    static void handleMenuResult (int result, AP_Layout* layout);

    /** The "Audio & Midi" panel in a floating window over the screen (standalone program only). */
    void showAudioSettings();

    /** The colour editor, seeded with the current palette, over the top bar. */
    void showColourEditor();

    /** The account window ("My Account") for the page's processor, once. */
    SettingsWindow* showAccount();

    /** The preset save form in a floating window over the screen; the window, or null. */
    SettingsWindow* showSaveDialog();

    /** The save form of any processor of the program (an effect slot's, say) in a "Save Preset"
        window over the screen; one open for it already is brought forward instead. The window, or
        null without a processor. */
    static SettingsWindow* showSaveDialogFor (InternalPlugin* processor);

    /** Opens the preset browser of a processor ("<name> Presets", scale 1.25, on a Screen), or
        brings the one open for it forward; the sample players' browser searches clips. Returns its
        window, or null without a processor. */
    static juce::Component* showBrowserFor (InternalPlugin* processor, const juce::String& title = {});

    /** Sends the release of every learned computer key that is no longer held down, then answers
        for the page; false while a text field (the focused component) has the keyboard. */
    bool handleKeyState (bool isKeyDown, juce::Component* focused,
                         const std::function<bool (const juce::KeyPress&)>& isKeyDownNow);

    /** True when the processor runs in the standalone program (or in no known wrapper). */
    bool isStandalone() const;

    juce::Component* getPage() const noexcept                   { return page.get(); }

    /** Places a strip (the master's modulation strip, owned by the frame) under the page, this many
        pixels high, and turns the automation button on; the strip shows while the button is on.
        Without a strip (null) the automation button and "Mix Mods" are not offered. */
    void setStrip (juce::Component* stripToShow, int height);
    juce::Component* getStrip() const noexcept                  { return strip; }
    NotificationScreen* getNotificationScreen() const noexcept  { return notificationScreen.get(); }
    HoverTooltips* getTooltips() const noexcept                 { return tooltips.get(); }
    PresetQuickLaunch* getQuickLaunch() const noexcept          { return quickLaunch.get(); }
    PresetsComboBox* getPresetBox() const noexcept              { return presetBox.get(); }
    QM_Button* getEnableButton() const noexcept                 { return enableButton.get(); }
    QM_Button* getLiveButton() const noexcept                   { return liveButton.get(); }
    int getDisplayState() const noexcept                        { return displayState; }

    /** The page's natural size (at least 300 by 200). */
    float naturalWidth = 300.0f, naturalHeight = 200.0f;

    /** Gap between the page and the strip under it. */
    static constexpr int stripGap = 2;

    /** Set by the frame when a "miniview" page alone fills it. */
    bool fullPage = false;
    bool backgroundDirty = true;

    MetronomeWidget tempoWidget;
    juce::DrawableButton automationButton { "Automation Tools", juce::DrawableButton::ImageFitted };
    juce::DrawableButton favoritesButton { "favorites", juce::DrawableButton::ImageFitted };
    juce::TextButton nextButton { ">" }, previousButton { "<" };
    juce::DrawableButton menuButton { "menu", juce::DrawableButton::ImageFitted };
    juce::DrawableButton saveButton { "save program", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    juce::DrawableButton refreshButton { "Refresh", juce::DrawableButton::ImageFitted };
    juce::TextButton debugButton { "DEBUG" };

    /** How often the vignette and grain over the frame were drawn (they are kept between repaints). */
    int getNumVignetteRenders() const noexcept                  { return vignette.getNumRenders(); }

    /** The timer's step (state highlight, focus, window position). */
    void update();

private:
    void buttonClicked (juce::Button*) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void timerCallback() override                      { update(); }
    void rebuildBackground();

    juce::Component* strip = nullptr;       // owned by the frame
    int stripHeight = 0;

    InternalPlugin* processor = nullptr;
    std::unique_ptr<juce::Component> page;
    std::unique_ptr<NotificationScreen> notificationScreen;
    std::unique_ptr<QM_Button> enableButton, liveButton;
    std::unique_ptr<PresetQuickLaunch> quickLaunch;
    std::unique_ptr<PresetsComboBox> presetBox;
    std::unique_ptr<HoverTooltips> tooltips;

    bool presetControlsVisible = true;
    int displayState = 0;
    int lastScreenX = 0, lastScreenY = 0;
    juce::Image backgroundImage;
    juce::Colour backgroundBase;        // the base colour backgroundImage was made in
    int backgroundVersion = 0;          // counts rebuilds of backgroundImage
    CachedArtwork vignette;             // the vignette and grain at the size they are drawn
    float physicalScale = 1.0f;
    juce::SharedResourcePointer<SharedTickerOf<100>> ticks;     // the 100 ms step (update)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
