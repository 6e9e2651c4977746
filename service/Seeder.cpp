/*
 * Reads a catalogue folder's JSON manifest and fills the store and the media files from it.
 * Sections are imported in a fixed order, since packs look up the ids of producers added before
 * them, and clips and presets need the id of their pack. Each file is read whole and judged by its
 * bytes before it is added as media, and the row is written with the resulting address. A bad
 * entry adds a line to the shared problem list and the import goes on; only an unusable manifest
 * stops it.
 */
#include "Seeder.h"

#include "FileChecks.h"

#include <fstream>
#include <map>

namespace
{
    // The fallback covers a missing key and a value of another type, but not an empty string: a
    // clip with "genre": "" keeps it empty and does not take the genre of its pack.
    std::string text (const Json& j, const char* key, const std::string& fallback = {})
    {
        auto found = j.find (key);
        return found != j.end() && found->is_string() ? found->get<std::string>() : fallback;
    }

    // Fractions are cut off, so 4.99 reads as 4. A number written as text, such as "5", is not a
    // number here and gives the fallback.
    int64_t whole (const Json& j, const char* key, int64_t fallback = 0)
    {
        auto found = j.find (key);
        return found != j.end() && found->is_number() ? found->get<int64_t>() : fallback;
    }

    double real (const Json& j, const char* key, double fallback = 0)
    {
        auto found = j.find (key);
        return found != j.end() && found->is_number() ? found->get<double>() : fallback;
    }

    // The result is a reference, so the empty array must be static to outlive the call. A missing
    // or mistyped section then loops zero times.
    const Json& list (const Json& j, const char* key)
    {
        static const Json empty = Json::array();
        auto found = j.find (key);
        return found != j.end() && found->is_array() ? *found : empty;
    }

    // A dot counts only after the last slash: "presets/lead.fx" gives ".fx", but "v1.2/lead" gives
    // an empty string. Case is kept.
    std::string extensionOf (const std::string& path)
    {
        auto slash = path.find_last_of ('/');
        auto dot = path.find_last_of ('.');
        return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr (dot);
    }
}

// Only a reference is held, so the catalogue must outlive the seeder.
Seeder::Seeder (Catalogue& c) : catalogue (c) {}

// Relies on the folder that import() sets. An empty path stays empty, so that it does not turn
// into the folder itself.
std::string Seeder::resolve (const std::string& path) const
{
    if (path.empty() || path[0] == '/')
        return path;

    return folder + "/" + path;
}

// Binary mode keeps the bytes unchanged on every platform. A file that can't be opened gives an
// empty string, just like an empty file, and callers leave it to their content checks to report
// it.
std::string Seeder::readFile (const std::string& path) const
{
    std::ifstream in (resolve (path), std::ios::binary);

    if (! in.good())
        return {};

    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

// Returns an empty address both for no path, which is fine and silent, and for a file that is no
// picture, which is reported. Either way the caller still adds its item, only without a picture.
// The extension comes from the bytes, so a JPEG named "a.png" is stored with the JPEG one.
std::string Seeder::addImage (const std::string& path, const std::string& mediaFolder, const std::string& name)
{
    if (path.empty())
        return {};

    auto bytes = readFile (path);
    auto kind = FileChecks::imageKind (bytes);

    if (kind == FileChecks::Image::none)
    {
        problems.push_back ("not a PNG or JPEG picture: " + path);
        return {};
    }

    return catalogue.addMedia (bytes, mediaFolder, name + FileChecks::extensionOf (kind), FileChecks::contentTypeOf (kind));
}

// True means the manifest was usable, not that everything went in, so callers should look at
// getProblems() too. Problems and the item count are not reset here and add up over repeated
// calls.
bool Seeder::import (const std::string& catalogueFolder)
{
    // Must be set before the first readFile(), which resolves relative paths against it.
    folder = catalogueFolder;
    auto manifestText = readFile ("catalogue.json");

    if (manifestText.empty())
    {
        problems.push_back ("no catalogue.json in " + folder);
        return false;
    }

    // The last argument turns exceptions off; broken JSON comes back as a discarded value, tested
    // next.
    auto manifest = Json::parse (manifestText, nullptr, false);

    if (manifest.is_discarded() || ! manifest.is_object())
    {
        problems.push_back ("catalogue.json is not a JSON object");
        return false;
    }

    auto& store = catalogue.store;
    // Maps a producer's name to its store id for the audio packs below. With a name given twice,
    // the later id wins.
    std::map<std::string, int64_t> producers;

    for (auto& p : list (manifest, "producers"))
    {
        Store::Producer producer;
        producer.name = text (p, "name");

        if (producer.name.empty())
        {
            problems.push_back ("a producer without a name");
            continue;
        }

        producer.labelName = text (p, "label_name");
        producer.headline = text (p, "headline");
        producer.url = text (p, "url");
        producer.image = addImage (text (p, "image"), "producers", producer.name);
        producers[producer.name] = store.addProducer (producer);
    }

    for (auto& p : list (manifest, "audio_packs"))
    {
        Store::Pack pack;
        pack.kind = "audio";
        pack.name = text (p, "name");
        pack.description = text (p, "description");
        pack.genre = text (p, "genre");
        pack.price = whole (p, "price");
        pack.author = text (p, "producer");

        if (pack.name.empty() || pack.price < 0)
        {
            problems.push_back ("an audio pack without a name or with a negative price");
            continue;
        }

        // The match is by exact name. An unknown producer is no error: the pack keeps the name as
        // its author and producerId stays at its default.
        if (auto found = producers.find (pack.author); found != producers.end())
            pack.producerId = found->second;

        pack.artwork = addImage (text (p, "artwork"), pack.name, "artwork");
        // The pack is added before its clips because each clip stores this id. It stays in the
        // store even if all its clips are left out.
        pack.id = store.addPack (pack);

        for (auto& c : list (p, "clips"))
        {
            Store::Clip clip;
            clip.packId = pack.id;
            clip.title = text (c, "title");
            clip.type = text (c, "type", "one-shot");
            clip.genre = text (c, "genre", pack.genre);
            clip.tags = text (c, "tags");
            clip.bpm = real (c, "bpm");
            clip.duration = real (c, "duration");
            clip.price = whole (c, "price");

            auto file = text (c, "file");
            auto bytes = readFile (file);
            auto kind = FileChecks::audioKind (bytes);

            if (clip.title.empty() || clip.price < 0 || kind == FileChecks::Audio::none)
            {
                problems.push_back ("clip left out (no title, negative price or not audio): " + file);
                continue;
            }

            // Three cases follow from price and preview. A free clip with no preview named goes
            // on, a clip priced 3 without one is left out, and a clip that names a preview which
            // is not audio is left out even when free.
            auto previewPath = text (c, "preview");
            auto previewBytes = previewPath.empty() ? std::string() : readFile (previewPath);
            auto previewKind = FileChecks::audioKind (previewBytes);

            // A priced clip needs a preview of its own: its full file is for its owners only.
            if (previewKind == FileChecks::Audio::none && (clip.price > 0 || ! previewPath.empty()))
            {
                problems.push_back ("clip left out (its preview is missing or not audio): " + file);
                continue;
            }

            // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so "kick.wav" is
            // kept whole while "loops/kick.wav" loses its folder.
            clip.filename = file.substr (file.find_last_of ('/') + 1);
            clip.audio = catalogue.addMedia (bytes, pack.name, clip.title + FileChecks::extensionOf (kind), FileChecks::contentTypeOf (kind));
            // Only a free clip can get here without a preview, and it then uses its full audio as
            // the preview.
            clip.preview = previewKind == FileChecks::Audio::none
                               ? clip.audio
                               : catalogue.addMedia (previewBytes, pack.name, clip.title + "_p" + FileChecks::extensionOf (previewKind),
                                                     FileChecks::contentTypeOf (previewKind));
            clip.id = store.addClip (clip);
            // Gating names the clip by id, so it has to follow addClip.
            catalogue.gateMedia (clip.audio, "clip", clip.id);
            // Counts clips and, further down, presets; packs, producers, news and versions are not
            // included.
            ++items;
        }
    }

    for (auto& p : list (manifest, "preset_packs"))
    {
        Store::Pack pack;
        pack.kind = "preset";
        pack.name = text (p, "name");
        pack.plugin = text (p, "plugin");
        pack.author = text (p, "author");
        pack.description = text (p, "description");
        pack.genre = text (p, "genre");
        pack.price = whole (p, "price");

        if (pack.name.empty() || pack.plugin.empty() || pack.price < 0)
        {
            problems.push_back ("a preset pack without a name or product, or with a negative price");
            continue;
        }

        pack.artwork = addImage (text (p, "artwork"), pack.name, "artwork");
        pack.id = store.addPack (pack);

        for (auto& s : list (p, "presets"))
        {
            auto file = text (s, "file");
            auto bytes = readFile (file);
            // An empty problem text means the document passed; its attributes then fill whatever
            // the manifest leaves out.
            auto document = FileChecks::checkPresetDocument (bytes);

            if (! document.problem.empty())
            {
                problems.push_back ("preset left out (" + document.problem + "): " + file);
                continue;
            }

            auto& attributes = document.attributes;

            Store::Preset preset;
            preset.packId = pack.id;
            preset.productName = pack.plugin;
            // The manifest's name comes first, then the document's "preset_name", then its "name".
            preset.name = text (s, "name", ! attributes["preset_name"].empty() ? attributes["preset_name"] : attributes["name"]);
            preset.tags = text (s, "tags", attributes["tags"]);
            preset.comments = text (s, "comments", attributes["comments"]);
            preset.productVersion = text (s, "product_version", attributes["product_version"]);
            preset.price = whole (s, "price");

            // The extension is compared exactly, so "lead.FX" is left out.
            if (preset.name.empty() || preset.price < 0 || extensionOf (file) != ".fx")
            {
                problems.push_back ("preset left out (no name, negative price or not a .fx file): " + file);
                continue;
            }

            preset.file = catalogue.addMedia (bytes, pack.name, preset.name + ".fx", "application/xml");
            preset.id = store.addPreset (preset);
            catalogue.gateMedia (preset.file, "preset", preset.id);
            ++items;
        }
    }

    for (auto& n : list (manifest, "news"))
    {
        Store::NewsItem item;
        item.headline = text (n, "headline");
        item.body = text (n, "body");
        item.action = text (n, "action");
        item.actionUrl = text (n, "action_url");
        item.image = addImage (text (n, "image"), "news", "news");

        // A content archive the news offers: its address becomes the action.
        if (auto archive = text (n, "archive"); ! archive.empty())
        {
            auto bytes = readFile (archive);

            if (! FileChecks::isZipArchive (bytes))
            {
                problems.push_back ("news item left out (its archive is not a zip file): " + archive);
                continue;
            }

            auto name = archive.substr (archive.find_last_of ('/') + 1);
            // Replaces any "action_url" read from the manifest above.
            item.actionUrl = catalogue.addMedia (bytes, "archives", name, "application/zip");
        }

        if (item.headline.empty())
        {
            problems.push_back ("a news item without a headline");
            continue;
        }

        store.addNews (item);
    }

    for (auto& v : list (manifest, "versions"))
    {
        Store::Version version { text (v, "product"), text (v, "version"), text (v, "download") };

        if (version.product.empty() || version.version.empty())
        {
            problems.push_back ("a version without product or number");
            continue;
        }

        store.setVersion (version);
    }

    // Reached only after a usable manifest, even if items were left out; both early returns leave
    // the setting untouched. The value is the store's current time as text.
    store.setSetting ("seeded", std::to_string (Store::now()));
    return true;
}
