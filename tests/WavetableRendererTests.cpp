// The background wavetable renderer: a ready sine before anything is rendered, jobs first in first
// out without repeats, and the grids it stores.

#include <gtest/gtest.h>
#include <cmath>

#include "TestHelpers.h"
#include "ui/WavetableManager.h"

namespace
{
    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    };
}

TEST (WavetableRenderer, BeforeAnythingIsRenderedReadersGetAReadySine)
{
    auto manager = WavetableManager::getInstance();
    auto grid = manager->getGrid ("ALG_4");
    ASSERT_NE (grid, nullptr);

    if (! manager->isRendered (4))
    {
        EXPECT_EQ (grid.get(), manager->getDefaultGrid().get());
        EXPECT_TRUE (grid->isReady());
        EXPECT_EQ (grid->numColumns, 1);
        EXPECT_EQ (grid->numLevels, 11);
        EXPECT_NEAR (grid->getRow (0, 10)[512], 1.0f, 1.0e-6f);
        EXPECT_NEAR (grid->getRow (0, 0)[1024], 0.0f, 1.0e-5f);
    }

    // The wave generators' lookup still tells "not rendered" apart, for their own fallbacks.
    EXPECT_FALSE (manager->getTable ("ALG_77")->isReady());
    EXPECT_EQ (manager->getGrid ("nothing").get(), manager->getDefaultGrid().get());
}

TEST (WavetableRenderer, JobsAreQueuedOnceAndRenderedInTheOrderRequested)
{
    auto manager = WavetableManager::getInstance();
    ChangeCounter counter;
    manager->addChangeListener (&counter);

    // While the thread renders the first job the others wait their turn, each name once.
    for (int n : { 3, 2, 0, 2, 5 })
        manager->requestWaveform (n);

    juce::StringArray waiting;

    for (const auto& name : manager->getQueuedJobNames())
        if (name != "ALG_3")
            waiting.add (name);

    EXPECT_EQ (waiting, juce::StringArray ({ "ALG_2", "ALG_0", "ALG_5" }));

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return manager->isRendered (2) && manager->isRendered (0) && manager->isRendered (5); }, 60000));
    EXPECT_GE (counter.changes, 1);

    // Rendered names are not queued again.
    manager->requestWaveform (2);
    EXPECT_FALSE (manager->getQueuedJobNames().contains ("ALG_2"));

    // A stored grid is what both lookups give, ready, 65 tables by 11 levels.
    auto grid = manager->getGrid ("ALG_2");
    EXPECT_EQ (grid.get(), manager->getTable (2).get());
    EXPECT_EQ (grid.get(), manager->getTable ("ALG_2").get());
    EXPECT_EQ (grid->numColumns, 65);
    EXPECT_TRUE (grid->isReady());

    manager->removeChangeListener (&counter);
}

TEST (WavetableRenderer, ShapesOutsideTheSetRenderSilence)
{
    auto silent = WavetableManager::renderGrid (9);
    ASSERT_NE (silent, nullptr);
    EXPECT_TRUE (silent->isReady());
    EXPECT_EQ (silent->numColumns, 65);

    for (auto v : silent->samples)
        ASSERT_EQ (v, 0.0f);

    auto manager = WavetableManager::getInstance();
    manager->addJob ({ "ALG_-1", -1 });
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return manager->isRendered ("ALG_-1"); }, 60000));
    EXPECT_TRUE (manager->getGrid ("ALG_-1")->isReady());
    EXPECT_EQ (manager->getGrid ("ALG_-1")->getRow (32, 0)[100], 0.0f);
}

TEST (WavetableRenderer, TablesAreTheShapeBentBySkew)
{
    // Table 32 is the shape itself, table 0 skew -1, table 64 skew +1.
    auto triangle = WavetableManager::renderGrid (WavetableManager::triangle);
    ASSERT_NE (triangle, nullptr);

    const float* plain = triangle->getRow (32, 0);
    EXPECT_NEAR (plain[0], 0.0f, 0.01f);
    EXPECT_NEAR (plain[512], 1.0f, 0.01f);
    EXPECT_NEAR (plain[1536], -1.0f, 0.01f);

    // Bent by -1 the phase a becomes a - cos a; the grid drops the mean the bending brings, so
    // differences between samples are what survives of the shape.
    const float* bent = triangle->getRow (0, 0);
    const auto naive = [] (double a) { return WavetableManager::naiveShape (WavetableManager::triangle, a - std::cos (a)); };
    const double step = juce::MathConstants<double>::twoPi / 2048.0;

    for (int s : { 300, 512, 1100, 1800 })
        EXPECT_NEAR (bent[s] - bent[0], naive (s * step) - naive (0.0), 0.02) << s;
}
