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
