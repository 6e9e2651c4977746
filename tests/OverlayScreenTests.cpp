// The overlay Screen that shows a panel modally, the floating SettingsWindow it usually holds, and
// the top bar's notice layer: who closes whom, that nothing is deleted inside its own callback,
// and that panels go when the processor they work on goes.

#include <gtest/gtest.h>

#include "TestProcessor.h"
#include "TestHelpers.h"
#include "editor/NotificationScreen.h"
#include "editor/Screen.h"
#include "ui/SettingsWindow.h"

namespace
{
    using SafeComponent = juce::Component::SafePointer<juce::Component>;

    juce::Component* panelOfSize (int w, int h)
    {
        auto* c = new juce::Component();
        c->setSize (w, h);
        return c;
    }

    /** A processor whose loading and saving state a test sets. */
    struct BusyProcessor : public TestProcessor
    {
        bool isLoading() override   { return loadingNow; }
        bool isSaving() override    { return savingNow; }

        bool loadingNow = false, savingNow = false;
    };

    bool closesSoon (const juce::Component::SafePointer<Screen>& screen)
    {
        return testhelpers::pumpUntil ([&] { return screen.getComponent() == nullptr; }, 2000);
    }
}

//==============================================================================
TEST (OverlayScreen, PanelWithoutSizeOpensAtThreeHundredByFourHundredFiftyInTheMiddle)
{
    juce::Component::SafePointer<Screen> screen (new Screen (panelOfSize (0, 0)));
    auto* panel = screen->getPanel();
    ASSERT_NE (panel, nullptr);

    EXPECT_EQ (panel->getWidth(), 300);
    EXPECT_EQ (panel->getHeight(), 450);
    EXPECT_EQ (panel->getBounds().getCentre(), screen->getLocalBounds().getCentre());
    EXPECT_EQ (screen->getName(), juce::String ("Screen"));
    EXPECT_TRUE (screen->isAlwaysOnTop());

    delete screen.getComponent();
}

TEST (OverlayScreen, ClickOnTheDarkAreaClosesBothButNeverInsideTheClick)
{
    juce::Component::SafePointer<Screen> screen (new Screen (panelOfSize (200, 100)));
    SafeComponent panel (screen->getPanel());

    // A click on the panel belongs to the panel.
    screen->mouseDown (testhelpers::mouseEventAt (*panel, { 10.0f, 10.0f }));
    screen->mouseUp (testhelpers::mouseEventAt (*panel, { 10.0f, 10.0f }));
    testhelpers::pumpMessages (50);
    ASSERT_NE (screen.getComponent(), nullptr);
    EXPECT_EQ (Screen::getNumOpen(), 1);

    // On the dark area the press alone leaves the window in place, so that the release reaches
    // it; the release closes it.
    screen->mouseDown (testhelpers::mouseEventAt (*screen, { 2.0f, 2.0f }));
    testhelpers::pumpMessages (50);
    ASSERT_NE (screen.getComponent(), nullptr);
    EXPECT_TRUE (screen->isVisible());

    screen->mouseUp (testhelpers::mouseEventAt (*screen, { 2.0f, 2.0f }));
    EXPECT_NE (screen.getComponent(), nullptr) << "still there while its own callback runs";
    EXPECT_FALSE (screen->isVisible());

    EXPECT_TRUE (closesSoon (screen));
    EXPECT_EQ (panel.getComponent(), nullptr);
    EXPECT_EQ (Screen::getNumOpen(), 0);
}

TEST (OverlayScreen, PanelThatHidesDeletesOrLeavesClosesTheScreen)
{
    {
        juce::Component::SafePointer<Screen> screen (new Screen (panelOfSize (200, 100)));
        SafeComponent panel (screen->getPanel());
        panel->setVisible (false);
        EXPECT_TRUE (closesSoon (screen));
        EXPECT_EQ (panel.getComponent(), nullptr) << "a hidden panel goes with its Screen";
    }

    {
        juce::Component::SafePointer<Screen> screen (new Screen (panelOfSize (200, 100)));
        delete screen->getPanel();                        // deleted by someone else: never a second time
        EXPECT_EQ (screen->getPanel(), nullptr);
        EXPECT_TRUE (closesSoon (screen));
    }

    {
        juce::Component::SafePointer<Screen> screen (new Screen (panelOfSize (200, 100)));
        SafeComponent panel (screen->getPanel());
        juce::Component elsewhere;
        elsewhere.addAndMakeVisible (*panel);             // as a window moving to the desktop does
        EXPECT_TRUE (closesSoon (screen));
        ASSERT_NE (panel.getComponent(), nullptr) << "the panel lives on where it went";
        delete panel.getComponent();
    }
}

TEST (OverlayScreen, SettingsWindowClosingByItsButtonClosesItsScreen)
{
    auto* window = new SettingsWindow ("Panel", panelOfSize (100, 80), 1.25f);
    juce::Component::SafePointer<Screen> screen (new Screen (window));
    juce::Component::SafePointer<SettingsWindow> safeWindow (window);

    EXPECT_EQ (window->getWidth(), 133);
    EXPECT_EQ (window->getHeight(), 132);
    EXPECT_TRUE (window->getWantsKeyboardFocus()) << "it takes the focus the Screen hands it";

    // The "X" button: the window is still alive while the click is handled.
    auto* close = dynamic_cast<juce::Button*> (window->getChildComponent (1));
    ASSERT_NE (close, nullptr);
    ASSERT_EQ (close->getButtonText(), "X");
    close->triggerClick();
    testhelpers::pumpUntil ([&] { return safeWindow.getComponent() == nullptr; }, 2000);

    EXPECT_EQ (safeWindow.getComponent(), nullptr);
    EXPECT_TRUE (closesSoon (screen));
}

TEST (OverlayScreen, PanelsOfAProcessorCloseWhenItGoes)
{
    auto processor = std::make_unique<TestProcessor>();
    auto* other = new TestProcessor ("Other");

    juce::Component::SafePointer<SettingsWindow> mine (new SettingsWindow ("Mine", panelOfSize (100, 100), 1.25f, processor.get()));
    juce::Component::SafePointer<Screen> screen (new Screen (mine));
    juce::Component::SafePointer<SettingsWindow> theirs (new SettingsWindow ("Theirs", panelOfSize (100, 100), 1.25f, other));
    SafeComponent content (mine->getContent());

    processor.reset();

    // Gone at once, with the content that may point at the processor; the Screen follows.
    EXPECT_EQ (mine.getComponent(), nullptr);
    EXPECT_EQ (content.getComponent(), nullptr);
    EXPECT_TRUE (closesSoon (screen));
    EXPECT_NE (theirs.getComponent(), nullptr);

    delete theirs.getComponent();
    delete other;
}

//==============================================================================
TEST (NotificationScreen, ShowsOnlyWhileBusyAndNeverTakesAClick)
{
    BusyProcessor p;
    juce::Component parent;
    parent.setSize (400, 300);

    NotificationScreen notice (&p);
    parent.addChildComponent (notice);

    bool clicks = true, childClicks = true;
    notice.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);

    notice.update();
    EXPECT_FALSE (notice.isVisible());

    // Loading: visible over the whole parent, but transparent.
    p.loadingNow = true;
    notice.update();
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getBounds(), parent.getLocalBounds());
    EXPECT_EQ (notice.getNoticeText(), "");

    // Saving shows the notice; the dots cycle with each 100 ms step.
    p.loadingNow = false;
    p.savingNow = true;
    juce::StringArray texts;

    for (int i = 0; i < 5; ++i)
    {
        notice.update();
        texts.add (notice.getNoticeText());
    }

    EXPECT_TRUE (notice.isVisible()) << "a save alone makes the notice visible";
    EXPECT_EQ (texts, juce::StringArray ({ " Saving ...", " Saving ....", " Saving .", " Saving ..", " Saving ..." }));

    juce::Image image (juce::Image::ARGB, 400, 300, true);
    juce::Graphics g (image);
    notice.paintEntireComponent (g, true);

    p.savingNow = false;
    notice.update();
    EXPECT_FALSE (notice.isVisible());
}

TEST (NotificationScreen, NoticesABusyProcessorOnItsOwnWhileHiddenAndAfterMovingParents)
{
    // Hidden, the notice is not ticked through itself: it must still show when a load starts,
    // under a parent it was placed in later, and without one.
    BusyProcessor p;
    juce::Component parent, otherParent;
    parent.setSize (300, 200);
    otherParent.setSize (200, 100);
    parent.setVisible (true);
    otherParent.setVisible (true);
    NotificationScreen notice (&p);

    const auto showsBusy = [&] (bool busy)
    {
        p.loadingNow = busy;
        return testhelpers::pumpUntil ([&] { return notice.isVisible() == busy; }, 3000);
    };

    EXPECT_TRUE (showsBusy (true)) << "without a parent";
    EXPECT_TRUE (showsBusy (false));

    parent.addChildComponent (notice);
    EXPECT_TRUE (showsBusy (true)) << "under its first parent";
    EXPECT_EQ (notice.getBounds(), parent.getLocalBounds());
    EXPECT_TRUE (showsBusy (false));

    otherParent.addChildComponent (notice);
    EXPECT_TRUE (showsBusy (true)) << "moved to another parent";
    EXPECT_EQ (notice.getBounds(), otherParent.getLocalBounds());
    EXPECT_TRUE (showsBusy (false));

    otherParent.removeChildComponent (&notice);
    EXPECT_TRUE (showsBusy (true)) << "taken out again";
}

TEST (NotificationScreen, DoesNothingOnceItsProcessorIsGone)
{
    auto p = std::make_unique<BusyProcessor>();
    NotificationScreen notice (p.get());
    p->loadingNow = true;
    notice.update();
    EXPECT_TRUE (notice.isVisible());

    p.reset();
    notice.update();
    EXPECT_EQ (notice.getNoticeText(), "");

    juce::Image image (juce::Image::ARGB, 50, 50, true);
    juce::Graphics g (image);
    notice.paintEntireComponent (g, true);
}
