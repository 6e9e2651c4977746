// Once the folder scan has handed the processor the library's list of its preset entries, two
// kinds of thread write that one list: the library files the presets of a pack download into it
// from the download's thread, and the processor registers its own (a save, a web reply, the
// content rescanner) from wherever it runs. Every entry either of them files stays.

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "PresetFolders.h"
#include "TestHelpers.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "content/LibraryManager.h"

#include <atomic>
#include <thread>

using namespace presetfolders;

TEST (SharedPresetList, EntriesFiledByAPackDownloadAndByTheProcessorAtOnceAreAllKept)
{
    const EmptyPresetRoots roots;
    auto shared = MySharedData::getInstance();
    auto* library = shared->getLibraryManager();
    ASSERT_NE (library, nullptr);

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);

    ASSERT_TRUE (searcherHasRun (p));

    const auto list = library->getPresetsTree ("Param Test");
    ASSERT_EQ (p.presets, list) << "the processor's entries are the library's";
    const int before = list.getNumChildren();

    // The pack's files are on disk before the download's thread files them, as the downloader has it.
    constexpr int perSide = 1000;
    juce::Array<juce::File> downloaded;

    for (int i = 0; i < perSide; ++i)
        downloaded.add (writeFile (userPresets().getChildFile ("Fetched Pack").getChildFile ("Fetched " + juce::String (i) + ".fx"),
                                   "<Preset name=\"Fetched " + juce::String (i) + "\"><asset/></Preset>"));

    std::thread downloadThread ([&]
    {
        for (const auto& file : downloaded)
            library->addPresetFile ("Param Test", file);
    });

    for (int i = 0; i < perSide; ++i)
        p.getPresetEntry ("Own " + juce::String (i));

    downloadThread.join();

    EXPECT_EQ (list.getNumChildren(), before + 2 * perSide);

    for (int i = 0; i < perSide; ++i)
    {
        EXPECT_TRUE (list.getChildWithProperty ("name", "Fetched " + juce::String (i)).isValid()) << i;
        EXPECT_TRUE (list.getChildWithProperty ("name", "Own " + juce::String (i)).isValid()) << i;
    }

    // The two are kept apart by the library's lock: while a download files a preset under it,
    // the processor's change waits for it, and goes in once it is let go.
    std::atomic<bool> registered { false };
    std::thread processorThread;

    {
        const juce::ScopedLock filing (library->getLibraryLock());
        processorThread = std::thread ([&] { p.getPresetEntry ("Own Late"); registered = true; });

        const auto end = juce::Time::getMillisecondCounter() + 1000;
        while (! registered.load() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);

        EXPECT_FALSE (registered.load()) << "the processor changed the list under the library's writer";
    }

    processorThread.join();
    EXPECT_TRUE (list.getChildWithProperty ("name", "Own Late").isValid());
}
