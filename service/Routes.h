#pragma once

#include "Auth.h"
#include "Call.h"
#include "Catalogue.h"
#include "Store.h"

#include <httplib.h>

#include <string>

/** Every address the service answers: the client's endpoints (each by POST with form fields
    and by GET with query fields alike), "media/..." files, the sign-in page, the products' pages
    and "/" (a health answer). The endpoints live in RoutesContent.cpp, RoutesAccount.cpp and RoutesReports.cpp. */
class Routes
{
public:
    struct Options
    {
        int64_t startingBalance = 100;
        std::string publicAddress;      // "" answers with links to the address the client used
        bool accessLog = false;         // one line per request (method, path, status): never fields
    };

    Routes (Store&, Auth&, Options);

    void install (httplib::Server&);

    // Upload limits, checked before anything is kept.
    static constexpr size_t maxClipBytes = 200000000;
    static constexpr size_t maxPresetBytes = 4000000;
    static constexpr size_t maxImageBytes = 5000000;
    static constexpr size_t maxCrashBytes = 2000000;
    static constexpr size_t maxNameLength = 200;
    static constexpr size_t maxTextLength = 10000;

private:
    using Endpoint = void (Routes::*) (Call&);
    void add (httplib::Server&, const std::string& path, Endpoint);
    void answer (const httplib::Request&, httplib::Response&, Endpoint);

    /** Answers 400 and returns false when the field is longer than allowed. */
    static bool checkLength (Call&, const std::string& field, size_t limit);
    /** Answers 413 and returns false when the part is larger than allowed. */
    static bool checkSize (Call&, const httplib::MultipartFormData&, size_t limit, const std::string& what);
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
};
