#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/FingerprintSlot.h"
#include "engine/SpectralFrame.h"

class FFTProcessor;
class MySharedData;

/**
    Recognises up to six hit sounds: compares each hit frame with every ready slot, records the
    matches in the slots' hit records, and learns unmatched hits into free slots by itself.

    Threads: the analysis thread calls matchFrame and advanceHitHistory; the editor calls
    learnSlotFromFrame, spectralSimilarity and reads the slots; the audio thread reads slots'
    enabled flags through getSlot. The matcher's work state (work frame, scratch slot, transforms,
    work arrays) is guarded by workLock, so the editor's learning waits for a running match; the
    slot list is guarded by slotLock, taken alone for each lookup.
*/
class FingerprintMatcher
{
public:
    static constexpr int numSlots = 6;
    static constexpr int numSteps = FingerprintSlot::numSteps;
    static constexpr int cepstrumSize = 256;

    FingerprintMatcher();
    ~FingerprintMatcher();

    /** The matcher's share of the processor's prepare: transforms 0 and 2 prepared, transform 2
        back at the cepstrum size. The slots' fingerprints are left as they are. */
    void prepare (double sampleRate, int blockSize);

    /** Resizes the scratch fingerprint and every slot's fingerprint to (fftSize, 128 bands), which
        resets them; mel arrays, statistics, `windowed` and `ready` stay (the grid rebuild). */
    void resizeFingerprints (int fftSize);

    //==============================================================================
    /** The slot, looked up under the slot lock; null when out of range. */
    FingerprintSlot* getSlot (int index);

    /** What one hit became: the slot it plays (-1 for none), whether it matched that slot or was
        learned into it, its score and its level (0..1): how loud the hit was against the
        loudest the slot's sound has been heard and, a little, against the loudest hit of any
        sound (see loudestOfAllWeight). */
    struct Match
    {
        int slot = -1;
        bool matched = false;
        bool learned = false;
        float score = 0.0f;
        float level = 0.0f;
    };

    /** Compares an onset frame with every enabled, ready slot whose gates it passes and takes the
        nearest one when it matches (while a slot is free, only when not made up far unlike it:
        see distinctMakeUpDb, nor, while most are free, with another drum's bands added: see
        addedDrumShare), or, while a slot is free, when it is close enough to be a variant
        of that sound (in its bands' changes and energy, or in its make-up: see shapeDistanceDb)
        or made up as two sounds heard again struck together (see blendMakeUpDb); otherwise
        learns the frame into a free slot. When none is free, a hit far from every sound
        replaces a sound that hardly ever matches (one that ever matched only when the hit's like
        was heard just before: see slotForNewSound), and any other hit plays the nearest slot
        without counting as a match. One hit, one slot. */
    Match matchFrame (const SpectralFrame& frame, bool unusedFlag = false);

    /** Forgets slots compared more than 20 times without a match (unless their sound stands
        apart from every other learned one: see standsApart), learns the candidate into a free
        slot (the one whose band range holds it, else the nearest free one), and names every
        slot by its range. Returns the slot learned into, or -1. */
    int autoLearn (FingerprintSlot& candidate);

    /** Makes the frame the fingerprint of a slot (the editor); nothing without a frame. */
    void learnSlotFromFrame (int slotIndex, const SpectralFrame* frame);

    /** Rebuilds a slot's `windowed` frame from its fingerprint and current scan range. */
    void updateSlotFingerprint (int slotIndex);

    //==============================================================================
    /** Advances the hit history to a frame's step: every step from the current position up to
        and including `step` takes the value at the old position and every slot's hit record
        there loses its hit flag; the position becomes step + 1 (mod 256) and holds hitFlag. */
    void advanceHitHistory (int step, bool hitFlag);

    int getHitHistoryPosition() const noexcept          { return hitHistoryPosition; }
    juce::uint8 getHitHistoryEntry (int step) const noexcept;

    /** Indices of the slots whose record at step int (phase x 256) has its hit flag set. */
    juce::Array<int> getSlotsHitAtPhase (float phase);

    /** A slot's record at a step; all zero when the slot or step does not exist. */
    HitRecord getHitRecord (int slotIndex, int step);

    //==============================================================================
    /** 1 - the normalised chi-square distance over the first half of a's length. */
    static float spectralSimilarity (const std::vector<float>& a, const std::vector<float>& b);

    /** Chi-square distance of a[0..n) and b[0..n). Normalising clamps negatives to 0 and divides
        each array by its sum; n <= 0 or an all-zero array then gives 1 (without normalising,
        n <= 0 gives 0). For profiles of rising energy. Allocation-free and safe on any thread. */
    static float chiSquareDistance (const float* a, const float* b, int n, bool normalise) noexcept;

    /** The same for values of either sign (cepstral coefficients): the sum of
        (a - b)^2 / (|a| + |b|), halved, each array first divided by the sum of its magnitudes
        when normalising, so the distance lies in 0..1. */
    static float signedChiSquareDistance (const float* a, const float* b, int n, bool normalise) noexcept;

    /** Tapers bands[0..n) towards the range lo..hi with a sinc window; bands farther than the
        window's reach become 0. Nothing changes when (lo + hi) x n < 1. */
    static void applyScanWindow (float* bands, int n, float lo, float hi) noexcept;

    /** Similarity of the candidate's mel change and s's fingerprint mel change over s's band range. */
    static float bandSimilarity (const FingerprintSlot& candidate, const FingerprintSlot& s) noexcept;

    /** The same over other arrays of the two: matching compares both mel changes as seen through
        s's scan window. The band range still follows the candidate's and s's statistics. */
    static float bandSimilarity (const FingerprintSlot& candidate, const FingerprintSlot& s,
                                 const std::vector<float>& own, const std::vector<float>& learned) noexcept;

    /** Similarity of the first half of the row-0 cepstra of work and s's `windowed` (signs kept);
        when both have a body, the mean of that and the same over the bodies' cepstra. */
    static float cepstralSimilarity (const SpectralFrame& work, const FingerprintSlot& s) noexcept;

    /** Share of equal entries among the first half of work's mask and s's `windowed` one: the
        bodies' masks when both have a body, else the row-0 masks. */
    static float maskAgreement (const SpectralFrame& work, const FingerprintSlot& s) noexcept;

    /** How much more a hit must resemble a slot to match it while another slot is free. */
    static constexpr float learningMargin = 0.15f;

    /** How close (O + F + B, plus the share of its energy in the same bands when both hits were
        measured) a hit that does not match must be to a learned sound to play it as a variant
        while one slot is free; each further free slot raises it. */
    static constexpr float variantThreshold = 3.3f;
    static constexpr float variantThresholdPerFreeSlot = 0.1f;

    /** Below this closeness to every learned sound, a measured hit that finds every slot taken
        is a sound of its own: it replaces the sound that played least of those matched fewer
        than once in rarelyMatched comparisons. */
    static constexpr float novelThreshold = 2.9f;
    static constexpr int rarelyMatched = 24;

    /** Mean difference, in dB, of the shares of their energy two measured hits put into each
        band (each share floored at -30 dB): how differently two sounds are made up whatever
        their level. A hat over a snare adds the hat's bands, a kick under a hat its low ones,
        while a drum struck softer or harder keeps its make-up. -1 when either was not measured. */
    static float shapeDistanceDb (const std::array<float, SpectralFrame::hitBands>& a,
                                  const std::array<float, SpectralFrame::hitBands>& b) noexcept;

    /** How far (shapeDistanceDb) a hit is made up from the nearest blend of two sounds' make-ups,
        and in shareOfA how much of that blend's energy is a's. -1 when any was not measured. */
    static float blendDistanceDb (const std::array<float, SpectralFrame::hitBands>& hit,
                                  const std::array<float, SpectralFrame::hitBands>& a,
                                  const std::array<float, SpectralFrame::hitBands>& b, float& shareOfA) noexcept;

    /** While a slot is free, a hit this close in make-up to a blend of two learned sounds that
        each matched since (and not a variant of either alone) is the two struck together: it
        plays the one that put more energy into it. Closer than variantMakeUpDb, as a blend has
        its proportion to fit as well. */
    static constexpr float blendMakeUpDb = 2.0f;

    /** While a slot is free, a hit this close in make-up to a learned sound (shapeDistanceDb),
        whose bands changed at least this alike (O + F + B), plays it as a variant. */
    static constexpr float variantMakeUpDb = 4.0f;
    static constexpr float variantMakeUpBands = 2.0f;

    /** While a slot is free, a hit made up this much unlike the nearest sound does not match it,
        however alike the bands in that sound's range changed: a kick under a hat changes the
        hat's bands as the hat does, but adds low bands no hat has. (It may still play it as a
        variant, by the share of its energy in the same bands.) Hits of one drum, struck softly
        or hard, mostly lie within about 6 dB of each other. */
    static constexpr float distinctMakeUpDb = 8.0f;

    /** While this many slots are free (two sounds learned or fewer), a hit that puts at least
        addedDrumShare of its energy into bands where the nearest sound puts addedDrumBandDb less
        of its own (see addedShare) is that sound with another drum struck with it (a kick under
        a snare and hat): it neither matches that sound nor plays it as a variant, so the other
        drum is replayed too. With fewer free, a slot is worth more than that drum: the soft
        accents of a snare under a hat, their hat louder against the snare, took one of their own
        that the toms needed later. */
    static constexpr int addedDrumFreeSlots = 4;
    static constexpr float addedDrumShare = 0.12f;
    static constexpr float addedDrumBandDb = 5.0f;

    /** The share of a hit's energy in bands where the sound puts at least addedDrumBandDb less of
        its own (a share floored at -30 dB); 0 when either was not measured. */
    static float addedShare (const std::array<float, SpectralFrame::hitBands>& hit,
                             const std::array<float, SpectralFrame::hitBands>& sound) noexcept;

    /** Hits this close in make-up are one sound for measuring velocities against its loudest. */
    static constexpr float sameSoundDb = 5.0f;

    /** Whether a slot's sound was measured and is made up unlike every other ready slot's (more
        than sameSoundDb apart): a drum of its own rather than a variant of another. */
    bool standsApart (const FingerprintSlot& slot);

    /** The name of a slot whose scan range is centred there: "LO", "MID" or "HI". */
    static const juce::String& nameForScanCentre (float centre);

    //==============================================================================
    std::array<std::unique_ptr<FFTProcessor>, 3> transforms;   // 0 spectra (rectangular), 1 correlation, 2 cepstrum
    std::vector<float> cepstrumWorkA, cepstrumWorkB;           // 4 x and 2 x the band count
    std::vector<float> correlationWork;
    std::array<juce::uint8, numSteps> hitHistory {};
    int hitHistoryPosition = 0;
    std::shared_ptr<MySharedData> sharedData;
    FingerprintSlot scratch;                                   // holds a copy of the frame being matched
    SpectralFrame workFrame { 1024 };
    juce::CriticalSection workLock;
    juce::CriticalSection slotLock;
    juce::OwnedArray<FingerprintSlot> slots;

    /** The loudest each sound heard so far was played, by its make-up, and the next loudest (not
        stored; a restored session starts measuring anew). */
    struct LoudestSound
    {
        std::array<float, SpectralFrame::hitBands> shape {};
        float level = 0.0f;
        float second = 0.0f;

        /** What the sound's hits are measured against: its loudest, but no more than
            loneLoudestRatio times the next loudest, so that one hit measured far above all
            others does not turn every later accent soft until another confirms it. */
        float scale() const noexcept    { return second > 0.0f ? juce::jmin (level, loneLoudestRatio * second) : level; }
        void hear (float hitLevel) noexcept;
    };

    static constexpr float loneLoudestRatio = 1.5f;

    std::array<LoudestSound, 16> loudest {};

    /** The loudest hit of any sound, and how much of a velocity follows a hit's level against it
        (a geometric weight; the rest follows the loudest of its own sound). */
    LoudestSound loudestOfAll;
    static constexpr float loudestOfAllWeight = 0.1f;
    int numLoudest = 0, nextLoudest = 0;

private:
    void updateSlotFingerprint (FingerprintSlot& slot);
    void learnInto (FingerprintSlot& slot, const SpectralFrame& frame);
    void recordHit (FingerprintSlot& s, const SpectralFrame& frame, float score, float level, bool counted);
    float levelAgainst (FingerprintSlot& s) noexcept;
    static void setScanRange (FingerprintSlot& s, float newLo, float newHi) noexcept;
    void updateNames();
    FingerprintSlot* leastKeptSlot();
    FingerprintSlot* slotForNewSound (const SpectralFrame& hit);
    void takeCandidate (FingerprintSlot& s, const FingerprintSlot& candidate);

    /** The make-up of the last new sound that found every slot taken and none to spare, kept
        until a hit made up as it was comes again (see slotForNewSound). */
    std::array<float, SpectralFrame::hitBands> newSoundShape {};
    bool newSoundHeard = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FingerprintMatcher)
};
