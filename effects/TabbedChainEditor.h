#pragma once

#include "effects/DynamicControl.h"

#include <functional>

/**
    A chain's pages for a window of their own: the controls container's tab buttons (one per page
    name of the chain) stay in a row along the top, and the page of the chosen tab fills the room
    under them. The editor keeps one size whatever page it shows, so its window does not jump from
    tab to tab; a page grows with the room up to a limit and keeps its place in the middle.

    Unlike a container in a chain's editor it cannot be deleted with Delete or Backspace: its
    window owns it.
*/
class TabbedChainEditor : public ControlsContainer
{
public:
    explicit TabbedChainEditor (EffectsHost* host);
    ~TabbedChainEditor() override;

    /** Shows the page of tab i (asked anew of the chain); nothing for the tab already shown, a tab
        the chain does not have or a page it does not give. */
    void showTab (int tab);

    /** The tab whose page shows, -1 before the first. */
    int getShownTab() const noexcept                        { return shownTab; }

    /** Called with every page the editor is about to show. */
    std::function<void (juce::Component&)> onPageShown;

    /** Where pages go (the area under the tabs), and where a page of that natural size sits in it. */
    juce::Rectangle<int> getPageArea() const;
    juce::Rectangle<int> placePage (juce::Rectangle<int> naturalSize) const;

    void buttonClicked (juce::Button*) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int editorWidth = 480, editorHeight = 260, tabHeight = 20, margin = 6;

    /** How far a page grows past its natural size. */
    static constexpr float maxGrowth = 1.6f;

private:
    int shownTab = -1;
    juce::Rectangle<int> naturalPageSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabbedChainEditor)
};
