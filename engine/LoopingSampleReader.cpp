#include "engine/LoopingSampleReader.h"

#include <cmath>
#include <cstring>

LoopingSampleReader::LoopingSampleReader()
{
    // juce::dsp::StateVariableTPTFilter's starting tune (1 kHz), which nothing reads before the
    // first rate retunes the chain.
    setCutoff (1000.0f);
}

void LoopingSampleReader::reset (float value)
{
    previous = { 0, value };
    next = { 0, value };

    for (auto& f : lowPass)
        f.s1 = f.s2 = value;

    cursor = 0;
    heldRun = 0;
    resting = false;
}

void LoopingSampleReader::setCutoff (float cutoffHz) noexcept
{
    // As juce::dsp::StateVariableTPTFilter tunes itself, with its types, so the chain's output is
    // the same to the bit.
    const float resonance = 1.0f / std::sqrt (2.0f);
    coeffG  = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffHz / nominalRate));
    coeffR2 = static_cast<float> (1.0 / resonance);
    coeffH  = static_cast<float> (1.0 / (1.0 + coeffR2 * coeffG + coeffG * coeffG));
}

void LoopingSampleReader::snapStagesToZero() noexcept
{
    for (auto& f : lowPass)
    {
        JUCE_SNAP_TO_ZERO (f.s1);
        JUCE_SNAP_TO_ZERO (f.s2);
    }
}

int LoopingSampleReader::sourceIndex (double position, int sourceLength, bool wrap) const noexcept
{
    const auto i = (juce::int64) std::floor (position);

    if (wrap)
    {
        auto m = i % sourceLength;
        return (int) (m < 0 ? m + sourceLength : m);
    }

    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) sourceLength - 1, i);
}

void LoopingSampleReader::loadPoints (int i0, int i1, const float* source)
{
    previous = { i0, source[i0] };
    next = { i1, source[i1] };
}

float LoopingSampleReader::filter (float x) noexcept
{
    const auto gPlusR2 = coeffG + coeffR2;
    x = lowPass[0].process (x, coeffG, coeffH, gPlusR2);
    return lowPass[1].process (x, coeffG, coeffH, gPlusR2);
}

void LoopingSampleReader::updateAntiAlias (float rate)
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

    setCutoff ((float) (cutoffFraction * nominalRate));
}

void LoopingSampleReader::advanceFiltered (int target, const float* source, int sourceLength,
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

double LoopingSampleReader::readBlock (float* dest, const float* source, int sourceLength, double startPosition,
                                       const float* rates, int numRates, bool wrap)
{
    resting = false;

    if (dest == nullptr || rates == nullptr || numRates <= 0)
        return 0.0;

    // At one rate every partial sum is exact in a double (a float's 24 bits times a count far
    // below 2^29), so the sum is the product.
    int same = 1;
    while (same < numRates && rates[same] == rates[0])
        ++same;

    const bool constantRate = same == numRates;
    double sum = 0.0;

    if (constantRate)
        sum = (double) numRates * (double) rates[0];
    else
        for (int k = 0; k < numRates; ++k)
            sum += rates[k];

    if (source == nullptr || sourceLength <= 0)
    {
        juce::FloatVectorOperations::clear (dest, numRates);
        return sum;
    }

    if (constantRate && ! wrap && readConstantUpToUnity (dest, source, sourceLength, startPosition, numRates, rates[0]))
        return sum;

    heldRun = 0;

    double d = startPosition;
    loadPoints (sourceIndex (d, sourceLength, wrap), sourceIndex (std::floor (d) + 1.0, sourceLength, wrap), source);
    cursor = next.index;

    float g = 0.0f;
    float tunedSpeed = -1.0f;

    for (int k = 0; k < numRates; ++k)
    {
        g = rates[k];
        const auto base = std::floor (d);
        const auto i0 = sourceIndex (base, sourceLength, wrap);
        const auto i1 = sourceIndex (base + 1.0, sourceLength, wrap);
        const auto speed = std::abs (g);
        const bool fwd = g >= 0.0f;

        // Tuning twice in a row for one speed leaves the chain as tuning once does.
        if (speed != tunedSpeed)
        {
            updateAntiAlias (speed);
            tunedSpeed = speed;
        }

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

    snapStagesToZero();

    return sum;
}

namespace
{
    /** std::floor for the positions a read meets, without a library call. */
    inline double floorOf (double d) noexcept
    {
        if (! (std::abs (d) < 1.0e15))
            return std::floor (d);

        const auto t = (double) (juce::int64) d;
        return t > d ? t - 1.0 : t;
    }

    inline bool sameState (const void* a, const void* b, size_t size) noexcept
    {
        return std::memcmp (a, b, size) == 0;
    }
}

bool LoopingSampleReader::isRestingOnEnd (float limit) const noexcept
{
    return resting && std::abs (restingValue) <= limit;
}

void LoopingSampleReader::restingOn (float value) noexcept
{
    resting = true;
    restingValue = value;
}

bool LoopingSampleReader::isNearRest (float x) const noexcept
{
    // Both stages at rest on a constant input hold s1 = 0 and s2 = the input.
    const auto tolerance = std::abs (x) * restTolerance;
    return std::abs (lowPass[0].s1) <= tolerance && std::abs (lowPass[1].s1) <= tolerance
        && std::abs (lowPass[0].s2 - x) <= tolerance && std::abs (lowPass[1].s2 - x) <= tolerance;
}

bool LoopingSampleReader::readConstantUpToUnity (float* dest, const float* source, int sourceLength,
                                                double startPosition, int count, float rate)
{
    // The general loop's steps for this case, in its order and arithmetic: both points come
    // straight from the clip, the interpolated value goes through the chain.
    const auto speed = std::abs (rate);

    if (! (speed <= unityLimit))
        return false;

    const bool fwd = rate >= 0.0f;
    updateAntiAlias (speed);

    const auto last = sourceLength - 1;
    const auto lastIndex = (double) last;
    auto clampIndex = [last, lastIndex] (double base) noexcept
    {
        return base <= 0.0 ? 0 : (base >= lastIndex ? last : (int) base);
    };

    // The end the read runs into: once both points stand on it, the chain's input holds still.
    const int heldEnd = fwd ? last : 0;
    const auto g = coeffG, h = coeffH, gPlusR2 = coeffG + coeffR2;
    auto& a = lowPass[0];
    auto& b = lowPass[1];

    double d = startPosition;
    int i0 = 0, i1 = 0;
    int held = 0;                                   // samples read on the held end in this block
    std::array<Stage, 2> before1 {};                // the chain's state one sample back
    float y1 = 0.0f;                                // the output one sample back

    for (int k = 0; k < count; ++k)
    {
        const auto base = floorOf (d);
        i0 = clampIndex (base);
        i1 = clampIndex (base + 1.0);

        const auto p = source[i0];
        const auto x = p + (source[i1] - p) * (float) (d - base);
        d += rate;

        if (i0 != i1 || i0 != heldEnd)
        {
            heldRun = 0;
            dest[k] = b.process (a.process (x, g, h, gPlusR2), g, h, gPlusR2);
            continue;
        }

        // A constant input: once a sample leaves the chain as it was, every later one does too.
        ++heldRun;
        const std::array<Stage, 2> now { a, b };
        const auto y = b.process (a.process (x, g, h, gPlusR2), g, h, gPlusR2);
        dest[k] = y;

        const std::array<Stage, 2> after { a, b };

        if (sameState (&after, &now, sizeof (after)))
        {
            std::fill (dest + k + 1, dest + count, y);
            restingOn (y);
            break;
        }

        // Rounding can keep it wandering by a few units in the last place of the held value for
        // good; once it is that close, it takes its resting state (which holds exactly) and gives
        // the held value itself.
        if (heldRun >= nearRestAfter && isNearRest (x))
        {
            a = b = Stage { 0.0f, x };
            std::fill (dest + k + 1, dest + count, x);
            restingOn (x);
            break;
        }

        // Or it swings between two states: the rest of the block repeats the last two outputs.
        if (held >= 1 && sameState (&after, &before1, sizeof (after)))
        {
            for (int j = k + 1; j < count; ++j)
                dest[j] = ((j - k) & 1) != 0 ? y1 : y;

            // The chain ends in the state of the sample it stopped on, in step with the swing.
            if (((count - 1 - k) & 1) != 0)
            {
                a = now[0];
                b = now[1];
            }

            heldRun += count - 1 - k;
            restingOn (std::abs (y) > std::abs (y1) ? y : y1);
            break;
        }

        before1 = now;
        y1 = y;
        ++held;
    }

    previous = { i0, source[i0] };
    next = { i1, source[i1] };
    cursor = i1;
    forward = fwd;
    snapStagesToZero();
    return true;
}

double LoopingSampleReader::readBlockAtRate (float* dest, const float* source, int sourceLength, double startPosition,
                                             int count, float rate, bool wrap)
{
    resting = false;

    if (dest == nullptr || count <= 0)
        return 0.0;

    if (source == nullptr || sourceLength <= 0)
    {
        juce::FloatVectorOperations::clear (dest, count);
        return (double) count * rate;
    }

    const bool fwd = rate >= 0.0f;
    const auto speed = std::abs (rate);
    const bool decimate = speed > unityLimit;
    heldRun = 0;

    updateAntiAlias (speed);

    double d = startPosition;
    loadPoints (sourceIndex (d, sourceLength, wrap), sourceIndex (std::floor (d) + 1.0, sourceLength, wrap), source);
    cursor = next.index;
    forward = fwd;

    for (int k = 0; k < count; ++k)
    {
        const auto base = std::floor (d);
        const auto i0 = sourceIndex (base, sourceLength, wrap);
        const auto i1 = sourceIndex (base + 1.0, sourceLength, wrap);

        if (decimate)
        {
            advanceFiltered (i1, source, sourceLength, fwd, wrap);
        }
        else
        {
            cursor = i1;
            if (previous.index != i0)  previous = { i0, source[i0] };
            if (next.index != i1)      next = { i1, source[i1] };
        }

        auto out = previous.value + (next.value - previous.value) * (float) (d - base);

        d += rate;

        if (wrap)
        {
            d = std::fmod (d, (double) sourceLength);

            if (d < 0.0)
                d += sourceLength;
        }

        dest[k] = decimate ? out : filter (out);
    }

    if (decimate)
    {
        const auto last = sourceIndex (std::floor (d) + 1.0, sourceLength, wrap);

        if (last != cursor)
            advanceFiltered (last, source, sourceLength, fwd, wrap);
    }

    snapStagesToZero();

    return (double) count * rate;
}
