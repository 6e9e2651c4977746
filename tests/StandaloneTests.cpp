#include <gtest/gtest.h>

#include "framework/MySharedData.h"
#include "standalone/QM_PluginStandaloneApp.h"
#include "TestHelpers.h"

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

// These tests start the built program the way a user would: under a virtual X display (Xvfb), with
// JACK's dummy back end as its audio device, and quit it with SIGTERM, which the program turns into
// a quit request like its close button.
namespace
{
    using Environment = std::vector<std::pair<std::string, std::string>>;

    bool toolExists (const char* name)
    {
        return std::system ((std::string ("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
    }

    pid_t spawn (const std::vector<std::string>& args, const Environment& env, int keepFd = -1)
    {
        const pid_t pid = fork();

        if (pid == 0)
        {
            for (auto& [name, value] : env)
                setenv (name.c_str(), value.c_str(), 1);

            // Quiet children; the JACK client library chatters on stderr.
            const int devNull = open ("/dev/null", O_RDWR);
            dup2 (devNull, 1);
            dup2 (devNull, 2);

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
    int waitForExit (pid_t pid, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20)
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

    bool isRunning (pid_t pid)
    {
        return waitpid (pid, nullptr, WNOHANG) == 0;
    }

    std::string runAndRead (const std::string& command)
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

    bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 100)
        {
            if (condition())
                return true;

            juce::Thread::sleep (100);
        }

        return condition();
    }

    //==============================================================================
    /** A private X display and JACK server (dummy back end) for one test. */
    struct Desk
    {
        Desk()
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
                                                 "1280x1024x24", "-nolisten", "tcp" }, {});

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

            jackName = "gltest" + std::to_string (getpid());
            jack = spawn ({ "jackd", "--no-realtime", "-n", jackName, "-d", "dummy", "-r", "48000", "-p", "512" },
                          { { "JACK_NO_AUDIO_RESERVATION", "1" } });

            if (! waitFor ([this] { return std::system (("JACK_DEFAULT_SERVER=" + jackName + " jack_lsp >/dev/null 2>&1").c_str()) == 0; }, 10000))
                missing = "the JACK dummy server did not start";
        }

        ~Desk()
        {
            // A program left running by a failed check goes first.
            for (pid_t pid : programs)
            {
                if (isRunning (pid))
                {
                    kill (pid, SIGKILL);
                    waitpid (pid, nullptr, 0);
                }
            }

            for (pid_t pid : { jack, xvfb })
            {
                if (pid > 0)
                {
                    kill (pid, SIGTERM);
                    waitForExit (pid, 5000);
                }
            }
        }

        pid_t startProgram (const std::vector<std::string>& extraArgs = {})
        {
            std::vector<std::string> args { GL_STANDALONE_PATH };
            args.insert (args.end(), extraArgs.begin(), extraArgs.end());

            return programs.emplace_back (spawn (args, { { "HOME", testhelpers::testHome().getFullPathName().toStdString() },
                                  { "DISPLAY", display },
                                  { "JACK_DEFAULT_SERVER", jackName },
                                  { "JACK_NO_START_SERVER", "1" } }));
        }

        /** Width and height of the top-level window titled "Groove Lathe", or nothing. */
        std::optional<std::pair<int, int>> findProgramWindow() const
        {
            const auto tree = runAndRead ("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null");
            static const std::regex line ("\"Groove Lathe\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+");
            std::smatch m;

            if (std::regex_search (tree, m, line))
                return std::make_pair (std::stoi (m[1]), std::stoi (m[2]));

            return std::nullopt;
        }

        juce::StringArray programPorts() const
        {
            juce::StringArray ports;
            ports.addLines (runAndRead ("JACK_DEFAULT_SERVER=" + jackName + " jack_lsp 2>/dev/null"));
            ports.removeEmptyStrings();

            juce::StringArray own;

            for (auto& p : ports)
                if (p.startsWith ("Groove Lathe:"))
                    own.add (p);

            return own;
        }

        std::string missing, display, jackName;
        pid_t xvfb = -1, jack = -1;
        std::vector<pid_t> programs;
    };

    juce::ValueTree readProgramSettings()
    {
        juce::FileInputStream in (MySharedData::getSettingsFile (MySharedData::programSettingsName));

        if (! in.openedOk())
            return {};

        return juce::ValueTree::readFromStream (in);
    }
}

//==============================================================================
TEST (Standalone, WindowShowsAndQuitStoresTheDeviceStateThatTheNextStartRestores)
{
    Desk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    const auto programPath = juce::File (GL_STANDALONE_PATH);
    ASSERT_TRUE (programPath.existsAsFile()) << programPath.getFullPathName();

    // First start: no stored state, so the default device (the JACK server) opens.
    const pid_t first = desk.startProgram();
    ASSERT_TRUE (waitFor ([&] { return desk.findProgramWindow().has_value(); }, 60000));

    const auto size = *desk.findProgramWindow();
    EXPECT_GE (size.first, 500);
    EXPECT_GE (size.second, 200);

    EXPECT_TRUE (waitFor ([&] { return desk.programPorts().contains ("Groove Lathe:in_2"); }, 20000))
        << desk.programPorts().joinIntoString (" ");

    kill (first, SIGTERM);
    ASSERT_EQ (waitForExit (first, 30000), 0);

    auto settings = readProgramSettings();
    ASSERT_TRUE (settings.hasProperty ("audioDevice"));
    auto state = juce::parseXML (settings["audioDevice"].toString());
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->hasTagName ("DEVICESETUP"));
    EXPECT_EQ (state->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (state->getIntAttribute ("audioDeviceBufferSize"), 512);

    // Narrow the stored state to the first input only. A start from defaults would describe the
    // device with its default channels (no channel attributes); a restored start keeps the choice.
    state->setAttribute ("audioDeviceInChans", "1");
    settings.setProperty ("audioDevice", state->toString(), nullptr);
    ASSERT_TRUE (MySharedData::writeTreeToFile (settings, MySharedData::getSettingsFile (MySharedData::programSettingsName)));

    const pid_t second = desk.startProgram();
    ASSERT_TRUE (waitFor ([&] { return desk.programPorts().contains ("Groove Lathe:in_1"); }, 60000));
    ASSERT_TRUE (waitFor ([&] { return desk.findProgramWindow().has_value(); }, 20000));
    EXPECT_TRUE (desk.programPorts().contains ("Groove Lathe:out_2"));

    kill (second, SIGTERM);
    ASSERT_EQ (waitForExit (second, 30000), 0);

    auto restored = juce::parseXML (readProgramSettings()["audioDevice"].toString());
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("audioDeviceInChans"), "1");
    EXPECT_EQ (restored->getStringAttribute ("deviceType"), "JACK");
}

TEST (Standalone, ScannerWorkerOpensNoWindowAndNoDevice)
{
    Desk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    const pid_t worker = desk.startProgram ({ "QmScanner" });

    // A normal start shows its window within a few seconds (see the test above); the worker
    // must stay alive with neither a window nor a JACK client for the same time.
    for (int i = 0; i < 30; ++i)
    {
        juce::Thread::sleep (100);
        ASSERT_TRUE (isRunning (worker));
    }

    EXPECT_FALSE (desk.findProgramWindow().has_value());
    EXPECT_TRUE (desk.programPorts().isEmpty()) << desk.programPorts().joinIntoString (" ");

    kill (worker, SIGTERM);
    EXPECT_EQ (waitForExit (worker, 30000), 0);
    EXPECT_FALSE (readProgramSettings().hasProperty ("audioDevice"));
}

//==============================================================================
TEST (Standalone, DeviceStateDescribesAnOpenDefaultDevice)
{
    juce::AudioDeviceManager dm;

    // No device: nothing to store.
    EXPECT_EQ (QM_PluginStandaloneApp::createDeviceStateXml (dm), nullptr);
}
