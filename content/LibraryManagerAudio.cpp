#include "content/LibraryManager.h"
#include "content/AudioScanner.h"
#include "framework/DataRoot.h"

namespace
{
    const juce::Identifier pathId ("path");
    const juce::Identifier storeTitleId ("storeTitle");
    const juce::Identifier idId ("id");

    void setIfMissing (juce::ValueTree& entry, const juce::Identifier& name, const juce::var& value)
    {
        if (! entry.hasProperty (name))
            entry.setProperty (name, value, nullptr);
    }

    /** A tag by its ID3 name, else by the name a RIFF INFO chunk gives it (which is what WAV
        files carry); empty when the file has neither. */
    juce::String readTag (const juce::StringPairArray& metadata, const char* id3Name, const char* riffName)
    {
        const auto id3 = metadata.getValue (id3Name, {});
        return id3.isNotEmpty() ? id3 : metadata.getValue (riffName, {});
    }
}

//==============================================================================
void LibraryManager::addScanFolders (const juce::File& folder)
{
    {
        const juce::ScopedLock sl (libraryLock);
        const auto path = folder.getFullPathName();

        if (! directories.getChildWithProperty (pathId, path).isValid())
        {
            juce::ValueTree dir ("dir");
            dir.setProperty (pathId, path, nullptr);
            directories.appendChild (dir, nullptr);
        }
    }

    rescanAudio();
}

void LibraryManager::rescanAudio()
{
    juce::StringArray folders;

    // Only addScanFolders changes the folder list, on this same thread: read without the lock,
    // which the reader may hold for a while yet.
    for (const auto& dir : directories)
    {
        const auto path = dir.getProperty (pathId).toString();

        if (juce::File::isAbsolutePath (path) && juce::File (path).exists())
            folders.addIfNotAlreadyThere (path);
    }

    const auto downloads = DataRoot::getDownloadsFolder();

    if (downloads.isDirectory())
        folders.addIfNotAlreadyThere (downloads.getFullPathName());

    // Not under the library lock: the old scanner may be waiting for it.
    scanner.reset();
    scanner = std::make_unique<AudioScanner> (*this, folders);
    scanner->startThread();
}

//==============================================================================
juce::ValueTree LibraryManager::addSampleEntry (const juce::File& file, bool readTags)
{
    if (! file.existsAsFile())
        return {};

    const auto path = file.getFullPathName();
    const auto legalName = juce::File::createLegalFileName (file.getFileNameWithoutExtension());

    // Held while the file is read: one file's header, and no half-filed entry is ever seen.
    const juce::ScopedLock sl (libraryLock);

    auto entry = samples.getChildWithProperty (pathId, path);
    const bool isNew = ! entry.isValid();

    if (isNew)
        entry = juce::ValueTree ("Sample");

    // A clip the store described keeps the name it gave it: its file may be named otherwise (a
    // preview's "<title> p", a name without the title's punctuation).
    if (! entry.hasProperty (storeTitleId))
        entry.setProperty ("title", legalName, nullptr);

    entry.setProperty ("filename", legalName, nullptr);
    entry.setProperty (pathId, path, nullptr);
    entry.setProperty ("source", path, nullptr);
    entry.setProperty ("originalFile", path, nullptr);
    entry.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);

    readAudioMetadata (entry, readTags);

    if (isNew)
        samples.appendChild (entry.createCopy(), nullptr);

    sendChangeMessage();
    return entry;
}

juce::ValueTree LibraryManager::fileDownloadedClip (const juce::File& file, const juce::ValueTree& record)
{
    adoptListedClip (file, record);

    if (! addSampleEntry (file, false).isValid())
        return {};

    const juce::ScopedLock sl (libraryLock);
    auto entry = samples.getChildWithProperty (pathId, file.getFullPathName());

    if (! entry.isValid())
        return {};

    for (auto* key : { "id", "pack", "pack_id", "tags", "producer", "price", "owned", "genre", "bpm",
                       "preview_link", "download_link", "audio_link" })
        if (record.hasProperty (key))
            entry.setProperty (key, record.getProperty (key), nullptr);

    auto title = record.getProperty ("title").toString();

    if (title.isEmpty())
        title = record.getProperty ("name").toString();

    // A preview is no clip: listed as what it is, so that it is not taken for the bought sound.
    // Bought since it was fetched (the clip, or its pack), it is listed as the clip, owned; the
    // file is still the preview, which loading replaces with the full clip.
    const bool preview = (int) record.getProperty ("price", 0) > 0 && ! (bool) record.getProperty ("owned", false);
    const bool boughtSince = preview && isBought (API_Adaptor::Purchase::clip, record.getProperty ("id", -1),
                                                  record.getProperty ("pack_id", -1));

    if (preview && ! boughtSince && title.isNotEmpty())
        title << " (preview)";

    if (title.isNotEmpty())
    {
        entry.setProperty (storeTitleId, record.getProperty ("title", record.getProperty ("name")), nullptr);
        entry.setProperty ("title", title, nullptr);
        entry.setProperty ("name", title, nullptr);
    }

    if (boughtSince)
        entry.setProperty ("owned", true, nullptr);

    entry.setProperty ("preview", preview, nullptr);
    return entry;
}

void LibraryManager::adoptListedClip (const juce::File& file, const juce::ValueTree& record)
{
    const int id = record.getProperty (idId, -1);

    if (id <= 0 || ! (bool) record.getProperty ("owned", false))
        return;

    const juce::ScopedLock sl (libraryLock);

    if (samples.getChildWithProperty (pathId, file.getFullPathName()).isValid())
        return;

    // A bought clip listed before its file came (listBoughtClip), its file expected elsewhere:
    // the download takes that entry over instead of listing the clip twice.
    for (auto sample : samples)
    {
        if ((int) sample.getProperty (idId, -1) == id && isNotDownloaded (sample))
        {
            sample.setProperty (pathId, file.getFullPathName(), nullptr);
            return;
        }
    }
}

bool LibraryManager::isNotDownloaded (const juce::ValueTree& entry)
{
    const auto path = toLocalPath (entry.getProperty (pathId).toString());
    return (int) entry.getProperty (idId, -1) > 0 && juce::File::isAbsolutePath (path) && ! juce::File (path).existsAsFile();
}

bool LibraryManager::isOwnedStoreClip (const juce::ValueTree& entry)
{
    return (int) entry.getProperty (idId, -1) > 0 && (bool) entry.getProperty ("owned", false)
        && (entry.getProperty ("download_link").toString().isNotEmpty() || entry.getProperty ("audio_link").toString().isNotEmpty());
}

void LibraryManager::listBoughtClip (int clipId)
{
    {
        const juce::ScopedLock sl (libraryLock);

        if (samples.getChildWithProperty (idId, clipId).isValid())
            return;
    }

    // The record of a clip just bought carries its full file's address; it arrives on the message
    // thread, and is filed off it (the library's lock may be held for a while).
    libraryAdaptor->requestClipRecord (clipId, [this] (const juce::ValueTree& record)
    {
        if ((int) record.getProperty (idId, -1) > 0)
            filingPool.addJob ([this, copy = record.createCopy()] { fileBoughtClip (copy); });
    });
}

juce::ValueTree LibraryManager::fileBoughtClip (const juce::ValueTree& record)
{
    const int id = record.getProperty (idId, -1);
    auto link = record.getProperty ("download_link").toString();

    if (link.isEmpty())
        link = record.getProperty ("audio_link").toString();

    // Only a clip the user may fetch in full is the user's.
    if (id <= 0 || link.isEmpty())
        return {};

    const auto file = libraryAdaptor->getLocalFileForUrl (juce::URL (link), false);

    if (file == juce::File())
        return {};

    if (file.existsAsFile())
        return fileDownloadedClip (file, record);

    juce::ValueTree entry;

    {
        const juce::ScopedLock sl (libraryLock);

        if (const auto existing = samples.getChildWithProperty (idId, id); existing.isValid())
            return existing;

        // Listed as its download will file it: the same "path", so that the download fills this
        // entry; the store's name and links, so that it loads (online) and reads owned.
        entry = juce::ValueTree ("Sample");
        const auto path = file.getFullPathName();
        const auto legalName = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
        entry.setProperty (pathId, path, nullptr);
        entry.setProperty ("source", path, nullptr);
        entry.setProperty ("originalFile", path, nullptr);
        entry.setProperty ("filename", legalName, nullptr);

        for (auto* key : { "id", "pack", "pack_id", "tags", "producer", "price", "genre", "bpm", "download_link", "audio_link" })
            if (record.hasProperty (key))
                entry.setProperty (key, record.getProperty (key), nullptr);

        auto title = record.getProperty ("title").toString();

        if (title.isEmpty())
            title = record.getProperty ("name").toString();

        if (title.isEmpty())
            title = legalName;

        entry.setProperty (storeTitleId, title, nullptr);
        entry.setProperty ("title", title, nullptr);
        entry.setProperty ("name", title, nullptr);
        entry.setProperty ("artist", record.getProperty ("producer", file.getParentDirectory().getFileName()), nullptr);
        entry.setProperty ("owned", true, nullptr);
        entry.setProperty ("preview", false, nullptr);

        if (const double seconds = record.getProperty ("duration", 0.0); seconds > 0.0)
        {
            entry.setProperty ("length", seconds, nullptr);
            entry.setProperty ("duration", seconds, nullptr);
        }

        samples.appendChild (entry, nullptr);
        forgetPackOnDisk (entry.getProperty ("pack_id", -1));
    }

    sendChangeMessage();
    return entry;
}

void LibraryManager::fileDownloadedClipSoon (const juce::File& file, const juce::ValueTree& record)
{
    // The library's lock may be held for a while (a scan, a pack download): not on the message
    // thread. The manager's own filing thread, which it waits for before it goes, rather than a
    // thread that deletes itself (JUCE's launch can free its thread while the starter still holds
    // the thread's lock).
    filingPool.addJob ([this, file, copy = record.createCopy()]
    {
        fileDownloadedClip (file, copy);
    });
}

juce::ValueTree LibraryManager::addTrackEntry (const juce::File& file, bool readTags)
{
    if (! file.existsAsFile())
        return {};

    {
        std::unique_ptr<juce::AudioFormatReader> audioReader (formatManager.createReaderFor (file));

        if (audioReader == nullptr)
            return {};
    }

    const auto path = file.getFullPathName();
    const juce::ScopedLock sl (libraryLock);

    auto entry = tracks.getChildWithProperty (pathId, path);
    const bool isNew = ! entry.isValid();

    if (isNew)
        entry = juce::ValueTree ("Track");

    entry.setProperty (pathId, path, nullptr);
    entry.setProperty ("originalFile", path, nullptr);

    readAudioMetadata (entry, readTags);

    entry.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);

    if (isNew)
        tracks.appendChild (entry.createCopy(), nullptr);

    return entry;
}

void LibraryManager::readAudioMetadata (juce::ValueTree entry, bool readTags)
{
    const auto path = toLocalPath (entry.getProperty (pathId).toString());

    if (! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);

    if (! file.exists())
        return;

    std::unique_ptr<juce::AudioFormatReader> audioReader (formatManager.createReaderFor (file));

    if (audioReader == nullptr || audioReader->sampleRate <= 0.0)
        return;

    const auto baseName = file.getFileNameWithoutExtension();
    const auto seconds = (double) (float) audioReader->lengthInSamples / audioReader->sampleRate;

    setIfMissing (entry, "filename", baseName);
    setIfMissing (entry, "name", baseName);
    setIfMissing (entry, "title", baseName);
    setIfMissing (entry, "source", file.getFullPathName());
    setIfMissing (entry, "length", seconds);
    setIfMissing (entry, "duration", seconds);
    setIfMissing (entry, "sampleRate", audioReader->sampleRate);
    setIfMissing (entry, "channels", (int) audioReader->numChannels);
    setIfMissing (entry, "artist", file.getParentDirectory().getFileName());

    const auto& metadata = audioReader->metadataValues;

    if (! readTags || metadata.size() == 0)
        return;

    const auto title = readTag (metadata, "TIT2", juce::WavAudioFormat::riffInfoTitle);
    const auto artist = readTag (metadata, "TPE1", juce::WavAudioFormat::riffInfoArtist);
    const auto album = readTag (metadata, "TALB", juce::WavAudioFormat::riffInfoProductName);
    const auto genre = readTag (metadata, "genre", juce::WavAudioFormat::riffInfoGenre);

    entry.setProperty ("title", title.isNotEmpty() ? title : baseName, nullptr);

    // A file without an artist tag keeps the folder's name as its artist.
    if (artist.isNotEmpty())
        entry.setProperty ("artist", artist, nullptr);

    entry.setProperty ("album", album.isNotEmpty() ? album : juce::String ("unknown"), nullptr);

    if (genre.isNotEmpty())
        entry.setProperty ("genre", genre, nullptr);

    if (entry.getProperty ("artist").toString().isEmpty())
        entry.setProperty ("artist", "unknown", nullptr);
}
