#pragma once

#include "content/API_Adaptor.h"
#include "ui/ColorShiftingComponent.h"

#include <functional>
#include <memory>

/**
    Where a signed-out user signs up, signs in with e-mail and password, or signs in through the
    service's own sign-in page: that page opens in the user's browser with a redirect address on
    which this panel listens (127.0.0.1, a port of its own); the page sends the browser back there
    with a code, which the panel exchanges for the account.

    Only a successful sign-in touches the account: its record (with the sign-in token) is merged
    into the account tree and saved. A refusal or a service that cannot be reached leaves
    everything saved as it was and says why. The password is never shown, kept, saved or logged;
    its field is emptied after every attempt.

    The requests go out in the background: while one is under way the panel says so and its
    fields and buttons are disabled; the answer is applied on the message thread, and dropped
    when the panel has been closed meanwhile.
*/
class SignInPanel : public ColorShiftingComponent,
                    private juce::Button::Listener,
                    private juce::TextEditor::Listener
{
public:
    SignInPanel();
    ~SignInPanel() override;

    /** The ways in with e-mail and password; each true when its request went out. The outcome
        arrives later: onSignedIn on success, else the reason in getMessage(). */
    bool signIn();
    bool signUp();

    /** Opens the service's sign-in page in the browser; false when the panel cannot listen for
        the code or no browser could be started. When no browser comes up (now, or when the
        opener gives up a moment later) the panel says so and shows the page's address, selected
        and ready to copy, and keeps listening for the code. */
    bool signInWithBrowser();

    /** The sign-in page's address, as it was handed to the browser (empty until then). */
    const juce::String& getSignInPageAddress() const noexcept  { return signInPageAddress; }

    /** Whether the address to open by hand is shown. */
    bool isShowingAddress() const noexcept                  { return addressField.isVisible(); }

    /** Exchanges a code the sign-in page handed back for the account; true when the request went
        out (the outcome arrives as with signIn). */
    bool signInWithCode (const juce::String& code);

    /** True while a sign-in request is under way. */
    bool isBusy() const noexcept                            { return requestsUnderWay > 0; }

    /** The redirect address the panel listens on (empty until signInWithBrowser). */
    juce::String getRedirectAddress() const;

    /** What the panel last told the user. */
    const juce::String& getMessage() const noexcept         { return message; }

    /** Drops what the panel said of the last sign-in, once that user has signed out. */
    void forgetSignIn();

    /** Called after a successful sign-in (message thread). */
    std::function<void()> onSignedIn;

    juce::TextEditor emailEditor { "email" }, passwordEditor { "password" }, nameEditor { "userName" };
    juce::TextButton signInButton { "Sign In" }, signUpButton { "Create Account" }, browserButton { "Sign in with browser" };

    /** The sign-in page's address, read-only and selectable, with a button that copies it; shown
        when no browser could be opened. */
    juce::TextEditor addressField { "signInAddress" };
    juce::TextButton copyButton { "Copy" };

    static constexpr const char* unreachableMessage = "The account service cannot be reached. Nothing was changed; please try again later.";
    static constexpr const char* missingFieldsMessage = "Please enter your e-mail address and password.";
    static constexpr const char* browserMessage = "Continue in your browser; this window signs you in when you are done there.";
    static constexpr const char* noListenerMessage = "The sign-in page could not be opened: this window cannot wait for its answer.";
    static constexpr const char* noBrowserMessage = "No web browser could be opened. Open this address in a browser on this computer; this window signs you in when you are done there:";
    static constexpr const char* codePath = "signed-in";
    static constexpr const char* signingInMessage = "Signing in...";
    static constexpr const char* signingUpMessage = "Creating your account...";
    static constexpr const char* addressCopiedNotice = "Sign-in address copied";

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    class CodeReceiver;

    void buttonClicked (juce::Button*) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;

    /** True when both the e-mail address and the password are filled in; otherwise the password
        field is emptied and the user asked for both. */
    bool hasCredentials();

    /** Takes a reply of a sign-in: merged and saved when it holds an account with its token;
        otherwise the reason is shown and nothing changes. */
    bool accept (const juce::ValueTree& reply, const juce::String& refusedFallback);
    void say (const juce::String& text);

    /** The handler of one request: ends the wait and accepts the reply, if the panel still exists. */
    API_Adaptor::AccountHandler whenAnswered (const juce::String& refusedFallback);

    /** Counts a request as under way (when it went out) and says so. */
    bool startWaiting (bool sent, const juce::String& waitingMessage);
    void updateBusyState();

    /** Says that no browser came up and shows the address to open by hand. */
    void showAddressToOpen();
    juce::Rectangle<int> getMessageArea() const;

    API_Adaptor client;
    std::unique_ptr<CodeReceiver> receiver;
    juce::String message, signInPageAddress;
    int requestsUnderWay = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SignInPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignInPanel)
};
