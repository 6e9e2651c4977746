// Drives the built web service with concurrent clients and prints what it sustains.
//
// It makes the catalogue service/up seeds (GrooveLatheSeedCatalogue), seeds a fresh data folder,
// starts the service on a free port and runs four phases of the given length, each with every
// client on its own keep-alive connection as its own signed-in user:
//   search    the searches the browser sends (clips, clip packs, presets, preset packs, paged)
//   download  preset files (presets/download_preset/) and previews
//   purchase  purchases of priced clips, presets and packs until the balances run out
//   mixed     all three at once (6 searches : 3 downloads : 1 purchase)
// and prints, per phase, requests per second, p50/p99/max latency and errors (any answer other
// than the expected ones, or none). After the purchases it checks that every balance equals the
// starting balance less the prices of what was bought and that nothing was bought twice.
// Goal on this machine: at least 1000 searches a second at p99 under 50 ms with 32 clients, no
// error, balances exact.
//
// Usage: ServiceBench [--clients 32] [--seconds 10] [--threads 64] [--balance 60]

#include <juce_core/juce_core.h>

#include "tests/ContentService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
    using Clock = std::chrono::steady_clock;
    using Json = nlohmann::json;

    int optionValue (int argc, char** argv, const char* name, int fallback)
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (std::string (argv[i]) == name)
                return std::max (1, std::atoi (argv[i + 1]));

        return fallback;
    }

    int run (const std::vector<std::string>& args, const std::string& log)
    {
        auto pid = testhelpers::spawnLogged (args, log);
        int status = 0;

        if (pid <= 0 || waitpid (pid, &status, 0) != pid)
            return -1;

        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    //==============================================================================
    struct Sample { double ms; bool error; };

    struct Phase
    {
        std::string name;
        std::vector<Sample> samples;
        double seconds = 0;

        void print() const
        {
            std::vector<double> ms;
            size_t errors = 0;

            for (auto& s : samples)
            {
                ms.push_back (s.ms);
                errors += s.error ? 1 : 0;
            }

            std::sort (ms.begin(), ms.end());
            auto at = [&ms] (double q) { return ms.empty() ? 0.0 : ms[std::min (ms.size() - 1, (size_t) (q * (double) ms.size()))]; };

            std::printf ("%-10s %9zu %10.0f %8.2f %8.2f %8.2f %7zu\n", name.c_str(), samples.size(),
                         seconds > 0 ? (double) samples.size() / seconds : 0.0, at (0.5), at (0.99), ms.empty() ? 0.0 : ms.back(), errors);
        }

        double p99() const
        {
            std::vector<double> ms;

            for (auto& s : samples)
                ms.push_back (s.ms);

            std::sort (ms.begin(), ms.end());
            return ms.empty() ? 0.0 : ms[std::min (ms.size() - 1, (size_t) (0.99 * (double) ms.size()))];
        }

        size_t errors() const
        {
            return (size_t) std::count_if (samples.begin(), samples.end(), [] (const Sample& s) { return s.error; });
        }
    };

    struct User { std::string email, token; int id = 0; };

    struct Item { std::string path, idField; int id = 0; };

    /** What the clients ask for, taken from the seeded catalogue. */
    struct Workload
    {
        std::vector<std::pair<std::string, httplib::Params>> searches;
        std::vector<httplib::Params> presetDownloads;
        std::vector<std::string> previews;
        std::vector<Item> purchases;
    };

    httplib::Params params (std::initializer_list<std::pair<std::string, std::string>> list)
    {
        return httplib::Params (list.begin(), list.end());
    }

    std::string pathOf (const std::string& link, int port)
    {
        auto base = "http://127.0.0.1:" + std::to_string (port);
        return link.compare (0, base.size(), base) == 0 ? link.substr (base.size()) : link;
    }
}

//==============================================================================
int main (int argc, char** argv)
{
    const int clients = optionValue (argc, argv, "--clients", 32);
    const int seconds = optionValue (argc, argv, "--seconds", 10);
    const int threads = optionValue (argc, argv, "--threads", 64);
    const int balance = optionValue (argc, argv, "--balance", 60);
    std::signal (SIGPIPE, SIG_IGN);

    auto root = juce::File::createTempFile ("groovelathe-service-bench");
    root.createDirectory();
    auto log = root.getChildFile ("service.log").getFullPathName().toStdString();
    auto data = root.getChildFile ("data").getFullPathName().toStdString();
    auto catalogue = root.getChildFile ("catalogue").getFullPathName().toStdString();
    auto portFile = root.getChildFile ("port");

    std::fprintf (stderr, "making the catalogue and seeding %s ...\n", data.c_str());

    if (run ({ GL_SEED_TOOL_PATH, catalogue }, log) != 0 || run ({ GL_SERVICE_PATH, "seed", "--data", data, "--catalogue", catalogue }, log) != 0)
    {
        std::fprintf (stderr, "seeding failed; see %s\n", log.c_str());
        return 1;
    }

    auto service = testhelpers::spawnLogged ({ GL_SERVICE_PATH, "serve", "--port", "0", "--port-file", portFile.getFullPathName().toStdString(),
                            "--data", data, "--threads", std::to_string (threads), "--starting-balance", std::to_string (balance),
                            "--exit-with-parent" }, log);
    int port = 0;

    for (int i = 0; i < 500 && port <= 0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        port = portFile.loadFileAsString().trim().getIntValue();
    }

    auto stopService = [&]
    {
        kill (service, SIGTERM);
        waitpid (service, nullptr, 0);
    };

    if (service <= 0 || port <= 0)
    {
        std::fprintf (stderr, "the service did not start; see %s\n", log.c_str());
        return 1;
    }

    httplib::Client setup ("127.0.0.1", port);
    setup.set_read_timeout (60);

    for (int i = 0; i < 200 && ! setup.Get ("/"); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // One user per client (argon2id hashing is part of setting up, not of the figures).
    std::vector<User> users ((size_t) clients);

    for (int i = 0; i < clients; ++i)
    {
        users[(size_t) i].email = "bench" + std::to_string (i) + "@example.com";
        auto reply = setup.Post ("/customer/register/", params ({ { "email", users[(size_t) i].email }, { "password", "bench password" }, { "user_name", "Bench" } }));
        auto body = reply ? Json::parse (reply->body, nullptr, false) : Json();

        if (! body.is_object() || ! body.contains ("token"))
        {
            std::fprintf (stderr, "cannot register bench users\n");
            stopService();
            return 1;
        }

        users[(size_t) i].token = body["token"];
        users[(size_t) i].id = body["id"];
    }

    // The workload, from the catalogue as seeded.
    Workload work;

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

    work.searches.push_back ({ "/audioclip/search_audio/", params ({ { "search", "" }, { "page", "3" } }) });
    work.searches.push_back ({ "/audioclip/search_audio/", params ({ { "pack", "2" }, { "search", "" }, { "page", "1" } }) });

    auto presets = Json::parse (setup.Post ("/presets/get_presets/", params ({ { "product_name", "Groove Lathe" }, { "per_page", "100" } }))->body, nullptr, false);
    auto clips = Json::parse (setup.Post ("/audioclip/search_audio/", params ({ { "search", "" }, { "per_page", "100" } }))->body, nullptr, false);
    auto packs = Json::parse (setup.Post ("/clip/search_packs/", params ({ { "search", "" }, { "per_page", "100" } }))->body, nullptr, false);

    for (auto& p : presets["presets"])
    {
        if (p["price"].get<int>() == 0)
            work.presetDownloads.push_back (params ({ { "preset_name", p["name"] }, { "product_name", "Groove Lathe" } }));
        else
            work.purchases.push_back ({ "/presets/purchase/", "preset_id", p["id"].get<int>() });
    }

    for (auto& c : clips["clips"])
    {
        work.previews.push_back (pathOf (c["preview_link"], port));

        if (c["price"].get<int>() > 0)
            work.purchases.push_back ({ "/clip/purchase/", "clip_id", c["id"].get<int>() });
    }

    for (auto& p : packs["packs"])
        if (p["price"].get<int>() > 0)
            work.purchases.push_back ({ "/presets/purchase_pack/", "pack_id", p["id"].get<int>() });

    if (work.presetDownloads.empty() || work.previews.empty() || work.purchases.empty())
    {
        std::fprintf (stderr, "the seeded catalogue lacks free presets, previews or priced items\n");
        stopService();
        return 1;
    }

    //==============================================================================
    enum Kind { search, download, purchase };

    auto runPhase = [&] (const std::string& name, std::vector<int> mix)
    {
        Phase phase;
        phase.name = name;
        std::mutex lock;
        std::atomic<bool> go { false };
        std::vector<std::thread> pool;
        auto end = Clock::time_point();

        for (int c = 0; c < clients; ++c)
        {
            pool.emplace_back ([&, c]
            {
                auto& user = users[(size_t) c];
                httplib::Client client ("127.0.0.1", port);
                client.set_keep_alive (true);
                client.set_tcp_nodelay (true);
                client.set_connection_timeout (5);
                client.set_read_timeout (30);
                httplib::Headers auth { { "Authorization", "Bearer " + user.token } };
                std::mt19937 random ((unsigned) c * 7919u + (unsigned) name.size());
                std::vector<Sample> mine;
                mine.reserve (200000);

                // A first request opens the connection before the clock starts.
                client.Get ("/");

                while (! go)
                    std::this_thread::yield();

                while (Clock::now() < end)
                {
                    auto kind = mix[random() % mix.size()];
                    auto start = Clock::now();
                    bool error = false;

                    if (kind == search)
                    {
                        auto& s = work.searches[random() % work.searches.size()];
                        auto reply = client.Post (s.first, auth, s.second);
                        error = ! reply || reply->status != 200;
                    }
                    else if (kind == download)
                    {
                        auto reply = random() % 2 == 0
                                         ? client.Get ("/presets/download_preset/", work.presetDownloads[random() % work.presetDownloads.size()], auth)
                                         : client.Get (work.previews[random() % work.previews.size()], auth);

                        error = ! reply || reply->status != 200 || reply->body.empty();
                    }
                    else
                    {
                        auto& item = work.purchases[random() % work.purchases.size()];
                        auto reply = client.Post (item.path, auth, params ({ { "user_id", std::to_string (user.id) }, { item.idField, std::to_string (item.id) } }));
                        error = ! reply || (reply->status != 200 && reply->status != 402 && reply->status != 409);
                    }

                    mine.push_back ({ std::chrono::duration<double, std::milli> (Clock::now() - start).count(), error });
                }

                std::lock_guard<std::mutex> l (lock);
                phase.samples.insert (phase.samples.end(), mine.begin(), mine.end());
            });
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        auto start = Clock::now();
        end = start + std::chrono::seconds (seconds);
        go = true;

        for (auto& t : pool)
            t.join();

        phase.seconds = std::chrono::duration<double> (Clock::now() - start).count();
        return phase;
    };

    std::printf ("ServiceBench: %d clients, %d s per phase, %d server threads, %zu searches, %zu free presets, %zu previews, %zu priced items\n",
                 clients, seconds, threads, work.searches.size(), work.presetDownloads.size(), work.previews.size(), work.purchases.size());
    std::printf ("%-10s %9s %10s %8s %8s %8s %7s\n", "phase", "requests", "per second", "p50 ms", "p99 ms", "max ms", "errors");

    auto searchPhase = runPhase ("search", { search });
    searchPhase.print();
    auto downloadPhase = runPhase ("download", { download });
    downloadPhase.print();
    auto purchasePhase = runPhase ("purchase", { purchase });
    purchasePhase.print();
    auto mixedPhase = runPhase ("mixed", { search, search, search, search, search, search, download, download, download, purchase });
    mixedPhase.print();

    //==============================================================================
    // Balances: the starting balance less what was bought, nothing bought twice, none below 0.
    bool exact = true;
    int bought = 0;

    for (auto& user : users)
    {
        httplib::Headers auth { { "Authorization", "Bearer " + user.token } };
        auto info = Json::parse (setup.Post ("/customer/get_info/", auth, httplib::Params())->body, nullptr, false);
        auto list = Json::parse (setup.Post ("/customer/get_purchases/", auth, httplib::Params())->body, nullptr, false);
        int spent = 0;
        std::set<std::string> distinct;

        for (auto& p : list["purchases"])
        {
            spent += p["price"].get<int>();
            distinct.insert (p["kind"].get<std::string>() + std::to_string (p["id"].get<int>()));
        }

        bought += (int) list["purchases"].size();

        if (info["balance"].get<int>() != balance - spent || info["balance"].get<int>() < 0 || distinct.size() != list["purchases"].size())
        {
            exact = false;
            std::printf ("balance of %s: %d, expected %d (%zu purchases, %zu distinct)\n", user.email.c_str(),
                         info["balance"].get<int>(), balance - spent, list["purchases"].size(), distinct.size());
        }
    }

    std::printf ("balances exact: %s (%d purchases by %d users, starting balance %d)\n", exact ? "yes" : "NO", bought, clients, balance);

    auto errors = searchPhase.errors() + downloadPhase.errors() + purchasePhase.errors() + mixedPhase.errors();
    auto searchesPerSecond = (double) searchPhase.samples.size() / searchPhase.seconds;
    auto met = searchesPerSecond >= 1000.0 && searchPhase.p99() < 50.0 && errors == 0 && exact;
    std::printf ("goal (>= 1000 searches/s at p99 < 50 ms with 32 clients, no error, balances exact): %s\n", met ? "met" : "NOT met");

    stopService();

    if (juce::SystemStats::getEnvironmentVariable ("GL_KEEP_SERVICE_DATA", {}).isEmpty())
        root.deleteRecursively();
    else
        std::printf ("data kept in %s\n", root.getFullPathName().toRawUTF8());

    return 0;
}
