#pragma once

#include "TestHelpers.h"

#include <juce_core/juce_core.h>
#include <dlfcn.h>

namespace testhelpers
{
    /** Under AddressSanitizer, maps a plug-in's module (a VST2 plug-in's file) once more and for
        good before a test hosts it. The leak check runs at exit, after the host has let go of the
        plug-in: what the module's initialisers allocated for the life of the process (Debian's
        VST2 plug-ins keep tables so, in a core library they load themselves) would then have been
        allocated from code no longer mapped, which the check cannot name. Kept mapped, the
        plug-in and what it loads stay attributed to their own files. Elsewhere the host loads and
        unloads the module as it would without this. */
    inline void keepPluginModuleMappedForTheLeakCheck (const juce::File& module)
    {
        if (sanitizer == Sanitizer::address && module.existsAsFile())
            dlopen (module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    }
}
