#pragma once

#include "ui/ColorShiftingComponent.h"

#include <functional>

/** A chooser that shows the icon (and, when there is room, the text) of its selected entry and
    pops up a menu of icon rows. The menu works with positions; the ids are only kept. */
class QM_IconComboBox : public ColorShiftingComponent,
                        public juce::SettableTooltipClient,
                        public juce::ChangeBroadcaster
{
public:
    explicit QM_IconComboBox (const juce::String& name);
    ~QM_IconComboBox() override;

    /** Appends an entry with a copy of the icon; an id of -1 becomes the entry's 1-based position. */
    void addIconItem (const juce::DrawablePath& icon, int itemId, const juce::String& text);

    /** Selects an entry; a change calls onChange and sends a change message (unless notify is
        false) and repaints. */
    void setSelectedIndex (int index, bool notify = true);

    /** Removes every entry; the selection is kept. */
    void clearItems();
    int getSelectedIndex() const noexcept               { return selectedIndex; }

    int getNumItems() const noexcept                    { return icons.size(); }
    int getItemId (int index) const                     { return itemIds[index]; }
    juce::String getItemText (int index) const          { return itemTexts[index]; }

    /** The menu the chooser pops up: one icon row per entry, results 1..N, the selection ticked. */
    juce::PopupMenu buildMenu() const;

    /** Applies a menu result (0 for a dismissed menu). */
    void handleMenuResult (int result);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onChange;

private:
    int selectedIndex = 0;
    juce::OwnedArray<juce::DrawablePath> icons;
    juce::Array<int> itemIds;
    juce::StringArray itemTexts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_IconComboBox)
};
