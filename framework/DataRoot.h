#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/** Where the program keeps its files.

    The data root is the maker's folder inside the per-user application-data folder; the common
    root is the same path inside the all-users application-data folder and only holds content that
    an installer put there (it is normally read-only for the user). Code that writes into a folder
    creates it first; nothing here creates folders except unpackDownloads.
*/
namespace DataRoot
{
    extern const char* const makerFolderName;      // "Quillmoor Software"
    extern const char* const applicationSupport;   // "Application Support"

    extern const char* const downloadsFolderName;  // "Downloads"
    extern const char* const layoutsFolderName;    // "Layouts"
    extern const char* const libraryFolderName;    // "Library"
    extern const char* const midiMapsFolderName;   // "Midi Maps"
    extern const char* const settingsFolderName;   // "Settings"
    extern const char* const testsFolderName;      // "Tests"
    extern const char* const updatesFolderName;    // "Updates"
    extern const char* const presetsFolderName;    // "Presets"
    extern const char* const sampleBanksFolderName; // "SampleBanks"

    extern const char* const pluginListFileName;   // "plugins_nonNative.xml"
    extern const char* const crashLogFileName;     // "crashLog"

    /** The per-user data root: <user application data>/Application Support/Quillmoor Software. */
    juce::File getUserRoot();

    /** The all-users root: <common application data>/Application Support/Quillmoor Software. */
    juce::File getCommonRoot();

    /** Relocates the all-users root (an installer layout, or a test that needs a root it cannot
        write to). An empty file restores the platform's location. */
    void setCommonRoot (const juce::File& newRoot);

    // Folders under the per-user root.
    juce::File getDownloadsFolder();
    juce::File getMediaFolder();            // Downloads/API/Media
    juce::File getLayoutsFolder();
    juce::File getLibraryFolder();
    juce::File getMidiMapsFolder();
    juce::File getSettingsFolder();
    juce::File getTestsFolder();
    juce::File getUpdatesFolder();

    // Folders under the all-users root.
    juce::File getCommonDownloadsFolder();
    juce::File getCommonPresetsFolder();
    juce::File getCommonSampleBanksFolder();

    // Files directly in the per-user root.
    juce::File getPluginListFile();
    juce::File getCrashLogFile();

    /** Start-up housekeeping: extracts every "*.zip" archive lying directly in the data root into
        the data root (overwriting), deletes each archive that was extracted completely, and deletes
        the files directly in "Updates" (its subfolders stay). Errors are not reported; an archive
        that could not be extracted completely, or that holds entries pointing outside the data root,
        is kept. Returns the number of archives extracted. */
    int unpackDownloads();

    /** Extracts one archive into a folder. Refuses the whole archive (extracting nothing) when an
        entry is absolute, contains "..", or is a symbolic link. Each entry is written through a
        temporary file put in place only once written whole, so a failed entry never leaves a
        half-written file in place of an old one. */
    juce::Result extractArchive (const juce::File& archive, const juce::File& targetFolder);

    /** Writes a tree as a binary value-tree stream through a WholeFileWriter (a temporary file
        beside the target, put in its place only once written whole), creating the folder first;
        a failed write leaves the old file as it was and says why. With ownerOnly the temporary
        file is readable and writable by its owner alone before anything is written into it, so
        the target ends up so too, whatever it allowed before. */
    juce::Result writeTreeFile (const juce::ValueTree& tree, const juce::File& file, bool ownerOnly = false);

    /** Makes an existing file readable and writable by its owner alone; false when it cannot. */
    bool restrictToOwner (const juce::File& file);
}

/** Constants that every part of the code base sees. */
namespace Globals
{
    extern const char* const makerName;            // "Quillmoor"

    /** ".wav", ".aif", ".aiff", ".flac", ".mp3", in this order. */
    const juce::StringArray& getAudioFileExtensions();

    /** ".jpg", ".jpeg", ".png", in this order. */
    const juce::StringArray& getImageFileExtensions();

    /** 20 Hz .. 20 kHz on a mel scale bent so that 800 Hz sits at position 0.5; interval 0.1. */
    const juce::NormalisableRange<float>& getFrequencyRange();

    /** 0 .. 1, where every value snaps to 0 or 1 (0.5 and above is 1). */
    const juce::NormalisableRange<float>& getSwitchRange();

    /** The process-wide "userData" tree that the web-service client fills and reads. */
    juce::ValueTree& getUserDataTree();
}
