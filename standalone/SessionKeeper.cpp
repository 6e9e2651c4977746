#include "standalone/SessionKeeper.h"

#include "content/LibraryManager.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/UserNotice.h"

#include <limits>

SessionKeeper::SessionKeeper (juce::File sessionFile)
    : file (std::move (sessionFile))
{
}

juce::File SessionKeeper::fileFor (const juce::String& programName)
{
    return DataRoot::getSettingsFolder().getChildFile (juce::File::createLegalFileName (programName) + ".session");
}

juce::ValueTree SessionKeeper::readSession (const InternalPlugin& processor, juce::MemoryBlock& data) const
{
    if (! file.loadFileAsData (data) || data.getSize() > (size_t) std::numeric_limits<int>::max())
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

SessionKeeper::Outcome SessionKeeper::restore (InternalPlugin& processor)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! file.exists())
        return Outcome::nothingKept;

    juce::MemoryBlock data;

    if (! readSession (processor, data).isValid())
    {
        setUnreadableFileAside();
        UserNotice::show (unreadableNotice);
        return Outcome::unreadable;
    }

    // The kept session is where the user left off: the "Default" preset that a fresh processor
    // loads once it is prepared would replace it.
    processor.suppressDefaultPreset = true;
    processor.setStateInformation (data.getData(), (int) data.getSize());
    return Outcome::restored;
}

void SessionKeeper::setUnreadableFileAside()
{
    auto target = file.getSiblingFile (file.getFileName() + ".unreadable");

    if (target.exists())
        target = target.getNonexistentSibling (true);

    if (file.moveFileTo (target))
    {
        setAside = target;
        return;
    }

    // Still in place, it may hold the user's work in a form a later version reads: never
    // written over. (Gone, another copy of the program moved it aside.)
    if (file.exists())
        mayWrite = false;
}

bool SessionKeeper::keep (InternalPlugin& processor)
{
    if (! mayWrite)
        return false;

    juce::MemoryBlock data;
    processor.getStateInformation (data);

    const auto tree = juce::ValueTree::readFromData (data.getData(), data.getSize());

    // Through a temporary file renamed over the old one, so no reader ever finds half a session.
    return tree.isValid() && DataRoot::writeTreeFile (tree, file);
}
