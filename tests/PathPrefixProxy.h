#pragma once

// The service reached through an address with a path, as a site that puts it behind a web
// server's "/api/" would: a small reverse proxy on 127.0.0.1 (a free port) that hands every
// request under the prefix to the service with the prefix taken off, and answers anything else
// with 404, so a client that drops the path gets nowhere.
//
//     testhelpers::PathPrefixProxy proxy;                      // listens at once
//     ContentService::Options o; o.publicAddress = proxy.getAddress();   // links come back through it
//     ContentService service (o);
//     proxy.forwardTo (service.getPort());
//     API_Adaptor::setBaseAddress (proxy.getAddress());       // "http://127.0.0.1:<port>/api/"

#include <juce_core/juce_core.h>

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

namespace testhelpers
{
    class PathPrefixProxy
    {
    public:
        explicit PathPrefixProxy (std::string pathPrefix = "/api") : prefix (std::move (pathPrefix))
        {
            std::signal (SIGPIPE, SIG_IGN);
            const auto under = prefix + "(/.*)?";

            server.Get (under, [this] (const httplib::Request& req, httplib::Response& res)
            {
                forward (req, res, {});
            });

            server.Post (under, [this] (const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
            {
                // The body as it came (form fields or a multipart upload), for the service to read.
                std::string body;
                reader ([&] (const char* data, size_t length) { body.append (data, length); return true; });
                forward (req, res, body);
            });

            // Anything else is turned away, as the web server in front of the service would.
            const auto refuse = [this] (const httplib::Request&, httplib::Response& res) { ++refused; res.status = 404; };
            server.Get (".*", refuse);
            server.Post (".*", refuse);

            port = server.bind_to_any_port ("127.0.0.1");

            if (port > 0)
                thread = std::thread ([this] { server.listen_after_bind(); });
        }

        ~PathPrefixProxy()
        {
            server.stop();

            if (thread.joinable())
                thread.join();
        }

        /** The service's address through the proxy, ending in "/". */
        juce::String getAddress() const     { return "http://127.0.0.1:" + juce::String (port) + juce::String (prefix) + "/"; }
        bool isListening() const            { return port > 0; }

        void forwardTo (int servicePort)    { target = servicePort; }

        /** Requests that reached the service through the proxy, and those turned away. */
        int getNumForwarded() const         { return forwarded.load(); }
        int getNumRefused() const           { return refused.load(); }

    private:
        void forward (const httplib::Request& req, httplib::Response& res, const std::string& body)
        {
            auto path = req.target.substr (prefix.size());

            if (path.empty() || path[0] == '?')
                path = "/" + path;

            httplib::Client client ("127.0.0.1", target.load());
            client.set_read_timeout (60, 0);
            httplib::Headers headers;

            for (const char* name : { "Authorization", "Content-Type", "Accept" })
                if (req.has_header (name))
                    headers.emplace (name, req.get_header_value (name));

            // The service builds its links from the Host it sees; it is started with the proxy's
            // public address instead.
            auto answer = req.method == "POST" ? client.Post (path, headers, body, req.get_header_value ("Content-Type"))
                                               : client.Get (path, headers);

            if (! answer)
            {
                res.status = 502;
                return;
            }

            ++forwarded;
            res.status = answer->status;

            for (const char* name : { "Location", "Cache-Control" })
                if (answer->has_header (name))
                    res.set_header (name, answer->get_header_value (name));

            res.set_content (answer->body, answer->get_header_value ("Content-Type"));
        }

        std::string prefix;
        httplib::Server server;
        int port = -1;
        std::atomic<int> target { 0 }, forwarded { 0 }, refused { 0 };
        std::thread thread;
    };
}
