/*
 * Tells a file's kind by fixed markers in its bytes, and checks preset documents, text and names.
 * audioKind() works on bytes in memory, while audioKindOfFile() searches a WAV or passes an MP3's
 * tag in windows of the file and leaves the other formats to audioKind(). checkPresetDocument()
 * first turns away text that expat should not get, then PresetReader's callbacks write what they
 * find into its result. No state is kept between calls.
 */
#include "FileChecks.h"

#include "Text.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace
{
    // The length is compared first because std::string::compare throws when the offset lies past
    // the end.
    bool startsWith (const std::string& bytes, const char* prefix, size_t offset = 0)
    {
        auto n = std::strlen (prefix);
        return bytes.size() >= offset + n && bytes.compare (offset, n, prefix) == 0;
    }

    // The cast matters where char is signed: a byte 0xff would otherwise read as -1 and match none
    // of the masks' comparisons. Past the end it gives 0.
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

        // FF FB 90 passes: the top three bits of FB complete the sync, its version bits are 3 and
        // its layer bits 1, and 90 gives bit rate 9 and sample rate 0. A JPEG's FF D8 fails at the
        // sync bits.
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
        // Each size byte carries seven bits and the size leaves out the 10-byte header. Size bytes
        // 00 00 02 01 mean 2 * 128 + 1 = 257, so the tag ends at 267, or at 277 with the footer
        // flag set.
        return 10 + (((uint64_t) (byteAt (head, 6) & 0x7f) << 21) | ((uint64_t) (byteAt (head, 7) & 0x7f) << 14)
                     | ((uint64_t) (byteAt (head, 8) & 0x7f) << 7) | (uint64_t) (byteAt (head, 9) & 0x7f))
                  + ((byteAt (head, 5) & 0x10) != 0 ? 10 : 0);
    }

    /** A preset read by expat, which parses without recursing: the root's name and attributes, a
        child element and how deep the elements nest. The first problem stops the parse. */
    struct PresetReader
    {
        // The encoding given here overrides the one an XML declaration names, in keeping with the
        // UTF-8 check made before. expat gets this object's address for its callbacks, so the
        // reader must not be copied or moved.
        explicit PresetReader (FileChecks::PresetCheck& r) : result (r), parser (XML_ParserCreate ("UTF-8"))
        {
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, &PresetReader::startElement, &PresetReader::endElement);
            XML_SetDoctypeDeclHandler (parser, &PresetReader::startDoctype, nullptr);
        }

        ~PresetReader() { XML_ParserFree (parser); }

        PresetReader (const PresetReader&) = delete;
        PresetReader& operator= (const PresetReader&) = delete;

        void read (const std::string& text)
        {
            if (parser == nullptr)
                return stop (500, "The preset file could not be read.");

            // A parse ended by stop() also returns an error, so a problem already noted is kept
            // instead of expat's "aborted". The cast to int relies on the size check in
            // checkPresetDocument().
            if (XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE) == XML_STATUS_ERROR && result.problem.empty())
            {
                auto code = XML_GetErrorCode (parser);
                // expat counts lines from 1 but columns from 0, hence the + 1.
                auto where = " (line " + std::to_string (XML_GetCurrentLineNumber (parser)) + ", column "
                           + std::to_string (XML_GetCurrentColumnNumber (parser) + 1) + ").";

                // A reference to a surrogate or a control character names no text.
                if (code == XML_ERROR_BAD_CHAR_REF)
                    result = { "The preset file refers to a character that is not text" + where, 415, {} };
                else
                    result = { std::string ("The preset file is not well-formed XML: ") + XML_ErrorString (code) + where, 400, {} };

                return;
            }

            if (result.problem.empty() && ! hasChild)
                result = { "The preset file holds no settings.", 415, {} };
        }

        void stop (int status, const std::string& problem)
        {
            if (result.problem.empty())
                result = { problem, status, {} };

            // XML_FALSE makes the stop final: the parse cannot be resumed, and XML_Parse returns
            // an error.
            if (parser != nullptr)
                XML_StopParser (parser, XML_FALSE);
        }

        static void XMLCALL startElement (void* data, const XML_Char* name, const XML_Char** attributes)
        {
            auto& reader = *static_cast<PresetReader*> (data);

            // expat may still deliver a few callbacks after it was told to stop.
            if (! reader.result.problem.empty())
                return;

            // The root is at depth 1, so 64 levels pass and the 65th stops the parse.
            if (++reader.depth > FileChecks::maxPresetDepth)
                return reader.stop (400, "The preset file nests its elements deeper than "
                                           + std::to_string (FileChecks::maxPresetDepth) + " levels.");

            if (reader.depth == 2)
                reader.hasChild = true;

            if (reader.depth != 1)
                return;

            if (std::strcmp (name, "Preset") != 0)
                return reader.stop (415, "The preset file is not a \"Preset\" document.");

            // expat passes names and values in turn, ended by a null pointer. An attribute given
            // twice is an error to expat itself, so no value is overwritten here.
            for (auto** a = attributes; *a != nullptr; a += 2)
                reader.result.attributes[a[0]] = a[1];
        }

        static void XMLCALL endElement (void* data, const XML_Char*)
        {
            --static_cast<PresetReader*> (data)->depth;
        }

        // Called as the declaration opens, so the parse stops before any entity declared inside it
        // can be used.
        static void XMLCALL startDoctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<PresetReader*> (data)->stop (415, "The preset file may not declare a document type.");
        }

        FileChecks::PresetCheck& result;
        XML_Parser parser;
        int depth = 0;
        bool hasChild = false;
    };
}

// The formats with a marker of their own are tried first; a bare MP3 has only the bits of a frame
// header to show and comes last. For an ID3 file the bytes must reach past the tag and its
// padding, or the answer is none.
FileChecks::Audio FileChecks::audioKind (const std::string& bytes)
{
    if ((startsWith (bytes, "RIFF") || startsWith (bytes, "RF64")) && startsWith (bytes, "WAVE", 8))
        return bytes.find ("fmt ", 12) != std::string::npos ? Audio::wav : Audio::none;

    if (startsWith (bytes, "FORM") && (startsWith (bytes, "AIFF", 8) || startsWith (bytes, "AIFC", 8)))
        return Audio::aiff;

    // The marker and a block header take 4 bytes each, and the mandatory STREAMINFO block after
    // them takes 34.
    if (startsWith (bytes, "fLaC") && bytes.size() >= 8 + 34)
        return Audio::flac;

    // An Ogg page header has 27 fixed bytes, followed by its segment table.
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
        // A read that reached the end of the file leaves the stream failed, and later seeks would
        // fail too. A file that could not be opened yields empty bytes, which end up as none.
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
        // Windows overlap by 3 bytes so that a "fmt " cut by one window's end is whole in the
        // next. The first covers bytes 12 to 65547 and the second starts at 65545, where a marker
        // may begin that the first saw only in part.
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

            // The four header bytes are read afresh because the window may end in the middle of
            // them.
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
    // 24 bytes hold the signature (8), the chunk's length and type (4 each), and the width and
    // height (4 each).
    if (bytes.size() >= 24 && bytes.compare (0, 8, "\x89PNG\r\n\x1a\n") == 0 && bytes.compare (12, 4, "IHDR") == 0)
        return Image::png;

    if (bytes.size() >= 4 && byteAt (bytes, 0) == 0xff && byteAt (bytes, 1) == 0xd8 && byteAt (bytes, 2) == 0xff)
        return Image::jpeg;

    return Image::none;
}

// Audio::none gives an empty string, never null, so the result can be appended as it is.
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

// The cheap checks come first, and expat sees only text that passed them. The result is declared
// before the reader because the reader holds a reference to it.
FileChecks::PresetCheck FileChecks::checkPresetDocument (const std::string& text)
{
    PresetCheck result;

    if (text.empty())
        return { "The preset file is empty.", 415, {} };

    // A NUL byte is valid UTF-8, so it takes a search of its own.
    if (! Text::isUtf8 (text) || text.find ('\0') != std::string::npos)
        return { "The preset file is not UTF-8 text.", 415, {} };

    // XML_Parse takes its length as an int, and read() casts to it.
    if (text.size() > (size_t) std::numeric_limits<int>::max())
        return { "The preset file is too large.", 413, {} };

    PresetReader reader (result);
    reader.read (text);

    // The root's attributes are stored before the rest is parsed, so a fault further down must not
    // leave them in the result.
    if (! result.problem.empty())
        result.attributes.clear();

    return result;
}

bool FileChecks::isZipArchive (const std::string& bytes)
{
    // 30 bytes are the fixed part of a local file header. The end record is exactly 22 bytes when
    // it has no comment, so an empty archive with a comment is not accepted.
    return (bytes.size() >= 30 && bytes.compare (0, 4, "PK\x03\x04") == 0)
        || (bytes.size() == 22 && bytes.compare (0, 4, "PK\x05\x06") == 0);
}

bool FileChecks::isPlainText (const std::string& bytes)
{
    return bytes.find ('\0') == std::string::npos && Text::isUtf8 (bytes);
}

// "My  Track..v2!.wav" becomes "My__Track.v2.wav": each blank gives its own "_", a dot after a dot
// is dropped, and so is the "!". Letters outside ASCII are dropped byte by byte.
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

    // Leading dots and underscores go, so a name cannot turn into a hidden file or a parent
    // folder: "../a" becomes "a".
    while (! out.empty() && (out.front() == '.' || out.front() == '_'))
        out.erase (0, 1);

    // Only ASCII is left by now, so the cut cannot split a character.
    if (out.size() > 80)
        out.resize (80);

    if (out.empty() || out == "." || out == "..")
        return fallback;

    return out;
}
