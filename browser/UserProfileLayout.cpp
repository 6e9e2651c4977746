#include "browser/UserProfileLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/UserInfoBox.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

UserProfileLayout::UserProfileLayout (const juce::String& nameOfProcessor)
    : client (std::make_unique<API_Adaptor>()),
      processorName (nameOfProcessor)
{
    if (sharedData != nullptr)
    {
        account = sharedData->getUserData();
        account.addListener (this);
    }

    signInButton.addListener (this);
    addAndMakeVisible (signInButton);

    addAndMakeVisible (imageBox);

    const auto cached = UserImageBox::getCacheFile();

    if (cached.existsAsFile())
        imageBox.setImage (juce::ImageFileFormat::loadFrom (cached));

    const auto placeholderColour = findColour (StyleSheet::mainTextColourId).withAlpha (0.5f);
    nameEditor.setTextToShowWhenEmpty ("Your Name", placeholderColour);
    headlineEditor.setTextToShowWhenEmpty ("Your headline!", placeholderColour);
    urlEditor.setTextToShowWhenEmpty ("Your Website!", placeholderColour);
    headlineEditor.setText (account["headline"].toString(), false);
    urlEditor.setText (account["url"].toString(), false);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        editor->addListener (this);
        addAndMakeVisible (*editor);
    }

    juce::WeakReference<UserProfileLayout> weakThis (this);
    signInPanel.onSignedIn = [weakThis]
    {
        if (auto* page = weakThis.get())
        {
            page->serviceMessage.clear();
            page->updateSignInState();

            if (page->sharedData != nullptr)
                page->client->getUserInfoById (page->sharedData->getUserId(), false);

            page->sendChangeMessage();
        }
    };
    addChildComponent (signInPanel);

    client->addChangeListener (this);

    if (sharedData != nullptr)
        client->getUserInfoById (sharedData->getUserId(), false);

    // The name, the button's caption and whose picture shows follow the sign-in state from here.
    updateSignInState();
}

UserProfileLayout::~UserProfileLayout()
{
    stopTimer();
    account.removeListener (this);
    client->removeChangeListener (this);
    client.reset();
}

void UserProfileLayout::updateSignInState()
{
    // Cheap, so it runs whether or not the page is on screen: a page shown later is right at once.
    const bool signedIn = sharedData != nullptr && sharedData->isLoggedIn();

    if (signedIn)
    {
        nameEditor.setEnabled (true);

        // Only for a newly shown user: a change elsewhere in the account must not undo typing.
        if (shownUserId != sharedData->getUserId())
            nameEditor.setText (sharedData->getUserName(), true);

        shownUserId = sharedData->getUserId();

        imageBox.setUserId (sharedData->getUserId());
        signInButton.setButtonText ("Logout");
    }
    else
    {
        // Signed out since a user was shown: what the panel said of that sign-in no longer holds.
        if (shownUserId != -1)
            signInPanel.forgetSignIn();

        nameEditor.setText ({}, true);
        nameEditor.setEnabled (false);
        shownUserId = -1;
        signInButton.setButtonText ("Login");
        imageBox.setUserId (-1);
    }

    resized();
    repaint();
}

void UserProfileLayout::buttonClicked (juce::Button* button)
{
    if (button != &signInButton || sharedData == nullptr || ! sharedData->isLoggedIn())
        return;

    sharedData->logOut();
    serviceMessage.clear();
    updateSignInState();
    sendChangeMessage();
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto replies = client->copyResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto reply = replies[i];

        if (! UserImageBox::isUserInfoReply (reply))
            continue;

        // Handled once: an old reply read again would undo an edit made since.
        client->removeResponse (reply);

        const auto refusal = reply.tree["error_message"].toString();

        if (refusal.isNotEmpty() || reply.tree.getNumProperties() == 0)
        {
            serviceMessage = refusal.isNotEmpty() ? "The service refused: " + refusal : juce::String (unreachableText);

            // A service away is asked again until it answers; a refusal stands until the user acts.
            if (refusal.isEmpty())
                startTimer (retryMs);
            else
                stopTimer();

            continue;
        }

        // It answered: that it could not be reached no longer holds.
        stopTimer();

        if (serviceMessage == unreachableText)
            serviceMessage.clear();

        // Nobody signed in since the request went out: the record is no longer this account's.
        if (sharedData == nullptr || (int) reply.tree.getProperty ("id", -2) != sharedData->getUserId())
            continue;

        serviceMessage.clear();
        auto record = reply.tree.createCopy();

        for (int e = pendingEdits.size(); --e >= 0;)
        {
            const auto key = pendingEdits.getName (e);

            if (record[key].toString() == pendingEdits.getValueAt (e).toString())
            {
                pendingEdits.remove (key);
                continue;
            }

            // Asked for before the edit: the record's older text is left out, in all its names.
            record.removeProperty (key, nullptr);

            for (const auto& field : UserInfoBox::fields)
                if (key.toString() == field.serviceKey)
                    record.removeProperty (field.accountKey, nullptr);
        }

        sharedData->mergeUserData (record);
        nameEditor.setText (account["user_name"].toString(), true);
        headlineEditor.setText (account["userHeadline"].toString(), true);
        urlEditor.setText (account["userURL"].toString(), true);
    }

    resized();
    repaint();
}

void UserProfileLayout::timerCallback()
{
    stopTimer();

    // Signed out meanwhile: there is nobody to ask about, and the message went with the sign-out.
    if (sharedData != nullptr && sharedData->isLoggedIn())
        client->getUserInfoById (sharedData->getUserId(), false);
}

juce::Rectangle<int> UserProfileLayout::getServiceMessageArea() const
{
    return { 10, imageBox.getBottom() + 40, juce::jmax (0, getWidth() - 20), 40 };
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    triggerAsyncUpdate();
}

void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    if (sharedData == nullptr || ! sharedData->isLoggedIn())
        return;

    const auto* field = UserInfoBox::fieldOf (editor, { &nameEditor, &headlineEditor, &urlEditor });

    if (field == nullptr)
        return;

    const auto text = editor.getText();

    // The record's plain keys are kept too, so the account names the user alike wherever it is read.
    account.setProperty (field->accountKey, text, nullptr);
    account.setProperty (field->serviceKey, text, nullptr);
    sharedData->saveUserData();
    pendingEdits.set (field->serviceKey, text);
    client->setUserInfo (juce::ValueTree ("userInfo", { { field->serviceKey, text } }));
}

void UserProfileLayout::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    textEditorFocusLost (editor);
}

void UserProfileLayout::resized()
{
    const int w = getWidth();

    if (getHeight() < minimumHeight)
    {
        setSize (w, minimumHeight);
        return;
    }

    const bool signedIn = sharedData != nullptr && sharedData->isLoggedIn();

    for (auto* child : getChildren())
        child->setVisible (signedIn);

    signInPanel.setVisible (! signedIn);

    if (! signedIn)
    {
        signInPanel.setBounds (getLocalBounds());
        return;
    }

    imageBox.setBounds (10, 20, w / 4, w / 4);

    const int right = imageBox.getRight(), top = imageBox.getY();
    nameEditor.setBounds (right + 110, top, juce::jmax (20, w - right - 130), 20);
    headlineEditor.setBounds (right + 10, top + 30, juce::jmax (20, w - right - 20), 20);
    urlEditor.setBounds (right + 10, top + 55, juce::jmax (20, w - right - 20), 20);
    signInButton.setBounds (2 * w / 3, imageBox.getBottom() + 10, w / 3 - 10, 20);
}

juce::String UserProfileLayout::getBalanceText() const
{
    const auto balance = account.isValid() ? account.getProperty ("balance") : juce::var();

    if (balance.isVoid() || balance.toString().isEmpty())
        return "not known yet";

    return PurchaseConfirmation::credits ((double) balance);
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    if (sharedData == nullptr || ! sharedData->isLoggedIn())
        return;

    const int w = getWidth();
    const int right = imageBox.getRight(), top = imageBox.getY();

    auto row = findColour (StyleSheet::surfaceColourId).withRotatedHue (0.1f);
    row = row.withBrightness (row.getBrightness() * 0.8f);
    g.setColour (row);
    g.fillRect (right + 10, top, w - right - 20, 20);
    g.fillRect (w / 2, top, w / 2 - 10, 20);

    // What the store's prices are paid from, under the address fields.
    const int balanceTop = top + 80;
    g.fillRect (right + 10, balanceTop, w - right - 20, 20);

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (14.0f);
    g.drawText ("Username", right + 20, top, 100, 20, juce::Justification::centredLeft, true);
    g.drawText ("Balance", right + 20, balanceTop, 100, 20, juce::Justification::centredLeft, true);
    g.drawText (getBalanceText(), right + 110, balanceTop, juce::jmax (20, w - right - 130), 20,
                juce::Justification::centredLeft, true);

    g.setFont (13.0f);
    g.drawText (sharedData->getUserEmail(), 10, imageBox.getBottom() + 10, 2 * w / 3 - 20, 20,
                juce::Justification::centredLeft, true);

    if (serviceMessage.isNotEmpty())
        g.drawFittedText (serviceMessage, getServiceMessageArea(), juce::Justification::topLeft, 3);
}
