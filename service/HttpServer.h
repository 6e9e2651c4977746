#pragma once

#include "ConnectionGuard.h"
#include "WorkQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

/** The service's HTTP side, on libmicrohttpd. Its I/O threads each watch their share of the
    connections (epoll), so an idle or slow client costs a little memory and never a thread;
    connections are limited in number, per address, in how long they may send nothing and in how
    long a request may take to arrive (ConnectionGuard). A request's headers are checked
    before its body is read: a head that could be read two ways (its length, its chunks, a NUL
    hidden in a header), an address too long, an unknown address or method, a declared length
    beyond the endpoint's own limit or a failed pre-check (a missing sign-in, a spent quota) is
    answered at once. Bodies are read as they arrive: form fields into memory (a few kilobytes),
    uploaded files straight into the spool folder. Complete requests that only read are answered
    on the thread that read them; those that write (and may wait for the store's lock) on worker
    threads, and the part of an answer that hashes a password on threads of its own, behind a
    bounded queue ordered by the client's rank (rankHashes). */
class HttpServer
{
public:
    struct Settings
    {
        std::string host = "127.0.0.1";
        int port = 8765;                        // 0: any free port
        int ioThreads = 64, workers = 64, hashThreads = 2;
        size_t hashQueue = 32, hashQueuePerAddress = 4;
        unsigned maxConnections = 2000, maxConnectionsPerAddress = 32;
        unsigned idleTimeout = 10;              // also the time a request's headers may take
        int64_t minBodyRate = 16384;            // a body may take the idle time-out and its length at this
        std::string spoolFolder;                // uploads are written here while they arrive
        bool log = false;                       // one line per request: method, path, status
    };

    /** A file part of a multipart body, spooled to disk as it arrived. */
    struct UploadedFile
    {
        std::string fileName, contentType;
        std::string path;                       // the spooled bytes ("" once taken or when too large)
        int64_t size = 0;                       // as sent, also when it was too large to keep

        /** All its bytes (for the small kinds checked as a whole: presets, pictures, logs). */
        std::string read() const;
        /** Up to n bytes from the start. */
        std::string head (size_t n) const;
    };

    struct Request
    {
        std::string method, path;
        std::string address;                    // the client's address (IPv6: its /64 network)
        std::map<std::string, std::string> headers;     // names in lower case
        std::vector<std::pair<std::string, std::string>> fields;   // the query's, then the body's
        std::map<std::string, UploadedFile> files;
        int64_t declaredLength = -1;            // Content-Length; -1: none given
        bool bodyRead = false;                  // false while a pre-check runs
        std::shared_ptr<void> hold;             // what the request keeps until it ends (an
                                                // upload's reserved disk room)

        std::string header (const std::string& lowerCaseName) const;
        const std::string* field (const std::string& name) const;
    };

    struct Response
    {
        int status = 0;                         // 0: not answered yet
        std::string contentType, body;
        std::string filePath;                   // sent instead of the body when set
        std::vector<std::pair<std::string, std::string>> headers;

        /** The rest of an answer that hashes a password: it runs on the hashing threads. */
        std::function<void()> continuation;

        void setHeader (const std::string& name, const std::string& value);
    };

    using Handler = std::function<void (Request&, Response&)>;

    struct Route
    {
        Handler get, post;                      // a method without a handler answers 405
        /** Runs before the body of a request that has one is read (and before the handler of
            one that has none); an answer it gives is the request's answer. */
        Handler precheck;
        size_t maxBody = 262144;                // a multipart body (url-encoded: formLimit); of it,
                                                // the text parts no more than maxBody - maxFile
        std::vector<std::string> fileFields;    // file parts kept; other files are dropped
        int64_t maxFile = 0;                    // a kept file beyond this is counted, not kept
        std::string what = "request";           // "audio file": for the too-large message
        /** Whether the handler writes to the store (or may otherwise wait): such requests go to
            the worker threads, while reads are answered on the thread that read them. */
        bool writes = false;
    };

    explicit HttpServer (Settings);
    ~HttpServer();

    /** An address ("/clip/purchase/"), answered with or without its closing "/". */
    void route (const std::string& path, Route);
    /** Every address below a prefix ("/media/"). */
    void routeBelow (const std::string& prefix, Route);

    /** Orders the answers that hash a password by their client's address: lower ranks first,
        and ahead of higher ones when the queue is full (set before start()). */
    void rankHashes (std::function<int64_t (const std::string& address)>);

    /** Listens and starts answering; false (with the reason) when it cannot. */
    bool start (std::string& problem);
    int getPort() const noexcept { return port; }

    /** Stops taking connections, answers what was taken, then closes every connection. */
    void stop();

    static constexpr size_t formLimit = 8192;

    /** An address (with its query) longer than this, or with more fields in its query, is
        answered 414. */
    static constexpr size_t maxAddressBytes = 8192, maxQueryFields = 100;

    /** A request refused before its body is read is answered at once when its client waits for
        leave to send the body ("Expect: 100-continue") or the body is larger than this; a smaller
        one is read to nothing first, so that a client that sends its whole body before it
        listens still hears why (a connection closed on unread data loses the answer). */
    static constexpr int64_t drainLimit = 16 * 1024 * 1024;
    static std::string errorBody (const std::string& message);

private:
    struct Exchange;
    struct Callbacks;
    friend struct Callbacks;

    const Route* find (const std::string& path) const;
    void begin (Exchange&);
    /** From now on the request's body is read: it has the time its length takes. */
    void readBody (Exchange&);
    void finishBody (Exchange&);
    void answer (Exchange&);
    /** Answers: at once on the I/O thread, else (from another thread, the connection suspended)
        by leaving the answer ready and resuming the connection, whose I/O thread then sends it. */
    void send (Exchange&);
    void queueResponse (Exchange&);
    void fail (Exchange&, int status, const std::string& message);
    void refuse (Exchange&, int status, const std::string& message);
    void refuseBeforeBody (Exchange&);
    /** A body without a declared length that went beyond its limit: refused (413) once it ends. */
    void refuseWhenRead (Exchange&);
    static std::string tooLargeMessage (const Exchange&);
    void answerLater (Exchange&, int status, const std::string& message, int retryAfter);
    static void runGuarded (Exchange&, const std::function<void()>&);
    std::string newSpoolPath();

    Settings settings;
    std::map<std::string, Route> routes, prefixRoutes;
    std::vector<MHD_Daemon*> daemons;         // one a thread, each with its own listening socket
    std::vector<int> listenSockets;
    int port = 0;
    std::unique_ptr<WorkQueue> workers, hashLane;
    std::function<int64_t (const std::string&)> hashRank;
    std::unique_ptr<ConnectionGuard> guard;
    std::atomic<uint64_t> spoolCounter { 0 };
};
