#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class InternalPlugin;

/**
    Keeps the standalone program's work from one run to the next, the way a host keeps a
    plug-in's in its project: at quit the processor's state (the very state a host saves: the
    learned sounds, the loaded preset's name, the players' clips, the equalisers, the modulators
    and the effect chains) goes into a file in the settings folder, and the next start hands it
    back through the processor's own restore, as a host reopening the project would.

    The file is only ever replaced whole, through a temporary file renamed over it: a quit cut
    short leaves the previous file, and of two copies of the program quitting together the last
    one's state is kept, never a mixture. A file that cannot be read is moved aside (it is never
    overwritten), the user is told, and the program starts fresh.
*/
class SessionKeeper
{
public:
    explicit SessionKeeper (juce::File sessionFile);

    /** Where a program of that name keeps its session: "<name>.session" in the settings folder. */
    static juce::File fileFor (const juce::String& programName);

    enum class Outcome
    {
        restored,       // the kept session was handed to the processor
        nothingKept,    // no file: a fresh start, nothing said
        unreadable      // a file that holds no session of this processor: moved aside, user told
    };

    /** Hands the kept session to the processor (message thread, with its audio device running,
        so the restore can fade the output as in a host). */
    Outcome restore (InternalPlugin& processor);

    /** Writes the processor's state; false when it could not be written, the file kept before
        then staying as it was. Nothing is written over an unreadable file that could not be
        moved aside. */
    bool keep (InternalPlugin& processor);

    /** Where an unreadable file was moved ("<name>.session.unreadable", numbered when taken);
        none when nothing was moved. */
    const juce::File& getSetAsideFile() const noexcept      { return setAside; }

    const juce::File& getFile() const noexcept              { return file; }

    static constexpr const char* unreadableNotice = "The last session could not be read: starting fresh";

private:
    /** The state kept in the file when it holds one of this processor; invalid otherwise. */
    juce::ValueTree readSession (const InternalPlugin& processor, juce::MemoryBlock& data) const;
    void setUnreadableFileAside();

    juce::File file, setAside;
    bool mayWrite = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionKeeper)
};
