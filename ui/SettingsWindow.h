#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** The program's frame for a panel: a title bar with the title, a close button "X" and a
    "Desktop" button around a content component, which it owns and shows scaled. It starts inside
    a parent (normally an overlay Screen) and moves out onto the desktop by its "Desktop" button,
    a press on its title bar, or by itself once the program no longer has the keyboard focus.

    Windows are never deleted inside their own callbacks: closing hides the window and deletes it
    from the message loop. A window may name the processor its panel works on; when that processor
    goes, the window (and with it the panel) goes first.
*/
class SettingsWindow : public ColorShiftingComponent,
                       public juce::ComponentListener,
                       private juce::Timer
{
public:
    /** Takes ownership of the content. Callers in the program use scale 1.25. */
    SettingsWindow (const juce::String& title, juce::Component* content, float scale,
                    const InternalPlugin* processor = nullptr);
    ~SettingsWindow() override;

    /** Moves the window out of its parent onto the desktop as a temporary window (once). */
    static void moveToDesktop (juce::Component* window);

    /** Takes every settings window that moved to the desktop off it and frees it. */
    static void removeAllFromDesktop();

    /** Deletes at once every window whose panel works on the processor (message thread; from any
        other thread they are hidden now and deleted by the message loop). */
    static void closeAllFor (const InternalPlugin* processor);

    /** The window of that title whose panel works on the processor, when one is open and not
        closing; null otherwise (message thread only). */
    static SettingsWindow* findOpen (const InternalPlugin* processor, const juce::String& title);

    /** Settings windows currently on the desktop, and all alive (message thread only). */
    static int getNumOnDesktop() noexcept;
    static int getNumOpen() noexcept;

    /** Hides the window and deletes it once the current callback has returned. */
    void close();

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
    juce::Rectangle<int> getWantedSize() const;

    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageFitted };
    juce::ComponentDragger dragger;
    float scale = 1.0f;
    const InternalPlugin* processor = nullptr;   // only compared, never used

    static juce::Array<juce::Component*> openOnDesktop;
    static juce::Array<SettingsWindow*> allOpen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
