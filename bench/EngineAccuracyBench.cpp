// How well the beat engine hears real drums at its shipped defaults, and what that costs.
//
// Renders its own loops from Debian's hydrogen kits (see tests/KitLoop.h), plays each through the
// product processor with a playing transport, once paced like a real-time host and once as an
// offline render (non-realtime, as fast as the processor goes), and prints per loop:
//   - onset precision, recall and F of the notes on the MIDI output at +-50 and +-25 ms against
//     the hits that went in (note time minus the latency the processor reports; the first bar,
//     in which the engine learns, is left out);
//   - note-number purity: for each note number the share of its notes that stand for its most
//     frequent drum sound (hits within 15 ms count as one sound, e.g. "hat+kick"), and its
//     ceiling: the share six note numbers could reach at best on the same hits;
//   - timing: mean and spread (standard deviation) of note time minus hit time, in ms;
//   - whether the offline render gave the same notes at the same samples as the paced run;
//   - a plain spectral-flux onset detector's F on the same audio, for comparison;
//   - CPU per thread: the audio thread and the "LW Allocator" analysis thread in % of one core,
//     the longest block (wall time), and the blocks in which the audio thread blocked (gave up the
//     processor on a lock or an event) with the longest such wait (wall time minus CPU time).
// Then the cost with the transport stopped.
//
// Two sets of loops: the first ("plain") of steady patterns, the second ("drummer") of what
// drummers really play (tests/KitLoop.h, drummerSet): accented sixteenth hats, ghost snares at
// 10-20 % velocity, open hats, a crash, tom fills, 5-8 ms jitter, a reverberant room over pink
// noise. For these it prints as well notes per hit, how the note velocity follows the played
// velocity (correlation over matched hits, and per drum the mean velocity of its ghost notes
// against that of its accents), and the share of notes at full velocity; beside the correlation,
// that of each hit's true loudness (its loudest drum's) against that drum's loudest in the whole
// loop: what a velocity that follows loudness could reach knowing every drum's loudest beforehand
// and hearing each drum apart from those struck with it.
//
// With --details, every note with its nearest hit, the slots learned and forgotten, and per note
// number the sounds it played (and per sound the notes it lost to another sound's number); the
// same by the drums heard in each hit (its loudest, then those within 12 dB of it), which tells a
// snare struck with a hat from a hat over a ghost snare, and the purity over those.
//
// Usage: EngineAccuracyBench [--fast] [--loop <substring>] [--block <samples>] [--details]
//                            [--set plain|drummer]  (one set only; both by default)
//                            [--size <division>]   (analysis window 1/32 .. 1/512 of a bar, as the
//                                                   editor's size box sets it; default: the shipped one)
//                            [--export <folder>]   (writes the loops and their truth, measures nothing)
//                            [--mag <dB>]          (another "Mag Threshold" than the shipped one)
//                            [--stopped]           (only the cost with the transport stopped)
//                            [--offline]           (the offline render only, its figures printed for both
//                                                   runs: quick and the same on a loaded machine)
//                            [--take <n>]          (another take of every loop: other humanised velocities
//                                                   and timing, and in the drummer set other ghost notes)
//   --details prints each note with its nearest hit, each missed hit with the test of the detection it
//   failed (and the counts per test), the slots' story and where the offline render differs; --onsets
//   adds every onset the analysis looked at with what it decided and the nearest hit. Beside "same
//   notes as paced" it says how often the paced analysis fell behind: frames it read after the
//   history held the next bar there, and notes it handed over only after the block they were due in
//   (an offline render waits for the analysis, so those are a real-time run on a loaded machine).
//   --fast paces at four times real time (quicker, for development; the figures to quote are
//   from the default pacing).

#include "BenchHome.h"
#include "BenchSupport.h"
#include "engine/GrooveLatheProc.h"

#include <juce_events/juce_events.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <ctime>
#include <sys/resource.h>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace
{
    /** Times this thread has blocked (waited on a lock, an event or a sleep) so far. */
    long voluntarySwitches()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    }

    double threadCpuSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
    }

    /** CPU seconds used so far by the process's threads of that name (from /proc). */
    double namedThreadCpuSeconds (const juce::String& name)
    {
        double total = 0.0;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (task.getChildFile ("comm").loadFileAsString().trim() != name)
                continue;

            std::ifstream schedstat (task.getChildFile ("schedstat").getFullPathName().toStdString());
            double ns = 0.0;
            if (schedstat >> ns)
                total += ns * 1.0e-9;
        }

        return total;
    }

    struct Note
    {
        juce::int64 time;   // host samples: as it left the processor, or less the latency to compare with its hit
        int number;
        float velocity;
    };

    /** A slot that was learned or forgotten, as seen between two blocks (host samples). */
    struct SlotEvent
    {
        juce::int64 time;
        int slot;
        bool learned;       // else forgotten
        int compared, matched;  // the counters the slot had before the event
    };

    struct RunResult
    {
        std::vector<Note> notes;
        std::vector<SlotEvent> slotEvents;
        std::vector<GrooveLatheProc::DetectionEvent> detection;     // --details: what the analysis decided (processing samples)
        double magThreshold = 0.0, varThreshold = 0.0;
        std::array<std::pair<int, int>, FingerprintMatcher::numSlots> slotCounters {};   // compared, matched at the end
        int latency = 0;
        double audioCpu = 0.0, analysisCpu = 0.0, seconds = 0.0;
        double longestBlockMs = 0.0, longestWaitMs = 0.0, firstBlockMs = 0.0;
        int blockedBlocks = 0;
        int slotsReady = 0;
        int framesReadTooLate = 0, notesPlayedLate = 0;
        int fftSize = 0, oversampling = 1;
    };

    juce::File makeFreshHome()
    {
        auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("gl-accuracy-home", "");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        return home;
    }

    /** Plays the loop through a fresh processor on an audio thread of its own while this thread
        runs the message loop, as a host does. */
    float magThresholdOverride = 0.0f;     // 0: the shipped default (for exploring other values)
    int sizeDivision = 0;                  // 0: the shipped analysis window
    bool watchSlots = false;               // --details: log slots learned and forgotten
    bool offlineOnly = false;              // --offline: the offline render only (its figures stand for both)
    int variant = 0;                       // --take: another take of every loop (0: the usual one)
    bool traceOnsets = false;              // --onsets: every onset the analysis looked at, with its nearest hit

    RunResult run (const kitloop::LoopSpec& spec, const kitloop::Rendered& loop, bool offline, double pace,
                   int block, bool playing, double stoppedSeconds = 0.0)
    {
        RunResult result;
        const auto home = makeFreshHome();
        const auto clips = bench::writePlayerClips (spec, loop.voices, home);   // the loop's own sounds only

        std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
        auto& p = dynamic_cast<GrooveLatheProc&> (*created);
        bench::Transport transport;
        transport.set (0, spec.rate, spec.bpm, spec.numerator, playing);
        p.setPlayConfigDetails (2, 2, spec.rate, block);
        p.setPlayHead (&transport);
        p.setNonRealtime (offline);
        p.prepareToPlay (spec.rate, block);

        for (int waited = 0; waited < 10000; waited += 10)
        {
            if (p.getSettingsTree().hasProperty ("pluginName") && ! p.isLoading())
                break;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        for (int i = 0; i < clips.size(); ++i)
            p.getPlayer (i)->loadFileNow (clips[i]);

        if (magThresholdOverride != 0.0f)
            p.getParam (GrooveLatheProc::magThresholdParam)->setValueInUnits (magThresholdOverride);

        if (sizeDivision > 0)
        {
            // As the editor's size box sets it: a fraction of whatever bar the host plays.
            p.setAnalysisSizeDivision (sizeDivision);

            for (int waited = 0; waited < 10000 && p.isRebuildPending(); waited += 10)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        result.oversampling = juce::jmax (1, p.getOversamplingFactor());
        const juce::int64 total = playing ? (juce::int64) loop.audio.getNumSamples() : (juce::int64) (stoppedSeconds * spec.rate);
        const int numBlocks = (int) (total / block);
        result.seconds = (double) numBlocks * block / spec.rate;

        const double analysisBefore = namedThreadCpuSeconds ("LW Allocator");
        std::atomic<bool> done { false };

        // Drained after every block by the thread that plays, its only reader.
        auto detectionTrace = std::make_unique<GrooveLatheProc::DetectionTrace>();
        if (watchSlots)
            p.setDetectionTrace (detectionTrace.get());

        auto drainTrace = [&]
        {
            GrooveLatheProc::DetectionEvent e;
            while (detectionTrace->pop (e))
                result.detection.push_back (e);
        };

        juce::Thread::launch ([&]
        {
            // What each slot held after the last block: ready, compared, matched.
            struct Seen { bool ready = false; int compared = 0, matched = 0; };
            std::array<Seen, FingerprintMatcher::numSlots> seen {};
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const auto start = juce::Time::getMillisecondCounterHiRes();

            for (int b = 0; b < numBlocks; ++b)
            {
                const juce::int64 t = (juce::int64) b * block;

                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, loop.audio, ch, (int) (t % loop.audio.getNumSamples()), block);

                transport.set (t, spec.rate, spec.bpm, spec.numerator, playing);
                midi.clear();

                const double wallStart = juce::Time::getMillisecondCounterHiRes();
                const double cpuStart = threadCpuSeconds();
                const long switchesBefore = voluntarySwitches();
                {
                    const juce::ScopedLock sl (p.getCallbackLock());
                    p.processBlock (buffer, midi);
                }
                const bool blocked = voluntarySwitches() != switchesBefore;
                const double cpu = threadCpuSeconds() - cpuStart;
                const double wallMs = juce::Time::getMillisecondCounterHiRes() - wallStart;

                // A wait is time the thread gave up the processor itself (a lock, an event);
                // time taken from it by other programs is not the processor's doing.
                result.audioCpu += cpu;
                result.longestBlockMs = juce::jmax (result.longestBlockMs, wallMs);

                if (blocked)
                {
                    ++result.blockedBlocks;
                    result.longestWaitMs = juce::jmax (result.longestWaitMs, wallMs - cpu * 1000.0);
                }
                if (b == 0)
                    result.firstBlockMs = wallMs;

                // Read outside the measured time, without the analysis thread's locks (figures
                // for looking at): a slot learned anew starts its counters at 0, so a forget and
                // a learn between two blocks still show.
                if (watchSlots)
                {
                    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
                    {
                        auto* slot = p.getMatcher().getSlot (i);
                        const Seen now { slot->ready.load(), slot->fingerprint.compareCount, slot->fingerprint.matchCount };
                        auto& was = seen[(size_t) i];
                        const auto t1 = t + block;

                        if (was.ready && (! now.ready || now.compared < was.compared || now.matched < was.matched))
                            result.slotEvents.push_back ({ t1, i, false, was.compared, was.matched });

                        if (now.ready && (! was.ready || now.compared < was.compared || now.matched < was.matched))
                            result.slotEvents.push_back ({ t1, i, true, 0, 0 });

                        was = now;
                    }
                }

                drainTrace();

                for (const auto m : midi)
                    if (m.getMessage().isNoteOn())
                        result.notes.push_back ({ t + m.samplePosition, m.getMessage().getNoteNumber(), m.getMessage().getFloatVelocity() });

                if (! offline)
                {
                    const double due = start + (double) (b + 1) * block / spec.rate * 1000.0 / pace;
                    const double wait = due - juce::Time::getMillisecondCounterHiRes();
                    if (wait > 0.5)
                        juce::Thread::sleep ((int) wait);
                }
            }

            for (int waited = 0; waited < 2000 && p.isAnalysisBehind(); ++waited)
                juce::Thread::sleep (1);

            drainTrace();
            done = true;
        });

        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        result.analysisCpu = namedThreadCpuSeconds ("LW Allocator") - analysisBefore;

        // The window and the latency follow the loop's tempo from its first block on; the host
        // hears of the latency from the message loop run above.
        for (int waited = 0; waited < 2000 && p.getLatencySamples() * result.oversampling != p.getAnalysisLatency(); waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        p.setDetectionTrace (nullptr);
        result.magThreshold = p.getParam (GrooveLatheProc::magThresholdParam)->getCurrentValue();
        result.varThreshold = p.getParam (GrooveLatheProc::varThresholdParam)->getCurrentValue();
        result.latency = p.getLatencySamples();
        result.framesReadTooLate = p.getFramesReadTooLate();
        result.notesPlayedLate = p.getNotesPlayedLate();
        result.fftSize = p.getAnalysisFftSize();

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        {
            if (auto* s = p.getMatcher().getSlot (i))
            {
                result.slotsReady += s->ready ? 1 : 0;
                result.slotCounters[(size_t) i] = { s->fingerprint.compareCount, s->fingerprint.matchCount };
            }
        }

        created.reset();
        home.deleteRecursively();
        return result;
    }

    //==============================================================================
    struct Score
    {
        int truth = 0, detected = 0, matched = 0;
        double precision = 0, recall = 0, f = 0;
        double meanMs = 0, spreadMs = 0;
        double purity = 0, ceiling = 0;
        double notesPerHit = 0;
        double velocityCorrelation = 0;     // of note velocity with played velocity, matched hits
        double loudnessCorrelation = 0;     // of each hit's loudness against its drum's loudest, the same hits:
                                            // what a velocity that follows loudness can reach
        double ghostToAccent = 0;           // the highest, over drums, of mean ghost / mean accent velocity
        juce::String ghostDrum;             // the drum it was measured on
        double fullVelocityShare = 0;       // notes at velocity 127
        std::map<int, std::map<juce::String, int>> byNote;     // matched notes: per note number, the sounds it played
        std::map<int, std::map<juce::String, int>> byNoteHeard;    // the same by the drums heard (kitloop::heardDb)
        std::map<juce::String, std::map<juce::String, int>> heardAs;   // per sound, matched hits by the drums heard
        double heardPurity = 0, heardCeiling = 0;
    };

    /** One-to-one matching of notes to onsets within the tolerance, closest pairs first. */
    Score score (const std::vector<kitloop::Onset>& onsets, const std::vector<Note>& detections,
                 double rate, double toleranceMs, juce::int64 from,
                 std::vector<const kitloop::Onset*>* missed = nullptr)
    {
        Score s;
        const auto tolerance = (juce::int64) (toleranceMs * 0.001 * rate);
        std::vector<const kitloop::Onset*> truth;
        for (auto& o : onsets)
            if (o.time >= from)
                truth.push_back (&o);

        // Notes are taken from a tolerance before the scored stretch, so that one for its first hit
        // played early still counts; a note left over there that stands for a hit of the unscored
        // stretch (its last, played a little early) is no false one.
        std::vector<Note> found;
        for (auto& d : detections)
            if (d.time >= from - tolerance)
                found.push_back (d);

        std::vector<const kitloop::Onset*> beforeFrom;
        for (auto& o : onsets)
            if (o.time >= from - tolerance && o.time < from)
                beforeFrom.push_back (&o);

        s.truth = (int) truth.size();
        s.detected = (int) found.size();

        // Closest pairs first, so a stray note next to a hit does not take the hit from the note
        // that belongs to it.
        struct Pair { juce::int64 distance; size_t note, hit; };
        std::vector<Pair> pairs;

        for (size_t d = 0; d < found.size(); ++d)
            for (size_t i = 0; i < truth.size(); ++i)
                if (std::abs (found[d].time - truth[i]->time) <= tolerance)
                    pairs.push_back ({ std::abs (found[d].time - truth[i]->time), d, i });

        std::sort (pairs.begin(), pairs.end(), [] (const Pair& a, const Pair& b) { return a.distance < b.distance; });

        std::vector<bool> noteUsed (found.size(), false), hitUsed (truth.size(), false);
        std::vector<double> errors;
        auto& byNote = s.byNote;
        std::map<juce::String, int> byLabel;
        std::vector<std::pair<double, double>> velocities;                  // played, note
        std::vector<std::pair<double, double>> loudnesses;                  // played, loudness / the drum's loudest
        std::map<juce::String, float> loudestOf;
        for (auto* o : truth)
            loudestOf[o->loudest] = juce::jmax (loudestOf[o->loudest], o->loudness);
        std::map<juce::String, std::pair<std::vector<double>, std::vector<double>>> ghostsAndAccents;

        for (const auto& p : pairs)
        {
            if (noteUsed[p.note] || hitUsed[p.hit])
                continue;

            noteUsed[p.note] = hitUsed[p.hit] = true;
            ++s.matched;
            errors.push_back ((double) (found[p.note].time - truth[p.hit]->time) / rate * 1000.0);
            byNote[found[p.note].number][truth[p.hit]->label]++;
            byLabel[truth[p.hit]->label]++;
            s.byNoteHeard[found[p.note].number][truth[p.hit]->heard]++;
            s.heardAs[truth[p.hit]->label][truth[p.hit]->heard]++;

            const auto& hit = *truth[p.hit];
            velocities.push_back ({ hit.velocity, found[p.note].velocity });
            loudnesses.push_back ({ hit.velocity, hit.loudness / juce::jmax (1.0e-9f, loudestOf[hit.loudest]) });

            // Ghosts and accents of a drum, by the drum heard most in the onset.
            if (hit.velocity < 0.3f)
                ghostsAndAccents[hit.loudest].first.push_back (found[p.note].velocity);
            else if (hit.velocity >= 0.9f)
                ghostsAndAccents[hit.loudest].second.push_back (found[p.note].velocity);
        }

        std::vector<bool> beforeFromUsed (beforeFrom.size(), false);

        for (size_t d = 0; d < found.size(); ++d)
        {
            if (noteUsed[d])
                continue;

            for (size_t i = 0; i < beforeFrom.size(); ++i)
            {
                if (! beforeFromUsed[i] && std::abs (found[d].time - beforeFrom[i]->time) <= tolerance)
                {
                    beforeFromUsed[i] = noteUsed[d] = true;
                    --s.detected;
                    break;
                }
            }
        }

        if (missed != nullptr)
            for (size_t i = 0; i < truth.size(); ++i)
                if (! hitUsed[i])
                    missed->push_back (truth[i]);

        s.notesPerHit = s.truth > 0 ? (double) s.detected / s.truth : 0.0;

        int atFull = 0;
        for (auto& d : found)
            atFull += juce::roundToInt (d.velocity * 127.0f) >= 127 ? 1 : 0;
        s.fullVelocityShare = found.empty() ? 0.0 : (double) atFull / (double) found.size();

        auto correlation = [] (const std::vector<std::pair<double, double>>& values)
        {
            if (values.size() <= 2)
                return 0.0;

            double ma = 0, mb = 0;
            for (auto& [a, b] : values) { ma += a; mb += b; }
            ma /= (double) values.size();
            mb /= (double) values.size();
            double sab = 0, saa = 0, sbb = 0;
            for (auto& [a, b] : values) { sab += (a - ma) * (b - mb); saa += (a - ma) * (a - ma); sbb += (b - mb) * (b - mb); }
            return saa > 0 && sbb > 0 ? sab / std::sqrt (saa * sbb) : 0.0;
        };

        s.velocityCorrelation = correlation (velocities);
        s.loudnessCorrelation = correlation (loudnesses);

        s.ghostToAccent = -1.0;
        for (auto& [label, lists] : ghostsAndAccents)
        {
            if (lists.first.empty() || lists.second.empty())
                continue;

            auto mean = [] (const std::vector<double>& v) { double t = 0; for (auto x : v) t += x; return t / (double) v.size(); };
            const auto ratio = mean (lists.first) / juce::jmax (1.0e-6, mean (lists.second));

            if (ratio > s.ghostToAccent)
            {
                s.ghostToAccent = ratio;
                s.ghostDrum = label;
            }
        }

        s.precision = s.detected > 0 ? (double) s.matched / s.detected : 0.0;
        s.recall = s.truth > 0 ? (double) s.matched / s.truth : 0.0;
        s.f = s.precision + s.recall > 0 ? 2 * s.precision * s.recall / (s.precision + s.recall) : 0.0;

        if (! errors.empty())
        {
            double sum = 0, squares = 0;
            for (auto e : errors) { sum += e; squares += e * e; }
            s.meanMs = sum / (double) errors.size();
            s.spreadMs = std::sqrt (juce::jmax (0.0, squares / (double) errors.size() - s.meanMs * s.meanMs));
        }

        // Share of the notes whose number stands for their sound, and the most six numbers could reach.
        auto purityOf = [&s] (const std::map<int, std::map<juce::String, int>>& notes) -> std::pair<double, double>
        {
            int pure = 0;
            std::map<juce::String, int> perLabel;
            for (auto& [note, labels] : notes)
            {
                int most = 0;
                for (auto& [label, count] : labels)
                {
                    most = juce::jmax (most, count);
                    perLabel[label] += count;
                }
                pure += most;
            }

            std::vector<int> counts;
            for (auto& [label, count] : perLabel)
                counts.push_back (count);
            std::sort (counts.rbegin(), counts.rend());
            int best = 0;
            for (size_t i = 0; i < counts.size() && i < 6; ++i)
                best += counts[i];

            return { (double) pure / s.matched, (double) best / s.matched };
        };

        if (s.matched > 0)
        {
            std::tie (s.purity, s.ceiling) = purityOf (byNote);
            std::tie (s.heardPurity, s.heardCeiling) = purityOf (s.byNoteHeard);
        }

        return s;
    }

    //==============================================================================
    /** A plain onset detector for comparison: log-magnitude spectral flux (2048-point Hann
        window, 10 ms hop), a moving-median threshold and peak picking. */
    std::vector<Note> spectralFluxOnsets (const juce::AudioBuffer<float>& audio, double rate)
    {
        constexpr int order = 11, size = 1 << order;
        const int hop = (int) (0.01 * rate);
        juce::dsp::FFT fft (order);
        juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
        std::vector<float> work (2 * size), previous (size / 2 + 1, 0.0f);
        std::vector<double> flux;

        for (int start = 0; start + size <= audio.getNumSamples(); start += hop)
        {
            for (int i = 0; i < size; ++i)
                work[(size_t) i] = 0.5f * (audio.getSample (0, start + i) + audio.getSample (1, start + i));
            window.multiplyWithWindowingTable (work.data(), (size_t) size);
            fft.performFrequencyOnlyForwardTransform (work.data(), true);

            double sum = 0.0;
            for (int k = 0; k <= size / 2; ++k)
            {
                const float m = std::log1p (100.0f * work[(size_t) k]);
                sum += juce::jmax (0.0f, m - previous[(size_t) k]);
                previous[(size_t) k] = m;
            }
            flux.push_back (sum);
        }

        std::vector<Note> onsets;
        const int half = 5;
        double lastOnset = -1.0e9;

        for (int i = 1; i + 1 < (int) flux.size(); ++i)
        {
            std::vector<double> around;
            for (int j = juce::jmax (0, i - 3 * half); j <= juce::jmin ((int) flux.size() - 1, i + half); ++j)
                around.push_back (flux[(size_t) j]);
            std::nth_element (around.begin(), around.begin() + (long) around.size() / 2, around.end());
            const double threshold = around[around.size() / 2] * 1.5 + 2.0;

            if (flux[(size_t) i] > threshold && flux[(size_t) i] >= flux[(size_t) i - 1] && flux[(size_t) i] >= flux[(size_t) i + 1]
                 && (i - lastOnset) * hop >= 0.03 * rate)
            {
                // The frame's change is centred half a window after its start, less a hop.
                onsets.push_back ({ (juce::int64) i * hop + size / 2 - hop / 2, 0, 1.0f });
                lastOnset = i;
            }
        }

        return onsets;
    }

    /** Every note with the nearest hit, and every hit no note came near: for finding faults. */
    void printDetails (const std::vector<kitloop::Onset>& onsets, const std::vector<Note>& detections,
                       double rate, int barLength)
    {
        for (auto& d : detections)
        {
            const kitloop::Onset* nearest = nullptr;
            for (auto& o : onsets)
                if (nearest == nullptr || std::abs (o.time - d.time) < std::abs (nearest->time - d.time))
                    nearest = &o;

            std::cout << "    note " << d.number << " vel " << juce::roundToInt (d.velocity * 127.0f) << " at bar " << d.time / barLength << " + "
                      << std::setw (6) << std::fixed << std::setprecision (1) << (double) (d.time % barLength) / rate * 1000.0 << " ms";
            if (nearest != nullptr)
                std::cout << "  nearest " << nearest->label << " (played " << std::setprecision (2) << nearest->velocity << ") " << std::setprecision (1)
                          << (double) (d.time - nearest->time) / rate * 1000.0 << " ms";
            std::cout << "\n";
        }

        for (auto& o : onsets)
        {
            bool near = false;
            for (auto& d : detections)
                near = near || std::abs (d.time - o.time) <= (juce::int64) (0.05 * rate);
            if (! near)
                std::cout << "    missed " << o.label << " at bar " << o.time / barLength << " + "
                          << std::fixed << std::setprecision (1) << (double) (o.time % barLength) / rate * 1000.0 << " ms\n";
        }
    }

    /** Which test of the detection each missed hit failed, from what the analysis traced: an
        onset it looked at near the hit and turned down (and why), a run of hit frames it took as
        one onset with an earlier one, or frames that never passed the thresholds. Prints one line
        per missed hit and the counts per test. */
    void printMisses (const RunResult& r, const std::vector<const kitloop::Onset*>& missed, double rate, int barLength,
                      const std::vector<const kitloop::Onset*>& allOnsets = {})
    {
        using Event = GrooveLatheProc::DetectionEvent;
        const double factor = juce::jmax (1, r.oversampling);
        const auto window = (juce::int64) (r.fftSize / factor);
        const auto near = (juce::int64) (0.025 * rate);
        std::map<std::string, int> counts;

        auto hostTime = [factor] (const Event& e) { return (juce::int64) std::llround ((double) e.time / factor); };
        auto kindName = [] (Event::Kind k) -> std::string
        {
            switch (k)
            {
                case Event::note:       return "note";
                case Event::unmatched:  return "onset no slot took";
                case Event::tooShort:   return "run too short after the last onset";
                case Event::withinGap:  return "within the minimum gap";
                case Event::weakRise:   return "attack rise below the minimum";
                case Event::weakGrowth: return "growth below the minimum";
                case Event::faint:      return "soft, without a clear attack or a hit's level";
                case Event::frame:      break;
            }
            return "frame";
        };

        for (const auto* o : missed)
        {
            const Event* closest = nullptr;
            float strongest = -100.0f, variance = -100.0f;
            bool inRun = false;

            for (auto& e : r.detection)
            {
                const auto t = hostTime (e);

                if (e.kind == Event::frame)
                {
                    // Frames whose window holds the hit's start and its first milliseconds.
                    if (t > o->time - window + near / 5 && t <= o->time + near / 2)
                    {
                        if (e.strength > strongest)
                        {
                            strongest = e.strength;
                            variance = e.variance;
                        }
                        inRun = inRun || e.hit;
                    }
                }
                else if (e.kind == Event::tooShort ? (t > o->time - window && t <= o->time + near)
                                                    : std::abs (t - o->time) <= near)
                {
                    // An onset turned down near the hit tells more than a note played for another.
                    const bool better = closest == nullptr
                                         || ((e.kind == Event::note) == (closest->kind == Event::note)
                                               ? std::abs (t - o->time) < std::abs (hostTime (*closest) - o->time)
                                               : closest->kind == Event::note);
                    if (better)
                        closest = &e;
                }
            }

            std::string why;
            if (closest != nullptr)
                why = closest->kind == Event::note ? "one note with a neighbouring hit" : kindName (closest->kind);
            else if (inRun)
                why = "hit frames taken as one onset with an earlier hit";
            else if (strongest < (float) r.magThreshold)
                why = "frames below the magnitude threshold";
            else if (variance < (float) r.varThreshold)
                why = "frames below the variance threshold";
            else
                why = "frames passed, no onset traced";

            ++counts[why];
            std::cout << "    missed " << o->label << " (played " << std::fixed << std::setprecision (2) << o->velocity << ") at bar "
                      << o->time / barLength << " + " << std::setprecision (1) << (double) (o->time % barLength) / rate * 1000.0
                      << " ms: " << why;
            if (closest != nullptr)
                std::cout << " (at " << std::setprecision (1) << (double) (hostTime (*closest) - o->time) / rate * 1000.0
                          << " ms, value " << std::setprecision (2) << closest->value << ")";
            std::cout << "; strongest frame " << std::setprecision (1) << strongest << " dB, variance " << variance << " dB\n";
        }

        if (traceOnsets)
        {
            for (auto& e : r.detection)
            {
                if (e.kind == Event::frame)
                    continue;
                const auto t = hostTime (e);
                const kitloop::Onset* nearest = nullptr;
                for (auto* o : allOnsets)
                    if (nearest == nullptr || std::abs (o->time - t) < std::abs (nearest->time - t))
                        nearest = o;
                std::cout << "    onset " << kindName (e.kind) << " at bar " << t / barLength << " + " << std::setprecision (1)
                          << (double) (t % barLength) / rate * 1000.0 << " ms, value " << std::setprecision (2) << e.value;
                if (nearest != nullptr)
                    std::cout << "; nearest " << nearest->label << " (played " << nearest->velocity << ") " << std::setprecision (1)
                              << (double) (t - nearest->time) / rate * 1000.0 << " ms";
                std::cout << "\n";
            }
        }

        std::cout << "    missed hits by test:";
        for (auto& [why, count] : counts)
            std::cout << "  " << why << " " << count << ";";
        std::cout << "\n";
    }

    /** How the slots were spent: each learning with the sound it took (the hit of the nearest
        note of that number), each forgetting with the slot's counters, then per note number the
        sounds it played. Tells whether learning or forgetting decided what got a slot. */
    void printSlotStory (const RunResult& r, const std::vector<kitloop::Onset>& onsets, double rate, int barLength)
    {
        std::map<juce::String, int> heard;
        for (auto& o : onsets)
            heard[o.label]++;

        int learnings = 0, forgettings = 0;

        for (auto& e : r.slotEvents)
        {
            std::cout << "    slot " << e.slot << " (note " << 64 + e.slot << ") " << (e.learned ? "learned " : "forgotten")
                      << " by bar " << e.time / barLength << " + " << std::fixed << std::setprecision (1)
                      << (double) (e.time % barLength) / rate * 1000.0 << " ms";

            if (e.learned)
            {
                ++learnings;
                // The note that left nearest the moment the slot was seen learned is the learned hit's.
                const Note* nearest = nullptr;
                for (auto& n : r.notes)
                    if (n.number == 64 + e.slot && (nearest == nullptr || std::abs (n.time - e.time) < std::abs (nearest->time - e.time)))
                        nearest = &n;

                const kitloop::Onset* hit = nullptr;
                if (nearest != nullptr)
                    for (auto& o : onsets)
                        if (hit == nullptr || std::abs (o.time - (nearest->time - r.latency)) < std::abs (hit->time - (nearest->time - r.latency)))
                            hit = &o;

                if (hit != nullptr)
                    std::cout << ": " << hit->label << " (played " << std::setprecision (2) << hit->velocity << ", "
                              << heard[hit->label] << " such hits in the loop)";
            }
            else
            {
                ++forgettings;
                std::cout << " after " << e.compared << " comparisons, " << e.matched << " matches";
            }

            std::cout << "\n";
        }

        std::cout << "    " << learnings << " learnings, " << forgettings << " forgettings; at the end (compared / matched):";
        for (size_t i = 0; i < r.slotCounters.size(); ++i)
            std::cout << "  " << 64 + (int) i << ": " << r.slotCounters[i].first << "/" << r.slotCounters[i].second;
        std::cout << "\n    sounds in the loop:";
        for (auto& [label, count] : heard)
            std::cout << " " << label << " " << count;
        std::cout << "\n";
    }

    /** Which sounds share a note number and which sound is split over several: per number its
        sounds, most first, and per sound the notes it lost to numbers where another sound is the
        most frequent (what purity loses), so the costliest confusions show. */
    void printConfusion (const Score& s)
    {
        std::map<juce::String, int> lost, split;

        for (auto& [note, labels] : s.byNote)
        {
            std::vector<std::pair<int, juce::String>> sorted;
            for (auto& [label, count] : labels)
                sorted.push_back ({ count, label });
            std::sort (sorted.rbegin(), sorted.rend());

            std::cout << "    note " << note << ":";
            for (auto& [count, label] : sorted)
                std::cout << " " << label << " " << count;
            std::cout << "\n";

            for (size_t i = 0; i < sorted.size(); ++i)
            {
                split[sorted[i].second]++;
                if (i > 0)
                    lost[sorted[i].second] += sorted[i].first;
            }
        }

        std::vector<std::pair<int, juce::String>> costs;
        for (auto& [label, count] : lost)
            costs.push_back ({ count, label });
        std::sort (costs.rbegin(), costs.rend());

        // Whether the confused sounds differ to the ear: a combination whose other drums lie far
        // under the loudest sounds as that drum alone.
        std::cout << "    sounds by the drums heard (the loudest first, then those within " << kitloop::heardDb << " dB of it):";
        for (auto& [label, heard] : s.heardAs)
            if (heard.size() > 1 || heard.begin()->first != label)
                for (auto& [as, count] : heard)
                    std::cout << " " << label << " as " << as << " " << count << ";";
        std::cout << "\n";

        for (auto& [note, labels] : s.byNoteHeard)
        {
            std::vector<std::pair<int, juce::String>> sorted;
            for (auto& [label, count] : labels)
                sorted.push_back ({ count, label });
            std::sort (sorted.rbegin(), sorted.rend());

            std::cout << "    note " << note << " by the drums heard:";
            for (auto& [count, label] : sorted)
                std::cout << " " << label << " " << count;
            std::cout << "\n";
        }

        std::cout << "    purity over the drums heard " << std::fixed << std::setprecision (3) << s.heardPurity
                  << " of ceiling " << s.heardCeiling << "\n";

        std::cout << "    purity lost (notes under another sound's number):";
        for (auto& [count, label] : costs)
            std::cout << " " << label << " " << count;
        std::cout << "\n    numbers per sound:";
        for (auto& [label, numbers] : split)
            std::cout << " " << label << " " << numbers;
        std::cout << "\n";
    }

    std::string fixed (double v, int decimals, int width)
    {
        std::ostringstream s;
        s << std::fixed << std::setprecision (decimals) << std::setw (width) << v;
        return s.str();
    }
}

//==============================================================================
int main (int argc, char** argv)
{
    const BenchHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;

    double pace = 1.0;
    int block = 512;
    juce::String only, onlySet;
    bool details = false, stoppedOnly = false;
    juce::File exportFolder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--fast")                         pace = 4.0;
        else if (arg == "--loop" && i + 1 < argc)    only = argv[++i];
        else if (arg == "--set" && i + 1 < argc)     onlySet = argv[++i];
        else if (arg == "--block" && i + 1 < argc)   block = juce::String (argv[++i]).getIntValue();
        else if (arg == "--size" && i + 1 < argc)    sizeDivision = juce::String (argv[++i]).getIntValue();
        else if (arg == "--details")                 details = watchSlots = true;
        else if (arg == "--onsets")                  details = watchSlots = traceOnsets = true;
        else if (arg == "--stopped")                 stoppedOnly = true;
        else if (arg == "--offline")                 offlineOnly = true;
        else if (arg == "--take" && i + 1 < argc)    variant = juce::String (argv[++i]).getIntValue();
        else if (arg == "--mag" && i + 1 < argc)     magThresholdOverride = juce::String (argv[++i]).getFloatValue();
        else if (arg == "--export" && i + 1 < argc)  exportFolder = juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]));
    }

    std::cout << "Beat engine accuracy at the shipped defaults, block " << block << ", paced at "
              << pace << "x real time and offline"
              << (sizeDivision > 0 ? ", analysis window 1/" + std::to_string (sizeDivision) + " of a bar" : std::string())
              << "\n(first bar left out; F/P/R at +-50 ms and F at +-25 ms; timing = note - hit - latency;\n"
              << " purity per note number over combination labels (a kick with a hat is its own sound), beside its ceiling for six numbers;\n"
              << " velocity: correlation of note with played velocity, the highest ghost / accent ratio of a drum, share of notes at 127)\n\n";

    std::vector<std::pair<juce::String, std::vector<kitloop::LoopSpec>>> sets {
        { "plain", kitloop::accuracySet() },
        { "drummer", kitloop::drummerSet() },
    };

    // Other takes of the same loops: other humanised velocities and timing, and for the drummer
    // set other ghost notes, so that figures are not those of one take only.
    if (variant != 0)
    {
        for (auto& [setName, specs] : sets)
        {
            for (auto& spec : specs)
            {
                if (setName == "drummer")
                {
                    bool sixteenths = false;

                    for (auto& [voice, steps] : spec.bars.front().lanes)
                        sixteenths = sixteenths || (voice == "hat" && steps.containsChar ('o'));

                    spec.bars = kitloop::drummerBars (spec.numerator, spec.numBars, spec.seed + (unsigned) variant, sixteenths);
                }

                spec.seed += (unsigned) variant;
            }
        }
    }

    for (const auto& [setName, specs] : sets)
    {
        if (stoppedOnly || (onlySet.isNotEmpty() && onlySet != setName))
            continue;

        double sumF = 0, sumF25 = 0, sumFlux = 0, sumPurity = 0, sumCeiling = 0, sumCorrelation = 0;
        double worstSpread = 0, audioCpu = 0, analysisCpu = 0, seconds = 0, longestWait = 0, longestBlock = 0, firstBlock = 0;
        double lowestF = 1.0, mostNotesPerHit = 0, lowestCorrelation = 1.0, worstGhost = -1.0, latencyMs = 0;
        int blockedBlocks = 0;
        int loops = 0, sameEverywhere = 0;

        for (const auto& spec : specs)
        {
            if (only.isNotEmpty() && ! spec.name.containsIgnoreCase (only))
                continue;

            if (! kitloop::isAvailable (spec))
            {
                std::cout << spec.name << ": kit not installed (Debian package hydrogen-drumkits)\n";
                continue;
            }

            const auto loop = kitloop::render (spec);

            if (exportFolder != juce::File())
            {
                // The loop and its truth, for looking at or analysing elsewhere.
                exportFolder.createDirectory();
                const auto base = spec.name.replaceCharacters (" /+", "___");
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (exportFolder.getChildFile (base + ".wav")),
                                                                                      spec.rate, 2, 24, {}, 0));
                writer->writeFromAudioSampleBuffer (loop.audio, 0, loop.audio.getNumSamples());
                juce::String truth;
                truth << "# rate " << spec.rate << " bar " << loop.barLength << " bpm " << spec.bpm << " numerator " << spec.numerator << "\n";
                for (auto& o : loop.onsets)
                    truth << o.time << " " << o.label << " " << o.loudest << " " << o.velocity << "\n";
                exportFolder.getChildFile (base + ".txt").replaceWithText (truth);
                continue;
            }

            RunResult paced;

            if (! offlineOnly)
                paced = run (spec, loop, false, pace, block, true);

            const auto offline = run (spec, loop, true, pace, block, true);

            if (offlineOnly)
                paced = offline;

            auto detections = [] (const RunResult& r)
            {
                std::vector<Note> d;
                for (auto& n : r.notes)
                    d.push_back ({ n.time - r.latency, n.number, n.velocity });
                return d;
            };

            const auto from = (juce::int64) loop.barLength;
            const auto s50 = score (loop.onsets, detections (paced), spec.rate, 50.0, from);
            const auto s25 = score (loop.onsets, detections (paced), spec.rate, 25.0, from);
            const auto o50 = score (loop.onsets, detections (offline), spec.rate, 50.0, from);
            const auto flux = score (loop.onsets, spectralFluxOnsets (loop.audio, spec.rate), spec.rate, 50.0, from);

            bool same = paced.notes.size() == offline.notes.size();
            for (size_t i = 0; same && i < paced.notes.size(); ++i)
                same = paced.notes[i].time == offline.notes[i].time && paced.notes[i].number == offline.notes[i].number
                        && paced.notes[i].velocity == offline.notes[i].velocity;

            const double loopLatencyMs = paced.latency / spec.rate * 1000.0;

            std::cout << spec.name << "  (" << s50.truth << " onsets, " << paced.slotsReady << " slots learned, analysis window "
                      << paced.fftSize << " of " << paced.oversampling << "x samples, latency "
                      << paced.latency << " samples = " << fixed (loopLatencyMs, 1, 4) << " ms)\n"
                      << "  paced:   F " << fixed (s50.f, 3, 5) << "  P " << fixed (s50.precision, 3, 5) << "  R " << fixed (s50.recall, 3, 5)
                      << "  F25 " << fixed (s25.f, 3, 5) << "  purity " << fixed (s50.purity, 3, 5) << " of ceiling " << fixed (s50.ceiling, 3, 5)
                      << "  timing " << fixed (s50.meanMs, 2, 6) << " +- " << fixed (s50.spreadMs, 2, 5) << " ms\n"
                      << "           notes per hit " << fixed (s50.notesPerHit, 3, 5) << " (" << s50.detected << " for " << s50.truth
                      << ")  velocity correlation " << fixed (s50.velocityCorrelation, 3, 6)
                      << " (loudness against the drum's loudest: " << fixed (s50.loudnessCorrelation, 3, 5) << ")"
                      << "  ghost/accent " << (s50.ghostToAccent >= 0.0 ? fixed (s50.ghostToAccent, 2, 4) + " (" + s50.ghostDrum.toStdString() + ")" : std::string ("  - "))
                      << "  at 127 " << fixed (100.0 * s50.fullVelocityShare, 0, 3) << " %\n"
                      << "  offline: F " << fixed (o50.f, 3, 5) << "  P " << fixed (o50.precision, 3, 5) << "  R " << fixed (o50.recall, 3, 5)
                      << "  purity " << fixed (o50.purity, 3, 5) << "  same notes as paced: " << (same ? "yes" : "no")
                      << " (" << paced.notes.size() << " / " << offline.notes.size() << " notes; frames the paced analysis read a bar late "
                      << paced.framesReadTooLate << ", notes it handed over after their block " << paced.notesPlayedLate << ")\n"
                      << "  spectral flux: F " << fixed (flux.f, 3, 5) << "  P " << fixed (flux.precision, 3, 5) << "  R " << fixed (flux.recall, 3, 5) << "\n"
                      << "  cpu: audio thread " << fixed (100.0 * paced.audioCpu / paced.seconds, 2, 5) << " %, analysis thread "
                      << fixed (100.0 * paced.analysisCpu / paced.seconds, 2, 5) << " % of one core; longest block "
                      << fixed (paced.longestBlockMs, 2, 5) << " ms (first " << fixed (paced.firstBlockMs, 2, 5) << "); the audio thread blocked in "
                      << paced.blockedBlocks << " blocks, longest wait " << fixed (paced.longestWaitMs, 2, 5) << " ms\n\n" << std::flush;

            if (details)
            {
                printDetails (loop.onsets, detections (paced), spec.rate, loop.barLength);
                std::vector<const kitloop::Onset*> missed;
                score (loop.onsets, detections (paced), spec.rate, 50.0, from, &missed);
                std::vector<const kitloop::Onset*> all;
                for (auto& o : loop.onsets)
                    all.push_back (&o);
                printMisses (paced, missed, spec.rate, loop.barLength, all);
                printSlotStory (paced, loop.onsets, spec.rate, loop.barLength);
                printConfusion (s50);

                for (size_t i = 0; i < juce::jmin (paced.notes.size(), offline.notes.size()); ++i)
                    if (paced.notes[i].time != offline.notes[i].time || paced.notes[i].number != offline.notes[i].number
                         || paced.notes[i].velocity != offline.notes[i].velocity)
                        std::cout << "    paced note " << paced.notes[i].number << " at " << paced.notes[i].time << " velocity " << paced.notes[i].velocity
                                  << ", offline note " << offline.notes[i].number << " at " << offline.notes[i].time
                                  << " velocity " << offline.notes[i].velocity << "\n";
            }

            ++loops;
            sumF += s50.f;
            sumF25 += s25.f;
            sumFlux += flux.f;
            sumPurity += s50.purity;
            sumCeiling += s50.ceiling;
            sumCorrelation += s50.velocityCorrelation;
            lowestF = juce::jmin (lowestF, s50.f);
            mostNotesPerHit = juce::jmax (mostNotesPerHit, s50.notesPerHit);
            lowestCorrelation = juce::jmin (lowestCorrelation, s50.velocityCorrelation);
            worstGhost = juce::jmax (worstGhost, s50.ghostToAccent);
            latencyMs = juce::jmax (latencyMs, loopLatencyMs);
            worstSpread = juce::jmax (worstSpread, s50.spreadMs);
            sameEverywhere += same ? 1 : 0;
            audioCpu += paced.audioCpu;
            analysisCpu += paced.analysisCpu;
            seconds += paced.seconds;
            longestWait = juce::jmax (longestWait, paced.longestWaitMs);
            blockedBlocks += paced.blockedBlocks;
            longestBlock = juce::jmax (longestBlock, paced.longestBlockMs);
            firstBlock = juce::jmax (firstBlock, paced.firstBlockMs);
        }

        if (loops > 0)
        {
            std::cout << "set " << setName << ", mean over " << loops << " loops: F " << fixed (sumF / loops, 3, 5) << " (lowest " << fixed (lowestF, 3, 5)
                      << ")  F25 " << fixed (sumF25 / loops, 3, 5)
                      << "  spectral flux F " << fixed (sumFlux / loops, 3, 5) << "  purity " << fixed (sumPurity / loops, 3, 5)
                      << " of ceiling " << fixed (sumCeiling / loops, 3, 5) << "  worst timing spread " << fixed (worstSpread, 2, 5)
                      << " ms  offline = paced in " << sameEverywhere << "/" << loops << " loops\n"
                      << "  most notes per hit " << fixed (mostNotesPerHit, 3, 5) << "  velocity correlation mean " << fixed (sumCorrelation / loops, 3, 6)
                      << " lowest " << fixed (lowestCorrelation, 3, 6) << "  highest ghost/accent " << fixed (worstGhost, 2, 5)
                      << "  longest latency " << fixed (latencyMs, 1, 4) << " ms\n"
                      << "  cpu (paced, six players sounding): audio thread " << fixed (100.0 * audioCpu / seconds, 2, 5)
                      << " %, analysis thread " << fixed (100.0 * analysisCpu / seconds, 2, 5) << " % of one core; longest block "
                      << fixed (longestBlock, 2, 5) << " ms, longest first block " << fixed (firstBlock, 2, 5)
                      << " ms; the audio thread blocked in " << blockedBlocks << " blocks, longest wait " << fixed (longestWait, 2, 5) << " ms\n\n";
        }
    }

    // The cost of listening with the transport stopped.
    if (only.isEmpty() && onlySet.isEmpty())
    {
        const auto set = kitloop::accuracySet();
        const auto& spec = set.front();
        if (kitloop::isAvailable (spec))
        {
            auto stoppedSpec = spec;
            stoppedSpec.rate = 44100.0;
            const auto loop = kitloop::render (stoppedSpec);
            const auto stopped = run (stoppedSpec, loop, false, pace, block, false, 20.0);
            std::cout << "transport stopped, 44.1 kHz: audio thread " << fixed (100.0 * stopped.audioCpu / stopped.seconds, 2, 5)
                      << " %, analysis thread " << fixed (100.0 * stopped.analysisCpu / stopped.seconds, 2, 5) << " % of one core\n";
        }
    }

    return 0;
}
