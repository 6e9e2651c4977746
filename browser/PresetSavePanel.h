#pragma once

#include "browser/UserInfoBox.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QM_ComboBox.h"

class InternalPlugin;

/**
    The small form in which the user names and describes the loaded preset of one processor and
    saves it into a pack folder: a name, a pack, tags and comments, written into the processor's
    preset description (its meta tree) and saved through its preset store, which registers the
    file and rescans the folders. Every save is also sent to the web service (after the
    processor's own asset, when it has one); the service's answer completes the preset's record.
    "rename" saves under the new name and then removes the preset the processor had loaded, when
    that one lives in the user's own folder.

    Saving needs a signed-in user: the save buttons stay disabled until somebody signs in, and the
    form says so. The signed-in user is shown below, as the preset's author. Opening the form for a
    preset the service has not described yet asks the service for its record first.

    Shown in a settings window on an overlay Screen; it hides itself (closing both) once saved.
*/
class PresetSavePanel : public ColorShiftingComponent,
                        private juce::Button::Listener,
                        private juce::TextEditor::Listener,
                        private juce::ValueTree::Listener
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
    static constexpr const char* signInNotice = "Sign in under \"My Account\" to save and share presets";

    /** Whether saving is open: a user is signed in. */
    bool canSave() const;

    QM_ComboBox packBox { "pack" };
    juce::TextEditor nameEditor { "name" }, tagsEditor { "tags" }, commentsEditor { "comments" };
    juce::TextButton saveButton { "save" }, renameButton { "rename" };
    std::unique_ptr<UserInfoBox> userBox;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void buttonClicked (juce::Button*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override   { repaint(); }
    void refuse (const juce::String& notice);
    void updateSaveGate();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    juce::WeakReference<InternalPlugin> owner;
    juce::String loadedName;
    juce::String lastNotice;
    juce::ValueTree account;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
