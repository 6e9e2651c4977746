#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** How much the service takes at once and what one address, account or user may ask of it:
    every value is an option of "serve" (the defaults suit one public service; tests that make
    many accounts from one address relax them). */
struct Limits
{
    /** At most count in any span of seconds. */
    struct Rate
    {
        int64_t count = 0, seconds = 1;
    };

    // Connections and the threads that answer them.
    int64_t ioThreads = 64;                     // threads that watch the connections (each its
                                                // share, with epoll) and answer reads
    int64_t workers = 64;                       // threads that answer requests that write
    int64_t maxConnections = 2000;
    int64_t maxConnectionsPerAddress = 32;
    int64_t idleTimeout = 10;                   // seconds a connection may send nothing, and a
                                                // request's headers may take
    int64_t minBodyRate = 16384;                // bytes a second a body arrives at, at least

    // Password hashes (each takes tens of milliseconds and 19 MiB) run on threads of their own.
    int64_t hashThreads = 2;
    int64_t hashQueue = 32;                     // sign-ins waiting for a hash; beyond, 503
    int64_t hashQueuePerAddress = 4;            // of those, from one address; beyond, 429

    // Failed sign-ins: this many per address and per account go unhindered (within an hour),
    // after that each attempt waits twice as long as the one before, from 1 s up to the maximum.
    int64_t signInFailures = 5;
    int64_t signInDelayMax = 600;

    // Quotas of what writes to the store, per address (and per signed-in user where there is one).
    Rate signUps { 5, 86400 };
    Rate signIns { 100, 3600 };                 // tokens and sign-in codes handed out
    Rate sessions { 200, 86400 };
    Rate purchases { 1000, 86400 };
    Rate changes { 500, 86400 };                // of accounts, presets and packs, without a file
    Rate crashReports { 20, 86400 };
    Rate errorMails { 50, 86400 };
    Rate uploads { 200, 86400 };
    Rate uploadBytes { 2000000000, 86400 };

    // What the big writes of all addresses together may bring (bytes): a crowd of addresses,
    // each within its own quotas, fills the disk no faster than this.
    Rate totalUploadBytes { 20000000000, 86400 };
    Rate totalCrashReportBytes { 1000000000, 86400 };
    Rate totalErrorMailBytes { 100000000, 86400 };

    // Big writes (files, reports, mails) are refused (507) when they would leave less free space
    // than minFreeDisk; the small writes of accounts (sign-ups, sign-ins, purchases, changes)
    // only below minFreeDiskSmall (or minFreeDisk, when that is lower).
    int64_t minFreeDisk = 1000000000;
    int64_t minFreeDiskSmall = 100000000;

    //==============================================================================
    /** The option names ("--hash-threads", ...), for the command line's parser. */
    static std::vector<std::string> optionNames();

    /** Sets the option's value; false (and why in problem) when the name or value is wrong. */
    bool set (const std::string& option, const std::string& value, std::string& problem);

    /** The options and their defaults, one a line, for the usage text. */
    static std::string describe();

    /** A whole decimal number from low to high; false (value untouched) for anything else. */
    static bool parseNumber (const std::string& text, int64_t& value, int64_t low, int64_t high);
};
