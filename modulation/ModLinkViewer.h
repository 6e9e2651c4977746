#pragma once

#include "ui/ColorShiftingComponent.h"
#include "modulation/AutoMod.h"
#include "modulation/ModSlider.h"

class InternalPlugin;
class MidiParam;
class QM_Slider;

/**
    A small floating window that lists links and edits them. For a parameter it shows one column
    per modulator linked to it (the modulator's icon and an amount slider) and an add button that
    offers the processor's modulators; for a modulator, one column pair per link (the linked
    parameter's control and the amount) and an add button that offers the processor's parameters.

    The opener makes it visible, places it and adds it to the desktop as a temporary window; from
    then on it manages itself: it can be dragged, it deletes itself when it loses the keyboard
    focus, fades away three seconds after the mouse left it, and closes when its processor is
    destroyed. It never uses a processor that is gone.
*/
class ModLinkViewer : public ColorShiftingComponent,
                      public juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    /** The viewer of one parameter's links. */
    ModLinkViewer (InternalPlugin* processor, MidiParam* param);

    /** The viewer of one modulator's links. */
    ModLinkViewer (InternalPlugin* processor, AutoMod::Ptr modulator);

    ~ModLinkViewer() override;

    /** Makes parameter controls open this viewer for their parameter (ctrl-press, "Mods"). */
    static void installAsSliderViewer();

    /** Builds the rows anew from the links as they are now. */
    void refresh();

    void buildParamCentric();
    void buildModCentric();

    /** The add menus and what a choice in them does (choice 1..N; 0 does nothing). */
    juce::PopupMenu buildAddModMenu();
    void handleAddModMenuResult (int result, juce::ModifierKeys mods);
    juce::PopupMenu buildAddParamMenu();
    void handleAddParamMenuResult (int result, juce::ModifierKeys mods);
    void showAddModMenu();
    void showAddParamMenu();

    //==============================================================================
    int getNumRows() const noexcept                         { return amountSliders.size(); }
    ModSlider* getAmountSlider (int row) const              { return amountSliders[row]; }
    QM_Slider* getParamControl (int row) const              { return paramControls[row]; }
    juce::Button* getIcon (int row) const                   { return icons[row]; }
    juce::DrawableButton& getAddButton() noexcept           { return addButton; }
    juce::Label& getTitle() noexcept                        { return title; }
    bool isParamCentric() const noexcept                    { return modulator == nullptr; }
    bool isClosing() const noexcept                         { return closing; }
    int getIdleTicks() const noexcept                       { return idleTicks; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void focusLost (FocusChangeType) override;
    void timerCallback() override;
    void resized() override;
    void paint (juce::Graphics&) override;

    /** One step of the fade-out clock: whether the mouse is inside the viewer's screen bounds. */
    void tick (bool mouseInside);

private:
    void showLinkMenu (const juce::PopupMenu& menu, void (ModLinkViewer::*handleResult) (int, juce::ModifierKeys));
    struct Row
    {
        AutoMod::Ptr mod;
        juce::WeakReference<MidiParam> param;
    };

    void setUp();
    void clearRows();
    void closeNow();
    void startClosing();
    MidiParam* resolvedParam() const;
    void setAmountFromRow (int row, float percent);

    bool closing = false;
    bool menuOpen = false;
    int idleTicks = 0;
    juce::Array<AutoMod::Ptr> menuMods;
    juce::Array<juce::WeakReference<MidiParam>> menuParams;
    juce::WeakReference<InternalPlugin> processor;
    juce::WeakReference<MidiParam> param;
    AutoMod::Ptr modulator;
    juce::OwnedArray<ModSlider> amountSliders;
    juce::OwnedArray<juce::DrawableButton> icons;
    juce::OwnedArray<QM_Slider> paramControls;
    juce::Array<Row> rows;
    juce::DrawableButton addButton { "add", juce::DrawableButton::ImageFitted };
    juce::Label title;
    juce::ComponentDragger dragger;

    // Closes the viewer when its processor goes, whether or not the mouse ever came by.
    struct ProcessorWatch : public juce::Timer
    {
        explicit ProcessorWatch (ModLinkViewer& v) : viewer (v)     { startTimer (250); }
        void timerCallback() override;
        ModLinkViewer& viewer;
    };

    ProcessorWatch watch { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLinkViewer)
};
