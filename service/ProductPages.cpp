/*
 * Builds the product pages as complete HTML strings, without state and without asking the store:
 * the caller passes the versions in. Each render function assembles its body and hands it to
 * page(), which adds the head and the style. reduceName() makes the links of the list, so whoever
 * opens such a link must compare names reduced the same way.
 */
#include "ProductPages.h"
#include "SignInPage.h"

#include <cctype>

namespace
{
    const char* style =
        "body{font-family:sans-serif;background:#1d1f24;color:#e8e8e8;display:flex;justify-content:center;margin-top:8vh}"
        "main{width:30em}h1{font-size:1.4em}a{color:#d9a400}li{margin:.4em 0}"
        ".download{display:inline-block;padding:.6em 1em;border-radius:4px;background:#d9a400;color:#111;font-weight:bold;text-decoration:none}";

    // Escapes the title but inserts body as it is: callers must escape the texts they put into it.
    std::string page (const std::string& title, const std::string& body)
    {
        return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + SignInPage::escape (title)
             + "</title><style>" + style + "</style></head><body><main>" + body + "</main></body></html>";
    }

    // Matches at the start only, so an empty download or one such as "javascript:..." gets no
    // link.
    bool isWebAddress (const std::string& address)
    {
        return address.rfind ("http://", 0) == 0 || address.rfind ("https://", 0) == 0;
    }
}

std::string ProductPages::reduceName (const std::string& product)
{
    std::string reduced;

    // The cast is needed because isalnum is undefined for the negative values a signed char has
    // for bytes above 127.
    for (auto c : product)
        if (std::isalnum ((unsigned char) c) || c == '_')
            reduced += c;

    return reduced;
}

std::string ProductPages::renderIndex (const std::vector<Store::Version>& versions)
{
    std::string body = "<h1>Products</h1>";

    if (versions.empty())
        body += "<p>No product is announced yet.</p>";
    else
    {
        body += "<ul>";

        for (auto& v : versions)
            body += "<li><a href=\"" + SignInPage::escape (reduceName (v.product)) + "\">" + SignInPage::escape (v.product)
                  + "</a> " + SignInPage::escape (v.version) + "</li>";

        body += "</ul>";
    }

    return page ("Products", body);
}

std::string ProductPages::renderProduct (const Store::Version& v)
{
    std::string body = "<h1>" + SignInPage::escape (v.product) + "</h1>"
                       "<p>The current version is <strong>" + SignInPage::escape (v.version) + "</strong>.</p>";

    if (isWebAddress (v.download))
        body += "<p><a class=\"download\" href=\"" + SignInPage::escape (v.download) + "\">Download "
              + SignInPage::escape (v.product) + " " + SignInPage::escape (v.version) + "</a></p>";
    else
        body += "<p>No installer is offered here for this version. A program that shows this version on its update page "
                "is up to date.</p>";

    // From "/products/MySynth2" this leads to "/products/"; from an address with a closing slash
    // it would lead back to the same product.
    body += "<p><a href=\"./\">All products</a></p>";
    return page (v.product, body);
}

std::string ProductPages::renderUnknown (const std::string& name)
{
    return page ("No such product", "<h1>No such product</h1><p>There is no product called \"" + SignInPage::escape (name)
                                       + "\".</p><p><a href=\"./\">All products</a></p>");
}
