#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A plain frame that owns one page and shows it inset by 4 pixels on every side. */
class SimpleHolder : public juce::Component
{
public:
    /** Takes ownership of the page, shows it and takes its size. */
    explicit SimpleHolder (juce::Component* contentToOwn);
    ~SimpleHolder() override;

    void resized() override;

    juce::Component* getContent() const noexcept            { return content.get(); }

    static constexpr int inset = 4;

private:
    std::unique_ptr<juce::Component> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleHolder)
};
