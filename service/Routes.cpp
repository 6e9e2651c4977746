#include "Routes.h"
#include "ProductPages.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

Routes::Routes (Store& s, Auth& a, Options o)
    : store (s), auth (a), catalogue (s), options (std::move (o))
{
}

void Routes::add (httplib::Server& server, const std::string& path, Endpoint endpoint)
{
    // The path as the client's list names it, with or without its closing "/".
    auto pattern = "/" + path + (path.empty() || path.back() != '/' ? "" : "?");
    auto handler = [this, endpoint] (const httplib::Request& req, httplib::Response& res) { answer (req, res, endpoint); };
    server.Get (pattern, handler);
    server.Post (pattern, handler);
}

void Routes::answer (const httplib::Request& req, httplib::Response& res, Endpoint endpoint)
{
    Call call (req, res, auth, options.publicAddress);
    (this->*endpoint) (call);
}

void Routes::install (httplib::Server& server)
{
    add (server, "audioclip/search_audio/", &Routes::searchAudio);
    add (server, "clip/get_audio_info/", &Routes::getAudioInfo);
    add (server, "clip/get_pack_info/", &Routes::getAudioPackInfo);
    add (server, "clip/search_packs/", &Routes::searchClipPacks);
    add (server, "clip/purchase/", &Routes::purchaseClip);
    add (server, "clip/upload_audio/", &Routes::uploadAudio);
    add (server, "clips/pack/update/", &Routes::updateClipPack);
    add (server, "presets/download_preset/", &Routes::downloadPreset);
    add (server, "presets/get_preset/", &Routes::getPreset);
    add (server, "presets/get_presets/", &Routes::getPresets);
    add (server, "presets/get_pack/", &Routes::getPresetPack);
    add (server, "presets/list_packs/", &Routes::listPresetPacks);
    add (server, "presets/search_packs/", &Routes::searchPresetPacks);
    add (server, "presets/purchase/", &Routes::purchasePreset);
    add (server, "presets/purchase_pack/", &Routes::purchasePack);
    add (server, "presets/upload_preset/", &Routes::uploadPreset);
    add (server, "presets/update/", &Routes::updatePreset);
    add (server, "presets/pack/update/", &Routes::updatePresetPack);
    add (server, "customer/register/", &Routes::registerAccount);
    add (server, "customer/login/", &Routes::logIn);
    add (server, "customer/google_login/", &Routes::logInWithCode);
    add (server, "customer/get_info/", &Routes::getInfo);
    add (server, "customer/get_purchases/", &Routes::getPurchases);
    add (server, "registration/get_user_info/", &Routes::getUserInfo);
    add (server, "registration/set_user_info/", &Routes::setUserInfo);
    add (server, "registration/get_profile_image/", &Routes::getProfileImage);
    add (server, "registration/upload_profile_image/", &Routes::uploadProfileImage);
    add (server, "producer/get_producer_info/", &Routes::getProducerInfo);
    add (server, "producer/get_producer_image/", &Routes::getProducerImage);
    add (server, "marketing/get_news/", &Routes::getNews);
    add (server, "updates/get_all_current_versions/", &Routes::getCurrentVersions);
    add (server, "usage/start_session/", &Routes::startSession);
    add (server, "crashlogs/report_crash/", &Routes::reportCrash);
    add (server, "send_error_email/", &Routes::sendErrorEmail);

    server.Get ("/signin/?", [this] (const httplib::Request& req, httplib::Response& res) { answer (req, res, &Routes::showSignInPage); });
    server.Post ("/signin/?", [this] (const httplib::Request& req, httplib::Response& res) { answer (req, res, &Routes::signInFromPage); });
    server.Get ("/products/?", [this] (const httplib::Request& req, httplib::Response& res) { answer (req, res, &Routes::showProducts); });
    server.Get ("/products/[^/]+/?", [this] (const httplib::Request& req, httplib::Response& res) { answer (req, res, &Routes::showProduct); });
    server.Get ("/media/.+", [this] (const httplib::Request& req, httplib::Response& res) { answer (req, res, &Routes::serveMedia); });
    server.Get ("/", [this] (const httplib::Request& req, httplib::Response& res) { answer (req, res, &Routes::health); });

    // Whatever the library answers by itself (no such address, a body over the size limit, a
    // malformed request) still comes as JSON with "error_message".
    server.set_error_handler (httplib::Server::HandlerWithResponse ([] (const httplib::Request&, httplib::Response& res)
    {
        if (! res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;

        const char* message = "The request failed.";

        switch (res.status)
        {
            case 400: message = "The request is malformed."; break;
            case 404: message = "No such address."; break;
            case 405: message = "This address does not take that method."; break;
            case 413: message = "The request is too large."; break;
            case 414: message = "The address is too long."; break;
            default: break;
        }

        res.set_content (Json { { "error_message", message } }.dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));

    server.set_exception_handler ([] (const httplib::Request& req, httplib::Response& res, std::exception_ptr ep)
    {
        std::string what = "unknown";

        try { if (ep) std::rethrow_exception (ep); }
        catch (const std::exception& e) { what = e.what(); }
        catch (...) {}

        std::fprintf (stderr, "GrooveLatheService: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
        res.status = 500;
        res.set_content (Json { { "error_message", "The service could not answer. Please try again." } }.dump(), "application/json");
    });

    if (options.accessLog)
    {
        server.set_logger ([] (const httplib::Request& req, const httplib::Response& res)
        {
            // The path only: fields may hold passwords, headers hold tokens.
            std::fprintf (stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }
}

//==============================================================================
bool Routes::checkLength (Call& call, const std::string& field, size_t limit)
{
    if (call.field (field).size() <= limit)
        return true;

    call.fail (400, "The field \"" + field + "\" is too long (at most " + std::to_string (limit) + " bytes).");
    return false;
}

bool Routes::checkSize (Call& call, const httplib::MultipartFormData& part, size_t limit, const std::string& what)
{
    if (part.content.size() <= limit)
        return true;

    call.fail (413, "The " + what + " is too large (at most " + std::to_string (limit) + " bytes).");
    return false;
}

void Routes::health (Call& call)
{
    call.reply (Json { { "service", "Groove Lathe content service" }, { "status", "ok" } });
}

namespace
{
    void replyHtml (Call& call, int status, const std::string& html)
    {
        call.response.status = status;
        call.response.set_header ("Cache-Control", "no-store");
        call.response.set_content (html, "text/html; charset=utf-8");
    }
}

void Routes::showProducts (Call& call)
{
    // "products" without its "/" would resolve the pages' relative links one level too high.
    if (call.request.path.back() != '/')
    {
        call.response.status = 301;
        call.response.set_header ("Location", "products/");   // relative: also right behind a proxy's path
        return;
    }

    replyHtml (call, 200, ProductPages::renderIndex (store.getVersions()));
}

void Routes::showProduct (Call& call)
{
    // One address per page (the page's relative links count on it): without a closing "/".
    if (call.request.path.back() == '/')
    {
        call.response.status = 301;
        const auto trimmed = call.request.path.substr (0, call.request.path.size() - 1);
        call.response.set_header ("Location", "../" + trimmed.substr (trimmed.rfind ('/') + 1));
        return;
    }

    const auto name = call.request.path.substr (std::string ("/products/").size());

    for (auto& v : store.getVersions())
        if (ProductPages::reduceName (v.product) == name)
            return replyHtml (call, 200, ProductPages::renderProduct (v));

    replyHtml (call, 404, ProductPages::renderUnknown (name));
}

void Routes::serveMedia (Call& call)
{
    auto media = store.findMedia (call.request.path.substr (1));

    if (! media)
        return call.fail (404, "No such file.");

    if (! media->gateKind.empty() && ! store.owns (call.viewerId(), media->gateKind, media->gateId))
    {
        if (call.identity().state == Auth::TokenState::expired)
            return call.fail (401, Call::expiredMessage);

        if (! call.identity().user)
            return call.fail (401, Call::signInMessage);

        return call.fail (403, "This file belongs to an item you have not bought.");
    }

    auto path = store.pathOfStoredFile (media->file);
    struct stat info {};

    if (path.empty() || stat (path.c_str(), &info) != 0)
        return call.fail (404, "The file is missing.");

    auto file = std::make_shared<std::ifstream> (path, std::ios::binary);

    if (! file->good())
        return call.fail (404, "The file is missing.");

    call.response.set_content_provider ((size_t) info.st_size, media->contentType,
        [file] (size_t offset, size_t length, httplib::DataSink& sink)
        {
            char buffer[65536];
            file->clear();
            file->seekg ((std::streamoff) offset);
            file->read (buffer, (std::streamsize) std::min (length, sizeof (buffer)));
            auto n = file->gcount();

            if (n <= 0)
                return false;

            sink.write (buffer, (size_t) n);
            return true;
        });
}
