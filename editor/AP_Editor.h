#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

class InternalPlugin;
class MySharedData;
class ModRow;

/**
    The editor of every processor: it owns the processor's page, keeps the window's size rules,
    drives the process-wide editor-showing switch, remembers its width in the processor's settings
    and starts the processor's usage session.
*/
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    /** Takes ownership of the page; a processor without a page gets an empty one. */
    AP_Editor (juce::Component* page, InternalPlugin& processor);
    ~AP_Editor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;

    juce::Component* getPage() const noexcept      { return page.get(); }
    ModRow* getModRow() const noexcept             { return modRow.get(); }
    int getNaturalWidth() const noexcept           { return naturalWidth; }
    int getNaturalHeight() const noexcept          { return naturalHeight; }

private:
    InternalPlugin& owner;
    std::unique_ptr<juce::Component> page;
    std::unique_ptr<ModRow> modRow;
    std::shared_ptr<MySharedData> sharedData;
    int naturalWidth = 300, naturalHeight = 200;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};
