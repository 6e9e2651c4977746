#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's plain combo box: a juce::ComboBox that always reports the component name
    "QM combobox" (the look-and-feel draws by it) and hands its colours on to its text label. */
class QM_ComboBox : public juce::ComboBox
{
public:
    explicit QM_ComboBox (const juce::String& name);

    void colourChanged() override;

    static constexpr const char* componentName = "QM combobox";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_ComboBox)
};
