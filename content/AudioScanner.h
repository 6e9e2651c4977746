#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

class LibraryManager;

/** Walks folders for audio files on its own thread ("Audio Scanner") and files each one in the
    library: shorter than a minute as a "Sample", a minute or longer as a "Track".

    The scan starts once the library has been loaded (an entry filed earlier would be replaced by
    the load) and takes the library lock per file, never for the whole walk, so look-ups on the
    message thread wait for one file at most.
*/
class AudioScanner : public juce::Thread
{
public:
    /** Takes the folders over: the caller's list is left empty. */
    AudioScanner (LibraryManager& owner, juce::StringArray& foldersToScan);

    /** Asks the walk to stop and waits for it; a walk checks between files, so this is short. */
    ~AudioScanner() override;

    void run() override;

    /** Files shorter than this many whole seconds are samples; the rest are tracks. */
    static constexpr int trackLengthSeconds = 60;

    /** Whether the walk skips a file by its name and folder alone (preview copies, the
        collection folder of the maker's own kits). */
    static bool isSkippedByName (const juce::File& file);

    /** An uncompressed file whose header promises more samples than the file holds. */
    static bool isTruncated (const juce::AudioFormatReader& reader, const juce::File& file);

    //==============================================================================
    /** What the walk did; complete once the thread has ended. Unreadable files are those that
        no reader opens, that hold no samples, or that are cut short; they are not filed. */
    int getNumFiled() const noexcept            { return numFiled.load(); }
    juce::StringArray getUnreadableFiles() const;
    bool hasFinished() const noexcept           { return finished.load(); }

    const juce::StringArray& getFolders() const noexcept { return folders; }

private:
    void scanFolder (const juce::File& folder);
    void fileOne (const juce::File& file);

    LibraryManager& manager;
    juce::StringArray folders;

    std::atomic<int> numFiled { 0 };
    std::atomic<bool> finished { false };
    juce::CriticalSection resultLock;
    juce::StringArray unreadableFiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioScanner)
};
