// How fast the browser's local search answers over a large library (10,000 presets of one
// processor, 5,000 clips of the sample player), and how long the message thread stalls while
// searches and a pack download run against the real web service (seeded with the test catalogue).
//
//     BrowserSearchBench [presets] [clips]        (defaults: 10000 5000)
//
// Goals: a local search answers in under 50 ms; the message thread never stalls over 16 ms.
// "(opened)" is the search a browser runs as it opens (for the presets, the process's first, on a
// heap that has held no results yet); each other row is seven searches for one text in a row,
// with the page faults of all seven. "median ms" and "max ms" run until a search has filed every
// match; "first ms" until its first matches are filed, which the result columns show as they come.
//
// A late timer callback or a late posted message is the message thread running something long,
// or the message thread waiting for a processor on a loaded machine, or it (or JUCE's timer thread)
// asleep or blocked. Both probes read the message thread's scheduler figures (/proc schedstat), so
// each delay is split: "busy" is its CPU time meanwhile (other messages running), "queued" the time
// it was ready but given no processor, and the rest it was asleep (no message yet: the timer
// thread or the poster late) or blocked in the kernel (a lock, a page fault).

#include "BenchHome.h"

#include "../tests/ContentService.h"
#include "../tests/TestProcessor.h"
#include "browser/SearchLayout.h"
#include "content/LibraryManager.h"
#include "content/PackDownloader.h"
#include "framework/MySharedData.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <vector>

namespace
{
    double now()   { return juce::Time::getMillisecondCounterHiRes(); }

    void pump (int ms)   { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** A thread's time on a processor and waiting for one, from the scheduler (ms). */
    struct SchedTimes
    {
        double cpu = 0.0, queued = 0.0;

        /** Reads a /proc/.../schedstat file without allocating; zeros when it cannot. */
        static SchedTimes read (const char* path)
        {
            SchedTimes t;
            char text[96] {};
            const int fd = ::open (path, O_RDONLY);

            if (fd < 0)
                return t;

            const auto n = ::read (fd, text, sizeof (text) - 1);
            ::close (fd);
            unsigned long long cpuNs = 0, queuedNs = 0;

            if (n > 0 && std::sscanf (text, "%llu %llu", &cpuNs, &queuedNs) == 2)
                t = { (double) cpuNs / 1.0e6, (double) queuedNs / 1.0e6 };

            return t;
        }

        static SchedTimes ofThisThread()   { return read ("/proc/thread-self/schedstat"); }

        SchedTimes operator- (const SchedTimes& o) const   { return { cpu - o.cpu, queued - o.queued }; }
    };

    /** One delay and how the message thread spent it. */
    struct Delay
    {
        double wall = 0.0, at = 0.0;
        SchedTimes spent;

        void keepLonger (double w, SchedTimes s, double t)   { if (w > wall) *this = { w, t, s }; }
        void keepBusier (double w, SchedTimes s, double t)   { if (s.cpu > spent.cpu) *this = { w, t, s }; }

        juce::String describe() const
        {
            return juce::String (wall, 2) + " ms (busy " + juce::String (spent.cpu, 2) + ", queued "
                   + juce::String (spent.queued, 2) + ", asleep or blocked "
                   + juce::String (juce::jmax (0.0, wall - spent.cpu - spent.queued), 2) + ")";
        }
    };

    void fillLibrary (LibraryManager& library, TestProcessor& p, int count, bool clips)
    {
        static const char* words[] { "Kick", "Snare", "Hat", "Tom", "Ride", "Crash", "Clap", "Perc" };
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

    /** The process's minor page faults so far: memory the heap takes from the system (or takes
        back after handing it back) is faulted in page by page, which costs far more on some
        virtual machines than the search's own work. */
    long pageFaults()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }

    int itemCount (const juce::ValueTree& results)
    {
        const juce::ScopedLock sl (resultsLock);
        return results.getChildWithName ("packs").getChildWithProperty ("name", "All").getChildWithName ("presets").getNumChildren();
    }

    /** One search's times: until its first results are filed (what the columns show first, as
        they come) and until it has filed them all. */
    struct SearchTimes
    {
        double first = 0.0, all = 0.0;
    };

    /** Waits for the layout's running search, as the message thread would, and times it from start. */
    SearchTimes waitForSearch (SearchLayout& layout, double start)
    {
        SearchTimes t;

        while (layout.isSearching())
        {
            if (t.first == 0.0 && itemCount (layout.results) > 0)
                t.first = now() - start;

            pump (1);
        }

        t.all = now() - start;

        if (t.first == 0.0)
            t.first = t.all;

        return t;
    }

    /** Runs one local search for the text and times it; adds the page faults meanwhile to faults. */
    SearchTimes timeSearch (SearchLayout& layout, const juce::String& text, long& faults)
    {
        layout.getClient()->query.text = text;
        const auto before = pageFaults();
        const auto start = now();
        layout.runSearch (true);
        const auto took = waitForSearch (layout, start);
        faults += pageFaults() - before;
        return took;
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    /** The gaps between the callbacks of a timer on the message thread, the last one counting up
        to the moment the probe stops (a thread that never ticks stalled throughout). Each gap's
        busy part is the message thread's CPU time between the two callbacks. */
    struct StallProbe : juce::Timer
    {
        void start()
        {
            last = now();
            lastTimes = SchedTimes::ofThisThread();
            startTimer (intervalMs);
        }

        void stop()
        {
            stopTimer();
            note (now(), SchedTimes::ofThisThread());
        }

        void timerCallback() override
        {
            note (now(), SchedTimes::ofThisThread());
            ++ticks;
        }

        void note (double t, SchedTimes times)
        {
            longestGap.keepLonger (t - last, times - lastTimes, t);
            busiestGap.keepBusier (t - last, times - lastTimes, t);
            last = t;
            lastTimes = times;
        }

        double last = 0.0;
        SchedTimes lastTimes;
        Delay longestGap, busiestGap;
        int ticks = 0;
        static constexpr int intervalMs = 4;
    };

    /** A second view that does not go through JUCE's timer list: a thread (asked for a higher
        priority) posts one message at a time and waits for it to arrive before posting the next
        (so the probe never floods the queue it measures). Each wait is split by the message
        thread's scheduler figures from the post to the message's run. */
    struct PostProbe : juce::Thread
    {
        explicit PostProbe (pid_t messageThread)
            : juce::Thread ("stall probe"),
              messageStats ("/proc/self/task/" + juce::String ((int) messageThread) + "/schedstat")
        {
        }

        ~PostProbe() override   { stopThread (2000); }

        void run() override
        {
            // Only root may raise a thread above the default; elsewhere this stays as it was.
            raised = setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), -10) == 0;

            while (! threadShouldExit())
            {
                struct Arrival
                {
                    juce::WaitableEvent event;
                    double at = 0.0;
                    SchedTimes times;
                };

                auto arrival = std::make_shared<Arrival>();
                const auto atPost = SchedTimes::read (messageStats.toRawUTF8());
                const auto posted = now();

                juce::MessageManager::callAsync ([arrival]
                {
                    arrival->at = now();
                    arrival->times = SchedTimes::ofThisThread();
                    arrival->event.signal();
                });

                while (! arrival->event.wait (50))
                    if (threadShouldExit())
                        return;

                const auto waited = arrival->at - posted;
                const auto spent = arrival->times - atPost;
                const juce::SpinLock::ScopedLockType sl (lock);
                longestWait.keepLonger (waited, spent, arrival->at);
                busiestWait.keepBusier (waited, spent, arrival->at);
                ++messages;
                wait (StallProbe::intervalMs);
            }
        }

        const juce::String messageStats;
        juce::SpinLock lock;
        Delay longestWait, busiestWait;
        int messages = 0;
        std::atomic<bool> raised { false };
    };
}

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0); // figures show as they come, even when cut short
    BenchHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    const auto messageThread = (pid_t) syscall (SYS_gettid);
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
    std::printf ("%-14s %-8s %8s %10s %10s %10s %12s\n", "library", "text", "found", "median ms", "max ms", "first ms", "page faults");

    for (auto* p : { &presets, &sampler })
    {
        // The browser opening: its first search, of all items.
        const auto faultsBefore = pageFaults();
        const auto opened = now();
        SearchLayout layout (p);
        const auto first = waitForSearch (layout, opened);

        std::printf ("%-14s %-8s %8d %10.2f %10s %10.2f %12ld\n", p == &presets ? "presets" : "clips", "(opened)",
                     itemCount (layout.results), first.all, "", first.first, pageFaults() - faultsBefore);

        layout.getClient()->query.searchOnline = false;
        pump (300); // the folder scan asked for by the first search settles

        for (auto* text : { "", "kick", "bench", "zzz" })
        {
            std::vector<double> times, firsts;
            int found = 0;
            long faults = 0;

            for (int run = 0; run < 7; ++run)
            {
                const auto t = timeSearch (layout, text, faults);
                times.push_back (t.all);
                firsts.push_back (t.first);
                found = itemCount (layout.results);
            }

            std::printf ("%-14s %-8s %8d %10.2f %10.2f %10.2f %12ld\n", p == &presets ? "presets" : "clips",
                         *text == 0 ? "(all)" : text, found, median (times), *std::max_element (times.begin(), times.end()),
                         median (firsts), faults);
        }
    }

    // The message thread while searches (local and online) and a pack download run.
    {
        SearchLayout layout (&presets);
        pump (300);

        StallProbe probe;
        PostProbe poster (messageThread);
        const auto start = now();
        probe.start();
        poster.startThread();

        library->downloadPresetPack (testhelpers::ContentService::TestCatalogue::product,
                                     testhelpers::ContentService::TestCatalogue::freePresetPackId);
        int searches = 0;
        double longestAsk = 0.0;
        static const char* texts[] { "kick", "", "lathe", "snare", "bench" };

        while (now() - start < 4000.0 || library->getPackDownloader().isThreadRunning())
        {
            layout.getClient()->query.text = texts[searches % 5];
            const auto asked = now();
            layout.runSearch (true); // on the message thread, as a typed text does it
            longestAsk = std::max (longestAsk, now() - asked);
            ++searches;
            pump (150);

            if (now() - start > 30000.0)
                break;
        }

        while (layout.isSearching() || layout.isParsing())
            pump (5);

        probe.stop();
        poster.stopThread (2000);

        const auto into = [start] (const Delay& d) { return (d.at - start) / 1000.0; };
        const juce::SpinLock::ScopedLockType sl (poster.lock);

        std::printf ("\nmessage thread during %d searches (local and online) and a pack download (%.1f s; goal: no stall over 16 ms):\n",
                     searches, (now() - start) / 1000.0);
        std::printf ("  %d ms timer, %d ticks: longest gap %s at %.3f s\n", StallProbe::intervalMs, probe.ticks,
                     probe.longestGap.describe().toRawUTF8(), into (probe.longestGap));
        std::printf ("      most work in one gap: %s at %.3f s\n", probe.busiestGap.describe().toRawUTF8(), into (probe.busiestGap));
        std::printf ("  posted messages (%d, poster %s): longest wait %s at %.3f s\n", poster.messages,
                     poster.raised ? "at raised priority" : "at normal priority",
                     poster.longestWait.describe().toRawUTF8(), into (poster.longestWait));
        std::printf ("      most work in one wait: %s at %.3f s\n", poster.busiestWait.describe().toRawUTF8(), into (poster.busiestWait));
        std::printf ("  longest new search asked for on the message thread (clearing the columns): %.2f ms\n", longestAsk);
        std::printf ("  (busy: the message thread ran other messages; queued: it was ready but had no processor;\n"
                     "   asleep or blocked: no message had come yet (the timer or the poster late), or a lock or page fault;\n"
                     "   the scheduler updates its figures at its own events, so the parts add up only roughly)\n");
    }

    API_Adaptor::setBaseAddress ({});
    return 0;
}
