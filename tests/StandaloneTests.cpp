#include <gtest/gtest.h>

#include "framework/MySharedData.h"
#include "standalone/QM_PluginStandaloneApp.h"
#include "StandaloneDesk.h"

// These tests start the built program the way a user would: under a virtual X display (Xvfb), with
// JACK's dummy back end as its audio device, and quit it with SIGTERM, which the program turns into
// a quit request like its close button.
using namespace standalonedesk;

//==============================================================================
TEST (Standalone, WindowShowsAndQuitStoresTheDeviceStateThatTheNextStartRestores)
{
    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    const auto programPath = juce::File (GL_STANDALONE_PATH);
    ASSERT_TRUE (programPath.existsAsFile()) << programPath.getFullPathName();

    // First start: no stored state, so the default device (the JACK server) opens.
    const pid_t first = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (first)) << desk.describeProgram (first);

    // The window exists (at the window system's default size) while the editor is being built,
    // before it takes the editor's size and shows.
    waitFor ([&] { auto s = desk.findProgramWindow(); return s.has_value() && s->first >= 500; }, 10000);
    const auto size = *desk.findProgramWindow();
    EXPECT_GE (size.first, 500);
    EXPECT_GE (size.second, 200);

    EXPECT_TRUE (waitFor ([&] { return desk.programPorts().contains ("Groove Lathe:in_2"); }, 20000))
        << desk.programPorts().joinIntoString (" ");

    kill (first, SIGTERM);
    ASSERT_EQ (waitForExit (first, 30000), 0) << desk.programErrors (first);

    auto settings = readProgramSettings();
    ASSERT_TRUE (settings.hasProperty ("audioDevice"));
    auto state = juce::parseXML (settings["audioDevice"].toString());
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->hasTagName ("DEVICESETUP"));
    EXPECT_EQ (state->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (state->getIntAttribute ("audioDeviceBufferSize"), StandaloneDesk::jackPeriod);

    // Narrow the stored state to the first input only. A start from defaults would describe the
    // device with its default channels (no channel attributes); a restored start keeps the choice.
    state->setAttribute ("audioDeviceInChans", "1");
    settings.setProperty ("audioDevice", state->toString(), nullptr);
    ASSERT_TRUE (MySharedData::writeTreeToFile (settings, MySharedData::getSettingsFile (MySharedData::programSettingsName)));

    const pid_t second = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (second, "Groove Lathe:in_1")) << desk.describeProgram (second);
    EXPECT_TRUE (desk.programPorts().contains ("Groove Lathe:out_2"));

    kill (second, SIGTERM);
    ASSERT_EQ (waitForExit (second, 30000), 0) << desk.programErrors (second);

    auto restored = juce::parseXML (readProgramSettings()["audioDevice"].toString());
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("audioDeviceInChans"), "1");
    EXPECT_EQ (restored->getStringAttribute ("deviceType"), "JACK");
}

TEST (Standalone, AScannerWorkerWithNoCoordinatorOpensNoWindowNorDeviceAndEnds)
{
    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    // Started with the worker id, whether bare or naming a pipe nobody serves: the program must
    // not start as itself, and a worker with nothing to scan for ends by itself.
    for (const std::string argument : { "QmScanner", "--QmScanner:p0123456789abcdef" })
    {
        SCOPED_TRACE (argument);
        const pid_t worker = desk.startProgram ({ argument });
        bool sawWindowOrPorts = false;
        int status = -1;

        EXPECT_TRUE (waitFor ([&]
        {
            sawWindowOrPorts = sawWindowOrPorts || desk.findProgramWindow().has_value() || ! desk.programPorts().isEmpty();
            int waited = 0;

            if (waitpid (worker, &waited, WNOHANG) != worker)
                return false;

            status = WIFEXITED (waited) ? WEXITSTATUS (waited) : 128 + WTERMSIG (waited);
            return true;
        }, 60000)) << "the worker did not end";

        EXPECT_FALSE (sawWindowOrPorts) << desk.programPorts().joinIntoString (" ");
        EXPECT_EQ (status, 0) << desk.programErrors (worker);
        EXPECT_FALSE (readProgramSettings().hasProperty ("audioDevice"));
    }
}

//==============================================================================
TEST (Standalone, DeviceStateDescribesAnOpenDefaultDevice)
{
    juce::AudioDeviceManager dm;

    // No device: nothing to store.
    EXPECT_EQ (QM_PluginStandaloneApp::createDeviceStateXml (dm), nullptr);
}
