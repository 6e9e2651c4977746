#include "effects/UnifiedSVF.h"

#include "effects/SvfCascade.h"

#include <cmath>

void UnifiedSVF::reset()
{
    bandState.fill (0.0);
    lowState.fill (0.0);
}

void UnifiedSVF::setParameters (float newCutoff, float value2, float value3, float value4)
{
    cutoff = newCutoff;

    if (FilterModes::isShelving (mode))
    {
        // 0..10 as −24..+24 dB, so the middle of the control is flat. (Read as a linear gain,
        // 3.5·dB + 0.5 put the whole −20..+26 dB swing between 4.98 and 6.16 of the control.)
        const auto db = 4.8f * value2 - 24.0f;
        intensity = juce::jlimit (0.1f, 20.0f, juce::Decibels::decibelsToGain (db, -200.0f));
        resonance = value3;
    }
    else
    {
        resonance = value2;
        intensity = juce::jlimit (0.1f, 20.0f, 3.5f * value3 + 0.5f);
    }

    order = juce::jlimit (1.0f, (float) maxStages, value4);
    updateCoefficients();
}

int UnifiedSVF::stageCount() const noexcept
{
    return juce::jlimit (1, maxStages, (int) std::ceil (order));
}

void UnifiedSVF::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    // No cap on g: this recursion is stable for every g > 0, and a cap of 0.97 would only hold
    // every cutoff above 0.246·rate (10.8 kHz at 44.1 kHz) at that frequency.
    const auto fc = juce::jlimit (20.0f, 0.48f * (float) sampleRate, cutoff);
    coefG = tanPi (fc / (float) sampleRate);

    const auto e = resonance > 0.01f ? 1.0f / (2.0f * resonance) : 1.0f;
    const auto r0 = std::max (e, 0.05f);
    const auto n = stageCount();
    // Keeps the −3 dB point of n identical stages near the cutoff at low Q; fades out as Q rises.
    static const auto corrections = []
    {
        std::array<float, maxStages + 1> table {};

        for (int stages = 0; stages <= maxStages; ++stages)
            table[(size_t) stages] = stages >= 2 ? 1.0f / std::sqrt (std::pow (2.0f, 1.0f / (float) stages) - 1.0f) : 1.0f;

        return table;
    }();
    const auto c = corrections[(size_t) n];
    const auto q = resonance / 0.707f;
    coefR = std::max (0.05f, r0 * (1.0f + (c - 1.0f) / (q * q + 1.0f)));

    feedback = std::min (1.0f - 1.0f / (intensity * intensity + 1.0f), 0.995f);

    // No stage gains more than its peak, so with the feedback divided by the chain's peak the loop
    // gain stays below one at every frequency (undivided, drive 1 through two stages at resonance
    // 2 gave a loop gain of 3.3 where their phase turns, and the filter ran away). Shelves run
    // without the loop: through it the shelf gain also set the feedback, and a +12 dB low shelf
    // of eight stages came out at −1.5 dB below the cutoff and −5.8 dB above it.
    const auto stageQ = 1.0 / (2.0 * coefR);
    mix = stageMix();
    auto peak = 1.0;

    if (mix.bp != 0.0)
        peak = std::max (1.0, stageQ);
    else if (mix.hp == 0.0 || mix.lp == 0.0)
        peak = stageQ > 0.7072 ? stageQ / std::sqrt (1.0 - 1.0 / (4.0 * stageQ * stageQ)) : 1.0;

    auto chainPeak = 1.0;

    for (int i = 0; i < n; ++i)
        chainPeak *= peak;

    loopFeedback = (n >= 2 && ! FilterModes::isShelving (mode)) ? (float) (feedback / chainPeak) : 0.0f;
}

UnifiedSVF::StageMix UnifiedSVF::stageMix() const noexcept
{
    // The shelf gain is shared out over the stages, so the cascade reaches it as a whole (with
    // all of it in every stage, eight stages at +12 dB made a +79 dB shelf).
    const auto shelf = FilterModes::isShelving (mode) ? std::pow ((double) intensity, 1.0 / stageCount()) - 1.0 : 0.0;

    switch (mode)
    {
        case FilterModes::highPass:  return { 0.0, 1.0, 0.0, 0.0 };
        case FilterModes::bandPass:  return { 0.0, 0.0, 1.0, 0.0 };
        case FilterModes::notch:     return { 0.0, 1.0, 0.0, 1.0 };
        case FilterModes::lowShelf:  return { 1.0, 0.0, 0.0, shelf };
        case FilterModes::highShelf: return { 1.0, shelf, 0.0, 0.0 };
        case FilterModes::peak:      return { 1.0, 0.0, shelf, 0.0 };
        default:                     return { 0.0, 0.0, 0.0, 1.0 };
    }
}

double UnifiedSVF::limitState (double state) noexcept
{
    // A continuous soft ceiling: self-oscillation under strong feedback settles at a few times
    // full scale instead of running away. (1e8·saturate (s/1e8) let a runaway reach +160 dB, and
    // folds a larger state back down, since saturate falls again past its peak.)
    constexpr double knee = 4.0;

    if (! std::isfinite (state))
        return 0.0;

    const auto magnitude = std::abs (state);

    if (magnitude <= knee)
        return state;

    const auto limited = knee * (1.0 + std::tanh (magnitude / knee - 1.0));
    return state < 0.0 ? -limited : limited;
}

float UnifiedSVF::processSample (float x)
{
    const auto g = (double) coefG;
    const auto k = 2.0 * (double) coefR;
    const auto d = 1.0 + k * g + g * g;
    const auto n = stageCount();

    // A stage's output is c1·hp + its state part; its high-pass is (input − state part)/d, the
    // standard recursion. The form hp = (x − s2 − R·s1)/(1 + g·R + g²) lacks the g·s1 term: its
    // poles leave the unit circle once g > R (above 8.6 kHz at Q 0.707, 700 Hz at Q 10, 44.1 kHz).
    const auto c1 = mix.in * d + mix.hp + mix.bp * g + mix.lp * g * g;
    auto statePart = [&] (size_t i) { return lowState[i] + (k + g) * bandState[i]; };
    auto outputStatePart = [&] (size_t i)
    {
        return mix.in * statePart (i) + mix.bp * bandState[i] + mix.lp * (g * bandState[i] + lowState[i]);
    };

    std::array<double, maxStages> hp {};
    std::array<double, maxStages> offset {};

    // Zero-delay loop: every stage's high-pass is an offset plus a^i times the first one's.
    // Each stage filters the previous one's mode output: fed the previous low-pass instead, a
    // four-stage high-pass was three low-passes and a high-pass, a band-pass around the cutoff.
    const auto a = c1 / d;
    double sum = 0.0, aPower = 1.0;

    for (size_t i = 1; i < (size_t) n; ++i)
    {
        offset[i] = (outputStatePart (i - 1) - statePart (i)) / d;
        sum = a * sum + offset[i];
        aPower *= a;
    }

    const auto last = (size_t) (n - 1);
    const auto loop = (double) loopFeedback;
    hp[0] = ((double) x - loop * (c1 * sum + outputStatePart (last)) - statePart (0)) / (d + loop * c1 * aPower);

    for (size_t i = 1; i < (size_t) n; ++i)
        hp[i] = offset[i] + a * hp[i - 1];

    std::array<double, maxStages + 1> out {};
    out[0] = (double) x;

    for (size_t i = 0; i < (size_t) n; ++i)
    {
        const auto input = d * hp[i] + statePart (i);
        const auto bp = g * hp[i] + bandState[i];
        const auto lp = g * bp + lowState[i];
        bandState[i] = limitState (2.0 * bp - bandState[i]);
        lowState[i] = limitState ((2.0 * lp - lowState[i]) * 0.999999);
        out[i + 1] = mix.in * input + mix.hp * hp[i] + mix.bp * bp + mix.lp * lp;
    }

    for (size_t i = (size_t) n; i < (size_t) maxStages; ++i)
        bandState[i] = lowState[i] = 0.0;

    const auto m = std::min (n, (int) order);
    const auto m1 = std::min (m + 1, n);
    const auto f = (double) order - m;
    const auto y = (float) ((1.0 - f) * out[(size_t) m] + f * out[(size_t) m1]);
    return std::isfinite (y) ? y : 0.0f;
}

float UnifiedSVF::getMagnitudeForFrequency (float frequency, float rateToDraw)
{
    if (rateToDraw <= 0.0f)
        return 1.0f;

    // The exact small-signal response of the loop above, for every mode and stage count. (A
    // power of one stage's magnitude, lifted where it exceeds 1, missed the loop's phase: it drew
    // the passband at 0 dB where the feedback of drive 1 lowers it by 5.7 dB.)
    const auto c = juce::jlimit (20.0f, 0.48f * rateToDraw, cutoff);
    const auto w = SvfCascade::warpedFrequency (frequency, rateToDraw) / (double) tanPi (c / rateToDraw);
    const std::complex<double> denominator (1.0 - w * w, 2.0 * (double) coefR * w);
    const auto lowPass = 1.0 / denominator;
    const auto bandPass = std::complex<double> (0.0, w) / denominator;
    const auto highPass = -w * w / denominator;
    const auto n = stageCount();

    const auto stage = mix.in + mix.hp * highPass + mix.bp * bandPass + mix.lp * lowPass;
    const auto input = 1.0 / (1.0 + (double) loopFeedback * std::pow (stage, n));

    std::array<std::complex<double>, maxStages + 1> out {};
    out[0] = 1.0;

    for (size_t i = 0; i < (size_t) n; ++i)
        out[i + 1] = (i == 0 ? input : out[i]) * stage;

    const auto m = std::min (n, (int) order);
    const auto m1 = std::min (m + 1, n);
    const auto f = (double) order - m;
    const auto magnitude = std::abs ((1.0 - f) * out[(size_t) m] + f * out[(size_t) m1]);
    return std::isfinite (magnitude) ? (float) magnitude : 0.0f;
}
