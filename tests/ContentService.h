#pragma once

// Starts the built web service (GrooveLatheService) for a test: on a free port of 127.0.0.1,
// with a fresh data folder, optionally seeded with a small catalogue, and stops it at the end.
//
//     testhelpers::ContentService service;                 // seeded with the test catalogue
//     ASSERT_TRUE (service.isRunning()) << service.getLog();
//     testhelpers::ClientOf client (service);                // the client asks it while in scope
//     auto user = service.registerUser();                  // user.token, user.id, user.email
//     auto reply = service.post ("presets/purchase/", { { "preset_id", "2" } }, user.token);
//
// The service limits what one address may ask of it (connections, sign-ups, failed sign-ins,
// reports, uploads); every test talks to it from 127.0.0.1, so the fixture relaxes those limits
// unless a test names its own (Options::limits). Requests may come from other local addresses
// (127.0.0.2, ...) to tell clients apart.
//
// The test catalogue (ContentService::TestCatalogue) is the same in every run, so its ids are
// known: audio packs 1 and 2, preset packs 3 and 4, clips 1 to 4, presets 1 to 4.

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include "content/API_Adaptor.h"
#include "content/JsonToJuceReader.h"
#include "TestHelpers.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace testhelpers
{
    /** Starts a program with its standard output and error appended to a log file (owner-only);
        -1 when it could not be started. */
    inline pid_t spawnLogged (const std::vector<std::string>& args, const std::string& log)
    {
        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

        pid_t child = -1;
        const auto rc = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return rc == 0 ? child : -1;
    }

    /** Makes a socket's connections come from a local address of the caller's choosing
        (127.0.0.2, ...): the service tells its clients apart by address. */
    inline void bindToSource (int socket, const std::string& source)
    {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        inet_pton (AF_INET, source.c_str(), &local.sin_addr);
        ::bind (socket, reinterpret_cast<sockaddr*> (&local), sizeof (local));
    }

    /** A client whose connections come from that local address. */
    inline void bindClient (httplib::Client& client, const std::string& source)
    {
        client.set_socket_options ([source] (int socket) { bindToSource (socket, source); });
    }

    /** A TCP connection to the service on 127.0.0.1 from a local address (a non-blocking one may
        still be connecting); -1 when it fails at once. */
    inline int connectFrom (const std::string& source, int port, bool blocking = true)
    {
        int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);

        if (fd < 0)
            return -1;

        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        inet_pton (AF_INET, "127.0.0.1", &remote.sin_addr);
        remote.sin_port = htons ((uint16_t) port);
        bindToSource (fd, source);

        if (::connect (fd, reinterpret_cast<sockaddr*> (&remote), sizeof (remote)) != 0 && errno != EINPROGRESS)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    /** A raw connection to the service, for what a well-behaved client never sends. */
    class RawConnection
    {
    public:
        explicit RawConnection (int port, const char* from = "127.0.0.1")
            : fd (connectFrom (from, port)), connected (fd >= 0) {}

        ~RawConnection() { if (fd >= 0) ::close (fd); }

        RawConnection (const RawConnection&) = delete;
        RawConnection& operator= (const RawConnection&) = delete;

        /** Sends all of it (blocking); false when the service cut the connection meanwhile. */
        bool send (const std::string& text) { return ::send (fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size(); }

        /** What the service sends until it closes the connection or sends nothing for timeoutMs;
            closed tells which. */
        std::string receive (int timeoutMs, bool* closed = nullptr)
        {
            std::string text;
            char buffer[4096];

            for (;;)
            {
                pollfd p { fd, POLLIN, 0 };

                if (::poll (&p, 1, timeoutMs) <= 0)
                    break;

                auto n = ::recv (fd, buffer, sizeof (buffer), 0);

                if (n <= 0)
                {
                    if (closed != nullptr)
                        *closed = true;

                    break;
                }

                text.append (buffer, (size_t) n);
            }

            return text;
        }

        /** One whole answer (its headers and the body its Content-Length gives), or what came of
            it before the connection closed or timeoutMs passed. */
        std::string receiveAnswer (int timeoutMs)
        {
            std::string text;
            char buffer[65536];
            auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            while (juce::Time::getMillisecondCounter() < deadline)
            {
                auto end = text.find ("\r\n\r\n");

                if (end != std::string::npos)
                {
                    auto headers = juce::String (text.substr (0, end)).toLowerCase();
                    auto length = headers.fromFirstOccurrenceOf ("content-length:", false, false).trim().getLargeIntValue();

                    if ((juce::int64) (text.size() - end - 4) >= length)
                        break;
                }

                pollfd p { fd, POLLIN, 0 };

                if (::poll (&p, 1, (int) (deadline - juce::Time::getMillisecondCounter())) <= 0)
                    break;

                auto n = ::recv (fd, buffer, sizeof (buffer), 0);

                if (n <= 0)
                    break;

                text.append (buffer, (size_t) n);
            }

            return text;
        }

        /** Whether the service has closed the connection (what it sent before is read past). */
        bool isClosed()
        {
            bool closed = false;
            receive (0, &closed);
            return closed;
        }

        int fd = -1;
        bool connected = false;
    };

    /** The status of a raw answer; 0 for none. */
    inline int statusOf (const std::string& response)
    {
        return response.compare (0, 9, "HTTP/1.1 ") == 0 ? std::atoi (response.c_str() + 9) : 0;
    }

    class ContentService
    {
    public:
        /** The small catalogue a seeded service starts with. */
        struct TestCatalogue
        {
            static constexpr const char* product = "Groove Lathe";
            static constexpr const char* producer = "Test Producer";

            // Audio packs (with "producer"): id 1 free, id 2 priced at 20.
            static constexpr int freeAudioPackId = 1;
            static constexpr const char* freeAudioPack = "Test Kicks";
            static constexpr int pricedAudioPackId = 2;
            static constexpr const char* pricedAudioPack = "Priced Snares";
            static constexpr int pricedAudioPackPrice = 20;

            // Clips: 1 "Kick One" free, 2 "Kick Two" at 5 (both in pack 1); 3 "Snare One" and
            // 4 "Snare Two" at 3 each (pack 2). Each has a preview; priced ones a separate one.
            static constexpr int freeClipId = 1;
            static constexpr int pricedClipId = 2;
            static constexpr int pricedClipPrice = 5;

            // Preset packs (with "plugin" = product): id 3 free, id 4 priced at 30.
            static constexpr int freePresetPackId = 3;
            static constexpr const char* freePresetPack = "Test Presets";
            static constexpr int pricedPresetPackId = 4;
            static constexpr const char* pricedPresetPack = "Priced Presets";
            static constexpr int pricedPresetPackPrice = 30;

            // Presets: 1 "Init Lathe" free, 2 "Deep Lathe" at 10 (pack 3); 3 "Gold Lathe" at 12,
            // 4 "Silver Lathe" at 8 (pack 4).
            static constexpr int freePresetId = 1;
            static constexpr const char* freePreset = "Init Lathe";
            static constexpr int pricedPresetId = 2;
            static constexpr const char* pricedPreset = "Deep Lathe";
            static constexpr int pricedPresetPrice = 10;

            // News: three items; "Bonus Presets" offers a ".zip" archive (its "action_url") holding
            // bonusArchiveEntry, laid out as the program's data root is.
            static constexpr int newsItems = 3;
            static constexpr const char* bonusNews = "Bonus Presets";
            static constexpr const char* bonusArchiveEntry = "Presets/Groove Lathe/Bonus/Bonus One.fx";
            static constexpr const char* currentVersion = JucePlugin_VersionString;   // the program's own
        };

        struct Options
        {
            bool seeded = true;                 // with the test catalogue (or catalogueFolder)
            juce::String catalogueFolder;       // a folder with catalogue.json instead of the test catalogue
            juce::int64 tokenLifetimeSeconds = 0; // 0: the service's default (30 days)
            juce::int64 codeLifetimeSeconds = 0;  // 0: the service's default (5 minutes)
            juce::int64 startingBalance = 100;
            bool accessLog = false;             // the service logs each request (method, path, status)
            juce::String publicAddress;         // the address its links start with ("": the one a client used)

            /** The service's limit options: by default relaxed for tests that make many accounts
                and requests; {} leaves the service's own defaults. */
            juce::StringArray limits { relaxedLimits() };
        };

        static juce::StringArray relaxedLimits()
        {
            return { "--max-connections-per-address", "10000", "--hash-threads", "4", "--hash-queue", "10000",
                     "--hash-queue-per-address", "10000", "--sign-in-failures", "1000000000", "--sign-ups", "1000000000/1",
                     "--sign-ins", "1000000000/1", "--sessions", "1000000000/1", "--purchases", "1000000000/1",
                     "--changes", "1000000000/1", "--crash-reports", "1000000000/1", "--error-mails", "1000000000/1",
                     "--uploads", "1000000000/1", "--upload-bytes", "1000000000000000/1", "--min-free-disk", "0" };
        }

        struct Reply
        {
            int status = 0;                     // 0: no answer at all
            juce::String body;
            juce::var json;                     // the body parsed as JSON (void when it is not)
            juce::String contentType;
            std::string bytes;                  // the body as it came (files)

            bool isOk() const                   { return status == 200; }
            /** Its status and the start of its body, for failure messages. */
            juce::String describe() const       { return "HTTP " + juce::String (status) + ": " + body.substring (0, 400); }
            juce::String error() const          { return json.getProperty ("error_message", {}).toString(); }
            juce::var operator[] (const char* key) const { return json.getProperty (key, {}); }
        };

        /** A service record as the client files it: members as properties, objects as children. */
        static juce::ValueTree record (const juce::var& json, const juce::Identifier& type = "object")
        {
            juce::ValueTree t (type);
            JsonToJuceReader::jsonToValueTree (json, t, 0);
            return t;
        }

        struct FilePart
        {
            juce::String field, fileName, contentType;
            std::string data;
        };

        /** Form fields in order; a braced list of {name, value} pairs. */
        using Fields = std::vector<std::pair<juce::String, juce::String>>;

        struct User
        {
            juce::String email, password, name, token;
            int id = -1;
            int balance = 0;
            bool isValid() const { return id > 0 && token.isNotEmpty(); }
        };

        //==============================================================================
        ContentService() : ContentService (Options()) {}

        explicit ContentService (Options o) : options (std::move (o))
        {
            std::signal (SIGPIPE, SIG_IGN);
            root = juce::File::createTempFile ("groovelathe-service");
            root.createDirectory();
            dataFolder = root.getChildFile ("data");

            if (options.seeded)
            {
                auto catalogue = options.catalogueFolder.isNotEmpty() ? juce::File (options.catalogueFolder)
                                                                      : writeTestCatalogue (root.getChildFile ("catalogue"));

                if (runCommand ({ "seed", "--data", dataFolder.getFullPathName(), "--catalogue", catalogue.getFullPathName() }) != 0)
                    return;
            }

            start();
        }

        ~ContentService()
        {
            stop();

            if (! juce::SystemStats::getEnvironmentVariable ("GL_KEEP_SERVICE_DATA", {}).isNotEmpty())
                root.deleteRecursively();
        }

        /** True once the service answers. */
        bool isRunning() const                   { return running; }
        int getPort() const                      { return port; }
        juce::String getBaseAddress() const      { return "http://127.0.0.1:" + juce::String (port) + "/"; }
        juce::File getDataFolder() const         { return dataFolder; }
        /** What the service and its commands wrote (for failure messages). */
        juce::String getLog() const              { return root.getChildFile ("service.log").loadFileAsString(); }

        /** Stops the service (SIGTERM, then SIGKILL after 10 s, longer in a build checked by a
            sanitizer, whose leak check runs as the service exits); it may be started again. */
        void stop()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);

                if (! waitForExit (pid, 10000 * testhelpers::timeScale))
                {
                    ::kill (pid, SIGKILL);
                    waitForExit (pid, 10000);
                }
            }

            pid = -1;
            running = false;
        }

        /** Ends the service at once (SIGKILL), as a crash or a power cut would; start() restarts it. */
        void kill()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                waitForExit (pid, 10000);
            }

            pid = -1;
            running = false;
        }

        /** The limit options of the next start(). */
        void setLimits (juce::StringArray limits)  { options.limits = std::move (limits); }

        /** Starts the service on the same data folder (after stop(), for restarts), on a free port. */
        bool start()    { return startOn (0); }

        /** Starts it again on the port it had, where a client that kept its address finds it. */
        bool restart()  { return startOn (port); }

    private:
        bool startOn (int wantedPort)
        {
            if (pid > 0)
                return running;

            auto portFile = root.getChildFile ("port");
            portFile.deleteFile();

            juce::StringArray args { "serve", "--port", juce::String (juce::jmax (0, wantedPort)), "--port-file", portFile.getFullPathName(),
                                     "--data", dataFolder.getFullPathName(), "--threads", "32", "--exit-with-parent",
                                     "--starting-balance", juce::String (options.startingBalance) };

            if (options.tokenLifetimeSeconds > 0)
                args.addArray ({ "--token-lifetime", juce::String (options.tokenLifetimeSeconds) });

            if (options.codeLifetimeSeconds > 0)
                args.addArray ({ "--code-lifetime", juce::String (options.codeLifetimeSeconds) });

            if (options.accessLog)
                args.add ("--access-log");

            args.addArray (options.limits);

            if (options.publicAddress.isNotEmpty())
                args.addArray ({ "--public-address", options.publicAddress });

            pid = spawn (args);

            if (pid <= 0)
                return false;

            // Wait for the port, then for an answer; give up when the process ends.
            auto deadline = juce::Time::getMillisecondCounter() + 30000;

            while (juce::Time::getMillisecondCounter() < deadline)
            {
                if (waitForExit (pid, 0))
                {
                    pid = -1;
                    return false;
                }

                port = portFile.loadFileAsString().trim().getIntValue();

                if (port > 0 && get ("").status == 200)
                {
                    running = true;
                    return true;
                }

                juce::Thread::sleep (20);
            }

            return false;
        }

    public:
        //==============================================================================
        /** A form POST (url-encoded) of fields, with the token's Authorization header when given,
            from 127.0.0.1 or another local address (from). */
        Reply post (const juce::String& path, const Fields& fields = {}, const juce::String& token = {}, const juce::String& from = {}) const
        {
            return postParams (path, toParams (fields), token, from);
        }

        Reply postFields (const juce::String& path, const juce::StringPairArray& fields, const juce::String& token = {}) const
        {
            return postParams (path, toParams (fields), token);
        }

        /** A form POST of fields given as bytes, for text that is not UTF-8. */
        Reply postBytes (const juce::String& path, const httplib::Params& fields, const juce::String& token = {}, const juce::String& from = {}) const
        {
            return postParams (path, fields, token, from);
        }

        /** A multipart POST of parts given as bytes, for text that is not UTF-8. */
        Reply uploadBytes (const juce::String& path, const httplib::MultipartFormDataItems& parts, const juce::String& token = {}) const
        {
            auto client = makeClient();
            return toReply (client.Post ("/" + path.toStdString(), headers (token), parts));
        }

        /** A GET with the fields in the address. */
        Reply get (const juce::String& path, const Fields& fields = {}, const juce::String& token = {}, const juce::String& from = {}) const
        {
            auto client = makeClient (from);
            return toReply (client.Get ("/" + path.toStdString(), toParams (fields), headers (token)));
        }

        /** A multipart POST: the fields as text parts and the files as file parts. */
        Reply upload (const juce::String& path, const Fields& fields, const std::vector<FilePart>& files,
                      const juce::String& token = {}, const juce::String& from = {}) const
        {
            httplib::MultipartFormDataItems items;

            for (auto& f : fields)
                items.push_back ({ f.first.toStdString(), f.second.toStdString(), {}, {} });

            for (auto& f : files)
                items.push_back ({ f.field.toStdString(), f.data, f.fileName.toStdString(), f.contentType.toStdString() });

            auto client = makeClient (from);
            return toReply (client.Post ("/" + path.toStdString(), headers (token), items));
        }

        //==============================================================================
        /** Registers a new user with a unique e-mail address; invalid when that fails. */
        User registerUser (const juce::String& name = "Test User", const juce::String& password = "correct horse battery",
                           const juce::String& from = {}) const
        {
            User user;
            user.email = "user" + juce::String (nextUserNumber()) + "." + juce::String (port) + "@example.com";
            user.password = password;
            user.name = name;

            auto reply = post ("customer/register/", { { "email", user.email }, { "password", password }, { "user_name", name } }, {}, from);

            if (reply.isOk())
            {
                user.id = (int) reply["id"];
                user.token = reply["token"].toString();
                user.balance = (int) reply["balance"];
            }

            return user;
        }

        /** The token of a sign-in with e-mail and password ("" when it fails). */
        juce::String signIn (const juce::String& email, const juce::String& password) const
        {
            return post ("customer/login/", { { "email", email }, { "password", password } })["token"].toString();
        }

        /** Plays the browser on the service's sign-in page: fetches the page for the redirect address
            and posts its form with these fields (e-mail, password, action, ...), carrying back the
            form's token and cookie as a browser does. */
        httplib::Result submitSignInPage (const juce::String& redirect, const Fields& fields, const juce::String& from = {}) const
        {
            auto client = makeClient (from);
            auto page = client.Get ("/signin/", toParams (Fields { { "redirect_uri", redirect } }), httplib::Headers());
            httplib::Headers cookie;
            httplib::Params form { { "redirect_uri", redirect.toStdString() } };

            if (page)
            {
                auto html = juce::String (page->body);
                form.emplace ("form_token", html.fromFirstOccurrenceOf ("name=\"form_token\" value=\"", false, false)
                                                .upToFirstOccurrenceOf ("\"", false, false).toStdString());
                cookie.emplace ("Cookie", juce::String (page->get_header_value ("Set-Cookie")).upToFirstOccurrenceOf (";", false, false).toStdString());
            }

            for (auto& f : fields)
                form.emplace (f.first.toStdString(), f.second.toStdString());

            return client.Post ("/signin/", cookie, form);
        }

        /** Sets a user's balance through the program's own command (works while it runs). */
        bool setBalance (const juce::String& email, int balance) const
        {
            return runCommand ({ "set-balance", "--data", dataFolder.getFullPathName(), email, juce::String (balance) }) == 0;
        }

        /** Marks (or unmarks) a user as a maker account through the program's own command. */
        bool setMaker (const juce::String& email, bool isMaker = true) const
        {
            return runCommand ({ "set-maker", "--data", dataFolder.getFullPathName(), email, isMaker ? "on" : "off" }) == 0;
        }

        /** Announces a product's current version (and installer address) as the maker would. */
        bool setVersion (const juce::String& product, const juce::String& version, const juce::String& download = {}) const
        {
            return runCommand ({ "set-version", "--data", dataFolder.getFullPathName(), product, version, download }) == 0;
        }

        /** Runs the service program with these arguments and waits for it; its exit status. */
        int runCommand (const juce::StringArray& args) const
        {
            auto child = spawn (args);

            if (child <= 0)
                return -1;

            int status = 0;

            while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

        //==============================================================================
        // Bytes of files of each kind, for uploads and for the test catalogue.

        /** A 16-bit PCM WAV file of a decaying sine. */
        static std::string makeWav (double seconds = 0.25, double frequency = 110.0, int sampleRate = 44100)
        {
            auto frames = (juce::uint32) (seconds * sampleRate);
            juce::MemoryOutputStream out;
            auto dataBytes = frames * 2;
            out.write ("RIFF", 4);
            out.writeInt ((int) (36 + dataBytes));
            out.write ("WAVEfmt ", 8);
            out.writeInt (16);
            out.writeShort (1);
            out.writeShort (1);
            out.writeInt (sampleRate);
            out.writeInt (sampleRate * 2);
            out.writeShort (2);
            out.writeShort (16);
            out.write ("data", 4);
            out.writeInt ((int) dataBytes);

            for (juce::uint32 i = 0; i < frames; ++i)
            {
                auto t = (double) i / sampleRate;
                out.writeShort ((short) (20000.0 * std::exp (-t * 12.0) * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t)));
            }

            return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
        }

        static std::string makePng (juce::Colour colour = juce::Colours::orange, int size = 16)
        {
            juce::Image image (juce::Image::RGB, size, size, true);
            juce::Graphics (image).fillAll (colour);
            juce::MemoryOutputStream out;
            juce::PNGImageFormat().writeImageToStream (image, out);
            return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
        }

        /** A preset file as the product writes it: a "Preset" element with two "asset" children
            and an (empty) session child. */
        static std::string makePresetFile (const juce::String& name, const juce::String& pack = "User")
        {
            juce::ValueTree preset ("Preset");
            preset.setProperty ("name", name, nullptr);
            preset.setProperty ("preset_name", name, nullptr);
            preset.setProperty ("product_name", TestCatalogue::product, nullptr);
            preset.setProperty ("product_version", JucePlugin_VersionString, nullptr);
            preset.setProperty ("pack", pack, nullptr);
            preset.appendChild (juce::ValueTree ("asset"), nullptr);
            preset.appendChild (juce::ValueTree ("asset"), nullptr);
            juce::ValueTree session ("GrooveLathe");
            session.setProperty ("loaded_preset", name, nullptr);
            preset.appendChild (session, nullptr);
            return preset.createXml()->toString().toStdString();
        }

    private:
        static int nextUserNumber()
        {
            static std::atomic<int> n { 0 };
            return ++n;
        }

        static bool waitForExit (pid_t child, int timeoutMs)
        {
            auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

            for (;;)
            {
                int status = 0;
                auto r = waitpid (child, &status, WNOHANG);

                if (r == child || (r < 0 && errno == ECHILD))
                    return true;

                if (juce::Time::getMillisecondCounter() >= deadline)
                    return false;

                juce::Thread::sleep (10);
            }
        }

        pid_t spawn (const juce::StringArray& args) const
        {
            std::vector<std::string> strings { GL_SERVICE_PATH };

            for (auto& a : args)
                strings.push_back (a.toStdString());

            return spawnLogged (strings, root.getChildFile ("service.log").getFullPathName().toStdString());
        }

        /** A client of the service, its connections made from the local address from when given. */
        httplib::Client makeClient (const juce::String& from = {}) const
        {
            httplib::Client client ("127.0.0.1", port);
            client.set_tcp_nodelay (true);      // else a body sent after its headers waits for a delayed ACK
            client.set_connection_timeout (5);
            client.set_read_timeout (60);
            client.set_write_timeout (60);

            if (from.isNotEmpty())
                bindClient (client, from.toStdString());

            return client;
        }

        static httplib::Headers headers (const juce::String& token)
        {
            httplib::Headers h;

            if (token.isNotEmpty())
                h.emplace ("Authorization", "Bearer " + token.toStdString());

            return h;
        }

        static httplib::Params toParams (const Fields& fields)
        {
            httplib::Params params;

            for (auto& f : fields)
                params.emplace (f.first.toStdString(), f.second.toStdString());

            return params;
        }

        static httplib::Params toParams (const juce::StringPairArray& fields)
        {
            httplib::Params params;

            for (int i = 0; i < fields.size(); ++i)
                params.emplace (fields.getAllKeys()[i].toStdString(), fields.getAllValues()[i].toStdString());

            return params;
        }

        Reply postParams (const juce::String& path, const httplib::Params& params, const juce::String& token, const juce::String& from = {}) const
        {
            auto client = makeClient (from);
            return toReply (client.Post ("/" + path.toStdString(), headers (token), params));
        }

        static Reply toReply (const httplib::Result& result)
        {
            Reply reply;

            if (! result)
                return reply;

            reply.status = result->status;
            reply.bytes = result->body;
            reply.body = juce::String::fromUTF8 (result->body.data(), (int) result->body.size());
            reply.contentType = result->get_header_value ("Content-Type");

            if (reply.contentType.startsWith ("application/json"))
                reply.json = juce::JSON::parse (reply.body);

            return reply;
        }

        static juce::File writeTestCatalogue (const juce::File& folder)
        {
            folder.createDirectory();

            auto write = [&folder] (const juce::String& name, const std::string& bytes)
            {
                folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
                return name;
            };

            auto clip = [&] (const juce::String& title, int price, double frequency)
            {
                auto file = title.replaceCharacter (' ', '_');
                juce::DynamicObject::Ptr o = new juce::DynamicObject();
                o->setProperty ("title", title);
                o->setProperty ("file", write (file + ".wav", makeWav (0.4, frequency)));
                o->setProperty ("preview", write (file + "_preview.wav", makeWav (0.1, frequency)));
                o->setProperty ("price", price);
                o->setProperty ("tags", "drum,test");
                o->setProperty ("duration", 0.4);
                return juce::var (o.get());
            };

            auto preset = [&] (const juce::String& name, const juce::String& pack, int price)
            {
                juce::DynamicObject::Ptr o = new juce::DynamicObject();
                o->setProperty ("name", name);
                o->setProperty ("file", write (name + ".fx", makePresetFile (name, pack)));
                o->setProperty ("price", price);
                o->setProperty ("tags", "test,lathe");
                return juce::var (o.get());
            };

            auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> properties)
            {
                juce::DynamicObject::Ptr o = new juce::DynamicObject();

                for (auto& p : properties)
                    o->setProperty (p.first, p.second);

                return juce::var (o.get());
            };

            write ("artwork.png", makePng());

            {
                juce::ZipFile::Builder zip;
                auto bonus = makePresetFile ("Bonus One", "Bonus");
                zip.addEntry (new juce::MemoryInputStream (bonus.data(), bonus.size(), true), 9, TestCatalogue::bonusArchiveEntry, juce::Time::getCurrentTime());
                juce::MemoryOutputStream out;
                zip.writeToStream (out, nullptr);
                write ("Bonus_Presets.zip", std::string (static_cast<const char*> (out.getData()), out.getDataSize()));
            }
            write ("producer.png", makePng (juce::Colours::teal));

            auto catalogue = object ({
                { "producers", juce::Array<juce::var> { object ({ { "name", TestCatalogue::producer }, { "headline", "Makes test sounds" },
                                                                  { "url", "https://example.com/producer" }, { "image", "producer.png" } }) } },
                { "audio_packs", juce::Array<juce::var> {
                    object ({ { "name", TestCatalogue::freeAudioPack }, { "producer", TestCatalogue::producer }, { "price", 0 },
                              { "description", "Free test kicks. Licence: CC0." }, { "genre", "Test" }, { "artwork", "artwork.png" },
                              { "clips", juce::Array<juce::var> { clip ("Kick One", 0, 55.0), clip ("Kick Two", TestCatalogue::pricedClipPrice, 65.0) } } }),
                    object ({ { "name", TestCatalogue::pricedAudioPack }, { "producer", TestCatalogue::producer },
                              { "price", TestCatalogue::pricedAudioPackPrice }, { "description", "Priced test snares." }, { "genre", "Test" },
                              { "clips", juce::Array<juce::var> { clip ("Snare One", 3, 220.0), clip ("Snare Two", 3, 240.0) } } }) } },
                { "preset_packs", juce::Array<juce::var> {
                    object ({ { "name", TestCatalogue::freePresetPack }, { "plugin", TestCatalogue::product }, { "author", "Quillmoor Software" },
                              { "price", 0 }, { "description", "Free test presets." }, { "artwork", "artwork.png" },
                              { "presets", juce::Array<juce::var> { preset ("Init Lathe", TestCatalogue::freePresetPack, 0),
                                                                    preset ("Deep Lathe", TestCatalogue::freePresetPack, TestCatalogue::pricedPresetPrice) } } }),
                    object ({ { "name", TestCatalogue::pricedPresetPack }, { "plugin", TestCatalogue::product }, { "author", "Quillmoor Software" },
                              { "price", TestCatalogue::pricedPresetPackPrice }, { "description", "Priced test presets." },
                              { "presets", juce::Array<juce::var> { preset ("Gold Lathe", TestCatalogue::pricedPresetPack, 12),
                                                                    preset ("Silver Lathe", TestCatalogue::pricedPresetPack, 8) } } }) } },
                { "news", juce::Array<juce::var> {
                    object ({ { "headline", "Welcome" }, { "body", "The first news item." }, { "image", "artwork.png" } }),
                    object ({ { "headline", "Second" }, { "body", "Another item." }, { "action", "Read more" },
                              { "action_url", "https://example.com/news" } }),
                    object ({ { "headline", TestCatalogue::bonusNews }, { "body", "Free presets to install." }, { "action", "Install" },
                              { "archive", "Bonus_Presets.zip" } }) } },
                { "versions", juce::Array<juce::var> { object ({ { "product", TestCatalogue::product },
                                                                 { "version", TestCatalogue::currentVersion }, { "download", "" } }) } },
            });

            folder.getChildFile ("catalogue.json").replaceWithText (juce::JSON::toString (catalogue));
            return folder;
        }

        Options options;
        juce::File root, dataFolder;
        pid_t pid = -1;
        int port = 0;
        bool running = false;
    };

    /** The client pointed at a running service while it lives. */
    struct ClientOf
    {
        explicit ClientOf (const ContentService& s)  { API_Adaptor::setBaseAddress (s.getBaseAddress()); }
        ~ClientOf()                                  { API_Adaptor::setBaseAddress ({}); }
    };

    /** Signs a user in as the program does: the account tree holds the record's id, e-mail and
        name, and the token (the user's own unless another is given). */
    inline void keepSignIn (juce::ValueTree account, const ContentService::User& user, const juce::String& token = {})
    {
        account.setProperty ("id", user.id, nullptr);
        account.setProperty ("email", user.email, nullptr);
        account.setProperty ("name", user.name, nullptr);
        account.setProperty ("token", token.isNotEmpty() ? token : user.token, nullptr);
    }

    /** Forgets the sign-in an account tree holds, key by key: removing all properties at once never
        ends once the settings are ready, since every save of the account puts its "directory" back. */
    inline void forgetSignIn (juce::ValueTree account)
    {
        for (auto* key : { "id", "userId", "email", "name", "token" })
            account.removeProperty (key, nullptr);
    }
}
