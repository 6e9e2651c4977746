#pragma once

// A stand-in for the desktop's web browser: a script named as the program's launcher
// (SystemBrowser::opener), put first on PATH while the object lives, that appends every
// address it is given to a file. Tests read the addresses back instead of a browser opening.
// As a desktop with nothing to show a web page it records the address too, then complains on its
// error output and fails as xdg-open does there; as a desktop without any opener PATH holds only
// an empty folder.

#include <juce_core/juce_core.h>

#include "TestHelpers.h"
#include "framework/SystemBrowser.h"

#include <cstdlib>

namespace testhelpers
{
    class BrowserStandIn
    {
    public:
        enum class Desktop { opensPages, cannotShowPages, hasNoOpener };

        /** What the opener says on its error output on a desktop that cannot show pages. */
        static constexpr const char* complaint = "xdg-open: no method available for opening the address";

        explicit BrowserStandIn (Desktop desktop = Desktop::opensPages)
        {
            folder = juce::File::createTempFile ("browser-stand-in");
            folder.createDirectory();
            record = folder.getChildFile ("opened.txt");
            oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");

            if (desktop == Desktop::hasNoOpener)
            {
                setenv ("PATH", folder.getChildFile ("empty").getFullPathName().toRawUTF8(), 1);
                return;
            }

            juce::String text ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n");

            if (desktop == Desktop::cannotShowPages)
                text << "echo '" << complaint << "' >&2\nexit 3\n";

            auto script = folder.getChildFile (SystemBrowser::opener);
            script.replaceWithText (text, false, false, "\n");   // a shell script: no carriage returns
            script.setExecutePermission (true);

            setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        }

        ~BrowserStandIn()
        {
            setenv ("PATH", oldPath.toRawUTF8(), 1);
            folder.deleteRecursively();
        }

        /** Every address opened so far, in order. */
        juce::StringArray getOpened() const
        {
            juce::StringArray lines;
            lines.addLines (record.loadFileAsString());
            lines.removeEmptyStrings();
            return lines;
        }

        /** Waits (running the message loop) until at least n addresses were opened. */
        bool waitForOpened (int n, int timeoutMs = 10000) const
        {
            return pumpUntil ([&] { return getOpened().size() >= n; }, timeoutMs);
        }

    private:
        juce::File folder, record;
        juce::String oldPath;
    };
}
