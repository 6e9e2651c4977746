#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "content/SearchQuery.h"

#include <atomic>
#include <functional>

/** The client of the maker's web service: form-encoded POST requests answered with JSON.

    Every part that talks to the service owns an adaptor of its own. A request is either sent
    synchronously on the caller's thread, or queued: the "API connection" thread sends one queued
    request per run, stores the reply (converted into a value tree) in the reply list and sends a
    change message; a 100 ms timer restarts the thread while requests remain. Readers (change
    listeners, or the owner's onResponse) walk copies of the replies, pick theirs by address and
    remove what they handled. A caller that waits on one answer queues its request with a handler
    instead (sendInBackground): the reply is handed to it on the message thread. Files are
    downloaded through the same queue (kind 3).

    Stopping: call stop() (or just destroy the adaptor). The thread is asked to exit and waited
    for; it is never killed. The thread is a private base for that reason.
*/
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    private juce::Thread,
                    private juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    /** One stored reply. */
    struct Response
    {
        int kind = 0;                         // kind of the request that produced it
        juce::String text;                    // reply body; for a finished download the local path
        juce::var json;                       // the parsed body; void when it was not JSON
        juce::ValueTree tree { "response" };  // the body as a tree; empty when not JSON
        juce::uint32 time = 0;                // arrival, on the millisecond counter
        juce::URL url;                        // request address with fields; a file URL for downloads
    };

    using ResponseList = juce::Array<Response, juce::CriticalSection>;

    /** Given the reply body of a request someone waits on, on the message thread; empty when the
        service could not be reached. */
    using ReplyHandler = std::function<void (const juce::String& replyText)>;

    /** One queue entry. Kinds: 1 POST (3000 ms), 3 download, 4 long POST (150000 ms), 5 POST
        whose reply goes to its handler alone (never stored). */
    struct ApiRequest
    {
        juce::URL url;
        int kind = 1;
        juce::String destination;
        juce::String headers; // the sign-in header, taken where the request was made
        int timeoutMs = 0;    // a POST's own time-out; 0 for its kind's
        ReplyHandler onReply; // set for a request someone waits on
    };

    API_Adaptor();
    ~API_Adaptor() override;

    //==============================================================================
    /** Points the process-wide account handle at the given tree (shared, not copied). */
    static void setUserData (juce::ValueTree userDataTree);
    static juce::ValueTree getUserData();

    /** The signed-in user's id, -1 for nobody. */
    static int getUserId();

    /** The service's base address (scheme, host and port, ending in "/"); process-wide. Unless
        set here, it comes from the environment variable GROOVE_LATHE_SERVICE, else from the
        program's setting "serviceAddress", else it is defaultServiceAddress; it is looked up once
        and kept. Setting an empty address forgets the one set and looks it up again. */
    static void setBaseAddress (const juce::String& address);
    static juce::String getBaseAddress();

    /** The address a process uses when nothing else names one (the environment or the setting). */
    static juce::String findConfiguredBaseAddress();

    /** The header that identifies the signed-in user to the service: "Authorization: Bearer
        <token>" while the user data holds a usable "token" and the address belongs to the
        service (same scheme, host and port as the base address); empty otherwise, so the token
        never travels to anybody else. */
    static juce::String getAuthorisationHeader (const juce::URL& url);

    /** The base address followed by an endpoint path such as "registration/get_user_info/". */
    static juce::URL makeUrl (const juce::String& endpointPath);

    //==============================================================================
    /** Queues a request; one whose address with fields is already queued is dropped. */
    void addRequest (const juce::URL& url, int kind = 1, const juce::String& destination = {});

    /** Queues a POST someone waits on, so that the message thread never waits for the service:
        it goes ahead of the searches, clearPending leaves it queued, only stop() ends it early,
        and onReply gets its reply on the message thread (unless the adaptor is stopped or gone
        by then). With storeReply the reply is also stored there first, as a queued POST's is, with
        a change message after it. False, and nothing queued, when the same request is queued or
        under way already, or the adaptor is stopped. */
    bool sendInBackground (const juce::URL& url, int timeoutMs, bool storeReply, ReplyHandler onReply);

    /** Synchronous: POST (5000 ms), store, change message, the reply it stored. Queued: kind 1
        and a default Response. */
    Response post (const juce::URL& url, bool synchronous);

    /** Starts the thread when requests remain, then drops old replies. */
    virtual void processQueue();

    /** Converts and stores one reply (one per address without fields), then calls onResponse.
        Nothing is stored while the connection thread is being asked to exit, nor for a text
        beginning with "file". Returns the reply as stored (an empty one when nothing was): a
        caller waiting on its own request reads it here, since other threads store theirs too. */
    Response storeResponse (const juce::URL& url, const juce::String& text, int kind = 1);

    /** Drops replies older than 5000 ms on the millisecond counter (unsigned, so it wraps). */
    void purgeOldResponses();
    void purgeOldResponses (juce::uint32 nowMs);
    void removeResponse (const Response& reply);
    ResponseList copyResponses();
    Response getLastResponse();
    int getNumResponses() const;
    const juce::CriticalSection& getResponseLock() const noexcept { return responses.getLock(); }
    int getNumQueuedRequests() const;

    /** Drops the stored replies and the queued requests, but for those someone waits on. */
    void clearPending();

    /** Asks the connection thread to exit and waits for it; never kills it. A request someone
        waits on (sendInBackground) is cancelled if it is waiting for the service; a thread that
        is still busy after timeoutMs (a slow connection) is waited for further. No request runs
        afterwards. */
    void stop (int timeoutMs = 10000);

    bool isConnectionRunning() const { return isThreadRunning(); }

    /** Called after every stored reply, on the storing thread, with no lock held. */
    std::function<void()> onResponse;

    /** The current search; the browser edits it and searches with a copy. */
    SearchQuery query;

    //==============================================================================
    // Clips.

    /** "clip/get_audio_info/" for an asset id (nothing for ids of 0 or less). Waited for
        (3000 ms): the reply is stored without a change message. */
    void requestClipInfo (int clipId, bool synchronous, bool owned);

    /** "clip/get_audio_info/" by file name (reduced to letters, digits and "_:/=+- ."). */
    juce::ValueTree requestClipInfoByFile (const juce::String& fileName, bool synchronous, const juce::String& pack);

    /** Asks for the asset's links (10000 ms) and downloads its full audio, else its preview. */
    void fetchClipAudio (int clipId, const juce::String& pack, bool owned);

    /** The clip's record as fetchClipAudio asks for it (waited for, 10000 ms, not stored), as a
        "resp" tree: its "download_link" once the user owns it, else its "preview_link". Empty
        without an answer; nothing is sent for the id -1. */
    juce::ValueTree getClipRecord (int clipId, const juce::String& pack, bool owned);

    /** getClipRecord sent in the background (not stored): onRecord gets the "resp" tree on the
        message thread. False when nothing was sent (the id -1, or the same request under way). */
    bool requestClipRecord (int clipId, std::function<void (const juce::ValueTree& record)> onRecord);

    /** Posts "clip/upload_audio/" with the audio file as "audio/wav", titled after the file.
        Nothing is sent (an invalid tree) for a missing file, one over maxUploadBytes, or when
        nobody is signed in. Waited for (40000 ms): the reply is stored and the newest stored
        reply's tree returned; else queued as a long post. */
    juce::ValueTree uploadClip (const juce::File& audioFile, const juce::String& pack, bool synchronous);

    /** Queues "clip/purchase/", paid from the account's credit balance. */
    void purchaseClip (int clipId);

    //==============================================================================
    // Presets, packs and versions.

    /** "presets/get_preset/" by id or by name, through post(). */
    Response getPresetById (int presetId, bool synchronous);
    Response getPresetByName (const juce::String& product, const juce::String& presetName, bool synchronous);

    /** Posts "presets/upload_preset/" with the preset file and its describing properties
        (all but "state" and "owned", and those without text), through post(). */
    Response uploadPreset (const juce::ValueTree& presetMeta, const juce::File& presetFile, bool synchronous);

    /** Queued: "presets/get_pack/", "clip/get_pack_info/" and "updates/get_all_current_versions/". */
    void requestPack (int packId);
    void requestPackByName (const juce::String& product, const juce::String& packName);
    void requestPackInfo (int packId);
    void requestPackInfoByName (const juce::String& packName);
    void requestCurrentVersions();

    /** "presets/get_pack/" by id through post(), waited for: the pack's record with its presets. */
    Response getPack (int packId);

    /** Buys with the credit balance (20000 ms). The reply is stored as well; a reply with
        "balance" updates the user data's balance. True when bought (a preset also when already
        owned); otherwise the service's message, "Not Logged In!" or "Purchase Failed!" is shown. */
    bool purchasePack (int packId);
    bool purchasePreset (int presetId);

    /** As purchasePreset, sent in the background: the same stored reply, balance change and
        notices, applied on the message thread; onDone (if any) then learns whether it was bought.
        False when nobody is signed in ("Not Logged In!" shown) or the same purchase is under way. */
    bool purchasePresetInBackground (int presetId, std::function<void (bool bought)> onDone = {});

    /** What can be bought with the balance. */
    enum class Purchase { clip, preset, pack };

    /** How a purchase ended: bought (or already owned), else the reason shown to the user. */
    struct PurchaseOutcome
    {
        bool bought = false;
        juce::String message;       // "Purchase Complete!", the service's refusal, or why nothing was sent
        bool answered = false;      // the service answered at all
    };

    /** Buys a clip, a preset or a pack in the background, as purchasePresetInBackground does (the
        reply stored for the adaptor's listeners, the balance updated, the outcome shown); onDone
        gets the outcome on the message thread. An item owned already counts as bought (nothing
        is spent). False, with onDone not called, when nobody is signed in or the same purchase
        is under way. */
    bool purchaseInBackground (Purchase what, int itemId, std::function<void (const PurchaseOutcome&)> onDone);

    /** The endpoint and the item's field of a purchase. */
    static juce::String getPurchaseEndpoint (Purchase what);
    static juce::String getPurchaseField (Purchase what);

    /** Asks the service for the signed-in user's balance in the background; the account's
        "balance" is set from the reply (on the message thread) and onDone, if any, called after.
        False when nobody is signed in or the request is under way. */
    bool refreshBalance (std::function<void()> onDone = {});

    //==============================================================================
    // Searches. All are queued; the replies arrive as stored replies with a change message.

    /** Runs the query (it becomes the current one) by its kind; clearFirst drops the replies and
        queued requests of the previous search. */
    void search (const SearchQuery& q, bool clearFirst);
    void searchAudio (const SearchQuery& q);
    void searchClipPacks (const SearchQuery& q);
    void searchPresets (const SearchQuery& q);
    void searchPresetPacks (const SearchQuery& q);

    /** The clips of one pack, or the presets of one pack; both leave the query at page 0 so the
        next page searches again from page 1. */
    void searchPackClips (int packId, int page);
    void getPresetsOfPack (int packId);

    /** One page of the clips of a pack, waited for (10000 ms) and not stored: the reply as a
        "response" tree ("clips" and "pagination"); empty without an answer. */
    juce::ValueTree getPackClipsNow (int packId, int page, int perPage);

    /** Searches the next page while the current query has one. */
    void requestNextPage();

    //==============================================================================
    // The account.

    /** "customer/register/" (6000 ms) and "customer/login/" (8000 ms): the user's record with
        its "token", as a "response" tree; empty when the reply could not be read. */
    juce::ValueTree registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password);
    juce::ValueTree logIn (const juce::String& email, const juce::String& password);

    /** "customer/google_login/" with a code from the sign-in page (8000 ms), as a "tree" tree. */
    juce::ValueTree logInWithCode (const juce::String& code, const juce::String& redirectAddress);

    /** The same three, sent in the background (sendInBackground, replies not stored): onReply gets
        the tree the waiting call returns, on the message thread. False when nothing was sent. */
    using AccountHandler = std::function<void (const juce::ValueTree& reply)>;
    bool registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password, AccountHandler onReply);
    bool logIn (const juce::String& email, const juce::String& password, AccountHandler onReply);
    bool logInWithCode (const juce::String& code, const juce::String& redirectAddress, AccountHandler onReply);

    /** "registration/get_user_info/" for the e-mail. With wait the request runs now (6000 ms)
        and its reply comes back as a "userData" tree (not stored); without, it is queued and an
        invalid tree is returned. */
    juce::ValueTree getUserInfo (const juce::String& email, bool wait);

    /** As getUserInfo, by user id (5000 ms waited); nothing for ids of 0 or less. */
    juce::ValueTree getUserInfoById (int userId, bool wait);

    /** Sends the given properties that have text (3000 ms); the reply is not read. */
    void setUserInfo (const juce::ValueTree& changes);

    /** Uploads a JPEG profile picture (10000 ms) and shows the outcome; a failure also sends the
        error e-mail. */
    void uploadProfileImage (const juce::File& image);

    //==============================================================================
    // Reports about the program itself.

    /** Uploads the data root's crash log once per process, from the message thread, and deletes
        it afterwards. The constructor calls it when the log exists. */
    void sendCrashLog();

    /** Queues "usage/start_session/" once per process. */
    void startSession (const juce::String& productName, float version);

    /** "send_error_email/" (5000 ms); the reply is not read. */
    void sendErrorEmail (const juce::String& subject, const juce::String& message);

    //==============================================================================
    // Downloads.
    void downloadFile (const juce::URL& url);
    void downloadFileFromUrl (const juce::String& url);
    void queueDownload (const juce::URL& url, const juce::String& destinationPath);

    /** Queues "presets/download_preset/" for a preset (its name made a title, a leading "QM " taken
        off the product) into Presets/<product>/<pack>/<name>.fx of the data root; nothing when a
        name would leave that folder. */
    void downloadPreset (const juce::String& presetName, const juce::String& product, const juce::String& pack);

    /** Where downloadPreset puts that preset's file; no file when a name would leave the folder. */
    static juce::File getPresetDownloadFile (const juce::String& presetName, const juce::String& product, const juce::String& pack);
    /** A product's name as its folders and processors know it: old names carry a leading "QM ". */
    static juce::String withoutLegacyPrefix (const juce::String& product);
    bool isDownloading (const juce::String& path);

    /** How many downloads are under way (started and not yet finished); all the slots
        (maxDownloadTasks) while a download is being started. Never waits. */
    int getNumUnfinishedDownloads() const;

    /** The local file that stands for a web address: its path under the download folder (or,
        with alsoShared and when missing there, the shared one); a preset download maps into the
        presets folder. An address whose path would leave the folder gives an empty file. */
    juce::File getLocalFileForUrl (const juce::URL& url, bool alsoShared) const;
    juce::File getLocalFileForUrl (const juce::String& url, bool alsoShared) const { return getLocalFileForUrl (juce::URL (url), alsoShared); }
    int getDownloadProgress() const noexcept { return downloadProgress.load(); }

    void finished (juce::URL::DownloadTask* task, bool success) override;
    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;

    //==============================================================================
    static constexpr int maxDownloadTasks = 32;
    static constexpr juce::uint32 replyLifetimeMs = 5000;
    static constexpr juce::int64 maxUploadBytes = 200000000;
    static constexpr const char* defaultServiceAddress = "http://127.0.0.1:8765/";
    static constexpr const char* serviceAddressVariable = "GROOVE_LATHE_SERVICE";
    static constexpr const char* serviceAddressSetting = "serviceAddress";
    static constexpr const char* productDisplayName = "Groove Lathe";

private:
    void run() override;
    void timerCallback() override;
    /** Gets a queued request going: starts the connection thread, or asks the message thread's
        timer to look at the queue again once the running one ends. Callable from any thread. */
    void wakeQueue();
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    /** Sends a POST on the calling thread and reads the whole reply ("" without a connection). */
    juce::String sendSynchronous (const juce::URL& url, int timeoutMs, bool stopOnExit);
    /** stopOnExit: the thread's exit signal ends the request (an empty reply). cancelOnStop: stop()
        cancels it while it waits for the service (for requests sent on the connection thread). */
    juce::String send (const juce::URL& url, const juce::String& headers, int timeoutMs, bool stopOnExit, bool cancelOnStop = false);
    /** Stores (kind 1) and hands over a reply on the message thread. */
    void handleAwaitedReply (const ApiRequest& request, const juce::String& text);
    void startDownload (const ApiRequest& request);
    bool purchase (const juce::String& endpointPath, const juce::String& itemField, int itemId, bool alreadyOwnedIsBought);
    juce::URL makePurchaseUrl (const juce::String& endpointPath, const juce::String& itemField, int itemId);
    bool applyPurchaseReply (const juce::String& text, bool alreadyOwnedIsBought);
    PurchaseOutcome readPurchaseReply (const juce::String& text, bool alreadyOwnedIsBought);

    static juce::ValueTree convertReply (const juce::String& text, const juce::Identifier& type);
    static juce::String getUserEmail();

    juce::CriticalSection downloadLock;
    juce::OwnedArray<juce::URL::DownloadTask> downloadTasks;
    // The targets of the downloads still under way, kept here because a task's own finished flag
    // is a plain field its thread writes: read from another thread it races.
    juce::StringArray pendingDownloads;

    juce::Array<ApiRequest, juce::CriticalSection> requests;
    // The addresses (with fields) of the requests someone waits on, from queueing until their
    // handler runs; guarded by the requests' lock.
    juce::StringArray awaitedRequests;

    // The stream of a request stop() may cancel, once it is connecting (see send).
    juce::CriticalSection cancellableLock;
    juce::WebInputStream* cancellableStream = nullptr;
    ResponseList responses;
    std::atomic<int> downloadProgress { 0 };
    std::atomic<bool> stopped { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (API_Adaptor)
};
