#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/**
    Reads documents that came from outside (preset files, replies of the web service, settings,
    library and session files, a host's state) only when their nesting stays within a bound.

    The framework's readers (juce::XmlDocument, juce::JSON::parse, juce::ValueTree::readFromStream)
    and what is built from them (juce::ValueTree::fromXml, every tree's and element's destructor)
    descend one call per level, so a document nested some thousands of levels deep runs the
    reading thread out of stack and ends the process. The checks here walk a document without
    recursion, in one pass, and answer before anything is parsed.

    Each check follows the reader's own path through the text: where that path could part from
    the scan's (a malformed tag, name or entity; a number or escape the reader takes otherwise),
    the document is refused rather than guessed at. So a "yes" holds for the reader, and the
    documents refused beyond deep ones are only such as no writer of this program makes.
*/
class NestingGuard
{
public:
    /** The deepest nesting read: elements in XML, objects and arrays in JSON, trees and the
        arrays in their values in the binary form. The program's own deepest documents (a session
        whose players hold chains of native effects, with modulators) are 11 levels deep; the
        framework's readers overflow a thread's stack of 1 MB (a Windows thread's, and many a
        host's) from some 3,200 levels on, one of 8 MB from 26,000 (bench/NestingDepthBench). */
    static constexpr int maxDepth = 256;

    /** Whether juce::parseXML, given this text, descends no more than maxLevels elements deep.
        Also false for a document type declaration (the reader expands its entities recursively,
        without end for one that names itself), for an entity other than the five predefined ones
        and character references, for a processing instruction inside the document element (the
        reader can loop for ever on one followed by text) and for a malformed tag. */
    static bool isShallowXml (const juce::String& text, int maxLevels = maxDepth);

    /** Whether juce::JSON::parse, given this text, descends no more than maxLevels objects and
        arrays deep; false also for a text that does not follow its grammar. Empty text (or white
        space), which that reader takes as nothing, is shallow. */
    static bool isShallowJson (const juce::String& text, int maxLevels = maxDepth);

    /** Whether the data holds exactly one value tree in the framework's binary form, nested no
        more than maxLevels deep, with every count and size inside the data (so the reader
        allocates nothing a damaged count asks for) and every value of the size its kind has (so
        the reader's path through the data is the one checked here). */
    static bool isWellFormedTreeData (const void* data, size_t size, int maxLevels = maxDepth);

    /** juce::parseXML of the text; nullptr when isShallowXml refuses it. */
    static std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text);

    /** The file's text, read as juce::File::loadFileAsString reads it, through parseXml; nullptr
        when it cannot be read or is refused. */
    static std::unique_ptr<juce::XmlElement> parseXml (const juce::File& file);

    /** juce::JSON::parse of the text; a failure, with result untouched, when isShallowJson
        refuses it. */
    static juce::Result parseJson (const juce::String& text, juce::var& result);

    /** juce::ValueTree::readFromData of the data; an invalid tree when isWellFormedTreeData
        refuses it. */
    static juce::ValueTree readTreeData (const void* data, size_t size);
};
