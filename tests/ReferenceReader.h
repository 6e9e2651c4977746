#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <cmath>
#include <vector>

/**
    The clip reader in its plain form, kept as the yardstick for engine/LoopingSampleReader: one
    loop that tunes and runs the chain through juce::dsp::StateVariableTPTFilter for every sample.
    The reader itself inlines that filter, reads a block at one rate in a loop of its own and stops
    reading once the chain has settled on a held clip end; tests hold its output to this one (to
    the bit, or within 2^-20 where it puts a settling chain at rest), so those quicker paths never
    change what a player sounds like. Keep this one plain: it is not meant to be fast.
*/
class ReferenceReader
{
public:
    ReferenceReader();

    double readBlock (float* dest, const float* source, int sourceLength, double startPosition,
                      const float* rates, int numRates, bool wrap);
    double readBlockAtRate (float* dest, const float* source, int sourceLength, double startPosition,
                            int count, float rate, bool wrap);
    void reset (float value);
    void setCursor (int index) noexcept             { cursor = index; }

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
};

inline ReferenceReader::ReferenceReader()
{
    // Made here rather than on the first rate seen, so the audio thread never allocates them.
    for (auto& f : lowPass)
    {
        f.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        f.setResonance (1.0f / std::sqrt (2.0f));
        f.prepare ({ nominalRate, 1024, 1 });
    }
}

inline void ReferenceReader::reset (float value)
{
    previous = { 0, value };
    next = { 0, value };

    for (auto& f : lowPass)
        f.reset (value);

    cursor = 0;
}

inline int ReferenceReader::sourceIndex (double position, int sourceLength, bool wrap) const noexcept
{
    const auto i = (juce::int64) std::floor (position);

    if (wrap)
    {
        auto m = i % sourceLength;
        return (int) (m < 0 ? m + sourceLength : m);
    }

    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) sourceLength - 1, i);
}

inline void ReferenceReader::loadPoints (int i0, int i1, const float* source)
{
    previous = { i0, source[i0] };
    next = { i1, source[i1] };
}

inline float ReferenceReader::filter (float x) noexcept
{
    for (auto& f : lowPass)
        x = f.processSample (0, x);

    return x;
}

inline void ReferenceReader::updateAntiAlias (float rate)
{
    const auto r = std::max ((double) rate, 0.001);

    // Retune only on a change of more than 5 % of the mean rate (0.01 at most).
    if (std::min ((lastTunedRate + r) / 2.0 * 0.05, 0.01) > std::abs (lastTunedRate - r))
        return;

    lastTunedRate = r;

    double c;

    if (rate < 0.0001f)
    {
        c = 0.00005;
    }
    else
    {
        const auto x = std::min ((double) rate, 10000.0);
        c = x > 1.0 ? 0.5 / x : 0.5 * x;
    }

    cutoffFraction = (float) juce::jlimit (0.025, 0.45, c);

    for (auto& f : lowPass)
        f.setCutoffFrequency ((float) (cutoffFraction * nominalRate));
}

inline void ReferenceReader::advanceFiltered (int target, const float* source, int sourceLength,
                                           bool forwardMove, bool wrap)
{
    if (wrap)
        target = ((target % sourceLength) + sourceLength) % sourceLength;

    while (cursor != target)
    {
        cursor += forwardMove ? 1 : -1;

        if (wrap)
            cursor = ((cursor % sourceLength) + sourceLength) % sourceLength;

        if (cursor < 0 || cursor >= sourceLength)
            break;

        previous = next;
        next = { cursor, filter (source[cursor]) };
    }
}

inline double ReferenceReader::readBlock (float* dest, const float* source, int sourceLength, double startPosition,
                                       const float* rates, int numRates, bool wrap)
{
    if (dest == nullptr || rates == nullptr || numRates <= 0)
        return 0.0;

    double sum = 0.0;

    for (int k = 0; k < numRates; ++k)
        sum += rates[k];

    if (source == nullptr || sourceLength <= 0)
    {
        juce::FloatVectorOperations::clear (dest, numRates);
        return sum;
    }

    double d = startPosition;
    loadPoints (sourceIndex (d, sourceLength, wrap), sourceIndex (std::floor (d) + 1.0, sourceLength, wrap), source);
    cursor = next.index;

    float g = 0.0f;

    for (int k = 0; k < numRates; ++k)
    {
        g = rates[k];
        const auto base = std::floor (d);
        const auto i0 = sourceIndex (base, sourceLength, wrap);
        const auto i1 = sourceIndex (base + 1.0, sourceLength, wrap);
        const auto speed = std::abs (g);
        const bool fwd = g >= 0.0f;

        updateAntiAlias (speed);

        if (speed > unityLimit)
        {
            if (fwd != forward)
            {
                loadPoints (i0, i1, source);
                cursor = i1;
            }

            advanceFiltered (i1, source, sourceLength, fwd, wrap);
        }
        else
        {
            cursor = i1;

            if (fwd != forward)
            {
                loadPoints (i0, i1, source);
            }
            else
            {
                if (previous.index != i0)  previous = { i0, source[i0] };
                if (next.index != i1)      next = { i1, source[i1] };
            }
        }

        auto out = previous.value + (next.value - previous.value) * (float) (d - base);

        d += g;

        if (wrap)
        {
            d = std::fmod (d, (double) sourceLength);

            if (d < 0.0)
                d += sourceLength;
        }

        if (speed <= unityLimit)
            out = filter (out);

        dest[k] = out;
        forward = fwd;
    }

    if (std::abs (g) > unityLimit)
    {
        const auto last = sourceIndex (std::floor (d) + 1.0, sourceLength, wrap);

        if (last != cursor)
            advanceFiltered (last, source, sourceLength, g >= 0.0f, wrap);
    }

    for (auto& f : lowPass)
        f.snapToZero();

    return sum;
}

inline double ReferenceReader::readBlockAtRate (float* dest, const float* source, int sourceLength, double startPosition,
                                             int count, float rate, bool wrap)
{
    // One rate for every sample: the per-sample read gives the same samples (the chain tunes once
    // and keeps that tune), so the quicker reader's at-one-rate path is held to it as well.
    if (dest == nullptr || count <= 0)
        return 0.0;

    const std::vector<float> rates ((size_t) count, rate);
    readBlock (dest, source, sourceLength, startPosition, rates.data(), count, wrap);
    return (double) count * rate;
}
