#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

#include "editor/AP_Layout.h"

class InternalPlugin;
class MySharedData;
class ModRow;

/**
    The editor of every processor: the top bar and page (AP_Layout) scaled into a window that keeps
    the layout's aspect ratio. It restores the colour scheme (master processor) and the last width
    from the processor's settings and stores them when it closes, drives the process-wide
    editor-showing switch, keeps plain character keys from the host, and in live mode runs the
    processor only while a mouse button is held down over it.
*/
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    /** Takes ownership of the page; a processor without a page gets an empty one. */
    AP_Editor (juce::Component* page, InternalPlugin& processor);
    ~AP_Editor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    AP_Layout& getLayout() noexcept                { return layout; }
    juce::Component* getPage() const noexcept      { return layout.getPage(); }
    ModRow* getModRow() const noexcept             { return modRow.get(); }
    int getNaturalWidth() const noexcept           { return (int) layout.naturalWidth; }
    int getNaturalHeight() const noexcept          { return (int) layout.naturalHeight; }

    /** The settings keys written when the frame closes. */
    static constexpr const char* seedColourKey = "UISeedColor";

    juce::TextButton d2dButton { "D2D" };

private:
    bool isMiniView() const;

    InternalPlugin& owner;
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<ModRow> modRow;         // the master's modulation strip, under the page
    AP_Layout layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};
