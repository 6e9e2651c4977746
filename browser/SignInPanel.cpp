/*
 * Signs a user in by password, as a new account or through a page in the browser, with one shared
 * ending. A request goes to the client first; startWaiting then counts it and disables the
 * controls, and the handler from whenAnswered later uncounts it and passes the reply to accept,
 * which saves the account or shows the reason. The browser way puts a CodeReceiver thread in
 * front: it takes a code from a local connection and posts it to the message thread, where it
 * becomes a request. Weak references let answers that come after the panel's end fall away.
 */
#include "browser/SignInPanel.h"
#include "framework/MySharedData.h"
#include "framework/SystemBrowser.h"
#include "framework/UserNotice.h"
#include "ui/StyleSheet.h"

//==============================================================================
/** Listens on 127.0.0.1 for the browser coming back from the sign-in page, answers it with a short
    page and hands the code to the message thread. Only requests for the panel's own path count. */
class SignInPanel::CodeReceiver : private juce::Thread
{
public:
    explicit CodeReceiver (std::function<void (const juce::String&)> onCodeToUse)
        : juce::Thread ("Sign-in code receiver"), onCode (std::move (onCodeToUse))
    {
        // Port 0 lets the system pick a free port. If the listener cannot be made, the thread does
        // not start and isListening stays false.
        if (socket.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~CodeReceiver() override
    {
        // The flag is set before the socket closes, so that run, woken from its wait for a
        // connection, finds it set and returns. readCode looks at the flag about every 100 ms,
        // well inside the 4000 ms that stopThread allows.
        signalThreadShouldExit();
        socket.close();
        stopThread (4000);
    }

    // The thread has to be running too: run ends when the wait for a connection fails, and nobody
    // would then take the code.
    bool isListening() const        { return isThreadRunning() && socket.getBoundPort() > 0; }
    int getPort() const             { return socket.getBoundPort(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> connection (socket.waitForNextConnection());

            if (connection == nullptr || threadShouldExit())
                return;

            const auto code = readCode (*connection);
            const bool accepted = code.isNotEmpty();

            const juce::String page = accepted ? "<html><body><p>You are signed in. You can close this page and go back to "
                                                   + juce::String (API_Adaptor::productDisplayName) + ".</p></body></html>"
                                               : "<html><body><p>Nothing to do here.</p></body></html>";
            // The length is counted in UTF-8 bytes, as HTTP wants: an "é" in the product name is
            // one character but two bytes.
            const auto head = juce::String (accepted ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found")
                                + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                + juce::String ((int) page.getNumBytesAsUTF8())
                                + "\r\nConnection: close\r\n\r\n";
            const auto reply = head + page;
            connection->write (reply.toRawUTF8(), (int) reply.getNumBytesAsUTF8());
            connection->close();

            if (accepted)
                onCode (code);
        }
    }

    /** The "code" of a request for the panel's path; empty for anything else. */
    juce::String readCode (juce::StreamingSocket& connection)
    {
        juce::MemoryBlock head;
        char buffer[1024];

        // Only the request line matters; it is in the first bytes of the head. It is waited for in
        // short steps, so a client that never writes cannot hold up the panel's closing.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        // The 5 seconds are for the whole line, not for one read. The size is checked before a
        // read of up to 1024 bytes, so head can reach 16383 + 1024 = 17407 bytes.
        while (head.getSize() < 16384 && ! head.toString().contains ("\r\n"))
        {
            const int ready = connection.waitUntilReady (true, 100);

            if (ready < 0 || threadShouldExit() || juce::Time::getMillisecondCounter() > deadline)
                break;

            if (ready == 0)
                continue;

            // Takes what has arrived instead of waiting for a full buffer, which a short request
            // would never fill.
            const int n = connection.read (buffer, (int) sizeof (buffer), false);

            if (n <= 0)
                break;

            head.append (buffer, (size_t) n);
        }

        const auto requestLine = head.toString().upToFirstOccurrenceOf ("\r\n", false, false);
        const auto target = requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

        if (! requestLine.startsWith ("GET ")
             || target.upToFirstOccurrenceOf ("?", false, false) != "/" + juce::String (codePath))
            return {};

        // Pairs are split before the escapes are undone, so that an escaped "&" (%26) stays inside
        // its value. The first pair named exactly "code" counts: "code=a%2Fb" yields "a/b". An
        // empty value is treated like a request without a code.
        for (auto& pair : juce::StringArray::fromTokens (target.fromFirstOccurrenceOf ("?", false, false), "&", {}))
            if (pair.upToFirstOccurrenceOf ("=", false, false) == "code")
                return juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));

        return {};
    }

    juce::StreamingSocket socket;
    std::function<void (const juce::String&)> onCode;
};

//==============================================================================
SignInPanel::SignInPanel()
{
    emailEditor.setTextToShowWhenEmpty ("E-mail address", juce::Colours::grey);
    passwordEditor.setTextToShowWhenEmpty ("Password", juce::Colours::grey);
    passwordEditor.setPasswordCharacter ((juce::juce_wchar) 0x2022);
    nameEditor.setTextToShowWhenEmpty ("Your name (to create an account)", juce::Colours::grey);

    for (auto* editor : { &emailEditor, &passwordEditor, &nameEditor })
    {
        editor->addListener (this);
        addAndMakeVisible (*editor);
    }

    for (auto* button : { &signInButton, &signUpButton, &browserButton })
    {
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    // The address is for reading and copying: the keyboard may select in it, never change it.
    addressField.setReadOnly (true);
    addressField.setCaretVisible (true);
    addressField.setSelectAllWhenFocused (true);
    addressField.setPopupMenuEnabled (true);
    addChildComponent (addressField);

    copyButton.setTooltip ("Copy the address");
    copyButton.onClick = [this]
    {
        juce::SystemClipboard::copyTextToClipboard (addressField.getText());
        UserNotice::show (addressCopiedNotice);
    };
    addChildComponent (copyButton);

    setSize (380, 290);
}

SignInPanel::~SignInPanel()
{
    // Ends the receiver's thread while the other members still exist. A code already posted finds
    // the weak reference empty and is dropped.
    receiver.reset();
}

void SignInPanel::forgetSignIn()
{
    // A request still under way says what it waits for.
    if (! isBusy())
        say ({});
}

void SignInPanel::say (const juce::String& text)
{
    message = text;
    repaint();
}

bool SignInPanel::accept (const juce::ValueTree& reply, const juce::String& refusedFallback)
{
    // The password field never outlives an attempt.
    passwordEditor.clear();

    if (reply.getNumProperties() == 0)
    {
        say (unreachableMessage);
        return false;
    }

    // The default of -1 makes a missing id fail the same test as 0, and text that is no number
    // converts to 0.
    const int id = (int) reply.getProperty ("id", -1);

    if (id <= 0 || reply["token"].toString().isEmpty())
    {
        const auto reason = reply["error_message"].toString();
        say (reason.isNotEmpty() ? reason : refusedFallback);
        return false;
    }

    if (sharedData == nullptr)
        return false;

    addressField.setVisible (false);
    copyButton.setVisible (false);

    // Merged first, then saved, then passed on, so that what API_Adaptor receives already contains
    // the new token.
    sharedData->mergeUserData (reply);
    sharedData->saveUserData();
    API_Adaptor::setUserData (sharedData->getUserData());

    say ("Signed in as " + sharedData->getUserName() + ".");

    if (onSignedIn != nullptr)
        onSignedIn();

    return true;
}

bool SignInPanel::hasCredentials()
{
    if (emailEditor.getText().trim().isNotEmpty() && passwordEditor.getText().isNotEmpty())
        return true;

    passwordEditor.clear();
    say (missingFieldsMessage);
    return false;
}

API_Adaptor::AccountHandler SignInPanel::whenAnswered (const juce::String& refusedFallback)
{
    juce::WeakReference<SignInPanel> weakThis (this);

    return [weakThis, refusedFallback] (const juce::ValueTree& reply)
    {
        if (auto* panel = weakThis.get())
        {
            // The count falls before accept runs: with one request out, isBusy is already false
            // when onSignedIn is called. This relies on the answer coming after the sending method
            // has returned; an earlier one would take the count from 0 to -1.
            --panel->requestsUnderWay;
            panel->updateBusyState();
            panel->accept (reply, refusedFallback);
        }
    };
}

// Must follow the client call, which reads the password from the field that is emptied here. A
// request that did not go out leaves the count and the message as they were.
bool SignInPanel::startWaiting (bool sent, const juce::String& waitingMessage)
{
    // The password went with the request (or nowhere); the field never outlives an attempt.
    passwordEditor.clear();

    if (! sent)
        return false;

    // A count and not a flag, since signInWithCode does not ask isBusy: a code may come in during
    // a password sign-in, giving 2, and the controls return when both answers have brought it to
    // 0.
    ++requestsUnderWay;
    updateBusyState();
    say (waitingMessage);
    return true;
}

void SignInPanel::updateBusyState()
{
    const bool idle = ! isBusy();
    juce::Component* const parts[] { &emailEditor, &passwordEditor, &nameEditor, &signInButton, &signUpButton, &browserButton };

    for (auto* part : parts)
        part->setEnabled (idle);
}

bool SignInPanel::signIn()
{
    // isBusy is asked first, because hasCredentials could replace the waiting message.
    if (isBusy() || ! hasCredentials())
        return false;

    const bool sent = client.logIn (emailEditor.getText().trim(), passwordEditor.getText(),
                                    whenAnswered ("The service refused the sign-in."));
    return startWaiting (sent, signingInMessage);
}

bool SignInPanel::signUp()
{
    if (isBusy() || ! hasCredentials())
        return false;

    const bool sent = client.registerAccount (emailEditor.getText().trim(), nameEditor.getText().trim(), passwordEditor.getText(),
                                              whenAnswered ("The service refused the new account."));
    return startWaiting (sent, signingUpMessage);
}

juce::String SignInPanel::getRedirectAddress() const
{
    if (receiver == nullptr || ! receiver->isListening())
        return {};

    return "http://127.0.0.1:" + juce::String (receiver->getPort()) + "/" + codePath;
}

bool SignInPanel::signInWithBrowser()
{
    // A receiver that still listens is kept, so that a page opened earlier can come back to the
    // port it was given.
    if (receiver == nullptr || ! receiver->isListening())
    {
        juce::WeakReference<SignInPanel> weakThis (this);

        receiver = std::make_unique<CodeReceiver> ([weakThis] (const juce::String& code)
        {
            // The receiver calls this on its own thread; the panel is looked up after the hop to
            // the message thread.
            juce::MessageManager::callAsync ([weakThis, code]
            {
                if (auto* panel = weakThis.get())
                    panel->signInWithCode (code);
            });
        });
    }

    const auto redirect = getRedirectAddress();

    if (redirect.isEmpty())
    {
        say (noListenerMessage);
        return false;
    }

    // withParameter escapes the redirect address, so it stays one query value, and true keeps the
    // query in the text.
    signInPageAddress = API_Adaptor::makeUrl ("signin/").withParameter ("redirect_uri", redirect).toString (true);
    addressField.setVisible (false);
    copyButton.setVisible (false);

    juce::WeakReference<SignInPanel> weakThis (this);
    const auto opened = SystemBrowser::open (signInPageAddress, [weakThis, page = signInPageAddress] (bool cameUp)
    {
        // Only the answer for the page still awaited counts.
        if (auto* panel = weakThis.get())
            if (! cameUp && panel->signInPageAddress == page && ! panel->isBusy())
                panel->showAddressToOpen();
    });

    if (! opened)
    {
        showAddressToOpen();
        return false;
    }

    say (browserMessage);
    return true;
}

void SignInPanel::showAddressToOpen()
{
    addressField.setText (signInPageAddress, false);
    addressField.setVisible (true);
    copyButton.setVisible (true);
    resized();
    say (noBrowserMessage);

    // Selected, so that the copy keys take it at once.
    if (isShowing())
        addressField.grabKeyboardFocus();

    addressField.selectAll();
}

bool SignInPanel::signInWithCode (const juce::String& code)
{
    const auto redirect = getRedirectAddress();
    // Goes out even while another request runs. The redirect address sent along is empty if no
    // receiver listens.
    const bool sent = client.logInWithCode (code, redirect, whenAnswered ("The sign-in page's code was refused. Please try again."));
    return startWaiting (sent, signingInMessage);
}

void SignInPanel::buttonClicked (juce::Button* button)
{
    if (button == &signInButton)
        signIn();
    else if (button == &signUpButton)
        signUp();
    else if (button == &browserButton)
        signInWithBrowser();
}

void SignInPanel::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return in the name field does nothing; in the other two it signs in and does not create an
    // account.
    if (&editor == &passwordEditor || &editor == &emailEditor)
        signIn();
}

void SignInPanel::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::panelColourId));

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (17.0f);
    g.drawText ("Sign in to your account", 10, 6, getWidth() - 20, 24, juce::Justification::centredLeft, true);

    if (message.isNotEmpty())
    {
        g.setFont (13.0f);
        g.drawFittedText (message, getMessageArea(), juce::Justification::topLeft, 3);
    }
}

void SignInPanel::resized()
{
    const int w = getWidth() - 20;
    emailEditor.setBounds (10, 36, w, 24);
    passwordEditor.setBounds (10, 66, w, 24);
    // At width 380, w is 360: the left button covers 10 to 186 and the right one 194 to 370. With
    // an odd w the spare pixel goes to the right one.
    signInButton.setBounds (10, 96, w / 2 - 4, 26);
    browserButton.setBounds (10 + w / 2 + 4, 96, w - w / 2 - 4, 26);
    nameEditor.setBounds (10, 140, w, 24);
    signUpButton.setBounds (10, 170, w / 2 - 4, 26);

    const auto text = getMessageArea();
    addressField.setBounds (10, text.getBottom() + 2, w - 66, 24);
    copyButton.setBounds (addressField.getRight() + 6, addressField.getY(), 60, 24);
}

juce::Rectangle<int> SignInPanel::getMessageArea() const
{
    // Under the sign-up button; with the address to open shown, the message sits above it.
    return { 10, 204, getWidth() - 20, 46 };
}
