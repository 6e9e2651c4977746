/*
 * Launches the service as a child process, waits until it answers over HTTP, and turns its
 * catalogue into lists of requests that can be replayed against it. Service::start() has to
 * succeed first, because registerUsers() and makeWorkload() talk to the port it discovers; stop()
 * then ends and reaps the child. Phase stands apart from this: it holds raw latency samples and
 * works out its figures afresh whenever they are asked for. CPU and memory readings come from
 * /proc, so they need Linux and a child that is still running.
 */
#pragma once

// What ServiceBench's modes share: the service under test, the workload taken from its seeded
// catalogue, latency figures and clients bound to a local address of the benchmark's choosing.

#include <juce_core/juce_core.h>

#include "tests/ContentService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace servicebench
{
    using testhelpers::bindClient;
    using testhelpers::connectFrom;
    using Clock = std::chrono::steady_clock;
    using Json = nlohmann::json;

    // The first match wins, and a name in last place has no value after it, so it yields the
    // fallback. Values are raised to at least 1: "0", "-5" and text that is not a number all give
    // 1. The fallback itself is not clamped.
    inline int optionValue (int argc, char** argv, const char* name, int fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::string (argv[i]) == name)
                return std::max (1, std::atoi (argv[i + 1]));

        return fallback;
    }

    inline std::string optionText (int argc, char** argv, const char* name, const std::string& fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::string (argv[i]) == name)
                return argv[i + 1];

        return fallback;
    }

    // Unlike the option readers this looks at the last argument too, since a flag needs no value
    // after it.
    inline bool hasFlag (int argc, char** argv, const char* name)
    {
        for (int i = 1; i < argc; ++i)
            if (std::string (argv[i]) == name)
                return true;

        return false;
    }

    // Blocks until the command ends. Returns its exit code, or -1 if it could not be started or
    // waited for, or if a signal ended it.
    inline int run (const std::vector<std::string>& args, const std::string& log)
    {
        auto pid = testhelpers::spawnLogged (args, log);
        int status = 0;

        if (pid <= 0 || waitpid (pid, &status, 0) != pid)
            return -1;

        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    inline double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }
    inline double millis (Clock::duration d)  { return std::chrono::duration<double, std::milli> (d).count(); }

    //==============================================================================
    struct Sample { double ms; bool error; };

    struct Phase
    {
        // Printed left-aligned in ten columns; a longer name is not cut and pushes the rest of its
        // row to the right.
        std::string name;
        std::vector<Sample> samples;
        // Length of the phase, which print() divides the sample count by. Inside Phase this name
        // hides the free function seconds().
        double seconds = 0;
        double serviceCpu = 0;      // seconds of the service's CPU time during the phase

        // Latency at quantile q from 0 to 1, by index into a sorted copy, without interpolation.
        // With 4 samples, 0.5 gives index 2, the third smallest; with 50, 0.99 gives 49.5, cut to
        // index 49, the largest. Failed requests count as well.
        double at (double q) const
        {
            std::vector<double> ms;

            for (auto& s : samples)
                ms.push_back (s.ms);

            std::sort (ms.begin(), ms.end());
            // The clamp keeps q = 1 inside the vector. The empty case must be tested first, as
            // size() - 1 would wrap round.
            return ms.empty() ? 0.0 : ms[std::min (ms.size() - 1, (size_t) (q * (double) ms.size()))];
        }

        double max() const
        {
            double m = 0;

            for (auto& s : samples)
                m = std::max (m, s.ms);

            return m;
        }

        double p99() const { return at (0.99); }

        size_t errors() const
        {
            return (size_t) std::count_if (samples.begin(), samples.end(), [] (const Sample& s) { return s.error; });
        }

        // One table row: name, requests, requests per second, median, 99th percentile and maximum
        // in milliseconds, errors, then service CPU in microseconds per request. For example, 2 s
        // of CPU over 10000 samples prints 200. Zero time or no samples print 0 instead of
        // dividing by zero.
        void print() const
        {
            std::printf ("%-10s %9zu %10.0f %8.2f %8.2f %8.2f %7zu %8.0f\n", name.c_str(), samples.size(),
                         seconds > 0 ? (double) samples.size() / seconds : 0.0, at (0.5), at (0.99), max(), errors(),
                         samples.empty() ? 0.0 : serviceCpu * 1e6 / (double) samples.size());
        }
    };

    struct User { std::string email, token; int id = 0; };

    // A purchasable thing. The id's field name travels with it because it differs by route:
    // preset_id, clip_id or pack_id.
    struct Item { std::string path, idField; int id = 0; };

    /** What the clients ask for, taken from the seeded catalogue. */
    struct Workload
    {
        std::vector<std::pair<std::string, httplib::Params>> searches;
        std::vector<httplib::Params> presetDownloads;
        std::vector<std::string> previews;
        std::vector<Item> purchases;
    };

    // Params is a multimap, so a repeated name is kept and entries end up ordered by name, not as
    // listed.
    inline httplib::Params params (std::initializer_list<std::pair<std::string, std::string>> list)
    {
        return httplib::Params (list.begin(), list.end());
    }

    inline std::string pathOf (const std::string& link, int port)
    {
        auto base = "http://127.0.0.1:" + std::to_string (port);
        return link.compare (0, base.size(), base) == 0 ? link.substr (base.size()) : link;
    }

    //==============================================================================
    /** The limit options that let one address make the benchmark's accounts and requests. */
    inline std::vector<std::string> relaxedLimits()
    {
        std::vector<std::string> args;

        // Converted to std::string so that the list can be handed to start() as its extra
        // arguments.
        for (auto& a : testhelpers::ContentService::relaxedLimits())
            args.push_back (a.toStdString());

        return args;
    }

    /** The service under test, on a free port of the seeded data folder. */
    struct Service
    {
        std::string program, data, log, portFile;
        pid_t pid = -1;
        int port = 0;

        // Returns true once the service answers. After a false return pid may still name a running
        // child, so stop() is needed then too.
        bool start (std::vector<std::string> extra)
        {
            // A file left by an earlier run would otherwise be read below as the new port.
            std::remove (portFile.c_str());
            std::vector<std::string> args { program, "serve", "--port", "0", "--port-file", portFile, "--data", data, "--exit-with-parent" };
            args.insert (args.end(), extra.begin(), extra.end());
            pid = testhelpers::spawnLogged (args, log);
            port = 0;

            // Polls for up to about 10 seconds. A missing or empty file reads as 0, which keeps
            // the loop going.
            for (int i = 0; i < 500 && port <= 0 && pid > 0; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                port = juce::File (portFile).loadFileAsString().trim().getIntValue();
            }

            if (pid <= 0 || port <= 0)
                return false;

            httplib::Client client ("127.0.0.1", port);

            for (int i = 0; i < 200; ++i)
            {
                // Any HTTP response counts as ready, whatever its status; only a failed connection
                // or exchange is tried again.
                if (client.Get ("/"))
                    return true;

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            return false;
        }

        void stop()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                // Waiting reaps the child, so no zombie is left and the process is really gone
                // when stop() returns.
                waitpid (pid, nullptr, 0);
            }

            // Makes a second stop() do nothing, rather than signal a process number the system may
            // have reused.
            pid = -1;
        }

        /** The CPU time the service has used so far (user and system), in seconds. */
        double cpuSeconds() const
        {
            std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
            std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            // The process name is in parentheses and may itself contain spaces or parentheses, so
            // splitting starts after the last ")". The space that follows gives an empty token 0,
            // which puts the state at 1, user time at 12 and system time at 13, both in clock
            // ticks.
            auto fields = juce::StringArray::fromTokens (juce::String (text).fromLastOccurrenceOf (")", false, false), " ", {});
            return fields.size() > 13 ? (fields[12].getDoubleValue() + fields[13].getDoubleValue()) / (double) sysconf (_SC_CLK_TCK) : 0.0;
        }

        /** A memory figure of /proc/<pid>/status ("VmRSS", "VmHWM") in MB. */
        double memory (const std::string& key) const
        {
            std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
            std::string line;

            // Comparing the colon too keeps a key from matching a longer name that begins with it.
            // The file gives kB, so "VmRSS: 20480 kB" returns 20. An absent key or process returns
            // 0.
            while (std::getline (in, line))
                if (line.compare (0, key.size() + 1, key + ":") == 0)
                    return std::atof (line.c_str() + key.size() + 1) / 1024.0;

            return 0;
        }
    };

    inline std::vector<User> registerUsers (int port, const std::string& prefix, int count)
    {
        httplib::Client setup ("127.0.0.1", port);
        setup.set_read_timeout (60);
        std::vector<User> users ((size_t) count);

        for (int i = 0; i < count; ++i)
        {
            users[(size_t) i].email = prefix + std::to_string (i) + "@example.com";
            auto reply = setup.Post ("/customer/register/", params ({ { "email", users[(size_t) i].email }, { "password", "bench password" }, { "user_name", "Bench" } }));
            // Parsing without exceptions turns malformed text into a discarded value, which fails
            // the object test below just as a missing reply does.
            auto body = reply ? Json::parse (reply->body, nullptr, false) : Json();

            if (! body.is_object() || ! body.contains ("token"))
                return {};

            users[(size_t) i].token = body["token"];
            users[(size_t) i].id = body["id"];
        }

        return users;
    }

    // The searches are a fixed list of 32 requests; downloads, previews and purchases depend on
    // what the running service returns for its catalogue.
    inline Workload makeWorkload (int port)
    {
        Workload work;
        httplib::Client setup ("127.0.0.1", port);
        setup.set_read_timeout (60);

        for (auto* text : { "", "kick", "snare", "hat", "tom", "crash", "ride", "clap", "rim", "cymbal" })
        {
            work.searches.push_back ({ "/audioclip/search_audio/", params ({ { "search", text }, { "page", "1" } }) });
            work.searches.push_back ({ "/clip/search_packs/", params ({ { "search", text }, { "searchPlatform", "Groove Lathe" }, { "page", "1" } }) });
        }

        for (auto* text : { "", "swap", "warm", "kit", "bright" })
        {
            work.searches.push_back ({ "/presets/get_presets/", params ({ { "product_name", "Groove Lathe" }, { "search", text }, { "page", "1" } }) });
            work.searches.push_back ({ "/presets/search_packs/", params ({ { "product_name", "Groove Lathe" }, { "search", text }, { "page", "1" } }) });
        }

        // Two cases the loops leave out: a later page of the unfiltered list, and a search within
        // one pack.
        work.searches.push_back ({ "/audioclip/search_audio/", params ({ { "search", "" }, { "page", "3" } }) });
        work.searches.push_back ({ "/audioclip/search_audio/", params ({ { "pack", "2" }, { "search", "" }, { "page", "1" } }) });

        auto presets = Json::parse (setup.Post ("/presets/get_presets/", params ({ { "product_name", "Groove Lathe" }, { "per_page", "100" } }))->body, nullptr, false);
        auto clips = Json::parse (setup.Post ("/audioclip/search_audio/", params ({ { "search", "" }, { "per_page", "100" } }))->body, nullptr, false);
        auto packs = Json::parse (setup.Post ("/clip/search_packs/", params ({ { "search", "" }, { "per_page", "100" } }))->body, nullptr, false);

        for (auto& p : presets["presets"])
        {
            // A preset goes into exactly one list: free ones are downloaded, the others bought.
            if (p["price"].get<int>() == 0)
                work.presetDownloads.push_back (params ({ { "preset_name", p["name"] }, { "product_name", "Groove Lathe" } }));
            else
                work.purchases.push_back ({ "/presets/purchase/", "preset_id", p["id"].get<int>() });
        }

        for (auto& c : clips["clips"])
        {
            // Every clip is previewed, and one with a price is also a purchase. The link loses its
            // host because clients already hold the address and request by path.
            work.previews.push_back (pathOf (c["preview_link"], port));

            if (c["price"].get<int>() > 0)
                work.purchases.push_back ({ "/clip/purchase/", "clip_id", c["id"].get<int>() });
        }

        // Free packs add nothing to the workload.
        for (auto& p : packs["packs"])
            if (p["price"].get<int>() > 0)
                work.purchases.push_back ({ "/presets/purchase_pack/", "pack_id", p["id"].get<int>() });

        return work;
    }
}
