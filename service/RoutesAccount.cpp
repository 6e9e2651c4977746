/*
 * Turns form fields into accounts, tokens and profile changes, and runs the browser's sign-in
 * page. The sign-in handlers do the cheap checks first (text, lengths, failure waits, disk room,
 * quotas) and hand the slow password hash to Call::thenHash, whose callback gets a Call again and
 * answers it. A client gets its token straight from registerAccount or logIn, or in two steps:
 * signInFromPage redirects with a code, which logInWithCode trades for a token. Both ways count in
 * the same throttle, while formKey ties the page's forms to a cookie.
 */
#include "Routes.h"

#include "FileChecks.h"
#include "SignInPage.h"
#include "Text.h"

#include <cctype>

namespace
{
    // The end is cut first, so a text of blanks alone is already empty when the front is looked
    // at. The casts matter: std::isspace is undefined for a negative char, which a UTF-8 byte
    // above 0x7f can be.
    std::string trimmed (std::string s)
    {
        while (! s.empty() && std::isspace ((unsigned char) s.back()))
            s.pop_back();

        size_t start = 0;

        while (start < s.size() && std::isspace ((unsigned char) s[start]))
            ++start;

        return s.substr (start);
    }

    // Checks the form, not whether the address exists: 3 to 254 bytes, exactly one '@' with
    // something on both sides, and no blanks, control characters, angle brackets, double quotes or
    // backslashes. "a@b" passes with at = 1; "a@b@c" fails on the second find. Bytes above 0x7f
    // pass.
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

        // size() counts bytes, so a letter of two UTF-8 bytes counts twice, here and in the name's
        // limit below.
        if (password.size() < 8)
            return "The password needs at least 8 characters.";

        // The upper bound keeps one request from making the hash work through a very long text.
        if (password.size() > 1024)
            return "The password is too long.";

        if (userName.size() > 100)
            return "The name is too long (at most 100 characters).";

        return {};
    }

    std::string defaultUserName (const std::string& email, const std::string& userName)
    {
        // A blank name is replaced by what stands before the '@': "a@b" gives "a".
        auto name = trimmed (userName);
        return name.empty() ? email.substr (0, email.find ('@')) : name;
    }

    /** The sign-in page's replies, whose addresses (the program's redirect) go to no other site. */
    void replyPage (Call& call, int status, const std::string& html)
    {
        call.replyHtml (status, html);
        call.response.setHeader ("Referrer-Policy", "no-referrer");
    }

    const char* invalidLinkMessage = "This sign-in link is not valid: it must come from the Groove Lathe program on this computer.";
    // One message for an unknown address and for a wrong password, so that the answer does not
    // tell which it was.
    const char* wrongPasswordMessage = "Wrong e-mail address or password.";
    const char* takenMessage = "An account with this e-mail address exists already.";

    std::string tooManyFailures (int64_t wait)
    {
        return "Too many failed sign-ins. Please try again " + Throttle::inTime (wait) + ".";
    }

    // The sign-in page's forms carry a token bound to a cookie the page set: a form posted from
    // anywhere else (another site signing the program into its own account) has neither.
    const char* formCookie = "gl_signin";
    // In seconds. The token's expiry and the cookie's Max-Age both use it, so a page's form and
    // its cookie run out together.
    constexpr int64_t formLifetime = 3600;

    bool isHex (const std::string& s, size_t length)
    {
        return s.size() == length && s.find_first_not_of ("0123456789abcdef") == std::string::npos;
    }

    // Walks the header pair by pair: in "a=1; gl_signin=ff" the first pair ends at 3, the second
    // is " gl_signin=ff", trimmed before it is compared. The '=' is part of the comparison, so a
    // longer name with the same beginning does not match. The first match wins; without one the
    // result is empty.
    std::string cookieValue (const std::string& header, const std::string& name)
    {
        size_t start = 0;

        while (start < header.size())
        {
            auto end = header.find (';', start);

            if (end == std::string::npos)
                end = header.size();

            auto pair = trimmed (header.substr (start, end - start));

            if (pair.compare (0, name.size() + 1, name + "=") == 0)
                return pair.substr (name.size() + 1);

            start = end + 1;
        }

        return {};
    }
}

//==============================================================================
void Routes::replyWithUserAndToken (Call& call, const Store::User& user)
{
    auto record = catalogue.userRecord (user, call);
    // Issues a new token with each answer and checks nothing itself: the caller must have proved
    // the account and settled the quota before.
    record["token"] = auth.issueToken (user.id);
    record["token_lifetime"] = auth.getTokenLifetime();
    call.reply (record);
}

void Routes::registerAccount (Call& call)
{
    auto email = trimmed (call.field ("email"));
    // Blanks around a password belong to it, so it is not trimmed as the address is.
    auto password = call.field ("password");
    auto userName = call.field ("user_name");

    if (! checkText (call))
        return;

    auto problem = checkNewAccount (email, password, userName);

    if (! problem.empty())
        return call.fail (400, problem);

    // Asking for 0 bytes tests just the floor of free disk for this kind of write.
    if (! checkDiskRoom (call, 0, Throttle::Quota::signUps))
        return;

    // Whether the address is taken shows only after a use of the quota and a password hash, as
    // a new account takes them: an address learns of a few e-mail addresses a day, and the
    // answer's time tells nothing.
    if (! takeQuota (call, Throttle::Quota::signUps, 0, false))
        return;

    // The callback holds copies and answers through its own parameter c, so it depends on neither
    // this function's locals nor the outer call. Keep it so when adding a capture.
    call.thenHash ([this, email, password, name = defaultUserName (email, userName)] (Call& c)
    {
        if (auto user = addAccount (email, name, password))
            return replyWithUserAndToken (c, *user);

        c.fail (409, takenMessage);
    });
}

void Routes::logIn (Call& call)
{
    auto email = trimmed (call.field ("email"));
    auto password = call.field ("password");

    if (email.empty() || password.empty())
        return call.fail (400, "Give your e-mail address and password.");

    auto keys = signInKeys (call, email);

    // Asked before the lookup and the hash, so a caller who has to wait costs neither.
    if (auto wait = throttle.signInWait (keys); wait > 0)
        return call.failForNow (tooManyFailures (wait), wait);

    if (! checkDiskRoom (call, 0, Throttle::Quota::signIns))
        return;

    // registerAccount takes no address over 254 bytes, so a longer one is not looked up. It goes
    // on without a user and ends as a wrong password does, after the same work.
    auto user = email.size() <= 254 ? store.findUserByEmail (email) : std::nullopt;

    // Each sign-in keeps a token: a spent quota answers before the password is checked, so that
    // its answer never tells a right password from a wrong one; a wrong one uses none.
    auto quotaKeys = signInQuotaKeys (call, user);

    if (auto wait = throttle.wait (Throttle::Quota::signIns, quotaKeys); wait > 0)
        return refuseOverQuota (call, Throttle::Quota::signIns, wait, false);

    call.thenHash ([this, user, password, keys, quotaKeys] (Call& c)
    {
        if (! checkPassword (user, password, keys))
            return c.fail (401, wrongPasswordMessage);

        // The wait above only looked; the use is taken here, once the password has proved right.
        // Other sign-ins may have spent the last use in between, so this can still refuse.
        if (auto wait = throttle.take (Throttle::Quota::signIns, quotaKeys); wait > 0)
            return refuseOverQuota (c, Throttle::Quota::signIns, wait, false);

        // The user is sure to be there: checkPassword returns true for none but a known account.
        replyWithUserAndToken (c, *user);
    });
}

bool Routes::checkPassword (const std::optional<Store::User>& user, const std::string& password, const std::vector<std::string>& keys)
{
    // An unknown address takes as long as a wrong password.
    if (! (user ? auth.verifyPassword (user->passwordHash, password) : (auth.verifyNothing (password), false)))
    {
        throttle.signInFailed (keys);
        return false;
    }

    // Clears the account's key alone, the second that signInKeys gives. The address keeps its
    // count, so signing in to one account does not wipe out failures the same address made on
    // others. The keys must therefore hold at least two entries, in that order.
    throttle.signInSucceeded ({ keys[1] });
    return true;
}

// Callers do not look the address up first: addUser decides whether it is free, and an empty
// result means it was taken.
std::optional<Store::User> Routes::addAccount (const std::string& email, const std::string& name, const std::string& password)
{
    // Hashed whether or not the address is taken, so that both answers take as long.
    return store.addUser (email, name, auth.hashPassword (password), options.startingBalance);
}

void Routes::logInWithCode (Call& call)
{
    auto code = call.field ("code");
    auto redirect = call.field ("redirect_uri");

    if (code.empty() || redirect.empty())
        return call.fail (400, "Give the sign-in \"code\" and its \"redirect_uri\".");

    // One token a code: the sign-in quota was taken when the page handed the code out.
    if (! checkDiskRoom (call, 0, Throttle::Quota::signIns))
        return;

    // Comes after the disk check because a code works once: a 507 leaves it unspent for another
    // try.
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

    // Starts as an array, so a user without purchases gets an empty list and not null.
    auto list = Json::array();

    for (auto& p : store.getPurchases (call.viewerId()))
        list.push_back (Json { { "kind", p.kind }, { "id", p.itemId }, { "name", p.name }, { "price", p.price }, { "time", p.time } });

    call.reply (Json { { "balance", call.identity().user->balance }, { "purchases", list } });
}

void Routes::setUserInfo (Call& call)
{
    // admitWrite stands last because it takes a use of the quota: a request refused for a long
    // field costs none.
    if (! call.requireUser() || ! checkLength (call, "name", 100) || ! checkLength (call, "user_name", 100)
        || ! checkLength (call, "headline", 500) || ! checkLength (call, "url", 1000)
        || ! admitWrite (call, Throttle::Quota::changes))
        return;

    std::optional<std::string> name, headline, url;

    // Both keys set the same name, and "user_name" wins when both are filled. A blank one is
    // skipped, so a name can be changed but not emptied.
    for (auto* key : { "name", "user_name" })
        if (! trimmed (call.field (key)).empty())
            name = trimmed (call.field (key));

    // A field sent empty is passed on as an empty text, a missing one as no value at all: that is
    // how a headline can be cleared without touching the url.
    if (call.has ("headline")) headline = call.field ("headline");
    if (call.has ("url"))      url = call.field ("url");

    store.updateUserInfo (call.viewerId(), name, headline, url);
    call.reply (catalogue.userRecord (*store.findUserById (call.viewerId()), call));
}

void Routes::getProfileImage (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    // "user_id" goes before "id"; with neither the result is 0, which leads to the signed-in user
    // below and, for a guest, to the 404.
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

    if (! call.requireUser() || ! checkText (call))
        return;

    auto* part = call.file ("profile_image");

    if (part == nullptr)
        return call.fail (400, "Attach the picture as \"profile_image\".");

    if (! checkSize (call, *part, maxImageBytes, "picture"))
        return;

    // The kind is read from the file's first bytes, not from its name or declared type, and
    // decides the extension and content type it is kept with.
    auto kind = FileChecks::imageKind (part->head (64));

    if (kind == FileChecks::Image::none)
        return call.fail (415, "The picture is not a PNG or JPEG image.");

    auto& user = *call.identity().user;
    auto path = catalogue.addMediaFromUpload (*part, "profiles", "user-" + std::to_string (user.id) + FileChecks::extensionOf (kind),
                                    FileChecks::contentTypeOf (kind));
    std::string replaced;
    store.setProfileImage (user.id, path, replaced);

    // The picture it replaced is no longer shown anywhere: its address stops answering.
    if (replaced != path)
        store.forgetMedia (replaced);

    call.reply (catalogue.userRecord (*store.findUserById (user.id), call));
}

//==============================================================================
std::string Routes::formToken (const std::string& nonce, int64_t expires) const
{
    // The expiry stands readable before the dot and is hashed again with the nonce: with nonce N
    // and expiry 7200 the token is "7200." and the keyed hash of "N|7200". Changing the time or
    // using another cookie gives a different hash.
    return std::to_string (expires) + "." + Auth::keyedHash (formKey, nonce + "|" + std::to_string (expires));
}

bool Routes::isFormTokenValid (const Call& call) const
{
    auto nonce = cookieValue (call.request.header ("cookie"), formCookie);
    auto token = call.field ("form_token");
    auto dot = token.find ('.');

    // The first character that is no digit must be the dot, so all before it is a number. At most
    // 12 digits are let through, which std::stoll can hold; without these tests it could throw.
    if (! isHex (nonce, 32) || dot == std::string::npos || dot == 0 || dot > 12
        || token.find_first_not_of ("0123456789") != dot)
        return false;

    auto expires = std::stoll (token.substr (0, dot));
    // The whole token is built again and compared, so a time written with leading zeros fails too.
    // The form still works in the second it expires.
    return expires >= Store::now() && Auth::equalInConstantTime (token, formToken (nonce, expires));
}

void Routes::replySignInPage (Call& call, int status, const std::string& redirect, const std::string& message, const std::string& email)
{
    // One cookie per browser: a second page (another tab) keeps the first one's forms working.
    auto nonce = cookieValue (call.request.header ("cookie"), formCookie);

    // Besides making a nonce for a new browser, this keeps a cookie of another shape from being
    // copied into the Set-Cookie header below. A fresh nonce must have 32 lowercase hex digits, or
    // isFormTokenValid would refuse its form.
    if (! isHex (nonce, 32))
        nonce = Auth::randomHex (16);

    replyPage (call, status, SignInPage::render (redirect, message, email, formToken (nonce, Store::now() + formLifetime)));
    // Sent with each page, also for a nonce kept from before, so the cookie lasts as long as the
    // newest form. SameSite=Strict keeps browsers from sending it with posts from other sites,
    // HttpOnly keeps scripts from reading it.
    call.response.setHeader ("Set-Cookie", std::string (formCookie) + "=" + nonce + "; Path=/signin; Max-Age="
                                               + std::to_string (formLifetime) + "; HttpOnly; SameSite=Strict");
}

void Routes::showSignInPage (Call& call)
{
    auto redirect = call.field ("redirect_uri");

    if (! SignInPage::isAcceptableRedirect (redirect))
        return replyPage (call, 400, SignInPage::renderProblem (invalidLinkMessage));

    replySignInPage (call, 200, redirect, {}, {});
}

void Routes::signInFromPage (Call& call)
{
    auto redirect = call.field ("redirect_uri");

    // Checked again although showSignInPage did so: the redirect comes back as a form field and
    // may have changed on the way.
    if (! SignInPage::isAcceptableRedirect (redirect))
        return replyPage (call, 400, SignInPage::renderProblem (invalidLinkMessage));

    // The answer holds a new token and cookie, so the user can simply send the form again.
    if (! isFormTokenValid (call))
        return replySignInPage (call, 403, redirect, "This sign-in form has expired or was not sent from this page. Please sign in again.", {});

    auto email = trimmed (call.field ("email"));
    auto password = call.field ("password");

    // hasDiskRoom and not checkDiskRoom, which would answer by itself: a browser has to get the
    // page back.
    if (! hasDiskRoom (0, Throttle::Quota::signIns))
        return replySignInPage (call, 507, redirect, storageFullMessage, email);

    // Back to the program with a single-use code for the account.
    auto signedIn = [this, redirect] (Call& c, const Store::User& user)
    {
        c.response.status = 302;
        // The address in the redirect carries a sign-in code, which no cache should keep.
        c.response.setHeader ("Cache-Control", "no-store");
        // The code is issued together with the redirect, and logInWithCode hands both to
        // redeemCode, so a client should send the same redirect_uri it opened the page with.
        c.response.setHeader ("Location", SignInPage::withCode (redirect, auth.issueCode (user.id, redirect)));
    };

    auto tryAgainLater = [this, redirect, email] (Call& c, const std::string& message, int64_t wait)
    {
        replySignInPage (c, 429, redirect, message, email);
        c.response.setHeader ("Retry-After", std::to_string (wait));
    };

    if (call.field ("action") == "register")
    {
        auto userName = call.field ("user_name");

        // The e-mail address is left out of this page, as it may be the text that is not UTF-8.
        if (! Text::isUtf8 (email) || ! Text::isUtf8 (userName))
            return replySignInPage (call, 415, redirect, "Give the address and the name as UTF-8 text.", {});

        auto problem = checkNewAccount (email, password, userName);

        if (! problem.empty())
            return replySignInPage (call, 400, redirect, problem, email);

        // As customer/register/: a taken address uses the quota and a hash as a free one does.
        if (auto wait = throttle.take (Throttle::Quota::signUps, { "a " + call.address() }); wait > 0)
            return tryAgainLater (call, quotaMessage (Throttle::Quota::signUps, wait, false), wait);

        // The return matters: without it a registration would run on into the sign-in steps below.
        return call.thenHash ([this, email, password, redirect, signedIn, name = defaultUserName (email, userName)] (Call& c)
        {
            if (auto user = addAccount (email, name, password))
                return signedIn (c, *user);

            replySignInPage (c, 409, redirect, takenMessage, email);
        });
    }

    auto keys = signInKeys (call, email);

    if (auto wait = throttle.signInWait (keys); wait > 0)
        return tryAgainLater (call, tooManyFailures (wait), wait);

    // An empty address is not refused separately here: it finds no user and fails as a wrong
    // password.
    auto user = ! email.empty() && email.size() <= 254 ? store.findUserByEmail (email) : std::nullopt;

    // Each sign-in keeps a code, counted as customer/login/ counts its tokens.
    auto quotaKeys = signInQuotaKeys (call, user);

    if (auto wait = throttle.wait (Throttle::Quota::signIns, quotaKeys); wait > 0)
        return tryAgainLater (call, quotaMessage (Throttle::Quota::signIns, wait, false), wait);

    // From here as in logIn, but the answers are pages and a success gives a redirect with a code
    // instead of a token. The two helpers are copied into the callback, since they are locals of
    // this function.
    call.thenHash ([this, user, password, keys, quotaKeys, signedIn, tryAgainLater, redirect, email] (Call& c)
    {
        if (! checkPassword (user, password, keys))
            return replySignInPage (c, 401, redirect, wrongPasswordMessage, email);

        if (auto wait = throttle.take (Throttle::Quota::signIns, quotaKeys); wait > 0)
            return tryAgainLater (c, quotaMessage (Throttle::Quota::signIns, wait, false), wait);

        signedIn (c, *user);
    });
}
