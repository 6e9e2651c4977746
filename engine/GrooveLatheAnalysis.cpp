// The product's analysis side: what the "LW Allocator" thread does with the frames the audio thread
// marks, from the spectral features to the notes, the live MIDI and the sample-player starts.

#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"

namespace
{
    constexpr int lowestPatternNote = 64;
    constexpr int historySteps = 256;
    constexpr int numBands = 128;
}

float GrooveLatheProc::snapToAnalysisGrid (double barFraction) const
{
    if (analysisGrid <= 0.0f)
        return (float) barFraction;

    return (float) ((int) (barFraction / analysisGrid) * (double) analysisGrid);
}

void GrooveLatheProc::analysisStep()
{
    const auto position = shared->playHead.getPosition();
    const double phase = getBarPhase (position);

    const int count = getNumFrames();

    if (count == 0)
        return;

    const int target = ((int) (count * phase)) % count;
    const bool recording = pattern.recMidi;
    const double hop = (double) analysisFft.getHop();
    const int barLength = juce::jmax (1, currentBarLength);
    const int fftSize = analysisFft.getFftSize();

    completeFingerprints();

    auto* thread = juce::Thread::getCurrentThread();
    int t = analysisCursor.load() % count;

    while (t != target)
    {
        if (thread != nullptr && thread->threadShouldExit())
            return;

        const int v = (int) (t * hop);

        if (! analysisFft.isRangeReady (v, fftSize))
            return;

        {
            const juce::ScopedLock sl (framesLock);
            auto* frame = frames[t];

            // Not reached by the transport yet: come back after the thread's short sleep.
            if (frame == nullptr || ! frame->marked)
                return;
        }

        const bool hit = analyseFrame (t);
        onFrameAnalysed (t, hit);

        const double w = (double) v / (double) barLength;

        if (recording)
            writeHitNotes (w, (double) (v + fftSize) / barLength, (double) (v + fftSize - hop) / barLength);

        lastStepPhase = w > 1.0 ? w - 1.0 : w;
        t = (t + 1) % count;
        analysisCursor = t;
    }
}

void GrooveLatheProc::writeHitNotes (double w, double a, double b)
{
    if (b > 1.0)
    {
        a -= 1.0;
        b -= 1.0;
    }

    // The span this frame covers is rewritten from what was heard in it.
    pattern.removeEventsInRange ((float) (b * 4.0), (float) juce::jmax (a * 4.0, b * 4.0));

    if (a > 1.0)
        pattern.removeEventsInRange (0.0f, (float) juce::jmax ((a - 1.0) * 4.0, 0.0));

    const int barLength = juce::jmax (1, currentBarLength);
    int endStep = (int) std::floor (w * historySteps);
    if (endStep == 0)
        endStep = historySteps;

    for (int s = (int) std::floor (lastStepPhase * historySteps); s < endStep; ++s)
    {
        for (int slotIndex = 0; slotIndex < FingerprintMatcher::numSlots; ++slotIndex)
        {
            auto* slot = matcher.getSlot (slotIndex);

            if (slot == nullptr || ! juce::isPositiveAndBelow (s, (int) slot->hits.size()) || slot->hits[(size_t) s].hitFlag == 0)
                continue;

            const auto r = slot->hits[(size_t) s];
            double q = (slot->fingerprint.onsetOffset + r.lag) / (double) barLength + s / (double) historySteps;

            if (q >= 1.0)
                q -= 1.0;

            q = snapToAnalysisGrid (q);

            if (auto* row = pattern.getRow (lowestPatternNote + slotIndex))
                row->addNote ((float) (q * 4.0), 0.125f, r.level);

            auto noteOn = juce::MidiMessage::noteOn (1, lowestPatternNote + slotIndex, r.level);
            noteOn.setTimeStamp (0.001);
            liveMidi.addMessageToQueue (noteOn);

            if (auto* player = players[slotIndex])
                player->trigger (0, r.level, false);
        }
    }

    // Releases: a sound that has fallen well below its peak ends its note.
    for (int slotIndex = 0; slotIndex < FingerprintMatcher::numSlots; ++slotIndex)
    {
        auto* slot = matcher.getSlot (slotIndex);

        if (slot == nullptr || ! slot->sounding)
            continue;

        if (slot->peak > 0.0f && slot->level / slot->peak >= 0.75f)
            continue;

        slot->sounding = false;
        const float e = snapToAnalysisGrid (a);

        if (auto* row = pattern.getRow (lowestPatternNote + slotIndex))
            row->setLastNoteEnd (e * 4.0f);

        auto noteOff = juce::MidiMessage::noteOn (1, lowestPatternNote + slotIndex, (juce::uint8) 0);
        noteOff.setTimeStamp (0.001);
        liveMidi.addMessageToQueue (noteOff);

        if (auto* player = players[slotIndex])
            player->stopFromNoteOff();
    }
}

bool GrooveLatheProc::analyseFrame (int index)
{
    const juce::ScopedLock sl (framesLock);

    const int count = frames.size();
    auto* p = frames[index];
    auto* q = frames[(index - 1 + count) % juce::jmax (1, count)];
    const int fftSize = analysisFft.getFftSize();

    if (p == nullptr || q == nullptr || p->getFftSize() != fftSize)
        return false;

    const int barLength = juce::jmax (1, currentBarLength);

    p->reset();
    analysisFft.fillFrame ((int) (index * analysisFft.getHop()), fftSize, *p);
    historyWasReset = false;

    p->computeMagnitudes();
    p->computeMelBands (currentRate);
    p->computeCepstrum (cepstrumFft, 0, cepstrumScratchA, cepstrumScratchB);
    p->computeChange (*q, (float) barLength / (float) juce::jmax (1, count));
    p->computeMelChange (*q);
    p->computeCepstrum (cepstrumFft, 1, cepstrumScratchA, cepstrumScratchB);

    const float magThreshold = getParam (magThresholdParam)->getCurrentValue();
    const float varThreshold = getParam (varThresholdParam)->getCurrentValue();

    return p->melChangeStats.positiveNormDb >= magThreshold
        && p->melStats.flatnessDb >= varThreshold;
}

void GrooveLatheProc::onFrameAnalysed (int index, bool hit)
{
    const juce::ScopedLock sl (framesLock);

    const int count = frames.size();
    auto* frame = frames[index];
    auto* previous = frames[(index - 1 + count) % juce::jmax (1, count)];

    if (frame == nullptr || previous == nullptr)
        return;

    const int step = (int) std::ceil ((double) index / (double) count * historySteps);
    matcher.advanceHitHistory (step, hit);

    if (hit)
    {
        ++consecutiveHits;
        frame->computeOnsetOffset();
        frame->hitFlag = true;

        if (consecutiveHits > 1
             && std::abs (frame->melChangeStats.powerCentroid - previous->melChangeStats.powerCentroid) > 0.2f * numBands)
            consecutiveHits = 1;

        matcher.matchFrame (*frame, false);

    }
    else
    {
        // A hit one frame long gets a second look once its tail is known.
        if (consecutiveHits == 1)
            matcher.matchFrame (*previous, false);

        consecutiveHits = 0;
    }

    for (int slotIndex = 0; slotIndex < FingerprintMatcher::numSlots; ++slotIndex)
    {
        auto* slot = matcher.getSlot (slotIndex);

        if (slot == nullptr || ! slot->sounding)
            continue;

        const auto& fpStats = slot->fingerprint.melStats;
        const int lo = (int) (fpStats.centroid - fpStats.spread);
        const int hi = (int) (fpStats.centroid + fpStats.spread);
        float level = 0.0f;

        for (int band = lo; band <= hi; ++band)
            if (juce::isPositiveAndBelow (band, (int) frame->melBands.size()))
                level += frame->melBands[(size_t) band];

        slot->level = level;
        slot->peak = juce::jmax (slot->peak, level);
    }
}

void GrooveLatheProc::completeFingerprints()
{
    for (int slotIndex = 0; slotIndex < FingerprintMatcher::numSlots; ++slotIndex)
    {
        auto* slot = matcher.getSlot (slotIndex);

        if (slot == nullptr || slot->fingerprint.fresh || ! slot->fingerprint.mask0.empty())
            continue;

        // Samples that arrived with a stored session: their features are worked out here.
        auto& fp = slot->fingerprint;
        analysisFft.fillFrameFromAudio (fp);
        fp.computeMagnitudes();
        fp.computeMelBands (currentRate);
        fp.computeCepstrum (cepstrumFft, 0, cepstrumScratchA, cepstrumScratchB);
        fp.computeCepstrum (cepstrumFft, 1, cepstrumScratchA, cepstrumScratchB);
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

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        if (auto* slot = matcher.getSlot (i))
            slot->saveState (session, i);
}

void GrooveLatheProc::loadSessionState (juce::ValueTree session)
{
    pattern.recMidi = (bool) session.getProperty ("recMidi", true);

    for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
        if (auto* slot = matcher.getSlot (i))
            slot->loadState (session, i);
}

void GrooveLatheProc::saveExtraState (juce::ValueTree sessionTree)
{
    const auto ownPack = meta.getProperty ("pack", "User").toString();

    for (int i = 0; i < players.size(); ++i)
    {
        auto* player = players[i];

        if (shared->isDeveloperAccount() && ownPack != "User"
             && player->meta.getProperty ("pack", "User").toString() == "User")
            player->meta.setProperty ("pack", ownPack, nullptr);

        auto child = sessionTree.getOrCreateChildWithName ("Sampler" + juce::String (i), nullptr);
        player->writeSessionInto (child);
    }
}

void GrooveLatheProc::loadExtraState (juce::ValueTree sessionTree)
{
    for (int i = 0; i < players.size(); ++i)
    {
        auto* player = players[i];
        // Here on the load thread a plain reset would leave part of its work to the message
        // thread, where it would run after the restore and clear the restored clip.
        player->resetForSessionLoad();
        player->applyStateTree (sessionTree.getOrCreateChildWithName ("Sampler" + juce::String (i), nullptr));
    }
}
