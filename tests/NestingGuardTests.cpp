// The check that every reader of outside input makes before parsing: how deep a document nests,
// scanned without recursion the way the framework's own (recursive) readers will read it. Each
// document the check lets through is then read by the framework's reader, and its real depth
// must be within the bound; the texts that would lead that reader another way than the scan are
// refused.

#include <gtest/gtest.h>

#include "NestedDocuments.h"
#include "framework/NestingGuard.h"

#include <functional>

namespace
{
    using testhelpers::repeated;
    using testhelpers::nestedTreeData;

    // The innermost element is empty but still counts as a level, so nestedXml (2),
    // "<a><a></a></a>", is two deep. The same holds for the empty innermost array in nestedJson.
    juce::String nestedXml (int levels)      { return repeated ("<a>", levels) + repeated ("</a>", levels); }
    juce::String nestedJson (int levels)     { return repeated ("[", levels) + repeated ("]", levels); }

    // How deep the framework's readers really went, for documents the check let through.
    int depthOf (const juce::XmlElement& e)
    {
        // This recursion uses stack for each level, as the framework's readers do, so call it just
        // on documents that passed the check.
        int deepest = 0;

        for (auto* child : e.getChildIterator())
            deepest = std::max (deepest, depthOf (*child));

        // The framework keeps text as child elements of its own. They add no level, so "<a>x</a>"
        // has depth 1, as the scan counts it.
        return deepest + (e.isTextElement() ? 0 : 1);
    }

    int depthOf (const juce::var& v)
    {
        // Arrays and objects add a level each even when empty; any other value adds none. So 5
        // gives 0, [] gives 1 and {"a":[3]} gives 2.
        int deepest = 0;

        if (auto* array = v.getArray())
            for (auto& element : *array)
                deepest = std::max (deepest, depthOf (element));
        else if (auto* object = v.getDynamicObject())
            for (auto& member : object->getProperties())
                deepest = std::max (deepest, depthOf (member.value));
        else
            return 0;

        return deepest + 1;
    }

    int depthOf (const juce::ValueTree& t)
    {
        int deepest = 0;

        for (const auto& child : t)
            deepest = std::max (deepest, depthOf (child));

        // Arrays held in properties nest below the tree just as child trees do. The deeper of the
        // two branches counts, not their sum.
        for (int i = 0; i < t.getNumProperties(); ++i)
            deepest = std::max (deepest, depthOf (t[t.getPropertyName (i)]));

        return deepest + 1;
    }

    // A false in shallow covers two outcomes: nesting beyond maxLevels, or a form the scan refuses
    // whatever its depth. The rows with a bound of 5 are of the second kind, since their real
    // nesting stays below it.
    struct TextCase
    {
        const char* what;
        juce::String text;
        int maxLevels;
        bool shallow;
    };
}

//==============================================================================
TEST (NestingGuard, XmlIsMeasuredAsTheReaderReadsItAndWhatWouldLeadItAstrayIsRefused)
{
    // Several accepted rows hide tags where a naive count would find them. In the row with
    // attribute values, only a and e are elements, so it fits within 2 although "<b><c>" stands in
    // a value. The rows with trailing tags or leading text fit within 1 because the reader stops,
    // or never starts, before those tags.
    const TextCase cases[] = {
        { "three levels within three",              "<a><b><c/></b><b><c>x</c></b></a>",            3, true },
        { "three levels over two",                  "<a><b><c>x</c></b></a>",                       2, false },
        { "an empty document element",              "<a/>",                                         1, true },
        { "declaration, instruction and comments",  "<?xml version=\"1.0\"?>\n<?pi x?><!-- <a><a> --><a/>", 1, true },
        { "tags inside a comment are text",         "<a><!-- <b><c><d> --></a>",                    1, true },
        { "tags inside CDATA are text",             "<a><![CDATA[<b><c><d>]]></a>",                 1, true },
        { "an empty element is a level too",        "<a><b/></a>",                                  1, false },
        { "tags and ends inside attribute values",  "<a x=\"/>\" y='<b><c>' z=\"&quot;>\"><e/></a>", 2, true },
        { "spaces around '=', single quotes",       "<a x = 'v' ><b/></a>",                         2, true },
        { "predefined entities and references",     "<a t=\"&AMP;&#60;&#x3C;\">&lt;b&gt;&apos;</a>", 1, true },
        { "what follows the document is not read",  "<a/><b><c><d><e>",                             1, true },
        { "text before any element: nothing read",  "no document <a><b><c>",                        1, true },
        { "empty text",                             "",                                             1, true },
        { "a document type (its entities recurse)", "<!DOCTYPE a [<!ENTITY e \"&xe;\">]><a>&e;</a>", 5, false },
        { "an instruction inside (the reader loops)", "<a><?p?>x</a>",                              5, false },
        { "an undeclared entity",                   "<a>&nbsp;</a>",                                5, false },
        { "a reference without its ';'",            "<a x=\"&#1\" y=\"><b><b>\"/>",                 5, false },
        { "a reference too long",                   "<a>&#1234567890123;</a>",                      5, false },
        { "a value without quotes",                 "<a x=1><b/></a>",                              5, false },
        { "a name beyond ASCII",                    juce::String::fromUTF8 ("<a\xc3\xa9/>"),        5, false },
        { "a space before the name",                "< a/>",                                        5, false },
        { "a comment among the attributes",         "<a <!-- x --> y=\"1\"/>",                      5, false },
        { "an unclosed element",                    "<a><b>",                                       5, false },
        { "an unclosed comment",                    "<a><!-- ",                                     5, false },
        { "an unclosed value",                      "<a x=\"",                                      5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (NestingGuard::isShallowXml (c.text, c.maxLevels), c.shallow) << c.text;

        // The condition is the check's actual answer, not the expected one. A row let through by
        // mistake is therefore still measured against its bound, and a refused one never reaches
        // the recursive reader.
        if (NestingGuard::isShallowXml (c.text, c.maxLevels))
        {
            auto xml = juce::parseXML (c.text);

            // The check promises a depth limit, not a valid document: text such as "no document
            // <a><b><c>" passes it and yields no element.
            if (xml != nullptr)
            {
                EXPECT_LE (depthOf (*xml), c.maxLevels);
            }
        }
    }

    // Exactly at the bound is read; one level more is not; no depth is too deep to be answered.
    EXPECT_NE (NestingGuard::parseXml (nestedXml (NestingGuard::maxDepth)), nullptr);
    // One level over the bound must come back as null, the refusal that callers of parseXml have
    // to handle.
    EXPECT_EQ (NestingGuard::parseXml (nestedXml (NestingGuard::maxDepth + 1)), nullptr);
    // A million levels make about seven million characters. A check that recursed for each level
    // would exhaust the stack here instead of returning false.
    EXPECT_FALSE (NestingGuard::isShallowXml (nestedXml (1000000)));
}

TEST (NestingGuard, JsonIsMeasuredAsTheReaderReadsItAndWhatWouldLeadItAstrayIsRefused)
{
    const TextCase cases[] = {
        { "three levels within three",              "[[1,2],{\"a\":[3]}]",                          3, true },
        { "three levels over two",                  "{\"a\":[[3]]}",                                2, false },
        { "brackets inside texts",                  "[\"[[[[\", \"\\\"[[[\", '{{{{', 'it\\'s [[[']", 1, true },
        { "escapes, numbers, words",                "{\"a\\u005b\":[1.5e-3,-2,- 4,true,false,null]}", 2, true },
        { "trailing commas, as the reader allows",  "[1,{\"a\":1,},]",                              2, true },
        { "what follows the value is not read",     "[1] [[[[[[",                                   1, true },
        { "empty text reads as nothing",            "  \n",                                         1, true },
        { "a sign before a quote (the reader takes the quote for a digit)", "[-\",[[[[[[[[\"]",     5, false },
        { "a short \\u escape",                     "[\"\\u12\"]",                                  5, false },
        { "a name in single quotes",                "{'a':1}",                                      5, false },
        { "no ':' after a name",                    "{\"a\" 1}",                                    5, false },
        { "two values without a comma",             "[1 2]",                                        5, false },
        { "a value that is no value",               "[undefined]",                                  5, false },
        { "a bare number",                          "5",                                            5, false },
        { "an unclosed text",                       "[\"abc",                                       5, false },
        { "an unclosed array",                      "[[1]",                                         5, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (NestingGuard::isShallowJson (c.text, c.maxLevels), c.shallow) << c.text;

        juce::var parsed;

        // The order matters: && keeps the recursive parser from running on text that the check
        // refused.
        if (NestingGuard::isShallowJson (c.text, c.maxLevels) && juce::JSON::parse (c.text, parsed).wasOk())
        {
            EXPECT_LE (depthOf (parsed), c.maxLevels);
        }
    }

    juce::var parsed;
    EXPECT_TRUE (NestingGuard::parseJson (nestedJson (NestingGuard::maxDepth), parsed).wasOk());
    // Equality, where the table asks for an upper limit: it proves that the bound itself is
    // reached, so the document one level deeper really is the first one refused.
    EXPECT_EQ (depthOf (parsed), NestingGuard::maxDepth);

    // A marker value: after a refusal the caller's variable must still hold what it held before,
    // not a partial result.
    juce::var untouched ("untouched");
    EXPECT_TRUE (NestingGuard::parseJson (nestedJson (NestingGuard::maxDepth + 1), untouched).failed());
    EXPECT_EQ (untouched, juce::var ("untouched"));
    EXPECT_FALSE (NestingGuard::isShallowJson (nestedJson (1000000)));
}

TEST (NestingGuard, BinaryTreesAreWalkedAsTheReaderReadsThem)
{
    // A tree with values of every kind, arrays in arrays among them, reads as it was written.
    juce::ValueTree tree ("T");
    tree.setProperty ("int", 3, nullptr);
    // 2 to the power 40 doesn't fit in 32 bits, so this value exercises the eight-byte form.
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("double", 3.5, nullptr);
    tree.setProperty ("yes", true, nullptr);
    tree.setProperty ("no", false, nullptr);
    tree.setProperty ("text", "hello", nullptr);
    tree.setProperty ("void", juce::var(), nullptr);
    tree.setProperty ("blob", juce::MemoryBlock ("abc", 3), nullptr);
    // Three arrays deep: the list, the array holding 3, and the empty array inside that one.
    tree.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::var (juce::Array<juce::var> { 3, juce::Array<juce::var>() }) }, nullptr);
    tree.appendChild (juce::ValueTree ("Child"), nullptr);
    tree.getChild (0).appendChild (juce::ValueTree ("Grandchild"), nullptr);

    juce::MemoryOutputStream written;
    tree.writeToStream (written);
    EXPECT_TRUE (NestingGuard::isWellFormedTreeData (written.getData(), written.getDataSize()));
    // The tree read back is a separate object, so it is compared by content; == on value trees
    // asks whether both refer to the same one.
    EXPECT_TRUE (NestingGuard::readTreeData (written.getData(), written.getDataSize()).isEquivalentTo (tree));

    // Its depth counts the arrays in values: three levels of trees, three of arrays below "T".
    EXPECT_TRUE (NestingGuard::isWellFormedTreeData (written.getData(), written.getDataSize(), 4));
    // The child trees alone would fit: T, Child and Grandchild make 3. The path through the list
    // is T plus three arrays, which makes 4, so this refusal shows that arrays in values are
    // counted.
    EXPECT_FALSE (NestingGuard::isWellFormedTreeData (written.getData(), written.getDataSize(), 3));

    const auto atBound = nestedTreeData (NestingGuard::maxDepth);
    const auto read = NestingGuard::readTreeData (atBound.getData(), atBound.getSize());
    EXPECT_TRUE (read.isValid());
    // Reaching exactly maxDepth shows that the accepted tree was read to its last level and not
    // cut short.
    EXPECT_EQ (depthOf (read), NestingGuard::maxDepth);

    const auto beyond = nestedTreeData (NestingGuard::maxDepth + 1);
    // A refusal is reported as an invalid tree, so callers must test isValid() before using the
    // result.
    EXPECT_FALSE (NestingGuard::readTreeData (beyond.getData(), beyond.getSize()).isValid());

    // Roughly five bytes a level. The walk has to answer without using stack for each level, or
    // this call would overflow it.
    const auto veryDeep = nestedTreeData (1000000);
    EXPECT_FALSE (NestingGuard::isWellFormedTreeData (veryDeep.getData(), veryDeep.getSize()));
}

TEST (NestingGuard, BinaryValuesOfTheWrongSizeAreRefusedSinceTheReaderWouldReadOnElsewhere)
{
    // The reader takes four bytes for an int, eight for a 64-bit int or a double and none more
    // for a boolean, whatever the value's byte count says: a count that differs would have it
    // read the next tree from inside a text, where anything can be hidden.
    struct Value { const char* what; int numBytes; juce::uint8 marker; bool wellFormed; };

    // numBytes includes the marker byte: an int takes 1 + 4 = 5, a 64-bit int or a double 1 + 8 =
    // 9, and a boolean the marker alone. A text may have any length, and an unknown marker such as
    // 42 is accepted because its count says how far to skip.
    const Value values[] = {
        { "an int",                 5, 1, true },   { "an int given one byte",     1, 1, false },
        { "an int given nine",      9, 1, false },  { "a 64-bit int",              9, 6, true },
        { "a 64-bit int given five", 5, 6, false }, { "a double",                  9, 4, true },
        { "a double given five",    5, 4, false },  { "true",                      1, 2, true },
        { "true given five",        5, 2, false },  { "false given two",           2, 3, false },
        { "a text of four bytes",   5, 5, true },   { "an unknown kind, skipped",  5, 42, true },
    };

    for (const auto& v : values)
    {
        SCOPED_TRACE (v.what);
        // The order is that of the binary form: type name, number of properties, then for each
        // property its name, byte count, marker and contents, and last the number of children.
        juce::MemoryOutputStream out;
        out.writeString ("T");
        out.writeCompressedInt (1);
        out.writeString ("p");
        out.writeCompressedInt (v.numBytes);
        out.writeByte ((char) v.marker);

        // Starts at 1 because the marker already used one of the counted bytes. The stream always
        // holds as many bytes as it declares, so a refusal comes from the count not suiting the
        // kind, not from missing data.
        for (int i = 1; i < v.numBytes; ++i)
            out.writeByte ('x');

        out.writeCompressedInt (0);
        EXPECT_EQ (NestingGuard::isWellFormedTreeData (out.getData(), out.getDataSize()), v.wellFormed);
    }

    // An array's elements must end where its byte count does: its marker, its count (two bytes)
    // and one int (seven bytes) take ten.
    for (int declared : { 10, 11, 9 })
    {
        juce::MemoryOutputStream out;
        out.writeString ("T");
        out.writeCompressedInt (1);
        out.writeString ("p");
        out.writeCompressedInt (declared);
        // Taken after the byte count is written, so the padding below measures the value alone.
        const auto start = out.getDataSize();
        out.writeByte (7);
        out.writeCompressedInt (1);
        juce::var (5).writeToStream (out);

        // With 11 declared, one zero byte is added and the element ends a byte early. With 9, ten
        // bytes are already written, nothing is added and the element runs a byte past the
        // declared end. Only 10 matches.
        while (out.getDataSize() < start + (size_t) declared)
            out.writeByte (0);

        out.writeCompressedInt (0);
        EXPECT_EQ (NestingGuard::isWellFormedTreeData (out.getData(), out.getDataSize()), declared == 10) << declared;
    }

    // Empty names, negative or oversized counts: the reader would stop or part from the walk.
    const auto tree = [] (const std::function<void (juce::MemoryOutputStream&)>& body)
    {
        // The body writes a complete document, so each case below differs from the valid one at
        // the end in a single respect.
        juce::MemoryOutputStream out;
        body (out);
        return NestingGuard::isWellFormedTreeData (out.getData(), out.getDataSize());
    };

    EXPECT_FALSE (tree ([] (auto& out) { out.writeString (""); out.writeCompressedInt (0); out.writeCompressedInt (0); }));
    EXPECT_FALSE (tree ([] (auto& out) { out.writeString ("T"); out.writeCompressedInt (1); out.writeString (""); out.writeCompressedInt (0); out.writeCompressedInt (0); }));
    // A negative number of properties must be refused, not taken as none.
    EXPECT_FALSE (tree ([] (auto& out) { out.writeString ("T"); out.writeCompressedInt (-1); out.writeCompressedInt (0); }));
    // A thousand children are announced but no bytes follow, so the count can't be met.
    EXPECT_FALSE (tree ([] (auto& out) { out.writeString ("T"); out.writeCompressedInt (0); out.writeCompressedInt (1000); }));
    // A complete tree followed by one spare byte: binary data must be used up exactly, unlike XML
    // and JSON, where text after the document is ignored.
    EXPECT_FALSE (tree ([] (auto& out) { out.writeString ("T"); out.writeCompressedInt (0); out.writeCompressedInt (0); out.writeByte (0); }));
    // The same tree without the spare byte passes, which shows that the refusals above come from
    // their faults and not from the way the helper builds a tree.
    EXPECT_TRUE (tree ([] (auto& out) { out.writeString ("T"); out.writeCompressedInt (0); out.writeCompressedInt (0); }));
}
