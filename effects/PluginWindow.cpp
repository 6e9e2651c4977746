/*
 * Opens, raises and closes the desktop windows that hold plug-in editors. A window joins the
 * shared list in its constructor and leaves it in its destructor, so deleting it is all that
 * closing takes. getWindowFor searches that list before it builds an editor, and the bulk closers
 * walk it from the end while it shrinks.
 */
#include "effects/PluginWindow.h"
#include "framework/InternalPlugin.h"
#include "ui/DisplayWindow.h"

namespace
{
    juce::Array<PluginWindow*>& getOpenWindows()
    {
        static juce::Array<PluginWindow*> windows;
        return windows;
    }
}

PluginWindow* PluginWindow::getWindowFor (juce::AudioPluginInstance* instance, bool generic)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (instance == nullptr)
        return nullptr;

    auto& windows = getOpenWindows();

    for (int i = windows.size(); --i >= 0;)
    {
        auto* w = windows.getUnchecked (i);

        // Both values must match, so one instance can have its own editor and a generic one open
        // side by side.
        if (w->instance == instance && w->generic == generic)
        {
            w->toFront (true);
            return w;
        }
    }

    if (! DisplayWindow::canShowOnDesktop())
        return nullptr;

    juce::AudioProcessorEditor* editor = nullptr;

    if (! generic && instance->hasEditor())
    {
        auto* processor = dynamic_cast<InternalPlugin*> (instance);

        if (processor != nullptr && ! processor->isMasterProcessor())
            editor = processor->createEditor();
        else
            editor = instance->createEditorIfNeeded();
    }

    // Also reached when the instance's own editor could not be made; the window still keeps the
    // requested kind, so the next such request finds it.
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (*instance);

    // The name must be set first, because the window's constructor takes its title from it.
    editor->setName (instance->getName());
    return new PluginWindow (instance, generic, editor);
}

PluginWindow::PluginWindow (juce::AudioPluginInstance* i, bool isGenericEditor, juce::AudioProcessorEditor* editor)
    : juce::DocumentWindow (editor->getName(), juce::Colours::black,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      instance (i),
      generic (isGenericEditor)
{
    getOpenWindows().add (this);

    setTitleBarHeight (15);
    setContentOwned (editor, true);
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (editor->getWidth() + 10, editor->getHeight() + 10);
    toFront (true);
}

PluginWindow::~PluginWindow()
{
    getOpenWindows().removeAllInstancesOf (this);
    clearContentComponent(); // the editor tells its processor that it is going

}

void PluginWindow::closeButtonPressed()
{
    delete this;
}

void PluginWindow::closeWindowsFor (juce::AudioPluginInstance* instance)
{
    auto& windows = getOpenWindows();

    // Deleting a window may close others too, so the index is checked against the current size
    // again.
    for (int i = windows.size(); --i >= 0;)
        if (i < windows.size() && windows.getUnchecked (i)->instance == instance)
            delete windows.getUnchecked (i);
}

void PluginWindow::closeAllCurrentlyOpenWindows()
{
    auto& windows = getOpenWindows();

    // Ends only because each destructor takes its window off the list.
    while (! windows.isEmpty())
        delete windows.getLast();
}

int PluginWindow::getNumOpenWindows()
{
    return getOpenWindows().size();
}
