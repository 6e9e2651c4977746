/*
 * Overrides the constructor's name with the fixed one and passes explicit colours to child
 * components.
 */
#include "ui/QM_ComboBox.h"

QM_ComboBox::QM_ComboBox (const juce::String& name)
    : juce::ComboBox (name)
{
    setName (componentName);
}

void QM_ComboBox::colourChanged()
{
    juce::ComboBox::colourChanged();

    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}
