// The scan of the plug-in list window: the walk of the chosen folders (each real folder once, each
// plug-in once, whatever links lead there; no walk into bundles; stopped between two entries), the
// scan running on a thread of its own with the tests' own healthy, crashing and hanging plug-ins
// in a folder linking to itself, stopped while a plug-in hangs or loads slowly (nothing blamed,
// the files left unscanned named and tried by the next scan), and the folders kept per format
// (their names exactly as chosen). What a scan keeps: an entry updated where it lies is announced,
// a file reached through another path is scanned under the path the list knows, an entry whose
// path is gone gives way to the same file found elsewhere, files that held no plug-in are tried
// again only once they change (a bundle once its module does), and a file the program died
// scanning in a worker is scanned again. Nothing a plug-in starts outlives its scan, and a worker
// holds no descriptor of the scanning process.

#include <gtest/gtest.h>

#include "ScannerWorkers.h"
#include "TestHelpers.h"
#include "effects/BackgroundPluginScan.h"
#include "effects/CustomPluginScanner.h"
#include "effects/PluginFileSearch.h"
#include "effects/PluginListPanel.h"

#include <sys/stat.h>

using namespace scannerworkers;

namespace
{
    /** A fresh folder of the test's own. */
    juce::File makeFolder (const juce::String& name)
    {
        auto folder = testhelpers::testHome().getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }

    void link (const juce::File& linkFile, const juce::String& target)
    {
        ASSERT_TRUE (juce::File::createSymbolicLink (linkFile, target, true)) << linkFile.getFullPathName();
    }

    /** A stand-in plug-in: the walk only looks at names (and that they exist). */
    void makeBundle (const juce::File& bundle)
    {
        ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux").createDirectory());
        ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so").create());
    }

    juce::StringArray sorted (juce::StringArray list)
    {
        list.sort (false);
        return list;
    }

    /** A plug-in list whose files are scanned by the built program as worker. */
    std::unique_ptr<juce::KnownPluginList> makeWorkerScannedList()
    {
        auto list = std::make_unique<juce::KnownPluginList>();
        auto scanner = std::make_unique<CustomPluginScanner>();
        scanner->setWorkerProgram (standaloneProgram());
        list->setCustomScanner (std::move (scanner));
        return list;
    }

    /** A folder as a user might have it: the three test plug-ins (the built bundles, linked) and
        two links to the folder itself. */
    juce::File makeTroubledFolder()
    {
        const auto folder = makeFolder ("troubled");

        for (auto* name : { "GlScanHealthy", "GlScanCrasher", "GlScanHanger" })
            link (folder.getChildFile (juce::String (name) + ".vst3"), testPlugin (name).getFullPathName());

        link (folder.getChildFile ("again"), ".");
        link (folder.getChildFile ("once more"), folder.getFullPathName());
        return folder;
    }
}

//==============================================================================
TEST (PluginFileSearch, EachRealFolderIsWalkedOnceAndEachPluginFoundOnceWhateverLinksLeadThere)
{
    juce::VST3PluginFormat vst3;

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> build;
        juce::StringArray expected;     // relative to the folder
        juce::StringArray extraPlaces;  // searched besides the folder
    };

    const Case cases[] = {
        { "a link to the folder itself",
          [] (const juce::File& f) { makeBundle (f.getChildFile ("A.vst3")); link (f.getChildFile ("self"), "."); },
          { "A.vst3" }, {} },
        { "two links to the folder itself",
          [] (const juce::File& f) { makeBundle (f.getChildFile ("A.vst3")); link (f.getChildFile ("self"), ".");
                                     link (f.getChildFile ("me"), f.getFullPathName()); },
          { "A.vst3" }, {} },
        { "links up from a subfolder, and to a sibling",
          [] (const juce::File& f) { makeBundle (f.getChildFile ("sub/B.vst3")); link (f.getChildFile ("sub/up"), "..");
                                     link (f.getChildFile ("a link to sub"), "sub"); makeBundle (f.getChildFile ("A.vst3")); },
          { "A.vst3", "sub/B.vst3" }, {} },
        { "a plug-in reached through a link to it, a dangling link",
          [] (const juce::File& f) { makeBundle (f.getChildFile ("A.vst3")); link (f.getChildFile ("Alias.vst3"), "A.vst3");
                                     link (f.getChildFile ("gone"), "nowhere"); },
          { "A.vst3" }, {} },
        { "a hidden folder named like the format's bundles (the user's \".vst3\"), as a place and inside one",
          [] (const juce::File& f) { makeBundle (f.getChildFile (".vst3/A.vst3")); makeBundle (f.getChildFile ("sub/.vst3/B.vst3")); },
          { ".vst3/A.vst3", "sub/.vst3/B.vst3" }, { "case/.vst3" } },
        { "the folder named again, through a link and as a subfolder",
          [] (const juce::File& f) { makeBundle (f.getChildFile ("sub/B.vst3")); link (f.getParentDirectory().getChildFile ("alias"), f.getFullPathName()); },
          { "sub/B.vst3" }, { "alias", "case/sub" } },
    };

    for (const auto& c : cases)
    {
        const auto folder = makeFolder ("case");
        c.build (folder);

        juce::FileSearchPath places (folder.getFullPathName());

        for (const auto& extra : c.extraPlaces)
            places.add (folder.getParentDirectory().getChildFile (extra));

        juce::StringArray expected;

        for (const auto& path : c.expected)
            expected.add (folder.getChildFile (path).getFullPathName());

        PluginFileSearch search (vst3);
        EXPECT_EQ (sorted (search.search (places)).joinIntoString ("\n"), sorted (expected).joinIntoString ("\n")) << c.what;
        EXPECT_FALSE (search.wasStopped()) << c.what;
    }
}

TEST (PluginFileSearch, TheVst2WalkDoesNotEnterPluginBundles)
{
    const auto folder = makeFolder ("formats");
    makeBundle (folder.getChildFile ("Three.vst3"));
    makeBundle (folder.getChildFile ("sub/Four.vst3"));
    makeBundle (folder.getChildFile ("Five.lv2"));
    ASSERT_TRUE (folder.getChildFile ("two.so").create());
    ASSERT_TRUE (folder.getChildFile ("sub/deeper/two-more.so").create());

    juce::VSTPluginFormat vst;
    juce::VST3PluginFormat vst3;
    const juce::FileSearchPath places (folder.getFullPathName());

    PluginFileSearch vstSearch (vst), vst3Search (vst3);
    EXPECT_EQ (sorted (vstSearch.search (places)),
               sorted ({ folder.getChildFile ("two.so").getFullPathName(), folder.getChildFile ("sub/deeper/two-more.so").getFullPathName() }));
    EXPECT_EQ (sorted (vst3Search.search (places)),
               sorted ({ folder.getChildFile ("Three.vst3").getFullPathName(), folder.getChildFile ("sub/Four.vst3").getFullPathName() }));

    // The built test plug-ins hold their modules inside their bundles: no VST2 file among them.
    if (haveTestPlugins())
    {
        PluginFileSearch builtSearch (vst);
        EXPECT_TRUE (builtSearch.search (juce::FileSearchPath (testPluginFolder().getFullPathName())).isEmpty());
    }
}

TEST (PluginFileSearch, AWalkStopsWhenAskedAndFindsAllWhenNot)
{
    const auto folder = makeFolder ("wide");

    for (int i = 0; i < 20; ++i)
        makeBundle (folder.getChildFile ("f" + juce::String (i).paddedLeft ('0', 2) + "/P" + juce::String (i) + ".vst3"));

    struct StoppingSearch : public PluginFileSearch
    {
        using PluginFileSearch::PluginFileSearch;

        bool shouldStop() override                      { return stopAfter >= 0 && walked >= stopAfter; }
        void folderStarted (const juce::File&) override { ++walked; }

        int stopAfter = -1, walked = 0;
    };

    juce::VST3PluginFormat vst3;
    const juce::FileSearchPath places (folder.getFullPathName());

    StoppingSearch stopped (vst3);
    stopped.stopAfter = 4;
    const auto partial = stopped.search (places);
    EXPECT_TRUE (stopped.wasStopped());
    EXPECT_EQ (stopped.walked, 4);
    EXPECT_LT (partial.size(), 4);

    StoppingSearch whole (vst3);
    EXPECT_EQ (whole.search (places).size(), 20);
    EXPECT_FALSE (whole.wasStopped());
    EXPECT_EQ (whole.walked, 21);
}

//==============================================================================
TEST (BackgroundPluginScan, AFolderLinkingToItselfTwiceWithACrasherAndAHangerListsTheHealthyPluginOnceAndLeavesNoWorker)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    const auto folder = makeTroubledFolder();
    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    juce::VSTPluginFormat vst;

    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (10000 * testhelpers::timeScale);

    // Both formats, as a folder dropped on the list is scanned.
    BackgroundPluginScan scan (*list, { &vst3, &vst }, juce::FileSearchPath (folder.getFullPathName()),
                               testhelpers::testHome().getChildFile ("RecentlyCrashedPluginsList"));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return scan.isFinished(); }, 120000)) << scan.getStatus();

    ASSERT_EQ (list->getNumTypes(), 1);
    EXPECT_EQ (list->getTypes()[0].name, "Scan Healthy");
    EXPECT_EQ (list->getTypes()[0].fileOrIdentifier, folder.getChildFile ("GlScanHealthy.vst3").getFullPathName());

    const juce::StringArray failing { folder.getChildFile ("GlScanCrasher.vst3").getFullPathName(),
                                      folder.getChildFile ("GlScanHanger.vst3").getFullPathName() };
    EXPECT_EQ (sorted (list->getBlacklistedFiles()), failing);
    EXPECT_EQ (sorted (scan.getNewlyBlacklistedFiles()), failing);
    EXPECT_TRUE (scan.getFailedFiles().isEmpty()) << scan.getFailedFiles().joinIntoString (", ");
    EXPECT_EQ (scan.getNumFilesFound(), 3);
    EXPECT_FALSE (scan.wasStopped());

    // The scan's end ended its worker; the given-up ones went when they were given up.
    EXPECT_EQ (workersLeft(), 0) << describeChildren();
    CustomPluginScanner::setFileTimeLimit (0);
}

//==============================================================================
TEST (PluginListPanel, TheScanFoldersAreKeptPerFormatAndTheChooserStartsInTheLastOneOrAtHome)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::VSTPluginFormat());
    auto& vst3 = *formats.getFormat (0);
    auto& vst = *formats.getFormat (1);

    juce::ValueTree settings ("Groove Lathe");
    int saves = 0;

    // Nothing kept yet: each format's own defaults.
    EXPECT_EQ (PluginListPanel::getScanFolders (settings, vst3).toString(), vst3.getDefaultLocationsToSearch().toString());
    EXPECT_EQ (PluginListPanel::getScanFolders (settings, vst).toString(), vst.getDefaultLocationsToSearch().toString());

    const auto first = makeFolder ("my plugins"), second = makeFolder ("more plugins");
    juce::FileSearchPath chosen;
    chosen.add (first);
    chosen.add (second);

    {
        juce::KnownPluginList list;
        PluginListPanel panel (formats, list, {}, settings, [&saves] { ++saves; });
        panel.scanFolders (vst3, chosen);
        EXPECT_EQ (saves, 1);
        ASSERT_TRUE (panel.isScanRunning());
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! panel.isScanRunning(); }, 20000));
    }

    // The next dialog for VST3 shows them; VST keeps its own.
    EXPECT_EQ (PluginListPanel::getScanFolders (settings, vst3).toString(), chosen.toString());
    EXPECT_EQ (PluginListPanel::getScanFolders (settings, vst).toString(), vst.getDefaultLocationsToSearch().toString());

    // The chooser starts in the last folder that is there, else at home; never in the program's
    // working folder.
    EXPECT_EQ (PluginListPanel::getBrowseStart (chosen), second);
    second.deleteRecursively();
    EXPECT_EQ (PluginListPanel::getBrowseStart (chosen), first);
    first.deleteRecursively();
    EXPECT_EQ (PluginListPanel::getBrowseStart (chosen), juce::File::getSpecialLocation (juce::File::userHomeDirectory));

    // Scanning no folder at all forgets them: the defaults come back.
    juce::KnownPluginList list;
    PluginListPanel panel (formats, list, {}, settings, [&saves] { ++saves; });
    panel.scanFolders (vst3, {});
    EXPECT_EQ (PluginListPanel::getScanFolders (settings, vst3).toString(), vst3.getDefaultLocationsToSearch().toString());
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! panel.isScanRunning(); }, 20000));
}

TEST (PluginListPanel, CancelWhileAPluginHangsEndsTheScanAtOnceBlamesNothingAndTheNextScanTriesItAgain)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    auto list = makeWorkerScannedList();
    juce::ValueTree settings ("Groove Lathe");

    const auto folder = makeFolder ("hanging");
    const auto hanger = folder.getChildFile ("GlScanHanger.vst3").getFullPathName();
    link (folder.getChildFile ("GlScanHanger.vst3"), testPlugin ("GlScanHanger").getFullPathName());

    // The long default limit: only Cancel ends the wait, long before the file's time runs out.
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (0);

    PluginListPanel panel (formats, *list, {}, settings, {});
    panel.setSize (400, 600);

    for (int scan = 0; scan < 2; ++scan)
    {
        SCOPED_TRACE (scan == 0 ? "the first scan" : "the next scan");
        panel.scanFolders (*formats.getFormat (0), juce::FileSearchPath (folder.getFullPathName()));

        // The bar shows what is tested, with Cancel beside it; the plug-in has hung for seconds.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return liveWorkers() == 1; }, 20000));
        testhelpers::pumpMessages (3000 * testhelpers::timeScale);
        ASSERT_TRUE (panel.isScanRunning());
        ASSERT_NE (panel.getRunningScan(), nullptr);
        EXPECT_TRUE (panel.getRunningScan()->getStatus().contains ("GlScanHanger.vst3")) << panel.getRunningScan()->getStatus();
        ASSERT_TRUE (panel.getCancelButton().isVisible());

        const auto cancelAt = juce::Time::getMillisecondCounter();
        panel.getCancelButton().triggerClick();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! panel.isScanRunning(); }, 5000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - cancelAt, (juce::uint32) (5000 * testhelpers::timeScale));

        // Neither black-listed nor listed; the bar and the worker are gone.
        EXPECT_TRUE (list->getBlacklistedFiles().isEmpty()) << list->getBlacklistedFiles().joinIntoString (", ");
        EXPECT_EQ (list->getNumTypes(), 0);
        EXPECT_FALSE (panel.getCancelButton().isVisible());
        EXPECT_EQ (workersLeft(), 0) << describeChildren();
    }

    EXPECT_FALSE (list->getBlacklistedFiles().contains (hanger));
}

TEST (PluginListPanel, ClosingTheListWhileAPluginHangsEndsItsWorker)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // As at the program's quit, which deletes the list window with the panel.
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    auto list = makeWorkerScannedList();
    const auto folder = makeFolder ("hanging");
    link (folder.getChildFile ("GlScanHanger.vst3"), testPlugin ("GlScanHanger").getFullPathName());

    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (0);

    auto panel = std::make_unique<PluginListPanel> (formats, *list, juce::File(), juce::ValueTree ("Groove Lathe"), nullptr);
    panel->scanFolders (*formats.getFormat (0), juce::FileSearchPath (folder.getFullPathName()));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return liveWorkers() == 1; }, 20000));
    testhelpers::pumpMessages (500);

    const auto closedAt = juce::Time::getMillisecondCounter();
    panel.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - closedAt, (juce::uint32) (5000 * testhelpers::timeScale));
    EXPECT_EQ (workersLeft(), 0) << describeChildren();
}

//==============================================================================
namespace
{
    struct ChangeCounter : public juce::ChangeListener
    {
        explicit ChangeCounter (juce::ChangeBroadcaster& b) : source (b)    { source.addChangeListener (this); }
        ~ChangeCounter() override                                           { source.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override     { ++count; }

        juce::ChangeBroadcaster& source;
        int count = 0;
    };

    /** Scans places for VST3 plug-ins and waits for the end. */
    void scanAndWait (BackgroundPluginScan& scan)
    {
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return scan.isFinished(); }, 60000)) << scan.getStatus();
        testhelpers::pumpMessages (50);     // the list's change messages
    }

    /** What a link in /proc names ("pipe:[...]" for a pipe). */
    juce::String linkTarget (const juce::String& path)
    {
        char target[512] {};
        const auto length = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        return length > 0 ? juce::String::fromUTF8 (target, (int) length) : juce::String();
    }

    const juce::File& noPedal()
    {
        static const juce::File none;
        return none;
    }

    /** A folder holding copies of the healthy and the crashing plug-in, and a link to it. */
    struct LinkedFolder
    {
        juce::File real, linked;
    };

    LinkedFolder makeLinkedFolder()
    {
        LinkedFolder folder { makeFolder ("real plugins"), testhelpers::testHome().getChildFile ("linked plugins") };
        copyPluginAs ("GlScanHealthy", folder.real, "GlScanHealthy");
        copyPluginAs ("GlScanCrasher", folder.real, "GlScanCrasher");
        folder.linked.deleteFile();
        link (folder.linked, folder.real.getFullPathName());
        return folder;
    }
}

TEST (BackgroundPluginScan, APluginUpdatedWhereItLiesIsAnnouncedSoTheListFileKeepsIt)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    const auto folder = makeFolder ("updated");
    auto bundle = copyPluginAs ("GlScanVendorA", folder, "GlScanVendor");
    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    CustomPluginScanner::setFileTimeLimit (20000 * testhelpers::timeScale);

    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (folder.getFullPathName()), noPedal());
        scanAndWait (scan);
    }

    ASSERT_EQ (list->getNumTypes(), 1);
    EXPECT_EQ (list->getTypes()[0].manufacturerName, "Vendor A");

    // Rebuilt by another vendor: the same plug-in (class and path), a newer bundle.
    bundle = copyPluginAs ("GlScanVendorB", folder, "GlScanVendor");
    ASSERT_TRUE (bundle.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1)));

    ChangeCounter changes (*list);
    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (folder.getFullPathName()), noPedal());
        scanAndWait (scan);
    }

    ASSERT_EQ (list->getNumTypes(), 1);
    EXPECT_EQ (list->getTypes()[0].manufacturerName, "Vendor B");
    EXPECT_EQ (list->getTypes()[0].lastFileModTime, bundle.getLastModificationTime());
    EXPECT_GT (changes.count, 0) << "the replaced entry was not announced, so the list file keeps the old one";
    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (BackgroundPluginScan, AFileFoundAgainThroughAnotherPathIsScannedUnderThePathTheListKnowsItBy)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // A folder scanned through a link to it, then named itself: its plug-ins stay listed once,
    // its crasher stays black-listed once and is not tried again.
    const auto [real, linked] = makeLinkedFolder();

    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    CustomPluginScanner::setFileTimeLimit (20000 * testhelpers::timeScale);

    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (linked.getFullPathName()), noPedal());
        scanAndWait (scan);
    }

    const auto healthyPath = linked.getChildFile ("GlScanHealthy.vst3").getFullPathName();
    const auto crasherPath = linked.getChildFile ("GlScanCrasher.vst3").getFullPathName();
    ASSERT_EQ (list->getNumTypes(), 1);
    ASSERT_EQ (list->getBlacklistedFiles(), juce::StringArray (crasherPath));

    for (const auto& places : { juce::FileSearchPath (real.getFullPathName()),
                                juce::FileSearchPath (real.getFullPathName() + "/../real plugins/.") })
    {
        SCOPED_TRACE (places.toString());
        BackgroundPluginScan scan (*list, { &vst3 }, places, noPedal());
        scanAndWait (scan);

        ASSERT_EQ (list->getNumTypes(), 1) << list->createXml()->toString();
        EXPECT_EQ (list->getTypes()[0].fileOrIdentifier, healthyPath);
        EXPECT_EQ (list->getBlacklistedFiles(), juce::StringArray (crasherPath));
        EXPECT_TRUE (scan.getNewlyBlacklistedFiles().isEmpty()) << scan.getNewlyBlacklistedFiles().joinIntoString (", ");
    }

    EXPECT_EQ (BackgroundPluginScan::useListedPaths (*list, vst3, { real.getChildFile ("GlScanHealthy.vst3").getFullPathName(),
                                                                    healthyPath,
                                                                    real.getChildFile ("Other.vst3").getFullPathName() }),
               juce::StringArray (healthyPath, real.getChildFile ("Other.vst3").getFullPathName()));
    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (BackgroundPluginScan, AStoppedScanNamesTheFilesItLeftUnscannedAndTheNextScanListsThem)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // Scanned last to first: the healthy one, then two slow, healthy ones; the scan is stopped
    // seconds into the first slow one.
    const auto folder = makeFolder ("slow ones");
    copyPluginAs ("GlScanHealthy", folder, "GlScanHealthy");
    copyPluginAs ("GlScanSlow", folder, "GlScan1Slow");
    copyPluginAs ("GlScanSlow", folder, "GlScan0Slow");
    const auto at = [&] (const char* name) { return folder.getChildFile (juce::String (name) + ".vst3").getFullPathName(); };

    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    unsetenv (CustomPluginScanner::fileTimeLimitVariable);
    CustomPluginScanner::setFileTimeLimit (60000 * testhelpers::timeScale);
    setenv ("GL_SCAN_SLOW_MS", juce::String (4000 * testhelpers::timeScale).toRawUTF8(), 1);

    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (folder.getFullPathName()), noPedal());
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return scan.getStatus().contains ("GlScan1Slow"); }, 30000)) << scan.getStatus();
        testhelpers::pumpMessages (2000 * testhelpers::timeScale);
        ASSERT_FALSE (scan.isFinished()) << "the slow plug-in loaded before the stop: it proves nothing";

        scan.stop();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return scan.isFinished(); }, 5000));

        EXPECT_TRUE (scan.wasStopped());
        EXPECT_EQ (sorted (scan.getUnscannedFiles()), juce::StringArray (at ("GlScan0Slow"), at ("GlScan1Slow")));
        EXPECT_TRUE (scan.getFailedFiles().isEmpty()) << scan.getFailedFiles().joinIntoString (", ");
        EXPECT_TRUE (scan.getNewlyBlacklistedFiles().isEmpty()) << scan.getNewlyBlacklistedFiles().joinIntoString (", ");

        // The box names them and blames nothing.
        const auto report = PluginListPanel::describeScanResult (scan);
        EXPECT_TRUE (report.contains ("stopped before these files were scanned; the next scan tries them (2)")) << report;
        EXPECT_TRUE (report.contains ("GlScan0Slow.vst3, GlScan1Slow.vst3")) << report;
        EXPECT_FALSE (report.contains ("fatal errors")) << report;
        EXPECT_FALSE (report.contains ("failed to load")) << report;
    }

    ASSERT_EQ (list->getNumTypes(), 1);
    EXPECT_TRUE (list->getBlacklistedFiles().isEmpty());
    EXPECT_EQ (workersLeft(), 0) << describeChildren();

    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (folder.getFullPathName()), noPedal());
        scanAndWait (scan);
        EXPECT_TRUE (scan.getUnscannedFiles().isEmpty()) << scan.getUnscannedFiles().joinIntoString (", ");
        EXPECT_TRUE (PluginListPanel::describeScanResult (scan).isEmpty()) << PluginListPanel::describeScanResult (scan);
    }

    EXPECT_EQ (list->getNumTypes(), 3) << list->createXml()->toString();
    EXPECT_NE (list->getTypeForFile (at ("GlScan0Slow")), nullptr);
    EXPECT_NE (list->getTypeForFile (at ("GlScan1Slow")), nullptr);
    EXPECT_TRUE (list->getBlacklistedFiles().isEmpty());

    unsetenv ("GL_SCAN_SLOW_MS");
    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (BackgroundPluginScan, FilesThatHeldNoPluginAreTriedAgainOnlyOnceTheyChangeAndTheReportCountsThem)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    const auto folder = makeFolder ("not plugins");

    for (int i = 0; i < 25; ++i)
        makeBundle (folder.getChildFile ("Empty" + juce::String (i).paddedLeft ('0', 2) + ".vst3"));

    const auto record = testhelpers::testHome().getChildFile ("failed files.xml");
    record.deleteFile();
    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    const juce::FileSearchPath places (folder.getFullPathName());

    const auto scanOnce = [&] (bool retry, int failed, int skipped) -> juce::String
    {
        BackgroundPluginScan scan (*list, { &vst3 }, places, noPedal(), record, retry);
        scanAndWait (scan);
        EXPECT_EQ (scan.getFailedFiles().size(), failed);
        EXPECT_EQ (scan.getNumFailuresSkipped(), skipped);
        EXPECT_EQ (scan.getNumFilesFound(), 25);
        return PluginListPanel::describeScanResult (scan);
    };

    {
        SCOPED_TRACE ("the first scan tries all");
        const auto report = scanOnce (false, 25, 0);
        EXPECT_TRUE (report.contains ("(25)")) << report;
        EXPECT_TRUE (report.contains ("Empty00.vst3")) << report;
        EXPECT_TRUE (report.contains ("and 5 more")) << report;
    }

    {
        SCOPED_TRACE ("the next tries none of them");
        const auto report = scanOnce (false, 0, 25);
        EXPECT_TRUE (report.contains ("25 files that failed to load before")) << report;
    }

    {
        SCOPED_TRACE ("one changed is tried again");
        ASSERT_TRUE (folder.getChildFile ("Empty07.vst3").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1)));
        scanOnce (false, 1, 24);
    }

    {
        SCOPED_TRACE ("files named one by one are all tried");
        scanOnce (true, 25, 0);
    }

    EXPECT_EQ (list->getNumTypes(), 0);
    EXPECT_TRUE (list->getBlacklistedFiles().isEmpty());
}

TEST (BackgroundPluginScan, ABundleThatHeldNoPluginIsTriedAgainOnceItsModuleIsReplacedThoughTheBundleLooksTheSame)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // A bundle whose module is no plug-in; then the module alone is replaced by a working one, as
    // an update copied over it does, leaving the bundle folder's own size and time as they were.
    const auto folder = makeFolder ("updated module");
    const auto bundle = folder.getChildFile ("GlScanUpdated.vst3");
    makeBundle (bundle);
    const auto module = bundle.getChildFile ("Contents/x86_64-linux/GlScanUpdated.so");
    ASSERT_TRUE (module.replaceWithText ("not a module"));

    const auto record = testhelpers::testHome().getChildFile ("failed files.xml");
    record.deleteFile();
    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    CustomPluginScanner::setFileTimeLimit (20000 * testhelpers::timeScale);

    const auto scanOnce = [&] (int failed, int skipped)
    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (folder.getFullPathName()), noPedal(), record);
        scanAndWait (scan);
        EXPECT_EQ (scan.getFailedFiles().size(), failed);
        EXPECT_EQ (scan.getNumFailuresSkipped(), skipped);
    };

    {
        SCOPED_TRACE ("held no plug-in, then not tried again");
        scanOnce (1, 0);
        scanOnce (0, 1);
    }

    struct stat before {};
    ASSERT_EQ (::stat (bundle.getFullPathName().toRawUTF8(), &before), 0);

    const auto working = testPlugin ("GlScanHealthy").getChildFile ("Contents/x86_64-linux/GlScanHealthy.so");
    ASSERT_TRUE (working.existsAsFile());
    juce::MemoryBlock code;
    ASSERT_TRUE (working.loadFileAsData (code));
    {
        juce::FileOutputStream out (module);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (0) && out.truncate().wasOk());
        ASSERT_TRUE (out.write (code.getData(), code.getSize()));
    }

    struct stat after {};
    ASSERT_EQ (::stat (bundle.getFullPathName().toRawUTF8(), &after), 0);
    ASSERT_EQ (after.st_size, before.st_size) << "the bundle folder must look as it did";
    ASSERT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    {
        SCOPED_TRACE ("the replaced module is tried");
        scanOnce (0, 0);
    }

    ASSERT_EQ (list->getNumTypes(), 1);
    EXPECT_EQ (list->getTypes()[0].name, "Scan Healthy");
    EXPECT_EQ (list->getTypes()[0].fileOrIdentifier, bundle.getFullPathName());
    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (BackgroundPluginScan, AnEntryWhosePathIsGoneGivesWayToTheSameFileFoundElsewhere)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // A healthy and a crashing plug-in listed through a link to their folder; the link goes and
    // the folder itself is scanned. Beside them: another copy of the healthy plug-in that stays
    // where it is, and an entry of another plug-in whose path is gone and which is found nowhere.
    const auto [real, linked] = makeLinkedFolder();
    const auto copies = makeFolder ("copies");
    const auto copy = copyPluginAs ("GlScanHealthy", copies, "GlScanHealthyCopy");

    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    CustomPluginScanner::setFileTimeLimit (20000 * testhelpers::timeScale);

    juce::PluginDescription elsewhere;
    elsewhere.name = "Gone Elsewhere";
    elsewhere.pluginFormatName = "VST3";
    elsewhere.fileOrIdentifier = "/nowhere/GoneElsewhere.vst3";
    elsewhere.uniqueId = 1234;
    list->addType (elsewhere);

    juce::FileSearchPath first (linked.getFullPathName());
    first.add (copies);

    {
        BackgroundPluginScan scan (*list, { &vst3 }, first, noPedal());
        scanAndWait (scan);
    }

    ASSERT_EQ (list->getNumTypes(), 3) << list->createXml()->toString();
    ASSERT_NE (list->getTypeForFile (linked.getChildFile ("GlScanHealthy.vst3").getFullPathName()), nullptr);
    ASSERT_EQ (list->getBlacklistedFiles(), juce::StringArray (linked.getChildFile ("GlScanCrasher.vst3").getFullPathName()));

    ASSERT_TRUE (linked.deleteFile());
    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (real.getFullPathName()), noPedal());
        scanAndWait (scan);
    }

    // One entry each, where the files lie now; the copy and the plug-in found nowhere stay.
    juce::StringArray paths;

    for (const auto& type : list->getTypes())
        paths.add (type.fileOrIdentifier);

    EXPECT_EQ (sorted (paths), sorted ({ real.getChildFile ("GlScanHealthy.vst3").getFullPathName(), copy.getFullPathName(),
                                         elsewhere.fileOrIdentifier }));
    EXPECT_EQ (list->getBlacklistedFiles(), juce::StringArray (real.getChildFile ("GlScanCrasher.vst3").getFullPathName()));
    CustomPluginScanner::setFileTimeLimit (0);
}

TEST (BackgroundPluginScan, NothingAPluginStartsOutlivesItsScanAndAWorkerHoldsNoDescriptorOfThisProcess)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    // A forking plug-in, then a slow one (scanned last to first), so the worker can be looked at
    // while the forked child lives beside it.
    const auto folder = makeFolder ("forking");
    copyPluginAs ("GlScanForker", folder, "GlScanForker");
    copyPluginAs ("GlScanSlow", folder, "GlScan0Slow");

    const auto children = testhelpers::testHome().getChildFile ("forked.txt");
    children.deleteFile();
    setenv ("GL_SCAN_FORKER_PID_FILE", children.getFullPathName().toRawUTF8(), 1);
    setenv ("GL_SCAN_SLOW_MS", juce::String (3000 * testhelpers::timeScale).toRawUTF8(), 1);

    // A descriptor of this process that a child could inherit, as the program's sound-server
    // sockets are.
    int ends[2] = { -1, -1 };
    ASSERT_EQ (::pipe (ends), 0);
    const auto pipeName = linkTarget ("/proc/self/fd/" + juce::String (ends[0]));
    ASSERT_TRUE (pipeName.startsWith ("pipe:")) << pipeName;

    auto list = makeWorkerScannedList();
    juce::VST3PluginFormat vst3;
    CustomPluginScanner::setFileTimeLimit (30000 * testhelpers::timeScale);

    {
        BackgroundPluginScan scan (*list, { &vst3 }, juce::FileSearchPath (folder.getFullPathName()), noPedal());

        // The plug-in makes the file before its children write their ids into it.
        const auto bothRecorded = [&]
        {
            juce::StringArray ids;
            children.readLines (ids);
            ids.removeEmptyStrings();
            return ids.size() >= 2;
        };

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return bothRecorded() && workerIds().size() == 1; }, 20000))
            << describeChildren();
        const auto worker = workerIds()[0];
        const auto workerFolder = juce::File ("/proc/" + juce::String (worker));

        juce::StringArray open;

        for (const auto& fd : workerFolder.getChildFile ("fd").findChildFiles (juce::File::findFiles, false))
            open.add (linkTarget (fd.getFullPathName()));

        EXPECT_FALSE (open.contains (pipeName)) << open.joinIntoString (", ");

        // The worker leads a process group of its own, which holds the child.
        const auto groupOf = [] (const juce::String& pid)
        {
            const auto stat = juce::File ("/proc/" + pid + "/stat").loadFileAsString();
            return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {})[2];
        };

        EXPECT_EQ (groupOf (juce::String (worker)), juce::String (worker));
        juce::StringArray forked;
        children.readLines (forked);
        EXPECT_EQ (groupOf (forked[0].trim()), juce::String (worker));

        scanAndWait (scan);
    }

    EXPECT_EQ (list->getNumTypes(), 2) << list->createXml()->toString();
    EXPECT_TRUE (list->getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return processesStillRunning (children).isEmpty(); }, 2000))
        << processesStillRunning (children).joinIntoString ("\n");
    EXPECT_EQ (workersLeft(), 0) << describeChildren();

    ::close (ends[0]);
    ::close (ends[1]);
    unsetenv ("GL_SCAN_FORKER_PID_FILE");
    unsetenv ("GL_SCAN_SLOW_MS");
    CustomPluginScanner::setFileTimeLimit (0);
}

//==============================================================================
TEST (PluginListPanel, ScanFolderNamesAreReadBackExactlyAsTheyWereChosen)
{
    juce::VST3PluginFormat vst3;
    juce::ValueTree settings ("Groove Lathe");

    const auto home = testhelpers::testHome();
    const juce::StringArray names { "plugins ", " leading", "with;separator", "plain", "two  blanks  " };
    juce::FileSearchPath chosen;

    for (const auto& name : names)
        chosen.add (juce::File::createFileWithoutCheckingPath (home.getFullPathName() + "/" + name));

    PluginListPanel::setScanFolders (settings, vst3, chosen);
    const auto readBack = PluginListPanel::getScanFolders (settings, vst3);

    ASSERT_EQ (readBack.getNumPaths(), names.size()) << readBack.toString();

    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (readBack[i].getFullPathName(), home.getFullPathName() + "/" + names[i]);
}

TEST (PluginListPanel, AFileTheProgramDiedScanningIsScannedAgainInAWorkerNotBlackListed)
{
    if (! haveTestPlugins())
        GTEST_SKIP() << "the test plug-ins were not built";

    const auto folder = makeFolder ("interrupted");
    const auto slow = copyPluginAs ("GlScanSlow", folder, "GlScanSlow");
    setenv ("GL_SCAN_SLOW_MS", "300", 1);
    CustomPluginScanner::setFileTimeLimit (30000 * testhelpers::timeScale);

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::VSTPluginFormat());

    // What the program leaves when it is killed while the slow plug-in loads.
    const auto pedal = testhelpers::testHome().getChildFile ("RecentlyCrashedPluginsList");

    {
        SCOPED_TRACE ("scanned in a worker");
        ASSERT_TRUE (pedal.replaceWithText (slow.getFullPathName()));
        auto list = makeWorkerScannedList();
        PluginListPanel panel (formats, *list, pedal, juce::ValueTree ("Groove Lathe"), nullptr, {}, true);

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! panel.isScanRunning(); }, 30000));
        ASSERT_EQ (list->getNumTypes(), 1) << list->createXml()->toString();
        EXPECT_EQ (list->getTypes()[0].name, "Scan Slow");
        EXPECT_TRUE (list->getBlacklistedFiles().isEmpty()) << list->getBlacklistedFiles().joinIntoString (", ");
        EXPECT_TRUE (pedal.loadFileAsString().trim().isEmpty()) << pedal.loadFileAsString();
        EXPECT_EQ (workersLeft(), 0) << describeChildren();
    }

    {
        SCOPED_TRACE ("scanned in this process");
        ASSERT_TRUE (pedal.replaceWithText (slow.getFullPathName()));
        juce::KnownPluginList list;
        PluginListPanel panel (formats, list, pedal, juce::ValueTree ("Groove Lathe"), nullptr, {}, false);

        // The file most likely took the process with it: black-listed, not loaded again.
        EXPECT_FALSE (panel.isScanRunning());
        EXPECT_EQ (list.getNumTypes(), 0);
        EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (slow.getFullPathName()));
    }

    unsetenv ("GL_SCAN_SLOW_MS");
    CustomPluginScanner::setFileTimeLimit (0);
}
