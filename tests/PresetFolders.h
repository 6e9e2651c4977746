#pragma once

#include <gtest/gtest.h>

#include "ParamTestProcessor.h"
#include "framework/DataRoot.h"
#include "framework/InternalPluginThreads.h"

// The preset folders of the test processors, below the test's own data roots: a shared root in
// the temporary home and the user root, each emptied for the case that asks for it.
namespace presetfolders
{
    inline juce::File userPresets (const juce::String& product = "Param Test")
    {
        return DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName).getChildFile (product);
    }

    inline juce::File sharedPresets (const juce::String& product = "Param Test")
    {
        return DataRoot::getCommonPresetsFolder().getChildFile (product);
    }

    inline juce::File writeFile (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    /** A real preset, saved by another processor into "User": its session sets "Cutoff". */
    inline juce::File savedPreset (const juce::String& name, float cutoff)
    {
        ParamTestProcessor source;
        source.cutoff->setValueInUnits (cutoff);
        source.meta.setProperty ("name", name, nullptr);
        EXPECT_TRUE (source.savePreset()) << name;
        return userPresets().getChildFile ("User").getChildFile (name + ".fx");
    }

    /** Waits until a master processor's "Preset Searching" thread has scanned the preset folders
        once and built the pack trees, and rests; whether it did in time. */
    inline bool searcherHasRun (InternalPlugin& p, int timeoutMs = 15000)
    {
        return testhelpers::pumpUntil ([&]
        {
            auto* s = p.getPresetSearcher();
            return s->hasScannedOnce() && s->arePacksBuilt() && ! s->isThreadRunning();
        }, timeoutMs);
    }

    /** Points the shared root into the test's home and empties both preset roots; puts the
        shared root back when it goes. */
    struct EmptyPresetRoots
    {
        EmptyPresetRoots()
        {
            DataRoot::setCommonRoot (testhelpers::testHome().getChildFile ("common-root"));
            userPresets().getParentDirectory().deleteRecursively();
            sharedPresets().getParentDirectory().deleteRecursively();
        }

        ~EmptyPresetRoots() { DataRoot::setCommonRoot ({}); }
    };
}
