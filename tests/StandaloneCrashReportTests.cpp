// The crash report as it happens for a person: a crash log left by an earlier run is sent to the
// (real) service when the program next starts, once, and is gone afterwards; the start after
// that sends nothing.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "StandaloneDesk.h"

#include "framework/DataRoot.h"

#include <csignal>
#include <cstdlib>

using namespace standalonedesk;
using testhelpers::ContentService;

namespace
{
    int filesKeptWith (const ContentService& service, const juce::String& text)
    {
        int n = 0;

        for (const auto& f : service.getDataFolder().getChildFile ("files").findChildFiles (juce::File::findFiles, true))
            n += f.loadFileAsString() == text ? 1 : 0;

        return n;
    }
}

TEST (StandaloneCrashReport, ALogLeftByTheLastRunIsSentAtTheNextStartAndDeleted)
{
    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    ContentService::Options unseeded;
    unseeded.seeded = false;
    ContentService service (unseeded);
    ASSERT_TRUE (service.isRunning()) << service.getLog();

    // The program is started with this process's environment: it finds the service there.
    const auto previousAddress = juce::SystemStats::getEnvironmentVariable (API_Adaptor::serviceAddressVariable, {});
    setenv (API_Adaptor::serviceAddressVariable, service.getBaseAddress().toRawUTF8(), 1);

    // The program's data root is the test's (the same HOME).
    const auto text = "Groove Lathe stopped: SIGABRT, run " + juce::Uuid().toString();
    const auto log = DataRoot::getCrashLogFile();
    ASSERT_TRUE (log.create().wasOk());
    ASSERT_TRUE (log.replaceWithText (text));

    const pid_t first = desk.startProgram();
    EXPECT_TRUE (waitFor ([&] { return ! log.exists(); }, 60000)) << desk.programErrors (first);
    EXPECT_TRUE (waitFor ([&] { return filesKeptWith (service, text) == 1; }, 10000)) << service.getLog();

    kill (first, SIGTERM);
    EXPECT_EQ (waitForExit (first, 30000), 0) << desk.programErrors (first);

    // The next start has nothing to send.
    const pid_t second = desk.startProgram();
    EXPECT_TRUE (waitFor ([&] { return desk.findProgramWindow().has_value(); }, 60000));
    kill (second, SIGTERM);
    EXPECT_EQ (waitForExit (second, 30000), 0) << desk.programErrors (second);

    EXPECT_EQ (filesKeptWith (service, text), 1);
    EXPECT_FALSE (log.exists());

    setenv (API_Adaptor::serviceAddressVariable, previousAddress.toRawUTF8(), 1);
}
