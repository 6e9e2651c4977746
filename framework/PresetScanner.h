#pragma once

#include "framework/InternalPlugin.h"

/**
    The developers' maintenance tool of one processor: walks its presets one by one on a thread of
    its own to refresh them from the web service, to fetch every preset of a pack, or to export
    packs as ".zip" installers into "pack_installers" on the desktop.

    An export copies a preset file lying in a pack folder to
    pack_installers/<product>/<pack>/<its path relative to its data root> (product: the processor's
    name with "_" for blanks), and its audio clip the same way, so a zip of the pack folder
    unpacks into another installation's data root.

    Each processor has at most one scanner, made by the first job started for it and kept until
    the processor stops its worker threads (Preset_Scanner::stopFor, which the processor calls
    before it goes).
*/
class Preset_Scanner : public juce::Thread
{
public:
    /** The jobs, in the order of the "Admin" menu's items. */
    enum Job
    {
        refreshCurrentPresetJob = 0,
        refreshAllPresetsJob = 1,
        downloadAllPackPresetsJob = 2,
        exportCurrentJob = 3,
        exportAllPacksJob = 4
    };

    /** Runs a job for the processor: makes its scanner when it has none (emptying the list of
        broken clips on the desktop), stops a job still running (up to 10 s) and starts this one. */
    static void startContentScanner (InternalPlugin& processor, int job);

    /** The processor's scanner; null before its first job. */
    static Preset_Scanner* getFor (const InternalPlugin& processor);

    /** Stops and deletes the processor's scanner, if any. */
    static void stopFor (const InternalPlugin& processor);

    explicit Preset_Scanner (InternalPlugin& owner);
    ~Preset_Scanner() override;

    void run() override;

    /** Loads a preset and waits until the load is done and the processor's downloads are finished
        (idle for 25 polls of 100 ms in a row). Gives up when the load does not start within 30
        polls, or when the thread is asked to exit. */
    void loadPresetAndWait (const juce::String& name);

    /** Job 1: every preset in turn is loaded, refreshed from the service with its audio, then
        saved and uploaded again. */
    void refreshAll();

    /** Job 2: every preset the service lists in the current preset's pack is loaded (and so
        downloaded when missing here) and refreshed. */
    void scanPack();

    /** Job 3 (for one preset) and part of job 4: copies the preset and its audio into the export
        folder, first saving it again with its folder as its pack when its record names another. */
    void exportPreset (const juce::String& name);

    /** Job 4: every pack but "User" is exported, then zipped. */
    void exportPacks();

    /** One zip per pack folder of the processor's export folder, replacing an older one. */
    void zipPack();

    /** Saves the current preset; with upload, its asset goes first and the preset is then sent to
        the service and waited for. */
    void saveAndUpload (bool upload);

    /** Where an export puts a file of a pack: see the class comment; an empty file for one outside
        both data roots. */
    juce::File getExportTarget (const juce::File& file, const juce::String& pack) const;

    juce::File getExportFolder() const                  { return exportFolder; }
    juce::File getProductExportFolder() const;
    juce::File getBrokenClipList() const                { return brokenClipList; }

    std::atomic<int> job { 0 };

    static constexpr const char* threadName = "QM Content RESCANNER";
    static constexpr const char* exportFolderName = "pack_installers";
    static constexpr const char* brokenClipListName = "broken clip list.txt";

private:
    bool isOwnerIdle();

    /** Waits in steps until the owner is neither loading nor saving; false when asked to exit. */
    bool waitUntilIdle (int stepMs);

    API_Adaptor client;
    juce::File brokenClipList, exportFolder;
    InternalPlugin& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preset_Scanner)
};
