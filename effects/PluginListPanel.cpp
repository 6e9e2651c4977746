/*
 * Puts the framework's plug-in list in front of scans that run in a BackgroundPluginScan. A scan
 * begins from the options menu by way of a folder dialog, from files dropped on the list, or at
 * construction from the names left in the pedal file; the three paths meet in startScan. From then
 * on a timer polls the scan object and copies its status and progress to the bar, until endScan
 * turns the results into a report and deletes the scan. The menu and drop paths are refused while
 * a scan runs. The folders of a menu scan are kept per format in the settings tree.
 */
#include "effects/PluginListPanel.h"
#include "effects/BackgroundPluginScan.h"
#include "ui/DisplayWindow.h"

namespace
{
    constexpr int barHeight = 24;

    /** The settings key of a format's scan folders (the framework's own name for them). */
    juce::Identifier foldersKey (const juce::AudioPluginFormat& format)
    {
        // A format named "VST3" gets "lastPluginScanPath_VST3". Stored folders are found only
        // through this exact text, so changing it makes getScanFolders fall back to the format's
        // defaults.
        return "lastPluginScanPath_" + format.getName();
    }
}

PluginListPanel::PluginListPanel (juce::AudioPluginFormatManager& manager, juce::KnownPluginList& listToShow,
                                  const juce::File& deadMansPedal, juce::ValueTree programSettings,
                                  std::function<void()> saveSettings, const juce::File& failures,
                                  bool scansInWorker)
    // The framework's list black-lists what its pedal names as it opens: only right when the
    // file was loaded in this process.
    : juce::PluginListComponent (manager, listToShow, scansInWorker ? juce::File() : deadMansPedal, nullptr, true),
      formats (manager),
      knownList (listToShow),
      pedal (deadMansPedal),
      failureRecord (failures),
      settings (std::move (programSettings)),
      save (std::move (saveSettings))
{
    // A button holds one onClick, so this assignment displaces the one the base class installed.
    getOptionsButton().onClick = [this] { showOptionsMenu(); };
    cancelButton.onClick = [this]
    {
        // Only a request: the scan object stays until timerCallback sees it finished. The button
        // is disabled after the first click and enabled again by the next startScan.
        if (scan != nullptr)
            scan->stop();

        cancelButton.setEnabled (false);
    };

    // A return key meant for the folder dialog must not land on Cancel.
    cancelButton.setWantsKeyboardFocus (false);

    addChildComponent (progressBar);
    addChildComponent (cancelButton);

    // Files whose scan the program did not live to finish are scanned again, in a worker.
    if (scansInWorker && pedal.existsAsFile())
    {
        juce::StringArray interrupted;
        pedal.readLines (interrupted);
        interrupted.removeEmptyStrings();
        // Removed before startScan hands the same file to the new scan; from here the names live
        // only in the local array.
        pedal.deleteFile();

        juce::FileSearchPath places;

        for (const auto& file : interrupted)
            places.add (juce::File::createFileWithoutCheckingPath (file));

        if (places.getNumPaths() > 0)
            startScan (getScannableFormats(), places, true);
    }
}

PluginListPanel::~PluginListPanel()
{
    // Stops the walk or the worker and waits for the scan's thread.
    scan.reset();
    // The dialog shows folderList without owning it, so it has to go while that component still
    // exists.
    folderDialog.reset();
}

//==============================================================================
juce::FileSearchPath PluginListPanel::getScanFolders (const juce::ValueTree& programSettings, juce::AudioPluginFormat& format)
{
    // A missing property reads as an empty string, which gives no tokens and so the format's
    // default folders. The quote character keeps a separator inside a name: /a;"/b;c" yields the
    // two folders /a and /b;c.
    const auto stored = programSettings.getProperty (foldersKey (format)).toString();

    // Read back as written (FileSearchPath::toString quotes a folder holding the separator):
    // the framework's own parsing trims each folder, losing a name's leading or trailing blanks.
    juce::FileSearchPath folders;

    for (const auto& folder : juce::StringArray::fromTokens (stored, ";", "\""))
        if (folder.isNotEmpty())
            folders.add (juce::File::createFileWithoutCheckingPath (folder.unquoted()));

    return folders.getNumPaths() > 0 ? folders : format.getDefaultLocationsToSearch();
}

void PluginListPanel::setScanFolders (juce::ValueTree& programSettings, juce::AudioPluginFormat& format,
                                      const juce::FileSearchPath& folders)
{
    // Removing the property, instead of storing an empty text, makes getScanFolders return the
    // format's defaults again.
    if (folders.getNumPaths() == 0)
        programSettings.removeProperty (foldersKey (format), nullptr);
    else
        programSettings.setProperty (foldersKey (format), folders.toString(), nullptr);
}

juce::File PluginListPanel::getBrowseStart (const juce::FileSearchPath& folders)
{
    // Goes from the last folder back to the first and takes one that exists: with /a present and
    // /b missing, the list /a, /b starts at /a. If none exists, the home folder is used.
    for (int i = folders.getNumPaths(); --i >= 0;)
        if (folders[i].isDirectory())
            return folders[i];

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

//==============================================================================
void PluginListPanel::showOptionsMenu()
{
    // The framework's menu, with its scans sent to the background scan here.
    auto menu = createOptionsMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();

        for (auto* format : formats.getFormats())
        {
            // Items are recognised by their wording alone. One whose text differs from this keeps
            // the framework's own action, and its scan would bypass the background scan.
            if (item.text == "Scan for new or updated " + format->getName() + " plug-ins")
            {
                item.isEnabled = ! isScanRunning();
                // The action runs after this method has returned, when the panel may be gone or
                // another scan may have started; hence the safe pointer here and the second
                // isScanRunning test in chooseFoldersToScan.
                item.action = [safeThis = juce::Component::SafePointer<PluginListPanel> (this), format]
                {
                    if (safeThis != nullptr)
                        safeThis->chooseFoldersToScan (*format);
                };
            }
        }
    }

    menu.showMenuAsync (juce::PopupMenu::Options().withDeletionCheck (*this).withTargetComponent (getOptionsButton()));
}

void PluginListPanel::chooseFoldersToScan (juce::AudioPluginFormat& format)
{
    if (isScanRunning() || ! DisplayWindow::canShowOnDesktop())
        return;

    const auto folders = getScanFolders (settings, format);

    // An earlier dialog still refers to the old folderList, so it is deleted before that list is
    // replaced.
    folderDialog.reset();
    folderList = std::make_unique<juce::FileSearchPathListComponent>();
    folderList->setSize (500, 300);
    folderList->setPath (folders);
    folderList->setDefaultBrowseTarget (getBrowseStart (folders));

    folderDialog = std::make_unique<juce::AlertWindow> (TRANS ("Select folders to scan..."), juce::String(),
                                                        juce::MessageBoxIconType::NoIcon);
    folderDialog->addCustomComponent (folderList.get());
    folderDialog->addButton (TRANS ("Scan"), 1, juce::KeyPress (juce::KeyPress::returnKey));
    folderDialog->addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The last argument, false, leaves deletion to the folderDialog pointer; with true the dialog
    // would be deleted twice. The result is the number of the button: 1 scans, 0 leaves the stored
    // folders as they were.
    folderDialog->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::Component::SafePointer<PluginListPanel> (this), &format] (int result)
        {
            if (safeThis == nullptr || safeThis->folderDialog == nullptr)
                return;

            // A copy, so it stays valid whatever becomes of the list component.
            const auto chosen = safeThis->folderList->getPath();

            // The dialog goes once its modal callback is over.
            safeThis->folderDialog->setVisible (false);
            juce::MessageManager::callAsync ([safeThis]
            {
                if (safeThis != nullptr)
                    safeThis->folderDialog.reset();
            });

            if (result != 0)
            {
                // The list, with the scan's progress, comes back over the other windows.
                safeThis->getTopLevelComponent()->toFront (true);
                safeThis->scanFolders (format, chosen);
            }
        }), false);
}

void PluginListPanel::scanFolders (juce::AudioPluginFormat& format, const juce::FileSearchPath& folders)
{
    if (isScanRunning())
        return;

    // Stored and saved before the scan starts, so the choice is kept even if the program does not
    // survive the scan.
    setScanFolders (settings, format, folders);

    if (save != nullptr)
        save();

    startScan ({ &format }, folders, false);
}

// Dropped files serve this one scan and are not written to the format's stored folders. Each is
// offered to all scannable formats, since its format is not known here.
void PluginListPanel::filesDropped (const juce::StringArray& files, int, int)
{
    if (isScanRunning())
        return;

    juce::FileSearchPath places;

    for (const auto& file : files)
        places.add (juce::File (file));

    // Files the user names are tried, whatever they held before.
    startScan (getScannableFormats(), places, true);
}

juce::Array<juce::AudioPluginFormat*> PluginListPanel::getScannableFormats() const
{
    juce::Array<juce::AudioPluginFormat*> all;

    for (auto* format : formats.getFormats())
        if (format->canScanForPlugins())
            all.add (format);

    return all;
}

//==============================================================================
void PluginListPanel::startScan (juce::Array<juce::AudioPluginFormat*> formatsToScan, const juce::FileSearchPath& places,
                                 bool retryFailures)
{
    // No test for a running scan here: callers make it first, except the constructor, where none
    // can exist yet.
    scan = std::make_unique<BackgroundPluginScan> (knownList, std::move (formatsToScan), places, pedal,
                                                   failureRecord, retryFailures);

    // Below zero until the first timer tick brings a real value, so the bar starts out showing
    // that it is busy.
    progress = -1.0;
    progressBar.setTextToDisplay (TRANS ("Searching for plug-in files..."));
    progressBar.setVisible (true);
    cancelButton.setEnabled (true);
    cancelButton.setVisible (true);
    // Must follow the creation of the scan, because resized makes room for the bar only while one
    // is running.
    resized();
    startTimer (100);
}

void PluginListPanel::timerCallback()
{
    if (scan == nullptr)
    {
        stopTimer();
        return;
    }

    if (scan->isFinished())
    {
        // endScan deletes the scan, so nothing below may run after it.
        endScan();
        return;
    }

    const auto status = scan->getStatus();

    // Once a stop is asked for, its text takes precedence over the status. An empty status leaves
    // the previous text standing.
    if (scan->wasStopped())
        progressBar.setTextToDisplay (TRANS ("Stopping..."));
    else if (status.isNotEmpty())
        progressBar.setTextToDisplay (status);

    // Negative while the folders are walked: the bar then shows that it is busy.
    progress = scan->getProgress();
}

void PluginListPanel::endScan()
{
    stopTimer();

    // The report and title are read from the scan, so both come before its reset. The reset in
    // turn comes before resized, which then leaves the list its full height.
    const auto report = describeScanResult (*scan);
    const auto title = scan->wasStopped() ? TRANS ("Scan stopped") : TRANS ("Scan complete");
    scan.reset();

    progressBar.setVisible (false);
    cancelButton.setVisible (false);
    resized();

    if (report.isNotEmpty() && DisplayWindow::canShowOnDesktop())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, report);
}

juce::String PluginListPanel::describeScanResult (const BackgroundPluginScan& finishedScan)
{
    // A box holds a few lines: the names stop here, the count says how many there were.
    constexpr int namesShown = 20;

    juce::StringArray parts;

    const auto list = [&parts] (const juce::StringArray& files, const juce::String& heading)
    {
        if (files.isEmpty())
            return;

        juce::StringArray names;

        for (const auto& file : files)
            names.add (juce::File::createFileWithoutCheckingPath (file).getFileName());

        // Sorted before the cut, so the names kept are the first 20 in natural order, where "Synth
        // 2" precedes "Synth 10". With 20 names or fewer the range is empty and nothing is
        // removed.
        names.sortNatural();
        names.removeRange (namesShown, names.size());

        auto text = heading + " (" + juce::String (files.size()) + "):\n\n" + names.joinIntoString (", ");

        // With 23 files the heading says (23), 20 names follow, and the text ends in "and 3 more".
        // The 123 is a placeholder inside the translated sentence, so a translation can put the
        // number where its grammar needs it.
        if (files.size() > namesShown)
            text << ", " << TRANS ("and 123 more").replace ("123", juce::String (files.size() - namesShown));

        parts.add (text);
    };

    list (finishedScan.getNewlyBlacklistedFiles(), TRANS ("The following files encountered fatal errors during validation"));
    list (finishedScan.getFailedFiles(), TRANS ("The following files appeared to be plugin files, but failed to load correctly"));
    list (finishedScan.getUnscannedFiles(), TRANS ("The scan was stopped before these files were scanned; the next scan tries them"));

    if (const auto skipped = finishedScan.getNumFailuresSkipped(); skipped > 0)
        parts.add (TRANS ("123 files that failed to load before and have not changed since were not tried again.")
                       .replace ("123", juce::String (skipped)));

    // Only for a scan that ran to its end. If files were found and there is nothing to report, the
    // result stays empty and endScan shows no box.
    if (parts.isEmpty() && ! finishedScan.wasStopped() && finishedScan.getNumFilesFound() == 0)
        parts.add (TRANS ("No plug-in files were found in the chosen folders."));

    return parts.joinIntoString ("\n\n");
}

//==============================================================================
void PluginListPanel::resized()
{
    // The base class lays the list out at full height on each call, so the strip cut off below
    // does not add up over repeated calls. A list 300 high becomes 273, with a gap of 3 and a bar
    // of 24.
    juce::PluginListComponent::resized();

    if (! isScanRunning())
        return;

    auto& listBox = getTableListBox();
    auto area = listBox.getBounds();
    auto bar = area.removeFromBottom (barHeight);
    area.removeFromBottom (3);
    listBox.setBounds (area);

    cancelButton.setBounds (bar.removeFromRight (80));
    bar.removeFromRight (4);
    progressBar.setBounds (bar);
}
