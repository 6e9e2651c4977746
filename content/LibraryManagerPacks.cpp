/*
 * Keeps the library's pack entries, fills them from the service's replies, records purchases, and
 * starts and judges pack downloads. A lookup hands back an entry at once, which may hold little
 * more than a name or an id, and asks the service about it; the reply comes later through
 * changeListenerCallback and is merged into the listed entry. libraryLock guards the trees,
 * boughtLock the purchase log and installLock the last install result. A purchase goes into the
 * log first and then onto the entries already filed. A note of a pack's files on disk lets
 * isPackComplete answer without counting items, until a purchase makes the note out of date.
 */
#include "content/LibraryManager.h"
#include "content/API_Adaptor.h"
#include "content/PackDownloader.h"
#include "content/PackInstaller.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/UserNotice.h"

namespace
{
    const juce::Identifier idId ("id");
    const juce::Identifier nameId ("name");
    // Set on an entry once the service has been asked about it, so that repeated lookups don't
    // send the same request again; clearCheckedServer takes it off.
    const juce::Identifier checkedServerId ("checkedServer");
    const juce::Identifier presetsId ("presets");

    // The processor name that stands for audio clips: the methods below send it to audioPacks and
    // samples instead of the per-processor lists in packs and presets.
    const juce::String samplePlayerName ("Sample Player");
}

//==============================================================================
juce::ValueTree LibraryManager::getPackList (const juce::String& processorName)
{
    // The lock covers only the lookup, or the creation of a processor's list on first use. The
    // returned tree refers to the shared list, so a caller that goes on to read or change it holds
    // libraryLock itself; JUCE's lock is re-entrant, so taking it again here is fine.
    const juce::ScopedLock sl (libraryLock);

    if (processorName == samplePlayerName)
        return audioPacks;

    return packs.getOrCreateChildWithName (processorName, nullptr);
}

// Finds the pack under the given spelling or its title form and adds it when neither is listed.
// With an invalid list the entry is made but attached to nothing, so the next call makes another
// one. askService runs at most once per call.
juce::ValueTree LibraryManager::getOrAddPackByName (juce::ValueTree list, const juce::String& packName,
                                                    std::function<void()> askService)
{
    const auto title = InternalPlugin::identifierToTitle (packName);
    bool ask = false;
    juce::ValueTree entry;

    {
        // A detached entry (library not loaded yet) needs no lock, and must not wait for the reader.
        juce::CriticalSection unshared;
        const juce::ScopedLock sl (list.isValid() ? libraryLock : unshared);

        entry = list.getChildWithProperty (nameId, packName);

        if (! entry.isValid())
            entry = list.getChildWithProperty (nameId, title);

        if (! entry.isValid())
        {
            entry = juce::ValueTree ("pack");
            entry.setProperty (nameId, title, nullptr);

            if (list.isValid())
                list.appendChild (entry, nullptr);
        }

        // An entry found under the raw spelling is renamed to the title, so later lookups by
        // either spelling reach the same entry.
        if (packName != title)
            entry.setProperty (nameId, title, nullptr);

        // An entry with an id is already known to the service, and one with the mark has been
        // asked about. The mark is set under the same lock as the test, so two threads meeting
        // here on a listed entry can't both ask.
        if (! entry.hasProperty (idId) && ! entry.hasProperty (checkedServerId))
        {
            entry.setProperty (checkedServerId, true, nullptr);
            ask = true;
        }
    }

    // Called after the lock is released, so that no request is started while other threads wait
    // for the library.
    if (ask)
        askService();

    return entry;
}

juce::ValueTree LibraryManager::getOrAddPresetPack (const juce::String& processorName, const juce::String& packName)
{
    if (processorName == samplePlayerName)
        return getOrAddAudioPackByName (packName);

    // No pack to ask about: presets outside any pack folder have no pack name.
    if (processorName.isEmpty() || packName.isEmpty())
        return {};

    // Before the library is loaded its trees are about to be replaced: the entry stays detached.
    const auto list = isLoaded() ? getPackList (processorName) : juce::ValueTree();

    return getOrAddPackByName (list, packName, [this, processorName, packName]
    {
        libraryAdaptor->requestPackByName (processorName, packName);
    });
}

juce::ValueTree LibraryManager::getOrAddAudioPackByName (const juce::String& packName)
{
    if (packName.isEmpty())
        return {};

    const auto list = isLoaded() ? audioPacks : juce::ValueTree();

    return getOrAddPackByName (list, packName, [this, packName]
    {
        libraryAdaptor->requestPackInfoByName (packName);
    });
}

// Unlike the lookup by name, this also asks about an entry that is already listed but lacks the
// checkedServer mark. An id of -1 means no pack number: nothing is inserted or asked for, and the
// result is invalid unless an entry with that id is listed.
juce::ValueTree LibraryManager::getOrAddPresetPackById (const juce::String& processorName, int packId)
{
    if (processorName == samplePlayerName)
        return getOrAddAudioPack (packId);

    if (processorName.isEmpty())
        return {};

    bool ask = false;
    juce::ValueTree entry;

    {
        // Inserted whether loaded or not; the lock keeps it from meeting the reader half-way.
        const juce::ScopedLock sl (libraryLock);
        auto list = getPackList (processorName);
        entry = list.getChildWithProperty (idId, packId);

        // On an invalid tree hasProperty is false, so this one test covers both a missing entry
        // and a listed one not yet asked about.
        if (packId != -1 && ! entry.hasProperty (checkedServerId))
        {
            if (! entry.isValid())
            {
                entry = juce::ValueTree ("pack");
                entry.setProperty (idId, packId, nullptr);
                list.appendChild (entry, nullptr);
            }

            entry.setProperty (checkedServerId, true, nullptr);
            ask = true;
        }
    }

    if (ask)
        libraryAdaptor->requestPack (packId);

    return entry;
}

juce::ValueTree LibraryManager::getOrAddAudioPack (int packId)
{
    juce::ValueTree entry;

    {
        // Read once, so that the choice of lock, the lookup and the append agree even if loading
        // ends in between. Before loading, the entry stays detached and the lock is a local one
        // nobody else can hold.
        const bool isInLibrary = isLoaded();
        juce::CriticalSection unshared;
        const juce::ScopedLock sl (isInLibrary ? libraryLock : unshared);

        if (isInLibrary)
            entry = audioPacks.getChildWithProperty (idId, packId);

        if (entry.isValid())
            return entry; // asked about once, when it was made

        entry = juce::ValueTree ("pack");
        entry.setProperty (idId, packId, nullptr);
        entry.setProperty (checkedServerId, true, nullptr);

        if (isInLibrary)
            audioPacks.appendChild (entry, nullptr);
    }

    libraryAdaptor->requestPackInfo (packId);
    return entry;
}

//==============================================================================
void LibraryManager::onPresetPack (const juce::String& processorName, const juce::ValueTree& reply)
{
    if (processorName == samplePlayerName)
    {
        onPackInfo (reply);
        return;
    }

    // Without an id the reply could not be matched to an entry, and without a name it could not
    // replace one listed by name only.
    if (processorName.isEmpty() || ! reply.hasProperty (idId) || ! reply.hasProperty (nameId))
        return;

    const juce::ScopedLock sl (libraryLock);
    mergePackReply (getPackList (processorName), reply);
}

void LibraryManager::onPackInfo (const juce::ValueTree& reply)
{
    if (! reply.hasProperty (idId) || ! reply.hasProperty (nameId))
        return;

    const juce::ScopedLock sl (libraryLock);
    mergePackReply (audioPacks, reply);
}

// Files a reply under its id, then under its name, else as a new entry. Callers hold libraryLock,
// since the steps between the lookup and the last preset name must be seen as one change.
void LibraryManager::mergePackReply (juce::ValueTree list, const juce::ValueTree& reply)
{
    auto entry = list.getChildWithProperty (idId, reply.getProperty (idId));

    if (! entry.isValid())
    {
        // A pack met by its name before the service named its id: the reply takes its place.
        const auto sameName = list.getChildWithProperty (nameId, reply.getProperty (nameId));

        if (sameName.isValid())
            list.removeChild (sameName, nullptr);

        entry = juce::ValueTree ("pack");
        list.appendChild (entry, nullptr);
    }

    // This makes the entry's properties equal to the reply's: those the reply lacks are removed,
    // the checkedServer mark included. Child nodes are not touched, so the preset names gathered
    // earlier and the note of files on disk remain.
    entry.copyPropertiesFrom (reply, nullptr);

    auto names = entry.getOrCreateChildWithName (presetsId, nullptr);
    const auto replied = reply.getChildWithName (presetsId);

    // Adds a name only if it is not empty and not listed yet, so merging the same reply twice
    // changes nothing. Names missing from a later reply are kept.
    auto addName = [&names] (const juce::String& name)
    {
        if (name.isNotEmpty() && ! names.getChildWithProperty (nameId, name).isValid())
        {
            juce::ValueTree preset ("preset");
            preset.setProperty (nameId, name, nullptr);
            names.appendChild (preset, nullptr);
        }
    };

    // A list of names arrives as properties "0", "1", ...; a list of records as children.
    for (int i = 0; i < replied.getNumProperties(); ++i)
        addName (replied.getProperty (replied.getPropertyName (i)).toString());

    for (const auto& record : replied)
        addName (record.getProperty (nameId).toString());
}

// Works down through all children, so one call on a root makes every entry below it open to being
// asked about again. Entries that have an id are still not asked about by getOrAddPackByName.
void LibraryManager::clearCheckedServer (juce::ValueTree tree)
{
    tree.removeProperty (checkedServerId, nullptr);

    for (auto child : tree)
        clearCheckedServer (child);
}

//==============================================================================
void LibraryManager::downloadFile (const juce::URL& url)
{
    if (juce::URL::isProbablyAWebsiteURL (url.toString (false)))
        libraryAdaptor->downloadFile (url);
}

// Must be called without libraryLock: on success it ends in rescanAudio, which waits for the old
// scanner, and that may itself be waiting for the lock.
juce::Result LibraryManager::installArchive (const juce::File& archive)
{
    auto result = PackInstaller::install (archive, DataRoot::getUserRoot());
    // The archive goes whether or not the install worked; after a failure only the stored result
    // and the log tell what happened.
    archive.deleteFile();

    {
        // A lock of its own, so that getLastInstallResult never has to wait for a scan that holds
        // the library.
        const juce::ScopedLock sl (installLock);
        lastInstallResult = result;
    }

    if (result.failed())
        juce::Logger::writeToLog ("Install of " + archive.getFileName() + " refused: " + result.getErrorMessage());

    UserNotice::show (result.wasOk() ? "New Presets Installed" : "Install Failed");

    if (result.wasOk())
        rescanAudio(); // clips that came with the pack

    return result;
}

juce::Result LibraryManager::getLastInstallResult() const
{
    const juce::ScopedLock sl (installLock);
    return lastInstallResult;
}

// Takes the adaptor's replies and hands each to the method for its endpoint. A change from any
// other source skips that and is just passed on to this object's own listeners.
void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == libraryAdaptor.get())
    {
        const auto replies = libraryAdaptor->copyResponses();
        const auto base = API_Adaptor::getBaseAddress();

        // The loop runs over the list fetched above, from the last reply to the first, so removing
        // a response from the adaptor doesn't shift the indices used here.
        for (int i = replies.size(); --i >= 0;)
        {
            const auto& reply = replies.getReference (i);
            const auto address = reply.url.toString (false);

            // For a file download the reply's text is the local path. Only an existing .zip is
            // installed, and its response is then removed so that the next change message doesn't
            // install it again.
            if (address.startsWith ("file"))
            {
                const juce::File local (reply.text);

                if (local.getFileExtension().equalsIgnoreCase (".zip") && local.existsAsFile())
                {
                    installArchive (local);
                    libraryAdaptor->removeResponse (reply);
                }

                libraryAdaptor->purgeOldResponses();
                continue;
            }

            if (! address.startsWith (base))
                continue;

            // What is left after the base address, for example "presets/get_pack/". The address
            // was taken without its GET parameters, so the endpoints can be compared exactly.
            const auto endpoint = address.substring (base.length());
            const auto& tree = reply.tree;

            if (endpoint == "clip/get_pack_info/")
            {
                onPackInfo (tree);
            }
            else if (endpoint == "presets/get_pack/")
            {
                if (tree.hasProperty ("plugin"))
                    onPresetPack (tree.getProperty ("plugin").toString(), tree);
            }
            else if (endpoint == "presets/list_packs/")
            {
                const auto names = reply.url.getParameterNames();
                // This reply's packs don't carry the processor; it is read back from the request's
                // own "product" parameter. An index of -1 gives an empty string in JUCE's
                // StringArray.
                const auto product = reply.url.getParameterValues()[names.indexOf ("product")];

                if (product.isEmpty())
                    return;

                for (const auto& pack : tree.getChildWithName ("packs"))
                    onPresetPack (product, pack);
            }
            else if (const auto bought = readPurchaseReply (reply); bought.id > 0)
            {
                // What is filed is marked by noteBought; a clip not filed yet is listed from its
                // record, so that the user's lists show it owned before (and without) a download.
                noteBought (bought);

                if (bought.what == API_Adaptor::Purchase::clip)
                    listBoughtClip (bought.id);
            }
        }
    }

    sendChangeMessage();
}

//==============================================================================
LibraryManager::Bought LibraryManager::readPurchaseReply (const API_Adaptor::Response& reply)
{
    const auto base = API_Adaptor::getBaseAddress();
    const auto address = reply.url.toString (false);

    if (! address.startsWith (base))
        return {};

    const auto endpoint = address.substring (base.length());

    for (const auto what : { API_Adaptor::Purchase::clip, API_Adaptor::Purchase::preset, API_Adaptor::Purchase::pack })
    {
        if (endpoint != API_Adaptor::getPurchaseEndpoint (what))
            continue;

        // The item the reply names, else the one the request named: a refusal ("Already
        // Owned") carries no id of its own.
        const auto field = API_Adaptor::getPurchaseField (what);
        const auto& tree = reply.tree;
        const auto index = reply.url.getParameterNames().indexOf (field);
        const int id = tree.hasProperty (field) ? (int) tree.getProperty (field)
                                                : index >= 0 ? reply.url.getParameterValues()[index].getIntValue() : -1;
        // A "balance" shows that the purchase went through, and "Already Owned" that it did so
        // earlier. If the request named item 42 and the reply holds only that error, the result is
        // id 42; with another error it is -1.
        const bool owned = tree.hasProperty ("balance") || tree.getProperty ("error_message").toString() == "Already Owned";

        return owned && id > 0 ? Bought { what, id } : Bought { what, -1 };
    }

    return {};
}

// Sets the owned mark and takes the suffix off the shown names: "Kick (preview)" loses its last 10
// characters and becomes "Kick". The "preview" property stays, because the file itself is still
// the preview, and isPackComplete goes on leaving it out.
void LibraryManager::markEntryOwned (juce::ValueTree entry)
{
    static const juce::String suffix (" (preview)");

    entry.setProperty ("owned", true, nullptr);

    for (auto* key : { "title", "name" })
        if (const auto text = entry.getProperty (key).toString(); text.endsWith (suffix))
            entry.setProperty (key, text.dropLastCharacters (suffix.length()), nullptr);
}

void LibraryManager::noteBought (const Bought& bought)
{
    if (bought.id <= 0)
        return;

    {
        // boughtLock is released before libraryLock is taken. fileDownloadedClip calls isBought
        // with libraryLock held, so nesting them the other way round here could deadlock. Logging
        // comes first so that no clip is missed: one filed before the marking below is found by
        // it, and one filed later finds the purchase in the log.
        const juce::ScopedLock sl (boughtLock);
        const int user = API_Adaptor::getUserId();

        // The same purchase by the same user is handled once; a repeated reply ends here without
        // marking anything or sending a change message.
        for (const auto& earlier : boughtLog)
            if (earlier.userId == user && earlier.bought == bought)
                return;

        boughtLog.push_back ({ user, bought });
    }

    {
        const juce::ScopedLock sl (libraryLock);
        const bool pack = bought.what == API_Adaptor::Purchase::pack;
        // A bought pack matches its items by their "pack_id", a single clip or preset by its own
        // "id". Pack 7 therefore marks every sample and preset whose pack_id is 7.
        const juce::Identifier key (pack ? "pack_id" : "id");

        // More of a pack is the user's now: what its last download left here no longer says
        // whether all of it is here.
        juce::Array<int> grownPacks;

        if (pack)
            grownPacks.add (bought.id);

        // The items: clips among the samples, presets in every processor's list.
        if (bought.what != API_Adaptor::Purchase::preset)
        {
            for (auto sample : samples)
            {
                if ((int) sample.getProperty (key, -1) == bought.id)
                {
                    markEntryOwned (sample);
                    // An item without a pack adds -1, which forgetPackOnDisk ignores.
                    grownPacks.addIfNotAlreadyThere (sample.getProperty ("pack_id", -1));
                }
            }
        }

        bool presetListed = false;

        if (bought.what != API_Adaptor::Purchase::clip)
        {
            for (const auto& list : presets)
            {
                for (auto preset : list)
                {
                    if ((int) preset.getProperty (key, -1) == bought.id)
                    {
                        markEntryOwned (preset);
                        grownPacks.addIfNotAlreadyThere (preset.getProperty ("pack_id", -1));
                        presetListed = true;
                    }
                }
            }
        }

        // A preset never fetched names no pack here: any preset pack may have grown.
        if (bought.what == API_Adaptor::Purchase::preset && ! presetListed)
            for (const auto& list : packs)
                for (const auto& entry : list)
                    grownPacks.addIfNotAlreadyThere (entry.getProperty (idId, -1));

        // The pack itself, among the clip packs or a processor's preset packs.
        if (pack)
        {
            for (auto entry : audioPacks)
                if ((int) entry.getProperty (idId, -1) == bought.id)
                    markEntryOwned (entry);

            for (const auto& list : packs)
                for (auto entry : list)
                    if ((int) entry.getProperty (idId, -1) == bought.id)
                        markEntryOwned (entry);
        }

        for (const int packId : grownPacks)
            forgetPackOnDisk (packId);
    }

    sendChangeMessage();
}

// Drops the note, so that isPackComplete has to count the pack's items again. Clip packs and
// preset packs are both searched, as the id alone doesn't say which kind is meant; where both
// match, the cost is one more count. An entry without a note is left as it is.
void LibraryManager::forgetPackOnDisk (int packId)
{
    if (packId <= 0)
        return;

    const juce::ScopedLock sl (libraryLock);

    for (auto entry : audioPacks)
        if ((int) entry.getProperty (idId, -1) == packId)
            entry.removeChild (entry.getChildWithName (onDiskNoteName), nullptr);

    for (const auto& list : packs)
        for (auto entry : list)
            if ((int) entry.getProperty (idId, -1) == packId)
                entry.removeChild (entry.getChildWithName (onDiskNoteName), nullptr);
}

// True if the current user bought the item itself or the pack it belongs to: after pack 7 is
// logged, clip 12 with pack_id 7 counts as bought. The tests for ids above 0 keep the -1 of a
// missing property from matching.
bool LibraryManager::isBought (API_Adaptor::Purchase what, int id, int packId) const
{
    const int user = API_Adaptor::getUserId();
    const juce::ScopedLock sl (boughtLock);

    for (const auto& earlier : boughtLog)
        if (earlier.userId == user && ((earlier.bought == Bought { what, id } && id > 0)
                                       || (earlier.bought == Bought { API_Adaptor::Purchase::pack, packId } && packId > 0)))
            return true;

    return false;
}

// The position is the caller's place in the log and is moved to its end. With three entries and a
// position of 1, entries 1 and 2 are looked at and the position becomes 3; the next call returns
// nothing until more is logged. Other users' entries are passed over but still move it on.
std::vector<LibraryManager::Bought> LibraryManager::getBoughtSince (size_t& position) const
{
    std::vector<Bought> found;
    const int user = API_Adaptor::getUserId();
    const juce::ScopedLock sl (boughtLock);

    for (; position < boughtLog.size(); ++position)
        if (boughtLog[position].userId == user)
            found.push_back (boughtLog[position].bought);

    return found;
}

//==============================================================================
void LibraryManager::downloadPresetPack (const juce::String& processorName, int packId)
{
    // One downloader serves all packs, so the running download is stopped before setPack gives it
    // another. This happens even when the arguments are then refused.
    packDownloader->stop();

    // Only the service's packs are downloaded: a pack without its number is not one of them.
    if (processorName.isEmpty() || packId <= 0)
        return;

    const auto entry = getOrAddPresetPackById (processorName, packId);
    const auto packName = entry.getProperty (nameId).toString();

    // Its latest record; a pack known only by its id was just asked for by that.
    if (packName.isNotEmpty())
        libraryAdaptor->requestPackByName (processorName, packName);

    if (entry.isValid())
    {
        packDownloader->setPack (entry, processorName);
        packDownloader->startThread();
    }
}

void LibraryManager::downloadAudioPack (int packId)
{
    packDownloader->stop();

    if (packId <= 0)
        return;

    // The entry may be new (asked about now); its name only serves the notice at the end.
    const auto entry = getOrAddAudioPack (packId);

    if (entry.isValid())
    {
        packDownloader->setPack (entry, {}, true);
        packDownloader->startThread();
    }
}

// Records which files a pack has on disk and how many items they stand for. The item count is kept
// apart from the number of files, because isPackComplete compares it with the service's count. A
// pack that isn't listed gets no note.
void LibraryManager::notePackOnDisk (int packId, const juce::String& processorName, const juce::Array<juce::File>& files, int itemCount)
{
    if (packId <= 0)
        return;

    {
        const juce::ScopedLock sl (libraryLock);
        auto entry = getPackList (processorName).getChildWithProperty (idId, packId);

        if (! entry.isValid())
            return;

        juce::ValueTree note (onDiskNoteName);
        note.setProperty ("items", itemCount, nullptr);

        for (const auto& file : files)
            note.appendChild (juce::ValueTree ("file", { { "path", file.getFullPathName() } }), nullptr);

        // The old note goes first, so that an entry has one note and the lookup by name can't
        // return an outdated one.
        entry.removeChild (entry.getChildWithName (onDiskNoteName), nullptr);
        entry.appendChild (note, nullptr);
    }

    sendChangeMessage();
}

// An empty result means that the library was busy and the question should be asked again; false
// means that the pack is unknown or not all here.
std::optional<bool> LibraryManager::isPackComplete (int packId, const juce::String& processorName)
{
    if (packId <= 0 || processorName.isEmpty())
        return false;

    // Asked while tiles refresh on the message thread: a scan or an install may hold the lock.
    const juce::ScopedTryLock sl (libraryLock);

    if (! sl.isLocked())
        return std::nullopt;

    const bool audio = processorName == samplePlayerName;
    // Looks the list up without creating it, unlike getPackList: a mere question leaves the tree
    // unchanged.
    const auto entry = (audio ? audioPacks : packs.getChildWithName (processorName)).getChildWithProperty (idId, packId);

    if (! entry.isValid())
        return false;

    // The service's number of items: clip_count, else preset_count, else 0 when neither has
    // arrived.
    const int counted = entry.getProperty ("clip_count", entry.getProperty ("preset_count", 0));
    auto isHere = [] (const juce::var& path)
    {
        const auto text = toLocalPath (path.toString());
        return juce::File::isAbsolutePath (text) && juce::File (text).existsAsFile();
    };

    if (const auto note = entry.getChildWithName (onDiskNoteName); note.getNumChildren() > 0)
    {
        // The note counts only if it covers as many items as the service now lists and each of its
        // files still exists. A note for 20 items passes at a count of 20; if the count grows to
        // 25, the items are counted below instead.
        bool allHere = counted <= (int) note.getProperty ("items", 0);

        for (const auto& file : note)
            allHere = allHere && isHere (file.getProperty ("path"));

        if (allHere)
            return true;
    }

    // With no count from the service there is nothing to measure against; otherwise a pack with no
    // items here would pass as 0 >= 0.
    if (counted <= 0)
        return false;

    // Without such a note (or with a file of it gone): a file of every item the service counts.
    int here = 0;
    const auto& items = audio ? samples : presets.getChildWithName (processorName);

    // Previews don't count as the item: with a count of 3, two full files and one preview give 2,
    // so the pack is not complete.
    for (const auto& item : items)
        if ((int) item.getProperty ("pack_id", -1) == packId && ! (bool) item.getProperty ("preview", false) && isHere (item.getProperty ("path")))
            ++here;

    return here >= counted;
}

void LibraryManager::stopPackDownload()
{
    if (packDownloader->isThreadRunning())
        packDownloader->stop();
}

bool LibraryManager::isDownloadingPack (int packId) const
{
    // Both the thread and the number are checked, as the downloader's pack number alone doesn't
    // show that work is going on.
    return packId > 0 && packDownloader->isThreadRunning() && packDownloader->getPackId() == packId;
}

float LibraryManager::getPackDownloadProgress() const
{
    return packDownloader->getProgress();
}
