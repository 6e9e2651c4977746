#pragma once

#include <string>

/** What the service takes as text, how it cuts it and how it compares e-mail addresses and
    search terms. */
namespace Text
{
    /** Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
        surrogates (U+D800..U+DFFF) and nothing beyond U+10FFFF. */
    bool isUtf8 (const std::string& bytes);

    /** The text with Unicode's full case folding ("Ä" and "ä", "ß" and "SS" alike), for comparing
        e-mail addresses and searching regardless of case; text that is not UTF-8 is folded with
        its bad bytes taken as U+FFFD. */
    std::string foldCase (const std::string& utf8);

    /** The text's first maxCharacters characters (code points): a cut never keeps part of one. */
    std::string cut (const std::string& utf8, size_t maxCharacters);
}
