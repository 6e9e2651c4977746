#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class MySharedData;

/** The standalone program's main window: a document window holding the processor's editor. */
class QM_Plugin_Standalone_Window : public juce::DocumentWindow
{
public:
    static constexpr int minimumWidth = 500;
    static constexpr int minimumHeight = 200;

    /** Builds the window round the processor's editor, centred and at least 500 x 200, and shows it. */
    QM_Plugin_Standalone_Window (const juce::String& title, juce::AudioProcessor& processor);
    ~QM_Plugin_Standalone_Window() override;

    void closeButtonPressed() override;

    juce::AudioProcessorEditor* getEditor() const noexcept     { return editor.get(); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::shared_ptr<MySharedData> shared;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Plugin_Standalone_Window)
};
