/*
 * Turns store rows into the JSON records that replies carry, and gives stored files the addresses
 * those records link to. Several values go out under more than one key, so a change to one has to
 * reach its twins. Download links depend on a row's owned flag, so rows have to be fetched for the
 * same viewer the call belongs to. The ways of adding media differ in how the file gets into the
 * store, then meet in one helper that makes the address and records it.
 */
#include "Catalogue.h"

#include "FileChecks.h"

#include <cmath>

namespace
{
    /** JSON has no infinity: a number a store of an earlier version kept as one goes out as 0,
        never as null. */
    double finiteOrZero (double value)
    {
        // NaN fails this test as well and becomes 0.
        return std::isfinite (value) ? value : 0.0;
    }
}

Catalogue::Catalogue (Store& s) : store (s) {}

// Carries the email and the balance, which producerRecord() leaves out. Without an image
// "profile_image" is still present, as "", because link() returns "" for an empty path.
Json Catalogue::userRecord (const Store::User& u, const Call& call) const
{
    return Json {
        { "id", u.id },
        { "userId", u.id },
        { "email", u.email },
        { "name", u.userName },
        { "user_name", u.userName },
        { "headline", u.headline },
        { "url", u.url },
        // The account tree's own names for the two, which the profile page reads after a refresh.
        { "userHeadline", u.headline },
        { "userURL", u.url },
        { "balance", u.balance },
        { "profile_image", call.link (u.profileImage) },
    };
}

// Json keeps its keys in insertion order, so the optional ones added below come last in the
// record.
Json Catalogue::clipRecord (const Store::Clip& c, const Call& call) const
{
    Json j {
        { "id", c.id },
        { "title", c.title },
        { "name", c.title },
        { "filename", c.filename },
        { "pack", c.packName },
        { "pack_id", c.packId },
        { "type", c.type },
        { "genre", c.genre },
        { "tags", c.tags },
        { "bpm", finiteOrZero (c.bpm) },
        { "duration", finiteOrZero (c.duration) },
        { "price", c.price },
        { "owned", c.owned },
        { "preview_link", call.link (c.preview) },
    };

    // A clip without a producer name gets none of these three keys, not even the id.
    if (! c.producerName.empty())
    {
        j["producer"] = c.producerName;
        j["producer_id"] = c.producerId;
        j["artist"] = c.producerName;
    }

    // The full file only to those who may fetch it: readers take "download_link" when present.
    if (c.owned)
    {
        j["download_link"] = call.link (c.audio);
        j["audio_link"] = call.link (c.audio);
    }

    return j;
}

Json Catalogue::presetRecord (const Store::Preset& p, const Call& call) const
{
    Json j {
        { "id", p.id },
        { "name", p.name },
        { "preset_name", p.name },
        { "product_name", p.productName },
        { "product_version", p.productVersion },
        { "plugin_version", p.pluginVersion },
        { "pack", p.packName },
        { "pack_id", p.packId },
        { "tags", p.tags },
        { "comments", p.comments },
        { "user_name", p.author },
        { "userId", p.userId },
        { "shared", p.shared },
        { "price", p.price },
        { "owned", p.owned },
    };

    // Without ownership the key is missing, not empty, the same rule as for clips.
    if (p.owned)
        j["download_link"] = call.link (p.file);

    // An asset id of 0 or less means the preset uses no clip. For a positive id "asset_id" goes
    // out even when the lookup below finds nothing; "asset" is then missing.
    if (p.assetId > 0)
    {
        j["asset_id"] = p.assetId;

        // Looked up for the viewer, so the clip's owned flag is separate from the preset's:
        // someone who owns the preset but not the clip gets the preset's download link and only a
        // preview of the clip.
        if (auto clip = store.findClip (p.assetId, call.viewerId()))
        {
            Json asset { { "id", clip->id }, { "title", clip->title }, { "preview_link", call.link (clip->preview) } };

            if (clip->owned)
            {
                asset["download_link"] = call.link (clip->audio);
                asset["audio_link"] = call.link (clip->audio);
            }

            j["asset"] = asset;
        }
    }

    return j;
}

// "preset_count" holds the item count for both kinds of pack; a clip pack repeats it as
// "clip_count". A pack of 12 clips therefore has 12 under both keys.
Json Catalogue::packRecord (const Store::Pack& p, const Call& call, bool withItems) const
{
    Json j {
        { "id", p.id },
        { "name", p.name },
        { "pack_name", p.name },
        { "kind", p.kind },
        { "description", p.description },
        { "genre", p.genre },
        { "price", p.price },
        { "owned", p.owned },
        { "preset_count", p.itemCount },
    };

    // Readers tell clip packs by "producer" and preset packs by "plugin".
    if (p.kind == "audio")
    {
        // The author stands in for a missing producer name, while "producer_id" still goes out as
        // stored.
        j["producer"] = p.producerName.empty() ? p.author : p.producerName;
        j["producer_id"] = p.producerId;
        j["clip_count"] = p.itemCount;
    }
    else
    {
        j["plugin"] = p.plugin;
        j["author"] = p.author;
    }

    // Packs without artwork omit both keys, unlike users and producers, whose image keys stay with
    // "".
    if (! p.artwork.empty())
    {
        j["image_link"] = call.link (p.artwork);
        j["artwork_link"] = call.link (p.artwork);
    }

    // This costs a further store call for each pack, which a caller listing many packs can avoid
    // by passing false.
    if (withItems)
        j["presets"] = store.getPackItemNames (p, call.viewerId());

    return j;
}

// A producer without a label goes out under its own name in "label_name", so that key is empty
// only when both are.
Json Catalogue::producerRecord (const Store::Producer& p, const Call& call) const
{
    return Json {
        { "id", p.id },
        { "producer_id", p.id },
        { "userId", p.userId },
        { "name", p.name },
        { "label_name", p.labelName.empty() ? p.name : p.labelName },
        { "headline", p.headline },
        { "url", p.url },
        { "profile_image", call.link (p.image) },
        { "image_link", call.link (p.image) },
    };
}

Json Catalogue::pagination (const Store::PageInfo& info)
{
    return Json { { "page", info.page }, { "pages", info.pages }, { "per_page", info.perPage }, { "total", info.total } };
}

// Each call draws a new random part, so the same folder and file name added twice get addresses of
// their own.
std::string Catalogue::newAddress (const std::string& folder, const std::string& fileName) const
{
    return "media/" + Auth::randomHex (8) + "/" + FileChecks::addressName (folder, "files") + "/"
         + FileChecks::addressName (fileName, "file");
}

std::string Catalogue::addMedia (const std::string& bytes, const std::string& folder, const std::string& fileName,
                                 const std::string& contentType, const std::string& gateKind, int64_t gateId)
{
    return addStoredMedia (store.storeFileBytes (bytes), (int64_t) bytes.size(), folder, fileName, contentType, gateKind, gateId);
}

std::string Catalogue::addMediaFromFile (const std::string& path, const std::string& folder, const std::string& fileName,
                                         const std::string& contentType, const std::string& gateKind, int64_t gateId)
{
    // storeFileCopy() fills in the size as it copies. An empty result means there is no stored
    // file, so the function returns before an address is made that would lead nowhere.
    int64_t size = 0;
    auto file = store.storeFileCopy (path, size);
    return file.empty() ? std::string() : addStoredMedia (file, size, folder, fileName, contentType, gateKind, gateId);
}

std::string Catalogue::addMediaFromUpload (const HttpServer::UploadedFile& upload, const std::string& folder, const std::string& fileName,
                                           const std::string& contentType, const std::string& gateKind, int64_t gateId)
{
    // The upload's own path no longer holds the file after the move, so an upload can be added
    // only once. Its size comes from the upload's record.
    return addStoredMedia (store.storeFileMove (upload.path), upload.size, folder, fileName, contentType, gateKind, gateId);
}

// Two names are kept apart here: m.file is the store's name for the file, m.path the address
// clients ask for. Only the address is returned, without the base, which Call::link() puts in
// front when a record is made. Callers keep the short form, so links follow the base address of
// each request.
std::string Catalogue::addStoredMedia (const std::string& storedFile, int64_t size, const std::string& folder, const std::string& fileName,
                                       const std::string& contentType, const std::string& gateKind, int64_t gateId)
{
    Store::Media m;
    m.file = storedFile;
    m.path = newAddress (folder, fileName);
    m.contentType = contentType;
    m.size = size;
    m.gateKind = gateKind;
    m.gateId = gateId;
    store.addMedia (m);
    return m.path;
}

void Catalogue::gateMedia (const std::string& mediaPath, const std::string& gateKind, int64_t gateId)
{
    // An empty path stands for an item without that file, so there is nothing to gate. Until this
    // call an address keeps the gate it was added with.
    if (! mediaPath.empty())
        store.gateMedia (mediaPath, gateKind, gateId);
}
