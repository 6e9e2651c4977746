// The requests of API_Adaptor about the user's account, and the reports the program sends about
// itself: the crash log, the usage session and the error e-mail.

#include "content/API_Adaptor.h"
#include "content/JsonToJuceReader.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"

namespace
{
    // Each report goes out at most once per process, however many adaptors there are.
    std::atomic<bool> crashReportSent { false };
    std::atomic<bool> usageSessionStarted { false };

    // Time-outs in milliseconds. Registration and the two sign-ins use the same constant in their
    // waiting and background forms, so a change here affects both.
    constexpr int registerTimeoutMs = 6000;
    constexpr int logInTimeoutMs = 8000;
    constexpr int userInfoTimeoutMs = 6000;
    constexpr int userInfoByIdTimeoutMs = 5000;
    constexpr int setUserInfoTimeoutMs = 3000;
    constexpr int profileImageTimeoutMs = 10000;
    constexpr int crashLogTimeoutMs = 4000;
    constexpr int errorEmailTimeoutMs = 5000;

    // The suffix gives the word size of the operating system, not of this process: a 32-bit build
    // on a 64-bit system still reports " (64)".
    juce::String getSystemDescription()
    {
        return juce::SystemStats::getOperatingSystemName()
                 + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
    }

    juce::String getRegionDescription()
    {
        return juce::SystemStats::getUserRegion() + " " + juce::SystemStats::getDisplayLanguage();
    }
}

//==============================================================================
namespace
{
    // The waiting and the background registration both build their request here, so they can't
    // drift apart in the fields they send. Values are passed unescaped, as juce::URL does the
    // escaping itself.
    juce::URL registerUrl (const juce::String& email, const juce::String& userName, const juce::String& password)
    {
        return API_Adaptor::makeUrl ("customer/register/")
                   .withParameter ("email", email)
                   .withParameter ("password", password)
                   .withParameter ("user_name", userName);
    }

    // The fields are part of what sendInBackground compares: repeating the same e-mail and
    // password while the first attempt is under way is refused, whereas a corrected password makes
    // a different request and goes out.
    juce::URL logInUrl (const juce::String& email, const juce::String& password)
    {
        return API_Adaptor::makeUrl ("customer/login/")
                   .withParameter ("email", email)
                   .withParameter ("password", password);
    }

    juce::URL codeLogInUrl (const juce::String& code, const juce::String& redirectAddress)
    {
        return API_Adaptor::makeUrl ("customer/google_login/")
                   .withParameter ("code", code)
                   .withParameter ("redirect_uri", redirectAddress);
    }
}

// Blocks the calling thread until the reply is read or the time-out ends the wait. The final false
// means that a thread's exit signal doesn't cut the request short.
juce::ValueTree API_Adaptor::registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password)
{
    return convertReply (sendSynchronous (registerUrl (email, userName, password), registerTimeoutMs, false), "response");
}

juce::ValueTree API_Adaptor::logIn (const juce::String& email, const juce::String& password)
{
    return convertReply (sendSynchronous (logInUrl (email, password), logInTimeoutMs, false), "response");
}

// The root type here is "tree", not "response" as for the other two; the background form below
// uses the same type, so a caller can treat both results alike.
juce::ValueTree API_Adaptor::logInWithCode (const juce::String& code, const juce::String& redirectAddress)
{
    return convertReply (sendSynchronous (codeLogInUrl (code, redirectAddress), logInTimeoutMs, false), "tree");
}

// The handler is copied into the lambda because it runs after this function has returned. It is
// called without a check, so it must not be empty. It also runs when the service could not be
// reached, with the tree converted from an empty text.
bool API_Adaptor::registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password, AccountHandler onReply)
{
    return sendInBackground (registerUrl (email, userName, password), registerTimeoutMs, false,
                             [onReply] (const juce::String& text) { onReply (convertReply (text, "response")); });
}

bool API_Adaptor::logIn (const juce::String& email, const juce::String& password, AccountHandler onReply)
{
    return sendInBackground (logInUrl (email, password), logInTimeoutMs, false,
                             [onReply] (const juce::String& text) { onReply (convertReply (text, "response")); });
}

bool API_Adaptor::logInWithCode (const juce::String& code, const juce::String& redirectAddress, AccountHandler onReply)
{
    return sendInBackground (codeLogInUrl (code, redirectAddress), logInTimeoutMs, false,
                             [onReply] (const juce::String& text) { onReply (convertReply (text, "tree")); });
}

// Only the waiting form returns the record. The queued one goes out as kind 1, so its answer has
// to be picked up from the stored replies.
juce::ValueTree API_Adaptor::getUserInfo (const juce::String& email, bool wait)
{
    const auto url = makeUrl ("registration/get_user_info/").withParameter ("user_email", email);

    if (wait)
        return convertReply (sendSynchronous (url, userInfoTimeoutMs, false), "userData");

    addRequest (url, 1, {});
    return {};
}

juce::ValueTree API_Adaptor::getUserInfoById (int userId, bool wait)
{
    // getUserId() gives -1 when nobody is signed in, so its result can be passed here unchecked.
    if (userId <= 0)
        return {};

    const auto url = makeUrl ("registration/get_user_info/").withParameter ("user_id", juce::String (userId));

    if (wait)
        return convertReply (sendSynchronous (url, userInfoByIdTimeoutMs, false), "userData");

    addRequest (url, 1, {});
    return {};
}

void API_Adaptor::setUserInfo (const juce::ValueTree& changes)
{
    // The account is named by the signed-in user's e-mail, not by the given tree. The request goes
    // out even if no property passes the filter below.
    auto url = makeUrl ("registration/set_user_info/").withParameter ("user_email", getUserEmail());

    for (int i = 0; i < changes.getNumProperties(); ++i)
    {
        const auto name = changes.getPropertyName (i);
        // The filter looks at the text form: a number 0 becomes "0" and is sent, while an empty
        // string is skipped, so a field can't be cleared this way.
        const auto value = changes.getProperty (name).toString();

        // The sign-in token identifies the request in its header; it is no account field.
        if (value.isEmpty() || name.toString() == "token")
            continue;

        // withParameter returns a new URL and leaves the old one unchanged, hence the assignment
        // back.
        url = url.withParameter (name.toString(), value);
    }

    sendSynchronous (url, setUserInfoTimeoutMs, false);
}

void API_Adaptor::uploadProfileImage (const juce::File& image)
{
    // "none" stands in only when the property is absent, which includes an invalid user data tree;
    // an e-mail that is present but empty is sent as it is.
    const auto userData = getUserData();
    const auto email = userData.hasProperty ("email") ? userData.getProperty ("email").toString() : juce::String ("none");

    const auto url = makeUrl ("registration/upload_profile_image/")
                         .withFileToUpload ("profile_image", image, "image/jpeg")
                         .withParameter ("user_email", email);

    const auto text = sendSynchronous (url, profileImageTimeoutMs, false);
    juce::ValueTree reply ("response");
    JsonToJuceReader reader;

    // No answer and an answer that can't be parsed both fall through to the connection error at
    // the end. A parsed reply counts as success unless it has "errorMessage".
    if (text.isNotEmpty() && reader.parse (text, reply))
    {
        if (reply.hasProperty ("errorMessage"))
        {
            const auto message = reply.getProperty ("errorMessage").toString();
            UserNotice::show (message);
            // A second blocking request on the same thread: its 5000 ms time-out comes on top of
            // the upload's 10000 ms.
            sendErrorEmail ("ERROR", "connection error " + message);
        }
        else
        {
            UserNotice::show ("Profile Updated");
        }

        return;
    }

    UserNotice::show ("connection error");
    sendErrorEmail ("ERROR", "connection error trying to upload preset");
}

//==============================================================================
void API_Adaptor::sendCrashLog()
{
    // exchange returns the previous value, so exactly one caller sees false and goes on, even if
    // adaptors are made on several threads at once.
    if (crashReportSent.exchange (true))
        return;

    // Read now rather than in the callback, so the report names the user known at the time of the
    // call.
    const auto userData = getUserData();
    const auto email = userData.hasProperty ("email") ? userData.getProperty ("email").toString()
                                                      : juce::String (MySharedData::placeholderEmail);

    const auto url = makeUrl ("crashlogs/report_crash/")
                         .withParameter ("product_name", "API")
                         .withParameter ("version", "1")
                         .withParameter ("OS", getSystemDescription())
                         .withParameter ("user_email", email);

    // Adaptors are made while the program starts; the upload waits for the message loop, and an
    // adaptor gone by then leaves the log for the next start.
    juce::WeakReference<API_Adaptor> weakThis (this);

    // The lambda holds its own copy of the URL and a weak reference, never a bare this. The upload
    // inside is synchronous, so the message thread waits for it.
    juce::MessageManager::callAsync ([weakThis, url]
    {
        auto* adaptor = weakThis.get();

        if (adaptor == nullptr)
            return;

        const auto log = DataRoot::getCrashLogFile();
        adaptor->sendSynchronous (url.withFileToUpload ("crash_file", log, "text/plain"), crashLogTimeoutMs, false);
        log.deleteFile();
    });
}

// The version is sent with two decimals: 1.5 goes out as "1.50". The request is only queued, so
// program start doesn't wait for the service.
void API_Adaptor::startSession (const juce::String& productName, float version)
{
    // Marked before sending, so a failed request is not repeated.
    if (usageSessionStarted.exchange (true))
        return;

    const auto url = makeUrl ("usage/start_session/")
                         .withParameter ("user_email", getUserEmail())
                         .withParameter ("product_name", productName)
                         .withParameter ("version", juce::String (version, 2))
                         .withParameter ("OS", getSystemDescription())
                         .withParameter ("region", getRegionDescription());
    addRequest (url, 1, {});
}

// Blocks the caller, so it costs up to its time-out when the service is slow. The reply is
// dropped, which also means that a failed report doesn't trigger another one.
void API_Adaptor::sendErrorEmail (const juce::String& subject, const juce::String& message)
{
    sendSynchronous (makeUrl ("send_error_email/")
                         .withParameter ("subject", subject)
                         .withParameter ("message", message),
                     errorEmailTimeoutMs, false);
}
