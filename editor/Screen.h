#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class InternalPlugin;
class SettingsWindow;

/** Shows one panel modally: a borderless, always-on-top window over the main display's work area
    that darkens everything behind it and holds the panel (as a rule a SettingsWindow) in its centre.

    Create it with new and forget it. A click on the dark area closes it with its panel (when the
    button is released, so that the program hears the whole click); so does
    the panel hiding itself. A panel deleted by someone else, or moved elsewhere (a settings window
    going to the desktop), is let go and the Screen closes without touching it. The Screen never
    deletes itself inside one of its own callbacks: it hides and goes from the message loop.
*/
class Screen : public juce::Component,
               public juce::ComponentListener,
               public juce::DeletedAtShutdown
{
public:
    explicit Screen (juce::Component* panelToOwn);
    ~Screen() override;

    juce::Component* getPanel() const noexcept      { return panel; }

    /** Screens alive (message thread only). */
    static int getNumOpen() noexcept;

    /** Shows a panel in a settings window of that title (scale 1.25) on a new Screen, once: while
        a window of that title works on the processor, that one is brought to the front and
        returned, and no panel is made. The window closes when the processor goes. Returns the
        window, or null when makePanel gives no panel. */
    static SettingsWindow* showWindowOnce (const juce::String& title, const InternalPlugin* processor,
                                           const std::function<juce::Component*()>& makePanel);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void childrenChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;

private:
    void releasePanel();
    void close();

    juce::Component* panel = nullptr;   // owned while it is a child of this Screen
    bool closing = false;
    bool pressedOnDarkArea = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};
