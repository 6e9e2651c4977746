#include "standalone/SessionKeeper.h"

#include "content/LibraryManager.h"
#include "engine/GrooveLatheProc.h"
#include "engine/SamplePlayer.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/UserNotice.h"
#include "framework/WholeFileWriter.h"

#include <limits>
#include <unistd.h>

namespace
{
    // The marker and the note are small files of this program's own; anything bigger is not one.
    constexpr juce::int64 maxNoteSize = 64 * 1024;

    const juce::String restoringLine ("restoring");
    const juce::String leftOutKey ("left out");
    const juce::String loadingKey ("loading");

    juce::String pluginLine (const juce::String& key, const juce::String& identifier, const juce::String& name)
    {
        // One line per plug-in: neither field may break it.
        auto clean = [] (const juce::String& s) { return s.removeCharacters ("\t\r\n"); };
        return key + "\t" + clean (identifier) + "\t" + clean (name);
    }

    /** The file as it was when opened, read to its end through that one handle: juce's own reads
        stop at the length the path has now, and another copy of the program quitting may rename
        its session over this one meanwhile. */
    bool readWholeFile (const juce::File& f, juce::MemoryBlock& data)
    {
        juce::FileInputStream in (f);

        if (! in.openedOk())
            return false;

        data.reset();
        juce::HeapBlock<char> buffer (65536);

        for (;;)
        {
            const auto n = in.read (buffer, 65536);

            if (n < 0 || data.getSize() + (size_t) juce::jmax (0, n) > (size_t) std::numeric_limits<int>::max())
                return false;

            if (n == 0)
                return true;

            data.append (buffer, (size_t) n);
        }
    }

    juce::String readSmallFile (const juce::File& f)
    {
        return f.existsAsFile() && f.getSize() <= maxNoteSize ? f.loadFileAsString() : juce::String();
    }
}

/** What the marker of a restore says: the process restoring, the outside plug-ins that restore
    leaves out and the one it is loading. */
struct SessionKeeper::Marker
{
    bool found = false;
    int processId = 0;
    juce::StringArray ids, names;

    static Marker read (const juce::File& f)
    {
        Marker marker;

        if (! f.exists())
            return marker;

        // Whatever else is there (an empty or damaged file): the restore never came through.
        marker.found = true;
        juce::StringArray lines;
        lines.addLines (readSmallFile (f));

        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});

            if (fields.size() == 2 && fields[0] == restoringLine)
            {
                marker.processId = fields[1].getIntValue();
            }
            else if (fields.size() == 3 && (fields[0] == leftOutKey || fields[0] == loadingKey)
                      && fields[1].isNotEmpty() && ! marker.ids.contains (fields[1]))
            {
                marker.ids.add (fields[1]);
                marker.names.add (fields[2].isNotEmpty() ? fields[2] : fields[1]);
            }
        }

        return marker;
    }

    /** Whether another copy of this program is restoring now (two started together): its marker
        tells of no failure. */
    bool isHeldByRunningCopy() const
    {
        if (processId <= 0 || processId == (int) ::getpid())
            return false;

        const auto exe = juce::File ("/proc/" + juce::String (processId) + "/exe").getLinkedTarget();
        return exe == juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }
};

//==============================================================================
SessionKeeper::SessionKeeper (juce::File sessionFile)
    : file (std::move (sessionFile))
{
}

SessionKeeper::~SessionKeeper()
{
    // Gone without dying in the restore: it counts as through.
    endRestoreWatch();
}

juce::File SessionKeeper::fileFor (const juce::String& programName)
{
    return DataRoot::getSettingsFolder().getChildFile (juce::File::createLegalFileName (programName) + ".session");
}

juce::String SessionKeeper::leftOutNotice (const juce::StringArray& pluginNames)
{
    juce::StringArray quoted;

    for (const auto& name : pluginNames)
        quoted.add (name.quoted());

    return "The last start stopped while loading the plug-in" + juce::String (pluginNames.size() > 1 ? "s " : " ")
             + quoted.joinIntoString (", ") + ": the session was restored without " + (pluginNames.size() > 1 ? "them" : "it");
}

juce::ValueTree SessionKeeper::readSession (const InternalPlugin& processor, juce::MemoryBlock& data) const
{
    if (! readWholeFile (file, data))
        return {};

    // A damaged count or size would have the framework's reader allocate whatever it asks for.
    if (! LibraryManager::isWellFormedTreeData (data.getData(), data.getSize()))
        return {};

    auto tree = juce::ValueTree::readFromData (data.getData(), data.getSize());

    // What the processor writes for a host: a "state" tree holding its own session.
    if (! tree.hasType ("state") || ! tree.getChildWithName (processor.getNameAsIdentifier()).isValid())
        return {};

    return tree;
}

juce::File SessionKeeper::asideFile (const juce::String& suffix) const
{
    auto target = file.getSiblingFile (file.getFileName() + suffix);
    return target.exists() ? target.getNonexistentSibling (true) : target;
}

void SessionKeeper::setAsideAndTell (const juce::String& suffix, const juce::String& heading)
{
    const auto target = asideFile (suffix);

    juce::String where;

    // Still in place, it may hold the user's work in a form a later version reads: never written
    // over. (Gone, another copy of the program moved it aside.)
    if (file.moveFileTo (target))
    {
        setAside = target;
        where = "It was moved to " + target.getFullPathName();
    }
    else if (file.exists())
    {
        mayWrite = false;
        where = "It stays at " + file.getFullPathName() + " and is not written over.";
    }
    else
    {
        where = "Another copy of the program has moved it aside.";
    }

    UserNotice::showUntilDismissed (heading, where);
}

void SessionKeeper::tellOfUnsavedSession()
{
    const auto note = getUnsavedNote();

    if (! note.exists())
        return;

    auto reason = readSmallFile (note).trim();
    note.deleteFile();

    UserNotice::showUntilDismissed (juce::String (unsavedNotice) + ": " + (reason.isNotEmpty() ? reason : juce::String ("unknown reason")),
                                    file.existsAsFile() ? "The session saved before it is kept in " + file.getFullPathName()
                                                        : juce::String ("No session was saved before it."));
}

SessionKeeper::Outcome SessionKeeper::restore (InternalPlugin& processor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (restoring == nullptr);

    tellOfUnsavedSession();

    auto marker = Marker::read (getRestoringMarker());
    const bool guarded = ! marker.isHeldByRunningCopy();

    if (! guarded)
        marker = {};

    if (! file.exists())
    {
        if (guarded)
            getRestoringMarker().deleteFile();

        return Outcome::nothingKept;
    }

    juce::MemoryBlock data;

    if (! readSession (processor, data).isValid())
    {
        if (guarded)
            getRestoringMarker().deleteFile();

        setAsideAndTell (".unreadable", unreadableNotice);
        return Outcome::unreadable;
    }

    if (marker.found && marker.ids.isEmpty())
    {
        // It died restoring, though in none of the outside plug-ins: the session itself takes it
        // down. Kept aside as it was, as an unreadable one.
        getRestoringMarker().deleteFile();
        setAsideAndTell (".crashed", interruptedNotice);
        return Outcome::setAside;
    }

    leftOutIds = marker.ids;
    leftOutNames = marker.names;

    if (! leftOutIds.isEmpty())
    {
        // The session as it was, with the plug-ins' state, for when they work again.
        const auto copy = asideFile (".crashed");

        if (WholeFileWriter::copyFile (file, copy))
            setAside = copy;

        UserNotice::showUntilDismissed (leftOutNotice (leftOutNames),
                                        setAside != juce::File() ? "The session as it was is kept in " + setAside.getFullPathName()
                                                                 : juce::String());
    }

    // From here until the restore is through, a start that finds the marker knows this one died
    // in it, and in which plug-in. (While another copy restores, its marker stays its own.)
    if (guarded)
    {
        restoring = &processor;
        quietTicks = 0;
        writeMarker ({});
        PluginLoadWatch::install (this);
        startTimer (100);
    }

    // The kept session is where the user left off: the "Default" preset that a fresh processor
    // loads once it is prepared would replace it.
    processor.suppressDefaultPreset = true;
    processor.setStateInformation (data.getData(), (int) data.getSize());
    return leftOutIds.isEmpty() ? Outcome::restored : Outcome::restoredWithout;
}

//==============================================================================
void SessionKeeper::writeMarker (const juce::String& loadingLine)
{
    juce::StringArray lines (restoringLine + "\t" + juce::String ((int) ::getpid()));

    for (int i = 0; i < leftOutIds.size(); ++i)
        lines.add (pluginLine (leftOutKey, leftOutIds[i], leftOutNames[i]));

    if (loadingLine.isNotEmpty())
        lines.add (loadingLine);

    // Written whole or not at all; on a full disk the restore goes on unguarded.
    WholeFileWriter::replaceWithText (getRestoringMarker(), lines.joinIntoString ("\n") + "\n");
}

bool SessionKeeper::mayLoad (const juce::String& identifier)
{
    // Read on the load threads: the list does not change while the watch is installed.
    return ! leftOutIds.contains (identifier);
}

void SessionKeeper::loadStarting (const juce::PluginDescription& description)
{
    writeMarker (pluginLine (loadingKey, description.createIdentifierString(), description.name));
}

void SessionKeeper::loadFinished (const juce::PluginDescription&)
{
    writeMarker ({});
}

bool SessionKeeper::isRestoreThrough (InternalPlugin& processor)
{
    if (processor.loading.load() || processor.isLoading())
        return false;

    // The players load their parts on their own load threads.
    if (auto* product = dynamic_cast<GrooveLatheProc*> (&processor))
        for (int i = 0; i < GrooveLatheProc::numPlayers; ++i)
            if (auto* player = product->getPlayer (i); player != nullptr && (player->loading.load() || player->isLoading()))
                return false;

    return true;
}

void SessionKeeper::timerCallback()
{
    if (restoring == nullptr)
        return;

    // The chains' plug-ins load on the message thread from messages their restore posted before
    // it was through: a second quiet tick comes after every one of them.
    quietTicks = isRestoreThrough (*restoring) ? quietTicks + 1 : 0;

    if (quietTicks < 2)
        return;

    auto* processor = restoring;
    endRestoreWatch();

    // Left out now, left out for good: the file no longer names them (the copy aside does).
    if (! leftOutIds.isEmpty())
        keep (*processor);
}

void SessionKeeper::endRestoreWatch()
{
    if (restoring == nullptr)
        return;

    stopTimer();
    PluginLoadWatch::remove (this);
    restoring = nullptr;
    getRestoringMarker().deleteFile();
}

//==============================================================================
juce::Result SessionKeeper::keep (InternalPlugin& processor)
{
    endRestoreWatch();

    auto result = juce::Result::fail ("An unreadable session file is in the way");

    if (mayWrite)
    {
        juce::MemoryBlock data;
        processor.getStateInformation (data);

        const auto tree = juce::ValueTree::readFromData (data.getData(), data.getSize());
        result = tree.isValid() ? DataRoot::writeTreeFile (tree, file)
                                : juce::Result::fail ("The processor gave no session");
    }

    if (result.wasOk())
    {
        getUnsavedNote().deleteFile();
        return result;
    }

    // Said at the next start. The failed write's temporary file is gone, so a disk it filled
    // has room for a note of a line.
    juce::Logger::writeToLog (juce::String (unsavedNotice) + ": " + result.getErrorMessage());
    WholeFileWriter::replaceWithText (getUnsavedNote(), result.getErrorMessage() + "\n");
    return result;
}
