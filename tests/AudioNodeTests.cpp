/*
 * Runs known blocks through AudioNode::process and reads back the samples, meters and feeds, to
 * pin down the strip's gain, balance, mute ramp, saved state, MIDI control and metering. The
 * fixture fixes the shared processing rate at 48 kHz, which turns ramp times and meter windows
 * into exact sample counts. Since the gain moves by a limited step per sample, tests of a steady
 * level call settle() first, while ramp tests change a parameter and inspect the very next block.
 * Metering begins only once a meter has been read, so the meter tests depend on the order of reads
 * and blocks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "framework/AudioNode.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"
#include "TestHelpers.h"

namespace
{
    constexpr double rate = 48000.0;
    // A move from 0 to 1 takes 0.02 x 48000 = 960 samples, so one step is 1 / 960, about 0.00104.
    // The usual tolerance of 1.0e-4 is a tenth of that, so a ramp that is one sample early or late
    // fails.
    constexpr float step = (float) (1.0 / (0.02 * rate));     // largest gain move per sample
    constexpr int rampLength = 960;                             // 20 ms at 48 kHz

    /** A strip on a fixed processing rate; the shared state is restored afterwards. */
    struct MixingStrip : public ::testing::Test
    {
        void SetUp() override
        {
            node = std::make_unique<AudioNode> ("test");
            // The shared data is reached through the node, so the node has to exist before the
            // rate is written, and TearDown has to clear the rate before it resets the node.
            node->shared->processingSampleRate = (float) rate;
        }

        void TearDown() override
        {
            node->shared->processingSampleRate = 0.0f;
            node.reset();
        }

        juce::AudioBuffer<float> constant (int channels, int samples, float value)
        {
            juce::AudioBuffer<float> b (channels, samples);

            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);

            return b;
        }

        /** Processes ones long enough for the ramp to arrive, then one more block; returns it. */
        juce::AudioBuffer<float> settle (int channels = 2)
        {
            // The gain is still moving in this block, so it is thrown away. 4096 samples are
            // enough for a move of more than 4.0 in gain, and the block that follows can be read
            // at any index.
            auto warm = constant (channels, 4096, 1.0f);
            node->process (warm);
            auto b = constant (channels, 256, 1.0f);
            node->process (b);
            return b;
        }

        std::unique_ptr<AudioNode> node;
    };
}

//==============================================================================
TEST_F (MixingStrip, FourParametersAreSetUp)
{
    auto& v = node->volume;
    EXPECT_EQ (v.getName (100), "Volume");
    EXPECT_FLOAT_EQ (v.getMaxRange().start, -80.0f);
    EXPECT_FLOAT_EQ (v.getMaxRange().end, 6.0f);
    // The skew places -12 dB at the middle of the normalised range: (-12 + 80) / 86 = 68 / 86, and
    // that proportion raised to the skew (about 2.95) gives 0.5.
    EXPECT_NEAR (v.getMaxRange().skew, std::log (0.5) / std::log (68.0 / 86.0), 1.0e-5);
    EXPECT_EQ (v.getUnits(), "dB");
    EXPECT_NEAR (v.getCurrentValue(), 0.0f, 1.0e-3);
    // The value object's default is the plain proportion (0 + 80) / 86, about 0.93. The
    // parameter's own default on the next line has the skew applied, so it is about 0.81 for the
    // same 0 dB; the two must not be swapped.
    EXPECT_NEAR (v.getValueObject()->getDefaultValue(), 80.0f / 86.0f, 1.0e-6);
    EXPECT_NEAR (v.getMaxRange().convertFrom0to1 (v.getDefaultValue()), 0.0f, 1.0e-3);   // 0 dB for the host
    EXPECT_TRUE (v.getValueObject()->isPerSampleModulationEnabled());

    auto& p = node->pan;
    EXPECT_FLOAT_EQ (p.getMaxRange().start, -100.0f);
    EXPECT_FLOAT_EQ (p.getMaxRange().end, 100.0f);
    EXPECT_EQ (p.getUnits(), "%");
    EXPECT_NEAR (p.getCurrentValue(), 0.0f, 1.0e-4);
    EXPECT_FLOAT_EQ (p.getDefaultValue(), 0.5f);

    auto& s = node->solo;
    EXPECT_EQ (s.getName(), "S");
    EXPECT_EQ (s.getName (100), "Solo");
    EXPECT_EQ (s.buttonMode, 1);
    EXPECT_TRUE (s.isBoolean());
    EXPECT_FLOAT_EQ (s.getCurrentValue(), 0.0f);

    auto& m = node->mute;
    EXPECT_EQ (m.buttonMode, 1);
    EXPECT_TRUE (m.isBoolean());
    EXPECT_FLOAT_EQ (m.getCurrentValue(), 0.0f);

    // The style sheet is the default look-and-feel now; mute and solo take its colours and icon.
    auto* styleSheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    // This has to stop the test on failure, because the pointer is dereferenced straight
    // afterwards.
    ASSERT_NE (styleSheet, nullptr);
    EXPECT_EQ (m.getValueObject()->colour, styleSheet->findColour (StyleSheet::muteColourId));
    EXPECT_EQ (s.getValueObject()->colour, styleSheet->findColour (StyleSheet::soloColourId));
    EXPECT_FALSE (m.getValueObject()->icon.isEmpty());

    EXPECT_FALSE (node->soloEnabled);
    EXPECT_FLOAT_EQ (node->extraGain, 1.0f);
    EXPECT_EQ (node->feedInterval, 1024);
}

TEST_F (MixingStrip, UnityStripPassesTheSignal)
{
    auto b = constant (2, 512, 0.5f);
    // There is no settling here on purpose: a new strip has to start at unity gain, not fade in
    // from 0, so sample 0 is already checked.
    node->process (b);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; i += 37)
            EXPECT_NEAR (b.getSample (c, i), 0.5f, 1.0e-5);
}

TEST_F (MixingStrip, VolumeGainTable)
{
    struct Case { float db; float gain; };

    const Case table[] = {
        { 0.0f,   1.0f },
        { -6.0f,  0.5011872f },     // 10^(-0.3)
        { -12.0f, 0.2511886f },
        { -80.0f, 0.0001f },
        { 6.0f,   1.9952623f },
    };

    // The cases share one node, so each ramp starts from the previous gain. The longest move is
    // from -80 dB to 6 dB, about 1.995 in gain or 1916 samples, which fits in the first block of
    // settle().
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.db);
        node->volume.setValueInUnits (c.db);
        auto b = settle();
        // The tolerance is relative, 0.1 % of the gain. A fixed 1.0e-4 would let the -80 dB row
        // pass with complete silence, although the bottom of the range is still a gain of 0.0001.
        EXPECT_NEAR (b.getSample (0, 255), c.gain, c.gain * 1.0e-3);
        EXPECT_NEAR (b.getSample (1, 255), c.gain, c.gain * 1.0e-3);
        EXPECT_NEAR (node->channelGain[0], c.gain, c.gain * 1.0e-3);
    }
}

TEST_F (MixingStrip, PanIsABalanceLaw)
{
    struct Case { float pan; float left, right; };

    // Only the side that the pan moves away from is turned down, linearly: at 50 the left gain is
    // 1 - 50 / 100 = 0.5 and the right stays at 1. At the centre both sides are at full gain, with
    // no centre attenuation.
    const Case table[] = {
        { -100.0f, 1.0f, 0.0f },
        { -50.0f,  1.0f, 0.5f },
        { 0.0f,    1.0f, 1.0f },
        { 50.0f,   0.5f, 1.0f },
        { 100.0f,  0.0f, 1.0f },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.pan);
        node->pan.setValueInUnits (c.pan);
        auto b = settle();
        EXPECT_NEAR (b.getSample (0, 100), c.left, 1.0e-4);
        EXPECT_NEAR (b.getSample (1, 100), c.right, 1.0e-4);
    }
}

TEST_F (MixingStrip, ExtraGainMultipliesTheStrip)
{
    node->setExtraGain (0.25f);
    node->pan.setValueInUnits (50.0f);
    auto b = settle();
    // The gains multiply: the left is 0.25 x 0.5 from the pan = 0.125, and the right is 0.25 x 1.0
    // = 0.25.
    EXPECT_NEAR (b.getSample (0, 10), 0.125f, 1.0e-4);
    EXPECT_NEAR (b.getSample (1, 10), 0.25f, 1.0e-4);
}

TEST_F (MixingStrip, MutingFadesOverTwentyMilliseconds)
{
    settle();
    node->mute.setValueInUnits (1.0f);

    auto b = constant (2, 2048, 1.0f);
    node->process (b);

    // Each sample moves at most one step: 1 - (i + 1) x step, reaching 0 after 960 samples.
    for (int i : { 0, 1, 100, 479, 900 })
        EXPECT_NEAR (b.getSample (0, i), 1.0f - (float) (i + 1) * step, 1.0e-4) << i;

    EXPECT_NEAR (b.getSample (0, rampLength - 1), 0.0f, 1.0e-4);
    // The ramp has to land exactly on its target. Rounding is tolerated at sample 959, where it
    // arrives, but ten samples later the output must be a true 0, not a small remainder.
    EXPECT_FLOAT_EQ (b.getSample (0, rampLength + 10), 0.0f);
    EXPECT_FLOAT_EQ (b.getSample (1, 2047), 0.0f);
    EXPECT_FLOAT_EQ (node->channelGain[0], 0.0f);

    // Unmuting comes back up at the same rate.
    node->mute.setValueInUnits (0.0f);
    auto up = constant (2, 2048, 1.0f);
    node->process (up);
    // The first sample after unmuting has already moved by one step, so index i holds (i + 1) x
    // step and index 479 holds 480 / 960 = 0.5.
    EXPECT_NEAR (up.getSample (0, 0), step, 1.0e-5);
    EXPECT_NEAR (up.getSample (0, 479), 0.5f, 1.0e-4);
    EXPECT_NEAR (up.getSample (0, 2000), 1.0f, 1.0e-4);
}

TEST_F (MixingStrip, TheRampCarriesAcrossBlocks)
{
    settle();
    node->mute.setValueInUnits (1.0f);

    // The expected ends of the blocks are 1 - 100 / 960 = 0.896, then 0.792 and 0.688. A ramp that
    // restarted with each block would give 0.896 three times.
    for (int block = 0; block < 3; ++block)
    {
        auto b = constant (1, 100, 1.0f);
        node->process (b);
        EXPECT_NEAR (b.getSample (0, 99), 1.0f - (float) (100 * (block + 1)) * step, 1.0e-4) << block;
    }
}

TEST_F (MixingStrip, AMonoBufferUsesTheFirstChannelsBalance)
{
    node->pan.setValueInUnits (50.0f);
    auto b = settle (1);
    // At pan 50 the left gain is 0.5 and the right 1.0. The single channel takes the left one, not
    // the average of 0.75.
    EXPECT_NEAR (b.getSample (0, 0), 0.5f, 1.0e-4);
}

TEST_F (MixingStrip, ChannelsBeyondTheFirstTwoAreLeftAlone)
{
    node->volume.setValueInUnits (-6.0f);
    auto b = settle (3);
    EXPECT_FLOAT_EQ (b.getSample (2, 100), 1.0f);
}

TEST_F (MixingStrip, NoRateLeavesTheBlockUntouched)
{
    node->shared->processingSampleRate = 0.0f;
    const auto deviceRate = node->shared->deviceSetup.sampleRate;
    // The device rate is cleared as well as the processing rate, so neither can supply a ramp
    // length. TearDown does not restore this field, so the test puts it back itself before its
    // checks.
    node->shared->deviceSetup.sampleRate = 0.0;

    // Even a requested mute has no effect without a rate: the samples keep their 0.7 instead of
    // being silenced.
    node->mute.setValueInUnits (1.0f);
    auto b = constant (2, 64, 0.7f);
    node->process (b);

    node->shared->deviceSetup.sampleRate = deviceRate;

    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ (b.getSample (0, i), 0.7f);
}

TEST_F (MixingStrip, SoloIsKeptButNeverChangesTheAudio)
{
    node->solo.setValueInUnits (0.0f);
    auto off = settle();
    node->solo.setValueInUnits (1.0f);
    auto on = settle();

    for (int i = 0; i < 256; i += 16)
    {
        EXPECT_FLOAT_EQ (on.getSample (0, i), off.getSample (0, i));
        EXPECT_FLOAT_EQ (on.getSample (1, i), off.getSample (1, i));
    }

    // Saved and restored with the other three.
    juce::ValueTree tree ("outNode");
    // These values differ from the defaults, and solo is still 1 from above, so the restored node
    // cannot pass by merely keeping its initial state. The children are saved in the order volume,
    // pan, mute, solo.
    node->volume.setValueInUnits (-6.0f);
    node->pan.setValueInUnits (-25.0f);
    node->mute.setValueInUnits (1.0f);
    node->saveState (tree);

    ASSERT_EQ (tree.getNumChildren(), 4);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "Volume");
    EXPECT_EQ (tree.getChild (1).getType().toString(), "Pan");
    EXPECT_EQ (tree.getChild (2).getType().toString(), "Mute");
    EXPECT_EQ (tree.getChild (3).getType().toString(), "Solo");

    AudioNode restored ("restored");
    restored.loadState (tree);
    EXPECT_NEAR (restored.volume.getCurrentValue(), -6.0f, 1.0e-3);
    EXPECT_NEAR (restored.pan.getCurrentValue(), -25.0f, 1.0e-3);
    EXPECT_FLOAT_EQ (restored.mute.getCurrentValue(), 1.0f);
    EXPECT_FLOAT_EQ (restored.solo.getCurrentValue(), 1.0f);
}

TEST_F (MixingStrip, StripParametersAreMidiLearnable)
{
    node->solo.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 80, 0), juce::String()));
    node->volume.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 0), juce::String()));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 80, 127), 0);
    // Controller value 0 maps to the bottom of the volume range, -80 dB, well away from the 0 dB
    // start, so an ignored message would show. Value 127 on the other controller turns solo on.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 1);
    node->processMidiLearn (midi);

    EXPECT_FLOAT_EQ (node->solo.getCurrentValue(), 1.0f);
    EXPECT_FLOAT_EQ (node->volume.getCurrentValue(), -80.0f);
}

//==============================================================================
TEST_F (MixingStrip, PerSampleVolumeModulationReplacesTheBlockVolume)
{
    auto* vo = node->volume.getValueObject();
    const int n = 2048;
    settle();

    // An offset that puts the per-sample volume at the centre of the skewed range: -12 dB.
    const float base = vo->getMaxRange().convertTo0to1 (vo->getValue());
    vo->preparePerSampleModulation (n);

    for (int i = 0; i < n; ++i)
        vo->getPerSampleInput()[i] = 0.5f - base;

    vo->computePerSampleValues (n);
    ASSERT_TRUE (vo->hasPerSampleOutput());
    EXPECT_NEAR (vo->getPerSampleOutput()[0], -12.0f, 1.0e-3);

    auto b = constant (2, n, 1.0f);
    node->process (b);

    // The ramp needs (1 - 0.2512) / step samples to get there; afterwards the gain is -12 dB,
    // not -12 dB on top of the block volume.
    EXPECT_NEAR (b.getSample (0, 0), 1.0f - step, 1.0e-4);
    // The ramp takes about 0.7488 x 960 = 719 samples, so the end of a 2048-sample block is well
    // past its arrival.
    EXPECT_NEAR (b.getSample (0, n - 1), 0.2511886f, 1.0e-4);
    EXPECT_NEAR (b.getSample (1, n - 1), 0.2511886f, 1.0e-4);
}

TEST_F (MixingStrip, LongBlocksAreSafeAndHoldTheLastPerSampleValue)
{
    auto* vo = node->volume.getValueObject();
    settle();

    const int n = 10000;
    const float base = vo->getMaxRange().convertTo0to1 (vo->getValue());
    vo->preparePerSampleModulation (n);

    // The inputs are filled up to maxBlockSize, not up to n. Samples beyond that limit have no
    // offset of their own and must keep the last computed volume instead of reading past the
    // buffer.
    for (int i = 0; i < ParameterValueObject::maxBlockSize; ++i)
        vo->getPerSampleInput()[i] = 0.5f - base;

    vo->computePerSampleValues (n);

    auto b = constant (2, n, 1.0f);
    node->process (b);

    EXPECT_NEAR (b.getSample (0, 8191), 0.2511886f, 1.0e-4);
    EXPECT_NEAR (b.getSample (0, n - 1), 0.2511886f, 1.0e-4);

    // Without modulation a long block just keeps its gain.
    vo->resetModulation();
    // The strip begins this block at 0.2512 and climbs back to unity within about 719 samples, so
    // only the far end is compared.
    auto plain = constant (2, 20000, 1.0f);
    node->process (plain);
    EXPECT_NEAR (plain.getSample (1, 19999), 1.0f, 1.0e-4);
}

//==============================================================================
TEST_F (MixingStrip, MetersStartWithTheFirstRead)
{
    auto b = constant (2, 4800, 0.5f);
    node->process (b);

    // Reading a level is what requests metering, so the block processed above leaves no trace and
    // the first read returns 0.
    EXPECT_FLOAT_EQ (node->getMeterLevel (0), 0.0f);     // nothing measured before the first read
    EXPECT_FLOAT_EQ (node->getLatestPeak (0), 0.0f);
    EXPECT_TRUE (node->meteringRequested.load());

    // One window (a tenth of a second) of alternating +-0.5: RMS 0.5, peak 0.5.
    juce::AudioBuffer<float> alt (2, 4800);

    for (int i = 0; i < 4800; ++i)
    {
        alt.setSample (0, i, (i % 2 == 0) ? 0.5f : -0.5f);
        alt.setSample (1, i, 0.25f);
    }

    node->process (alt);
    EXPECT_EQ (node->meters[0].window, 4800);
    EXPECT_NEAR (node->getMeterLevel (0), 0.5f, 1.0e-4);
    EXPECT_NEAR (node->getMeterLevel (1), 0.25f, 1.0e-4);
    // Channel -1 means the average of the two channels: (0.5 + 0.25) / 2 = 0.375, for both level
    // and peak. Other channel numbers outside 0 and 1 return 0.
    EXPECT_NEAR (node->getMeterLevel (-1), 0.375f, 1.0e-4);
    EXPECT_NEAR (node->getLatestPeak (0), 0.5f, 1.0e-4);
    EXPECT_NEAR (node->getLatestPeak (-1), 0.375f, 1.0e-4);
    EXPECT_FLOAT_EQ (node->getMeterLevel (2), 0.0f);
    EXPECT_FLOAT_EQ (node->getLatestPeak (-2), 0.0f);
}

TEST_F (MixingStrip, ThePeakLeavesAfterOneWindow)
{
    // The result is ignored; the call is made to switch metering on before the block is processed.
    node->getMeterLevel (0);
    const int window = 4800;

    juce::AudioBuffer<float> b (1, window);
    b.clear();
    juce::FloatVectorOperations::fill (b.getWritePointer (0), 0.1f, window);
    b.setSample (0, 0, -0.9f);
    node->process (b);

    // The spike is the first of the last 4800 samples: still inside.
    EXPECT_NEAR (node->getLatestPeak (0), 0.9f, 1.0e-4);
    // One sample of 0.9 squared and 4799 of 0.1 squared give 48.8 / 4800, a root of about 0.1008.
    // One further sample pushes the spike out of the window, and both readings fall to 0.1.
    const double expectedRms = std::sqrt ((0.81 + 0.01 * (window - 1)) / window);
    EXPECT_NEAR (node->getMeterLevel (0), expectedRms, 1.0e-4);

    auto one = constant (1, 1, 0.1f);
    node->process (one);
    EXPECT_NEAR (node->getLatestPeak (0), 0.1f, 1.0e-4);
    EXPECT_NEAR (node->getMeterLevel (0), 0.1f, 1.0e-4);
}

TEST_F (MixingStrip, MeterWindowsFollowTheRate)
{
    struct Case { float rate; int window; };
    const Case table[] = { { 44100.0f, 4410 }, { 96000.0f, 9600 }, { 22050.0f, 2205 } };

    for (const auto& c : table)
    {
        node->shared->processingSampleRate = c.rate;
        auto b = constant (2, 16, 0.0f);
        node->process (b);
        // The window is a tenth of the rate, and process() picks up a changed rate by itself. The
        // history is checked only for a minimum of two windows, so it may stay longer after a drop
        // to a lower rate.
        EXPECT_EQ (node->meters[0].window, c.window);
        EXPECT_EQ (node->meters[1].window, c.window);
        EXPECT_GE ((int) node->meters[0].history.size(), 2 * c.window);
    }

    // Preparing sizes the meters ahead of the first block.
    AudioNode fresh ("fresh");
    fresh.prepare (192000.0, 512);
    EXPECT_EQ (fresh.meters[0].window, 19200);
    EXPECT_EQ ((int) fresh.meters[1].history.size(), 38400);
}

TEST_F (MixingStrip, DisplayFeedsTakeEveryIntervalthSample)
{
    AudioNode::DisplayFeed::Ptr feed (new AudioNode::DisplayFeed (64));
    node->attachFeed (0, feed.get());
    node->feedInterval = 4;

    juce::AudioBuffer<float> b (1, 16);

    for (int i = 0; i < 16; ++i)
        b.setSample (0, i, (float) i);

    node->process (b);

    float out[8] {};
    // Of every four samples the last is taken, hence indices 3, 7, 11 and 15; the values equal
    // their indices. Reading consumes them, so the later read returns 0 unless the detached node
    // still wrote to the feed.
    ASSERT_EQ (feed->read (out, 8), 4);
    EXPECT_NEAR (out[0], 3.0f, 1.0e-4);
    EXPECT_NEAR (out[1], 7.0f, 1.0e-4);
    EXPECT_NEAR (out[2], 11.0f, 1.0e-4);
    EXPECT_NEAR (out[3], 15.0f, 1.0e-4);

    node->attachFeed (0, nullptr);
    node->process (b);
    EXPECT_EQ (feed->read (out, 8), 0);
}

TEST_F (MixingStrip, AnInternalProcessorsStripIsPreparedForTheSharedRate)
{
    // Beside an oversampling master the shared rate is twice the player's own; the strip meters
    // at the shared rate, and the first block must not grow its rings on the audio thread.
    node->shared->processingSampleRate = 88200.0f;

    AudioNode strip ("player");
    strip.prepare (44100.0, 512);
    // The window follows the rate passed to prepare(), 44100 / 10, but the ring already has room
    // for two windows at the shared rate, 2 x 8820 = 17640 samples.
    EXPECT_EQ (strip.meters[0].window, 4410);

    const auto* ring = strip.meters[0].history.data();
    const auto ringLength = strip.meters[0].history.size();
    EXPECT_GE ((int) ringLength, 2 * 8820);

    auto b = constant (2, 16, 0.0f);
    strip.process (b);

    EXPECT_EQ (strip.meters[0].window, 8820);
    EXPECT_EQ (strip.meters[0].history.size(), ringLength);
    // An unchanged size and data pointer together show that the switch to the longer window did
    // not reallocate the ring.
    EXPECT_EQ (strip.meters[0].history.data(), ring);
}
