// The beat engine hearing real drums at its shipped defaults: loops rendered from Debian's
// hydrogen kits go through the product processor as a host plays them, and the notes that come out
// are held against the hits that went in: one note per hit, one note number per drum, each note
// the reported latency after its hit, the same notes whether the host renders offline or in real
// time, and the pattern holding the hits where they were played.

#include <gtest/gtest.h>
#include "DrumLoopRig.h"
#include "KitLoop.h"
#include "TestHelpers.h"
#include "engine/GrooveLatheProc.h"

#include <algorithm>
#include <future>
#include <map>
#include <set>

namespace
{
    struct NoteOn
    {
        juce::int64 time;       // host samples, less the latency the processor reports
        int number;
        float velocity;
    };

    /** Note-ons in time order, moved back by the reported latency to where their hits were. */
    std::vector<NoteOn> noteOnsOf (const juce::MidiBuffer& midi, int latency)
    {
        std::vector<NoteOn> notes;
        for (const auto m : midi)
            if (m.getMessage().isNoteOn())
                notes.push_back ({ (juce::int64) m.samplePosition - latency, m.getMessage().getNoteNumber(), m.getMessage().getFloatVelocity() });
        return notes;
    }

    kitloop::LoopSpec twoDrums()
    {
        kitloop::LoopSpec s { "kick and snare", "ForzeeStereo", 120.0, 4, 48000.0, 4, {} };
        s.bars = { kitloop::Bar { { { "kick", "X.......X......." }, { "snare", "....X.......X..." } } } };
        return s;
    }

    /** For each hit after the first bar: the notes within 25 ms of it. */
    std::vector<std::vector<const NoteOn*>> notesPerHit (const kitloop::Rendered& loop, const std::vector<NoteOn>& notes, double rate)
    {
        std::vector<std::vector<const NoteOn*>> perHit;
        const auto tolerance = (juce::int64) (0.025 * rate);

        for (const auto& onset : loop.onsets)
        {
            if (onset.time < loop.barLength)
                continue;

            perHit.emplace_back();
            for (const auto& n : notes)
                if (std::abs (n.time - onset.time) <= tolerance)
                    perHit.back().push_back (&n);
        }

        return perHit;
    }

    /** The notes of a loop played through a processor at its defaults, offline. */
    std::vector<NoteOn> notesHeardIn (const kitloop::Rendered& loop, const kitloop::LoopSpec& spec)
    {
        DrumLoopRig rig (loop.audio, spec.bpm, spec.rate);
        return noteOnsOf (rig.playSamples (loop.audio.getNumSamples(), true), rig.processor.getLatencySamples());
    }

    /** How many hits got a note. */
    int hitsHeard (const std::vector<std::vector<const NoteOn*>>& perHit)
    {
        return (int) std::count_if (perHit.begin(), perHit.end(), [] (const auto& hit) { return ! hit.empty(); });
    }

    int notesAfterFirstBar (const kitloop::Rendered& loop, const std::vector<NoteOn>& notes, double rate)
    {
        int count = 0;
        for (const auto& n : notes)
            count += n.time >= loop.barLength - (juce::int64) (0.025 * rate) ? 1 : 0;
        return count;
    }
}

//==============================================================================
TEST (EngineHearing, EachHitOfATwoDrumLoopGivesOneNoteAndEachDrumItsOwn)
{
    const auto spec = twoDrums();
    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    DrumLoopRig rig (loop.audio, spec.bpm, spec.rate);
    const auto midi = rig.playSamples (loop.audio.getNumSamples(), true);
    const auto notes = noteOnsOf (midi, rig.processor.getLatencySamples());

    // After the bar in which the engine learns: one note per hit, none between them.
    const auto perHit = notesPerHit (loop, notes, spec.rate);
    ASSERT_EQ (perHit.size(), 12u);

    std::map<juce::String, std::set<int>> numbersOf;

    for (size_t i = 0; i < perHit.size(); ++i)
    {
        ASSERT_EQ (perHit[i].size(), 1u) << "hit " << i;
        numbersOf[loop.onsets[i + 4].label].insert (perHit[i].front()->number);
    }

    EXPECT_EQ (notesAfterFirstBar (loop, notes, spec.rate), 12);

    // One note number for each drum, and not the same one.
    ASSERT_EQ (numbersOf.size(), 2u);
    EXPECT_EQ (numbersOf["kick"].size(), 1u);
    EXPECT_EQ (numbersOf["snare"].size(), 1u);
    EXPECT_NE (*numbersOf["kick"].begin(), *numbersOf["snare"].begin());

    // Every note ends before its number sounds again: nothing hangs.
    std::map<int, bool> on;
    for (const auto m : midi)
    {
        const auto msg = m.getMessage();
        if (msg.isNoteOn())
        {
            EXPECT_FALSE (on[msg.getNoteNumber()]) << "note " << msg.getNoteNumber() << " started twice at " << m.samplePosition;
            on[msg.getNoteNumber()] = true;
        }
        else if (msg.isNoteOff())
        {
            on[msg.getNoteNumber()] = false;
        }
    }
}

TEST (EngineHearing, NotesLeaveTheReportedLatencyAfterTheirHits)
{
    const auto spec = twoDrums();
    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    const auto notes = notesHeardIn (loop, spec);

    // Placed by sample: each note sits within 5 ms of where its hit is heard, whatever block and
    // whatever moment of the analysis thread it came from.
    int checked = 0;
    for (const auto& hit : notesPerHit (loop, notes, spec.rate))
    {
        for (const auto* n : hit)
        {
            const auto& onset = *std::min_element (loop.onsets.begin(), loop.onsets.end(),
                                                   [n] (const auto& a, const auto& b) { return std::abs (a.time - n->time) < std::abs (b.time - n->time); });
            EXPECT_NEAR ((double) (n->time - onset.time) / spec.rate * 1000.0, 0.0, 5.0) << "note at " << n->time;
            ++checked;
        }
    }

    EXPECT_EQ (checked, 12);
}

TEST (EngineHearing, AnOfflineRenderGivesTheNotesOfARealTimeRun)
{
    const auto spec = twoDrums();
    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);

    // Real time: each block is followed by the pause the host's period would leave. Offline:
    // blocks follow each other at once, and the processor waits for its analysis itself.
    DrumLoopRig paced (loop.audio, spec.bpm, spec.rate), offline (loop.audio, spec.bpm, spec.rate);
    const auto pacedMidi = paced.playSamples (loop.audio.getNumSamples(), false);
    const auto offlineMidi = offline.playSamples (loop.audio.getNumSamples(), true);

    std::vector<std::tuple<int, int, int>> a, b;
    for (const auto m : pacedMidi)   a.emplace_back (m.samplePosition, m.getMessage().getNoteNumber(), m.getMessage().isNoteOn() ? 1 : 0);
    for (const auto m : offlineMidi) b.emplace_back (m.samplePosition, m.getMessage().getNoteNumber(), m.getMessage().isNoteOn() ? 1 : 0);

    EXPECT_GE (a.size(), 24u);
    EXPECT_EQ (a, b);
}

TEST (EngineHearing, NotesDecidedLateLeaveAtTheSameSampleOfflineAndInRealTime)
{
    // In a reverberant room some soft hits are decided only from a frame that arrives after the
    // latency has passed. A real-time run can play such a note no earlier than the block after
    // the one that brought that frame; an offline render, which waits for the analysis, must
    // play it there too rather than at the earlier sample it was due.
    auto spec = kitloop::drummerSet().back();
    ASSERT_TRUE (spec.room);

    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    DrumLoopRig paced (loop.audio, spec.bpm, spec.rate), offline (loop.audio, spec.bpm, spec.rate);
    const auto pacedMidi = paced.playSamples (loop.audio.getNumSamples(), false);
    const auto offlineMidi = offline.playSamples (loop.audio.getNumSamples(), true);

    std::vector<std::tuple<int, int, int, int>> a, b;
    for (const auto m : pacedMidi)   a.emplace_back (m.samplePosition, m.getMessage().getNoteNumber(), m.getMessage().getVelocity(), m.getMessage().isNoteOn() ? 1 : 0);
    for (const auto m : offlineMidi) b.emplace_back (m.samplePosition, m.getMessage().getNoteNumber(), m.getMessage().getVelocity(), m.getMessage().isNoteOn() ? 1 : 0);

    EXPECT_GE (a.size(), loop.onsets.size());
    EXPECT_EQ (a, b);
    EXPECT_EQ (paced.processor.getNotesPlayedLate(), 0);
}

TEST (EngineHearing, TheDetectionTraceNamesEachNoteAtItsOnset)
{
    // The accuracy bench tells which test a missed hit failed from this trace: every note that
    // leaves must be in it as a note at the onset the note was placed by, and every frame.
    const auto spec = twoDrums();
    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    DrumLoopRig rig (loop.audio, spec.bpm, spec.rate);
    auto trace = std::make_unique<GrooveLatheProc::DetectionTrace>();
    rig.processor.setDetectionTrace (trace.get());
    const auto notes = noteOnsOf (rig.playSamples (loop.audio.getNumSamples(), true), rig.processor.getLatencySamples());
    rig.processor.setDetectionTrace (nullptr);

    const int factor = juce::jmax (1, rig.processor.getOversamplingFactor());
    std::vector<juce::int64> traced;
    int frames = 0;
    GrooveLatheProc::DetectionEvent e;

    while (trace->pop (e))
    {
        if (e.kind == GrooveLatheProc::DetectionEvent::note)
            traced.push_back (e.time / factor);
        frames += e.kind == GrooveLatheProc::DetectionEvent::frame ? 1 : 0;
    }

    ASSERT_EQ (traced.size(), notes.size());
    EXPECT_GE (frames, 4 * 128 - 8);

    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_NEAR ((double) (traced[i] - notes[i].time), 0.0, 0.001 * spec.rate) << "note " << i;
}

TEST (EngineHearing, AMonoKitAt44kHzGivesANoteForItsHits)
{
    kitloop::LoopSpec spec { "pearl", "The Black Pearl 1.0", 110.0, 4, 44100.0, 4, {} };
    spec.bars = { kitloop::Bar { { { "kick", "X.......X.x....." }, { "snare", "....X.......X..." }, { "hat", "x.x.x.x.x.x.x.x." } } } };

    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    const auto notes = notesHeardIn (loop, spec);

    const auto perHit = notesPerHit (loop, notes, spec.rate);
    const auto doubled = std::count_if (perHit.begin(), perHit.end(), [] (const auto& hit) { return hit.size() > 1; });

    EXPECT_GE (hitsHeard (perHit), (int) perHit.size() * 9 / 10) << "of " << perHit.size() << " hits";
    EXPECT_EQ (doubled, 0);
    EXPECT_LE (notesAfterFirstBar (loop, notes, spec.rate), (int) perHit.size());
}

TEST (EngineHearing, ThePatternHoldsSixteenthNotesWherePlayed)
{
    // Sixteenth-note hats played a few milliseconds early: each lands on the nearest step of the
    // pattern's grid, not a whole eighth of a bar away, and no two fall together.
    kitloop::LoopSpec spec { "hats", "ForzeeStereo", 120.0, 4, 48000.0, 3, {} };
    spec.bars = { kitloop::Bar { { { "hat", "xxxxxxxxxxxxxxxx" } } } };

    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    DrumLoopRig rig (loop.audio, spec.bpm, spec.rate);
    rig.playSamples (loop.audio.getNumSamples(), true);

    // The row with the most notes is the hats'.
    std::vector<float> starts;
    for (int note = 64; note < 70; ++note)
    {
        std::vector<float> row;
        if (auto* r = rig.processor.getPattern().getRow (note))
        {
            const juce::ScopedLock sl (r->notesLock);
            for (auto* n : r->notes)
                row.push_back (n->start);
        }
        if (row.size() > starts.size())
            starts = row;
    }

    std::sort (starts.begin(), starts.end());
    ASSERT_EQ (starts.size(), 16u);

    // Where the hats are heard (each hat sample starts sounding a few ms into its file), in beats.
    const double heardAt = (double) (loop.onsets.front().time) / loop.barLength * 4.0;
    const double step = 4.0 * GrooveLatheProc::patternGrid;

    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR (starts[i], (double) i * 0.25 + heardAt, step) << "hat " << i;
}

TEST (EngineHearing, NoteVelocityFollowsHowHardEachDrumWasPlayed)
{
    // Accents, normal hits and ghost notes at 10-20 % of full velocity, each drum on its own:
    // the notes keep the dynamics, so a player replays a ghost note as a ghost note.
    kitloop::LoopSpec spec { "dynamics", "ForzeeStereo", 120.0, 4, 48000.0, 4, {} };
    spec.bars = { kitloop::Bar { { { "kick", "X.....x.X.....o." }, { "snare", "....X..q.q..X.qo" } } } };
    spec.seed = 5;

    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    const auto notes = notesHeardIn (loop, spec);
    const auto perHit = notesPerHit (loop, notes, spec.rate);

    std::vector<std::pair<double, double>> pairs;      // played, note
    std::vector<double> ghosts, accents;

    for (size_t i = 0; i < perHit.size(); ++i)
    {
        if (perHit[i].size() != 1)
            continue;

        const auto& onset = loop.onsets[loop.onsets.size() - perHit.size() + i];
        const double velocity = perHit[i].front()->velocity;
        pairs.push_back ({ onset.velocity, velocity });

        if (onset.loudest == "snare" && onset.velocity < 0.3f)
            ghosts.push_back (velocity);
        else if (onset.loudest == "snare" && onset.velocity >= 0.9f)
            accents.push_back (velocity);
    }

    ASSERT_GE (pairs.size(), perHit.size() * 9 / 10) << "of " << perHit.size() << " hits";
    ASSERT_FALSE (ghosts.empty());
    ASSERT_FALSE (accents.empty());

    auto mean = [] (const std::vector<double>& v) { double t = 0; for (auto x : v) t += x; return t / (double) v.size(); };
    EXPECT_LT (mean (ghosts), 0.5 * mean (accents)) << "ghosts " << mean (ghosts) << ", accents " << mean (accents);

    // Pearson correlation of note velocity with played velocity.
    double ma = 0, mb = 0, sab = 0, saa = 0, sbb = 0;
    for (auto& [a, b] : pairs) { ma += a; mb += b; }
    ma /= (double) pairs.size();
    mb /= (double) pairs.size();
    for (auto& [a, b] : pairs) { sab += (a - ma) * (b - mb); saa += (a - ma) * (a - ma); sbb += (b - mb) * (b - mb); }
    ASSERT_GT (saa * sbb, 0.0) << "every note at one velocity";
    EXPECT_GE (sab / std::sqrt (saa * sbb), 0.8);
}

TEST (EngineHearing, SlotGatesFollowTheThresholdParameters)
{
    DrumLoopRig rig;
    auto& p = rig.processor;

    // A stored session may give a slot gates of its own...
    juce::ValueTree session ("session");
    auto fp = session.getOrCreateChildWithName ("FP2", nullptr);
    fp.setProperty ("magnitudeThreshold", -20.0f, nullptr);
    p.loadSessionState (session);
    rig.play (1);
    EXPECT_FLOAT_EQ (p.getMatcher().getSlot (2)->magnitudeThreshold, -20.0f);
    EXPECT_FLOAT_EQ (p.getMatcher().getSlot (0)->magnitudeThreshold, GrooveLatheProc::defaultMagThreshold);

    // ...until the parameter moves: then every slot gates with it.
    p.getParam (GrooveLatheProc::magThresholdParam)->setValueInUnits (-33.0f);
    p.getParam (GrooveLatheProc::varThresholdParam)->setValueInUnits (-30.0f);
    rig.play (1);

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
    {
        EXPECT_FLOAT_EQ (p.getMatcher().getSlot (i)->magnitudeThreshold, -33.0f) << i;
        EXPECT_FLOAT_EQ (p.getMatcher().getSlot (i)->varianceThreshold, -30.0f) << i;
    }
}

TEST (EngineHearing, TheAudioThreadNeverWaitsForTheGridOrItsReaders)
{
    DrumLoopRig rig;
    auto& p = rig.processor;

    // The grid is whole once the processor is prepared.
    EXPECT_EQ (p.getNumFrames(), 128);
    EXPECT_FALSE (p.isRebuildPending());

    // A view holding the frames while the audio runs: the blocks still go through.
    {
        const juce::ScopedLock viewing (p.getFramesLock());
        auto audio = std::async (std::launch::async, [&]
        {
            juce::AudioBuffer<float> block (2, DrumLoopRig::blockSize);
            for (int b = 0; b < 40; ++b)
            {
                block.clear();
                rig.transport.moveTo ((juce::int64) b * DrumLoopRig::blockSize);
                juce::MidiBuffer midi;
                const juce::ScopedLock sl (p.getCallbackLock());
                p.processBlock (block, midi);
            }
        });

        EXPECT_EQ (audio.wait_for (std::chrono::seconds (5)), std::future_status::ready)
            << "the audio thread waited for a reader of the frames";
    }

    // A grid change from the editor while the host holds its callback lock for a block: it does
    // not wait for the block, and the analysis thread makes the new grid.
    {
        const juce::ScopedLock block (p.getCallbackLock());
        auto editor = std::async (std::launch::async, [&] { p.setFrameDivision (1.0f / 64.0f); });
        EXPECT_EQ (editor.wait_for (std::chrono::seconds (5)), std::future_status::ready)
            << "the grid change waited for the audio thread";
    }

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return p.getNumFrames() == 64 && ! p.isRebuildPending(); }));
}

TEST (EngineHearing, AReverberantRoomGivesNoNotesForTheReverbsArrival)
{
    // A big room's reverb reaches full strength tens of milliseconds after each hit and rises as
    // an attack would, and pink noise fills the fading tails: every hit still gives its note, and
    // few notes come from the tails, at a pace that leaves the tails heard on their own.
    kitloop::LoopSpec spec { "room", "ForzeeStereo", 108.0, 4, 48000.0, 5, {} };
    spec.bars = { kitloop::Bar { { { "kick", "X.......X......." }, { "snare", "....X.......X..." },
                                   { "hat", "x...x...x.x.x..." } } } };
    spec.room = true;
    spec.roomSize = 0.75f;
    spec.roomWet = 0.3f;
    spec.pinkNoise = true;
    spec.noiseDb = -35.0f;

    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    const auto notes = notesHeardIn (loop, spec);

    const auto perHit = notesPerHit (loop, notes, spec.rate);
    EXPECT_GE (hitsHeard (perHit), (int) perHit.size() - 1);

    // Without a hit's own growth over the tail it falls on, the reverb's build-up and the noise
    // under the fading tails gave almost four notes per hit here; what is left are a few rises of
    // the noise between the sparse hits.
    EXPECT_LE (notesAfterFirstBar (loop, notes, spec.rate), 3 * (int) perHit.size() / 2);
}

TEST (EngineHearing, RareDrumsGetNoteNumbersOfTheirOwn)
{
    // A groove of kick, snare with ghost notes and eighth-note hats accented on the beats, in
    // which two tom fills, open hats and a crash come now and then. The hats, snares and kicks
    // played at other velocities are variants of their drums: they must not spend the note
    // numbers on themselves, so the toms, heard after them, still get one that is mostly theirs.
    const kitloop::Bar groove { { { "kick", "X.......x.x....." }, { "snare", "....X..q....X.q." }, { "hat", "X.x.X.x.X.x.X.x." } } };
    const kitloop::Bar open { { { "kick", "X.......x......." }, { "snare", "....X.q.....X..." }, { "hat", "X.x.X.x.X.x.X..." },
                                { "open", "..............x." } } };
    const kitloop::Bar fill { { { "kick", "X..............." }, { "snare", "....X..q........" }, { "hat", "X.x.X.x........." },
                                { "tomhi", "........X.x....." }, { "tomlo", "............X.x." } } };
    const kitloop::Bar crash { { { "kick", "X.......x.x....." }, { "snare", "....X..q....X..." }, { "hat", "..x.X.x.X.x.X.x." },
                                 { "crash", "X..............." } } };

    for (const auto* kit : { "ForzeeStereo", "ColomboAcousticDrumkit" })
    {
        SCOPED_TRACE (kit);
        kitloop::LoopSpec spec { "rare drums", kit, 110.0, 4, 48000.0, 6, {} };
        spec.bars = { groove, open, fill, crash, open, fill };
        spec.jitterMs = 4.0;
        spec.seed = 31;

        if (! kitloop::isAvailable (spec))
            GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

        const auto loop = kitloop::render (spec);
        const auto notes = notesHeardIn (loop, spec);
        const auto perHit = notesPerHit (loop, notes, spec.rate);

        // For each note number, the drums it played (by the drum heard most in each hit).
        std::map<int, std::map<juce::String, int>> drumsOf;
        std::map<juce::String, std::map<int, int>> numbersOf;

        for (size_t i = 0; i < perHit.size(); ++i)
        {
            if (perHit[i].size() != 1)
                continue;

            const auto& onset = loop.onsets[loop.onsets.size() - perHit.size() + i];
            const auto drum = onset.loudest.startsWith ("tom") ? juce::String ("tom") : onset.loudest;
            drumsOf[perHit[i].front()->number][drum]++;
            numbersOf[drum][perHit[i].front()->number]++;
        }

        ASSERT_FALSE (numbersOf["tom"].empty()) << "no tom heard";

        // The note number the toms played most: most of what it played were toms.
        const auto tomNumber = std::max_element (numbersOf["tom"].begin(), numbersOf["tom"].end(),
                                                 [] (auto& a, auto& b) { return a.second < b.second; })->first;
        int all = 0;
        for (auto& [d, n] : drumsOf[tomNumber])
            all += n;

        EXPECT_GT (2 * drumsOf[tomNumber]["tom"], all) << "note " << tomNumber << ": " << drumsOf[tomNumber]["tom"] << " toms of " << all;
    }
}

TEST (EngineHearing, SoftOffBeatHatsBetweenAccentsAreEachHeardOnce)
{
    // Sixteenth-note hats accented on the beats with soft ones between, fast enough that each
    // soft hat falls on the tail of the hit before it: its frames change hardly more than a
    // tail's bumps do, and its growth over that tail is small. Each is a hit of its own.
    struct Case { const char* kit; double bpm, rate; int minimumHeardPercent; };
    const Case cases[] = { { "The Black Pearl 1.0", 170.0, 44100.0, 95 }, { "ForzeeStereo", 120.0, 48000.0, 95 } };

    const kitloop::Bar groove { { { "kick", "X.......X.x....." }, { "snare", "....X.......X..." }, { "hat", "XoxoXoxoXoxoXoxo" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kit);
        kitloop::LoopSpec spec { "soft hats", c.kit, c.bpm, 4, c.rate, 5, {} };
        spec.bars = { groove };
        spec.jitterMs = 5.0;
        spec.seed = 41;

        if (! kitloop::isAvailable (spec))
            GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

        const auto loop = kitloop::render (spec);
        // At this tempo the window is smaller than at the one the rig prepares at: the latency
        // the processor then reports reaches the host through the message thread.
        DrumLoopRig rig (loop.audio, spec.bpm, spec.rate);
        const auto midi = rig.playSamples (loop.audio.getNumSamples(), true);
        auto& p = rig.processor;
        testhelpers::pumpUntil ([&p] { return p.getLatencySamples() * juce::jmax (1, p.getOversamplingFactor()) == p.getAnalysisLatency(); });
        const auto notes = noteOnsOf (midi, p.getLatencySamples());
        const auto perHit = notesPerHit (loop, notes, spec.rate);
        const auto doubled = std::count_if (perHit.begin(), perHit.end(), [] (const auto& hit) { return hit.size() > 1; });

        EXPECT_GE (100 * hitsHeard (perHit), c.minimumHeardPercent * (int) perHit.size()) << hitsHeard (perHit) << " of " << perHit.size() << " hits";
        EXPECT_EQ (doubled, 0);
        EXPECT_LE (100 * notesAfterFirstBar (loop, notes, spec.rate), 105 * (int) perHit.size());
    }
}

TEST (EngineHearing, TheTailsOfADrummersHitsGiveFewNotesOfTheirOwn)
{
    // Accented and soft hats, ghost snares, open hats, a crash and a tom fill: between the hits,
    // the tails of the open hat, the crash and the toms bump as much as a soft hat changes the
    // frames. A note without a hit near it is such a bump taken for a hit.
    const auto spec = kitloop::drummerSet().front();
    ASSERT_FALSE (spec.room);

    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    const auto notes = notesHeardIn (loop, spec);
    const auto perHit = notesPerHit (loop, notes, spec.rate);
    const auto near = (juce::int64) (0.05 * spec.rate);
    int strays = 0;

    for (const auto& n : notes)
    {
        if (n.time < loop.barLength)
            continue;

        const bool nearHit = std::any_of (loop.onsets.begin(), loop.onsets.end(), [&] (const auto& o) { return std::abs (o.time - n.time) <= near; });
        strays += nearHit ? 0 : 1;
    }

    EXPECT_GE (100 * hitsHeard (perHit), 90 * (int) perHit.size()) << hitsHeard (perHit) << " of " << perHit.size() << " hits";
    EXPECT_LE (100 * strays, 5 * (int) perHit.size()) << strays << " notes away from any hit, for " << perHit.size() << " hits";
}

TEST (EngineHearing, AHitComingIntoARunAfterARiseTurnedDownIsHeard)
{
    // In a room over noise the frames before a soft hit already change as much as the hit's do:
    // their run starts on a rise of the noise or the reverb, which is turned down as no attack.
    // The hit then comes into the same run of frames and must still be looked at.
    const auto spec = kitloop::drummerSet().back();
    ASSERT_TRUE (spec.room);

    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    const auto notes = notesHeardIn (loop, spec);
    const auto perHit = notesPerHit (loop, notes, spec.rate);

    EXPECT_GE (100 * hitsHeard (perHit), 82 * (int) perHit.size()) << hitsHeard (perHit) << " of " << perHit.size() << " hits";
    EXPECT_LE (100 * notesAfterFirstBar (loop, notes, spec.rate), 105 * (int) perHit.size());
}

TEST (EngineHearing, AProcessorPreparedAgainHearsAtOnceWhateverItHeardBefore)
{
    // A host prepares again before an offline bounce or after a device change, and starts its
    // transport over: the engine's clock starts over too, and what it remembers of the last hit
    // must not keep the new hits out.
    const auto spec = twoDrums();
    if (! kitloop::isAvailable (spec))
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const auto loop = kitloop::render (spec);
    DrumLoopRig rig (loop.audio, spec.bpm, spec.rate);
    const auto latency = rig.processor.getLatencySamples();
    const auto before = noteOnsOf (rig.playSamples (4 * loop.audio.getNumSamples(), true), latency);

    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        rig.processor.prepareToPlay (spec.rate, DrumLoopRig::blockSize);
        rig.sampleTime = 0;

        const auto after = noteOnsOf (rig.playSamples (loop.audio.getNumSamples(), offline), rig.processor.getLatencySamples());
        const auto perHit = notesPerHit (loop, after, spec.rate);

        EXPECT_GT (before.size(), 24u);
        EXPECT_EQ (hitsHeard (perHit), (int) perHit.size());
    }
}
