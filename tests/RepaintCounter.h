#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Counts the repaint requests a component makes, headless: installed as the component's cached
    image, it is told of every repaint of the component (and of its children, which pass through
    it) before the request goes up to a window. It paints the component as it would be painted
    without it.
*/
class RepaintCounter : public juce::CachedComponentImage
{
public:
    /** Installs itself on the component, which owns it from then on. */
    static RepaintCounter& install (juce::Component& component)
    {
        auto* counter = new RepaintCounter (component);
        component.setCachedComponentImage (counter);
        return *counter;
    }

    void paint (juce::Graphics& g) override             { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override                       { return invalidate (owner.getLocalBounds()); }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++requests;
        areas.add (area);
        return true;
    }

    void releaseResources() override {}

    /** Forgets what was counted. */
    void reset()
    {
        requests = 0;
        areas.clear();
    }

    /** How many pixels the requests cover (overlaps once). */
    int coveredPixels() const
    {
        juce::RectangleList<int> union_;

        for (auto& r : areas)
            union_.add (r);

        int n = 0;

        for (auto& r : union_)
            n += r.getWidth() * r.getHeight();

        return n;
    }

    int requests = 0;
    juce::Array<juce::Rectangle<int>> areas;

private:
    explicit RepaintCounter (juce::Component& c) : owner (c) {}

    juce::Component& owner;
};
