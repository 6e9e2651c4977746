#include "HttpServer.h"

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    std::string lowerCase (std::string s)
    {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');

        return s;
    }

    int hexValue (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** A form-encoded text ("a+b%21") as it was meant ("a b!"). */
    std::string decodeFormText (const std::string& text)
    {
        std::string out;

        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '+')
                out += ' ';
            else if (text[i] == '%' && i + 2 < text.size() && hexValue (text[i + 1]) >= 0 && hexValue (text[i + 2]) >= 0)
            {
                out += (char) (hexValue (text[i + 1]) * 16 + hexValue (text[i + 2]));
                i += 2;
            }
            else
                out += text[i];
        }

        return out;
    }

    void parseForm (const std::string& body, std::vector<std::pair<std::string, std::string>>& fields)
    {
        size_t start = 0;

        while (start <= body.size())
        {
            auto end = body.find ('&', start);

            if (end == std::string::npos)
                end = body.size();

            auto pair = body.substr (start, end - start);

            if (! pair.empty())
            {
                auto equals = pair.find ('=');
                fields.emplace_back (decodeFormText (pair.substr (0, equals)),
                                     equals == std::string::npos ? std::string() : decodeFormText (pair.substr (equals + 1)));
            }

            start = end + 1;
        }
    }

    /** The address a client is known by: IPv4 as it is, IPv6 as its /64 network (which one
        household or machine usually holds whole). */
    std::string clientAddress (const sockaddr* address)
    {
        char text[INET6_ADDRSTRLEN] = {};

        if (address == nullptr)
            return "unknown";

        if (address->sa_family == AF_INET)
        {
            inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (address)->sin_addr, text, sizeof (text));
            return text;
        }

        if (address->sa_family == AF_INET6)
        {
            auto in6 = reinterpret_cast<const sockaddr_in6*> (address)->sin6_addr;

            if (IN6_IS_ADDR_V4MAPPED (&in6))
            {
                inet_ntop (AF_INET, &in6.s6_addr[12], text, sizeof (text));
                return text;
            }

            std::memset (&in6.s6_addr[8], 0, 8);
            inet_ntop (AF_INET6, &in6, text, sizeof (text));
            return std::string (text) + "/64";
        }

        return "unknown";
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            auto n = ::write (fd, data, size);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return false;

            data += n;
            size -= (size_t) n;
        }

        return true;
    }

    const char* stoppingMessage = "The service is stopping. Please try again in a moment.";
    const char* busyHashingMessage = "The service is busy signing others in. Please try again in a few seconds.";

    // A multipart parser's buffer (it holds a part's headers whole), and how much of a body
    // comes before one is made for it.
    constexpr size_t multipartBuffer = 65536, multipartStart = 1024;

    /** What a multipart body's text parts may hold (they are kept in memory): its limit less the
        file it is for. */
    size_t fieldLimitOf (const HttpServer::Route& route)
    {
        return route.maxBody - std::min (route.maxBody, (size_t) std::max<int64_t> (0, route.maxFile));
    }

    /** A line of the log written whole in one call, so that the lines of threads that log at
        once never run together. */
    void logLine (std::string line)
    {
        while (! line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();

        line += '\n';
        writeAll (STDERR_FILENO, line.data(), line.size());
    }

    /** Text from a request (its path, decoded) as the log shows it: control characters escaped,
        so that no request writes a line of its own. */
    std::string printable (const std::string& text)
    {
        std::string out;

        for (auto c : text)
        {
            if ((unsigned char) c < 0x20 || c == 0x7f)
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), "\\x%02x", (unsigned) (unsigned char) c);
                out += escaped;
            }
            else
            {
                out += c;
            }
        }

        return out;
    }

    void logToStandardError (void*, const char* format, va_list arguments)
    {
        char text[2048];
        std::vsnprintf (text, sizeof (text), format, arguments);
        logLine (std::string ("GrooveLatheService: http: ") + text);
    }

    bool allZero (const char* from, const char* to)
    {
        return from <= to && std::all_of (from, to, [] (char c) { return c == '\0'; });
    }
}

//==============================================================================
std::string HttpServer::UploadedFile::read() const
{
    std::string bytes;
    int fd = path.empty() ? -1 : ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return bytes;

    char buffer[65536];

    for (;;)
    {
        auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        bytes.append (buffer, (size_t) n);
    }

    ::close (fd);
    return bytes;
}

std::string HttpServer::UploadedFile::head (size_t n) const
{
    std::string bytes (n, '\0');
    int fd = path.empty() ? -1 : ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    size_t got = 0;

    while (got < n)
    {
        auto r = ::read (fd, bytes.data() + got, n - got);

        if (r < 0 && errno == EINTR)
            continue;

        if (r <= 0)
            break;

        got += (size_t) r;
    }

    ::close (fd);
    bytes.resize (got);
    return bytes;
}

std::string HttpServer::Request::header (const std::string& name) const
{
    auto found = headers.find (name);
    return found != headers.end() ? found->second : std::string();
}

const std::string* HttpServer::Request::field (const std::string& name) const
{
    for (auto& f : fields)
        if (f.first == name)
            return &f.second;

    return nullptr;
}

void HttpServer::Response::setHeader (const std::string& name, const std::string& value)
{
    for (auto& h : headers)
    {
        if (lowerCase (h.first) == lowerCase (name))
        {
            h.second = value;
            return;
        }
    }

    headers.emplace_back (name, value);
}

std::string HttpServer::errorBody (const std::string& message)
{
    return nlohmann::json { { "error_message", message } }.dump();
}

//==============================================================================
/** One request while it is read and answered. Only one thread touches it at a time: the
    connection's I/O thread while it is read, then (the connection suspended) a worker and
    perhaps a hashing thread, which leave the answer ready and resume the connection, then the
    I/O thread again, which hands the answer to the library. */
struct HttpServer::Exchange
{
    enum class Stage { headers, prechecking, body, answering, ready, answered };
    enum class Body { none, form, multipart, other };

    Exchange (HttpServer& s, MHD_Connection* c, ConnectionGuard::Link* l) : server (s), connection (c), link (l) {}

    ~Exchange()
    {
        if (post != nullptr)
            MHD_destroy_post_processor (post);

        closeFile();

        for (auto& f : request.files)
            if (! f.second.path.empty())
                ::unlink (f.second.path.c_str());
    }

    void closeFile()
    {
        if (fileDescriptor >= 0)
            ::close (fileDescriptor);

        fileDescriptor = -1;
        currentFile = nullptr;
    }

    HttpServer& server;
    MHD_Connection* connection;
    ConnectionGuard::Link* link;
    const Route* route = nullptr;
    Request request;
    Response response;
    Stage stage = Stage::headers;
    Body body = Body::none;
    size_t limit = formLimit;
    int64_t received = 0;
    size_t fieldBytes = 0;      // of a multipart body's text parts, which stay in memory
    std::string form;
    std::string bodyStart;      // a multipart body's first bytes, until its parser is made
    MHD_PostProcessor* post = nullptr;
    UploadedFile* currentFile = nullptr;
    int fileDescriptor = -1;
    bool hasBody = false, suspended = false, malformed = false, spoolFailed = false, prechecked = false, fieldsTooLarge = false;
    bool draining = false;      // refused: the body is read to nothing, then the answer goes
    bool begun = false;         // its headers were read
    bool chunked = false;       // its body comes in chunks (Transfer-Encoding: chunked)

    // The address as it arrived (with its query, in the library's buffer), for checking.
    const char* rawAddress = nullptr;
    size_t rawAddressLength = 0;
    bool addressTooLong = false;

    // A head the library passed that is not to be answered as it reads it (400, 501).
    int malformedHead = 0;
    std::string headProblem;
};

struct HttpServer::Callbacks
{
    /** A request line has arrived: its exchange begins here, where the address is still as it
        came, query and all. */
    static void* onAddress (void* cls, const char* address, MHD_Connection* connection)
    {
        auto* exchange = new Exchange (*static_cast<HttpServer*> (cls), connection, linkOf (connection));
        exchange->rawAddress = address;
        exchange->rawAddressLength = std::strlen (address);

        auto* query = std::strchr (address, '?');
        auto fields = query == nullptr || query[1] == '\0' ? 0 : 1 + std::count (query, address + exchange->rawAddressLength, '&');

        if (exchange->rawAddressLength > maxAddressBytes || fields > (ptrdiff_t) maxQueryFields)
        {
            exchange->addressTooLong = true;

            // The library keeps each field of the query in the connection's 32 KB, and when they
            // overflow it closes the connection without the answer it logs: the query is ended
            // here, in its own copy of the line, before it reads the fields.
            if (query != nullptr)
                const_cast<char*> (query)[1] = '\0';
        }

        return exchange;
    }

    static MHD_Result onRequest (void* cls, MHD_Connection* connection, const char* url, const char* method,
                                 const char* version, const char* data, size_t* size, void** context)
    {
        auto& server = *static_cast<HttpServer*> (cls);
        auto* exchange = static_cast<Exchange*> (*context);

        if (exchange == nullptr)
        {
            exchange = new Exchange (server, connection, linkOf (connection));
            *context = exchange;
        }

        if (! exchange->begun)
        {
            exchange->begun = true;

            if (exchange->link != nullptr)
                server.guard->headersArrived (exchange->link);

            exchange->request.method = method;
            exchange->request.path = url;
            readHeaders (*exchange);
            checkHead (*exchange, method, version);
            server.begin (*exchange);
            return MHD_YES;
        }

        // An answer made on another thread, which resumed the connection (the library takes it
        // in a call without upload data).
        if (exchange->stage == Exchange::Stage::ready)
        {
            if (*size == 0)
                server.queueResponse (*exchange);

            *size = 0;
            return MHD_YES;
        }

        if (exchange->stage != Exchange::Stage::body)
        {
            *size = 0;
            return MHD_YES;
        }

        if (*size > 0)
        {
            auto ok = consume (*exchange, data, *size);
            *size = 0;
            return ok ? MHD_YES : MHD_NO;
        }

        // After a pre-check the connection is resumed before its body comes: wait for it.
        if (exchange->request.declaredLength >= 0 && exchange->received < exchange->request.declaredLength)
            return MHD_YES;

        server.finishBody (*exchange);
        return MHD_YES;
    }

    static ConnectionGuard::Link* linkOf (MHD_Connection* connection)
    {
        auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info != nullptr ? static_cast<ConnectionGuard::Link*> (info->socket_context) : nullptr;
    }

    static void onCompleted (void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        delete static_cast<Exchange*> (*context);
        *context = nullptr;

        // Answered (or ended): the connection waits for its next request.
        if (auto* link = linkOf (connection))
            static_cast<HttpServer*> (cls)->guard->answered (link);
    }

    // Connections counted across every I/O thread, in all and per address: one over the
    // address's limit is closed as soon as it is accepted; at the cap in all, it makes room.
    static MHD_Result onAccept (void* cls, const sockaddr* address, socklen_t)
    {
        return static_cast<HttpServer*> (cls)->guard->admit (clientAddress (address)) ? MHD_YES : MHD_NO;
    }

    static void onConnection (void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
    {
        auto& server = *static_cast<HttpServer*> (cls);

        if (code == MHD_CONNECTION_NOTIFY_STARTED)
        {
            auto* info = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            auto* socket = MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            *socketContext = server.guard->opened (clientAddress (info != nullptr ? info->client_addr : nullptr),
                                                   socket != nullptr ? socket->connect_fd : -1);
        }
        else
        {
            // Called before the library closes the socket.
            server.guard->closed (static_cast<ConnectionGuard::Link*> (*socketContext));
            *socketContext = nullptr;
        }
    }

    static MHD_Result onPart (void* cls, MHD_ValueKind, const char* key, const char* fileName, const char* contentType,
                              const char*, const char* data, uint64_t offset, size_t size)
    {
        auto& exchange = *static_cast<Exchange*> (cls);
        std::string name = key != nullptr ? key : "";

        if (fileName == nullptr || fileName[0] == '\0')
        {
            // Text is kept in memory: no more of it than the body may hold besides its file.
            exchange.fieldBytes += size;

            if (exchange.fieldBytes > fieldLimitOf (*exchange.route))
            {
                exchange.fieldsTooLarge = true;
                return MHD_YES;
            }

            if (offset == 0 || exchange.request.fields.empty())
                exchange.request.fields.emplace_back (name, std::string());

            exchange.request.fields.back().second.append (data, size);
            return MHD_YES;
        }

        if (offset == 0)
            startFile (exchange, name, fileName, contentType);

        if (auto* file = exchange.currentFile)
        {
            file->size += (int64_t) size;

            if (file->size > exchange.route->maxFile)
            {
                // Too large to keep: counted on, so that the endpoint can say so.
                if (! file->path.empty())
                    ::unlink (file->path.c_str());

                file->path.clear();

                if (exchange.fileDescriptor >= 0)
                    ::close (exchange.fileDescriptor);

                exchange.fileDescriptor = -1;
            }
            else if (exchange.fileDescriptor >= 0 && size > 0 && ! writeAll (exchange.fileDescriptor, data, size))
            {
                exchange.spoolFailed = true;
                ::unlink (file->path.c_str());
                file->path.clear();
                exchange.closeFile();
            }
        }

        return MHD_YES;
    }

    static void startFile (Exchange& exchange, const std::string& name, const char* fileName, const char* contentType)
    {
        exchange.closeFile();
        auto& kept = exchange.route->fileFields;

        // The first part of each name the endpoint takes; anything else is read past.
        if (std::find (kept.begin(), kept.end(), name) == kept.end() || exchange.request.files.count (name) != 0)
            return;

        auto& file = exchange.request.files[name];
        file.fileName = fileName;
        file.contentType = contentType != nullptr ? contentType : "";
        file.path = exchange.server.newSpoolPath();
        exchange.currentFile = &file;
        exchange.fileDescriptor = ::open (file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

        if (exchange.fileDescriptor < 0)
        {
            exchange.spoolFailed = true;
            file.path.clear();
        }
    }

    static void readHeaders (Exchange& exchange)
    {
        auto& request = exchange.request;
        auto* info = MHD_get_connection_info (exchange.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        request.address = clientAddress (info != nullptr ? info->client_addr : nullptr);

        MHD_get_connection_values (exchange.connection, MHD_HEADER_KIND, [] (void* cls, MHD_ValueKind, const char* key, const char* value)
        {
            static_cast<Request*> (cls)->headers[lowerCase (key)] = value != nullptr ? value : "";
            return MHD_YES;
        }, &request);

        MHD_get_connection_values (exchange.connection, MHD_GET_ARGUMENT_KIND, [] (void* cls, MHD_ValueKind, const char* key, const char* value)
        {
            static_cast<Request*> (cls)->fields.emplace_back (key != nullptr ? key : "", value != nullptr ? value : "");
            return MHD_YES;
        }, &request);

        auto length = request.header ("content-length");

        if (! length.empty())
        {
            char* end = nullptr;
            auto n = std::strtoll (length.c_str(), &end, 10);
            request.declaredLength = end != length.c_str() && *end == '\0' && n >= 0 ? n : -1;
        }
    }

    /** Feeds a multipart body to its parser. A parser holds 64 KB: it is made once the body has
        brought its first kilobyte (or all of itself), so that a crowd of bodies that barely come
        holds a few bytes each, not 64 KB. */
    static void parseMultipart (Exchange& exchange, const char* data, size_t size, bool complete)
    {
        if (exchange.malformed)
            return;

        if (exchange.post == nullptr)
        {
            exchange.bodyStart.append (data, size);

            if (exchange.bodyStart.size() < multipartStart && ! complete)
                return;

            std::string start;
            start.swap (exchange.bodyStart);
            exchange.post = MHD_create_post_processor (exchange.connection, multipartBuffer, &onPart, &exchange);
            data = start.data();
            size = start.size();

            if (exchange.post == nullptr || MHD_post_process (exchange.post, data, size) != MHD_YES)
                exchange.malformed = true;

            return;
        }

        if (size > 0 && MHD_post_process (exchange.post, data, size) != MHD_YES)
            exchange.malformed = true;
    }

    /** Marks a head the library passed that the service is not to answer as the library reads
        it (RFC 9112): a length given twice differently, a length beside Transfer-Encoding, a
        transfer coding other than chunked alone (a proxy in front could frame any of these
        otherwise, and take what follows for another request), and a NUL, CR or LF in a header
        value or the address, or a header folded over lines (the library ends a value at a NUL
        and keeps a folded line apart). */
    static void checkHead (Exchange& exchange, const char* method, const char* version)
    {
        struct Field { const char* name; size_t nameSize; const char* value; size_t valueSize; };
        std::vector<Field> fields;

        MHD_get_connection_values_n (exchange.connection, MHD_HEADER_KIND,
                                     [] (void* cls, MHD_ValueKind, const char* name, size_t nameSize, const char* value, size_t valueSize)
        {
            static_cast<std::vector<Field>*> (cls)->push_back ({ name, nameSize, value != nullptr ? value : "", value != nullptr ? valueSize : 0 });
            return MHD_YES;
        }, &fields);

        auto malformed = [&exchange] (int status, const char* problem)
        {
            if (exchange.malformedHead == 0)
            {
                exchange.malformedHead = status;
                exchange.headProblem = problem;
            }
        };

        // The library's copy of the head, from the method on: it ends the method, the address,
        // each name and each line with NULs of its own, and passes everything else as it came.
        // What lies between the end of one value and the next name must be a line's end alone
        // (CR LF or LF, made NULs), and after the last value two of them.
        auto* info = MHD_get_connection_info (exchange.connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        const char* start = method;
        const char* end = info != nullptr ? method + info->header_size : nullptr;
        auto within = [&] (const char* p) { return end != nullptr && p >= start && p <= end; };

        if (exchange.rawAddress != nullptr
            && (std::memchr (exchange.rawAddress, '\r', exchange.rawAddressLength) != nullptr
                || (within (version) && within (exchange.rawAddress) && exchange.rawAddress + exchange.rawAddressLength + 1 != version)))
            malformed (400, "The address holds a NUL or CR.");

        const char* at = within (version) ? version + std::strlen (version) : nullptr;

        for (auto& f : fields)
        {
            if (std::memchr (f.value, '\r', f.valueSize) != nullptr || std::memchr (f.value, '\n', f.valueSize) != nullptr)
                malformed (400, "A header holds a CR or LF.");

            if (at == nullptr)
                continue;

            if (! within (f.name) || ! within (f.value + f.valueSize) || f.name - at > 2 || ! allZero (at, f.name))
                malformed (400, "A header holds a NUL or is folded over lines.");

            at = f.value + f.valueSize;
        }

        if (at != nullptr && (! within (at) || end - at > 4 || ! allZero (at, end)))
            malformed (400, "A header holds a NUL or is folded over lines.");

        // Framing: one length, or chunked alone.
        std::vector<std::string> lengths, codings;

        for (auto& f : fields)
        {
            auto name = lowerCase (std::string (f.name, f.nameSize));
            std::string value (f.value, f.valueSize);

            if (name != "content-length" && name != "transfer-encoding")
                continue;

            size_t from = 0;

            while (from <= value.size())
            {
                auto comma = std::min (value.find (',', from), value.size());
                auto item = value.substr (from, comma - from);
                item.erase (0, item.find_first_not_of (" \t"));
                item.erase (item.find_last_not_of (" \t") + 1);

                if (! item.empty())
                    (name == "content-length" ? lengths : codings).push_back (lowerCase (item));

                from = comma + 1;
            }
        }

        if (std::adjacent_find (lengths.begin(), lengths.end(), std::not_equal_to<>()) != lengths.end())
            malformed (400, "The request gives two different lengths (Content-Length).");

        if (! codings.empty())
        {
            if (! lengths.empty())
                malformed (400, "The request gives both a length (Content-Length) and Transfer-Encoding.");
            else if (std::strcmp (version, "HTTP/1.0") == 0)
                malformed (400, "An HTTP/1.0 request cannot be sent with Transfer-Encoding.");
            else if (codings.back() != "chunked" || std::count (codings.begin(), codings.end(), "chunked") > 1)
                malformed (400, "The request's Transfer-Encoding does not end in chunked, once.");
            else if (codings.size() > 1)
                malformed (501, "The service takes no transfer coding but chunked.");
        }

        exchange.chunked = ! codings.empty();
    }

    static bool consume (Exchange& exchange, const char* data, size_t size)
    {
        exchange.received += (int64_t) size;

        if (exchange.link != nullptr)
            exchange.server.guard->bodyReceived (exchange.link, (int64_t) size);

        // Only a body without a declared length gets here beyond its limit: it is read to nothing
        // and refused once it ends; one that goes on for drainLimit more ends the connection.
        if ((size_t) exchange.received > exchange.limit)
        {
            if (exchange.received - (int64_t) exchange.limit > drainLimit)
                return false;

            if (! exchange.draining)
                exchange.server.refuseWhenRead (exchange);

            return true;
        }

        if (exchange.draining)
            return true;

        switch (exchange.body)
        {
            case Exchange::Body::form:
                exchange.form.append (data, size);
                break;

            case Exchange::Body::multipart:
                parseMultipart (exchange, data, size, exchange.request.declaredLength >= 0 && exchange.received >= exchange.request.declaredLength);
                break;

            case Exchange::Body::none:
            case Exchange::Body::other:
                break;
        }

        return true;
    }
};

//==============================================================================
HttpServer::HttpServer (Settings s) : settings (std::move (s)) {}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::route (const std::string& path, Route r)
{
    auto key = path;

    while (key.size() > 1 && key.back() == '/')
        key.pop_back();

    routes[key] = std::move (r);
}

void HttpServer::routeBelow (const std::string& prefix, Route r)
{
    prefixRoutes[prefix] = std::move (r);
}

void HttpServer::rankHashes (std::function<int64_t (const std::string&)> rankOfAddress)
{
    hashRank = std::move (rankOfAddress);
}

const HttpServer::Route* HttpServer::find (const std::string& path) const
{
    auto key = path;

    while (key.size() > 1 && key.back() == '/')
        key.pop_back();

    auto found = routes.find (key);

    if (found != routes.end())
        return &found->second;

    for (auto& p : prefixRoutes)
        if (path.size() > p.first.size() && path.compare (0, p.first.size(), p.first) == 0)
            return &p.second;

    return nullptr;
}

std::string HttpServer::newSpoolPath()
{
    char name[96];
    std::snprintf (name, sizeof (name), "/%d-%llu-%llx.part", (int) getpid(), (unsigned long long) ++spoolCounter,
                   (unsigned long long) reinterpret_cast<uintptr_t> (this) ^ (unsigned long long) time (nullptr));
    return settings.spoolFolder + name;
}

//==============================================================================
bool HttpServer::start (std::string& problem)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;

    if (getaddrinfo (settings.host.c_str(), std::to_string (settings.port).c_str(), &hints, &found) != 0 || found == nullptr)
    {
        problem = "cannot resolve " + settings.host;
        return false;
    }

    // Every I/O thread listens on a socket of its own on the same port, and the system hands
    // each new connection to one of them: no thread wakes for a connection another takes.
    auto listen = [] (const addrinfo& a, bool shared)
    {
        int s = ::socket (a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);

        if (s < 0)
            return -1;

        int yes = 1;
        setsockopt (s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        if (shared)
            setsockopt (s, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof (yes));

        if (::bind (s, a.ai_addr, a.ai_addrlen) == 0 && (! shared || ::listen (s, 1024) == 0))
            return s;

        ::close (s);
        return -1;
    };

    const addrinfo* address = nullptr;

    for (auto* a = found; a != nullptr && address == nullptr; a = a->ai_next)
    {
        // A port another program holds is refused, although the sockets below could share it.
        int probe = settings.port != 0 ? listen (*a, false) : 0;

        if (probe < 0)
            continue;

        if (probe > 0)
            ::close (probe);

        if (int s = listen (*a, true); s >= 0)
        {
            listenSockets.push_back (s);
            address = a;
        }
    }

    if (listenSockets.empty())
    {
        problem = std::string ("cannot listen: ") + std::strerror (errno);
        freeaddrinfo (found);
        return false;
    }

    sockaddr_storage bound {};
    socklen_t length = sizeof (bound);
    getsockname (listenSockets[0], reinterpret_cast<sockaddr*> (&bound), &length);
    port = ntohs (bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*> (&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*> (&bound)->sin_port);

    // The others on the port the first one got.
    addrinfo same = *address;
    sockaddr_storage sameAddress {};
    std::memcpy (&sameAddress, address->ai_addr, address->ai_addrlen);
    same.ai_addr = reinterpret_cast<sockaddr*> (&sameAddress);

    if (sameAddress.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*> (&sameAddress)->sin6_port = htons ((uint16_t) port);
    else
        reinterpret_cast<sockaddr_in*> (&sameAddress)->sin_port = htons ((uint16_t) port);

    while ((int) listenSockets.size() < settings.ioThreads)
    {
        int s = listen (same, true);

        if (s < 0)
        {
            problem = std::string ("cannot listen: ") + std::strerror (errno);
            freeaddrinfo (found);
            stop();
            return false;
        }

        listenSockets.push_back (s);
    }

    freeaddrinfo (found);

    ConnectionGuard::Settings limits;
    limits.maxConnections = settings.maxConnections;
    limits.maxPerAddress = settings.maxConnectionsPerAddress;
    limits.requestTimeout = settings.idleTimeout;
    limits.minBodyRate = settings.minBodyRate;
    limits.lingerBytes = drainLimit;

    if (settings.log)
        limits.log = [] (const std::string& line) { logLine ("GrooveLatheService: " + line); };

    guard = std::make_unique<ConnectionGuard> (limits);

    if (! guard->start())
    {
        problem = "the connection guard did not start";
        stop();
        return false;
    }

    workers = std::make_unique<WorkQueue> ("gls-worker", settings.workers, (size_t) -1);
    hashLane = std::make_unique<WorkQueue> ("gls-hash", settings.hashThreads, settings.hashQueue, settings.hashQueuePerAddress);

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;

    if (settings.log)
        flags |= MHD_USE_ERROR_LOG;

    for (auto s : listenSockets)
    {
        auto* d = MHD_start_daemon (flags, 0, &Callbacks::onAccept, this, &Callbacks::onRequest, this,
                                    MHD_OPTION_EXTERNAL_LOGGER, &logToStandardError, nullptr,
                                    MHD_OPTION_LISTEN_SOCKET, s,
                                    // The guard keeps the cap; this only backs it, with room for those it is closing.
                                    MHD_OPTION_CONNECTION_LIMIT, settings.maxConnections * 2 + 64,
                                    MHD_OPTION_CONNECTION_TIMEOUT, settings.idleTimeout,
                                    MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::onCompleted, this,
                                    MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::onConnection, this,
                                    MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::onAddress, this,
                                    MHD_OPTION_END);

        if (d == nullptr)
        {
            problem = "the HTTP server did not start";
            stop();
            return false;
        }

        daemons.push_back (d);
    }

    return true;
}

void HttpServer::stop()
{
    // No new connections; the requests taken are answered (a request that comes now on an
    // open connection is told the service is stopping), then every connection closes.
    for (auto* d : daemons)
        MHD_quiesce_daemon (d);

    if (workers != nullptr)
        workers->stop();

    if (hashLane != nullptr)
        hashLane->stop();

    for (auto* d : daemons)
        MHD_stop_daemon (d);

    daemons.clear();

    if (guard != nullptr)
        guard->stop();

    for (auto s : listenSockets)
        ::close (s);

    listenSockets.clear();
}

//==============================================================================
void HttpServer::begin (Exchange& exchange)
{
    auto& request = exchange.request;
    exchange.route = find (request.path);

    auto chunked = exchange.chunked;
    auto hasBody = exchange.hasBody = request.declaredLength > 0 || chunked;

    // Its framing is in doubt: nothing of what follows on the connection is read.
    if (exchange.malformedHead != 0)
    {
        exchange.response.setHeader ("Connection", "close");
        return fail (exchange, exchange.malformedHead, exchange.headProblem);
    }

    if (exchange.addressTooLong)
        return refuse (exchange, 414, "The address is too long (at most " + std::to_string (maxAddressBytes) + " bytes and "
                                      + std::to_string (maxQueryFields) + " fields).");

    if (exchange.route == nullptr)
        return refuse (exchange, 404, "No such address.");

    auto& route = *exchange.route;
    auto isGet = request.method == "GET" || request.method == "HEAD";
    auto isPost = request.method == "POST";

    if ((isGet && ! route.get) || (isPost && ! route.post) || (! isGet && ! isPost))
    {
        exchange.response.setHeader ("Allow", std::string (route.get ? "GET, HEAD" : "") + (route.get && route.post ? ", " : "") + (route.post ? "POST" : ""));
        return refuse (exchange, 405, "This address does not take " + request.method + ".");
    }

    auto type = lowerCase (request.header ("content-type"));
    type = type.substr (0, type.find (';'));

    while (! type.empty() && type.back() == ' ')
        type.pop_back();

    if (type == "application/x-www-form-urlencoded")
        exchange.body = Exchange::Body::form;
    else if (type == "multipart/form-data")
        exchange.body = Exchange::Body::multipart;
    else
        exchange.body = hasBody ? Exchange::Body::other : Exchange::Body::none;

    exchange.limit = exchange.body == Exchange::Body::multipart ? route.maxBody : formLimit;

    if (hasBody && chunked && ! route.fileFields.empty())
        return refuse (exchange, 411, "Send uploads with their length (Content-Length).");

    if (request.declaredLength > 0 && (size_t) request.declaredLength > exchange.limit)
        return refuse (exchange, 413, tooLargeMessage (exchange));

    // Its boundary is checked now; its parser is made once the body comes (Callbacks::parseMultipart).
    if (hasBody && exchange.body == Exchange::Body::multipart)
    {
        auto* parser = MHD_create_post_processor (exchange.connection, multipartBuffer, &Callbacks::onPart, &exchange);

        if (parser == nullptr)
            return fail (exchange, 400, "The multipart body is malformed.");

        MHD_destroy_post_processor (parser);
    }

    if (! hasBody || ! route.precheck)
        return readBody (exchange);

    // Who sends it and whether they may, before the body is read.
    exchange.stage = Exchange::Stage::prechecking;
    exchange.suspended = true;
    MHD_suspend_connection (exchange.connection);

    auto posted = workers->post ([this, &exchange]
    {
        runGuarded (exchange, [&] { exchange.route->precheck (exchange.request, exchange.response); });
        exchange.prechecked = true;

        if (exchange.response.status != 0)
            return refuseBeforeBody (exchange);

        readBody (exchange);
        exchange.suspended = false;
        MHD_resume_connection (exchange.connection);
    });

    if (posted != WorkQueue::Posted::yes)
        fail (exchange, 503, stoppingMessage);
}

void HttpServer::readBody (Exchange& exchange)
{
    exchange.stage = Exchange::Stage::body;

    if (exchange.hasBody && exchange.link != nullptr)
        guard->bodyExpected (exchange.link);
}

std::string HttpServer::tooLargeMessage (const Exchange& exchange)
{
    auto& route = *exchange.route;
    auto limit = exchange.body == Exchange::Body::multipart && route.maxFile > 0 ? (size_t) route.maxFile : exchange.limit;
    return "The " + route.what + " is too large (at most " + std::to_string (limit) + " bytes).";
}

void HttpServer::finishBody (Exchange& exchange)
{
    auto& request = exchange.request;

    if (exchange.link != nullptr)
        guard->bodyArrived (exchange.link);

    if (exchange.draining)
        return send (exchange);

    if (exchange.body == Exchange::Body::form)
        parseForm (exchange.form, request.fields);

    if (exchange.body == Exchange::Body::multipart && exchange.hasBody)
        Callbacks::parseMultipart (exchange, "", 0, true);

    if (exchange.post != nullptr)
    {
        if (MHD_destroy_post_processor (exchange.post) != MHD_YES)
            exchange.malformed = true;

        exchange.post = nullptr;
    }

    exchange.closeFile();
    request.bodyRead = true;

    if (exchange.malformed)
        return fail (exchange, 400, "The multipart body is malformed.");

    if (exchange.fieldsTooLarge)
        return fail (exchange, 413, "The text fields are too large (at most " + std::to_string (fieldLimitOf (*exchange.route)) + " bytes).");

    if (exchange.spoolFailed)
        return fail (exchange, 507, "The service cannot keep the upload now: its storage is full.");

    exchange.stage = Exchange::Stage::answering;

    // Reads are answered here at once: handing them to another thread and back would cost two
    // more wake-ups each, which a busy machine makes slow.
    if (! exchange.route->writes && ! exchange.route->precheck)
        return answer (exchange);

    exchange.suspended = true;
    MHD_suspend_connection (exchange.connection);

    if (workers->post ([this, &exchange] { answer (exchange); }) != WorkQueue::Posted::yes)
        fail (exchange, 503, stoppingMessage);
}

void HttpServer::answer (Exchange& exchange)
{
    auto& request = exchange.request;
    auto& response = exchange.response;
    auto& route = *exchange.route;

    if (route.precheck && ! exchange.prechecked)
    {
        exchange.prechecked = true;
        runGuarded (exchange, [&] { route.precheck (request, response); });

        if (response.status != 0)
            return send (exchange);
    }

    runGuarded (exchange, [&] { (request.method == "POST" ? route.post : route.get) (request, response); });

    if (response.continuation)
    {
        if (! exchange.suspended)
        {
            exchange.suspended = true;
            MHD_suspend_connection (exchange.connection);
        }

        // Addresses whose sign-ins have failed wait behind those whose have not, and give way
        // to them when the queue is full: a flood of wrong passwords from many addresses holds
        // up its own sign-ins, not an honest one.
        auto posted = hashLane->post ([this, &exchange]
        {
            auto continuation = std::move (exchange.response.continuation);
            exchange.response.continuation = nullptr;
            runGuarded (exchange, continuation);
            send (exchange);
        }, request.address, hashRank ? hashRank (request.address) : 0, [this, &exchange]
        {
            exchange.response = Response();
            answerLater (exchange, 503, busyHashingMessage, 2);
        });

        if (posted == WorkQueue::Posted::yes)
            return;

        response = Response();

        if (posted == WorkQueue::Posted::stopped)
            return fail (exchange, 503, stoppingMessage);

        if (posted == WorkQueue::Posted::keyFull)
            return answerLater (exchange, 429, "Too many sign-ins from your address at once. Please try again in a second.", 1);

        return answerLater (exchange, 503, busyHashingMessage, 2);
    }

    if (response.status == 0)
        return fail (exchange, 500, "The service could not answer. Please try again.");

    send (exchange);
}

void HttpServer::runGuarded (Exchange& exchange, const std::function<void()>& work)
{
    try
    {
        work();
    }
    catch (const std::exception& e)
    {
        logLine ("GrooveLatheService: " + exchange.request.method + " " + printable (exchange.request.path) + " failed: " + e.what());
        exchange.response = Response();
        exchange.response.status = 500;
        exchange.response.contentType = "application/json";
        exchange.response.body = errorBody ("The service could not answer. Please try again.");
    }
}

void HttpServer::refuse (Exchange& exchange, int status, const std::string& message)
{
    exchange.response.status = status;
    exchange.response.contentType = "application/json";
    exchange.response.body = errorBody (message);
    refuseBeforeBody (exchange);
}

void HttpServer::refuseBeforeBody (Exchange& exchange)
{
    auto& request = exchange.request;

    if (! exchange.hasBody || request.declaredLength <= 0 || request.declaredLength > drainLimit
        || lowerCase (request.header ("expect")) == "100-continue")
        return send (exchange);

    exchange.draining = true;
    readBody (exchange);

    if (exchange.suspended)
    {
        exchange.suspended = false;
        MHD_resume_connection (exchange.connection);
    }
}

void HttpServer::refuseWhenRead (Exchange& exchange)
{
    exchange.response.status = 413;
    exchange.response.contentType = "application/json";
    exchange.response.body = errorBody (tooLargeMessage (exchange));
    exchange.draining = true;
    exchange.form.clear();
    exchange.form.shrink_to_fit();
}

void HttpServer::answerLater (Exchange& exchange, int status, const std::string& message, int retryAfter)
{
    exchange.response.setHeader ("Retry-After", std::to_string (retryAfter));
    exchange.response.status = status;
    exchange.response.contentType = "application/json";
    exchange.response.body = nlohmann::json { { "error_message", message }, { "retry_after", retryAfter } }.dump();
    send (exchange);
}

void HttpServer::fail (Exchange& exchange, int status, const std::string& message)
{
    exchange.response.status = status;
    exchange.response.contentType = "application/json";
    exchange.response.body = errorBody (message);
    exchange.response.filePath.clear();
    send (exchange);
}

void HttpServer::send (Exchange& exchange)
{
    if (! exchange.suspended)
        return queueResponse (exchange);

    exchange.stage = Exchange::Stage::ready;
    exchange.suspended = false;
    MHD_resume_connection (exchange.connection);
}

void HttpServer::queueResponse (Exchange& exchange)
{
    auto& response = exchange.response;
    MHD_Response* reply = nullptr;

    // What the answer did not keep of the uploads goes before the client hears of it.
    for (auto& f : exchange.request.files)
    {
        if (! f.second.path.empty())
            ::unlink (f.second.path.c_str());

        f.second.path.clear();
    }

    if (! response.filePath.empty())
    {
        int fd = ::open (response.filePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};

        if (fd >= 0 && fstat (fd, &info) == 0)
            reply = MHD_create_response_from_fd64 ((uint64_t) info.st_size, fd);
        else if (fd >= 0)
            ::close (fd);

        if (reply == nullptr)
        {
            response.status = 404;
            response.contentType = "application/json";
            response.body = errorBody ("The file is missing.");
            response.headers.clear();
        }
    }

    // The body stays with the exchange until the request is complete.
    if (reply == nullptr)
        reply = MHD_create_response_from_buffer (response.body.size(), response.body.data(), MHD_RESPMEM_PERSISTENT);

    if (! response.contentType.empty())
        MHD_add_response_header (reply, "Content-Type", response.contentType.c_str());

    // Nothing the service sends is to be taken for another type than it says.
    MHD_add_response_header (reply, "X-Content-Type-Options", "nosniff");

    for (auto& h : response.headers)
        MHD_add_response_header (reply, h.first.c_str(), h.second.c_str());

    exchange.stage = Exchange::Stage::answered;

    if (MHD_queue_response (exchange.connection, (unsigned) response.status, reply) != MHD_YES)
        logLine ("GrooveLatheService: the answer to " + exchange.request.method + " " + printable (exchange.request.path) + " could not be sent");

    MHD_destroy_response (reply);

    // The path only: fields may hold passwords, headers hold tokens.
    if (settings.log)
        logLine (exchange.request.method + " " + printable (exchange.request.path) + " " + std::to_string (response.status));
}
