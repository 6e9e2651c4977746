/*
 * Answers the read requests for producers, news and product versions, and takes in session, crash
 * and error reports. The reads fetch rows from the store and shape them into JSON, turning stored
 * media paths into links on the way. The reports run their checks first, write one row and reply
 * with its id. A handler whose check helper returns false simply returns, adding no reply of its
 * own.
 */
#include "Routes.h"

#include "FileChecks.h"
#include "Text.h"

namespace
{
    /** Report fields are kept cut to their length, never inside a character. */
    std::string clipped (const std::string& text, size_t maxCharacters)
    {
        return Text::cut (text, maxCharacters);
    }
}

void Routes::getProducerInfo (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    // "producer_id" wins over "id", and 0 stands for neither. Only an id above 0 is looked up,
    // otherwise a non-empty "name" is tried, so id 7 with a name ignores the name.
    auto id = call.integer ("producer_id", call.integer ("id", 0));
    auto producer = id > 0 ? store.findProducer (id)
                           : (! call.field ("name").empty() ? store.findProducerByName (call.field ("name")) : std::nullopt);

    if (! producer)
        return call.fail (404, "No such producer.");

    call.reply (catalogue.producerRecord (*producer, call));
}

void Routes::getProducerImage (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    // Unlike getProducerInfo there is no lookup by name here, so a request without a positive id
    // ends in the 404.
    auto id = call.integer ("producer_id", call.integer ("id", 0));
    auto producer = id > 0 ? store.findProducer (id) : std::nullopt;

    if (! producer)
        return call.fail (404, "No such producer.");

    call.reply (Json { { "id", producer->id }, { "image_link", call.link (producer->image) }, { "profile_image", call.link (producer->image) } });
}

void Routes::getNews (Call& call)
{
    // A list at the top: every record becomes one child of the client's reply tree.
    auto list = Json::array();

    // Only an action address that starts with "media/" is turned into a link: "media/a.zip" goes
    // through call.link, while a full web address is sent as stored.
    for (auto& n : store.getNews())
        list.push_back (Json { { "id", n.id }, { "headline", n.headline }, { "body", n.body },
                               { "news_image", call.link (n.image) }, { "action", n.action },
                               { "action_url", n.actionUrl.rfind ("media/", 0) == 0 ? call.link (n.actionUrl) : n.actionUrl } });

    call.reply (list);
}

void Routes::getCurrentVersions (Call& call)
{
    // Starting from an array makes an empty store answer with an empty list, not null.
    auto list = Json::array();

    for (auto& v : store.getVersions())
        list.push_back (Json { { "product", v.product }, { "version", v.version }, { "download", v.download } });

    call.reply (list);
}

// The three reports are taken without a token; the e-mail they carry is kept as text only. Each
// counts against its quota of the address (and of the user, with a token).

void Routes::startSession (Call& call)
{
    if (! admitWrite (call, Throttle::Quota::sessions))
        return;

    // Overlong fields are shortened, not refused: a version of 60 characters is stored cut to 40.
    auto id = store.addSession (clipped (call.field ("user_email"), 254), clipped (call.field ("product_name"), maxNameLength),
                                clipped (call.field ("version"), 40), clipped (call.field ("OS"), maxNameLength),
                                clipped (call.field ("region"), maxNameLength), call.viewerId());
    call.reply (Json { { "status", "ok" }, { "session_id", id } });
}

void Routes::reportCrash (Call& call)
{
    auto* part = call.file ("crash_file");

    if (part == nullptr)
        return call.fail (400, "Attach the crash log as \"crash_file\".");

    if (! checkSize (call, *part, maxCrashBytes, "crash log") || ! checkText (call))
        return;

    // The content is read only after the size check has passed, and before the part's path is
    // handed to the store.
    if (! FileChecks::isPlainText (part->read()))
        return call.fail (415, "The crash log is not plain text.");

    // The file is stored first because the report row carries the name it was stored under.
    auto stored = store.storeFileMove (part->path);
    auto id = store.addCrashReport (clipped (call.field ("product_name"), maxNameLength), clipped (call.field ("version"), 40),
                                    clipped (call.field ("OS"), maxNameLength), clipped (call.field ("user_email"), 254),
                                    stored, call.viewerId());
    call.reply (Json { { "status", "ok" }, { "report_id", id } });
}

void Routes::sendErrorEmail (Call& call)
{
    if (call.field ("subject").empty() && call.field ("message").empty())
        return call.fail (400, "Give a \"subject\" or a \"message\".");

    // The length checks stand before admitWrite, so a text that is too long never reaches the
    // quota. The amount passed is the byte count of both texts: a subject of 20 and a message of
    // 300 give 320.
    if (! checkLength (call, "subject", 500) || ! checkLength (call, "message", 100000)
        || ! admitWrite (call, Throttle::Quota::errorMails, (int64_t) (call.field ("subject").size() + call.field ("message").size())))
        return;

    auto id = store.addErrorMail (call.field ("subject"), call.field ("message"), call.viewerId());
    call.reply (Json { { "status", "ok" }, { "mail_id", id } });
}
