#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "content/API_Adaptor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioScanner;
class LibraryManager;
class PackDownloader;

/** Turns a web path into a local one: every "/" becomes the file system's separator, and on
    Windows a path that then starts with the separator gets "C:" in front. On Linux and macOS the
    separator is "/" already and a leading "/" is an absolute path, so the text is unchanged. */
juce::String toLocalPath (const juce::String& path);

/** Loads the library's category files on its own thread ("Library Reader"). */
class LibraryReader : public juce::Thread
{
public:
    LibraryReader (juce::ValueTree libraryRoot, LibraryManager& owner);
    ~LibraryReader() override;

    void run() override;

private:
    juce::ValueTree root;
    LibraryManager& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryReader)
};

/** The process-wide catalogue of the user's content: audio files ("Samples", "Tracks"), the
    presets and preset packs of every processor ("Presets", "Packs") and audio-clip packs
    ("AudioPacks"), as value trees under a "Library" root.

    The trees are loaded from the "Library" folder of the data root by a reader thread at start
    and written back (each through a temporary file) when the manager is destroyed. The library
    lock guards the category trees; the reader holds it while it loads, the audio scanner while it
    files one file, the reply merges while they merge.

    The processor named "Sample Player" keeps its presets in "Samples" and its packs in
    "AudioPacks": every operation taking a processor name maps it there.
*/
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::ComponentListener
{
public:
    LibraryManager();
    ~LibraryManager() override;

    /** The category names, in the order they are loaded and written. */
    static const juce::StringArray& getCategoryNames();

    //==============================================================================
    /** The first node whose "path" equals the file's full path, else the first whose "audioFile"
        does; searched through the whole library. Invalid when none. */
    juce::ValueTree findEntryByPath (const juce::File& file);
    juce::ValueTree findEntryByPath (const juce::String& path);

    /** The first node, depth first, whose property equals the value. */
    juce::ValueTree findChildWithProperty (const juce::Identifier& property, const juce::var& value);

    /** Depth-first pre-order search from tree; the first match is kept in result. */
    static void walkValueTree (const juce::ValueTree& tree, const juce::Identifier& property,
                               const juce::var& value, juce::ValueTree& result);

    /** "Samples" for "Sample Player", else the child of "Presets" named after the processor
        (created when missing). */
    juce::ValueTree getPresetsTree (const juce::String& processorName);
    juce::ValueTree findPresetEntry (const juce::String& processorName, const juce::String& presetName);

    /** Files a preset file on disk as the processor's preset entry of its name, under the library
        lock: the entry becomes the file's tree, then takes the service's record of the preset
        (when given) and the file's "path" and pack folder. Invalid, and nothing changed, for a
        file that holds no preset, and for "Sample Player", whose entries are audio files. */
    juce::ValueTree addPresetFile (const juce::String& processorName, const juce::File& file,
                                   const juce::ValueTree& record = {});

    /** The pack folders of a processor: the folders directly inside its folder under "Presets" of
        the shared and of the user data root, each name once, sorted. Read from disk on every call. */
    static juce::StringArray getPackFolderNames (const juce::String& processorName);

    /** The preset names (file names without ".fx") directly inside one pack folder of a processor,
        in both data roots, each once, sorted; an empty pack name lists the presets lying loose in
        the processor's own folder. Read from disk on every call. */
    static juce::StringArray getPresetFiles (const juce::String& processorName, const juce::String& packName);

    /** The "Sample" whose "id" equals clipId; when missing, asks the web service for it (queued)
        and returns an invalid tree. */
    juce::ValueTree getSampleById (int clipId);

    void readSettings (juce::ValueTree settings);
    void writeSettings (juce::ValueTree settings);

    bool isLoaded() const noexcept { return loaded.load(); }

    /** Waits until the reader has finished (for callers that need the loaded trees now). */
    void waitForReader();

    /** True while the reader is loading the category files. */
    bool isReading() const;

    //==============================================================================
    // Packs and the web service's replies about them.

    /** The pack entry of that name for a processor: found by its name or its title, else a new
        "pack" named by the title (inserted once the library is loaded). An entry that the service
        was not yet asked about this run is asked about (queued). Invalid for an empty name. */
    juce::ValueTree getOrAddPresetPack (const juce::String& processorName, const juce::String& packName);

    /** The pack entry of that id; a new one is made and inserted when there is none. Asks the
        service about an entry once per run. Invalid for id -1 without an entry. */
    juce::ValueTree getOrAddPresetPackById (const juce::String& processorName, int packId);

    juce::ValueTree getOrAddAudioPackByName (const juce::String& packName);
    juce::ValueTree getOrAddAudioPack (int packId);

    /** Merges a "presets/get_pack/" reply into the processor's packs ("clip/get_pack_info/" for
        "Sample Player"); a reply without "id" or "name" changes nothing. Running a merge twice
        gives the same result. */
    void onPresetPack (const juce::String& processorName, const juce::ValueTree& reply);
    void onPackInfo (const juce::ValueTree& reply);

    /** Removes "checkedServer" from tree and everything below it. */
    static void clearCheckedServer (juce::ValueTree tree);

    /** Downloads a web address through the library adaptor; a finished ".zip" is installed into
        the data root. Anything that is not a web address is ignored. */
    void downloadFile (const juce::URL& url);

    /** Installs a content archive into the data root, all or nothing; the archive is deleted
        either way. Shows "New Presets Installed" or "Install Failed" and starts a new audio scan
        after a successful install. */
    juce::Result installArchive (const juce::File& archive);

    /** The result of the last archive install (ok before the first). */
    juce::Result getLastInstallResult() const;

    //==============================================================================
    // What the user bought.

    /** One purchase: a clip, a preset, or a pack (which makes every item of it the user's). */
    struct Bought
    {
        API_Adaptor::Purchase what = API_Adaptor::Purchase::clip;
        int id = -1;

        bool operator== (const Bought& other) const noexcept   { return what == other.what && id == other.id; }
    };

    /** Takes a purchase in (once per signed-in user and item): the library's entries of what it
        made the user's (the item; a pack's entry and every entry of its clips or presets) are
        marked owned, a preview's entry is named as its clip, and the manager's change message
        tells the browsers and players, which read it with getBoughtSince. Any thread. */
    void noteBought (const Bought& bought);

    /** Whether the signed-in user bought the item during this run (a clip or preset counts as
        bought when its pack was). */
    bool isBought (API_Adaptor::Purchase what, int id, int packId = -1) const;

    /** The purchases taken in since position (which moves past them), for readers that mark
        what they show. */
    std::vector<Bought> getBoughtSince (size_t& position) const;

    /** The purchase a reply of the library's client reports (its item from the request's field),
        when it made the item the user's: bought, or owned already. Otherwise an id of -1. */
    static Bought readPurchaseReply (const API_Adaptor::Response& reply);

    /** Marks an entry of the library or of a browser's results owned; a preview's entry, named
        "<title> (preview)", takes its clip's name (its file stays the preview: loading it fetches
        the full clip). */
    static void markEntryOwned (juce::ValueTree entry);

    //==============================================================================
    // Audio files.

    /** Registers a folder (kept for this run) and starts a new scan of every registered folder
        that exists, then of the data root's "Downloads" folder. */
    void addScanFolders (const juce::File& folder);

    /** Scans the registered folders again (after new content arrived). */
    void rescanAudio();

    /** The scanner of the last scan, or nullptr; for callers that wait for its end. */
    AudioScanner* getScanner() const noexcept { return scanner.get(); }

    /** The "Sample" entry of a file, added or refreshed; invalid when the file does not exist.
        A new entry comes back as the working tree, the library holding a copy of it. */
    juce::ValueTree addSampleEntry (const juce::File& file, bool readTags);

    /** Files a clip downloaded from the content service: its "Sample" entry, added or
        refreshed, takes the service's record (its "id", "title", "pack", "tags", "producer",
        "price", "owned" and links), so that the local list shows it under its pack, with its
        name, and knows it for the service's clip; a preview of a clip not bought is titled so.
        The entry inside the library is returned (invalid when the file does not exist). Takes the
        library's lock: not for the message thread (see fileDownloadedClipSoon). */
    juce::ValueTree fileDownloadedClip (const juce::File& file, const juce::ValueTree& record);

    /** fileDownloadedClip on a thread of its own, for callers on the message thread. */
    void fileDownloadedClipSoon (const juce::File& file, const juce::ValueTree& record);

    /** Lists a clip the user bought, from the service's record of it (which names its full file),
        before and without its download: a "Sample" entry, owned, with the store's name, pack and
        links, whose "path" is where its download will be (so that the download fills this same
        entry). Browsers then list it owned under its pack and in "All", also with the service out
        of reach, and say that it is not downloaded. A record without the full file's address (a
        clip the user may not fetch) lists nothing; a clip listed already is left as it is; a file
        that is here already is filed as fileDownloadedClip does. Takes the library's lock. */
    juce::ValueTree fileBoughtClip (const juce::ValueTree& record);

    /** Asks the service for a bought clip's record (in the background) and lists the clip with
        fileBoughtClip, unless the library has an entry of that clip already. */
    void listBoughtClip (int clipId);

    /** An entry of a clip the store numbered whose file is not on this computer (bought and never
        fetched, or deleted since). */
    static bool isNotDownloaded (const juce::ValueTree& entry);

    /** An entry of a clip the store numbered that the user owns and may fetch in full. */
    static bool isOwnedStoreClip (const juce::ValueTree& entry);

    /** The "Track" entry of a file, added or refreshed; invalid when the file does not exist or
        no reader opens it. */
    juce::ValueTree addTrackEntry (const juce::File& file, bool readTags);

    /** Fills the entry's missing properties from the file named by its "path" (name, length,
        sample rate, channels) and, with readTags, from the file's tags. Nothing changes when the
        file cannot be read. */
    void readAudioMetadata (juce::ValueTree entry, bool readTags);

    //==============================================================================
    // Pack downloads.

    /** Fetches every preset of a pack with its audio, stopping a download in progress first. */
    void downloadPresetPack (const juce::String& processorName, int packId);

    /** Fetches every clip of an audio pack the user may have (a free or bought one) into the
        download folder and files them in the library, stopping a download in progress first.
        How it went is told as a notice at the end. */
    void downloadAudioPack (int packId);
    void stopPackDownload();
    bool isDownloadingPack (int packId) const;

    /** Notes what a pack download left on this computer: the files of the pack's items the user
        may have (and found here), out of the number of items the pack had. Kept with the pack's
        entry ("AudioPacks" for "Sample Player", else the processor's "Packs"), across restarts,
        until a purchase makes more of the pack the user's. */
    void notePackOnDisk (int packId, const juce::String& processorName, const juce::Array<juce::File>& files, int itemCount);

    /** Whether everything of a pack the user may have is on this computer: its last download found
        every such item here (each file is here still, and the pack has not grown since), or the
        library holds a file of every item the service counts for it. Nothing while the library's
        lock is busy (it never waits for it). */
    std::optional<bool> isPackComplete (int packId, const juce::String& processorName);

    /** The name of the child of a pack entry that notePackOnDisk writes. */
    static constexpr const char* onDiskNoteName = "onDisk";
    float getPackDownloadProgress() const;
    PackDownloader& getPackDownloader() noexcept { return *packDownloader; }

    juce::CriticalSection& getLibraryLock() noexcept { return libraryLock; }
    juce::ValueTree getRoot() const { return root; }
    API_Adaptor* getLibraryAdaptor() const noexcept { return libraryAdaptor.get(); }

    /** Checks that data holds exactly one well-formed value tree in the framework's binary form,
        with every count and size inside the data and its nesting bounded, before anything is
        allocated from it (NestingGuard::isWellFormedTreeData). */
    static bool isWellFormedTreeData (const void* data, size_t size);

    /** Reads one value tree from a file; invalid when the file does not hold one. */
    static juce::ValueTree readTreeFile (const juce::File& file, bool& couldOpen);

    /** Writes a tree through a temporary file beside the target; the old file stays on failure. */
    static bool writeTreeFile (const juce::ValueTree& tree, const juce::File& file);

    //==============================================================================
    juce::FileSearchPath pathList;

    juce::ValueTree root { "Library" };
    juce::ValueTree samples { "Samples" };
    juce::ValueTree tracks { "Tracks" };
    juce::ValueTree presets { "Presets" };
    juce::ValueTree packs { "Packs" };
    juce::ValueTree audioPacks { "AudioPacks" };
    juce::ValueTree searchResults;

    juce::AudioThumbnailCache thumbnailCache { 40 };
    juce::AudioFormatManager formatManager;

private:
    friend class LibraryReader;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override  { sendChangeMessage(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override              { sendChangeMessage(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override       { sendChangeMessage(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override               { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override                             { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override                                { sendChangeMessage(); }

    void writeLibraryFiles();

    /** Drops what notePackOnDisk noted for the pack (under any processor): more of it is the
        user's since. */
    void forgetPackOnDisk (int packId);

    /** A bought clip listed before its download, with its file expected at another path, takes
        the path its download has (fileDownloadedClip then files into that entry). */
    void adoptListedClip (const juce::File& file, const juce::ValueTree& record);

    /** The processor's child of "Packs" ("AudioPacks" for "Sample Player"), created when missing. */
    juce::ValueTree getPackList (const juce::String& processorName);
    juce::ValueTree getOrAddPackByName (juce::ValueTree list, const juce::String& packName,
                                        std::function<void()> askService);
    void mergePackReply (juce::ValueTree list, const juce::ValueTree& reply);

    juce::CriticalSection libraryLock;
    std::unique_ptr<PackDownloader> packDownloader;
    std::unique_ptr<LibraryReader> reader;
    std::unique_ptr<API_Adaptor> libraryAdaptor;
    std::unique_ptr<AudioScanner> scanner;
    juce::ValueTree directories { "directories" };
    std::atomic<bool> loaded { false };

    // Files downloaded clips off the message thread; emptied first when the manager goes.
    juce::ThreadPool filingPool { 1 };

    juce::CriticalSection installLock;
    juce::Result lastInstallResult { juce::Result::ok() };

    // Purchases taken in this run, in order, each with the user who made it.
    struct BoughtByUser { int userId; Bought bought; };
    mutable juce::CriticalSection boughtLock;
    std::vector<BoughtByUser> boughtLog;

    // A category is written back only when its tree stands for the file: it was loaded, or no
    // readable file existed. A file that could not be read this run is left as it is.
    std::atomic<bool> categoryAuthoritative[5] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
