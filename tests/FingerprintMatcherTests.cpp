// Fingerprint slots and the matcher: distances, the scan window, similarities, learning,
// forgetting and naming, matching thresholds, the hit history and the slot state.
//
// The frames here are made by hand: their mel-change arrays are set directly (a few bands of
// equal height), so power centroid and spread are easy to work out: bands of value 1 at 8 and 12
// have power centroid (8 + 12) / 2 = 10 and power spread (|10 - 8| + |10 - 12|) / 2 = 2. Their mel
// bands stay 0, so both row-0 cepstra are all 0: the cepstral similarity O is then 0 (an all-zero
// array has no distribution) and the two outlier masks are all false, so the mask agreement F is 1.

#include <gtest/gtest.h>

#include "engine/FingerprintMatcher.h"
#include "engine/FFTProcessor.h"

#include <array>
#include <cmath>
#include <functional>
#include <optional>

namespace
{
    constexpr int bands = 128;

    /** A hit frame whose mel change holds the given bands; loud and flat enough for any slot. */
    SpectralFrame makeFrame (std::initializer_list<std::pair<int, float>> changes, float position = 0.0f)
    {
        SpectralFrame f (1024);
        std::fill (f.melChange.begin(), f.melChange.end(), 0.0f);

        for (auto [band, value] : changes)
            f.melChange[(size_t) band] = value;

        SpectralStats::compute (f.melChange, f.melChangeStats);
        SpectralStats::compute (f.melBands, f.melStats);
        f.melChangeStats.positiveNormDb = 0.0f;
        f.melStats.flatnessDb = 0.0f;
        f.position = position;
        f.fresh = false;
        return f;
    }

    /** Two unit bands two either side of the centre: power centroid `centre`, power spread 2. */
    SpectralFrame pairFrame (int centre, float position = 0.0f)
    {
        return makeFrame ({ { centre - 2, 1.0f }, { centre + 2, 1.0f } }, position);
    }

    FingerprintSlot& slot (FingerprintMatcher& m, int i)
    {
        auto* s = m.getSlot (i);
        EXPECT_NE (s, nullptr);
        return *s;
    }

    /** Lets the matcher learn the pair at band 10, which goes into slot 0; returns that slot. */
    FingerprintSlot& learnPairAt10 (FingerprintMatcher& m)
    {
        m.matchFrame (pairFrame (10));
        return slot (m, 0);
    }

    /** Lets the matcher learn the pair at band 10 from a hit at level 1, and sets that slot's
        match sensitivity to 0.5; returns the slot. */
    FingerprintSlot& learnOneSoundAtFullLevel (FingerprintMatcher& m)
    {
        auto learned = pairFrame (10);
        learned.hitLevel = 1.0f;
        m.matchFrame (learned);
        auto& s = slot (m, 0);
        s.matchSensitivity = 0.5f;
        return s;
    }

    std::vector<int> readySlots (FingerprintMatcher& m)
    {
        std::vector<int> r;

        for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
            if (slot (m, i).ready)
                r.push_back (i);

        return r;
    }

    /** A candidate slot whose fingerprint mel change has the given stats and band count. */
    void setCandidate (FingerprintSlot& c, std::vector<float> change, float powerCentroid, float powerSpread)
    {
        c.fingerprint.melChange = std::move (change);
        c.fingerprint.melChangeStats.powerCentroid = powerCentroid;
        c.fingerprint.melChangeStats.powerSpread = powerSpread;
    }
}

//==============================================================================
TEST (FingerprintMatcher, ChiSquareDistanceTable)
{
    struct Case
    {
        const char* what;
        std::vector<float> a, b;
        int n;
        bool normalise;
        float expected;
    };

    const Case cases[] = {
        { "equal arrays",                          { 1, 1 },     { 1, 1 },    2, true,  0.0f },
        { "equal after normalising",               { 2, 6 },     { 1, 3 },    2, true,  0.0f },
        { "disjoint: (1 + 1) / 2",                 { 1, 0 },     { 0, 1 },    2, true,  1.0f },
        // (1/4, 3/4) against (1/2, 1/2): 0.5 x (0.0625 / 0.75 + 0.0625 / 1.25) = 1/15
        { "quarters against halves",               { 1, 3 },     { 1, 1 },    2, true,  1.0f / 15.0f },
        { "negatives count 0",                     { -5, 1, 1 }, { 0, 1, 1 }, 3, true,  0.0f },
        { "zero sum gives 1",                      { 0, 0 },     { 1, 1 },    2, true,  1.0f },
        { "all negative is a zero sum",            { -1, -2 },   { 1, 1 },    2, true,  1.0f },
        { "no values, normalised",                 { 1 },        { 1 },       0, true,  1.0f },
        { "no values, plain",                      { 1 },        { 2 },       0, false, 0.0f },
        { "only the first n values",               { 1, 1, 9 },  { 1, 1, 0 }, 2, true,  0.0f },
        // plain: 0.5 x (2^2 / 4) = 0.5
        { "plain values",                          { 3, 1 },     { 1, 1 },    2, false, 0.5f },
        // plain: 0.5 x (2^2 / 2), the second pair sums to 0 and is left out
        { "plain, zero pair sum left out",         { 2, -1 },    { 0, 1 },    2, false, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (FingerprintMatcher::chiSquareDistance (c.a.data(), c.b.data(), c.n, c.normalise),
                     c.expected, 1.0e-6f) << c.what;
}

TEST (FingerprintMatcher, SpectralSimilarityUsesTheFirstHalfOfA)
{
    struct Case { const char* what; std::vector<float> a, b; float expected; };

    const Case cases[] = {
        { "first half only",              { 1, 3, 100, 0 },    { 1, 1, 0, 100 }, 1.0f - 1.0f / 15.0f },
        { "b shorter than half of a",     { 1, 1, 1, 1, 5, 5 }, { 1, 1 },         1.0f },
        { "empty a",                      {},                  { 1, 1 },         0.0f },
        { "equal spectra",                { 4, 2, 0, 0 },      { 2, 1 },         1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (FingerprintMatcher::spectralSimilarity (c.a, c.b), c.expected, 1.0e-6f) << c.what;
}

TEST (FingerprintMatcher, ScanWindowTapersAroundTheRangeCentre)
{
    // n = 20, range 0.05 .. 0.1: w = 0.15 x 20 = 3, centre 1.5, reach 3 x 1.1 = 3.3.
    std::vector<float> b (20, 1.0f);
    FingerprintMatcher::applyScanWindow (b.data(), 20, 0.05f, 0.1f);

    for (int i = 0; i < 20; ++i)
    {
        const double x = std::abs (i - 1.5) / 3.3;
        const double expected = x > 1.0 ? 0.0 : std::sin (x) / x;
        EXPECT_NEAR (b[(size_t) i], expected, 1.0e-5) << "band " << i;
    }

    EXPECT_EQ (b[5], 0.0f);    // 3.5 / 3.3 > 1
    EXPECT_GT (b[4], 0.0f);    // 2.5 / 3.3 < 1

    // A band exactly at the centre is left as it is (x = 0): n = 10, range 0.2 .. 0.4, centre 3.
    std::vector<float> c (10, 2.0f);
    FingerprintMatcher::applyScanWindow (c.data(), 10, 0.2f, 0.4f);
    EXPECT_EQ (c[3], 2.0f);
    EXPECT_NEAR (c[0], 2.0 * std::sin (3.0 / 6.6) / (3.0 / 6.6), 1.0e-5);

    // (lo + hi) x n below 1: nothing changes.
    std::vector<float> d (20, 1.0f);
    FingerprintMatcher::applyScanWindow (d.data(), 20, 0.01f, 0.02f);
    for (auto v : d)
        EXPECT_EQ (v, 1.0f);

    // The reach follows the centre, not the width: the same width higher up reaches farther.
    std::vector<float> low (40, 1.0f), high (40, 1.0f);
    FingerprintMatcher::applyScanWindow (low.data(), 40, 0.1f, 0.15f);    // centre 5, reach 11
    FingerprintMatcher::applyScanWindow (high.data(), 40, 0.5f, 0.55f);   // centre 21, reach 46.2
    EXPECT_EQ (low[17], 0.0f);
    EXPECT_GT (high[33], 0.0f);

    FingerprintMatcher::applyScanWindow (nullptr, 10, 0.2f, 0.4f);   // no array: nothing to do
}

TEST (FingerprintMatcher, MaskAgreementAndCepstralSimilarity)
{
    SpectralFrame work (1024);
    FingerprintSlot s;

    // Work mask of 8 entries: the first 4 count. The slot's mask is shorter: past its end is false.
    work.mask0 = { true, false, true, false, true, true, true, true };
    s.windowed.mask0 = { true, true, true };
    EXPECT_FLOAT_EQ (FingerprintMatcher::maskAgreement (work, s), 0.75f);

    s.windowed.mask0 = { true, false, true, false };
    EXPECT_FLOAT_EQ (FingerprintMatcher::maskAgreement (work, s), 1.0f);

    s.windowed.mask0.clear();
    EXPECT_FLOAT_EQ (FingerprintMatcher::maskAgreement (work, s), 0.5f);

    work.mask0.clear();    // no mask to compare: no agreement (and no division by zero)
    EXPECT_FLOAT_EQ (FingerprintMatcher::maskAgreement (work, s), 0.0f);

    // Cepstral similarity over half the work cepstrum: (1, 3) against (1, 1).
    work.cepstrum0 = { 1, 3, 50, 50 };
    s.windowed.cepstrum0 = { 1, 1, 0, 0 };
    EXPECT_NEAR (FingerprintMatcher::cepstralSimilarity (work, s), 1.0f - 1.0f / 15.0f, 1.0e-6f);

    s.windowed.cepstrum0 = { 1 };   // shorter: compared over what both have
    EXPECT_NEAR (FingerprintMatcher::cepstralSimilarity (work, s), 1.0f, 1.0e-6f);
}

TEST (FingerprintMatcher, BandSimilarityRangeTable)
{
    // n = 12 bands. The candidate and the slot agree inside the expected band range [g, e) except
    // for the pattern (1, 3) against (1, 1) at g and e - 1, which gives 1 - 1/15; every band
    // outside differs (7 against 0), so a wrong range gives another value.
    struct Case
    {
        const char* what;
        float lo, hi;                       // slot's scan range
        float candCentroid, candSpread;     // candidate's power centroid and spread
        float slotCentroid, slotSpread;     // slot fingerprint's power centroid and spread
        int g, e;                           // expected band range, or e <= g for none
    };

    const Case cases[] = {
        // c = 0.375 x 12 = 4.5, h = 3: centroid 10 lies outside (1.5, 7.5): bands int(1.5) .. int(7.5)
        { "slot range", 0.25f, 0.5f, 10.0f, 1.0f, 0.0f, 0.0f, 1, 7 },
        // centroid 5 inside and h = 3 > spread 2: the slot fingerprint's 8.6 +- 1.5 gives 7 .. 10
        { "fingerprint's own range", 0.25f, 0.5f, 5.0f, 2.0f, 8.6f, 1.5f, 7, 10 },
        { "spread not below h keeps the slot range", 0.25f, 0.5f, 5.0f, 3.0f, 8.6f, 1.5f, 1, 7 },
        { "centroid on the edge is not inside", 0.25f, 0.5f, 1.5f, 0.0f, 8.6f, 1.5f, 1, 7 },
        // c = 1.5, h = 3: int(-1.5) = -1 is below 1, so 0; e = int(4.5)
        { "start below 1 becomes 0", 0.0f, 0.25f, 10.0f, 1.0f, 0.0f, 0.0f, 0, 4 },
        // c = 10.5, h = 3: e = min(13, 12)
        { "end limited to the band count", 0.75f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 7, 12 },
        { "empty range gives 0", 0.25f, 0.5f, 5.0f, 2.0f, 5.0f, 0.0f, 5, 5 },
    };

    for (const auto& c : cases)
    {
        std::vector<float> cand (12, 7.0f), learned (12, 0.0f);

        for (int i = c.g; i < c.e; ++i)
            cand[(size_t) i] = learned[(size_t) i] = 0.0f;

        if (c.e > c.g)
        {
            cand[(size_t) c.g] = 1.0f;          learned[(size_t) c.g] = 1.0f;
            cand[(size_t) c.e - 1] = 3.0f;      learned[(size_t) c.e - 1] = 1.0f;
        }

        FingerprintSlot candidate, s;
        setCandidate (candidate, cand, c.candCentroid, c.candSpread);
        s.fingerprint.melChange = learned;
        s.fingerprint.melChangeStats.powerCentroid = c.slotCentroid;
        s.fingerprint.melChangeStats.powerSpread = c.slotSpread;
        s.scanLo = c.lo;
        s.scanHi = c.hi;

        const float expected = c.e > c.g ? 1.0f - 1.0f / 15.0f : 0.0f;
        EXPECT_NEAR (FingerprintMatcher::bandSimilarity (candidate, s), expected, 1.0e-6f) << c.what;
    }

    // A slot fingerprint with fewer bands than the candidate is read only as far as it goes.
    FingerprintSlot candidate, s;
    setCandidate (candidate, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 1.0f, 0.0f);
    s.fingerprint.melChange = { 1, 1, 1 };
    s.scanLo = 0.75f;
    s.scanHi = 1.0f;     // bands 7 .. 12, none of which the slot has
    EXPECT_FLOAT_EQ (FingerprintMatcher::bandSimilarity (candidate, s), 0.0f);
}

//==============================================================================
TEST (FingerprintMatcher, NewMatcherHasSixEmptySlotsOverTheBandSixths)
{
    FingerprintMatcher m;
    EXPECT_EQ (m.getSlot (-1), nullptr);
    EXPECT_EQ (m.getSlot (6), nullptr);
    EXPECT_EQ (m.transforms[2]->getFftSize(), 256);
    EXPECT_EQ (m.transforms[0]->windowType.load(), 0);
    EXPECT_EQ (m.getHitHistoryPosition(), 0);

    for (int i = 0; i < 6; ++i)
    {
        auto& s = slot (m, i);
        EXPECT_FLOAT_EQ (s.scanLo, i / 6.0f);
        EXPECT_FLOAT_EQ (s.scanHi, (i + 1) / 6.0f);
        EXPECT_FLOAT_EQ (s.matchSensitivity, 0.8f);
        EXPECT_FLOAT_EQ (s.magnitudeThreshold, FingerprintSlot::defaultMagnitudeThreshold);
        EXPECT_FLOAT_EQ (s.varianceThreshold, FingerprintSlot::defaultVarianceThreshold);
        EXPECT_FLOAT_EQ (s.correlationThreshold, 70.0f);
        EXPECT_TRUE (s.enabled);
        EXPECT_FALSE (s.ready);
        EXPECT_FALSE (s.sounding);
        EXPECT_FALSE (s.muted);
        EXPECT_TRUE (s.name.isEmpty());
        EXPECT_EQ (s.hits.size(), 256u);
        EXPECT_GE (s.onsetBuffer.capacity(), 15008u);
        EXPECT_TRUE (s.onsetBuffer.empty());
        EXPECT_EQ (s.fingerprint.getFftSize(), 1024);
        EXPECT_EQ (s.fingerprint.getNumBands(), 128);
    }
}

TEST (FingerprintMatcher, FirstHitInEachBandSixthIsLearnedIntoThatSlot)
{
    struct Case { int centre; int slot; const char* name; };

    // Power centroid / 128 lands in slot i's sixth; the scan range becomes centroid +- 2 bands.
    const Case cases[] = {
        { 10, 0, "LO" }, { 32, 1, "LO" }, { 53, 2, "MID" }, { 74, 3, "MID" }, { 96, 4, "HI" }, { 117, 5, "HI" },
    };

    for (const auto& c : cases)
    {
        FingerprintMatcher m;
        const auto frame = pairFrame (c.centre, 0.5f);
        m.matchFrame (frame);

        ASSERT_EQ (readySlots (m), std::vector<int> { c.slot }) << "centre " << c.centre;
        auto& s = slot (m, c.slot);
        EXPECT_FLOAT_EQ (s.scanLo, (c.centre - 2) / 128.0f);
        EXPECT_FLOAT_EQ (s.scanHi, (c.centre + 2) / 128.0f);
        EXPECT_EQ (s.name, c.name);
        EXPECT_EQ (s.fingerprint.melChange, frame.melChange);
        EXPECT_FALSE (s.fingerprint.fresh);
        EXPECT_EQ (s.fingerprint.compareCount, 0);
        EXPECT_EQ (s.fingerprint.matchCount, 0);

        // The windowed frame was built with that range.
        EXPECT_EQ (s.usedScanLo, s.scanLo);
        EXPECT_EQ (s.usedScanHi, s.scanHi);
        EXPECT_EQ (s.windowed.mask0.size(), 64u);

        // Every slot is named by its range, learned or not.
        EXPECT_EQ (slot (m, (c.slot + 1) % 6).name,
                   FingerprintMatcher::nameForScanCentre (slot (m, (c.slot + 1) % 6).getScanCentre()));
    }
}

TEST (FingerprintMatcher, StrongPeakOutsideAFreeSlotsOldFingerprintChoosesThatSlot)
{
    // Mel change: 2 at band 5 (the strongest, > 1) and 1.5 at bands 96..103. Power centroid:
    // (4 x 5 + 2.25 x 796) / (4 + 8 x 2.25) = 1811 / 22 = 82.3, so e = 0.643 lies in slot 3's sixth,
    // while the strongest band 5 / 128 = 0.039 lies in slot 0's.
    auto frame = makeFrame ({ { 5, 2.0f }, { 96, 1.5f }, { 97, 1.5f }, { 98, 1.5f }, { 99, 1.5f },
                              { 100, 1.5f }, { 101, 1.5f }, { 102, 1.5f }, { 103, 1.5f } });
    EXPECT_NEAR (frame.melChangeStats.powerCentroid, 1811.0f / 22.0f, 1.0e-3f);

    {
        // Slot 0 never held anything (its old fingerprint has no centroid): the peak chooses it,
        // and the slot keeps its scan range.
        FingerprintMatcher m;
        m.matchFrame (frame);
        EXPECT_EQ (readySlots (m), std::vector<int> { 0 });
        EXPECT_FLOAT_EQ (slot (m, 0).scanLo, 0.0f);
        EXPECT_FLOAT_EQ (slot (m, 0).scanHi, 1.0f / 6.0f);
    }

    {
        // Slot 0's old fingerprint sits around band 5 (centroid 5, spread 4: 5 +- 2 bands): the peak
        // lies inside it, so slot 0 is passed over and the centroid's slot learns the hit.
        FingerprintMatcher m;
        slot (m, 0).fingerprint.melChangeStats.centroid = 5.0f;
        slot (m, 0).fingerprint.melChangeStats.spread = 4.0f;
        m.matchFrame (frame);
        EXPECT_EQ (readySlots (m), std::vector<int> { 3 });
    }

    {
        // A peak of exactly 1 is not strong: the centroid decides.
        FingerprintMatcher m;
        m.matchFrame (makeFrame ({ { 5, 1.0f }, { 100, 1.0f }, { 101, 1.0f }, { 102, 1.0f } }));
        // centroid (5 + 303) / 4 = 77 -> 0.60: slot 3
        EXPECT_EQ (readySlots (m), std::vector<int> { 3 });
    }
}

TEST (FingerprintMatcher, NamesFollowTheScanRangeCentre)
{
    struct Case { float centre; const char* name; };
    const Case cases[] = {
        { 0.0f, "LO" }, { 0.33f, "LO" }, { 0.34f, "MID" }, { 0.5f, "MID" }, { 0.66f, "MID" },
        { 0.67f, "HI" }, { 0.7f, "HI" }, { 1.0f, "HI" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FingerprintMatcher::nameForScanCentre (c.centre), c.name) << c.centre;

    // Learning names every slot from its range (lo = hi = the centre).
    FingerprintMatcher m;

    for (int i = 0; i < 5; ++i)
    {
        slot (m, i).scanLo = slot (m, i).scanHi = cases[i + 1].centre;
        slot (m, i).ready = true;
    }

    // A hit around band 20 fits none of the free slot 5's range (5/6 .. 1), but slot 5 is the
    // nearest free one: it takes the hit and the hit's range, and is named by it.
    auto& candidate = m.scratch;
    candidate.fingerprint.copyFrom (pairFrame (20));
    EXPECT_EQ (m.autoLearn (candidate), 5);

    EXPECT_EQ (readySlots (m), (std::vector<int> { 0, 1, 2, 3, 4, 5 }));

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (slot (m, i).name, cases[i + 1].name) << "slot " << i;

    EXPECT_FLOAT_EQ (slot (m, 5).scanLo, 18.0f / 128.0f);
    EXPECT_EQ (slot (m, 5).name, "LO");
}

TEST (FingerprintMatcher, ForgettingTable)
{
    struct Case { const char* what; int compares, matches; bool forgotten; };
    const Case cases[] = {
        { "21 compares, no match", 21, 0, true },
        { "20 compares is not yet more than 20", 20, 0, false },
        { "a match keeps it", 40, 1, false },
    };

    for (const auto& c : cases)
    {
        FingerprintMatcher m;
        m.learnSlotFromFrame (0, &static_cast<const SpectralFrame&> (pairFrame (10)));
        slot (m, 0).fingerprint.compareCount = c.compares;
        slot (m, 0).fingerprint.matchCount = c.matches;

        // A candidate for another slot: slot 0 only meets the forgetting.
        m.scratch.fingerprint.copyFrom (pairFrame (117));
        EXPECT_EQ (m.autoLearn (m.scratch), 5) << c.what;

        EXPECT_EQ (slot (m, 0).ready.load(), ! c.forgotten) << c.what;
        EXPECT_EQ (slot (m, 0).fingerprint.compareCount, c.forgotten ? 0 : c.compares) << c.what;
    }
}

TEST (FingerprintMatcher, ForgettingMakesRoomEvenWhenEverySlotIsTaken)
{
    // Every slot holds a sound; slot 0's never matched in 30 comparisons. A new sound makes it go
    // and takes its place: sounds learned first are not kept for good.
    FingerprintMatcher m;

    for (int i = 0; i < 6; ++i)
    {
        slot (m, i).ready = true;
        slot (m, i).fingerprint.matchCount = i == 0 ? 0 : 3;
        slot (m, i).fingerprint.compareCount = 30;
    }

    m.scratch.fingerprint.copyFrom (pairFrame (117));   // belongs to slot 5's sixth, which is taken
    EXPECT_EQ (m.autoLearn (m.scratch), 0);

    EXPECT_EQ (readySlots (m), (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (slot (m, 0).fingerprint.melChange, pairFrame (117).melChange);
    EXPECT_FLOAT_EQ (slot (m, 0).scanLo, 115.0f / 128.0f);
    EXPECT_EQ (slot (m, 0).name, "HI");

    // A disabled free slot takes nothing.
    FingerprintMatcher other;

    for (int i = 0; i < 5; ++i)
        slot (other, i).ready = true;

    slot (other, 5).enabled = false;
    other.scratch.fingerprint.copyFrom (pairFrame (117));
    EXPECT_EQ (other.autoLearn (other.scratch), -1);
    EXPECT_FALSE (slot (other, 5).ready);
}

TEST (FingerprintMatcher, CandidateWithoutBandsLearnsNothing)
{
    FingerprintMatcher m;
    m.scratch.fingerprint.melChange.clear();
    m.scratch.fingerprint.melChangeStats = SpectralStats();
    m.autoLearn (m.scratch);
    EXPECT_TRUE (readySlots (m).empty());
    EXPECT_EQ (slot (m, 0).name, "LO");   // naming still runs
}

//==============================================================================
TEST (FingerprintMatcher, MatchThresholdIsThreeTimesTheSensitivity)
{
    // Matching the frame a slot learned: B = 1 (same mel change over the learned range 8..12),
    // O = 0 and F = 1 (see the top of this file), so O + F + B = 2. With every other slot taken
    // the threshold is 3 x the sensitivity; while a slot is free a match must clear the learning
    // margin too, else the hit is learned as a sound of its own.
    struct Case { float sensitivity; bool othersTaken; bool matches; };
    const Case cases[] = {
        // 3 x (2/3 as a float) rounds to exactly 2: equal is no match.
        { 0.66f, true, true }, { 2.0f / 3.0f, true, false }, { 0.67f, true, false }, { 0.8f, true, false }, { 0.5f, true, true },
        { 0.6f, false, true }, { 0.62f, false, false }, { 0.66f, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sensitivity) + (c.othersTaken ? " others taken" : " others free"));
        FingerprintMatcher m;
        m.matchFrame (pairFrame (10));              // learned into slot 0
        ASSERT_TRUE (slot (m, 0).ready);

        if (c.othersTaken)
            for (int i = 1; i < 6; ++i)
                m.learnSlotFromFrame (i, &static_cast<const SpectralFrame&> (pairFrame (60 + 10 * i)));

        // Learning played the hit: slot 0 sounds until released.
        auto& s = slot (m, 0);
        s.sounding = false;
        s.triggered = false;
        s.matchSensitivity = c.sensitivity;
        const auto match = m.matchFrame (pairFrame (10, 0.25f));

        EXPECT_EQ (s.fingerprint.compareCount, 1);
        EXPECT_EQ (s.fingerprint.matchCount, c.matches ? 1 : 0);
        EXPECT_EQ (match.matched, c.matches);

        // A miss with every slot taken still plays the nearest sound, without counting as a
        // match; a miss with a slot free is learned there.
        const bool playsSlot0 = c.matches || c.othersTaken;
        EXPECT_EQ (match.slot, playsSlot0 ? 0 : 1);
        EXPECT_EQ (s.sounding.load(), playsSlot0);
        EXPECT_EQ (s.triggered.load(), playsSlot0);
        EXPECT_EQ (s.hits[64].hitFlag, playsSlot0 ? 1 : 0);

        if (c.matches)
        {
            const auto r = m.getHitRecord (0, 64);
            EXPECT_EQ (r.hitCount, 1);
            EXPECT_FLOAT_EQ (r.score, 0.75f);        // (2 x 1 + 0 + 1) / 4
            EXPECT_FLOAT_EQ (r.meanScore, 0.75f);
            EXPECT_FLOAT_EQ (r.level, 1.0f);
            EXPECT_EQ (r.correlation, 0.0f);
            EXPECT_EQ (r.lag, 0.0f);
        }
        else
        {
            EXPECT_EQ (match.learned, ! c.othersTaken);
        }
    }
}

TEST (FingerprintMatcher, MatchRecordsScoreMeanAndLevelPerStep)
{
    FingerprintMatcher m;
    auto learned = pairFrame (10);
    learned.hitLevel = 0.8f;
    m.matchFrame (learned);
    auto& s = slot (m, 0);
    EXPECT_FLOAT_EQ (s.hitLevel, 0.8f);
    s.matchSensitivity = 0.5f;
    s.level = 0.3f;
    s.peak = 0.9f;

    // Half height, struck half as hard: same shape (B = 1); level = the hit's level against the
    // loudest the sound was heard, 0.4 / 0.8.
    auto half = makeFrame ({ { 8, 0.5f }, { 12, 0.5f } }, 0.25f);
    half.hitLevel = 0.4f;
    m.matchFrame (half);
    EXPECT_TRUE (s.sounding);
    EXPECT_EQ (s.level, 0.0f);
    EXPECT_EQ (s.peak, 0.0f);
    auto r = m.getHitRecord (0, 64);
    EXPECT_EQ (r.hitFlag, 1);
    EXPECT_EQ (r.hitCount, 1);
    EXPECT_FLOAT_EQ (r.score, 0.75f);
    EXPECT_NEAR (r.level, 0.5f, 1.0e-6f);
    EXPECT_FLOAT_EQ (s.hitLevel, 0.8f);

    // Released, a frame in the same step: bands 8, 9 and 12. Over bands 8..11 that is (1, 1, 0, 0)
    // against (1, 0, 0, 0): distance 0.5 x (0.25 / 1.5 + 0.25 / 0.5) = 1/3, B = 2/3, and O + F + B
    // = 5/3 > 3 x 0.5. score = (2 + 0 + 2/3) / 4 = 2/3; mean (0.75 + 2/3) / 2; a hit louder than
    // any before plays at level 1 and becomes the loudest.
    s.sounding = false;
    auto louder = makeFrame ({ { 8, 1.0f }, { 9, 1.0f }, { 12, 1.0f } }, 0.25f + 1.0f / 512.0f);
    louder.hitLevel = 1.2f;
    m.matchFrame (louder);
    // (Both mel changes are compared through the scan window, whose taper this close to its
    // centre, sin x / x with x = 2 / 22, moves B by less than 1e-4.)
    r = m.getHitRecord (0, 64);
    EXPECT_EQ (r.hitCount, 2);
    EXPECT_NEAR (r.score, 2.0f / 3.0f, 1.0e-4f);
    EXPECT_NEAR (r.meanScore, (0.75f + 2.0f / 3.0f) / 2.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (r.level, 1.0f);
    EXPECT_FLOAT_EQ (s.hitLevel, 1.2f);
    EXPECT_EQ (s.fingerprint.matchCount, 2);

    EXPECT_EQ (m.getSlotsHitAtPhase (0.25f), juce::Array<int> { 0 });
    EXPECT_TRUE (m.getSlotsHitAtPhase (0.25f + 1.0f / 256.0f).isEmpty());
    EXPECT_TRUE (m.getSlotsHitAtPhase (1.0f).isEmpty());    // step 256 is past the records
    EXPECT_TRUE (m.getSlotsHitAtPhase (-0.1f).isEmpty());

    // In range (power centroid within the learned bands 8..12): nothing else was learned.
    EXPECT_EQ (readySlots (m), std::vector<int> { 0 });
}

TEST (FingerprintMatcher, LevelFollowsHowHardTheHitWasStruckNotItsLogBands)
{
    // A drum struck softly moves its log bands by about as much as struck hard (over silence the
    // change in log10 is the same shape, a little lower): what tells them apart is how loud the
    // hit is. Each case: the mel change's height, the hit's level, the level the note gets.
    struct Case { float height, hitLevel, level; };
    const Case cases[] = {
        { 1.0f, 1.0f, 1.0f },       // as loud as the learned hit
        { 1.0f, 0.15f, 0.15f },     // a ghost note: the same bands, a seventh of the level
        { 0.9f, 0.5f, 0.5f },
        { 1.0f, 1.4f, 1.0f },       // louder than ever: full level, and the new loudest
        { 1.0f, 0.7f, 0.5f },       // against that loudest
        { 1.0f, 0.0f, 1.0f },       // no level measured: full level
    };

    FingerprintMatcher m;
    auto& s = learnOneSoundAtFullLevel (m);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE ("case " + juce::String ((int) i));
        s.sounding = false;
        auto hit = makeFrame ({ { 8, c.height }, { 12, c.height } }, 0.25f);
        hit.hitLevel = c.hitLevel;
        const auto match = m.matchFrame (hit);
        ASSERT_TRUE (match.matched);
        EXPECT_EQ (match.slot, 0);
        EXPECT_NEAR (match.level, c.level, 1.0e-6f);
        EXPECT_NEAR (m.getHitRecord (0, 64).level, c.level, 1.0e-6f);
    }

    // Learning a sound anew starts its loudest from the learned hit; clearing forgets it.
    auto relearned = pairFrame (10);
    relearned.hitLevel = 0.3f;
    m.learnSlotFromFrame (0, &relearned);
    EXPECT_FLOAT_EQ (s.hitLevel, 0.3f);
    s.clear();
    EXPECT_EQ (s.hitLevel, 0.0f);
}

TEST (FingerprintMatcher, OneHitFarLouderThanAllOthersDoesNotSetTheScaleAlone)
{
    // Hits of one sound at 1, then one at 3 (two drums in one measuring window): later hits are
    // measured against at most one and a half times the next loudest, not against the lone 3.
    // A second hit at 3 confirms it. Each step: the hit's level, the level the note gets.
    struct Step { float hitLevel, level; };
    const Step steps[] = {
        { 1.0f, 1.0f },
        { 3.0f, 1.0f },
        { 1.0f, 1.0f / 1.5f },
        { 0.75f, 0.5f },
        { 3.0f, 1.0f },
        { 1.5f, 0.5f },             // against the confirmed 3
    };

    FingerprintMatcher m;
    auto& s = learnOneSoundAtFullLevel (m);

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("step " + juce::String ((int) i));
        s.sounding = false;
        auto hit = pairFrame (10, 0.25f);
        hit.hitLevel = steps[i].hitLevel;
        const auto match = m.matchFrame (hit);
        ASSERT_TRUE (match.matched);
        EXPECT_NEAR (match.level, steps[i].level, 1.0e-6f);
    }
}

TEST (FingerprintMatcher, ComparisonGateTable)
{
    // Slot thresholds -36 dB (mel-change positive level) and -10 dB (variance of the mel change,
    // 10 log10), both inclusive.
    struct Case { const char* what; float level, varianceDb; bool compared; };
    const Case cases[] = {
        { "both at the threshold", -36.0f, -10.0f, true },
        { "level below", -36.5f, 0.0f, false },
        { "variance below", 0.0f, -10.5f, false },
        { "both above", -10.0f, -3.0f, true },
    };

    for (const auto& c : cases)
    {
        FingerprintMatcher m;
        auto& s = learnPairAt10 (m);
        s.matchSensitivity = 0.5f;
        s.magnitudeThreshold = -36.0f;
        s.varianceThreshold = -10.0f;

        auto frame = pairFrame (10, 0.5f);
        frame.melChangeStats.positiveNormDb = c.level;
        frame.melChangeStats.variance = std::pow (10.0f, c.varianceDb / 10.0f);
        m.matchFrame (frame);

        EXPECT_EQ (s.fingerprint.compareCount, c.compared ? 1 : 0) << c.what;
        EXPECT_EQ (s.fingerprint.matchCount, c.compared ? 1 : 0) << c.what;
        EXPECT_EQ (s.hits[128].hitFlag, c.compared ? 1 : 0) << c.what;
    }
}

TEST (FingerprintMatcher, TheVarianceGateDoesNotDependOnLevel)
{
    // The mel bands are logarithmic: a hit ten times louder moves every band by the same amount,
    // which leaves the variance of the change where it was; silence has none at all.
    SpectralFrame quiet (1024), loud (1024), before (1024);
    std::fill (before.melBands.begin(), before.melBands.end(), SpectralFrame::silentBand);

    for (int j = 0; j < 128; ++j)
    {
        quiet.melBands[(size_t) j] = -3.0f + 0.5f * std::sin ((float) j * 0.3f);
        loud.melBands[(size_t) j] = quiet.melBands[(size_t) j] + 1.0f;
    }

    SpectralFrame quietBefore (1024);
    quietBefore.melBands = before.melBands;
    quiet.computeMelChange (quietBefore);
    loud.computeMelChange (quiet);        // the louder one against the quieter: a flat step up

    EXPECT_NEAR (quiet.getMelChangeVarianceDb(), 10.0f * std::log10 (quiet.melChangeStats.variance), 1.0e-4f);
    EXPECT_EQ (loud.getMelChangeVarianceDb(), -100.0f);

    SpectralFrame louder (1024);
    louder.melBands = quiet.melBands;
    for (auto& v : louder.melBands) v += 1.0f;
    SpectralFrame louderBefore (1024);
    louderBefore.melBands = before.melBands;
    for (auto& v : louderBefore.melBands) v += 1.0f;
    louder.computeMelChange (louderBefore);
    EXPECT_NEAR (louder.getMelChangeVarianceDb(), quiet.getMelChangeVarianceDb(), 1.0e-3f);

    SpectralFrame silent (1024), silentBefore (1024);
    silent.melBands = before.melBands;
    silentBefore.melBands = before.melBands;
    silent.computeMelChange (silentBefore);
    EXPECT_EQ (silent.getMelChangeVarianceDb(), -100.0f);
}

TEST (FingerprintMatcher, AHitPlaysOnlyItsBestSlot)
{
    // Two slots would both match the hit (same mel change); its spectrum falls like slot 1's and
    // not like slot 0's, so it goes to slot 1 only: one hit, one note.
    auto shaped = [] (bool falling)
    {
        auto f = pairFrame (10);
        for (int j = 0; j < 128; ++j)
            f.melBands[(size_t) j] = falling ? -1.0f - 0.02f * (float) j : -3.56f + 0.02f * (float) j;
        return f;
    };

    FingerprintMatcher m;

    for (int i = 2; i < 6; ++i)
        slot (m, i).enabled = false;

    m.learnSlotFromFrame (0, &static_cast<const SpectralFrame&> (shaped (false)));
    m.learnSlotFromFrame (1, &static_cast<const SpectralFrame&> (shaped (true)));
    slot (m, 0).matchSensitivity = slot (m, 1).matchSensitivity = 0.3f;

    auto hit = shaped (true);
    hit.position = 0.5f;
    hit.melBands[3] += 0.1f;
    const auto match = m.matchFrame (hit);

    EXPECT_TRUE (match.matched);
    EXPECT_EQ (match.slot, 1);
    EXPECT_EQ (slot (m, 1).fingerprint.matchCount, 1);
    EXPECT_EQ (slot (m, 0).fingerprint.matchCount, 0);
    EXPECT_EQ (slot (m, 0).fingerprint.compareCount, 1);
    EXPECT_TRUE (slot (m, 1).sounding);
    EXPECT_FALSE (slot (m, 0).sounding);
    EXPECT_EQ (m.getSlotsHitAtPhase (0.5f), juce::Array<int> { 1 });
}

TEST (FingerprintMatcher, SoundingSlotsAreComparedAndDisabledOnesAreNot)
{
    FingerprintMatcher m;
    auto& s0 = learnPairAt10 (m);
    s0.matchSensitivity = 0.5f;

    // Sounding: a fast second hit of the same drum matches it again rather than going missing.
    s0.sounding = true;
    const auto again = m.matchFrame (pairFrame (10, 0.25f));
    EXPECT_EQ (again.slot, 0);
    EXPECT_TRUE (again.matched);
    EXPECT_EQ (s0.fingerprint.compareCount, 1);

    // Another sound while slot 0 sounds is learned into a slot of its own.
    const auto other = m.matchFrame (pairFrame (32));
    EXPECT_TRUE (other.learned);
    EXPECT_EQ (readySlots (m), (std::vector<int> { 0, 1 }));

    // Disabled: not compared, and a frame it would match goes elsewhere.
    s0.enabled = false;
    s0.sounding = false;
    m.matchFrame (pairFrame (10));
    EXPECT_EQ (s0.fingerprint.compareCount, 2);
    EXPECT_FALSE (s0.sounding);
}

TEST (FingerprintMatcher, AMatchedHitIsNotLearnedAgain)
{
    FingerprintMatcher m;
    auto& s0 = learnPairAt10 (m);
    s0.matchSensitivity = 0.3f;

    for (int i = 2; i < 6; ++i)
        slot (m, i).ready = true;          // one free slot left: slot 1

    const auto match = m.matchFrame (pairFrame (10, 0.5f));
    EXPECT_TRUE (match.matched);
    EXPECT_EQ (match.slot, 0);
    EXPECT_FALSE (slot (m, 1).ready);
}

TEST (FingerprintMatcher, WithEverySlotTakenAnUnmatchedHitPlaysTheNearest)
{
    FingerprintMatcher m;

    for (int i = 0; i < 6; ++i)
    {
        m.learnSlotFromFrame (i, &static_cast<const SpectralFrame&> (pairFrame (10 + 20 * i)));
        slot (m, i).matchSensitivity = 1.0f;     // nothing can match
        slot (m, i).fingerprint.matchCount = 1;  // and nothing is forgotten
    }

    const auto match = m.matchFrame (pairFrame (50, 0.75f));
    EXPECT_FALSE (match.matched);
    EXPECT_FALSE (match.learned);
    EXPECT_EQ (match.slot, 2);                   // the slot learned around band 50
    EXPECT_EQ (slot (m, 2).fingerprint.matchCount, 1);   // not counted as a match
    EXPECT_TRUE (slot (m, 2).sounding);
}

TEST (FingerprintMatcher, NegativeCepstraCompareByTheirSigns)
{
    // Distances keep the coefficients' signs: two equal all-negative cepstra are the same (a
    // distance that clamps negatives to 0 sees no distribution at all and calls them apart), and
    // a cepstrum against its negative is as far as can be.
    struct Case { const char* what; std::vector<float> a, b; float distance; };
    const Case cases[] = {
        { "equal negatives", { -1, -2, -3 }, { -1, -2, -3 }, 0.0f },
        { "opposite signs", { 1, -2, 3 }, { -1, 2, -3 }, 1.0f },
        { "mixed, scaled", { 2, -4 }, { 1, -2 }, 0.0f },
        // normalised: a = (1/3, 2/3), b = (1/3, -2/3): 0.5 x (16/9) / (4/3) = 2/3
        { "one sign differs", { 1, 2 }, { 1, -2 }, 2.0f / 3.0f },
        { "all zero", { 0, 0 }, { 1, 1 }, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (FingerprintMatcher::signedChiSquareDistance (c.a.data(), c.b.data(), (int) c.a.size(), true), c.distance, 1.0e-6f) << c.what;

    // Through the similarity: a work frame and a slot with the same all-negative cepstrum.
    FingerprintSlot s;
    SpectralFrame work (1024);
    for (int i = 0; i < 64; ++i)
        work.cepstrum0[(size_t) i] = s.windowed.cepstrum0[(size_t) i] = -1.0f - 0.1f * (float) i;

    EXPECT_NEAR (FingerprintMatcher::cepstralSimilarity (work, s), 1.0f, 1.0e-6f);

    // With bodies on both sides the similarity is the mean over the attack and the body.
    work.hasBody = s.windowed.hasBody = true;
    for (int i = 0; i < 64; ++i)
    {
        work.bodyCepstrum[(size_t) i] = 1.0f;
        s.windowed.bodyCepstrum[(size_t) i] = -1.0f;
    }

    EXPECT_NEAR (FingerprintMatcher::cepstralSimilarity (work, s), 0.5f, 1.0e-6f);
}

namespace
{
    /** Where a hit put its energy: `share` of it in hit band 3, the rest in band 20. */
    std::array<float, SpectralFrame::hitBands> energyIn (float share)
    {
        std::array<float, SpectralFrame::hitBands> shape {};
        shape[3] = share;
        shape[20] = 1.0f - share;
        return shape;
    }

    /** Energy spread over hit bands 4..19, `lower` of it in 4..11 and the rest in 12..19, all
        scaled down to leave `added` of it in addedBand (a second drum's). */
    std::array<float, SpectralFrame::hitBands> spreadOver4To19 (float lower, float added, int addedBand)
    {
        std::array<float, SpectralFrame::hitBands> shape {};
        for (int b = 4; b < 20; ++b)
            shape[(size_t) b] = (b < 12 ? lower : 1.0f - lower) / 8.0f * (1.0f - added);
        shape[(size_t) addedBand] = added;
        return shape;
    }

    /** The pair at band 10 with mel bands that fall across the range, so that its cepstra are
        not all 0: the frame against its own fingerprint has O + F + B = 3. */
    SpectralFrame bodiedPair (std::array<float, SpectralFrame::hitBands> shape, float position = 0.0f)
    {
        auto f = pairFrame (10, position);

        for (int j = 0; j < 128; ++j)
            f.melBands[(size_t) j] = -1.0f - 0.02f * (float) j;

        f.hitShape = shape;
        f.hitLevel = 1.0f;
        return f;
    }

    /** A bodied pair made up as `shape` learned into slot 0, then so many other sounds into the
        slots after it. Slot 0 is left as if its hit had faded, at the match sensitivity given. */
    void learnPairThenOthers (FingerprintMatcher& m, int othersTaken,
                              std::array<float, SpectralFrame::hitBands> shape = energyIn (1.0f),
                              std::optional<float> sensitivity = {})
    {
        m.matchFrame (bodiedPair (shape));
        ASSERT_EQ (readySlots (m), std::vector<int> { 0 });

        for (int i = 1; i <= othersTaken; ++i)
            m.learnSlotFromFrame (i, &static_cast<const SpectralFrame&> (pairFrame (40 + 15 * i)));

        auto& s = slot (m, 0);
        s.sounding = false;

        if (sensitivity.has_value())
            s.matchSensitivity = *sensitivity;
    }
}

TEST (FingerprintMatcher, AVariantOfALearnedSoundPlaysItWhileOtherSoundsGetSlots)
{
    // Each hit has the learned sound's bands (O + F + B = 3, which a sensitivity of 1 does not
    // let match); what differs is where it put its energy and how many slots are free. A hit that
    // close to a learned sound is that sound played another way and keeps the free slots for
    // sounds not heard yet; the fewer are free, the less close it needs to be. A hit whose energy
    // was not measured cannot be told alike and is learned, as before.
    struct Case { const char* what; float share; bool measured; int othersTaken; bool variant; };
    const Case cases[] = {
        { "same energy, five free",             1.0f, true,  0, true },
        { "energy elsewhere, five free",        0.0f, true,  0, false },
        { "half the energy alike, five free",   0.5f, true,  0, false },
        { "half the energy alike, one free",    0.5f, true,  4, true },
        { "energy elsewhere, one free",         0.0f, true,  4, false },
        { "energy not measured, five free",     1.0f, false, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;
        learnPairThenOthers (m, c.othersTaken, energyIn (1.0f), 1.0f);
        ASSERT_FALSE (testing::Test::HasFatalFailure());
        const auto& s = slot (m, 0);

        auto hit = bodiedPair (c.measured ? energyIn (c.share) : std::array<float, SpectralFrame::hitBands> {}, 0.5f);
        const auto match = m.matchFrame (hit);

        EXPECT_EQ (match.matched, c.variant);
        EXPECT_EQ (match.learned, ! c.variant);
        EXPECT_EQ (match.slot, c.variant ? 0 : c.othersTaken + 1);
        EXPECT_EQ (s.fingerprint.matchCount, c.variant ? 1 : 0);   // a variant counts: it is not forgotten
        EXPECT_EQ ((int) readySlots (m).size(), c.othersTaken + (c.variant ? 1 : 2));
    }
}

TEST (FingerprintMatcher, MakeUpDistanceWeighsTheBandsEitherHitFilled)
{
    // Mean dB difference of the shares, each band weighed by the fourth root of the larger share:
    // a band empty in both counts for nothing, one a second drum adds counts in full.
    struct Case { const char* what; std::array<float, SpectralFrame::hitBands> a, b; float expected; };
    std::array<float, SpectralFrame::hitBands> none {};
    const Case cases[] = {
        { "the same", energyIn (0.3f), energyIn (0.3f), 0.0f },
        { "energy elsewhere", energyIn (0.0f), energyIn (1.0f), 30.0f },
        // band 3: 0.5 against 1 (3.01 dB, weight 1); band 20: 0.5 against nothing (26.99 dB, weight 0.5^(1/4))
        { "half of it in a band the other left empty", energyIn (0.5f), energyIn (1.0f),
          (3.0103f + 26.9897f * 0.8409f) / (1.0f + 0.8409f) },
        { "not measured", none, energyIn (1.0f), -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_NEAR (FingerprintMatcher::shapeDistanceDb (c.a, c.b), c.expected, 0.01f);
        EXPECT_NEAR (FingerprintMatcher::shapeDistanceDb (c.b, c.a), c.expected, 0.01f);
    }
}

TEST (FingerprintMatcher, AHitMadeUpAsALearnedSoundIsThatSoundWhileSlotsAreFree)
{
    // A sound with its energy spread evenly over hit bands 4..19, then hits whose bands change as
    // its own do (O + F + B = 3, which a sensitivity of 1 does not let match) with the energy
    // leaning towards the lower half. Leaning 85 / 15 shares too little energy with it for the
    // bands' overlap to make it a variant (0.65), but it is made up alike (3.7 dB apart): the
    // same sound struck another way, which keeps the free slots. Leaning hard (95 / 5), or
    // a second drum's bands added where the sound has none, it is a sound of its own. With its
    // bands changing elsewhere, however alike its make-up, it is another sound too.
    auto leaning = [] (float lower, float added) { return spreadOver4To19 (lower, added, 22); };

    struct Case { const char* what; float lower, added; int band; bool variant; };
    const Case cases[] = {
        { "leaning a little",                 0.85f, 0.0f, 10, true },
        { "leaning hard",                     0.95f, 0.0f, 10, false },
        { "a second drum's band added",       0.5f, 0.4f, 10, false },
        { "alike, bands changing elsewhere",  0.5f, 0.0f, 70, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;
        learnPairThenOthers (m, 0, leaning (0.5f, 0.0f), 1.0f);
        ASSERT_FALSE (testing::Test::HasFatalFailure());
        const auto& s = slot (m, 0);

        auto hit = bodiedPair (leaning (c.lower, c.added), 0.5f);

        if (c.band != 10)
            hit = [&] { auto f = pairFrame (c.band, 0.5f); f.hitShape = hit.hitShape; f.hitLevel = 1.0f; return f; }();

        const auto match = m.matchFrame (hit);
        EXPECT_EQ (match.matched, c.variant);
        EXPECT_EQ (match.learned, ! c.variant);
        EXPECT_EQ (match.slot == 0, c.variant);
        EXPECT_EQ (s.fingerprint.matchCount, c.variant ? 1 : 0);
        EXPECT_EQ ((int) readySlots (m).size(), c.variant ? 1 : 2);
    }
}

TEST (FingerprintMatcher, AnotherDrumStruckWithALearnedSoundGetsASlotOfItsOwnWhileMostAreFree)
{
    // A sound with its energy spread evenly over hit bands 4..19; then hits whose bands change as
    // its own do, close enough to match it (sensitivity 0.5), some with a share of their energy
    // in band 1, where the sound has none: a kick struck with a snare. While five slots are
    // free, a sixth of the energy there makes the hit a sound of its own, or the kick would be
    // lost from the replay; a tenth is not enough, nor is energy moved within the sound's own
    // bands. With two free, the slots are kept for sounds not heard yet.
    auto spread = [] (float lower, float added) { return spreadOver4To19 (lower, added, 1); };

    struct Case { const char* what; float lower, added; int othersTaken; bool own; };
    const Case cases[] = {
        { "a sixth in a new band, five free",   0.5f, 0.16f, 0, true },
        { "a sixth in a new band, two free",    0.5f, 0.16f, 3, false },
        { "a tenth in a new band",              0.5f, 0.1f,  0, false },
        { "more in its own lower bands",        0.6f, 0.0f,  0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;
        learnPairThenOthers (m, c.othersTaken, spread (0.5f, 0.0f), 0.5f);
        ASSERT_FALSE (testing::Test::HasFatalFailure());

        const auto match = m.matchFrame (bodiedPair (spread (c.lower, c.added), 0.5f));
        EXPECT_EQ (match.learned, c.own);
        EXPECT_EQ (match.matched, ! c.own);
        EXPECT_EQ (match.slot == 0, ! c.own);
        EXPECT_EQ ((int) readySlots (m).size(), c.othersTaken + (c.own ? 2 : 1));
    }

    using Shape = std::array<float, SpectralFrame::hitBands>;
    EXPECT_NEAR (FingerprintMatcher::addedShare (spread (0.5f, 0.16f), spread (0.5f, 0.0f)), 0.16f, 1.0e-6f);
    EXPECT_EQ (FingerprintMatcher::addedShare (spread (0.5f, 0.16f), Shape {}), 0.0f) << "not measured";
}

TEST (FingerprintMatcher, ASoundUnlikeEveryOtherKeepsItsSlotWithoutMatches)
{
    // Slot 0 compared 21 times without a match; slot 1 holds another sound. A variant of slot 1's
    // sound is forgotten as ever, while a drum made up unlike every learned sound (an open hat
    // heard every other bar) keeps its slot: forgetting it would hand its slot to the next
    // variant of a frequent sound. A sound whose make-up was not measured cannot be told apart.
    using Shape = std::array<float, SpectralFrame::hitBands>;
    struct Case { const char* what; Shape own, other; bool forgotten; };
    const Case cases[] = {
        { "a variant of slot 1's sound",      energyIn (0.5f), energyIn (0.6f), true },
        { "unlike every other learned sound", energyIn (1.0f), energyIn (0.0f), false },
        { "make-up not measured",             Shape {},        energyIn (0.0f), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;
        auto own = pairFrame (10);
        own.hitShape = c.own;
        m.learnSlotFromFrame (0, &own);
        auto other = pairFrame (40);
        other.hitShape = c.other;
        m.learnSlotFromFrame (1, &other);
        slot (m, 0).fingerprint.compareCount = 21;
        slot (m, 0).fingerprint.matchCount = 0;

        m.scratch.fingerprint.copyFrom (pairFrame (117));
        EXPECT_EQ (m.autoLearn (m.scratch), 5);

        EXPECT_EQ (slot (m, 0).ready.load(), ! c.forgotten);
        EXPECT_EQ (slot (m, 0).fingerprint.compareCount, c.forgotten ? 0 : 21);
    }
}

TEST (FingerprintMatcher, WithEverySlotTakenASoundFarFromAllHeardTwiceReplacesOneThatHardlyEverPlays)
{
    // Six sounds (pairs at bands 10, 30, .. 110, their energy in hit band 3), none of which can
    // match (sensitivity 1); each compared 48 times by the end of the hits, matched as often as
    // the case says. A hit at band 117 with its energy in band 20 is far from all of them: it
    // takes the place of the sound that played least among those matched fewer than once in 24
    // comparisons, rather than playing a sound it is not; but a sound that has matched is given
    // up only to a sound heard a second time: heard once (a crash every eight bars), the hit
    // plays the nearest and takes no slot. Matched once in 24 is kept; a hit
    // at band 110 with its energy alike is near slot 5 and plays it; and a hit whose energy was
    // not measured cannot be told far: it plays the nearest (of equals, the first).
    struct Case { const char* what; int slot2Matches, slot3Matches; int band; float share; bool measured; int heard; int replaced, plays; };
    const Case cases[] = {
        { "slot 2 matched once in 48, heard once",  1, 2, 117, 0.0f, true,  1, -1, 0 },
        { "slot 2 matched once in 48, heard twice", 1, 2, 117, 0.0f, true,  2, 2, 2 },
        { "slot 3 never matched",                   1, 0, 117, 0.0f, true,  1, 3, 3 },    // forgotten as before, learned anew
        { "every slot matched once in 24",          2, 2, 117, 0.0f, true,  2, -1, 0 },
        { "near slot 5, energy alike",              1, 2, 110, 1.0f, true,  1, -1, 5 },
        { "energy not measured",                    1, 2, 117, 0.0f, false, 2, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;

        for (int i = 0; i < 6; ++i)
        {
            auto learned = pairFrame (10 + 20 * i);
            learned.hitShape = energyIn (1.0f);
            learned.hitLevel = 1.0f;
            m.learnSlotFromFrame (i, &learned);
            slot (m, i).matchSensitivity = 1.0f;
            slot (m, i).fingerprint.compareCount = 48 - c.heard;
            slot (m, i).fingerprint.matchCount = i == 2 ? c.slot2Matches : i == 3 ? c.slot3Matches : 10;
        }

        auto hitAt = [&] (float position)
        {
            auto hit = pairFrame (c.band, position);
            hit.hitShape = c.measured ? energyIn (c.share) : std::array<float, SpectralFrame::hitBands> {};
            hit.hitLevel = 0.5f;
            return hit;
        };

        const auto hit = hitAt (0.75f);

        if (c.heard > 1)
        {
            // The first time, nothing is replaced.
            const auto first = m.matchFrame (hitAt (0.25f));
            EXPECT_FALSE (first.learned);

            for (int i = 0; i < 6; ++i)
                EXPECT_NE (slot (m, i).fingerprint.melChange, hit.melChange);
        }

        const auto match = m.matchFrame (hit);

        EXPECT_EQ (readySlots (m), (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
        EXPECT_FALSE (match.matched);
        EXPECT_EQ (match.slot, c.plays);
        EXPECT_EQ (match.learned, c.replaced >= 0);
        EXPECT_TRUE (slot (m, c.plays).sounding);

        if (c.replaced >= 0)
        {
            auto& s = slot (m, c.replaced);
            EXPECT_EQ (s.fingerprint.melChange, hit.melChange);
            EXPECT_EQ (s.fingerprint.compareCount, 0);
            EXPECT_EQ (s.fingerprint.matchCount, 0);
            EXPECT_FLOAT_EQ (s.scanLo, 115.0f / 128.0f);
            EXPECT_FLOAT_EQ (s.scanHi, 119.0f / 128.0f);
            EXPECT_EQ (s.name, "HI");
            EXPECT_EQ (s.hitShape, hit.hitShape);
        }
        else
        {
            EXPECT_EQ (slot (m, 2).fingerprint.matchCount, c.slot2Matches);
            EXPECT_NE (slot (m, 2).fingerprint.melChange, hit.melChange);
            EXPECT_EQ (slot (m, c.plays).fingerprint.matchCount, c.plays == 2 ? c.slot2Matches : 10);
        }
    }
}

TEST (FingerprintMatcher, WhileASlotIsFreeAHitMadeUpFarUnlikeItsNearestSoundTakesIt)
{
    // A sound learned into slot 0, its energy in hit band 3; then hits whose bands change as its
    // own do (O + F + B = 3, a match at the shipped sensitivity). With a tenth of the energy in a
    // band the sound left empty (7.5 dB apart) it is that sound; with all of it there (30 dB) it
    // is another drum whose bands in the sound's range changed alike (a kick under a hat), and
    // takes a free slot. With no slot free it matches the nearest sound, as before.
    struct Case { const char* what; float share; int othersTaken; bool matched; int plays; };
    const Case cases[] = {
        { "made up alike, slots free",         0.9f, 0, true,  0 },
        { "made up far unlike, slots free",    0.0f, 0, false, 1 },
        { "made up far unlike, one slot free", 0.0f, 4, false, 5 },
        { "made up far unlike, none free",     0.0f, 5, true,  0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;
        learnPairThenOthers (m, c.othersTaken);
        ASSERT_FALSE (testing::Test::HasFatalFailure());

        const auto match = m.matchFrame (bodiedPair (energyIn (c.share), 0.5f));

        EXPECT_EQ (match.matched, c.matched);
        EXPECT_EQ (match.learned, ! c.matched);
        EXPECT_EQ (match.slot, c.plays);
        EXPECT_EQ (slot (m, 0).fingerprint.matchCount, c.matched ? 1 : 0);
    }
}

TEST (FingerprintMatcher, TwoSoundsStruckTogetherPlayTheLouderOfThemWhileSlotsAreFree)
{
    // Two sounds, each heard again since it was learned: one with its energy in hit band 3 (slot
    // 0), one in band 20 (slot 1). Then hits whose bands change as neither's do, made up as both
    // struck together (a hat over a ghost snare): their energies add, so the hit is a blend of the
    // two make-ups. It plays the one that put more energy into it and leaves the free slots to
    // drums not heard yet. A faint trace of one in the other (a twentieth), a third sound's band
    // added, or a part heard only once (itself perhaps such a blend) is a sound of its own.
    struct Case { const char* what; float shareOfFirst, third; bool secondHeardAgain; int plays; };
    const Case cases[] = {
        { "70 / 30",                        0.7f,  0.0f, true,  0 },
        { "30 / 70",                        0.3f,  0.0f, true,  1 },
        { "a trace of the second, 95 / 5",  0.95f, 0.0f, true,  -1 },
        { "a third sound's band added",     0.5f,  0.4f, true,  -1 },
        { "the second heard only once",     0.7f,  0.0f, false, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;

        auto first = bodiedPair (energyIn (1.0f));
        auto second = pairFrame (55);
        second.hitShape = energyIn (0.0f);
        second.hitLevel = 1.0f;
        m.learnSlotFromFrame (0, &first);
        m.learnSlotFromFrame (1, &second);

        for (int i : { 0, 1 })
        {
            auto& s = slot (m, i);
            s.sounding = false;
            s.matchSensitivity = 1.0f;
            s.fingerprint.matchCount = i == 1 && ! c.secondHeardAgain ? 0 : 1;
        }

        auto hit = pairFrame (90, 0.5f);
        hit.hitShape = energyIn (c.shareOfFirst);
        for (auto& share : hit.hitShape)
            share *= 1.0f - c.third;
        hit.hitShape[12] = c.third;
        hit.hitLevel = 1.0f;

        const auto match = m.matchFrame (hit);
        const bool blend = c.plays >= 0;
        EXPECT_EQ (match.matched, blend);
        EXPECT_EQ (match.learned, ! blend);

        if (blend)
        {
            EXPECT_EQ (match.slot, c.plays);
        }

        EXPECT_EQ ((int) readySlots (m).size(), blend ? 2 : 3);
    }
}

TEST (FingerprintMatcher, AGhostNoteLearnedOnItsOwnPlaysBelowItsDrumsAccents)
{
    // An accent learned first; then a ghost note of the same drum whose bands change differently
    // enough to be learned as a sound of its own, with its energy where the accent's was, at a
    // fifth of its level. It plays at that fifth, not at full level; a sound heard for the first
    // time with nothing alike plays at full level.
    FingerprintMatcher m;
    auto accent = pairFrame (10);
    accent.hitShape = energyIn (1.0f);
    accent.hitLevel = 1.0f;
    EXPECT_FLOAT_EQ (m.matchFrame (accent).level, 1.0f);

    auto ghost = pairFrame (32, 0.5f);
    ghost.hitShape = energyIn (1.0f);
    ghost.hitLevel = 0.2f;
    const auto match = m.matchFrame (ghost);
    EXPECT_TRUE (match.learned);
    EXPECT_EQ (match.slot, 1);
    EXPECT_NEAR (match.level, 0.2f, 1.0e-6f);
    EXPECT_NEAR (m.getHitRecord (1, 128).level, 0.2f, 1.0e-6f);

    auto other = pairFrame (53, 0.25f);
    other.hitShape = energyIn (0.0f);
    other.hitLevel = 0.2f;
    const auto otherMatch = m.matchFrame (other);
    EXPECT_TRUE (otherMatch.learned);
    EXPECT_FLOAT_EQ (otherMatch.level, 1.0f);
}

TEST (FingerprintMatcher, AVelocityDoesNotDependOnHowTheSlotsWereSpent)
{
    // A drum's accent heard first; then the slot that played it is emptied (forgotten, cleared,
    // or taken by another sound) before a ghost note of the same drum, alike in make-up, is
    // learned anew. The ghost still plays at a fifth: how loud a drum has been played outlives
    // the slot that played it. A sound of another make-up heard first plays near full level, a
    // little below it for lying far below the loudest drum heard, the same however the slots
    // were spent.
    struct Case { const char* what; bool cleared; bool replaced; };
    const Case cases[] = {
        { "slot forgotten", false, false },
        { "slot cleared", true, false },
        { "slot taken by another sound", false, true },
    };

    std::vector<float> otherLevels;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintMatcher m;
        auto accent = pairFrame (10);
        accent.hitShape = energyIn (0.8f);
        accent.hitLevel = 1.0f;
        const auto first = m.matchFrame (accent);
        ASSERT_EQ (first.slot, 0);
        EXPECT_FLOAT_EQ (first.level, 1.0f);

        auto& s = slot (m, 0);

        if (c.cleared)
        {
            s.clear();
        }
        else if (c.replaced)
        {
            auto tom = pairFrame (10);
            tom.hitShape = energyIn (0.0f);
            tom.hitLevel = 0.6f;
            m.learnSlotFromFrame (0, &tom);
        }
        else
        {
            s.ready = false;
        }

        // Other bands than the accent's (a slot of its own), the same make-up, a fifth as loud.
        auto ghost = pairFrame (60, 0.5f);
        ghost.hitShape = energyIn (0.8f);
        ghost.hitLevel = 0.2f;
        const auto match = m.matchFrame (ghost);
        EXPECT_TRUE (match.learned);
        EXPECT_NEAR (match.level, 0.2f, 1.0e-6f);

        auto other = pairFrame (100, 0.75f);
        other.hitShape = energyIn (0.0f);
        other.hitLevel = 0.2f;
        const auto otherMatch = m.matchFrame (other);
        EXPECT_TRUE (otherMatch.learned || c.replaced);
        EXPECT_GT (otherMatch.level, 0.9f);
        EXPECT_LT (otherMatch.level, 1.0f);
        otherLevels.push_back (otherMatch.level);
    }

    for (auto level : otherLevels)
        EXPECT_FLOAT_EQ (level, otherLevels.front());
}

TEST (FingerprintMatcher, SlotForgottenAfterTwentyOneMissesIsLearnedAgain)
{
    FingerprintMatcher m;
    auto& s0 = learnPairAt10 (m);
    s0.matchSensitivity = 1.0f;     // 3 < O + F + B can never hold

    // No other slot to learn into.
    for (int i = 1; i < 6; ++i)
        slot (m, i).enabled = false;

    for (int i = 1; i <= 20; ++i)
        m.matchFrame (pairFrame (10));

    EXPECT_TRUE (s0.ready);
    EXPECT_EQ (s0.fingerprint.compareCount, 20);

    // The 21st miss: forgotten, and the hit that missed is learned into the freed slot.
    const auto match = m.matchFrame (pairFrame (10));
    EXPECT_TRUE (match.learned);
    EXPECT_EQ (match.slot, 0);
    EXPECT_TRUE (s0.ready);
    EXPECT_EQ (s0.fingerprint.compareCount, 0);
    EXPECT_EQ (readySlots (m), std::vector<int> { 0 });
}

//==============================================================================
TEST (FingerprintMatcher, HitHistoryAdvanceTable)
{
    FingerprintMatcher m;
    auto& s0 = slot (m, 0);
    auto& s3 = slot (m, 3);

    struct Step { int step; bool hit; int position; std::vector<std::pair<int, int>> entries; };

    // Each step: advance, then check the position and some history entries (step, value).
    const Step steps[] = {
        { 3, true, 4, { { 0, 0 }, { 3, 0 }, { 4, 1 } } },
        // old position 4 holds 1: steps 4..6 take it; 7 holds this frame's 0
        { 6, false, 7, { { 4, 1 }, { 5, 1 }, { 6, 1 }, { 7, 0 } } },
        { 7, true, 8, { { 7, 0 }, { 8, 1 } } },
        { 256, false, 1, { { 8, 1 }, { 255, 1 }, { 0, 1 }, { 1, 0 } } },   // 256 is step 0: wraps
    };

    for (const auto& st : steps)
    {
        m.advanceHitHistory (st.step, st.hit);
        EXPECT_EQ (m.getHitHistoryPosition(), st.position) << "step " << st.step;

        for (auto [index, value] : st.entries)
            EXPECT_EQ (m.getHitHistoryEntry (index), value) << "step " << st.step << " entry " << index;
    }

    // Slot records lose their hit flag at every step passed, and only there.
    s0.hits[64].hitFlag = 1;
    s0.hits[64].hitCount = 5;
    s0.hits[100].hitFlag = 1;
    s3.hits[70].hitFlag = 1;
    m.advanceHitHistory (70, false);     // passes 1..70
    EXPECT_EQ (s0.hits[64].hitFlag, 0);
    EXPECT_EQ (s0.hits[64].hitCount, 5);
    EXPECT_EQ (s0.hits[100].hitFlag, 1);
    EXPECT_EQ (s3.hits[70].hitFlag, 0);

    // Wrapping past the bar end passes 71..255 and 0..2.
    s0.hits[1].hitFlag = 1;
    s0.hits[3].hitFlag = 1;
    m.advanceHitHistory (2, true);
    EXPECT_EQ (m.getHitHistoryPosition(), 3);
    EXPECT_EQ (s0.hits[100].hitFlag, 0);
    EXPECT_EQ (s0.hits[1].hitFlag, 0);
    EXPECT_EQ (s0.hits[3].hitFlag, 1);
    EXPECT_EQ (m.getHitHistoryEntry (3), 1);
}

TEST (FingerprintMatcher, HitFlagLivesUntilTheNextPassThroughItsStep)
{
    FingerprintMatcher m;
    m.matchFrame (pairFrame (10));
    slot (m, 0).matchSensitivity = 0.5f;

    // The analysis thread advances to the frame's step, then matches it.
    m.advanceHitHistory (64, true);
    m.matchFrame (pairFrame (10, 0.25f));
    EXPECT_EQ (slot (m, 0).hits[64].hitFlag, 1);

    // A second frame in the same step (grids finer than 256 steps) passes nothing.
    m.advanceHitHistory (64, false);
    EXPECT_EQ (slot (m, 0).hits[64].hitFlag, 1);
    EXPECT_EQ (m.getHitHistoryPosition(), 65);

    m.advanceHitHistory (200, false);
    m.advanceHitHistory (63, false);     // next bar, up to the step before
    EXPECT_EQ (slot (m, 0).hits[64].hitFlag, 1);

    m.advanceHitHistory (64, false);
    EXPECT_EQ (slot (m, 0).hits[64].hitFlag, 0);
    EXPECT_EQ (slot (m, 0).hits[64].hitCount, 1);
}

//==============================================================================
TEST (FingerprintMatcher, LearnSlotFromFrameForTheEditor)
{
    FingerprintMatcher m;
    m.learnSlotFromFrame (2, nullptr);
    m.learnSlotFromFrame (6, &static_cast<const SpectralFrame&> (pairFrame (10)));
    m.learnSlotFromFrame (-1, &static_cast<const SpectralFrame&> (pairFrame (10)));
    EXPECT_TRUE (readySlots (m).empty());

    auto& s = slot (m, 2);
    s.fingerprint.matchCount = 4;
    s.fingerprint.compareCount = 9;

    // Slot 2 keeps its own range (2/6 .. 3/6 of 128 bands: centre 53.33, w = 0.8333 x 128 = 106.67):
    // the windowed mel change is the fingerprint's tapered by sin(x) / x, x = |i - 53.33| / 117.33.
    const auto frame = pairFrame (10);
    m.learnSlotFromFrame (2, &frame);

    EXPECT_EQ (readySlots (m), std::vector<int> { 2 });
    EXPECT_EQ (s.fingerprint.melChange, frame.melChange);
    EXPECT_EQ (s.fingerprint.matchCount, 0);
    EXPECT_EQ (s.fingerprint.compareCount, 0);
    EXPECT_FLOAT_EQ (s.scanLo, 2.0f / 6.0f);
    EXPECT_EQ (s.usedScanLo, s.scanLo);
    EXPECT_EQ (s.usedScanHi, s.scanHi);
    EXPECT_EQ (s.windowed.melBands, frame.melBands);

    const double centre = (1.0 / 6.0 + 1.5 / 6.0) * 128.0;
    const double reach = (2.0 / 6.0 + 3.0 / 6.0) * 128.0 * 1.1;

    for (int i : { 8, 12 })
    {
        const double x = std::abs (i - centre) / reach;
        EXPECT_NEAR (s.windowed.melChange[(size_t) i], std::sin (x) / x, 1.0e-5) << "band " << i;
    }

    EXPECT_EQ (s.windowed.melChange[9], 0.0f);
    EXPECT_EQ (s.windowed.cepstrum0.size(), 64u);

    // A changed range is taken up by updateSlotFingerprint.
    s.scanLo = 0.0f;
    s.scanHi = 0.125f;     // centre 8: band 8 unchanged, reach 17.6
    m.updateSlotFingerprint (2);
    EXPECT_EQ (s.usedScanHi, 0.125f);
    EXPECT_EQ (s.windowed.melChange[8], 1.0f);
    EXPECT_NEAR (s.windowed.melChange[12], std::sin (4.0 / 17.6) / (4.0 / 17.6), 1.0e-5);

    m.updateSlotFingerprint (9);     // no such slot: nothing happens
}

TEST (FingerprintMatcher, ClearAndResizeKeepWhatMatchingNeeds)
{
    FingerprintMatcher m;
    const auto frame = pairFrame (10);
    m.learnSlotFromFrame (0, &frame);
    auto& s = slot (m, 0);
    s.fingerprint.samples[5] = 0.5f;

    m.resizeFingerprints (2048);
    EXPECT_EQ (s.fingerprint.getFftSize(), 2048);
    EXPECT_EQ (m.scratch.fingerprint.getFftSize(), 2048);
    EXPECT_TRUE (s.fingerprint.fresh);
    EXPECT_EQ (s.fingerprint.samples[5], 0.0f);
    EXPECT_TRUE (s.fingerprint.mask0.empty());
    EXPECT_EQ (s.fingerprint.melChange, frame.melChange);
    EXPECT_TRUE (s.ready);
    EXPECT_EQ (s.windowed.mask0.size(), 64u);

    s.clear();
    EXPECT_FALSE (s.ready);
    EXPECT_TRUE (s.fingerprint.fresh);

    // A host preparing again, at another rate or block size, leaves a learned sound whole: its
    // samples are what the session stores of it.
    m.learnSlotFromFrame (0, &frame);
    s.fingerprint.samples[5] = 0.5f;
    const auto learnedSize = s.fingerprint.getFftSize();

    for (const auto& [rate, block] : { std::make_pair (44100.0, 512), std::make_pair (96000.0, 64) })
    {
        m.prepare (rate, block);
        EXPECT_EQ (s.fingerprint.getFftSize(), learnedSize);
        EXPECT_FALSE (s.fingerprint.fresh);
        EXPECT_EQ (s.fingerprint.samples[5], 0.5f);
        EXPECT_EQ (s.fingerprint.melChange, frame.melChange);
        EXPECT_TRUE (s.ready);
        EXPECT_EQ (m.transforms[2]->getFftSize(), 256);
    }
}

//==============================================================================
TEST (FingerprintSlot, SaveWritesThresholdsAlwaysAndTheFingerprintWhenNotFresh)
{
    FingerprintSlot s (2);
    s.magnitudeThreshold = -30.0f;
    s.varianceThreshold = -6.0f;
    s.correlationThreshold = 50.0f;
    s.matchSensitivity = 0.7f;

    juce::ValueTree session ("session");
    s.saveState (session, 2);
    auto fp = session.getChildWithName ("FP2");
    ASSERT_TRUE (fp.isValid());
    EXPECT_EQ (fp.getNumProperties(), 6);
    EXPECT_FLOAT_EQ ((float) fp["magnitudeThreshold"], -30.0f);
    EXPECT_FLOAT_EQ ((float) fp["varianceThreshold"], -6.0f);
    EXPECT_FLOAT_EQ ((float) fp["correlationThreshold"], 50.0f);
    EXPECT_FLOAT_EQ ((float) fp["matchSensitivity"], 0.7f);
    EXPECT_FLOAT_EQ ((float) fp["scan_lo"], 2.0f / 6.0f);
    EXPECT_FLOAT_EQ ((float) fp["scan_hi"], 3.0f / 6.0f);
    EXPECT_FALSE (fp.hasProperty ("onsetAudio"));

    std::vector<float> audio (2048, 0.0f);
    audio[3] = 0.25f;
    s.fingerprint.setSamples (audio);
    s.fingerprint.melChange[7] = 1.5f;
    s.fingerprint.position = 0.25f;
    s.fingerprint.length = 0.0125f;
    s.saveState (session, 2);

    fp = session.getChildWithName ("FP2");
    EXPECT_EQ (session.getNumChildren(), 1);
    ASSERT_TRUE (fp["onsetAudio"].isArray());
    EXPECT_EQ (fp["onsetAudio"].size(), 2048);
    EXPECT_FLOAT_EQ ((float) fp["onsetAudio"][3], 0.25f);
    ASSERT_TRUE (fp["melSpecChange"].isArray());
    EXPECT_EQ (fp["melSpecChange"].size(), 128);
    EXPECT_FLOAT_EQ ((float) fp["melSpecChange"][7], 1.5f);
    EXPECT_FLOAT_EQ ((float) fp["onset_pos"], 0.25f);
    EXPECT_FLOAT_EQ ((float) fp["onset_length"], 0.0125f);

    // A body and a measured hit go with it.
    EXPECT_FALSE (fp.hasProperty ("melSpecBody"));
    EXPECT_FALSE (fp.hasProperty ("hitShape"));
    EXPECT_FALSE (fp.hasProperty ("hitLevel"));
    s.fingerprint.hasBody = true;
    s.fingerprint.melSpare[4] = -1.5f;
    s.hitShape[2] = 0.5f;
    s.hitLevel = 0.25f;
    s.saveState (session, 2);
    fp = session.getChildWithName ("FP2");
    ASSERT_TRUE (fp["melSpecBody"].isArray());
    EXPECT_EQ (fp["melSpecBody"].size(), 128);
    EXPECT_FLOAT_EQ ((float) fp["melSpecBody"][4], -1.5f);
    ASSERT_TRUE (fp["hitShape"].isArray());
    EXPECT_EQ (fp["hitShape"].size(), (int) SpectralFrame::hitBands);
    EXPECT_FLOAT_EQ ((float) fp["hitShape"][2], 0.5f);
    EXPECT_FLOAT_EQ ((float) fp["hitLevel"], 0.25f);

    // Fresh again: the reused child loses the fingerprint keys.
    s.fingerprint.reset();
    s.saveState (session, 2);
    fp = session.getChildWithName ("FP2");
    EXPECT_FALSE (fp.hasProperty ("onsetAudio"));
    EXPECT_FALSE (fp.hasProperty ("melSpecBody"));
    EXPECT_FALSE (fp.hasProperty ("hitShape"));
    EXPECT_FALSE (fp.hasProperty ("hitLevel"));
    EXPECT_FALSE (fp.hasProperty ("melSpecChange"));
    EXPECT_FALSE (fp.hasProperty ("onset_pos"));
    EXPECT_FALSE (fp.hasProperty ("onset_length"));
    EXPECT_EQ (fp.getNumProperties(), 6);
}

TEST (FingerprintSlot, StateRoundTripThroughABinaryTree)
{
    FingerprintSlot source (4);
    std::vector<float> audio (2048, 0.0f);

    for (int i = 0; i < 1024; ++i)
        audio[(size_t) i] = (float) std::sin (i * 0.1);

    source.fingerprint.setSamples (audio);
    for (int i = 0; i < 128; ++i)
        source.fingerprint.melChange[(size_t) i] = (float) (i % 7) - 3.0f;

    source.fingerprint.position = 0.5f;
    source.fingerprint.length = 0.02f;
    for (int i = 0; i < 128; ++i)
        source.fingerprint.melSpare[(size_t) i] = -2.0f + 0.01f * (float) i;
    source.fingerprint.hasBody = true;
    for (size_t i = 0; i < source.hitShape.size(); ++i)
        source.hitShape[i] = 1.0f / (float) (i + 2);
    source.hitLevel = 0.375f;
    source.magnitudeThreshold = -20.0f;
    source.varianceThreshold = -40.0f;
    source.correlationThreshold = 12.0f;
    source.matchSensitivity = 0.9f;
    source.scanLo = 0.6f;
    source.scanHi = 0.75f;

    juce::ValueTree session ("session");
    source.saveState (session, 4);

    juce::MemoryOutputStream out;
    session.writeToStream (out);
    const auto restored = juce::ValueTree::readFromData (out.getData(), out.getDataSize());

    FingerprintSlot target (4);
    target.loadState (restored, 4);

    EXPECT_EQ (target.fingerprint.samples, source.fingerprint.samples);
    EXPECT_EQ (target.fingerprint.melChange, source.fingerprint.melChange);
    EXPECT_FALSE (target.fingerprint.fresh);           // same size: left for the analysis to complete
    EXPECT_EQ (target.fingerprint.getFftSize(), 1024);
    EXPECT_FLOAT_EQ (target.fingerprint.position, 0.5f);
    EXPECT_FLOAT_EQ (target.fingerprint.length, 0.02f);

    // What matching weighs beside the samples: the body's bands and the hit's make-up and level.
    EXPECT_TRUE (target.fingerprint.hasBody);
    EXPECT_EQ (target.fingerprint.melSpare, source.fingerprint.melSpare);
    EXPECT_EQ (target.hitShape, source.hitShape);
    EXPECT_FLOAT_EQ (target.hitLevel, 0.375f);
    EXPECT_FLOAT_EQ (target.magnitudeThreshold, -20.0f);
    EXPECT_FLOAT_EQ (target.varianceThreshold, -40.0f);
    EXPECT_FLOAT_EQ (target.correlationThreshold, 12.0f);
    EXPECT_FLOAT_EQ (target.matchSensitivity, 0.9f);
    EXPECT_FLOAT_EQ (target.scanLo, 0.6f);
    EXPECT_FLOAT_EQ (target.scanHi, 0.75f);
    EXPECT_FALSE (target.ready);                       // readiness is not part of the state

    // The loaded mel change's statistics describe it: values (i mod 7) - 3 over 128 bands.
    SpectralStats expected;
    SpectralStats::compute (source.fingerprint.melChange, expected);
    EXPECT_FLOAT_EQ (target.fingerprint.melChangeStats.powerCentroid, expected.powerCentroid);
    EXPECT_FLOAT_EQ (target.fingerprint.melChangeStats.max, 3.0f);
}

TEST (FingerprintSlot, LoadingOtherLengthsAndRangeOrder)
{
    // Another length (the window of another tempo or rate) becomes the fingerprint's own: it
    // holds the samples for the analysis to complete, and is saved back as it came.
    juce::ValueTree session ("session");
    juce::ValueTree fp ("FP1");
    juce::Array<juce::var> audio;
    for (int i = 0; i < 512; ++i)
        audio.add (i < 256 ? 0.5 : 0.0);
    fp.setProperty ("onsetAudio", audio, nullptr);
    fp.setProperty ("scan_lo", 0.9, nullptr);
    fp.setProperty ("scan_hi", 0.4, nullptr);
    session.appendChild (fp, nullptr);

    FingerprintSlot s (1);
    s.loadState (session, 1);
    EXPECT_EQ (s.fingerprint.getFftSize(), 256);
    EXPECT_FALSE (s.fingerprint.fresh);
    EXPECT_TRUE (s.fingerprint.mask0.empty());     // not analysed yet
    EXPECT_FALSE (s.ready);
    EXPECT_FLOAT_EQ (s.scanHi, 0.4f);
    EXPECT_FLOAT_EQ (s.scanLo, 0.4f);     // lowered to the upper bound

    // A missing mel change reads as zeros at the frame's band count.
    EXPECT_EQ (s.fingerprint.melChange, std::vector<float> (128, 0.0f));

    juce::ValueTree saved ("session");
    s.saveState (saved, 1);
    EXPECT_TRUE (saved.getChildWithName ("FP1").getProperty ("onsetAudio") == juce::var (audio));
}

TEST (FingerprintSlot, AStoredSoundReplacesWhatTheSlotHeld)
{
    // A slot that had learned a sound (analysed, counted, measured) takes a stored one: nothing
    // of the sound before is left to stand for the new one's features.
    FingerprintSlot s (0);
    s.fingerprint.setSize (1024, 128);
    s.fingerprint.setSamples (std::vector<float> (2048, 0.25f));
    s.fingerprint.mask0.assign (64, true);
    s.fingerprint.hasBody = true;
    s.fingerprint.matchCount = 7;
    s.fingerprint.compareCount = 30;
    s.hitLevel = 0.5f;
    s.hitShape.fill (0.1f);
    s.ready = true;

    juce::ValueTree session ("session");
    juce::Array<juce::var> audio;
    for (int i = 0; i < 4096; ++i)
        audio.add (i < 2048 ? 0.125 : 0.0);
    session.getOrCreateChildWithName ("FP0", nullptr).setProperty ("onsetAudio", audio, nullptr);
    s.loadState (session, 0);

    EXPECT_FALSE (s.ready);
    EXPECT_EQ (s.fingerprint.getFftSize(), 2048);
    EXPECT_FALSE (s.fingerprint.fresh);
    EXPECT_TRUE (s.fingerprint.mask0.empty());
    EXPECT_FALSE (s.fingerprint.hasBody);
    EXPECT_EQ (s.fingerprint.matchCount, 0);
    EXPECT_EQ (s.fingerprint.compareCount, 0);
    EXPECT_EQ (s.hitLevel, 0.0f);
    EXPECT_EQ (s.hitShape[3], 0.0f);
    EXPECT_EQ (s.fingerprint.samples[2047], 0.125f);
    EXPECT_EQ (s.fingerprint.samples[2048], 0.0f);

    // Without stored samples the slot keeps its sound.
    s.fingerprint.mask0.assign (64, true);
    s.ready = true;
    session.getChildWithName ("FP0").removeProperty ("onsetAudio", nullptr);
    s.loadState (session, 0);
    EXPECT_TRUE (s.ready);
    EXPECT_EQ (s.fingerprint.mask0.size(), 64u);
}

TEST (FingerprintSlot, BadStateLeavesFieldsAsTheyWere)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> fill;
        std::function<void (const FingerprintSlot&)> check;
    };

    auto untouchedFingerprint = [] (const FingerprintSlot& s)
    {
        EXPECT_TRUE (s.fingerprint.fresh);
        EXPECT_EQ (s.fingerprint.getFftSize(), 1024);
        EXPECT_EQ (s.fingerprint.melChange[0], 9.0f);
        EXPECT_EQ (s.fingerprint.position, 0.125f);
    };

    juce::Array<juce::var> mixed { 0.5, "x", 0.25, 0.0 };
    juce::Array<juce::var> four { 0.5, 0.25, 0.0, 0.0 };
    juce::Array<juce::var> odd { 0.5, 0.25, 0.0 };
    juce::Array<juce::var> shortChange { 1.0, 2.0, 3.0 };

    const Case cases[] = {
        { "no child", [] (juce::ValueTree&) {},
          [&] (const FingerprintSlot& s) { untouchedFingerprint (s); EXPECT_FLOAT_EQ (s.magnitudeThreshold, FingerprintSlot::defaultMagnitudeThreshold); } },
        { "empty child keeps every value", [] (juce::ValueTree& t) { t.getOrCreateChildWithName ("FP0", nullptr); },
          [&] (const FingerprintSlot& s) { untouchedFingerprint (s); EXPECT_FLOAT_EQ (s.scanHi, 1.0f / 6.0f); } },
        { "text where numbers belong",
          [] (juce::ValueTree& t)
          {
              auto c = t.getOrCreateChildWithName ("FP0", nullptr);
              c.setProperty ("magnitudeThreshold", "loud", nullptr);
              c.setProperty ("matchSensitivity", juce::var(), nullptr);
              c.setProperty ("scan_hi", juce::Array<juce::var> { 1.0 }, nullptr);
              c.setProperty ("varianceThreshold", "-20", nullptr);    // a number kept as text is read
          },
          [&] (const FingerprintSlot& s)
          {
              EXPECT_FLOAT_EQ (s.magnitudeThreshold, FingerprintSlot::defaultMagnitudeThreshold);
              EXPECT_FLOAT_EQ (s.matchSensitivity, 0.8f);
              EXPECT_FLOAT_EQ (s.scanHi, 1.0f / 6.0f);
              EXPECT_FLOAT_EQ (s.varianceThreshold, -20.0f);
          } },
        { "onsetAudio not an array: the fingerprint keys are not read",
          [] (juce::ValueTree& t)
          {
              auto c = t.getOrCreateChildWithName ("FP0", nullptr);
              c.setProperty ("onsetAudio", "0.5 0.25", nullptr);
              c.setProperty ("melSpecChange", juce::Array<juce::var> { 1.0 }, nullptr);
              c.setProperty ("onset_pos", 0.75, nullptr);
          },
          untouchedFingerprint },
        { "onsetAudio with a non-number",
          [&] (juce::ValueTree& t) { t.getOrCreateChildWithName ("FP0", nullptr).setProperty ("onsetAudio", mixed, nullptr); },
          untouchedFingerprint },
        { "onsetAudio empty",
          [] (juce::ValueTree& t) { t.getOrCreateChildWithName ("FP0", nullptr).setProperty ("onsetAudio", juce::Array<juce::var>(), nullptr); },
          untouchedFingerprint },
        { "onsetAudio of odd length",
          [&] (juce::ValueTree& t) { t.getOrCreateChildWithName ("FP0", nullptr).setProperty ("onsetAudio", odd, nullptr); },
          untouchedFingerprint },
        { "mel change of the wrong type and length",
          [&] (juce::ValueTree& t)
          {
              auto c = t.getOrCreateChildWithName ("FP0", nullptr);
              c.setProperty ("onsetAudio", four, nullptr);
              c.setProperty ("melSpecChange", shortChange, nullptr);
              c.setProperty ("onset_pos", "left", nullptr);
          },
          [] (const FingerprintSlot& s)
          {
              EXPECT_EQ (s.fingerprint.getFftSize(), 2);
              EXPECT_EQ (s.fingerprint.melChange.size(), 128u);
              EXPECT_EQ (s.fingerprint.melChange[2], 3.0f);
              EXPECT_EQ (s.fingerprint.melChange[3], 0.0f);
              EXPECT_EQ (s.fingerprint.position, 0.125f);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FingerprintSlot s (0);
        s.fingerprint.melChange[0] = 9.0f;
        s.fingerprint.position = 0.125f;

        juce::ValueTree session ("session");
        c.fill (session);
        s.loadState (session, 0);
        c.check (s);
    }

    // A child of another slot index is not read.
    FingerprintSlot s (3);
    juce::ValueTree session ("session");
    session.getOrCreateChildWithName ("FP2", nullptr).setProperty ("magnitudeThreshold", -1.0, nullptr);
    s.loadState (session, 3);
    EXPECT_FLOAT_EQ (s.magnitudeThreshold, FingerprintSlot::defaultMagnitudeThreshold);
}
