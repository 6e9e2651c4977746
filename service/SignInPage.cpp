/*
 * Builds the sign-in page as HTML text, decides which redirect addresses may receive a code, and
 * appends the code to one of them. render() and renderProblem() both pass the outside text they
 * show through escape() and wrap the result with page(). The functions keep no state and do not
 * call each other across these two jobs. withCode() checks nothing itself, so
 * isAcceptableRedirect() has to have approved the address beforehand.
 */
#include "SignInPage.h"

namespace
{
    const char* style =
        "body{font-family:sans-serif;background:#1d1f24;color:#e8e8e8;display:flex;justify-content:center;margin-top:8vh}"
        "main{width:22em}h1{font-size:1.4em}form{display:flex;flex-direction:column;gap:.5em;margin-bottom:2em}"
        "input{padding:.5em;border-radius:4px;border:1px solid #555;background:#2a2d33;color:#eee}"
        "button{padding:.6em;border:0;border-radius:4px;background:#d9a400;color:#111;font-weight:bold;cursor:pointer}"
        ".message{background:#5a2a2a;padding:.6em;border-radius:4px}details{margin-top:1em}";

    std::string page (const std::string& body)
    {
        // The first literal is wrapped in a std::string because two plain character pointers
        // cannot be joined with +. The body goes in as it is, so callers must have escaped any
        // outside text in it.
        return std::string ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                            "<title>Groove Lathe sign-in</title><style>") + style + "</style></head><body><main>"
             + body + "</main></body></html>";
    }
}

std::string SignInPage::escape (const std::string& text)
{
    std::string out;

    for (auto c : text)
    {
        // One pass over the input, so the ampersands that the replacements add are not escaped
        // again. Both kinds of quotes are replaced, which lets the result stand inside a quoted
        // attribute as well as in text.
        switch (c)
        {
            case '&':  out += "&amp;"; break;
            case '<':  out += "&lt;"; break;
            case '>':  out += "&gt;"; break;
            case '"':  out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:   out += c; break;
        }
    }

    return out;
}

std::string SignInPage::render (const std::string& redirectUri, const std::string& message, const std::string& email,
                                const std::string& formToken)
{
    // Escaped once and used in both forms: the two post to the same address and differ by their
    // hidden action value.
    auto uri = escape (redirectUri);
    auto token = "<input type=\"hidden\" name=\"form_token\" value=\"" + escape (formToken) + "\">";
    std::string body = "<h1>Sign in to Groove Lathe</h1>";

    if (! message.empty())
        body += "<p class=\"message\">" + escape (message) + "</p>";

    body += "<form method=\"post\" action=\"/signin/\">"
            "<input type=\"hidden\" name=\"redirect_uri\" value=\"" + uri + "\">"
            "<input type=\"hidden\" name=\"action\" value=\"signin\">" + token +
            "<label>E-mail <input type=\"email\" name=\"email\" required value=\"" + escape (email) + "\"></label>"
            "<label>Password <input type=\"password\" name=\"password\" required></label>"
            "<button type=\"submit\">Sign in</button></form>"
            "<details><summary>New here? Create an account</summary>"
            "<form method=\"post\" action=\"/signin/\">"
            "<input type=\"hidden\" name=\"redirect_uri\" value=\"" + uri + "\">"
            "<input type=\"hidden\" name=\"action\" value=\"register\">" + token +
            "<label>Name <input type=\"text\" name=\"user_name\" maxlength=\"100\"></label>"
            "<label>E-mail <input type=\"email\" name=\"email\" required></label>"
            "<label>Password (at least 8 characters) <input type=\"password\" name=\"password\" minlength=\"8\" required></label>"
            "<button type=\"submit\">Create account</button></form></details>";

    return page (body);
}

std::string SignInPage::renderProblem (const std::string& message)
{
    return page ("<h1>Groove Lathe sign-in</h1><p class=\"message\">" + escape (message) + "</p>");
}

bool SignInPage::isAcceptableRedirect (const std::string& uri)
{
    if (uri.size() > 2000)
        return false;

    for (auto c : uri)
        if ((unsigned char) c <= ' ' || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\' || (unsigned char) c >= 0x7f)
            return false;

    for (const std::string host : { "http://127.0.0.1", "http://localhost", "http://[::1]" })
    {
        if (uri.compare (0, host.size(), host) != 0)
            continue;

        auto rest = uri.substr (host.size());

        if (rest.empty() || rest[0] == '/' || rest[0] == '?')
            return true;

        if (rest[0] != ':')
            return false;

        // Reads at most five digits, so the number stays below 100000. With ":5000/cb" i stops at
        // 5 on the slash and port is 5000. ":" fails as i is still 1, ":0" and ":65536" fail the
        // range, and a sixth digit fails the last test.
        size_t i = 1;
        long port = 0;

        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i <= 5)
            port = port * 10 + (rest[i++] - '0');

        return i > 1 && port >= 1 && port <= 65535 && (i == rest.size() || rest[i] == '/' || rest[i] == '?');
    }

    return false;
}

std::string SignInPage::withCode (const std::string& redirectUri, const std::string& code)
{
    // Turns "/cb" into "/cb?code=abc" and "/cb?s=1" into "/cb?s=1&code=abc". The code is not
    // percent-encoded, so it must hold no character with a meaning in a query.
    return redirectUri + (redirectUri.find ('?') == std::string::npos ? "?" : "&") + "code=" + code;
}
