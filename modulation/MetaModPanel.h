#pragma once

#include "ui/ColorShiftingComponent.h"
#include "modulation/ModLinkEditing.h"

class InternalPlugin;
class MetaMod;
class QM_Slider;

/** The link icon of the two panels' link buttons: grey outline, white when on. */
void setPanelLinkImages (juce::DrawableButton& button);

/**
    The strip's left end: one knob per META modulator of the processor. A META modulator outputs
    its knob's value, so turning the knob moves every parameter linked to it. Pressing a knob
    selects it; its link button then arms link mode for that knob. Folds to a 20-pixel strip.
*/
class MetaModPanel : public ColorShiftingComponent,
                     public LinkModeListener
{
public:
    explicit MetaModPanel (InternalPlugin* processor);
    ~MetaModPanel() override;

    /** Makes one knob per META modulator when their number changed. */
    void rebuild();
    void updateLinkButton();

    int getNumKnobs() const noexcept                        { return knobs.size(); }
    QM_Slider* getKnob (int index) const                    { return knobs[index]; }
    MetaMod* getKnobMod (int index) const                   { return mods[index]; }
    juce::TextButton& getCollapseButton() noexcept          { return collapseButton; }
    juce::DrawableButton& getLinkButton() noexcept          { return linkButton; }

    /** The size of the knobs for a panel of that size with that many knobs. */
    static int knobSizeFor (int width, int height, int numKnobs);

    bool handleGlobalPress (const juce::MouseEvent& e, bool alreadyHandled) override;
    bool wantsPressesFromEveryWindow() const override;
    void paint (juce::Graphics&) override;
    void resized() override;

    bool collapsed = false;
    int selectedKnob = -1;

private:
    void setCollapsed (bool shouldCollapse);
    void linkClicked();

    std::shared_ptr<MySharedData> shared;
    InternalPlugin* processor = nullptr;
    juce::TextButton collapseButton { "<<" };
    juce::DrawableButton linkButton { "linkMeta", juce::DrawableButton::ImageFitted };
    juce::OwnedArray<QM_Slider> knobs;
    juce::Array<MetaMod*> mods;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaModPanel)
};
