#pragma once

#include "ui/SharedTicker.h"
#include "ui/SyncRepaintComponent.h"
#include "modulation/AutoMod.h"
#include "modulation/ModLinkEditing.h"

class InternalPlugin;
class MetaModPanel;
class MidiModPanel;
class StyleSheet;

/**
    The modulation strip of a processor: the META panel, a horizontally scrolling row of tiles
    (one per main modulator, MIDI modulators excepted) with a "+" button that adds a blank
    modulator, and the MIDI panel. The selected tile and every pinned tile are wide and show the
    modulator's own panel; the others are narrow and show a value history. Tiles follow the
    processor's list and the process-wide selection, and glide to their new places.

    The editor frame constructs it for its processor, owns it and gives it its bounds.
*/
class ModRow : public ColorShiftingComponent,
               public juce::ChangeListener
{
public:
    explicit ModRow (InternalPlugin* processor);
    ~ModRow() override;

    class ModContainer;

    InternalPlugin* getProcessor() const noexcept           { return processor; }

    /** Brings the tiles in step with the processor's main modulators and the panels with theirs. */
    void rebuildMods();

    /** Shows the tiles and the add button in their modulators' colours and lays out again. */
    void refreshTiles();

    int getNumTiles() const;
    ModContainer* getTile (int index) const;

    /** Whether a tile is shown wide: its modulator is the selected one, or it is pinned. */
    bool isTileOpen (const ModContainer& tile) const;

    juce::TextButton& getAddButton() noexcept               { return addButton; }
    juce::Viewport& getViewport() noexcept                  { return viewport; }
    juce::Component& getContent() noexcept                  { return content; }
    MetaModPanel& getMetaPanel() noexcept                   { return *metaPanel; }
    MidiModPanel& getMidiPanel() noexcept                   { return *midiPanel; }

    /** Whether the 100 ms check finds the tiles out of step with the processor. */
    bool needsRebuild();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The step of the shared 100 ms tick, while the strip can be seen. */
    void timerCallback();
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int narrowWidth = 100, wideWidth = 250, addButtonWidth = 20, gap = 2;

private:
    std::shared_ptr<MySharedData> shared;
    juce::TextButton addButton { "+" };
    juce::OwnedArray<ModContainer> tiles;
    juce::CriticalSection tilesLock;
    juce::Viewport viewport;
    juce::Component content;
    std::unique_ptr<MetaModPanel> metaPanel;
    std::unique_ptr<MidiModPanel> midiPanel;
    InternalPlugin* processor = nullptr;
    juce::SharedResourcePointer<SharedTickerOf<100>> ticks;     // the 100 ms check, while the strip shows

    JUCE_DECLARE_WEAK_REFERENCEABLE (ModRow)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModRow)
};

//==============================================================================
/**
    One tile of the strip: narrow, the modulator's name over a line of its recent output; wide
    (selected or pinned), the modulator's own panel. Five small buttons along the top switch the
    modulator on and off, clear or remove it, arm link mode, list its links and pin the tile open;
    they show while the mouse is over the tile. In link mode for its modulator the tile links the
    parameter of a pressed control to it.
*/
class ModRow::ModContainer : public SyncRepaintComponent,
                             public juce::ChangeListener,
                             public LinkModeListener
{
public:
    explicit ModContainer (AutoMod::Ptr modulator);
    ~ModContainer() override;

    /** Shows another modulator, with a new editor panel of its own. */
    void setMod (AutoMod::Ptr modulator);
    AutoMod* getMod() const noexcept                        { return mod.get(); }

    bool isPinned() const                                   { return pinButton.getToggleState(); }
    bool isSelected() const;
    bool isOpen() const                                     { return isSelected() || isPinned(); }
    bool isTyped() const                                    { return mod != nullptr && mod->getType() != AutoMod::MOD; }

    juce::Component* getEditor() const noexcept             { return editor.get(); }

    juce::DrawableButton& getEnableButton() noexcept        { return enableButton; }
    juce::DrawableButton& getClearButton() noexcept         { return clearButton; }
    juce::DrawableButton& getLinkButton() noexcept          { return linkButton; }
    juce::DrawableButton& getShowLinksButton() noexcept     { return showLinksButton; }
    juce::DrawableButton& getPinButton() noexcept           { return pinButton; }

    /** Rebuilds the button images from the modulator's colour. */
    void rebuildIconImages();

    /** Seeds the tile's own look-and-feel with a colour and shows it. */
    void applyColourScheme (juce::Colour seed);

    /** Shows or fades the buttons as the mouse is over the tile or not. */
    void updateButtons();
    void updateButtons (bool mouseOver);

    /** The history line the narrow tile draws, fitted to the tile; empty when none is drawn. */
    juce::Path makeHistoryPath();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool handleGlobalPress (const juce::MouseEvent& e, bool alreadyHandled) override;
    bool wantsPressesFromEveryWindow() const override;
    void mouseMove (const juce::MouseEvent&) override       { updateButtons(); }
    void mouseEnter (const juce::MouseEvent&) override      { updateButtons(); }
    void mouseExit (const juce::MouseEvent&) override       { updateButtons(); }
    void focusLost (FocusChangeType) override               { resized(); }
    void paint (juce::Graphics&) override;
    void resized() override;

    /** What a paint now would show: the tile's colours and title, and the history line of a
        closed tile. */
    juce::uint64 getShownState();

private:
    void checkForChanges() override;

    bool handleLinkModePress (const juce::MouseEvent& e, bool alreadyHandled);
    void enableClicked();
    void clearClicked();
    void linkClicked();
    void showLinksClicked();
    void pinClicked();
    int indexInProcessor() const;

    AutoMod::Ptr mod;
    juce::DrawableButton enableButton { "IO", juce::DrawableButton::ImageFitted },
                         clearButton { "clearButton", juce::DrawableButton::ImageFitted },
                         linkButton { "link", juce::DrawableButton::ImageFitted },
                         showLinksButton { "showLinks", juce::DrawableButton::ImageFitted },
                         pinButton { "pin", juce::DrawableButton::ImageFitted };
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<StyleSheet> style;
    std::unique_ptr<juce::Component> editor;
    LastDrawnState shownState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModContainer)
};
