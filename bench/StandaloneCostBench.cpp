// What the built standalone program costs with its product page open, as a user runs it.
//
// Starts the built program (GrooveLathe_Standalone) under a private Xvfb display with JACK's dummy
// back end at 48 kHz (tests/StandaloneDesk.h), plays a drum loop into its inputs from a JACK client
// of its own (rendered from Debian's hydrogen kits, tests/KitLoop.h) and later silence, and
// switches the product page by real X events (xdotool): the modulation strip is closed first, then
// the modes LEARN, BUILD and MIX are shown in turn, and last LEARN with the modulation strip open
// again. In each state it lets the program settle, then reads the CPU time of each of the
// program's threads from /proc/<pid>/task/*/schedstat (falling back to the utime and stime of
// /proc/<pid>/task/*/stat) over a window, and prints a table per state x input:
//   message thread % (of one core), audio %, the program's other threads %, whole process %, and the
//   X server's % (the display's side of what the program draws, for reference; not part of the
//   goals). The audio column is the JACK client's threads: libjack names none of them, so they
//   carry the name of the program's main thread, which started them.
// Goals on this machine's software renderer: under 5% with silence in, under 15% with the drum loop
// playing, in every state. Run it on a quiet machine; the figures move with the machine's load.
//
// Usage: StandaloneCostBench [--seconds <s>]    window measured per state and input (default 10)
//                            [--settle <s>]     wait after each switch before measuring (default 5)
//                            [--learn <s>]      drum loop before the first state, so the engine has
//                                               learned its sounds and recorded its pattern (default 10)
//                            [--states <list>]  measure only these states, comma-separated: learn, build,
//                                               mix, strip (default all four)
//                            [--threads]        also list the busiest threads of each window
//                            [--hold <state>]   drive to that state (learn, build, mix or strip) with
//                                               the loop playing, print the program's pid and keep it
//                                               there until Enter is pressed, for attaching perf or a
//                                               debugger; "silent" after the state name
//                                               (e.g. "mix,silent") holds it with silence in
//                            [--for <s>]        with --hold: hold that long instead of waiting for Enter

#include "BenchHome.h"
#include "../tests/KitLoop.h"
#include "../tests/LoopbackProbe.h"
#include "../tests/StandaloneDesk.h"

#include <atomic>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

using namespace standalonedesk;

namespace
{
    //==============================================================================
    struct ThreadTime
    {
        std::string name;
        double seconds = 0.0;
    };

    std::string readFirstLine (const juce::File& f)
    {
        std::ifstream in (f.getFullPathName().toStdString());
        std::string line;
        std::getline (in, line);
        return line;
    }

    /** CPU seconds used so far by each live thread of a process, by thread id. */
    std::map<int, ThreadTime> threadTimes (pid_t pid)
    {
        static const double ticksPerSecond = (double) sysconf (_SC_CLK_TCK);
        std::map<int, ThreadTime> times;

        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto stat = readFirstLine (task.getChildFile ("stat"));
            const auto open = stat.find ('('), close = stat.rfind (')');

            if (open == std::string::npos || close == std::string::npos)
                continue;

            ThreadTime t;
            t.name = stat.substr (open + 1, close - open - 1);

            // schedstat's first field is the exact time on a processor in ns; stat's utime and
            // stime (fields 14 and 15) are whole clock ticks.
            std::istringstream schedstat (readFirstLine (task.getChildFile ("schedstat")));
            double ns = -1.0;

            if (schedstat >> ns && ns >= 0.0)
            {
                t.seconds = ns * 1.0e-9;
            }
            else
            {
                std::istringstream fields (stat.substr (close + 2));
                std::string field;
                double utime = 0.0, stime = 0.0;

                for (int i = 3; i <= 15 && (fields >> field); ++i)
                {
                    if (i == 14) utime = std::atof (field.c_str());
                    if (i == 15) stime = std::atof (field.c_str());
                }

                t.seconds = (utime + stime) / ticksPerSecond;
            }

            times[task.getFileName().getIntValue()] = t;
        }

        return times;
    }

    double processSeconds (pid_t pid)
    {
        double total = 0.0;

        for (auto& [tid, t] : threadTimes (pid))
            total += t.seconds;

        return total;
    }

    struct Window
    {
        double messageThread = 0.0, audio = 0.0, others = 0.0, process = 0.0, xServer = 0.0;
        std::vector<std::pair<double, std::string>> busiest;
    };

    /** Measures the program (and the X server) over the given wall time. */
    Window measure (pid_t program, pid_t xServer, double seconds)
    {
        const auto before = threadTimes (program);
        const auto xBefore = processSeconds (xServer);
        const auto start = juce::Time::getMillisecondCounterHiRes();

        juce::Thread::sleep ((int) (seconds * 1000.0));

        const auto after = threadTimes (program);
        const auto xAfter = processSeconds (xServer);
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;

        Window w;

        for (auto& [tid, t] : after)
        {
            const auto found = before.find (tid);
            const double used = t.seconds - (found != before.end() ? found->second.seconds : 0.0);
            w.process += used;

            const auto main = after.find ((int) program);

            if (tid == program)
                w.messageThread = used;
            else if (main != after.end() && t.name == main->second.name)
                w.audio += used;
            else
                w.others += used;

            w.busiest.emplace_back (100.0 * used / wall, t.name + " (" + std::to_string (tid) + ")");
        }

        w.messageThread *= 100.0 / wall;
        w.audio *= 100.0 / wall;
        w.others *= 100.0 / wall;
        w.process *= 100.0 / wall;
        w.xServer = 100.0 * (xAfter - xBefore) / wall;
        std::sort (w.busiest.rbegin(), w.busiest.rend());
        return w;
    }

    //==============================================================================
    /** Where a point of the frame's 708-wide layout (top bar at 0, 0; the product page at 4, 25)
        lies on the screen. */
    juce::Point<int> screenPointOfLayout (juce::Rectangle<int> window, juce::Point<float> onLayout)
    {
        return onProgramWindow (window, 708, onLayout);
    }

    juce::Point<int> screenPointOfPage (juce::Rectangle<int> window, juce::Point<float> onPage)
    {
        return screenPointOfLayout (window, onPage + juce::Point<float> (4.0f, 25.0f));
    }

    struct State
    {
        const char* name;
        const char* key;
        float tabX;             // the mode tab's centre on the page
        bool strip;
    };

    const State states[] = { { "LEARN", "learn", 250.0f, false },
                             { "BUILD", "build", 350.0f, false },
                             { "MIX", "mix", 450.0f, false },
                             { "LEARN + mod strip", "strip", 250.0f, true } };

    // The automation button of the top bar, which shows and hides the modulation strip.
    const juce::Point<float> automationButton { 25.0f + 21.0f + 16.0f + 10.5f, 12.5f };

    /** The machine's load average over the last minute, for reading the figures beside it. */
    std::string loadAverage()
    {
        std::istringstream in (readFirstLine (juce::File ("/proc/loadavg")));
        std::string oneMinute;
        in >> oneMinute;
        return oneMinute;
    }

    std::string percent (double v)
    {
        std::ostringstream s;
        s << std::fixed << std::setprecision (1) << v;
        return s.str();
    }
}

//==============================================================================
int main (int argc, char* argv[])
{
    BenchHome home;

    double seconds = 10.0, settle = 5.0, learn = 10.0, holdSeconds = 0.0;
    bool listThreads = false;
    juce::String hold, only;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const bool hasValue = i + 1 < argc;

        if (a == "--seconds" && hasValue)       seconds = juce::jmax (1.0, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--settle" && hasValue)   settle = juce::jmax (0.0, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--learn" && hasValue)    learn = juce::jmax (0.0, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--hold" && hasValue)     hold = juce::String (argv[++i]).toLowerCase();
        else if (a == "--for" && hasValue)      holdSeconds = juce::jmax (0.0, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--states" && hasValue)   only = juce::String (argv[++i]).toLowerCase();
        else if (a == "--threads")              listThreads = true;
        else
        {
            std::cerr << "usage: StandaloneCostBench [--seconds <s>] [--settle <s>] [--learn <s>] [--states <list>] [--threads] [--hold <state>[,silent]] [--for <s>]\n";
            return 2;
        }
    }

    const auto spec = kitloop::accuracySet().front();

    if (! kitloop::isAvailable (spec))
    {
        std::cerr << "the hydrogen drum kits (Debian package hydrogen-drumkits) are not installed\n";
        return 1;
    }

    if (! (toolExists ("xdotool") && toolExists ("xwininfo")))
    {
        std::cerr << "xdotool and xwininfo (Debian packages xdotool, x11-utils) are not installed\n";
        return 1;
    }

    StandaloneDesk desk;

    if (! desk.missing.empty())
    {
        std::cerr << desk.missing << "\n";
        return 1;
    }

    auto loopSpec = spec;
    loopSpec.rate = StandaloneDesk::jackRate;
    auto rendered = kitloop::render (loopSpec);

    const pid_t program = desk.startProgram();
    // Plays the loop into the program's inputs, or silence; it records nothing.
    LoopbackProbe player (desk.jackName, rendered.audio, 0);
    player.setSending (false);

    if (! player.isOpen() || ! player.activate())
    {
        std::cerr << "no JACK client on the bench's server " << desk.jackName << "\n";
        return 1;
    }

    juce::StringArray inputs;

    if (! waitFor ([&] { return (inputs = player.portsOf ("Groove Lathe", JackPortIsInput)).size() >= 2; }, 60000))
    {
        std::cerr << "the program opened no JACK inputs:\n" << desk.programErrors (program) << "\n";
        return 1;
    }

    juce::Rectangle<int> window;

    if (! waitFor ([&] { window = desk.findWindowArea ("Groove Lathe"); return window.getWidth() >= 500; }, 60000)
         || ! player.connectSends (inputs))
    {
        std::cerr << "the program's window did not show, or its inputs could not be connected\n";
        return 1;
    }

    // The engine hears the loop for a few bars and learns its sounds, so every view has something to show.
    player.setSending (true);
    juce::Thread::sleep ((int) (learn * 1000.0));

    std::cout << "Groove Lathe standalone, product page open, JACK dummy at " << StandaloneDesk::jackRate
              << " Hz (period " << StandaloneDesk::jackPeriod << "), window " << window.getWidth() << " x "
              << window.getHeight() << "; " << seconds << " s windows after " << settle << " s settling\n"
              << "CPU in % of one core: message thread, audio (JACK client threads), the program's other threads,\n"
              << "whole program, X server (for reference); load average " << loadAverage() << "\n\n";

    // The strip is open when the program starts: it is closed for the page's own modes.
    desk.click (screenPointOfLayout (window, automationButton));
    bool stripOpen = false;

    std::cout << std::left << std::setw (20) << "state" << std::setw (10) << "input"
              << std::right << std::setw (10) << "message" << std::setw (10) << "audio" << std::setw (10) << "others"
              << std::setw (10) << "program" << std::setw (10) << "X server"
              << "\n" << std::string (80, '-') << "\n" << std::flush;

    for (const auto& state : states)
    {
        const bool holdHere = hold.isNotEmpty() && hold.upToFirstOccurrenceOf (",", false, false) == state.key;

        if (hold.isNotEmpty() && ! holdHere)
            continue;

        if (hold.isEmpty() && only.isNotEmpty() && ! juce::StringArray::fromTokens (only, ",", {}).contains (state.key))
            continue;

        window = desk.findWindowArea ("Groove Lathe");
        desk.click (screenPointOfPage (window, { state.tabX, 15.0f }));

        if (state.strip != stripOpen)
        {
            // The frame grows under the page when the strip opens: the layout's scale stays.
            desk.click (screenPointOfLayout (window, automationButton));
            stripOpen = state.strip;
        }

        if (holdHere)
        {
            player.setSending (! hold.contains ("silent"));
            std::cout << "holding " << state.name << (hold.contains ("silent") ? " with silence in" : " with the loop playing")
                      << "; the program's pid is " << program << " (its message thread has the same id). "
                      << (holdSeconds > 0.0 ? "It ends in " + percent (holdSeconds) + " s.\n" : std::string ("Enter ends.\n")) << std::flush;

            if (holdSeconds > 0.0)
            {
                juce::Thread::sleep ((int) (holdSeconds * 1000.0));
            }
            else
            {
                std::string line;
                std::getline (std::cin, line);
            }

            break;
        }

        for (const bool loopPlaying : { true, false })
        {
            player.setSending (loopPlaying);
            juce::Thread::sleep ((int) (settle * 1000.0));

            const auto w = measure (program, desk.xvfb, seconds);

            std::cout << std::left << std::setw (20) << state.name << std::setw (10) << (loopPlaying ? "drums" : "silence")
                      << std::right << std::setw (10) << percent (w.messageThread) << std::setw (10) << percent (w.audio)
                      << std::setw (10) << percent (w.others) << std::setw (10) << percent (w.process)
                      << std::setw (10) << percent (w.xServer) << "   load " << loadAverage() << "\n";

            if (listThreads)
                for (size_t i = 0; i < w.busiest.size() && i < 6 && w.busiest[i].first >= 0.1; ++i)
                    std::cout << "      " << std::setw (6) << percent (w.busiest[i].first) << "  " << w.busiest[i].second << "\n";

            std::cout << std::flush;
        }
    }

    if (! isRunning (program))
    {
        std::cerr << "the program ended during the run:\n" << desk.programErrors (program) << "\n";
        return 1;
    }

    player.setSending (false);
    kill (program, SIGTERM);
    waitForExit (program, 30000);
    return 0;
}
