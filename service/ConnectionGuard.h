#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

/** Keeps the HTTP server's connections within their limits: in number (in all and per address)
    and in time. A request's headers have to be complete within the request time-out of the
    connection's opening or of its previous answer, and its body has to keep arriving at the
    lowest body rate from its start, with the request time-out to spare; a connection that falls
    behind either is closed. So each connection that waits for a request or receives one has a
    deadline, which its progress moves on. At the connection cap a newcomer makes room for
    itself: of those connections (idle ones, and those still sending their headers or their
    body), the one whose deadline comes first, the one that has made the least of its time, is
    closed, so slow clients cannot keep newcomers out, nor crowd out those that are answered.

    A connection the server ends while its client is still sending (an answer given before a
    request was all read: headers too large, a refused body) is read to nothing for a while
    before it is closed: closed on unread data, the system would reset it, and a client that
    sends its whole request before it listens would lose the answer.

    Connections are closed from the guard's own thread by shutting their sockets down: the
    server's threads then see them end as if their clients had gone. */
class ConnectionGuard
{
public:
    struct Settings
    {
        unsigned maxConnections = 2000, maxPerAddress = 32;
        double requestTimeout = 10;             // seconds
        int64_t minBodyRate = 16384;            // bytes a second
        int64_t lingerBytes = 16 * 1024 * 1024; // read to nothing after an early answer, at most
        size_t maxLingering = 256;
        /** Told one line for each connection refused or closed over a limit (nothing when empty);
            called on the server's threads, never under the guard's lock. */
        std::function<void (const std::string&)> log;
    };

    /** One open connection, from its opening until it closes. */
    struct Link;

    explicit ConnectionGuard (Settings);
    ~ConnectionGuard();

    ConnectionGuard (const ConnectionGuard&) = delete;
    ConnectionGuard& operator= (const ConnectionGuard&) = delete;

    /** Starts the thread that keeps the time limits and reads lingering connections to nothing. */
    bool start();
    /** Ends that thread and closes what still lingers. */
    void stop();

    /** Whether a connection from this address may open now; at the connection cap, the one of
        those waiting for or receiving a request whose deadline comes first is closed to make
        room (false when every connection is being answered). */
    bool admit (const std::string& address);

    Link* opened (const std::string& address, int socket);
    /** The connection is closing (its socket still open): forgets it, and keeps the socket to
        read what its client still sends when the server ended it with unread data. */
    void closed (Link*);

    /** A request's headers are complete. */
    void headersArrived (Link*);
    /** Its body is being read: from now on it keeps arriving at the lowest body rate. */
    void bodyExpected (Link*);
    /** Bytes of its body arrived (its deadline moves on by their time at the lowest rate). */
    void bodyReceived (Link*, int64_t bytes);
    /** Its body is read (or it waits for no more of it while the request is answered). */
    void bodyArrived (Link*);
    /** Its answer is sent: it waits for its next request. */
    void answered (Link*);

private:
    using Entry = std::pair<double, Link*>;     // (deadline, connection)
    using Told = std::vector<std::string>;

    static double now();
    void run();
    void wait (Link&, double since);
    /** Lists a connection by its deadline (a body's from its progress). */
    void list (Link&);
    void unlist (Link&);
    /** Shuts a connection down (under the lock): the server's thread sees it end. Why goes to
        the log. */
    void cut (Link&, const char* why, Told&);
    void tell (const Told&) const;
    void linger (int socket);
    void readLingering (int socket);
    void dropLingering (int socket);

    const Settings settings;
    std::mutex lock;
    std::unordered_map<std::string, unsigned> perAddress;
    unsigned open = 0, cutting = 0;
    std::set<Entry> pending;                    // waiting for a request or receiving one
    std::unordered_map<int, std::pair<double, int64_t>> lingering;     // socket: deadline, bytes read
    int poller = -1;
    std::thread thread;
    std::atomic<bool> stopping { false };
};
