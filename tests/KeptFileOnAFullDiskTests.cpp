// Every writer of a file the user keeps, on a disk that runs out in the last buffer of the write:
// the session, the settings and account files, the library files, the plug-in list, a preset, a
// recorded take and a file unpacked from an archive. Each keeps the file it would have replaced,
// as it was, leaves no temporary file behind, and (where it answers at all) says it failed; with
// room again the same write goes through whole.

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "TestHelpers.h"
#include "ZipArchives.h"
#include "content/LibraryManager.h"
#include "engine/AudioClip.h"
#include "engine/GrooveLatheProc.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "standalone/SessionKeeper.h"

namespace
{
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    /** A tree of many small properties, about that many bytes long when written. */
    juce::ValueTree treeOfAbout (const juce::Identifier& type, int bytes)
    {
        juce::ValueTree tree (type);
        juce::Random random (60);

        for (int i = 0; i < bytes / 24; ++i)
            tree.setProperty ("p" + juce::String (i), juce::String::toHexString (random.nextInt64()), nullptr);

        return tree;
    }

    juce::PluginDescription makeEffect (int n)
    {
        juce::PluginDescription d;
        d.name = "Effect " + juce::String (n);
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/plugins/Effect" + juce::String (n) + ".vst3";
        d.uniqueId = 1000 + n;
        d.manufacturerName = "Tests";
        return d;
    }

    bool hasTemporaryFiles (const juce::File& file)
    {
        for (const auto& name : testhelpers::filesBeside (file))
            if (name.contains (".temp-"))
                return true;

        return false;
    }

    const juce::MemoryBlock keptBefore ("the file kept before this write", 31);
}

TEST (KeptFileOnAFullDisk, EveryWriterKeepsTheOldFileWhenTheDiskRunsOut)
{
    struct Case
    {
        const char* what;
        juce::File target;
        std::function<bool()> write;    // whether the writer said it wrote
        bool answers;                   // whether the writer says so at all
    };

    const auto archive = testhelpers::testHome().getChildFile ("pack.zip");
    const auto unpacked = testhelpers::testHome().getChildFile ("unpacked");
    {
        juce::MemoryBlock kick (60000);
        juce::Random (5).fillBitsRandomly (kick.getData(), kick.getSize());
        ASSERT_TRUE (testhelpers::writeZip (archive, { { "Samples/kick.wav", kick } }));
    }

    AudioClip take;
    take.setTargetSampleRate (48000.0);
    take.resize (20000, false);

    for (int i = 0; i < 20000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            take.getBuffer().setSample (ch, i, std::sin (0.01f * (float) (i + ch)));

    const Case cases[] = {
        { "the session", SessionKeeper::fileFor (MySharedData::programSettingsName), []
            {
                GrooveLatheProc p;
                p.setAsMasterProcessor (true);
                p.setMetaProperty ("name", "Tape Thump");
                return SessionKeeper (SessionKeeper::fileFor (MySharedData::programSettingsName)).keep (p).wasOk();
            }, true },
        { "a settings file", MySharedData::getSettingsFile ("Cut Short"), []
            {
                auto shared = MySharedData::getInstance();
                auto settings = shared->getSettings ("Cut Short");
                settings.copyPropertiesFrom (treeOfAbout ("Cut Short", 40000), nullptr);
                shared->saveSettings ("Cut Short", settings);
                return true;
            }, false },
        { "the account file", MySharedData::getUserFile(), []
            {
                auto shared = MySharedData::getInstance();
                auto account = treeOfAbout ("userData", 30000);
                account.setProperty ("email", "ann@example.com", nullptr);
                shared->mergeUserData (account);
                shared->settingsReady = true;
                shared->saveUserData();
                shared->settingsReady = false;
                return true;
            }, false },
        { "a library file", DataRoot::getLibraryFolder().getChildFile ("Samples"), []
            {
                return LibraryManager::writeTreeFile (treeOfAbout ("Samples", 50000), DataRoot::getLibraryFolder().getChildFile ("Samples"));
            }, true },
        { "the plug-in list", DataRoot::getPluginListFile(), []
            {
                // Written when the shared state goes (as at the program's quit).
                auto shared = MySharedData::getInstance();

                for (int i = 0; i < 200; ++i)
                    shared->knownPlugins.addType (makeEffect (i));

                return true;
            }, false },
        { "a preset", GrooveLatheProc().getUserPresetFolder().getChildFile ("User").getChildFile ("Cut Short.fx"), []
            {
                GrooveLatheProc p;
                p.setMetaProperty ("name", "Cut Short");
                return p.savePreset();
            }, true },
        { "a recorded take", DataRoot::getMediaFolder().getChildFile ("take.wav"), [&take]
            {
                return take.writeToFile (DataRoot::getMediaFolder().getChildFile ("take.wav"));
            }, true },
        { "a file unpacked from an archive", unpacked.getChildFile ("Samples/kick.wav"), [&]
            {
                return DataRoot::extractArchive (archive, unpacked).wasOk();
            }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // What the write gives with room: the file to keep.
        ASSERT_TRUE (c.write());
        const auto whole = bytesOf (c.target);
        const auto size = (juce::int64) whole.getSize();
        ASSERT_GT (size, (juce::int64) keptBefore.getSize() + 8000);

        for (const juce::int64 cut : { (juce::int64) 1, (juce::int64) 4000 })
        {
            SCOPED_TRACE (std::to_string (cut) + " bytes short");
            ASSERT_TRUE (c.target.replaceWithData (keptBefore.getData(), keptBefore.getSize()));
            bool said = false;

            {
                testhelpers::FileSizeLimit full (size - cut);
                ASSERT_TRUE (full.isApplied());
                said = c.write();
            }

            if (c.answers)
            {
                EXPECT_FALSE (said);
            }

            EXPECT_TRUE (bytesOf (c.target) == keptBefore);
            EXPECT_FALSE (hasTemporaryFiles (c.target)) << testhelpers::filesBeside (c.target).joinIntoString (", ");
        }

        // With room again, the file is what it would have been.
        ASSERT_TRUE (c.write());
        EXPECT_TRUE (bytesOf (c.target) == whole);
    }
}
