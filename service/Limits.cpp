/*
 * Sets and describes the options of "serve" from one table, whose rows tie an option's name to the
 * field it sets, its range and its help text. set() finds the row by name and writes the field
 * through a pointer to member, optionNames() hands the names to the command line's parser, and
 * describe() prints the same rows with the values of a fresh Limits, so the usage text follows the
 * defaults by itself. An option without a row is unknown to all three.
 */
#include "Limits.h"

#include <cerrno>
#include <cstdlib>

namespace
{
    struct Option
    {
        const char* name;
        // Exactly one of number and rate is set in a row. set() and describe() test number and
        // otherwise follow rate unchecked, so a row with both null would go through a null member
        // pointer.
        int64_t Limits::* number;
        Limits::Rate Limits::* rate;
        // Both ends are allowed. They bound number only: the rate rows hold 0, 0, since set() has
        // its own bounds for the halves of a rate.
        int64_t low, high;
        const char* meaning;
    };

    // A new limit needs its field in Limits and a row here. The order of the rows is that of the
    // usage text.
    const Option options[] {
        { "--threads",                      &Limits::workers,                  nullptr, 1, 1024,       "threads answering requests that write" },
        { "--io-threads",                   &Limits::ioThreads,                nullptr, 1, 1024,       "threads watching connections and answering reads" },
        { "--max-connections",              &Limits::maxConnections,           nullptr, 1, 1000000,    "open connections at once" },
        { "--max-connections-per-address",  &Limits::maxConnectionsPerAddress, nullptr, 1, 1000000,    "open connections from one address" },
        { "--idle-timeout",                 &Limits::idleTimeout,              nullptr, 1, 3600,       "seconds a connection may send nothing or take for a request's headers" },
        { "--min-body-rate",                &Limits::minBodyRate,              nullptr, 1, INT64_MAX,  "bytes a second a body arrives at, at least" },
        { "--hash-threads",                 &Limits::hashThreads,              nullptr, 1, 256,        "password hashes at once" },
        { "--hash-queue",                   &Limits::hashQueue,                nullptr, 1, 1000000,    "sign-ins waiting for a hash" },
        { "--hash-queue-per-address",       &Limits::hashQueuePerAddress,      nullptr, 1, 1000000,    "of those, from one address" },
        { "--sign-in-failures",             &Limits::signInFailures,           nullptr, 0, 1000000000, "failed sign-ins per address and account before each waits" },
        { "--sign-in-delay-max",            &Limits::signInDelayMax,           nullptr, 1, 86400,      "longest wait after failed sign-ins (seconds)" },
        { "--sign-ups",                     nullptr, &Limits::signUps,               0, 0,          "accounts made per address" },
        { "--sign-ins",                     nullptr, &Limits::signIns,               0, 0,          "sign-ins per address and per account" },
        { "--sessions",                     nullptr, &Limits::sessions,              0, 0,          "session reports per address and per user" },
        { "--purchases",                    nullptr, &Limits::purchases,             0, 0,          "purchases per address and per user" },
        { "--changes",                      nullptr, &Limits::changes,               0, 0,          "changes without a file per address and per user" },
        { "--crash-reports",                nullptr, &Limits::crashReports,          0, 0,          "crash reports per address and per user" },
        { "--error-mails",                  nullptr, &Limits::errorMails,            0, 0,          "error e-mails per address and per user" },
        { "--uploads",                      nullptr, &Limits::uploads,               0, 0,          "uploads per address and per user" },
        { "--upload-bytes",                 nullptr, &Limits::uploadBytes,           0, 0,          "bytes uploaded per address and per user" },
        { "--total-upload-bytes",           nullptr, &Limits::totalUploadBytes,      0, 0,          "bytes uploaded by all addresses together" },
        { "--total-crash-report-bytes",     nullptr, &Limits::totalCrashReportBytes, 0, 0,          "bytes of crash logs from all addresses together" },
        { "--total-error-mail-bytes",       nullptr, &Limits::totalErrorMailBytes,   0, 0,          "bytes of error e-mails from all addresses together" },
        { "--min-free-disk",                &Limits::minFreeDisk,              nullptr, 0, INT64_MAX,  "bytes of the disk files, reports and mails leave free" },
        { "--min-free-disk-small",          &Limits::minFreeDiskSmall,         nullptr, 0, INT64_MAX,  "bytes sign-ins, sign-ups, purchases and changes leave free" },
    };

    // Writes a rate in the form set() reads: { 5, 86400 } gives "5/86400".
    std::string rateText (const Limits::Rate& r)
    {
        return std::to_string (r.count) + "/" + std::to_string (r.seconds);
    }
}

bool Limits::parseNumber (const std::string& text, int64_t& value, int64_t low, int64_t high)
{
    // strtoll reads an empty text as 0 with end on the terminator, which would pass wherever low
    // allows 0.
    if (text.empty())
        return false;

    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would refuse a good
    // number. The check counts where high is INT64_MAX: a number too large comes back as exactly
    // that value and would pass the range.
    errno = 0;
    auto v = std::strtoll (text.c_str(), &end, 10);

    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;

    // Written only after every check: set() passes the live field itself and relies on this to
    // keep its old value after a mistake.
    value = v;
    return true;
}

std::vector<std::string> Limits::optionNames()
{
    std::vector<std::string> names;

    for (auto& o : options)
        names.push_back (o.name);

    return names;
}

bool Limits::set (const std::string& name, const std::string& value, std::string& problem)
{
    for (auto& o : options)
    {
        if (name != o.name)
            continue;

        if (o.number != nullptr)
        {
            if (parseNumber (value, this->*o.number, o.low, o.high))
                return true;

            problem = name + " takes a number from " + std::to_string (o.low) + " to " + std::to_string (o.high);
            return false;
        }

        auto slash = value.find ('/');
        // Filled apart from the field, so that a good count with bad seconds changes nothing.
        Rate rate;

        // "5/86400" splits into 5 and 86400. A second slash stays in the seconds' half, where
        // parseNumber() stops at it and refuses; "5/" fails on its empty half. The count may be 0,
        // the seconds run from 1 to 366 days (31622400).
        if (slash != std::string::npos && parseNumber (value.substr (0, slash), rate.count, 0, INT64_MAX)
            && parseNumber (value.substr (slash + 1), rate.seconds, 1, 366LL * 86400))
        {
            this->*o.rate = rate;
            return true;
        }

        problem = name + " takes <count>/<seconds>, such as 5/86400";
        return false;
    }

    problem = "unknown option " + name;
    return false;
}

std::string Limits::describe()
{
    Limits defaults;
    std::string text;

    for (auto& o : options)
    {
        auto value = o.number != nullptr ? std::to_string (defaults.*o.number) : rateText (defaults.*o.rate);
        auto line = "    " + std::string (o.name) + " " + value;
        // Lines up the meanings: "    --threads 64" has 16 characters and gets 36 spaces to reach
        // 52. A line already that long still gets one space.
        line.resize (std::max<size_t> (line.size() + 1, 52), ' ');
        text += line + o.meaning + "\n";
    }

    return text;
}
