/*
 * Checks the rules for cue slots, where -1 means unset: a hit either fills an empty slot or
 * reports a filled one through onCueHit.
 */
#include <gtest/gtest.h>

#include "engine/CueControl.h"

TEST (CueControl, HittingAnUnsetCueNeedsAFirmPressInsideTheClip)
{
    struct Case { float position, velocity; bool sets; };
    // Both clip ends are refused even at full velocity; at 0.4, velocity 0.6 sets the cue but 0.4
    // does not.
    const Case cases[] = { { 0.4f, 0.6f, true }, { 0.4f, 0.4f, false }, { 0.0f, 1.0f, false }, { 1.0f, 1.0f, false } };

    for (auto c : cases)
    {
        CueControl cues;
        EXPECT_EQ (cues.hitCue (3, c.position, c.velocity), c.sets) << c.position << " " << c.velocity;
        EXPECT_FLOAT_EQ (cues.getCue (3), c.sets ? c.position : -1.0f);
    }
}

TEST (CueControl, HittingASetCueCallsBackAndReturnsFalse)
{
    CueControl cues;
    cues.setCue (2, 0.5f);
    int called = -1;
    cues.onCueHit = [&] (int index) { called = index; };

    // Position 0.9 differs from the stored 0.5, so a hit that moved the cue would show below.
    EXPECT_FALSE (cues.hitCue (2, 0.9f, 1.0f));
    EXPECT_EQ (called, 2);
    EXPECT_FLOAT_EQ (cues.getCue (2), 0.5f);
}

TEST (CueControl, DefaultsClearingAndRangeChecks)
{
    CueControl cues;
    cues.setDefaultCues();
    const float expected[] = { 0.0f, 0.25f, 0.5f, 0.75f, -1.0f, -1.0f, -1.0f, -1.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (cues.getCue (i), expected[i]) << i;

    cues.clearCue (1);
    EXPECT_FLOAT_EQ (cues.getCue (1), -1.0f);

    cues.setCue (8, 0.5f);
    cues.setCue (-1, 0.5f);
    // An out-of-range index reads as 0, not the unset -1.
    EXPECT_FLOAT_EQ (cues.getCue (8), 0.0f);
    EXPECT_FALSE (cues.hitCue (9, 0.5f, 1.0f));
}
