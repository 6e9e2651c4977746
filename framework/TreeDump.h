#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/** Appends a readable dump of a tree and all its descendants to a text file (UTF-8, no byte-order
    mark, every line ended by CR LF). A tree at depth d is indented by two blanks per level:

        <type>
          property [isObject: 0|1] = value as text
          ...the children at depth d + 1...
        </type>

    The file stays open for the whole dump and each line is written through as soon as it is
    made, so a dump cut short still shows how far it got. A file that cannot be opened gets
    nothing and nothing is reported: the dump is an aid, never in the way of the work that asked
    for it. */
void dumpValueTree (const juce::ValueTree& tree, const juce::File& file, int depth);

/** The diagnostics files left on the user's desktop. */
namespace TreeDump
{
    /** "vt_debug_recursive.txt": the dump of the preset tree that was saved last. */
    juce::File getPresetDumpFile();
}
