#pragma once

#include "ui/ColorShiftingComponent.h"
#include "content/API_Adaptor.h"

/**
    Shows one picture given by an address: a web address, fetched by a web client of its own
    unless the file is already in the download folder, or an absolute local path. While a fetch
    runs and nothing is shown it animates a row of dots. The picture is scaled so that its shorter
    side matches the box's and tiles along the longer one. Clicks go through to the parent.
*/
class ImageBox : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    ImageBox();
    ~ImageBox() override;

    void setImageURL (const juce::String& address);
    const juce::String& getImageAddress() const noexcept    { return imageAddress; }

    const juce::Image& getImage() const noexcept            { return image; }
    const juce::Image& getScaledImage() const noexcept      { return scaledImage; }
    API_Adaptor& getClient() noexcept                       { return *client; }

    /** The dots of the loading animation for a time's milliseconds within the second. */
    static juce::String loadingDots (int millisecondOfSecond);

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<API_Adaptor> client;
    juce::Image image;
    juce::Image scaledImage;
    juce::String imageAddress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
