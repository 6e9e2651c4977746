#include "Text.h"

#include <unicode/unistr.h>

#include <algorithm>

bool Text::isUtf8 (const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*> (s.data());
    const auto n = s.size();
    size_t i = 0;

    while (i < n)
    {
        auto c = p[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the length and the range its second byte may take (RFC 3629):
        // E0 and F0 would otherwise allow overlong forms, ED surrogates and F4 code points past
        // U+10FFFF; C0, C1 and F5..FF lead nothing.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (c >= 0xc2 && c <= 0xdf)         length = 2;
        else if (c == 0xe0)                 { length = 3; low = 0xa0; }
        else if (c == 0xed)                 { length = 3; high = 0x9f; }
        else if (c >= 0xe1 && c <= 0xef)    length = 3;
        else if (c == 0xf0)                 { length = 4; low = 0x90; }
        else if (c == 0xf4)                 { length = 4; high = 0x8f; }
        else if (c >= 0xf1 && c <= 0xf3)    length = 4;
        else                                return false;

        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

std::string Text::foldCase (const std::string& utf8)
{
    // Most text is ASCII, whose folding is its lower case: searches fold every title they look at.
    if (std::all_of (utf8.begin(), utf8.end(), [] (char c) { return (unsigned char) c < 0x80; }))
    {
        auto folded = utf8;

        for (auto& c : folded)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');

        return folded;
    }

    std::string folded;
    icu::UnicodeString::fromUTF8 (utf8).foldCase().toUTF8String (folded);
    return folded;
}

std::string Text::cut (const std::string& utf8, size_t maxCharacters)
{
    size_t characters = 0;

    // A character starts at every byte that is no continuation byte (10xxxxxx).
    for (size_t i = 0; i < utf8.size(); ++i)
        if (((unsigned char) utf8[i] & 0xc0) != 0x80 && characters++ == maxCharacters)
            return utf8.substr (0, i);

    return utf8;
}
