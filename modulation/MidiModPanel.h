#pragma once

#include "ui/ColorShiftingComponent.h"
#include "modulation/CurveEditor.h"
#include "modulation/ModLinkEditing.h"

class InternalPlugin;
class MidiMod;

/**
    The strip's right end: the processor's MIDI modulators, with six source buttons (velocity,
    aftertouch, MPE X, MPE Y, note, release) and a curve editor for the selected one. Its link
    button arms link mode for the selected modulator. Folds to a 20-pixel strip. The strip shows
    it only while the processor has MIDI modulators.
*/
class MidiModPanel : public ColorShiftingComponent,
                     public LinkModeListener
{
public:
    explicit MidiModPanel (InternalPlugin* processor);
    ~MidiModPanel() override;

    void rebuild();
    void updateLinkButton();
    void updateSourceButtons();

    /** Selects the MIDI modulator at an index of the processor's MIDI list (a source button). */
    void selectSource (int index);

    MidiMod* getSelected() const noexcept                   { return selected; }
    CurveEditor* getCurveEditor() const noexcept            { return curveEditor.get(); }
    int getNumSourceButtons() const noexcept                { return sourceButtons.size(); }
    juce::DrawableButton* getSourceButton (int index) const { return sourceButtons[index]; }
    juce::TextButton& getCollapseButton() noexcept          { return collapseButton; }
    juce::DrawableButton& getLinkButton() noexcept          { return linkButton; }

    bool handleGlobalPress (const juce::MouseEvent& e, bool alreadyHandled) override;
    bool wantsPressesFromEveryWindow() const override;
    void paint (juce::Graphics&) override;
    void resized() override;

    bool collapsed = false;

private:
    void setCollapsed (bool shouldCollapse);
    void linkClicked();

    std::shared_ptr<MySharedData> shared;
    InternalPlugin* processor = nullptr;
    juce::TextButton collapseButton { ">>" };
    juce::DrawableButton linkButton { "linkMidi", juce::DrawableButton::ImageFitted };
    MidiMod* selected = nullptr;
    juce::ReferenceCountedObjectPtr<AutoMod> selectedHold;
    std::unique_ptr<CurveEditor> curveEditor;
    juce::OwnedArray<juce::DrawableButton> sourceButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiModPanel)
};
