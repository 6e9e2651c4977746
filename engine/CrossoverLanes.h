#pragma once

#include <juce_core/juce_core.h>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define GL_CROSSOVER_LANES 1
#else
 #define GL_CROSSOVER_LANES 0
#endif

/**
    The equaliser's eleven filter steps per channel and sample, run four at a time.

    The crossover tree has at most four sections side by side at each depth once both channels
    are counted (the middle split; its two halves; their phase-aligning allpasses; the low and
    high splits; their four outputs), so one four-lane step does the work of four scalar ones.
    The arithmetic per lane is the scalar section's, with the reciprocal of its denominator kept
    instead of dividing each step.

    Lanes, per depth: A = middle split (left, right, and the same again); B = lower and upper
    half (left, right, left, right); C = the halves' allpasses; D = the low and the high split;
    E1 = the low split's low-pass and the high split's low-pass; E2 = their high-passes.
*/
class CrossoverLanes
{
public:
#if GL_CROSSOVER_LANES
    struct Section
    {
        float g = 0.0f, R = 0.0f;
        float* s1 = nullptr;        // the scalar section's states of channels 0 and 1
        float* s2 = nullptr;
    };

    /** Takes the coefficients of the sections, in the order: middle split 0..2 (split, lower,
        upper), low split 3..5, high split 6..8, then the lower half's and the upper half's allpass. */
    void setCoefficients (const Section* sections) noexcept
    {
        auto lane = [] (const Section& a, const Section& b, Coefficients& c)
        {
            auto one = [] (const Section& s, int i, Coefficients& into)
            {
                const float twoR = 2.0f * s.R;
                into.g[i] = s.g;
                into.k[i] = twoR + s.g;
                into.inv[i] = 1.0f / (1.0f + twoR * s.g + s.g * s.g);
                into.fourR[i] = 4.0f * s.R;
            };

            one (a, 0, c); one (a, 1, c); one (b, 2, c); one (b, 3, c);
        };

        lane (sections[0], sections[0], coefficients[A]);
        lane (sections[1], sections[2], coefficients[B]);
        lane (sections[9], sections[10], coefficients[C]);
        lane (sections[3], sections[6], coefficients[D]);
        lane (sections[4], sections[7], coefficients[E1]);
        lane (sections[5], sections[8], coefficients[E2]);

        for (auto& c : coefficients)
            c.load();
    }

    /** Takes the states of the sections (same order) into the lanes. */
    void loadStates (const Section* sections) noexcept
    {
        auto lane = [] (const Section& a, const Section& b, __m128& s1, __m128& s2)
        {
            s1 = _mm_setr_ps (a.s1[0], a.s1[1], b.s1[0], b.s1[1]);
            s2 = _mm_setr_ps (a.s2[0], a.s2[1], b.s2[0], b.s2[1]);
        };

        lane (sections[0], sections[0], state1[A], state2[A]);
        lane (sections[1], sections[2], state1[B], state2[B]);
        lane (sections[9], sections[10], state1[C], state2[C]);
        lane (sections[3], sections[6], state1[D], state2[D]);
        lane (sections[4], sections[7], state1[E1], state2[E1]);
        lane (sections[5], sections[8], state1[E2], state2[E2]);
    }

    /** Gives the states back to the sections. */
    void storeStates (const Section* sections) const noexcept
    {
        auto lane = [] (const Section& a, const Section& b, __m128 s1, __m128 s2)
        {
            alignas (16) float v1[4], v2[4];
            _mm_store_ps (v1, s1);
            _mm_store_ps (v2, s2);
            a.s1[0] = v1[0]; a.s1[1] = v1[1]; b.s1[0] = v1[2]; b.s1[1] = v1[3];
            a.s2[0] = v2[0]; a.s2[1] = v2[1]; b.s2[0] = v2[2]; b.s2[1] = v2[3];
        };

        lane (sections[0], sections[0], state1[A], state2[A]);
        lane (sections[1], sections[2], state1[B], state2[B]);
        lane (sections[9], sections[10], state1[C], state2[C]);
        lane (sections[3], sections[6], state1[D], state2[D]);
        lane (sections[4], sections[7], state1[E1], state2[E1]);
        lane (sections[5], sections[8], state1[E2], state2[E2]);
    }

    /** One sample of both channels through the tree, summed with the four band gains. */
    inline void process (float& left, float& right, float gLow, float gMid, float gMidHi, float gHi) noexcept
    {
        __m128 high, band, low;

        step (A, _mm_setr_ps (left, right, left, right), high, band, low);
        const auto halvesIn = _mm_shuffle_ps (low, high, _MM_SHUFFLE (1, 0, 1, 0));      // l1 l1 h1 h1

        step (B, halvesIn, high, band, low);
        const auto halves = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 2, 1, 0));        // lower lower upper upper

        step (C, halves, high, band, low);
        const auto aligned = _mm_sub_ps (halves, _mm_mul_ps (coefficients[C].vFourR, band));

        step (D, aligned, high, band, low);
        const auto splitHigh = high, splitLow = low;                                      // h4 h4 h7 h7 / l4 l4 l7 l7

        __m128 unused1, unused2, lows;
        step (E1, splitLow, unused1, unused2, lows);                                      // Low Low MidHi MidHi
        __m128 highs;
        step (E2, splitHigh, highs, unused1, unused2);                                    // Mid Mid Hi Hi

        const auto sum = _mm_add_ps (_mm_mul_ps (lows, _mm_setr_ps (gLow, gLow, gMidHi, gMidHi)),
                                     _mm_mul_ps (highs, _mm_setr_ps (gMid, gMid, gHi, gHi)));
        const auto both = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));

        alignas (16) float out[4];
        _mm_store_ps (out, both);
        left = out[0];
        right = out[1];
    }

private:
    enum Depth { A = 0, B, C, D, E1, E2, numDepths };

    struct Coefficients
    {
        alignas (16) float g[4] {}, k[4] {}, inv[4] {}, fourR[4] {};
        __m128 vG {}, vK {}, vInv {}, vFourR {};

        void load() noexcept
        {
            vG = _mm_load_ps (g);
            vK = _mm_load_ps (k);
            vInv = _mm_load_ps (inv);
            vFourR = _mm_load_ps (fourR);
        }
    };

    inline void step (int depth, __m128 x, __m128& high, __m128& band, __m128& low) noexcept
    {
        const auto& c = coefficients[depth];
        auto& z1 = state1[depth];
        auto& z2 = state2[depth];

        high = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (c.vK, z1)), z2), c.vInv);
        const auto gh = _mm_mul_ps (c.vG, high);
        band = _mm_add_ps (gh, z1);
        z1 = _mm_add_ps (gh, band);
        const auto gb = _mm_mul_ps (c.vG, band);
        low = _mm_add_ps (gb, z2);
        z2 = _mm_add_ps (gb, low);
    }

    Coefficients coefficients[numDepths];
    __m128 state1[numDepths] {}, state2[numDepths] {};
#endif
};
