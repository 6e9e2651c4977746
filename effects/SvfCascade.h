#pragma once

#include "effects/FilterTopology.h"

#include <array>
#include <complex>

/** What the cascaded state-variable designs share: the Butterworth stage Qs, the fractional order
    rule (the slope control adds whole 12 dB stages and fades the last one in by the fraction),
    the slope reading of the slow update and the analytic response of one trapezoidal stage. */
namespace SvfCascade
{
    constexpr int maxStages = FilterTopology::maxStages;

    /** Row n holds the pole-pair Qs of a 2n-th order Butterworth low-pass, lowest first: row 1 is
        {0.7071}, row 2 {0.5412, 1.3066}. Row 0 is never read. Built once. */
    using QTable = std::array<std::array<float, maxStages>, maxStages + 1>;
    const QTable& butterworthQ();

    /** The stages an order in stages asks for. Orders are clamped to [0.001, 8], the deepest
        cascade the fixed stage arrays hold. */
    struct Layout
    {
        float order = 1.0f;          // the clamped order a
        float inverseOrder = 1.0f;
        /** What share of a resonance gain each stage takes: 1/order, but whole for orders below
            one stage, where 1/order would multiply the gain instead of sharing it out. */
        float resonanceShare = 1.0f;
        int activeStages = 1;        // whole stages, plus the partial one when the fraction exceeds 0.001
        std::array<float, maxStages> fade {};   // 1 for whole stages, the fraction for the partial one, 0 beyond
        std::array<float, maxStages> q {};      // Butterworth Q per stage, interpolated between rows n and n + 1
    };

    Layout fractionalCascade (float order) noexcept;

    /** Idle stages keep a halved state (halved again at each computation), picked up if the order
        rises again. */
    template <typename Array>
    void decayIdleStages (Array& bandState, Array& lowState, int activeStages) noexcept
    {
        for (int i = activeStages; i < maxStages; ++i)
        {
            bandState[(size_t) i] *= 0.5f;
            lowState[(size_t) i] *= 0.5f;
        }
    }

    /** The linear trapezoidal stages CleanSVF and MorphFilter run in series. Stage i splits its
        input u into LP, BP and HP, and u moves towards low·LP + dry·u + band·BP + high·HP by the
        stage's fade; stages from activeStages on are skipped. */
    struct LinearStages
    {
        std::array<float, maxStages> g {}, r {};      // cutoff coefficient and damping
        std::array<float, maxStages> k {}, h {};      // 2R + g and 1/((2R + g)·g + 1), derived by tune
        std::array<float, maxStages> low {}, band {}, high {}, fade {};
        std::array<float, maxStages> bandState {}, lowState {};

        void reset() noexcept
        {
            bandState.fill (0.0f);
            lowState.fill (0.0f);
        }

        /** Sets stage i's cutoff coefficient and damping; the band weight is normalised by 2R. */
        void tune (size_t i, float cutoffCoefficient, float damping, float bandMix) noexcept
        {
            g[i] = cutoffCoefficient;
            r[i] = damping;
            k[i] = 2.0f * damping + cutoffCoefficient;
            h[i] = 1.0f / ((2.0f * damping + cutoffCoefficient) * cutoffCoefficient + 1.0f);
            band[i] = 2.0f * damping * bandMix;
        }

        float process (float x, float dry, int activeStages) noexcept
        {
            auto u = x;

            for (size_t i = 0; i < (size_t) activeStages; ++i)
            {
                const auto hp = (u - lowState[i] - k[i] * bandState[i]) * h[i];
                const auto bp = g[i] * hp + bandState[i];
                bandState[i] = 2.0f * bp - bandState[i];
                const auto lp = g[i] * bp + lowState[i];
                lowState[i] = (2.0f * lp - lowState[i]) * 0.999999f;

                const auto y = low[i] * lp + dry * u + band[i] * bp + high[i] * hp;
                u += (y - u) * fade[i];
            }

            return u;
        }
    };

    /** What the slow update reads from the second and fourth values (boost or resonance; slope in
        dB/octave): in the shelving modes the second value is a boost in dB, mode 7 takes the slope
        as its shelf Q at one stage, the other shelves take a steeper slope as fewer stages. */
    struct SlopeReading
    {
        float order = 1.0f;
        float gainDb = 0.0f;
        bool setsShelfQ = false;
        float shelfQ = 0.707f;
    };

    SlopeReading readSlope (int mode, float value2, float slope) noexcept;

    /** Q of the peak mode's stages: the shelf Q raised for a boost, lowered for a cut. */
    float peakStageQ (float shelfQ, float gainDb) noexcept;

    /** Complex response of one trapezoidal SVF stage at w = tan (π·f/fs)/g, whose output is
        dry·x + low·LP + band·BP + high·HP (BP the band integrator's own output, peak Q), faded in
        by fade: x + fade·(y − x). Exact for the digital filter when w uses the true tangent. */
    std::complex<double> stageResponse (double w, double damping, double dry, double low,
                                        double band, double high, double fade) noexcept;

    /** tan (π·f/fs) with f kept inside [0, 0.499·fs]. */
    double warpedFrequency (double frequency, double sampleRate) noexcept;
}
