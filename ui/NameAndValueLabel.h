#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MidiParam;

/**
    The caption of a QM_Slider. It shows the control's name; after a change of the parameter it
    shows the parameter's value for a second (half a second on hover), then the name again. For
    sliders in text mode it shows name and value side by side.

    getValueText is the value formatter of the controls: units, thousands, tempo divisions with
    triplets and dots, ratios, note names and value names.
*/
class NameAndValueLabel : public juce::Label,
                          public juce::Timer,
                          public juce::ChangeListener
{
public:
    NameAndValueLabel (juce::Component* owner, const juce::String& name);
    ~NameAndValueLabel() override;

    /** Keeps the name shown when no value is, and shows it now. */
    void setName (const juce::String& newName) override;
    const juce::String& getStoredName() const noexcept      { return storedName; }

    /** The value text of the parameter listened to; remembers its normalised value. */
    juce::String getValueText();

    /** The value text of any parameter. */
    static juce::String formatValue (const MidiParam& param);

    /** Listens to another parameter (null for none); the owning slider keeps this in step. */
    void listenTo (MidiParam* newParam);
    MidiParam* getParam() const;

    /** Shows the value for a second when the normalised value moved since it was last shown. */
    void showValueIfChanged();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void paint (juce::Graphics&) override;

    static constexpr int valueShowMs = 1000;
    static constexpr int hoverShowMs = 500;

private:
    void paintTextMode (juce::Graphics&, juce::Colour c, const juce::String& text);

    juce::Component* owner = nullptr;
    juce::String storedName;
    juce::WeakReference<MidiParam> param;
    float lastValue = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};
