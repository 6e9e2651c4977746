#pragma once

#include "Auth.h"
#include "HttpServer.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

/** One request as the endpoints see it: its form fields (query, url-encoded body or the text
    parts of a multipart body, alike), its uploaded files, who sent it and how to answer. */
class Call
{
public:
    Call (HttpServer::Request&, HttpServer::Response&, const Auth&, const std::string& publicAddress);

    //==============================================================================
    /** A text field ("" when absent). */
    std::string field (const std::string& name) const;
    bool has (const std::string& name) const;
    /** An integer field; fallback when absent, empty or not a whole number. */
    int64_t integer (const std::string& name, int64_t fallback) const;
    double number (const std::string& name, double fallback) const;

    /** An uploaded file part (a multipart part with a file name); nothing when absent. */
    const HttpServer::UploadedFile* file (const std::string& name) const;

    /** The address the request came from (IPv6: its /64 network). */
    const std::string& address() const noexcept { return request.address; }

    //==============================================================================
    const Auth::Identity& identity() const noexcept { return who; }
    int64_t viewerId() const noexcept { return who.userId(); }

    /** For endpoints that act for a user: answers 401 (no, wrong or expired token) or 403 (an
        identity field names someone else) and returns false, else true. */
    bool requireUser();

    /** For endpoints anyone may call: answers 403 and returns false when a valid token comes
        with identity fields that name someone else. */
    bool checkIdentityFields();

    /** "http://host:port/" as the client reached the service, for the links in replies. */
    const std::string& baseAddress() const noexcept { return base; }
    std::string link (const std::string& mediaPath) const { return mediaPath.empty() ? std::string() : base + mediaPath; }

    //==============================================================================
    void reply (const Json& body, int status = 200);
    /** An error: {"error_message": message}, plus "errorMessage" for the endpoint whose client
        reads that key (the profile-image upload sets errorsWithBothKeys). */
    void fail (int status, const std::string& message);
    /** 429 (or another status) with the seconds to wait, as "Retry-After" and "retry_after". */
    void failForNow (const std::string& message, int64_t retryAfterSeconds, int status = 429);
    bool errorsWithBothKeys = false;

    /** One of the service's own HTML pages: never kept, framed or running anything (its own
        inline styles aside). */
    void replyHtml (int status, const std::string& html);

    /** Sends a stored file as the reply. */
    void replyWithFile (const std::string& path, const std::string& contentType);

    /** The rest of the answer hashes a password: it runs on the service's hashing threads, so
        that sign-ins never hold the threads that answer everything else. */
    void thenHash (std::function<void (Call&)> rest) { pending = std::move (rest); }
    std::function<void (Call&)> pending;

    HttpServer::Request& request;
    HttpServer::Response& response;

    static constexpr const char* signInMessage = "Please sign in.";
    static constexpr const char* expiredMessage = "Your sign-in has expired. Please sign in again.";
    static constexpr const char* otherUserMessage = "This request names another account than the one signed in.";

private:
    std::string identityMismatch() const;

    Auth::Identity who;
    std::string base;
};
