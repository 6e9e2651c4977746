#include "Routes.h"

#include "FileChecks.h"
#include "SignInPage.h"

#include <cctype>

namespace
{
    std::string trimmed (std::string s)
    {
        while (! s.empty() && std::isspace ((unsigned char) s.back()))
            s.pop_back();

        size_t start = 0;

        while (start < s.size() && std::isspace ((unsigned char) s[start]))
            ++start;

        return s.substr (start);
    }

    bool isEmailAddress (const std::string& email)
    {
        if (email.size() < 3 || email.size() > 254)
            return false;

        auto at = email.find ('@');

        if (at == std::string::npos || at == 0 || at == email.size() - 1 || email.find ('@', at + 1) != std::string::npos)
            return false;

        for (auto c : email)
            if ((unsigned char) c <= ' ' || (unsigned char) c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\\')
                return false;

        return true;
    }

    /** Why an account cannot be made with these, or "" when it can. */
    std::string checkNewAccount (const std::string& email, const std::string& password, const std::string& userName)
    {
        if (! isEmailAddress (email))
            return "Give a valid e-mail address.";

        if (password.size() < 8)
            return "The password needs at least 8 characters.";

        if (password.size() > 1024)
            return "The password is too long.";

        if (userName.size() > 100)
            return "The name is too long (at most 100 characters).";

        return {};
    }

    std::string defaultUserName (const std::string& email, const std::string& userName)
    {
        auto name = trimmed (userName);
        return name.empty() ? email.substr (0, email.find ('@')) : name;
    }

    void replyPage (Call& call, int status, const std::string& html)
    {
        call.response.status = status;
        call.response.set_header ("Cache-Control", "no-store");
        call.response.set_content (html, "text/html; charset=utf-8");
    }
}

//==============================================================================
void Routes::replyWithUserAndToken (Call& call, const Store::User& user)
{
    auto record = catalogue.userRecord (user, call);
    record["token"] = auth.issueToken (user.id);
    record["token_lifetime"] = auth.getTokenLifetime();
    call.reply (record);
}

void Routes::registerAccount (Call& call)
{
    auto email = trimmed (call.field ("email"));
    auto password = call.field ("password");
    auto userName = call.field ("user_name");
    auto problem = checkNewAccount (email, password, userName);

    if (! problem.empty())
        return call.fail (400, problem);

    auto user = store.addUser (email, defaultUserName (email, userName), auth.hashPassword (password), options.startingBalance);

    if (! user)
        return call.fail (409, "An account with this e-mail address exists already.");

    replyWithUserAndToken (call, *user);
}

void Routes::logIn (Call& call)
{
    auto email = trimmed (call.field ("email"));
    auto password = call.field ("password");

    if (email.empty() || password.empty())
        return call.fail (400, "Give your e-mail address and password.");

    auto user = email.size() <= 254 ? store.findUserByEmail (email) : std::nullopt;

    if (! user)
    {
        auth.verifyNothing (password);
        return call.fail (401, "Wrong e-mail address or password.");
    }

    if (! auth.verifyPassword (user->passwordHash, password))
        return call.fail (401, "Wrong e-mail address or password.");

    replyWithUserAndToken (call, *user);
}

void Routes::logInWithCode (Call& call)
{
    auto code = call.field ("code");
    auto redirect = call.field ("redirect_uri");

    if (code.empty() || redirect.empty())
        return call.fail (400, "Give the sign-in \"code\" and its \"redirect_uri\".");

    auto userId = auth.redeemCode (code, redirect);
    auto user = userId ? store.findUserById (*userId) : std::nullopt;

    if (! user)
        return call.fail (401, "The sign-in code is not valid, was used already or has expired. Please sign in again.");

    replyWithUserAndToken (call, *user);
}

void Routes::getInfo (Call& call)
{
    if (call.requireUser())
        call.reply (catalogue.userRecord (*call.identity().user, call));
}

void Routes::getUserInfo (Call& call)
{
    if (call.requireUser())
        call.reply (catalogue.userRecord (*call.identity().user, call));
}

void Routes::getPurchases (Call& call)
{
    if (! call.requireUser())
        return;

    auto list = Json::array();

    for (auto& p : store.getPurchases (call.viewerId()))
        list.push_back (Json { { "kind", p.kind }, { "id", p.itemId }, { "name", p.name }, { "price", p.price }, { "time", p.time } });

    call.reply (Json { { "balance", call.identity().user->balance }, { "purchases", list } });
}

void Routes::setUserInfo (Call& call)
{
    if (! call.requireUser() || ! checkLength (call, "name", 100) || ! checkLength (call, "user_name", 100)
        || ! checkLength (call, "headline", 500) || ! checkLength (call, "url", 1000))
        return;

    std::optional<std::string> name, headline, url;

    for (auto* key : { "name", "user_name" })
        if (! trimmed (call.field (key)).empty())
            name = trimmed (call.field (key));

    if (call.has ("headline")) headline = call.field ("headline");
    if (call.has ("url"))      url = call.field ("url");

    store.updateUserInfo (call.viewerId(), name, headline, url);
    call.reply (catalogue.userRecord (*store.findUserById (call.viewerId()), call));
}

void Routes::getProfileImage (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    auto id = call.integer ("user_id", call.integer ("id", 0));

    // Without an id: the signed-in user's own picture.
    if (id <= 0 && call.identity().user)
        id = call.viewerId();

    auto user = id > 0 ? store.findUserById (id) : std::nullopt;

    if (! user)
        return call.fail (404, "No such user.");

    call.reply (Json { { "id", user->id }, { "profile_image", call.link (user->profileImage) } });
}

void Routes::uploadProfileImage (Call& call)
{
    call.errorsWithBothKeys = true;

    if (! call.requireUser())
        return;

    auto* part = call.file ("profile_image");

    if (part == nullptr)
        return call.fail (400, "Attach the picture as \"profile_image\".");

    if (! checkSize (call, *part, maxImageBytes, "picture"))
        return;

    auto kind = FileChecks::imageKind (part->content);

    if (kind == FileChecks::Image::none)
        return call.fail (415, "The picture is not a PNG or JPEG image.");

    auto& user = *call.identity().user;
    auto path = catalogue.addMedia (part->content, "profiles", "user-" + std::to_string (user.id) + FileChecks::extensionOf (kind),
                                    FileChecks::contentTypeOf (kind));
    store.setProfileImage (user.id, path);
    call.reply (catalogue.userRecord (*store.findUserById (user.id), call));
}

//==============================================================================
void Routes::showSignInPage (Call& call)
{
    auto redirect = call.field ("redirect_uri");

    if (! SignInPage::isAcceptableRedirect (redirect))
        return replyPage (call, 400, SignInPage::renderProblem ("This sign-in link is not valid: it must come from the Groove Lathe program on this computer."));

    replyPage (call, 200, SignInPage::render (redirect, {}, {}));
}

void Routes::signInFromPage (Call& call)
{
    auto redirect = call.field ("redirect_uri");

    if (! SignInPage::isAcceptableRedirect (redirect))
        return replyPage (call, 400, SignInPage::renderProblem ("This sign-in link is not valid: it must come from the Groove Lathe program on this computer."));

    auto email = trimmed (call.field ("email"));
    auto password = call.field ("password");
    std::optional<Store::User> user;

    if (call.field ("action") == "register")
    {
        auto userName = call.field ("user_name");
        auto problem = checkNewAccount (email, password, userName);

        if (! problem.empty())
            return replyPage (call, 400, SignInPage::render (redirect, problem, email));

        user = store.addUser (email, defaultUserName (email, userName), auth.hashPassword (password), options.startingBalance);

        if (! user)
            return replyPage (call, 409, SignInPage::render (redirect, "An account with this e-mail address exists already.", email));
    }
    else
    {
        user = ! email.empty() && email.size() <= 254 ? store.findUserByEmail (email) : std::nullopt;

        if (! user)
            auth.verifyNothing (password);

        if (! user || ! auth.verifyPassword (user->passwordHash, password))
            return replyPage (call, 401, SignInPage::render (redirect, "Wrong e-mail address or password.", email));
    }

    call.response.set_header ("Cache-Control", "no-store");
    call.response.set_redirect (SignInPage::withCode (redirect, auth.issueCode (user->id, redirect)), 302);
}
