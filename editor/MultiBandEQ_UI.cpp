/*
 * Builds and lays out the equaliser's page: four gain sliders bound to the processor's parameters
 * under a scope fed by its analyser. A null processor is passed on as null parameters and a null
 * analyser, and a 50 ms timer repaints the page.
 */
#include "editor/MultiBandEQ_UI.h"
#include "engine/MultiBandEQProcessor.h"

// Defined with the page: the engine knows no editor.
juce::Component* MultiBandEQProcessor::createEditorComponent()
{
    return new MultiBandEQ_UI (this);
}

namespace
{
    MidiParam* bandParam (MultiBandEQProcessor* p, int index)
    {
        return p != nullptr ? p->getParam (index) : nullptr;
    }
}

MultiBandEQ_UI::MultiBandEQ_UI (MultiBandEQProcessor* p)
    : processor (p),
      hiSlider (bandParam (p, MultiBandEQProcessor::hiParam)),
      midSlider (bandParam (p, MultiBandEQProcessor::midParam)),
      midHiSlider (bandParam (p, MultiBandEQProcessor::midHiParam)),
      lowSlider (bandParam (p, MultiBandEQProcessor::lowParam)),
      scope (p != nullptr ? &p->analyser : nullptr)
{
    setName ("MultiBand EQ");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    for (auto* c : std::initializer_list<juce::Component*> { &lowSlider, &midSlider, &midHiSlider, &hiSlider, &scope })
        addAndMakeVisible (c);

    startTimer (50);
    setSize (450, 250);
}

MultiBandEQ_UI::~MultiBandEQ_UI()
{
    stopTimer();
}

void MultiBandEQ_UI::resized()
{
    const int w = getWidth(), h = getHeight();
    scope.setBounds (0, 0, w, (int) ((float) h * 0.55f));

    // The sliders start 4 pixels below the scope. At 450 x 250 the scope is 137 high, the sliders
    // start at 141 and are 108 high, and each is 112 wide, which leaves 2 pixels free at the
    // right.
    const float t = (float) h * 0.55f + 4.0f;
    const int y = (int) t, sliderHeight = (int) ((float) h - t), q = w / 4;

    lowSlider.setBounds (0, y, q, sliderHeight);
    midSlider.setBounds (q, y, q, sliderHeight);
    midHiSlider.setBounds (2 * q, y, q, sliderHeight);
    hiSlider.setBounds (3 * q, y, q, sliderHeight);
}
