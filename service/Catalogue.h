#pragma once

#include "Call.h"
#include "HttpServer.h"
#include "Store.h"

#include <string>

/** The records the service answers with, made from the store's rows, and the files it serves.

    Served files live under "media/<random>/<folder>/<name>": the random part alone finds the
    file; the folder (a pack) and the name only make the address readable and give the client's
    local copy a sensible name and extension. Names that come from users are reduced to safe
    characters and never reach the file system: the file itself has a random name. */
class Catalogue
{
public:
    explicit Catalogue (Store&);

    Json userRecord (const Store::User&, const Call&) const;
    Json clipRecord (const Store::Clip&, const Call&) const;
    Json presetRecord (const Store::Preset&, const Call&) const;
    /** withItems adds "presets": the names of the pack's presets or the titles of its clips. */
    Json packRecord (const Store::Pack&, const Call&, bool withItems) const;
    Json producerRecord (const Store::Producer&, const Call&) const;
    static Json pagination (const Store::PageInfo&);

    /** Keeps the bytes and gives them an address (without the base); gateKind "clip" or
        "preset" (with gateId) serves the file to owners of that item only. */
    std::string addMedia (const std::string& bytes, const std::string& folder, const std::string& fileName,
                          const std::string& contentType, const std::string& gateKind = {}, int64_t gateId = 0);

    /** The same for a file on disk (seeding); "" when it cannot be read. */
    std::string addMediaFromFile (const std::string& path, const std::string& folder, const std::string& fileName,
                                  const std::string& contentType, const std::string& gateKind = {}, int64_t gateId = 0);

    /** The same for an upload spooled to disk: the file moves into the store (no copy). */
    std::string addMediaFromUpload (const HttpServer::UploadedFile&, const std::string& folder, const std::string& fileName,
                                    const std::string& contentType, const std::string& gateKind = {}, int64_t gateId = 0);

    /** Points an address at an item once the item has its id. */
    void gateMedia (const std::string& mediaPath, const std::string& gateKind, int64_t gateId);

    Store& store;

private:
    std::string newAddress (const std::string& folder, const std::string& fileName) const;
    /** Gives a file already in the store's files folder its address. */
    std::string addStoredMedia (const std::string& storedFile, int64_t size, const std::string& folder, const std::string& fileName,
                                const std::string& contentType, const std::string& gateKind, int64_t gateId);
};
