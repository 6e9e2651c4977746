#pragma once

#include "Auth.h"
#include "Call.h"
#include "Catalogue.h"
#include "DiskRoom.h"
#include "HttpServer.h"
#include "Limits.h"
#include "Store.h"
#include "Throttle.h"

#include <string>
#include <vector>

/** Every address the service answers: the client's endpoints (each by POST with form fields
    and by GET with query fields alike), "media/..." files, the sign-in page, the products' pages
    and "/" (a health answer), with their limits: the size of each endpoint's body, the quotas of
    sign-ups, reports and uploads and the slowing of failed sign-ins. The endpoints live in
    RoutesContent.cpp, RoutesAccount.cpp and RoutesReports.cpp. */
class Routes
{
public:
    struct Options
    {
        int64_t startingBalance = 100;
        std::string publicAddress;      // "" answers with links to the address the client used
        Limits limits;
    };

    Routes (Store&, Auth&, Options);

    void install (HttpServer&);

    // Upload limits, checked before anything is kept.
    static constexpr size_t maxClipBytes = 200000000;
    static constexpr size_t maxPresetBytes = 4000000;
    static constexpr size_t maxImageBytes = 5000000;
    static constexpr size_t maxCrashBytes = 2000000;
    static constexpr size_t maxNameLength = 200;
    static constexpr size_t maxTextLength = 10000;
    /** What an upload's body may hold beyond its file: the text fields and the parts' headers. */
    static constexpr size_t maxFieldBytes = 65536;

    static constexpr const char* storageFullMessage = "The service's storage is nearly full, so it takes nothing new now. Please try again later.";

private:
    using Endpoint = void (Routes::*) (Call&);
    HttpServer::Handler handlerOf (Endpoint);
    void add (HttpServer&, const std::string& path, Endpoint, bool writes = false);
    /** A route answering GET (and POST, when given) with other endpoints than the clients' own. */
    HttpServer::Route pageRoute (Endpoint get, Endpoint post = nullptr);
    void addUpload (HttpServer&, const std::string& path, Endpoint, Endpoint precheck, const std::string& fileField,
                    size_t limit, const std::string& what);

    /** Answers 400 and returns false when the field is longer than allowed. */
    static bool checkLength (Call&, const std::string& field, size_t limit);
    /** Answers 413 and returns false when the part is larger than allowed. */
    static bool checkSize (Call&, const HttpServer::UploadedFile&, size_t limit, const std::string& what);

    void replyWithStoredFile (Call&, const Store::Media&);

    // Limits, checked before a body is read (the admit... pre-checks) or anything is done.
    void admitUpload (Call&);
    void admitProfileImage (Call&);
    void admitCrashReport (Call&);
    /** The floor of free disk a write counted under this quota stops at: the small writes of
        accounts (sign-ups, sign-ins, purchases, changes) go on below that of files and reports. */
    static DiskRoom::Write sizeOf (Throttle::Quota);
    /** Whether the bytes leave the disk the room it keeps free for such a write. */
    bool hasDiskRoom (int64_t bytes, Throttle::Quota) const;
    /** Answers 507 and returns false when the bytes would leave the disk too little room. */
    bool checkDiskRoom (Call&, int64_t bytes, Throttle::Quota);
    /** Admits an upload of the request's declared length: reserves its room on the disk until
        the request ends (else answers 507 and returns false) and takes its quota. */
    bool admitUploadOf (Call&, Throttle::Quota);
    /** Takes a use of a quota for the caller's address (and user): false, answered 429, when
        spent (503 when the total of all addresses is). */
    bool takeQuota (Call&, Throttle::Quota, int64_t bytes, bool perUser);
    /** The 429 of a spent quota, which lets one more in after wait seconds. */
    void refuseOverQuota (Call&, Throttle::Quota, int64_t wait, bool forUser);
    std::string quotaMessage (Throttle::Quota, int64_t wait, bool forUser) const;
    /** What every request that keeps text checks before it writes: its text is UTF-8 (else
        415), the disk has room (else 507) and the quota has a use and the bytes left (else 429). */
    bool admitWrite (Call&, Throttle::Quota, int64_t bytes = 0);
    /** Answers 415 and returns false when a field (but the password) or an uploaded file's name
        is not UTF-8 text: what is kept comes back as it was sent. */
    static bool checkText (Call&);
    /** The keys a sign-in's quota is counted under: the caller's address and the account. */
    std::vector<std::string> signInQuotaKeys (const Call&, const std::optional<Store::User>&) const;
    /** The keys failed sign-ins are counted under: the caller's address and the account. */
    std::vector<std::string> signInKeys (const Call&, const std::string& email) const;
    /** Hashes the password against the account's (against nothing for an unknown account, which
        takes as long): a failure counts for the keys, a success forgets the account's failures. */
    bool checkPassword (const std::optional<Store::User>&, const std::string& password, const std::vector<std::string>& keys);
    /** Makes the account, hashing its password also when the e-mail address is taken (nothing
        is made then). */
    std::optional<Store::User> addAccount (const std::string& email, const std::string& name, const std::string& password);
    void purchaseItem (Call&, const std::string& kind, const std::string& idField, const char* missingMessage);
    void updatePack (Call&, const std::string& kind);
    void replyWithUserAndToken (Call&, const Store::User&);

    // Content.
    void searchAudio (Call&);
    void searchClipPacks (Call&);
    void getAudioInfo (Call&);
    void getAudioPackInfo (Call&);
    void purchaseClip (Call&);
    void uploadAudio (Call&);
    void updateClipPack (Call&);
    void downloadPreset (Call&);
    void getPreset (Call&);
    void getPresets (Call&);
    void getPresetPack (Call&);
    void listPresetPacks (Call&);
    void searchPresetPacks (Call&);
    void purchasePreset (Call&);
    void purchasePack (Call&);
    void uploadPreset (Call&);
    void updatePreset (Call&);
    void updatePresetPack (Call&);
    void serveMedia (Call&);

    // Account.
    void registerAccount (Call&);
    void logIn (Call&);
    void logInWithCode (Call&);
    void getInfo (Call&);
    void getPurchases (Call&);
    void getUserInfo (Call&);
    void setUserInfo (Call&);
    void getProfileImage (Call&);
    void uploadProfileImage (Call&);
    void showSignInPage (Call&);
    void showProducts (Call&);
    void showProduct (Call&);
    void signInFromPage (Call&);
    void replySignInPage (Call&, int status, const std::string& redirect, const std::string& message, const std::string& email);
    std::string formToken (const std::string& nonce, int64_t expires) const;
    bool isFormTokenValid (const Call&) const;

    // News, versions, producers and the reports the program sends about itself.
    void getProducerInfo (Call&);
    void getProducerImage (Call&);
    void getNews (Call&);
    void getCurrentVersions (Call&);
    void startSession (Call&);
    void reportCrash (Call&);
    void sendErrorEmail (Call&);
    void health (Call&);

    Store& store;
    Auth& auth;
    Catalogue catalogue;
    Options options;
    Throttle throttle;
    DiskRoom diskRoom;
    std::string formKey;
};
