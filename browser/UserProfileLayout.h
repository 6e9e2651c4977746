#pragma once

#include "browser/SignInPanel.h"
#include "browser/UserImageBox.h"
#include "ui/ColorShiftingComponent.h"

/**
    The "MY ACCOUNT" page of the account window. Signed in, it shows the user's picture (a click
    changes it), name, headline and web address from the account tree, sends each change to the
    service and keeps it in the account, refreshes them from the service, and offers "Logout".
    Signed out, it holds the sign-in panel instead. A refusal of the service (no or an expired
    sign-in) is said on the page; so is a service that cannot be reached, which is asked again
    every few seconds until it answers.

    It sends a change message when the user signs in or out, so the window lays itself out again.
*/
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::ValueTree::Listener,
                          public juce::ChangeBroadcaster,
                          private juce::AsyncUpdater,
                          private juce::Timer
{
public:
    explicit UserProfileLayout (const juce::String& processorName = {});
    ~UserProfileLayout() override;

    /** Shows the signed-in user, or the sign-in panel when nobody is signed in. */
    void updateSignInState();

    /** What the page last said about the service (a refusal, or that it cannot be reached),
        empty when nothing. */
    const juce::String& getServiceMessage() const noexcept  { return serviceMessage; }

    /** Where the page writes it, under the picture (while a user is signed in). */
    juce::Rectangle<int> getServiceMessageArea() const;

    static constexpr const char* unreachableText = "The account service cannot be reached.";
    static constexpr int retryMs = 2000;

    UserImageBox& getImageBox() noexcept                    { return imageBox; }
    SignInPanel& getSignInPanel() noexcept                  { return signInPanel; }
    API_Adaptor& getClient() noexcept                       { return *client; }

    juce::TextButton signInButton { "Login" };
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };

    static constexpr int minimumHeight = 200;

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    /** The account's balance as the page shows it ("90 credits"), or that it is not known yet. */
    juce::String getBalanceText() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // One deferred update covers a burst of account changes.
    void handleAsyncUpdate() override       { updateSignInState(); }

    /** Asks for the signed-in user's record again while the service could not be reached. */
    void timerCallback() override;

    std::unique_ptr<API_Adaptor> client;
    UserImageBox imageBox;
    SignInPanel signInPanel;
    juce::ValueTree account;
    juce::String processorName;
    juce::String serviceMessage;
    int shownUserId = -1;           // whose name the name field was last given
    // Edits sent to the service (service key and text) until a record shows them: a record asked
    // for before an edit must not undo it.
    juce::NamedValueSet pendingEdits;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UserProfileLayout)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
