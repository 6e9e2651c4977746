#pragma once

#include <juce_core/juce_core.h>

/** Installs a downloaded content archive (".zip") into a folder, all or nothing.

    Every entry is checked first: an absolute path, a ".." component, a symbolic link or a path
    that would otherwise leave the folder refuses the whole archive, as does an archive that is
    not readable (a truncated download has lost its directory) or whose content does not fit on
    the volume. The archive is then unpacked into a hidden staging folder inside the target, each
    entry checked against its declared size, and only when every entry came out whole are the
    files moved into place. A refused or damaged archive therefore changes nothing that was
    installed before.
*/
namespace PackInstaller
{
    /** Prefix of the staging folders; one left behind by a crash is removed by the next install. */
    extern const char* const stagingPrefix;

    juce::Result install (const juce::File& archive, const juce::File& targetFolder);
}
