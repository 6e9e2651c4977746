// How long a scan of the installed VST2 plug-ins takes in a worker process (the built standalone
// program started as scanner worker, one worker for the whole scan, as the plug-in list window
// scans) against the same scan inside this process. Rounds alternate, so both see a warm disk.
//
//     PluginScanBench [search path] [rounds]     (default: /usr/lib/vst;/usr/lib/lxvst, 2 rounds)

#include "BenchHome.h"

#include "effects/CustomPluginScanner.h"
#include "effects/PluginFileSearch.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
    struct Figures
    {
        double seconds = 0.0;
        int descriptions = 0, failed = 0;
    };

    Figures scanAll (CustomPluginScanner& scanner, juce::AudioPluginFormat& format, const juce::StringArray& files)
    {
        Figures figures;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (const auto& file : files)
        {
            juce::OwnedArray<juce::PluginDescription> found;

            if (! scanner.findPluginTypesFor (format, found, file))
                ++figures.failed;

            figures.descriptions += found.size();
        }

        scanner.scanFinished();
        figures.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        return figures;
    }

    void print (const char* where, int round, const Figures& f, int files)
    {
        std::printf ("%-15s round %d: %7.2f s for %d files (%.1f ms a file), %d descriptions, %d failed\n",
                     where, round, f.seconds, files, 1000.0 * f.seconds / juce::jmax (1, files), f.descriptions, f.failed);
    }
}

int main (int argc, char** argv)
{
    BenchHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::FileSearchPath path (argc > 1 ? juce::String (argv[1]) : juce::String ("/usr/lib/vst;/usr/lib/lxvst"));
    const int rounds = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 2;

    // The folders are walked as the plug-in list window walks them.
    juce::VSTPluginFormat format;
    const auto walkStart = juce::Time::getMillisecondCounterHiRes();
    const auto files = PluginFileSearch (format).search (path);
    const auto walkMs = juce::Time::getMillisecondCounterHiRes() - walkStart;

    if (files.isEmpty())
    {
        std::printf ("no VST2 plug-ins under %s (Debian packages lsp-plugins-vst, dragonfly-reverb-vst)\n",
                     path.toString().toRawUTF8());
        return 0;
    }

    CustomPluginScanner inProcess, outOfProcess;
    outOfProcess.setWorkerProgram (juce::File (GL_STANDALONE_PATH));

    std::printf ("VST2 scan of %d files under %s (found in %.1f ms); worker: %s\n", files.size(), path.toString().toRawUTF8(),
                 walkMs, GL_STANDALONE_PATH);

    for (int round = 1; round <= rounds; ++round)
    {
        print ("out of process", round, scanAll (outOfProcess, format, files), files.size());
        print ("in process", round, scanAll (inProcess, format, files), files.size());
    }

    return 0;
}
