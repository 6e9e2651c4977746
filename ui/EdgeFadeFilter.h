#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

/** A component effect that fades the edges of a component's image into the background.

    The fade mask is stretched from the shared 128 by 128 edge-fade template as a nine-patch with
    16-pixel borders, its corners at most 40 pixels (and at most the fade proportion of either
    side), and cached until the image size or the proportion changes.
*/
class EdgeFadeFilter : public juce::ImageEffectFilter
{
public:
    explicit EdgeFadeFilter (float fadeProportion = 0.03f);
    ~EdgeFadeFilter() override;

    void applyEffect (juce::Image& source, juce::Graphics& destination, float scaleFactor, float alpha) override;

    /** Builds the mask for an image of that size, unless the cached one fits already. */
    void prepareMask (int width, int height);

    /** The corner size of the nine-patch for that image size and proportion. */
    static int getCornerSize (int width, int height, float fadeProportion) noexcept;

    /** The 128 by 128 single-channel template: opaque in the middle, fading towards its rounded border. */
    static juce::Image makeEdgeFadeTemplate();

    const juce::Image& getMask() const noexcept   { return mask; }

    float fadeProportion;

private:
    juce::Image mask;
    int maskWidth = 0, maskHeight = 0;
    float maskFade = 0.0f;

    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EdgeFadeFilter)
};
