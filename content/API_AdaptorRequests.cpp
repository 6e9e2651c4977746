// The requests of API_Adaptor about content: clips, presets, packs, versions, purchases and
// searches.

#include "content/API_Adaptor.h"
#include "content/JsonToJuceReader.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/UserNotice.h"

#include <atomic>

namespace
{
    constexpr int clipInfoTimeoutMs = 3000;
    // Also the limit for getClipRecord, requestClipRecord and getPackClipsNow, which wait for
    // records rather than audio.
    constexpr int clipAudioTimeoutMs = 10000;
    constexpr int clipUploadTimeoutMs = 40000;
    constexpr int purchaseTimeoutMs = 20000;

    /** Counts the balances purchases reported: an answer to a balance request sent before one of
        them is older than what it reported, and must not overwrite it. */
    std::atomic<int> purchaseBalances { 0 };

    // The value is worked out whether or not the condition holds, so callers must pass an
    // expression that is harmless when the field is left out, such as a missing property read as
    // empty text.
    juce::URL withFieldIf (const juce::URL& url, bool condition, const juce::String& name, const juce::String& value)
    {
        return condition ? url.withParameter (name, value) : url;
    }

    /** The user e-mail as the preset requests send it: never the address that stands for no account. */
    juce::String presetUserEmail (const juce::String& email)
    {
        // Callers leave the "user_email" field out altogether when this comes back empty.
        return email == MySharedData::placeholderEmail ? juce::String() : email;
    }

    /** "artist", "type", "genre" and "email", as both clip searches send them. */
    juce::URL withClipFilters (juce::URL url, const SearchQuery& q, const juce::String& email)
    {
        // Both forms share one field and the id wins: artistId 12 with a name set sends
        // "artist=12", and the name is used only while the id is -1.
        if (q.artistId != -1)
            url = url.withParameter ("artist", juce::String (q.artistId));
        else if (q.artistName.isNotEmpty())
            url = url.withParameter ("artist", q.artistName);

        url = withFieldIf (url, q.type.isNotEmpty(), "type", q.type);
        url = withFieldIf (url, q.genre.isNotEmpty(), "genre", q.genre);
        return withFieldIf (url, email.isNotEmpty(), "email", email);
    }
}

// The given type names the root of the result. The outcome of parse is not passed on: text that
// cannot be read gives a valid tree without properties, so callers find out by testing
// hasProperty, not isValid.
juce::ValueTree API_Adaptor::convertReply (const juce::String& text, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    JsonToJuceReader reader;
    reader.parse (text, tree);
    return tree;
}

//==============================================================================
void API_Adaptor::requestClipInfo (int clipId, bool synchronous, bool owned)
{
    // Zero is refused here too, unlike in the record requests below, which stop only at -1.
    if (clipId <= 0)
        return;

    auto url = makeUrl ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    url = withFieldIf (url, owned, "owned", "1");

    const auto email = getUserEmail();
    url = withFieldIf (url, email.isNotEmpty(), "email", email);

    if (synchronous)
        storeResponse (url, sendSynchronous (url, clipInfoTimeoutMs, false));
    else
        addRequest (url, 1, {});
}

// Only the synchronous form returns the reply. An invalid tree comes back when the request was
// merely queued or the file name is empty, so the caller cannot tell these two apart by the
// result.
juce::ValueTree API_Adaptor::requestClipInfoByFile (const juce::String& fileName, bool synchronous, const juce::String& pack)
{
    if (fileName.isEmpty())
        return {};

    auto url = makeUrl ("clip/get_audio_info/");
    url = withFieldIf (url, pack.isNotEmpty(), "pack", pack);

    const auto userData = getUserData();
    url = withFieldIf (url, userData.hasProperty ("email"), "email", userData.getProperty ("email").toString());

    // Characters outside this list are dropped, not replaced: "Kick (1).wav" is asked for as "Kick
    // 1.wav". Names that differ only in dropped characters therefore become the same request.
    url = url.withParameter ("filename",
                             fileName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/=+- ."));

    if (! synchronous)
    {
        addRequest (url, 1, {});
        return {};
    }

    const auto reply = storeResponse (url, sendSynchronous (url, clipInfoTimeoutMs, false));
    // Sent after storeResponse, so listeners react to a reply that has already been handled.
    // requestClipInfo sends no such message itself.
    sendChangeMessage();
    return reply.tree;
}

// Blocks the calling thread for the answer and gives it to the caller alone: neither storeResponse
// nor the request queue is involved. Id -1 gives the same kind of empty "resp" tree as an
// unreadable answer.
juce::ValueTree API_Adaptor::getClipRecord (int clipId, const juce::String& pack, bool owned)
{
    if (clipId == -1)
        return juce::ValueTree ("resp");

    auto url = makeUrl ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    const auto userData = getUserData();

    url = withFieldIf (url, userData.hasProperty ("email"), "email", userData.getProperty ("email").toString());
    url = withFieldIf (url, pack.isNotEmpty(), "pack", pack);
    url = withFieldIf (url, owned, "owned", "1");

    return convertReply (sendSynchronous (url, clipAudioTimeoutMs, false), "resp");
}

// Returns false without sending anything for id -1 or an empty callback; otherwise the result is
// that of sendInBackground. The callback is copied into the handler, so it outlives this call, and
// it gets a tree without properties when the answer cannot be read.
bool API_Adaptor::requestClipRecord (int clipId, std::function<void (const juce::ValueTree&)> onRecord)
{
    if (clipId == -1 || onRecord == nullptr)
        return false;

    auto url = makeUrl ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    const auto userData = getUserData();
    url = withFieldIf (url, userData.hasProperty ("email"), "email", userData.getProperty ("email").toString());
    url = url.withParameter ("owned", "1");

    return sendInBackground (url, clipAudioTimeoutMs, false, [onRecord] (const juce::String& text)
    {
        onRecord (convertReply (text, "resp"));
    });
}

// Blocks while the clip's record is fetched, because the link to download is only known from that
// record.
void API_Adaptor::fetchClipAudio (int clipId, const juce::String& pack, bool owned)
{
    if (clipId == -1)
        return;

    const auto reply = getClipRecord (clipId, pack, owned);

    juce::String link;

    // The full download goes before the preview. The choice depends on which property is present,
    // not on what it contains.
    if (reply.hasProperty ("download_link"))
        link = reply.getProperty ("download_link").toString();
    else if (reply.hasProperty ("preview_link"))
        link = reply.getProperty ("preview_link").toString();

    if (link.isNotEmpty())
        downloadFile (juce::URL (link));
}

// Gives an invalid tree, without any notice to the user, when the file is missing, is larger than
// maxUploadBytes or nobody is signed in, and also when the upload was only queued. A file of
// exactly maxUploadBytes is still accepted.
juce::ValueTree API_Adaptor::uploadClip (const juce::File& audioFile, const juce::String& pack, bool synchronous)
{
    if (! audioFile.existsAsFile() || audioFile.getSize() > maxUploadBytes)
        return {};

    const int userId = getUserId();

    if (userId == -1)
        return {};

    auto url = makeUrl ("clip/upload_audio/")
                   .withParameter ("user_id", juce::String (userId))
                   .withParameter ("title", InternalPlugin::identifierToTitle (audioFile.getFileNameWithoutExtension()));

    // Attaching a file makes JUCE send the fields as a multipart form, with the file as one of its
    // parts.
    url = withFieldIf (url, pack.isNotEmpty(), "pack", pack)
              .withFileToUpload ("audio_file", audioFile, "audio/wav");

    if (! synchronous)
    {
        // The 4 must match the one given to storeResponse below, so that both ways of sending
        // label the upload alike.
        addRequest (url, 4, {});
        return {};
    }

    return storeResponse (url, sendSynchronous (url, clipUploadTimeoutMs, false), 4).tree;
}

// Only queues the purchase: the reply does not pass through readPurchaseReply here, and the caller
// learns nothing of the outcome. The sign-in check comes first, so a signed-out user sees the
// notice even when the id is -1.
void API_Adaptor::purchaseClip (int clipId)
{
    const int userId = getUserId();

    if (userId == -1)
    {
        UserNotice::show ("Not Logged In!");
        return;
    }

    if (clipId == -1)
        return;

    addRequest (makeUrl ("clip/purchase/")
                    .withParameter ("user_id", juce::String (userId))
                    .withParameter ("clip_id", juce::String (clipId)),
                1, {});
}

//==============================================================================
API_Adaptor::Response API_Adaptor::getPresetById (int presetId, bool synchronous)
{
    const auto email = presetUserEmail (getUserEmail());
    const auto url = withFieldIf (makeUrl ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId)),
                                  email.isNotEmpty(), "user_email", email);
    return post (url, synchronous);
}

// Asks the same endpoint as getPresetById; the name is sent together with the product instead of
// an id.
API_Adaptor::Response API_Adaptor::getPresetByName (const juce::String& product, const juce::String& presetName, bool synchronous)
{
    const auto email = presetUserEmail (getUserEmail());
    const auto url = withFieldIf (makeUrl ("presets/get_preset/")
                                      .withParameter ("preset_name", presetName)
                                      .withParameter ("product_name", product),
                                  email.isNotEmpty(), "user_email", email);
    return post (url, synchronous);
}

// Each property of the metadata that has a value, apart from the two skipped below, becomes a form
// field of the same name. Adding a property to the tree therefore also adds it to what is sent.
API_Adaptor::Response API_Adaptor::uploadPreset (const juce::ValueTree& presetMeta, const juce::File& presetFile, bool synchronous)
{
    auto url = makeUrl ("presets/upload_preset/");

    for (int i = 0; i < presetMeta.getNumProperties(); ++i)
    {
        const auto name = presetMeta.getPropertyName (i).toString();
        const auto value = presetMeta.getProperty (name).toString();

        // The preset's state travels in the file; ownership is the service's to say.
        if (name.isEmpty() || value.isEmpty() || name.equalsIgnoreCase ("state") || name.equalsIgnoreCase ("owned"))
            continue;

        url = url.withParameter (name, value);
    }

    const auto asset = presetMeta.getChildWithName ("asset");

    // An asset child without an id, or with id -1, counts as no asset, and the field is left out.
    if (asset.isValid() && asset.hasProperty ("id") && (int) asset.getProperty ("id") != -1)
        url = url.withParameter ("asset_id", asset.getProperty ("id").toString());

    url = url.withFileToUpload ("preset_file", presetFile, "txt")
             .withParameter ("user_email", getUserEmail());

    return post (url, synchronous);
}

void API_Adaptor::requestPack (int packId)
{
    addRequest (makeUrl ("presets/get_pack/").withParameter ("id", juce::String (packId)));
}

// The waiting counterpart of requestPack: same endpoint and field, but the reply is returned
// instead of the request being queued.
API_Adaptor::Response API_Adaptor::getPack (int packId)
{
    return post (makeUrl ("presets/get_pack/").withParameter ("id", juce::String (packId)), true);
}

void API_Adaptor::requestPackByName (const juce::String& product, const juce::String& packName)
{
    addRequest (makeUrl ("presets/get_pack/")
                    .withParameter ("product_name", product)
                    .withParameter ("pack_name", packName));
}

void API_Adaptor::requestPackInfo (int packId)
{
    addRequest (makeUrl ("clip/get_pack_info/").withParameter ("id", juce::String (packId)));
}

void API_Adaptor::requestPackInfoByName (const juce::String& packName)
{
    addRequest (makeUrl ("clip/get_pack_info/").withParameter ("name", packName));
}

void API_Adaptor::requestCurrentVersions()
{
    // The system name is fixed text and not asked of the running platform, so a build for another
    // system would still request the Windows versions.
    addRequest (makeUrl ("updates/get_all_current_versions/").withParameter ("OS", "Windows"));
}

//==============================================================================
bool API_Adaptor::purchasePack (int packId)
{
    // With false, a pack that is already owned counts as not bought, and the service's message is
    // shown to the user.
    return purchase ("presets/purchase_pack/", "pack_id", packId, false);
}

bool API_Adaptor::purchasePreset (int presetId)
{
    // With true, an "Already Owned" answer gives true without a notice, so the caller can go on as
    // after a fresh purchase.
    return purchase ("presets/purchase/", "preset_id", presetId, true);
}

// The return value only tells whether the request went out; whether the preset was bought arrives
// later through onDone, which may be empty.
bool API_Adaptor::purchasePresetInBackground (int presetId, std::function<void (bool)> onDone)
{
    return purchaseInBackground (Purchase::preset, presetId, [onDone] (const PurchaseOutcome& outcome)
    {
        if (onDone != nullptr)
            onDone (outcome.bought);
    });
}

// Must stay in step with getPurchaseField, since purchaseInBackground combines the two. Presets
// leave the switch and take the return at the end, as would a new kind of purchase without a case
// of its own.
juce::String API_Adaptor::getPurchaseEndpoint (Purchase what)
{
    switch (what)
    {
        case Purchase::clip:    return "clip/purchase/";
        case Purchase::pack:    return "presets/purchase_pack/";
        case Purchase::preset:  break;
    }

    return "presets/purchase/";
}

juce::String API_Adaptor::getPurchaseField (Purchase what)
{
    switch (what)
    {
        case Purchase::clip:    return "clip_id";
        case Purchase::pack:    return "pack_id";
        case Purchase::preset:  break;
    }

    return "preset_id";
}

// When nobody is signed in it returns false, the notice has already been shown by makePurchaseUrl,
// and onDone is not called. Unlike purchase, it does not hand the reply to storeResponse.
bool API_Adaptor::purchaseInBackground (Purchase what, int itemId, std::function<void (const PurchaseOutcome&)> onDone)
{
    const auto url = makePurchaseUrl (getPurchaseEndpoint (what), getPurchaseField (what), itemId);

    if (url.isEmpty())
        return false;

    // Whatever is owned already counts as bought here: the caller goes on to what it was bought
    // for (a record listed before the purchase still offers it for sale), and nothing is spent.
    // Handlers run only while the adaptor lives, so the handler may use it.
    return sendInBackground (url, purchaseTimeoutMs, true, [this, onDone] (const juce::String& text)
    {
        // Read before the handler is called, so a newly reported balance is already in the user
        // data when onDone runs.
        const auto outcome = readPurchaseReply (text, true);

        if (onDone != nullptr)
            onDone (outcome);
    });
}

// Returns false, without calling onDone, when there is no positive user id.
bool API_Adaptor::refreshBalance (std::function<void()> onDone)
{
    const int userId = getUserId();

    if (userId <= 0)
        return false;

    const auto url = makeUrl ("registration/get_user_info/").withParameter ("user_id", juce::String (userId));
    // Must be taken before the request is sent. If the count is 2 here and a purchase raises it to
    // 3 before the answer arrives, 3 no longer equals 2 and the older balance is dropped.
    const int purchasesBefore = purchaseBalances.load();

    // The handler captures no adaptor pointer; the adaptor functions it calls are static.
    return sendInBackground (url, purchaseTimeoutMs, false, [userId, onDone, purchasesBefore] (const juce::String& text)
    {
        // The -2 used below for a missing id can never equal userId, which is positive here, so an
        // answer that names no account is not applied.
        const auto reply = convertReply (text, "userData");

        // Only for the account that asked (somebody else may have signed in meanwhile), and only
        // when no purchase reported a newer balance while it was on its way.
        if (reply.hasProperty ("balance") && (int) reply.getProperty ("id", -2) == userId && getUserId() == userId
             && purchaseBalances.load() == purchasesBefore)
            getUserData().setProperty ("balance", (double) reply.getProperty ("balance"), nullptr);

        // Runs even when the balance was not taken over: it means the answer was dealt with, not
        // that the balance changed.
        if (onDone != nullptr)
            onDone();
    });
}

// An empty URL stands for "not signed in", and callers must test for it before sending. The notice
// is shown here, so they need not show their own.
juce::URL API_Adaptor::makePurchaseUrl (const juce::String& endpointPath, const juce::String& itemField, int itemId)
{
    const int userId = getUserId();

    if (userId == -1)
    {
        UserNotice::show ("Not Logged In!");
        return {};
    }

    return makeUrl (endpointPath)
               .withParameter ("user_id", juce::String (userId))
               .withParameter (itemField, juce::String (itemId));
}

// Blocks for the answer, for up to purchaseTimeoutMs. False covers a missing sign-in, a refusal
// and no answer alike; the user has been told which by a notice.
bool API_Adaptor::purchase (const juce::String& endpointPath, const juce::String& itemField, int itemId, bool alreadyOwnedIsBought)
{
    const auto url = makePurchaseUrl (endpointPath, itemField, itemId);

    if (url.isEmpty())
        return false;

    const auto text = sendSynchronous (url, purchaseTimeoutMs, false);
    storeResponse (url, text);
    return applyPurchaseReply (text, alreadyOwnedIsBought);
}

bool API_Adaptor::applyPurchaseReply (const juce::String& text, bool alreadyOwnedIsBought)
{
    return readPurchaseReply (text, alreadyOwnedIsBought).bought;
}

// The reply is judged in a fixed order: a "balance" means bought, even if an error message comes
// with it; then "error_message" decides; anything else is a failure. Only the first case changes
// the balance and tells the listeners.
API_Adaptor::PurchaseOutcome API_Adaptor::readPurchaseReply (const juce::String& text, bool alreadyOwnedIsBought)
{
    const auto reply = convertReply (text, "tree");
    PurchaseOutcome outcome;
    // Tells whether any text came back, not whether it could be read: an answer that is not JSON
    // counts as answered and ends in "Purchase Failed!", while blank text counts as no answer.
    outcome.answered = text.trim().isNotEmpty();

    if (reply.hasProperty ("balance"))
    {
        // Raised before the balance is written, so an earlier refreshBalance request whose answer
        // is checked from here on sees a changed count and leaves the balance alone.
        ++purchaseBalances;
        getUserData().setProperty ("balance", (double) reply.getProperty ("balance"), nullptr);
        outcome.bought = true;
        outcome.message = "Purchase Complete!";
        UserNotice::show (outcome.message);
        sendChangeMessage();
        return outcome;
    }

    if (reply.hasProperty ("error_message"))
    {
        const auto message = reply.getProperty ("error_message").toString();

        // The text must match exactly, including upper and lower case. The outcome then has an
        // empty message, and the stored balance stays as it is.
        if (alreadyOwnedIsBought && message == "Already Owned")
        {
            outcome.bought = true;
            return outcome;
        }

        outcome.message = message;
        UserNotice::show (message);
        return outcome;
    }

    // Without any answer the user must hear that nothing happened, and why.
    outcome.message = outcome.answered ? juce::String ("Purchase Failed!")
                                       : juce::String ("The store did not answer: nothing was bought.");
    UserNotice::show (outcome.message);
    return outcome;
}

//==============================================================================
void API_Adaptor::search (const SearchQuery& q, bool clearFirst)
{
    if (clearFirst)
        clearPending();

    // Kept because requestNextPage builds its request from this copy. Kinds without a case below
    // are remembered too, but send nothing.
    query = q;

    switch (q.kind)
    {
        case SearchQuery::clipsAndClipPacks:      searchAudio (q); searchClipPacks (q); break;
        case SearchQuery::clipPacks:              searchClipPacks (q); break;
        case SearchQuery::presetsAndPresetPacks:  searchPresets (q); searchPresetPacks (q); break;
        case SearchQuery::presetPacks:            searchPresetPacks (q); break;
        default:                                  break;
    }
}

void API_Adaptor::searchAudio (const SearchQuery& q)
{
    query = q;

    auto url = makeUrl ("audioclip/search_audio/").withParameter ("search", q.text);

    // The pack id goes before the pack name; the name is used only while the id is -1.
    if (q.packId != -1)
        url = url.withParameter ("pack_id", juce::String (q.packId));
    else if (q.packName.isNotEmpty())
        url = url.withParameter ("pack_name", q.packName);

    // A query whose pageCount is still 0 goes out without a page number.
    url = withFieldIf (url, q.pageCount > 0, "page", juce::String (q.page));
    // Lower values count as no limit and are not sent: a range of 70 to 120 sends only
    // "bpm_high=120".
    url = withFieldIf (url, q.bpmLow >= 80.0f, "bpm_low", juce::String (q.bpmLow));
    url = withFieldIf (url, q.bpmHigh >= 85.0f, "bpm_high", juce::String (q.bpmHigh));

    addRequest (withClipFilters (url, q, getUserEmail()));
}

void API_Adaptor::searchClipPacks (const SearchQuery& q)
{
    query = q;

    auto url = makeUrl ("clip/search_packs/")
                   .withParameter ("search", q.text)
                   .withParameter ("searchPlatform", q.platform);

    url = withFieldIf (url, q.pageCount > 0, "page", juce::String (q.page));
    // The rule differs from searchAudio: any tempo other than 0 is sent, so a lower limit of 70
    // does go out here.
    url = withFieldIf (url, q.bpmLow != 0.0f, "bpm_low", juce::String (q.bpmLow));
    url = withFieldIf (url, q.bpmHigh != 0.0f, "bpm_high", juce::String (q.bpmHigh));

    addRequest (withClipFilters (url, q, getUserEmail()));
}

// Unlike the clip searches, this one sends the page number whatever pageCount says.
void API_Adaptor::searchPresets (const SearchQuery& q)
{
    query = q;

    auto url = makeUrl ("presets/get_presets/")
                   .withParameter ("product_name", q.platform)
                   .withParameter ("user_email", getUserEmail())
                   .withParameter ("page", juce::String (q.page));

    url = withFieldIf (url, q.packId != -1, "pack_id", juce::String (q.packId));
    url = withFieldIf (url, q.text.isNotEmpty(), "search", q.text);
    url = withFieldIf (url, q.ownedOnly, "owned_only", "1");

    addRequest (url);
}

void API_Adaptor::searchPresetPacks (const SearchQuery& q)
{
    query = q;

    const auto email = getUserEmail();
    addRequest (withFieldIf (makeUrl ("presets/search_packs/")
                                 .withParameter ("search", q.text)
                                 .withParameter ("product_name", q.platform)
                                 .withParameter ("page", juce::String (q.page)),
                             email.isNotEmpty(), "email", email));
}

void API_Adaptor::searchPackClips (int packId, int page)
{
    query.packId = packId;
    // Page 0 of 1 lets requestNextPage go on once, to page 1, and then stop, unless pageCount is
    // changed in between.
    query.page = 0;
    query.pageCount = 1;
    query.kind = SearchQuery::clipsAndClipPacks;

    const auto email = getUserEmail();
    addRequest (withFieldIf (makeUrl ("audioclip/search_audio/")
                                 .withParameter ("pack", juce::String (packId))
                                 .withParameter ("search", {})
                                 .withParameter ("searchPlatform", productDisplayName)
                                 .withParameter ("page", juce::String (page)),
                             email.isNotEmpty(), "email", email));
}

// Leaves query and the queued requests untouched, so a search in progress and its paging are not
// disturbed. It blocks, and gives a "response" tree without properties when no readable answer
// comes.
juce::ValueTree API_Adaptor::getPackClipsNow (int packId, int page, int perPage)
{
    const auto email = getUserEmail();
    const auto url = withFieldIf (makeUrl ("audioclip/search_audio/")
                                      .withParameter ("pack_id", juce::String (packId))
                                      .withParameter ("search", {})
                                      .withParameter ("page", juce::String (page))
                                      .withParameter ("per_page", juce::String (perPage)),
                                  email.isNotEmpty(), "email", email);

    return convertReply (sendSynchronous (url, clipAudioTimeoutMs, false), "response");
}

void API_Adaptor::getPresetsOfPack (int packId)
{
    query.packId = packId;
    query.page = 0;
    query.pageCount = 1;
    // Makes a following requestNextPage go through searchPresets and searchPresetPacks, where
    // searchPackClips leads to the clip searches.
    query.kind = SearchQuery::presetsAndPresetPacks;

    const auto email = getUserEmail();
    addRequest (withFieldIf (makeUrl ("presets/get_presets/")
                                 .withParameter ("pack_id", juce::String (packId))
                                 .withParameter ("search", {})
                                 .withParameter ("page", "1"),
                             email.isNotEmpty(), "user_email", email));
}

void API_Adaptor::requestNextPage()
{
    // Stops at the last page: with 3 pages, page 2 moves on to 3, and a further call does nothing.
    if (query.page >= query.pageCount)
        return;

    // Counted up before any answer arrives, so two quick calls ask for two different pages.
    ++query.page;
    // Passes a copy, because search assigns its argument to query and would otherwise be given a
    // reference to that same member. Pending requests are kept.
    search (SearchQuery (query), false);
}
