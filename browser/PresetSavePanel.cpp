#include "browser/PresetSavePanel.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleSheet.h"

PresetSavePanel::PresetSavePanel (InternalPlugin* ownerToSave)
    : owner (ownerToSave)
{
    juce::ValueTree meta;

    if (ownerToSave != nullptr)
    {
        // A preset the service has not described (no author yet) is looked up first, so the form
        // opens on the service's record of it. This waits for the service's answer.
        if (! ownerToSave->getMeta().hasProperty ("userId"))
            ownerToSave->refreshPresetFromServer (true);

        const juce::ScopedLock sl (ownerToSave->stateLock);
        meta = ownerToSave->meta.createCopy();
        loadedName = ownerToSave->getCurrentPresetName();
    }

    auto name = meta.getProperty ("preset_name").toString();

    if (name.isEmpty())
        name = meta.getProperty ("name").toString();

    if (name.isEmpty())
        name = placeholderName;

    addAndMakeVisible (nameEditor);
    nameEditor.setText (name, false);
    nameEditor.addListener (this);

    // The processor's pack folders, then "User", where every account but a developer's saves.
    juce::StringArray packs;

    if (ownerToSave != nullptr)
        for (const auto& pack : ownerToSave->getLibraryPresetNames())
            if (pack.isNotEmpty() && pack != userPack)
                packs.add (pack);

    packs.add (userPack);

    for (int i = 0; i < packs.size(); ++i)
        packBox.addItem (packs[i], i + 1);

    addAndMakeVisible (packBox);

    if (sharedData != nullptr && sharedData->isDeveloperAccount())
    {
        packBox.setEditableText (true);
        const auto wanted = meta.getProperty ("pack", userPack).toString();

        for (int i = 0; i < packs.size(); ++i)
            if (packs[i] == wanted)
                packBox.setSelectedId (i + 1, juce::dontSendNotification);

        if (packBox.getSelectedId() == 0)
            packBox.setText (wanted, juce::dontSendNotification);
    }
    else
    {
        packBox.setEditableText (false);
        packBox.setSelectedId (packs.size(), juce::dontSendNotification);
        packBox.setEnabled (false);
    }

    addAndMakeVisible (tagsEditor);
    tagsEditor.setText (meta.getProperty ("tags", "tags").toString(), false);

    addAndMakeVisible (commentsEditor);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setReturnKeyStartsNewLine (true);
    commentsEditor.setText (meta.getProperty ("comments", "comments").toString(), false);

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);

    addAndMakeVisible (renameButton);
    renameButton.addListener (this);
    renameButton.setTooltip ("Save under the new name and remove the preset saved under the old one");

    // The preset's author: the signed-in user, shown as the service knows them.
    userBox = std::make_unique<UserInfoBox> (-1);

    if (sharedData != nullptr)
    {
        account = sharedData->getUserData();
        userBox->applyInfo (account);
    }

    addAndMakeVisible (*userBox);
    account.addListener (this);

    setSize (300, 420);
}

PresetSavePanel::~PresetSavePanel()
{
    account.removeListener (this);
    userBox.reset();
    nameEditor.removeListener (this);
    saveButton.removeListener (this);
    renameButton.removeListener (this);
}

//==============================================================================
juce::String PresetSavePanel::cleanTags (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ",", "\"");

    juce::StringArray kept;

    for (auto part : parts)
    {
        part = part.trim();

        if (part.length() > 1)
            kept.add (part);
    }

    return kept.joinIntoString (",");
}

bool PresetSavePanel::canRename() const
{
    auto* p = owner.get();

    if (p == nullptr || loadedName.isEmpty())
        return false;

    const auto newName = InternalPlugin::identifierToTitle (nameEditor.getText());

    if (newName.isEmpty() || newName.equalsIgnoreCase (loadedName))
        return false;

    // Only the user's own copies can go; the shared folder's presets are not the user's to remove.
    return p->findPresetFile (p->getName(), loadedName).isAChildOf (p->getUserPresetFolder());
}

void PresetSavePanel::refuse (const juce::String& notice)
{
    lastNotice = notice;
    new DisplayWindow (notice);
}

bool PresetSavePanel::canSave() const
{
    return sharedData != nullptr && sharedData->isLoggedIn();
}

void PresetSavePanel::updateSaveGate()
{
    const auto open = canSave();
    saveButton.setEnabled (open);

    // Signed out there is no author to show: the place says how to become one.
    if (userBox != nullptr)
        userBox->setVisible (open);

    renameButton.setEnabled (open && canRename());
    saveButton.setTooltip (open ? juce::String() : juce::String (signInNotice));
}

void PresetSavePanel::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Signing in or out while the form is open opens or closes it for saving.
    static const juce::Identifier shown[] = { "id", "userId", "email", "name", "user_name", "label_name", "headline", "url" };

    if (std::find (std::begin (shown), std::end (shown), property) != std::end (shown))
    {
        if (userBox != nullptr)
            userBox->applyInfo (account);

        updateSaveGate();
        repaint();
    }
}

bool PresetSavePanel::save (bool renaming)
{
    auto* p = owner.get();

    if (p == nullptr)
        return false;

    if (! canSave())
    {
        refuse (signInNotice);
        return false;
    }

    const auto typed = nameEditor.getText();

    // The placeholder, and a name of blanks (which would write nothing while the panel closed as
    // if it had saved), are refused alike.
    if (typed == placeholderName || typed.trim().isEmpty())
    {
        refuse (nameMissingNotice);
        return false;
    }

    if (p->isBusy())
        return false;

    const auto newName = InternalPlugin::identifierToTitle (typed);

    if (! InternalPlugin::isSafePresetName (newName))
    {
        refuse (nameRefusedNotice);
        return false;
    }

    const bool rename = renaming && canRename();
    const auto oldName = loadedName;
    juce::ValueTree metaBefore;

    {
        const juce::ScopedLock sl (p->stateLock);
        auto& meta = p->meta;
        metaBefore = meta.createCopy();

        // Under a new name it is a new preset for the web service as well.
        if (! newName.equalsIgnoreCase (meta.getProperty ("name").toString()))
            for (auto* key : { "id", "AssetId", "userId", "pack_id" })
                meta.removeProperty (key, nullptr);

        meta.setProperty ("name", newName, nullptr);
        meta.setProperty ("preset_name", newName, nullptr);
        meta.setProperty ("tags", cleanTags (tagsEditor.getText()), nullptr);
        meta.setProperty ("group", "", nullptr);
        meta.setProperty ("comments", commentsEditor.getText(), nullptr);
        meta.setProperty ("pack", packBox.getText(), nullptr);
        meta.setProperty ("product_name", p->getName(), nullptr);
        meta.setProperty ("product_version", juce::String (p->getVersionNumber(), 2), nullptr);
    }

    // The asset first (the sample player's clip), so the preset can name it when it goes up.
    p->uploadAsset (sharedData != nullptr && sharedData->isDeveloperAccount());

    {
        const juce::ScopedLock sl (p->stateLock);
        p->setPresetMeta (p->meta, true);
    }

    if (! p->savePreset())
    {
        // Nothing was written, so the loaded preset keeps the description it had.
        {
            const juce::ScopedLock sl (p->stateLock);
            p->meta.copyPropertiesAndChildrenFrom (metaBefore, nullptr);
        }

        refuse (notSavedNotice);
        return false;
    }

    lastNotice.clear();

    const auto written = p->getUserPresetFile (newName);

    // Sent without waiting: the processor's reply handling completes the record from the answer
    // and tells the user either way.
    if (written.existsAsFile() && p->api != nullptr)
        p->api->uploadPreset (p->getMeta(), written, false);

    if (written.existsAsFile())
        p->addPresetFile (written);

    if (rename)
        p->removePreset (oldName);

    p->rescanPresetFolders();
    loadedName = newName;
    setVisible (false);
    return true;
}

//==============================================================================
void PresetSavePanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        save (false);
    else if (button == &renameButton)
        save (true);
}

void PresetSavePanel::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor == &nameEditor)
        renameButton.setEnabled (canSave() && canRename());
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

void PresetSavePanel::resized()
{
    const int w = getWidth();

    nameEditor.setBounds (10, 30, w - 20, 20);
    packBox.setBounds (10, 75, w - 20, 20);
    tagsEditor.setBounds (10, 120, w - 20, 20);
    commentsEditor.setBounds (10, 165, w - 20, 60);
    saveButton.setBounds (10, commentsEditor.getBottom() + 4, w - 20, 30);
    renameButton.setBounds (10, saveButton.getBottom() + 4, w - 20, 24);

    if (userBox != nullptr)
        userBox->setBounds (10, getHeight() - 104, w - 20, 100);

    updateSaveGate();
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (0.4f));

    const int x = nameEditor.getX() + 10;
    const int w = juce::jmax (0, nameEditor.getWidth() - 20);

    const struct { const char* text; int top; } labels[] = {
        { "Title ",    nameEditor.getY() - 17 },
        { "Pack",      packBox.getY() - 15 },
        { "Tags",      tagsEditor.getY() - 15 },
        { "Comments ", commentsEditor.getY() - 15 },
        { "Preset by ", getHeight() - 104 - 16 },
    };

    for (const auto& label : labels)
        g.drawText (label.text, x, label.top, w, 20, juce::Justification::centredLeft, true);

    if (! canSave())
    {
        g.setFont (juce::Font (14.0f));
        g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (0.9f));
        g.drawFittedText (signInNotice, 10, getHeight() - 104, getWidth() - 20, 100, juce::Justification::centred, 3);
    }
}
