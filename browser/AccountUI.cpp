/*
 * Builds the account pages, shows one of them at a time in a viewport and draws the strip that
 * picks it. A click on the strip becomes a section index; the strip then sends a change message,
 * and the window answers it by running its layout again, which reads the index back and swaps the
 * page. Section index, position in the page array and PageIndex therefore have to agree. The
 * window owns the pages; the viewport merely shows them.
 */
#include "browser/AccountUI.h"
#include "browser/NewsList.h"
#include "browser/UpdatePanel.h"
#include "browser/UserProfileLayout.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

const char* const AccountUI::SectionSelector::sectionNames[numSections] = { "MY ACCOUNT", "NEWS", "GET UPDATES" };

//==============================================================================
void AccountUI::SectionSelector::setSelectedSection (int section)
{
    // A click below the last whole section (a height that is no multiple of three) picks the last.
    section = juce::jlimit (0, numSections - 1, section);

    // Choosing the current section again ends here, so listeners hear of real changes only.
    if (section == selectedSection)
        return;

    selectedSection = section;
    repaint();
    sendChangeMessage();
}

void AccountUI::SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    // At least 1, so that a strip lower than three pixels does not divide by zero. At the starting
    // size the strip is 352 high and a section 117: a click at y 351 gives 351 / 117 = 3, which
    // setSelectedSection limits to 2.
    const int sectionHeight = juce::jmax (1, getHeight() / numSections);
    setSelectedSection (juce::roundToInt (e.position.y) / sectionHeight);
}

void AccountUI::SectionSelector::paint (juce::Graphics& g)
{
    const int h = getHeight() / numSections, w = getWidth();
    g.setFont (17.0f);

    for (int i = 0; i < numSections; ++i)
    {
        const int y = i * h;

        if (i == selectedSection)
        {
            g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.5f));
            g.fillRect (4, y, w, h);
            g.setColour (findColour (StyleSheet::accentColourId));
            g.drawLine (4.0f, (float) y, 4.0f, (float) (y + h), 10.0f);
        }
        else
        {
            g.setColour (findColour (StyleSheet::mainTextColourId));
        }

        g.drawText (sectionNames[i], 24, y, w, h, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
AccountUI::AccountUI (InternalPlugin* processorToUse)
    : processor (processorToUse)
{
    addAndMakeVisible (strip);

    // The pages go in by PageIndex order, because resized compares a page's place in this array
    // with the chosen section.
    auto* profile = new UserProfileLayout (processorToUse != nullptr ? processorToUse->getName() : juce::String());
    profile->addChangeListener (this);
    pages.add (profile);

    pages.add (new NewsList());

    // The update page gets a copy, so what it writes there does not reach the shared user data.
    const auto account = sharedData != nullptr ? sharedData->getUserData().createCopy() : juce::ValueTree ("userData");
    pages.add (new UpdatePanel (account));

    for (auto* page : pages)
        livePages.add (page);

    addAndMakeVisible (viewport);
    viewport.setScrollBarsShown (true, false);

    strip.addChangeListener (this);
    // This runs resized at once, so the pages and the viewport must be in place before it. 640 by
    // 422 gives a strip of 200 by 352 and a viewport of 380 by 372.
    setSize (640, 422);
}

AccountUI::~AccountUI()
{
    strip.removeChangeListener (this);

    if (auto* profile = getProfilePage())
        profile->removeChangeListener (this);

    // The viewport lets go of its page without deleting it, since the page array does that below.
    viewport.setViewedComponent (nullptr, false);

    // Both arrays use the same indexes. An entry whose page is already gone is set to null without
    // a delete, or clear() would delete it a second time.
    for (int i = pages.size(); --i >= 0;)
        if (livePages[i] == nullptr)
            pages.set (i, nullptr, false);

    pages.clear();
}

UserProfileLayout* AccountUI::getProfilePage() const noexcept
{
    return dynamic_cast<UserProfileLayout*> (pages[profilePage]);
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The strip and the profile page both report here and are treated alike: the layout is worked
    // out again from the current section and page sizes.
    resized();
    repaint();
    strip.repaint();
}

void AccountUI::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::baseColourId));
}

void AccountUI::resized()
{
    strip.setBounds (20, 50, 200, getHeight() - 70);
    viewport.setBounds (250, 40, getWidth() - 260, getHeight() - 50);

    const int viewWidth = viewport.getWidth();
    const int viewHeight = viewport.getHeight();

    for (int i = 0; i < pages.size(); ++i)
    {
        auto* page = pages.getUnchecked (i);

        if (i != strip.getSelectedSection())
        {
            page->setVisible (false);
            continue;
        }

        if (viewport.getViewedComponent() != page)
            viewport.setViewedComponent (page, false);

        // A page that has not given itself a size fills the view.
        if (page->getWidth() == 0 || page->getHeight() == 0)
        {
            page->setBounds (0, 0, viewWidth, viewHeight);
        }
        else
        {
            // The view scrolls only vertically: a wider page would hide its right-hand part (the
            // update page's buttons) out of reach, so it takes the view's width and lays itself out.
            // (Its scroll bar, shown for a page higher than the view, takes its share first.)
            const int visibleWidth = viewport.getMaximumVisibleWidth();

            if (page->getWidth() > visibleWidth)
                page->setSize (visibleWidth, page->getHeight());

            // Worked out after the width change above, so a page just narrowed gets x 0. A page
            // higher than the view gets y 0, which scrolls it back to its top.
            const int x = page->getWidth() < visibleWidth ? (visibleWidth - page->getWidth()) / 2 : 0;
            const int y = page->getHeight() < viewHeight ? (viewHeight - page->getHeight()) / 2 : 0;
            page->setTopLeftPosition (x, y);
        }

        page->setVisible (true);
    }
}
