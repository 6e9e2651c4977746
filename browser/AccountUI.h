#pragma once

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;
class UserProfileLayout;

/**
    The account window: a strip of sections on the left ("MY ACCOUNT", "NEWS", "GET UPDATES") and
    the chosen page on the right, in a viewport that scrolls vertically. The editor's "My Account"
    item shows it in a settings window.
*/
class AccountUI : public ColorShiftingComponent,
                  public juce::ChangeListener
{
public:
    class SectionSelector : public juce::Component,
                            public juce::ChangeBroadcaster
    {
    public:
        SectionSelector() = default;

        int getSelectedSection() const noexcept     { return selectedSection; }
        void setSelectedSection (int section);

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        static constexpr int numSections = 3;
        static const char* const sectionNames[numSections];

    private:
        int selectedSection = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionSelector)
    };

    explicit AccountUI (InternalPlugin* processor);
    ~AccountUI() override;

    enum PageIndex { profilePage = 0, newsPage = 1, updatePage = 2 };

    juce::Component* getPage (int index) const noexcept     { return pages[index]; }
    UserProfileLayout* getProfilePage() const noexcept;
    SectionSelector& getStrip() noexcept                    { return strip; }
    juce::Viewport& getViewport() noexcept                  { return viewport; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::OwnedArray<juce::Component> pages;
    // A page may also be freed at shutdown by the framework's list (the update page is): only
    // the pages still alive are deleted here.
    juce::Array<juce::Component::SafePointer<juce::Component>> livePages;
    juce::Viewport viewport;
    SectionSelector strip;
    juce::WeakReference<InternalPlugin> processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
