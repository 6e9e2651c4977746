// Every reader of a file or reply the user did not write is fed a document nested far deeper than
// the framework's recursive readers can go on a thread's stack (a preset shared through the web
// service, a damaged settings file, a hostile reply), on the thread where the program reads it:
// the reader answers as it answers any unreadable document, and the program goes on. The same
// document nested exactly as deep as the bound still reads, so the bound takes nothing real away.

#include <gtest/gtest.h>

#include "FakeAudioDevice.h"
#include "LocalHttpServer.h"
#include "NestedDocuments.h"
#include "NoticeRecorder.h"
#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"
#include "effects/BackgroundPluginScan.h"
#include "framework/DataRoot.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "framework/NestingGuard.h"
#include "standalone/SessionKeeper.h"

#include <cstring>
#include <thread>

using namespace presetfolders;
using testhelpers::repeated;

namespace
{
    /** Far past where any of the framework's readers overflows a thread's stack of 8 MB (the XML
        reader near 26,000 levels, the binary tree reader near 44,000, the JSON reader near 52,000;
        bench/NestingDepthBench). */
    constexpr int deep = 200000;

    // Each document is made from a real one of its kind holding a placeholder ("deep", empty)
    // whose place a chain of nested elements, trees or arrays takes, so that the document's
    // deepest branch is as deep as asked.

    int depthOf (const juce::XmlElement& e, const juce::String& tag, int depth = 1)
    {
        if (e.hasTagName (tag))
            return depth;

        for (auto* child : e.getChildIterator())
            if (const auto found = depthOf (*child, tag, depth + 1))
                return found;

        return 0;
    }

    int depthOf (const juce::ValueTree& t, const juce::Identifier& type, int depth = 1)
    {
        if (t.hasType (type))
            return depth;

        for (const auto& child : t)
            if (const auto found = depthOf (child, type, depth + 1))
                return found;

        return 0;
    }

    juce::String withDepth (const juce::XmlElement& document, int levels)
    {
        const auto chain = levels - depthOf (document, "deep") + 1;
        const auto text = document.toString();
        jassert (chain > 0 && text.contains ("<deep/>"));
        return text.replace ("<deep/>", repeated ("<n>", chain) + repeated ("</n>", chain));
    }

    juce::MemoryBlock withDepth (const juce::ValueTree& tree, int levels)
    {
        const auto chain = levels - depthOf (tree, "deep") + 1;
        juce::MemoryOutputStream written;
        tree.writeToStream (written);

        // The placeholder as the framework writes it: its type, no properties, no children.
        const juce::MemoryBlock placeholder ("deep\0\0\0", 7);
        const auto* bytes = static_cast<const char*> (written.getData());
        const auto size = written.getDataSize();
        size_t found = 0;

        while (found + placeholder.getSize() <= size && std::memcmp (bytes + found, placeholder.getData(), placeholder.getSize()) != 0)
            ++found;

        jassert (chain > 0 && found + placeholder.getSize() <= size);

        juce::MemoryOutputStream out;
        out.write (bytes, found);

        testhelpers::writeNestedTrees (out, chain);
        out.write (bytes + found + placeholder.getSize(), size - found - placeholder.getSize());
        return out.getMemoryBlock();
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    bool writeBytes (const juce::File& file, const juce::MemoryBlock& data)
    {
        return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData (data.getData(), data.getSize());
    }

    /** A preset "Deep" of the test processor, as the program saves it (its session sets Cutoff to
        3210), with a pack and a comment, and the placeholder inside its session. */
    juce::String presetText (int levels)
    {
        const auto saved = savedPreset ("Deep", 3210.0f);
        auto xml = juce::parseXML (saved);
        saved.deleteFile();

        xml->setAttribute ("pack", "Drums");
        xml->setAttribute ("comments", "from file");
        xml->getChildByName ("ParamTest")->createNewChildElement ("deep");
        return withDepth (*xml, levels);
    }

    /** A project of the test processor (Cutoff at 2500) with the placeholder inside its session. */
    juce::MemoryBlock projectData (int levels)
    {
        ParamTestProcessor source;
        source.cutoff->setValueInUnits (2500.0f);
        juce::MemoryBlock state;
        source.getStateInformation (state);

        auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
        tree.getChildWithName ("ParamTest").appendChild (juce::ValueTree ("deep"), nullptr);
        return withDepth (tree, levels);
    }

    //==============================================================================
    struct Reader
    {
        const char* name;

        /** Puts a document `levels` deep where the reader finds it, runs the reader on the thread
            where the program runs it, and checks its answer: what it read when `readable`, else
            what it answers for any document it cannot read. */
        std::function<void (int levels, bool readable)> feed;
    };

    const Reader readers[] = {
        { "PresetChosenFromThePresetsMenu", [] (int levels, bool readable)
        {
            EmptyPresetRoots roots;
            const auto file = writeFile (userPresets().getChildFile ("User").getChildFile ("Deep.fx"), presetText (levels));
            const auto before = bytesOf (file);

            ParamTestProcessor p;
            testhelpers::NoticeRecorder notices;
            EXPECT_EQ (p.loadPreset ("Deep", true), readable);
            EXPECT_TRUE (waitForLoad (p));
            EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), readable ? 3210.0f : 1000.0f);
            EXPECT_EQ (notices.get(), readable ? juce::StringArray() : juce::StringArray (InternalPlugin::unreadablePresetNotice ("Deep")));
            EXPECT_EQ (bytesOf (file), before) << "the file is left where it is, as it was";
        } },

        { "PresetFileRegistered", [] (int levels, bool readable)
        {
            EmptyPresetRoots roots;
            const auto file = writeFile (userPresets().getChildFile ("Drums").getChildFile ("Deep.fx"), presetText (levels));

            ParamTestProcessor p;
            p.addPresetFile (file);
            EXPECT_EQ (p.presets.getChildWithProperty ("name", "Deep")["comments"].toString(), readable ? "from file" : "");
            EXPECT_TRUE (file.existsAsFile());
        } },

        { "PresetDownloadArrived", [] (int levels, bool readable)
        {
            EmptyPresetRoots roots;
            const auto loose = writeFile (userPresets().getChildFile ("Deep.fx"), presetText (levels));
            const auto filed = userPresets().getChildFile ("Drums").getChildFile ("Deep.fx");

            // Delivered as a download task delivers it, from a thread of its own.
            ParamTestProcessor p;
            std::thread ([&] { p.api->storeResponse (juce::URL (loose), loose.getFullPathName(), 3); }).join();

            EXPECT_EQ (filed.existsAsFile(), readable) << "filed in the pack it names";
            EXPECT_EQ (loose.existsAsFile(), ! readable) << "one that cannot be read stays where it landed";
        } },

        { "PresetFileFiledByTheLibrary", [] (int levels, bool readable)
        {
            EmptyPresetRoots roots;
            const auto file = writeFile (userPresets().getChildFile ("Drums").getChildFile ("Deep.fx"), presetText (levels));

            auto shared = MySharedData::getInstance();
            auto* library = shared->getLibraryManager();
            library->waitForReader();
            EXPECT_EQ (library->addPresetFile ("Param Test", file, {})["comments"].toString(), readable ? "from file" : "");
            EXPECT_TRUE (file.existsAsFile());
        } },

        { "PresetEntryFilledByThePresetSearcher", [] (int levels, bool readable)
        {
            EmptyPresetRoots roots;
            const auto file = writeFile (userPresets().getChildFile ("Drums").getChildFile ("Deep.fx"), presetText (levels));

            auto shared = MySharedData::getInstance();
            auto* library = shared->getLibraryManager();
            library->waitForReader();
            juce::ValueTree entry ("Preset");
            entry.setProperty ("name", "Deep", nullptr);
            entry.setProperty ("path", file.getFullPathName(), nullptr);
            library->getPresetsTree ("Param Test").appendChild (entry, nullptr);

            // The master's "Preset Searching" thread scans the folders, then fills the entries.
            ParamTestProcessor p;
            p.setAsMasterProcessor (true);
            ASSERT_TRUE (searcherHasRun (p));

            EXPECT_EQ (entry["comments"].toString(), readable ? "from file" : "");
            EXPECT_TRUE (file.existsAsFile());
        } },

        { "LibraryCategoryFile", [] (int levels, bool readable)
        {
            // Read by the library's "Library Reader" thread; a file holding no readable tree is
            // deleted, to be written anew from the library at exit.
            juce::ValueTree presets ("Presets");
            presets.appendChild (juce::ValueTree ("Param Test"), nullptr);
            presets.getChild (0).appendChild (juce::ValueTree ("deep"), nullptr);
            const auto file = DataRoot::getLibraryFolder().getChildFile ("Presets");
            ASSERT_TRUE (writeBytes (file, withDepth (presets, levels)));

            LibraryManager library;
            library.waitForReader();
            EXPECT_TRUE (library.isLoaded());
            EXPECT_EQ (library.presets.getNumChildren(), readable ? 1 : 0);
            EXPECT_EQ (file.existsAsFile(), readable);
        } },

        { "ProcessorSettingsFile", [] (int levels, bool readable)
        {
            // Read by the master's "Plug Load-Save Thread"; an unreadable one is an empty tree.
            juce::ValueTree settings ("Param Test");
            settings.setProperty ("armToRec", true, nullptr);
            settings.appendChild (juce::ValueTree ("deep"), nullptr);
            const auto file = MySharedData::getSettingsFile ("Param Test");
            ASSERT_TRUE (writeBytes (file, withDepth (settings, levels)));
            const auto before = bytesOf (file);

            {
                ParamTestProcessor p;
                p.setAsMasterProcessor (true);
                ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getSettingsTree().hasProperty ("pluginName"); }, 10000));
                EXPECT_EQ ((bool) p.armToRec, readable);
                EXPECT_EQ (bytesOf (file), before) << "not written over while it is read";
            }
        } },

        { "AccountFile", [] (int levels, bool readable)
        {
            juce::ValueTree account ("userData");
            account.setProperty ("email", "deep@example.com", nullptr);
            account.appendChild (juce::ValueTree ("deep"), nullptr);
            ASSERT_TRUE (writeBytes (MySharedData::getUserFile(), withDepth (account, levels)));
            const auto before = bytesOf (MySharedData::getUserFile());

            {
                auto shared = MySharedData::getInstance();
                EXPECT_EQ (shared->userData["email"].toString(), readable ? "deep@example.com" : "");
            }

            if (! readable)
            {
                EXPECT_EQ (bytesOf (MySharedData::getUserFile()), before) << "no account was stored over it";
            }
        } },

        { "PluginListFile", [] (int levels, bool readable)
        {
            juce::KnownPluginList list;
            juce::PluginDescription chorus;
            chorus.name = "Chorus";
            chorus.pluginFormatName = "VST3";
            chorus.fileOrIdentifier = "/plugins/Chorus.vst3";
            chorus.manufacturerName = "Tests";
            list.addType (chorus);

            auto xml = list.createXml();
            xml->createNewChildElement ("deep");
            const auto file = DataRoot::getPluginListFile();
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (withDepth (*xml, levels)));
            const auto before = bytesOf (file);

            {
                auto shared = MySharedData::getInstance();
                EXPECT_EQ (shared->knownPlugins.getNumTypes(), readable ? 1 : 0);
                testhelpers::pumpMessages (100);
            }

            EXPECT_EQ (bytesOf (file), before) << "kept until the list really changes";
        } },

        { "AudioDeviceStateInTheProgramsSettings", [] (int levels, bool readable)
        {
            // The device state is XML text inside the (binary) settings tree.
            juce::XmlElement device ("DEVICESETUP");
            device.setAttribute ("deviceType", "Fake");
            device.setAttribute ("audioOutputDeviceName", "Fake Device");
            device.setAttribute ("audioInputDeviceName", "Fake Device");
            device.setAttribute ("audioDeviceRate", 48000.0);
            device.setAttribute ("audioDeviceBufferSize", 512);
            device.createNewChildElement ("deep");

            ParamTestProcessor p;
            auto shared = p.shared;
            shared->setActiveProcessor (&p);
            shared->getSettings ("Param Test").setProperty ("audioDevice", withDepth (device, levels), nullptr);

            auto* dm = shared->getDeviceManager();
            dm->addAudioDeviceType (std::make_unique<testhelpers::FakeDeviceType>());
            EXPECT_EQ (shared->initAudioDevice (2, 2), readable) << "the saved device is opened";
            ASSERT_NE (dm->getCurrentAudioDevice(), nullptr) << "else the default one";
            EXPECT_EQ (dm->getAudioDeviceSetup().bufferSize, readable ? 512 : 256);

            dm->closeAudioDevice();
            shared->setActiveProcessor (nullptr);
        } },

        { "KeptSession", [] (int levels, bool readable)
        {
            // An unreadable session is set aside, said, and the program starts fresh.
            const auto file = SessionKeeper::fileFor ("Deep Test");
            ASSERT_TRUE (writeBytes (file, projectData (levels)));
            const auto before = bytesOf (file);

            ParamTestProcessor p;
            testhelpers::NoticeRecorder notices;
            SessionKeeper keeper (file);
            EXPECT_EQ (keeper.restore (p), readable ? SessionKeeper::Outcome::restored : SessionKeeper::Outcome::unreadable);
            EXPECT_TRUE (waitForLoad (p));
            EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), readable ? 2500.0f : 1000.0f);

            if (! readable)
            {
                EXPECT_EQ (notices.startingWith ("The last session could not be read").size(), 1) << notices.joined();
                EXPECT_EQ (bytesOf (file.getSiblingFile (file.getFileName() + ".unreadable")), before);
            }
        } },

        { "HostsProject", [] (int levels, bool readable)
        {
            // A host hands the state over on a thread of its own.
            const auto project = projectData (levels);
            ParamTestProcessor p;
            std::thread ([&] { p.setStateInformation (project.getData(), (int) project.getSize()); }).join();
            EXPECT_TRUE (waitForLoad (p));
            EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), readable ? 2500.0f : 1000.0f);
        } },

        { "WebServiceReply", [] (int levels, bool readable)
        {
            // Converted on the client's "API connection" thread; a reply that is no JSON it can
            // read is stored with an empty tree, as an error page is.
            const auto json = "{\"id\": 12, \"deep\": " + repeated ("[", levels - 1) + "7" + repeated ("]", levels - 1) + "}";
            testhelpers::LocalHttpServer server ([json] (const testhelpers::LocalHttpServer::Request&)
            {
                return testhelpers::LocalHttpServer::text (json);
            });
            API_Adaptor::setBaseAddress (server.getBaseAddress());

            API_Adaptor api;
            api.requestClipInfo (12, false, false);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return api.getNumResponses() == 1; }, 10000));

            const auto reply = api.getLastResponse();
            EXPECT_TRUE (reply.text == json) << "the reply is kept as it came";
            EXPECT_EQ (reply.tree["id"].toString(), readable ? "12" : "");
            EXPECT_EQ (reply.tree.getNumChildren(), readable ? 1 : 0);
        } },

        { "PluginScansRecordOfFailedFiles", [] (int levels, bool readable)
        {
            // Read on the scan's own thread; a file recorded there as holding no plug-in, and
            // unchanged since, is not tried again.
            const auto folder = testhelpers::testHome().getChildFile ("plugins");
            const auto dud = folder.getChildFile ("Dud.vst3");
            ASSERT_TRUE (dud.getChildFile ("Contents/x86_64-linux").createDirectory());
            ASSERT_TRUE (dud.getChildFile ("Contents/x86_64-linux/Dud.so").create());

            juce::XmlElement record ("FAILEDPLUGINFILES");
            auto* entry = record.createNewChildElement ("FILE");
            // A bundle is known by its module's size and time, and by its own time.
            const auto module = dud.getChildFile ("Contents/x86_64-linux/Dud.so");
            entry->setAttribute ("path", dud.getFullPathName());
            entry->setAttribute ("size", juce::String (module.getSize()));
            entry->setAttribute ("modified", juce::String (module.getLastModificationTime().toMilliseconds()));
            entry->setAttribute ("bundleModified", juce::String (dud.getLastModificationTime().toMilliseconds()));
            record.createNewChildElement ("deep");
            const auto recordFile = testhelpers::testHome().getChildFile ("failed plug-ins.xml");
            ASSERT_TRUE (recordFile.replaceWithText (withDepth (record, levels)));

            juce::KnownPluginList list;
            juce::VST3PluginFormat vst3;
            BackgroundPluginScan scan (list, { &vst3 }, juce::FileSearchPath (folder.getFullPathName()),
                                       testhelpers::testHome().getChildFile ("pedal"), recordFile);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return scan.isFinished(); }, 60000));
            EXPECT_EQ (scan.getNumFilesFound(), 1);
            EXPECT_EQ (scan.getNumFailuresSkipped(), readable ? 1 : 0);
        } },
    };

    void PrintTo (const Reader& reader, std::ostream* out) { *out << reader.name; }

    class OutsideDocument : public ::testing::TestWithParam<Reader> {};
}

//==============================================================================
TEST_P (OutsideDocument, TooDeepIsAnsweredAsUnreadableAndAtTheBoundIsRead)
{
    {
        SCOPED_TRACE ("nested " + std::to_string (deep) + " levels deep");
        GetParam().feed (deep, false);
    }

    {
        SCOPED_TRACE ("nested exactly as deep as the bound");
        GetParam().feed (NestingGuard::maxDepth, true);
    }
}

INSTANTIATE_TEST_SUITE_P (EveryReader, OutsideDocument, ::testing::ValuesIn (readers),
                          [] (const ::testing::TestParamInfo<Reader>& param) { return std::string (param.param.name); });
