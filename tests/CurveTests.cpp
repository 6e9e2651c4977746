// The breakpoint curve and the curve modulator, with the META and MIDI modulators of the same
// family: curve segments and bends, one-shot and looping playback, and their saved state.

#include <gtest/gtest.h>
#include <thread>

#include "ParamTestProcessor.h"
#include "TestHelpers.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "SharedDataHolder.h"
#include "modulation/Curve.h"
#include "modulation/CurveMod.h"
#include "modulation/MetaMod.h"

namespace
{
    using State = AutoMod::ModState;

    using testhelpers::setSharedTiming;

    // One breakpoint in short form. The type and bend belong to the segment that starts at the
    // point, so those of the last point shape nothing between the points.
    struct PointSpec { float x, y; int type; float bend; };

    // Replaces the whole shape of a curve. The points are created with new and never deleted here,
    // so the array has to take ownership of them. Fields that PointSpec lacks, such as active and
    // curve_x, keep what the CurvePoint constructor gave them.
    void setPoints (Curve& curve, std::initializer_list<PointSpec> specs)
    {
        curve.points.clear();
        for (const auto& s : specs)
        {
            auto* p = new CurvePoint();
            p->x = s.x;
            p->y = s.y;
            p->curveType = s.type;
            p->curve_y = s.bend;
            curve.points.add (p);
        }
        // Has to come after the last add: it sorts the points by x, redraws the display path and
        // tells the listeners. Without it the points stay in the order they were added.
        curve.rebuild();
    }

    // Counts change messages. JUCE delivers them later on the message thread and may merge several
    // into one, so the tests pump the message loop and ask for a count above 0, not for an exact
    // number.
    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };
}

//==============================================================================
TEST (Curve, NewCurveIsTheIdentityAndHoldsItsEnds)
{
    // A fresh curve has type 1, the bent shape, yet is a straight line. The bend b gives 2·b·t·(1
    // − t) + t², and with b = 0.5 this reduces to t.
    Curve curve;
    ASSERT_EQ (curve.getNumPoints(), 2);
    EXPECT_EQ (curve.points[0]->curveType, 1);
    EXPECT_EQ (curve.points[0]->curve_y, 0.5f);

    const std::pair<float, float> cases[] = {
        { 0.0f, 0.0f }, { 0.25f, 0.25f }, { 0.5f, 0.5f }, { 0.9f, 0.9f }, { 1.0f, 1.0f },
        { -0.5f, 0.0f }, { 1.5f, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (curve.getValue (c.first), c.second, 1.0e-6f) << c.first;

    // The reads above left out the second argument and so did not move playPosition. Passing true
    // records the position that was read, here 0.3.
    EXPECT_EQ (curve.playPosition, 0.0f);
    curve.getValue (0.3f, true);
    EXPECT_EQ (curve.playPosition, 0.3f);
}

// Each case builds a curve and reads one position. A value is start + (end − start) × shape(t),
// where t is the position within the segment. For x = 0.4 on a segment from 0 to 0.5 that rises
// from 0 to 0.2, t is 0.8 and the value 0.16.
TEST (Curve, SegmentsAndBends)
{
    struct Case { std::vector<PointSpec> points; float x, expected; };
    // A falling segment uses the same shape. From (0.5, 1) to (1, 0) with bend 0, x = 0.75 gives t
    // = 0.5 and t² = 0.25, so the value has dropped by a quarter to 0.75. The type 7 row reads
    // 1.0, which lies outside the 0.2 to 0.8 of its two points.
    const std::vector<Case> cases = {
        { { { 0, 0.2f, 1, 0.0f }, { 1, 0.8f, 1, 0.5f } }, 0.5f, 0.35f },       // 0.2 + 0.6 t²
        { { { 0, 0.2f, 1, 1.0f }, { 1, 0.8f, 1, 0.5f } }, 0.5f, 0.65f },       // 0.2 + 0.6 (2t − t²)
        { { { 0, 0.2f, 1, 0.25f }, { 1, 0.8f, 1, 0.5f } }, 0.5f, 0.425f },     // (2·0.25·0.25 + 0.25) × 0.6
        { { { 0, 0.2f, 0, 0.0f }, { 1, 0.8f, 1, 0.5f } }, 0.5f, 0.5f },        // straight ignores the bend
        { { { 0, 0.2f, 7, 0.5f }, { 1, 0.8f, 1, 0.5f } }, 0.5f, 1.0f },        // unknown shape
        { { { 0, 0, 0, 0.5f }, { 0.5f, 1, 1, 0.5f }, { 1, 0, 0, 0.5f } }, 0.25f, 0.5f },
        { { { 0, 0, 0, 0.5f }, { 0.5f, 1, 1, 0.5f }, { 1, 0, 0, 0.5f } }, 0.75f, 0.5f },
        { { { 0, 0, 0, 0.5f }, { 0.5f, 1, 1, 0.0f }, { 1, 0, 0, 0.5f } }, 0.75f, 0.75f },   // 1 − 1 × 0.25
        // Two points at one x: the later one starts the next segment.
        { { { 0, 0, 0, 0.5f }, { 0.5f, 0.2f, 0, 0.5f }, { 0.5f, 0.8f, 0, 0.5f }, { 1, 1, 0, 0.5f } }, 0.5f, 0.8f },
        { { { 0, 0, 0, 0.5f }, { 0.5f, 0.2f, 0, 0.5f }, { 0.5f, 0.8f, 0, 0.5f }, { 1, 1, 0, 0.5f } }, 0.75f, 0.9f },
        { { { 0, 0, 0, 0.5f }, { 0.5f, 0.2f, 0, 0.5f }, { 0.5f, 0.8f, 0, 0.5f }, { 1, 1, 0, 0.5f } }, 0.4f, 0.16f },
        // Points inside 0..1: the ends hold.
        { { { 0.2f, 0.3f, 0, 0.5f }, { 0.6f, 0.7f, 0, 0.5f } }, 0.1f, 0.3f },
        { { { 0.2f, 0.3f, 0, 0.5f }, { 0.6f, 0.7f, 0, 0.5f } }, 0.9f, 0.7f },
        { { { 0.2f, 0.3f, 0, 0.5f }, { 0.6f, 0.7f, 0, 0.5f } }, 0.3f, 0.4f },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Built by hand because setPoints takes an initializer list, and a vector cannot be turned
        // into one.
        Curve curve;
        curve.points.clear();
        for (const auto& s : cases[i].points)
        {
            auto* p = new CurvePoint();
            p->x = s.x; p->y = s.y; p->curveType = s.type; p->curve_y = s.bend;
            curve.points.add (p);
        }
        curve.rebuild();
        EXPECT_NEAR (curve.getValue (cases[i].x), cases[i].expected, 1.0e-6f) << "case " << i;
    }
}

TEST (Curve, RebuildSortsAndDrawsFiveHundredPoints)
{
    Curve curve;
    ChangeCounter counter;
    curve.addChangeListener (&counter);

    curve.points.clear();
    // Added out of order on purpose, so that the checks on points[0] to points[2] depend on the
    // sort in rebuild.
    for (float x : { 1.0f, 0.0f, 0.5f })
    {
        auto* p = new CurvePoint();
        p->x = x;
        p->y = x;
        p->curveType = 0;
        curve.points.add (p);
    }
    curve.rebuild (0.0f, 1.0f);

    EXPECT_EQ (curve.points[0]->x, 0.0f);
    EXPECT_EQ (curve.points[1]->x, 0.5f);
    EXPECT_EQ (curve.points[2]->x, 1.0f);

    // (x, 1 − value) from 0 to 499/500.
    const auto bounds = curve.getDisplayPath().getBounds();
    EXPECT_NEAR (bounds.getX(), 0.0f, 1.0e-6f);
    EXPECT_NEAR (bounds.getRight(), 0.998f, 1.0e-5f);
    // The path has y pointing down, so a value v is drawn at 1 − v. The last point drawn is x =
    // 0.998 on the identity, which gives the top edge 1 − 0.998 = 0.002, while x = 0 gives the
    // bottom edge 1.
    EXPECT_NEAR (bounds.getY(), 0.002f, 1.0e-5f);
    EXPECT_NEAR (bounds.getBottom(), 1.0f, 1.0e-6f);

    // The message sent by rebuild arrives only once the message loop runs, so the count cannot be
    // checked directly after the call.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return counter.count > 0; }, 2000));

    // Without points there is nothing to draw and every position reads 0.
    curve.points.clear();
    curve.rebuild();
    EXPECT_TRUE (curve.getDisplayPath().isEmpty());
    EXPECT_EQ (curve.getValue (0.5f), 0.0f);
    // The counter is declared after the curve and is destroyed first. Without this the curve would
    // still hold a pointer to a dead listener.
    curve.removeChangeListener (&counter);
}

TEST (Curve, SavingAndLoading)
{
    Curve source;
    setPoints (source, { { 0, 0.1f, 0, 0.5f }, { 0.3f, 0.9f, 1, 0.2f }, { 1, 0.4f, 1, 0.5f } });
    // setPoints does not reach these fields. They are set by hand so that the round trip covers
    // them as well.
    source.points[1]->active = true;
    source.points[1]->curve_x = 0.7f;
    source.windowLength = 2.0f;

    juce::ValueTree tree ("curve");
    // A leftover child from elsewhere. Three children after saving, not four, prove that saveState
    // empties the tree before it writes.
    tree.appendChild (juce::ValueTree ("stale"), nullptr);
    source.saveState (tree);
    EXPECT_EQ ((int) tree.getProperty ("numPts"), 3);
    EXPECT_EQ (tree.getNumChildren(), 3);
    EXPECT_TRUE (tree.getChildWithName ("pt2").isValid());

    // Runs once on the tree in memory, where the properties keep their types, and once after a
    // trip through XML, where they come back as text. The loader has to read both to the same
    // result.
    for (const auto& stored : { tree, juce::ValueTree::fromXml (tree.toXmlString()) })
    {
        Curve loaded;
        // Loads from a copy because loadState can add missing children to the tree it is given,
        // and the original tree is used again below.
        loaded.loadState (stored.createCopy());
        ASSERT_EQ (loaded.getNumPoints(), 3);
        EXPECT_EQ (loaded.windowLength, 2.0f);
        EXPECT_TRUE (loaded.points[1]->active);
        EXPECT_FLOAT_EQ (loaded.points[1]->curve_x, 0.7f);
        EXPECT_FLOAT_EQ (loaded.points[1]->curve_y, 0.2f);
        EXPECT_EQ (loaded.points[0]->curveType, 0);

        // Covers the start, the straight first segment, the point at 0.3 itself and two places in
        // the bent segment. Comparing with the source avoids working out the shape a second time.
        for (float x : { 0.0f, 0.15f, 0.3f, 0.6f, 0.95f })
            EXPECT_FLOAT_EQ (loaded.getValue (x), source.getValue (x)) << x;
    }

    // Saving a shorter curve into the same tree leaves no stale points.
    Curve two;
    two.saveState (tree);
    EXPECT_EQ (tree.getNumChildren(), 2);
    EXPECT_FALSE (tree.getChildWithName ("pt2").isValid());
}

TEST (Curve, LoadingOddAndDamagedStates)
{
    {
        // Three points into a two-point curve: the new one starts at (0.5, 0.5) and a missing
        // child is created from the current values.
        Curve curve;
        juce::ValueTree tree ("curve");
        // The tree promises three points but has no point children. The default points at 0 and 1
        // stay, and the sort puts the new one between them.
        tree.setProperty ("numPts", 3, nullptr);
        curve.loadState (tree);
        ASSERT_EQ (curve.getNumPoints(), 3);
        EXPECT_EQ (curve.points[1]->x, 0.5f);
        EXPECT_EQ (curve.points[1]->y, 0.5f);
        EXPECT_EQ (curve.points[2]->x, 1.0f);
        EXPECT_TRUE (tree.getChildWithName ("pt2").isValid());
        // The pt1 child holds 0 although points[1] ends up at 0.5. The children are paired with
        // the points before the sort, so a child's number need not match the final place of its
        // point.
        EXPECT_EQ ((float) tree.getChildWithName ("pt1").getProperty ("x"), 0.0f) << "created with the value it had";
    }

    struct Case { juce::var numPts; int expectedPoints; };
    // Numbers, also as text, are limited to 0..maxPoints: -5 gives 0 and 100000 gives maxPoints.
    // What cannot be read as a count leaves the two points of a new curve.
    const Case cases[] = {
        { juce::var (0), 0 },
        { juce::var (1), 1 },
        { juce::var (-5), 0 },
        { juce::var ("many"), 2 },                   // unreadable: the current count
        { juce::var ("4"), 4 },
        { juce::var (100000), Curve::maxPoints },    // never builds without end
        { juce::var (1.0e12), 2 },                   // beyond any count: unreadable
        { juce::var(), 2 },
    };

    for (const auto& c : cases)
    {
        Curve curve;
        juce::ValueTree tree ("curve");
        // A void value stands for the key being absent, so the property is not written at all.
        if (! c.numPts.isVoid())
            tree.setProperty ("numPts", c.numPts, nullptr);
        curve.loadState (tree);
        EXPECT_EQ (curve.getNumPoints(), c.expectedPoints) << c.numPts.toString();

        // Whatever the count, reading has to stay in range, also with no points or just one. NaN
        // would fail too, since both comparisons are false for it.
        const float v = curve.getValue (0.5f);
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f);
    }

    // Wrong-typed point keys keep the values the points had.
    Curve curve;
    juce::ValueTree tree ("curve");
    tree.setProperty ("windowLength", "wide", nullptr);
    auto pt1 = tree.getOrCreateChildWithName ("pt1", nullptr);
    // Text and an array cannot be used as numbers here, so x and curveType keep their values. The
    // y of 7.0 is a readable number and is limited to 1 instead of being refused.
    pt1.setProperty ("x", "right", nullptr);
    pt1.setProperty ("y", 7.0, nullptr);
    pt1.setProperty ("curveType", juce::var (juce::Array<juce::var> { 1 }), nullptr);
    curve.loadState (tree);
    ASSERT_EQ (curve.getNumPoints(), 2);
    EXPECT_EQ (curve.windowLength, 1.0f);
    EXPECT_EQ (curve.points[1]->x, 1.0f);
    EXPECT_EQ (curve.points[1]->y, 1.0f) << "limited to 0..1";
    EXPECT_EQ (curve.points[1]->curveType, 1);
    // An invalid tree changes nothing, so a session without a stored curve keeps the present one.
    curve.loadState (juce::ValueTree());
    EXPECT_EQ (curve.getNumPoints(), 2);
}

//==============================================================================
TEST (CurveModulator, IdentityAndParameters)
{
    CurveMod::Ptr mod (new CurveMod());
    EXPECT_EQ (mod->getType(), AutoMod::CURVE);
    // The modulator has a state from the start, so callers can read the current one before any
    // block has been processed.
    ASSERT_NE (mod->getCurrentState(), nullptr);
    EXPECT_EQ (mod->triggerLevel, 0.5f);
    EXPECT_EQ (mod->getLengthParam()->getCurrentValue(), 1.0f);
    EXPECT_EQ (mod->getLengthParam()->getNodeName().toString(), "Length");
    EXPECT_EQ (mod->getLoopModeParam()->getNodeName().toString(), "LoopMode");
    EXPECT_EQ (mod->getLoopModeParam()->getValueObject()->getColour().getARGB(), 0xff9acd32u);
    EXPECT_FALSE (mod->getLoopModeParam()->getValueObject()->icon.isEmpty());
    EXPECT_TRUE (mod->isLooping());

    // The factory hands back a pointer to the base class, so the cast is what proves that the
    // concrete class is right.
    auto created = AutoMod::createOfType (AutoMod::CURVE);
    EXPECT_NE (dynamic_cast<CurveMod*> (created.get()), nullptr);
}

TEST (CurveModulator, DurationAndPhase)
{
    // The modulator is never handed the timing: it reads tempo, sample rate and play head from
    // shared data. Tests that depend on timing therefore set it first and do not rely on what an
    // earlier test left.
    auto sd = setSharedTiming (48000.0f);
    CurveMod::Ptr mod (new CurveMod());
    State::Ptr state (new State());

    struct DurationCase { float length; double bpm; int numerator; float expectedMs; };
    // Length counts measures: length × numerator × 60000 / bpm. Two measures of 3 beats at 90 bpm
    // are 6 × 666.67 = 4000 ms. A tempo of 0 gives the same 2000 ms as 120 bpm, so no division by
    // zero reaches the result.
    const DurationCase durations[] = {
        { 1.0f, 120.0, 4, 2000.0f }, { 0.5f, 120.0, 4, 1000.0f }, { 2.0f, 90.0, 3, 4000.0f }, { 1.0f, 0.0, 4, 2000.0f },
    };

    for (const auto& c : durations)
    {
        setSharedTiming (48000.0f, c.bpm, c.numerator);
        mod->getLengthParam()->setValueInUnits (c.length);
        EXPECT_NEAR (mod->getDurationMs(), c.expectedMs, 0.01f) << c.length << " " << c.bpm;
    }

    // The loop above ends with a tempo of 0 and a length of 1, so both are set again for the phase
    // checks.
    setSharedTiming (48000.0f);
    mod->getLengthParam()->setValueInUnits (0.5f);

    // Looping: 4 × 48000 × 60 / 120 × 0.5 = 48000 samples per pass.
    for (const auto& c : { std::pair<juce::int64, float> { 0, 0.0f }, { 12000, 0.25f }, { 47999, 47999.0f / 48000.0f }, { 48000, 0.0f }, { 60000, 0.25f } })
    {
        state->sampleCounter = c.first;
        EXPECT_NEAR (mod->phaseOf (*state), c.second, 1.0e-6f) << c.first;
    }

    // One-shot: milliseconds over the duration (1000 ms), limited to 0..1.
    mod->getLoopModeParam()->setValueInUnits (0.0f);
    for (const auto& c : { std::pair<float, float> { 0.0f, 0.0f }, { 250.0f, 0.25f }, { 1500.0f, 1.0f } })
    {
        state->position = c.first;
        EXPECT_NEAR (mod->phaseOf (*state), c.second, 1.0e-6f) << c.first;
    }

    // Synced: quarter notes over four, modulo the length.
    mod->getSyncParam()->setValueInUnits (1.0f);
    mod->getLengthParam()->setValueInUnits (1.0f);
    for (const auto& c : { std::pair<double, float> { 2.0, 0.5f }, { 5.0, 0.25f }, { -1.0, 0.75f } })
    {
        sd->playHead.changePosition ([&c] (juce::AudioPlayHead::PositionInfo& p) { p.setPpqPosition (c.first); });
        EXPECT_NEAR (mod->phaseOf (*state), c.second, 1.0e-6f) << c.first;
    }
}

TEST (CurveModulator, RangeMapsIntoBipolar)
{
    CurveMod::Ptr mod (new CurveMod());
    struct Case { float range, curveValue, expected; };
    // With the range switch at 0 the curve value passes unchanged. At 1 it becomes 2c − 1, so 0.25
    // turns into -0.5 and the full 0..1 covers -1..1.
    const Case cases[] = { { 0, 0.25f, 0.25f }, { 1, 0.25f, -0.5f }, { 1, 1.0f, 1.0f }, { 1, 0.0f, -1.0f }, { 0, 1.0f, 1.0f } };

    for (const auto& c : cases)
    {
        mod->getRangeParam()->setValueInUnits (c.range);
        EXPECT_FLOAT_EQ (mod->mapValue (c.curveValue), c.expected) << c.range << " " << c.curveValue;
    }
}

TEST (CurveModulator, OneShotRunsOnceAndHoldsItsEnd)
{
    // 1 measure at 120 bpm in 4/4 is 2000 ms; at 1000 Hz one sample is one millisecond.
    setSharedTiming (1000.0f);
    CurveMod::Ptr mod (new CurveMod());
    mod->getLoopModeParam()->setValueInUnits (0.0f);
    mod->getRangeParam()->setValueInUnits (0.0f);
    // Ending at 0.8 and not at 1 makes it visible that the value of the last point is held, not
    // the phase.
    setPoints (mod->getCurve(), { { 0, 0.0f, 0, 0.5f }, { 1, 0.8f, 0, 0.5f } });

    State::Ptr state (new State());
    state->numSamples = 500;

    // Idle below the trigger level: nothing is written.
    state->inputLevel = 0.5f;
    mod->process (*state);
    EXPECT_TRUE (state->output.isEmpty());
    EXPECT_EQ (state->stage, CurveMod::idle);

    state->inputLevel = 0.9f;
    struct Block { float first, last; int stage; };
    // Each block is 500 ms, a quarter of the pass. Block 1 starts at 500 / 2000 × 0.8 = 0.2. The
    // fourth block plays up to the last sample and is still running: the end is noticed in the
    // fifth, which starts at 2000 ms.
    const Block blocks[] = {
        { 0.0f,   499.0f / 2000.0f * 0.8f,  CurveMod::running },
        { 0.2f,   999.0f / 2000.0f * 0.8f,  CurveMod::running },
        { 0.4f,   1499.0f / 2000.0f * 0.8f, CurveMod::running },
        { 0.6f,   1999.0f / 2000.0f * 0.8f, CurveMod::running },
        { 0.8f,   0.8f,                     CurveMod::finished },
        { 0.8f,   0.8f,                     CurveMod::finished },
    };

    for (size_t b = 0; b < std::size (blocks); ++b)
    {
        mod->process (*state);
        EXPECT_NEAR (state->output[0], blocks[b].first, 1.0e-4f) << "block " << b;
        EXPECT_NEAR (state->output[499], blocks[b].last, 1.0e-4f) << "block " << b;
        EXPECT_EQ (state->stage, blocks[b].stage) << "block " << b;
    }

    // Two more blocks have played since the end, but the position stays at the duration and does
    // not grow further.
    EXPECT_NEAR (state->position, 2000.0f, 0.01f);
    EXPECT_FALSE (state->active);

    // Falling to the trigger level re-arms it (the block still holds the end) ...
    state->inputLevel = 0.5f;
    mod->process (*state);
    EXPECT_EQ (state->stage, CurveMod::idle);
    EXPECT_NEAR (state->output[0], 0.8f, 1.0e-6f);

    // ... and the next rise starts over.
    state->inputLevel = 0.6f;
    // The level has risen above 0.5 again, so the position goes back to 0. Sample 100 then reads
    // 100 / 2000 × 0.8 = 0.04.
    mod->process (*state);
    EXPECT_EQ (state->stage, CurveMod::running);
    EXPECT_NEAR (state->output[0], 0.0f, 1.0e-6f);
    EXPECT_NEAR (state->output[100], 0.04f, 1.0e-4f);
}

TEST (CurveModulator, LoopingRepeatsEveryPass)
{
    setSharedTiming (48000.0f);
    CurveMod::Ptr mod (new CurveMod());
    mod->getLengthParam()->setValueInUnits (0.5f);
    mod->getRangeParam()->setValueInUnits (1.0f);    // 2c − 1

    State::Ptr state (new State());
    state->numSamples = 6000;

    // The identity curve over 48000 samples: block b starts at phase b/8.
    for (int b = 0; b < 17; ++b)
    {
        mod->process (*state);
        const float phase = (float) (b % 8) / 8.0f;
        EXPECT_NEAR (state->output[0], 2.0f * phase - 1.0f, 1.0e-5f) << "block " << b;
        // While looping, the position holds the phase at the end of the block, unlike the
        // milliseconds of a one-shot. After block 7 it is back at 0.
        EXPECT_NEAR (state->position, (float) ((b + 1) % 8) / 8.0f, 1.0e-6f) << "block " << b;
    }

    // The counter itself does not wrap. It has reached 102000 after two passes, and only the phase
    // derived from it starts over.
    EXPECT_EQ (state->sampleCounter, 17 * 6000);

    // trigger while looping only adopts the state.
    State::Ptr other (new State());
    mod->trigger (other.get(), true);
    EXPECT_EQ (mod->getCurrentState(), other);
    EXPECT_EQ (other->stage, CurveMod::idle);
    EXPECT_FALSE (other->active);

    // One-shot, a trigger restarts the curve.
    mod->getLoopModeParam()->setValueInUnits (0.0f);
    // A position other than 0 makes the reset visible. No state is passed to retrigger: it acts on
    // the one that trigger adopted above.
    other->position = 300.0f;
    mod->retrigger (false);
    EXPECT_EQ (other->stage, CurveMod::running);
    EXPECT_TRUE (other->active);
    EXPECT_EQ (other->position, 0.0f);
}

TEST (CurveModulator, TheAudioThreadNeverWaitsForTheCurve)
{
    setSharedTiming (48000.0f);
    CurveMod::Ptr mod (new CurveMod());
    mod->getRangeParam()->setValueInUnits (0.0f);
    // Both points share one height, so the output does not depend on the phase. Any sample reads
    // either the old 0.3 or the new 0.9, which tells which shape was played.
    setPoints (mod->getCurve(), { { 0, 0.3f, 0, 0.5f }, { 1, 0.3f, 0, 0.5f } });

    State::Ptr state (new State());
    state->numSamples = 32;
    // One block with the lock free lets the modulator play the known shape before the lock is
    // taken.
    mod->process (*state);
    ASSERT_FLOAT_EQ (state->output[31], 0.3f);

    juce::WaitableEvent held, release;
    // The editor takes the lock, changes both points and signals held only then, so the block
    // below is sure to run while the lock is taken. The wait for release has a time limit: if
    // process did block, the editor would let go in the end and the test would fail on its values
    // instead of hanging.
    std::thread editor ([&]
    {
        const juce::ScopedLock sl (mod->getCurve().getLock());
        mod->getCurve().points[0]->y = 0.9f;
        mod->getCurve().points[1]->y = 0.9f;
        held.signal();
        release.wait (2000);
    });

    held.wait();
    mod->process (*state);
    release.signal();
    // Joining ensures that the lock has been released before the last block runs, and that the
    // thread object is not destroyed while still joinable.
    editor.join();

    for (int i = 0; i < 32; ++i)
        EXPECT_FLOAT_EQ (state->output[i], 0.3f) << i;
    // The block played under the lock counts too: 32 + 32 = 64. The modulator keeps its place in
    // time even when it cannot read the new shape.
    EXPECT_EQ (state->sampleCounter, 64);

    // Once the editor lets go the new shape plays.
    mod->process (*state);
    EXPECT_FLOAT_EQ (state->output[0], 0.9f);
}

TEST (CurveModulator, StateRoundTripAndDamagedState)
{
    CurveMod::Ptr source (new CurveMod());
    source->getLengthParam()->setValueInUnits (4.0f);
    source->getLoopModeParam()->setValueInUnits (0.0f);
    source->getSyncParam()->setValueInUnits (1.0f);
    source->getRangeParam()->setValueInUnits (0.0f);
    source->triggerLevel = 0.3f;
    setPoints (source->getCurve(), { { 0, 1.0f, 1, 0.1f }, { 0.4f, 0.2f, 0, 0.5f }, { 1, 0.6f, 1, 0.5f } });

    juce::ValueTree tree ("mod0");
    source->saveState (tree);
    source->saveState (tree);    // twice into one tree: still one curve

    for (const char* key : { "Length", "LoopMode", "Sync", "Range" })
        EXPECT_TRUE (tree.getChildWithName (key).isValid()) << key;

    int curves = 0;
    // Counted one by one, because getChildWithName stops at the first match and would hide a
    // second curve.
    for (const auto& child : tree)
        curves += child.hasType ("curve") ? 1 : 0;
    EXPECT_EQ (curves, 1);

    for (const auto& stored : { tree, juce::ValueTree::fromXml (tree.toXmlString()) })
    {
        CurveMod::Ptr loaded (new CurveMod());
        ParamTestProcessor p;
        // A link made before loading shows that loadState drops the links. If none were there, the
        // empty list would prove nothing.
        loaded->addLink (p.drive);
        loaded->loadState (stored.createCopy());
        EXPECT_TRUE (loaded->links.isEmpty());
        EXPECT_EQ (loaded->getLengthParam()->getCurrentValue(), 4.0f);
        EXPECT_FALSE (loaded->isLooping());
        EXPECT_EQ (loaded->getSyncParam()->getCurrentValue(), 1.0f);
        EXPECT_EQ (loaded->getRangeParam()->getCurrentValue(), 0.0f);
        EXPECT_FLOAT_EQ (loaded->triggerLevel, 0.3f);
        ASSERT_EQ (loaded->getCurve().getNumPoints(), 3);
        for (float x : { 0.1f, 0.4f, 0.7f })
            EXPECT_FLOAT_EQ (loaded->getCurve().getValue (x), source->getCurve().getValue (x)) << x;
    }

    // Missing keys keep the defaults, and a wrong-typed trigger level keeps the current one.
    CurveMod::Ptr blank (new CurveMod());
    // Differs from the default of 0.5, so keeping the current level can be told apart from falling
    // back to the default.
    blank->triggerLevel = 0.7f;
    juce::ValueTree damaged ("mod0");
    damaged.setProperty ("triggerLevel", "high", nullptr);
    damaged.getOrCreateChildWithName ("Length", nullptr).setProperty ("value", "long", nullptr);
    blank->loadState (damaged);
    blank->loadState (juce::ValueTree());
    EXPECT_FLOAT_EQ (blank->triggerLevel, 0.7f);
    EXPECT_EQ (blank->getCurve().getNumPoints(), 2);
    // A length of 0 would make the duration 0, by which the phase is divided. The exact value is
    // left open; it only has to stay at 0.125 or more.
    EXPECT_GE (blank->getLengthParam()->getCurrentValue(), 0.125f);
    EXPECT_TRUE (blank->isLooping());

    State::Ptr state (new State());
    state->numSamples = 16;
    // Processing shows that the damaged state leaves the modulator playable: NaN or infinity from
    // a bad length or curve would appear in the output.
    blank->process (*state);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE (std::isfinite (state->output[i]));
}

TEST (CurveModulator, ChangesOfItsParametersAndCurveReachItsListeners)
{
    CurveMod::Ptr mod (new CurveMod());
    testhelpers::pumpMessages (50);   // listeners are registered on the message thread

    ChangeCounter counter;
    mod->addChangeListener (&counter);
    mod->getCurve().rebuild();
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return counter.count > 0; }, 2000));

    // Back to 0, or the count left by the curve would satisfy the second wait at once.
    counter.count = 0;
    mod->getLengthParam()->setValueInUnits (2.0f);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return counter.count > 0; }, 2000));
    // The counter was declared after the modulator and goes first, so it has to be taken off the
    // list before the test ends.
    mod->removeChangeListener (&counter);
}

//==============================================================================
TEST (MetaAndMidiModulators, MetaValuesAndState)
{
    MetaMod::Ptr meta (new MetaMod());
    const auto range = meta->getMetaParam()->getMaxRange();
    EXPECT_EQ (range.start, -100.0f);
    EXPECT_EQ (range.end, 100.0f);

    // Its output ignores the enable switch: a macro knob always speaks.
    meta->enabled = false;
    // The knob runs in percent and the output is its value over 100, so 12.5 becomes 0.125. Each
    // value gets a new state, and all 8 samples must match: there is no ramp from an earlier
    // value.
    const std::pair<float, float> cases[] = { { -50.0f, -0.5f }, { -100.0f, -1.0f }, { 12.5f, 0.125f } };
    for (const auto& c : cases)
    {
        meta->getMetaParam()->setValueInUnits (c.first);
        State::Ptr state (new State());
        state->numSamples = 8;
        meta->process (*state);
        for (int i = 0; i < 8; ++i)
            ASSERT_FLOAT_EQ (state->output[i], c.second) << c.first;
    }

    meta->getMetaParam()->setValueInUnits (-40.0f);
    juce::ValueTree tree ("metaMod0");
    meta->saveState (tree);

    for (const auto& stored : { tree, juce::ValueTree::fromXml (tree.toXmlString()) })
    {
        MetaMod::Ptr loaded (new MetaMod());
        loaded->loadState (stored.createCopy());
        EXPECT_NEAR (loaded->getMetaParam()->getCurrentValue(), -40.0f, 1.0e-3f);
    }

    // Sessions without the knob keep its default; a damaged value leaves a usable one.
    MetaMod::Ptr old (new MetaMod());
    // 30 is set beforehand, and a tree without the Meta child leaves this current value in place.
    old->getMetaParam()->setValueInUnits (30.0f);
    old->loadState (juce::ValueTree ("metaMod0"));
    EXPECT_NEAR (old->getMetaParam()->getCurrentValue(), 30.0f, 1.0e-3f);

    juce::ValueTree damaged ("metaMod0");
    damaged.getOrCreateChildWithName ("Meta", nullptr).setProperty ("value", "loud", nullptr);
    old->loadState (damaged);
    // Which value results from the text is left open. It only has to be finite and inside the
    // range of the knob.
    const float v = old->getMetaParam()->getCurrentValue();
    EXPECT_TRUE (std::isfinite (v) && v >= -100.0f && v <= 100.0f);
}

TEST (MetaAndMidiModulators, MidiModulatorIsPlainAndMovesNothing)
{
    auto midi = AutoMod::createOfType (AutoMod::MIDI);
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (midi->getType(), AutoMod::MIDI);
    EXPECT_EQ (midi->getDisplayName(), "MIDI");

    auto p = std::make_unique<ParamTestProcessor>();
    p->setAsMasterProcessor (true);
    p->setModType (0, AutoMod::MIDI);
    // The new modulator is looked up as the last main one, and the check below stops the test if
    // another type is found there. The pointer is plain, so the processor has to outlive its use.
    auto* mod = p->getMainMod (p->getNumMainMods() - 1);
    ASSERT_EQ (mod->getType(), AutoMod::MIDI);
    mod->addLink (p->cutoff, 1.0f);

    juce::AudioBuffer<float> buffer (2, 32);
    // Full-scale input on both channels and a link with the full amount of 1 mean that a 0 in the
    // accumulator comes from the modulator itself, not from silence or a missing link.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, 32);
    p->processMods (buffer);
    EXPECT_EQ (p->cutoff->getValueObject()->modAccumulator, 0.0f);

    juce::ValueTree tree ("mod0");
    mod->saveState (tree);
    // Neither count can be negative, so a sum of 0 means that there are no children and no
    // properties.
    EXPECT_EQ (tree.getNumChildren() + tree.getNumProperties(), 0) << "a MIDI modulator keeps nothing of its own";
}
