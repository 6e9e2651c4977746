#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Finds the files of one plug-in format in a set of folders, for a scan.

    The formats' own search follows every link as a new folder: a folder that links to itself is
    walked down to the system's link limit (its plug-ins found dozens of times), and one with two
    such links practically for ever. Here each real folder is walked once, whatever links lead to
    it, and a plug-in reached through several links is found once, through its first path (real
    entries of a folder are taken before its links). Folders that are plug-in bundles are not
    walked into: the module inside a ".vst3" bundle is no VST2 file. The walk asks shouldStop
    between two entries, so a scan can be stopped in the middle of a large tree.
*/
class PluginFileSearch
{
public:
    explicit PluginFileSearch (juce::AudioPluginFormat& formatToFind);
    virtual ~PluginFileSearch() = default;

    /** The plug-in files (or bundles) of the format in or below the given places, in walk order.
        A place that is itself a plug-in of the format is taken as it is. */
    juce::StringArray search (const juce::FileSearchPath& places);

    /** Whether the last search ended because shouldStop said so. */
    bool wasStopped() const noexcept                { return stopped; }

    /** Asked between two entries of a folder; true ends the search with what it found so far. */
    virtual bool shouldStop()                       { return false; }

    /** Told of each folder as its walk begins. */
    virtual void folderStarted (const juce::File&)  {}

    /** Folders that hold a plug-in of some format as a whole, never walked into by another one. */
    static bool isPluginBundle (const juce::File& folder);

private:
    juce::AudioPluginFormat& format;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (PluginFileSearch)
};
