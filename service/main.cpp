// GrooveLatheService: the maker's web service for Groove Lathe (content, accounts, purchases,
// news, versions and the program's reports), run on this machine.

#include "Auth.h"
#include "Catalogue.h"
#include "HttpServer.h"
#include "Limits.h"
#include "Routes.h"
#include "Seeder.h"
#include "Store.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    const std::string usage = std::string (
        "usage:\n"
        "  GrooveLatheService serve [--port 8765] [--host 127.0.0.1] [--data <folder>]\n"
        "                           [--token-lifetime <seconds>] [--code-lifetime <seconds>] [--starting-balance <n>]\n"
        "                           [--public-address <http://host:port/>] [--port-file <file>] [--access-log]\n"
        "                           [--exit-with-parent] [limits...]\n"
        "  GrooveLatheService seed --data <folder> --catalogue <folder> [--again]\n"
        "  GrooveLatheService set-balance --data <folder> <email> <n>\n"
        "  GrooveLatheService add-user --data <folder> <email> <password> [<name>] [--starting-balance <n>]\n"
        "  GrooveLatheService set-maker --data <folder> <email> on|off\n"
        "  GrooveLatheService set-version --data <folder> <product> <version> [<download>]\n"
        "  GrooveLatheService ping [--port 8765] [--host 127.0.0.1]   (exit status 0: the service answers)\n"
        "\n"
        "The data folder (default: $XDG_DATA_HOME/GrooveLatheService, else\n"
        "~/.local/share/GrooveLatheService) holds the database store.db and the folder files/.\n"
        "--port 0 listens on any free port (written to --port-file).\n"
        "\n"
        "The limits of serve (option and default; a quota is <count>/<seconds>):\n") + Limits::describe();

    // The command line sorted into its parts. Options and flags keep their leading dashes as part
    // of the name, and an option given twice keeps its last value.
    struct Arguments
    {
        std::string command;
        std::map<std::string, std::string> options;
        std::vector<std::string> positional;
        std::vector<std::string> flags;

        bool has (const std::string& flag) const
        {
            for (auto& f : flags)
                if (f == flag)
                    return true;

            return false;
        }

        // The fallback stands in for a missing option only: one given with an empty value returns
        // that empty value.
        std::string option (const std::string& name, const std::string& fallback = {}) const
        {
            auto found = options.find (name);
            return found != options.end() ? found->second : fallback;
        }
    };

    // Sorts the words after the command by the two lists below, without regard to which command
    // they belong to. On false, main prints the usage and exits with status 2.
    bool parseArguments (int argc, char** argv, Arguments& args)
    {
        // Built once, on the first call. The names of the limits come from Limits itself, so a
        // limit added there is accepted here without a change to this list.
        static const auto valueOptions = []
        {
            std::vector<std::string> names { "--port", "--host", "--data", "--token-lifetime", "--code-lifetime",
                                             "--starting-balance", "--public-address", "--port-file", "--catalogue" };

            for (auto& name : Limits::optionNames())
                names.push_back (name);

            return names;
        }();
        static const std::vector<std::string> flagOptions { "--access-log", "--again", "--exit-with-parent" };

        if (argc < 2)
            return false;

        args.command = argv[1];

        for (int i = 2; i < argc; ++i)
        {
            std::string a = argv[i];

            if (std::find (valueOptions.begin(), valueOptions.end(), a) != valueOptions.end())
            {
                if (i + 1 >= argc)
                {
                    std::fprintf (stderr, "%s needs a value\n", a.c_str());
                    return false;
                }

                // The next word is taken as it is, even when it begins with dashes, and skipped by
                // the loop: "--host --again" sets the host to "--again" and raises no flag.
                args.options[a] = argv[++i];
            }
            else if (std::find (flagOptions.begin(), flagOptions.end(), a) != flagOptions.end())
            {
                args.flags.push_back (a);
            }
            else if (a.size() > 2 && a.compare (0, 2, "--") == 0)
            {
                // Words longer than two characters that begin with two dashes end here, so a
                // misspelt option stops the program. A lone "--" or a word such as "-x" counts as
                // positional.
                std::fprintf (stderr, "unknown option %s\n", a.c_str());
                return false;
            }
            else
            {
                args.positional.push_back (a);
            }
        }

        return true;
    }

    // Makes the missing parents before the folder itself, since mkdir makes one level at a time.
    // For "/srv/lathe/data" it tries "/srv", "/srv/lathe" and then the whole path, when no further
    // slash is found. New folders are open to their owner alone; existing ones keep their mode.
    bool makeFolders (const std::string& path)
    {
        for (size_t slash = 1; slash != std::string::npos; )
        {
            slash = path.find ('/', slash + 1);
            auto part = path.substr (0, slash);

            if (mkdir (part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }

        return true;
    }

    // XDG_DATA_HOME counts only as an absolute path, as the XDG rules ask. With neither variable
    // usable, the folder is relative to the working directory.
    std::string defaultDataFolder()
    {
        if (auto* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
            return std::string (xdg) + "/GrooveLatheService";

        if (auto* home = std::getenv ("HOME"); home != nullptr && home[0] != '\0')
            return std::string (home) + "/.local/share/GrooveLatheService";

        return "GrooveLatheService-data";
    }

    std::string dataFolderOf (const Arguments& args)
    {
        auto folder = args.option ("--data", defaultDataFolder());

        // Trailing slashes go, so "/srv/lathe//" becomes "/srv/lathe"; the size check keeps the
        // root "/" from becoming empty.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();

        return folder;
    }

    //==============================================================================
    int serve (const Arguments& args)
    {
        // These stay in force for options that are not given. Lifetimes are in seconds: 30 * 24 *
        // 3600 is 2592000, or 30 days, and a code lasts 5 minutes.
        int64_t port = 8765, lifetime = 30 * 24 * 3600, codeLifetime = 300, balance = 100;

        // A number is parsed only when its option is present. Port 0 is allowed here because the
        // system then picks a free port. Mistakes in the command line return 2, failures while
        // running return 1.
        if ((args.options.count ("--port") && ! Limits::parseNumber (args.option ("--port"), port, 0, 65535))
            || (args.options.count ("--token-lifetime") && ! Limits::parseNumber (args.option ("--token-lifetime"), lifetime, 1, 100LL * 365 * 24 * 3600))
            || (args.options.count ("--code-lifetime") && ! Limits::parseNumber (args.option ("--code-lifetime"), codeLifetime, 1, 3600))
            || (args.options.count ("--starting-balance") && ! Limits::parseNumber (args.option ("--starting-balance"), balance, 0, 1000000000)))
        {
            std::fprintf (stderr, "a number option is out of range\n%s", usage.c_str());
            return 2;
        }

        Limits limits;

        for (auto& name : Limits::optionNames())
        {
            std::string problem;

            if (args.options.count (name) && ! limits.set (name, args.option (name), problem))
            {
                std::fprintf (stderr, "%s\n%s", problem.c_str(), usage.c_str());
                return 2;
            }
        }

        auto folder = dataFolderOf (args);

        if (! makeFolders (folder))
        {
            std::fprintf (stderr, "cannot create the data folder %s\n", folder.c_str());
            return 1;
        }

        // Signals are taken by this thread below; the server's threads, started later, block them.
        sigset_t signals;
        sigemptyset (&signals);
        sigaddset (&signals, SIGINT);
        sigaddset (&signals, SIGTERM);
        pthread_sigmask (SIG_BLOCK, &signals, nullptr);
        // Without this, writing to a connection the client has closed could end the whole process;
        // now the write fails with an error instead.
        std::signal (SIGPIPE, SIG_IGN);

        // Every connection is a file descriptor: take as many as the system allows.
        rlimit files {};

        // A process may raise its soft limit up to the hard one without privileges. When that
        // fails, the service goes on with the limit it has.
        if (getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
        {
            files.rlim_cur = files.rlim_max;
            setrlimit (RLIMIT_NOFILE, &files);
        }

        // The order of these objects matters: Auth is built on the store, the routes on both, and
        // the server comes last. They are destroyed in reverse, so the server goes while what its
        // handlers use still exists.
        Store store (folder);
        Auth auth (store, lifetime, codeLifetime);
        store.dropExpiredTokens (Store::now());

        // What a process killed while it wrote left behind: stored files without their record,
        // uploads half received.
        if (auto removed = store.removeLeftovers(); removed > 0)
            std::fprintf (stderr, "GrooveLatheService: removed %d files left half written\n", removed);

        Routes::Options options;
        options.startingBalance = balance;
        options.publicAddress = args.option ("--public-address");
        options.limits = limits;

        if (! options.publicAddress.empty() && options.publicAddress.back() != '/')
            options.publicAddress += '/';

        HttpServer::Settings settings;
        settings.host = args.option ("--host", "127.0.0.1");
        settings.port = (int) port;
        settings.ioThreads = (int) limits.ioThreads;
        settings.workers = (int) limits.workers;
        settings.hashThreads = (int) limits.hashThreads;
        settings.hashQueue = (size_t) limits.hashQueue;
        settings.hashQueuePerAddress = (size_t) limits.hashQueuePerAddress;
        settings.maxConnections = (unsigned) limits.maxConnections;
        settings.maxConnectionsPerAddress = (unsigned) limits.maxConnectionsPerAddress;
        settings.idleTimeout = (unsigned) limits.idleTimeout;
        settings.minBodyRate = limits.minBodyRate;
        settings.spoolFolder = store.getSpoolFolder();
        settings.log = args.has ("--access-log");

        Routes routes (store, auth, options);
        HttpServer server (settings);
        // The routes go in before the server starts, so the first request already finds its
        // handler.
        routes.install (server);
        std::string problem;

        if (! server.start (problem))
        {
            std::fprintf (stderr, "GrooveLatheService: cannot listen on %s:%lld (is another service running?): %s\n",
                          settings.host.c_str(), (long long) port, problem.c_str());
            return 1;
        }

        // With --port 0 this differs from the port asked for, so the port file and the message
        // below use it.
        auto boundPort = server.getPort();

        if (auto portFile = args.option ("--port-file"); ! portFile.empty())
        {
            // Written under another name and then renamed, so that a script waiting for the port
            // file cannot read it half written. The stream is a temporary that closes at the end
            // of its statement, before the rename.
            auto temporary = portFile + ".part";
            std::ofstream (temporary) << boundPort << "\n";
            std::rename (temporary.c_str(), portFile.c_str());
        }

        std::fprintf (stderr, "GrooveLatheService: serving http://%s:%d/ from %s\n", settings.host.c_str(), boundPort, folder.c_str());

        // A service started by a test or a script ends with it (--exit-with-parent), also when that
        // process dies without stopping it.
        const auto parent = args.has ("--exit-with-parent") ? getppid() : (pid_t) 0;

        auto nextCleanUp = Store::now() + 3600;

        for (;;)
        {
            // When a parent is watched the wait is cut to one second, so its end is noticed soon;
            // otherwise the thread sleeps up to an hour. A timeout returns -1 and falls through to
            // the checks below.
            timespec wait { parent != 0 ? 1 : 3600, 0 };
            auto signal = sigtimedwait (&signals, nullptr, &wait);

            if (signal == SIGINT || signal == SIGTERM)
                break;

            // When the parent ends, the system hands this process to another one, which changes
            // the parent's id. Zero stands for no parent being watched.
            if (parent != 0 && getppid() != parent)
                break;

            // The clean-up keeps its own time, because the loop may come round once a second.
            if (Store::now() >= nextCleanUp)
            {
                store.dropExpiredTokens (Store::now());
                nextCleanUp = Store::now() + 3600;
            }
        }

        // Reached by a signal or by the parent's end, so both leave through the same orderly stop.
        server.stop();
        std::fprintf (stderr, "GrooveLatheService: stopped\n");
        return 0;
    }

    // Fills a store from a catalogue folder. Returns 0 when done or when the store was seeded
    // before, 1 when it failed, 2 for missing options and 3 when the import succeeded but reported
    // problems.
    int seed (const Arguments& args)
    {
        auto catalogueFolder = args.option ("--catalogue");

        // Unlike the other commands, this one does not fall back to the default data folder: it
        // must be named.
        if (catalogueFolder.empty() || ! args.options.count ("--data"))
        {
            std::fprintf (stderr, "seed needs --data and --catalogue\n%s", usage.c_str());
            return 2;
        }

        auto folder = dataFolderOf (args);

        if (! makeFolders (folder))
        {
            std::fprintf (stderr, "cannot create the data folder %s\n", folder.c_str());
            return 1;
        }

        Store store (folder);

        // Any text in this setting counts as seeded. Returning 0 lets a script run the command
        // repeatedly without treating the second run as a failure.
        if (! store.getSetting ("seeded").empty() && ! args.has ("--again"))
        {
            std::fprintf (stderr, "the store in %s is seeded already (--again seeds it once more)\n", folder.c_str());
            return 0;
        }

        Catalogue catalogue (store);
        Seeder seeder (catalogue);
        auto ok = seeder.import (catalogueFolder);

        for (auto& problem : seeder.getProblems())
            std::fprintf (stderr, "seed: %s\n", problem.c_str());

        std::fprintf (stderr, "seed: %d items imported into %s\n", seeder.getImportedItems(), folder.c_str());
        return ok ? (seeder.getProblems().empty() ? 0 : 3) : 1;
    }

    // Replaces the user's balance with the given number, rather than adding to it. An unknown
    // address returns 1.
    int setBalance (const Arguments& args)
    {
        int64_t balance = 0;

        if (args.positional.size() != 2 || ! Limits::parseNumber (args.positional[1], balance, 0, 1000000000))
        {
            std::fprintf (stderr, "set-balance needs an e-mail address and a balance of 0 or more\n%s", usage.c_str());
            return 2;
        }

        Store store (dataFolderOf (args));

        if (! store.setBalance (args.positional[0], balance))
        {
            std::fprintf (stderr, "no user %s\n", args.positional[0].c_str());
            return 1;
        }

        return 0;
    }

    // The name is an optional third word. The starting balance is checked against the same range
    // as in serve, so both ways of making an account accept the same values.
    int addUser (const Arguments& args)
    {
        int64_t balance = 100;

        if (args.positional.size() < 2 || args.positional.size() > 3
            || (args.options.count ("--starting-balance") && ! Limits::parseNumber (args.option ("--starting-balance"), balance, 0, 1000000000)))
        {
            std::fprintf (stderr, "add-user needs an e-mail address and a password\n%s", usage.c_str());
            return 2;
        }

        auto& email = args.positional[0];
        auto& password = args.positional[1];

        if (email.find ('@') == std::string::npos || password.size() < 8)
        {
            std::fprintf (stderr, "add-user needs an e-mail address and a password of at least 8 characters\n");
            return 2;
        }

        auto folder = dataFolderOf (args);

        if (! makeFolders (folder))
            return 1;

        Store store (folder);
        // Auth is used here just to hash the password, so the token lifetime of one second has no
        // effect on the account.
        Auth auth (store, 1);
        auto name = args.positional.size() > 2 ? args.positional[2] : email.substr (0, email.find ('@'));

        if (! store.addUser (email, name, auth.hashPassword (password), balance))
        {
            std::fprintf (stderr, "%s has an account already\n", email.c_str());
            return 1;
        }

        return 0;
    }

    // Tells scripts by its exit status whether this service answers, not merely whether something
    // listens on the port. Port 0 is refused, since nothing can be reached there.
    int ping (const Arguments& args)
    {
        int64_t port = 8765;

        if (args.options.count ("--port") && ! Limits::parseNumber (args.option ("--port"), port, 1, 65535))
            return 2;

        httplib::Client client (args.option ("--host", "127.0.0.1"), (int) port);
        // Both waits are in seconds and keep a script from hanging on a port that accepts but does
        // not answer.
        client.set_connection_timeout (2);
        client.set_read_timeout (5);
        auto reply = client.Get ("/");

        // The reply converts to false when no answer came at all, so it must be tested before its
        // status is read.
        if (! reply || reply->status != 200)
            return 1;

        // With false as the last argument, text that is not JSON gives a discarded value instead
        // of an exception, and is_object() then turns it down.
        auto body = Json::parse (reply->body, nullptr, false);
        return body.is_object() && body.value ("service", "") == "Groove Lathe content service" ? 0 : 1;
    }

    int setMaker (const Arguments& args)
    {
        // Just the exact words on and off are accepted, so a slip such as "yes" cannot quietly
        // take the maker's rights away.
        if (args.positional.size() != 2 || (args.positional[1] != "on" && args.positional[1] != "off"))
        {
            std::fprintf (stderr, "set-maker needs an e-mail address and on or off\n%s", usage.c_str());
            return 2;
        }

        Store store (dataFolderOf (args));

        if (! store.setMaker (args.positional[0], args.positional[1] == "on"))
        {
            std::fprintf (stderr, "no user %s\n", args.positional[0].c_str());
            return 1;
        }

        return 0;
    }

    int setVersion (const Arguments& args)
    {
        if (args.positional.size() < 2 || args.positional.size() > 3
             || args.positional[0].empty() || args.positional[1].empty())
        {
            std::fprintf (stderr, "set-version needs a product, a version and optionally an installer address\n%s", usage.c_str());
            return 2;
        }

        Store store (dataFolderOf (args));
        // Without a third word the download address is stored empty.
        store.setVersion ({ args.positional[0], args.positional[1], args.positional.size() > 2 ? args.positional[2] : std::string() });
        return 0;
    }
}

int main (int argc, char** argv)
{
    Arguments args;

    if (! parseArguments (argc, argv, args))
    {
        std::fputs (usage.c_str(), stderr);
        return 2;
    }

    // Whatever a command throws, such as on a store that cannot be opened, becomes a message and
    // status 1 here instead of an abort.
    try
    {
        if (args.command == "serve")        return serve (args);
        if (args.command == "seed")         return seed (args);
        if (args.command == "set-balance")  return setBalance (args);
        if (args.command == "add-user")     return addUser (args);
        if (args.command == "set-maker")    return setMaker (args);
        if (args.command == "set-version")  return setVersion (args);
        if (args.command == "ping")         return ping (args);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "GrooveLatheService: %s\n", e.what());
        return 1;
    }

    // A command that matches none of the names above ends here.
    std::fputs (usage.c_str(), stderr);
    return 2;
}
