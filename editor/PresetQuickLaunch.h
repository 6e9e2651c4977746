#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** The row of ten preset shortcuts under the top bar. An empty shortcut takes the current preset
    when clicked; a stored one loads its preset, or is cleared by a click on its "x". The names go
    back into the processor (its "favorite" settings) when the row is destroyed. */
class PresetQuickLaunch : public ColorShiftingComponent
{
public:
    explicit PresetQuickLaunch (InternalPlugin* processor);
    ~PresetQuickLaunch() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    class PresetButton : public ColorShiftingComponent,
                         private juce::AudioProcessorListener
    {
    public:
        PresetButton (InternalPlugin* processor, int slot);
        ~PresetButton() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** The "x" that clears a stored shortcut: the button's right 25 pixels. */
        static constexpr int clearZoneWidth = 25;

        juce::String presetName;
        const int slot;

    private:
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        juce::WeakReference<InternalPlugin> processor;

        JUCE_DECLARE_WEAK_REFERENCEABLE (PresetButton)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
    };

    PresetButton* getButton (int slot) const     { return buttons[slot]; }
    int getNumVisibleButtons() const;

private:
    juce::WeakReference<InternalPlugin> processor;
    juce::OwnedArray<PresetButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetQuickLaunch)
};
