/*
 * Accepts loopback connections on one background thread, one at a time, and reads each request up
 * to its blank line and declared body length. A parsed copy goes into a mutex-guarded list before
 * the handler is asked for the answer, so a client that has its reply can expect its request to be
 * on record. The handler runs on the server thread, so state it shares with a test needs its own
 * synchronisation. Tests look at the list through copies taken under the same lock.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <vector>

namespace testhelpers
{
    /** A tiny HTTP/1.1 stand-in for the web service, listening on 127.0.0.1 on a free port.
        Each connection gets one answer from the handler (path, body -> status and body) and is
        closed; every request is recorded. */
    class LocalHttpServer : private juce::Thread
    {
    public:
        struct Request
        {
            // The path is kept as sent, still escaped and with its query.
            juce::String method, path, body;
            juce::StringPairArray fields;  // form fields of the body (urlencoded bodies only)
            juce::StringPairArray headers; // header names are looked up ignoring case

            /** The address without its query. */
            juce::String endpoint() const   { return path.upToFirstOccurrenceOf ("?", false, false); }

            /** The fields of a request, from its query when it has one (a download), else its body. */
            juce::StringPairArray allFields() const
            {
                // A query wins outright: for "/get?id=7" the result is id = 7 and the body's
                // fields are ignored.
                if (path.containsChar ('?'))
                    return parseForm (path.fromFirstOccurrenceOf ("?", false, false));

                return fields;
            }
        };

        struct Reply
        {
            int status = 200;
            juce::MemoryBlock body;
            juce::String contentType { "application/json" };
        };

        using Handler = std::function<Reply (const Request&)>;

        // The thread starts in the constructor body, when every member that run() uses has already
        // been built.
        explicit LocalHttpServer (Handler h) : juce::Thread ("Local HTTP server"), handler (std::move (h))
        {
            // This setting is process-wide and stays in force after the server is gone.
            std::signal (SIGPIPE, SIG_IGN); // a client that gave up must not end the test process

            // Port 0 lets the system choose a free port. If binding fails no thread starts, and
            // isListening() tells the test so.
            if (listener.createListener (0, "127.0.0.1"))
                startThread();
        }

        ~LocalHttpServer() override
        {
            // The order matters: raise the flag, wake the accept, then join without a time limit,
            // so the handler and the list outlive a request still being served.
            signalThreadShouldExit();
            listener.close(); // wakes the accept call
            waitForThreadToExit (-1);
        }

        bool isListening() const           { return listener.isConnected() || listener.getBoundPort() > 0; }
        int getPort() const                { return listener.getBoundPort(); }
        juce::String getBaseAddress() const { return "http://127.0.0.1:" + juce::String (getPort()) + "/"; }

        // Returns a copy, so the caller can walk it while further requests arrive.
        std::vector<Request> getRequests() const
        {
            std::lock_guard<std::mutex> lock (mutex);
            return requests;
        }

        // Compares the whole path including any query: "/a?x=1" is not counted for "/a".
        int countRequestsTo (const juce::String& path) const
        {
            int n = 0;
            for (auto& r : getRequests())
                if (r.path == path)
                    ++n;
            return n;
        }

        static Reply text (const juce::String& body, int status = 200)
        {
            Reply r;
            r.status = status;
            // The byte count excludes the terminating zero, so Content-Length covers the text
            // alone.
            r.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
            return r;
        }

        // Splits before unescaping, so an escaped separator survives in a value: "a=1%262" gives a
        // = "1&2". A repeated key keeps its last value, and a token without "=" becomes a key with
        // an empty value.
        static juce::StringPairArray parseForm (const juce::String& body)
        {
            juce::StringPairArray result;

            for (auto& pair : juce::StringArray::fromTokens (body, "&", {}))
            {
                const auto key = juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false));
                const auto value = juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));
                result.set (key, value);
            }

            return result;
        }

    private:
        void run() override
        {
            while (! threadShouldExit())
            {
                // The unique_ptr closes the connection at the end of each round, which is what the
                // "Connection: close" header announces.
                std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

                // A closed listener yields null, which ends the thread.
                if (connection == nullptr)
                    break;

                serve (*connection);
            }
        }

        void serve (juce::StreamingSocket& socket)
        {
            juce::MemoryBlock received;
            char chunk[4096];
            int headerEnd = -1;

            while (headerEnd < 0)
            {
                // A client that sends nothing for three seconds is dropped unrecorded, so it
                // cannot block the connections behind it.
                if (socket.waitUntilReady (true, 3000) != 1)
                    return;

                // With false the read returns whatever has arrived instead of waiting for a full
                // chunk.
                const int n = socket.read (chunk, (int) sizeof (chunk), false);

                if (n <= 0)
                    return;

                received.append (chunk, (size_t) n);
                // This index counts characters; it serves as a byte offset below because header
                // text is ASCII.
                headerEnd = received.toString().indexOf ("\r\n\r\n");
            }

            const auto all = received.toString();
            const auto head = all.substring (0, headerEnd);
            const auto lines = juce::StringArray::fromLines (head);
            const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});

            // Without a Content-Length header this stays 0 and the body loop does not run.
            int contentLength = 0;
            for (auto& line : lines)
                if (line.startsWithIgnoreCase ("Content-Length:"))
                    contentLength = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();

            // Skips the four bytes of the blank line: a head of 120 bytes puts the body at 124.
            const size_t bodyStart = (size_t) headerEnd + 4;

            // Part of the body may have come with the headers, so the total received is compared,
            // not a separate body count.
            while (received.getSize() < bodyStart + (size_t) contentLength)
            {
                // Unlike in the header loop, a timeout here still records and answers the request
                // with the body received so far.
                if (socket.waitUntilReady (true, 3000) != 1)
                    break;

                const int n = socket.read (chunk, (int) sizeof (chunk), false);

                if (n <= 0)
                    break;

                received.append (chunk, (size_t) n);
            }

            Request request;
            request.method = requestLine[0];
            request.path = requestLine[1];

            for (int i = 1; i < lines.size(); ++i)
                request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                                     lines[i].fromFirstOccurrenceOf (":", false, false).trim());

            if (received.getSize() > bodyStart)
                request.body = juce::String::fromUTF8 (static_cast<const char*> (received.getData()) + bodyStart,
                                                       (int) (received.getSize() - bodyStart));

            // Multipart bodies are not key=value pairs, so they stay raw in body and fields stays
            // empty.
            if (! head.containsIgnoreCase ("multipart/form-data"))
                request.fields = parseForm (request.body);

            {
                // The lock is released before the handler runs, so a handler may call
                // getRequests() without deadlocking.
                std::lock_guard<std::mutex> lock (mutex);
                requests.push_back (request);
            }

            const auto reply = handler (request);
            juce::String header;
            header << "HTTP/1.1 " << reply.status << (reply.status == 200 ? " OK" : " Error") << "\r\n"
                   << "Content-Type: " << reply.contentType << "\r\n"
                   << "Content-Length: " << (int) reply.body.getSize() << "\r\n"
                   << "Connection: close\r\n\r\n";

            writeAll (socket, header.toRawUTF8(), header.getNumBytesAsUTF8());
            writeAll (socket, reply.body.getData(), reply.body.getSize());
        }

        /** A socket's write sends what the connection takes at once (some 128 KB): the rest of a
            longer reply waits until the client has read the first part. */
        static void writeAll (juce::StreamingSocket& socket, const void* data, size_t size)
        {
            for (size_t sent = 0; sent < size;)
            {
                // A client that stops reading for five seconds loses the rest of the reply, and
                // the server moves on.
                if (socket.waitUntilReady (false, 5000) != 1)
                    return;

                const int n = socket.write (static_cast<const char*> (data) + sent, (int) (size - sent));

                if (n <= 0)
                    return;

                sent += (size_t) n;
            }
        }

        Handler handler;
        juce::StreamingSocket listener;
        // Guards requests; mutable so that the const getters can lock it.
        mutable std::mutex mutex;
        std::vector<Request> requests;
    };
}
