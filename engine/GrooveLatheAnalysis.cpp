// The product's analysis side: what the "LW Allocator" thread does with the frames the audio thread
// marks, from the spectral features to the notes, the live MIDI and the sample-player starts.

#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"

namespace
{
    constexpr int lowestPatternNote = 64;
    constexpr float softestNoteOn = 1.0f / 127.0f;
    constexpr double levelProbeOffsets[] = { -0.010, -0.005, 0.005, 0.010 };   // seconds from the onset
    constexpr int historySteps = 256;
    constexpr int numBands = SpectralFrame::defaultNumBands;
}

void GrooveLatheProc::rebuildGridIfNeeded (const FrameJob& job)
{
    bool matches = false;

    {
        const juce::ScopedLock sl (framesLock);
        matches = frames.size() == job.numFrames && frames.size() > 0
                   && frames.getUnchecked (0)->getFftSize() == job.fftSize;
    }

    if (! matches)
        buildGrid (job.numFrames, job.fftSize);
}

void GrooveLatheProc::followThresholdParameters()
{
    // A moved parameter sets every slot's gate; a session's own slot values stand until then.
    const float mag = getParam (magThresholdParam)->getCurrentValue();
    const float var = getParam (varThresholdParam)->getCurrentValue();

    if (mag == lastMagParameter && var == lastVarParameter)
        return;

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
    {
        if (auto* slot = matcher.getSlot (i))
        {
            if (mag != lastMagParameter) slot->magnitudeThreshold = mag;
            if (var != lastVarParameter) slot->varianceThreshold = var;
        }
    }

    lastMagParameter = mag;
    lastVarParameter = var;
}

void GrooveLatheProc::analyseJob (const FrameJob& job)
{
    // The first frame cut for the window the bar asks for now brings the window to that size.
    if (job.fftSize != analysisFft.getFftSize() && job.fftSize == wantedFftSize.load())
        applyAnalysisFftSize (job.fftSize);

    // Frames of a grid that has been changed since are of no use: the next frame starts afresh.
    if (job.numFrames != numFrames.load() || job.fftSize != analysisFft.getFftSize())
    {
        previousFrameValid = false;
        candidate = {};
        return;
    }

    rebuildGridIfNeeded (job);
    followThresholdParameters();

    if (job.afterGap)
    {
        // What was being watched before the gap is decided on what was heard of it.
        closeRun (job, -1);
        previousFrameValid = false;
    }

    const bool hit = analyseFrame (job.frame, job);
    onFrameAnalysed (job.frame, hit, job);

    // What was read of a frame (and of the window before it, where its onset is looked for)
    // whose stretch of the history holds the next bar's input by now may be either bar's.
    if (historyWrittenTo.load() > job.start - job.fftSize + job.barLength)
        ++framesReadTooLate;

    if (pattern.recMidi)
        removePassedNotes (job);

    const double w = (double) (int) (job.frame * job.hop) / (double) juce::jmax (1, job.barLength);
    lastStepPhase = w >= 1.0 ? w - 1.0 : w;
    previousFrameValid = true;
    analysisCursor = (job.frame + 1) % juce::jmax (1, job.numFrames);
}

bool GrooveLatheProc::analyseFrame (int index, const FrameJob& job)
{
    const juce::ScopedLock sl (framesLock);

    const int count = frames.size();
    auto* p = frames[index];
    auto* q = frames[(index - 1 + count) % juce::jmax (1, count)];

    if (p == nullptr || q == nullptr || p->getFftSize() != job.fftSize
         || analysisFft.getFftSize() != job.fftSize || melBank.getFftSize() != job.fftSize)
        return false;

    p->reset();

    if (! analysisFft.fillFrame ((int) (index * job.hop), job.fftSize, *p))
        return false;

    historyWasReset = false;
    p->marked = false;

    p->computeMagnitudes();
    p->computeMelBands (melBank);
    p->computeCepstrum (cepstrumFft, 0, cepstrumScratchA, cepstrumScratchB);

    if (previousFrameValid)
    {
        p->computeChange (*q, false);
        p->computeMelChange (*q);
    }
    else
    {
        // Nothing heard before this frame: it sets the level the next one is measured against.
        std::fill (p->melChange.begin(), p->melChange.end(), 0.0f);
        std::fill (p->magnitudeChange.begin(), p->magnitudeChange.end(), 0.0f);
        SpectralStats::compute (p->melChange, p->melChangeStats);
    }

    p->computeCepstrum (cepstrumFft, 1, cepstrumScratchA, cepstrumScratchB);

    const float magThreshold = getParam (magThresholdParam)->getCurrentValue();
    const float varThreshold = getParam (varThresholdParam)->getCurrentValue();

    const bool hit = previousFrameValid
                      && p->melChangeStats.positiveNormDb >= magThreshold
                      && p->getMelChangeVarianceDb() >= varThreshold;

    DetectionEvent event;
    event.kind = DetectionEvent::frame;
    event.time = job.start;
    event.strength = p->melChangeStats.positiveNormDb;
    event.variance = p->getMelChangeVarianceDb();
    event.hit = hit;
    trace (event);

    return hit;
}

void GrooveLatheProc::onFrameAnalysed (int index, bool hit, const FrameJob& job)
{
    const int count = juce::jmax (1, job.numFrames);
    const int step = (int) std::ceil ((double) index / (double) count * historySteps);
    matcher.advanceHitHistory (step, hit);

    float strength = -100.0f, centroid = 0.0f, previousCentroid = 0.0f, previousStrength = -100.0f;

    {
        const juce::ScopedLock sl (framesLock);

        if (auto* frame = frames[index])
        {
            strength = frame->melChangeStats.positiveNormDb;
            centroid = frame->melChangeStats.powerCentroid;
            frame->hitFlag = hit;
        }

        if (auto* previous = frames[(index - 1 + count) % count])
        {
            previousCentroid = previous->melChangeStats.powerCentroid;
            previousStrength = previous->melChangeStats.positiveNormDb;
        }
    }

    // One note per onset. A run of hit frames is one onset; the note goes to the frame where the
    // change peaks, decided when the next frame shows the peak has passed. A run starts again
    // only for a new attack: the change moves to other bands and grows sharply at once (a drum
    // whose body follows its click moves to other bands too, but without such a rise).
    if (! hit)
    {
        closeRun (job, index);
    }
    else
    {
        // A new attack within the run, once its onset has been taken: the change grows sharply
        // again (it had fallen since), or moves to other bands while growing sharply at once.
        // Before that, a growing change is the one attack still coming into the window.
        const bool restart = onsetTakenInRun
                              && (strength >= weakestSinceOnset + restartRise
                                   || (std::abs (centroid - previousCentroid) > 0.2f * numBands
                                        && strength >= previousStrength + restartRise));

        if (restart)
            closeRun (job, index);

        ++consecutiveHits;

        if (! onsetTakenInRun)
        {
            if (! candidate.valid || strength > candidate.strength)
            {
                const auto runStart = candidate.valid ? candidate.runStart : job.start;
                candidate.valid = true;
                candidate.frame = index;
                candidate.strength = strength;
                candidate.start = job.start;
                candidate.runStart = runStart;
            }
            else
            {
                // A rise turned down as no attack (a bump of the tail or the noise before a hit
                // reaching the window) leaves the run watched: the hit may still come into it.
                onsetTakenInRun = emitOnset (job, index) != OnsetVerdict::notAnAttack;
                candidate = {};
                weakestSinceOnset = strength;
            }
        }
        else
        {
            weakestSinceOnset = juce::jmin (weakestSinceOnset, strength);
        }
    }

    {
        const juce::ScopedLock sl (framesLock);

        if (auto* frame = frames[index])
            trackReleases (*frame, job);
    }
}

bool GrooveLatheProc::readHistoryAt (juce::int64 from, int length, const FrameJob& job, float* dest)
{
    // The history is indexed by the bar position: the job's frame tells where the clock is.
    const auto frameStart = (juce::int64) (int) (job.frame * job.hop);
    const auto historyStart = frameStart + (from - job.start);

    return analysisFft.readHistory ((int) (((historyStart % job.barLength) + job.barLength) % job.barLength), length, dest);
}

juce::int64 GrooveLatheProc::locateOnset (juce::int64 from, juce::int64 to, const FrameJob& job)
{
    const int length = (int) juce::jlimit<juce::int64> (0, (juce::int64) onsetWork.size(), to - from);

    if (length <= 1 || job.barLength <= 0 || ! readHistoryAt (from, length, job, onsetWork.data()))
        return from;

    return from + onsetLocator.locate (onsetWork.data(), length);
}

HitLevelMeter::Hit GrooveLatheProc::measureHit (juce::int64 onset, juce::int64 heardUpTo, const FrameJob& job)
{
    const int length = levelMeter.getNeededLength();

    // The windows end where the audio is heard up to, for an onset that late.
    const auto from = juce::jmin (onset - levelMeter.getAttackIndex(), heardUpTo - length);

    if (length > 0 && (int) levelWork.size() >= length && job.barLength > length
         && readHistoryAt (from, length, job, levelWork.data()))
        return levelMeter.measure (levelWork.data());

    // Unmeasured, nothing speaks against the hit.
    HitLevelMeter::Hit unmeasured;
    unmeasured.growth = std::numeric_limits<float>::max();
    return unmeasured;
}

GrooveLatheProc::OnsetVerdict GrooveLatheProc::emitOnset (const FrameJob& job, int bodyFrame)
{
    if (! candidate.valid)
        return OnsetVerdict::sameHit;

    const auto hop = (juce::int64) std::ceil (job.hop);
    const int size = job.fftSize;
    const auto minimumGap = (juce::int64) (minimumOnsetGap * currentRate);
    const bool afterOnset = lastOnset != std::numeric_limits<juce::int64>::min();

    // Never reach back into the last onset's attack.
    auto from = candidate.runStart - hop;

    if (afterOnset)
        from = juce::jmax (from, lastOnset + minimumGap);

    const auto to = candidate.start + size;

    DetectionEvent event;

    // Every onset that is no note says why in the trace.
    auto turnDown = [this, &event] (DetectionEvent::Kind kind, float value, OnsetVerdict verdict)
    {
        event.kind = kind;
        event.value = value;
        trace (event);
        return verdict;
    };

    // Nothing left to look at after the last onset's attack: the same hit.
    if (to - from < 2 * onsetLocator.getWindowLength())
    {
        event.time = candidate.runStart;
        return turnDown (DetectionEvent::tooShort, 0.0f, OnsetVerdict::sameHit);
    }

    const auto onset = locateOnset (from, to, job);
    event.time = onset;

    // Drums struck together reach the window a few ms apart and light up other bands in turn;
    // they are one hit. And a sound that glides into other bands as it fades (a kick's pitch
    // falling) changes its frames' bands without any attack: no hit either.
    if ((afterOnset && onset - lastOnset < minimumGap) || onsetLocator.getLastRise() < minimumOnsetRise)
    {
        const bool weak = onsetLocator.getLastRise() < minimumOnsetRise;
        return turnDown (weak ? DetectionEvent::weakRise : DetectionEvent::withinGap, onsetLocator.getLastRise(),
                         weak ? OnsetVerdict::notAnAttack : OnsetVerdict::sameHit);
    }

    // The audio is whole up to the end of this job's frame, or after a gap, of the candidate's.
    const auto heardUpTo = bodyFrame >= 0 ? job.start + job.fftSize : to;
    const auto hit = measureHit (onset, heardUpTo, job);

    // A rise that lifts its bands little above what they held is a room's reverb building up
    // after a hit, or noise under a fading tail: the 3 ms rise above can come from either.
    const auto lift = judgeLift (hit);

    if (lift == Lift::none)
        return turnDown (DetectionEvent::weakGrowth, hit.growth, OnsetVerdict::notAnAttack);

    // Soft change, as a tail's bumps reach too: a hit only with a clear attack or beside the
    // hits already heard, at a level no tail's bump has.
    const float loudest = loudestRecentHit (onset, job.barLength);

    if (lift != Lift::clear && candidate.strength < getParam (magThresholdParam)->getCurrentValue() + softOnsetBand
         && ! (onsetLocator.getLastRise() >= softOnsetRise && hit.growth >= softOnsetGrowth)
         && (loudest <= 0.0f || hit.level < softOnsetLevelShare * loudest))
        return turnDown (DetectionEvent::faint, hit.growth, OnsetVerdict::notAnAttack);

    lastOnset = onset;
    recentHits[(size_t) nextRecentHit] = { onset, hit.level };
    nextRecentHit = (nextRecentHit + 1) % (int) recentHits.size();

    bool wasSounding[FingerprintMatcher::numSlots] {};

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        if (auto* slot = matcher.getSlot (i))
            wasSounding[i] = slot->sounding;

    // The level is taken where the hit is loudest around its onset: a drum struck a few ms
    // after another in the same onset may add more than the attack showed. Velocities are
    // measured against sounds made up as that loudest moment. Measured before the frames are
    // locked: the editor copies frames under that lock.
    auto loudestMoment = hit;

    for (auto offset : levelProbeOffsets)
    {
        const auto other = measureHit (onset + (juce::int64) (offset * currentRate), heardUpTo, job);

        if (other.level > loudestMoment.level)
            loudestMoment = other;
    }

    FingerprintMatcher::Match match;

    {
        const juce::ScopedLock sl (framesLock);
        auto* frame = frames[candidate.frame];

        if (frame == nullptr)
            return OnsetVerdict::taken;

        frame->hitFlag = true;
        frame->onsetOffset = (int) juce::jlimit<juce::int64> (0, 2 * (juce::int64) size - 1, onset - candidate.start);
        frame->hitShape = hit.shape;

        frame->hitLevel = loudestMoment.level;
        frame->levelShape = loudestMoment.shape;
        frame->hasBody = false;

        // The frame after the peak holds the hit with its attack whole: the matcher weighs both.
        if (auto* body = bodyFrame >= 0 && bodyFrame != candidate.frame ? frames[bodyFrame] : nullptr)
            frame->setBody (body->melBands, cepstrumFft, cepstrumScratchA, cepstrumScratchB);

        match = matcher.matchFrame (*frame);
    }

    event.kind = match.slot >= 0 ? DetectionEvent::note : DetectionEvent::unmatched;
    event.value = hit.growth;
    event.slot = match.slot;
    trace (event);

    if (match.slot >= 0 && pattern.recMidi)
        writeNote (match.slot, match.level, onset, wasSounding[match.slot], job);

    return OnsetVerdict::taken;
}

void GrooveLatheProc::closeRun (const FrameJob& job, int bodyFrame)
{
    if (candidate.valid)
        emitOnset (job, bodyFrame);

    forgetRun();
}

void GrooveLatheProc::forgetRun() noexcept
{
    candidate = {};
    onsetTakenInRun = false;
    consecutiveHits = 0;
}

float GrooveLatheProc::loudestRecentHit (juce::int64 now, int barLength) const noexcept
{
    float loudest = 0.0f;

    for (const auto& [time, level] : recentHits)
        if (time <= now && now - time < barLength)
            loudest = juce::jmax (loudest, level);

    return loudest;
}

GrooveLatheProc::Lift GrooveLatheProc::judgeLift (const HitLevelMeter::Hit& hit) noexcept
{
    if (hit.growth < minimumOnsetGrowth)
        return Lift::none;

    return hit.bandRise >= clearBandRise ? Lift::clear : Lift::some;
}

void GrooveLatheProc::writeNote (int slot, float level, juce::int64 onset, bool retrigger, const FrameJob& job)
{
    const int barLength = juce::jmax (1, job.barLength);
    const auto frameStart = (juce::int64) (int) (job.frame * job.hop);
    const auto position = ((frameStart + (onset - job.start)) % barLength + barLength) % barLength;
    const double inBar = (double) position / barLength;

    // Nearest step of the grid, unless that lies where the sweep ahead is about to clear.
    const double front = (double) (frameStart + job.fftSize) / barLength;
    double q = std::round (inBar / analysisGrid) * analysisGrid;
    double ahead = q - front;
    ahead -= std::floor (ahead);

    if (ahead < 0.5)
        q = std::floor (inBar / analysisGrid) * analysisGrid;

    if (q >= 1.0)
        q -= 1.0;

    // As soft as the hit was played, down to the softest note-on there is (1 of 127: a velocity
    // of 0 would end the note instead).
    const float velocity = juce::jlimit (softestNoteOn, 1.0f, level);

    if (auto* row = pattern.getRow (lowestPatternNote + slot))
        row->addNote ((float) (q * 4.0), 0.125f, velocity);

    // A note decided only after the latency had passed is played at the start of the block after
    // the one that brought the frame deciding it, offline as in real time, where the analysis
    // hears of that frame only once that block is done.
    const auto due = juce::jmax (onset + analysisLatency.load(), job.handedOverBy);

    // A slot still sounding is struck again (its note ends and starts anew) rather than passed
    // over: sixteenth-note hats come faster than a hat's release, and each is a hit of its own.
    if (retrigger)
        queueNote (due, slot, 0.0f);

    queueNote (due, slot, velocity);
    soundingSince[(size_t) slot] = due;
}

void GrooveLatheProc::trackReleases (const SpectralFrame& frame, const FrameJob& job)
{
    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
    {
        auto* slot = matcher.getSlot (i);

        if (slot == nullptr || ! slot->sounding)
            continue;

        // Linear mel values around the centroid of the sound's change, not log values around its
        // bands' centroid: a sum of logarithms has no level to take a share of, and the bands'
        // centroid lies wherever the whole mix sits, so it would follow the other drums' decay.
        // Read under the matcher's work lock, under which the editor and a session being loaded
        // change the sound.
        float centroid = 0.0f, spread = 0.0f;

        {
            const juce::ScopedLock wl (matcher.workLock);
            centroid = slot->fingerprint.melChangeStats.powerCentroid;
            spread = slot->fingerprint.melChangeStats.powerSpread;
        }

        const int lo = (int) std::floor (centroid - spread);
        const int hi = (int) std::ceil (centroid + spread);
        double level = 0.0;

        for (int band = juce::jmax (0, lo); band <= hi && band < (int) frame.melBands.size(); ++band)
            level += std::pow (10.0, (double) frame.melBands[(size_t) band]);

        if (level > slot->peak)
        {
            slot->peak = (float) level;
            slot->level = (float) level;
            continue;
        }

        slot->level = (float) level;

        if (level >= 0.75 * slot->peak)
            continue;

        slot->sounding = false;

        if (! pattern.recMidi)
            continue;

        const int barLength = juce::jmax (1, job.barLength);
        const double end = (double) ((int) (job.frame * job.hop) + job.fftSize / 2) / barLength;
        const double e = std::round ((end - std::floor (end)) / analysisGrid) * analysisGrid;

        if (auto* row = pattern.getRow (lowestPatternNote + i))
            row->setLastNoteEnd ((float) (e * 4.0));

        const auto due = juce::jmax (job.start + job.fftSize / 2 + analysisLatency.load(), soundingSince[(size_t) i] + 1,
                                     job.handedOverBy);
        queueNote (due, i, 0.0f);
    }
}

void GrooveLatheProc::removePassedNotes (const FrameJob& job)
{
    // The stretch of the bar that this frame's window newly reaches is written from what is
    // heard now: last pass's notes there go.
    const double barLength = juce::jmax (1, job.barLength);
    const double v = (int) (job.frame * job.hop);
    double a = (v + job.fftSize) / barLength;
    double b = (v + job.fftSize - job.hop) / barLength;

    if (b > 1.0)
    {
        a -= 1.0;
        b -= 1.0;
    }

    pattern.removeEventsInRange ((float) (b * 4.0), (float) juce::jmax (a * 4.0, b * 4.0));

    if (a > 1.0)
        pattern.removeEventsInRange (0.0f, (float) juce::jmax ((a - 1.0) * 4.0, 0.0));
}

void GrooveLatheProc::queueNote (juce::int64 due, int slot, float velocity)
{
    liveMidi.push ({ due, slot, velocity });
}

void GrooveLatheProc::completeFingerprints()
{
    // A stored sound was heard at the rate the processor runs at; until a host has prepared it,
    // that rate is not known, and the analysis thread completes the sounds once it is.
    const double rate = preparedRate.load();

    if (rate <= 0.0)
        return;

    // Only the matcher's own tools, under its work lock: this runs on the load thread as it
    // takes a session in, and on the analysis thread, which matches under the same lock.
    const juce::ScopedLock wl (matcher.workLock);
    auto& transform = *matcher.transforms[0];

    for (int slotIndex = 0; slotIndex < FingerprintMatcher::numSlots; ++slotIndex)
    {
        auto* slot = matcher.getSlot (slotIndex);

        if (slot == nullptr)
            continue;

        // Samples that arrived with a stored session and were not analysed yet.
        auto& fp = slot->fingerprint;

        // A length no transform has (the engine never stores one) leaves the samples as they
        // were given: written back with the session, and the slot free to learn another sound.
        // Checked before the transform is touched, which this thread would otherwise re-size
        // on every pass for such a sound.
        if (fp.fresh || ! fp.mask0.empty() || ! juce::isPowerOfTwo (fp.getFftSize()))
            continue;

        // At the fingerprint's own length, which is the window of the tempo and rate it was
        // learned at (not necessarily the window now), and with the analysis window.
        transform.windowType = analysisFft.windowType.load();
        transform.setFftSize (fp.getFftSize());
        transform.updateWindow();
        const bool transformed = transform.fillFrameFromAudio (fp);
        transform.windowType = 0;
        transform.updateWindow();

        if (! transformed)
            continue;

        fp.computeMelBands (rate);
        fp.computeCepstrum (*matcher.transforms[2], 0, matcher.cepstrumWorkA, matcher.cepstrumWorkB);
        fp.computeCepstrum (*matcher.transforms[2], 1, matcher.cepstrumWorkA, matcher.cepstrumWorkB);

        if (fp.hasBody)
            fp.setBody (fp.melSpare, *matcher.transforms[2], matcher.cepstrumWorkA, matcher.cepstrumWorkB);

        SpectralStats::compute (fp.melBands, fp.melStats);
        SpectralStats::compute (fp.melChange, fp.melChangeStats);
        matcher.updateSlotFingerprint (slotIndex);
        slot->ready = true;
    }
}

//==============================================================================
void GrooveLatheProc::saveSessionState (juce::ValueTree session)
{
    session.setProperty ("recMidi", pattern.recMidi.load(), nullptr);

    // The analysis thread changes the learned sounds under the matcher's work lock.
    const juce::ScopedLock wl (matcher.workLock);

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        if (auto* slot = matcher.getSlot (i))
            slot->saveState (session, i);
}

void GrooveLatheProc::loadSessionState (juce::ValueTree session)
{
    pattern.recMidi = (bool) session.getProperty ("recMidi", true);

    // Taken in and completed in one go under the matcher's work lock: the analysis thread, which
    // learns into free slots, never sees a stored sound that is not ready yet.
    const juce::ScopedLock wl (matcher.workLock);

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        if (auto* slot = matcher.getSlot (i))
            slot->loadState (session, i);

    completeFingerprints();
}

void GrooveLatheProc::saveExtraState (juce::ValueTree sessionTree)
{
    const auto ownPack = getMeta().getProperty ("pack", "User").toString();

    for (int i = 0; i < players.size(); ++i)
    {
        auto* player = players[i];

        if (shared->isDeveloperAccount() && ownPack != "User"
             && player->getMeta().getProperty ("pack", "User").toString() == "User")
            player->setMetaProperty ("pack", ownPack);

        auto child = sessionTree.getOrCreateChildWithName ("Sampler" + juce::String (i), nullptr);
        player->writeSessionInto (child);
    }
}

void GrooveLatheProc::restoreOwnedValues (juce::ValueTree sessionTree)
{
    // Each player is reset and takes its values with the product's own, so a host reads them all
    // restored at once; reset later, on the load thread, it would undo them for a while.
    for (int i = 0; i < players.size(); ++i)
    {
        auto* player = players[i];
        player->resetForSessionLoad();
        player->restoreValues (sessionTree.getChildWithName ("Sampler" + juce::String (i)));
    }
}

void GrooveLatheProc::loadExtraState (juce::ValueTree sessionTree)
{
    // The players' clips, effect chains and modulators load on their own load threads.
    for (int i = 0; i < players.size(); ++i)
        players[i]->applyStateTree (sessionTree.getOrCreateChildWithName ("Sampler" + juce::String (i), nullptr));
}
