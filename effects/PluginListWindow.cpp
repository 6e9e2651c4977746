/*
 * Creates the single plug-in list window, fills it from the shared program data and ends it
 * without a caller having to own it. The show function raises the visible window or makes a new
 * one, which the constructor completes: it applies the scan settings, builds the panel and puts
 * itself on the desktop. Closing the window, and a constructor that finds no shared data or
 * display, both end in a delete posted to the message loop, so the object is not destroyed while
 * its own code runs.
 */
#include "effects/PluginListWindow.h"
#include "effects/CustomPluginScanner.h"
#include "effects/PluginListPanel.h"
#include "framework/DataRoot.h"
#include "framework/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleSheet.h"

namespace
{
    juce::Component::SafePointer<PluginListWindow>& openWindow()
    {
        // The pointer turns null by itself when the window is deleted, whichever way that happens,
        // so show never meets a dangling one.
        static juce::Component::SafePointer<PluginListWindow> window;
        return window;
    }
}

void PluginListWindow::show()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // One closed but not yet deleted is not shown again: a new one takes its place.
    if (auto* open = openWindow().getComponent(); open != nullptr && open->isVisible())
    {
        if (open->isMinimised())
            open->setMinimised (false);

        open->toFront (true);
        return;
    }

    openWindow() = new PluginListWindow();   // owns itself
}

PluginListWindow::PluginListWindow()
    : juce::DocumentWindow ("Available Plugins",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, false),
      sharedData (MySharedData::getInstance())
{
    if (sharedData == nullptr || ! DisplayWindow::canShowOnDesktop())
    {
        // A constructor cannot delete its own object, so the delete waits for the message loop. If
        // the window has gone by then, the pointer is null and the delete does nothing.
        juce::Component::SafePointer<PluginListWindow> safeThis (this);
        juce::MessageManager::callAsync ([safeThis] { delete safeThis.getComponent(); });
        return;
    }

    // The per-file time limit of the scan is a program setting.
    CustomPluginScanner::applySettings (sharedData->getSettings (MySharedData::programSettingsName));

    const auto crashRecord = DataRoot::getSettingsFolder().getChildFile ("RecentlyCrashedPluginsList");
    crashRecord.getParentDirectory().createDirectory();

    // The folders last scanned are kept per format in the program settings, written at once.
    auto programSettings = sharedData->getSettings (MySharedData::programSettingsName);
    // Held weakly, so the panel's callback does not keep the shared data alive. The captured tree
    // refers to the same data as the panel's, so a save writes the folders just changed.
    std::weak_ptr<MySharedData> weakShared = sharedData;

    auto* list = new PluginListPanel (sharedData->formatManager, sharedData->knownPlugins, crashRecord, programSettings,
                                      [weakShared, programSettings]
                                      {
                                          if (auto shared = weakShared.lock())
                                              shared->saveSettings (MySharedData::programSettingsName, programSettings);
                                      },
                                      DataRoot::getSettingsFolder().getChildFile ("FailedPluginFiles.xml"),
                                      sharedData->scansPluginsInWorker());
    setContentOwned (list, true);

    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    setBackgroundColour (lf.findColour (StyleSheet::baseColourId));
    setColour (juce::DocumentWindow::textColourId, lf.findColour (StyleSheet::accentColourId));

    setTitleBarHeight (20);
    setUsingNativeTitleBar (false);
    addToDesktop();
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (list->getWidth() + 20, list->getHeight() + 20);
}

PluginListWindow::~PluginListWindow()
{
    // The panel keeps references into the shared data, so it is deleted here, before the
    // sharedData member lets go of it. Left to the base class, it would be deleted after that.
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    // Hidden at once, so a call to show before the posted delete runs makes a new window.
    setVisible (false);
    juce::Component::SafePointer<PluginListWindow> safeThis (this);
    juce::MessageManager::callAsync ([safeThis] { delete safeThis.getComponent(); });
}
