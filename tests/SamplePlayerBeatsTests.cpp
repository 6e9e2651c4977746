#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "DrumLoopRig.h"
#include "engine/GrooveLatheProc.h"

// The engine's replayed drums reach the output through the players' clips on the "Beats" path.
TEST (SamplePlayerBeats, DrumLoopIsReplayedThroughLoadedClips)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    DrumLoopRig rig;
    auto& p = rig.processor;

    // Only the Beats path is heard.
    p.getParam (GrooveLatheProc::crossfadeParam)->setNormalisedValue (1.0f, false);

    const auto clipFile = DrumLoop::kitFolder().getChildFile ("Kick-4.wav");
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (p.getPlayer (i)->loadFileNow (clipFile)) << i;

    ASSERT_TRUE (rig.waitForFrameGrid());

    juce::Array<float> blockPeaks;
    int triggers = 0;
    rig.play (4, [&] (const juce::AudioBuffer<float>& out) { blockPeaks.add (out.getMagnitude (0, out.getNumSamples())); });

    for (int i = 0; i < 6; ++i)
        for (auto r : p.getPlayer (i)->getRequests())
            triggers += r.kind == SamplePlayer::Request::triggerRequest ? 1 : 0;

    ASSERT_GT (triggers, 0);

    // In the last two bars every half bar holds replayed hits: the Thru path is faded out, so
    // whatever sounds comes from the players' clips.
    const int blocksPerHalfBar = rig.bar.getNumSamples() / DrumLoopRig::blockSize / 2;
    for (int half = 4; half < 8; ++half)
    {
        float peak = 0.0f;
        for (int k = 0; k < blocksPerHalfBar; ++k)
            peak = juce::jmax (peak, blockPeaks[half * blocksPerHalfBar + k]);

        EXPECT_GT (peak, 0.05f) << "half bar " << half;
    }
}
