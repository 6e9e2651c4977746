// How fast the browser's local search answers over a large library (10,000 presets of one
// processor, 5,000 clips of the sample player), and how long the message thread stalls while
// searches and a pack download run against the real web service (seeded with the test catalogue).
//
//     BrowserSearchBench [presets] [clips]        (defaults: 10000 5000)
//
// Goals: a local search answers in under 50 ms; the message thread never stalls over 16 ms.

#include "BenchHome.h"

#include "../tests/ContentService.h"
#include "../tests/TestProcessor.h"
#include "browser/SearchLayout.h"
#include "content/LibraryManager.h"
#include "content/PackDownloader.h"
#include "framework/MySharedData.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <vector>

namespace
{
    double now()   { return juce::Time::getMillisecondCounterHiRes(); }

    void pump (int ms)   { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    void fillLibrary (LibraryManager& library, TestProcessor& p, int count, bool clips)
    {
        static const char* words[] { "kick", "snare", "hat", "tom", "ride", "crash", "clap", "perc" };
        auto tree = library.getPresetsTree (p.getName());
        const juce::ScopedLock sl (library.getLibraryLock());

        for (int i = 0; i < count; ++i)
        {
            juce::ValueTree entry (clips ? "Sample" : "preset");
            const auto name = juce::String (words[i % 8]) + " " + juce::String (i);
            entry.setProperty ("name", name, nullptr);

            if (clips)
                entry.setProperty ("title", name, nullptr);

            entry.setProperty ("pack", "Pack " + juce::String (i % 50), nullptr);
            entry.setProperty ("tags", juce::String (words[(i / 8) % 8]) + ",bench", nullptr);
            entry.setProperty ("id", 100000 + i, nullptr);
            tree.appendChild (entry, nullptr);
        }

        const juce::ScopedLock stateLock (p.stateLock);
        p.presets = tree;
    }

    /** Runs one local search for the text and returns how long it took to answer. */
    double timeSearch (SearchLayout& layout, const juce::String& text)
    {
        layout.getClient()->query.text = text;
        const auto start = now();
        layout.runSearch (true);

        while (layout.isSearching())
            pump (1);

        return now() - start;
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    /** The longest gap between the callbacks of a timer on the message thread, the last one
        counting up to the moment the probe stops (a thread that never ticks stalled throughout). */
    struct StallProbe : juce::Timer
    {
        void start()
        {
            last = now();
            startTimer (intervalMs);
        }

        void stop()
        {
            stopTimer();
            longestGap = std::max (longestGap, now() - last);
        }

        void timerCallback() override
        {
            const auto t = now();

            if (t - last > longestGap)
            {
                longestGap = t - last;
                longestGapEnd = t;
            }

            last = t;
            ++ticks;
        }

        double last = 0.0, longestGap = 0.0, longestGapEnd = 0.0;
        int ticks = 0;
        static constexpr int intervalMs = 4;
    };

    /** A second view that does not go through JUCE's timer list: a thread posts one message at a
        time and waits for it to arrive before posting the next (so the probe never floods the
        queue it measures), and keeps the longest time a message waited. */
    struct PostProbe : juce::Thread
    {
        PostProbe() : juce::Thread ("stall probe") {}
        ~PostProbe() override   { stopThread (2000); }

        void run() override
        {
            while (! threadShouldExit())
            {
                const auto posted = now();
                auto arrived = std::make_shared<juce::WaitableEvent>();

                juce::MessageManager::callAsync ([arrived] { arrived->signal(); });

                while (! arrived->wait (50))
                    if (threadShouldExit())
                        return;

                longestWait = std::max (longestWait.load(), now() - posted);
                ++messages;
                wait (StallProbe::intervalMs);
            }
        }

        std::atomic<double> longestWait { 0.0 };
        std::atomic<int> messages { 0 };
    };

    int itemCount (const juce::ValueTree& results)
    {
        const juce::ScopedLock sl (resultsLock);
        return results.getChildWithName ("packs").getChildWithProperty ("name", "All").getChildWithName ("presets").getNumChildren();
    }
}

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0); // figures show as they come, even when cut short
    BenchHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    const int presetCount = argc > 1 ? juce::String (argv[1]).getIntValue() : 10000;
    const int clipCount = argc > 2 ? juce::String (argv[2]).getIntValue() : 5000;

    testhelpers::ContentService service;

    if (! service.isRunning())
    {
        std::printf ("the web service did not start:\n%s\n", service.getLog().toRawUTF8());
        return 1;
    }

    API_Adaptor::setBaseAddress (service.getBaseAddress());

    auto shared = MySharedData::getInstance();
    auto* library = shared->getLibraryManager();
    library->waitForReader();

    TestProcessor presets (testhelpers::ContentService::TestCatalogue::product), sampler ("Sample Player");
    fillLibrary (*library, presets, presetCount, false);
    fillLibrary (*library, sampler, clipCount, true);

    std::printf ("BrowserSearchBench: local search over %d presets and %d clips (goal: answer under 50 ms)\n",
                 presetCount, clipCount);
    std::printf ("%-14s %-8s %8s %10s %10s\n", "library", "text", "found", "median ms", "max ms");

    for (auto* p : { &presets, &sampler })
    {
        SearchLayout layout (p);
        layout.getClient()->query.searchOnline = false;
        pump (300); // the folder scan asked for by the first search settles

        for (auto* text : { "", "kick", "bench", "zzz" })
        {
            std::vector<double> times;
            int found = 0;

            for (int run = 0; run < 7; ++run)
            {
                times.push_back (timeSearch (layout, text));
                found = itemCount (layout.results);
            }

            std::printf ("%-14s %-8s %8d %10.2f %10.2f\n", p == &presets ? "presets" : "clips",
                         *text == 0 ? "(all)" : text, found, median (times), *std::max_element (times.begin(), times.end()));
        }
    }

    // The message thread while searches (local and online) and a pack download run.
    {
        SearchLayout layout (&presets);
        pump (300);

        StallProbe probe;
        PostProbe poster;
        const auto start = now();
        probe.start();
        poster.startThread();

        library->downloadPresetPack (testhelpers::ContentService::TestCatalogue::product,
                                     testhelpers::ContentService::TestCatalogue::freePresetPackId);
        int searches = 0;
        static const char* texts[] { "kick", "", "lathe", "snare", "bench" };

        while (now() - start < 4000.0 || library->getPackDownloader().isThreadRunning())
        {
            layout.getClient()->query.text = texts[searches % 5];
            layout.runSearch (true);
            ++searches;
            pump (150);

            if (now() - start > 30000.0)
                break;
        }

        while (layout.isSearching() || layout.isParsing())
            pump (5);

        probe.stop();
        poster.stopThread (2000);

        std::printf ("\nmessage thread during %d searches (local and online) and a pack download (%.1f s):\n",
                     searches, (now() - start) / 1000.0);
        std::printf ("  longest gap between callbacks of a %d ms timer: %.2f ms, ending %.3f s into the run (%d ticks; goal: no stall over 16 ms)\n",
                     StallProbe::intervalMs, probe.longestGap, (probe.longestGapEnd - start) / 1000.0, probe.ticks);
        std::printf ("  longest wait of a posted message: %.2f ms (%d messages)\n",
                     poster.longestWait.load(), poster.messages.load());
    }

    API_Adaptor::setBaseAddress ({});
    return 0;
}
