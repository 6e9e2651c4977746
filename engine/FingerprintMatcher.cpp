#include "engine/FingerprintMatcher.h"

#include "engine/FFTProcessor.h"
#include "framework/MySharedData.h"

#include <cmath>

namespace
{
    constexpr int numBands = SpectralFrame::defaultNumBands;

    /** int (x) that cannot overflow: values far outside any band range are clamped first. */
    int toIndex (double x) noexcept
    {
        if (! (x == x))
            return 0;

        return (int) juce::jlimit (-1.0e9, 1.0e9, x);
    }

    double positivePart (float x) noexcept     { return x > 0.0f ? (double) x : 0.0; }   // NaN gives 0

    /** The share a band holding next to nothing counts as in the make-up measures: -30 dB, so
        that noise in empty bands does not weigh as much as the bands a drum adds. */
    constexpr double emptyBandShare = 1.0e-3;

    /** The share of their energy two hits put into the same bands, 0..1; 1 when either was not
        measured, so that unknown sounds count as the same. */
    float shapeOverlap (const std::array<float, SpectralFrame::hitBands>& a,
                        const std::array<float, SpectralFrame::hitBands>& b) noexcept
    {
        double sumA = 0.0, sumB = 0.0, common = 0.0;

        for (size_t i = 0; i < a.size(); ++i)
        {
            sumA += positivePart (a[i]);
            sumB += positivePart (b[i]);
            common += juce::jmin (positivePart (a[i]), positivePart (b[i]));
        }

        if (! (sumA > 0.0) || ! (sumB > 0.0))
            return 1.0f;

        return (float) juce::jlimit (0.0, 1.0, common / juce::jmax (sumA, sumB));
    }

    /** The same, but 0 when either hit was not measured: only measured sounds can be told alike. */
    float measuredOverlap (const std::array<float, SpectralFrame::hitBands>& a,
                           const std::array<float, SpectralFrame::hitBands>& b) noexcept
    {
        return SpectralFrame::isMeasured (a) && SpectralFrame::isMeasured (b) ? shapeOverlap (a, b) : 0.0f;
    }

}

float FingerprintMatcher::shapeDistanceDb (const std::array<float, SpectralFrame::hitBands>& a,
                                            const std::array<float, SpectralFrame::hitBands>& b) noexcept
{
    if (! SpectralFrame::isMeasured (a) || ! SpectralFrame::isMeasured (b))
        return -1.0f;

    // Each band weighs by the fourth root of the larger share, so that the faint bands a second
    // drum adds still count while a band empty in both counts for nothing.
    double sum = 0.0, weights = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto x = positivePart (a[i]), y = positivePart (b[i]);
        const auto weight = std::sqrt (std::sqrt (juce::jmax (x, y)));
        sum += weight * std::abs (std::log10 (juce::jmax (emptyBandShare, x)) - std::log10 (juce::jmax (emptyBandShare, y)));
        weights += weight;
    }

    return weights > 0.0 ? (float) (10.0 * sum / weights) : 0.0f;
}

float FingerprintMatcher::addedShare (const std::array<float, SpectralFrame::hitBands>& hit,
                                      const std::array<float, SpectralFrame::hitBands>& sound) noexcept
{
    if (! SpectralFrame::isMeasured (hit) || ! SpectralFrame::isMeasured (sound))
        return 0.0f;

    const auto ratio = std::pow (10.0, addedDrumBandDb / 10.0);
    double added = 0.0, sum = 0.0;

    for (size_t i = 0; i < hit.size(); ++i)
    {
        const auto x = positivePart (hit[i]);
        sum += x;

        if (x > ratio * juce::jmax (emptyBandShare, positivePart (sound[i])))
            added += x;
    }

    return sum > 0.0 ? (float) (added / sum) : 0.0f;
}

float FingerprintMatcher::blendDistanceDb (const std::array<float, SpectralFrame::hitBands>& hit,
                                           const std::array<float, SpectralFrame::hitBands>& a,
                                           const std::array<float, SpectralFrame::hitBands>& b, float& shareOfA) noexcept
{
    shareOfA = 0.0f;

    if (! SpectralFrame::isMeasured (hit) || ! SpectralFrame::isMeasured (a) || ! SpectralFrame::isMeasured (b))
        return -1.0f;

    // The shares of two sounds struck together add in proportion to their energies: the blend
    // nearest the hit, each of the two giving at least a fifth of its energy (a smaller share
    // hides within how much one sound's make-up varies from hit to hit).
    float nearest = -1.0f;

    for (int k = 4; k <= 16; ++k)
    {
        const auto share = (float) k / 20.0f;
        std::array<float, SpectralFrame::hitBands> blend {};

        for (size_t i = 0; i < blend.size(); ++i)
            blend[i] = share * (float) positivePart (a[i]) + (1.0f - share) * (float) positivePart (b[i]);

        const auto apart = shapeDistanceDb (hit, blend);

        if (nearest < 0.0f || apart < nearest)
        {
            nearest = apart;
            shareOfA = share;
        }
    }

    return nearest;
}

//==============================================================================
FingerprintMatcher::FingerprintMatcher()
{
    for (auto& t : transforms)
        t = std::make_unique<FFTProcessor>();

    transforms[0]->windowType = 0;
    transforms[0]->updateWindow();
    transforms[2]->setFftSize (cepstrumSize);

    cepstrumWorkA.resize ((size_t) (4 * numBands));
    cepstrumWorkB.resize ((size_t) (2 * numBands));

    sharedData = MySharedData::getInstance();

    for (int i = 0; i < numSlots; ++i)
        slots.add (new FingerprintSlot (i));
}

FingerprintMatcher::~FingerprintMatcher() = default;

void FingerprintMatcher::prepare (double sampleRate, int blockSize)
{
    const juce::ScopedLock wl (workLock);

    transforms[0]->prepareToPlay (sampleRate, blockSize);
    transforms[2]->prepareToPlay (sampleRate, blockSize);
    transforms[2]->setFftSize (cepstrumSize);

    // The learned sounds keep their frames: each holds the window it was heard (or stored) with,
    // and a host preparing again, at another rate or block size, must not wipe what was learned.
}

void FingerprintMatcher::resizeFingerprints (int fftSize)
{
    const juce::ScopedLock wl (workLock);

    scratch.fingerprint.setSize (fftSize, numBands);

    for (int i = 0; i < numSlots; ++i)
        if (auto* s = getSlot (i))
            s->fingerprint.setSize (fftSize, numBands);
}

FingerprintSlot* FingerprintMatcher::getSlot (int index)
{
    const juce::ScopedLock sl (slotLock);
    return slots[index];
}

//==============================================================================
float FingerprintMatcher::levelAgainst (FingerprintSlot& s) noexcept
{
    // The hit's loudness against the loudest its sound has been heard, so a drummer's accents
    // play at full level and the rest below them, as hard as they were played. (The log bands
    // the sounds are told apart by hardly change with how hard a drum is struck.) A drum played
    // softly sounds different enough to be learned as a sound of its own: each sound's loudest
    // counts in as far as it put its energy where this hit does, so a ghost note is still
    // measured against the accents of its drum. The loudest of each sound is kept apart from the
    // slots, so a velocity does not depend on how the slots were spent (one slot for every
    // variant of a hat, or one for all). A hit without a measured level plays at full level.
    const auto& hit = scratch.fingerprint;

    if (! (s.hitLevel > 0.0f))
        s.hitShape = hit.hitShape;

    if (hit.hitLevel > 0.0f)
        s.hitLevel = juce::jmax (s.hitLevel, hit.hitLevel * shapeOverlap (hit.hitShape, s.hitShape));

    if (! (hit.hitLevel > 0.0f))
        return 1.0f;

    // Sounds are told apart for their loudest by where the energy of the measured level lies.
    const auto& shape = SpectralFrame::isMeasured (hit.levelShape) ? hit.levelShape : hit.hitShape;
    float reference = 0.0f;
    LoudestSound* same = nullptr;
    float sameApart = 0.0f;

    for (int i = 0; i < numLoudest; ++i)
    {
        auto& l = loudest[(size_t) i];
        reference = juce::jmax (reference, l.scale() * shapeOverlap (shape, l.shape));

        // Unmeasured shapes cannot be told apart: they count as the same sound.
        const auto apart = juce::jmax (0.0f, shapeDistanceDb (shape, l.shape));

        if (apart <= sameSoundDb && (same == nullptr || apart < sameApart))
        {
            same = &l;
            sameApart = apart;
        }
    }

    if (same != nullptr)
    {
        same->hear (hit.hitLevel);
    }
    else
    {
        // A sound not heard before; the one heard longest ago makes room.
        loudest[(size_t) nextLoudest] = { shape, hit.hitLevel, 0.0f };
        nextLoudest = (nextLoudest + 1) % (int) loudest.size();
        numLoudest = juce::jmin (numLoudest + 1, (int) loudest.size());
    }

    // Mostly how hard the drum was struck against its own accents, and a little how loud it is
    // against the loudest drum heard: a hat kept far below the kick does not leave at the
    // kick's velocity on every accent, while a ghost note stays as far below its drum's accents.
    const auto loudestHeard = loudestOfAll.scale();
    loudestOfAll.hear (hit.hitLevel);

    if (! (reference > 0.0f))
        return 1.0f;

    const auto own = juce::jlimit (0.0f, 1.0f, hit.hitLevel / reference);
    const auto ofAll = loudestHeard > 0.0f ? juce::jlimit (0.0f, 1.0f, hit.hitLevel / loudestHeard) : 1.0f;
    return std::pow (own, 1.0f - loudestOfAllWeight) * std::pow (ofAll, loudestOfAllWeight);
}

void FingerprintMatcher::LoudestSound::hear (float hitLevel) noexcept
{
    if (hitLevel > level)
    {
        second = level;
        level = hitLevel;
    }
    else
    {
        second = juce::jmax (second, hitLevel);
    }
}

void FingerprintMatcher::recordHit (FingerprintSlot& s, const SpectralFrame& frame, float score, float level, bool counted)
{
    s.sounding = true;
    s.triggered = true;
    s.level = 0.0f;
    s.peak = 0.0f;

    if (counted)
        ++s.fingerprint.matchCount;

    // The record of the frame's step of the bar.
    const auto numRecords = (int) s.hits.size();
    const auto step = toIndex (256.0 * frame.position);
    const auto j = numRecords > 0 ? ((step % numRecords) + numRecords) % numRecords
                                  : ((step % numSteps) + numSteps) % numSteps;
    auto r = j < numRecords ? s.hits[(size_t) j] : HitRecord();

    const auto k = r.hitCount;
    r.hitFlag = 1;
    r.hitCount = k + 1;
    r.meanScore = ((float) k * r.meanScore + score) / (float) (k + 1);
    r.score = score;
    r.level = level;
    r.correlation = 0.0f;
    r.lag = 0.0f;

    if (j < numRecords)
        s.hits[(size_t) j] = r;
    else
        s.hits.push_back (r);
}

FingerprintMatcher::Match FingerprintMatcher::matchFrame (const SpectralFrame& frame, bool unusedFlag)
{
    juce::ignoreUnused (unusedFlag);
    const juce::ScopedLock wl (workLock);

    const auto frameBands = frame.getNumBands();
    cepstrumWorkA.resize ((size_t) (4 * frameBands));
    cepstrumWorkB.resize ((size_t) (2 * frameBands));

    if (! frame.spectrum.empty())
        transforms[0]->setFftSize ((int) frame.spectrum.size());

    scratch.fingerprint.copyFrom (frame);
    const auto& candidate = scratch.fingerprint;
    const auto varianceDb = frame.getMelChangeVarianceDb();
    const bool measured = SpectralFrame::isMeasured (candidate.hitShape);

    // The slot closest to the hit: in how its bands change (O + F + B) and, where both were
    // measured, in where its energy lies (the share in the same bands). Hits of one drum put
    // their energy in the same bands however hard they were struck, while a tom or a kick
    // under a hat can change its bands much as a hat does. And apart from it, the slot whose
    // sound is made up most alike.
    struct Nearest { int index = -1; float total = 0.0f, closeness = 0.0f, score = 0.0f, apart = -1.0f; };
    Nearest nearest, nearestInMakeUp;
    std::array<bool, numSlots> heardAgain {};   // compared with this hit, and matched since learned
    std::array<float, numSlots> scores {};

    for (int i = 0; i < numSlots; ++i)
    {
        auto* s = getSlot (i);

        // A slot still sounding is compared too (and played again): a drum struck again before
        // its last hit faded is a hit of that drum, not a new sound nor none.
        if (s == nullptr || ! s->enabled || ! s->ready)
            continue;

        if (frame.melChangeStats.positiveNormDb < s->magnitudeThreshold || varianceDb < s->varianceThreshold)
            continue;

        if (s->scanLo != s->usedScanLo || s->scanHi != s->usedScanHi)
            updateSlotFingerprint (*s);

        // The candidate seen through the slot's scan window, as the slot's own fingerprint is;
        // only its band-level features take part.
        workFrame.copyBandsFrom (candidate);
        // The window touches the mel change only: row 0, the cepstrum of the bands, stays as copied
        // (worked out here for a frame that never had it).
        applyScanWindow (workFrame.melChange.data(), (int) workFrame.melChange.size(), s->scanLo, s->scanHi);

        if (workFrame.mask0.empty())
            workFrame.computeCepstrum (*transforms[2], 0, cepstrumWorkA, cepstrumWorkB);

        workFrame.computeCepstrum (*transforms[2], 1, cepstrumWorkA, cepstrumWorkB);

        const auto B = bandSimilarity (scratch, *s, workFrame.melChange, s->windowed.melChange);
        const auto O = cepstralSimilarity (workFrame, *s);
        const auto F = maskAgreement (workFrame, *s);
        ++s->fingerprint.compareCount;

        const auto total = O + F + B;
        const auto closeness = total + (measured ? measuredOverlap (candidate.hitShape, s->hitShape) : 0.0f);

        const Nearest here { i, total, closeness, (2.0f * F + O + B) * 0.25f, shapeDistanceDb (candidate.hitShape, s->hitShape) };
        heardAgain[(size_t) i] = s->fingerprint.matchCount > 0;
        scores[(size_t) i] = here.score;

        if (nearest.index < 0 || closeness > nearest.closeness)
            nearest = here;

        if (here.apart >= 0.0f && (nearestInMakeUp.index < 0 || here.apart < nearestInMakeUp.apart))
            nearestInMakeUp = here;
    }

    // While a slot is free, a new sound gets its own slot rather than a near one.
    int numFree = 0;

    for (int i = 0; i < numSlots; ++i)
        if (auto* s = getSlot (i))
            numFree += s->enabled && ! s->ready ? 1 : 0;

    const bool anyFree = numFree > 0;

    Match result;

    auto play = [&] (int index, float score, bool counted, bool learned)
    {
        if (auto* s = getSlot (index))
        {
            result.slot = index;
            result.matched = counted;
            result.learned = learned;
            result.score = score;
            // A sound heard for the first time is measured against the sounds it shares its
            // bands with too: a ghost note learned on its own still plays below its drum's accents.
            result.level = levelAgainst (*s);
            recordHit (*s, frame, score, result.level, counted);
        }
    };

    // While most slots are free, a sound with another drum struck with it is worth a slot of its
    // own: played through the sound's slot, the other drum would be lost from the replay.
    auto addsADrumTo = [&] (int index)
    {
        auto* s = getSlot (index);
        return numFree >= addedDrumFreeSlots && s != nullptr
                && addedShare (candidate.hitShape, s->hitShape) >= addedDrumShare;
    };

    // While a slot is free, a hit made up far unlike the nearest sound is a sound of its own,
    // however alike the bands in that sound's range changed: it does not match it.
    const bool nearestAddsADrum = addsADrumTo (nearest.index);
    const bool unlikeNearest = anyFree && (nearest.apart > distinctMakeUpDb || nearestAddsADrum);

    if (auto* s = getSlot (nearest.index))
    {
        if (! unlikeNearest && 3.0f * s->matchSensitivity + (anyFree ? learningMargin : 0.0f) < nearest.total)
        {
            play (nearest.index, nearest.score, true, false);
            return result;
        }

        // A hit this close to a learned sound is that sound played another way (softer, with a
        // hat over it): it plays that sound and leaves the free slots to sounds not heard yet,
        // rather than taking one for each variant of the loop's most frequent sound. The fewer
        // slots are left, the more they are worth: while many are free, only near copies merge.
        if (anyFree && measured && ! nearestAddsADrum && nearest.closeness >= variantThreshold + variantThresholdPerFreeSlot * (float) (numFree - 1))
        {
            play (nearest.index, nearest.score, true, false);
            return result;
        }
    }

    // Made up as a learned sound is, with bands that changed at least somewhat alike, the hit
    // is that sound too (a hat over a ghost snare, a hat struck at its edge): the free slots
    // stay for sounds not heard yet. The make-up tells variants of one sound from sounds that
    // differ by what a second drum adds, which the bands' changes alone mix up.
    if (anyFree && nearestInMakeUp.index >= 0 && nearestInMakeUp.apart <= variantMakeUpDb
         && nearestInMakeUp.total >= variantMakeUpBands && ! addsADrumTo (nearestInMakeUp.index))
    {
        play (nearestInMakeUp.index, nearestInMakeUp.score, true, false);
        return result;
    }

    // Two learned sounds struck together (a hat over a ghost snare) are no new sound: their
    // energies add, so the hit is made up as a blend of theirs. It plays the one that put more
    // energy into it, and the free slots stay for drums not heard yet. Only sounds heard again
    // since they were learned count: a sound heard once may be such a blend itself.
    if (anyFree && measured)
    {
        int louder = -1;
        float nearestBlendDb = blendMakeUpDb;

        for (int i = 0; i < numSlots; ++i)
        {
            if (! heardAgain[(size_t) i])
                continue;

            for (int j = i + 1; j < numSlots; ++j)
            {
                if (! heardAgain[(size_t) j])
                    continue;

                float share = 0.0f;
                const auto apart = blendDistanceDb (candidate.hitShape, getSlot (i)->hitShape, getSlot (j)->hitShape, share);

                if (apart >= 0.0f && apart <= nearestBlendDb)
                {
                    nearestBlendDb = apart;
                    louder = share >= 0.5f ? i : j;
                }
            }
        }

        if (louder >= 0)
        {
            play (louder, scores[(size_t) louder], true, false);
            return result;
        }
    }

    const auto learned = autoLearn (scratch);

    if (learned >= 0)
    {
        play (learned, 1.0f, false, true);
    }
    else if (auto* spent = measured && nearest.index >= 0 && nearest.closeness < novelThreshold ? slotForNewSound (candidate) : nullptr)
    {
        // Every slot taken, and a sound far from all of them: it takes the place of a sound that
        // hardly ever plays, rather than being played as something it is not.
        takeCandidate (*spent, scratch);
        play (slots.indexOf (spent), 1.0f, false, true);
    }
    else if (nearest.index >= 0)
    {
        // Nowhere to learn it: the nearest sound plays it, which does not count as a match.
        play (nearest.index, nearest.score, false, false);
    }

    return result;
}

int FingerprintMatcher::autoLearn (FingerprintSlot& candidate)
{
    const juce::ScopedLock wl (workLock);

    // Slots that never match make room, whether or not every slot is taken; but a sound unlike
    // every other learned one is a drum of its own, however seldom it is played (an open hat
    // every other bar, a crash every eight): it waits for a new sound to need its slot.
    for (int i = numSlots; --i >= 0;)
    {
        if (auto* s = getSlot (i))
        {
            if (s->ready && s->fingerprint.compareCount > 20 && s->fingerprint.matchCount == 0 && ! standsApart (*s))
            {
                s->ready = false;
                s->fingerprint.compareCount = 0;
            }
        }
    }

    int learned = -1;
    const auto& c = candidate.fingerprint;
    const auto n = (float) c.melChange.size();

    // Without bands there is no position to learn from.
    if (n > 0.0f)
    {
        const auto e = c.melChangeStats.powerCentroid / n;
        const auto sp = c.melChangeStats.powerSpread / n;
        const auto m = c.melChangeStats.maxIndex / n;
        const bool strongPeak = c.melChangeStats.max > 1.0f;
        int nearest = -1;
        float nearestDistance = 2.0f;
        bool takesItsRange = true;

        for (int i = 0; i < numSlots && learned < 0; ++i)
        {
            auto* s = getSlot (i);

            if (s == nullptr || s->ready || ! s->enabled)
                continue;

            const auto lo = s->scanLo, hi = s->scanHi;
            const auto distance = std::abs (s->getScanCentre() - e);

            if (lo <= e && e <= hi)
            {
                learned = i;
            }
            else if (lo <= m && m <= hi && strongPeak)
            {
                // The slot's range holds the hit's strongest band: it keeps its range.
                const auto g = s->fingerprint.melChangeStats.centroid / n;
                const auto hs = s->fingerprint.melChangeStats.spread / n * 0.5f;

                if (m < g - hs || m > g + hs)
                {
                    learned = i;
                    takesItsRange = false;
                }
            }

            if (distance < nearestDistance)
            {
                nearest = i;
                nearestDistance = distance;
            }
        }

        // A hit whose range is taken still finds a free slot: the one nearest its range.
        if (learned < 0)
            learned = nearest;

        if (auto* s = getSlot (learned))
        {
            if (takesItsRange)
                setScanRange (*s, e - sp, e + sp);

            s->fingerprint.copyFrom (c);
            s->hitLevel = c.hitLevel;
            s->hitShape = c.hitShape;
            updateSlotFingerprint (*s);
            s->ready = true;
        }
    }

    updateNames();
    return learned;
}

bool FingerprintMatcher::standsApart (const FingerprintSlot& slot)
{
    if (! SpectralFrame::isMeasured (slot.hitShape))
        return false;

    for (int i = 0; i < numSlots; ++i)
    {
        auto* s = getSlot (i);

        if (s == nullptr || s == &slot || ! s->ready || ! s->enabled)
            continue;

        const auto apart = shapeDistanceDb (slot.hitShape, s->hitShape);

        if (apart >= 0.0f && apart <= sameSoundDb)
            return false;
    }

    return true;
}

void FingerprintMatcher::setScanRange (FingerprintSlot& s, float newLo, float newHi) noexcept
{
    if (newHi < newLo)
        newHi = newLo;

    if (newLo > newHi)
        newLo = newHi;

    s.scanLo = juce::jlimit (0.0f, 1.0f, newLo);
    s.scanHi = juce::jlimit (0.0f, 1.0f, newHi);
}

void FingerprintMatcher::updateNames()
{
    // The editor reads names without a lock: a name is only written when it changes.
    for (int i = numSlots; --i >= 0;)
    {
        if (auto* s = getSlot (i))
        {
            const auto& newName = nameForScanCentre (s->getScanCentre());

            if (s->name != newName)
                s->name = newName;
        }
    }
}

FingerprintSlot* FingerprintMatcher::slotForNewSound (const SpectralFrame& hit)
{
    // A sound heard once (a crash every eight bars) is not worth the slot of a sound that has
    // played: it takes one only when a hit made up as it was comes again, and until then the
    // nearest sound plays it. The sound to wait for is the last such one heard. A slot that never
    // matched goes at once, as it always did.
    auto* spent = leastKeptSlot();

    if (spent == nullptr || spent->fingerprint.matchCount == 0)
        return spent;

    const auto apart = newSoundHeard ? shapeDistanceDb (newSoundShape, hit.hitShape) : -1.0f;

    if (! (apart >= 0.0f && apart <= variantMakeUpDb))
    {
        newSoundShape = hit.hitShape;
        newSoundHeard = true;
        return nullptr;
    }

    newSoundHeard = false;
    return spent;
}

FingerprintSlot* FingerprintMatcher::leastKeptSlot()
{
    // A sound matched fewer than once in so many comparisons, after it had the time to be, is
    // worth less than one not heard before; of those, the one that played least goes.
    FingerprintSlot* least = nullptr;

    for (int i = 0; i < numSlots; ++i)
    {
        auto* s = getSlot (i);

        if (s == nullptr || ! s->enabled || ! s->ready || s->sounding)
            continue;

        const auto& f = s->fingerprint;

        if (f.compareCount > 20 && f.matchCount * rarelyMatched < f.compareCount
             && (least == nullptr || f.matchCount < least->fingerprint.matchCount))
            least = s;
    }

    return least;
}

void FingerprintMatcher::takeCandidate (FingerprintSlot& s, const FingerprintSlot& candidate)
{
    // The slot's range follows the new sound, as when a free slot learns one.
    const auto& c = candidate.fingerprint;
    const auto n = (float) c.melChange.size();

    if (n > 0.0f)
        setScanRange (s, (c.melChangeStats.powerCentroid - c.melChangeStats.powerSpread) / n,
                      (c.melChangeStats.powerCentroid + c.melChangeStats.powerSpread) / n);

    learnInto (s, c);
    updateNames();
}

const juce::String& FingerprintMatcher::nameForScanCentre (float centre)
{
    static const juce::String low ("LO"), mid ("MID"), high ("HI");

    if (centre <= 0.33f)
        return low;

    if (centre <= 0.66f)
        return mid;

    return high;
}

void FingerprintMatcher::learnSlotFromFrame (int slotIndex, const SpectralFrame* frame)
{
    if (frame == nullptr)
        return;

    const juce::ScopedLock wl (workLock);

    if (auto* s = getSlot (slotIndex))
        learnInto (*s, *frame);
}

void FingerprintMatcher::learnInto (FingerprintSlot& slot, const SpectralFrame& frame)
{
    slot.ready = false;
    slot.fingerprint.reset();
    slot.fingerprint.copyFrom (frame);
    slot.hitLevel = frame.hitLevel;
    slot.hitShape = frame.hitShape;
    updateSlotFingerprint (slot);
    slot.ready = true;
}

void FingerprintMatcher::updateSlotFingerprint (int slotIndex)
{
    const juce::ScopedLock wl (workLock);

    if (auto* s = getSlot (slotIndex))
        updateSlotFingerprint (*s);
}

void FingerprintMatcher::updateSlotFingerprint (FingerprintSlot& slot)
{
    auto& w = slot.windowed;
    w.melBands = slot.fingerprint.melBands;
    w.melChange = slot.fingerprint.melChange;
    w.melSpare = slot.fingerprint.melSpare;
    w.hasBody = slot.fingerprint.hasBody;
    w.bodyCepstrum = slot.fingerprint.bodyCepstrum;
    w.bodyMask = slot.fingerprint.bodyMask;
    applyScanWindow (w.melChange.data(), (int) w.melChange.size(), slot.scanLo, slot.scanHi);
    w.computeCepstrum (*transforms[2], 0, cepstrumWorkA, cepstrumWorkB);
    w.computeCepstrum (*transforms[2], 1, cepstrumWorkA, cepstrumWorkB);
    slot.usedScanLo = slot.scanLo;
    slot.usedScanHi = slot.scanHi;
}

//==============================================================================
void FingerprintMatcher::advanceHitHistory (int step, bool hitFlag)
{
    const auto target = ((step % numSteps) + numSteps) % numSteps;
    const auto old = hitHistoryPosition;
    const auto carried = hitHistory[(size_t) old];
    const auto distance = ((target - old) % numSteps + numSteps) % numSteps;

    // A target one step behind the position is the step just stored (several frames share a
    // step when the grid is finer than the history): it passes nothing, rather than the whole bar.
    if (distance != numSteps - 1)
    {
        for (int k = 0; k <= distance; ++k)
        {
            const auto p = (old + k) % numSteps;
            hitHistory[(size_t) p] = carried;

            for (int i = 0; i < numSlots; ++i)
                if (auto* s = getSlot (i))
                    if (p < (int) s->hits.size())
                        s->hits[(size_t) p].hitFlag = 0;
        }
    }

    hitHistoryPosition = (target + 1) % numSteps;
    hitHistory[(size_t) hitHistoryPosition] = hitFlag ? 1 : 0;
}

juce::uint8 FingerprintMatcher::getHitHistoryEntry (int step) const noexcept
{
    return hitHistory[(size_t) (((step % numSteps) + numSteps) % numSteps)];
}

juce::Array<int> FingerprintMatcher::getSlotsHitAtPhase (float phase)
{
    juce::Array<int> result;

    if (! (phase >= 0.0f))
        return result;

    const auto step = toIndex (phase * 256.0);

    for (int i = 0; i < numSlots; ++i)
        if (auto* s = getSlot (i))
            if (step < (int) s->hits.size() && s->hits[(size_t) step].hitFlag != 0)
                result.add (i);

    return result;
}

HitRecord FingerprintMatcher::getHitRecord (int slotIndex, int step)
{
    if (auto* s = getSlot (slotIndex))
        if (step >= 0 && step < (int) s->hits.size())
            return s->hits[(size_t) step];

    return {};
}

//==============================================================================
float FingerprintMatcher::chiSquareDistance (const float* a, const float* b, int n, bool normalise) noexcept
{
    if (n <= 0)
        return normalise ? 1.0f : 0.0f;

    double sumA = 1.0, sumB = 1.0;

    if (normalise)
    {
        sumA = 0.0;
        sumB = 0.0;

        for (int i = 0; i < n; ++i)
        {
            sumA += positivePart (a[i]);
            sumB += positivePart (b[i]);
        }

        if (sumA == 0.0 || sumB == 0.0)
            return 1.0f;
    }

    double total = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto x = normalise ? positivePart (a[i]) / sumA : (double) a[i];
        const auto y = normalise ? positivePart (b[i]) / sumB : (double) b[i];

        if (x + y != 0.0)
            total += (x - y) * (x - y) / (x + y);
    }

    return (float) (0.5 * total);
}

float FingerprintMatcher::signedChiSquareDistance (const float* a, const float* b, int n, bool normalise) noexcept
{
    if (n <= 0)
        return normalise ? 1.0f : 0.0f;

    double sumA = 1.0, sumB = 1.0;

    if (normalise)
    {
        sumA = 0.0;
        sumB = 0.0;

        for (int i = 0; i < n; ++i)
        {
            sumA += std::abs ((double) a[i]);
            sumB += std::abs ((double) b[i]);
        }

        if (! (sumA > 0.0) || ! (sumB > 0.0))
            return 1.0f;
    }

    double total = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto x = (double) a[i] / sumA;
        const auto y = (double) b[i] / sumB;
        const auto weight = std::abs (x) + std::abs (y);

        if (weight > 0.0)
            total += (x - y) * (x - y) / weight;
    }

    return (float) (0.5 * total);
}

float FingerprintMatcher::spectralSimilarity (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto n = juce::jmin ((int) a.size() / 2, (int) b.size());
    return 1.0f - chiSquareDistance (a.data(), b.data(), n, true);
}

void FingerprintMatcher::applyScanWindow (float* bands, int n, float lo, float hi) noexcept
{
    const auto w = (lo + hi) * (float) n;

    if (bands == nullptr || ! (w >= 1.0f))
        return;

    const auto centre = (lo * 0.5f + hi * 0.5f) * (float) n;

    for (int i = 0; i < n; ++i)
    {
        const auto x = std::abs ((float) i - centre) / (w * 1.1f);

        if (x != 0.0f)
            bands[i] = x > 1.0f ? 0.0f : bands[i] * std::sin (x) / x;
    }
}

float FingerprintMatcher::bandSimilarity (const FingerprintSlot& candidate, const FingerprintSlot& s) noexcept
{
    return bandSimilarity (candidate, s, candidate.fingerprint.melChange, s.fingerprint.melChange);
}

float FingerprintMatcher::bandSimilarity (const FingerprintSlot& candidate, const FingerprintSlot& s,
                                          const std::vector<float>& own, const std::vector<float>& learned) noexcept
{
    const auto& ownStats = candidate.fingerprint.melChangeStats;
    const auto& learnedStats = s.fingerprint.melChangeStats;
    const auto n = (int) candidate.fingerprint.melChange.size();

    auto c = (s.scanLo + s.scanHi) / 2.0f * (float) n;
    auto h = (s.scanHi - s.scanLo) * (float) n;
    const auto centroid = ownStats.powerCentroid;

    if (centroid > c - h && centroid < c + h && h > ownStats.powerSpread)
    {
        c = learnedStats.powerCentroid;
        h = learnedStats.powerSpread;
    }

    auto g = toIndex (c - h);

    if (g < 1)
        g = 0;

    const auto e = juce::jmin (toIndex (c + h), juce::jmin ((int) own.size(), n), (int) learned.size());

    if (e <= g)
        return 1.0f - chiSquareDistance (nullptr, nullptr, 0, true);

    return 1.0f - chiSquareDistance (own.data() + g, learned.data() + g, e - g, true);
}

float FingerprintMatcher::cepstralSimilarity (const SpectralFrame& work, const FingerprintSlot& s) noexcept
{
    // Over the attack, and over the body that follows it when both sides have one.
    const auto n = juce::jmin ((int) work.cepstrum0.size() / 2, (int) s.windowed.cepstrum0.size());
    const auto attack = 1.0f - signedChiSquareDistance (work.cepstrum0.data(), s.windowed.cepstrum0.data(), n, true);

    if (! work.hasBody || ! s.windowed.hasBody)
        return attack;

    const auto m = juce::jmin ((int) work.bodyCepstrum.size() / 2, (int) s.windowed.bodyCepstrum.size());
    const auto body = 1.0f - signedChiSquareDistance (work.bodyCepstrum.data(), s.windowed.bodyCepstrum.data(), m, true);
    return 0.5f * (attack + body);
}

float FingerprintMatcher::maskAgreement (const SpectralFrame& work, const FingerprintSlot& s) noexcept
{
    // The body's outliers describe the sound better than the attack's, when both sides have one.
    const bool bodies = work.hasBody && s.windowed.hasBody;
    const auto& own = bodies ? work.bodyMask : work.mask0;
    const auto& other = bodies ? s.windowed.bodyMask : s.windowed.mask0;
    const auto half = (int) own.size() / 2;

    if (half <= 0)
        return 0.0f;

    int equal = 0;

    for (int i = 0; i < half; ++i)
    {
        const bool theirs = i < (int) other.size() && other[(size_t) i];

        if (own[(size_t) i] == theirs)
            ++equal;
    }

    return (float) equal / (float) half;
}
