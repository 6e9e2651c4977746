#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "effects/PluginLoadWatch.h"

class InternalPlugin;

/**
    Keeps the standalone program's work from one run to the next, the way a host keeps a
    plug-in's in its project: at quit the processor's state (the very state a host saves: the
    learned sounds, the loaded preset's name, the players' clips, the equalisers, the modulators
    and the effect chains) goes into a file in the settings folder, and the next start hands it
    back through the processor's own restore, as a host reopening the project would.

    The file is only ever replaced whole (WholeFileWriter): a quit cut short or a full disk leaves
    the previous file, and of two copies of the program quitting together the last one's state is
    kept, never a mixture. A quit that could not keep the session leaves a note beside the file,
    and the next start says so. A file that cannot be read is moved aside (it is never
    overwritten), the user is told where, and the program starts fresh.

    A restore runs the outside plug-ins of the effect chains in the program's own process. From
    the start of a restore until it is through, a marker beside the file says so and names the
    outside plug-in being loaded; a start that finds the marker knows the last one died restoring.
    It then restores the session without the plug-ins named there (a copy of the file as it was is
    kept aside), or, when the last start died elsewhere in the restore, sets the file aside and
    starts fresh; either way the user is told, until they dismiss it.
*/
class SessionKeeper : private PluginLoadWatch,
                      private juce::Timer
{
public:
    explicit SessionKeeper (juce::File sessionFile);
    ~SessionKeeper() override;

    /** Where a program of that name keeps its session: "<name>.session" in the settings folder. */
    static juce::File fileFor (const juce::String& programName);

    enum class Outcome
    {
        restored,           // the kept session was handed to the processor
        restoredWithout,    // handed over without the outside plug-ins the last start died loading
        nothingKept,        // no file: a fresh start
        unreadable,         // a file that holds no session of this processor: moved aside
        setAside            // the last start died restoring it (no plug-in named): moved aside
    };

    /** Hands the kept session to the processor (message thread, with its audio device running,
        so the restore can fade the output as in a host), first telling of a last session that
        could not be saved. Every outcome but restored and nothingKept is told to the user. */
    Outcome restore (InternalPlugin& processor);

    /** Whether the restore that restore() began is still under way (its marker in place). */
    bool isRestoring() const noexcept                       { return restoring != nullptr; }

    /** Writes the processor's state; on failure the file kept before then stays as it was and
        the reason is noted beside it for the next start. Nothing is written over an unreadable
        file that could not be moved aside. A restore still under way counts as through (the
        program did not die in it). */
    juce::Result keep (InternalPlugin& processor);

    /** Where a file was moved or copied aside ("<name>.session.unreadable" or
        "<name>.session.crashed", numbered when taken); none when nothing was. */
    const juce::File& getSetAsideFile() const noexcept      { return setAside; }

    /** The names of the outside plug-ins this restore leaves out. */
    const juce::StringArray& getLeftOut() const noexcept    { return leftOutNames; }

    const juce::File& getFile() const noexcept              { return file; }

    /** "<name>.session.restoring": there while a restore is under way. */
    juce::File getRestoringMarker() const                   { return file.getSiblingFile (file.getFileName() + ".restoring"); }

    /** "<name>.session.unsaved": the reason the last quit could not keep the session. */
    juce::File getUnsavedNote() const                       { return file.getSiblingFile (file.getFileName() + ".unsaved"); }

    static constexpr const char* unreadableNotice = "The last session could not be read: starting fresh";
    static constexpr const char* unsavedNotice = "The last session could not be saved";
    static constexpr const char* interruptedNotice = "The last start stopped while restoring the session: starting fresh";

    /** "The last start stopped while loading the plug-in "X": the session was restored without it". */
    static juce::String leftOutNotice (const juce::StringArray& pluginNames);

private:
    struct Marker;

    /** The state kept in the file when it holds one of this processor; invalid otherwise. */
    juce::ValueTree readSession (const InternalPlugin& processor, juce::MemoryBlock& data) const;
    /** Moves the file aside under that suffix (or, failing that, keeps it from being written
        over) and tells the user where it went, under the heading. */
    void setAsideAndTell (const juce::String& suffix, const juce::String& heading);
    juce::File asideFile (const juce::String& suffix) const;
    void tellOfUnsavedSession();
    void writeMarker (const juce::String& loadingLine);
    void endRestoreWatch();
    static bool isRestoreThrough (InternalPlugin& processor);

    bool mayLoad (const juce::String& identifier) override;
    void loadStarting (const juce::PluginDescription& description) override;
    void loadFinished (const juce::PluginDescription& description) override;
    void timerCallback() override;

    juce::File file, setAside;
    bool mayWrite = true;
    InternalPlugin* restoring = nullptr;
    juce::StringArray leftOutIds, leftOutNames;
    int quietTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionKeeper)
};
