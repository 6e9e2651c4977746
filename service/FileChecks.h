#pragma once

#include <map>
#include <string>

/** What an uploaded or imported file is, judged by its bytes and never by its name. */
class FileChecks
{
public:
    enum class Audio { none, wav, aiff, flac, ogg, mp3 };
    enum class Image { none, png, jpeg };

    static Audio audioKind (const std::string& bytes);
    /** The same for a file on disk, reading only what the judgement needs. */
    static Audio audioKindOfFile (const std::string& path);
    static Image imageKind (const std::string& bytes);

    /** The extension (with its dot) and content type a kind is served with. */
    static const char* extensionOf (Audio);
    static const char* extensionOf (Image);
    static const char* contentTypeOf (Audio);
    static const char* contentTypeOf (Image);

    /** What checkPresetDocument() found. */
    struct PresetCheck
    {
        std::string problem;                                // "" for a preset document
        int status = 0;                                     // 400: not well-formed XML or nested too
                                                            // deep; 415: no preset document
        std::map<std::string, std::string> attributes;      // the root element's
    };

    /** A preset document: well-formed UTF-8 XML whose root element is "Preset" with at least one
        child element, without a document type declaration (no entities to expand), its elements
        nested at most maxPresetDepth deep. */
    static PresetCheck checkPresetDocument (const std::string& text);

    /** How deep a preset's elements may nest: far beyond the product's own presets, and shallow
        enough for a reader that recurses through them. */
    static constexpr int maxPresetDepth = 64;

    /** A zip archive: a local file header first, or the end record of an empty archive. */
    static bool isZipArchive (const std::string& bytes);

    /** Plain text: valid UTF-8 without NUL bytes. */
    static bool isPlainText (const std::string& bytes);

    /** A display name made safe as one element of a web address: letters, digits, "-" and "."
        stay, blanks become "_", everything else goes; never empty, never "." or "..". */
    static std::string addressName (const std::string& name, const std::string& fallback);
};
