#pragma once

#include "GalleryOutput.h"
#include "TestHelpers.h"
#include "framework/MySharedData.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Starting the built program the way a user would: under a virtual X display (Xvfb), with JACK's
// dummy back end as its audio device. Each desk has its own display and JACK server name, so
// tests running side by side never meet.
namespace standalonedesk
{
    using Environment = std::vector<std::pair<std::string, std::string>>;

    inline bool toolExists (const char* name)
    {
        return std::system ((std::string ("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
    }

    /** Starts a program; its standard error goes to errorFile when one is given, else nowhere. */
    inline pid_t spawn (const std::vector<std::string>& args, const Environment& env, int keepFd = -1,
                        const std::string& errorFile = {})
    {
        const pid_t pid = fork();

        if (pid == 0)
        {
            for (auto& [name, value] : env)
                setenv (name.c_str(), value.c_str(), 1);

            // Quiet children; the JACK client library chatters on stderr.
            const int devNull = open ("/dev/null", O_RDWR);
            dup2 (devNull, 1);
            dup2 (errorFile.empty() ? devNull : open (errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);

            for (int fd = 3; fd < 256; ++fd)
                if (fd != keepFd)
                    close (fd);

            std::vector<char*> argv;

            for (auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));

            argv.push_back (nullptr);
            execvp (argv[0], argv.data());
            _exit (127);
        }

        return pid;
    }

    /** Waits for a child; its exit status, or -1 when it did not end in time (it is then killed). */
    inline int waitForExit (pid_t pid, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs * testhelpers::timeScale; waited += 20)
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

            juce::Thread::sleep (20);
        }

        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        return -1;
    }

    /** A tree file the program keeps, as it is on disk (an invalid tree when there is none). */
    inline juce::ValueTree readTreeFile (const juce::File& file)
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            return {};

        return juce::ValueTree::readFromStream (in);
    }

    /** The program's settings file as it is on disk (an invalid tree when there is none). */
    inline juce::ValueTree readProgramSettings()
    {
        return readTreeFile (MySharedData::getSettingsFile (MySharedData::programSettingsName));
    }

    /** The account the program saved (an invalid tree without one). */
    inline juce::ValueTree readSavedAccount()
    {
        return readTreeFile (MySharedData::getUserFile());
    }

    /** Every file under a folder that holds the text (files of a few megabytes at most). */
    inline juce::StringArray filesHolding (const juce::File& folder, const juce::String& text)
    {
        juce::StringArray found;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            if (file.getSize() < 8 * 1024 * 1024 && file.loadFileAsString().contains (text))
                found.add (file.getFullPathName());

        return found;
    }

    inline bool isRunning (pid_t pid)
    {
        return waitpid (pid, nullptr, WNOHANG) == 0;
    }

    /** A command's standard output. Commands that talk to a server (X, JACK) run under
        timeout(1): a server stuck behind the program under test must fail the test, not hang it. */
    inline std::string runAndRead (const std::string& command)
    {
        std::string output;

        if (auto* pipe = popen (command.c_str(), "r"))
        {
            char buffer[4096];

            while (size_t n = fread (buffer, 1, sizeof (buffer), pipe))
                output.append (buffer, n);

            pclose (pipe);
        }

        return output;
    }

    /** Whether a child has ended, looked at without collecting it: a later waitForExit still
        gets its status. */
    inline bool hasEnded (pid_t pid)
    {
        siginfo_t info {};
        return waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    }

    /** "running", or how a child ended (it is not collected). */
    inline std::string describeState (pid_t pid)
    {
        siginfo_t info {};

        if (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return "gone (already collected)";

        if (info.si_pid != pid)
            return "running";

        if (info.si_code == CLD_EXITED)
            return "ended with status " + std::to_string (info.si_status);

        return "killed by signal " + std::to_string (info.si_status) + (info.si_code == CLD_DUMPED ? " (core dumped)" : "");
    }

    /** Each thread of a running process: its name, state and what the kernel has it wait in. */
    inline std::string describeThreads (pid_t pid)
    {
        std::ostringstream out;
        const auto tasks = juce::File ("/proc/" + juce::String (pid) + "/task");

        for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            // The name in the stat line is in brackets and may hold spaces; the state follows it.
            const auto stat = task.getChildFile ("stat").loadFileAsString();
            const auto state = stat.fromLastOccurrenceOf (")", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
            out << "  " << task.getFileName() << " \"" << task.getChildFile ("comm").loadFileAsString().trim()
                << "\" " << state << " " << task.getChildFile ("wchan").loadFileAsString().trim() << "\n";
        }

        return out.str();
    }

    /** The stack of a running process's first thread (where a program starts up and then runs its
        message loop), when gdb is installed; empty otherwise. */
    inline std::string mainThreadStack (pid_t pid)
    {
        if (! toolExists ("gdb"))
            return {};

        juce::StringArray lines;
        lines.addLines (runAndRead ("timeout 60 gdb -p " + std::to_string (pid)
                                    + " -batch -iex 'set debuginfod enabled off' -ex 'thread apply 1 bt' </dev/null 2>/dev/null"));
        juce::String frames;

        for (const auto& line : lines)
            if (line.startsWith ("#"))
                frames << "  " << line << "\n";

        return frames.toStdString();
    }

    inline bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs * testhelpers::timeScale; waited += 100)
        {
            if (condition())
                return true;

            juce::Thread::sleep (100);
        }

        return condition();
    }

    /** Like waitFor, but the time-out is counted on the clock, however long each look at the
        condition takes (a screen grab in a slowed test process takes a while). */
    inline bool waitForOnClock (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + (double) timeoutMs * testhelpers::timeScale;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            if (condition())
                return true;

            juce::Thread::sleep (200);
        }

        return condition();
    }

    /** Where a control of a component laid out in the test lies in it (the program lays out the
        same classes alike): its centre, and its whole area. */
    inline juce::Point<int> centreOf (juce::Component& c, juce::Component& relativeTo)
    {
        return relativeTo.getLocalPoint (&c, c.getLocalBounds().getCentre());
    }

    inline juce::Rectangle<int> areaOf (juce::Component& c, juce::Component& relativeTo)
    {
        return relativeTo.getLocalArea (&c, c.getLocalBounds());
    }

    /** Where a point of the program's editor frame (laid out layoutWidth wide) lies on the screen:
        the program's window has a 4-pixel border and a 20-pixel title bar, and scales the frame to
        its width. */
    inline juce::Point<int> onProgramWindow (juce::Rectangle<int> window, int layoutWidth, juce::Point<float> inLayout)
    {
        const auto scale = (float) (window.getWidth() - 8) / (float) layoutWidth;
        return { window.getX() + 4 + juce::roundToInt (inLayout.x * scale),
                 window.getY() + 24 + juce::roundToInt (inLayout.y * scale) };
    }

    //==============================================================================
    /** A private X display and JACK server (dummy back end) for one test. */
    struct StandaloneDesk
    {
        StandaloneDesk()
        {
            if (! toolExists ("Xvfb") || ! toolExists ("xwininfo"))
            {
                missing = "Xvfb and xwininfo (Debian packages xvfb, x11-utils) are not installed";
                return;
            }

            if (! toolExists ("jackd") || ! toolExists ("jack_lsp"))
            {
                missing = "jackd and jack_lsp (Debian package jackd2) are not installed";
                return;
            }

            // Never display 0: headless test processes without DISPLAY attach to :0 and would
            // die with this server. Try numbers from one that depends on the process id.
            for (int attempt = 0; attempt < 20 && display.empty(); ++attempt)
            {
                const int number = 100 + (int) ((getpid() + attempt * 37) % 800);
                const auto socket = juce::File ("/tmp/.X11-unix/X" + juce::String (number));

                if (socket.exists() || juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                    continue;

                const pid_t candidate = spawn ({ "Xvfb", ":" + std::to_string (number), "-screen", "0",
                                                 std::to_string (screenWidth) + "x" + std::to_string (screenHeight) + "x24",
                                                 "-nolisten", "tcp" }, {});

                if (waitFor ([&] { return socket.exists() || ! isRunning (candidate); }, 10000) && isRunning (candidate))
                {
                    xvfb = candidate;
                    display = ":" + std::to_string (number);
                }
                else
                {
                    kill (candidate, SIGKILL);
                    waitpid (candidate, nullptr, 0);
                }
            }

            if (display.empty())
            {
                missing = "Xvfb did not start on any free display";
                return;
            }

            // JACK keeps at most eight servers in its registry and reclaims a dead server's slot only
            // for a server of the same name; a server that died without unregistering (a killed test)
            // would hold its slot for good under a unique name. So the names come from a set of eight:
            // a name whose server is alive fails at once and the next one is tried.
            for (int attempt = 0; attempt < 16 && jack < 0; ++attempt)
            {
                const auto name = "gltest" + std::to_string ((getpid() + attempt) % 8);
                const auto answers = [&name]
                {
                    return std::system (("JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + name + " timeout 10 jack_lsp >/dev/null 2>&1").c_str()) == 0;
                };

                if (answers())
                    continue;   // another test's server

                // Synchronous mode: the dummy back end has no hardware clock to keep, so a cycle waits
                // for every client instead of dropping a late one's audio on a busy machine.
                const pid_t candidate = spawn ({ "jackd", "--no-realtime", "--sync", "--timeout", "10000", "-n", name, "-d", "dummy",
                                                 "-r", std::to_string (jackRate), "-p", std::to_string (jackPeriod) },
                                               { { "JACK_NO_AUDIO_RESERVATION", "1" } });

                // A server that lost the name to another test started at the same moment ends at once.
                if (waitFor ([&] { return ! isRunning (candidate) || answers(); }, 20000)
                     && (juce::Thread::sleep (500), isRunning (candidate)))
                {
                    jack = candidate;
                    jackName = name;
                }
                else if (isRunning (candidate))
                {
                    kill (candidate, SIGTERM);
                    waitForExit (candidate, 20000);
                }
            }

            if (jack < 0)
                missing = "the JACK dummy server did not start";
        }

        ~StandaloneDesk()
        {
            // A program still running goes first, asked to quit so it closes its JACK client: a
            // client killed outright leaves a synchronous server waiting on it cycle after cycle,
            // deaf to its own SIGTERM. One that does not quit in time is killed.
            for (pid_t pid : programs)
            {
                if (isRunning (pid))
                {
                    kill (pid, SIGTERM);
                    waitForExit (pid, 10000);
                }
            }

            // A JACK server killed before it unregisters holds one of the eight registry slots.
            for (pid_t pid : { jack, xvfb })
            {
                if (pid > 0)
                {
                    kill (pid, SIGTERM);
                    waitForExit (pid, 30000);
                }
            }
        }

        /** Starts the program; its standard error is kept (see programErrors). */
        pid_t startProgram (const std::vector<std::string>& extraArgs = {})
        {
            std::vector<std::string> args { GL_STANDALONE_PATH };
            args.insert (args.end(), extraArgs.begin(), extraArgs.end());

            const auto errorFile = testhelpers::testHome().getChildFile ("program-" + juce::String ((int) programs.size()) + ".stderr");
            const pid_t pid = spawn (args, { { "HOME", testhelpers::testHome().getFullPathName().toStdString() },
                                             { "DISPLAY", display },
                                             { "JACK_DEFAULT_SERVER", jackName },
                                             { "JACK_NO_START_SERVER", "1" } },
                                     -1, errorFile.getFullPathName().toStdString());
            errorFiles.push_back (errorFile);
            const std::lock_guard<std::mutex> lock (programsLock);
            return programs.emplace_back (pid);
        }

        /** The programs started so far, for a watchdog on another thread. */
        std::vector<pid_t> startedPrograms() const
        {
            const std::lock_guard<std::mutex> lock (programsLock);
            return programs;
        }

        /** What a program started by startProgram wrote to its standard error so far. */
        juce::String programErrors (pid_t pid) const
        {
            for (size_t i = 0; i < programs.size(); ++i)
                if (programs[i] == pid)
                    return errorFiles[i].loadFileAsString();

            return {};
        }

        /** Waits until a program started here is up: its window shows, then its JACK ports (the
            named one among them). False when it ended or did not come up within timeoutMs for each.

            The window is looked for first, on the display alone. While the program picks its
            device it opens and closes trial JACK clients, and JACK's client library can hang for
            good in closing one while another client comes or goes on the same server (it cancels
            the client's notification thread while that thread holds a lock of the library's). A
            look at the ports opens and closes a client, so none is made before the window, which
            the program builds after its device, shows. */
        bool waitForProgram (pid_t pid, const juce::String& port = "Groove Lathe:out_2", int timeoutMs = 60000) const
        {
            const auto comesUp = [&] (const std::function<bool()>& shows)
            {
                bool ended = false;
                return waitForOnClock ([&] { ended = hasEnded (pid); return ended || shows(); }, timeoutMs) && ! ended;
            };

            return comesUp ([&] { return findProgramWindow().has_value(); })
                && comesUp ([&] { return programPorts().contains (port); });
        }

        /** For the failure message of a program that did not come up or do its part: whether it
            shows its window and ports, whether it still runs (what its threads wait in, and its
            first thread's stack when gdb is installed) or how it ended, and what it wrote to its
            standard error. */
        std::string describeProgram (pid_t pid) const
        {
            std::ostringstream out;
            out << "the program " << (findProgramWindow().has_value() ? "shows" : "does not show") << " its window";

            // Its ports are looked at only when no trial client of its can be closing (see waitForProgram).
            if (findProgramWindow().has_value() || hasEnded (pid))
            {
                const auto ports = programPorts();
                out << "; its ports: " << (ports.isEmpty() ? juce::String ("none") : ports.joinIntoString (" "));
            }

            out << "; it is " << describeState (pid) << "\n";

            if (! hasEnded (pid))
                out << "its threads:\n" << describeThreads (pid) << mainThreadStack (pid);

            out << "it wrote: " << programErrors (pid) << "\n";
            return out.str();
        }

        /** Why the program cannot be driven with real X events on this desk; empty when it can. */
        std::string whyItCannotDrive() const
        {
            if (! missing.empty())
                return missing;

            if (! canDriveDisplay())
                return "xdotool and xwd (Debian packages xdotool, x11-apps) are not installed";

            return {};
        }

        /** Width and height of the top-level window titled "Groove Lathe", or nothing. */
        std::optional<std::pair<int, int>> findProgramWindow() const
        {
            if (const auto area = findWindows ("Groove Lathe"); ! area.empty())
                return std::make_pair (area.front().getWidth(), area.front().getHeight());

            return std::nullopt;
        }

        /** Screen areas of the top-level windows with that title (the program's own window is
            "Groove Lathe", its menus "menu", its overlay screens "Screen"). */
        std::vector<juce::Rectangle<int>> findWindows (const std::string& title) const
        {
            const auto tree = runAndRead ("DISPLAY=" + display + " timeout 10 xwininfo -root -tree 2>/dev/null");
            const std::regex line ("\"" + title + "\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
            std::vector<juce::Rectangle<int>> found;

            for (std::sregex_iterator it (tree.begin(), tree.end(), line), end; it != end; ++it)
                found.emplace_back (std::stoi ((*it)[3]), std::stoi ((*it)[4]), std::stoi ((*it)[1]), std::stoi ((*it)[2]));

            return found;
        }

        /** The program's editor frame (of that size, laid out in the test) on screen, found from
            its window: a border all round and the title bar above the frame. */
        std::optional<juce::Rectangle<int>> findEditorFrame (juce::Rectangle<int> frameSize) const
        {
            const auto windows = findWindows ("Groove Lathe");

            if (windows.empty())
                return std::nullopt;

            const auto window = windows.front();
            const int border = (window.getWidth() - frameSize.getWidth()) / 2;

            if (border < 0 || border > 10)
                return std::nullopt;

            return juce::Rectangle<int> (window.getX() + border, window.getBottom() - border - frameSize.getHeight(),
                                         frameSize.getWidth(), frameSize.getHeight());
        }

        /** Waits for the editor frame (see findEditorFrame); an empty area when it did not show. */
        juce::Rectangle<int> waitForEditorFrame (juce::Rectangle<int> frameSize, int timeoutMs) const
        {
            std::optional<juce::Rectangle<int>> frame;
            waitFor ([&] { return (frame = findEditorFrame (frameSize)).has_value(); }, timeoutMs);
            return frame.value_or (juce::Rectangle<int>());
        }

        /** Waits for the program's window to take the editor's size (it is there at a first, small
            size while the editor is built); its area, or an empty one when it did not. */
        juce::Rectangle<int> waitForProgramWindow (int timeoutMs) const
        {
            juce::Rectangle<int> window;
            waitFor ([&] { window = findWindowArea ("Groove Lathe"); return window.getWidth() >= 500; }, timeoutMs);
            return window.getWidth() >= 500 ? window : juce::Rectangle<int>();
        }

        /** The named top-level windows, after keeping a picture of the screen beside the
            gallery's under that name: for a failure message. */
        std::string describeScreen (const juce::String& pictureName) const
        {
            gallery::writePng (grabScreen(), pictureName);
            return runAndRead ("DISPLAY=" + display + " timeout 10 xwininfo -root -tree | grep '\"'");
        }

        //==============================================================================
        // Real X events (xdotool) and screen grabs (xwd) on the desk's display.

        bool canDriveDisplay() const    { return toolExists ("xdotool") && toolExists ("xwd"); }

        void xdotool (const std::string& arguments) const
        {
            std::system (("DISPLAY=" + display + " timeout 20 xdotool " + arguments + " >/dev/null 2>&1").c_str());
        }

        void click (juce::Point<int> p) const
        {
            xdotool ("mousemove " + std::to_string (p.x) + " " + std::to_string (p.y) + " sleep 0.2 click 1");
        }

        /** Double-clicks at a point, then parks the pointer (see parkPointer). */
        void doubleClick (juce::Point<int> p) const
        {
            xdotool ("mousemove " + std::to_string (p.x) + " " + std::to_string (p.y) + " sleep 0.2 click --repeat 2 --delay 80 1");
            parkPointer();
        }

        /** Presses at one point, moves to another with the button held and lets go there. */
        void drag (juce::Point<int> from, juce::Point<int> to) const
        {
            const auto at = [] (juce::Point<int> p) { return std::to_string (p.x) + " " + std::to_string (p.y); };
            xdotool ("mousemove " + at (from) + " sleep 0.2 mousedown 1 sleep 0.5 mousemove " + at ((from + to) / 2)
                     + " sleep 0.3 mousemove " + at (to) + " sleep 0.3 mouseup 1");
        }

        /** The screen area of the first window with that title, empty when there is none. */
        juce::Rectangle<int> findWindowArea (const std::string& title) const
        {
            const auto found = findWindows (title);
            return found.empty() ? juce::Rectangle<int>() : found.front();
        }

        void pressKeys (const std::string& keys) const  { xdotool ("key --delay 150 " + keys); }
        void typeText (const std::string& text) const   { xdotool ("type --delay 40 '" + text + "'"); }

        /** The whole screen as an image, read from xwd's dump (24 or 32 bits a pixel). */
        juce::Image grabScreen() const  { return grabArea ({ 0, 0, screenWidth, screenHeight }); }

        /** The part of the screen in an area (invalid when the screen cannot be read). Only that
            part is converted, so polling a small area stays cheap in a slowed test process. */
        juce::Image grabArea (juce::Rectangle<int> area) const
        {
            return grabWithXwd ("-root", area);
        }

        /** The first top-level window with that title, grabbed on its own: xwd cannot read the
            screen while a window of another depth is on it (the program's notices are such
            windows). Invalid when there is none. */
        juce::Image grabWindow (const std::string& title) const
        {
            const auto tree = runAndRead ("DISPLAY=" + display + " timeout 10 xwininfo -root -tree 2>/dev/null");
            std::smatch found;

            if (! std::regex_search (tree, found, std::regex ("(0x[0-9a-f]+) \"" + title + "\":")))
                return {};

            return grabWithXwd ("-id " + found[1].str(), { 0, 0, screenWidth, screenHeight });
        }

        /** Part of what xwd reads (of the screen, or of one window) as an image. */
        juce::Image grabWithXwd (const std::string& what, juce::Rectangle<int> area) const
        {
            // Named without juce::Random, whose shared generator is not for two threads (a
            // watchdog grabs the screen while the test may be grabbing it too).
            static std::atomic<int> dumps { 0 };
            const auto dump = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("desk-" + juce::String (getpid()) + "-" + juce::String (++dumps) + ".xwd");
            std::system (("DISPLAY=" + display + " timeout 20 xwd " + what + " -silent > '" + dump.getFullPathName().toStdString() + "' 2>/dev/null").c_str());

            juce::MemoryBlock data;
            dump.loadFileAsData (data);
            dump.deleteFile();

            const auto* bytes = static_cast<const juce::uint8*> (data.getData());
            auto field = [&] (int i) { return (int) juce::ByteOrder::bigEndianInt (bytes + 4 * i); };

            if (data.getSize() < 100)
                return {};

            const int headerSize = field (0), width = field (4), height = field (5), byteOrder = field (7);
            const int bitsPerPixel = field (11), bytesPerLine = field (12), numColours = field (19);
            const int pixelBytes = bitsPerPixel / 8;
            const size_t start = (size_t) headerSize + (size_t) numColours * 12;

            if ((pixelBytes != 3 && pixelBytes != 4) || width <= 0 || height <= 0
                 || data.getSize() < start + (size_t) bytesPerLine * (size_t) height)
                return {};

            area = area.getIntersection ({ 0, 0, width, height });

            if (area.isEmpty())
                return {};

            juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < area.getHeight(); ++y)
            {
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto* p = bytes + start + (size_t) (area.getY() + y) * (size_t) bytesPerLine
                                      + (size_t) ((area.getX() + x) * pixelBytes);
                    const auto r = byteOrder == 0 ? p[2] : p[pixelBytes - 3];
                    const auto g = p[1 + (pixelBytes == 4 && byteOrder != 0 ? 1 : 0)];
                    const auto b = byteOrder == 0 ? p[0] : p[pixelBytes - 1];
                    pixels.setPixelColour (x, y, juce::Colour (r, g, b));
                }
            }

            return image;
        }

        //==============================================================================
        // Waiting for what a click does. A slowed program (built with a sanitizer) may take long to
        // react, and X drops the events that reach a window still being mapped or laid out: each
        // click gets a generous deadline to take effect and is made again, a few times at most,
        // when it has not. A program that never reacts still fails the drive.

        /** Clicks at a point until the condition holds; whether it came to hold. */
        bool clickUntil (juce::Point<int> p, const std::function<bool()>& condition, int timeoutMs = 10000, int attempts = 3) const
        {
            return repeatUntil ([&] { click (p); }, condition, timeoutMs, attempts);
        }

        /** Drags (see drag) until the condition holds; whether it came to hold. */
        bool dragUntil (juce::Point<int> from, juce::Point<int> to, const std::function<bool()>& condition,
                        int timeoutMs = 10000, int attempts = 3) const
        {
            return repeatUntil ([&] { drag (from, to); }, condition, timeoutMs, attempts);
        }

        /** Clicks at a point until the screen changes in an area (a tab that shows it is selected, a
            field that shows what it took). The pointer waits in a corner of the screen, away from the
            program's window, before the area is first read and after each click, so that a control
            lit by the pointer passing over it does not count as a change. */
        bool clickUntilAreaChanges (juce::Point<int> p, juce::Rectangle<int> area, int timeoutMs = 10000, int attempts = 3) const
        {
            parkPointer();
            const auto before = grabArea (area);

            if (! before.isValid())
                return false;

            return repeatUntil ([&] { click (p); parkPointer(); },
                                [&] { return differ (before, grabArea (area)); }, timeoutMs, attempts);
        }

        /** Waits until an area shows more than one colour: a control drawn, where a window just
            mapped or grown shows only its background. */
        bool waitUntilDrawn (juce::Rectangle<int> area, int timeoutMs = 10000) const
        {
            return waitForOnClock ([&]
            {
                const auto image = grabArea (area);

                for (int y = 0; y < image.getHeight(); ++y)
                    for (int x = 0; x < image.getWidth(); ++x)
                        if (image.getPixelAt (x, y) != image.getPixelAt (0, 0))
                            return true;

                return false;
            }, timeoutMs);
        }

        /** A panel on its Screen, or one that has left it for a window of its own. */
        bool anyPanelOpen() const
        {
            return ! findWindows ("Screen").empty() || ! findWindows ("Settings Window").empty();
        }

        /** A panel's window (of that size) on screen: its own when it left its Screen, else the
            middle of the screen. */
        juce::Rectangle<int> panelArea (juce::Rectangle<int> size) const
        {
            const auto own = findWindows ("Settings Window");
            return own.empty() ? centredOnScreen (size) : own.front();
        }

        /** Closes the open panel (of that size) with its "X", where every settings window has it,
            until no panel is open. */
        bool closePanel (juce::Rectangle<int> size) const
        {
            const auto area = panelArea (size);
            return clickUntil ({ area.getRight() - 12, area.getY() + 12 }, [&] { return ! anyPanelOpen(); });
        }

        /** Keeps a picture of an area beside the gallery's once a grab of it comes back whole (it
            cannot while the program's notification is on it); whether it was kept. */
        bool keepShot (juce::Rectangle<int> area, const juce::String& name) const
        {
            juce::Image shot;
            waitForOnClock ([&] { shot = grabArea (area); return shot.isValid(); }, 20000);
            return shot.isValid() && gallery::writePng (shot, name);
        }

        /** Keeps a picture of the open panel (of that size) beside the gallery's, once drawn. */
        void keepPanelShot (juce::Rectangle<int> size, const juce::String& name) const
        {
            parkPointer();
            const auto area = panelArea (size);
            waitUntilDrawn (area);

            if (const auto shot = grabArea (area); shot.isValid())
                gallery::writePng (shot, name);
        }

        /** Opens the main menu with its button (if it is not open) and picks an entry with the
            keys, until a panel is open; whether one is. */
        bool openFromMainMenu (juce::Point<int> menuButton, const std::string& keys) const
        {
            for (int attempt = 0; attempt < 3 && ! anyPanelOpen(); ++attempt)
            {
                if (findWindows ("menu").empty())
                    clickUntil (menuButton, [&] { return findWindows ("menu").size() == 1; });

                pressKeys (keys);
                waitFor ([&] { return anyPanelOpen(); }, 8000);
            }

            return anyPanelOpen();
        }

        /** Types into a field once it shows it has the keyboard (its caret, or its editor opening);
            whether it did. */
        bool typeInto (juce::Point<int> field, juce::Rectangle<int> fieldArea, const std::string& text) const
        {
            if (! clickUntilAreaChanges (field, fieldArea))
                return false;

            pressKeys ("ctrl+a");
            typeText (text);
            return true;
        }

        /** Where a floating window of that size opens: in the middle of the screen. */
        static juce::Rectangle<int> centredOnScreen (juce::Rectangle<int> size)
        {
            return size.withPosition ((screenWidth - size.getWidth()) / 2, (screenHeight - size.getHeight()) / 2);
        }

        /** Moves the pointer to the screen's bottom right corner. */
        void parkPointer() const
        {
            xdotool ("mousemove " + std::to_string (screenWidth - 1) + " " + std::to_string (screenHeight - 1));
        }

        /** Whether two grabs of an area differ in any pixel (an unreadable grab differs from none). */
        static bool differ (const juce::Image& a, const juce::Image& b)
        {
            if (! a.isValid() || ! b.isValid())
                return false;

            if (a.getBounds() != b.getBounds())
                return true;

            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return true;

            return false;
        }

        /** Runs an action until the condition holds, allowing each run timeoutMs (stretched under a
            sanitizer) to take effect. */
        static bool repeatUntil (const std::function<void()>& action, const std::function<bool()>& condition,
                                 int timeoutMs, int attempts)
        {
            for (int attempt = 0; attempt < attempts && ! condition(); ++attempt)
            {
                action();

                if (waitForOnClock (condition, timeoutMs))
                    return true;
            }

            return condition();
        }

        juce::StringArray programPorts() const
        {
            juce::StringArray ports;
            ports.addLines (runAndRead ("JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + jackName + " timeout 10 jack_lsp 2>/dev/null"));
            ports.removeEmptyStrings();

            juce::StringArray own;

            for (auto& p : ports)
                if (p.startsWith ("Groove Lathe:"))
                    own.add (p);

            return own;
        }

        static constexpr int jackRate = 48000, jackPeriod = 512;
        static constexpr int screenWidth = 1280, screenHeight = 1024;

        std::string missing, display, jackName;
        pid_t xvfb = -1, jack = -1;
        std::vector<pid_t> programs;            // written by the test's thread under programsLock
        mutable std::mutex programsLock;
        std::vector<juce::File> errorFiles;
    };

    /** Calls back with the red, green and blue of every pixel of a picture, read through one
        bitmap: the drive looks at pictures often, in a test process maybe ten times slower. */
    inline void forEachPixel (const juce::Image& image, const std::function<void (int, int, juce::Colour)>& use)
    {
        if (! image.isValid())
            return;

        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                use (x, y, pixels.getPixelColour (x, y));
    }

    /** The share of pixels (0..1) that pass a test. */
    inline float shareOf (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
    {
        int n = 0;
        forEachPixel (image, [&] (int, int, juce::Colour c) { n += test (c) ? 1 : 0; });
        return (float) n / (float) juce::jmax (1, image.getWidth() * image.getHeight());
    }

    /** The program's mode tabs (areas in its layout) on its window. A tab is selected when the
        line along its top edge is drawn (a strip of three rows around it, clear of its side
        lines): a state the page is in, not a change it goes through, so a page still fading in is
        not taken for a switch. */
    struct ModeTabs
    {
        const StandaloneDesk& desk;
        juce::Rectangle<int> window;
        int layoutWidth = 0;

        juce::Point<int> at (juce::Point<int> inLayout) const   { return onProgramWindow (window, layoutWidth, inLayout.toFloat()); }

        bool isShown (juce::Rectangle<int> tab) const
        {
            const auto left = at (tab.getTopLeft()), right = at (tab.getTopRight());
            const juce::Rectangle<int> edge (left.x + 6, left.y - 1, right.x - left.x - 12, 3);
            return shareOf (desk.grabArea (edge), [] (juce::Colour c) { return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) > 110; }) > 0.2f;
        }

        /** Clicks a tab until it is selected and the one shown before is not. */
        bool switchTo (juce::Rectangle<int> to, juce::Rectangle<int> from) const
        {
            return StandaloneDesk::repeatUntil ([&] { desk.click (at (to.getCentre())); desk.parkPointer(); },
                                                [&] { return isShown (to) && ! isShown (from); }, 10000, 3);
        }
    };

    /** Ends a run that has hung (the program or a server it waits on stuck) before CTest's limit,
        naming the step it hung in and what the screen showed, and leaving no program, display or
        JACK server behind. */
    struct Watchdog
    {
        Watchdog (const StandaloneDesk& deskToWatch, int seconds, std::function<std::string()> describeScreen)
            : desk (deskToWatch),
              thread ([this, seconds, describeScreen]
              {
                  std::unique_lock<std::mutex> lock (mutex);

                  // A checked build's drives run several times slower; its ctest limit is doubled too.
                  const auto limit = std::chrono::seconds (seconds * (testhelpers::timeScale > 1 ? 2 : 1));

                  if (finished.wait_for (lock, limit, [this] { return done; }))
                      return;

                  std::cerr << "hung at: " << stage.load() << "\n" << describeScreen() << std::endl;

                  for (pid_t pid : desk.startedPrograms())
                      kill (pid, SIGKILL);

                  for (pid_t pid : { desk.jack, desk.xvfb })
                  {
                      if (pid > 0)
                      {
                          kill (pid, SIGTERM);
                          waitForExit (pid, 10000);
                      }
                  }

                  std::abort();
              })
        {
        }

        ~Watchdog()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }

            finished.notify_all();
            thread.join();
        }

        std::atomic<const char*> stage { "start" };

    private:
        const StandaloneDesk& desk;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread thread;
    };
}

using standalonedesk::StandaloneDesk;
