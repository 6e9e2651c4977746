#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>
#include <unistd.h>

/** Gives a benchmark a temporary HOME for its lifetime: the processors write their settings when
    destroyed, and that must not touch the user's own files. Construct it before JUCE starts. */
struct BenchHome
{
    BenchHome()
    {
        if (const char* home = mkdtemp (folder))
            setenv ("HOME", home, 1);
    }

    ~BenchHome()
    {
        juce::File (folder).deleteRecursively();
    }

    char folder[32] = "/tmp/groovelathe-bench-XXXXXX";
};
