#pragma once

#include "Auth.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

/** One request as the endpoints see it: its form fields (query, url-encoded body or the text
    parts of a multipart body, alike), its uploaded files, who sent it and how to answer. */
class Call
{
public:
    Call (const httplib::Request&, httplib::Response&, const Auth&, const std::string& publicAddress);

    //==============================================================================
    /** A text field ("" when absent). */
    std::string field (const std::string& name) const;
    bool has (const std::string& name) const;
    /** An integer field; fallback when absent, empty or not a whole number. */
    int64_t integer (const std::string& name, int64_t fallback) const;
    double number (const std::string& name, double fallback) const;

    /** An uploaded file part (a multipart part with a file name); nothing when absent. */
    const httplib::MultipartFormData* file (const std::string& name) const;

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
    bool errorsWithBothKeys = false;

    const httplib::Request& request;
    httplib::Response& response;

    static constexpr const char* signInMessage = "Please sign in.";
    static constexpr const char* expiredMessage = "Your sign-in has expired. Please sign in again.";
    static constexpr const char* otherUserMessage = "This request names another account than the one signed in.";

private:
    std::string identityMismatch() const;

    Auth::Identity who;
    std::string base;
};
