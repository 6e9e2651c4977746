/*
 * Shows a person's record in three text fields beside their picture, and sends the signed-in
 * user's edits back. The constructor asks for the record; changeListenerCallback passes the reply
 * to applyInfo, which fills the editors, points the picture box at the person and ends in
 * updateEditability. When an editor loses focus, textEditorFocusLost uses fieldOf to find its
 * keys, then saves the text in the account and sends it. The stored record decides through
 * isOwnRecord whether editing is allowed, so it has to be set before either step asks.
 */
#include "browser/UserInfoBox.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

namespace
{
    // The dash stands only for a missing property; one that is present but empty gives an empty
    // text.
    juce::String textOrDash (const juce::ValueTree& record, const juce::Identifier& key)
    {
        return record.hasProperty (key) ? record[key].toString() : juce::String ("-");
    }

    bool repliedBy (const API_Adaptor::Response& reply, const char* endpoint)
    {
        return reply.url.toString (false).contains (endpoint);
    }
}

UserInfoBox::UserInfoBox (int userId)
    : client (std::make_unique<API_Adaptor>())
{
    imageBox.setUserId (userId);
    addAndMakeVisible (imageBox);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        editor->setTextToShowWhenEmpty ({}, findColour (StyleSheet::mainTextColourId).withAlpha (0.5f));
        editor->setText ({}, false);
        editor->addListener (this);
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (*editor);
    }

    client->addChangeListener (this);
    client->getUserInfoById (userId, false);

    setVisible (true);
    // No record has arrived yet, so isOwnRecord is false and the editors start disabled.
    updateEditability();
}

UserInfoBox::~UserInfoBox()
{
    // The editors are members and outlive this body, so they are told to stop calling the box
    // before it goes.
    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->removeListener (this);

    client->removeChangeListener (this);
    client.reset();
}

void UserInfoBox::applyInfo (const juce::ValueTree& newRecord)
{
    record = newRecord;

    nameEditor.setText (record.hasProperty ("label_name") ? record["label_name"].toString()
                                                          : textOrDash (record, "name"), true);
    headlineEditor.setText (textOrDash (record, "headline"), true);
    urlEditor.setText (textOrDash (record, "url"), true);

    // This comes before showPictureAt because a new id greys the picture, which would wipe one
    // already shown. A record without an "id" sets the box to nobody.
    imageBox.setUserId (record.hasProperty ("id") ? (int) record["id"] : -1);

    // The record names its picture: another person's record cannot be asked for in their name.
    imageBox.showPictureAt (record["profile_image"].toString());
    updateEditability();
}

// Editors are matched by address, not by text or name, and the position found is the index into
// fields, so callers must pass them in that order.
const UserInfoBox::Field* UserInfoBox::fieldOf (const juce::TextEditor& editor,
                                                const std::array<const juce::TextEditor*, 3>& editorsInFieldOrder)
{
    static_assert (std::size (fields) == 3, "one editor per field");

    for (size_t i = 0; i < editorsInFieldOrder.size(); ++i)
        if (editorsInFieldOrder[i] == &editor)
            return &fields[i];

    return nullptr;
}

bool UserInfoBox::isOwnRecord() const
{
    const int ownId = sharedData != nullptr ? sharedData->getUserId() : -1;
    const int recordUser = record.hasProperty ("userId") ? (int) record["userId"] : -1;
    // A missing id is -1 on both sides. Without the first test, no signed-in user and a record
    // without "userId" would compare equal and open the fields for editing.
    return ownId != -1 && ownId == recordUser;
}

void UserInfoBox::updateEditability()
{
    // Cheap enough to run whether or not the box is on screen yet, so a box shown later is right.
    const bool own = isOwnRecord();

    nameEditor.setEnabled (own);
    headlineEditor.setEnabled (own);
    urlEditor.setEnabled (own);
    // A missing headline shows as "-", which is not empty, so the field stays visible on another
    // person's record; only an empty text hides it.
    headlineEditor.setVisible (own || headlineEditor.getText().isNotEmpty());
    urlEditor.setVisible (own || urlEditor.getText().isNotEmpty());
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto replies = client->copyResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);

        if (UserImageBox::isUserInfoReply (reply))
        {
            applyInfo (reply.tree);
            // A user's record ends the walk, so replies nearer the start of the list are not
            // applied over it. A producer's record lets the walk go on.
            break;
        }

        if (repliedBy (reply, "producer/get_producer_info"))
            applyInfo (reply.tree);
    }

    repaint();
}

void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    // Only the signed-in user's own record is theirs to change.
    if (sharedData == nullptr || ! isOwnRecord())
        return;

    const auto* field = fieldOf (editor, { &nameEditor, &headlineEditor, &urlEditor });

    if (field == nullptr)
        return;

    // The same text goes under two keys: the headline is "userHeadline" in the account and
    // "headline" for the service. The account is saved before the request is sent.
    sharedData->getUserData().setProperty (field->accountKey, editor.getText(), nullptr);
    sharedData->saveUserData();
    client->setUserInfo (juce::ValueTree ("userInfo", { { field->serviceKey, editor.getText() } }));
}

void UserInfoBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::panelColourId));
}

void UserInfoBox::resized()
{
    const int w = getWidth(), h = getHeight();

    // At 300 x 100 the picture is 92 wide and ends at 96, so the column starts at 100, is 300 - 96
    // - 9 = 195 wide, and its rows sit at y = 4, 29 and 54.
    if (h >= 90)
    {
        imageBox.setBounds (4, 4, h - 8, h - 8);
        const int x = imageBox.getRight() + 4;
        const int columnWidth = w - imageBox.getRight() - 9;
        nameEditor.setBounds (x, imageBox.getY(), columnWidth, 20);
        headlineEditor.setBounds (x, nameEditor.getY() + 25, columnWidth, 20);
        urlEditor.setBounds (x, nameEditor.getY() + 50, columnWidth, 20);
        urlEditor.setVisible (false);
    }
    else
    {
        // Below 90 high only the picture and the name are placed: at 300 x 40 the name starts at
        // 44 and is 252 wide. The other two editors keep the bounds they had.
        imageBox.setBounds (0, 0, h, h);
        nameEditor.setBounds (imageBox.getRight() + 4, 4, w - imageBox.getRight() - 8, h - 8);
    }
}
