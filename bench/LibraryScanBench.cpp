// How fast the content library files a folder of audio, how long a look-up on the message thread
// waits for the scanner meanwhile, how long the library takes to write and load its files, and
// how fast a content archive installs.
//
//     LibraryScanBench [audio folder]     (default: Debian's hydrogen drum kits)

#include "BenchHome.h"

#include "content/AudioScanner.h"
#include "content/LibraryManager.h"
#include "content/PackInstaller.h"
#include "framework/DataRoot.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
    // Takes a start value read earlier from the same hi-res millisecond counter, so callers
    // wanting seconds divide the result by 1000.
    double msSince (double startMs)   { return juce::Time::getMillisecondCounterHiRes() - startMs; }

    // Filled by scan() and read by print(). Every single wait is kept in lookupMs, because
    // percentiles cannot be worked out from a running total.
    struct ScanFigures
    {
        int files = 0, unreadable = 0, lookups = 0;
        double seconds = 0.0, longestLookupMs = 0.0;
        std::vector<double> lookupMs;
    };

    /** Scans a folder while the message thread keeps looking entries up, as a browser would. */
    ScanFigures scan (LibraryManager& library, const juce::File& folder, const juce::String& probePath)
    {
        ScanFigures figures;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The scanner is fetched after the folder is handed over, and the loop below relies on its
        // thread already running by then. If it were not, the loop would end at once with no
        // look-ups.
        library.addScanFolders (folder);
        auto* scanner = library.getScanner();

        while (scanner->isThreadRunning())
        {
            const auto before = juce::Time::getMillisecondCounterHiRes();
            // The entry found is thrown away, since the time the call takes is what counts.
            library.findEntryByPath (probePath);
            figures.lookupMs.push_back (msSince (before));
            // Runs the message loop for about a millisecond, so posted messages are delivered
            // during the scan and the look-ups are spaced out.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        // The clock is read once the thread has been seen to stop, so the figure can include up to
        // about one turn of the loop.
        figures.seconds = msSince (start) / 1000.0;
        figures.files = scanner->getNumFiled();
        figures.unreadable = scanner->getUnreadableFiles().size();
        figures.lookups = (int) figures.lookupMs.size();

        // On an empty vector max_element returns end(), which must not be dereferenced; the
        // longest wait then stays 0.
        if (! figures.lookupMs.empty())
            figures.longestLookupMs = *std::max_element (figures.lookupMs.begin(), figures.lookupMs.end());

        return figures;
    }

    // The vector is taken by value because sorting must not disturb the caller's order.
    double percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        // With 200 values, p 0.99 gives index 198, the second largest. The clamp matters at p 1.0,
        // where 200 would lie one past the end and becomes 199.
        return values[(size_t) std::min ((double) values.size() - 1.0, p * (double) values.size())];
    }

    void print (const char* label, const ScanFigures& f)
    {
        std::printf ("%-22s %5d files filed, %3d unreadable, %7.3f s, %8.0f files/s; "
                     "%6d look-ups meanwhile: median %.3f ms, p99 %.3f ms, longest %.3f ms\n",
                     label, f.files, f.unreadable, f.seconds, f.seconds > 0.0 ? f.files / f.seconds : 0.0,
                     f.lookups, percentile (f.lookupMs, 0.5), percentile (f.lookupMs, 0.99), f.longestLookupMs);
    }

    // Builds a zip in the temp folder, installs it twice into the user root, then deletes the zip.
    // The rates count unpacked bytes, not the size of the archive.
    void benchInstall()
    {
        // A pack as the service would offer it: 200 presets and 100 clips of 100 kB each.
        const auto archive = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bench-pack.zip");
        juce::ZipFile::Builder builder;
        // A fixed seed gives the clips the same bytes on every run, so runs can be compared.
        juce::Random random (7);
        juce::int64 bytes = 0;

        for (int i = 0; i < 200; ++i)
        {
            juce::String preset ("<?xml version=\"1.0\"?>\n<Preset name=\"Preset " + juce::String (i) + "\">"
                                 + juce::String::repeatedString ("<asset/>", 200) + "</Preset>\n");
            bytes += (juce::int64) preset.getNumBytesAsUTF8();
            // The final true makes the stream copy the text. The builder does not read it until
            // writeToStream, long after this string has gone.
            builder.addEntry (new juce::MemoryInputStream (preset.toRawUTF8(), preset.getNumBytesAsUTF8(), true), 9,
                              "Presets/Groove Lathe/Bench Pack/Preset " + juce::String (i) + ".fx", juce::Time::getCurrentTime());
        }

        for (int i = 0; i < 100; ++i)
        {
            // Random bytes hardly compress, so these clips are added at level 0, which stores them
            // as they are.
            juce::MemoryBlock clip (100000);

            for (size_t b = 0; b < clip.getSize(); ++b)
                clip[b] = (char) random.nextInt (256);

            bytes += (juce::int64) clip.getSize();
            builder.addEntry (new juce::MemoryInputStream (clip, true), 0,
                              "Samples/Downloads/Bench Pack/clip " + juce::String (i) + ".wav", juce::Time::getCurrentTime());
        }

        {
            // FileOutputStream appends to an existing file, so a leftover archive has to go first.
            // The enclosing scope closes the stream before the install opens the zip.
            archive.deleteFile();
            juce::FileOutputStream out (archive);
            builder.writeToStream (out, nullptr);
        }

        const auto target = DataRoot::getUserRoot();

        // Round 0 unpacks first; round 1 meets the files that round 0 has just put there.
        for (int round = 0; round < 2; ++round)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto result = PackInstaller::install (archive, target);
            const auto seconds = msSince (start) / 1000.0;

            // The clips make 10 MB and the presets about 0.33 MB, so the size prints as 10.3 MB. A
            // failed install still prints its time, with the error text in place of ok.
            std::printf ("%-22s 300 entries, %.1f MB unpacked, %7.3f s, %6.1f MB/s (%s)\n",
                         round == 0 ? "install (fresh)" : "install (over itself)",
                         (double) bytes / 1.0e6, seconds, (double) bytes / 1.0e6 / seconds,
                         result.wasOk() ? "ok" : result.getErrorMessage().toRawUTF8());
        }

        archive.deleteFile();
    }
}

int main (int argc, char** argv)
{
    BenchHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::File folder (argc > 1 ? juce::String (argv[1]) : juce::String ("/usr/share/hydrogen/data/drumkits"));

    if (! folder.isDirectory())
    {
        std::fprintf (stderr, "No folder %s (install hydrogen-drumkits or name a folder of audio)\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("Library scan of %s\n", folder.getFullPathName().toRawUTF8());

    // A path expected to match no entry, so the look-ups measure a miss.
    const auto probe = folder.getChildFile ("no such file.wav").getFullPathName();

    {
        LibraryManager library;
        // Waits for the reader first, so loading is kept out of the scan's time.
        library.waitForReader();
        print ("first scan", scan (library, folder, probe));
        // Same manager and folder again, so this pass meets files the first has already dealt
        // with.
        print ("scan again", scan (library, folder, probe));
        std::printf ("%-22s %d samples, %d tracks\n", "library", library.samples.getNumChildren(), library.tracks.getNumChildren());
    }

    {
        // Written by the manager above when it went; loaded again here, then written again.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Held by pointer so that reset() below can time the destructor by itself.
        auto library = std::make_unique<LibraryManager>();
        library->waitForReader();
        std::printf ("%-22s %7.3f s to load %d samples and %d tracks\n", "load at start",
                     msSince (start) / 1000.0, library->samples.getNumChildren(), library->tracks.getNumChildren());

        auto* scanner = library->getScanner();

        // Lets a scanner that is still running finish before the exit is timed. Unlike in scan(),
        // a null scanner is allowed for here.
        while (scanner != nullptr && scanner->isThreadRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        const auto writeStart = juce::Time::getMillisecondCounterHiRes();
        library.reset();
        std::printf ("%-22s %7.3f s to write the library at exit\n", "write at exit", msSince (writeStart) / 1000.0);
    }

    benchInstall();
    return 0;
}
