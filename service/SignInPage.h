#pragma once

#include <string>

/** The service's own sign-in page: a plain HTML form for signing in (or creating an account)
    whose answer sends the browser back to the program with a single-use code. */
class SignInPage
{
public:
    /** The page for a redirect address, with an optional message (a failed attempt), the e-mail
        address to fill in and the token its forms carry back. */
    static std::string render (const std::string& redirectUri, const std::string& message, const std::string& email,
                               const std::string& formToken);

    /** A page that only says what went wrong (no form). */
    static std::string renderProblem (const std::string& message);

    /** Codes go only to the program on this machine: an http address of 127.0.0.1, localhost
        or [::1], with any valid port (1 to 65535) and path, without a fragment. */
    static bool isAcceptableRedirect (const std::string& uri);

    /** The redirect address with "code=<code>" added to its query. */
    static std::string withCode (const std::string& redirectUri, const std::string& code);

    static std::string escape (const std::string& text);
};
