// Prints what a preset save of the product processor costs, and how much of it is the
// diagnostics dump of the saved tree that every save leaves on the desktop (each line written to
// the file as it is made), beside the same lines with the file opened and closed for each, and
// the same text written in one go.
// Usage: PresetSaveBench [number of saves]

#include "BenchHome.h"
#include "framework/InternalPlugin.h"
#include "framework/TreeDump.h"
#include <juce_events/juce_events.h>
#include <iostream>

namespace
{
    double millisecondsSince (juce::int64 startTicks)
    {
        return 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    }

    int countTrees (const juce::ValueTree& tree)
    {
        int n = 1;

        for (const auto& child : tree)
            n += countTrees (child);

        return n;
    }

    int countProperties (const juce::ValueTree& tree)
    {
        int n = tree.getNumProperties();

        for (const auto& child : tree)
            n += countProperties (child);

        return n;
    }
}

int main (int argc, char** argv)
{
    const BenchHome home;

    juce::ScopedJuceInitialiser_GUI juceInit;
    const int saves = juce::jmax (1, argc > 1 ? juce::String (argv[1]).getIntValue() : 50);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& p = dynamic_cast<InternalPlugin&> (*processor);
    p.setPlayConfigDetails (2, 2, 48000.0, 512);
    p.prepareToPlay (48000.0, 512);

    for (int waited = 0; p.isBusy() && waited < 10000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    p.setMetaProperty ("name", "Bench Preset");

    const auto dump = TreeDump::getPresetDumpFile();
    dump.getParentDirectory().createDirectory();

    // The preset tree as a save builds it, for the dump on its own.
    juce::ValueTree tree ("Preset");
    tree.appendChild (juce::ValueTree ("asset"), nullptr);
    tree.setProperty ("name", "Bench Preset", nullptr);
    p.writeSessionInto (tree);

    auto start = juce::Time::getHighResolutionTicks();

    for (int i = 0; i < saves; ++i)
        if (! p.savePreset())
            std::cout << "save " << i << " wrote nothing\n";

    const double saveMs = millisecondsSince (start) / saves;

    start = juce::Time::getHighResolutionTicks();

    for (int i = 0; i < saves; ++i)
    {
        dump.deleteFile();
        dumpValueTree (tree, dump, 0);
    }

    const double dumpMs = millisecondsSince (start) / saves;
    const auto text = dump.loadFileAsString();
    const int lines = juce::StringArray::fromLines (text).size() - 1;

    start = juce::Time::getHighResolutionTicks();

    for (int i = 0; i < saves; ++i)
    {
        dump.deleteFile();
        dump.appendText (text, false, false, nullptr);
    }

    const double wholeMs = millisecondsSince (start) / saves;

    // The same lines, the file opened and closed for each (what the dump did before).
    const auto lineList = juce::StringArray::fromLines (text);
    start = juce::Time::getHighResolutionTicks();

    for (int i = 0; i < saves; ++i)
    {
        dump.deleteFile();

        for (int l = 0; l < lines; ++l)
        {
            juce::FileOutputStream out (dump);
            out.writeText (lineList[l] + "\r\n", false, false, nullptr);
        }
    }

    const double reopenMs = millisecondsSince (start) / saves;

    std::cout << "trees " << countTrees (tree) << ", properties " << countProperties (tree) << ", dump lines " << lines
              << ", dump bytes " << text.getNumBytesAsUTF8() << "\n"
              << "save (with dump)      " << juce::String (saveMs, 3) << " ms\n"
              << "dump, line by line    " << juce::String (dumpMs, 3) << " ms\n"
              << "opened per line       " << juce::String (reopenMs, 3) << " ms\n"
              << "same text in one go   " << juce::String (wholeMs, 3) << " ms\n";

    return 0;
}
