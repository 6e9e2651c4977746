/*
 * Wraps one request and its response for an endpoint: the constructor settles who is asking and
 * the base address for links, the getters turn form fields into text or numbers, and the reply
 * methods fill in the response. A number that cannot be read yields the caller's fallback, not an
 * error. The identity checks answer the request themselves when they fail, so an endpoint that
 * gets false from one has to return without replying again.
 */
#include "Call.h"

#include "Text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
    // Accepts what a host and port need, such as "localhost:8080" or "[::1]:8080". The Host header
    // is the client's own text and becomes part of the links in replies, so a slash, quote or
    // space rules it out.
    bool isHostText (const std::string& host)
    {
        if (host.empty() || host.size() > 255)
            return false;

        // isalnum is undefined for negative values, which bytes above 127 are where char is
        // signed, hence the cast.
        for (auto c : host)
            if (! (std::isalnum ((unsigned char) c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
                return false;

        return true;
    }
}

Call::Call (HttpServer::Request& req, HttpServer::Response& res, const Auth& auth, const std::string& publicAddress)
    : request (req), response (res)
{
    who = auth.identify (req.header ("authorization"));

    // A configured address is used as it stands; link() appends the media path directly, so it has
    // to end in a slash.
    if (! publicAddress.empty())
        base = publicAddress;
    else
    {
        auto host = req.header ("host");
        base = "http://" + (isHostText (host) ? host : std::string ("127.0.0.1")) + "/";
    }
}

std::string Call::field (const std::string& name) const
{
    auto* value = request.field (name);
    return value != nullptr ? *value : std::string();
}

bool Call::has (const std::string& name) const
{
    return request.field (name) != nullptr;
}

int64_t Call::integer (const std::string& name, int64_t fallback) const
{
    auto text = field (name);

    // strtoll skips leading spaces but stops at trailing ones, which would fail the end check
    // below.
    while (! text.empty() && std::isspace ((unsigned char) text.back()))
        text.pop_back();

    // The largest int64_t has 19 digits. 9999999999999999999 also has 19 and passes here, but
    // overflows and is caught by errno.
    if (text.empty() || text.size() > 19)
        return fallback;

    char* end = nullptr;
    errno = 0;
    auto value = std::strtoll (text.c_str(), &end, 10);

    if (errno != 0 || end == text.c_str() || *end != '\0')
        return fallback;

    return value;
}

double Call::number (const std::string& name, double fallback) const
{
    auto text = field (name);

    if (text.empty() || text.size() > 40)
        return fallback;

    char* end = nullptr;
    auto value = std::strtod (text.c_str(), &end);

    // strtod also reads "inf" and "nan", and turns 1e999 into infinity; isfinite sends these to
    // the fallback.
    if (end == text.c_str() || *end != '\0' || ! std::isfinite (value))
        return fallback;

    return value;
}

const HttpServer::UploadedFile* Call::file (const std::string& name) const
{
    auto found = request.files.find (name);
    return found != request.files.end() ? &found->second : nullptr;
}

// Gives the name of the first field that contradicts the signed-in user, or "" when none does.
// Absent and empty fields contradict nothing.
std::string Call::identityMismatch() const
{
    if (! who.user)
        return {};

    for (auto* key : { "email", "user_email" })
    {
        auto value = field (key);

        if (! value.empty() && Text::foldCase (value) != Text::foldCase (who.user->email))
            return key;
    }

    auto id = field ("user_id");

    // Text that is no number reads as -2, so "abc" counts as a mismatch for a user with an
    // ordinary id.
    if (! id.empty() && integer ("user_id", -2) != who.user->id)
        return "user_id";

    return {};
}

bool Call::requireUser()
{
    switch (who.state)
    {
        case Auth::TokenState::valid:     break;
        case Auth::TokenState::expired:   fail (401, expiredMessage); return false;
        case Auth::TokenState::missing:
        case Auth::TokenState::unknown:   fail (401, signInMessage); return false;
    }

    return checkIdentityFields();
}

bool Call::checkIdentityFields()
{
    if (identityMismatch().empty())
        return true;

    fail (403, otherUserMessage);
    return false;
}

void Call::reply (const Json& body, int status)
{
    response.status = status;
    response.contentType = "application/json";
    // Compact output, with invalid UTF-8 replaced; the library's default would throw on it.
    response.body = body.dump (-1, ' ', false, Json::error_handler_t::replace);
}

void Call::replyHtml (int status, const std::string& html)
{
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = html;
    response.setHeader ("Cache-Control", "no-store");
    response.setHeader ("X-Frame-Options", "DENY");
    response.setHeader ("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'");
}

void Call::replyWithFile (const std::string& path, const std::string& contentType)
{
    response.status = 200;
    response.contentType = contentType;
    // Only the path is noted here; the file is not opened.
    response.filePath = path;
}

void Call::failForNow (const std::string& message, int64_t retryAfterSeconds, int status)
{
    Json body { { "error_message", message }, { "retry_after", retryAfterSeconds } };

    if (errorsWithBothKeys)
        body["errorMessage"] = message;

    response.setHeader ("Retry-After", std::to_string (retryAfterSeconds));
    reply (body, status);
}

void Call::fail (int status, const std::string& message)
{
    Json body { { "error_message", message } };

    if (errorsWithBothKeys)
        body["errorMessage"] = message;

    reply (body, status);
}
