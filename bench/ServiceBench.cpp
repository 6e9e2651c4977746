// Drives the built web service with concurrent clients and prints what it sustains.
//
// It makes the catalogue service/up seeds (GrooveLatheSeedCatalogue), seeds a fresh data folder
// and, for each mode, starts the service on a free port of it:
//
// throughput  four phases of the given length, each with every client on its own keep-alive
//             connection as its own signed-in user:
//               search    the searches the browser sends (clips, clip packs, presets, preset packs, paged)
//               download  preset files (presets/download_preset/) and previews
//               purchase  purchases of priced clips, presets and packs until the balances run out
//               mixed     all three at once (6 searches : 3 downloads : 1 purchase)
//             printing, per phase, requests per second, p50/p99/max latency, errors (any answer
//             other than the expected ones, or none) and the service's CPU time per request (from
//             /proc: less open to the load of the machine); after the purchases it checks that every
//             balance equals the starting balance less the prices of what was bought and that
//             nothing was bought twice.
//             Goal: at least 1000 searches a second at p99 under 50 ms with 32 clients, no error,
//             balances exact.
// siege       one client searches while 500 connections are held open against the service (a
//             third send a header line every 2 s and never finish, a third send nothing, a third
//             stay idle after one request; any the service closes is opened again at once) and
//             64 clients flood it with wrong-password sign-ins. Twice: with the per-address limits
//             relaxed, so that all 500 connections are held and every sign-in is hashed, and with
//             the service's defaults, the attack coming from 127.0.0.1 and the searches from
//             127.0.0.2. Goal: p99 of the searches under 100 ms, none failing.
// crowd       (also part of siege) 2,100 slow connections from 70 addresses (127.0.1.1 to
//             127.0.1.70, 30 each: within the 32 an address may open, more than the 2,000 the
//             service takes in all) against the service's default limits, three times: each
//             sending a header line every 2 s and never finishing its request (slow heads); each
//             sending a whole head for a 262144-byte multipart search and then a byte of its body
//             every 2 s (slow bodies); and the same with an 8192-byte sign-in form (slow sign-in
//             bodies). One client searches from 127.0.0.2 and then 50 fresh connections from
//             127.0.0.3 ask one search each. It prints the searches' latency and errors, the
//             fresh connections answered, the service's resident memory (before, and the most
//             sampled during the crowd) and the load average.
//             Goal, for each: p99 of the searches under 100 ms, none failing, every fresh
//             connection answered.
// flood       wrong-password sign-ins from 70 fresh addresses (127.0.2.1 to 127.0.2.70, two
//             clients each, for accounts that do not exist, each sent as soon as the one before is
//             answered) against the service's default limits, while a user signs in with the right
//             password from an address of its own (127.0.0.4) once a second for --seconds (at
//             least 30). It prints how many of those sign-ins succeeded, their latency, when the
//             first succeeded and the flood's answers. Until each flooding address has failed once
//             its sign-ins are as likely to be honest as any. Goal: an honest sign-in succeeds
//             within 5 s of the flood's start, and every one after it.
// uploads     64 concurrent uploads of a 190 MB WAV file (clip/upload_audio/, each by its own
//             user) and 8 of the same file to an endpoint it is too large for
//             (presets/upload_preset/), sampling the service's resident memory from /proc, while
//             one client searches from 127.0.0.2 (its latency is printed beside).
//             Goal: the service stays under 300 MB resident (VmHWM) and every upload is answered
//             (stored, or refused with 413).
//
// Usage: ServiceBench [--mode throughput|siege|crowd|flood|uploads|all] [--crowd heads|bodies|sign-in-bodies|all]
//                     [--clients 32] [--seconds 10] [--threads 64] [--balance 60] [--service <program>]
//                     [--no-limit-options]
// (--service runs another build of the service; --no-limit-options starts it without the limit
// options, for a build that has none.)

#include "ServiceBenchKit.h"
#include "ServiceSiege.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sys/resource.h>

using namespace servicebench;

namespace
{
    struct Settings
    {
        int clients = 32, seconds = 10, threads = 64, balance = 60;
        bool limitOptions = true;

        std::vector<std::string> serviceArgs (bool relaxed) const
        {
            std::vector<std::string> args { "--threads", std::to_string (threads), "--starting-balance", std::to_string (balance) };

            if (relaxed && limitOptions)
                for (auto& a : relaxedLimits())
                    args.push_back (a);

            return args;
        }
    };

    bool runThroughput (Service& service, const Settings& settings)
    {
        if (! service.start (settings.serviceArgs (true)))
            return false;

        const int port = service.port;
        const int clients = settings.clients;
        const auto users = registerUsers (port, "bench", clients);
        const auto work = makeWorkload (port);

        if (users.empty() || work.presetDownloads.empty() || work.previews.empty() || work.purchases.empty())
        {
            std::fprintf (stderr, "cannot register the bench users, or the seeded catalogue lacks free presets, previews or priced items\n");
            service.stop();
            return false;
        }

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

                        mine.push_back ({ millis (Clock::now() - start), error });
                    }

                    std::lock_guard<std::mutex> l (lock);
                    phase.samples.insert (phase.samples.end(), mine.begin(), mine.end());
                });
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            auto cpu = service.cpuSeconds();
            auto start = Clock::now();
            end = start + std::chrono::seconds (settings.seconds);
            go = true;

            for (auto& t : pool)
                t.join();

            phase.seconds = seconds (Clock::now() - start);
            phase.serviceCpu = service.cpuSeconds() - cpu;
            return phase;
        };

        std::printf ("\nthroughput: %d clients, %d s per phase, %d server threads, %zu searches, %zu free presets, %zu previews, %zu priced items\n",
                     clients, settings.seconds, settings.threads, work.searches.size(), work.presetDownloads.size(), work.previews.size(), work.purchases.size());
        std::printf ("%-10s %9s %10s %8s %8s %8s %7s %8s\n", "phase", "requests", "per second", "p50 ms", "p99 ms", "max ms", "errors", "CPU us");

        auto searchPhase = runPhase ("search", { search });
        searchPhase.print();
        auto downloadPhase = runPhase ("download", { download });
        downloadPhase.print();
        auto purchasePhase = runPhase ("purchase", { purchase });
        purchasePhase.print();
        auto mixedPhase = runPhase ("mixed", { search, search, search, search, search, search, download, download, download, purchase });
        mixedPhase.print();

        // Balances: the starting balance less what was bought, nothing bought twice, none below 0.
        httplib::Client setup ("127.0.0.1", port);
        setup.set_read_timeout (60);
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

            if (info["balance"].get<int>() != settings.balance - spent || info["balance"].get<int>() < 0 || distinct.size() != list["purchases"].size())
            {
                exact = false;
                std::printf ("balance of %s: %d, expected %d (%zu purchases, %zu distinct)\n", user.email.c_str(),
                             info["balance"].get<int>(), settings.balance - spent, list["purchases"].size(), distinct.size());
            }
        }

        std::printf ("balances exact: %s (%d purchases by %d users, starting balance %d)\n", exact ? "yes" : "NO", bought, clients, settings.balance);

        auto errors = searchPhase.errors() + downloadPhase.errors() + purchasePhase.errors() + mixedPhase.errors();
        auto searchesPerSecond = (double) searchPhase.samples.size() / searchPhase.seconds;
        auto met = searchesPerSecond >= 1000.0 && searchPhase.p99() < 50.0 && errors == 0 && exact;
        std::printf ("goal (>= 1000 searches/s at p99 < 50 ms with 32 clients, no error, balances exact): %s\n", met ? "met" : "NOT met");
        service.stop();
        return true;
    }

    bool runSiege (Service& service, const Settings& settings, bool relaxed)
    {
        if (! service.start (settings.serviceArgs (relaxed)))
            return false;

        const int port = service.port;
        const std::string attacker = "127.0.0.1", searcher = relaxed ? "127.0.0.1" : "127.0.0.2";
        const auto users = relaxed ? registerUsers (port, "siege", 8) : std::vector<User>();
        const auto work = makeWorkload (port);

        std::printf ("\nsiege, %s: 500 connections held from %s, 64 clients sending wrong-password sign-ins from %s, one client searching from %s\n",
                     relaxed ? "per-address limits relaxed" : "the service's default limits", attacker.c_str(), attacker.c_str(), searcher.c_str());
        std::printf ("%-22s %9s %10s %8s %8s %8s %7s\n", "", "searches", "per second", "p50 ms", "p99 ms", "max ms", "errors");

        auto quiet = searchFor (port, searcher, work, 3.0);
        std::printf ("%-22s %9zu %10.0f %8.2f %8.2f %8.2f %7zu\n", "alone", quiet.samples.size(), quiet.samples.size() / quiet.seconds,
                     quiet.at (0.5), quiet.p99(), quiet.max(), quiet.errors());

        Siege siege (port, { attacker }, 500);
        siege.start();
        std::this_thread::sleep_for (std::chrono::seconds (3));

        SignInFlood flood (port, attacker, 64, users);
        flood.start();
        std::this_thread::sleep_for (std::chrono::seconds (1));

        HeldConnections held (siege);

        auto besieged = searchFor (port, searcher, work, settings.seconds);
        held.finish();
        flood.finish();
        siege.finish();

        std::printf ("%-22s %9zu %10.0f %8.2f %8.2f %8.2f %7zu\n", "under siege and flood", besieged.samples.size(),
                     besieged.samples.size() / besieged.seconds, besieged.at (0.5), besieged.p99(), besieged.max(), besieged.errors());
        std::printf ("connections held open: %s\n", held.describe().c_str());
        std::printf ("flood: %s\n", flood.describe().c_str());
        auto met = besieged.p99() < 100.0 && besieged.errors() == 0;
        std::printf ("goal (searches during the siege at p99 < 100 ms, none failing): %s\n", met ? "met" : "NOT met");
        service.stop();
        return true;
    }

    /** The load averages of the last minute and of the last five. */
    std::pair<double, double> loadAverage()
    {
        double one = 0, five = 0;

        if (auto* f = std::fopen ("/proc/loadavg", "r"))
        {
            if (std::fscanf (f, "%lf %lf", &one, &five) != 2)
                one = five = 0;

            std::fclose (f);
        }

        return { one, five };
    }

    const char* crowdName (Siege::Mode mode)
    {
        return mode == Siege::Mode::slowHeads ? "heads" : mode == Siege::Mode::slowBodies ? "bodies" : "sign-in-bodies";
    }

    bool runCrowd (Service& service, const Settings& settings, Siege::Mode mode)
    {
        constexpr int addresses = 70, perAddress = 30, fresh = 50;

        // Each held connection is a descriptor here as in the service.
        rlimit files {};

        if (getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
        {
            files.rlim_cur = files.rlim_max;
            setrlimit (RLIMIT_NOFILE, &files);
        }

        if (files.rlim_cur < (rlim_t) (addresses * perAddress + 500))
            std::printf ("warning: only %llu file descriptors allowed (ulimit -n); the crowd cannot be held whole\n", (unsigned long long) files.rlim_cur);

        if (! service.start (settings.serviceArgs (false)))
            return false;

        const int port = service.port;
        const auto work = makeWorkload (port);
        std::vector<std::string> crowd;

        for (int a = 1; a <= addresses; ++a)
            crowd.push_back ("127.0.1." + std::to_string (a));

        std::printf ("\ncrowd, the service's default limits: %d slow connections from %d addresses (127.0.1.1 to 127.0.1.%d, %d each, %s),"
                     " one client searching from 127.0.0.2\n", addresses * perAddress, addresses, addresses, perAddress, Siege::describe (mode));
        std::printf ("%-22s %9s %10s %8s %8s %8s %7s %12s\n", "", "searches", "per second", "p50 ms", "p99 ms", "max ms", "errors", "load 1/5 min");

        auto printPhase = [] (const char* name, const Phase& p, std::pair<double, double> load)
        {
            std::printf ("%-22s %9zu %10.0f %8.2f %8.2f %8.2f %7zu %6.2f %5.2f\n", name, p.samples.size(), (double) p.samples.size() / p.seconds,
                         p.at (0.5), p.p99(), p.max(), p.errors(), load.first, load.second);
        };

        auto quiet = searchFor (port, "127.0.0.2", work, 3.0);
        printPhase ("alone", quiet, loadAverage());
        auto residentBefore = service.memory ("VmRSS");
        Sampler memory ([&service] { return service.memory ("VmRSS"); }, 50);

        Siege siege (port, crowd, perAddress, mode);
        siege.start();

        // Until the crowd is in: the slow connections hold the cap.
        for (int i = 0; i < 100 && siege.open < 2000; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));

        HeldConnections held (siege);

        auto besieged = searchFor (port, "127.0.0.2", work, settings.seconds);
        auto load = loadAverage();

        // Newcomers from an address of their own, one connection each.
        int answered = 0;

        for (int i = 0; i < fresh; ++i)
        {
            httplib::Client client ("127.0.0.1", port);
            client.set_connection_timeout (5);
            client.set_read_timeout (10);
            bindClient (client, "127.0.0.3");
            auto& s = work.searches[(size_t) i % work.searches.size()];
            auto reply = client.Post (s.first, s.second);
            answered += reply && reply->status == 200 ? 1 : 0;
        }

        held.finish();
        memory.finish();
        auto residentPeak = memory.most();
        siege.finish();

        printPhase ("in the crowd", besieged, load);
        std::printf ("slow connections held open: %s\n", held.describe().c_str());
        std::printf ("fresh connections from 127.0.0.3 answered: %d of %d\n", answered, fresh);
        std::printf ("service resident: %.0f MB before the crowd, %.0f MB at most while sampled\n", residentBefore, residentPeak);
        auto met = besieged.p99() < 100.0 && besieged.errors() == 0 && answered == fresh;
        std::printf ("goal (searches in the crowd at p99 < 100 ms, none failing, every fresh connection answered): %s\n", met ? "met" : "NOT met");
        service.stop();
        return true;
    }

    bool runFlood (Service& service, const Settings& settings)
    {
        constexpr int addresses = 70, perAddress = 2;
        const std::string honestAddress = "127.0.0.4";

        if (! service.start (settings.serviceArgs (false)))
            return false;

        const int port = service.port;
        User user;
        user.email = "honest@example.com";

        {
            httplib::Client client ("127.0.0.1", port);
            client.set_read_timeout (60);
            bindClient (client, honestAddress);
            auto reply = client.Post ("/customer/register/", params ({ { "email", user.email }, { "password", "the honest password" } }));

            if (! reply || reply->status != 200)
            {
                std::fprintf (stderr, "cannot register the honest user\n");
                service.stop();
                return false;
            }
        }

        const int seconds = std::max (30, settings.seconds);
        std::printf ("\nflood, the service's default limits: wrong-password sign-ins from %d addresses (127.0.2.1 to 127.0.2.%d, %d clients each),"
                     " a user signing in with the right password from %s once a second for %d s\n",
                     addresses, addresses, perAddress, honestAddress.c_str(), seconds);

        std::vector<std::unique_ptr<SignInFlood>> floods;

        for (int a = 1; a <= addresses; ++a)
        {
            floods.push_back (std::make_unique<SignInFlood> (port, "127.0.2." + std::to_string (a), perAddress, std::vector<User>()));
            floods.back()->start();
        }

        Phase honest;
        std::map<int, int> statuses;
        int firstSuccess = -1, failedAfterIt = 0;
        httplib::Client client ("127.0.0.1", port);
        client.set_connection_timeout (5);
        client.set_read_timeout (30);
        bindClient (client, honestAddress);
        auto start = Clock::now();

        for (int i = 0; i < seconds; ++i)
        {
            auto t = Clock::now();
            auto reply = client.Post ("/customer/login/", params ({ { "email", user.email }, { "password", "the honest password" } }));
            auto status = reply ? reply->status : 0;
            ++statuses[status];
            honest.samples.push_back ({ millis (Clock::now() - t), status != 200 });

            if (status == 200 && firstSuccess < 0)
                firstSuccess = i;
            else if (status != 200 && firstSuccess >= 0)
                ++failedAfterIt;

            std::this_thread::sleep_until (start + std::chrono::seconds (i + 1));
        }

        honest.seconds = seconds;
        std::map<int, int64_t> flooded;

        for (auto& f : floods)
        {
            f->finish();

            for (auto& a : f->answered())
                flooded[a.first] += a.second;
        }

        std::string answers;

        for (auto& a : statuses)
            answers += (answers.empty() ? "" : ", ") + std::to_string (a.second) + " x " + (a.first == 0 ? std::string ("none") : std::to_string (a.first));

        std::printf ("honest sign-ins: %zu of %zu succeeded (%s); p50 %.0f ms, max %.0f ms; the first that succeeded was sent after %d s,"
                     " %d failed after it\n", honest.samples.size() - honest.errors(), honest.samples.size(), answers.c_str(), honest.at (0.5),
                     honest.max(), firstSuccess, failedAfterIt);
        std::printf ("flood: %s\n", SignInFlood::describe (flooded).c_str());
        auto met = firstSuccess >= 0 && firstSuccess <= 5 && failedAfterIt == 0;
        std::printf ("goal (an honest sign-in succeeds within 5 s of the flood's start, and every one after it): %s\n", met ? "met" : "NOT met");
        service.stop();
        return true;
    }

    bool runUploads (Service& service, const Settings& settings)
    {
        if (! service.start (settings.serviceArgs (true)))
            return false;

        constexpr int stored = 64, refused = 8;
        constexpr int64_t bytes = 190000000;
        const auto users = registerUsers (service.port, "uploader", stored);

        if (users.empty())
        {
            std::fprintf (stderr, "cannot register the uploading users\n");
            service.stop();
            return false;
        }

        std::printf ("\nuploads: %d x 190 MB to clip/upload_audio/ and %d x 190 MB to presets/upload_preset/ at once\n", stored, refused);
        auto before = service.memory ("VmRSS");
        Sampler memory ([&service] { return service.memory ("VmRSS"); }, 50);

        // One client searches from another address while the uploads arrive.
        const auto work = makeWorkload (service.port);
        std::atomic<bool> uploading { true };
        Phase searches;
        std::thread searcher ([&] { searches = searchWhile (service.port, "127.0.0.2", work, [&] { return uploading.load(); }); });

        std::vector<UploadResult> results (stored + refused);
        std::vector<std::thread> pool;
        auto start = Clock::now();

        for (int i = 0; i < stored + refused; ++i)
        {
            pool.emplace_back ([&, i]
            {
                results[(size_t) i] = i < stored ? uploadWav (service.port, "/clip/upload_audio/", "audio_file", users[(size_t) i].token, bytes, i)
                                                 : uploadWav (service.port, "/presets/upload_preset/", "preset_file", users[(size_t) (i % stored)].token, bytes, i);
            });
        }

        for (auto& t : pool)
            t.join();

        auto elapsed = seconds (Clock::now() - start);
        memory.finish();
        uploading = false;
        searcher.join();

        std::map<int, int> audio, presets;
        double slowestRefusal = 0;

        for (int i = 0; i < stored + refused; ++i)
        {
            ++(i < stored ? audio : presets)[results[(size_t) i].status];

            if (i >= stored)
                slowestRefusal = std::max (slowestRefusal, results[(size_t) i].seconds);
        }

        auto describe = [] (const std::map<int, int>& answers)
        {
            std::string text;

            for (auto& a : answers)
                text += (text.empty() ? "" : ", ") + std::to_string (a.second) + " x " + (a.first == 0 ? std::string ("no answer") : std::to_string (a.first));

            return text;
        };

        auto peak = service.memory ("VmHWM");
        std::printf ("audio uploads answered: %s; preset uploads answered: %s (the slowest in %.2f s)\n",
                     describe (audio).c_str(), describe (presets).c_str(), slowestRefusal);
        std::printf ("%.1f s for %.1f GB; service resident: %.0f MB before, %.0f MB at most while sampled, peak (VmHWM) %.0f MB\n",
                     elapsed, (double) stored * (double) bytes / 1e9, before, memory.most(), peak);
        std::printf ("searches meanwhile from 127.0.0.2: %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms, %zu errors\n",
                     searches.samples.size(), searches.at (0.5), searches.p99(), searches.max(), searches.errors());

        auto allAnswered = audio[200] == stored && presets[413] == refused;
        auto met = allAnswered && peak < 300.0;
        std::printf ("goal (under 300 MB resident, every upload stored or refused with 413): %s\n", met ? "met" : "NOT met");
        service.stop();
        return true;
    }
}

//==============================================================================
int main (int argc, char** argv)
{
    Settings settings;
    settings.clients = optionValue (argc, argv, "--clients", 32);
    settings.seconds = optionValue (argc, argv, "--seconds", 10);
    settings.threads = optionValue (argc, argv, "--threads", 64);
    settings.balance = optionValue (argc, argv, "--balance", 60);
    settings.limitOptions = ! hasFlag (argc, argv, "--no-limit-options");
    const auto mode = optionText (argc, argv, "--mode", "all");
    const auto crowds = optionText (argc, argv, "--crowd", "all");
    std::signal (SIGPIPE, SIG_IGN);

    if (mode != "all" && mode != "throughput" && mode != "siege" && mode != "crowd" && mode != "flood" && mode != "uploads")
    {
        std::fprintf (stderr, "--mode is throughput, siege, crowd, flood, uploads or all\n");
        return 2;
    }

    if (crowds != "all" && crowds != "heads" && crowds != "bodies" && crowds != "sign-in-bodies")
    {
        std::fprintf (stderr, "--crowd is heads, bodies, sign-in-bodies or all\n");
        return 2;
    }

    auto root = juce::File::createTempFile ("groovelathe-service-bench");
    root.createDirectory();
    Service service;
    service.program = optionText (argc, argv, "--service", GL_SERVICE_PATH);
    service.log = root.getChildFile ("service.log").getFullPathName().toStdString();
    service.data = root.getChildFile ("data").getFullPathName().toStdString();
    service.portFile = root.getChildFile ("port").getFullPathName().toStdString();
    auto catalogue = root.getChildFile ("catalogue").getFullPathName().toStdString();

    std::fprintf (stderr, "making the catalogue and seeding %s ...\n", service.data.c_str());

    if (run ({ GL_SEED_TOOL_PATH, catalogue }, service.log) != 0 || run ({ service.program, "seed", "--data", service.data, "--catalogue", catalogue }, service.log) != 0)
    {
        std::fprintf (stderr, "seeding failed; see %s\n", service.log.c_str());
        return 1;
    }

    std::printf ("ServiceBench (%s)\n", service.program.c_str());
    bool ok = true;

    if (mode == "all" || mode == "throughput")
        ok = runThroughput (service, settings) && ok;

    if (mode == "all" || mode == "siege")
        ok = runSiege (service, settings, true) && (! settings.limitOptions || runSiege (service, settings, false)) && ok;

    if (mode == "all" || mode == "siege" || mode == "crowd")
        for (auto crowd : { Siege::Mode::slowHeads, Siege::Mode::slowBodies, Siege::Mode::slowSignInBodies })
            if (crowds == "all" || crowds == crowdName (crowd))
                ok = runCrowd (service, settings, crowd) && ok;

    if (mode == "all" || mode == "flood")
        ok = runFlood (service, settings) && ok;

    if (mode == "all" || mode == "uploads")
        ok = runUploads (service, settings) && ok;

    if (! ok)
        std::fprintf (stderr, "the service did not start or the bench could not set up; see %s\n", service.log.c_str());

    service.stop();

    if (juce::SystemStats::getEnvironmentVariable ("GL_KEEP_SERVICE_DATA", {}).isEmpty())
        root.deleteRecursively();
    else
        std::printf ("data kept in %s\n", root.getFullPathName().toRawUTF8());

    return ok ? 0 : 1;
}
