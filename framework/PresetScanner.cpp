/*
 * Drives a processor through maintenance work on its presets from a background thread, one job per
 * thread run. Starting a job finds or makes the processor's scanner in a shared, locked table,
 * stores the job number and starts the thread, which reads that number once and branches on it.
 * Each load is followed by polling the owner, because the refresh, save and upload calls after it
 * take no preset name and work on what the owner holds at that moment. Exports copy files into a
 * folder tree on the desktop and skip those already there; a full export ends by zipping each
 * pack.
 */
#include "framework/PresetScanner.h"
#include "framework/DataRoot.h"
#include "framework/UserNotice.h"
#include "framework/WholeFileWriter.h"
#include "content/LibraryManager.h"

#include <map>

namespace
{
    constexpr int pollMs = 100;
    constexpr int pollsToStart = 30;
    constexpr int idlePollsToFinish = 25;
    constexpr int stopTimeoutMs = 10000;

    juce::String percentage (int position, int count)
    {
        // Position 3 of 8 gives "37.5"; an empty list divides by 1 instead of 0.
        return juce::String ((double) position * 100.0 / (double) juce::jmax (1, count), 1);
    }
}

//==============================================================================
namespace
{
    // Every processor's scanner; the processor stops its own before it goes.
    struct Scanners
    {
        juce::CriticalSection lock;
        // Keyed by address, so an entry must be erased before its processor is destroyed.
        std::map<const InternalPlugin*, std::unique_ptr<Preset_Scanner>> byProcessor;
    };

    Scanners& getScanners()
    {
        static Scanners scanners;
        return scanners;
    }
}

void Preset_Scanner::startContentScanner (InternalPlugin& processor, int jobToRun)
{
    auto& scanners = getScanners();
    const juce::ScopedLock sl (scanners.lock);
    // Indexing adds an empty entry for a processor not seen before, which the null check then
    // fills.
    auto& scanner = scanners.byProcessor[&processor];

    if (scanner == nullptr)
        scanner = std::make_unique<Preset_Scanner> (processor);

    // Starting a thread that is still running has no effect, so the old job has to end before the
    // new one can begin.
    if (scanner->isThreadRunning())
        scanner->stopThread (stopTimeoutMs);

    scanner->job = jobToRun;
    scanner->startThread();
}

Preset_Scanner* Preset_Scanner::getFor (const InternalPlugin& processor)
{
    auto& scanners = getScanners();
    const juce::ScopedLock sl (scanners.lock);
    const auto found = scanners.byProcessor.find (&processor);
    return found != scanners.byProcessor.end() ? found->second.get() : nullptr;
}

void Preset_Scanner::stopFor (const InternalPlugin& processor)
{
    // Declared outside the locked block so that the scanner outlives the lock; erasing the entry
    // while it still owned the scanner would join the thread with the lock held.
    std::unique_ptr<Preset_Scanner> scanner;

    {
        auto& scanners = getScanners();
        const juce::ScopedLock sl (scanners.lock);
        const auto found = scanners.byProcessor.find (&processor);

        if (found == scanners.byProcessor.end())
            return;

        scanner = std::move (found->second);
        scanners.byProcessor.erase (found);
    }

    // Stopped outside the lock: the job may be starting another processor's.
    scanner.reset();
}

//==============================================================================
Preset_Scanner::Preset_Scanner (InternalPlugin& ownerToScan)
    : juce::Thread (threadName), owner (ownerToScan)
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    // The list of clips found broken starts empty with every new scanner.
    brokenClipList = desktop.getChildFile (brokenClipListName);
    // Creating a file that exists leaves its contents alone, hence the deletion first.
    brokenClipList.deleteFile();
    brokenClipList.create();

    exportFolder = desktop.getChildFile (exportFolderName);
}

Preset_Scanner::~Preset_Scanner()
{
    // The thread uses members of this class, so it must have ended before they are destroyed; the
    // base class destructor would run too late for that.
    stopThread (stopTimeoutMs);
    client.stop();
}

void Preset_Scanner::run()
{
    switch (job.load())
    {
        case refreshCurrentPresetJob:
            owner.refreshPresetFromServer (true);
            owner.downloadSampleBank (true);
            break;

        case refreshAllPresetsJob:      refreshAll(); break;
        case downloadAllPackPresetsJob: scanPack(); break;
        case exportCurrentJob:          exportPreset (owner.getCurrentPresetName()); break;
        case exportAllPacksJob:         exportPacks(); break;
        default:                        break;
    }
}

//==============================================================================
bool Preset_Scanner::isOwnerIdle()
{
    return ! owner.isLoading() && ! owner.isSaving();
}

bool Preset_Scanner::waitUntilIdle (int stepMs)
{
    while (! isOwnerIdle())
    {
        if (threadShouldExit())
            return false;

        wait (stepMs);
    }

    // Checked again because an exit request can arrive while the owner is already idle; callers
    // take false as the order to give up.
    return ! threadShouldExit();
}

void Preset_Scanner::loadPresetAndWait (const juce::String& name)
{
    owner.loadPreset (name, false);

    // A load that never starts (the preset is current already, or cannot be found) is left.
    int polls = 0;

    // Waits for the owner to become busy, since idle straight after the call may only mean that
    // the load has not begun. Gives up after 30 waits of 100 ms, about 3 s, and then skips the
    // settling phase below. A load that begins and ends between two polls looks the same as one
    // that never began.
    while (isOwnerIdle())
    {
        if (++polls > pollsToStart || threadShouldExit())
            return;

        wait (pollMs);
    }

    if (! waitUntilIdle (pollMs))
        return;

    // Then until it has stayed idle, with nothing downloading, for a while.
    for (int idlePolls = 0; idlePolls < idlePollsToFinish;)
    {
        if (isOwnerIdle() && (owner.api == nullptr || ! owner.api->isDownloading ({})))
            ++idlePolls;
        else if (threadShouldExit())
            return;
        else
            idlePolls = 1;

        wait (pollMs);
    }
}

void Preset_Scanner::saveAndUpload (bool upload)
{
    if (upload)
        owner.uploadAsset (true);

    // Held across both the save and the upload, so that the metadata and the file sent belong to
    // the same state. A failed save returns before the upload, which keeps an older file from
    // being sent in its place.
    const juce::ScopedLock sl (owner.stateLock);

    if (! owner.savePreset())
        return;

    const auto file = owner.getUserPresetFile (owner.getCurrentPresetName());

    if (upload && owner.api != nullptr && file.existsAsFile())
        owner.api->uploadPreset (owner.getMeta(), file, true);
}

//==============================================================================
void Preset_Scanner::refreshAll()
{
    const auto names = owner.getPresetNames();
    juce::String previous;

    for (int i = 0; i < names.size() && ! threadShouldExit(); ++i)
    {
        const auto& name = names[i];
        UserNotice::show ("REFRESH - " + name + " " + percentage (i + 1, names.size()));

        // Only neighbouring duplicates are skipped; a name that turns up again later in the list
        // is processed again.
        if (name.isEmpty() || name == previous)
            continue;

        previous = name;
        loadPresetAndWait (name);
        owner.refreshPresetFromServer (true);
        owner.downloadSampleBank (true);
        saveAndUpload (true);
    }
}

void Preset_Scanner::scanPack()
{
    // Read once before the loop, because each preset loaded below replaces the owner's metadata.
    const auto pack = owner.getMeta().getProperty ("pack").toString();

    const auto reply = client.post (API_Adaptor::makeUrl ("presets/get_pack/")
                                        .withParameter ("product_name", owner.getName())
                                        .withParameter ("pack_name", pack), true);

    const auto presets = reply.tree.getChildWithName ("presets");

    // The service lists the pack's presets as records; an older reply as plain names.
    juce::StringArray names;

    for (int i = 0; i < presets.getNumProperties(); ++i)
        names.add (presets.getProperty (presets.getPropertyName (i)).toString());

    for (const auto& record : presets)
        names.add (record.getProperty ("name").toString());

    // Drops records without a name. A reply without a "presets" child leaves the list empty, so
    // the job ends without loading anything.
    names.removeEmptyStrings();

    for (const auto& name : names)
    {
        if (! waitUntilIdle (30))
            return;

        loadPresetAndWait (name);

        if (! waitUntilIdle (30))
            return;

        owner.refreshPresetFromServer (true);
        owner.downloadSampleBank (true);

        if (! waitUntilIdle (30))
            return;
    }
}

//==============================================================================
juce::File Preset_Scanner::getProductExportFolder() const
{
    return exportFolder.getChildFile (owner.getName().replaceCharacter (' ', '_'));
}

juce::File Preset_Scanner::getExportTarget (const juce::File& file, const juce::String& pack) const
{
    // The path below the root is kept: for the product "My Synth" and the pack "Keys", a/b.x in
    // either root becomes My_Synth/Keys/a/b.x in the export folder.
    for (const auto& root : { DataRoot::getUserRoot(), DataRoot::getCommonRoot() })
        if (file.isAChildOf (root))
            return getProductExportFolder().getChildFile (pack).getChildFile (file.getRelativePathFrom (root));

    return {};
}

void Preset_Scanner::exportPreset (const juce::String& name)
{
    if (name.isEmpty())
        return;

    auto entry = owner.getPresetEntry (name);
    auto asset = entry.getOrCreateChildWithName ("asset", nullptr);
    auto file = owner.findPresetFile (owner.getName(), name);
    // The parent folder's name stands for the pack. A preset file that is not found gives an empty
    // name and is turned away by the next test.
    const auto folder = file.existsAsFile() ? file.getParentDirectory().getFileName() : juce::String();

    // Only presets of a pack travel: loose ones and the user's own stay.
    if (folder.isEmpty() || folder == owner.getName() || folder == "User")
        return;

    auto target = getExportTarget (file, folder);

    // An existing copy ends the export of this preset, audio included, so a repeated run only adds
    // what is missing; a changed preset is copied again only after its old copy is removed.
    if (target == juce::File() || target.existsAsFile())
        return;

    // The record is compared first because loading is slow. With the folder "Keys" and a record
    // saying "User", the preset is loaded; if its own metadata says "Keys" it is copied as it is,
    // otherwise the pack is set to "Keys" and saved locally without an upload.
    const auto entryPack = entry.getProperty ("pack", "User").toString();

    if (entryPack.isEmpty() || entryPack != folder)
    {
        loadPresetAndWait (name);
        const auto metaPack = owner.getMeta().getProperty ("pack", "User").toString();

        if (metaPack.isEmpty() || metaPack != folder)
        {
            owner.setMetaProperty ("pack", folder);
            saveAndUpload (false);

            // The save may have moved the file (into the user's root); export that one.
            file = owner.findPresetFile (owner.getName(), name);
            target = getExportTarget (file, folder);

            if (target == juce::File() || target.existsAsFile())
                return;
        }
    }

    WholeFileWriter::copyFile (file, target);

    // The preset's audio, fetched when it is not here yet; copied only once it is.
    const auto link = asset.getProperty ("download_link").toString();

    if (link.isEmpty())
        return;

    juce::File audio (owner.getPreviewFile (juce::URL (link), false));

    if (! audio.existsAsFile() && owner.api != nullptr)
        owner.api->fetchClipAudio ((int) asset.getProperty ("id", -1), folder, (bool) asset.getProperty ("owned", false));

    if (juce::File::isAbsolutePath (audio.getFullPathName()) && audio.existsAsFile())
    {
        // Uses the preset's pack folder but the clip's own path below its root. A clip shared by
        // several presets of the pack is copied once, and one outside both roots is left out.
        const auto audioTarget = getExportTarget (audio, folder);

        if (audioTarget != juce::File() && ! audioTarget.existsAsFile())
            WholeFileWriter::copyFile (audio, audioTarget);
    }
}

void Preset_Scanner::exportPacks()
{
    // The packs the service described, and those that are only folders here.
    juce::StringArray packNames;

    // A pack known both to the service and as a local folder is listed once; an entry without a
    // name property goes by its tree type.
    for (const auto& pack : owner.getPacksTree())
        packNames.addIfNotAlreadyThere (pack.getProperty ("name", pack.getType().toString()).toString());

    for (const auto& folder : LibraryManager::getPackFolderNames (owner.getName()))
        packNames.addIfNotAlreadyThere (folder);

    for (const auto& packName : packNames)
    {
        if (packName.isEmpty() || packName == "User")
            continue;

        const auto names = LibraryManager::getPresetFiles (owner.getName(), packName);

        for (int i = 0; i < names.size(); ++i)
        {
            // Returning here also skips the zipping, so a stopped job does not replace earlier
            // zips with half-filled packs.
            if (threadShouldExit())
                return;

            // Shows the share finished before this preset: with four presets, 0.0, 25.0, 50.0 and
            // 75.0.
            UserNotice::show ("EXPORT - " + packName + " : " + names[i] + " " + percentage (i, names.size()) + "%");
            exportPreset (names[i]);
        }
    }

    zipPack();
}

void Preset_Scanner::zipPack()
{
    const auto productFolder = getProductExportFolder();
    productFolder.createDirectory();

    // Looks at direct subfolders only, so the zips written beside them are not packed again, while
    // pack folders left by earlier exports are included.
    for (const auto& packFolder : productFolder.findChildFiles (juce::File::findDirectories, false))
    {
        juce::ZipFile::Builder builder;

        // Entry names start below the pack folder and use forward slashes, as the zip format
        // requires, so Keys/a/b.x is stored as a/b.x.
        for (const auto& f : packFolder.findChildFiles (juce::File::findFiles, true))
            builder.addFile (f, 9, f.getRelativePathFrom (packFolder).replaceCharacter ('\\', '/'));

        // The pack exported before stays until the new one is written whole.
        WholeFileWriter out (productFolder.getChildFile (packFolder.getFileName() + ".zip"));

        if (out.openedOk() && builder.writeToStream (out, nullptr))
            out.commit();
    }
}
