#include "framework/NestingGuard.h"

#include <cstring>
#include <vector>

namespace
{
    // Only ASCII is structure in either text format; a byte of a multi-byte UTF-8 character is
    // never taken for one, and the readers never take an ASCII byte for part of such a character.
    bool isSpace (char c) noexcept          { return c == ' ' || (c >= 9 && c <= 13); }
    bool isDigit (char c) noexcept          { return c >= '0' && c <= '9'; }
    bool isHexDigit (char c) noexcept       { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool startsWith (const char* p, const char* prefix) noexcept
    {
        return std::strncmp (p, prefix, std::strlen (prefix)) == 0;
    }

    /** The ASCII characters juce::XmlDocument takes into a name. It also takes letters beyond
        ASCII, but which ones depends on the character tables: such a name is refused. */
    bool isXmlNameChar (char c) noexcept
    {
        return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** Walks XML as juce::XmlDocument reads it, counting the elements it descends into. */
    class XmlScan
    {
    public:
        XmlScan (const char* text, int maxLevels) noexcept : p (text), maxDepth (maxLevels) {}

        bool isShallow()
        {
            // Before the document element: white space, comments and processing instructions.
            for (;;)
            {
                skipSpace();

                if (*p == 0)
                    return true;    // no element: nothing is read

                if (startsWith (p, "<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;
                }
                else if (startsWith (p, "<?"))
                {
                    if (! skipPast (2, "?>"))
                        return false;
                }
                else if (*p == '<')
                {
                    break;          // the document element (a document type is refused there)
                }
                else
                {
                    return true;    // text first: the reader finds no element and stops
                }
            }

            // An element counts as a level whether it holds anything or not: the reader descends
            // into it either way.
            const auto first = readStartTag();

            if (first == Tag::malformed || maxDepth < 1)
                return false;

            if (first == Tag::empty)
                return true;

            int depth = 1;

            // Inside the document element: text, entities, comments, CDATA and tags.
            for (;;)
            {
                if (*p == 0)
                    return false;

                if (*p == '&')
                {
                    if (! skipEntity())
                        return false;

                    continue;
                }

                if (*p != '<')
                {
                    ++p;
                    continue;
                }

                if (startsWith (p, "<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;
                }
                else if (startsWith (p, "<![CDATA["))
                {
                    if (! skipPast (9, "]]>"))
                        return false;
                }
                else if (p[1] == '/')
                {
                    // The reader does not match the name; it takes everything up to '>'.
                    const auto* end = std::strchr (p, '>');

                    if (end == nullptr)
                        return false;

                    p = end + 1;

                    if (--depth == 0)
                        return true;    // the reader stops after the document element
                }
                else
                {
                    const auto tag = readStartTag();

                    if (tag == Tag::malformed || depth + 1 > maxDepth)
                        return false;

                    if (tag == Tag::open)
                        ++depth;
                }
            }
        }

    private:
        enum class Tag { malformed, empty, open };

        void skipSpace() noexcept
        {
            while (isSpace (*p))
                ++p;
        }

        /** Skips a construct of `length` characters' opening up to and past its terminator. */
        bool skipPast (size_t length, const char* terminator) noexcept
        {
            const auto* end = std::strstr (p + length, terminator);

            if (end == nullptr)
                return false;

            p = end + std::strlen (terminator);
            return true;
        }

        /** At '<': a name, attributes with quoted values, then "/>" or ">". Anything the reader
            would take otherwise (a gap before the name, a comment among the attributes, a value
            without quotes, a name beyond ASCII) is malformed here. */
        Tag readStartTag() noexcept
        {
            ++p;

            if (! isXmlNameChar (*p))
                return Tag::malformed;

            while (isXmlNameChar (*p))
                ++p;

            for (;;)
            {
                skipSpace();

                if (p[0] == '/' && p[1] == '>')
                {
                    p += 2;
                    return Tag::empty;
                }

                if (*p == '>')
                {
                    ++p;
                    return Tag::open;
                }

                if (! isXmlNameChar (*p))
                    return Tag::malformed;

                while (isXmlNameChar (*p))
                    ++p;

                skipSpace();

                if (*p != '=')
                    return Tag::malformed;

                ++p;
                skipSpace();

                const char quote = *p;

                if (quote != '"' && quote != '\'')
                    return Tag::malformed;

                // '>', '/' and '<' inside the value are text.
                for (++p; *p != quote;)
                {
                    if (*p == 0)
                        return Tag::malformed;

                    if (*p == '&')
                    {
                        if (! skipEntity())
                            return Tag::malformed;
                    }
                    else
                    {
                        ++p;
                    }
                }

                ++p;
            }
        }

        /** At '&': one of the five predefined entities or a character reference, each ended by
            ';' where the reader ends it. The reader looks any other name up in a document type
            (refused here) and otherwise resumes after the next ';' wherever it is. */
        bool skipEntity() noexcept
        {
            ++p;

            for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto length = std::strlen (name);

                if (juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_ASCII (p), juce::CharPointer_ASCII (name), (int) length) == 0)
                {
                    p += length;
                    return true;
                }
            }

            if (*p != '#')
                return false;

            ++p;
            const bool hex = *p == 'x' || *p == 'X';

            if (hex)
                ++p;

            int digits = 0;

            for (; *p != ';'; ++p)
                if (! (hex ? isHexDigit (*p) : isDigit (*p)) || ++digits > (hex ? 8 : 12))
                    return false;

            ++p;
            return digits > 0;
        }

        const char* p;
        const int maxDepth;
    };

    /** Walks JSON as juce::JSON::parse reads it, counting open objects and arrays. */
    class JsonScan
    {
    public:
        JsonScan (const char* text, int maxLevels) noexcept : p (text), maxDepth (maxLevels) {}

        bool isShallow()
        {
            skipSpace();

            if (*p == 0)
                return true;    // read as nothing

            if (*p != '{' && *p != '[')
                return false;

            auto expect = Expect::value;

            for (;;)
            {
                skipSpace();

                switch (expect)
                {
                    case Expect::keyOrClose:
                        if (*p == '}')
                        {
                            expect = close();
                            break;
                        }

                        // Names only in double quotes, as the reader takes them.
                        if (*p != '"' || ! skipString())
                            return false;

                        skipSpace();

                        if (*p != ':')
                            return false;

                        ++p;
                        expect = Expect::value;
                        break;

                    case Expect::valueOrClose:
                        if (*p == ']')
                        {
                            expect = close();
                            break;
                        }

                        [[fallthrough]];

                    case Expect::value:
                        if (*p == '{' || *p == '[')
                        {
                            open.push_back (*p);

                            if ((int) open.size() > maxDepth)
                                return false;

                            expect = *p++ == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                        }
                        else if (! skipScalar())
                        {
                            return false;
                        }
                        else
                        {
                            expect = Expect::afterValue;
                        }

                        break;

                    case Expect::afterValue:
                        // A comma may come before the closing bracket: the reader takes that too.
                        if (*p == ',')
                        {
                            ++p;
                            expect = open.back() == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                        }
                        else if (*p == (open.back() == '{' ? '}' : ']'))
                        {
                            expect = close();
                        }
                        else
                        {
                            return false;
                        }

                        break;

                    case Expect::done:
                        return true;    // the reader ignores what follows the outermost value
                }
            }
        }

    private:
        enum class Expect { value, valueOrClose, keyOrClose, afterValue, done };

        void skipSpace() noexcept
        {
            while (isSpace (*p))
                ++p;
        }

        Expect close()
        {
            ++p;
            open.pop_back();
            return open.empty() ? Expect::done : Expect::afterValue;
        }

        /** A quoted text, a number, true, false or null. */
        bool skipScalar() noexcept
        {
            if (*p == '"' || *p == '\'')
                return skipString();

            if (*p == '-')
            {
                // The reader allows space after the sign and takes the next character for a digit
                // whatever it is: a quote there would start no text for it.
                ++p;
                skipSpace();

                if (! isDigit (*p))
                    return false;
            }

            if (isDigit (*p))
            {
                while (isDigit (*p))
                    ++p;

                // A fraction or exponent: the reader takes a prefix of these characters; where it
                // stops short, it finds no comma or bracket next and fails.
                if (*p == '.' || *p == 'e' || *p == 'E')
                    while (isDigit (*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-')
                        ++p;

                return true;
            }

            for (const auto* word : { "true", "false", "null" })
            {
                if (startsWith (p, word))
                {
                    p += std::strlen (word);
                    return true;
                }
            }

            return false;
        }

        /** At a quote: up to the same quote, a backslash taking the character after it (four hex
            digits after "\u"). */
        bool skipString() noexcept
        {
            const char quote = *p++;

            for (;;)
            {
                const char c = *p;

                if (c == 0)
                    return false;

                ++p;

                if (c == quote)
                    return true;

                if (c != '\\')
                    continue;

                if (*p == 'u')
                {
                    for (int i = 1; i <= 4; ++i)
                        if (! isHexDigit (p[i]))
                            return false;

                    p += 5;
                }
                else if (*p == 0)
                {
                    return false;
                }
                else
                {
                    ++p;
                }
            }
        }

        const char* p;
        const int maxDepth;
        std::vector<char> open;     // '{' or '[' for each open object or array
    };

    /** Walks the binary form juce::ValueTree::writeToStream writes, as readFromStream reads it:
        a tree is its type (a non-empty text ended by 0), a count of properties, each a non-empty
        name and a value, then a count of children, each a tree. A value is a byte count (0: void)
        and that many bytes, the first a kind marker; an array's bytes hold a count and its
        elements. Counts are the framework's compressed integers. */
    class TreeDataScan
    {
    public:
        TreeDataScan (const juce::uint8* d, size_t n, int maxLevels) noexcept : data (d), size (n), maxDepth (maxLevels) {}

        bool isWellFormed()
        {
            // The children still to read of each open tree, the outermost first.
            std::vector<int> childrenLeft;

            if (! readTreeHead (childrenLeft))
                return false;

            while (! childrenLeft.empty())
            {
                if (childrenLeft.back() == 0)
                {
                    childrenLeft.pop_back();
                    continue;
                }

                --childrenLeft.back();

                if (! readTreeHead (childrenLeft))
                    return false;
            }

            return pos == size;
        }

    private:
        // The kinds of value, as juce::var writes them.
        enum Marker : juce::uint8 { intMarker = 1, trueMarker, falseMarker, doubleMarker, stringMarker,
                                    int64Marker, arrayMarker, binaryMarker, undefinedMarker };

        size_t remaining() const noexcept { return size - pos; }

        /** A tree's type and properties, and its count of children pushed for the caller. */
        bool readTreeHead (std::vector<int>& childrenLeft)
        {
            const auto depth = (int) childrenLeft.size() + 1;

            if (depth > maxDepth || ! skipName())
                return false;

            int numProps = 0;

            // Each property takes at least three bytes, each child at least three.
            if (! readCompressedInt (numProps) || numProps < 0 || (size_t) numProps > remaining())
                return false;

            for (int i = 0; i < numProps; ++i)
                if (! skipName() || ! skipValue (depth))
                    return false;

            int numChildren = 0;

            if (! readCompressedInt (numChildren) || numChildren < 0 || (size_t) numChildren > remaining())
                return false;

            childrenLeft.push_back (numChildren);
            return true;
        }

        /** What InputStream::readCompressedInt reads; false where it would read past the end or
            take a length byte it refuses. */
        bool readCompressedInt (int& result) noexcept
        {
            if (remaining() < 1)
                return false;

            const auto sizeByte = data[pos++];
            const int numBytes = sizeByte & 0x7f;

            if (numBytes > 4 || (size_t) numBytes > remaining())
                return false;

            juce::uint32 value = 0;

            for (int i = 0; i < numBytes; ++i)
                value |= ((juce::uint32) data[pos++]) << (8 * i);

            result = (int) value;

            if ((sizeByte & 0x80) != 0)
                result = -result;

            return true;
        }

        /** A text ended by 0 that is not empty: the reader stops at an empty type and skips the
            value of a property with an empty name, either way parting from this walk. */
        bool skipName() noexcept
        {
            const auto start = pos;

            while (pos < size && data[pos] != 0)
                ++pos;

            if (pos >= size || pos == start)
                return false;

            ++pos;
            return true;
        }

        /** One value, with the arrays in it. A value of a fixed size must have it: the reader
            reads a number's bytes whatever the count says, and reads nothing more of a boolean. */
        bool skipValue (int treeDepth)
        {
            struct OpenArray { int left; size_t end; };
            std::vector<OpenArray> arrays;

            for (;;)
            {
                int numBytes = 0;

                if (! readCompressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > remaining())
                    return false;

                if (numBytes > 0)
                {
                    const auto end = pos + (size_t) numBytes;
                    bool openedArray = false;

                    if (! arrays.empty() && end > arrays.back().end)
                        return false;

                    switch (data[pos++])
                    {
                        case intMarker:     if (numBytes != 5) return false; break;
                        case int64Marker:
                        case doubleMarker:  if (numBytes != 9) return false; break;
                        case trueMarker:
                        case falseMarker:   if (numBytes != 1) return false; break;

                        case arrayMarker:
                        {
                            int count = 0;

                            if (! readCompressedInt (count) || count < 0 || pos > end || (size_t) count > end - pos)
                                return false;

                            if (treeDepth + (int) arrays.size() + 1 > maxDepth)
                                return false;

                            arrays.push_back ({ count, end });
                            openedArray = true;
                            break;
                        }

                        default:            break;  // text, binary, undefined and unknown kinds are skipped whole
                    }

                    if (! openedArray)
                        pos = end;
                }

                // Arrays whose elements are all read must end where their byte count says.
                while (! arrays.empty() && arrays.back().left == 0)
                {
                    if (pos != arrays.back().end)
                        return false;

                    arrays.pop_back();
                }

                if (arrays.empty())
                    return true;

                --arrays.back().left;
            }
        }

        const juce::uint8* data;
        const size_t size;
        const int maxDepth;
        size_t pos = 0;
    };
}

//==============================================================================
bool NestingGuard::isShallowXml (const juce::String& text, int maxLevels)
{
    return XmlScan (text.toRawUTF8(), maxLevels).isShallow();
}

bool NestingGuard::isShallowJson (const juce::String& text, int maxLevels)
{
    return JsonScan (text.toRawUTF8(), maxLevels).isShallow();
}

bool NestingGuard::isWellFormedTreeData (const void* data, size_t size, int maxLevels)
{
    if (data == nullptr || size == 0)
        return false;

    return TreeDataScan (static_cast<const juce::uint8*> (data), size, maxLevels).isWellFormed();
}

std::unique_ptr<juce::XmlElement> NestingGuard::parseXml (const juce::String& text)
{
    if (! isShallowXml (text))
        return nullptr;

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> NestingGuard::parseXml (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;

    return parseXml (file.loadFileAsString());
}

juce::Result NestingGuard::parseJson (const juce::String& text, juce::var& result)
{
    if (! isShallowJson (text))
        return juce::Result::fail ("The text is not JSON, or is nested more than " + juce::String (maxDepth) + " levels deep");

    return juce::JSON::parse (text, result);
}

juce::ValueTree NestingGuard::readTreeData (const void* data, size_t size)
{
    if (! isWellFormedTreeData (data, size))
        return {};

    return juce::ValueTree::readFromData (data, size);
}
