#pragma once

#include "Limits.h"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/** Who may do what how often. Failed sign-ins slow further attempts from the same address and
    for the same account; quotas bound everything that writes to the store (sign-ups, sign-ins,
    session reports, purchases, changes, crash reports, error e-mails and uploads) per address and
    per user, and the bytes of the big writes (uploads, crash reports, error e-mails) of all
    addresses together. Kept in memory (a restart forgets them) and bounded in size: under a
    flood of new keys the stalest are forgotten first. Keys are the caller's ("a 1.2.3.4",
    "u 17", "e someone@example.com"). */
class Throttle
{
public:
    explicit Throttle (const Limits&);

    /** Seconds until another sign-in may be tried for any of these keys; 0: now. */
    int64_t signInWait (const std::vector<std::string>& keys);
    void signInFailed (const std::vector<std::string>& keys);
    /** A right password forgets the failures of these keys. */
    void signInSucceeded (const std::vector<std::string>& keys);
    /** The failed sign-ins remembered for a key. */
    int64_t signInFailures (const std::string& key);

    enum class Quota { signUps, signIns, sessions, purchases, changes, crashReports, errorMails, uploads };

    /** Takes one use and its bytes of the quota for each key, and of the quota's total across
        all keys where it has one: 0 when taken, else the seconds until it would fit, and then
        nothing is taken; byTotal (when given) tells whether the total is what refused it. */
    int64_t take (Quota, const std::vector<std::string>& keys, int64_t bytes = 0, bool* byTotal = nullptr);

    /** What take() would answer, taking nothing. */
    int64_t wait (Quota, const std::vector<std::string>& keys, int64_t bytes = 0, bool* byTotal = nullptr);

    /** Gives back a use taken for these keys (a purchase that bought nothing). */
    void giveBack (Quota, const std::vector<std::string>& keys, int64_t bytes = 0);

    /** The quota's words for messages: "5 new accounts a day". */
    std::string describe (Quota) const;
    /** The words of its total: "20000 MB of uploads a day". */
    std::string describeTotal (Quota) const;

    /** A wait in words: "in 40 seconds", "in 3 minutes", "in 2 hours". */
    static std::string inTime (int64_t seconds);

    static constexpr size_t maxKeys = 200000;

private:
    struct Failures { int64_t count = 0; double last = 0; };
    struct Use { double at; int64_t bytes; };

    struct Book
    {
        Limits::Rate count, bytes;      // bytes.count 0: no byte quota
        Limits::Rate totalBytes;        // of all keys together (under totalKey); count 0: none
        std::unordered_map<std::string, std::deque<Use>> uses;
    };

    /** The key the uses of all addresses and users are counted under as well. */
    static constexpr const char* totalKey = "*";

    Book& bookOf (Quota);
    /** The keys a use counts under: the caller's, and the total's where the book has one. */
    static std::vector<std::string> keysOf (const Book&, const std::vector<std::string>& keys);
    int64_t waitFor (Book&, const std::string& key, int64_t bytes, double now);
    int64_t waitForAll (Book&, const std::vector<std::string>& keys, int64_t bytes, double now, bool* byTotal);
    void forgetStale (Book&, double now);
    void forgetStaleFailures (double now);
    int64_t failureWait (const Failures&, double now) const;
    /** Seconds after its last failure that a key's failures are forgotten. */
    double failureMemory() const;

    static double now();

    const Limits limits;
    std::mutex lock;
    std::unordered_map<std::string, Failures> failures;
    Book signUps, signIns, sessions, purchases, changes, crashReports, errorMails, uploads;
};
