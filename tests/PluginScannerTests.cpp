// The plug-in scanner: files scanned in a worker process (the built standalone program started as
// scanner worker), so that the tests' own crashing and hanging plug-ins only fail their own files;
// the worker's answers treated as outside input; and the same descriptions out of process as in.

#include <gtest/gtest.h>

#include "PluginModuleKeeper.h"
#include "ScannerWorkers.h"
#include "TestHelpers.h"
#include "effects/CustomPluginScanner.h"
#include "effects/PluginScannerWorker.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"

#include <map>
#include <sys/inotify.h>
#include <unistd.h>

using namespace scannerworkers;

namespace
{
    /** A scanner that notes the files it is asked about, and scans through the built program. */
    struct RecordingScanner : public CustomPluginScanner
    {
        RecordingScanner()
        {
            setWorkerProgram (standaloneProgram());
        }

        bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
                                 const juce::String& fileOrIdentifier) override
        {
            {
                const juce::ScopedLock sl (lock);
                asked.add (fileOrIdentifier);
            }

            return CustomPluginScanner::findPluginTypesFor (format, results, fileOrIdentifier);
        }

        juce::StringArray takeAsked()
        {
            const juce::ScopedLock sl (lock);
            auto copy = asked;
            asked.clear();
            return copy;
        }

        juce::CriticalSection lock;
        juce::StringArray asked;
    };

    /** Runs one directory scan over a folder as the plug-in list window does, on this thread. */
    juce::StringArray scanFolder (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
                                  const juce::File& folder, const juce::File& deadMansPedal)
    {
        juce::PluginDirectoryScanner scanner (list, format, juce::FileSearchPath (folder.getFullPathName()),
                                              true, deadMansPedal, false);
        juce::String name;

        while (scanner.scanNextFile (true, name)) {}

        return scanner.getFailedFiles();
    }
}

//==============================================================================
TEST (PluginScanner, AWorkerAnswerIsReadOnlyWhenItIsAListOfDescriptionsOfTheRequestedFormat)
{
    juce::PluginDescription good;
    good.name = "Scan Healthy";
    good.pluginFormatName = "VST3";
    good.fileOrIdentifier = "/plugins/GlScanHealthy.vst3";
    good.uniqueId = 0x1234;

    const auto goodXml = good.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    struct Case { const char* what; juce::String text; bool accepted; int found; };
    const Case cases[] = {
        { "one description",              "<LIST>" + goodXml + "</LIST>",                      true,  1 },
        { "two descriptions (a shell)",   "<LIST>" + goodXml + goodXml + "</LIST>",            true,  2 },
        { "an empty list",                "<LIST/>",                                           true,  0 },
        { "nothing",                      "",                                                  false, 0 },
        { "not XML",                      "Segmentation fault (core dumped)",                  false, 0 },
        { "cut short",                    ("<LIST>" + goodXml).dropLastCharacters (10),        false, 0 },
        { "another root",                 "<PLUGINS>" + goodXml + "</PLUGINS>",                false, 0 },
        { "a child that is no plug-in",   "<LIST><SOMETHING name=\"x\"/></LIST>",             false, 0 },
        { "a description with no name",   "<LIST><PLUGIN format=\"VST3\" file=\"/a.vst3\"/></LIST>", false, 0 },
        { "a description of another format", "<LIST>" + goodXml.replace ("\"VST3\"", "\"VST\"") + "</LIST>", false, 0 },
        { "binary bytes",                 juce::String (juce::CharPointer_UTF8 ("\xff\xfe<LIST>\x01")), false, 0 },
    };

    for (const auto& c : cases)
    {
        juce::OwnedArray<juce::PluginDescription> results;
        results.add (new juce::PluginDescription (good));   // what the list held before stays

        const auto parsed = juce::parseXML (c.text);
        EXPECT_EQ (CustomPluginScanner::readAnswer (parsed.get(), "VST3", results), c.accepted) << c.what;
        EXPECT_EQ (results.size(), 1 + c.found) << c.what;
    }
}

TEST (PluginScanner, TheWorkerAnswersAListOfWhatItsFormatsFindAndNothingForAnUnknownFormat)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    PluginScannerWorker worker;
    const auto healthy = testPlugin ("GlScanHealthy").getFullPathName();

    const auto found = worker.scanOnMessageThread ("VST3", healthy);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Scan Healthy");
    EXPECT_EQ (found[0]->numInputChannels, 2);
    EXPECT_EQ (found[0]->numOutputChannels, 2);

    // The answer's text reads back into the same description.
    const auto answer = PluginScannerWorker::createAnswer (found);
    EXPECT_TRUE (answer.startsWith ("<?xml"));
    juce::OwnedArray<juce::PluginDescription> readBack;
    ASSERT_TRUE (CustomPluginScanner::readAnswer (juce::parseXML (answer).get(), "VST3", readBack));
    ASSERT_EQ (readBack.size(), 1);
    EXPECT_TRUE (readBack[0]->isDuplicateOf (*found[0]));

    EXPECT_TRUE (worker.scanOnMessageThread ("AU", healthy).isEmpty());
    const auto empty = juce::parseXML (PluginScannerWorker::createAnswer (worker.scanOnMessageThread ("LV2", healthy)));
    ASSERT_NE (empty, nullptr);
    EXPECT_TRUE (empty->hasTagName ("LIST"));
    EXPECT_EQ (empty->getNumChildElements(), 0);
}

TEST (PluginScanner, TheHealthyTestPluginLoadsAndPassesItsInputThrough)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, testPlugin ("GlScanHealthy").getFullPathName());
    ASSERT_EQ (found.size(), 1);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    instance->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, std::sin ((float) (i + 1) * 0.05f * (float) (ch + 1)));

    const juce::AudioBuffer<float> input (block);
    instance->processBlock (block, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << ", sample " << i;

    instance->releaseResources();
}

TEST (PluginScanner, AProcessWithoutAnApplicationScansInItsOwnProcess)
{
    // As the VST3 plug-in inside a host: no application of its own, so no worker to start.
    CustomPluginScanner scanner;
    EXPECT_FALSE (scanner.scansInWorker());

    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> results;
    EXPECT_TRUE (scanner.findPluginTypesFor (format, results, testPlugin ("GlScanHealthy").getFullPathName()));
    ASSERT_EQ (results.size(), 1);
    EXPECT_EQ (results[0]->name, "Scan Healthy");
    EXPECT_EQ (liveWorkers(), 0);
}

TEST (PluginScanner, TheFileTimeLimitComesFromTheEnvironmentThenTheSettingThenTheDefault)
{
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner scanner;
    CustomPluginScanner::setFileTimeLimit (0);
    EXPECT_EQ (scanner.getFileTimeLimit(), CustomPluginScanner::defaultFileTimeLimitMs);
    EXPECT_GE (CustomPluginScanner::defaultFileTimeLimitMs, 60000);    // slow real plug-ins

    juce::ValueTree settings ("Groove Lathe");
    settings.setProperty (CustomPluginScanner::fileTimeLimitSetting, 4000, nullptr);
    scanner.applySettings (settings);
    EXPECT_EQ (scanner.getFileTimeLimit(), 4000);

    settings.setProperty (CustomPluginScanner::fileTimeLimitSetting, "nonsense", nullptr);
    scanner.applySettings (settings);
    EXPECT_EQ (scanner.getFileTimeLimit(), CustomPluginScanner::defaultFileTimeLimitMs);

    settings.setProperty (CustomPluginScanner::fileTimeLimitSetting, -5, nullptr);
    scanner.applySettings (settings);
    EXPECT_EQ (scanner.getFileTimeLimit(), CustomPluginScanner::defaultFileTimeLimitMs);

    scanner.setFileTimeLimit (4000);
    setenv (CustomPluginScanner::fileTimeLimitVariable, "2500", 1);
    EXPECT_EQ (scanner.getFileTimeLimit(), 2500);
    setenv (CustomPluginScanner::fileTimeLimitVariable, "soon", 1);
    EXPECT_EQ (scanner.getFileTimeLimit(), 4000);
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
}

//==============================================================================
TEST (PluginScanner, AFolderWithACrashingAndAHangingPluginIsScannedOutOfProcessAndOnlyTheHealthyOneListed)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    ASSERT_TRUE (standaloneProgram().existsAsFile());

    juce::VST3PluginFormat format;
    juce::KnownPluginList list;
    auto owned = std::make_unique<RecordingScanner>();
    auto& scanner = *owned;
    list.setCustomScanner (std::move (owned));

    // Short enough to keep the test quick, long enough for the healthy plug-in in a slowed build on a
    // loaded machine (the worker, a second copy of the program, starts within the limit too).
    scanner.setFileTimeLimit (10000 * testhelpers::timeScale);
    ASSERT_TRUE (scanner.scansInWorker());

    const auto pedal = testhelpers::testHome().getChildFile ("RecentlyCrashedPluginsList");
    const auto healthy = testPlugin ("GlScanHealthy").getFullPathName();
    const auto crasher = testPlugin ("GlScanCrasher").getFullPathName();
    const auto hanger = testPlugin ("GlScanHanger").getFullPathName();

    const auto failed = scanFolder (list, format, testPluginFolder(), pedal);

    // The healthy one is listed, as an in-process scan describes it.
    ASSERT_EQ (list.getNumTypes(), 1);
    const auto listed = list.getTypes()[0];
    EXPECT_EQ (listed.name, "Scan Healthy");
    EXPECT_EQ (listed.fileOrIdentifier, healthy);
    EXPECT_EQ (listed.numInputChannels, 2);
    EXPECT_EQ (listed.numOutputChannels, 2);

    // The other two failed and are black-listed: the list window shows them as deactivated.
    const auto blacklisted = list.getBlacklistedFiles();
    EXPECT_EQ (blacklisted.size(), 2) << blacklisted.joinIntoString (", ");
    EXPECT_TRUE (blacklisted.contains (crasher));
    EXPECT_TRUE (blacklisted.contains (hanger));
    EXPECT_FALSE (blacklisted.contains (healthy));
    EXPECT_TRUE (failed.isEmpty()) << failed.joinIntoString (", ");

    // Each was tried once; this process lived through all three (the dead-man's pedal, which
    // names a file only while this process scans it, is empty again).
    auto asked = scanner.takeAsked();
    asked.sort (false);
    EXPECT_EQ (asked, juce::StringArray (crasher, hanger, healthy)) << asked.joinIntoString (", ");
    EXPECT_TRUE (pedal.loadFileAsString().trim().isEmpty()) << pedal.loadFileAsString();

    // The scan's end ends its worker; the hung one was ended when its time ran out.
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return liveWorkers() == 0; }, 20000)) << liveWorkers();

    // A second scan tries neither failed file again, nor the listed one, which is up to date.
    EXPECT_TRUE (scanFolder (list, format, testPluginFolder(), pedal).isEmpty());
    EXPECT_TRUE (scanner.takeAsked().isEmpty());
    EXPECT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getBlacklistedFiles().size(), 2);

    // Once the user clears them they are tried again, and fail again.
    list.clearBlacklistedFiles();
    scanFolder (list, format, testPluginFolder(), pedal);
    asked = scanner.takeAsked();
    asked.sort (false);
    EXPECT_EQ (asked, juce::StringArray (crasher, hanger)) << asked.joinIntoString (", ");
    EXPECT_EQ (list.getBlacklistedFiles().size(), 2);
    EXPECT_EQ (list.getNumTypes(), 1);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return liveWorkers() == 0; }, 20000)) << liveWorkers();
}

TEST (PluginScanner, StoppingTheScanWhileTheWorkerHangsReturnsNothingAndEndsTheWorker)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // A scan job of the list window's kind, stopped while its worker hangs on a file; the time
    // limit stays at its long default, so only the stop can end the wait.
    struct ScanJob : public juce::ThreadPoolJob
    {
        ScanJob() : juce::ThreadPoolJob ("scan") { scanner.setWorkerProgram (standaloneProgram()); }

        JobStatus runJob() override
        {
            juce::VST3PluginFormat format;
            answered = scanner.findPluginTypesFor (format, results, testPlugin ("GlScanHanger").getFullPathName());
            finished = true;
            return jobHasFinished;
        }

        CustomPluginScanner scanner;
        juce::OwnedArray<juce::PluginDescription> results;
        std::atomic<bool> answered { false }, finished { false };
    };

    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (0);
    juce::ThreadPool pool (1);
    ScanJob job;
    pool.addJob (&job, false);

    ASSERT_TRUE (testhelpers::pumpUntil ([] { return liveWorkers() == 1; }, 20000));
    EXPECT_FALSE (job.finished);

    // The worker is ended with the stop; the file yields nothing and is not blamed.
    EXPECT_TRUE (pool.removeAllJobs (true, 30000 * testhelpers::timeScale));
    EXPECT_TRUE (job.finished);
    EXPECT_TRUE (job.answered);
    EXPECT_TRUE (job.results.isEmpty());
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return liveWorkers() == 0; }, 20000)) << liveWorkers();
}

TEST (PluginScanner, AWorkerSlowerToStartThanAFilesLimitIsWaitedForAndTheFileCountsOnlyOnceItIsReady)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // The program as a busy machine starts it: longer before it answers anything than a file may
    // take, and than the link's own ping limit. Its start-up is not the file's time.
    const int fileLimitMs = 3000 * testhelpers::timeScale;
    const juce::TemporaryFile script (".sh");
    // Written with plain line feeds: JUCE's default "\r\n" would make the interpreter "/bin/sh\r".
    ASSERT_TRUE (script.getFile().replaceWithText ("#!/bin/sh\nsleep " + juce::String (fileLimitMs / 1000 + 9) + "\nexec \""
                                                   + standaloneProgram().getFullPathName() + "\" \"$@\"\n",
                                                   false, false, "\n"));
    ASSERT_TRUE (script.getFile().setExecutePermission (true));

    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (fileLimitMs);
    CustomPluginScanner scanner;
    scanner.setWorkerProgram (script.getFile());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_TRUE (scanner.findPluginTypesFor (format, found, testPlugin ("GlScanHealthy").getFullPathName()));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Scan Healthy");

    scanner.scanFinished();
    CustomPluginScanner::setFileTimeLimit (0);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return liveWorkers() == 0; }, 20000)) << liveWorkers();
}

//==============================================================================
TEST (PluginScanner, DebiansVst2PluginsAreDescribedAlikeOutOfProcessAndInProcess)
{
    juce::StringArray files;
    juce::Array<juce::File> candidates { juce::File ("/usr/lib/vst/lsp-plugins/comp-delay-stereo.so") };
    candidates.addArray (juce::File ("/usr/lib/lxvst").findChildFiles (juce::File::findFiles, false, "Dragonfly*.so"));

    for (const auto& f : candidates)
        if (f.existsAsFile())
            files.add (f.getFullPathName());

    if (files.isEmpty())
        GTEST_SKIP() << "no VST2 plug-in installed (Debian packages lsp-plugins-vst, dragonfly-reverb-vst)";

    juce::VSTPluginFormat format;
    CustomPluginScanner inProcess, outOfProcess;
    outOfProcess.setWorkerProgram (standaloneProgram());
    ASSERT_FALSE (inProcess.scansInWorker());
    ASSERT_TRUE (outOfProcess.scansInWorker());

    // Everything but the time of the scan itself.
    const auto describe = [] (const juce::PluginDescription& d)
    {
        auto xml = d.createXml();
        xml->removeAttribute ("infoUpdateTime");
        return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    };

    for (const auto& file : files)
    {
        testhelpers::keepPluginModuleMappedForTheLeakCheck (file);

        juce::OwnedArray<juce::PluginDescription> here, there;
        ASSERT_TRUE (inProcess.findPluginTypesFor (format, here, file)) << file;
        ASSERT_TRUE (outOfProcess.findPluginTypesFor (format, there, file)) << file;

        ASSERT_FALSE (here.isEmpty()) << file;
        ASSERT_EQ (here.size(), there.size()) << file;

        for (int i = 0; i < here.size(); ++i)
            EXPECT_EQ (describe (*here[i]), describe (*there[i])) << file;
    }

    // One worker served every file, and ends with the scan.
    EXPECT_EQ (liveWorkers(), 1);
    outOfProcess.scanFinished();
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return liveWorkers() == 0; }, 20000)) << liveWorkers();
}

//==============================================================================
TEST (PluginScanner, AWorkerIsKilledAndCollectedWhenItsFileIsGivenUpAndWhenTheScanEnds)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // Nothing may be left the moment the scanner returns: no worker still running (a hung one
    // kept busy for seconds after it was given up) and no zombie (an ended worker nobody
    // collected stayed one until the program quit).
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (5000 * testhelpers::timeScale);

    struct Case { const char* plugin; bool scanned; bool endScan; };
    const Case cases[] = {
        { "GlScanHanger",  false, false },   // given up at the time limit
        { "GlScanCrasher", false, false },   // gone by itself
        { "GlScanHealthy", true,  true  },   // answered; ended with the scan
    };

    for (const auto& c : cases)
    {
        CustomPluginScanner scanner;
        scanner.setWorkerProgram (standaloneProgram());
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;

        EXPECT_EQ (scanner.findPluginTypesFor (format, found, testPlugin (c.plugin).getFullPathName()), c.scanned) << c.plugin;
        EXPECT_EQ (found.size(), c.scanned ? 1 : 0) << c.plugin;

        if (c.endScan)
        {
            EXPECT_EQ (liveWorkers(), 1) << c.plugin << ": the worker serves the scan's next file";
            scanner.scanFinished();
        }

        const auto left = childrenOf ((int) getpid());
        EXPECT_EQ (left.running, 0) << c.plugin;
        EXPECT_EQ (left.zombies, 0) << c.plugin;
    }

    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (PluginScanner, AFileStoppedBeforeItsTimeRanOutIsNotBlamedAndTheNextScanListsIt)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // The list window's kind of scan job, on the list itself, stopped once its worker has been
    // loading a slow, healthy plug-in for seconds, long before the file's time limit.
    struct ScanJob : public juce::ThreadPoolJob
    {
        explicit ScanJob (juce::KnownPluginList& listToFill) : juce::ThreadPoolJob ("scan"), list (listToFill) {}

        JobStatus runJob() override
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            list.scanAndAddFile (testPlugin ("GlScanSlow").getFullPathName(), true, found, format);
            list.scanFinished();
            finished = true;
            return jobHasFinished;
        }

        juce::KnownPluginList& list;
        std::atomic<bool> finished { false };
    };

    juce::KnownPluginList list;
    auto scanner = std::make_unique<CustomPluginScanner>();
    scanner->setWorkerProgram (standaloneProgram());
    list.setCustomScanner (std::move (scanner));

    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (60000 * testhelpers::timeScale);
    setenv ("GL_SCAN_SLOW_MS", juce::String (8000 * testhelpers::timeScale).toRawUTF8(), 1);

    {
        juce::ThreadPool pool (1);
        ScanJob job (list);
        pool.addJob (&job, false);

        ASSERT_TRUE (testhelpers::pumpUntil ([] { return liveWorkers() == 1; }, 20000));

        // Seconds into the load (the worker, slowly started under a sanitizer, has the request).
        juce::Thread::sleep (3000 * testhelpers::timeScale);
        ASSERT_FALSE (job.finished);

        const auto stoppedAt = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (pool.removeAllJobs (true, 30000 * testhelpers::timeScale));
        EXPECT_TRUE (job.finished);
        EXPECT_LT (juce::Time::getMillisecondCounter() - stoppedAt, (juce::uint32) (5000 * testhelpers::timeScale));
    }

    // Not blamed, not listed; its worker is gone.
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << list.getBlacklistedFiles().joinIntoString (", ");
    EXPECT_EQ (list.getNumTypes(), 0);
    EXPECT_EQ (workersLeft(), 0) << describeChildren();

    // The next scan, not stopped, waits for it and lists it.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    list.scanAndAddFile (testPlugin ("GlScanSlow").getFullPathName(), true, found, format);
    list.scanFinished();
    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].name, "Scan Slow");
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_EQ (workersLeft(), 0) << describeChildren();

    unsetenv ("GL_SCAN_SLOW_MS");
    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (PluginScanner, NothingAPluginStartsOutlivesItsFileWhetherItLoadsHangsCrashesOrIsStopped)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // The forking plug-in leaves a child in the worker's process group and a grandchild in a
    // session of its own that ignores SIGTERM (or, its child gone at once, the grandchild alone,
    // as a daemon); then it works, hangs or crashes. However its file ends (the scan's end, the
    // time limit, the crash, a stop), nothing it started outlives it.
    enum class End { scanEnds, timeLimit, crash, stop };

    struct Case { const char* name; const char* then; bool childExits; End end; };
    const Case cases[] = {
        { "loads, then the scan ends",               "",      false, End::scanEnds },
        { "hangs past its time limit",               "hang",  false, End::timeLimit },
        { "crashes",                                 "crash", false, End::crash },
        { "hangs, and is stopped",                   "hang",  false, End::stop },
        { "leaves a daemon, then the scan ends",     "",      true,  End::scanEnds },
        { "leaves a daemon, hangs, and is stopped",  "hang",  true,  End::stop },
        { "leaves a daemon, then crashes",           "crash", true,  End::crash },
    };

    const auto idFile = testhelpers::testHome().getChildFile ("forked.txt");
    setenv ("GL_SCAN_FORKER_PID_FILE", idFile.getFullPathName().toRawUTF8(), 1);
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);

    const auto statField = [] (const juce::String& pid, int index)
    {
        const auto stat = juce::File ("/proc/" + pid + "/stat").loadFileAsString();
        return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {})[index];
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        idFile.deleteFile();
        setenv ("GL_SCAN_FORKER_THEN", c.then, 1);
        setenv ("GL_SCAN_FORKER_CHILD", c.childExits ? "exit" : "", 1);
        const auto startedRunning = c.childExits ? 1 : 2;
        CustomPluginScanner::setFileTimeLimit ((c.end == End::timeLimit ? 5000 : 60000) * testhelpers::timeScale);

        CustomPluginScanner scanner;
        scanner.setWorkerProgram (standaloneProgram());
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        const auto plugin = testPlugin ("GlScanForker").getFullPathName();
        juce::StringArray ids;

        const auto bothSetUp = [&]
        {
            ids.clear();
            idFile.readLines (ids);
            ids.removeEmptyStrings();
            return ids.size() == 2;
        };

        if (c.end == End::stop)
        {
            // As the list window scans: a job on a thread of its own, which the stop ends.
            struct ScanJob : public juce::ThreadPoolJob
            {
                ScanJob (std::function<void()> scanToRun) : juce::ThreadPoolJob ("scan"), scan (std::move (scanToRun)) {}
                JobStatus runJob() override     { scan(); return jobHasFinished; }
                std::function<void()> scan;
            };

            bool answered = false;
            juce::ThreadPool pool (1);
            ScanJob job ([&] { answered = scanner.findPluginTypesFor (format, found, plugin); });
            pool.addJob (&job, false);

            // Both set up (the plug-in returns only then).
            ASSERT_TRUE (testhelpers::pumpUntil (bothSetUp, 30000)) << idFile.loadFileAsString();

            // The grandchild left the worker's group and session; it is still below the worker
            // (its parent's child, or, an orphan, the worker's).
            const auto worker = juce::String (workerIds()[0]);
            const auto child = ids[0].trim(), grandchild = ids[1].trim();
            EXPECT_EQ (statField (grandchild, 3), grandchild) << "the grandchild leads a session of its own";
            EXPECT_NE (statField (grandchild, 2), worker);

            if (c.childExits)
            {
                EXPECT_TRUE (testhelpers::pumpUntil ([&] { return statField (grandchild, 1) == worker; }, 5000))
                    << "the orphaned grandchild's parent is " << statField (grandchild, 1) << ", not the worker " << worker;
            }
            else
            {
                EXPECT_EQ (statField (child, 2), worker) << "the child is in the worker's group";
                EXPECT_EQ (statField (grandchild, 1), child);
            }

            EXPECT_EQ (processesStillRunning (idFile).size(), startedRunning);

            EXPECT_TRUE (pool.removeAllJobs (true, 30000 * testhelpers::timeScale));
            EXPECT_TRUE (answered);
        }
        else
        {
            EXPECT_EQ (scanner.findPluginTypesFor (format, found, plugin), c.end == End::scanEnds);
            EXPECT_TRUE (bothSetUp()) << idFile.loadFileAsString();
        }

        EXPECT_EQ (found.size(), c.end == End::scanEnds ? 1 : 0);

        if (c.end == End::scanEnds)
        {
            // A child that exits may still be on its way out as the plug-in's load returns.
            EXPECT_TRUE (testhelpers::pumpUntil ([&] { return processesStillRunning (idFile).size() == startedRunning; }, 5000 * testhelpers::timeScale))
                << "the worker serves the scan's next file, its plug-in's children live\n" << processesStillRunning (idFile).joinIntoString ("\n");
            scanner.scanFinished();
        }

        EXPECT_TRUE (processesStillRunning (idFile).isEmpty()) << processesStillRunning (idFile).joinIntoString ("\n");
        EXPECT_EQ (workersLeft(), 0) << describeChildren();
    }

    unsetenv ("GL_SCAN_FORKER_THEN");
    unsetenv ("GL_SCAN_FORKER_CHILD");
    unsetenv ("GL_SCAN_FORKER_PID_FILE");
    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (PluginScanner, AWorkerOpensReadsAndWritesNoneOfTheUsersFiles)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // The user's files as the program last wrote them: the plug-in list, the library's files and
    // the program settings.
    const auto root = DataRoot::getUserRoot();
    juce::PluginDescription known;
    known.name = "Known Before";
    known.pluginFormatName = "VST3";
    known.fileOrIdentifier = "/nowhere/KnownBefore.vst3";
    juce::KnownPluginList list;
    list.addType (known);
    ASSERT_TRUE (root.createDirectory());
    ASSERT_TRUE (DataRoot::getPluginListFile().replaceWithText (list.createXml()->toString()));

    juce::StringArray userFiles { DataRoot::getPluginListFile().getFullPathName() };

    for (const auto* name : { "Samples", "Tracks", "Presets", "Packs", "AudioPacks", "Settings" })
    {
        juce::ValueTree tree (name);
        tree.appendChild (juce::ValueTree ("entry").setProperty ("name", "kept", nullptr), nullptr);
        const auto file = DataRoot::getLibraryFolder().getChildFile (name);
        ASSERT_TRUE (DataRoot::writeTreeFile (tree, file));
        userFiles.add (file.getFullPathName());
    }

    juce::ValueTree settings (MySharedData::programSettingsName);
    settings.setProperty ("kept", true, nullptr);
    ASSERT_TRUE (MySharedData::writeTreeToFile (settings, MySharedData::getSettingsFile (MySharedData::programSettingsName)));
    userFiles.add (MySharedData::getSettingsFile (MySharedData::programSettingsName).getFullPathName());

    std::map<juce::String, juce::MemoryBlock> before;

    for (const auto& path : userFiles)
        juce::File (path).loadFileAsData (before[path]);

    // Every opening, read, write, creation or removal under the data root is reported; nothing
    // else in this process goes there while the worker runs.
    const int watcher = inotify_init1 (IN_NONBLOCK);
    ASSERT_GE (watcher, 0);
    juce::Array<juce::File> folders { root };
    folders.addArray (root.findChildFiles (juce::File::findDirectories, true));
    std::map<int, juce::String> watched;

    for (const auto& folder : folders)
        watched[inotify_add_watch (watcher, folder.getFullPathName().toRawUTF8(), IN_ALL_EVENTS)] = folder.getFullPathName();

    // A worker that scans a file, stays a while (a full copy of the program rewrote the plug-in
    // list about a second after it started) and ends as at the end of a scan (when the copy wrote
    // the library's files).
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (60000 * testhelpers::timeScale);
    CustomPluginScanner scanner;
    scanner.setWorkerProgram (standaloneProgram());
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_TRUE (scanner.findPluginTypesFor (format, found, testPlugin ("GlScanHealthy").getFullPathName()));
    EXPECT_EQ (found.size(), 1);
    juce::Thread::sleep (3000 * testhelpers::timeScale);
    scanner.scanFinished();
    CustomPluginScanner::setFileTimeLimit (0);
    EXPECT_EQ (workersLeft(), 0) << describeChildren();

    juce::StringArray touched;
    alignas (inotify_event) char events[16384];

    for (ssize_t n; (n = read (watcher, events, sizeof (events))) > 0;)
    {
        for (ssize_t at = 0; at < n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + at);
            touched.addIfNotAlreadyThere (watched[event->wd] + "/" + (event->len > 0 ? juce::String (event->name) : juce::String()));
            at += (ssize_t) (sizeof (inotify_event) + event->len);
        }
    }

    close (watcher);
    EXPECT_TRUE (touched.isEmpty()) << "the worker touched: " << touched.joinIntoString (", ");

    for (const auto& path : userFiles)
    {
        juce::MemoryBlock now;
        juce::File (path).loadFileAsData (now);
        EXPECT_EQ (now, before[path]) << path;
    }
}
