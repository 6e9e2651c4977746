#include <gtest/gtest.h>
#include "TestHelpers.h"

#include "ui/DisplayWindow.h"
#include "ui/SettingsWindow.h"

#include <thread>

TEST (DisplayWindow, SizesItselfFromTheTextAndGoesAwayByItself)
{
    auto* window = new DisplayWindow ("Preset Saved"); // 12 characters: 12 * 15 + 80 = 260
    EXPECT_EQ (window->getWidth(), 260);
    EXPECT_EQ (window->getHeight(), 60);
    EXPECT_FALSE (window->getWantsKeyboardFocus());

    bool interceptsClicks = true, childrenIntercept = true;
    window->getInterceptsMouseClicks (interceptsClicks, childrenIntercept);
    EXPECT_FALSE (interceptsClicks);
    EXPECT_FALSE (childrenIntercept);
    EXPECT_EQ (DisplayWindow::getNumLiveWindows(), 1);

    // Headless it leaves at its first tick; with a display after its two-second fade.
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return DisplayWindow::getNumLiveWindows() == 0; }, 6000));
}

TEST (DisplayWindow, PaintsHeadlessIntoAnImage)
{
    juce::Component::SafePointer<DisplayWindow> window (new DisplayWindow ("Hello"));
    juce::Image image (juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    {
        juce::Graphics g (image);
        window->paintEntireComponent (g, true);
    }
    EXPECT_GT (image.getPixelAt (0, 0).getAlpha(), 0);
    delete window.getComponent();
}

TEST (DisplayWindow, NotificationFromAnotherThreadNeverBlocksIt)
{
    // The message thread is not running its loop while the worker calls: a notification that
    // locked the message thread would hang here.
    std::thread worker ([] { showNotification ("Mapped Key: A"); });
    worker.join();

    EXPECT_TRUE (testhelpers::pumpUntil ([] { return DisplayWindow::getNumLiveWindows() == 1; }, 3000));
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return DisplayWindow::getNumLiveWindows() == 0; }, 6000));
}

TEST (DisplayWindow, NotificationOnTheMessageThreadShowsAtOnce)
{
    showNotification ("Not Logged In!");
    EXPECT_EQ (DisplayWindow::getNumLiveWindows(), 1);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return DisplayWindow::getNumLiveWindows() == 0; }, 6000));
}

TEST (DisplayWindow, FloodOfNotificationsFromThreadsDropsRatherThanBlocks)
{
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([] { for (int i = 0; i < 50; ++i) showNotification ("x"); });

    for (auto& t : threads)
        t.join();

    // At most the queue's capacity arrives; the rest was dropped without blocking anyone.
    testhelpers::pumpMessages (50);
    EXPECT_LE (DisplayWindow::getNumLiveWindows(), 16);
    EXPECT_TRUE (testhelpers::pumpUntil ([] { return DisplayWindow::getNumLiveWindows() == 0; }, 8000));
}

//==============================================================================
TEST (SettingsWindow, FramesScaledContent)
{
    auto* content = new juce::Component();
    content->setSize (400, 500);

    juce::Component parent;
    parent.setSize (1000, 1000);

    juce::Component::SafePointer<SettingsWindow> window (new SettingsWindow ("Audio", content, 1.25f));
    parent.addAndMakeVisible (*window);

    // 400 * 1.25 + 8 by 500 * 1.25 + 24 + 8.
    EXPECT_EQ (window->getWidth(), 508);
    EXPECT_EQ (window->getHeight(), 657);
    EXPECT_EQ (content->getBoundsInParent(), juce::Rectangle<int> (4, 28, 500, 625));
    EXPECT_EQ (window->getName(), juce::String ("Settings Window"));

    juce::Image image (juce::Image::ARGB, window->getWidth(), window->getHeight(), true);
    {
        juce::Graphics g (image);
        window->paintEntireComponent (g, true);
    }

    // Hiding the content closes the window (later, not inside the content's own call).
    content->setVisible (false);
    EXPECT_NE (window.getComponent(), nullptr);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return window.getComponent() == nullptr; }, 2000));
}

TEST (SettingsWindow, RemoveAllFromDesktopFreesTheWindowsThatWentThere)
{
    auto* content = new juce::Component();
    content->setSize (100, 100);
    juce::Component::SafePointer<SettingsWindow> window (new SettingsWindow ("Test", content, 1.0f));

    SettingsWindow::moveToDesktop (window);

    if (DisplayWindow::canShowOnDesktop())
        EXPECT_EQ (SettingsWindow::getNumOnDesktop(), 1);
    else
        EXPECT_EQ (SettingsWindow::getNumOnDesktop(), 0); // headless: stays where it is

    SettingsWindow::removeAllFromDesktop();
    EXPECT_EQ (SettingsWindow::getNumOnDesktop(), 0);

    // Off the desktop a window could never be reached again: it is freed, not left allocated.
    if (DisplayWindow::canShowOnDesktop())
    {
        EXPECT_EQ (window.getComponent(), nullptr);
    }
    else
    {
        ASSERT_NE (window.getComponent(), nullptr);
        EXPECT_FALSE (window->isOnDesktop());
        delete window.getComponent();
    }
}
