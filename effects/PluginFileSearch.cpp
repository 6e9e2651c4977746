#include "effects/PluginFileSearch.h"

#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{
    /** What a path finally names (links followed): its device and inode. */
    using Identity = std::pair<juce::uint64, juce::uint64>;

    bool identify (const juce::File& file, Identity& identity)
    {
        struct stat info {};

        if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return false;

        identity = { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino };
        return true;
    }

    /** A plug-in has a name before its extension: a hidden folder such as the user's ".vst3"
        holds plug-ins and is none itself. */
    bool isNamedLikeAPlugin (const juce::File& file)
    {
        const auto name = file.getFileName();
        return name.lastIndexOfChar ('.') > 0;
    }
}

PluginFileSearch::PluginFileSearch (juce::AudioPluginFormat& formatToFind)
    : format (formatToFind)
{
}

bool PluginFileSearch::isPluginBundle (const juce::File& folder)
{
    return isNamedLikeAPlugin (folder) && folder.hasFileExtension (".vst3;.lv2");
}

juce::StringArray PluginFileSearch::search (const juce::FileSearchPath& places)
{
    stopped = false;

    juce::StringArray found;
    std::set<Identity> walkedFolders, foundFiles;
    std::vector<juce::File> pending;     // folders still to walk, the next one last

    // A plug-in is taken once, under the first path that reaches it; anything else that is a
    // folder (and no bundle) is walked.
    const auto take = [&] (const juce::File& entry)
    {
        Identity identity;

        if (! identify (entry, identity))
            return false;

        if (isNamedLikeAPlugin (entry) && format.fileMightContainThisPluginType (entry.getFullPathName()))
        {
            if (foundFiles.insert (identity).second)
                found.add (entry.getFullPathName());

            return false;
        }

        return entry.isDirectory() && ! isPluginBundle (entry);
    };

    for (int i = places.getNumPaths(); --i >= 0;)
        if (take (places[i]))
            pending.push_back (places[i]);

    // The places were pushed last to first, so they are walked in order.
    while (! pending.empty() && ! stopped)
    {
        const auto folder = pending.back();
        pending.pop_back();

        Identity identity;

        if (! identify (folder, identity) || ! walkedFolders.insert (identity).second)
            continue;

        folderStarted (folder);

        juce::Array<juce::File> entries, links;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            if ((stopped = shouldStop()))
                break;

            (entry.getFile().isSymbolicLink() ? links : entries).add (entry.getFile());
        }

        entries.sort();
        links.sort();
        entries.addArray (links);

        std::vector<juce::File> subfolders;

        for (const auto& entry : entries)
        {
            if ((stopped = shouldStop()))
                break;

            if (take (entry))
                subfolders.push_back (entry);
        }

        // Depth first, in the folder's order: its subfolders go on the stack last to first.
        pending.insert (pending.end(), subfolders.rbegin(), subfolders.rend());
    }

    return found;
}
