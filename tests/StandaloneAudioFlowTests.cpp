#include <gtest/gtest.h>

#include "DrumLoop.h"
#include "LoopbackProbe.h"
#include "StandaloneDesk.h"

#include <cmath>

// The running program on a real device: a JACK client of the test's own plays a drum loop into the
// program's inputs and records what comes back from its outputs.
using namespace standalonedesk;

namespace
{
    /**
        Compares the loudness over time (RMS of 10 ms windows, one every millisecond) of a returned
        channel with that of what was sent some lag earlier. The equaliser's band splits and the
        oversampling filters rotate the phase of the sound, which reshapes a drum hit's waveform
        but keeps its envelope; so the envelopes are compared, not the samples. Windows that
        touch a missed cycle are left out.
    */
    struct EnvelopeComparison
    {
        static constexpr int window = 480, hop = 48;

        /** `sent` holds what was sent from `maxLag` samples before the recorded sample `from` up to `to`. */
        EnvelopeComparison (const LoopbackProbe& probe, int channel, const std::vector<float>& sent,
                            int fromIndex, int toIndex, int maxLagToUse)
            : length (toIndex - fromIndex), maxLag (maxLagToUse)
        {
            const float* returned = probe.recorded.getReadPointer (channel);
            returnedEnergy.push_back (0.0);
            heardCount.push_back (0);

            for (int i = fromIndex; i < toIndex; ++i)
            {
                returnedEnergy.push_back (returnedEnergy.back() + (double) returned[i] * returned[i]);
                heardCount.push_back (heardCount.back() + (probe.heard[(size_t) i] ? 1 : 0));
            }

            sentEnergy.push_back (0.0);

            for (float x : sent)
                sentEnergy.push_back (sentEnergy.back() + (double) x * x);
        }

        struct Result
        {
            double correlation = 0.0;   // of the two envelopes; 1 when one is a scaled copy of the other
            double levelDb = -200.0;    // returned energy over sent energy
        };

        Result at (int lag) const
        {
            std::vector<std::pair<double, double>> pairs;
            double returnedSum = 0.0, sentSum = 0.0;

            for (int k = 0; k + window <= length; k += hop)
            {
                if (heardCount[(size_t) (k + window)] - heardCount[(size_t) k] < window)
                    continue;

                const int s = k + maxLag - lag;
                const double r = returnedEnergy[(size_t) (k + window)] - returnedEnergy[(size_t) k];
                const double x = sentEnergy[(size_t) (s + window)] - sentEnergy[(size_t) s];
                pairs.emplace_back (std::sqrt (x / window), std::sqrt (r / window));
                returnedSum += r;
                sentSum += x;
            }

            Result result;

            if (pairs.size() < 2 || sentSum <= 0.0 || returnedSum <= 0.0)
                return result;

            result.levelDb = 10.0 * std::log10 (returnedSum / sentSum);

            double meanX = 0.0, meanY = 0.0;

            for (auto [x, y] : pairs)
            {
                meanX += x;
                meanY += y;
            }

            meanX /= (double) pairs.size();
            meanY /= (double) pairs.size();

            double cross = 0.0, varianceX = 0.0, varianceY = 0.0;

            for (auto [x, y] : pairs)
            {
                cross += (x - meanX) * (y - meanY);
                varianceX += (x - meanX) * (x - meanX);
                varianceY += (y - meanY) * (y - meanY);
            }

            if (varianceX > 0.0 && varianceY > 0.0)
                result.correlation = cross / std::sqrt (varianceX * varianceY);

            return result;
        }

        int length, maxLag;
        std::vector<double> returnedEnergy, sentEnergy;
        std::vector<int> heardCount;
    };

    /** Where a sanitizer writes a process's reports: the file log_path names in the options
        (.ci/sanitize sets it), one per process id; none when the reports go to standard error. */
    juce::File sanitizerReportFileOf (pid_t pid)
    {
        const char* optionsVariable = testhelpers::sanitizer == testhelpers::Sanitizer::thread ? "TSAN_OPTIONS" : "ASAN_OPTIONS";
        const auto options = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable (optionsVariable, {}), " :", "\"'");

        for (const auto& option : options)
        {
            if (! option.startsWith ("log_path="))
                continue;

            const auto path = option.fromFirstOccurrenceOf ("=", false, false).unquoted();

            if (path.isEmpty() || path == "stderr" || path == "stdout")
                return {};

            return juce::File::getCurrentWorkingDirectory().getChildFile (path + "." + juce::String ((int) pid));
        }

        return {};
    }
}

//==============================================================================
TEST (StandaloneAudioFlow, DrumLoopSentIntoTheRunningProgramComesBackOnTheDelayedThruPath)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "the drum kit " << DrumLoop::kitFolder().getFullPathName()
                     << " (Debian package hydrogen-drumkits) is not installed";

    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    constexpr int rate = StandaloneDesk::jackRate;

    // Kept well below full scale so the output limiter (0 dB) stays out of the comparison.
    auto loop = DrumLoop::renderBar (rate);
    loop.applyGain (0.5f / juce::jmax (1.0e-6f, loop.getMagnitude (0, loop.getNumSamples())));

    // Three seconds; the first one lets the program settle (load, analysis grid) after connecting.
    const int settle = rate, measured = 2 * rate;
    // The program is forked before the probe's JACK threads start, and the probe joins the server
    // once the program is up (see waitForProgram). The window is the last thing the program
    // builds; once it shows, the processor plays.
    const pid_t running = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (running)) << desk.describeProgram (running);

    LoopbackProbe probe (desk.jackName, loop, settle + measured);
    ASSERT_TRUE (probe.isOpen()) << "no JACK client on the test's server " << desk.jackName;
    ASSERT_TRUE (probe.activate());

    const juce::String program ("Groove Lathe");
    juce::StringArray programInputs, programOutputs;

    ASSERT_TRUE (waitFor ([&]
    {
        programInputs = probe.portsOf (program, JackPortIsInput);
        programOutputs = probe.portsOf (program, JackPortIsOutput);
        return programInputs.size() >= 2 && programOutputs.size() >= 2;
    }, 60000)) << "program ports: " << programInputs.joinIntoString (" ") << " / " << programOutputs.joinIntoString (" ");

    // The program's own transport runs from the first block and nothing outside can stop it, so
    // only the playing engine is heard here (a stopped one silences Thru, see the beat engine's tests).
    ASSERT_TRUE (probe.connect (programInputs, programOutputs));

    probe.startRecording();
    ASSERT_TRUE (waitFor ([&] { return probe.hasRecordedAll(); }, 20000)) << "the JACK server stopped running the probe";

    const auto heardCount = std::count (probe.heard.begin() + settle, probe.heard.end(), 1);
    ASSERT_GE (heardCount, measured * 9 / 10) << "too many cycles were missed to compare";

    // Expected delay: the standalone transport runs at 120 bpm in 4/4, and at 48 kHz the master
    // processor oversamples by 2. A bar is 2 s x 96 kHz = 192000 processing samples; the analysis
    // window is the next power of two above a 64th of that (3000), 4096 processing samples. The
    // Thru path runs as late as the notes the engine sends: that window, one frame of the grid
    // (1/128 bar, 1500), one block (the JACK period at the processing rate) and 2 ms (192), in host
    // samples. The loop through the JACK graph adds up to one period; the equaliser's band splits
    // and the oversampling filters delay the low end, which carries most of a drum loop's energy,
    // by a few milliseconds more.
    const int thruDelay = (4096 + 1500 + 2 * StandaloneDesk::jackPeriod + 192) / 2;
    const int maxExtra = StandaloneDesk::jackPeriod + 480;
    const int maxLag = thruDelay + 2 * maxExtra;
    const int from = settle, to = settle + measured;

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch + 1));
        const EnvelopeComparison envelopes (probe, ch, probe.sentBefore (ch, from, to, maxLag), from, to, maxLag);

        // The loop's hits are a quarter of a second apart, beyond the searched lags, so the best
        // lag is the delay itself, not a neighbouring hit.
        int bestLag = 0;
        EnvelopeComparison::Result best;

        for (int lag = 0; lag <= maxLag; ++lag)
        {
            const auto result = envelopes.at (lag);

            if (result.correlation > best.correlation)
            {
                best = result;
                bestLag = lag;
            }
        }

        EXPECT_GE (bestLag, thruDelay);
        EXPECT_LE (bestLag, thruDelay + maxExtra);

        // Processed audio comes out: the delayed input at its own level (Thru at 0 dB, the
        // centred crossfade's +3 dB capped at unity, the equaliser flat, "Mix" fully wet).
        EXPECT_GT (best.correlation, 0.95) << "at lag " << bestLag;
        EXPECT_NEAR (best.levelDb, 0.0, 1.0) << "at lag " << bestLag;

        // Not the dry input passed straight through the graph (at once or one period late).
        for (int lag : { 0, StandaloneDesk::jackPeriod })
            EXPECT_LT (envelopes.at (lag).correlation, 0.5) << "at lag " << lag;
    }

    // Quitting while the sound flows closes the device cleanly.
    kill (running, SIGTERM);
    EXPECT_EQ (waitForExit (running, 30000), 0) << desk.programErrors (running);
}

TEST (StandaloneAudioFlow, RunsAMinuteWithADrumLoopPlayingInAndQuitsWithoutASanitizerReport)
{
    // The sanitizer builds (.ci/sanitize) build the program with the same sanitizer as this test.
    if (testhelpers::sanitizer == testhelpers::Sanitizer::none)
        GTEST_SKIP() << "looks for sanitizer reports, so it runs in the sanitizer builds only (.ci/sanitize)";

    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "the drum kit " << DrumLoop::kitFolder().getFullPathName()
                     << " (Debian package hydrogen-drumkits) is not installed";

    StandaloneDesk desk;

    if (! desk.missing.empty())
        GTEST_SKIP() << desk.missing;

    constexpr int rate = StandaloneDesk::jackRate;
    auto loop = DrumLoop::renderBar (rate);
    loop.applyGain (0.5f / juce::jmax (1.0e-6f, loop.getMagnitude (0, loop.getNumSamples())));

    const pid_t running = desk.startProgram();
    ASSERT_TRUE (desk.waitForProgram (running)) << desk.describeProgram (running);

    LoopbackProbe probe (desk.jackName, loop, rate);
    ASSERT_TRUE (probe.isOpen()) << "no JACK client on the test's server " << desk.jackName;
    ASSERT_TRUE (probe.activate());

    const juce::String program ("Groove Lathe");
    juce::StringArray programInputs, programOutputs;

    ASSERT_TRUE (waitFor ([&]
    {
        programInputs = probe.portsOf (program, JackPortIsInput);
        programOutputs = probe.portsOf (program, JackPortIsOutput);
        return programInputs.size() >= 2 && programOutputs.size() >= 2;
    }, 60000)) << desk.describeProgram (running);

    ASSERT_TRUE (probe.connect (programInputs, programOutputs));

    // A minute of drums going in: the engine analyses, learns and replays them while the window
    // repaints its views, the settings and the device state are loaded and the players sound.
    bool stayedUp = true;

    for (auto end = juce::Time::getMillisecondCounter() + 60000; stayedUp && juce::Time::getMillisecondCounter() < end;)
    {
        stayedUp = isRunning (running);
        juce::Thread::sleep (250);
    }

    if (stayedUp)
    {
        // Still processing after the minute: a second of what comes back is not silent.
        probe.startRecording();
        EXPECT_TRUE (waitFor ([&] { return probe.hasRecordedAll(); }, 20000)) << "the JACK server stopped running the probe";
        EXPECT_GT (probe.recorded.getMagnitude (0, rate), 0.0f);
        kill (running, SIGTERM);
    }

    // A program that ended early has been reaped by isRunning already.
    const int status = stayedUp ? waitForExit (running, 30000) : -1;
    const auto errors = desk.programErrors (running);

    // Kept beside the test's other output for looking at, whatever the result.
    juce::File::getCurrentWorkingDirectory().getChildFile ("standalone-under-sanitizer.stderr").replaceWithText (errors);

    EXPECT_TRUE (stayedUp) << "the program ended within the minute:\n" << errors;
    EXPECT_EQ (status, 0) << errors;

    // The program's reports go to its own file when the options name a folder for them, else to
    // its standard error.
    const auto reportFile = sanitizerReportFileOf (running);

    if (reportFile != juce::File())
        EXPECT_FALSE (reportFile.exists()) << reportFile.loadFileAsString();

    for (auto* marker : { "WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:" })
        EXPECT_FALSE (errors.contains (marker)) << errors;
}
