#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class BackgroundPluginScan;

/** The content of the plug-in list window: the framework's list of known plug-ins, whose scans run
    in the background (BackgroundPluginScan) instead of walking the folders on the message thread.

    The options menu's "Scan for new or updated ..." items open "Select folders to scan...", showing
    the folders last scanned for that format (kept in the program settings, else the format's
    defaults); its folder chooser starts in the last of them that exists, else in the home folder.
    While a scan runs, a bar under the list tells what it does, with a Cancel button; the rest of
    the program goes on answering. Files and folders dropped on the list are scanned the same way.
*/
class PluginListPanel : public juce::PluginListComponent,
                        private juce::Timer
{
public:
    /** saveSettings is called after the remembered folders changed in programSettings.

        deadMansPedal names the files being scanned, so a file is known when the program died in
        its scan. Scanned in this process, that file most likely killed it and is black-listed
        when the panel opens. Scanned in a worker (scansInWorker), only the program died: the
        panel scans such files again when it opens. failureRecord keeps the files that held no
        plug-in (see BackgroundPluginScan). */
    PluginListPanel (juce::AudioPluginFormatManager& manager, juce::KnownPluginList& listToShow,
                     const juce::File& deadMansPedal, juce::ValueTree programSettings,
                     std::function<void()> saveSettings, const juce::File& failureRecord = {},
                     bool scansInWorker = false);
    ~PluginListPanel() override;

    /** Opens "Select folders to scan..." for a format; its Scan button calls scanFolders. */
    void chooseFoldersToScan (juce::AudioPluginFormat& format);

    /** Remembers the folders for the format and scans them in the background. Ignored while a
        scan runs (the menu offers no second one). */
    void scanFolders (juce::AudioPluginFormat& format, const juce::FileSearchPath& folders);

    bool isScanRunning() const noexcept     { return scan != nullptr; }

    /** The running scan (null when none), and the Cancel button that stops it. */
    BackgroundPluginScan* getRunningScan() const noexcept   { return scan.get(); }
    juce::TextButton& getCancelButton() noexcept            { return cancelButton; }

    /** The text of the box shown when a scan ends ("Scan complete", or "Scan stopped" after
        Cancel) for what it found wrong and what a stop left unscanned; empty when there is
        nothing to tell. */
    static juce::String describeScanResult (const BackgroundPluginScan& finishedScan);

    /** The folders to offer for a format: those last scanned, else the format's defaults. */
    static juce::FileSearchPath getScanFolders (const juce::ValueTree& settings, juce::AudioPluginFormat& format);
    static void setScanFolders (juce::ValueTree& settings, juce::AudioPluginFormat& format, const juce::FileSearchPath& folders);

    /** Where the folder chooser starts: the last of the folders that exists, else the home folder. */
    static juce::File getBrowseStart (const juce::FileSearchPath& folders);

    void resized() override;

private:
    void filesDropped (const juce::StringArray& files, int, int) override;
    void timerCallback() override;

    void showOptionsMenu();
    void startScan (juce::Array<juce::AudioPluginFormat*> formats, const juce::FileSearchPath& places, bool retryFailures);
    juce::Array<juce::AudioPluginFormat*> getScannableFormats() const;
    void endScan();

    juce::AudioPluginFormatManager& formats;
    juce::KnownPluginList& knownList;
    const juce::File pedal, failureRecord;
    juce::ValueTree settings;
    std::function<void()> save;

    std::unique_ptr<BackgroundPluginScan> scan;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    juce::TextButton cancelButton { TRANS ("Cancel") };

    std::unique_ptr<juce::FileSearchPathListComponent> folderList;
    std::unique_ptr<juce::AlertWindow> folderDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListPanel)
};
