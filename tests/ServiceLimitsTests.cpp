// The content service against strangers, with its own default limits (or tight ones): slow and
// idle connections, crowds of slow connections, requests beyond their limits, sign-in floods,
// sign-up farms, anything that writes as often as it is answered or when the disk is nearly full,
// and what it serves of users' files.
//
// Clients are told apart by address: requests come from 127.0.0.1 and other local addresses.

#include "ContentService.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

using testhelpers::ContentService;
using testhelpers::RawConnection;
using testhelpers::statusOf;
using Catalogue = ContentService::TestCatalogue;
using Reply = ContentService::Reply;

namespace
{
    juce::String describe (const Reply& reply)
    {
        return reply.describe();
    }

    /** A service with its own default limits, or these. */
    ContentService::Options withLimits (juce::StringArray limits = {})
    {
        ContentService::Options options;
        options.limits = std::move (limits);
        return options;
    }

    juce::String headerOf (const httplib::Result& result, const char* name)
    {
        return result ? juce::String (result->get_header_value (name)) : juce::String();
    }

    std::string presetWithScript (const juce::String& name)
    {
        return "<Preset name=\"" + name.toStdString() + "\" xmlns:h=\"http://www.w3.org/1999/xhtml\">"
               "<h:script>alert(document.cookie)</h:script><asset/></Preset>";
    }

    /** Tests that hold hundreds of connections: each is a descriptor of this process too (the
        service raises its own limit). */
    void raiseDescriptorLimit()
    {
        rlimit files {};

        if (getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
        {
            files.rlim_cur = files.rlim_max;
            setrlimit (RLIMIT_NOFILE, &files);
        }
    }

    using Crowd = std::vector<std::unique_ptr<RawConnection>>;

    /** 7 addresses (127.0.1.1 to 127.0.1.7) with 30 connections each, within the 32 an address
        may open; each has sent this. */
    Crowd openCrowd (int port, const std::string& sent)
    {
        Crowd crowd;

        for (int address = 1; address <= 7; ++address)
        {
            auto from = "127.0.1." + std::to_string (address);

            for (int i = 0; i < 30; ++i)
            {
                crowd.push_back (std::make_unique<RawConnection> (port, from.c_str()));
                crowd.back()->send (sent);
            }
        }

        return crowd;
    }

    int stillOpen (const Crowd& crowd)
    {
        return (int) std::count_if (crowd.begin(), crowd.end(), [] (auto& c) { return c->connected && ! c->isClosed(); });
    }

    /** A search as a multipart body of exactly length bytes (its padding in a field of its own). */
    std::string multipartSearch (size_t length, const std::string& boundary = "GrooveLatheTest")
    {
        auto body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"search\"\r\n\r\nKick\r\n--" + boundary
                  + "\r\nContent-Disposition: form-data; name=\"padding\"\r\n\r\n";
        const auto end = "\r\n--" + boundary + "--\r\n";
        return body + std::string (length - body.size() - end.size(), 'p') + end;
    }

    std::string multipartSearchHead (size_t length, bool askFirst, const std::string& boundary = "GrooveLatheTest")
    {
        return "POST /audioclip/search_audio/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + boundary
               + "\r\nContent-Length: " + std::to_string (length) + "\r\n" + (askFirst ? "Expect: 100-continue\r\n" : "") + "\r\n";
    }

    /** Waits for the service's leave to send the body ("100 Continue"); false when the
        connection closed or 20 s passed without it. */
    bool awaitContinue (RawConnection& connection)
    {
        std::string text;
        auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (text.find ("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < deadline)
        {
            pollfd p { connection.fd, POLLIN, 0 };
            char byte = 0;

            if (::poll (&p, 1, 100) <= 0)
                continue;

            // Byte by byte: what follows the interim answer is not read here.
            if (::recv (connection.fd, &byte, 1, 0) <= 0)
                return false;

            text += byte;
        }

        return statusOf (text) == 100;
    }
}

//==============================================================================
// Connections and bodies: nothing a stranger sends holds the service.

TEST (ServiceConnections, IdleConnectionsHoldNoThreadAndStalledBodiesEnd)
{
    // Two threads answer requests; twenty connections sit idle and one request stops mid-body.
    ContentService service (withLimits ({ "--threads", "2", "--idle-timeout", "2" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    std::vector<std::unique_ptr<RawConnection>> idle;

    for (int i = 0; i < 20; ++i)
        idle.push_back (std::make_unique<RawConnection> (service.getPort()));

    RawConnection stalled (service.getPort());
    ASSERT_TRUE (stalled.send ("POST /customer/login/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\nemail=a"));

    auto started = juce::Time::getMillisecondCounter();
    EXPECT_EQ (service.get ("audioclip/search_audio/", { { "search", "kick" } }).status, 200);
    EXPECT_EQ (service.post ("presets/get_presets/", { { "product_name", Catalogue::product } }).status, 200);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u) << "the idle connections held the service";

    // The request that declared more than it sent is closed once it sends nothing for the idle
    // time-out, not kept waiting for a minute.
    bool closed = false;
    stalled.receive (30000, &closed);
    EXPECT_TRUE (closed);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 20000u);
}

TEST (ServiceConnections, ABodyBeyondTheEndpointsLimitIsRefusedBeforeItIsSent)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();

    // A client that asks leave to send its body, or one whose body is very large, hears the
    // refusal after the headers alone.
    struct Case { const char* path; const char* type; long long length; bool askFirst; };

    const Case cases[] {
        { "/customer/login/", "application/x-www-form-urlencoded", 9000, true },
        { "/audioclip/search_audio/", "multipart/form-data; boundary=x", 300000, true },
        { "/presets/upload_preset/", "multipart/form-data; boundary=x", 4000000 + 70000, true },
        { "/crashlogs/report_crash/", "multipart/form-data; boundary=x", 2100000, true },
        { "/clip/upload_audio/", "multipart/form-data; boundary=x", 201000000, false },
        { "/presets/upload_preset/", "multipart/form-data; boundary=x", 190000000, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        RawConnection connection (service.getPort());
        ASSERT_TRUE (connection.send (std::string ("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                                      + user.token.toStdString() + "\r\nContent-Type: " + c.type
                                      + "\r\nContent-Length: " + std::to_string (c.length) + "\r\n"
                                      + (c.askFirst ? "Expect: 100-continue\r\n" : "") + "\r\n"));

        auto answer = connection.receive (10000);
        EXPECT_EQ (statusOf (answer), 413) << answer;
        EXPECT_NE (answer.find ("error_message"), std::string::npos);
    }

    // A client that sends a small body whole before it listens hears the refusal too.
    auto whole = service.post ("customer/login/", { { "email", user.email }, { "password", juce::String::repeatedString ("p", 9000) } });
    EXPECT_EQ (whole.status, 413) << describe (whole);
    EXPECT_TRUE (whole.error().contains ("8192"));

    // An upload's text parts stay in memory while its file goes to disk: they may not hold more
    // than its fields need, however much room the file leaves.
    auto padded = service.upload ("clip/upload_audio/", { { "title", "padded" }, { "padding", juce::String::repeatedString ("x", 1000000) } },
                                  { { "audio_file", "p.wav", "audio/wav", ContentService::makeWav (0.05) } }, user.token);
    EXPECT_EQ (padded.status, 413) << describe (padded);
    EXPECT_TRUE (padded.error().contains ("65536")) << padded.error();
}

TEST (ServiceConnections, ARequestsHeadersAndItsBodyHaveADeadlineHoweverSlowlyTheyCome)
{
    // Each keeps sending a little, so the idle time-out alone would never end them.
    ContentService service (withLimits ({ "--idle-timeout", "2" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    struct Trickle { const char* what; std::string start, piece; std::unique_ptr<RawConnection> connection; int closedAfter = -1; };

    Trickle trickles[] {
        { "headers a line at a time", "POST /customer/login/ HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Slow: 1\r\n", nullptr },
        { "a body a byte at a time", "POST /customer/login/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: 1000\r\n\r\n", "a", nullptr },
    };

    for (auto& t : trickles)
    {
        t.connection = std::make_unique<RawConnection> (service.getPort());
        ASSERT_TRUE (t.connection->send (t.start)) << t.what;
    }

    auto started = juce::Time::getMillisecondCounter();

    for (int open = 2; open > 0 && juce::Time::getMillisecondCounter() - started < 10000;)
    {
        juce::Thread::sleep (250);
        open = 0;

        for (auto& t : trickles)
        {
            if (t.closedAfter < 0 && (t.connection->isClosed() || ! t.connection->send (t.piece)))
                t.closedAfter = (int) (juce::Time::getMillisecondCounter() - started);

            open += t.closedAfter < 0 ? 1 : 0;
        }
    }

    for (auto& t : trickles)
    {
        EXPECT_GE (t.closedAfter, 0) << t.what << ": never closed";
        EXPECT_LT (t.closedAfter, 6000) << t.what;
    }

    // The service answers on.
    EXPECT_EQ (service.get ("audioclip/search_audio/", { { "search", "kick" } }).status, 200);
}

TEST (ServiceConnections, SlowConnectionsFromManyAddressesLeaveRoomForANewcomer)
{
    // 7 addresses hold 30 connections each (within the 32 an address may open), more than the
    // 200 the service takes in all; each has sent part of its headers (and has a minute to send
    // the rest: the headers' deadline is not what makes room here).
    ContentService service (withLimits ({ "--max-connections", "200", "--idle-timeout", "60" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    raiseDescriptorLimit();

    auto slow = openCrowd (service.getPort(), "POST /customer/login/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_TRUE (std::all_of (slow.begin(), slow.end(), [] (auto& c) { return c->connected; }));
    juce::Thread::sleep (500);

    // A client from another address gets in, one connection after another.
    for (int i = 0; i < 20; ++i)
    {
        auto reply = service.get ("audioclip/search_audio/", { { "search", "kick" } }, {}, "127.0.0.9");
        EXPECT_EQ (reply.status, 200) << "search " << i << ": " << describe (reply);
    }

    // Room was made by closing a few of the slow ones, not all of them.
    EXPECT_GT (stillOpen (slow), 150);
}

TEST (ServiceConnections, SlowBodiesMakeRoomLeastProgressFirstForNewcomersAndThoseAnswered)
{
    // 7 addresses hold 30 connections each, more than the 200 the service takes in all; each has
    // sent a whole head for a search of 262144 bytes and one byte of its body. Their deadlines
    // are a minute away: what makes room here is the cap alone.
    ContentService service (withLimits ({ "--max-connections", "200", "--idle-timeout", "60" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    raiseDescriptorLimit();
    const auto body = multipartSearch (262144);

    // One that sent most of its body at once, before the crowd came: the oldest, but the one
    // that has made the most of its time.
    RawConnection ahead (service.getPort(), "127.0.0.8");
    ASSERT_TRUE (ahead.send (multipartSearchHead (body.size(), true)));
    ASSERT_TRUE (awaitContinue (ahead));
    ASSERT_TRUE (ahead.send (body.substr (0, 200000)));

    auto slow = openCrowd (service.getPort(), multipartSearchHead (body.size(), true));
    ASSERT_TRUE (std::all_of (slow.begin(), slow.end(), [] (auto& c) { return c->connected; }));

    // Each is receiving its body once it was told to send it (or it made room for a later one).
    for (auto& c : slow)
        if (awaitContinue (*c))
            c->send (body.substr (0, 1));

    // A client that keeps its connection: answered, it waits for its next request.
    RawConnection kept (service.getPort(), "127.0.0.9");
    const std::string search = "GET /audioclip/search_audio/?search=kick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE (kept.send (search));
    EXPECT_EQ (statusOf (kept.receiveAnswer (20000)), 200);

    // Newcomers from another address get in, one connection after another.
    for (int i = 0; i < 20; ++i)
    {
        auto reply = service.get ("audioclip/search_audio/", { { "search", "kick" } }, {}, "127.0.0.10");
        EXPECT_EQ (reply.status, 200) << "search " << i << ": " << describe (reply);
    }

    // Room was made by closing a few of the slow bodies: not the connection being answered now
    // and then, nor the body that had come furthest.
    EXPECT_TRUE (kept.send (search));
    EXPECT_EQ (statusOf (kept.receiveAnswer (20000)), 200) << "the kept connection was closed";

    ASSERT_TRUE (ahead.send (body.substr (200000)));
    auto answer = ahead.receiveAnswer (20000);
    EXPECT_EQ (statusOf (answer), 200) << answer.substr (0, 300);
    EXPECT_NE (answer.find ("\"clips\""), std::string::npos);

    EXPECT_GT (stillOpen (slow), 150);
}

TEST (ServiceConnections, ABodyKeepsTheLowestRateFromItsStart)
{
    // Two seconds to spare, then 1024 bytes a second: a search body of 262144 bytes would have
    // 258 s if only its end had a deadline.
    ContentService service (withLimits ({ "--idle-timeout", "2", "--min-body-rate", "1024" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    struct Sender
    {
        const char* what;
        std::string body;
        size_t piece;           // sent every 250 ms
        bool answered;          // else closed
        std::unique_ptr<RawConnection> connection;
        size_t sent = 0;
        std::string outcome;    // "closed", or the answer
    };

    Sender senders[] {
        { "a byte every 250 ms", multipartSearch (262144), 1, false, nullptr, 0, {} },
        { "1024 bytes every 250 ms, four times the lowest rate", multipartSearch (16384), 1024, true, nullptr, 0, {} },
    };

    for (auto& s : senders)
    {
        s.connection = std::make_unique<RawConnection> (service.getPort());
        ASSERT_TRUE (s.connection->send (multipartSearchHead (s.body.size(), false))) << s.what;
    }

    auto deadline = juce::Time::getMillisecondCounter() + 60000;

    for (bool going = true; going && juce::Time::getMillisecondCounter() < deadline;)
    {
        going = false;

        for (auto& s : senders)
        {
            if (! s.outcome.empty())
                continue;

            if (s.sent == s.body.size())
            {
                s.outcome = s.connection->receiveAnswer (20000);
                continue;
            }

            going = true;
            auto piece = s.body.substr (s.sent, s.piece);

            if (s.connection->isClosed() || ! s.connection->send (piece))
                s.outcome = "closed";
            else
                s.sent += piece.size();
        }

        juce::Thread::sleep (250);
    }

    for (auto& s : senders)
    {
        SCOPED_TRACE (s.what);

        if (s.answered)
        {
            EXPECT_EQ (statusOf (s.outcome), 200) << s.outcome.substr (0, 300);
        }
        else
        {
            EXPECT_EQ (s.outcome, "closed");
            EXPECT_LT (s.sent, (size_t) 1000) << "closed only when its whole length was due";
        }
    }
}

TEST (ServiceConnections, TheAccessLogTellsEveryConnectionRefusedOrClosedOverALimitInALineOfItsOwn)
{
    ContentService::Options options = withLimits ({ "--max-connections-per-address", "4", "--max-connections", "20", "--idle-timeout", "2" });
    options.accessLog = true;
    options.seeded = false;
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    // Sixteen addresses at once, each opening six connections (two over its limit) and sending
    // a request on each, one of which the HTTP library itself refuses (and logs).
    std::atomic<int> answered { 0 };
    std::vector<std::thread> clients;

    for (int address = 1; address <= 16; ++address)
    {
        clients.emplace_back ([&, address]
        {
            auto from = "127.0.3." + std::to_string (address);

            for (int round = 0; round < 30; ++round)
            {
                std::vector<std::unique_ptr<RawConnection>> connections;

                for (int i = 0; i < 6; ++i)
                {
                    connections.push_back (std::make_unique<RawConnection> (service.getPort(), from.c_str()));
                    connections.back()->send (i == 0 ? "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1x\r\n\r\n"
                                                     : "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                }

                for (auto& c : connections)
                    answered += statusOf (c->receiveAnswer (5000)) == 200 ? 1 : 0;
            }
        });
    }

    for (auto& c : clients)
        c.join();

    // A body that trickles (never idle for long), and a path that holds a line break.
    RawConnection stalled (service.getPort(), "127.0.0.6");
    ASSERT_TRUE (stalled.send (multipartSearchHead (100000, false)));
    auto stalledUntil = juce::Time::getMillisecondCounter() + 30000;

    while (stalled.send ("-") && ! stalled.isClosed() && juce::Time::getMillisecondCounter() < stalledUntil)
        juce::Thread::sleep (250);

    EXPECT_TRUE (stalled.isClosed());

    RawConnection forging (service.getPort());
    ASSERT_TRUE (forging.send ("GET /x%0AGET%20/forged%20200 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ (statusOf (forging.receiveAnswer (10000)), 404);

    // Every line whole: a request's, or the service's own.
    auto lines = juce::StringArray::fromLines (service.getLog());
    lines.removeEmptyStrings();
    std::map<juce::String, int> told;

    for (auto& line : lines)
    {
        auto isRequest = line.upToFirstOccurrenceOf (" ", false, false).containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                         && line.fromFirstOccurrenceOf (" ", false, false).startsWithChar ('/')
                         && line.fromLastOccurrenceOf (" ", false, false).containsOnly ("0123456789")
                         && line.fromLastOccurrenceOf (" ", false, false).length() == 3;
        EXPECT_TRUE (isRequest || line.startsWith ("GrooveLatheService: ")) << "a broken line: " << line;
        EXPECT_FALSE (line.substring (1).contains ("GrooveLatheService: ")) << "lines run together: " << line;

        for (auto* what : { "--max-connections-per-address", "to make room",
                            "closed a connection from 127.0.0.6 whose body came more slowly than --min-body-rate" })
            told[what] += line.contains (what) ? 1 : 0;

        told["GET / 200"] += line == "GET / 200" ? 1 : 0;
        told["forged"] += line.startsWith ("GET /forged") ? 1 : 0;
    }

    EXPECT_GT (told["--max-connections-per-address"], 0);
    EXPECT_GT (told["to make room"], 0);
    EXPECT_EQ (told["closed a connection from 127.0.0.6 whose body came more slowly than --min-body-rate"], 1);
    EXPECT_GE (told["GET / 200"], answered.load());
    EXPECT_GT (answered.load(), 0);
    EXPECT_EQ (told["forged"], 0);
    EXPECT_TRUE (lines.contains ("GET /x\\x0aGET /forged 200 404"));
}

TEST (ServiceRequests, RequestsTooLargeAreAnsweredNeverCutOff)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    auto chunked = [] (const std::string& body)
    {
        std::string text;

        for (size_t at = 0; at < body.size(); at += 65536)
        {
            auto piece = body.substr (at, 65536);
            text += juce::String::toHexString ((int) piece.size()).toStdString() + "\r\n" + piece + "\r\n";
        }

        return text + "0\r\n\r\n";
    };

    const std::string host = "Host: 127.0.0.1\r\n";

    struct Case { const char* what; std::string request; int status; };

    const Case cases[] {
        { "a chunked form beyond 8192 bytes", "POST /customer/login/ HTTP/1.1\r\n" + host + "Content-Type: application/x-www-form-urlencoded\r\n"
              "Transfer-Encoding: chunked\r\n\r\n" + chunked ("email=a%40b.c&password=" + std::string (20000, 'p')), 413 },
        { "a chunked multipart body beyond its limit", "POST /audioclip/search_audio/ HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data; boundary=xx\r\n"
              "Transfer-Encoding: chunked\r\n\r\n" + chunked ("--xx\r\nContent-Disposition: form-data; name=\"search\"\r\n\r\n" + std::string (300000, 'k') + "\r\n--xx--\r\n"), 413 },
        { "12 MB of headers", "GET / HTTP/1.1\r\n" + host + "X-Large: " + std::string (12000000, 'a') + "\r\n\r\n", 431 },
        { "an address of 12 MB", "GET /" + std::string (12000000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A client that sends its whole request before it listens, as most do.
        RawConnection connection (service.getPort());
        EXPECT_TRUE (connection.send (c.request)) << "the service cut the request off";
        auto answer = connection.receiveAnswer (10000);
        EXPECT_EQ (statusOf (answer), c.status) << answer.substr (0, 300);

        if (c.status == 413)
        {
            EXPECT_NE (answer.find ("error_message"), std::string::npos);
        }
    }
}

//==============================================================================
// Sign-ins: failures slow the address and the account; hashing never holds other requests.

TEST (ServiceSignIns, FailuresSlowTheAddressAndTheAccountWithARetryTime)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser ("Target", "the right password");
    ASSERT_TRUE (user.isValid());

    auto signIn = [&] (const juce::String& email, const juce::String& password, const char* from)
    {
        return service.post ("customer/login/", { { "email", email }, { "password", password } }, {}, from);
    };

    // One address guessing at several accounts: five failures go unhindered, then it waits.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (signIn ("guess" + juce::String (i) + "@example.com", "wrong guess", "127.0.0.3").status, 401);

    Reply slowed;

    for (int i = 0; i < 10 && slowed.status != 429; ++i)
        slowed = signIn ("another" + juce::String (i) + "@example.com", "wrong guess", "127.0.0.3");

    ASSERT_EQ (slowed.status, 429) << describe (slowed);
    EXPECT_GE ((int) slowed["retry_after"], 1);
    EXPECT_TRUE (slowed.error().contains ("try again in"));

    // The same account from another address is not slowed by that.
    EXPECT_EQ (signIn (user.email, user.password, "127.0.0.4").status, 200);

    // One account guessed at from many addresses: slowed wherever the next try comes from.
    int address = 10;

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (signIn (user.email, "wrong guess", ("127.0.0." + juce::String (address++)).toRawUTF8()).status, 401);

    Reply accountSlowed;

    for (int i = 0; i < 10 && accountSlowed.status != 429; ++i)
        accountSlowed = signIn (user.email, "wrong guess", ("127.0.0." + juce::String (address++)).toRawUTF8());

    ASSERT_EQ (accountSlowed.status, 429) << describe (accountSlowed);
    auto rightButEarly = signIn (user.email, user.password, ("127.0.0." + juce::String (address++)).toRawUTF8());
    ASSERT_EQ (rightButEarly.status, 429);
    auto wait = (int) rightButEarly["retry_after"];
    EXPECT_GE (wait, 1);

    // After the wait the right password signs in, and forgets the account's failures.
    juce::Thread::sleep (wait * 1000 + 200);
    EXPECT_EQ (signIn (user.email, user.password, ("127.0.0." + juce::String (address++)).toRawUTF8()).status, 200);
    EXPECT_EQ (signIn (user.email, "wrong guess", ("127.0.0." + juce::String (address++)).toRawUTF8()).status, 401);

    // The sign-in page is slowed alike.
    for (int i = 0; i < 10; ++i)
        signIn ("page" + juce::String (i) + "@example.com", "wrong guess", "127.0.0.5");

    auto page = service.submitSignInPage ("http://127.0.0.1:9/cb", { { "email", user.email }, { "password", user.password } }, "127.0.0.5");
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 429);
    EXPECT_FALSE (page->has_header ("Location"));
    EXPECT_TRUE (page->has_header ("Retry-After"));
}

TEST (ServiceSignIns, AFloodOfSignInsWaitsForItsFewHashingThreadsWhileOtherRequestsAreAnswered)
{
    // One hashing thread with one place in its queue; failures not slowed, so every sign-in hashes.
    auto limits = ContentService::relaxedLimits();
    limits.addArray ({ "--hash-threads", "1", "--hash-queue", "1" });
    ContentService service (withLimits (limits));
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();

    std::atomic<bool> flooding { true };
    std::mutex lock;
    std::map<int, int> answers;
    juce::StringArray retryAfter;
    std::vector<std::thread> flood;

    for (int i = 0; i < 16; ++i)
    {
        flood.emplace_back ([&]
        {
            while (flooding)
            {
                auto reply = service.post ("customer/login/", { { "email", user.email }, { "password", "wrong guess" } });
                std::lock_guard<std::mutex> l (lock);
                ++answers[reply.status];

                if (reply.status == 503)
                    retryAfter.add (reply["retry_after"].toString());
            }
        });
    }

    juce::Thread::sleep (300);
    int searches = 0;

    for (auto until = juce::Time::getMillisecondCounter() + 1500; juce::Time::getMillisecondCounter() < until; ++searches)
        ASSERT_EQ (service.post ("audioclip/search_audio/", { { "search", "kick" } }).status, 200);

    flooding = false;

    for (auto& t : flood)
        t.join();

    // The hashes waited in their own short queue; beyond it the service said to come back.
    EXPECT_GT (answers[401], 0);
    EXPECT_GT (answers[503], 0);
    EXPECT_EQ (answers[401] + answers[503], std::accumulate (answers.begin(), answers.end(), 0, [] (int n, auto& a) { return n + a.second; }));
    EXPECT_TRUE (retryAfter.size() > 0 && retryAfter[0].getIntValue() >= 1);
    EXPECT_GT (searches, 0);

    // The right password still signs in once the flood is over.
    EXPECT_EQ (service.signIn (user.email, user.password).length(), 64);
}

TEST (ServiceSignIns, AnHonestSignInGetsThroughAWrongPasswordFloodFromManyAddresses)
{
    // The service's own hashing threads and queue; failures counted but never slowed, so that
    // the flood fills the queue for as long as it runs.
    ContentService service (withLimits ({ "--sign-in-failures", "1000000000" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser ("Honest", "the right password", "127.0.0.5");
    ASSERT_TRUE (user.isValid());

    // 70 addresses, each sending wrong passwords for accounts that do not exist as fast as it is
    // answered: more than the queue holds, so some are told the service is busy.
    constexpr int addresses = 70;
    std::atomic<bool> flooding { true };
    std::atomic<int> busy { 0 }, failedOnce { 0 };
    std::vector<std::thread> flood;

    for (int a = 1; a <= addresses; ++a)
    {
        flood.emplace_back ([&, a]
        {
            auto from = "127.0.4." + juce::String (a);
            bool failed = false;

            for (int i = 0; flooding; ++i)
            {
                auto reply = service.post ("customer/login/", { { "email", "nobody" + juce::String (a) + "." + juce::String (i) + "@example.com" },
                                                                { "password", "wrong guess" } }, {}, from);
                busy += reply.status == 503 ? 1 : 0;

                if (reply.status == 401 && ! failed)
                {
                    failed = true;
                    ++failedOnce;
                }
            }
        });
    }

    // Once every flooding address has failed, the right password from an address of its own
    // signs in, however full the queue.
    for (auto until = juce::Time::getMillisecondCounter() + 120000; failedOnce < addresses && juce::Time::getMillisecondCounter() < until;)
        juce::Thread::sleep (50);

    EXPECT_EQ (failedOnce.load(), addresses);
    auto busyBefore = busy.load();
    int signedIn = 0;
    std::vector<int> statuses;

    for (int i = 0; i < 5; ++i)
    {
        auto reply = service.post ("customer/login/", { { "email", user.email }, { "password", user.password } }, {}, "127.0.0.5");
        statuses.push_back (reply.status);
        signedIn += reply.status == 200 && reply["token"].toString().length() == 64 ? 1 : 0;
    }

    auto busyDuring = busy.load() - busyBefore;
    flooding = false;

    for (auto& t : flood)
        t.join();

    EXPECT_EQ (signedIn, 5) << "answers: " << juce::String (statuses[0]) << " " << juce::String (statuses[1]) << " " << juce::String (statuses[2])
                            << " " << juce::String (statuses[3]) << " " << juce::String (statuses[4]);
    EXPECT_GT (busyDuring, 0) << "the flood did not fill the queue";
}

//==============================================================================
// Sign-ups, reports and uploads: quotas per address and per user.

TEST (ServiceQuotas, AnAddressMakesFewAccounts)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (service.registerUser ("Farmer " + juce::String (i)).isValid()) << i;

    auto refused = service.post ("customer/register/", { { "email", "sixth@example.com" }, { "password", "a long password" } });
    EXPECT_EQ (refused.status, 429) << describe (refused);
    EXPECT_GE ((int) refused["retry_after"], 3600);
    EXPECT_TRUE (refused.error().contains ("new accounts"));
    EXPECT_EQ (service.signIn ("sixth@example.com", "a long password"), "");

    // The sign-in page's form makes no account either; another address still may.
    auto page = service.submitSignInPage ("http://127.0.0.1:9/cb", { { "action", "register" }, { "email", "page@example.com" },
                                                                     { "password", "a long password" } });
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 429);
    EXPECT_FALSE (page->has_header ("Location"));

    EXPECT_TRUE (service.registerUser ("Elsewhere", "correct horse battery", "127.0.0.2").isValid());

    // A taken address answered 409 uses one of the quota, as a new account does.
    auto taken = service.registerUser ("Taken", "correct horse battery", "127.0.0.3");
    EXPECT_EQ (service.post ("customer/register/", { { "email", taken.email }, { "password", "a long password" } }, {}, "127.0.0.3").status, 409);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (service.registerUser ("More", "correct horse battery", "127.0.0.3").isValid()) << i;

    EXPECT_EQ (service.post ("customer/register/", { { "email", "one.more@example.com" }, { "password", "a long password" } }, {}, "127.0.0.3").status, 429);
}

TEST (ServiceQuotas, OnceAnAddressHasMadeItsAccountsATakenAddressAnswersAsAFreeOne)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto taken = service.registerUser ("Taken", "correct horse battery", "127.0.0.2");
    ASSERT_TRUE (taken.isValid());

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (service.registerUser ("Farmer " + juce::String (i)).isValid()) << i;

    // Nothing tells which addresses have accounts any more.
    auto takenReply = service.post ("customer/register/", { { "email", taken.email }, { "password", "a long password" } });
    auto freeReply = service.post ("customer/register/", { { "email", "free.address@example.com" }, { "password", "a long password" } });
    EXPECT_EQ (takenReply.status, 429) << describe (takenReply);
    EXPECT_EQ (freeReply.status, 429) << describe (freeReply);
    EXPECT_EQ (takenReply.error(), freeReply.error());

    for (auto& email : { taken.email, juce::String ("free.page@example.com") })
    {
        auto page = service.submitSignInPage ("http://127.0.0.1:9/cb", { { "action", "register" }, { "email", email }, { "password", "a long password" } });
        ASSERT_TRUE (page);
        EXPECT_EQ (page->status, 429) << email;
    }

    // An address with sign-ups left still hears that an address is taken.
    EXPECT_EQ (service.post ("customer/register/", { { "email", taken.email }, { "password", "a long password" } }, {}, "127.0.0.3").status, 409);
}

TEST (ServiceQuotas, AnAddressTestsAFewEmailAddressesADayTakenOrFree)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto taken = service.registerUser ("Taken", "correct horse battery", "127.0.0.2");
    ASSERT_TRUE (taken.isValid());

    auto signUp = [&] (const juce::String& email, const char* from)
    {
        return service.post ("customer/register/", { { "email", email }, { "password", "a long password" } }, {}, from);
    };

    // Twenty tries of a taken address from a fresh one: the quota's five hear "taken", the rest
    // are refused as any sign-up beyond the quota is.
    std::map<int, int> answers;
    Reply lastTaken;

    for (int i = 0; i < 20; ++i)
    {
        lastTaken = signUp (i % 2 == 0 ? taken.email : taken.email.toUpperCase(), "127.0.0.4");
        ++answers[lastTaken.status];
    }

    EXPECT_EQ (answers[409], 5);
    EXPECT_EQ (answers[429], 15);
    auto lastFree = signUp ("free.after@example.com", "127.0.0.4");
    EXPECT_EQ (lastFree.status, 429);
    EXPECT_EQ (lastFree.error(), lastTaken.error());
    EXPECT_EQ (lastFree["retry_after"].toString(), lastTaken["retry_after"].toString());

    // Taken and free addresses in turn: each uses one.
    const std::pair<juce::String, int> turns[] {
        { "turn.one@example.com", 200 }, { taken.email, 409 }, { "turn.two@example.com", 200 },
        { taken.email, 409 }, { "turn.three@example.com", 200 }, { taken.email, 429 }, { "turn.four@example.com", 429 } };

    for (auto& t : turns)
        EXPECT_EQ (signUp (t.first, "127.0.0.5").status, t.second) << t.first;

    // The sign-in page's new accounts count alike.
    for (int i = 0; i < 7; ++i)
    {
        auto page = service.submitSignInPage ("http://127.0.0.1:9/cb", { { "action", "register" }, { "email", taken.email },
                                                                         { "password", "a long password" } }, "127.0.0.6");
        ASSERT_TRUE (page);
        EXPECT_EQ (page->status, i < 5 ? 409 : 429) << i;
    }
}

TEST (ServiceQuotas, ATakenAddressWaitsForAPasswordHashAsANewAccountDoes)
{
    // One hash at a time from an address: a taken address's answer waits for one as a new
    // account's does, so that its time tells nothing. Seen from outside: concurrent sign-ups of a
    // taken address from one address meet "too many at once".
    ContentService service (withLimits ({ "--hash-queue-per-address", "1", "--sign-ups", "1000000/1" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto taken = service.registerUser ("Taken", "correct horse battery", "127.0.0.2");
    ASSERT_TRUE (taken.isValid());

    std::map<int, int> answers;
    bool metOneAtATime = false;
    auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (! metOneAtATime && juce::Time::getMillisecondCounter() < deadline)
    {
        std::vector<std::thread> clients;
        std::mutex lock;

        for (int c = 0; c < 6; ++c)
        {
            clients.emplace_back ([&]
            {
                auto reply = service.post ("customer/register/", { { "email", taken.email }, { "password", "a long password" } }, {}, "127.0.0.7");
                std::lock_guard<std::mutex> l (lock);
                ++answers[reply.status];
                metOneAtATime = metOneAtATime || (reply.status == 429 && reply.error().contains ("at once"));
            });
        }

        for (auto& t : clients)
            t.join();
    }

    EXPECT_TRUE (metOneAtATime);
    EXPECT_EQ (answers[200], 0);
    EXPECT_GT (answers[409], 0);
}

TEST (ServiceQuotas, EveryEndpointThatWritesHasAQuotaPerAddressAndPerUser)
{
    ContentService service (withLimits ({ "--sessions", "3/3600", "--sign-ins", "3/3600", "--purchases", "3/3600", "--changes", "3/3600" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto a = service.registerUser ("A"), b = service.registerUser ("B");
    ASSERT_TRUE (a.isValid() && b.isValid());

    // Each user buys the next of these in turn.
    const std::vector<std::pair<const char*, std::pair<const char*, int>>> items {
        { "clip/purchase/", { "clip_id", 2 } }, { "clip/purchase/", { "clip_id", 3 } }, { "clip/purchase/", { "clip_id", 4 } },
        { "presets/purchase/", { "preset_id", 2 } }, { "presets/purchase/", { "preset_id", 3 } } };
    std::map<int, size_t> bought;

    // A purchase that buys nothing counts for nothing.
    EXPECT_EQ (service.post ("clip/purchase/", { { "clip_id", "1" } }, a.token).status, 409);

    struct Case { const char* what; std::function<Reply (const ContentService::User&, const char* from)> send; };

    const Case cases[] {
        { "session reports", [&] (const ContentService::User& user, const char* from)
          { return service.post ("usage/start_session/", { { "product_name", Catalogue::product }, { "version", "1.0" } }, user.token, from); } },
        { "sign-ins", [&] (const ContentService::User& user, const char* from)
          { return service.post ("customer/login/", { { "email", user.email }, { "password", user.password } }, {}, from); } },
        { "purchases", [&] (const ContentService::User& user, const char* from)
          {
              auto& item = items[bought[user.id]++ % items.size()];
              return service.post (item.first, { { item.second.first, juce::String (item.second.second) } }, user.token, from);
          } },
        { "changes", [&] (const ContentService::User& user, const char* from)
          { return service.post ("registration/set_user_info/", { { "headline", "Headline " + juce::String (juce::Random::getSystemRandom().nextInt()) } }, user.token, from); } },
    };

    for (auto& q : cases)
    {
        SCOPED_TRACE (q.what);

        for (int i = 0; i < 3; ++i)
            ASSERT_EQ (q.send (a, "127.0.0.1").status, 200) << i;

        auto refused = q.send (a, "127.0.0.1");
        EXPECT_EQ (refused.status, 429) << describe (refused);
        EXPECT_TRUE (refused.error().contains (q.what)) << refused.error();
        EXPECT_GE ((int) refused["retry_after"], 1);

        // The user's own quota goes with them to another address; another user there has theirs.
        EXPECT_EQ (q.send (a, "127.0.0.2").status, 429);
        EXPECT_EQ (q.send (b, "127.0.0.3").status, 200);
    }

    // A session report without a token counts for its address.
    EXPECT_EQ (service.post ("usage/start_session/", { { "product_name", Catalogue::product } }).status, 429);
}

TEST (ServiceQuotas, ASessionReportFloodFromOneAddressStopsAtItsQuotaAndBarelyGrowsTheStore)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    auto storeBytes = [&]
    {
        juce::int64 bytes = 0;

        for (auto* name : { "store.db", "store.db-wal" })
            bytes += service.getDataFolder().getChildFile (name).getSize();

        return bytes;
    };

    service.stop();
    auto before = storeBytes();
    ASSERT_TRUE (service.start());

    // 16 keep-alive clients send reports of 200-character fields as fast as they are answered.
    std::mutex lock;
    std::map<int, int> answers;
    std::vector<std::thread> flood;
    const auto field = std::string (200, 'x');

    for (int c = 0; c < 16; ++c)
    {
        flood.emplace_back ([&]
        {
            httplib::Client client ("127.0.0.1", service.getPort());
            client.set_keep_alive (true);
            client.set_read_timeout (30);
            httplib::Params params { { "user_email", field }, { "product_name", field }, { "version", field }, { "OS", field }, { "region", field } };

            for (int i = 0; i < 150; ++i)
            {
                auto reply = client.Post ("/usage/start_session/", params);
                std::lock_guard<std::mutex> l (lock);
                ++answers[reply ? reply->status : 0];
            }
        });
    }

    for (auto& t : flood)
        t.join();

    service.stop();
    auto grown = storeBytes() - before;

    EXPECT_EQ (answers[200], 200) << "the quota of session reports a day";
    EXPECT_EQ (answers[429], 16 * 150 - 200);
    EXPECT_LT (grown, 1000000) << "bytes the store grew by";
    std::printf ("session flood: %d stored, %d refused, store grew by %lld bytes\n", answers[200], answers[429], (long long) grown);
}

TEST (ServiceQuotas, ReportsAndUploadsHaveQuotasPerAddressAndPerUser)
{
    ContentService service (withLimits ({ "--crash-reports", "3/3600", "--error-mails", "3/3600", "--uploads", "3/3600",
                                          "--upload-bytes", "2000000/3600" }));
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    auto crashReport = [&] (const char* from, const juce::String& token = {})
    {
        return service.upload ("crashlogs/report_crash/", { { "product_name", "API" } },
                               { { "crash_file", "crashLog", "text/plain", std::string (100000, 'c') } }, token, from);
    };

    auto errorMail = [&] (const char* from, const juce::String& token = {})
    {
        return service.post ("send_error_email/", { { "subject", "ERROR" }, { "message", "connection error" } }, token, from);
    };

    auto uploadClip = [&] (const ContentService::User& user, const char* from, double seconds = 0.1)
    {
        return service.upload ("clip/upload_audio/", { { "title", "quota" } },
                               { { "audio_file", "q.wav", "audio/wav", ContentService::makeWav (seconds) } }, user.token, from);
    };

    auto a = service.registerUser ("A"), b = service.registerUser ("B"), c = service.registerUser ("C");

    struct Case
    {
        const char* what;
        std::function<Reply (const char* from)> send;
        const char* word;       // in the error of a refusal
    };

    const Case perAddress[] {
        { "crash reports", [&] (const char* from) { return crashReport (from); }, "crash reports" },
        { "error e-mails", [&] (const char* from) { return errorMail (from); }, "error e-mails" },
        { "uploads", [&] (const char* from) { return uploadClip (std::string (from) == "127.0.0.1" ? a : b, from); }, "uploads" },
    };

    for (auto& q : perAddress)
    {
        SCOPED_TRACE (q.what);
        auto filesBefore = service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true).size();

        for (int i = 0; i < 3; ++i)
            ASSERT_EQ (q.send ("127.0.0.1").status, 200) << i;

        auto refused = q.send ("127.0.0.1");
        EXPECT_EQ (refused.status, 429) << describe (refused);
        EXPECT_TRUE (refused.error().contains (q.word)) << refused.error();
        EXPECT_GE ((int) refused["retry_after"], 1);
        EXPECT_EQ (service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true).size(),
                   filesBefore + (juce::String (q.what) == "error e-mails" ? 0 : 3));

        // Another address has its own quota.
        EXPECT_EQ (q.send ("127.0.0.2").status, 200);
    }

    // Per user: user A used three uploads (from 127.0.0.1); from a fresh address it is still refused.
    EXPECT_EQ (uploadClip (a, "127.0.0.20").status, 429);
    EXPECT_EQ (uploadClip (b, "127.0.0.21").status, 200);

    // Reports with a token count for the user too, wherever they come from.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (crashReport (("127.0.0." + juce::String (30 + i)).toRawUTF8(), c.token).status, 200);

    EXPECT_EQ (crashReport ("127.0.0.40", c.token).status, 429);

    // Bytes: 2 MB in the hour; a larger declared body is refused before it is read.
    EXPECT_EQ (uploadClip (c, "127.0.0.50", 15.0).status, 200);     // 1.3 MB
    auto tooMuch = uploadClip (c, "127.0.0.51", 10.0);               // 0.9 MB more
    EXPECT_EQ (tooMuch.status, 429) << describe (tooMuch);
    EXPECT_TRUE (tooMuch.error().contains ("MB"));
}

TEST (ServiceQuotas, UploadsAndReportsLeaveTheDiskRoom)
{
    // The user signs up while the disk has room (signing up writes too).
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    service.stop();
    service.setLimits ({ "--min-free-disk", "9000000000000000000" });
    ASSERT_TRUE (service.start()) << service.getLog();

    auto crash = service.upload ("crashlogs/report_crash/", {}, { { "crash_file", "crashLog", "text/plain", "a crash" } });
    EXPECT_EQ (crash.status, 507) << describe (crash);
    auto clip = service.upload ("clip/upload_audio/", {}, { { "audio_file", "a.wav", "audio/wav", ContentService::makeWav() } }, user.token);
    EXPECT_EQ (clip.status, 507);
    EXPECT_TRUE (clip.error().isNotEmpty());
}

TEST (ServiceQuotas, EveryEndpointThatWritesLeavesTheDiskRoom)
{
    ContentService service (withLimits());
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    auto preset = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                                  { { "preset_file", "p.fx", "text/xml", ContentService::makePresetFile ("Kept") } }, user.token);
    ASSERT_EQ (preset.status, 200);
    auto presetId = juce::String ((int) preset["preset"]["id"]);

    // The small writes of accounts, and what each answers when it is done.
    struct Case { const char* what; std::function<int()> send; int smallWriteDone; };

    const Case cases[] {
        { "a session report", [&] { return service.post ("usage/start_session/", { { "product_name", Catalogue::product } }).status; }, 0 },
        { "an error e-mail", [&] { return service.post ("send_error_email/", { { "subject", "ERROR" } }).status; }, 0 },
        { "a crash report", [&] { return service.upload ("crashlogs/report_crash/", {}, { { "crash_file", "log", "text/plain", "a crash" } }).status; }, 0 },
        { "a clip", [&] { return service.upload ("clip/upload_audio/", {}, { { "audio_file", "a.wav", "audio/wav", ContentService::makeWav() } }, user.token).status; }, 0 },
        { "a preset", [&] { return service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                                                   { { "preset_file", "n.fx", "text/xml", ContentService::makePresetFile ("New") } }, user.token).status; }, 0 },
        { "a picture", [&] { return service.upload ("registration/upload_profile_image/", {}, { { "profile_image", "me.png", "image/png", ContentService::makePng() } },
                                                    user.token).status; }, 0 },
        { "a sign-up", [&] { return service.post ("customer/register/", { { "email", "new@example.com" }, { "password", "a long password" } }).status; }, 200 },
        { "a sign-in", [&] { return service.post ("customer/login/", { { "email", user.email }, { "password", user.password } }).status; }, 200 },
        { "a sign-in on the page", [&]
          {
              auto page = service.submitSignInPage ("http://127.0.0.1:9/cb", { { "email", user.email }, { "password", user.password } });
              return page ? page->status : 0;
          }, 302 },
        { "a purchase", [&] { return service.post ("clip/purchase/", { { "clip_id", "2" } }, user.token).status; }, 200 },
        { "a change of the account", [&] { return service.post ("registration/set_user_info/", { { "headline", "New" } }, user.token).status; }, 200 },
        { "a change of a preset", [&] { return service.post ("presets/update/", { { "id", presetId }, { "tags", "new" } }, user.token).status; }, 200 },
    };

    // Below both floors: the files' and reports', and the lower one of the small writes.
    service.stop();
    service.setLimits ({ "--min-free-disk", "9000000000000000000", "--min-free-disk-small", "9000000000000000000" });
    ASSERT_TRUE (service.start()) << service.getLog();

    for (auto& c : cases)
        EXPECT_EQ (c.send(), 507) << c.what;

    // Nothing was bought or changed.
    auto info = service.post ("customer/get_info/", {}, user.token);
    EXPECT_EQ ((int) info["balance"], user.balance);
    EXPECT_EQ (info["headline"].toString(), "");

    // Below the floor of files and reports only: signing in, buying and changing go on.
    service.stop();
    service.setLimits ({ "--min-free-disk", "9000000000000000000", "--min-free-disk-small", "0" });
    ASSERT_TRUE (service.start()) << service.getLog();

    for (auto& c : cases)
        EXPECT_EQ (c.send(), c.smallWriteDone != 0 ? c.smallWriteDone : 507) << c.what;
}

TEST (ServiceQuotas, BigWritesOfAllAddressesTogetherHaveATotal)
{
    // Every address and user keeps within its own quotas; together they reach the totals.
    auto limits = ContentService::relaxedLimits();
    limits.addArray ({ "--total-upload-bytes", "2500000/3600", "--total-crash-report-bytes", "250000/3600",
                       "--total-error-mail-bytes", "7000/3600" });
    ContentService::Options options;
    options.limits = limits;
    ContentService service (options);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    std::vector<ContentService::User> users;

    for (int i = 0; i < 3; ++i)
        users.push_back (service.registerUser ("Uploader " + juce::String (i)));

    struct Case
    {
        const char* what;
        std::function<Reply (int i, const char* from)> send;
        bool keepsAFile;
    };

    const Case cases[] {
        { "uploads of 0.9 MB", [&] (int i, const char* from)
          { return service.upload ("clip/upload_audio/", { { "title", "Total " + juce::String (i) } },
                                   { { "audio_file", "t.wav", "audio/wav", ContentService::makeWav (10.0) } }, users[(size_t) i].token, from); }, true },
        { "crash logs of 100 kB", [&] (int, const char* from)
          { return service.upload ("crashlogs/report_crash/", {}, { { "crash_file", "crashLog", "text/plain", std::string (100000, 'c') } }, {}, from); }, true },
        { "error e-mails of 3 kB", [&] (int, const char* from)
          { return service.post ("send_error_email/", { { "subject", "ERROR" }, { "message", juce::String::repeatedString ("m", 3000) } }, {}, from); }, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto files = service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true).size();

        // Two fit in the total, from two addresses; the third, from a third address, does not.
        EXPECT_EQ (c.send (0, "127.0.0.11").status, 200);
        EXPECT_EQ (c.send (1, "127.0.0.12").status, 200);
        auto refused = c.send (2, "127.0.0.13");
        EXPECT_EQ (refused.status, 503) << describe (refused);
        EXPECT_TRUE (refused.error().contains ("from everyone")) << refused.error();
        EXPECT_GE ((int) refused["retry_after"], 1);
        EXPECT_EQ (service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true).size(),
                   files + (c.keepsAFile ? 2 : 0));
    }

    // The small writes of accounts have no total.
    EXPECT_EQ (service.post ("registration/set_user_info/", { { "headline", "Still here" } }, users[2].token).status, 200);
    EXPECT_EQ (service.signIn (users[2].email, users[2].password).length(), 64);
}

namespace
{
    juce::int64 freeBytesOf (const juce::File& folder)
    {
        struct statvfs disk {};
        return statvfs (folder.getFullPathName().toRawUTF8(), &disk) == 0 ? (juce::int64) disk.f_bavail * (juce::int64) disk.f_frsize : -1;
    }
}

TEST (ServiceDiskRoom, UploadsAdmittedTogetherCannotPassTheFloorTogether)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();

    // Each upload declares 190 MB; the floor leaves room for two. Nothing is sent beyond the
    // headers: an admitted upload hears "100 Continue", a refused one 507.
    constexpr juce::int64 declared = 190000000, room = 500000000, drift = 60000000;

    auto ask = [&] (RawConnection& connection)
    {
        if (! connection.send ("POST /clip/upload_audio/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + user.token.toStdString()
                               + "\r\nContent-Type: multipart/form-data; boundary=held-upload\r\nContent-Length: " + std::to_string (declared)
                               + "\r\nExpect: 100-continue\r\n\r\n"))
            return 0;

        return statusOf (connection.receiveAnswer (10000));
    };

    // The real disk's free space moves as other programs write: a round that saw it move by
    // more than the room's slack is tried again.
    for (int round = 0; round < 4; ++round)
    {
        service.stop();
        auto before = freeBytesOf (service.getDataFolder());
        ASSERT_GT (before, room);
        auto limits = ContentService::relaxedLimits();
        limits.addArray ({ "--min-free-disk", juce::String (before - room), "--min-free-disk-small", "0", "--idle-timeout", "60" });
        service.setLimits (limits);
        ASSERT_TRUE (service.start()) << service.getLog();

        auto first = std::make_unique<RawConnection> (service.getPort());
        RawConnection second (service.getPort()), third (service.getPort());
        auto firstStatus = ask (*first), secondStatus = ask (second), thirdStatus = ask (third);

        // Once the first ends (here: its client leaves), its room is free again.
        first.reset();
        int laterStatus = 0;
        auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (laterStatus != 100 && juce::Time::getMillisecondCounter() < deadline)
        {
            RawConnection later (service.getPort());
            laterStatus = ask (later);
        }

        if (std::abs (freeBytesOf (service.getDataFolder()) - before) > drift)
            continue;

        EXPECT_EQ (firstStatus, 100);
        EXPECT_EQ (secondStatus, 100);
        EXPECT_EQ (thirdStatus, 507);
        EXPECT_EQ (laterStatus, 100);

        // Small writes go on meanwhile.
        EXPECT_EQ (service.post ("registration/set_user_info/", { { "headline", "Waiting" } }, user.token).status, 200);
        return;
    }

    FAIL() << "the disk's free space moved by more than " << drift << " bytes in every round";
}

//==============================================================================
// What the service serves of users' files, and its sign-in page.

TEST (ServiceServedContent, UsersFilesAreServedSoThatNoBrowserRunsThem)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();

    // A preset holding an XHTML script, and a file that starts as a WAV and goes on as HTML.
    auto preset = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product } },
                                  { { "preset_file", "x.fx", "text/xml", presetWithScript ("Scripted") } }, user.token);
    ASSERT_EQ (preset.status, 200) << describe (preset);
    auto wav = ContentService::makeWav (0.05) + "<html><script>alert(document.cookie)</script></html>";
    auto clip = service.upload ("clip/upload_audio/", {}, { { "audio_file", "x.wav", "audio/wav", wav } }, user.token);
    ASSERT_EQ (clip.status, 200) << describe (clip);
    auto picture = service.upload ("registration/upload_profile_image/", {}, { { "profile_image", "me.png", "image/png", ContentService::makePng() } }, user.token);
    ASSERT_EQ (picture.status, 200);

    auto pathOf = [&] (const juce::var& link) { return link.toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false); };

    struct Case { const char* what; juce::String path; ContentService::Fields fields; const char* type; bool attachment; };

    const Case cases[] {
        { "the preset's file", pathOf (preset["preset"]["download_link"]), {}, "application/octet-stream", true },
        { "the preset's download", "presets/download_preset/", { { "preset_name", "Scripted" }, { "product_name", Catalogue::product } },
          "application/octet-stream", true },
        { "the clip", pathOf (clip["download_link"]), {}, "audio/wav", true },
        { "the picture", pathOf (picture["profile_image"]), {}, "image/png", false },
    };

    httplib::Client client ("127.0.0.1", service.getPort());

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        httplib::Params params;

        for (auto& f : c.fields)
            params.emplace (f.first.toStdString(), f.second.toStdString());

        auto reply = client.Get ("/" + c.path.toStdString(), params, httplib::Headers { { "Authorization", "Bearer " + user.token.toStdString() } });
        ASSERT_TRUE (reply);
        ASSERT_EQ (reply->status, 200);
        EXPECT_EQ (headerOf (reply, "Content-Type"), c.type);
        EXPECT_EQ (headerOf (reply, "X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE (headerOf (reply, "Content-Security-Policy").contains ("sandbox"));
        EXPECT_TRUE (headerOf (reply, "Content-Security-Policy").contains ("default-src 'none'"));
        EXPECT_EQ (headerOf (reply, "Content-Disposition").startsWith ("attachment"), c.attachment) << headerOf (reply, "Content-Disposition");
    }

    // The bytes are what was uploaded, unchanged.
    auto download = service.get (pathOf (preset["preset"]["download_link"]), {}, user.token);
    EXPECT_EQ (download.bytes, presetWithScript ("Scripted"));
}

TEST (ServiceServedContent, APrivatePresetsFileGoesToItsAuthorOnly)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto author = service.registerUser ("Author"), other = service.registerUser ("Other");

    auto uploaded = service.upload ("presets/upload_preset/", { { "product_name", Catalogue::product }, { "shared", "0" } },
                                    { { "preset_file", "p.fx", "text/xml", ContentService::makePresetFile ("Private One") } }, author.token);
    ASSERT_EQ (uploaded.status, 200) << describe (uploaded);
    ASSERT_FALSE ((bool) uploaded["preset"]["shared"]);
    auto link = uploaded["preset"]["download_link"].toString().fromFirstOccurrenceOf (service.getBaseAddress(), false, false);
    ASSERT_TRUE (link.startsWith ("media/"));

    struct Case { const char* who; juce::String token; int status; };
    const Case cases[] { { "nobody", {}, 401 }, { "another user", other.token, 404 }, { "the author", author.token, 200 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.who);
        auto reply = service.get (link, {}, c.token);
        EXPECT_EQ (reply.status, c.status);

        if (c.status == 200)
            EXPECT_EQ (reply.bytes, ContentService::makePresetFile ("Private One"));
        else
            EXPECT_TRUE (reply.error().isNotEmpty());
    }

    // Shared, it goes to anyone.
    auto id = juce::String ((int) uploaded["preset"]["id"]);
    ASSERT_EQ (service.post ("presets/update/", { { "id", id }, { "shared", "1" } }, author.token).status, 200);
    EXPECT_EQ (service.get (link).status, 200);
}

TEST (ServiceSignInPage, ItsFormsCountOnlyFromThePageItselfAndItIsNeverFramed)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    auto user = service.registerUser();
    const std::string redirect = "http://127.0.0.1:9/cb";

    httplib::Client browser ("127.0.0.1", service.getPort());
    auto page = browser.Get ("/signin/", httplib::Params { { "redirect_uri", redirect } }, httplib::Headers());
    ASSERT_TRUE (page);
    ASSERT_EQ (page->status, 200);
    EXPECT_EQ (headerOf (page, "X-Frame-Options"), "DENY");
    EXPECT_TRUE (headerOf (page, "Content-Security-Policy").contains ("frame-ancestors 'none'"));
    EXPECT_EQ (headerOf (page, "X-Content-Type-Options"), "nosniff");

    auto html = juce::String (page->body);
    auto token = html.fromFirstOccurrenceOf ("name=\"form_token\" value=\"", false, false).upToFirstOccurrenceOf ("\"", false, false).toStdString();
    auto cookie = headerOf (page, "Set-Cookie");
    EXPECT_TRUE (cookie.contains ("HttpOnly"));
    EXPECT_TRUE (cookie.contains ("SameSite=Strict"));
    auto cookiePair = cookie.upToFirstOccurrenceOf (";", false, false).toStdString();
    ASSERT_FALSE (token.empty());

    // Another browser's page: its own cookie and token.
    auto otherPage = browser.Get ("/signin/", httplib::Params { { "redirect_uri", redirect } }, httplib::Headers());
    ASSERT_TRUE (otherPage);
    auto otherCookie = headerOf (otherPage, "Set-Cookie").upToFirstOccurrenceOf (";", false, false).toStdString();
    ASSERT_NE (otherCookie, cookiePair);

    struct Case { const char* what; std::string token, cookie; int status; };
    const Case cases[] {
        { "a form from another site (no token, no cookie)", {}, {}, 403 },
        { "the token without the page's cookie", token, {}, 403 },
        { "the cookie without the token", {}, cookiePair, 403 },
        { "another browser's cookie", token, otherCookie, 403 },
        { "a forged token", "9999999999.0123", cookiePair, 403 },
        { "the page's own form", token, cookiePair, 302 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        httplib::Params form { { "redirect_uri", redirect }, { "email", user.email.toStdString() }, { "password", user.password.toStdString() } };

        if (! c.token.empty())
            form.emplace ("form_token", c.token);

        httplib::Headers headers;

        if (! c.cookie.empty())
            headers.emplace ("Cookie", c.cookie);

        auto answer = browser.Post ("/signin/", headers, form);
        ASSERT_TRUE (answer);
        EXPECT_EQ (answer->status, c.status);
        EXPECT_EQ (answer->has_header ("Location"), c.status == 302);

        // A refused form comes back as a fresh page to sign in with.
        if (c.status == 403)
        {
            EXPECT_TRUE (juce::String (answer->body).contains ("name=\"form_token\""));
            EXPECT_EQ (headerOf (answer, "X-Frame-Options"), "DENY");
        }
    }

    // Redirect addresses with a port no program can listen on are refused.
    for (auto* bad : { "http://127.0.0.1:99999/cb", "http://localhost:0/", "http://[::1]:65536/x" })
        EXPECT_EQ (service.get ("signin/", { { "redirect_uri", bad } }).status, 400) << bad;
}

TEST (ServiceRequests, OtherMethodsOnKnownAddressesAnswer405)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    httplib::Client client ("127.0.0.1", service.getPort());

    for (auto* path : { "/customer/login/", "/audioclip/search_audio", "/signin/", "/products/", "/products/Anything", "/" })
    {
        SCOPED_TRACE (path);
        auto put = client.Put (path, "x=1", "application/x-www-form-urlencoded");
        auto remove = client.Delete (path);
        ASSERT_TRUE (put && remove);
        EXPECT_EQ (put->status, 405);
        EXPECT_EQ (remove->status, 405);
        EXPECT_TRUE (put->has_header ("Allow"));
        EXPECT_TRUE (juce::String (put->body).contains ("error_message"));
    }

    EXPECT_EQ (client.Delete ("/no/such/address/")->status, 404);
}

TEST (ServiceRequests, AHeadThatCouldBeReadTwoWaysIsRefusedAndItsConnectionClosed)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    // Each request is followed on its connection by another that a proxy reading the first one
    // otherwise would pass on: it is never answered.
    const std::string form = "POST /audioclip/search_audio/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    const std::string chunks = "b\r\nsearch=kick\r\n0\r\n\r\n";
    const std::string next = "GET /customer/get_info/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string nul (1, '\0');

    struct Case { const char* what; std::string request; int status; };

    const Case cases[] {
        { "two different lengths", form + "Content-Length: 11\r\nContent-Length: 40\r\n\r\nsearch=kick" + next, 400 },
        { "a length and chunks", form + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + next, 400 },
        { "chunks and a length", form + "Transfer-Encoding: chunked\r\nContent-Length: 55\r\n\r\n" + chunks + next, 400 },
        { "another coding before chunks", form + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks + next, 501 },
        { "chunks not last", form + "Transfer-Encoding: chunked, gzip\r\n\r\n" + chunks + next, 400 },
        { "chunks twice", form + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + next, 400 },
        { "chunks in HTTP/1.0", "POST /audioclip/search_audio/ HTTP/1.0\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + next, 400 },
        { "a NUL in a header value", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a" + nul + "b\r\n\r\n" + next, 400 },
        { "a NUL at a header value's end", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: ab" + nul + "\r\nX-Other: c\r\n\r\n" + next, 400 },
        { "a NUL at the last header value's end", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: ab" + nul + "\r\n\r\n" + next, 400 },
        { "a CR in a header value", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\rb\r\n\r\n" + next, 400 },
        { "a header folded over lines", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\r\n b\r\n\r\n" + next, 400 },
        { "a NUL in the address", "GET /a" + nul + "b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + next, 400 },
        { "the same length twice", form + "Content-Length: 11\r\nContent-Length: 11\r\n\r\nsearch=kick", 200 },
        { "chunks in capitals", form + "Transfer-Encoding: Chunked\r\n\r\n" + chunks, 200 },
        { "a tab in a header value", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\tb \r\n\r\n", 200 },
        { "lines ended by LF alone", "GET / HTTP/1.1\nHost: 127.0.0.1\nX-Note: a\nX-Empty:\n\n", 200 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RawConnection connection (service.getPort());
        ASSERT_TRUE (connection.send (c.request));
        bool closed = false;
        auto answer = c.status == 200 ? connection.receiveAnswer (10000) : connection.receive (10000, &closed);
        EXPECT_EQ (statusOf (answer), c.status) << answer.substr (0, 300);

        if (c.status != 200)
        {
            EXPECT_NE (answer.find ("error_message"), std::string::npos);
            EXPECT_TRUE (closed);
            EXPECT_EQ (answer.find ("HTTP/1.1", 8), std::string::npos) << "the request that followed was answered: " << answer;
        }
    }
}

TEST (ServiceRequests, AnAddressTooLongOrWithTooManyFieldsAnswers414)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    auto query = [] (int fields, const std::string& name)
    {
        std::string text = "search=kick";

        for (int i = 1; i < fields; ++i)
            text += "&" + name + std::to_string (i) + "=v";

        return text;
    };

    struct Case { const char* what; std::string target; int status; };

    const Case cases[] {
        { "500 fields in 3.4 KB", "/audioclip/search_audio/?" + query (500, "f"), 414 },
        { "101 fields", "/audioclip/search_audio/?" + query (101, "f"), 414 },
        { "500 one-letter fields in 1 KB", "/audioclip/search_audio/?a" + juce::String::repeatedString ("&a", 499).toStdString(), 414 },
        { "8193 bytes", "/audioclip/search_audio/?search=kick&pad=" + std::string (8193 - 41, 'p'), 414 },
        { "100 fields", "/audioclip/search_audio/?" + query (100, "f"), 200 },
        { "8192 bytes", "/audioclip/search_audio/?search=kick&pad=" + std::string (8192 - 41, 'p'), 200 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RawConnection connection (service.getPort());
        ASSERT_TRUE (connection.send ("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        auto answer = connection.receiveAnswer (10000);
        EXPECT_EQ (statusOf (answer), c.status) << answer.substr (0, 300);
        EXPECT_NE (answer.find (c.status == 200 ? "\"clips\"" : "error_message"), std::string::npos);
    }
}
