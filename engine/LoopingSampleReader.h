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

    /** The cutoff the chain is tuned to, as a fraction of the clip's sample rate (0 = untuned). */
    float getCutoffFraction() const noexcept        { return cutoffFraction; }

    static constexpr double unityLimit = 1.0001;
    static constexpr double nominalRate = 48000.0;

private:
    struct Point { int index = 0; float value = 0.0f; };

    void updateAntiAlias (float rate);
    void advanceFiltered (int target, const float* source, int sourceLength, bool forwardMove, bool wrap);
    float filter (float x) noexcept;
    int sourceIndex (double position, int sourceLength, bool wrap) const noexcept;
    void loadPoints (int i0, int i1, const float* source);

    double lastTunedRate = 0.0;
    int cursor = 0;
    bool forward = true;
    float cutoffFraction = 0.0f;
    Point previous, next;
    std::array<juce::dsp::StateVariableTPTFilter<float>, 2> lowPass;

    JUCE_LEAK_DETECTOR (LoopingSampleReader)
};
