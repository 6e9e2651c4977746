#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/ColorShiftingComponent.h"
#include "effects/PluginReferencer.h"

class InternalPlugin;

/**
    The preset chooser of a processor: a compact field with the loaded preset's name ("*name*"
    while the state differs from what was last saved) that opens a menu with one sub-menu per
    preset pack, and "No Pack" for presets lying loose in the processor's folder.

    A second form serves an effect slot: it lists what the slot's hosted processor offers, presets
    for one of the program's own processors, programs for an outside plug-in.

    Every item id stands for the name it was built for until the next rebuild, so a name that joins
    the processor's list while the menu is open cannot make a click load another preset.
*/
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener
{
public:
    explicit PresetsComboBox (juce::AudioProcessor* processor);
    explicit PresetsComboBox (PluginReferencer::Ptr slot);
    ~PresetsComboBox() override;

    /** Refreshes the text and the menu, only while the chooser is on screen. */
    void rebuildMenu();

    /** The refresh itself, on screen or not. */
    void refreshFromProcessor();

    /** Acts on a result of the menu as a click in it would: below 1 nothing. */
    void handleMenuResult (int result);

    const juce::String& getShownText() const noexcept   { return shownText; }
    const juce::PopupMenu& getMenu() const noexcept      { return menu; }

    /** The names the current menu's ids stand for: id n is getMenuNames()[n - 1]. */
    const juce::StringArray& getMenuNames() const noexcept { return menuNames; }

    static constexpr const char* emptyText = " presets ";
    static constexpr const char* loosePresetsLabel = "No Pack";

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

private:
    /** The processor whose presets or programs are listed: the given one, else the slot's. */
    juce::AudioProcessor* getListedProcessor() const;

    void listPresets (InternalPlugin& owner);
    void listPrograms (juce::AudioProcessor& owner);

    juce::PopupMenu menu;
    juce::AudioProcessor* processor = nullptr;
    InternalPlugin* internalProcessor = nullptr;
    PluginReferencer::Ptr slot;
    juce::String shownText;

    // What the menu's ids stand for, fixed when the menu is built: preset names, or for a
    // program list the processor it was made from (only compared, never used).
    juce::StringArray menuNames;
    const juce::AudioProcessor* programsOf = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComboBox)
};
