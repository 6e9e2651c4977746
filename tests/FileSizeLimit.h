#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <sys/resource.h>

namespace testhelpers
{
    /** A full disk, as far as this process goes: no file it writes may grow past a size while the
        limit lives (RLIMIT_FSIZE). A write across the limit is cut short, the next one fails with
        "File too large"; the signal such a write raises (SIGXFSZ) is ignored meanwhile. */
    class FileSizeLimit
    {
    public:
        explicit FileSizeLimit (juce::int64 bytes)
        {
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            getrlimit (RLIMIT_FSIZE, &previous);
            auto limited = previous;
            limited.rlim_cur = (rlim_t) bytes;
            applied = setrlimit (RLIMIT_FSIZE, &limited) == 0;
        }

        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

        bool isApplied() const noexcept     { return applied; }

    private:
        rlimit previous {};
        void (*previousHandler) (int) = nullptr;
        bool applied = false;

        JUCE_DECLARE_NON_COPYABLE (FileSizeLimit)
    };

    /** The files beside a file whose names start with its own (its temporary files, notes). */
    inline juce::StringArray filesBeside (const juce::File& file)
    {
        juce::StringArray names;

        for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + "*"))
            if (f != file)
                names.add (f.getFileName());

        names.sort (false);
        return names;
    }
}
