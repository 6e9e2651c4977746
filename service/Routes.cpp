/*
 * Maps the service's addresses to endpoint methods and decides what a request may use before it is
 * served. install() registers the endpoints through handlerOf(), which wraps each in a Call
 * carrying the request, the answer and the caller's identity. Uploads first pass a pre-check that
 * takes quota and, for files, reserves disk room before the body is read; other writes have
 * admitWrite(). The bool methods that take a Call share one rule: false means the refusal has
 * already been given, and the caller only returns. The handlers capture this object, so it must
 * outlive their use by the server.
 */
#include "Routes.h"
#include "ProductPages.h"
#include "Text.h"

// Members are initialised in the order of their declaration, so options must be declared before
// throttle and diskRoom, which read it, and store before diskRoom.
Routes::Routes (Store& s, Auth& a, Options o)
    : store (s), auth (a), catalogue (s), options (std::move (o)), throttle (options.limits),
      diskRoom (store.getFilesFolder(), options.limits.minFreeDisk, options.limits.minFreeDiskSmall)
{
    // The key that signs the sign-in page's forms, kept in the store so that every process
    // serving the same store takes the forms of the others.
    formKey = store.getSetting ("form_key");

    // A new store has no key yet, and a value of any other length counts as none: 32 random bytes
    // in hex are 64 characters.
    if (formKey.size() != 64)
    {
        formKey = Auth::randomHex (32);
        store.setSetting ("form_key", formKey);
    }
}

// Adapts an endpoint to the server's handler type. An endpoint with more to do on a hashing thread
// leaves that part in pending, and the Call lives on in the continuation.
HttpServer::Handler Routes::handlerOf (Endpoint endpoint)
{
    return [this, endpoint] (HttpServer::Request& req, HttpServer::Response& res)
    {
        // Shared, as the continuation may run after this handler has returned, and a std::function
        // needs captures it can copy.
        auto call = std::make_shared<Call> (req, res, auth, options.publicAddress);
        (this->*endpoint) (*call);

        if (call->pending)
        {
            res.continuation = [call]
            {
                // Moved out first, so that rest stays whole while it runs, whatever happens to
                // pending. The reset is needed because a moved-from std::function may still hold
                // something.
                auto rest = std::move (call->pending);
                call->pending = nullptr;
                rest (*call);
            };
        }
    };
}

// GET and POST get the same handler, so an endpoint may find its fields in the query or in the
// body. path comes without its leading slash.
void Routes::add (HttpServer& server, const std::string& path, Endpoint endpoint, bool writes)
{
    HttpServer::Route route;
    route.get = route.post = handlerOf (endpoint);
    route.writes = writes;
    server.route ("/" + path, std::move (route));
}

HttpServer::Route Routes::pageRoute (Endpoint get, Endpoint post)
{
    HttpServer::Route route;
    route.get = handlerOf (get);

    // A null endpoint must not be wrapped: the handler would count as present, and a POST would
    // call through a null member pointer instead of being answered 405.
    if (post != nullptr)
        route.post = handlerOf (post);

    return route;
}

void Routes::addUpload (HttpServer& server, const std::string& path, Endpoint endpoint, Endpoint precheck,
                        const std::string& fileField, size_t limit, const std::string& what)
{
    HttpServer::Route route;
    route.get = route.post = handlerOf (endpoint);
    route.precheck = handlerOf (precheck);
    route.fileFields = { fileField };
    route.maxFile = (int64_t) limit;
    // Leaves the text parts maxFieldBytes, as the server allows them maxBody - maxFile. A file
    // slightly over limit may still fit into this room; it is then counted but not kept, and
    // checkSize() can refuse it by its size.
    route.maxBody = limit + maxFieldBytes;
    route.what = what;
    server.route ("/" + path, std::move (route));
}

void Routes::install (HttpServer& server)
{
    // Endpoints marked true write to the store; sign-ins and sign-ups write only in the part
    // that runs on the hashing threads.
    add (server, "audioclip/search_audio/", &Routes::searchAudio);
    add (server, "clip/get_audio_info/", &Routes::getAudioInfo);
    add (server, "clip/get_pack_info/", &Routes::getAudioPackInfo);
    add (server, "clip/search_packs/", &Routes::searchClipPacks);
    add (server, "clip/purchase/", &Routes::purchaseClip, true);
    addUpload (server, "clip/upload_audio/", &Routes::uploadAudio, &Routes::admitUpload, "audio_file", maxClipBytes, "audio file");
    addUpload (server, "clips/pack/update/", &Routes::updateClipPack, &Routes::admitUpload, "pack_image", maxImageBytes, "image");
    add (server, "presets/download_preset/", &Routes::downloadPreset);
    add (server, "presets/get_preset/", &Routes::getPreset);
    add (server, "presets/get_presets/", &Routes::getPresets);
    add (server, "presets/get_pack/", &Routes::getPresetPack);
    add (server, "presets/list_packs/", &Routes::listPresetPacks);
    add (server, "presets/search_packs/", &Routes::searchPresetPacks);
    add (server, "presets/purchase/", &Routes::purchasePreset, true);
    add (server, "presets/purchase_pack/", &Routes::purchasePack, true);
    addUpload (server, "presets/upload_preset/", &Routes::uploadPreset, &Routes::admitUpload, "preset_file", maxPresetBytes, "preset file");
    addUpload (server, "presets/update/", &Routes::updatePreset, &Routes::admitUpload, "preset_file", maxPresetBytes, "preset file");
    addUpload (server, "presets/pack/update/", &Routes::updatePresetPack, &Routes::admitUpload, "pack_image", maxImageBytes, "image");
    add (server, "customer/register/", &Routes::registerAccount);
    add (server, "customer/login/", &Routes::logIn);
    add (server, "customer/google_login/", &Routes::logInWithCode, true);
    add (server, "customer/get_info/", &Routes::getInfo);
    add (server, "customer/get_purchases/", &Routes::getPurchases);
    add (server, "registration/get_user_info/", &Routes::getUserInfo);
    add (server, "registration/set_user_info/", &Routes::setUserInfo, true);
    add (server, "registration/get_profile_image/", &Routes::getProfileImage);
    addUpload (server, "registration/upload_profile_image/", &Routes::uploadProfileImage, &Routes::admitProfileImage, "profile_image", maxImageBytes, "picture");
    add (server, "producer/get_producer_info/", &Routes::getProducerInfo);
    add (server, "producer/get_producer_image/", &Routes::getProducerImage);
    add (server, "marketing/get_news/", &Routes::getNews);
    add (server, "updates/get_all_current_versions/", &Routes::getCurrentVersions);
    add (server, "usage/start_session/", &Routes::startSession, true);
    addUpload (server, "crashlogs/report_crash/", &Routes::reportCrash, &Routes::admitCrashReport, "crash_file", maxCrashBytes, "crash log");
    add (server, "send_error_email/", &Routes::sendErrorEmail, true);

    // These pages tell the methods apart: the sign-in page is shown on GET and its form taken on
    // POST, while the others have no POST handler.
    server.route ("/signin/", pageRoute (&Routes::showSignInPage, &Routes::signInFromPage));
    server.route ("/products/", pageRoute (&Routes::showProducts));
    server.routeBelow ("/products/", pageRoute (&Routes::showProduct));
    server.routeBelow ("/media/", pageRoute (&Routes::serveMedia));
    server.route ("/", pageRoute (&Routes::health));

    // Password hashes of addresses with failed sign-ins wait behind the others.
    server.rankHashes ([this] (const std::string& address) { return throttle.signInFailures ("a " + address); });
}

//==============================================================================
bool Routes::checkLength (Call& call, const std::string& field, size_t limit)
{
    // The limit counts bytes, not characters, and is itself allowed: 100 takes 100 ASCII letters
    // but only 50 letters of two bytes each.
    if (call.field (field).size() <= limit)
        return true;

    call.fail (400, "The field \"" + field + "\" is too long (at most " + std::to_string (limit) + " bytes).");
    return false;
}

// part.size is the size as sent, even for a file too large to keep. Such a file has an empty path,
// so this check belongs before any use of its bytes.
bool Routes::checkSize (Call& call, const HttpServer::UploadedFile& part, size_t limit, const std::string& what)
{
    if ((size_t) part.size <= limit)
        return true;

    call.fail (413, "The " + what + " is too large (at most " + std::to_string (limit) + " bytes).");
    return false;
}

void Routes::health (Call& call)
{
    call.reply (Json { { "service", "Groove Lathe content service" }, { "status", "ok" } });
}

void Routes::showProducts (Call& call)
{
    // "products" without its "/" would resolve the pages' relative links one level too high.
    if (call.request.path.back() != '/')
    {
        call.response.status = 301;
        call.response.setHeader ("Location", "products/");   // relative: also right behind a proxy's path
        return;
    }

    call.replyHtml (200, ProductPages::renderIndex (store.getVersions()));
}

void Routes::showProduct (Call& call)
{
    // One address per page (the page's relative links count on it): without a closing "/".
    if (call.request.path.back() == '/')
    {
        call.response.status = 301;
        // "/products/MySynth2/" is trimmed to "/products/MySynth2" and gives "../MySynth2", which
        // the browser resolves against the address it asked for, back to "/products/MySynth2".
        const auto trimmed = call.request.path.substr (0, call.request.path.size() - 1);
        call.response.setHeader ("Location", "../" + trimmed.substr (trimmed.rfind ('/') + 1));
        return;
    }

    // The prefix is there, as routeBelow() sends only addresses below "/products/". The rest is
    // compared exactly, case included, with each product's reduced name.
    const auto name = call.request.path.substr (std::string ("/products/").size());

    for (auto& v : store.getVersions())
        if (ProductPages::reduceName (v.product) == name)
            return call.replyHtml (200, ProductPages::renderProduct (v));

    call.replyHtml (404, ProductPages::renderUnknown (name));
}

void Routes::serveMedia (Call& call)
{
    auto media = store.findMedia (call.request.path.substr (1));

    if (! media)
        return call.fail (404, "No such file.");

    // A priced item's file goes to its owners only, a private preset's to its author only.
    if (! media->gateKind.empty() && ! store.owns (call.viewerId(), media->gateKind, media->gateId))
    {
        // The order picks the answer: an expired token has its own message, then comes a caller
        // without a user, both 401. Only a signed-in user reaches the 404 and 403 below.
        if (call.identity().state == Auth::TokenState::expired)
            return call.fail (401, Call::expiredMessage);

        if (! call.identity().user)
            return call.fail (401, Call::signInMessage);

        // A preset this user cannot see is answered like a file that does not exist, as a 403
        // would reveal that it does.
        if (media->gateKind == "preset" && ! store.findPreset (media->gateId, call.viewerId()))
            return call.fail (404, "No such file.");

        return call.fail (403, "This file belongs to an item you have not bought.");
    }

    replyWithStoredFile (call, *media);
}

void Routes::replyWithStoredFile (Call& call, const Store::Media& media)
{
    auto path = store.pathOfStoredFile (media.file);

    if (path.empty())
        return call.fail (404, "The file is missing.");

    // Users' files reach browsers too: nothing in them may run there. Pictures, audio and
    // archives go as what they are, anything else (the presets' XML) as plain bytes; all but
    // pictures as downloads, and none with the right to run scripts or load anything.
    auto type = media.contentType;
    // Only these two types are shown in place. Another image type, such as image/svg+xml, which
    // can hold scripts, becomes application/octet-stream and is sent as a download.
    auto isPicture = type == "image/png" || type == "image/jpeg";

    if (! isPicture && type.rfind ("audio/", 0) != 0 && type != "application/zip")
        type = "application/octet-stream";

    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    auto name = media.path.substr (media.path.find_last_of ('/') + 1);
    call.replyWithFile (path, type);
    call.response.setHeader ("Content-Security-Policy", "default-src 'none'; sandbox");
    call.response.setHeader ("Content-Disposition", std::string (isPicture ? "inline" : "attachment") + "; filename=\"" + name + "\"");
}

//==============================================================================
// Limits.

DiskRoom::Write Routes::sizeOf (Throttle::Quota quota)
{
    // There is no default case, so that compilers with the usual warnings on point out a quota
    // added later. Until it is listed, it counts as big through the return below.
    switch (quota)
    {
        case Throttle::Quota::signUps:
        case Throttle::Quota::signIns:
        case Throttle::Quota::purchases:
        case Throttle::Quota::changes:      return DiskRoom::Write::small;

        case Throttle::Quota::sessions:
        case Throttle::Quota::crashReports:
        case Throttle::Quota::errorMails:
        case Throttle::Quota::uploads:      break;
    }

    return DiskRoom::Write::big;
}

// Only asks and holds nothing, so the room may be gone a moment later; admitUploadOf() reserves it
// instead.
bool Routes::hasDiskRoom (int64_t bytes, Throttle::Quota quota) const
{
    return diskRoom.has (bytes, sizeOf (quota));
}

bool Routes::checkDiskRoom (Call& call, int64_t bytes, Throttle::Quota quota)
{
    if (hasDiskRoom (bytes, quota))
        return true;

    call.fail (507, storageFullMessage);
    return false;
}

bool Routes::admitUploadOf (Call& call, Throttle::Quota quota)
{
    // declaredLength is -1 when the request gave none, which counts as 0 here rather than as a
    // negative amount.
    auto bytes = std::max<int64_t> (0, call.request.declaredLength);
    // Reserved before the quota is taken, so that a full disk costs the caller none of it. If the
    // quota then refuses, the reservation ends with this local variable.
    auto reservation = diskRoom.reserve (bytes);

    if (reservation == nullptr)
    {
        call.fail (507, storageFullMessage);
        return false;
    }

    if (! takeQuota (call, quota, bytes, true))
        return false;

    // Held by the request: its room stays taken until it ends, kept or not.
    call.request.hold = std::move (reservation);
    return true;
}

bool Routes::takeQuota (Call& call, Throttle::Quota quota, int64_t bytes, bool perUser)
{
    // The prefixes keep addresses and users apart: user 42 is "u 42". signInQuotaKeys() builds its
    // keys in the same form, so the two must change together.
    std::vector<std::string> keys { "a " + call.address() };

    if (perUser && call.identity().user)
        keys.push_back ("u " + std::to_string (call.viewerId()));

    bool byTotal = false;
    // A wait of 0 means that the quota was taken; anything else is the seconds to wait. byTotal
    // tells whether the common quota ran out, which changes both the message and the status.
    auto wait = throttle.take (quota, keys, bytes, &byTotal);

    if (wait == 0)
        return true;

    // What all addresses together may send is spent: nothing this caller did.
    if (byTotal)
        call.failForNow ("The service takes no more for now (" + throttle.describeTotal (quota) + " from everyone). Please try again "
                         + Throttle::inTime (wait) + ".", wait, 503);
    else
        refuseOverQuota (call, quota, wait, perUser && call.identity().user);

    return false;
}

std::string Routes::quotaMessage (Throttle::Quota quota, int64_t wait, bool forUser) const
{
    return std::string (forUser ? "You have" : "Your address has") + " used the service's quota ("
         + throttle.describe (quota) + "). Please try again " + Throttle::inTime (wait) + ".";
}

void Routes::refuseOverQuota (Call& call, Throttle::Quota quota, int64_t wait, bool forUser)
{
    call.failForNow (quotaMessage (quota, wait, forUser), wait);
}

// Refuses field names, values and file names that are not UTF-8. Only the field "password" may
// hold any bytes.
bool Routes::checkText (Call& call)
{
    for (auto& f : call.request.fields)
    {
        if (f.first != "password" && (! Text::isUtf8 (f.second) || ! Text::isUtf8 (f.first)))
        {
            // A name that is not UTF-8 is shown as "?", or the error message would carry the bad
            // bytes itself.
            call.fail (415, "The field \"" + (Text::isUtf8 (f.first) ? f.first : std::string ("?")) + "\" is not UTF-8 text.");
            return false;
        }
    }

    for (auto& f : call.request.files)
    {
        // The field's name needs no such care below: the server keeps only files listed in the
        // route's fileFields, so it comes from install().
        if (! Text::isUtf8 (f.second.fileName))
        {
            call.fail (415, "The name of the file \"" + f.first + "\" is not UTF-8 text.");
            return false;
        }
    }

    return true;
}

// The quota comes last because it is the only step that uses something up: a write refused for its
// text or for a full disk costs none. The && stops at the first refusal, so only one answer is
// given.
bool Routes::admitWrite (Call& call, Throttle::Quota quota, int64_t bytes)
{
    return checkText (call) && checkDiskRoom (call, bytes, quota) && takeQuota (call, quota, bytes, true);
}

// The account is passed in, as a request that is just signing in need not have a user of its own
// yet. Without an account only the address counts.
std::vector<std::string> Routes::signInQuotaKeys (const Call& call, const std::optional<Store::User>& user) const
{
    std::vector<std::string> keys { "a " + call.address() };

    if (user)
        keys.push_back ("u " + std::to_string (user->id));

    return keys;
}

// A multipart body is charged as an upload of its declared length and keeps that room reserved.
// Anything else costs one change and only needs the disk to be above the small writes' floor. The
// type is matched at its start because a boundary follows it in the header.
void Routes::admitUpload (Call& call)
{
    // Only signed-in users upload: nothing is read for anyone else.
    if (! call.requireUser())
        return;

    // A change without a file (a url-encoded form or a query) is no upload, but a change.
    if (call.request.header ("content-type").rfind ("multipart/", 0) == 0)
        admitUploadOf (call, Throttle::Quota::uploads);
    else if (checkDiskRoom (call, 0, Throttle::Quota::changes))
        takeQuota (call, Throttle::Quota::changes, 0, true);
}

void Routes::admitProfileImage (Call& call)
{
    // Set before admitUpload(), which may already answer with an error. It holds for this
    // pre-check only, since handlerOf() makes a new Call for the endpoint.
    call.errorsWithBothKeys = true;
    admitUpload (call);
}

// Unlike admitUpload() this asks for no sign-in: a report counts against the address, and against
// the user as well when there is one.
void Routes::admitCrashReport (Call& call)
{
    admitUploadOf (call, Throttle::Quota::crashReports);
}

// These keys count failed sign-ins, not quotas. The address key must keep its form, as install()
// ranks the waiting hashes by looking up "a " and the address. Folding the case lets all spellings
// of one e-mail address share a count.
std::vector<std::string> Routes::signInKeys (const Call& call, const std::string& email) const
{
    // No account's address is longer than 254 characters: a longer one (a form may hold 8 KB)
    // would only make the remembered failures large.
    return { "a " + call.address(), "e " + Text::foldCase (email.substr (0, 254)) };
}
