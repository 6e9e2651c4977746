#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace testhelpers
{
    /** One entry of a test archive: its stored path, exactly as written, and its bytes. */
    struct ZipItem
    {
        ZipItem (const juce::String& p, const juce::String& text) : path (p), data (text.toRawUTF8(), text.getNumBytesAsUTF8()) {}
        ZipItem (const juce::String& p, const juce::MemoryBlock& bytes) : path (p), data (bytes) {}

        juce::String path;
        juce::MemoryBlock data;
    };

    /** Writes a ".zip" holding the given entries, with paths that a careful writer would never
        produce left as they are. */
    inline bool writeZip (const juce::File& zip, const std::vector<ZipItem>& entries, int compressionLevel = 9)
    {
        juce::ZipFile::Builder builder;

        for (const auto& item : entries)
            builder.addEntry (new juce::MemoryInputStream (item.data, true), compressionLevel, item.path,
                              juce::Time::getCurrentTime());

        zip.getParentDirectory().createDirectory();
        zip.deleteFile();
        juce::FileOutputStream out (zip);

        if (! out.openedOk())
            return false;

        double progress = 0.0;
        return builder.writeToStream (out, &progress) && out.getStatus().wasOk();
    }

    inline juce::MemoryBlock zipBytes (const std::vector<ZipItem>& entries)
    {
        auto temp = juce::File::createTempFile (".zip");
        writeZip (temp, entries);
        juce::MemoryBlock block;
        temp.loadFileAsData (block);
        temp.deleteFile();
        return block;
    }
}
