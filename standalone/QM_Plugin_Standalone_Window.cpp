#include "standalone/QM_Plugin_Standalone_Window.h"

#include "framework/MySharedData.h"

QM_Plugin_Standalone_Window::QM_Plugin_Standalone_Window (const juce::String& title, juce::AudioProcessor& processor)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      shared (MySharedData::getInstance())
{
    editor.reset (processor.createEditor());

    setTitleBarHeight (20);
    setWantsKeyboardFocus (true);
    setResizable (true, false);

    if (editor != nullptr)
    {
        setContentNonOwned (editor.get(), true);   // the window takes the editor's size plus its frame
        editor->resized();
    }

    // A small editor is stretched to fill a window of at least the minimum size.
    centreWithSize (juce::jmax (getWidth(), minimumWidth), juce::jmax (getHeight(), minimumHeight));

    setVisible (true);
}

QM_Plugin_Standalone_Window::~QM_Plugin_Standalone_Window()
{
    clearContentComponent();
    editor.reset();
}

void QM_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
