/*
 * Follows each connection through three states: busy, waiting for a request, or receiving a body.
 * The last two have a deadline and sit in a set ordered by it, which the server's threads update
 * as they report progress and the guard's thread checks about every 100 ms. Cutting a connection
 * only shuts its socket down; its record lives until the server's thread notices and calls
 * closed(). One mutex guards the counts, the set and the lingering sockets, and log lines are
 * gathered under it but sent after its release.
 */
#include "ConnectionGuard.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Made by opened() and deleted by closed(), after which the server must not use the pointer. Once
// opened() has listed it, its state, times and cut flag are touched only under the lock.
struct ConnectionGuard::Link
{
    enum class State { busy, waiting, body };

    std::string address;
    int socket = -1;
    State state = State::busy;
    double since = 0;       // waiting: since its opening or last answer; a body: since its start
    int64_t received = 0;   // of its body
    // Must not change while the link is listed: its entry is found again by this exact value.
    double key = 0;         // its deadline, its place among the pending
    bool cut = false;       // shut down by the guard: nothing is lingered on
};

ConnectionGuard::ConnectionGuard (Settings s) : settings (s) {}

ConnectionGuard::~ConnectionGuard()
{
    stop();
}

// A steady clock, so setting the system time moves no deadline.
double ConnectionGuard::now()
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

bool ConnectionGuard::start()
{
    poller = epoll_create1 (EPOLL_CLOEXEC);

    if (poller < 0)
        return false;

    // Cleared before the thread starts, or a start after a stop() would end run() at once.
    stopping = false;
    thread = std::thread ([this] { run(); });
    pthread_setname_np (thread.native_handle(), "gls-guard");
    return true;
}

// May run twice, as when the destructor follows an explicit stop(): the second run finds no
// thread, no sockets and a poller of -1.
void ConnectionGuard::stop()
{
    stopping = true;

    // The thread uses the poller and the lingering sockets, so it has to end before they are
    // closed.
    if (thread.joinable())
        thread.join();

    std::lock_guard<std::mutex> l (lock);

    for (auto& s : lingering)
        ::close (s.first);

    lingering.clear();

    if (poller >= 0)
        ::close (poller);

    poller = -1;
}

//==============================================================================
bool ConnectionGuard::admit (const std::string& address)
{
    Told told;
    bool admitted = true;

    {
        // Only checks the limits; the counts rise in opened().
        std::lock_guard<std::mutex> l (lock);
        auto found = perAddress.find (address);

        // Tested before the cap, so an address over its own limit cannot push out someone else's
        // connection. With a limit of 32, the 33rd is refused.
        if (found != perAddress.end() && found->second >= settings.maxPerAddress)
        {
            admitted = false;

            if (settings.log)
                told.push_back ("refused a connection from " + address + ": " + std::to_string (found->second)
                                + " open from that address (--max-connections-per-address)");
        }
        else if (open - cutting >= settings.maxConnections)     // those being closed make room already
        {
            // Nobody is waiting or sending, so each connection not already cut is being answered.
            // Cut ones are not counted: with a cap of 2000, 2000 open and 1 cut leave 1999, and
            // the newcomer enters without another cut.
            if (pending.empty())
            {
                admitted = false;

                if (settings.log)
                    told.push_back ("refused a connection from " + address + ": " + std::to_string (open)
                                    + " open, all being answered (--max-connections)");
            }
            else
            {
                cut (*pending.begin()->second, "to make room for a newcomer at the connection cap (--max-connections)", told);
            }
        }
    }

    tell (told);
    return admitted;
}

ConnectionGuard::Link* ConnectionGuard::opened (const std::string& address, int socket)
{
    auto* link = new Link;
    link->address = address;
    link->socket = socket;

    std::lock_guard<std::mutex> l (lock);
    ++open;
    ++perAddress[address];
    // The time for the first request's headers starts here.
    wait (*link, now());
    return link;
}

void ConnectionGuard::closed (Link* link)
{
    if (link == nullptr)
        return;

    bool unread = false;

    {
        std::lock_guard<std::mutex> l (lock);
        // The entry must leave the set before the link is deleted, or run() would follow a
        // dangling pointer.
        unlist (*link);
        --open;

        if (link->cut)
            --cutting;

        // Dropping an address at zero keeps the map from growing with every address ever seen.
        if (auto found = perAddress.find (link->address); found != perAddress.end() && --found->second == 0)
            perAddress.erase (found);

        // This local is the number of unread bytes, not the set of the same name. A link the guard
        // cut itself is not lingered on.
        int pending = 0;
        unread = ! link->cut && ioctl (link->socket, FIONREAD, &pending) == 0 && pending > 0;
    }

    // linger() takes the lock itself, so it is called after the block above has released it.
    if (unread)
        linger (link->socket);

    delete link;
}

void ConnectionGuard::headersArrived (Link* link)
{
    std::lock_guard<std::mutex> l (lock);
    // A busy link has no deadline, so the limits do not apply while a request is being answered.
    unlist (*link);
}

void ConnectionGuard::bodyExpected (Link* link)
{
    std::lock_guard<std::mutex> l (lock);
    unlist (*link);

    // Listing a cut link again would let it be cut and counted a second time.
    if (link->cut)
        return;

    link->state = Link::State::body;
    link->since = now();
    link->received = 0;
    list (*link);
}

void ConnectionGuard::bodyReceived (Link* link, int64_t bytes)
{
    std::lock_guard<std::mutex> l (lock);

    // Bytes that arrive after the link was cut or its body finished must not list it again.
    if (link->state != Link::State::body)
        return;

    // Erased under the old key before list() computes the new one.
    pending.erase ({ link->key, link });
    link->received += bytes;
    list (*link);
}

void ConnectionGuard::bodyArrived (Link* link)
{
    std::lock_guard<std::mutex> l (lock);
    unlist (*link);
}

void ConnectionGuard::answered (Link* link)
{
    std::lock_guard<std::mutex> l (lock);

    if (! link->cut)
        wait (*link, now());
}

//==============================================================================
void ConnectionGuard::wait (Link& link, double since)
{
    unlist (link);
    link.state = Link::State::waiting;
    link.since = since;
    list (link);
}

// With the default settings, a body begun at second 100 that has brought 163840 bytes is due at
// 100 + 10 + 163840 / 16384 = 120. A waiting link gets the time-out alone.
void ConnectionGuard::list (Link& link)
{
    // A body's next byte is due when the lowest rate would have brought every byte so far.
    link.key = link.since + settings.requestTimeout
             + (link.state == Link::State::body ? (double) link.received / (double) settings.minBodyRate : 0.0);
    // The pointer in the entry keeps links with equal deadlines apart.
    pending.insert ({ link.key, &link });
}

void ConnectionGuard::unlist (Link& link)
{
    if (link.state != Link::State::busy)
        pending.erase ({ link.key, &link });

    link.state = Link::State::busy;
}

// Shuts down without closing: the descriptor still belongs to the server, and closing it here
// could let its number be reused while the server's thread still works with it.
void ConnectionGuard::cut (Link& link, const char* why, Told& told)
{
    if (settings.log)
        told.push_back ("closed a connection from " + link.address + " " + why);

    unlist (link);
    link.cut = true;
    ++cutting;
    ::shutdown (link.socket, SHUT_RDWR);
}

// Call it without the lock. Lines are gathered only when a log is set, so an empty function is
// never called.
void ConnectionGuard::tell (const Told& told) const
{
    for (auto& line : told)
        settings.log (line);
}

void ConnectionGuard::run()
{
    std::vector<epoll_event> events (64);

    while (! stopping)
    {
        // The time-out bounds how late a deadline or a stop is noticed. On an interruption n is
        // -1, the loop below does nothing and the deadlines are still checked.
        auto n = epoll_wait (poller, events.data(), (int) events.size(), 100);

        for (int i = 0; i < n; ++i)
            readLingering (events[(size_t) i].data.fd);

        auto t = now();
        std::vector<int> expired;
        Told told;

        {
            std::lock_guard<std::mutex> l (lock);

            // Each cut takes the first entry out of the set, so the loop moves on to the next
            // deadline.
            while (! pending.empty() && pending.begin()->first <= t)
            {
                auto& link = *pending.begin()->second;
                cut (link, link.state == Link::State::body ? "whose body came more slowly than --min-body-rate"
                                                           : "that sent no whole request within --idle-timeout", told);
            }

            // Gathered first and dropped later, since dropLingering() takes the lock and erases
            // from this table.
            for (auto& s : lingering)
                if (s.second.first <= t)
                    expired.push_back (s.first);
        }

        tell (told);

        for (auto socket : expired)
            dropLingering (socket);
    }
}

//==============================================================================
void ConnectionGuard::linger (int socket)
{
    std::lock_guard<std::mutex> l (lock);

    // Past this limit the socket is not kept and simply closes with the server's own descriptor.
    if (stopping || poller < 0 || lingering.size() >= settings.maxLingering)
        return;

    // A socket of its own: the server closes its one at once.
    int copy = fcntl (socket, F_DUPFD_CLOEXEC, 0);

    if (copy < 0)
        return;

    // The answer is all the client gets: it ends there.
    ::shutdown (copy, SHUT_WR);
    epoll_event event {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = copy;

    if (epoll_ctl (poller, EPOLL_CTL_ADD, copy, &event) != 0)
    {
        ::close (copy);
        return;
    }

    // The deadline is fixed: bytes read later do not extend it. The lock is held since before
    // epoll_ctl, so a readLingering() woken at once waits and then finds this entry.
    lingering[copy] = { now() + settings.requestTimeout, 0 };
}

void ConnectionGuard::readLingering (int socket)
{
    // Only this thread reads and closes lingering sockets; others only add them.
    int64_t bytes = 0;

    {
        std::lock_guard<std::mutex> l (lock);
        auto found = lingering.find (socket);

        if (found == lingering.end())
            return;

        // Copied out so that the reading below does not hold the lock.
        bytes = found->second.second;
    }

    bool done = false;
    char buffer[65536];

    while (! done && bytes <= settings.lingerBytes)
    {
        // MSG_DONTWAIT keeps one quiet client from blocking the thread that watches all the
        // others. A result of 0 means the client has finished; other errors also end the
        // lingering.
        auto n = ::recv (socket, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n < 0 && errno == EINTR)
            continue;

        // Nothing more for now: the socket stays registered, and epoll reports it again when bytes
        // arrive.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        if (n > 0)
            bytes += n;
        else
            done = true;
    }

    if (done || bytes > settings.lingerBytes)
        return dropLingering (socket);

    std::lock_guard<std::mutex> l (lock);
    // The entry is still there, because while this thread runs nothing else erases one.
    lingering[socket].second = bytes;
}

void ConnectionGuard::dropLingering (int socket)
{
    std::lock_guard<std::mutex> l (lock);

    // The erase doubles as a check, so a socket already dropped is not closed twice.
    if (lingering.erase (socket) > 0)
    {
        // Removed explicitly, because epoll watches the open socket behind the descriptor: if the
        // server's own descriptor were still open, closing this copy alone would leave it
        // registered.
        epoll_ctl (poller, EPOLL_CTL_DEL, socket, nullptr);
        ::close (socket);
    }
}
