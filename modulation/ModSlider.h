#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation/AutoMod.h"
#include "ui/SyncRepaintComponent.h"

/**
    The vertical amount control of one link, -100 % to 100 %, with its modulator's live output
    drawn as two bars beside the track (up from the middle for positive values, down for negative
    ones), repainted when the output moved. A double click, or a click with alt, returns it to 0.
    The owner sets the value and the change callback.
*/
class ModSlider : public juce::Slider
{
public:
    explicit ModSlider (AutoMod::Ptr modulator);
    ~ModSlider() override;

    AutoMod* getModulator() const noexcept                  { return modulator.get(); }

    /** The output the bars show: the modulator's last published value (0 without one). */
    float getShownOutput() const;

    void paint (juce::Graphics&) override;

private:
    bool outputMoved();

    AutoMod::Ptr modulator;
    int shownOutput = 0;
    SyncRepaintProxy repaintProxy { this, [this] { return outputMoved(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSlider)
};
