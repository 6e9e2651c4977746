#pragma once

#include <juce_core/juce_core.h>
#include <cstring>
#include <string>

// Documents nested as deep as a test asks, to feed the readers of outside input.
namespace testhelpers
{
    /** The piece that many times. (A juce::String measures itself at every append: a long one
        built by appending would take quadratic time.) */
    inline juce::String repeated (const char* piece, int times)
    {
        std::string s;
        s.reserve (std::strlen (piece) * (size_t) times);

        for (int i = 0; i < times; ++i)
            s += piece;

        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    /** A value tree of that many levels in the framework's binary form, each a tree "n" with
        the next as its only child. Written level by level: the framework's own writer would run
        out of stack on a deep one as its reader does. */
    inline void writeNestedTrees (juce::OutputStream& out, int levels)
    {
        for (int i = 0; i < levels; ++i)
        {
            out.writeString ("n");
            out.writeCompressedInt (0);
            out.writeCompressedInt (i + 1 < levels ? 1 : 0);
        }
    }

    inline juce::MemoryBlock nestedTreeData (int levels)
    {
        juce::MemoryOutputStream out;
        writeNestedTrees (out, levels);
        return out.getMemoryBlock();
    }
}
