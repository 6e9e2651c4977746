// What the whole plug-in costs the process of a host that plays it in real time.
//
// Loads the built VST3 bundle through JUCE's VST3 hosting, prepares it at 48 kHz with 512-sample
// blocks, and plays it from an audio thread of its own that sleeps until each block's deadline,
// with a play head whose transport runs (tempo, ppq position advancing, playing) or stands. The
// input is one of six drum loops rendered from Debian's hydrogen kits (tests/KitLoop.h); the
// six sample players each get a clip of one of the loop kit's sounds through the plug-in's
// state, so the notes the engine writes sound through all of them. Each loop gets a fresh
// instance (and a fresh HOME); after a warm-up (the engine learns in the first bar) it measures
// a window and reads, from /proc/self/task/<tid>/stat (utime + stime) and comm, the CPU time of
// every thread of the process: the host's message thread (this program's main thread), its
// audio thread, JUCE's VST3 wrapper's message thread, the analysis thread, timer and worker
// threads of both sides, and the rest of the process's own figure (/proc/self/stat): threads
// that ended inside the window, and what rounding each thread's time to whole ticks leaves out.
// Printed per thread name and in total, as % of one core over the measuring window.
//
// Modes: "playing" (transport running, the loop in) and "stopped" (transport stopped; the input
// silent unless --stopped-input loop), each without and with the plug-in's editor on the desktop.
// The editor needs an X display: with DISPLAY unset the program starts its own Xvfb for the
// editor modes (or run it under xvfb-run); the modes without the editor need no display.
//
// Usage: ProcessCostBench [--mode playing|stopped|both]   (default both)
//                         [--editor off|on|both]          (default both)
//                         [--seconds <s>]                 measuring window per loop (default 20)
//                         [--warmup <s>]                  before it, at least two bars (default 5)
//                         [--loops <n>]                   how many of the six loops (default 6)
//                         [--loop <substring>]            only the loops whose name holds it
//                         [--stopped-input silent|loop]   (default silent)
//                         [--per-loop]                    a line per loop besides the tables
//                         [--bundle <path.vst3>]          another build of the bundle (to compare)
//                         [--floor]                       the host alone: the same pacing and
//                                                         event loop with no plug-in loaded
// Run it on a quiet machine: other programs' load makes the threads' time noisier.
//
// Threads are listed by name: "host main" is the host's message thread (this program's main
// thread, which sleeps in the event loop until something is posted to it), "host audio" calls
// processBlock; JUCE's VST3 wrapper's message thread is "unnamed (wrapper msg)": its name is too
// long for Linux, so it keeps its creator's (checked with gdb: juce::MessageThread::run). The
// host's own timer thread is "JUCE Timer (host)" (JUCE's VST3 hosting hands parameter changes to
// the plug-in's controller on a 60 Hz timer); the plug-in's is "JUCE Timer".

// For the X error handler a host installs (see ignoreXErrors).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "BenchHome.h"
#include "BenchSupport.h"
#include "../tests/TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace juce
{
    // JUCE's Linux event loop: one pass, sleeping in poll() until an event when told not to
    // return (what a host's idle GUI loop does); JUCE's plug-in wrappers use the same entry.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    using bench::numPlayers;

    //==============================================================================
    // The process's threads' CPU time, from /proc.

    struct ThreadTime
    {
        juce::String name;
        long long ticks = 0;        // utime + stime
    };

    long long ticksFromStat (const juce::String& statText)
    {
        // Fields after the command (which may hold blanks and brackets): state is field 3,
        // utime field 14, stime field 15.
        const auto afterName = statText.fromLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (afterName, " ", {});
        if (fields.size() < 13)
            return 0;
        return fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
    }

    /** Threads keep their creator's name when theirs is longer than Linux allows (15 bytes), as
        JUCE's VST3 wrapper's "JUCE Plugin Message Thread" does: those are told apart from the
        host's main thread here. */
    std::set<int> hostTimerThreads;     // the host's own "JUCE Timer", started before any plug-in loads

    juce::String threadLabel (int tid, const juce::String& comm)
    {
        static const auto mainComm = juce::File ("/proc/self/comm").loadFileAsString().trim();

        if (tid == (int) getpid())
            return "host main";

        if (hostTimerThreads.count (tid) > 0)
            return comm + " (host)";

        if (comm == mainComm)
            return "unnamed (wrapper msg)";

        return comm;
    }

    std::map<int, ThreadTime> readThreads()
    {
        std::map<int, ThreadTime> result;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const int tid = task.getFileName().getIntValue();
            ThreadTime t;
            t.name = threadLabel (tid, task.getChildFile ("comm").loadFileAsString().trim());
            t.ticks = ticksFromStat (task.getChildFile ("stat").loadFileAsString());
            result[tid] = t;
        }

        return result;
    }

    long long processTicks()
    {
        return ticksFromStat (juce::File ("/proc/self/stat").loadFileAsString());
    }

    /** CPU ticks per thread name over a window, plus those of threads that ended in it. */
    struct Usage
    {
        std::map<juce::String, long long> byName;
        std::map<juce::String, int> countByName;
        long long total = 0;
        double seconds = 0.0;

        void add (const Usage& other)
        {
            for (auto& [name, ticks] : other.byName)
                byName[name] += ticks;
            for (auto& [name, count] : other.countByName)
                countByName[name] = juce::jmax (countByName[name], count);
            total += other.total;
            seconds += other.seconds;
        }
    };

    struct Snapshot
    {
        std::map<int, ThreadTime> threads;
        long long process = 0;
        double time = 0.0;

        static Snapshot take()
        {
            Snapshot s;
            s.process = processTicks();
            s.threads = readThreads();
            s.time = juce::Time::getMillisecondCounterHiRes() * 0.001;
            return s;
        }
    };

    Usage difference (const Snapshot& before, const Snapshot& after)
    {
        Usage u;
        long long live = 0;

        for (auto& [tid, t] : after.threads)
        {
            const auto was = before.threads.find (tid);
            const auto ticks = t.ticks - (was != before.threads.end() ? was->second.ticks : 0);
            u.byName[t.name] += ticks;
            u.countByName[t.name] += 1;
            live += ticks;
        }

        u.total = after.process - before.process;

        // Threads that ended inside the window are only in the process's figure; so is what the
        // kernel's rounding of each thread's time to whole ticks leaves out of their sum.
        if (u.total > live)
            u.byName["(rest: ended, rounding)"] += u.total - live;

        u.seconds = after.time - before.time;
        return u;
    }

    double percentOfCore (long long ticks, double seconds)
    {
        static const double ticksPerSecond = (double) sysconf (_SC_CLK_TCK);
        return seconds > 0.0 ? 100.0 * (double) ticks / ticksPerSecond / seconds : 0.0;
    }

    std::string fixed (double v, int decimals, int width)
    {
        std::ostringstream s;
        s << std::fixed << std::setprecision (decimals) << std::setw (width) << v;
        return s.str();
    }

    void nameThisThread (const char* name)
    {
        prctl (PR_SET_NAME, name, 0, 0, 0);
    }

    //==============================================================================
    // Hosting the bundle.

    juce::String bundlePath (GL_VST3_BUNDLE_PATH);

    std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundlePath);

        if (found.size() != 1)
        {
            error = "expected one plug-in in " + bundlePath + ", found " + juce::String (found.size());
            return {};
        }

        return format.createInstanceFromDescription (*found[0], rate, block, error);
    }

    std::unique_ptr<juce::XmlElement> hostRecordOf (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock hostState;
        p.getStateInformation (hostState);
        return juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    }

    /** The plug-in's own state inside the record JUCE's hosting keeps of it (its component state). */
    juce::ValueTree processorStateOf (juce::AudioPluginInstance& p)
    {
        auto xml = hostRecordOf (p);
        if (xml == nullptr)
            return {};

        juce::MemoryBlock component;
        if (auto* c = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (c->getAllSubText());

        return juce::ValueTree::readFromData (component.getData(), component.getSize());
    }

    bool setProcessorState (juce::AudioPluginInstance& p, const juce::ValueTree& tree)
    {
        auto xml = hostRecordOf (p);
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return false;

        juce::MemoryOutputStream data;
        tree.writeToStream (data);
        component->deleteAllTextElements();
        component->addTextElement (data.getMemoryBlock().toBase64Encoding());

        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);
        p.setStateInformation (edited.getData(), (int) edited.getSize());
        return true;
    }

    /** Hands the clips to the players through the plug-in's state and waits until they are in. */
    juce::String giveClips (juce::AudioPluginInstance& p, const juce::Array<juce::File>& clips)
    {
        auto state = processorStateOf (p);
        auto session = state.getChildWithName ("GrooveLathe");
        if (! session.isValid())
            return "no session in the plug-in's state";

        for (int i = 0; i < clips.size(); ++i)
        {
            auto player = session.getChildWithName ("Sampler" + juce::String (i)).getChildWithName ("SamplePlayer");
            if (! player.isValid())
                return "no state of sample player " + juce::String (i);

            auto s = player.getOrCreateChildWithName ("samplePlayer", nullptr);
            s.setProperty ("fileToLoad", clips[i].getFullPathName(), nullptr);
            s.setProperty ("path", clips[i].getFullPathName(), nullptr);
        }

        if (! setProcessorState (p, state))
            return "the plug-in gave no state to change";

        // The restore runs on the plug-in's load threads; a player's state names its clip once it is in.
        const bool loaded = testhelpers::pumpUntil ([&]
        {
            auto now = processorStateOf (p).getChildWithName ("GrooveLathe");
            for (int i = 0; i < clips.size(); ++i)
                if (now.getChildWithName ("Sampler" + juce::String (i)).getChildWithName ("SamplePlayer")
                       .getChildWithName ("samplePlayer").getProperty ("fileToLoad").toString() != clips[i].getFullPathName())
                    return false;
            return true;
        }, 20000);

        return loaded ? juce::String() : juce::String ("the players did not load their clips");
    }

    //==============================================================================
    struct Options
    {
        bool playing = true, stopped = true, withoutEditor = true, withEditor = true;
        double seconds = 20.0, warmup = 5.0;
        int numLoops = 6;
        juce::String only;
        bool stoppedInputLoop = false;
        bool perLoop = false;
        bool floor = false;
    };

    struct LoopRun
    {
        Usage usage;
        int notes = 0;                  // note-ons on the MIDI output inside the window
        std::set<int> noteNumbers;      // ... and their numbers (64..69: one per player)
        float outputPeak = 0.0f;
        int lateBlocks = 0;             // blocks that began after their deadline
        juce::String error;
    };

    /** JUCE installs its X error handler only in applications of its own; without it Xlib ends
        the process on the first error, such as asking a display with no window manager for a
        window's WM_STATE. Hosts install one too. */
    void ignoreXErrors()
    {
        static const bool installed = []
        {
            juce::XWindowSystem::getInstance();
            juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
            return true;
        }();

        juce::ignoreUnused (installed);
    }

    /** The host's window for the plug-in's editor. */
    struct EditorWindow : juce::DocumentWindow
    {
        explicit EditorWindow (juce::AudioProcessorEditor* editor)
            : juce::DocumentWindow ("Groove Lathe", juce::Colours::black, 0, true)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (editor, true);
            setTopLeftPosition (20, 20);
            setVisible (true);
        }
    };

    LoopRun runLoop (const kitloop::LoopSpec& spec, const kitloop::Rendered& loop, bool playing, bool editor, const Options& options)
    {
        LoopRun run;

        // A fresh HOME: the plug-in's settings of the run before must not carry over.
        const BenchHome home;
        const auto clips = bench::writePlayerClips (spec, bench::loopVoicesThenKits (spec, loop), juce::File (home.folder));

        bench::Transport transport;
        transport.set (0, rate, spec.bpm, spec.numerator, playing);
        std::unique_ptr<juce::AudioPluginInstance> instance;

        if (! options.floor)
        {
            instance = loadBuiltPlugin (run.error);
            if (instance == nullptr)
                return run;

            instance->setPlayHead (&transport);
            instance->setPlayConfigDetails (2, 2, rate, block);
            instance->prepareToPlay (rate, block);
            testhelpers::pumpMessages (500);

            run.error = giveClips (*instance, clips);
            if (run.error.isNotEmpty())
                return run;

            testhelpers::pumpMessages (500);
        }

        std::unique_ptr<EditorWindow> window;
        if (editor && instance != nullptr)
        {
            auto* e = instance->createEditorIfNeeded();
            if (e == nullptr)
            {
                run.error = "the plug-in made no editor";
                return run;
            }
            ignoreXErrors();
            window = std::make_unique<EditorWindow> (e);
            testhelpers::pumpMessages (1000);
        }

        const int barLength = (int) std::round (rate * 60.0 / spec.bpm * spec.numerator);
        const double warmup = juce::jmax (options.warmup, 2.0 * barLength / rate);
        const int warmupBlocks = (int) std::ceil (warmup * rate / block);
        const int windowBlocks = (int) std::ceil (options.seconds * rate / block);
        const bool feedLoop = playing || options.stoppedInputLoop;

        std::atomic<bool> done { false };
        Snapshot before, after;

        // The audio thread: one block per deadline, as a real-time host calls the plug-in.
        std::thread audio ([&]
        {
            nameThisThread ("host audio");
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const auto start = juce::Time::getMillisecondCounterHiRes();

            for (int b = 0; b < warmupBlocks + windowBlocks; ++b)
            {
                const auto due = start + (double) b * block / rate * 1000.0;
                const auto wait = due - juce::Time::getMillisecondCounterHiRes();

                if (wait > 0.0)
                    std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (wait * 1000.0)));
                else if (b >= warmupBlocks && wait < -1.0)
                    ++run.lateBlocks;

                if (b == warmupBlocks)
                    before = Snapshot::take();

                const juce::int64 t = (juce::int64) b * block;

                if (feedLoop)
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0, src = (int) (t % loop.audio.getNumSamples()); i < block; ++i, src = (src + 1) % loop.audio.getNumSamples())
                            buffer.setSample (ch, i, loop.audio.getSample (ch, src));
                else
                    buffer.clear();

                transport.set (playing ? t : 0, rate, spec.bpm, spec.numerator, playing);
                midi.clear();

                if (instance != nullptr)
                {
                    const juce::ScopedLock sl (instance->getCallbackLock());
                    instance->processBlock (buffer, midi);
                }

                if (b >= warmupBlocks)
                {
                    for (const auto m : midi)
                    {
                        if (m.getMessage().isNoteOn())
                        {
                            ++run.notes;
                            run.noteNumbers.insert (m.getMessage().getNoteNumber());
                        }
                    }

                    run.outputPeak = juce::jmax (run.outputPeak, buffer.getMagnitude (0, block));
                }
            }

            after = Snapshot::take();
            done = true;

            // Wakes the host's message thread from its sleep in the event loop.
            juce::MessageManager::callAsync ([] {});
        });

        // The host's message thread sleeps in the event loop until something is posted to it.
        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);

        audio.join();
        run.usage = difference (before, after);

        window.reset();
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        testhelpers::pumpMessages (200);
        return run;
    }

    //==============================================================================
    struct ModeResult
    {
        juce::String title;
        Usage usage;
        int loops = 0, notes = 0, lateBlocks = 0;
        std::set<int> noteNumbers;
        int fewestNoteNumbers = numPlayers;
    };

    void printTable (const ModeResult& r)
    {
        std::cout << "\n" << r.title << ": " << r.loops << " loops, " << fixed (r.usage.seconds, 1, 0) << " s measured";
        if (r.notes > 0)
            std::cout << ", " << r.notes << " notes out, players sounding per loop: at least " << r.fewestNoteNumbers << " of " << numPlayers;
        if (r.lateBlocks > 0)
            std::cout << ", " << r.lateBlocks << " blocks started late";
        std::cout << "\n";

        std::vector<std::pair<long long, juce::String>> rows;
        for (auto& [name, ticks] : r.usage.byName)
            rows.push_back ({ ticks, name });
        std::sort (rows.rbegin(), rows.rend());

        std::cout << "  " << std::left << std::setw (30) << "thread" << std::right << std::setw (9) << "% core" << "  threads\n";

        for (auto& [ticks, name] : rows)
        {
            if (ticks == 0)
                continue;
            const auto count = r.usage.countByName.count (name) > 0 ? r.usage.countByName.at (name) : 0;
            std::cout << "  " << std::left << std::setw (30) << name.toStdString() << std::right
                      << fixed (percentOfCore (ticks, r.usage.seconds), 2, 9) << "  " << (count > 0 ? juce::String (count) : juce::String ("-")) << "\n";
        }

        std::cout << "  " << std::left << std::setw (30) << "whole process" << std::right
                  << fixed (percentOfCore (r.usage.total, r.usage.seconds), 2, 9) << "\n" << std::flush;
    }

    double shareOf (const Usage& u, const juce::String& name)
    {
        const auto it = u.byName.find (name);
        return it != u.byName.end() ? percentOfCore (it->second, u.seconds) : 0.0;
    }

    //==============================================================================
    /** Xvfb on a free display, for the editor modes when no display is given. */
    struct OwnDisplay
    {
        bool start()
        {
            for (int n = 90; n < 140; ++n)
            {
                if (juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists()
                     || juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists())
                    continue;

                if (! server.start (juce::StringArray { "Xvfb", ":" + juce::String (n), "-screen", "0", "1280x1024x24", "-nolisten", "tcp" }, 0))
                    return false;

                for (int waited = 0; waited < 10000; waited += 50)
                {
                    if (juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists())
                    {
                        setenv ("DISPLAY", (":" + juce::String (n)).toRawUTF8(), 1);
                        return true;
                    }
                    if (! server.isRunning())
                        break;
                    juce::Thread::sleep (50);
                }

                server.kill();
            }

            return false;
        }

        ~OwnDisplay()
        {
            if (server.isRunning())
                server.kill();
        }

        juce::ChildProcess server;
    };
}

//==============================================================================
int main (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String next = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();

        if (arg == "--mode" && next.isNotEmpty())
        {
            options.playing = next != "stopped";
            options.stopped = next != "playing";
            ++i;
        }
        else if (arg == "--editor" && next.isNotEmpty())
        {
            options.withEditor = next != "off";
            options.withoutEditor = next != "on";
            ++i;
        }
        else if (arg == "--seconds" && next.isNotEmpty())        { options.seconds = juce::jmax (1.0, next.getDoubleValue()); ++i; }
        else if (arg == "--warmup" && next.isNotEmpty())         { options.warmup = juce::jmax (0.0, next.getDoubleValue()); ++i; }
        else if (arg == "--loops" && next.isNotEmpty())          { options.numLoops = juce::jlimit (1, 6, next.getIntValue()); ++i; }
        else if (arg == "--loop" && next.isNotEmpty())           { options.only = next; ++i; }
        else if (arg == "--stopped-input" && next.isNotEmpty())  { options.stoppedInputLoop = next == "loop"; ++i; }
        else if (arg == "--per-loop")                            options.perLoop = true;
        else if (arg == "--bundle" && next.isNotEmpty())         { bundlePath = juce::File::getCurrentWorkingDirectory().getChildFile (next).getFullPathName(); ++i; }
        else if (arg == "--floor")                               options.floor = true;
        else
        {
            std::cerr << "unknown option " << arg << " (the top of bench/ProcessCostBench.cpp lists them)\n";
            return 2;
        }
    }

    if (options.floor)
    {
        options.withEditor = false;
        options.withoutEditor = true;
    }

    OwnDisplay display;
    const bool hadDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();

    if (options.withEditor && ! hadDisplay && ! display.start())
    {
        std::cout << "no X display and no Xvfb to start: the editor modes are left out\n";
        options.withEditor = false;
    }

    const BenchHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;

    // The six loops: each of its own kit and tempo, rendered at the host's rate.
    // The host's timer thread starts now, so it can be told from the plug-in's.
    juce::Timer::callAfterDelay (1, [] {});
    testhelpers::pumpMessages (50);

    for (auto& [tid, t] : readThreads())
        if (t.name == "JUCE Timer")
            hostTimerThreads.insert (tid);

    std::vector<std::pair<kitloop::LoopSpec, kitloop::Rendered>> loops;
    for (auto spec : kitloop::accuracySet())
    {
        if ((int) loops.size() >= options.numLoops)
            break;
        if (options.only.isNotEmpty() && ! spec.name.containsIgnoreCase (options.only))
            continue;
        if (! kitloop::isAvailable (spec))
        {
            std::cout << spec.name << ": kit not installed (Debian package hydrogen-drumkits)\n";
            continue;
        }
        spec.rate = rate;
        loops.push_back ({ spec, kitloop::render (spec) });
    }

    if (loops.empty())
    {
        std::cout << "no loop to play\n";
        return 1;
    }

    std::cout << "Groove Lathe (VST3, " << bundlePath << ") hosted at " << rate / 1000.0 << " kHz, "
              << block << "-sample blocks paced in real time; " << loops.size() << " drum loops, "
              << numPlayers << " sample players with clips; " << options.warmup << " s warm-up (two bars at least) and "
              << options.seconds << " s measured per loop; CPU of every thread of the process in % of one core\n"
              << "(stopped: transport stopped, input " << (options.stoppedInputLoop ? "the loop" : "silent") << ")\n" << std::flush;

    std::vector<ModeResult> results;

    for (const bool editor : { false, true })
    {
        if ((editor && ! options.withEditor) || (! editor && ! options.withoutEditor))
            continue;

        for (const bool playing : { true, false })
        {
            if ((playing && ! options.playing) || (! playing && ! options.stopped))
                continue;

            ModeResult r;
            r.title = juce::String (playing ? "playing" : "stopped") + (options.floor ? ", host alone" : editor ? ", editor open" : ", no editor");

            for (auto& [spec, loop] : loops)
            {
                const auto run = runLoop (spec, loop, playing, editor, options);

                if (run.error.isNotEmpty())
                {
                    std::cout << spec.name << ": " << run.error << "\n";
                    continue;
                }

                r.usage.add (run.usage);
                ++r.loops;
                r.notes += run.notes;
                r.lateBlocks += run.lateBlocks;
                r.noteNumbers.insert (run.noteNumbers.begin(), run.noteNumbers.end());
                if (playing)
                    r.fewestNoteNumbers = juce::jmin (r.fewestNoteNumbers, (int) run.noteNumbers.size());

                if (options.perLoop)
                    std::cout << "  " << r.title << ", " << spec.name << ": whole process "
                              << fixed (percentOfCore (run.usage.total, run.usage.seconds), 2, 5) << " %, host audio "
                              << fixed (shareOf (run.usage, "host audio"), 2, 5) << " %, LW Allocator "
                              << fixed (shareOf (run.usage, "LW Allocator"), 2, 5) << " %; " << run.notes << " notes on "
                              << run.noteNumbers.size() << " note numbers, output peak " << fixed (run.outputPeak, 3, 5) << "\n" << std::flush;
            }

            if (r.loops > 0)
            {
                printTable (r);
                results.push_back (r);
            }
        }
    }

    std::cout << "\nsummary (% of one core)\n  " << std::left << std::setw (24) << "mode" << std::right
              << std::setw (9) << "process" << std::setw (12) << "host audio" << std::setw (14) << "LW Allocator"
              << std::setw (18) << "wrapper msg" << std::setw (11) << "host main" << "\n";

    for (auto& r : results)
        std::cout << "  " << std::left << std::setw (24) << r.title.toStdString() << std::right
                  << fixed (percentOfCore (r.usage.total, r.usage.seconds), 2, 9)
                  << fixed (shareOf (r.usage, "host audio"), 2, 12)
                  << fixed (shareOf (r.usage, "LW Allocator"), 2, 14)
                  << fixed (shareOf (r.usage, "unnamed (wrapper msg)"), 2, 18)
                  << fixed (shareOf (r.usage, "host main"), 2, 11) << "\n";

    std::cout << "goals without the editor: under 3 % playing, under 0.5 % stopped\n";
    return 0;
}
