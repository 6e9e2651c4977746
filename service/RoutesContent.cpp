/*
 * Answers the catalogue's endpoints: searches, single records, purchases, the preset download, and
 * the upload and change of clips, presets and packs. Reading handlers let guests in through
 * checkIdentityFields and pass viewerId to the store; those that buy or change something insist on
 * requireUser. Uploads run all checks on fields and file first, then add the file as media, then
 * write the record, and at last read that record back for the reply. A file that was replaced is
 * forgotten after the record points to the new one.
 */
#include "Routes.h"

#include "FileChecks.h"
#include "Text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
    /** "artist" is a producer's id when it is a whole number, else a name. */
    void readArtist (const Call& call, int64_t& id, std::string& name)
    {
        auto artist = call.field ("artist");
        // -1 stands for "no id", and the name is filled just then: "12" gives id 12 and leaves the
        // name alone. A missing field gives -1 and an empty name.
        id = call.integer ("artist", -1);

        if (id < 0)
            name = artist;
    }

    // "0", "false" and "no" in upper or lower case count as false. Anything else is true, the
    // empty text too, so callers must treat a missing field themselves.
    bool isFalse (const std::string& text)
    {
        std::string t;

        for (auto c : text)
            t += (char) std::tolower ((unsigned char) c);

        return t == "0" || t == "false" || t == "no";
    }

    // Cuts the folders, with either kind of slash, and the last extension: "loops/kick.01.wav"
    // gives "kick.01". A name that starts with its one dot, such as ".wav", stays whole, since
    // cutting it would leave nothing.
    std::string stem (const std::string& fileName)
    {
        auto slash = fileName.find_last_of ("/\\");
        auto name = slash == std::string::npos ? fileName : fileName.substr (slash + 1);
        auto dot = name.find_last_of ('.');
        return dot == std::string::npos || dot == 0 ? name : name.substr (0, dot);
    }

    constexpr double maxTempo = 999;

    /** A tempo as a field gives it: a finite number from 0 to maxTempo. */
    bool parseTempo (const std::string& text, double& bpm)
    {
        char* end = nullptr;
        // strtod sets errno on a failure but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good number.
        errno = 0;
        auto value = std::strtod (text.c_str(), &end);

        // An end at the start means no number was read, and an end before the last character means
        // something followed it, as in "120 bpm". The finite test is needed for "nan", which is
        // neither below 0 nor above maxTempo. On false, bpm keeps its value.
        if (end == text.c_str() || *end != '\0' || errno == ERANGE || ! std::isfinite (value) || value < 0 || value > maxTempo)
            return false;

        bpm = value;
        return true;
    }

    std::string lastElement (const std::string& fileName)
    {
        auto slash = fileName.find_last_of ("/\\");
        return slash == std::string::npos ? fileName : fileName.substr (slash + 1);
    }

    /** One page of search results under its list's key, with the paging counts. */
    template <typename Items, typename MakeRecord>
    void replyPage (Call& call, const char* key, Items& items, const Store::PageInfo& info, MakeRecord&& makeRecord)
    {
        // Starts as an array, so a search without hits answers an empty list and not null.
        auto list = Json::array();

        for (auto& item : items)
            list.push_back (makeRecord (item));

        call.reply (Json { { key, list }, { "pagination", Catalogue::pagination (info) } });
    }
}

//==============================================================================
// Searches: lists and "pagination" {page, pages}.

void Routes::searchAudio (Call& call)
{
    // Guests may search too: what is checked here is the identity that was sent, if one was.
    if (! call.checkIdentityFields() || ! checkLength (call, "search", maxNameLength))
        return;

    Store::ClipQuery q;
    q.text = call.field ("search");
    q.packId = call.integer ("pack_id", -1);

    // The clips of one pack come with "pack" holding its id.
    if (q.packId < 0)
        q.packId = call.integer ("pack", -1);

    // "pack" may hold an id or a name. With pack=12 the line above has set packId to 12 and no
    // name is used; with pack=Drums packId is still -1 and "Drums" becomes the name, unless
    // "pack_name" was sent, which goes first.
    if (q.packId < 0)
        q.packName = call.has ("pack_name") ? call.field ("pack_name") : call.field ("pack");

    q.page = (int) call.integer ("page", 1);
    q.perPage = (int) call.integer ("per_page", 20);
    q.bpmLow = call.number ("bpm_low", 0);
    q.bpmHigh = call.number ("bpm_high", 0);
    q.type = call.field ("type");
    q.genre = call.field ("genre");
    readArtist (call, q.artistId, q.artistName);

    Store::PageInfo info;
    // searchClips fills info, so it must run before replyPage turns the counts into "pagination".
    auto clips = store.searchClips (q, call.viewerId(), info);
    replyPage (call, "clips", clips, info, [&] (auto& c) { return catalogue.clipRecord (c, call); });
}

void Routes::searchClipPacks (Call& call)
{
    if (! call.checkIdentityFields() || ! checkLength (call, "search", maxNameLength))
        return;

    Store::PackQuery q;
    // Clip packs and preset packs are searched by the same store method; the kind keeps them
    // apart.
    q.kind = "audio";
    q.text = call.field ("search");
    q.page = (int) call.integer ("page", 1);
    q.perPage = (int) call.integer ("per_page", 20);
    q.bpmLow = call.number ("bpm_low", 0);
    q.bpmHigh = call.number ("bpm_high", 0);
    q.type = call.field ("type");
    q.genre = call.field ("genre");
    readArtist (call, q.artistId, q.artistName);

    Store::PageInfo info;
    auto packs = store.searchPacks (q, call.viewerId(), info);
    replyPage (call, "packs", packs, info, [&] (auto& p) { return catalogue.packRecord (p, call, false); });
}

void Routes::getPresets (Call& call)
{
    if (! call.checkIdentityFields() || ! checkLength (call, "search", maxNameLength))
        return;

    Store::PresetQuery q;
    q.product = call.field ("product_name");
    q.text = call.field ("search");
    q.packId = call.integer ("pack_id", -1);
    q.page = (int) call.integer ("page", 1);
    q.perPage = (int) call.integer ("per_page", 20);
    // The has() test is needed because isFalse takes an empty text for true: without it a request
    // that lacks the field would ask for owned presets alone.
    q.ownedOnly = call.has ("owned_only") && ! isFalse (call.field ("owned_only"));

    // checkIdentityFields lets guests through, but a guest has no presets of his own to list, so
    // here a sign-in is required.
    if (q.ownedOnly && ! call.requireUser())
        return;

    Store::PageInfo info;
    auto presets = store.searchPresets (q, call.viewerId(), info);
    replyPage (call, "presets", presets, info, [&] (auto& p) { return catalogue.presetRecord (p, call); });
}

void Routes::searchPresetPacks (Call& call)
{
    if (! call.checkIdentityFields() || ! checkLength (call, "search", maxNameLength))
        return;

    Store::PackQuery q;
    q.kind = "preset";
    q.text = call.field ("search");
    // The product a client names becomes the query's plugin.
    q.plugin = call.field ("product_name");
    q.page = (int) call.integer ("page", 1);
    q.perPage = (int) call.integer ("per_page", 20);

    Store::PageInfo info;
    auto packs = store.searchPacks (q, call.viewerId(), info);
    replyPage (call, "packs", packs, info, [&] (auto& p) { return catalogue.packRecord (p, call, false); });
}

//==============================================================================
// Records.

void Routes::getAudioInfo (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    std::optional<Store::Clip> clip;

    // A positive id decides alone, and "filename" is then ignored. A path is cut to its last
    // element because uploadAudio keeps clips under that element, so "loops/kick.wav" is looked up
    // as "kick.wav".
    if (call.integer ("id", 0) > 0)
        clip = store.findClip (call.integer ("id", 0), call.viewerId());
    else if (! call.field ("filename").empty())
        clip = store.findClipByFilename (lastElement (call.field ("filename")), call.field ("pack"), call.viewerId());
    else
        return call.fail (400, "Name the clip by \"id\" or \"filename\".");

    if (! clip)
        return call.fail (404, "No such clip.");

    call.reply (catalogue.clipRecord (*clip, call));
}

void Routes::getAudioPackInfo (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    std::optional<Store::Pack> pack;

    if (call.integer ("id", 0) > 0)
        pack = store.findPack (call.integer ("id", 0), call.viewerId());
    else if (! call.field ("name").empty())
        pack = store.findPackByName ("audio", call.field ("name"), {}, call.viewerId());
    else
        return call.fail (400, "Name the pack by \"id\" or \"name\".");

    // An id may belong to a preset pack, since findPack is not told a kind. Such a pack is
    // answered as missing here.
    if (! pack || pack->kind != "audio")
        return call.fail (404, "No such pack.");

    call.reply (catalogue.packRecord (*pack, call, true));
}

void Routes::getPreset (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    std::optional<Store::Preset> preset;

    // A name is looked up together with its product, an id needs none.
    if (call.integer ("preset_id", 0) > 0)
        preset = store.findPreset (call.integer ("preset_id", 0), call.viewerId());
    else if (! call.field ("preset_name").empty())
        preset = store.findPresetByName (call.field ("product_name"), call.field ("preset_name"), call.viewerId());
    else
        return call.fail (400, "Name the preset by \"preset_id\" or \"preset_name\" and \"product_name\".");

    if (! preset)
        return call.fail (404, "No such preset.");

    // The record is the reply's only child.
    call.reply (Json { { "preset", catalogue.presetRecord (*preset, call) } });
}

void Routes::getPresetPack (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    std::optional<Store::Pack> pack;

    if (call.integer ("id", 0) > 0)
        pack = store.findPack (call.integer ("id", 0), call.viewerId());
    else if (! call.field ("pack_name").empty())
        pack = store.findPackByName ("preset", call.field ("pack_name"), call.field ("product_name"), call.viewerId());
    else
        return call.fail (400, "Name the pack by \"id\" or \"pack_name\" and \"product_name\".");

    // The counterpart of the test in getAudioPackInfo: a clip pack's id finds nothing here.
    if (! pack || pack->kind != "preset")
        return call.fail (404, "No such pack.");

    call.reply (catalogue.packRecord (*pack, call, true));
}

void Routes::listPresetPacks (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    // "product" wins whenever it was sent, even empty. The reply repeats the value that was used.
    auto product = call.has ("product") ? call.field ("product") : call.field ("product_name");
    auto list = Json::array();

    for (auto& p : store.listPacks ("preset", product, call.viewerId()))
        list.push_back (catalogue.packRecord (p, call, true));

    call.reply (Json { { "product", product }, { "packs", list } });
}

//==============================================================================
// Purchases with the balance.

void Routes::purchaseItem (Call& call, const std::string& kind, const std::string& idField, const char* missingMessage)
{
    if (! call.requireUser())
        return;

    auto id = call.integer (idField, 0);

    if (id <= 0)
        return call.fail (400, "Name the item to buy by \"" + idField + "\".");

    // The disk is asked first, so a purchase refused with 507 takes no use of the quota.
    if (! checkDiskRoom (call, 0, Throttle::Quota::purchases) || ! takeQuota (call, Throttle::Quota::purchases, 0, true))
        return;

    auto result = store.purchase (call.viewerId(), kind, id);

    // Only what was bought counts.
    if (result.result != Store::PurchaseResult::bought)
        throttle.giveBack (Throttle::Quota::purchases, { "a " + call.address(), "u " + std::to_string (call.viewerId()) });

    // Each failure returns from inside the switch; "bought" alone leaves it and reaches the reply.
    switch (result.result)
    {
        case Store::PurchaseResult::notFound:
            return call.fail (404, missingMessage);

        case Store::PurchaseResult::alreadyOwned:
            return call.fail (409, "Already Owned");

        case Store::PurchaseResult::insufficientBalance:
            return call.fail (402, "Insufficient balance");

        case Store::PurchaseResult::bought:
            break;
    }

    // The id goes back under the field it came in: buying clip 7 answers "clip_id": 7 beside the
    // new balance.
    call.reply (Json { { "balance", result.balance }, { idField, id }, { "price", result.price }, { "owned", true } });
}

void Routes::purchaseClip (Call& call)   { purchaseItem (call, "clip", "clip_id", "No such clip."); }
void Routes::purchasePreset (Call& call) { purchaseItem (call, "preset", "preset_id", "No such preset."); }
void Routes::purchasePack (Call& call)   { purchaseItem (call, "pack", "pack_id", "No such pack."); }

//==============================================================================
// Files.

void Routes::downloadPreset (Call& call)
{
    if (! call.checkIdentityFields())
        return;

    auto name = call.field ("preset_name");
    auto product = call.field ("product_name");

    // Both are needed, as a preset is found by its name within a product.
    if (name.empty() || product.empty())
        return call.fail (400, "Name the preset by \"preset_name\" and \"product_name\".");

    auto preset = store.findPresetByName (product, name, call.viewerId());

    if (! preset)
        return call.fail (404, "No such preset.");

    if (! preset->owned)
    {
        // Tested before the missing user, so that a client with an expired token learns it has to
        // renew it and is not told merely to sign in.
        if (call.identity().state == Auth::TokenState::expired)
            return call.fail (401, Call::expiredMessage);

        if (! call.identity().user)
            return call.fail (401, Call::signInMessage);

        return call.fail (403, "Buy this preset to download it.");
    }

    // The preset's record and its file are kept apart, so a known preset can still lack its file.
    auto media = store.findMedia (preset->file);

    if (! media)
        return call.fail (404, "The preset's file is missing.");

    replyWithStoredFile (call, *media);
}

void Routes::uploadAudio (Call& call)
{
    if (! call.requireUser() || ! checkText (call))
        return;

    auto* part = call.file ("audio_file");

    if (part == nullptr)
        return call.fail (400, "Attach the audio as \"audio_file\".");

    // All refusals come before getOrAddUserPack below, so a bad upload leaves neither an empty
    // pack nor a stray file.
    if (! checkSize (call, *part, maxClipBytes, "audio file") || ! checkLength (call, "title", maxNameLength)
        || ! checkLength (call, "pack", maxNameLength))
        return;

    // A tempo is a finite number of beats a minute (0: none); "inf" or "1e309" would come back as
    // JSON null.
    double bpm = 0;

    // An empty or missing field skips the parse and leaves bpm at 0, which means no tempo.
    if (auto text = call.field ("bpm"); ! text.empty() && ! parseTempo (text, bpm))
        return call.fail (400, "The field \"bpm\" takes a tempo from 0 to " + std::to_string ((int) maxTempo) + " (0: none).");

    // Judged by the file's content, not its name. The kind also gives the extension and content
    // type the clip is kept with.
    auto kind = FileChecks::audioKindOfFile (part->path);

    if (kind == FileChecks::Audio::none)
        return call.fail (415, "The audio file is not WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio.");

    auto& user = *call.identity().user;
    // Without a title the file's name stands for it, cut to what a title may hold.
    auto title = call.field ("title").empty() ? Text::cut (stem (part->fileName), maxNameLength) : call.field ("title");
    auto packName = call.field ("pack").empty() ? std::string ("User") : call.field ("pack");

    // Reached when the file's name gives nothing either: "loops/" has an empty last element.
    if (title.empty())
        title = "Clip";

    Store::Clip clip;
    clip.packId = store.getOrAddUserPack (user.id, "audio", packName, {}, user.userName);
    clip.title = title;
    // Fields that checkLength has not tested are cut instead of refused, here and for the type and
    // tags.
    clip.filename = Text::cut (lastElement (part->fileName), maxNameLength);
    clip.userId = user.id;
    clip.type = Text::cut (call.field ("type"), maxNameLength);
    clip.tags = Text::cut (call.field ("tags"), maxTextLength);
    clip.bpm = bpm;

    // Uploads are free to everyone (they travel with the presets that use them): the preview is
    // the file itself.
    clip.audio = catalogue.addMediaFromUpload (*part, packName, title + FileChecks::extensionOf (kind),
                                     FileChecks::contentTypeOf (kind));
    clip.preview = clip.audio;
    clip.id = store.addClip (clip);
    // The gate names the clip by its id, which exists only after addClip, hence this order.
    catalogue.gateMedia (clip.audio, "clip", clip.id);

    // Read back for the reply, so that it shows the clip as the store holds it for this user.
    auto stored = store.findClip (clip.id, user.id);
    call.reply (catalogue.clipRecord (*stored, call));
}

void Routes::uploadPreset (Call& call)
{
    if (! call.requireUser() || ! checkText (call))
        return;

    auto* part = call.file ("preset_file");

    if (part == nullptr)
        return call.fail (400, "Attach the preset as \"preset_file\".");

    if (! checkSize (call, *part, maxPresetBytes, "preset file"))
        return;

    for (auto* field : { "name", "preset_name", "product_name", "pack", "product_version", "plugin_version" })
        if (! checkLength (call, field, maxNameLength))
            return;

    for (auto* field : { "tags", "comments" })
        if (! checkLength (call, field, maxTextLength))
            return;

    auto document = FileChecks::checkPresetDocument (part->read());

    // The check brings its own status along with the problem, so the answer is not fixed here.
    if (! document.problem.empty())
        return call.fail (document.status, document.problem);

    auto& attributes = document.attributes;

    // Looks through the form fields under all keys first and then through the file's attributes,
    // so a sent "name" beats a "preset_name" inside the file. Among the fields the earlier key
    // wins. Attributes are cut, since checkLength has seen the form fields alone.
    auto pick = [&] (std::initializer_list<const char*> keys) -> std::string
    {
        for (auto* key : keys)
            if (! call.field (key).empty())
                return call.field (key);

        for (auto* key : keys)
            if (! attributes[key].empty())
                return Text::cut (attributes[key], maxNameLength);

        return {};
    };

    auto& user = *call.identity().user;
    auto name = pick ({ "preset_name", "name" });
    auto product = pick ({ "product_name" });

    if (name.empty())
        return call.fail (400, "Give the preset a name (\"preset_name\").");

    if (product.empty())
        return call.fail (400, "Name the product the preset is for (\"product_name\").");

    auto packName = pick ({ "pack" });

    if (packName.empty())
        packName = "User";

    // A preset the user uploaded before is replaced; anyone else's stays and the user gets an own one.
    std::optional<Store::Preset> existing;

    // An id that is unknown or belongs to someone else is not an error: the search by name below
    // decides then, and if that finds nothing a new preset is made.
    if (call.integer ("id", 0) > 0)
        if (auto found = store.findPreset (call.integer ("id", 0), user.id); found && found->userId == user.id)
            existing = found;

    if (! existing)
        existing = store.findOwnPresetByName (product, name, user.id);

    // Starts from the existing record, so its id and whatever is not set below are kept; a new one
    // starts from the defaults.
    Store::Preset preset = existing.value_or (Store::Preset());
    preset.name = name;
    // A replaced preset stays with its product, whatever the upload says, and its pack is looked
    // up for that same product.
    preset.productName = existing ? existing->productName : product;
    preset.packId = store.getOrAddUserPack (user.id, "preset", packName, preset.productName, user.userName);
    // A field sent empty clears the tags; the file's own tags are used just when the field is
    // missing. The comments work alike.
    preset.tags = call.has ("tags") ? call.field ("tags") : Text::cut (attributes["tags"], maxTextLength);
    preset.comments = call.has ("comments") ? call.field ("comments") : Text::cut (attributes["comments"], maxTextLength);
    preset.productVersion = pick ({ "product_version" });
    preset.pluginVersion = pick ({ "plugin_version" });
    // Without the field or attribute pick gives an empty text, which is not false, so a preset is
    // shared unless the upload says otherwise.
    preset.shared = ! isFalse (pick ({ "shared" }));
    preset.userId = user.id;
    preset.price = 0;

    auto assetId = call.integer ("asset_id", 0);
    // An id for which the store finds no clip is dropped to 0 and does not fail the upload.
    preset.assetId = assetId > 0 && store.findClip (assetId, user.id) ? assetId : 0;
    preset.file = catalogue.addMediaFromUpload (*part, packName, name + ".fx", "application/xml");

    std::string replaced;

    // Updating reports the former file in replaced, adding returns the new id. The gate below
    // needs the id in both cases.
    if (existing)
        store.updatePreset (preset, replaced);
    else
        preset.id = store.addPreset (preset);

    catalogue.gateMedia (preset.file, "preset", preset.id);
    store.forgetMedia (replaced);
    auto stored = store.findPreset (preset.id, user.id);
    call.reply (Json { { "preset", catalogue.presetRecord (*stored, call) } });
}

void Routes::updatePreset (Call& call)
{
    if (! call.requireUser() || ! checkText (call))
        return;

    auto id = call.integer ("id", call.integer ("preset_id", 0));

    if (id <= 0)
        return call.fail (400, "Name the preset by \"id\".");

    for (auto* field : { "name", "preset_name", "pack", "product_version" })
        if (! checkLength (call, field, maxNameLength))
            return;

    for (auto* field : { "tags", "comments" })
        if (! checkLength (call, field, maxTextLength))
            return;

    auto& user = *call.identity().user;
    auto found = store.findPreset (id, user.id);

    if (! found)
        return call.fail (404, "No such preset.");

    // A maker may change anyone's preset, other users just their own.
    if (found->userId != user.id && ! user.isMaker)
        return call.fail (403, "Only the preset's author may change it.");

    // The new file is checked before anything changes.
    auto* newFile = call.file ("preset_file");

    if (newFile != nullptr)
    {
        if (! checkSize (call, *newFile, maxPresetBytes, "preset file"))
            return;

        auto document = FileChecks::checkPresetDocument (newFile->read());

        if (! document.problem.empty())
            return call.fail (document.status, document.problem);
    }

    // A copy of the stored preset takes the changes, so a field that was not sent keeps its value.
    // Here "shared" too changes only when sent, unlike in uploadPreset, where a missing one means
    // shared.
    auto preset = *found;
    auto name = ! call.field ("preset_name").empty() ? call.field ("preset_name") : call.field ("name");

    if (! name.empty())
        preset.name = name;

    if (call.has ("tags"))            preset.tags = call.field ("tags");
    if (call.has ("comments"))        preset.comments = call.field ("comments");
    if (call.has ("product_version")) preset.productVersion = call.field ("product_version");
    if (call.has ("shared"))          preset.shared = ! isFalse (call.field ("shared"));

    // getOrAddUserPack works on the caller's packs, so a maker changing someone else's preset
    // would pull it into a pack of his own. For him the field is ignored.
    if (! call.field ("pack").empty() && found->userId == user.id)
        preset.packId = store.getOrAddUserPack (user.id, "preset", call.field ("pack"), preset.productName, user.userName);

    // Runs after the renaming above, so the file gets the new name. The preset's id is known
    // already and is passed along, where uploadPreset has to call gateMedia afterwards.
    if (newFile != nullptr)
        preset.file = catalogue.addMediaFromUpload (*newFile, preset.packName, preset.name + ".fx", "application/xml", "preset", preset.id);

    std::string replaced;
    store.updatePreset (preset, replaced);

    // Equal paths mean the preset still uses that file, so it must stay.
    if (replaced != preset.file)
        store.forgetMedia (replaced);

    auto stored = store.findPreset (preset.id, user.id);
    call.reply (Json { { "preset", catalogue.presetRecord (*stored, call) } });
}

void Routes::updatePack (Call& call, const std::string& kind)
{
    if (! call.requireUser() || ! checkText (call) || ! checkLength (call, "name", maxNameLength)
        || ! checkLength (call, "description", maxTextLength))
        return;

    auto& user = *call.identity().user;
    auto id = call.integer ("id", call.integer ("pack_id", 0));
    // Without a positive id no lookup is made, and the test below answers 404, as it does for a
    // pack of the other kind.
    auto pack = id > 0 ? store.findPack (id, user.id) : std::nullopt;

    if (! pack || pack->kind != kind)
        return call.fail (404, "No such pack.");

    if (pack->userId != user.id && ! user.isMaker)
        return call.fail (403, "Only the pack's owner may change it.");

    // Each stays without a value unless the request brings one, so updatePack can tell "leave it"
    // from "set it".
    std::optional<std::string> artwork, name, description;

    if (auto* part = call.file ("pack_image"))
    {
        if (! checkSize (call, *part, maxImageBytes, "image"))
            return;

        auto image = FileChecks::imageKind (part->head (64));

        if (image == FileChecks::Image::none)
            return call.fail (415, "The image is not a PNG or JPEG picture.");

        artwork = catalogue.addMediaFromUpload (*part, pack->name, std::string ("artwork") + FileChecks::extensionOf (image),
                                      FileChecks::contentTypeOf (image));
    }

    // An empty name is ignored, so a pack keeps a name, while a description sent empty is passed
    // on and clears the old one.
    if (! call.field ("name").empty())
        name = call.field ("name");

    if (call.has ("description"))
        description = call.field ("description");

    std::string replaced;
    store.updatePack (pack->id, name, description, artwork, replaced);

    // Without new artwork there is nothing to forget, and with an equal path the new image has
    // taken the old one's place.
    if (artwork && replaced != *artwork)
        store.forgetMedia (replaced);
    call.reply (catalogue.packRecord (*store.findPack (pack->id, user.id), call, true));
}

// The kind makes each endpoint refuse the other's packs: a preset pack's id sent here gives 404.
void Routes::updateClipPack (Call& call)   { updatePack (call, "audio"); }
void Routes::updatePresetPack (Call& call) { updatePack (call, "preset"); }
