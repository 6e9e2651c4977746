#pragma once

#include "DrumLoopRig.h"

#include "ui/StyleSheet.h"

#include <vector>

/** The product processor playing the drum loop, and a page with the program's look-and-feel to
    hold the analysis views; each fingerprint slot has a colour of its own. */
struct AnalysisViewRig
{
    AnalysisViewRig()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&style);
        page.setLookAndFeel (&style);
        page.setBounds (0, 0, 900, 600);

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
            processor.getMatcher().getSlot (i)->colour = slotColour (i).getARGB();
    }

    ~AnalysisViewRig()
    {
        page.setLookAndFeel (nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    static juce::Colour slotColour (int i)
    {
        return juce::Colour::fromHSV ((float) i / 6.0f, 0.8f, 0.9f, 1.0f);
    }

    template <typename View>
    View& hold (View& view, juce::Rectangle<int> bounds)
    {
        page.addAndMakeVisible (view);
        view.setBounds (bounds);
        return view;
    }

    /** Paints a view as its window would. */
    static juce::Image paint (juce::Component& view)
    {
        return view.createComponentSnapshot (view.getLocalBounds());
    }

    /** Stops (or starts) the transport: the shared play head learns it with the next block. */
    void setPlaying (bool shouldPlay)
    {
        loop.transport.playing = shouldPlay;
        loop.playSamples (DrumLoopRig::blockSize);
    }

    std::vector<int> learnedSlots()
    {
        std::vector<int> learned;

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
            if (processor.getMatcher().getSlot (i)->ready)
                learned.push_back (i);

        return learned;
    }

    StyleSheet style;
    DrumLoopRig loop;
    GrooveLatheProc& processor { loop.processor };
    juce::Component page;
};
