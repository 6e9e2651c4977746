// The preset store of the processor base: naming, finding, writing, reading, registering and
// stepping through ".fx" files, and the "Preset Searching" thread that keeps names and entries tidy.

#include "framework/InternalPlugin.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "framework/NestingGuard.h"
#include "framework/TreeDump.h"
#include "framework/WholeFileWriter.h"
#include "framework/UserNotice.h"
#include "content/API_Adaptor.h"
#include "content/LibraryManager.h"

namespace
{
    juce::File userPresetsRoot()     { return DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName); }

    juce::Array<juce::File> presetFolders (const juce::String& product)
    {
        return { userPresetsRoot().getChildFile (product), DataRoot::getCommonPresetsFolder().getChildFile (product) };
    }

    /** Every ".fx" file below a folder whose name, without the extension, equals the name
        ignoring case (the way the file systems of the presets' first home compare names). */
    juce::Array<juce::File> findFilesNamed (const juce::File& folder, const juce::String& name)
    {
        juce::Array<juce::File> found;

        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
                if (entry.getFile().hasFileExtension (".fx")
                     && entry.getFile().getFileNameWithoutExtension().equalsIgnoreCase (name))
                    found.add (entry.getFile());

        return found;
    }

    juce::String presetXmlText (const juce::ValueTree& tree)
    {
        if (auto xml = tree.createXml())
            return xml->toString();

        return {};
    }

    // The name of the last preset download asked for, shared by every processor of the process.
    juce::CriticalSection lastDownloadLock;
    juce::String lastRequestedDownload;
}

//==============================================================================
juce::String InternalPlugin::identifierToTitle (const juce::String& identifier)
{
    juce::String result;
    bool newWord = true;
    bool first = true;

    for (auto t = identifier.getCharPointer(); ! t.isEmpty(); ++t, first = false)
    {
        const auto c = *t;
        const auto last = result.getLastCharacter();

        if (juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (last))
            result << ' ';

        if (juce::CharacterFunctions::isWhitespace (c) || c == '_')
        {
            newWord = true;
            continue;
        }

        if (newWord)
        {
            if (! first && ! juce::CharacterFunctions::isWhitespace (result.getLastCharacter()))
                result << ' ';

            result << juce::String::charToString (juce::CharacterFunctions::toUpperCase (c));
            newWord = false;
        }
        else
        {
            result << juce::String::charToString (c);
        }
    }

    return result;
}

bool InternalPlugin::isSafePresetName (const juce::String& name)
{
    return name.trim().isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

juce::File InternalPlugin::getUserPresetFolder() const
{
    return userPresetsRoot().getChildFile (getName());
}

//==============================================================================
juce::File InternalPlugin::findPresetFile (const juce::String& product, const juce::String& name) const
{
    const auto title = identifierToTitle (name);

    if (title.isEmpty() || ! isSafePresetName (product))
        return {};

    for (const auto& folder : presetFolders (product))
    {
        const auto found = findFilesNamed (folder, title);

        if (found.isEmpty())
            continue;

        auto newest = found.getFirst();

        for (const auto& f : found)
            if (f.getLastModificationTime() > newest.getLastModificationTime())
                newest = f;

        return newest;
    }

    return {};
}

juce::File InternalPlugin::getUserPresetFile (const juce::String& name) const
{
    const auto folder = getUserPresetFolder();

    if (name.isEmpty() || ! folder.isDirectory())
        return {};

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
        if (entry.getFile().getFileNameWithoutExtension() == name)
            return entry.getFile();

    return {};
}

juce::ValueTree InternalPlugin::loadPresetFile (const juce::File& file)
{
    // A file that cannot be read, that holds some other document or one nested too deep to read
    // safely, is reported as invalid and left where it is: the user may still want it, and a
    // half-arrived download is replaced by the next one anyway.
    if (auto xml = NestingGuard::parseXml (file))
        if (xml->getTagName().equalsIgnoreCase ("Preset"))
            return juce::ValueTree::fromXml (*xml);

    return {};
}

juce::String InternalPlugin::unreadablePresetNotice (const juce::String& name)
{
    return "The preset \"" + name + "\" cannot be loaded: its file cannot be read.";
}

//==============================================================================
bool InternalPlugin::savePreset()
{
    if (isLoading())
        return false;

    const juce::ScopedLock sl (stateLock);

    // The meta tree is replaced whole, never changed where other threads may be reading it.
    auto metaNow = getMeta().createCopy();
    metaNow.setProperty ("product_name", getName(), nullptr);
    metaNow.setProperty ("product_version", juce::String (getVersionNumber(), 2), nullptr);

    juce::ValueTree tree ("Preset");
    tree.appendChild (metaNow.getOrCreateChildWithName ("asset", nullptr).createCopy(), nullptr);

    replaceMeta (metaNow);

    for (int i = 0; i < metaNow.getNumProperties(); ++i)
    {
        const auto key = metaNow.getPropertyName (i);
        const auto& value = metaNow.getProperty (key);

        if (key.toString() != "owned" && key.toString() != "state" && ! value.isObject())
            tree.setProperty (key, value, nullptr);
    }

    writeSessionInto (tree);

    auto name = tree.getProperty ("name").toString();

    if (name.isEmpty())
        name = tree.getProperty ("preset_name").toString();

    if (name.isEmpty())
        return false;

    tree.setProperty ("preset_name", name, nullptr);

    const auto pack = shared->isDeveloperAccount() ? metaNow.getProperty ("pack", "Core").toString()
                                                   : juce::String ("User");
    const auto productFolder = getUserPresetFolder();

    // Names come from users and web replies: neither may reach outside the processor's folder.
    if (! isSafePresetName (name) || ! isSafePresetName (pack) || ! isSafePresetName (getName()))
        return false;

    const auto target = productFolder.getChildFile (pack).getChildFile (name + ".fx");

    if (! target.isAChildOf (productFolder))
        return false;

    // Support asks for this dump when a saved preset does not load as it should.
    const auto dump = TreeDump::getPresetDumpFile();
    dump.deleteFile();
    dumpValueTree (tree, dump, 0);

    if (! WholeFileWriter::replaceWithText (target, presetXmlText (tree)))
        return false;

    target.setLastModificationTime (juce::Time::getCurrentTime());

    // Only now that the new file is in place do the older copies elsewhere go.
    const auto loose = productFolder.getChildFile (name + ".fx");

    if (loose != target && loose.existsAsFile())
        loose.deleteFile();

    for (const auto& entry : juce::RangedDirectoryIterator (productFolder, true, "*.fx", juce::File::findFiles))
    {
        const auto f = entry.getFile();

        if (f != target && f.getFileNameWithoutExtension() == name
             && f.getParentDirectory().getFileNameWithoutExtension() != pack)
            f.deleteFile();
    }

    addPresetName (identifierToTitle (name));

    {
        const juce::ScopedLock tl (treeLock);
        restoredState = state.createCopy();
    }

    sendChangeMessage();
    return true;
}

//==============================================================================
bool InternalPlugin::loadPreset (const juce::String& requested, bool force)
{
    const auto previousParent = exchangeCreatingParent (this);
    const struct RestoreParent
    {
        juce::WeakReference<InternalPlugin> previous;
        ~RestoreParent() { restoreCreatingParent (previous); }
    } restoreParent { previousParent };

    presetLoadRequested = true;

    const auto name = identifierToTitle (requested);

    if (name.isEmpty())
        return false;

    const auto file = findPresetFile (getName(), name);

    if (! force && getCurrentPresetName().equalsIgnoreCase (name))
        return false;

    if (loadSave->getRunningJob() == loadSettingsJob)
    {
        // The settings are no preset to give up for this one: cut short, the shortcuts and
        // learned keys would be lost and nothing would be stored at the end. The job is short.
        loadSave->waitForThreadToExit (6000);
    }
    else if (isLoading())
    {
        // The load in progress is abandoned for this one.
        stopLoading();
    }

    setRequestedName (name);

    if (api->isDownloading (file.getFullPathName()))
        return false; // the finished download loads it

    const auto libraryEntry = [this, &name]
    {
        auto* library = shared->getLibraryManager();
        return library != nullptr && library->isLoaded() ? library->findPresetEntry (getName(), name) : juce::ValueTree();
    }();

    // Only presets the web service knows can come from it.
    const bool serviceKnowsIt = libraryEntry.isValid()
                                 && ((int) libraryEntry.getProperty ("id", -1) != -1
                                      || libraryEntry.getProperty ("download_link").toString().isNotEmpty());

    if (! file.existsAsFile())
    {
        if (serviceKnowsIt)
            downloadPreset (name);

        return false;
    }

    auto tree = loadPresetFile (file);

    if (! tree.isValid())
    {
        UserNotice::show (unreadablePresetNotice (name));
        return false;
    }

    if (force)
    {
        const juce::ScopedLock sl (lastDownloadLock);
        lastRequestedDownload.clear();
    }

    const double fileVersion = tree.getProperty ("product_version", -1.0);
    const double libraryVersion = libraryEntry.isValid() ? (double) libraryEntry.getProperty ("product_version", 0.0) : 0.0;

    if (libraryVersion > fileVersion && serviceKnowsIt)
        downloadPreset (name); // the file read now is applied all the same

    fadeOutForRestore();

    // The preset's values go in at once; the host keeps its own copy of every parameter and
    // hears of the ones that changed.
    const auto heardByHost = getParameterValues();
    applyStateToMeta (tree);
    setPresetMeta (tree, false);
    LoadStateNode (tree, false);
    fadeOutRequested = false;
    tellHostOfChanges (heardByHost);
    currentPresetName = name;

    const auto stateNow = getState();

    if (stateNow.getNumChildren() > 0 || stateNow.getNumProperties() > 0)
    {
        lastLoadedName.clear();
        tree.removeProperty ("state", nullptr);
        setPresetMeta (tree, false);
        sendChangeMessage();
    }
    else
    {
        // Nothing to restore: navigation goes on from this name.
        lastLoadedName = name;
        presetIndex = getPresetNames().indexOf (name, true);
        resetMetaAndState();
        sendChangeMessage();
    }

    return true;
}

void InternalPlugin::loadPresetAtIndex (int index)
{
    const auto names = getPresetNames();

    if (! juce::isPositiveAndBelow (index, names.size()))
        return;

    presetIndex = index;
    loadPreset (names[index], true);
}

void InternalPlugin::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, favourites.size()))
        return;

    currentProgram = index;

    if (favourites[index].isNotEmpty())
        loadPreset (favourites[index], false);
}

//==============================================================================
void InternalPlugin::nextPreset()
{
    const auto names = getPresetNames();
    const int count = names.size();

    if (count == 0)
        return;

    int start = presetIndex.load();

    if (start < 0)
        start = names.indexOf (getCurrentPresetName(), true);

    if (start < 0)
        start = names.indexOf (lastLoadedName, true);

    for (int step = 1; step <= count; ++step)
    {
        const int index = (start + step + count) % count;

        if (findPresetFile (getName(), names[index]).existsAsFile())
        {
            loadPresetAtIndex (index);
            return;
        }
    }
}

void InternalPlugin::previousPreset()
{
    const auto names = getPresetNames();
    const int count = names.size();

    if (count == 0)
        return;

    int start = presetIndex.load();

    if (start < 0)
        start = names.indexOf (getCurrentPresetName(), true);

    if (start < 0)
        start = names.indexOf (lastLoadedName, true);

    // From an unknown preset (-1) the walk starts at the second-to-last name.
    for (int step = 1; step <= count; ++step)
    {
        const int index = ((start - step) % count + 2 * count) % count;

        if (findPresetFile (getName(), names[index]).existsAsFile())
        {
            loadPresetAtIndex (index);
            return;
        }
    }
}

//==============================================================================
juce::CriticalSection& InternalPlugin::getPresetListLock()
{
    if (presetsAreLibrarys.load())
        if (auto* library = shared != nullptr ? shared->getLibraryManager() : nullptr)
            return library->getLibraryLock();

    return ownPresetListLock;
}

void InternalPlugin::addPresetFile (const juce::File& file)
{
    auto xml = NestingGuard::parseXml (file);

    if (xml == nullptr)
    {
        // Unreadable: its entry goes, the file stays for the user to look at.
        const juce::ScopedLock sl (stateLock);
        const juce::ScopedLock ll (getPresetListLock());
        const auto stale = presets.getChildWithProperty ("name", file.getFileNameWithoutExtension());
        presets.removeChild (stale, nullptr);
        return;
    }

    const auto tree = loadPresetFile (file);

    if (tree.getNumProperties() == 0)
        return; // some other document, or nothing to register

    {
        const juce::ScopedLock sl (stateLock);
        auto entry = getPresetEntry (tree.getProperty ("name").toString());
        entry.copyPropertiesAndChildrenFrom (tree, nullptr);
    }

    auto registered = file;
    const auto productFolder = getUserPresetFolder();

    if (file.getParentDirectory() == productFolder)
    {
        auto pack = tree.getProperty ("pack", "User").toString();

        if (! isSafePresetName (pack))
            pack = "User";

        const auto packFolder = productFolder.getChildFile (pack);
        const auto moved = packFolder.getChildFile (file.getFileName());

        if (packFolder.createDirectory().wasOk() && file.moveFileTo (moved))
            registered = moved;
    }

    addPresetName (identifierToTitle (registered.getFileNameWithoutExtension()));
}

juce::ValueTree InternalPlugin::getPresetEntry (const juce::String& requested)
{
    auto name = identifierToTitle (requested);
    const auto current = getCurrentPresetName();

    if (name.equalsIgnoreCase (current) && name != current)
        name = identifierToTitle (current);

    const juce::ScopedLock sl (stateLock);
    const juce::ScopedLock ll (getPresetListLock());

    for (auto child : presets)
        if (child.getProperty ("name").toString() == name)
            return child;

    juce::ValueTree entry ("Preset");
    entry.setProperty ("name", name, nullptr);
    presets.appendChild (entry, nullptr);
    return entry;
}

void InternalPlugin::setPresetMeta (juce::ValueTree record, bool force)
{
    const juce::ScopedTryLock stl (stateLock);

    if (! stl.isLocked() || ! record.isValid())
        return;

    if (record.getProperty ("name").toString().isEmpty() || record.getProperty ("product_name").toString() != getName())
        return;

    if (force && ! record.hasProperty ("id"))
        return;

    auto entry = getPresetEntry (record.getProperty ("name").toString());

    if (entry == record)
        return;

    const int oldId = entry.getProperty ("id", -1);
    const int newId = record.getProperty ("id", -1);

    if (oldId != -1 && oldId != newId)
    {
        if (! entry.getProperty ("name").toString().equalsIgnoreCase (record.getProperty ("name").toString()))
            return;

        if (force || newId != -1)
        {
            entry.removeAllProperties (nullptr);
            entry.removeAllChildren (nullptr);
            entry.copyPropertiesAndChildrenFrom (record, nullptr);
            return;
        }
    }

    if (record.hasType ("asset"))
        return;

    for (int i = 0; i < record.getNumProperties(); ++i)
    {
        const auto key = record.getPropertyName (i);
        const auto keyText = key.toString();
        const auto& value = record.getProperty (key);

        if (keyText == "state" || keyText == "dirty")
            continue;

        if ((keyText == "name" || keyText == "preset_name") && value.toString().isEmpty())
            continue;

        if (keyText == "id")
        {
            if ((int) value != -1 && (force || ! entry.hasProperty ("id") || (int) entry.getProperty ("id") == -1))
                entry.setProperty (key, value, nullptr);
        }
        else if (keyText == "owned")
        {
            // Ownership is only ever granted here, never taken away.
            if ((bool) value && ! (bool) entry.getProperty ("owned", false))
                entry.setProperty (key, true, nullptr);
        }
        else if (keyText == "download_link")
        {
            if (! value.toString().endsWith ("fx") && value.toString() != entry.getProperty (key).toString())
                entry.setProperty (key, value, nullptr);
        }
        else if (value.toString() != entry.getProperty (key).toString())
        {
            entry.setProperty (key, value, nullptr);
        }
    }

    for (auto* stale : { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                         "cratemarket_asset_id", "cratemarket_producer_name" })
        entry.removeProperty (stale, nullptr);

    sendChangeMessage();
}

void InternalPlugin::showRecordInLoadedPreset (const juce::ValueTree& record)
{
    const juce::ScopedTryLock stl (stateLock);

    if (! stl.isLocked() || ! record.isValid() || record.hasType ("asset"))
        return;

    const auto name = record.getProperty ("name").toString();

    if (name.isEmpty() || record.getProperty ("product_name").toString() != getName())
        return;

    const auto metaNow = getMeta();
    auto loadedName = metaNow.getProperty ("name").toString();

    if (loadedName.isEmpty())
        loadedName = metaNow.getProperty ("preset_name").toString();

    if (! loadedName.equalsIgnoreCase (name))
        return;

    const int loadedId = metaNow.getProperty ("id", -1);

    if (loadedId != -1 && loadedId != (int) record.getProperty ("id", -1))
        return;

    // Only what the merge took from the record: what it refuses (an "owned" taken back, a link
    // to the preset file itself) stays as the loaded preset has it.
    const auto entry = getPresetEntry (name);

    changeMeta ([&] (juce::ValueTree& m)
    {
        for (int i = 0; i < record.getNumProperties(); ++i)
        {
            const auto key = record.getPropertyName (i);
            const auto keyText = key.toString();

            // Renaming the loaded preset here would make the next save write a second file.
            if (keyText == "name" || keyText == "preset_name" || keyText == "state" || keyText == "dirty")
                continue;

            if (entry.hasProperty (key) && entry.getProperty (key).toString() == record.getProperty (key).toString())
                m.setProperty (key, entry.getProperty (key), nullptr);
        }
    });

    sendChangeMessage();
}

void InternalPlugin::removePreset (const juce::String& requested)
{
    const auto name = identifierToTitle (requested);

    {
        const juce::ScopedLock sl (stateLock);
        const juce::ScopedLock ll (getPresetListLock());

        // Entries are found by their "name"; older trees typed them by the name as an identifier.
        const auto typeName = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");

        for (int i = presets.getNumChildren(); --i >= 0;)
        {
            const auto child = presets.getChild (i);

            if (child.getProperty ("name").toString() == name
                 || (typeName.isNotEmpty() && child.getType().toString() == typeName))
                presets.removeChild (i, nullptr);
        }
    }

    const auto file = findPresetFile (getName(), name);

    if (file.existsAsFile())
        file.deleteFile();

    rescanPresetFolders();
}

void InternalPlugin::reloadCurrentPreset()
{
    const auto name = getCurrentPresetName();

    if (name.isEmpty())
        return;

    // The local file stays until a newer one has arrived: a preset that lives only here must
    // survive a refresh. The service is asked for its copy when it knows the preset.
    const auto entry = getPresetEntry (name);

    if ((int) entry.getProperty ("id", -1) != -1 || entry.getProperty ("download_link").toString().isNotEmpty())
        downloadPreset (name);

    resetMetaAndState();
    loadPreset (name, true);
}

void InternalPlugin::downloadPreset (const juce::String& name)
{
    {
        const juce::ScopedLock sl (lastDownloadLock);

        if (lastRequestedDownload == name)
        {
            lastRequestedDownload.clear();
            return;
        }

        lastRequestedDownload = name;
    }

    const auto pack = getPresetEntry (name).getProperty ("pack").toString();
    api->downloadPreset (name, getName(), pack);
}

//==============================================================================
juce::ValueTree InternalPlugin::getMetaTree (const juce::String& name) const
{
    const auto metaNow = getMeta();

    if (name.isEmpty() || metaNow.getProperty ("name").toString() == name)
        return metaNow.createCopy();

    const auto file = findPresetFile (getName(), name);
    auto tree = file.existsAsFile() ? loadPresetFile (file) : juce::ValueTree();
    return tree.isValid() ? tree : juce::ValueTree ("meta");
}

juce::String InternalPlugin::getCurrentPresetName() const
{
    auto name = getMeta().getProperty ("name").toString();

    if (name.isEmpty())
        name = getState().getProperty ("loaded_preset").toString();

    // A preset without a session of its own leaves nothing else to name it by.
    if (name.isEmpty())
        name = lastLoadedName;

    return name;
}

juce::StringArray InternalPlugin::getPresetNames() const
{
    const juce::ScopedLock sl (presetNamesLock);
    return presetNames;
}

void InternalPlugin::addPresetName (const juce::String& name)
{
    if (name.isEmpty())
        return;

    const juce::ScopedLock sl (presetNamesLock);

    if (! presetNames.contains (name, true))
    {
        presetNames.add (name);
        presetNames.sortNatural();
    }
}

juce::StringArray InternalPlugin::getLibraryPresetNames() const
{
    return LibraryManager::getPackFolderNames (getName());
}

juce::StringArray InternalPlugin::getLibraryPresetFiles (const juce::String& pack) const
{
    return LibraryManager::getPresetFiles (getName(), pack);
}

juce::String InternalPlugin::getQuickLaunchPresetName (int slot)
{
    if (! juce::isPositiveAndBelow (slot, favourites.size()))
        return {};

    if (favourites[slot].isNotEmpty())
        return favourites[slot];

    return getProgramName (slot);
}

void InternalPlugin::rescanPresetFolders()
{
    if (isMaster && ! presetSearcher->isThreadRunning())
        presetSearcher->startJob (PresetSearcher::folderScanJob);
}

//==============================================================================
InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& ownerToUse)
    : juce::Thread ("Preset Searching"), owner (ownerToUse), shared (MySharedData::getInstance())
{
    startTimer (400);
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    stop (1000);
}

bool InternalPlugin::PresetSearcher::startJob (Job newJob)
{
    if (isThreadRunning())
        return false;

    job = newJob;
    return startThread();
}

void InternalPlugin::PresetSearcher::timerCallback()
{
    if (! owner.isMasterProcessor() || packsBuilt)
    {
        stopTimer();
        return;
    }

    auto* library = shared->getLibraryManager();

    if (isThreadRunning() || library == nullptr || ! library->isLoaded())
        return;

    // Names are wanted from the start (navigation, program changes); the pack trees follow.
    startJob (scannedOnce ? packTreesJob : folderScanJob);
}

void InternalPlugin::PresetSearcher::run()
{
    switch (job.load())
    {
        case folderScanJob: scanPresetFolders(); break;
        case packTreesJob:  buildPackTrees(); break;
        default: break;
    }
}

juce::ValueTree InternalPlugin::PresetSearcher::waitForLibraryTree()
{
    auto* library = shared->getLibraryManager();

    if (library == nullptr)
        return {};

    for (int waited = 0; ! library->isLoaded(); waited += 20)
    {
        if (threadShouldExit() || waited > 10000)
            return {};

        wait (20);
    }

    return library->getPresetsTree (owner.getName());
}

void InternalPlugin::PresetSearcher::scanPresetFolders()
{
    const auto libraryTree = waitForLibraryTree();

    if (threadShouldExit())
        return;

    const auto root = userPresetsRoot();

    if (root.existsAsFile())
        root.deleteFile();

    root.createDirectory();

    const auto product = owner.getName();

    if (InternalPlugin::isSafePresetName (product))
    {
        scanPresetFolder (DataRoot::getCommonPresetsFolder().getChildFile (product));
        scanPresetFolder (root.getChildFile (product));
    }

    if (threadShouldExit())
        return; // the names found so far stay; the tree is not replaced

    if (libraryTree.isValid())
    {
        const juce::ScopedLock sl (owner.stateLock);
        owner.presets = libraryTree;
        owner.presetsAreLibrarys = true;
    }

    {
        const juce::ScopedLock sl (owner.presetNamesLock);
        owner.presetNames.sortNatural();
    }

    scannedOnce = true;
    job = noJob;
    owner.sendChangeMessage();
}

void InternalPlugin::PresetSearcher::scanPresetFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    // Listed first: renaming inside a folder that is being walked could show a file twice.
    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
    {
        if (threadShouldExit())
            return;

        files.add (entry.getFile());
    }

    for (const auto& file : files)
    {
        if (threadShouldExit())
            return;

        if (! file.existsAsFile())
            continue;

        const auto name = InternalPlugin::identifierToTitle (file.getFileNameWithoutExtension());

        if (name.isEmpty())
            continue;

        if (file.getFileNameWithoutExtension() != name)
        {
            const auto normalised = file.getSiblingFile (name + ".fx");

            if (normalised.exists() && normalised.getFileIdentifier() != file.getFileIdentifier())
            {
                // Two files for one preset: an exact copy goes, a different one stays where it is.
                if (normalised.existsAsFile() && normalised.getSize() == file.getSize())
                {
                    juce::MemoryBlock a, b;

                    if (file.loadFileAsData (a) && normalised.loadFileAsData (b) && a == b)
                        file.deleteFile();
                }
            }
            else if (normalised.exists())
            {
                // The same file under a name differing only in letter case (a file system that
                // ignores case): rename it through a temporary name, never delete it.
                const auto temp = file.getNonexistentSibling();

                if (file.moveFileTo (temp))
                    temp.moveFileTo (normalised);
            }
            else
            {
                file.moveFileTo (normalised);
            }
        }

        owner.addPresetName (name);
    }
}

void InternalPlugin::PresetSearcher::buildPackTrees()
{
    if (packsBuilt)
        return;

    auto tree = waitForLibraryTree();

    if (! tree.isValid() || threadShouldExit())
        return;

    // The entries are listed under the locks their writers hold (the library's for a pack
    // download, both for the processor's own presets), in the order the processor takes them.
    juce::Array<juce::ValueTree> entries;
    {
        const juce::ScopedLock sl (owner.stateLock);
        const juce::ScopedLock ll (shared->getLibraryManager()->getLibraryLock());
        entries.ensureStorageAllocated (tree.getNumChildren());

        for (const auto& entry : tree)
            entries.add (entry);
    }

    for (auto entry : entries)
    {
        if (threadShouldExit())
            return;

        if (! entry.hasProperty ("id"))
            buildPackPresetTree (entry);
    }

    buildPackLists (tree);

    if (threadShouldExit())
        return;

    packsBuilt = true;
    owner.sendChangeMessage();
}

void InternalPlugin::PresetSearcher::buildPackPresetTree (juce::ValueTree entry)
{
    const auto name = entry.getProperty ("name").toString();

    if (name.isEmpty())
        return;

    const auto file = owner.findPresetFile (owner.getName(), name);
    auto xml = NestingGuard::parseXml (file);

    if (xml == nullptr)
        return;

    auto fileTree = juce::ValueTree::fromXml (*xml);
    fileTree.setProperty ("pack", file.getParentDirectory().getFileName(), nullptr);
    entry.removeProperty ("state", nullptr);

    for (int i = 0; i < fileTree.getNumProperties(); ++i)
    {
        if (threadShouldExit())
            return;

        const auto key = fileTree.getPropertyName (i);

        if (key.toString() != "state" && ! entry.hasProperty (key))
            entry.setProperty (key, fileTree.getProperty (key).toString(), nullptr);
    }

    entry.getOrCreateChildWithName ("asset", nullptr);
}

void InternalPlugin::PresetSearcher::buildPackLists (juce::ValueTree tree)
{
    auto* library = shared->getLibraryManager();

    if (library == nullptr)
        return;

    // The processor adds its own presets to this tree under its state lock and the library's: both
    // are held, in the order the processor takes them.
    const juce::ScopedLock sl (owner.stateLock);
    const juce::ScopedLock ll (library->getLibraryLock());
    juce::StringArray seen;

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        if (threadShouldExit())
            return;

        auto entry = tree.getChild (i);
        const auto name = InternalPlugin::identifierToTitle (entry.getProperty ("name").toString());

        if (name.isEmpty())
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        entry.removeProperty ("state", nullptr);
        const auto key = name + entry.getProperty ("pack").toString();

        // An entry whose pack is the processor's own folder stands for a loose file: the entry
        // goes, the file stays (the chooser lists it under "No Pack").
        const bool looseOrUnknown = entry.getProperty ("pack").toString().equalsIgnoreCase (owner.getName())
                                     || (! entry.hasProperty ("id") && ! entry.hasProperty ("path"));

        if (looseOrUnknown || seen.contains (key))
            tree.removeChild (i, nullptr);

        seen.addIfNotAlreadyThere (key);
    }
}
