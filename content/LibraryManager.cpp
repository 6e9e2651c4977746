/*
 * Keeps the user's content catalogue in memory as one value tree, filled from disk at start and
 * saved at exit. The constructor hangs the category trees under the root and starts the reader
 * thread, which fills them in place while it holds the library lock; tree lookups take the same
 * lock and so wait for the load to end. Each category has a flag saying that its tree stands for
 * its file, and the destructor stops the background work, then writes back just the flagged ones.
 * Preset files are merged with the service's record into entries, while the folder listings read
 * the disk and touch no tree.
 */
#include "content/LibraryManager.h"
#include "content/API_Adaptor.h"
#include "content/AudioScanner.h"
#include "content/PackDownloader.h"
#include "content/PackInstaller.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/NestingGuard.h"
#include "framework/UserNotice.h"

namespace
{
    const juce::Identifier pathId ("path");
    const juce::Identifier audioFileId ("audioFile");
}

//==============================================================================
juce::String toLocalPath (const juce::String& path)
{
    auto result = path.replace ("/", juce::File::getSeparatorString());

   #if JUCE_WINDOWS
    // On Windows "/Users/a.wav" has become "\Users\a.wav" by now and ends as "C:\Users\a.wav";
    // "D:/a.wav" has its own drive and gets no prefix.
    if (result.startsWith (juce::File::getSeparatorString()))
        result = "C:" + result;
   #endif

    return result;
}

//==============================================================================
LibraryReader::LibraryReader (juce::ValueTree libraryRoot, LibraryManager& owner)
    : juce::Thread ("Library Reader"), root (libraryRoot), manager (owner)
{
}

LibraryReader::~LibraryReader()
{
    // run() looks at the exit flag only between categories, so the unlimited wait lasts until the
    // file being loaded is done. Without it the thread could go on using a manager that is gone.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void LibraryReader::run()
{
    // Held for the whole load, not per category, so a lookup under this lock sees the library
    // either before the load or after it, never half filled.
    const juce::ScopedLock sl (manager.libraryLock);
    const auto folder = DataRoot::getLibraryFolder();
    const auto& names = LibraryManager::getCategoryNames();

    for (int i = 0; i < names.size(); ++i)
    {
        if (threadShouldExit())
            return; // categories not read stay as they are on disk

        const auto file = folder.getChildFile (names[i]);

        if (! file.existsAsFile())
        {
            // No file means there is nothing on disk to lose, so the tree may be written at exit;
            // this is how the file first comes to exist.
            manager.categoryAuthoritative[i] = true;
            continue;
        }

        bool couldOpen = false;
        const auto loadedTree = LibraryManager::readTreeFile (file, couldOpen);

        if (! couldOpen)
            continue; // unreadable (e.g. permissions): left in place and not overwritten at exit

        if (! loadedTree.isValid())
        {
            file.deleteFile(); // corrupt: it is rebuilt from the (empty) tree at exit
            manager.categoryAuthoritative[i] = true;
            continue;
        }

        // The constructor has already added all five categories, so this normally finds the very
        // node that the manager's samples, tracks and other members refer to.
        auto category = root.getChildWithName (names[i]);

        if (! category.isValid())
        {
            category = juce::ValueTree (names[i]);
            root.appendChild (category, nullptr);
        }

        // Replaces the content but keeps the node, so the manager's members go on pointing at the
        // loaded data. Assigning loadedTree instead would leave them on the old, empty nodes.
        category.copyPropertiesAndChildrenFrom (loadedTree, nullptr);
        manager.categoryAuthoritative[i] = true;
    }

    // The marks are saved with the packs, so one from an earlier run would pass for this run's and
    // keep the service from being asked again.
    LibraryManager::clearCheckedServer (manager.packs);
    LibraryManager::clearCheckedServer (manager.audioPacks);

    // Set last, and not reached on an early exit. The lock is still held here and the thread still
    // runs, so isLoaded() and isReading() can both be true for a moment.
    manager.loaded = true;
    manager.sendChangeMessage();
}

//==============================================================================
const juce::StringArray& LibraryManager::getCategoryNames()
{
    // The position in this list is also the index into categoryAuthoritative, which has five
    // slots: a further name needs a larger array there and a child of its own under the root.
    static const juce::StringArray names { "Samples", "Tracks", "Presets", "Packs", "AudioPacks" };
    return names;
}

LibraryManager::LibraryManager()
{
    packDownloader = std::make_unique<PackDownloader> (*this);
    libraryAdaptor = std::make_unique<API_Adaptor>();

    const auto sampleDownloads = DataRoot::getUserRoot().getChildFile ("Samples").getChildFile (DataRoot::downloadsFolderName);
    sampleDownloads.createDirectory();

    // Each insertion at index 0 pushes the earlier ones back, so the final order is AudioPacks,
    // Packs, Presets, Samples, Tracks. Searches from the root meet the categories in that order.
    root.addChild (tracks, 0, nullptr);
    root.addChild (samples, 0, nullptr);
    root.addChild (presets, 0, nullptr);
    root.addChild (packs, 0, nullptr);
    root.addChild (audioPacks, 0, nullptr);

    // The scan folders sit after the categories. Made before the reader starts, so that adding a
    // folder never changes the root's children while the reader looks them up.
    root.appendChild (directories, nullptr);

    // The first scan folder, registered before any other thread can look at the tree.
    juce::ValueTree firstFolder ("dir");
    firstFolder.setProperty (pathId, sampleDownloads.getFullPathName(), nullptr);
    directories.appendChild (firstFolder, nullptr);

    // Added after the fixed structure is in place, so building it sends no change messages; from
    // here on every change below the root does.
    root.addListener (this);

    reader = std::make_unique<LibraryReader> (root, *this);
    reader->startThread();

    formatManager.registerBasicFormats();
    searchResults = juce::ValueTree ("searchResults");

    const auto settingsFile = DataRoot::getLibraryFolder().getChildFile ("Settings");

    if (! settingsFile.existsAsFile())
    {
        settingsFile.getParentDirectory().createDirectory();
        settingsFile.create();
    }

    bool couldOpen = false;
    const auto settings = readTreeFile (settingsFile, couldOpen);

    // A Settings file created just above holds no tree, so on a first run this is skipped and
    // pathList stays empty.
    if (settings.isValid())
        readSettings (settings);

    // The user's own audio folders are scanned with the download folders; no other thread looks
    // at the folder list yet.
    for (int i = 0; i < pathList.getNumPaths(); ++i)
    {
        const auto path = pathList[i].getFullPathName();

        if (! directories.getChildWithProperty (pathId, path).isValid())
        {
            juce::ValueTree folder ("dir");
            folder.setProperty (pathId, path, nullptr);
            directories.appendChild (folder, nullptr);
        }
    }

    libraryAdaptor->addChangeListener (this);

    // Comes after the saved folders have been registered, so that the first scan covers them too.
    rescanAudio();
}

LibraryManager::~LibraryManager()
{
    // Threads that change the trees or send this manager's messages end before the trees are
    // written and the manager goes: the client first (no reply's handler files anything after
    // this), then the filing; the scanner before the reader, after which it asks.
    libraryAdaptor->stop();
    // Drops the jobs still queued and gives a running one up to 30 seconds to finish, without
    // asking it to stop.
    filingPool.removeAllJobs (false, 30000);
    packDownloader->stop();
    scanner.reset();
    reader.reset(); // asks the reader to stop and waits for it

    libraryAdaptor->removeChangeListener (this);
    root.removeListener (this);

    // Needs the reader gone, since its flags decide what is written, and the other workers ended,
    // so that their last entries are included.
    writeLibraryFiles();

    formatManager.clearFormats();
    libraryAdaptor.reset();
    packDownloader.reset();
}

void LibraryManager::writeLibraryFiles()
{
    const auto folder = DataRoot::getLibraryFolder();

    // A plain file of that name would keep the directory from being created.
    if (folder.existsAsFile())
        folder.deleteFile();

    folder.createDirectory();

    const juce::ScopedLock sl (libraryLock);
    const auto& names = getCategoryNames();

    // If the reader was stopped after "Samples", only that category is written and the other four
    // files keep their content.
    for (int i = 0; i < names.size(); ++i)
        if (categoryAuthoritative[i])
            writeTreeFile (root.getChildWithName (names[i]), folder.getChildFile (names[i]));

    juce::ValueTree settings ("settings");
    writeSettings (settings);
    writeTreeFile (settings, folder.getChildFile ("Settings"));
}

void LibraryManager::waitForReader()
{
    // The caller must not hold the library lock: the reader needs it to load, and the two would
    // wait for each other without end.
    if (reader != nullptr)
        reader->waitForThreadToExit (-1);
}

bool LibraryManager::isReading() const
{
    return reader != nullptr && reader->isThreadRunning();
}

//==============================================================================
juce::ValueTree LibraryManager::findEntryByPath (const juce::File& file)
{
    return findEntryByPath (file.getFullPathName());
}

juce::ValueTree LibraryManager::findEntryByPath (const juce::String& path)
{
    // The reader replaces whole categories while it loads; never walk them meanwhile.
    const juce::ScopedLock sl (libraryLock);

    juce::ValueTree result;
    // The walk starts at the root and so also covers the scan folders: the path of a registered
    // folder gives its "dir" node, unless a category holds the same path. A "path" match anywhere
    // wins over an "audioFile" match met earlier.
    walkValueTree (root, pathId, path, result);

    if (! result.isValid())
        walkValueTree (root, audioFileId, path, result);

    return result;
}

juce::ValueTree LibraryManager::findChildWithProperty (const juce::Identifier& property, const juce::var& value)
{
    const juce::ScopedLock sl (libraryLock);
    juce::ValueTree result;
    walkValueTree (root, property, value, result);
    return result;
}

void LibraryManager::walkValueTree (const juce::ValueTree& tree, const juce::Identifier& property,
                                    const juce::var& value, juce::ValueTree& result)
{
    // result doubles as the "found" flag, so it must come in invalid. The hasProperty test keeps a
    // node without the property from matching a void value.
    if (! result.isValid() && tree.hasProperty (property) && tree.getProperty (property) == value)
        result = tree;

    // The walk goes on through the remaining nodes after a match, without changing result. It
    // takes no lock itself; callers sharing the tree with other threads must hold it.
    for (const auto& child : tree)
        walkValueTree (child, property, value, result);
}

juce::ValueTree LibraryManager::getPresetsTree (const juce::String& processorName)
{
    const juce::ScopedLock sl (libraryLock);

    if (processorName == "Sample Player")
        return samples;

    if (processorName.isEmpty())
        return {};

    auto tree = presets.getChildWithName (processorName);

    if (! tree.isValid())
    {
        // A mere lookup can therefore change the library and send a change message, also when it
        // comes through findPresetEntry.
        tree = juce::ValueTree (processorName);
        presets.appendChild (tree, nullptr);
    }

    return tree;
}

juce::ValueTree LibraryManager::findPresetEntry (const juce::String& processorName, const juce::String& presetName)
{
    // getPresetsTree takes the lock again, which works because a CriticalSection can be re-entered
    // by the thread that holds it.
    const juce::ScopedLock sl (libraryLock);
    return getPresetsTree (processorName).getChildWithProperty ("name", presetName);
}

juce::ValueTree LibraryManager::addPresetFile (const juce::String& processorName, const juce::File& file,
                                              const juce::ValueTree& record)
{
    if (processorName.isEmpty() || processorName == "Sample Player" || ! file.existsAsFile())
        return {};

    // Reading and checking the file happen before the lock is taken, so slow disk access does not
    // hold up other users of the library.
    const auto xml = NestingGuard::parseXml (file);

    if (xml == nullptr || xml->getFirstChildElement() == nullptr)
        return {};

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid() || tree.getNumProperties() == 0)
        return {};

    // The name comes from "name", else "preset_name", else the file name: "Warm Pad.fx" with
    // neither property starts out as "Warm Pad".
    auto name = tree.getProperty ("name").toString();

    if (name.isEmpty())
        name = tree.getProperty ("preset_name").toString();

    if (name.isEmpty())
        name = file.getFileNameWithoutExtension();

    // Converted before the search for an existing entry, so that filing the same file again finds
    // and replaces its entry instead of adding a second one.
    name = InternalPlugin::identifierToTitle (name);

    if (name.isEmpty())
        return {};

    // A file lying loose in the product folder belongs to the pack it names.
    const auto folder = file.getParentDirectory();
    const bool loose = folder.getFileName() == processorName
                        && folder.getParentDirectory().getFileName() == DataRoot::presetsFolderName;
    // For the processor "Synth", a file in "Synth/Bass" gets the pack "Bass", whatever the file
    // says; one directly in "Synth" gets its own "pack" property, or "User" when it has none.
    const auto pack = loose ? tree.getProperty ("pack", "User").toString() : folder.getFileName();

    const juce::ScopedLock sl (libraryLock);
    auto list = getPresetsTree (processorName);
    const auto existing = list.getChildWithProperty ("name", name);

    // The entry is built apart and put in the old one's place: a local search reads the entries
    // it listed under this lock afterwards without it, so a listed entry is never changed.
    juce::ValueTree entry ("Preset");
    entry.copyPropertiesAndChildrenFrom (tree, nullptr);

    // Later sources win: the record overrides the file's properties, and the local name, pack and
    // path set below override both. Without a record the tree has no properties and the loop does
    // nothing.
    for (int i = 0; i < record.getNumProperties(); ++i)
    {
        const auto key = record.getPropertyName (i);
        const auto value = record.getProperty (key);

        // The local file is the preset here, not the service's link to it.
        if (key == juce::Identifier ("download_link") && value.toString().endsWith ("fx"))
            continue;

        if (key != juce::Identifier ("name") && key != juce::Identifier ("preset_name"))
            entry.setProperty (key, value, nullptr);
    }

    entry.setProperty ("name", name, nullptr);
    entry.setProperty ("pack", pack, nullptr);
    entry.setProperty (pathId, file.getFullPathName(), nullptr);

    // Done after the merge, because both the file and the record could bring these keys in.
    for (auto* key : { "state", "dirty", "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                       "cratemarket_asset_id", "cratemarket_producer_name" })
        entry.removeProperty (key, nullptr);

    if (existing.isValid())
    {
        // The index is kept so that a refreshed preset stays at its place in the list.
        const auto index = list.indexOf (existing);
        list.removeChild (index, nullptr);
        list.addChild (entry, index, nullptr);
    }
    else
    {
        list.appendChild (entry, nullptr);
    }

    return entry;
}

namespace
{
    juce::Array<juce::File> productPresetFolders (const juce::String& processorName)
    {
        return { DataRoot::getCommonPresetsFolder().getChildFile (processorName),
                 DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName).getChildFile (processorName) };
    }

    /** A name that stays one folder level below its parent. */
    bool isSingleFolderName (const juce::String& name)
    {
        // Lets "Vol. 2" through but refuses "..", "a/b" and "a\b", on every platform. An empty
        // name passes, so callers test for that themselves.
        return name != "." && name != ".." && ! name.containsAnyOf ("/\\");
    }
}

juce::StringArray LibraryManager::getPackFolderNames (const juce::String& processorName)
{
    juce::StringArray names;

    if (processorName.isEmpty() || ! isSingleFolderName (processorName))
        return names;

    for (const auto& folder : productPresetFolders (processorName))
        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
                // The whole folder name: cut at a dot ("Vol. 2"), it would name a folder that does not exist.
                names.addIfNotAlreadyThere (entry.getFile().getFileName());

    // The sort is case-sensitive, so "Zed" comes before "alpha"; likewise "Bass" and "bass" count
    // as two names.
    names.sort (false);
    return names;
}

juce::StringArray LibraryManager::getPresetFiles (const juce::String& processorName, const juce::String& packName)
{
    juce::StringArray names;

    if (processorName.isEmpty() || ! isSingleFolderName (processorName)
         || (packName.isNotEmpty() && ! isSingleFolderName (packName)))
        return names;

    for (const auto& product : productPresetFolders (processorName))
    {
        const auto folder = packName.isEmpty() ? product : product.getChildFile (packName);

        if (! folder.isDirectory())
            continue;

        // Looks at this folder only, not below it, and cuts just the last extension: "Lead 1.5.fx"
        // is listed as "Lead 1.5".
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.fx", juce::File::findFiles))
            if (! entry.getFile().isSymbolicLink())
                names.addIfNotAlreadyThere (entry.getFile().getFileNameWithoutExtension());
    }

    names.sort (false);
    return names;
}

juce::ValueTree LibraryManager::getSampleById (int clipId)
{
    if (clipId == -1)
        return {};

    juce::ValueTree entry;

    {
        // The reader fills "Samples" on its own thread; never search it meanwhile.
        const juce::ScopedLock sl (libraryLock);
        entry = samples.getChildWithProperty ("id", clipId);
    }

    // Asked outside the lock, so the client is not called while the library is held. The caller
    // gets an invalid tree now and has to look again later.
    if (! entry.isValid())
        libraryAdaptor->requestClipInfo (clipId, false, false);

    return entry;
}

//==============================================================================
void LibraryManager::readSettings (juce::ValueTree settings)
{
    auto pathTree = settings.getOrCreateChildWithName ("PathList", nullptr);

    for (const auto& child : pathTree)
    {
        const auto path = child.getProperty (pathId).toString();

        // A folder that does not exist at this moment is not taken into pathList, the list
        // writeSettings saves from.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists())
            pathList.addIfNotAlreadyThere (juce::File (path));
    }
}

void LibraryManager::writeSettings (juce::ValueTree settings)
{
    auto library = settings.getOrCreateChildWithName ("Library", nullptr);
    library.removeAllChildren (nullptr);
    library.removeAllProperties (nullptr);

    auto pathTree = settings.getOrCreateChildWithName ("PathList", nullptr);

    for (int i = 0; i < pathList.getNumPaths(); ++i)
    {
        // readSettings looks only at "path" and ignores the child's type. Entries are appended
        // without clearing "PathList", so settings should be a fresh tree, as writeLibraryFiles
        // passes.
        juce::ValueTree entry ("pathType");
        entry.setProperty (pathId, pathList[i].getFullPathName(), nullptr);
        pathTree.appendChild (entry, nullptr);
    }
}

//==============================================================================
bool LibraryManager::isWellFormedTreeData (const void* data, size_t size)
{
    return NestingGuard::isWellFormedTreeData (data, size);
}

juce::ValueTree LibraryManager::readTreeFile (const juce::File& file, bool& couldOpen)
{
    // Lets the caller tell two failures apart: false means the file could not be opened, while
    // true with an invalid tree means its content is no tree. The reader keeps the first kind of
    // file and deletes the second.
    couldOpen = false;
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    couldOpen = true;
    juce::MemoryBlock block;
    stream.readIntoMemoryBlock (block);

    return NestingGuard::readTreeData (block.getData(), block.getSize());
}

bool LibraryManager::writeTreeFile (const juce::ValueTree& tree, const juce::File& file)
{
    // An invalid tree returns false before the file is touched, so the old content stays.
    return tree.isValid() && DataRoot::writeTreeFile (tree, file);
}
