#include <gtest/gtest.h>

#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "TestHelpers.h"

namespace
{
    juce::PluginDescription makeEffect (const juce::String& name)
    {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/plugins/" + name + ".vst3";
        d.uniqueId = name.hashCode();
        d.manufacturerName = "Tests";
        return d;
    }
}

TEST (PluginListFile, CorruptFileGivesAnEmptyListAndIsKeptUntilTheListChanges)
{
    const auto listFile = DataRoot::getPluginListFile();
    ASSERT_TRUE (listFile.getParentDirectory().createDirectory());

    const juce::String garbage ("<KNOWNPLUGINS><PLUGIN name=\"Half");

    for (const auto& content : { garbage, juce::String() })
    {
        SCOPED_TRACE (content.toStdString());
        ASSERT_TRUE (listFile.replaceWithText (content));

        {
            auto shared = MySharedData::getInstance();
            EXPECT_EQ (shared->knownPlugins.getNumTypes(), 0);

            testhelpers::pumpMessages (200);
            EXPECT_EQ (listFile.loadFileAsString(), content);
        }

        // Letting go of the shared state does not rewrite it either.
        EXPECT_EQ (listFile.loadFileAsString(), content);
    }

    {
        auto shared = MySharedData::getInstance();
        shared->knownPlugins.addType (makeEffect ("Chorus"));
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return listFile.loadFileAsString().contains ("Chorus"); }));
    }

    // The next start reads the list back.
    auto shared = MySharedData::getInstance();
    ASSERT_EQ (shared->knownPlugins.getNumTypes(), 1);
    EXPECT_EQ (shared->knownPlugins.getTypes()[0].name, "Chorus");
}

TEST (PluginListFile, WhatChangedWithoutAChangeMessageIsWrittenWhenTheSharedStateGoes)
{
    // At the program's quit the message loop has stopped: a scan ended then (a file given up and
    // black-listed) announces it to nobody. Nor does the list announce an entry replaced in place
    // (a plug-in updated where it lies).
    const auto listFile = DataRoot::getPluginListFile();

    {
        auto shared = MySharedData::getInstance();
        shared->knownPlugins.addType (makeEffect ("Chorus"));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return listFile.loadFileAsString().contains ("Chorus"); }));
    }

    {
        auto shared = MySharedData::getInstance();
        auto updated = makeEffect ("Chorus");
        updated.manufacturerName = "Another Maker";
        updated.version = "2.0";
        EXPECT_FALSE (shared->knownPlugins.addType (updated));    // replaced, not added
        shared->knownPlugins.addToBlacklist ("/plugins/Hangs.vst3");
        // No message is delivered before the shared state goes.
    }

    auto shared = MySharedData::getInstance();
    ASSERT_EQ (shared->knownPlugins.getNumTypes(), 1);
    EXPECT_EQ (shared->knownPlugins.getTypes()[0].manufacturerName, juce::String ("Another Maker"));
    EXPECT_EQ (shared->knownPlugins.getTypes()[0].version, juce::String ("2.0"));
    EXPECT_EQ (shared->knownPlugins.getBlacklistedFiles(), juce::StringArray ("/plugins/Hangs.vst3"));
}
