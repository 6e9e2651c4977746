#include "framework/TreeDump.h"

namespace
{
    void dumpInto (juce::FileOutputStream& out, const juce::ValueTree& tree, int depth)
    {
        const auto indent = juce::String::repeatedString ("  ", juce::jmax (0, depth));
        const auto type = tree.getType().toString();

        auto appendLine = [&out] (const juce::String& line)
        {
            out.writeText (line + "\r\n", false, false, nullptr);
        };

        appendLine (indent + "<" + type + ">");

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            const auto& value = tree.getProperty (name);

            appendLine (indent + "  " + name.toString() + " [isObject: " + (value.isObject() ? "1" : "0")
                          + "] = " + value.toString());
        }

        for (const auto& child : tree)
            dumpInto (out, child, depth + 1);

        appendLine (indent + "</" + type + ">");
    }
}

void dumpValueTree (const juce::ValueTree& tree, const juce::File& file, int depth)
{
    if (! tree.isValid())
        return;

    // Unbuffered: each line reaches the file as soon as it is made, so a dump cut short shows how
    // far it got. The file stays open meanwhile; opened and closed per line, the dump of the
    // product's session took 60 ms of every save.
    juce::FileOutputStream out (file, 0); // appends

    if (out.openedOk())
        dumpInto (out, tree, depth);
}

juce::File TreeDump::getPresetDumpFile()
{
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("vt_debug_recursive.txt");
}
