#pragma once

#include "editor/FFTScope.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QM_Slider.h"

class MultiBandEQProcessor;

/**
    The page of a four-band equaliser: the live spectrum of the equaliser's output over the upper
    part and, below it, one control per band gain from low to high. The crossover frequencies
    have no control here. The sliders talk to the parameters themselves and the scope draws from
    its own render thread, which runs while the page exists.
*/
class MultiBandEQ_UI : public ColorShiftingComponent,
                       public juce::Timer
{
public:
    explicit MultiBandEQ_UI (MultiBandEQProcessor* processor);
    ~MultiBandEQ_UI() override;

    void resized() override;
    void timerCallback() override                           { repaint(); }

    MultiBandEQProcessor* processor;
    QM_Slider hiSlider, midSlider, midHiSlider, lowSlider;
    FFTScope scope;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQ_UI)
};
