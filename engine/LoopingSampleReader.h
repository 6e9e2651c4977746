#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>

/**
    Reads one channel of a clip at a variable rate with linear interpolation and a two-stage
    low-pass whose cutoff follows the rate.

    Above unity rate every crossed source sample is filtered before it is decimated, at 0.5 / rate
    of the sample rate; at or below unity the interpolated output is filtered (at 0.45 of the
    sample rate at unity). The filters run at a nominal 48 kHz, so the cutoff is always that
    fraction of whatever rate the clip is at. Positions past either end hold the first or last
    sample unless wrapping is asked for. Allocation-free after construction.

    The filter stages are topology-preserving state-variable low-passes computed exactly as
    juce::dsp::StateVariableTPTFilter computes them (same coefficients, same operations in the same
    order), inlined so the per-sample loop holds no channel lookups or type switches. A block read
    at one constant rate up to unity takes a lean loop; once the read holds a clip end and the
    chain has settled on it, the rest of the block is that one value.
*/
class LoopingSampleReader
{
public:
    LoopingSampleReader();

    /** One output sample per rate entry, starting at startPosition; returns the sum of the rates
        (how far the read position moved). */
    double readBlock (float* dest, const float* source, int sourceLength, double startPosition,
                      const float* rates, int numRates, bool wrap);

    /** The same at one constant rate (the loader's resampling); returns count × rate. */
    double readBlockAtRate (float* dest, const float* source, int sourceLength, double startPosition,
                            int count, float rate, bool wrap);

    /** Forgets the cached points and filter history: everything starts from value. */
    void reset (float value);

    /** The source index the filter chain has reached (set at a start). */
    void setCursor (int index) noexcept             { cursor = index; }
    int getCursor() const noexcept                  { return cursor; }

    /** True when the last read ended on a clip end with the chain settled there (repeating one
        value, or swinging between two by rounding) no louder than limit: reading on at the same
        rate stays there. */
    bool isRestingOnEnd (float limit) const noexcept;

    /** The cutoff the chain is tuned to, as a fraction of the clip's sample rate (0 = untuned). */
    float getCutoffFraction() const noexcept        { return cutoffFraction; }

    static constexpr double unityLimit = 1.0001;
    static constexpr double nominalRate = 48000.0;

    /** How close (relative to a held value, 2^-20) the chain must come to rest on it to be put there. */
    static constexpr float restTolerance = 1.0f / 1048576.0f;
    static constexpr int nearRestAfter = 2048;

private:
    struct Point { int index = 0; float value = 0.0f; };

    /** One state-variable low-pass stage (resonance 1/sqrt 2). */
    struct Stage
    {
        float s1 = 0.0f, s2 = 0.0f;

        float process (float x, float g, float h, float gPlusR2) noexcept
        {
            const auto yHP = h * (x - s1 * gPlusR2 - s2);
            const auto yBP = yHP * g + s1;
            s1 = yHP * g + yBP;
            const auto yLP = yBP * g + s2;
            s2 = yBP * g + yLP;
            return yLP;
        }
    };

    void updateAntiAlias (float rate);
    void setCutoff (float cutoffHz) noexcept;
    void advanceFiltered (int target, const float* source, int sourceLength, bool forwardMove, bool wrap);
    float filter (float x) noexcept;
    void snapStagesToZero() noexcept;
    bool isNearRest (float x) const noexcept;
    void restingOn (float value) noexcept;
    bool readConstantUpToUnity (float* dest, const float* source, int sourceLength, double startPosition,
                                int count, float rate);
    int sourceIndex (double position, int sourceLength, bool wrap) const noexcept;
    void loadPoints (int i0, int i1, const float* source);

    double lastTunedRate = 0.0;
    int cursor = 0;
    bool forward = true;
    float cutoffFraction = 0.0f;
    Point previous, next;
    std::array<Stage, 2> lowPass;
    float coeffG = 0.0f, coeffH = 0.0f, coeffR2 = 0.0f;
    int heldRun = 0;                    // samples read on a held end in a row
    bool resting = false;               // the last read ended with the chain repeating itself there ...
    float restingValue = 0.0f;          // ... on this value (the larger of two it swings between)

    JUCE_LEAK_DETECTOR (LoopingSampleReader)
};
