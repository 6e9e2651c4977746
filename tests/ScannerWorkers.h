#pragma once

// The tests' own plug-ins (healthy, crashing, hanging, forking, slow, and one plug-in built by two
// vendors; tests/plugins) and the scanner worker processes that this test process starts, for the
// plug-in scanner's tests.

#include "TestHelpers.h"
#include "effects/CustomPluginScanner.h"

#include <juce_core/juce_core.h>
#include <unistd.h>

namespace scannerworkers
{
    inline juce::File testPluginFolder()    { return juce::File (GL_TEST_PLUGIN_FOLDER); }

    /** One of the test plug-ins: the healthy, crashing and hanging ones lie in testPluginFolder,
        the others in a folder beside it. */
    inline juce::File testPlugin (const char* name)
    {
        const auto bundle = juce::String (name) + ".vst3";
        const auto first = testPluginFolder().getChildFile (bundle);
        return first.isDirectory() ? first : juce::File (GL_TEST_PLUGIN_EXTRA_FOLDER).getChildFile (bundle);
    }

    inline juce::File standaloneProgram()   { return juce::File (GL_STANDALONE_PATH); }

    inline bool haveTestPlugins()
    {
        for (auto* name : { "GlScanHealthy", "GlScanCrasher", "GlScanHanger", "GlScanForker", "GlScanSlow",
                            "GlScanVendorA", "GlScanVendorB" })
            if (! testPlugin (name).isDirectory())
                return false;

        return true;
    }

    /** A process's state letter and parent, from its stat line; false when it is gone. */
    inline bool readStat (const juce::File& processFolder, juce::String& state, juce::String& parent)
    {
        const auto stat = processFolder.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

        if (fields.size() < 2)
            return false;

        state = fields[0];
        parent = fields[1];
        return true;
    }

    /** The name a process runs under (its program's file name, cut to 15 characters), which a
        zombie keeps when its command line is gone. */
    inline juce::String nameOf (const juce::File& processFolder)
    {
        const auto stat = processFolder.getChildFile ("stat").loadFileAsString();
        return stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
    }

    /** Whether a process is (or, a zombie, was) a copy of the standalone program. */
    inline bool isStandaloneCopy (const juce::File& processFolder)
    {
        return nameOf (processFolder) == juce::File (GL_STANDALONE_PATH).getFileName().substring (0, 15);
    }

    /** A process's command line, its arguments joined by blanks. */
    inline juce::String commandLineOf (const juce::File& processFolder)
    {
        juce::MemoryBlock arguments;
        processFolder.getChildFile ("cmdline").loadFileAsData (arguments);

        for (size_t i = 0; i < arguments.getSize(); ++i)
            if (arguments[i] == 0)
                arguments[i] = ' ';

        return arguments.toString();
    }

    /** Children of a process that are scanner workers: still running, or ended and never collected
        (zombies; other programs' zombies, such as the framework's abandoned settings look-ups, do
        not count).*/
    struct Children
    {
        int running = 0, zombies = 0;
    };

    inline Children childrenOf (int parentId)
    {
        Children children;
        const auto parentText = juce::String (parentId);

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            juce::String state, parent;

            if (! entry.getFileName().containsOnly ("0123456789") || ! readStat (entry, state, parent) || parent != parentText)
                continue;

            if (state == "Z")
                children.zombies += isStandaloneCopy (entry) ? 1 : 0;
            else if (commandLineOf (entry).contains (juce::String ("--") + pluginScannerWorkerId))
                ++children.running;
        }

        return children;
    }

    /** This process's children, one a line (process id, state, command line): for a failure message. */
    inline juce::String describeChildren()
    {
        juce::StringArray lines;
        const auto self = juce::String ((int) getpid());

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            juce::String state, parent;

            if (entry.getFileName().containsOnly ("0123456789") && readStat (entry, state, parent) && parent == self)
                lines.add (entry.getFileName() + " " + state + " " + commandLineOf (entry));
        }

        return lines.joinIntoString ("\n");
    }

    /** A copy of one of the test plug-ins under another name in a folder (its module renamed
        with it, as a bundle's module is named after the bundle), as a user's copy would be. */
    inline juce::File copyPluginAs (const char* builtName, const juce::File& folder, const juce::String& newName)
    {
        const auto bundle = folder.getChildFile (newName + ".vst3");
        bundle.deleteRecursively();

        if (! testPlugin (builtName).copyDirectoryTo (bundle))
            return {};

        for (const auto& module : bundle.findChildFiles (juce::File::findFiles, true, "*.so"))
            module.moveFileTo (module.getSiblingFile (newName + ".so"));

        return bundle;
    }

    /** The processes whose ids were written, one a line, into a file (by the forking test plug-in)
        that are still there and not yet ended (zombies count as ended). */
    inline juce::StringArray processesStillRunning (const juce::File& idFile)
    {
        juce::StringArray ids, running;
        idFile.readLines (ids);

        for (const auto& id : ids)
        {
            juce::String state, parent;

            if (id.trim().isNotEmpty() && readStat (juce::File ("/proc/" + id.trim()), state, parent) && state != "Z")
                running.add (id.trim() + " " + commandLineOf (juce::File ("/proc/" + id.trim())));
        }

        return running;
    }

    /** The running scanner workers started by this process. */
    inline juce::Array<int> workerIds()
    {
        juce::Array<int> ids;
        const auto self = juce::String ((int) getpid());

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            juce::String state, parent;

            if (entry.getFileName().containsOnly ("0123456789") && readStat (entry, state, parent) && parent == self
                 && state != "Z" && commandLineOf (entry).contains (juce::String ("--") + pluginScannerWorkerId))
                ids.add (entry.getFileName().getIntValue());
        }

        return ids;
    }

    /** Scanner workers started by this process that are still running (zombies not counted). */
    inline int liveWorkers()                { return childrenOf ((int) getpid()).running; }

    /** Workers of this process left running or as zombies. */
    inline int workersLeft()
    {
        const auto children = childrenOf ((int) getpid());
        return children.running + children.zombies;
    }
}
