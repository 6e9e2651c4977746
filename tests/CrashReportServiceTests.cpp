// A crash log left by an earlier run, against the real service: the first clients of the next
// run send it once, the service keeps it as the report of that run, and the log is gone.

#include <gtest/gtest.h>

#include "ContentService.h"
#include "ServiceSetup.h"
#include "TestHelpers.h"

#include "content/API_Adaptor.h"
#include "framework/DataRoot.h"

using testhelpers::ContentService;
using testhelpers::filesKeptWith;

TEST (CrashReport, ALogLeftByAnEarlierRunReachesTheServiceOnceAndIsDeleted)
{
    ContentService::Options unseeded;
    unseeded.seeded = false;
    ContentService service (unseeded);
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    testhelpers::ClientOf client (service);

    const auto text = juce::String ("Groove Lathe crashed: SIGSEGV in PatternEngine::render, ")
                    + juce::Uuid().toString();   // unique, so the service's copy is told apart
    const auto log = DataRoot::getCrashLogFile();
    ASSERT_TRUE (log.create().wasOk());
    ASSERT_TRUE (log.replaceWithText (text));

    {
        // The clients a starting program makes: one report among them.
        API_Adaptor first, second, third;
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! log.exists(); }, 15000)) << "the log is deleted once sent";
        testhelpers::pumpMessages (200);
    }

    EXPECT_EQ (filesKeptWith (service, text), 1) << service.getLog();

    // Nothing is sent again in this run, even for a new log.
    ASSERT_TRUE (log.replaceWithText (text));
    {
        API_Adaptor later;
        testhelpers::pumpMessages (300);
    }
    EXPECT_TRUE (log.existsAsFile());
    EXPECT_EQ (filesKeptWith (service, text), 1);
}
