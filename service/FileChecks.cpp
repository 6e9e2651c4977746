#include "FileChecks.h"

#include "Text.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace
{
    bool startsWith (const std::string& bytes, const char* prefix, size_t offset = 0)
    {
        auto n = std::strlen (prefix);
        return bytes.size() >= offset + n && bytes.compare (offset, n, prefix) == 0;
    }

    unsigned char byteAt (const std::string& bytes, size_t i)
    {
        return i < bytes.size() ? (unsigned char) bytes[i] : 0;
    }

    /** An MPEG audio frame header at i: sync bits, a known version and layer, a bit rate that is
        not "bad" and a known sample rate. */
    bool isMpegFrame (const std::string& bytes, size_t i)
    {
        if (bytes.size() < i + 4)
            return false;

        auto b1 = byteAt (bytes, i + 1), b2 = byteAt (bytes, i + 2);

        return byteAt (bytes, i) == 0xff && (b1 & 0xe0) == 0xe0
            && ((b1 >> 3) & 3) != 1          // version: reserved
            && ((b1 >> 1) & 3) != 0          // layer: reserved
            && (b2 >> 4) != 15               // bit rate: bad
            && ((b2 >> 2) & 3) != 3;         // sample rate: reserved
    }

    /** Where the frames of an MP3 that starts with an ID3 tag begin: after the tag (its size a
        28-bit "synchsafe" number) and its footer, before any padding. */
    uint64_t endOfId3Tag (const std::string& head)
    {
        return 10 + (((uint64_t) (byteAt (head, 6) & 0x7f) << 21) | ((uint64_t) (byteAt (head, 7) & 0x7f) << 14)
                     | ((uint64_t) (byteAt (head, 8) & 0x7f) << 7) | (uint64_t) (byteAt (head, 9) & 0x7f))
                  + ((byteAt (head, 5) & 0x10) != 0 ? 10 : 0);
    }

    bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == '.' || c == ':' || (unsigned char) c >= 0x80;
    }

    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    std::string decodeEntities (const std::string& value, bool& ok)
    {
        std::string out;

        for (size_t i = 0; i < value.size(); ++i)
        {
            if (value[i] != '&')
            {
                out += value[i];
                continue;
            }

            auto end = value.find (';', i);

            if (end == std::string::npos)
            {
                ok = false;
                return {};
            }

            auto entity = value.substr (i + 1, end - i - 1);

            if (entity == "amp") out += '&';
            else if (entity == "lt") out += '<';
            else if (entity == "gt") out += '>';
            else if (entity == "quot") out += '"';
            else if (entity == "apos") out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                long code = 0;

                try { code = entity[1] == 'x' ? std::stol (entity.substr (2), nullptr, 16) : std::stol (entity.substr (1)); }
                catch (...) { ok = false; return {}; }

                // Surrogates are no characters: their UTF-8 form would not be text.
                if (code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                {
                    ok = false;
                    return {};
                }

                // UTF-8 of the code point.
                if (code < 0x80) out += (char) code;
                else if (code < 0x800) { out += (char) (0xc0 | (code >> 6)); out += (char) (0x80 | (code & 0x3f)); }
                else if (code < 0x10000) { out += (char) (0xe0 | (code >> 12)); out += (char) (0x80 | ((code >> 6) & 0x3f)); out += (char) (0x80 | (code & 0x3f)); }
                else { out += (char) (0xf0 | (code >> 18)); out += (char) (0x80 | ((code >> 12) & 0x3f)); out += (char) (0x80 | ((code >> 6) & 0x3f)); out += (char) (0x80 | (code & 0x3f)); }
            }
            else
            {
                ok = false;
                return {};
            }

            i = end;
        }

        return out;
    }

    /** Skips white space, comments and processing instructions before the root element. */
    bool skipProlog (const std::string& text, size_t& i)
    {
        for (;;)
        {
            while (i < text.size() && isSpace (text[i]))
                ++i;

            if (text.compare (i, 2, "<?") == 0)
            {
                auto end = text.find ("?>", i + 2);

                if (end == std::string::npos)
                    return false;

                i = end + 2;
            }
            else if (text.compare (i, 4, "<!--") == 0)
            {
                auto end = text.find ("-->", i + 4);

                if (end == std::string::npos)
                    return false;

                i = end + 3;
            }
            else
            {
                return true;
            }
        }
    }
}

FileChecks::Audio FileChecks::audioKind (const std::string& bytes)
{
    if ((startsWith (bytes, "RIFF") || startsWith (bytes, "RF64")) && startsWith (bytes, "WAVE", 8))
        return bytes.find ("fmt ", 12) != std::string::npos ? Audio::wav : Audio::none;

    if (startsWith (bytes, "FORM") && (startsWith (bytes, "AIFF", 8) || startsWith (bytes, "AIFC", 8)))
        return Audio::aiff;

    if (startsWith (bytes, "fLaC") && bytes.size() >= 8 + 34)
        return Audio::flac;

    if (startsWith (bytes, "OggS") && bytes.size() >= 28)
        return Audio::ogg;

    if (startsWith (bytes, "ID3") && bytes.size() >= 10)
    {
        // Skip the tag and expect a frame after it.
        auto frame = (size_t) endOfId3Tag (bytes);

        while (frame < bytes.size() && bytes[frame] == 0)
            ++frame;

        return isMpegFrame (bytes, frame) ? Audio::mp3 : Audio::none;
    }

    if (isMpegFrame (bytes, 0))
        return Audio::mp3;

    return Audio::none;
}

FileChecks::Audio FileChecks::audioKindOfFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    constexpr size_t window = 65536;

    auto readAt = [&in] (uint64_t offset, size_t n)
    {
        std::string bytes (n, '\0');
        in.clear();
        in.seekg ((std::streamoff) offset);
        in.read (bytes.data(), (std::streamsize) n);
        bytes.resize ((size_t) std::max<std::streamsize> (0, in.gcount()));
        return bytes;
    };

    auto head = readAt (0, window);

    // A WAV's format chunk may come after others of any size.
    if ((startsWith (head, "RIFF") || startsWith (head, "RF64")) && startsWith (head, "WAVE", 8))
    {
        for (uint64_t offset = 12;; offset += window - 3)
        {
            auto part = readAt (offset, window);

            if (part.find ("fmt ") != std::string::npos)
                return Audio::wav;

            if (part.size() < window)
                return Audio::none;
        }
    }

    // An MP3's first frame follows its tag and the tag's padding, however long those are.
    if (startsWith (head, "ID3") && head.size() >= 10)
    {
        auto frame = endOfId3Tag (head);

        for (;;)
        {
            auto part = readAt (frame, window);
            auto start = part.find_first_not_of ('\0');

            if (start != std::string::npos)
                return isMpegFrame (readAt (frame + start, 4), 0) ? Audio::mp3 : Audio::none;

            if (part.size() < window)
                return Audio::none;

            frame += window;
        }
    }

    return audioKind (head);
}

FileChecks::Image FileChecks::imageKind (const std::string& bytes)
{
    if (bytes.size() >= 24 && bytes.compare (0, 8, "\x89PNG\r\n\x1a\n") == 0 && bytes.compare (12, 4, "IHDR") == 0)
        return Image::png;

    if (bytes.size() >= 4 && byteAt (bytes, 0) == 0xff && byteAt (bytes, 1) == 0xd8 && byteAt (bytes, 2) == 0xff)
        return Image::jpeg;

    return Image::none;
}

const char* FileChecks::extensionOf (Audio a)
{
    switch (a)
    {
        case Audio::wav:  return ".wav";
        case Audio::aiff: return ".aiff";
        case Audio::flac: return ".flac";
        case Audio::ogg:  return ".ogg";
        case Audio::mp3:  return ".mp3";
        case Audio::none: break;
    }

    return "";
}

const char* FileChecks::extensionOf (Image i)
{
    switch (i)
    {
        case Image::png:  return ".png";
        case Image::jpeg: return ".jpg";
        case Image::none: break;
    }

    return "";
}

const char* FileChecks::contentTypeOf (Audio a)
{
    switch (a)
    {
        case Audio::wav:  return "audio/wav";
        case Audio::aiff: return "audio/aiff";
        case Audio::flac: return "audio/flac";
        case Audio::ogg:  return "audio/ogg";
        case Audio::mp3:  return "audio/mpeg";
        case Audio::none: break;
    }

    return "application/octet-stream";
}

const char* FileChecks::contentTypeOf (Image i)
{
    switch (i)
    {
        case Image::png:  return "image/png";
        case Image::jpeg: return "image/jpeg";
        case Image::none: break;
    }

    return "application/octet-stream";
}

std::string FileChecks::checkPresetDocument (const std::string& text, std::map<std::string, std::string>& attributes)
{
    attributes.clear();

    if (text.empty())
        return "The preset file is empty.";

    if (! Text::isUtf8 (text) || text.find ('\0') != std::string::npos)
        return "The preset file is not UTF-8 text.";

    size_t i = 0;

    if (text.compare (0, 3, "\xef\xbb\xbf") == 0)
        i = 3;

    if (! skipProlog (text, i))
        return "The preset file is not an XML document.";

    if (text.compare (i, 2, "<!") == 0)
        return "The preset file may not declare a document type.";

    if (text.compare (i, 7, "<Preset") != 0 || i + 7 >= text.size()
        || ! (isSpace (text[i + 7]) || text[i + 7] == '>' || text[i + 7] == '/'))
        return "The preset file is not a \"Preset\" document.";

    // The root's start tag and its attributes.
    i += 7;

    for (;;)
    {
        while (i < text.size() && isSpace (text[i]))
            ++i;

        if (i >= text.size())
            return "The preset file ends inside its first element.";

        if (text[i] == '/')
            return "The preset file holds no settings.";

        if (text[i] == '>')
        {
            ++i;
            break;
        }

        auto nameStart = i;

        while (i < text.size() && isNameChar (text[i]))
            ++i;

        if (i == nameStart)
            return "The preset file has a malformed attribute.";

        auto name = text.substr (nameStart, i - nameStart);

        while (i < text.size() && isSpace (text[i]))
            ++i;

        if (i >= text.size() || text[i] != '=')
            return "The preset file has a malformed attribute.";

        ++i;

        while (i < text.size() && isSpace (text[i]))
            ++i;

        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return "The preset file has a malformed attribute.";

        auto quote = text[i];
        auto end = text.find (quote, i + 1);

        if (end == std::string::npos)
            return "The preset file has a malformed attribute.";

        auto raw = text.substr (i + 1, end - i - 1);

        if (raw.find ('<') != std::string::npos)
            return "The preset file has a malformed attribute.";

        bool ok = true;
        auto value = decodeEntities (raw, ok);

        if (! ok)
            return "The preset file has a malformed attribute.";

        attributes[name] = value;
        i = end + 1;
    }

    // A child element must follow, and the document must end with the root's end tag.
    auto closing = text.rfind ("</Preset");

    if (closing == std::string::npos || closing < i)
        return "The preset file does not end its \"Preset\" element.";

    auto tail = closing + 8;

    while (tail < text.size() && isSpace (text[tail]))
        ++tail;

    if (tail >= text.size() || text[tail] != '>')
        return "The preset file does not end its \"Preset\" element.";

    for (++tail; tail < text.size(); ++tail)
        if (! isSpace (text[tail]))
            return "The preset file has text after its \"Preset\" element.";

    bool hasChild = false;

    for (auto k = text.find ('<', i); k != std::string::npos && k < closing; k = text.find ('<', k + 1))
    {
        if (k + 1 < text.size() && isNameChar (text[k + 1]) && text[k + 1] != '-' && text[k + 1] != '.')
        {
            hasChild = true;
            break;
        }
    }

    if (! hasChild)
        return "The preset file holds no settings.";

    return {};
}

bool FileChecks::isZipArchive (const std::string& bytes)
{
    return (bytes.size() >= 30 && bytes.compare (0, 4, "PK\x03\x04") == 0)
        || (bytes.size() == 22 && bytes.compare (0, 4, "PK\x05\x06") == 0);
}

bool FileChecks::isPlainText (const std::string& bytes)
{
    return bytes.find ('\0') == std::string::npos && Text::isUtf8 (bytes);
}

std::string FileChecks::addressName (const std::string& name, const std::string& fallback)
{
    std::string out;

    for (auto c : name)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            out += c;
        else if (c == '.' && (out.empty() || out.back() != '.'))
            out += c;
        else if (c == ' ' || c == '_')
            out += '_';
    }

    while (! out.empty() && (out.front() == '.' || out.front() == '_'))
        out.erase (0, 1);

    if (out.size() > 80)
        out.resize (80);

    if (out.empty() || out == "." || out == "..")
        return fallback;

    return out;
}
