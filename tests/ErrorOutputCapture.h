#pragma once

// The test process's standard error, caught in a file while the object lives: what the program
// (or a child process that inherits it) writes there can be read back and checked.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace testhelpers
{
    class ErrorOutputCapture
    {
    public:
        ErrorOutputCapture()
        {
            file = juce::File::createTempFile (".stderr");
            std::fflush (stderr);
            saved = dup (STDERR_FILENO);
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

            if (fd >= 0)
            {
                dup2 (fd, STDERR_FILENO);
                close (fd);
            }
        }

        ~ErrorOutputCapture()
        {
            std::fflush (stderr);

            if (saved >= 0)
            {
                dup2 (saved, STDERR_FILENO);
                close (saved);
            }

            file.deleteFile();
        }

        /** Everything written so far. */
        juce::String getText() const
        {
            std::fflush (stderr);
            return file.loadFileAsString();
        }

    private:
        juce::File file;
        int saved = -1;

        JUCE_DECLARE_NON_COPYABLE (ErrorOutputCapture)
    };
}
