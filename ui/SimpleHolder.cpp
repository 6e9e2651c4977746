/*
 * Frames one owned page: the frame takes the page's size, then resized() insets the page, so 100
 * by 50 becomes 92 by 42.
 */
#include "ui/SimpleHolder.h"

SimpleHolder::SimpleHolder (juce::Component* contentToOwn)
    : content (contentToOwn)
{
    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        setSize (content->getWidth(), content->getHeight());
    }
}

SimpleHolder::~SimpleHolder()
{
    content.reset();
}

void SimpleHolder::resized()
{
    if (content != nullptr)
        content->setBounds (inset, inset, juce::jmax (0, getWidth() - 2 * inset), juce::jmax (0, getHeight() - 2 * inset));
}
