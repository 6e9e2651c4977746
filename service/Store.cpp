/*
 * Keeps accounts, a catalogue of packs, clips and presets, purchases and stored files in one
 * SQLite database and a folder tree beside it. A method takes its thread's connection from
 * connection(), wraps a cached SQL literal in a Statement, binds values by name and reads rows by
 * column position. Where several statements must hold together, a Transaction is opened before
 * them and undoes their work on an early return or exception. The constructor prepares folders,
 * process lock and database file before createSchema() opens the first connection. Files lie under
 * random names that database rows refer to, and removeLeftovers() compares the two.
 */
#include "Store.h"

#include "Text.h"

#include <sodium.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

//==============================================================================
/** One thread's connection with its prepared statements, kept for the thread's lifetime. */
class Store::Connection
{
public:
    // Opens the database and readies it for this class's statements. A failed open or a failed
    // function registration closes the handle by hand, because the destructor does not run for an
    // object whose constructor throws.
    explicit Connection (const std::string& path)
    {
        // NOMUTEX leaves out SQLite's own locking around the connection, so two threads must not
        // use it at the same time. Store::connection() keeps to that by holding connections in
        // thread-local storage.
        if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        {
            // SQLite usually hands out a handle even when opening fails, and that handle owns the
            // error text. The text is therefore copied before the handle is closed; a null handle
            // means there was no memory for one.
            std::string message = db != nullptr ? sqlite3_errmsg (db) : "out of memory";
            sqlite3_close (db);
            throw Error ("cannot open the database " + path + ": " + message);
        }

        // Another connection's write lock is waited for up to 15 seconds. After that the call
        // fails as busy, which exec() and Statement::step() turn into a thrown Error.
        sqlite3_busy_timeout (db, 15000);

        // Plans never depend on bound values, so a cached statement is never prepared again for
        // new ones.
        sqlite3_db_config (db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);

        // Searches compare text by the Unicode case folding e-mail addresses are compared by
        // (SQLite's own LIKE and lower() fold ASCII only); folded as rows are read, so rows
        // stored before need nothing.
        if (sqlite3_create_function_v2 (db, "fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, &Connection::fold, nullptr, nullptr, nullptr) != SQLITE_OK)
        {
            std::string message = sqlite3_errmsg (db);
            sqlite3_close (db);
            throw Error ("cannot add the folding function: " + message);
        }
        // SQLite keeps this setting per connection and not in the database file, so each new
        // connection must turn it on. Without it a clip could name a pack that does not exist, and
        // deleting a user would leave that user's tokens and codes behind.
        exec ("PRAGMA foreign_keys = ON");
        // With the write-ahead log that createSchema() turns on, this level avoids a disk sync at
        // each commit. A power cut may lose the latest commits but leaves the database consistent.
        exec ("PRAGMA synchronous = NORMAL");
    }

    ~Connection()
    {
        // The statements go first: sqlite3_close() refuses to close a connection that still has
        // unfinalized statements.
        for (auto& s : statements)
            sqlite3_finalize (s.second);

        sqlite3_close (db);
    }

    // Runs one or more statements that need no bound values and whose rows nobody reads. It stops
    // at the first failing one and throws; what earlier statements in the same text did stays,
    // unless a surrounding transaction is rolled back.
    void exec (const char* sql)
    {
        char* message = nullptr;

        if (sqlite3_exec (db, sql, nullptr, nullptr, &message) != SQLITE_OK)
        {
            // The message is memory from SQLite, so it is copied into a string and freed before
            // the throw.
            std::string text = message != nullptr ? message : "unknown error";
            sqlite3_free (message);
            throw Error (text);
        }
    }

    // Gives back the same compiled statement for the same SQL pointer, so its cost is paid once
    // per thread. Two Statement objects alive at once on one literal would share a single cursor
    // and disturb each other. The pointer must also stay valid with unchanged text: a temporary
    // string's address could later hold other SQL and find the wrong statement.
    sqlite3_stmt* prepare (const char* sql)
    {
        auto found = statements.find (sql);

        if (found != statements.end())
            return found->second;

        sqlite3_stmt* statement = nullptr;

        if (sqlite3_prepare_v3 (db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw Error (std::string ("cannot prepare a statement: ") + sqlite3_errmsg (db));

        statements.emplace (sql, statement);
        return statement;
    }

    sqlite3* db = nullptr;

private:
    // The SQL function fold(x), called by SQLite for each value that a search compares. It must
    // fold exactly as the bound keys are folded, which is why both sides go through
    // Text::foldCase().
    static void fold (sqlite3_context* context, int, sqlite3_value** values)
    {
        // The text is asked for before its byte count, so that the count belongs to the UTF-8
        // form. NULL comes back as NULL.
        const auto* text = reinterpret_cast<const char*> (sqlite3_value_text (values[0]));

        if (text == nullptr)
            return sqlite3_result_null (context);

        // SQLite calls this from C code, which an exception must not pass through. Running out of
        // memory is therefore reported as an SQL error of the running statement.
        try
        {
            auto folded = Text::foldCase (std::string (text, (size_t) sqlite3_value_bytes (values[0])));
            // SQLITE_TRANSIENT makes SQLite take its own copy, since the folded string is
            // destroyed at the end of this block.
            sqlite3_result_text (context, folded.data(), (int) folded.size(), SQLITE_TRANSIENT);
        }
        catch (const std::bad_alloc&)
        {
            sqlite3_result_error_nomem (context);
        }
    }

    // Keyed by the address of the SQL text: every statement is a literal of this file.
    std::unordered_map<const char*, sqlite3_stmt*> statements;
};

namespace
{
    /** A cached statement in use: bound by name, stepped, then reset for its next user. */
    class Statement
    {
    public:
        // Needs no reset here, because the previous user's destructor left the cached statement
        // rewound and without values. That holds as long as no other Statement on the same SQL is
        // still alive on this connection.
        Statement (Store::Connection& c, const char* sql) : connection (c), statement (c.prepare (sql)) {}

        ~Statement()
        {
            // Resetting ends the statement's hold on the database, so a finished read does not
            // keep an old view open. It does not forget bound values, so these are cleared
            // separately; otherwise a parameter left unbound next time would quietly keep the
            // value of the last call.
            sqlite3_reset (statement);
            sqlite3_clear_bindings (statement);
        }

        // Each bind returns the statement, so calls can be chained, and throws when the name is
        // unknown or SQLite refuses the value. Binding has to come before the first step(): SQLite
        // refuses to bind to a statement that is under way.
        Statement& bind (const char* name, int64_t value)            { return check (sqlite3_bind_int64 (statement, index (name), value)); }
        Statement& bind (const char* name, int value)                { return bind (name, (int64_t) value); }
        Statement& bind (const char* name, bool value)               { return bind (name, (int64_t) (value ? 1 : 0)); }
        Statement& bind (const char* name, double value)             { return check (sqlite3_bind_double (statement, index (name), value)); }
        // The bytes are copied by SQLite (SQLITE_TRANSIENT). Many callers bind a temporary, such
        // as the result of Text::foldCase(), that is gone before the statement runs.
        Statement& bind (const char* name, const std::string& value) { return check (sqlite3_bind_text (statement, index (name), value.data(), (int) value.size(), SQLITE_TRANSIENT)); }
        // Needed for string literals: without this overload a character pointer would convert to
        // bool in preference to std::string, and the literal would be stored as 1.
        Statement& bind (const char* name, const char* value)        { return bind (name, std::string (value)); }

        /** True while rows come. */
        bool step()
        {
            // A row gives true and the end of the rows gives false. A broken constraint also gives
            // false, with its code kept in lastCode for run(), because callers treat a refused row
            // as an answer. Other failures, such as a busy database or a full disk, throw.
            auto rc = sqlite3_step (statement);

            if (rc == SQLITE_ROW)
                return true;

            if (rc == SQLITE_DONE)
                return false;

            lastCode = sqlite3_extended_errcode (connection.db);

            // Extended codes carry the basic code in their low byte. A broken UNIQUE rule gives
            // 2067, which is 8 * 256 + 19, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
            if ((lastCode & 0xff) == SQLITE_CONSTRAINT)
                return false;

            throw Store::Error (std::string ("database error: ") + sqlite3_errmsg (connection.db));
        }

        /** Runs a statement that returns no rows; false when a constraint refused it. */
        bool run()
        {
            // False from step() can mean either "finished" or "refused", so the answer is taken
            // from lastCode instead. A caller that ignores the result of run() does not learn of a
            // refused row.
            step();
            return (lastCode & 0xff) != SQLITE_CONSTRAINT;
        }

        int64_t     integer (int column) const { return sqlite3_column_int64 (statement, column); }
        double      real (int column) const    { return sqlite3_column_double (statement, column); }
        bool        flag (int column) const    { return sqlite3_column_int64 (statement, column) != 0; }

        std::string text (int column) const
        {
            // A NULL column becomes an empty string, so a reader cannot tell the two apart. The
            // pointer is good only until the next step or reset, hence the copy; the byte count is
            // read after the text so that it measures the same form.
            auto* t = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
            return t != nullptr ? std::string (t, (size_t) sqlite3_column_bytes (statement, column)) : std::string();
        }

        // Both of these report on the connection and not on this statement, so they must be read
        // right after run(), before another write on the same connection replaces the numbers.
        int64_t changes() const        { return sqlite3_changes (connection.db); }
        int64_t lastInsertId() const   { return sqlite3_last_insert_rowid (connection.db); }

    private:
        int index (const char* name)
        {
            // SQLite numbers parameters from 1 and answers 0 for a name the SQL does not contain.
            // Throwing on 0 catches misspellings, and it also means that a value may be bound only
            // where the query really uses it; the count in searchClips() and the preset branch of
            // purchase() depend on this.
            auto i = sqlite3_bind_parameter_index (statement, name);

            if (i == 0)
                throw Store::Error (std::string ("no parameter ") + name);

            return i;
        }

        Statement& check (int rc)
        {
            if (rc != SQLITE_OK)
                throw Store::Error (std::string ("cannot bind: ") + sqlite3_errmsg (connection.db));

            return *this;
        }

        Store::Connection& connection;
        sqlite3_stmt* statement;
        // The extended code of the last failure, or SQLITE_OK while nothing has failed.
        int lastCode = SQLITE_OK;
    };

    /** A write transaction taken at its start (BEGIN IMMEDIATE), so two writers never both read
        a balance and then both spend it; rolled back unless committed. */
    class Transaction
    {
    public:
        // SQLite has no nested BEGIN, so a method that holds a Transaction must not call one that
        // opens another on the same thread. The object is declared before the statements that work
        // under it, so those are reset before a rollback.
        explicit Transaction (Store::Connection& c) : connection (c) { connection.exec ("BEGIN IMMEDIATE"); }

        ~Transaction()
        {
            // Calls SQLite directly and ignores the result, because exec() throws and an exception
            // leaving a destructor would end the process. The methods below rely on this rollback
            // when they simply return early.
            if (! done)
                sqlite3_exec (connection.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }

        // The flag is set after COMMIT has succeeded. If COMMIT throws, the destructor still rolls
        // back and the connection is not left inside a transaction.
        void commit() { connection.exec ("COMMIT"); done = true; }

    private:
        Store::Connection& connection;
        bool done = false;
    };

    // Gives two lower-case hexadecimal digits per random byte, so 16 bytes make the 32 digits that
    // isStoredName() expects. The buffer is one longer because sodium_bin2hex() also writes a
    // closing zero, and the resize takes that off again.
    std::string randomHex (size_t bytes)
    {
        std::vector<unsigned char> raw (bytes);
        randombytes_buf (raw.data(), raw.size());
        std::string hex (bytes * 2 + 1, '\0');
        sodium_bin2hex (hex.data(), hex.size(), raw.data(), raw.size());
        hex.resize (bytes * 2);
        return hex;
    }

    // Accepts exactly the form that randomHex (16) produces. As slashes and dots do not pass, a
    // name that does can be put into a path without leading out of its folder.
    bool isStoredName (const std::string& name)
    {
        if (name.size() != 32)
            return false;

        for (auto c : name)
            if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;

        return true;
    }

    // Makes one level only, so parents have to be made first. A folder that already exists counts
    // as success, which lets each start and each stored file call this without looking first.
    void makeFolder (const std::string& path)
    {
        if (mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
            throw Store::Error ("cannot create the folder " + path);
    }

    /** Takes the rights of everyone but the owner from a file or folder of the owner's. */
    void makePrivate (const std::string& path, const struct stat& info)
    {
        // Changes nothing for files of another user, whose rights this process could not normally
        // change. Mode 0755 has 055 in the lower bits and becomes 0700; 0644 becomes 0600. A
        // failing chmod is passed over.
        if (info.st_uid == geteuid() && (info.st_mode & 077) != 0)
            chmod (path.c_str(), info.st_mode & 07700);
    }

    /** Each entry of a folder (not "." or "..") with what lstat says of it. */
    void forEachEntry (const std::string& folder, const std::function<void (const std::string& name, const struct stat&)>& visit)
    {
        // A folder that cannot be opened is treated as empty. An entry that disappears between
        // readdir() and lstat() is left out, and since lstat() does not follow links, a symbolic
        // link is reported as a link and not as its target.
        auto* dir = opendir (folder.c_str());

        if (dir == nullptr)
            return;

        while (auto* entry = readdir (dir))
        {
            std::string name = entry->d_name;
            struct stat info {};

            if (name != "." && name != ".." && lstat ((folder + "/" + name).c_str(), &info) == 0)
                visit (name, info);
        }

        closedir (dir);
    }

    bool endsWith (const std::string& s, const std::string& end)
    {
        return s.size() >= end.size() && s.compare (s.size() - end.size(), end.size(), end) == 0;
    }

    // Numbers the Store objects of this process, to key their connections in each thread. A number
    // is not handed out twice, unlike an object's address, so a later Store cannot pick up
    // connections to an earlier one's database.
    std::atomic<uint64_t> nextInstanceId { 1 };

    int clampPage (int page)                 { return page < 1 ? 1 : page; }
    // Below 1 means "not given" and becomes 20; more than 100 is cut to 100. The result is at
    // least 1, which finishPage() needs as it divides by it.
    int clampPerPage (int perPage)           { return perPage < 1 ? 20 : (perPage > 100 ? 100 : perPage); }

    // Pages are counted by rounding up: 41 rows at 20 a page give (41 + 19) / 20 = 3. No rows
    // still make one page. The page asked for is reported back even when it lies beyond the last
    // one; the search then simply returns an empty list.
    void finishPage (Store::PageInfo& info, int64_t total, int page, int perPage)
    {
        info.total = total;
        info.perPage = perPage;
        info.pages = total == 0 ? 1 : (int) ((total + perPage - 1) / perPage);
        info.page = page;
    }

    /** The first row of a query read as a record, or nothing when the query gives no row. */
    template <typename Read>
    auto firstRow (Statement& s, Read read) -> std::optional<decltype (read (s))>
    {
        // Steps once and lets the reader copy the row while the statement still stands on it.
        // Later rows are ignored, so a query that could match several needs an ORDER BY that puts
        // the wanted one first.
        if (s.step())
            return read (s);

        return std::nullopt;
    }

    //==============================================================================
    // Column lists shared by the queries that read whole rows; ":uid" is the viewer (-1: nobody).

    #define GL_USER_COLUMNS "id, email, user_name, password_hash, headline, url, profile_image, balance, is_maker"

    // Reads by position, in the order of GL_USER_COLUMNS. A column added or moved there must be
    // matched here, since SQLite would convert a misplaced value without complaint. The same bond
    // ties each reader below to its own SELECT.
    Store::User readUser (const Statement& s)
    {
        Store::User u;
        u.id = s.integer (0);
        u.email = s.text (1);
        u.userName = s.text (2);
        u.passwordHash = s.text (3);
        u.headline = s.text (4);
        u.url = s.text (5);
        u.profileImage = s.text (6);
        u.balance = s.integer (7);
        u.isMaker = s.flag (8);
        return u;
    }

    // Selects a pack as one viewer sees it. The item count takes all clips but only those presets
    // that are shared or the viewer's own, and the last column is true for a free, own or bought
    // pack. User id 0 marks the store's own packs, so a viewer who is nobody must be -1: with 0
    // the test p.user_id = :uid would make all of them count as owned.
    #define GL_PACK_SELECT \
        "SELECT p.id, p.kind, p.name, p.plugin, p.author, p.producer_id, COALESCE(pr.name, ''), p.user_id, " \
        "       p.description, p.genre, p.price, p.artwork, " \
        "       (SELECT COUNT(*) FROM clips c WHERE c.pack_id = p.id) " \
        "     + (SELECT COUNT(*) FROM presets s WHERE s.pack_id = p.id AND (s.shared = 1 OR s.user_id = :uid)), " \
        "       (p.price = 0 OR p.user_id = :uid OR EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = :uid AND b.kind = 'pack' AND b.item_id = p.id)) " \
        "FROM packs p LEFT JOIN producers pr ON pr.id = p.producer_id "

    // A pack of a user's uploads is listed for its owner, and for others once it holds something
    // they may see.
    #define GL_PACK_VISIBLE \
        "(p.user_id = 0 OR p.user_id = :uid " \
        " OR EXISTS (SELECT 1 FROM clips c WHERE c.pack_id = p.id) " \
        " OR EXISTS (SELECT 1 FROM presets s WHERE s.pack_id = p.id AND s.shared = 1))"

    // Positions 12 and 13 are the item count and the ownership worked out by GL_PACK_SELECT for
    // the given viewer, so a Pack read for one user must not be reused for another.
    Store::Pack readPack (const Statement& s)
    {
        Store::Pack p;
        p.id = s.integer (0);
        p.kind = s.text (1);
        p.name = s.text (2);
        p.plugin = s.text (3);
        p.author = s.text (4);
        p.producerId = s.integer (5);
        p.producerName = s.text (6);
        p.userId = s.integer (7);
        p.description = s.text (8);
        p.genre = s.text (9);
        p.price = s.integer (10);
        p.artwork = s.text (11);
        p.itemCount = s.integer (12);
        p.owned = s.flag (13);
        return p;
    }

    // A clip counts as owned when it is free, uploaded by the viewer, bought by itself, or part of
    // a pack the viewer bought. The pack is an inner join because each clip must have one; the
    // producer is a left join, with an empty name when the pack has none.
    #define GL_CLIP_SELECT \
        "SELECT c.id, c.pack_id, c.title, c.filename, c.type, c.genre, c.tags, c.bpm, c.duration, c.price, c.user_id, " \
        "       c.audio, c.preview, p.name, p.producer_id, COALESCE(pr.name, ''), " \
        "       (c.price = 0 OR c.user_id = :uid OR EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = :uid " \
        "            AND ((b.kind = 'clip' AND b.item_id = c.id) OR (b.kind = 'pack' AND b.item_id = c.pack_id)))) " \
        "FROM clips c JOIN packs p ON p.id = c.pack_id LEFT JOIN producers pr ON pr.id = p.producer_id "

    Store::Clip readClip (const Statement& s)
    {
        Store::Clip c;
        c.id = s.integer (0);
        c.packId = s.integer (1);
        c.title = s.text (2);
        c.filename = s.text (3);
        c.type = s.text (4);
        c.genre = s.text (5);
        c.tags = s.text (6);
        c.bpm = s.real (7);
        c.duration = s.real (8);
        c.price = s.integer (9);
        c.userId = s.integer (10);
        c.audio = s.text (11);
        c.preview = s.text (12);
        c.packName = s.text (13);
        c.producerId = s.integer (14);
        c.producerName = s.text (15);
        c.owned = s.flag (16);
        return c;
    }

    // Follows the ownership rule of clips. The author is the uploader's present user name, so
    // renaming an account shows up on its presets; when no such user exists the pack's author
    // stands in.
    #define GL_PRESET_SELECT \
        "SELECT s.id, s.pack_id, s.product_name, s.name, s.tags, s.comments, s.product_version, s.plugin_version, " \
        "       s.price, s.user_id, s.shared, s.asset_id, s.file, p.name, COALESCE(us.user_name, p.author), " \
        "       (s.price = 0 OR s.user_id = :uid OR EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = :uid " \
        "            AND ((b.kind = 'preset' AND b.item_id = s.id) OR (b.kind = 'pack' AND b.item_id = s.pack_id)))) " \
        "FROM presets s JOIN packs p ON p.id = s.pack_id LEFT JOIN users us ON us.id = s.user_id "

    Store::Preset readPreset (const Statement& s)
    {
        Store::Preset p;
        p.id = s.integer (0);
        p.packId = s.integer (1);
        p.productName = s.text (2);
        p.name = s.text (3);
        p.tags = s.text (4);
        p.comments = s.text (5);
        p.productVersion = s.text (6);
        p.pluginVersion = s.text (7);
        p.price = s.integer (8);
        p.userId = s.integer (9);
        p.shared = s.flag (10);
        p.assetId = s.integer (11);
        p.file = s.text (12);
        p.packName = s.text (13);
        p.author = s.text (14);
        p.owned = s.flag (15);
        return p;
    }

    #define GL_PRODUCER_COLUMNS "id, name, label_name, headline, url, image, user_id"

    Store::Producer readProducer (const Statement& s)
    {
        Store::Producer p;
        p.id = s.integer (0);
        p.name = s.text (1);
        p.labelName = s.text (2);
        p.headline = s.text (3);
        p.url = s.text (4);
        p.image = s.text (5);
        p.userId = s.integer (6);
        return p;
    }
}

//==============================================================================
Store::Store (const std::string& folder)
    : dataFolder (folder), databasePath (folder + "/store.db"), instanceId (nextInstanceId++)
{
    // sodium_init() returns 1 when the library was already started, for example by an earlier
    // Store, so only a negative result is a failure. It must come before randomHex() is used.
    if (sodium_init() < 0)
        throw Error ("libsodium cannot start");

    // Each connection stays on its thread, so SQLite needs no locks of its own around one; and
    // without memory statistics its allocations take no process-wide lock.
    static const bool configured = []
    {
        // SQLite accepts these settings only before it is initialised. The static initialiser runs
        // once per process, even when several threads create stores, so later stores do not repeat
        // the calls and merely see whether the first start worked.
        sqlite3_config (SQLITE_CONFIG_MULTITHREAD);
        sqlite3_config (SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();

    if (! configured)
        throw Error ("SQLite cannot start");

    // The order matters: makeFolder() creates a single level, and each of these folders lies
    // inside the one before.
    makeFolder (dataFolder);
    makeFolder (getFilesFolder());
    makeFolder (getSpoolFolder());
    keepPrivate();

    // Every process with the store open holds this lock shared; removeLeftovers() takes it alone.
    lockFile = ::open ((dataFolder + "/store.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    // Waits while another process holds the lock alone in removeLeftovers(); a signal during the
    // wait makes it try again. If the lock file could not be opened the store still works, but
    // removeLeftovers() then never considers itself alone.
    if (lockFile >= 0)
        while (flock (lockFile, LOCK_SH) != 0 && errno == EINTR) {}

    // SQLite gives the database's own rights to its WAL and shared-memory files: a new one starts
    // as an empty file of the owner's. (Only a new one: closing a descriptor of a database this
    // process has open would drop SQLite's locks on it.)
    if (int fd = ::open (databasePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
        ::close (fd);

    // Comes last because it opens this thread's connection. By then the database file exists with
    // the owner's rights, which SQLite copies to the files it makes beside it.
    createSchema();
}

Store::~Store()
{
    // Closing the descriptor gives up the shared lock, so another process can find itself alone
    // with the store.
    if (lockFile >= 0)
        ::close (lockFile);
}

void Store::keepPrivate() const
{
    // Also what someone else made: a folder made by "mkdir -p", a log their shell opened.
    struct stat info {};

    if (lstat (dataFolder.c_str(), &info) == 0)
        makePrivate (dataFolder, info);

    // Covers the direct entries of the data folder, such as the database and its companion files.
    // Links and special files are skipped, because chmod would act on a link's target. Stored
    // files lie deeper and get the same treatment in removeLeftovers().
    forEachEntry (dataFolder, [this] (const std::string& name, const struct stat& entry)
    {
        if (S_ISREG (entry.st_mode) || S_ISDIR (entry.st_mode))
            makePrivate (dataFolder + "/" + name, entry);
    });

    if (lstat (getSpoolFolder().c_str(), &info) == 0)
        makePrivate (getSpoolFolder(), info);
}

// Deletes files that were given up half way or that no record names, and returns how many it
// removed. It tries for the exclusive lock without waiting, so with another process at work it
// still runs but removes less.
int Store::removeLeftovers()
{
    // Alone with the store, nothing is being written by anyone: whatever is half done was left.
    const bool alone = lockFile >= 0 && flock (lockFile, LOCK_EX | LOCK_NB) == 0;
    // The age limit for when others are at work: an unfinished file last changed 61 minutes ago
    // counts as abandoned, while one changed 10 minutes ago may still be growing.
    const auto hourAgo = std::time (nullptr) - 3600;
    std::unordered_set<std::string> kept;

    {
        // Stored names are referred to from these two tables, so both are needed to tell what is
        // in use. A new table that keeps stored names must be added here, or its files would be
        // deleted as strays.
        Statement s (connection(), "SELECT file FROM media UNION SELECT file FROM crash_reports");

        while (s.step())
            kept.insert (s.text (0));
    }

    int removed = 0;
    const auto files = getFilesFolder(), spool = getSpoolFolder();

    // Goes one level down into the folders below "files". The incoming folder is one of them, so
    // the spool is covered by the same walk; loose files directly in "files" are left alone.
    forEachEntry (files, [&] (const std::string& name, const struct stat& folderInfo)
    {
        auto folder = files + "/" + name;

        if (! S_ISDIR (folderInfo.st_mode))
            return;

        makePrivate (folder, folderInfo);

        forEachEntry (folder, [&] (const std::string& fileName, const struct stat& info)
        {
            auto path = folder + "/" + fileName;

            if (! S_ISREG (info.st_mode))
                return;

            // Anything in the spool is unfinished by definition, as is a ".part" file of
            // storeFileBytes() elsewhere. A stray is a complete file with a well-formed name that
            // no record has. A ".part" name is too long for isStoredName(), so it is never taken
            // for a stray.
            auto partial = folder == spool || endsWith (fileName, ".part");
            auto stray = folder != spool && isStoredName (fileName) && kept.count (fileName) == 0;

            // An unfinished file goes when this process is alone or the file is old enough. A
            // stray goes only when alone, whatever its age, since another process may have stored
            // a file and not yet recorded it. Files that stay, including those that could not be
            // deleted, have their rights tightened instead.
            if (((partial && (alone || info.st_mtime < hourAgo)) || (stray && alone)) && ::unlink (path.c_str()) == 0)
                ++removed;
            else
                makePrivate (path, info);
        });
    });

    // Back to sharing it (a failed try may have given the shared lock up too).
    if (lockFile >= 0)
        while (flock (lockFile, LOCK_SH) != 0 && errno == EINTR) {}

    return removed;
}

Store::Connection& Store::connection() const
{
    // Connections stay with their thread; the server's worker threads live as long as the store.
    thread_local std::map<uint64_t, std::unique_ptr<Connection>> connections;

    // Looks up this store's connection in the calling thread's own map, so no lock is needed. A
    // new entry is null; should opening throw, it stays null and the next call tries again.
    auto& c = connections[instanceId];

    if (c == nullptr)
        c = std::make_unique<Connection> (databasePath);

    // The map holds pointers, so the reference stays good when connections of other stores are
    // added. It must not be handed to another thread.
    return *c;
}

// Whole seconds since 1970 by the system clock. It supplies the creation and event times of the
// rows written here, while expiry times are passed in by callers.
int64_t Store::now()
{
    using namespace std::chrono;
    return duration_cast<seconds> (system_clock::now().time_since_epoch()).count();
}

// Runs each time a store is opened, on new and existing databases alike, so each step has to leave
// an up-to-date database as it was.
void Store::createSchema()
{
    auto& c = connection();
    // The write-ahead log lets readers go on while one connection writes. The mode is remembered
    // in the database file, but it cannot be switched inside a transaction, so this stands before
    // one is opened.
    c.exec ("PRAGMA journal_mode = WAL");

    // IF NOT EXISTS skips a table that is already there, even when its columns differ. A column
    // added to this text therefore also needs an ALTER TABLE step like the one for email_key
    // below. The CHECK and REFERENCES rules are what Statement::run() reports as a refusal.
    c.exec (R"SQL(
        CREATE TABLE IF NOT EXISTS settings (
            key TEXT PRIMARY KEY,
            value TEXT NOT NULL);

        CREATE TABLE IF NOT EXISTS users (
            id INTEGER PRIMARY KEY,
            email TEXT NOT NULL UNIQUE COLLATE NOCASE,
            email_key TEXT NOT NULL DEFAULT '',
            user_name TEXT NOT NULL,
            password_hash TEXT NOT NULL,
            balance INTEGER NOT NULL DEFAULT 0 CHECK (balance >= 0),
            headline TEXT NOT NULL DEFAULT '',
            url TEXT NOT NULL DEFAULT '',
            profile_image TEXT NOT NULL DEFAULT '',
            is_maker INTEGER NOT NULL DEFAULT 0,
            created INTEGER NOT NULL);

        CREATE TABLE IF NOT EXISTS tokens (
            hash TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
            expires INTEGER NOT NULL);

        CREATE TABLE IF NOT EXISTS codes (
            hash TEXT PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
            redirect_uri TEXT NOT NULL,
            expires INTEGER NOT NULL,
            used INTEGER NOT NULL DEFAULT 0);

        CREATE TABLE IF NOT EXISTS media (
            path TEXT PRIMARY KEY,
            file TEXT NOT NULL,
            content_type TEXT NOT NULL,
            size INTEGER NOT NULL,
            gate_kind TEXT NOT NULL DEFAULT '',
            gate_id INTEGER NOT NULL DEFAULT 0);

        CREATE TABLE IF NOT EXISTS producers (
            id INTEGER PRIMARY KEY,
            name TEXT NOT NULL,
            label_name TEXT NOT NULL DEFAULT '',
            headline TEXT NOT NULL DEFAULT '',
            url TEXT NOT NULL DEFAULT '',
            image TEXT NOT NULL DEFAULT '',
            user_id INTEGER NOT NULL DEFAULT -1);

        CREATE TABLE IF NOT EXISTS packs (
            id INTEGER PRIMARY KEY,
            kind TEXT NOT NULL CHECK (kind IN ('audio', 'preset')),
            name TEXT NOT NULL,
            plugin TEXT NOT NULL DEFAULT '',
            author TEXT NOT NULL DEFAULT '',
            producer_id INTEGER NOT NULL DEFAULT 0,
            user_id INTEGER NOT NULL DEFAULT 0,
            description TEXT NOT NULL DEFAULT '',
            genre TEXT NOT NULL DEFAULT '',
            price INTEGER NOT NULL DEFAULT 0 CHECK (price >= 0),
            artwork TEXT NOT NULL DEFAULT '',
            created INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS packs_by_name ON packs (kind, name COLLATE NOCASE);

        CREATE TABLE IF NOT EXISTS clips (
            id INTEGER PRIMARY KEY,
            pack_id INTEGER NOT NULL REFERENCES packs (id),
            title TEXT NOT NULL,
            filename TEXT NOT NULL,
            type TEXT NOT NULL DEFAULT '',
            genre TEXT NOT NULL DEFAULT '',
            tags TEXT NOT NULL DEFAULT '',
            bpm REAL NOT NULL DEFAULT 0,
            duration REAL NOT NULL DEFAULT 0,
            price INTEGER NOT NULL DEFAULT 0 CHECK (price >= 0),
            user_id INTEGER NOT NULL DEFAULT 0,
            audio TEXT NOT NULL,
            preview TEXT NOT NULL,
            created INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS clips_by_pack ON clips (pack_id);
        CREATE INDEX IF NOT EXISTS clips_by_filename ON clips (filename COLLATE NOCASE);

        CREATE TABLE IF NOT EXISTS presets (
            id INTEGER PRIMARY KEY,
            pack_id INTEGER NOT NULL REFERENCES packs (id),
            product_name TEXT NOT NULL,
            name TEXT NOT NULL,
            tags TEXT NOT NULL DEFAULT '',
            comments TEXT NOT NULL DEFAULT '',
            product_version TEXT NOT NULL DEFAULT '',
            plugin_version TEXT NOT NULL DEFAULT '',
            price INTEGER NOT NULL DEFAULT 0 CHECK (price >= 0),
            user_id INTEGER NOT NULL DEFAULT 0,
            shared INTEGER NOT NULL DEFAULT 1,
            asset_id INTEGER NOT NULL DEFAULT 0,
            file TEXT NOT NULL,
            created INTEGER NOT NULL,
            updated INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS presets_by_name ON presets (product_name COLLATE NOCASE, name COLLATE NOCASE);
        CREATE INDEX IF NOT EXISTS presets_by_pack ON presets (pack_id);

        CREATE TABLE IF NOT EXISTS purchases (
            user_id INTEGER NOT NULL REFERENCES users (id),
            kind TEXT NOT NULL CHECK (kind IN ('clip', 'preset', 'pack')),
            item_id INTEGER NOT NULL,
            price INTEGER NOT NULL,
            time INTEGER NOT NULL,
            PRIMARY KEY (user_id, kind, item_id)) WITHOUT ROWID;

        CREATE TABLE IF NOT EXISTS news (
            id INTEGER PRIMARY KEY,
            headline TEXT NOT NULL,
            body TEXT NOT NULL DEFAULT '',
            image TEXT NOT NULL DEFAULT '',
            action TEXT NOT NULL DEFAULT '',
            action_url TEXT NOT NULL DEFAULT '',
            created INTEGER NOT NULL);

        CREATE TABLE IF NOT EXISTS versions (
            product TEXT PRIMARY KEY,
            version TEXT NOT NULL,
            download TEXT NOT NULL DEFAULT '');

        CREATE TABLE IF NOT EXISTS sessions (
            id INTEGER PRIMARY KEY,
            user_email TEXT NOT NULL,
            user_id INTEGER NOT NULL,
            product_name TEXT NOT NULL,
            version TEXT NOT NULL,
            os TEXT NOT NULL,
            region TEXT NOT NULL,
            time INTEGER NOT NULL);

        CREATE TABLE IF NOT EXISTS crash_reports (
            id INTEGER PRIMARY KEY,
            product_name TEXT NOT NULL,
            version TEXT NOT NULL,
            os TEXT NOT NULL,
            user_email TEXT NOT NULL,
            user_id INTEGER NOT NULL,
            file TEXT NOT NULL,
            time INTEGER NOT NULL);

        CREATE TABLE IF NOT EXISTS error_mails (
            id INTEGER PRIMARY KEY,
            subject TEXT NOT NULL,
            message TEXT NOT NULL,
            user_id INTEGER NOT NULL,
            time INTEGER NOT NULL);
    )SQL");

    // E-mail addresses are compared by their case folding ("email_key"). A store made before has
    // it added; two of its accounts that only non-ASCII case tells apart both stay (so the key
    // is not unique: addUser keeps new ones apart).
    Transaction transaction (c);
    // The write transaction is already open here. Of two processes starting together, the second
    // waits and then finds the column in place, instead of both trying to add it.
    bool hasKey = false;

    {
        Statement s (c, "SELECT 1 FROM pragma_table_info('users') WHERE name = 'email_key'");
        hasKey = s.step();
    }

    if (! hasKey)
        c.exec ("ALTER TABLE users ADD COLUMN email_key TEXT NOT NULL DEFAULT ''");

    // The rows are collected first and changed afterwards, because SQLite does not define what a
    // SELECT still returns when its table is updated while it runs.
    std::vector<std::pair<int64_t, std::string>> unkeyed;

    {
        Statement s (c, "SELECT id, email FROM users WHERE email_key = ''");

        while (s.step())
            unkeyed.emplace_back (s.integer (0), s.text (1));
    }

    for (auto& u : unkeyed)
    {
        // Built anew for each user but compiled once: the constructor finds the literal in the
        // connection's cache, and the destructor of the previous round has reset it.
        Statement s (c, "UPDATE users SET email_key = :key WHERE id = :id");
        s.bind (":key", Text::foldCase (u.second)).bind (":id", u.first).run();
    }

    // Cannot move up into the table script: in an older store the column does not exist until the
    // ALTER TABLE above has run.
    c.exec ("CREATE INDEX IF NOT EXISTS users_by_email_key ON users (email_key)");
    transaction.commit();
}

//==============================================================================
std::string Store::getFilesFolder() const
{
    return dataFolder + "/files";
}

std::string Store::getSpoolFolder() const
{
    return dataFolder + "/files/incoming";
}

// Takes over a finished file, normally by renaming it, and returns its new stored name. The source
// must not be used afterwards. Nothing is recorded in the database here; until the caller does so,
// the file counts as a stray.
std::string Store::storeFileMove (const std::string& path) const
{
    auto name = randomHex (16);
    // Files are spread over subfolders by the first two digits of their name, so a name starting
    // with "ab" goes into "files/ab". The folder is made here because neither rename nor open
    // would create it.
    makeFolder (getFilesFolder() + "/" + name.substr (0, 2));

    if (std::rename (path.c_str(), pathOfStoredFile (name).c_str()) == 0)
        return name;

    int64_t size = 0;
    // A rename fails, for instance, between two file systems, so the content is copied instead.
    // The copy draws its own random name, which is why that name is returned and the first one is
    // dropped.
    auto copied = storeFileCopy (path, size);

    if (copied.empty())
        throw Error ("cannot keep an upload in " + getFilesFolder());

    // The source is removed once the copy has its final name. Should the copy fail and throw, the
    // upload is still where it was.
    std::remove (path.c_str());
    return copied;
}

// Gives an empty path for anything that is not a well-formed stored name, so callers must test for
// that before using it. It does not look whether the file exists.
std::string Store::pathOfStoredFile (const std::string& storedName) const
{
    if (! isStoredName (storedName))
        return {};

    return getFilesFolder() + "/" + storedName.substr (0, 2) + "/" + storedName;
}

// Writes to a ".part" file beside the target and renames it when complete. A reader of the final
// name therefore finds the whole content or nothing, and a crash half way leaves a file that
// removeLeftovers() recognises.
std::string Store::storeFileBytes (const std::string& bytes) const
{
    auto name = randomHex (16);
    makeFolder (getFilesFolder() + "/" + name.substr (0, 2));
    auto path = pathOfStoredFile (name);
    auto temporary = path + ".part";

    {
        int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        size_t written = 0;

        // One write() may take only part of the data, so the loop goes on from where it stopped,
        // and repeats after a signal. Empty content skips the loop and makes an empty file.
        while (fd >= 0 && written < bytes.size())
        {
            auto n = ::write (fd, bytes.data() + written, bytes.size() - written);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            written += (size_t) n;
        }

        // The result of close() counts too, since some file systems report a failed write only
        // then.
        if (fd < 0 || written < bytes.size() || ::close (fd) != 0)
        {
            std::remove (temporary.c_str());
            throw Error ("cannot write a file into " + getFilesFolder());
        }
    }

    // Both names are in the same folder, so the rename stays within one file system and replaces
    // the name in one step.
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        throw Error ("cannot write a file into " + getFilesFolder());
    }

    return name;
}

// Returns an empty name when the source cannot be opened, while a failure to write throws. The
// size is set only in the first case's opposite, when the source was readable. The whole file
// passes through memory.
std::string Store::storeFileCopy (const std::string& sourcePath, int64_t& size) const
{
    std::ifstream in (sourcePath, std::ios::binary);

    if (! in.good())
        return {};

    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    size = (int64_t) bytes.size();
    return storeFileBytes (bytes);
}

//==============================================================================
std::string Store::getSetting (const std::string& key) const
{
    // A setting that was never stored and one stored as an empty string give the same result.
    Statement s (connection(), "SELECT value FROM settings WHERE key = :key");
    s.bind (":key", key);
    return s.step() ? s.text (0) : std::string();
}

void Store::setSetting (const std::string& key, const std::string& value)
{
    // Inserts or overwrites in one statement, so two writers setting the same key cannot collide;
    // the later one wins.
    Statement s (connection(), "INSERT INTO settings (key, value) VALUES (:key, :value) "
                               "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    s.bind (":key", key).bind (":value", value).run();
}

//==============================================================================
std::optional<Store::User> Store::addUser (const std::string& email, const std::string& userName,
                                           const std::string& passwordHash, int64_t balance)
{
    auto& c = connection();
    const auto key = Text::foldCase (email);
    int64_t id = 0;
    // The write lock is taken before looking, so nobody can add the same address between the check
    // and the insert. This matters because the index on email_key is not unique and would let both
    // rows in.
    Transaction transaction (c);

    {
        Statement taken (c, "SELECT 1 FROM users WHERE email_key = :key");
        taken.bind (":key", key);

        if (taken.step())
            return std::nullopt;
    }

    {
        Statement s (c, "INSERT INTO users (email, email_key, user_name, password_hash, balance, created) "
                        "VALUES (:email, :key, :name, :hash, :balance, :now)");
        s.bind (":email", email).bind (":key", key).bind (":name", userName).bind (":hash", passwordHash)
         .bind (":balance", balance).bind (":now", now());

        // The table can still refuse the row, for example for a negative balance. Returning here
        // rolls back, and the caller sees the same empty result as for an address that is taken.
        if (! s.run())
            return std::nullopt;

        id = s.lastInsertId();
    }

    // The transaction ends before the account is read back. Reading it again fills in the columns
    // that the insert left to their defaults.
    transaction.commit();
    return findUserById (id);
}

std::optional<Store::User> Store::findUserByEmail (const std::string& email) const
{
    // Accounts from before the folded key may share one. The comparison gives 1 for the exact
    // spelling and 0 otherwise, so sorting it downwards puts the exact match first, and the lowest
    // id decides among the rest. BINARY is needed because the column itself ignores ASCII case.
    Statement s (connection(), "SELECT " GL_USER_COLUMNS " FROM users WHERE email_key = :key "
                               "ORDER BY email = :email COLLATE BINARY DESC, id LIMIT 1");
    s.bind (":key", Text::foldCase (email)).bind (":email", email);

    return firstRow (s, readUser);
}

std::optional<Store::User> Store::findUserById (int64_t id) const
{
    Statement s (connection(), "SELECT " GL_USER_COLUMNS " FROM users WHERE id = :id");
    s.bind (":id", id);

    return firstRow (s, readUser);
}

bool Store::updateUserInfo (int64_t id, const std::optional<std::string>& userName,
                            const std::optional<std::string>& headline, const std::optional<std::string>& url)
{
    // One fixed statement serves all combinations: a flag per column decides whether the new value
    // or the old one is written. A missing value keeps the column, while a present but empty one
    // clears it.
    Statement s (connection(), "UPDATE users SET "
                               " user_name = CASE WHEN :setName THEN :name ELSE user_name END, "
                               " headline = CASE WHEN :setHeadline THEN :headline ELSE headline END, "
                               " url = CASE WHEN :setUrl THEN :url ELSE url END "
                               "WHERE id = :id");
    s.bind (":setName", userName.has_value()).bind (":name", userName.value_or (""))
     .bind (":setHeadline", headline.has_value()).bind (":headline", headline.value_or (""))
     .bind (":setUrl", url.has_value()).bind (":url", url.value_or (""))
     .bind (":id", id);
    s.run();
    // SQLite counts a matched row as changed even when its values stay the same, so false means
    // that there is no such user.
    return s.changes() > 0;
}

// The old path is read in the same transaction that overwrites it, so no other change can slip
// between the two and the caller learns exactly what it displaced. The old picture is still
// recorded; the path can be handed to forgetMedia() afterwards.
bool Store::setProfileImage (int64_t id, const std::string& mediaPath, std::string& replaced)
{
    auto& c = connection();
    Transaction transaction (c);

    {
        Statement old (c, "SELECT profile_image FROM users WHERE id = :id");
        old.bind (":id", id);
        replaced = old.step() ? old.text (0) : std::string();
    }

    int changes = 0;

    {
        Statement s (c, "UPDATE users SET profile_image = :image WHERE id = :id");
        s.bind (":image", mediaPath).bind (":id", id).run();
        changes = s.changes();
    }

    transaction.commit();
    return changes > 0;
}

bool Store::setBalance (const std::string& email, int64_t balance)
{
    auto user = findUserByEmail (email);

    // A negative balance is turned away here. The table's CHECK would refuse it as well, but the
    // result of run() below is not looked at.
    if (balance < 0 || ! user)
        return false;

    Statement s (connection(), "UPDATE users SET balance = :balance WHERE id = :id");
    s.bind (":balance", balance).bind (":id", user->id).run();
    return s.changes() > 0;
}

bool Store::setMaker (const std::string& email, bool isMaker)
{
    auto user = findUserByEmail (email);

    if (! user)
        return false;

    Statement s (connection(), "UPDATE users SET is_maker = :maker WHERE id = :id");
    s.bind (":maker", isMaker).bind (":id", user->id).run();
    return s.changes() > 0;
}

void Store::addToken (const std::string& tokenHash, int64_t userId, int64_t expires)
{
    Statement s (connection(), "INSERT INTO tokens (hash, user_id, expires) VALUES (:hash, :user, :expires)");
    s.bind (":hash", tokenHash).bind (":user", userId).bind (":expires", expires);

    // The insert is refused when the hash is already stored, and also when the user id has no
    // account, because of the foreign key.
    if (! s.run())
        throw Error ("a new token collided with a stored one");
}

std::optional<std::pair<int64_t, int64_t>> Store::findToken (const std::string& tokenHash) const
{
    // The expiry comes back uncompared, so a token past its time is still found until it is
    // dropped. The caller has to hold it against the clock.
    Statement s (connection(), "SELECT user_id, expires FROM tokens WHERE hash = :hash");
    s.bind (":hash", tokenHash);

    if (s.step())
        return std::make_pair (s.integer (0), s.integer (1));

    return std::nullopt;
}

// Removes rows whose time lies strictly before the given one: with time 1000, an expiry of 999
// goes and 1000 stays. That agrees with takeCode(), which still accepts a code in its last second.
// Used codes also stay until they expire.
void Store::dropExpiredTokens (int64_t time)
{
    Statement tokens (connection(), "DELETE FROM tokens WHERE expires < :now");
    tokens.bind (":now", time).run();
    Statement codes (connection(), "DELETE FROM codes WHERE expires < :now");
    codes.bind (":now", time).run();
}

void Store::addCode (const std::string& codeHash, int64_t userId, const std::string& redirectUri, int64_t expires)
{
    Statement s (connection(), "INSERT INTO codes (hash, user_id, redirect_uri, expires) VALUES (:hash, :user, :uri, :expires)");
    s.bind (":hash", codeHash).bind (":user", userId).bind (":uri", redirectUri).bind (":expires", expires);

    if (! s.run())
        throw Error ("a new sign-in code collided with a stored one");
}

// Exchanges a code for its user id. The code must be unused, not expired and presented with the
// very redirect address it was stored with. A mismatch changes nothing, so a wrong address does
// not use the code up, and the reasons for a failure are not told apart.
std::optional<int64_t> Store::takeCode (const std::string& codeHash, const std::string& redirectUri, int64_t time)
{
    // One statement marks it used: of two requests with the same code only one changes the row.
    Statement s (connection(), "UPDATE codes SET used = 1 "
                               "WHERE hash = :hash AND used = 0 AND expires >= :now AND redirect_uri = :uri "
                               "RETURNING user_id");
    s.bind (":hash", codeHash).bind (":now", time).bind (":uri", redirectUri);

    // The update has been carried out by the time its RETURNING row arrives, so one step is
    // enough; the hash is the primary key and there can be no second row.
    if (s.step())
        return s.integer (0);

    return std::nullopt;
}

//==============================================================================
int64_t Store::addProducer (const Producer& p)
{
    Statement s (connection(), "INSERT INTO producers (name, label_name, headline, url, image, user_id) "
                               "VALUES (:name, :label, :headline, :url, :image, :user)");
    s.bind (":name", p.name).bind (":label", p.labelName).bind (":headline", p.headline)
     .bind (":url", p.url).bind (":image", p.image).bind (":user", p.userId).run();
    return s.lastInsertId();
}

std::optional<Store::Producer> Store::findProducer (int64_t id) const
{
    Statement s (connection(), "SELECT " GL_PRODUCER_COLUMNS " FROM producers WHERE id = :id");
    s.bind (":id", id);

    return firstRow (s, readProducer);
}

std::optional<Store::Producer> Store::findProducerByName (const std::string& name) const
{
    // Matches the producer's own name or the label's, and the lowest id wins when several fit.
    // NOCASE ignores case for ASCII letters only, unlike the fold() used in searches.
    Statement s (connection(), "SELECT " GL_PRODUCER_COLUMNS " FROM producers "
                               "WHERE name = :name COLLATE NOCASE OR label_name = :name COLLATE NOCASE ORDER BY id LIMIT 1");
    s.bind (":name", name);

    return firstRow (s, readProducer);
}

//==============================================================================
int64_t Store::addPack (const Pack& p)
{
    Statement s (connection(), "INSERT INTO packs (kind, name, plugin, author, producer_id, user_id, description, genre, price, artwork, created) "
                               "VALUES (:kind, :name, :plugin, :author, :producer, :user, :description, :genre, :price, :artwork, :now)");
    s.bind (":kind", p.kind).bind (":name", p.name).bind (":plugin", p.plugin).bind (":author", p.author)
     .bind (":producer", p.producerId).bind (":user", p.userId).bind (":description", p.description)
     .bind (":genre", p.genre).bind (":price", p.price).bind (":artwork", p.artwork).bind (":now", now());

    // Refused for a kind other than "audio" or "preset" or for a price below zero. The kind is
    // what sorts packs in the searches and in getPackItemNames().
    if (! s.run())
        throw Error ("a pack was refused: " + p.name);

    return s.lastInsertId();
}

// A pack that the viewer may not see gives the same empty result as one that does not exist, so
// the caller cannot tell which it was.
std::optional<Store::Pack> Store::findPack (int64_t id, int64_t viewerId) const
{
    Statement s (connection(), GL_PACK_SELECT "WHERE p.id = :id AND " GL_PACK_VISIBLE);
    s.bind (":id", id).bind (":uid", viewerId);

    return firstRow (s, readPack);
}

std::optional<Store::Pack> Store::findPackByName (const std::string& kind, const std::string& name,
                                                  const std::string& plugin, int64_t viewerId) const
{
    // The store's own pack of that name first, then the viewer's, then anybody's.
    Statement s (connection(), GL_PACK_SELECT
                 "WHERE p.kind = :kind AND p.name = :name COLLATE NOCASE "
                 "  AND (:plugin = '' OR p.plugin = :plugin COLLATE NOCASE) AND " GL_PACK_VISIBLE
                 " ORDER BY p.user_id = 0 DESC, p.user_id = :uid DESC, p.id LIMIT 1");
    // An empty plugin matches packs of any plugin here, which differs from getOrAddUserPack(),
    // where it matches only packs that have none.
    s.bind (":kind", kind).bind (":name", name).bind (":plugin", plugin).bind (":uid", viewerId);

    return firstRow (s, readPack);
}

// Finds the user's own pack of this name, kind and plugin, or makes it. The author is used only
// for a new pack; one that exists keeps what it has. With several matches the oldest id is taken,
// so repeated calls end up in the same pack.
int64_t Store::getOrAddUserPack (int64_t userId, const std::string& kind, const std::string& name,
                                 const std::string& plugin, const std::string& author)
{
    {
        Statement s (connection(), "SELECT id FROM packs WHERE user_id = :user AND kind = :kind "
                                   "AND name = :name COLLATE NOCASE AND plugin = :plugin COLLATE NOCASE ORDER BY id LIMIT 1");
        s.bind (":user", userId).bind (":kind", kind).bind (":name", name).bind (":plugin", plugin);

        if (s.step())
            return s.integer (0);
    }

    Pack p;
    p.kind = kind;
    p.name = name;
    p.plugin = plugin;
    p.author = author;
    p.userId = userId;
    return addPack (p);
}

std::vector<Store::Pack> Store::searchPacks (const PackQuery& q, int64_t viewerId, PageInfo& info) const
{
    // The condition is shared by the count and the page, so the total describes the same set of
    // rows. A filter is off when its text is empty, its id negative or its tempo zero or less.
    // Text is looked for anywhere in the folded value with instr(), so percent signs and
    // underscores have no special meaning. A pack without any clip that has a tempo passes the
    // tempo limits.
    #define GL_PACK_SEARCH_WHERE \
        "WHERE p.kind = :kind AND " GL_PACK_VISIBLE \
        "  AND (:text = '' OR instr(fold(p.name), :textKey) > 0 OR instr(fold(p.description), :textKey) > 0 " \
        "       OR instr(fold(p.author), :textKey) > 0 OR instr(fold(COALESCE(pr.name, '')), :textKey) > 0 " \
        "       OR EXISTS (SELECT 1 FROM clips c WHERE c.pack_id = p.id AND (instr(fold(c.title), :textKey) > 0 OR instr(fold(c.tags), :textKey) > 0)) " \
        "       OR EXISTS (SELECT 1 FROM presets s WHERE s.pack_id = p.id AND (s.shared = 1 OR s.user_id = :uid) " \
        "                  AND (instr(fold(s.name), :textKey) > 0 OR instr(fold(s.tags), :textKey) > 0))) " \
        "  AND (:plugin = '' OR p.plugin = :plugin COLLATE NOCASE) " \
        "  AND (:genre = '' OR instr(fold(p.genre), :genreKey) > 0) " \
        "  AND (:artistId < 0 OR p.producer_id = :artistId) " \
        "  AND (:artist = '' OR instr(fold(COALESCE(pr.name, '')), :artistKey) > 0 OR instr(fold(p.author), :artistKey) > 0) " \
        "  AND (:type = '' OR EXISTS (SELECT 1 FROM clips c WHERE c.pack_id = p.id AND c.type = :type COLLATE NOCASE)) " \
        "  AND (:bpmLow <= 0 OR NOT EXISTS (SELECT 1 FROM clips c WHERE c.pack_id = p.id AND c.bpm > 0) " \
        "       OR EXISTS (SELECT 1 FROM clips c WHERE c.pack_id = p.id AND c.bpm >= :bpmLow)) " \
        "  AND (:bpmHigh <= 0 OR NOT EXISTS (SELECT 1 FROM clips c WHERE c.pack_id = p.id AND c.bpm > 0) " \
        "       OR EXISTS (SELECT 1 FROM clips c WHERE c.pack_id = p.id AND c.bpm > 0 AND c.bpm <= :bpmHigh)) "

    // Binds what both queries contain. The limit and offset exist only in the second one and are
    // added there, as binding an unknown name throws.
    auto bindAll = [&] (Statement& s)
    {
        s.bind (":kind", q.kind).bind (":uid", viewerId).bind (":text", q.text).bind (":textKey", Text::foldCase (q.text))
         .bind (":plugin", q.plugin).bind (":genre", q.genre).bind (":genreKey", Text::foldCase (q.genre))
         .bind (":artistId", q.artistId).bind (":artist", q.artistName).bind (":artistKey", Text::foldCase (q.artistName))
         .bind (":type", q.type).bind (":bpmLow", q.bpmLow).bind (":bpmHigh", q.bpmHigh);
    };

    auto page = clampPage (q.page), perPage = clampPerPage (q.perPage);
    int64_t total = 0;

    {
        Statement count (connection(), "SELECT COUNT(*) FROM packs p LEFT JOIN producers pr ON pr.id = p.producer_id " GL_PACK_SEARCH_WHERE);
        bindAll (count);
        total = count.step() ? count.integer (0) : 0;
    }

    finishPage (info, total, page, perPage);
    std::vector<Pack> packs;

    // "user_id <> 0" is 0 for the store's own packs, so they come before those of users. The id
    // settles the rest, which gives a fixed order; without one, a pack could appear on two pages
    // or on none.
    Statement s (connection(), GL_PACK_SELECT GL_PACK_SEARCH_WHERE "ORDER BY p.user_id <> 0, p.id LIMIT :limit OFFSET :offset");
    bindAll (s);
    // Page 3 at 20 a page skips 40 rows. The cast makes the product 64 bits wide, so a very large
    // page number does not overflow.
    s.bind (":limit", perPage).bind (":offset", (int64_t) (page - 1) * perPage);

    while (s.step())
        packs.push_back (readPack (s));

    return packs;
    #undef GL_PACK_SEARCH_WHERE
}

// Uses the visibility and order of searchPacks() but returns all matches at once, without pages.
std::vector<Store::Pack> Store::listPacks (const std::string& kind, const std::string& plugin, int64_t viewerId) const
{
    Statement s (connection(), GL_PACK_SELECT "WHERE p.kind = :kind AND (:plugin = '' OR p.plugin = :plugin COLLATE NOCASE) "
                               "AND " GL_PACK_VISIBLE " ORDER BY p.user_id <> 0, p.id");
    s.bind (":kind", kind).bind (":plugin", plugin).bind (":uid", viewerId);

    std::vector<Pack> packs;

    while (s.step())
        packs.push_back (readPack (s));

    return packs;
}

bool Store::updatePack (int64_t id, const std::optional<std::string>& name,
                        const std::optional<std::string>& description, const std::optional<std::string>& artwork,
                        std::string& replacedArtwork)
{
    auto& c = connection();
    Transaction transaction (c);
    // Cleared first and filled only when new artwork is given, so an empty result tells the caller
    // that no picture was displaced.
    replacedArtwork.clear();

    if (artwork.has_value())
    {
        Statement old (c, "SELECT artwork FROM packs WHERE id = :id");
        old.bind (":id", id);
        replacedArtwork = old.step() ? old.text (0) : std::string();
    }

    int changes = 0;

    {
        // Works like updateUserInfo(): a flag per column chooses between the new and the present
        // value, and an empty string given on purpose clears the column.
        Statement s (c, "UPDATE packs SET "
                        " name = CASE WHEN :setName THEN :name ELSE name END, "
                        " description = CASE WHEN :setDescription THEN :description ELSE description END, "
                        " artwork = CASE WHEN :setArtwork THEN :artwork ELSE artwork END "
                        "WHERE id = :id");
        s.bind (":setName", name.has_value()).bind (":name", name.value_or (""))
         .bind (":setDescription", description.has_value()).bind (":description", description.value_or (""))
         .bind (":setArtwork", artwork.has_value()).bind (":artwork", artwork.value_or (""))
         .bind (":id", id);
        s.run();
        changes = s.changes();
    }

    transaction.commit();
    return changes > 0;
}

std::vector<std::string> Store::getPackItemNames (const Pack& pack, int64_t viewerId) const
{
    std::vector<std::string> names;

    // Clips have no sharing mark, so all of them are named. Presets are limited to shared ones and
    // the viewer's own, the same rule by which GL_PACK_SELECT counts them.
    if (pack.kind == "audio")
    {
        Statement s (connection(), "SELECT title FROM clips WHERE pack_id = :pack ORDER BY id");
        s.bind (":pack", pack.id);

        while (s.step())
            names.push_back (s.text (0));
    }
    else
    {
        Statement s (connection(), "SELECT name FROM presets WHERE pack_id = :pack AND (shared = 1 OR user_id = :uid) ORDER BY id");
        s.bind (":pack", pack.id).bind (":uid", viewerId);

        while (s.step())
            names.push_back (s.text (0));
    }

    return names;
}

//==============================================================================
int64_t Store::addClip (const Clip& c)
{
    Statement s (connection(), "INSERT INTO clips (pack_id, title, filename, type, genre, tags, bpm, duration, price, user_id, audio, preview, created) "
                               "VALUES (:pack, :title, :filename, :type, :genre, :tags, :bpm, :duration, :price, :user, :audio, :preview, :now)");
    s.bind (":pack", c.packId).bind (":title", c.title).bind (":filename", c.filename).bind (":type", c.type)
     .bind (":genre", c.genre).bind (":tags", c.tags).bind (":bpm", c.bpm).bind (":duration", c.duration)
     .bind (":price", c.price).bind (":user", c.userId).bind (":audio", c.audio).bind (":preview", c.preview)
     .bind (":now", now());

    // The row is refused when the pack does not exist or the price is negative.
    if (! s.run())
        throw Error ("a clip was refused: " + c.title);

    return s.lastInsertId();
}

std::optional<Store::Clip> Store::findClip (int64_t id, int64_t viewerId) const
{
    // There is no visibility test for clips: any viewer finds them, and the viewer id only decides
    // whether the result is marked as owned.
    Statement s (connection(), GL_CLIP_SELECT "WHERE c.id = :id");
    s.bind (":id", id).bind (":uid", viewerId);

    return firstRow (s, readClip);
}

std::optional<Store::Clip> Store::findClipByFilename (const std::string& filename, const std::string& packName, int64_t viewerId) const
{
    // An empty pack name searches all packs. File names need not be unique, so the clip with the
    // lowest id is chosen.
    Statement s (connection(), GL_CLIP_SELECT
                 "WHERE c.filename = :filename COLLATE NOCASE AND (:pack = '' OR p.name = :pack COLLATE NOCASE) "
                 "ORDER BY c.id LIMIT 1");
    s.bind (":filename", filename).bind (":pack", packName).bind (":uid", viewerId);

    return firstRow (s, readClip);
}

std::vector<Store::Clip> Store::searchClips (const ClipQuery& q, int64_t viewerId, PageInfo& info) const
{
    // Clips without a tempo (one-shots) stay in a tempo-limited search.
    #define GL_CLIP_SEARCH_WHERE \
        "WHERE (:text = '' OR instr(fold(c.title), :textKey) > 0 OR instr(fold(c.tags), :textKey) > 0 " \
        "       OR instr(fold(p.name), :textKey) > 0 OR instr(fold(COALESCE(pr.name, '')), :textKey) > 0) " \
        "  AND (:packId < 0 OR c.pack_id = :packId) " \
        "  AND (:packName = '' OR p.name = :packName COLLATE NOCASE) " \
        "  AND (:bpmLow <= 0 OR c.bpm = 0 OR c.bpm >= :bpmLow) " \
        "  AND (:bpmHigh <= 0 OR c.bpm = 0 OR c.bpm <= :bpmHigh) " \
        "  AND (:artistId < 0 OR p.producer_id = :artistId) " \
        "  AND (:artist = '' OR instr(fold(COALESCE(pr.name, '')), :artistKey) > 0) " \
        "  AND (:type = '' OR c.type = :type COLLATE NOCASE) " \
        "  AND (:genre = '' OR instr(fold(c.genre), :genreKey) > 0 OR instr(fold(p.genre), :genreKey) > 0) "

    // Meant for the row query only. It binds :uid, which appears in the columns of GL_CLIP_SELECT
    // but not in the conditions.
    auto bindAll = [&] (Statement& s)
    {
        s.bind (":uid", viewerId).bind (":text", q.text).bind (":textKey", Text::foldCase (q.text))
         .bind (":packId", q.packId).bind (":packName", q.packName).bind (":bpmLow", q.bpmLow).bind (":bpmHigh", q.bpmHigh)
         .bind (":artistId", q.artistId).bind (":artist", q.artistName).bind (":artistKey", Text::foldCase (q.artistName))
         .bind (":type", q.type).bind (":genre", q.genre).bind (":genreKey", Text::foldCase (q.genre));
    };

    auto page = clampPage (q.page), perPage = clampPerPage (q.perPage);
    int64_t total = 0;

    {
        Statement count (connection(), "SELECT COUNT(*) FROM clips c JOIN packs p ON p.id = c.pack_id "
                                       "LEFT JOIN producers pr ON pr.id = p.producer_id " GL_CLIP_SEARCH_WHERE);
        // Written out and not done by bindAll, because the count has no :uid and binding it would
        // throw. A filter added to the conditions has to be bound in both places.
        count.bind (":text", q.text).bind (":textKey", Text::foldCase (q.text))
             .bind (":packId", q.packId).bind (":packName", q.packName).bind (":bpmLow", q.bpmLow).bind (":bpmHigh", q.bpmHigh)
             .bind (":artistId", q.artistId).bind (":artist", q.artistName).bind (":artistKey", Text::foldCase (q.artistName))
             .bind (":type", q.type).bind (":genre", q.genre).bind (":genreKey", Text::foldCase (q.genre));
        total = count.step() ? count.integer (0) : 0;
    }

    finishPage (info, total, page, perPage);
    std::vector<Clip> clips;

    // Ordered by pack and then id, so the clips of a pack stay together and the pages follow on
    // from each other.
    Statement s (connection(), GL_CLIP_SELECT GL_CLIP_SEARCH_WHERE "ORDER BY c.pack_id, c.id LIMIT :limit OFFSET :offset");
    bindAll (s);
    s.bind (":limit", perPage).bind (":offset", (int64_t) (page - 1) * perPage);

    while (s.step())
        clips.push_back (readClip (s));

    return clips;
    #undef GL_CLIP_SEARCH_WHERE
}

//==============================================================================
int64_t Store::addPreset (const Preset& p)
{
    Statement s (connection(), "INSERT INTO presets (pack_id, product_name, name, tags, comments, product_version, plugin_version, "
                               "                     price, user_id, shared, asset_id, file, created, updated) "
                               "VALUES (:pack, :product, :name, :tags, :comments, :version, :pluginVersion, "
                               "        :price, :user, :shared, :asset, :file, :now, :now)");
    // :now is bound once and used twice in the SQL, so a new preset has the same creation and
    // update time.
    s.bind (":pack", p.packId).bind (":product", p.productName).bind (":name", p.name).bind (":tags", p.tags)
     .bind (":comments", p.comments).bind (":version", p.productVersion).bind (":pluginVersion", p.pluginVersion)
     .bind (":price", p.price).bind (":user", p.userId).bind (":shared", p.shared).bind (":asset", p.assetId)
     .bind (":file", p.file).bind (":now", now());

    if (! s.run())
        throw Error ("a preset was refused: " + p.name);

    return s.lastInsertId();
}

// Writes over the preset with the id in p. Its product, price and owner are not among the columns
// set, so different values for these in p have no effect. The row is changed for whoever calls;
// the owner is not checked here.
bool Store::updatePreset (const Preset& p, std::string& replacedFile)
{
    auto& c = connection();
    Transaction transaction (c);

    {
        Statement old (c, "SELECT file FROM presets WHERE id = :id");
        old.bind (":id", p.id);
        // The old file path is reported even when the new one is the same. Passing it to
        // forgetMedia() is still harmless then, as that leaves a path alone while a preset names
        // it.
        replacedFile = old.step() ? old.text (0) : std::string();
    }

    int changes = 0;

    {
        Statement s (c, "UPDATE presets SET pack_id = :pack, name = :name, tags = :tags, comments = :comments, "
                        " product_version = :version, plugin_version = :pluginVersion, shared = :shared, "
                        " asset_id = :asset, file = :file, updated = :now WHERE id = :id");
        s.bind (":pack", p.packId).bind (":name", p.name).bind (":tags", p.tags).bind (":comments", p.comments)
         .bind (":version", p.productVersion).bind (":pluginVersion", p.pluginVersion).bind (":shared", p.shared)
         .bind (":asset", p.assetId).bind (":file", p.file).bind (":now", now()).bind (":id", p.id);
        s.run();
        changes = s.changes();
    }

    transaction.commit();
    return changes > 0;
}

std::optional<Store::Preset> Store::findPreset (int64_t id, int64_t viewerId) const
{
    // Another user's unshared preset is reported as missing, in the same way as an id that does
    // not exist.
    Statement s (connection(), GL_PRESET_SELECT "WHERE s.id = :id AND (s.shared = 1 OR s.user_id = :uid)");
    s.bind (":id", id).bind (":uid", viewerId);

    return firstRow (s, readPreset);
}

std::optional<Store::Preset> Store::findPresetByName (const std::string& product, const std::string& name, int64_t viewerId) const
{
    // When several presets share the name, the viewer's own comes first, then the lowest id among
    // the shared ones.
    Statement s (connection(), GL_PRESET_SELECT
                 "WHERE s.product_name = :product COLLATE NOCASE AND s.name = :name COLLATE NOCASE "
                 "  AND (s.shared = 1 OR s.user_id = :uid) "
                 "ORDER BY s.user_id = :uid DESC, s.id LIMIT 1");
    s.bind (":product", product).bind (":name", name).bind (":uid", viewerId);

    return firstRow (s, readPreset);
}

// Looks at this user's uploads only, so a shared preset of the same name by somebody else is not
// returned. That suits a caller that wants to overwrite by name.
std::optional<Store::Preset> Store::findOwnPresetByName (const std::string& product, const std::string& name, int64_t userId) const
{
    Statement s (connection(), GL_PRESET_SELECT
                 "WHERE s.product_name = :product COLLATE NOCASE AND s.name = :name COLLATE NOCASE AND s.user_id = :uid "
                 "ORDER BY s.id LIMIT 1");
    s.bind (":product", product).bind (":name", name).bind (":uid", userId);

    return firstRow (s, readPreset);
}

std::vector<Store::Preset> Store::searchPresets (const PresetQuery& q, int64_t viewerId, PageInfo& info) const
{
    // ownedOnly asks for uploads and purchases. It is narrower than the owned mark of a result,
    // which is also true for free presets: a free one by somebody else is left out unless it was
    // bought.
    #define GL_PRESET_SEARCH_WHERE \
        "WHERE (s.shared = 1 OR s.user_id = :uid) " \
        "  AND (:product = '' OR s.product_name = :product COLLATE NOCASE) " \
        "  AND (:packId < 0 OR s.pack_id = :packId) " \
        "  AND (:text = '' OR instr(fold(s.name), :textKey) > 0 OR instr(fold(s.tags), :textKey) > 0 " \
        "       OR instr(fold(p.name), :textKey) > 0 OR instr(fold(s.comments), :textKey) > 0) " \
        "  AND (NOT :ownedOnly OR s.user_id = :uid OR EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = :uid " \
        "            AND ((b.kind = 'preset' AND b.item_id = s.id) OR (b.kind = 'pack' AND b.item_id = s.pack_id)))) "

    auto page = clampPage (q.page), perPage = clampPerPage (q.perPage);
    int64_t total = 0;

    {
        Statement count (connection(), "SELECT COUNT(*) FROM presets s JOIN packs p ON p.id = s.pack_id " GL_PRESET_SEARCH_WHERE);
        // Here the conditions themselves use :uid, for sharing and ownership, so the count must
        // bind it too.
        count.bind (":uid", viewerId).bind (":product", q.product).bind (":packId", q.packId)
             .bind (":text", q.text).bind (":textKey", Text::foldCase (q.text)).bind (":ownedOnly", q.ownedOnly);
        total = count.step() ? count.integer (0) : 0;
    }

    finishPage (info, total, page, perPage);
    std::vector<Preset> presets;

    Statement s (connection(), GL_PRESET_SELECT GL_PRESET_SEARCH_WHERE "ORDER BY s.pack_id, s.id LIMIT :limit OFFSET :offset");
    s.bind (":uid", viewerId).bind (":product", q.product).bind (":packId", q.packId)
     .bind (":text", q.text).bind (":textKey", Text::foldCase (q.text)).bind (":ownedOnly", q.ownedOnly)
     .bind (":limit", perPage).bind (":offset", (int64_t) (page - 1) * perPage);

    while (s.step())
        presets.push_back (readPreset (s));

    return presets;
    #undef GL_PRESET_SEARCH_WHERE
}

//==============================================================================
int64_t Store::addNews (const NewsItem& n)
{
    Statement s (connection(), "INSERT INTO news (headline, body, image, action, action_url, created) "
                               "VALUES (:headline, :body, :image, :action, :url, :now)");
    s.bind (":headline", n.headline).bind (":body", n.body).bind (":image", n.image)
     .bind (":action", n.action).bind (":url", n.actionUrl).bind (":now", now()).run();
    return s.lastInsertId();
}

std::vector<Store::NewsItem> Store::getNews() const
{
    // The 20 newest items. Times are whole seconds, so the id decides between items added within
    // the same second.
    Statement s (connection(), "SELECT id, headline, body, image, action, action_url FROM news ORDER BY created DESC, id DESC LIMIT 20");
    std::vector<NewsItem> items;

    // The values fill the fields of NewsItem by position, so this list, the SELECT and the order
    // of the fields have to change together.
    while (s.step())
        items.push_back ({ s.integer (0), s.text (1), s.text (2), s.text (3), s.text (4), s.text (5) });

    return items;
}

void Store::setVersion (const Version& v)
{
    // One row is kept per product: setting it again replaces both version and download, and an
    // empty download clears the old one.
    Statement s (connection(), "INSERT INTO versions (product, version, download) VALUES (:product, :version, :download) "
                               "ON CONFLICT (product) DO UPDATE SET version = excluded.version, download = excluded.download");
    s.bind (":product", v.product).bind (":version", v.version).bind (":download", v.download).run();
}

std::vector<Store::Version> Store::getVersions() const
{
    Statement s (connection(), "SELECT product, version, download FROM versions ORDER BY product");
    std::vector<Version> versions;

    while (s.step())
        versions.push_back ({ s.text (0), s.text (1), s.text (2) });

    return versions;
}

//==============================================================================
void Store::addMedia (const Media& m)
{
    Statement s (connection(), "INSERT INTO media (path, file, content_type, size, gate_kind, gate_id) "
                               "VALUES (:path, :file, :type, :size, :gateKind, :gateId)");
    s.bind (":path", m.path).bind (":file", m.file).bind (":type", m.contentType).bind (":size", m.size)
     .bind (":gateKind", m.gateKind).bind (":gateId", m.gateId);

    // The path is the primary key, so an address that is in use is not overwritten. The caller
    // gets an exception and the existing record stays as it was.
    if (! s.run())
        throw Error ("a media address is taken: " + m.path);
}

// The gate is returned along with the file but not judged here; whoever serves the file has to
// compare it with the user, for which owns() takes the same pair of kind and id.
std::optional<Store::Media> Store::findMedia (const std::string& path) const
{
    Statement s (connection(), "SELECT path, file, content_type, gate_kind, size, gate_id FROM media WHERE path = :path");
    s.bind (":path", path);

    if (s.step())
    {
        Media m;
        m.path = s.text (0);
        m.file = s.text (1);
        m.contentType = s.text (2);
        m.gateKind = s.text (3);
        m.size = s.integer (4);
        m.gateId = s.integer (5);
        return m;
    }

    return std::nullopt;
}

void Store::gateMedia (const std::string& path, const std::string& gateKind, int64_t gateId)
{
    // Replaces the gate of one address. A path without a record changes nothing, and the caller is
    // not told.
    Statement s (connection(), "UPDATE media SET gate_kind = :gateKind, gate_id = :gateId WHERE path = :path");
    s.bind (":gateKind", gateKind).bind (":gateId", gateId).bind (":path", path).run();
}

// Removes a media record once nothing in the store uses its path, and then the file behind it if
// that is free as well. Callers may pass any path they have displaced, because one that is still
// in use or already gone is left as it is.
void Store::forgetMedia (const std::string& path)
{
    if (path.empty())
        return;

    auto& c = connection();
    std::string file;
    // Starts as true, so the file is deleted only after the query below has shown that nothing
    // else needs it.
    bool fileInUse = true;
    Transaction transaction (c);

    {
        // Lists the columns that can hold a media path. A new column of that sort has to be added
        // here, or its files would be removed while still in use. The write transaction keeps new
        // references out between this check and the delete.
        Statement s (c, "SELECT EXISTS (SELECT 1 FROM packs WHERE artwork = :path) "
                        "    OR EXISTS (SELECT 1 FROM clips WHERE audio = :path OR preview = :path) "
                        "    OR EXISTS (SELECT 1 FROM presets WHERE file = :path) "
                        "    OR EXISTS (SELECT 1 FROM users WHERE profile_image = :path) "
                        "    OR EXISTS (SELECT 1 FROM producers WHERE image = :path) "
                        "    OR EXISTS (SELECT 1 FROM news WHERE image = :path OR action_url = :path)");
        s.bind (":path", path);

        if (! s.step() || s.integer (0) != 0)
            return;
    }

    {
        Statement s (c, "DELETE FROM media WHERE path = :path RETURNING file");
        s.bind (":path", path);

        if (! s.step())
            return;

        file = s.text (0);
        // Runs the statement to its end, so that no write is still pending when the transaction is
        // committed.
        while (s.step()) {}
    }

    {
        // Several addresses may share one stored file, since only the path is unique in the media
        // table. The record just deleted no longer counts here, as this query sees the
        // transaction's own changes.
        Statement s (c, "SELECT EXISTS (SELECT 1 FROM media WHERE file = :file) OR EXISTS (SELECT 1 FROM crash_reports WHERE file = :file)");
        s.bind (":file", file);
        fileInUse = s.step() && s.integer (0) != 0;
    }

    transaction.commit();

    // Gone from the store first: a process ending here leaves a file without a record, which the
    // next start removes.
    if (! fileInUse)
        if (auto stored = pathOfStoredFile (file); ! stored.empty())
            ::unlink (stored.c_str());
}

// Answers whether a user may have an item, by the same rules as the owned columns of the SELECTs
// above; the two must be kept in step. A free item belongs to everyone, including a viewer of -1,
// and an unknown kind to nobody.
bool Store::owns (int64_t userId, const std::string& kind, int64_t itemId) const
{
    if (kind == "clip")
    {
        Statement s (connection(), "SELECT 1 FROM clips c WHERE c.id = :id AND (c.price = 0 OR c.user_id = :uid "
                                   " OR EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = :uid "
                                   "   AND ((b.kind = 'clip' AND b.item_id = c.id) OR (b.kind = 'pack' AND b.item_id = c.pack_id))))");
        s.bind (":id", itemId).bind (":uid", userId);
        return s.step();
    }

    if (kind == "preset")
    {
        // A preset has to be visible before ownership is asked. One that its uploader no longer
        // shares is therefore not owned by others, even if they bought it.
        Statement s (connection(), "SELECT 1 FROM presets s WHERE s.id = :id AND (s.shared = 1 OR s.user_id = :uid) AND (s.price = 0 OR s.user_id = :uid "
                                   " OR EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = :uid "
                                   "   AND ((b.kind = 'preset' AND b.item_id = s.id) OR (b.kind = 'pack' AND b.item_id = s.pack_id))))");
        s.bind (":id", itemId).bind (":uid", userId);
        return s.step();
    }

    if (kind == "pack")
    {
        Statement s (connection(), "SELECT 1 FROM packs p WHERE p.id = :id AND (p.price = 0 OR p.user_id = :uid "
                                   " OR EXISTS (SELECT 1 FROM purchases b WHERE b.user_id = :uid AND b.kind = 'pack' AND b.item_id = p.id))");
        s.bind (":id", itemId).bind (":uid", userId);
        return s.step();
    }

    return false;
}

//==============================================================================
Store::Purchase Store::purchase (int64_t userId, const std::string& kind, int64_t itemId)
{
    auto& c = connection();
    Purchase result;

    const char* priceSql = nullptr;

    // An unknown kind returns the untouched result before any lock is taken. Each branch points to
    // a literal of its own, which the statement cache needs because it goes by address.
    if (kind == "clip")        priceSql = "SELECT price FROM clips WHERE id = :id";
    else if (kind == "preset") priceSql = "SELECT price FROM presets WHERE id = :id AND (shared = 1 OR user_id = :uid)";
    else if (kind == "pack")   priceSql = "SELECT price FROM packs WHERE id = :id";
    else                       return result;

    // Price, balance and ownership are all read under the write lock, so none of them can change
    // before the balance is reduced. Each return below, except the last, rolls back.
    Transaction transaction (c);

    {
        Statement s (c, priceSql);
        s.bind (":id", itemId);

        // Only the preset query has :uid, and binding a name that is not in the SQL throws.
        if (kind == "preset")
            s.bind (":uid", userId);

        if (! s.step())
            return result;

        result.price = s.integer (0);
    }

    {
        Statement s (c, "SELECT balance FROM users WHERE id = :id");
        s.bind (":id", userId);

        if (! s.step())
            return result;

        result.balance = s.integer (0);
    }

    // owns() uses the same thread's connection and so reads inside this transaction. It stands
    // before the balance check, so an owner with too little money hears that the item is owned.
    // Free items also end here, without a purchase being recorded.
    if (owns (userId, kind, itemId))
    {
        result.result = PurchaseResult::alreadyOwned;
        return result;
    }

    if (result.balance < result.price)
    {
        result.result = PurchaseResult::insufficientBalance;
        return result;
    }

    {
        // The balance is tested once more in the statement that lowers it, so the update matches
        // no row when there is too little. The CHECK on the column stands behind that.
        Statement s (c, "UPDATE users SET balance = balance - :price WHERE id = :id AND balance >= :price");
        s.bind (":price", result.price).bind (":id", userId).run();

        if (s.changes() != 1)
        {
            result.result = PurchaseResult::insufficientBalance;
            return result;
        }
    }

    {
        Statement s (c, "INSERT INTO purchases (user_id, kind, item_id, price, time) VALUES (:user, :kind, :item, :price, :now)");
        s.bind (":user", userId).bind (":kind", kind).bind (":item", itemId).bind (":price", result.price).bind (":now", now());

        // The primary key allows one purchase per user, kind and item. A refusal returns without a
        // commit, which also gives back the amount taken just above.
        if (! s.run())
        {
            result.result = PurchaseResult::alreadyOwned;
            return result;
        }
    }

    transaction.commit();
    // The balance read earlier was the one before the purchase: with 500 and a price of 120 the
    // caller is told 380, which is what the committed row holds.
    result.balance -= result.price;
    result.result = PurchaseResult::bought;
    return result;
}

std::vector<Store::PurchaseRecord> Store::getPurchases (int64_t userId) const
{
    // The price is what was paid at the time, not what the item costs now. The name is looked up
    // afresh, and an item that no longer exists gives an empty one, so the purchase is still
    // listed.
    Statement s (connection(), "SELECT b.kind, b.item_id, b.price, b.time, "
                               "  COALESCE(CASE b.kind WHEN 'clip' THEN (SELECT title FROM clips WHERE id = b.item_id) "
                               "                       WHEN 'preset' THEN (SELECT name FROM presets WHERE id = b.item_id) "
                               "                       ELSE (SELECT name FROM packs WHERE id = b.item_id) END, '') "
                               "FROM purchases b WHERE b.user_id = :uid ORDER BY b.time, b.kind, b.item_id");
    s.bind (":uid", userId);

    std::vector<PurchaseRecord> records;

    while (s.step())
    {
        PurchaseRecord r;
        r.kind = s.text (0);
        r.itemId = s.integer (1);
        r.price = s.integer (2);
        r.time = s.integer (3);
        r.name = s.text (4);
        records.push_back (r);
    }

    return records;
}

//==============================================================================
int64_t Store::addSession (const std::string& email, const std::string& product, const std::string& version,
                           const std::string& os, const std::string& region, int64_t userId)
{
    // The e-mail address and user id are stored as plain values without a foreign key, so a
    // session can be recorded without an account and does not depend on one later.
    Statement s (connection(), "INSERT INTO sessions (user_email, user_id, product_name, version, os, region, time) "
                               "VALUES (:email, :user, :product, :version, :os, :region, :now)");
    s.bind (":email", email).bind (":user", userId).bind (":product", product).bind (":version", version)
     .bind (":os", os).bind (":region", region).bind (":now", now()).run();
    return s.lastInsertId();
}

// storedFile is a name from one of the storing methods, not a path. Recording it here keeps
// removeLeftovers() and forgetMedia() from deleting the file.
int64_t Store::addCrashReport (const std::string& product, const std::string& version, const std::string& os,
                               const std::string& email, const std::string& storedFile, int64_t userId)
{
    Statement s (connection(), "INSERT INTO crash_reports (product_name, version, os, user_email, user_id, file, time) "
                               "VALUES (:product, :version, :os, :email, :user, :file, :now)");
    s.bind (":product", product).bind (":version", version).bind (":os", os).bind (":email", email)
     .bind (":user", userId).bind (":file", storedFile).bind (":now", now()).run();
    return s.lastInsertId();
}

int64_t Store::addErrorMail (const std::string& subject, const std::string& message, int64_t userId)
{
    Statement s (connection(), "INSERT INTO error_mails (subject, message, user_id, time) VALUES (:subject, :message, :user, :now)");
    s.bind (":subject", subject).bind (":message", message).bind (":user", userId).bind (":now", now()).run();
    return s.lastInsertId();
}

// Returns -1 for a name that is not in the list, which differs from 0 for an empty table. A new
// table can be counted once it has an entry here.
int64_t Store::countRows (const std::string& table) const
{
    // Table names cannot be bound: only these fixed statements exist.
    static const std::map<std::string, const char*> statements {
        { "users", "SELECT COUNT(*) FROM users" },
        { "tokens", "SELECT COUNT(*) FROM tokens" },
        { "packs", "SELECT COUNT(*) FROM packs" },
        { "clips", "SELECT COUNT(*) FROM clips" },
        { "presets", "SELECT COUNT(*) FROM presets" },
        { "purchases", "SELECT COUNT(*) FROM purchases" },
        { "media", "SELECT COUNT(*) FROM media" },
        { "news", "SELECT COUNT(*) FROM news" },
        { "sessions", "SELECT COUNT(*) FROM sessions" },
        { "crash_reports", "SELECT COUNT(*) FROM crash_reports" },
        { "error_mails", "SELECT COUNT(*) FROM error_mails" },
    };

    auto found = statements.find (table);

    if (found == statements.end())
        return -1;

    Statement s (connection(), found->second);
    return s.step() ? s.integer (0) : 0;
}
