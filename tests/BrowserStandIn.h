#pragma once

// A stand-in for the desktop's web browser: a script named as the program's launcher
// (SystemBrowser::opener), put first on PATH while the object lives, that appends every
// address it is given to a file. Tests read the addresses back instead of a browser opening.

#include <juce_core/juce_core.h>

#include "TestHelpers.h"
#include "framework/SystemBrowser.h"

#include <cstdlib>

namespace testhelpers
{
    class BrowserStandIn
    {
    public:
        BrowserStandIn()
        {
            folder = juce::File::createTempFile ("browser-stand-in");
            folder.createDirectory();
            record = folder.getChildFile ("opened.txt");

            auto script = folder.getChildFile (SystemBrowser::opener);
            script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n",
                                   false, false, "\n");   // a shell script: no carriage returns
            script.setExecutePermission (true);

            oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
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
