// The product processor's beat engine: bar phase, crossfade, the Thru delay, the frame grid, pattern
// playback, and the whole road from a real drum loop to learned sounds, notes and MIDI out.

#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "DrumLoopRig.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "HostCall.h"

#include <array>
#include <map>

namespace
{
    using Position = juce::AudioPlayHead::PositionInfo;

    Position positionAt (double ppq, int numerator, double bpm = 120.0)
    {
        Position p;
        p.setPpqPosition (ppq);
        p.setBpm (bpm);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
        return p;
    }

    juce::Array<double> noteStartsInRow (GrooveLatheProc& p, int note)
    {
        juce::Array<double> starts;
        if (auto* row = p.getPattern().getRow (note))
        {
            const juce::ScopedLock sl (row->notesLock);
            for (auto* n : row->notes)
                starts.addUsingDefaultSort (std::round (n->start * 1000.0) / 1000.0);
        }
        return starts;
    }
}

TEST (BeatEngine, BarPhaseFollowsThePositionInTheBar)
{
    struct Case { double ppq; int numerator; double bpm; double expected; };
    const Case cases[] = {
        { 0.0,  4, 120.0, 0.0 },
        { 1.0,  4, 120.0, 0.25 },
        { 5.0,  4, 120.0, 0.25 },
        { 7.0,  3, 120.0, 1.0 / 3.0 },
        { 6.0,  3, 120.0, 0.0 },
        { 3.0,  1, 120.0, 0.5 },      // numerator clamped to 2
        { 25.0, 30, 120.0, 0.25 },    // numerator clamped to 20
        { -1.0, 4, 120.0, 0.0 },      // negative positions count as the bar start
        { 1.0,  4, 0.0,   0.0 },      // a stopped tempo has no bar
    };

    for (const auto& c : cases)
        EXPECT_NEAR (GrooveLatheProc::getBarPhase (positionAt (c.ppq, c.numerator, c.bpm)), c.expected, 1.0e-9)
            << "ppq " << c.ppq << " numerator " << c.numerator;

    EXPECT_EQ (GrooveLatheProc::getBarPhase ({}), 0.0);
}

TEST (BeatEngine, CrossfadeGainsFollowTheCurve)
{
    // thruDb = (1 - u)^0.0439433 * 100 - 94 and beatsDb = u^0.0439433 * 100 - 94, capped at 0 dB.
    struct Case { float u; float thru; float beats; };
    const Case cases[] = {
        { 0.0f,  1.0f,        1.9952623e-5f },   // "Crossfade" -100: full Thru, Beats at -94 dB
        { 0.05f, 1.0f,        0.48225009f },
        { 0.1f,  1.0f,        0.65892699f },
        { 0.5f,  1.0f,        1.0f },            // "Crossfade" 0: both at unity
        { 0.9f,  0.65892699f, 1.0f },
        { 1.0f,  1.9952623e-5f, 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto g = GrooveLatheProc::crossfadeGains (c.u);
        EXPECT_NEAR (g.first, c.thru, c.thru * 1.0e-4f) << c.u;
        EXPECT_NEAR (g.second, c.beats, c.beats * 1.0e-4f) << c.u;
    }
}

TEST (BeatEngine, ParametersAreTheProductsInOrder)
{
    GrooveLatheProc p;
    const char* names[] = { "intPlugEnabled", "Thruput", "Beats", "Crossfade", "Mag Threshold", "Var Threshold",
                            "Thru Lo", "Thru Mid", "Thru Mid Hi", "Thru Hi",
                            "Beatsz Lo", "Beats Mid", "Beats Mid Hi", "Beats Hi" };

    ASSERT_EQ (p.getNumParams(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (p.getParam (i)->getName (64), juce::String (names[i])) << i;

    EXPECT_FLOAT_EQ (p.getParam (GrooveLatheProc::crossfadeParam)->getCurrentValue(), 0.0f);
    EXPECT_FLOAT_EQ (p.getParam (GrooveLatheProc::magThresholdParam)->getCurrentValue(), GrooveLatheProc::defaultMagThreshold);
    EXPECT_FLOAT_EQ (p.getParam (GrooveLatheProc::varThresholdParam)->getCurrentValue(), GrooveLatheProc::defaultVarThreshold);
    EXPECT_EQ (p.getParam (GrooveLatheProc::crossfadeParam)->saveMode, 1);

    // Shared parameters move what they share.
    p.getParam (GrooveLatheProc::thruLoParam)->setValueInUnits (-12.0f);
    EXPECT_FLOAT_EQ (p.getEqualiser (0).getParam (1)->getCurrentValue(), -12.0f);
}

TEST (BeatEngine, ThruPathIsTheInputDelayedByTheReportedLatency)
{
    GrooveLatheProc p;     // not master: no oversampling, so latency and delay are in the same samples
    TestTransport transport (48000.0, 120.0);
    p.setPlayHead (&transport);
    p.prepareToPlay (48000.0, 480);
    p.getParam (GrooveLatheProc::crossfadeParam)->setValueInUnits (-100.0f);

    // The grid is whole once prepared.
    EXPECT_EQ (p.getNumFrames(), 128);
    EXPECT_FALSE (p.isRebuildPending());

    // The analysis window, one frame to see a hit's peak, one block to hand it back and 2 ms.
    const int latency = p.getAnalysisLatency();
    const int hop = (int) std::ceil (p.shared->getSamplesPerBar() / 128.0);
    EXPECT_EQ (latency, p.getAnalysisFftSize() + hop + 480 + 96);
    EXPECT_EQ (p.getLatencySamples(), latency);

    juce::AudioBuffer<float> all (2, 48000);
    all.clear();
    juce::int64 t = 0;

    for (int b = 0; b < 100; ++b)
    {
        juce::AudioBuffer<float> block (2, 480);
        block.clear();
        if (b == 20)
            block.setSample (0, 0, 1.0f), block.setSample (1, 0, 1.0f);

        transport.moveTo (t);
        juce::MidiBuffer midi;
        processAsHost (p, block, midi);
        all.copyFrom (0, b * 480, block, 0, 0, 480);
        t += 480;
    }

    const int impulseAt = 20 * 480;
    EXPECT_LT (all.getMagnitude (0, 0, impulseAt + latency - 1), 1.0e-6f);
    EXPECT_GT (all.getMagnitude (0, impulseAt + latency - 1, 2000), 0.1f);
}

TEST (BeatEngine, TheAnalysisWindowFollowsTheTempoTheHostPlays)
{
    // The window is a fraction of the bar. Played first at 120 bpm, then at the tempo of the
    // case: the frames are analysed with the window of that bar, and the latency the host is
    // told is that window's, with the hop of that bar.
    struct Case { double rate, bpm; int division; };
    const Case cases[] = { { 48000.0, 60.0, 64 },       // a longer bar: a larger window
                           { 44100.0, 170.0, 64 },      // a shorter one: a smaller window
                           { 48000.0, 200.0, 32 },
                           { 48000.0, 90.0, 128 } };    // the same window, a longer hop

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.bpm) + " bpm, 1/" + juce::String (c.division));

        DrumLoopRig rig (DrumLoop::renderBar (c.rate), 120.0, c.rate);
        auto& p = rig.processor;
        const int factor = juce::jmax (1, p.getOversamplingFactor());
        const int block = DrumLoopRig::blockSize * factor;
        const int margin = (int) std::ceil (0.002 * c.rate * factor);

        auto barAt = [&] (double bpm) { return (int) (60.0 / bpm * 4.0 * (double) (float) (c.rate * factor)); };
        auto windowFor = [&] (int bar) { return juce::nextPowerOfTwo (bar / c.division); };
        auto latencyFor = [&] (int bar)
        {
            const int latency = windowFor (bar) + (int) std::ceil (bar / 128.0) + block + margin;
            return (latency + factor - 1) / factor * factor;
        };

        auto expectAnalysedAt = [&] (int bar)
        {
            ASSERT_EQ (p.shared->getSamplesPerBar(), bar);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.isRebuildPending() && ! p.isAnalysisBehind(); }));
            EXPECT_EQ (p.getAnalysisFftSize(), windowFor (bar));
            EXPECT_EQ (p.getAnalysisSizeDivision(), c.division);

            // A bar more: every frame of the grid is analysed again, with the window of this bar.
            rig.playSamples (bar / factor + 8 * DrumLoopRig::blockSize);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.isAnalysisBehind(); }));

            for (int index : { 0, 64, 127 })
            {
                SpectralFrame frame (0);
                ASSERT_TRUE (p.copyFrame (index, frame));
                EXPECT_EQ (frame.getFftSize(), windowFor (bar)) << "frame " << index;
                EXPECT_FALSE (frame.fresh) << "frame " << index;
            }

            EXPECT_EQ (p.getAnalysisLatency(), latencyFor (bar));
            EXPECT_TRUE (testhelpers::pumpUntil ([&] { return p.getLatencySamples() * factor == latencyFor (bar); }))
                << "reported " << p.getLatencySamples() * factor << ", expected " << latencyFor (bar);
        };

        p.setAnalysisSizeDivision (c.division);
        rig.playSamples (8 * DrumLoopRig::blockSize);
        expectAnalysedAt (barAt (120.0));

        rig.transport.bpm = c.bpm;
        rig.playSamples (8 * DrumLoopRig::blockSize);
        expectAnalysedAt (barAt (c.bpm));

        // And back.
        rig.transport.bpm = 120.0;
        rig.playSamples (8 * DrumLoopRig::blockSize);
        expectAnalysedAt (barAt (120.0));
    }
}

TEST (BeatEngine, LearnedSoundsStayInTheSessionWhenTheTempoResizesTheWindow)
{
    // A host that starts at another tempo than the one the processor was prepared for (or
    // changes it) re-sizes the window: the sounds learned or loaded before stay whole and are
    // stored with the session.
    DrumLoopRig rig (DrumLoop::renderBar (DrumLoopRig::defaultRate), 120.0);
    auto& p = rig.processor;
    rig.play (2);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.isAnalysisBehind(); }));

    auto storedAudio = [&p]
    {
        juce::ValueTree session ("Session");
        p.saveSessionState (session);
        std::vector<juce::var> audio;

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
            audio.push_back (session.getChildWithName (FingerprintSlot::stateKey (i)).getProperty ("onsetAudio"));

        return audio;
    };

    const auto before = storedAudio();
    const auto learned = std::count_if (before.begin(), before.end(), [] (const juce::var& v) { return v.isArray(); });
    ASSERT_GE (learned, 2) << "the loop's drums were learned";
    const int windowBefore = p.getAnalysisFftSize();

    // A bar at the new tempo: the grid is rebuilt and analysed with the new window.
    rig.transport.bpm = 60.0;
    rig.play (2);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! p.isRebuildPending() && ! p.isAnalysisBehind(); }));
    ASSERT_EQ (p.getAnalysisFftSize(), 2 * windowBefore);
    SpectralFrame frame (0);
    ASSERT_TRUE (p.copyFrame (64, frame));
    ASSERT_EQ (frame.getFftSize(), 2 * windowBefore);

    const auto after = storedAudio();

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
    {
        if (! before[(size_t) i].isArray())
            continue;

        ASSERT_TRUE (after[(size_t) i].isArray()) << "slot " << i << " lost its sound";
        const auto* a = before[(size_t) i].getArray();
        const auto* b = after[(size_t) i].getArray();
        ASSERT_EQ (a->size(), b->size()) << "slot " << i;
        EXPECT_TRUE (*a == *b) << "slot " << i;
        EXPECT_TRUE (p.getMatcher().getSlot (i)->ready.load()) << "slot " << i;
    }
}

TEST (BeatEngine, StoredSoundsAreTakenInAtTheirOwnLengthAndKeptThroughAnotherPrepare)
{
    // The sounds one processor learned, stored with its session and given to another whose
    // window is four times as long: each is ready once taken in, with the bands it was learned
    // with, and stored back as it came; a host preparing that one again, at another rate and
    // block size, leaves them so.
    DrumLoopRig learner;
    learner.play (2);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! learner.processor.isAnalysisBehind(); }));

    juce::ValueTree session ("session");
    learner.processor.saveSessionState (session);
    const int learnedWindow = learner.processor.getAnalysisFftSize();
    struct Learned { std::vector<float> bands, body; std::vector<bool> bodyMask; std::array<float, SpectralFrame::hitBands> shape; float level; };
    std::map<int, Learned> learnedSounds;

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
    {
        SpectralFrame fingerprint (0);
        auto* slot = learner.processor.getMatcher().getSlot (i);

        if (slot->ready && learner.processor.copySlotFingerprint (i, fingerprint))
            learnedSounds[i] = { fingerprint.melBands, fingerprint.hasBody ? fingerprint.melSpare : std::vector<float>(),
                                 fingerprint.bodyMask, slot->hitShape, slot->hitLevel };
    }

    ASSERT_GE (learnedSounds.size(), 2u) << "the loop's drums were learned";

    DrumLoopRig reopened;
    auto& p = reopened.processor;
    p.setAnalysisSizeDivision (16);
    ASSERT_EQ (p.getAnalysisFftSize(), 4 * learnedWindow);
    p.loadSessionState (session);

    auto expectTheLearnedSounds = [&] (const char* when)
    {
        SCOPED_TRACE (when);

        for (const auto& [i, sound] : learnedSounds)
        {
            SpectralFrame fingerprint (0);
            ASSERT_TRUE (p.copySlotFingerprint (i, fingerprint));
            auto* slot = p.getMatcher().getSlot (i);
            EXPECT_TRUE (slot->ready.load()) << "slot " << i;
            EXPECT_EQ (fingerprint.getFftSize(), learnedWindow) << "slot " << i;
            ASSERT_EQ (fingerprint.melBands.size(), sound.bands.size());

            for (size_t b = 0; b < sound.bands.size(); ++b)
                ASSERT_NEAR (fingerprint.melBands[b], sound.bands[b], 1.0e-4f) << "slot " << i << " band " << b;

            EXPECT_EQ (fingerprint.hasBody, ! sound.body.empty()) << "slot " << i;

            if (fingerprint.hasBody)
            {
                EXPECT_EQ (fingerprint.melSpare, sound.body) << "slot " << i;
                EXPECT_EQ (fingerprint.bodyMask, sound.bodyMask) << "slot " << i;
            }

            EXPECT_EQ (slot->hitShape, sound.shape) << "slot " << i;
            EXPECT_EQ (slot->hitLevel, sound.level) << "slot " << i;
        }

        juce::ValueTree again ("session");
        p.saveSessionState (again);

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        {
            const auto stored = session.getChildWithName (FingerprintSlot::stateKey (i));
            const auto written = again.getChildWithName (FingerprintSlot::stateKey (i));

            for (auto key : { "onsetAudio", "melSpecChange", "melSpecBody", "hitShape", "hitLevel", "onset_pos", "onset_length", "scan_lo", "scan_hi" })
                EXPECT_TRUE (written.getProperty (key) == stored.getProperty (key)) << "slot " << i << " " << key;
        }
    };

    expectTheLearnedSounds ("taken in");

    p.prepareToPlay (44100.0, 256);
    expectTheLearnedSounds ("prepared again");
}

TEST (BeatEngine, StoppedTransportClearsThruAndMarksNoFrames)
{
    GrooveLatheProc p;
    TestTransport transport (48000.0, 120.0);
    transport.playing = false;
    p.setPlayHead (&transport);
    p.prepareToPlay (48000.0, 480);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getNumFrames() == 128; }));

    juce::int64 t = 0;
    float peak = 0.0f;

    for (int b = 0; b < 100; ++b)
    {
        juce::AudioBuffer<float> block (2, 480);
        for (int i = 0; i < 480; ++i)
            block.setSample (0, i, 0.5f), block.setSample (1, i, 0.5f);

        transport.moveTo (t);
        juce::MidiBuffer midi;
        processAsHost (p, block, midi);

        // The first 50 ms fade in from the dry input after preparation.
        if (b >= 10)
            peak = juce::jmax (peak, block.getMagnitude (0, 480));

        t += 480;
    }

    EXPECT_EQ (peak, 0.0f);

    // Nothing was handed to the analysis.
    EXPECT_EQ (p.getAnalysisCursor(), 0);
    EXPECT_FALSE (p.isAnalysisBehind());

    const juce::ScopedLock sl (p.getFramesLock());
    for (auto* f : p.getFrames())
        EXPECT_TRUE (f->fresh);
}

TEST (BeatEngine, FrameGridFollowsTheDivision)
{
    GrooveLatheProc p;
    TestTransport transport (48000.0, 120.0);
    p.setPlayHead (&transport);
    p.prepareToPlay (48000.0, 480);

    const std::pair<float, int> steps[] = { { 1.0f / 128.0f, 128 }, { 1.0f / 32.0f, 32 }, { 1.0f / 128.0f, 128 }, { 1.0f / 512.0f, 512 } };

    for (const auto& s : steps)
    {
        p.setFrameDivision (s.first);
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return p.getNumFrames() == s.second && ! p.isRebuildPending(); }))
            << s.second;
    }
}

TEST (BeatEngine, PatternPlaysBackIntoPlayersAndMidiOutWhenNotRecording)
{
    // The master sends its engine's notes to the MIDI output.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& p = dynamic_cast<GrooveLatheProc&> (*created);
    TestTransport transport (48000.0, 120.0);
    p.setPlayHead (&transport);
    p.prepareToPlay (48000.0, 480);
    p.getPattern().recMidi = false;
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getNumFrames() == 128 && ! p.isRebuildPending(); }));

    // Slot 1 (note 65) gets a note on beat 1 of the bar (sample 24000 at 120 bpm, 48 kHz).
    p.getPattern().getRow (65)->addNote (1.0f, 0.25f, 0.8f);

    juce::MidiBuffer out;
    juce::int64 t = 0;

    for (int b = 0; b < 200; ++b)
    {
        juce::AudioBuffer<float> block (2, 480);
        block.clear();
        transport.moveTo (t);
        juce::MidiBuffer midi;
        processAsHost (p, block, midi);

        for (const auto m : midi)
            out.addEvent (m.getMessage(), (int) t + m.samplePosition);

        t += 480;
    }

    juce::Array<int> onTimes, offTimes;
    for (const auto m : out)
    {
        const auto msg = m.getMessage();
        if (msg.getNoteNumber() != 65 || msg.getChannel() != 1)
            continue;
        (msg.isNoteOn() ? onTimes : offTimes).add (m.samplePosition);
    }

    // The output runs the reported latency behind the transport, and the pattern with it: the
    // note-on of beat 1 (sample 24000) and its note-off a quarter beat later, each that late.
    const int latency = p.getLatencySamples();
    ASSERT_EQ (onTimes.size(), 1);
    EXPECT_NEAR (onTimes[0], 24000 + latency, 1);
    ASSERT_EQ (offTimes.size(), 1);
    EXPECT_NEAR (offTimes[0], 24000 + 6000 + latency, 1);

    const auto requests = p.getPlayer (1)->getRequests();
    ASSERT_GE (requests.size(), 2);
    EXPECT_EQ (requests[0].kind, SamplePlayer::Request::triggerRequest);
    EXPECT_NEAR (requests[0].velocity, 0.8f, 0.01f);
    EXPECT_EQ (requests[1].kind, SamplePlayer::Request::stopRequest);

    for (int other : { 0, 2, 3, 4, 5 })
        EXPECT_EQ (p.getPlayer (other)->getNumRequests(), 0) << other;
}

TEST (BeatEngine, DrumLoopIsLearnedAndReplayedAsNotes)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    DrumLoopRig rig;
    auto& p = rig.processor;
    ASSERT_TRUE (rig.waitForFrameGrid());

    rig.play (2);                               // learning
    const auto midiOut = rig.play (2);

    // Each instrument owns one row, and the row holds exactly that instrument's hits.
    std::map<int, DrumLoop::Instrument> rowOf;
    for (int note = 64; note < 70; ++note)
    {
        const auto starts = noteStartsInRow (p, note);
        if (starts.isEmpty())
            continue;

        // Where the hits sound: each kit sample starts a few milliseconds into its file.
        auto sameBeats = [] (const juce::Array<double>& got, const juce::Array<double>& played)
        {
            if (got.size() != played.size())
                return false;
            for (int i = 0; i < got.size(); ++i)
                if (std::abs (got[i] - played[i]) > 0.05)
                    return false;
            return true;
        };

        bool matched = false;
        for (auto instrument : { DrumLoop::kick, DrumLoop::snare, DrumLoop::hat })
        {
            if (sameBeats (starts, DrumLoop::beatsOf (instrument)))
            {
                EXPECT_EQ (rowOf.count (instrument), 0u) << "two rows for instrument " << instrument;
                rowOf[instrument] = instrument;
                matched = true;
            }
        }

        juce::StringArray text;
        for (auto s : starts) text.add (juce::String (s));
        EXPECT_TRUE (matched) << "row " << note << " holds " << text.joinIntoString (" ");
    }

    EXPECT_EQ (rowOf.size(), 3u);

    int noteOns = 0;
    for (const auto m : midiOut)
    {
        const auto msg = m.getMessage();
        if (msg.isNoteOn())
        {
            ++noteOns;
            EXPECT_EQ (msg.getChannel(), 1);
            EXPECT_GE (msg.getNoteNumber(), 64);
            EXPECT_LE (msg.getNoteNumber(), 69);
        }
    }

    // Two bars of eight hits each, one note per hit.
    EXPECT_EQ (noteOns, 16);
}
