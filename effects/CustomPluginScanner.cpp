#include "effects/CustomPluginScanner.h"

bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& results,
                                              const juce::String& fileOrIdentifier)
{
    if (shouldExit())
        return true; // a stopped scan yields nothing for this file

    format.findAllTypesForFile (results, fileOrIdentifier);
    return true;
}

bool initialisePluginScannerWorker (const juce::String& commandLine)
{
    return commandLine.contains (pluginScannerWorkerId);
}
