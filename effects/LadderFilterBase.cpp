/*
 * Runs a four-pole ladder low-pass whose feedback is solved within the current sample, then builds
 * low-pass, band-pass, high-pass and shelving outputs by adding and subtracting the pole outputs.
 * setFilterMode has to come before setParameters, because the mode decides whether the second and
 * fourth values mean resonance and slope or boost and shape. setParameters ends in
 * updateCoefficients, which prepares the pole coefficient, the resonance used by the loop and the
 * order weights for processSample. getMagnitudeForFrequency repeats the same mixing on complex
 * transfer functions, with the saturation replaced by its small-signal gain, and does not touch
 * the audio state.
 */
#include "effects/LadderFilterBase.h"

#include "effects/FilterParamTable.h"
#include <cmath>
#include <complex>

LadderFilterBase::LadderFilterBase (bool modernDesign) : modern (modernDesign)
{
    // The 12 to 48 dB range becomes stage position 1 to 4 in setParameters, one pole for each 12.
    setFilterParam (params[3], "Slope", 12.0f, 48.0f, 12.0f, -1.0f, "dB",
                    "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.");
    setFilterParam (params[6], "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                    "Drive\nSaturates the ladder filter stages. Higher values add analog-style warmth and compression.");
    setFilterParam (params[7], "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                    "Shape\nAdjusts the shelving response curve. Higher values create a steeper transition around the cutoff.");
}

void LadderFilterBase::reset()
{
    poleState.fill (0.0);
    noiseSeed = 987654321;   // so a reset filter repeats itself exactly
}

// Leaves resonance, shelfGain and stagePosition as they were; they take on the new mode's meaning
// at the next setParameters.
void LadderFilterBase::setFilterMode (int newMode)
{
    mode = newMode;
    applyStandardModeSet (mode);
}

void LadderFilterBase::setParameters (float newCutoff, float value2, float drive, float value4)
{
    cutoff = newCutoff;
    // Percent becomes a linear gain of 1 to 20 in the modern design and 1 to 10 in the classic
    // one; 50 % gives 10.5 and 5.5.
    driveGain = modern ? drive * 19.0f / 100.0f + 1.0f : drive * 9.0f / 100.0f + 1.0f;

    if (FilterModes::isShelving (mode))
    {
        // Decibels become a linear factor, so 6 dB gives about 2. The shape spreads 0 to 100 %
        // over positions 1 to 4, and processSample turns that back into a 0 to 1 blend: 50 % is
        // position 2.5 and a blend of 0.5.
        shelfGain = std::pow (10.0f, value2 / 20.0f);
        stagePosition = value4 / 100.0f * 3.0f + 1.0f;
        // A low fixed resonance leaves the feedback at about 0.019 (classic) or 0.015 (modern), so
        // the shelf is hardly coloured by the loop.
        resonance = 0.707f;
    }
    else
    {
        stagePosition = value4 / 12.0f;
        resonance = value2;
    }

    updateCoefficients();
}

void LadderFilterBase::updateCoefficients()
{
    if (modern && sampleRate <= 0)
        return;

    // feedback() reads this copy, so a change to resonance reaches the loop once this method has
    // run.
    appliedResonance = resonance;
    const auto rate = (float) sampleRate;
    // The upper limit keeps the tangent away from its pole at half the sample rate; at 48 kHz the
    // cutoff stops at 23040 Hz.
    coefG = tanPi (juce::jlimit (20.0f, 0.48f * rate, cutoff) / rate);

    if (! modern)
    {
        // Triangular weights that add up to 1: position 2.5 gives 0.5 to orders 2 and 3 and 0 to
        // the rest. The lower limit of 1 keeps the weight of order 0 at zero.
        const auto e = (double) juce::jlimit (1.0f, 4.0f, stagePosition);

        for (size_t j = 0; j < orderWeights.size(); ++j)
            orderWeights[j] = juce::jmax (1.0 - std::abs (e - (double) j), 0.0);
    }
}

// Squaring gives finer control at low resonance: 5 yields 0.9375 and 10 yields 3.75 in the classic
// design, against 0.75 and 3 in the modern one.
float LadderFilterBase::feedback() const noexcept
{
    const auto r = appliedResonance * 0.1f;
    return (modern ? 3.0f : 3.75f) * r * r;
}

void LadderFilterBase::orderBlend (int& j, float& z) const noexcept
{
    // The classic ladder reads a stage position below 1 as 1 (its order weights do), the modern
    // one extrapolates from the first two orders.
    const auto p = modern ? stagePosition : juce::jlimit (1.0f, 4.0f, stagePosition);
    // Capping j at 3 keeps j + 1 inside the five-element arrays. Position 2.5 gives j = 2, z =
    // 0.5; position 4 gives j = 3, z = 1, which is order 4 alone.
    j = juce::jlimit (1, 3, (int) p);
    z = p >= 4.0f ? 1.0f : p - (float) j;
}

float LadderFilterBase::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    // g·a is the share of a pole's input that reaches its output within the same sample, and G4 is
    // that share through all four poles. With g = 1, a is 0.5 and G4 is 0.0625.
    const auto g = (double) coefG;
    const auto a = 1.0 / (1.0 + g);
    const auto ga2 = (g * a) * (g * a);
    const auto G4 = ga2 * ga2;
    const auto k = feedback();
    auto& s = poleState;

    // A non-finite state would feed itself back for good, so the modern design starts over from
    // silence.
    if (modern && ! (std::isfinite (s[0]) && std::isfinite (s[1]) && std::isfinite (s[2]) && std::isfinite (s[3])))
        s.fill (0.0);

    // Dither keeps the loop alive (and out of denormals) in silence.
    noiseSeed = (std::int32_t) ((std::uint32_t) noiseSeed * 1103515245u + 12345u);
    // The generator steps in unsigned arithmetic, where overflow wraps by definition. Its low 31
    // bits are scaled to a range of about -0.5 to 0.5.
    const auto bits = (double) (noiseSeed & 0x7fffffff);
    const auto r = modern ? bits / 2147483647.0 - 0.5 : bits * 4.65661287e-10 - 0.5;

    auto in = (double) (0.75f * saturate (driveGain * x));
    in += (std::abs (in) * 1.0e-5 * (1.0 + 0.2 * (double) driveGain) + (double) k * 1.0e-6) * r;

    // The last pole's output with zero input to the loop.
    const auto S = ((((s[0] * a) * g + s[1]) * a * g + s[2]) * a * g + s[3]) * a;

    // Solve y = S + G4·(in − saturate (k·y)).
    auto y = S;
    // The search starts at the zero-input output and keeps the solution between these two bounds
    // as they close in.
    auto lower = S - 2.0, upper = S + 2.0;
    const auto maxSteps = modern ? 16 : 4;

    for (int step = 0; step < maxSteps; ++step)
    {
        const auto t = (double) saturate (juce::jlimit (-20.0f, 20.0f, k * (float) y));
        const auto F = t * G4 + y - in * G4 - S;

        if (modern && std::abs (F) < 1.0e-7)
            break;

        // F rises with y, so a value of zero or more means the solution lies at or below y, and a
        // negative one means it lies above.
        if (F >= 0.0)
            upper = y;
        else
            lower = y;

        // The slope of F for Newton's step; 1 − t² is the derivative of tanh written in terms of
        // its own output t.
        auto J = (1.0 - t * t) * (double) k * G4 + 1.0;

        if (std::abs (J) < 1.0e-6)
            J = J < 0.0 ? -1.0e-6 : 1.0e-6;

        // Limiting the step stops a nearly flat slope from throwing y far away.
        y -= juce::jlimit (-0.25, 0.25, F / J);

        // Strictly outside: a converged step lands on the bracket end it just moved, and
        // replacing that by the midpoint would throw the solution away.
        if (y < lower || y > upper)
            y = 0.5 * (lower + upper);

        if (modern && upper - lower < 1.0e-10)
            break;
    }

    if (! std::isfinite (y))
        y = S;

    // The solved y is used just to form the loop input. The poles then run in order from u0, each
    // feeding the next, so outputs and states agree with each other even if the solver stopped
    // early.
    const auto u0 = in - (double) saturate (k * (float) y);
    const auto y1 = (g * u0 + s[0]) * a;
    const auto y2 = (g * y1 + s[1]) * a;
    const auto y3 = (g * y2 + s[2]) * a;
    const auto y4 = (g * y3 + s[3]) * a;
    // Trapezoidal integrator update. The factor just below 1 lets old state drain away slowly
    // instead of lingering.
    s[0] = (2.0 * y1 - s[0]) * 0.999999;
    s[1] = (2.0 * y2 - s[1]) * 0.999999;
    s[2] = (2.0 * y3 - s[2]) * 0.999999;
    s[3] = (2.0 * y4 - s[3]) * 0.999999;

    // With H as one pole's response, these are (1 − H)⁴ and 4·H²·(1 − H)² written out in pole
    // outputs. The factor 4 brings the band-pass to unity, relative to u0, at the cutoff.
    const auto hp4 = u0 - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4;
    const auto bp4 = 4.0 * y2 - 8.0 * y3 + 4.0 * y4;
    const auto boost = (double) shelfGain - 1.0;
    // The loop divides low frequencies by 1 + k, so this gain restores them: at k = 3 the low-pass
    // level falls to a quarter and is multiplied by 4.
    const auto makeUp = modern ? (double) k + 1.0 : 1.0;
    double result;

    if (FilterModes::isShelving (mode))
    {
        // V moves the shelf from a one-pole shape at 0 to a four-pole shape at 1. The dry signal
        // is x itself, so a boost of 0 dB adds nothing.
        const auto V = ((double) stagePosition - 1.0) / 3.0;
        result = x + boost * (mixLowShelf * (V * y4 + (1.0 - V) * y1)
                              + mixPeak * ((1.0 - V) * (2.0 * y1 - 2.0 * y2) + V * bp4)
                              + mixHighShelf * ((1.0 - V) * (x - y1) + V * hp4));
        result *= makeUp;
    }
    else
    {
        const auto mix = (mixLowPass + boost * mixLowShelf) * y4 + mixDry * x
                           + (mixBandPass + boost * mixPeak) * bp4 + (mixHighPass + boost * mixHighShelf) * hp4;
        // Index equals order. Entry 0 is a placeholder that neither blend below picks up, and
        // entry 4 carries the full mode mix.
        std::array<double, 5> o { 0.0, y1, y2, y3, mix };

        if (mode == FilterModes::highPass)
        {
            // Powers of (1 − H) applied to u0, giving high-passes of order 1 to 3.
            o[1] = u0 - y1;
            o[2] = u0 - 2.0 * y1 + y2;
            o[3] = u0 - 3.0 * y1 + 3.0 * y2 - y3;
        }
        else if (mode == FilterModes::bandPass)
        {
            // A band-pass needs at least two poles, so orders 1 and 2 share one output.
            o[1] = o[2] = 2.0 * y1 - 2.0 * y2;
            o[3] = 4.0 * y2 - 4.0 * y3;
        }

        if (modern)
        {
            int j;
            float z;
            orderBlend (j, z);
            result = ((1.0 - z) * o[(size_t) j] + z * o[(size_t) j + 1]) * makeUp;
        }
        else
        {
            result = orderWeights[1] * o[1] + orderWeights[2] * o[2] + orderWeights[3] * o[3] + orderWeights[4] * o[4];
        }
    }

    return std::isfinite (result) ? (float) result : 0.0f;
}

float LadderFilterBase::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<double>;
    const auto c = (double) juce::jlimit (20.0f, 0.48f * rate, cutoff);
    const auto pi = juce::MathConstants<double>::pi;
    // Both frequencies go through the tangent, so the curve bends towards Nyquist as the digital
    // filter does. W is 1 at the cutoff.
    const auto W = std::tan (pi * (double) frequency / (double) rate) / std::tan (pi * c / (double) rate);
    const auto k = (double) feedback();

    const Complex pole (1.0, W);

    if (std::norm (std::pow (pole, 4)) < 1.0e-10)
        return 1.0f;

    const auto H = 1.0 / pole;
    // At the cutoff H⁴ is -1/4, so the divisor is 1 − k/4: at full resonance 0.0625 for the
    // classic ladder and 0.25 for the modern one, which is where the resonance peak comes from.
    const auto loop = 1.0 + k * std::pow (H, 4);

    if (std::norm (loop) < 1.0e-10)
        return 1.0f;

    // The input stage's small-signal gain: 0.75·saturate (driveGain·x) ≈ 0.75·driveGain·x.
    const auto U = 0.75 * (double) driveGain / loop;
    const auto Y1 = U * H, Y2 = Y1 * H, Y3 = Y2 * H, Y4 = Y3 * H;
    const auto hp4 = U - 4.0 * Y1 + 6.0 * Y2 - 4.0 * Y3 + Y4;
    const auto bp4 = 4.0 * Y2 - 8.0 * Y3 + 4.0 * Y4;
    const auto boost = (double) shelfGain - 1.0;
    const auto makeUp = modern ? k + 1.0 : 1.0;
    double result;

    if (FilterModes::isShelving (mode))
    {
        const auto V = ((double) stagePosition - 1.0) / 3.0;
        const auto shelf = 1.0 + boost * (mixLowShelf * (V * Y4 + (1.0 - V) * Y1)
                                          + mixPeak * ((1.0 - V) * (2.0 * Y1 - 2.0 * Y2) + V * bp4)
                                          + mixHighShelf * ((1.0 - V) * (1.0 - Y1) + V * hp4));

        if (! modern && ! std::isfinite (shelf.real()))
            return 1.0f;

        result = std::abs (shelf);

        if (modern)
            result = juce::jmin (result * makeUp, 16.0);
    }
    else
    {
        const auto mix = (mixLowPass + boost * mixLowShelf) * Y4 + mixDry
                           + (mixBandPass + boost * mixPeak) * bp4 + (mixHighPass + boost * mixHighShelf) * hp4;
        // Magnitudes are taken before neighbouring orders are blended, so the phase between them
        // plays no part in the curve.
        std::array<double, 5> magnitudes { 0.0, std::abs (Y1), std::abs (Y2), std::abs (Y3), std::abs (mix) };

        const auto onlyHigh = mixHighPass > 0 && mixLowPass == 0 && mixBandPass == 0 && mixDry == 0;
        const auto onlyBand = mixBandPass > 0 && mixLowPass == 0 && mixHighPass == 0 && mixDry == 0;

        if (onlyHigh)
        {
            magnitudes[1] = std::abs (U - Y1);
            magnitudes[2] = std::abs (U - 2.0 * Y1 + Y2);
            magnitudes[3] = std::abs (U - 3.0 * Y1 + 3.0 * Y2 - Y3);
        }
        else if (onlyBand)
        {
            magnitudes[1] = magnitudes[2] = std::abs (2.0 * Y1 - 2.0 * Y2);
            magnitudes[3] = std::abs (4.0 * Y2 - 4.0 * Y3);
        }

        int j;
        float z;
        // Within positions 1 to 4 this gives the same shares as the orderWeights the classic audio
        // path uses.
        orderBlend (j, z);
        result = ((1.0 - z) * magnitudes[(size_t) j] + z * magnitudes[(size_t) j + 1]) * makeUp;
    }

    return std::isfinite (result) ? (float) result : 0.0f;
}
