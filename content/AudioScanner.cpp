#include "content/AudioScanner.h"
#include "content/LibraryManager.h"

AudioScanner::AudioScanner (LibraryManager& owner, juce::StringArray& foldersToScan)
    : juce::Thread ("Audio Scanner"), manager (owner)
{
    folders.swapWith (foldersToScan);
    foldersToScan.clear();
}

AudioScanner::~AudioScanner()
{
    // Never killed: a thread killed while it holds the library lock would leave it held.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

bool AudioScanner::isSkippedByName (const juce::File& file)
{
    return file.getParentDirectory().getFileName() == "Quenvar"
        || file.getFileNameWithoutExtension().endsWith ("_p");
}

juce::StringArray AudioScanner::getUnreadableFiles() const
{
    const juce::ScopedLock sl (resultLock);
    return unreadableFiles;
}

void AudioScanner::run()
{
    // Loading replaces whole categories: anything filed before it ends would be lost.
    while (manager.isReading())
    {
        if (threadShouldExit())
            return;

        wait (10);
    }

    for (const auto& path : folders)
    {
        if (threadShouldExit())
            break;

        const juce::File folder (path);

        if (folder.isDirectory())
            scanFolder (folder);
    }

    finished = true;
}

void AudioScanner::scanFolder (const juce::File& folder)
{
    // Symbolic links are followed, but a link back up the tree must not make the walk endless.
    // Extensions are compared ignoring case ("KICK.WAV"), which a wildcard on this file system
    // would not do.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        if (threadShouldExit())
            return;

        const auto file = entry.getFile();

        if (manager.formatManager.findFormatForFileExtension (file.getFileExtension()) != nullptr
             && ! isSkippedByName (file))
            fileOne (file);
    }
}

bool AudioScanner::isTruncated (const juce::AudioFormatReader& reader, const juce::File& file)
{
    // Uncompressed files state their length in a header that stays when the end of the file
    // went missing (an interrupted copy): the samples must fit into the file.
    const auto format = reader.getFormatName();

    if (format != "WAV file" && format != "AIFF file")
        return false;

    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
    return reader.lengthInSamples * bytesPerFrame > file.getSize();
}

void AudioScanner::fileOne (const juce::File& file)
{
    double seconds = -1.0;

    {
        std::unique_ptr<juce::AudioFormatReader> reader (manager.formatManager.createReaderFor (file));

        if (reader != nullptr && reader->sampleRate > 0.0 && reader->lengthInSamples > 0
             && ! isTruncated (*reader, file))
            seconds = (double) reader->lengthInSamples / reader->sampleRate;
    }

    if (seconds < 0.0)
    {
        const juce::ScopedLock sl (resultLock);
        unreadableFiles.add (file.getFullPathName());
        return;
    }

    const auto entry = (int) seconds >= trackLengthSeconds ? manager.addTrackEntry (file, false)
                                                           : manager.addSampleEntry (file, false);

    if (entry.isValid())
        ++numFiled;
}
