#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/** The service's storage: one SQLite database (WAL mode) and a folder of files, both inside the
    data folder. All SQL of the service lives in this class and every value reaches SQLite as a
    bound parameter. Each thread gets a connection of its own, so readers never wait for each
    other and writers queue on SQLite's own lock (busy time-out), one transaction at a time.

    Moving to a database server would replace this class only: the routes see rows and results,
    never SQL or connections. */
class Store
{
public:
    /** Storage failure the caller cannot fix (disk, corrupt database). */
    struct Error : std::runtime_error { using std::runtime_error::runtime_error; };

    struct User
    {
        int64_t id = 0;
        std::string email, userName, passwordHash, headline, url, profileImage;
        int64_t balance = 0;
        bool isMaker = false;
    };

    struct Producer
    {
        int64_t id = 0, userId = -1;
        std::string name, labelName, headline, url, image;
    };

    struct Pack
    {
        int64_t id = 0, producerId = 0, userId = 0, price = 0, itemCount = 0;
        std::string kind, name, plugin, author, producerName, description, genre, artwork;
        bool owned = false;
    };

    struct Clip
    {
        int64_t id = 0, packId = 0, producerId = 0, price = 0, userId = 0;
        std::string title, filename, type, genre, tags, audio, preview, packName, producerName;
        double bpm = 0, duration = 0;
        bool owned = false;
    };

    struct Preset
    {
        int64_t id = 0, packId = 0, price = 0, userId = 0, assetId = 0;
        std::string productName, name, tags, comments, productVersion, pluginVersion, file, packName, author;
        bool shared = true, owned = false;
    };

    struct NewsItem { int64_t id = 0; std::string headline, body, image, action, actionUrl; };
    struct Version  { std::string product, version, download; };

    /** A served file: its address below "media/", its file in the files folder and, for a file
        that only owners may fetch, the item it belongs to ("clip" or "preset" and its id). */
    struct Media
    {
        std::string path, file, contentType, gateKind;
        int64_t size = 0, gateId = 0;
    };

    struct PageInfo { int page = 1, pages = 1, perPage = 20; int64_t total = 0; };

    struct ClipQuery
    {
        std::string text, packName, type, genre, artistName;
        int64_t packId = -1, artistId = -1;
        double bpmLow = 0, bpmHigh = 0;
        int page = 1, perPage = 20;
    };

    struct PackQuery
    {
        std::string kind, text, plugin, type, genre, artistName;
        int64_t artistId = -1;
        double bpmLow = 0, bpmHigh = 0;
        int page = 1, perPage = 20;
    };

    struct PresetQuery
    {
        std::string text, product;
        int64_t packId = -1;
        bool ownedOnly = false;
        int page = 1, perPage = 20;
    };

    enum class PurchaseResult { bought, notFound, alreadyOwned, insufficientBalance };
    struct Purchase { PurchaseResult result = PurchaseResult::notFound; int64_t balance = 0, price = 0; };

    struct PurchaseRecord { std::string kind, name; int64_t itemId = 0, price = 0, time = 0; };

    //==============================================================================
    /** Opens (creating when missing) the store inside the data folder. The folder and everything
        the store keeps in it are its owner's alone (folders 0700, files 0600), also when someone
        else made the folder. */
    explicit Store (const std::string& dataFolder);
    ~Store();

    /** Removes what a process that ended without finishing left behind: stored files without a
        record, files half written into the files folder and uploads half received in the spool;
        and makes every kept file its owner's alone. Stored files go only while no other process
        has the store open (else only spooled uploads older than an hour go). Returns how many
        files were removed. */
    int removeLeftovers();

    Store (const Store&) = delete;
    Store& operator= (const Store&) = delete;

    const std::string& getDataFolder() const noexcept { return dataFolder; }
    std::string getFilesFolder() const;
    /** Where uploads are written while they arrive (inside the files folder, so they move in). */
    std::string getSpoolFolder() const;

    /** Writes the bytes under a new random name in the files folder; returns that name. */
    std::string storeFileBytes (const std::string& bytes) const;
    /** Moves a file (an upload spooled inside the data folder) into the files folder under a new
        random name; returns that name. */
    std::string storeFileMove (const std::string& path) const;
    /** Copies a file into the files folder under a new random name; "" when it cannot be read. */
    std::string storeFileCopy (const std::string& sourcePath, int64_t& size) const;
    /** The full path of a stored file name ("" for a name that is not one of ours). */
    std::string pathOfStoredFile (const std::string& storedName) const;

    //==============================================================================
    // Settings of the store itself ("seeded", ...).
    std::string getSetting (const std::string& key) const;
    void setSetting (const std::string& key, const std::string& value);

    //==============================================================================
    // Users, sign-in tokens and sign-in codes.
    /** A new user; nothing when the e-mail is taken. E-mail addresses are told apart regardless
        of letter case (Unicode's case folding), and kept as they were given. */
    std::optional<User> addUser (const std::string& email, const std::string& userName,
                                 const std::string& passwordHash, int64_t balance);
    /** The user of an e-mail address regardless of case; of two accounts that only case tells
        apart (made before case was folded), the one spelt exactly so, else the older. */
    std::optional<User> findUserByEmail (const std::string& email) const;
    std::optional<User> findUserById (int64_t id) const;
    bool updateUserInfo (int64_t id, const std::optional<std::string>& userName,
                         const std::optional<std::string>& headline, const std::optional<std::string>& url);
    /** Sets the user's picture; the address of the one it replaces ("" when none) goes to replaced. */
    bool setProfileImage (int64_t id, const std::string& mediaPath, std::string& replaced);
    bool setBalance (const std::string& email, int64_t balance);
    bool setMaker (const std::string& email, bool isMaker);

    void addToken (const std::string& tokenHash, int64_t userId, int64_t expires);
    /** The user and expiry time of a token hash; nothing when unknown. */
    std::optional<std::pair<int64_t, int64_t>> findToken (const std::string& tokenHash) const;
    void dropExpiredTokens (int64_t now);

    void addCode (const std::string& codeHash, int64_t userId, const std::string& redirectUri, int64_t expires);
    /** Marks the code used and gives its user when it is unused, unexpired and was issued for
        this redirect address; a code can be taken once only, however many ask at once. */
    std::optional<int64_t> takeCode (const std::string& codeHash, const std::string& redirectUri, int64_t now);

    //==============================================================================
    // Catalogue.
    int64_t addProducer (const Producer&);
    std::optional<Producer> findProducer (int64_t id) const;
    std::optional<Producer> findProducerByName (const std::string& name) const;

    int64_t addPack (const Pack&);
    std::optional<Pack> findPack (int64_t id, int64_t viewerId) const;
    std::optional<Pack> findPackByName (const std::string& kind, const std::string& name,
                                        const std::string& plugin, int64_t viewerId) const;
    /** The pack of a user's own uploads of that name, created when missing. */
    int64_t getOrAddUserPack (int64_t userId, const std::string& kind, const std::string& name,
                              const std::string& plugin, const std::string& author);
    std::vector<Pack> searchPacks (const PackQuery&, int64_t viewerId, PageInfo&) const;
    std::vector<Pack> listPacks (const std::string& kind, const std::string& plugin, int64_t viewerId) const;
    /** Changes what is given; with new artwork, the address of the artwork it replaces goes to
        replacedArtwork. */
    bool updatePack (int64_t id, const std::optional<std::string>& name,
                     const std::optional<std::string>& description, const std::optional<std::string>& artwork,
                     std::string& replacedArtwork);
    /** Names of the items of a pack (clip titles or preset names) that the viewer may see. */
    std::vector<std::string> getPackItemNames (const Pack&, int64_t viewerId) const;

    int64_t addClip (const Clip&);
    std::optional<Clip> findClip (int64_t id, int64_t viewerId) const;
    std::optional<Clip> findClipByFilename (const std::string& filename, const std::string& packName, int64_t viewerId) const;
    std::vector<Clip> searchClips (const ClipQuery&, int64_t viewerId, PageInfo&) const;

    int64_t addPreset (const Preset&);
    /** Writes the preset's fields; the address of the file it held before goes to replacedFile. */
    bool updatePreset (const Preset&, std::string& replacedFile);
    std::optional<Preset> findPreset (int64_t id, int64_t viewerId) const;
    /** The viewer's own preset of that name first, else the oldest one the viewer may see. */
    std::optional<Preset> findPresetByName (const std::string& product, const std::string& name, int64_t viewerId) const;
    std::optional<Preset> findOwnPresetByName (const std::string& product, const std::string& name, int64_t userId) const;
    std::vector<Preset> searchPresets (const PresetQuery&, int64_t viewerId, PageInfo&) const;

    int64_t addNews (const NewsItem&);
    std::vector<NewsItem> getNews() const;
    void setVersion (const Version&);
    std::vector<Version> getVersions() const;

    void addMedia (const Media&);
    std::optional<Media> findMedia (const std::string& path) const;
    void gateMedia (const std::string& path, const std::string& gateKind, int64_t gateId);
    /** Forgets an address nothing refers to any more (a replaced preset file, picture or
        artwork): it stops answering and its file is removed. An address still in use stays. */
    void forgetMedia (const std::string& path);
    /** Whether the user owns the item ("clip", "preset" or "pack"): bought it, bought its pack,
        uploaded it, or it is free. */
    bool owns (int64_t userId, const std::string& kind, int64_t itemId) const;

    //==============================================================================
    /** Buys an item with the user's balance in one transaction: the balance never goes below 0
        and nothing is bought twice, however many purchases run at once. */
    Purchase purchase (int64_t userId, const std::string& kind, int64_t itemId);
    std::vector<PurchaseRecord> getPurchases (int64_t userId) const;

    //==============================================================================
    // Reports the program sends about itself: kept, never mailed.
    int64_t addSession (const std::string& email, const std::string& product, const std::string& version,
                        const std::string& os, const std::string& region, int64_t userId);
    int64_t addCrashReport (const std::string& product, const std::string& version, const std::string& os,
                            const std::string& email, const std::string& storedFile, int64_t userId);
    int64_t addErrorMail (const std::string& subject, const std::string& message, int64_t userId);
    int64_t countRows (const std::string& table) const;

    static int64_t now();

    class Connection;

private:
    Connection& connection() const;
    void createSchema();
    void keepPrivate() const;

    std::string dataFolder, databasePath;
    uint64_t instanceId;
    int lockFile = -1;      // held shared while open; removeLeftovers() needs it alone
};
