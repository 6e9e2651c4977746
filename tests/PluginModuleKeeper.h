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
        unloads the module as it would without this.

        A suite whose plug-ins share one core library (lsp-plugins: "lsp-plugins-vst2-<version>.so"
        next to them) has each plug-in open the core and close it again with its last instance,
        before the check: the core is kept mapped too, so its tables stay reachable from it. */
    inline void keepPluginModuleMappedForTheLeakCheck (const juce::File& module)
    {
        if (sanitizer != Sanitizer::address || ! module.existsAsFile())
            return;

        const auto folder = module.getParentDirectory();
        juce::Array<juce::File> keep { module };
        keep.addArray (folder.findChildFiles (juce::File::findFiles, false, folder.getFileName() + "-vst2-*.so"));

        for (const auto& file : keep)
            dlopen (file.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    }
}
