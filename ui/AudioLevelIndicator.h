#pragma once

#include "ui/SyncRepaintComponent.h"

#include <memory>

class AudioNode;
class MidiParam;
class QM_Slider;

/**
    The meter of one mixing strip: two gradient bars (left and right) of the strip's RMS level with
    a falling peak mark and a red flash near full scale, repainted with the display while any of
    them moves (a silent strip stands still). The strip's
    "Volume" lies over it as a fader, so the meter doubles as the strip's volume control; its scale
    is the fader's decibel range.
*/
class AudioLevelIndicator : public SyncRepaintComponent
{
public:
    AudioLevelIndicator (AudioNode* node, const juce::String& name);
    ~AudioLevelIndicator() override;

    /** Measures another strip and puts its "Volume" on the fader (the held peaks stay). */
    void setProcessor (AudioNode* node);

    /** Puts a parameter on the fader, its default at 0 dB; with takeRange its range becomes the
        scale. */
    void bindVolumeSlider (MidiParam* parameter, bool takeRange);

    /** false hides the fader (the effect rows show the bars only). */
    void setLayoutMode (bool showSlider);

    QM_Slider* getVolumeSlider() const noexcept             { return volumeSlider.get(); }
    float getHeldPeak (int channel) const noexcept          { return heldPeak[channel & 1]; }

    /** A linear level on the meter's scale, 0 (at or below the bottom) to 1 (at or above the top). */
    static float toProportion (float linearLevel, float bottomDb, float topDb);

    /** The peak hold: jumps up to a new peak, else falls 5 % of the way towards it per paint. */
    static float holdPeak (float held, float peak);

    /** Alpha of the red flash for a peak proportion: none up to 0.975, 0.33 at full scale. */
    static float flashAlpha (float peak);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** What a paint now would show, to a fraction of a pixel: bars, peak marks and flashes. */
    juce::uint64 getShownState() const;

    float minDb = -80.0f;
    float maxDb = 0.0f;

private:
    AudioNode* node = nullptr;
    std::shared_ptr<MySharedData> sharedDataHold;
    juce::ColourGradient meterGradient;
    std::unique_ptr<QM_Slider> volumeSlider;
    bool showVolumeSlider = true;
    float heldPeak[2] { 0.0f, 0.0f };
    LastDrawnState shownState;

    void checkForChanges() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioLevelIndicator)
};
