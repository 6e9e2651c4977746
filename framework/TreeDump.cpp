#include "framework/TreeDump.h"

namespace
{
    void appendLine (const juce::File& file, const juce::String& line)
    {
        juce::FileOutputStream out (file);

        if (out.openedOk())
            out.writeText (line + "\r\n", false, false, nullptr);
    }
}

void dumpValueTree (const juce::ValueTree& tree, const juce::File& file, int depth)
{
    if (! tree.isValid())
        return;

    const auto indent = juce::String::repeatedString ("  ", juce::jmax (0, depth));
    const auto type = tree.getType().toString();

    appendLine (file, indent + "<" + type + ">");

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);

        appendLine (file, indent + "  " + name.toString() + " [isObject: " + (value.isObject() ? "1" : "0")
                            + "] = " + value.toString());
    }

    for (const auto& child : tree)
        dumpValueTree (child, file, depth + 1);

    appendLine (file, indent + "</" + type + ">");
}

juce::File TreeDump::getPresetDumpFile()
{
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("vt_debug_recursive.txt");
}
