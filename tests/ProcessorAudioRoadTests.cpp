// The processor base's audio road: oversampling, the "Mix" crossfade, the load fade, channel
// mapping, long blocks, the silence switch and program changes.

#include <gtest/gtest.h>
#include "TestProcessor.h"
#include "TestHelpers.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "HostCall.h"

namespace
{
    /** Runs constant-input blocks and returns the last output sample of channel 0. */
    float runConstant (InternalPlugin& p, float input, int blockSize, int numBlocks, int channels = 2)
    {
        // Stays 0 when numBlocks is 0, so a check against silence needs at least one block.
        float last = 0.0f;

        for (int b = 0; b < numBlocks; ++b)
        {
            // Each block gets a fresh buffer because the output is written over the input; reusing
            // one would feed the processed signal back in and halve it again with every block.
            juce::AudioBuffer<float> buffer (channels, blockSize);
            fillConstant (buffer, input);
            juce::MidiBuffer midi;
            processAsHost (p, buffer, midi);
            last = buffer.getSample (0, blockSize - 1);
        }

        return last;
    }

    // Enough 512-sample blocks at 96 kHz for the 50 ms fade-in and the 5 ms mix ramp to finish.
    constexpr int settleBlocks = 24;
}

// The own step is prepared for the oversampled signal: a master at 44100 with factor 2 gets a rate
// of 88200 and blocks of 1024, while at 96000 the factor is 1 and both values equal the host's.
// Without the master role the factor is 1 even at 44100.
TEST (ProcessorAudioRoad, MasterOversamplesOnlyBelowTheMaximumRate)
{
    struct Case { bool master; double rate; int factor; double processingRate; };
    const Case cases[] = {
        { true,  44100.0, 2, 88200.0 },
        { true,  48000.0, 2, 96000.0 },
        { true,  96000.0, 1, 96000.0 },
        { false, 44100.0, 1, 44100.0 },
    };

    for (const auto& c : cases)
    {
        TestProcessor p;
        p.setAsMasterProcessor (c.master);
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getOversamplingFactor(), c.factor) << c.rate << " master " << c.master;
        EXPECT_DOUBLE_EQ (p.preparedRate, c.processingRate);
        EXPECT_EQ (p.preparedBlock, 512 * c.factor);
    }
}

// 96000 alone would give a factor of 1, but the 2 chosen for 44100 is kept, so the own step is
// then prepared for 2 * 96000 = 192000.
TEST (ProcessorAudioRoad, FactorIsNeverLoweredByALaterPreparation)
{
    TestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (44100.0, 256);
    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (p.getOversamplingFactor(), 2);
    EXPECT_DOUBLE_EQ (p.preparedRate, 192000.0);
}

TEST (ProcessorAudioRoad, OversampledMasterPassesASineAtUnityGain)
{
    TestProcessor p;
    // A gain of 1 makes processed and dry equal in level, so a deviation at the end comes from the
    // oversampled road and not from the own step.
    p.processGain = 1.0f;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (44100.0, 512);

    // The phase runs on across blocks. One block holds about 11.6 periods of 1 kHz, so restarting
    // it per block would put a jump at each boundary.
    double phase = 0.0;
    float outRms = 0.0f;

    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            const auto s = 0.5f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 1000.0 / 44100.0;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }

        juce::MidiBuffer midi;
        processAsHost (p, buffer, midi);
        // Overwritten by each block, so the final check sees the 40th, about 460 ms in and well
        // past the 50 ms fade.
        outRms = buffer.getRMSLevel (0, 0, 512);
        EXPECT_EQ (p.lastProcessLength, 1024);
    }

    // A sine with a peak of 0.5 has an RMS of about 0.354; the tolerance leaves room for a block
    // that ends in mid-period.
    EXPECT_NEAR (outRms, 0.5f / std::sqrt (2.0f), 0.01f);
}

TEST (ProcessorAudioRoad, MixCrossfadesProcessedAgainstDry)
{
    // The own step halves the block; the output is wet * 0.5 + (1 - wet) * 1 of the input.
    struct Case { float mix; bool enabled; float expected; };
    const Case cases[] = {
        { 100.0f, true,  0.5f },
        { 0.0f,   true,  1.0f },
        { 50.0f,  true,  0.75f },
        { 100.0f, false, 1.0f },   // a disabled processor outputs its dry input, via the ramp
    };

    for (const auto& c : cases)
    {
        TestProcessor p;
        p.setAsMasterProcessor (true);
        // At 96 kHz the factor is 1, so the crossfade can be compared to 1.0e-4 without rate
        // conversion in between.
        p.prepareToPlay (96000.0, 512);
        p.mix->setValueInUnits (c.mix);
        p.intPlugEnabled->setValueInUnits (c.enabled ? 1.0f : 0.0f);

        // 24 blocks of 512 are 128 ms, past both the fade and the ramp. For a mix of 50 the wet
        // half gives 0.5 * 0.5, the dry half 0.5 * 1, together 0.75, so the input of 0.4 ends at
        // 0.3.
        EXPECT_NEAR (runConstant (p, 0.4f, 512, settleBlocks), 0.4f * c.expected, 1.0e-4f)
            << "mix " << c.mix << " enabled " << c.enabled;
    }
}

TEST (ProcessorAudioRoad, MixRampMovesLinearlyOverFiveMilliseconds)
{
    TestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (96000.0, 480);
    // Finishes the fade-in first (120 ms); otherwise it would overlap the mix ramp and shift the
    // values below.
    runConstant (p, 1.0f, 480, settleBlocks);

    // 5 ms at 96 kHz is 480 samples: one block carries the whole ramp from wet 1 to wet 0.
    p.mix->setValueInUnits (0.0f);
    juce::AudioBuffer<float> buffer (2, 480);
    fillConstant (buffer, 1.0f);
    juce::MidiBuffer midi;
    processAsHost (p, buffer, midi);

    // With an input of 1 the output is 1 - wet / 2: wet 1 gives 0.5, wet 0.5 at the middle sample
    // gives 0.75, and wet near 0 at the end gives 1.
    EXPECT_NEAR (buffer.getSample (0, 0), 0.5f, 0.01f);
    EXPECT_NEAR (buffer.getSample (0, 240), 0.75f, 0.01f);
    EXPECT_NEAR (buffer.getSample (0, 479), 1.0f, 0.01f);

    // The three points above would miss a jump between them, so the whole ramp must not fall;
    // 1.0e-6 allows for float rounding.
    for (int i = 1; i < 480; ++i)
        EXPECT_GE (buffer.getSample (0, i), buffer.getSample (0, i - 1) - 1.0e-6f);
}

TEST (ProcessorAudioRoad, InternalProcessorIgnoresMixAndPassesItsMidiOn)
{
    TestProcessor p;
    p.prepareToPlay (44100.0, 256);
    p.mix->setValueInUnits (0.0f);

    EXPECT_EQ (p.getOversamplingFactor(), 1);
    // A master with a mix of 0 would return the dry 0.4. The halved 0.2 shows that the parameter
    // has no effect without that role.
    EXPECT_NEAR (runConstant (p, 0.4f, 256, 20), 0.2f, 1.0e-4f);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 3);
    processAsHost (p, buffer, midi);

    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE ((*midi.begin()).getMessage().isController());
}

TEST (ProcessorAudioRoad, LoadingFadesToDryWithinFiftyMillisecondsAndSkipsTheOwnStep)
{
    TestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (96000.0, 480);
    EXPECT_NEAR (runConstant (p, 0.4f, 480, settleBlocks), 0.2f, 1.0e-4f);

    p.loading = true;
    // Taken after the settling blocks, so the later comparison counts calls made while loading.
    const int callsBefore = p.processCalls;

    // 50 ms at 96 kHz is ten blocks of 480.
    const float afterNine = runConstant (p, 0.4f, 480, 9);
    // Nine blocks are 45 ms, so the fade must still lie between processed (0.2) and dry (0.4); the
    // tenth block completes it.
    EXPECT_GT (afterNine, 0.2f);
    EXPECT_LT (afterNine, 0.4f);
    EXPECT_NEAR (runConstant (p, 0.4f, 480, 1), 0.4f, 1.0e-4f);
    // Not one call was added over all ten blocks: the own step is skipped from the first loading
    // block on, not just once the fade has ended.
    EXPECT_EQ (p.processCalls, callsBefore);

    p.loading = false;
    EXPECT_NEAR (runConstant (p, 0.4f, 480, settleBlocks), 0.2f, 1.0e-4f);
    EXPECT_GT (p.processCalls, callsBefore);
}

// The block of 4800 samples is exactly 50 ms at 96 kHz, so a single call shows the fade from its
// first sample to its last. The processor has no master role, so the fade does not depend on it.
TEST (ProcessorAudioRoad, OutputFadesInFromDryAfterPreparation)
{
    TestProcessor p;
    p.prepareToPlay (96000.0, 4800);

    juce::AudioBuffer<float> buffer (2, 4800);
    fillConstant (buffer, 1.0f);
    juce::MidiBuffer midi;
    processAsHost (p, buffer, midi);

    // Over the first 50 ms the output moves from dry (1.0) towards processed (0.5).
    EXPECT_NEAR (buffer.getSample (0, 0), 1.0f, 1.0e-3f);
    EXPECT_LT (buffer.getSample (0, 4799), 0.55f);
}

TEST (ProcessorAudioRoad, FourChannelHostBufferRepeatsTheProcessedPair)
{
    TestProcessor p;
    p.prepareToPlay (44100.0, 256);
    // Silent stereo blocks, 116 ms in all, let the fade-in end before the four-channel block is
    // measured.
    runConstant (p, 0.0f, 256, 20);

    juce::AudioBuffer<float> buffer (4, 256);
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f * (float) (ch + 1), 256);

    juce::MidiBuffer midi;
    processAsHost (p, buffer, midi);

    // The inputs are 0.1, 0.2, 0.3 and 0.4. Channels 0 and 1 are halved, and 2 and 3 repeat them;
    // had they been processed on their own they would hold 0.15 and 0.20.
    EXPECT_NEAR (buffer.getSample (0, 100), 0.05f, 1.0e-4f);
    EXPECT_NEAR (buffer.getSample (1, 100), 0.10f, 1.0e-4f);
    EXPECT_NEAR (buffer.getSample (2, 100), 0.05f, 1.0e-4f);
    EXPECT_NEAR (buffer.getSample (3, 100), 0.10f, 1.0e-4f);
}

TEST (ProcessorAudioRoad, BlocksLongerThanPreparedAreSplitWithTheirMidi)
{
    TestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (44100.0, 512);
    runConstant (p, 0.0f, 512, 20);

    // A host handing over 10000 samples at once: the oversampled road never sees more than it
    // was prepared for, and MIDI keeps its position.
    juce::AudioBuffer<float> buffer (2, 10000);
    fillConstant (buffer, 0.3f);
    juce::MidiBuffer midi;
    // Both events lie far beyond the first 512 samples, so a position counted from the start of a
    // piece would come out too small unless that start is added back.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 9000);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 9500);
    processAsHost (p, buffer, midi);

    // The limit is the prepared 512 host samples times the factor of 2 at 44100.
    EXPECT_LE (p.lastProcessLength, 1024);
    juce::Array<int> positions;
    for (const auto m : midi)
        positions.add (m.samplePosition);

    EXPECT_EQ (positions, juce::Array<int> ({ 9000, 9500 }));
    EXPECT_NEAR (buffer.getSample (0, 9999), 0.15f, 0.01f);
    // The note-off must be counted after the note-on even though the block is cut up, which brings
    // the count back to 0.
    EXPECT_EQ (p.getHeldNotes(), 0);
}

TEST (ProcessorAudioRoad, NoAudioProcessingSilencesTheBlockAndDropsMidi)
{
    TestProcessor p;
    p.prepareToPlay (44100.0, 128);
    auto shared = MySharedData::getInstance();
    shared->noAudioProcessing = true;

    juce::AudioBuffer<float> buffer (2, 128);
    fillConstant (buffer, 0.7f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    processAsHost (p, buffer, midi);
    // The switch sits in shared data, so it is put back before the checks; left on, it would
    // silence processors in later tests too.
    shared->noAudioProcessing = false;

    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    // The own step was not reached at all, so the silence is not its output being muted
    // afterwards.
    EXPECT_EQ (p.processCalls, 0);
}

TEST (ProcessorAudioRoad, MasterSendsTheOwnStepsMidiAndCountsHeldNotes)
{
    TestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (96000.0, 256);
    // Stands for MIDI that the own step produces itself; note 66 is not in the host's input, so
    // finding it in the output proves the merge.
    p.extraMidiOut.addEvent (juce::MidiMessage::noteOn (1, 66, (juce::uint8) 127), 5);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 1);
    // A note-on with velocity 0 counts as a note-off in MIDI, so it releases 62 and leaves 60 as
    // the one held note.
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 0), 2);
    processAsHost (p, buffer, midi);

    EXPECT_EQ (p.getHeldNotes(), 1);

    juce::Array<int> notes;
    for (const auto m : midi)
        if (m.getMessage().isNoteOn())
            notes.add (m.getMessage().getNoteNumber());

    EXPECT_TRUE (notes.contains (66));
    EXPECT_GT (p.getMidiInLevel(), 0.5f);
    EXPECT_GT (p.getMidiOutLevel(), 0.5f);
}

namespace
{
    // Writes a minimal preset as XML, a tree with nothing but its name, and replaces a file left
    // by an earlier run. The folder is created first, since the write does not create it.
    void writePreset (const juce::String& product, const juce::String& name)
    {
        auto file = DataRoot::getUserRoot().getChildFile ("Presets").getChildFile (product).getChildFile (name + ".fx");
        file.getParentDirectory().createDirectory();
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        file.replaceWithText (preset.toXmlString());
    }

    void sendProgram (InternalPlugin& p, int program)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
        processAsHost (p, buffer, midi);
        // Lets the message loop run before returning, so that preset changes handed over to the
        // message thread have happened when the caller checks them.
        testhelpers::pumpMessages (50);
    }
}

// The difference to the last number picks the direction, not the distance: from 5 to 12 moves one
// preset on, not seven. A jump that is too large, such as 13 to 1, moves nothing but still becomes
// the number the next change is compared with.
TEST (ProcessorAudioRoad, ProgramChangesStepThroughPresets)
{
    TestProcessor p ("Stepper");
    for (auto name : { "A", "B", "C" })
    {
        writePreset ("Stepper", name);
        // The order of adding matters to the checks below, which expect index 0 to be "A".
        p.addPresetFile (DataRoot::getUserRoot().getChildFile ("Presets").getChildFile ("Stepper").getChildFile (juce::String (name) + ".fx"));
    }

    p.setAsMasterProcessor (true);
    p.prepareToPlay (96000.0, 64);

    sendProgram (p, 5);                 // the first program change only remembers its number
    EXPECT_EQ (p.lastProgram, 5);
    EXPECT_EQ (p.presetIndex, -1);

    sendProgram (p, 12);                // 7 up: next preset
    EXPECT_EQ (p.presetIndex, 0);
    EXPECT_EQ (p.currentPresetName, "A");

    sendProgram (p, 13);
    EXPECT_EQ (p.currentPresetName, "B");

    sendProgram (p, 1);                 // 12 down is too far: only remembered
    EXPECT_EQ (p.currentPresetName, "B");
    EXPECT_EQ (p.lastProgram, 1);

    // Compared with the remembered 1, not with 13, so the difference is -1 and the step goes from
    // "B" back to "A".
    sendProgram (p, 0);                 // one down: previous preset
    EXPECT_EQ (p.currentPresetName, "A");
}
