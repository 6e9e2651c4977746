// The product's page. The analysis views join it as they are built; until then it shows the
// product's name and state so the window has a face.

#include "engine/GrooveLatheProc.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    class LatheWorksPage : public juce::Component
    {
    public:
        explicit LatheWorksPage (GrooveLatheProc& p) : processor (p)
        {
            setSize (900, 520);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
            g.setColour (findColour (juce::Label::textColourId));
            g.setFont (28.0f);
            g.drawText (processor.getName(), getLocalBounds().removeFromTop (80), juce::Justification::centred);
        }

    private:
        GrooveLatheProc& processor;
    };
}

juce::Component* GrooveLatheProc::createEditorComponent()
{
    return new LatheWorksPage (*this);
}
