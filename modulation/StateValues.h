#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <limits>

/** Reading modulator settings from stored trees that may be old, hand-edited or damaged: a
    missing key, a key of the wrong type, text that is no number or a value that is not finite
    gives the fallback, never a made-up 0. */
namespace StateValues
{
    inline bool toNumber (const juce::var& v, double& result)
    {
        if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        {
            result = (double) v;
            return std::isfinite (result);
        }

        if (v.isString())
        {
            const auto text = v.toString().trim();

            if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
                return false;

            result = text.getDoubleValue();
            return std::isfinite (result);
        }

        return false;
    }

    inline float readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
    {
        double d = 0.0;
        return tree.isValid() && tree.hasProperty (key) && toNumber (tree[key], d) ? (float) d : fallback;
    }

    inline int readInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
    {
        double d = 0.0;

        if (tree.isValid() && tree.hasProperty (key) && toNumber (tree[key], d)
             && d >= (double) std::numeric_limits<int>::min() && d <= (double) std::numeric_limits<int>::max())
            return (int) d;

        return fallback;
    }

    inline bool readBool (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
    {
        if (! tree.isValid() || ! tree.hasProperty (key))
            return fallback;

        const auto& v = tree[key];

        if (v.isBool())
            return (bool) v;

        const auto text = v.toString().trim();

        if (text.equalsIgnoreCase ("true"))  return true;
        if (text.equalsIgnoreCase ("false")) return false;

        double d = 0.0;
        return toNumber (v, d) ? d != 0.0 : fallback;
    }
}
