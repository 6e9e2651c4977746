#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's frame for a panel: a title bar with the title and a close button "X" around a
    content component, shown scaled. It starts inside a parent (normally the editor's overlay)
    and can move out onto the desktop; windows that did are listed so that they can all be taken
    off the desktop when the master processor goes away.
*/
class SettingsWindow : public juce::Component,
                       public juce::ComponentListener,
                       private juce::Timer
{
public:
    /** Takes ownership of the content. Callers in the program use scale 1.25. */
    SettingsWindow (const juce::String& title, juce::Component* content, float scale);
    ~SettingsWindow() override;

    /** Moves the window out of its parent onto the desktop as a temporary window (once). */
    static void moveToDesktop (juce::Component* window);

    /** Takes every settings window that moved to the desktop off it; they are not deleted. */
    static void removeAllFromDesktop();

    /** Settings windows currently on the desktop (message thread only). */
    static int getNumOnDesktop() noexcept;

    juce::Component* getContent() const noexcept { return content.get(); }
    const juce::String& getTitle() const noexcept { return title; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void componentVisibilityChanged (juce::Component&) override;

private:
    void timerCallback() override;
    void deleteAsync();
    juce::Rectangle<int> getWantedSize() const;

    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageFitted };
    juce::ComponentDragger dragger;
    float scale = 1.0f;
    bool deletionPending = false;

    static juce::Array<juce::Component*> openOnDesktop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
