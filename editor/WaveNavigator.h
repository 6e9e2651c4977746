#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnState.h"

class SamplePlayer;

/**
    The overview strip under the waveform of a long clip: the whole clip as an audio thumbnail,
    with a translucent window over the part that the waveform view shows. Dragging moves the
    window (horizontally, centred on the mouse) and zooms it (vertically: down narrows it); every
    step is announced with a change message, from which the view copies the window.

    A file dropped on the strip goes to the player's own loader, which takes audio files only.
*/
class WaveNavigator : public ColorShiftingComponent,
                      public juce::ChangeListener,
                      public juce::ChangeBroadcaster,
                      public juce::Timer,
                      public juce::FileDragAndDropTarget
{
public:
    explicit WaveNavigator (SamplePlayer* player);
    ~WaveNavigator() override;

    /** Shows a file: nothing when it does not exist or is the one shown. */
    void setSourceFile (const juce::String& path);

    const juce::String& getSourceFile() const noexcept      { return thumbnailFile; }
    const juce::AudioThumbnail& getThumbnail() const noexcept { return thumbnail; }

    /** The window after a drag from a press: length from the press's length and the vertical
        distance dy (down positive), start centred on x where it fits. */
    static juce::Range<double> dragWindow (double pressLength, float dy, float x, float width);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void visibilityChanged() override;
    bool isInterestedInFileDrag (const juce::StringArray&) override     { return true; }
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    static constexpr int thumbnailSamples = 20;
    static constexpr float minimumLength = 0.05f;
    static constexpr float zoomPixels = 150.0f;

    double pressStart = 0.0, pressLength = 0.1;
    double windowStart = 0.0, windowLength = 1.0;
    LastDrawnState shownState;                  // what the timer last saw, repainted on a change
    double thumbnailStartTime = 0.0, thumbnailEndTime = 0.0;

private:
    bool clipIsLoaded() const;

    juce::String thumbnailFile;
    juce::AudioFormatManager formatManager;
    juce::WeakReference<SamplePlayer> player;
    juce::AudioThumbnailCache thumbnailCache { 10 };
    juce::AudioThumbnail thumbnail { thumbnailSamples, formatManager, thumbnailCache };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveNavigator)
};
