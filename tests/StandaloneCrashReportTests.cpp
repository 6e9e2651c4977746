// The crash report as it happens for a person: a crash log left by an earlier run is sent to the
// (real) service when the program next starts, once, and is gone afterwards; the start after
// that sends nothing.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "ServiceSetup.h"
#include "StandaloneDesk.h"

#include "framework/DataRoot.h"

#include <csignal>
#include <cstdlib>

using namespace standalonedesk;
using testhelpers::ContentService;
using testhelpers::filesKeptWith;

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
    const testhelpers::ScopedServiceAddress address (service.getBaseAddress());

    // The program's data root is the test's (the same HOME).
    const auto text = "Groove Lathe stopped: SIGABRT, run " + juce::Uuid().toString();
    const auto log = DataRoot::getCrashLogFile();
    ASSERT_TRUE (log.create().wasOk());
    ASSERT_TRUE (log.replaceWithText (text));

    const pid_t first = desk.startProgram();
    EXPECT_TRUE (waitFor ([&] { return ! log.exists(); }, 60000)) << desk.describeProgram (first);
    EXPECT_TRUE (waitFor ([&] { return filesKeptWith (service, text) == 1; }, 10000)) << service.getLog();

    kill (first, SIGTERM);
    EXPECT_EQ (waitForExit (first, 30000), 0) << desk.programErrors (first);

    // The next start has nothing to send.
    const pid_t second = desk.startProgram();
    EXPECT_TRUE (desk.waitForProgram (second)) << desk.describeProgram (second);
    kill (second, SIGTERM);
    EXPECT_EQ (waitForExit (second, 30000), 0) << desk.programErrors (second);

    EXPECT_EQ (filesKeptWith (service, text), 1);
    EXPECT_FALSE (log.exists());
}
