#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QM_ComboBox.h"

class InternalPlugin;

/**
    The small form in which the user names and describes the loaded preset of one processor and
    saves it into a pack folder: a name, a pack, tags and comments, written into the processor's
    preset description (its meta tree) and saved through its preset store, which registers the
    file and rescans the folders. "rename" saves under the new name and then removes the preset
    the processor had loaded, when that one lives in the user's own folder.

    Shown in a settings window on an overlay Screen; it hides itself (closing both) once saved.
*/
class PresetSavePanel : public ColorShiftingComponent,
                        private juce::Button::Listener,
                        private juce::TextEditor::Listener
{
public:
    explicit PresetSavePanel (InternalPlugin* owner);
    ~PresetSavePanel() override;

    /** The save (or, renaming, the rename) of the buttons. True when the file was written; a
        refused name leaves a notice (getLastNotice) and the panel open. */
    bool save (bool renaming);

    /** The text of the last notice shown, empty when none. */
    const juce::String& getLastNotice() const noexcept  { return lastNotice; }

    /** Whether renaming applies: a loaded preset with a file in the user's folder whose name
        differs (ignoring case) from the one typed. */
    bool canRename() const;

    /** Tags as stored: cut at commas (a part in double quotes stays whole), each part trimmed,
        parts of one character or none dropped, joined with ",". */
    static juce::String cleanTags (const juce::String& text);

    static constexpr const char* placeholderName = "name";
    static constexpr const char* userPack = "User";
    static constexpr const char* nameMissingNotice = "You must name the preset";
    static constexpr const char* nameRefusedNotice = "That name cannot be a preset name";
    static constexpr const char* notSavedNotice = "Preset not saved";

    QM_ComboBox packBox { "pack" };
    juce::TextEditor nameEditor { "name" }, tagsEditor { "tags" }, commentsEditor { "comments" };
    juce::TextButton saveButton { "save" }, renameButton { "rename" };

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void buttonClicked (juce::Button*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override   { repaint(); }
    void refuse (const juce::String& notice);

    juce::WeakReference<InternalPlugin> owner;
    juce::String loadedName;
    juce::String lastNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
