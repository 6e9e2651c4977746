#pragma once

#include "ui/ColorShiftingComponent.h"
#include "modulation/AutoMod.h"

class ModRow;
class MidiParam;
class QM_Slider;

/** The strip a component sits in, found by walking up its parents; null outside a strip. */
ModRow* findParentModRow (juce::Component* c);

/** The shared "edge fade" template the graphs fade their edges with, made when missing. */
void ensureSharedEdgeMask();

/**
    The common base of the modulators' editor panels: it holds its modulator (counted, so the
    modulator outlives the panel) and the panel's parameter controls.
*/
class AutoModUI : public ColorShiftingComponent
{
public:
    explicit AutoModUI (AutoMod::Ptr modulator);
    ~AutoModUI() override;

    AutoMod* getMod() const noexcept                        { return mod.get(); }

    /** The control of the n-th slider added (0-based), or null. */
    QM_Slider* getSlider (int index) const                  { return sliders[index]; }
    int getNumSliders() const noexcept                      { return sliders.size(); }

    /** The slider bound to the parameter, or null. */
    QM_Slider* findSliderFor (const MidiParam* param) const;

protected:
    /** A control bound to a parameter, with its tooltip and own name (empty: the parameter's). */
    QM_Slider* addSlider (MidiParam* param, const juce::String& tooltip, const juce::String& ownName = {},
                          bool addAsChild = true);

    AutoMod::Ptr mod;
    juce::OwnedArray<QM_Slider> sliders;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};

//==============================================================================
/**
    The panel of a blank modulator (type 0): six buttons that turn it into one of the kinds by
    asking the strip's processor to replace it.
*/
class BlankModUI : public ColorShiftingComponent
{
public:
    explicit BlankModUI (AutoMod::Ptr modulator);
    ~BlankModUI() override;

    /** One kind's button: its name over its icon. */
    class ModTypeSelector : public juce::TextButton
    {
    public:
        ModTypeSelector (const juce::String& text, const juce::Path& icon, int newType);

        void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;

        juce::Path icon;
        juce::String buttonText;
        int newType;
    };

    /** Replaces the modulator by one of the type through the strip's processor; false outside a
        strip or when the modulator is no longer listed. */
    bool changeType (int newType);

    ModTypeSelector* getButton (int index) const            { return buttons[index]; }
    AutoMod* getMod() const noexcept                        { return mod.get(); }

    /** Where button n of six goes in a panel of that size. */
    static juce::Rectangle<int> getButtonBounds (int n, int width, int height);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    AutoMod::Ptr mod;
    juce::OwnedArray<ModTypeSelector> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};
