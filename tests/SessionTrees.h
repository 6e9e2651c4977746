#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace testhelpers
{
    /** Every plug-in the effect chains of a session (or any part of one) name, in tree order. */
    inline juce::StringArray pluginsNamedIn (const juce::ValueTree& tree)
    {
        juce::StringArray names;

        if (tree["pluginName"].toString().isNotEmpty())
            names.add (tree["pluginName"].toString());

        for (const auto& child : tree)
            names.addArray (pluginsNamedIn (child));

        return names;
    }
}
