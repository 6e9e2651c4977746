/*
 * Holds callers to quotas by keeping the time and size of their recent uses per key, and slows
 * repeated failed sign-ins with a delay that doubles. One mutex covers both records: the methods
 * that take it then call helpers such as waitFor() and failureWait(), which must not lock again.
 * Waits come back in whole seconds, and 0 means go ahead. take() records a use when it fits,
 * wait() only asks, and giveBack() undoes a take. For sign-ins, signInWait() is asked first and
 * the outcome is then reported through signInFailed() or signInSucceeded(). Both maps are thinned
 * once they outgrow maxKeys.
 */
#include "Throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
    // Rounds up, so a caller who waits as long as told is not early: 0.2 becomes 1, 14.1 becomes
    // 15, and a time already past becomes 0.
    int64_t wholeSeconds (double seconds)
    {
        return seconds <= 0 ? 0 : std::max<int64_t> (1, (int64_t) std::ceil (seconds));
    }

    std::string period (int64_t seconds)
    {
        if (seconds == 86400) return "a day";
        if (seconds == 3600)  return "an hour";
        if (seconds == 60)    return "a minute";
        return "in " + std::to_string (seconds) + " seconds";
    }

    /** Under a flood of new keys: forgets those whose time is oldest, keeping nine tenths of the
        most a map may hold. */
    template <typename Map, typename TimeOf>
    void keepNewest (Map& map, TimeOf timeOf)
    {
        // Going down to nine tenths rather than just below the limit leaves room for many new keys
        // before the next full pass over the map.
        const auto keep = Throttle::maxKeys * 9 / 10;

        if (map.size() <= keep)
            return;

        std::vector<double> times;

        for (auto& entry : map)
            times.push_back (timeOf (entry.second));

        // The entry at this rank is the oldest one to stay: with 12 entries and 9 to keep it is
        // index 3, so three older ones go. Entries that tie with it stay too, so slightly more
        // than planned may remain.
        auto cut = times.begin() + (ptrdiff_t) (times.size() - keep);
        std::nth_element (times.begin(), cut, times.end());

        for (auto i = map.begin(); i != map.end();)
            i = timeOf (i->second) < *cut ? map.erase (i) : std::next (i);
    }
}

Throttle::Throttle (const Limits& l) : limits (l)
{
    // Only uploads get a byte rate per key here; uploads, crash reports and error e-mails also get
    // a byte total shared by all callers.
    signUps.count = limits.signUps;
    signIns.count = limits.signIns;
    sessions.count = limits.sessions;
    purchases.count = limits.purchases;
    changes.count = limits.changes;
    crashReports.count = limits.crashReports;
    errorMails.count = limits.errorMails;
    uploads.count = limits.uploads;
    uploads.bytes = limits.uploadBytes;
    uploads.totalBytes = limits.totalUploadBytes;
    crashReports.totalBytes = limits.totalCrashReportBytes;
    errorMails.totalBytes = limits.totalErrorMailBytes;
}

// A steady clock does not jump when the system time is changed. Its values mean something only
// relative to each other, so they are no calendar times.
double Throttle::now()
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
double Throttle::failureMemory() const
{
    // At least twice the longest delay, so a failure count cannot be forgotten while the delay it
    // caused is still running.
    return std::max<double> (3600.0, 2.0 * (double) limits.signInDelayMax);
}

int64_t Throttle::failureWait (const Failures& f, double t) const
{
    if (t - f.last > failureMemory() || f.count < limits.signInFailures)
        return 0;

    // The delay starts at one second when the limit is reached and doubles with each further
    // failure: with a limit of 5, the 5th failure gives 1 s and the 8th gives 8 s, up to
    // signInDelayMax. The cap of 40 keeps the exponent small however high the count climbs.
    auto doublings = std::min<int64_t> (f.count - limits.signInFailures, 40);
    auto delay = std::min<double> ((double) limits.signInDelayMax, std::ldexp (1.0, (int) doublings));
    return wholeSeconds (f.last + delay - t);
}

// The key with the longest delay decides. Nothing is recorded here.
int64_t Throttle::signInWait (const std::vector<std::string>& keys)
{
    std::lock_guard<std::mutex> l (lock);
    auto t = now();
    int64_t wait = 0;

    for (auto& key : keys)
    {
        auto found = failures.find (key);

        if (found != failures.end())
            wait = std::max (wait, failureWait (found->second, t));
    }

    return wait;
}

void Throttle::signInFailed (const std::vector<std::string>& keys)
{
    std::lock_guard<std::mutex> l (lock);
    auto t = now();

    for (auto& key : keys)
    {
        auto& f = failures[key];

        // After a long enough quiet spell the old count no longer matters, so this failure counts
        // as the first.
        if (t - f.last > failureMemory())
            f.count = 0;

        ++f.count;
        f.last = t;
    }

    if (failures.size() > maxKeys)
        forgetStaleFailures (t);
}

void Throttle::signInSucceeded (const std::vector<std::string>& keys)
{
    std::lock_guard<std::mutex> l (lock);

    for (auto& key : keys)
        failures.erase (key);
}

// A count past its memory reads as 0 even while its entry is still in the map.
int64_t Throttle::signInFailures (const std::string& key)
{
    std::lock_guard<std::mutex> l (lock);
    auto found = failures.find (key);
    return found != failures.end() && now() - found->second.last <= failureMemory() ? found->second.count : 0;
}

void Throttle::forgetStaleFailures (double t)
{
    for (auto i = failures.begin(); i != failures.end();)
        i = t - i->second.last > failureMemory() ? failures.erase (i) : std::next (i);

    // Still too many: the keys whose last failure is oldest go first.
    keepNewest (failures, [] (const Failures& f) { return f.last; });
}

//==============================================================================
Throttle::Book& Throttle::bookOf (Quota q)
{
    // A quota without a case of its own would land in the uploads book, so a new one needs a case
    // here and in describe().
    switch (q)
    {
        case Quota::signUps:      return signUps;
        case Quota::signIns:      return signIns;
        case Quota::sessions:     return sessions;
        case Quota::purchases:    return purchases;
        case Quota::changes:      return changes;
        case Quota::crashReports: return crashReports;
        case Quota::errorMails:   return errorMails;
        case Quota::uploads:      break;
    }

    return uploads;
}

// Adds the shared total as one more key, last in the list, so that checking, recording and giving
// back treat it like a caller's key.
std::vector<std::string> Throttle::keysOf (const Book& book, const std::vector<std::string>& keys)
{
    auto all = keys;

    if (book.totalBytes.count > 0)
        all.push_back (totalKey);

    return all;
}

int64_t Throttle::waitFor (Book& book, const std::string& key, int64_t bytes, double t)
{
    // The total bounds bytes only; each caller's key counts uses (and bytes, where it has a quota
    // of them).
    const bool isTotal = key == totalKey;
    const auto& byteRate = isTotal ? book.totalBytes : book.bytes;

    // A quota of nothing never fits; neither does more than all of it.
    if (! isTotal && book.count.count <= 0)
        return book.count.seconds;

    if (byteRate.count > 0 && bytes > byteRate.count)
        return byteRate.seconds;

    auto found = book.uses.find (key);

    if (found == book.uses.end())
        return 0;

    auto& uses = found->second;
    auto longest = (double) (isTotal ? byteRate.seconds : std::max (book.count.seconds, byteRate.seconds));

    // Uses are appended in time order, so the expired ones are all at the front. The deque may end
    // up empty and stay in the map until forgetStale() removes it.
    while (! uses.empty() && uses.front().at <= t - longest)
        uses.pop_front();

    double wait = 0;

    if (! isTotal)
    {
        // Without a byte quota every use left is within the count's window (the longest): the
        // (n - count + 1)th oldest has to leave. Busy keys (a relaxed quota's) are thus looked at
        // in constant time.
        if (byteRate.count <= 0)
        {
            // With 3 uses per 60 s, uses at 10, 20 and 50 and a time of 55, the use at 10 has to
            // leave: 10 + 60 - 55 = 15 s.
            if ((int64_t) uses.size() >= book.count.count)
                wait = uses[uses.size() - (size_t) book.count.count].at + (double) book.count.seconds - t;

            return wholeSeconds (wait);
        }

        // Uses within the count's window, oldest first: the (n - count + 1)th oldest has to leave.
        std::vector<const Use*> recent;

        for (auto& u : uses)
            if (u.at > t - (double) book.count.seconds)
                recent.push_back (&u);

        if ((int64_t) recent.size() >= book.count.count)
            wait = recent[recent.size() - (size_t) book.count.count]->at + (double) book.count.seconds - t;
    }

    if (byteRate.count > 0)
    {
        int64_t sum = 0;

        for (auto& u : uses)
            if (u.at > t - (double) byteRate.seconds)
                sum += u.bytes;

        // Lets the oldest uses go one by one until the new bytes fit; the last one let go sets the
        // wait. With 100 bytes per 60 s, uses of 50 at 0 and 40 at 20, and 30 more wanted at 30,
        // dropping the 50 is enough, so the wait is 30 s. A longer wait from the count is kept.
        for (auto& u : uses)
        {
            if (sum + bytes <= byteRate.count)
                break;

            if (u.at > t - (double) byteRate.seconds)
            {
                sum -= u.bytes;
                wait = std::max (wait, u.at + (double) byteRate.seconds - t);
            }
        }
    }

    return wholeSeconds (wait);
}

int64_t Throttle::waitForAll (Book& book, const std::vector<std::string>& keys, int64_t bytes, double t, bool* byTotal)
{
    int64_t wait = 0;

    if (byTotal != nullptr)
        *byTotal = false;

    for (auto& key : keys)
    {
        auto keyWait = waitFor (book, key, bytes, t);

        // On a tie the earlier key wins, so byTotal is set only when the shared total makes the
        // caller wait longer than each of its own keys would.
        if (keyWait > wait)
        {
            wait = keyWait;

            if (byTotal != nullptr)
                *byTotal = key == totalKey;
        }
    }

    return wait;
}

// Checking and recording happen under one lock, so two callers cannot both take the last place. A
// refused attempt is not recorded and costs nothing. A key listed twice would be charged twice.
int64_t Throttle::take (Quota q, const std::vector<std::string>& callerKeys, int64_t bytes, bool* byTotal)
{
    std::lock_guard<std::mutex> l (lock);
    auto& book = bookOf (q);
    auto keys = keysOf (book, callerKeys);
    auto t = now();

    if (auto wait = waitForAll (book, keys, bytes, t, byTotal); wait > 0)
        return wait;

    for (auto& key : keys)
        book.uses[key].push_back ({ t, bytes });

    if (book.uses.size() > maxKeys)
        forgetStale (book, t);

    return 0;
}

// The answer can be outdated as soon as the lock is released; only take() reserves a place.
int64_t Throttle::wait (Quota q, const std::vector<std::string>& keys, int64_t bytes, bool* byTotal)
{
    std::lock_guard<std::mutex> l (lock);
    auto& book = bookOf (q);
    return waitForAll (book, keysOf (book, keys), bytes, now(), byTotal);
}

// Needs the same keys and byte count as the take() it undoes, since the use is found by its size.
// The shared total gets its bytes back as well; a use that has already expired is skipped.
void Throttle::giveBack (Quota q, const std::vector<std::string>& callerKeys, int64_t bytes)
{
    std::lock_guard<std::mutex> l (lock);
    auto& book = bookOf (q);

    for (auto& key : keysOf (book, callerKeys))
    {
        auto found = book.uses.find (key);

        if (found == book.uses.end())
            continue;

        // The newest use of that size: the one this caller took.
        auto& uses = found->second;

        for (auto i = uses.rbegin(); i != uses.rend(); ++i)
        {
            if (i->bytes == bytes)
            {
                // A reverse iterator's base() points one element further on, so it is advanced
                // first to erase the very element that matched.
                uses.erase (std::next (i).base());
                break;
            }
        }
    }
}

void Throttle::forgetStale (Book& book, double t)
{
    auto longest = (double) std::max ({ book.count.seconds, book.bytes.seconds, book.totalBytes.seconds });

    // Empty deques have to go here, because keepNewest() below reads back() of each one left. The
    // shared total survives that step, as take() has just given it the newest time.
    for (auto i = book.uses.begin(); i != book.uses.end();)
        i = i->second.empty() || i->second.back().at <= t - longest ? book.uses.erase (i) : std::next (i);

    keepNewest (book.uses, [] (const std::deque<Use>& uses) { return uses.back().at; });
}

std::string Throttle::describe (Quota q) const
{
    auto rate = [] (const Limits::Rate& r, const char* what) { return std::to_string (r.count) + " " + what + " " + period (r.seconds); };

    switch (q)
    {
        case Quota::signUps:      return rate (limits.signUps, "new accounts");
        case Quota::signIns:      return rate (limits.signIns, "sign-ins");
        case Quota::sessions:     return rate (limits.sessions, "session reports");
        case Quota::purchases:    return rate (limits.purchases, "purchases");
        case Quota::changes:      return rate (limits.changes, "changes");
        case Quota::crashReports: return rate (limits.crashReports, "crash reports");
        case Quota::errorMails:   return rate (limits.errorMails, "error e-mails");
        case Quota::uploads:      break;
    }

    // Megabytes are millions of bytes, rounded down: 2,500,000 reads as 2 MB.
    return rate (limits.uploads, "uploads") + " and " + std::to_string (limits.uploadBytes.count / 1000000) + " MB " + period (limits.uploadBytes.seconds);
}

// Meant for the quotas with a shared total, such as after byTotal was set; anything but uploads
// and crash reports gets the error e-mail figures.
std::string Throttle::describeTotal (Quota q) const
{
    auto& rate = q == Quota::uploads ? limits.totalUploadBytes : q == Quota::crashReports ? limits.totalCrashReportBytes
                                                                                          : limits.totalErrorMailBytes;
    auto what = q == Quota::uploads ? "uploads" : q == Quota::crashReports ? "crash reports" : "error e-mails";
    return std::to_string (rate.count / 1000000) + " MB of " + what + " " + period (rate.seconds);
}

// Rounds up to the larger unit, so the text does not promise too early a time: 119 stays in
// seconds, 121 becomes 3 minutes, 7200 is 2 hours and 7201 is 3.
std::string Throttle::inTime (int64_t seconds)
{
    auto words = [] (int64_t n, const char* unit) { return "in " + std::to_string (n) + " " + unit + (n == 1 ? "" : "s"); };

    if (seconds < 120)
        return words (seconds, "second");

    if (seconds < 2 * 3600)
        return words ((seconds + 59) / 60, "minute");

    return words ((seconds + 3599) / 3600, "hour");
}
